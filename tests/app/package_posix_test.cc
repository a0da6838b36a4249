// The one-file package: its format checks, and the packed program run the
// way a user runs it (from an empty working directory, with the system's Tcl
// script libraries or fonts hidden), checking what it answers, which face it
// shows, how it fails when damaged, and that its directory goes with it.
#include <elf.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/text_hash.h"
#include "package/package_format.h"
#include "package/package_reader.h"
#include "package/package_writer.h"
#include "package/program_image.h"
#include "platform/directory.h"
#include "support/temp_folder.h"
#include "x11_close.h"

extern char** environ;

namespace tovix::package {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempFolder;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// ---------------------------------------------------------------------------
// Format

// The one rule for packed names: every fault class, and names close to
// them that are fine.
TEST(PackagePath, OnlyPortableRelativePathsAreTaken) {
  for (const char* good :
       {"a.txt", "诗词/唐诗/李白.txt", "a b/c..d/.hidden", " lead.txt", "console.txt", "COM10.txt",
        "lpt.txt", "auxiliary/nul_x.txt", "CON-1.txt", "a.b.c", "全角：冒号.txt", "％＊？.txt"})
    EXPECT_EQ(portable_path_fault(good), PathFault::kNone) << good;
  EXPECT_EQ(portable_path_fault(std::string(255, 'x') + "/" + std::string(255, 'y')),
            PathFault::kNone);
  struct Case {
    std::string path;
    PathFault fault;
  };
  using enum PathFault;
  const std::vector<Case> cases = {
      {"", kEmptyOrTooLong},
      {std::string(256, 'x'), kEmptyOrTooLong},
      {std::string(2000, 'x') + "/" + std::string(2000, 'y'), kEmptyOrTooLong},
      {"\xFF.txt", kNotUtf8},
      {"a/\xC0\xAF.txt", kNotUtf8},    // an overlong '/'
      {"\xED\xA0\x80.txt", kNotUtf8},  // a surrogate
      {"\xE9\x97.txt", kNotUtf8},      // cut short
      {"/etc/passwd", kEmptyComponent},
      {"a//b", kEmptyComponent},
      {"a/", kEmptyComponent},
      {"..", kDotComponent},
      {"../x", kDotComponent},
      {"a/../../x", kDotComponent},
      {"./a", kDotComponent},
      {std::string("a\0b", 3), kControlCharacter},
      {"tab\there.txt", kControlCharacter},
      {"a/\x1F.txt", kControlCharacter},
      {"..\\..\\escape3.txt", kForbiddenCharacter},
      {"a\\b.txt", kForbiddenCharacter},
      {"Z:/tmp/x/pwned.txt", kForbiddenCharacter},
      {"C:x.txt", kForbiddenCharacter},
      {"a.txt:stream", kForbiddenCharacter},
      {"a<b.txt", kForbiddenCharacter},
      {"a>b.txt", kForbiddenCharacter},
      {"say \"hi\".txt", kForbiddenCharacter},
      {"a|b.txt", kForbiddenCharacter},
      {"why?.txt", kForbiddenCharacter},
      {"*.txt", kForbiddenCharacter},
      {"a.", kTrailingDotOrSpace},
      {"...", kTrailingDotOrSpace},
      {"dir./a.txt", kTrailingDotOrSpace},
      {"dir /a.txt", kTrailingDotOrSpace},
      {"a.txt ", kTrailingDotOrSpace},
      {"CON", kReservedName},
      {"con.txt", kReservedName},
      {"a/Nul", kReservedName},
      {"NUL .txt", kReservedName},
      {"aux.tar.gz", kReservedName},
      {"Prn/a.txt", kReservedName},
      {"com1", kReservedName},
      {"COM0.txt", kReservedName},
      {"LPT9.txt", kReservedName},
      {"COM\xC2\xB9.txt", kReservedName},
      {"lpt\xC2\xB3", kReservedName},
      {"CONIN$", kReservedName},
      {"conout$.log", kReservedName},
  };
  for (const Case& c : cases) EXPECT_EQ(portable_path_fault(c.path), c.fault) << c.path;
  for (const Case& c : cases) EXPECT_FALSE(is_portable_relative_path(c.path)) << c.path;
}

// Paths that are one file, or a file and a folder, on a system that ignores
// case clash; paths that only share a folder, or differ in more than case,
// do not.
TEST(PackagePath, PathsEqualButForCaseClash) {
  struct Case {
    std::vector<std::string> paths;  // the last clashes with those before, or not
    bool clash;
  };
  const std::vector<Case> cases = {
      {{"a.txt", "A.TXT"}, true},
      {{"问答/Case.txt", "问答/case.txt"}, true},
      {{"Ab/x.txt", "aB/X.txt"}, true},
      {{"Σοφία.txt", "σΟΦΊΑ.txt"}, true},
      {{"ὀδυσσεύς.txt", "ὀδυσσεύσ.txt"}, true},  // final sigma
      {{"Ｗｉｄｅ.txt", "ｗｉｄｅ.txt"}, true},
      {{"Kelvin.txt",
        "\xE2\x84\xAA"
        "elvin.txt"},
       true},  // the Kelvin sign
      {{"a", "A/b.txt"}, true},
      {{"a/b/c.txt", "A/B"}, true},
      {{"a.txt", "a.txt"}, true},
      {{"A/x.txt", "a/y.txt"}, false},
      {{"Straße.txt", "STRASSE.txt"}, false},
      {{"问题.txt", "问 题.txt"}, false},
      {{"a/b.txt", "ab.txt", "a.txt"}, false},
  };
  for (const Case& c : cases) {
    PortableNames names;
    for (size_t i = 0; i + 1 < c.paths.size(); ++i) EXPECT_TRUE(names.add(c.paths[i]));
    EXPECT_EQ(names.add(c.paths.back()), !c.clash) << c.paths.back();
  }
}

// An index that names a file by a path that is not portable, or two files
// of a section by paths that clash, is refused as it is read, whatever made
// it; the same path in two sections is two files.
TEST(PackageFormat, IndexWithUnportableOrClashingNamesIsRefused) {
  auto index_of = [](const std::vector<std::pair<Section, std::string>>& files) {
    Index index;
    index.program_checksum = 0x1234;
    for (const auto& [section, path] : files) {
      Entry& e = index.entries.emplace_back();
      e.section = section;
      e.path = path;
    }
    return encode_index(index);
  };
  const Index fine = decode_index(
      index_of({{Section::kKnowledge, "init.tcl"}, {Section::kTclLibrary, "init.tcl"}}), 0);
  EXPECT_EQ(fine.program_checksum, 0x1234u);
  EXPECT_EQ(fine.entries.size(), 2u);
  for (const char* bad : {"Z:/tmp/x/pwned.txt", "..\\..\\escape3.txt", "a.txt:s", "x?.txt", "a.",
                          "dir /a.txt", "con.txt", "COM\xC2\xB2", "\x01.txt", "\xFF.txt", "../a"}) {
    try {
      decode_index(index_of({{Section::kKnowledge, "good.txt"}, {Section::kTkLibrary, bad}}), 0);
      ADD_FAILURE() << bad << " was accepted";
    } catch (const PackageError& e) {
      EXPECT_THAT(e.what(), HasSubstr("unsafe file name")) << bad;
    }
  }
  try {
    decode_index(
        index_of({{Section::kKnowledge, "问答/Case.txt"}, {Section::kKnowledge, "问答/CASE.txt"}}),
        0);
    ADD_FAILURE() << "a clash was accepted";
  } catch (const PackageError& e) {
    EXPECT_THAT(e.what(), HasSubstr("two files of one name"));
  }
}

// The program part's checksum is taken a megabyte at a time: in parts of
// any lengths it is checksum() of the whole.
TEST(PackageFormat, ChecksumInPartsIsTheChecksumOfTheWhole) {
  std::string bytes;
  for (int i = 0; bytes.size() < 1000; ++i) bytes += std::to_string(i * 7919);
  for (const std::vector<size_t>& cuts :
       std::vector<std::vector<size_t>>{{}, {0}, {1}, {15}, {16}, {17, 18}, {3, 40, 41, 999}}) {
    ChecksumParts sum;
    size_t at = 0;
    for (size_t cut : cuts) {
      sum.add(std::string_view(bytes).substr(at, cut - at));
      at = cut;
    }
    sum.add(std::string_view(bytes).substr(at));
    EXPECT_EQ(sum.value(), checksum(bytes)) << cuts.size();
  }
  EXPECT_EQ(ChecksumParts().value(), checksum(""));
}

// A changed byte changes the checksum wherever it is, also before a block
// that holds one of the mixing constants of the key table's hash, as every
// packed program does (its code holds them): a hash that zeroes its state
// there would miss damage to all that came before.
TEST(PackageFormat, ChecksumSeesAChangeBeforeAMixingConstant) {
  std::string bytes(4096, '\0');
  for (size_t i = 0; i < bytes.size(); i += 3) bytes[i] = static_cast<char>(i * 31);
  for (uint64_t constant :
       {text_hash_detail::kMix1, text_hash_detail::kMix2, text_hash_detail::kSeed, uint64_t{0}}) {
    for (size_t block : {size_t{1024}, size_t{1032}}) {
      std::string with = bytes;
      for (int k = 0; k < 8; ++k) with[block + k] = static_cast<char>(constant >> (8 * k));
      std::string changed = with;
      changed[10] ^= 1;
      EXPECT_NE(checksum(with), checksum(changed)) << std::hex << constant << " at " << block;
      changed = with;
      changed[bytes.size() - 1] ^= 0x40;
      EXPECT_NE(checksum(with), checksum(changed)) << std::hex << constant << " at the end";
    }
  }
}

// Packs `files` (name -> bytes) with /bin/true as the program.
fs::path pack(const TempFolder& dir, const std::map<std::string, std::string>& files) {
  std::vector<SourceFile> sources;
  int n = 0;
  for (const auto& [name, bytes] : files) {
    const fs::path source = dir.write("source/" + std::to_string(n++), bytes);
    sources.push_back({Section::kKnowledge, name, source});
  }
  const fs::path out = dir.path() / "package";
  write_package("/bin/true", sources, out, {1, nullptr});
  return out;
}

// Every entry of the package, unpacked into memory, by name.
std::map<std::string, std::string> unpack(const fs::path& package) {
  std::unique_ptr<PackageFile> file = PackageFile::open(package);
  if (!file) throw std::runtime_error("not a package");
  file->verify_program();
  std::map<std::string, std::string> out;
  std::deque<tovix::platform::File> files;
  std::vector<PackageFile::Target> targets;
  const TempFolder dir;
  for (const Entry& e : file->entries()) {
    files.push_back(tovix::platform::File::create_for_writing(
        dir.path() / std::to_string(files.size()), false));
    targets.push_back({&e, &files.back()});
  }
  file->extract(targets);
  files.clear();
  for (size_t i = 0; i < file->entries().size(); ++i)
    out[file->entries()[i].path] = read_file(dir.path() / std::to_string(i));
  return out;
}

TEST(PackageFormat, FilesComeBackExactlyAcrossFrames) {
  TempFolder dir;
  std::string large;
  for (uint64_t i = 0; large.size() < kFrameBytes + 12345; ++i)
    large += "问题" + std::to_string(i * 7919) + "\n\n答\n\n";
  // Knowledge is packed coded: raw lead bytes and broken UTF-8 come back too.
  const std::map<std::string, std::string> files = {
      {"a/large.txt", large},
      {"empty.txt", ""},
      {"小.txt", "你好\n\n您好\n\n"},
      {"raw.txt", std::string("\xFF\xC0问\xE7\x9A\0\xF5\xED\xA0\x80", 12)}};
  EXPECT_EQ(unpack(pack(dir, files)), files);
}

TEST(PackageFormat, PlainProgramIsNotAPackage) {
  EXPECT_EQ(PackageFile::open("/bin/true"), nullptr);
}

// The package `bytes` with its index rewritten by `change` and sealed again
// (checksum and trailer), as a forger or a broken packer would make it.
std::string with_index_rewritten(std::string bytes,
                                 const std::function<void(std::string&)>& change) {
  Trailer t = *decode_trailer(std::string_view(bytes).substr(bytes.size() - kTrailerSize));
  std::string index = bytes.substr(t.payload_offset + t.index_offset, t.index_size);
  change(index);
  t.index_size = index.size();
  t.payload_size = t.index_offset + index.size();
  t.index_checksum = checksum(index);
  bytes.resize(t.payload_offset + t.index_offset);
  return bytes + index + encode_trailer(t);
}

void rewrite_index(const fs::path& package, const std::function<void(std::string&)>& change) {
  write_file(package, with_index_rewritten(read_file(package), change));
}

TEST(PackageFormat, EntryThatClimbsOutOfItsFolderIsRefused) {
  for (const std::string evil : {"../x", "/tmp/x", "..\\..\\x", "Z:/tmp/x"}) {
    TempFolder dir;
    const std::string innocent = std::string(evil.size(), 'a');
    const fs::path package = pack(dir, {{innocent, "payload\n"}});
    rewrite_index(package, [&](std::string& index) {
      index.replace(index.find(innocent), evil.size(), evil);
    });
    try {
      PackageFile::open(package);
      ADD_FAILURE() << evil << " was accepted";
    } catch (const PackageError& e) {
      EXPECT_THAT(e.what(), HasSubstr("unsafe")) << evil;
    }
  }
}

// A package of an earlier format (index version 1: frames of up to 8 MB; 2:
// knowledge not coded; 3: entries not marked clean; 4: no checksum of the
// program; 5: a checksum blind to what came before one of its constants) is
// refused with a word on what to do, and so is one from a later format.
TEST(PackageFormat, PackageOfAnotherIndexVersionIsRefused) {
  for (const char version : {'\x01', '\x03', '\x04', '\x05', '\x07'}) {
    TempFolder dir;
    const fs::path package = pack(dir, {{"q.txt", "你好\n\n您好\n\n"}});
    rewrite_index(package, [&](std::string& index) { index[0] = version; });
    try {
      PackageFile::open(package);
      ADD_FAILURE() << "version " << int{version} << " was accepted";
    } catch (const PackageError& e) {
      EXPECT_THAT(e.what(), HasSubstr(version < 6 ? "older tovix-pack" : "newer tovix-pack"));
    }
  }
}

// Damage anywhere is found: when the package is opened (trailer, index) or
// at the latest when the damaged frame is unpacked.
TEST(PackageFormat, DamageIsFound) {
  struct Case {
    const char* what;
    std::function<void(std::string&, const Trailer&)> damage;
  };
  const std::vector<Case> cases = {
      {"cut short by one byte", [](std::string& b, const Trailer&) { b.pop_back(); }},
      {"cut inside the frames",
       [](std::string& b, const Trailer& t) { b.resize(t.payload_offset + 100); }},
      {"byte changed in a frame",
       [](std::string& b, const Trailer& t) { b[t.payload_offset + t.index_offset / 2] ^= 0x20; }},
      {"byte changed in the index",
       [](std::string& b, const Trailer& t) { b[t.payload_offset + t.index_offset + 20] ^= 1; }},
      {"size changed in the trailer",
       [](std::string& b, const Trailer&) { b[b.size() - kTrailerSize + 24] ^= 1; }},
      {"bytes appended", [](std::string& b, const Trailer&) { b += "extra"; }},
      {"trailer's magic changed",
       [](std::string& b, const Trailer&) { b[b.size() - kTrailerSize + 3] ^= 1; }},
      {"byte changed in the middle of the program",
       [](std::string& b, const Trailer& t) { b[t.payload_offset / 2] ^= 1; }},
      {"byte changed in the program's headers", [](std::string& b, const Trailer&) { b[40] ^= 1; }},
      {"byte changed in the padding before the payload",
       [](std::string& b, const Trailer& t) { b[t.payload_offset - 1] ^= 1; }},
  };
  std::string text;
  for (int i = 0; i < 40000; ++i) text += "第" + std::to_string(i) + "个问题\n\n答案\n\n";
  for (const Case& c : cases) {
    TempFolder dir;
    const fs::path package = pack(dir, {{"q.txt", text}});
    std::string bytes = read_file(package);
    const Trailer t = *decode_trailer(std::string_view(bytes).substr(bytes.size() - kTrailerSize));
    c.damage(bytes, t);
    write_file(package, bytes);
    EXPECT_THROW(unpack(package), PackageError) << c.what;
  }
}

// ---------------------------------------------------------------------------
// The packed program

struct Result {
  int status = -1;
  std::string out, err;
};

// The environment of this process with `changes` applied: "NAME=value" sets,
// "NAME" alone removes.
std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string s = *e;
    env[s.substr(0, s.find('='))] = s;
  }
  for (const std::string& c : changes) {
    const size_t eq = c.find('=');
    if (eq == std::string::npos) {
      env.erase(c);
    } else {
      env[c.substr(0, eq)] = c;
    }
  }
  std::vector<std::string> out;
  for (auto& [name, entry] : env) out.push_back(entry);
  return out;
}

