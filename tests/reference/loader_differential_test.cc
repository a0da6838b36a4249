// read_responses_from_folder against its literal twin on random folders:
// all six fields must agree exactly, contents and order.
//
// The folders mix every line end, whitespace separators of every kind,
// one-character and question-mark questions, repeats, letters-only questions
// in mixed case, files the loader must skip, subfolders, and files large
// enough to be mapped and to be handed over in several pieces (with a CR or
// a bad byte found only after the first piece). A failure names the seed and
// the first differing entry; the same seed builds the same folder again.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "knowledge/knowledge_base.h"
#include "knowledge/load_listener.h"
#include "reference/loader_comparison.h"
#include "reference/loader_reference.h"
#include "support/temp_folder.h"

namespace tovix {
namespace {

using reference::first_difference;
using reference::LiteralKnowledge;
using reference::repeat_mark_difference;
using testing::TempFolder;

// PieceReader hands files over in pieces of about this many bytes, and maps
// (rather than reads) files of kMapFrom bytes or more.
constexpr size_t kPieceBytes = size_t{2} << 20;
constexpr size_t kMapFrom = size_t{256} << 10;

// ---------------------------------------------------------------------------
// Random knowledge files.

enum class LineEnds { kLf, kCrLf, kCr, kMixed };

const std::vector<std::string> kBlanks = {
    " ",
    "\t",
    "\v",
    "\f",
    "\x1C",
    "\x1F",
    "\xE3\x80\x80",  // U+3000
    "\xC2\xA0",      // U+00A0
    "\xE2\x80\xA8",  // U+2028: whitespace, not a line break
    "\xE2\x80\xA9",  // U+2029
    "\xC2\x85",      // U+0085
    "\xE1\x9A\x80",  // U+1680
    "\xE2\x80\x8A",  // U+200A
    "\xE2\x80\xAF",  // U+202F
    "\xE2\x81\x9F",  // U+205F
};

// Characters for random text: letters, marks, whitespace and its look-alikes
// (U+200B and U+FEFF are not whitespace), and the edges of UTF-8.
const std::vector<std::string> kCharacters = {
    "a",
    "Z",
    "q",
    "?",
    "\xEF\xBC\x9F",
    " ",
    "\t",
    "\xC2\xA0",
    "\xE3\x80\x80",
    "\xE2\x80\x8B",
    "\xEF\xBB\xBF",
    "\xC3\xA9",
    "\xF0\x9F\x98\x80",
    "\xF4\x8F\xBF\xBF",
    "\xEF\xBF\xBF",
    std::string(1, '\0'),
    "\xE5\xA5\xBD",
    "\xC2\xA9",
    "\xE2\x80\x8A",
};

// Questions drawn often, so that they repeat within and across files.
const std::vector<std::string> kQuestions = {
    "Apple",
    "apple",
    "APPLE",
    "aPPle",
    "Pear",
    "pear",
    "Ab",
    "ab",
    "Hello",
    "hello",
    "hello?",
    "hello??",
    "hello？",
    "你好",
    "你好？",
    "你好？？",
    "你好?",
    "你好吗",
    "x ?",
    "x",
    "what is this?",
    "What is this",
    "这是一个相当长的问题，用来跨过十六个字节吗？",
    "\xEF\xBB\xBFHello",
    "Q\xE2\x80\xA8Q",
    "tab\there",
    "\xE2\x80\x8Bzw",
    "end\xE2\x80\x8B",
    std::string("nul\0byte", 8),
    "AbCdEfGhIjKlMnOpQ",
    "abcdefghijklmnopq?",
};
// Questions of one character: their pairs are dropped.
const std::vector<std::string> kOneCharacter = {
    "好", "a", "?", "\xEF\xBC\x9F", "\xF0\x9F\x98\x80", "\xEF\xBB\xBF", "Z"};
// Answers drawn often, so that letters-only questions share them.
const std::vector<std::string> kAnswers = {"苹果",  "梨",   "yes", "A1",
                                           "Apple", "你好", "?",   "很好\n不错"};

class FileMaker {
 public:
  explicit FileMaker(uint64_t seed) : rng_(seed) {}

