/*
 * Decodes an event call into the matching typed handler: the DISPID picks the handler, a short
 * argument list is refused before it runs, and the remaining values are converted.
 */
#include "popclient/SecurePopEvents.h"

namespace quor {

HResult SecurePopEventSink::Invoke(DispId id, InvokeKind kind, std::span<Variant> args,
                                   Variant* result) {
  if (kind != InvokeKind::Method) return kMemberNotFound;
  // A value that won't convert reads as 0, and the event is still delivered.
  auto number = [&](size_t i) { return i < args.size() ? args[i].ToInt32().value_or(0) : 0; };
  auto flag = [&](size_t i) { return i < args.size() && args[i].ToBool().value_or(false); };
  switch (id) {
    case evPopError:
      if (args.size() < 2) return kInvalidArgument;
      OnError(number(0), args[1].ToText().value_or(""));
      return kOk;
    case evPopProgress:
      if (args.size() < 6) return kInvalidArgument;
      OnProgress(number(0), number(1), args[2].ToText().value_or(""), number(3), number(4),
                 number(5));
      return kOk;
    case evPopState:
      OnState();
      return kOk;
    case evPopCertificate:
      OnCertificate();
      return kOk;
    case evPopAuthenticate: {
      if (args.size() < 5 || args[4].type() != Variant::Type::ByRef) return kInvalidArgument;
      // VARIANT_BOOL uses -1 for true and 0 for false. Starting from the caller's value means a
      // handler that leaves valid alone keeps the verdict unchanged.
      int16_t valid = args[4].Deref().ToBool().value_or(false) ? -1 : 0;
      // The raiser holds the certificate for the duration of the call.
      Ref<Certificate> remote = args[0].ObjectAs<Certificate>();
      OnAuthenticate(remote.get(), flag(1), flag(2), flag(3), valid);
      args[4].Deref() = Variant::Bool16Value(valid);
      return kOk;
    }
    default:
      return kMemberNotFound;
  }
}

}  // namespace quor
