/*
 * Turns a dispatch call into a typed virtual call: the id picks the case, arguments are unpacked
 * by position, and the handler runs before Invoke returns. A required object that cannot be
 * obtained yields kInvalidArgument and no handler runs, while unreadable scalars fall back to
 * false, zero or empty text.
 */
#include "ftpserver/control/SecureFtpServerEvents.h"

namespace quor {
namespace {

// Null covers both an index past the end and an argument that yields no T, so callers need one
// test.
template <class T>
T* ArgObject(std::span<Variant> args, size_t i) {
  if (i >= args.size()) return nullptr;
  Ref<T> r = args[i].ObjectAs<T>();
  return r.get();  // the raiser holds the object for the duration of the call
}

}  // namespace

HResult SecureFtpServerEventSink::Invoke(DispId id, InvokeKind kind, std::span<Variant> args,
                                         Variant* result) {
  if (kind != InvokeKind::Method) return kMemberNotFound;
  switch (id) {
    case evCommand: {
      auto* request = ArgObject<FtpRequest>(args, 1);
      auto* response = ArgObject<FtpResponse>(args, 2);
      if (!request || !response) return kInvalidArgument;
      // Reading args[0] is in range: a non-null response came from index 2, so at least three
      // arguments exist.
      OnCommand(args[0].ToText().value_or(""), *request, *response);
      return kOk;
    }
    case evStore: {
      auto* request = ArgObject<FtpRequest>(args, 0);
      auto* response = ArgObject<FtpResponse>(args, 1);
      if (!request || !response || args.size() < 3) return kInvalidArgument;
      OnStore(*request, *response, args[2].ToBool().value_or(false));
      return kOk;
    }
    case evSessionInit:
    case evSessionEnd: {
      auto* session = ArgObject<FtpSession>(args, 0);
      if (!session) return kInvalidArgument;
      if (id == evSessionInit) {
        OnSessionInit(*session);
      } else {
        OnSessionEnd(*session);
      }
      return kOk;
    }
    case evError: {
      if (args.size() < 3) return kInvalidArgument;
      OnError(ArgObject<FtpSession>(args, 0), args[1].ToInt32().value_or(0),
              args[2].ToText().value_or(""));
      return kOk;
    }
    case evAuthenticate: {
      if (args.size() < 6 || args[5].type() != Variant::Type::ByRef) return kInvalidArgument;
      // Seeded from the caller's flag, so a handler that leaves valid untouched keeps the caller's
      // decision when it is written back below.
      int16_t valid = args[5].Deref().ToBool().value_or(false) ? -1 : 0;
      OnAuthenticate(ArgObject<SecureTcp>(args, 0), ArgObject<Certificate>(args, 1),
                     args[2].ToBool().value_or(false), args[3].ToBool().value_or(false),
                     args[4].ToBool().value_or(false), valid);
      args[5].Deref() = Variant::Bool16Value(valid);
      return kOk;
    }
    default: {
      // Ids without their own case land here: 12 passes, 0 and 23 are refused.
      if (id < evCommand || id > evAuthenticate) return kMemberNotFound;
      auto* request = ArgObject<FtpRequest>(args, 0);
      auto* response = ArgObject<FtpResponse>(args, 1);
      if (!request || !response) return kInvalidArgument;
      OnRequest(static_cast<SecureFtpServerEvent>(id), *request, *response);
      return kOk;
    }
  }
}

}  // namespace quor
