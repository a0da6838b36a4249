// ICU's common data, empty, for the statically linked program of the
// one-file package. The program uses only what ICU's common library holds
// built in (full lower-casing and character properties, in
// engine/similarity/normalize.cc) and never ICU's 30 MB data library, so the
// package links this instead: a valid table of contents with no entries, of
// the form ICU's own stub data library has. Were ICU ever to look for data it
// would find none and report an error, as it does for any missing item.
// tests/app/icu_without_data_check.cc makes sure normalisation never looks.
#include <unicode/udata.h>
#include <unicode/utypes.h>

#include <cstdint>

namespace tovix::icu_stub {

// ICU's layout of common data with a table of pointers (format "ToCP"). A
// page of its own, so that the check can make it unreadable.
struct alignas(4096) EmptyCommonData {
  uint16_t header_size;
  uint8_t magic1;
  uint8_t magic2;
  UDataInfo info;
  char padding[8];
  uint32_t count;
  uint32_t reserved;
  int no_entries[4];
};

}  // namespace tovix::icu_stub

extern "C" U_EXPORT const tovix::icu_stub::EmptyCommonData U_ICUDATA_ENTRY_POINT = {
    32,    // header size
    0xda,  // the magic bytes of ICU data
    0x27,
    {
        sizeof(UDataInfo),
        0,
        U_IS_BIG_ENDIAN,
        U_CHARSET_FAMILY,
        sizeof(char16_t),
        0,
        {0x54, 0x6f, 0x43, 0x50},  // "ToCP"
        {1, 0, 0, 0},
        {0, 0, 0, 0},
    },
    {'n', 'o', ' ', 'd', 'a', 't', 'a', '\0'},
    0,  // no entries
    0,
    {0, 0, 0, 0},
};
