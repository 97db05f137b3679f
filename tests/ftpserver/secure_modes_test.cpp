// The secure modes seen from the host: how Authentication and Protocol reach the listener,
// the AUTH replies, when SessionInit comes in the explicit modes, the combined mode that
// gets no session, client certificates judged in Authenticate, and negotiations that fail.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "common/ErrorConstants.h"
#include "outside/transport/SecureTcp.h"
#include "tests/ftpserver/support/ServerFixture.h"

namespace quor {
namespace {

using testing::LoopClient;
using testing::Pump;
using testing::ServerFixture;

// Whole reply including CRLF, since the tests compare complete lines. The implicit mode gets the
// same text as the modes without any negotiation.
constexpr const char* kAuthRefused =
    "500 'AUTH': command not supported in this operating mode. Server Authentication must be "
    "ExplicitControl, or Client must send nonsecure.\r\n";
constexpr const char* kAuthAccepted = "234 SSL enabled and waiting for negotiation\r\n";

// A self-signed identity, made once per test program and removed when it ends. It serves
// as the server's certificate and as a client's: neither side trusts it unless the host
// says so.
struct IdentityFile {
  // Stays empty when mkdtemp fails, which tells the destructor that there is nothing to remove.
  std::string dir;
  std::string path;
  // If no directory can be made, path stays empty and the failure surfaces in Identity, where
  // LoadPem is checked.
  IdentityFile() {
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable string and
    // not a literal.
    std::string pattern = std::filesystem::temp_directory_path() / "quor-secure-modes-XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    dir = pattern;
    path = dir + "/identity.pem";
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // X.509 versions count from zero, so 2 means version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago until a day from now (86400 seconds), so a freshly made certificate
    // is not rejected as not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("quor-secure-modes"), -1, -1,
                               0);
    // Issuer equals subject and the key signs its own certificate, which makes it self-signed.
    // Signing comes last because the signature covers all the fields set before it.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    // Certificate and private key go into one file, which is why Identity passes the same path
    // twice to LoadPem.
    if (FILE* f = fopen(path.c_str(), "wb")) {
      PEM_write_X509(f, cert);
      PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
      fclose(f);
    }
    // The certificate keeps its own reference to the key, so both are released here.
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  ~IdentityFile() {
    // The error_code overload keeps remove_all from throwing out of a destructor that runs at
    // program exit.
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
};

const std::string& IdentityPem() {
  // A function-local static: the file is made on first use, and only by test runs that need it.
  static const IdentityFile file;
  return file.path;
}

// Gives a new Certificate object on each call, loaded from the shared file. It uses EXPECT because
// ASSERT cannot be used in a function that returns a value.
Ref<Certificate> Identity() {
  auto cert = MakeRef<Certificate>();
  EXPECT_EQ(cert->LoadPem(IdentityPem(), IdentityPem()), kOk);
  return cert;
}

// A control-connection client on the transport itself, in blocking mode: its waits pump
// the loop the server runs on. It trusts the server's certificate (the verdict is its
// host's, here the test's) and offers its own identity when asked.
class TlsClient : private ISecureTcpEvents {
 public:
  explicit TlsClient(bool offerIdentity = false) : offerIdentity_(offerIdentity) {
    // Events are connected before Connect can be called, so the certificate callbacks are in place
    // when the negotiation asks for them.
    connection_->SetEvents(this);
    connection_->SetTimeout(5000);
  }
  ~TlsClient() override {
    // Detached first, so that Abort cannot call back into an object that is being destroyed.
    connection_->SetEvents(nullptr);
    connection_->Abort();
  }

  // protocol secureNone: in the clear until Upgrade.
  HResult Connect(int port, int32_t protocol) {
    connection_->SetProtocol(protocol);
    return connection_->Connect("127.0.0.1", port);
  }
  // Starts TLS on the connection already open in the clear. Call it only after the 234 reply has
  // been read, since from then on the server expects a negotiation.
  HResult Upgrade() { return connection_->SetProtocol(secureAuto); }
  void Send(std::string_view line) { connection_->Send(line); }
  // One line, or empty when none came within ms.
  std::string Line(int ms = 5000) {
    // The timeout belongs to the connection, so the shorter wait is put back to the constructor's
    // 5000 ms before returning.
    connection_->SetTimeout(ms);
    ByteArray bytes;
    size_t count = 0;
    connection_->Search(&bytes, "\n", &count);
    connection_->SetTimeout(5000);
    // count starts at 0 and stays there when nothing was found, which gives the empty string. A
    // found line keeps its CRLF, as the expected replies do.
    return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
  }
  // Reads exactly one line, so it suits commands with a single-line reply; further lines would be
  // left for the next call.
  std::string Command(std::string_view line) {
    Send(line);
    return Line();
  }
  SecureTcp& Connection() { return *connection_; }

