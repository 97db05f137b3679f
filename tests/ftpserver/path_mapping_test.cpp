#include "ftpserver/engine/PathMapping.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/BeneathRoot.h"

namespace fs = std::filesystem;

namespace quor::ftp {
namespace {

// base/ftp is the root; beside it a sibling sharing its prefix, a case variant, and a
// directory outside that a symbolic link inside the root points to. Each test runs with
// the kernel's resolution beneath the root and with the component walk that stands in
// for it on kernels without openat2.
class PathMappingTest : public ::testing::TestWithParam<bool> {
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
    rootPath_ = (base_ / "ftp").string();
    root_ = OpenRoot(rootPath_);
    ASSERT_TRUE(root_);
  }
  std::shared_ptr<const BeneathRoot> OpenRoot(const std::string& path) const {
    return GetParam() ? BeneathRoot::OpenWalking(path) : BeneathRoot::Open(path);
  }
  const BeneathRoot& root() const { return *root_; }
  void TearDown() override { fs::remove_all(base_); }

  fs::path base_;
  std::string rootPath_;
  std::shared_ptr<const BeneathRoot> root_;
};

INSTANTIATE_TEST_SUITE_P(Resolvers, PathMappingTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Walk" : "Kernel"; });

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

TEST_P(PathMappingTest, NoClientPathLeavesTheRoot) {
  for (const char* escape : kEscapes) {
    SCOPED_TRACE(escape);
    EXPECT_FALSE(ResolveDirectory(root(), escape, "\\"));
    EXPECT_FALSE(ResolveExistingDirectory(root(), escape, "\\"));
    const std::string inside = std::string(escape) + "/x";
    EXPECT_FALSE(ResolveForCreate(root(), inside, "\\", true));
    EXPECT_FALSE(ResolveFile(root(), inside, "\\", false));
  }
  // Existing files beyond the root, through each kind of escape.
  for (const char* file : {"../ftpdata/f.txt", "out/secret.txt", "/../outside/secret.txt",
                           "\\..\\ftpdata\\f.txt", "../../../../../../etc/passwd"}) {
    SCOPED_TRACE(file);
    EXPECT_FALSE(ResolveFile(root(), file, "\\", true));
    EXPECT_FALSE(ResolveFile(root(), file, "\\", false));
  }
  // A host path given as a client path lands below the root and names nothing there.
  EXPECT_FALSE(ResolveDirectory(root(), (base_ / "outside").string(), "\\"));
  // A zero byte would cut the path short where the C library reads it.
  EXPECT_FALSE(ResolveDirectory(root(), std::string("pub\0/../..", 10), "\\"));
  EXPECT_FALSE(ResolveFile(root(), std::string("pub/a.txt\0x", 11), "\\", false));
}

TEST_P(PathMappingTest, ResolveDirectoryGivesTheCanonicalPathBelowTheRoot) {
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
    auto result = ResolveDirectory(root(), c.client, c.current);
    ASSERT_TRUE(result) << c.client << " from " << c.current;
    EXPECT_EQ(*result, c.result) << c.client << " from " << c.current;
  }
  EXPECT_FALSE(ResolveDirectory(root(), "missing", "\\"));
  EXPECT_FALSE(ResolveDirectory(root(), "pub/a.txt", "\\"));
}

TEST_P(PathMappingTest, TheRootIsCanonicalisedBeforeComparing) {
  // A root given through a link or with "." components still contains its own tree.
  fs::create_directory_symlink(base_, base_ / "link");
  for (const std::string& root :
       {(base_ / "link" / "ftp").string(), (base_ / "." / "ftp").string()}) {
    SCOPED_TRACE(root);
    auto beneath = OpenRoot(root);
    ASSERT_TRUE(beneath);
    auto result = ResolveDirectory(*beneath, "pub/docs", "\\");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "\\pub\\docs");
    EXPECT_FALSE(ResolveDirectory(*beneath, "..", "\\"));
    EXPECT_TRUE(IsInsideRoot(*beneath, "/pub"));
  }
}

TEST_P(PathMappingTest, IsInsideRootWantsAnExistingDirectoryBeneathTheRoot) {
  EXPECT_TRUE(IsInsideRoot(root(), ""));
  EXPECT_TRUE(IsInsideRoot(root(), "/"));
  EXPECT_TRUE(IsInsideRoot(root(), "/pub/docs/"));
  EXPECT_TRUE(IsInsideRoot(root(), "/in/docs"));
  EXPECT_FALSE(IsInsideRoot(root(), "/pub/docs/not-there"));
  EXPECT_FALSE(IsInsideRoot(root(), "/../ftpdata"));
  EXPECT_FALSE(IsInsideRoot(root(), "/../FTP"));
  EXPECT_FALSE(IsInsideRoot(root(), "/pub/a.txt"));
  EXPECT_FALSE(IsInsideRoot(root(), "/out"));
  EXPECT_FALSE(IsInsideRoot(root(), base_.string()));  // taken from the root, names nothing
}

TEST_P(PathMappingTest, ResolveFileChecksTheDirectoryAndWithMustExistTheFile) {
  EXPECT_EQ(ResolveFile(root(), "pub/a.txt", "\\", true), "/pub/a.txt");
  EXPECT_EQ(ResolveFile(root(), "a.txt", "\\pub\\", true), "/pub/a.txt");
  EXPECT_EQ(ResolveFile(root(), "pub/new.txt", "\\", false), "/pub/new.txt");
  EXPECT_FALSE(ResolveFile(root(), "pub/new.txt", "\\", true));
  EXPECT_FALSE(ResolveFile(root(), "pub/docs", "\\", true));  // a directory
  EXPECT_FALSE(ResolveFile(root(), "missing/new.txt", "\\", false));

  // A file held by a transfer cannot be claimed for a delete or a rename.
  int fd = open((base_ / "ftp" / "pub" / "a.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_SH), 0);
  EXPECT_FALSE(ResolveFile(root(), "pub/a.txt", "\\", true));
  EXPECT_TRUE(ResolveFile(root(), "pub/a.txt", "\\", false));
  close(fd);
}

TEST_P(PathMappingTest, ResolveExistingDirectoryAndResolveForCreate) {
  EXPECT_EQ(ResolveExistingDirectory(root(), "pub/docs", "\\"), "/pub/docs");
  EXPECT_EQ(ResolveExistingDirectory(root(), "/", "\\pub\\"), "/");
  EXPECT_FALSE(ResolveExistingDirectory(root(), "pub/a.txt", "\\"));
  EXPECT_FALSE(ResolveExistingDirectory(root(), "new", "\\"));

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
    EXPECT_EQ(ResolveForCreate(root(), c.client, "\\", c.parentOnly).has_value(), c.ok)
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
  EXPECT_EQ(PathBelowRoot("a", "\\pub\\"), "/pub/a");
  EXPECT_EQ(PathBelowRoot("\\x/y", "\\pub\\"), "/x/y");

  const std::pair<const char*, const char*> parents[] = {
      {"\\pub\\docs\\", "\\pub\\"}, {"\\pub\\", "\\"}, {"\\", "\\"}, {"\\a\\b\\c\\", "\\a\\b\\"}};
  for (const auto& [current, parent] : parents) EXPECT_EQ(ParentPath(current), parent) << current;

  EXPECT_EQ(DisplayPath("\\"), "/");
  EXPECT_EQ(DisplayPath("\\pub\\docs\\"), "/pub/docs/");
}

}  // namespace
}  // namespace quor::ftp
