#include "ftpserver/engine/PathMapping.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace quor::ftp {
namespace {

// base/ftp is the root; beside it a sibling sharing its prefix, a case variant, and a
// directory outside that a symbolic link inside the root points to.
class PathMappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quor-pathmap-XXXXXX";
    base_ = mkdtemp(tmpl);
    fs::create_directories(base_ / "ftp" / "pub" / "docs");
    fs::create_directories(base_ / "ftp" / "pub docs");
    fs::create_directories(base_ / "ftpdata");
    fs::create_directories(base_ / "FTP");
    fs::create_directories(base_ / "outside");
    std::ofstream(base_ / "outside" / "secret.txt") << "s";
    std::ofstream(base_ / "ftpdata" / "f.txt") << "f";
    std::ofstream(base_ / "ftp" / "pub" / "a.txt") << "a";
    fs::create_directory_symlink(base_ / "outside", base_ / "ftp" / "out");
    fs::create_directory_symlink(base_ / "ftp" / "pub", base_ / "ftp" / "in");
    root_ = (base_ / "ftp").string();
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path base_;
  std::string root_;
};

// Every way out of the root that a client might try, from the root's own current path.
const char* const kEscapes[] = {
    "..",
    "../..",
    "/..",
    "\\..\\..",
    "pub/../..",
    "C:\\Windows",
    "/etc",
    "out",         // symlink to a directory outside
    "out/..",      // ".." taken after the link is followed
    "../ftpdata",  // sibling sharing the root's prefix
    "../FTP",      // case variant of the root's name
    "in/../../ftpdata",
};

TEST_F(PathMappingTest, NoClientPathLeavesTheRoot) {
  for (const char* escape : kEscapes) {
    SCOPED_TRACE(escape);
    EXPECT_FALSE(ResolveDirectory(root_, escape, "\\"));
    EXPECT_FALSE(ResolveExistingDirectory(root_, escape, "\\"));
    const std::string inside = std::string(escape) + "/x";
    EXPECT_FALSE(ResolveForCreate(root_, inside, "\\", true));
    EXPECT_FALSE(ResolveFile(root_, inside, "\\", false));
  }
  // Existing files beyond the root, through each kind of escape.
  for (const char* file : {"../ftpdata/f.txt", "out/secret.txt", "/../outside/secret.txt",
                           "\\..\\ftpdata\\f.txt", "../../../../../../etc/passwd"}) {
    SCOPED_TRACE(file);
    EXPECT_FALSE(ResolveFile(root_, file, "\\", true));
    EXPECT_FALSE(ResolveFile(root_, file, "\\", false));
  }
  // A host path given as a client path lands below the root and names nothing there.
  EXPECT_FALSE(ResolveDirectory(root_, (base_ / "outside").string(), "\\"));
  // A zero byte would cut the path short where the C library reads it.
  EXPECT_FALSE(ResolveDirectory(root_, std::string("pub\0/../..", 10), "\\"));
  EXPECT_FALSE(ResolveFile(root_, std::string("pub/a.txt\0x", 11), "\\", false));
}

TEST_F(PathMappingTest, ResolveDirectoryGivesTheCanonicalPathBelowTheRoot) {
  struct Case {
    const char* client;
    const char* current;
    const char* result;
  } cases[] = {
      {"pub", "\\", "\\pub"},
      {"/pub/docs", "\\", "\\pub\\docs"},
      {"pub\\docs\\..", "\\", "\\pub"},
      {"pub docs", "\\", "\\pub docs"},
      {"in", "\\", "\\pub"},  // a link inside the root resolves to its target
      {"/", "\\pub\\docs\\", ""},
      {"", "\\pub\\", "\\pub"},
      {"..", "\\pub\\", ""},
      {"docs", "\\pub\\", "\\pub\\docs"},
      {"docs", "/pub/", "\\pub\\docs"},  // a host that stored slashes
  };
  for (const Case& c : cases) {
    auto result = ResolveDirectory(root_, c.client, c.current);
    ASSERT_TRUE(result) << c.client << " from " << c.current;
    EXPECT_EQ(*result, c.result) << c.client << " from " << c.current;
  }
  EXPECT_FALSE(ResolveDirectory(root_, "missing", "\\"));
  EXPECT_FALSE(ResolveDirectory(root_, "pub/a.txt", "\\"));
}

TEST_F(PathMappingTest, TheRootIsCanonicalisedBeforeComparing) {
  // A root given through a link or with "." components still contains its own tree.
  fs::create_directory_symlink(base_, base_ / "link");
  for (const std::string& root :
       {(base_ / "link" / "ftp").string(), (base_ / "." / "ftp").string()}) {
    SCOPED_TRACE(root);
    auto result = ResolveDirectory(root, "pub/docs", "\\");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "\\pub\\docs");
    EXPECT_FALSE(ResolveDirectory(root, "..", "\\"));
    EXPECT_TRUE(IsInsideRoot(root, root_ + "\\pub", root_.size() + 4));
  }
}

