// The only state either control persists: its extent, width and height in HIMETRIC units
// (hundredths of a millimetre), saved as the two 32-bit unsigned values "_cx" and "_cy".
//
// A new extent is 28 x 28 pixels at the screen's resolution (96 dots per inch when there is
// no screen). Save and Load work on each of the container's three forms (platform/
// Persistence.h): a byte stream, a storage's "Contents" stream, or a property bag. No
// automation property is saved: a control loaded by its container keeps the initial values
// of everything else. A failed Load leaves the extent as it was. The screen is asked only
// when the extent is first needed, so a control that is never drawn or saved (a server
// started from a desktop terminal) never connects to the display. Used on the control's
// thread.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/HResult.h"
#include "platform/Persistence.h"
#include "platform/PlatformExport.h"

namespace quor {

struct Extent {
  uint32_t cx = 0;
  uint32_t cy = 0;
  bool operator==(const Extent&) const = default;
};

// pixels at dotsPerInch in HIMETRIC, rounded to the nearest unit.
QUOR_PLATFORM_API uint32_t PixelsToHimetric(uint32_t pixels, double dotsPerInch);

class QUOR_PLATFORM_API ControlExtent {
 public:
  static constexpr uint32_t kInitialPixels = 28;
  // The stream and storage forms start with this version word, so that a later form can be
  // told apart.
  static constexpr uint32_t kStreamVersion = 1;
  static constexpr const char* kContentsStream = "Contents";

  ControlExtent() = default;  // the initial extent, worked out on first use

  Extent Get() const;
  void Set(Extent extent) { extent_ = extent; }
  // Back to the initial extent: a container's "initialise as new".
  void InitNew();

  HResult Save(ByteStream& stream) const;
  HResult Load(ByteStream& stream);
  HResult Save(Storage& storage) const;
  HResult Load(Storage& storage);
  HResult Save(PropertyBag& bag) const;
  // A bag without "_cx" or "_cy" keeps that dimension; a value that is not a whole number
  // (or its text) from 0 to 2^32-1 fails with kTypeMismatch.
  HResult Load(PropertyBag& bag);

  static Extent Initial();

 private:
  Extent& Current() const;

  mutable std::optional<Extent> extent_;
};

}  // namespace quor
