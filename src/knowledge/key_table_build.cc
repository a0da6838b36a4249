// The hash index of `responses`, built by two threads once every file is
// recorded (see KnowledgeBuilder).
#include <algorithm>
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

std::vector<size_t> KnowledgeBuilder::park_candidates() {
  constexpr size_t kParts = KeyTable::kPartitions;
  const Halves h = halves();
  // 1. Add up the candidate keys of each partition in each half.
  std::vector<size_t> counts[2] = {std::vector<size_t>(kParts), std::vector<size_t>(kParts)};
  for (size_t chunk = 0; chunk < h.chunks; ++chunk)
    for (size_t part = 0; part < kParts; ++part)
      counts[chunk < h.split_chunk ? 0 : 1][part] +=
          chunk_counts_[(chunk << KeyTable::kPartitionBits) + part];
  // 2. Size each partition for all its candidates, and park the candidates
  //    at the end of its own slots, in reading order (the first thread's
  //    pairs before the second's). No separate array is filled, and the
  //    table's memory is touched while it is still in the cache.
  std::vector<size_t> per_part(kParts);
  for (size_t part = 0; part < kParts; ++part) per_part[part] = counts[0][part] + counts[1][part];
  kb_.key_table_.layout(per_part, std::move(table_memory_));
  std::vector<uint64_t*> next[2] = {std::vector<uint64_t*>(kParts), std::vector<uint64_t*>(kParts)};
  for (size_t part = 0; part < kParts; ++part) {
    uint64_t* parked =
        kb_.key_table_.partition_slots(part) + kb_.key_table_.partition_size(part) - per_part[part];
    next[0][part] = parked;
    next[1][part] = parked + counts[0][part];
  }
  run_on_two_threads([&](int t) {
    const auto [from, to] = h.range[t];
    for (uint32_t p = from; p < to; ++p)
      for_each_candidate(p, [&](uint64_t hash, KeyId id) {
        *next[t][KeyTable::partition_of(hash)]++ = (uint64_t{KeyTable::slot_bits(hash)} << 32) | id;
      });
  });
  return per_part;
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

void KnowledgeBuilder::insert_partition(size_t part, size_t parked,
                                        std::vector<uint64_t>& candidates, Claims& claims) {
  uint64_t* slots = kb_.key_table_.partition_slots(part);
  const size_t size = kb_.key_table_.partition_size(part);
  candidates.assign(slots + size - parked, slots + size);
  kb_.key_table_.clear_partition(part);
  claims.clear();
  kb_.key_table_.insert_claiming(part, candidates.data(), candidates.size(), claims);
  if (claims_hold(claims)) return;
  // Hash bits alike by chance: build the partition again, comparing each
  // text as it goes.
  kb_.key_table_.clear_partition(part);
  claims.clear();
  for (uint64_t entry : candidates) {
    const KeyId id = static_cast<KeyId>(entry);
    auto present =
        kb_.key_table_.insert(part, static_cast<uint32_t>(entry >> 32), id,
                              [&](KeyId other) { return kb_.key_text(other) == kb_.key_text(id); });
    if (present) claims.emplace_back(*present, id);
  }
}

void KnowledgeBuilder::build_key_table() {
  constexpr size_t kParts = KeyTable::kPartitions;
  Stopwatch watch;
  const std::vector<size_t> per_part = park_candidates();
  phases_.park_ms = watch.lap();
  // 3. Insert each partition's candidates in order. A candidate whose text is
  //    already a key adds an answer to that key instead. Texts are compared
  //    only when a slot's hash bits match, which is nearly always a repeated
  //    key; those comparisons read two texts at random, so they are made
  //    afterwards for the whole partition at once, with the texts fetched
  //    ahead (claims_hold).
  // Extra answers: each thread keeps those of its partitions (every other
  // one), partition by partition, sorted by key and then reading order.
  MappedArray<KeyId> dropped[2];  // candidates whose text was already a key
  // Pairs whose question is an earlier pair's question, byte for byte.
  MappedArray<uint32_t> repeated[2];
  kb_.extra_begin_.assign(kParts, 0);
  kb_.extra_end_.assign(kParts, 0);
  run_on_two_threads([&](int t) {
    std::vector<uint64_t> candidates;
    Claims claims;
    for (size_t part = t; part < kParts; part += 2) {
      insert_partition(part, per_part[part], candidates, claims);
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
  });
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
