// Guessing GBK/GB18030 (see gb18030_guess.h).
#include "gb18030_guess.h"

#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

namespace tovix::check {
namespace {

struct ConverterClose {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

bool is_chinese(UChar32 c) {
  return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0x20000 && c <= 0x3FFFF);
}
bool is_cjk_punctuation(UChar32 c) {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF);
}

}  // namespace

bool looks_like_gb18030(const std::filesystem::path& file, size_t prefix) {
  const platform::File in = platform::File::open_for_reading(file);
  if (!in.is_open()) return false;
  const std::optional<uint64_t> size = in.regular_file_size();
  if (!size) return false;
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<UConverter, ConverterClose> converter(ucnv_open("GB18030", &status));
  if (U_FAILURE(status)) return false;
  // Stop at the first byte sequence GB18030 does not take, instead of
  // putting a substitute for it.
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return false;

  const uint64_t length = std::min<uint64_t>(*size, prefix);
  constexpr size_t kPiece = size_t{1} << 20;
  std::string bytes(kPiece, '\0');
  std::vector<UChar> text(kPiece + 16);
  // Of the characters that are not ASCII: ideographs, CJK punctuation, others.
  uint64_t ideographs = 0, punctuation = 0, other = 0;
  // A pair of surrogates may be split by the end of a piece of output.
  UChar high = 0;
  for (uint64_t read = 0; read < length;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, length - read));
    if (!in.read_at(read, bytes.data(), n)) return false;
    read += n;
    // The end of the file ends the last character; the end of a prefix may
    // cut one, which is no fault of the file's.
    const bool flush = read == *size;
    const char* source = bytes.data();
    const char* const source_end = source + n;
    do {
      UChar* target = text.data();
      status = U_ZERO_ERROR;
      ucnv_toUnicode(converter.get(), &target, text.data() + text.size(), &source, source_end,
                     nullptr, flush, &status);
      if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR) return false;
      for (const UChar* u = text.data(); u < target; ++u) {
        UChar32 c = *u;
        if (high != 0) {
          c = U16_IS_TRAIL(c) ? U16_GET_SUPPLEMENTARY(high, c) : 0xFFFD;
          high = 0;
        } else if (U16_IS_LEAD(c)) {
          high = *u;
          continue;
        }
        if (c < 0x80) continue;
        ++(is_chinese(c) ? ideographs : is_cjk_punctuation(c) ? punctuation : other);
      }
    } while (status == U_BUFFER_OVERFLOW_ERROR);
  }
  return ideographs != 0 && ideographs + punctuation >= 9 * other;
}

}  // namespace tovix::check