  uint64_t next() { return rng_(); }
  size_t pick(size_t n) { return static_cast<size_t>(rng_() % n); }
  bool chance(int percent) { return pick(100) < static_cast<size_t>(percent); }
  template <typename T>
  const T& any(const std::vector<T>& v) {
    return v[pick(v.size())];
  }

  // A whole file of about `bytes` bytes or more (a few blocks when 0).
  std::string file(LineEnds ends, size_t bytes = 0) {
    ends_ = ends;
    fresh_share_ = bytes > 0 ? 60 : 15;
    std::string text;
    if (chance(15)) text += "\xEF\xBB\xBF";
    if (chance(30)) text += whitespace();
    const size_t blocks = pick(13);
    for (size_t b = 0; bytes > 0 ? text.size() < bytes : b < blocks; ++b) {
      if (b > 0) text += chance(8) ? line_break_inside_block() : separator();
      text += b % 2 == 0 ? question() : answer();
    }
    if (chance(30)) text += whitespace();
    return text;
  }

  // A block of lines with no blank line between them: it cannot be split.
  std::string giant_block(size_t bytes) {
    std::string text = "巨大的块";
    while (text.size() < bytes) {
      text += '\n';
      text += random_text(40);
      text += "行";
      text += std::to_string(next() % 1000);
    }
    return text;
  }

  std::string separator() {
    std::string s = line_break();
    for (size_t k = pick(4); k > 0; --k) s += chance(30) ? line_break() : any(kBlanks);
    return s + line_break();
  }

 private:
  std::string line_break() {
    static const std::vector<std::string> kAll = {"\n", "\r\n", "\r"};
    switch (ends_) {
      case LineEnds::kLf:
        return "\n";
      case LineEnds::kCrLf:
        return "\r\n";
      case LineEnds::kCr:
        return "\r";
      case LineEnds::kMixed:
        break;
    }
    return any(kAll);
  }
  // Whitespace that may hold line breaks (and so may separate).
  std::string whitespace() {
    std::string s;
    for (size_t k = 1 + pick(4); k > 0; --k) s += chance(40) ? line_break() : any(kBlanks);
    return s;
  }
  // One line break, with blanks either side: it stays inside the block.
  std::string line_break_inside_block() {
    std::string s = chance(50) ? any(kBlanks) : "";
    s += line_break();
    if (chance(50)) s += any(kBlanks);
    return s;
  }
  std::string random_text(size_t max_characters) {
    std::string s;
    for (size_t n = 1 + pick(max_characters); n > 0; --n) s += any(kCharacters);
    return s;
  }
  std::string letters() {
    std::string s;
    for (size_t n = 2 + pick(3); n > 0; --n) s += "aAbB"[pick(4)];
    return s;
  }
  std::string question() {
    const size_t kind = pick(100);
    std::string q;
    if (kind < fresh_share_) {
      q = "问题" + std::to_string(next() % 100000);
    } else if (kind < 70) {
      q = any(kQuestions);
    } else if (kind < 78) {
      q = any(kOneCharacter);
    } else if (kind < 88) {
      q = letters();
    } else {
      q = random_text(12);
    }
    if (chance(15)) q += chance(50) ? "?" : "\xEF\xBC\x9F";
    if (chance(5)) q += chance(50) ? "??" : "\xEF\xBC\x9F\xEF\xBC\x9F";
    if (chance(8)) {
      q += line_break_inside_block();
      q += random_text(6);
    }
    return q;
  }
  std::string answer() {
    const size_t kind = pick(100);
    std::string a;
    if (kind < fresh_share_) {
      a = "答案" + std::to_string(next() % 100000);
    } else if (kind < 75) {
      a = any(kAnswers);
    } else {
      a = random_text(20);
    }
    if (chance(10)) {
      a += line_break_inside_block();
      a += random_text(10);
    }
    return a;
  }

