// Program entry: unpack the package's script libraries when the program is
// one, open the chat window at once, and meanwhile, on a thread of its own,
// load the knowledge into the one engine: a package's from the copy an
// earlier run kept, else made from the package (and then kept for later
// runs), else the folder 知识库. Runs the window until the user closes it.
#include <tcl.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/cold_start.h"
#include "app/main_gui.h"
#include "app/probe.h"
#include "app/resource_path.h"
#include "app/running_package.h"
#include "app/startup_error.h"
#include "app/tcl_text.h"
#include "app/tk_interp.h"
#include "engine/simple_chat_bot.h"

namespace {

using Engine = std::shared_future<std::shared_ptr<const tovix::SimpleChatBot>>;

// The package could not be unpacked: the program cannot start.
struct UnpackFailure : std::runtime_error {
  UnpackFailure(const tovix::StartupMessage& summary, const std::string& detail)
      : std::runtime_error(detail), summary(&summary) {}
  const tovix::StartupMessage* summary;
};

// Runs `unpack`, a step of unpacking the package, and turns its failure into
// what the user is told.
template <typename Step>
auto unpacking(Step unpack) {
  try {
    return unpack();
  } catch (const tovix::package::PackageError& e) {
    throw UnpackFailure(tovix::kDamagedPackage, e.what());
  } catch (const std::exception& e) {
    throw UnpackFailure(tovix::kCannotUnpack, e.what());
  }
}

// The longest the knowledge waits for the window from a cold disk: the
// window's own files at 100 MB/s take well under this.
constexpr int kColdWindowWaitMs = 2000;

// The one engine: from the package's knowledge, made in memory as it is
// loaded, or from the folder "知识库". From a cold disk the window is up
// first (see cold_start.h).
std::shared_ptr<const tovix::SimpleChatBot> load_engine() {
  tovix::package::UnpackedPackage* package =
      unpacking([] { return tovix::running_package_libraries(); });
  const std::filesystem::path folder = tovix::resource_path(u8"知识库");
  const std::optional<bool> cached =
      tovix::mostly_in_file_cache(package != nullptr ? package->file().path() : folder);
  if (cached.has_value() && !*cached) tovix::wait_for_window(kColdWindowWaitMs);
  if (package == nullptr) return std::make_shared<const tovix::SimpleChatBot>(folder);
  tovix::package::KeptKnowledge* kept = package->kept();
  // The copy only when the system holds it in memory: from a cold disk the
  // package, a fraction of the copy's size, is read sooner.
  if (kept != nullptr && kept->cheaper_than_package()) {
    if (std::optional<std::vector<std::filesystem::path>> files = kept->files()) {
      auto loaded = std::make_shared<const tovix::SimpleChatBot>(*files);
      tovix::probe_knowledge_source(true);
      unpacking([package] { package->check_kept(); });
      tovix::remove_running_package_leftovers([loaded] { loaded->wait_until_prepared(); });
      return loaded;
    }
  }
  // From a cold disk (or where the system cannot tell) the frames are read
  // ahead of their decompression, so that the disk never waits for the
  // loading threads; from the file cache that would only copy bytes.
  if (!cached.value_or(false)) {
    try {
      package->knowledge().read_ahead();
    } catch (const std::system_error&) {
      // Without the thread the loading threads read each frame themselves.
    }
  }
  auto loaded = std::make_shared<const tovix::SimpleChatBot>(package->knowledge());
  tovix::probe_knowledge_source(false);
  unpacking([package] { package->check_unpacked(); });
  // Later runs load a copy of the knowledge as they would a folder: it is
  // written once this run has prepared everything.
  tovix::keep_running_package_knowledge([loaded] { loaded->wait_until_prepared(); },
                                        tovix::probe_knowledge_kept);
  return loaded;
}

// What the interface thread watches while the engine loads.
struct Loading {
  const Engine* engine;
  Tcl_Interp* window;
};

// Polls the engine's loading from the interface thread until it ends. A
// package that cannot be unpacked hides the window and ends the program with
// an error box; any other failure to load reaches each question, whose
// reply reports it.
void watch_loading(ClientData data) {
  const auto* loading = static_cast<const Loading*>(data);
  if (loading->engine->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    Tcl_CreateTimerHandler(50, watch_loading, data);
    return;
  }
  try {
    loading->engine->get();
    tovix::probe_knowledge_loaded();
  } catch (const UnpackFailure& e) {
    try {
      tovix::eval_texts(loading->window, {"wm", "withdraw", "."});
    } catch (const std::exception&) {
      // The box comes all the same.
    }
    tovix::exit_with_startup_error(*e.summary, e.what());
  } catch (...) {
  }
}

}  // namespace

int main(int /*argc*/, char** argv) {
  // First, while the process has one thread: a package makes its directory
  // and forks the watcher that removes it.
  try {
    unpacking([] { tovix::running_package_libraries(); });
  } catch (const UnpackFailure& e) {
    tovix::init_tcl_library(argv[0]);
    tovix::exit_with_startup_error(*e.summary, e.what());
  }
  tovix::init_tcl_library(argv[0]);
  // Without a display there is no window to open first: a damaged package
  // is reported before Tk's complaint about the display.
  if (!tovix::has_display()) {
    try {
      unpacking([] {
        if (tovix::package::UnpackedPackage* package = tovix::running_package_libraries())
          package->verify_payload();
      });
    } catch (const UnpackFailure& e) {
      tovix::exit_with_startup_error(*e.summary, e.what());
    }
  }
  // Questions are answered on worker threads, never on the interface thread:
  // one asked before the knowledge is loaded waits there for it, and the
  // window stays responsive. The engine lives until the process ends:
  // main_gui ends the process without running destructors.
  static const Engine engine = std::async(std::launch::async, load_engine).share();
  const std::function<void(Tcl_Interp*)> probe = tovix::probe_from_environment();
  static Loading loading{&engine, nullptr};
  tovix::main_gui([](const std::string& query) { return engine.get()->respond_to(query); },
                  [&probe](Tcl_Interp* interp) {
                    loading.window = interp;
                    Tcl_CreateTimerHandler(0, watch_loading, &loading);
                    // The first idle moment comes once the window is drawn.
                    Tcl_DoWhenIdle([](ClientData) { tovix::window_is_up(); }, nullptr);
                    if (probe) probe(interp);
                  });
}
