// Locks between programs through the server and on a local folder: programs incrementing
// one field under both lock protocols lose no update, and the record lock of a session
// that goes away is given back when its resume window ends.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/session/engine.h"
#include "engine/storage/engine_errors.h"
#include "engine/wire/request_codes.h"
#include "tests/server/remote_fixture.h"
#include "tests/session/reliability_test_support.h"
#include "tests/session/session_test_support.h"

namespace quarne::test::reliability {
namespace {

QUARNE_TEST_CHILD(counter_incrementer) {
    return RunWithTable(args, IncrementCounter);
}

// Each case runs once per lock protocol: a local folder's programs and a server's clients.
class LostUpdates : public LocalOrRemote {
protected:
    void Run(const std::string& protocol) {
        editing::CreateTable(*LocalDirectory(), "Counter", CounterLayout());
        {
            TDataCursor cursor(LocalDirectory());
            cursor.SetTableName("Counter");
            cursor.Open();
            auto buffer = NewBuffer(cursor);
            SetInteger(cursor, buffer, CounterField, 0);
            cursor.AppendRecord(buffer.data(), false);
        }
        const std::string where =
            IsRemote() ? "server:" + std::to_string(Server()->Port()) : Folder() + "/";
        // Every increment is three requests through the server, whose sessions run one at a
        // time: fewer of them there.
        const int increments = IsRemote() ? IncrementsPerChild / 5 : IncrementsPerChild;
        TChildGroup children("counter_incrementer",
                             std::vector<std::vector<std::string>>(
                                 IncrementingChildren,
                                 {where, "Counter", std::to_string(increments), protocol}));
        children.Go();
        int64_t refusals = 0, conflicts = 0, interleaved = 0;
        for (size_t i = 0; i < children.Size(); ++i) {
            const std::vector<int64_t> counts = TChildGroup::Finish(children[i]);
            ASSERT_EQ(counts.size(), 3u);
            refusals += counts[0];
            conflicts += counts[1];
            interleaved += counts[2];
        }
        const int32_t expected = IncrementingChildren * increments;
        std::printf(
            "%s: %d increments, %lld of them after another program's; %lld lock refusals "
            "and %lld conflicts retried\n",
            protocol.c_str(), expected, static_cast<long long>(interleaved),
            static_cast<long long>(refusals), static_cast<long long>(conflicts));

        TDataCursor cursor(LocalDirectory());
        cursor.SetTableName("Counter");
        cursor.Open();
        EXPECT_EQ(cursor.GetTableRecordCount(), 1);
        std::vector<int32_t> seen;
        for (const char* index : {"", "ByCounter"}) {
            cursor.SetIndexName(index);
            Walk(cursor, [&](const std::vector<uint8_t>& b) {
                seen.push_back(GetInteger(cursor, b, CounterField));
            });
        }
        EXPECT_EQ(seen, (std::vector<int32_t>{expected, expected}));
        // The index entry carries the final value too: the record is found by it.
        auto key = NewBuffer(cursor);
        SetInteger(cursor, key, CounterField, expected);
        EXPECT_TRUE(cursor.Find(false, key.data(), 1, false, 0, nullptr));
    }
};

TEST_P(LostUpdates, FourProgramsIncrementingOneFieldLoseNonePessimistic) { Run("pessimistic"); }
TEST_P(LostUpdates, FourProgramsIncrementingOneFieldLoseNoneOptimistic) { Run("optimistic"); }

QUARNE_LOCAL_AND_REMOTE(LostUpdates);

// ---- A session that goes away ----

class GoneSession : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(Temp.File("games"));
        StartEngine();
        const std::string config = Temp.File("quarne-server.conf");
        std::ofstream(config) << "port = 0\nlogin-delay = 20\nresume-window = 1\n"
                                 "database Games = games\nrights alice Games = all\n";
        ASSERT_EQ(AddServerUser(config, "alice", "s3cret"), 0);
        Process = std::make_unique<TServerProcess>(Temp, config);
        ASSERT_GT(Process->Port(), 0) << Process->Log();
    }
    void TearDown() override {
        Process.reset();
        StopEngine();
    }
    TTempDir Temp;
    std::unique_ptr<TServerProcess> Process;
};

// A scripted client holds a record for an edit and its connection breaks: the lock stays
// for the session's resume window (another program is refused) and goes with the session.
TEST_F(GoneSession, ItsRecordLockIsGivenBackWhenItsResumeWindowEnds) {
    TDataDirectory* local = DefaultEngineSession()->OpenDataDirectory("", Temp.File("games"));
    DefaultEngineSession()->SetLockRetryCount(0);
    editing::CreateTable(*local, "Counter", CounterLayout());
    auto cursor = std::make_unique<TDataCursor>(local);
    cursor->SetTableName("Counter");
    cursor->Open();
    auto buffer = NewBuffer(*cursor);
    cursor->AppendRecord(buffer.data(), false);
    const uint16_t keySize = cursor->GetBookmarkSize();
    {
        TRawClient client(Process->Port());
        ASSERT_NE(client.ConnectSession(), 0u);
        ASSERT_EQ(client.Login("alice", "s3cret"), 0);
        TBytes reply;
        ASSERT_EQ(client.Call(REQUEST_OPENDATADIR, {TextItem("Games")}, &reply), 0);
        ASSERT_EQ(client.Call(REQUEST_CREATECURSOR, {BytesItem(ReplyItem(reply, 0))}, &reply), 0);
        const TBytes handle = BytesItem(ReplyItem(reply, 0));
        ASSERT_EQ(client.Call(REQUEST_OPENCURSOR, {handle, TextItem("Counter"), Item<uint8_t>(0),
                                                   Item<uint8_t>(0), Item<uint8_t>(0)}),
                  0);
        ASSERT_EQ(client.Call(REQUEST_GETNEXTRECORD,
                              {handle, BytesItem(TBytes(keySize)), Item<uint8_t>(1),
                               Item<uint8_t>(0), Item<int32_t>(1)},
                              &reply),
                  0);
        const TBytes record = ReplyItem(reply, 11);
        ASSERT_EQ(client.Call(REQUEST_GETCURRECORD,
                              {handle, BytesItem(ReplyItem(reply, 8)), Item<uint8_t>(0),
                               Item<uint8_t>(0), BytesItem(record), Item<uint8_t>(1)},
                              &reply),
                  0);
        ASSERT_EQ(ReplyItem(reply, 0), (TBytes{0, 0}));
    }
    const auto lockFirst = [&] {
        cursor->SetToBegin();
        EXPECT_EQ(cursor->GetNextRecord(buffer.data()), 0);
        return editing::Raise([&] { cursor->GetCurrentRecord(buffer.data(), true); }).Code;
    };
    EXPECT_EQ(lockFirst(), QUARNE_RECLOCKFAILED) << "held while the session may resume";
    // The window is a second; the server looks for ended windows now and then.
    uint16_t code = QUARNE_RECLOCKFAILED;
    for (int wait = 0; wait < 40 && code == QUARNE_RECLOCKFAILED; ++wait) {
        usleep(200000);
        code = lockFirst();
    }
    EXPECT_EQ(code, 0) << Process->Log();
    cursor->CancelRecord();
    cursor.reset();
    DefaultEngineSession()->CloseDataDirectory(local);
}

}  // namespace
}  // namespace quarne::test::reliability
