// Finding the end of an ELF or PE image (see program_image.h).
//
// ELF-64: the file header holds the program header table (e_phoff, e_phnum,
// e_phentsize) and the section header table (e_shoff, e_shnum,
// e_shentsize); the image ends after the last of those tables, segments
// (p_offset + p_filesz) and sections other than SHT_NOBITS (sh_offset +
// sh_size). PE32+: the DOS header points (e_lfanew, at 0x3C) at "PE\0\0" and
// the COFF header; the image ends after its headers, the last section's raw
// data (PointerToRawData + SizeOfRawData), and the COFF symbol table with
// its string table, which MinGW leaves in unstripped programs.
#include "package/program_image.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>

#include "package/package_format.h"

namespace tovix::package {
namespace {

class Reader {
 public:
  explicit Reader(const platform::File& file) : file_(file) {}
  // `length` (at most 8) little-endian bytes at `offset`.
  uint64_t get(uint64_t offset, int length) const {
    unsigned char bytes[8] = {};
    if (!file_.read_at(offset, reinterpret_cast<char*>(bytes), static_cast<uint64_t>(length))) {
      if (const std::error_code error = platform::last_system_error())
        throw std::system_error(error, "reading the program");
      throw PackageError("a damaged program: its headers lie beyond its end");
    }
    uint64_t value = 0;
    for (int i = length - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
  }

 private:
  const platform::File& file_;
};

uint64_t elf_end(const Reader& r) {
  if (r.get(4, 1) != 2) throw PackageError("not a 64-bit ELF program");  // EI_CLASS: ELFCLASS64
  if (r.get(5, 1) != 1) throw PackageError("not a little-endian ELF program");
  const uint64_t phoff = r.get(0x20, 8), shoff = r.get(0x28, 8);
  const uint64_t phentsize = r.get(0x36, 2), phnum = r.get(0x38, 2);
  const uint64_t shentsize = r.get(0x3A, 2), shnum = r.get(0x3C, 2);
  uint64_t end = 64;  // the file header
  end = std::max(end, phoff + phnum * phentsize);
  end = std::max(end, shoff + shnum * shentsize);
  for (uint64_t i = 0; i < phnum && phentsize == 56; ++i) {
    const uint64_t ph = phoff + i * 56;
    end = std::max(end, r.get(ph + 8, 8) + r.get(ph + 32, 8));  // p_offset + p_filesz
  }
  for (uint64_t i = 0; i < shnum && shentsize == 64; ++i) {
    const uint64_t sh = shoff + i * 64;
    constexpr uint64_t kNoBits = 8;  // SHT_NOBITS: takes no room in the file
    if (r.get(sh + 4, 4) != kNoBits)
      end = std::max(end, r.get(sh + 24, 8) + r.get(sh + 32, 8));  // sh_offset + sh_size
  }
  return end;
}

uint64_t pe_end(const Reader& r) {
  const uint64_t pe = r.get(0x3C, 4);
  if (r.get(pe, 4) != 0x00004550) throw PackageError("not a PE program");  // "PE\0\0"
  const uint64_t coff = pe + 4;
  const uint64_t sections = r.get(coff + 2, 2);
  const uint64_t symbols_at = r.get(coff + 8, 4), symbols = r.get(coff + 12, 4);
  const uint64_t optional_size = r.get(coff + 16, 2);
  const uint64_t optional = coff + 20;
  if (optional_size < 2 || r.get(optional, 2) != 0x20B)
    throw PackageError("not a 64-bit PE program");
  const uint64_t table = optional + optional_size;
  uint64_t end = table + sections * 40;
  for (uint64_t i = 0; i < sections; ++i) {
    const uint64_t s = table + i * 40;
    const uint64_t raw_size = r.get(s + 16, 4), raw_at = r.get(s + 20, 4);
    if (raw_size != 0) end = std::max(end, raw_at + raw_size);
  }
  if (symbols_at != 0) {
    // 18 bytes a symbol, then the string table, which opens with its size.
    const uint64_t strings = symbols_at + symbols * 18;
    end = std::max(end, strings + r.get(strings, 4));
  }
  return end;
}

}  // namespace

ProgramImage program_image(const platform::File& file) {
  const Reader r(file);
  const uint64_t head = r.get(0, 4);
  if (head == 0x464C457F) return {ProgramKind::kElf, elf_end(r)};       // "\x7F" "ELF"
  if ((head & 0xFFFF) == 0x5A4D) return {ProgramKind::kPe, pe_end(r)};  // "MZ"
  throw PackageError("not a program (neither ELF nor PE)");
}

}  // namespace tovix::package
