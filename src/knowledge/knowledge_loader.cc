// The knowledge loader: reads the knowledge files of a folder into a
// KnowledgeBase, in place.
//
// A PieceReader places the files, in walk order, in the knowledge base's
// FileRegion (which keeps a placed file's bytes as they were when it was
// opened), checks them as UTF-8 and finds their line feeds, in
// pieces that hold whole blocks, on one thread; the other cuts each piece
// into blocks at those line feeds (unless the reader, having had time, cut
// it already), pairs them up into question and answer,
// records where they lie and parks their keys (key_park.h). No text is
// copied. A file that fails to open, map or decode, or whose pairs cannot
// be recorded, is undone whole. After the walk, the key table of `responses` is built by two
// threads (key_table_build.cc), and the english and reverse indices from
// the letters-only questions (word_indices.cc).

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <new>

#include "base/stopwatch.h"
#include "base/two_threads.h"
#include "knowledge/block_cutter.h"
#include "knowledge/folder_walk.h"
#include "knowledge/knowledge_builder.h"
#include "knowledge/piece_reader.h"
#include "platform/file.h"
#include "text/utf8.h"
#include "text/whitespace.h"

namespace tovix {

void KnowledgeBuilder::add_block(std::string_view block) {
  if (!expecting_answer_) {
    expecting_answer_ = true;
    // A one-character question drops its pair; pairing goes on two blocks later.
    drop_answer_ = block.size() <= 4 && count_code_points(block) == 1;
    pending_question_ = block;
    return;
  }
  expecting_answer_ = false;
  if (listener_) {
    using Block = LoadListener::Block;
    listener_->block(pending_question_,
                     drop_answer_ ? Block::kOneCharacterQuestion : Block::kQuestion);
    listener_->block(block, drop_answer_ ? Block::kDroppedAnswer : Block::kAnswer);
  }
  if (drop_answer_) return;
  const std::string_view q = pending_question_;
  kb_.texts_.append(static_cast<uint64_t>(q.data() - kb_.region_.data()), q.size(), block.size());
  const uint32_t pair = static_cast<uint32_t>(kb_.texts_.size() - 1);
  const size_t mark = final_mark_bytes(q);
  park_key_of(pair, q, mark);
  kb_.key_order_.add_pair(pair, mark != 0);
  if (is_letters_only(q)) letter_pairs_.push_back(pair);
  kb_.max_key_bytes_ = std::max<uint64_t>(kb_.max_key_bytes_, q.size());
}

void KnowledgeBuilder::park_key_of(uint32_t pair, std::string_view q, size_t mark) {
  // With this many pairs the table keeps every key, and they are all parked
  // again at the end (see finish_parking).
  if (!KeyTable::leaves_out_for(uint64_t{2} * pair + 2)) return;
  if (mark == 0) {
    const uint64_t hash = hash_text(q);
    park_.add(KeyTable::partition_of(hash), entry_of(hash, make_key_id(pair, false)));
    return;
  }
  const std::string_view shortened = q.substr(0, q.size() - mark);
  const uint64_t hash = hash_text(shortened);
  if (final_mark_bytes(shortened) != 0) marked_shortened_keys_.push_back(hash);
  park_.add(KeyTable::partition_of(hash),
            entry_of(hash, make_key_id(pair, true) | (mark == 1 ? KeyTable::kAsciiMark : 0)));
}

void KnowledgeBuilder::load_files(const std::vector<std::filesystem::path>& files) {
  uint64_t total = 0;
  for (const auto& f : files) total += platform::regular_file_size(f).value_or(0);
  load(total, files.size(),
       [&](auto&... args) { return std::make_unique<PieceReader>(files, args...); });
}

void KnowledgeBuilder::load_made_files(MadeFiles& made) {
  uint64_t total = 0;
  for (const MadeFiles::File& f : made.files()) total += f.size;
  load(total, made.files().size(),
       [&](auto&... args) { return std::make_unique<PieceReader>(made, args...); });
}

template <typename MakeReader>
void KnowledgeBuilder::load(uint64_t total, size_t count, MakeReader make_reader) {
  // Address space for every file twice over (a file with CRs is placed
  // again, rewritten), with room for growth while loading and alignment.
  try {
    kb_.region_.reserve(2 * total + count * (uint64_t{4} << 20) + (uint64_t{1} << 30));
  } catch (const std::bad_alloc&) {
    return;  // no address space: nothing can be loaded
  }
  kb_.texts_.bind(kb_.region_.data());
  // Every pair takes at least 7 bytes ("ab\n\nc\n\n": a question has two
  // characters or more), so this bounds the pairs: their arrays and the
  // parked keys (one per pair) are reserved up front, never move, and the
  // reader thread faults their memory in a little ahead of this thread, so
  // that this thread never waits for fresh pages. (Should files grow while
  // loading, the arrays still grow; populating a stale range changes no
  // contents.)
  const size_t max_pairs = total / 7 + count + 1;
  try {
    kb_.texts_.reserve(max_pairs);
    kb_.key_order_.reserve(max_pairs);
    park_.reserve(max_pairs);
  } catch (const std::bad_alloc&) {
    // No address space for it all at once: the arrays grow as they fill.
  }
  struct Progress {
    std::atomic<size_t> pairs{0};
  } progress;
  // The pair arrays and the parked keys' memory are faulted in a little
  // ahead of this thread, a chunk at a time, by whichever thread has time:
  // the reader while this thread is behind, and this thread while it waits
  // for a piece (otherwise this thread faults them as it writes). Both claim
  // chunks from one cursor per array.
  constexpr size_t kAheadPairs = size_t{1} << 18;
  auto fault_chunk = [&](std::atomic<size_t>& faulted, size_t need, size_t chunk, auto populate) {
    size_t from = faulted.load(std::memory_order_relaxed);
    if (from >= need) return false;
    const size_t to = std::min(need, from + chunk);
    if (faulted.compare_exchange_strong(from, to, std::memory_order_relaxed)) populate(from, to);
    return true;
  };
  std::atomic<size_t> pairs_faulted{0}, park_faulted{0};
  auto fault_ahead = [&] {
    const size_t need = progress.pairs.load(std::memory_order_relaxed) + kAheadPairs;
    return fault_chunk(pairs_faulted, need, size_t{1} << 16,
                       [&](size_t from, size_t to) { kb_.texts_.populate(from, to); }) ||
           // One key of each pair is parked, in blocks taken in order.
           fault_chunk(park_faulted, KeyPark::pool_entries_for(need),
                       (size_t{2} << 20) / sizeof(uint64_t),
                       [&](size_t from, size_t to) { park_.populate(from, to); });
  };
  std::function<bool()> spare_time_work = fault_ahead;
  const std::unique_ptr<PieceReader> made_reader = make_reader(kb_.region_, spare_time_work);
  PieceReader& reader = *made_reader;
  auto take_pieces = [&] {
    // However this ends, the reader stops reading ahead for nobody.
    struct Stop {
      PieceReader& reader;
      ~Stop() { reader.stop(); }
    } stop{reader};
    reader.begin();
    Piece piece;
    Mark before{};
    uint64_t file_begin = 0;
    bool skipping = false;  // the current file has failed: drop its remaining pieces
    for (;;) {
      Stopwatch wait;
      bool more;
      while (!(more = reader.try_next(piece)) && !reader.finished()) {
        if (!reader.fault_place_ahead() && !fault_ahead()) {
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
      if (listener_) {
        if (piece.restart) listener_->file_restarted(piece.file);
        if (piece.failed && (piece.restart || !skipping))
          listener_->file_skipped(piece.file, piece.not_utf8 ? LoadListener::Skip::kNotUtf8
                                                             : LoadListener::Skip::kUnreadable);
        else if (piece.first)
          listener_->file_started(piece.file, kb_.region_.data() + piece.position);
      }
      if (!skipping && !piece.failed) {
        try {
          const std::string_view text(kb_.region_.data() + piece.position, piece.length);
          auto add = [&](std::string_view block) { add_block(block); };
          if (piece.blocks_cut) {
            for_each_cut_block(text, piece.blocks, add);
          } else if (piece.feeds_found) {
            cut_lf_blocks_at(text, piece.feeds, add);
          } else {
            cut_lf_blocks(text, add);
          }
          // An odd last block is ignored. A kept file's bytes are scanned
          // for questions later: remember where they lie.
          if (piece.last && kb_.texts_.size() > before.pairs)
            kb_.question_spans_.emplace_back(kb_.region_.data() + file_begin,
                                             piece.position + piece.length - file_begin);
          if (piece.last && listener_) {
            if (expecting_answer_)
              listener_->block(pending_question_, LoadListener::Block::kUnpaired);
            listener_->file_done(piece.file);
          }
        } catch (const std::exception&) {
          // Lack of memory, or a file too large to record: skipped whole.
          piece.failed = true;
        }
      }
      if (piece.failed && !skipping) {
        undo(before);
        skipping = true;
      }
      reader.recycle(piece);
      progress.pairs.store(kb_.texts_.size(), std::memory_order_relaxed);
    }
  };
  // The reader runs on this thread and the pieces are taken on the other:
  // should no second thread be had, the reader runs to its end first (it
  // waits for the taking side only once that has begun), then the pieces are
  // taken.
  run_in_parallel([&] { reader.run(); }, take_pieces);
  for (auto [at, length] : reader.unused()) kb_.region_.unmap(at, length);
}

KnowledgeBase::KnowledgeBase(MadeFiles& made, LoadPhases* phases, LoadListener* listener) {
  LoadPhases local;
  LoadPhases& p = phases ? *phases : local;
  KnowledgeBuilder builder(*this, p, listener);
  Stopwatch watch;
  if (listener) {
    std::vector<std::filesystem::path> names;
    for (const MadeFiles::File& f : made.files()) names.emplace_back(f.name);
    listener->files_listed(names);
  }
  builder.load_made_files(made);
  p.files_ms = watch.lap();
  builder.build_key_table();
  p.key_table_ms = watch.lap();
  builder.build_word_indices();
  p.word_ms = watch.lap();
}

KnowledgeBase::KnowledgeBase(const std::filesystem::path& folder, LoadPhases* phases,
                             LoadListener* listener)
    : KnowledgeBase(
          [&] {
            // Misnamed files and folders passed over are of interest only
            // to a listener.
            PassedOver ignored, unlisted;
            if (listener) {
              ignored = [listener](const std::filesystem::path& file, size_t before) {
                listener->ignored_file(file, before);
              };
              unlisted = [listener](const std::filesystem::path& folder, size_t before) {
                listener->folder_skipped(folder, before);
              };
            }
            return list_knowledge_files(folder, ignored, unlisted);
          }(),
          phases, listener) {}

KnowledgeBase::KnowledgeBase(const std::vector<std::filesystem::path>& files, LoadPhases* phases,
                             LoadListener* listener) {
  LoadPhases local;
  LoadPhases& p = phases ? *phases : local;
  KnowledgeBuilder builder(*this, p, listener);
  Stopwatch watch;
  if (listener) listener->files_listed(files);
  builder.load_files(files);
  p.files_ms = watch.lap();
  p.held_files = region_.held_files();
  builder.build_key_table();
  p.key_table_ms = watch.lap();
  builder.build_word_indices();
  p.word_ms = watch.lap();
}

}  // namespace tovix
