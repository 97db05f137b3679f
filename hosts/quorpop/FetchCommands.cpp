#include "hosts/quorpop/FetchCommands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <span>
#include <random>
#include <set>
#include <vector>

#include "hosts/quorpop/AccountKey.h"
#include "hosts/quorpop/IncomingFile.h"
#include "hosts/quorpop/Listing.h"
#include "hosts/quorpop/ProgressDisplay.h"
#include "hosts/quorpop/Report.h"
#include "hosts/quorpop/RetrievalBatches.h"
#include "popclient/MessageSet.h"

namespace quorpop {
namespace {

// A directory fetch tries N.eml, then N.1.eml ... up to this many names before it refuses.
constexpr int kMaxNameVariants = 1000;
constexpr int kTemporaryAttempts = 100;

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
  if (Failure f = RetrieveMessage(session, file, message, progress, bytes)) return f;
  return PublishInDirectory(file, directoryFd, options.directory, message.number);
}

Failure DeleteOne(PopSession& session, int32_t number) { return session.Delete(std::to_string(number)); }

// "3,4,9": the message set of the numbers.
std::string SetText(const std::vector<int32_t>& numbers) {
  std::string text;
  for (int32_t n : numbers) text += (text.empty() ? "" : ",") + std::to_string(n);
  return text;
}

// How a fetch saves each message, and what it does once a batch is saved.
struct Saver {
  std::function<Failure(const Wanted&, int64_t* bytes)> save;
  // Makes the batch's messages durable and recorded, before the server may forget them.
  std::function<Failure()> commit = [] { return Failure{}; };
  bool deleting = false;
};

// Saved messages are committed (and then deleted) together once this many wait, or once
// the oldest has waited this long, or at the end: each commit costs a flush of the file
// system, and a run cut short by a crash fetches what waited again.
constexpr size_t kCommitMessages = 256;
constexpr auto kCommitInterval = std::chrono::seconds(2);

// Makes the saved messages durable and, when deleting, deletes them on the server. A
// session that a failure aborted deletes nothing: without QUIT nothing would count.
Failure CommitSaved(PopSession& session, const Saver& saver, std::vector<int32_t>* saved) {
  if (Failure f = saver.commit()) return f;
  const std::vector<int32_t> numbers = std::move(*saved);
  saved->clear();
  if (!saver.deleting || numbers.empty() || session.Pop().State() != quor::tcpConnected) return {};
  return session.Delete(SetText(numbers));
}

// Saves the messages batch by batch (RetrievalBatches.h), committing as above. A failure
// that stops the run is returned, after what was saved before it is committed; a failure
// of one message only (a delivery program's refusal) goes into *status and the run goes on.
Failure FetchInBatches(PopSession& session, std::vector<Wanted> fetching, ProgressDisplay& progress,
                       const Saver& saver, int* status) {
  RetrievalBatches batches(session, std::move(fetching));
  std::vector<int32_t> saved;
  auto waitingSince = std::chrono::steady_clock::now();
  for (;;) {
    std::span<const Wanted> batch;
    if (Failure f = batches.Next(&batch)) return f;
    if (batch.empty()) return CommitSaved(session, saver, &saved);
    if (saved.empty()) waitingSince = std::chrono::steady_clock::now();
    for (const Wanted& message : batch) {
      progress.StartMessage(message.position, message.number);
      int64_t bytes = 0;
      if (Failure f = saver.save(message, &bytes)) {
        if (!f.onlyThisMessage) {
          (void)CommitSaved(session, saver, &saved);  // the failure that stopped the run is the one to tell
          return f;
        }
        *status = Fail(f);
        continue;
      }
      progress.EndMessage(bytes);
      saved.push_back(message.number);
    }
    if (saved.size() >= kCommitMessages || std::chrono::steady_clock::now() - waitingSince >= kCommitInterval) {
      if (Failure f = CommitSaved(session, saver, &saved)) return f;
    }
  }
}

// The messages to fetch, numbered for the progress display; those over --max-size are
// said and left out.
std::vector<Wanted> Fetchable(const FetchOptions& options, std::vector<Wanted> messages) {
  std::vector<Wanted> fetching;
  int position = 0;
  for (Wanted& message : messages) {
    message.position = ++position;
    if (!SkipForSize(options, message)) fetching.push_back(std::move(message));
  }
  return fetching;
}

// When a delivered message may go from the server: at once (the default), never (--keep),
// or once it was saved at least --delete-after DAYS ago.
class DeletionRule {
 public:
  explicit DeletionRule(const FetchOptions& options)
      : keep_(options.keep), days_(options.deleteAfterDays), now_(time(nullptr)) {}
  bool ByAge() const { return days_ >= 0; }
  bool DeletesNew() const { return !keep_ && days_ <= 0; }
  bool DeletesSaved(int64_t savedAt) const {
    if (keep_) return false;
    if (!ByAge()) return true;
    return savedAt > 0 && now_ - savedAt >= static_cast<int64_t>(days_) * kSecondsPerDay;
  }

