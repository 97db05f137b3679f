#include "platform/BeneathRoot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace quor {
namespace {

// base/root is the root, base/outside a tree beside it holding a secret file and a
// directory. Inside the root: links out of every kind and links that stay inside. Each
// test runs with openat2 beneath the root and with the component walk.
class BeneathRootTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quor-beneath-XXXXXX";
    base_ = mkdtemp(tmpl);
    const fs::path root = base_ / "root", outside = base_ / "outside";
    fs::create_directories(root / "pub" / "docs");
    fs::create_directories(outside / "dir");
    std::ofstream(outside / "secret") << "outside secret";
    std::ofstream(root / "pub" / "a.txt") << "inside";
    fs::create_symlink(outside / "secret", root / "file-out");
    fs::create_symlink("../outside/secret", root / "file-out-relative");
    fs::create_directory_symlink(outside / "dir", root / "dir-out");
    fs::create_symlink("file-out", root / "link-to-link-out");
    fs::create_symlink(outside / "new", root / "dangling-out");
    fs::create_symlink("../outside/new-relative", root / "dangling-out-relative");
    fs::create_symlink("pub/a.txt", root / "file-in");
    fs::create_symlink(root / "pub" / "a.txt", root / "file-in-absolute");
    fs::create_directory_symlink("..", root / "pub" / "docs" / "up");
    fs::create_symlink("pub/missing.txt", root / "dangling-in");
    fs::create_symlink("loop", root / "loop");
    root_ = GetParam() ? BeneathRoot::OpenWalking(root) : BeneathRoot::Open(root);
    ASSERT_TRUE(root_);
  }
  void TearDown() override { fs::remove_all(base_); }

  // What lies outside the root, listed whole, to compare before and after.
  std::vector<std::string> OutsideTree() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(base_ / "outside")) {
      names.push_back(e.path().string() + ":" +
                      (e.is_regular_file() ? std::to_string(e.file_size()) : "d"));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path base_;
  std::shared_ptr<const BeneathRoot> root_;
};

