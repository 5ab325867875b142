// The listening TCP socket of a server program: it binds an address and port, listens, and
// hands out each connection it accepts as a socket stream (socket_stream.h: keep-alive, no
// SIGPIPE) together with the peer's address. It knows nothing of what travels on the
// connections.
//
// Contract: Open raises ESocketError when the address does not resolve or cannot be bound.
// Accept waits at most timeoutMs and returns false when no connection came (a signal that
// interrupts the wait counts as none), so that its caller can look at its own state between
// waits. One thread uses a listening socket at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/socket_stream.h"

namespace platform {

struct TAcceptedConnection {
    std::unique_ptr<TNetStream> Stream;
    // The peer's numeric address, without its port ("127.0.0.1", "::1").
    std::string PeerAddress;
    // The socket's descriptor, for ShutdownConnection from another thread while the stream
    // lives; the stream owns and closes it.
    int Handle = -1;
};

class TServerSocket {
public:
    TServerSocket() = default;
    ~TServerSocket();
    TServerSocket(const TServerSocket&) = delete;
    TServerSocket& operator=(const TServerSocket&) = delete;

    // address: a numeric address or a host name; port 0 picks a free port (LocalPort).
    void Open(const std::string& address, int32_t port, int backlog = 64);
    bool IsOpen() const { return Handle >= 0; }
    int32_t LocalPort() const;
    bool Accept(TAcceptedConnection& accepted, int timeoutMs);
    void Close();

private:
    int Handle = -1;
};

// Ends both directions of a connection whose stream another thread may be blocked in: its
// read returns the end of stream. The descriptor stays open (its stream closes it).
void ShutdownConnection(int handle);

// Whether a numeric address or host name stands only for this machine (127.0.0.0/8, ::1,
// "localhost").
bool IsLoopbackAddress(const std::string& address);

}  // namespace platform
