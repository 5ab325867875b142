// Where an accepted connection gets its encryption. With a certificate and a key configured
// the server speaks TLS under the unchanged frames: Wrap turns the accepted plain stream
// into the encrypted one (the handshake runs on the connection's own thread). Without them
// Wrap hands the stream back as it is.
//
// Contract: the constructor raises std::runtime_error when a certificate and key are
// configured but cannot be used. Wrap raises when the handshake fails; the connection is
// then dropped. Wrap may be called from several threads at once.
#pragma once

#include <memory>

#include "platform/net/net_stream.h"
#include "server/server_config.h"

namespace quarne::server {

class TTransportSecurity {
public:
    explicit TTransportSecurity(const TServerConfig& config);
    bool Enabled() const { return Encrypted; }
    std::unique_ptr<platform::TNetStream> Wrap(std::unique_ptr<platform::TNetStream> raw) const;

private:
    bool Encrypted = false;
};

}  // namespace quarne::server
