// The key table's hash: a text and its prefix hashed together agree with
// hashing each alone, at every length around the 16-byte steps.
#include "base/text_hash.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tovix {
namespace {

TEST(TextHash, TextAndPrefixTogetherMatchEachAlone) {
  std::mt19937 rng(5);
  for (size_t length = 0; length <= 70; ++length) {
    std::string s(length, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    for (size_t prefix = 0; prefix <= length; ++prefix) {
      auto [full, part] = hash_text_and_prefix(s, prefix);
      ASSERT_EQ(full, hash_text(s)) << length << " " << prefix;
      ASSERT_EQ(part, hash_text(std::string_view(s).substr(0, prefix))) << length << " " << prefix;
    }
  }
}

TEST(TextHash, EveryByteAndTheLengthCount) {
  // Changing any one byte, or dropping the last, changes the hash.
  std::string base = "床前明月光，疑是地上霜。举头望明月？";
  for (size_t i = 0; i < base.size(); ++i) {
    std::string changed = base;
    changed[i] = static_cast<char>(changed[i] ^ 1);
    EXPECT_NE(hash_text(changed), hash_text(base)) << i;
    EXPECT_NE(hash_text(std::string_view(base).substr(0, i)),
              hash_text(std::string_view(base).substr(0, i + 1)))
        << i;
  }
  EXPECT_NE(hash_text(std::string(3, '\0')), hash_text(std::string(4, '\0')));
}

}  // namespace
}  // namespace tovix
