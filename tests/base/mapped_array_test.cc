// MappedArray: moving a filled array onto huge pages, while another thread
// reads it, leaves every element as it was (a wrong advice to the kernel,
// such as one that drops the pages, would read back zeros).
#include "base/mapped_array.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace tovix {
namespace {

uint64_t value_at(size_t i) { return i * 0x9E3779B97F4A7C15ULL + 1; }

TEST(MappedArray, CollapsingOntoHugePagesKeepsEveryElement) {
  struct Case {
    const char* name;
    size_t elements, reserved;
  };
  const Case cases[] = {
      {"a few huge pages, full", size_t{3} << 18, 0},
      {"filled in part, more reserved", (size_t{5} << 18) + 123, size_t{8} << 18},
      {"smaller than one huge page", 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MappedArray<uint64_t> array;
    array.reserve(c.reserved);
    for (size_t i = 0; i < c.elements; ++i) array.push_back(value_at(i));
    std::atomic<bool> done{false};
    std::atomic<size_t> wrong{0};
    std::thread reader([&] {
      while (!done.load())
        for (size_t i = 0; i < c.elements; i += 509)
          if (array[i] != value_at(i)) wrong.fetch_add(1);
    });
    array.collapse_to_huge_pages();
    done.store(true);
    reader.join();
    EXPECT_EQ(wrong.load(), 0u);
    size_t differ = 0;
    for (size_t i = 0; i < c.elements; ++i) differ += array[i] != value_at(i);
    EXPECT_EQ(differ, 0u);
  }
}

}  // namespace
}  // namespace tovix
