/*
 * Reads the names out of a server's certificate and words them as advice for a failed connection.
 * CertificateNames collects the alternative names first and turns to the common name when that
 * yields nothing; NameAdvice joins the result into one line. The names are the peer's bytes, so
 * text names pass through Printable and addresses are formatted anew from their binary form.
 */
#include "hosts/quorpop/CertificateNames.h"

#include <arpa/inet.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "outside/transport/Certificate.h"

namespace quorpop {
namespace {

// At most this many names go into the one line of the message.
constexpr size_t kMaxNamesShown = 5;

std::string Printable(const unsigned char* data, int length) {
  std::string text;
  for (int i = 0; i < length; ++i) {
    // The name comes from the peer: nothing in it may steer the terminal.
    text += data[i] >= 0x20 && data[i] < 0x7f ? static_cast<char>(data[i]) : '?';
  }
  return text;
}

// The length alone tells the family: 4 bytes are IPv4, 16 are IPv6. Another length gives an empty
// text, which the caller leaves out.
std::string AddressText(const ASN1_OCTET_STRING* address) {
  char text[INET6_ADDRSTRLEN] = {};
  const int length = ASN1_STRING_length(address);
  const int family = length == 4 ? AF_INET : length == 16 ? AF_INET6 : 0;
  if (family == 0 || !inet_ntop(family, ASN1_STRING_get0_data(address), text, sizeof text)) return {};
  return text;
}

void AddAlternativeNames(X509* x509, std::vector<std::string>* names) {
  // The decoded list is a fresh allocation that belongs to this function, hence the free at the
  // end; null means there is no such extension to use.
  auto* general = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x509, NID_subject_alt_name, nullptr, nullptr));
  if (!general) return;
  for (int i = 0; i < sk_GENERAL_NAME_num(general); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(general, i);
    if (name->type == GEN_DNS) {
      names->push_back(Printable(ASN1_STRING_get0_data(name->d.dNSName), ASN1_STRING_length(name->d.dNSName)));
    } else if (name->type == GEN_IPADD) {
      if (std::string text = AddressText(name->d.iPAddress); !text.empty()) names->push_back(text);
    }
  }
  GENERAL_NAMES_free(general);
}

void AddCommonName(X509* x509, std::vector<std::string>* names) {
  // The subject, its entry and the value are all borrowed from the certificate and must not be
  // freed. Starting at -1 makes the search find the first common name.
  const X509_NAME* subject = X509_get_subject_name(x509);
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return;
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  names->push_back(Printable(ASN1_STRING_get0_data(value), ASN1_STRING_length(value)));
}

}  // namespace

std::vector<std::string> CertificateNames(const quor::Certificate* certificate) {
  std::vector<std::string> names;
  X509* x509 = certificate ? certificate->x509() : nullptr;
  if (!x509) return names;
  AddAlternativeNames(x509, &names);
  // Clients ignore the common name when alternative names exist (RFC 6125).
  if (names.empty()) AddCommonName(x509, &names);
  return names;
}

std::string NameAdvice(const quor::Certificate* certificate) {
  const std::vector<std::string> names = CertificateNames(certificate);
  if (names.empty()) return {};
  std::string list;
  // Seven names show as five and then ", ...".
  for (size_t i = 0; i < names.size() && i < kMaxNamesShown; ++i) list += (i ? ", " : "") + names[i];
  if (names.size() > kMaxNamesShown) list += ", ...";
  return "; it is for " + list + " (connect by " + (names.size() == 1 ? "that name" : "one of these names") + ")";
}

}  // namespace quorpop
