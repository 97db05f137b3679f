// The parts of quorftpd's site rules that decide from text: account settings as the users
// file writes them, their change by passwd --set, and the lexical path that tells whether
// an anonymous upload lands in the drop box.
#include <gtest/gtest.h>

#include <string>

#include "hosts/quorftpd/SiteAccess.h"
#include "hosts/quorftpd/TransferLog.h"
#include "hosts/quorftpd/UserSettings.h"

namespace quorftpd {
namespace {

// One settings object goes through several parses, so the later checks also show that a parse
// starts from the defaults and does not add to what the one before it left.
TEST(UserSettings, ReadsEveryKeyAndRefusesWhatItDoesNotKnow) {
  UserSettings s;
  std::string error;
  ASSERT_TRUE(ParseUserSettings("root=/srv/ann,mkroot=yes,rights=read-only,sessions=3", &s, &error)) << error;
  EXPECT_EQ(s.root, "/srv/ann");
  EXPECT_TRUE(s.makeRoot);
  EXPECT_EQ(s.rights, kList | kDownload);
  EXPECT_EQ(s.sessions, 3);
  ASSERT_TRUE(ParseUserSettings("download-rate=1000000,upload-rate=5,quota-bytes=0,quota-files=10", &s, &error));
  EXPECT_EQ(s.downloadRate, 1000000);
  EXPECT_EQ(s.uploadRate, 5);
  // Zero is a valid quota, while a rate of 0 is refused below: quotas count from 0, rates and
  // sessions from 1.
  EXPECT_EQ(s.quotaBytes, 0);
  EXPECT_EQ(s.quotaFiles, 10);
  // Empty text is valid and resets everything: the quota of 10 files and the root set above are
  // gone, and all rights are back.
  ASSERT_TRUE(ParseUserSettings("", &s, &error));
  EXPECT_FALSE(s.HasQuota());
  EXPECT_EQ(s.rights, kAllRights);
  EXPECT_TRUE(s.root.empty());
  const struct {
    const char* text;
    const char* error;
  } refused[] = {
      {"colour=red", "unknown key \"colour\" (root, mkroot, rights, sessions, download-rate, upload-rate, "
                     "quota-bytes, quota-files)"},
      {"download-rate=0", "download-rate: a number from 1 is wanted"},
      {"quota-bytes=-5", "quota-bytes: a number is wanted"},
      {"root=relative/dir", "root: an absolute directory is wanted"},
      {"mkroot=maybe", "mkroot: yes or no is wanted"},
      {"sessions=0", "sessions: a number from 1 is wanted"},
      {"sessions=12x", "sessions: a number from 1 is wanted"},
      {"rights", "\"rights\" is not key=value"},
      {"rights=read-only,", "\"\" is not key=value"},
  };
  // The whole error text is compared, so a new key or a changed wording must be carried into the
  // table. An empty piece after a trailing comma is refused, although wholly empty text is
  // accepted.
  for (const auto& c : refused) {
    EXPECT_FALSE(ParseUserSettings(c.text, &s, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// Names match by exact case, and each piece between plus signs must be a name. Empty text is
// refused here, unlike empty settings.
TEST(UserSettings, RightsByNameOrJoined) {
  const struct {
    const char* text;
    unsigned rights;
    bool valid;
  } cases[] = {
      {"full", kAllRights, true},
      {"read-only", kList | kDownload, true},
      {"upload-only", kUpload, true},
      {"list+download+upload+overwrite+delete+rename+mkdir+rmdir+chmod", kAllRights, true},
      {"upload+mkdir", kUpload | kMakeDirectory, true},
      {"upload+", 0, false},
      {"write", 0, false},
      {"", 0, false},
      {"Full", 0, false},
  };
  for (const auto& c : cases) {
    unsigned rights = 0;
    EXPECT_EQ(ParseRights(c.text, &rights), c.valid) << c.text;
    // The rights are compared only for valid text; the 0 in the refused rows is a filler, and what
    // a refusal leaves in the output is not fixed.
    if (c.valid) {
      EXPECT_EQ(rights, c.rights) << c.text;
    }
  }
}

TEST(UserSettings, SetReplacesOneKeyAndKeepsTheRest) {
  std::string result, error;
  ASSERT_TRUE(SetUserSetting("", "rights=read-only", &result, &error));
  EXPECT_EQ(result, "rights=read-only");
  ASSERT_TRUE(SetUserSetting("root=/a,rights=full,sessions=2", "rights=upload-only", &result, &error));
  // The old pair is taken out and the new one goes to the end, so rights moves behind sessions.
  EXPECT_EQ(result, "root=/a,sessions=2,rights=upload-only");
  // The new value is checked as well as the key: "all" is no name for rights, "full" is.
  EXPECT_FALSE(SetUserSetting("root=/a", "rights=all", &result, &error));
  EXPECT_FALSE(SetUserSetting("root=/a", "root=/b,rights=full", &result, &error));  // one pair only
  EXPECT_FALSE(SetUserSetting("root=/a", "root=/b:c", &result, &error));  // would end the field
  EXPECT_FALSE(SetUserSetting("root=/a", "noequals", &result, &error));
}

// Both slash kinds separate names, and the result has forward slashes with none at either end. A
// leading slash drops the current directory, and ".." at the root stays there, so
// "../../incoming/./x" gives "incoming/x". "incomingx" must stay distinct from "incoming".
TEST(LexicalPath, JoinsAndTakesDotsByName) {
  const struct {
    const char* current;
    const char* client;
    const char* path;
  } cases[] = {
      {"\\", "", ""},
      {"\\", "file", "file"},
      {"\\incoming\\", "file", "incoming/file"},
      {"\\incoming\\", "../file", "file"},
      {"\\incoming\\", "/file", "file"},
      {"\\", "../../incoming/./x", "incoming/x"},
      {"\\a\\", "..\\incoming\\x", "incoming/x"},
      {"\\", "incoming//x/", "incoming/x"},
      {"\\", "incomingx", "incomingx"},
  };
  for (const auto& c : cases) EXPECT_EQ(LexicalPath(c.current, c.client), c.path) << c.current << " " << c.client;
}

TEST(TransferLog, OneLineOfFourteenFieldsWhateverTheNames) {
  setenv("TZ", "UTC", 1);
  tzset();
  TransferRecord record{1797582000, 0, "127.0.0.1", 5, "/pub/a b\tc.txt", false, false, "ann", true};
  // A duration of 0 seconds is written as 1, and the space and the tab in the name each become an
  // underscore, since a blank would add a field.
  EXPECT_EQ(TransferLine(record), "Fri Dec 18 08:20:00 2026 1 127.0.0.1 5 /pub/a_b_c.txt b _ o r ann ftp 0 * c");
  record = {1797582000, 12, "::1", 0, "", true, true, "", false};
  // An empty name and an empty user become "-", which keeps the count at fourteen.
  EXPECT_EQ(TransferLine(record), "Fri Dec 18 08:20:00 2026 12 ::1 0 - b _ i a - ftp 0 * i");
  EXPECT_EQ(PrintableName("x\ry\n"), "x?y?");
}

}  // namespace
}  // namespace quorftpd
