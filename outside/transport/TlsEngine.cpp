#include "outside/transport/TlsEngine.h"

#include <openssl/err.h>

#include <algorithm>
#include <climits>

#include "outside/transport/TlsSupport.h"

namespace quor::transport {

std::unique_ptr<TlsEngine> TlsEngine::Create(SSL_CTX* ctx, bool client) {
  if (!ctx) return nullptr;
  SSL* ssl = SSL_new(ctx);
  if (!ssl) return nullptr;
  BIO* input = BIO_new(BIO_s_mem());
  BIO* output = BIO_new(BIO_s_mem());
  if (!input || !output) {
    BIO_free(input);
    BIO_free(output);
    SSL_free(ssl);
    return nullptr;
  }
  // An empty input is "not yet", not the end of the stream: the caller says when more came.
  BIO_set_mem_eof_return(input, -1);
  BIO_set_mem_eof_return(output, -1);
  SSL_set_bio(ssl, input, output);
  if (client) {
    SSL_set_connect_state(ssl);
  } else {
    SSL_set_accept_state(ssl);
  }
  return std::unique_ptr<TlsEngine>(new TlsEngine(ssl, input, output));
}

TlsEngine::~TlsEngine() {
  SSL_free(ssl_);
}

void TlsEngine::PutInput(const uint8_t* data, size_t size) {
  while (size > 0) {
    const int chunk = static_cast<int>(std::min<size_t>(size, INT_MAX));
    const int n = BIO_write(input_, data, chunk);
    if (n <= 0) return;  // a memory BIO fails only when memory is gone
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void TlsEngine::EndInput() {
  BIO_set_mem_eof_return(input_, 0);
}

bool TlsEngine::HasPendingInput() const {
  return SSL_has_pending(ssl_) == 1 || BIO_ctrl_pending(input_) > 0;
}

size_t TlsEngine::OutputSize() const {
  return BIO_ctrl_pending(output_);
}

size_t TlsEngine::TakeOutput(uint8_t* buffer, size_t capacity) {
  const int want = static_cast<int>(std::min<size_t>(capacity, INT_MAX));
  if (want == 0) return 0;
  const int n = BIO_read(output_, buffer, want);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

bool TlsEngine::HasOutput() const {
  return BIO_ctrl_pending(output_) > 0;
}

std::string TlsEngine::TakeOutput() {
  std::string bytes(BIO_ctrl_pending(output_), '\0');
  if (bytes.empty()) return bytes;
  const int n = BIO_read(output_, bytes.data(), static_cast<int>(bytes.size()));
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

TlsEngine::Step TlsEngine::Outcome(int rc) {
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
  if (rc == 0) return Step::kNeedInput;  // ours is out; the peer's has not come
  return Outcome(rc);
}

}  // namespace quor::transport
