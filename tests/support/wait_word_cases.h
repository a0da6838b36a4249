// The cases every way of waiting on a word must pass (wait_word.h's
// contract), run over each implementation: wait_word_test.cc gives the
// system's, wait_word_fallback_windows_test.cc Windows 7's fallback.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>

namespace tovix {

struct WaitWordCalls {
  const char* name;
  void (*wait_while_equal)(const std::atomic<uint32_t>& word, uint32_t value) noexcept;
  void (*wake_all)(std::atomic<uint32_t>& word) noexcept;
};

inline void PrintTo(const WaitWordCalls& calls, std::ostream* out) { *out << calls.name; }

class WaitWordTest : public testing::TestWithParam<WaitWordCalls> {};

inline std::string wait_word_name(const testing::TestParamInfo<WaitWordCalls>& info) {
  return info.param.name;
}

}  // namespace tovix
