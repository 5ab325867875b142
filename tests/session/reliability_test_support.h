// What the programs of the reliability tests share, children and parent: the child's
// table and its run, the children of one kind started together, walks over a cursor's
// order, and the counter the lost-update children increment. A child works on a folder or,
// given "server:<port>", through the server on loopback.
#pragma once

#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/session/editing_test_support.h"
#include "tests/support/child_process.h"

namespace quarne::test::reliability {

using namespace editing;

// ---- Shared by children and parent ----

// What a child works with: its arguments (the directory and the table first), the engine's
// session and a cursor open on the table with a record buffer of its size.
struct TChildTable {
    const std::vector<std::string>& Args;
    TDataSession& Session;
    TDataCursor& Cursor;
    std::vector<uint8_t>& Buffer;
};

// The directory a child works on: a folder, or "server:<port>", the database "Games" of
// the server on loopback at that port as user "alice" (password "s3cret").
inline TDataDirectory* OpenChildDirectory(TDataSession& session, const std::string& where) {
    const std::string server = "server:";
    if (where.rfind(server, 0) != 0) return session.OpenDataDirectory("", where);
    session.SetRemote(true);
    session.RemotePort = std::stoi(where.substr(server.size()));
    session.RemoteUser = "alice";
    session.RemotePassword = "s3cret";
    return session.OpenDataDirectory("Games", "");
}

// Starts the engine and opens the cursor (shared with other programs unless exclusive);
// says "ready", waits for "go" and runs the body, whose answer is the child's exit code. An
// engine error ends the child with 1 after its code went to standard error.
inline int RunWithTable(const std::vector<std::string>& args, int (*body)(TChildTable& child),
                 bool exclusive = false) {
    StartEngine();
    int result = 0;
    {
        TDataSession* session = GetEngineSession();
        TDataDirectory* directory = OpenChildDirectory(*session, args.at(0));
        TDataCursor cursor(directory);
        try {
            cursor.SetTableName(args.at(1));
            cursor.SetExclusive(exclusive);
            cursor.Open();
            std::vector<uint8_t> buffer = NewBuffer(cursor);
            ChildSend("ready");
            std::string line;
            if (ChildReceive(line) && line == "go") {
                TChildTable child{args, *session, cursor, buffer};
                result = body(child);
            } else {
                result = 2;
            }
            cursor.Close(false);
        } catch (const EEngineError& e) {
            std::fprintf(stderr, "engine error %u: %s\n", e.ErrorCode, e.what());
            result = 1;
        }
    }
    StopEngine();
    return result;
}

// Moves onto the record with the identity in primary-index order; false when it is missing.
inline bool FindById(TDataCursor& cursor, std::vector<uint8_t>& buffer, int32_t id) {
    cursor.SwitchIndex(PrimaryIndexSlot);
    cursor.InitRecord(buffer.data());
    TDataCursor::SetRecordAutoInc(buffer.data(), id);
    return cursor.Find(false, buffer.data(), 1, false, 0, buffer.data());
}

// Calls visit(buffer) for every record of the cursor's current order, from the beginning
// (backward: from the end); the number of records.
template <class F>
int32_t Walk(TDataCursor& cursor, F&& visit, bool backward = false) {
    std::vector<uint8_t> buffer = NewBuffer(cursor);
    if (backward)
        cursor.SetToEnd();
    else
        cursor.SetToBegin();
    int32_t count = 0;
    while ((backward ? cursor.GetPriorRecord(buffer.data())
                     : cursor.GetNextRecord(buffer.data())) == 0) {
        ++count;
        visit(buffer);
    }
    return count;
}

// Walks the cursor's order and counts the records whose key (from key(buffer)) does not
// rise strictly over the one before (backward: fall strictly below it).
template <class F>
int32_t WalkOutOfOrder(TDataCursor& cursor, F&& key, int32_t& count, bool backward = false) {
    std::optional<decltype(key(std::vector<uint8_t>()))> last;
    int32_t faults = 0;
    count = Walk(
        cursor,
        [&](const std::vector<uint8_t>& b) {
            auto k = key(b);
            if (last && !(backward ? k < *last : *last < k)) ++faults;
            last = std::move(k);
        },
        backward);
    return faults;
}

inline int32_t RecordId(const std::vector<uint8_t>& buffer) {
    return TDataCursor::GetRecordAutoInc(buffer.data());
}

// Children of one kind, each started with its own arguments; they begin together once every
// one has its cursor open.
class TChildGroup {
public:
    TChildGroup(const std::string& name, const std::vector<std::vector<std::string>>& args) {
        for (const auto& a : args)
            Children.push_back(std::make_unique<TChildProcess>(name, a));
        for (auto& child : Children)
            EXPECT_EQ(child->Expect(), "ready");
    }
    void Go() {
        for (auto& child : Children)
            child->Send("go");
    }
    TChildProcess& operator[](size_t i) { return *Children[i]; }
    size_t Size() const { return Children.size(); }

