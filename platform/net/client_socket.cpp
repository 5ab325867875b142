#include "platform/net/client_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

void SetOption(int handle, int level, int name, int value) {
    // A refused option leaves the connection usable, only less watchful.
    (void)setsockopt(handle, level, name, &value, sizeof value);
}

}  // namespace

TClientSocket::~TClientSocket() { Close(); }

void TClientSocket::Fail(const char* what, int error) {
    Close();
    throw ESocketError(std::string(what) + (error ? std::string(": ") + std::strerror(error) : ""),
                       error);
}

void TClientSocket::Open(const std::string& host, const std::string& address, int32_t port,
                         const std::string& service) {
    Close();
    const std::string node = host.empty() ? address : host;
    const std::string portText = service.empty() ? std::to_string(port) : service;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(node.empty() ? nullptr : node.c_str(), portText.c_str(),
                                     &hints, &found);
    if (resolved != 0)
        throw ESocketError("Cannot resolve " + node + ":" + portText + ": " +
                               gai_strerror(resolved), resolved == EAI_SYSTEM ? errno : 0);
    int error = 0;
    for (addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
        const int handle = socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC,
                                  candidate->ai_protocol);
        if (handle < 0) {
            error = errno;
            continue;
        }
        int result;
        do result = connect(handle, candidate->ai_addr, candidate->ai_addrlen);
        while (result != 0 && errno == EINTR);
        if (result == 0) {
            Handle = handle;
            break;
        }
        error = errno;
        ::close(handle);
    }
    freeaddrinfo(found);
    if (Handle < 0) Fail("Cannot connect", error);
    SetOption(Handle, IPPROTO_TCP, TCP_NODELAY, 1);
    SetOption(Handle, SOL_SOCKET, SO_KEEPALIVE, 1);
    SetOption(Handle, IPPROTO_TCP, TCP_KEEPIDLE, KeepAliveIdle);
    SetOption(Handle, IPPROTO_TCP, TCP_KEEPINTVL, KeepAliveInterval);
    SetOption(Handle, IPPROTO_TCP, TCP_KEEPCNT, KeepAliveProbes);
    // Bytes sent and never acknowledged end the connection in the same time.
    SetOption(Handle, IPPROTO_TCP, TCP_USER_TIMEOUT,
              (KeepAliveIdle + KeepAliveInterval * KeepAliveProbes) * 1000);
}

bool TClientSocket::WaitForData(int timeoutMs) {
    if (Handle < 0) Fail("The connection is closed", 0);
    pollfd entry{Handle, POLLIN, 0};
    for (;;) {
        const int ready = poll(&entry, 1, timeoutMs);
        if (ready > 0) return true;  // data, the end of stream or an error the read reports
        if (ready == 0) return false;
        if (errno != EINTR) Fail("Cannot wait for data", errno);
    }
}

size_t TClientSocket::Read(void* buffer, size_t length) {
    if (Handle < 0) Fail("The connection is closed", 0);
    for (;;) {
        const ssize_t got = recv(Handle, buffer, length, 0);
        if (got > 0) return static_cast<size_t>(got);
        if (got == 0) {
            Close();
            return 0;
        }
        if (errno != EINTR) Fail("Cannot read", errno);
    }
}

void TClientSocket::Write(const void* buffer, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (length > 0) {
        if (Handle < 0) Fail("The connection is closed", 0);
        const ssize_t sent = send(Handle, bytes, length, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            Fail("Cannot write", errno);
        }
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
}

void TClientSocket::Close() {
    if (Handle < 0) return;
    ::close(Handle);
    Handle = -1;
}

}  // namespace platform
