// Fetches every message of a mailbox with a blocking SecurePop into a byte array, as a host
// program would, and prints the message count and bytes received. Used by bench.py.
//   pop3_inprocess_bench HOST PORT USER PASSWORD plain|tls [CA_FILE]
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "popclient/SecurePop.h"

int main(int argc, char** argv) {
  using namespace quor;
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s HOST PORT USER PASSWORD plain|tls [CA_FILE]\n", argv[0]);
    return 2;
  }
  if (argc > 6) setenv("SSL_CERT_FILE", argv[6], 1);
  Ref<SecurePop> pop = MakeRef<SecurePop>();
  pop->SetProtocol(std::string(argv[5]) == "tls" ? secureTLS : secureNone);
  pop->SetTimeout(60000);
  if (pop->Login(argv[1], argv[3], argv[4], std::atoi(argv[2])) != kOk) {
    std::fprintf(stderr, "login failed\n");
    return 1;
  }
  long long bytes = 0;
  const int32_t count = pop->Count();
  for (int32_t n = 1; n <= count; ++n) {
    auto msg = std::make_shared<Variant>(ByteArray{});
    if (pop->Get(pop::msgContent, std::to_string(n), msg) != kOk) {
      std::fprintf(stderr, "message %d failed\n", n);
      return 1;
    }
    bytes += static_cast<long long>(msg->Bytes().size());
  }
  pop->Logout();
  std::printf("%d %lld\n", count, bytes);
  return 0;
}