// A child process with stdout and stderr going to files.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env_changes,
        const fs::path& cwd = fs::current_path()) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_.path() / "out").c_str(), O_WRONLY | O_CREAT,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_.path() / "err").c_str(), O_WRONLY | O_CREAT,
                                     0600);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::vector<std::string> env = environment_with(env_changes);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void kill_now() const { kill(pid_, SIGKILL); }
  std::string err() const { return read_file(dir_.path() / "err"); }
  std::string out() const { return read_file(dir_.path() / "out"); }
  // Waits until standard error holds `text`; false on timeout or exit.
  bool wait_for_err(const std::string& text, std::chrono::seconds limit = 60s) const {
    for (auto end = std::chrono::steady_clock::now() + limit;
         std::chrono::steady_clock::now() < end;) {
      if (err().find(text) != std::string::npos) return true;
      siginfo_t info{};
      if (pid_ <= 0 ||
          (waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_))
        return err().find(text) != std::string::npos;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The exit status (128 + signal when killed), or nullopt if the process
  // still runs after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit = 60s) {
    for (const auto end = std::chrono::steady_clock::now() + limit;;) {
      int status = 0;
      if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (pid_ <= 0 || std::chrono::steady_clock::now() >= end)
        return pid_ <= 0 ? status_ : std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
  }

 private:
  TempFolder dir_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

Result run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  Child child(argv, env);
  Result r;
  r.status = child.wait().value_or(-1);
  r.out = child.out();
  r.err = child.err();
  return r;
}

// The command that runs `program` in a new mount namespace with an empty
// file system laid over each of `hidden`, and at most 512 open descriptors
// (fewer than the fixture has files).
std::vector<std::string> hiding(const std::vector<std::string>& hidden,
                                const std::string& program) {
  std::string script = "ulimit -n 512 && ";
  for (const std::string& h : hidden)
    script += "mount -t tmpfs -o size=1m tovix-hidden " + h + " && ";
  return {"unshare", "-m", "--", "sh", "-c", script + "exec \"$0\"", program};
}

std::vector<unsigned long> tovix_windows(bool only_visible = false);
std::vector<unsigned long>& windows_before_child();

class PackedProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (run({"unshare", "-m", "true"}).status != 0)
      return;  // no mount namespaces here: skipped below
    work_ = new TempFolder;
    // The small files are read by the loader, the large one mapped: both ways
    // of unpacking are asked; and there are more files than descriptors.
    work_->write("知识库/常用/小.txt", "tovix small\n\n小文件的答案\n\n");
    for (int i = 0; i < 600; ++i)
      work_->write("知识库/多/" + std::to_string(i) + ".txt",
                   "第" + std::to_string(i) + "个\n\n答\n\n");
    std::string large;
    for (int i = 0; large.size() < (300 << 10); ++i)
      large += "编号" + std::to_string(i) + "的问题\n\n答案" + std::to_string(i) + "\n\n";
    work_->write("知识库/问答/大.txt", large + "tovix large\n\n大文件的答案\n\n");
    // Names that are paths on Windows: a drive and a folder there, and one
    // that climbs out of the kept copy's folder. tovix-pack leaves them out
    // (knowledge lost, which it is allowed to lose).
    work_->write("知识库/Z:/tmp/x/pwned.txt", "tovix pwned\n\n不该有的答案\n\n");
    work_->write("知识库/..\\..\\escape3.txt", "tovix escape\n\n不该有的答案\n\n");
    const Result packed =
        run({TOVIX_PACK_BIN, "--level", "1", "--allow-lost", "--program", TOVIX_PACKED_PROGRAM,
             "--desktop-entry", (work_->path() / "桌面").string(),
             (work_->path() / "知识库").string(), package().string()});
    ASSERT_EQ(packed.status, 0) << packed.err;
    pack_err_ = new std::string(packed.err);
  }
  static void TearDownTestSuite() {
    delete work_;
    work_ = nullptr;
    delete pack_err_;
    pack_err_ = nullptr;
  }
  void SetUp() override {
    if (work_ == nullptr) GTEST_SKIP() << "unshare -m does not work here";
    windows_before_child() = tovix_windows();
  }

  // A name that needs quoting and escaping in a desktop entry.
  static fs::path package() { return work_->path() / "tovix $1"; }

  // Starts the package under `hidden` from an empty working directory, with
  // its temporary directory under `tmp_` and its cache folder `cache_`.
  std::unique_ptr<Child> start(const std::vector<std::string>& hidden, const fs::path& program,
                               const std::vector<std::string>& env = {}) {
    std::vector<std::string> changes = {"TOVIX_PROBE=1", "TMPDIR=" + tmp_.path().string(),
                                        "XDG_CACHE_HOME=" + cache_.path().string()};
    changes.insert(changes.end(), env.begin(), env.end());
    return std::make_unique<Child>(hiding(hidden, program.string()), changes, cwd_.path());
  }

  bool tmp_is_empty() const { return fs::is_empty(tmp_.path()); }

  // A copy of the package, beside `tmp_`, with the byte at `at` changed, by
  // default one in the first frame of 问答/大.txt.
  fs::path damaged_copy(std::optional<uint64_t> at = std::nullopt) const {
    std::string corrupt = read_file(package());
    if (at) {
      corrupt[*at] ^= 0x55;
    } else {
      std::unique_ptr<PackageFile> file = PackageFile::open(package());
      for (const Entry& e : file->entries())
        if (e.path == "问答/大.txt")
          corrupt[file->trailer().payload_offset + e.frames[0].offset + 100] ^= 0x55;
    }
    const fs::path damaged =
        tmp_.path().parent_path() / (tmp_.path().filename().string() + "-damaged");
    write_file(damaged, corrupt);
    fs::permissions(damaged, fs::perms::owner_all);
    return damaged;
  }

  static TempFolder* work_;
  static std::string* pack_err_;  // what tovix-pack said
  TempFolder cwd_;
  TempFolder tmp_;
  TempFolder cache_;
};

