/*
 * Turns a PE file's first icon group into one displayable image. FirstIcon has ChooseEntry pick an
 * entry from the group, fetches the image that entry names by id, and passes it to DecodePng or
 * DecodeBitmap according to its first four bytes. The PNG path copies the bytes undecoded, while
 * the bitmap path unpacks palette or direct colours into RGBA and then settles transparency.
 */
#include "supportprobe/IconImage.h"

#include <algorithm>
#include <cstdlib>

#include "supportprobe/PeResources.h"

namespace quor::probe {
namespace {

constexpr int kPreferredSize = 32;
constexpr int kMaxSize = 256;  // the largest size the icon format can state
constexpr uint32_t kPngSignature = 0x474E5089;

struct GroupEntry {
  int width, height, bitCount;
  uint16_t id;
};

std::optional<GroupEntry> ChooseEntry(ByteView group) {
  std::optional<uint16_t> type = group.U16(2), count = group.U16(4);
  if (type != 1 || !count) return std::nullopt;
  std::optional<GroupEntry> best;
  for (uint16_t i = 0; i < *count; ++i) {
    // A 6-byte header precedes 14-byte entries, so entry 2 starts at 6 + 28 = 34.
    const uint64_t at = 6 + 14ull * i;
    std::optional<uint8_t> w = group.U8(at), h = group.U8(at + 1);
    std::optional<uint16_t> bits = group.U16(at + 6), id = group.U16(at + 12);
    // A group cut short still offers the entries read before the cut.
    if (!w || !h || !bits || !id) break;
    // Width and height are single bytes, so 256 is stored as 0.
    GroupEntry e{*w ? *w : 256, *h ? *h : 256, *bits, *id};
    auto distance = [](const GroupEntry& x) { return std::abs(x.width - kPreferredSize); };
    // Widths 16 and 48 are both 16 away from 32, so the deeper one wins; on a complete tie the
    // earlier entry stays.
    if (!best || distance(e) < distance(*best) ||
        (distance(e) == distance(*best) && e.bitCount > best->bitCount)) {
      best = e;
    }
  }
  return best;
}

std::optional<IconImage> DecodePng(ByteView data) {
  // The size is in the IHDR chunk, big-endian, right after the 8-byte signature.
  auto big = [&](uint64_t at) -> std::optional<uint32_t> {
    std::optional<uint32_t> v = data.U32(at);
    if (!v) return std::nullopt;
    return __builtin_bswap32(*v);
  };
  std::optional<uint32_t> w = big(16), h = big(20);
  if (!w || !h || *w == 0 || *h == 0 || *w > kMaxSize || *h > kMaxSize) return std::nullopt;
  IconImage icon;
  icon.width = static_cast<int>(*w);
  icon.height = static_cast<int>(*h);
  icon.png.assign(data.data(), data.data() + data.size());
  return icon;
}

std::optional<IconImage> DecodeBitmap(ByteView data) {
  std::optional<uint32_t> headerSize = data.U32(0), width = data.U32(4), height = data.U32(8),
                          compression = data.U32(16), used = data.U32(32);
  std::optional<uint16_t> bits = data.U16(14);
  if (!headerSize || !width || !height || !bits || !compression || !used) return std::nullopt;
  // The height covers the colour image and the transparency mask below it.
  const int w = static_cast<int>(*width), h = static_cast<int>(*height / 2);
  // A negative height, read as unsigned, halves to a huge h and is refused here. The size limits
  // also cap the RGBA buffer at 256 * 256 * 4 bytes.
  if (*headerSize < 40 || *compression != 0 || *width == 0 || *width > kMaxSize || h == 0 ||
      h > kMaxSize) {
    return std::nullopt;
  }
  if (*bits != 1 && *bits != 4 && *bits != 8 && *bits != 24 && *bits != 32) return std::nullopt;
  // A used count of 0 means the full palette, 256 colours at 8 bits. A larger count is cut to what
  // the depth can index.
  const uint64_t colours = *bits <= 8 ? (*used ? std::min<uint32_t>(*used, 1u << *bits)
                                               : 1u << *bits)
                                      : 0;
  const uint64_t palette = *headerSize;
  const uint64_t pixels = palette + 4 * colours;
  // Rows are padded to 4 bytes: 33 pixels of 24 bits take 99 bytes, giving a stride of 100.
  const uint64_t stride = ((static_cast<uint64_t>(w) * *bits + 31) / 32) * 4;
  const uint64_t maskStride = ((static_cast<uint64_t>(w) + 31) / 32) * 4;
  const uint64_t mask = pixels + stride * h;
  // This check covers every pixel read below, which dereferences without testing. The mask may be
  // absent, in which case the alpha values stay as decoded.
  if (!data.Contains(pixels, stride * h)) return std::nullopt;
  const bool hasMask = data.Contains(mask, maskStride * h);

  IconImage icon;
  icon.width = w;
  icon.height = h;
  icon.rgba.resize(static_cast<size_t>(w) * h * 4);
  bool anyAlpha = false;
  for (int y = 0; y < h; ++y) {
    const uint64_t row = pixels + stride * (h - 1 - y);  // rows are stored bottom-up
    for (int x = 0; x < w; ++x) {
      uint8_t b, g, r, a = 255;
      if (*bits == 32 || *bits == 24) {
        const uint64_t at = row + static_cast<uint64_t>(x) * (*bits / 8);
        b = *data.U8(at), g = *data.U8(at + 1), r = *data.U8(at + 2);
        if (*bits == 32) a = *data.U8(at + 3);
      } else {
        const uint64_t bit = static_cast<uint64_t>(x) * *bits;
        const uint8_t byte = *data.U8(row + bit / 8);
        // The leftmost pixel sits in the highest bits: at 4 bits, byte 0xA7 gives index 10 for x =
        // 0 (shift 4) and 7 for x = 1 (shift 0).
        const unsigned index = (byte >> (8 - *bits - bit % 8)) & ((1u << *bits) - 1);
        const uint64_t entry = palette + 4ull * index;
        if (index >= colours || !data.Contains(entry, 4)) return std::nullopt;
        b = *data.U8(entry), g = *data.U8(entry + 1), r = *data.U8(entry + 2);
      }
      uint8_t* out = &icon.rgba[(static_cast<size_t>(y) * w + x) * 4];
      out[0] = r, out[1] = g, out[2] = b, out[3] = a;
      // Only 32-bit images can set this, since the 255 given to other depths is a default and must
      // not stop the mask from applying.
      anyAlpha |= *bits == 32 && a != 0;
    }
  }
  // Icons without an alpha channel (or with an empty one) take their transparency from
  // the mask: a set bit is a transparent pixel.
  if (hasMask && !anyAlpha) {
    for (int y = 0; y < h; ++y) {
      const uint64_t row = mask + maskStride * (h - 1 - y);
      for (int x = 0; x < w; ++x) {
        // Mask bits also run from the high end: x = 10 is bit 5 of the row's second byte.
        const bool clear = (*data.U8(row + x / 8) >> (7 - x % 8)) & 1;
        icon.rgba[(static_cast<size_t>(y) * w + x) * 4 + 3] = clear ? 0 : 255;
      }
    }
  }
  return icon;
}

}  // namespace

std::optional<IconImage> FirstIcon(const PeResources& resources) {
  std::optional<ByteView> group = resources.Find(kResourceGroupIcon, std::nullopt);
  if (!group) return std::nullopt;
  std::optional<GroupEntry> entry = ChooseEntry(*group);
  if (!entry) return std::nullopt;
  std::optional<ByteView> image = resources.Find(kResourceIcon, entry->id);
  if (!image) return std::nullopt;
  if (image->U32(0) == kPngSignature) return DecodePng(*image);
  return DecodeBitmap(*image);
}

}  // namespace quor::probe
