// load_bench KNOWLEDGE_DIR: loads a knowledge folder the way the program does
// and prints files, bytes, pairs, keys, load time, MB/s and peak RSS; then
// how long another program that opens a loaded file for writing is held
// back (the file is opened and closed, never written).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "bench_util.h"
#include "engine/simple_chat_bot.h"
#include "knowledge/folder_walk.h"

namespace {

// Milliseconds another process waits to open `path` for writing, or -1.
double writer_wait_ms(const std::filesystem::path& path) {
  int result[2];
  if (pipe(result) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    auto start = tovix::bench::Clock::now();
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);  // no O_TRUNC: the file stays as it is
    double ms = fd >= 0 ? tovix::bench::ms_since(start) : -1;
    if (fd >= 0) close(fd);
    _exit(write(result[1], &ms, sizeof ms) == sizeof ms ? 0 : 1);
  }
  close(result[1]);
  double ms = -1;
  if (child < 0 || read(result[0], &ms, sizeof ms) != sizeof ms) ms = -1;
  close(result[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: load_bench KNOWLEDGE_DIR\n");
    return 2;
  }
  using namespace tovix;
  auto files = list_knowledge_files(argv[1]);
  double bytes = 0;
  std::vector<std::pair<off_t, std::filesystem::path>> large;  // mapped when they have no CR
  for (const auto& f : files) {
    struct stat st;
    if (stat(f.c_str(), &st) == 0) {
      bytes += st.st_size;
      if (st.st_size >= (off_t{256} << 10)) large.emplace_back(st.st_size, f);
    }
  }
  auto start = bench::Clock::now();
  LoadPhases phases;
  KnowledgeBase bot = read_responses_from_folder(argv[1], &phases);
  double ms = bench::ms_since(start);
  double peak = bench::peak_rss_bytes();
  std::printf("files            %zu (%zu held with a lease, the others read)\n", files.size(),
              phases.held_files);
  std::printf("bytes            %.0f (%.1f MB)\n", bytes, bytes / 1e6);
  std::printf("pairs            %zu\n", bot.qa_pairs.size());
  std::printf("responses keys   %zu\n", bot.responses.size());
  std::printf("english_index    %zu\n", bot.english_index.size());
  std::printf("reverse_index    %zu\n", bot.reverse_index.size());
  std::printf("load wall        %.0f ms\n", ms);
  std::printf("  files phase    %.0f ms (waiting for pieces %.0f ms)\n", phases.files_ms,
              phases.waiting_ms);
  std::printf("  key table      %.0f ms (park %.0f, insert %.0f, key order %.0f)\n",
              phases.key_table_ms, phases.park_ms, phases.insert_ms, phases.order_ms);
  std::printf("  word indices   %.0f ms\n", phases.word_ms);
  std::printf("throughput       %.0f MB/s\n", bytes / 1e6 / (ms / 1e3));
  std::printf("peak RSS         %.0f MB\n", peak / 1e6);
  std::printf("peak RSS / bytes %.2f\n", bytes > 0 ? peak / bytes : 0.0);
  // A writer of a file of middle size, then of the largest: each waits while
  // that file's bytes are copied out of its way.
  std::sort(large.begin(), large.end());
  if (!large.empty()) {
    for (const auto& [size, path] : {large[large.size() / 2], large.back()}) {
      const double wait = writer_wait_ms(path);
      if (wait < 0)
        std::printf("writer wait      - (may not open the %.1f MB file for writing)\n",
                    static_cast<double>(size) / 1e6);
      else
        std::printf("writer wait      %.0f ms (opening a %.1f MB file for writing)\n", wait,
                    static_cast<double>(size) / 1e6);
    }
  }
  return 0;
}
