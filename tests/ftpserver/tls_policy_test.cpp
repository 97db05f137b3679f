#include <gtest/gtest.h>

#include "ftpserver/engine/TlsPolicy.h"

namespace quor::ftp {
namespace {

// Each mode of the Authentication property, through every decision that depends on it.
TEST(TlsPolicy, EachAuthenticationModeDecidesControlAndData) {
  struct Case {
    int32_t authentication;
    bool explicitMode;
    int32_t listenerFromNone;  // the listener's protocol after Authentication, from none
    bool protectsData;
    int32_t dataProtocolPlainListener;
  } cases[] = {
      {atNone, false, secureNone, false, secureNone},
      {atSecureData, false, secureNone, true, secureAuto},
      {atImplicitNormal, false, secureAuto, true, secureAuto},
      {atImplicitControl, false, secureAuto, false, secureNone},
      {atExplicitNormal, true, secureNone, true, secureAuto},
      {atExplicitControl, true, secureNone, false, secureNone},
      {atExplicitAutoControl, true, secureNone, false, secureNone},
      {atFirewallReady, false, secureNone, true, secureAuto},
      {atImplicitControl | atExplicitControl, true, secureAuto, false, secureNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.authentication);
    EXPECT_EQ(IsExplicitMode(c.authentication), c.explicitMode);
    EXPECT_EQ(ListenerProtocolFor(c.authentication, secureNone), c.listenerFromNone);
    EXPECT_EQ(ProtectsData(c.authentication), c.protectsData);
    EXPECT_EQ(DataProtocol(c.authentication, secureNone), c.dataProtocolPlainListener);
    EXPECT_EQ(HostChoosesListenerProtocol(c.authentication), c.authentication == atImplicitNormal);
  }
}

TEST(TlsPolicy, ProtocolsTheHostChoseAreKept) {
  EXPECT_EQ(ListenerProtocolFor(atImplicitNormal, secureTLS), secureTLS);
  EXPECT_EQ(ListenerProtocolFor(atExplicitNormal, secureTLS), secureNone);
  EXPECT_EQ(DataProtocol(atSecureData, secureTLS), secureTLS);
  EXPECT_EQ(DataProtocol(atExplicitControl, secureTLS), secureNone);
}

TEST(TlsPolicy, WhenASessionBeginsAndWhetherALoginMayGoInTheClear) {
  // Explicit: the clear connection greets without the session; AUTH's handshake starts it.
  EXPECT_FALSE(SessionBeginsAfterHandshake(atExplicitNormal, secureNone));
  EXPECT_FALSE(SessionBeginsAtGreeting(atExplicitNormal, secureNone));
  EXPECT_TRUE(SessionBeginsAfterHandshake(atExplicitNormal, ProtocolAfterAuth()));
  // Implicit: the session begins with the greeting, after the accept's handshake.
  EXPECT_FALSE(SessionBeginsAfterHandshake(atImplicitNormal, secureAuto));
  EXPECT_TRUE(SessionBeginsAtGreeting(atImplicitNormal, secureAuto));

  EXPECT_TRUE(RefusesPlainLogin(atExplicitNormal, false, secureNone));
  EXPECT_FALSE(RefusesPlainLogin(atExplicitNormal, true, secureNone));
  EXPECT_FALSE(RefusesPlainLogin(atExplicitNormal, false, secureAuto));
  EXPECT_FALSE(RefusesPlainLogin(atImplicitNormal, false, secureNone));
}

// Stamps as SecureTcp gives them: "" is a full handshake (data) or no session (control).
TEST(TlsPolicy, ADataConnectionBelongsOnlyWhenItResumesTheControlConnectionsSession) {
  struct Case {
    bool required;
    const char* dataResumed;
    const char* controlIssued;
    const char* controlResumed;
    bool belongs;
  } cases[] = {
      {false, "", "C", "", true},     // not required: today's behaviour
      {false, "T", "C", "", true},
      {true, "C", "C", "", true},     // a session the control connection issued
      {true, "E", "C", "E", true},    // the one the control connection itself resumed
      {true, "", "C", "", false},     // a fresh handshake
      {true, "T", "C", "", false},    // another control connection's session
      {true, "T", "C", "E", false},
      {true, "", "", "", false},      // no stamp on either side proves nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dataResumed) + "/" + c.controlIssued + "/" + c.controlResumed);
    EXPECT_EQ(ResumesControlSession(c.required, c.dataResumed, c.controlIssued, c.controlResumed),
              c.belongs);
  }
}

}  // namespace
}  // namespace quor::ftp
