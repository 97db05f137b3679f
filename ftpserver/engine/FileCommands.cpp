// CWD, CDUP, PWD, MKD, RMD, DELE, RNFR, RNTO and SIZE: the commands that move around the
// tree below the root and change it. Every path is tested through PathMapping and then
// acted on beneath the session's root descriptor (BeneathRoot), never as a string handed
// to the C library: a test on a string proves nothing about what a later open of the same
// string reaches. The host sees each command (except PWD, RNFR and SIZE) in an event
// before anything on the file system changes.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ftpserver/engine/CommandHandlers.h"
#include "ftpserver/engine/EngineHost.h"
#include "ftpserver/engine/PathMapping.h"
#include "ftpserver/engine/Reply.h"
#include "ftpserver/engine/SessionRoot.h"
#include "platform/BeneathRoot.h"
#include "platform/ExclusiveOpen.h"
#include "platform/Text.h"

namespace quor::ftp {
namespace {

// None for a session whose server has stopped: then no path resolves.
const BeneathRoot* Root(const SessionRecord& record) { return SessionRootOf(record).get(); }

// The session's current path; a host that removed the user in an event leaves none, and
// then no path resolves.
std::optional<std::string> CurrentPath(const SessionRecord& record) {
  Ref<FtpUser> user = record.Session->User();
  if (!user) return std::nullopt;
  return user->CurrentPath();
}

// The line's Value, or the command's "500 '<VERB>': command not understood." sent and
// logged.
std::optional<std::string> ValueOrRefuse(SecureTcp& connection, SessionRecord& record,
                                         const CommandLine& line) {
  auto value = line.Value();
  if (!value) RefuseMissingArgument(connection, record, line.command);
  return value;
}

void SetResponse(SessionRecord& record, int32_t status, std::string text) {
  record.Response->SetStatus(status);
  record.Response->SetStatusText(std::move(text));
}

bool HostRefused(const SessionRecord& record) {
  return record.Response->Status() >= 400;
}

std::optional<std::string> ResolveCwd(const SessionRecord& record) {
  auto current = CurrentPath(record);
  if (!current || !Root(record)) return std::nullopt;
  return ResolveDirectory(*Root(record), record.Request->Parameters().All(), *current);
}

// The path operations on the session's root, none without one.
std::optional<std::string> FileBelowRoot(const SessionRecord& record, const std::string& value,
                                         const std::string& current, bool mustExist) {
  if (!Root(record)) return std::nullopt;
  return ResolveFile(*Root(record), value, current, mustExist);
}

std::optional<std::string> DirectoryBelowRoot(const SessionRecord& record,
                                              const std::string& value,
                                              const std::string& current) {
  if (!Root(record)) return std::nullopt;
  return ResolveExistingDirectory(*Root(record), value, current);
}

void SetCwdFailure(SessionRecord& record) {
  SetResponse(record, 550,
              ToProtocolText(record.Request->Parameters().All()) + ": " +
                  std::string(kNoSuchFileText));
}

// The root itself stays: removing it would pull the tree out from under every session.
bool IsTheRoot(const BeneathRoot& root, const std::string& below) {
  FileHandle directory = root.OpenFile(below, O_PATH | O_DIRECTORY);
  return directory && root.IsRoot(directory.fd());
}

// A file that exists beneath the root but that another session holds locked (a transfer
// reads or writes it): DELE and RNFR tell the client so rather than call it missing.
bool InUse(const SessionRecord& record, const std::string& value) {
  auto current = CurrentPath(record);
  if (!current || !Root(record)) return false;
  auto below = FileBelowRoot(record, value, *current, false);
  if (!below) return false;
  FileHandle file = Root(record)->OpenFile(*below, O_RDONLY | O_NONBLOCK);
  struct stat st {};
  if (!file || fstat(file.fd(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return !TryLock(file.fd(), LockKind::Exclusive);
}

// Not a directory (links inside followed): a file, whose rename waits for no transfer.
bool IsDirectoryBelow(const BeneathRoot& root, const std::string& below) {
  struct stat st {};
  return root.Stat(below, &st) && S_ISDIR(st.st_mode);
}

}  // namespace

void HandleCwd(SecureTcp& connection, SessionRecord& record, const CommandLine&) {
  if (ResolveCwd(record)) {
    SetResponse(record, 250, std::string(kCwdOkText));
  } else {
    SetCwdFailure(record);
  }
  RaiseRequestEvent(record, evChangeWorkingDirectory);

  if (!HostRefused(record)) {
    // Resolved again: the host may have changed the parameters or the current path to
    // redirect the command, or to let a failed one succeed.
    if (auto directory = ResolveCwd(record)) {
      record.Session->User()->SetCurrentPath(*directory);
    } else {
      SetCwdFailure(record);
    }
  }
  ReplyFromResponse(connection, record, cmdCwd);
}

void HandleCdup(SecureTcp& connection, SessionRecord& record, const CommandLine&) {
  SetResponse(record, 250, std::string(kCwdOkText) + "\r\n");
  RaiseRequestEvent(record, evChangeDirectoryUp);

  Ref<FtpUser> user = record.Session->User();
  if (!HostRefused(record) && user && user->CurrentPath().size() > 1) {
    user->SetCurrentPath(ParentPath(user->CurrentPath()));
  }
  ReplyFromResponse(connection, record, cmdCdup);
}

namespace {

// The 257 reply quotes the path; a quote inside it is doubled, so that a client reading up
// to the closing quote gets the whole name (the convention of RFC 959's appendix).
std::string QuotedPath(std::string path) {
  for (size_t at = path.find('"'); at != std::string::npos; at = path.find('"', at + 2)) {
    path.insert(at, 1, '"');
  }
  return "\"" + path + "\"";
}

}  // namespace

void HandlePwd(SecureTcp& connection, SessionRecord& record, const CommandLine&) {
  record.Request->Parameters().Clear();
  SendLineAndLog(connection, record, cmdPwd, 257,
                 QuotedPath(PathForReply(ToProtocolText(DisplayPath(*CurrentPath(record))))) +
                     " is current directory.");
}

void HandleMkd(SecureTcp& connection, SessionRecord& record, const CommandLine& line) {
  auto value = ValueOrRefuse(connection, record, line);
  if (!value) return;
  if (!IsCreatableName(*value)) return SendFixedAndLog(connection, record, cmdMkd, kNameNotAllowed);

  if (DirectoryBelowRoot(record, *value, *CurrentPath(record))) {
    return SendFixedAndLog(connection, record, cmdMkd, kDirectoryExists);
  }
  SetResponse(record, 257, std::string(kNewDirectoryText));
  RaiseRequestEvent(record, evMakeDirectory);

  if (!HostRefused(record)) {
    auto current = CurrentPath(record);
    const BeneathRoot* root = Root(record);
    auto path = current && root ? ResolveForCreate(*root, *value, *current, true) : std::nullopt;
    // Made by name in its parent's descriptor: a final name that is a link (even one
    // dangling out) is an existing entry, and nothing is created where it points.
    if (!path || !root->MakeDirectory(*path, 0777)) {
      return SendFixedAndLog(connection, record, cmdMkd, kPermissionDenied);
    }
  }
  ReplyFromResponse(connection, record, cmdMkd);
}

void HandleRmd(SecureTcp& connection, SessionRecord& record, const CommandLine& line) {
  auto value = ValueOrRefuse(connection, record, line);
  if (!value) return;

  auto directory = DirectoryBelowRoot(record, *value, *CurrentPath(record));
  if (!directory) return SendFixedAndLog(connection, record, cmdRmd, kNoSuchFile);
  SetResponse(record, 250, std::string(kRmdOkText));
  RaiseRequestEvent(record, evRemoveDirectory);

  if (!HostRefused(record)) {
    const BeneathRoot* root = Root(record);
    if (!root || IsTheRoot(*root, *directory)) {
      return SendFixedAndLog(connection, record, cmdRmd, kPermissionDenied);
    }
    if (!root->RemoveDirectory(*directory)) {
      const bool notEmpty = errno == ENOTEMPTY || errno == EEXIST;
      return SendFixedAndLog(connection, record, cmdRmd,
                             notEmpty ? kDirectoryNotEmpty : kNoSuchFile);
    }
  }
  ReplyFromResponse(connection, record, cmdRmd);
}

void HandleDele(SecureTcp& connection, SessionRecord& record, const CommandLine& line) {
  auto value = ValueOrRefuse(connection, record, line);
  if (!value) return;

  auto file = FileBelowRoot(record, *value, *CurrentPath(record), true);
  const bool inUse = !file && InUse(record, *value);
  if (file) {
    SetResponse(record, 250, std::string(kDeleOkText));
  } else {
    SetResponse(record, 550, std::string(inUse ? kFileInUseText : kNoSuchFileText));
  }
  RaiseRequestEvent(record, evDelete);

  // Emptied parameters mean the host has done the deletion its own way.
  const bool hostTookOver = record.Request->Parameters().Count() == 0;
  if (hostTookOver) file.reset();

  if (HostRefused(record)) return ReplyFromResponse(connection, record, cmdDele);
  if (file && Root(record)) {
    const BeneathRoot& root = *Root(record);
    // Held while unlinking, so a transfer cannot have taken the file since the check. The
    // unlink removes the name in its parent: a link is removed, never what it points to.
    FileHandle held = OpenExclusive(root, *file);
    if (!held) {
      // A transfer took the file between the check and now.
      return SendFixedAndLog(connection, record, cmdDele,
                             InUse(record, *value) ? kFileInUse : kPermissionDenied);
    }
    if (!root.Unlink(*file)) return SendFixedAndLog(connection, record, cmdDele, kPermissionDenied);
    return ReplyFromResponse(connection, record, cmdDele);
  }
  if (hostTookOver) return ReplyFromResponse(connection, record, cmdDele);
  SendFixedAndLog(connection, record, cmdDele, inUse ? kFileInUse : kNoSuchFile);
}

void HandleRnfr(SecureTcp& connection, SessionRecord& record, const CommandLine& line) {
  auto value = ValueOrRefuse(connection, record, line);
  if (!value) return;

  const std::string current = *CurrentPath(record);
  auto source = FileBelowRoot(record, *value, current, true);
  if (!source) source = DirectoryBelowRoot(record, *value, current);
  if (!source) {
    return SendFixedAndLog(connection, record, cmdRnfr,
                           InUse(record, *value) ? kFileInUse : kNoSuchFile);
  }
  // Kept in the form the file system uses: RNTO hands it to the host as the source's path.
  record.RenameFrom = FileSystemPath(SessionRootText(record)) + *source;
  record.RenameSourceBelowRoot = *source;
  SendFixedAndLog(connection, record, cmdRnfr, kReadyForDestination);
}

namespace {

// Both names are taken in their parents' descriptors. By default the move never replaces
// an existing destination. Where the host asked for rename(2)'s replacing move, only a
// file that no transfer holds is replaced: a running upload or download keeps the name
// its client asked for, a directory stays, and a link that leads out of the root names
// nothing that could be checked.
bool MoveRenamed(const SessionRecord& record, const BeneathRoot& root, const std::string& source,
                 const std::string& target) {
  if (root.RenameNoReplace(source, target)) return true;
  if (errno != EEXIST || !record.Server->Settings().renameReplaces) return false;
  const FileHandle destination = OpenExclusive(root, target);
  return destination && root.Rename(source, target);
}

}  // namespace

void HandleRnto(SecureTcp& connection, SessionRecord& record, const CommandLine& line) {
  if (!record.RenameFrom || record.RenameFrom->empty()) {
    return SendFixedAndLog(connection, record, cmdRnto, kBadSequence);
  }
  QuorStrings& parameters = record.Request->Parameters();
  parameters.SetDelimiter("");
  parameters.Add(*record.RenameFrom, 0);
  parameters.SetDelimiter(" ");

  auto value = ValueOrRefuse(connection, record, line);
  if (!value) return;

  record.RenameFrom.reset();
  if (!IsCreatableName(*value)) {
    record.RenameSourceBelowRoot.clear();
    return SendFixedAndLog(connection, record, cmdRnto, kNameNotAllowed);
  }
  const std::string source = std::exchange(record.RenameSourceBelowRoot, std::string());
  auto target = FileBelowRoot(record, *value, *CurrentPath(record), false);
  if (!target) return SendFixedAndLog(connection, record, cmdRnto, kPermissionDenied);
  SetResponse(record, 250, std::string(kRntoOkText));
  RaiseRequestEvent(record, evRename);

  if (HostRefused(record)) return ReplyFromResponse(connection, record, cmdRnto);
  const BeneathRoot* root = Root(record);
  if (!root) return SendFixedAndLog(connection, record, cmdRnto, kPermissionDenied);
  // A file that a transfer has opened since RNFR stays where the transfer expects it.
  FileHandle held;
  if (!IsDirectoryBelow(*root, source)) {
    held = OpenExclusive(*root, source);
    if (!held) return SendFixedAndLog(connection, record, cmdRnto, kPermissionDenied);
  }
  if (!MoveRenamed(record, *root, source, *target)) {
    return SendFixedAndLog(connection, record, cmdRnto, kPermissionDenied);
  }
  ReplyFromResponse(connection, record, cmdRnto);
}

void HandleSize(SecureTcp& connection, SessionRecord& record, const CommandLine& line) {
  auto value = ValueOrRefuse(connection, record, line);
  if (!value) return;

  auto file = FileBelowRoot(record, *value, *CurrentPath(record), false);
  // No lock: a size is only read, and clients (curl, lftp) ask for it right before RETR,
  // so an exclusive lock here kept two clients from fetching one file at once.
  FileHandle opened = file ? Root(record)->OpenFile(*file, O_RDONLY | O_NONBLOCK) : FileHandle();
  struct stat st {};
  if (!opened || fstat(opened.fd(), &st) != 0 || S_ISDIR(st.st_mode)) {
    return SendFixedAndLog(connection, record, cmdSize, kNoSuchFile);
  }
  SendLineAndLog(connection, record, cmdSize, 213,
                 std::to_string(static_cast<uint64_t>(st.st_size)));
}

}  // namespace quor::ftp
