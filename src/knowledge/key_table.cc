// KeyTable sizing (see key_table.h).
#include "knowledge/key_table.h"

namespace tovix {

void KeyTable::reset(size_t keys_per_half) {
  // About 80% full at most, and always some empty slots, so that a probe ends.
  half_size_ = keys_per_half + keys_per_half / 4 + 8;
  slots_.assign_zero(half_size_ * 2);
}

}  // namespace tovix
