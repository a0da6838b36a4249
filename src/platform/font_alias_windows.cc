// "新宋体"/"NSimSun" and the carried Song face on Windows, through GDI.
//
// GDI has no alias a process can add for itself (FontSubstitutes is a
// machine-wide registry key that needs an administrator), so the alias is
// kept here and applied where the window names its fonts: see
// resolved_font_family.
#include <windows.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/font_alias.h"

namespace tovix::platform {
namespace {

std::mutex aliases_mutex;
// The families added by alias_family_if_missing, each with its stand-in.
std::map<std::string, std::string>& aliases() {
  static std::map<std::string, std::string> table;
  return table;
}

// `text` in UTF-16; empty when it is not valid UTF-8.
std::wstring to_wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      wide.data(), n);
  return wide;
}

int CALLBACK note_font(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;  // one is enough
}

// True when GDI enumerates at least one font for `query` on the screen
// (fonts this process added privately included).
bool any_font(LOGFONTW query) {
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return false;
  bool found = false;
  EnumFontFamiliesExW(screen, &query, note_font, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

}  // namespace

bool font_family_installed(const std::string& family) {
  const std::wstring name = to_wide(family);
  if (name.empty() || name.size() >= LF_FACESIZE) return false;
  LOGFONTW query{};
  query.lfCharSet = DEFAULT_CHARSET;
  name.copy(query.lfFaceName, name.size());
  return any_font(query);
}

bool chinese_font_installed() {
  // Any family, as long as it covers the simplified Chinese code page.
  LOGFONTW query{};
  query.lfCharSet = GB2312_CHARSET;
  return any_font(query);
}

// The files add_application_font added, for remove_application_fonts.
std::mutex added_mutex;
std::vector<std::wstring>& added_fonts() {
  static auto* added = new std::vector<std::wstring>;  // never destroyed: used on the way out
  return *added;
}

bool add_application_font(const std::filesystem::path& file) {
  // FR_PRIVATE: for this process only, and gone when it ends.
  if (AddFontResourceExW(file.c_str(), FR_PRIVATE, nullptr) == 0) return false;
  std::lock_guard lock(added_mutex);
  added_fonts().push_back(file.wstring());
  return true;
}

void remove_application_fonts() noexcept {
  std::lock_guard lock(added_mutex);
  for (const std::wstring& file : added_fonts())
    RemoveFontResourceExW(file.c_str(), FR_PRIVATE, nullptr);
  added_fonts().clear();
}

FontAlias alias_family_if_missing(const std::string& family, const std::string& fallback) {
  const std::wstring name = to_wide(family);
  if (name.empty() || name.size() >= LF_FACESIZE) return FontAlias::kFailed;
  if (font_family_installed(family)) return FontAlias::kInstalled;
  std::lock_guard lock(aliases_mutex);
  aliases()[family] = fallback;
  return FontAlias::kAdded;
}

std::string resolved_font_family(const std::string& family) {
  std::string fallback;
  {
    std::lock_guard lock(aliases_mutex);
    const auto alias = aliases().find(family);
    if (alias == aliases().end()) return family;
    fallback = alias->second;
  }
  // Checked now rather than when the alias was added: the stand-in may have
  // been added to the process since, and the family installed meanwhile.
  if (font_family_installed(family) || !font_family_installed(fallback)) return family;
  return fallback;
}

}  // namespace tovix::platform
