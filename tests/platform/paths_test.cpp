/*
 * Checks that paths are resolved through the file system before they are compared with a root,
 * that an exclusive open respects other holders' locks, and that the text helpers work on bytes.
 * The fixture gives a test its own directory tree, including a sibling that shares the root's
 * prefix and a link that leads out of it. Containment takes two steps: make the path canonical,
 * then compare it with the canonical root.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/ExclusiveOpen.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace quor {
namespace {

class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into this buffer, so it must be a writable array.
    char tmpl[] = "/tmp/quor-paths-XXXXXX";
    base_ = mkdtemp(tmpl);
    fs::create_directories(base_ / "ftp" / "pub");
    fs::create_directories(base_ / "ftpdata");
    fs::create_directories(base_ / "outside");
    fs::create_directory_symlink(base_ / "outside", base_ / "ftp" / "escape");
    std::ofstream(base_ / "ftp" / "file.txt") << "x";
    // The root is made canonical too: the comparison is textual, and a link on the way to the
    // temporary directory would otherwise keep the two from matching.
    root_ = *CanonicalDirectory(base_ / "ftp");
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path base_;
  std::string root_;
};

TEST_F(TempTree, ContainmentIsByteExactOnCanonicalPaths) {
  struct Case {
    std::string path;
    bool inside;
  } cases[] = {
      {"ftp", true},
      {"ftp/pub", true},
      {"ftp/file.txt", true},
      {"ftpdata", false},           // sibling sharing the prefix
      {"FTP", false},               // case variant (does not exist either)
      {"ftp/pub/../..", false},     // escapes upwards
      {"ftp/../ftp/pub", true},
      {"ftp/escape", false},        // symlink pointing outside
  };
  for (const Case& c : cases) {
    auto canonical = CanonicalPath(base_ / c.path);
    // A path that cannot be resolved counts as outside.
    bool inside = canonical && IsWithinRoot(*canonical, root_);
    EXPECT_EQ(inside, c.inside) << c.path;
  }
  // The pure test, without the file system: prefix siblings and case variants stay out.
  EXPECT_TRUE(IsWithinRoot("/x/ftp", "/x/ftp"));
  EXPECT_TRUE(IsWithinRoot("/x/ftp/a", "/x/ftp"));
  EXPECT_FALSE(IsWithinRoot("/x/ftpdata", "/x/ftp"));
  EXPECT_FALSE(IsWithinRoot("/x/FTP", "/x/ftp"));
  // This root already ends in a separator, so demanding another one after it would reject every
  // child.
  EXPECT_TRUE(IsWithinRoot("/anything", "/"));
}

TEST_F(TempTree, CanonicalisationLeavesTheCurrentDirectoryAlone) {
  std::string before = fs::current_path();
  EXPECT_TRUE(CanonicalDirectory(base_ / "ftp" / "pub"));
  EXPECT_FALSE(CanonicalDirectory(base_ / "ftp" / "file.txt"));
  EXPECT_FALSE(CanonicalDirectory(base_ / "missing"));
  EXPECT_EQ(std::string(fs::current_path()), before);
}

TEST_F(TempTree, ExclusiveOpenRefusesDirectoriesAndLockedFiles) {
  std::string file = base_ / "ftp" / "file.txt";
  EXPECT_TRUE(CanOpenExclusive(file));
  EXPECT_FALSE(CanOpenExclusive(base_ / "ftp" / "pub"));
  EXPECT_FALSE(CanOpenExclusive(base_ / "ftp" / "missing"));
  FileHandle reader(open(file.c_str(), O_RDONLY));
  ASSERT_TRUE(TryLock(reader.fd(), LockKind::Shared));  // another session reading it
  EXPECT_FALSE(CanOpenExclusive(file));
  // Replacing the handle gives up the reader's lock, and the same check then succeeds.
  reader = FileHandle();
  EXPECT_TRUE(CanOpenExclusive(file));
}

TEST(Text, IdentityConversionAndAsciiFolding) {
  // The last byte is not valid UTF-8, so a conversion that decoded the text would not return it
  // unchanged.
  std::string bytes = "caf\xC3\xA9 \xFF";
  EXPECT_EQ(FromProtocolText(ToProtocolText(bytes)), bytes);
  EXPECT_TRUE(EqualsNoCase("NoOp", "NOOP"));
  EXPECT_FALSE(EqualsNoCase("\xC3\xA9", "\xC3\x89"));  // only ASCII folds
  // The explicit length 5 keeps the zero inside the input; the bare literal would already stop
  // there.
  EXPECT_EQ(TruncateAtZero(std::string("ab\0cd", 5)), "ab");
}

}  // namespace
}  // namespace quor
