// The loader against its literal twin: any bytes become a small knowledge
// folder, and read_responses_from_folder must give the same six fields, in
// the same order, as reference::read_folder_literally. Each file's text is
// also cut into blocks both ways.
//
// Input: byte 0 says how many files (1-4) and whether to add a link to the
// first file and a folder named like a knowledge file; then one byte per file
// chooses its folder, its name's ending (.txt in three letter cases, or .md,
// which is no knowledge file) and where its text ends; the rest is the text,
// cut at those places.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "knowledge/block_cutter.h"
#include "knowledge/knowledge_base.h"
#include "reference/block_cutter_reference.h"
#include "reference/loader_reference.h"
#include "text/utf8.h"

namespace tovix {
namespace {

using fuzz::show;
using reference::KeyedTexts;
using reference::LiteralKnowledge;

std::string show_all(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size() && i < 8; ++i) out += (i ? ", " : "") + show(v[i]);
  if (v.size() > 8) out += ", ... (" + std::to_string(v.size()) + " in all)";
  return out + "]";
}

template <typename Index>
std::optional<std::vector<std::string>> lookup(const Index& index, std::string_view key) {
  auto list = index.find(key);
  if (!list) return std::nullopt;
  std::vector<std::string> out;
  for (std::string_view text : list->to_vector()) out.emplace_back(text);
  return out;
}

// An ordered list of texts, entry by entry, then its length.
template <typename List>
std::string compare_list(const char* field, const List& got, const std::vector<std::string>& want) {
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
    if (got[i] != want[i])
      return std::string(field) + "[" + std::to_string(i) + "]: loader " + show(got[i]) +
             ", twin " + show(want[i]);
  if (got.size() != want.size())
    return std::string(field) + ": loader has " + std::to_string(got.size()) + " entries, twin " +
           std::to_string(want.size());
  return "";
}

// A keyed index: each key's list, the key count, and texts that are no key
// of the twin's (`probes`) must find nothing.
template <typename Index>
std::string compare_index(const char* field, const Index& got, const KeyedTexts& want,
                          const std::vector<std::string>& probes) {
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& [key, texts] = want[i];
    auto found = lookup(got, key);
    if (!found) return std::string(field) + " key " + show(key) + ": loader has no such key";
    if (*found != texts)
      return std::string(field) + " key " + show(key) + ": loader " + show_all(*found) + ", twin " +
             show_all(texts);
  }
  if (got.size() != want.size())
    return std::string(field) + ": loader has " + std::to_string(got.size()) + " keys, twin " +
           std::to_string(want.size());
  std::unordered_set<std::string_view> keys;
  for (const auto& [key, texts] : want) keys.insert(key);
  for (const auto& probe : probes)
    if (!keys.contains(probe) && got.find(probe))
      return std::string(field) + ": loader finds " + show(probe) +
             ", which is no key of the twin's";
  return "";
}

// The first difference between the two readings, or "" when they agree.
std::string first_difference(const KnowledgeBase& kb, const LiteralKnowledge& want) {
  for (size_t i = 0; i < std::min(kb.qa_pairs.size(), want.qa_pairs.size()); ++i) {
    QaPair got = kb.qa_pairs[i];
    if (got.question != want.qa_pairs[i].first || got.answer != want.qa_pairs[i].second)
      return "qa_pairs[" + std::to_string(i) + "]: loader (" + show(got.question) + ", " +
             show(got.answer) + "), twin (" + show(want.qa_pairs[i].first) + ", " +
             show(want.qa_pairs[i].second) + ")";
  }
  if (kb.qa_pairs.size() != want.qa_pairs.size())
    return "qa_pairs: loader has " + std::to_string(kb.qa_pairs.size()) + " pairs, twin " +
           std::to_string(want.qa_pairs.size());

  // Near misses of real texts, which no index may find unless the twin has
  // them as keys.
  std::vector<std::string> probes;
  for (const auto& [q, a] : want.qa_pairs) {
    for (std::string p : {q + "?", q + "\xEF\xBC\x9F", q + " ", q.substr(0, q.size() - 1), a})
      probes.push_back(p);
    std::string lower = q;
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    probes.push_back(lower);
    probes.push_back(q);
  }
  if (std::string d = compare_list("questions_list", kb.questions_list, want.questions_list);
      !d.empty())
    return d;
  if (std::string d = compare_index("responses", kb.responses, want.responses, probes); !d.empty())
    return d;
  if (std::string d = compare_index("english_index", kb.english_index, want.english_index, probes);
      !d.empty())
    return d;
  if (std::string d = compare_index("reverse_index", kb.reverse_index, want.reverse_index, probes);
      !d.empty())
    return d;
  return compare_list("answers_list", kb.answers_list, want.answers_list);
}

