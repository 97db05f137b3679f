// QUOR_REGISTRY_API marks what libQuorRegistry.so exports (the registry store); built with
// -fvisibility=hidden like the other libraries.
#pragma once

#define QUOR_REGISTRY_API __attribute__((visibility("default")))
