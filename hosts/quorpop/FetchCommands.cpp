#include "hosts/quorpop/FetchCommands.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "hosts/quorpop/AccountKey.h"
#include "hosts/quorpop/BodyLimit.h"
#include "hosts/quorpop/FileSink.h"
#include "hosts/quorpop/IncomingFile.h"
#include "hosts/quorpop/Listing.h"
#include "hosts/quorpop/Maildir.h"
#include "hosts/quorpop/ProgressDisplay.h"
#include "hosts/quorpop/Report.h"
#include "popclient/MessageSet.h"

namespace quorpop {
namespace {

// A directory fetch tries N.eml, then N.1.eml ... up to this many names before it refuses.
constexpr int kMaxNameVariants = 1000;
constexpr int kTemporaryAttempts = 100;

struct Wanted {
  int32_t number = 0;
  std::string uid;
  int64_t size = 0;
};

// Ends the run after a failure. A session still connected is in step (every failure that
// leaves a body half read aborts it): its QUIT commits the deletions made so far.
int Stop(PopSession& session, const Failure& failure) {
  if (session.Pop().State() == quor::tcpConnected) (void)session.Logout();
  return Fail(failure);
}

// The message numbers of the set, each once, in the order first named: "1,1" must not
// fetch a message twice nor send DELE for it twice.
std::vector<int32_t> Distinct(const std::vector<int32_t>& numbers) {
  std::vector<int32_t> out;
  std::set<int32_t> seen;
  for (int32_t n : numbers) {
    if (seen.insert(n).second) out.push_back(n);
  }
  return out;
}

Failure ListSizesOf(PopSession& session, std::map<int32_t, int64_t>* sizes) {
  std::string body;
  if (Failure f = session.MultiLine("LIST", &body)) return f;
  *sizes = ListSizes(body);
  return {};
}

int64_t SizeOf(const std::map<int32_t, int64_t>& sizes, int32_t number) {
  const auto found = sizes.find(number);
  return found == sizes.end() ? 0 : found->second;
}

// --max-size: true when the message is to be left on the server, said on standard error.
bool SkipForSize(const FetchOptions& options, const Wanted& message) {
  if (options.maxSize <= 0 || message.size <= options.maxSize) return false;
  Notice("message " + std::to_string(message.number) + " (" + std::to_string(message.size) +
         " bytes) is larger than --max-size " + std::to_string(options.maxSize) +
         ": skipped, left on the server");
  return true;
}

int32_t Clamp32(int64_t value) {
  return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

// RETR into the file, bounded by the announced size.
Failure Receive(PopSession& session, IncomingFile& file, const Wanted& message,
                ProgressDisplay& progress, int64_t* bytes) {
  FileSink sink(file, BodyLimit(message.size));
  sink.onBytes = [&](int64_t count) { progress.Bytes(Clamp32(count), Clamp32(message.size)); };
  const std::string number = std::to_string(message.number);
  if (Failure f = session.Receive("RETR " + number, sink, false, "fetching message " + number)) {
    if (sink.Oversize()) {
      return {kExitServer, "message " + number + " is larger than the server announced (more than " +
                               std::to_string(sink.Limit()) + " bytes; LIST said " +
                               std::to_string(message.size) +
                               "): not saved, left on the server; the connection was aborted, so "
                               "this run's deletions are not committed"};
    }
    if (!sink.LocalError().empty()) return {kExitLocal, sink.LocalError()};
    return f;
  }
  *bytes = sink.Bytes();
  return {};
}

std::string RandomHex() {
  static std::mt19937_64 random{std::random_device{}()};
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
  return text;
}

// A new file under a hidden temporary name of fixed length in the directory.
Failure CreateInDirectory(IncomingFile& file, int directoryFd, const std::string& directory) {
  std::string error;
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    const int failure = file.Create(directoryFd, directory, ".quorpop-" + RandomHex() + ".part", &error);
    if (failure == 0) return {};
    if (failure != EEXIST) break;
  }
  return {kExitLocal, error};
}

// Names the synced file N.eml, or N.1.eml, N.2.eml ... when that is taken: a file saved
// earlier (perhaps of a message since deleted on the server) is never replaced.
Failure PublishInDirectory(IncomingFile& file, int directoryFd, const std::string& directory,
                           int32_t number) {
  std::string error;
  for (int variant = 0; variant < kMaxNameVariants; ++variant) {
    const std::string name = std::to_string(number) +
                             (variant == 0 ? std::string() : "." + std::to_string(variant)) + ".eml";
    const int failure = file.Publish(directoryFd, directory, name, &error);
    if (failure == 0) return {};
    if (failure != EEXIST) return {kExitLocal, error};
  }
  return {kExitLocal, "no free name for message " + std::to_string(number) + " in " + directory +
                          " (" + error + ")"};
}

Failure SaveToDirectory(PopSession& session, int directoryFd, const FetchOptions& options,
                        const Wanted& message, ProgressDisplay& progress, int64_t* bytes) {
  IncomingFile file;
  file.SetDurable(options.deleteAfter);
  if (Failure f = CreateInDirectory(file, directoryFd, options.directory)) return f;
  if (Failure f = Receive(session, file, message, progress, bytes)) return f;
  return PublishInDirectory(file, directoryFd, options.directory, message.number);
}

Failure SaveToMaildir(PopSession& session, Maildir& maildir, const std::string& account,
                      const Wanted& message, ProgressDisplay& progress, int64_t* bytes) {
  IncomingFile file;
  std::string name, error;
  if (!maildir.CreateTemporary(file, account, message.uid, &name, &error)) return {kExitLocal, error};
  if (Failure f = Receive(session, file, message, progress, bytes)) return f;
  if (!maildir.Deliver(file, name, account, message.uid, &error)) return {kExitLocal, error};
  return {};
}

Failure DeleteOne(PopSession& session, int32_t number) { return session.Delete(std::to_string(number)); }

// Said until the file holds a line of the present form: once the upgrade has happened, the
// old lines are only history and need no word on every run.
void WarnAboutLegacyState(const Maildir& maildir) {
  if (maildir.LegacyStateLines() == 0 || maildir.StateRecords() != 0) return;
  Notice("the state file " + maildir.StatePath() + " holds " +
         std::to_string(maildir.LegacyStateLines()) +
         " lines of an older quorpop that do not name their account; they are not trusted, so "
         "messages they meant are fetched again rather than deleted unread");
}

}  // namespace

int FetchToDirectory(PopSession& session, const FetchOptions& options) {
  std::vector<int32_t> numbers;
  if (!quor::pop::ParseMessageSet(options.set, session.Count(), {}, &numbers)) {
    return Stop(session, {kExitMessageSet, "bad message set '" + options.set + "' (the mailbox holds " +
                                               std::to_string(session.Count()) + " messages)"});
  }
  numbers = Distinct(numbers);
  std::map<int32_t, int64_t> sizes;
  if (Failure f = ListSizesOf(session, &sizes)) return Stop(session, f);
  const int directoryFd = open(options.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd < 0) return Stop(session, {kExitLocal, SystemError("cannot open", options.directory, errno)});
  ProgressDisplay progress(options.quiet, static_cast<int>(numbers.size()));
  int index = 0;
  int status = kExitOk;
  for (int32_t n : numbers) {
    const Wanted message{n, {}, SizeOf(sizes, n)};
    ++index;
    if (SkipForSize(options, message)) continue;
    progress.StartMessage(index, n);
    int64_t bytes = 0;
    if (Failure f = SaveToDirectory(session, directoryFd, options, message, progress, &bytes)) {
      status = Stop(session, f);
      break;
    }
    progress.EndMessage(bytes);
    if (!options.deleteAfter) continue;
    if (Failure f = DeleteOne(session, n)) {
      status = Stop(session, f);
      break;
    }
  }
  close(directoryFd);
  if (status != kExitOk) return status;
  progress.Finish();
  if (Failure f = session.Logout()) return Fail(f);
  return kExitOk;
}

int FetchToMaildir(PopSession& session, const FetchOptions& options) {
  Maildir maildir;
  std::string error;
  const std::string stateFile =
      options.stateFile.empty() ? Maildir::DefaultStateFile(options.maildir) : options.stateFile;
  if (!maildir.Open(options.maildir, stateFile, &error)) return Stop(session, {kExitLocal, error});
  WarnAboutLegacyState(maildir);
  std::string body;
  if (Failure f = session.MultiLine("UIDL", &body)) return Stop(session, f);
  std::map<int32_t, int64_t> sizes;
  if (Failure f = ListSizesOf(session, &sizes)) return Stop(session, f);
  const ConnectOptions& connected = session.Options();
  const std::string account = Account{connected.host, connected.port, connected.user}.Text();
  std::vector<Wanted> wanted, saved;
  for (auto& [n, uid] : NumberedLines(body)) {
    const bool held = maildir.Holds(account, uid, &error);
    if (!error.empty()) return Stop(session, {kExitLocal, error});
    (held ? saved : wanted).push_back({n, uid, SizeOf(sizes, n)});
  }
  ProgressDisplay progress(options.quiet, static_cast<int>(wanted.size()));
  int index = 0;
  for (const Wanted& message : wanted) {
    ++index;
    if (SkipForSize(options, message)) continue;
    progress.StartMessage(index, message.number);
    int64_t bytes = 0;
    if (Failure f = SaveToMaildir(session, maildir, account, message, progress, &bytes)) return Stop(session, f);
    progress.EndMessage(bytes);
    // Only now that the message is safely on disk may the server forget it.
    if (!options.keep) {
      if (Failure f = DeleteOne(session, message.number)) return Stop(session, f);
    }
  }
  progress.Finish();
  if (!options.keep) {
    // Saved by an earlier run of this account that ended before the server removed them.
    for (const Wanted& message : saved) {
      if (Failure f = DeleteOne(session, message.number)) return Stop(session, f);
    }
  }
  if (Failure f = session.Logout()) return Fail(f);
  return kExitOk;
}

}  // namespace quorpop