  std::mt19937_64 rng_;
  LineEnds ends_ = LineEnds::kLf;
  size_t fresh_share_ = 15;
};

// A bad UTF-8 sequence.
std::string bad_bytes(FileMaker& m) {
  static const std::vector<std::string> kBad = {
      "\xC0\xAF",
      "\xC1\xBF",
      "\x80",
      "\xBF",
      "\xE0\x9F\xBF",
      "\xED\xA0\x80",
      "\xED\xBF\xBF",
      "\xF0\x8F\xBF\xBF",
      "\xF4\x90\x80\x80",
      "\xF5\x80\x80\x80",
      "\xF8\x88\x80\x80\x80",
      "\xFE",
      "\xFF",
      "\xE4\xBD",
      "\xC3",
  };
  return m.any(kBad);
}

// `text` with `insert` placed at a random position in [from, text.size()].
std::string with_inserted(FileMaker& m, std::string text, size_t from, const std::string& insert) {
  from = std::min(from, text.size());
  text.insert(from + m.pick(text.size() - from + 1), insert);
  return text;
}

LineEnds any_line_ends(FileMaker& m) {
  const size_t k = m.pick(10);
  return k < 5 ? LineEnds::kLf : k < 7 ? LineEnds::kCrLf : k < 8 ? LineEnds::kCr : LineEnds::kMixed;
}

// A random folder of small files, subfolders and entries that must be skipped.
void make_small_folder(const TempFolder& dir, uint64_t seed) {
  namespace fs = std::filesystem;
  FileMaker m(seed);
  static const std::vector<std::string> kExtensions = {".txt", ".txt", ".txt",
                                                       ".TXT", ".Txt", ".tXT"};
  std::vector<fs::path> folders = {""};
  for (size_t s = m.pick(3); s > 0; --s) {
    fs::path parent = folders[m.pick(folders.size())];
    folders.push_back(parent / ("sub" + std::to_string(folders.size())));
    fs::create_directories(dir.path() / folders.back());
  }
  std::vector<fs::path> files;
  for (size_t f = 1 + m.pick(5); f > 0; --f) {
    std::string file_name = "f";
    file_name += std::to_string(files.size()) + m.any(kExtensions);
    fs::path name = folders[m.pick(folders.size())] / file_name;
    std::string text = m.file(any_line_ends(m));
    // Now and then a file with a bad sequence somewhere.
    if (m.chance(12)) text = with_inserted(m, text, 0, bad_bytes(m));
    dir.write(name, text);
    files.push_back(name);
  }
  // Entries the loader must pass over (or, for links to files, read).
  // Each random draw is a statement of its own, so that a seed always
  // builds the same folder.
  auto somewhere = [&](const std::string& name) {
    return dir.path() / folders[m.pick(folders.size())] / name;
  };
  auto write_file = [&](const fs::path& at) {
    std::ofstream(at, std::ios::binary) << m.file(LineEnds::kLf);
  };
  if (m.chance(15)) write_file(somewhere("notes.md"));
  if (m.chance(10)) write_file(somewhere("x.txt.bak"));
  if (m.chance(10)) write_file(somewhere(".txt"));
  if (m.chance(10)) std::ofstream(somewhere("empty.txt"));
  if (m.chance(10)) {
    const fs::path folder = somewhere("dir.txt");
    fs::create_directory(folder);
    write_file(folder / "inner.txt");
  }
  // Windows has no FIFOs, and links need a privilege there (or are not
  // made at all): what cannot be made is left out, the draws stay the same.
  std::error_code no_link;
#ifndef _WIN32
  if (m.chance(10)) mkfifo(somewhere("pipe.txt").c_str(), 0600);
#else
  if (m.chance(10)) somewhere("pipe.txt");
#endif
  if (m.chance(10)) {
    const fs::path target = dir.path() / folders[m.pick(folders.size())];
    fs::create_directory_symlink(target, somewhere("linked.txt"), no_link);
  }
  if (m.chance(10)) fs::create_directory_symlink(dir.path(), somewhere("loop"), no_link);
  if (m.chance(15)) {
    const fs::path target = dir.path() / files[m.pick(files.size())];
    fs::create_symlink(target, somewhere("alias.txt"), no_link);
  }
  if (m.chance(5)) fs::create_symlink(dir.path() / "gone", somewhere("dangling.txt"), no_link);
}

struct Compared {
  std::string difference;
  size_t pairs = 0;
};

// Counts what a LoadListener hears, forgetting a file's pairs when it is
// restarted or skipped, as a listener must: what is left are the pairs the
// loader kept.
class PairCounter : public LoadListener {
 public:
  void files_listed(const std::vector<std::filesystem::path>& files) override {
    per_file_.assign(files.size(), 0);
    listed_ = files.size();
  }
  void file_skipped(size_t index, Skip) override {
    per_file_[index] = 0;
    ++ended_;
  }
  void file_started(size_t index, const char*) override {
    per_file_[index] = 0;
    current_ = index;
  }
  void file_restarted(size_t index) override { per_file_[index] = 0; }
  void block(std::string_view, Block role) override {
    if (role == Block::kQuestion) ++per_file_[current_];
  }
  void file_done(size_t) override { ++ended_; }
  size_t pairs() const {
    size_t n = 0;
    for (size_t p : per_file_) n += p;
    return n;
  }
  // Every listed file was either read to its end or skipped.
  bool every_file_ended() const { return ended_ == listed_; }

