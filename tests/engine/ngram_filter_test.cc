// The filter of character pairs and triples: it never rules out a text that
// lies inside an added one, and rules out most texts that do not.
#include "engine/similarity/ngram_filter.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "random_text.h"

namespace tovix {
namespace {

using testing::RandomText;

TEST(NgramFilter, WorkedCases) {
  NgramFilter filter(2);
  filter.add(U"你好世界");
  filter.add(U"abc");
  filter.add(U"x");
  filter.finish();
  struct Case {
    std::u32string_view text;
    bool may_lie_inside;
  } cases[] = {
      {U"你好世界", true}, {U"好世", true},     {U"世界", true},
      {U"abc", true},      {U"", true},         {U"z", true},      // too short to rule out
      {U"世你", false},    {U"好界", false},    {U"abcd", false},  // "cd" is nowhere
      {U"你好a", false},   {U"你好世a", false},                    // a pair across two texts
      {U"xx", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(filter.may_lie_inside_some_text(c.text), c.may_lie_inside) << "case " << &c - cases;
}

// Every piece of an added text passes; texts with a triple no added text
// holds are mostly ruled out (a filter that passed everything would be
// useless, not wrong).
TEST(NgramFilter, NoFalseAbsenceAndFewFalsePresence) {
  RandomText r(3);
  const std::u32string alphabet =
      U"的是什么怎样天气你好吗我们今年多少钱山水花鸟风月春秋冬夏江河湖海云雨雪霜";
  std::vector<std::u32string> texts;
  for (int i = 0; i < 4000; ++i) texts.push_back(r.text(1 + r.below(20), alphabet));
  std::set<std::u32string> runs;
  for (const std::u32string& t : texts)
    for (size_t n = 2; n <= 3; ++n)
      for (size_t from = 0; from + n <= t.size(); ++from) runs.insert(t.substr(from, n));
  NgramFilter filter(runs.size());
  for (const std::u32string& t : texts) filter.add(t);
  filter.finish();
  for (const std::u32string& t : texts)
    for (size_t from = 0; from < t.size(); ++from)
      for (size_t n = 1; from + n <= t.size(); ++n)
        ASSERT_TRUE(filter.may_lie_inside_some_text(std::u32string_view(t).substr(from, n)));
  // Triples over another alphabet: none was added.
  size_t passed = 0;
  const int kTries = 10000;
  for (int i = 0; i < kTries; ++i)
    passed += filter.may_lie_inside_some_text(r.text(3, U"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"));
  EXPECT_LT(passed, kTries / 10);
}

// Two filters, each of half the texts, merged: the same answers as one
// filter of all of them (the engine builds one per thread); filters of
// different sizes are refused.
TEST(NgramFilter, MergedHalvesAnswerAsOne) {
  RandomText r(5);
  const std::u32string alphabet = U"的是什么怎样天气你好吗我们今年多少钱山水花鸟";
  NgramFilter whole(2000), first(2000), second(2000);
  for (int i = 0; i < 2000; ++i) {
    const std::u32string t = r.text(2 + r.below(12), alphabet);
    whole.add(t);
    (i % 2 == 0 ? first : second).add(t);
  }
  whole.finish();
  first.finish();
  second.finish();
  first.merge(second);
  for (int i = 0; i < 5000; ++i) {
    const std::u32string t = r.text(2 + r.below(4), alphabet);
    ASSERT_EQ(first.may_lie_inside_some_text(t), whole.may_lie_inside_some_text(t)) << i;
  }
  NgramFilter other_size(1 << 20);
  other_size.finish();
  EXPECT_THROW(first.merge(other_size), std::invalid_argument);
}

}  // namespace
}  // namespace tovix
