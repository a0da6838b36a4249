// UTF-8 validation with AVX2 vector instructions, for long texts such as the
// knowledge files read at load time. Callers normally go through
// `is_valid_utf8`, which picks this validator when the processor allows it.
#pragma once

#include <string_view>

namespace tovix {

// True when the running processor has AVX2 (checked once, then cached).
bool avx2_available();

// True when `bytes` is well-formed UTF-8; the same answer as
// `is_valid_utf8_scalar` for every input. Only call when `avx2_available()`.
bool is_valid_utf8_avx2(std::string_view bytes);

}  // namespace tovix
