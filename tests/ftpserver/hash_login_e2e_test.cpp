// The hash login over a real control connection: a SecureFtpServer in this process on
// loopback, and a client that builds its PASS answer with HashLoginAnswer from the
// challenge in the 331 reply, as a deployment's client would.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "ftpserver/control/SecureFtpServer.h"
#include "ftpserver/engine/HashLogin.h"
#include "platform/MessageLoop.h"

namespace fs = std::filesystem;

namespace quor {
namespace {

constexpr int kWaitMs = 5000;
constexpr const char* kServerKey = "Kq3vZ8pLm2Xw9RtYb4Nc7Hd1Jf6Gs0Ae5Ui+Po/Qr2T";
constexpr const char* kOtherKey = "Zq3vZ8pLm2Xw9RtYb4Nc7Hd1Jf6Gs0Ae5Ui+Po/Qr2T";

// Accepts ann with her password, as a host checks the password the engine recovered.
class PasswordCheck : public SecureFtpServerEventSink {
 public:
  void OnRequest(SecureFtpServerEvent event, FtpRequest& request, FtpResponse& response) override {
    if (event != evLogin) return;
    Ref<FtpUser> user = request.Session()->User();
    seenPassword = user->Password();
    const std::string password = seenPassword.substr(0, seenPassword.find('\0'));
    if (user->Name() != "ann" || password != "secret") {
      response.SetStatus(530);
      response.SetStatusText("Login incorrect.");
    }
  }
  std::string seenPassword;
};

// A non-blocking loopback client whose socket is watched by the same message loop that
// runs the server, so waiting for a reply keeps the server working.
class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    watch_ = MessageLoop::Current().AddWatch(fd_, kInterestRead, [this](uint32_t) {
      char chunk[4096];
      ssize_t n;
      while ((n = recv(fd_, chunk, sizeof chunk, 0)) > 0) input_.append(chunk, n);
      if (n == 0) closed_ = true;
    });
  }
  ~Client() {
    MessageLoop::Current().RemoveWatch(watch_);
    close(fd_);
  }

  void Send(const std::string& line) {
    ASSERT_EQ(send(fd_, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
  }

  // One whole reply: a multi-line reply ends with the line that repeats its status and a
  // space. Empty when none arrived in time.
  std::string Reply() {
    size_t end = 0;
    MessageLoop::Current().RunUntil([&] { return (end = ReplyEnd()) != 0 || closed_; }, kWaitMs);
    std::string reply = input_.substr(0, end);
    input_.erase(0, end);
    return reply;
  }

 private:
  size_t ReplyEnd() const {
    if (input_.size() < 4) return 0;
    const bool multiLine = input_[3] == '-';
    for (size_t lineStart = 0;;) {
      size_t crlf = input_.find("\r\n", lineStart);
      if (crlf == std::string::npos) return 0;
      if (!multiLine) return crlf + 2;
      if (lineStart > 0 && crlf - lineStart >= 4 &&
          input_.compare(lineStart, 3, input_, 0, 3) == 0 && input_[lineStart + 3] == ' ') {
        return crlf + 2;
      }
      lineStart = crlf + 2;
    }
  }

  int fd_ = -1;
  MessageLoop::WatchId watch_ = 0;
  std::string input_;
  bool closed_ = false;
};

// The client's key and the reply its PASS gets.
using KeyCase = std::pair<std::string, std::string>;

class HashLoginEndToEndTest : public ::testing::TestWithParam<KeyCase> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quor-hashlogin-XXXXXX";
    root_ = mkdtemp(tmpl);
    RegisterSecureFtpServerClasses();
    server_ = MakeRef<SecureFtpServer>();
    server_->SetAuthentication(ftp::atHashLogin);
    server_->SetSecretKey(kServerKey);
    sink_ = MakeRef<PasswordCheck>();
    ASSERT_FALSE(Failed(server_->Advise(sink_, nullptr)));
    ASSERT_FALSE(Failed(server_->Start(root_.string(), 0, "127.0.0.1")));
    ASSERT_GT(server_->LocalPort(), 0);
  }
  void TearDown() override {
    if (server_) {
      server_->Stop();
      MessageLoop::Current().RunUntil([&] { return server_->Count() == 0; }, kWaitMs);
      server_ = nullptr;
    }
    fs::remove_all(root_);
  }

  fs::path root_;
  Ref<SecureFtpServer> server_;
  Ref<PasswordCheck> sink_;
};

TEST_P(HashLoginEndToEndTest, TheAnswerLogsInOnlyWithTheServersKey) {
  const auto& [clientKey, expectedReply] = GetParam();
  Client client(server_->LocalPort());
  ASSERT_EQ(client.Reply().substr(0, 4), "220 ");

  client.Send("USER ann\r\n");
  const std::string prompt = client.Reply();
  const std::string head = "331 Password required for ann.";
  ASSERT_EQ(prompt.size(), head.size() + 512 + 2) << prompt;
  ASSERT_EQ(prompt.substr(0, head.size()), head);

  const std::string answer = ftp::HashLoginAnswer(prompt, clientKey, "secret");
  ASSERT_EQ(answer.size(), 512u);
  client.Send("PASS " + answer + "\r\n");
  EXPECT_EQ(client.Reply(), expectedReply);
  // The host sees all 256 bytes, the password's tail being the client's zero padding.
  EXPECT_EQ(sink_->seenPassword.size(), 256u);

  client.Send("PWD\r\n");
  EXPECT_EQ(client.Reply(), expectedReply[0] == '2' ? "257 \"/\" is current directory.\r\n"
                                                    : "530 Please login with USER and PASS.\r\n");
}

INSTANTIATE_TEST_SUITE_P(Keys, HashLoginEndToEndTest,
                         ::testing::Values(KeyCase{kServerKey, "230 User ann logged in.\r\n"},
                                           KeyCase{kOtherKey, "530 Login incorrect.\r\n"}));

}  // namespace
}  // namespace quor
