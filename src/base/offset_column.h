// OffsetColumn: a read-only column of 32-bit values kept in about 2 bytes
// each, for values that lie close together in runs (indices that grow
// through a list, as the similarity search's pair indices do in each group).
//
// The column is cut into blocks of 64 values. A block whose values lie
// within 65,535 of its smallest keeps that smallest value once and each
// value as a 16-bit offset from it; any other block keeps its 64 values
// whole in a side list. Reading a value costs two loads. Built once, from a
// plain array or in place (with_bases, set), then shared read-only by any
// number of threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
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

  // A column of `n` values, all zero until set() gives them, where
  // `base_of(block)` returns, for each block of kBlock positions, a value
  // that every value of the block lies within 65,535 above, or nothing when
  // the block may hold values further apart (it is then kept whole). Builds
  // in place what the constructor above builds from an array, without the
  // array.
  template <typename BaseOf>
  static OffsetColumn with_bases(size_t n, BaseOf&& base_of) {
    OffsetColumn column;
    column.size_ = n;
    const size_t blocks = (n + kBlock - 1) / kBlock;
    column.bases_.resize(blocks);
    column.offsets_.assign_zero(n);
    for (size_t b = 0; b < blocks; ++b) {
      if (const std::optional<uint32_t> base = base_of(b)) {
        column.bases_[b] = *base;
      } else {
        column.bases_[b] = kWhole | column.wide_.size();
        column.wide_.resize(column.wide_.size() + std::min(kBlock, n - b * kBlock));
      }
    }
    return column;
  }
  // Sets value i of a column made by with_bases(), to a value its block
  // allows. Threads may set different values at once.
  void set(size_t i, uint32_t value) {
    const uint64_t base = bases_[i / kBlock];
    if (base & kWhole)
      wide_[(base & ~kWhole) + i % kBlock] = value;
    else
      offsets_[i] = static_cast<uint16_t>(value - base);
  }

  static constexpr size_t kBlock = 64;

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
  // Marks a block kept whole; the rest of its base is where it starts in wide_.
  static constexpr uint64_t kWhole = uint64_t{1} << 63;

  size_t size_ = 0;
  std::vector<uint64_t> bases_;
  MappedArray<uint16_t> offsets_;
  std::vector<uint32_t> wide_;
};

}  // namespace tovix
