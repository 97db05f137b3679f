/*
 * Builds the About box as a plain template and runs it modally. AboutDialogTemplate turns the
 * texts into positioned items, and ShowAbout passes the result to ShowDialog with a handler that
 * decides by button id whether the box ends. The button carries a shortened address, while the
 * handler opens the full one.
 */
#include "common/AboutDialog.h"

#include "platform/Dialogs.h"

namespace quor {

MakerSettings BuiltInMaker() {
  return MakerSettings{QUOR_MAKER_NAME_LINE, QUOR_MAKER_TELEPHONE, QUOR_MAKER_WEB_ADDRESS};
}

namespace {

// The button shows the address as people write it: without the scheme and the final slash.
std::string ShownAddress(std::string address) {
  for (const char* scheme : {"https://", "http://"}) {
    // Searching backwards from position 0 can match only at the very start, so a scheme further
    // along stays.
    if (address.rfind(scheme, 0) == 0) address.erase(0, std::string(scheme).size());
  }
  // Removes one slash at most: "host/a//" is shown as "host/a/".
  if (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

}  // namespace

DialogTemplate AboutDialogTemplate(const AboutText& text) {
  DialogTemplate dialog;
  dialog.caption = "About Quillnet";
  dialog.width = 239;
  dialog.height = 65;
  dialog.fontName = "MS Sans Serif";
  dialog.pointSize = 8;
  dialog.closeBox = false;
  dialog.escapeEnds = false;
  dialog.items = {
      {DialogItemKind::DefaultButton, kAboutOkId, 176, 7, 57, 14, "OK", nullptr},
      {DialogItemKind::Icon, kAboutIconId, 7, 11, 21, 20, "", text.icon},
      {DialogItemKind::CentredText, -1, 32, 9, 140, 27,
       text.productLine + "\n" + text.componentLine + "\n" + text.maker.nameLine, nullptr},
      {DialogItemKind::Button, kAboutWebButtonId, 175, 23, 57, 14,
       ShownAddress(text.maker.webAddress), nullptr},
      {DialogItemKind::CentredText, kAboutNoteId, 7, 41, 225, 17,
       "Quillnet Tools are available for most Internet Protocols.\n" + text.maker.telephone,
       nullptr},
  };
  return dialog;
}

HResult ShowAbout(const AboutText& text) {
  const DialogTemplate dialog = AboutDialogTemplate(text);
  const std::string address = text.maker.webAddress;
  // The handler may hold address by reference because ShowDialog returns only when the dialog has
  // ended.
  ShowDialog(dialog, [&address](int id) {
    if (id == kAboutWebButtonId) {
      OpenWithDesktop(address);  // a desktop without a handler simply opens nothing
      return false;
    }
    return id == kAboutOkId;
  });
  return kOk;
}

}  // namespace quor
