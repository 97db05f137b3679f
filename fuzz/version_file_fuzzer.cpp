// The support report's version reader on whole files: a PE file's version resource and
// first icon, or the version section of an ELF file.
//
// Input: one byte that places a cut (a share of what follows the bytes the reader took),
// then the file.
//
// Properties: every accepted field comes from the file (each string, as UTF-16, and the
// icon's PNG bytes lie in the part that was read; an icon's pixels fill its size); and the
// same file cut anywhere after the last byte the reader took gives the same answer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>

#include "fuzz/support/MemoryFile.h"
#include "supportprobe/FileVersionInfo.h"

namespace {

using quor::probe::TFileVersionInfo;

[[noreturn]] void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::string Utf16Le(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<uint8_t>(utf8[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (size_t k = 1; k < length && i + k < utf8.size(); ++k) {
      code = code << 6 | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
    }
    i += length;
    auto unit = [&out](uint32_t u) {
      out += static_cast<char>(u & 0xFF);
      out += static_cast<char>(u >> 8);
    };
    if (code >= 0x10000) {
      unit(0xD800 + ((code - 0x10000) >> 10));
      unit(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      unit(code);
    }
  }
  return out;
}

auto Answer(const TFileVersionInfo& info) {
  const auto& icon = info.DefaultIcon();
  return std::tuple(
      info.FileMajorVer(), info.FileMinorVer(), info.FileReleaseVer(), info.FileBuildVer(),
      info.ProductMajorVer(), info.ProductMinorVer(), info.ProductReleaseVer(),
      info.ProductBuildVer(), info.CompanyName(), info.FileDesription(), info.InternalName(),
      info.LegalCopyRight(), info.OriginalName(), info.ProductName(), icon.has_value(),
      icon ? icon->width : 0, icon ? icon->height : 0, icon ? icon->rgba : std::vector<uint8_t>(),
      icon ? icon->png : std::vector<uint8_t>());
}

void CheckFieldsFromFile(const TFileVersionInfo& info, std::string_view read) {
  for (const std::string* text :
       {&info.CompanyName(), &info.FileDesription(), &info.InternalName(), &info.LegalCopyRight(),
        &info.OriginalName(), &info.ProductName()}) {
    // U+FFFD stands for UTF-16 the reader could not convert: no longer the file's bytes.
    if (text->find("\xEF\xBF\xBD") != std::string::npos) continue;
    if (read.find(Utf16Le(*text)) == std::string_view::npos)
      Fail("a string not in the file", *text);
  }
  if (const auto& icon = info.DefaultIcon()) {
    if (icon->png.empty() &&
        icon->rgba.size() != static_cast<size_t>(icon->width) * icon->height * 4) {
      Fail("icon pixels do not fill its size");
    }
    const std::string_view png(reinterpret_cast<const char*>(icon->png.data()), icon->png.size());
    if (!png.empty() && read.find(png) == std::string_view::npos) Fail("icon PNG not in the file");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static quor::fuzz::MemoryFile file;
  const uint8_t cutShare = data[0];
  const uint8_t* bytes = data + 1;
  const size_t length = size - 1;
  file.Write(bytes, length);
  TFileVersionInfo whole;
  whole.SetFilename(file.Path());
  const uint64_t reach = whole.ReadReach();
  if (reach > length) Fail("read past the file's end");
  CheckFieldsFromFile(whole, std::string_view(reinterpret_cast<const char*>(bytes), reach));

  const uint64_t cut = reach + (length - reach) * cutShare / 255;
  file.Cut(cut);
  TFileVersionInfo shortened;
  shortened.SetFilename(file.Path());
  if (Answer(shortened) != Answer(whole)) {
    Fail("a file cut after the bytes read gives another answer",
         std::to_string(cut) + " of " + std::to_string(length));
  }
  return 0;
}
