// A connected byte stream: what the frames of the remote protocol travel over. The blocking
// TCP client socket (client_socket.h) is one; an encrypting layer can stand between the
// frames and the socket by implementing the same calls.
//
// Contract: one thread uses a stream at a time. Read and Write block; WaitForData is the
// only call with a time-out. A failure of the connection raises ESocketError and leaves the
// stream closed (Connected false); a peer that closes its end makes Read return 0 and the
// stream closed too. Nothing here raises SIGPIPE.
#pragma once

#include <cstddef>
#include <string>

#include "platform/classes/exception.h"

namespace platform {

// A socket call that failed; Error is the system's error number (errno), 0 when the
// failure is no system error (an unknown host, a closed stream).
class ESocketError : public Exception {
public:
    ESocketError(std::string message, int error) : Exception(std::move(message)), Error(error) {}
    int Error;
};

class TNetStream {
public:
    virtual ~TNetStream() = default;
    virtual bool Connected() const = 0;
    // True when bytes (or the peer's end of stream) can be read without blocking; false
    // when timeoutMs passed first.
    virtual bool WaitForData(int timeoutMs) = 0;
    // Reads at most length bytes (at least 1 when it returns); 0 at the peer's end of stream.
    virtual size_t Read(void* buffer, size_t length) = 0;
    // Writes all length bytes, looping over partial sends, or raises.
    virtual void Write(const void* buffer, size_t length) = 0;
    virtual void Close() = 0;
};

}  // namespace platform
