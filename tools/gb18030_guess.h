// Whether a file that is not UTF-8 is most likely Chinese text saved as
// GBK or GB18030, what Chinese Windows editors (Notepad among them) long
// saved by default: tovix-check then says so, with how to save it as UTF-8.
#pragma once

#include <cstddef>
#include <filesystem>

namespace tovix::check {

// Read from the start, this much at most: enough to judge.
inline constexpr size_t kGb18030Prefix = size_t{16} << 20;

// True when the file's first `prefix` bytes (its whole, if smaller) decode
// as GB18030 without a single error (ICU's converter; a character cut by the
// end of the prefix is not an error), hold at least one Chinese character
// (CJK ideographs, U+3400-U+9FFF), and Chinese characters and CJK
// punctuation are at least nine in ten of what is not ASCII. GB18030 takes
// almost any bytes (even Latin-1 letters before ASCII ones pass as
// ideographs), so this is a likelihood, said as such; random bytes and
// most Latin-1 text fail it. False when the file cannot be read or ICU has
// no GB18030 converter.
bool looks_like_gb18030(const std::filesystem::path& file, size_t prefix = kGb18030Prefix);

}  // namespace tovix::check
