/*
 * Provides what a TLS test needs on loopback: throwaway certificates, an accepting socket stream,
 * a stream wrapper that logs traffic, and a front that ends TLS before a plain backend.
 * TTlsFront's thread accepts a client, wraps its raw stream in the capture, sets up TLS on top of
 * that, and then passes bytes to and from the backend. As the capture sits beneath TLS, Wire holds
 * the bytes as they cross the network. Connections are served one after another, and the Stopping
 * flag ends the thread.
 */
#include "tests/support/tls_fixtures.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "platform/net/client_socket.h"
#include "tests/support/loopback.h"

namespace quarne::test {

namespace {

// Owns one P-256 key. Key is null if generation failed, which the user must check; EVP_PKEY_free
// accepts null.
struct TKeyPair {
    EVP_PKEY* Key = EVP_EC_gen("P-256");
    ~TKeyPair() { EVP_PKEY_free(Key); }
};

void Require(bool done, const char* what) {
    if (!done) throw std::runtime_error(std::string("test certificates: ") + what);
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    // The values hash and keyid are not literal: OpenSSL works them out from the certificates in
    // this context.
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    Require(extension && X509_add_ext(cert, extension, -1) == 1, "extension");
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(extension);
}

// A certificate for key named commonName, signed by issuer's key (itself when issuer is
// null: an authority).
X509* MakeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                      long serial) {
    X509* cert = X509_new();
    // Version numbers count from zero, so 2 means X.509 v3, which extensions need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509* signer = issuer ? issuer : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(signer));
    // An authority must carry this identifier, since keyid in a certificate it signs is copied
    // from there.
    AddExtension(cert, signer, NID_subject_key_identifier, "hash");
    if (issuer) {
        AddExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert, signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        AddExtension(cert, signer, NID_authority_key_identifier, "keyid");
    } else {
        AddExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    // Signing comes last because the signature covers the fields and extensions set above.
    Require(X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "sign");
    return cert;
}

template <class F>
void WritePem(const std::string& file, F&& write) {
    FILE* out = std::fopen(file.c_str(), "w");
    Require(out != nullptr, "open");
    const bool written = write(out) == 1;
    std::fclose(out);
    Require(written, "write");
}

void WriteCertificate(const std::string& file, X509* cert) {
    WritePem(file, [&](FILE* out) { return PEM_write_X509(out, cert); });
}

}  // namespace

TTestCertificates::TTestCertificates(const std::string& folder)
    : CaFile(folder + "/ca.pem"),
      OtherCaFile(folder + "/other-ca.pem"),
      CertificateFile(folder + "/server.pem"),
      KeyFile(folder + "/server.key"),
      LockedKeyFile(folder + "/locked.key") {
    TKeyPair authority, other, server;
    Require(authority.Key && other.Key && server.Key, "keys");
    // Both authorities bear the same name but have different keys, so a client given the other one
    // finds the issuer name it expects yet cannot verify the server certificate.
    X509* ca = MakeCertificate(authority.Key, "Test authority", nullptr, nullptr, 1);
    X509* otherCa = MakeCertificate(other.Key, "Test authority", nullptr, nullptr, 2);
    X509* cert = MakeCertificate(server.Key, "localhost", ca, authority.Key, 3);
    WriteCertificate(CaFile, ca);
    WriteCertificate(OtherCaFile, otherCa);
    WriteCertificate(CertificateFile, cert);
    WritePem(KeyFile, [&](FILE* out) {
        return PEM_write_PrivateKey(out, server.Key, nullptr, nullptr, 0, nullptr, nullptr);
    });
    WritePem(LockedKeyFile, [&](FILE* out) {
        char phrase[] = "quarne";
        // With no callback, OpenSSL takes the last argument as a zero-terminated pass phrase. The
        // file holds the same key as KeyFile, but encrypted, so it cannot be loaded without the
        // phrase.
        return PEM_write_PrivateKey(out, server.Key, EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                    phrase);
    });
    X509_free(ca);
    X509_free(otherCa);
    X509_free(cert);
}

namespace {

// An accepted connection: the listener's side of a loopback socket.
class TAcceptedStream : public platform::TNetStream {
public:
    explicit TAcceptedStream(int handle) : Handle(handle) {}
    ~TAcceptedStream() override { Close(); }
    bool Connected() const override { return Handle >= 0; }
    bool WaitForData(int timeoutMs) override {
        pollfd entry{Handle, POLLIN, 0};
        return poll(&entry, 1, timeoutMs) > 0;
    }
    size_t Read(void* buffer, size_t length) override {
        const ssize_t got = Handle < 0 ? -1 : recv(Handle, buffer, length, 0);
        if (got < 0) Fail("Cannot read");
        // Zero is the peer's orderly close: Connected turns false from here on and the caller gets
        // 0.
        if (got == 0) Close();
        return static_cast<size_t>(got);
    }
    void Write(const void* buffer, size_t length) override {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        while (length > 0) {
            // send may take only part of the data; the rest goes out on the next round.
            // MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE.
            const ssize_t sent = Handle < 0 ? -1 : send(Handle, bytes, length, MSG_NOSIGNAL);
            if (sent < 0) Fail("Cannot write");
            bytes += sent;
            length -= static_cast<size_t>(sent);
        }
    }
    void Close() override {
        if (Handle >= 0) ::close(Handle);
        Handle = -1;
    }

private:
    [[noreturn]] void Fail(const char* what) {
        // Saved first, because closing may overwrite errno.
        const int error = errno;
        Close();
        throw platform::ESocketError(what, error);
    }
    int Handle;
};

// Passes calls through to the wrapped stream and logs what is read and written into one TWireLog,
// both directions mixed in the order of the calls. The log is held by reference and must outlive
// the stream.
class TCapture : public platform::TNetStream {
public:
    TCapture(std::unique_ptr<TNetStream> raw, TWireLog& log) : Raw(std::move(raw)), Log(log) {}
    bool Connected() const override { return Raw->Connected(); }
    bool WaitForData(int timeoutMs) override { return Raw->WaitForData(timeoutMs); }
    size_t Read(void* buffer, size_t length) override {
        const size_t got = Raw->Read(buffer, length);
        Log.Add(buffer, got);
        return got;
    }
    void Write(const void* buffer, size_t length) override {
        // Logged before sending, so a write that throws is still in the log.
        Log.Add(buffer, length);
        Raw->Write(buffer, length);
    }
    void Close() override { Raw->Close(); }

private:
    std::unique_ptr<TNetStream> Raw;
    TWireLog& Log;
};

}  // namespace

void TWireLog::Add(const void* bytes, size_t length) {
    std::lock_guard<std::mutex> hold(Lock);
    Data.append(static_cast<const char*>(bytes), length);
}

// Returns a copy taken under the lock, so a test may call it while another thread is still adding.
std::string TWireLog::Bytes() const {
    std::lock_guard<std::mutex> hold(Lock);
    return Data;
}

std::unique_ptr<platform::TNetStream> Captured(std::unique_ptr<platform::TNetStream> raw,
                                               TWireLog& log) {
    return std::make_unique<TCapture>(std::move(raw), log);
}

TLoopbackListener::TLoopbackListener() : Handle(ListenOnLoopback(ListenPort)) {}

TLoopbackListener::~TLoopbackListener() {
    if (Handle >= 0) ::close(Handle);
}

// Gives null on a time-out and on a failed poll or accept alike, so a caller may simply try again.
std::unique_ptr<platform::TNetStream> TLoopbackListener::Accept(int timeoutMs) {
    pollfd entry{Handle, POLLIN, 0};
    if (poll(&entry, 1, timeoutMs) <= 0) return nullptr;
    const int client = accept4(Handle, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return nullptr;
    return std::make_unique<TAcceptedStream>(client);
}

std::unique_ptr<platform::TNetStream> ConnectLoopback(int port) {
    auto socket = std::make_unique<platform::TClientSocket>();
    socket->Open("", "127.0.0.1", port, "");
    return socket;
}

TTlsFront::TTlsFront(const TTestCertificates& certificates, int backendPort)
    : Context(certificates.CertificateFile, certificates.KeyFile),
      BackendPort(backendPort),
      Runner([this] { Run(); }) {}

TTlsFront::~TTlsFront() {
    Stopping = true;
    Runner.join();
}

void TTlsFront::Run() {
    while (!Stopping) {
        // The 50 ms limit sets how soon an idle thread notices Stopping.
        auto raw = Listener.Accept(50);
        if (!raw) continue;
        try {
            auto client = platform::TlsAccept(Captured(std::move(raw), Wire), Context);
            auto backend = ConnectLoopback(BackendPort);
            Relay(*client, *backend);
        } catch (const platform::ESocketError&) {
            // That connection is over; the next may come.
        }
    }
}

void TTlsFront::Relay(platform::TNetStream& client, platform::TNetStream& backend) {
    char buffer[16384];
    for (;;) {
        // The directions take turns, each waiting up to 5 ms for data, so a silent side delays the
        // other only briefly and Stopping is looked at before each wait.
        for (auto [from, to] : {std::pair{&client, &backend}, std::pair{&backend, &client}}) {
            if (Stopping) return;
            if (!from->WaitForData(5)) continue;
            const size_t got = from->Read(buffer, sizeof buffer);
            if (got == 0) return;  // either end closing closes both (the streams' destructors)
            to->Write(buffer, got);
        }
    }
}

}  // namespace quarne::test
