// Navigation through a cursor opened with the ordinary cursor calls, on a local directory
// and through the server: open, first, last, next and prior over small and multi-level
// trees with their read-ahead, record numbers, bookmarks, indexes by name, ranges, record
// blocks, clones, and the table information that comes only with a table's first open.
// The records are written through a directory of this program (editing has cases of its
// own); a cursor that reads while they change picks the changes up with Refresh.
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/storage/byte_order.h"
#include "tests/server/remote_fixture.h"
#include "tests/session/navigation_test_support.h"
#include "tests/session/session_test_support.h"

namespace quarne::test {
namespace {

constexpr int NameField = 2;
constexpr int ScoreField = 3;

class RemoteNavigation : public LocalOrRemote {
protected:
    // The table "Scores" with count records (ids 1..count, NAME "P<id>", SCORE id * 10),
    // written through a local directory and closed again.
    void MakeTable(const std::string& name) { CreateTable(*LocalDirectory(), name, WideLayout()); }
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
    // A cursor of this program on the table, for the records a case writes.
    std::unique_ptr<TDataCursor> Writer(const std::string& name) {
        auto cursor = std::make_unique<TDataCursor>(LocalDirectory());
        cursor->SetTableName(name);
        cursor->Open();
        return cursor;
    }
    // Natural order is the SQL engine's (SwitchIndex on the server's own cursors): a
    // client selects its indexes by name, and no name stands for natural order. False,
    // without a switch, through the server.
    bool ToNaturalOrder(TDataCursor& cursor) {
        if (IsRemote()) return false;
        cursor.SwitchIndex(TDataCursor::NaturalOrderSlot);
        return true;
    }
    // The slots, and natural order where it can be reached.
    std::vector<uint8_t> Slots(std::vector<uint8_t> slots) const {
        if (!IsRemote()) slots.push_back(TDataCursor::NaturalOrderSlot);
        return slots;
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

TEST_P(RemoteNavigation, EmptyTableAndEmptyRangeHoldNoRecord) {
    CreateTable(*LocalDirectory(), "Scores", ScoresLayout());
    auto cursor = Open("Scores");
    std::vector<uint8_t> buffer = Buffer(*cursor);
    for (uint8_t slot : Slots({0, 2})) {
        cursor->SwitchIndex(slot);
        SCOPED_TRACE(static_cast<int>(slot));
        cursor->SetToBegin();
        EXPECT_TRUE(cursor->IsBof() && cursor->IsEof());
        cursor->SetToEnd();
        EXPECT_TRUE(cursor->IsBof() && cursor->IsEof());
        EXPECT_FALSE(cursor->SetToRecNo(1));
        EXPECT_TRUE(cursor->IsBof() && cursor->IsEof());
        EXPECT_EQ(cursor->GetCurrentRecord(buffer.data(), false), QUARNE_NOCURRREC);
        EXPECT_EQ(cursor->GetNextRecord(buffer.data()), QUARNE_EOF);
        EXPECT_EQ(cursor->GetPriorRecord(buffer.data()), QUARNE_BOF);
        EXPECT_EQ(cursor->GetRecordCount(), 0);
        EXPECT_EQ(cursor->GetRecNo(), 0);
    }

    // A range that holds nothing, in a table that holds something.
    auto writer = Writer("Scores");
    AddScore(*writer, "Ann", 10);
    AddScore(*writer, "Cid", 30);
    cursor->Refresh();
    cursor->SetIndexName("ByName");
    std::vector<uint8_t> from = Buffer(*cursor), to = Buffer(*cursor);
    PutString(*cursor, from.data(), NameField, "B");
    PutString(*cursor, to.data(), NameField, "Bz");
    cursor->SetRange(false, from.data(), 1, to.data(), 1);
    EXPECT_EQ(cursor->GetRecordCount(), 0);
    cursor->SetToBegin();
    EXPECT_EQ(cursor->GetNextRecord(buffer.data()), QUARNE_EOF);
    EXPECT_EQ(cursor->GetPriorRecord(buffer.data()), QUARNE_BOF);
    EXPECT_FALSE(cursor->SetToRecNo(1));
    // A start above the end holds no record either.
    cursor->SetRange(false, to.data(), 1, from.data(), 1);
    EXPECT_EQ(cursor->GetRecordCount(), 0);
    EXPECT_TRUE(ScanIdsForward(*cursor).empty());
    cursor->ResetRange();
    EXPECT_EQ(ScanIdsForward(*cursor).size(), 2u);
}


TEST_P(RemoteNavigation, SmallTreeInEveryIndex) {
    CreateTable(*LocalDirectory(), "Scores", ScoresLayout());
    auto writer = Writer("Scores");
    AddScore(*writer, "Bea", 20);
    AddScore(*writer, "Ann", 30);
    AddScore(*writer, "Cid", 10);
    AddScore(*writer, "Ann", 5);
    auto cursor = Open("Scores");
    // Record ids are 1..4 in the order of the appends.
    cursor->SwitchIndex(0);
    EXPECT_EQ(ScanIdsForward(*cursor), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(ScanIdsBackward(*cursor), (std::vector<int32_t>{4, 3, 2, 1}));
    cursor->SetIndexName("byname");  // any case
    EXPECT_EQ(cursor->GetIndexSlotNumber(), 1);
    // Equal names keep the order of their record ids.
    EXPECT_EQ(ScanIdsForward(*cursor), (std::vector<int32_t>{2, 4, 1, 3}));
    cursor->SetIndexName("ByScore");
    EXPECT_EQ(ScanIdsForward(*cursor), (std::vector<int32_t>{2, 1, 3, 4}));
    EXPECT_EQ(ScanIdsBackward(*cursor), (std::vector<int32_t>{4, 3, 1, 2}));
    if (ToNaturalOrder(*cursor)) {
        EXPECT_EQ(ScanIdsForward(*cursor), (std::vector<int32_t>{1, 2, 3, 4}));
        EXPECT_EQ(cursor->GetRecordCount(), 4);
    }

    EXPECT_EQ(RaisedCode([&] { cursor->SetIndexName("NoSuchIndex"); }), QUARNE_INVALIDINDEXNAME);
}


TEST_P(RemoteNavigation, MultiLevelTreeAcrossPageBoundaries) {
    CreateTable(*LocalDirectory(), "Wide", WideLayout());
    const int count = 700;
    const std::map<int, int32_t> ids = FillWide(*Writer("Wide"), count);
    auto cursor = Open("Wide");
    cursor->SwitchIndex(0);
    ASSERT_EQ(cursor->GetRecordCount(), count);

    std::vector<int32_t> expected;
    for (const auto& [n, id] : ids)
        expected.push_back(id);
    EXPECT_EQ(ScanIdsForward(*cursor), expected);
    std::vector<int32_t> backward(expected.rbegin(), expected.rend());
    EXPECT_EQ(ScanIdsBackward(*cursor), backward);

    // Record numbers while walking, and straight to a number from the subtree counts.
    std::vector<uint8_t> buffer = Buffer(*cursor);
    cursor->SetToBegin();
    for (int n = 1; n <= count; ++n) {
        ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
        ASSERT_EQ(cursor->GetRecNo(), n);
    }
    EXPECT_EQ(cursor->GetNextRecord(buffer.data()), QUARNE_EOF);
    // Next at the last record: one prior step goes back to it.
    EXPECT_EQ(cursor->GetPriorRecord(buffer.data()), 0);
    EXPECT_EQ(GetRecordId(buffer.data()), ids.at(count));
    for (int n : {1, 2, 19, 20, 21, 250, 361, 699, 700}) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(cursor->SetToRecNo(n));
        ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), false), 0);
        EXPECT_EQ(GetRecordId(buffer.data()), ids.at(n));
        EXPECT_EQ(GetString(*cursor, buffer.data(), 2), WideKey(n));
        // Next and prior from there cross into the neighbouring leaves.
        if (n < count) {
            ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
            EXPECT_EQ(GetRecordId(buffer.data()), ids.at(n + 1));
            ASSERT_EQ(cursor->GetPriorRecord(buffer.data()), 0);
        }
        if (n > 1) {
            ASSERT_EQ(cursor->GetPriorRecord(buffer.data()), 0);
            EXPECT_EQ(GetRecordId(buffer.data()), ids.at(n - 1));
        }
    }
    EXPECT_FALSE(cursor->SetToRecNo(count + 1));
    EXPECT_TRUE(cursor->IsEof());
    EXPECT_FALSE(cursor->SetToRecNo(0));
    EXPECT_TRUE(cursor->IsBof());
    EXPECT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(GetRecordId(buffer.data()), ids.at(1));
}


TEST_P(RemoteNavigation, BookmarksOfLiveAndDeletedRecords) {
    CreateTable(*LocalDirectory(), "Wide", WideLayout());
    auto writer = Writer("Wide");
    const std::map<int, int32_t> ids = FillWide(*writer, 120);
    auto cursor = Open("Wide");
    std::vector<uint8_t> buffer = Buffer(*cursor);
    std::vector<uint8_t> mark(cursor->GetBookmarkSize()), other(cursor->GetBookmarkSize());

    ASSERT_TRUE(cursor->SetToRecNo(40));
    cursor->GetBookmark(mark.data());
    ASSERT_TRUE(cursor->SetToRecNo(100));
    cursor->GetBookmark(other.data());
    EXPECT_LT(cursor->CompareBookmarks(mark.data(), other.data()), 0);
    EXPECT_EQ(cursor->CompareBookmarks(other.data(), other.data()), 0);
    EXPECT_TRUE(cursor->SetToBookmark(mark.data(), false, false));
    EXPECT_EQ(cursor->GetRecNo(), 40);
    ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), false), 0);
    EXPECT_EQ(GetRecordId(buffer.data()), ids.at(40));

    // The record of the bookmark goes: nearest lands on its neighbour and reports true.
    const int32_t recordNo = cursor->GetPhysicalRecNo();
    DeleteWithKeys(*writer, recordNo);
    cursor->Refresh();
    EXPECT_FALSE(cursor->SetToBookmark(mark.data(), false, false));
    ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), false), 0);
    EXPECT_EQ(GetRecordId(buffer.data()), ids.at(41));
    ASSERT_TRUE(cursor->SetToRecNo(1));
    EXPECT_TRUE(cursor->SetToBookmark(mark.data(), true, false));
    ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), false), 0);
    EXPECT_EQ(GetRecordId(buffer.data()), ids.at(41));
    EXPECT_EQ(cursor->GetRecNo(), 40);
    EXPECT_EQ(cursor->GetRecordCount(), 119);

    // Natural order: the physical record number; the deleted one's neighbour, beyond the
    // slots the last record, 0 stays where it is.
    if (!ToNaturalOrder(*cursor)) return;
    ASSERT_EQ(cursor->GetBookmarkSize(), 4);
    uint8_t natural[4];
    StoreI32LE(natural, recordNo);
    EXPECT_FALSE(cursor->SetToBookmark(natural, false, false));
    EXPECT_EQ(cursor->GetPhysicalRecNo(), recordNo + 1);
    EXPECT_TRUE(cursor->SetToBookmark(natural, true, false));
    StoreI32LE(natural, 100000);
    cursor->SetToBookmark(natural, true, false);
    EXPECT_EQ(cursor->GetPhysicalRecNo(), 120);
    EXPECT_EQ(cursor->GetRecNo(), 119);
    StoreI32LE(natural, 0);
    cursor->SetToBookmark(natural, true, false);
    EXPECT_EQ(cursor->GetPhysicalRecNo(), 120);
    StoreI32LE(natural, 5);
    uint8_t later[4];
    StoreI32LE(later, 6);
    EXPECT_EQ(cursor->CompareBookmarks(natural, later), -1);
}


