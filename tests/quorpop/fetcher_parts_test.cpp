// The fetcher's parts that decide what reaches a program, an mbox or a login: the words of
// a command, the sender taken from a message, mbox quoting, fingerprints, the
// configuration file's refusals, and running a child within its bounds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "hosts/quorpop/ChildProcess.h"
#include "hosts/quorpop/CommandWords.h"
#include "hosts/quorpop/ConfigFile.h"
#include "hosts/quorpop/EnvelopeSender.h"
#include "hosts/quorpop/Fingerprint.h"
#include "hosts/quorpop/Mbox.h"

namespace quorpop {
namespace {

using Words = std::vector<std::string>;

// No value means that there is no command to run: a quote left open, or a line of blanks only.
// Single quotes keep their content as it is, double quotes let a backslash escape a quote or a
// backslash, and quoted parts touching a word join it. So a''b is the one word "ab", while ""
// alone is an empty word that still counts as an argument.
TEST(CommandWords, SplitsLikeAShellWithoutOne) {
  const struct {
    const char* line;
    std::optional<Words> words;
  } cases[] = {
      {"procmail -d %T", Words{"procmail", "-d", "%T"}},
      {"  a\t b  ", Words{"a", "b"}},
      {"sh -c 'cat > \"$1\"; exit 3'", Words{"sh", "-c", "cat > \"$1\"; exit 3"}},
      {"x \"a \\\"b\\\" \\\\\"", Words{"x", "a \"b\" \\"}},
      {"a''b \"\"", Words{"ab", ""}},
      {"x 'open", std::nullopt},
      {"x \"open", std::nullopt},
      {"   ", std::nullopt},
      {"a;rm -rf /", Words{"a;rm", "-rf", "/"}},  // no shell: ';' is a byte like others
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommand(c.line), c.words) << c.line;
}

TEST(CommandWords, PlaceholdersTakeOnlyAddressCharacters) {
  // %F takes the first address and %T the second, also inside a word, as in "to=%T". A doubled
  // percent sign gives one, and an unknown placeholder such as %x stays as written. The words are
  // split before this step, so an address cannot add an argument.
  EXPECT_EQ(ExpandPlaceholders({"deliver", "-f", "%F", "to=%T", "100%%", "%x"}, "a@b.c", "ann"),
            (Words{"deliver", "-f", "a@b.c", "to=ann", "100%", "%x"}));
  const struct {
    const char* address;
    const char* argument;
  } cases[] = {
      {"ann@example.org", "ann@example.org"},
      {"--help@x", "help@x"},                 // never an option of the program
      {"a b;`rm`$(x)@y", "abrmx@y"},          // nothing a shell or a word split would see
      {"-", ""},
      {"first.last+tag=1_x@host-1", "first.last+tag=1_x@host-1"},
  };
  // Dashes go only from the front: "--help@x" loses both, "host-1" keeps its own. An address of
  // nothing but dashes ends as an empty argument.
  for (const auto& c : cases) EXPECT_EQ(AddressArgument(c.address), c.argument) << c.address;
}

// Header names match in any case and lines may end in a bare LF. The empty Return-Path of a bounce
// counts as none, so From decides. The search stops at the first empty line, which keeps a "From:"
// in the body from being taken. Blanks inside an address are dropped, as the sender becomes one
// blank-separated field of the mbox separator.
TEST(EnvelopeSender, ReturnPathThenFromThenMailerDaemon) {
  const struct {
    const char* message;
    const char* sender;
  } cases[] = {
      {"Return-Path: <bounce@a.org>\r\nFrom: Ann <ann@b.org>\r\n\r\nbody", "bounce@a.org"},
      {"From: Ann Example <ann@b.org>\r\nSubject: x\r\n\r\n", "ann@b.org"},
      {"from: ann@b.org (Ann)\n\n", "ann@b.org"},
      {"Return-Path: <>\r\nFrom: x@y\r\n\r\n", "x@y"},
      {"Subject: none\r\n\r\nFrom: body@not.header\r\n", "MAILER-DAEMON"},
      {"From: <a b\tc@d>\r\n\r\n", "abc@d"},
      {"", "MAILER-DAEMON"},
  };
  for (const auto& c : cases) EXPECT_EQ(EnvelopeSender(c.message), c.sender) << c.message;
}

// A line gets one more ">" when it is any number of ">" followed by "From" and a space, in that
// case. Quoting the already quoted lines too is what makes it reversible: a reader takes one ">"
// off each such line and has the original back.
TEST(Mbox, FromLinesAreQuotedAsMboxrdReadersExpect) {
  const struct {
    const char* line;
    const char* stored;
  } cases[] = {
      {"From here on", ">From here on"},
      {">From quoted", ">>From quoted"},
      {">>>From deep", ">>>>From deep"},
      {"From:header-like", "From:header-like"},
      {" From indented", " From indented"},
      {"from lower", "from lower"},
      {"", ""},
      {">", ">"},
  };
  for (const auto& c : cases) EXPECT_EQ(MboxQuoted(c.line), c.stored) << c.line;
  // The separator carries local time, so the zone is pinned to make the expected text the same on
  // every machine.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(MboxSeparator("ann@b.org", 1797582000), "From ann@b.org Fri Dec 18 08:20:00 2026");
}

TEST(Fingerprint, AcceptsTheFormsPeopleCopyAndNothingElse) {
  // 64 digits, the 32 bytes of a SHA-256 digest.
  const std::string hex = "AB01CD23EF45AB01CD23EF45AB01CD23EF45AB01CD23EF45AB01CD23EF45AB01";
  std::string colons;
  for (size_t i = 0; i < hex.size(); i += 2) colons += (i ? ":" : "") + hex.substr(i, 2);
  const std::string normal = "SHA256:" + colons;
  // The prefix may be missing or in lower case, the colons may be missing, and digits may mix
  // cases. All come out in one form, upper case with prefix and colons, so that fingerprints can
  // be compared as plain strings.
  for (const std::string& form : {normal, colons, hex, "sha256:" + hex, std::string("SHA256:") + "ab01" + hex.substr(4)}) {
    EXPECT_EQ(NormalFingerprint(form), normal) << form;
  }
  // One byte short, one byte long, a right length with a letter that is no hex digit, and nothing
  // at all.
  for (const std::string& bad : {hex.substr(2), hex + "00", "SHA256:" + hex.substr(1) + "G", std::string()}) {
    EXPECT_EQ(NormalFingerprint(bad), std::nullopt) << bad;
  }
}

// Gives each test a directory of its own with one configuration file in it, which Load rewrites at
// every call.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it chose over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/quorpop-config-XXXXXX";
    directory_ = mkdtemp(pattern);
    path_ = directory_ + "/accounts.toml";
  }
  void TearDown() override {
    // The file goes first, because rmdir removes only an empty directory.
    unlink(path_.c_str());
    rmdir(directory_.c_str());
  }
  // Returns an empty string on success, else the refusal without the path at its front, so the
  // tables need not know the random directory. It relies on every error starting with the path;
  // one shorter than the path would make substr throw.
  std::string Load(const std::string& text, mode_t mode, std::vector<AccountSettings>* accounts) {
    // The unnamed stream closes at the end of this statement, so the text is in the file before
    // LoadAccounts opens it.
    std::ofstream(path_) << text;
    // Set explicitly, since the mode of a newly created file depends on the umask.
    chmod(path_.c_str(), mode);
    std::string error;
    if (LoadAccounts(path_, accounts, &error)) return {};
    return error.substr(path_.size());
  }
  std::string directory_, path_;
};

