// SecureTcp's automation surface: its members by DISPID, and how each call's arguments
// and each property's value are read. The C++ interface (SecureTcp.h) is the contract;
// this file only translates.
#include <optional>
#include <span>

#include "outside/transport/SecureTcp.h"
#include "platform/PropertyPut.h"

namespace quor {
namespace {

// Send's Data may be a byte array or a text; LimitCount 0 (or absent) sends all of it.
HResult DispatchSend(SecureTcp& c, std::span<Variant> args, Variant* result) {
  // Data is the one argument Send can't do without. The test also keeps args[0] below from reading
  // past an empty span.
  if (args.empty()) return kBadParamCount;
  // Text and arrays both come out as bytes here, so the rest of the call handles one form. A value
  // that yields none ends the call before anything is sent.
  std::optional<ByteArray> bytes = args[0].Deref().ToBytes();
  if (!bytes) return kTypeMismatch;
  int32_t limit = 0;
  // An absent LimitCount takes the default 0; one that can't be read as a number ends the call
  // with ArgInt32's own error, again before anything is sent.
  if (HResult hr = ArgInt32(args, 1, 0, &limit); Failed(hr)) return hr;
  size_t size = bytes->size();
  // The limit can only shorten the send: with 10 bytes, a limit of 4 sends 4 and a limit of 100
  // sends 10. Testing limit > 0 first makes a negative one act like 0 and keeps the cast from
  // turning -1 into a huge size.
  if (limit > 0 && static_cast<size_t>(limit) < size) size = static_cast<size_t>(limit);
  size_t sent = 0;
  HResult hr = c.Send(bytes->data(), size, &sent);
  // Stored before hr is passed on, so a failed Send still leaves the count it put in sent, or 0 if
  // it set none.
  if (result) *result = Variant(static_cast<int32_t>(sent));
  return hr;
}

// Receive(Data): Data (by reference) gets a new byte array; it is also the result.
HResult DispatchReceive(SecureTcp& c, std::span<Variant> args, Variant* result) {
  ByteArray bytes;
  HResult hr = c.Receive(&bytes);
  // The argument gets a copy and the result then takes the array itself. In the other order the
  // argument would be given a moved-from array. With no argument the bytes come back only as the
  // result.
  if (!args.empty()) args[0].Deref() = Variant(bytes);
  if (result) *result = Variant(std::move(bytes));
  return hr;
}

// Search(Data, Token, Count): Data and Count by reference; the result is Count.
HResult DispatchSearch(SecureTcp& c, std::span<Variant> args, Variant* result) {
  // Data and Token are required, Count is not: two arguments are enough, and the third is written
  // only if it is there.
  if (args.size() < 2) return kBadParamCount;
  std::optional<ByteArray> token = args[1].Deref().ToBytes();
  if (!token) return kTypeMismatch;
  ByteArray bytes;
  size_t count = 0;
  // The view borrows token's storage, so token must outlive the call. Its explicit length lets a
  // token hold zero bytes without being cut short at the first one.
  HResult hr = c.Search(
      &bytes, std::string_view(reinterpret_cast<const char*>(token->data()), token->size()),
      &count);
  // The by-reference arguments are overwritten whatever hr says: after a failure Data holds what
  // Search left in bytes, an empty array if it left nothing. Writing only after the search also
  // means Token has been used by the time Data changes.
  args[0].Deref() = Variant(std::move(bytes));
  if (args.size() > 2) args[2].Deref() = Variant(static_cast<int32_t>(count));
  if (result) *result = Variant(static_cast<int32_t>(count));
  return hr;
}

// Every argument may be absent: texts default to "" and ports to 0. The first one that can't be
// converted ends the call, so Connect runs only with four readable values. Port ranges are not
// checked here; the numbers go on as given.
HResult DispatchConnect(SecureTcp& c, std::span<Variant> args, Variant*) {
  std::string host, localHost;
  int32_t port = 0, localPort = 0;
  if (HResult hr = ArgText(args, 0, "", &host); Failed(hr)) return hr;
  if (HResult hr = ArgInt32(args, 1, 0, &port); Failed(hr)) return hr;
  if (HResult hr = ArgText(args, 2, "", &localHost); Failed(hr)) return hr;
  if (HResult hr = ArgInt32(args, 3, 0, &localPort); Failed(hr)) return hr;
  return c.Connect(host, port, localHost, localPort);
}

}  // namespace

// The table is built on the first call and then shared by every SecureTcp, which is why each
// handler receives its object as a parameter and captures nothing. Callers may keep a DISPID once
// they have looked it up, so a number has to stay with its member. The numbers are written out and
// don't follow from position: 25 stands after 27.
const MemberTable* SecureTcp::Members() const {
  using B = MemberTableBuilder<SecureTcp>;
  static const MemberTable table =
      B().Method(1, "Connect", DispatchConnect)
          .Method(2, "Send", DispatchSend)
          .Method(3, "Receive", DispatchReceive)
          .Method(4, "Search", DispatchSearch)
          .Method(5, "Close", [](SecureTcp& c, std::span<Variant>, Variant*) { return c.Close(); })
          .Get(6, "State", [](SecureTcp& c) -> Variant { return c.State(); })
          .Method(7, "Abort", [](SecureTcp& c, std::span<Variant>, Variant*) { return c.Abort(); })
          .GetPut(
              8, "Timeout", [](SecureTcp& c) -> Variant { return c.Timeout(); },
              PutAs<int32_t>(&SecureTcp::SetTimeout))
          .GetPut(
              9, "ReceiveBufferSize", [](SecureTcp& c) -> Variant { return c.ReceiveBufferSize(); },
              PutAs<int32_t>(&SecureTcp::SetReceiveBufferSize))
          .GetPut(
              10, "SendBufferSize", [](SecureTcp& c) -> Variant { return c.SendBufferSize(); },
              PutAs<int32_t>(&SecureTcp::SetSendBufferSize))
          .GetPut(
              11, "Socket", [](SecureTcp& c) -> Variant { return c.Socket(); },
              PutAs<int32_t>(&SecureTcp::AdoptSocket))
          .Get(12, "RemoteAddress", [](SecureTcp& c) -> Variant { return c.RemoteAddress(); })
          .Get(13, "RemotePort", [](SecureTcp& c) -> Variant { return c.RemotePort(); })
          .Get(14, "LocalAddress", [](SecureTcp& c) -> Variant { return c.LocalAddress(); })
          .Get(15, "Blocked", [](SecureTcp& c) -> Variant { return c.Blocked(); })
          .GetPut(
              16, "Ref", [](SecureTcp& c) -> Variant { return static_cast<int64_t>(c.Ref()); },
              [](SecureTcp& c, const Variant& v) -> HResult {
                // Ref travels as a signed 64-bit number in both directions. With 64-bit pointers a
                // value with the top bit set reads as negative and is restored when put back: all
                // ones reads as -1, and putting -1 stores all ones again.
                auto n = v.ToInt64();
                if (!n) return kTypeMismatch;
                c.SetRef(static_cast<uintptr_t>(*n));
                return kOk;
              })
          .Method(17, "Trace",
                  [](SecureTcp& c, std::span<Variant> args, Variant*) -> HResult {
                    // Without an argument Trace is called with "", not refused.
                    std::string file;
                    if (HResult hr = ArgText(args, 0, "", &file); Failed(hr)) return hr;
                    return c.Trace(file);
                  })
          .GetPut(
              18, "Client", [](SecureTcp& c) -> Variant { return c.Client(); },
              PutAs<bool>(&SecureTcp::SetClient))
          .Get(19, "LocalPort", [](SecureTcp& c) -> Variant { return c.LocalPort(); })
          .GetPut(
              20, "Certificate", [](SecureTcp& c) -> Variant { return c.GetCertificate(); },
              [](SecureTcp& c, const Variant& v) -> HResult {
                // Putting a missing value does the same as the ClearCertificate method. It is
                // tested before the type, since the check below accepts nothing but an object.
                if (v.IsMissing()) {
                  c.ClearCertificate();
                  return kOk;
                }
                if (v.type() != Variant::Type::Object) return kTypeMismatch;
                // Qualified because inside a SecureTcp member the plain name Ref finds the method
                // Ref(), not the smart pointer template.
                quor::Ref<Certificate> cert = v.ObjectAs<Certificate>();
                // An object of another class gives an empty reference. Stopping here leaves the
                // present certificate in place and keeps SetCertificate from being handed nothing.
                if (!cert) return kTypeMismatch;
                c.SetCertificate(std::move(cert));
                return kOk;
              })
          .GetPut(
              21, "Protocol", [](SecureTcp& c) -> Variant { return c.Protocol(); },
              PutAs<int32_t>(&SecureTcp::SetProtocol))
          .Method(22, "ClearCertificate",
                  [](SecureTcp& c, std::span<Variant>, Variant*) -> HResult {
                    c.ClearCertificate();
                    return kOk;
                  })
          .GetPut(
              23, "ClientAuthentication",
              [](SecureTcp& c) -> Variant { return c.ClientAuthentication(); },
              PutAs<bool>(&SecureTcp::SetClientAuthentication))
          .Get(24, "RemoteCertificate",
               [](SecureTcp& c) -> Variant { return c.RemoteCertificate(); })
          .GetPut(
              26, "HandshakeTimeout", [](SecureTcp& c) -> Variant { return c.HandshakeTimeout(); },
              PutAs<int32_t>(&SecureTcp::SetHandshakeTimeout))
          .GetPut(
              27, "OutputLimit",
              [](SecureTcp& c) -> Variant { return static_cast<int64_t>(c.OutputLimit()); },
              [](SecureTcp& c, const Variant& v) -> HResult {
                auto n = v.ToInt64();
                // A negative limit must stop here, as the cast to size_t would make -1 the largest
                // size there is. Zero passes.
                if (!n || *n < 0) return kTypeMismatch;
                c.SetOutputLimit(static_cast<size_t>(*n));
                return kOk;
              })
          .GetPut(
              25, "InputLimit",
              [](SecureTcp& c) -> Variant { return static_cast<int64_t>(c.InputLimit()); },
              [](SecureTcp& c, const Variant& v) -> HResult {
                auto n = v.ToInt64();
                // Stricter than OutputLimit: 0 is refused as well, so 1 is the smallest limit that
                // gets through.
                if (!n || *n <= 0) return kTypeMismatch;
                c.SetInputLimit(static_cast<size_t>(*n));
                return kOk;
              })
          .Build();
  // Points at the static table, which stays for the rest of the program; the caller doesn't own
  // it.
  return &table;
}

}  // namespace quor