TEST_P(RemoteNavigation, RangesInAscendingAndDescendingIndexes) {
    CreateTable(*LocalDirectory(), "Scores", ScoresLayout());
    auto writer = Writer("Scores");
    const char* names[] = {"Ada", "Bob", "Bea", "Cal", "Bo", "Dee", "Bob"};
    for (int i = 0; i < 7; ++i)
        AddScore(*writer, names[i], (i + 1) * 10);
    auto cursor = Open("Scores");
    std::vector<uint8_t> from = Buffer(*cursor), to = Buffer(*cursor);

    cursor->SetIndexName("ByName");
    PutString(*cursor, from.data(), NameField, "Bea");
    PutString(*cursor, to.data(), NameField, "Bob");
    cursor->SetRange(false, from.data(), 1, to.data(), 1);
    // Bea (3), Bo (5), Bob (2), Bob (7): both Bob keys lie inside the padded end.
    EXPECT_EQ(cursor->GetRecordCount(), 4);
    EXPECT_EQ(ScanIdsForward(*cursor), (std::vector<int32_t>{3, 5, 2, 7}));
    EXPECT_EQ(ScanIdsBackward(*cursor), (std::vector<int32_t>{7, 2, 5, 3}));
    std::vector<uint8_t> buffer = Buffer(*cursor);
    ASSERT_TRUE(cursor->SetToRecNo(3));
    ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), false), 0);
    EXPECT_EQ(GetRecordId(buffer.data()), 2);
    EXPECT_FALSE(cursor->SetToRecNo(5));
    EXPECT_TRUE(cursor->IsEof());
    // At EOF in a range, next stays there and prior comes back to the last record inside.
    EXPECT_EQ(cursor->GetNextRecord(buffer.data()), QUARNE_EOF);
    EXPECT_EQ(cursor->GetNextRecord(buffer.data()), QUARNE_EOF);
    ASSERT_EQ(cursor->GetPriorRecord(buffer.data()), 0);
    EXPECT_EQ(GetRecordId(buffer.data()), 7);
    EXPECT_EQ(cursor->GetRecNo(), 4);

    // A bound not given leaves its side open.
    cursor->SetRange(false, nullptr, 1, to.data(), 1);
    EXPECT_EQ(ScanIdsForward(*cursor), (std::vector<int32_t>{1, 3, 5, 2, 7}));
    cursor->SetRange(false, from.data(), 1, nullptr, 1);
    EXPECT_EQ(ScanIdsForward(*cursor), (std::vector<int32_t>{3, 5, 2, 7, 4, 6}));

    // The descending index: the start is the higher score.
    cursor->SetIndexName("ByScore");
    EXPECT_FALSE(cursor->IsRangeActive());
    PutInteger(*cursor, from.data(), ScoreField, 50);
    PutInteger(*cursor, to.data(), ScoreField, 20);
    cursor->SetRange(false, from.data(), 1, to.data(), 1);
    EXPECT_EQ(ScanIdsForward(*cursor), (std::vector<int32_t>{5, 4, 3, 2}));
    EXPECT_EQ(cursor->GetRecordCount(), 4);
    ASSERT_TRUE(cursor->SetToRecNo(2));
    ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), false), 0);
    EXPECT_EQ(GetRecordId(buffer.data()), 4);
}

