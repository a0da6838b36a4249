// Folder listing with FindFirstFileExW (see folder_listing.h).
#include <windows.h>

#include <memory>

#include "platform/folder_listing.h"
#include "platform/windows_path.h"

namespace tovix::platform {
namespace {

struct FindCloser {
  void operator()(HANDLE h) const { FindClose(h); }
};

}  // namespace

bool list_folder(const std::filesystem::path& folder,
                 const std::function<void(const std::filesystem::path::string_type& name,
                                          EntryKind kind)>& visit) {
  std::wstring pattern = long_path(folder);
  if (pattern.empty()) return false;
  if (!pattern.ends_with(L'\\')) pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                              nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::unique_ptr<void, FindCloser> closer(h);
  std::wstring name;
  do {
    name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const DWORD a = found.dwFileAttributes;
    EntryKind kind = EntryKind::kFile;
    if (a & FILE_ATTRIBUTE_DIRECTORY) {
      // A symbolic link or a junction to a directory is never walked;
      // other reparse points (a synchronised cloud folder, say) are the
      // folders themselves. No real reparse tag is 0: Wine reports a Unix
      // symbolic link to a directory that way.
      const bool link = (a & FILE_ATTRIBUTE_REPARSE_POINT) &&
                        (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
                         found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT || found.dwReserved0 == 0);
      kind = link ? EntryKind::kLinkToDirectory : EntryKind::kDirectory;
    }
    visit(name, kind);
  } while (FindNextFileW(h, &found));
  return true;
}

}  // namespace tovix::platform
