// The hash index of `responses`, built by two threads once every file is
// recorded (see KnowledgeBuilder).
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
  // 1. Add up the candidate keys of each partition in each half.
  std::vector<size_t> counts[2] = {std::vector<size_t>(kParts), std::vector<size_t>(kParts)};
  for (size_t chunk = 0; chunk < h.chunks; ++chunk)
    for (size_t part = 0; part < kParts; ++part)
      counts[chunk < h.split_chunk ? 0 : 1][part] +=
          chunk_counts_[(chunk << KeyTable::kPartitionBits) + part];
  // 2. Give each partition its share of the table's memory and park its
  //    candidates there, in reading order (the first thread's pairs before
  //    the second's). No separate array is filled, and the memory is touched
  //    while it is still in the cache.
  Parked parked{std::vector<size_t>(kParts), std::vector<size_t>(kParts + 1)};
  for (size_t part = 0; part < kParts; ++part) {
    parked.count[part] = counts[0][part] + counts[1][part];
    parked.begin[part + 1] =
        parked.begin[part] + KeyTable::park_words_of_partition(parked.count[part]);
  }
  kb_.key_table_.begin_build(std::move(table_memory_), parked.begin[kParts],
                             uint64_t{2} * kb_.texts_.size());
  uint32_t* const words = kb_.key_table_.words();
  std::vector<uint32_t*> next[2] = {std::vector<uint32_t*>(kParts), std::vector<uint32_t*>(kParts)};
  for (size_t part = 0; part < kParts; ++part) {
    next[0][part] = words + parked.begin[part];
    next[1][part] = next[0][part] + 2 * counts[0][part];
  }
  // The full text of a question ending in a question mark is a key the
  // table leaves out (see key_table.h); its entry is marked so.
  const uint32_t left_out = kb_.key_table_.left_out_flag();
  run_on_two_threads([&](int t) {
    const auto [from, to] = h.range[t];
    for (uint32_t p = from; p < to; ++p)
      for_each_candidate(p, [&](uint64_t hash, KeyId id, bool ends_in_mark) {
        const uint64_t entry =
            (uint64_t{KeyTable::slot_bits(hash)} << 32) | id | (ends_in_mark ? left_out : 0);
        uint32_t*& at = next[t][KeyTable::partition_of(hash)];
        std::memcpy(at, &entry, sizeof(entry));
        at += 2;
      });
  });
  return parked;
}

bool KnowledgeBuilder::claims_hold(const Claims& claims) const {
  constexpr size_t kPositionsAhead = 40, kTextsAhead = 20;
  const PairTexts& q = kb_.texts_;
  for (size_t i = 0; i < claims.size(); ++i) {
    if (i + kPositionsAhead < claims.size()) {
      q.prefetch_position(key_pair(claims[i + kPositionsAhead].first));
      q.prefetch_position(key_pair(claims[i + kPositionsAhead].second));
    }
    if (i + kTextsAhead < claims.size()) {
      q.prefetch_question(key_pair(claims[i + kTextsAhead].first));
      q.prefetch_question(key_pair(claims[i + kTextsAhead].second));
    }
    if (kb_.key_text(claims[i].first) != kb_.key_text(claims[i].second)) return false;
  }
  return true;
}

void KnowledgeBuilder::draft_partition(const uint32_t* words, size_t count, PartitionDraft& draft,
                                       std::vector<uint64_t>& candidates, Claims& claims) const {
  candidates.resize(count);
  if (count != 0) std::memcpy(candidates.data(), words, count * sizeof(uint64_t));
  draft.reset(count);
  claims.clear();
  draft.insert_claiming(candidates.data(), candidates.size(), claims);
  if (claims_hold(claims)) return;
  // Hash bits alike by chance: build the partition again, comparing each
  // text as it goes.
  draft.reset(count);
  claims.clear();
  for (uint64_t entry : candidates) {
    const KeyId id = draft.id_in(entry);
    auto present =
        draft.insert(entry, [&](KeyId other) { return kb_.key_text(other) == kb_.key_text(id); });
    if (present) claims.emplace_back(*present, id);
  }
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
    PartitionDraft draft(kb_.key_table_.left_out_flag());
    std::vector<uint64_t> candidates;
    Claims claims;
    const size_t first = t * (kParts / 2), last = first + kParts / 2;
    size_t at = parked.begin[first];
    for (size_t part = first; part < last; ++part) {
      draft_partition(kb_.key_table_.words() + parked.begin[part], parked.count[part], draft,
                      candidates, claims);
      at = kb_.key_table_.write_partition(part, at, draft, candidates);
      for (const auto& [present, id] : claims) {
        dropped[t].push_back(id);
        if (!key_is_shortened(id) && !key_is_shortened(present))
          repeated[t].push_back(key_pair(id));
      }
      std::sort(claims.begin(), claims.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
      });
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
