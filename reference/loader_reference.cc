// The literal reading of a knowledge folder (see loader_reference.h).
#include "reference/loader_reference.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>

namespace tovix::reference {
namespace {

using Text = std::u32string;  // one code point per element

// The 29 whitespace characters.
constexpr char32_t kWhitespace[] = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x001C, 0x001D, 0x001E, 0x001F, 0x0020,
    0x0085, 0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
    0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};
static_assert(std::size(kWhitespace) == 29);

bool is_space(char32_t c) {
  return std::find(std::begin(kWhitespace), std::end(kWhitespace), c) != std::end(kWhitespace);
}

bool is_letter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }

// Decodes UTF-8, or nothing when `bytes` is not well formed: every sequence
// must have the length its first byte announces, continuation bytes
// 10xxxxxx, and encode a scalar value (U+0000..U+10FFFF, no surrogates) in
// the fewest bytes.
std::optional<Text> decode(std::string_view bytes) {
  Text out;
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char first = static_cast<unsigned char>(bytes[i]);
    size_t length;
    char32_t cp;
    char32_t smallest;
    if (first < 0x80) {
      length = 1, cp = first, smallest = 0;
    } else if ((first & 0xE0) == 0xC0) {
      length = 2, cp = first & 0x1F, smallest = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
      length = 3, cp = first & 0x0F, smallest = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
      length = 4, cp = first & 0x07, smallest = 0x10000;
    } else {
      return std::nullopt;
    }
    if (bytes.size() - i < length) return std::nullopt;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += length;
  }
  return out;
}

std::string encode(const Text& text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// CR LF and a lone CR each become one LF.
Text with_lf_line_ends(const Text& text) {
  Text out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == U'\r') {
      out += U'\n';
      if (i + 1 < text.size() && text[i + 1] == U'\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

Text strip(const Text& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Cuts stripped LF text into blocks. A separator is a line break, any
// whitespace, and another line break: so each whole run of whitespace that
// holds two or more LFs separates two blocks, and any other run stays
// inside its block.
std::vector<Text> cut_blocks(const Text& text) {
  std::vector<Text> blocks;
  if (text.empty()) return blocks;
  size_t block_start = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (!is_space(text[i])) {
      ++i;
      continue;
    }
    size_t run_end = i;
    int line_breaks = 0;
    for (; run_end < text.size() && is_space(text[run_end]); ++run_end)
      line_breaks += text[run_end] == U'\n';
    if (line_breaks >= 2) {
      blocks.push_back(strip(text.substr(block_start, i - block_start)));
      block_start = run_end;
    }
    i = run_end;
  }
  blocks.push_back(strip(text.substr(block_start)));
  return blocks;
}

// The pairs of one file's bytes, or nothing when they are not UTF-8.
std::optional<std::vector<std::pair<Text, Text>>> pairs_of(std::string_view bytes) {
  std::optional<Text> text = decode(bytes);
  if (!text) return std::nullopt;
  std::vector<Text> blocks = cut_blocks(strip(with_lf_line_ends(*text)));
  std::vector<std::pair<Text, Text>> pairs;
  // Blocks pair up in order; an odd last block is left alone, and a pair
  // whose question is one character is dropped.
  for (size_t k = 0; k + 1 < blocks.size(); k += 2)
    if (blocks[k].size() != 1) pairs.emplace_back(blocks[k], blocks[k + 1]);
  return pairs;
}

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool ends_in_txt(const std::filesystem::path::string_type& name) {
  if (name.size() < 4) return false;
  std::string tail;
  for (auto c : name.substr(name.size() - 4))
    tail += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  return tail == ".txt";
}

// The standard library's directory iterator lists entries in the order the
// system gives them (readdir, FindNextFileW), as the loader takes them.
void walk(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<std::filesystem::path> subfolders;
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    const std::filesystem::file_status own = it->symlink_status(ec);
    if (ec) {
      ec.clear();
      continue;
    }
    if (std::filesystem::is_directory(own)) {
      subfolders.push_back(path);
      continue;
    }
    std::error_code target_ec;
    if (std::filesystem::is_symlink(own) && std::filesystem::is_directory(path, target_ec))
      continue;
    if (ends_in_txt(path.filename().native())) out.push_back(path);
  }
  for (const auto& sub : subfolders) walk(sub, out);
}

// Keys in first-insertion order, each with its texts in the order added.
class KeyedTextsBuilder {
 public:
  void add(const std::string& key, const std::string& text) {
    auto [at, inserted] = position_.try_emplace(key, entries_.size());
    if (inserted) entries_.emplace_back(key, std::vector<std::string>{});
    entries_[at->second].second.push_back(text);
  }
  KeyedTexts take() { return std::move(entries_); }

 private:
  KeyedTexts entries_;
  std::map<std::string, size_t> position_;
};

std::vector<std::string> keys_of(const KeyedTexts& entries) {
  std::vector<std::string> keys;
  for (const auto& [key, texts] : entries) keys.push_back(key);
  return keys;
}

}  // namespace

std::vector<std::filesystem::path> list_files_literally(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) walk(folder, files);
  return files;
}

LiteralKnowledge read_folder_literally(const std::filesystem::path& folder) {
  LiteralKnowledge kb;
  KeyedTextsBuilder responses, english, reverse;
  for (const auto& path : list_files_literally(folder)) {
    std::optional<std::string> bytes = read_whole(path);
    if (!bytes) continue;
    auto pairs = pairs_of(*bytes);
    if (!pairs) continue;
    for (const auto& [q, a] : *pairs) {
      const std::string question = encode(q), answer = encode(a);
      kb.qa_pairs.emplace_back(question, answer);
      responses.add(question, answer);
      if (q.back() == U'?' || q.back() == U'\uFF1F')
        responses.add(encode(q.substr(0, q.size() - 1)), answer);
      if (std::all_of(q.begin(), q.end(), is_letter)) {
        Text lower = q;
        for (char32_t& c : lower)
          if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
        english.add(encode(lower), answer);
        reverse.add(answer, question);
      }
    }
  }
  kb.responses = responses.take();
  kb.english_index = english.take();
  kb.reverse_index = reverse.take();
  kb.questions_list = keys_of(kb.responses);
  kb.answers_list = keys_of(kb.reverse_index);
  return kb;
}

}  // namespace tovix::reference
