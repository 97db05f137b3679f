#include "ftpserver/extensions/ExtensionReplies.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "ftpserver/control/AuthenticationTypes.h"
#include "ftpserver/engine/PathMapping.h"
#include "ftpserver/engine/Reply.h"
#include "ftpserver/extensions/EntryFormat.h"
#include "ftpserver/extensions/Listings.h"
#include "ftpserver/extensions/RootEntries.h"
#include "platform/BeneathRoot.h"
#include "platform/Text.h"

namespace quor::ftpext {
namespace {

const Answer kNoSuchFile{550, "No such file or directory."};
const Answer kPathMissing{501, "Syntax error: a path is needed."};

// The word before the first blank, and what follows that blank.
std::pair<std::string, std::string> FirstWord(const std::string& text) {
  const size_t blank = text.find(' ');
  if (blank == std::string::npos) return {text, {}};
  return {text.substr(0, blank), text.substr(blank + 1)};
}

// A descriptor's file as a path, for the calls that take no O_PATH descriptor (chmod,
// utimensat): the kernel's link to exactly the file opened beneath the root, so no name
// is resolved a second time.
std::string DescriptorPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

Answer Failure(const char* what) {
  return {550, std::string(what) + ": " + std::strerror(errno) + "."};
}

}  // namespace

Answer FeatAnswer(int32_t authentication, bool restartAllowed, unsigned selectedFacts) {
  std::string text = "Features:\r\n";
  // An implicit connection is protected from its first byte, but lftp asks for protected
  // data (PROT P) only when FEAT names AUTH TLS; so it is listed in both modes.
  if (authentication &
      (ftp::atImplicitControl | ftp::atExplicitControl | ftp::atExplicitAutoControl)) {
    text += " AUTH TLS\r\n PBSZ\r\n PROT\r\n";
  }
  text += " EPRT\r\n EPSV\r\n MDTM\r\n MFMT\r\n MLST " + FactNames(selectedFacts, true) + "\r\n";
  if (restartAllowed) text += " REST STREAM\r\n";
  text += " SIZE\r\n TVFS\r\n UTF8\r\nEnd";
  return {211, text};
}

Answer OptsAnswer(const std::string& argument, unsigned* selectedFacts) {
  auto [option, value] = FirstWord(argument);
  option = AsciiLower(option);
  if (option == "utf8") {
    // Names pass to and from the file system as the bytes they are: UTF-8 is always on.
    if (value.empty() || AsciiLower(value) == "on") return {200, "UTF8 mode always on."};
    return {504, "UTF8 mode cannot be turned off."};
  }
  if (option == "mlst") {
    *selectedFacts = ParseFactNames(value);
    const std::string names = FactNames(*selectedFacts, false);
    return {200, names.empty() ? "MLST OPTS" : "MLST OPTS " + names};
  }
  return {501, "Option not understood."};
}

Answer MdtmAnswer(const BeneathRoot& root, const std::string& path,
                  const std::string& currentPath) {
  if (path.empty()) return kPathMissing;
  auto st = StatBeneath(root, BelowRoot(path, currentPath));
  if (!st) return kNoSuchFile;
  if (!S_ISREG(st->st_mode)) return {550, "Not a plain file."};
  return {213, FactTime(st->st_mtime)};
}

Answer MfmtAnswer(const BeneathRoot& root, const std::string& argument,
                  const std::string& currentPath) {
  auto [timeText, path] = FirstWord(argument);
  if (path.empty()) return kPathMissing;
  auto time = ParseFactTime(timeText);
  if (!time) return {501, "Syntax error: the time is YYYYMMDDHHMMSS, UTC."};
  FileHandle file = root.OpenFile(BelowRoot(path, currentPath), O_PATH);
  if (!file) return kNoSuchFile;
  const timespec times[2] = {{0, UTIME_OMIT}, {*time, 0}};
  if (::utimensat(AT_FDCWD, DescriptorPath(file.fd()).c_str(), times, 0) != 0) {
    return Failure("Cannot set the time");
  }
  // The reply names the time the file system kept, not the one asked for: one with a
  // coarser clock or a narrower range (FAT's two seconds, a 32-bit time) stores another,
  // and a client that compares would otherwise copy the file again and again.
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return Failure("Cannot read the time back");
  return {213, "Modify=" + FactTime(st.st_mtime) + "; " + path};
}

Answer MlstAnswer(const BeneathRoot& root, const std::string& path, const std::string& currentPath,
                  unsigned facts) {
  const std::string below = BelowRoot(path, currentPath);
  auto st = StatBeneath(root, below);
  if (!st) return kNoSuchFile;
  const Identity identity = Identity::Current();
  auto parent = ParentStatus(root, below);
  const bool parentWritable = parent && MayAccess(*parent, identity, 3);
  std::string shown = path;
  if (shown.empty()) {
    shown = ftp::DisplayPath(currentPath);
    if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  }
  shown = ftp::PathForReply(shown);
  // The fact line starts with one space (RFC 3659 7.2); the server sends it as it stands.
  return {250, "Listing " + shown + "\r\n " +
                   FactList(*st, facts, PermFact(*st, parentWritable, identity)) + " " + shown +
                   "\r\nEnd."};
}

Answer SiteChmodAnswer(const BeneathRoot& root, const std::string& argument,
                       const std::string& currentPath, bool readOnlyModes) {
  auto [command, rest] = FirstWord(argument);
  if (AsciiLower(command) != "chmod") return {};
  if (readOnlyModes) return {550, "SITE CHMOD refused: this server keeps the files' modes."};
  auto [modeText, path] = FirstWord(rest);
  if (modeText.empty() || modeText.size() > 4 || path.empty() ||
      modeText.find_first_not_of("01234567") != std::string::npos) {
    return {501, "Syntax error: SITE CHMOD mode path, the mode in octal."};
  }
  const mode_t mode = static_cast<mode_t>(std::stoul(modeText, nullptr, 8));
  // Set-id and sticky bits are refused: the server may own what clients upload, and a
  // set-user-id file of its owner would hand a local user the server's rights.
  if (mode & ~0777) return {550, "SITE CHMOD: only the permission bits (0 to 777) may be set."};
  FileHandle file = root.OpenFile(BelowRoot(path, currentPath), O_PATH);
  if (!file) return kNoSuchFile;
  if (::fchmodat(AT_FDCWD, DescriptorPath(file.fd()).c_str(), mode, 0) != 0) {
    return Failure("Cannot change the mode");
  }
  return {200, "SITE CHMOD command successful."};
}

Answer StatusOfPathAnswer(const std::string& path, const std::string& listing) {
  return {213, "Status of " + ftp::PathForReply(path) + ":\r\n" + listing + "End of status."};
}

}  // namespace quor::ftpext
