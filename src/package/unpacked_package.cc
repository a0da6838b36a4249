// Unpacking a package for this run (see unpacked_package.h).
#include "package/unpacked_package.h"

#include <deque>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include "platform/process.h"

namespace tovix::package {
namespace {

[[noreturn]] void system_failure(const std::error_code& error, const std::string& what) {
  throw std::system_error(error, what);
}

// Opens (making it when missing) the folder `name` in `parent`. Links are
// never followed: every folder and file below the package's directory was
// made by this process, and a name that is already something else is damage.
platform::Directory open_folder(const platform::Directory& parent, const std::string& name) {
  std::error_code error;
  platform::Directory folder = parent.folder(name, error);
  if (error) {
    // A link or a file of the same name was unpacked before: a packed file
    // is named as a folder too.
    if (error == std::errc::too_many_symbolic_link_levels || error == std::errc::not_a_directory)
      throw PackageError("the package is damaged: " + name + " is both a file and a folder");
    system_failure(error, "opening " + name);
  }
  return folder;
}

// The folders below one root, each opened (made as needed) once: a section
// has hundreds of files in a few folders, and every folder opened is a few
// system calls more (under Wine, each a round trip to its server).
class Folders {
 public:
  explicit Folders(platform::Directory root) { opened_.emplace("", std::move(root)); }

  // The folder that holds `path`, and the path's last component in `leaf`.
  const platform::Directory& parent_of(const std::string& path, std::string& leaf) {
    const size_t slash = path.rfind('/');
    leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder(slash == std::string::npos ? std::string() : path.substr(0, slash));
  }

 private:
  const platform::Directory& folder(const std::string& path) {
    if (auto found = opened_.find(path); found != opened_.end()) return found->second;
    std::string leaf;
    const platform::Directory& parent = parent_of(path, leaf);
    platform::Directory opened = open_folder(parent, leaf);
    return opened_.emplace(path, std::move(opened)).first->second;
  }

  std::map<std::string, platform::Directory> opened_;
};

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
    case Section::kProgram:
      return "programs";
  }
  return "other";
}

UnpackedPackage::UnpackedPackage(std::unique_ptr<PackageFile> package)
    : package_(std::move(package)),
      directory_("tovix-"),
      base_(directory_.path()),
      knowledge_(*package_) {
  if (std::optional<std::filesystem::path> cache = platform::user_cache_folder())
    kept_.emplace(*package_, *cache, &directory_);
  try {
    unpack_section(Section::kTclLibrary, section_folder(Section::kTclLibrary));
    unpack_section(Section::kTkLibrary, section_folder(Section::kTkLibrary));
  } catch (...) {
    remove();
    throw;
  }
}

void UnpackedPackage::check_unpacked() const {
  if (std::string failure = knowledge_.failure(); !failure.empty()) throw PackageError(failure);
  // The face is unpacked only when needed, but damage to it is reported now,
  // like any other.
  for (const Entry& e : package_->entries())
    if (e.section == Section::kFont) package_->verify(e);
}

void UnpackedPackage::check_kept() const {
  for (const Entry& e : package_->entries())
    if (e.section == Section::kKnowledge || e.section == Section::kFont) package_->verify(e);
}

void UnpackedPackage::verify_payload() const {
  for (const Entry& e : package_->entries()) package_->verify(e);
}

void UnpackedPackage::unpack_section(Section section, const char* folder) {
  Folders folders(open_folder(directory_.directory(), folder));
  // Files are unpacked a batch at a time, so that any number of them fits in
  // the descriptor limit.
  constexpr size_t kBatch = 128;
  // A deque: the targets point at its files, which must not move.
  std::deque<platform::File> written;
  std::vector<PackageFile::Target> targets;
  auto unpack_batch = [&] {
    package_->extract(targets);
    targets.clear();
    written.clear();
  };
  for (const Entry& e : package_->entries()) {
    if (e.section != section) continue;
    std::string leaf;
    const platform::Directory& parent = folders.parent_of(e.path, leaf);
    std::error_code error;
    auto check = [&] {
      if (error == std::errc::file_exists)
        throw PackageError("the package is damaged: " + e.path + " is packed twice");
      if (error) system_failure(error, "unpacking " + e.path);
    };
    written.push_back(parent.create_file(leaf, error));
    check();
    targets.push_back({&e, &written.back()});
    if (written.size() == kBatch) unpack_batch();
  }
  unpack_batch();
}

std::optional<std::filesystem::path> UnpackedPackage::carried_font() {
  if (font_) return *font_;
  font_.emplace();
  for (const Entry& e : package_->entries()) {
    if (e.section != Section::kFont) continue;
    try {
      unpack_section(Section::kFont, section_folder(Section::kFont));
      font_->emplace(base_ / section_folder(Section::kFont) / e.path);
    } catch (const std::exception&) {
      // Without the face Chinese shows as boxes, but the program still works.
    }
    break;
  }
  return *font_;
}

}  // namespace tovix::package
