// The callbacks a server's statement sends its client while a request of it runs, read
// from the other end of a socket pair.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/session/engine.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/engine_errors.h"
#include "platform/net/socket_stream.h"
#include "server/server_session.h"
#include "tests/server/server_test_support.h"
#include "tests/support/temp_dir.h"

namespace quarne {
namespace {

// Every byte the server's end sent within a moment.
test::TBytes Sent(int handle) {
    test::TBytes bytes;
    pollfd wait{handle, POLLIN, 0};
    uint8_t chunk[4096];
    while (poll(&wait, 1, 200) > 0) {
        const ssize_t got = read(handle, chunk, sizeof chunk);
        if (got <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
}

TEST(StatementCallbacks, ANotificationGoesToTheClientWithItsValueAndWaitsForNoAnswer) {
    test::TTempDir folder;
    StartEngine();
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    {
        TServerChannel channel;
        channel.Attach(std::make_unique<platform::TSocketStream>(ends[0]));
        TDataSession& session = *GetEngineSession();
        TDataDirectory* directory = session.OpenDataDirectory("", folder.Path());
        {
            TQueryStatement statement(directory);
            {
                const server::TStatementCallbacks callbacks(statement, channel, session, false, nullptr);
                statement.CallNotifyHook(513);
                const test::TBytes frame = Sent(ends[1]);
                EXPECT_EQ(test::ResultOf(frame), QUARNE_REMOTECALLBACK);
                EXPECT_EQ(test::ReplyItem(frame, 0), (test::TBytes{14, 0}));
                EXPECT_EQ(test::ReplyItem(frame, 1), (test::TBytes{1, 2}));
            }
            // Outside a request nothing goes to the client.
            statement.CallNotifyHook(1);
            EXPECT_TRUE(Sent(ends[1]).empty());
        }
        session.CloseDataDirectory(directory);
    }
    close(ends[1]);
    StopEngine();
}

}  // namespace
}  // namespace quarne
