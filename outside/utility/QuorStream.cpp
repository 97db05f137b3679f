#include "outside/utility/QuorStream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "common/ErrorConstants.h"
#include "outside/utility/QuorStrings.h"
#include "platform/BeneathRoot.h"
#include "platform/ClassTable.h"
#include "platform/ExclusiveOpen.h"

namespace quor {
namespace {

constexpr HResult kFileError = ErrorResult(ptFile);

// createUnique gives up after this many taken names rather than loop for ever on a
// directory that refuses every new name for some other reason.
constexpr int kMaxUniqueSuffix = 100000;

// Reads and writes move at most this much per system call; larger requests loop.
constexpr size_t kMaxChunk = size_t{1} << 30;

// O_NONBLOCK only matters for what is not a regular file: opening a FIFO must not stall
// the one thread the server runs on before the type check below can refuse it.
int OpenRetrying(const std::string& path, int flags, mode_t mode = 0666) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A stream is a regular file: a directory (which opens read-only without complaint) would
// send nothing, and a FIFO or device could block the server's only thread for ever.
bool IsRegularFile(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Opens an existing file for reading and, where permissions allow, for writing too: the
// server reads some streams and appends to others opened the same way, and only learns
// which when the transfer starts.
template <typename Open>
int OpenExisting(const Open& open) {
  int fd = open("", O_RDWR);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY || errno == EISDIR)) {
    fd = open("", O_RDONLY);
  }
  return fd;
}

void CloseFd(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

QuorStream::~QuorStream() {
  // The name, not the descriptor, decides: a stream that its transfer already closed is
  // still expected to take its temporary file with it.
  std::string doomed = deleteOnDestroy_ ? uniqueName_ : std::string();
  Close();
  if (doomed.empty()) return;
  if (root_) {
    root_->Unlink(uniqueBelowRoot_);
  } else {
    ::unlink(doomed.c_str());
  }
}

HResult QuorStream::Close() {
  const int fd = std::exchange(fd_, -1);
  writeLocked_ = false;
  truncatePending_ = false;
  // Linux closes the descriptor even when close reports an error: never retried.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
    lastErrno_ = errno;
    return kFileError;
  }
  return kOk;
}

HResult QuorStream::ApplyPendingTruncate() {
  if (!truncatePending_) return kOk;
  if (fd_ < 0 || ::ftruncate(fd_, 0) != 0) {
    lastErrno_ = fd_ < 0 ? EBADF : errno;
    return kFileError;
  }
  truncatePending_ = false;
  return kOk;
}

void QuorStream::Forget() {
  // Our own lock would stand in the way of reopening the same file, so the previous file
  // is let go first.
  Close();
  fileName_.clear();
  uniqueName_.clear();
  root_.reset();
  uniqueBelowRoot_.clear();
  position_ = 0;
  created_ = false;
}

void QuorStream::DiscardIfCreatedEmpty() {
  if (!created_ || !root_) return;
  // Only while the name is still the file we made, and still empty: the stream may be
  // closed already, and another session may have put its own file there since.
  struct stat named {};
  if (!root_->Stat(uniqueBelowRoot_, &named) || named.st_dev != createdFile_.st_dev ||
      named.st_ino != createdFile_.st_ino || named.st_size != 0) {
    return;
  }
  root_->Unlink(uniqueBelowRoot_);
  created_ = false;
}

HResult QuorStream::SetFileName(const std::string& name) {
  Forget();
  if (name.empty()) return kOk;
  return OpenByMode(
      [&](const std::string& suffix, int flags) { return OpenRetrying(name + suffix, flags); },
      name);
}

HResult QuorStream::OpenBeneath(std::shared_ptr<const BeneathRoot> root,
                                const std::string& relative, const std::string& name) {
  Forget();
  if (!root) return kFileError;
  HResult result = OpenByMode(
      [&](const std::string& suffix, int flags) {
        return root->OpenFile(relative + suffix, flags | O_NONBLOCK, 0666).Release();
      },
      name);
  if (Failed(result)) return result;
  uniqueBelowRoot_ = relative + uniqueName_.substr(name.size());
  root_ = std::move(root);
  return result;
}

HResult QuorStream::OpenByMode(const Opener& open, const std::string& name) {
  int fd = -1;
  bool exclusive = false;
  bool created = false;
  std::string suffix;
  switch (fileMode_) {
    case createAlways: {
      // Truncate only once the exclusive lock is ours, so that a file another session is
      // still reading is refused intact rather than cut short under it.
      // Exclusive creation first, so that we know whether the file is ours to remove
      // should the upload never start.
      fd = open("", O_RDWR | O_CREAT | O_EXCL);
      created = fd >= 0;
      if (fd < 0 && errno == EEXIST) fd = open("", O_RDWR | O_CREAT);
      if (fd < 0) return kFileError;
      if (!IsRegularFile(fd) || !TryLock(fd, LockKind::Exclusive) ||
          (!truncateDeferred_ && ::ftruncate(fd, 0) != 0)) {
        CloseFd(fd);
        return kFileError;
      }
      exclusive = true;
      break;
    }
    case createNew:
    case createUnique: {
      // O_EXCL makes the choice of name and the creation one step, so two sessions storing
      // the same name at once cannot both pick the same free one. createNew takes the name
      // itself or nothing.
      const int lastSuffix = fileMode_ == createNew ? 0 : kMaxUniqueSuffix;
      for (int n = 0; n <= lastSuffix; ++n) {
        suffix = n == 0 ? std::string() : "." + std::to_string(n);
        fd = open(suffix, O_RDWR | O_CREAT | O_EXCL);
        if (fd >= 0 || errno != EEXIST) break;
      }
      if (fd < 0) return kFileError;
      if (!TryLock(fd, LockKind::Exclusive)) {
        CloseFd(fd);
        return kFileError;
      }
      created = true;
      exclusive = true;
      break;
    }
    case createExisting:
    case createOpen: {
      // Shared until the first write: several sessions may download one file at once, and
      // a writer still finds out that someone is reading.
      fd = OpenExisting(open);
      // An append (or a restarted upload) to a name that is not there yet starts the file,
      // as FTP clients expect of APPE; content that is there is kept either way.
      if (fd < 0 && errno == ENOENT && fileMode_ == createOpen) {
        fd = open("", O_RDWR | O_CREAT | O_EXCL);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST) fd = OpenExisting(open);
      }
      if (fd < 0) return kFileError;
      if (!IsRegularFile(fd) || !TryLock(fd, LockKind::Shared)) {
        CloseFd(fd);
        return kFileError;
      }
      break;
    }
    default:
      return kFileError;
  }
  fd_ = fd;
  created_ = created && ::fstat(fd, &createdFile_) == 0;
  writeLocked_ = exclusive;
  truncatePending_ = fileMode_ == createAlways && truncateDeferred_;
  fileName_ = name;
  uniqueName_ = name + suffix;
  return kOk;
}

