// tovix-check against tovix-query --stats on the same folder: wall time from
// start to exit and peak memory of each, runs alternating, each timed start
// a few seconds after the last (see readiness_bench for why), on whatever
// cores the bench itself is held to.
//
//   check_bench KNOWLEDGE_DIR [RUNS]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: check_bench KNOWLEDGE_DIR [RUNS]\n", stderr);
    return 2;
  }
  const std::string folder = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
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
  return 0;
}
