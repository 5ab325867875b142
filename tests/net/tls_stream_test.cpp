// TLS over loopback sockets: a server side on a thread of the test, certificates made in
// the test's folder (tests/support/tls_fixtures.h).
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <functional>
#include <thread>

#include "platform/net/tls_stream.h"
#include "tests/support/error_message.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tls_fixtures.h"

namespace quarne {
namespace {

using platform::TNetStream;

// Reads until length bytes came or the stream ended.
std::string ReadUpTo(TNetStream& stream, size_t length) {
    std::string text(length, '\0');
    size_t got = 0;
    while (got < length) {
        const size_t read = stream.Read(text.data() + got, length - got);
        if (read == 0) break;
        got += read;
    }
    text.resize(got);
    return text;
}

// True when the stream ends (the end of stream or a failure) before any wait of waitMs
// passes without a byte.
bool EndsWithin(TNetStream& stream, int waitMs) {
    char buffer[256];
    try {
        while (stream.WaitForData(waitMs))
            if (stream.Read(buffer, sizeof buffer) == 0) return true;
    } catch (const platform::ESocketError&) {
        return true;
    }
    return false;
}

class TlsStream : public ::testing::Test {
protected:
    void TearDown() override { Join(); }

    // Serves one connection on a thread: accepts it, speaks TLS, and hands the stream to
    // body; what either raises ends up in ServerFailure.
    void Serve(std::function<void(TNetStream&)> body, int handshakeMs = 10000) {
        ServerFailure.clear();
        ServerSide = std::thread([this, body, handshakeMs] {
            try {
                auto raw = Listener.Accept();
                if (!raw) throw std::runtime_error("no client came");
                auto stream = platform::TlsAccept(std::move(raw), Server, handshakeMs);
                body(*stream);
            } catch (const std::exception& error) {
                ServerFailure = error.what();
            }
        });
    }
    // Echoes every chunk until one that ends in '.', then closes.
    void ServeEcho() {
        Serve([](TNetStream& stream) {
            char buffer[65536];
            for (;;) {
                const size_t got = stream.Read(buffer, sizeof buffer);
                if (got == 0) return;
                stream.Write(buffer, got);
                if (buffer[got - 1] == '.') return;
            }
        });
    }
    void Join() {
        if (ServerSide.joinable()) ServerSide.join();
    }
    std::unique_ptr<TNetStream> Connect(const std::string& caFile,
                                        const std::string& name = "127.0.0.1",
                                        test::TWireLog* wire = nullptr) {
        platform::TTlsClientContext context(caFile, name);
        auto raw = test::ConnectLoopback(Listener.Port());
        if (wire) raw = test::Captured(std::move(raw), *wire);
        return platform::TlsConnect(std::move(raw), context);
    }

