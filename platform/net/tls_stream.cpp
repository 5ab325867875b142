#include "platform/net/tls_stream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>

namespace platform {

namespace {

using TClock = std::chrono::steady_clock;

// From now until deadline: 0 once it passed.
int MillisecondsUntil(TClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
}

// The first reason in OpenSSL's error queue of this thread, which it then empties.
std::string QueuedReason() {
    std::string reason;
    while (const unsigned long code = ERR_get_error()) {
        if (!reason.empty()) continue;
        const char* text = ERR_reason_error_string(code);
        reason = text ? text : "error " + std::to_string(ERR_GET_REASON(code));
    }
    return reason;
}

[[noreturn]] void FailSetup(const std::string& what) {
    const std::string reason = QueuedReason();
    throw ETlsError(what + (reason.empty() ? "" : ": " + reason));
}

SSL_CTX* NewContext(const SSL_METHOD* method) {
    ERR_clear_error();
    SSL_CTX* context = SSL_CTX_new(method);
    if (!context) FailSetup("Cannot set up TLS");
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // A peer that closes its socket without the close notice ends the stream like one that
    // sends it: every frame carries its own length, so nothing can be cut off unseen.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    // A key protected by a pass phrase fails to load instead of asking on the terminal.
    SSL_CTX_set_default_passwd_cb(context, [](char*, int, int, void*) { return 0; });
    return context;
}

// What the stream's BIO does with the raw stream: reads wait at most until the deadline
// (the handshake's), or not at all while probing (WaitForData); whatever the raw stream
// raises is kept here, since no exception may cross OpenSSL's C frames.
struct TRawLink {
    TNetStream* Raw = nullptr;
    std::optional<TClock::time_point> Deadline;
    bool Probing = false;
    bool TimedOut = false;
    std::optional<std::string> Failure;
    int FailureError = 0;

    template <class F>
    int Guard(F&& call) {
        try {
            return call();
        } catch (const ESocketError& error) {
            Failure = error.what();
            FailureError = error.Error;
        } catch (const std::exception& error) {
            Failure = error.what();
        }
        return -1;
    }
};

TRawLink& LinkOf(BIO* bio) {
    return *static_cast<TRawLink*>(BIO_get_data(bio));
}

int RawRead(BIO* bio, char* buffer, int length) {
    TRawLink& link = LinkOf(bio);
    BIO_clear_retry_flags(bio);
    return link.Guard([&] {
        if (link.Probing && !link.Raw->WaitForData(0)) {
            BIO_set_retry_read(bio);
            return -1;
        }
        if (link.Deadline) {
            const int left = MillisecondsUntil(*link.Deadline);
            if (left == 0 || !link.Raw->WaitForData(left)) {
                link.TimedOut = true;
                return -1;
            }
        }
        return static_cast<int>(link.Raw->Read(buffer, static_cast<size_t>(length)));
    });
}

int RawWrite(BIO* bio, const char* buffer, int length) {
    TRawLink& link = LinkOf(bio);
    BIO_clear_retry_flags(bio);
    return link.Guard([&] {
        link.Raw->Write(buffer, static_cast<size_t>(length));
        return length;
    });
}

long RawControl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int RawCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* RawMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "raw stream");
        if (!made) FailSetup("Cannot set up TLS");
        BIO_meth_set_read(made, RawRead);
        BIO_meth_set_write(made, RawWrite);
        BIO_meth_set_ctrl(made, RawControl);
        BIO_meth_set_create(made, RawCreate);
        return made;
    }();
    return method;
}

class TTlsStream : public TNetStream {
public:
    TTlsStream(std::unique_ptr<TNetStream> raw, SSL_CTX* context);
    ~TTlsStream() override { Close(); }
    TTlsStream(const TTlsStream&) = delete;
    TTlsStream& operator=(const TTlsStream&) = delete;

    // The client's check of the server's name, and the name it asks for.
    void ExpectName(const std::string& name);
    void Handshake(bool client, int timeoutMs);

