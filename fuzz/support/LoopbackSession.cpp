#include "fuzz/support/LoopbackSession.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "ftpserver/engine/CommandDispatch.h"
#include "ftpserver/engine/Reply.h"
#include "ftpserver/engine/SecureDataConnection.h"
#include "ftpserver/engine/SessionRecord.h"
#include "outside/Outside.h"
#include "platform/BeneathRoot.h"
#include "platform/ClassTable.h"
#include "platform/MessageLoop.h"

namespace quor::fuzz {
namespace {

LoopbackSession* activeSession = nullptr;

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::abort();
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// The ports of 127.0.0.1 a connect may reach: the harness's listener and the passive ports
// the server announced. Nothing else on this machine is ever connected to.
std::set<uint16_t>& AllowedPorts() {
  static std::set<uint16_t> ports;
  return ports;
}

// The one listening socket every session's client connects to.
int Listener() {
  static const int fd = [] {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s, 16) != 0) {
      Fail("loopback listener on 127.0.0.1");
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length);
    AllowedPorts().insert(ntohs(bound.sin_port));
    return s;
  }();
  return fd;
}

int ConnectTo(uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) Fail("socket");
  sockaddr_in address = Loopback(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

uint16_t LocalPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Reads what fd has now; false when nothing came. *closed when the peer has finished.
bool Drain(int fd, std::string* into, bool* closed) {
  bool any = false;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      if (into) into->append(buffer, static_cast<size_t>(n));
      any = true;
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) *closed = true;
    return any;
  }
}

uint64_t Deadline() { return TickCount() + LoopbackSession::kFinishMs; }

void CheckDeadline(uint64_t deadline, const char* what) {
  if (TickCount() < deadline) return;
  std::fprintf(stderr, "The session did not %s within %d ms.\n", what, LoopbackSession::kFinishMs);
  std::abort();
}

}  // namespace

FakeEngineHost::FakeEngineHost() {
  RegisterOutsideClasses();
  keys.SetKeyText("QuorFuzzKeyTextQuorFuzzKeyTextQuorFuzzKeyText");
}

void FakeEngineHost::PostToServer(std::function<void()> message) {
  MessageLoop::Current().Post(std::move(message));
}

void FakeEngineHost::ResumeLines(SecureTcp& connection) {
  Ref<SecureTcp> keep(&connection);
  PostToServer([this, keep] {
    if (activeSession && keep->PendingInput() > 0 && activeSession->TakeLine()) {
      ResumeLines(*keep);
    }
  });
}

LoopbackSession::LoopbackSession(FakeEngineHost& host) : host_(host) {
  client_ = ConnectTo(LocalPort(Listener()));
  if (client_ < 0) Fail("connect to the loopback listener");
  const int accepted = ::accept4(Listener(), nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted < 0) Fail("accept");
  activeSession = this;
  server_ = MakeRef<SecureTcp>();
  server_->SetClient(false);
  server_->SetEvents(this);
  server_->AdoptSocket(accepted);
  const uint64_t deadline = Deadline();
  while (!record_ && !ended_) {
    CheckDeadline(deadline, "start");
    Pump(1);
  }
}

LoopbackSession::~LoopbackSession() {
  Finish();
  for (int fd : dataClients_) ::close(fd);
  dataClients_.clear();
  if (client_ >= 0) ::close(std::exchange(client_, -1));
  // What the closes above set going (data connections ending) runs out here.
  const uint64_t deadline = Deadline();
  while (Pump(0)) CheckDeadline(deadline, "settle");
  server_->SetEvents(nullptr);
  activeSession = nullptr;
}

void LoopbackSession::Send(std::string_view bytes) {
  const uint64_t deadline = Deadline();
  while (!bytes.empty() && !ended_) {
    const ssize_t n = ::send(client_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) bytes.remove_prefix(static_cast<size_t>(n));
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
    CheckDeadline(deadline, "take its input");
    Pump(1);
  }
  // Quiet: a few rounds in a row in which nothing happened.
  for (int quiet = 0; quiet < 3;) {
    CheckDeadline(deadline, "go quiet");
    quiet = Pump(0) ? 0 : quiet + 1;
  }
}

std::string LoopbackSession::Dispatch(std::string_view line) {
  if (!record_) return {};
  ByteArray bytes(line.begin(), line.end());
  ftp::DispatchLine(*server_, bytes.data(), bytes.size(), *record_);
  // What the command posted runs now (else the loop's queue grows input after input); a
  // reply on a plain loopback connection is in the client's socket when Send returns.
  const uint64_t deadline = Deadline();
  while (Pump(0)) CheckDeadline(deadline, "settle after a command");
  return TakeReplies();
}

void LoopbackSession::Finish() {
  if (client_ >= 0) ::shutdown(client_, SHUT_WR);
  const uint64_t deadline = Deadline();
  while (!ended_) {
    CheckDeadline(deadline, "end after the client's FIN");
    Pump(1);
  }
  while (Pump(0)) CheckDeadline(deadline, "settle after its end");
}

