// LIST and NLST: the listing is built before the event, then sent like any download.
#include "ftpserver/engine/CommandHandlers.h"
#include "ftpserver/engine/EngineHost.h"
#include "ftpserver/engine/Listing.h"
#include "ftpserver/engine/SessionRoot.h"
#include "ftpserver/engine/Transfers.h"
#include "platform/ClassTable.h"

namespace quor::ftp {
namespace {

void HandleListing(SecureTcp& connection, SessionRecord& record, Command command) {
  FtpResponse& response = *record.Response;
  Ref<QuorStream> stream = CreateInstance<QuorStream>(kQuorStreamProgId);
  const auto root = SessionRootOf(record);
  if (stream && root && !record.Server->Settings().listingsByHost) {
    Ref<FtpUser> user = record.Session->User();
    // A listing that cannot be made is simply empty: the client learns no more about
    // paths outside its tree than about names that do not exist.
    BuildListing(*root,
                 record.Request->Parameters().All(),
                 user ? user->CurrentPath() : std::string("\\"), command == cmdList, *stream);
  }
  response.SetStatus(150);
  response.SetStatusText(response.StatusText() +
                         "Opening ASCII mode data connection for file list.");
  response.SetData(stream);
  RaiseRequestEvent(record, command == cmdList ? evList : evNameList);
  StartTransfer(connection, record, true, command);
}

}  // namespace

void HandleList(SecureTcp& connection, SessionRecord& record, const CommandLine&) {
  HandleListing(connection, record, cmdList);
}

void HandleNlst(SecureTcp& connection, SessionRecord& record, const CommandLine&) {
  HandleListing(connection, record, cmdNlst);
}

}  // namespace quor::ftp
