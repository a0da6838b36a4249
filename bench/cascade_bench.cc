// cascade_bench KNOWLEDGE_DIR QUERIES_DIR [SLOW_SAMPLE]: per-stage latency of
// the reply cascade over the segments in QUERIES_DIR/*.txt (one per line),
// and the containment stages against a literal key-by-key scan.
#include <cstdio>
#include <filesystem>
#include <map>

#include "bench_util.h"
#include "engine/containment/containment_search.h"
#include "engine/simple_chat_bot.h"
#include "reference/containment_reference.h"
#include "text/whitespace.h"

using namespace tovix;

// Exits 2 on missing arguments, 1 when the fast and literal searches disagree on a segment, else
// 0, so a script can use the run as a correctness check as well as a timing.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: cascade_bench KNOWLEDGE_DIR QUERIES_DIR [SLOW_SAMPLE]\n");
    return 2;
  }
  const size_t slow_sample = argc > 3 ? std::stoul(argv[3]) : 5;
  auto start = bench::Clock::now();
  SimpleChatBot bot(argv[1]);
  std::printf("load %.0f ms, %zu pairs, %zu keys\n\n", bench::ms_since(start), bot.qa_pairs.size(),
              bot.responses.size());

  std::printf("%-14s %6s %10s %10s %10s  stages\n", "kind", "n", "median ms", "p99 ms", "max ms");
  std::map<std::string, std::vector<std::string>> kinds;
  // The file's stem names the kind: nothing.txt becomes "nothing", which the second half looks up.
  // The map sorts the names, so rows do not depend on directory order.
  for (const auto& entry : std::filesystem::directory_iterator(argv[2]))
    if (entry.path().extension() == ".txt")
      kinds[entry.path().stem().string()] = bench::read_lines(entry.path().string());
  for (auto& [kind, lines] : kinds) {
    // Caps each kind at its first 300 lines. With 300 timings the p99 is index 296 of the sorted
    // values (0.99 * 299 + 0.5, truncated), so three slower ones can lie above it.
    if (lines.size() > 300) lines.resize(300);
    std::vector<double> times;
    std::map<std::string, int> stages;
    for (const std::string& line : lines) {
      std::string_view segment = strip(line);
      if (segment.empty()) continue;
      auto t = bench::Clock::now();
      SegmentResult r = bot.resolve_segment(segment);
      // The clock is read before the stage is counted, which keeps the string and map work out of
      // the timing.
      times.push_back(bench::ms_since(t));
      ++stages[std::string(stage_name(r.stage))];
    }
    std::string summary;
    for (const auto& [s, n] : stages) summary += s + ":" + std::to_string(n) + " ";
    std::printf("%-14s %6zu %10.3f %10.3f %10.3f  %s\n", kind.c_str(), times.size(),
                bench::percentile(times, 0.5), bench::percentile(times, 0.99),
                bench::percentile(times, 1.0), summary.c_str());
  }

  // Both containment stages on segments that match nothing: fast against
  // literal.
  auto nothing = kinds["nothing"];
  // The list was already cut to 300 above, so a larger SLOW_SAMPLE changes nothing.
  if (nothing.size() > slow_sample) nothing.resize(slow_sample);
  std::vector<double> fast, slow;
  int mismatches = 0;
  for (const std::string& line : nothing) {
    std::string_view segment = strip(line);
    auto t = bench::Clock::now();
    auto q = find_question_containment(bot.knowledge(), segment, &bot.question_block_index());
    auto a = find_answer_containment(bot.knowledge(), segment);
    fast.push_back(bench::ms_since(t));
    t = bench::Clock::now();
    auto qs = reference::find_question_containment(bot.knowledge(), segment);
    auto as = reference::find_answer_containment(bot.knowledge(), segment);
    slow.push_back(bench::ms_since(t));
    // Question and answer results count separately, so one segment can add 2.
    mismatches += (q != qs) + (a != as);
  }
  double fm = bench::percentile(fast, 0.5), sm = bench::percentile(slow, 0.5);
  std::printf(
      "\nquestion and answer containment, no match, %zu segments: fast median %.2f ms, "
      "literal scan median %.1f ms, ratio %.0fx, mismatches %d\n",
      fast.size(), fm, sm, fm > 0 ? sm / fm : 0.0, mismatches);
  return mismatches == 0 ? 0 : 1;
}
