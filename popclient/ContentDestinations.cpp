/*
 * Takes the decoded bytes of one message and puts them in a message object, a file or a variant.
 * Deliver adds each run of bytes and Finish commits the result, so the named file or the variant
 * changes only in Finish. All three then end with FinishMessageWithoutContent, which sends the
 * message object an empty piece, or does nothing when there is none.
 */
#include "popclient/ContentDestinations.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <random>

#include "common/ErrorConstants.h"

namespace quor::pop {
namespace {

// Keeps the temporary name within NAME_MAX whatever the target's name is.
constexpr size_t kMaxStemBytes = 200;
constexpr int kNameAttempts = 100;

// For "/in/a.eml" this gives "/in/.a.eml.<pid>.<16 hex digits>.part". Staying in the target's
// directory keeps the later rename within one file system. The longest name is 1 + 200 + 33 = 234
// bytes.
std::string TemporaryNameFor(const std::string& path, uint64_t salt) {
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string stem = slash == std::string::npos ? path : path.substr(slash + 1);
  if (stem.size() > kMaxStemBytes) stem.resize(kMaxStemBytes);
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".%d.%016llx.part", static_cast<int>(getpid()),
                static_cast<unsigned long long>(salt));
  return directory + "." + stem + suffix;
}

}  // namespace

HResult Destination::FinishMessageWithoutContent() {
  return message_ ? message_->Decode({}) : kOk;
}

HResult MessageObjectDestination::Deliver(std::span<const uint8_t> bytes) {
  return message_ ? message_->Decode(bytes) : kOk;
}

HResult MessageObjectDestination::Finish() { return FinishMessageWithoutContent(); }

FileDestination::~FileDestination() { Discard(); }

HResult FileDestination::OpenTemporary() {
  static std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = TemporaryNameFor(path_, random());
    // O_EXCL refuses a name that already exists, so no other file is overwritten; only that
    // refusal is worth another random name.
    fd_ = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temporary_ = std::move(name);
      return kOk;
    }
    if (errno != EEXIST) break;
  }
  return ErrorResult(ptFile);
}

HResult FileDestination::Deliver(std::span<const uint8_t> bytes) {
  if (fd_ < 0) {
    if (HResult hr = OpenTemporary(); hr != kOk) return hr;
  }
  while (!bytes.empty()) {
    const ssize_t written = write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return ErrorResult(ptFile);
    // write may take fewer bytes than offered, so the loop goes on with the remainder.
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
  return kOk;
}

HResult FileDestination::Finish() {
  if (fd_ < 0) {  // an empty message still makes its file
    if (HResult hr = OpenTemporary(); hr != kOk) return hr;
  }
  const int fd = fd_;
  // Cleared before close, whatever its result, so that Discard cannot close the same descriptor
  // again.
  fd_ = -1;
  if (close(fd) != 0 || rename(temporary_.c_str(), path_.c_str()) != 0) {
    unlink(temporary_.c_str());
    temporary_.clear();
    return ErrorResult(ptFile);
  }
  temporary_.clear();
  return FinishMessageWithoutContent();
}

// After a successful Finish both members are already reset, and the destructor's call does
// nothing.
void FileDestination::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

HResult VariantDestination::Deliver(std::span<const uint8_t> bytes) {
  // With a limit of 100 and 90 bytes held, 10 more fit and 11 are refused. The min keeps the
  // unsigned subtraction from wrapping.
  if (bytes.size() > limit_ - std::min(limit_, buffer_.size())) return ErrorResult(ptNoBufferSpace);
  try {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  } catch (const std::bad_alloc&) {
    return ErrorResult(ptNoBufferSpace);
  }
  return kOk;
}

void VariantDestination::Expect(int64_t announcedBytes) {
  if (announcedBytes <= 0 || !buffer_.empty()) return;
  try {
    buffer_.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(announcedBytes), limit_)));
  } catch (const std::bad_alloc&) {
    // Only a hint: the buffer grows as the bytes come.
  }
}

HResult VariantDestination::Finish() {
  Variant& target = *target_;
  // The type must be read before the assignment replaces the old value.
  if (target.type() == Variant::Type::Text) {
    target = Variant(std::string(buffer_.begin(), buffer_.end()));
  } else {
    target = Variant(std::move(buffer_));
  }
  buffer_ = {};
  return FinishMessageWithoutContent();
}

}  // namespace quor::pop
