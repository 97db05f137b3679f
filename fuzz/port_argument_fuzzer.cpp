// PORT's argument parser.
//
// Properties: a valid result names a dotted IPv4 address of four numbers 0-255 and a port
// from 1024 to 65535, and the argument written back from it reads the same again; a
// valid argument has five commas; anything read as valid keeps no port and host when
// refused.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ftpserver/engine/Transfers.h"

namespace {

using quor::ftp::ParsePortArgument;
using quor::ftp::PortArgument;

void Require(bool holds, const char* what, std::string_view input) {
  if (holds) return;
  std::fprintf(stderr, "Does not hold: %s (for \"%.*s\")\n", what, static_cast<int>(input.size()),
               input.data());
  std::abort();
}

// "h1.h2.h3.h4" with each number 0-255 in its shortest decimal form.
bool IsDottedQuad(const std::string& host) {
  int parts = 0;
  size_t start = 0;
  for (;;) {
    const size_t dot = host.find('.', start);
    const std::string part = host.substr(start, dot == std::string::npos ? dot : dot - start);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
    }
    if (std::stoi(part) > 255) return false;
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const PortArgument parsed = ParsePortArgument(text);
  if (parsed.verdict != PortArgument::Verdict::kValid) {
    Require(parsed.host.empty() && parsed.port == 0, "a refusal carries no address", text);
    return 0;
  }
  Require(IsDottedQuad(parsed.host), "the host is a dotted quad", text);
  Require(parsed.port >= 1024 && parsed.port <= 65535, "the port is unprivileged", text);
  size_t commas = 0;
  for (char c : text) commas += c == ',';
  Require(commas == 5, "six numbers, five commas", text);

  std::string again = parsed.host;
  for (char& c : again) {
    if (c == '.') c = ',';
  }
  again += "," + std::to_string(parsed.port / 256) + "," + std::to_string(parsed.port % 256);
  const PortArgument reread = ParsePortArgument(again);
  Require(reread.verdict == PortArgument::Verdict::kValid && reread.host == parsed.host &&
              reread.port == parsed.port,
          "the written-back argument reads the same", text);
  return 0;
}
