// The host events of SecurePop (_ISecurePopEvents), by DISPID, and the typed C++ sink that
// decodes them.
//
// Events are raised synchronously to every connected sink in place order, on the control's
// thread; a handler may call back into the control. A sink is a plain dispatch object
// (Invoke gets the DISPID as a method call, arguments in the order listed) or derives from
// SecurePopEventSink and overrides the typed On... members. Authenticate's Valid arrives as
// a reference to the flag the transport decides by.
#pragma once

#include <cstdint>
#include <string>

#include "outside/transport/Certificate.h"
#include "platform/Dispatch.h"
#include "popclient/MailExport.h"

namespace quor {

inline constexpr const char* kSecurePopEventsIid = "{9E69603B-CF41-11D3-B364-00C04F79563A}";

enum SecurePopEvent : DispId {
  evPopError = 1,         // Number, Description
  evPopProgress = 2,      // Method, Status, Reply, MessageNumber, Count, Size
  evPopState = 3,         // none
  evPopCertificate = 4,   // none
  evPopAuthenticate = 5,  // RemoteCertificate, TrustedRoot, ValidDate, ValidSignature, Valid (by ref)
};

class QUOR_MAIL_API SecurePopEventSink : public DispatchObject {
 public:
  HResult Invoke(DispId id, InvokeKind kind, std::span<Variant> args, Variant* result) override;

  virtual void OnError(int32_t number, const std::string& description) {}
  virtual void OnProgress(int32_t method, int32_t status, const std::string& reply,
                          int32_t messageNumber, int32_t count, int32_t size) {}
  virtual void OnState() {}
  virtual void OnCertificate() {}
  virtual void OnAuthenticate(Certificate* remote, bool trustedRoot, bool validDate,
                              bool validSignature, int16_t& valid) {}
};

}  // namespace quor