// SeekRange and SetRangeAtBegin against SetRange with SetToBegin (and the first read) on
// another cursor: the same record, count, record number and reads on either side, for
// ranges that end inside their first leaf, at its end, several leaves on, past the last key,
// and that hold nothing; in a unique index of short leaves and in a non-unique one whose
// runs of equal keys cross leaves.

TEST_P(RemoteNavigation, ReadRecordBlockAndCurrentRecordStates) {
    CreateTable(*LocalDirectory(), "Wide", WideLayout());
    FillWide(*Writer("Wide"), 30);
    auto cursor = Open("Wide");
    const uint16_t size = cursor->GetCursorRecordSize();
    std::vector<uint8_t> block(static_cast<size_t>(size) * 12);
    cursor->SetToBegin();
    int32_t count = 12;
    EXPECT_EQ(cursor->ReadRecordBlock(count, block.data()), 0);
    EXPECT_EQ(count, 12);
    EXPECT_EQ(GetString(*cursor, block.data() + static_cast<size_t>(size) * 11, 2), WideKey(12));
    count = 12;
    cursor->ReadRecordBlock(count, block.data());
    count = 12;
    EXPECT_EQ(cursor->ReadRecordBlock(count, block.data()), QUARNE_EOF);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(GetString(*cursor, block.data() + static_cast<size_t>(size) * 5, 2), WideKey(30));

    std::vector<uint8_t> buffer = Buffer(*cursor);
    EXPECT_EQ(cursor->GetCurrentRecord(buffer.data(), false), QUARNE_EOF);
    cursor->SetToBegin();
    EXPECT_EQ(cursor->GetCurrentRecord(buffer.data(), false), QUARNE_BOF);
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    // A locked read of a record that differs from the caller's copy: 8708, lock given back.
    std::vector<uint8_t> stale = buffer;
    stale[20] ^= 1;
    EXPECT_EQ(RaisedCode([&] { cursor->GetCurrentRecord(stale.data(), true); }),
              QUARNE_KEYORRECDELETED);
    EXPECT_EQ(cursor->GetLockedRecordNo(), 0);
    if (IsRemote()) return;  // record locks: the lock requests' cases
    ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), true), 0);
    EXPECT_EQ(cursor->GetLockedRecordNo(), cursor->GetPhysicalRecNo());
    cursor->UnlockRecord(0);
}


