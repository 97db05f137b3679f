/*
 * Turns rows of palette letters into RGBA pixels and copies such a picture onto a caller's canvas.
 * Pixels that match no letter stay all zero, and drawing skips alpha zero, so the gaps in a
 * picture show the canvas beneath.
 */
#include "platform/RgbaImage.h"

#include <algorithm>
#include <cstring>

namespace quor {

RgbaImage ImageFromRows(std::span<const char* const> rows, std::span<const PaletteEntry> palette) {
  RgbaImage image;
  image.height = static_cast<int>(rows.size());
  // The first row sets the width: a longer row is cut there, and a shorter one leaves its
  // remaining pixels transparent.
  image.width = rows.empty() ? 0 : static_cast<int>(std::strlen(rows[0]));
  image.pixels.assign(static_cast<size_t>(image.width) * image.height * 4, 0);
  for (int y = 0; y < image.height; ++y) {
    const char* row = rows[static_cast<size_t>(y)];
    for (int x = 0; x < image.width && row[x]; ++x) {
      for (const PaletteEntry& entry : palette) {
        if (entry.letter != row[x]) continue;
        uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
        p[0] = entry.red;
        p[1] = entry.green;
        p[2] = entry.blue;
        p[3] = entry.alpha;
        break;
      }
    }
  }
  return image;
}

void DrawImage(const RgbaImage& image, const RgbaCanvas& canvas, int x, int y) {
  if (!canvas.pixels || canvas.width <= 0 || canvas.height <= 0) return;
  const int stride = canvas.stride > 0 ? canvas.stride : canvas.width * 4;
  // The part of the image that lies on the canvas, in image coordinates; computed in 64 bits
  // so that a rectangle far outside cannot overflow.
  const int64_t fromX = std::max<int64_t>(0, -int64_t{x});
  const int64_t fromY = std::max<int64_t>(0, -int64_t{y});
  // With x = -3, an image 10 wide and a canvas 5 wide, columns 3 to 7 are copied to canvas columns
  // 0 to 4. Without overlap the range is empty and the loops do nothing.
  const int64_t toX = std::min<int64_t>(image.width, int64_t{canvas.width} - x);
  const int64_t toY = std::min<int64_t>(image.height, int64_t{canvas.height} - y);
  for (int64_t iy = fromY; iy < toY; ++iy) {
    uint8_t* row = canvas.pixels + (y + iy) * stride;
    for (int64_t ix = fromX; ix < toX; ++ix) {
      const uint8_t* source = &image.pixels[static_cast<size_t>((iy * image.width + ix) * 4)];
      if (source[3] == 0) continue;
      // Any other alpha replaces all four bytes; nothing is blended.
      std::memcpy(row + (x + ix) * 4, source, 4);
    }
  }
}

}  // namespace quor
