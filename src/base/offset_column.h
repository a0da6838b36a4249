// OffsetColumn: a read-only column of 32-bit values kept in about 2 bytes
// each, for values that lie close together in runs (indices that grow
// through a list, as the similarity search's pair indices do in each group).
//
// The column is cut into blocks of 64 values. A block whose values lie
// within 65,535 of its smallest keeps that smallest value once and each
// value as a 16-bit offset from it; any other block keeps its 64 values
// whole in a side list. Reading a value costs two loads. Built once from a
// plain array, then shared read-only by any number of threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/mapped_array.h"

namespace tovix {

class OffsetColumn {
 public:
  OffsetColumn() = default;
  // The column of `values[0, n)`.
  OffsetColumn(const uint32_t* values, size_t n) : size_(n) {
    const size_t blocks = (n + kBlock - 1) / kBlock;
    bases_.resize(blocks);
    offsets_.assign_zero(n);
    for (size_t b = 0; b < blocks; ++b) {
      const uint32_t* block = values + b * kBlock;
      const size_t count = std::min(kBlock, n - b * kBlock);
      const auto [low, high] = std::minmax_element(block, block + count);
      if (*high - *low <= UINT16_MAX) {
        bases_[b] = *low;
        for (size_t i = 0; i < count; ++i)
          offsets_[b * kBlock + i] = static_cast<uint16_t>(block[i] - *low);
      } else {
        bases_[b] = kWhole | wide_.size();
        wide_.insert(wide_.end(), block, block + count);
      }
    }
  }

  size_t size() const { return size_; }
  uint32_t operator[](size_t i) const {
    const uint64_t base = bases_[i / kBlock];
    if (base & kWhole) return wide_[(base & ~kWhole) + i % kBlock];
    return static_cast<uint32_t>(base) + offsets_[i];
  }
  // Bytes held.
  size_t memory_bytes() const {
    return bases_.size() * sizeof(uint64_t) + offsets_.size() * sizeof(uint16_t) +
           wide_.size() * sizeof(uint32_t);
  }

 private:
  static constexpr size_t kBlock = 64;
  // Marks a block kept whole; the rest of its base is where it starts in wide_.
  static constexpr uint64_t kWhole = uint64_t{1} << 63;

  size_t size_ = 0;
  std::vector<uint64_t> bases_;
  MappedArray<uint16_t> offsets_;
  std::vector<uint32_t> wide_;
};

}  // namespace tovix
