// Waiting on a word with the futex behind std::atomic::wait (see wait_word.h).
#include "platform/wait_word.h"

namespace tovix::platform {

void wait_while_equal(const std::atomic<uint32_t>& word, uint32_t value) noexcept {
  word.wait(value, std::memory_order_acquire);
}

void wake_all(std::atomic<uint32_t>& word) noexcept { word.notify_all(); }

}  // namespace tovix::platform
