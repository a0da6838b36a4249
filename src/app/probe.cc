// The outside report on the window (see probe.h).
#include "app/probe.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/running_package.h"
#include "app/tcl_text.h"
#include "app/window_paths.h"
#include "platform/console_program.h"

namespace tovix {
namespace {

// What one tick leaves for the next: `shown` goes true once and stays so, and `transcript` is the
// text last reported, against which the next reading is compared.
struct ProbeState {
  Tcl_Interp* interp;
  bool shown = false;
  std::string transcript;
};

// Polls the window and re-arms itself at the end, since a Tcl timer handler fires once. An
// exception skips the re-arming and so ends the polling. Text that changes and changes back
// between two ticks goes unreported.
void tick(ClientData data) {
  auto* state = static_cast<ProbeState*>(data);
  try {
    if (!state->shown && eval_texts(state->interp, {"winfo", "viewable", "."}) == "1") {
      state->shown = true;
      // The face Tk resolved for the transcript's font.
      const std::string font = eval_texts(state->interp, {kChatArea, "cget", "-font"});
      const std::string family = eval_texts(state->interp, {"font", "actual", font, "-family"});
      std::fprintf(stderr, "tovix-probe: shown\ntovix-probe: font %s\n", family.c_str());
    }
    // "end-1c" drops the newline Tk keeps at the end of a text widget. An empty transcript thus
    // reads as "", equal to the initial state, and reports nothing.
    std::string now = eval_texts(state->interp, {kChatArea, "get", "1.0", "end-1c"});
    if (now != state->transcript) {
      state->transcript = std::move(now);
      // The size counts UTF-8 bytes, not characters, so a reader knows where text with line breaks
      // of its own ends: "知识" gives 6, then 6 bytes and the closing line break.
      std::fprintf(stderr, "tovix-probe: transcript %zu\n", state->transcript.size());
      std::fwrite(state->transcript.data(), 1, state->transcript.size(), stderr);
      std::fputc('\n', stderr);
    }
    std::fflush(stderr);
  } catch (const std::exception&) {
    return;  // the window is gone
  }
  Tcl_CreateTimerHandler(20, tick, state);
}

}  // namespace

std::function<void(Tcl_Interp*)> probe_from_environment() {
  if (std::getenv("TOVIX_PROBE") == nullptr) return nullptr;
  // The transcript is reported with its size in bytes.
  platform::binary_standard_error();
  // With a delay of 0 the first tick still waits for the event loop; it does not run inside this
  // hook.
  return [](Tcl_Interp* interp) {
    // Lives as long as the process, which the window's closing ends.
    Tcl_CreateTimerHandler(0, tick, new ProbeState{interp, false, {}});
  };
}

void probe_knowledge_source(bool kept_copy) {
  if (std::getenv("TOVIX_PROBE") == nullptr) return;
  std::fprintf(stderr, "tovix-probe: knowledge from the %s\n", kept_copy ? "kept copy" : "package");
  std::fflush(stderr);
}

void probe_knowledge_kept(bool kept) {
  if (std::getenv("TOVIX_PROBE") == nullptr) return;
  std::fputs(kept ? "tovix-probe: knowledge kept\n" : "tovix-probe: knowledge not kept\n", stderr);
  std::fflush(stderr);
}

void probe_knowledge_loaded() {
  if (std::getenv("TOVIX_PROBE") == nullptr) return;
  // This query never unpacks anything, so a plain program skips the timing and reports only
  // "loaded".
  if (package_with_libraries() != nullptr)
    std::fprintf(stderr, "tovix-probe: unpacked in %.0f ms\n", running_package_unpack_ms());
  std::fputs("tovix-probe: loaded\n", stderr);
  std::fflush(stderr);
}

void probe_error_box(const std::string& font, const std::vector<std::string>& texts) {
  if (std::getenv("TOVIX_PROBE") == nullptr) return;
  // Set here as well, so the byte counts hold even if `probe_from_environment` has not run.
  platform::binary_standard_error();
  std::fprintf(stderr, "tovix-probe: error box font %s\n", font.c_str());
  for (const std::string& text : texts) {
    std::fprintf(stderr, "tovix-probe: error box text %zu\n", text.size());
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
  }
  std::fflush(stderr);
}

}  // namespace tovix
