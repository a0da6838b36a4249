// The one-file package against the unpacked program, side by side on one
// knowledge folder: package size against the folder's bytes; time from
// launch to the window being shown, and to the knowledge loaded; peak memory (the packed program's
// peak RSS plus the bytes it keeps under its temporary directory, against the unpacked program's
// peak RSS). Run under a display, e.g.
//
//   xvfb-run -a build/release/package_bench [--runs N] [--package FILE] [--ask TEXT]
//                                           KNOWLEDGE_DIR
//
// With --ask, TEXT (a misspelt question, say) is typed in (xdotool) as soon
// as the window shows, and the time from launch to its reply is given too.
// The unpacked program is tovix started in a folder whose "知识库" is the
// knowledge folder; the package is written by tovix-pack (or taken from
// --package). Both tell when their window is shown through TOVIX_PROBE (see
// src/app/probe.h); runs alternate, after one unmeasured warm-up each, so
// both read their files from the page cache.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tovix::bench::Clock;

struct Measure {
  double start_ms = 0;   // launch to the window shown
  double loaded_ms = 0;  // launch to the knowledge loaded
  double peak_rss = 0;   // bytes
  double kept = 0;       // bytes under the temporary directory while it ran
  double unpack_ms = 0;  // the package's own report of its unpacking
  double reply_ms = 0;   // launch to the reply to --ask
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

double status_field_bytes(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1) * 1024.0;
  return 0;
}

double bytes_under(const fs::path& dir) {
  double total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec))
      total += static_cast<double>(it->file_size(ec));
  return total;
}

