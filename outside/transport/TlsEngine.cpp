/*
 * Runs OpenSSL over two in-memory byte queues in place of a socket. Create wires a custom BIO to
 * each queue; input put in by the owner is consumed by Handshake, Read, Write or Shutdown, and the
 * records these produce gather in the output queue until taken. Each step clears OpenSSL's error
 * queue, makes its call and lets Outcome translate a result that isn't success. The BIOs hold
 * plain pointers into the engine, so it has to outlive its SSL object and stay at one address.
 */
#include "outside/transport/TlsEngine.h"

#include <openssl/err.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "outside/transport/TlsSupport.h"

namespace quor::transport {

namespace {

// The pointer is to the engine's input_ or output_, set by Create before OpenSSL can use the BIO.
// The BIO doesn't own it.
TlsEngine::QueueEnd& EndOf(BIO* bio) { return *static_cast<TlsEngine::QueueEnd*>(BIO_get_data(bio)); }

int QueueRead(BIO* bio, char* out, int size) {
  ByteQueue& queue = EndOf(bio).queue;
  BIO_clear_retry_flags(bio);
  if (queue.empty()) {
    // Empty is "not yet" until the caller says the stream has ended.
    if (EndOf(bio).ended) return 0;
    // The retry flag is what makes SSL_get_error answer WANT_READ, and so Outcome kNeedInput. A
    // bare -1 would be taken for a failed read.
    BIO_set_retry_read(bio);
    return -1;
  }
  const size_t n = std::min<size_t>(static_cast<size_t>(std::max(size, 0)), queue.size());
  std::memcpy(out, queue.data(), n);
  queue.Consume(n);
  return static_cast<int>(n);
}

int QueueWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  if (size <= 0) return 0;
  EndOf(bio).queue.Append(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(size));
  return size;
}

long QueueControl(BIO* bio, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_PENDING:
      return static_cast<long>(EndOf(bio).queue.size());
    case BIO_CTRL_EOF:
      return EndOf(bio).ended && EndOf(bio).queue.empty() ? 1 : 0;
    // OpenSSL flushes after writing handshake messages and takes 0 for a failure, so this can't be
    // left to the default. The bytes are already queued, and there is nothing to do.
    case BIO_CTRL_FLUSH:
      return 1;
    // Kernel TLS would start here: OpenSSL asks the write BIO (BIO_CTRL_GET_KTLS_SEND) and
    // the read BIO whether records can go to the socket's own TLS. This machine's kernel
    // has none (TCP_ULP "tls" fails), so nothing here can be tested: both say no.
    default:
      return 0;
  }
}

int QueueCreate(BIO* bio) {
  // OpenSSL refuses to read or write a BIO that isn't marked as initialised.
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* QueueMethod() {
  // Made once for all engines and kept for the life of the process. If it can't be allocated,
  // Create returns nullptr.
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quor byte queue");
    if (m) {
      BIO_meth_set_read(m, QueueRead);
      BIO_meth_set_write(m, QueueWrite);
      BIO_meth_set_ctrl(m, QueueControl);
      BIO_meth_set_create(m, QueueCreate);
    }
    return m;
  }();
  return method;
}

}  // namespace

std::unique_ptr<TlsEngine> TlsEngine::Create(SSL_CTX* ctx, bool client) {
  if (!ctx || !QueueMethod()) return nullptr;
  SSL* ssl = SSL_new(ctx);
  if (!ssl) return nullptr;
  // Owned from here on, so the early return below frees ssl too.
  std::unique_ptr<TlsEngine> engine(new TlsEngine(ssl));
  BIO* input = BIO_new(QueueMethod());
  BIO* output = BIO_new(QueueMethod());
  if (!input || !output) {
    // Until SSL_set_bio the BIOs are still ours to free; BIO_free accepts the null one.
    BIO_free(input);
    BIO_free(output);
    return nullptr;  // the engine frees ssl
  }
  BIO_set_data(input, &engine->input_);
  BIO_set_data(output, &engine->output_);
  // Ownership of both BIOs passes to ssl, and SSL_free releases them later.
  SSL_set_bio(ssl, input, output);
  if (client) {
    SSL_set_connect_state(ssl);
  } else {
    SSL_set_accept_state(ssl);
  }
  return engine;
}

