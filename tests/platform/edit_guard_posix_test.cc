// Once loaded, a knowledge base does not change, whatever another program
// does to its files: written in place, cut short, rewritten, removed or
// replaced; and that program is not held back for long.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "knowledge/knowledge_base.h"
#include "support/knowledge_snapshot.h"
#include "support/temp_folder.h"
#include "text/utf8.h"

namespace tovix {
namespace {

using testing::all_valid_utf8;
using testing::knowledge_text;
using testing::read_file;
using testing::Snapshot;
using testing::snapshot;
using testing::strings;
using testing::TempFolder;

// Whether this process holds a lease on `path` (as /proc/locks tells).
bool holds_lease(const std::filesystem::path& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  const std::string pid = std::to_string(getpid());
  std::string inode = ":";
  inode += std::to_string(st.st_ino);
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, state, type, owner, file;
    fields >> number >> kind >> state >> type >> owner >> file;
    if (kind == "LEASE" && owner == pid && file.ends_with(inode)) return true;
  }
  return false;
}

// Runs `edit` in another process, as another program would, and returns
// how long that process took, in seconds (it fails the test if the edit did).
double edit_elsewhere(const std::function<bool()>& edit) {
  const auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) _exit(edit() ? 0 : 1);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the edit failed";
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool write_at(const char* path, std::string_view bytes, off_t at, int flags = O_WRONLY) {
  int fd = open(path, flags);
  if (fd < 0) return false;
  bool ok = pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && ok;
}

struct EditCase {
  const char* name;
  // Changes the file at `path`, whose content was `text`; `spare` is a path
  // beside it, free to use.
  std::function<bool(const char* path, const std::string& text, const char* spare)> edit;
};

TEST(EditGuard, LoadedKnowledgeStaysAsLoadedWhateverHappensToItsFiles) {
  const EditCase cases[] = {
      {"answer bytes overwritten in place",
       [](const char* path, const std::string& text, const char*) {
         return write_at(path, "改写了的答案", static_cast<off_t>(text.find("答案5001")));
       }},
      {"a question's first bytes made invalid UTF-8",
       [](const char* path, const std::string& text, const char*) {
         return write_at(path, "\xFF\xC0\x80", static_cast<off_t>(text.find("问题7001")));
       }},
      {"written through a shared writable mapping",
       [](const char* path, const std::string& text, const char*) {
         int fd = open(path, O_RDWR);
         if (fd < 0) return false;
         void* p = mmap(nullptr, text.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
         close(fd);
         if (p == MAP_FAILED) return false;
         std::memcpy(static_cast<char*>(p) + text.find("问题9001"), "\xC0\xC0", 2);
         return msync(p, text.size(), MS_SYNC) == 0 && munmap(p, text.size()) == 0;
       }},
      {"cut short",
       [](const char* path, const std::string&, const char*) { return truncate(path, 1000) == 0; }},
      {"rewritten",
       [](const char* path, const std::string&, const char*) {
         return write_at(path, "新问题\n\n新答案", 0, O_WRONLY | O_TRUNC);
       }},
      {"removed",
       [](const char* path, const std::string&, const char*) { return unlink(path) == 0; }},
      {"replaced by another file",
       [](const char* path, const std::string&, const char* spare) {
         return write_at(spare, "新问题\n\n新答案", 0, O_WRONLY | O_CREAT | O_TRUNC) &&
                rename(spare, path) == 0;
       }},
  };
  const std::string text = knowledge_text();
  ASSERT_GE(text.size(), size_t{256} << 10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const auto path = dir.write("k.txt", text);
    dir.write("sub/small.txt", "小文件\n\n小答案");
    const std::string spare = (dir.path() / "spare").string();
    KnowledgeBase kb = read_responses_from_folder(dir.path());
    const Snapshot before = snapshot(kb);
    ASSERT_EQ(before.qa_pairs.size(), 12001u);
    ASSERT_EQ(before.english_index[0], std::vector<std::string>{"回答0"});
    // Held with a lease: the file is mapped, not copied at load.
    ASSERT_TRUE(holds_lease(path));

    const double seconds =
        edit_elsewhere([&] { return c.edit(path.c_str(), text, spare.c_str()); });
    EXPECT_LT(seconds, 30.0);
    EXPECT_NE(read_file(path), text) << "the edit did not happen";

    const Snapshot after = snapshot(kb);
    EXPECT_TRUE(after == before);
    EXPECT_TRUE(all_valid_utf8(after));
    EXPECT_EQ(strings(kb.responses.find("问题7001？")),
              std::vector<std::string>{"答案7001：第一行\n第二行"});
  }
}

TEST(EditGuard, AFileThatCannotBeLeasedIsCopiedAtLoad) {
  // Open for writing while it loads, so no lease can be had; that writer
  // then changes it.
  const std::string text = knowledge_text();
  TempFolder dir;
  const auto path = dir.write("k.txt", text);
  int writer = open(path.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  KnowledgeBase kb = read_responses_from_folder(dir.path());
  EXPECT_FALSE(holds_lease(path));
  const Snapshot before = snapshot(kb);
  ASSERT_EQ(before.qa_pairs.size(), 12000u);
  const off_t at = static_cast<off_t>(text.find("问题7001"));
  ASSERT_EQ(pwrite(writer, "\xFF\xC0\x80", 3, at), 3);
  ASSERT_EQ(ftruncate(writer, at + 100), 0);
  close(writer);
  EXPECT_TRUE(snapshot(kb) == before);
}

TEST(EditGuard, OnlyTheEditedFileIsCopied) {
  // Two mapped files; writing one leaves the other held (and shared with
  // the page cache), and the edited one answers as loaded.
  const std::string text = knowledge_text();
  TempFolder dir;
  const auto edited = dir.write("a.txt", text);
  const auto other = dir.write("sub/b.txt", text);
  KnowledgeBase kb = read_responses_from_folder(dir.path());
  const Snapshot before = snapshot(kb);
  ASSERT_TRUE(holds_lease(edited) && holds_lease(other));
  edit_elsewhere([&] { return write_at(edited.c_str(), "\xFF", 0); });
  EXPECT_FALSE(holds_lease(edited));
  EXPECT_TRUE(holds_lease(other));
  EXPECT_TRUE(snapshot(kb) == before);
}

TEST(EditGuard, LeasesEndWithTheKnowledgeBase) {
  // Left behind, a lease would hold every later writer of the file for
  // the kernel's whole lease-break time.
  TempFolder dir;
  const auto path = dir.write("k.txt", knowledge_text());
  {
    KnowledgeBase kb = read_responses_from_folder(dir.path());
    ASSERT_TRUE(holds_lease(path));
  }
  EXPECT_FALSE(holds_lease(path));
}

TEST(EditGuard, LeasesSitAboveTheSelectRangeEvenUnderALowFileLimit) {
  // With the common soft limit of 1024 open files, lease descriptors would
  // either fail or crowd the numbers select() can watch; they go above it.
  TempFolder dir;
  const auto path = dir.write("k.txt", knowledge_text());
  pid_t child = fork();
  if (child == 0) {
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max <= 1100) _exit(2);  // nothing to show here
    limit.rlim_cur = 1024;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
    KnowledgeBase kb = read_responses_from_folder(dir.path());
    if (!holds_lease(path)) _exit(4);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      if (std::filesystem::read_symlink(entry.path(), error) == path)
        _exit(std::stoi(entry.path().filename().string()) >= 1024 ? 0 : 5);
    }
    _exit(6);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "the hard limit on open files is too low";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tovix
