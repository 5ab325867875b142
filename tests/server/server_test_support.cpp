/*
 * Starts a server program as a child process and talks to it over raw TCP frames, so that tests
 * can check exit codes, log text and wire replies. The server object spawns the process, reads the
 * port from its log and collects its exit status; the client object connects to a port on
 * 127.0.0.1. Requests pass through Call, which frames the items, sends them, waits for one reply
 * and returns its result code. A session must be connected or resumed first, since that settles
 * whether later frames are compressed. The free functions chain such calls into opening, preparing
 * and running a statement, and pick single items out of the replies.
 */
#include "tests/server/server_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/storage/field_descriptor.h"
#include "engine/storage/field_types.h"
#include "engine/sql/query_statement.h"
#include "engine/wire/request_codes.h"

extern char** environ;

namespace quarne::test {

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// The password goes through the child's standard input, so it never shows in the command line.
// Returns the program's exit code, or -1 when the pipe cannot be opened or the program did not
// exit normally.
int AddServerUser(const std::string& config, const std::string& user, const std::string& password) {
    const std::string command = std::string("'") + QUARNE_SERVER_PROGRAM + "' --config '" + config +
                                "' --add-user '" + user + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "w");
    if (pipe == nullptr) return -1;
    std::fputs((password + "\n").c_str(), pipe);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TServerProcess::TServerProcess(const TTempDir& folder, const std::string& config)
    : LogFile(folder.File("server.log")) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child in the order added, so a relative log path is resolved before
    // the change of directory below.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, LogFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Nothing of the test's own output stays open in a server the test did not stop.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string program = QUARNE_SERVER_PROGRAM;
    // The array only borrows these pointers; program and config must stay alive until posix_spawn
    // returns.
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    if (config.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, folder.Path().c_str());
    } else {
        argv.push_back(const_cast<char*>("--config"));
        argv.push_back(const_cast<char*>(config.c_str()));
    }
    argv.push_back(nullptr);
    if (posix_spawn(&Pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) Pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Stops early if the server exits, so a failed start does not cost the full 30 seconds.
    while (Pid > 0 && std::chrono::steady_clock::now() < deadline && Running()) {
        // "listening on ADDRESS:PORT, serving ..."
        const std::string log = Log();
        const size_t at = log.find("listening on ");
        // Waiting for the text after the port keeps a half-written line from yielding a truncated
        // number.
        const size_t end = at == std::string::npos ? at : log.find(", serving", at);
        if (end != std::string::npos) {
            ListenPort = std::atoi(log.c_str() + log.rfind(':', end) + 1);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TServerProcess::~TServerProcess() {
    if (Pid > 0 && Running()) {
        kill(Pid, SIGKILL);
        // Reaps the killed child so that no zombie is left behind.
        Wait();
    }
}

// Polls without blocking and, on the call that first sees the exit, reaps the child and stores its
// status. Reaped must be remembered: a second waitpid would fail and the process would look alive.
bool TServerProcess::Running() {
    if (Pid <= 0 || Reaped) return false;
    int status = 0;
    if (waitpid(Pid, &status, WNOHANG) == Pid) {
        Reaped = true;
        // Death by a signal is reported as the shell does it: SIGKILL, signal 9, becomes 137.
        Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

void TServerProcess::Signal(int signal) {
    // Checking first avoids signalling a process id that was already reaped and may belong to
    // another process.
    if (Running()) kill(Pid, signal);
}

// Returns the exit status, or -1 if the server outlived the timeout and had to be killed.
int TServerProcess::Wait(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (Running()) {
        kill(Pid, SIGKILL);
        while (Running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return -1;
    }
    return Status;
}

std::string TServerProcess::Log() const { return ReadFile(LogFile); }

bool TServerProcess::AwaitLog(const std::string& text, int timeoutMs) const {
    // Looks before testing the time, so a timeout of 0 still gets one look. With 50 the log is
    // read at 0, 20, 40 and 60 ms; time spent reading is not counted.
    for (int waited = 0;; waited += 20) {
        if (Log().find(text) != std::string::npos) return true;
        if (waited >= timeoutMs) return false;
        usleep(20000);
    }
}

// Binding to sourceAddress lets a test choose which local address the server sees; the source port
// stays 0, so the kernel picks one. On failure Handle is -1, which makes later sends and reads
// fail.
void TRawClient::Open(int port, const std::string& sourceAddress) {
    Close();
    Compressed = false;
    Handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, sourceAddress.c_str(), &source.sin_addr);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    const int on = 1;
    setsockopt(Handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (bind(Handle, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        connect(Handle, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0)
        Close();
}

TRawClient::~TRawClient() { Close(); }

void TRawClient::Close() {
    if (Handle >= 0) ::close(Handle);
    // Resetting the handle makes a repeated Close harmless, as when the destructor follows an
    // explicit one.
    Handle = -1;
}

bool TRawClient::Send(const TBytes& bytes) {
    size_t sent = 0;
    while (Handle >= 0 && sent < bytes.size()) {
        // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE that would end the test.
        const ssize_t done = send(Handle, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (done <= 0) return false;
        sent += static_cast<size_t>(done);
    }
    return Handle >= 0;
}

// The timeout applies to each wait for data, not to the whole read, so a slow trickle can take
// longer. Bytes already taken are lost to the stream on failure.
bool TRawClient::ReadFully(uint8_t* to, size_t length, int timeoutMs) {
    size_t got = 0;
    while (got < length) {
        if (Handle < 0) return false;
        pollfd entry{Handle, POLLIN, 0};
        if (poll(&entry, 1, timeoutMs) <= 0) return false;
        const ssize_t read = recv(Handle, to + got, length - got, 0);
        if (read <= 0) return false;
        got += static_cast<size_t>(read);
    }
    return true;
}

std::optional<TBytes> TRawClient::Receive(int timeoutMs) {
    TBytes frame(10);
    if (!ReadFully(frame.data(), 10, timeoutMs)) return std::nullopt;
    uint32_t total;
    std::memcpy(&total, frame.data(), 4);
    // The length counts the 10 header bytes too: a total of 25 leaves 15 to read. The bounds keep
    // the subtraction below from wrapping and limit the allocation to 64 MiB.
    if (total < 10 || total > (64u << 20)) return std::nullopt;
    frame.resize(total);
    if (!ReadFully(frame.data() + 10, total - 10, timeoutMs)) return std::nullopt;
    return frame;
}

bool TRawClient::ClosedByServer(int timeoutMs) {
    uint8_t byte;
    return Handle < 0 || !ReadFully(&byte, 1, timeoutMs);
}

uint32_t TRawClient::ConnectSession(bool uncompressed) {
    if (!Send(Frame(REQUEST_CONNECTPARAMS, {Item<int64_t>(32100), Item<uint8_t>(uncompressed),
                                            TextItem("rawclient")})))
        return 0;
    const auto reply = Receive();
    if (!reply || ResultOf(*reply) != 0) return 0;
    // Switched only after the server accepted, so later calls use the agreed mode.
    Compressed = !uncompressed;
    const TBytes id = ReplyItem(*reply, 0);
    uint32_t session = 0;
    if (id.size() == 4) std::memcpy(&session, id.data(), 4);
    return session;
}

bool TRawClient::Resume(uint32_t session, bool uncompressed) {
    if (!Send(Frame(REQUEST_RECONNECT, {Item<int64_t>(32100), Item<uint32_t>(session),
                                        Item<uint8_t>(uncompressed)})))
        return false;
    const auto reply = Receive();
    if (!reply || ResultOf(*reply) != 0) return false;
    Compressed = !uncompressed;
    return true;
}

uint16_t TRawClient::Login(const std::string& user, const std::string& password) {
    return Call(REQUEST_LOGIN, {TextItem(user), TextItem(password)});
}

// Returns 0xFFFF when no reply could be had, and then leaves *reply untouched. A reply with a
// non-zero result is still copied out.
uint16_t TRawClient::Call(uint16_t code, const std::vector<TBytes>& items, TBytes* reply) {
    if (!Send(Frame(code, items, Compressed))) return 0xFFFF;
    const auto frame = Receive();
    if (!frame) return 0xFFFF;
    if (reply != nullptr) *reply = *frame;
    return ResultOf(*frame);
}

// A null value gives a parameter count of 0 and no descriptor or slot; otherwise both are placed
// between the count and the final byte.
std::vector<TBytes> ExecuteItems(uint32_t statement, const int32_t* value) {
    std::vector<TBytes> items = {Item<uint32_t>(statement), Item<uint16_t>(value ? 1 : 0)};
    if (value != nullptr) {
        const TFieldDescriptor descriptor = MakeParamDescriptor(1, "p", FieldType::Integer, 0, 4, 0, 0);
        TBytes stored(FieldDescriptorSize);
        descriptor.Store(stored.data());
        items.push_back(BytesItem(stored));
        // One leading byte of 1, then the four value bytes: 7 on a little-endian machine gives 01
        // 07 00 00 00.
        TBytes slot(5, 1);
        std::memcpy(slot.data() + 1, value, 4);
        items.push_back(BytesItem(slot));
    }
    items.push_back(Item<uint8_t>(0));
    return items;
}

namespace {

uint32_t HandleOf(const TBytes& reply) {
    const TBytes item = ReplyItem(reply, 0);
    uint32_t handle = 0;
    if (item.size() == 4) std::memcpy(&handle, item.data(), 4);
    return handle;
}

}  // namespace

// Each step runs only if the one before succeeded. The session is returned even when a later step
// fails, so callers must also check that statement is not 0.
uint32_t OpenStatement(TRawClient& client, const std::string& user, const std::string& password,
                       const std::string& database, uint32_t& statement) {
    statement = 0;
    TBytes reply;
    const uint32_t session = client.ConnectSession();
    if (session != 0 && client.Login(user, password) == 0 &&
        client.Call(REQUEST_OPENDATADIR, {TextItem(database)}, &reply) == 0 &&
        client.Call(REQUEST_CREATESTMT, {Item<uint32_t>(HandleOf(reply))}, &reply) == 0)
        statement = HandleOf(reply);
    return session;
}

uint16_t PrepareStatement(TRawClient& client, uint32_t statement, const std::string& text,
                          TBytes* reply) {
    return client.Call(REQUEST_PREPARESTMT,
                       {Item<uint32_t>(statement), Item<uint32_t>(static_cast<uint32_t>(text.size())),
                        BytesItem(TBytes(text.begin(), text.end())), Item<uint8_t>(0),
                        Item<int32_t>(-1)},
                       reply);
}

// After a failed prepare, reply holds the prepare's answer; otherwise the execute's answer
// replaces it, if one arrives.
uint16_t RunStatement(TRawClient& client, uint32_t statement, const std::string& text,
                      TBytes* reply) {
    const uint16_t prepared = PrepareStatement(client, statement, text, reply);
    if (prepared != 0) return prepared;
    return client.Call(REQUEST_EXECUTESTMT, ExecuteItems(statement, nullptr), reply);
}

int32_t RowsOf(const TBytes& reply) {
    const TBytes item = ReplyItem(reply, 1);
    // -1 marks a missing or wrongly sized item, distinct from a count of 0.
    int32_t count = -1;
    if (item.size() == 4) std::memcpy(&count, item.data(), 4);
    return count;
}

// The code sits in bytes 4 and 5, right after the length. A shorter frame yields 0xFFFF, the same
// value Call uses for no reply.
uint16_t ResultOf(const TBytes& frame) {
    uint16_t code = 0xFFFF;
    if (frame.size() >= 6) std::memcpy(&code, frame.data() + 4, 2);
    return code;
}

// Walks items stored as a 4-byte length followed by that many bytes. If item 0 has 4 bytes, item
// 1's length starts at offset 8. A missing or truncated item returns empty, just like an item of
// length 0.
TBytes ReplyItem(const TBytes& frame, int index, bool compressed) {
    const TBytes payload = PayloadOf(frame, compressed);
    size_t at = 0;
    for (int i = 0;; ++i) {
        if (at > payload.size() || payload.size() - at < 4) return {};
        uint32_t length;
        std::memcpy(&length, payload.data() + at, 4);
        // Comparing with the bytes left, rather than adding to the offset, keeps a huge length
        // from wrapping past the check.
        if (length > payload.size() - at - 4) return {};
        if (i == index) return TBytes(payload.begin() + at + 4, payload.begin() + at + 4 + length);
        at += 4 + length;
    }
}

}  // namespace quarne::test