TEST_F(ConfigFileTest, ReadsEachSectionAsAnAccount) {
  std::vector<AccountSettings> accounts;
  ASSERT_EQ(Load("# mail\n[ann]\nserver = \"mail.a.org\"\nuser = \"ann\"\nsecurity = \"starttls\"\n"
                 "password-command = \"pass show 'mail/ann'\"\nmaildir = \"/m/ann\"  # hers\nkeep = true\n\n"
                 "[bob]\nserver = 'b.org'\nport = 1995\nuser = 'bob'\nlogin = 'xoauth2'\n"
                 "token-command = 'oauth2 bob'\nmda = 'procmail -d %T'\ndelete-after = 30\n",
                 0644, &accounts),
            "");
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].name, "ann");
  // "starttls" sets one flag and clears the other; bob names no security and gets tls.
  EXPECT_TRUE(accounts[0].connect.startTls);
  EXPECT_FALSE(accounts[0].connect.tls);
  EXPECT_EQ(accounts[0].secret.command, "pass show 'mail/ann'");
  EXPECT_TRUE(accounts[0].fetch.keep);
  EXPECT_EQ(accounts[1].connect.port, 1995);
  EXPECT_EQ(accounts[1].connect.login, quor::pop::loginXOAuth2);
  EXPECT_EQ(accounts[1].fetch.deleteAfterDays, 30);
  EXPECT_TRUE(accounts[1].connect.tls);
}

