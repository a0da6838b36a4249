// The knowledge check (see knowledge_check.h).
#include "knowledge_check.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "bad_byte_place.h"
#include "engine/arithmetic/arithmetic.h"
#include "gb18030_guess.h"
#include "line_feed_count.h"
#include "text/utf8.h"
#include "text/whitespace.h"

namespace tovix::check {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kKindNames[kKinds] = {"not_utf8",
                                            "unreadable",
                                            "one_char_question",
                                            "unpaired_block",
                                            "missing_blank_line",
                                            "bom",
                                            "mark_inside_question",
                                            "arithmetic_question",
                                            "empty",
                                            "ignored"};

bool ends_in_mark(std::string_view text) { return text.ends_with("?") || text.ends_with("？"); }

// The loader's rule: a question of one character drops its pair.
bool is_one_character(std::string_view text) {
  return text.size() <= 4 && count_code_points(text) == 1;
}

// The question without one final "?" or "？": the key a typed segment finds.
std::string_view without_final_mark(std::string_view q) {
  if (q.ends_with("?")) return q.substr(0, q.size() - 1);
  if (q.ends_with("？")) return q.substr(0, q.size() - std::strlen("？"));
  return q;
}

// What one pass over a question block finds: whether it has several lines
// and its first ends in a question mark (as a question, most likely one
// without the blank line before its answer), and whether a question mark
// lies inside it, before its final one. Every question is scanned, on the
// loader's own thread, so it is one loop over the bytes.
struct Marks {
  bool first_line_ends_in_mark = false;
  bool mark_inside = false;
};

// The byte at key[i], one of '?', '\n' and 0xEF (a lead byte of "？"), into
// `marks` (and `feed`, the first line feed).
inline void note(std::string_view key, size_t i, Marks& marks, size_t& feed) {
  const char c = key[i];
  if (c == '?' || (c == '\xEF' && key.substr(i, 3) == "？")) {
    marks.mark_inside = true;
  } else if (c == '\n' && feed == std::string_view::npos) {
    feed = i;
  }
}

Marks scan_question(std::string_view text) {
  const std::string_view key = without_final_mark(text);
  Marks marks;
  size_t feed = std::string_view::npos;
  size_t i = 0;
#ifdef __SSE2__
  // Sixteen bytes at a time (every x86-64 processor has SSE2): most hold
  // none of the three bytes looked for.
  const __m128i question = _mm_set1_epi8('?'), line_feed = _mm_set1_epi8('\n'),
                lead = _mm_set1_epi8(static_cast<char>(0xEF));
  auto found_at = [&](size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.data() + at));
    return static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, question), _mm_cmpeq_epi8(v, line_feed)),
                     _mm_cmpeq_epi8(v, lead))));
  };
  for (; i + 16 <= key.size(); i += 16)
    for (unsigned mask = found_at(i); mask != 0; mask &= mask - 1)
      note(key, i + __builtin_ctz(mask), marks, feed);
  // The rest as the last sixteen bytes, those already seen masked off.
  if (i < key.size() && key.size() >= 16) {
    const size_t last = key.size() - 16;
    for (unsigned mask = found_at(last) & (~0u << (i - last)); mask != 0; mask &= mask - 1)
      note(key, last + __builtin_ctz(mask), marks, feed);
    i = key.size();
  }
#endif
  for (; i < key.size(); ++i) {
    const char c = key[i];
    if (c == '?' || c == '\n' || c == '\xEF') note(key, i, marks, feed);
  }
  if (feed != std::string_view::npos)
    marks.first_line_ends_in_mark = ends_in_mark(strip(key.substr(0, feed)));
  return marks;
}

// A question that starts with an ASCII letter or a character of U+4000 to
// U+9FFF (lead bytes E4 to E9: ideographs, never whitespace nor digits) is
// no arithmetic: most questions, told without stripping and decoding them.
bool cannot_be_arithmetic(std::string_view key) {
  if (key.empty()) return true;
  const unsigned char c = static_cast<unsigned char>(key.front());
  return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= 0xE4 && c <= 0xE9);
}

