// Folder walk in load order (see folder_walk.h).
#include "knowledge/folder_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

namespace tovix {

// Gathers file paths by recursive directory listing. list_knowledge_files checks the root, then
// walk appends matches to one vector shared by the whole recursion, holding subfolders back until
// the current folder's own files are in.
bool has_txt_extension(std::string_view name) {
  // Shorter names would make the subtraction below wrap around; ".txt" alone passes.
  if (name.size() < 4) return false;
  std::string_view tail = name.substr(name.size() - 4);
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
  return tail[0] == '.' && lower(tail[1]) == 't' && lower(tail[2]) == 'x' && lower(tail[3]) == 't';
}

namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

void walk(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return;
  std::vector<std::filesystem::path> subfolders;
  while (dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::filesystem::path path = folder / entry->d_name;
    bool is_link = entry->d_type == DT_LNK;
    bool is_dir = entry->d_type == DT_DIR;
    // Some file systems report no type in the listing; lstat supplies it without following links,
    // so a link is still recognised as one.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) continue;
      is_link = S_ISLNK(st.st_mode);
      is_dir = S_ISDIR(st.st_mode);
    }
    if (is_link) {
      // A link counts as what it points to; a link to a directory is never walked.
      struct stat target;
      // If stat fails, as for a dangling link, the entry goes on to the name check and can still
      // be listed.
      if (stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) continue;
    } else if (is_dir) {
      subfolders.push_back(std::move(path));
      continue;
    }
    if (has_txt_extension(name)) out.push_back(std::move(path));
  }
  // Closed before recursing, so only one directory stream is open at a time, however deep the
  // tree.
  dir.reset();
  for (const auto& sub : subfolders) walk(sub, out);
}

}  // namespace

std::vector<std::filesystem::path> list_knowledge_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return files;
  walk(folder, files);
  return files;
}

}  // namespace tovix
