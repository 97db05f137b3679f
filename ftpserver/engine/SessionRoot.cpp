/*
 * Picks the directory a session's paths resolve beneath: a root taken from its user at login hides
 * the server's, both as the opened root and as the text shown.
 */
#include "ftpserver/engine/SessionRoot.h"

#include "ftpserver/engine/EngineHost.h"
#include "outside/ftpobjects/FtpObjects.h"
#include "platform/BeneathRoot.h"
#include "platform/Paths.h"

namespace quor::ftp {

std::shared_ptr<const BeneathRoot> SessionRootOf(const SessionRecord& record) {
  // Tested before the session's own root, so that one stops resolving too once the record has no
  // server root.
  if (!record.Root) return nullptr;
  if (const auto& own = record.Session->OwnRoot()) return own;
  return record.Root;
}

std::string SessionRootText(const SessionRecord& record) {
  if (record.Session->OwnRoot()) return record.Session->OwnRootText();
  return record.Server->Settings().rootDirectory;
}

std::shared_ptr<const BeneathRoot> OpenRootDirectory(const std::string& path, std::string* text) {
  std::string root = path;
  // The size test keeps a lone "/", which would otherwise become empty and be refused below.
  if (!root.empty() && (root.back() == '\\' || (root.back() == '/' && root.size() > 1))) root.pop_back();
  *text = root;
  std::string fsRoot = root;
  for (char& c : fsRoot) {
    if (c == '\\') c = '/';
  }
  if (fsRoot.empty() || !CanonicalDirectory(fsRoot)) return nullptr;
  return BeneathRoot::Open(fsRoot);
}

bool TakeSessionRoot(SessionRecord& record, const FtpUser& user) {
  if (user.SessionRoot().empty()) return true;
  std::string text;
  std::shared_ptr<const BeneathRoot> root = OpenRootDirectory(user.SessionRoot(), &text);
  if (!root) return false;
  // Reached only after a successful open, so a failed one leaves the session's root unchanged.
  record.Session->SetOwnRoot(std::move(root), std::move(text));
  return true;
}

}  // namespace quor::ftp
