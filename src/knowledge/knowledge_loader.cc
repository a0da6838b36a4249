// read_responses_from_folder: reads the knowledge files of a folder into a
// KnowledgeBase.
//
// A PieceReader thread maps the files, in walk order, into the knowledge
// base's FileRegion and checks them as UTF-8, in pieces that hold whole
// blocks; this thread cuts each piece into blocks, pairs them up into
// question and answer and records where they lie. No text is copied. A file
// that fails to open, map or decode, or whose pairs cannot be recorded, is
// undone whole. After the walk, the key table of `responses` is built by two
// threads (see build_key_table), and the english and reverse indices from
// the letters-only questions.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include "knowledge/block_cutter.h"
#include "knowledge/folder_walk.h"
#include "knowledge/knowledge_base.h"
#include "knowledge/piece_reader.h"
#include "text/utf8.h"
#include "text/whitespace.h"

namespace tovix {

// Milliseconds since construction or the last lap.
class Stopwatch {
 public:
  double lap() {
    auto now = std::chrono::steady_clock::now();
    double ms = std::chrono::duration<double, std::milli>(now - start_).count();
    start_ = now;
    return ms;
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

class KnowledgeBuilder {
 public:
  KnowledgeBuilder(KnowledgeBase& kb, LoadPhases& phases) : kb_(kb), phases_(phases) {}

  void load_files(const std::vector<std::filesystem::path>& files);
  void build_key_table();
  void build_word_indices();

 private:
  struct Mark {
    size_t pairs, letter_pairs, max_key_bytes;
  };
  Mark mark() const {
    return {kb_.texts_.size(), letter_pairs_.size(), kb_.max_key_bytes_};
  }
  void undo(const Mark& m) {
    for (size_t p = m.pairs; p < kb_.texts_.size(); ++p)
      for_each_candidate(static_cast<uint32_t>(p), [&](uint64_t h, KeyId) { --count_of(p, h); });
    kb_.texts_.truncate(m.pairs);
    kb_.key_order_.truncate(m.pairs);
    letter_pairs_.resize(m.letter_pairs);
    kb_.max_key_bytes_ = m.max_key_bytes;
  }
  void add_block(std::string_view block);

  // Calls fn(hash, key id) for the keys pair `p` offers, full question first.
  template <typename Fn>
  void for_each_candidate(uint32_t p, Fn&& fn) const {
    std::string_view q = kb_.texts_.question(p);
    size_t mark = q.ends_with('?') ? 1 : q.ends_with("\xEF\xBC\x9F") ? 3 : 0;
    if (mark == 0) {
      fn(hash_text(q), make_key_id(p, false));
    } else {
      auto [full, shortened] = hash_text_and_prefix(q, q.size() - mark);
      fn(full, make_key_id(p, false));
      fn(shortened, make_key_id(p, true));
    }
  }

  // The keys offered by each chunk of kChunkPairs pairs, by partition:
  // counted while reading, when the questions are still in the cache.
  static constexpr int kChunkShift = 18;
  uint32_t& count_of(size_t pair, uint64_t hash) {
    return chunk_counts_[((pair >> kChunkShift) << KeyTable::kPartitionBits) + KeyTable::partition_of(hash)];
  }
  std::vector<uint32_t> chunk_counts_;

  KnowledgeBase& kb_;
  LoadPhases& phases_;
  std::vector<uint32_t> letter_pairs_;  // pairs whose question is letters-only
  size_t shortened_ = 0;                // questions ending in a question mark (an estimate: undo keeps it)
  MappedArray<uint64_t> table_memory_;  // for the key table's slots
  // Per-file pairing state.
  bool expecting_answer_ = false;
  bool drop_answer_ = false;
  std::string_view pending_question_;
};

void KnowledgeBuilder::add_block(std::string_view block) {
  if (!expecting_answer_) {
    expecting_answer_ = true;
    // A one-character question drops its pair; pairing goes on two blocks later.
    drop_answer_ = block.size() <= 4 && count_code_points(block) == 1;
    pending_question_ = block;
    return;
  }
  expecting_answer_ = false;
  if (drop_answer_) return;
  const std::string_view q = pending_question_;
  kb_.texts_.append(static_cast<uint64_t>(q.data() - kb_.region_.data()), q.size(), block.size());
  const uint32_t pair = static_cast<uint32_t>(kb_.texts_.size() - 1);
  const size_t chunk_end = ((size_t{pair} >> kChunkShift) + 1) << KeyTable::kPartitionBits;
  if (chunk_counts_.size() < chunk_end) chunk_counts_.resize(chunk_end);
  for_each_candidate(pair, [&](uint64_t h, KeyId) { ++count_of(pair, h); });
  const bool shortened = q.ends_with('?') || q.ends_with("\xEF\xBC\x9F");
  kb_.key_order_.add_pair(pair, shortened);
  shortened_ += shortened;
  if (is_letters_only(q)) letter_pairs_.push_back(pair);
  kb_.max_key_bytes_ = std::max<uint64_t>(kb_.max_key_bytes_, q.size());
}

void KnowledgeBuilder::load_files(const std::vector<std::filesystem::path>& files) {
  // Address space for every file twice over (a file with CRs is placed
  // again, rewritten), with room for growth while loading and alignment.
  uint64_t total = 0;
  for (const auto& f : files) {
    struct stat st;
    if (stat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += static_cast<uint64_t>(st.st_size);
  }
  try {
    kb_.region_.reserve(2 * total + files.size() * (uint64_t{4} << 20) + (uint64_t{1} << 30));
  } catch (const std::bad_alloc&) {
    return;  // no address space: nothing can be loaded
  }
  kb_.texts_.bind(kb_.region_.data());
  // Every pair takes at least 7 bytes ("ab\n\nc\n\n": a question has two
  // characters or more), so this bounds the pairs: their arrays and the key
  // table's slots are reserved up front, never move, and the reader thread
  // faults their memory in a little ahead of this thread, so that this
  // thread never waits for fresh pages. (Should files grow while loading,
  // the arrays still grow; populating a stale range changes no contents.)
  const size_t max_pairs = total / 7 + files.size() + 1;
  try {
    kb_.texts_.reserve(max_pairs);
    kb_.key_order_.reserve(max_pairs);
    table_memory_.reserve(KeyTable::slots_for(2 * max_pairs));
  } catch (const std::bad_alloc&) {
    // No address space for it all at once: the arrays grow as they fill.
  }
  struct Progress {
    std::atomic<size_t> pairs{0};
    std::atomic<size_t> candidates{0};
  } progress;
  size_t pairs_done = 0;
  // The key table's memory is faulted in, 2 MB at a time, by whichever
  // thread has time: the reader before each piece, and this thread while it
  // waits for one. Both claim chunks from one cursor.
  std::atomic<size_t> table_faulted{0};
  auto fault_table_chunk = [&] {
    constexpr size_t kChunkSlots = (size_t{2} << 20) / sizeof(uint64_t);
    const size_t need = KeyTable::slots_for(progress.candidates.load(std::memory_order_relaxed));
    size_t from = table_faulted.load(std::memory_order_relaxed);
    if (from >= need) return false;
    const size_t to = std::min(need, from + kChunkSlots);
    if (table_faulted.compare_exchange_strong(from, to, std::memory_order_relaxed)) table_memory_.populate(from, to);
    return true;
  };
  auto prefault = [&] {
    // The pair arrays a little ahead of the writer, and a share of the key
    // table (filled only later) as far as the keys read so far need.
    constexpr size_t kAheadPairs = size_t{1} << 18;
    size_t pairs = progress.pairs.load(std::memory_order_relaxed) + kAheadPairs;
    if (pairs > pairs_done) {
      kb_.texts_.populate(pairs_done, pairs);
      pairs_done = pairs;
    }
    fault_table_chunk();
  };
  PieceReader reader(files, kb_.region_, prefault);
  Piece piece;
  Mark before{};
  uint64_t file_begin = 0;
  bool skipping = false;  // the current file has failed: drop its remaining pieces
  for (;;) {
    Stopwatch wait;
    bool more;
    while (!(more = reader.try_next(piece)) && !reader.finished()) {
      if (!fault_table_chunk()) {
        more = reader.next(piece);
        break;
      }
    }
    phases_.waiting_ms += wait.lap();
    if (!more) break;
    if (piece.first || piece.restart) {
      if (piece.restart) undo(before);
      before = mark();
      file_begin = piece.position;
      expecting_answer_ = false;
      drop_answer_ = false;
      skipping = piece.restart;
    }
    if (!skipping && !piece.failed) {
      try {
        cut_lf_blocks(std::string_view(kb_.region_.data() + piece.position, piece.length),
                      [&](std::string_view block) { add_block(block); });
      } catch (const std::exception&) {
        // Lack of memory, or a file too large to record: skipped whole.
        piece.failed = true;
      }
    }
    if (piece.failed && !skipping) {
      undo(before);
      skipping = true;
    }
    // An odd last block is ignored. A kept file's bytes are scanned for
    // questions later: remember where they lie.
    if (piece.last && !skipping && kb_.texts_.size() > before.pairs)
      kb_.question_spans_.emplace_back(kb_.region_.data() + file_begin, piece.position + piece.length - file_begin);
    progress.pairs.store(kb_.texts_.size(), std::memory_order_relaxed);
    progress.candidates.store(kb_.texts_.size() + shortened_, std::memory_order_relaxed);
  }
  reader.finish();
  for (auto [at, length] : reader.unused()) kb_.region_.unmap(at, length);
}

void KnowledgeBuilder::build_key_table() {
  const size_t pairs = kb_.texts_.size();
  constexpr size_t kParts = KeyTable::kPartitions;
  // Two threads each take about half the pairs (whole chunks, whose counts
  // are known); partitions are dealt out alternately.
  const size_t chunks = (pairs + (size_t{1} << kChunkShift) - 1) >> kChunkShift;
  const size_t split_chunk = (chunks + 1) / 2;
  const uint32_t split = static_cast<uint32_t>(std::min(pairs, split_chunk << kChunkShift));
  auto range_of = [&](int t) {
    return std::pair<uint32_t, uint32_t>(t == 0 ? 0 : split, t == 0 ? split : static_cast<uint32_t>(pairs));
  };
  auto in_parallel = [](auto&& fn) {
    std::thread other(fn, 1);
    fn(0);
    other.join();
  };

  Stopwatch watch;
  // 1. Add up the candidate keys of each partition in each half.
  std::vector<size_t> counts[2] = {std::vector<size_t>(kParts), std::vector<size_t>(kParts)};
  for (size_t chunk = 0; chunk < chunks; ++chunk)
    for (size_t part = 0; part < kParts; ++part)
      counts[chunk < split_chunk ? 0 : 1][part] += chunk_counts_[(chunk << KeyTable::kPartitionBits) + part];
  // 2. Size each partition for all its candidates, and park the candidates
  //    at the end of its own slots, in reading order (the first thread's
  //    pairs before the second's). No separate array is filled, and the
  //    table's memory is touched while it is still in the cache.
  std::vector<size_t> per_part(kParts);
  for (size_t part = 0; part < kParts; ++part) per_part[part] = counts[0][part] + counts[1][part];
  kb_.key_table_.layout(per_part, std::move(table_memory_));
  std::vector<uint64_t*> next[2] = {std::vector<uint64_t*>(kParts), std::vector<uint64_t*>(kParts)};
  for (size_t part = 0; part < kParts; ++part) {
    uint64_t* parked = kb_.key_table_.partition_slots(part) + kb_.key_table_.partition_size(part) - per_part[part];
    next[0][part] = parked;
    next[1][part] = parked + counts[0][part];
  }
  in_parallel([&](int t) {
    auto [from, to] = range_of(t);
    for (uint32_t p = from; p < to; ++p)
      for_each_candidate(p, [&](uint64_t h, KeyId id) {
        *next[t][KeyTable::partition_of(h)]++ = (uint64_t{KeyTable::slot_bits(h)} << 32) | id;
      });
  });

  phases_.park_ms = watch.lap();
  // 3. Insert each partition's candidates in order. A candidate whose text is
  //    already a key adds an answer to that key instead. Texts are compared
  //    only when a slot's hash bits match, which is nearly always a repeated
  //    key; those comparisons read two texts at random, so they are made
  //    afterwards for the whole partition at once, with the texts fetched
  //    ahead. If one turns out unequal (hash bits alike by chance), the
  //    partition is built again comparing each text as it goes.
  // Extra answers: each thread keeps those of its partitions, partition by
  // partition, sorted by key and then reading order.
  MappedArray<KeyId> dropped[2];    // candidates whose text was already a key
  kb_.extra_begin_.assign(kParts, 0);
  kb_.extra_end_.assign(kParts, 0);
  auto texts_equal = [&](KeyId a, KeyId b) { return kb_.key_text(a) == kb_.key_text(b); };
  auto all_equal = [&](const std::vector<std::pair<KeyId, KeyId>>& claims) {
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
      if (!texts_equal(claims[i].first, claims[i].second)) return false;
    }
    return true;
  };
  in_parallel([&](int t) {
    std::vector<uint64_t> candidates;
    std::vector<std::pair<KeyId, KeyId>> claims;  // (present key, candidate)
    for (size_t part = t; part < kParts; part += 2) {
      uint64_t* slots = kb_.key_table_.partition_slots(part);
      const size_t size = kb_.key_table_.partition_size(part);
      candidates.assign(slots + size - per_part[part], slots + size);
      kb_.key_table_.clear_partition(part);
      claims.clear();
      kb_.key_table_.insert_claiming(part, candidates.data(), candidates.size(), claims);
      if (!all_equal(claims)) {
        kb_.key_table_.clear_partition(part);
        claims.clear();
        for (uint64_t entry : candidates) {
          KeyId id = static_cast<KeyId>(entry);
          auto present = kb_.key_table_.insert(part, static_cast<uint32_t>(entry >> 32), id,
                                               [&](KeyId other) { return texts_equal(other, id); });
          if (present) claims.emplace_back(*present, id);
        }
      }
      for (const auto& [present, id] : claims) dropped[t].push_back(id);
      // The partition's extra answers, by key and then reading order, go
      // straight into this thread's half of the extra-answer arrays.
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
  phases_.order_ms = watch.lap();
}

void KnowledgeBuilder::build_word_indices() {
  auto& english = kb_.english_index.map_;
  auto& reverse = kb_.reverse_index.map_;
  // The letters-only pairs lie anywhere in the files: find all their texts
  // first, fetching ahead, before the maps compare them.
  std::vector<QaPair> texts(letter_pairs_.size());
  constexpr size_t kPositionsAhead = 32, kTextsAhead = 16;
  for (size_t i = 0; i < letter_pairs_.size(); ++i) {
    if (i + kPositionsAhead < letter_pairs_.size()) kb_.prefetch_question(letter_pairs_[i + kPositionsAhead], 0);
    if (i + kTextsAhead < letter_pairs_.size()) kb_.prefetch_question(letter_pairs_[i + kTextsAhead], 1);
    texts[i] = kb_.qa_pairs[letter_pairs_[i]];
  }
  for (size_t i = 0; i < letter_pairs_.size(); ++i) {
    const uint32_t p = letter_pairs_[i];
    const QaPair& qa = texts[i];
    std::string_view lower_key = qa.question;
    if (std::any_of(lower_key.begin(), lower_key.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
      std::string lowered = ascii_lower(qa.question);
      auto it = english.find(lowered);
      if (it != english.end()) {
        it->second.push_back(p);
      } else {
        kb_.lowered_.push_back(std::move(lowered));
        english[kb_.lowered_.back()].push_back(p);
      }
    } else {
      english[lower_key].push_back(p);
    }
    auto [it, inserted] = reverse.try_emplace(qa.answer);
    if (inserted) kb_.answer_keys_.push_back(p);
    it->second.push_back(p);
  }
  // answers_list laid out contiguously for the containment scan.
  uint64_t bytes = 0;
  for (uint32_t p : kb_.answer_keys_) bytes += kb_.qa_pairs[p].answer.size() + 1;
  kb_.answers_list_texts_.reserve_bytes(bytes);
  kb_.answers_list_positions_.reserve(kb_.answer_keys_.size());
  for (uint32_t p : kb_.answer_keys_) {
    std::string_view answer = kb_.qa_pairs[p].answer;
    kb_.answers_list_texts_.append_normalising_line_ends(answer);
    kb_.max_answers_list_bytes_ = std::max<uint64_t>(kb_.max_answers_list_bytes_, answer.size());
  }
  for (size_t i = 0; i < kb_.answer_keys_.size(); ++i)
    kb_.answers_list_positions_.emplace(kb_.qa_pairs[kb_.answer_keys_[i]].answer, static_cast<uint32_t>(i));
}

KnowledgeBase read_responses_from_folder(const std::filesystem::path& folder, LoadPhases* phases) {
  KnowledgeBase kb;
  LoadPhases local;
  LoadPhases& p = phases ? *phases : local;
  KnowledgeBuilder builder(kb, p);
  Stopwatch watch;
  builder.load_files(list_knowledge_files(folder));
  p.files_ms = watch.lap();
  builder.build_key_table();
  p.key_table_ms = watch.lap();
  builder.build_word_indices();
  p.word_ms = watch.lap();
  return kb;
}

}  // namespace tovix
