// The chat window under load: a thousand questions sent in quick succession
// through the real window all get their entries and replies, memory stays
// bounded and the event loop keeps answering meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "app/chat_window.h"
#include "app/window_paths.h"
#include "resident_memory.h"
#include "window_fixture.h"

namespace tovix {
namespace {

constexpr int kQuestions = 1000;
// Generous bounds: a check that nothing grows or stalls without limit, not a
// measurement.
constexpr long kRssGrowthLimitMb = 200;
constexpr long kLongestTimerGapMs = 2000;

// Every entry of the transcript ("You: ..." or "Bot: ..."), counted.
std::map<std::string, int> entries(const std::string& transcript) {
  std::map<std::string, int> counts;
  for (size_t at = 0; at < transcript.size();) {
    size_t end = transcript.find("\n\n", at);
    if (end == std::string::npos) end = transcript.size();
    ++counts[transcript.substr(at, end - at)];
    at = end + 2;
  }
  return counts;
}

class WindowLoadTest : public WindowTest {};

TEST_F(WindowLoadTest, AThousandQuestionsInQuickSuccession) {
  open_window([](const std::string& query) { return std::vector<std::string>{"答" + query}; });
  // A timer that re-arms itself every 20 ms and keeps the longest gap
  // between two of its runs: how long the event loop was kept from it.
  tcl(R"(
    set ::probe_last [clock milliseconds]
    set ::probe_longest 0
    set ::probe_runs 0
    proc ::probe {} {
      set now [clock milliseconds]
      set gap [expr {$now - $::probe_last}]
      if {$gap > $::probe_longest} { set ::probe_longest $gap }
      set ::probe_last $now
      incr ::probe_runs
      after 20 ::probe
    }
    after 20 ::probe
  )");
  const long rss_before = resident_mb();

  // Each question is sent as a user sends it; between two, the loop runs
  // what is pending at most 2 ms, so replies stream in while the rest go.
  for (int k = 0; k < kQuestions; ++k) {
    set_input("第" + std::to_string(k) + "个问题");
    tcl(std::string(kSendButton) + " invoke");
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    while (std::chrono::steady_clock::now() < until &&
           Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT) != 0) {
    }
  }
  int replies = 0, checks = 0;
  const bool all_in = pump_until(
      [&] {
        // Reading the transcript costs far more than an event: every 50th time.
        if (++checks % 50 != 0) return false;
        const std::string text = transcript();
        replies = 0;
        for (size_t at = 0; (at = text.find("Bot: ", at)) != std::string::npos; ++at) ++replies;
        return replies >= kQuestions && !window_->inserting();
      },
      std::chrono::seconds(120));
  ASSERT_TRUE(all_in) << replies << " of " << kQuestions << " replies came";
  pump_for(std::chrono::milliseconds(100));  // let the probe run once more

  const std::map<std::string, int> counts = entries(transcript());
  std::map<std::string, int> expected;
  for (int k = 0; k < kQuestions; ++k) {
    const std::string question = "第" + std::to_string(k) + "个问题";
    expected["You: " + question] = 1;
    expected["Bot: 答" + question] = 1;
  }
  EXPECT_TRUE(counts == expected) << counts.size() << " distinct entries, not " << expected.size();
  // Each reply follows its own question.
  const std::string text = transcript();
  for (int k = 0; k < kQuestions; ++k) {
    const std::string question = "第" + std::to_string(k) + "个问题\n\n";
    ASSERT_LT(text.find("You: " + question), text.find("Bot: 答" + question)) << k;
  }

  const long growth = resident_mb() - rss_before;
  EXPECT_LT(growth, kRssGrowthLimitMb) << "resident memory grew by " << growth << " MB";
  EXPECT_GT(std::stol(tcl("set ::probe_runs")), 10);
  EXPECT_LT(std::stol(tcl("set ::probe_longest")), kLongestTimerGapMs)
      << "the event loop was kept from a 20 ms timer that long";
  std::printf("%d questions: resident memory grew by %ld MB; longest timer gap %s ms\n", kQuestions,
              growth, tcl("set ::probe_longest").c_str());
}

}  // namespace
}  // namespace tovix
