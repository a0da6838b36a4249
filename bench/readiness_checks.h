// The readiness benchmark's judgements on what it reads: which tovix-query
// answers come from the similarity stage alone, and how many bytes a
// knowledge folder holds.
#pragma once

#include <filesystem>
#include <string>

namespace tovix::bench {

// Whether `line`, one answer line of tovix-query, has at least one reply and
// every reply's "stage" is "similarity".
bool all_similarity(const std::string& line);

// Bytes of the regular files under `folder`, which is followed if it is a
// link; links inside it, to files or folders, are not counted or followed.
double regular_file_bytes(const std::filesystem::path& folder);

}  // namespace tovix::bench
