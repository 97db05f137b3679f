/*
 * Finds and creates the state directory, and turns user text into paths and file names; Home is
 * the shared base of the first two, and "/" where HOME is unset or empty.
 */
#include "hosts/quorpop/LocalPaths.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace quorpop {
namespace {

std::string Home() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "/";
}

bool MakeDirectory(const std::string& path) { return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

}  // namespace

std::string StateDirectory() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  std::string base = xdg && *xdg ? xdg : Home() + "/.local/state";
  if (!(xdg && *xdg)) {
    // mkdir makes one level at a time, so the parent comes first; if this fails, the next mkdir
    // reports it.
    MakeDirectory(Home() + "/.local");
  }
  if (!MakeDirectory(base)) return {};
  const std::string directory = base + "/quorpop";
  return MakeDirectory(directory) ? directory : std::string();
}

std::string ExpandHome(const std::string& path) {
  // Only a leading "~/" matches, and substr(1) keeps its slash; "~ann/x" stays as it is.
  if (path.rfind("~/", 0) == 0) return Home() + path.substr(1);
  return path;
}

std::string SafeFileName(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    const bool kept = std::isalnum(c) || c == '@' || c == '.' || c == '_' || c == ':' || c == '+' || c == '-';
    out += kept ? static_cast<char>(c) : '_';
  }
  // Makes "" into "_" and ".." into "_..", so the name is never empty, hidden or a step up the
  // tree.
  if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
  return out;
}

}  // namespace quorpop