    bool Connected() const override { return Ssl != nullptr && Raw->Connected(); }
    bool WaitForData(int timeoutMs) override;
    size_t Read(void* buffer, size_t length) override;
    void Write(const void* buffer, size_t length) override;
    void Close() override;

private:
    [[noreturn]] void Fail(const std::string& what, int result);
    void CheckOpen();
    // Frees the TLS state and closes the raw stream, without the close notice.
    void Release();

    std::unique_ptr<TNetStream> Raw;
    TRawLink Link;
    SSL* Ssl = nullptr;
};

TTlsStream::TTlsStream(std::unique_ptr<TNetStream> raw, SSL_CTX* context) : Raw(std::move(raw)) {
    Link.Raw = Raw.get();
    ERR_clear_error();
    BIO* bio = BIO_new(RawMethod());
    Ssl = bio ? SSL_new(context) : nullptr;
    if (!Ssl) {
        BIO_free(bio);
        Release();
        FailSetup("Cannot set up TLS");
    }
    BIO_set_data(bio, &Link);
    SSL_set_bio(Ssl, bio, bio);
}

void TTlsStream::ExpectName(const std::string& name) {
    X509_VERIFY_PARAM* check = SSL_get0_param(Ssl);
    // An address literal must be among the certificate's addresses, a name among its names.
    if (X509_VERIFY_PARAM_set1_ip_asc(check, name.c_str()) == 1) return;
    ERR_clear_error();
    SSL_set_hostflags(Ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(Ssl, name.c_str()) != 1 || SSL_set_tlsext_host_name(Ssl, name.c_str()) != 1) {
        Release();
        FailSetup("Cannot set up TLS for the server name");
    }
}

void TTlsStream::Handshake(bool client, int timeoutMs) {
    Link.Deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    ERR_clear_error();
    const int result = client ? SSL_connect(Ssl) : SSL_accept(Ssl);
    Link.Deadline.reset();
    if (result != 1) Fail("TLS handshake failed", result);
}

void TTlsStream::Fail(const std::string& what, int result) {
    std::string reason;
    int error = 0;
    if (Link.Failure) {
        reason = *Link.Failure;
        error = Link.FailureError;
    } else if (Link.TimedOut) {
        reason = "the peer did not answer in time";
    } else if (SSL_get_verify_result(Ssl) != X509_V_OK) {
        reason = "the server's certificate is not trusted: " +
                 std::string(X509_verify_cert_error_string(SSL_get_verify_result(Ssl)));
    } else if (SSL_get_error(Ssl, result) == SSL_ERROR_SSL) {
        reason = QueuedReason();
    }
    if (reason.empty()) reason = "the peer closed the connection";
    ERR_clear_error();
    Release();
    throw ETlsError(what + ": " + reason, error);
}

void TTlsStream::CheckOpen() {
    if (!Ssl) throw ETlsError("The connection is closed");
}

bool TTlsStream::WaitForData(int timeoutMs) {
    CheckOpen();
    if (SSL_pending(Ssl) > 0) return true;
    const auto deadline = TClock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    // Raw bytes OpenSSL holds undecrypted are looked at before the socket is waited for.
    bool waitRaw = SSL_has_pending(Ssl) == 0;
    for (;;) {
        int left = -1;  // a negative time-out waits for ever, as the raw stream's does
        if (timeoutMs >= 0) left = MillisecondsUntil(deadline);
        if (waitRaw && !Raw->WaitForData(left)) return false;
        waitRaw = true;
        // Bytes came: they may be part of a record, or a record without application data
        // (a session ticket, a key update); only a decrypted byte, the end or a failure
        // counts. The probe reads what is there and never blocks.
        uint8_t byte;
        ERR_clear_error();
        Link.Probing = true;
        const int peeked = SSL_peek(Ssl, &byte, 1);
        Link.Probing = false;
        if (peeked > 0 || SSL_get_error(Ssl, peeked) != SSL_ERROR_WANT_READ || Link.Failure)
            return true;  // the read reports an end or a failure
        if (timeoutMs >= 0 && left == 0) return false;
    }
}

