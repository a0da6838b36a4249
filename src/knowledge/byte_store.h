// ByteStore: an append-only byte buffer for the texts of a knowledge base.
//
// Each text is followed by a 0xFF terminator byte, which never occurs in
// valid UTF-8, so scans over the store cannot match across two texts. The buffer lives in
// one anonymous mapping that grows with mremap, so appending never copies
// through user space and a store of a gigabyte costs no more than its pages.
// Not thread-safe while appending; any number of readers afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tovix {

inline constexpr char kTextEnd = '\xFF';

class ByteStore {
 public:
  ByteStore() = default;
  ~ByteStore();
  ByteStore(const ByteStore&) = delete;
  ByteStore& operator=(const ByteStore&) = delete;
  ByteStore(ByteStore&& other) noexcept;
  ByteStore& operator=(ByteStore&& other) noexcept;

  // Appends `text` and its terminator; returns the text's offset.
  // Throws std::bad_alloc when the store cannot grow.
  uint64_t append(std::string_view text) {
    reserve_more(text.size() + 1);
    uint64_t offset = size_;
    std::memcpy(data_ + size_, text.data(), text.size());
    size_ += text.size();
    data_[size_++] = kTextEnd;
    return offset;
  }

  // Makes room for `extra` more bytes; returns the write position. The caller
  // writes at most `extra` bytes there and then calls `commit`.
  char* prepare(size_t extra) {
    reserve_more(extra);
    return data_ + size_;
  }
  void commit(size_t written) { size_ += written; }

  // Makes room for `bytes` bytes in all without moving the store again.
  void reserve(uint64_t bytes) {
    if (capacity_ < bytes + kSlack) grow(bytes + kSlack - size_);
  }
  uint64_t capacity() const { return capacity_; }

  uint64_t size() const { return size_; }
  const char* data() const { return data_; }

 private:
  void reserve_more(size_t extra) {
    if (capacity_ - size_ < extra + kSlack) grow(extra + kSlack);
  }
  void grow(size_t extra);

  // Bytes kept free past the end so that word-wise readers never leave the mapping.
  static constexpr size_t kSlack = 64;

  char* data_ = nullptr;
  uint64_t size_ = 0;
  uint64_t capacity_ = 0;
};

}  // namespace tovix
