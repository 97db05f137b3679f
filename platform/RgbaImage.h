// Pictures as plain pixels, and drawing one onto a host's canvas.
//
// The controls' bitmaps and icons are written in the source as rows of palette letters
// (ImageFromRows) and decoded once; a host that wants a control drawn passes a canvas, a
// view of its own RGBA pixels. Plain values and functions; no state.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/PlatformExport.h"

namespace quor {

// Pixels as red, green, blue, alpha bytes, row after row from the top.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4
};

// A host's pixels (red, green, blue, alpha bytes); stride is the distance between rows in
// bytes (0: width * 4). The host owns the memory.
struct RgbaCanvas {
  uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
};

// Left and top inside, right and bottom outside, in canvas pixels.
struct PixelRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

struct PaletteEntry {
  char letter;
  uint8_t red, green, blue, alpha;
};

// Rows of equal length, one letter per pixel; a letter missing from the palette is a
// transparent pixel.
QUOR_PLATFORM_API RgbaImage ImageFromRows(std::span<const char* const> rows,
                                          std::span<const PaletteEntry> palette);

// Copies image unscaled with its top-left corner at (x, y) of the canvas; only the part that
// lies on the canvas is written, and transparent pixels leave the canvas as it was.
QUOR_PLATFORM_API void DrawImage(const RgbaImage& image, const RgbaCanvas& canvas, int x, int y);

}  // namespace quor
