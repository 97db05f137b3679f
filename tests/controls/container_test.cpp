// The controls as a container sees them, through the shipped libraries: the extent is all
// they save and load, and they draw their 28 x 28 picture where they are told.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ftpserver/control/SecureFtpServer.h"
#include "popclient/SecurePop.h"

namespace quor {
namespace {

// Opens a control's member table to the test.
template <class T>
struct Exposed : T {
  using T::Members;
};

// A property's value as comparable text with its type; nullopt for objects (collections,
// certificates), which are new in every control.
std::optional<std::string> Scalar(const Variant& v) {
  if (v.type() == Variant::Type::Object || v.type() == Variant::Type::ByRef ||
      v.type() == Variant::Type::Bytes) {
    return std::nullopt;
  }
  return std::to_string(static_cast<int>(v.type())) + ":" + v.ToText().value_or("");
}

// Gives every writable property of object a value other than its own: numbers grow by
// one, texts change, Booleans flip.
void ChangeEveryProperty(DispatchObject& object, const MemberTable& table) {
  for (const Member& m : table.members()) {
    if (!m.get || !m.put) continue;
    Variant value;
    if (Failed(object.GetProperty(m.id, &value))) continue;
    Variant changed;
    switch (value.type()) {
      case Variant::Type::Bool:
        changed = Variant(value.ToInt64() == 0);
        break;
      case Variant::Type::Int32:
      case Variant::Type::Int64:
        changed = Variant(value.ToInt64().value_or(0) + 1);
        break;
      case Variant::Type::Text:
        changed = Variant(value.ToText().value_or("") + "x");
        break;
      default:
        continue;
    }
    object.PutProperty(m.id, changed);
  }
}

std::vector<std::pair<std::string, std::string>> Properties(DispatchObject& object,
                                                             const MemberTable& table) {
  std::vector<std::pair<std::string, std::string>> values;
  for (const Member& m : table.members()) {
    if (!m.get || m.call) continue;  // indexed properties take arguments
    Variant value;
    if (Failed(object.GetProperty(m.id, &value))) continue;
    if (std::optional<std::string> text = Scalar(value)) values.emplace_back(m.name, *text);
  }
  return values;
}

// The three forms a container offers, as save and load steps on one set of memory.
struct Forms {
  MemoryStream stream;
  MemoryStorage storage;
  MemoryPropertyBag bag;
  struct Form {
    const char* name;
    std::function<HResult(ControlExtent&)> save, load;
  };
  std::vector<Form> list() {
    return {
        {"stream", [this](ControlExtent& e) { return e.Save(stream); },
         [this](ControlExtent& e) {
           stream.Rewind();
           return e.Load(stream);
         }},
        {"storage", [this](ControlExtent& e) { return e.Save(storage); },
         [this](ControlExtent& e) { return e.Load(storage); }},
        {"property bag", [this](ControlExtent& e) { return e.Save(bag); },
         [this](ControlExtent& e) { return e.Load(bag); }},
    };
  }
};

template <class Control>
void SavesAndLoadsOnlyTheExtent() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  Forms forms;
  for (const Forms::Form& form : forms.list()) {
    SCOPED_TRACE(form.name);
    auto fresh = MakeRef<Exposed<Control>>();
    const MemberTable& table = *fresh->Members();
    EXPECT_EQ(fresh->Extent().Get(), (Extent{741, 741}));

    auto saved = MakeRef<Exposed<Control>>();
    ChangeEveryProperty(*saved, table);
    ASSERT_NE(Properties(*saved, table), Properties(*fresh, table));  // something did change
    saved->Extent().Set(Extent{1500, 2600});
    ASSERT_EQ(form.save(saved->Extent()), kOk);

    auto loaded = MakeRef<Exposed<Control>>();
    ASSERT_EQ(form.load(loaded->Extent()), kOk);
    EXPECT_EQ(loaded->Extent().Get(), (Extent{1500, 2600}));
    EXPECT_EQ(Properties(*loaded, table), Properties(*fresh, table));
  }
}

TEST(ContainerSecureFtpServer, SavesAndLoadsOnlyTheExtent) {
  SavesAndLoadsOnlyTheExtent<SecureFtpServer>();
}
TEST(ContainerSecurePop, SavesAndLoadsOnlyTheExtent) { SavesAndLoadsOnlyTheExtent<SecurePop>(); }

constexpr uint8_t kSentinel = 77;

struct Pixel {
  int x, y;
  uint8_t r, g, b;
};

// Draws at `at` on a 64 x 48 canvas and checks the 28 x 28 square there (its known pixels,
// and that it is opaque) and that nothing else changed.
template <class Control>
void DrawsItsPictureAtTheTopLeft(const std::vector<Pixel>& known) {
  auto control = MakeRef<Control>();
  const std::pair<int, int> places[] = {{10, 7}, {0, 0}, {50, 40}, {-20, -3}, {64, 0}};
  for (const auto& [left, top] : places) {
    SCOPED_TRACE(std::to_string(left) + "," + std::to_string(top));
    std::vector<uint8_t> pixels(64 * 48 * 4, kSentinel);
    control->Draw(RgbaCanvas{pixels.data(), 64, 48, 0}, PixelRect{left, top, left + 100, top + 90});
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x) {
        const uint8_t* p = &pixels[static_cast<size_t>((y * 64 + x) * 4)];
        const bool inside = x >= left && x < left + 28 && y >= top && y < top + 28;
        if (inside) {
          EXPECT_EQ(p[3], 255) << x << "," << y;
        } else {
          EXPECT_TRUE(p[0] == kSentinel && p[1] == kSentinel && p[2] == kSentinel &&
                      p[3] == kSentinel)
              << x << "," << y;
        }
      }
    }
    for (const Pixel& k : known) {
      const int x = left + k.x, y = top + k.y;
      if (x < 0 || y < 0 || x >= 64 || y >= 48) continue;
      const uint8_t* p = &pixels[static_cast<size_t>((y * 64 + x) * 4)];
      EXPECT_TRUE(p[0] == k.r && p[1] == k.g && p[2] == k.b) << k.x << "," << k.y;
    }
  }
}

TEST(ContainerSecureFtpServer, DrawsBitmap1001AtTheTopLeftUnscaled) {
  DrawsItsPictureAtTheTopLeft<SecureFtpServer>({{0, 0, 0, 0, 0},
                                                {27, 27, 0, 0, 0},
                                                {1, 1, 192, 192, 192},
                                                {21, 4, 192, 0, 0},
                                                {21, 24, 0, 128, 0},
                                                {5, 4, 0, 0, 128}});
}

TEST(ContainerSecurePop, DrawsBitmap201AtTheTopLeftUnscaled) {
  DrawsItsPictureAtTheTopLeft<SecurePop>({{0, 0, 0, 0, 0},
                                          {27, 27, 0, 0, 0},
                                          {1, 1, 192, 192, 192},
                                          {12, 2, 0, 0, 128},
                                          {4, 12, 255, 255, 255}});
}

}  // namespace
}  // namespace quor
