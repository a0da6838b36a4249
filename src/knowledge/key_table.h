// KeyTable: an open-addressing hash index from key text to KeyId.
//
// A key of `responses` is either a pair's question or that question without
// its final question mark, so it is named by a KeyId, (pair << 1) | shortened,
// and its text is found through the pair. Key ids grow with first insertion,
// so comparing ids compares positions in `questions_list`.
//
// The table is cut into 2,048 partitions by the top bits of the key's hash,
// each sized for exactly the keys it holds (at most about 80% full, and
// always with empty slots, so that a probe ends). Building it partition
// by partition keeps every probe inside a few hundred kilobytes, instead of
// a random access into hundreds of megabytes per key (which, on a virtual
// machine, mostly waits for page walks).
//
// A slot is 4 bytes: id + 1 in its low bits (0 marks an empty slot), as
// many as the largest id needs, and above them a tag of further hash bits
// that skips most text comparisons (7 bits with 16 million pairs, more with
// fewer). The home slot is chosen from the hash's 32 slot bits by
// multiply-shift, which follows their high bits; the tag is their low bits,
// so that keys probing the same stretch still differ in it. Half the bytes
// of a slot holding all 32 bits: the table is the loader's largest piece.
//
// Keys that no segment can ask for are left out: a segment never holds a
// question mark, so the full text of a question that ends in one ("ABC？")
// is never looked up by the program. Such a key is still a key of
// `responses`, with its place in the key order and its answers; a lookup of
// its text goes through its question without the mark, a key that is always
// in the table (see KnowledgeBase::find_key). In the full-size knowledge
// folder nine questions in ten end in a question mark, so this nearly halves
// the table. (With 2^28 pairs or more nothing is left out: the build marks
// the keys to leave out, and two facts about shortened keys, with the top
// three bits of their ids; see kEntryFlags.) Nor are those keys mostly
// parked while building: their repeats follow from their shortened keys'
// (see KnowledgeBuilder::finish_parking).
//
// Building (key_table_build.cc): the keys are parked by partition while the
// files are read (see key_park.h). Each partition's keys are then inserted
// into a PartitionDraft, whose 8-byte slots keep all 32 slot bits and which
// stays in the building thread's cache; a key whose slot bits equal a
// present key's is then nearly always a repeat of it, confirmed afterwards
// by comparing texts. The keys kept are then inserted again into the
// partition's 4-byte slots (see write_partition).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/mapped_array.h"
#include "base/text_hash.h"

namespace tovix {

using KeyId = uint32_t;

inline KeyId make_key_id(uint32_t pair, bool shortened) {
  return (pair << 1) | (shortened ? 1 : 0);
}
inline uint32_t key_pair(KeyId key) { return key >> 1; }
inline bool key_is_shortened(KeyId key) { return key & 1; }

// Bytes of the question mark that ends `text` ("?" one, "？" three), or 0:
// a question that ends in one also offers itself without it as a key.
inline size_t final_mark_bytes(std::string_view text) {
  return text.ends_with('?') ? 1 : text.ends_with("\xEF\xBC\x9F") ? 3 : 0;
}

class PartitionDraft;

class KeyTable {
 public:
  static constexpr int kPartitionBits = 11;
  static constexpr size_t kPartitions = size_t{1} << kPartitionBits;

  static size_t partition_of(uint64_t hash) { return hash >> (64 - kPartitionBits); }
  // The hash bits a slot is chosen by and tagged with: independent of the
  // partition bits.
  static uint32_t slot_bits(uint64_t hash) { return static_cast<uint32_t>(hash >> 16); }
  // The slots of a partition sized for `keys` keys.
  static size_t partition_slots_for(size_t keys) { return keys + keys / 4 + 4; }
  // Maps slot bits onto [0, size) by multiply-shift.
  static size_t home_slot(uint32_t bits, size_t size) { return (uint64_t{bits} * size) >> 32; }

  // Flags above the id in a parked entry's low word, while keys are left out:
  // the key is the full text of a question ending in a question mark, which
  // the table leaves out;
  static constexpr uint32_t kLeftOut = uint32_t{1} << 31;
  // on a shortened key: its question ends in "?" (else in "？");
  static constexpr uint32_t kAsciiMark = uint32_t{1} << 30;
  // on a shortened key: its question's full key is parked as well (see
  // KnowledgeBuilder::finish_parking).
  static constexpr uint32_t kFullParked = uint32_t{1} << 29;
  static constexpr uint32_t kEntryFlags = kLeftOut | kAsciiMark | kFullParked;
  // Whether the full keys of questions ending in a question mark are left
  // out (they are unless the ids need the flags' bits).
  bool leaves_out_marked_questions() const { return left_out_flag_ != 0; }
  // Whether a table whose key ids are all below `id_limit` leaves keys out.
  static bool leaves_out_for(uint64_t id_limit) { return id_limit < kFullParked; }
  // kEntryFlags when keys are left out, else 0.
  uint32_t entry_flags() const { return left_out_flag_ != 0 ? kEntryFlags : 0; }

  // The two halves of the partitions, built by one thread each.
  static size_t half_of(size_t part) { return part >> (kPartitionBits - 1); }

