/*
 * Connects the inherited Handle in one blocking call: resolve, try the addresses in turn, then set
 * the options. The old connection is closed first, so a failed Open leaves the socket closed.
 */
#include "platform/net/client_socket.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>

namespace platform {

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
    // With neither host nor address the null node stands for the loopback address, as AI_PASSIVE
    // is not set.
    const int resolved = getaddrinfo(node.empty() ? nullptr : node.c_str(), portText.c_str(),
                                     &hints, &found);
    if (resolved != 0)
        throw ESocketError("Cannot resolve " + node + ":" + portText + ": " +
                               gai_strerror(resolved), resolved == EAI_SYSTEM ? errno : 0);
    int error = 0;
    Handle = FirstWorkingSocket(found, [](int handle, const addrinfo& candidate) {
        int result;
        do result = connect(handle, candidate.ai_addr, candidate.ai_addrlen);
        while (result != 0 && errno == EINTR);
        return result == 0;
    }, error);
    // The reason for a failure is already saved in error, so this call cannot overwrite it.
    freeaddrinfo(found);
    if (Handle < 0) Fail("Cannot connect", error);
    ConfigureConnected(Handle);
}

}  // namespace platform
