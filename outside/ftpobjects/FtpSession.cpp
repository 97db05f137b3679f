#include "outside/ftpobjects/FtpObjects.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>

#include "platform/MessageLoop.h"

namespace quor {
namespace {

constexpr uint64_t kMsPerMinute = 60000;

// Ids are handed to hosts to find a session again (Sessions.Item(Id)), so they must not
// repeat within a process; the process id keeps them apart across servers that share a
// log. A letter in front keeps an Id from ever reading as a position number.
std::string NextSessionId() {
  static std::atomic<uint64_t> counter{0};
  return "S" + std::to_string(::getpid()) + "." + std::to_string(++counter);
}

}  // namespace

FtpSession::FtpSession()
    : id_(NextSessionId()), variables_(MakeRef<FtpVariables>()), idleReference_(TickCount()) {}

int32_t FtpSession::IdleTime() const {
  uint64_t now = TickCount();
  if (now <= idleReference_) return 0;
  uint64_t minutes = (now - idleReference_) / kMsPerMinute;
  return static_cast<int32_t>(
      std::min<uint64_t>(minutes, static_cast<uint64_t>(std::numeric_limits<int32_t>::max())));
}

void FtpSession::SetIdleTime(int32_t minutes) {
  uint64_t now = TickCount();
  uint64_t back = static_cast<uint64_t>(std::max(minutes, 0)) * kMsPerMinute;
  // The tick starts near zero at boot; a reference before it would wrap round.
  idleReference_ = back >= now ? 0 : now - back;
}

void FtpSession::DetachConnection() {
  connectionOpen_ = false;
  controlConnection_ = nullptr;
}

const MemberTable* FtpSession::Members() const {
  using S = FtpSession;
  static const MemberTable table =
      MemberTableBuilder<S>()
          .Get(1, "Id", [](S& s) -> Variant { return Variant(s.Id()); })
          .Get(2, "Variables",
               [](S& s) -> Variant { return Variant(Ref<FtpVariables>(&s.Variables())); })
          .GetPut(
              3, "IdleTime", [](S& s) -> Variant { return Variant(s.IdleTime()); },
              [](S& s, const Variant& v) -> HResult {
                std::optional<int32_t> minutes = v.ToInt32();
                if (!minutes) return kTypeMismatch;
                s.SetIdleTime(*minutes);
                return kOk;
              })
          .GetPut(
              4, "User",
              [](S& s) -> Variant {
                Ref<FtpUser> user = s.User();
                return user ? Variant(user) : Variant();
              },
              [](S& s, const Variant& v) -> HResult {
                // Nothing (an empty or null object) takes the user away.
                if (v.IsMissing()) {
                  s.SetUser(nullptr);
                  return kOk;
                }
                if (v.type() != Variant::Type::Object) return kTypeMismatch;
                Ref<DispatchObject> object = v.Object();
                if (!object) {
                  s.SetUser(nullptr);
                  return kOk;
                }
                Ref<FtpUser> user = RefCast<FtpUser>(object);
                if (!user) return kTypeMismatch;
                s.SetUser(std::move(user));
                return kOk;
              })
          .GetPut(
              5, "RemoteAddress", [](S& s) -> Variant { return Variant(s.RemoteAddress()); },
              [](S& s, const Variant& v) -> HResult {
                std::optional<std::string> address = v.ToText();
                if (!address) return kTypeMismatch;
                s.SetRemoteAddress(std::move(*address));
                return kOk;
              })
          .Build();
  return &table;
}

}  // namespace quor
