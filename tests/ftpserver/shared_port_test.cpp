// Servers on two threads of one process serving one port: the system spreads the
// connections, and the limits count them as one server would.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ftpserver/control/SecureFtpServer.h"
#include "platform/MessageLoop.h"

namespace quor {
namespace {

// A server built, started and run on a thread of its own, as a host's worker would.
class ServerThread {
 public:
  // first: the server whose counts this one shares (null: its own); port 0: any.
  ServerThread(const std::string& root, int32_t port, ServerThread* first, bool sharePort, int32_t maxClients) {
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    thread_ = std::thread([&, this] {
      server_ = MakeRef<SecureFtpServer>();
      server_->SetSharePort(sharePort);
      if (first) server_->ShareLimitsWith(*first->server_);
      if (maxClients > 0) server_->SetMaxClients(maxClients);
      server_->SetMaxIdleTime(0);
      startResult_ = server_->Start(root, port, "127.0.0.1");
      if (!Failed(startResult_)) port_ = server_->LocalPort();
      ready.set_value();
      // The loop looks at stop_ between rounds; the timer makes the rounds come.
      MessageLoop::Current().StartTimer(20, [] {});
      MessageLoop::Current().RunUntil([this] { return stop_.load(); }, 30000);
      server_->Stop();
      server_ = nullptr;
    });
    started.wait();
  }
  ~ServerThread() {
    stop_ = true;
    thread_.join();
  }
  bool Started() const { return !Failed(startResult_); }
  int32_t Port() const { return port_; }

 private:
  Ref<SecureFtpServer> server_;
  HResult startResult_ = kOk;
  int32_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The first reply line of a fresh control connection (or "" on close or timeout); the
// socket stays open while fd is kept.
std::string Greeting(int port, int* fd) {
  *fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{5, 0};
  setsockopt(*fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(*fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return "";
  std::string line;
  char c = 0;
  while (line.size() < 512 && recv(*fd, &c, 1, 0) == 1 && c != '\n') line += c;
  return line;
}

class SharedPortTest : public ::testing::Test {
 protected:
  std::string root_ = std::filesystem::temp_directory_path() / ("shared-port-" + std::to_string(getpid()));
  void SetUp() override { std::filesystem::create_directories(root_); }
  void TearDown() override { std::filesystem::remove_all(root_); }
};

TEST_F(SharedPortTest, TwoThreadsShareThePortAndOneConnectionLimit) {
  ServerThread first(root_, 0, nullptr, true, 3);
  ASSERT_TRUE(first.Started());
  ServerThread second(root_, first.Port(), &first, true, 0);
  ASSERT_TRUE(second.Started()) << "a shared port takes a second listener";

  // Twelve connections reach both servers all but surely (the system hashes each one's
  // address and port); were the limit counted per server, more than three would be let in.
  std::vector<int> sockets(12, -1);
  int admitted = 0, refused = 0;
  for (int& fd : sockets) {
    const std::string greeting = Greeting(first.Port(), &fd);
    admitted += greeting.rfind("220", 0) == 0;
    refused += greeting.rfind("421", 0) == 0;
  }
  for (int fd : sockets) close(fd);
  EXPECT_EQ(admitted, 3);
  EXPECT_EQ(refused, 9);
}

TEST_F(SharedPortTest, WithoutSharePortTheSecondServerFindsThePortTaken) {
  ServerThread first(root_, 0, nullptr, false, 0);
  ASSERT_TRUE(first.Started());
  ServerThread second(root_, first.Port(), nullptr, false, 0);
  EXPECT_FALSE(second.Started());
}

}  // namespace
}  // namespace quor
