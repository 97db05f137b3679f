// quor-hash-answer: the client side of the hash login, for scripts and tests.
// Reads the server's 331 reply line (or just its 512 challenge characters) on standard
// input and prints the 512-character answer to send as the PASS parameter. Key and
// password come from the environment, not the command line, where every local user could
// read them in the process list.
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "ftpserver/control/HashLoginAnswer.h"

int main() {
  const char* key = std::getenv("QUOR_FTP_SECRET_KEY");
  const char* password = std::getenv("QUOR_FTP_PASSWORD");
  if (!key || !password) {
    std::cerr << "usage: QUOR_FTP_SECRET_KEY=... QUOR_FTP_PASSWORD=... quor-hash-answer < reply\n";
    return 2;
  }
  std::string challenge((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::string answer = quor::ftp::HashLoginAnswer(challenge, key, password);
  if (answer.empty()) {
    std::cerr << "quor-hash-answer: no challenge found in the input\n";
    return 1;
  }
  std::cout << answer << "\n";
  return 0;
}
