// SimilaritySearch: finds the knowledge question most similar to a segment.
//
// The score of a pair is the similarity ratio of the normalised segment (as
// the first text) and the pair's normalised question, plus 0.1 when one of the
// two normalised texts lies inside the other (an empty text lies inside every
// text). The best pair is the first one, in pair order, of those with the
// highest score, and it is accepted when its score reaches the threshold.
//
// The search gives exactly that result without scoring every pair:
//  * A question that repeats an earlier pair's question byte for byte scores
//    alike and loses the tie, so only the first pair of each question text
//    is kept. (Texts that differ only in what normalisation removes are kept
//    apart: they score alike too, and the earlier pair wins the tie.)
//  * A pair is skipped only on a sound upper bound of its score, computed with
//    the same double expression as the score. M is at most the shorter
//    length, and at most the number of characters the two texts share,
//    counted with multiplicity. That count is bounded first from character
//    signatures (a 64-bit one for every question; for questions longer than
//    kStoredLength a second 16-bit one over another character-to-bit map,
//    with the bits of the first that two of its characters share, folded
//    onto 16 bits, so that a character the segment repeats counts once
//    unless the question may repeat it too), then counted exactly. The 0.1 bonus only counts when
//    every character of the shorter text occurs in the longer, and for a
//    question at least as long as the segment only when the segment may lie
//    inside some question (see NgramFilter). A pair is skipped when its
//    bound is below the threshold, or below the best score so far (or equal
//    to it with a later pair).
//  * Distinct questions are grouped by length, so lengths that cannot reach
//    the threshold are never looked at. The others are searched one length
//    after the other, in order of the best score the length allows, so that
//    a good score found early raises the bar for the lengths after it (and
//    ends the search once no length can reach it); each length is split
//    over two threads, which share their best score and whose results are
//    merged by score, then pair order. Inside a length, candidates are
//    scored in order of falling bound.
//
// Kept per question text: its first pair's index and its
// signature (about 10 bytes: the indices grow through each length's group,
// so they are kept as 16-bit offsets, see OffsetColumn); for the short questions, where short
// segments find the most candidates, also the normalised text as 16-bit units; for the others the
// second signature and its shared bits (4 bytes). Longer texts are read again through `question_at`
// and normalised when the bounds do not rule them out. Texts are kept only up to kStoredLength
// characters because questions a little longer are a large share of a typical folder and would
// each keep 20 bytes of text or more: segments of about a dozen characters, which meet those
// questions, read them from the files instead, which costs such a search a few milliseconds.
//
// Thread rules: after construction the object is read-only; find_best may be
// called from any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mapped_allocator.h"
#include "base/mapped_array.h"
#include "base/offset_column.h"

namespace tovix {

class NgramFilter;

class SimilaritySearch {
 public:
  // question_at(i) returns the i-th pair's question (valid UTF-8, not
  // normalised), i < pair_count. The function is kept and called again by
  // find_best: it, and the texts it returns, must stay valid and unchanged
  // for the life of this object, and it may be called from several threads
  // at once. `repeats(i)`, if given, is true only when the i-th question is
  // byte for byte an earlier pair's question; such pairs are left out, which
  // saves room and time and changes no result. It is called during
  // construction only, from two threads. Construction uses two threads.
  //
  // `hooks`, if given, lets other indexes of the same questions be built
  // in the same passes, so that each question is read and normalised once
  // for all of them (see BuildHooks).
  struct BuildHooks;
  SimilaritySearch(size_t pair_count, const std::function<std::string_view(size_t)>& question_at,
                   const std::function<bool(size_t)>& repeats = nullptr,
                   const BuildHooks* hooks = nullptr);

  // Calls made in the first of the two passes by the two building threads,
  // each naming itself as thread 0 or 1. Each thread takes chunks of
  // consecutive pairs in turn and goes through a chunk's pairs in
  // increasing order. The first pass allocates little, so that what the
  // hooks build can be finished (after_first_pass) before the search's own
  // arrays are filled, and the two never need memory at the same time.
  struct BuildHooks {
    // Every pair, repeats included, with its question.
    std::function<void(int thread, size_t pair, std::string_view question)> each_question;
    // Every question kept (see `repeats`), normalised, after its
    // each_question call.
    std::function<void(int thread, std::u32string_view normalized)> each_kept;
    // Each thread, after its last call.
    std::function<void(int thread)> end_of_pass;
    // Once, on the constructing thread, after both threads have ended.
    std::function<void()> after_first_pass;
  };

  struct Best {
    std::optional<size_t> pair;  // set only when accepted
    double score;
  };

  // Best pair for `user_text` (valid UTF-8, not normalised). `pair` is set
  // when the best score is at least `threshold`, and `score` is then the best
  // score. When no pair reaches the threshold, `pair` is empty and `score` is
  // below the threshold: the best score among the pairs that were scored,
  // which is the best score overall only if the threshold was 0.
  // `ngrams`, if given, must hold the pairs and triples of characters of the
  // normalised questions; it changes no result, but when it shows that the
  // segment lies inside no question, no question at least as long as the
  // segment needs to be considered for the containment bonus.
  // Thread-safe.
  Best find_best(std::string_view user_text, double threshold = 0.55,
                 const NgramFilter* ngrams = nullptr) const;

  // Moves the signatures and short texts, scanned for every segment, onto
  // huge pages (see MappedArray::collapse_to_huge_pages). Changes no result;
  // safe while other threads search.
  void collapse_to_huge_pages() const;

  size_t pair_count() const { return pair_count_; }
  // Questions kept: one per distinct question text.
  size_t distinct_questions() const { return first_pairs_.size(); }
  // Bytes held by the precomputed data.
  size_t memory_bytes() const;

 private:
  struct Bucket {
    uint32_t length;        // code points of every normalised question in the bucket
    uint32_t begin;         // first position in sigs_ / first_pairs_
    size_t text_begin = 0;  // first unit in short_texts_, if length <= kStoredLength
  };
  // Questions of up to this many characters keep their normalised text.
  static constexpr uint32_t kStoredLength = 9;
  struct Part;
  struct ChunkLengths;
  struct Presence;

  bool is_present(char32_t c) const;
  unsigned bit_of(char32_t c) const;
  unsigned bit2_of(char32_t c) const;
  uint64_t signature(std::u32string_view text) const;
  void lay_out_texts();
  bool stored_text(size_t bucket, size_t pos, std::u32string& out) const;
  void choose_bits(const std::function<std::string_view(size_t)>& question_at);
  Best search_range(const Part& part) const;

  size_t pair_count_ = 0;
  std::function<std::string_view(size_t)> question_at_;
  // Signature bit of each BMP character; other characters hash to a bit.
  MappedVector<uint8_t> bmp_bits_;
  // The characters that occur in some normalised question.
  std::vector<uint64_t> bmp_present_;
  std::vector<char32_t> other_present_;  // sorted
  // Per kept question, grouped by length and, inside a group, in pair order.
  MappedArray<uint64_t> sigs_;
  OffsetColumn first_pairs_;
  std::vector<Bucket> buckets_;  // ascending length; plus an end sentinel
  // Normalised texts of the questions of up to kStoredLength characters, as
  // BMP code units, bucket after bucket.
  MappedArray<char16_t> short_texts_;
  // Second signatures (32 bits, another character-to-bit map) of the longer
  // questions, from position long_begin_ on.
  MappedVector<uint8_t> bmp_bits2_;
  MappedArray<uint32_t> long_sigs_;
  size_t long_begin_ = 0;
};

}  // namespace tovix
