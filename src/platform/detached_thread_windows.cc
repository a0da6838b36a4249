// Detached threads on Windows: _beginthreadex, the handle closed at once
// (see detached_thread.h).
#include <process.h>
#include <windows.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/detached_thread.h"

namespace tovix::platform {
namespace {

unsigned __stdcall run_thread(void* arg) {
  const std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(arg));
  (*run)();
  return 0;
}

}  // namespace

void start_detached_thread(std::function<void()> run) {
  auto owned = std::make_unique<std::function<void()>>(std::move(run));
  const uintptr_t handle = _beginthreadex(nullptr, 0, run_thread, owned.get(), 0, nullptr);
  if (handle == 0)
    throw std::system_error(errno != 0 ? errno : EAGAIN, std::generic_category(),
                            "starting a thread");
  owned.release();  // the thread owns it now
  CloseHandle(reinterpret_cast<HANDLE>(handle));
}

}  // namespace tovix::platform
