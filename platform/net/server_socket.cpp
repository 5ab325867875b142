/*
 * Listens on a TCP address and turns accepted connections into TSocketStream objects. Open
 * resolves, binds and listens; Accept then waits and takes at most one connection per call. Handle
 * is the only state, -1 when closed, and a second Open closes the first socket. The two free
 * functions at the end need no listening socket.
 */
#include "platform/net/server_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// With error 0 the message is what alone, for failures that carry no system error.
[[noreturn]] void Raise(const std::string& what, int error) {
    throw ESocketError(what + (error ? std::string(": ") + std::strerror(error) : ""), error);
}

std::string NumericAddress(const sockaddr* address, socklen_t length) {
    char host[NI_MAXHOST];
    if (getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    std::string text = host;
    // An IPv4 peer of a dual-stack socket is the same peer as over IPv4.
    if (text.rfind("::ffff:", 0) == 0 && text.find('.') != std::string::npos) text.erase(0, 7);
    return text;
}

}  // namespace

TServerSocket::~TServerSocket() { Close(); }

void TServerSocket::Open(const std::string& address, int32_t port, int backlog) {
    Close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With an empty address this flag makes the lookup give the wildcard address, so the socket
    // listens on all interfaces.
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string portText = std::to_string(port);
    const int resolved = getaddrinfo(address.empty() ? nullptr : address.c_str(),
                                     portText.c_str(), &hints, &found);
    if (resolved != 0)
        throw ESocketError("Cannot resolve " + address + ": " + gai_strerror(resolved), 0);
    int error = 0;
    Handle = TSocketStream::FirstWorkingSocket(found, [backlog](int handle, const addrinfo& candidate) {
        // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
        const int on = 1;
        (void)setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        return bind(handle, candidate.ai_addr, candidate.ai_addrlen) == 0 && listen(handle, backlog) == 0;
    }, error);
    freeaddrinfo(found);
    if (Handle < 0) Raise("Cannot listen on " + address + ":" + portText, error);
}

// Asks the system for the bound port, which is how a port picked for 0 becomes known. A closed
// socket or a failed query gives 0.
int32_t TServerSocket::LocalPort() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (Handle < 0 || getsockname(Handle, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
}

bool TServerSocket::Accept(TAcceptedConnection& accepted, int timeoutMs) {
    if (Handle < 0) Raise("The listening socket is closed", 0);
    pollfd entry{Handle, POLLIN, 0};
    const int ready = poll(&entry, 1, timeoutMs);
    if (ready < 0 && errno != EINTR) Raise("Cannot wait for connections", errno);
    if (ready <= 0) return false;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // Setting close-on-exec in the same call leaves no moment in which a program started by
    // another thread could inherit the descriptor.
    const int handle = accept4(Handle, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (handle < 0) {
        // A peer that gave up before its connection was taken, or too many descriptors:
        // nothing to hand out this time, the socket listens on.
        return false;
    }
    TSocketStream::ConfigureConnected(handle);
    // Replaces, and so destroys, a stream that accepted still held from an earlier call.
    accepted.Stream = std::make_unique<TSocketStream>(handle);
    accepted.PeerAddress = NumericAddress(reinterpret_cast<const sockaddr*>(&peer), length);
    accepted.Handle = handle;
    return true;
}

void TServerSocket::Close() {
    if (Handle < 0) return;
    ::close(Handle);
    // Makes a repeated Close do nothing; closing the old number again could hit a descriptor since
    // reused elsewhere.
    Handle = -1;
}

void ShutdownConnection(int handle) {
    if (handle >= 0) (void)shutdown(handle, SHUT_RDWR);
}

bool IsLoopbackAddress(const std::string& address) {
    if (address == "localhost" || address == "::1") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    return false;
}

}  // namespace platform