HResult QuorStream::SetPosition(int64_t position) {
  if (position < 0) return kFileError;
  position_ = position;
  return kOk;
}

int64_t QuorStream::Size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

HResult QuorStream::Read(ByteArray* out, int64_t count) {
  if (count < 0) return kFileError;
  out->clear();
  if (fd_ < 0) return kOk;
  int64_t left = Size() - position_;
  if (left <= 0) return kOk;
  // Count 0 asks for the rest, as Write's count 0 means the whole buffer.
  if (count == 0 || count > left) count = left;
  if (static_cast<uint64_t>(count) > std::numeric_limits<size_t>::max() / 2) return kFileError;
  out->resize(static_cast<size_t>(count));
  size_t done = 0;
  while (done < out->size()) {
    size_t want = std::min(out->size() - done, kMaxChunk);
    ssize_t got = ::pread(fd_, out->data() + done, want, position_ + static_cast<int64_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      lastErrno_ = errno;
      out->clear();
      return kFileError;
    }
    if (got == 0) break;  // the file shrank under us
    done += static_cast<size_t>(got);
  }
  out->resize(done);
  position_ += static_cast<int64_t>(done);
  return kOk;
}

bool QuorStream::EnsureWritable() {
  if (fd_ < 0) {
    // A stream without a file (a listing the server builds in memory) keeps its bytes in
    // an anonymous file, so that it reads, seeks and transfers as any other stream.
    int fd = ::memfd_create("QuorStream", MFD_CLOEXEC);
    if (fd < 0) return false;
    fd_ = fd;
    writeLocked_ = true;
    return true;
  }
  if (writeLocked_) return true;
  // Linux converts a flock by dropping the old lock first; when the exclusive one cannot
  // be had, the shared one is taken back so that readers stay protected.
  if (!TryLock(fd_, LockKind::Exclusive)) {
    TryLock(fd_, LockKind::Shared);
    return false;
  }
  writeLocked_ = true;
  return true;
}

