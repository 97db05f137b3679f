#include "outside/ftpobjects/FtpObjects.h"

#include <algorithm>

#include "outside/transport/SecureTcp.h"
#include "platform/Enumerator.h"

namespace quor {
namespace {

// A position is a number; a text is always an Id, even one made of digits, so that the
// two ways of asking can never be confused.
bool IsPosition(const Variant& v) {
  auto t = v.type();
  return t == Variant::Type::Int32 || t == Variant::Type::Int64 || t == Variant::Type::Bool;
}

// Ends the session's client connection, if it still has one. The close may notify the
// server synchronously, which then forgets the connection; the caller holds the session.
void CloseConnection(FtpSession& session) {
  if (session.ConnectionOpen() && session.ControlConnection() != nullptr) {
    session.ControlConnection()->Close();
  }
}

}  // namespace

Ref<FtpSession> FtpSessions::Item(const Variant& index) const {
  const Variant& key = index.Deref();
  if (IsPosition(key)) {
    std::optional<int32_t> n = key.ToInt32();
    if (!n || *n < 1 || *n > Count()) return {};
    return list_[static_cast<size_t>(*n - 1)];
  }
  if (key.type() != Variant::Type::Text) return {};
  auto it = std::find_if(list_.begin(), list_.end(),
                         [&](const Ref<FtpSession>& s) { return s->Id() == key.Text(); });
  return it == list_.end() ? Ref<FtpSession>() : *it;
}

Ref<FtpSession> FtpSessions::Remove(const Variant& index) {
  Ref<FtpSession> session = Item(index);
  if (!session) return {};
  // Out of the list before the close, so that whatever the close notification does to
  // the collection, it no longer finds this session in it.
  Take(session.get());
  CloseConnection(*session);
  return session;
}

void FtpSessions::Clear() {
  // Clearing ends every session as Remove ends one; a snapshot, because closing may let
  // the server edit the list while we walk it.
  std::vector<Ref<FtpSession>> sessions = std::move(list_);
  list_.clear();
  for (const Ref<FtpSession>& session : sessions) CloseConnection(*session);
}

bool FtpSessions::Contains(const FtpSession* session) const {
  return std::any_of(list_.begin(), list_.end(),
                     [&](const Ref<FtpSession>& s) { return s.get() == session; });
}

bool FtpSessions::Take(const FtpSession* session) {
  auto it = std::find_if(list_.begin(), list_.end(),
                         [&](const Ref<FtpSession>& s) { return s.get() == session; });
  if (it == list_.end()) return false;
  list_.erase(it);
  return true;
}

const MemberTable* FtpSessions::Members() const {
  using C = FtpSessions;
  static const MemberTable table =
      MemberTableBuilder<C>()
          .Indexed(kDispIdValue, "Item",
                   [](C& c, std::span<Variant> args, Variant* r) -> HResult {
                     if (args.size() != 1) return kBadParamCount;
                     Ref<FtpSession> session = c.Item(args[0]);
                     if (!session) return kBadIndex;
                     if (r) *r = Variant(session);
                     return kOk;
                   })
          .Get(1, "Count", [](C& c) -> Variant { return Variant(c.Count()); })
          .Get(kDispIdNewEnum, "_NewEnum",
               [](C& c) -> Variant {
                 std::vector<Variant> items(c.SessionList().begin(), c.SessionList().end());
                 return Variant(MakeRef<Enumerator>(std::move(items)));
               })
          .Method(3, "Clear",
                  [](C& c, std::span<Variant> args, Variant*) -> HResult {
                    if (!args.empty()) return kBadParamCount;
                    c.Clear();
                    return kOk;
                  })
          .Method(5, "Remove",
                  [](C& c, std::span<Variant> args, Variant* r) -> HResult {
                    if (args.size() != 1) return kBadParamCount;
                    Ref<FtpSession> session = c.Remove(args[0]);
                    if (!session) return kBadIndex;
                    if (r) *r = Variant(session);
                    return kOk;
                  })
          .Method(6, "Add",
                  [](C& c, std::span<Variant> args, Variant*) -> HResult {
                    if (args.size() != 1) return kBadParamCount;
                    const Variant& arg = args[0].Deref();
                    if (arg.type() != Variant::Type::Object) return kTypeMismatch;
                    Ref<FtpSession> session = arg.ObjectAs<FtpSession>();
                    if (!session) return kTypeMismatch;
                    c.Add(std::move(session));
                    return kOk;
                  })
          .Build();
  return &table;
}

}  // namespace quor
