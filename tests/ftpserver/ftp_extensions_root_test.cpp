// The extension module's file-system answers on a real tree: what LIST, NLST and MLSD
// show, and that MDTM, MFMT, MLST and SITE CHMOD never reach past the root, by "..", by a
// link that leads out, or by a link that dangles out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "ftpserver/extensions/EntryFormat.h"
#include "ftpserver/extensions/ExtensionReplies.h"
#include "ftpserver/extensions/Listings.h"
#include "platform/BeneathRoot.h"

namespace fs = std::filesystem;

namespace quor::ftpext {
namespace {

// Given to chosen files in SetUp, so expected listings can spell the date out.
constexpr time_t kOld = 984000000;  // 2001-03-07 21:20:00 UTC

// Builds a fresh tree for each test, with the served root "ftp" beside a directory "outside". The
// links in pub cover the cases of interest: "alias" stays inside, "out" and "secret" lead outside,
// and "dangling" points at a missing name outside.
class ExtensionRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/quor-ftpext-XXXXXX";
    base_ = mkdtemp(tmpl);
    fs::create_directories(base_ / "ftp" / "pub" / "docs");
    fs::create_directories(base_ / "outside");
    Write(base_ / "outside" / "secret.txt", "s");
    Write(base_ / "ftp" / "pub" / "a.txt", "abc");
    Write(base_ / "ftp" / "pub" / ".hidden", "h");
    Write(base_ / "ftp" / "pub" / "docs" / "b.txt", "b");
    fs::create_directory_symlink(base_ / "outside", base_ / "ftp" / "pub" / "out");
    fs::create_symlink(base_ / "outside" / "secret.txt", base_ / "ftp" / "pub" / "secret");
    fs::create_symlink("a.txt", base_ / "ftp" / "pub" / "alias");
    // Resolved from ftp/pub, this names outside/missing, which a later test checks was never
    // created.
    fs::create_symlink("../../outside/missing", base_ / "ftp" / "pub" / "dangling");
    // Comes after the writes above, because creating b.txt would refresh the time of docs.
    for (const char* p : {"ftp/pub/a.txt", "ftp/pub/docs", "outside/secret.txt"}) {
      utimbuf times{kOld, kOld};
      utime((base_ / p).c_str(), &times);
    }
    // Sets the modes outright, so the process umask has no say in the expected strings.
    chmod((base_ / "ftp/pub/a.txt").c_str(), 0640);
    chmod((base_ / "outside/secret.txt").c_str(), 0600);
    root_ = BeneathRoot::Open((base_ / "ftp").string());
    ASSERT_TRUE(root_);
  }
  void TearDown() override { fs::remove_all(base_); }

  static void Write(const fs::path& path, const char* text) { std::ofstream(path) << text; }

  ListingResult Ls(const char* argument, bool detailed, const char* current = "\\") {
    // The listing's clock is ten seconds after kOld, so entries with that time count as recent and
    // show 21:20 instead of a year.
    return BuildLsListing(*root_, ParseListArguments(argument), current, detailed, kOld + 10);
  }

  // Uses lstat, so a link would report itself and not its target; the mask keeps the set-id and
  // sticky bits along with the permissions.
  mode_t Mode(const char* path) {
    struct stat st {};
    lstat((base_ / path).c_str(), &st);
    return st.st_mode & 07777;
  }
  time_t Mtime(const char* path) {
    struct stat st {};
    lstat((base_ / path).c_str(), &st);
    return st.st_mtime;
  }

  fs::path base_;
  std::shared_ptr<const BeneathRoot> root_;
};