INSTANTIATE_TEST_SUITE_P(Resolvers, BeneathRootTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Walk" : "Kernel"; });

const char* const kLinksOut[] = {
    "file-out",      "file-out-relative",     "dir-out",           "dir-out/",
    "dir-out/x",     "link-to-link-out",      "dangling-out",      "dangling-out-relative",
    "..",            "../outside/secret",     "/../outside/secret", "pub/../../outside/secret",
    "pub/docs/up/../../outside/secret",
};

TEST_P(BeneathRootTest, NothingOutsideIsOpenedStatedCreatedOrChanged) {
  const auto before = OutsideTree();
  for (const char* path : kLinksOut) {
    SCOPED_TRACE(path);
    struct stat st {};
    EXPECT_FALSE(root_->OpenFile(path, O_RDONLY));
    EXPECT_FALSE(root_->OpenFile(path, O_PATH));
    EXPECT_FALSE(root_->OpenFile(path, O_RDWR | O_CREAT, 0644));
    EXPECT_FALSE(root_->OpenFile(path, O_RDWR | O_CREAT | O_TRUNC, 0644));
    EXPECT_FALSE(root_->Stat(path, &st));
    EXPECT_FALSE(root_->IsDirectory(path));
    EXPECT_FALSE(root_->MakeDirectory(std::string(path) + "/new", 0755));
    EXPECT_FALSE(root_->RenameNoReplace("pub/a.txt", std::string(path) + "/moved"));
    EXPECT_FALSE(root_->Unlink(std::string(path) + "/secret"));
  }
  EXPECT_EQ(OutsideTree(), before);
  EXPECT_TRUE(fs::exists(base_ / "root" / "pub" / "a.txt"));
}

TEST_P(BeneathRootTest, LinksInsideTheRootKeepWorking) {
  for (const char* path : {"file-in", "file-in-absolute", "pub/docs/up/a.txt", "/pub/a.txt",
                           "pub/./docs/../a.txt"}) {
    SCOPED_TRACE(path);
    FileHandle file = root_->OpenFile(path, O_RDONLY);
    ASSERT_TRUE(file);
    char text[16] = {};
    EXPECT_EQ(read(file.fd(), text, sizeof text), 6);
    EXPECT_STREQ(text, "inside");
  }
  EXPECT_TRUE(root_->IsDirectory("pub/docs/up"));
  EXPECT_TRUE(root_->IsDirectory(""));
  // Creating through a dangling link inside creates its target, inside.
  EXPECT_TRUE(root_->OpenFile("dangling-in", O_RDWR | O_CREAT, 0644));
  EXPECT_TRUE(fs::exists(base_ / "root" / "pub" / "missing.txt"));
  errno = 0;
  EXPECT_FALSE(root_->OpenFile("loop", O_RDONLY));
  EXPECT_EQ(errno, ELOOP);
}

TEST_P(BeneathRootTest, ChangesActOnTheLastNameNotOnWhatALinkNames) {
  // Removing or renaming a link out touches the link, never its target.
  EXPECT_TRUE(root_->Unlink("file-out"));
  EXPECT_TRUE(root_->RenameNoReplace("dir-out", "renamed-link"));
  EXPECT_TRUE(fs::is_symlink(base_ / "root" / "renamed-link"));
  EXPECT_TRUE(fs::exists(base_ / "outside" / "secret"));
  EXPECT_TRUE(fs::exists(base_ / "outside" / "dir"));
  // A dangling link is an existing name: no directory is made where it points.
  EXPECT_FALSE(root_->MakeDirectory("dangling-out", 0755));
  EXPECT_FALSE(fs::exists(base_ / "outside" / "new"));
  // No rename replaces its destination; the root has no parent to act in.
  EXPECT_FALSE(root_->RenameNoReplace("file-in", "pub/a.txt"));
  EXPECT_FALSE(root_->RemoveDirectory("/"));
  EXPECT_TRUE(root_->MakeDirectory("pub/new/", 0755));
  EXPECT_TRUE(root_->RemoveDirectory("pub/new"));
}

TEST_P(BeneathRootTest, PathBelowNamesADirectoryAsItIsNow) {
  FileHandle docs = root_->OpenFile("pub/docs/up/docs", O_PATH | O_DIRECTORY);
  ASSERT_TRUE(docs);
  EXPECT_EQ(root_->PathBelow(docs.fd()), "pub/docs");
  FileHandle top = root_->OpenFile("pub/..", O_PATH | O_DIRECTORY);
  ASSERT_TRUE(top);
  EXPECT_TRUE(root_->IsRoot(top.fd()));
  EXPECT_EQ(root_->PathBelow(top.fd()), "");
  FileHandle outside(open((base_ / "outside").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  EXPECT_FALSE(root_->PathBelow(outside.fd()));
}

// A local user swaps a directory inside for a link out as fast as the kernel allows,
// while we open, create and stat through the path: not once may the outside be reached.
TEST_P(BeneathRootTest, ASwapRaceNeverReachesOutside) {
  const fs::path root = base_ / "root";
  fs::create_directories(root / "swap");
  std::ofstream(root / "swap" / "secret") << "inside secret";
  fs::create_directory_symlink(base_ / "outside", root / "other");
  struct stat secretOutside {};
  ASSERT_EQ(stat((base_ / "outside" / "secret").c_str(), &secretOutside), 0);

  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    while (!stop.load()) {
      if (renameat2(AT_FDCWD, (root / "swap").c_str(), AT_FDCWD, (root / "other").c_str(),
                    RENAME_EXCHANGE) == 0) {
        ++swaps;
      }
    }
  });
  long opened = 0, leaked = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < until) {
    FileHandle file = root_->OpenFile("swap/secret", O_RDONLY);
    struct stat st {};
    if (file && fstat(file.fd(), &st) == 0) {
      ++opened;
      if (st.st_ino == secretOutside.st_ino && st.st_dev == secretOutside.st_dev) ++leaked;
    }
    if (root_->Stat("swap/secret", &st) && st.st_ino == secretOutside.st_ino) ++leaked;
    root_->OpenFile("swap/created", O_RDWR | O_CREAT, 0644);
  }
  stop = true;
  swapper.join();
  EXPECT_GT(swaps.load(), 100);
  EXPECT_GT(opened, 0);
  EXPECT_EQ(leaked, 0);
  EXPECT_FALSE(fs::exists(base_ / "outside" / "created"));
}

}  // namespace
}  // namespace quor
