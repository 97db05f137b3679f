// The record of the messages each account has saved whole into one Maildir.
//
// One line per message, "<hex of the account text> <hex of the UID> <time>\n" (AccountKey.h;
// the time in seconds since 1970 when it was saved), appended and fsync'ed once the message
// is delivered. Lines of the form before the time was kept have no third field: their
// messages count as saved at an unknown time, which a run that deletes by age records anew
// (RecordTime), so they age from then. A message may be deleted on
// the server only when this record (or its own file name, see Maildir.h) shows that this
// account saved it. A line cut short by a kill is no record. Lines of an older quorpop
// (one hex UID, no account) are kept as they are but trusted for nothing: they cannot say
// which account's message they meant, and trusting them deleted other accounts' mail.
// The file is locked (flock) for the run, so two fetchers cannot race on it. Single thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quorpop {

class StateFile {
 public:
  StateFile() = default;
  ~StateFile();
  StateFile(const StateFile&) = delete;
  StateFile& operator=(const StateFile&) = delete;

  // Opens (creating it, mode 0600), locks and reads the file; false with *error. A last
  // line a kill cut short is cut off: ended by the next record, it could read as a record
  // of another UID (its hex cut at an even length), or swallow that record.
  bool Open(const std::string& path, std::string* error);
  // Whether the message MessageKey(account, uid) is recorded.
  bool Holds(const std::string& key) const { return savedAt_.count(key) != 0; }
  // When the message was saved (seconds since 1970); 0 when unknown or not recorded.
  int64_t SavedAt(const std::string& key) const;
  // Records the message as saved at `when` (a later line wins over an earlier one).
  bool Record(const std::string& accountText, const std::string& uid, std::string* error,
              int64_t when = 0);
  struct Saved {
    std::string accountText;
    std::string uid;
  };
  // Records every message as saved now, with one write and one fsync.
  bool RecordAll(const std::vector<Saved>& saved, std::string* error);
  // Lines in the older form without an account, and lines in the present form.
  size_t LegacyLines() const { return legacyLines_; }
  size_t Records() const { return records_; }
  const std::string& Path() const { return path_; }

 private:
  void ReadLine(const std::string& line);
  // Records the messages as saved at `when`; false with *error.
  bool Append(const std::vector<Saved>& saved, int64_t when, std::string* error);
  // Appends the lines and makes them durable; 0 or the errno.
  int AppendDurably(const std::string& lines);

  std::string path_;
  int fd_ = -1;
  std::map<std::string, int64_t> savedAt_;
  size_t legacyLines_ = 0;
  size_t records_ = 0;
};

}  // namespace quorpop
