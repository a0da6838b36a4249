// Whether a file that is not UTF-8 is most likely Chinese text saved as
// GBK or GB18030, what Chinese Windows editors (Notepad among them) long
// saved by default: tovix-check then says so, with how to save it as UTF-8.
#pragma once

#include <cstddef>
#include <filesystem>

namespace tovix::check {

// Read from the start, this much at most: enough to judge.
inline constexpr size_t kGb18030Prefix = size_t{16} << 20;

// True when the file's first `prefix` bytes (its whole, if smaller) are
// GB18030 throughout (a character cut by the end of the prefix, not of the
// file, is no fault), hold at least one Chinese ideograph, and ideographs
// and CJK punctuation are at least nine in ten of the characters that are
// not ASCII. GB18030 takes almost any bytes (even Latin-1 letters before
// ASCII ones pass as ideographs), so this is a likelihood, said as such;
// random bytes and most Latin-1 text fail it. False when the file cannot be
// read.
//
// The bytes are judged by GB18030's own structure, which needs no mapping
// tables (the Windows build's ICU carries no converter data): one byte
// 00-7F; two bytes, 81-FE then 40-7E or 80-FE; four bytes, 81-84 or 90-E3
// (the assigned ones), 30-39, 81-FE, 30-39. Ideographs are the two-byte
// codes of GB2312's hanzi (B0-F7 then A1-FE) and of GBK's ideograph areas
// (81-A0 then 40-FE, AA-FE then 40-A0); CJK punctuation those of rows A1
// (、。「」 and the like) and A3 (fullwidth forms such as ！？，); the rest
// (kana, Greek, Cyrillic, box drawing, user-defined, four-byte) is other.
bool looks_like_gb18030(const std::filesystem::path& file, size_t prefix = kGb18030Prefix);

}  // namespace tovix::check
