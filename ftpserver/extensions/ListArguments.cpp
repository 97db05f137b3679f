/*
 * Splits a listing argument in one pass from left to right: `at` moves past each option word, and
 * whatever remains from there becomes the path.
 */
#include "ftpserver/extensions/ListArguments.h"

namespace quor::ftpext {

ListArguments ParseListArguments(std::string_view argument) {
  ListArguments out;
  size_t at = 0;
  for (;;) {
    while (at < argument.size() && argument[at] == ' ') ++at;
    // The size test comes first so that both indexes are in range; "-" alone and "- x" stop here
    // and stay whole as the path.
    if (at + 1 >= argument.size() || argument[at] != '-' || argument[at + 1] == ' ') break;
    size_t end = argument.find(' ', at);
    if (end == std::string_view::npos) end = argument.size();
    const std::string_view word = argument.substr(at, end - at);
    at = end;
    if (word == "--") {
      while (at < argument.size() && argument[at] == ' ') ++at;
      break;
    }
    for (char letter : word.substr(1)) {
      if (letter == 'a') out.all = true;
      if (letter == 'A') out.almostAll = true;
      if (letter == 'l') out.longForm = true;
      if (letter == 'R') out.recursive = true;
    }
  }
  out.path = std::string(argument.substr(at));
  return out;
}

}  // namespace quor::ftpext
