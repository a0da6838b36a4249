// Similarity search benchmark: builds the search over a knowledge folder and
// times segments that reach the similarity stage (no earlier lookup answers
// them), then times the literal search on a sample of the same segments and
// checks that both give the same result. Prints latency figures, the ratio to
// the literal search, the build time and the memory the search adds.
//
//   similarity_bench FOLDER [--segments N] [--literal K] [--seed S]
//                           [--queries FILE]... [--threshold T] [--replicate K]
//                           [--write-segments FILE]
//
// Segments are corpus questions with characters changed, dropped or inserted,
// with punctuation and letter case changed, mixed with Latin words, made long
// or short, and texts that match nothing (common characters in random order,
// and rare characters); lines of --queries files are added as they are.
// --write-segments writes the segments, one per line, for other benchmarks
// (readiness_bench) to ask through the programs.
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/containment/containment_search.h"
#include "engine/similarity/normalize.h"
#include "engine/similarity/similarity_search.h"
#include "knowledge/knowledge_base.h"
#include "reference/similarity_reference.h"
#include "text/utf8.h"
#include "text/whitespace.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM").
double status_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t len = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, len, field) == 0 && line[len] == ':')
      return std::stod(line.substr(len + 1)) / 1024.0;
  return 0;
}

uint64_t folder_bytes(const std::filesystem::path& folder) {
  uint64_t total = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  return total;
}

// True when the stages before the similarity stage (arithmetic, the English
// word, exact and reverse lookups, both containment stages) find nothing for
// `segment`, so that it reaches the similarity search. Most generated segments hold a
// short question key or a short word answer somewhere inside; a set of those
// rules them out quickly before the full containment searches run.
class CascadeFilter {
 public:
  static constexpr size_t kShort = 8;  // code points

  explicit CascadeFilter(const tovix::KnowledgeBase& kb) : kb_(kb) {
    for (size_t i = 0; i < kb.questions_list.size(); ++i) {
      std::string_view key = kb.questions_list[i];
      if (tovix::count_code_points(key) <= kShort) short_keys_.insert(key);
    }
    for (size_t i = 0; i < kb.answers_list.size(); ++i) {
      std::string_view answer = kb.answers_list[i];
      if (tovix::count_code_points(answer) <= kShort) short_answers_.insert(answer);
    }
  }

  // True when the one character `c` is an entry of answers_list.
  bool is_short_answer(char32_t c) const {
    std::string s;
    tovix::append_utf8(s, c);
    return short_answers_.contains(s);
  }

  bool reaches_similarity(std::string_view segment) const {
    if (segment.empty() || segment.find('?') != std::string_view::npos ||
        segment.find("？") != std::string_view::npos || tovix::strip(segment) != segment)
      return false;
    if (tovix::is_letters_only(segment)) return false;
    // Leave out anything that might be taken for arithmetic.
    for (char c : segment)
      if (c >= '0' && c <= '9') return false;
    if (kb_.responses.find(segment) || kb_.reverse_index.find(segment)) return false;
    const bool letters = tovix::has_ascii_letter(segment);
    for (size_t begin = 0; begin < segment.size();) {
      size_t end = begin;
      for (size_t k = 0; k < kShort && end < segment.size(); ++k) {
        tovix::next_code_point(segment, end);
        std::string_view piece = segment.substr(begin, end - begin);
        if ((!letters && short_keys_.contains(piece)) || short_answers_.contains(piece))
          return false;
      }
      tovix::next_code_point(segment, begin);
    }
    if (!letters && tovix::find_question_containment(kb_, segment)) return false;
    return !tovix::find_answer_containment(kb_, segment);
  }

 private:
  const tovix::KnowledgeBase& kb_;
  absl::flat_hash_set<std::string_view> short_keys_, short_answers_;
};

class SegmentMaker {
 public:
  SegmentMaker(const tovix::KnowledgeBase& kb, const CascadeFilter* filter, uint64_t seed)
      : kb_(kb), filter_(filter), rng_(seed) {
    // Characters in proportion to their use in questions.
    for (int k = 0; k < 2000; ++k) {
      std::u32string q = tovix::to_code_points(question());
      for (char32_t c : q)
        if (c >= 0x4E00 && c <= 0x9FFF) common_.push_back(c);
    }
    if (common_.empty()) common_ = U"的是什么";
  }