TEST_P(RemoteNavigation, ChangingTheIndexKeepsTheCurrentRecord) {
    CreateTable(*LocalDirectory(), "Scores", ScoresLayout());
    auto writer = Writer("Scores");
    const char* names[] = {"Ada", "Eve", "Dan", "Bob", "Cy"};
    for (int i = 0; i < 5; ++i)
        AddScore(*writer, names[i], 10 * i);
    auto cursor = Open("Scores");
    std::vector<uint8_t> buffer = Buffer(*cursor);
    cursor->SetIndexName("ByName");
    ASSERT_TRUE(cursor->SetToRecNo(3));  // Cy
    ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), false), 0);
    EXPECT_EQ(GetString(*cursor, buffer.data(), NameField), "Cy");
    // The same name in other letters changes nothing, the range included.
    std::vector<uint8_t> from = Buffer(*cursor), to = Buffer(*cursor);
    PutString(*cursor, from.data(), NameField, "B");
    PutString(*cursor, to.data(), NameField, "D");
    cursor->SetRange(false, from.data(), 1, to.data(), 1);
    ASSERT_EQ(cursor->GetRecordCount(), 2);
    cursor->SetIndexName("BYNAME");
    EXPECT_TRUE(cursor->IsRangeActive());
    EXPECT_EQ(cursor->GetRecNo(), 2);
    // Another index: the same record, numbered in that order; the range goes.
    cursor->SetIndexName("ByScore");
    EXPECT_FALSE(cursor->IsRangeActive());
    ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), false), 0);
    EXPECT_EQ(GetString(*cursor, buffer.data(), NameField), "Cy");
    EXPECT_EQ(cursor->GetRecNo(), 1);
    if (ToNaturalOrder(*cursor)) {
        ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), false), 0);
        EXPECT_EQ(GetString(*cursor, buffer.data(), NameField), "Cy");
        EXPECT_EQ(cursor->GetRecNo(), 5);
    }
    cursor->SetIndexName("");
    ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), false), 0);
    EXPECT_EQ(GetString(*cursor, buffer.data(), NameField), "Cy");
    EXPECT_EQ(cursor->GetIndexSlotNumber(), 0);
    // A cursor before the first record stays there while its record is the first one.
    cursor->SetToBegin();
    cursor->SetIndexName("ByName");
    EXPECT_TRUE(cursor->IsBof());
    EXPECT_FALSE(cursor->IsEof());
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(GetString(*cursor, buffer.data(), NameField), "Ada");
    cursor->SetToBegin();
    cursor->SetIndexName("ByScore");
    EXPECT_FALSE(cursor->IsBof());
    ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), false), 0);
    EXPECT_EQ(GetString(*cursor, buffer.data(), NameField), "Ada");
}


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

