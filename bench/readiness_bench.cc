// Two builds side by side in one run, each measured as the programs it ships:
// load time, launch to window, one similarity-stage question from process
// start to exit, the latency of similarity-stage questions to a process
// that has prepared everything (it has gone idle; also given as measured at
// once after its first reply), and peak memory against the knowledge
// folder's bytes.
//
//   readiness_bench --base DIR --new DIR --folder KNOWLEDGE_DIR --segments FILE
//                   [--base-package FILE] [--new-package FILE]
//                   [--runs N] [--pause SECONDS] [--display :N] [--wine PROGRAM]
//                   [--cold MBPS[,MBPS...]]
//
// Figure 2 is what a person starting the window sees: launch to the window,
// to the knowledge loaded, and to the reply to the first kept segment, typed
// in (xdotool) as soon as the window shows; for tovix started in a folder holding the
// knowledge folder as 知识库, and, when given, for each build's one-file
// package (written by its tovix-pack from the same folder), started in an
// empty folder: at its first start (an empty cache folder, so it makes its
// knowledge from the package) and once it has kept a copy of its knowledge
// (one unmeasured run per build first, until it says it has). With --cold,
// figure 2 is also measured from a cold disk, at each of the read speeds
// given (in MB/s, 10^6 bytes): before each such start the page cache is
// dropped, and the program reads in a control group that holds its reads
// from the disk to that speed (read_throttle.h; root only). The group goes
// when the bench ends, also after a failure or an interrupt. Before each
// warm start, the files it reads are read once, so that a cold start of
// another kind before it leaves nothing cold.
//
// Each DIR holds one build's tovix-query and tovix, or, for a Windows build,
// tovix-query.exe, which runs under --wine (`wine` unless given). Where a
// build has no window (tovix or tovix.exe is missing), figure 2 is left out
// for both. Of the lines of FILE, the
// first 300 whose replies from the base build all come from the similarity
// stage are kept. Runs of the two builds alternate (base, new, base, ...) so
// that load on the machine hits both alike. Before each timed start the
// bench waits --pause seconds (3 unless given): a program that starts right
// after another has freed its memory gets that memory back cheaply, which a
// user starting it once never sees; on a virtual machine that hands free
// memory back to its host, a pause of a few seconds lets that happen first.
// Without --display or $DISPLAY a
// private Xvfb server is started for the window and stopped at the end.
// Exits 1 if the builds reply differently to any kept segment, 2 if a
// program fails or cannot be measured.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "read_throttle.h"
#include "readiness_checks.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tovix::bench::Clock;
using tovix::bench::ms_since;

constexpr size_t kMaxSegments = 300;
// Only a guard against a hung program: a load of the full folder on a busy
// machine takes well under this.
constexpr int kTimeoutMs = 10 * 60 * 1000;
// How long a typed question may take to reach the transcript before it is
// typed again, and how many times at most (see launch()).
constexpr int kRetypeMs = 1000;
constexpr int kMaxTypedAgain = 60;
// Questions typed again over the whole run, reported with the figures.
int typed_again = 0;

// Processes still running and the scratch folder, for cleaning up on failure.
std::vector<pid_t> live_children;
fs::path scratch;
// Set by SIGINT or SIGTERM: the waits see EINTR and stop everything started.
volatile sig_atomic_t interrupted = 0;

void on_interrupt(int /*signal*/) { interrupted = 1; }

// The read throttle of the cold starts, if any: removed on the way out.
tovix::bench::ReadThrottle* throttle = nullptr;

void stop_all() {
  for (pid_t pid : live_children) kill(pid, SIGTERM);
  for (pid_t pid : live_children) waitpid(pid, nullptr, 0);
  live_children.clear();
  if (throttle != nullptr) throttle->remove_now();
  std::error_code ec;
  if (!scratch.empty()) fs::remove_all(scratch, ec);
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "readiness_bench: %s\n", what.c_str());
  stop_all();
  std::exit(2);
}

