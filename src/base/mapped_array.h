// MappedArray<T>: a growable array of trivially copyable T in pages of its
// own (platform/virtual_memory.h).
//
// On Linux growth uses mremap, so it never copies through user space; new
// memory reads as zero, and the pages go back to the system as soon as the
// array is released or shrunk. Not thread-safe while growing.
//
// The memory is on ordinary 4 KB pages, not transparent huge pages. The
// arrays are filled once at start, mostly in order, where huge pages would
// mostly save page faults. But on a virtual machine a huge page that is new
// to the process can cost several times as much to fault in as the 512
// small pages it replaces: free memory in large blocks is handed back to the
// host, so a fresh huge page has to be fetched and initialised anew (most of
// all just after another process has freed its memory). Huge pages still
// make later reads of a large array faster (fewer TLB misses and page
// walks), in scans and at random: an array read for every question can be
// moved onto them once it is filled, in the background
// (collapse_to_huge_pages).
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/virtual_memory.h"

namespace tovix {

template <typename T>
class MappedArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  MappedArray() = default;
  ~MappedArray() { release(); }
  MappedArray(const MappedArray&) = delete;
  MappedArray& operator=(const MappedArray&) = delete;
  MappedArray(MappedArray&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        capacity_(std::exchange(o.capacity_, 0)) {}
  MappedArray& operator=(MappedArray&& o) noexcept {
    if (this != &o) {
      release();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      capacity_ = std::exchange(o.capacity_, 0);
    }
    return *this;
  }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  T& back() { return data_[size_ - 1]; }

  void push_back(const T& value) {
    if (size_ == capacity_) reserve(capacity_ == 0 ? 4096 : capacity_ * 2);
    data_[size_++] = value;
  }
  // Grows (new elements are zero) or shrinks.
  void resize(size_t n) {
    if (n > capacity_) reserve(n);
    if (n > size_) std::memset(static_cast<void*>(data_ + size_), 0, (n - size_) * sizeof(T));
    size_ = n;
  }
  // A fresh array of `n` zero elements (no memset: new pages are zero).
  void assign_zero(size_t n) {
    release();
    reserve(n);
    size_ = n;
  }
  // Faults in the pages of elements [from, to) (within the capacity) ahead
  // of use, from any thread: filling fresh memory costs a page fault per page,
  // which another thread can take instead of the writer. Changes no contents.
  void populate(size_t from, size_t to) const {
    to = to < capacity_ ? to : capacity_;
    constexpr size_t kPage = platform::kPageBytes;
    size_t begin = from * sizeof(T) / kPage * kPage, end = round_up(to * sizeof(T));
    if (end > begin)
      platform::populate_for_writing(reinterpret_cast<char*>(data_) + begin, end - begin);
  }
  // Moves the array's memory onto transparent huge pages now, where the
  // system can (Linux 6.1 on; elsewhere nothing happens), for
  // an array filled once and then scanned again and again. Safe while other
  // threads read the array; its contents stay as they are.
  void collapse_to_huge_pages() const {
    // Only the elements held: collapsing reserved room that was never
    // touched would fill it.
    if (size_ == 0) return;
    platform::collapse_to_huge_pages(data_, round_up(size_ * sizeof(T)));
  }
  // Keeps the first `n` elements (at most size()) and gives the pages after
  // them back to the system: the resident memory shrinks at once.
  void shrink(size_t n) {
    const size_t keep = round_up(n * sizeof(T)), have = round_up(capacity_ * sizeof(T));
    if (keep == 0) {
      release();
      return;
    }
    platform::release_tail_pages(data_, keep, have);
    capacity_ = keep / sizeof(T);
    size_ = n;
  }
  // Sets the size to `n` <= capacity() without writing anything: elements
  // never written read as zero, others keep what they hold.
  void set_size(size_t n) { size_ = n; }

  void reserve(size_t n) {
    if (n <= capacity_) return;
    size_t bytes = round_up(n * sizeof(T));
    void* p = data_ == nullptr
                  ? platform::allocate_pages(bytes)
                  : platform::grow_pages(data_, round_up(capacity_ * sizeof(T)), bytes);
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(p);
    capacity_ = bytes / sizeof(T);
  }

 private:
  static size_t round_up(size_t bytes) { return platform::round_up_to_page(bytes); }
  void release() {
    if (data_ != nullptr) platform::release_pages(data_, round_up(capacity_ * sizeof(T)));
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace tovix
