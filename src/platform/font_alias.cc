// The alias for "新宋体", the same on every system (see font_alias.h): both of
// its names are made to resolve to the Song face, once per process.
#include "platform/font_alias.h"

#include <mutex>
#include <string>

namespace tovix::platform {

bool register_song_font_alias() {
  // Adding the same rules twice would be harmless but pointless.
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ok = true;
    for (const std::string family : {"新宋体", "NSimSun"})
      ok = alias_family_if_missing(family, kSongFallbackFamily) != FontAlias::kFailed && ok;
  });
  return ok;
}

}  // namespace tovix::platform
