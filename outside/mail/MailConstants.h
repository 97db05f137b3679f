// Constants of the mail message objects (IMessage, IMessages).
//
// The members of these enumerations are the ones the POP3 control and hosts use; their
// values are this library's own.
#pragma once

#include <cstdint>

namespace quor::mail {

// Which part of a message Content reads or writes.
enum SegmentConstants : int32_t {
  msgMessage = 0,  // the whole message as received: headers, blank line, body
  msgHeaders = 1,  // the header block, up to and without the blank line
  msgBody = 2,     // the body text: the first text part that is no attachment, decoded
};

// In which form Content returns its value.
enum ReturnTypeConstants : int32_t {
  msgString = 0,  // text (bytes of the message, UTF-8 for a decoded body)
  msgBytes = 1,   // byte array
};

// What Attribute reads.
enum AttributeConstants : int32_t {
  msgNumber = 0,           // the message's number on the server; 0 when none
  msgUid = 1,              // the server's unique identifier; empty when none
  msgSize = 2,             // the size the server announced; 0 when none
  msgSubject = 3,          // decoded Subject
  msgFrom = 4,             // decoded From
  msgTo = 5,               // decoded To
  msgDate = 6,             // Date as written
  msgAttachmentCount = 7,  // number of attachments found by Decode
};

}  // namespace quor::mail
