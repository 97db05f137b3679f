// The smallest embedding of the FTP server: plain FTP on 127.0.0.1, one account, the root
// given on the command line. Prints "port N" once listening and exits 0 after the first
// session has ended (3 if none ended within a minute).
#include <cstdio>
#include <string>

#include "ftpserver/control/SecureFtpServer.h"
#include "platform/ClassTable.h"
#include "platform/ErrorInfo.h"
#include "platform/MessageLoop.h"

// The public headers stand on their own: no OpenSSL, no engine.
#if defined(OPENSSL_TYPES_H) || defined(OPENSSL_OPENSSLV_H) || defined(HEADER_SSL_H)
#error "a public header includes OpenSSL"
#endif
#if __has_include("ftpserver/engine/EngineHost.h")
#error "the engine's headers are installed"
#endif

namespace {

class Host : public quor::SecureFtpServerEventSink {
 public:
  void OnRequest(quor::SecureFtpServerEvent event, quor::FtpRequest& request,
                 quor::FtpResponse& response) override {
    if (event != quor::evLogin) return;
    quor::Ref<quor::FtpSession> session = request.Session();
    quor::Ref<quor::FtpUser> user = session ? session->User() : nullptr;
    if (!user || user->Name() != "host" || user->Password() != "secret") {
      response.SetStatus(530);
      response.SetStatusText("Login incorrect.");
    }
  }
  void OnSessionEnd(quor::FtpSession&) override { ended = true; }

  bool ended = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: installed_host ROOT\n");
    return 2;
  }
  quor::RegisterSecureFtpServerClasses();
  auto server = quor::CreateInstance<quor::SecureFtpServer>("Quor.SecureFtpServer");
  if (!server) return 4;
  auto host = quor::MakeRef<Host>();
  uint32_t cookie = 0;
  server->Advise(host, &cookie);
  server->SetAuthentication(quor::ftp::atNone);
  server->SetEndEvent(true);
  if (quor::Failed(server->Start(argv[1], 0, "127.0.0.1"))) {
    auto error = quor::TakeErrorInfo();
    std::fprintf(stderr, "Start failed: %s\n", error ? error->description.c_str() : "?");
    return 1;
  }
  std::printf("port %d\n", server->LocalPort());
  std::fflush(stdout);
  quor::MessageLoop::Current().RunUntil([&] { return host->ended; }, 60000);
  server->Stop();
  server->Unadvise(cookie);
  return host->ended ? 0 : 3;
}