size_t TTlsStream::Read(void* buffer, size_t length) {
    CheckOpen();
    ERR_clear_error();
    const int got = SSL_read(Ssl, buffer, static_cast<int>(std::min<size_t>(length, INT_MAX)));
    if (got > 0) return static_cast<size_t>(got);
    if (SSL_get_error(Ssl, got) == SSL_ERROR_ZERO_RETURN && !Link.Failure) {
        Close();
        return 0;
    }
    Fail("Cannot read", got);
}

void TTlsStream::Write(const void* buffer, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (length > 0) {
        CheckOpen();
        ERR_clear_error();
        const int sent = SSL_write(Ssl, bytes, static_cast<int>(std::min<size_t>(length, INT_MAX)));
        if (sent <= 0) Fail("Cannot write", sent);
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
}

void TTlsStream::Close() {
    if (Ssl && Raw->Connected() && SSL_is_init_finished(Ssl)) {
        // The close notice, when the raw stream still takes it; the peer's is not awaited.
        SSL_shutdown(Ssl);
        ERR_clear_error();
    }
    Release();
}

void TTlsStream::Release() {
    if (Ssl) SSL_free(Ssl);  // frees the BIO too
    Ssl = nullptr;
    Raw->Close();
}

}  // namespace

TTlsClientContext::TTlsClientContext(const std::string& caFile, const std::string& serverName)
    : Name(serverName) {
    if (Name.empty()) throw ETlsError("TLS needs the name of the server to verify");
    Context = NewContext(TLS_client_method());
    SSL_CTX_set_verify(Context, SSL_VERIFY_PEER, nullptr);
    const bool loaded = caFile.empty()
                            ? SSL_CTX_set_default_verify_paths(Context) == 1
                            : SSL_CTX_load_verify_locations(Context, caFile.c_str(), nullptr) == 1;
    if (!loaded) {
        SSL_CTX_free(Context);
        FailSetup("Cannot load the certificate authorities " +
                  (caFile.empty() ? std::string("of the system") : "of '" + caFile + "'"));
    }
}

TTlsClientContext::~TTlsClientContext() {
    SSL_CTX_free(Context);
}

TTlsServerContext::TTlsServerContext(const std::string& certificateFile,
                                     const std::string& keyFile) {
    Context = NewContext(TLS_server_method());
    // Sessions are never resumed at the TLS level: no tickets to send after the handshake.
    SSL_CTX_set_num_tickets(Context, 0);
    std::string what;
    if (SSL_CTX_use_certificate_chain_file(Context, certificateFile.c_str()) != 1)
        what = "Cannot load the TLS certificate '" + certificateFile + "'";
    else if (SSL_CTX_use_PrivateKey_file(Context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        what = "Cannot load the TLS key '" + keyFile + "'";  // a key of another certificate too
    if (what.empty()) return;
    SSL_CTX_free(Context);
    FailSetup(what);
}

TTlsServerContext::~TTlsServerContext() {
    SSL_CTX_free(Context);
}

std::unique_ptr<TNetStream> TlsConnect(std::unique_ptr<TNetStream> raw,
                                       const TTlsClientContext& context, int handshakeTimeoutMs) {
    auto stream = std::make_unique<TTlsStream>(std::move(raw), context.Handle());
    stream->ExpectName(context.ServerName());
    stream->Handshake(true, handshakeTimeoutMs);
    return stream;
}

std::unique_ptr<TNetStream> TlsAccept(std::unique_ptr<TNetStream> raw,
                                      const TTlsServerContext& context, int handshakeTimeoutMs) {
    auto stream = std::make_unique<TTlsStream>(std::move(raw), context.Handle());
    stream->Handshake(false, handshakeTimeoutMs);
    return stream;
}

}  // namespace platform
