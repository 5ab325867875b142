// The database server as the tests meet it: the real quarne-server program, started on a
// configuration the test writes in its temporary folder, listening on loopback at a port
// it picks itself (the test reads it from the log), and stopped by the test. Beside it, a
// raw client that speaks frames byte for byte (the builders of tests/support/
// scripted_peer.h) from a source address of its choice.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "tests/support/scripted_peer.h"
#include "tests/support/temp_dir.h"

namespace quarne::test {

// Writes the user's entry through "quarne-server --add-user"; the program's exit status.
int AddServerUser(const std::string& config, const std::string& user, const std::string& password);

class TServerProcess {
public:
    // Starts the server on config (a file; empty: no arguments, in folder) and waits until
    // it listens; a server that ends instead leaves Port() 0 and its status in Wait().
    TServerProcess(const TTempDir& folder, const std::string& config);
    ~TServerProcess();  // kills a server that still runs
    TServerProcess(const TServerProcess&) = delete;
    TServerProcess& operator=(const TServerProcess&) = delete;

    int Port() const { return ListenPort; }
    bool Running();
    void Signal(int signal);
    // Waits for the end: the exit status, or 128 + the signal that ended it.
    int Wait(int timeoutMs = 30000);
    // The log written so far.
    std::string Log() const;
    // True once the log holds text, false when it does not within timeoutMs: for a line the
    // server writes beside its work, after the reply a test has seen.
    bool AwaitLog(const std::string& text, int timeoutMs = 10000) const;

private:
    std::string LogFile;
    pid_t Pid = -1;
    int ListenPort = 0;
    bool Reaped = false;
    int Status = -1;
};

// A connection that sends whatever bytes a test gives and reads whole frames.
class TRawClient {
public:
    TRawClient() = default;
    TRawClient(int port, const std::string& sourceAddress = "127.0.0.1") { Open(port, sourceAddress); }
    // Connects (closing a connection it had); a failure leaves it closed.
    void Open(int port, const std::string& sourceAddress = "127.0.0.1");
    ~TRawClient();
    TRawClient(const TRawClient&) = delete;
    TRawClient& operator=(const TRawClient&) = delete;

    bool Send(const TBytes& bytes);
    // One frame; nullopt when the server closed the connection or timeoutMs passed.
    std::optional<TBytes> Receive(int timeoutMs = 10000);
    // True when the server closed the connection within timeoutMs.
    bool ClosedByServer(int timeoutMs = 10000);
    void Close();

    // The connect exchange: the session number (0 on failure).
    uint32_t ConnectSession(bool uncompressed = true);
    // The reconnect exchange for session; true when the server resumed it.
    bool Resume(uint32_t session, bool uncompressed = true);
    // The result code of a login (0xFFFF when no reply came).
    uint16_t Login(const std::string& user, const std::string& password);
    // A request with items; its reply's result code (0xFFFF when none came), reply in reply.
    uint16_t Call(uint16_t code, const std::vector<TBytes>& items, TBytes* reply = nullptr);
    bool Compressed = false;

private:
    bool ReadFully(uint8_t* to, size_t length, int timeoutMs);
    int Handle = -1;
};

// The items of an execute of statement: a parameter block of no parameter, or of one
// integer, and no progress.
std::vector<TBytes> ExecuteItems(uint32_t statement, const int32_t* value);
// Connects client, logs in as user, opens database and makes a statement on it (its handle
// in statement, 0 when a step failed); the session number.
uint32_t OpenStatement(TRawClient& client, const std::string& user, const std::string& password,
                       const std::string& database, uint32_t& statement);
// Prepares text on statement; the reply's code.
uint16_t PrepareStatement(TRawClient& client, uint32_t statement, const std::string& text,
                          TBytes* reply = nullptr);
// Prepares and executes text; the code of the first that fails, else 0.
uint16_t RunStatement(TRawClient& client, uint32_t statement, const std::string& text,
                      TBytes* reply = nullptr);
// The rows affected of an execute's reply; -1 without them.
int32_t RowsOf(const TBytes& reply);

// The result code of a reply frame.
uint16_t ResultOf(const TBytes& frame);
// The item at index of a reply's payload (uncompressed); empty when there is none.
TBytes ReplyItem(const TBytes& frame, int index, bool compressed = false);

}  // namespace quarne::test