// Where two block lists first differ.
std::string block_difference(const std::vector<std::string>& got,
                             const std::vector<std::string>& want) {
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
    if (got[i] != want[i])
      return "block " + std::to_string(i) + ": fast " + show(got[i]) + ", literal " + show(want[i]);
  return "fast has " + std::to_string(got.size()) + " blocks, literal " +
         std::to_string(want.size()) +
         (got.size() > want.size()   ? ", the first extra " + show(got[want.size()])
          : got.size() < want.size() ? ", the first missing " + show(want[got.size()])
                                     : std::string());
}

std::vector<std::string> fast_blocks(std::string_view lf_text) {
  std::vector<std::string> out;
  cut_lf_blocks(lf_text, [&](std::string_view block) { out.emplace_back(block); });
  return out;
}

// `text` with CR LF and lone CR turned into LF, the plain way.
std::string with_lf_line_ends(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  return out;
}

// The fast cutter (on the text with LF line ends, as the loader hands it
// over) against the literal one, whole and cut at find_split_point; and
// copy_with_lf_line_ends against the plain conversion.
void check_blocks(std::string_view text) {
  if (!is_valid_utf8(text)) return;
  const std::string lf = with_lf_line_ends(text);
  std::string copied(text.size(), '\0');
  copied.resize(copy_with_lf_line_ends(copied.data(), text));
  FUZZ_CHECK(copied == lf, "copy_with_lf_line_ends of " + show(text) + " gives " + show(copied));
  std::vector<std::string> want;
  for (std::string_view block : reference::cut_blocks(text))
    want.push_back(with_lf_line_ends(block));
  const std::vector<std::string> got = fast_blocks(lf);
  FUZZ_CHECK(got == want, "blocks of " + show(text) + ": " + block_difference(got, want));
  const size_t split = find_split_point(lf);
  FUZZ_CHECK(split <= lf.size(), "split point past the end");
  if (split == 0) return;
  std::vector<std::string> parts = fast_blocks(lf.substr(0, split));
  const std::vector<std::string> tail = fast_blocks(lf.substr(split));
  parts.insert(parts.end(), tail.begin(), tail.end());
  FUZZ_CHECK(parts == want, "cut at split point " + std::to_string(split) + " of " + show(lf) +
                                ": " + block_difference(parts, want));
}

const fuzz::ScratchFolder& scratch() {
  static const fuzz::ScratchFolder folder;
  return folder;
}

}  // namespace
}  // namespace tovix

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovix;
  namespace fs = std::filesystem;
  static const std::array<const char*, 4> kFolders = {"", "a", "a/b", "c"};
  static const std::array<const char*, 4> kEndings = {".txt", ".TXT", ".tXt", ".md"};

  fuzz::Input in(data, size);
  const uint8_t head = in.byte();
  const size_t files = 1 + (head & 3);
  struct File {
    fs::path name;
    size_t end_weight;
  };
  std::vector<File> layout;
  for (size_t i = 0; i < files; ++i) {
    const uint8_t b = in.byte();
    const fs::path folder = kFolders[b & 3];
    layout.push_back({folder / ("f" + std::to_string(i) + kEndings[(b >> 2) & 3]), size_t{b} >> 4});
  }
  const std::string_view text = in.rest();
  // Text ends at weight/16 of the rest, in order of weight; the last file
  // takes whatever is left.
  std::vector<size_t> ends;
  for (const File& f : layout) ends.push_back(text.size() * f.end_weight / 16);
  std::sort(ends.begin(), ends.end());
  ends.back() = text.size();

  const fuzz::ScratchFolder& dir = scratch();
  dir.clear();
  size_t begin = 0;
  for (size_t i = 0; i < files; ++i) {
    const std::string_view piece = text.substr(begin, ends[i] - begin);
    begin = ends[i];
    dir.write(layout[i].name, piece);
    check_blocks(piece);
  }
  if (head & 0x10) fs::create_symlink(dir.path() / layout[0].name, dir.path() / "alias.txt");
  if (head & 0x20) {
    // A folder named like a knowledge file is walked as a folder.
    fs::create_directories(dir.path() / "d.txt");
    dir.write("d.txt/inner.txt", text.substr(0, text.size() / 2));
  }

  const LiteralKnowledge want = reference::read_folder_literally(dir.path());
  KnowledgeBase kb = read_responses_from_folder(dir.path());
  const std::string difference = first_difference(kb, want);
  FUZZ_CHECK(difference.empty(), difference);
  return 0;
}
