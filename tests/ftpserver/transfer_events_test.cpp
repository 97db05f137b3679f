// Transfers as the host sees them: end events, replies the host rewrites, streams it
// supplies, transfers it starts from Command; and the pure helpers of transfers and listings.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <regex>

#include "ftpserver/engine/Listing.h"
#include "ftpserver/engine/Transfers.h"
#include "platform/ClassTable.h"
#include "platform/MessageLoop.h"
#include "support/ServerFixture.h"

namespace quor::testing {
namespace {

// The client's end of a passive data connection, read while the server's loop runs.
class DataClient {
 public:
  // The connect completes against the server's listening socket before the server has accepted, so
  // the constructor needs no pumping.
  explicit DataClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Set only after connect: a non-blocking connect could return -1 with EINPROGRESS and fail the
    // check above.
    fcntl(fd_, F_SETFL, O_NONBLOCK);
    // Watched so that bytes for us wake the loop the server runs on.
    watch_ = MessageLoop::Current().AddWatch(fd_, kInterestRead, [](uint32_t) {});
  }
  // The watch goes before the descriptor is closed, so the loop is never left polling a closed or
  // reused number.
  ~DataClient() {
    MessageLoop::Current().RemoveWatch(watch_);
    close(fd_);
  }

  // Some bytes, whatever has come within the pump's time.
  void Send(std::string_view bytes) {
    // One send must take everything, which holds for the short pieces used here; the non-blocking
    // socket could take only part of a large one. MSG_NOSIGNAL turns a connection the server has
    // closed into a failed expectation instead of a SIGPIPE that kills the test program.
    EXPECT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  // Pump calls the check repeatedly while the server runs, with one recv each time. EAGAIN means
  // nothing has come yet and keeps it going; bytes, the end of the stream or another error stop
  // it. An empty result can therefore mean a close, an error or the pump's timeout.
  std::string ReadSome() {
    std::string data;
    Pump([&] {
      char buf[4096];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n > 0) data.append(buf, static_cast<size_t>(n));
      return !data.empty() || n == 0 || (n < 0 && errno != EAGAIN);
    });
    return data;
  }

  // Unlike ReadSome, goes on after bytes have come and stops only at the end of the stream or an
  // error. It also returns what it has when the pump times out, so callers compare the contents or
  // wait for the final reply to know that the transfer was whole.
  std::string ReadToEnd() {
    std::string data;
    Pump([&] {
      char buf[4096];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n > 0) data.append(buf, static_cast<size_t>(n));
      return n == 0 || (n < 0 && errno != EAGAIN);
    });
    return data;
  }

 private:
  int fd_ = -1;
  MessageLoop::WatchId watch_ = 0;
};

// Logs one client in to a server that reports the end of transfers as well as their start. The
// tests steer the server through the sink's callbacks and check its recorded events.
class TransferEvents : public ServerFixture {
 protected:
  // The tests that expect two events for one transfer depend on this setting.
  void Configure(SecureFtpServer& s) override { s.SetEndEvent(true); }

  // The base class comes first: the root directory and the running server that the next lines use
  // are its work.
  void SetUp() override {
    ServerFixture::SetUp();
    std::ofstream(root + "/file.txt") << "contents\r\n";
    client = ConnectLoggedIn();
    // The control client is not watched by the loop; a reply the kernel delivers late
    // (Nagle holding the final reply behind the preliminary one) would otherwise wait for
    // the pump's whole timeout.
    tick = MessageLoop::Current().StartTimer(5, [] {});
  }

  // Runs in the opposite order to SetUp: the client goes while the server still exists, and the
  // base class takes the server down last.
  void TearDown() override {
    MessageLoop::Current().StopTimer(tick);
    client.reset();
    ServerFixture::TearDown();
  }

  // Asks for a passive port and connects to it at once, before any transfer command is sent. The
  // last two numbers of the reply are the port's high and low bytes: "4,1" means 4 * 256 + 1 =
  // 1025. The reply needs a variable of its own because the match holds iterators into it.
  std::unique_ptr<DataClient> Passive() {
    std::smatch m;
    std::string reply = client->Command("PASV\r\n");
    EXPECT_TRUE(std::regex_search(reply, m, std::regex(R"(\d+,\d+,\d+,\d+,(\d+),(\d+))")));
    return std::make_unique<DataClient>(std::stoi(m[1]) * 256 + std::stoi(m[2]));
  }

