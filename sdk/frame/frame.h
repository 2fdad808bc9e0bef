// Internal helpers of the SDK frame shared by the exported functions.
#pragma once

#include <cstdint>

#include "qmxImgrSdk.h"

class CComImager;

namespace qmx {

// The pointer check of every exported function: false for null and for memory
// whose first byte cannot be read.
bool IsReadable(const void* p);

// Text of a result code, "Undefined Error" for codes without one.
const char* ErrorText(int32_t code);

// Releases everything a connection holds: device object, buffers, reader
// objects. Used on unload when no fuller disconnect is linked in.
void ReleaseConnection();

// What unloading the library does: disconnects when connected.
void UnloadHandler();

// Opens a device object on a port without the connect sequence, as a connect
// would leave it: reply buffer allocated, data mode not yet set, connected.
// For tests; not exported. Returns the component's error (0 on success).
uint32_t OpenDeviceForTest(const char* portName, uint32_t baud = 115200);

}  // namespace qmx
