// The blocking TCP client socket. Open resolves the host name (or, without one, the
// address) and the service name (or, without one, the port number) and connects to the
// first address that answers. The connection is a socket stream (socket_stream.h): TCP
// keep-alive, and writes that never raise SIGPIPE.
#pragma once

#include <cstdint>
#include <string>

#include "platform/net/socket_stream.h"

namespace platform {

class TClientSocket : public TSocketStream {
public:
    TClientSocket() = default;

    // Raises ESocketError when nothing can be resolved or reached. Closes a connection the
    // socket still had first.
    void Open(const std::string& host, const std::string& address, int32_t port,
              const std::string& service);
};

}  // namespace platform