std::string LoopbackSession::TakeReplies() {
  scanned_ = 0;
  return std::exchange(replies_, {});
}

bool LoopbackSession::Pump(int waitMs) {
  bool any = MessageLoop::Current().RunOnce(waitMs);
  bool closed = false;
  if (client_ >= 0) any |= Drain(client_, &replies_, &closed);
  for (size_t i = 0; i < dataClients_.size();) {
    bool dataClosed = false;
    any |= Drain(dataClients_[i], nullptr, &dataClosed);
    if (dataClosed) {
      ::close(dataClients_[i]);
      dataClients_.erase(dataClients_.begin() + static_cast<ptrdiff_t>(i));
      any = true;
    } else {
      ++i;
    }
  }
  for (size_t end; (end = replies_.find('\n', scanned_)) != std::string::npos;) {
    const std::string line = replies_.substr(scanned_, end - scanned_);
    scanned_ = end + 1;
    if (line.rfind("227 ", 0) == 0 || line.rfind("229 ", 0) == 0) ConnectPassive(line);
  }
  return any;
}

void LoopbackSession::ConnectPassive(const std::string& reply) {
  uint16_t port = 0;
  if (reply.rfind("229 ", 0) == 0) {
    // "229 Entering Extended Passive Mode (|||port|)".
    const size_t bars = reply.find("(|||");
    if (bars == std::string::npos) return;
    port = static_cast<uint16_t>(std::atoi(reply.c_str() + bars + 4));
  } else {
    // "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": the port is the last two numbers.
    const size_t close = reply.rfind(')');
    const size_t second = reply.rfind(',', close);
    const size_t first = second == std::string::npos ? second : reply.rfind(',', second - 1);
    if (close == std::string::npos || first == std::string::npos) return;
    const int high = std::atoi(reply.c_str() + first + 1);
    const int low = std::atoi(reply.c_str() + second + 1);
    port = static_cast<uint16_t>(high * 256 + low);
  }
  AllowedPorts().insert(port);
  const int fd = ConnectTo(port);
  AllowedPorts().erase(port);
  if (fd < 0) return;
  // What an upload would carry; a download's client never writes, which the server must
  // take as well.
  ::send(fd, "uploaded by the harness\r\n", 25, MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  dataClients_.push_back(fd);
}

bool LoopbackSession::TakeLine() {
  if (record_ && record_->HeldReplyTimer) return false;
  ByteArray line;
  size_t count = 0;
  server_->Search(&line, "\n", &count);
  if (count == 0) return false;
  if (!record_) return true;
  record_->Session->SetIdleTime(0);
  ftp::DispatchLine(*server_, line.data(), count, *record_);
  return true;
}

void LoopbackSession::OnStateChanged(SecureTcp& connection) {
  if (connection.State() == tcpConnected) {
    if (!record_ && !ended_) Accept();
  } else if (connection.State() == tcpClosed) {
    Close();
  }
}

void LoopbackSession::Accept() {
  auto record = MakeRef<ftp::SessionRecord>();
  record->SessionNumber = 1;
  record->Server = &host_;
  record->Root = host_.root;
  record->Connection = server_.get();
  record->Session = CreateInstance<FtpSession>(kFtpSessionProgId);
  record->Request = CreateInstance<FtpRequest>(kFtpRequestProgId);
  record->Response = CreateInstance<FtpResponse>(kFtpResponseProgId);
  record->Request->SetSession(record->Session);
  record->Session->SetTransferBusy(false);
  record->Session->SetRemoteAddress(server_->RemoteAddress());
  record->Session->SetConnectionOpen(true);
  record->Session->SetControlConnection(server_.get());
  server_->SetOwner(record.get());
  record_ = record.Detach();
  ftp::SendReply(*server_, ftp::FormatReply(220, host_.settings.welcomeMessage));
}

void LoopbackSession::Close() {
  ended_ = true;
  ftp::SessionRecord* record = std::exchange(record_, nullptr);
  if (!record) return;
  server_->SetOwner(nullptr);
  record->Connection = nullptr;
  if (record->Session) record->Session->DetachConnection();
  if (record->DataConnection) record->DataConnection->ServerObject = nullptr;
  record->Release();
}

}  // namespace quor::fuzz

// Every connect of the process comes here first (the executable's definition is found
// before the C library's). The server connects out only for PORT; on a shared machine
// such a connection could reach any service listening on loopback, so it is refused as
// a closed port would refuse it, and only the harness's own connections go through.
extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
  using Connect = int (*)(int, const sockaddr*, socklen_t);
  static const auto real = reinterpret_cast<Connect>(::dlsym(RTLD_NEXT, "connect"));
  const bool allowed =
      address && address->sa_family == AF_INET && length >= sizeof(sockaddr_in) &&
      quor::fuzz::AllowedPorts().count(
          ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port)) != 0;
  if (!allowed) {
    errno = ECONNREFUSED;
    return -1;
  }
  return real(fd, address, length);
}
