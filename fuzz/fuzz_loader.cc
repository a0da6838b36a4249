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
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "knowledge/block_cutter.h"
#include "knowledge/knowledge_base.h"
#include "reference/block_cutter_reference.h"
#include "reference/loader_comparison.h"
#include "reference/loader_reference.h"
#include "text/utf8.h"

namespace tovix {
namespace {

using fuzz::show;
using reference::LiteralKnowledge;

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

  const fuzz::ScratchFolder& dir = fuzz::scratch();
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
  std::string difference = reference::first_difference(kb, want);
  if (difference.empty()) difference = reference::repeat_mark_difference(kb);
  FUZZ_CHECK(difference.empty(), difference);
  return 0;
}
