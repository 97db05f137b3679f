// The module's event sink: it reads each event's request, answers into its response, and
// leaves every event it has no business with as it found it.
#include "ftpserver/extensions/FtpExtensions.h"

#include <ctime>

#include "ftpserver/control/AuthenticationTypes.h"
#include "ftpserver/extensions/EntryFormat.h"
#include "ftpserver/extensions/ExtensionReplies.h"
#include "ftpserver/extensions/ListArguments.h"
#include "ftpserver/extensions/Listings.h"
#include "platform/BeneathRoot.h"
#include "platform/Text.h"

namespace quor {
namespace {

using ftpext::Answer;

// The facts a session chose with OPTS MLST, kept with the session.
constexpr const char* kFactsVariable = "ftpext.MlstFacts";

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

void Reply(FtpResponse& response, const Answer& answer) {
  response.SetStatus(answer.status);
  response.SetStatusText(answer.text);
}

class ExtensionSink : public SecureFtpServerEventSink {
 public:
  ExtensionSink(SecureFtpServer& server, const FtpExtensionOptions& options)
      : server_(server), options_(options) {}

  void OnCommand(const std::string& cmd, FtpRequest& request, FtpResponse& response) override {
    const std::string verb = Upper(cmd);
    // The parameters are the whole line, verb first; exactly what follows the verb's blank.
    const std::string line = request.Parameters().All();
    const std::string argument = line.size() > cmd.size() ? line.substr(cmd.size() + 1) : "";
    Ref<FtpSession> session = request.Session();
    if (verb == "FEAT") {
      return Reply(response, ftpext::FeatAnswer(server_.Authentication(), server_.RestartAllowed(),
                                                Facts(session)));
    }
    if (verb == "OPTS") {
      unsigned facts = Facts(session);
      Reply(response, ftpext::OptsAnswer(argument, &facts));
      if (session) session->Variables().SetItem(kFactsVariable, Variant(int32_t(facts)));
      return;
    }
    if (verb == "PBSZ" || verb == "PROT") {
      return AnswerProtection(verb, argument, session, response);
    }
    if (verb != "MDTM" && verb != "MFMT" && verb != "MLST" && verb != "MLSD") return;
    // A sink before us refused (a host's access rules): its answer stands and nothing is
    // done. 500 is the engine's own default for a host verb, not a refusal.
    if (response.Status() >= 400 && response.Status() != 500) return;
    Ref<FtpUser> user = session ? session->User() : nullptr;
    if (!user) return Reply(response, {530, "Please login with USER and PASS."});
    std::shared_ptr<const BeneathRoot> root = RootFor(session);
    if (!root) return Reply(response, {550, "No such file or directory."});
    const std::string& current = user->CurrentPath();
    if (verb == "MDTM") return Reply(response, ftpext::MdtmAnswer(*root, argument, current));
    if (verb == "MFMT") return Reply(response, ftpext::MfmtAnswer(*root, argument, current));
    if (verb == "MLST") {
      return Reply(response, ftpext::MlstAnswer(*root, argument, current, Facts(session)));
    }
    ftpext::ListingResult listing = ftpext::BuildMlsd(*root, argument, current, Facts(session));
    if (listing.status) return Reply(response, {listing.status, listing.text});
    response.SetData(StreamOf(listing.text));
    response.SetTransferDown(true);
    Reply(response, {150, "Opening ASCII mode data connection for MLSD."});
  }

  void OnRequest(SecureFtpServerEvent event, FtpRequest& request, FtpResponse& response) override {
    if (event == evList || event == evNameList) return ReplaceListing(event, request, response);
    if (event == evStatus) return AnswerStatusOfPath(request, response);
    // A sink before us refused: its answer stands.
    if (event != evSite || (response.Status() >= 400 && response.Status() != 502)) return;
    Ref<FtpSession> session = request.Session();
    Ref<FtpUser> user = session ? session->User() : nullptr;
    std::shared_ptr<const BeneathRoot> root = RootFor(session);
    if (!user || !root) return;
    Answer answer = ftpext::SiteChmodAnswer(*root, request.Parameters().All(), user->CurrentPath(),
                                            options_.readOnlyModes);
    if (answer.status) Reply(response, answer);
  }

 private:
  // The session's own root (a SessionRoot given at login) or the server's; none while the
  // server is stopped, whoever's root it would be.
  std::shared_ptr<const BeneathRoot> RootFor(const Ref<FtpSession>& session) const {
    std::shared_ptr<const BeneathRoot> root = server_.RootBeneath();
    if (root && session && session->OwnRoot()) return session->OwnRoot();
    return root;
  }

