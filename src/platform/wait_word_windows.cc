// Waiting on a word with WaitOnAddress where Windows has it (Windows 8 and
// later, and Wine), else with wait_word_fallback.h (Windows 7); see
// wait_word.h. The two functions are looked up at run time, so that the
// program imports nothing Windows 7 lacks.
#include <windows.h>

#include "platform/wait_word.h"
#include "platform/wait_word_fallback.h"

namespace tovix::platform {
namespace {

using WaitOnAddressFn = BOOL(WINAPI*)(volatile void* address, void* compare, SIZE_T size,
                                      DWORD milliseconds);
using WakeByAddressAllFn = void(WINAPI*)(void* address);

struct SystemWait {
  WaitOnAddressFn wait = nullptr;
  WakeByAddressAllFn wake_all = nullptr;
};

// From any function pointer GetProcAddress gives to the type it really has
// (through the generic function type, which converts to every other).
template <typename Fn>
Fn function_named(HMODULE module, const char* name) {
  using Generic = void (*)();
  return reinterpret_cast<Fn>(reinterpret_cast<Generic>(GetProcAddress(module, name)));
}

SystemWait find_system_wait() {
  // kernelbase.dll is in every process from Windows 7 on (kernel32 stands on
  // it), and exports both from Windows 8 on: asked by handle, nothing is
  // loaded and no other file of that name can be found instead.
  const HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");
  if (kernelbase == nullptr) return {};
  SystemWait found{function_named<WaitOnAddressFn>(kernelbase, "WaitOnAddress"),
                   function_named<WakeByAddressAllFn>(kernelbase, "WakeByAddressAll")};
  if (found.wait == nullptr || found.wake_all == nullptr) return {};
  return found;
}

const SystemWait& system_wait() {
  static const SystemWait found = find_system_wait();
  return found;
}

}  // namespace

void wait_while_equal(const std::atomic<uint32_t>& word, uint32_t value) noexcept {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  const SystemWait& system = system_wait();
  if (system.wait == nullptr) return wait_word_fallback::wait_while_equal(word, value);
  while (word.load(std::memory_order_acquire) == value)
    system.wait(const_cast<std::atomic<uint32_t>*>(&word), &value, sizeof value, INFINITE);
}

void wake_all(std::atomic<uint32_t>& word) noexcept {
  const SystemWait& system = system_wait();
  if (system.wake_all == nullptr) return wait_word_fallback::wake_all(word);
  system.wake_all(&word);
}

bool waits_on_system_address() noexcept { return system_wait().wait != nullptr; }

}  // namespace tovix::platform
