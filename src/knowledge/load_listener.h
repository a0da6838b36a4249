// LoadListener: what the loader tells whoever wants to know, as it reads a
// folder, about what it takes and what it leaves: tovix-check reports it to
// the people who write the knowledge files. The program passes none, and
// the loader then does nothing more than it always does.
//
// Calls come one at a time: first, as the walk meets them, ignored_file and
// folder_skipped (each saying how many knowledge files came before it); then,
// in walk order and from the loading threads, files_listed once, then for
// each knowledge file either file_skipped, or file_started, its blocks in
// order, and file_done; a file may also be started and then skipped (a bad
// byte far into it) or restarted (read again from its first block: forget
// what was heard of it).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

namespace tovix {

class LoadListener {
 public:
  virtual ~LoadListener() = default;

  // A file below the folder that the walk passes over because its name
  // does not end in ".txt" (in any letter case), met after `before`
  // knowledge files.
  virtual void ignored_file(const std::filesystem::path& /*file*/, size_t /*before*/) {}
  // A folder (the knowledge folder itself or one below it) that the walk
  // cannot list, for want of permission or because its path is longer than
  // the system takes: nothing in it is read. Met after `before` knowledge
  // files.
  virtual void folder_skipped(const std::filesystem::path& /*folder*/, size_t /*before*/) {}
  // The knowledge files, in load order; `index` below points into it.
  virtual void files_listed(const std::vector<std::filesystem::path>& /*files*/) {}

  enum class Skip {
    kUnreadable,  // cannot be opened or read, or is not a regular file
    kNotUtf8,     // a byte that is not UTF-8
  };
  virtual void file_skipped(size_t /*index*/, Skip /*why*/) {}
  // The file's text, with LF line ends (a CR LF or a lone CR is one LF),
  // starts at `text`; the blocks below are views into it, valid for the
  // knowledge base's life.
  virtual void file_started(size_t /*index*/, const char* /*text*/) {}
  virtual void file_restarted(size_t /*index*/) {}

  enum class Block {
    kQuestion,
    kAnswer,
    kOneCharacterQuestion,  // its pair is dropped
    kDroppedAnswer,         // the answer of a dropped pair
    kUnpaired,              // the file's last block, with no answer
  };
  virtual void block(std::string_view /*text*/, Block /*role*/) {}
  virtual void file_done(size_t /*index*/) {}
};

}  // namespace tovix
