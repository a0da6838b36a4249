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
// modification time of each file in packing order. <id> is taken from the
// checksum of the package's index (which holds every frame's checksum) and
// its payload's size, so a package with other knowledge never takes
// another's copy. A copy is used only when ".kept" lists exactly the
// package's files and every file still has its size and time: a copy cut
// short, or a file changed since, is not used (and is written again).
//
// Writing goes to "tovix/.writing-<id>-<random>", renamed into place when
// complete, so no run ever sees half a copy, and two programs writing at
// once do not meet (the second rename fails; its copy is removed). A
// ".writing-" folder over ten minutes old is a killed run's leftover and
// is removed by the next writer; copies of other packages are removed once
// a new copy is in place, so the cache holds one package's knowledge. No
// copy is written when the disk would keep less than 2 GB free after it.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/package/package_reader.h"
#include "base/mutex.h"

namespace tovix::package {

class KeptKnowledge {
 public:
  // The copy of `package`'s knowledge under the user's cache folder `cache`.
  KeptKnowledge(const PackageFile& package, const std::filesystem::path& cache);

  // The kept files, in the package's order, when a whole and unchanged copy
  // is kept; nullopt otherwise.
  std::optional<std::vector<std::filesystem::path>> files() const;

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
  void remove_leftovers() const;

  const PackageFile& package_;
  std::vector<const Entry*> entries_;  // the knowledge entries, in packing order
  std::filesystem::path root_;         // <cache>/tovix
  std::string id_;                     // <id>
  std::string name_;                   // knowledge-<id>
  std::filesystem::path folder_;       // root_ / name_

  Mutex mutex_;
  std::filesystem::path writing_ ABSL_GUARDED_BY(mutex_);  // the copy being written
};

}  // namespace tovix::package
