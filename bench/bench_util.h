// Small helpers shared by the benchmark programs: clocks, percentiles, RSS.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace tovix::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The q-quantile (0..1) of `values`, nearest rank.
inline double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t rank = static_cast<size_t>(q * (values.size() - 1) + 0.5);
  return values[std::min(rank, values.size() - 1)];
}

// Peak resident set size of this process so far, in bytes.
inline double peak_rss_bytes() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss * 1024.0;
}

// Current resident set size, in bytes.
inline double current_rss_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
  return 0;
}

// Types `text` into the window titled "Tovix" on `display` and presses
// Return, as a person would (xdotool; a few milliseconds per character), and
// waits for the window to be there first, giving it the keyboard's focus
// (a window under Wine takes typed keys only then). False if that failed.
inline bool type_into_tovix_window(const std::string& display, const std::string& text) {
  // Through the environment, so that no text needs quoting for the shell.
  setenv("DISPLAY", display.c_str(), 1);
  setenv("TOVIX_BENCH_TYPED", text.c_str(), 1);
  return std::system(
             "w=$(xdotool search --sync --onlyvisible --name '^Tovix$' 2>/dev/null | head -1) && "
             "{ timeout 5 xdotool windowfocus --sync \"$w\" 2>/dev/null || true; } && "
             "xdotool type --delay 10 --window \"$w\" \"$TOVIX_BENCH_TYPED\" 2>/dev/null && "
             "xdotool key --window \"$w\" Return 2>/dev/null") == 0;
}

// Non-empty lines of a text file.
inline std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace tovix::bench
