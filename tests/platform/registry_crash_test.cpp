// The store survives a writer killed at any point, and writers in several processes wait
// for each other instead of failing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "platform/Registry.h"

namespace fs = std::filesystem;

namespace quor {
namespace {

// Gives a test a store file that several processes open by path; file_ is only a name until one of
// them creates it.
class RegistryCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quor-registry-crash-XXXXXX";
    dir_ = mkdtemp(tmpl);
    file_ = (dir_ / "registry.sqlite").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // In a child: delete the tree T, then write T\K<i> with value "v<i>" one write at a
  // time, again and again, until killed (or for at most 30 s).
  pid_t StartWriter() {
    pid_t pid = fork();
    // Only the parent returns here; everything below runs in the child, which never gets back to
    // the test.
    if (pid != 0) return pid;
    // Opened after the fork because a SQLite connection must not be carried into a child process.
    std::unique_ptr<Registry> registry;
    // _exit skips the exit handlers and destructors copied from the test process.
    if (Registry::Open(file_, &registry) != kOk) _exit(3);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      registry->DeleteTree(Hive::ClassesRoot, "T");
      for (int i = 0; i < 50; ++i) {
        registry->WriteString(Hive::ClassesRoot, "T\\K" + std::to_string(i), "",
                              "v" + std::to_string(i));
      }
    }
    _exit(0);
  }

  // Asks SQLite directly, without going through Registry. A failure to open or to step leaves the
  // result empty, which the caller's comparison with "ok" also catches.
  std::string IntegrityCheck() {
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr);
      if (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        // Copied now, because finalizing the statement frees the text.
        result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      }
      sqlite3_finalize(stmt);
    }
    // SQLite usually hands back a handle even when opening fails, so it is closed on both paths.
    sqlite3_close(db);
    return result;
  }

  fs::path dir_;
  std::string file_;
};

TEST_F(RegistryCrashTest, AWriterKilledAtAnyPointLeavesAStoreThatOpensWithEveryWriteWholeOrAbsent) {
  // The fixed seed repeats the same delays on each run, though where a kill lands still depends on
  // scheduling. All rounds share one file, so later kills hit a store that has already been
  // through earlier ones.
  std::mt19937 random(12345);
  for (int round = 0; round < 15; ++round) {
    pid_t writer = StartWriter();
    ASSERT_GT(writer, 0);
    // Between 20 and 169 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 150));
    kill(writer, SIGKILL);
    int status = 0;
    waitpid(writer, &status, 0);
    // False if the child could not open the store (exit code 3) or ran out its 30 seconds; the
    // round would then prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the writer ended by itself";

    EXPECT_EQ(IntegrityCheck(), "ok") << "round " << round;
    std::unique_ptr<Registry> registry;
    ASSERT_EQ(Registry::Open(file_, &registry), kOk) << "round " << round;
    // A key and its value are one write: no key may be there without its value.
    for (const std::string& key : registry->SubKeys(Hive::ClassesRoot, "T")) {
      // K17 must hold v17: substr(1) drops the K. A key without its value reads as nothing and
      // fails the comparison.
      EXPECT_EQ(registry->ReadString(Hive::ClassesRoot, "T\\" + key, ""), "v" + key.substr(1))
          << "round " << round << " key " << key;
    }
    // Shows too that the killed writer left no lock behind that blocks the next one.
    EXPECT_EQ(registry->WriteString(Hive::LocalMachine, "After", "Round", std::to_string(round)),
              kOk);
  }
}

TEST_F(RegistryCrashTest, WritersInTwoProcessesAllSucceedAndTheFileIsInWalMode) {
  std::unique_ptr<Registry> registry;
  // The store exists before the fork, and each child then opens a connection of its own instead of
  // using this inherited one.
  ASSERT_EQ(Registry::Open(file_, &registry), kOk);
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    if (children[c] == 0) {
      std::unique_ptr<Registry> own;
      if (Registry::Open(file_, &own) != kOk) _exit(3);
      for (int i = 0; i < 200; ++i) {
        if (own->WriteString(Hive::LocalMachine, "P" + std::to_string(c), "V" + std::to_string(i),
                             "x") != kOk) {
          _exit(4);
        }
      }
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The names V0 to V199 are distinct within a process's key, so a lost write shows up as a
  // smaller count.
  EXPECT_EQ(registry->ValueNames(Hive::LocalMachine, "P0").size(), 200u);
  EXPECT_EQ(registry->ValueNames(Hive::LocalMachine, "P1").size(), 200u);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

}  // namespace
}  // namespace quor