 private:
  std::vector<size_t> per_file_;
  size_t current_ = 0, listed_ = 0, ended_ = 0;
};

Compared load_both(const std::filesystem::path& folder) {
  LiteralKnowledge want = reference::read_folder_literally(folder);
  KnowledgeBase kb = read_responses_from_folder(folder);
  std::string difference = first_difference(kb, want);
  if (difference.empty()) difference = repeat_mark_difference(kb);
  // Loaded again with a listener: the same knowledge, and it heard it all.
  PairCounter counter;
  KnowledgeBase heard = read_responses_from_folder(folder, nullptr, &counter);
  if (difference.empty() && heard.qa_pairs.size() != want.qa_pairs.size())
    difference = "with a listener the loader keeps other pairs";
  if (difference.empty() && counter.pairs() != want.qa_pairs.size())
    difference = "the listener heard " + std::to_string(counter.pairs()) + " pairs, not " +
                 std::to_string(want.qa_pairs.size());
  if (difference.empty() && !counter.every_file_ended())
    difference = "a listed file was neither read to its end nor skipped";
  return {difference, want.qa_pairs.size()};
}

TEST(LoaderDifferential, SmallRandomFolders) {
  constexpr uint64_t kFolders = 400;
  size_t pairs = 0;
  for (uint64_t seed = 1; seed <= kFolders; ++seed) {
    TempFolder dir;
    make_small_folder(dir, seed);
    Compared c = load_both(dir.path());
    EXPECT_EQ(c.difference, "") << "small folder, seed " << seed;
    pairs += c.pairs;
  }
  // The folders are not all empty or all skipped.
  EXPECT_GT(pairs, kFolders * 3);
}

// Files large enough to be mapped, or handed over in several pieces.
enum class Defect {
  kNone,
  kCrLate,         // LF text with one CR near its end: found only after the first pieces
  kInvalidLate,    // a bad byte near the end
  kInvalidInside,  // a bad byte anywhere
};

struct LargeCase {
  const char* name;
  size_t bytes;
  LineEnds ends;
  Defect defect;
  bool giant_block;  // a few pairs, then a block longer than a piece
};

// A file of the case's kind, with a few small files read before it (at the
// top) and one after it (in a subfolder of its folder).
void make_large_folder(const TempFolder& dir, const LargeCase& c, uint64_t seed) {
  FileMaker m(seed);
  dir.write("first.txt", "前问\n\n前答\n\n" + m.file(LineEnds::kMixed));
  dir.write("second.txt", m.file(any_line_ends(m)));
  std::string text;
  if (c.giant_block) {
    // The first piece ends at the blank line before the block and holds a
    // few pairs; a defect lies in the block, so those pairs are all that was
    // recorded of the file when it is found.
    text = "开头的问题？\n\n开头的答案\n\n";
    text += m.file(c.ends);
    text += "\n\n";
    text += m.giant_block(kPieceBytes + (kPieceBytes >> 3));
    if (c.defect == Defect::kInvalidLate) text += bad_bytes(m);
    text += m.separator();
    text += m.file(c.ends, c.bytes - std::min(c.bytes, text.size()));
  } else {
    text = m.file(c.ends, c.bytes);
    const size_t late = text.size() - std::min(text.size(), size_t{64} << 10);
    // A CR or bad byte placed after a line feed, so as not to split a character.
    auto after_line_feed = [&](size_t from) {
      const size_t at = text.find('\n', from + m.pick(text.size() - from));
      return at != std::string::npos ? at : text.rfind('\n');
    };
    if (c.defect == Defect::kCrLate) text.insert(after_line_feed(late) + 1, "\r");
    if (c.defect == Defect::kInvalidLate) {
      const std::string bad = bad_bytes(m);
      text.insert(after_line_feed(late) + 1, bad);
    }
    if (c.defect == Defect::kInvalidInside) text = with_inserted(m, text, 0, bad_bytes(m));
  }
  dir.write("big/k.txt", text);
  dir.write("big/after/z.txt", m.file(LineEnds::kLf));
}

TEST(LoaderDifferential, LargeFiles) {
  const size_t kMapped = kMapFrom + (kMapFrom >> 1);
  const size_t kPieces = kPieceBytes + (kPieceBytes >> 2);
  const size_t kThreePieces = 2 * kPieceBytes + (kPieceBytes >> 2);
  const LargeCase cases[] = {
      {"mapped, LF", kMapped, LineEnds::kLf, Defect::kNone, false},
      {"mapped, CR LF from the start", kMapped, LineEnds::kCrLf, Defect::kNone, false},
      {"mapped, a bad byte anywhere", kMapped, LineEnds::kLf, Defect::kInvalidInside, false},
      {"pieces, mixed line ends", kPieces, LineEnds::kMixed, Defect::kNone, false},
      {"three pieces, LF", kThreePieces, LineEnds::kLf, Defect::kNone, false},
      {"pieces, LF with a CR in the last piece", kPieces, LineEnds::kLf, Defect::kCrLate, false},
      {"pieces, LF with a bad byte in the last piece", kPieces, LineEnds::kLf, Defect::kInvalidLate,
       false},
      {"a block longer than a piece", kPieces, LineEnds::kLf, Defect::kNone, true},
      {"a block longer than a piece, lone CRs", kPieces, LineEnds::kCr, Defect::kNone, true},
      {"a bad byte in a block longer than a piece", kPieces, LineEnds::kLf, Defect::kInvalidLate,
       true},
  };
  uint64_t seed = 1000;
  for (const LargeCase& c : cases) {
    ++seed;
    TempFolder dir;
    make_large_folder(dir, c, seed);
    ASSERT_GT(std::filesystem::file_size(dir.path() / "big/k.txt"),
              c.bytes >= kPieceBytes ? kPieceBytes : kMapFrom)
        << c.name;
    Compared compared = load_both(dir.path());
    EXPECT_EQ(compared.difference, "") << c.name << ", seed " << seed;
  }
}

}  // namespace
}  // namespace tovix