TEST_F(PathMappingTest, IsInsideRootLooksAtTheGivenPrefixOnly) {
  const std::string path = root_ + "\\pub\\docs\\not-there";
  EXPECT_TRUE(IsInsideRoot(root_, path, root_.size()));
  EXPECT_TRUE(IsInsideRoot(root_, path, path.size() - 9));
  EXPECT_FALSE(IsInsideRoot(root_, path, path.size()));
  EXPECT_FALSE(IsInsideRoot(root_, (base_ / "ftpdata").string(), root_.size() + 4));
  EXPECT_FALSE(IsInsideRoot(root_, (base_ / "FTP").string(), root_.size()));
  EXPECT_FALSE(IsInsideRoot(root_, root_ + "\\pub\\a.txt", root_.size() + 10));
}

TEST_F(PathMappingTest, ResolveFileChecksTheDirectoryAndWithMustExistTheFile) {
  EXPECT_EQ(ResolveFile(root_, "pub/a.txt", "\\", true), root_ + "\\pub\\a.txt");
  EXPECT_EQ(ResolveFile(root_, "a.txt", "\\pub\\", true), root_ + "\\pub\\a.txt");
  EXPECT_EQ(ResolveFile(root_, "pub/new.txt", "\\", false), root_ + "\\pub\\new.txt");
  EXPECT_FALSE(ResolveFile(root_, "pub/new.txt", "\\", true));
  EXPECT_FALSE(ResolveFile(root_, "pub/docs", "\\", true));  // a directory
  EXPECT_FALSE(ResolveFile(root_, "missing/new.txt", "\\", false));

  // A file held by a transfer cannot be claimed for a delete or a rename.
  int fd = open((base_ / "ftp" / "pub" / "a.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_SH), 0);
  EXPECT_FALSE(ResolveFile(root_, "pub/a.txt", "\\", true));
  EXPECT_TRUE(ResolveFile(root_, "pub/a.txt", "\\", false));
  close(fd);
}

TEST_F(PathMappingTest, ResolveExistingDirectoryAndResolveForCreate) {
  EXPECT_EQ(ResolveExistingDirectory(root_, "pub/docs", "\\"), root_ + "\\pub\\docs");
  EXPECT_EQ(ResolveExistingDirectory(root_, "/", "\\pub\\"), root_ + "\\");
  EXPECT_FALSE(ResolveExistingDirectory(root_, "pub/a.txt", "\\"));
  EXPECT_FALSE(ResolveExistingDirectory(root_, "new", "\\"));

  struct Case {
    const char* client;
    bool parentOnly;
    bool ok;
  } cases[] = {
      {"new", true, true},          {"new/", true, true},  // a trailing separator names the same
                                                           // directory
      {"pub/docs/new", true, true}, {"missing/new", true, false}, {"../new", true, false},
      {"pub", false, true},         {"new", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveForCreate(root_, c.client, "\\", c.parentOnly).has_value(), c.ok)
        << c.client << (c.parentOnly ? " (parent)" : "");
  }
}

TEST(PathTextTest, JoinParentAndDisplay) {
  struct Join {
    const char* client;
    const char* current;
    const char* joined;
  } joins[] = {
      {"pub/a", "\\", "/srv/ftp\\pub\\a"},
      {"a", "\\pub\\", "/srv/ftp\\pub\\a"},
      {"/x", "\\pub\\", "/srv/ftp\\x"},
      {"\\x", "\\pub\\", "/srv/ftp\\x"},
      {"", "\\pub\\", "/srv/ftp\\pub\\"},
      {"a", "pub", "/srv/ftp\\pub\\a"},  // a host-set path missing its backslashes
  };
  for (const Join& j : joins) {
    EXPECT_EQ(JoinPath("/srv/ftp", j.client, j.current), j.joined) << j.client;
  }
  EXPECT_EQ(FileSystemPath("/srv/ftp\\pub\\a"), "/srv/ftp/pub/a");

  const std::pair<const char*, const char*> parents[] = {
      {"\\pub\\docs\\", "\\pub\\"}, {"\\pub\\", "\\"}, {"\\", "\\"}, {"\\a\\b\\c\\", "\\a\\b\\"}};
  for (const auto& [current, parent] : parents) EXPECT_EQ(ParentPath(current), parent) << current;

  EXPECT_EQ(DisplayPath("\\"), "/");
  EXPECT_EQ(DisplayPath("\\pub\\docs\\"), "/pub/docs/");
}

}  // namespace
}  // namespace quor::ftp
