// Reading a package's knowledge ahead of its decompression (see
// payload_read_ahead.h).
#include "package/payload_read_ahead.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace tovix::package {

namespace {

// Bytes per read: enough for the disk to stream, little enough that a read
// of the program's own pages queued behind one waits some 30 ms at 120 MB/s.
constexpr uint64_t kReadBytes = uint64_t{4} << 20;
// A whole read done in less than this came from the system's file cache
// (2 GB/s; a disk that fast does not keep the loading threads waiting
// either): after two such reads in a row the rest is taken to be there too,
// and reading ahead would only copy it.
constexpr std::chrono::microseconds kCachedReadTime{2000};
constexpr int kCachedReadsToStop = 2;

}  // namespace

std::vector<std::pair<uint64_t, uint64_t>> PayloadReadAhead::knowledge_ranges(
    const PackageFile& package) {
  std::vector<std::pair<uint64_t, uint64_t>> frames;
  const uint64_t base = package.trailer().payload_offset;
  for (const Entry& e : package.entries()) {
    if (e.section != Section::kKnowledge) continue;
    for (const Frame& f : e.frames) {
      if (f.stored_size > 0) frames.emplace_back(base + f.offset, base + f.offset + f.stored_size);
    }
  }
  std::sort(frames.begin(), frames.end());
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (const auto& [begin, end] : frames) {
    if (!ranges.empty() && begin <= ranges.back().second) {
      ranges.back().second = std::max(ranges.back().second, end);
    } else {
      ranges.emplace_back(begin, end);
    }
  }
  return ranges;
}

PayloadReadAhead::PayloadReadAhead(const PackageFile& package, bool stop_when_cached)
    : package_(package),
      stop_when_cached_(stop_when_cached),
      ranges_(knowledge_ranges(package)),
      thread_([this] { run(); }) {}

PayloadReadAhead::~PayloadReadAhead() {
  stop_.store(true, std::memory_order_relaxed);
  thread_.join();
}

void PayloadReadAhead::reached(uint64_t end) noexcept {
  const uint64_t at = package_.trailer().payload_offset + end;
  uint64_t seen = reached_.load(std::memory_order_relaxed);
  while (seen < at && !reached_.compare_exchange_weak(seen, at, std::memory_order_relaxed)) {
  }
}

void PayloadReadAhead::run() {
  read_ranges();
  finished_.store(true, std::memory_order_release);
}

void PayloadReadAhead::read_ranges() {
  const auto buffer = std::make_unique_for_overwrite<char[]>(kReadBytes);
  int cached_reads = 0;
  for (const auto& [begin, end] : ranges_) {
    uint64_t at = begin;
    while (at < end) {
      if (stop_.load(std::memory_order_relaxed)) return;
      // What a loading thread has begun is read by it, or already was.
      at = std::max(at, std::min(end, reached_.load(std::memory_order_relaxed)));
      if (at >= end) break;
      const uint64_t n = std::min(kReadBytes, end - at);
      const auto start = std::chrono::steady_clock::now();
      // A failed read is the loading threads' to report, when they read it.
      if (!package_.file().read_at(at, buffer.get(), n)) return;
      const bool cached =
          n == kReadBytes && std::chrono::steady_clock::now() - start < kCachedReadTime;
      cached_reads = cached ? cached_reads + 1 : 0;
      bytes_read_.fetch_add(n, std::memory_order_relaxed);
      if (stop_when_cached_ && cached_reads >= kCachedReadsToStop) return;
      at += n;
    }
  }
}

}  // namespace tovix::package
