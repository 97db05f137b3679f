// Moves a large amount of data over loopback through the transport, in the clear and with
// TLS, and compares it with the simplest blocking programs that do the same in this run:
// send/recv for the clear case, SSL_write/SSL_read for TLS. Sender and receiver run on two
// threads in both cases, so each side has a core as the comparison programs do.
//
//   transport_bench [MiB per run, default 1024] [runs, default 3] [clear|tls|all]
//
// Each figure is the best of the runs; the ratio is transport / comparison (above 1: faster).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "outside/transport/Certificate.h"
#include "outside/transport/SecureListener.h"
#include "outside/transport/SecureTcp.h"
#include "platform/MessageLoop.h"

namespace {

using Clock = std::chrono::steady_clock;
// The comparison programs and Sender each hand over at most this much per call, so the figures do
// not differ because of write size.
constexpr size_t kBlock = 64 * 1024;

// Holds raw OpenSSL pointers without a destructor, so copies share them and main frees them once
// after the last run. BlockingTls uses key and cert from memory; Transport loads the same pair
// through pemFile.
struct Identity {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string pemFile;
};

Identity MakeIdentity() {
  Identity id;
  id.key = EVP_EC_gen("P-256");
  id.cert = X509_new();
  // X.509 versions are stored counting from zero, so 2 means version 3.
  X509_set_version(id.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(id.cert), 1);
  // The validity runs from an hour ago to a day ahead (86400 seconds), so a clock that steps back
  // slightly does not make the certificate invalid.
  X509_gmtime_adj(X509_getm_notBefore(id.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(id.cert), 86400);
  X509_set_pubkey(id.cert, id.key);
  X509_NAME* name = X509_get_subject_name(id.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(id.cert, name);
  // Signing comes last because the signature covers the fields set above; changing one afterwards
  // would invalidate it.
  X509_sign(id.cert, id.key, EVP_sha256());
  // Must be a writable array: mkstemp replaces the X characters in place, and the resulting name
  // is what pemFile keeps.
  char path[] = "/tmp/quor-bench-XXXXXX";
  int fd = mkstemp(path);
  FILE* f = fdopen(fd, "wb");
  // Certificate and key go into one file, which is why Transport passes the same path twice to
  // LoadPem.
  PEM_write_X509(f, id.cert);
  PEM_write_PrivateKey(f, id.key, nullptr, nullptr, 0, nullptr, nullptr);
  // Flushes the file and closes fd with it, so the PEM text is complete before a listener reads
  // it.
  fclose(f);
  id.pemFile = path;
  return id;
}

// A listening loopback socket on a port the system chose.
int ListenSocket(int* port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  // Zeroing leaves the port at 0, which asks the system for a free one; getsockname reads the
  // choice back after bind.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  // Once this returns, a client can connect even if the receiver thread has not reached accept
  // yet: the connection waits in the backlog.
  listen(s, 4);
  socklen_t len = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return s;
}

// Ends the process when the connection fails, so callers use the returned socket without a check.
int ConnectSocket(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    perror("connect");
    exit(1);
  }
  return s;
}

// ---- The comparison programs.

double BlockingClear(size_t total) {
  int port = 0;
  int listener = ListenSocket(&port);
  size_t received = 0;
  auto start = Clock::now();
  std::thread receiver([&] {
    int s = accept(listener, nullptr, nullptr);
    std::vector<char> buffer(kBlock);
    // The receiver is not told the total; it stops when recv returns 0, after the sender has
    // closed its end.
    for (ssize_t n; (n = recv(s, buffer.data(), buffer.size(), 0)) > 0;) received += n;
    close(s);
  });
  int s = ConnectSocket(port);
  std::vector<char> block(kBlock, 'c');
  // send may take fewer bytes than offered, so sent advances by what it returned. A total of
  // 100000 is offered as 65536 and then, if that was taken whole, 34464.
  for (size_t sent = 0; sent < total;) {
    ssize_t n = send(s, block.data(), std::min(block.size(), total - sent), 0);
    if (n <= 0) break;
    sent += n;
  }
  // Must come before the join: the receiver leaves its loop only at the end of the stream, so
  // joining first would wait forever.
  close(s);
  receiver.join();
  // Taken after the join, so the time covers delivery of the last byte and not just handing it to
  // the socket.
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(listener);
  if (received != total) fprintf(stderr, "clear comparison lost bytes\n");
  return seconds;
}

double BlockingTls(size_t total, const Identity& id) {
  int port = 0;
  int listener = ListenSocket(&port);
  SSL_CTX* serverCtx = SSL_CTX_new(TLS_server_method());
  // The context takes its own reference to the certificate, and to the key below, so freeing it
  // leaves id usable for the next run.
  SSL_CTX_use_certificate(serverCtx, id.cert);
  SSL_CTX_use_PrivateKey(serverCtx, id.key);
  SSL_CTX_set_min_proto_version(serverCtx, TLS1_2_VERSION);
  // The client keeps OpenSSL's default of not verifying the peer, so the self-signed certificate
  // does not stop the handshake.
  SSL_CTX* clientCtx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(clientCtx, TLS1_2_VERSION);
  size_t received = 0;
  // The contexts are ready before the clock starts, but connecting and the handshake are timed, as
  // they are in Transport.
  auto start = Clock::now();
  std::thread receiver([&] {
    int s = accept(listener, nullptr, nullptr);
    SSL* ssl = SSL_new(serverCtx);
    SSL_set_fd(ssl, s);
    if (SSL_accept(ssl) != 1) return;
    std::vector<char> buffer(kBlock);
    for (int n; (n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()))) > 0;) {
      received += n;
    }
    SSL_free(ssl);
    close(s);
  });
  int s = ConnectSocket(port);
  SSL* ssl = SSL_new(clientCtx);
  SSL_set_fd(ssl, s);
  if (SSL_connect(ssl) != 1) {
    fprintf(stderr, "comparison handshake failed\n");
    exit(1);
  }
  std::vector<char> block(kBlock, 't');
  for (size_t sent = 0; sent < total;) {
    int n = SSL_write(ssl, block.data(), static_cast<int>(std::min(block.size(), total - sent)));
    if (n <= 0) break;
    sent += n;
  }
  // Sends the TLS closing alert, which makes the receiver's SSL_read return 0 and ends its loop.
  SSL_shutdown(ssl);
  // Wait for the receiver's end: closing with its session tickets unread would reset the
  // connection and throw away data the receiver has not read yet.
  shutdown(s, SHUT_WR);
  char sink[4096];
  while (recv(s, sink, sizeof(sink), 0) > 0) {
  }
  SSL_free(ssl);
  close(s);
  receiver.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  SSL_CTX_free(serverCtx);
  SSL_CTX_free(clientCtx);
  close(listener);
  if (received != total) fprintf(stderr, "TLS comparison lost bytes\n");
  return seconds;
}

