// The POP3 control's public header, from the installed package alone: it must compile
// (nothing it includes may be missing from the install) and link against Quor::SecureMail.
#include "popclient/SecurePop.h"

quor::Ref<quor::SecurePop> MakeInstalledPop() {
  quor::RegisterSecurePopClasses();
  return quor::MakeRef<quor::SecurePop>();
}
