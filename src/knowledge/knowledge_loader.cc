// read_responses_from_folder: reads the knowledge files of a folder into a
// KnowledgeBase.
//
// A PieceReader thread reads the files in walk order, in pieces that hold
// whole blocks, and checks them as UTF-8; this thread cuts each piece into
// blocks, pairs them up into question and answer and copies them, with LF
// line ends, into the question and answer columns. A file that fails to
// open, read or decode, or that cannot be stored, is undone whole. After the walk,
// the key table of `responses` is built by two threads (see build_key_table),
// and the english and reverse indices from the letters-only questions.
#include <sys/mman.h>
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

class KnowledgeBuilder {
 public:
  explicit KnowledgeBuilder(KnowledgeBase& kb) : kb_(kb) {}

  void load_files(const std::vector<std::filesystem::path>& files);
  void build_key_table();
  void build_word_indices();

 private:
  struct Mark {
    size_t pairs, letter_pairs, max_key_bytes;
  };
  Mark mark() const {
    return {kb_.answers_.size(), letter_pairs_.size(), kb_.max_key_bytes_};
  }
  void undo(const Mark& m) {
    kb_.questions_.truncate(m.pairs);
    kb_.answers_.truncate(m.pairs);
    letter_pairs_.resize(m.letter_pairs);
    kb_.max_key_bytes_ = m.max_key_bytes;
  }
  void add_block(std::string_view block);

  KnowledgeBase& kb_;
  std::vector<uint32_t> letter_pairs_;  // pairs whose question is letters-only
  // Per-file pairing state.
  bool expecting_answer_ = false;
  bool drop_answer_ = false;
  size_t pending_question_bytes_ = 0;
  bool pending_letters_ = false;
};

void KnowledgeBuilder::add_block(std::string_view block) {
  if (!expecting_answer_) {
    expecting_answer_ = true;
    // A one-character question drops its pair; pairing goes on two blocks later.
    drop_answer_ = count_code_points(block) == 1;
    if (!drop_answer_) {
      kb_.questions_.append_normalising_line_ends(block);
      pending_question_bytes_ = block.size();
      pending_letters_ = is_letters_only(block);
    }
    return;
  }
  expecting_answer_ = false;
  if (drop_answer_) return;
  if (pending_letters_) letter_pairs_.push_back(static_cast<uint32_t>(kb_.answers_.size()));
  kb_.answers_.append_normalising_line_ends(block);
  kb_.max_key_bytes_ = std::max<uint64_t>(kb_.max_key_bytes_, pending_question_bytes_);
}