// ---- The transport, each side on its own thread's message loop.

struct Receiver : quor::ISecureListenerEvents {
  size_t received = 0;
  quor::ByteArray buffer;  // handed back each time, so Receive swaps instead of copying
  void OnChildDataArrived(quor::SecureTcp& child) override {
    child.Receive(&buffer);
    received += buffer.size();
  }
  void OnChildStateChanged(quor::SecureTcp& child) override {
    // Events arrive on the receiver's thread, so this ends the Run there and lets Transport
    // collect the count.
    if (child.State() == quor::tcpClosed) quor::MessageLoop::Current().Quit();
  }
  void OnChildError(quor::SecureTcp&, int32_t number, const std::string& text) override {
    fprintf(stderr, "receiver error %d %s\n", number, text.c_str());
  }
};

// Feed is called only from OnCanSendMore, so the first block waits for that event just as later
// ones do.
struct Sender : quor::ISecureTcpEvents {
  size_t total = 0;
  size_t sent = 0;
  std::vector<uint8_t> block = std::vector<uint8_t>(kBlock, 'q');
  void Feed(quor::SecureTcp& c) {
    // Stops as soon as output is pending and resumes at the next OnCanSendMore, so the data is not
    // all queued in memory at once.
    while (sent < total && c.PendingOutput() == 0 && c.State() == quor::tcpConnected) {
      size_t n = std::min(block.size(), total - sent);
      // sent has not moved yet, so a refused block is offered again on the next event.
      if (c.Send(block.data(), n) != quor::kOk) return;
      sent += n;
    }
    // Closing is what finishes a run: the closed state makes each side quit its loop. The state
    // test keeps a later event from closing a connection that has already left tcpConnected.
    if (sent >= total && c.State() == quor::tcpConnected) c.Close();
  }
  void OnCanSendMore(quor::SecureTcp& c) override { Feed(c); }
  void OnStateChanged(quor::SecureTcp& c) override {
    if (c.State() == quor::tcpClosed) quor::MessageLoop::Current().Quit();
  }
  void OnError(quor::SecureTcp&, int32_t number, const std::string& text) override {
    fprintf(stderr, "sender error %d %s\n", number, text.c_str());
  }
  void OnAuthenticate(quor::SecureTcp&, quor::Certificate*, bool, bool, bool,
                      int16_t& valid) override {
    valid = -1;  // our own self-signed certificate
  }
};