  std::string make(size_t kind) {
    std::u32string q = tovix::to_code_points(question());
    switch (kind % 10) {
      case 0:  // characters changed
        for (size_t k = 1 + below(3); k > 0 && !q.empty(); --k) q[below(q.size())] = common();
        break;
      case 1:  // characters dropped
        for (size_t k = 1 + below(2); k > 0 && q.size() > 2; --k) q.erase(below(q.size()), 1);
        break;
      case 2:  // characters inserted
        for (size_t k = 1 + below(3); k > 0; --k) q.insert(below(q.size() + 1), 1, common());
        break;
      case 3: {  // punctuation and letter case
        std::string s = tovix::to_utf8(q);
        while (!s.empty() && (s.back() == '?' || s.ends_with("？")))
          s.resize(s.size() - (s.back() == '?' ? 1 : 3));
        static const char* const marks[] = {"，", "。", "！", ",", "：", "、", "!"};
        size_t cut = s.size() / 2;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
        s.insert(cut, marks[below(7)]);
        std::string out = s + marks[below(7)];
        for (char& c : out)
          if (c >= 'a' && c <= 'z' && below(2)) c = static_cast<char>(c - 32);
        return out;
      }
      case 4: {  // mixed scripts
        static const char* const words[] = {"iPhone", "Windows", "NBA", "DNA", "Python", "WiFi"};
        static const char* const tails[] = {"多少钱", "是什么", "怎么用", "好不好", "是谁发明的"};
        if (below(2)) return std::string(words[below(6)]) + tails[below(5)];
        q.insert(below(q.size() + 1), U"iPhone");
        break;
      }
      case 5: {  // long: two questions run together, both changed
        std::u32string other = tovix::to_code_points(question());
        for (size_t k = 1 + below(2); k > 0 && !q.empty(); --k) q[below(q.size())] = common();
        for (size_t k = 1 + below(2); k > 0 && !other.empty(); --k)
          other[below(other.size())] = common();
        q += U"，" + other;
        // Single characters that are whole answers of English words would
        // send the segment to an earlier stage: leave them out.
        if (filter_) {
          std::u32string kept;
          for (char32_t c : q)
            if (!filter_->is_short_answer(c)) kept.push_back(c);
          q = kept;
        }
        break;
      }
      case 6:  // short
        if (q.size() > 3) q = q.substr(below(q.size() - 2), 2 + below(2));
        if (!q.empty()) q[below(q.size())] = common();
        break;
      case 7: {  // nothing alike: common characters in random order
        q.clear();
        for (size_t k = 4 + below(16); k > 0; --k) q.push_back(common());
        break;
      }
      case 8: {  // nothing alike: rare characters
        q.clear();
        for (size_t k = 3 + below(12); k > 0; --k) q.push_back(rare());
        break;
      }
      default:  // a changed character and a changed ending
        if (!q.empty()) q[below(q.size())] = common();
        q += U"呢";
    }
    return tovix::to_utf8(q);
  }

 private:
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  char32_t common() { return common_[below(common_.size())]; }
  // A character of CJK extension A, rarely if ever in a question.
  char32_t rare() { return static_cast<char32_t>(0x3400 + below(0x19B0)); }
  std::string_view question() { return kb_.qa_pairs[below(kb_.qa_pairs.size())].question; }

