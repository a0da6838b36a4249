// The plain way to cut knowledge-file text into blocks, character by
// character: the yardstick for the fast cutter (knowledge/block_cutter.h).
//
// A line break is LF, CR LF or a lone CR. A separator is a line break, any
// run of whitespace (which may hold further line breaks) and a line break;
// so a whitespace run separates two blocks exactly when it holds two or more
// line breaks. Blocks are stripped and never empty.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovix::reference {

// The stripped blocks of `text` (valid UTF-8), in order.
std::vector<std::string_view> cut_blocks(std::string_view text);

}  // namespace tovix::reference
