/*
 * Exposes the request and response objects of an FTP command to hosts through member tables, which
 * pair a dispatch number and name with small lambdas over the C++ accessors. Each put converts the
 * host's Variant first and stores it only when that succeeds, so a refused value returns
 * kTypeMismatch and leaves the object unchanged. Session and Parameters have no put here: a host
 * can read them, but only C++ code can set the session.
 */
#include "outside/ftpobjects/FtpObjects.h"

namespace quor {
namespace {

// Writes *out only on success, so callers must test the result before using it.
HResult PutBool(const Variant& v, bool* out) {
  std::optional<bool> b = v.ToBool();
  if (!b) return kTypeMismatch;
  *out = *b;
  return kOk;
}

}  // namespace

// The collection is created here and no setter replaces it, which is why Parameters() can
// dereference it unchecked.
FtpRequest::FtpRequest() : parameters_(MakeRef<QuorStrings>()) {}

const MemberTable* FtpRequest::Members() const {
  using R = FtpRequest;
  // Built on the first call and shared by all instances, so the lambdas work on the object passed
  // in and must not capture one.
  static const MemberTable table =
      MemberTableBuilder<R>()
          .Get(1, "Session",
               [](R& r) -> Variant {
                 Ref<FtpSession> session = r.Session();
                 // A request without a session reads as an empty Variant, not as an object Variant
                 // holding null.
                 return session ? Variant(session) : Variant();
               })
          .Get(2, "Parameters", [](R& r) -> Variant { return Variant(r.ParametersRef()); })
          .GetPut(
              3, "Completed", [](R& r) -> Variant { return Variant(r.Completed()); },
              [](R& r, const Variant& v) -> HResult {
                bool completed = false;
                if (HResult hr = PutBool(v, &completed); Failed(hr)) return hr;
                r.SetCompleted(completed);
                return kOk;
              })
          .Build();
  return &table;
}

// A Status of 0 or 226 becomes 550, while 421 stays 421. StatusText and Data are left alone, and a
// second call changes nothing.
void FtpResponse::Cancel() {
  // A host that already refused with a status of its own keeps it; Cancel only makes sure
  // the command is refused.
  if (status_ < 400) status_ = 550;
}

const MemberTable* FtpResponse::Members() const {
  using R = FtpResponse;
  static const MemberTable table =
      MemberTableBuilder<R>()
          .GetPut(
              1, "Status", [](R& r) -> Variant { return Variant(r.Status()); },
              [](R& r, const Variant& v) -> HResult {
                std::optional<int32_t> status = v.ToInt32();
                if (!status) return kTypeMismatch;
                r.SetStatus(*status);
                return kOk;
              })
          .GetPut(
              2, "StatusText", [](R& r) -> Variant { return Variant(r.StatusText()); },
              [](R& r, const Variant& v) -> HResult {
                std::optional<std::string> text = v.ToText();
                if (!text) return kTypeMismatch;
                r.SetStatusText(std::move(*text));
                return kOk;
              })
          .GetPut(
              3, "Data",
              [](R& r) -> Variant {
                Ref<QuorStream> data = r.Data();
                return data ? Variant(data) : Variant();
              },
              [](R& r, const Variant& v) -> HResult {
                // Nothing takes the stream away: the host answers without a transfer.
                if (v.IsMissing()) {
                  r.SetData(nullptr);
                  return kOk;
                }
                if (v.type() != Variant::Type::Object) return kTypeMismatch;
                Ref<DispatchObject> object = v.Object();
                Ref<QuorStream> stream = RefCast<QuorStream>(object);
                // A null stream can mean a null object or an object of another class. Only the
                // second is an error; a null object goes on to clear Data, just as a missing value
                // does.
                if (object && !stream) return kTypeMismatch;
                r.SetData(std::move(stream));
                return kOk;
              })
          .GetPut(
              4, "TransferDown", [](R& r) -> Variant { return Variant(r.TransferDown()); },
              [](R& r, const Variant& v) -> HResult {
                bool down = false;
                if (HResult hr = PutBool(v, &down); Failed(hr)) return hr;
                r.SetTransferDown(down);
                return kOk;
              })
          .Method(5, "Cancel",
                  [](R& r, std::span<Variant> args, Variant*) -> HResult {
                    if (!args.empty()) return kBadParamCount;
                    r.Cancel();
                    return kOk;
                  })
          .GetPut(
              6, "DataSuccess", [](R& r) -> Variant { return Variant(r.DataSuccess()); },
              [](R& r, const Variant& v) -> HResult {
                bool success = false;
                if (HResult hr = PutBool(v, &success); Failed(hr)) return hr;
                r.SetDataSuccess(success);
                return kOk;
              })
          .Build();
  return &table;
}

}  // namespace quor