  // Copies the events recorded since the caller noted the list's size, which leaves out those of
  // the login and of earlier cases.
  std::vector<std::string> EventsFrom(size_t start) const {
    return {sink->events.begin() + static_cast<std::ptrdiff_t>(start), sink->events.end()};
  }

  std::unique_ptr<LoopClient> client;
  MessageLoop::TimerId tick = 0;
};

// The first event of each pair comes before the transfer and the second after it, so the flags
// collected must be exactly false, then true. NLST is the odd one: it starts as NameList but ends
// as List.
TEST_F(TransferEvents, EachTransferRaisesItsEventAgainWhenItEnds) {
  std::vector<bool> completed;
  sink->onRequest = [&](SecureFtpServerEvent, FtpRequest& request, FtpResponse& response) {
    completed.push_back(request.Completed() && response.DataSuccess());
  };
  struct Case {
    const char* line;
    bool download;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"RETR file.txt\r\n", true, {"Retrieve", "Retrieve"}},
      {"NLST\r\n", true, {"NameList", "List"}},
      {"LIST\r\n", true, {"List", "List"}},
      {"STOR new.txt\r\n", false, {"Store", "Store"}},
      {"APPE new.txt\r\n", false, {"Append", "Append"}},
      {"STOU new.txt\r\n", false, {"Store:unique", "Store:unique"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    size_t start = sink->events.size();
    completed.clear();
    auto data = Passive();
    EXPECT_EQ(client->Command(c.line).substr(0, 4), "150 ");
    // A download is drained before the socket closes, since closing with unread bytes resets the
    // connection and the transfer would fail. The uploads send nothing; closing the socket is what
    // ends them, as complete transfers of no bytes.
    if (c.download) data->ReadToEnd();
    data.reset();
    EXPECT_EQ(client->Reply(), "226 Transfer complete.\r\n");
    EXPECT_EQ(EventsFrom(start), c.events);
    EXPECT_EQ(completed, (std::vector<bool>{false, true}));
  }
}

// The callback acts only on the completed request, so the preliminary 150 keeps the server's own
// text and only the last reply changes.
TEST_F(TransferEvents, TheEndEventMayRewriteTheFinalReply) {
  const std::pair<std::string, std::string> cases[] = {
      {"250 Stored for you.\r\n", "250 Stored for you.\r\n"},
      {"no status, no line end", "no status, no line end"},
  };
  for (const auto& [text, sent] : cases) {
    sink->onRequest = [&](SecureFtpServerEvent, FtpRequest& request, FtpResponse& response) {
      if (request.Completed()) response.SetStatusText(text);
    };
    auto data = Passive();
    EXPECT_EQ(client->Command("RETR file.txt\r\n"),
              "150 Opening ASCII mode data connection for file file.txt\r\n");
    EXPECT_EQ(data->ReadToEnd(), "contents\r\n");
    if (sent.ends_with("\r\n")) {
      EXPECT_EQ(client->Reply(), sent);
    } else {
      // Sent exactly as it stands: the next reply follows on the same line.
      EXPECT_EQ(client->Command("NOOP\r\n"), sent + "200 NOOP command successful.\r\n");
    }
  }
}

// The callback sees Retrieve with status 150 already chosen and turns it into 553. An end event
// still follows, but Completed() is false both times because no data was moved. NLST then uses the
// same data connection without a new PASV, which proves that the refusal left it open.
TEST_F(TransferEvents, ARefusedTransferEndsAtOnceAndKeepsItsDataConnection) {
  std::vector<bool> completed;
  sink->onRequest = [&](SecureFtpServerEvent e, FtpRequest& request, FtpResponse& response) {
    completed.push_back(request.Completed());
    if (e == evRetrieve && response.Status() == 150) {
      response.SetStatus(553);
      response.SetStatusText("Not today.");
    }
  };
  auto data = Passive();
  EXPECT_EQ(client->Command("RETR file.txt\r\n"), "553 Not today.\r\n");
  EXPECT_EQ(sink->Count("Retrieve"), 2u);
  EXPECT_EQ(completed, (std::vector<bool>{false, false}));
  sink->onRequest = nullptr;
  EXPECT_EQ(client->Command("NLST\r\n").substr(0, 4), "150 ");
  EXPECT_NE(data->ReadToEnd().find("file.txt\r\n"), std::string::npos);
  EXPECT_EQ(client->Reply(), "226 Transfer complete.\r\n");
}

TEST_F(TransferEvents, TheHostMaySupplyTheStream) {
  std::ofstream(root + "/elsewhere.bin") << "from the host";
  sink->onRequest = [&](SecureFtpServerEvent e, FtpRequest&, FtpResponse& response) {
    // No file called missing exists under the root, so the request reaches the host with 550
    // already set. Supplying a stream together with status 150 turns that refusal into a download.
    if (e != evRetrieve || response.Status() != 550) return;
    auto stream = CreateInstance<QuorStream>(kQuorStreamProgId);
    stream->SetFileMode(createExisting);
    // A failed ASSERT leaves only this callback, not the test; the response then stays as it was
    // and the checks further down fail.
    ASSERT_EQ(stream->SetFileName(root + "/elsewhere.bin"), kOk);
    response.SetData(stream);
    response.SetStatus(150);
    response.SetStatusText("Here it is.");
  };
  auto data = Passive();
  EXPECT_EQ(client->Command("RETR missing\r\n"), "150 Here it is.\r\n");
  EXPECT_EQ(data->ReadToEnd(), "from the host");
  EXPECT_EQ(client->Reply(), "226 Transfer complete.\r\n");
}

// XDATA is a command made up by the test. Its response carries a stream and status 150, which is
// what makes the server run a transfer.
TEST_F(TransferEvents, TheHostMayStartATransferFromCommand) {
  sink->onCommand = [&](const std::string& cmd, FtpRequest&, FtpResponse& response) {
    if (cmd != "XDATA") return;
    auto stream = CreateInstance<QuorStream>(kQuorStreamProgId);
    stream->WriteText("made by the host");
    // Writing leaves the position behind the text; it goes back to the start so that the transfer
    // reads the text from its beginning.
    stream->SetPosition(0);
    response.SetData(stream);
    response.SetStatus(150);
    response.SetStatusText("Sending.");
  };
  // Without PASV or PORT beforehand there is nowhere to send the stream, so the client gets 425
  // although the host chose 150.
  EXPECT_EQ(client->Command("XDATA\r\n"),
            "425 Can't build data connection: Connection refused.\r\n");
  auto data = Passive();
  size_t start = sink->events.size();
  EXPECT_EQ(client->Command("XDATA\r\n"), "150 Sending.\r\n");
  EXPECT_EQ(data->ReadToEnd(), "made by the host");
  EXPECT_EQ(client->Reply(), "226 Transfer complete.\r\n");
  // The end of such a transfer is reported as Command with an empty name. The callback's first
  // line ignores it, so no second transfer starts.
  EXPECT_EQ(EventsFrom(start), (std::vector<std::string>{"Command:XDATA", "Command:"}));
}

TEST_F(TransferEvents, ASessionThatEndsBeforeItsCompletionRunsIsStillFreed) {
  // Grows the file to 64 MiB without writing any data. The client never reads, so the socket
  // buffers fill up and the transfer is still running when ABOR arrives.
  ASSERT_EQ(truncate((root + "/file.txt").c_str(), 64 << 20), 0);
  auto data = Passive();
  EXPECT_EQ(client->Command("RETR file.txt\r\n").substr(0, 4), "150 ");
  // ABOR and the close arrive together: ABOR queues the completion, and the close that
  // follows in the same read tears the session down first, so the record must outlive it
  // until the completion has run.
  client->Send("\xff\xf4\xff\xf2" "ABOR\r\n");
  client->Close();
  // The count reaches zero only if the aborted session is released; the second login then shows
  // that the server still takes clients.
  EXPECT_TRUE(Pump([&] { return server->Count() == 0; }));
  auto other = ConnectLoggedIn("bob");
  EXPECT_EQ(other->Command("NOOP\r\n"), "200 NOOP command successful.\r\n");
}

// Transfers that fail, with data and stall limits short enough to wait for.
class TransferFaults : public TransferEvents {
 protected:
  // Serves as both data and stall limit, and the waits below are derived from it: half (150 ms) is
  // still too early, three times (900 ms) is safely past, and ten times (3 s) bounds the wait for
  // a final reply.
  static constexpr uint32_t kLimitMs = 300;

  void Configure(SecureFtpServer& s) override {
    TransferEvents::Configure(s);
    s.SetRestartAllowed(true);
    s.SetDataTimeout(kLimitMs);
    s.SetStallTimeout(kLimitMs);
  }

  // Installed after the base class has logged in, so the login leaves no entry in ends.
  void SetUp() override {
    TransferEvents::SetUp();
    sink->onRequest = [&](SecureFtpServerEvent, FtpRequest& request, FtpResponse& response) {
      ends.push_back({request.Completed(), response.DataSuccess(), response.Status()});
    };
  }

  // A port on loopback that nobody listens on (bound, then let go).
  static int ClosedPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address asks for port 0, so the kernel picks a free one; getsockname then tells which.
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    close(fd);
    return ntohs(addr.sin_port);
  }

  struct End {
    bool completed;
    bool dataSuccess;
    int32_t status;
    bool operator==(const End&) const = default;
  };
  std::vector<End> ends;
};