  // Building. Starts a build with room for `words` slots; every key id will
  // be below `id_limit` (at most 2^32).
  void begin_build(size_t words, uint64_t id_limit);
  // Writes the keys of `draft` that are not left out as partition `part`'s
  // slots from slot `at` on, and returns the slot after them. `kept` is the
  // caller's scratch space.
  size_t write_partition(size_t part, size_t at, const PartitionDraft& draft,
                         std::vector<uint64_t>& kept);
  // A stretch of words holding the partitions [first_part, next run's) in order.
  struct Run {
    size_t first_part, begin, end;
  };
  // Ends the build: moves the runs of written partitions (in partition
  // order) together at the start and gives the memory after them back.
  void finish_build(std::span<const Run> runs);

  // Moves the slots onto huge pages (see MappedArray::collapse_to_huge_pages).
  void collapse_to_huge_pages() const { slots_.collapse_to_huge_pages(); }

  // Looks `hash` up; `equals(KeyId)` compares the candidate's text.
  template <typename Equals>
  std::optional<KeyId> find(uint64_t hash, Equals&& equals) const {
    if (parts_.empty()) return std::nullopt;
    const Part part = parts_[partition_of(hash)];
    const uint32_t bits = slot_bits(hash);
    const uint32_t* slots = slots_.data() + part.begin;
    const uint64_t tag = tag_of(bits);
    for (size_t i = home_slot(bits, part.size);;) {
      const uint32_t slot = slots[i];
      if (slot == 0) return std::nullopt;
      if ((uint64_t{slot} >> id_bits_) == tag) {
        const KeyId id = static_cast<KeyId>((slot & id_mask_) - 1);
        if (equals(id)) return id;
      }
      if (++i == part.size) i = 0;
    }
  }

 private:
  struct Part {
    size_t begin;  // first slot
    size_t size;   // slots
  };
  uint64_t tag_of(uint32_t bits) const { return bits & tag_mask_; }

  MappedArray<uint32_t> slots_;
  std::vector<Part> parts_;  // kPartitions
  int id_bits_ = 32;
  uint64_t id_mask_ = 0xFFFFFFFF;
  uint64_t tag_mask_ = 0;
  uint32_t left_out_flag_ = 0;
};

// One partition of the key table while it is built: 8-byte slots holding
// the 32 slot bits and the entry's low word + 1 (the id and its flags), in
// memory of the building thread's own. Claims name keys by their entries'
// low words, flags included.
class PartitionDraft {
 public:
  // `entry_flags`: KeyTable::entry_flags() of the table being built.
  explicit PartitionDraft(uint32_t entry_flags) : id_mask_(~entry_flags) {}

  // Empties the draft and sizes it for up to `keys` keys.
  void reset(size_t keys) { slots_.assign(KeyTable::partition_slots_for(keys), 0); }

  // Inserts `n` entries ((slot bits << 32) | flags | id) in order, taking an
  // entry whose slot bits equal a present key's for that key: it is then not
  // inserted and (present word, word) is appended to `claims`, for the caller to
  // confirm by comparing texts. Nearly every such entry is a repeated key;
  // if a claim turns out false, the caller resets the draft and inserts
  // again comparing texts (see insert()).
  void insert_claiming(const uint64_t* entries, size_t n,
                       std::vector<std::pair<KeyId, KeyId>>& claims) {
    uint64_t* const slots = slots_.data();
    const size_t size = slots_.size();
    constexpr size_t kAhead = 8;
    for (size_t e = 0; e < n; ++e) {
      if (e + kAhead < n)
        __builtin_prefetch(
            slots + KeyTable::home_slot(static_cast<uint32_t>(entries[e + kAhead] >> 32), size));
      const uint64_t entry = entries[e];
      const uint32_t bits = static_cast<uint32_t>(entry >> 32);
      for (size_t i = KeyTable::home_slot(bits, size);;) {
        const uint64_t slot = slots[i];
        if (slot == 0) {
          slots[i] = entry + 1;  // the id + 1, under the same slot bits
          break;
        }
        if ((slot >> 32) == bits) {
          claims.emplace_back(word_of(slot - 1), word_of(entry));
          break;
        }
        if (++i == size) i = 0;
      }
    }
  }

  // Inserts `entry` unless a key with an equal text is present; returns the
  // present key's word, or nullopt when `entry` was inserted.
  template <typename Equals>
  std::optional<uint32_t> insert(uint64_t entry, Equals&& equals) {
    const size_t size = slots_.size();
    const uint32_t bits = static_cast<uint32_t>(entry >> 32);
    for (size_t i = KeyTable::home_slot(bits, size);;) {
      uint64_t& slot = slots_[i];
      if (slot == 0) {
        slot = entry + 1;
        return std::nullopt;
      }
      if ((slot >> 32) == bits) {
        if (equals(id_in(slot - 1))) return word_of(slot - 1);
      }
      if (++i == size) i = 0;
    }
  }

  // The key id of an entry, or of its low word.
  KeyId id_in(uint64_t entry) const { return static_cast<KeyId>(entry) & id_mask_; }
  // An entry's low word: the id and its flags.
  static uint32_t word_of(uint64_t entry) { return static_cast<uint32_t>(entry); }
  std::span<const uint64_t> slots() const { return slots_; }

 private:
  uint32_t id_mask_;
  std::vector<uint64_t> slots_;
};

}  // namespace tovix
