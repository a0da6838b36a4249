// package_check_bench [--runs N] PACKAGE...: what a package's checks of
// itself cost at start, with its file in the page cache (run once first):
// reading the trailer and decoding the index (PackageFile::open), and
// checking the program part against the index's checksum of it
// (verify_program), the median of N runs (default 20) each, with the
// program part's size and the rate. The program part is read through the
// same platform::File calls on both systems; on Linux it can be measured for
// a Windows package too.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench_util.h"
#include "package/package_reader.h"

namespace {

using tovix::bench::Clock;
using tovix::bench::ms_since;
using tovix::bench::percentile;
using tovix::package::PackageFile;

void measure(const std::filesystem::path& path, int runs) {
  std::vector<double> open_ms, check_ms;
  uint64_t program_bytes = 0;
  for (int i = 0; i < runs + 1; ++i) {
    Clock::time_point start = Clock::now();
    const std::unique_ptr<PackageFile> package = PackageFile::open(path);
    const double opened = ms_since(start);
    if (!package) {
      std::fprintf(stderr, "%s: not a package\n", path.c_str());
      std::exit(1);
    }
    start = Clock::now();
    package->verify_program();
    const double checked = ms_since(start);
    program_bytes = package->trailer().payload_offset;
    if (i == 0) continue;  // the warm-up: the file into the page cache
    open_ms.push_back(opened);
    check_ms.push_back(checked);
  }
  const double check = percentile(check_ms, 0.5);
  std::printf(
      "%s: open (trailer, index) %.2f ms; program part %.1f MB checked in %.2f ms (%.1f GB/s)\n",
      path.filename().c_str(), percentile(open_ms, 0.5), static_cast<double>(program_bytes) / 1e6,
      check, static_cast<double>(program_bytes) / 1e6 / check);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  std::vector<std::filesystem::path> packages;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else {
      packages.emplace_back(argv[i]);
    }
  }
  if (packages.empty() || runs < 1) {
    std::fputs("usage: package_check_bench [--runs N] PACKAGE...\n", stderr);
    return 2;
  }
  for (const std::filesystem::path& p : packages) measure(p, runs);
  return 0;
}
