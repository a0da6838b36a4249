// Comparing the loader's knowledge with its literal twin's (see
// loader_comparison.h).
#include "reference/loader_comparison.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tovix::reference {

// Compares two readings of the same knowledge and words the first mismatch as text, an empty
// string meaning agreement. first_difference goes through the pairs, the question list, the three
// indexes and the answer list, and stops at the first report; repeat_mark_difference instead
// recomputes the marks from the loader's own pairs. Texts are quoted through shown_text, which
// lets bytes from 0x80 on through unescaped, so its cut after 120 bytes can fall inside a UTF-8
// character.
std::string shown_text(std::string_view s) {
  std::ostringstream out;
  out << '"';
  const size_t shown = std::min<size_t>(s.size(), 120);
  for (size_t i = 0; i < shown; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\' || c == '"') {
      out << '\\' << c;
    } else if (c < 0x20 || c == 0x7F) {
      static const char* hex = "0123456789ABCDEF";
      out << "\\x" << hex[c >> 4] << hex[c & 15];
    } else {
      out << c;
    }
  }
  if (shown < s.size()) out << "...(" << s.size() << " bytes)";
  out << '"';
  return out.str();
}

namespace {

// Lists at most eight texts, so a key with 5000 answers shows eight and then "(5000 in all)".
std::string shown_texts(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size() && i < 8; ++i) out += (i ? ", " : "") + shown_text(v[i]);
  if (v.size() > 8) out += ", ... (" + std::to_string(v.size()) + " in all)";
  return out + "]";
}

// Copies the found list into strings, so that `!=` can compare it with the twin's, order and
// duplicates included. nullopt means that the key is absent, which is not the same as an empty
// list.
template <typename Index>
std::optional<std::vector<std::string>> lookup(const Index& index, std::string_view key) {
  auto list = index.find(key);
  if (!list) return std::nullopt;
  std::vector<std::string> out;
  for (std::string_view text : list->to_vector()) out.emplace_back(text);
  return out;
}

// Compares an ordered list of texts, entry by entry (only entries both
// sides have are read), then its length.
template <typename List>
std::string compare_list(const char* field, const List& got, const std::vector<std::string>& want) {
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
    if (got[i] != want[i])
      return std::string(field) + "[" + std::to_string(i) + "]: loader " + shown_text(got[i]) +
             ", twin " + shown_text(want[i]);
  if (got.size() != want.size())
    return std::string(field) + ": loader has " + std::to_string(got.size()) + " entries, twin " +
           std::to_string(want.size());
  return "";
}

// Compares a keyed index: its size, each key's list, and texts that are no
// key of the twin's (`probes`) must find nothing.
template <typename Index>
std::string compare_index(const char* field, const Index& got, const KeyedTexts& want,
                          const std::vector<std::string>& probes) {
  // Looks up by the twin's keys only, so an extra loader key shows up in the size check further
  // down. The order of the keys is not compared here.
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& [key, texts] = want[i];
    auto found = lookup(got, key);
    if (!found)
      return std::string(field) + " key #" + std::to_string(i) + " " + shown_text(key) +
             ": loader has no such key";
    if (*found != texts)
      return std::string(field) + " key #" + std::to_string(i) + " " + shown_text(key) +
             ": loader " + shown_texts(*found) + ", twin " + shown_texts(texts);
  }
  if (got.size() != want.size())
    return std::string(field) + ": loader has " + std::to_string(got.size()) + " keys, twin " +
           std::to_string(want.size());
  // Probes that happen to be real keys are skipped, since finding those is right. The set holds
  // views into `want`, which outlives it.
  std::unordered_set<std::string_view> keys;
  for (const auto& [key, texts] : want) keys.insert(key);
  for (const auto& probe : probes)
    if (!keys.contains(probe) && got.find(probe))
      return std::string(field) + ": loader finds " + shown_text(probe) +
             ", which is no key of the twin's";
  return "";
}

}  // namespace

std::string first_difference(const KnowledgeBase& kb, const LiteralKnowledge& want) {
  // Reads only the pairs both sides have, so a differing pair is named before a differing count.
  const size_t pairs = std::min(kb.qa_pairs.size(), want.qa_pairs.size());
  for (size_t i = 0; i < pairs; ++i) {
    QaPair got = kb.qa_pairs[i];
    if (got.question != want.qa_pairs[i].first || got.answer != want.qa_pairs[i].second)
      return "qa_pairs[" + std::to_string(i) + "]: loader (" + shown_text(got.question) + ", " +
             shown_text(got.answer) + "), twin (" + shown_text(want.qa_pairs[i].first) + ", " +
             shown_text(want.qa_pairs[i].second) + ")";
  }
  if (kb.qa_pairs.size() != want.qa_pairs.size())
    return "qa_pairs: loader has " + std::to_string(kb.qa_pairs.size()) + " pairs, twin " +
           std::to_string(want.qa_pairs.size());

  // Near misses of real texts, which no index may find unless the twin has
  // them as keys (from some 20,000 pairs spread over the whole).
  std::vector<std::string> probes;
  // The + 1 keeps the stride above zero, without which the loop would not advance. With 50,000
  // pairs the stride is 3 and 16,667 are sampled; below 20,000 it is 1 and no pair is left out.
  const size_t stride = want.qa_pairs.size() / 20000 + 1;
  for (size_t i = 0; i < want.qa_pairs.size(); i += stride) {
    const auto& [q, a] = want.qa_pairs[i];
    // The shortened probe loses one byte, not one character, so a question ending in a multi-byte
    // character gives a probe that is not well-formed UTF-8.
    for (const std::string& p :
         {q + "?", q + "\xEF\xBC\x9F", q + " ", q.substr(0, q.size() - 1), a})
      probes.push_back(p);
    std::string lower = q;
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    probes.push_back(lower);
    // The question as written is a key of `responses`, but english_index has lower-cased keys, so
    // there "What" must find nothing while "what" may be found.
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

// Remembers for each text how it first became a key: true as a whole question, false as one
// without its final mark. emplace leaves an existing entry alone, so the first use decides. For
// the questions "A?", "A", "A?" the first pair enters "A?" as true and "A" as false; the second is
// therefore no repeat, and the third is one.
std::string repeat_mark_difference(const KnowledgeBase& kb) {
  std::unordered_map<std::string_view, bool> first_as_whole_question;
  for (size_t i = 0; i < kb.qa_pairs.size(); ++i) {
    const std::string_view q = kb.qa_pairs[i].question;
    auto [it, added] = first_as_whole_question.emplace(q, true);
    const bool want = !added && it->second;
    if (kb.question_repeats_earlier(i) != want)
      return "pair " + std::to_string(i) + " " + shown_text(q) + ": repeat mark " +
             (want ? "missing" : "wrong");
    for (std::string_view mark : {"?", "\xEF\xBC\x9F"})
      if (q.ends_with(mark))
        first_as_whole_question.emplace(q.substr(0, q.size() - mark.size()), false);
  }
  return "";
}

}  // namespace tovix::reference
