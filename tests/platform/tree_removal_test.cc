// Removing a tree never follows a link: whatever a link in it (or the path
// itself, when it is one) points to stays as it was, on both systems.
#include "platform/tree_removal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "links.h"
#include "support/temp_folder.h"

namespace tovix {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

std::set<fs::path> names_in(const fs::path& folder) {
  std::set<fs::path> names;
  std::error_code ignored;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder, ignored))
    names.insert(fs::relative(e.path(), folder));
  return names;
}

class TreeRemoval : public ::testing::Test {
 public:
  void SetUp() override {
    root_.write(u8"precious/甲.txt", "甲");
    root_.write(u8"precious/深/乙.txt", "乙");
    fs::create_directory(root_.path() / "precious-empty");
    root_.write("precious.txt", "丙");
  }
  void TearDown() override {
    // Links a system could not remove go by hand, before the folder does.
    for (const fs::path& link : links_) testing::remove_link(link);
  }

  fs::path at(const fs::path& relative) const { return root_.path() / relative; }

  // Makes a link at `relative` to the precious folder, the empty one or the
  // file; false when this system cannot.
  bool link_folder(const fs::path& relative) {
    links_.push_back(at(relative));
    return testing::make_folder_link(at(relative), at("precious"));
  }
  bool link_empty_folder(const fs::path& relative) {
    links_.push_back(at(relative));
    return testing::make_folder_link(at(relative), at("precious-empty"));
  }
  bool link_file(const fs::path& relative) {
    links_.push_back(at(relative));
    return testing::make_file_link(at(relative), at("precious.txt"));
  }

  void expect_precious_untouched() const {
    EXPECT_EQ(testing::read_file(at(u8"precious/甲.txt")), "甲");
    EXPECT_EQ(testing::read_file(at(u8"precious/深/乙.txt")), "乙");
    EXPECT_EQ(names_in(at("precious")),
              (std::set<fs::path>{u8"甲.txt", u8"深", fs::path(u8"深") / u8"乙.txt"}));
    EXPECT_TRUE(fs::is_directory(at("precious-empty")));
    EXPECT_EQ(testing::read_file(at("precious.txt")), "丙");
  }

  TempFolder root_;

 private:
  std::vector<fs::path> links_;
};

struct Case {
  const char* name;  // for the test's name
  // Makes what is removed at "victim"; false when the system cannot.
  std::function<bool(TreeRemoval&)> make;
  std::vector<fs::path> plain_files;  // inside the victim, all to go
};

const Case kCases[] = {
    {"PathIsALinkToAFolder", [](TreeRemoval& t) { return t.link_folder("victim"); }, {}},
    {"PathIsALinkToAnEmptyFolder",
     [](TreeRemoval& t) { return t.link_empty_folder("victim"); },
     {}},
    {"PathIsALinkToAFile", [](TreeRemoval& t) { return t.link_file("victim"); }, {}},
    {"LinksInsideAtEveryDepth",
     [](TreeRemoval& t) {
       t.root_.write("victim/x.txt", "x");
       t.root_.write(u8"victim/子/深处/y.txt", "y");
       return t.link_folder("victim/to-folder") &&
              t.link_empty_folder(fs::path(u8"victim/子/深处/to-empty")) &&
              t.link_file(fs::path(u8"victim/子/to-file"));
     },
     {"x.txt", fs::path(u8"子/深处/y.txt")}},
    {"PlainTreeWithAnEmptyFolderAndAReadOnlyFile",
     [](TreeRemoval& t) {
       t.root_.write(u8"victim/一/二/三/四.txt", "4");
       t.root_.write("victim/a.txt", "a");
       fs::create_directories(t.at(u8"victim/一/空"));
       const fs::path read_only = t.root_.write(u8"victim/一/只读.txt", "r");
       fs::permissions(read_only, fs::perms::owner_read | fs::perms::group_read);
       return true;
     },
     {"a.txt", fs::path(u8"一/二/三/四.txt"), fs::path(u8"一/只读.txt")}},
    {"AFile", [](TreeRemoval& t) { return !t.root_.write("victim", "v").empty(); }, {}},
    {"Nothing", [](TreeRemoval&) { return true; }, {}},
};

class TreeRemovalCase : public TreeRemoval, public ::testing::WithParamInterface<Case> {};

TEST_P(TreeRemovalCase, LeavesWhatLinksPointToAndRemovesTheRest) {
  const Case& c = GetParam();
  if (!c.make(*this)) GTEST_SKIP() << "this system cannot make the link";
  const bool removed = platform::remove_tree(at("victim"));
  expect_precious_untouched();
  for (const fs::path& file : c.plain_files)
    EXPECT_FALSE(testing::present(at("victim") / file)) << file;
  // True exactly when nothing is left; and only under Wine are links left.
  EXPECT_EQ(removed, !testing::present(at("victim")));
  if (testing::links_removable()) {
    EXPECT_TRUE(removed);
  }
}

INSTANTIATE_TEST_SUITE_P(Each, TreeRemovalCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

TEST(TreeRemovalPath, NothingBelowAMissingFolderIsRemovedAlready) {
  TempFolder root;
  EXPECT_TRUE(platform::remove_tree(root.path() / "missing" / "deeper"));
  EXPECT_TRUE(fs::is_directory(root.path()));
}

}  // namespace
}  // namespace tovix
