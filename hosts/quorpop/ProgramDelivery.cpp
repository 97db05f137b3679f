/*
 * Spools one message to a temporary file, runs the delivery program with that file as its standard
 * input, and records the message in the state file only after the program succeeded.
 */
#include "hosts/quorpop/ProgramDelivery.h"

#include "hosts/quorpop/ChildProcess.h"
#include "hosts/quorpop/CommandWords.h"
#include "hosts/quorpop/EnvelopeSender.h"
#include "hosts/quorpop/Spool.h"

namespace quorpop {
namespace {

// The sender is looked for in this much of the message only, which bounds the memory used.
constexpr size_t kHeadBytes = 64 * 1024;

}  // namespace

Failure ProgramDelivery::Save(PopSession& session, const std::string& account, const Wanted& message,
                              ProgressDisplay& progress, int64_t* bytes) {
  Spool spool;
  if (Failure f = RetrieveIntoSpool(session, spool, message, progress, bytes)) return f;
  std::string error;
  ChildRun run;
  run.words = ExpandPlaceholders(words_, AddressArgument(EnvelopeSender(spool.Head(kHeadBytes))),
                                 AddressArgument(recipient_));
  // Writing left the descriptor's offset at the end of the message; a child given it there would
  // read nothing.
  run.stdinFd = spool.Rewound();
  run.timeoutMs = timeoutMs_;
  const ChildResult result = RunChild(run);
  if (!result.Succeeded()) {
    Failure failure{kExitDelivery, "message " + std::to_string(message.number) + ": the delivery program " +
                                       words_[0] + " " + result.Outcome(timeoutMs_) +
                                       "; the message stays on the server"};
    // A program that cannot be started fails every message alike: the run stops.
    failure.onlyThisMessage = result.started;
    return failure;
  }
  // The program has already taken the message here. onlyThisMessage stays false, so this failure
  // is not confined to one message.
  if (!state_.Record(account, message.uid, &error)) return {kExitLocal, error};
  return {};
}

}  // namespace quorpop
