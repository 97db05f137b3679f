// The extension module's pure parts: ls option words, permission strings, ls -l lines,
// RFC 3659 fact lines and times, FEAT and OPTS answers.
#include <gtest/gtest.h>

#include <limits>

#include "ftpserver/control/AuthenticationTypes.h"
#include "ftpserver/extensions/EntryFormat.h"
#include "ftpserver/extensions/ExtensionReplies.h"
#include "ftpserver/extensions/ListArguments.h"

namespace quor::ftpext {
namespace {

// A command argument and the flags and path expected from it; path is what remains once the
// leading option words are taken off.
struct ArgumentCase {
  const char* text;
  bool all, almostAll, longForm, recursive;
  const char* path;
};

// Options add up across words: "-l -a dir" sets longForm and all, then leaves "dir". Reading stops
// at the first word that is not an option, so the blanks inside "my  dir" survive.
TEST(ListArgumentsTest, OptionWordsThenPath) {
  const ArgumentCase cases[] = {
      {"", false, false, false, false, ""},
      {"-a", true, false, false, false, ""},
      {"-la", true, false, true, false, ""},
      {"-l -a dir", true, false, true, false, "dir"},
      {"-A", false, true, false, false, ""},
      {"-R sub", false, false, false, true, "sub"},
      {"-lt", false, false, true, false, ""},  // other letters ignored
      {"dir", false, false, false, false, "dir"},
      {"my  dir -a", false, false, false, false, "my  dir -a"},  // options only lead
      {"-a my  dir", true, false, false, false, "my  dir"},
      {"-", false, false, false, false, "-"},       // a lone dash is a name
      {"-- -a", false, false, false, false, "-a"},  // "--" ends the options
      {"-a --", true, false, false, false, ""},
      {"  -a  x", true, false, false, false, "x"},
  };
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.text);
    const ListArguments a = ParseListArguments(c.text);
    EXPECT_EQ(a.all, c.all);
    EXPECT_EQ(a.almostAll, c.almostAll);
    EXPECT_EQ(a.longForm, c.longForm);
    EXPECT_EQ(a.recursive, c.recursive);
    EXPECT_EQ(a.path, c.path);
  }
}

// The set-id and sticky bits share the execute position. A small letter means execute is set too,
// a capital that it is not: 04755 gives "rws" for the owner, 02644 gives "r-S" for the group, and
// 01776 ends in "T".
TEST(EntryFormatTest, PermissionStrings) {
  const std::pair<mode_t, const char*> cases[] = {
      {S_IFREG | 0644, "-rw-r--r--"},  {S_IFDIR | 0755, "drwxr-xr-x"},
      {S_IFREG | 0000, "----------"},  {S_IFREG | 04755, "-rwsr-xr-x"},
      {S_IFREG | 02644, "-rw-r-Sr--"}, {S_IFDIR | 01777, "drwxrwxrwt"},
      {S_IFDIR | 01776, "drwxrwxrwT"}, {S_IFIFO | 0600, "prw-------"},
      {S_IFSOCK | 0777, "srwxrwxrwx"},
  };
  // Octal output makes a failing mode readable next to its string.
  for (auto [mode, text] : cases) EXPECT_EQ(PermissionString(mode), text) << std::oct << mode;
}

// Makes a stat record without touching the disk. The fixed ids matter elsewhere: the access tests
// build their identities around user and group 1000, and the unique fact is made from the device
// and inode set here.
struct stat Status(mode_t mode, off_t size, time_t mtime, nlink_t links = 1) {
  struct stat st {};
  st.st_mode = mode;
  st.st_size = size;
  st.st_mtime = mtime;
  st.st_nlink = links;
  st.st_uid = 1000;
  st.st_gid = 1000;
  st.st_dev = 0x803;
  st.st_ino = 0x1f2b;
  return st;
}

