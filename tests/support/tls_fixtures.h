// TLS fixtures for the tests: a certificate authority and a server certificate it signs,
// made with OpenSSL in a folder of the test; a loopback listener whose accepted connections
// are streams; and a TLS front that takes TLS connections and relays each one, decrypted,
// to a plaintext port, so that a plaintext peer of the tests (the scripted peer) serves TLS
// clients unchanged.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/net/net_stream.h"
#include "platform/net/tls_stream.h"

namespace quarne::test {

// Files made in folder: "ca.pem" (an authority), "server.pem" and "server.key" (a
// certificate it signs for the names localhost and 127.0.0.1, and its key), "locked.key"
// (that key under the pass phrase "quarne"), and "other-ca.pem", an authority that signed
// none of them.
struct TTestCertificates {
    explicit TTestCertificates(const std::string& folder);
    std::string CaFile, OtherCaFile, CertificateFile, KeyFile, LockedKeyFile;
};

// A listening TCP socket on 127.0.0.1 at a port of the system's choice.
class TLoopbackListener {
public:
    TLoopbackListener();
    ~TLoopbackListener();
    TLoopbackListener(const TLoopbackListener&) = delete;
    TLoopbackListener& operator=(const TLoopbackListener&) = delete;

    int Port() const { return ListenPort; }
    // The next connection as a stream; nullptr when none came within timeoutMs.
    std::unique_ptr<platform::TNetStream> Accept(int timeoutMs = 10000);

private:
    int ListenPort = 0;
    int Handle = -1;
};

// A plaintext connection to 127.0.0.1 at port.
std::unique_ptr<platform::TNetStream> ConnectLoopback(int port);

// The bytes streams wrote and read, as a listener on the wire would see them; safe to read
// while another thread's stream adds to it.
class TWireLog {
public:
    void Add(const void* bytes, size_t length);
    std::string Bytes() const;

private:
    mutable std::mutex Lock;
    std::string Data;
};

// raw, with every byte it writes or reads added to log.
std::unique_ptr<platform::TNetStream> Captured(std::unique_ptr<platform::TNetStream> raw,
                                               TWireLog& log);

// Accepts connections one after another on its own thread, speaks TLS with each (with the
// context's certificate) and relays its bytes both ways to a new plaintext connection to
// backendPort, until either end closes. Stops with its destruction, which cuts a relay
// still under way short. Wire holds the bytes of the TLS side.
class TTlsFront {
public:
    TTlsFront(const TTestCertificates& certificates, int backendPort);
    ~TTlsFront();
    TTlsFront(const TTlsFront&) = delete;
    TTlsFront& operator=(const TTlsFront&) = delete;

    int Port() const { return Listener.Port(); }
    TWireLog Wire;

private:
    void Run();
    void Relay(platform::TNetStream& client, platform::TNetStream& backend);

    platform::TTlsServerContext Context;
    int BackendPort;
    TLoopbackListener Listener;
    std::atomic<bool> Stopping{false};
    std::thread Runner;
};

}  // namespace quarne::test