TEST_F(TransferFaults, AFailedTransferSaysSoInItsReplyAndItsEndEvent) {
  std::ofstream(root + "/kept.txt") << "old content";
  // Far more than the socket buffers hold, so the download is still under way when the client
  // leaves.
  ASSERT_EQ(truncate((root + "/file.txt").c_str(), 64 << 20), 0);
  const int closed = ClosedPort();
  // The inverse of the sum in Passive: port 40000 would be written as 156,64, since 156 * 256 + 64
  // = 40000.
  const std::string port = "PORT 127,0,0,1," + std::to_string(closed / 256) + "," +
                           std::to_string(closed % 256) + "\r\n";
  struct Case {
    const char* name;
    std::function<void()> run;  // up to the final reply
    std::string finalReply;
    End end;
  };
  const Case cases[] = {
      {"download cut short by the client",
       [&] {
         auto data = Passive();
         EXPECT_EQ(client->Command("RETR file.txt\r\n").substr(0, 4), "150 ");
         EXPECT_FALSE(data->ReadSome().empty());
         data.reset();  // unread bytes: the kernel resets the connection
       },
       "426 Connection closed; transfer aborted.\r\n", {true, false, 426}},
      {"download whose client never connects",
       [&] {
         // Sent directly because Passive() would connect. With no connection ever made, the data
         // limit runs out and the reply is 425, not the 426 of a transfer that had begun.
         std::string reply = client->Command("PASV\r\n");
         EXPECT_EQ(reply.substr(0, 4), "227 ");
         EXPECT_EQ(client->Command("RETR kept.txt\r\n").substr(0, 4), "150 ");
       },
       "425 Can't open data connection.\r\n", {true, false, 425}},
      {"upload whose client sends nothing",
       [&] {
         auto data = Passive();
         EXPECT_EQ(client->Command("STOR new.txt\r\n").substr(0, 4), "150 ");
         EXPECT_EQ(client->Reply(kLimitMs / 2), "");  // not before the limit
         // Keeps the data connection open until the limit has passed. Leaving the lambda closes
         // it, and an earlier close would count as the normal end of an upload.
         Pump([&] { return false; }, kLimitMs * 3);
       },
       "426 Connection closed; transfer aborted.\r\n", {true, false, 426}},
      {"upload through PORT to a closed port",
       [&] {
         EXPECT_EQ(client->Command(port), "200 PORT command successful.\r\n");
         EXPECT_EQ(client->Command("STOR kept.txt\r\n").substr(0, 4), "150 ");
       },
       "425 Can't open data connection.\r\n", {true, false, 425}},
      {"upload aborted by the client",
       [&] {
         auto data = Passive();
         EXPECT_EQ(client->Command("STOR new.txt\r\n").substr(0, 4), "150 ");
         // The literal is split because A and B are hex digits and would otherwise be read as part
         // of the \xf2 escape. ABOR gets two replies, 426 for the transfer and 226 for the command
         // itself; the end event carries the second status.
         EXPECT_EQ(client->Command("\xff\xf4\xff\xf2" "ABOR\r\n"),
                   "426 Transfer aborted. Data connection closed.\r\n");
       },
       "226 ABOR command successful.\r\n", {true, false, 226}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ends.clear();
    c.run();
    EXPECT_EQ(client->Reply(kLimitMs * 10), c.finalReply);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[1], c.end);
    // A stray extra reply would be read here in place of NOOP's, so this also checks that each
    // case left the control connection in step.
    EXPECT_EQ(client->Command("NOOP\r\n"), "200 NOOP command successful.\r\n");
  }
  // Neither the STOR that never connected nor the one that was refused touched the file.
  std::ifstream kept(root + "/kept.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old content");
}

