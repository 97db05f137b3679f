/*
 * Keeps a control's size and moves it to and from three kinds of container storage. Every reader
 * goes through Current, which works out the initial size on first need and remembers it. The
 * storage form opens a named stream and reuses the byte stream code, while the property bag form
 * stores two named values without a version.
 */
#include "common/ControlExtent.h"

#include <cmath>

#include "platform/Dialogs.h"

namespace quor {
namespace {

constexpr double kHimetricPerInch = 2540.0;

// Shifts fix the byte order whatever the machine's own: 1 is written as 01 00 00 00.
void PutLittleEndian(uint32_t value, uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLittleEndian(const uint8_t* in) {
  return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
}

HResult ReadDimension(PropertyBag& bag, const char* name, uint32_t* value) {
  Variant read;
  if (Failed(bag.Read(name, &read))) return kOk;  // absent: the dimension stays
  // A bag that keeps text gives the number back as text ("741"), which converts as the
  // platform's variant conversion would; a Boolean is not a size.
  const Variant& v = read.Deref();
  std::optional<int64_t> number;
  if (v.type() != Variant::Type::Bool) number = v.ToInt64();
  // A Boolean leaves number empty and so fails here too, together with negative values and those
  // above 32 bits.
  if (!number || *number < 0 || *number > int64_t{UINT32_MAX}) return kTypeMismatch;
  *value = static_cast<uint32_t>(*number);
  return kOk;
}

}  // namespace

uint32_t PixelsToHimetric(uint32_t pixels, double dotsPerInch) {
  // Avoids dividing by zero when no usable resolution is known.
  if (dotsPerInch <= 0) dotsPerInch = kDefaultDotsPerInch;
  // 28 pixels at 96 dots per inch: 28 * 2540 / 96 = 740.83, rounded to 741.
  return static_cast<uint32_t>(std::lround(pixels * kHimetricPerInch / dotsPerInch));
}

Extent ControlExtent::Initial() {
  ScreenResolution dpi = QueryScreenResolution();
  return Extent{PixelsToHimetric(kInitialPixels, dpi.horizontal),
                PixelsToHimetric(kInitialPixels, dpi.vertical)};
}

Extent& ControlExtent::Current() const {
  // Fills the mutable member even in a const call, so Get and Save keep returning the same size
  // afterwards.
  if (!extent_) extent_ = Initial();
  return *extent_;
}

Extent ControlExtent::Get() const { return Current(); }

void ControlExtent::InitNew() { extent_ = Initial(); }

HResult ControlExtent::Save(ByteStream& stream) const {
  uint8_t bytes[12];
  PutLittleEndian(kStreamVersion, bytes);
  PutLittleEndian(Current().cx, bytes + 4);
  PutLittleEndian(Current().cy, bytes + 8);
  return stream.Write(bytes, sizeof(bytes));
}

HResult ControlExtent::Load(ByteStream& stream) {
  uint8_t bytes[12];
  if (HResult hr = stream.ReadExactly(bytes, sizeof(bytes)); Failed(hr)) return hr;
  if (GetLittleEndian(bytes) != kStreamVersion) return kReadFault;
  // Assigned only after all 12 bytes were read and the version matched, so a failure changes
  // nothing.
  extent_ = Extent{GetLittleEndian(bytes + 4), GetLittleEndian(bytes + 8)};
  return kOk;
}

HResult ControlExtent::Save(Storage& storage) const {
  std::unique_ptr<ByteStream> contents;
  if (HResult hr = storage.CreateStream(kContentsStream, &contents); Failed(hr)) return hr;
  return Save(*contents);
}

HResult ControlExtent::Load(Storage& storage) {
  std::unique_ptr<ByteStream> contents;
  if (HResult hr = storage.OpenStream(kContentsStream, &contents); Failed(hr)) return hr;
  return Load(*contents);
}

HResult ControlExtent::Save(PropertyBag& bag) const {
  if (HResult hr = bag.Write("_cx", Variant(Current().cx)); Failed(hr)) return hr;
  return bag.Write("_cy", Variant(Current().cy));
}

HResult ControlExtent::Load(PropertyBag& bag) {
  // Works on a copy, so a bad "_cy" does not leave a new "_cx" behind; a missing value keeps the
  // current one.
  Extent loaded = Current();
  if (HResult hr = ReadDimension(bag, "_cx", &loaded.cx); Failed(hr)) return hr;
  if (HResult hr = ReadDimension(bag, "_cy", &loaded.cy); Failed(hr)) return hr;
  extent_ = loaded;
  return kOk;
}

}  // namespace quor
