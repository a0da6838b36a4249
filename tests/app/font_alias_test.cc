// The fontconfig alias that gives "新宋体" a CJK face on Linux.
#include "app/font_alias.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include "app/tcl_text.h"
#include "window_fixture.h"

namespace tovix {
namespace {

// The family fontconfig picks for a request naming `family`, after the
// configuration's substitutions, as a client such as Tk asks for it.
std::string matched_family(const std::string& family) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // Rules that map one family to another take effect here, so this has to run before the match;
  // the null config means fontconfig's current one.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  // Fontconfig returns the closest face even when the family is missing, so callers must compare
  // the name, not just check that one came back.
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string found;
  FcChar8* name = nullptr;
  if (match != nullptr && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch) {
    // The name points into `match`, so it is copied before the pattern is destroyed; without a
    // match `found` stays empty.
    found = reinterpret_cast<const char*>(name);
  }
  if (match != nullptr) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return found;
}

TEST(FontAlias, SongNamesResolveToTheCjkSerifFace) {
  ASSERT_TRUE(font_family_installed(kSongFallbackFamily)) << "fonts-noto-cjk is missing";
  // With the real face present, the match below would not show that the alias works.
  ASSERT_FALSE(font_family_installed("新宋体"));
  ASSERT_TRUE(register_song_font_alias());
  EXPECT_EQ(matched_family("新宋体"), kSongFallbackFamily);
  EXPECT_EQ(matched_family("NSimSun"), kSongFallbackFamily);
}

TEST(FontAlias, InstalledFamilyIsLeftAlone) {
  ASSERT_TRUE(font_family_installed("DejaVu Serif"));
  EXPECT_EQ(alias_family_if_missing("DejaVu Serif", kSongFallbackFamily), FontAlias::kInstalled);
  EXPECT_EQ(matched_family("DejaVu Serif"), "DejaVu Serif");
  // The missing name goes to DejaVu Serif, the family just shown to resolve to itself.
  EXPECT_EQ(alias_family_if_missing("Tovix Test Missing Face", "DejaVu Serif"), FontAlias::kAdded);
  EXPECT_EQ(matched_family("Tovix Test Missing Face"), "DejaVu Serif");
}

class WindowFontTest : public WindowTest {};

TEST_F(WindowFontTest, WindowFontsShowTheCjkFace) {
  open_window([](const std::string&) { return std::vector<std::string>{}; });
  for (const char* font : {"ui_font", "input_font", "button_font"}) {
    // "font actual" reports the family Tk resolved, not the one requested.
    EXPECT_EQ(tcl(std::string("font actual ") + font + " -family"), kSongFallbackFamily) << font;
  }
  // The loop compares families only, so a lost bold would pass it unnoticed.
  EXPECT_EQ(tcl("font actual button_font -weight"), "bold");
}

}  // namespace
}  // namespace tovix
