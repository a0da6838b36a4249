// window_bench [--old] [--limit SECONDS] [SCENARIO...]: how long the chat
// window's interface thread stays busy, and how soon a text is drawn, when
// long texts arrive. Needs a display: run it under `xvfb-run -a`.
//
// A busy stretch is one turn of the event loop (one Tcl_DoOneEvent that found
// work, or one command the benchmark runs itself); between stretches the
// window takes input and redraws. Each is given in wall time and in the
// interface thread's CPU time, which other processes on the machine do not
// inflate. "Drawn" is the moment the text is in the transcript and no window
// or idle event is left (`update idletasks` done).
//
// Scenarios (all by default):
//   reply     the 1,000,013-character one-line answer to 10**999999
//   paste     100,000 Chinese characters pasted into the input line, then
//             Return
//   question  a 100,000-character question sent (set in the input line's
//             variable: no user can type it into the capped input line)
//   lines     a 1,000,000-character reply made of 500,000 short lines
//   entries   3,000 entries, then one more reply
//   viewer    the long reply's line opened in the viewer and scrolled
//   input     what the input line costs per paste, key press and redraw, by
//             length, without its cap
//
// --old runs `reply`, `paste` and `question` the way the window worked before
// long lines were elided and the input line capped: the whole entry inserted
// as one Tk line at once, the input line taking any length. A watchdog ends
// the program when a scenario runs past --limit seconds (default 120) and
// prints the stage it was in.
#include <pthread.h>
#include <tcl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/chat_window.h"
#include "app/tcl_text.h"
#include "app/tk_interp.h"
#include "app/window_paths.h"
#include "bench_util.h"
#include "text/utf8.h"

using namespace tovix;
using bench::Clock;
using bench::ms_since;

namespace {

// CPU time of the calling thread, in milliseconds.
double thread_cpu_ms() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Busy stretches of the interface thread: wall time, and the thread's CPU
// time (which other processes on the machine do not inflate).
struct Busy {
  double longest = 0;
  double total = 0;
  double longest_cpu = 0;
  void add(double ms, double cpu_ms) {
    longest = std::max(longest, ms);
    longest_cpu = std::max(longest_cpu, cpu_ms);
    total += ms;
  }
  std::string str() const {
    char text[128];
    std::snprintf(text, sizeof text, "busy longest %.1f ms (CPU %.1f ms), total %.1f ms", longest,
                  longest_cpu, total);
    return text;
  }
};

// Measures one busy stretch from construction to `done`.
class Stretch {
 public:
  Stretch() : start_(Clock::now()), cpu_(thread_cpu_ms()) {}
  void done(Busy& busy) const { busy.add(ms_since(start_), thread_cpu_ms() - cpu_); }

 private:
  Clock::time_point start_;
  double cpu_;
};

Tcl_Interp* interp = nullptr;
std::shared_ptr<ChatWindow> window;
std::atomic<Clock::rep> reply_returned{0};  // when the responder last returned

// The watchdog: ends the program when the running scenario passes its limit,
// saying which stage it was in and how much CPU the interface thread had used.
std::atomic<Clock::rep> deadline{Clock::time_point::max().time_since_epoch().count()};
std::atomic<const char*> stage{""};
double limit_s = 120;
clockid_t interface_cpu_clock;
double cpu_at_start_s = 0;

double interface_cpu_s() {
  timespec now;
  clock_gettime(interface_cpu_clock, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

void start_scenario() {
  cpu_at_start_s = interface_cpu_s();
  deadline = (Clock::now() +
              std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit_s)))
                 .time_since_epoch()
                 .count();
}

void start_watchdog() {
  pthread_getcpuclockid(pthread_self(), &interface_cpu_clock);
  std::thread([] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (Clock::now().time_since_epoch().count() > deadline.load()) {
        std::printf("  %-44s still busy after %.0f s (interface thread CPU %.0f s); stopped\n",
                    stage.load(), limit_s, interface_cpu_s() - cpu_at_start_s);
        std::fflush(stdout);
        _exit(0);
      }
    }
  }).detach();
}

// Runs one event if one is ready; its run is a busy stretch.
bool step(Busy& busy, int flags = TCL_ALL_EVENTS) {
  const Stretch stretch;
  if (Tcl_DoOneEvent(flags | TCL_DONT_WAIT) == 0) return false;
  stretch.done(busy);
  return true;
}

