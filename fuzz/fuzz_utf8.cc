// UTF-8 validation three ways: is_valid_utf8 (the AVX2 validator from 64
// bytes on), is_valid_utf8_scalar, and ICU's u_strFromUTF8, which refuses
// exactly the ill-formed input (encoded surrogates included) and accepts
// U+0000 and noncharacters, as table 3-7 of the Unicode standard does; the
// start-up check below pins that down. The AVX2 validator is also called
// directly on every length and on the input less its first byte, so its
// loads start at every alignment. repair_utf8 must match ICU's conversion
// with U+FFFD for each maximal ill-formed subpart.
#include <unicode/ustring.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "text/utf8.h"
#include "text/utf8_avx2.h"

namespace tovix {
namespace {

using fuzz::show;

bool icu_accepts(std::string_view bytes) {
  std::vector<UChar> out(bytes.size() + 1);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, bytes.data(),
                static_cast<int32_t>(bytes.size()), &status);
  return U_SUCCESS(status);
}

// `bytes` decoded by ICU with U+FFFD for each ill-formed subpart, encoded again.
std::string icu_repaired(std::string_view bytes) {
  std::vector<UChar> wide(bytes.size() + 1);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &length, bytes.data(),
                       static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
  FUZZ_CHECK(U_SUCCESS(status), "ICU could not convert " + show(bytes));
  std::string out(static_cast<size_t>(length) * 3 + 1, '\0');
  int32_t out_length = 0;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, wide.data(), length,
              &status);
  FUZZ_CHECK(U_SUCCESS(status), "ICU could not encode " + show(bytes));
  out.resize(static_cast<size_t>(out_length));
  return out;
}

// ICU as the oracle: its answers on the edges of the definition.
bool icu_agrees_with_the_definition() {
  using namespace std::string_view_literals;
  for (std::string_view good : {"\0"sv, "\xEF\xBF\xBE"sv, "\xEF\xB7\x90"sv, "\xF4\x8F\xBF\xBF"sv,
                                "\xED\x9F\xBF"sv, "\xEE\x80\x80"sv, "\xF0\x90\x80\x80"sv})
    if (!icu_accepts(good)) return false;
  for (std::string_view bad :
       {"\xED\xA0\x80"sv, "\xED\xBF\xBF"sv, "\xC0\x80"sv, "\xE0\x9F\xBF"sv, "\xF0\x8F\xBF\xBF"sv,
        "\xF4\x90\x80\x80"sv, "\xF5\x80\x80\x80"sv, "\xC2"sv, "\x80"sv, "\xF8\x88\x80\x80\x80"sv})
    if (icu_accepts(bad)) return false;
  return true;
}

void check(std::string_view bytes) {
  const bool want = icu_accepts(bytes);
  const bool scalar = is_valid_utf8_scalar(bytes);
  FUZZ_CHECK(scalar == want, "scalar says " + std::to_string(scalar) + " on " + show(bytes));
  const bool dispatched = is_valid_utf8(bytes);
  FUZZ_CHECK(dispatched == want,
             "is_valid_utf8 says " + std::to_string(dispatched) + " on " + show(bytes));
  if (avx2_available()) {
    const bool vector = is_valid_utf8_avx2(bytes);
    FUZZ_CHECK(vector == want, "AVX2 says " + std::to_string(vector) + " on " + show(bytes));
  }
}

}  // namespace
}  // namespace tovix

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovix;
  static const bool icu_ok = icu_agrees_with_the_definition();
  FUZZ_CHECK(icu_ok, "this ICU does not follow table 3-7: it cannot be the oracle");
  // libFuzzer's buffer holds exactly `size` bytes: ASan catches a read past the end.
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(bytes);
  if (size > 0) check(bytes.substr(1));

  const std::string repaired = repair_utf8(bytes);
  FUZZ_CHECK(is_valid_utf8_scalar(repaired),
             "repair_utf8 of " + show(bytes) + " gives " + show(repaired));
  const std::string want = icu_repaired(bytes);
  FUZZ_CHECK(repaired == want,
             "repair_utf8 of " + show(bytes) + " gives " + show(repaired) + ", ICU " + show(want));
  return 0;
}
