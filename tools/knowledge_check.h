// The knowledge check: a LoadListener that turns what the loader takes and
// leaves into findings for the people who write a knowledge folder, with
// file, line and byte, in walk order (tovix-check prints them all,
// tovix-pack the first few). See tools/tovix_check.cc for the kinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "knowledge/knowledge_base.h"
#include "knowledge/load_listener.h"

namespace tovix::check {

// The kinds, in the order of the summary; the first kLosing lose knowledge.
enum Kind {
  kNotUtf8,
  kUnreadable,
  kOneCharQuestion,
  kUnpairedBlock,
  kMissingBlankLine,
  kBom,
  kMarkInsideQuestion,
  kArithmeticQuestion,
  kEmpty,
  kIgnored,
  kKinds
};
inline constexpr int kLosing = kMissingBlankLine + 1;
// The kind's name in JSON ("not_utf8", ...).
const char* kind_name(Kind kind);

struct Finding {
  Kind kind = kNotUtf8;
  std::string file = {};  // relative to the folder, "/"-separated, UTF-8 (repaired)
  std::optional<size_t> line = std::nullopt;    // 1-based
  std::optional<uint64_t> byte = std::nullopt;  // from 0, in the file as stored
  // not_utf8: the bad byte's place in its line, from 1, as an editor shows
  // it; and whether the file looks like GBK/GB18030 (gb18030_guess.h).
  std::optional<size_t> column = std::nullopt;
  bool gb18030 = false;
  // Set on a finding that follows from a missing blank line before it in the
  // same file (a block the writer meant as an answer, read as a question
  // once the pairs are one off): that missing_blank_line finding's line.
  std::optional<size_t> follows = std::nullopt;
  // missing_blank_line: how many pairs of the file are one off from it, and
  // how many findings follow from it.
  size_t shifted = 0, followers = 0;
  bool folder = false;  // `file` is a folder (one that cannot be listed)
};

// `path` "/"-separated, as UTF-8 that any JSON or terminal takes. Linux
// names are bytes, which need not be UTF-8 (a name from a zip made on a
// Chinese Windows is GBK): each ill-formed piece becomes a U+FFFD, as the
// loader repairs text. Windows names are UTF-16, which may hold a surrogate
// without its pair: a U+FFFD each.
std::string path_in_utf8(const std::filesystem::path& path);

// What the finding means and how to mend it, in Chinese, for people.
std::string message(const Finding& finding);
// One JSON object: file, line, column, byte, kind, message, follows.
std::string json_line(const Finding& finding);

class Checker : public LoadListener {
 public:
  explicit Checker(std::filesystem::path folder) : folder_(std::move(folder)) {}

  void ignored_file(const std::filesystem::path& file, size_t before) override;
  void folder_skipped(const std::filesystem::path& folder, size_t before) override;
  void files_listed(const std::vector<std::filesystem::path>& files) override;
  void file_skipped(size_t index, Skip why) override;
  void file_started(size_t index, const char* text) override;
  void file_restarted(size_t index) override;
  void block(std::string_view text, Block role) override;
  void file_done(size_t index) override;

  // Every finding, in walk order.
  std::vector<Finding> findings() const;
  size_t files_read() const { return read_; }
  size_t files_skipped() const { return skipped_; }

 private:
  // What the writer of the file meant, read with one blank line added after
  // each first line that ends in a question mark: the loader's rules on
  // those blocks. It tells which findings follow from a missing blank line.
  enum class Meant { kQuestion, kAnswer, kDroppedAnswer };

  void add(Kind kind, uint64_t at);
  std::string relative(const std::filesystem::path& file) const;

  std::filesystem::path folder_;
  std::vector<std::filesystem::path> files_;
  std::vector<std::vector<Finding>> per_file_;
  // What the walk passed over: (knowledge files before it, finding).
  std::vector<std::pair<size_t, Finding>> passed_over_;
  const char* text_ = nullptr;
  size_t current_ = 0;        // the file being read: its blocks follow file_started
  std::string current_name_;  // its name as findings give it
  size_t blocks_ = 0, read_ = 0, skipped_ = 0;
  // The line reached at `counted_` in the file's loaded text: findings come
  // in the order of their blocks, so each file's line feeds are counted once,
  // up to its last finding, a stretch at a time while the text is fresh in
  // the processor's caches.
  uint64_t counted_ = 0;
  size_t line_ = 1;
  Meant meant_ = Meant::kQuestion;  // what the writer meant the next block to be
  // The missing_blank_line finding (its index in the file's findings) from
  // which the pairs are one off, while they are.
  std::optional<size_t> shift_;
};

// Reads `folder` with a Checker: the findings and the counts of the summary.
struct Report {
  // The knowledge base read, kept so that a tool that is done may end
  // without taking it down (let it go to free its memory).
  std::unique_ptr<KnowledgeBase> knowledge;
  std::vector<Finding> findings;
  size_t counts[kKinds] = {};
  size_t files_read = 0, files_skipped = 0, pairs = 0, questions = 0, english_words = 0;
  // Findings that follow from a missing blank line (Finding::follows), and
  // the pairs that missing blank lines put one off.
  size_t followers = 0, shifted_pairs = 0;
  bool loses_knowledge() const;
  // The findings for people, one per line ("file：message"), those that
  // follow from a missing blank line folded into it; at most `limit`, then
  // how many more there are.
  std::string findings_text(size_t limit = SIZE_MAX) const;
  // {"summary": {...}} on one line.
  std::string summary_json() const;
  // The same for people, in Chinese, with the counts of the kinds found.
  std::string summary_text() const;
};
Report check_folder(const std::filesystem::path& folder);

}  // namespace tovix::check
