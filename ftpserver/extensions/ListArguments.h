// The argument of LIST and NLST as clients send it: leading words that begin with '-' are
// ls options, the rest is the path (or pattern) to list.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quor::ftpext {

struct ListArguments {
  bool all = false;        // -a: dot files, "." and ".." too
  bool almostAll = false;  // -A: dot files without "." and ".."
  bool longForm = false;   // -l (LIST is always long)
  bool recursive = false;  // -R
  std::string path;        // empty: the current directory
};

// "-la dir" gives all, longForm and "dir". Option words end at the first word that does
// not begin with '-', at a lone "-" (a name) or after "--"; letters other than a, A, l and
// R are taken and ignored, as servers built on ls do. The path is the rest of the text
// after the blanks that follow the options, inner blanks kept.
ListArguments ParseListArguments(std::string_view argument);

}  // namespace quor::ftpext
