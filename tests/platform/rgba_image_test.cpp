#include "platform/RgbaImage.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace quor {
namespace {

constexpr PaletteEntry kPalette[] = {{'r', 255, 0, 0, 255}, {'g', 0, 255, 0, 255}};
constexpr const char* kRows[] = {"rg ", "gr ", "rrg"};  // ' ' is transparent
constexpr uint8_t kSentinel = 7;

// A canvas of w x h pixels, with `pad` spare bytes after each row (stride > width * 4).
struct Canvas {
  int w, h, pad;
  std::vector<uint8_t> bytes;
  Canvas(int width, int height, int padding)
      : w(width), h(height), pad(padding), bytes(static_cast<size_t>((w * 4 + pad) * h), kSentinel) {}
  RgbaCanvas view() { return RgbaCanvas{bytes.data(), w, h, w * 4 + pad}; }
  const uint8_t* at(int x, int y) const { return &bytes[static_cast<size_t>(y * (w * 4 + pad) + x * 4)]; }
};

TEST(DrawImage, CopiesUnscaledAtThePointAndWritesNothingElse) {
  const RgbaImage image = ImageFromRows(kRows, kPalette);
  ASSERT_EQ(image.width, 3);
  ASSERT_EQ(image.height, 3);
  struct Case {
    int x, y;
  };
  // Inside, at each edge, partly off each side, and wholly off.
  const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {-1, 0}, {0, -2}, {3, 3}, {-3, 0}, {4, 0},
                        {0, 4}, {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MAX, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    Canvas canvas(4, 4, 8);
    DrawImage(image, canvas.view(), c.x, c.y);
    for (int y = 0; y < canvas.h; ++y) {
      for (int x = 0; x < canvas.w; ++x) {
        const int64_t ix = int64_t{x} - c.x, iy = int64_t{y} - c.y;
        const char letter = ix >= 0 && iy >= 0 && ix < 3 && iy < 3 ? kRows[iy][ix] : ' ';
        const uint8_t* p = canvas.at(x, y);
        if (letter == 'r') {
          EXPECT_TRUE(p[0] == 255 && p[1] == 0 && p[2] == 0 && p[3] == 255) << x << "," << y;
        } else if (letter == 'g') {
          EXPECT_TRUE(p[0] == 0 && p[1] == 255 && p[2] == 0 && p[3] == 255) << x << "," << y;
        } else {
          EXPECT_TRUE(p[0] == kSentinel && p[3] == kSentinel) << x << "," << y;
        }
      }
      // The bytes between rows are the host's, never touched.
      for (int i = 0; i < canvas.pad; ++i) {
        EXPECT_EQ(canvas.bytes[static_cast<size_t>(y * (canvas.w * 4 + canvas.pad) + canvas.w * 4 + i)],
                  kSentinel);
      }
    }
  }
  // A canvas without pixels is left alone.
  DrawImage(image, RgbaCanvas{}, 0, 0);
}

}  // namespace
}  // namespace quor