// The read-ahead count is how many records one request brings (a dataset sets its buffer
// count); the entries stop at the first that found no record.
TEST_P(RemoteNavigation, ReadAheadBringsItsCountInOneRequest) {
    if (!IsRemote()) GTEST_SKIP() << "requests exist only through the server";
    MakeScores(40);
    auto cursor = Open();
    int requests = 0;
    TDataSession* session = cursor->GetSession();
    session->RemoteTrace = true;
    session->RemoteHandlers.SetTraceCallback([&](const std::string& line) {
        if (line.find("Send request - Code: REQUEST_GETNEXTRECORD ") != std::string::npos) ++requests;
    });
    const struct {
        int32_t ReadAhead;
        int Requests;
    } cases[] = {{1, 41}, {10, 5}, {40, 2}, {100, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ReadAhead);
        cursor->SetReadAheadCount(c.ReadAhead);
        requests = 0;
        EXPECT_EQ(ScanIdsForward(*cursor), Ids(1, 40));
        EXPECT_EQ(requests, c.Requests);
    }
    session->RemoteTrace = false;
}

// A second cursor onto the first one's record, clones that keep the index and range, and
// the copy of the current record for a new one.
TEST_P(RemoteNavigation, OtherCursorsClonesAndRecordCopies) {
    MakeScores(12);
    auto cursor = Open();
    cursor->SetIndexName("ByScore");
    std::vector<uint8_t> from = Buffer(*cursor), to = Buffer(*cursor);
    PutInteger(*cursor, from.data(), ScoreField, 100);
    PutInteger(*cursor, to.data(), ScoreField, 40);
    cursor->SetRange(false, from.data(), 1, to.data(), 1);
    EXPECT_EQ(ScanIdsForward(*cursor), Ids(10, 4));
    ASSERT_TRUE(cursor->SetToRecNo(3));  // id 8
    std::unique_ptr<TDataCursor> clone = cursor->Clone();
    EXPECT_EQ(clone->GetIndexName(), "ByScore");
    EXPECT_TRUE(clone->IsRangeActive());
    EXPECT_EQ(clone->GetRecordCount(), 7);
    EXPECT_EQ(CurrentId(*clone), 8);
    EXPECT_EQ(ScanIdsBackward(*clone), Ids(4, 10));

    auto other = Open();
    EXPECT_EQ(other->SetToCursor(*cursor), 0);
    EXPECT_EQ(CurrentId(*other), 8);
    EXPECT_EQ(other->GetRecNo(), 8);  // in the primary index
    // A cursor of another table has no record of this one.
    MakeTable("Others");
    auto stranger = Open("Others");
    EXPECT_EQ(other->SetToCursor(*stranger), QUARNE_RECNOTFOUND);

    std::vector<uint8_t> copy = Buffer(*other);
    ASSERT_EQ(other->CloneCurrentRecord(copy.data()), 0);
    EXPECT_EQ(GetString(*other, copy.data(), NameField), "P8");
    EXPECT_EQ(GetInteger(*other, copy.data(), ScoreField), 80);
    EXPECT_EQ(GetRecordId(copy.data()), 0);  // a new record gets its own id
    // Without a current record (an empty view): 8709.
    auto empty = Open("Others");
    std::vector<uint8_t> none = Buffer(*empty);
    EXPECT_EQ(empty->CloneCurrentRecord(none.data()), QUARNE_NOCURRREC);
}

