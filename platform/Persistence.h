// The three places a container keeps a control's saved state, and memory-backed forms of
// each for hosts that keep the state themselves (and for tests).
//
//   ByteStream   a sequential stream of bytes (the container's stream);
//   Storage      named streams inside one container file (a control uses "Contents");
//   PropertyBag  named values (a form designer's text form of a control).
//
// A control saves into and loads from whichever of these the container offers; the
// container owns them and passes them by reference for the duration of one call. Names in
// a storage or a property bag compare without regard to ASCII case, as on the platform
// the controls come from. Used on one thread; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HResult.h"
#include "platform/PlatformExport.h"
#include "platform/Variant.h"

namespace quor {

// A read from a stream or storage found less than the caller needs, or a name that is not
// there: STG_E_READFAULT and STG_E_FILENOTFOUND.
constexpr HResult kReadFault = 0x8003001Eu;
constexpr HResult kFileNotFound = 0x80030002u;

class QUOR_PLATFORM_API ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads up to size bytes; *read tells how many (0 at the end).
  virtual HResult Read(void* data, size_t size, size_t* read) = 0;
  virtual HResult Write(const void* data, size_t size) = 0;
  // Reads exactly size bytes, or fails with kReadFault.
  HResult ReadExactly(void* data, size_t size);
};

class QUOR_PLATFORM_API Storage {
 public:
  virtual ~Storage() = default;
  // A new, empty stream under name (an existing one of that name is replaced).
  virtual HResult CreateStream(std::string_view name, std::unique_ptr<ByteStream>* out) = 0;
  // The existing stream under name, positioned at its start; kFileNotFound when none.
  virtual HResult OpenStream(std::string_view name, std::unique_ptr<ByteStream>* out) = 0;
};

class QUOR_PLATFORM_API PropertyBag {
 public:
  virtual ~PropertyBag() = default;
  // kInvalidArgument, as property bags answer, when name is absent.
  virtual HResult Read(std::string_view name, Variant* out) = 0;
  virtual HResult Write(std::string_view name, const Variant& value) = 0;
};

// A stream over bytes in memory; reads start at the beginning, writes append.
class QUOR_PLATFORM_API MemoryStream : public ByteStream {
 public:
  MemoryStream() : bytes_(std::make_shared<std::vector<uint8_t>>()) {}
  explicit MemoryStream(std::shared_ptr<std::vector<uint8_t>> bytes) : bytes_(std::move(bytes)) {}
  HResult Read(void* data, size_t size, size_t* read) override;
  HResult Write(const void* data, size_t size) override;
  const std::vector<uint8_t>& bytes() const { return *bytes_; }
  void Rewind() { position_ = 0; }

 private:
  std::shared_ptr<std::vector<uint8_t>> bytes_;
  size_t position_ = 0;
};

// Streams by name, in memory; a stream handed out shares its bytes with the storage.
class QUOR_PLATFORM_API MemoryStorage : public Storage {
 public:
  HResult CreateStream(std::string_view name, std::unique_ptr<ByteStream>* out) override;
  HResult OpenStream(std::string_view name, std::unique_ptr<ByteStream>* out) override;
  std::vector<std::string> Names() const;

 private:
  std::map<std::string, std::shared_ptr<std::vector<uint8_t>>> streams_;  // folded names
};

class QUOR_PLATFORM_API MemoryPropertyBag : public PropertyBag {
 public:
  HResult Read(std::string_view name, Variant* out) override;
  HResult Write(std::string_view name, const Variant& value) override;
  // Every name as first written, with its value, in order of the folded names.
  std::vector<std::pair<std::string, Variant>> Entries() const;

 private:
  std::map<std::string, std::pair<std::string, Variant>> values_;  // folded name -> (name, value)
};

}  // namespace quor
