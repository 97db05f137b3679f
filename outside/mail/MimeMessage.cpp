/*
 * Parses a message held in memory and copies what the mail objects need into plain strings and
 * byte arrays. ParseMime reads the header fields first, then sends the parts through VisitPart,
 * which sorts each into attachment, body text or nothing and has DecodedContent undo the transfer
 * encoding. A Walk carries the output and the body flag from part to part.
 */
#include "outside/mail/MimeMessage.h"

#include <gmime/gmime.h>

#include <cstring>
#include <mutex>

namespace quor::mail {
namespace {

void InitialiseOnce() {
  static std::once_flag once;
  // GMime must be initialised before its other calls, and ParseMime may run on several threads.
  std::call_once(once, [] { g_mime_init(); });
}

// Takes over a string GMime allocated and frees it; null gives an empty one. Strings GMime merely
// lends, such as the subject or a file name, must not come here.
std::string Take(char* text) {
  std::string s = text ? text : "";
  g_free(text);
  return s;
}

std::string Addresses(InternetAddressList* list) {
  return list ? Take(internet_address_list_to_string(list, nullptr, FALSE)) : std::string();
}

// The part's content without its transfer encoding; text converted to UTF-8 when asked.
ByteArray DecodedContent(GMimePart* part, bool toUtf8) {
  ByteArray out;
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return out;
  GMimeStream* memory = g_mime_stream_mem_new();
  GMimeStream* target = memory;
  const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
  if (toUtf8 && charset && g_ascii_strcasecmp(charset, "utf-8") != 0 &&
      g_ascii_strcasecmp(charset, "us-ascii") != 0) {
    // An unknown charset yields no filter, and the bytes are then kept unconverted.
    if (GMimeFilter* convert = g_mime_filter_charset_new(charset, "UTF-8")) {
      target = g_mime_stream_filter_new(memory);
      g_mime_stream_filter_add(GMIME_STREAM_FILTER(target), convert);
      g_object_unref(convert);
    }
  }
  g_mime_data_wrapper_write_to_stream(content, target);
  // Pushes out what the filter still holds; without it the end of the text could be missing from
  // the array read next.
  g_mime_stream_flush(target);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory));
  out.assign(bytes->data, bytes->data + bytes->len);
  if (target != memory) g_object_unref(target);
  g_object_unref(memory);
  return out;
}

struct Walk {
  MimeMessage* out;
  bool haveBody = false;
};

void VisitPart(GMimeObject* parent, GMimeObject* object, gpointer data) {
  auto* walk = static_cast<Walk*>(data);
  if (!GMIME_IS_PART(object)) return;  // multiparts and attached messages: their parts come
  GMimePart* part = GMIME_PART(object);
  GMimeContentType* type = g_mime_object_get_content_type(object);
  const char* fileName = g_mime_part_get_filename(part);
  // A file name alone is enough, so a named inline image or text part is stored as an attachment
  // and never becomes the body.
  if (g_mime_part_is_attachment(part) || fileName) {
    MimeAttachment attachment;
    attachment.fileName = fileName ? fileName : "";
    attachment.contentType = type ? Take(g_mime_content_type_get_mime_type(type)) : "";
    attachment.bytes = DecodedContent(part, false);
    walk->out->attachments.push_back(std::move(attachment));
    return;
  }
  if (!walk->haveBody && type && g_mime_content_type_is_type(type, "text", "*")) {
    ByteArray text = DecodedContent(part, true);
    walk->out->bodyText.assign(text.begin(), text.end());
    // Set even for an empty text, so the first match wins: of a plain and an HTML alternative, the
    // one that comes first is kept.
    walk->haveBody = true;
  }
}

}  // namespace

bool ParseMime(const uint8_t* data, size_t size, MimeMessage* out) {
  InitialiseOnce();
  if (size == 0) {  // nothing to parse; GMime has no stream for an empty buffer
    *out = {};
    return false;
  }
  *out = {};
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(data), size);
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  g_object_unref(stream);
  if (!message) return false;

  if (const char* subject = g_mime_message_get_subject(message)) out->subject = subject;
  out->from = Addresses(g_mime_message_get_from(message));
  out->to = Addresses(g_mime_message_get_to(message));
  if (const char* date = g_mime_object_get_header(GMIME_OBJECT(message), "Date")) out->date = date;
  out->headers = Take(g_mime_object_get_headers(GMIME_OBJECT(message), nullptr));

  Walk walk{out};
  if (GMimeObject* body = g_mime_message_get_mime_part(message)) {
    if (GMIME_IS_MULTIPART(body)) {
      g_mime_multipart_foreach(GMIME_MULTIPART(body), VisitPart, &walk);
    } else {
      VisitPart(nullptr, body, &walk);
    }
  }
  // Subject, date, address lists and parts belong to the message, so all copying is done before
  // this release.
  g_object_unref(message);
  return true;
}

}  // namespace quor::mail