TlsEngine::~TlsEngine() {
  // Runs before the members are destroyed, so the queues still exist while OpenSSL lets go of the
  // BIOs that point to them.
  SSL_free(ssl_);
}

void TlsEngine::PutInput(const uint8_t* data, size_t size) { input_.queue.Append(data, size); }

void TlsEngine::EndInput() { input_.ended = true; }

// Bytes can wait in two places: inside OpenSSL, already taken from the queue, or still in the
// queue. Looking at one alone could leave data unread.
bool TlsEngine::HasPendingInput() const { return SSL_has_pending(ssl_) == 1 || !input_.queue.empty(); }

size_t TlsEngine::OutputSize() const { return output_.queue.size(); }

size_t TlsEngine::TakeOutput(uint8_t* buffer, size_t capacity) {
  const size_t n = std::min(capacity, output_.queue.size());
  if (n == 0) return 0;
  std::memcpy(buffer, output_.queue.data(), n);
  output_.queue.Consume(n);
  return n;
}

bool TlsEngine::HasOutput() const { return !output_.queue.empty(); }

std::string TlsEngine::TakeOutput() {
  std::string bytes(reinterpret_cast<const char*>(output_.queue.data()), output_.queue.size());
  output_.queue.Clear();
  return bytes;
}

void TlsEngine::MoveOutputTo(ByteQueue& wire) {
  if (output_.queue.empty()) return;
  if (wire.empty()) {
    std::swap(wire, output_.queue);
    output_.queue.Clear();
    return;
  }
  wire.Append(output_.queue.data(), output_.queue.size());
  output_.queue.Clear();
}

TlsEngine::Step TlsEngine::Outcome(int rc) {
  // SSL_get_error also looks at the thread's error queue, where an old entry from any other
  // OpenSSL use would turn a plain "need input" into a failure. That is why each step clears the
  // queue first.
  switch (SSL_get_error(ssl_, rc)) {
    case SSL_ERROR_WANT_READ:
      return Step::kNeedInput;
    case SSL_ERROR_ZERO_RETURN:
      return Step::kEnded;
    case SSL_ERROR_WANT_X509_LOOKUP:
      return Step::kPaused;
    default:
      error_ = TlsErrorText();
      return Step::kFailed;
  }
}

TlsEngine::Step TlsEngine::Handshake() {
  ERR_clear_error();
  const int rc = SSL_do_handshake(ssl_);
  return rc == 1 ? Step::kDone : Outcome(rc);
}

bool TlsEngine::HandshakeDone() const {
  return SSL_is_init_finished(ssl_) == 1;
}

TlsEngine::Step TlsEngine::Write(const uint8_t* data, size_t size) {
  while (size > 0) {
    ERR_clear_error();
    // SSL_write takes an int, so larger sizes go in pieces: 3221225472 bytes become 2147483647 and
    // then 1073741825.
    const int chunk = static_cast<int>(std::min<size_t>(size, INT_MAX));
    const int n = SSL_write(ssl_, data, chunk);
    if (n <= 0) return Outcome(n);
    data += n;
    size -= static_cast<size_t>(n);
  }
  return Step::kDone;
}

TlsEngine::Step TlsEngine::Read(uint8_t* buffer, size_t capacity, size_t* got) {
  *got = 0;
  ERR_clear_error();
  const int n = SSL_read(ssl_, buffer, static_cast<int>(std::min<size_t>(capacity, INT_MAX)));
  if (n > 0) {
    *got = static_cast<size_t>(n);
    return Step::kDone;
  }
  return Outcome(n);
}

TlsEngine::Step TlsEngine::Shutdown() {
  ERR_clear_error();
  const int rc = SSL_shutdown(ssl_);
  if (rc == 1) return Step::kDone;
  // Handled before Outcome because 0 is no error here, and SSL_get_error could report one.
  if (rc == 0) return Step::kNeedInput;  // ours is out; the peer's has not come
  return Outcome(rc);
}

}  // namespace quor::transport
