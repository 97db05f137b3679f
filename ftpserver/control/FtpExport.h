// QUOR_FTP_API marks what libQuorSecureFtpServer.so exports: the server object, its event
// sink, its class registration and the client side of the hash login. The library is built
// with -fvisibility=hidden, so the engine stays inside.
#pragma once

#define QUOR_FTP_API __attribute__((visibility("default")))
