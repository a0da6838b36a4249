// A package's knowledge kept between runs as plain files in the user's cache
// folder, so that every start after the first loads it the way a knowledge
// folder is loaded: mapped from the system's file cache, with nothing
// decompressed, decoded or put into fresh memory. On the first start the
// knowledge is made in memory as ever (packed_knowledge.h); once the
// program has prepared everything and has time, it writes the copy.
//
// Layout, below the user's cache folder (Linux ~/.cache, Windows
// %LOCALAPPDATA%): "tovix/knowledge-<id>/" holds the package's knowledge
// files at their packed paths and ".kept", written last, with the size and
// modification time of each file in packing order and the checksum of each
// of its frames' bytes as they came out of the package (their frames checked
// against the package's checksums then). <id> is taken from the checksum of
// the package's index (which holds every frame's checksum) and its
// payload's size, so a package with other knowledge never takes another's
// copy.
//
// A copy is used only when it is the user's own and its bytes are the
// package's: "tovix", the copy and everything in it are real folders and
// files (no links) that only the user can change (Linux: owned by the user,
// writable by nobody else; a copy planted by another user in a shared cache
// folder is never read), ".kept" lists exactly the package's files, every
// file still has its size and time, and every byte of every file still
// gives the checksums that ".kept" lists (checked at every start, on two
// threads: some 0.1 s for 1.2 GB in the file cache). Anything else is not
// used, and is written again.
//
// Writing goes to "tovix/.writing-<id>-<random>", renamed into place when
// complete, so no run ever sees half a copy, and two programs writing at
// once do not meet (the second rename fails; its copy is removed). The
// writer holds a LiveMark ".writer" in it. Every start removes the
// ".writing-" folders whose writer is gone (its mark held by nobody, or,
// without a mark, over a minute old), whatever their age; on Linux the
// package's watcher process also removes this run's half copy as soon as
// the run ends, however it ends (a signal, the display gone, a crash).
// Copies of other packages are removed once a new copy is in place, so the
// cache holds one package's knowledge. Every removal removes a link as a
// link, never what it points to. No copy is written when the disk would
// keep less than 2 GB free after it.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "package/package_reader.h"
#include "platform/live_mark.h"
#include "platform/private_directory.h"

namespace tovix::package {

class KeptKnowledge {
 public:
  // The copy of `package`'s knowledge under the user's cache folder `cache`.
  // A half copy is registered with `exit_cleanup`, when given, to be removed
  // if the process ends while writing it.
  KeptKnowledge(const PackageFile& package, const std::filesystem::path& cache,
                platform::PrivateDirectory* exit_cleanup = nullptr);

  // The kept files, in the package's order, when a whole copy of the user's
  // own is kept whose bytes are still the package's; nullopt otherwise.
  // Reads every kept byte.
  std::optional<std::vector<std::filesystem::path>> files() const;

  // Whether loading the copy `files()` would give is cheaper than making
  // the knowledge from the package: true when the system can tell that the
  // copy's bytes are in its file cache as much as the package's are (a start
  // soon after another), false when reading the copy would wait longer for
  // the disk than reading the package (the first start of the day: the copy
  // is four to seven times the package's size) or the system cannot tell.
  bool cheaper_than_package() const;

  // Whether a copy is worth keeping here: only where the system tells what
  // its file cache holds (Linux), so that a copy is loaded only when that is
  // cheaper. Where it cannot (Windows), a copy would make the first start of
  // the day, from a cold disk, read four to seven times the package's bytes.
  bool worth_keeping() const;
  // Removes every kept copy, this package's too, and the leftovers: where
  // copies are not worth keeping, what an earlier version kept goes.
  void remove_copies() const noexcept;

  // Removes what killed or ended runs left: ".writing-" folders whose writer
  // is gone. Never throws.
  void remove_leftovers() const noexcept;

  // Writes the copy on the calling thread unless one is kept already;
  // stops early (writing nothing in place) once `stop` is set. Returns
  // whether a copy is kept afterwards. Never throws: a copy that cannot be
  // written (no room, a damaged frame, a name the disk refuses) is not kept.
  bool keep(const std::atomic<bool>& stop);

  // Removes the copy that keep() is writing, if any: for a program that
  // ends before it is done. Does not wait for keep().
  void abandon() noexcept;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  bool try_to_keep(const std::atomic<bool>& stop);
  bool write(const std::filesystem::path& part, const std::atomic<bool>& stop) const;
  // The kept files when ".kept" lists them all with their sizes and times,
  // and they and their folders are the user's own; with the checksums of
  // their frames, in the same order.
  std::optional<std::vector<std::filesystem::path>> listed_files(
      std::vector<std::vector<uint64_t>>* checksums) const;
  // Whether a copy is listed whole and was not found changed by files().
  bool listed_whole() const;

  const PackageFile& package_;
  platform::PrivateDirectory* exit_cleanup_;
  std::vector<const Entry*> entries_;  // the knowledge entries, in packing order
  std::filesystem::path root_;         // <cache>/tovix
  std::string id_;                     // <id>
  std::string name_;                   // knowledge-<id>
  std::filesystem::path folder_;       // root_ / name_

  Mutex mutex_;
  std::filesystem::path writing_ ABSL_GUARDED_BY(mutex_);  // the copy being written
  platform::LiveMark writer_ ABSL_GUARDED_BY(mutex_);      // held in writing_
  // Set by files() when a listed copy's bytes were not the package's.
  mutable std::atomic<bool> changed_{false};
};

}  // namespace tovix::package
