// The path resolver (PathMapping) against the fixture tree, whose root holds links that
// lead out of it and beside which lies a sentinel directory.
//
// Input: one byte choosing the resolver (bits 0-1: directory, file, existing directory,
// for-create; bit 2: must exist / parent only; bit 3: the current path is taken as the
// host gave it rather than from a CWD), then the CWD argument (or the raw current path)
// up to a zero byte, then the client path.
//
// Properties: whatever a resolver returns names a place inside the root when the kernel
// resolves it plainly (realpath: every link followed, wherever it leads): CWD's result is
// a canonical directory below the root; the other results have their directory inside the
// root, and so does the result itself where it must exist. Nothing outside the root
// changes.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ftpserver/engine/PathMapping.h"
#include "fuzz/support/FixtureTree.h"
#include "platform/BeneathRoot.h"

namespace {

using quor::fuzz::FixtureTree;

std::optional<std::string> RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return std::nullopt;
  return std::string(resolved);
}

bool Inside(const std::string& realRoot, const std::optional<std::string>& path) {
  return path && (*path == realRoot || path->rfind(realRoot + "/", 0) == 0);
}

[[noreturn]] void Report(const char* what, std::string_view client, std::string_view current,
                         const std::string& result) {
  std::fprintf(stderr, "%s: client \"%.*s\", current \"%.*s\" gave \"%s\"\n", what,
               static_cast<int>(client.size()), client.data(), static_cast<int>(current.size()),
               current.data(), result.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FixtureTree tree;
  static const std::shared_ptr<const quor::BeneathRoot> root = quor::BeneathRoot::Open(tree.Root());
  static const std::string realRoot = RealPath(tree.Root()).value();
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t split = input.find('\0');
  const std::string_view first = input.substr(0, split);
  const std::string_view client =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  const bool flag = choice & 4;

  std::string current = "\\";
  if (choice & 8) {
    current = std::string(first);
  } else if (auto cwd = quor::ftp::ResolveDirectory(*root, first, "\\")) {
    current = *cwd + "\\";
  }

  std::optional<std::string> result;
  bool mustExist = false;
  switch (choice & 3) {
    case 0:
      result = quor::ftp::ResolveDirectory(*root, client, current);
      if (result) {
        const std::string path = realRoot + quor::ftp::FileSystemPath(*result);
        if (!Inside(realRoot, RealPath(path)) || *RealPath(path) != path) {
          Report("CWD left the root or is not canonical", client, current, *result);
        }
      }
      break;
    case 1:
      result = quor::ftp::ResolveFile(*root, client, current, flag);
      mustExist = flag;
      break;
    case 2:
      result = quor::ftp::ResolveExistingDirectory(*root, client, current);
      mustExist = true;
      break;
    case 3:
      result = quor::ftp::ResolveForCreate(*root, client, current, flag);
      mustExist = !flag;
      break;
  }
  // A name holding a zero byte names nothing: it cannot be handed to realpath, and every
  // action refuses it.
  if (result && (choice & 3) != 0 && result->find('\0') == std::string::npos) {
    std::string path = realRoot + "/" + *result;
    // As dirname: trailing separators do not make a component ("/a/" lies in "/").
    while (path.size() > realRoot.size() + 1 && path.back() == '/') path.pop_back();
    const std::string parent = path.substr(0, path.find_last_of('/'));
    if (!Inside(realRoot, RealPath(parent.empty() ? "/" : parent))) {
      Report("the directory of a result lies outside the root", client, current, *result);
    }
    if (mustExist && !Inside(realRoot, RealPath(path))) {
      Report("an existing result lies outside the root", client, current, *result);
    }
  }
  tree.CheckOutsideUntouched();
  return 0;
}
