// A connected TCP socket as a byte stream: the part the client socket (client_socket.h) and
// the connections a listening socket accepts (server_socket.h) share. Both ends of a
// connection have TCP keep-alive, so that a peer that vanished without closing (a pulled
// cable, a host that died) fails a read or write within about two minutes instead of leaving
// a wait open for ever; a live peer that merely sends nothing keeps the connection. Writes
// never raise SIGPIPE (MSG_NOSIGNAL).
#pragma once

#include <cstdint>
#include <functional>

struct addrinfo;

#include "platform/net/net_stream.h"

namespace platform {

class TSocketStream : public TNetStream {
public:
    // Takes over handle, a connected socket (-1: not connected).
    explicit TSocketStream(int handle = -1) : Handle(handle) {}
    ~TSocketStream() override;
    TSocketStream(const TSocketStream&) = delete;
    TSocketStream& operator=(const TSocketStream&) = delete;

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
    // Sets no-delay and the keep-alive above on a connected socket.
    static void ConfigureConnected(int handle);

    // Tries the resolved addresses in turn: makes a socket for each (close-on-exec) and hands
    // it to attempt, which returns true to keep it. The kept socket, or -1 with the last
    // system error in error (attempt leaves errno set when it fails).
    static int FirstWorkingSocket(const addrinfo* candidates,
                                  const std::function<bool(int handle, const addrinfo& candidate)>& attempt,
                                  int& error);

protected:
    [[noreturn]] void Fail(const char* what, int error);
    int Handle;
};

}  // namespace platform
