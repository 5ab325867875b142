#include "engine/session/remote_tls.h"

#include <algorithm>

#include "platform/net/tls_stream.h"

namespace quarne {

std::unique_ptr<platform::TNetStream> TRemoteTlsSettings::Secure(
    std::unique_ptr<platform::TNetStream> socket, const std::string& host,
    int32_t timeoutSeconds) const {
    if (!Enabled) return socket;
    // The authorities are loaded at each connection, so a renewed file takes effect at once.
    const platform::TTlsClientContext context(CaFile, ServerName.empty() ? host : ServerName);
    // A live server answers a handshake at once; one that does not (a plaintext server
    // reading the handshake as the start of a frame) is given up after the usual bound.
    const int timeoutMs = std::min(std::max(timeoutSeconds, 1) * 1000LL,
                                   static_cast<long long>(platform::DefaultTlsHandshakeTimeoutMs));
    return platform::TlsConnect(std::move(socket), context, timeoutMs);
}

}  // namespace quarne