TEST_F(TransferFaults, ARestartBeyondTheEndOfTheFileIsRefusedBeforeTheTransfer) {
  std::ofstream(root + "/kept.txt") << "old content";
  // The file holds 11 bytes, so 12 is the first offset past its end; the other is one below the
  // largest signed 64-bit value. REST accepts both, as only STOR names the file they apply to.
  for (const char* offset : {"9223372036854775806", "12"}) {
    SCOPED_TRACE(offset);
    ends.clear();
    auto data = Passive();
    EXPECT_EQ(client->Command("REST " + std::string(offset) + "\r\n").substr(0, 4), "350 ");
    EXPECT_EQ(client->Command("STOR kept.txt\r\n"),
              "554 Requested action not taken: invalid REST parameter.\r\n");
    // Store comes before the file is opened, so only its end event carries the refusal.
    EXPECT_EQ(ends, (std::vector<End>{{false, false, 0}, {false, false, 554}}));
  }
  // At the end exactly, the upload resumes there.
  auto data = Passive();
  EXPECT_EQ(client->Command("REST 11\r\n").substr(0, 4), "350 ");
  EXPECT_EQ(client->Command("STOR kept.txt\r\n").substr(0, 4), "150 ");
  data->Send(" and more");
  // Closing the connection marks the end of the upload.
  data.reset();
  EXPECT_EQ(client->Reply(), "226 Transfer complete.\r\n");
  std::ifstream kept(root + "/kept.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old content and more");
}

