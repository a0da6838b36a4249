// Cuts knowledge-file text into blocks.
//
// A line break is LF, CR LF or a lone CR. A separator is a line break, any run
// of whitespace (which may hold more line breaks), and a line break: so every
// whitespace run that holds two or more line breaks separates two blocks.
// Blocks are stripped of whitespace at both ends and are never empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/mapped_array.h"

namespace tovix {

// Calls `emit(std::string_view block)` for each stripped block of `text`
// (valid UTF-8 holding no CR: the loader turns a file's CR LF and lone CR
// into LF before cutting it), in order.
template <typename Emit>
void cut_lf_blocks(std::string_view text, Emit&& emit);

// The same, finding line feeds with `find_feeds` (one of the finders in
// cutter_detail, see block_cutter_impl.h), so that tests can cut with the
// portable finder and with the AVX2 one whatever the processor.
// `cut_lf_blocks` takes the fastest the processor has.
template <typename FindFeeds, typename Emit>
void cut_lf_blocks_with(std::string_view text, FindFeeds&& find_feeds, Emit&& emit);

// The same, with the positions of all the LF bytes of `text`, in order,
// found ahead (by append_line_feeds), while the text was first read.
template <typename Emit>
void cut_lf_blocks_at(std::string_view text, std::span<const uint32_t> feeds, Emit&& emit);

// Blocks cut ahead of use, so that one thread can cut a text and another
// take its blocks: each block of a text under 4 GB is recorded as
// (begin << 32) | length, begin counted from the start of the text.
// append_cut_blocks cuts `text` at its line feeds `feeds` (as
// cut_lf_blocks_at does) and appends its blocks, in order, to `out`;
// for_each_cut_block calls `emit(std::string_view block)` for each block of
// `text` so recorded, in order.
void append_cut_blocks(std::string_view text, std::span<const uint32_t> feeds,
                       MappedArray<uint64_t>& out);
template <typename Emit>
void for_each_cut_block(std::string_view text, std::span<const uint64_t> blocks, Emit&& emit) {
  for (uint64_t b : blocks) emit(std::string_view(text.data() + (b >> 32), b & UINT32_MAX));
}

// Appends to `out` the positions of the LF bytes of `text`, each plus
// `offset`, in order; returns whether `text` holds a CR. One pass finds both,
// so a text that is checked for CRs is searched for line feeds at no further
// cost in memory reads.
bool append_line_feeds(std::string_view text, uint32_t offset, MappedArray<uint32_t>& out);

// Writes `block` to `out` with CR LF and lone CR turned into LF; returns the
// number of bytes written (at most block.size()).
size_t copy_with_lf_line_ends(char* out, std::string_view block);

// A position at which `text` can be cut in two such that cutting each part
// into blocks gives the same blocks as cutting the whole: a point inside a
// separator. Searches backwards from the end; returns 0 when there is none.
size_t find_split_point(std::string_view text);

// Length of the whitespace run starting at `pos` and the number of line
// breaks in it.
struct WhitespaceRun {
  size_t end;
  int line_breaks;
};
WhitespaceRun scan_whitespace_run(std::string_view text, size_t pos, bool has_cr);

}  // namespace tovix

#include "knowledge/block_cutter_impl.h"
