/*
 * Accepts connections and turns each into a SecureTcp with the listener's current settings. A new
 * descriptor goes straight to Adopt or, with the PROXY protocol on, first through the gate, which
 * calls Adopt once the header is in. Adopt stores the child in children_ and points its events at
 * ChildEvents, which forwards them to events_ and has ChildClosed remove the child once it is
 * closed. Callbacks may release the listener, so the entry points from the loop hold a reference
 * to it while they run.
 */
#include "outside/transport/SecureListener.h"

#include "outside/transport/ProxyGate.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/ErrorConstants.h"
#include "outside/transport/SocketSupport.h"
#include "platform/Enumerator.h"
#include "platform/PropertyPut.h"

namespace quor {
namespace {

// The Children collection handed to automation callers: a snapshot with Count, Item
// (1-based) and an enumeration.
class ConnectionCollection : public DispatchObject {
 public:
  // The items are references taken when Children was read: connections accepted later do not
  // appear, and one that closes meanwhile stays in the collection, kept alive by it.
  explicit ConnectionCollection(std::vector<Variant> items) : items_(std::move(items)) {}

 protected:
  const MemberTable* Members() const override {
    static const MemberTable table =
        MemberTableBuilder<ConnectionCollection>()
            .Get(1, "Count",
                 [](ConnectionCollection& c) -> Variant {
                   return static_cast<int32_t>(c.items_.size());
                 })
            .Indexed(kDispIdValue, "Item",
                     [](ConnectionCollection& c, std::span<Variant> args, Variant* r) {
                       int32_t index = 0;
                       if (HResult hr = ArgInt32(args, 0, 0, &index); Failed(hr)) return hr;
                       // A missing argument is read as 0 and fails here too. Testing for less than
                       // 1 first keeps a negative index from turning into a huge size_t. With
                       // three items, 1 to 3 are valid and 3 reads items_[2].
                       if (index < 1 || static_cast<size_t>(index) > c.items_.size()) {
                         return kBadIndex;
                       }
                       if (r) *r = c.items_[static_cast<size_t>(index) - 1];
                       return kOk;
                     })
            .Get(kDispIdNewEnum, "_NewEnum",
                 [](ConnectionCollection& c) -> Variant {
                   return Ref<DispatchObject>(MakeRef<Enumerator>(c.items_));
                 })
            .Build();
    return &table;
  }

 private:
  std::vector<Variant> items_;
};

}  // namespace

// Forwards a child's notifications with the child first, and lets go of it once closed.
class SecureListener::ChildEvents : public ISecureTcpEvents {
 public:
  // A plain reference, because the listener owns this object; a counted one would form a cycle and
  // the listener would never be destroyed.
  explicit ChildEvents(SecureListener& owner) : owner_(owner) {}

  void OnStateChanged(SecureTcp& child) override {
    // The handler may drop the last outside reference to the listener, and owner_ is used again
    // after it returns.
    Ref<SecureListener> hold(&owner_);
    if (owner_.events_) owner_.events_->OnChildStateChanged(child);
    // The owner hears of the closing while the child is still in Children. The state is read after
    // the handler, so a child closed inside it is noticed as well. Removal comes last since it may
    // release the child.
    if (child.State() == tcpClosed) owner_.ChildClosed(child);
  }
  void OnError(SecureTcp& child, int32_t number, const std::string& description) override {
    Ref<SecureListener> hold(&owner_);
    if (owner_.events_) owner_.events_->OnChildError(child, number, description);
  }
  void OnDataArrived(SecureTcp& child) override {
    Ref<SecureListener> hold(&owner_);
    if (owner_.events_) owner_.events_->OnChildDataArrived(child);
  }
  void OnCanSendMore(SecureTcp& child) override {
    Ref<SecureListener> hold(&owner_);
    if (owner_.events_) owner_.events_->OnChildCanSendMore(child);
  }
  // valid is passed on by reference, so the owner's handler decides the value the child sees; with
  // no events_ set it keeps what the child put there.
  void OnAuthenticate(SecureTcp& child, Certificate* remote, bool trustedRoot, bool validDate,
                      bool validSignature, int16_t& valid) override {
    Ref<SecureListener> hold(&owner_);
    if (owner_.events_) {
      owner_.events_->OnChildAuthenticate(child, remote, trustedRoot, validDate, validSignature,
                                          valid);
    }
  }

