/*
 * Holds two small pictures as rows of letters and hands them out by id. PopPicture turns the rows
 * into images through the shared palette; the callers get pointers to images they do not own.
 */
#include "popclient/PopPictures.h"

namespace quor {
namespace {

// Every letter used in the rows below needs an entry here. The background '.' is an opaque grey,
// not a transparent pixel.
constexpr PaletteEntry kPalette[] = {
    {'.', 192, 192, 192, 255}, {'k', 0, 0, 0, 255}, {'w', 255, 255, 255, 255},
    {'b', 0, 0, 128, 255},
};

// A letter coming down into its envelope.
constexpr const char* kPop[] = {
    "kkkkkkkkkkkkkkkkkkkkkkkkkkkk", "k..........................k", "k...........bbbb...........k",
    "k...........bbbb...........k", "k...........bbbb...........k", "k...........bbbb...........k",
    "k...........bbbb...........k", "k........bbbbbbbbbb........k", "k.........bbbbbbbb.........k",
    "k..........bbbbbb..........k", "k..kkkkkkkkkbbbbkkkkkkkkk..k", "k..kkwwwwwwwwbbwwwwwwwwkk..k",
    "k..kwkwwwwwwwwwwwwwwwwkwk..k", "k..kwwkwwwwwwwwwwwwwwkwwk..k", "k..kwwwkwwwwwwwwwwwwkwwwk..k",
    "k..kwwwwkwwwwwwwwwwkwwwwk..k", "k..kwwwwwkwwwwwwwwkwwwwwk..k", "k..kwwwwwwkwwwwwwkwwwwwwk..k",
    "k..kwwwwwwwkwwwwkwwwwwwwk..k", "k..kwwwwwwwwkwwkwwwwwwwwk..k", "k..kwwwwwwwwwkkwwwwwwwwwk..k",
    "k..kwwwwwwwwwwwwwwwwwwwwk..k", "k..kwwwwwwwwwwwwwwwwwwwwk..k", "k..kwwwwwwwwwwwwwwwwwwwwk..k",
    "k..kkkkkkkkkkkkkkkkkkkkkk..k", "k..........................k", "k..........................k",
    "kkkkkkkkkkkkkkkkkkkkkkkkkkkk",
};

constexpr const char* kToolbox[] = {
    "................", ".......bb.......", ".......bb.......", ".....bbbbbb.....",
    "......bbbb......", ".kkkkkkbbkkkkkk.", ".kwwwwwwwwwwwwk.", ".kkwwwwwwwwwwkk.",
    ".kwkwwwwwwwwkwk.", ".kwwkwwwwwwkwwk.", ".kwwwkwwwwkwwwk.", ".kwwwwkkkkwwwwk.",
    ".kwwwwwwwwwwwwk.", ".kkkkkkkkkkkkkk.", "................", "................",
};

}  // namespace

const RgbaImage* PopPicture(int id) {
  // Function-local statics are built once, even when threads race for the first call. That first
  // call decodes both pictures whatever id it asks for, even an unknown one, and the returned
  // pointers stay valid because the images are never rebuilt.
  static const RgbaImage pop = ImageFromRows(kPop, kPalette);
  static const RgbaImage toolbox = ImageFromRows(kToolbox, kPalette);
  switch (id) {
    case kPopBitmapId:
      return &pop;
    case kPopToolboxBitmapId:
      return &toolbox;
    default:
      return nullptr;
  }
}

}  // namespace quor
