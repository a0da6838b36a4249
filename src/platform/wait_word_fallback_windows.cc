// Waiting on a word with SRW locks and condition variables, keyed by the
// word's address (see wait_word_fallback.h).
#include <windows.h>

#include <array>
#include <cstddef>

#include "platform/wait_word_fallback.h"

namespace tovix::platform::wait_word_fallback {
namespace {

// One cache line each, so that slots do not slow each other down.
struct alignas(64) Slot {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
};

// Enough that the few words waited on at once rarely share a slot. Zeros
// are both types' initial state, so the table is ready before any code
// runs and never destroyed (a thread may still wait when the process ends).
constexpr size_t kSlotBits = 6;
constinit std::array<Slot, size_t{1} << kSlotBits> slots{};

Slot& slot_of(const void* word) {
  // Fibonacci hashing: the top bits of the address times 2^64 / golden ratio.
  const uint64_t address = reinterpret_cast<uintptr_t>(word);
  return slots[(address * 0x9E3779B97F4A7C15u) >> (64 - kSlotBits)];
}

}  // namespace

void wait_while_equal(const std::atomic<uint32_t>& word, uint32_t value) noexcept {
  Slot& slot = slot_of(&word);
  AcquireSRWLockExclusive(&slot.lock);
  // The sleep lets go of the lock and takes it back when woken.
  while (word.load(std::memory_order_acquire) == value)
    SleepConditionVariableSRW(&slot.changed, &slot.lock, INFINITE, 0);
  ReleaseSRWLockExclusive(&slot.lock);
}

void wake_all(std::atomic<uint32_t>& word) noexcept {
  Slot& slot = slot_of(&word);
  // The word was changed before this. A waiter that checked it under the
  // lock before is asleep on the slot once the lock is free again; one that
  // checks after sees the change.
  AcquireSRWLockExclusive(&slot.lock);
  ReleaseSRWLockExclusive(&slot.lock);
  WakeAllConditionVariable(&slot.changed);
}

}  // namespace tovix::platform::wait_word_fallback