TempFolder* PackedProgramTest::work_ = nullptr;
std::string* PackedProgramTest::pack_err_ = nullptr;

// The windows titled "Tovix" on the display (only those shown, if asked).
std::vector<unsigned long> tovix_windows(bool only_visible) {
  std::vector<std::string> search = {"xdotool", "search"};
  if (only_visible) search.emplace_back("--onlyvisible");
  search.insert(search.end(), {"--name", "^Tovix$"});
  const Result found = run(search);
  std::vector<unsigned long> ids;
  std::istringstream lines(found.out);
  for (unsigned long id; lines >> id;) ids.push_back(id);
  return ids;
}

// "Tovix" windows already on the display before a test started its packed
// program: an earlier window test of this process may leave its own there,
// and Tk sets no _NET_WM_PID to tell whose a window is.
std::vector<unsigned long>& windows_before_child() {
  static std::vector<unsigned long> before;
  return before;
}

// The packed program's window: the "Tovix" window that is new; with
// `only_visible`, the only new one shown (0 while there are several).
unsigned long tovix_window(bool only_visible = false) {
  unsigned long found = 0;
  for (unsigned long id : tovix_windows(only_visible))
    if (std::find(windows_before_child().begin(), windows_before_child().end(), id) ==
        windows_before_child().end()) {
      if (!only_visible) return id;
      if (found != 0) return 0;
      found = id;
    }
  return found;
}