    test::TTempDir Dir;
    test::TTestCertificates Certificates{Dir.Path()};
    platform::TTlsServerContext Server{Certificates.CertificateFile, Certificates.KeyFile};
    test::TLoopbackListener Listener;
    std::thread ServerSide;
    std::string ServerFailure;
};

TEST_F(TlsStream, CarriesBytesBothWaysAndWaitsForDataNotForRecords) {
    // Tickets after the handshake: records that reach the socket but carry no data.
    SSL_CTX_set_num_tickets(Server.Handle(), 2);
    ServeEcho();
    auto client = Connect(Certificates.CaFile);
    EXPECT_TRUE(client->Connected());
    EXPECT_FALSE(client->WaitForData(200));  // nothing sent, nothing to read

    // Several records, few enough that the echo never waits for the client to read.
    std::string large(100000, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 7 + i / 251);
    client->Write(large.data(), large.size());
    EXPECT_EQ(ReadUpTo(*client, large.size()), large);

    // One record of six bytes, read two at a time: the four left are already decrypted, so
    // the socket has nothing while the stream has them.
    client->Write("abcdef", 6);
    ASSERT_TRUE(client->WaitForData(10000));
    char part[2];
    ASSERT_EQ(client->Read(part, 2), 2u);
    EXPECT_TRUE(client->WaitForData(0));
    EXPECT_EQ(ReadUpTo(*client, 4), "cdef");

    client->Write("end.", 4);
    EXPECT_EQ(ReadUpTo(*client, 4), "end.");
    char more;
    EXPECT_EQ(client->Read(&more, 1), 0u);  // the server closed
    EXPECT_FALSE(client->Connected());
    Join();
    EXPECT_EQ(ServerFailure, "");
}

TEST_F(TlsStream, ClientRefusesAServerItCannotVerify) {
    struct TCase {
        std::string CaFile, Name, Failure;
    };
    const TCase cases[] = {
        {Certificates.CaFile, "localhost", ""},
        {Certificates.OtherCaFile, "127.0.0.1",
         "TLS handshake failed: the server's certificate is not trusted: unable to get local "
         "issuer certificate"},
        {Certificates.CaFile, "db.example.org",
         "TLS handshake failed: the server's certificate is not trusted: hostname mismatch"},
        {Certificates.CaFile, "127.0.0.2",
         "TLS handshake failed: the server's certificate is not trusted: IP address mismatch"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name + " trusting " + c.CaFile);
        ServeEcho();
        const std::string failure = test::MessageOf([&] {
            auto client = Connect(c.CaFile, c.Name);
            client->Write("ok.", 3);
            EXPECT_EQ(ReadUpTo(*client, 3), "ok.");
        });
        Join();
        EXPECT_EQ(failure, c.Failure.empty() ? "no error" : c.Failure);
        EXPECT_EQ(ServerFailure.empty(), c.Failure.empty()) << ServerFailure;
    }
}

TEST_F(TlsStream, PlaintextPeersFailTheHandshakeInsteadOfHanging) {
    // A plaintext client that sends a frame: the server refuses it and closes.
    ServeEcho();
    auto plain = test::ConnectLoopback(Listener.Port());
    const std::string frame = "\x1e\x00\x00\x00\x01\x00\x14\x00\x00\x00" + std::string(20, 'x');
    plain->Write(frame.data(), frame.size());
    EXPECT_TRUE(EndsWithin(*plain, 10000));
    Join();
    EXPECT_EQ(ServerFailure.rfind("TLS handshake failed: ", 0), 0u) << ServerFailure;

    // A plaintext client that waits for the server to speak first: the handshake times out.
    Serve([](TNetStream&) {}, 200);
    plain = test::ConnectLoopback(Listener.Port());
    EXPECT_TRUE(EndsWithin(*plain, 10000));
    Join();
    EXPECT_EQ(ServerFailure, "TLS handshake failed: the peer did not answer in time");

    // A TLS client at a server that never answers (nobody accepts): the same time-out.
    platform::TTlsClientContext context(Certificates.CaFile, "127.0.0.1");
    EXPECT_EQ(test::MessageOf([&] {
                  platform::TlsConnect(test::ConnectLoopback(Listener.Port()), context, 200);
              }),
              "TLS handshake failed: the peer did not answer in time");
}

TEST_F(TlsStream, WireBytesHoldNoSecretSentInside) {
    const std::string secret = "password=Tr0ub4dor&3";
    std::string received;
    Serve([&](TNetStream& stream) {
        received = ReadUpTo(stream, secret.size());
        stream.Write(secret.data(), secret.size());
    });
    test::TWireLog wire;
    auto client = Connect(Certificates.CaFile, "127.0.0.1", &wire);
    client->Write(secret.data(), secret.size());
    EXPECT_EQ(ReadUpTo(*client, secret.size()), secret);
    Join();
    EXPECT_EQ(received, secret);
    EXPECT_GT(wire.Bytes().size(), 2 * secret.size());
    EXPECT_EQ(wire.Bytes().find("Tr0ub4dor"), std::string::npos);
}

TEST_F(TlsStream, ContextsRefuseFilesThatCannotServe) {
    using platform::TTlsClientContext;
    using platform::TTlsServerContext;
    const std::string missing = Dir.File("missing.pem");
    const struct {
        std::function<void()> Make;
        std::string Start;
    } cases[] = {
        {[&] { TTlsClientContext(missing, "localhost"); },
         "Cannot load the certificate authorities of '" + missing + "'"},
        {[&] { TTlsClientContext(Certificates.CaFile, ""); },
         "TLS needs the name of the server to verify"},
        {[&] { TTlsServerContext(missing, Certificates.KeyFile); },
         "Cannot load the TLS certificate '" + missing + "'"},
        {[&] { TTlsServerContext(Certificates.CertificateFile, missing); },
         "Cannot load the TLS key '" + missing + "'"},
        // A key under a pass phrase is refused, never asked for on the terminal.
        {[&] { TTlsServerContext(Certificates.CertificateFile, Certificates.LockedKeyFile); },
         "Cannot load the TLS key '" + Certificates.LockedKeyFile + "'"},
        {[&] { TTlsServerContext(Certificates.CaFile, Certificates.KeyFile); },
         "Cannot load the TLS key '" + Certificates.KeyFile + "': key values mismatch"},
    };
    for (const auto& c : cases) {
        const std::string message = test::MessageOf(c.Make);
        EXPECT_EQ(message.rfind(c.Start, 0), 0u) << message;
    }
}

}  // namespace
}  // namespace quarne
