/*
 * Reads certificates and private keys from a file or directory, pairs them up and offers the
 * result as a numbered, searchable collection. Open gathers everything into a local Collected
 * first, through CollectFile or CollectDirectory; Assemble then turns it into Certificate objects,
 * and only a complete, non-empty result becomes the store's contents. PEM parts stay loose until
 * Assemble, because a key may come after its certificate or from another file, whereas PKCS#12
 * parts arrive already paired. The collection is replaced and never altered, so one that a caller
 * still holds keeps its items.
 */
#include "outside/transport/CertificateStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/ErrorConstants.h"
#include "platform/Enumerator.h"

namespace quor {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
// Releases the certificates along with the stack, so each one put into a ChainPtr needs a
// reference of its own.
struct ChainFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using ChainPtr = std::unique_ptr<STACK_OF(X509), ChainFree>;

HResult StoreError(const std::string& detail) {
  return ReportError(ptNoCertificate, ErrorText(ptNoCertificate) + ": " + detail,
                     kCertificateStoreProgId);
}

// What one Open collects before it becomes the store's contents.
struct Collected {
  std::vector<X509Ptr> certs;  // in source order
  std::vector<KeyPtr> keys;    // from PEM sources
  std::vector<Ref<Certificate>> ready;  // PKCS#12 items, complete already
  size_t total() const { return certs.size() + ready.size(); }
};

// The whole file, or an error when it cannot be read or exceeds the bound. Read through
// one descriptor, so the size checked is the size of what is read.
HResult ReadBounded(const std::string& path, std::string* out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return StoreError("cannot open " + path + ": " + std::strerror(errno));
  struct stat st {};
  HResult hr = kOk;
  // Other kinds of file report no size that could be relied on for the read. The bound is
  // inclusive: 4 << 20 is 4194304 bytes, and a file of exactly that size is read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    hr = StoreError("not a regular file: " + path);
  } else if (static_cast<uint64_t>(st.st_size) > CertificateStore::kMaxFileBytes) {
    hr = StoreError("larger than " + std::to_string(CertificateStore::kMaxFileBytes) +
                    " bytes: " + path);
  } else {
    out->assign(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < out->size()) {
      ssize_t n = read(fd, out->data() + done, out->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    out->resize(done);  // a file that shrank meanwhile is read as it is now
  }
  close(fd);
  return hr;
}

// Hands OpenSSL the caller's password; an empty one makes decryption fail instead of
// OpenSSL's default of asking on the terminal.
int PasswordCallback(char* buffer, int size, int, void* user) {
  const std::string& password = *static_cast<const std::string*>(user);
  // A password longer than OpenSSL's buffer counts as none, since a shortened one would be a
  // different password.
  if (password.empty() || static_cast<int>(password.size()) > size) return 0;
  std::memcpy(buffer, password.data(), password.size());
  return static_cast<int>(password.size());
}

HResult TooMany() {
  return StoreError("more than " + std::to_string(CertificateStore::kMaxCertificates) +
                    " certificates");
}

// Adds to what earlier files of a directory left in into, so both bounds hold for the whole
// source. The password is taken by value because the callback's user pointer is not const. The
// casts to int cannot overflow, as ReadBounded keeps the text to 4 MiB.
HResult CollectPem(const std::string& text, std::string password, Collected* into) {
  Bio certs(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  while (X509* cert = PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr)) {
    // Stored before the count is checked, so the certificate that exceeds the bound is freed with
    // the rest. With a maximum of 4096, the 4097th is the one that fails.
    into->certs.emplace_back(cert);
    if (into->total() > CertificateStore::kMaxCertificates) return TooMany();
  }
  // Keys are read in a second pass: the PEM readers skip blocks of other kinds, and a key
  // that cannot be decrypted ends the pass without losing the certificates.
  Bio keys(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  while (EVP_PKEY* key = PEM_read_bio_PrivateKey(keys.get(), nullptr, PasswordCallback, &password)) {
    into->keys.emplace_back(key);
    if (into->keys.size() > CertificateStore::kMaxCertificates) return TooMany();
  }
  ERR_clear_error();  // the end of the data reads as an error
  return kOk;
}

HResult CollectPkcs12(const std::string& path, const std::string& data,
                      const std::string& password, Collected* into) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  PKCS12* bundle = d2i_PKCS12(nullptr, &bytes, static_cast<long>(data.size()));
  if (!bundle) {
    ERR_clear_error();
    return StoreError("neither PEM nor PKCS#12: " + path);
  }
  EVP_PKEY* rawKey = nullptr;
  X509* rawCert = nullptr;
  STACK_OF(X509)* rawChain = nullptr;
  int ok = PKCS12_parse(bundle, password.c_str(), &rawKey, &rawCert, &rawChain);
  PKCS12_free(bundle);
  // The raw results are wrapped before ok is looked at, so they are freed on every way out.
  // FromParts and FromX509 take references of their own, which outlive these.
  KeyPtr key(rawKey);
  X509Ptr cert(rawCert);
  ChainPtr chain(rawChain);
  ERR_clear_error();
  if (ok != 1) return StoreError("cannot read " + path + " (wrong password?)");
  if (cert) into->ready.push_back(Certificate::FromParts(cert.get(), key.get(), chain.get()));
  // The chain's certificates also become items by themselves, without a key, after the one they
  // belong to: a bundle with its own certificate and two in the chain gives three items.
  for (int i = 0; chain && i < sk_X509_num(chain.get()); ++i) {
    into->ready.push_back(Certificate::FromX509(sk_X509_value(chain.get(), i)));
    if (into->total() > CertificateStore::kMaxCertificates) return TooMany();
  }
  return kOk;
}

HResult CollectFile(const std::string& path, const std::string& password, Collected* into) {
  std::string data;
  if (HResult hr = ReadBounded(path, &data); Failed(hr)) return hr;
  // The contents decide, not the name: a PEM marker anywhere, even after leading text, selects the
  // PEM reader, and all else is tried as PKCS#12.
  if (data.find("-----BEGIN ") != std::string::npos) return CollectPem(data, password, into);
  return CollectPkcs12(path, data, password, into);
}

// Case does not matter, and something must precede the suffix: "a.PEM" matches, ".pem" alone does
// not.
bool HasCertificateSuffix(const std::string& name) {
  static const char* const kSuffixes[] = {".pem", ".crt", ".cer"};
  for (const char* suffix : kSuffixes) {
    size_t n = std::strlen(suffix);
    if (name.size() > n && strncasecmp(name.c_str() + name.size() - n, suffix, n) == 0) {
      return true;
    }
  }
  return false;
}

HResult CollectDirectory(const std::string& path, const std::string& password, Collected* into) {
  DIR* dir = opendir(path.c_str());
  if (!dir) return StoreError("cannot open " + path + ": " + std::strerror(errno));
  std::vector<std::string> names;
  size_t entries = 0;
  while (dirent* entry = readdir(dir)) {
    // Counts every entry, whatever its name, so a huge directory is given up early. With the two
    // dot entries, 4098 pass and the 4099th ends the loop; the same test after closedir turns that
    // into the error.
    if (++entries > CertificateStore::kMaxDirectoryEntries + 2) break;  // "." and ".."
    std::string name = entry->d_name;
    if (HasCertificateSuffix(name)) names.push_back(std::move(name));
  }
  closedir(dir);
  if (entries > CertificateStore::kMaxDirectoryEntries + 2) {
    return StoreError("more than " + std::to_string(CertificateStore::kMaxDirectoryEntries) +
                      " entries in " + path);
  }
  // readdir promises no order, so sorting makes the item numbers repeatable. Bytes are compared:
  // "B.pem" comes before "a.pem".
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string file = path + "/" + name;
    struct stat st {};
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string data;
    if (HResult hr = ReadBounded(file, &data); Failed(hr)) return hr;
    // Files of a directory are read as PEM only; one without PEM blocks adds nothing and is no
    // error. A file that cannot be opened or is too large, by contrast, fails the whole Open.
    if (HResult hr = CollectPem(data, password, into); Failed(hr)) return hr;
  }
  return kOk;
}

// Every PEM certificate becomes an item; one that a collected key belongs to carries the
// key and the other PEM certificates as its chain (the server sends them after it).
std::vector<Ref<Certificate>> Assemble(Collected& collected) {
  std::vector<Ref<Certificate>> items;
  // With certificates A, B, C and a key for B, the items are A, B, C in that order; only B has a
  // key, and its chain is A, C.
  for (size_t i = 0; i < collected.certs.size(); ++i) {
    X509* cert = collected.certs[i].get();
    EVP_PKEY* key = nullptr;
    for (const KeyPtr& candidate : collected.keys) {
      // Compares the public halves, so neither file names nor order matter. The first key that
      // fits is used.
      if (X509_check_private_key(cert, candidate.get()) == 1) {
        key = candidate.get();
        break;
      }
    }
    ERR_clear_error();  // mismatches leave errors behind
    if (!key) {
      items.push_back(Certificate::FromX509(cert));
      continue;
    }
    ChainPtr chain(sk_X509_new_null());
    for (size_t j = 0; j < collected.certs.size(); ++j) {
      if (j != i && X509_up_ref(collected.certs[j].get()) == 1) {
        sk_X509_push(chain.get(), collected.certs[j].get());
      }
    }
    items.push_back(Certificate::FromParts(cert, key, chain.get()));
  }
  for (Ref<Certificate>& ready : collected.ready) items.push_back(std::move(ready));
  return items;
}

// Folds A to Z only ('A', 65, becomes 97) and leaves other bytes alone, whatever the locale.
bool ContainsFolded(std::string_view text, std::string_view part) {
  auto fold = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  return std::search(text.begin(), text.end(), part.begin(), part.end(),
                     [&](char a, char b) { return fold(a) == fold(b); }) != text.end();
}

// Upper-case hex without separators, or empty when text is not a SHA-256 thumbprint.
std::string NormalisedThumbprint(std::string_view text) {
  std::string hex;
  for (char c : text) {
    if (c == ':' || c == ' ' || c == '\t') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // 32 bytes make 64 digits; a SHA-1 thumbprint, with 40, is turned down.
  return hex.size() == 64 ? hex : std::string();
}

HResult NotFound(const std::string& what) {
  return ReportError(ptNotFound, "No certificate matches " + what, kCertificateStoreProgId);
}

}  // namespace

Ref<Certificate> Certificates::Item(int32_t index) const {
  if (index < 1 || index > Count()) return {};
  return items_[static_cast<size_t>(index - 1)];
}

Ref<Certificate> Certificates::FindBySubject(std::string_view text) const {
  // An empty part is found at the start of any text, so without this check the first certificate
  // would match.
  if (text.empty()) return {};
  for (const Ref<Certificate>& item : items_) {
    if (ContainsFolded(item->Subject(), text)) return item;
  }
  return {};
}

// Normalising first gives wanted the same upper-case form as ThumbprintSha256, so plain equality
// is enough. The digest is computed anew for each item compared.
Ref<Certificate> Certificates::FindByThumbprint(std::string_view hex) const {
  std::string wanted = NormalisedThumbprint(hex);
  if (wanted.empty()) return {};
  for (const Ref<Certificate>& item : items_) {
    if (item->ThumbprintSha256() == wanted) return item;
  }
  return {};
}

// items_ holds a collection from the start, empty if need be, because Count, Item and the searches
// use it without a null check.
CertificateStore::CertificateStore() : items_(MakeRef<Certificates>(std::vector<Ref<Certificate>>{})) {}

HResult CertificateStore::Open(const std::string& path, const std::string& password) {
  Close();
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) {
    // For an empty path stat is not called and errno would be left over from something else, so
    // ENOENT is given instead.
    return StoreError("cannot open " + path + ": " + std::strerror(path.empty() ? ENOENT : errno));
  }
  Collected collected;
  HResult hr = S_ISDIR(st.st_mode) ? CollectDirectory(path, password, &collected)
                                   : CollectFile(path, password, &collected);
  if (Failed(hr)) return hr;
  std::vector<Ref<Certificate>> items = Assemble(collected);
  if (items.empty()) return StoreError("no certificate in " + path);
  path_ = path;
  items_ = MakeRef<Certificates>(std::move(items));
  return kOk;
}