// This process's environment with `overrides` ("NAME=value") in place of
// any variables of the same names.
std::vector<std::string> environment(const std::vector<std::string>& overrides) {
  std::vector<std::string> env = overrides;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string var = *e;
    bool replaced = false;
    for (const std::string& o : overrides)
      replaced = replaced || var.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0;
    if (!replaced) env.push_back(var);
  }
  return env;
}

struct Child {
  pid_t pid = -1;
  int in = -1;   // write end of its stdin, or -1
  int out = -1;  // read end of the output we read
  std::string buffer;
};

// Starts args[0] (found on PATH if it has no slash) with its stdin on a pipe
// if `pipe_stdin` (else /dev/null) and its file descriptor `read_fd` on a
// pipe for us to read. Reading stderr sends stdout to /dev/null; reading
// stdout leaves stderr as ours. Every pipe is close-on-exec, so no child
// holds another's ends open.
Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            bool pipe_stdin, int read_fd, const fs::path& cwd = {}) {
  int in_pipe[2] = {-1, -1};
  int out_pipe[2];
  if ((pipe_stdin && pipe2(in_pipe, O_CLOEXEC) != 0) || pipe2(out_pipe, O_CLOEXEC) != 0)
    fail(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (pipe_stdin)
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], read_fd);
  if (read_fd == 2) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> arg_copy = args, env_copy = env;
  std::vector<char*> argv, envp;
  for (std::string& a : arg_copy) argv.push_back(a.data());
  for (std::string& e : env_copy) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  Child child;
  const int rc = posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_stdin) close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) fail(args[0] + ": " + std::strerror(rc));
  live_children.push_back(child.pid);
  child.in = in_pipe[1];
  child.out = out_pipe[0];
  return child;
}

// The next line the child writes (without its line break), or nothing at the
// end of its output.
// The next line `child` writes, without its line break; nullopt at the end
// of its output. Gives up after `limit_ms` without one, setting `timed_out`.
std::optional<std::string> read_line(Child& child, int limit_ms, bool& timed_out) {
  const Clock::time_point start = Clock::now();
  timed_out = false;
  for (;;) {
    const size_t eol = child.buffer.find('\n');
    if (eol != std::string::npos) {
      std::string line = child.buffer.substr(0, eol);
      child.buffer.erase(0, eol + 1);
      return line;
    }
    pollfd p = {child.out, POLLIN, 0};
    const int left = limit_ms - static_cast<int>(ms_since(start));
    const int ready = left > 0 ? poll(&p, 1, left) : 0;
    if (ready < 0 && errno == EINTR && interrupted == 0) continue;
    if (interrupted != 0) fail("interrupted");
    if (ready <= 0) {
      timed_out = true;
      return std::nullopt;
    }
    char chunk[65536];
    const ssize_t n = read(child.out, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR && interrupted == 0) continue;
    if (interrupted != 0) fail("interrupted");
    if (n <= 0) return std::nullopt;
    child.buffer.append(chunk, static_cast<size_t>(n));
  }
}

std::optional<std::string> read_line(Child& child) {
  bool timed_out = false;
  std::optional<std::string> line = read_line(child, kTimeoutMs, timed_out);
  if (timed_out) fail("no output from process " + std::to_string(child.pid) + " in time");
  return line;
}

void write_line(const Child& child, const std::string& line) {
  const std::string text = line + "\n";
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(child.in, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR && interrupted == 0) continue;
    if (interrupted != 0) fail("interrupted");
    if (n <= 0) fail("process " + std::to_string(child.pid) + " stopped reading its input");
    done += static_cast<size_t>(n);
  }
}

