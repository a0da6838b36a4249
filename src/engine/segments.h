// Cutting a query into segments: the stripped, non-empty pieces between
// question marks ("?" U+003F and "？" U+FF1F; no other punctuation splits).
#pragma once

#include <string_view>
#include <vector>

namespace tovix {

// Segments of `query` (valid UTF-8), in order; views into `query`.
std::vector<std::string_view> split_segments(std::string_view query);

}  // namespace tovix