HResult QuorStream::Write(const uint8_t* data, size_t size) {
  if (!EnsureWritable()) {
    lastErrno_ = EWOULDBLOCK;
    return kFileError;
  }
  if (Failed(ApplyPendingTruncate())) return kFileError;
  size_t done = 0;
  while (done < size) {
    size_t want = std::min(size - done, kMaxChunk);
    ssize_t put = ::pwrite(fd_, data + done, want, position_ + static_cast<int64_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      lastErrno_ = put < 0 ? errno : ENOSPC;
      position_ += static_cast<int64_t>(done);
      return kFileError;
    }
    done += static_cast<size_t>(put);
  }
  position_ += static_cast<int64_t>(done);
  return kOk;
}

HResult QuorStream::Clear() {
  if (!EnsureWritable() || ::ftruncate(fd_, 0) != 0) return kFileError;
  position_ = 0;
  return kOk;
}

namespace {

// The count argument of Read, ReadString and ReadBytes: absent means "the rest".
HResult CountArg(std::span<Variant> args, size_t i, int64_t* out) {
  *out = 0;
  if (i >= args.size() || args[i].Deref().IsMissing()) return kOk;
  std::optional<int64_t> n = args[i].Deref().ToInt64();
  if (!n) return kTypeMismatch;
  if (*n < 0) return ErrorResult(ptInvalidParam2);
  *out = *n;
  return kOk;
}

// A byte count as automation's long when it fits, which is what hosts expect.
Variant CountVariant(size_t n) {
  if (n <= static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return Variant(static_cast<int32_t>(n));
  }
  return Variant(static_cast<int64_t>(n));
}

HResult ReadInto(QuorStream& s, std::span<Variant> args, size_t countArg, ByteArray* bytes) {
  int64_t count = 0;
  if (HResult hr = CountArg(args, countArg, &count); Failed(hr)) return hr;
  return s.Read(bytes, count);
}

}  // namespace

