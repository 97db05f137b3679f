/*
 * Turns a name chosen by a sender into a plain file name and writes the bytes to a new file
 * beneath a given directory. WriteAttachment opens the directory, reduces the name with
 * PlainFileName, tries numbered variants until openat creates one, and hands that descriptor to
 * WriteAll. The caller gets the path only once writing and closing have both succeeded.
 */
#include "outside/mail/AttachmentFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/ErrorConstants.h"

namespace quor::mail {
namespace {

// A clash number adds at most four bytes ("-999"), so a file name reaches 204 bytes, within the
// 255 that common Linux file systems allow.
constexpr size_t kMaxNameLength = 200;
constexpr int kMaxClashes = 1000;

std::string WithNumber(const std::string& name, int number) {
  if (number == 0) return name;
  const size_t dot = name.rfind('.');
  const std::string suffix = "-" + std::to_string(number);
  if (dot == std::string::npos || dot == 0) return name + suffix;
  // The last dot counts: "a.tar.gz" with 2 becomes "a.tar-2.gz".
  return name.substr(0, dot) + suffix + name.substr(dot);
}

bool WriteAll(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, so the loop cannot spin without progress.
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string PlainFileName(std::string_view suggested) {
  // Only the last path component counts, whichever separator the sender used.
  if (size_t slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
    suggested.remove_prefix(slash + 1);
  }
  while (!suggested.empty() && suggested.front() == '.') suggested.remove_prefix(1);
  std::string name;
  for (char c : suggested) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
    // "a..b" is harmless as a name, but no ".." at all is a rule easy to check.
    if (c == '.' && !name.empty() && name.back() == '.') {
      // The earlier dot is rewritten as well: "a..b" gives "a__b", and "a...b" gives "a__.b".
      name.back() = '_';
      name += '_';
      continue;
    }
    name += c;
  }
  // Control bytes dropped above may have stood before a dot.
  while (!name.empty() && name.front() == '.') name.erase(0, 1);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.size() > kMaxNameLength) name.erase(kMaxNameLength);
  if (name.empty()) name = "attachment";
  return name;
}

HResult WriteAttachment(const std::string& directory, std::string_view suggestedName,
                        std::span<const uint8_t> bytes, std::string* path) {
  std::string dir = directory.empty() ? "." : directory;
  for (char& c : dir) {
    if (c == '\\') c = '/';
  }
  // Every attempt below resolves against this descriptor, so all of them hit the same directory
  // even if its path is renamed meanwhile.
  int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return ReportError(ptFile, ErrorText(ptFile), "Quor.Message.1");
  const std::string name = PlainFileName(suggestedName);
  int fd = -1;
  std::string chosen;
  for (int number = 0; number < kMaxClashes && fd < 0; ++number) {
    chosen = WithNumber(name, number);
    // O_EXCL: an existing file, or a link planted under that name, is never written.
    fd = openat(dirFd, chosen.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  close(dirFd);
  if (fd < 0) return ReportError(ptFile, ErrorText(ptFile), "Quor.Message.1");
  const bool written = WriteAll(fd, bytes);
  // close stands first so that it runs even after a failed write; the other order would skip it
  // and leak the descriptor.
  if (close(fd) != 0 || !written) {
    return ReportError(ptFile, ErrorText(ptFile), "Quor.Message.1");
  }
  if (path) *path = dir + (dir.back() == '/' ? "" : "/") + chosen;
  return kOk;
}

}  // namespace quor::mail
