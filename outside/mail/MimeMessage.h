// A received message taken apart with GMime: headers, the body text, and the attachments,
// each decoded from its transfer encoding. The only file that includes GMime.
//
// Parse works on a copy of the bytes and keeps what it found in plain C++ values, so no
// GMime object outlives the call. Thread: any, one call at a time per object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Variant.h"

namespace quor::mail {

struct MimeAttachment {
  std::string fileName;  // as the message gives it (not yet made safe)
  std::string contentType;
  ByteArray bytes;       // decoded
};

struct MimeMessage {
  std::string subject, from, to, date;
  std::string headers;  // the raw header block
  std::string bodyText;  // decoded, converted to UTF-8 when the part names its charset
  std::vector<MimeAttachment> attachments;
};

// false when the bytes are no message GMime can read.
bool ParseMime(const uint8_t* data, size_t size, MimeMessage* out);

}  // namespace quor::mail