void KnowledgeBuilder::load_files(const std::vector<std::filesystem::path>& files) {
  // Room for all the text up front, so the columns never move while loading;
  // the reader thread then faults their pages in (zeroing fresh memory is a
  // large share of loading) a little ahead of where this thread writes.
  uint64_t total = 0;
  for (const auto& f : files) {
    struct stat st;
    if (stat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += static_cast<uint64_t>(st.st_size);
  }
  constexpr uint64_t kAhead = uint64_t{8} << 20;
  try {
    kb_.questions_.reserve_bytes(total + kAhead);
    kb_.answers_.reserve_bytes(total + kAhead);
  } catch (const std::bad_alloc&) {
    // No address space for it all at once: the columns grow as they fill.
  }
  // Should a column still have to grow (a file grew while loading), its old
  // range is stale; populating a stale range changes no contents.
  struct Prefault {
    char* base;
    uint64_t capacity;
    const std::atomic<uint64_t>* used;
    uint64_t done = 0;
    void run() {
      uint64_t want = std::min(capacity, used->load(std::memory_order_relaxed) + kAhead) & ~uint64_t{4095};
      if (want > done) {
        madvise(base + done, want - done, MADV_POPULATE_WRITE);
        done = want;
      }
    }
  };
  std::atomic<uint64_t> questions_used{0}, answers_used{0};
  Prefault prefault[2] = {
      {const_cast<char*>(kb_.questions_.bytes().data()), kb_.questions_.bytes().capacity(), &questions_used},
      {const_cast<char*>(kb_.answers_.bytes().data()), kb_.answers_.bytes().capacity(), &answers_used}};
  PieceReader reader(files, [&] {
    for (auto& p : prefault) p.run();
  });
  Piece piece;
  Mark before{};
  bool skipping = false;  // the current file has failed: drop its remaining pieces
  while (reader.next(piece)) {
    if (piece.first) {
      before = mark();
      expecting_answer_ = false;
      drop_answer_ = false;
      skipping = false;
    }
    if (!skipping && !piece.failed) {
      try {
        cut_blocks(std::string_view(piece.bytes.data(), piece.length),
                   [&](std::string_view block) { add_block(block); });
      } catch (const std::exception&) {
        // Lack of memory, or a file too large for the stores: skipped whole.
        piece.failed = true;
      }
    }
    if (piece.failed && !skipping) {
      undo(before);
      skipping = true;
    }
    // An odd last block is ignored.
    if (piece.last && !skipping && expecting_answer_ && !drop_answer_)
      kb_.questions_.truncate(kb_.answers_.size());
    reader.recycle(std::move(piece));
    questions_used.store(kb_.questions_.bytes().size(), std::memory_order_relaxed);
    answers_used.store(kb_.answers_.bytes().size(), std::memory_order_relaxed);
  }
}

void KnowledgeBuilder::build_key_table() {
  const size_t pairs = kb_.answers_.size();
  constexpr size_t kParts = KeyTable::kPartitions;
  // Calls fn(hash, key id) for the keys a pair offers, full question first.
  auto for_each_candidate = [&](uint32_t p, auto&& fn) {
    std::string_view q = kb_.questions_[p];
    fn(hash_text(q), make_key_id(p, false));
    size_t mark = q.ends_with('?') ? 1 : q.ends_with("\xEF\xBC\x9F") ? 3 : 0;
    if (mark != 0) fn(hash_text(q.substr(0, q.size() - mark)), make_key_id(p, true));
  };
  // Two threads each take half the pairs; partitions are dealt out alternately.
  const uint32_t split = static_cast<uint32_t>(pairs / 2);
  auto range_of = [&](int t) {
    return std::pair<uint32_t, uint32_t>(t == 0 ? 0 : split, t == 0 ? split : static_cast<uint32_t>(pairs));
  };
  auto in_parallel = [](auto&& fn) {
    std::thread other(fn, 1);
    fn(0);
    other.join();
  };

  // 1. Count the candidate keys of each partition.
  std::vector<size_t> counts[2] = {std::vector<size_t>(kParts), std::vector<size_t>(kParts)};
  in_parallel([&](int t) {
    auto [from, to] = range_of(t);
    for (uint32_t p = from; p < to; ++p)
      for_each_candidate(p, [&](uint64_t h, KeyId) { ++counts[t][KeyTable::partition_of(h)]; });
  });

  // 2. Sort the candidates into their partitions, in reading order inside each:
  //    partition by partition, the first thread's pairs before the second's.
  std::vector<size_t> next[2] = {std::vector<size_t>(kParts), std::vector<size_t>(kParts)};
  std::vector<size_t> part_begin(kParts + 1), per_part(kParts);
  size_t total = 0;
  for (size_t part = 0; part < kParts; ++part) {
    part_begin[part] = total;
    next[0][part] = total;
    next[1][part] = total + counts[0][part];
    per_part[part] = counts[0][part] + counts[1][part];
    total += per_part[part];
  }
  part_begin[kParts] = total;
  MappedArray<uint64_t> entries;  // (slot bits << 32) | key id
  entries.assign_zero(total);
  in_parallel([&](int t) {
    auto [from, to] = range_of(t);
    for (uint32_t p = from; p < to; ++p)
      for_each_candidate(p, [&](uint64_t h, KeyId id) {
        entries[next[t][KeyTable::partition_of(h)]++] = (uint64_t{KeyTable::slot_bits(h)} << 32) | id;
      });
  });

  // 3. Insert each partition's candidates in order. A candidate whose text is
  //    already a key adds an answer to that key instead. Texts are compared
  //    only when a slot's hash bits match, which is nearly always a repeated
  //    key; those comparisons read two texts at random, so they are made
  //    afterwards for the whole partition at once, with the texts fetched
  //    ahead. If one turns out unequal (hash bits alike by chance), the
  //    partition is built again comparing each text as it goes.
  kb_.key_table_.layout(per_part);
  const size_t id_words = (2 * pairs + 63) / 64;
  MappedArray<uint64_t> new_keys[2];
  MappedArray<uint64_t> extras[2];  // (key id << 32) | pair
  size_t created[2] = {0, 0};
  auto texts_equal = [&](KeyId a, KeyId b) { return kb_.key_text(a) == kb_.key_text(b); };
  auto all_equal = [&](const std::vector<std::pair<KeyId, KeyId>>& claims) {
    constexpr size_t kOffsetsAhead = 16, kTextsAhead = 8;
    const TextColumn& q = kb_.questions_;
    for (size_t i = 0; i < claims.size(); ++i) {
      if (i + kOffsetsAhead < claims.size()) {
        q.prefetch_offset(key_pair(claims[i + kOffsetsAhead].first));
        q.prefetch_offset(key_pair(claims[i + kOffsetsAhead].second));
      }
      if (i + kTextsAhead < claims.size()) {
        q.prefetch_text(key_pair(claims[i + kTextsAhead].first));
        q.prefetch_text(key_pair(claims[i + kTextsAhead].second));
      }
      if (!texts_equal(claims[i].first, claims[i].second)) return false;
    }
    return true;
  };
  in_parallel([&](int t) {
    new_keys[t].assign_zero(id_words);
    std::vector<KeyId> made;
    std::vector<std::pair<KeyId, KeyId>> claims;  // (present key, candidate)
    for (size_t part = t; part < kParts; part += 2) {
      for (int exact = 0; exact < 2; ++exact) {
        made.clear();
        claims.clear();
        for (size_t e = part_begin[part]; e < part_begin[part + 1]; ++e) {
          KeyId id = static_cast<KeyId>(entries[e]);
          auto present = kb_.key_table_.insert(
              part, static_cast<uint32_t>(entries[e] >> 32), id,
              [&](KeyId other) { return !exact || texts_equal(other, id); });
          if (present) {
            claims.emplace_back(*present, id);
          } else {
            made.push_back(id);
          }
        }
        if (exact || all_equal(claims)) break;
        kb_.key_table_.clear_partition(part);
      }
      for (KeyId id : made) new_keys[t][id >> 6] |= uint64_t{1} << (id & 63);
      created[t] += made.size();
      for (const auto& [present, id] : claims) extras[t].push_back((uint64_t{present} << 32) | key_pair(id));
    }
  });
  entries = MappedArray<uint64_t>();

  kb_.keys_.reserve(created[0] + created[1]);
  for (size_t w = 0; w < id_words; ++w) {
    for (uint64_t bits = new_keys[0][w] | new_keys[1][w]; bits != 0; bits &= bits - 1)
      kb_.keys_.push_back(static_cast<KeyId>(w * 64 + __builtin_ctzll(bits)));
  }
  // Extra answers sorted by key, and by reading order within a key: each
  // thread sorts its own, then the two are merged.
  in_parallel([&](int t) { std::sort(extras[t].begin(), extras[t].end()); });
  MappedArray<uint64_t> all;
  all.resize(extras[0].size() + extras[1].size());
  std::merge(extras[0].begin(), extras[0].end(), extras[1].begin(), extras[1].end(), all.begin());
  kb_.extra_keys_.resize(all.size());
  kb_.extra_pairs_.resize(all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    kb_.extra_keys_[i] = static_cast<KeyId>(all[i] >> 32);
    kb_.extra_pairs_[i] = static_cast<uint32_t>(all[i]);
  }
}

void KnowledgeBuilder::build_word_indices() {
  auto& english = kb_.english_index.map_;
  auto& reverse = kb_.reverse_index.map_;
  for (uint32_t p : letter_pairs_) {
    QaPair qa = kb_.qa_pairs[p];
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
  for (uint32_t p : kb_.answer_keys_) {
    std::string_view answer = kb_.qa_pairs[p].answer;
    kb_.answers_list_texts_.append_normalising_line_ends(answer);
    kb_.max_answers_list_bytes_ = std::max<uint64_t>(kb_.max_answers_list_bytes_, answer.size());
  }
  for (size_t i = 0; i < kb_.answer_keys_.size(); ++i)
    kb_.answers_list_positions_.emplace(kb_.qa_pairs[kb_.answer_keys_[i]].answer, static_cast<uint32_t>(i));
}

KnowledgeBase read_responses_from_folder(const std::filesystem::path& folder, LoadPhases* phases) {
  using Clock = std::chrono::steady_clock;
  auto ms_since = [](Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  };
  KnowledgeBase kb;
  KnowledgeBuilder builder(kb);
  LoadPhases local;
  LoadPhases& p = phases ? *phases : local;
  auto t = Clock::now();
  builder.load_files(list_knowledge_files(folder));
  p.files_ms = ms_since(t);
  t = Clock::now();
  builder.build_key_table();
  p.key_table_ms = ms_since(t);
  t = Clock::now();
  builder.build_word_indices();
  p.word_ms = ms_since(t);
  return kb;
}

}  // namespace tovix