const MemberTable* QuorStream::Members() const {
  using S = QuorStream;
  static const MemberTable table =
      MemberTableBuilder<S>()
          .GetPut(
              1, "FileName", [](S& s) -> Variant { return Variant(s.FileName()); },
              [](S& s, const Variant& v) -> HResult {
                std::optional<std::string> name = v.ToText();
                if (!name) return kTypeMismatch;
                return s.SetFileName(*name);
              })
          .GetPut(
              2, "DeleteOnDestroy", [](S& s) -> Variant { return Variant(s.DeleteOnDestroy()); },
              [](S& s, const Variant& v) -> HResult {
                std::optional<bool> on = v.ToBool();
                if (!on) return kTypeMismatch;
                s.SetDeleteOnDestroy(*on);
                return kOk;
              })
          .GetPut(
              3, "FileMode", [](S& s) -> Variant { return Variant(s.FileMode()); },
              [](S& s, const Variant& v) -> HResult {
                std::optional<int32_t> mode = v.ToInt32();
                if (!mode) return kTypeMismatch;
                if (*mode < createAlways || *mode > createOpen) return ErrorResult(ptInvalidParam1);
                s.SetFileMode(*mode);
                return kOk;
              })
          .GetPut(
              4, "Ref", [](S& s) -> Variant { return s.GetRef(); },
              [](S& s, const Variant& v) -> HResult {
                s.SetRef(v);
                return kOk;
              })
          .GetPut(
              5, "Position", [](S& s) -> Variant { return Variant(s.Position()); },
              [](S& s, const Variant& v) -> HResult {
                std::optional<int64_t> position = v.ToInt64();
                if (!position) return kTypeMismatch;
                return s.SetPosition(*position);
              })
          .Get(6, "Size", [](S& s) -> Variant { return Variant(s.Size()); })
          .Get(7, "UniqueName", [](S& s) -> Variant { return Variant(s.UniqueName()); })
          .Method(8, "Read",
                  [](S& s, std::span<Variant> args, Variant* r) -> HResult {
                    // The bytes go back through the caller's Buffer variable, as a byte
                    // array; the result is how many there were.
                    if (args.empty() || args.size() > 2) return kBadParamCount;
                    if (args[0].type() != Variant::Type::ByRef) return kTypeMismatch;
                    ByteArray bytes;
                    if (HResult hr = ReadInto(s, args, 1, &bytes); Failed(hr)) return hr;
                    size_t n = bytes.size();
                    args[0].Deref() = Variant(std::move(bytes));
                    if (r) *r = CountVariant(n);
                    return kOk;
                  })
          .Method(9, "Write",
                  [](S& s, std::span<Variant> args, Variant* r) -> HResult {
                    if (args.empty() || args.size() > 2) return kBadParamCount;
                    std::optional<ByteArray> bytes = args[0].Deref().ToBytes();
                    if (!bytes) return kTypeMismatch;
                    int64_t count = 0;
                    if (HResult hr = CountArg(args, 1, &count); Failed(hr)) return hr;
                    size_t n = bytes->size();
                    if (count > 0 && static_cast<uint64_t>(count) < n) {
                      n = static_cast<size_t>(count);
                    }
                    if (HResult hr = s.Write(bytes->data(), n); Failed(hr)) return hr;
                    if (r) *r = CountVariant(n);
                    return kOk;
                  })
          .Method(10, "Clear",
                  [](S& s, std::span<Variant> args, Variant*) -> HResult {
                    if (!args.empty()) return kBadParamCount;
                    return s.Clear();
                  })
          .Method(11, "ReadString",
                  [](S& s, std::span<Variant> args, Variant* r) -> HResult {
                    if (args.size() > 1) return kBadParamCount;
                    ByteArray bytes;
                    if (HResult hr = ReadInto(s, args, 0, &bytes); Failed(hr)) return hr;
                    if (r) *r = Variant(std::string(bytes.begin(), bytes.end()));
                    return kOk;
                  })
          .Method(12, "ReadBytes",
                  [](S& s, std::span<Variant> args, Variant* r) -> HResult {
                    if (args.size() > 1) return kBadParamCount;
                    ByteArray bytes;
                    if (HResult hr = ReadInto(s, args, 0, &bytes); Failed(hr)) return hr;
                    if (r) *r = Variant(std::move(bytes));
                    return kOk;
                  })
          .Build();
  return &table;
}

void RegisterUtilityClasses() {
  ClassTable::Register({kQuorStreamProgId, std::string(kQuorStreamProgId) + ".1",
                        kQuorStreamClassId,
                        []() -> Ref<DispatchObject> { return MakeRef<QuorStream>(); }});
  ClassTable::Register({kQuorStringsProgId, std::string(kQuorStringsProgId) + ".1",
                        kQuorStringsClassId,
                        []() -> Ref<DispatchObject> { return MakeRef<QuorStrings>(); }});
}

}  // namespace quor