    // The numbers of the child's closing line "done ...", once it ended with 0.
    static std::vector<int64_t> Finish(TChildProcess& child) {
        std::string line;
        const bool received = child.Receive(line, 120000);
        EXPECT_TRUE(received) << "the child sent no closing line";
        EXPECT_EQ(child.Wait(), 0);
        std::istringstream in(line);
        std::string word;
        in >> word;
        EXPECT_EQ(word, "done") << line;
        return {std::istream_iterator<int64_t>(in), std::istream_iterator<int64_t>()};
    }

private:
    std::vector<std::unique_ptr<TChildProcess>> Children;
};

// ---- Lost updates ----
//
// Counter: ID, COUNTER, with an index on COUNTER so that every increment also moves a key.

constexpr int CounterField = 2;
constexpr int IncrementsPerChild = 500;
constexpr int IncrementingChildren = 4;

inline TTableLayout CounterLayout() {
    TTableLayout layout;
    layout.AddField("ID", FieldType::Integer, 0, FieldSubType::AutoInc);
    layout.AddField("COUNTER", FieldType::Integer);
    layout.SetPrimary({1});
    layout.AddIndex("ByCounter", {CounterField});
    return layout;
}

// Arguments: directory, table, increments, "pessimistic" or "optimistic". Increments COUNTER
// of the first record, retrying every refused lock (10258, after three retries 1 ms apart)
// and every edit that met another program's change (8708). Says "done <refusals> <conflicts>
// <interleaved>", the last being the increments that found another program's value rather
// than this one's last.
inline int IncrementCounter(TChildTable& child) {
    TDataCursor& cursor = child.Cursor;
    std::vector<uint8_t>& buffer = child.Buffer;
    const int increments = std::stoi(child.Args.at(2));
    const bool optimistic = child.Args.at(3) == "optimistic";
    child.Session.SetLockProtocol(optimistic ? lpOptimistic : lpPessimistic);
    child.Session.SetLockRetryCount(3);
    child.Session.SetLockWaitTime(1);
    int64_t refusals = 0, conflicts = 0, interleaved = 0;
    int32_t written = -1;
    cursor.SetToBegin();
    if (cursor.GetNextRecord(buffer.data()) != 0) return 3;
    for (int i = 0; i < increments; ++i) {
        for (;;) {
            try {
                cursor.CheckResult(cursor.GetCurrentRecord(buffer.data(), false));
                // Pessimistic: locks and compares; optimistic: compares only.
                cursor.CheckResult(cursor.GetCurrentRecord(buffer.data(), true));
                const int32_t value = GetInteger(cursor, buffer, CounterField);
                SetInteger(cursor, buffer, CounterField, value + 1);
                cursor.ModifyRecord(buffer.data(), true, false);
                if (written >= 0 && value != written) ++interleaved;
                written = value + 1;
                break;
            } catch (const EEngineError& e) {
                if (e.ErrorCode == QUARNE_RECLOCKFAILED)
                    ++refusals;
                else if (e.ErrorCode == QUARNE_KEYORRECDELETED)
                    ++conflicts;
                else
                    throw;
                cursor.CancelRecord();
            }
        }
        // A pause, so that the others' lock retries find the record free now and then.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ChildSend("done " + std::to_string(refusals) + " " + std::to_string(conflicts) + " " +
              std::to_string(interleaved));
    return 0;
}

}  // namespace quarne::test::reliability
