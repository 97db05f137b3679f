/*
 * Checks how a control's extent is computed, saved and loaded when no display is set, and what the
 * About box template contains. The extent goes out and back through a stream, a storage and a
 * property bag, and what each one stored is then inspected directly. Further cases feed damaged or
 * partial data and compare the extent with its earlier value. The dialog test compares the
 * template field by field.
 */
#include "common/ControlExtent.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <vector>

#include "common/AboutDialog.h"

namespace quor {
namespace {

// No display: the initial extent is 28 pixels at 96 dots per inch.
class NoDisplay : public ::testing::Test {
 protected:
  // A new ControlExtent takes its size from the screen's resolution, so a display left in the
  // environment could change the 741 expected here: at 120 dots per inch it would be 593.
  void SetUp() override {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
};

TEST_F(NoDisplay, TheInitialExtentIs28PixelsAt96DotsPerInch) {
  EXPECT_EQ(ControlExtent::Initial(), (Extent{741, 741}));  // 28 * 2540 / 96 = 740.8
  EXPECT_EQ(ControlExtent().Get(), (Extent{741, 741}));
  // Rounded to the nearest unit: 28 * 2540 / 120 = 592.67 becomes 593, and 28 * 2540 / 192 =
  // 370.42 becomes 370.
  EXPECT_EQ(PixelsToHimetric(28, 120), 593u);
  EXPECT_EQ(PixelsToHimetric(28, 192), 370u);
}

// Each of the container's three forms, driven the same way.
struct Form {
  const char* name;
  std::function<HResult(const ControlExtent&)> save;
  std::function<HResult(ControlExtent&)> load;
};

TEST_F(NoDisplay, EachFormRestoresTheExtentAndHoldsNothingElse) {
  MemoryStream stream;
  MemoryStorage storage;
  MemoryPropertyBag bag;
  const Form forms[] = {
      {"stream", [&](const ControlExtent& e) { return e.Save(stream); },
       [&](ControlExtent& e) {
         // Saving leaves the stream's position behind the twelve bytes just written, so a load has
         // to go back first.
         stream.Rewind();
         return e.Load(stream);
       }},
      {"storage", [&](const ControlExtent& e) { return e.Save(storage); },
       [&](ControlExtent& e) { return e.Load(storage); }},
      {"property bag", [&](const ControlExtent& e) { return e.Save(bag); },
       [&](ControlExtent& e) { return e.Load(bag); }},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    ControlExtent saved;
    // Four different bytes in cx reveal a swapped byte order; the largest 32-bit value in cy
    // reveals a form that passes it through a signed 32-bit number.
    saved.Set(Extent{0x01020304, 4294967295u});
    ASSERT_EQ(form.save(saved), kOk);
    ControlExtent loaded;
    ASSERT_EQ(form.load(loaded), kOk);
    EXPECT_EQ(loaded.Get(), saved.Get());
    loaded.InitNew();
    EXPECT_EQ(loaded.Get(), (Extent{741, 741}));
  }
  // What the forms hold: a version word and the two sizes, little-endian; one stream
  // named "Contents"; the two values "_cx" and "_cy".
  const std::vector<uint8_t> bytes = {1, 0, 0, 0, 4, 3, 2, 1, 255, 255, 255, 255};
  EXPECT_EQ(stream.bytes(), bytes);
  // The storage lists the name in lower case and still finds it below when asked in capitals.
  EXPECT_EQ(storage.Names(), std::vector<std::string>{"contents"});
  std::unique_ptr<ByteStream> contents;
  ASSERT_EQ(storage.OpenStream("CONTENTS", &contents), kOk);
  std::vector<uint8_t> read(12);
  ASSERT_EQ(contents->ReadExactly(read.data(), read.size()), kOk);
  EXPECT_EQ(read, bytes);
  auto entries = bag.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "_cx");
  EXPECT_EQ(entries[0].second.ToInt64(), 0x01020304);
  EXPECT_EQ(entries[1].first, "_cy");
  EXPECT_EQ(entries[1].second.ToInt64(), 4294967295);
}

// A load has to read and check everything before it changes the extent; one that stored cx first
// would fail the cases where only cy is bad.
TEST_F(NoDisplay, ALoadThatFailsLeavesTheExtentAsItWas) {
  const Extent before{100, 200};
  struct StreamCase {
    const char* name;
    std::vector<uint8_t> bytes;
    HResult expected;
  };
  // The short stream has 11 of the 12 bytes, so its version and cx are complete and only cy is
  // cut. A wrong version gives the same result as missing data.
  const StreamCase streams[] = {
      {"empty", {}, kReadFault},
      {"short", {1, 0, 0, 0, 4, 3, 2, 1, 255, 255, 255}, kReadFault},
      {"another version", {2, 0, 0, 0, 4, 3, 2, 1, 255, 255, 255, 255}, kReadFault},
  };
  for (const StreamCase& c : streams) {
    SCOPED_TRACE(c.name);
    MemoryStream stream(std::make_shared<std::vector<uint8_t>>(c.bytes));
    ControlExtent extent;
    extent.Set(before);
    EXPECT_EQ(extent.Load(stream), c.expected);
    EXPECT_EQ(extent.Get(), before);
  }

  MemoryStorage storage;
  std::unique_ptr<ByteStream> other;
  ASSERT_EQ(storage.CreateStream("Other", &other), kOk);
  ControlExtent extent;
  extent.Set(before);
  EXPECT_EQ(extent.Load(storage), kFileNotFound);
  EXPECT_EQ(extent.Get(), before);

  struct BagCase {
    const char* name;
    std::vector<std::pair<const char*, Variant>> values;
    HResult expected;
    Extent after;
  };
  // An absent value keeps its old size and is no error: a bag with only _cy = 5 turns {100, 200}
  // into {100, 5}. Text is accepted when it reads as a number, even after a blank. 1 << 32 is one
  // more than the largest size.
  const BagCase bags[] = {
      {"text numbers", {{"_cx", Variant("741")}, {"_CY", Variant(" 742")}}, kOk, {741, 742}},
      {"only _cy", {{"_cy", Variant(int32_t{5})}}, kOk, {100, 5}},
      {"nothing", {}, kOk, before},
      {"negative", {{"_cx", Variant(int32_t{-1})}, {"_cy", Variant(int32_t{5})}}, kTypeMismatch,
       before},
      {"too large", {{"_cx", Variant(int64_t{1} << 32)}}, kTypeMismatch, before},
      {"a Boolean", {{"_cx", Variant(true)}}, kTypeMismatch, before},
      {"not a number", {{"_cx", Variant("wide")}}, kTypeMismatch, before},
      {"a good _cx before a bad _cy", {{"_cx", Variant(int32_t{9})}, {"_cy", Variant("x")}},
       kTypeMismatch, before},
  };
  for (const BagCase& c : bags) {
    SCOPED_TRACE(c.name);
    MemoryPropertyBag bag;
    for (const auto& [name, value] : c.values) ASSERT_EQ(bag.Write(name, value), kOk);
    ControlExtent e;
    e.Set(before);
    EXPECT_EQ(e.Load(bag), c.expected);
    EXPECT_EQ(e.Get(), c.after);
  }
}

// The dialog of the About box as its resource script gives it, with the maker's lines taken
// from the settings.
TEST(AboutDialogTemplate, IsTheServersDialog255WithTheMakersSettings) {
  RgbaImage icon;
  // The web address labels its button without scheme and trailing slash; the name line and the
  // telephone become the last lines of the two centred texts.
  AboutText text{"Product line", "Component line", &icon,
                 MakerSettings{"Made by Someone", "Call 0", "https://someone.example/"}};
  DialogTemplate dialog = AboutDialogTemplate(text);
  EXPECT_EQ(dialog.caption, "About Quillnet");
  EXPECT_EQ(dialog.width, 239);
  EXPECT_EQ(dialog.height, 65);
  EXPECT_EQ(dialog.fontName, "MS Sans Serif");
  EXPECT_EQ(dialog.pointSize, 8);
  EXPECT_FALSE(dialog.closeBox);
  EXPECT_FALSE(dialog.escapeEnds);
  struct Expected {
    DialogItemKind kind;
    int id, x, y, w, h;
    const char* text;
  };
  const Expected items[] = {
      {DialogItemKind::DefaultButton, 1, 176, 7, 57, 14, "OK"},
      {DialogItemKind::Icon, 257, 7, 11, 21, 20, ""},
      {DialogItemKind::CentredText, -1, 32, 9, 140, 27,
       "Product line\nComponent line\nMade by Someone"},
      {DialogItemKind::Button, 1191, 175, 23, 57, 14, "someone.example"},
      {DialogItemKind::CentredText, 226, 7, 41, 225, 17,
       "Quillnet Tools are available for most Internet Protocols.\nCall 0"},
  };
  ASSERT_EQ(dialog.items.size(), std::size(items));
  for (size_t i = 0; i < std::size(items); ++i) {
    SCOPED_TRACE(i);
    const DialogItem& item = dialog.items[i];
    EXPECT_EQ(item.kind, items[i].kind);
    EXPECT_EQ(item.id, items[i].id);
    EXPECT_EQ(item.x, items[i].x);
    EXPECT_EQ(item.y, items[i].y);
    EXPECT_EQ(item.width, items[i].w);
    EXPECT_EQ(item.height, items[i].h);
    EXPECT_EQ(item.text, items[i].text);
  }
  // The item points at the caller's icon instead of holding a copy, so the icon must live as long
  // as the dialog uses it.
  EXPECT_EQ(dialog.items[1].image, &icon);
  // The build's own settings are not empty.
  MakerSettings built = BuiltInMaker();
  EXPECT_FALSE(built.nameLine.empty());
  EXPECT_FALSE(built.telephone.empty());
  EXPECT_EQ(built.webAddress.rfind("http", 0), 0u);
}

}  // namespace
}  // namespace quor
