// Keeping a package's knowledge between runs (see kept_knowledge.h).
#include "app/package/kept_knowledge.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <system_error>

#include "platform/file.h"

namespace tovix::package {
namespace {

namespace fs = std::filesystem;

constexpr const char* kManifest = ".kept";
constexpr const char* kManifestHead = "tovix kept knowledge 1";
constexpr const char* kWritingPrefix = ".writing-";
constexpr const char* kCopyPrefix = "knowledge-";
// Free space the disk must keep after the copy.
constexpr uint64_t kSpareBytes = uint64_t{2} << 30;
// A copy being written for longer than this was left by a killed run.
constexpr auto kLeftoverAge = std::chrono::minutes(10);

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

}  // namespace

KeptKnowledge::KeptKnowledge(const PackageFile& package, const fs::path& cache)
    : package_(package), root_(cache / "tovix") {
  for (const Entry& e : package.entries())
    if (e.section == Section::kKnowledge) entries_.push_back(&e);
  id_ = hex(package.trailer().index_checksum, 16) + hex(package.trailer().payload_size, 12);
  name_ = kCopyPrefix + id_;
  folder_ = root_ / name_;
}

std::optional<std::vector<fs::path>> KeptKnowledge::files() const {
  std::ifstream manifest(folder_ / kManifest, std::ios::binary);
  std::string line;
  if (!std::getline(manifest, line) || line != kManifestHead) return std::nullopt;
  std::vector<fs::path> files;
  files.reserve(entries_.size());
  for (const Entry* e : entries_) {
    fs::path path = kept_path(folder_, *e);
    if (!std::getline(manifest, line) || line.empty() || line != file_stamp(path))
      return std::nullopt;
    files.push_back(std::move(path));
  }
  if (std::getline(manifest, line)) return std::nullopt;  // lists more files than are packed
  return files;
}

bool KeptKnowledge::keep(const std::atomic<bool>& stop) {
  try {
    return try_to_keep(stop);
  } catch (const std::exception&) {
    return false;  // a folder that cannot be listed, or no memory
  }
}

bool KeptKnowledge::try_to_keep(const std::atomic<bool>& stop) {
  if (files()) return true;
  std::error_code error;
  fs::create_directories(root_, error);
  if (error) return false;
  fs::permissions(root_, fs::perms::owner_all, error);
  uint64_t total = 0;
  for (const Entry* e : entries_) total += e->size;
  const fs::space_info space = fs::space(root_, error);
  if (error || space.available < total + kSpareBytes) return false;
  remove_leftovers();

  std::random_device random;
  const fs::path part =
      root_ / (kWritingPrefix + id_ + "-" + hex((uint64_t{random()} << 32) | random(), 16));
  if (!fs::create_directory(part, error) || error) return false;
  {
    MutexLock lock(mutex_);
    writing_ = part;
  }
  bool kept = write(part, stop);
  if (kept) {
    // A copy cut short or changed since is replaced; a whole one that
    // another run put in place meanwhile makes the rename fail.
    if (!files()) fs::remove_all(folder_, error);
    fs::rename(part, folder_, error);
    kept = !error;
  }
  {
    MutexLock lock(mutex_);
    writing_.clear();
  }
  if (!kept) {
    fs::remove_all(part, error);
    return files().has_value();
  }
  // Copies of other packages go: the cache holds the one in use.
  for (const fs::directory_entry& other : fs::directory_iterator(root_, error)) {
    if (named_with(other.path(), kCopyPrefix) && other.path().filename() != name_)
      fs::remove_all(other.path(), error);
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
      const fs::path path = kept_path(part, *e);
      std::error_code error;
      fs::create_directories(path.parent_path(), error);
      if (error) return false;
      {
        const platform::File file = platform::File::create_for_writing(path, false);
        if (!file.is_open()) return false;
        uint64_t at = 0;
        for (const Frame& f : e->frames) {
          if (stop.load(std::memory_order_relaxed)) return false;
          frame_bytes.resize(f.size);
          decompressor.decompress(*e, f, frame_bytes.data());
          if (!file.write_at(at, frame_bytes.data(), f.size)) return false;
          at += f.size;
        }
      }
      const std::string stamp = file_stamp(path);
      if (stamp.empty()) return false;
      manifest << stamp << '\n';
    }
    const std::string text = manifest.str();
    const platform::File file = platform::File::create_for_writing(part / kManifest, false);
    return file.is_open() && file.write_at(0, text.data(), text.size());
  } catch (const std::exception&) {
    return false;  // a damaged frame, or no memory: no copy
  }
}

void KeptKnowledge::remove_leftovers() const {
  std::error_code error;
  const auto now = fs::file_time_type::clock::now();
  for (const fs::directory_entry& entry : fs::directory_iterator(root_, error)) {
    if (!named_with(entry.path(), kWritingPrefix)) continue;
    std::error_code time_error;
    const fs::file_time_type time = entry.last_write_time(time_error);
    if (!time_error && now - time > kLeftoverAge) fs::remove_all(entry.path(), time_error);
  }
}

void KeptKnowledge::abandon() noexcept {
  MutexLock lock(mutex_);
  if (writing_.empty()) return;
  std::error_code error;
  fs::remove_all(writing_, error);
  writing_.clear();
}

}  // namespace tovix::package
