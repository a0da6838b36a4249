// KeyTable sizing (see key_table.h).
#include "knowledge/key_table.h"

#include <sys/mman.h>

#include <cstdint>

namespace tovix {

void KeyTable::reset(size_t keys_per_half) {
  // About 80% full at most, and always some empty slots, so that a probe ends.
  half_size_ = keys_per_half + keys_per_half / 4 + 8;
  slots_.assign_zero(half_size_ * 2);
}

void KeyTable::prefault_half(int half) {
  char* begin = reinterpret_cast<char*>(slots_.data() + (half == 0 ? 0 : half_size_));
  char* end = begin + half_size_ * sizeof(uint64_t);
  // madvise wants page-aligned starts; a page shared with the other half is
  // merely faulted in twice, which is harmless.
  uintptr_t aligned = reinterpret_cast<uintptr_t>(begin) & ~uintptr_t{4095};
  madvise(reinterpret_cast<void*>(aligned), end - reinterpret_cast<char*>(aligned), MADV_POPULATE_WRITE);
}

}  // namespace tovix
