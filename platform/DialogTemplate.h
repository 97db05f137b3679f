// A dialog as data: what a control's resource script says about a dialog box (caption,
// size and font, and each control's kind, id, place and text), for a presenter to show.
//
// Places and sizes are in dialog units, as in a resource script: a horizontal unit is a
// quarter of the font's average character width, a vertical unit an eighth of its height,
// so a presenter that lays out with its own font keeps the proportions and the texts fit.
// Plain values; a template is built by the control that shows it and read by the presenter
// for the length of one ShowDialog call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/RgbaImage.h"

namespace quor {

enum class DialogItemKind : uint8_t {
  DefaultButton,  // the button Enter presses
  Button,
  Icon,         // image, drawn unscaled at the item's top-left
  CentredText,  // static text, each line centred; lines are separated by '\n'
};

struct DialogItem {
  DialogItemKind kind = DialogItemKind::CentredText;
  int id = -1;  // -1: a static item that reports nothing
  int x = 0, y = 0, width = 0, height = 0;  // dialog units
  std::string text;
  const RgbaImage* image = nullptr;  // Icon only; owned by whoever made the template
};

struct DialogTemplate {
  std::string caption;
  int width = 0, height = 0;  // dialog units
  std::string fontName = "MS Sans Serif";
  int pointSize = 8;
  // The dialogs of these controls have no close box and ignore Escape: only a button ends
  // them.
  bool closeBox = false;
  bool escapeEnds = false;
  std::vector<DialogItem> items;
};

}  // namespace quor
