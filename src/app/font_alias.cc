// In-process fontconfig alias from "新宋体"/"NSimSun" to a Song-style CJK face.
#include "app/font_alias.h"

#include <fontconfig/fontconfig.h>

#include <mutex>

namespace tovix {
namespace {

const FcChar8* fc_text(const std::string& text) { return reinterpret_cast<const FcChar8*>(text.c_str()); }

// One <alias> rule: a pattern naming `family` also accepts the fallback face,
// which comes right after `family` in the family list and so wins whenever
// `family` itself is missing.
std::string alias_rule(const std::string& family) {
  return "  <alias binding=\"same\">\n    <family>" + family + "</family>\n    <accept><family>" +
         kSongFallbackFamily + "</family></accept>\n  </alias>\n";
}

bool register_once() {
  if (!FcInit()) return false;
  std::string rules;
  for (const std::string family : {"新宋体", "NSimSun"}) {
    if (!font_family_installed(family)) rules += alias_rule(family);
  }
  if (rules.empty()) return true;
  const std::string xml = "<?xml version=\"1.0\"?>\n<fontconfig>\n" + rules + "</fontconfig>\n";
  FcConfig* config = FcConfigGetCurrent();
  return config != nullptr && FcConfigParseAndLoadFromMemory(config, fc_text(xml), FcTrue);
}

}  // namespace

bool font_family_installed(const std::string& family) {
  if (!FcInit()) return false;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, fc_text(family));
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  const bool found = fonts != nullptr && fonts->nfont > 0;
  if (fonts != nullptr) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return found;
}

bool register_song_font_alias() {
  // Adding the same rules twice would be harmless but pointless.
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = register_once(); });
  return ok;
}

}  // namespace tovix
