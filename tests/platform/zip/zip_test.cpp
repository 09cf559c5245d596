/*
 * Tests that the zip extractor writes files and folders beneath a target folder and refuses
 * entries whose names or links would reach outside it. entry_components and link_stays_inside are
 * checked directly, and extract is run on archives built in memory by make_zip. Each extract test
 * works in a Scratch folder that is made fresh for the process and test, removed afterwards, and
 * checked for anything written beside its "in" folder.
 */
#include "platform/zip/zip.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/zip_builder.hpp"

namespace bm::zip {
namespace {
namespace fs = std::filesystem;
using testing::make_zip;

// Root combines the temp directory, process id and current test name, so concurrent processes and
// successive tests never share it. The constructor deletes leftovers before creating folder, and
// the destructor removes the whole root.
struct Scratch {
  fs::path root = fs::temp_directory_path() / ("zip_test_" + std::to_string(::getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path folder = root / "in";
  Scratch() {
    fs::remove_all(root);
    fs::create_directories(folder);
  }
  ~Scratch() { fs::remove_all(root); }
  // Everything under root except the folder itself and its contents.
  std::vector<std::string> outside() const {
    // Any entry that escaped folder but landed in root shows up in this list, so an empty list
    // means nothing was written outside.
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(root))
      if (e.path() != folder) out.push_back(e.path().filename().string());
    return out;
  }
};

// Reads the whole file in binary mode, so the bytes compare exactly with what the archive stored.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ZipNames, RefusesEveryWayOut) {
  EXPECT_EQ(*entry_components("a/./b/c.exe"), (std::vector<std::string>{"a", "b", "c.exe"}));
  // Refused forms include empty, absolute, climbing, drive-letter and dot-only names. Any
  // backslash name tried here is refused, even "sub\\x.exe", which has no "..". A "." component
  // inside a name is dropped, as "a/./b/c.exe" shows.
  for (auto bad : {"", "/etc/x", "../x", "a/../../x", "a/..", "C:/x", "c:x", "a\\..\\x", "sub\\x.exe", ".", "./"})
    EXPECT_FALSE(entry_components(bad)) << bad;
  // A link target is resolved from the link's own folder: at {"a","l"}, "../b" lands on b inside
  // the root, while at {"l"} the same climb leaves it.
  EXPECT_TRUE(link_stays_inside({"a", "l"}, "../b"));
  EXPECT_TRUE(link_stays_inside({"l"}, "."));
  for (auto bad : {"../x", "/etc", "a/../../x", "C:/x", "..\\x", ""})
    EXPECT_FALSE(link_stays_inside({"l"}, bad)) << bad;
}

TEST(ZipExtract, WritesFilesAndFolders) {
  Scratch s;
  auto z = make_zip({{"setup.exe", "MZ..."}, {"docs/", ""}, {"docs/readme.txt", "hi"}});
  ASSERT_TRUE(extract(z, s.folder));
  EXPECT_EQ(read(s.folder / "setup.exe"), "MZ...");
  EXPECT_EQ(read(s.folder / "docs" / "readme.txt"), "hi");
}

TEST(ZipExtract, RefusesClimbingNamesAndOutwardLinks) {
  struct Case {
    const char* what;
    std::vector<testing::ZipEntry> entries;
  };
  // The last three cases show that a link is no path for a later entry: writing through a link is
  // refused even when the link points inside, as with "sub".
  std::vector<Case> cases = {
      {"dot-dot", {{"../escaped", "x"}}},
      {"absolute", {{"/tmp/escaped", "x"}}},
      {"backslash", {{"..\\escaped", "x"}}},
      {"drive", {{"C:/escaped", "x"}}},
      {"link out", {{"l", "..", true}, {"l/escaped", "x"}}},
      {"link through an inside link", {{"d", ".", true}, {"d/escaped", "../x", true}}},
      {"file through an inside link", {{"sub/", ""}, {"l", "sub", true}, {"l/escaped", "x"}}},
  };
  for (auto& c : cases) {
    Scratch s;
    auto status = extract(make_zip(c.entries), s.folder);
    EXPECT_FALSE(status) << c.what;
    if (!status) {
      EXPECT_NE(status.message().find("refused archive entry"), std::string::npos) << status.message();
    }
    // Whether the refusal comes at the first entry or a later one, nothing may exist beside folder
    // and no "escaped" may appear in root.
    EXPECT_TRUE(s.outside().empty()) << c.what;
    EXPECT_FALSE(fs::exists(s.root / "escaped")) << c.what;
  }
}

TEST(ZipExtract, InsideLinkIsKept) {
  Scratch s;
#ifdef _WIN32
  // Windows makes no links from an archive: a link entry is refused.
  auto refused = extract(make_zip({{"a.txt", "A"}, {"l", "a.txt", true}}), s.folder);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.message().find("refused archive entry \"l\""), std::string::npos) << refused.message();
  return;
#endif
  ASSERT_TRUE(extract(make_zip({{"a.txt", "A"}, {"l", "a.txt", true}}), s.folder));
  EXPECT_TRUE(fs::is_symlink(s.folder / "l"));
  EXPECT_EQ(fs::read_symlink(s.folder / "l"), "a.txt");
}

TEST(ZipExtract, NotAnArchive) {
  Scratch s;
  // A buffer that begins like an archive but is cut short is refused, with a message naming Zip.
  auto status = extract("PK\x03\x04 truncated", s.folder);
  ASSERT_FALSE(status);
  EXPECT_NE(status.message().find("Zip"), std::string::npos);
}

}  // namespace
}  // namespace bm::zip