 private:
  // Without offerIdentity nothing is set, and the negotiation goes on without a client
  // certificate.
  void OnCertificateRequested(SecureTcp& c) override {
    if (offerIdentity_) c.SetCertificate(Identity());
  }
  void OnAuthenticate(SecureTcp&, Certificate*, bool, bool, bool, int16_t& valid) override {
    valid = kVariantTrue;
  }

  Ref<SecureTcp> connection_ = MakeRef<SecureTcp>();
  bool offerIdentity_;
};

// Remembers what Authenticate showed and answers with a verdict of the test's choosing.
struct JudgingSink : SecureFtpServerEventSink {
  // Kept only to compare addresses with a session's control connection; the pointers hold no
  // reference and must not be followed later.
  std::vector<SecureTcp*> children;
  std::vector<int16_t> initialValid;
  std::optional<int16_t> verdict;
  void OnAuthenticate(SecureTcp* child, Certificate* remote, bool, bool, bool,
                      int16_t& valid) override {
    children.push_back(child);
    // Recorded before the verdict is written, so it shows what the transport itself had decided.
    initialValid.push_back(valid);
    EXPECT_NE(remote, nullptr);
    if (verdict) valid = *verdict;
  }
};

// ---- Properties: what Authentication and Protocol do to the listener.

TEST(SecureModeProperties, InitialModeLeavesTheListenerAlone) {
  RegisterSecureFtpServerClasses();
  auto server = MakeRef<SecureFtpServer>();
  EXPECT_EQ(server->Authentication(), ftp::atImplicitNormal);
  EXPECT_EQ(server->Protocol(), secureNone);
}

struct AuthenticationCase {
  // A new server starts in mode 3, the mode in which SetProtocol counts, so the test can set this
  // value before it changes the mode.
  int32_t protocolBefore;  // set while Authentication is 3
  int32_t authentication;
  int32_t protocolAfter;
};

class AuthenticationPut : public ::testing::TestWithParam<AuthenticationCase> {};

TEST_P(AuthenticationPut, SetsTheListenersProtocol) {
  const AuthenticationCase& c = GetParam();
  RegisterSecureFtpServerClasses();
  auto server = MakeRef<SecureFtpServer>();
  server->SetProtocol(c.protocolBefore);
  ASSERT_EQ(server->Protocol(), c.protocolBefore);
  server->SetAuthentication(c.authentication);
  EXPECT_EQ(server->Authentication(), c.authentication);
  EXPECT_EQ(server->Protocol(), c.protocolAfter);
}

// In these rows the bit of value 2 decides. With it (2, 3, 6) secureNone becomes secureAuto and a
// protocol already chosen stays. Without it (0, 5, 9, 12345) the protocol drops to secureNone: 5
// is 4 + 1, so secureAuto is lost, while 6 is 4 + 2 and keeps it.
INSTANTIATE_TEST_SUITE_P(SecureModes, AuthenticationPut,
                         ::testing::Values(AuthenticationCase{secureNone, 3, secureAuto},
                                           AuthenticationCase{secureNone, 2, secureAuto},
                                           AuthenticationCase{secureTLS, 2, secureTLS},
                                           AuthenticationCase{secureTLS, 3, secureTLS},
                                           AuthenticationCase{secureAuto, 6, secureAuto},
                                           AuthenticationCase{secureAuto, 5, secureNone},
                                           AuthenticationCase{secureTLS, 0, secureNone},
                                           AuthenticationCase{secureAuto, 9, secureNone},
                                           AuthenticationCase{secureAuto, 12345, secureNone}),
                         [](const auto& info) {
                           // Mode alone would repeat, as 2 and 3 each occur twice; adding the
                           // earlier protocol makes the names unique.
                           return "Mode" + std::to_string(info.param.authentication) +
                                  "AfterProtocol" + std::to_string(info.param.protocolBefore);
                         });

TEST(SecureModeProperties, ProtocolPutCountsOnlyInImplicitNormalMode) {
  RegisterSecureFtpServerClasses();
  for (int32_t mode : {0, 1, 2, 5, 6, 7, 9, 3}) {
    SCOPED_TRACE(mode);
    auto server = MakeRef<SecureFtpServer>();
    server->SetAuthentication(mode);
    // Read after SetAuthentication, which may itself have changed the protocol; the puts that
    // follow are measured against this value.
    const int32_t before = server->Protocol();
    server->SetProtocol(secureTLS);
    EXPECT_EQ(server->Protocol(), mode == 3 ? secureTLS : before);
    // Through automation too: a dropped value still succeeds.
    EXPECT_EQ(server->PutByName("Protocol", Variant(int32_t{secureSSL3})), kOk);
    EXPECT_EQ(server->Protocol(), mode == 3 ? secureSSL3 : before);
  }
}

// ---- On the wire.

class SecureModes : public ServerFixture {
 protected:
  // Reads mode and clientAuthentication, so Begin has to store both before it runs
  // ServerFixture::SetUp.
  void Configure(SecureFtpServer& s) override {
    s.SetAuthentication(mode);
    s.SetCertificate(Identity());
    s.SetClientAuthentication(clientAuthentication);
    s.Advise(judge, nullptr);
  }
  void SetUp() override {}  // each test picks its mode first, then calls Begin
  // May run several times in one test, provided TearDown is called between rounds.
  void Begin(int32_t m, bool askForCertificates = false) {
    mode = m;
    clientAuthentication = askForCertificates;
    ServerFixture::SetUp();
  }