  void ReplaceListing(SecureFtpServerEvent event, FtpRequest& request, FtpResponse& response) {
    // A sink before us refused: its answer stands. With EndEvent on, List is raised once
    // more when the listing has gone (Completed): there is nothing left to replace.
    if (response.Status() >= 400 || request.Completed()) return;
    Ref<FtpSession> session = request.Session();
    Ref<FtpUser> user = session ? session->User() : nullptr;
    std::shared_ptr<const BeneathRoot> root = RootFor(session);
    if (!user || !root) return;
    const ftpext::ListArguments arguments = ftpext::ParseListArguments(request.Parameters().All());
    ftpext::ListingResult listing = ftpext::BuildLsListing(*root, arguments, user->CurrentPath(),
                                                           event == evList, ::time(nullptr));
    if (listing.status) {
      response.SetData(nullptr);
      return Reply(response, {listing.status, listing.text});
    }
    response.SetData(StreamOf(listing.text));
  }

  // STAT with a path (RFC 959): the path's listing on the control connection, as 213
  // lines. Without a path the engine's 211 server status stands.
  void AnswerStatusOfPath(FtpRequest& request, FtpResponse& response) {
    // A sink before us answered: its answer stands.
    if (response.Status() != 211) return;
    const std::string argument = request.Parameters().All();
    Ref<FtpSession> session = request.Session();
    Ref<FtpUser> user = session ? session->User() : nullptr;
    std::shared_ptr<const BeneathRoot> root = RootFor(session);
    if (argument.empty() || !user || !root) return;
    ftpext::ListArguments arguments = ftpext::ParseListArguments(argument);
    // The control connection cannot be aborted as a transfer can: no whole trees on it.
    arguments.recursive = false;
    ftpext::ListingResult listing =
        ftpext::BuildLsListing(*root, arguments, user->CurrentPath(), true, ::time(nullptr));
    if (listing.status) return Reply(response, {listing.status, listing.text});
    Reply(response, ftpext::StatusOfPathAnswer(argument, listing.text));
  }

  // PBSZ and PROT belong to the host's protection policy; a host that left them unanswered
  // gets the answers that match the server's Authentication, so FEAT's lines hold.
  void AnswerProtection(const std::string& verb, const std::string& argument,
                        const Ref<FtpSession>& session, FtpResponse& response) {
    const int32_t authentication = server_.Authentication();
    if (response.Status() != 500 ||
        !(authentication &
          (ftp::atImplicitControl | ftp::atExplicitControl | ftp::atExplicitAutoControl))) {
      return;
    }
    // RFC 4217: a protection level means nothing before the control connection is
    // protected; a 200 here would tell the client its data will be private when nothing
    // is negotiated yet.
    SecureTcp* control = session ? session->ControlConnection() : nullptr;
    if (verb == "PROT" && control && control->Protocol() == secureNone) {
      return Reply(response, {503, "Bad sequence of commands: send AUTH TLS first."});
    }
    if (verb == "PBSZ") return Reply(response, {200, "PBSZ=0"});
    const std::string inForce = (authentication & ftp::atSecureData) ? "P" : "C";
    // Before login no argument arrives; clients that ask so early ask for P.
    if (Upper(argument) == inForce || (argument.empty() && inForce == "P")) {
      return Reply(response, {200, "Protection level set to " + inForce + "."});
    }
    Reply(response, {536, "Requested PROT level not supported by this server."});
  }

  static unsigned Facts(const Ref<FtpSession>& session) {
    if (!session) return ftpext::kAllFacts;
    const Variant chosen = session->Variables().Item(kFactsVariable);
    auto facts = chosen.ToInt32();
    return chosen.IsEmpty() || !facts ? ftpext::kAllFacts : static_cast<unsigned>(*facts);
  }

  static Ref<QuorStream> StreamOf(const std::string& text) {
    Ref<QuorStream> stream = MakeRef<QuorStream>();
    stream->WriteText(text);
    stream->SetPosition(0);
    return stream;
  }

  // Not counted: the server holds this sink, so it outlives every event it raises.
  SecureFtpServer& server_;
  FtpExtensionOptions options_;
};

}  // namespace

HResult AttachFtpExtensions(SecureFtpServer& server, const FtpExtensionOptions& options,
                            uint32_t* cookie) {
  server.SetHostVerbsBeforeLogin({"OPTS"});
  server.SetFreeFormHostReplies(true);
  server.SetExtendedDataVerbs(true);
  server.SetRenameReplaces(true);
  // Every LIST and NLST is answered by ReplaceListing: the engine's own would be thrown away.
  server.SetListingsByHost(true);
  return server.Advise(MakeRef<ExtensionSink>(server, options), cookie);
}

}  // namespace quor
