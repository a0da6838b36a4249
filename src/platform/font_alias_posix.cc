// In-process fontconfig alias from "新宋体"/"NSimSun" to a Song-style CJK face.
#include <fontconfig/fontconfig.h>

#include <string>

#include "platform/font_alias.h"

namespace tovix::platform {
namespace {

const FcChar8* fc_text(const std::string& text) {
  return reinterpret_cast<const FcChar8*>(text.c_str());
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

bool chinese_font_installed() {
  if (!FcInit()) return false;
  FcPattern* pattern = FcPatternCreate();
  FcLangSet* languages = FcLangSetCreate();
  FcLangSetAdd(languages, reinterpret_cast<const FcChar8*>("zh-cn"));
  FcPatternAddLangSet(pattern, FC_LANG, languages);
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  const bool found = fonts != nullptr && fonts->nfont > 0;
  if (fonts != nullptr) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcLangSetDestroy(languages);
  FcPatternDestroy(pattern);
  return found;
}

bool add_application_font(const std::filesystem::path& file) {
  if (!FcInit()) return false;
  return FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(file.c_str())) == FcTrue;
}

FontAlias alias_family_if_missing(const std::string& family, const std::string& fallback) {
  if (!FcInit()) return FontAlias::kFailed;
  if (font_family_installed(family)) return FontAlias::kInstalled;
  // A pattern naming `family` also accepts `fallback`, which comes right
  // after `family` in the pattern's family list and so wins while `family`
  // is missing. The names are our own constants, free of XML markup.
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<fontconfig>\n  <alias binding=\"same\">\n    <family>" + family +
      "</family>\n    <accept><family>" + fallback +
      "</family></accept>\n  </alias>\n</fontconfig>\n";
  FcConfig* config = FcConfigGetCurrent();
  if (config == nullptr || !FcConfigParseAndLoadFromMemory(config, fc_text(xml), FcTrue)) {
    return FontAlias::kFailed;
  }
  return FontAlias::kAdded;
}

std::string resolved_font_family(const std::string& family) { return family; }

void remove_application_fonts() noexcept {}

}  // namespace tovix::platform
