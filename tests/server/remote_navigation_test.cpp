// Navigation through a cursor opened with the ordinary cursor calls, on a local directory
// and through the server: open, the moves and reads with their read-ahead, record numbers,
// bookmarks, clones and the table information that comes only with a table's first open.
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "tests/server/remote_fixture.h"
#include "tests/session/navigation_test_support.h"
#include "tests/session/session_test_support.h"

namespace quarne::test {
namespace {

constexpr int NameField = 2;
constexpr int ScoreField = 3;

// ID (auto-increment, primary index), NAME string 20 ("ByName", not unique), SCORE integer
// ("ByScore", not unique, descending).
TTableLayout ScoresLayout() {
    TTableLayout layout;
    layout.Fields = {Field(1, "ID", FieldType::Integer, 0, FieldSubType::AutoInc),
                     Field(2, "NAME", FieldType::String, 20), Field(3, "SCORE", FieldType::Integer)};
    layout.Indexes = {TIndexLayout{"", {1}}, TIndexLayout{"ByName", {2}, {}, false},
                      TIndexLayout{"ByScore", {3}, {}, false, true}};
    return layout;
}

class RemoteNavigation : public LocalOrRemote {
protected:
    // The table "Scores" with count records (ids 1..count, NAME "P<id>", SCORE id * 10),
    // written through a local directory and closed again.
    void MakeScores(int count) {
        CreateTable(*LocalDirectory(), "Scores", ScoresLayout());
        TDataCursor writer(LocalDirectory());
        writer.SetTableName("Scores");
        writer.Open();
        for (int n = 1; n <= count; ++n)
            AppendWithKeys(writer, [&](uint8_t* image) {
                PutString(writer, image, NameField, "P" + std::to_string(n));
                PutInteger(writer, image, ScoreField, n * 10);
            });
        writer.Close(false);
    }
    std::unique_ptr<TDataCursor> Open(const std::string& name = "Scores") {
        auto cursor = std::make_unique<TDataCursor>(Directory());
        cursor->SetTableName(name);
        cursor->Open();
        return cursor;
    }
    static std::vector<int32_t> Ids(int from, int to) {
        std::vector<int32_t> ids;
        for (int n = from; from <= to ? n <= to : n >= to; from <= to ? ++n : --n) ids.push_back(n);
        return ids;
    }
    static int32_t CurrentId(TDataCursor& cursor) {
        std::vector<uint8_t> buffer(cursor.GetCursorRecordSize());
        if (cursor.GetCurrentRecord(buffer.data(), false) != 0) return 0;
        return GetRecordId(buffer.data());
    }
};

TEST_P(RemoteNavigation, ScansForwardAndBackWithEveryReadAheadCount) {
    MakeScores(40);
    auto cursor = Open();
    EXPECT_EQ(cursor->GetRecordCount(), 40);
    EXPECT_EQ(cursor->GetCursorFieldCount(), 3);
    // One record a request, a few, more than the table holds.
    for (const int32_t readAhead : {1, 7, 100}) {
        SCOPED_TRACE(readAhead);
        cursor->SetReadAheadCount(readAhead);
        EXPECT_EQ(ScanIdsForward(*cursor), Ids(1, 40));
        EXPECT_TRUE(cursor->IsEof());
        EXPECT_EQ(ScanIdsBackward(*cursor), Ids(40, 1));
        EXPECT_TRUE(cursor->IsBof());
    }
}

TEST_P(RemoteNavigation, ReadAheadTurnsWhereTheClientTurns) {
    MakeScores(30);
    auto cursor = Open();
    cursor->SetReadAheadCount(10);
    std::vector<uint8_t> buffer(cursor->GetCursorRecordSize());
    cursor->SetToBegin();
    for (int n = 1; n <= 5; ++n) ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(GetRecordId(buffer.data()), 5);
    EXPECT_EQ(cursor->GetRecNo(), 5);
    // The server read ahead to 10; going back starts from where the client stands.
    ASSERT_EQ(cursor->GetPriorRecord(buffer.data()), 0);
    EXPECT_EQ(GetRecordId(buffer.data()), 4);
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(GetRecordId(buffer.data()), 5);
    EXPECT_EQ(CurrentId(*cursor), 5);
    // Write-back keeps what was read ahead; the next read goes on from 5.
    cursor->FlushBuffers(false, false, false, false, false);
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(GetRecordId(buffer.data()), 6);
}

TEST_P(RemoteNavigation, RecordNumbersBookmarksAndBlocks) {
    MakeScores(25);
    auto cursor = Open();
    EXPECT_TRUE(cursor->SetToRecNo(12));
    EXPECT_EQ(cursor->GetRecNo(), 12);
    EXPECT_EQ(CurrentId(*cursor), 12);
    std::vector<uint8_t> mark(cursor->GetBookmarkSize());
    cursor->GetBookmark(mark.data());
    cursor->SetToEnd();
    EXPECT_TRUE(cursor->IsEof());
    EXPECT_TRUE(cursor->SetToBookmark(mark.data(), false, false));
    EXPECT_EQ(CurrentId(*cursor), 12);
    // A block from 12 on: 13..25 are the 13 that follow; 20 asked for.
    int32_t count = 20;
    std::vector<uint8_t> block(size_t(count) * cursor->GetCursorRecordSize());
    EXPECT_NE(cursor->ReadRecordBlock(count, block.data()), 0);
    ASSERT_EQ(count, 13);
    EXPECT_EQ(GetRecordId(block.data()), 13);
    EXPECT_EQ(GetRecordId(block.data() + size_t(12) * cursor->GetCursorRecordSize()), 25);
    // Beyond the last record: the cursor stands at the end, the record read is zeros.
    cursor->SetToRecNo(99);
    std::vector<uint8_t> buffer(cursor->GetCursorRecordSize(), 0xEE);
    EXPECT_NE(cursor->GetCurrentRecord(buffer.data(), false), 0);
    EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), 0));
}

