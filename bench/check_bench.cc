// tovix-check against tovix-query --stats on the same folder: wall time from
// start to exit and peak memory of each, runs alternating, each timed start
// a few seconds after the last (see readiness_bench for why), on whatever
// cores the bench itself is held to.
//
//   check_bench [--plant N COPY_DIR] KNOWLEDGE_DIR [RUNS]
//
// With --plant, the runs are on COPY_DIR (made, then removed at the end): the
// folder with its largest file rewritten so that N of its questions, spread
// evenly through it, hold a question mark after their first character (N
// mark_inside_question findings to place on their lines, the last near the
// end of the file); the other files are hard links to the originals (copies
// where links cannot be made), none of which is written. With RUNS 0 the
// copy is only made, and kept.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench_util.h"

namespace {

using tovix::bench::Clock;
using tovix::bench::ms_since;

struct Run {
  double ms;
  double peak_mb;
  int status;
};

// Runs `args` with its output thrown away; its time to exit and peak RSS.
Run run(const std::vector<std::string>& args) {
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return {ms_since(start), usage.ru_maxrss / 1024.0, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

namespace fs = std::filesystem;

// A line of nothing but spaces, tabs, CRs, U+3000 and U+00A0: the blank
// lines that part blocks in the stand-in folders.
bool is_blank(std::string_view line) {
  for (size_t i = 0; i < line.size();) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
    } else if (line.substr(i, 3) == "\u3000") {
      i += 3;
    } else if (line.substr(i, 2) == "\u00a0") {
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// Calls `question_line(line, pair)` with the first line of each question of
// the file (its blocks paired from the first, as the loader pairs those of
// a clean file) and `other_line(line)` with every other line.
template <typename Question, typename Other>
void walk_questions(const fs::path& file, Question question_line, Other other_line) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  size_t blocks = 0;
  bool in_block = false;
  while (std::getline(in, line)) {
    if (is_blank(line)) {
      in_block = false;
      other_line(line);
    } else if (!in_block) {
      in_block = true;
      if (blocks++ % 2 == 0) {
        question_line(line, blocks / 2);
      } else {
        other_line(line);
      }
    } else {
      other_line(line);
    }
  }
}

// Makes `copy` from `folder` with `count` questions of its largest file
// marked inside (see the top of the file); returns how many were.
size_t plant_marks(const fs::path& folder, const fs::path& copy, size_t count) {
  fs::path largest;
  uintmax_t largest_size = 0;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    if (e.file_size() > largest_size) largest_size = e.file_size(), largest = e.path();
  }
  fs::create_directory(copy);  // fails if it is there: nothing of another's is overwritten
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder)) {
    const fs::path to = copy / e.path().lexically_relative(folder);
    if (e.is_directory()) {
      fs::create_directories(to);
    } else if (e.path() != largest) {
      std::error_code ec;
      fs::create_hard_link(e.path(), to, ec);
      if (ec) fs::copy_file(e.path(), to);
    }
  }
  size_t questions = 0;
  walk_questions(
      largest, [&](const std::string&, size_t) { ++questions; }, [](auto&) {});
  const size_t every = std::max<size_t>(1, questions / std::max<size_t>(1, count));
  std::ofstream out(copy / largest.lexically_relative(folder), std::ios::binary);
  size_t planted = 0;
  walk_questions(
      largest,
      [&](const std::string& line, size_t pair) {
        // After the first character: the mark is inside the question.
        size_t first = 1;
        while (first < line.size() && (static_cast<unsigned char>(line[first]) & 0xC0) == 0x80)
          ++first;
        if (pair % every == 0 && planted < count && first < line.size()) {
          out << line.substr(0, first) << "？" << line.substr(first) << '\n';
          ++planted;
        } else {
          out << line << '\n';
        }
      },
      [&](const std::string& line) { out << line << '\n'; });
  if (!out.flush()) {
    std::fprintf(stderr, "check_bench: cannot write %s\n", copy.c_str());
    std::exit(2);
  }
  return planted;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  size_t plant = 0;
  fs::path copy;
  if (args.size() >= 3 && args[0] == "--plant") {
    plant = std::strtoul(args[1].c_str(), nullptr, 10);
    copy = args[2];
    args.erase(args.begin(), args.begin() + 3);
  }
  if (args.empty()) {
    std::fputs("usage: check_bench [--plant N COPY_DIR] KNOWLEDGE_DIR [RUNS]\n", stderr);
    return 2;
  }
  std::string folder = args[0];
  const int runs = args.size() > 1 ? std::atoi(args[1].c_str()) : 3;
  if (plant != 0) {
    const size_t planted = plant_marks(folder, copy, plant);
    std::printf("%s: %zu questions of the largest file marked inside\n", copy.c_str(), planted);
    folder = copy.string();
    std::fflush(stdout);
    if (runs == 0) return 0;  // only made: kept for a look, to be removed by hand
  }
  const std::vector<std::string> programs[2] = {{TOVIX_QUERY_BIN, "--stats", folder},
                                                {TOVIX_CHECK_BIN, "--json", folder}};
  std::vector<double> ms[2], peak[2];
  for (int r = 0; r < runs; ++r)
    for (int p = 0; p < 2; ++p) {
      sleep(3);
      const Run result = run(programs[p]);
      if (result.status != 0 && !(p == 1 && result.status == 1)) {
        std::fprintf(stderr, "check_bench: %s failed (%d)\n", programs[p][0].c_str(),
                     result.status);
        return 2;
      }
      ms[p].push_back(result.ms);
      peak[p].push_back(result.peak_mb);
    }
  using tovix::bench::percentile;
  std::printf("%s: %d runs each, alternating\n", folder.c_str(), runs);
  std::printf("%-34s %12s %12s %8s\n", "start to exit", "--stats", "tovix-check", "ratio");
  std::printf("%-34s %12.0f %12.0f %8.2f\n", "median ms", percentile(ms[0], 0.5),
              percentile(ms[1], 0.5), percentile(ms[1], 0.5) / percentile(ms[0], 0.5));
  std::printf("%-34s %12.0f %12.0f\n", "best ms", percentile(ms[0], 0), percentile(ms[1], 0));
  std::printf("%-34s %12.0f %12.0f %8.3f\n", "peak RSS, MB (median)", percentile(peak[0], 0.5),
              percentile(peak[1], 0.5), percentile(peak[1], 0.5) / percentile(peak[0], 0.5));
  std::printf("%-34s %12.0f %12.0f %8.2f\n", "worst ms", percentile(ms[0], 1), percentile(ms[1], 1),
              percentile(ms[1], 1) / percentile(ms[0], 1));
  if (plant != 0) fs::remove_all(copy);
  return 0;
}
