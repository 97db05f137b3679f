// What the client says to prove who it is, for each login mechanism beyond USER/PASS:
// APOP's digest (RFC 1939 section 7) and the SASL initial responses of PLAIN (RFC 4616),
// XOAUTH2 (the hosted providers' form) and OAUTHBEARER (RFC 7628), base64-encoded as the
// POP3 AUTH command carries them (RFC 5034). Pure functions; no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quor::pop {

// The "<...>" timestamp of an APOP-capable greeting, or nothing when it offers none (a
// greeting without one cannot take APOP, and the password must then not be sent at all).
std::optional<std::string> ApopTimestamp(std::string_view greeting);
// The 32 lower-case hex digits of MD5(timestamp + secret).
std::string ApopDigest(std::string_view timestamp, std::string_view secret);

std::string Base64(std::string_view bytes);

// Base64 of "\0user\0password"; nothing when either holds a NUL, which would move the
// field boundaries.
std::optional<std::string> PlainResponse(std::string_view user, std::string_view password);
// Base64 of "user=U\1auth=Bearer T\1\1"; nothing when either holds a \1.
std::optional<std::string> XOAuth2Response(std::string_view user, std::string_view token);
// Base64 of the GS2 header "n,a=U," (',' and '=' in U escaped as =2C and =3D), then
// "\1host=H\1port=P\1auth=Bearer T\1\1"; nothing when a field holds a \1.
std::optional<std::string> OAuthBearerResponse(std::string_view user, std::string_view host,
                                               int32_t port, std::string_view token);
// What a client answers to the error challenge of OAUTHBEARER (a lone \1, RFC 7628 3.2.3),
// and of XOAUTH2 (an empty line), so that the server ends the exchange with its refusal.
inline constexpr const char* kOAuthBearerErrorAnswer = "AQ==";
inline constexpr const char* kXOAuth2ErrorAnswer = "";

// A continuation request of the AUTH exchange: "+" alone or "+ " and text, never "+OK".
bool IsContinuation(std::string_view line);

}  // namespace quor::pop
