// A slow, literal reading of a knowledge folder, to check the loader against.
//
// read_folder_literally gives the six fields of read_responses_from_folder
// (knowledge/knowledge_base.h) built the obvious way: every knowledge file is
// read whole into a string, decoded into code points, its line ends turned
// into LF, stripped, cut into blocks and paired, and the lookups are filled
// with standard containers in reading order. No threads, no mapping, no
// hashing. For tests only: it copies every text several times.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tovix::reference {

// Keys with their lists of texts, keys in first-insertion order and each list
// in reading order (duplicates kept).
using KeyedTexts = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct LiteralKnowledge {
  // Every kept pair (question, answer), in reading order.
  std::vector<std::pair<std::string, std::string>> qa_pairs;
  // Each question, and each question ending in "?" or "？" without that mark,
  // to the answers of the pairs that offer it.
  KeyedTexts responses;
  // Each letters-only question (A-Z, a-z), lower-cased, to its answers.
  KeyedTexts english_index;
  // Each answer of a letters-only question to those questions, as written.
  KeyedTexts reverse_index;
  // The keys of `responses` and of `reverse_index`, in order.
  std::vector<std::string> questions_list;
  std::vector<std::string> answers_list;
};

// The knowledge files below `folder` in reading order: the files of a folder
// in the order the file system lists them, then its subfolders in that order,
// each walked whole before the next. Links to folders are neither walked nor
// listed.
std::vector<std::filesystem::path> list_files_literally(const std::filesystem::path& folder);

// Reads every knowledge file below `folder`. A file that is not a regular
// file after following links, or cannot be read, or is not well-formed UTF-8,
// is skipped whole.
LiteralKnowledge read_folder_literally(const std::filesystem::path& folder);

}  // namespace tovix::reference
