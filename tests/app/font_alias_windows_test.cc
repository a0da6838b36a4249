// The Song faces on Windows, as GDI lists them: 新宋体 used as it is where
// installed, an alias kept for a missing family, and the carried face
// registered for this process when no installed face covers Chinese.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/chat_window.h"
#include "app/tcl_text.h"
#include "app/tk_interp.h"
#include "platform/font_alias.h"

namespace tovix::platform {
namespace {

// Builds the window in a new interpreter and returns, for each of the
// window's fonts, the family Tk resolved for it and the one it draws "中"
// with.
struct Resolved {
  std::string font;
  std::string family;
  std::string chinese;
};
std::vector<Resolved> window_fonts(std::string& button_weight) {
  Tcl_Interp* interp = create_tk_interp();
  auto window =
      build_chat_window(interp, [](const std::string&) { return std::vector<std::string>{}; });
  eval_texts(interp, {"update"});
  std::vector<Resolved> fonts;
  for (const char* font : {"ui_font", "input_font", "button_font"}) {
    fonts.push_back({font, eval_texts(interp, {"font", "actual", font, "-family"}),
                     eval_texts(interp, {"font", "actual", font, "-family", "--", "中"})});
  }
  button_weight = eval_texts(interp, {"font", "actual", "button_font", "-weight"});
  eval_texts(interp, {"destroy", "."});
  Tcl_DeleteInterp(interp);
  return fonts;
}

// The test command maps 新宋体 onto Noto Serif CJK SC for Wine, standing in
// for the NSimSun of a Windows that has it.
TEST(FontAlias, InstalledSongFaceIsUsedAsItIs) {
  ASSERT_TRUE(font_family_installed("新宋体"));
  ASSERT_TRUE(chinese_font_installed());
  ASSERT_TRUE(register_song_font_alias());
  EXPECT_EQ(resolved_font_family("新宋体"), "新宋体");
  std::string weight;
  for (const Resolved& r : window_fonts(weight)) {
    EXPECT_EQ(r.chinese, r.family) << r.font << " draws Chinese in another face";
  }
  EXPECT_EQ(weight, "bold");
}

TEST(FontAlias, MissingFamilyResolvesToItsStandInWhileThatIsInstalled) {
  ASSERT_TRUE(font_family_installed("DejaVu Serif"));
  ASSERT_FALSE(font_family_installed("Tovix Test Missing Face"));
  EXPECT_EQ(alias_family_if_missing("DejaVu Serif", kSongFallbackFamily), FontAlias::kInstalled);
  EXPECT_EQ(resolved_font_family("DejaVu Serif"), "DejaVu Serif");
  EXPECT_EQ(alias_family_if_missing("Tovix Test Missing Face", "DejaVu Serif"), FontAlias::kAdded);
  EXPECT_EQ(resolved_font_family("Tovix Test Missing Face"), "DejaVu Serif");
  // A stand-in that is missing too leaves the family as asked for.
  EXPECT_EQ(alias_family_if_missing("Tovix Test Other Face", "Tovix Test No Face"),
            FontAlias::kAdded);
  EXPECT_EQ(resolved_font_family("Tovix Test Other Face"), "Tovix Test Other Face");
  EXPECT_EQ(resolved_font_family("Tovix Test Never Aliased"), "Tovix Test Never Aliased");
}

// Run alone by the test command, with the host's CJK fonts hidden from Wine
// and no 新宋体: a Windows without any face that covers Chinese. The window
// then names and draws the carried face, once it is registered.
TEST(CarriedFace, WithoutAChineseFaceTheWindowUsesTheCarriedOne) {
  ASSERT_FALSE(chinese_font_installed()) << "run with the host's CJK fonts hidden";
  ASSERT_FALSE(font_family_installed("新宋体"));
  ASSERT_FALSE(font_family_installed(kSongFallbackFamily));
  ASSERT_TRUE(add_application_font(TOVIX_TEST_SONG_FACE));
  EXPECT_TRUE(chinese_font_installed());
  EXPECT_TRUE(font_family_installed(kSongFallbackFamily));
  std::string weight;
  for (const Resolved& r : window_fonts(weight)) {
    EXPECT_EQ(r.family, kSongFallbackFamily) << r.font;
    EXPECT_EQ(r.chinese, kSongFallbackFamily) << r.font;
  }
  EXPECT_EQ(weight, "bold");
  EXPECT_EQ(resolved_font_family("新宋体"), kSongFallbackFamily);
  EXPECT_EQ(resolved_font_family("NSimSun"), kSongFallbackFamily);
}

}  // namespace
}  // namespace tovix::platform
