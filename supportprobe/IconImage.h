// A file's first icon, decoded far enough for a window to show it: 32-bit RGBA pixels for
// icons stored as device-independent bitmaps, or the PNG bytes for icons stored as PNG
// (which the window's toolkit decodes). No toolkit is needed to read it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quor::probe {

class PeResources;

struct IconImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes, top row first; empty for PNG
  std::vector<uint8_t> png;   // the PNG file when the icon is stored as one
};

// The first icon group of the file, and from it the image closest to 32 x 32 pixels (the
// size the system hands out for "the file's icon"); nothing when the file has no icon or
// the chosen image cannot be decoded.
std::optional<IconImage> FirstIcon(const PeResources& resources);

}  // namespace quor::probe
