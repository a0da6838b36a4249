// Makes the Windows family names the window asks for resolve to a CJK face,
// and adds the Song face a package carries to this process alone.
//
// The window's fonts name the family "新宋体" (also known as "NSimSun").
//
// Linux: a system normally has no such family, and fontconfig would then
// fall back to a Latin face that shows Chinese as boxes. Before Tk starts,
// the program adds an alias to the process's own fontconfig configuration so
// that both names resolve to "Noto Serif CJK SC", a Song-style face from
// fonts-noto-cjk. A system that really has the family keeps it. Nothing is
// written to disk; the alias lives only in this process.
//
// Windows: NSimSun is normally installed and used as it is. GDI has no alias
// a process could add for itself, so an alias for a missing family is kept
// here, and the window asks `resolved_font_family` which family to name: the
// stand-in, once it is there (typically the carried face, added for this
// process with AddFontResourceExW and FR_PRIVATE). Fonts are listed by GDI
// (EnumFontFamiliesExW), which counts the process's private fonts too.
#pragma once

#include <filesystem>
#include <string>

namespace tovix::platform {

// The face that stands in for "新宋体".
inline constexpr char kSongFallbackFamily[] = "Noto Serif CJK SC";

// True when the system (fontconfig; GDI) lists at least one font whose
// family is exactly `family`.
bool font_family_installed(const std::string& family);

enum class FontAlias {
  kInstalled,  // the system has the family; nothing was added
  kAdded,      // the alias was added to the current configuration
  kFailed,     // fontconfig could not be initialised or refused the rule
};

// Makes `family` resolve to `fallback` in this process, unless the system
// has `family` (on Windows: through resolved_font_family).
FontAlias alias_family_if_missing(const std::string& family, const std::string& fallback);

// True when at least one font covers Chinese (fontconfig's language
// "zh-cn"; GDI's simplified Chinese character set, GB2312).
bool chinese_font_installed();

// Adds the font file `file` to this process alone, as if it were installed
// (fontconfig's application fonts; GDI's private fonts); nothing is written
// to disk. False if the system refuses it. Call before Tk opens its first
// font.
bool add_application_font(const std::filesystem::path& file);
// Windows: takes the fonts add_application_font added away again, so that
// GDI lets go of their files and they can be removed (call it on the way
// out). Linux: nothing to do (an open file can be removed), and safe in a
// signal handler.
void remove_application_fonts() noexcept;

// Adds the alias for each of "新宋体" and "NSimSun" that the system lacks.
// Returns false if fontconfig could not be initialised or refused the rules.
// Call on the interface thread before Tk opens its first font.
bool register_song_font_alias();

// The family a font asking for `family` is to name. Linux: `family` itself,
// which fontconfig resolves. Windows: `family` when it is installed, or when
// no alias was added for it or its stand-in is missing; otherwise the
// stand-in.
std::string resolved_font_family(const std::string& family);

}  // namespace tovix::platform
