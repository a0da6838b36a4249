// containment_bench [KNOWLEDGE_DIR]: the question- and answer-containment
// stages on long segments, against the literal key-by-key scan.
//
//  (a) a generated folder of ordinary questions plus one of 3,000
//      characters; segments of 4,000 and 8,000 characters that match
//      nothing, one of 8,000 that holds the long question, and one made of
//      the folder's own questions;
//  (b) an English word whose answer has 3,000 characters; the segment "a"
//      plus 8,000 characters (an ASCII letter: answer containment only);
//  (d) many long questions of different lengths, half of them sharing
//      their first 40 characters: the most work for the long-key lookups;
//  (c) with KNOWLEDGE_DIR, after the bot is fully prepared: segments of
//      10,000 and 100,000 characters: random CJK ones (short keys may lie
//      inside), rare ones (nothing matches) and the folder's own questions
//      back to back (most start positions begin some key: the most work).
//
// Prints the fast path's wall and processor time next to the literal scan's,
// and what each found; the literal scan is skipped on KNOWLEDGE_DIR (it would
// take hours). Exits 1 on any disagreement.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "bench_util.h"
#include "engine/containment/containment_search.h"
#include "engine/simple_chat_bot.h"
#include "reference/containment_reference.h"
#include "text/utf8.h"

using namespace tovix;

