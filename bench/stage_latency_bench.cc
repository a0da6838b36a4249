// Where a segment's reply time goes: loads a knowledge folder into the engine,
// waits until everything is prepared, then times the stages that the
// segments of a file reach (question containment with the block index,
// answer containment, the similarity search) one by one, each the best of
// several rounds, and the same stages without the block index (as they ran
// before the index was ready, in a build that made it after the similarity
// search). Prints the median, p95 and maximum per stage and the slowest
// segments with their stage times.
//
//   stage_latency_bench FOLDER SEGMENTS_FILE [--rounds N] [--slowest K] [--every]
//
// Segments that an earlier stage answers are left out, so the figures are
// those of the segments that reach the similarity stage; with --every, each
// segment of the file is timed through each stage, wherever it is answered.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench_util.h"
#include "engine/containment/containment_search.h"
#include "engine/simple_chat_bot.h"

namespace {

using tovix::bench::Clock;
using tovix::bench::ms_since;
using tovix::bench::percentile;

struct Timed {
  std::string segment;
  double containment = 1e300, answers = 1e300, similarity = 1e300;
  // The same stages without the block index: question containment with no
  // index, the similarity search with no filter of character pairs and
  // triples.
  double bare_containment = 1e300, bare_similarity = 1e300;
  double scanned_mb = 0;  // bytes of the block index's candidate ranges
  double total() const { return containment + answers + similarity; }
  double bare_total() const { return bare_containment + answers + bare_similarity; }
};

int usage() {
  std::fputs(
      "usage: stage_latency_bench FOLDER SEGMENTS_FILE [--rounds N] [--slowest K] [--every]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  int rounds = 3;
  size_t slowest = 10;
  bool every = false;
  for (int i = 3; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--slowest" && i + 1 < argc)
      slowest = static_cast<size_t>(std::atoi(argv[++i]));
    else if (arg == "--every")
      every = true;
    else
      return usage();
  }
  const Clock::time_point load_start = Clock::now();
  tovix::SimpleChatBot bot(argv[1]);
  const double load_ms = ms_since(load_start);
  const Clock::time_point prepare_start = Clock::now();
  bot.similarity_search();
  const double search_ms = ms_since(prepare_start);
  bot.question_block_index();
  const double index_ms = ms_since(prepare_start);
  std::printf("load %.0f ms; similarity search ready %.0f ms later, block index %.0f ms later\n",
              load_ms, search_ms, index_ms);
  std::printf("pairs %zu, distinct questions %zu, similarity search %.1f MB; peak RSS %.1f MB\n",
              bot.qa_pairs.size(), bot.similarity_search().distinct_questions(),
              static_cast<double>(bot.similarity_search().memory_bytes()) / 1e6,
              tovix::bench::peak_rss_bytes() / 1e6);

  std::vector<Timed> timed;
  for (const std::string& line : tovix::bench::read_lines(argv[2])) {
    bool all_similar = true;
    for (const tovix::SegmentResult& r : bot.resolve(line))
      all_similar = all_similar && r.stage == tovix::Stage::kSimilarity;
    if ((!all_similar && !every) || line.find_first_of("?") != std::string::npos ||
        line.find("\xEF\xBC\x9F") != std::string::npos)
      continue;
    timed.push_back(Timed{line});
  }
  std::printf("%zu segments %s; best of %d rounds each\n", timed.size(),
              every ? "(every line)" : "reach the similarity stage", rounds);
  const tovix::KnowledgeBase& kb = bot.knowledge();
  const tovix::QuestionBlockIndex& index = bot.question_block_index();
  for (Timed& t : timed) {
    const tovix::QuestionBlockIndex::Signature wanted =
        tovix::QuestionBlockIndex::signature_of(t.segment);
    size_t bytes = 0;
    for (std::string_view span : kb.question_spans())
      index.for_each_candidate_range(span, wanted, t.segment.size(), [&](std::string_view range) {
        bytes += range.size();
        return false;
      });
    t.scanned_mb = static_cast<double>(bytes) / 1e6;
  }
  volatile size_t sink = 0;  // keeps the results alive
  for (int round = 0; round < rounds; ++round) {
    for (Timed& t : timed) {
      Clock::time_point start = Clock::now();
      sink = sink + tovix::find_question_containment(kb, t.segment, &index).has_value();
      t.containment = std::min(t.containment, ms_since(start));
      start = Clock::now();
      sink = sink + tovix::find_answer_containment(kb, t.segment).has_value();
      t.answers = std::min(t.answers, ms_since(start));
      start = Clock::now();
      sink = sink + bot.find_best_answer(t.segment).pair;
      t.similarity = std::min(t.similarity, ms_since(start));
      start = Clock::now();
      sink = sink + tovix::find_question_containment(kb, t.segment, nullptr).has_value();
      t.bare_containment = std::min(t.bare_containment, ms_since(start));
      start = Clock::now();
      sink = sink + bot.similarity_search().find_best(t.segment).score;
      t.bare_similarity = std::min(t.bare_similarity, ms_since(start));
    }
  }
  auto row = [&](const char* name, double Timed::*field) {
    std::vector<double> v;
    for (const Timed& t : timed) v.push_back(t.*field);
    std::printf("%-22s median %8.3f  p95 %8.3f  max %8.3f ms\n", name, percentile(v, 0.5),
                percentile(v, 0.95), percentile(v, 1));
  };
  row("question containment", &Timed::containment);
  row("answer containment", &Timed::answers);
  row("similarity", &Timed::similarity);
  std::vector<double> totals, bare_totals;
  for (const Timed& t : timed) {
    totals.push_back(t.total());
    bare_totals.push_back(t.bare_total());
  }
  std::printf("%-22s median %8.3f  p95 %8.3f  max %8.3f ms\n", "sum", percentile(totals, 0.5),
              percentile(totals, 0.95), percentile(totals, 1));
  std::puts("without the block index:");
  row("question containment", &Timed::bare_containment);
  row("similarity", &Timed::bare_similarity);
  std::printf("%-22s median %8.3f  p95 %8.3f  max %8.3f ms\n", "sum", percentile(bare_totals, 0.5),
              percentile(bare_totals, 0.95), percentile(bare_totals, 1));
  std::sort(timed.begin(), timed.end(),
            [](const Timed& x, const Timed& y) { return x.total() > y.total(); });
  std::printf(
      "slowest: question containment, answer containment, similarity (ms), MB in the block "
      "index's ranges; question containment and similarity without the block index (ms); "
      "segment\n");
  for (size_t i = 0; i < std::min(slowest, timed.size()); ++i)
    std::printf("%9.3f %9.3f %9.3f %8.1f  %9.3f %9.3f  %s\n", timed[i].containment,
                timed[i].answers, timed[i].similarity, timed[i].scanned_mb,
                timed[i].bare_containment, timed[i].bare_similarity, timed[i].segment.c_str());
  std::sort(timed.begin(), timed.end(),
            [](const Timed& x, const Timed& y) { return x.bare_total() > y.bare_total(); });
  std::puts("slowest without the block index (same columns):");
  for (size_t i = 0; i < std::min(slowest, timed.size()); ++i)
    std::printf("%9.3f %9.3f %9.3f %8.1f  %9.3f %9.3f  %s\n", timed[i].containment,
                timed[i].answers, timed[i].similarity, timed[i].scanned_mb,
                timed[i].bare_containment, timed[i].bare_similarity, timed[i].segment.c_str());
  return 0;
}