TEST_P(RemoteNavigation, EmptyTableHasNoRecord) {
    MakeScores(0);
    auto cursor = Open();
    std::vector<uint8_t> buffer(cursor->GetCursorRecordSize());
    cursor->SetToBegin();
    EXPECT_EQ(cursor->GetNextRecord(buffer.data()), QUARNE_EOF);
    EXPECT_EQ(cursor->GetPriorRecord(buffer.data()), QUARNE_BOF);
    EXPECT_EQ(cursor->GetRecordCount(), 0);
    EXPECT_EQ(cursor->GetRecNo(), 0);
}

// The table information comes with the first of the session's opens only: cursors opened
// after one, between closes and reopens, and clones, all read their replies in step.
TEST_P(RemoteNavigation, ManyCursorsOnOneTableAndClones) {
    MakeScores(20);
    auto first = Open();
    auto second = Open();
    first->SetToRecNo(3);
    second->SetToRecNo(17);
    EXPECT_EQ(CurrentId(*first), 3);
    EXPECT_EQ(CurrentId(*second), 17);
    first->Close(false);
    auto third = Open();
    EXPECT_EQ(ScanIdsForward(*third), Ids(1, 20));
    second->SetToRecNo(8);
    std::unique_ptr<TDataCursor> clone = second->Clone();
    EXPECT_EQ(clone->GetRecNo(), 8);
    EXPECT_EQ(CurrentId(*clone), 8);
    EXPECT_EQ(ScanIdsBackward(*clone), Ids(20, 1));
    EXPECT_EQ(CurrentId(*second), 8);
    // Every cursor closed, the table opens again with its information.
    second.reset();
    third.reset();
    clone.reset();
    first->Open();
    EXPECT_EQ(first->GetRecordCount(), 20);
    EXPECT_EQ(ScanIdsForward(*first), Ids(1, 20));
}

TEST_P(RemoteNavigation, OpenFailuresAreTheEnginesOwn) {
    MakeScores(3);
    // An unknown table, and an exclusive open of a table in use by another client.
    TDataCursor unknown(Directory());
    unknown.SetTableName("Nobody");
    const uint16_t missing = CodeOf([&] { unknown.Open(); });
    EXPECT_NE(missing, 0);
    EXPECT_FALSE(unknown.IsOpen());
    TDataCursor other(SecondDirectory());
    other.SetTableName("Scores");
    other.Open();
    TDataCursor exclusive(Directory());
    exclusive.SetTableName("Scores");
    exclusive.SetExclusive(true);
    EXPECT_EQ(CodeOf([&] { exclusive.Open(); }), QUARNE_OSEACCES);
    EXPECT_FALSE(exclusive.IsOpen());
    other.Close(false);
    exclusive.Open();
    EXPECT_EQ(ScanIdsForward(exclusive), Ids(1, 3));
}

QUARNE_LOCAL_AND_REMOTE(RemoteNavigation);

}  // namespace
}  // namespace quarne::test
