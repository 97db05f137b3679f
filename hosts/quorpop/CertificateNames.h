// The names a server certificate is good for, to tell a person who connected by another
// name which name to use: its DNS and IP subject alternative names, else its common name.
#pragma once

#include <string>
#include <vector>

namespace quor {
class Certificate;
}

namespace quorpop {

std::vector<std::string> CertificateNames(const quor::Certificate* certificate);
// "; it is for NAME, NAME (connect by one of these names)", or empty without names.
std::string NameAdvice(const quor::Certificate* certificate);

}  // namespace quorpop
