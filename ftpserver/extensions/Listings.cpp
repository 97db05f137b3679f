/*
 * Turns directory entries read beneath the root into reply text. Both builders map the client's
 * path below the root, check its status, read the entries and append a line for each; status 0
 * carries the text, any other status a refusal. Recursive listings go through TreeWalk, which
 * gathers its blocks in one buffer that is dropped whole when a bound is passed.
 */
#include "ftpserver/extensions/Listings.h"

#include "ftpserver/engine/Listing.h"
#include "ftpserver/engine/PathMapping.h"
#include "ftpserver/extensions/EntryFormat.h"
#include "ftpserver/extensions/RootEntries.h"
#include "platform/BeneathRoot.h"

namespace quor::ftpext {
namespace {

ListingResult Refusal(int32_t status, std::string text) {
  return {status, std::move(text)};
}

const char* const kNoSuchFile = "No such file or directory.";
const char* const kUnreadable = "Permission denied.";

std::string Line(const std::string& name, const struct stat& st, bool detailed, time_t now) {
  return detailed ? LongListLine(name, st, now) : name + "\r\n";
}

// Keeps references to the caller's root and arguments, so it must not outlive them; out and
// entries are shared by all levels of the recursion.
struct TreeWalk {
  const BeneathRoot& root;
  const ListArguments& arguments;
  bool detailed;
  time_t now;
  std::string out;
  size_t entries = 0;

  // One directory block ("label:", its lines), then each subdirectory's block. False
  // when a bound is passed.
  bool Walk(const std::string& below, const std::string& label, int depth) {
    auto list = ReadEntries(root, below, arguments.all || arguments.almostAll, arguments.all);
    if (!out.empty()) out += "\r\n";
    out += label + ":\r\n";
    // A subdirectory that cannot be read shows its header and nothing, as ls shows it.
    if (!list) return true;
    // Counts over the whole walk, not per directory, and includes the "." and ".." that -a adds to
    // each one; exactly kMaxRecursiveEntries entries still pass.
    entries += list->size();
    if (entries > kMaxRecursiveEntries) return false;
    // All lines of this block are written before any descent, otherwise a subdirectory's block
    // would land among its parent's lines.
    for (const RootEntry& entry : *list) out += Line(entry.name, entry.status, detailed, now);
    for (const RootEntry& entry : *list) {
      // Links are not descended: one that points back up would repeat the tree for ever.
      if (!S_ISDIR(entry.status.st_mode) || entry.viaLink || entry.name == "." ||
          entry.name == "..") {
        continue;
      }
      // The listed directory is depth 0, so one at depth 32 is still read, but a subdirectory
      // inside it fails the whole walk.
      if (depth + 1 > kMaxDepth) return false;
      if (!Walk(AsDirectory(below) + entry.name, label + "/" + entry.name, depth + 1)) {
        return false;
      }
    }
    return true;
  }
};

bool HasWildcard(const std::string& name) {
  return name.find_first_of("*?") != std::string::npos;
}

}  // namespace

std::string BelowRoot(const std::string& clientPath, const std::string& currentPath) {
  return ftp::PathBelowRoot(clientPath, currentPath);
}

ListingResult BuildLsListing(const BeneathRoot& root, const ListArguments& arguments,
                             const std::string& currentPath, bool detailed, time_t now) {
  detailed = detailed || arguments.longForm;
  const std::string below = BelowRoot(arguments.path, currentPath);
  const bool hidden = arguments.all || arguments.almostAll;
  // An existing name wins over a pattern: a file really called "a*b" is listed as itself, and
  // wildcards are tried only when this lookup fails.
  if (auto st = StatBeneath(root, below)) {
    if (!S_ISDIR(st->st_mode)) return {0, Line(arguments.path, *st, detailed, now)};
    if (arguments.recursive) {
      std::string label = arguments.path.empty() ? "." : arguments.path;
      while (label.size() > 1 && label.back() == '/') label.pop_back();
      TreeWalk walk{root, arguments, detailed, now, {}};
      if (!walk.Walk(below, label, 0)) {
        return Refusal(550, "Recursive listing too large: list fewer levels at a time.");
      }
      return {0, std::move(walk.out)};
    }
    // Passing detailed as needStatus lets a names-only listing skip the status call for plain
    // files and directories.
    auto list = ReadEntries(root, below, hidden, arguments.all, detailed);
    if (!list) return Refusal(550, kUnreadable);
    ListingResult result;
    for (const RootEntry& entry : *list)
      result.text += Line(entry.name, entry.status, detailed, now);
    return result;
  }
  // A pattern in the last name: the matches in its directory, named as the client wrote
  // the directory part.
  const size_t slash = arguments.path.find_last_of("/\\");
  const std::string directoryPart =
      slash == std::string::npos ? std::string() : arguments.path.substr(0, slash + 1);
  const std::string pattern =
      slash == std::string::npos ? arguments.path : arguments.path.substr(slash + 1);
  // Getting past this test also proves that pattern is not empty, which pattern[0] below relies
  // on.
  if (!HasWildcard(pattern)) return Refusal(550, kNoSuchFile);
  // As a shell's glob: names that begin with '.' match only a pattern that does.
  auto list = ReadEntries(root, BelowRoot(directoryPart, currentPath), hidden || pattern[0] == '.',
                          arguments.all || pattern[0] == '.', detailed);
  if (!list) return Refusal(550, kNoSuchFile);
  ListingResult result;
  for (const RootEntry& entry : *list) {
    if (!ftp::MatchesPattern(pattern, entry.name)) continue;
    result.text += Line(directoryPart + entry.name, entry.status, detailed, now);
  }
  return result;
}

ListingResult BuildMlsd(const BeneathRoot& root, const std::string& path,
                        const std::string& currentPath, unsigned facts) {
  const std::string below = BelowRoot(path, currentPath);
  // Checked before the entries are read so that a missing path (550) and a file (501) get
  // different replies.
  auto st = StatBeneath(root, below);
  if (!st) return Refusal(550, kNoSuchFile);
  if (!S_ISDIR(st->st_mode)) return Refusal(501, "Not a directory.");
  auto list = ReadEntries(root, below, true, false);
  if (!list) return Refusal(550, kUnreadable);
  const Identity identity = Identity::Current();
  // Taken from the listed directory's status, not an entry's, so one result serves each PermFact
  // call below.
  const bool writable = MayAccess(*st, identity, 3);
  ListingResult result;
  for (const RootEntry& entry : *list) {
    result.text += FactList(entry.status, facts, PermFact(entry.status, writable, identity)) + " " +
                   entry.name + "\r\n";
  }
  return result;
}

}  // namespace quor::ftpext
