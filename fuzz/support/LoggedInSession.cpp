/*
 * Runs single commands through one lazily made session that both functions share, so what a
 * command leaves in the record is still there for the next one.
 */
#include "fuzz/support/LoggedInSession.h"

#include <cstdio>
#include <cstdlib>

#include "ftpserver/engine/SessionRecord.h"
#include "fuzz/support/FixtureTree.h"
#include "fuzz/support/LoopbackSession.h"
#include "platform/BeneathRoot.h"

namespace quor::fuzz {
namespace {

LoopbackSession& Session() {
  static FixtureTree tree;
  static FakeEngineHost host;
  static LoopbackSession* session = [] {
    host.settings.rootDirectory = tree.Root();
    host.root = BeneathRoot::Open(tree.Root());
    host.settings.authentication = ftp::atNone;
    host.settings.restartAllowed = true;
    // Not deleted: the destructor would run the message loop during process exit, when other
    // statics may already be gone.
    auto* made = new LoopbackSession(host);
    made->Send("USER fuzz\r\nPASS fuzz\r\n");
    const std::string replies = made->TakeReplies();
    // The leading CRLF ties 230 to the start of a line; the 220 greeting comes before it.
    if (replies.find("\r\n230 ") == std::string::npos) {
      std::fprintf(stderr, "The fuzz session could not log in:\n%s\n", replies.c_str());
      std::abort();
    }
    return made;
  }();
  return *session;
}

}  // namespace

std::string DispatchCommand(std::string_view verb, std::string_view argument) {
  argument = argument.substr(0, argument.find('\n'));
  std::string line(verb);
  line += ' ';
  line += argument;
  line += "\r\n";
  LoopbackSession& session = Session();
  std::string reply = session.Dispatch(line);
  // Once the session has ended, Dispatch returns only empty replies, which would mislead every
  // later input.
  if (session.Ended()) {
    std::fprintf(stderr, "The session ended on \"%s\".\n", line.c_str());
    std::abort();
  }
  return reply;
}

char CurrentTransferType() { return Session().Record()->TransferType; }

}  // namespace quor::fuzz
