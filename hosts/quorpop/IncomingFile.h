// One message on its way into a directory.
//
// The file is created exclusively under a temporary name (mode 0600: mail is private),
// written, made durable (fsync), and only then given its final name, by a rename that never
// replaces an existing file (RENAME_NOREPLACE; a hard link where the file system lacks it):
// a name that is taken is reported, never overwritten, so a fetch cannot destroy a message
// saved earlier. Until it is published the object removes its temporary file when it ends,
// so a failed fetch leaves nothing partial behind (a killed one leaves only the temporary).
// Every failure message carries the system's reason. Directory descriptors are borrowed
// and must outlive the object. Single thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "hosts/quorpop/MessageWriter.h"

namespace quorpop {

class IncomingFile final : public MessageWriter {
 public:
  IncomingFile() = default;
  ~IncomingFile() override;
  IncomingFile(const IncomingFile&) = delete;
  IncomingFile& operator=(const IncomingFile&) = delete;

  // 0, or the errno of the failure with *error (EEXIST: the caller may try another name).
  int Create(int directoryFd, const std::string& directoryPath, const std::string& name,
             std::string* error);
  bool Write(std::span<const uint8_t> bytes, std::string* error) override;
  // Whether Sync and Publish make the file and its name survive a crash (the default).
  // Only a message the server is about to forget needs it: one it keeps is fetched again
  // after a crash, and an fsync per message costs more than the message's transfer.
  void SetDurable(bool durable) { durable_ = durable; }
  // Durability for a batch (Maildir.h): Sync keeps the file open, Settle makes it durable
  // later, and Publish leaves the directory's sync to the caller, who makes the names of a
  // whole batch durable with one: a few flushes serve the batch instead of three per
  // message.
  void SetDeferred(bool deferred) { deferred_ = deferred; }
  // fsync (when durable) and close; deferred: nothing yet, the file kept open.
  bool Sync(std::string* error) override;
  // Deferred: waits until the file's bytes are durable (fdatasync) and closes it; only
  // closes it when a flush of the whole file system has already made them so.
  bool Settle(bool flushed, std::string* error);
  // Gives the synced file the name `name` in the directory toFd (path toPath, for
  // messages) and makes that durable. 0, or the errno with *error; EEXIST means the name
  // is taken and nothing was changed.
  int Publish(int toFd, const std::string& toPath, const std::string& name, std::string* error);

  const std::string& TemporaryPath() const { return temporaryPath_; }

 private:
  int MoveWithoutReplacing(int toFd, const std::string& name);
  void Discard();

  int directoryFd_ = -1;
  std::string name_;
  std::string temporaryPath_;
  int fd_ = -1;
  bool durable_ = true;
  bool deferred_ = false;
};

// "PATH: reason" for the errno.
std::string SystemError(const std::string& what, const std::string& path, int error);
// Writes every byte (again after EINTR and short writes); 0, or the errno of the failure
// (EIO for a write that took nothing).
int WriteFully(int fd, std::span<const uint8_t> bytes);
// fsync of a directory, so that a name made or moved in it survives a crash.
int SyncDirectory(int directoryFd);

}  // namespace quorpop
