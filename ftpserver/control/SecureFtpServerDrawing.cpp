/*
 * Draws the server's bitmap using only the left and top of the bounds; without a picture, nothing.
 */
#include "ftpserver/control/SecureFtpServer.h"
#include "ftpserver/control/ServerPictures.h"

namespace quor {

void SecureFtpServer::Draw(const RgbaCanvas& canvas, const PixelRect& bounds) const {
  if (const RgbaImage* picture = ServerPicture(kServerBitmapId)) {
    DrawImage(*picture, canvas, bounds.left, bounds.top);
  }
}

}  // namespace quor
