// The process-wide random source (see random_source.h).
#include "engine/random_source.h"

#include <absl/base/thread_annotations.h>

#include <cassert>
#include <random>

#include "base/mutex.h"

namespace tovix {
namespace {

// Draws and reseeding share one 64-bit Mersenne Twister, built on first use and locked for each
// access, so concurrent draws take turns on a single sequence.
struct RandomSource {
  Mutex mutex;
  std::mt19937_64 engine ABSL_GUARDED_BY(mutex);
  RandomSource() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(),
                       device(), device(), device(), device()};
    MutexLock lock(mutex);
    engine.seed(seed);
  }
};

RandomSource& source() {
  static RandomSource instance;
  return instance;
}

}  // namespace

size_t random_index(size_t n) {
  assert(n > 0);
  // Both bounds are inclusive: n = 1 can only give 0, while n = 0 would wrap n - 1 to the largest
  // size_t.
  std::uniform_int_distribution<size_t> pick(0, n - 1);
  RandomSource& s = source();
  MutexLock lock(s.mutex);
  return pick(s.engine);
}

void seed_random_source(uint64_t seed) {
  RandomSource& s = source();
  MutexLock lock(s.mutex);
  s.engine.seed(seed);
}

}  // namespace tovix