void pump_until(Busy& busy, const std::function<bool()>& done) {
  while (!done()) {
    if (!step(busy)) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Pumps until nothing has happened for `quiet_ms`: Tk's background work (the
// line heights of the transcript) is done by then.
void settle(Busy& busy, double quiet_ms = 400) {
  auto last = Clock::now();
  while (ms_since(last) < quiet_ms) {
    if (step(busy)) {
      last = Clock::now();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
}

// Runs window and idle events until none is left; returns when that was.
Clock::time_point draw(Busy& busy) {
  while (step(busy, TCL_WINDOW_EVENTS | TCL_IDLE_EVENTS)) {
  }
  return Clock::now();
}

// A command of the benchmark's own, measured as one stretch.
std::string timed(Busy& busy, std::initializer_list<std::string_view> words) {
  const Stretch stretch;
  std::string result = eval_texts(interp, words);
  stretch.done(busy);
  return result;
}

void script(const std::string& text) {
  if (Tcl_EvalEx(interp, text.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK) {
    std::fprintf(stderr, "window_bench: %s: %s\n", text.c_str(), Tcl_GetStringResult(interp));
    std::exit(1);
  }
}

std::string end_index() { return eval_texts(interp, {kChatArea, "index", "end"}); }

double ms_since_reply() {
  return std::chrono::duration<double, std::milli>(
             Clock::now() - Clock::time_point(Clock::duration(reply_returned.load())))
      .count();
}

// `count` characters cycling through 3,000 different Chinese ones.
std::string varied_text(size_t count) {
  std::string text;
  for (size_t k = 0; k < count; ++k) append_utf8(text, char32_t(0x4E00 + (k * 7919) % 3000));
  return text;
}

const std::string& power_reply() {
  static const std::string reply = "10**999999等于1" + std::string(999999, '0') + "。";
  return reply;
}

const std::string& many_lines() {
  static const std::string text = [] {
    std::string lines;
    for (int k = 0; k < 500000; ++k) lines += "x\n";
    lines.pop_back();
    lines += "x";
    return lines;
  }();
  return text;
}

std::vector<std::string> respond(const std::string& query) {
  std::vector<std::string> replies;
  if (query == "10**999999") {
    replies.push_back(power_reply());
  } else if (query == "多行") {
    replies.push_back(many_lines());
  } else {
    replies.push_back("收到" + std::to_string(count_code_points(query)) + "个字");
  }
  reply_returned = Clock::now().time_since_epoch().count();
  return replies;
}

// Sends `question` as the Send button does and waits until its reply is in
// and drawn; prints the figures under `label`.
void send_and_wait(const char* label, const std::string& question) {
  stage = label;
  Busy busy;
  Tcl_SetVar2Ex(interp, kInputVar, nullptr, to_tcl(question), TCL_GLOBAL_ONLY);
  timed(busy, {kSendCommand});
  const std::string before = end_index();
  pump_until(busy, [&] { return end_index() != before && !window->inserting(); });
  draw(busy);
  const double drawn = ms_since_reply();
  settle(busy);
  std::printf("  %-44s drawn %7.1f ms after arrival; %s\n", label, drawn, busy.str().c_str());
}

// The old way of appending an entry: all of it at once, as one Tk insertion.
void old_append(Busy& busy, std::string_view prefix, std::string_view text) {
  std::string entry(prefix);
  entry.append(text).append("\n\n");
  const Stretch stretch;
  eval_texts(interp, {kChatArea, "configure", "-state", "normal"});
  eval_texts(interp, {kChatArea, "insert", "end", entry});
  eval_texts(interp, {kChatArea, "see", "end"});
  eval_texts(interp, {kChatArea, "configure", "-state", "disabled"});
  stretch.done(busy);
}

// What scrolling and resizing cost with the transcript as it stands, and how
// soon the next question is answered.
void after_long_text() {
  stage = "then scroll to top and end, resize twice:";
  Busy busy;
  timed(busy, {kChatArea, "yview", "moveto", "0"});
  draw(busy);
  timed(busy, {kChatArea, "yview", "moveto", "1"});
  draw(busy);
  timed(busy, {"wm", "geometry", ".", "1200x900"});
  settle(busy);
  timed(busy, {"wm", "geometry", ".", "1000x720"});
  settle(busy);
  std::printf("  %-44s %s\n", "then scroll to top and end, resize twice:", busy.str().c_str());
  send_and_wait("then the next question (1+1):", "1+1");
}

void reply_scenario(bool old) {
  start_scenario();
  std::printf("reply: the 1,000,013-character answer to 10**999999, one line%s\n",
              old ? " (old way)" : "");
  if (!old) {
    send_and_wait("reply appended:", "10**999999");
  } else {
    stage = "reply appended:";
    Busy busy;
    reply_returned = Clock::now().time_since_epoch().count();
    old_append(busy, "Bot: ", power_reply());
    draw(busy);
    const double drawn = ms_since_reply();
    settle(busy);
    std::printf("  %-44s drawn %7.1f ms after arrival; %s\n", "reply appended:", drawn,
                busy.str().c_str());
  }
  after_long_text();
}

void paste_scenario(bool old) {
  start_scenario();
  std::printf(
      "paste: 100,000 different-ish Chinese characters pasted into the input line,\n"
      "  then Return%s\n",
      old ? " (old way)" : "");
  const std::string entry = kInputEntry;
  if (old) {
    // The input line as it was: the entry's own command, taking everything.
    script("rename " + entry + " {}; rename " + kInputEntryWidget + " " + entry);
  }
  Tcl_SetVar2Ex(interp, "pasted", nullptr, to_tcl(varied_text(100000)), TCL_GLOBAL_ONLY);
  script("clipboard clear; clipboard append -- $pasted; focus -force " + entry + "; update");

  stage = "pasted:";
  Busy paste;
  script("event generate " + entry + " <<Paste>> -when tail");
  settle(paste);
  const size_t held = count_code_points(eval_texts(interp, {kInputEntry, "get"}));
  std::printf("  %-44s %s; the input line holds %zu characters\n", "pasted:", paste.str().c_str(),
              held);
  if (!old) {
    std::printf("  %-44s %s\n",
                "notice:", eval_texts(interp, {kInputNotice, "cget", "-text"}).c_str());
  }
  stage = "Return pressed, reply drawn:";
  Busy send;
  reply_returned = 0;
  script("event generate " + entry + " <Return> -when tail");
  pump_until(send, [&] { return reply_returned.load() != 0 && !window->inserting(); });
  settle(send);
  std::printf("  %-44s %s\n", "Return pressed, reply drawn:", send.str().c_str());
  after_long_text();
}

void question_scenario(bool old) {
  start_scenario();
  std::printf(
      "question: 100,000 different-ish Chinese characters sent as one question\n"
      "  (set in the input line's variable, as no user can type it)%s\n",
      old ? " (old way)" : "");
  const std::string question = varied_text(100000);
  if (!old) {
    send_and_wait("question appended, reply drawn:", question);
  } else {
    // Sending, as the old window did it: the question appended whole and the
    // input line emptied.
    stage = "question appended:";
    Tcl_SetVar2Ex(interp, kInputVar, nullptr, to_tcl(question), TCL_GLOBAL_ONLY);
    Busy send;
    const Stretch stretch;
    Busy ignore;
    old_append(ignore, "You: ", question);
    eval_texts(interp, {"set", kInputVar, ""});
    stretch.done(send);
    draw(send);
    settle(send);
    std::printf("  %-44s %s\n", "question appended:", send.str().c_str());
  }
  after_long_text();
}

void lines_scenario() {
  start_scenario();
  std::printf("lines: a reply of 500,000 lines, 1,000,000 characters\n");
  send_and_wait("reply appended:", "多行");
  after_long_text();
}

void entries_scenario() {
  start_scenario();
  std::printf("entries: 3,000 entries of 60 characters, then one more reply\n");
  const auto start = Clock::now();
  for (int k = 0; k < 3000; ++k) {
    window->append_message(k % 2 ? "Bot: " : "You: ", varied_text(60 + k % 7));
  }
  Busy fill;
  settle(fill);
  std::printf("  %-44s %.0f ms to append them all; then %s\n",
              "appended directly:", ms_since(start), fill.str().c_str());
  send_and_wait("one more question and reply:", "还有一个问题");
  after_long_text();
}

void viewer_scenario() {
  start_scenario();
  std::printf("viewer: the 1,000,013-character line shown whole\n");
  // The viewer shows the most recent long line.
  window->append_message("Bot: ", power_reply());
  Busy ignore;
  settle(ignore);
  stage = "opened:";
  Busy open;
  timed(open, {kShowFullTextCommand, "0"});  // the window's first long line
  draw(open);
  settle(open);
  std::printf("  %-44s %s\n", "opened:", open.str().c_str());
  Busy scroll;
  for (const char* where : {"1", "0.5", "0"}) {
    timed(scroll, {kFullTextArea, "yview", "moveto", where});
    draw(scroll);
  }
  settle(scroll);
  std::printf("  %-44s %s\n", "scrolled to the end, the middle, the top:", scroll.str().c_str());
  Busy copy;
  timed(copy, {kFullTextCopyButton, "invoke"});
  std::printf("  %-44s %s\n", "copied:", copy.str().c_str());
  eval_texts(interp, {"destroy", kFullTextWindow});
}

void input_scenario() {
  start_scenario();
  std::printf(
      "input: the input line's own cost (no limit) by length, all characters different;\n"
      "  the first paste draws glyphs never drawn before, a key press and a redraw\n"
      "  (what every cursor blink does) then run with the text in place\n");
  std::printf("  %8s %22s %22s %22s\n", "chars", "first paste ms (CPU)", "key ms (CPU)",
              "redraw ms (CPU)");
  const std::string raw = kInputEntryWidget;
  script("focus -force " + std::string(kInputEntry) + "; update");
  char32_t next = 0x4E00;  // glyphs not drawn yet
  for (size_t chars : {500, 1000, 1500, 2000, 2500, 3000, 5000}) {
    std::string text;
    for (size_t k = 0; k < chars; ++k) {
      append_utf8(text, next++);
      if (next > 0x9FA5) next = 0x4E00;  // only the 5000 row wraps round
    }
    eval_texts(interp, {raw, "delete", "0", "end"});
    script("update");
    Busy paste, key, redraw;
    timed(paste, {raw, "insert", "end", text});
    draw(paste);
    timed(key, {raw, "insert", "end", "字"});
    draw(key);
    timed(redraw, {"event", "generate", kInputEntry, "<Expose>"});
    draw(redraw);
    auto cell = [](const Busy& busy) {
      char text[32];
      std::snprintf(text, sizeof text, "%.1f (%.1f)", busy.total, busy.longest_cpu);
      return std::string(text);
    };
    std::printf("  %8zu %22s %22s %22s\n", chars, cell(paste).c_str(), cell(key).c_str(),
                cell(redraw).c_str());
  }
  eval_texts(interp, {raw, "delete", "0", "end"});
}

}  // namespace

int main(int argc, char** argv) {
  bool old = false;
  std::set<std::string> chosen;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--old") {
      old = true;
    } else if (arg == "--limit" && k + 1 < argc) {
      limit_s = std::atof(argv[++k]);
    } else {
      chosen.insert(arg);
    }
  }
  if (chosen.empty()) {
    chosen = old ? std::set<std::string>{"reply", "paste", "question"}
                 : std::set<std::string>{"reply",   "paste",  "question", "lines",
                                         "entries", "viewer", "input"};
  }
  init_tcl_library(argv[0]);
  start_watchdog();
  for (const std::string name :
       {"reply", "paste", "question", "lines", "entries", "viewer", "input"}) {
    if (!chosen.count(name)) continue;
    // Each scenario gets a window of its own, so none pays for another's text.
    try {
      interp = create_tk_interp();
      window = build_chat_window(interp, respond);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "window_bench: %s\n", e.what());
      return 1;
    }
    script("update");
    if (name == "reply") reply_scenario(old);
    if (name == "paste") paste_scenario(old);
    if (name == "question") question_scenario(old);
    if (name == "lines") lines_scenario();
    if (name == "entries") entries_scenario();
    if (name == "viewer") viewer_scenario();
    if (name == "input") input_scenario();
    std::fflush(stdout);
    script("destroy .");
    Tcl_DeleteInterp(interp);
    window.reset();
  }
  _exit(0);  // workers may still hold a window
}
