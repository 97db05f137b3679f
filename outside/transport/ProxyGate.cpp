/*
 * Holds connections from trusted sources until their PROXY header is complete, then passes the
 * socket on with the client's address. Take starts a read watch and a timer for each one; Read
 * collects bytes, asking Wanted how far it may go and ParseProxyHeader whether the header is done.
 * An entry in waiting_ means the gate owns that descriptor: it leaves either through pass_, which
 * hands over ownership, or through Drop, which closes it.
 */
#include "outside/transport/ProxyGate.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "outside/transport/ProxyHeader.h"

namespace quor::transport {
namespace {

constexpr size_t kSignatureLength = 16;     // version 2's fixed part
constexpr size_t kDistinguishingBytes = 6;  // "PROXY " or as much of version 2's signature

}  // namespace

ProxyGate::~ProxyGate() {
  while (!waiting_.empty()) Drop(waiting_.begin()->first);
}

bool ProxyGate::SetTrusted(const std::vector<std::string>& ranges) {
  // Ranges are parsed into a separate list and moved in at the end, so one bad entry leaves
  // trusted_ untouched. An empty list trusts nobody, and Take then closes every connection.
  std::vector<AddressRange> parsed;
  for (const std::string& text : ranges) {
    auto range = ParseAddressRange(text);
    if (!range) return false;
    parsed.push_back(*range);
  }
  trusted_ = std::move(parsed);
  return true;
}

void ProxyGate::Take(int fd, const sockaddr_storage& peer) {
  bool trusted = false;
  for (const AddressRange& range : trusted_) trusted = trusted || RangeContains(range, peer);
  if (!trusted) {
    close(fd);
    return;
  }
  MessageLoop& loop = MessageLoop::Current();
  Waiting& waiting = waiting_[fd];
  waiting.watch = loop.AddWatch(fd, kInterestRead, [this, fd](uint32_t) { Read(fd); });
  // The timer runs from acceptance and is not restarted by arriving bytes, so a header sent in
  // dribs and drabs still has to finish within kHeaderWaitMs.
  waiting.timer = loop.StartTimer(kHeaderWaitMs, [this, fd] { Drop(fd); });
}

size_t ProxyGate::Wanted(const std::string& bytes) {
  if (bytes.size() < kDistinguishingBytes) return kDistinguishingBytes;
  // A text line does not tell its length in advance, so it is read one byte at a time; a larger
  // read could swallow bytes that follow the CR LF.
  if (bytes.compare(0, kDistinguishingBytes, "PROXY ") == 0) return bytes.size() + 1;  // to its CR LF
  if (bytes.size() < kSignatureLength) return kSignatureLength;
  // The length is big-endian: bytes 0x00 0x0C give 12, so 28 bytes are wanted in all.
  const size_t length = (static_cast<uint8_t>(bytes[14]) << 8) | static_cast<uint8_t>(bytes[15]);
  return kSignatureLength + length;
}

void ProxyGate::Read(int fd) {
  auto found = waiting_.find(fd);
  if (found == waiting_.end()) return;
  std::string& bytes = found->second.bytes;
  for (;;) {
    const size_t wanted = Wanted(bytes);
    if (wanted > kMaxProxyHeader) return Drop(fd);
    char buffer[kMaxProxyHeader];
    // The count is never 0, because a header that has reached its wanted length is complete and
    // has left the loop. The loop runs until EAGAIN, so the socket must be nonblocking, or recv
    // would hold up the whole message loop.
    const ssize_t n = recv(fd, buffer, wanted - bytes.size(), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // the rest comes later
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Drop(fd);
    bytes.append(buffer, static_cast<size_t>(n));
    const ProxyHeader header =
        ParseProxyHeader({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    if (header.outcome == ProxyHeader::Outcome::kInvalid) return Drop(fd);
    if (header.outcome == ProxyHeader::Outcome::kComplete && header.length == bytes.size()) {
      MessageLoop& loop = MessageLoop::Current();
      loop.RemoveWatch(found->second.watch);
      loop.StopTimer(found->second.timer);
      // The entry goes before pass_ runs, since the descriptor then belongs to the receiver and
      // Drop must no longer find it. header is a separate object and outlives the erased bytes.
      waiting_.erase(found);
      pass_(fd, header.local ? std::string() : header.address, header.port);
      return;
    }
  }
}

void ProxyGate::Drop(int fd) {
  auto found = waiting_.find(fd);
  if (found == waiting_.end()) return;
  MessageLoop& loop = MessageLoop::Current();
  loop.RemoveWatch(found->second.watch);
  loop.StopTimer(found->second.timer);
  // Erased before close, as the system may give the same number to the next connection, which
  // needs a fresh entry.
  waiting_.erase(found);
  close(fd);
}

}  // namespace quor::transport