// Runs the listener on a new thread and the connection on the calling one, each with its own
// message loop. The two threads share port, received and listening by reference, handed over by
// the flag and by the join.
double Transport(size_t total, int32_t protocol, const std::string& pem) {
  int port = 0;
  size_t received = 0;
  bool listening = false;
  std::thread receiverThread([&] {
    // Declared before the listener so that it outlives it; the listener is also detached from it
    // before the thread ends.
    Receiver events;
    auto listener = quor::MakeRef<quor::SecureListener>();
    listener->SetEvents(&events);
    listener->SetProtocol(protocol);
    auto cert = quor::MakeRef<quor::Certificate>();
    cert->LoadPem(pem, pem);
    listener->SetCertificate(cert);
    listener->Listen(0, "127.0.0.1");
    port = listener->LocalPort();
    // The release store follows the write of port and pairs with the acquire load below, so the
    // connecting thread sees the final port number.
    __atomic_store_n(&listening, true, __ATOMIC_RELEASE);
    quor::MessageLoop::Current().Run();
    // Copied out because events disappears with this thread's function; the caller reads it only
    // after the join.
    received = events.received;
    listener->SetEvents(nullptr);
  });
  while (!__atomic_load_n(&listening, __ATOMIC_ACQUIRE)) std::this_thread::yield();
  // Starts once the listener is ready, so loading the certificate is not counted.
  auto start = Clock::now();
  {
    Sender events;
    events.total = total;
    auto conn = quor::MakeRef<quor::SecureTcp>();
    conn->SetEvents(&events);
    conn->SetProtocol(protocol);
    conn->Connect("127.0.0.1", port);
    quor::MessageLoop::Current().Run();
    conn->SetEvents(nullptr);
  }
  receiverThread.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (received != total) fprintf(stderr, "transport lost bytes: %zu of %zu\n", received, total);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  std::string only = argc > 3 ? argv[3] : "all";
  // Each word switches off only the other case, so "all", or a word that is neither, runs both.
  bool clear = only != "tls", tls = only != "clear";
  // A shift by 20 turns MiB into bytes: 1024 becomes 1073741824.
  size_t total = mib << 20;
  Identity id = MakeIdentity();

  // Runs alternate between the comparison and the transport, so that a machine whose load
  // changes during the run affects both alike; each keeps its best time.
  double clearBase = 1e300, clearOurs = 1e300, tlsBase = 1e300, tlsOurs = 1e300;
  for (int i = 0; i < runs; ++i) {
    if (clear) {
      clearBase = std::min(clearBase, BlockingClear(total));
      clearOurs = std::min(clearOurs, Transport(total, quor::secureNone, id.pemFile));
    }
    if (tls) {
      tlsBase = std::min(tlsBase, BlockingTls(total, id));
      tlsOurs = std::min(tlsOurs, Transport(total, quor::secureAuto, id.pemFile));
    }
  }

  // Both cases move the same amount, so the ratio is simply comparison time over transport time:
  // 0.6 s against 0.5 s prints 1.20.
  auto rate = [&](double seconds) { return static_cast<double>(mib) / seconds; };
  printf("%zu MiB per run, best of %d\n", mib, runs);
  if (clear) {
    printf("clear  blocking send/recv   %8.1f MiB/s\n", rate(clearBase));
    printf("clear  transport            %8.1f MiB/s   ratio %.2f\n", rate(clearOurs),
           clearBase / clearOurs);
  }
  if (tls) {
    printf("TLS    blocking SSL_*       %8.1f MiB/s\n", rate(tlsBase));
    printf("TLS    transport            %8.1f MiB/s   ratio %.2f\n", rate(tlsOurs),
           tlsBase / tlsOurs);
  }
  // Only after the last run, since every Transport call loads the file again by its path.
  unlink(id.pemFile.c_str());
  X509_free(id.cert);
  EVP_PKEY_free(id.key);
  return 0;
}
