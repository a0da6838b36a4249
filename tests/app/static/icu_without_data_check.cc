// The package's program is linked without ICU's data library (see
// src/app/static_link/icu_data_stub.cc). Linked the same way, this program
// makes the empty data that stands in for it unreadable and then normalises
// every character, each in a text with letters that lower-case in ICU: had
// normalisation needed ICU data, reading it would crash the program. A child
// process first shows that a service which does need data (NFKC) crashes,
// so the fuse is known to work. Exits 0 when all is well.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unicode/normalizer2.h>
#include <unicode/putil.h>
#include <unicode/utypes.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/similarity/normalize.h"
#include "text/utf8.h"

extern "C" const unsigned char U_ICUDATA_ENTRY_POINT[];

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "icu_without_data_check: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  // Nor is any file of ICU data found.
  u_setDataDirectory("/nonexistent/icu-data");
  const auto page = reinterpret_cast<uintptr_t>(U_ICUDATA_ENTRY_POINT) & ~uintptr_t{4095};
  if (mprotect(reinterpret_cast<void*>(page), 4096, PROT_NONE) != 0) return fail("mprotect");

  const pid_t child = fork();
  if (child == 0) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Normalizer2::getNFKCInstance(status);
    _exit(0);
  }
  int child_status = 0;
  if (child < 0 || waitpid(child, &child_status, 0) != child) return fail("fork");
  if (!WIFSIGNALED(child_status) || WTERMSIG(child_status) != SIGSEGV)
    return fail("a service that needs ICU data did not touch it: the check cannot see");

  if (tovix::normalize("  İSTANBUL，Straße! ") != "i̇stanbulstraße")
    return fail("normalisation without ICU data gave a wrong text");
  std::u32string code_points;
  uint64_t lowered = 0;
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string text = "Ä";
    tovix::append_utf8(text, c);
    tovix::normalize_to_code_points(text, code_points);
    if (code_points.size() >= 2 && code_points[1] != c) ++lowered;
  }
  // Some 1,400 characters change under lower-casing.
  if (lowered < 1000) return fail("too few characters were lower-cased");
  std::printf("icu_without_data_check: %llu characters lower-cased without ICU data\n",
              static_cast<unsigned long long>(lowered));
  return 0;
}