// The error box of a program that found its package damaged: once it has
// hidden its window, the one "Tovix" window shown (0 if none comes).
unsigned long error_box(Child& child) {
  unsigned long box = 0;
  for (int i = 0; i < 1500 && box == 0 && !child.wait(0ms); ++i) {
    box = tovix_window(true);
    std::this_thread::sleep_for(20ms);
  }
  return box;
}

void close_window(unsigned long window) { ASSERT_TRUE(tovix::request_window_close(window)); }

// Presses `key` in the error box, which has the keyboard's focus. xdotool
// stops at the X error that the press causes once the box is gone, before
// it lets go of the key, which would then repeat into later windows: it is
// let go of here.
void press_in_box(unsigned long box, const std::string& key) {
  run({"xdotool", "key", "--window", std::to_string(box), key});
  run({"xdotool", "keyup", key});
}

void ask(unsigned long window, const std::string& question) {
  const std::string w = std::to_string(window);
  run({"xdotool", "type", "--delay", "20", "--window", w, question});
  run({"xdotool", "key", "--window", w, "Return"});
}

TEST_F(PackedProgramTest, AnswersFromItsOwnKnowledgeWithoutTheSystemsTclLibraryAndCleansUp) {
  auto child = start({"/usr/share/tcltk"}, package());
  ASSERT_TRUE(child->wait_for_err("tovix-probe: shown")) << child->err();
  // Fonts are installed: the carried face is not even unpacked.
  ASSERT_EQ(std::distance(fs::directory_iterator(tmp_.path()), {}), 1);
  EXPECT_FALSE(fs::exists(fs::directory_iterator(tmp_.path())->path() / "fonts"));
  const unsigned long window = tovix_window();
  ASSERT_NE(window, 0u);
  ask(window, "tovix small");
  ASSERT_TRUE(child->wait_for_err("Bot: 小文件的答案")) << child->err();
  ask(window, "tovix large");
  ASSERT_TRUE(child->wait_for_err("Bot: 大文件的答案")) << child->err();
  close_window(window);
  EXPECT_EQ(child->wait(), 0) << child->err();
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(PackedProgramTest, WithoutInstalledFontsChineseShowsInTheCarriedFace) {
  auto child = start({"/usr/share/tcltk", "/usr/share/fonts"}, package());
  ASSERT_TRUE(child->wait_for_err("tovix-probe: font ")) << child->err();
  EXPECT_THAT(child->err(), HasSubstr("tovix-probe: font Noto Serif CJK SC\n"));
  close_window(tovix_window());
  EXPECT_EQ(child->wait(), 0) << child->err();
  EXPECT_TRUE(tmp_is_empty());
}

// Killed from outside, the program cannot clean up itself: its watcher does.
TEST_F(PackedProgramTest, DirectoryGoesEvenWhenTheProgramIsKilled) {
  auto child = start({}, package());
  ASSERT_TRUE(child->wait_for_err("tovix-probe: shown")) << child->err();
  ASSERT_FALSE(tmp_is_empty());
  child->kill_now();
  EXPECT_TRUE(child->wait().has_value());
  for (int i = 0; i < 250 && !tmp_is_empty(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(PackedProgramTest, DamagedPackageSaysSoAndLeavesNothing) {
  const std::string good = read_file(package());
  const Trailer t = *decode_trailer(std::string_view(good).substr(good.size() - kTrailerSize));
  std::unique_ptr<PackageFile> file = PackageFile::open(package());
  // A byte changed in the middle of the first frame of `path`.
  auto corrupted = [&](const std::string& path) {
    std::string bytes = good;
    for (const Entry& e : file->entries())
      if (e.path == path)
        bytes[t.payload_offset + e.frames[0].offset + e.frames[0].stored_size / 2] ^= 0x55;
    EXPECT_NE(bytes, good) << path;
    return bytes;
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The face is damaged too: it is not unpacked here (fonts are installed),
  // yet the damage is reported.
  std::string program_damaged = good;
  program_damaged[t.payload_offset / 2] ^= 0x55;
  // The same length as "常用/小.txt": a path that climbs out on Windows.
  const std::string climbs = with_index_rewritten(good, [](std::string& index) {
    index.replace(index.find("常用/小.txt"), 14, "..\\..\\..\\x.txt");
  });
  const std::vector<Case> cases = {{"cut short", good.substr(0, good.size() - 5000)},
                                   {"corrupt knowledge frame", corrupted("问答/大.txt")},
                                   {"corrupt face", corrupted("NotoSerifCJK-Regular.ttc")},
                                   {"corrupt program", program_damaged},
                                   {"a packed name that is a path on Windows", climbs}};
  for (const Case& c : cases) {
    const fs::path damaged =
        tmp_.path().parent_path() / (tmp_.path().filename().string() + "-damaged");
    write_file(damaged, c.bytes);
    fs::permissions(damaged, fs::perms::owner_all);
    auto child = start({"/usr/share/tcltk"}, damaged, {"DISPLAY"});
    EXPECT_EQ(child->wait(), 1) << c.what;
    EXPECT_THAT(child->err(), HasSubstr("Tovix 无法启动：程序文件不完整或已损坏")) << c.what;
    EXPECT_TRUE(tmp_is_empty()) << c.what;
    fs::remove(damaged);
  }
}

// With a display the message is also shown in an error box, drawn with the
// script libraries the package carries, and the window is hidden.
TEST_F(PackedProgramTest, DamagedPackageShowsAnErrorBoxWhenADisplayIsThere) {
  const fs::path damaged = damaged_copy();
  auto child = start({"/usr/share/tcltk"}, damaged);
  // The window opens while the knowledge is unpacked; once the damage is
  // found it is hidden, and the box is the one window shown.
  ASSERT_TRUE(child->wait_for_err("Tovix 无法启动")) << child->err();
  const unsigned long box = error_box(*child);
  ASSERT_NE(box, 0u) << child->err();
  EXPECT_FALSE(tmp_is_empty());  // the libraries drawing the box are still there
  press_in_box(box, "Return");
  EXPECT_EQ(child->wait(), 1);
  EXPECT_THAT(child->err(), HasSubstr("Tovix 无法启动"));
  EXPECT_TRUE(tmp_is_empty());
  fs::remove(damaged);
}

// Clicks the box's OK button, at its bottom right corner, with the mouse.
void click_ok(unsigned long box) {
  const std::string w = std::to_string(box);
  std::istringstream shell(run({"xdotool", "getwindowgeometry", "--shell", w}).out);
  int width = 0, height = 0;
  for (std::string line; std::getline(shell, line);) {
    if (line.rfind("WIDTH=", 0) == 0) width = std::stoi(line.substr(6));
    if (line.rfind("HEIGHT=", 0) == 0) height = std::stoi(line.substr(7));
  }
  ASSERT_GT(width, 100);
  ASSERT_GT(height, 60);
  run({"xdotool", "mousemove", "--window", w, "--sync", std::to_string(width - 60),
       std::to_string(height - 30), "click", "1"});
}

// What the box the packed program drew itself showed (its probe's report):
// the face of its message, then its texts (message, detail, button).
struct ShownBox {
  std::string font;
  std::vector<std::string> texts;
};

ShownBox shown_box(const std::string& err) {
  ShownBox box;
  const std::string font = "tovix-probe: error box font ";
  const size_t at = err.find(font);
  if (at == std::string::npos) return box;
  box.font = err.substr(at + font.size(), err.find('\n', at) - at - font.size());
  const std::string text = "tovix-probe: error box text ";
  for (size_t next = err.find(text, at); next != std::string::npos; next = err.find(text, next)) {
    const size_t size_end = err.find('\n', next);
    const size_t size = std::stoul(err.substr(next + text.size(), size_end - next - text.size()));
    box.texts.push_back(err.substr(size_end + 1, size));
    next = size_end + 1 + size;
  }
  return box;
}

// A package that cannot start at all (cut short anywhere, or no room for its
// script libraries) still shows its box: drawn with nothing of the package's
// script libraries, nor of the system's (hidden), in Chinese, or in English
// where no font covers Chinese; each way of closing it ends the program with
// status 1, leaving nothing.
TEST_F(PackedProgramTest, PackageThatCannotStartShowsTheBoxWithoutAnyScriptLibrary) {
  const std::string good = read_file(package());
  const Trailer t = *decode_trailer(std::string_view(good).substr(good.size() - kTrailerSize));
  const uint64_t index_start = t.payload_offset + t.index_offset;
  const std::string damaged_zh = "Tovix 无法启动：程序文件不完整或已损坏，请重新下载。";
  const std::string damaged_en =
      "Tovix cannot start: the program file is incomplete or damaged. Please download it again.";
  enum class Close { kReturn, kEscape, kCloseButton, kClickOk };
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> hidden;  // beside the system's Tcl/Tk libraries
    Close close;
    std::string summary;
    std::string ok;
  };
  const std::vector<Case> cases = {
      {"cut inside the payload",
       good.substr(0, t.payload_offset + t.index_offset / 2),
       {},
       Close::kReturn,
       damaged_zh,
       "确定"},
      {"cut inside the index",
       good.substr(0, index_start + t.index_size / 2),
       {},
       Close::kEscape,
       damaged_zh,
       "确定"},
      {"cut inside the trailer",
       good.substr(0, good.size() - kTrailerSize / 2),
       {},
       Close::kCloseButton,
       damaged_zh,
       "确定"},
      {"cut, no Chinese font",
       good.substr(0, good.size() - 5000),
       {"/usr/share/fonts/opentype"},
       Close::kClickOk,
       damaged_en,
       "OK"},
      {"no room to unpack",
       good,
       {tmp_.path().string()},
       Close::kReturn,
       "Tovix 无法启动：无法解开程序文件（临时目录或内存不足？）。",
       "确定"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    windows_before_child() = tovix_windows();
    const fs::path damaged =
        tmp_.path().parent_path() / (tmp_.path().filename().string() + "-damaged");
    write_file(damaged, c.bytes);
    fs::permissions(damaged, fs::perms::owner_all);
    std::vector<std::string> hidden = {"/usr/share/tcltk"};
    hidden.insert(hidden.end(), c.hidden.begin(), c.hidden.end());
    auto child = start(hidden, damaged);
    const unsigned long box = error_box(*child);
    ASSERT_NE(box, 0u) << child->err();
    ASSERT_TRUE(child->wait_for_err("tovix-probe: error box text")) << child->err();
    ASSERT_TRUE(child->wait_for_err(c.ok + "\n")) << child->err();
    const ShownBox shown = shown_box(child->err());
    ASSERT_EQ(shown.texts.size(), 3u) << child->err();
    EXPECT_EQ(shown.texts[0], c.summary);
    EXPECT_NE(shown.texts[1], "");
    EXPECT_THAT(child->err(), HasSubstr("tovix: " + shown.texts[1] + "\n"));
    EXPECT_EQ(shown.texts[2], c.ok);
    if (c.ok == "OK") {
      EXPECT_THAT(shown.font, Not(HasSubstr("CJK")));
    } else {
      EXPECT_THAT(shown.font, HasSubstr("CJK"));
    }
    EXPECT_FALSE(child->wait(300ms).has_value()) << "the box waits to be closed";
    const std::string w = std::to_string(box);
    switch (c.close) {
      case Close::kReturn:
        press_in_box(box, "Return");
        break;
      case Close::kEscape:
        press_in_box(box, "Escape");
        break;
      case Close::kCloseButton:
        close_window(box);
        break;
      case Close::kClickOk:
        click_ok(box);
        break;
    }
    EXPECT_EQ(child->wait(), 1) << child->err();
    EXPECT_TRUE(tmp_is_empty());
    fs::remove(damaged);
  }
}

// The first run makes the knowledge from the package and, once it has time,
// keeps a copy; later runs load the copy, and refuse the package all the
// same once it is damaged.
TEST_F(PackedProgramTest, LaterRunsLoadTheCopyOfTheKnowledgeTheFirstKept) {
  {
    auto child = start({"/usr/share/tcltk"}, package());
    // A knowledge this small may be kept before the window is shown.
    ASSERT_TRUE(child->wait_for_err("tovix-probe: knowledge kept")) << child->err();
    ASSERT_TRUE(child->wait_for_err("tovix-probe: shown")) << child->err();
    EXPECT_THAT(child->err(), HasSubstr("tovix-probe: knowledge from the package\n"));
    close_window(tovix_window());
    EXPECT_EQ(child->wait(), 0) << child->err();
  }
  std::vector<fs::path> copies;
  for (const auto& e : fs::directory_iterator(cache_.path() / "tovix")) copies.push_back(e.path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file(copies[0] / "问答" / "大.txt"),
            read_file(work_->path() / "知识库" / "问答" / "大.txt"));
  {
    auto child = start({"/usr/share/tcltk"}, package());
    ASSERT_TRUE(child->wait_for_err("tovix-probe: loaded")) << child->err();
    ASSERT_TRUE(child->wait_for_err("tovix-probe: shown")) << child->err();
    EXPECT_THAT(child->err(), HasSubstr("tovix-probe: knowledge from the kept copy\n"));
    const unsigned long window = tovix_window();
    ask(window, "tovix large");
    ASSERT_TRUE(child->wait_for_err("Bot: 大文件的答案")) << child->err();
    close_window(window);
    EXPECT_EQ(child->wait(), 0) << child->err();
    EXPECT_TRUE(tmp_is_empty());
  }
  const fs::path damaged = damaged_copy();
  auto child = start({"/usr/share/tcltk"}, damaged);
  ASSERT_TRUE(child->wait_for_err("Tovix 无法启动：程序文件不完整或已损坏")) << child->err();
  EXPECT_THAT(child->err(), HasSubstr("tovix-probe: knowledge from the kept copy\n"));
  const unsigned long box = error_box(*child);
  ASSERT_NE(box, 0u) << child->err();
  press_in_box(box, "Return");
  EXPECT_EQ(child->wait(), 1);
  EXPECT_TRUE(tmp_is_empty());
  fs::remove(damaged);
}

// The middle of the file bytes between two of the ELF program's loaded
// segments that lies nearest the middle of its image: a byte there is part of
// the program the package checks, but no code or data the program runs,
// such as the error box's own, which a changed byte could break.
uint64_t unloaded_offset_amid(const fs::path& program, uint64_t image_end) {
  std::ifstream in(program, std::ios::binary);
  Elf64_Ehdr header{};
  in.read(reinterpret_cast<char*>(&header), sizeof header);
  std::vector<std::pair<uint64_t, uint64_t>> loaded;  // file offset, size
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    in.seekg(static_cast<std::streamoff>(header.e_phoff + i * header.e_phentsize));
    in.read(reinterpret_cast<char*>(&segment), sizeof segment);
    if (segment.p_type == PT_LOAD) loaded.emplace_back(segment.p_offset, segment.p_filesz);
  }
  std::sort(loaded.begin(), loaded.end());
  uint64_t best = 0;
  for (size_t i = 0; i + 1 < loaded.size(); ++i) {
    const uint64_t from = loaded[i].first + loaded[i].second, to = loaded[i + 1].first;
    const uint64_t mid = from + (to - from) / 2;
    auto distance = [&](uint64_t at) {
      return at > image_end / 2 ? at - image_end / 2 : image_end / 2 - at;
    };
    if (from < to && (best == 0 || distance(mid) < distance(best))) best = mid;
  }
  return best;
}

// A byte changed in the program part (amid its image, at the image's end,
// in the zeros before the payload) is found at start: the error box and
// status 1.
TEST_F(PackedProgramTest, DamagedProgramShowsAnErrorBox) {
  const Trailer t = PackageFile::open(package())->trailer();
  const uint64_t image_end = program_image(tovix::platform::File::open_for_reading(package())).end;
  ASSERT_LT(image_end, t.payload_offset);
  const uint64_t amid = unloaded_offset_amid(package(), image_end);
  ASSERT_GT(amid, image_end / 8);
  for (const uint64_t at : {amid, image_end - 1, t.payload_offset - 1}) {
    const fs::path damaged = damaged_copy(at);
    auto child = start({"/usr/share/tcltk"}, damaged);
    ASSERT_TRUE(child->wait_for_err("Tovix 无法启动：程序文件不完整或已损坏"))
        << at << child->err();
    EXPECT_THAT(child->err(), HasSubstr("the package's program is damaged")) << at;
    const unsigned long box = error_box(*child);
    ASSERT_NE(box, 0u) << at << child->err();
    EXPECT_EQ(tovix_windows().size(), windows_before_child().size() + 1) << "only the box";
    press_in_box(box, "Return");
    EXPECT_EQ(child->wait(), 1) << at;
    EXPECT_TRUE(tmp_is_empty()) << at;
    fs::remove(damaged);
  }
}

// Names that are paths elsewhere on Windows (a drive, backslashes) are left
// out by tovix-pack, which names each and counts them in its last line; the
// rest answers, and the kept copy holds exactly the files packed, inside its
// folder.
TEST_F(PackedProgramTest, NamesNotPortableAreLeftOutAndTheRestAnswers) {
  EXPECT_THAT(*pack_err_, HasSubstr("\n  Z:/tmp/x/pwned.txt：名字含有 Windows 不允许的字符"));
  EXPECT_THAT(*pack_err_, HasSubstr("\n  ..\\..\\escape3.txt：名字含有 Windows 不允许的字符"));
  const std::string last = pack_err_->substr(pack_err_->rfind('\n', pack_err_->size() - 2));
  EXPECT_THAT(last,
              HasSubstr("按 --allow-lost 打包，2 个文件因为名字不能在每个系统上用而没有打包"));
  auto child = start({"/usr/share/tcltk"}, package());
  ASSERT_TRUE(child->wait_for_err("tovix-probe: shown")) << child->err();
  const unsigned long window = tovix_window();
  ASSERT_NE(window, 0u);
  ask(window, "tovix pwned");
  ask(window, "tovix escape");
  ask(window, "tovix large");
  ASSERT_TRUE(child->wait_for_err("Bot: 大文件的答案")) << child->err();
  EXPECT_THAT(child->err(), Not(HasSubstr("不该有的答案")));
  ASSERT_TRUE(child->wait_for_err("tovix-probe: knowledge kept")) << child->err();
  close_window(window);
  EXPECT_EQ(child->wait(), 0) << child->err();
  std::vector<fs::path> copies;
  for (const auto& e : fs::directory_iterator(cache_.path() / "tovix")) copies.push_back(e.path());
  ASSERT_EQ(copies.size(), 1u);
  // Every file below the cache folder: the copy's, and none elsewhere.
  std::vector<std::string> kept, packed = {".kept"};
  for (const auto& e : fs::recursive_directory_iterator(cache_.path()))
    if (!e.is_directory()) kept.push_back(e.path().lexically_relative(copies[0]).string());
  const std::unique_ptr<PackageFile> file = PackageFile::open(package());
  for (const Entry& e : file->entries())
    if (e.section == Section::kKnowledge) packed.push_back(e.path);
  EXPECT_THAT(kept, ::testing::UnorderedElementsAreArray(packed));
  EXPECT_EQ(packed.size(), 603u);  // 小.txt, 600 in 多/, 大.txt and .kept
}

TEST_F(PackedProgramTest, DesktopEntryStartsThePackage) {
  const fs::path dir = work_->path() / "桌面";
  const std::string entry = read_file(dir / "tovix.desktop");
  // Quoted, "$" escaped for the Exec field, that backslash escaped again.
  EXPECT_THAT(entry, HasSubstr("\nExec=\"" + (work_->path() / "tovix \\\\$1").string() + "\"\n"));
  EXPECT_THAT(entry, HasSubstr("\nIcon=" + (dir / "tovix.svg").string() + "\n"));
  EXPECT_TRUE(fs::exists(dir / "tovix.svg"));
}

// ---------------------------------------------------------------------------
// Command-line conventions of the tools

TEST(ToolCommandLine, HelpVersionAndWrongOptions) {
  for (const char* tool : {TOVIX_PACK_BIN, TOVIX_QUERY_BIN}) {
    const Result help = run({tool, "--help"});
    EXPECT_EQ(help.status, 0) << tool;
    EXPECT_THAT(help.out, HasSubstr("usage: ")) << tool;
    EXPECT_EQ(help.err, "") << tool;
    const Result version = run({tool, "--version"});
    EXPECT_EQ(version.status, 0) << tool;
    EXPECT_THAT(version.out, HasSubstr(" 1.")) << tool;
    const Result wrong = run({tool, "--no-such-option"});
    EXPECT_EQ(wrong.status, 2) << tool;
    EXPECT_EQ(wrong.out, "") << tool;
    EXPECT_THAT(wrong.err, HasSubstr("usage: ")) << tool;
  }
}

// tovix-pack leaves out each knowledge file whose name is not portable, or
// that clashes with one packed before, naming it with the reason, and counts
// them in its last line; the rest is packed.
TEST(ToolCommandLine, PackLeavesOutKnowledgeFilesWhoseNamesAreNotPortable) {
  TempFolder dir;
  struct Case {
    std::string path;
    const char* reason;
  };
  const char* const kForbidden = "名字含有 Windows 不允许的字符";
  const std::vector<Case> left_out = {
      {"Z:/tmp/x/pwned.txt", kForbidden},
      {"..\\..\\escape3.txt", kForbidden},
      {"a<b>.txt", kForbidden},
      {"why?.txt", kForbidden},
      {"a|b.txt", kForbidden},
      {"say \"hi\".txt", kForbidden},
      {"star*.txt", kForbidden},
      {"tab\there.txt", "名字含有控制字符"},
      {"dots./a.txt", "名字以点或空格结尾"},
      {"space /a.txt", "名字以点或空格结尾"},
      {"con.txt", "名字是 Windows 的设备名"},
      {"Aux/a.txt", "名字是 Windows 的设备名"},
      {"LPT1.txt", "名字是 Windows 的设备名"},
      {"nul .txt", "名字是 Windows 的设备名"},
      {"\xFF\xFE.txt", "名字不是 UTF-8 编码"},
  };
  for (const Case& c : left_out) dir.write("知识库/" + c.path, "问题\n\n答案\n\n");
  dir.write("知识库/小.txt", "问题\n\n答案\n\n");
  dir.write("知识库/问答/Case.txt", "问题\n\n答案\n\n");
  dir.write("知识库/问答/case.txt", "问题\n\n答案\n\n");
  const fs::path out = dir.path() / "package";
  const Result r = run({TOVIX_PACK_BIN, "--level", "1", "--allow-lost", "--program", "/bin/true",
                        (dir.path() / "知识库").string(), out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const Case& c : left_out) {
    const std::string shown = c.path == "\xFF\xFE.txt" ? "\uFFFD\uFFFD.txt" : c.path;
    EXPECT_THAT(r.err, HasSubstr("\n  " + shown + "：" + c.reason)) << c.path;
  }
  EXPECT_THAT(r.err, HasSubstr(".txt：与另一个文件的路径只差大小写"));
  const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2));
  EXPECT_THAT(last, HasSubstr("16 个文件因为名字不能在每个系统上用而没有打包"));
  std::vector<std::string> packed;
  const std::unique_ptr<PackageFile> file = PackageFile::open(out);
  for (const Entry& e : file->entries())
    if (e.section == Section::kKnowledge) packed.push_back(e.path);
  ASSERT_EQ(packed.size(), 2u);
  EXPECT_EQ(packed[0] == "小.txt" ? packed[1] : packed[0],
            r.err.find("问答/Case.txt：") == std::string::npos ? "问答/Case.txt" : "问答/case.txt");
}

// tovix-pack stops, writing nothing, when the check finds knowledge the
// package would not learn, for each kind of it; --allow-lost packs it all
// the same and says how much is lost. What loses nothing never stops it.
TEST(ToolCommandLine, PackRefusesToLoseKnowledgeUnlessAllowed) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    const char* lost;  // what the refusal and the last line say is lost; "" for nothing
  };
  const std::string fine = "长江有多长？\n\n六千三百公里。\n";
  const std::vector<Case> cases = {
      // 长城有多长？ in GBK.
      {"not UTF-8",
       {{"旧.txt", "\xB3\xA4\xB3\xC7\xD3\xD0\xB6\xE0\xB3\xA4\xA3\xBF\n\n\xC1\xBD\n"}},
       "1 个文件或文件夹不会被读取"},
      {"one-character question",
       {{"一.txt", "好\n\n很好\n\n" + fine}},
       "1 对问答因为问题只有一个字而不会被读取"},
      {"a last block without answer",
       {{"孤单.txt", fine + "\n孤单的问题\n"}},
       "1 段没有答案，不会被读取"},
      {"a missing blank line",
       {{"缺空行.txt", "猫为什么喜欢晒太阳？\n因为暖和。\n\n" + fine}},
       "1 对问答因为少了空行而错开了一位"},
      {"a name no Windows takes",
       {{"why?.txt", fine}},
       "1 个文件因为名字不能在每个系统上用而没有打包"},
      {"nothing lost", {{"问号.txt", "你好？你是谁\n\n机器人\n"}, {"说明.md", "不是知识文件"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    uint64_t knowledge_bytes = 0;
    for (const auto& [name, text] : c.files) {
      dir.write("知识库/" + name, text);
      if (name.ends_with(".txt") && name != "why?.txt") knowledge_bytes += text.size();
    }
    dir.write("知识库/好.txt", fine);
    knowledge_bytes += fine.size();
    const fs::path out = dir.path() / "package";
    const std::vector<std::string> pack = {TOVIX_PACK_BIN, "--level", "1", "--program",
                                           "/bin/true"};
    std::vector<std::string> refused = pack;
    refused.insert(refused.end(), {(dir.path() / "知识库").string(), out.string()});
    const Result r = run(refused);
    if (*c.lost != '\0') {
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_THAT(r.err, HasSubstr("没有打包，什么也没有写：" + std::string(c.lost)));
      EXPECT_THAT(r.err, HasSubstr("--allow-lost"));
      EXPECT_THAT(r.err, Not(HasSubstr("正在打包")));
      EXPECT_FALSE(fs::exists(out));
      EXPECT_FALSE(fs::exists(out.string() + ".partial"));
    }
    std::vector<std::string> allowed = pack;
    allowed.insert(allowed.end(), {"--allow-lost", (dir.path() / "知识库").string(), out.string()});
    const Result packed = *c.lost != '\0' ? run(allowed) : r;
    ASSERT_EQ(packed.status, 0) << packed.err;
    const std::unique_ptr<PackageFile> file = PackageFile::open(out);
    // Progress from 0%, then the last line: the size, its ratio to the
    // knowledge packed and what is lost.
    const size_t first = packed.err.find("tovix-pack：正在打包 ");
    ASSERT_NE(first, std::string::npos) << packed.err;
    EXPECT_EQ(packed.err.substr(first, packed.err.find('\n', first) - first),
              "tovix-pack：正在打包 0%");
    const std::string last = packed.err.substr(packed.err.rfind('\n', packed.err.size() - 2) + 1);
    const double ratio =
        static_cast<double>(fs::file_size(out)) / static_cast<double>(knowledge_bytes);
    char ratio_text[32];
    std::snprintf(ratio_text, sizeof ratio_text, ratio < 10 ? "%.3f" : "%.0f", ratio);
    EXPECT_THAT(last, HasSubstr("tovix-pack：已写出 " + out.string() + "："));
    EXPECT_THAT(last, HasSubstr("，是知识库（" + std::to_string(knowledge_bytes) + " 字节）的 " +
                                ratio_text + " 倍"));
    if (*c.lost != '\0') {
      EXPECT_THAT(last, HasSubstr("；按 --allow-lost 打包，" + std::string(c.lost)));
    } else {
      EXPECT_THAT(last, Not(HasSubstr("--allow-lost")));
    }
  }
}

// A single-file tovix-pack (made with --make-packer) packs from what it
// carries, with Tcl/Tk's script libraries and the system's fonts hidden: the
// package is byte for byte the one the build's tovix-pack writes from the
// same program, libraries and face, and nothing is left in its temporary
// folder. A damaged copy of it (its program part, a carried frame, its
// trailer, cut short) refuses to pack and writes nothing; one that carries
// no Windows program says so when asked for a Windows package.
TEST(ToolCommandLine, SingleFilePackerPacksWhatItCarriesAndRefusesItselfDamaged) {
  if (run({"unshare", "-m", "true"}).status != 0) GTEST_SKIP() << "unshare -m does not work here";
  TempFolder dir, tmp;
  dir.write("知识库/问答.txt", "长江有多长？\n\n六千三百公里。\n\n");
  const fs::path packer = dir.path() / "tovix-pack";
  const Result made = run({TOVIX_PACK_BIN, "--level", "1", "--make-packer", TOVIX_PACK_BIN,
                           "--program", TOVIX_PACKED_PROGRAM, packer.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  const fs::path expected = dir.path() / "expected";
  const Result built = run({TOVIX_PACK_BIN, "--level", "1", "--program", TOVIX_PACKED_PROGRAM,
                            (dir.path() / "知识库").string(), expected.string()});
  ASSERT_EQ(built.status, 0) << built.err;
  // `program` with `args`, the system's script libraries and fonts hidden.
  auto packing = [&](const fs::path& program, const std::string& out,
                     std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {"unshare",
                                     "-m",
                                     "--",
                                     "sh",
                                     "-c",
                                     "mount -t tmpfs tovix-hidden /usr/share/tcltk && "
                                     "mount -t tmpfs tovix-hidden /usr/share/fonts && exec \"$@\"",
                                     "sh",
                                     program.string(),
                                     "--level",
                                     "1"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {(dir.path() / "知识库").string(), (dir.path() / out).string()});
    return run(argv, {"TMPDIR=" + tmp.path().string()});
  };
  const Result packed = packing(packer, "packed");
  ASSERT_EQ(packed.status, 0) << packed.err;
  EXPECT_TRUE(read_file(dir.path() / "packed") == read_file(expected)) << "not the same bytes";
  EXPECT_TRUE(fs::is_empty(tmp.path()));

  const Result windows = packing(packer, "windows", {"--system", "windows"});
  EXPECT_EQ(windows.status, 1);
  EXPECT_THAT(windows.err, HasSubstr("carries no Windows program"));

  const std::string whole = read_file(packer);
  const std::unique_ptr<PackageFile> carried = PackageFile::open(packer);
  ASSERT_TRUE(carried);
  uint64_t frame = 0;
  for (const Entry& e : carried->entries())
    if (e.section == Section::kProgram)
      frame = carried->trailer().payload_offset + e.frames[0].offset;
  struct Damage {
    const char* name;
    std::string bytes;
  };
  auto flipped = [&](size_t at) {
    std::string bytes = whole;
    bytes[at] ^= 0x10;
    return bytes;
  };
  // In its program part, a byte the loader does not read: one of the
  // section headers (their table's offset is at 0x28 in a 64-bit ELF header).
  uint64_t section_headers = 0;
  for (int k = 7; k >= 0; --k)
    section_headers = section_headers << 8 | static_cast<unsigned char>(whole[0x28 + k]);
  for (const Damage& d :
       std::vector<Damage>{{"its program part", flipped(section_headers + 64 + 4)},
                           {"the program it carries", flipped(frame + 100)},
                           {"its trailer", flipped(whole.size() - 20)},
                           {"cut short", whole.substr(0, whole.size() - 1000)}}) {
    SCOPED_TRACE(d.name);
    const fs::path damaged = dir.path() / "damaged";
    dir.write("damaged", d.bytes);
    fs::permissions(damaged, fs::perms::owner_all);
    const Result r = packing(damaged, "out");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("这个 tovix-pack 已损坏，请重新下载"));
    EXPECT_FALSE(fs::exists(dir.path() / "out"));
    EXPECT_FALSE(fs::exists(dir.path() / "out.partial"));
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
}

TEST(ToolCommandLine, QueryToolReportsAMissingFolderAndStillAnswers) {
  TempFolder dir;
  write_file(dir.path() / "in", "1+1\n");
  const Result r =
      run({"sh", "-c", std::string("exec \"$0\" --first \"$1\" < \"$2\""), TOVIX_QUERY_BIN,
           (dir.path() / "没有这个文件夹").string(), (dir.path() / "in").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("没有这个文件夹: no such folder"));
  EXPECT_THAT(r.out, HasSubstr("\"reply\":\"1+1等于2。\""));
}

}  // namespace
}  // namespace tovix::package
