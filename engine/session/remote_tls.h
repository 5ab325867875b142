// The remote session's TLS setting: whether the client speaks TLS to the database server
// under the frames, and what it verifies the server's certificate against. Off by default,
// since a server that speaks the plain protocol must stay reachable. Held by the session
// (TDataSession::RemoteTls) and read by the remote client when it connects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/net_stream.h"

namespace quarne {

class TRemoteTlsSettings {
public:
    bool Enabled = false;
    // The certificate authorities (PEM) the server's certificate must come from; empty for
    // the ones the system trusts.
    std::string CaFile;
    // The name the certificate must carry; empty for the host the session connects to
    // (RemoteHost, else RemoteAddress).
    std::string ServerName;

    // The stream the frames travel over on a socket just connected to host: the socket
    // itself when TLS is off, else TLS over it after a handshake of at most timeoutSeconds
    // (and never more than platform::DefaultTlsHandshakeTimeoutMs).
    // A failed handshake closes the socket and raises platform::ETlsError.
    std::unique_ptr<platform::TNetStream> Secure(std::unique_ptr<platform::TNetStream> socket,
                                                 const std::string& host,
                                                 int32_t timeoutSeconds) const;
};

}  // namespace quarne
