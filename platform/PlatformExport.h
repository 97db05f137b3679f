// QUOR_PLATFORM_API marks what libQuorPlatform.so exports to the libraries and hosts that
// link it; the library is built with -fvisibility=hidden, so everything else stays inside.
// Classes are marked whole, so that their vtables and type information are one object in
// the process and a dynamic_cast or a catch works across library boundaries.
#pragma once

#define QUOR_PLATFORM_API __attribute__((visibility("default")))
