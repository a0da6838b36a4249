// tovix-query: answers questions from stdin with the program's own engine and
// writes one JSON line per question, for scripts, tests and benchmarks.
//
//   tovix-query [--json-input] [--seed N] [--first] [--timings] KNOWLEDGE_DIR
//   tovix-query --stats KNOWLEDGE_DIR
//   tovix-query --help | --version
//
// --help prints the usage on stdout; a wrong option prints it on stderr and
// ends with status 2. A KNOWLEDGE_DIR that does not exist is reported on
// stderr, and questions are still answered, as the program does without a
// knowledge folder.
//
// Each input line (LF-separated, one trailing CR removed, invalid UTF-8
// replaced by U+FFFD; with --json-input a JSON string literal) is stripped as
// the window strips it and answered as
//   {"query":Q,"replies":[{"segment":..,"stage":..,"reply":..,"candidates":[..],
//                          "key":..,"score":..,"pair":..},...]}
// with "candidates" for every stage but arithmetic and fallback, "key" for the
// containment stages, "score" and "pair" for similarity.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/random_source.h"
#include "engine/simple_chat_bot.h"
#include "platform/console_program.h"
#include "platform/file.h"
#include "platform/process.h"
#include "text/utf8.h"
#include "text/whitespace.h"

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr char kUsage[] =
    "usage: tovix-query [--json-input] [--seed N] [--first] [--timings] KNOWLEDGE_DIR\n"
    "       tovix-query --stats KNOWLEDGE_DIR\n"
    "       tovix-query --help | --version\n"
    "\n"
    "Answers each line of standard input from KNOWLEDGE_DIR, one JSON line per question.\n"
    "  --json-input  each input line is a JSON string literal\n"
    "  --seed N      seed the random choice among several answers\n"
    "  --first       always give the first of several answers\n"
    "  --timings     write load timings to standard error\n"
    "  --stats       print the knowledge base's sizes and load time, then end\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// The shortest text that reads back as `value` (as Python's repr writes
// it), always with a point or an exponent. nlohmann's own float output is
// round-trip safe but not always the shortest.
std::string shortest_number(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

// One JSON line for `query`. Fields keep the order segment, stage, reply,
// candidates, key, score, pair.
std::string answer(const tovix::SimpleChatBot& bot, std::string_view query, tovix::Draw draw) {
  std::string replies;
  for (const tovix::SegmentResult& r : bot.resolve(query)) {
    Json item;
    item["segment"] = std::string(r.segment);
    item["stage"] = std::string(tovix::stage_name(r.stage));
    item["reply"] = bot.reply_for(r, draw);
    if (r.stage != tovix::Stage::kArithmetic && r.stage != tovix::Stage::kFallback) {
      Json candidates = Json::array();
      for (std::string_view c : r.candidates) candidates.push_back(std::string(c));
      item["candidates"] = std::move(candidates);
    }
    if (r.stage == tovix::Stage::kQuestionContainment ||
        r.stage == tovix::Stage::kAnswerContainment)
      item["key"] = std::string(r.key);
    std::string text = item.dump();
    if (r.stage == tovix::Stage::kSimilarity) {
      text.pop_back();  // the closing brace
      text +=
          ",\"score\":" + shortest_number(r.score) + ",\"pair\":" + std::to_string(r.pair) + "}";
    }
    if (!replies.empty()) replies += ',';
    replies += text;
  }
  return "{\"query\":" + Json(std::string(query)).dump() + ",\"replies\":[" + replies + "]}";
}

}  // namespace

int main(int argc, char** argv) {
  // The same bytes on every system: UTF-8 arguments, "\n" line ends.
  tovix::platform::use_binary_standard_streams();
  const std::vector<std::string> args = tovix::platform::utf8_arguments(argc, argv);
  bool json_input = false, first = false, timings = false, stats = false;
  std::optional<uint64_t> seed;
  const char* folder = nullptr;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("tovix-query %s\n", TOVIX_VERSION);
      return 0;
    } else if (arg == "--json-input") {
      json_input = true;
    } else if (arg == "--first") {
      first = true;
    } else if (arg == "--timings") {
      timings = true;
    } else if (arg == "--stats") {
      stats = true;
    } else if (arg == "--seed" && i + 1 < args.size()) {
      char* end = nullptr;
      seed = std::strtoull(args[++i].c_str(), &end, 10);
      if (*end != '\0') return usage();
    } else if (!arg.starts_with("--") && folder == nullptr) {
      folder = args[i].c_str();
    } else {
      return usage();
    }
  }
  if (folder == nullptr) return usage();
  if (seed) tovix::seed_random_source(*seed);
  const std::filesystem::path folder_path = tovix::platform::path_from_utf8(folder);
  if (!tovix::platform::is_directory(folder_path))
    std::fprintf(stderr, "tovix-query: %s: no such folder; answering without knowledge\n", folder);

  // The engine keeps preparing search data on background threads after it
  // is built; once every answer is out there is nothing to wait for, so the
  // tool ends at once instead of letting the engine's destructor wait.
  auto finish = [](int status) {
    std::cout.flush();
    std::cerr.flush();
    tovix::platform::end_process_now(status);
  };

  Clock::time_point start = Clock::now();
  tovix::LoadPhases phases;
  tovix::SimpleChatBot bot(folder_path, &phases);
  double load_ms = ms_since(start);
  if (stats) {
    Json out;
    out["pairs"] = bot.qa_pairs.size();
    out["responses"] = bot.responses.size();
    out["english_index"] = bot.english_index.size();
    out["reverse_index"] = bot.reverse_index.size();
    out["load_ms"] = load_ms;
    std::cout << out.dump() << std::endl;
    finish(0);
  }
  if (timings) {
    Json t;
    t["load_ms"] = load_ms;
    t["pairs"] = bot.qa_pairs.size();
    t["keys"] = bot.responses.size();
    // The loader's phases (knowledge/load_phases.h).
    t["files_ms"] = phases.files_ms;
    t["waiting_ms"] = phases.waiting_ms;
    t["key_table_ms"] = phases.key_table_ms;
    t["word_ms"] = phases.word_ms;
    std::cerr << t.dump() << std::endl;
  }

  const tovix::Draw draw = first ? tovix::Draw::kFirst : tovix::Draw::kRandom;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string query;
    if (json_input && !line.empty()) {
      try {
        Json parsed = Json::parse(line);
        if (!parsed.is_string()) throw std::invalid_argument("not a JSON string");
        query = tovix::repair_utf8(parsed.get<std::string>());
      } catch (const std::exception& e) {
        Json err;
        err["error"] = std::string("invalid JSON string: ") + tovix::repair_utf8(e.what());
        std::cout << err.dump() << std::endl;
        continue;
      }
    } else {
      query = tovix::repair_utf8(line);
    }
    Clock::time_point asked = Clock::now();
    std::string out = answer(bot, tovix::strip(query), draw);
    double query_ms = ms_since(asked);
    std::cout << out << '\n' << std::flush;
    if (timings) {
      Json t;
      t["query_ms"] = query_ms;
      std::cerr << t.dump() << std::endl;
    }
  }
  finish(0);
}
