// The interfaces, enumerations and classes of the outside components as the controls' type
// libraries declare them: the ids and members the controls were built against. Constant
// data, alive while libQuorOutside.so is loaded; read from any thread.
#pragma once

#include "outside/OutsideExport.h"
#include "platform/ClassDescriptor.h"

namespace quor::outside {

// Interfaces.
QUOR_OUTSIDE_API extern const InterfaceDescriptor kISessions;
QUOR_OUTSIDE_API extern const InterfaceDescriptor kISession;
QUOR_OUTSIDE_API extern const InterfaceDescriptor kIRequest;
QUOR_OUTSIDE_API extern const InterfaceDescriptor kIResponse;
QUOR_OUTSIDE_API extern const InterfaceDescriptor kIUser;
QUOR_OUTSIDE_API extern const InterfaceDescriptor kIFtpVariables;
QUOR_OUTSIDE_API extern const InterfaceDescriptor kIFtpVariable;
QUOR_OUTSIDE_API extern const InterfaceDescriptor kIQuorStream;
QUOR_OUTSIDE_API extern const InterfaceDescriptor kIQuorStrings;
QUOR_OUTSIDE_API extern const InterfaceDescriptor kISecureTcp;
QUOR_OUTSIDE_API extern const InterfaceDescriptor kICertificate;
// The message library's interfaces (the POP3 control's type library).
QUOR_OUTSIDE_API extern const InterfaceDescriptor kIMessages;
QUOR_OUTSIDE_API extern const InterfaceDescriptor kIMessage;
QUOR_OUTSIDE_API extern const InterfaceDescriptor kIParts;
QUOR_OUTSIDE_API extern const InterfaceDescriptor kIPart;
QUOR_OUTSIDE_API extern const InterfaceDescriptor kIHeaderFields;
QUOR_OUTSIDE_API extern const InterfaceDescriptor kIPartList;

// Classes declared (not registered) by the controls' type libraries.
QUOR_OUTSIDE_API extern const ClassDescriptor kQuorStreamClass;
QUOR_OUTSIDE_API extern const ClassDescriptor kQuorStringsClass;
QUOR_OUTSIDE_API extern const ClassDescriptor kUserClass;
QUOR_OUTSIDE_API extern const ClassDescriptor kCertificateClass;

// Enumerations.
QUOR_OUTSIDE_API extern const EnumDescriptor kFileModeConstants;
QUOR_OUTSIDE_API extern const EnumDescriptor kKeyUsageConstants;
QUOR_OUTSIDE_API extern const EnumDescriptor kStoreLocationConstants;
QUOR_OUTSIDE_API extern const EnumDescriptor kProviderConstants;
QUOR_OUTSIDE_API extern const EnumDescriptor kErrorConstants;
QUOR_OUTSIDE_API extern const EnumDescriptor kProtocolConstants;
QUOR_OUTSIDE_API extern const EnumDescriptor kStateConstants;
QUOR_OUTSIDE_API extern const EnumDescriptor kSecurityConstants;
QUOR_OUTSIDE_API extern const EnumDescriptor kProxyTypeConstants;
QUOR_OUTSIDE_API extern const EnumDescriptor kLabelConstants;
QUOR_OUTSIDE_API extern const EnumDescriptor kReturnTypeConstants;
QUOR_OUTSIDE_API extern const EnumDescriptor kSegmentConstants;
QUOR_OUTSIDE_API extern const EnumDescriptor kAttributeConstants;
QUOR_OUTSIDE_API extern const EnumDescriptor kCodingConstants;
QUOR_OUTSIDE_API extern const EnumDescriptor kFormatConstants;

}  // namespace quor::outside
