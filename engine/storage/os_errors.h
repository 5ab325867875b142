// The last operating-system and socket error numbers, captured per thread at the failing
// call, and their mapping onto the engine's codes 11010-11047.
#pragma once

#include <cstdint>

namespace quarne {

// The operating system's last error number (an errno value) as captured by the engine's
// wrappers at the failing call, per thread. Wrappers call SetLastOSError(errno) right after
// the call that failed, before anything else can overwrite errno. The central raise takes
// the number into the error it reports and resets it to 0 (engine_errors.h).
int32_t LastOSError();
void SetLastOSError(int32_t error);
// Captures the current errno; returns it for convenience.
int32_t CaptureOSError();

// The socket layer's last error number, captured the same way by the client socket.
int32_t LastSocketError();
void SetLastSocketError(int32_t error);

// Maps an operating-system error number onto the engine codes 11010-11047.
uint16_t MapOSErrorCode(int32_t error);
// Maps LastOSError().
uint16_t MapOSError();

}  // namespace quarne
