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

void KnowledgeBuilder::finish_parking() {
  constexpr size_t kParts = KeyTable::kPartitions;
  const uint32_t pairs = static_cast<uint32_t>(kb_.texts_.size());
  aside_from_.assign(kParts + 1, 0);
  aside_.clear();
  if (!KeyTable::leaves_out_for(uint64_t{2} * pairs)) {
    // So many pairs that the ids need the flags' bits: the table keeps
    // every key, and all are parked again, without flags.
    park_.clear();
    park_.reserve(size_t{2} * pairs);
    for (uint32_t p = 0; p < pairs; ++p)
      for_each_candidate(p, [&](uint64_t hash, KeyId id) {
        park_.add(KeyTable::partition_of(hash), entry_of(hash, id));
      });
    return;
  }
  // The full text of a question ending in a question mark is a key the table
  // leaves out (see key_table.h), and it is usually not parked at all: its
  // repeats are found from those of its shortened key, whose text is the
  // same but for the mark (see add_unparked_full_claims). That holds unless
  // a key in the table may have its text, a shortened key that ends in a
  // mark itself ("ABC？" of "ABC？？"): full keys with one of their hashes
  // are parked aside, marked so, and drafted with their partitions' keys.
  if (marked_shortened_keys_.empty()) return;
  const absl::flat_hash_set<uint64_t> shared_texts(marked_shortened_keys_.begin(),
                                                   marked_shortened_keys_.end());
  std::vector<std::pair<uint32_t, uint64_t>> aside[2];  // (partition, entry), in reading order
  // The shortened keys whose full keys were parked: (partition, index).
  std::vector<std::pair<uint32_t, size_t>> parked_full[2];
  run_on_two_threads([&](int t) {
    const uint32_t split = pairs / 2;
    const uint32_t from = t == 0 ? 0 : split, to = t == 0 ? split : pairs;
    for (uint32_t p = from; p < to; ++p) {
      const std::string_view q = kb_.texts_.question(p);
      const size_t mark = final_mark_bytes(q);
      if (mark == 0) continue;
      auto [full, shortened] = hash_text_and_prefix(q, q.size() - mark);
      if (!shared_texts.contains(full)) continue;
      aside[t].emplace_back(KeyTable::partition_of(full),
                            entry_of(full, make_key_id(p, false) | KeyTable::kLeftOut));
      // The shortened key's entry is found (the entries of a partition are
      // in reading order), to learn that its full key was parked.
      const uint32_t part = static_cast<uint32_t>(KeyTable::partition_of(shortened));
      const KeyId id = make_key_id(p, true);
      size_t low = 0, high = park_.count(part);
      while (low < high) {
        const size_t middle = (low + high) / 2;
        if (parked_id(park_.at(part, middle)) < id) {
          low = middle + 1;
        } else {
          high = middle;
        }
      }
      parked_full[t].emplace_back(part, low);
    }
  });
  for (const auto& list : parked_full)
    for (const auto& [part, index] : list) park_.at(part, index) |= KeyTable::kFullParked;
  for (const auto& list : aside)
    for (const auto& [part, entry] : list) ++aside_from_[part + 1];
  for (size_t part = 0; part < kParts; ++part) aside_from_[part + 1] += aside_from_[part];
  aside_.resize(aside_from_[kParts]);
  std::vector<size_t> fill(aside_from_.begin(), aside_from_.end() - 1);
  for (const auto& list : aside)
    for (const auto& [part, entry] : list) aside_[fill[part]++] = entry;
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

void KnowledgeBuilder::draft_partition(size_t part, PartitionDraft& draft,
                                       std::vector<uint64_t>& candidates, Claims& claims) const {
  const size_t count = park_.count(part);
  const std::span<const uint64_t> aside(aside_.data() + aside_from_[part],
                                        aside_from_[part + 1] - aside_from_[part]);
  candidates.resize(count + aside.size());
  if (aside.empty()) {
    park_.copy(part, candidates.data());
  } else {
    // Both lists are in reading order, which ids follow.
    std::vector<uint64_t> parked(count);
    park_.copy(part, parked.data());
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
  finish_parking();
  const uint64_t id_limit = uint64_t{2} * kb_.texts_.size();
  // Room for every partition keeping all its parked keys (the keys parked
  // aside are left out): the second half's slots start after the most the
  // first half's can take.
  size_t half_begin[2] = {0, 0}, words = 0;
  for (size_t part = 0; part < kParts; ++part) {
    if (part == kParts / 2) half_begin[1] = words;
    words += KeyTable::partition_slots_for(park_.count(part));
  }
  kb_.key_table_.begin_build(words, id_limit);
  phases_.park_ms = watch.lap();
  // Each thread takes one half of the partitions, in order. It inserts each
  // partition's candidates into a draft of its own, in order; a candidate
  // whose text is already a key adds an answer to that key instead. Texts
  // are compared only when the slot bits match, which is nearly always a
  // repeated key; those comparisons read two texts at random, so they are
  // made afterwards for the whole partition at once, with the texts fetched
  // ahead (claims_hold). The draft is then written out as the partition's
  // slots, after the half's partitions before it.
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
    size_t at = half_begin[t];
    for (size_t part = first; part < last; ++part) {
      draft_partition(part, draft, candidates, claims);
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
    runs[t] = KeyTable::Run{first, half_begin[t], at};
  });
  kb_.key_table_.finish_build(runs);
  park_.clear();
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