 private:
  SecureListener& owner_;
};

// The callback looks at proxyGate_ for each connection, so switching the PROXY protocol on or off
// takes effect with the next one accepted, without a new Listen.
SecureListener::SecureListener()
    : acceptor_(SOCK_NONBLOCK | SOCK_CLOEXEC,
                [this](int fd, const sockaddr_storage& peer) {
                  Ref<SecureListener> hold(this);
                  if (proxyGate_) {
                    proxyGate_->Take(fd, peer);
                  } else {
                    Adopt(fd);
                  }
                }),
      childEvents_(std::make_unique<ChildEvents>(*this)) {}

SecureListener::~SecureListener() {
  // Members are destroyed in reverse order of declaration: first the gate, which closes the
  // connections it still holds, then childEvents_, and children_ only later. The children
  // therefore have to lose their events pointer here, or they could report to an object that is
  // gone.
  StopListening();
  // Connections someone else still holds live on, but no longer report to us.
  for (auto& child : children_) child->SetEvents(nullptr);
}

HResult SecureListener::Listen(int32_t port, const std::string& address, int32_t backlog) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  if (acceptor_.IsOpen()) return transport::Fail(ptConnected, kSecureListenerProgId);
  // sharePort_ is read here only, so changing it while listening has no effect until the next
  // Listen.
  if (int32_t number = acceptor_.Open(port, address, backlog, sharePort_)) {
    return transport::Fail(number, kSecureListenerProgId);
  }
  return kOk;
}

void SecureListener::StopListening() {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  acceptor_.Close();
}

std::string SecureListener::LocalAddress() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return acceptor_.LocalAddress();
}

int32_t SecureListener::LocalPort() const {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  return acceptor_.LocalPort();
}

bool SecureListener::SetProxyProtocol(bool on, const std::vector<std::string>& trustedRanges) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  if (!on) {
    // Destroying the gate closes the connections still waiting for their header; those already
    // adopted carry on.
    proxyGate_.reset();
    return true;
  }
  // The new gate is built and given its ranges apart from the current one, so a bad entry leaves
  // the old gate working with its waiting connections.
  auto gate = std::make_unique<transport::ProxyGate>(
      [this](int fd, const std::string& address, int32_t port) {
        // Adopt may cause notifications whose handler releases the listener; this reference lasts
        // until the callback is done.
        Ref<SecureListener> hold(this);
        Adopt(fd, address, port);
      });
  if (!gate->SetTrusted(trustedRanges)) return false;
  // This destroys any earlier gate, and with it the connections that were waiting there.
  proxyGate_ = std::move(gate);
  return true;
}

void SecureListener::Adopt(int fd, const std::string& proxiedAddress, int32_t proxiedPort) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  auto child = MakeRef<SecureTcp>();
  // With no proxied address, as without a gate or for a health check, the child is left to report
  // its socket's own peer.
  if (!proxiedAddress.empty()) child->SetProxiedPeer(proxiedAddress, proxiedPort);
  child->SetClient(false);
  child->SetProtocol(protocol_);
  child->SetCertificate(certificate_);
  child->SetClientAuthentication(clientAuthentication_);
  child->SetHandshakeTimeout(handshakeTimeoutMs_);
  // Settings and events are in place before AdoptSocket, so whatever the child starts or reports
  // from there on already uses them. Later changes to the listener's settings reach new
  // connections only.
  child->SetEvents(childEvents_.get());
  // Stored before AdoptSocket, so a child that reports tcpClosed during that call is found by
  // ChildClosed and removed.
  children_.push_back(child);
  if (Failed(child->AdoptSocket(fd))) {
    // After a failed AdoptSocket the descriptor is still ours to close. The local reference keeps
    // the child alive while it is taken out of the list.
    close(fd);
    ChildClosed(*child);
  }
}

