/*
 * Drives the server's activity log with client commands and compares the resulting files byte for
 * byte. The fixture points the log at a directory under the test root and replaces its clock with
 * now_, so file names and times are fixed and a test changes the day by assigning now_. The
 * failure tests check that clients still get their replies when a line can't be written, and two
 * of them also check what reaches standard error.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ftpserver/engine/ActivityLog.h"
#include "support/ServerFixture.h"

namespace fs = std::filesystem;

namespace quor::testing {
namespace {

// A file that can't be opened yields an empty text, just like an empty file.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// struct tm counts years from 1900 and months from 0, so March 2004 is stored as 104 and 2. timegm
// reads the fields as UTC whatever TZ says.
time_t UtcTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return timegm(&tm);
}

class ActivityLog : public ServerFixture {
 protected:
  void Configure(SecureFtpServer& s) override {
    // The log's day changes at local midnight; with the zone set to UTC that agrees with UtcTime.
    // tzset makes the new zone take effect.
    setenv("TZ", "UTC", 1);
    tzset();
    now_ = UtcTime(2004, 3, 5, 23, 59, 58);
    ftp::SetActivityLogClock([this] { return now_; });
    logDir_ = fs::path(root) / "logs";  // missing: the first line creates it
    s.SetLogDirectory(logDir_.string());
  }
  void TearDown() override {
    ServerFixture::TearDown();
    // The clock function reads now_ from this fixture, so it must be removed before the fixture is
    // destroyed; the base's teardown still runs with it in place.
    ftp::SetActivityLogClock(nullptr);
  }
  std::string Prefix(const char* time) {
    return std::string(time) + " 127.0.0.1 127.0.0.1 " + std::to_string(port) + " ";
  }
  time_t now_ = 0;
  fs::path logDir_;
};

TEST_F(ActivityLog, DirectoryStoredWithABackslashAndCreatedOnFirstLine) {
  EXPECT_EQ(server->LogDirectory(), logDir_.string() + "\\");
  auto client = Connect();
  client->Command("NOOP\r\n");  // not logged
  client->Command("CWD pub\r\n");
  const fs::path file = logDir_ / "QUOR05032004.log";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(ReadFile(file),
            "#Version: 1.0\r\n"
            "#Date: 2004-03-05 23:59:00\r\n"
            "#Fields: time c-ip s-ip s-port cs-method cs-uri-stem sc-status\r\n" +
                Prefix("23:59:58") + "[1]CWD - 530\r\n");
}

TEST_F(ActivityLog, EntriesPerSessionAndTheDayChangeOver) {
  auto first = Connect();
  first->Command("USER ann smith\r\n");   // a name with a blank spreads over two tokens
  first->Command("PASS secret\r\n");     // never the password
  first->Command("FOO\r\n");             // host-defined: not logged
  first->Command("ALLO 5\r\n");          // not logged
  auto second = Connect();
  second->Command("USER bob\r\n");
  // Three seconds on, the next line starts a new file with its own header, while the session keeps
  // its number 1.
  now_ = UtcTime(2004, 3, 6, 0, 0, 1);   // past local midnight
  first->Command("QUIT\r\n");

  std::string day1 = ReadFile(logDir_ / "QUOR05032004.log");
  EXPECT_EQ(day1,
            "#Version: 1.0\r\n#Date: 2004-03-05 23:59:00\r\n"
            "#Fields: time c-ip s-ip s-port cs-method cs-uri-stem sc-status\r\n" +
                Prefix("23:59:58") + "[1]USER ann smith 331\r\n" + Prefix("23:59:58") +
                "[1]PASS - 230\r\n" + Prefix("23:59:58") + "[2]USER bob 331\r\n");
  EXPECT_EQ(ReadFile(logDir_ / "QUOR06032004.log"),
            "#Version: 1.0\r\n#Date: 2004-03-06 00:00:00\r\n"
            "#Fields: time c-ip s-ip s-port cs-method cs-uri-stem sc-status\r\n" +
                Prefix("00:00:01") + "[1]QUIT - 221\r\n");
}

TEST_F(ActivityLog, ControlBytesInAnArgumentCannotForgeALineOrAColumn) {
  auto client = Connect();
  // The four control bytes inside the command each become one question mark, and the blanks stay;
  // the closing CR LF is not part of the argument.
  client->Command(std::string("USER ann\r23:00:00 6.6.6.6 x\tb\x01\x7f\r\n", 33));
  EXPECT_EQ(ReadFile(logDir_ / "QUOR05032004.log"),
            "#Version: 1.0\r\n#Date: 2004-03-05 23:59:00\r\n"
            "#Fields: time c-ip s-ip s-port cs-method cs-uri-stem sc-status\r\n" +
                Prefix("23:59:58") + "[1]USER ann?23:00:00 6.6.6.6 x?b?? 331\r\n");
}

TEST_F(ActivityLog, UnwritableDirectoryLosesTheLineButNotTheReply) {
  // The log creates the last directory of its path but not a missing parent.
  server->SetLogDirectory((fs::path(root) / "missing" / "deeper").string());  // two levels
  auto client = Connect();
  EXPECT_EQ(client->Command("USER ann\r\n"), "331 Password required for ann.\r\n");
  EXPECT_FALSE(fs::exists(fs::path(root) / "missing"));
}

TEST_F(ActivityLog, ALinkPlantedForTodaysFileIsNotFollowed) {
  fs::create_directories(logDir_);
  const fs::path victim = fs::path(root) / "victim";
  std::ofstream(victim) << "untouched";
  fs::create_symlink(victim, logDir_ / "QUOR05032004.log");
  auto client = Connect();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(client->Command("USER ann\r\n"), "331 Password required for ann.\r\n");
  const std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ReadFile(victim), "untouched");
  EXPECT_NE(reported.find("activity log: cannot write"), std::string::npos) << reported;
}

// A file size limit plays the full disk: writes past it are cut short (SIGXFSZ ignored).
TEST_F(ActivityLog, AFullDiskLeavesWholeLinesAndIsReportedOnceEachWay) {
  auto client = Connect();
  client->Command("USER ann\r\n");
  const fs::path file = logDir_ / "QUOR05032004.log";
  const std::string before = ReadFile(file);
  ASSERT_FALSE(before.empty());

  // By default SIGXFSZ ends the process; when it is ignored, the write fails with an error the log
  // can handle.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit tight = old;
  // Ten more bytes hold just "23:59:58 1" of the next line. Only the soft limit is lowered, since
  // an unprivileged process could not raise the hard one again.
  tight.rlim_cur = before.size() + 10;  // room for part of a line, never a whole one
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(client->Command("USER bob\r\n"), "331 Password required for bob.\r\n");
  }
  setrlimit(RLIMIT_FSIZE, &old);
  client->Command("USER cid\r\n");
  const std::string reported = ::testing::internal::GetCapturedStderr();
  std::signal(SIGXFSZ, oldHandler);

  // The three lines for bob are lost, not written later, and no part of them may remain in front
  // of the line for cid.
  EXPECT_EQ(ReadFile(file), before + Prefix("23:59:58") + "[1]USER cid 331\r\n");
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = reported.find(what); at != std::string::npos; at = reported.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("activity log: cannot write"), 1u) << reported;
  EXPECT_EQ(count("activity log: writing to"), 1u) << reported;
}

TEST(ActivityLogName, DayFirstThenMonthAndYear) {
  std::tm tm{};
  tm.tm_mday = 5;
  tm.tm_mon = 2;
  tm.tm_year = 104;
  EXPECT_EQ(ftp::ActivityLogFileName(tm), "QUOR05032004.log");
}

}  // namespace
}  // namespace quor::testing
