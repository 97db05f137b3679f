// A file as a stream of bytes (IQuorStream): the FTP server's transfer source and target,
// and what a host hands it in a response's Data.
//
// Setting FileName opens or creates the file by FileMode; positions and sizes are 64-bit.
// OpenBeneath does the same for a path below a root descriptor, which is how the FTP
// server opens a client's file: every open is resolved beneath the root, never through a
// path string that could lead elsewhere by the time it is opened.
// An open stream holds an advisory lock on its file (shared while only read, exclusive
// once written), so other sessions cannot delete or rename a file in transfer.
// With TruncateDeferred, createAlways takes the file and its lock but leaves its content
// until ApplyPendingTruncate (or the first Write): an upload empties the old file only once
// its data can actually arrive.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "outside/OutsideExport.h"
#include "platform/Dispatch.h"

namespace quor {

class BeneathRoot;

inline constexpr const char* kQuorStreamProgId = "Quor.QuorStream";
inline constexpr const char* kQuorStreamClassId = "{0C1F87AE-AE62-11D3-911C-00105A17B608}";

enum FileModeConstants : int32_t {
  createAlways = 0,    // create, or truncate an existing file
  createExisting = 1,  // open an existing file, keeping its content
  createUnique = 2,    // create; when the name exists, a period and a number are appended
  createOpen = 3,      // open the file, creating it when missing; content is kept
  // Of our own, outside the documented values: create; a name that exists fails and the
  // file stays as it is (an account that may not replace files).
  createNew = 4,
};

class QUOR_OUTSIDE_API QuorStream : public DispatchObject {
 public:
  QuorStream() = default;
  ~QuorStream() override;

  const std::string& FileName() const { return fileName_; }
  // Opens the file by FileMode (closing any previous one). An empty name closes.
  HResult SetFileName(const std::string& name);
  // Opens relative (a path below root) by FileMode as SetFileName opens a path; FileName
  // then reports name (the file as the host is shown it). The stream keeps the root while
  // DeleteOnDestroy may still have to remove its file, and removes it beneath the root.
  HResult OpenBeneath(std::shared_ptr<const BeneathRoot> root, const std::string& relative,
                      const std::string& name);
  // The name actually used (differs from FileName after createUnique found it taken).
  const std::string& UniqueName() const { return uniqueName_; }
  bool DeleteOnDestroy() const { return deleteOnDestroy_; }
  void SetDeleteOnDestroy(bool on) { deleteOnDestroy_ = on; }
  int32_t FileMode() const { return fileMode_; }
  void SetFileMode(int32_t mode) { fileMode_ = mode; }
  // For the next open by createAlways: truncate later, not at the open.
  void SetTruncateDeferred(bool on) { truncateDeferred_ = on; }
  // Empties a file whose truncation was deferred; kOk when none is pending.
  HResult ApplyPendingTruncate();
  // Takes now the exclusive lock that the first write would take: an upload refused at
  // its first byte would already have been promised with 150. False when others hold it.
  bool LockForWriting() { return EnsureWritable(); }
  // Removes the file when this stream's open created it beneath the root and nothing has
  // been written: an upload whose data never came leaves no empty file behind. A file
  // that was there before the open is never removed.
  void DiscardIfCreatedEmpty();
  // errno of the last failed Read, Write, truncation or Close (0 before any).
  int LastErrorNumber() const { return lastErrno_; }
  const Variant& GetRef() const { return ref_; }
  void SetRef(Variant v) { ref_ = std::move(v); }

  int64_t Position() const { return position_; }
  HResult SetPosition(int64_t position);
  int64_t Size() const;
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Up to count bytes from Position into out (resized to what was read).
  HResult Read(ByteArray* out, int64_t count);
  // Writes all size bytes at Position (the automation Write's Count, 0 for all, is
  // applied before this call).
  HResult Write(const uint8_t* data, size_t size);
  HResult WriteText(const std::string& text) {
    return Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  // Truncates to zero length.
  HResult Clear();
  // Closes the file; a failure of close itself (a delayed write error) is reported.
  HResult Close();

 protected:
  const MemberTable* Members() const override;

 private:
  // Takes the exclusive lock a write needs (or makes the anonymous file of a stream
  // without a name); false when another holder prevents it.
  bool EnsureWritable();
  // Opens by FileMode through open, which is given the suffix that createUnique appends
  // ("" or ".N") and the open flags; it returns a descriptor or -1 with errno set.
  using Opener = std::function<int(const std::string& suffix, int flags)>;
  HResult OpenByMode(const Opener& open, const std::string& name);
  void Forget();

  std::string fileName_;
  std::string uniqueName_;
  // Set by OpenBeneath: the root and the used path below it, for DeleteOnDestroy.
  std::shared_ptr<const BeneathRoot> root_;
  std::string uniqueBelowRoot_;
  bool deleteOnDestroy_ = false;
  int32_t fileMode_ = createAlways;
  Variant ref_;
  int fd_ = -1;
  bool writeLocked_ = false;
  bool truncateDeferred_ = false;
  bool truncatePending_ = false;
  bool created_ = false;  // the open made the file
  struct stat createdFile_ {};  // which one (device and inode)
  int lastErrno_ = 0;
  int64_t position_ = 0;
};

// Registers QuorStream and QuorStrings in the class table; safe to call more than once.
QUOR_OUTSIDE_API void RegisterUtilityClasses();

}  // namespace quor