// Closes the child's input, reads its output to the end and waits for it;
// its exit status, or -1 if a signal ended it.
int finish(Child& child) {
  if (child.in >= 0) close(child.in);
  child.in = -1;
  while (read_line(child)) {
  }
  close(child.out);
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::erase(live_children, child.pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Build {
  std::string name;
  fs::path query, program;
  fs::path package;                 // the build's one-file package, if measured
  std::vector<std::string> runner;  // what the programs run under (Wine), or nothing

  // The command that runs tovix-query with `args`.
  std::vector<std::string> query_command(std::initializer_list<std::string> args) const {
    std::vector<std::string> command = runner;
    command.push_back(query);
    command.insert(command.end(), args);
    return command;
  }
};

// Figure 1: the load time tovix-query --stats reports.
double load_ms(const Build& build, const fs::path& folder) {
  Child child = spawn(build.query_command({"--stats", folder}), environment({}), false, 1);
  const std::optional<std::string> line = read_line(child);
  if (finish(child) != 0 || !line) fail(build.name + ": tovix-query --stats failed");
  const nlohmann::json stats = nlohmann::json::parse(*line, nullptr, false);
  if (!stats.is_object() || !stats.contains("load_ms") || !stats["load_ms"].is_number())
    fail(build.name + ": no load_ms in " + *line);
  return stats["load_ms"].get<double>();
}

// Figure 2: what a person starting the window sees: from launch to the
// window shown, to the knowledge loaded, and to the reply to `question`,
// typed in (xdotool) as soon as the window shows. `program` is started in a
// fresh folder, whose 知识库 is `folder` unless that is empty (a package
// brings its own), with the user's cache folder `cache` (where a package
// keeps its knowledge's copy): an empty one for a package's first start.
struct Launch {
  double window = 0, loaded = 0, reply = 0;
};

// A new empty folder under the scratch folder.
fs::path new_scratch_folder(const char* name) {
  std::string pattern = (scratch / (std::string(name) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp: " + std::string(std::strerror(errno)));
  return pattern;
}

// Starts `program` of `build` with the probe on, on `display`, in `cwd`,
// with the user's cache folder `cache`; in the read throttle's group when
// `cold`.
Child start_window_program(const Build& build, const fs::path& program, const fs::path& cwd,
                           const fs::path& cache, const std::string& display, bool cold = false) {
  std::vector<std::string> command = build.runner;
  command.push_back(program);
  if (cold) command = throttle->wrap(command);
  return spawn(
      command,
      environment({"TOVIX_PROBE=1", "DISPLAY=" + display, "XDG_CACHE_HOME=" + cache.string()}),
      false, 2, cwd);
}

// Reads every regular file at `path` (a file, or a folder walked, links
// followed) once, so that a warm start finds it in the page cache whatever
// cold start came before.
void read_into_cache(const fs::path& path) {
  std::error_code ec;
  auto read_file = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    static char buffer[1 << 20];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    }
  };
  if (fs::is_regular_file(path, ec)) return read_file(path);
  for (fs::recursive_directory_iterator
           it(path, fs::directory_options::follow_directory_symlink, ec),
       end;
       !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) read_file(it->path());
}

// `read_mbps`, when not 0, starts the program from a cold disk of that speed.
Launch launch(const Build& build, const fs::path& program, const fs::path& folder,
              const fs::path& cache, const std::string& display, const std::string& question,
              double read_mbps = 0) {
  const fs::path cwd = new_scratch_folder("cwd");
  if (!folder.empty()) fs::create_directory_symlink(folder, cwd / "知识库");
  if (read_mbps > 0) {
    tovix::bench::drop_page_cache();
    throttle->set(static_cast<uint64_t>(read_mbps * 1e6));
  }
  const Clock::time_point start = Clock::now();
  Child child = start_window_program(build, program, cwd, cache, display, read_mbps > 0);
  Launch times;
  std::string seen;
  Clock::time_point typed_at;
  bool heard = false;  // the typed question is in the transcript
  auto type = [&] {
    if (!tovix::bench::type_into_tovix_window(display, question))
      fail(build.name + ": could not type into the window (xdotool)");
    typed_at = Clock::now();
  };
  while (times.window == 0 || times.loaded == 0 || times.reply == 0) {
    // A window under Wine that has just mapped can miss the keys typed into
    // it: typed again while the transcript does not show them.
    const bool waiting_to_be_heard = times.window != 0 && !heard;
    bool timed_out = false;
    const std::optional<std::string> line = read_line(
        child,
        waiting_to_be_heard ? std::max(1, kRetypeMs - static_cast<int>(ms_since(typed_at)))
                            : kTimeoutMs,
        timed_out);
    if (timed_out) {
      if (!waiting_to_be_heard)
        fail("no output from process " + std::to_string(child.pid) + " in time");
      if (++typed_again > kMaxTypedAgain) fail(build.name + ": the window never heard the keys");
      type();
      continue;
    }
    if (!line) {
      finish(child);
      fail(build.name + ": " + program.string() + " ended before it replied:\n" + seen);
    }
    const double ms = ms_since(start);
    if (*line == "tovix-probe: shown") {
      times.window = ms;
      type();
    }
    if (line->rfind("You: ", 0) == 0) heard = true;
    if (*line == "tovix-probe: loaded") times.loaded = ms;
    // The transcript as the probe reports it: a reply's first line.
    if (line->rfind("Bot: ", 0) == 0 && times.reply == 0) times.reply = ms;
    if (seen.size() < 4096) seen += *line + "\n";
  }
  kill(child.pid, SIGTERM);
  finish(child);
  if (read_mbps > 0) throttle->set(0);
  fs::remove_all(cwd);  // removes the link, not the folder it points to
  return times;
}

// Runs `build`'s package once with the cache folder `cache` until it has
// kept its knowledge's copy there, or said it keeps none (a build that does
// not say where its knowledge came from: until it has loaded), for the
// later starts.
void keep_copy(const Build& build, const fs::path& cache, const std::string& display) {
  const fs::path cwd = new_scratch_folder("cwd");
  Child child = start_window_program(build, build.package, cwd, cache, display);
  bool keeps = false;
  for (;;) {
    const std::optional<std::string> line = read_line(child);
    if (!line) fail(build.name + ": the package ended before it kept its knowledge");
    if (line->rfind("tovix-probe: knowledge from the ", 0) == 0) keeps = true;
    if (*line == "tovix-probe: knowledge kept") break;
    // A build that keeps no copy here (Windows): its later starts are as
    // its first.
    if (*line == "tovix-probe: knowledge not kept") break;
    if (*line == "tovix-probe: loaded" && !keeps) break;
  }
  kill(child.pid, SIGTERM);
  finish(child);
  fs::remove_all(cwd);
}

// Figure 3: one question to a fresh tovix-query, from spawn to exit.
double one_question_ms(const Build& build, const fs::path& folder, const std::string& segment) {
  const Clock::time_point start = Clock::now();
  Child child = spawn(build.query_command({"--first", folder}), environment({}), true, 1);
  write_line(child, segment);
  if (finish(child) != 0) fail(build.name + ": tovix-query failed on " + segment);
  return ms_since(start);
}

// The lines of `path` whose replies from `build` all come from the similarity
// stage, at most kMaxSegments of them; `tried` is how many lines were asked.
std::vector<std::string> similarity_segments(const Build& build, const fs::path& folder,
                                             const fs::path& path, size_t& tried) {
  std::vector<std::string> kept;
  Child child = spawn(build.query_command({"--first", folder}), environment({}), true, 1);
  tried = 0;
  for (const std::string& line : tovix::bench::read_lines(path)) {
    if (kept.size() == kMaxSegments) break;
    write_line(child, line);
    const std::optional<std::string> reply = read_line(child);
    if (!reply) fail(build.name + ": tovix-query ended early");
    ++tried;
    if (tovix::bench::all_similarity(*reply)) kept.push_back(line);
  }
  if (finish(child) != 0) fail(build.name + ": tovix-query failed");
  return kept;
}

double status_bytes(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1) * 1024;
  fail("no " + field + " for process " + std::to_string(pid));
}

// CPU time (user and system) the process has used so far, in clock ticks.
long long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold spaces.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) fail("no stat for process " + std::to_string(pid));
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) {
      stime = std::atoll(field.c_str());
      break;
    }
  }
  return utime + stime;
}

