// The blocking TCP client socket. Open resolves the host name (or, without one, the
// address) and the service name (or, without one, the port number) and connects to the
// first address that answers. The connection has TCP keep-alive, so that a peer that
// vanished without closing (a pulled cable, a host that died) fails a read or write within
// about two minutes instead of leaving a wait open for ever; a live peer that merely sends
// nothing keeps the connection. Writes never raise SIGPIPE (MSG_NOSIGNAL).
#pragma once

#include <cstdint>
#include <string>

#include "platform/net/net_stream.h"

namespace platform {

class TClientSocket : public TNetStream {
public:
    TClientSocket() = default;
    ~TClientSocket() override;
    TClientSocket(const TClientSocket&) = delete;
    TClientSocket& operator=(const TClientSocket&) = delete;

    // Raises ESocketError when nothing can be resolved or reached. Closes a connection the
    // socket still had first.
    void Open(const std::string& host, const std::string& address, int32_t port,
              const std::string& service);

    bool Connected() const override { return Handle >= 0; }
    bool WaitForData(int timeoutMs) override;
    size_t Read(void* buffer, size_t length) override;
    void Write(const void* buffer, size_t length) override;
    void Close() override;

    // Seconds of silence before the first probe, seconds between probes, and the number of
    // unanswered probes after which the connection counts as lost.
    static constexpr int KeepAliveIdle = 30;
    static constexpr int KeepAliveInterval = 10;
    static constexpr int KeepAliveProbes = 6;

private:
    [[noreturn]] void Fail(const char* what, int error);
    int Handle = -1;
};

}  // namespace platform
