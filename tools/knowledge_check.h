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
  Kind kind;
  std::string file;              // relative to the folder, "/"-separated, UTF-8 (repaired)
  std::optional<size_t> line;    // 1-based
  std::optional<uint64_t> byte;  // from 0, in the file as stored
  uint64_t at = 0;               // where in the file's loaded text, until the line is known
  bool folder = false;           // `file` is a folder (one that cannot be listed)
};

// `path` "/"-separated, as UTF-8 that any JSON or terminal takes. Linux
// names are bytes, which need not be UTF-8 (a name from a zip made on a
// Chinese Windows is GBK): each ill-formed piece becomes a U+FFFD, as the
// loader repairs text. Windows names are UTF-16, which may hold a surrogate
// without its pair: a U+FFFD each.
std::string path_in_utf8(const std::filesystem::path& path);

// What the finding means and how to mend it, in Chinese, for people.
std::string message(const Finding& finding);
// One JSON object: file, line, byte, kind, message.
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
  void add(Kind kind, uint64_t at);
  void check_lines(std::string_view text, uint64_t at);
  std::string relative(const std::filesystem::path& file) const;

  std::filesystem::path folder_;
  std::vector<std::filesystem::path> files_;
  std::vector<std::vector<Finding>> per_file_;
  // What the walk passed over: (knowledge files before it, finding).
  std::vector<std::pair<size_t, Finding>> passed_over_;
  const char* text_ = nullptr;
  size_t current_ = 0;  // the file being read: its blocks follow file_started
  size_t blocks_ = 0, read_ = 0, skipped_ = 0;
};

// Reads `folder` with a Checker: the findings and the counts of the summary.
struct Report {
  // The knowledge base read, kept so that a tool that is done may end
  // without taking it down (let it go to free its memory).
  std::unique_ptr<KnowledgeBase> knowledge;
  std::vector<Finding> findings;
  size_t counts[kKinds] = {};
  size_t files_read = 0, files_skipped = 0, pairs = 0, questions = 0, english_words = 0;
  bool loses_knowledge() const;
  // {"summary": {...}} on one line.
  std::string summary_json() const;
  // The same for people, in Chinese, with the counts of the kinds found.
  std::string summary_text() const;
};
Report check_folder(const std::filesystem::path& folder);

}  // namespace tovix::check
