// Whole control sessions through the dispatcher.
//
// Input: one byte of settings, then the bytes a client sends on the control connection
// (any number of lines, any bytes). Settings bits: 0 REST allowed, 1 account requested,
// 2 end events, 3 hash login, 4 explicit mode with protected data, 5 two refused logins
// end the connection, 6 no login in the clear, 7 EPSV and EPRT answered by the engine.
// Every login succeeds (the host adds nothing).
//
// Properties: the sanitizers stay quiet, the session ends when the client hangs up, and
// nothing outside the server's root changes, however the client names paths (the root
// holds links that lead out of it, and a sentinel directory lies beside it).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "ftpserver/engine/EngineHost.h"
#include "fuzz/support/FixtureTree.h"
#include "fuzz/support/LoopbackSession.h"
#include "platform/BeneathRoot.h"

namespace {

using quor::fuzz::FakeEngineHost;
using quor::fuzz::FixtureTree;
using quor::fuzz::LoopbackSession;

void Configure(FakeEngineHost& host, const FixtureTree& tree, uint8_t flags) {
  quor::ftp::ServerSettings& s = host.settings;
  s = {};
  s.rootDirectory = tree.Root();
  // Opened once: the fixture's root directory itself is never replaced (Reset empties it).
  if (!host.root) host.root = quor::BeneathRoot::Open(tree.Root());
  s.welcomeMessage = "fuzz";
  s.restartAllowed = flags & 1;
  s.requestAccountInfo = flags & 2;
  s.endEvent = flags & 4;
  s.authentication = quor::ftp::atNone;
  if (flags & 8) s.authentication |= quor::ftp::atHashLogin;
  if (flags & 16) s.authentication |= quor::ftp::atExplicitNormal;
  s.maxLoginFailures = (flags & 32) ? 2 : 0;
  s.plainLoginAllowed = !(flags & 64);
  s.extendedDataVerbs = flags & 128;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FixtureTree tree;
  static FakeEngineHost host;
  if (size == 0) return 0;
  Configure(host, tree, data[0]);
  {
    LoopbackSession session(host);
    session.Send(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    session.Finish();
    // QUOR_FUZZ_TRACE=1 shows what the server answered, when reading a finding.
    static const bool trace = std::getenv("QUOR_FUZZ_TRACE") != nullptr;
    if (trace) std::fprintf(stderr, "%s\n", session.TakeReplies().c_str());
  }
  tree.CheckOutsideUntouched();
  tree.Reset();
  return 0;
}
