// Constants of the transport's automation interfaces.
#pragma once

#include <cstdint>

#include "outside/OutsideExport.h"

namespace quor {

enum StateConstants : int32_t { tcpClosed = 0, tcpConnecting = 1, tcpConnected = 2, tcpClosing = 3 };

// secureAuto and secureTLS negotiate TLS 1.2 or newer. SSL 2, SSL 3 and PCT are offered by
// no safe library today: a connection asked for them fails its negotiation (ptNoSecurity).
enum ProtocolConstants : int32_t {
  secureAuto = 0,
  secureSSL3 = 1,
  secureSSL2 = 2,
  securePCT = 3,
  secureTLS = 4,
  secureNone = 5,
};

// Class ids and ProgIDs under which the transport classes are registered.
inline constexpr const char* kSecureListenerClassId = "{50079BC0-CF6C-11D3-912D-00105A17B608}";
inline constexpr const char* kSecureListenerIid = "{50079BC1-CF6C-11D3-912D-00105A17B608}";
inline constexpr const char* kSecureListenerEventsIid = "{5540F1E5-82FE-11D3-B327-00C04F79563A}";
inline constexpr const char* kSecureTcpClassId = "{AB11D9E2-CE9A-11D3-912D-00105A17B608}";
inline constexpr const char* kSecureTcpIid = "{AB11D9E1-CE9A-11D3-912D-00105A17B608}";
inline constexpr const char* kSecureTcpEventsIid = "{AB11D9E0-CE9A-11D3-912D-00105A17B608}";
inline constexpr const char* kPlainListenerClassId = "{4F99A075-5227-11D2-AD06-00105A17B608}";
inline constexpr const char* kPlainListenerIid = "{4F99A074-5227-11D2-AD06-00105A17B608}";
inline constexpr const char* kPlainListenerEventsIid = "{4F99A076-5227-11D2-AD06-00105A17B608}";
inline constexpr const char* kSecureListenerProgId = "Quor.SecureListener";
inline constexpr const char* kSecureTcpProgId = "Quor.SecureTcp";
inline constexpr const char* kPlainListenerProgId = "Quor.Listener";
inline constexpr const char* kCertificateProgId = "Quor.Certificate";

// Registers every transport class in the class table; safe to call more than once.
QUOR_OUTSIDE_API void RegisterTransportClasses();

}  // namespace quor
