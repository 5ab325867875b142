// TLS under the frames of the remote protocol: a TNetStream that encrypts what it writes
// to, and decrypts what it reads from, another TNetStream (a connected socket), so that the
// frames travel unchanged above it. Built on OpenSSL; both sides speak TLS 1.2 or later.
//
// - The client side (TlsConnect) verifies the server's certificate against the
//   certificate authorities of its context and checks that the certificate names the
//   server (a DNS name, or an IP address when the name is an address literal).
// - The server side (TlsAccept) presents the certificate and key of its context; it asks
//   no certificate of the client.
//
// Contexts hold what is loaded once (files, settings) and may serve many connections, from
// several threads at once. A stream follows TNetStream's rules: one thread at a time; a
// failure raises ETlsError (an ESocketError) and leaves the stream closed; the peer's end
// of stream makes Read return 0. WaitForData looks past TLS records that carry no
// application data, and counts bytes already decrypted but not yet read. The stream owns
// the raw stream it wraps; Close sends the TLS close notice (when it can) and closes both.
// Nothing here raises SIGPIPE (the raw stream writes; OpenSSL never touches a descriptor).
// Messages name files and OpenSSL's reasons, never a key, a password or a payload.
#pragma once

#include <memory>
#include <string>

#include "platform/net/net_stream.h"

struct ssl_ctx_st;

namespace platform {

// A TLS failure: a context that cannot be set up, a handshake refused or timed out, a
// record that does not decrypt. Error is 0 unless the raw stream's system error caused it.
class ETlsError : public ESocketError {
public:
    ETlsError(std::string message, int error = 0) : ESocketError(std::move(message), error) {}
};

// What a client trusts: the certificate authorities of a PEM file (the system's trusted
// ones when caFile is empty), and the name the server's certificate must carry.
class TTlsClientContext {
public:
    // Raises ETlsError when the file cannot be loaded or serverName is empty.
    TTlsClientContext(const std::string& caFile, const std::string& serverName);
    ~TTlsClientContext();
    TTlsClientContext(const TTlsClientContext&) = delete;
    TTlsClientContext& operator=(const TTlsClientContext&) = delete;

    const std::string& ServerName() const { return Name; }
    ssl_ctx_st* Handle() const { return Context; }

private:
    ssl_ctx_st* Context = nullptr;
    std::string Name;
};

// What a server presents: its certificate (a PEM file, the chain to its authority may
// follow it) and the matching private key (PEM, not protected by a pass phrase).
class TTlsServerContext {
public:
    // Raises ETlsError when either file cannot be loaded or the key is not the certificate's.
    TTlsServerContext(const std::string& certificateFile, const std::string& keyFile);
    ~TTlsServerContext();
    TTlsServerContext(const TTlsServerContext&) = delete;
    TTlsServerContext& operator=(const TTlsServerContext&) = delete;

    ssl_ctx_st* Handle() const { return Context; }

private:
    ssl_ctx_st* Context = nullptr;
};

// The time a handshake may take, waits for the peer's records included: a peer that says
// nothing (a plaintext client at a TLS port) fails it instead of holding the connection.
constexpr int DefaultTlsHandshakeTimeoutMs = 10000;

// The handshakes. Either takes over raw; on failure raw is closed and ETlsError raised.
// Either blocks its thread for up to the time-out (a server calls TlsAccept on the thread
// that serves the connection, not on the one that accepts connections).
std::unique_ptr<TNetStream> TlsConnect(std::unique_ptr<TNetStream> raw,
                                       const TTlsClientContext& context,
                                       int handshakeTimeoutMs = DefaultTlsHandshakeTimeoutMs);
std::unique_ptr<TNetStream> TlsAccept(std::unique_ptr<TNetStream> raw,
                                      const TTlsServerContext& context,
                                      int handshakeTimeoutMs = DefaultTlsHandshakeTimeoutMs);

}  // namespace platform