void SecureListener::ChildClosed(SecureTcp& child) {
  QUOR_ASSERT_ON_LOOP_THREAD(loopThread_);
  // Children are compared by identity. One that is no longer listed is ignored, so it does no harm
  // when a closing report and a failed AdoptSocket both lead here.
  auto it = std::find_if(children_.begin(), children_.end(),
                         [&](const Ref<SecureTcp>& c) { return c.get() == &child; });
  if (it != children_.end()) children_.erase(it);
}

const MemberTable* SecureListener::Members() const {
  using B = MemberTableBuilder<SecureListener>;
  static const MemberTable table =
      B().Method(1, "Listen",
                 [](SecureListener& l, std::span<Variant> args, Variant* r) -> HResult {
                   int32_t port = 0, backlog = 0;
                   std::string address;
                   if (HResult hr = ArgInt32(args, 0, 0, &port); Failed(hr)) return hr;
                   if (HResult hr = ArgText(args, 1, "", &address); Failed(hr)) return hr;
                   if (HResult hr = ArgInt32(args, 2, 0, &backlog); Failed(hr)) return hr;
                   // The status is the result: its low 16 bits are 0 on success.
                   HResult status = l.Listen(port, address, backlog);
                   // A failed Listen, such as a port in use, reaches the script as a return value
                   // to test, not as a raised error; only arguments that cannot be converted fail
                   // the call itself. A caller that wants no result passes a null r.
                   if (r) *r = Variant(static_cast<int32_t>(status));
                   return kOk;
                 })
          .Method(2, "StopListening",
                  [](SecureListener& l, std::span<Variant>, Variant*) -> HResult {
                    l.StopListening();
                    return kOk;
                  })
          .Get(3, "LocalAddress", [](SecureListener& l) -> Variant { return l.LocalAddress(); })
          .Get(4, "LocalPort", [](SecureListener& l) -> Variant { return l.LocalPort(); })
          .GetPut(
              5, "Protocol", [](SecureListener& l) -> Variant { return l.Protocol(); },
              [](SecureListener& l, const Variant& v) -> HResult {
                auto n = v.ToInt32();
                // The range is checked here for automation callers; SetProtocol itself stores any
                // number it is given.
                if (!n || *n < secureAuto || *n > secureNone) return kTypeMismatch;
                l.SetProtocol(*n);
                return kOk;
              })
          .GetPut(
              6, "Certificate", [](SecureListener& l) -> Variant { return l.GetCertificate(); },
              [](SecureListener& l, const Variant& v) -> HResult {
                // A missing value clears the certificate, so connections accepted afterwards get
                // none.
                if (v.IsMissing()) {
                  l.SetCertificate(nullptr);
                  return kOk;
                }
                if (v.type() != Variant::Type::Object) return kTypeMismatch;
                // Being an object is not enough: ObjectAs gives null for one that is not a
                // Certificate, and that is refused too, so the current certificate stays.
                Ref<Certificate> cert = v.ObjectAs<Certificate>();
                if (!cert) return kTypeMismatch;
                l.SetCertificate(std::move(cert));
                return kOk;
              })
          .GetPut(
              7, "ClientAuthentication",
              [](SecureListener& l) -> Variant { return l.ClientAuthentication(); },
              PutAs<bool>(&SecureListener::SetClientAuthentication))
          .Put(8, "ReuseAddress",
               PutAs<bool>(&SecureListener::SetReuseAddress))
          .Get(9, "Children",
               [](SecureListener& l) -> Variant {
                 std::vector<Variant> items;
                 // Copying the references lets a script walk the collection and close connections
                 // on the way, though each closing shortens children_ itself.
                 for (const auto& child : l.Children()) items.emplace_back(child);
                 return Ref<DispatchObject>(MakeRef<ConnectionCollection>(std::move(items)));
               })
          .Get(10, "Listening", [](SecureListener& l) -> Variant { return l.Listening(); })
          .GetPut(
              11, "HandshakeTimeout",
              [](SecureListener& l) -> Variant { return l.HandshakeTimeout(); },
              PutAs<int32_t>(&SecureListener::SetHandshakeTimeout))
          .Build();
  return &table;
}

}  // namespace quor
