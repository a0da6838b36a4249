// The SIGBUS handler that puts zero pages in place of lost file pages (see mapping_guard_linux.h).
#include "platform/mapping_guard_linux.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace tovix::platform {
namespace {

// A fixed table the handler can read without locks: a range is published by
// storing its length after its start, and withdrawn by zeroing the length.
constexpr size_t kRanges = 64;
std::atomic<uintptr_t> range_begin[kRanges];
std::atomic<uintptr_t> range_length[kRanges];
std::mutex table_mutex;  // writers only
std::atomic<size_t> replaced{0};
struct sigaction previous_action;
bool installed = false;
uintptr_t page_size = 4096;  // read once before the handler is installed

void on_sigbus(int signal, siginfo_t* info, void* context) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (size_t i = 0; i < kRanges; ++i) {
    const uintptr_t length = range_length[i].load(std::memory_order_acquire);
    const uintptr_t begin = range_begin[i].load(std::memory_order_relaxed);
    if (length != 0 && at >= begin && at - begin < length) {
      void* page = reinterpret_cast<void*>(at & ~(page_size - 1));
      // Returning retries the access, which now reads zeros.
      if (mmap(page, page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
          MAP_FAILED) {
        replaced.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      break;
    }
  }
  // Not ours: hand over to what was there before.
  if (previous_action.sa_flags & SA_SIGINFO) {
    if (previous_action.sa_sigaction != nullptr)
      previous_action.sa_sigaction(signal, info, context);
    return;
  }
  if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN) {
    previous_action.sa_handler(signal);
    return;
  }
  // The default action: put it back; returning retries the access, which
  // faults again and ends the program as it would have without us.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(SIGBUS, &default_action, nullptr);
}

}  // namespace

bool guard_mapped_range(const void* begin, size_t length) {
  std::lock_guard<std::mutex> lock(table_mutex);
  if (!installed) {
    page_size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = on_sigbus;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGBUS, &action, &previous_action) != 0) return false;
    installed = true;
  }
  for (size_t i = 0; i < kRanges; ++i) {
    if (range_length[i].load(std::memory_order_relaxed) == 0) {
      range_begin[i].store(reinterpret_cast<uintptr_t>(begin), std::memory_order_relaxed);
      range_length[i].store(length, std::memory_order_release);
      return true;
    }
  }
  return false;
}

void unguard_mapped_range(const void* begin) {
  std::lock_guard<std::mutex> lock(table_mutex);
  for (size_t i = 0; i < kRanges; ++i) {
    if (range_length[i].load(std::memory_order_relaxed) != 0 &&
        range_begin[i].load(std::memory_order_relaxed) == reinterpret_cast<uintptr_t>(begin)) {
      range_length[i].store(0, std::memory_order_release);
      return;
    }
  }
}

size_t replaced_pages() { return replaced.load(std::memory_order_relaxed); }

}  // namespace tovix::platform
