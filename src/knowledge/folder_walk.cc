// Folder walk in load order (see folder_walk.h).
#include "knowledge/folder_walk.h"

#include <iterator>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/folder_listing.h"

namespace tovix {
namespace {

// True when `name` ends in ".txt" in any ASCII letter case; `Char` is char
// for names as Linux gives them, wchar_t for Windows' UTF-16.
template <typename Char>
bool ends_in_txt(std::basic_string_view<Char> name) {
  if (name.size() < 4) return false;
  auto lower = [](Char c) { return (c >= 'A' && c <= 'Z') ? Char(c - 'A' + 'a') : c; };
  const Char* tail = name.data() + name.size() - 4;
  return tail[0] == '.' && lower(tail[1]) == 't' && lower(tail[2]) == 'x' && lower(tail[3]) == 't';
}

}  // namespace

std::vector<std::filesystem::path> list_knowledge_files(const std::filesystem::path& folder,
                                                        const PassedOver& ignored,
                                                        const PassedOver& unlisted) {
  std::vector<std::filesystem::path> out;
  if (!platform::is_directory(folder)) return out;
  // The folders still to walk, the next on top: a folder's subfolders go on
  // in reverse listing order, so that the first is walked (all of it) next.
  // Kept here rather than on the call stack, which a tree thousands of
  // folders deep would overflow.
  std::vector<std::filesystem::path> to_walk = {folder};
  std::vector<std::filesystem::path> subfolders;
  while (!to_walk.empty()) {
    const std::filesystem::path here = std::move(to_walk.back());
    to_walk.pop_back();
    subfolders.clear();
    const bool listed = platform::list_folder(
        here, [&](const std::filesystem::path::string_type& name, platform::EntryKind kind) {
          switch (kind) {
            case platform::EntryKind::kDirectory:
              subfolders.push_back(here / name);
              break;
            case platform::EntryKind::kLinkToDirectory:
              break;  // never walked, never read
            case platform::EntryKind::kFile:
              if (ends_in_txt(std::basic_string_view<std::filesystem::path::value_type>(name)))
                out.push_back(here / name);
              else if (ignored)
                ignored(here / name, out.size());
              break;
          }
        });
    if (!listed && unlisted) unlisted(here, out.size());
    to_walk.insert(to_walk.end(), std::make_move_iterator(subfolders.rbegin()),
                   std::make_move_iterator(subfolders.rend()));
  }
  return out;
}

}  // namespace tovix