TEST_F(ConfigFileTest, RefusalsNameTheLine) {
  const std::string good = "[a]\nserver = 's'\nuser = 'u'\nmaildir = '/m'\n";
  const struct {
    std::string text;
    const char* refusal;
  } cases[] = {
      {good + "colour = 'red'\n", " line 5: unknown key \"colour\""},
      {"server = 's'\n" + good, " line 1: \"server\" comes before the first [ACCOUNT]"},
      {good + "port = 70000\n", " line 5: port: a number from 1 to 65535 is wanted"},
      {good + "security = 'ssl'\n", " line 5: security: tls, starttls or plain is wanted"},
      {good + "keep = maybe\n", " line 5: keep: true or false is wanted"},
      {good + "just words\n", " line 5: unknown key \"just words\""},
      {good + "= 3\n", " line 5: not KEY = VALUE nor [ACCOUNT]"},
      {good + "++ = 3\n", " line 5: unknown key \"++\""},
      {good + "[a]\n", " line 5: a second section [a]"},
      {good + "mbox = '/x'\n", " line 1: account a: fetch needs one destination: DIR, --maildir DIR, --mbox FILE or --mda COMMAND"},
      {"\n[b]\nserver = 's'\nmaildir = '/m'\n", " line 2: account b: no user"},
      {good + "keep = true\ndelete-after = 3\n", " line 1: account a: --keep and --delete-after exclude each other"},
      {good + "fingerprint = 'SHA256:00'\n", " line 5: fingerprint: SHA256: and 32 hex pairs are wanted"},
      {"# nothing\n", " holds no [ACCOUNT] section"},
  };
  for (const auto& c : cases) {
    std::vector<AccountSettings> accounts;
    EXPECT_EQ(Load(c.text, 0600, &accounts), c.refusal) << c.text;
    // A refusal gives no accounts at all, not even the complete one read before the bad line.
    EXPECT_TRUE(accounts.empty());
  }
}

TEST_F(ConfigFileTest, APasswordInAFileOthersMayReadIsRefused) {
  const std::string text = "[a]\nserver = 's'\nuser = 'u'\nmaildir = '/m'\npassword = 'p'\n";
  std::vector<AccountSettings> accounts;
  // Read permission for the group alone (0640) or for others alone (0604) is enough to refuse. The
  // path shows up at the end because Load cuts off only the one in front.
  EXPECT_EQ(Load(text, 0640, &accounts), " holds a password and others may read it (mode 0640): chmod 600 " + path_);
  EXPECT_EQ(Load(text, 0604, &accounts), " holds a password and others may read it (mode 0604): chmod 600 " + path_);
  EXPECT_EQ(Load(text, 0600, &accounts), "");
  // Exactly one after three loads: the two refused ones added nothing to the list.
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].secret.inlineValue, "p");
  // Without a password in it the file may be shared.
  accounts.clear();
  EXPECT_EQ(Load("[a]\nserver = 's'\nuser = 'u'\nmaildir = '/m'\npassword-command = 'x'\n", 0644, &accounts), "");
}

// One ChildRun serves all the runs, so a setting made for one of them holds for those after it
// until it is changed.
TEST(ChildProcess, ExitStatusOutputAndTimeBounds) {
  ChildRun run;
  // The shell's printf turns the escaped \n into a line break; the output must come back with both
  // lines.
  run.words = {"sh", "-c", "printf 'secret\\nmore'; exit 0"};
  run.captureOutput = true;
  ChildResult result = RunChild(run);
  EXPECT_TRUE(result.Succeeded());
  EXPECT_EQ(result.output, "secret\nmore");

  run.words = {"sh", "-c", "exit 3"};
  result = RunChild(run);
  EXPECT_FALSE(result.Succeeded());
  EXPECT_EQ(result.Outcome(run.timeoutMs), "exited with status 3");

  // A hung program and whatever it started are killed when the time is up.
  run.words = {"sh", "-c", "sleep 30 & sleep 30"};
  run.timeoutMs = 300;
  result = RunChild(run);
  EXPECT_TRUE(result.timedOut);
  // The limit is given in whole seconds, so 300 ms reads as 0 s.
  EXPECT_EQ(result.Outcome(run.timeoutMs), "did not finish within 0 s (killed)");

  run.words = {"sh", "-c", "yes"};
  // Raised again so that "yes", which never stops by itself, meets the limit of 1000 bytes long
  // before the time is up.
  run.timeoutMs = 10000;
  run.maxOutput = 1000;
  result = RunChild(run);
  EXPECT_TRUE(result.outputTooLong);
  EXPECT_FALSE(result.Succeeded());

  run.words = {"/nonexistent/program"};
  result = RunChild(run);
  EXPECT_FALSE(result.started);
  // Only the start of the message is looked for, leaving the rest of its wording open.
  EXPECT_NE(result.Outcome(run.timeoutMs).find("cannot run /nonexistent/program"), std::string::npos);
}

}  // namespace
}  // namespace quorpop
