// Detached threads on Linux: std::thread (see detached_thread.h).
#include <thread>
#include <utility>

#include "platform/detached_thread.h"

namespace tovix::platform {

void start_detached_thread(std::function<void()> run) { std::thread(std::move(run)).detach(); }

}  // namespace tovix::platform
