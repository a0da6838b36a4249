// The question tool: its JSON lines, input handling and --first/--stats.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/temp_folder.h"

namespace tovix {
namespace {

using Json = nlohmann::json;
using testing::TempFolder;

// Runs tovix-query with `args` on `input`; returns its stdout lines as JSON.
std::vector<Json> run_tool(const std::string& args, const std::string& input) {
  TempFolder io;
  // popen opens the pipe in one direction only, here for reading, so the input goes through a file
  // that the shell redirects to stdin.
  auto in = io.write("in.bin", input);
  // The shell splits `args` at spaces, so options and folder paths in it must not hold spaces or
  // shell characters of their own.
  std::string cmd = std::string(TOVIX_QUERY_BIN) + " " + args + " < " + in.string();
  FILE* pipe = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  // EXPECT rather than ASSERT, because an ASSERT returns without a value and this function returns
  // one. The pipe is read to its end first, then pclose waits for the exit status.
  EXPECT_EQ(pclose(pipe), 0);
  std::vector<Json> lines;
  size_t start = 0;
  // Only text ended by a line feed counts as a line: an unterminated tail is dropped and shows up
  // as a wrong line count.
  for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(Json::parse(out.substr(start, nl - start)));
  return lines;
}

class QueryToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Blocks between blank lines alternate question and reply, giving four pairs. 你好 is asked
    // twice, which is why it has two candidates below.
    dir_.write("知识库/k.txt",
               "你好\n\n你好！\n\n你好\n\n您好\n\nApple\n\n苹果\n\n天气怎么样？\n\n晴\n\n");
  }
  std::string folder() const { return (dir_.path() / "知识库").string(); }
  TempFolder dir_;
};

TEST_F(QueryToolTest, WritesOneJsonLinePerQuestion) {
  auto lines = run_tool("--first " + folder(), "  你好？apple \r\n\n？？\n天气\n不相干的\xFF\n");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], Json::parse(R"({"query":"你好？apple","replies":[
      {"segment":"你好","stage":"exact","reply":"你好！","candidates":["你好！","您好"]},
      {"segment":"apple","stage":"english","reply":"苹果","candidates":["苹果"]}]})"));
  // A blank input line still gets its output line, so output line n answers input line n.
  EXPECT_EQ(lines[1], Json::parse(R"({"query":"","replies":[]})"));
  EXPECT_EQ(lines[2], Json::parse(R"({"query":"？？","replies":[]})"));
  EXPECT_EQ(lines[3], Json::parse(R"({"query":"天气","replies":[
      {"segment":"天气","stage":"question_containment","reply":"晴","candidates":["晴"],
       "key":"天气怎么样？"}]})"));
  // Invalid UTF-8 becomes U+FFFD; the fallback with --first suggests the first key.
  EXPECT_EQ(lines[4]["query"], "不相干的\xEF\xBF\xBD");
  EXPECT_EQ(lines[4]["replies"][0]["stage"], "fallback");
  EXPECT_EQ(lines[4]["replies"][0]["reply"], "对不起，我不明白你的问题。也许你可以问：你好？");
  EXPECT_FALSE(lines[4]["replies"][0].contains("candidates"));
}

TEST_F(QueryToolTest, JsonInputCarriesLineBreaks) {
  // The doubled backslashes leave JSON escapes in the input, so one input line can hold a question
  // with a line break inside.
  auto lines =
      run_tool("--first --json-input " + folder(), "\"你好\\n天气怎么样\"\n\n\"\\t你好 \"\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["query"], "你好\n天气怎么样");
  EXPECT_EQ(lines[0]["replies"][0]["stage"], "question_containment");
  EXPECT_EQ(lines[1]["replies"], Json::array());
  EXPECT_EQ(lines[2]["query"], "你好");
}

TEST_F(QueryToolTest, SimilarityScoreIsWrittenShortest) {
  // 74 letters against a question of those letters and 75 more: 148 / 223
  // plus the containment bonus. Its shortest form is 0.763677130044843; a
  // merely round-trip-safe writer may add a digit.
  TempFolder dir;
  std::string letters(74, 'x');
  std::string question = letters;
  for (int i = 0; i < 75; ++i) question += "中";
  dir.write("知识库/k.txt", question + "\n\n答案");
  TempFolder io;
  auto in = io.write("in.txt", letters + "\n");
  // The raw output is kept instead of calling run_tool, since parsing the JSON into a double would
  // lose the written digits under test.
  std::string cmd = std::string(TOVIX_QUERY_BIN) + " --first " + (dir.path() / "知识库").string() +
                    " < " + in.string();
  FILE* pipe = popen(cmd.c_str(), "r");
  char buf[4096];
  std::string out(buf, fread(buf, 1, sizeof buf, pipe));
  pclose(pipe);
  EXPECT_NE(out.find("\"reply\":\"（相似度 0.76）答案\",\"candidates\":[\"答案\"],"
                     "\"score\":0.763677130044843,\"pair\":0}"),
            std::string::npos)
      << out;
}

TEST_F(QueryToolTest, StatsReportsTheSizes) {
  auto lines = run_tool("--stats " + folder(), "");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["pairs"], 4);
  EXPECT_EQ(lines[0]["responses"], 4);  // 你好, Apple, 天气怎么样？, 天气怎么样
  EXPECT_EQ(lines[0]["english_index"], 1);
  EXPECT_EQ(lines[0]["reverse_index"], 1);
  // The load time differs from run to run, so only its type is checked.
  EXPECT_TRUE(lines[0]["load_ms"].is_number());
}

}  // namespace
}  // namespace tovix
