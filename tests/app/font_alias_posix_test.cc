// The fontconfig alias that gives "新宋体" a CJK face on Linux.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/chat_window.h"
#include "app/tcl_text.h"
#include "app/tk_interp.h"
#include "platform/font_alias.h"

namespace tovix::platform {
namespace {

// The family fontconfig picks for a request naming `family`, after the
// configuration's substitutions, as a client such as Tk asks for it.
std::string matched_family(const std::string& family) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string found;
  FcChar8* name = nullptr;
  if (match != nullptr && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch) {
    found = reinterpret_cast<const char*>(name);
  }
  if (match != nullptr) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return found;
}

TEST(FontAlias, SongNamesResolveToTheCjkSerifFace) {
  ASSERT_TRUE(font_family_installed(kSongFallbackFamily)) << "fonts-noto-cjk is missing";
  ASSERT_FALSE(font_family_installed("新宋体"));
  ASSERT_TRUE(register_song_font_alias());
  EXPECT_EQ(matched_family("新宋体"), kSongFallbackFamily);
  EXPECT_EQ(matched_family("NSimSun"), kSongFallbackFamily);
}

TEST(FontAlias, InstalledFamilyIsLeftAlone) {
  ASSERT_TRUE(font_family_installed("DejaVu Serif"));
  EXPECT_EQ(alias_family_if_missing("DejaVu Serif", kSongFallbackFamily), FontAlias::kInstalled);
  EXPECT_EQ(matched_family("DejaVu Serif"), "DejaVu Serif");
  EXPECT_EQ(alias_family_if_missing("Tovix Test Missing Face", "DejaVu Serif"), FontAlias::kAdded);
  EXPECT_EQ(matched_family("Tovix Test Missing Face"), "DejaVu Serif");
}

// In a process of its own (a fresh exec, not a fork), so that no earlier test
// has registered the alias: the window must do it itself. The child reports
// every mismatch on stderr and exits with status 1.
TEST(WindowFontDeathTest, WindowFontsShowTheCjkFace) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int mismatches = 0;
        auto expect = [&mismatches](const std::string& what, const std::string& found,
                                    const std::string& wanted) {
          if (found == wanted) return;
          std::fprintf(stderr, "%s: %s, not %s\n", what.c_str(), found.c_str(), wanted.c_str());
          ++mismatches;
        };
        if (matched_family("新宋体") == kSongFallbackFamily) {
          std::fputs("the alias was there before the window was built\n", stderr);
          std::_Exit(2);
        }
        try {
          Tcl_Interp* interp = create_tk_interp();
          auto window = build_chat_window(
              interp, [](const std::string&) { return std::vector<std::string>{}; });
          eval_texts(interp, {"update"});
          for (const char* font : {"ui_font", "input_font", "button_font"}) {
            expect(font, eval_texts(interp, {"font", "actual", font, "-family"}),
                   kSongFallbackFamily);
          }
          expect("button_font weight",
                 eval_texts(interp, {"font", "actual", "button_font", "-weight"}), "bold");
        } catch (const std::exception& e) {
          std::fprintf(stderr, "%s\n", e.what());
          std::_Exit(3);
        }
        std::_Exit(mismatches == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tovix::platform
