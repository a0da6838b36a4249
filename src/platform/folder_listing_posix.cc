// Folder listing with readdir (see folder_listing.h).
#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>

#include "platform/folder_listing.h"

namespace tovix::platform {
namespace {

// Lets the unique_ptr close the stream on every way out, including an exception thrown by `visit`.
struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

bool list_folder(const std::filesystem::path& folder,
                 const std::function<void(const std::filesystem::path::string_type& name,
                                          EntryKind kind)>& visit) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return false;
  std::string name;
  while (dirent* entry = readdir(dir.get())) {
    name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_link = entry->d_type == DT_LNK;
    bool is_dir = entry->d_type == DT_DIR;
    // Some file systems leave the type unknown. lstat, unlike stat, does not follow links, so a
    // link is still recognised; an entry that vanished meanwhile is skipped.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      if (lstat((folder / name).c_str(), &st) != 0) continue;
      is_link = S_ISLNK(st.st_mode);
      is_dir = S_ISDIR(st.st_mode);
    }
    EntryKind kind = is_dir ? EntryKind::kDirectory : EntryKind::kFile;
    if (is_link) {
      // A link counts as what it points to.
      struct stat target;
      // stat follows the link. For a dangling one it fails, and the kind stays kFile.
      if (stat((folder / name).c_str(), &target) == 0 && S_ISDIR(target.st_mode))
        kind = EntryKind::kLinkToDirectory;
    }
    // `name` is overwritten by the next entry, so a visitor must copy it to keep it.
    visit(name, kind);
  }
  return true;
}

}  // namespace tovix::platform
