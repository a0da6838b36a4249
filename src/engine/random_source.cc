// The process-wide random source (see random_source.h).
#include "engine/random_source.h"

#include <mutex>
#include <random>

namespace tovix {
namespace {

struct RandomSource {
  std::mutex mutex;
  std::mt19937_64 engine;
  RandomSource() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    engine.seed(seed);
  }
};

RandomSource& source() {
  static RandomSource instance;
  return instance;
}

}  // namespace

size_t random_index(size_t n) {
  std::uniform_int_distribution<size_t> pick(0, n - 1);
  RandomSource& s = source();
  std::lock_guard<std::mutex> lock(s.mutex);
  return pick(s.engine);
}

void seed_random_source(uint64_t seed) {
  RandomSource& s = source();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.engine.seed(seed);
}

}  // namespace tovix
