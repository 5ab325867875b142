/*
 * Chooses at construction between TLS and plain streams, by whether a certificate is configured;
 * Wrap only reads that choice and changes nothing.
 */
#include "server/transport_security.h"

namespace quarne::server {

TTransportSecurity::TTransportSecurity(const TServerConfig& config) {
    if (!config.Certificate.empty())
        Context = std::make_unique<platform::TTlsServerContext>(config.Certificate, config.Key);
}

std::unique_ptr<platform::TNetStream> TTransportSecurity::Wrap(
    std::unique_ptr<platform::TNetStream> raw) const {
    if (!Context) return raw;
    return platform::TlsAccept(std::move(raw), *Context);
}

}  // namespace quarne::server
