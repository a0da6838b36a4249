// Waiting on a word with WaitOnAddress (see wait_word.h).
#include <windows.h>
// After windows.h, which it needs.
#include <synchapi.h>

#include "platform/wait_word.h"

namespace tovix::platform {

void wait_while_equal(const std::atomic<uint32_t>& word, uint32_t value) noexcept {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  while (word.load(std::memory_order_acquire) == value)
    WaitOnAddress(const_cast<std::atomic<uint32_t>*>(&word), &value, sizeof value, INFINITE);
}

void wake_all(std::atomic<uint32_t>& word) noexcept { WakeByAddressAll(&word); }

}  // namespace tovix::platform
