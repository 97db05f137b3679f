// TLS on both sides: certificates, the host's verdict on the peer, client identities, and
// interoperation with the OpenSSL command-line peers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>

#include "common/ErrorConstants.h"
#include "outside/transport/Certificate.h"
#include "outside/transport/SecureListener.h"
#include "outside/transport/SecureTcp.h"
#include "outside/transport/TransportConstants.h"
#include "platform/ClassTable.h"
#include "tests/outside/support/transport_TestKit.h"

// Handed to posix_spawnp, so the openssl child runs with this process's environment.
extern char** environ;

namespace quor {
namespace {

using testing::ListenerRecorder;
using testing::LoadIdentity;
using testing::Pki;
using testing::PumpUntil;
using testing::TcpRecorder;
using testing::Text;

// ---- Certificates.

// What the openssl tool says the SHA-256 fingerprint is, without the colons.
std::string ToolFingerprint(const std::string& pem) {
  std::string command = "openssl x509 -noout -fingerprint -sha256 -in " + pem;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return {};
  char line[512] = {};
  std::string text = fgets(line, sizeof(line), p) ? line : "";
  pclose(p);
  std::string hex;
  // The tool prints a label, '=' and colon-separated hex pairs, so "...=AB:CD" becomes "ABCD"; the
  // colons and the newline fail the hex test. With no output at all, find gives npos, npos + 1
  // wraps to 0, and the result is empty.
  for (char ch : text.substr(text.find('=') + 1)) {
    if (isxdigit(static_cast<unsigned char>(ch))) hex += ch;
  }
  return hex;
}

TEST(CertificateTest, PemAndPkcs12DescribeTheSameIdentity) {
  auto pem = MakeRef<Certificate>();
  // The one PEM file holds both the certificate and its key, so it is passed for both arguments.
  ASSERT_EQ(pem->LoadPem(Pki().serverPem, Pki().serverPem), kOk);
  EXPECT_TRUE(pem->HasPrivateKey());
  EXPECT_EQ(pem->Subject(), "CN=localhost,O=Quor tests");
  EXPECT_EQ(pem->Issuer(), "CN=Quor Test CA,O=Quor tests");
  EXPECT_TRUE(std::regex_match(pem->ValidFrom(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  // Both texts have a fixed width with the year first, so comparing them as strings compares the
  // dates.
  EXPECT_LT(pem->ValidFrom(), pem->ValidTo());
  EXPECT_EQ(pem->ThumbprintSha256(), ToolFingerprint(Pki().serverPem));
  // A SHA-1 digest is 20 bytes, two hex digits each.
  EXPECT_EQ(pem->ThumbprintSha1().size(), 40u);
  EXPECT_NE(pem->ServerContext(), nullptr);
  EXPECT_EQ(pem->ServerContext(), pem->ServerContext()) << "one context per identity";

  auto p12 = MakeRef<Certificate>();
  ASSERT_EQ(p12->LoadPkcs12(Pki().serverP12, Pki().p12Password), kOk);
  EXPECT_TRUE(p12->HasPrivateKey());
  EXPECT_EQ(p12->ThumbprintSha256(), pem->ThumbprintSha256());

  // Through the automation surface, as a host would.
  Variant subject;
  ASSERT_EQ(p12->GetByName("Subject", &subject), kOk);
  EXPECT_EQ(subject.ToText().value_or(""), pem->Subject());
}

TEST(CertificateTest, LoadFailuresReportNoCertificate) {
  auto cert = MakeRef<Certificate>();
  // One object goes through all three failures, so the checks after them also show that a failed
  // load leaves no key and no server context behind.
  EXPECT_EQ(cert->LoadPkcs12(Pki().serverP12, "wrong"), ErrorResult(ptNoCertificate));
  EXPECT_EQ(cert->LoadPem(Pki().dir + "/missing.pem", ""), ErrorResult(ptNoCertificate));
  // A certificate with somebody else's key.
  EXPECT_EQ(cert->LoadPem(Pki().serverPem, Pki().clientPem), ErrorResult(ptNoCertificate));
  EXPECT_FALSE(cert->HasPrivateKey());
  EXPECT_EQ(cert->ServerContext(), nullptr);
  // Without a key it still describes a certificate, but cannot serve.
  ASSERT_EQ(cert->LoadPem(Pki().caCert, ""), kOk);
  EXPECT_EQ(cert->Subject(), "CN=Quor Test CA,O=Quor tests");
  EXPECT_EQ(cert->ServerContext(), nullptr);
}

// ---- The client judges the server: the host has the last word.

struct VerdictCase {
  const char* name;
  // A function rather than a path, so that Pki() is called when the test runs and not while the
  // parameter list is being built.
  std::string (*identity)();
  bool trustedRoot, validDate;
  // With nullopt the recorder gives no verdict and the initial value of the judgement stands.
  std::optional<int16_t> verdict;
  bool connects;
};

class TransportServerVerdict : public ::testing::TestWithParam<VerdictCase> {};

// Each case serves one identity and checks three things in turn: what the client found out about
// the certificate, the value the verdict started from, and whether the host's answer decided the
// connection.
TEST_P(TransportServerVerdict, HostDecides) {
  const VerdictCase& c = GetParam();
  ListenerRecorder server;
  auto listener = MakeRef<SecureListener>();
  server.Attach(listener);
  listener->SetProtocol(secureAuto);
  listener->SetCertificate(LoadIdentity(c.identity()));
  ASSERT_EQ(listener->Listen(0, "127.0.0.1"), kOk);

  TcpRecorder client;
  client.verdict = c.verdict;
  auto conn = MakeRef<SecureTcp>();
  client.Attach(conn);
  conn->SetProtocol(secureTLS);
  ASSERT_EQ(conn->Connect("127.0.0.1", listener->LocalPort()), kOk);
  // Waits for either outcome, so a wrong verdict fails in the checks below and does not use up the
  // whole wait.
  ASSERT_TRUE(PumpUntil([&] { return conn->State() == tcpConnected || client.Closed(); }));

  ASSERT_EQ(client.judgements.size(), 1u);
  const auto& j = client.judgements[0];
  EXPECT_EQ(j.trustedRoot, c.trustedRoot);
  EXPECT_EQ(j.validDate, c.validDate);
  EXPECT_TRUE(j.validSignature);
  // No case has a trusted root, so this is false in all of them; the accepted ones connect only
  // because the host turned it to true.
  EXPECT_EQ(j.initialValid, kVariantFalse) << "valid starts true only when all three hold";
  // The certificate stays readable after a refusal too, so a host can still show what it turned
  // down.
  ASSERT_TRUE(conn->RemoteCertificate());
  EXPECT_EQ(conn->RemoteCertificate()->Subject(), "CN=localhost,O=Quor tests");
  if (c.connects) {
    EXPECT_EQ(client.states, (std::vector<int32_t>{tcpConnecting, tcpConnected}));
    EXPECT_TRUE(client.errors.empty());
  } else {
    // A refused peer goes straight from connecting to closed: the host never sees a connected
    // state for it, and the reason comes as exactly one error.
    EXPECT_EQ(client.states, (std::vector<int32_t>{tcpConnecting, tcpClosed}));
    ASSERT_EQ(client.errors.size(), 1u);
    EXPECT_EQ(client.errors[0].first, ptNoCertificate);
    // The refused server sees its client go away.
    EXPECT_TRUE(PumpUntil([&] { return server.child.Closed(); }));
  }
}

// The verdict outweighs the findings in both columns: ExpiredAccepted fails on root and date yet
// connects on kVariantTrue, while SelfSignedRefused has a valid date and is closed because nobody
// said yes.
INSTANTIATE_TEST_SUITE_P(
    Transport, TransportServerVerdict,
    ::testing::Values(VerdictCase{"SelfSignedRefused", [] { return Pki().selfSignedPem; }, false,
                                  true, std::nullopt, false},
                      VerdictCase{"SelfSignedAccepted", [] { return Pki().selfSignedPem; }, false,
                                  true, kVariantTrue, true},
                      VerdictCase{"UnknownCaRefused", [] { return Pki().serverPem; }, false, true,
                                  std::nullopt, false},
                      VerdictCase{"ExpiredAccepted", [] { return Pki().expiredPem; }, false, false,
                                  kVariantTrue, true},
                      VerdictCase{"ExpiredRefusedByHost", [] { return Pki().expiredPem; }, false,
                                  false, kVariantFalse, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The server asks for a client certificate and judges it against its CA file.

struct ClientAuthCase {
  const char* name;
  bool clientHasIdentity;
  // Follows from whether a certificate is presented: without one there is nothing to judge.
  bool expectJudgement;
  bool trustedRoot;
};

class TransportClientAuthentication : public ::testing::TestWithParam<ClientAuthCase> {};

TEST_P(TransportClientAuthentication, ServerJudgesPresentedCertificates) {
  const ClientAuthCase& c = GetParam();
  auto identity = LoadIdentity(Pki().serverPem);
  // This CA signed the client's certificate, which is why the server finds a trusted root where
  // the client, in the verdict tests above, does not.
  ASSERT_EQ(identity->SetClientCaFile(Pki().caCert), kOk);
  ListenerRecorder server;
  auto listener = MakeRef<SecureListener>();
  server.Attach(listener);
  listener->SetProtocol(secureAuto);
  listener->SetClientAuthentication(true);
  listener->SetCertificate(identity);
  ASSERT_EQ(listener->Listen(0, "127.0.0.1"), kOk);

  TcpRecorder client;
  // The client does not know the test CA either, so without this verdict it would refuse the
  // server before client authentication could be checked.
  client.verdict = kVariantTrue;
  auto conn = MakeRef<SecureTcp>();
  client.Attach(conn);
  conn->SetProtocol(secureAuto);
  if (c.clientHasIdentity) {
    // Chosen when asked, as a host would do in the notification.
    client.onCertificateRequested = [](SecureTcp& self) {
      self.SetCertificate(LoadIdentity(Pki().clientPem));
    };
  }
  ASSERT_EQ(conn->Connect("127.0.0.1", listener->LocalPort()), kOk);
  // Both ends are awaited because a TLS client can finish its handshake before the server has read
  // and judged the client's certificate.
  ASSERT_TRUE(PumpUntil([&] {
    return server.seen.size() == 1 && server.seen[0]->State() == tcpConnected &&
           conn->State() == tcpConnected;
  }));
  // The request comes in both cases; leaving it unanswered means going on without a certificate,
  // and the connection is still made.
  EXPECT_EQ(client.certificateRequests, 1);
  ASSERT_EQ(server.child.judgements.size(), c.expectJudgement ? 1u : 0u);
  if (c.expectJudgement) {
    const auto& j = server.child.judgements[0];
    EXPECT_EQ(j.trustedRoot, c.trustedRoot);
    EXPECT_TRUE(j.validDate);
    EXPECT_TRUE(j.validSignature);
    // Root, date and signature all hold here, so the judgement starts out valid and the server
    // side needs no verdict from the host.
    EXPECT_EQ(j.initialValid, kVariantTrue);
    ASSERT_TRUE(server.seen[0]->RemoteCertificate());
    EXPECT_EQ(server.seen[0]->RemoteCertificate()->Subject(), "CN=alice,O=Quor tests");
  }
}

INSTANTIATE_TEST_SUITE_P(Transport, TransportClientAuthentication,
                         ::testing::Values(ClientAuthCase{"WithCertificate", true, true, true},
                                           ClientAuthCase{"WithoutCertificate", false, false,
                                                          false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Interoperation with the openssl tool.

// A child process with its standard input and output on pipes; killed when done.
struct Tool {
  // Stays -1 when a pipe or the spawn fails, so callers check for pid > 0 before they use the
  // tool.
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output

  explicit Tool(std::vector<std::string> args) {
    int toChild[2], fromChild[2];
    // Close-on-exec keeps the pipe ends out of the child except for the copies made by dup2 below.
    // If the child inherited the write end of its own input, closing `in` would never look like
    // end of input to it.
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    // Diagnostics are dropped, so ReadUntil sees standard output only.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which is this constructor's own copy and lives
    // until the spawn has returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies now. Keeping fromChild[1] open here would leave a writer on the
    // pipe, and ReadUntil would never see the output end.
    close(toChild[0]);
    close(fromChild[1]);
    in = toChild[1];
    out = fromChild[0];
    // The read happens inside a loop callback, where blocking would also stall the listener under
    // test.
    fcntl(out, F_SETFL, O_NONBLOCK);
  }
  ~Tool() {
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    // The guard matters: kill with -1 would signal every process this user may signal. After
    // SIGTERM, waitpid collects the child so that no zombie is left.
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  // Reads what the tool printed until done(text) or the time is up; the loop keeps running.
  std::string ReadUntil(const std::function<bool(const std::string&)>& done, int ms = 5000) {
    std::string text;
    bool ended = false;
    auto watch = MessageLoop::Current().AddWatch(out, kInterestRead, [&](uint32_t) {
      char buffer[4096];
      ssize_t n = read(out, buffer, sizeof(buffer));
      // A negative result, such as nothing to read yet, is ignored and the next event tries again;
      // only 0 means that the tool has closed its output.
      if (n > 0) text.append(buffer, static_cast<size_t>(n));
      if (n == 0) ended = true;
    });
    PumpUntil([&] { return ended || done(text); }, ms);
    // The callback holds references to this function's locals, so it must be gone before they are.
    MessageLoop::Current().RemoveWatch(watch);
    return text;
  }
};

TEST(TransportInterop, OpensslClientAgainstOurServer) {
  ListenerRecorder server;
  auto listener = MakeRef<SecureListener>();
  server.Attach(listener);
  listener->SetProtocol(secureAuto);
  listener->SetCertificate(LoadIdentity(Pki().serverPem));
  ASSERT_EQ(listener->Listen(0, "127.0.0.1"), kOk);
  // The greeting goes out from the state callback, the first moment at which the handshake is over
  // and data can be sent.
  server.child.onState = [](SecureTcp& child) {
    if (child.State() == tcpConnected) child.Send("220 hello from quor\r\n");
  };
  server.child.onData = [](SecureTcp& child) {
    ByteArray line;
    size_t count = 0;
    child.Search(&line, "\n", &count);
    // A count of 0 means that no full line has arrived, and the next data event asks again.
    // Otherwise the line includes its newline: "ping\n" gives "echo ping\n".
    if (count) {
      child.Send("echo " + Text(line));
      // Closing right after Send must not lose the reply; the tool still has to receive the whole
      // echo.
      child.Close();
    }
  };
  // -verify_return_error with our CA: the tool accepts our chain and host name.
  Tool tool({"openssl", "s_client", "-connect",
             "127.0.0.1:" + std::to_string(listener->LocalPort()), "-quiet", "-verify_return_error",
             "-CAfile", Pki().caCert, "-verify_ip", "127.0.0.1"});
  ASSERT_GT(tool.pid, 0);
  std::string text = tool.ReadUntil([](const std::string& t) { return t.find("220") != t.npos; });
  EXPECT_NE(text.find("220 hello from quor\r\n"), std::string::npos) << text;
  ASSERT_EQ(write(tool.in, "ping\n", 5), 5);
  // Appended, because the second call does not return the greeting again.
  text += tool.ReadUntil([](const std::string& t) { return t.find("echo ping\n") != t.npos; });
  EXPECT_NE(text.find("echo ping\n"), std::string::npos) << text;
  EXPECT_TRUE(PumpUntil([&] { return server.child.Closed(); }));
  EXPECT_TRUE(server.child.errors.empty());
}

// Data connections resume the control connection's session: the server side keeps one
// session cache (and ticket keys) per identity.
class TransportSessionReuse : public ::testing::TestWithParam<const char*> {};

// Runs the tool twice against one listener, hence one identity: the first run saves its session to
// a file and the second offers it back.
TEST_P(TransportSessionReuse, SecondConnectionResumesTheFirstSession) {
  ListenerRecorder server;
  auto listener = MakeRef<SecureListener>();
  server.Attach(listener);
  listener->SetProtocol(secureAuto);
  listener->SetCertificate(LoadIdentity(Pki().serverPem));
  ASSERT_EQ(listener->Listen(0, "127.0.0.1"), kOk);
  server.child.onState = [&](SecureTcp& child) {
    if (child.State() == tcpConnected) child.Send("220 ready\r\n");
  };
  // Skipping the leading dash turns "-tls1_2" into "session-tls1_2", so each protocol version has
  // a session file of its own.
  std::string session = Pki().dir + "/session-" + std::string(GetParam() + 1);
  std::string address = "127.0.0.1:" + std::to_string(listener->LocalPort());
  std::vector<std::string> runs[] = {
      {"openssl", "s_client", "-connect", address, GetParam(), "-sess_out", session},
      {"openssl", "s_client", "-connect", address, GetParam(), "-sess_in", session}};
  std::string second;
  for (auto& args : runs) {
    // Lives for one pass only, so the first tool has been stopped and collected before the second
    // starts.
    Tool tool(args);
    ASSERT_GT(tool.pid, 0);
    // The reply comes after the session tickets, so the tool holds a resumable session.
    std::string text =
        tool.ReadUntil([](const std::string& t) { return t.find("220 ready") != t.npos; });
    close(tool.in);  // end of input: the tool says goodbye and exits
    // Keeps the destructor from closing the same number again, which by then might belong to
    // another descriptor.
    tool.in = -1;
    // This condition never holds, so the read goes on until the tool closes its output or the time
    // is up.
    text += tool.ReadUntil([](const std::string&) { return false; });
    second = text;
  }
  // The loop overwrites `second`, so it now holds the resumed run. The text stops at "TLSv1." so
  // that it matches both 1.2 and 1.3.
  EXPECT_NE(second.find("Reused, TLSv1."), std::string::npos) << second;
}

// The dash is cut here as well, because test names may not contain one.
INSTANTIATE_TEST_SUITE_P(Transport, TransportSessionReuse, ::testing::Values("-tls1_2", "-tls1_3"),
                         [](const auto& info) { return std::string(info.param + 1); });

TEST(TransportInterop, OurClientAgainstOpensslServer) {
  // Port 0 lets the system choose, and the tool prints the port it got. With -rev it sends each
  // line back reversed, and -naccept 1 ends it after one connection.
  Tool tool({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", Pki().serverPem, "-key",
             Pki().serverPem, "-rev", "-naccept", "1"});
  ASSERT_GT(tool.pid, 0);
  std::string banner = tool.ReadUntil(
      [](const std::string& t) { return t.find("ACCEPT") != t.npos && t.back() == '\n'; });
  std::smatch m;
  // The match refers into banner and does not copy it, so banner has to outlive m.
  ASSERT_TRUE(std::regex_search(banner, m, std::regex(R"(ACCEPT 127\.0\.0\.1:(\d+))"))) << banner;
  int32_t port = std::stoi(m[1]);

  TcpRecorder client;
  client.verdict = kVariantTrue;  // signed by our test CA, which the system does not know
  std::string reply;
  client.onData = [&](SecureTcp& conn) {
    ByteArray line;
    size_t count = 0;
    conn.Search(&line, "\n", &count);
    reply += Text(line);
  };
  auto conn = MakeRef<SecureTcp>();
  client.Attach(conn);
  conn->SetProtocol(secureAuto);
  ASSERT_EQ(conn->Connect("127.0.0.1", port), kOk);
  ASSERT_TRUE(PumpUntil([&] { return conn->State() == tcpConnected || client.Closed(); }));
  ASSERT_EQ(conn->State(), tcpConnected);
  ASSERT_EQ(client.judgements.size(), 1u);
  EXPECT_FALSE(client.judgements[0].trustedRoot);
  EXPECT_TRUE(client.judgements[0].validDate);
  ASSERT_EQ(conn->Send("quor\n"), kOk);
  ASSERT_TRUE(PumpUntil([&] { return reply.find('\n') != std::string::npos; }));
  // The newline stays at the end; only "quor" before it is reversed.
  EXPECT_EQ(reply, "rouq\n");
  conn->Close();
  EXPECT_TRUE(PumpUntil([&] { return client.Closed(); }));
}

// ---- Registration and the automation surface.

TEST(TransportClasses, CreatedByProgIdAndClassId) {
  RegisterTransportClasses();
  RegisterTransportClasses();  // twice is harmless
  // Each class answers to its plain name and to the one with a version suffix.
  for (std::string progId :
       {"Quor.SecureTcp", "Quor.SecureTcp.1", "Quor.SecureListener", "Quor.SecureListener.1",
        "Quor.Listener", "Quor.Listener.1", "Quor.Certificate", "Quor.Certificate.1"}) {
    Ref<DispatchObject> object;
    EXPECT_EQ(ClassTable::CreateByProgId(progId, &object), kOk) << progId;
    EXPECT_TRUE(object) << progId;
  }
  for (const char* classId : {kSecureTcpClassId, kSecureListenerClassId, kPlainListenerClassId}) {
    Ref<DispatchObject> object;
    EXPECT_EQ(ClassTable::CreateByClassId(classId, &object), kOk) << classId;
  }

  auto tcp = CreateInstance<SecureTcp>("Quor.SecureTcp");
  ASSERT_TRUE(tcp);
  struct Known {
    const char* name;
    DispId id;
  };
  // These numbers are pinned because a host may call by id without asking for the name; changing
  // one would break such callers.
  for (Known k : {Known{"State", 6}, Known{"Certificate", 20}, Known{"Protocol", 21},
                  Known{"ClearCertificate", 22}, Known{"Trace", 17}}) {
    DispId id = 0;
    EXPECT_EQ(tcp->GetIDsOfNames(k.name, &id), kOk) << k.name;
    EXPECT_EQ(id, k.id) << k.name;
  }
  // For these the name only has to resolve; the ids themselves are not fixed by this test.
  for (const char* name : {"Ref", "Timeout", "ReceiveBufferSize", "SendBufferSize", "Client",
                           "Socket", "RemoteAddress", "RemotePort", "LocalAddress", "Blocked",
                           "Connect", "Send", "Receive", "Search", "Close", "Abort"}) {
    DispId id = 0;
    EXPECT_EQ(tcp->GetIDsOfNames(name, &id), kOk) << name;
  }
  Variant state;
  // 6 is the id of State from the table above, and a new object starts out closed.
  ASSERT_EQ(tcp->GetProperty(6, &state), kOk);
  EXPECT_EQ(state.ToInt32(), tcpClosed);
  // Written by name and read through the C++ getter, which shows that both ways reach the same
  // value.
  ASSERT_EQ(tcp->PutByName("Ref", Variant(int32_t{7})), kOk);
  EXPECT_EQ(tcp->Ref(), 7u);
  ASSERT_EQ(tcp->PutByName("Protocol", Variant(int32_t{secureTLS})), kOk);
  EXPECT_EQ(tcp->Protocol(), secureTLS);
}

// Listener and client share this thread and the test never pumps, so it can pass only if Connect
// and Search keep the loop running while they wait.
TEST(TransportClasses, ConnectSendSearchThroughDispatch) {
  RegisterTransportClasses();
  auto listener = CreateInstance<SecureListener>("Quor.SecureListener");
  ASSERT_TRUE(listener);
  ListenerRecorder server;
  server.Attach(listener);
  server.child.onState = [](SecureTcp& child) {
    if (child.State() == tcpConnected) child.Send("+OK hi\r\n");
  };
  Variant status;
  ASSERT_EQ(listener->CallByName("Listen", {Variant(int32_t{0}), Variant("127.0.0.1")}, &status),
            kOk);
  // The kOk above covers the dispatch call; the method's own result is in status, with its code in
  // the low 16 bits. A missing value becomes -1, whose low bits are 65535, and so fails.
  EXPECT_EQ(status.ToInt32().value_or(-1) & 0xFFFF, 0);
  Variant port;
  ASSERT_EQ(listener->GetByName("LocalPort", &port), kOk);

  auto tcp = CreateInstance<SecureTcp>("Quor.SecureTcp");
  // Makes Connect and Search wait for their result, up to 3 seconds each.
  ASSERT_EQ(tcp->PutByName("Timeout", Variant(int32_t{3000})), kOk);
  ASSERT_EQ(tcp->CallByName("Connect", {Variant("127.0.0.1"), port}), kOk);
  Variant data, count;
  ASSERT_EQ(
      tcp->CallByName("Search", {Variant::ByRef(&data), Variant("\r\n"), Variant::ByRef(&count)}),
      kOk);
  // "+OK hi" is 6 bytes and the terminator 2, so the count includes the "\r\n" that was searched
  // for.
  EXPECT_EQ(count.ToInt32(), 8);
  EXPECT_EQ(Text(data.ToBytes().value_or(ByteArray{})), "+OK hi\r\n");
  Variant children, childCount;
  // Children is an object of its own on this surface, so its Count is read with a second call.
  ASSERT_EQ(listener->GetByName("Children", &children), kOk);
  ASSERT_EQ(children.Object()->GetByName("Count", &childCount), kOk);
  EXPECT_EQ(childCount.ToInt32(), 1);
}

}  // namespace
}  // namespace quor
