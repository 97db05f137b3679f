// The LIST line builder.
//
// Input: size (8 bytes), last write time (8), now (8), local offset (4, signed seconds),
// a directory flag (1), then the name.
//
// Property: the line is "<mode>   1 owner    group <size> <Mon> <dd> <hh:mm or year>
// <name>\r\n" with the size in full, whatever the times (a file system can hold times far
// from now, and a clock can be set anywhere).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "ftpserver/engine/Listing.h"

namespace {

template <typename T>
T Take(const uint8_t*& data, size_t& size) {
  T value{};
  const size_t n = size < sizeof value ? size : sizeof value;
  std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "Mon dd hh:mm" or "Mon dd year", the year possibly signed or long.
bool IsDate(std::string_view date) {
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (date.size() < 8 || date[3] != ' ' || date[6] != ' ') return false;
  const size_t month = kMonths.find(date.substr(0, 3));
  if (month == std::string_view::npos || month % 3 != 0) return false;
  if (!IsDigits(date.substr(4, 2))) return false;
  std::string_view last = date.substr(7);
  if (last.size() == 5 && last[2] == ':') return IsDigits(last.substr(0, 2)) && IsDigits(last.substr(3));
  if (!last.empty() && last[0] == '-') last.remove_prefix(1);
  return IsDigits(last);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto fileSize = Take<uint64_t>(data, size);
  const auto lastWrite = static_cast<time_t>(Take<int64_t>(data, size));
  const auto now = static_cast<time_t>(Take<int64_t>(data, size));
  const auto bias = static_cast<long>(Take<int32_t>(data, size));
  const bool directory = Take<uint8_t>(data, size) & 1;
  const std::string_view name(reinterpret_cast<const char*>(data), size);

  const std::string line =
      quor::ftp::FormatListLine(name, directory, fileSize, lastWrite, now, bias);

  std::string head = directory ? "dr-xr-xr-x" : "-r-xr-xr-x";
  head += "   1 owner    group ";
  std::string sizeText = std::to_string(fileSize);
  if (sizeText.size() < 5) sizeText.insert(0, 5 - sizeText.size(), ' ');
  head += sizeText + " ";
  const std::string tail = " " + std::string(name) + "\r\n";
  const bool framed = line.size() >= head.size() + tail.size() &&
                      line.compare(0, head.size(), head) == 0 &&
                      line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
  if (!framed ||
      !IsDate(std::string_view(line).substr(head.size(), line.size() - head.size() - tail.size()))) {
    std::fprintf(stderr, "Malformed LIST line: \"%s\"\n", line.c_str());
    std::abort();
  }
  return 0;
}