// `name` as UTF-8: Linux bytes repaired as the loader repairs text, Windows
// UTF-16 decoded with a U+FFFD for each surrogate without its pair.
template <typename Char>
std::string name_in_utf8(std::basic_string_view<Char> name) {
  if constexpr (sizeof(Char) == 1) {
    return repair_utf8(name);
  } else {
    static_assert(sizeof(Char) == 2, "Windows names are UTF-16");
    auto in = [](char32_t unit, char32_t low, char32_t high) {
      return unit >= low && unit <= high;
    };
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
      const char32_t unit = static_cast<char16_t>(name[i]);
      const char32_t next = i + 1 < name.size() ? static_cast<char16_t>(name[i + 1]) : 0;
      if (in(unit, 0xD800, 0xDBFF) && in(next, 0xDC00, 0xDFFF)) {
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
      } else {
        append_utf8(out, in(unit, 0xD800, 0xDFFF) ? char32_t{0xFFFD} : unit);
      }
    }
    return out;
  }
}

}  // namespace

const char* kind_name(Kind kind) { return kKindNames[kind]; }

std::string message(const Finding& f) {
  const std::string line = f.line ? "第 " + std::to_string(*f.line) + " 行：" : "";
  switch (f.kind) {
    case kNotUtf8: {
      std::string text = f.line && f.column
                             ? "第 " + std::to_string(*f.line) + " 行第 " +
                                   std::to_string(*f.column) + " 个字节不是有效的 UTF-8 文本"
                             : "这个文件不是有效的 UTF-8 文本";
      text += "，整个文件都不会被读取。";
      if (f.gb18030)
        return text +
               "这个文件看起来是 GBK/GB18030 编码。用记事本打开，另存为时把编码选成 UTF-8；"
               "或者用命令 iconv -f GB18030 -t UTF-8 旧文件 > 新文件 转换。";
      return text + "请用 UTF-8 编码保存这个文件。";
    }
    case kUnreadable:
      if (f.folder)
        return "这个文件夹无法打开（没有权限，或者路径太长），里面的文件和文件夹都不会被读取。";
      return "这个文件无法读取（打不开，或者不是普通文件），整个文件都不会被读取。";
    case kOneCharQuestion:
      return line + "这个问题只有一个字，这一对问答不会被读取。";
    case kUnpairedBlock:
      return line + "文件的最后一段没有答案，不会被读取。";
    case kMissingBlankLine: {
      // The last block of its file pairs nothing off: it is read as a
      // question without answer.
      std::string text =
          line + "这一段有好几行，第一行以问号结尾：问题和答案之间多半少了一个空行，" +
          (f.shifted == 0 ? std::string("整段被当成了一个没有答案的问题。")
                          : "这一对和后面的问答都错开了一位（共 " + std::to_string(f.shifted) +
                                " 对问答错开，每个问题配上了下一段当答案）。") +
          "在第一行后面加一个空行。";
      if (f.followers != 0)
        text += "由此引出的 " + std::to_string(f.followers) +
                " 条提示（问题中间有问号、最后一段没有答案之类）没有单独列出，加上空行就没有了。";
      return text;
    }
    case kBom:
      return line +
             "文件以字节顺序标记（BOM）开头，第一个问题前面多了一个看不见的字符，"
             "问它的时候找不到。请用不带 BOM 的 UTF-8 保存。";
    case kMarkInsideQuestion:
      return line + "问题中间有问号：提问时会在问号处被分开，这个问题无法被完整地问到。";
    case kArithmeticQuestion:
      return line + "这个问题本身是一个算式：提问时总是直接计算，不会查到这里的答案。";
    case kEmpty:
      return "文件是空的（去掉空白之后什么也没有）。";
    case kIgnored:
      return "文件名不以 .txt 结尾，不会被读取。如果它是知识文件，请改用 .txt 结尾。";
    case kKinds:
      break;
  }
  return {};
}

namespace {

// `text` (valid UTF-8) as a JSON string, as nlohmann's dump writes it: one
// finding after another, tens of thousands of them, so without building a
// JSON value for each.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

template <typename Number>
void append_json_number(std::string& out, const std::optional<Number>& n) {
  out += n ? std::to_string(*n) : "null";
}

}  // namespace

