// The descriptors of libQuorSecureMail.so: SecurePop, its interfaces, and the type library
// that declares them with everything their members mention. Constant data, alive while
// the library is loaded.
#pragma once

#include "platform/ClassDescriptor.h"
#include "popclient/MailExport.h"

namespace quor {

QUOR_MAIL_API extern const InterfaceDescriptor kISecurePop;
QUOR_MAIL_API extern const InterfaceDescriptor kISecurePopEvents;
QUOR_MAIL_API extern const ClassDescriptor kSecurePopClass;

QUOR_MAIL_API const LibraryDescriptor& SecurePopLibrary();

}  // namespace quor
