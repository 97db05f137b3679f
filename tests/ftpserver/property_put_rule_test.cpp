// One rule for property puts across the classes a host sets values on: a value that does
// not convert is refused with kTypeMismatch (never taken as a default) and the failed call
// leaves a description in the error information; a value that converts is taken.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ftpserver/control/SecureFtpServer.h"
#include "outside/Outside.h"
#include "outside/ftpobjects/FtpObjects.h"
#include "outside/transport/SecureListener.h"
#include "outside/transport/SecureTcp.h"
#include "outside/utility/QuorStream.h"
#include "outside/utility/QuorStrings.h"
#include "platform/ClassTable.h"
#include "platform/ErrorInfo.h"

namespace quor {
namespace {

// One row of the table below. The property must be readable as well as writable by name, because
// the test reads it before and after the put.
struct PutCase {
  const char* progId;
  const char* property;
  // Kind of value the property takes: an object property is given a number, every other
  // one an object, as the value that cannot convert.
  bool takesObject = false;
};

// Registers the classes on every call, so that CreateByProgId can find them whichever test runs
// first; registration therefore has to bear repeating. Gives null when creation fails, and callers
// assert the result before using it.
Ref<DispatchObject> Create(const char* progId) {
  RegisterSecureFtpServerClasses();
  Ref<DispatchObject> object;
  return ClassTable::CreateByProgId(progId, &object) == kOk ? object : nullptr;
}

// Holds no state of its own: each row works on a fresh object from Create, so a put in one case
// cannot affect another.
class PropertyPutRule : public ::testing::TestWithParam<PutCase> {};

// Reads the property, attempts a put that must fail, then checks three things: the result code,
// the description left behind and the unchanged value.
TEST_P(PropertyPutRule, AValueThatDoesNotConvertIsATypeMismatchWithADescription) {
  const PutCase& c = GetParam();
  Ref<DispatchObject> object = Create(c.progId);
  ASSERT_TRUE(object) << c.progId;
  // The row's kind picks the wrong value: LogDirectory is offered a QuorStrings object, while
  // Certificate, whose row sets takesObject, is offered the number 5.
  Variant wrong = c.takesObject ? Variant(int32_t{5}) : Variant(MakeRef<QuorStrings>());
  Variant before;
  ASSERT_EQ(object->GetByName(c.property, &before), kOk) << c.property;
  // Error information left over from an earlier call could satisfy the check below, so it is
  // cleared right before the put.
  ClearErrorInfo();
  EXPECT_EQ(object->PutByName(c.property, wrong), kTypeMismatch) << c.progId << "." << c.property;
  // Taken straight after the put, before GetByName is called again. If the put left no error
  // information the optional is empty, and the ASSERT stops the test before info is dereferenced.
  std::optional<ErrorInfo> info = TakeErrorInfo();
  ASSERT_TRUE(info) << c.property;
  EXPECT_EQ(info->description, "Type mismatch.");
  // Nothing was set in its place.
  Variant after;
  ASSERT_EQ(object->GetByName(c.property, &after), kOk);
  // Comparing the text forms lets one check serve numbers, flags, strings and object properties
  // alike.
  EXPECT_EQ(after.ToText(), before.ToText()) << c.property;
}

// A new settable property gets its row here. A property that holds an object must pass true as the
// third value; without it the test would offer an object where an object is expected, and the
// refusal would no longer be about the kind of value.
INSTANTIATE_TEST_SUITE_P(
    EveryClass, PropertyPutRule,
    ::testing::Values(
        PutCase{kSecureFtpServerProgId, "LogDirectory"},
        PutCase{kSecureFtpServerProgId, "MaxIdleTime"},
        PutCase{kSecureFtpServerProgId, "QuitMessage"},
        PutCase{kSecureFtpServerProgId, "RestartAllowed"},
        PutCase{kSecureFtpServerProgId, "Status"},
        PutCase{kSecureFtpServerProgId, "SystemName"},
        PutCase{kSecureFtpServerProgId, "WelcomeMessage"},
        PutCase{kSecureFtpServerProgId, "Certificate", true},
        PutCase{kSecureFtpServerProgId, "ClientAuthentication"},
        PutCase{kSecureFtpServerProgId, "Protocol"},
        PutCase{kSecureFtpServerProgId, "Authentication"},
        PutCase{kSecureFtpServerProgId, "EndEvent"},
        PutCase{kSecureFtpServerProgId, "RequestAccountInfo"},
        PutCase{kSecureFtpServerProgId, "HandshakeTimeout"},
        PutCase{kSecureFtpServerProgId, "MaxClients"},
        PutCase{kSecureFtpServerProgId, "MaxClientsPerAddress"},
        PutCase{kSecureTcpProgId, "Timeout"},
        PutCase{kSecureTcpProgId, "ReceiveBufferSize"},
        PutCase{kSecureTcpProgId, "SendBufferSize"},
        PutCase{kSecureTcpProgId, "Socket"},
        PutCase{kSecureTcpProgId, "Ref"},
        PutCase{kSecureTcpProgId, "Client"},
        PutCase{kSecureTcpProgId, "Certificate", true},
        PutCase{kSecureTcpProgId, "Protocol"},
        PutCase{kSecureTcpProgId, "ClientAuthentication"},
        PutCase{kSecureTcpProgId, "InputLimit"},
        PutCase{kSecureTcpProgId, "HandshakeTimeout"},
        PutCase{kSecureTcpProgId, "OutputLimit"},
        PutCase{kSecureListenerProgId, "Protocol"},
        PutCase{kSecureListenerProgId, "Certificate", true},
        PutCase{kSecureListenerProgId, "ClientAuthentication"},
        PutCase{kSecureListenerProgId, "HandshakeTimeout"},
        PutCase{kFtpResponseProgId, "Status"},
        PutCase{kFtpResponseProgId, "StatusText"},
        PutCase{kFtpResponseProgId, "TransferDown"},
        PutCase{kFtpResponseProgId, "DataSuccess"},
        PutCase{kFtpResponseProgId, "Data", true},
        PutCase{kFtpRequestProgId, "Completed"},
        PutCase{kFtpSessionProgId, "IdleTime"},
        PutCase{kFtpSessionProgId, "RemoteAddress"},
        PutCase{kFtpSessionProgId, "User", true},
        PutCase{kFtpUserProgId, "Name"},
        PutCase{kFtpUserProgId, "CurrentPath"},
        PutCase{kFtpVariableProgId, "Name"},
        PutCase{kQuorStreamProgId, "FileName"},
        PutCase{kQuorStreamProgId, "DeleteOnDestroy"},
        PutCase{kQuorStreamProgId, "FileMode"},
        PutCase{kQuorStreamProgId, "Position"},
        PutCase{kQuorStringsProgId, "Delimiter"}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter name and wants each
      // name unique within the suite. A ProgID "A.B" with property "Timeout" becomes
      // "A_B_Timeout"; including the ProgID keeps Certificate or Protocol of different classes
      // apart.
      std::string name = std::string(info.param.progId) + "_" + info.param.property;
      for (char& ch : name) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // may hold.
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// The conversions are automation's own and the same everywhere: a text that reads as a
// number or a truth value is taken by a number or flag property of any class.
TEST(PropertyPutRule, TextThatConvertsIsTakenByEveryClass) {
  struct Taken {
    const char* progId;
    const char* property;
    const char* text;
    Variant expected;
  };
  const Taken cases[] = {
      {kSecureFtpServerProgId, "MaxIdleTime", "7", Variant(int32_t{7})},
      {kSecureFtpServerProgId, "RestartAllowed", "True", Variant(true)},
      {kSecureTcpProgId, "Timeout", "250", Variant(int32_t{250})},
      {kSecureTcpProgId, "Client", "False", Variant(false)},
      {kSecureListenerProgId, "HandshakeTimeout", "900", Variant(int32_t{900})},
      {kFtpResponseProgId, "Status", "550", Variant(int32_t{550})},
      {kFtpSessionProgId, "IdleTime", "3", Variant(int32_t{3})},
  };
  for (const Taken& c : cases) {
    Ref<DispatchObject> object = Create(c.progId);
    ASSERT_TRUE(object) << c.progId;
    EXPECT_EQ(object->PutByName(c.property, Variant(std::string(c.text))), kOk)
        << c.progId << "." << c.property;
    Variant now;
    ASSERT_EQ(object->GetByName(c.property, &now), kOk);
    // Both sides go through ToText, so the flag put as "True" is compared in whatever form a true
    // Variant prints, not with the text that was put.
    EXPECT_EQ(now.ToText(), c.expected.ToText()) << c.progId << "." << c.property;
  }
}

}  // namespace
}  // namespace quor
