/*
 * Reads and writes a connected TCP socket, and opens and configures sockets for the client and
 * server classes. Handle is the stream's only state, -1 once closed. An interrupted wait, read or
 * write is repeated; other errors go to Fail, which closes the socket before it raises, so whoever
 * catches the error finds the stream closed.
 */
#include "platform/net/socket_stream.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {

namespace {

void SetOption(int handle, int level, int name, int value) {
    // A refused option leaves the connection usable, only less watchful.
    (void)setsockopt(handle, level, name, &value, sizeof value);
}

}  // namespace

void TSocketStream::ConfigureConnected(int handle) {
    // Small writes go out at once instead of waiting for earlier ones to be acknowledged.
    SetOption(handle, IPPROTO_TCP, TCP_NODELAY, 1);
    SetOption(handle, SOL_SOCKET, SO_KEEPALIVE, 1);
    // A silent peer is given up after 30 + 10 * 6 = 90 seconds; TCP_USER_TIMEOUT counts in
    // milliseconds and gets 90000.
    SetOption(handle, IPPROTO_TCP, TCP_KEEPIDLE, KeepAliveIdle);
    SetOption(handle, IPPROTO_TCP, TCP_KEEPINTVL, KeepAliveInterval);
    SetOption(handle, IPPROTO_TCP, TCP_KEEPCNT, KeepAliveProbes);
    // Bytes sent and never acknowledged end the connection in the same time.
    SetOption(handle, IPPROTO_TCP, TCP_USER_TIMEOUT,
              (KeepAliveIdle + KeepAliveInterval * KeepAliveProbes) * 1000);
}

int TSocketStream::FirstWorkingSocket(
    const addrinfo* candidates, const std::function<bool(int handle, const addrinfo& candidate)>& attempt,
    int& error) {
    error = 0;
    for (const addrinfo* candidate = candidates; candidate != nullptr; candidate = candidate->ai_next) {
        const int handle = socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC,
                                  candidate->ai_protocol);
        if (handle < 0) {
            error = errno;
            continue;
        }
        // On success error may still hold an earlier candidate's failure, so only the returned
        // handle tells the outcome.
        if (attempt(handle, *candidate)) return handle;
        // Saved before the close, which may change errno.
        error = errno;
        ::close(handle);
    }
    return -1;
}

TSocketStream::~TSocketStream() { Close(); }

// error is passed by value, so the caller's errno survives the close.
void TSocketStream::Fail(const char* what, int error) {
    Close();
    throw ESocketError(std::string(what) + (error ? std::string(": ") + std::strerror(error) : ""),
                       error);
}

bool TSocketStream::WaitForData(int timeoutMs) {
    if (Handle < 0) Fail("The connection is closed", 0);
    pollfd entry{Handle, POLLIN, 0};
    for (;;) {
        const int ready = poll(&entry, 1, timeoutMs);
        if (ready > 0) return true;  // data, the end of stream or an error the read reports
        if (ready == 0) return false;
        if (errno != EINTR) Fail("Cannot wait for data", errno);
    }
}

size_t TSocketStream::Read(void* buffer, size_t length) {
    if (Handle < 0) Fail("The connection is closed", 0);
    for (;;) {
        const ssize_t got = recv(Handle, buffer, length, 0);
        if (got > 0) return static_cast<size_t>(got);
        // length must be above 0, since a request for no bytes can also give 0 and would pass for
        // the peer's end.
        if (got == 0) {
            Close();
            return 0;
        }
        if (errno != EINTR) Fail("Cannot read", errno);
    }
}

void TSocketStream::Write(const void* buffer, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (length > 0) {
        // Tested inside the loop, so writing 0 bytes returns quietly even on a closed stream.
        if (Handle < 0) Fail("The connection is closed", 0);
        const ssize_t sent = send(Handle, bytes, length, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            Fail("Cannot write", errno);
        }
        // send may take only a part: if 600 of 1000 bytes went out, the next round sends the
        // remaining 400.
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
}

void TSocketStream::Close() {
    if (Handle < 0) return;
    ::close(Handle);
    Handle = -1;
}

}  // namespace platform