// The clock is passed in, so the result does not depend on the day of the run. The entry at
// 1756700000 is 10525600 seconds before now, about 122 days, and so shows its time; the one at now
// + 7200 is two hours ahead and shows its year.
TEST(EntryFormatTest, LongListLinesShowTheTimeWithinSixMonthsElseTheYear) {
  const time_t now = 1767225600;  // 2026-01-01 00:00:00 UTC
  struct Case {
    struct stat st;
    const char* name;
    const char* line;
  } cases[] = {
      {Status(S_IFREG | 0644, 3, now - 3600), "a.txt",
       "-rw-r--r--    1 owner    group            3 Dec 31 23:00 a.txt\r\n"},
      // Last year, but within six months: hours and minutes, as ls shows them.
      {Status(S_IFDIR | 0755, 4096, 1756700000, 3), "sub",
       "drwxr-xr-x    3 owner    group         4096 Sep  1 04:13 sub\r\n"},
      {Status(S_IFREG | 0600, 1234567, 984000000), "old",
       "-rw-------    1 owner    group      1234567 Mar  7  2001 old\r\n"},
      // More than an hour ahead: the year.
      {Status(S_IFREG | 0644, 0, now + 7200), "future",
       "-rw-r--r--    1 owner    group            0 Jan  1  2026 future\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(LongListLine(c.name, c.st, now), c.line);
  // Times at the ends of the range are shown with their year, not wrapped into "recent".
  const time_t latest = std::numeric_limits<time_t>::max();
  // The largest time minus the smallest does not fit in time_t, so an age found by plain
  // subtraction would overflow. Just the mode column is compared, which leaves the text of so
  // distant a date open.
  EXPECT_EQ(LongListLine("x", Status(S_IFREG | 0644, 0, latest), std::numeric_limits<time_t>::min())
                .substr(0, 10),
            "-rw-r--r--");
}

// Fourteen digits are required, with an optional fraction of one to three digits that is accepted
// and dropped: ".5" and ".123" both give 1767225599. Out-of-range fields are refused instead of
// being carried over, so 29 February passes for 2024 but not for 2025.
TEST(EntryFormatTest, FactTimesAreUtcAndStrict) {
  EXPECT_EQ(FactTime(0), "19700101000000");
  EXPECT_EQ(FactTime(1767225599), "20251231235959");
  const std::pair<const char*, std::optional<time_t>> cases[] = {
      {"20251231235959", 1767225599},
      {"20251231235959.5", 1767225599},
      {"20251231235959.123", 1767225599},
      {"19700101000000", 0},
      {"20240229120000", 1709208000},  // a leap day
      {"20250229120000", std::nullopt},
      {"20251301000000", std::nullopt},
      {"20251231240000", std::nullopt},
      {"20250615120060", std::nullopt},  // no leap second: it would come back as 12:01:00
      {"2025123123595", std::nullopt},
      {"202512312359590", std::nullopt},
      {"20251231235959.", std::nullopt},
      {"20251231235959.1234", std::nullopt},
      {"2025-12-31 23:5", std::nullopt},
      {"", std::nullopt},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(ParseFactTime(text), expected) << text;
}

// The wanted access is a sum of the usual bits: 4 read, 2 write, 1 execute. With mode 0640 the
// owner gets 6, the group 4 and others nothing.
TEST(EntryFormatTest, AccessFollowsTheModeBitsOfOwnerGroupAndOthers) {
  Identity owner{1000, 50, {}};
  Identity member{2000, 1000, {}};
  // Neither its user nor its main group matches the file; the 1000 in the list of further groups
  // is what grants reading.
  Identity supplementary{2000, 7, {9, 1000}};
  Identity other{3000, 3000, {}};
  Identity root{0, 0, {}};
  const struct stat file = Status(S_IFREG | 0640, 1, 0);
  EXPECT_TRUE(MayAccess(file, owner, 6));
  EXPECT_TRUE(MayAccess(file, member, 4));
  EXPECT_FALSE(MayAccess(file, member, 2));
  EXPECT_TRUE(MayAccess(file, supplementary, 4));
  EXPECT_FALSE(MayAccess(file, other, 4));
  // Root may read and write regardless of the bits, but execution still needs an execute bit
  // somewhere.
  EXPECT_TRUE(MayAccess(file, root, 6));
  EXPECT_FALSE(MayAccess(file, root, 1));  // no execute bit at all
}

// The letters combine the mode bits with the flag and the identity. For others, 0644 leaves a file
// just "r" and 0755 leaves a directory "el"; the owner with the flag set also gets the letters for
// changing, removing and renaming.
TEST(EntryFormatTest, FactListsAndPerm) {
  const Identity owner{1000, 1000, {}};
  const Identity other{3000, 3000, {}};
  const struct stat file = Status(S_IFREG | 0644, 3, 1767225599);
  const struct stat dir = Status(S_IFDIR | 0755, 4096, 0);
  EXPECT_EQ(PermFact(file, true, owner), "rawdf");
  EXPECT_EQ(PermFact(file, false, other), "r");
  EXPECT_EQ(PermFact(dir, true, owner), "elcmpdf");
  EXPECT_EQ(PermFact(dir, false, other), "el");
  // The unique fact joins device 0x803 and inode 0x1f2b in hex with a "U". The directory below has
  // no size fact, although kAllFacts asks for it.
  EXPECT_EQ(FactList(file, kAllFacts, "r"),
            "type=file;size=3;modify=20251231235959;perm=r;unique=803U1f2b;");
  EXPECT_EQ(FactList(dir, kAllFacts, "el"),
            "type=dir;modify=19700101000000;perm=el;unique=803U1f2b;");
  EXPECT_EQ(FactList(file, kFactType | kFactSize, ""), "type=file;size=3;");
  // The last argument replaces the type word, so a directory can be shown as the listed directory
  // itself.
  EXPECT_EQ(FactList(dir, kFactType, "", "cdir"), "type=cdir;");
  EXPECT_EQ(FactList(Status(S_IFIFO | 0600, 0, 0), kFactType, ""), "type=OS.unix=fifo;");
}

TEST(EntryFormatTest, FactNamesOfOptsMlst) {
  EXPECT_EQ(ParseFactNames("type;size;"), kFactType | kFactSize);
  // Names match in either case, and an unknown one is skipped without spoiling the rest.
  EXPECT_EQ(ParseFactNames("Modify;PERM;unknown;unique"), kFactModify | kFactPerm | kFactUnique);
  EXPECT_EQ(ParseFactNames(""), 0u);
  EXPECT_EQ(FactNames(kFactType | kFactModify, false), "type;modify;");
  // With true, all five facts are listed and a star marks the selected ones; with false, the
  // selected ones stand alone without stars.
  EXPECT_EQ(FactNames(kFactType | kFactModify, true), "type*;size;modify*;perm;unique;");
  EXPECT_EQ(FactNames(kAllFacts, true), "type*;size*;modify*;perm*;unique*;");
}

// The three TLS lines appear for each authentication mode here except atNone. The expected text
// ends in "End" with no line break after it.
TEST(ExtensionRepliesTest, FeatListsTlsInBothModesAndEachFeatureOnItsOwnSpacedLine) {
  const std::string common =
      " EPRT\r\n EPSV\r\n MDTM\r\n MFMT\r\n MLST type*;size*;modify*;perm*;unique*;\r\n";
  const std::string tail = " SIZE\r\n TVFS\r\n UTF8\r\nEnd";
  const std::string tls = " AUTH TLS\r\n PBSZ\r\n PROT\r\n";
  const std::pair<int32_t, std::string> cases[] = {
      {ftp::atNone, "Features:\r\n" + common + " REST STREAM\r\n" + tail},
      {ftp::atExplicitNormal, "Features:\r\n" + tls + common + " REST STREAM\r\n" + tail},
      {ftp::atImplicitNormal, "Features:\r\n" + tls + common + " REST STREAM\r\n" + tail},
      {ftp::atExplicitAutoControl, "Features:\r\n" + tls + common + " REST STREAM\r\n" + tail},
  };
  for (const auto& [authentication, text] : cases) {
    const Answer answer = FeatAnswer(authentication, true, kAllFacts);
    EXPECT_EQ(answer.status, 211);
    EXPECT_EQ(answer.text, text) << authentication;
  }
  // The second argument decides whether REST STREAM is offered.
  EXPECT_EQ(FeatAnswer(ftp::atNone, false, kAllFacts).text.find("REST"), std::string::npos);
}

TEST(ExtensionRepliesTest, Opts) {
  struct Case {
    const char* argument;
    int32_t status;
    const char* text;
    unsigned facts;
  } cases[] = {
      {"UTF8 ON", 200, "UTF8 mode always on.", kAllFacts},
      {"utf8", 200, "UTF8 mode always on.", kAllFacts},
      {"UTF8 OFF", 504, "UTF8 mode cannot be turned off.", kAllFacts},
      {"MLST type;size;", 200, "MLST OPTS type;size;", kFactType | kFactSize},
      {"MLST", 200, "MLST OPTS", 0},
      {"MODE Z", 501, "Option not understood.", kAllFacts},
      {"", 501, "Option not understood.", kAllFacts},
  };
  for (const Case& c : cases) {
    // OptsAnswer changes the mask in place, so each case starts from the full set. A refused
    // option must leave it full, while "MLST" with no list succeeds and clears it to 0.
    unsigned facts = kAllFacts;
    const Answer answer = OptsAnswer(c.argument, &facts);
    EXPECT_EQ(answer.status, c.status) << c.argument;
    EXPECT_EQ(answer.text, c.text) << c.argument;
    EXPECT_EQ(facts, c.facts) << c.argument;
  }
}

}  // namespace
}  // namespace quor::ftpext
