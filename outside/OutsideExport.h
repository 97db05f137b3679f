// QUOR_OUTSIDE_API marks what libQuorOutside.so exports (transport, FTP objects, stream,
// strings); the library is built with -fvisibility=hidden, so everything else stays inside.
#pragma once

#define QUOR_OUTSIDE_API __attribute__((visibility("default")))
