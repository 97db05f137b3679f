/*
 * Exercises the FTP session objects that scripts see: users, sessions, the session collection,
 * variables, responses and requests. Many checks set a value through one route and read it through
 * another, such as a C++ setter and a late-bound name or DISPID, so both must reach the same
 * state. The removal test uses a real socket pair and runs the message loop, since the connection
 * closes through it.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>

#include "outside/ftpobjects/FtpObjects.h"
#include "outside/transport/SecureTcp.h"
#include "platform/ClassTable.h"
#include "platform/MessageLoop.h"

namespace quor {
namespace {

// In milliseconds, the unit of TickCount().
constexpr uint64_t kMinute = 60000;

TEST(FtpUserTest, CurrentPathAlwaysEndsInABackslash) {
  auto user = MakeRef<FtpUser>();
  EXPECT_EQ(user->CurrentPath(), "\\");
  const std::pair<std::string, std::string> cases[] = {
      {"\\pub", "\\pub\\"}, {"\\pub\\docs\\", "\\pub\\docs\\"}, {"", "\\"}, {"\\", "\\"}};
  for (const auto& [put, read] : cases) {
    ASSERT_EQ(user->PutByName("CurrentPath", Variant(put)), kOk);
    Variant v;
    // Written by name but read by DISPID, which ties number 5 to CurrentPath.
    ASSERT_EQ(user->GetProperty(5, &v), kOk);
    EXPECT_EQ(v.Text(), read) << "put " << put;
  }
}

TEST(FtpSessionTest, IdleTimeCountsWholeMinutesSinceTheReference) {
  auto session = MakeRef<FtpSession>();
  EXPECT_EQ(session->IdleTime(), 0);

  // 3 minutes and 59 seconds are 239000 ms. Divided by 60000 that is 3.98, so the expected 3 shows
  // that the part of a minute is dropped and not rounded.
  session->SetIdleReference(TickCount() - 3 * kMinute - 59000);
  EXPECT_EQ(session->IdleTime(), 3);

  // Putting 0 moves the reference to the present, so counting starts again.
  ASSERT_EQ(session->PutProperty(3, Variant(0)), kOk);
  EXPECT_EQ(session->IdleTime(), 0);
  // The clock runs on between the two calls, so the check allows a second instead of asking for
  // equality.
  EXPECT_LE(TickCount() - session->IdleReference(), 1000u);

  session->SetIdleTime(7);
  Variant v;
  ASSERT_EQ(session->GetByName("IdleTime", &v), kOk);
  EXPECT_EQ(v.ToInt32(), 7);

  // This many minutes is about 1.3e14 ms, far more than the tick count. An unsigned subtraction
  // would wrap to a huge reference, so the result is held at 0.
  session->SetIdleTime(std::numeric_limits<int32_t>::max());
  EXPECT_EQ(session->IdleReference(), 0u) << "a reference before the first tick is clamped";
}

TEST(FtpSessionsTest, ItemFindsByPositionOrById) {
  auto sessions = MakeRef<FtpSessions>();
  auto a = MakeRef<FtpSession>();
  auto b = MakeRef<FtpSession>();
  sessions->Add(a);
  sessions->Add(b);
  EXPECT_NE(a->Id(), b->Id());

  EXPECT_EQ(sessions->Item(Variant(1)), a);
  EXPECT_EQ(sessions->Item(Variant(2)), b);
  // A text argument is compared with the session's Id, so b is found here without its position.
  EXPECT_EQ(sessions->Item(Variant(b->Id())), b);
  EXPECT_FALSE(sessions->Item(Variant(0)));
  EXPECT_FALSE(sessions->Item(Variant(3)));
  EXPECT_FALSE(sessions->Item(Variant("1"))) << "a text is an Id, never a position";

  Variant found;
  std::vector<Variant> byId{Variant(a->Id())};
  ASSERT_EQ(sessions->Invoke(kDispIdValue, InvokeKind::PropertyGet, byId, &found), kOk);
  EXPECT_EQ(found.ObjectAs<FtpSession>(), a);
  // By C++ call a miss is an empty reference; through Invoke the same miss is reported as
  // kBadIndex.
  std::vector<Variant> missing{Variant(9)};
  EXPECT_EQ(sessions->Invoke(kDispIdValue, InvokeKind::PropertyGet, missing, &found), kBadIndex);
}

TEST(FtpSessionsTest, IdsStayUniqueAcrossManySessions) {
  std::set<std::string> ids;
  // Each session is released at the end of its round, so this also checks that the Id of a session
  // already gone is not given out again.
  for (int i = 0; i < 1000; ++i) ids.insert(MakeRef<FtpSession>()->Id());
  EXPECT_EQ(ids.size(), 1000u);
}

TEST(FtpSessionsTest, RemoveTakesTheSessionOutAndClosesItsConnection) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  auto connection = MakeRef<SecureTcp>();
  // The connection takes over fds[0]; the test keeps fds[1] as the peer and closes only that one.
  ASSERT_EQ(connection->AdoptSocket(fds[0]), kOk);

  auto sessions = MakeRef<FtpSessions>();
  auto idle = MakeRef<FtpSession>();
  auto open = MakeRef<FtpSession>();
  open->SetControlConnection(connection.get());
  open->SetConnectionOpen(true);
  sessions->Add(idle);
  sessions->Add(open);

  Variant removed;
  ASSERT_EQ(sessions->CallByName("Remove", {Variant(open->Id())}, &removed), kOk);
  EXPECT_EQ(removed.ObjectAs<FtpSession>(), open);
  EXPECT_EQ(sessions->Count(), 1);
  EXPECT_FALSE(sessions->Contains(open.get()));

  // The peer sees the end of the stream once the graceful close has gone through.
  char byte = 0;
  // recv gives 0 only at the end of the stream. While the connection is open with nothing to read,
  // MSG_DONTWAIT makes it return -1 at once, so the loop keeps running and can carry the close
  // through.
  bool ended = MessageLoop::Current().RunUntil(
      [&] { return ::recv(fds[1], &byte, 1, MSG_DONTWAIT) == 0; }, 5000);
  EXPECT_TRUE(ended);
  ::close(fds[1]);

  // One session is left, so position 5 matches nothing and the result is empty.
  EXPECT_FALSE(sessions->Remove(Variant(5)));
  EXPECT_TRUE(sessions->Remove(Variant(1))) << "a session without a connection just leaves";
  EXPECT_EQ(sessions->Count(), 0);
}

TEST(FtpVariablesTest, ItemIsKeyedByNameWithoutCase) {
  auto session = MakeRef<FtpSession>();
  Variant v;
  ASSERT_EQ(session->GetByName("Variables", &v), kOk);
  Ref<DispatchObject> variables = v.Object();
  ASSERT_TRUE(variables);

  // For an indexed property put, the key comes first and the new value last.
  std::vector<Variant> put{Variant("Quota"), Variant(10)};
  ASSERT_EQ(variables->Invoke(kDispIdValue, InvokeKind::PropertyPut, put, nullptr), kOk);
  EXPECT_EQ(session->Variables().Item("QUOTA"), Variant(10));

  // Add under a name that differs only in case replaces the entry: the count stays 1 and the value
  // changes from 10 to the text.
  auto replacement = MakeRef<FtpVariable>();
  replacement->SetName("quota");
  replacement->SetValue(Variant("unlimited"));
  ASSERT_EQ(variables->CallByName("Add", {Variant(replacement)}), kOk);
  EXPECT_EQ(session->Variables().Count(), 1);
  EXPECT_EQ(session->Variables().Item("Quota"), Variant("unlimited"));

  // Removing an unknown name is an error, while reading one gives an empty value.
  EXPECT_EQ(session->Variables().Remove(Variant("other")), kBadIndex);
  EXPECT_EQ(session->Variables().Remove(Variant("QUOTA")), kOk);
  EXPECT_TRUE(session->Variables().Item("Quota").IsEmpty());
}

TEST(FtpResponseTest, CancelRefusesUnlessAlreadyRefused) {
  auto response = MakeRef<FtpResponse>();
  // The success status 250 is turned into 550 by Cancel. The 451 set later is already a refusal,
  // so the second Cancel keeps the more specific code.
  response->SetStatus(250);
  ASSERT_EQ(response->CallByName("Cancel"), kOk);
  EXPECT_EQ(response->Status(), 550);
  response->SetStatus(451);
  response->Cancel();
  EXPECT_EQ(response->Status(), 451);
}

TEST(FtpObjectsTest, EveryClassIsCreatedByBothProgIds) {
  RegisterFtpObjectClasses();
  for (const char* progId :
       {"Quor.FtpSessions", "Quor.FtpSession", "Quor.FtpRequest", "Quor.FtpResponse", "Quor.User",
        "Quor.FtpVariable", "Quor.QuorStream", "Quor.QuorStrings"}) {
    // Each class must answer to the plain ProgID and to the one with the version suffix, for
    // example Quor.User and Quor.User.1.
    for (const std::string& name : {std::string(progId), std::string(progId) + ".1"}) {
      Ref<DispatchObject> object;
      EXPECT_EQ(ClassTable::CreateByProgId(name, &object), kOk) << name;
      EXPECT_TRUE(object) << name;
    }
  }
  auto request = CreateInstance<FtpRequest>("Quor.FtpRequest");
  ASSERT_TRUE(request);
  Variant booleanValue;
  ASSERT_EQ(request->GetByName("Completed", &booleanValue), kOk);
  // The type is checked as well as the result, because a script can tell a Boolean from a number.
  EXPECT_EQ(booleanValue.type(), Variant::Type::Bool);
  Variant parameters;
  ASSERT_EQ(request->GetByName("Parameters", &parameters), kOk);
  // Compares references and not contents: a script must get the request's own parameter object, so
  // that its changes reach the request.
  EXPECT_EQ(parameters.ObjectAs<QuorStrings>(), request->ParametersRef());
}

}  // namespace
}  // namespace quor
