// The hash index of `responses`, built by two threads once every file is
// recorded (see KnowledgeBuilder).
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "base/stopwatch.h"
#include "base/two_threads.h"
#include "knowledge/knowledge_builder.h"

namespace tovix {

// How the pairs split between the two threads: whole chunks (whose key
// counts are known), about half each.
KnowledgeBuilder::Halves KnowledgeBuilder::halves() const {
  const size_t pairs = kb_.texts_.size();
  const size_t chunks = (pairs + (size_t{1} << kChunkShift) - 1) >> kChunkShift;
  const size_t split_chunk = (chunks + 1) / 2;
  const uint32_t split = static_cast<uint32_t>(std::min(pairs, split_chunk << kChunkShift));
  return {chunks, split_chunk, {{0, split}, {split, static_cast<uint32_t>(pairs)}}};
}

KnowledgeBuilder::Parked KnowledgeBuilder::park_candidates() {
  constexpr size_t kParts = KeyTable::kPartitions;
  const Halves h = halves();
  // The full text of a question ending in a question mark is a key the table
  // leaves out (see key_table.h), and it is usually parked not at all: its
  // repeats are found from those of its shortened key, whose text is the
  // same but for the mark (see add_unparked_full_claims). That holds unless
  // a key in the table may have its text, a shortened key that ends in a
  // mark itself ("ABC？" of "ABC？？"): full keys with one of their hashes
  // are parked aside, and drafted with their partitions' keys.
  const uint64_t id_limit = uint64_t{2} * kb_.texts_.size();
  const bool leave_out = KeyTable::leaves_out_for(id_limit);
  const absl::flat_hash_set<uint64_t> shared_texts(marked_shortened_keys_.begin(),
                                                   marked_shortened_keys_.end());
  // 1. Add up the candidate keys of each partition in each half.
  std::vector<size_t> counts[2] = {std::vector<size_t>(kParts), std::vector<size_t>(kParts)};
  for (size_t chunk = 0; chunk < h.chunks; ++chunk)
    for (size_t part = 0; part < kParts; ++part) {
      const size_t at = (chunk << KeyTable::kPartitionBits) + part;
      counts[chunk < h.split_chunk ? 0 : 1][part] +=
          chunk_counts_[at] + (leave_out ? 0 : chunk_marked_counts_[at]);
    }
  // 2. Give each partition its share of the table's memory and park its
  //    candidates there, in reading order (the first thread's pairs before
  //    the second's). No separate array is filled, and the memory is touched
  //    while it is still in the cache.
  Parked parked{std::vector<size_t>(kParts), std::vector<size_t>(kParts + 1), {}, {}};
  for (size_t part = 0; part < kParts; ++part) {
    parked.count[part] = counts[0][part] + counts[1][part];
    parked.begin[part + 1] =
        parked.begin[part] + KeyTable::park_words_of_partition(parked.count[part]);
  }
  kb_.key_table_.begin_build(std::move(table_memory_), parked.begin[kParts], id_limit);
  uint32_t* const words = kb_.key_table_.words();
  std::vector<uint32_t*> next[2] = {std::vector<uint32_t*>(kParts), std::vector<uint32_t*>(kParts)};
  for (size_t part = 0; part < kParts; ++part) {
    next[0][part] = words + parked.begin[part];
    next[1][part] = next[0][part] + 2 * counts[0][part];
  }
  std::vector<std::pair<uint32_t, uint64_t>> aside[2];  // (partition, entry), in reading order
  run_on_two_threads([&](int t) {
    const auto [from, to] = h.range[t];
    bool full_parked = false;  // whether the current pair's full key was parked
    for (uint32_t p = from; p < to; ++p)
      for_each_candidate(p, [&](uint64_t hash, KeyId id, size_t mark) {
        const uint32_t part = static_cast<uint32_t>(KeyTable::partition_of(hash));
        uint64_t entry = (uint64_t{KeyTable::slot_bits(hash)} << 32) | id;
        if (leave_out && is_marked_full(id, mark)) {
          full_parked = !shared_texts.empty() && shared_texts.contains(hash);
          if (full_parked) aside[t].emplace_back(part, entry | KeyTable::kLeftOut);
          return;
        }
        if (leave_out && key_is_shortened(id))
          entry |=
              (mark == 1 ? KeyTable::kAsciiMark : 0) | (full_parked ? KeyTable::kFullParked : 0);
        uint32_t*& at = next[t][part];
        std::memcpy(at, &entry, sizeof(entry));
        at += 2;
      });
  });
  // The entries aside, by partition; each thread's are in reading order, and
  // the first thread's come first.
  parked.aside_from.assign(kParts + 1, 0);
  for (const auto& list : aside)
    for (const auto& [part, entry] : list) ++parked.aside_from[part + 1];
  for (size_t part = 0; part < kParts; ++part)
    parked.aside_from[part + 1] += parked.aside_from[part];
  parked.aside.resize(parked.aside_from[kParts]);
  std::vector<size_t> fill(parked.aside_from.begin(), parked.aside_from.end() - 1);
  for (const auto& list : aside)
    for (const auto& [part, entry] : list) parked.aside[fill[part]++] = entry;
  return parked;
}

namespace {

// Orders claims by present key, then by candidate, by ids without flags.
auto by_key(const PartitionDraft& draft) {
  return [&draft](const std::pair<uint32_t, uint32_t>& a, const std::pair<uint32_t, uint32_t>& b) {
    const KeyId a1 = draft.id_in(a.first), b1 = draft.id_in(b.first);
    return a1 != b1 ? a1 < b1 : draft.id_in(a.second) < draft.id_in(b.second);
  };
}

}  // namespace

bool KnowledgeBuilder::claims_hold(const Claims& claims, const PartitionDraft& draft) const {
  constexpr size_t kPositionsAhead = 40, kTextsAhead = 20;
  const PairTexts& q = kb_.texts_;
  auto pair_of = [&](uint32_t word) { return key_pair(draft.id_in(word)); };
  for (size_t i = 0; i < claims.size(); ++i) {
    if (i + kPositionsAhead < claims.size()) {
      q.prefetch_position(pair_of(claims[i + kPositionsAhead].first));
      q.prefetch_position(pair_of(claims[i + kPositionsAhead].second));
    }
    if (i + kTextsAhead < claims.size()) {
      q.prefetch_question(pair_of(claims[i + kTextsAhead].first));
      q.prefetch_question(pair_of(claims[i + kTextsAhead].second));
    }
    if (kb_.key_text(draft.id_in(claims[i].first)) != kb_.key_text(draft.id_in(claims[i].second)))
      return false;
  }
  return true;
}

void KnowledgeBuilder::draft_partition(const uint32_t* words, size_t count,
                                       std::span<const uint64_t> aside, PartitionDraft& draft,
                                       std::vector<uint64_t>& candidates, Claims& claims) const {
  candidates.resize(count + aside.size());
  if (aside.empty()) {
    if (count != 0) std::memcpy(candidates.data(), words, count * sizeof(uint64_t));
  } else {
    // Both lists are in reading order, which ids follow.
    std::vector<uint64_t> parked(count);
    if (count != 0) std::memcpy(parked.data(), words, count * sizeof(uint64_t));
    std::merge(parked.begin(), parked.end(), aside.begin(), aside.end(), candidates.begin(),
               [&](uint64_t a, uint64_t b) { return draft.id_in(a) < draft.id_in(b); });
  }
  draft.reset(candidates.size());
  claims.clear();
  draft.insert_claiming(candidates.data(), candidates.size(), claims);
  if (claims_hold(claims, draft)) return;
  // Hash bits alike by chance: build the partition again, comparing each
  // text as it goes.
  draft.reset(candidates.size());
  claims.clear();
  for (uint64_t entry : candidates) {
    const KeyId id = draft.id_in(entry);
    auto present =
        draft.insert(entry, [&](KeyId other) { return kb_.key_text(other) == kb_.key_text(id); });
    if (present) claims.emplace_back(*present, PartitionDraft::word_of(entry));
  }
}

void KnowledgeBuilder::add_unparked_full_claims(Claims& claims, const PartitionDraft& draft,
                                                Claims& scratch) {
  // Two questions ending in a question mark have equal texts exactly when
  // their shortened keys do and their marks are the same: within each
  // group of equal keys (a present key and its claims, in reading order),
  // the first shortened key with each mark stands for the full key the
  // later ones repeat. Full keys parked themselves had their claims made.
  constexpr uint32_t kNone = UINT32_MAX;
  scratch.clear();
  for (size_t i = 0; i < claims.size();) {
    const KeyId present = draft.id_in(claims[i].first);
    KeyId first_full[2] = {kNone, kNone};  // by mark: "？", "?"
    auto visit = [&](uint32_t word) {
      const KeyId id = draft.id_in(word);
      if (!key_is_shortened(id) || (word & KeyTable::kFullParked) != 0) return;
      KeyId& first = first_full[(word & KeyTable::kAsciiMark) != 0 ? 1 : 0];
      const KeyId full = make_key_id(key_pair(id), false);
      if (first == kNone) {
        first = full;
      } else {
        scratch.emplace_back(first, full);
      }
    };
    visit(claims[i].first);
    for (; i < claims.size() && draft.id_in(claims[i].first) == present; ++i)
      visit(claims[i].second);
  }
  if (scratch.empty()) return;
  std::sort(scratch.begin(), scratch.end());  // ids without flags
  const size_t middle = claims.size();
  claims.insert(claims.end(), scratch.begin(), scratch.end());
  std::inplace_merge(claims.begin(), claims.begin() + middle, claims.end(), by_key(draft));
}

void KnowledgeBuilder::build_key_table() {
  constexpr size_t kParts = KeyTable::kPartitions;
  Stopwatch watch;
  const Parked parked = park_candidates();
  phases_.park_ms = watch.lap();
  // 3. Each thread takes one half of the partitions, in order. It inserts
  //    each partition's candidates into a draft of its own, in order; a
  //    candidate whose text is already a key adds an answer to that key
  //    instead. Texts are compared only when the slot bits match, which is
  //    nearly always a repeated key; those comparisons read two texts at
  //    random, so they are made afterwards for the whole partition at once,
  //    with the texts fetched ahead (claims_hold). The draft is then written
  //    out as the partition's slots, from where the half's first partition
  //    parked its keys on: each partition's slots end before the shares of
  //    the partitions still to come (see KeyTable::park_words_of_partition).
  // Extra answers: each thread keeps those of its half, partition by
  // partition, sorted by key and then reading order.
  MappedArray<KeyId> dropped[2];  // candidates whose text was already a key
  // Pairs whose question is an earlier pair's question, byte for byte.
  MappedArray<uint32_t> repeated[2];
  kb_.extra_begin_.assign(kParts, 0);
  kb_.extra_end_.assign(kParts, 0);
  KeyTable::Run runs[2];
  run_on_two_threads([&](int t) {
    const bool leave_out = kb_.key_table_.leaves_out_marked_questions();
    PartitionDraft draft(kb_.key_table_.entry_flags());
    std::vector<uint64_t> candidates;
    Claims claims, scratch;
    const size_t first = t * (kParts / 2), last = first + kParts / 2;
    size_t at = parked.begin[first];
    for (size_t part = first; part < last; ++part) {
      draft_partition(kb_.key_table_.words() + parked.begin[part], parked.count[part],
                      parked.aside_of(part), draft, candidates, claims);
      at = kb_.key_table_.write_partition(part, at, draft, candidates);
      // By key, then reading order; then the flags are done with.
      std::sort(claims.begin(), claims.end(), by_key(draft));
      if (leave_out) add_unparked_full_claims(claims, draft, scratch);
      for (auto& [present, id] : claims) {
        present = draft.id_in(present);
        id = draft.id_in(id);
      }
      for (const auto& [present, id] : claims) {
        dropped[t].push_back(id);
        if (!key_is_shortened(id) && !key_is_shortened(present))
          repeated[t].push_back(key_pair(id));
      }
      kb_.extra_begin_[part] = kb_.extra_keys_[t].size();
      for (const auto& [present, id] : claims) {
        kb_.extra_keys_[t].push_back(present);
        kb_.extra_pairs_[t].push_back(key_pair(id));
      }
      kb_.extra_end_[part] = kb_.extra_keys_[t].size();
    }
    runs[t] = KeyTable::Run{first, parked.begin[first], at};
  });
  kb_.key_table_.finish_build(runs);
  phases_.insert_ms = watch.lap();
  for (const auto& ids : dropped)
    for (KeyId id : ids) kb_.key_order_.drop(id);
  kb_.key_order_.finish();
  kb_.repeated_questions_.assign_zero((kb_.texts_.size() + 63) / 64);
  for (const auto& pairs : repeated)
    for (uint32_t pair : pairs) kb_.repeated_questions_[pair >> 6] |= uint64_t{1} << (pair & 63);
  phases_.order_ms = watch.lap();
}

}  // namespace tovix
