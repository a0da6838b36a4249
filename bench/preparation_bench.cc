// Where the time and the memory of the engine's start go: loads a knowledge
// folder into SimpleChatBot while a thread samples the resident memory every
// millisecond, and prints when loading ended and when the similarity search,
// the question block index and the rest of the preparation were ready, with
// the resident memory at each point and the peak between them.
//
//   preparation_bench FOLDER
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "engine/simple_chat_bot.h"

namespace {

using tovix::bench::Clock;
using tovix::bench::ms_since;

struct Sample {
  double ms, rss;
};

double folder_bytes(const std::filesystem::path& folder) {
  double total = 0;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec))
    if (it->is_regular_file(ec)) total += static_cast<double>(it->file_size(ec));
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: preparation_bench FOLDER\n", stderr);
    return 2;
  }
  const double bytes = folder_bytes(argv[1]);
  const Clock::time_point start = Clock::now();
  std::vector<Sample> samples;
  std::mutex samples_mutex;
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done.load()) {
      const Sample s{ms_since(start), tovix::bench::current_rss_bytes()};
      {
        std::lock_guard<std::mutex> lock(samples_mutex);
        samples.push_back(s);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  struct Point {
    const char* what;
    double ms, rss;
  };
  std::vector<Point> points;
  auto mark = [&](const char* what) {
    points.push_back({what, ms_since(start), tovix::bench::current_rss_bytes()});
  };
  {
    tovix::SimpleChatBot bot(argv[1]);
    mark("loaded");
    bot.similarity_search();
    mark("similarity search ready");
    bot.question_block_index();
    mark("block index ready");
    bot.wait_until_prepared();
    mark("everything prepared");
    done.store(true);
    sampler.join();
    std::printf("folder %.1f MB, %zu pairs\n", bytes / 1e6, bot.qa_pairs.size());
  }
  std::printf("%-26s %9s %10s %8s %14s %8s\n", "point", "ms", "RSS MB", "x folder",
              "peak before MB", "x folder");
  double since = 0;
  for (const Point& p : points) {
    double peak = 0;
    for (const Sample& s : samples)
      if (s.ms >= since && s.ms <= p.ms) peak = std::max(peak, s.rss);
    peak = std::max(peak, p.rss);
    std::printf("%-26s %9.0f %10.1f %8.3f %14.1f %8.3f\n", p.what, p.ms, p.rss / 1e6, p.rss / bytes,
                peak / 1e6, peak / bytes);
    since = p.ms;
  }
  std::printf("peak RSS (getrusage) %.1f MB = %.3f x folder\n",
              tovix::bench::peak_rss_bytes() / 1e6, tovix::bench::peak_rss_bytes() / bytes);
  return 0;
}