// Links that leave the root are left out without an error. A directory gives bare names, while a
// file or pattern keeps the path as typed, as in "pub/a.txt". A pattern that matches nothing is an
// empty success, not a refusal.
TEST_F(ExtensionRootTest, NameListsShowContentsWithoutLinksThatLeaveTheRoot) {
  const std::pair<const char*, const char*> cases[] = {
      {"pub", "a.txt\r\nalias\r\ndocs\r\n"},
      {"/pub/", "a.txt\r\nalias\r\ndocs\r\n"},
      {"-a pub", ".\r\n..\r\n.hidden\r\na.txt\r\nalias\r\ndocs\r\n"},
      {"-A pub", ".hidden\r\na.txt\r\nalias\r\ndocs\r\n"},
      {"pub/*.txt", "pub/a.txt\r\n"},
      {"pub/a.txt", "pub/a.txt\r\n"},
      {"pub/nothing*", ""},
  };
  for (auto [argument, text] : cases) {
    const ListingResult result = Ls(argument, false);
    EXPECT_EQ(result.status, 0) << argument;
    EXPECT_EQ(result.text, text) << argument;
  }
  EXPECT_EQ(Ls("", false, "\\pub\\docs\\").text, "b.txt\r\n");
}

// A path outside and a missing one get the same status and text, so the reply does not tell a
// client whether something exists beyond the root.
TEST_F(ExtensionRootTest, WhatLeadsOutOrIsMissingIsRefused) {
  for (const char* argument : {"pub/out", "pub/out/", "pub/secret", "pub/dangling", "..",
                               "../outside", "/../outside/secret.txt", "missing", "-a missing"}) {
    const ListingResult result = Ls(argument, true);
    EXPECT_EQ(result.status, 550) << argument;
    EXPECT_EQ(result.text, "No such file or directory.") << argument;
    EXPECT_EQ(BuildMlsd(*root_, argument, "\\", kAllFacts).status, 550) << argument;
    EXPECT_EQ(MdtmAnswer(*root_, argument, "\\").status, 550) << argument;
    EXPECT_EQ(MlstAnswer(*root_, argument, "\\", kAllFacts).status, 550) << argument;
  }
}

TEST_F(ExtensionRootTest, LongListsShowTheRealModes) {
  const ListingResult result = Ls("-l pub", false);
  ASSERT_EQ(result.status, 0);
  EXPECT_NE(result.text.find("-rw-r-----    1 owner    group            3 Mar  7 21:20 a.txt\r\n"),
            std::string::npos)
      << result.text;
  // A link inside the root shows its target.
  EXPECT_NE(result.text.find("-rw-r-----    1 owner    group            3 Mar  7 21:20 alias\r\n"),
            std::string::npos)
      << result.text;
  EXPECT_NE(result.text.find("drwxr-xr-x"), std::string::npos) << result.text;
  // The link is absent from the long form too, so neither its name nor its target leaks into the
  // listing.
  EXPECT_EQ(result.text.find("secret"), std::string::npos);
}

TEST_F(ExtensionRootTest, RecursiveListingsNameEachDirectoryAndStopAtTheBound) {
  const ListingResult result = Ls("-R pub", false);
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(result.text, "pub:\r\na.txt\r\nalias\r\ndocs\r\n\r\npub/docs:\r\nb.txt\r\n");
  fs::path deep = base_ / "ftp" / "deep";
  // Runs kMaxDepth + 1 times, which puts the last directory one level past the bound when listing
  // from "deep".
  for (int i = 0; i <= kMaxDepth; ++i) deep /= "d";
  fs::create_directories(deep);
  // Going past the bound refuses the whole listing instead of cutting it short. Starting two
  // levels lower leaves kMaxDepth - 1 levels beneath, which passes.
  EXPECT_EQ(Ls("-R deep", false).status, 550);
  EXPECT_EQ(Ls("-R deep/d/d", false).status, 0);
}

TEST_F(ExtensionRootTest, MlsdListsFactsOfEveryEntryButDots) {
  const ListingResult result = BuildMlsd(*root_, "pub", "\\", kFactType | kFactSize | kFactModify);
  ASSERT_EQ(result.status, 0);
  // Compares the text before the first directory, whose size depends on the file system. The time
  // of .hidden was not set in SetUp, so it is read back from the disk.
  EXPECT_EQ(result.text.substr(0, result.text.find("type=dir")),
            "type=file;size=1;modify=" + FactTime(Mtime("ftp/pub/.hidden")) +
                "; .hidden\r\n"
                "type=file;size=3;modify=20010307212000; a.txt\r\n"
                "type=file;size=3;modify=20010307212000; alias\r\n");
  // The file exists, so the refusal is 501 for a wrong kind of argument, not 550.
  EXPECT_EQ(BuildMlsd(*root_, "pub/a.txt", "\\", kAllFacts).status, 501);
}

