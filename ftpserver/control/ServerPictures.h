// The server library's pictures: bitmap 1001 (the 28 x 28 picture the control draws), 101
// (its toolbox bitmap) and icon 257 (the About box's). Decoded on first use and kept for
// the life of the library; read-only afterwards.
#pragma once

#include "platform/RgbaImage.h"

namespace quor {

inline constexpr int kServerBitmapId = 1001;
inline constexpr int kToolboxBitmapId = 101;
inline constexpr int kServerIconId = 257;

// The picture under id, or nullptr when the library holds none.
const RgbaImage* ServerPicture(int id);

}  // namespace quor
