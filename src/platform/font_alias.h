// Maps the Windows family names the window asks for onto a CJK face that a
// Debian desktop has.
//
// The window's fonts name the family "新宋体" (also known as "NSimSun"). A
// Linux system normally has no such family, and fontconfig would then fall
// back to a Latin face that shows Chinese as boxes. Before Tk starts, the
// program adds an alias to the process's own fontconfig configuration so that
// both names resolve to "Noto Serif CJK SC", a Song-style face from
// fonts-noto-cjk. A system that really has the family keeps it. Nothing is
// written to disk; the alias lives only in this process.
#pragma once

#include <filesystem>
#include <string>

namespace tovix::platform {

// The face that stands in for "新宋体".
inline constexpr char kSongFallbackFamily[] = "Noto Serif CJK SC";

// True when fontconfig lists at least one font whose family is exactly
// `family`.
bool font_family_installed(const std::string& family);

enum class FontAlias {
  kInstalled,  // the system has the family; nothing was added
  kAdded,      // the alias was added to the current configuration
  kFailed,     // fontconfig could not be initialised or refused the rule
};

// Makes `family` resolve to `fallback` in this process, unless the system
// has `family`.
FontAlias alias_family_if_missing(const std::string& family, const std::string& fallback);

// True when fontconfig knows at least one font that covers Chinese
// (fontconfig's language "zh-cn").
bool chinese_font_installed();

// Adds the font file `file` to this process's fontconfig configuration, as if
// it were installed; nothing is written to disk. False if fontconfig refuses
// it. Call before Tk opens its first font.
bool add_application_font(const std::filesystem::path& file);

// Adds the alias for each of "新宋体" and "NSimSun" that the system lacks.
// Returns false if fontconfig could not be initialised or refused the rules.
// Call on the interface thread before Tk opens its first font.
bool register_song_font_alias();

}  // namespace tovix::platform
