// The knowledge check's output over file names of any bytes: any bytes
// become a small knowledge folder whose names are those bytes (not UTF-8,
// control bytes, Chinese, ".txt" or not), and check_folder must give
// findings whose names are the names made, repaired to UTF-8 (a U+FFFD for
// each ill-formed piece), each finding a JSON line that parses back to the
// same name and the plain line valid UTF-8, the summary too; and a finding
// of each misnamed file and each file that is not UTF-8.
//
// Input: byte 0 says how many files (1-4) and which get ".txt" put after
// their names; then, per file, one byte for the length of its name (0-63)
// and its content (a good pair, a pair that loses something, bytes that are
// not UTF-8, nothing), then the name. A "/" in a name makes folders; NUL
// bytes, empty, "." and ".." parts are left out, parts cut to 255 bytes.
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "knowledge_check.h"
#include "text/utf8.h"

namespace tovix {
namespace {

namespace fs = std::filesystem;
using fuzz::show;

// `name` as a relative path Linux takes ("" when nothing is left of it).
std::string usable_path(std::string_view name) {
  std::string out, part;
  auto end_part = [&] {
    if (!part.empty() && part != "." && part != "..") {
      if (!out.empty()) out += '/';
      out += part.substr(0, 255);
    }
    part.clear();
  };
  for (const char c : name) {
    if (c == '/')
      end_part();
    else if (c != '\0')
      part += c;
  }
  end_part();
  return out;
}

bool ends_in_txt(std::string_view name) {
  if (name.size() < 4 || name[name.size() - 4] != '.') return false;
  std::string tail(name.substr(name.size() - 3));
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == "txt";
}

}  // namespace
}  // namespace tovix

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovix;
  static const std::array<std::string_view, 4> kContents = {
      "问题\n\n回答\n", "好\n\n坏\n\n孤单的问题\n", "问题\n\xff\n\n回答\n", ""};

  fuzz::Input in(data, size);
  const uint8_t head = in.byte();
  const size_t files = 1 + (head & 3);
  const fuzz::ScratchFolder& dir = fuzz::scratch();
  dir.clear();
  // Each file made: its path as made, what it holds.
  std::map<std::string, size_t> made;
  for (size_t i = 0; i < files; ++i) {
    const uint8_t b = in.byte();
    std::string name;
    for (size_t n = b >> 2; n > 0; --n) name += static_cast<char>(in.byte());
    if (head & (4 << i)) name += ".txt";
    const std::string path = usable_path(name);
    if (path.empty() || made.count(path)) continue;
    // A name may need a folder where a file of an earlier name stands, or
    // stand where an earlier one made a folder: such a file is not made.
    std::error_code error;
    const fs::path full = dir.path() / path;
    fs::create_directories(full.parent_path(), error);
    if (error || fs::exists(full, error)) continue;
    std::ofstream out(full, std::ios::binary);
    out << kContents[b & 3];
    out.close();
    if (!out) continue;
    made[path] = b & 3;
  }
  // The names findings may give: the files and the folders made.
  std::set<std::string> names = {"."};
  std::multiset<std::string> want_ignored, want_not_utf8;
  for (const auto& [path, content] : made) {
    for (fs::path p = path; !p.empty(); p = p.parent_path()) names.insert(repair_utf8(p.string()));
    const std::string shown = repair_utf8(path);
    if (!ends_in_txt(path))
      want_ignored.insert(shown);
    else if (content == 2)
      want_not_utf8.insert(shown);
  }

  const check::Report report = check::check_folder(dir.path());
  std::multiset<std::string> ignored, not_utf8;
  for (const check::Finding& f : report.findings) {
    FUZZ_CHECK(is_valid_utf8(f.file), "a finding's file " + show(f.file));
    FUZZ_CHECK(names.count(f.file), "a finding of " + show(f.file) + ", a name not made");
    const std::string line = check::json_line(f);
    nlohmann::json parsed;
    try {
      parsed = nlohmann::json::parse(line);
    } catch (const nlohmann::json::exception& e) {
      fuzz::fail("the JSON line " + show(line) + ": " + e.what());
    }
    FUZZ_CHECK(parsed["file"] == f.file, "the JSON line " + show(line) + " of " + show(f.file));
    const std::string plain = f.file + "：" + check::message(f);
    FUZZ_CHECK(is_valid_utf8(plain), "the plain line " + show(plain));
    if (f.kind == check::kIgnored) ignored.insert(f.file);
    if (f.kind == check::kNotUtf8) not_utf8.insert(f.file);
  }
  FUZZ_CHECK(ignored == want_ignored, std::to_string(ignored.size()) + " files ignored, " +
                                          std::to_string(want_ignored.size()) + " misnamed");
  FUZZ_CHECK(not_utf8 == want_not_utf8, std::to_string(not_utf8.size()) + " not UTF-8, " +
                                            std::to_string(want_not_utf8.size()) + " made so");
  const std::string summary = report.summary_json();
  try {
    (void)nlohmann::json::parse(summary);
  } catch (const nlohmann::json::exception& e) {
    fuzz::fail("the summary " + show(summary) + ": " + e.what());
  }
  FUZZ_CHECK(is_valid_utf8(report.summary_text()), "the plain summary");
  return 0;
}
