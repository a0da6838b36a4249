// The inputs of a package besides the knowledge, and the payload a
// single-file tovix-pack carries them in: see packed_inputs.h.
#include "packed_inputs.h"

#include <algorithm>
#include <deque>
#include <system_error>

#include "package/program_image.h"
#include "package/unpacked_package.h"
#include "platform/file.h"

namespace tovix::pack {

namespace fs = std::filesystem;
using package::PackageError;
using package::Section;
using package::SourceFile;

namespace {

// Expects a path relative to the library root with forward slashes. The folder tests match only at
// its start, so "msgs/de.msg" is dropped from Tcl's library but "a/msgs/de.msg" stays.
bool used_at_run_time(Section section, const std::string& path) {
  if (path.size() > 2 && path.compare(path.size() - 2, 2, ".c") == 0) return false;
  if (section == Section::kTclLibrary && path.rfind("msgs/", 0) == 0) return false;
  if (section == Section::kTkLibrary && path.rfind("images/", 0) == 0) return false;
  return true;
}

// These names also tell the programs apart on unpacking: unpack_carried takes a program entry
// named other than kWindowsName as the Linux one.
constexpr char kLinuxName[] = "tovix";
constexpr char kWindowsName[] = "tovix.exe";

}  // namespace

// path::string() would give the native narrow encoding on Windows, so the bytes are copied from
// the UTF-8 form instead.
std::string utf8_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::vector<SourceFile> library_files(Section section, const fs::path& root) {
  std::error_code ec;
  if (root.empty())
    throw InputError(std::string("no ") + (section == Section::kTkLibrary ? "Tk" : "Tcl") +
                     " script library: give --tcl-library and --tk-library");
  if (!fs::is_directory(root, ec)) throw InputError(utf8_text(root) + " is not a folder");
  std::vector<SourceFile> files;
  // A failed open or step sets ec and ends the loop, so the test after it tells an unreadable tree
  // from a finished walk.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::u8string name = it->path().lexically_relative(root).generic_u8string();
    std::string path(name.begin(), name.end());
    if (used_at_run_time(section, path)) files.push_back({section, std::move(path), it->path()});
  }
  if (ec) throw InputError("cannot read " + utf8_text(root) + ": " + ec.message());
  // Strings compare by byte value, whatever the locale: "Z.tcl" comes before "a.tcl".
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
  return files;
}

std::vector<SourceFile> support_files(const fs::path& tcl_library, const fs::path& tk_library,
                                      const fs::path& font) {
  std::vector<SourceFile> files = library_files(Section::kTclLibrary, tcl_library);
  std::vector<SourceFile> tk = library_files(Section::kTkLibrary, tk_library);
  files.insert(files.end(), tk.begin(), tk.end());
  std::error_code ec;
  if (font.empty()) throw InputError("no face to carry: give --font");
  if (!fs::is_regular_file(font, ec)) throw InputError("no font at " + utf8_text(font));
  // Only the last part of the path becomes the entry's name: "fonts/a.otf" is packed as "a.otf".
  files.push_back({Section::kFont, utf8_text(font.filename()), font});
  return files;
}

void write_single_file_packer(const fs::path& packer, const std::vector<fs::path>& programs,
                              const std::vector<SourceFile>& support, const fs::path& out,
                              int level) {
  std::vector<SourceFile> files;
  for (const fs::path& program : programs) {
    const platform::File file = platform::File::open_for_reading(program);
    if (!file.is_open()) throw InputError("cannot read " + utf8_text(program));
    // The kind is read from the file's content, so a Linux program called "tovix-static" is still
    // carried as "tovix". Two programs of one kind get the same name here.
    const bool windows = package::program_image(file).kind == package::ProgramKind::kPe;
    files.push_back({Section::kProgram, windows ? kWindowsName : kLinuxName, program});
  }
  files.insert(files.end(), support.begin(), support.end());
  // PortableNames refuses a second program of one kind.
  package::write_package(packer, files, out, {level, {}});
}

CarriedInputs unpack_carried(const package::PackageFile& payload, const fs::path& folder) {
  // Done before anything is created, so a failure here leaves the folder as it was.
  payload.verify_program();
  CarriedInputs carried;
  carried.tcl_library = folder / package::section_folder(Section::kTclLibrary);
  carried.tk_library = folder / package::section_folder(Section::kTkLibrary);
  // Files are written a batch at a time, so that any number fits in the
  // descriptor limit.
  constexpr size_t kBatch = 128;
  // The targets hold pointers to these files. A deque's push_back leaves earlier elements where
  // they are; a vector could move them and leave the pointers dangling.
  std::deque<platform::File> written;
  std::vector<package::PackageFile::Target> targets;
  // The targets are cleared before the files they point to.
  auto unpack_batch = [&] {
    payload.extract(targets);
    targets.clear();
    written.clear();
  };
  // The address of each entry is kept in targets and used again after the loop, so the entries
  // must outlive it.
  for (const package::Entry& e : payload.entries()) {
    if (e.section == Section::kKnowledge)
      throw PackageError("it carries knowledge, not a packer's inputs");
    // The folders a package unpacks its sections into.
    const char* section_folder = package::section_folder(e.section);
    // Entry paths are portable relative paths (the index decoder refuses
    // any other): each names a place inside its folder.
    const fs::path target =
        folder / section_folder / fs::path(std::u8string(e.path.begin(), e.path.end()));
    fs::create_directories(target.parent_path());
    written.push_back(platform::File::create_for_writing(target, false));
    if (!written.back().is_open())
      throw std::system_error(platform::last_system_error(), "unpacking " + e.path);
    targets.push_back({&e, &written.back()});
    // The path is noted now, but the file gets its content only when its batch is extracted.
    if (e.section == Section::kFont) carried.font = target;
    if (e.section == Section::kProgram)
      (e.path == kWindowsName ? carried.windows_program : carried.linux_program) = target;
    if (written.size() == kBatch) unpack_batch();
  }
  // Writes what the last full batch left: 300 entries go as 128, 128 and 44. With 256 entries, or
  // none, this call gets an empty list.
  unpack_batch();
  // One program is enough, and the other path then stays empty. When this throws, the unpacked
  // files remain in the caller's folder.
  if (carried.font.empty() || (carried.linux_program.empty() && carried.windows_program.empty()))
    throw PackageError("it carries no program or no font");
  return carried;
}

}  // namespace tovix::pack