TEST(TransferHelpers, PortArgument) {
  using Verdict = ftp::PortArgument::Verdict;
  struct Case {
    const char* text;
    Verdict verdict;
    const char* host;
    int32_t port;
  };
  // Fewer than six numbers is malformed; six or more with a bad value or one too many is out of
  // range. Both leave host empty and port 0. Cut to 16 bits, 144 * 256 + 196821 = 233685 would
  // become 37077, an acceptable port, so each number must be checked before they are combined.
  const Case cases[] = {
      {"10,0,0,5,4,1\r\n", Verdict::kValid, "10.0.0.5", 1025},
      {"  127,0,0,1,255,255\r\n", Verdict::kValid, "127.0.0.1", 65535},
      {"127,0,0,1,0,21\r\n", Verdict::kOutOfRange, "", 0},      // privileged port
      {"127,0,0,1,3,255\r\n", Verdict::kOutOfRange, "", 0},     // 1023
      {"1,2,3,4,1,65537\r\n", Verdict::kOutOfRange, "", 0},     // no wrapping
      {"127,0,0,1,144,196821\r\n", Verdict::kOutOfRange, "", 0},
      {"1,2,3,256,4,1\r\n", Verdict::kOutOfRange, "", 0},
      {"1,2,3,-4,4,1\r\n", Verdict::kOutOfRange, "", 0},
      {"1,2,3,4,x,7\r\n", Verdict::kOutOfRange, "", 0},
      {"1,2,3,4,4,1,9\r\n", Verdict::kOutOfRange, "", 0},       // a seventh number
      {"127,0,0,1,4\r\n", Verdict::kMalformed, "", 0},
      {"\r\n", Verdict::kMalformed, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ftp::PortArgument parsed = ftp::ParsePortArgument(c.text);
    EXPECT_EQ(parsed.verdict, c.verdict);
    EXPECT_EQ(parsed.host, c.host);
    EXPECT_EQ(parsed.port, c.port);
  }
  EXPECT_EQ(ftp::FormatPassiveAddress("10.0.0.5", 1025), "10,0,0,5,4,1");
  EXPECT_EQ(ftp::FormatPassiveAddress("127.0.0.1", 65535), "127,0,0,1,255,255");
}

TEST(TransferHelpers, PatternsMatchByteForByte) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // "*.*" also matches names without a dot, and so does the tail of "a*.*". Letters are compared
  // with their case, and '?' stands for exactly one character.
  const Case cases[] = {
      {"*.*", "README", true},       {"*.*", ".", true},
      {"*.txt", "a.txt", true},      {"*.txt", "a.TXT", false},
      {"?.txt", "ab.txt", false},    {"a*b*c", "aXbYbZc", true},
      {"a*.*", "abc", true},         {"a*.*", "bac", false},
      {"name", "name", true},        {"name", "names", false},
      {"gr\xc3\xbc*", "gr\xc3\xbc\xc3\x9f" "e", true},
      // Names holding '*' (found by fuzzing): the pattern's star stays a wildcard.
      {"*", "*.j", true},
      {"a*", "a*b", true},
      {"*b", "**b", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ftp::MatchesPattern(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

TEST(TransferHelpers, ListLines) {
  const time_t now = 1718000000;        // 2024-06-10 06:13:20 UTC
  const time_t thisYear = 1704171600;   // 2024-01-02 05:00 UTC
  const time_t lastYear = 1701388800;   // 2023-12-01 00:00 UTC
  // The time is shown when the entry falls in the current calendar year and the year otherwise;
  // age does not decide. The size is padded to five columns, and a longer one widens the line
  // instead of being cut.
  EXPECT_EQ(ftp::FormatListLine("a.txt", false, 3, thisYear, now, 0),
            "-r-xr-xr-x   1 owner    group     3 Jan 02 05:00 a.txt\r\n");
  EXPECT_EQ(ftp::FormatListLine("big", false, 1234567, lastYear, now, 0),
            "-r-xr-xr-x   1 owner    group 1234567 Dec 01 2023 big\r\n");
  EXPECT_EQ(ftp::FormatListLine("d", true, 0, lastYear, now, 3600),
            "dr-xr-xr-x   1 owner    group     0 Dec 01 2023 d\r\n");
  // The bias in force now applies to every entry: an hour west moves this one into 2023.
  EXPECT_EQ(ftp::FormatListLine("e", false, 5000000000ULL, 1704067200, now, -3600),
            "-r-xr-xr-x   1 owner    group 5000000000 Dec 31 2023 e\r\n");
}

// Times at the ends of what a file system can store (found by fuzzing): the offset must not
// overflow the time, nor the year its int.
TEST(TransferHelpers, ListLinesOfExtremeTimes) {
  const time_t now = 1718000000;
  // tm_year is an int counted from 1900, so 2147483647 + 1900 = 2147485547 is the last year gmtime
  // can express.
  const time_t lastGmtime = 67768036191676799;  // 31 Dec of year 2147485547, 23:59:59 UTC
  EXPECT_EQ(ftp::FormatListLine("far", false, 1, lastGmtime, now, 0),
            "-r-xr-xr-x   1 owner    group     1 Dec 31 2147485547 far\r\n");
  // Adding the hour to this time would overflow time_t, as taking one from the minimum below
  // would. Only the text around the date is checked; the date itself is left open.
  const std::string atMost =
      ftp::FormatListLine("max", false, 1, std::numeric_limits<time_t>::max(), now, 3600);
  EXPECT_EQ(atMost.rfind("-r-xr-xr-x   1 owner    group     1 ", 0), 0u) << atMost;
  EXPECT_TRUE(atMost.ends_with(" max\r\n")) << atMost;
  const std::string atLeast =
      ftp::FormatListLine("min", true, 0, std::numeric_limits<time_t>::min(), now, -3600);
  EXPECT_EQ(atLeast.rfind("dr-xr-xr-x   1 owner    group     0 ", 0), 0u) << atLeast;
  EXPECT_TRUE(atLeast.ends_with(" min\r\n")) << atLeast;
}

}  // namespace
}  // namespace quor::testing