namespace {

// Random text of `length` code points drawn from [first, last].
std::string random_text(std::mt19937_64& rng, size_t length, char32_t first, char32_t last) {
  std::uniform_int_distribution<uint32_t> pick(first, last);
  std::string s;
  for (size_t i = 0; i < length; ++i) append_utf8(s, pick(rng));
  return s;
}

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovix-bench-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchFolder() { std::filesystem::remove_all(path_); }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string show(std::optional<size_t> v) { return v ? std::to_string(*v) : std::string("none"); }

// Wall and processor time of this process, in ms.
struct Times {
  double wall, cpu;
};
double cpu_ms() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Median wall and processor time of `fn` over up to `runs` runs (fewer once
// they pass 20 s in all); the result of the last run in `out`. The machine
// may be shared: processor time shows the work when wall time is inflated.
template <typename Fn, typename Out>
Times time_it(int runs, Fn&& fn, Out& out) {
  std::vector<double> walls, cpus;
  auto all = bench::Clock::now();
  for (int r = 0; r < runs && (r == 0 || bench::ms_since(all) < 20000); ++r) {
    auto t = bench::Clock::now();
    double c = cpu_ms();
    out = fn();
    cpus.push_back(cpu_ms() - c);
    walls.push_back(bench::ms_since(t));
  }
  return {bench::percentile(walls, 0.5), bench::percentile(cpus, 0.5)};
}

// About `length` characters of the folder's own questions, picked at random,
// without their question marks, back to back: most start positions then begin
// with some key's first characters, the most work for the search.
std::string questions_text(const KnowledgeBase& kb, std::mt19937_64& rng, size_t length) {
  std::string s;
  size_t chars = 0;
  while (chars < length) {
    std::string_view q = kb.question_text(rng() % kb.qa_pairs.size());
    while (!q.empty() && (q.back() == '?' || q.ends_with("\xEF\xBC\x9F")))
      q.remove_suffix(q.back() == '?' ? 1 : 3);
    s += q;
    chars += count_code_points(q);
  }
  return s;
}

int mismatches = 0;

// One line: the fast question- or answer-containment search against the
// literal scan.
template <typename Fast, typename Literal>
void compare(const char* label, Stage stage, size_t bytes, Fast&& fast, Literal&& literal,
             bool with_literal) {
  std::optional<size_t> found, expected;
  Times f = time_it(
      5, [&] { return std::optional<size_t>(fast()); }, found);
  std::printf("  %-44s %7zu B  %-20s %9.2f ms (cpu %9.2f)", label, bytes,
              std::string(stage_name(stage)).c_str(), f.wall, f.cpu);
  if (with_literal) {
    Times l = time_it(
        3, [&] { return std::optional<size_t>(literal()); }, expected);
    std::printf("  literal %8.2f ms  found %s / %s", l.wall, show(found).c_str(),
                show(expected).c_str());
    mismatches += found != expected;
  } else {
    std::printf("  found %s", show(found).c_str());
  }
  std::printf("\n");
}

void compare_question(const char* label, const SimpleChatBot& bot, const std::string& segment,
                      bool literal) {
  const KnowledgeBase& kb = bot.knowledge();
  compare(
      label, Stage::kQuestionContainment, segment.size(),
      [&] { return find_question_containment(kb, segment, &bot.question_block_index()); },
      [&] { return reference::find_question_containment(kb, segment); }, literal);
}

void compare_answer(const char* label, const SimpleChatBot& bot, const std::string& segment,
                    bool literal) {
  const KnowledgeBase& kb = bot.knowledge();
  compare(
      label, Stage::kAnswerContainment, segment.size(),
      [&] { return find_answer_containment(kb, segment); },
      [&] { return reference::find_answer_containment(kb, segment); }, literal);
}

// Common Chinese characters for the generated folders, and rare ones
// (CJK extension A) that no generated key holds.
constexpr char32_t kCommonFirst = 0x4E00, kCommonLast = 0x4FFF;
constexpr char32_t kRareFirst = 0x3400, kRareLast = 0x4DB5;

void long_question_folder() {
  std::printf("(a) 2,000 ordinary questions and one of 3,000 characters\n");
  std::mt19937_64 rng(7);
  ScratchFolder dir;
  std::string text;
  const std::string long_question = random_text(rng, 3000, kCommonFirst, kCommonLast);
  for (int i = 0; i < 2000; ++i) {
    if (i == 1000) text += long_question + "\n\n长答案\n\n";
    text += random_text(rng, 5 + rng() % 26, kCommonFirst, kCommonLast) + "？\n\n答案\n\n";
  }
  dir.write("k.txt", text);
  SimpleChatBot bot(dir.path());
  bot.similarity_search();
  for (size_t n : {4000, 8000}) {
    std::string label = std::to_string(n) + " rare characters (no match)";
    compare_question(label.c_str(), bot, random_text(rng, n, kRareFirst, kRareLast), true);
  }
  std::string holding = random_text(rng, 2500, kRareFirst, kRareLast) + long_question +
                        random_text(rng, 2500, kRareFirst, kRareLast);
  compare_question("8,000 characters holding the long question", bot, holding, true);
  compare_question("8,000 characters of the folder's questions", bot,
                   questions_text(bot.knowledge(), rng, 8000), true);
}

void many_long_questions_folder() {
  std::printf("(d) 20,000 questions of 41 to 1,000 characters, half of them beginning alike\n");
  std::mt19937_64 rng(10);
  ScratchFolder dir;
  std::string text;
  const std::string shared = random_text(rng, 40, kCommonFirst, kCommonLast);
  for (int i = 0; i < 20000; ++i) {
    const size_t length = 41 + rng() % 960;
    text += (i % 2 == 0 ? shared + random_text(rng, length - 40, kCommonFirst, kCommonLast)
                        : random_text(rng, length, kCommonFirst, kCommonLast)) +
            "\n\n答案\n\n";
  }
  dir.write("k.txt", text);
  SimpleChatBot bot(dir.path());
  bot.similarity_search();
  compare_question("8,000 rare characters (no match)", bot,
                   random_text(rng, 8000, kRareFirst, kRareLast), true);
  std::string shared_often;
  while (shared_often.size() < 8000 * 3)
    shared_often += shared + random_text(rng, 1, kCommonFirst, kCommonLast);
  compare_question("8,000 characters repeating the shared start", bot, shared_often, true);
  compare_question("8,000 characters of the folder's questions", bot,
                   questions_text(bot.knowledge(), rng, 8000), true);
}

void long_answer_folder() {
  std::printf("(b) English words, one with an answer of 3,000 characters\n");
  std::mt19937_64 rng(8);
  ScratchFolder dir;
  std::string text;
  for (int i = 0; i < 200; ++i) {
    std::string word;
    for (int c = 0, n = 3 + static_cast<int>(rng() % 8); c < n; ++c)
      word += static_cast<char>('a' + rng() % 26);
    text += word + "\n\n" +
            (i == 100 ? random_text(rng, 3000, kCommonFirst, kCommonLast)
                      : random_text(rng, 1 + rng() % 6, kCommonFirst, kCommonLast)) +
            "\n\n";
  }
  dir.write("k.txt", text);
  SimpleChatBot bot(dir.path());
  bot.similarity_search();
  compare_answer("\"a\" + 8,000 rare characters (no match)", bot,
                 "a" + random_text(rng, 8000, kRareFirst, kRareLast), true);
  compare_answer("\"a\" + 8,000 common characters", bot,
                 "a" + random_text(rng, 8000, kCommonFirst, kCommonLast), true);
}

void knowledge_folder(const char* folder) {
  std::printf("(c) %s\n", folder);
  auto start = bench::Clock::now();
  SimpleChatBot bot(folder);
  bot.similarity_search();
  bot.question_block_index();
  std::printf("  loaded and prepared in %.0f ms: %zu keys, %zu answers_list entries\n",
              bench::ms_since(start), bot.questions_list.size(), bot.answers_list.size());
  std::mt19937_64 rng(9);
  for (size_t n : {10000, 100000}) {
    const std::string common = random_text(rng, n, 0x4E00, 0x9FA5);
    const std::string rare = random_text(rng, n, kRareFirst, kRareLast);
    std::string label = std::to_string(n) + " random CJK characters";
    compare_question(label.c_str(), bot, common, false);
    compare_answer(label.c_str(), bot, common, false);
    label = std::to_string(n) + " rare CJK characters";
    compare_question(label.c_str(), bot, rare, false);
    compare_answer(label.c_str(), bot, rare, false);
    const std::string own = questions_text(bot.knowledge(), rng, n);
    label = std::to_string(n) + " characters of the folder's questions";
    compare_question(label.c_str(), bot, own, false);
    compare_answer(label.c_str(), bot, own, false);
  }
}

}  // namespace

int main(int argc, char** argv) {
  long_question_folder();
  long_answer_folder();
  many_long_questions_folder();
  if (argc > 1) knowledge_folder(argv[1]);
  std::printf("mismatches against the literal scan: %d\n", mismatches);
  return mismatches == 0 ? 0 : 1;
}