  int32_t mode = 0;
  bool clientAuthentication = false;
  Ref<JudgingSink> judge = MakeRef<JudgingSink>();
};

TEST_F(SecureModes, AuthIsRefusedOutsideTheExplicitModes) {
  // None of these modes contains the bits 2, 4 or 16 that the implicit and explicit cases in this
  // file use. The NOOP shows that a refused AUTH leaves the session usable.
  for (int32_t m : {0, 1, 8, 9}) {
    SCOPED_TRACE(m);
    Begin(m);
    auto client = Connect();
    EXPECT_EQ(greeting, "220 \r\n");
    EXPECT_EQ(client->Command("AUTH TLS\r\n"), kAuthRefused);
    EXPECT_EQ(client->Command("NOOP\r\n"), "200 NOOP command successful.\r\n");
    // The client goes before the server it is connected to. GoogleTest calls TearDown once more
    // after the body, so it has to bear a second run.
    client.reset();
    TearDown();
  }
}

TEST_F(SecureModes, ImplicitModeNegotiatesFirstAndRefusesAuth) {
  Begin(ftp::atImplicitNormal);
  TlsClient client;
  ASSERT_EQ(client.Connect(port, secureAuto), kOk);
  EXPECT_EQ(client.Line(), "220 \r\n");
  // By the time the greeting is read, SessionInit has already been raised; in implicit mode
  // nothing defers it.
  EXPECT_EQ(sink->Count("SessionInit"), 1u);
  EXPECT_EQ(client.Command("AUTH TLS\r\n"), kAuthRefused);
}

TEST_F(SecureModes, ExplicitModeRaisesSessionInitOnceAfterTheNegotiation) {
  // Each mode carries the bit 4, the bit 16 or both: 5 is 4 + 1 and 21 is 16 + 4 + 1. Either one
  // is enough for AUTH to be accepted.
  for (int32_t m : {5, 4, 16, 21}) {
    SCOPED_TRACE(m);
    Begin(m);
    {
      TlsClient client;
      ASSERT_EQ(client.Connect(port, secureNone), kOk);
      EXPECT_EQ(client.Line(), "220 \r\n");
      EXPECT_EQ(client.Command("NOOP\r\n"), "200 NOOP command successful.\r\n");
      EXPECT_EQ(sink->Count("SessionInit"), 0u) << "deferred until AUTH has done its work";
      EXPECT_EQ(client.Command("AUTH tls\r\n"), kAuthAccepted);
      ASSERT_EQ(client.Upgrade(), kOk);
      EXPECT_EQ(client.Command("NOOP\r\n"), "200 NOOP command successful.\r\n");
      // The second NOOP over TLS would expose a SessionInit raised for every command; the event
      // list below must still hold exactly one.
      EXPECT_EQ(client.Command("NOOP\r\n"), "200 NOOP command successful.\r\n");
      EXPECT_EQ(sink->events, (std::vector<std::string>{"SessionInit"}));
      // The upgrade continues the same session and does not add a second one.
      EXPECT_EQ(server->Sessions()->Count(), 1);
    }
    TearDown();
  }
}

TEST_F(SecureModes, ExplicitSessionWithoutAuthWorksInTheClearWithoutSessionInit) {
  Begin(ftp::atExplicitNormal);
  auto client = ConnectLoggedIn();
  EXPECT_EQ(greeting, "220 \r\n");
  client->Close();
  // SessionEnd is raised even though SessionInit never was, so a host cannot count on the two
  // coming in pairs.
  ASSERT_TRUE(Pump([&] { return sink->Count("SessionEnd") == 1; }));
  EXPECT_EQ(sink->Count("SessionInit"), 0u);
}

TEST_F(SecureModes, CombinedImplicitAndExplicitModeGivesNoSession) {
  Begin(ftp::atImplicitControl | ftp::atExplicitControl);
  TlsClient client;
  ASSERT_EQ(client.Connect(port, secureAuto), kOk) << "the listener still negotiates";
  // Silence is the expected result, so each such call waits its full time; 300 ms keeps the test
  // short.
  EXPECT_EQ(client.Line(300), "") << "no greeting";
  client.Send("NOOP\r\n");
  EXPECT_EQ(client.Line(300), "") << "lines are dropped";
  // Count includes the open connection, while Sessions stays empty: the client is connected but
  // has no session.
  EXPECT_EQ(server->Count(), 1);
  EXPECT_EQ(server->Sessions()->Count(), 0);
  EXPECT_TRUE(sink->events.empty());
}

TEST_F(SecureModes, FailedNegotiationAfterAuthEndsTheSession) {
  Begin(ftp::atExplicitNormal);
  auto client = Connect();
  EXPECT_EQ(client->Command("AUTH TLS\r\n"), kAuthAccepted);
  // Plain text arrives where the server now waits for a TLS handshake, so the negotiation fails
  // and the server closes the connection.
  client->Send("USER ann\r\n");  // a client that did not understand the go-ahead
  EXPECT_TRUE(client->ClosedByPeer());
  ASSERT_TRUE(Pump([&] { return server->Count() == 0 && sink->Count("SessionEnd") == 1; }));
  // The order matters: the host hears of the error first and of the end afterwards, with no
  // SessionInit at all.
  EXPECT_EQ(sink->events,
            (std::vector<std::string>{"Error:" + std::to_string(ptNoSecurity), "SessionEnd"}));
}

TEST_F(SecureModes, HandshakeAbortedMidwayLeavesNothingBehind) {
  Begin(ftp::atImplicitNormal);
  {
    // The start of a ClientHello that announces more than is ever sent.
    LoopClient quitter(port);
    // The length is given because the bytes include zeros, at which a plain literal would be cut
    // short.
    quitter.Send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) +
                 std::string(20, 'r'));
    // Waits until the server has taken the connection before quitter leaves the block. Otherwise
    // the count of 0 awaited below could be met before the connection was ever seen.
    ASSERT_TRUE(Pump([&] { return server->Count() == 1; }));
  }
  ASSERT_TRUE(Pump([&] { return server->Count() == 0; }));
  EXPECT_EQ(server->Sessions()->Count(), 0);
  EXPECT_EQ(sink->Count("SessionInit"), 0u);
  EXPECT_EQ(sink->Count("SessionEnd"), 0u);

