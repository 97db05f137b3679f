// A TLS session that does no I/O: bytes from the peer go in (PutInput), bytes for the peer
// come out (TakeOutput), and every step answers with what it needs next.
//
// The engine sits on two BIOs of its own over byte queues, so it can be driven and tested
// without a socket, and the connection that owns the socket decides when to read and
// write. A connection reads the socket straight into the input queue (InputSpace) and
// takes the output queue's block for its own (MoveOutputTo): no byte is copied between
// the socket and OpenSSL beyond what OpenSSL does itself. After
// any step, HasOutput() says whether records wait to be sent (a handshake flight, an
// alert, a close_notify); a step that answers kNeedInput can go on only after PutInput.
// Bytes put in before the first Handshake are the peer's first flight (a connection that
// upgrades in place hands over what it read past the command that started the upgrade,
// when its policy allows). Memory grows only with what the caller puts in and does not
// take out. Not thread-safe: one owner, one thread.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "outside/transport/ByteQueue.h"

namespace quor::transport {

class TlsEngine {
 public:
  enum class Step {
    kDone,       // the step finished (Read: *got > 0 bytes)
    kNeedInput,  // more of the peer's bytes are needed (send any output first)
    kEnded,      // the peer sent close_notify: nothing more will come
    kPaused,     // a callback of the caller's asked to stop (a client certificate is
                 // being chosen); repeat the step when it is ready
    kFailed,     // a protocol or verification error; ErrorText says which
  };

  // A session on ctx, as the client or the server side; nullptr when OpenSSL cannot make one.
  static std::unique_ptr<TlsEngine> Create(SSL_CTX* ctx, bool client);
  ~TlsEngine();
  TlsEngine(const TlsEngine&) = delete;
  TlsEngine& operator=(const TlsEngine&) = delete;

  // The peer's bytes, as they came from the wire.
  void PutInput(const uint8_t* data, size_t size);
  // Room for n of the peer's bytes, read there directly; then CommitInput what was read.
  uint8_t* InputSpace(size_t n) { return input_.queue.Reserve(n); }
  void CommitInput(size_t n) { input_.queue.Commit(n); }
  // The peer's stream has ended: a step that needs more input now fails as OpenSSL fails
  // at a socket's end (an unexpected end of the stream), instead of answering kNeedInput.
  void EndInput();
  // Bytes put in and not yet decrypted, or decrypted and not yet read.
  bool HasPendingInput() const;
  // Records waiting to be sent to the peer.
  bool HasOutput() const;
  size_t OutputSize() const;
  // Takes every waiting byte for the peer.
  std::string TakeOutput();
  // Takes up to capacity waiting bytes into buffer; returns how many.
  size_t TakeOutput(uint8_t* buffer, size_t capacity);
  // Takes every waiting byte to the end of wire: an empty wire takes the engine's block
  // itself, and the engine goes on in wire's old one.
  void MoveOutputTo(ByteQueue& wire);

  Step Handshake();
  bool HandshakeDone() const;
  // Encrypts size bytes; all are taken (the memory BIO never refuses) unless the session
  // cannot write (kNeedInput during a handshake, kFailed).
  Step Write(const uint8_t* data, size_t size);
  // Decrypts up to capacity bytes into buffer; *got > 0 with kDone.
  Step Read(uint8_t* buffer, size_t capacity, size_t* got);
  // Queues our close_notify (taken with TakeOutput); kDone once the peer's has come too,
  // kNeedInput while it has not.
  Step Shutdown();

  // What failed, for the last kFailed, as OpenSSL tells it ("" when it gave no reason).
  const std::string& ErrorText() const { return error_; }
  // The OpenSSL object, for settings the caller makes before the handshake (host name,
  // verification, session tickets).
  SSL* Native() const { return ssl_; }

 private:
  explicit TlsEngine(SSL* ssl) : ssl_(ssl) {}
  Step Outcome(int rc);

 public:
  // What a BIO of the engine reads from or writes to.
  struct QueueEnd {
    ByteQueue queue;
    bool ended = false;  // input only: no byte will follow what is queued
  };

 private:
  SSL* ssl_;
  QueueEnd input_;
  QueueEnd output_;
  std::string error_;
};

}  // namespace quor::transport