// Starts `program` in `cwd` with the probe on and its temporary directory
// under `tmp`, waits for its window, takes its figures and ends it.
Measure run_once(const fs::path& program, const fs::path& cwd, const fs::path& tmp,
                 const std::string& ask) {
  const fs::path err = tmp.parent_path() / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> env = {"TOVIX_PROBE=1", "TMPDIR=" + tmp.string()};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string(*e).rfind("TMPDIR=", 0) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid;
  const Clock::time_point start = Clock::now();
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  Measure m;
  for (;;) {
    if (read_file(err).find("tovix-probe: shown") != std::string::npos) break;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "%s ended before its window was shown:\n%s", path.c_str(),
                   read_file(err).c_str());
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  m.start_ms = tovix::bench::ms_since(start);
  const char* display = std::getenv("DISPLAY");
  if (!ask.empty() && !tovix::bench::type_into_tovix_window(display ? display : "", ask)) {
    std::fprintf(stderr, "could not type into the window (xdotool)\n");
    kill(pid, SIGTERM);
    std::exit(1);
  }
  // The window opens while the knowledge loads: wait for it to be loaded,
  // keeping the most the temporary directory held meanwhile.
  for (int polls = 0; read_file(err).find("tovix-probe: loaded") == std::string::npos; ++polls) {
    if (polls % 25 == 0) m.kept = std::max(m.kept, bytes_under(tmp));
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      std::fprintf(stderr, "%s ended before its knowledge was loaded:\n%s", path.c_str(),
                   read_file(err).c_str());
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  m.loaded_ms = tovix::bench::ms_since(start);
  // The reply shows in the transcript the probe reports.
  for (; !ask.empty() && read_file(err).find("\nBot: ") == std::string::npos;) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      std::fprintf(stderr, "%s ended before it replied:\n%s", path.c_str(), read_file(err).c_str());
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!ask.empty()) m.reply_ms = tovix::bench::ms_since(start);
  const std::string report = read_file(err);
  const size_t unpacked = report.find("tovix-probe: unpacked in ");
  if (unpacked != std::string::npos) m.unpack_ms = std::atof(report.c_str() + unpacked + 25);
  m.peak_rss = status_field_bytes(pid, "VmHWM");
  m.kept = std::max(m.kept, bytes_under(tmp));
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  // A package's watcher removes its directory once it has ended.
  for (int i = 0; i < 500 && !fs::is_empty(tmp); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return m;
}

void print_row(const char* what, const std::vector<Measure>& runs) {
  std::vector<double> start, loaded, reply, rss, kept;
  for (const Measure& m : runs) {
    start.push_back(m.start_ms);
    loaded.push_back(m.loaded_ms);
    reply.push_back(m.reply_ms);
    rss.push_back(m.peak_rss);
    kept.push_back(m.kept);
  }
  std::printf(
      "%-9s start to window: median %7.0f ms (min %7.0f)   to loaded: median %7.0f ms   to the "
      "reply: median %7.0f ms   peak RSS: median %6.0f MB   kept in temp dir: %5.1f MB\n",
      what, tovix::bench::percentile(start, 0.5), tovix::bench::percentile(start, 0),
      tovix::bench::percentile(loaded, 0.5), tovix::bench::percentile(reply, 0.5),
      tovix::bench::percentile(rss, 0.5) / 1e6, tovix::bench::percentile(kept, 1) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  fs::path package, folder;
  std::string ask;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (arg == "--package" && i + 1 < argc) {
      package = argv[++i];
    } else if (arg == "--ask" && i + 1 < argc) {
      ask = argv[++i];
    } else if (folder.empty() && arg.rfind("--", 0) != 0) {
      folder = argv[i];
    } else {
      std::fprintf(stderr,
                   "usage: package_bench [--runs N] [--package FILE] [--ask TEXT] KNOWLEDGE_DIR\n");
      return 2;
    }
  }
  if (folder.empty() || !fs::is_directory(folder)) {
    std::fprintf(stderr, "package_bench: give a knowledge folder\n");
    return 2;
  }
  folder = fs::absolute(folder);
  std::string pattern = (fs::temp_directory_path() / "tovix-bench-XXXXXX").string();
  const fs::path work = mkdtemp(pattern.data());
  const fs::path cwd = work / "cwd", tmp_packed = work / "tmp-packed",
                 tmp_unpacked = work / "tmp-unpacked";
  for (const fs::path& d : {cwd, tmp_packed, tmp_unpacked}) fs::create_directory(d);
  fs::create_directory_symlink(folder, cwd / "知识库");

  double folder_bytes = 0;
  for (fs::recursive_directory_iterator it(folder), end; it != end; ++it)
    if (it->is_regular_file()) folder_bytes += static_cast<double>(it->file_size());
  if (package.empty()) {
    package = work / "tovix";
    const std::string command = std::string("\"") + TOVIX_PACK_BIN + "\" \"" + folder.string() +
                                "\" \"" + package.string() + "\"";
    const Clock::time_point start = Clock::now();
    if (std::system(command.c_str()) != 0) return 1;
    std::printf("pack time: %.1f s\n", tovix::bench::ms_since(start) / 1000);
  }
  package = fs::absolute(package);
  const double package_bytes = static_cast<double>(fs::file_size(package));
  std::printf("knowledge folder: %.1f MB; package: %.1f MB = %.3f x the folder\n",
              folder_bytes / 1e6, package_bytes / 1e6, package_bytes / folder_bytes);

  const fs::path empty = work / "empty";
  fs::create_directory(empty);
  run_once(TOVIX_PROGRAM_BIN, cwd, tmp_unpacked, ask);  // warm-ups: files into the page cache
  run_once(package, empty, tmp_packed, ask);
  std::vector<Measure> unpacked, packed;
  for (int i = 0; i < runs; ++i) {
    unpacked.push_back(run_once(TOVIX_PROGRAM_BIN, cwd, tmp_unpacked, ask));
    packed.push_back(run_once(package, empty, tmp_packed, ask));
  }
  print_row("unpacked", unpacked);
  print_row("packed", packed);
  auto median = [](const std::vector<Measure>& v, double Measure::*f) {
    std::vector<double> x;
    for (const Measure& m : v) x.push_back(m.*f);
    return tovix::bench::percentile(x, 0.5);
  };
  std::vector<double> packed_memory;
  for (const Measure& m : packed) packed_memory.push_back(m.peak_rss + m.kept);
  std::printf("packed: unpacking (knowledge decompressed into memory files) median %.0f ms\n",
              median(packed, &Measure::unpack_ms));
  std::printf(
      "packed / unpacked: start %.2f x, loaded %.2f x, peak memory (RSS + temp dir) %.2f x\n",
      median(packed, &Measure::start_ms) / median(unpacked, &Measure::start_ms),
      median(packed, &Measure::loaded_ms) / median(unpacked, &Measure::loaded_ms),
      tovix::bench::percentile(packed_memory, 0.5) / median(unpacked, &Measure::peak_rss));
  // The packages' watchers remove their directories once the programs end.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  fs::remove_all(work);
  return 0;
}
