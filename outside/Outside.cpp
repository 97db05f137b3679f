/*
 * Brings the outside classes into the process by running three registration steps in turn:
 * transport, utility, then FTP objects.
 */
#include "outside/Outside.h"

#include "outside/ftpobjects/FtpObjects.h"
#include "outside/transport/TransportConstants.h"
#include "outside/utility/QuorStream.h"

namespace quor {

void RegisterOutsideClasses() {
  RegisterTransportClasses();
  RegisterUtilityClasses();
  RegisterFtpObjectClasses();
}

}  // namespace quor
