// Literal similarity ratio and best-answer search (see similarity_reference.h).
#include "reference/similarity_reference.h"

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/similarity/normalize.h"
#include "text/utf8.h"

namespace tovix::reference {
namespace {

// Scores how alike two texts are, as twice the matched characters over their total length, and
// picks the best-scoring question by it. LiteralMatcher indexes the second text on construction;
// matching_total then takes the longest common run of a range and goes on with what lies left and
// right of it. similarity turns the total into a ratio, which find_best applies to normalized
// texts. Positions and sizes count code points, not bytes.
struct LiteralMatch {
  size_t i, j, size;
};

class LiteralMatcher {
 public:
  LiteralMatcher(std::u32string a, std::u32string b) : a_(std::move(a)), b_(std::move(b)) {
    // Index of b: every character's ascending positions.
    for (size_t j = 0; j < b_.size(); ++j) b2j_[b_[j]].push_back(j);
    // Popular characters of a long b leave the index.
    const size_t n = b_.size();
    // At 200 characters ntest is 3, so a character occurring four times leaves the index. It then
    // starts no run in the index scan, but the extension loops of find_longest_match can still
    // take it in.
    if (n >= 200) {
      const size_t ntest = n / 100 + 1;
      for (auto it = b2j_.begin(); it != b2j_.end();) {
        if (it->second.size() > ntest)
          it = b2j_.erase(it);
        else
          ++it;
      }
    }
  }

  LiteralMatch find_longest_match(size_t alo, size_t ahi, size_t blo, size_t bhi) const {
    size_t besti = alo, bestj = blo, bestsize = 0;
    // Maps j to the length of the common run ending at b_[j] and the previous character of a.
    std::map<size_t, size_t> j2len;
    for (size_t i = alo; i < ahi; ++i) {
      std::map<size_t, size_t> newj2len;
      auto found = b2j_.find(a_[i]);
      if (found != b2j_.end()) {
        for (size_t j : found->second) {
          if (j < blo) continue;
          if (j >= bhi) break;
          size_t k = 1;
          if (j > 0) {
            auto prev = j2len.find(j - 1);
            if (prev != j2len.end()) k = prev->second + 1;
          }
          newj2len[j] = k;
          // The strict comparison keeps the earliest of equally long runs.
          if (k > bestsize) {
            besti = i - k + 1;
            bestj = j - k + 1;
            bestsize = k;
          }
        }
      }
      j2len = std::move(newj2len);
    }
    // Extends by direct comparison, which also picks up characters dropped from the index.
    while (besti > alo && bestj > blo && a_[besti - 1] == b_[bestj - 1]) {
      --besti;
      --bestj;
      ++bestsize;
    }
    while (besti + bestsize < ahi && bestj + bestsize < bhi &&
           a_[besti + bestsize] == b_[bestj + bestsize])
      ++bestsize;
    return {besti, bestj, bestsize};
  }

  size_t matching_total() const {
    size_t total = 0;
    // The order of the ranges does not matter, as only the sum is kept.
    std::vector<std::tuple<size_t, size_t, size_t, size_t>> queue{{0, a_.size(), 0, b_.size()}};
    while (!queue.empty()) {
      auto [alo, ahi, blo, bhi] = queue.back();
      queue.pop_back();
      LiteralMatch m = find_longest_match(alo, ahi, blo, bhi);
      if (m.size > 0) {
        total += m.size;
        if (alo < m.i && blo < m.j) queue.emplace_back(alo, m.i, blo, m.j);
        if (m.i + m.size < ahi && m.j + m.size < bhi)
          queue.emplace_back(m.i + m.size, ahi, m.j + m.size, bhi);
      }
    }
    return total;
  }

 private:
  std::u32string a_, b_;
  std::map<char32_t, std::vector<size_t>> b2j_;
};

}  // namespace

double similarity(std::string_view a, std::string_view b) {
  std::u32string ua = to_code_points(a);
  std::u32string ub = to_code_points(b);
  const size_t length = ua.size() + ub.size();
  // Two empty texts count as equal, which also avoids dividing by zero.
  if (length == 0) return 1.0;
  size_t matches = LiteralMatcher(ua, ub).matching_total();
  return 2.0 * static_cast<double>(matches) / static_cast<double>(length);
}

SimilaritySearch::Best find_best(size_t pair_count,
                                 const std::function<std::string_view(size_t)>& question_at,
                                 std::string_view user_text, double threshold) {
  const std::string u = normalize(user_text);
  const std::u32string u32 = to_code_points(u);
  double best_score = 0.0;
  std::optional<size_t> best_pair;
  for (size_t i = 0; i < pair_count; ++i) {
    const std::string q = normalize(question_at(i));
    double score = similarity(u, q);
    const std::u32string q32 = to_code_points(q);
    // An exact match thus reaches 1.1, so scores can exceed 1.
    if (u32.find(q32) != std::u32string::npos || q32.find(u32) != std::u32string::npos)
      score += 0.1;
    // On a tie the earlier pair stays, and a score of 0 is not chosen even at threshold 0.
    if (score > best_score) {
      best_score = score;
      best_pair = i;
    }
  }
  if (best_pair && best_score >= threshold) return {best_pair, best_score};
  // Below the threshold the best score is still reported, without a pair.
  return {std::nullopt, best_score};
}

}  // namespace tovix::reference
