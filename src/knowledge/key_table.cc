// KeyTable layout (see key_table.h).
#include "knowledge/key_table.h"

namespace tovix {

void KeyTable::layout(const std::vector<size_t>& keys_per_partition, MappedArray<uint64_t> memory) {
  starts_.assign(kPartitions + 1, 0);
  for (size_t p = 0; p < kPartitions; ++p) {
    size_t keys = p < keys_per_partition.size() ? keys_per_partition[p] : 0;
    starts_[p + 1] = starts_[p] + partition_slots_for(keys);
  }
  if (memory.capacity() >= starts_[kPartitions]) {
    slots_ = std::move(memory);
    slots_.set_size(starts_[kPartitions]);
  } else {
    slots_.assign_zero(starts_[kPartitions]);
  }
}

}  // namespace tovix
