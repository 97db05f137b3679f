// QUOR_MAIL_API marks what libQuorSecureMail.so exports: the SecurePop control, its event
// sink and its class registration. The library is built with -fvisibility=hidden, so the
// reply readers and the GMime-backed message internals stay inside.
#pragma once

#define QUOR_MAIL_API __attribute__((visibility("default")))
