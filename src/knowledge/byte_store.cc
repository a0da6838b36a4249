// ByteStore growth in pages of its own (see byte_store.h).
#include "knowledge/byte_store.h"

#include <new>
#include <utility>

#include "platform/virtual_memory.h"

namespace tovix {

// Owns one block of pages from the platform layer. grow() allocates or enlarges it, and the
// destructor and move assignment release it at its full capacity; a move leaves its source null
// and empty, so no block is released twice.
ByteStore::~ByteStore() {
  if (data_ != nullptr) platform::release_pages(data_, capacity_);
}

ByteStore::ByteStore(ByteStore&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteStore& ByteStore::operator=(ByteStore&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) platform::release_pages(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void ByteStore::grow(size_t extra) {
  constexpr uint64_t kPage = 1 << 21;
  uint64_t wanted = capacity_ == 0 ? (uint64_t{1} << 24) : capacity_ * 2;
  if (wanted < size_ + extra) wanted = size_ + extra;
  if (wanted < size_ + extra) wanted = size_ + extra;
  // Rounds up to whole 2 MiB units: a request for 33 MiB becomes 34 MiB.
  wanted = (wanted + kPage - 1) / kPage * kPage;
  void* p;
  if (data_ == nullptr) {
    p = platform::allocate_pages(wanted);
  } else {
    p = platform::grow_pages(data_, capacity_, wanted);
  }
  // Thrown before data_ and capacity_ are assigned, so both still hold their old values.
  if (p == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(p);
  capacity_ = wanted;
}

}  // namespace tovix
