// The question- and answer-containment searches against the literal scans:
// find_question_containment, with and without a QuestionBlockIndex, and
// find_answer_containment must name the same key and the same answers_list
// entry as reference::find_question_containment and
// reference::find_answer_containment, on a small knowledge folder and a
// segment both made from the input.
//
// Input: byte 0 says how the rest is read (as UTF-8, repaired, or one
// character per byte from a small alphabet: letters in both cases for the
// English indices, a few Chinese characters, line breaks, blanks, both
// question marks, a 2- and a 4-byte character) and whether, and from which
// block on, the blocks go to a second file in a subfolder. The rest is cut at
// each 0xFF: the first piece is the segment, the others are blocks, written
// one after another with a blank line between them. The first piece, and
// the first blocks whole and without their first and last characters, are
// made into segments the way split_segments makes one: question marks
// removed, stripped, not empty.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/containment/containment_search.h"
#include "engine/containment/question_block_index.h"
#include "fuzz/fuzz_support.h"
#include "knowledge/knowledge_base.h"
#include "reference/containment_reference.h"
#include "text/utf8.h"
#include "text/whitespace.h"

namespace tovix {
namespace {

using fuzz::show;

// Blocks also asked for as segments, from the first on.
constexpr size_t kBlocksAsked = 8;

std::string decode(std::string_view piece, bool alphabet) {
  static const std::array<std::string_view, 16> kAlphabet = {"a",
                                                             "b",
                                                             "A",
                                                             "B",
                                                             "中",
                                                             "文",
                                                             "好",
                                                             "的",
                                                             "\n",
                                                             " ",
                                                             "?",
                                                             "\xEF\xBC\x9F" /* ？ */,
                                                             "\xC3\xA9" /* é */,
                                                             "\xF0\x9F\x98\x80" /* U+1F600 */,
                                                             "\xE3\x80\x80" /* U+3000 */,
                                                             "\r"};
  if (!alphabet) return repair_utf8(piece);
  std::string out;
  for (char c : piece) out += kAlphabet[static_cast<unsigned char>(c) % kAlphabet.size()];
  return out;
}

std::string without_question_marks(std::string_view text) {
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const char32_t c = next_code_point(text, pos);
    if (c != U'?' && c != U'\uFF1F') out.append(text, start, pos - start);
  }
  return out;
}

template <typename T>
std::string show_found(const std::optional<T>& v) {
  return v ? std::to_string(*v) : std::string("none");
}

// Both containment searches for `text` made into a segment, fast against
// literal.
void check_segment(const KnowledgeBase& kb, const QuestionBlockIndex& index,
                   std::string_view text) {
  const std::string cleaned = without_question_marks(text);
  const std::string_view segment = strip(cleaned);
  if (segment.empty()) return;
  auto context = [&](const char* what, const std::string& got, const std::string& want) {
    std::string s = std::string(what) + " of " + show(segment) + ": " + got + ", literal " + want +
                    "; questions";
    for (size_t i = 0; i < kb.questions_list.size() && i < 16; ++i)
      s += " " + show(kb.questions_list[i]);
    s += "; answers_list";
    for (size_t i = 0; i < kb.answers_list.size() && i < 16; ++i)
      s += " " + show(kb.answers_list[i]);
    return s;
  };

  const std::optional<KeyId> want_key = reference::find_question_containment(kb, segment);
  const std::optional<KeyId> plain = find_question_containment(kb, segment);
  FUZZ_CHECK(plain == want_key,
             context("question containment", show_found(plain), show_found(want_key)));
  const std::optional<KeyId> indexed = find_question_containment(kb, segment, &index);
  FUZZ_CHECK(indexed == want_key, context("question containment with the block index",
                                          show_found(indexed), show_found(want_key)));

  const std::optional<size_t> want_pos = reference::find_answer_containment(kb, segment);
  const std::optional<size_t> pos = find_answer_containment(kb, segment);
  FUZZ_CHECK(pos == want_pos, context("answer containment", show_found(pos), show_found(want_pos)));
}

}  // namespace
}  // namespace tovix

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovix;
  fuzz::Input in(data, size);
  const uint8_t head = in.byte();
  const bool alphabet = (head & 1) != 0;
  // Blocks from this one on go to the second file; 0 keeps them in one file.
  const size_t second_from = (head >> 1) & 7;

  std::vector<std::string> pieces;
  std::string_view rest = in.rest();
  for (;;) {
    const size_t cut = rest.find('\xFF');
    pieces.push_back(decode(rest.substr(0, cut), alphabet));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  std::string first, second;
  for (size_t i = 1; i < pieces.size(); ++i) {
    std::string& file = (second_from != 0 && i > second_from) ? second : first;
    if (!file.empty()) file += "\n\n";
    file += pieces[i];
  }
  const fuzz::ScratchFolder& dir = fuzz::scratch();
  dir.clear();
  dir.write("k.txt", first);
  if (second_from != 0) dir.write("sub/k.txt", second);

  const KnowledgeBase kb(dir.path());
  const QuestionBlockIndex index(kb);
  // Loading costs far more than searching: besides the input's segment, ask
  // for the first blocks themselves and for their middles (a character off
  // each end), which the knowledge base holds or nearly holds.
  check_segment(kb, index, pieces[0]);
  for (size_t i = 1; i < pieces.size() && i <= kBlocksAsked; ++i) {
    check_segment(kb, index, pieces[i]);
    const std::string middle = without_question_marks(pieces[i]);
    if (middle.empty()) continue;
    size_t begin = 0, end = middle.size();
    next_code_point(middle, begin);
    if (begin < end) prev_code_point(middle, end);
    if (begin < end) check_segment(kb, index, middle.substr(begin, end - begin));
  }
  return 0;
}
