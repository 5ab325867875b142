#include "server/transport_security.h"

#include <stdexcept>

namespace quarne::server {

TTransportSecurity::TTransportSecurity(const TServerConfig& config) {
    if (config.Certificate.empty()) return;
    // The TLS layer of platform/net is not in this build yet: a server asked to encrypt
    // does not start rather than serve in the clear.
    throw std::runtime_error("a certificate is configured, but this build has no TLS transport");
}

std::unique_ptr<platform::TNetStream> TTransportSecurity::Wrap(
    std::unique_ptr<platform::TNetStream> raw) const {
    return raw;
}

}  // namespace quarne::server
