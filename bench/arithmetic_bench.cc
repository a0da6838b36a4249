// Arithmetic questions benchmark: prints the time of a typical expression
// (micros/op over many runs) and, for each worst case, the time of one
// evaluation and the peak resident memory of a child process that runs it.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/arithmetic/arithmetic.h"

namespace {

using Clock = std::chrono::steady_clock;

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Each round's time is divided by its 2,000 calls, so the printed figure is the mean of 20 round
// averages and "min" is the lowest round average, not the fastest single call.
void typical(const std::string& segment) {
  // Collects the reply sizes, and its last digit is printed, so the optimizer cannot discard the
  // calls as unused.
  size_t sink = 0;
  for (int i = 0; i < 1000; ++i) sink += tovix::arithmetic_reply(segment).size();  // warm up
  double best = 1e300;
  double total = 0;
  const int rounds = 20;
  const int per_round = 2000;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    for (int i = 0; i < per_round; ++i) sink += tovix::arithmetic_reply(segment).size();
    double us = micros_since(start) / per_round;
    best = std::min(best, us);
    total += us;
  }
  std::printf("typical  %-60s %8.2f micros/op (min %.2f)  [%zu]\n", segment.c_str(), total / rounds,
              best, sink % 10);
}

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Runs one evaluation in a child process, so that its peak memory is its own.
void worst(const std::string& label, const std::string& segment) {
  // fork() copies unflushed stdio output into the child, whose own flush would then print the
  // earlier lines a second time.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    auto start = Clock::now();
    std::string reply = tovix::arithmetic_reply(segment);
    double ms = micros_since(start) / 1000.0;
    // Any text other than this exact sentence counts as a result, so the literal has to stay byte
    // for byte equal to the engine's apology.
    bool apology = reply == "对不起，我不能解析这个数学问题。";
    std::printf("worst    %-34s %10.2f ms  reply %s (%zu bytes)", label.c_str(), ms,
                apology ? "apology" : "result", reply.size());
    // _exit() does not flush stdio, so without this the child's half line would be lost. It has no
    // newline because the parent completes it with the peak memory.
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, while RUSAGE_CHILDREN would give the largest peak
  // among all children waited for so far. Linux counts ru_maxrss in kilobytes, hence the division
  // by 1024 for MB.
  wait4(pid, &status, 0, &usage);
  std::printf("  peak RSS %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
}

}  // namespace

int main() {
  // A floor to read the later peaks against, since a forked child starts out with memory shared
  // from this process.
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  std::printf("baseline RSS of this process before evaluating: %.1f MB\n",
              static_cast<double>(self.ru_maxrss) / 1024.0);
  typical("12345678901234567890*98765432109876543210+3/7-42");
  typical("(1.5+2.25)*3-4/7");
  typical("2**0.5+1/3");
  typical("1+1");

  const std::string digits1000 = "9" + repeat("7", 999);
  worst("9**9**9", "9**9**9");
  worst("10**999999", "10**999999");
  worst("2**-999999", "2**-999999");
  worst("10**61//1", "10**61//1");
  worst("2**<1000-digit exponent>", "2**" + digits1000);
  worst("0.5**<1000-digit exponent>", "0.5**" + digits1000);
  // 998 zeros and a final 1 make 999 decimals, which is 1 + 1e-999.
  worst("(1+1e-999)**<1000 digits>", "1." + repeat("0", 998) + "1**" + digits1000);
  worst("1.5**-<1000 digits>.5", "1.5**-" + digits1000 + ".5");
  worst("<1000 digits>**0.5", digits1000 + "**0.5");
  worst("199 nested parentheses", repeat("(", 199) + "1" + repeat(")", 199));
  worst("200 nested parentheses", repeat("(", 200) + "1" + repeat(")", 200));
  worst("1000 operators of 2**0.5", "2**0.5" + repeat("*2**0.5", 499));
  // Each repeated piece adds five operators (+, **, *, / and -), so 200 pieces give 1,000.
  worst("1000 mixed operators", "1" + repeat("+2**0.5*3/7-1", 200));
  worst("1,000,000 minus signs", repeat("-", 1000000) + "1");
  worst("1,000,000 open parentheses", repeat("(", 1000000) + "1");
  worst("1,000,000 numbers side by side", repeat("1 ", 1000000));
  worst("500,000 empty parentheses", repeat("()", 500000));
  // Every group ends in a plus sign, so the closing 1 gives the last of the 1,000 additions its
  // right operand.
  worst("1,000 operators, 199-deep groups",
        repeat(repeat("(", 199) + "1" + repeat(")", 199) + "+", 1000) + "1");
  worst("100,000-digit number squared", repeat("7", 100000) + "*" + repeat("3", 100000));
  worst("100,000-digit base near 1 **0.5", "0." + repeat("9", 100000) + "**0.5");
  worst("2**<100,000-digit fraction>", "2**0." + repeat("3", 100000));
  worst("<100,000 digits>//7", repeat("8", 100000) + "//7");
  worst("<100,000 digits>/7", repeat("8", 100000) + "/7");
  return 0;
}
