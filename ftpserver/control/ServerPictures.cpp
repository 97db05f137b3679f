/*
 * Draws the library's pictures from rows of characters, one character per pixel, so they can be
 * edited as text. ServerPicture has ImageFromRows turn the rows into images by way of the palette,
 * keeps the results in static objects and hands out pointers to them.
 */
#include "ftpserver/control/ServerPictures.h"

namespace quor {
namespace {

// Each entry maps a character to red, green, blue and alpha: 'b' gives 0, 0, 128, 255, an opaque
// dark blue. The blank in the icon's margin has no entry, so ImageFromRows decides what it
// becomes.
constexpr PaletteEntry kPalette[] = {
    {'.', 192, 192, 192, 255}, {'k', 0, 0, 0, 255},     {'w', 255, 255, 255, 255},
    {'b', 0, 0, 128, 255},     {'r', 192, 0, 0, 255},   {'g', 0, 128, 0, 255},
    {'y', 255, 255, 0, 255},
};

// A server tower beside an upload and a download arrow.
constexpr const char* kServer[] = {
    "kkkkkkkkkkkkkkkkkkkkkkkkkkkk", "k..........................k", "k..........................k",
    "k...kkkkkkkkkkkk...........k", "k...kbbbbbbbbbbk.....r.....k", "k...kbbbbbbbbbbk....rrr....k",
    "k...kbwwwwwwwwbk...rrrrr...k", "k...kbbbbbbbbbbk..rrrrrrr..k", "k...kbbbbbbbbbbk.rrrrrrrrr.k",
    "k...kbwwwwwwwwbk....rrr....k", "k...kbbbbbbbbbbk....rrr....k", "k...kbbbbbbbbbbk....rrr....k",
    "k...kbwwwwwwwwbk....rrr....k", "k...kbbbbbbbbbbk....rrr....k", "k...kbbbbbbbbbbk...........k",
    "k...kbbbbbbbbbbk....ggg....k", "k...kbbbbbbbbbbk....ggg....k", "k...kbbbbbbbbbbk....ggg....k",
    "k...kbbbbbbbbbbk....ggg....k", "k...kbbbbbbbbbbk....ggg....k", "k...kbbbbbbbyybk.ggggggggg.k",
    "k...kbbbbbbbyybk..ggggggg..k", "k...kbbbbbbbbbbk...ggggg...k", "k...kbbbbbbbbbbk....ggg....k",
    "k...kkkkkkkkkkkk.....g.....k", "k..........................k", "k..........................k",
    "kkkkkkkkkkkkkkkkkkkkkkkkkkkk",
};

// The tower alone, for a designer's toolbox.
constexpr const char* kToolbox[] = {
    "................", "...kkkkkkkk.....", "...kbbbbbbk..r..", "...kbwwwwbk.rrr.",
    "...kbbbbbbk..r..", "...kbwwwwbk..r..", "...kbbbbbbk.....", "...kbwwwwbk..g..",
    "...kbbbbbbk..g..", "...kbbbbbbk.ggg.", "...kbbbbyyk..g..", "...kbbbbbbk.....",
    "...kkkkkkkk.....", "................", "................", "................",
};

// The About box's icon: the picture with a transparent margin.
constexpr const char* kIcon[] = {
    "                                ", "                                ",
    "  kkkkkkkkkkkkkkkkkkkkkkkkkkkk  ", "  k..........................k  ",
    "  k..........................k  ", "  k...kkkkkkkkkkkk...........k  ",
    "  k...kbbbbbbbbbbk.....r.....k  ", "  k...kbbbbbbbbbbk....rrr....k  ",
    "  k...kbwwwwwwwwbk...rrrrr...k  ", "  k...kbbbbbbbbbbk..rrrrrrr..k  ",
    "  k...kbbbbbbbbbbk.rrrrrrrrr.k  ", "  k...kbwwwwwwwwbk....rrr....k  ",
    "  k...kbbbbbbbbbbk....rrr....k  ", "  k...kbbbbbbbbbbk....rrr....k  ",
    "  k...kbwwwwwwwwbk....rrr....k  ", "  k...kbbbbbbbbbbk....rrr....k  ",
    "  k...kbbbbbbbbbbk...........k  ", "  k...kbbbbbbbbbbk....ggg....k  ",
    "  k...kbbbbbbbbbbk....ggg....k  ", "  k...kbbbbbbbbbbk....ggg....k  ",
    "  k...kbbbbbbbbbbk....ggg....k  ", "  k...kbbbbbbbbbbk....ggg....k  ",
    "  k...kbbbbbbbyybk.ggggggggg.k  ", "  k...kbbbbbbbyybk..ggggggg..k  ",
    "  k...kbbbbbbbbbbk...ggggg...k  ", "  k...kbbbbbbbbbbk....ggg....k  ",
    "  k...kkkkkkkkkkkk.....g.....k  ", "  k..........................k  ",
    "  k..........................k  ", "  kkkkkkkkkkkkkkkkkkkkkkkkkkkk  ",
    "                                ", "                                ",
};

}  // namespace

// The first call decodes all three pictures whatever id it asks for, and the language lets only
// one thread do so. Later calls just pick a pointer, which stays the library's and must not be
// deleted.
const RgbaImage* ServerPicture(int id) {
  static const RgbaImage server = ImageFromRows(kServer, kPalette);
  static const RgbaImage toolbox = ImageFromRows(kToolbox, kPalette);
  // The icon has its own rows, so a change to kServer must be repeated in kIcon. Two blank cells
  // on each side turn the 28 x 28 picture into 32 x 32.
  static const RgbaImage icon = ImageFromRows(kIcon, kPalette);
  switch (id) {
    case kServerBitmapId:
      return &server;
    case kToolboxBitmapId:
      return &toolbox;
    case kServerIconId:
      return &icon;
    // An unknown id is an ordinary outcome, so callers must test for null before drawing.
    default:
      return nullptr;
  }
}

}  // namespace quor