  const tovix::KnowledgeBase& kb_;
  const CascadeFilter* filter_;
  std::mt19937_64 rng_;
  std::u32string common_;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s FOLDER [--segments N] [--literal K] [--seed S] [--queries FILE]...\n",
                 argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  size_t want = 240, literal_sample = 5;
  uint64_t seed = 1;
  double threshold = 0.55;
  size_t replicate = 1;
  std::vector<std::string> query_files;
  std::string segments_out;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--segments")
      want = std::stoul(argv[i + 1]);
    else if (opt == "--literal")
      literal_sample = std::stoul(argv[i + 1]);
    else if (opt == "--seed")
      seed = std::stoull(argv[i + 1]);
    else if (opt == "--queries")
      query_files.push_back(argv[i + 1]);
    else if (opt == "--threshold")
      threshold = std::stod(argv[i + 1]);
    else if (opt == "--replicate")
      replicate = std::stoul(argv[i + 1]);
    else if (opt == "--write-segments")
      segments_out = argv[i + 1];
  }

  const double rss_start = status_mib("VmRSS");
  auto t0 = Clock::now();
  tovix::KnowledgeBase kb = tovix::read_responses_from_folder(folder);
  const double load_ms = ms_since(t0);
  const double rss_loaded = status_mib("VmRSS");
  const double hwm_loaded = status_mib("VmHWM");
  const uint64_t bytes = folder_bytes(folder);

  // Only the question is needed: read it alone from the question store.
  // --replicate K simulates a knowledge base K times as large: after the real
  // pairs come K - 1 copies of them, each question with one character changed.
  std::vector<std::string> extra;
  if (replicate > 1) {
    std::mt19937_64 rng(seed + 7);
    std::u32string pool;
    for (size_t k = 0; k < 5000 && !kb.qa_pairs.empty(); ++k)
      for (char32_t c : tovix::to_code_points(kb.qa_pairs[rng() % kb.qa_pairs.size()].question))
        if (c >= 0x4E00 && c <= 0x9FFF) pool.push_back(c);
    for (size_t r = 1; r < replicate; ++r)
      for (size_t i = 0; i < kb.qa_pairs.size(); ++i) {
        std::u32string q = tovix::to_code_points(kb.qa_pairs[i].question);
        if (!q.empty() && !pool.empty()) q[rng() % q.size()] = pool[rng() % pool.size()];
        extra.push_back(tovix::to_utf8(q));
      }
  }
  const size_t real_pairs = kb.qa_pairs.size();
  const size_t pair_count = real_pairs + extra.size();
  auto question_at = [&kb, &extra, real_pairs](size_t i) -> std::string_view {
    if (i >= real_pairs) return extra[i - real_pairs];
    return kb.question_text(i);
  };
  const double rss_replicated = status_mib("VmRSS");
  t0 = Clock::now();
  auto repeats = [&kb, real_pairs](size_t i) {
    return i < real_pairs && kb.question_repeats_earlier(i);
  };
  tovix::SimilaritySearch search(pair_count, question_at, repeats);
  const double build_ms = ms_since(t0);
  const double rss_built = status_mib("VmRSS");
  const double hwm_built = status_mib("VmHWM");

  // Segments that reach the search (made after the memory figures are taken).
  const CascadeFilter filter(kb);
  std::vector<std::string> segments;
  std::vector<size_t> kinds;
  for (const std::string& file : query_files) {
    std::ifstream in(file);
    std::string line;
    size_t taken = 0;
    while (std::getline(in, line) && taken < want / 8) {
      std::string_view s = tovix::strip(line);
      if (tovix::is_valid_utf8(s) && filter.reaches_similarity(s)) {
        segments.emplace_back(s);
        kinds.push_back(10);
        ++taken;
      }
    }
  }
  // Each kind gets an equal share; a kind whose segments rarely get past the
  // earlier stages may fall short after its tries.
  SegmentMaker maker(kb, &filter, seed);
  const size_t share = (want - std::min(want, segments.size()) + 9) / 10;
  size_t tries[10] = {}, made[10] = {};
  for (size_t kind = 0; kind < 10; ++kind) {
    while (made[kind] < share && tries[kind] < share * 2000) {
      ++tries[kind];
      std::string s = maker.make(kind);
      if (!filter.reaches_similarity(s)) continue;
      segments.push_back(std::move(s));
      kinds.push_back(kind);
      ++made[kind];
    }
  }
  if (!segments_out.empty()) {
    std::ofstream out(segments_out);
    // A segment with a line break cannot be one line of input.
    for (const std::string& s : segments)
      if (s.find_first_of("\r\n") == std::string::npos) out << s << '\n';
  }
  std::vector<double> times;
  std::vector<tovix::SimilaritySearch::Best> results;
  size_t accepted = 0;
  for (const std::string& s : segments) {
    auto t = Clock::now();
    results.push_back(search.find_best(s, threshold));
    times.push_back(ms_since(t));
    accepted += results.back().pair.has_value();
  }

  // The literal search on an evenly spread sample; results must agree.
  std::vector<double> literal_times, fast_times_of_sample;
  size_t disagreements = 0;
  for (size_t k = 0; k < literal_sample && k < segments.size(); ++k) {
    size_t idx = k * segments.size() / literal_sample;
    auto t = Clock::now();
    auto literal = tovix::reference::find_best(pair_count, question_at, segments[idx], threshold);
    literal_times.push_back(ms_since(t));
    fast_times_of_sample.push_back(times[idx]);
    const auto& fast = results[idx];
    if (fast.pair != literal.pair ||
        ((literal.pair || threshold == 0) && fast.score != literal.score)) {
      ++disagreements;
      std::printf("DISAGREE on \"%s\": fast %zd %.17g, literal %zd %.17g\n", segments[idx].c_str(),
                  fast.pair ? static_cast<ssize_t>(*fast.pair) : -1, fast.score,
                  literal.pair ? static_cast<ssize_t>(*literal.pair) : -1, literal.score);
    }
  }

  std::printf("folder: %s\n", folder.c_str());
  std::printf("  %.1f MiB in files, %zu pairs, %zu distinct normalised questions\n",
              static_cast<double>(bytes) / 1048576.0, pair_count, search.distinct_questions());
  std::printf("  load %.0f ms; search build %.0f ms\n", load_ms, build_ms);
  std::printf("memory (MiB): start %.0f, loaded %.0f (peak %.0f), with search %.0f (peak %.0f)\n",
              rss_start, rss_loaded, hwm_loaded, rss_built, hwm_built);
  if (replicate > 1)
    std::printf("  simulated %zu pairs (x%zu); RSS with the simulated questions %.0f MiB\n",
                pair_count, replicate, rss_replicated);
  std::printf(
      "  search data %.1f MiB = %.3f x folder bytes; RSS added %.1f MiB; peak RSS %.3f x folder "
      "bytes\n",
      static_cast<double>(search.memory_bytes()) / 1048576.0,
      static_cast<double>(search.memory_bytes()) / static_cast<double>(bytes),
      rss_built - rss_replicated, hwm_built * 1048576.0 / static_cast<double>(bytes));
  std::printf("segments reaching the search: %zu (%zu accepted)\n", segments.size(), accepted);
  std::printf("  fast search ms: median %.2f, p95 %.2f, max %.2f, mean %.2f\n",
              percentile(times, 0.5), percentile(times, 0.95), percentile(times, 1.0),
              times.empty() ? 0.0
                            : std::accumulate(times.begin(), times.end(), 0.0) /
                                  static_cast<double>(times.size()));
  static const char* const kind_names[] = {"changed", "dropped",      "inserted",  "punct/case",
                                           "mixed",   "long",         "short",     "common-random",
                                           "rare",    "changed+tail", "query file"};
  for (size_t kind = 0; kind <= 10; ++kind) {
    std::vector<double> t;
    size_t ok = 0;
    for (size_t i = 0; i < times.size(); ++i)
      if (kinds[i] == kind) {
        t.push_back(times[i]);
        ok += results[i].pair.has_value();
      }
    if (!t.empty())
      std::printf("    %-14s n=%3zu (of %4zu tried) accepted=%3zu median %.2f p95 %.2f max %.2f\n",
                  kind_names[kind], t.size(), kind < 10 ? tries[kind] : t.size(), ok,
                  percentile(t, 0.5), percentile(t, 0.95), percentile(t, 1.0));
  }
  if (!literal_times.empty()) {
    std::printf(
        "literal search on %zu segments: median %.0f ms; fast on the same: median %.2f ms; ratio "
        "%.0fx; %zu disagreements\n",
        literal_times.size(), percentile(literal_times, 0.5), percentile(fast_times_of_sample, 0.5),
        percentile(literal_times, 0.5) / std::max(1e-9, percentile(fast_times_of_sample, 0.5)),
        disagreements);
  }
  return disagreements == 0 ? 0 : 1;
}
