/*
 * Drives the file commands over a real connection and checks how the host's event handler can
 * change their outcome. A handler may empty the parameters to take the work over, set a failing
 * status to refuse it, or rewrite the parameters so that the engine acts on the new ones. Each
 * test looks at the reply the client gets and, where it matters, at the disk, since the two can
 * differ on purpose.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/ServerFixture.h"

namespace fs = std::filesystem;

namespace quor::testing {
namespace {

class FileCommandEvents : public ServerFixture {
 protected:
  // Builds the tree the tests work on; the fixture's root must already exist as a path by now.
  void Configure(SecureFtpServer&) override {
    fs::create_directories(fs::path(root) / "pub" / "docs");
    fs::create_directories(fs::path(root) / "elsewhere");
    std::ofstream(fs::path(root) / "a.txt") << "a";
  }
};

TEST_F(FileCommandEvents, HostThatEmptiesParametersTakesTheDeletionOver) {
  sink->onRequest = [](SecureFtpServerEvent e, FtpRequest& request, FtpResponse&) {
    // Empty parameters tell the engine to skip its own deletion, but the reply prepared for the
    // event is still sent, so the client reads 250 while the file stays.
    if (e == evDelete) request.Parameters().Clear();
  };
  auto client = ConnectLoggedIn();
  EXPECT_EQ(client->Command("DELE a.txt\r\n"), "250 DELE command successful.\r\n");
  EXPECT_TRUE(fs::exists(fs::path(root) / "a.txt"));
  // Taken over for a file that does not exist either: the host's reply stands.
  EXPECT_EQ(client->Command("DELE missing\r\n"), "550 No such file or directory.\r\n");
}

TEST_F(FileCommandEvents, HostRefusalLeavesTheFileSystemAlone) {
  sink->onRequest = [](SecureFtpServerEvent e, FtpRequest&, FtpResponse& r) {
    if (e == evDelete || e == evMakeDirectory || e == evRename || e == evRemoveDirectory) {
      r.SetStatus(553);
      r.SetStatusText("Not here.");
    }
  };
  auto client = ConnectLoggedIn();
  // These targets would all succeed without the handler, so the refusal is the one reason they
  // fail.
  for (const char* line : {"DELE a.txt\r\n", "MKD newdir\r\n", "RMD elsewhere\r\n"}) {
    EXPECT_EQ(client->Command(line), "553 Not here.\r\n") << line;
  }
  EXPECT_EQ(client->Command("RNFR a.txt\r\n"), "350 File exists, ready for destination name.\r\n");
  EXPECT_EQ(client->Command("RNTO b.txt\r\n"), "553 Not here.\r\n");
  // The refused RNTO has used up the pending RNFR, so a second try needs a new RNFR first.
  EXPECT_EQ(client->Command("RNTO b.txt\r\n"), "503 Bad sequence of commands.\r\n");
  EXPECT_TRUE(fs::exists(fs::path(root) / "a.txt"));
  EXPECT_FALSE(fs::exists(fs::path(root) / "b.txt"));
  EXPECT_FALSE(fs::exists(fs::path(root) / "newdir"));
  EXPECT_TRUE(fs::exists(fs::path(root) / "elsewhere"));
}

TEST_F(FileCommandEvents, CwdIsResolvedAgainWithWhatTheHostLeft) {
  std::vector<std::string> rename;
  sink->onRequest = [&](SecureFtpServerEvent e, FtpRequest& request, FtpResponse& r) {
    // The event is raised even though the directory does not exist, which gives the host its
    // chance to redirect.
    if (e == evChangeWorkingDirectory && request.Parameters().All() == "nowhere") {
      // Redirect a failing CWD: change the parameter and let it succeed.
      request.Parameters().Clear();
      request.Parameters().Add("pub/docs");
      // The reply held a failure for "nowhere"; the new status is what lets the changed parameter
      // take effect.
      r.SetStatus(250);
      r.SetStatusText("Redirected.");
    }
    if (e == evRename) rename = request.Parameters().items();
  };
  auto client = ConnectLoggedIn();
  EXPECT_EQ(client->Command("CWD nowhere\r\n"), "250 Redirected.\r\n");
  EXPECT_EQ(client->Command("PWD\r\n"), "257 \"/pub/docs/\" is current directory.\r\n");
  EXPECT_EQ(client->Command("CDUP\r\n"), "250 CWD command successful.\r\n");
  EXPECT_EQ(client->Command("PWD\r\n"), "257 \"/pub/\" is current directory.\r\n");
  EXPECT_EQ(client->Command("RNFR /a.txt\r\n"), "350 File exists, ready for destination name.\r\n");
  // The current directory is /pub/ by now, so the relative name lands in pub although the source
  // came from the root.
  EXPECT_EQ(client->Command("RNTO b.txt\r\n"), "250 RNTO command successful.\r\n");
  // The destination as sent and the source as the file system names it.
  ASSERT_EQ(rename.size(), 2u);
  EXPECT_EQ(rename[0], "b.txt");
  // The root is made canonical because the temporary directory may itself be reached through a
  // link.
  EXPECT_EQ(fs::path(rename[1]), fs::canonical(fs::path(root)) / "a.txt");
  EXPECT_TRUE(fs::exists(fs::path(root) / "pub" / "b.txt"));
}

TEST_F(FileCommandEvents, MkdOfAnExistingDirectoryRaisesNoEvent) {
  auto client = ConnectLoggedIn();
  EXPECT_EQ(client->Command("MKD pub\r\n"), "521 Directory exists.\r\n");
  EXPECT_EQ(sink->Count("MakeDirectory"), 0u);
  EXPECT_EQ(client->Command("MKD fresh\r\n"), "257 New directory created.\r\n");
  EXPECT_EQ(sink->Count("MakeDirectory"), 1u);
}

}  // namespace
}  // namespace quor::testing
