// Waiting for a 32-bit word to change, and waking the threads that wait on
// it: the cheapest way to hand work to a waiting thread and to learn that
// it is done. On Linux this is the futex behind std::atomic::wait. On
// Windows it is WaitOnAddress, which Wine also serves inside the process,
// where a condition variable of the MinGW thread library costs a round trip
// to the Wine server on every wait and wake. Windows 7 lacks WaitOnAddress:
// there it is SRW locks and condition variables keyed by the word's address
// (wait_word_fallback.h).
#pragma once

#include <atomic>
#include <cstdint>

namespace tovix::platform {

// Returns once `word` no longer holds `value` (at once if it does not hold
// it now).
void wait_while_equal(const std::atomic<uint32_t>& word, uint32_t value) noexcept;
// Wakes the threads waiting on `word` (after it was changed).
void wake_all(std::atomic<uint32_t>& word) noexcept;

}  // namespace tovix::platform
