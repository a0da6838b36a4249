// tovix-pack: writes Tovix as one executable file with a knowledge folder
// packed inside (see src/package/package_format.h for the layout).
//
//   tovix-pack [--level N] [--desktop-entry DIR] [--allow-lost] [--system S] KNOWLEDGE_DIR OUT
//
// The program packed is the statically linked tovix-static built beside this
// tool; with it go Tcl's and Tk's script libraries and one CJK serif face,
// for desktops that have none of them. A single-file tovix-pack (made with
// --make-packer, see packed_inputs.h) carries all of these itself, the
// Windows one both systems' programs, and packs from them.
//
// The knowledge folder is checked first, as tovix-check does. Knowledge that
// the package would not learn (files that are not UTF-8 or cannot be read,
// pairs dropped or put one off, a last block without answer, files whose
// names cannot be packed) stops it before anything is written, unless
// --allow-lost, which packs anyway and says how much is lost. It speaks
// Chinese to the people who write the folder; its help is in English.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "knowledge/folder_walk.h"
#include "knowledge_check.h"
#include "package/package_reader.h"
#include "package/package_writer.h"
#include "package/program_image.h"
#include "packed_inputs.h"
#include "platform/console_program.h"
#include "platform/file.h"
#include "platform/private_directory.h"
#include "platform/process.h"
#include "text/utf8.h"

// Where the build found what it packs by default; a build without them
// (Windows) packs what it carries, or what its command line names.
#ifndef TOVIX_TCL_SCRIPTS
#define TOVIX_TCL_SCRIPTS ""
#define TOVIX_TK_SCRIPTS ""
#define TOVIX_CARRIED_FONT ""
#endif

