// The mail library's pictures: bitmap 201 (the 28 x 28 picture SecurePop draws, also its
// About box's icon) and 101 (its toolbox bitmap). Decoded on first use and kept for the
// life of the library; read-only afterwards.
#pragma once

#include "platform/RgbaImage.h"

namespace quor {

inline constexpr int kPopBitmapId = 201;
inline constexpr int kPopToolboxBitmapId = 101;

// The picture under id, or nullptr when the library holds none.
const RgbaImage* PopPicture(int id);

}  // namespace quor
