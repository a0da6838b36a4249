// Folder walk in load order (see folder_walk.h).
#include "knowledge/folder_walk.h"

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

void walk(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out,
          const std::function<void(const std::filesystem::path&, size_t)>& ignored) {
  std::vector<std::filesystem::path> subfolders;
  platform::list_folder(
      folder, [&](const std::filesystem::path::string_type& name, platform::EntryKind kind) {
        switch (kind) {
          case platform::EntryKind::kDirectory:
            subfolders.push_back(folder / name);
            break;
          case platform::EntryKind::kLinkToDirectory:
            break;  // never walked, never read
          case platform::EntryKind::kFile:
            if (ends_in_txt(std::basic_string_view<std::filesystem::path::value_type>(name)))
              out.push_back(folder / name);
            else if (ignored)
              ignored(folder / name, out.size());
            break;
        }
      });
  for (const auto& sub : subfolders) walk(sub, out, ignored);
}

}  // namespace

std::vector<std::filesystem::path> list_knowledge_files(
    const std::filesystem::path& folder,
    const std::function<void(const std::filesystem::path&, size_t)>& ignored) {
  std::vector<std::filesystem::path> files;
  if (platform::is_directory(folder)) walk(folder, files, ignored);
  return files;
}

}  // namespace tovix