namespace {

namespace fs = std::filesystem;
using tovix::package::PathFault;
using tovix::package::Section;
using tovix::package::SourceFile;

constexpr char kUsage[] =
    "usage: tovix-pack [OPTIONS] KNOWLEDGE_DIR OUT\n"
    "       tovix-pack --make-packer PACKER --program FILE [--program FILE] [OPTIONS] OUT\n"
    "\n"
    "Writes OUT: one executable file holding Tovix, Tcl/Tk's script libraries, a\n"
    "CJK serif face and the knowledge folder KNOWLEDGE_DIR (its .txt files).\n"
    "KNOWLEDGE_DIR is checked first, as tovix-check checks it: knowledge the package\n"
    "would not learn stops tovix-pack before it writes anything, unless --allow-lost.\n"
    "A single-file tovix-pack carries the program, the libraries and the face in\n"
    "itself and needs nothing installed; the Windows one carries the Linux program too.\n"
    "\n"
    "options:\n"
    "  --level N            zstd compression level, 1 to 19 (default 16)\n"
    "  --desktop-entry DIR  also write DIR/tovix.desktop and DIR/tovix.svg for OUT\n"
    "  --allow-lost         pack even when the check finds knowledge the package would not\n"
    "                       learn (files not UTF-8 or unreadable, pairs dropped or shifted,\n"
    "                       a last block without answer, file names not usable on every\n"
    "                       system); without it tovix-pack then stops, writing nothing\n"
    "  --system S           the package(s) to write, from the program(s) carried: linux,\n"
    "                       windows, or both (default: windows when this tovix-pack carries\n"
    "                       the Windows program, else linux). With both, the Windows\n"
    "                       package is OUT with .exe added when missing, the Linux one OUT\n"
    "                       without .exe\n"
    "  --program FILE       the program to pack: tovix-static for Linux or tovix.exe for\n"
    "                       Windows (default: the one carried, else tovix-static beside\n"
    "                       tovix-pack); not with --system\n"
    "  --tcl-library DIR    Tcl's script library (default: carried, else " TOVIX_TCL_SCRIPTS
    ")\n"
    "  --tk-library DIR     Tk's script library (default: carried, else " TOVIX_TK_SCRIPTS
    ")\n"
    "  --font FILE          the carried face (default: carried, else " TOVIX_CARRIED_FONT
    ")\n"
    "  --make-packer PACKER write OUT as a single-file tovix-pack: the plain tovix-pack\n"
    "                       PACKER carrying the --program(s) given (a Linux one, a Windows\n"
    "                       one or both), the libraries and the face\n"
    "  --help               show this help\n"
    "  --version            show the version\n"
    "\n"
    "Progress, the check's findings and the result go to stderr, in Chinese.\n"
    "Exit status: 0 written, 1 not written (knowledge would be lost, or an error),\n"
    "2 a wrong option.\n";

int usage_error() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Why nothing (more) is written: caught in main, which prints it and exits
// with 1 once the temporary folder is gone.
struct Failure {
  std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw Failure{message}; }

// A desktop entry's Exec argument: always quoted, with the characters the
// desktop entry format reserves inside quotes escaped, "%" doubled, and then the
// backslashes of the whole escaped once more as a string value requires.
std::string exec_argument(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    // This pass must come before the doubling of backslashes below, which has to cover the ones
    // added here. The path /a$b%c becomes "/a\$b%%c" and then "/a\\$b%%c"; a backslash in the path
    // ends up as four.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

// For values that are not commands, such as Icon: no quotes and no doubled "%", just the backslash
// escape.
std::string string_value(const std::string& text) {
  std::string value;
  for (char c : text) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

constexpr char kIcon[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\" viewBox=\"0 0 128 "
    "128\">\n"
    "  <rect x=\"8\" y=\"12\" width=\"112\" height=\"80\" rx=\"18\" fill=\"#2f6fb3\"/>\n"
    "  <path d=\"M36 88 L30 118 L62 90 Z\" fill=\"#2f6fb3\"/>\n"
    "  <circle cx=\"40\" cy=\"52\" r=\"8\" fill=\"#ffffff\"/>\n"
    "  <circle cx=\"64\" cy=\"52\" r=\"8\" fill=\"#ffffff\"/>\n"
    "  <circle cx=\"88\" cy=\"52\" r=\"8\" fill=\"#ffffff\"/>\n"
    "</svg>\n";

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) fail("cannot write " + tovix::pack::utf8_text(path));
}

void write_desktop_entry(const fs::path& dir, const fs::path& package) {
  // Made absolute because a launcher does not start in the folder where this tool ran.
  const std::string exec = fs::absolute(package).lexically_normal().string();
  // A newline in the path would end the Exec line and start another. The cast keeps the bytes of
  // non-ASCII names, negative where char is signed, from counting as control characters.
  for (char c : exec)
    if (static_cast<unsigned char>(c) < 0x20)
      fail("a desktop entry cannot name a path with control characters");
  std::error_code ec;
  // The error is not examined here; a folder that could not be made shows up as a failed write
  // just below.
  fs::create_directories(dir, ec);
  const fs::path icon = fs::absolute(dir / "tovix.svg").lexically_normal();
  write_text(icon, kIcon);
  write_text(dir / "tovix.desktop",
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Version=1.5\n"
             "Name=Tovix\n"
             "Name[zh_CN]=Tovix 问答\n"
             "Comment=Answers questions from its knowledge folder\n"
             "Comment[zh_CN]=根据知识库回答问题\n"
             "Exec=" +
                 exec_argument(exec) +
                 "\n"
                 "Icon=" +
                 string_value(icon.string()) +
                 "\n"
                 "Terminal=false\n"
                 "Categories=Education;Utility;\n");
}

// A size for people: bytes, KB or MB.
std::string size_text(uint64_t bytes) {
  char text[32];
  if (bytes < 1024) return std::to_string(bytes) + " 字节";
  const double kb = static_cast<double>(bytes) / 1024;
  if (kb < 1024) {
    std::snprintf(text, sizeof text, "%.1f KB", kb);
  } else {
    std::snprintf(text, sizeof text, kb < 100 * 1024 ? "%.1f MB" : "%.0f MB", kb / 1024);
  }
  return text;
}

class Progress {
 public:
  Progress() : tty_(tovix::platform::standard_error_is_terminal()) {}
  void operator()(uint64_t done, uint64_t total) {
    const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
    if (tty_) {
      std::fprintf(stderr, "\rtovix-pack：正在打包 %3d%%（%llu / %llu MB）", percent,
                   static_cast<unsigned long long>(done >> 20),
                   static_cast<unsigned long long>(total >> 20));
      if (done == total) std::fputc('\n', stderr);
    } else if (last_ < 0 || percent / 10 != last_ / 10 || done == total) {
      std::fprintf(stderr, "tovix-pack：正在打包 %d%%\n", percent);
    }
    last_ = percent;
    std::fflush(stderr);
  }

 private:
  bool tty_;
  // -1 / 10 is 0 in C++, so a log's first line waits for 10 percent unless the work finishes
  // sooner.
  int last_ = -1;
};

// The knowledge check, before packing: its summary and the first findings
// on stderr (those that follow from a missing blank line folded into it),
// with the command that lists them all. The package holds the folder as it
// is, which the program reads by the same rules.
tovix::check::Report report_check(const fs::path& knowledge) {
  constexpr size_t kShown = 10;
  tovix::check::Report report = tovix::check::check_folder(knowledge);
  std::string text = "tovix-pack：检查知识库：" + report.summary_text();
  if (!report.findings.empty()) {
    const std::string listed = report.findings_text(kShown);
    for (size_t at = 0, end; at < listed.size(); at = end + 1) {
      end = std::min(listed.find('\n', at), listed.size());
      text += "  " + listed.substr(at, end - at) + "\n";
    }
    if (report.findings.size() - report.followers > kShown)
      text += "  全部列出：tovix-check " + tovix::pack::utf8_text(knowledge) + "\n";
  }
  std::fputs(text.c_str(), stderr);
  return report;
}

// How much knowledge the check found lost, and the names left out, in one
// sentence: "N 个文件……，M 对问答……". Empty when nothing is.
std::string lost_text(const tovix::check::Report& report, size_t left_out) {
  using namespace tovix::check;
  // Findings that follow from a missing blank line are in its shifted pairs.
  size_t own[kKinds] = {};
  for (const Finding& f : report.findings)
    if (!f.follows) ++own[f.kind];
  std::vector<std::string> parts;
  const size_t files = own[kNotUtf8] + own[kUnreadable];
  if (files != 0) parts.push_back(std::to_string(files) + " 个文件或文件夹不会被读取");
  if (left_out != 0)
    parts.push_back(std::to_string(left_out) + " 个文件因为名字不能在每个系统上用而没有打包");
  if (own[kOneCharQuestion] != 0)
    parts.push_back(std::to_string(own[kOneCharQuestion]) +
                    " 对问答因为问题只有一个字而不会被读取");
  if (report.shifted_pairs != 0)
    parts.push_back(std::to_string(report.shifted_pairs) + " 对问答因为少了空行而错开了一位");
  if (own[kUnpairedBlock] != 0)
    parts.push_back(std::to_string(own[kUnpairedBlock]) + " 段没有答案，不会被读取");
  std::string text;
  for (const std::string& p : parts) text += (text.empty() ? "" : "，") + p;
  return text;
}

// Why a knowledge file's name cannot go into a package, for the people who
// write the folder: on Windows it would name another file, a place outside
// the folder, or a device, or not be a name at all.
std::string unportable_reason(PathFault fault) {
  switch (fault) {
    case PathFault::kNone:
      break;
    case PathFault::kEmptyOrTooLong:
      return "路径或文件名太长";
    case PathFault::kNotUtf8:
      return "名字不是 UTF-8 编码";
    case PathFault::kEmptyComponent:
    case PathFault::kDotComponent:
      return "路径不规范";
    case PathFault::kControlCharacter:
      return "名字含有控制字符";
    case PathFault::kForbiddenCharacter:
      return "名字含有 Windows 不允许的字符（\\ : < > \" | ? * 之一）";
    case PathFault::kTrailingDotOrSpace:
      return "名字以点或空格结尾（Windows 会去掉它们）";
    case PathFault::kReservedName:
      return "名字是 Windows 的设备名（CON、PRN、AUX、NUL、COM1、LPT1 等）";
  }
  return "与另一个文件的路径只差大小写（Windows 上是同一个文件）";
}

// Adds the knowledge files of `knowledge` to `files`, in walk order, all but
// those whose names are not portable (is_portable_relative_path) or clash
// with one added before (PortableNames): a package is one for every system,
// and on Windows such a name would write elsewhere than meant. Those left
// out are listed on stderr; returns how many there are. Adds their bytes
// up in `bytes`.
size_t add_knowledge(const fs::path& knowledge, std::vector<SourceFile>& files, uint64_t& bytes) {
  std::error_code ec;
  tovix::package::PortableNames names;
  std::string left_out;
  size_t count = 0;
  for (const fs::path& f : tovix::list_knowledge_files(knowledge)) {
    // What the program cannot read (a FIFO, a device) it skips: so does the package.
    if (!fs::is_regular_file(f, ec)) continue;
    const std::u8string name = f.lexically_relative(knowledge).generic_u8string();
    std::string path(name.begin(), name.end());
    PathFault fault = tovix::package::portable_path_fault(path);
    if (fault == PathFault::kNone && names.add(path)) {
      files.push_back({Section::kKnowledge, std::move(path), f});
      bytes += fs::file_size(f, ec);
      continue;
    }
    ++count;
    left_out += "  " + tovix::repair_utf8(path) + "：" + unportable_reason(fault) + "\n";
  }
  if (count != 0)
    std::fputs(("tovix-pack：以下 " + std::to_string(count) +
                " 个文件的名字不能在每个系统上用，不会打包（改名后再打包）：\n" + left_out)
                   .c_str(),
               stderr);
  return count;
}

fs::path default_program() {
  std::error_code ec;
  const fs::path self = fs::canonical(tovix::platform::running_program(), ec);
  return ec ? fs::path("tovix-static") : self.parent_path() / "tovix-static";
}

bool is_windows_program(const fs::path& program) {
  try {
    const tovix::platform::File file = tovix::platform::File::open_for_reading(program);
    return file.is_open() &&
           tovix::package::program_image(file).kind == tovix::package::ProgramKind::kPe;
  } catch (const std::exception& e) {
    fail(tovix::pack::utf8_text(program) + ": " + e.what());
  }
}

// What a single-file tovix-pack carries, unpacked into a private folder
// that goes when this ends; nothing when this tovix-pack carries nothing,
// or when `wanted` is false (the command line names every input).
// Made while the process has one thread (the folder's watcher is forked).
class Carried {
 public:
  explicit Carried(bool wanted) {
    if (!wanted) return;
    const fs::path self = tovix::platform::running_program();
    try {
      std::unique_ptr<tovix::package::PackageFile> payload =
          tovix::package::PackageFile::open(self);
      if (!payload) return;
      folder_.emplace("tovix-pack-");
      inputs_ = tovix::pack::unpack_carried(*payload, folder_->path());
    } catch (const tovix::package::PackageError& e) {
      fail("这个 tovix-pack 已损坏，请重新下载（" + std::string(e.what()) + "）");
    } catch (const std::exception& e) {
      fail("cannot unpack what this tovix-pack carries: " + std::string(e.what()));
    }
  }
  const tovix::pack::CarriedInputs* inputs() const { return inputs_ ? &*inputs_ : nullptr; }

 private:
  std::optional<tovix::platform::PrivateDirectory> folder_;
  std::optional<tovix::pack::CarriedInputs> inputs_;
};

// One package to write: its program and its name.
struct Output {
  fs::path program, out;
  bool windows;
};

// The name of the Windows package and the Linux one when both are written.
fs::path with_exe(const fs::path& out, bool exe) {
  std::u8string name = out.filename().u8string();
  const bool has = name.size() > 4 && (name.ends_with(u8".exe") || name.ends_with(u8".EXE"));
  if (has && !exe) name.resize(name.size() - 4);
  if (!has && exe) name += u8".exe";
  return out.parent_path() / fs::path(name);
}

int run(const std::vector<std::string>& args) {
  using tovix::pack::utf8_text;
  using tovix::platform::path_from_utf8;
  int level = 16;
  bool allow_lost = false;
  std::vector<fs::path> programs;
  fs::path desktop_dir, make_packer;
  std::optional<fs::path> tcl_library, tk_library, font;
  std::string system;
  std::vector<fs::path> operands;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    auto value = [&]() -> const char* { return i + 1 < args.size() ? args[++i].c_str() : nullptr; };
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("tovix-pack %s\n", TOVIX_VERSION);
      return 0;
    } else if (arg == "--allow-lost") {
      allow_lost = true;
    } else if (arg == "--level") {
      const char* v = value();
      char* end = nullptr;
      level = v == nullptr ? 0 : static_cast<int>(std::strtol(v, &end, 10));
      if (v == nullptr || *end != '\0' || level < 1 || level > 19) return usage_error();
    } else if (arg == "--system") {
      const char* v = value();
      if (v == nullptr) return usage_error();
      system = v;
      if (system != "linux" && system != "windows" && system != "both") return usage_error();
    } else if (arg == "--desktop-entry" || arg == "--program" || arg == "--tcl-library" ||
               arg == "--tk-library" || arg == "--font" || arg == "--make-packer") {
      const char* v = value();
      if (v == nullptr) return usage_error();
      const fs::path path = path_from_utf8(v);
      if (arg == "--program") {
        programs.push_back(path);
      } else if (arg == "--desktop-entry") {
        desktop_dir = path;
      } else if (arg == "--make-packer") {
        make_packer = path;
      } else if (arg == "--tcl-library") {
        tcl_library = path;
      } else if (arg == "--tk-library") {
        tk_library = path;
      } else {
        font = path;
      }
    } else if (arg == "--") {
      for (++i; i < args.size(); ++i) operands.push_back(path_from_utf8(args[i]));
    } else if (arg.starts_with("-") && arg != "-") {
      return usage_error();
    } else {
      operands.push_back(path_from_utf8(arg));
    }
  }