 private:
  static constexpr int64_t kSecondsPerDay = 24 * 60 * 60;
  bool keep_;
  int days_;
  int64_t now_;
};

// Said until the file holds a line of the present form: once the upgrade has happened, the
// old lines are only history and need no word on every run.
void WarnAboutLegacyState(const StateFile& state) {
  if (state.LegacyLines() == 0 || state.Records() != 0) return;
  Notice("the state file " + state.Path() + " holds " + std::to_string(state.LegacyLines()) +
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
  std::vector<Wanted> listed;
  for (int32_t n : numbers) listed.push_back({n, {}, SizeOf(sizes, n)});
  Saver saver;
  saver.save = [&](const Wanted& message, int64_t* bytes) {
    return SaveToDirectory(session, directoryFd, options, message, progress, bytes);
  };
  saver.deleting = options.deleteAfter;
  int status = kExitOk;
  const Failure failure = FetchInBatches(session, Fetchable(options, std::move(listed)), progress, saver, &status);
  close(directoryFd);
  if (failure) return Stop(session, failure);
  progress.Finish();
  if (Failure f = session.Logout()) return Fail(f);
  return kExitOk;
}

int FetchNew(PopSession& session, const FetchOptions& options, Delivery& delivery) {
  std::string error;
  if (!delivery.Open(&error)) return Stop(session, {kExitLocal, error});
  WarnAboutLegacyState(delivery.State());
  std::string body;
  if (Failure f = session.MultiLine("UIDL", &body)) return Stop(session, f);
  std::map<int32_t, int64_t> sizes;
  if (Failure f = ListSizesOf(session, &sizes)) return Stop(session, f);
  const ConnectOptions& connected = session.Options();
  const std::string account = Account{connected.host, connected.port, connected.user}.Text();
  std::vector<Wanted> wanted, saved;
  for (auto& [n, uid] : NumberedLines(body)) {
    const bool held = delivery.Holds(account, uid, &error);
    if (!error.empty()) return Stop(session, {kExitLocal, error});
    (held ? saved : wanted).push_back({n, uid, SizeOf(sizes, n)});
  }
  const DeletionRule rule{options};
  ProgressDisplay progress(options.quiet, static_cast<int>(wanted.size()));
  Saver saver;
  saver.save = [&](const Wanted& message, int64_t* bytes) {
    return delivery.Save(session, account, message, progress, bytes);
  };
  saver.commit = [&] { return delivery.Commit(); };
  saver.deleting = rule.DeletesNew();
  int status = kExitOk;
  if (Failure f = FetchInBatches(session, Fetchable(options, wanted), progress, saver, &status)) {
    return Stop(session, f);
  }
  progress.Finish();
  // Saved by an earlier run of this account: gone from the server once the rule says so.
  for (const Wanted& message : saved) {
    const std::string key = MessageKey(account, message.uid);
    if (rule.ByAge() && delivery.State().SavedAt(key) == 0) {
      // Saved before the state kept times: it ages from now.
      if (!delivery.State().Record(account, message.uid, &error)) return Stop(session, {kExitLocal, error});
      continue;
    }
    if (!rule.DeletesSaved(delivery.State().SavedAt(key))) continue;
    if (Failure f = DeleteOne(session, message.number)) return Stop(session, f);
  }
  if (Failure f = session.Logout()) return Fail(f);
  return status;
}

}  // namespace quorpop