// Waits until the process has finished its background preparation: its CPU
// time grows by less than a fiftieth of a second in half a second. Returns
// the seconds waited.
double wait_until_idle(pid_t pid) {
  const Clock::time_point start = Clock::now();
  const long long quiet = std::max(1L, sysconf(_SC_CLK_TCK) / 50);
  for (long long before = cpu_ticks(pid);;) {
    usleep(500 * 1000);
    const long long now = cpu_ticks(pid);
    if (now - before < quiet) return ms_since(start) / 1000;
    if (ms_since(start) > kTimeoutMs) fail("process " + std::to_string(pid) + " never went idle");
    before = now;
  }
}

struct Figure {
  std::vector<double> runs;
  double median() const { return tovix::bench::percentile(runs, 0.5); }
  double best() const { return *std::min_element(runs.begin(), runs.end()); }
  double worst() const { return *std::max_element(runs.begin(), runs.end()); }
};

void print_row(const std::string& label, double base, double next, const char* format) {
  char b[64], n[64];
  std::snprintf(b, sizeof b, format, base);
  std::snprintf(n, sizeof n, format, next);
  std::printf("%-58s %15s %15s %9.3f\n", label.c_str(), b, n, next / base);
}

void print_range(const Figure& base, const Figure& next) {
  char b[64], n[64];
  std::snprintf(b, sizeof b, "%.1f-%.1f", base.best(), base.worst());
  std::snprintf(n, sizeof n, "%.1f-%.1f", next.best(), next.worst());
  std::printf("%-58s %15s %15s\n", "    range", b, n);
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Starts Xvfb on a display number it picks itself (-displayfd writes the
// number once the server accepts connections); returns the server and sets
// `display` to ":N".
Child start_xvfb(std::string& display) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) fail(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
  std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-nolisten",
                                   "tcp",  "-screen",    "0", "1280x1024x24"};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child xvfb;
  const int rc = posix_spawnp(&xvfb.pid, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ready[1]);
  if (rc != 0) fail(std::string("Xvfb: ") + std::strerror(rc));
  live_children.push_back(xvfb.pid);
  xvfb.out = ready[0];
  const std::optional<std::string> number = read_line(xvfb);
  if (!number || number->empty()) fail("Xvfb did not start");
  display = ":" + *number;
  return xvfb;
}

