// Unpacking a package for this run (see unpacked_package.h).
#include "app/package/unpacked_package.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace tovix::package {
namespace {

// The loader maps files from this size on and reads smaller ones.
constexpr uint64_t kMemoryFileFrom = uint64_t{256} << 10;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

[[noreturn]] void system_failure(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Opens (making it when missing) the folder `name` in `parent`. Links are
// never followed: every folder and file below the package's directory was
// made by this process, and a name that is already something else is damage.
Descriptor open_folder(int parent, const std::string& name) {
  if (mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) system_failure("making " + name);
  Descriptor fd(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    // A link or a file of the same name was unpacked before: a packed file
    // is named as a folder too.
    if (errno == ELOOP || errno == ENOTDIR)
      throw PackageError("the package is damaged: " + name + " is both a file and a folder");
    system_failure("opening " + name);
  }
  return fd;
}

// The folder that holds `path` below `root` (made as needed), and the
// path's last component in `leaf`.
Descriptor open_parent(int root, const std::string& path, std::string& leaf) {
  Descriptor folder(dup(root));
  if (folder.get() < 0) system_failure("dup");
  size_t start = 0;
  for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
    folder = open_folder(folder.get(), path.substr(start, slash - start));
  leaf = path.substr(start);
  return folder;
}

// Makes room for `wanted` more open descriptors if the soft limit is too
// low; returns how many of them may be opened.
size_t descriptors_available(size_t wanted) {
  constexpr size_t kReserve = 256;  // for everything else the program opens
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const rlim_t needed = static_cast<rlim_t>(wanted + kReserve);
  if (limit.rlim_cur < needed) {
    limit.rlim_cur = std::min(needed, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur > kReserve ? static_cast<size_t>(limit.rlim_cur - kReserve) : 0;
}

}  // namespace

const char* section_folder(Section section) {
  switch (section) {
    case Section::kKnowledge:
      return "知识库";
    case Section::kTclLibrary:
      return "tcl8.6";
    case Section::kTkLibrary:
      return "tk8.6";
    case Section::kFont:
      return "fonts";
  }
  return "other";
}

UnpackedPackage::UnpackedPackage(std::unique_ptr<PackageFile> package)
    : package_(std::move(package)), directory_("tovix-"), base_(directory_.path()) {
  try {
    unpack_section(Section::kTclLibrary, section_folder(Section::kTclLibrary), false);
    unpack_section(Section::kTkLibrary, section_folder(Section::kTkLibrary), false);
  } catch (...) {
    remove();
    throw;
  }
}

void UnpackedPackage::unpack_knowledge() {
  // Memory files are reached through /proc/self/fd; without /proc, every
  // file is written into the directory instead.
  const bool memory_files = access("/proc/self/fd", X_OK) == 0;
  unpack_section(Section::kKnowledge, section_folder(Section::kKnowledge), memory_files);
  // The face is unpacked only when needed, but damage to it is reported now,
  // like any other.
  for (const Entry& e : package_->entries())
    if (e.section == Section::kFont) package_->verify(e);
}

void UnpackedPackage::unpack_section(Section section, const char* folder, bool memory_files) {
  Descriptor root = open_folder(directory_.fd(), folder);
  size_t large = 0;
  for (const Entry& e : package_->entries())
    large += e.section == section && e.size >= kMemoryFileFrom;
  size_t memory_file_room = memory_files && large > 0 ? descriptors_available(large) : 0;

  // Files written into the directory are unpacked a batch at a time, so
  // that any number of them fits in the descriptor limit; memory files stay
  // open (their links lead through their descriptors) and are few.
  constexpr size_t kBatch = 128;
  std::vector<Descriptor> written;
  std::vector<PackageFile::Target> targets;
  auto unpack_batch = [&] {
    package_->extract(targets);
    targets.clear();
    written.clear();
  };
  for (const Entry& e : package_->entries()) {
    if (e.section != section) continue;
    std::string leaf;
    Descriptor parent = open_parent(root.get(), e.path, leaf);
    if (e.size >= kMemoryFileFrom && memory_file_room > 0) {
      --memory_file_room;
      Descriptor file(memfd_create("tovix-knowledge", MFD_CLOEXEC));
      if (file.get() < 0) system_failure("memfd_create");
      const std::string link = "/proc/self/fd/" + std::to_string(file.get());
      if (symlinkat(link.c_str(), parent.get(), leaf.c_str()) != 0) {
        if (errno == EEXIST)
          throw PackageError("the package is damaged: " + e.path + " is packed twice");
        system_failure("unpacking " + e.path);
      }
      targets.push_back({&e, file.get()});
      memory_files_.push_back(file.release());
    } else {
      Descriptor file(openat(parent.get(), leaf.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (file.get() < 0) {
        if (errno == EEXIST)
          throw PackageError("the package is damaged: " + e.path + " is packed twice");
        system_failure("unpacking " + e.path);
      }
      targets.push_back({&e, file.get()});
      written.push_back(std::move(file));
      if (written.size() == kBatch) unpack_batch();
    }
  }
  unpack_batch();
}

std::optional<std::filesystem::path> UnpackedPackage::carried_font() {
  if (font_) return *font_;
  font_.emplace();
  for (const Entry& e : package_->entries()) {
    if (e.section != Section::kFont) continue;
    try {
      unpack_section(Section::kFont, section_folder(Section::kFont), false);
      font_->emplace(base_ / section_folder(Section::kFont) / e.path);
    } catch (const std::exception&) {
      // Without the face Chinese shows as boxes, but the program still works.
    }
    break;
  }
  return *font_;
}

void UnpackedPackage::knowledge_loaded() {
  const int folder = openat(directory_.fd(), section_folder(Section::kKnowledge),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder >= 0) {
    remove_directory_contents(folder);
    close(folder);
    unlinkat(directory_.fd(), section_folder(Section::kKnowledge), AT_REMOVEDIR);
  }
  for (int fd : memory_files_) close(fd);
  memory_files_.clear();
}

}  // namespace tovix::package