  if (!make_packer.empty()) {
    if (operands.size() != 1 || programs.empty() || programs.size() > 2 || !system.empty())
      return usage_error();
    try {
      tovix::pack::write_single_file_packer(
          make_packer, programs,
          tovix::pack::support_files(tcl_library.value_or(TOVIX_TCL_SCRIPTS),
                                     tk_library.value_or(TOVIX_TK_SCRIPTS),
                                     font.value_or(TOVIX_CARRIED_FONT)),
          operands[0], level);
    } catch (const std::exception& e) {
      fail(e.what());
    }
    return 0;
  }
  if (operands.size() != 2 || programs.size() > 1 || (!system.empty() && !programs.empty()))
    return usage_error();
  const fs::path knowledge = operands[0], out = operands[1];

  std::error_code ec;
  if (!fs::is_directory(knowledge, ec)) fail(utf8_text(knowledge) + " is not a folder");
  // What this tovix-pack carries takes the place of what is not given.
  const Carried carried(programs.empty() || !tcl_library || !tk_library || !font);
  const tovix::pack::CarriedInputs* in = carried.inputs();
  std::vector<Output> outputs;
  if (!programs.empty()) {
    if (!fs::is_regular_file(programs[0], ec))
      fail("no program to pack at " + utf8_text(programs[0]));
    outputs.push_back({programs[0], out, is_windows_program(programs[0])});
  } else {
    const bool carries_windows = in != nullptr && !in->windows_program.empty();
    if (system.empty()) system = carries_windows ? "windows" : "linux";
    if (system != "linux" && !carries_windows)
      fail("this tovix-pack carries no Windows program: pass --program tovix.exe");
    const fs::path linux_program =
        in != nullptr && !in->linux_program.empty() ? in->linux_program : default_program();
    if (system == "windows") outputs.push_back({in->windows_program, out, true});
    if (system == "linux") outputs.push_back({linux_program, out, false});
    if (system == "both") {
      outputs.push_back({in->windows_program, with_exe(out, true), true});
      outputs.push_back({linux_program, with_exe(out, false), false});
    }
    if (!fs::is_regular_file(linux_program, ec) && system != "windows")
      fail("no program to pack at " + utf8_text(linux_program) +
           " (build tovix-static in a Release build, or pass --program)");
  }
  // A desktop entry is for a Linux package.
  if (!desktop_dir.empty() && outputs.size() == 1 && outputs[0].windows)
    fail("--desktop-entry is for the Linux program, not " + utf8_text(outputs[0].program));
  std::vector<SourceFile> files;
  try {
    files = tovix::pack::support_files(
        tcl_library.value_or(in ? in->tcl_library : fs::path(TOVIX_TCL_SCRIPTS)),
        tk_library.value_or(in ? in->tk_library : fs::path(TOVIX_TK_SCRIPTS)),
        font.value_or(in ? in->font : fs::path(TOVIX_CARRIED_FONT)));
  } catch (const tovix::pack::InputError& e) {
    fail(e.what());
  }
  uint64_t knowledge_bytes = 0;
  size_t left_out = 0;
  std::string lost;
  {
    const tovix::check::Report report = report_check(knowledge);
    left_out = add_knowledge(knowledge, files, knowledge_bytes);
    lost = lost_text(report, left_out);
  }
  if (!lost.empty() && !allow_lost) {
    std::fputs(("tovix-pack：没有打包，什么也没有写：" + lost +
                "。这些知识打包后 Tovix 学不到。请按上面的提示改好知识库再打包；"
                "如果一定要现在打包，加上 --allow-lost。\n")
                   .c_str(),
               stderr);
    return 1;
  }

