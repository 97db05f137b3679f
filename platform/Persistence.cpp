/*
 * Implements the memory-backed streams, storage and property bag, plus the exact read shared by
 * every stream. Names are folded to lower-case ASCII before they become map keys. A storage and
 * its streams share one byte vector per name, so what one stream writes a later OpenStream sees,
 * while each stream keeps its own read position.
 */
#include "platform/Persistence.h"

#include <algorithm>
#include <cstring>

namespace quor {
namespace {

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return folded;
}

}  // namespace

HResult ByteStream::ReadExactly(void* data, size_t size) {
  auto* at = static_cast<uint8_t*>(data);
  while (size > 0) {
    size_t got = 0;
    if (HResult hr = Read(at, size, &got); Failed(hr)) return hr;
    // A successful read of 0 bytes is the end of the stream; without this test the loop would
    // never finish. Bytes read before it stay in data.
    if (got == 0) return kReadFault;
    at += got;
    size -= got;
  }
  return kOk;
}

HResult MemoryStream::Read(void* data, size_t size, size_t* read) {
  // With 10 bytes and position 8, a request for 4 gives 2. The inner min keeps the unsigned
  // subtraction from wrapping.
  size_t n = std::min(size, bytes_->size() - std::min(position_, bytes_->size()));
  if (n > 0) std::memcpy(data, bytes_->data() + position_, n);
  position_ += n;
  if (read) *read = n;
  return kOk;
}

HResult MemoryStream::Write(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  bytes_->insert(bytes_->end(), bytes, bytes + size);
  return kOk;
}

HResult MemoryStorage::CreateStream(std::string_view name, std::unique_ptr<ByteStream>* out) {
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  // Replaces the pointer rather than clearing the vector, so streams opened earlier keep the old
  // bytes.
  streams_[Folded(name)] = bytes;
  *out = std::make_unique<MemoryStream>(std::move(bytes));
  return kOk;
}

HResult MemoryStorage::OpenStream(std::string_view name, std::unique_ptr<ByteStream>* out) {
  auto found = streams_.find(Folded(name));
  if (found == streams_.end()) return kFileNotFound;
  *out = std::make_unique<MemoryStream>(found->second);
  return kOk;
}

std::vector<std::string> MemoryStorage::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : streams_) names.push_back(entry.first);
  return names;
}

HResult MemoryPropertyBag::Read(std::string_view name, Variant* out) {
  auto found = values_.find(Folded(name));
  if (found == values_.end()) return kInvalidArgument;
  *out = found->second.second;
  return kOk;
}

HResult MemoryPropertyBag::Write(std::string_view name, const Variant& value) {
  auto& entry = values_[Folded(name)];
  // Writing "Caption" and then "CAPTION" leaves one entry, spelled "Caption", with the second
  // value.
  if (entry.first.empty()) entry.first = std::string(name);
  entry.second = value;
  return kOk;
}

std::vector<std::pair<std::string, Variant>> MemoryPropertyBag::Entries() const {
  std::vector<std::pair<std::string, Variant>> entries;
  for (const auto& entry : values_) entries.push_back(entry.second);
  return entries;
}

}  // namespace quor