  // A second client shows that the listener still accepts and negotiates; the one SessionInit
  // counted is its own.
  TlsClient next;
  ASSERT_EQ(next.Connect(port, secureAuto), kOk);
  EXPECT_EQ(next.Line(), "220 \r\n");
  EXPECT_EQ(sink->Count("SessionInit"), 1u);
}

// ---- Client certificates.

struct VerdictCase {
  const char* name;
  std::optional<int16_t> verdict;  // unset: the host leaves Valid as the transport set it
  bool admitted;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one SecureModes already has.
class ClientCertificates : public SecureModes, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(ClientCertificates, HostVerdictDecidesOnTheControlConnection) {
  const VerdictCase& c = GetParam();
  Begin(ftp::atImplicitNormal, true);
  judge->verdict = c.verdict;
  TlsClient client(true);
  // The result is not checked, because the refused cases are judged by the missing greeting and
  // not by what Connect returns.
  client.Connect(port, secureAuto);
  const std::string first = client.Line();
  // An ASSERT, since the next line and the admitted branch both index the first entry.
  ASSERT_EQ(judge->children.size(), 1u);
  // Nobody vouches for a self-signed certificate: only the host can let it in.
  EXPECT_EQ(judge->initialValid[0], kVariantFalse);
  if (c.admitted) {
    EXPECT_EQ(first, "220 \r\n");
    ASSERT_EQ(server->Sessions()->Count(), 1);
    // Sessions are numbered from 1, so the only session is item 1.
    EXPECT_EQ(server->Sessions()->Item(Variant(int32_t{1}))->ControlConnection(),
              judge->children[0])
        << "Child is the session's control connection";
  } else {
    EXPECT_EQ(first, "");
    ASSERT_TRUE(Pump([&] { return server->Count() == 0; }));
    EXPECT_EQ(sink->Count("SessionInit"), 0u);
  }
}

// An unset verdict ends like a refusal because Valid arrives as false; admission needs the host to
// set it to true.
INSTANTIATE_TEST_SUITE_P(SecureModes, ClientCertificates,
                         ::testing::Values(VerdictCase{"Accepted", kVariantTrue, true},
                                           VerdictCase{"LeftAsTheTransportSaid", std::nullopt,
                                                       false},
                                           VerdictCase{"Refused", kVariantFalse, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor
