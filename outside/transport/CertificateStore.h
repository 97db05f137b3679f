// A read-only set of certificates from files, so that a host can pick the Certificate it
// hands to a control (a listener's identity, a client certificate).
//
// Open reads one of three sources at once and then holds the certificates in memory:
//   - a directory: every regular file in it whose name ends in .pem, .crt or .cer (not
//     recursive), in byte order of the names;
//   - a PEM file (a bundle of certificates and private keys in any order);
//   - a PKCS#12 file (its certificate, then the certificates of its chain).
// A private key found in a PEM source (anywhere in the directory) is attached to the
// certificate it belongs to, with the source's other certificates as that certificate's
// chain, so the Certificate can serve as a server identity; the password decrypts
// encrypted PEM keys and the PKCS#12 file (an encrypted key without its password is
// skipped, never asked for on a terminal). Items are numbered from 1, in file order.
//
// Bounds: a file larger than kMaxFileBytes, a directory with more than kMaxDirectoryEntries
// entries or a source with more than kMaxCertificates certificates is refused as a whole.
// A failed Open leaves the store empty.
//
// Threading: like every object of the components, used on the thread that created it.
// The Certificates collection and the Certificate objects it hands out are counted
// references of their own and stay valid after the store is closed or opened again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "outside/OutsideExport.h"
#include "outside/transport/Certificate.h"
#include "platform/Dispatch.h"

namespace quor {

inline constexpr const char* kCertificateStoreProgId = "Quor.CertificateStore";
inline constexpr const char* kCertificateStoreClassId = "{93D50104-C927-11D3-912C-00105A17B608}";
inline constexpr const char* kICertificateStoreIid = "{E2DBA910-B7E0-465F-B5EE-BA119BB3BC59}";
inline constexpr const char* kICertificatesIid = "{2BD10985-4CC7-4226-A4C6-F803B75C5F48}";

// The certificates of a store as an automation collection (ICertificates).
class QUOR_OUTSIDE_API Certificates : public DispatchObject {
 public:
  explicit Certificates(std::vector<Ref<Certificate>> items) : items_(std::move(items)) {}

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // index from 1; nullptr outside 1..Count.
  Ref<Certificate> Item(int32_t index) const;
  // The first certificate whose one-line subject (Certificate::Subject) contains text,
  // compared without regard to ASCII case; nullptr when none does or text is empty.
  Ref<Certificate> FindBySubject(std::string_view text) const;
  // The certificate with this SHA-256 thumbprint: 64 hex digits in either case, pairs
  // optionally separated by ':' or blanks (as openssl prints them); nullptr when none.
  Ref<Certificate> FindByThumbprint(std::string_view hex) const;

  const std::vector<Ref<Certificate>>& items() const { return items_; }

 protected:
  const MemberTable* Members() const override;

 private:
  std::vector<Ref<Certificate>> items_;
};

// The store (ICertificateStore); see the file comment.
class QUOR_OUTSIDE_API CertificateStore : public DispatchObject {
 public:
  static constexpr uint64_t kMaxFileBytes = 4u << 20;
  static constexpr size_t kMaxDirectoryEntries = 4096;
  static constexpr size_t kMaxCertificates = 4096;

  CertificateStore();

  // Fails with ptNoCertificate (error information set) when path cannot be read, is too
  // large or holds no certificate.
  HResult Open(const std::string& path, const std::string& password = {});
  void Close();

  const std::string& Path() const { return path_; }
  // The current contents; a new collection after each Open or Close.
  Ref<Certificates> Items() const { return items_; }

  int32_t Count() const { return items_->Count(); }
  Ref<Certificate> Item(int32_t index) const { return items_->Item(index); }
  Ref<Certificate> FindBySubject(std::string_view text) const {
    return items_->FindBySubject(text);
  }
  Ref<Certificate> FindByThumbprint(std::string_view hex) const {
    return items_->FindByThumbprint(hex);
  }

 protected:
  const MemberTable* Members() const override;

 private:
  std::string path_;
  Ref<Certificates> items_;
};

}  // namespace quor
