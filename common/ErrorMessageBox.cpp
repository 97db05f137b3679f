/*
 * Lays out an error box around its text and shows it modally. The template function measures the
 * longest line and the number of lines, derives the box size from them, and places icon, text and
 * button; the show function only adds the rule that OK ends it.
 */
#include "common/ErrorMessageBox.h"

#include <algorithm>
#include <array>

#include "platform/Dialogs.h"

namespace quor {
namespace {

// A red disc with a white cross, 20 x 20, drawn for this box.
const RgbaImage& ErrorIcon() {
  // Built once on first use and kept, so the pointer that templates hold to it stays valid.
  static const RgbaImage icon = [] {
    static constexpr std::array<const char*, 20> kRows = {
        "......rrrrrrrr......", "....rrrrrrrrrrrr....", "...rrrrrrrrrrrrrr...",
        "..rrrrrrrrrrrrrrrr..", ".rrrrwwrrrrrrwwrrrr.", ".rrrrwwwrrrrwwwrrrr.",
        "rrrrrrwwwrrwwwrrrrrr", "rrrrrrrwwwwwwrrrrrrr", "rrrrrrrrwwwwrrrrrrrr",
        "rrrrrrrrwwwwrrrrrrrr", "rrrrrrrwwwwwwrrrrrrr", "rrrrrrwwwrrwwwrrrrrr",
        "rrrrrwwwrrrrwwwrrrrr", ".rrrrwwrrrrrrwwrrrr.", ".rrrrrrrrrrrrrrrrrr.",
        "..rrrrrrrrrrrrrrrr..", "...rrrrrrrrrrrrrr...", "....rrrrrrrrrrrr....",
        "......rrrrrrrr......", "....................",
    };
    static constexpr std::array<PaletteEntry, 2> kPalette = {
        PaletteEntry{'r', 0xd0, 0x20, 0x20, 0xff}, PaletteEntry{'w', 0xff, 0xff, 0xff, 0xff}};
    return ImageFromRows(kRows, kPalette);
  }();
  return icon;
}

}  // namespace

DialogTemplate ErrorMessageBoxTemplate(const std::string& text, const std::string& caption) {
  // Wide enough for the longest line at about 4 dialog units a character.
  size_t longest = 0, start = 0;
  // The "<=" lets an empty text, or the empty line after a final newline, pass through once as
  // length 0.
  while (start <= text.size()) {
    size_t end = std::min(text.find('\n', start), text.size());
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  const int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  // 30 characters give 128 units; an empty text is raised to 80, and from 98 characters on the
  // width stays at 400.
  const int textWidth = std::clamp(static_cast<int>(longest) * 4 + 8, 80, 400);
  // Never lower than the icon: two lines need 20, three need 30.
  const int textHeight = std::max(20, lines * 10);
  DialogTemplate box;
  box.caption = caption;
  // Margin, icon, gap, text, margin; the first three add up to 36, where the text starts.
  box.width = 7 + 21 + 8 + textWidth + 7;
  box.height = 7 + textHeight + 7 + 14 + 7;
  box.items = {
      {DialogItemKind::Icon, -1, 7, 7, 21, 20, "", &ErrorIcon()},
      {DialogItemKind::CentredText, -1, 36, 7, textWidth, textHeight, text, nullptr},
      {DialogItemKind::DefaultButton, kMessageBoxOkId, (box.width - 50) / 2,
       7 + textHeight + 7, 50, 14, "OK", nullptr},
  };
  return box;
}

void ShowErrorMessageBox(const std::string& text, const std::string& caption) {
  ShowDialog(ErrorMessageBoxTemplate(text, caption), [](int id) { return id == kMessageBoxOkId; });
}

}  // namespace quor
