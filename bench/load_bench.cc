// load_bench KNOWLEDGE_DIR: loads a knowledge folder the way the program does
// and prints files, bytes, pairs, keys, load time, MB/s and peak RSS.
#include <sys/stat.h>

#include <cstdio>

#include "bench_util.h"
#include "engine/simple_chat_bot.h"
#include "knowledge/folder_walk.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: load_bench KNOWLEDGE_DIR\n");
    return 2;
  }
  using namespace tovix;
  auto files = list_knowledge_files(argv[1]);
  double bytes = 0;
  for (const auto& f : files) {
    struct stat st;
    if (stat(f.c_str(), &st) == 0) bytes += st.st_size;
  }
  auto start = bench::Clock::now();
  LoadPhases phases;
  KnowledgeBase bot = read_responses_from_folder(argv[1], &phases);
  double ms = bench::ms_since(start);
  double peak = bench::peak_rss_bytes();
  std::printf("files            %zu\n", files.size());
  std::printf("bytes            %.0f (%.1f MB)\n", bytes, bytes / 1e6);
  std::printf("pairs            %zu\n", bot.qa_pairs.size());
  std::printf("responses keys   %zu\n", bot.responses.size());
  std::printf("english_index    %zu\n", bot.english_index.size());
  std::printf("reverse_index    %zu\n", bot.reverse_index.size());
  std::printf("load wall        %.0f ms\n", ms);
  std::printf("  files phase    %.0f ms (waiting for pieces %.0f ms)\n", phases.files_ms, phases.waiting_ms);
  std::printf("  key table      %.0f ms (park %.0f, insert %.0f, key order %.0f)\n", phases.key_table_ms,
              phases.park_ms, phases.insert_ms, phases.order_ms);
  std::printf("  word indices   %.0f ms\n", phases.word_ms);
  std::printf("throughput       %.0f MB/s\n", bytes / 1e6 / (ms / 1e3));
  std::printf("peak RSS         %.0f MB\n", peak / 1e6);
  std::printf("peak RSS / bytes %.2f\n", bytes > 0 ? peak / bytes : 0.0);
  return 0;
}
