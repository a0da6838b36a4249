// Building the KeyTable's compact slots (see key_table.h).
#include "knowledge/key_table.h"

#include <algorithm>

namespace tovix {

void KeyTable::begin_build(size_t words, uint64_t id_limit) {
  slots_.assign_zero(words);
  parts_.assign(kPartitions, Part{0, 0});
  // The id + 1 of every key fits in id_bits_ bits; the slot's other bits
  // hold the tag.
  id_bits_ = std::min(32, static_cast<int>(std::bit_width(std::max<uint64_t>(id_limit, 1))));
  // The flags need the top three bits of every id + 1 free.
  left_out_flag_ = leaves_out_for(id_limit) ? kLeftOut : 0;
  id_mask_ = (uint64_t{1} << id_bits_) - 1;
  tag_mask_ = (uint64_t{1} << (32 - id_bits_)) - 1;
}

size_t KeyTable::write_partition(size_t part, size_t at, const PartitionDraft& draft,
                                 std::vector<uint64_t>& kept) {
  // The keys kept, in the draft's order, gathered without a branch per slot
  // (empty, left-out and kept slots come mixed at random).
  const std::span<const uint64_t> from = draft.slots();
  kept.resize(from.size());
  size_t n = 0;
  for (uint64_t slot : from) {
    kept[n] = slot;
    n += (slot != 0) & ((slot & left_out_flag_) == 0);
  }
  const size_t size = partition_slots_for(n);
  uint32_t* out = slots_.data() + at;
  std::fill(out, out + size, 0u);
  // The draft's slots come nearly in order of their home slots, which keep
  // that order here: the probes stay short and move forward.
  for (size_t k = 0; k < n; ++k) {
    const uint64_t slot = kept[k];
    const uint32_t bits = static_cast<uint32_t>(slot >> 32);
    const uint64_t id_plus_one = slot & id_mask_;  // below the flags: no carry reached them
    size_t i = home_slot(bits, size);
    while (out[i] != 0)
      if (++i == size) i = 0;
    out[i] = static_cast<uint32_t>((tag_of(bits) << id_bits_) | id_plus_one);
  }
  parts_[part] = Part{at, size};
  return at + size;
}

void KeyTable::finish_build(std::span<const Run> runs) {
  size_t at = 0;
  for (size_t r = 0; r < runs.size(); ++r) {
    const Run& run = runs[r];
    const size_t length = run.end - run.begin;
    if (run.begin != at)
      std::memmove(slots_.data() + at, slots_.data() + run.begin, length * sizeof(uint32_t));
    const size_t last_part = r + 1 < runs.size() ? runs[r + 1].first_part : kPartitions;
    for (size_t p = run.first_part; p < last_part; ++p) parts_[p].begin -= run.begin - at;
    at += length;
  }
  slots_.shrink(at);
}

}  // namespace tovix
