/*
 * Supplies the client, the event recorder and the server set-up that the tests build on. Client
 * and server share one thread, so a client must not block while it waits for the server: its
 * socket is nonblocking, and each wait goes through Pump, which runs the server's loop and polls
 * the socket from the loop's condition. Received bytes gather in a buffer from which whole replies
 * are cut, so it doesn't matter how the stream was split.
 */
#include "ServerFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/MessageLoop.h"

namespace quor::testing {

bool Pump(const std::function<bool()>& done, int timeoutMs) {
  return MessageLoop::Current().RunUntil(done, timeoutMs);
}

LoopClient::LoopClient(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Loopback connects complete in the kernel's backlog, before the server accepts.
  EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Set after connect, which on a nonblocking socket could return EINPROGRESS instead of 0.
  EXPECT_EQ(fcntl(fd_, F_SETFL, O_NONBLOCK), 0);
}

LoopClient::~LoopClient() { Close(); }

void LoopClient::Close() {
  if (fd_ >= 0) close(fd_);
  // Makes a second Close harmless, so the destructor may follow an explicit call.
  fd_ = -1;
}

void LoopClient::Send(std::string_view bytes) {
  // MSG_NOSIGNAL turns a write to a closed connection into a failed check instead of a SIGPIPE
  // that would kill the test process.
  ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

bool LoopClient::ReadSome() {
  char buf[4096];
  ssize_t n = recv(fd_, buf, sizeof buf, 0);
  if (n > 0) {
    buffer_.append(buf, static_cast<size_t>(n));
    return true;
  }
  // EAGAIN only means nothing has come yet; an orderly close or any other error ends the stream
  // for good.
  if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) eof_ = true;
  return false;
}

std::string LoopClient::Reply(int timeoutMs) {
  // Gives the length of the first whole reply in the buffer, final CRLF included, or 0 while it is
  // unfinished. For "211-a\r\n211-b\r\n211 c\r\n" the first line sets the code 211, the second has
  // '-' after it and is passed over, and the third ends the reply at 21.
  auto complete = [this]() -> size_t {
    size_t end = buffer_.find("\r\n");
    if (end == std::string::npos) return 0;
    if (end < 4 || buffer_[3] != '-') return end + 2;
    const std::string code = buffer_.substr(0, 3);
    for (size_t pos = end + 2; (end = buffer_.find("\r\n", pos)) != std::string::npos;
         pos = end + 2) {
      if (end - pos >= 4 && buffer_.compare(pos, 3, code) == 0 && buffer_[pos + 3] == ' ') {
        return end + 2;
      }
    }
    return 0;
  };
  size_t length = 0;
  Pump([&] {
    ReadSome();
    // Checked after the read and before eof_ counts, so a reply that arrives just ahead of the
    // close is still returned.
    length = complete();
    return length != 0 || eof_;
  }, timeoutMs);
  // On timeout length is 0: the result is empty and a partial reply stays buffered for the next
  // call, as do bytes beyond a complete one.
  std::string reply = buffer_.substr(0, length);
  buffer_.erase(0, length);
  return reply;
}

bool LoopClient::ClosedByPeer(int timeoutMs) {
  return Pump([&] {
    ReadSome();
    return eof_;
  }, timeoutMs);
}

void RecordingSink::OnCommand(const std::string& cmd, FtpRequest& request, FtpResponse& response) {
  events.push_back(tag_ + "Command:" + cmd);
  if (onCommand) onCommand(cmd, request, response);
}

void RecordingSink::OnRequest(SecureFtpServerEvent event, FtpRequest& request,
                              FtpResponse& response) {
  // Indexed by the event's numeric value, so the entries must keep the enum's order, and a new
  // event needs its entry here.
  static const char* kNames[] = {"",       "Command", "ChangeDirectoryUp", "ChangeWorkingDirectory",
                                 "Delete", "Help",    "List",              "Login",
                                 "Logout", "MakeDirectory", "NameList",    "RemoveDirectory",
                                 "Rename", "Retrieve", "SessionInit",      "SessionEnd",
                                 "Site",   "Status",  "Store",             "StructureMount",
                                 "Append", "Error",   "Authenticate"};
  events.push_back(tag_ + kNames[event]);
  if (onRequest) onRequest(event, request, response);
}

void RecordingSink::OnStore(FtpRequest& request, FtpResponse& response, bool unique) {
  events.push_back(tag_ + (unique ? "Store:unique" : "Store"));
  if (onRequest) onRequest(evStore, request, response);
}

void RecordingSink::OnSessionInit(FtpSession& session) {
  events.push_back(tag_ + "SessionInit");
  if (onSessionInit) onSessionInit(session);
}

void RecordingSink::OnSessionEnd(FtpSession&) { events.push_back(tag_ + "SessionEnd"); }

void RecordingSink::OnError(FtpSession*, int32_t number, const std::string&) {
  events.push_back(tag_ + "Error:" + std::to_string(number));
}

// Matches the whole entry, so "Store" does not count "Store:unique".
size_t RecordingSink::Count(const std::string& name) const {
  return static_cast<size_t>(std::count(events.begin(), events.end(), tag_ + name));
}

void ServerFixture::SetUp() {
  char tmpl[] = "/tmp/quor-ftp-XXXXXX";
  // mkdtemp writes the chosen name into tmpl, which is why it is a local array and not a literal.
  root = mkdtemp(tmpl);
  RegisterSecureFtpServerClasses();
  server = MakeRef<SecureFtpServer>();
  server->SetAuthentication(ftp::atNone);
  sink = MakeRef<RecordingSink>();
  ASSERT_EQ(server->Advise(sink, nullptr), kOk);
  // The sink and the settings are in place before Start, so no event is missed. A failed ASSERT
  // here skips the test body, but TearDown still runs.
  Configure(*server);
  ASSERT_EQ(server->Start(root, 0, "127.0.0.1"), kOk);
  port = server->LocalPort();
  ASSERT_GT(port, 0);
}

void ServerFixture::TearDown() {
  if (server) {
    server->Stop();
    Pump([&] { return server->Count() == 0; }, 2000);
  }
  server = nullptr;
  sink = nullptr;
  std::filesystem::remove_all(root);
}

std::unique_ptr<LoopClient> ServerFixture::Connect() {
  auto client = std::make_unique<LoopClient>(port);
  greeting = client->Reply();
  return client;
}

std::unique_ptr<LoopClient> ServerFixture::ConnectLoggedIn(const std::string& user) {
  auto client = Connect();
  // USER's reply is read and dropped, so that the next one read belongs to PASS.
  client->Command("USER " + user + "\r\n");
  EXPECT_EQ(client->Command("PASS x\r\n"), "230 User " + user + " logged in.\r\n");
  return client;
}

}  // namespace quor::testing
