// The descriptors of libQuorSecureFtpServer.so: its two classes, their interfaces, and the
// type library that declares them with everything their members mention. Constant data,
// alive while the library is loaded.
#pragma once

#include "ftpserver/control/FtpExport.h"
#include "platform/ClassDescriptor.h"

namespace quor {

QUOR_FTP_API extern const InterfaceDescriptor kISecureFtpServer;
QUOR_FTP_API extern const InterfaceDescriptor kISecureFtpServerEvents;
QUOR_FTP_API extern const InterfaceDescriptor kISecureDataConnection;
QUOR_FTP_API extern const ClassDescriptor kSecureFtpServerClass;
QUOR_FTP_API extern const ClassDescriptor kSecureDataConnectionClass;
QUOR_FTP_API extern const EnumDescriptor kAuthenticationTypeConstants;

// The library's descriptor: SecureFtpServer, then SecureDataConnection.
QUOR_FTP_API const LibraryDescriptor& SecureFtpServerLibrary();

}  // namespace quor
