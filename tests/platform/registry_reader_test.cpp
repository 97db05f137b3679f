// A store opened for reading only: it reads what writers stored, writes nothing, creates
// nothing beside itself, and is what a user who may not write the file gets.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/Registry.h"

namespace fs = std::filesystem;

namespace quor {
namespace {

using Access = Registry::Access;
constexpr uid_t kNobody = 65534;

class RegistryReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quor-registry-reader-XXXXXX";
    dir_ = mkdtemp(tmpl);
    file_ = (dir_ / "registry.sqlite").string();
    std::unique_ptr<Registry> writer;
    ASSERT_EQ(Registry::Open(file_, &writer), kOk);
    ASSERT_EQ(writer->WriteString(Hive::ClassesRoot, "CLSID\\{A}\\InprocServer32", "", "/a.so"),
              kOk);
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all);
    fs::remove_all(dir_);
  }
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename());
    return names;
  }
  fs::path dir_;
  std::string file_;
};

TEST_F(RegistryReaderTest, ReadsAStoreOfMode444AndWritesAndCreatesNothing) {
  fs::permissions(file_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const auto size = fs::file_size(file_);
  const auto written = fs::last_write_time(file_);
  {
    std::unique_ptr<Registry> reader;
    ASSERT_EQ(Registry::Open(file_, &reader, Access::ReadOnly), kOk);
    EXPECT_EQ(reader->ReadString(Hive::ClassesRoot, "CLSID\\{A}\\InprocServer32", ""), "/a.so");
    EXPECT_EQ(reader->SubKeys(Hive::ClassesRoot, "CLSID"), std::vector<std::string>{"{A}"});
    // Root may write any file: the refusal comes from the open itself, not from the mode.
    EXPECT_EQ(reader->WriteString(Hive::LocalMachine, "K", "V", "x"), kFail);
    EXPECT_EQ(reader->CreateKey(Hive::LocalMachine, "K"), kFail);
    EXPECT_EQ(reader->DeleteTree(Hive::ClassesRoot, "CLSID"), kFail);
    EXPECT_EQ(Files(), std::set<std::string>{"registry.sqlite"});
  }
  EXPECT_EQ(Files(), std::set<std::string>{"registry.sqlite"});
  EXPECT_EQ(fs::file_size(file_), size);
  EXPECT_EQ(fs::last_write_time(file_), written);
}

TEST_F(RegistryReaderTest, SeesAWritersCommittedKeysAndLeavesTheWritersFilesToIt) {
  std::unique_ptr<Registry> writer, reader;
  ASSERT_EQ(Registry::Open(file_, &writer), kOk);
  ASSERT_EQ(Registry::Open(file_, &reader, Access::ReadOnly), kOk);
  ASSERT_EQ(writer->WriteString(Hive::ClassesRoot, "CLSID\\{B}\\InprocServer32", "", "/b.so"), kOk);
  EXPECT_EQ(reader->ReadString(Hive::ClassesRoot, "CLSID\\{B}\\InprocServer32", ""), "/b.so");
  reader.reset();
  writer.reset();
  EXPECT_EQ(Files(), std::set<std::string>{"registry.sqlite"});
}

TEST_F(RegistryReaderTest, AMissingFileOrOneThatIsNoStoreIsNeitherMadeNorChanged) {
  std::unique_ptr<Registry> reader;
  const fs::path missing = dir_ / "no such dir" / "registry.sqlite";
  EXPECT_EQ(Registry::Open(missing.string(), &reader, Access::ReadOnly), kFail);
  EXPECT_FALSE(fs::exists(missing.parent_path()));
  EXPECT_EQ(Registry::Open((dir_ / "missing.sqlite").string(), &reader, Access::ReadOnly), kFail);
  EXPECT_FALSE(fs::exists(dir_ / "missing.sqlite"));
  // An empty file (a store a writer never gave its tables) is no store to a reader, which
  // gives it none either.
  std::ofstream(dir_ / "empty.sqlite").close();
  EXPECT_EQ(Registry::Open((dir_ / "empty.sqlite").string(), &reader, Access::ReadOnly), kFail);
  EXPECT_EQ(fs::file_size(dir_ / "empty.sqlite"), 0u);
  EXPECT_EQ(reader, nullptr);
}

TEST_F(RegistryReaderTest, DefaultReaderCreatesNoDirectory) {
  const char* saved = getenv("QUOR_REGISTRY");
  const std::string keep = saved ? saved : "";
  unsetenv("QUOR_REGISTRY");
  setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  std::unique_ptr<Registry> reader;
  EXPECT_EQ(Registry::OpenDefault(&reader, Access::ReadOnly), kFail);
  EXPECT_FALSE(fs::exists(dir_ / "data"));
  unsetenv("XDG_DATA_HOME");
  if (saved) setenv("QUOR_REGISTRY", keep.c_str(), 1);
}

// What each kind of file gives a user who is not root, decided in a child that gave root up
// (root may write every file, so only another user sees the difference).
TEST_F(RegistryReaderTest, AUserWhoCannotWriteTheFileGetsAReaderThatStillReads) {
  struct Case {
    const char* name;
    fs::perms mode;
    bool fileIsUsers, directoryIsUsers;
    Access expected;
  };
  const fs::perms all_read = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const fs::perms all_write =
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  const Case cases[] = {
      {"root's 444 in root's directory", all_read, false, false, Access::ReadOnly},
      {"root's 644 in the user's directory", all_read | fs::perms::owner_write, false, true,
       Access::ReadOnly},
      // No journal can be made beside it, so the file's mode alone does not make a writer.
      {"root's 666 in root's directory", all_read | all_write, false, false, Access::ReadOnly},
      {"the user's 644 in the user's directory", all_read | fs::perms::owner_write, true, true,
       Access::ReadWrite},
  };
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::permissions(file_, c.mode);
    ASSERT_EQ(chown(file_.c_str(), c.fileIsUsers ? kNobody : 0, 0), 0);
    ASSERT_EQ(chown(dir_.c_str(), c.directoryIsUsers ? kNobody : 0, 0), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(10);
      _exit([&] {
        const Access access = Registry::AccessFor(file_);
        if (access != c.expected) return 11;
        std::unique_ptr<Registry> registry;
        if (Failed(Registry::Open(file_, &registry, access))) return 12;
        const auto path = registry->ReadString(Hive::ClassesRoot, "CLSID\\{A}\\InprocServer32", "");
        return path == "/a.so" ? 0 : 13;
      }());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Files(), std::set<std::string>{"registry.sqlite"});
    ASSERT_EQ(chown(dir_.c_str(), 0, 0), 0);
  }
  // A missing file is for the read-write open to make.
  EXPECT_EQ(Registry::AccessFor((dir_ / "missing.sqlite").string()), Access::ReadWrite);
}

}  // namespace
}  // namespace quor
