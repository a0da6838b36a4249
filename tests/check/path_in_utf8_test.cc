// path_in_utf8: the names tovix-check prints, always UTF-8 whatever the file
// system holds: Linux names of any bytes, Windows names with a surrogate
// left without its pair. Each system's table runs on that system.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "knowledge_check.h"

namespace tovix::check {
namespace {

namespace fs = std::filesystem;

TEST(PathInUtf8, EveryNameBecomesUtf8) {
  if constexpr (sizeof(fs::path::value_type) == 1) {
    const std::vector<std::pair<std::string, std::string>> linux_names = {
        {"说明/问答.txt", "说明/问答.txt"},
        // GBK 说明: CB B5 is itself UTF-8 (U+02F5), C3 F7 two pieces.
        {"\xcb\xb5\xc3\xf7.doc", "\u02f5\ufffd\ufffd.doc"},
        // A character cut short is one piece; stray bytes one each.
        {"a\xe4\xb8/\xff\xfe.txt", "a\ufffd/\ufffd\ufffd.txt"},
        {"\xed\xa0\x80.txt", "\ufffd\ufffd\ufffd.txt"},  // an encoded surrogate
    };
    for (const auto& [name, printed] : linux_names)
      EXPECT_EQ(path_in_utf8(fs::path(name)), printed);
  } else {
    const std::vector<std::pair<std::wstring, std::string>> windows_names = {
        {L"说明\\问答.txt", "说明/问答.txt"}, {L"\xd83d\xde00.txt", "😀.txt"},  // a pair
        {L"a\xd83d.txt", "a\ufffd.txt"},    // a high surrogate alone
        {L"\xde00\xd83d", "\ufffd\ufffd"},  // a pair the wrong way round
        {L"d\\x\xdc00", "d/x\ufffd"},       // a low one alone at the end
    };
    for (const auto& [name, printed] : windows_names)
      EXPECT_EQ(path_in_utf8(fs::path(name)), printed);
  }
}

}  // namespace
}  // namespace tovix::check
