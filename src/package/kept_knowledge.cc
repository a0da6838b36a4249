// Keeping a package's knowledge between runs (see kept_knowledge.h).
#include "package/kept_knowledge.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <system_error>

#include "base/two_threads.h"
#include "platform/file.h"
#include "platform/file_cache.h"
#include "platform/tree_removal.h"
#include "platform/user_owned.h"

namespace tovix::package {
namespace {

namespace fs = std::filesystem;

constexpr const char* kManifest = ".kept";
// 2: each file's line lists its frames' checksums after its size and time.
constexpr const char* kManifestHead = "tovix kept knowledge 2";
constexpr const char* kWritingPrefix = ".writing-";
constexpr const char* kWriterMark = ".writer";
constexpr const char* kCopyPrefix = "knowledge-";
// The copy is loaded rather than the package while it misses at most this
// many more bytes in the file cache than the package does: some 0.1 s of a
// slow disk, less than what making the knowledge costs beyond loading it.
constexpr uint64_t kCacheSlackBytes = uint64_t{16} << 20;
// Free space the disk must keep after the copy.
constexpr uint64_t kSpareBytes = uint64_t{2} << 30;
// A ".writing-" folder without its writer's mark is left alone this long:
// its run may be making it right now.
constexpr auto kMakingGrace = std::chrono::minutes(1);

std::string hex(uint64_t value, int digits) {
  char text[17];
  std::snprintf(text, sizeof text, "%0*" PRIx64, digits, value);
  return text;
}

// Whether the last component of `path` starts with `prefix` (ASCII), in the
// system's own spelling of names.
bool named_with(const fs::path& path, const char* prefix) {
  return path.filename().native().starts_with(fs::path(prefix).native());
}

fs::path kept_path(const fs::path& folder, const Entry& e) { return folder / fs::u8path(e.path); }

// "size time" of the file at `path`, as .kept lists it; empty when it cannot
// be told.
std::string file_stamp(const fs::path& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  if (error) return {};
  const fs::file_time_type time = fs::last_write_time(path, error);
  if (error) return {};
  return std::to_string(size) + " " + std::to_string(time.time_since_epoch().count());
}

// Makes the folders from `top` (which exists) down to `folder`, each the
// user's alone; false when one cannot be made or is not a real folder.
bool make_private_folders(const fs::path& top, const fs::path& folder) {
  std::error_code error;
  fs::path at = top;
  for (const fs::path& part : folder.lexically_relative(top)) {
    if (part == ".") continue;
    at /= part;
    fs::create_directory(at, error);
    // Not through a link: the permissions below would reach its target.
    if (error || fs::symlink_status(at, error).type() != fs::file_type::directory) return false;
    fs::permissions(at, fs::perms::owner_all, error);
    if (error || !platform::is_user_owned(at)) return false;
  }
  return true;
}

// Whether every byte of the kept files still gives the checksums listed for
// their frames. Reads the frames on two threads, each through a buffer of
// the largest frame.
bool same_bytes(const std::vector<fs::path>& files, const std::vector<const Entry*>& entries,
                const std::vector<std::vector<uint64_t>>& checksums) {
  struct Piece {
    size_t file;
    uint64_t offset;
    uint64_t size;
    uint64_t checksum;
  };
  std::vector<Piece> pieces;
  for (size_t i = 0; i < entries.size(); ++i) {
    uint64_t at = 0;
    for (size_t j = 0; j < entries[i]->frames.size(); ++j) {
      const uint64_t size = entries[i]->frames[j].size;
      pieces.push_back({i, at, size, checksums[i][j]});
      at += size;
    }
  }
  std::atomic<size_t> next{0};
  std::atomic<bool> same{true};
  run_on_two_threads([&](int /*thread*/) {
    std::unique_ptr<char[]> buffer(new char[kFrameBytes]);
    size_t open_index = SIZE_MAX;
    platform::File file;
    for (size_t p; same.load(std::memory_order_relaxed) &&
                   (p = next.fetch_add(1, std::memory_order_relaxed)) < pieces.size();) {
      const Piece& piece = pieces[p];
      if (piece.file != open_index) {
        file = platform::File::open_for_reading(files[piece.file]);
        open_index = piece.file;
      }
      if (!file.is_open() || !file.read_at(piece.offset, buffer.get(), piece.size) ||
          checksum(std::string_view(buffer.get(), piece.size)) != piece.checksum)
        same.store(false, std::memory_order_relaxed);
    }
  });
  return same.load();
}

}  // namespace

KeptKnowledge::KeptKnowledge(const PackageFile& package, const fs::path& cache,
                             platform::PrivateDirectory* exit_cleanup)
    : package_(package), exit_cleanup_(exit_cleanup), root_(cache / "tovix") {
  for (const Entry& e : package.entries())
    if (e.section == Section::kKnowledge) entries_.push_back(&e);
  id_ = hex(package.trailer().index_checksum, 16) + hex(package.trailer().payload_size, 12);
  name_ = kCopyPrefix + id_;
  folder_ = root_ / name_;
}

std::optional<std::vector<fs::path>> KeptKnowledge::listed_files(
    std::vector<std::vector<uint64_t>>* checksums) const {
  if (!platform::is_user_owned(root_) || !platform::is_user_owned(folder_)) return std::nullopt;
  const fs::path manifest_path = folder_ / kManifest;
  if (!platform::is_user_owned(manifest_path)) return std::nullopt;
  std::ifstream manifest(manifest_path, std::ios::binary);
  std::string line;
  if (!std::getline(manifest, line) || line != kManifestHead) return std::nullopt;
  std::vector<fs::path> files;
  files.reserve(entries_.size());
  std::set<fs::path> folders_checked;
  for (const Entry* e : entries_) {
    fs::path path = kept_path(folder_, *e);
    // The file and each folder between it and the copy's own.
    if (!platform::is_user_owned(path)) return std::nullopt;
    for (fs::path up = path.parent_path(); up != folder_ && up.has_relative_path();
         up = up.parent_path()) {
      if (!folders_checked.insert(up).second) break;
      if (!platform::is_user_owned(up)) return std::nullopt;
    }
    if (!std::getline(manifest, line)) return std::nullopt;
    std::istringstream fields(line);
    std::string listed, time;
    fields >> listed >> time;
    listed += ' ';
    listed += time;
    const std::string stamp = file_stamp(path);
    if (stamp.empty() || listed != stamp) return std::nullopt;
    std::vector<uint64_t> sums;
    for (std::string word; fields >> word;) {
      uint64_t value = 0;
      if (word.size() != 16 || std::sscanf(word.c_str(), "%16" SCNx64, &value) != 1)
        return std::nullopt;
      sums.push_back(value);
    }
    if (sums.size() != e->frames.size()) return std::nullopt;
    checksums->push_back(std::move(sums));
    files.push_back(std::move(path));
  }
  if (std::getline(manifest, line)) return std::nullopt;  // lists more files than are packed
  return files;
}

std::optional<std::vector<fs::path>> KeptKnowledge::files() const {
  try {
    std::vector<std::vector<uint64_t>> checksums;
    std::optional<std::vector<fs::path>> files = listed_files(&checksums);
    if (!files) return std::nullopt;
    if (!same_bytes(*files, entries_, checksums)) {
      changed_.store(true);
      return std::nullopt;
    }
    return files;
  } catch (const std::exception&) {
    return std::nullopt;  // no memory, or no thread
  }
}

bool KeptKnowledge::cheaper_than_package() const {
  try {
    const std::optional<uint64_t> package_cached = platform::cached_bytes(package_.path());
    const std::optional<uint64_t> package_size = platform::regular_file_size(package_.path());
    if (!package_cached || !package_size) return false;
    const uint64_t package_missing = *package_size - std::min(*package_size, *package_cached);
    uint64_t copy_missing = 0;
    for (const Entry* e : entries_) {
      const std::optional<uint64_t> cached = platform::cached_bytes(kept_path(folder_, *e));
      if (!cached) return false;
      copy_missing += e->size - std::min(e->size, *cached);
      if (copy_missing > package_missing + kCacheSlackBytes) return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;  // no memory for a path
  }
}

bool KeptKnowledge::listed_whole() const {
  std::vector<std::vector<uint64_t>> checksums;
  return !changed_.load() && listed_files(&checksums).has_value();
}

bool KeptKnowledge::worth_keeping() const {
  return platform::cached_bytes(package_.path()).has_value();
}

void KeptKnowledge::remove_copies() const noexcept {
  remove_leftovers();
  try {
    std::error_code error;
    for (const fs::directory_entry& copy : fs::directory_iterator(root_, error))
      if (named_with(copy.path(), kCopyPrefix)) platform::remove_tree(copy.path());
  } catch (const std::exception&) {
    // No memory for a path: a later run tries again.
  }
}

bool KeptKnowledge::keep(const std::atomic<bool>& stop) {
  try {
    return try_to_keep(stop);
  } catch (const std::exception&) {
    return false;  // a folder that cannot be listed, or no memory
  }
}

bool KeptKnowledge::try_to_keep(const std::atomic<bool>& stop) {
  remove_leftovers();
  // A copy listed whole stays: its bytes are read when it is loaded, not
  // here (a cold disk would read it all for nothing).
  if (listed_whole()) return true;
  std::error_code error;
  fs::create_directories(root_.parent_path(), error);
  if (error || !make_private_folders(root_.parent_path(), root_)) return false;
  uint64_t total = 0;
  for (const Entry* e : entries_) total += e->size;
  const fs::space_info space = fs::space(root_, error);
  if (error || space.available < total + kSpareBytes) return false;

  std::random_device random;
  const fs::path part =
      root_ / (kWritingPrefix + id_ + "-" + hex((uint64_t{random()} << 32) | random(), 16));
  if (!fs::create_directory(part, error) || error) return false;
  {
    MutexLock lock(mutex_);
    writing_ = part;
    if (exit_cleanup_ != nullptr) exit_cleanup_->remove_at_exit(part);
    std::optional<platform::LiveMark> mark = platform::LiveMark::make(part / kWriterMark);
    if (mark) writer_ = std::move(*mark);
  }
  fs::permissions(part, fs::perms::owner_all, error);
  bool kept = !error && !stop.load() && write(part, stop);
  {
    // The mark goes before the rename: Windows renames no folder that holds
    // an open file. Without its mark the folder is young, and a run
    // sweeping leftovers leaves it alone.
    MutexLock lock(mutex_);
    writer_.release();
    fs::remove(part / kWriterMark, error);
  }
  if (kept && !stop.load()) {
    // A copy cut short or changed since is replaced; a whole one that
    // another run put in place meanwhile makes the rename fail.
    if (!listed_whole()) platform::remove_tree(folder_);
    fs::rename(part, folder_, error);
    kept = !error;
    if (kept) changed_.store(false);
  } else {
    kept = false;
  }
  {
    MutexLock lock(mutex_);
    if (!kept) platform::remove_tree(part);
    if (exit_cleanup_ != nullptr) exit_cleanup_->forget_at_exit(part);
    writing_.clear();
  }
  if (!kept) return !stop.load() && listed_whole();
  // Copies of other packages go: the cache holds the one in use.
  for (const fs::directory_entry& other : fs::directory_iterator(root_, error)) {
    if (named_with(other.path(), kCopyPrefix) && other.path().filename() != name_)
      platform::remove_tree(other.path());
  }
  return true;
}

bool KeptKnowledge::write(const fs::path& part, const std::atomic<bool>& stop) const {
  try {
    FrameDecompressor decompressor(package_);
    std::vector<char> frame_bytes;
    std::ostringstream manifest;
    manifest << kManifestHead << '\n';
    for (const Entry* e : entries_) {
      if (stop.load(std::memory_order_relaxed)) return false;
      const fs::path path = kept_path(part, *e);
      if (!make_private_folders(part, path.parent_path())) return false;
      std::string sums;
      {
        const platform::File file = platform::File::create_for_writing(path, false);
        if (!file.is_open()) return false;
        uint64_t at = 0;
        for (const Frame& f : e->frames) {
          if (stop.load(std::memory_order_relaxed)) return false;
          frame_bytes.resize(f.size);
          decompressor.decompress(*e, f, frame_bytes.data());
          if (!file.write_at(at, frame_bytes.data(), f.size)) return false;
          sums += ' ';
          sums += hex(checksum(std::string_view(frame_bytes.data(), f.size)), 16);
          at += f.size;
        }
      }
      const std::string stamp = file_stamp(path);
      if (stamp.empty()) return false;
      manifest << stamp << sums << '\n';
    }
    const std::string text = manifest.str();
    const platform::File file = platform::File::create_for_writing(part / kManifest, false);
    return file.is_open() && file.write_at(0, text.data(), text.size());
  } catch (const std::exception&) {
    return false;  // a damaged frame, or no memory: no copy
  }
}

void KeptKnowledge::remove_leftovers() const noexcept {
  try {
    std::error_code error;
    const auto now = fs::file_time_type::clock::now();
    for (const fs::directory_entry& entry : fs::directory_iterator(root_, error)) {
      const fs::path& path = entry.path();
      if (!named_with(path, kWritingPrefix)) continue;
      // A link, or a folder not the user's, is never written into nor
      // followed; a folder whose writer's mark nobody holds was left by a
      // run that is gone; one without a mark is being made, unless old.
      bool dead = !platform::is_user_owned(path);
      if (!dead && !platform::LiveMark::is_held(path / kWriterMark)) {
        if (fs::exists(fs::symlink_status(path / kWriterMark, error))) {
          dead = true;
        } else {
          std::error_code time_error;
          const fs::file_time_type time = fs::last_write_time(path, time_error);
          dead = !time_error && now - time > kMakingGrace;
        }
      }
      if (dead) platform::remove_tree(path);
    }
  } catch (const std::exception&) {
    // No memory for a path: a later run tries again.
  }
}

void KeptKnowledge::abandon() noexcept {
  MutexLock lock(mutex_);
  if (writing_.empty()) return;
  writer_.release();
  platform::remove_tree(writing_);
  writing_.clear();
}

}  // namespace tovix::package