std::string json_line(const Finding& f) {
  std::string line = "{\"file\":";
  append_json_string(line, f.file);
  line += ",\"line\":";
  append_json_number(line, f.line);
  line += ",\"column\":";
  append_json_number(line, f.column);
  line += ",\"byte\":";
  append_json_number(line, f.byte);
  line += ",\"kind\":\"";
  line += kKindNames[f.kind];
  line += "\",\"message\":";
  append_json_string(line, message(f));
  line += ",\"follows\":";
  append_json_number(line, f.follows);
  line += '}';
  return line;
}

void Checker::ignored_file(const fs::path& file, size_t before) {
  passed_over_.push_back({before, Finding{.kind = kIgnored, .file = relative(file)}});
}

void Checker::folder_skipped(const fs::path& folder, size_t before) {
  passed_over_.push_back(
      {before, Finding{.kind = kUnreadable, .file = relative(folder), .folder = true}});
}

void Checker::files_listed(const std::vector<fs::path>& files) {
  files_ = files;
  per_file_.assign(files.size(), {});
}

void Checker::file_skipped(size_t index, Skip why) {
  std::vector<Finding>& out = per_file_[index];
  out.clear();
  ++skipped_;
  if (why == Skip::kUnreadable) {
    out.push_back({.kind = kUnreadable, .file = relative(files_[index])});
    return;
  }
  // Where the bad byte is, in the file as stored, and whether the file is
  // most likely in the encoding Chinese Windows editors long saved in.
  Finding f{.kind = kNotUtf8, .file = relative(files_[index])};
  if (const std::optional<BadBytePlace> bad = find_bad_byte(files_[index])) {
    f.byte = bad->byte;
    f.line = bad->line;
    f.column = bad->column;
  }
  f.gb18030 = looks_like_gb18030(files_[index]);
  out.push_back(std::move(f));
}

void Checker::file_started(size_t index, const char* text) {
  per_file_[index].clear();
  current_ = index;
  current_name_ = relative(files_[index]);
  text_ = text;
  blocks_ = 0;
  counted_ = 0;
  line_ = 1;
  meant_ = Meant::kQuestion;
  shift_.reset();
  if (std::strncmp(text, "\xEF\xBB\xBF", 3) == 0) add(kBom, 0);
}

void Checker::file_restarted(size_t index) {
  per_file_[index].clear();
  blocks_ = 0;
  counted_ = 0;
  line_ = 1;
  meant_ = Meant::kQuestion;
  shift_.reset();
}

void Checker::block(std::string_view text, Block role) {
  ++blocks_;
  const uint64_t at = static_cast<uint64_t>(text.data() - text_);
  const bool read_as_question =
      role == Block::kQuestion || role == Block::kUnpaired || role == Block::kOneCharacterQuestion;
  // What the writer meant this block to be, and what they mean the next to
  // be: pairing as the loader does, with a block whose first line ends in a
  // mark taken as a question and its answer. Until the first such block the
  // two readings agree; after it they are one off until they agree again.
  const bool meant_as_question = meant_ == Meant::kQuestion;
  const bool one_character =
      role == Block::kOneCharacterQuestion || (meant_as_question && is_one_character(text));
  const Marks marks = read_as_question || meant_as_question ? scan_question(text) : Marks{};
  bool split = false;
  if (!meant_as_question) {
    meant_ = Meant::kQuestion;
  } else if (one_character) {
    meant_ = Meant::kDroppedAnswer;
  } else if (marks.first_line_ends_in_mark) {
    split = true;  // a question and its answer: the next block is a question
  } else {
    meant_ = Meant::kAnswer;
  }
  if (meant_as_question && read_as_question && !split) shift_.reset();  // agreeing again

  if (!read_as_question) return;
  std::vector<Finding>& out = per_file_[current_];
  const size_t first = out.size();
  if (role == Block::kOneCharacterQuestion) {
    add(kOneCharQuestion, at);
  } else {
    if (marks.first_line_ends_in_mark) add(kMissingBlankLine, at);
    if (role == Block::kUnpaired) {
      add(kUnpairedBlock, at);
    } else {
      if (marks.mark_inside) add(kMarkInsideQuestion, at);
      const std::string_view key = without_final_mark(text);
      if (!cannot_be_arithmetic(key)) {
        const std::string_view segment = strip(key);
        if (!segment.empty() && is_arithmetic(segment)) add(kArithmeticQuestion, at);
      }
    }
  }
  // A block meant as a question whose first line ends in a mark starts the
  // pairs being one off; what else is found on it follows from that. So
  // does whatever is found on a block meant as an answer while they are.
  if (split) shift_ = first;
  if (!shift_) return;
  Finding& cause = out[*shift_];
  if (role != Block::kUnpaired) ++cause.shifted;
  for (size_t i = first; i < out.size(); ++i) {
    if (split && i == first) continue;
    out[i].follows = cause.line;
    ++cause.followers;
  }
}

