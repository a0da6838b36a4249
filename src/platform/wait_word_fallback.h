// Waiting on a word where the system has no wait on an address: Windows 7,
// which lacks WaitOnAddress (it came with Windows 8). The word's address
// picks one of a fixed table of slots, each an SRW lock and a condition
// variable (both there since Vista); a waiter checks the word and sleeps
// under its slot's lock, and a waker passes through that lock before it wakes
// the slot, so no wake is lost between a waiter's check and its sleep. Words
// that share a slot wake each other's waiters, who check their own word and
// sleep again. wait_word_windows.cc uses these when WaitOnAddress is missing;
// the same contract as wait_word.h.
#pragma once

#include <atomic>
#include <cstdint>

namespace tovix::platform {

namespace wait_word_fallback {

void wait_while_equal(const std::atomic<uint32_t>& word, uint32_t value) noexcept;
void wake_all(std::atomic<uint32_t>& word) noexcept;

}  // namespace wait_word_fallback

// True when wait_word.h's functions go to the system's WaitOnAddress and
// WakeByAddressAll (Windows 8 and later, and Wine), false when to the
// fallback above.
bool waits_on_system_address() noexcept;

}  // namespace tovix::platform
