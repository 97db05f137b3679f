// The error numbers that both controls and the transport report (ErrorConstants), their
// meanings, and ReportError, which turns a number into an error result with the thread's
// error information set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/HResult.h"
#include "platform/PlatformExport.h"

namespace quor {

enum ErrorConstants : int32_t {
  ptOk = 0,
  ptNoAccess = 10013,
  ptOptionNotSupported = 10042,
  ptAddressInUse = 10048,
  ptAddressNotAvailable = 10049,
  ptNetworkDown = 10050,
  ptNetworkUnreachable = 10051,
  ptNetworkReset = 10052,
  ptConnectionAborted = 10053,
  ptConnectionReset = 10054,
  ptNoBufferSpace = 10055,
  ptNotConnected = 10057,
  ptTimeout = 10060,
  ptConnectionRefused = 10061,
  ptHostUnreachable = 10065,
  ptNotInitialized = 10093,
  ptHostNotFound = 11001,
  ptTryAgain = 11002,
  ptNoRecovery = 11003,
  ptNoData = 11004,
  ptError = 11100,
  ptProtocol = 11101,
  ptFile = 11102,
  ptAbort = 11103,
  ptInvalidParam1 = 12001,
  ptInvalidParam2 = 12002,
  ptInvalidParam3 = 12003,
  ptInvalidParam4 = 12004,
  ptHttpInvalidUrl = 12005,
  ptInvalidProperty = 12009,
  ptBlocked = 12011,
  ptAuthentication = 12012,
  ptCompile = 12013,
  ptConnected = 12014,
  ptFormatError = 12015,
  ptServerError = 12016,
  ptNotFound = 12017,
  ptNotImplemented = 12018,
  ptOperationRefused = 12019,
  ptNoCertificate = 12020,
  ptInvalidMailAddress = 12021,
  ptNoSecurity = 12022,
  ptSocks4NoAcceptableMethods = 12024,
  ptSocks5ServerFailure = 12031,
  ptSocks5NoRuleSet = 12032,
  ptSocks5NetworkUnreachable = 12033,
  ptSocks5HostUnreachable = 12034,
  ptSocks5ConnectionRefused = 12035,
  ptSocks5TTLExpired = 12036,
  ptSocks5CommandNotSupported = 12037,
  ptSocks5AddressTypeNotSupported = 12038,
  ptSocks5AuthFailed = 12039,
  ptSocks4RequestRejected = 12091,
  ptSocks4NoIdentd = 12092,
  ptSocks4DifferentUserID = 12093,
  ptHeader = 12101,
  zipError = 14001,
};

constexpr const char* kHelpFile = "Quillnet.hlp";

// What the number stands for; the text of ptError for a number that is not a member.
QUOR_PLATFORM_API std::string ErrorText(int32_t number);

// 0 for number 0; otherwise sets the thread's error information (source = the control's
// ProgID, help file, help context = number, description = text) and returns
// 0x800A0000 | number.
QUOR_PLATFORM_API HResult ReportError(int32_t number, std::string_view text, std::string_view source);

}  // namespace quor