void Checker::file_done(size_t index) {
  ++read_;
  std::vector<Finding>& out = per_file_[index];
  if (blocks_ == 0) out.push_back({.kind = kEmpty, .file = relative(files_[index])});
}

std::vector<Finding> Checker::findings() const {
  std::vector<Finding> all;
  size_t next = 0;
  for (size_t i = 0; i <= per_file_.size(); ++i) {
    for (; next < passed_over_.size() && passed_over_[next].first == i; ++next)
      all.push_back(passed_over_[next].second);
    if (i < per_file_.size()) all.insert(all.end(), per_file_[i].begin(), per_file_[i].end());
  }
  return all;
}

void Checker::add(Kind kind, uint64_t at) {
  line_ += count_line_feeds(text_ + counted_, at - counted_);
  counted_ = at;
  per_file_[current_].push_back({.kind = kind, .file = current_name_, .line = line_});
}

std::string path_in_utf8(const fs::path& path) {
  using Char = fs::path::value_type;
  return name_in_utf8(std::basic_string_view<Char>(path.generic_string<Char>()));
}

std::string Checker::relative(const fs::path& file) const {
  return path_in_utf8(file.lexically_relative(folder_));
}

bool Report::loses_knowledge() const {
  for (int k = 0; k < kLosing; ++k)
    if (counts[k] != 0) return true;
  return false;
}

std::string Report::summary_json() const {
  Json by_kind;
  for (int k = 0; k < kKinds; ++k) by_kind[kKindNames[k]] = counts[k];
  Json summary;
  summary["files_read"] = files_read;
  summary["files_skipped"] = files_skipped;
  summary["pairs"] = pairs;
  summary["questions"] = questions;
  summary["english_words"] = english_words;
  summary["findings"] = std::move(by_kind);
  Json line;
  line["summary"] = std::move(summary);
  return line.dump();
}

std::string Report::summary_text() const {
  std::string text = "读取了 " + std::to_string(files_read) + " 个文件，跳过了 " +
                     std::to_string(files_skipped) + " 个；共 " + std::to_string(pairs) +
                     " 对问答，" + std::to_string(questions) + " 个问题，" +
                     std::to_string(english_words) + " 个英文单词。\n";
  for (int k = 0; k < kKinds; ++k)
    if (counts[k] != 0)
      text += std::string("  ") + kKindNames[k] + "：" + std::to_string(counts[k]) + "\n";
  if (followers != 0)
    text += "  其中 " + std::to_string(followers) +
            " 条是少了空行引起的，已并入 missing_blank_line 那一条（--json 全部列出）。\n";
  return text;
}

std::string Report::findings_text(size_t limit) const {
  std::string text;
  size_t shown = 0, more = 0;
  for (const Finding& f : findings) {
    if (f.follows) continue;
    if (shown == limit) {
      ++more;
      continue;
    }
    ++shown;
    text += f.file + "：" + message(f) + "\n";
  }
  if (more != 0) text += "还有 " + std::to_string(more) + " 条没有列出。\n";
  return text;
}

Report check_folder(const fs::path& folder) {
  Checker checker(folder);
  Report report;
  report.knowledge = std::make_unique<KnowledgeBase>(folder, nullptr, &checker);
  const KnowledgeBase& kb = *report.knowledge;
  report.findings = checker.findings();
  for (const Finding& f : report.findings) {
    ++report.counts[f.kind];
    if (f.follows) ++report.followers;
    report.shifted_pairs += f.shifted;
  }
  report.files_read = checker.files_read();
  report.files_skipped = checker.files_skipped();
  report.pairs = kb.qa_pairs.size();
  report.questions = kb.responses.size();
  report.english_words = kb.english_index.size();
  return report;
}

}  // namespace tovix::check