void CertificateStore::Close() {
  path_.clear();
  items_ = MakeRef<Certificates>(std::vector<Ref<Certificate>>{});
}

const MemberTable* Certificates::Members() const {
  using S = Certificates;
  static const MemberTable table =
      MemberTableBuilder<S>()
          .Indexed(kDispIdValue, "Item",
                   [](S& s, std::span<Variant> args, Variant* r) -> HResult {
                     if (args.size() != 1) return kBadParamCount;
                     int32_t index = 0;
                     if (HResult hr = ArgInt32(args, 0, 0, &index); Failed(hr)) return hr;
                     Ref<Certificate> item = s.Item(index);
                     if (!item) return kBadIndex;
                     if (r) *r = Variant(item);
                     return kOk;
                   })
          .Get(1, "Count", [](S& s) -> Variant { return Variant(s.Count()); })
          .Get(kDispIdNewEnum, "_NewEnum",
               [](S& s) -> Variant {
                 // The enumerator gets its own list of references, so it does not depend on the
                 // collection while it runs.
                 std::vector<Variant> items(s.items().begin(), s.items().end());
                 return Variant(MakeRef<Enumerator>(std::move(items)));
               })
          .Method(2, "FindBySubject",
                  [](S& s, std::span<Variant> args, Variant* r) -> HResult {
                    if (args.size() != 1) return kBadParamCount;
                    std::string text;
                    if (HResult hr = ArgText(args, 0, "", &text); Failed(hr)) return hr;
                    Ref<Certificate> found = s.FindBySubject(text);
                    // In C++ a failed search is a null reference; automation callers get
                    // ptNotFound with a message instead.
                    if (!found) return NotFound("the subject \"" + text + "\"");
                    if (r) *r = Variant(found);
                    return kOk;
                  })
          .Method(3, "FindByThumbprint",
                  [](S& s, std::span<Variant> args, Variant* r) -> HResult {
                    if (args.size() != 1) return kBadParamCount;
                    std::string hex;
                    if (HResult hr = ArgText(args, 0, "", &hex); Failed(hr)) return hr;
                    Ref<Certificate> found = s.FindByThumbprint(hex);
                    if (!found) return NotFound("the thumbprint " + hex);
                    if (r) *r = Variant(found);
                    return kOk;
                  })
          .Build();
  return &table;
}

const MemberTable* CertificateStore::Members() const {
  using S = CertificateStore;
  static const MemberTable table =
      MemberTableBuilder<S>()
          .Method(1, "Open",
                  [](S& s, std::span<Variant> args, Variant*) -> HResult {
                    if (args.empty() || args.size() > 2) return kBadParamCount;
                    std::string path, password;
                    if (HResult hr = ArgText(args, 0, "", &path); Failed(hr)) return hr;
                    // The password may be left out: the empty fallback then goes to Open, which is
                    // enough for unencrypted PEM sources.
                    if (HResult hr = ArgText(args, 1, "", &password); Failed(hr)) return hr;
                    return s.Open(path, password);
                  })
          .Method(2, "Close",
                  [](S& s, std::span<Variant>, Variant*) -> HResult {
                    s.Close();
                    return kOk;
                  })
          .Get(3, "Path", [](S& s) -> Variant { return Variant(s.Path()); })
          .Get(4, "Certificates", [](S& s) -> Variant { return Variant(s.Items()); })
          .Get(5, "Count", [](S& s) -> Variant { return Variant(s.Count()); })
          .Build();
  return &table;
}

}  // namespace quor