  for (const Output& o : outputs) {
    Progress progress;
    try {
      tovix::package::write_package(o.program, files, o.out, {level, std::ref(progress)});
    } catch (const std::exception& e) {
      fail(e.what());
    }
    const uint64_t size = fs::file_size(o.out, ec);
    char ratio[32] = "";
    if (knowledge_bytes != 0) {
      const double r = static_cast<double>(size) / static_cast<double>(knowledge_bytes);
      std::snprintf(ratio, sizeof ratio, r < 10 ? "%.3f" : "%.0f", r);
    }
    std::string last = "tovix-pack：已写出 ";
    if (outputs.size() > 1) last += o.windows ? "Windows 的包 " : "Linux 的包 ";
    last += utf8_text(o.out) + "：" + size_text(size);
    if (knowledge_bytes != 0)
      last += "，是知识库（" + size_text(knowledge_bytes) + "）的 " + ratio + " 倍";
    if (!lost.empty()) last += "；按 --allow-lost 打包，" + lost;
    std::fputs((last + "\n").c_str(), stderr);
    if (!desktop_dir.empty() && !o.windows) write_desktop_entry(desktop_dir, o.out);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tovix::platform::use_binary_standard_streams();
  try {
    return run(tovix::platform::utf8_arguments(argc, argv));
  } catch (const Failure& f) {
    std::fprintf(stderr, "tovix-pack: %s\n", f.message.c_str());
    return 1;
  }
}
