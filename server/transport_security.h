// Where an accepted connection gets its encryption. With a certificate and a key configured
// the server speaks TLS (1.2 or later, platform/net/tls_stream.h) under the unchanged
// frames: Wrap turns the accepted plain stream into the encrypted one, the handshake
// running on the connection's own thread. Without them Wrap hands the stream back as it is.
//
// Contract: the constructor raises (platform::ETlsError) when the certificate or the key
// cannot be loaded or do not match. Wrap raises when the handshake fails or takes longer
// than platform::DefaultTlsHandshakeTimeoutMs (a plaintext client at a TLS port); the
// connection is then dropped. Wrap may be called from several threads at once.
#pragma once

#include <memory>

#include "platform/net/net_stream.h"
#include "platform/net/tls_stream.h"
#include "server/server_config.h"

namespace quarne::server {

class TTransportSecurity {
public:
    explicit TTransportSecurity(const TServerConfig& config);
    bool Enabled() const { return Context != nullptr; }
    std::unique_ptr<platform::TNetStream> Wrap(std::unique_ptr<platform::TNetStream> raw) const;

private:
    std::unique_ptr<platform::TTlsServerContext> Context;
};

}  // namespace quarne::server