int usage() {
  std::fputs(
      "usage: readiness_bench --base DIR --new DIR --folder KNOWLEDGE_DIR --segments FILE\n"
      "                       [--base-package FILE] [--new-package FILE]\n"
      "                       [--runs N] [--pause SECONDS] [--display :N] [--wine PROGRAM]\n"
      "                       [--cold MBPS[,MBPS...]]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Build base{"base", {}, {}, {}, {}}, next{"new", {}, {}, {}, {}};
  fs::path folder, segments_file;
  int runs = 3;
  double pause_s = 3;
  std::string display, wine = "wine";
  // Read speeds of the cold starts, MB/s; the warm start, 0, comes first.
  std::vector<double> speeds = {0};
  // A build folder's programs: tovix-query and tovix, or their .exe twins.
  auto take_build = [](Build& build, const fs::path& dir) {
    const bool windows = fs::exists(dir / "tovix-query.exe") && !fs::exists(dir / "tovix-query");
    build.query = dir / (windows ? "tovix-query.exe" : "tovix-query");
    build.program = dir / (windows ? "tovix.exe" : "tovix");
  };
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i], value = argv[i + 1];
    if (arg == "--base") {
      take_build(base, value);
    } else if (arg == "--base-package") {
      base.package = value;
    } else if (arg == "--new-package") {
      next.package = value;
    } else if (arg == "--new") {
      take_build(next, value);
    } else if (arg == "--wine") {
      wine = value;
    } else if (arg == "--folder") {
      folder = value;
    } else if (arg == "--segments") {
      segments_file = value;
    } else if (arg == "--runs") {
      runs = std::atoi(value.c_str());
    } else if (arg == "--pause") {
      pause_s = std::atof(value.c_str());
    } else if (arg == "--display") {
      display = value;
    } else if (arg == "--cold") {
      std::istringstream list(value);
      for (std::string speed; std::getline(list, speed, ',');) {
        speeds.push_back(std::atof(speed.c_str()));
        if (!(speeds.back() > 0)) return usage();
      }
    } else {
      return usage();
    }
  }
  if (argc % 2 == 0 || base.query.empty() || next.query.empty() || folder.empty() ||
      segments_file.empty() || runs < 1 || !(pause_s >= 0))
    return usage();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) fail(folder.string() + ": not a folder");
  if (!fs::is_regular_file(segments_file, ec)) fail(segments_file.string() + ": not a file");
  for (const fs::path& p : {base.query, next.query})
    if (access(p.c_str(), X_OK) != 0 && p.extension() != ".exe")
      fail(p.string() + ": not an executable");
  const bool windows_shown = fs::exists(base.program) && fs::exists(next.program);
  for (Build* build : {&base, &next})
    if (build->query.extension() == ".exe") build->runner = {wine};
  // Paths given relative to here must still hold in the window's own
  // working folder.
  folder = fs::absolute(folder);
  for (Build* build : {&base, &next}) {
    build->query = fs::absolute(build->query);
    build->program = fs::absolute(build->program);
    if (!build->package.empty()) build->package = fs::absolute(build->package);
  }
  const bool packages = !base.package.empty() && !next.package.empty();
  if (packages && !windows_shown) fail("packages are measured beside the builds' windows");
  signal(SIGPIPE, SIG_IGN);  // a child that ends early shows as a failed write
  // No SA_RESTART: an interrupt ends the wait in progress, which then stops
  // the programs and the Xvfb this started.
  struct sigaction stop = {};
  stop.sa_handler = on_interrupt;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  std::string pattern = (fs::temp_directory_path() / "readiness-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp: " + std::string(std::strerror(errno)));
  scratch = pattern;

  std::optional<tovix::bench::ReadThrottle> cold_reads;
  if (speeds.size() > 1) {
    try {
      cold_reads.emplace(folder);
    } catch (const std::exception& e) {
      fail(std::string("--cold: ") + e.what());
    }
    throttle = &*cold_reads;
  }

  const std::string load_at_start = load_average();
  if (display.empty() && std::getenv("DISPLAY") != nullptr) display = std::getenv("DISPLAY");
  std::optional<Child> xvfb;
  if (display.empty() && windows_shown) xvfb = start_xvfb(display);

  // Also brings the folder into the page cache before anything is timed.
  size_t tried = 0;
  const std::vector<std::string> segments = similarity_segments(base, folder, segments_file, tried);
  std::printf(
      "segments: %zu of the %zu lines tried reach the similarity stage in every reply "
      "(base build); kept %zu (at most %zu)\n",
      segments.size(), tried, segments.size(), kMaxSegments);
  if (segments.empty()) fail("no segment of " + segments_file.string() + " to measure");
  std::fflush(stdout);

  // The segment typed into the window: the first kept one, or, for a
  // Windows build, the first of printable ASCII alone (xdotool's typing of
  // other characters does not reach a window under Wine).
  std::string typed = segments.front();
  if (!base.runner.empty() || !next.runner.empty()) {
    const auto ascii = std::find_if(segments.begin(), segments.end(), [](const std::string& t) {
      return std::all_of(t.begin(), t.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
    });
    if (windows_shown && ascii == segments.end())
      fail("no kept segment of printable ASCII alone to type into a window under Wine");
    if (ascii != segments.end()) typed = *ascii;
  }
  if (windows_shown) std::printf("typed into the window: %s\n", typed.c_str());
  std::fflush(stdout);

  Figure load[2], question[2];
  // Window, loaded, reply: for the folder, then the package at its first
  // start (no copy of its knowledge kept), then the package with the copy
  // its first run kept.
  constexpr int kKinds = 3;
  // [kind][speed][build][window, loaded, reply]
  std::vector<std::vector<std::vector<std::vector<Figure>>>> launched(
      kKinds, std::vector<std::vector<std::vector<Figure>>>(
                  speeds.size(), std::vector<std::vector<Figure>>(2, std::vector<Figure>(3))));
  const Build* builds[2] = {&base, &next};
  auto pause = [&] { usleep(static_cast<useconds_t>(pause_s * 1e6)); };
  for (int run = 0; run < runs; ++run)
    for (int b = 0; b < 2; ++b) {
      pause();
      load[b].runs.push_back(load_ms(*builds[b], folder));
    }
  fs::path kept_cache[2];
  if (packages && windows_shown)
    for (int b = 0; b < 2; ++b) {
      kept_cache[b] = new_scratch_folder("kept");
      keep_copy(*builds[b], kept_cache[b], display);
    }
  for (int run = 0; run < runs && windows_shown; ++run)
    for (int kind = 0; kind < (packages ? kKinds : 1); ++kind)
      for (size_t speed = 0; speed < speeds.size(); ++speed)
        for (int b = 0; b < 2; ++b) {
          const fs::path cache = kind == 2 ? kept_cache[b] : new_scratch_folder("cache");
          // Warm: what this start reads is in the page cache, even after a
          // cold start of another kind dropped it.
          if (speeds[speed] == 0) {
            read_into_cache(kind == 0 ? folder : builds[b]->package);
            if (kind == 2) read_into_cache(cache);
          }
          pause();
          const Launch t = kind == 0 ? launch(*builds[b], builds[b]->program, folder, cache,
                                              display, typed, speeds[speed])
                                     : launch(*builds[b], builds[b]->package, {}, cache, display,
                                              typed, speeds[speed]);
          if (kind != 2) fs::remove_all(cache);
          launched[kind][speed][b][0].runs.push_back(t.window);
          launched[kind][speed][b][1].runs.push_back(t.loaded);
          launched[kind][speed][b][2].runs.push_back(t.reply);
        }
  for (int run = 0; run < runs; ++run)
    for (int b = 0; b < 2; ++b) {
      pause();
      question[b].runs.push_back(one_question_ms(*builds[b], folder, segments.front()));
    }

  // Figure 4: one process per build. Each is started alone and warmed up
  // with a segment, which waits for its similarity search; it is then asked
  // every segment at once, while its other preparation may still run in the
  // background, and left to go idle before the next one starts, so that
  // neither's early figure shares the machine with the other's start. Then
  // the segments go to base and new in turn, timed from write to reply, both
  // processes idle, everything prepared.
  Child session[2];
  auto ask = [&](int b, const std::string& segment, std::vector<double>& latency) {
    const Clock::time_point asked = Clock::now();
    write_line(session[b], segment);
    const std::optional<std::string> line = read_line(session[b]);
    latency.push_back(ms_since(asked));
    if (!line) fail(builds[b]->name + ": tovix-query ended early");
    return *line;
  };
  size_t differing = 0;
  auto compare = [&](const std::string& segment, const std::string& base, const std::string& next) {
    if (base != next && ++differing <= 10)
      std::printf("replies differ for %s\n  base: %s\n  new:  %s\n", segment.c_str(), base.c_str(),
                  next.c_str());
  };
  std::vector<double> early[2], latency[2];
  std::vector<std::string> early_replies[2];
  double idle_after[2];
  for (int b = 0; b < 2; ++b) {
    session[b] = spawn(builds[b]->query_command({"--first", folder}), environment({}), true, 1);
    write_line(session[b], segments.front());
    if (!read_line(session[b])) fail(builds[b]->name + ": tovix-query ended early");
    for (const std::string& segment : segments)
      early_replies[b].push_back(ask(b, segment, early[b]));
    idle_after[b] = wait_until_idle(session[b].pid);
  }
  for (size_t i = 0; i < segments.size(); ++i)
    compare(segments[i], early_replies[0][i], early_replies[1][i]);
  for (const std::string& segment : segments) {
    const std::string base = ask(0, segment, latency[0]);
    compare(segment, base, ask(1, segment, latency[1]));
  }
  // Figure 5: peak RSS with everything prepared, taken before the input closes.
  double peak[2];
  for (int b = 0; b < 2; ++b) {
    peak[b] = status_bytes(session[b].pid, "VmHWM");
    if (finish(session[b]) != 0) fail(builds[b]->name + ": tovix-query failed");
  }
  const double bytes = tovix::bench::regular_file_bytes(folder);

  std::printf("\nfolder: %s, %.1f MB in regular files; runs: %d, %.1f s apart; display %s\n",
              folder.c_str(), bytes / 1e6, runs, pause_s, display.c_str());
  std::printf("%-58s %15s %15s %9s\n", "figure", "base", "new", "new/base");
  const std::string best = "best of " + std::to_string(runs);
  print_row("1 load_ms (--stats), " + best, load[0].best(), load[1].best(), "%.1f");
  print_range(load[0], load[1]);
  for (int kind = 0; kind < (windows_shown ? (packages ? kKinds : 1) : 0); ++kind)
    for (size_t speed = 0; speed < speeds.size(); ++speed) {
      const char* const what[] = {"window", "loaded", "first reply"};
      const char* const started[] = {" folder", " package, 1st", " package, kept"};
      char disk[32] = "";
      if (speeds[speed] > 0) std::snprintf(disk, sizeof disk, ", cold %g MB/s", speeds[speed]);
      for (int f = 0; f < 3; ++f) {
        const std::string label = std::string("2") + started[kind] + disk + ": to " + what[f] +
                                  ", ms, median of " + std::to_string(runs);
        const std::vector<Figure>& base_f = launched[kind][speed][0];
        const std::vector<Figure>& new_f = launched[kind][speed][1];
        print_row(label, base_f[f].median(), new_f[f].median(), "%.1f");
        print_range(base_f[f], new_f[f]);
      }
    }
  print_row("3 one question, start to exit, ms, " + best, question[0].best(), question[1].best(),
            "%.1f");
  print_range(question[0], question[1]);
  using tovix::bench::percentile;
  const std::string count = std::to_string(segments.size()) + " segments";
  print_row("4 latency, all prepared, ms, median of " + count, percentile(latency[0], 0.5),
            percentile(latency[1], 0.5), "%.3f");
  print_row("  p95", percentile(latency[0], 0.95), percentile(latency[1], 0.95), "%.3f");
  print_row("  max", percentile(latency[0], 1), percentile(latency[1], 1), "%.3f");
  print_row("  idle (all prepared), s after the early pass", idle_after[0], idle_after[1], "%.1f");
  print_row("4' latency just after the warm-up, median", percentile(early[0], 0.5),
            percentile(early[1], 0.5), "%.3f");
  print_row("  p95", percentile(early[0], 0.95), percentile(early[1], 0.95), "%.3f");
  print_row("5 peak RSS (VmHWM) / folder bytes", peak[0] / bytes, peak[1] / bytes, "%.3f");
  print_row("  peak RSS, MB", peak[0] / 1e6, peak[1] / 1e6, "%.1f");
  std::printf("load average at start: %s; at end: %s\n", load_at_start.c_str(),
              load_average().c_str());
  if (typed_again > 0)
    std::printf(
        "the typed question went unheard and was typed again %d times (each up to %d ms more "
        "to the first reply)\n",
        typed_again, kRetypeMs);
  if (differing > 0)
    std::printf("replies differ for %zu of %zu segment replies\n", differing, 2 * segments.size());
  else
    std::printf("replies identical for all %zu segments\n", segments.size());

  if (xvfb) {
    kill(xvfb->pid, SIGTERM);
    finish(*xvfb);
  }
  stop_all();
  return differing > 0 ? 1 : 0;
}
