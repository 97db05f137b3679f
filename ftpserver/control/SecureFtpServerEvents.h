// The host events of SecureFtpServer (_ISecureFtpServerEvents), by DISPID, and the typed
// C++ sink that decodes them.
//
// Events are raised synchronously to every connected sink in place order; a sink may be a
// plain dispatch object (Invoke receives the DISPID as a method call with the arguments in
// the order listed) or derive from SecureFtpServerEventSink and override the typed On...
// members. Objects arrive as dispatch references, texts as copies, Booleans as 16-bit
// values (-1/0), and Authenticate's Valid as a reference to the transport's own flag.
#pragma once

#include <cstdint>
#include <string>

#include "ftpserver/control/FtpExport.h"
#include "outside/ftpobjects/FtpObjects.h"
#include "outside/transport/Certificate.h"
#include "outside/transport/SecureTcp.h"
#include "platform/Dispatch.h"

namespace quor {

inline constexpr const char* kSecureFtpServerEventsIid = "{7EC3535A-603C-4F96-9361-8703C4645423}";

enum SecureFtpServerEvent : DispId {
  evCommand = 1,
  evChangeDirectoryUp = 2,
  evChangeWorkingDirectory = 3,
  evDelete = 4,
  evHelp = 5,
  evList = 6,
  evLogin = 7,
  evLogout = 8,
  evMakeDirectory = 9,
  evNameList = 10,
  evRemoveDirectory = 11,
  evRename = 12,
  evRetrieve = 13,
  evSessionInit = 14,
  evSessionEnd = 15,
  evSite = 16,
  evStatus = 17,
  evStore = 18,
  evStructureMount = 19,
  evAppend = 20,
  evError = 21,
  evAuthenticate = 22,
};

class QUOR_FTP_API SecureFtpServerEventSink : public DispatchObject {
 public:
  HResult Invoke(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result) override;

  virtual void OnCommand(const std::string& cmd, FtpRequest& request, FtpResponse& response) {}
  // Every event that carries only the request and the response (2 to 13, 16, 17, 19, 20).
  virtual void OnRequest(SecureFtpServerEvent event, FtpRequest& request,
                         FtpResponse& response) {}
  virtual void OnStore(FtpRequest& request, FtpResponse& response, bool unique) {}
  virtual void OnSessionInit(FtpSession& session) {}
  virtual void OnSessionEnd(FtpSession& session) {}
  // session is null when the connection had no session yet.
  virtual void OnError(FtpSession* session, int32_t number, const std::string& description) {}
  virtual void OnAuthenticate(SecureTcp* child, Certificate* remote, bool trustedRoot,
                              bool validDate, bool validSignature, int16_t& valid) {}
};

}  // namespace quor
