// MappedAllocator<T>: a std::allocator that gives large arrays an anonymous
// mapping of their own.
//
// The engine's large arrays (tens of millions of entries) are filled once
// and then read. Each block of 2 MB or more is mapped on its own, so that
// its pages go back to the system the moment it is freed, whatever the
// heap keeps; smaller blocks come from the usual heap. The pages are
// ordinary 4 KB ones (see mapped_array.h for why not huge pages).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "platform/virtual_memory.h"

namespace tovix {

template <typename T>
struct MappedAllocator {
  using value_type = T;
  static constexpr size_t kMapFrom = size_t{2} << 20;

  MappedAllocator() = default;
  template <typename U>
  MappedAllocator(const MappedAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = n * sizeof(T);
    if (bytes < kMapFrom) return std::allocator<T>().allocate(n);
    void* p = platform::allocate_committed_pages(platform::round_up_to_page(bytes));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    if (bytes < kMapFrom) return std::allocator<T>().deallocate(p, n);
    platform::release_pages(p, platform::round_up_to_page(bytes));
  }

  template <typename U>
  bool operator==(const MappedAllocator<U>&) const noexcept {
    return true;
  }
};

// A std::vector whose large buffers are mappings of their own.
template <typename T>
using MappedVector = std::vector<T, MappedAllocator<T>>;

}  // namespace tovix
