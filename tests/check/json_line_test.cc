// json_line: one finding as a JSON object that any parser reads back to the
// same fields, names with quotes, backslashes and control characters too.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "knowledge_check.h"

namespace tovix::check {
namespace {

using Json = nlohmann::ordered_json;

TEST(JsonLine, ReadsBackToTheSameFields) {
  const std::vector<Finding> findings = {
      {.kind = kNotUtf8, .file = "旧/文件.txt", .line = 5, .byte = 18, .column = 1},
      {.kind = kMarkInsideQuestion, .file = "a\"b\\c\td\x01\x1f\x7f.txt", .line = 6, .follows = 1},
      {.kind = kIgnored, .file = "说明 \u3000\r\n.md"},
  };
  for (const Finding& f : findings) {
    SCOPED_TRACE(f.file);
    const std::string line = json_line(f);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const Json j = Json::parse(line);
    std::vector<std::string> keys;
    for (const auto& [key, value] : j.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"file", "line", "column", "byte", "kind", "message",
                                              "follows"}));
    EXPECT_EQ(j["file"], f.file);
    EXPECT_EQ(j["line"], f.line ? Json(*f.line) : Json());
    EXPECT_EQ(j["column"], f.column ? Json(*f.column) : Json());
    EXPECT_EQ(j["byte"], f.byte ? Json(*f.byte) : Json());
    EXPECT_EQ(j["kind"], kind_name(f.kind));
    EXPECT_EQ(j["message"], message(f));
    EXPECT_EQ(j["follows"], f.follows ? Json(*f.follows) : Json());
    // Byte for byte what nlohmann writes.
    EXPECT_EQ(line, j.dump());
  }
}

}  // namespace
}  // namespace tovix::check