TEST_F(ExtensionRootTest, MdtmMlstAndMfmtInsideTheRoot) {
  EXPECT_EQ(MdtmAnswer(*root_, "pub/a.txt", "\\").text, "20010307212000");
  EXPECT_EQ(MdtmAnswer(*root_, "a.txt", "\\pub\\").status, 213);
  EXPECT_EQ(MdtmAnswer(*root_, "pub/alias", "\\").text, "20010307212000");
  // MDTM refuses a directory, whereas MFMT below accepts one.
  EXPECT_EQ(MdtmAnswer(*root_, "pub", "\\").status, 550);
  const Answer mlst = MlstAnswer(*root_, "pub/a.txt", "\\", kFactType | kFactSize);
  EXPECT_EQ(mlst.status, 250);
  EXPECT_EQ(mlst.text, "Listing pub/a.txt\r\n type=file;size=3; pub/a.txt\r\nEnd.");

  const Answer set = MfmtAnswer(*root_, "20200102030405 pub/a.txt", "\\");
  EXPECT_EQ(set.status, 213);
  EXPECT_EQ(set.text, "Modify=20200102030405; pub/a.txt");
  // Reads the time from the disk, so the reply alone is not taken as proof of the change.
  EXPECT_EQ(FactTime(Mtime("ftp/pub/a.txt")), "20200102030405");
  EXPECT_EQ(MfmtAnswer(*root_, "20200102030405 pub/docs", "\\").status, 213);
  // An incomplete time and a missing path are both argument errors, answered with 501 before any
  // file is changed.
  EXPECT_EQ(MfmtAnswer(*root_, "2020 pub/a.txt", "\\").status, 501);
  EXPECT_EQ(MfmtAnswer(*root_, "20200102030405", "\\").status, 501);
}

TEST_F(ExtensionRootTest, MfmtAndChmodNeverChangeWhatLiesOutside) {
  for (const char* path : {"pub/secret", "pub/out/secret.txt", "../outside/secret.txt",
                           "/../../outside/secret.txt", "pub/dangling"}) {
    EXPECT_EQ(MfmtAnswer(*root_, std::string("20200102030405 ") + path, "\\").status, 550) << path;
    EXPECT_EQ(SiteChmodAnswer(*root_, std::string("CHMOD 777 ") + path, "\\", false).status, 550)
        << path;
  }
  // Checked after all the attempts: time and mode must be as SetUp left them, and following the
  // dangling link must not have created its target.
  EXPECT_EQ(Mtime("outside/secret.txt"), kOld);
  EXPECT_EQ(Mode("outside/secret.txt"), 0600u);
  EXPECT_FALSE(fs::exists(base_ / "outside" / "missing"));
}

// The cases run in order on one file. The first sets 0644, the second reaches 0600 through the
// alias, and each refused case after that must leave 0600 in place.
TEST_F(ExtensionRootTest, SiteChmod) {
  struct Case {
    const char* argument;
    bool readOnly;
    int32_t status;
    mode_t mode;  // of pub/a.txt afterwards
  } cases[] = {
      {"CHMOD 644 pub/a.txt", false, 200, 0644},
      {"chmod 0600 pub/alias", false, 200, 0600},  // a link inside: its target
      {"CHMOD 4755 pub/a.txt", false, 550, 0600},  // set-id bits refused
      {"CHMOD 8 pub/a.txt", false, 501, 0600},
      {"CHMOD 644", false, 501, 0600},
      {"CHMOD 777 pub/a.txt", true, 550, 0600},
      {"CHMOD 644 pub/none", false, 550, 0600},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SiteChmodAnswer(*root_, c.argument, "\\", c.readOnly).status, c.status) << c.argument;
    EXPECT_EQ(Mode("ftp/pub/a.txt"), c.mode) << c.argument;
  }
  // Status 0 is no FTP reply: a SITE word other than CHMOD is not answered here.
  EXPECT_EQ(SiteChmodAnswer(*root_, "UTIME x", "\\", false).status, 0);
}

}  // namespace
}  // namespace quor::ftpext