TEST_P(RemoteNavigation, UnknownIndexNamesAndNaturalOrder) {
    MakeScores(3);
    auto cursor = Open();
    EXPECT_EQ(CodeOf([&] { cursor->SetIndexName("NoSuchIndex"); }), QUARNE_INVALIDINDEXNAME);
    EXPECT_EQ(cursor->GetIndexSlotNumber(), 0);
    cursor->SwitchIndex(2);
    EXPECT_EQ(cursor->GetIndexName(), "ByScore");
    EXPECT_EQ(ScanIdsForward(*cursor), Ids(3, 1));
    if (!IsRemote()) return;
    // No name selects natural order: the cursor stays where it is.
    EXPECT_EQ(CodeOf([&] { cursor->SwitchIndex(TDataCursor::NaturalOrderSlot); }), QUARNE_INVALIDINDEXNAME);
    EXPECT_EQ(cursor->GetIndexSlotNumber(), 2);
}

// An encrypted table asks the cursor's password callback (through the server: a callback of
// the open request, whose answer may add the password to the session first).
TEST_P(RemoteNavigation, AnEncryptedTableAsksForItsPassword) {
    TTableLayout layout = ScoresLayout();
    layout.Info.Encrypted = true;
    layout.Info.Password = "pw-31";
    CreateTable(*LocalDirectory(), "Secret", layout);
    TDataCursor refused(Directory());
    refused.SetTableName("Secret");
    EXPECT_EQ(CodeOf([&] { refused.Open(); }), QUARNE_NOTSUFFTABLERIGHTS);
    EXPECT_FALSE(refused.IsOpen());
    struct TAsked {
        int Calls = 0;
    } asked;
    TDataCursor cursor(Directory());
    cursor.SetTableName("Secret");
    cursor.SetPasswordCallback(
        [](TDataCursor& on, void* data) {
            ++static_cast<TAsked*>(data)->Calls;
            on.GetSession()->AddPassword("pw-31");
            return true;
        },
        &asked);
    cursor.Open();
    EXPECT_EQ(asked.Calls, 1);
    EXPECT_TRUE(ScanIdsForward(cursor).empty());
    // The session holds the password now: a second open asks nothing.
    refused.Open();
    EXPECT_EQ(asked.Calls, 1);
}

QUARNE_LOCAL_AND_REMOTE(RemoteNavigation);

}  // namespace
}  // namespace quarne::test
