#include "hosts/quorftpd/HostSink.h"

#include <cctype>
#include <iostream>
#include <string>

namespace quorftpd {

using namespace quor;

namespace {

class Host : public SecureFtpServerEventSink {
 public:
  Host(std::shared_ptr<SiteAccess> access, bool hashLogin, const TlsOptions& tls,
       int32_t authentication, bool extensions)
      : access_(std::move(access)),
        hashLogin_(hashLogin),
        tls_(tls),
        authentication_(authentication),
        extensions_(extensions) {}

  void OnRequest(SecureFtpServerEvent event, FtpRequest& request, FtpResponse& response) override {
    // A transfer's second event (EndEvent, for --xferlog) comes when it is over: nothing to
    // decide then.
    if (request.Completed()) return;
    switch (event) {
      case evLogin:
        CheckLogin(request, response);
        break;
      case evRetrieve:
      case evAppend:
      case evList:
      case evNameList:
        RefuseUnprotectedTransfer(authentication_, request, response);
        break;
      default:
        break;
    }
  }

  void OnStore(FtpRequest& request, FtpResponse& response, bool) override {
    if (request.Completed()) return;
    RefuseUnprotectedTransfer(authentication_, request, response);
  }

  void OnSessionEnd(FtpSession& session) override { access_->SessionEnded(session); }

  void OnCommand(const std::string& cmd, FtpRequest& request, FtpResponse& response) override {
    std::string verb;
    for (char c : cmd) verb += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::string argument = request.Parameters().Count() > 1 ? request.Parameters().Item(2) : "";
    for (char& c : argument) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // The module's refusal of PROT before AUTH (RFC 4217) stands.
    if (extensions_ && verb == "PROT" && response.Status() == 503) return;
    if (AnswerProtectionCommand(verb, argument, authentication_, response)) {
      NoteProtection(verb, argument, request, response);
      return;
    }
    if (extensions_) {
      // The module answered FEAT, OPTS and the rest before us; a transfer it started
      // (MLSD) obeys the same protection rule as every other.
      if (response.Data() && response.Status() < 400) {
        RefuseUnprotectedTransfer(authentication_, request, response);
        if (response.Status() >= 400) response.SetData(nullptr);
      }
      if (verb != "EPSV" && verb != "EPRT") return;
    }
    if (verb == "FEAT") {
      Reply(response, 211,
            "Features:\r\n" + ProtectionFeatures(authentication_) +
                " SIZE\r\n REST STREAM\r\n UTF8\r\nEnd");
    } else if (verb == "OPTS" && argument == "UTF8") {
      Reply(response, 200, "UTF8 mode always on.");
    } else if (verb == "EPSV" || verb == "EPRT") {
      // Reached only while the engine leaves them to the host (ExtendedDataVerbs off):
      // clients fall back to PASV and PORT when the extended forms are refused.
      Reply(response, 502, verb + " command not implemented.");
    }
  }

 private:
  void CheckLogin(FtpRequest& request, FtpResponse& response) {
    Ref<FtpSession> session = request.Session();
    Ref<FtpUser> user = session ? session->User() : nullptr;
    if (!user) return;
    if (RefuseLoginWithoutCertificate(tls_, request, response)) return;
    std::string password = user->Password();
    // The hash login always yields 256 bytes: the password padded with zero bytes.
    if (hashLogin_) password = password.substr(0, password.find('\0'));
    // Anonymous users send an e-mail address or anything else as the password.
    if (!access_->IsAnonymousName(user->Name()) && !access_->Users()->Check(user->Name(), password)) {
      response.SetStatus(530);
      response.SetStatusText("Login incorrect.");
      // The address comes before anything the client chose, so a user name written to
      // look like this line cannot frame another address (fail2ban reads the first).
      std::cerr << "quorftpd: login refused from " << session->RemoteAddress() << " for user "
                << PrintableName(user->Name()) << std::endl;
      return;
    }
    (void)access_->Admit(*session, *user, response);
  }

  static void Reply(FtpResponse& response, int32_t status, const std::string& text) {
    response.SetStatus(status);
    response.SetStatusText(text);
  }

  void OnAuthenticate(SecureTcp*, Certificate* remote, bool, bool, bool, int16_t& valid) override {
    NoteClientCertificate(remote, valid);
  }

  std::shared_ptr<SiteAccess> access_;
  bool hashLogin_;
  TlsOptions tls_;
  int32_t authentication_;
  bool extensions_;
};

}  // namespace

Ref<SecureFtpServerEventSink> MakeHostSink(std::shared_ptr<SiteAccess> access, bool hashLogin, const TlsOptions& tls,
                                           int32_t authentication, bool extensions) {
  return MakeRef<Host>(std::move(access), hashLogin, tls, authentication, extensions);
}

}  // namespace quorftpd
