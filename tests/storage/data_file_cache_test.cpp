// The record cache of the data file: uses, trimming, write-back in runs, read-ahead in both
// directions, the free chain, the restart answer of a cache miss, and the lock bytes across
// programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>

#include "engine/storage/cipher.h"
#include "tests/storage/data_file_test_support.h"
#include "tests/support/child_process.h"

namespace quarne::test {
namespace {

constexpr int64_t SmallDataOffset = 127 + 4 * 768;
constexpr int WideRecordSize = 1017;
constexpr int64_t WideDataOffset = 127 + 4 * 768;

class DataFileCacheTest : public DataFileTest {
protected:
    // A cache of four SmallTable records.
    void SmallCache() { Table.Settings.RecordBufferSize = 4 * SmallRecordSize; }

    static TRecord* Get(TDataFile& file, int32_t recordNo, TRecordCursor* cursor = nullptr) {
        TRecord* record = nullptr;
        EXPECT_TRUE(file.GetRecord(cursor, recordNo, 1, false, false, record));
        return record;
    }

    // A flushed and closed WideTable file with records whose first field holds "W<n>".
    void MakeWideTable(int records, bool encrypted = false) {
        auto file = Create(WideTable(), encrypted);
        for (int i = 0; i < records; ++i) {
            TRecord* record = nullptr;
            ASSERT_TRUE(file->AllocateRecord(nullptr, record));
            SetName(*record, std::string("W") + std::to_string(record->GetRecordNumber()));
            file->ReleaseRecord(record);
        }
        Flush(*file);
        file->Close();
    }
};

TEST_F(DataFileCacheTest, RecordsInUseSurviveTrimmingAndClearing) {
    MakeSmallTable(10);
    SmallCache();
    auto file = Reopen();
    EXPECT_EQ(file->GetCacheCapacity(), 4);
    TRecord* held1 = Get(*file, 1);
    TRecord* held2 = Get(*file, 2);
    for (int r = 3; r <= 10; ++r)
        file->ReleaseRecord(Get(*file, r));
    // Nothing could be evicted while 1 and 2 were held and the rest clean: 3..10 took the
    // places of earlier ones.
    EXPECT_EQ(file->GetCachedCount(), 4);
    EXPECT_EQ(file->FindCachedRecord(1), held1);
    EXPECT_EQ(file->FindCachedRecord(2), held2);

    // Held records are never evicted, even dirty ones beyond the limit.
    Table.Settings.RecordBufferSize = SmallRecordSize;
    SetName(*held2, "CHANGED");
    file->TrimCache();
    EXPECT_EQ(file->GetCachedCount(), 2);
    EXPECT_EQ(file->FindCachedRecord(1), held1);
    EXPECT_EQ(file->FindCachedRecord(2), held2);
    EXPECT_TRUE(held2->IsDirty());

    // Dropping the cache leaves held records readable until they are given back.
    file->ClearCache();
    EXPECT_EQ(file->GetCachedCount(), 0);
    EXPECT_EQ(GetName(*held1), "R1");
    EXPECT_EQ(GetName(*held2), "CHANGED");
    file->ReleaseRecord(held1);
    file->ReleaseRecord(held2);
    EXPECT_EQ(NameOf(*file, 2), "R2");
}

TEST_F(DataFileCacheTest, FullCacheWritesBackDirtyRecordsToMakeRoom) {
    MakeSmallTable(10);
    SmallCache();
    auto file = Reopen();
    for (int r = 1; r <= 4; ++r) {
        TRecord* record = Get(*file, r);
        SetName(*record, std::string("D") + std::to_string(r));
        file->ReleaseRecord(record);
    }
    file->ResetCounts();
    TRecord* fifth = Get(*file, 5);  // full, all dirty: write back, then evict
    file->ReleaseRecord(fifth);
    ASSERT_EQ(file->Writes.size(), 1u);
    EXPECT_EQ(file->Writes[0], 4 * SmallRecordSize);
    EXPECT_EQ(file->GetCachedCount(), 4);

    // In a transaction the oldest dirty record is parked instead, and trimming writes
    // nothing.
    Table.TransactionLock = true;
    for (int r = 6; r <= 10; ++r) {
        TRecord* record = Get(*file, r);
        SetName(*record, std::string("T") + std::to_string(r));
        file->ReleaseRecord(record);
    }
    EXPECT_EQ(file->GetCachedCount(), 4);
    EXPECT_EQ(file->GetParkedCount(), 1);
    file->ResetCounts();
    file->TrimCache();
    EXPECT_TRUE(file->Writes.empty());
    EXPECT_EQ(file->GetCachedCount(), 4);
    EXPECT_EQ(file->GetParkedCount(), 1);
    EXPECT_EQ(file->GetCacheCapacity(), 4);

    Table.TransactionLock = false;
    file->TrimCache();
    EXPECT_EQ(file->Writes, (std::vector<int64_t>{5 * SmallRecordSize}));
    EXPECT_EQ(file->GetCachedCount(), 4);
    file->Close();
    auto again = Reopen();
    EXPECT_EQ(NameOf(*again, 3), "D3");
    EXPECT_EQ(NameOf(*again, 8), "T8");
}

TEST_F(DataFileCacheTest, DirtyRecordsAreWrittenInRunsOfConsecutiveNumbers) {
    MakeSmallTable(10);
    auto file = Reopen();
    TRecord* held = nullptr;
    for (int r : {2, 3, 4, 7, 8, 10}) {
        TRecord* record = Get(*file, r);
        SetName(*record, std::string("N") + std::to_string(r));
        if (r == 10)
            held = record;
        else
            file->ReleaseRecord(record);
    }
    file->ResetCounts();
    EXPECT_TRUE(file->WriteDirtyRecords());
    EXPECT_EQ(file->Writes, (std::vector<int64_t>{3 * SmallRecordSize, 2 * SmallRecordSize}));
    EXPECT_TRUE(held->IsDirty());  // held: a later write-back takes it
    EXPECT_FALSE(file->FindCachedRecord(3)->IsDirty());
    file->ResetCounts();
    EXPECT_FALSE(file->WriteDirtyRecords());
    file->ReleaseRecord(held);
    EXPECT_TRUE(file->WriteDirtyRecords());
    EXPECT_EQ(file->Writes, (std::vector<int64_t>{SmallRecordSize}));

    const std::vector<uint8_t> bytes = ReadWholeFile(FileName);
    for (int r = 1; r <= 10; ++r) {
        const bool changed = r == 2 || r == 3 || r == 4 || r == 7 || r == 8 || r == 10;
        const char* name =
            reinterpret_cast<const char*>(&bytes[SmallDataOffset + (r - 1) * SmallRecordSize + 10]);
        std::string expected = changed ? "N" : "R";
        expected += std::to_string(r);
        EXPECT_EQ(name, expected);
    }
}

TEST_F(DataFileCacheTest, AppendedRecordsAreDirtyAndReachTheFile) {
    MakeSmallTable(2);
    Table.Settings.RecordBufferSize = SmallRecordSize;  // a cache of one record
    auto file = Reopen();
    for (int i = 0; i < 3; ++i) {
        TRecord* record = nullptr;
        ASSERT_TRUE(file->AllocateRecord(nullptr, record));
        EXPECT_TRUE(record->IsDirty());  // counted, so never dropped unwritten
        EXPECT_EQ(record->GetStatus(), RecordActive);
        file->ReleaseRecord(record);  // the caller changed nothing
    }
    EXPECT_EQ(file->GetNextRecordNo(), 6);
    Flush(*file);
    file->Close();
    auto again = Reopen();
    EXPECT_NO_THROW(again->Verify());
    TRecord* record = Get(*again, 5);
    EXPECT_EQ(LoadI32LE(record->GetImage() + 1), 5);
    again->ReleaseRecord(record);
}

TEST_F(DataFileCacheTest, ReadAheadRunsInBothDirectionsStayInsideTheFile) {
    MakeWideTable(20);
    auto file = Reopen();
    ASSERT_EQ(file->GetRecordSize(), WideRecordSize);
    ASSERT_EQ(file->GetReadAheadCount(), 8);
    struct TCase {
        int32_t recordNo;
        int direction;
        int32_t first, count;
    };
    const TCase cases[] = {
        {1, 1, 1, 8},     // forward at the start: a full run
        {17, 1, 17, 4},   // forward near the end: up to the last record
        {20, -1, 13, 8},  // backward at the end: a full run
        {5, -1, 1, 5},    // backward near the start: never before record 1
        {1, -1, 1, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.recordNo * c.direction);
        file->ClearCache();
        file->ResetCounts();
        TRecord* record = nullptr;
        ASSERT_TRUE(file->GetRecord(nullptr, c.recordNo, c.direction, false, true, record));
        EXPECT_EQ(GetName(*record), std::string("W") + std::to_string(c.recordNo));
        file->ReleaseRecord(record);
        EXPECT_EQ(file->Reads, (std::vector<int64_t>{int64_t{c.count} * WideRecordSize}));
        EXPECT_EQ(file->GetCachedCount(), c.count);
        for (int32_t r = c.first; r < c.first + c.count; ++r) {
            ASSERT_NE(file->FindCachedRecord(r), nullptr) << r;
            EXPECT_EQ(GetName(*file->FindCachedRecord(r)), std::string("W") + std::to_string(r));
        }
        // The records of the run are now hits.
        file->ResetCounts();
        for (int32_t r = c.first; r < c.first + c.count; ++r)
            file->ReleaseRecord(Get(*file, r));
        EXPECT_TRUE(file->Reads.empty());
    }
}

// A record that a copying read holds in one of its runs is cached from that run, without a
// second read of the file, in the clear also on an encrypted table, and leaves the run as the
// file holds it; once the file is written or the cache dropped (another program's change),
// the record comes from the file again.
TEST_F(DataFileCacheTest, ARecordACopyingReadHoldsIsCachedFromItsRun) {
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        FileName = Dir.File(encrypted ? "E.DAT" : "P.DAT");
        MakeWideTable(20, encrypted);
        // Room for two records: the records taken from the run push each other out.
        Table.Settings.RecordBufferSize = 2 * WideRecordSize;
        auto file = Reopen();
        std::vector<uint8_t> image(WideRecordSize);
        file->ResetCounts();
        ASSERT_TRUE(file->CopyImage(nullptr, 5, 1, false, true, image.data()));
        EXPECT_EQ(file->Reads, (std::vector<int64_t>{8 * WideRecordSize}));
        for (int32_t r : {7, 9, 10}) {
            TRecord* record = Get(*file, r);
            EXPECT_EQ(GetName(*record), std::string("W") + std::to_string(r));
            EXPECT_FALSE(record->IsDirty());
            file->ReleaseRecord(record);
        }
        EXPECT_EQ(file->Reads.size(), 1u);
        // Record 7 left the cache; its copy from the run is still the stored record.
        ASSERT_EQ(file->FindCachedRecord(7), nullptr);
        ASSERT_TRUE(file->CopyImage(nullptr, 7, 1, false, true, image.data()));
        EXPECT_EQ(file->Reads.size(), 1u);
        file->ClearCache();
        TRecord* fromFile = Get(*file, 7);
        EXPECT_EQ(file->Reads.size(), 2u);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), fromFile->GetImage()));
        file->ReleaseRecord(fromFile);

        // A write drops the runs: the next record is read from the file.
        ASSERT_TRUE(file->CopyImage(nullptr, 11, 1, false, true, image.data()));
        TRecord* changed = Get(*file, 11);
        SetName(*changed, "CHANGED");
        file->ReleaseRecord(changed);
        file->WriteDirtyRecords();
        file->ResetCounts();
        file->ReleaseRecord(Get(*file, 12));
        EXPECT_EQ(file->Reads, (std::vector<int64_t>{WideRecordSize}));
        if (encrypted) continue;
        // Another program rewrites record 14 after it was copied; the cache dropped for that
        // change drops the run too.
        ASSERT_TRUE(file->CopyImage(nullptr, 13, 1, false, true, image.data()));
        PatchFile(FileName, WideDataOffset + 13 * WideRecordSize + 10, {'D', 'I', 'S', 'K', 0});
        file->ClearCache();
        EXPECT_EQ(NameOf(*file, 14), "DISK");
    }
}

TEST_F(DataFileCacheTest, IndexOrderReadsWhatTheCursorIsAboutToVisit) {
    MakeWideTable(20);
    auto file = Reopen();
    TFakeRecordCursor cursor;
    cursor.VisibleAhead = 3;
    file->ResetCounts();
    TRecord* record = nullptr;
    ASSERT_TRUE(file->GetRecord(&cursor, 10, -1, true, true, record));
    file->ReleaseRecord(record);
    EXPECT_EQ(cursor.Asked, (std::vector<std::pair<int32_t, int>>{{8, -1}}));
    EXPECT_EQ(file->Reads, (std::vector<int64_t>{3 * WideRecordSize}));
    EXPECT_NE(file->FindCachedRecord(8), nullptr);
    EXPECT_EQ(file->FindCachedRecord(7), nullptr);

    // A cursor that claims more than the read-ahead count or the file holds is held to both.
    cursor.VisibleAhead = 1000;
    file->ResetCounts();
    ASSERT_TRUE(file->GetRecord(&cursor, 15, 1, true, true, record));
    file->ReleaseRecord(record);
    EXPECT_EQ(file->Reads, (std::vector<int64_t>{6 * WideRecordSize}));
    // Without read-ahead: one record.
    file->ResetCounts();
    ASSERT_TRUE(file->GetRecord(&cursor, 2, 1, true, false, record));
    file->ReleaseRecord(record);
    EXPECT_EQ(file->Reads, (std::vector<int64_t>{WideRecordSize}));
}

TEST_F(DataFileCacheTest, RunKeepsDirtyAndHeldImagesAndRefreshesCleanOnes) {
    MakeWideTable(8);
    auto file = Reopen();
    TRecord* dirty = Get(*file, 3);
    SetName(*dirty, "MINE");
    file->ReleaseRecord(dirty);
    TRecord* held = Get(*file, 4);
    file->ReleaseRecord(Get(*file, 5));
    // Another program rewrites records 3, 4 and 5 on disk.
    for (int r : {3, 4, 5})
        PatchFile(FileName, WideDataOffset + (r - 1) * WideRecordSize + 10,
                  {'D', 'I', 'S', 'K', 0});
    TRecord* record = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, 1, 1, false, true, record));
    file->ReleaseRecord(record);
    EXPECT_EQ(GetName(*file->FindCachedRecord(3)), "MINE");
    EXPECT_EQ(GetName(*held), "W4");
    EXPECT_EQ(GetName(*file->FindCachedRecord(5)), "DISK");
    file->ReleaseRecord(held);
}

TEST_F(DataFileCacheTest, WriteBackDuringARunLeavesTheRunsRecordsAlone) {
    // A cache of two wide records, both dirty; reading a run of three that covers one of them
    // writes back only what lies outside the run.
    MakeWideTable(8);
    Table.Settings.RecordBufferSize = 2 * WideRecordSize;
    auto file = Reopen();
    for (int r : {2, 7}) {
        TRecord* record = Get(*file, r);
        SetName(*record, std::string("X") + std::to_string(r));
        file->ReleaseRecord(record);
    }
    file->ResetCounts();
    TFakeRecordCursor cursor;
    cursor.VisibleAhead = 3;
    TRecord* record = nullptr;
    ASSERT_TRUE(file->GetRecord(&cursor, 1, 1, true, true, record));
    file->ReleaseRecord(record);
    EXPECT_EQ(file->Writes, (std::vector<int64_t>{WideRecordSize}));  // record 7 only
    EXPECT_EQ(GetName(*file->FindCachedRecord(2)), "X2");
    EXPECT_TRUE(file->FindCachedRecord(2)->IsDirty());
    Flush(*file);
    file->Close();
    auto again = Reopen();
    EXPECT_EQ(NameOf(*again, 2), "X2");
    EXPECT_EQ(NameOf(*again, 7), "X7");
}

TEST_F(DataFileCacheTest, FreedSlotsAreReusedUnlessTheTableHasNoPrimaryIndex) {
    for (bool noPrimaryIndex : {false, true}) {
        SCOPED_TRACE(noPrimaryIndex);
        Table.NoPrimaryIndex = noPrimaryIndex;
        MakeSmallTable(10);
        auto file = Reopen();
        for (int r : {3, 7}) {
            TRecord* record = Get(*file, r);
            file->FreeRecord(record);
            file->ReleaseRecord(record);
        }
        EXPECT_EQ(file->GetFreeHead(), 7);
        EXPECT_EQ(file->FindCachedRecord(7)->GetFreeLink(), noPrimaryIndex ? 0 : 3);
        EXPECT_EQ(file->FindCachedRecord(3)->GetFreeLink(), 0);
        std::vector<int32_t> taken;
        for (int i = 0; i < 3; ++i) {
            TRecord* record = nullptr;
            ASSERT_TRUE(file->AllocateRecord(nullptr, record));
            taken.push_back(record->GetRecordNumber());
            record->SetStatus(RecordActive);
            file->ReleaseRecord(record);
        }
        EXPECT_EQ(taken, noPrimaryIndex ? (std::vector<int32_t>{11, 12, 13})
                                        : (std::vector<int32_t>{7, 3, 11}));
        Flush(*file);
        file->Close();
        auto again = Reopen();
        EXPECT_NO_THROW(again->Verify());
    }
}

TEST_F(DataFileCacheTest, AFreeChainLeadingToALiveRecordIsNotFollowed) {
    MakeSmallTable(4);
    auto file = Reopen();
    file->SetFreeHead(2);  // record 2 is active
    TRecord* record = nullptr;
    EXPECT_EQ(RaisedCode([&] { file->AllocateRecord(nullptr, record); }), QUARNE_FILECORRUPT);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(file->GetFreeHead(), 2);
    EXPECT_EQ(file->FindCachedRecord(2)->GetUses(), 0);
}

TEST_F(DataFileCacheTest, MissTakesTheReadLockAndAnswersNotOkOnAChange) {
    MakeSmallTable(6);
    auto file = Reopen();
    TFakeRecordCursor cursor;
    cursor.ChangeOnReadLock = 2;
    file->ReleaseRecord(Get(*file, 1, &cursor));  // miss: read lock, no change
    EXPECT_EQ(cursor.ReadLocks, 1);
    file->ReleaseRecord(Get(*file, 1, &cursor));  // hit: no read lock
    EXPECT_EQ(cursor.ReadLocks, 1);
    file->ResetCounts();
    TRecord* record = nullptr;
    EXPECT_FALSE(file->GetRecord(&cursor, 4, 1, false, true, record));  // changed: restart
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(cursor.ReadLocks, 2);
    EXPECT_TRUE(file->Reads.empty());

    // Strict change detection leaves the read lock to the cursor.
    Table.Settings.StrictChangeDetection = true;
    const int before = cursor.ReadLocks;
    file->ReleaseRecord(Get(*file, 5, &cursor));
    EXPECT_EQ(cursor.ReadLocks, before);
}

TEST_F(DataFileCacheTest, RecordsMissingFromTheFileGiveEngineErrors) {
    MakeSmallTable(6);
    auto file = Reopen();
    TRecord* record = nullptr;
    EXPECT_EQ(RaisedCode([&] { file->GetRecord(nullptr, 0, 1, false, false, record); }),
              QUARNE_FILECORRUPT);
    EXPECT_EQ(RaisedCode([&] { file->GetRecord(nullptr, 9, 1, false, false, record); }),
              QUARNE_FILECORRUPT);
    EXPECT_EQ(RaisedCode([&] { file->GetRecord(nullptr, -3, 1, false, false, record); }),
              QUARNE_FILECORRUPT);
    // The next record number is no record yet (an index entry for it is damage): reading it
    // appends nothing.
    EXPECT_EQ(RaisedCode([&] { file->GetRecord(nullptr, 7, 1, false, false, record); }),
              QUARNE_FILECORRUPT);
    EXPECT_EQ(file->GetNextRecordNo(), 7);
    EXPECT_EQ(file->GetCachedCount(), 0);

    // Appended but unwritten records at the end of a run are no short read.
    TRecord* appended = nullptr;
    ASSERT_TRUE(file->AllocateRecord(nullptr, appended));
    file->ReleaseRecord(appended);
    ASSERT_TRUE(file->GetRecord(nullptr, 5, 1, false, true, record));  // 5..7, 7 in memory
    EXPECT_EQ(GetName(*record), "R5");
    file->ReleaseRecord(record);

    // Record 7 dropped before it was written: the file ends at 6. Shared and unlocked that
    // is a read error; exclusive after writing, a record that is not on disk.
    file->ClearCache();
    ASSERT_TRUE(file->AllocateRecord(nullptr, appended));
    EXPECT_EQ(appended->GetRecordNumber(), 8);
    file->ReleaseRecord(appended);
    EXPECT_EQ(RaisedCode([&] { file->GetRecord(nullptr, 7, 1, false, true, record); }),
              QUARNE_READERR);
    file->Exclusive = true;
    Table.Written = true;
    EXPECT_EQ(RaisedCode([&] { file->GetRecord(nullptr, 7, 1, false, true, record); }),
              QUARNE_FILECORRUPT);
}

TEST_F(DataFileCacheTest, PoolKeepsSixtyFourRecords) {
    MakeSmallTable(1);
    auto file = Reopen();
    std::vector<TRecord*> records;
    for (int i = 0; i < 70; ++i)
        records.push_back(file->PopRecord());
    for (TRecord* record : records) {
        EXPECT_EQ(record->GetSize(), SmallRecordSize);
        SetName(*record, "X");
        record->AddUse();
    }
    for (TRecord*& record : records) {
        file->PushRecord(record);
        EXPECT_EQ(record, nullptr);
    }
    // Pooled records come back clean, empty and unused.
    TRecord* record = file->PopRecord();
    EXPECT_FALSE(record->IsDirty());
    EXPECT_EQ(record->GetUses(), 0);
    EXPECT_EQ(record->GetImage()[SmallNameOffset], 0);
    file->PushRecord(record);
    TRecord* none = nullptr;
    file->PushRecord(none);
}

TEST_F(DataFileCacheTest, RecordImageOperations) {
    MakeSmallTable(1);
    auto file = Reopen();
    TRecord* a = file->PopRecord();
    TRecord* b = file->PopRecord();
    a->SetRecordNumber(12);
    EXPECT_EQ(LoadI32LE(a->GetImage() + 1), 12);
    a->SetAutoInc(99);
    EXPECT_TRUE(a->IsDirty());
    SetName(*a, "ALPHA");
    b->SetFieldData(a->GetImage());
    EXPECT_EQ(GetName(*b), "ALPHA");
    EXPECT_EQ(b->GetAutoInc(), 0);  // only the field data
    b->Assign(*a);
    EXPECT_TRUE(b->SameImage(a->GetImage()));
    EXPECT_EQ(b->GetRecordNumber(), 12);
    a->SetStatus(RecordDeleted);
    a->SetFreeLink(5);
    EXPECT_EQ(a->GetFreeLink(), 5);
    a->SetRecordNumber(13);  // a deleted image keeps its link
    EXPECT_EQ(a->GetFreeLink(), 5);
    EXPECT_EQ(b->GetFreeLink(), 0);

    // A stored image scrambles when encrypted and loads back; loading fills the number in.
    std::vector<uint8_t> buffer(SmallRecordSize);
    b->StoreToBuffer(buffer.data());
    EXPECT_FALSE(b->IsDirty());
    EXPECT_TRUE(b->SameImage(buffer.data()));
    b->SetRecordNumber(40);
    b->LoadFromBuffer(buffer.data());
    EXPECT_EQ(LoadI32LE(b->GetImage() + 1), 40);
    EXPECT_EQ(GetName(*b), "ALPHA");

    b->SetSortKeySize(100);
    EXPECT_EQ(b->GetSortKeySize(), 100);
    std::memset(b->GetSortKey(), 7, 100);
    b->SetSize(20);
    EXPECT_EQ(b->GetSize(), 20);
    file->PushRecord(a);
    file->PushRecord(b);
}

TEST_F(DataFileCacheTest, CacheLimitFollowsTheSettings) {
    MakeSmallTable(1);
    Table.Settings.RecordBufferSize = 16384;
    Table.Settings.MaxBufferedRecords = 8192;
    EXPECT_EQ(Reopen()->GetCacheLimit(), 16384 / SmallRecordSize);
    Table.Settings.MaxBufferedRecords = 100;
    EXPECT_EQ(Reopen()->GetCacheLimit(), 100);
    Table.Settings.RecordBufferSize = 10;
    EXPECT_EQ(Reopen()->GetCacheLimit(), 1);
}

TEST_F(DataFileCacheTest, TransactionParksRecordsBeyondTheCacheAndCommitWritesThemInLongRuns) {
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        std::filesystem::remove(FileName);
        auto wide = Create(WideTable(), encrypted);
        Table.TransactionLock = true;
        const int count = 1100;  // more than one 1 MB write of 1,017-byte records
        for (int i = 0; i < count; ++i) {
            TRecord* record = nullptr;
            ASSERT_TRUE(wide->AllocateRecord(nullptr, record));
            SetName(*record, std::string("W") + std::to_string(record->GetRecordNumber()));
            wide->ReleaseRecord(record);
        }
        EXPECT_TRUE(wide->Writes.empty());
        // The cache keeps its room; the older records wait as images.
        EXPECT_EQ(wide->GetCacheCapacity(), wide->GetCacheLimit());
        EXPECT_EQ(wide->GetCachedCount(), wide->GetCacheLimit());
        EXPECT_EQ(wide->GetParkedCount(), count - wide->GetCacheLimit());
        // A parked record reads and changes as a cached one does.
        EXPECT_EQ(NameOf(*wide, 1), "W1");
        TRecord* changed = Get(*wide, 2);
        SetName(*changed, "CHANGED");
        wide->ReleaseRecord(changed);
        std::vector<uint8_t> image(WideRecordSize);
        ASSERT_TRUE(wide->CopyImage(nullptr, 3, 1, false, true, image.data()));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data() + SmallNameOffset + 1)),
                  "W3");
        const uint8_t* peeked = reinterpret_cast<const uint8_t*>(1);
        ASSERT_TRUE(wide->PeekImage(nullptr, 4, peeked));
        EXPECT_EQ(peeked, nullptr);  // not the file's: copied instead
        EXPECT_TRUE(wide->Writes.empty());

        Table.TransactionLock = false;
        EXPECT_TRUE(wide->WriteDirtyRecords());
        EXPECT_EQ(wide->GetParkedCount(), 0);
        // Parked and cached records together, in runs of consecutive numbers.
        const int64_t perWrite = (int64_t{1} << 20) / WideRecordSize;
        EXPECT_EQ(wide->Writes, (std::vector<int64_t>{perWrite * WideRecordSize,
                                                      (count - perWrite) * WideRecordSize}));
        Flush(*wide);
        wide->Close();
        auto again = Reopen();
        EXPECT_NO_THROW(again->Verify());
        EXPECT_EQ(NameOf(*again, 2), "CHANGED");
        for (int r : {1, 3, 1031, 1032, count})
            EXPECT_EQ(NameOf(*again, r), std::string("W") + std::to_string(r));
        again->Close();
    }
}

TEST_F(DataFileCacheTest, ALargerCacheKeepsNoMoreOfATransactionsDirtyRecordsAsObjects) {
    Table.Settings.RecordBufferSize = TSessionSettings{}.RecordBufferSize * 16;
    auto file = Create(SmallTable());
    const int32_t defaultRoom = file->CacheLimitFor(TSessionSettings{});
    Table.TransactionLock = true;
    Append(*file, defaultRoom * 3);
    EXPECT_GT(file->GetCacheLimit(), defaultRoom * 3);
    EXPECT_LE(file->GetCachedCount(), defaultRoom + 1);
    EXPECT_EQ(file->GetCachedCount() + file->GetParkedCount(), defaultRoom * 3);
    // Clean records still fill the larger cache.
    Table.TransactionLock = false;
    Flush(*file);
    for (int r = 1; r <= defaultRoom * 3; ++r)
        EXPECT_EQ(NameOf(*file, r), "R" + std::to_string(r));
    EXPECT_EQ(file->GetCachedCount(), defaultRoom * 3);
}

TEST_F(DataFileCacheTest, ParkedChangesWinOverTheFileAndGoWithARollback) {
    MakeSmallTable(200);
    SmallCache();
    auto file = Reopen();
    Table.TransactionLock = true;
    // Every other record of the first hundred changed: the runs read for the others span
    // the parked ones.
    const auto changed = [](int r) { return r <= 100 && r % 2 == 0; };
    for (int r = 2; r <= 100; r += 2) {
        TRecord* record = Get(*file, r);
        SetName(*record, std::string("C") + std::to_string(r));
        file->ReleaseRecord(record);
    }
    EXPECT_GT(file->GetParkedCount(), 40);
    EXPECT_LE(file->GetCachedCount(), 4);
    // Runs read ahead from the file, in both directions and as copies, pass over the parked
    // records: their images in memory are the newer ones.
    for (int pass = 0; pass < 2; ++pass) {
        for (int r = 1; r <= 200; ++r) {
            TRecord* record = nullptr;
            ASSERT_TRUE(file->GetRecord(nullptr, r, 1, false, true, record));
            EXPECT_EQ(GetName(*record), (changed(r) ? "C" : "R") + std::to_string(r));
            file->ReleaseRecord(record);
        }
        for (int r = 200; r >= 1; --r) {
            TRecord* record = nullptr;
            ASSERT_TRUE(file->GetRecord(nullptr, r, -1, false, true, record));
            EXPECT_EQ(GetName(*record), (changed(r) ? "C" : "R") + std::to_string(r));
            file->ReleaseRecord(record);
        }
        for (int r = 1; r <= 200; ++r) {
            TRecord* target = file->PopRecord();
            uint16_t stored = 0;
            EXPECT_TRUE(file->CopyRecord(nullptr, r, 1, false, true, *target, stored));
            EXPECT_EQ(GetName(*target), (changed(r) ? "C" : "R") + std::to_string(r));
            file->PushRecord(target);
        }
    }
    file->ClearCache();  // what a rollback does
    for (int r = 1; r <= 200; ++r) {
        TRecord* target = file->PopRecord();
        uint16_t stored = 0;
        EXPECT_TRUE(file->CopyRecord(nullptr, r, 1, false, true, *target, stored));
        EXPECT_EQ(GetName(*target), "R" + std::to_string(r));
        file->PushRecord(target);
    }
    EXPECT_EQ(file->GetParkedCount(), 0);
    EXPECT_TRUE(file->Writes.empty());

    // Changed again and committed: every change reaches the file.
    for (int r = 50; r <= 150; ++r) {
        TRecord* record = Get(*file, r);
        SetName(*record, std::string("D") + std::to_string(r));
        file->ReleaseRecord(record);
    }
    Table.TransactionLock = false;
    Flush(*file);
    file->Close();
    auto again = Reopen();
    for (int r : {1, 49, 50, 100, 150, 151, 200})
        EXPECT_EQ(NameOf(*again, r), (r >= 50 && r <= 150 ? "D" : "R") + std::to_string(r));
}

// Both number maps of the caches hold exactly what was added, whatever the numbers.
template <class Map>
void CheckMapHoldsExactlyTheRecordsAdded(TDataFile& owner) {
    TDataFile* file = &owner;
    // Numbers that share probe runs or leaves: sequential ones, far apart ones and the
    // extremes (negative ones too, which a run map keeps in leaves of their own).
    std::vector<int32_t> numbers;
    for (int32_t n = 1; n <= 300; ++n)
        numbers.push_back(n);
    for (int32_t n = 1; n <= 100; ++n)
        numbers.push_back(n * 65536);
    for (int32_t n : {INT32_MAX, INT32_MAX - 1, 200000000, INT32_MIN, -64, -63})
        numbers.push_back(n);
    std::vector<TRecord*> records;
    for (int32_t n : numbers) {
        records.push_back(file->PopRecord());
        records.back()->SetRecordNumber(n);
    }
    Map map;
    std::set<size_t> held;
    const auto check = [&] {
        ASSERT_EQ(map.Size(), held.size());
        std::set<const TRecord*> seen;
        map.ForEach([&](TRecord* r) { ASSERT_TRUE(seen.insert(r).second); });
        ASSERT_EQ(seen.size(), held.size());
        if constexpr (requires { map.ForEachAscending([](TRecord*) {}); }) {
            // The same objects again, by rising numbers.
            std::vector<int32_t> order;
            map.ForEachAscending([&](TRecord* r) {
                ASSERT_EQ(seen.count(r), 1u);
                order.push_back(r->GetRecordNumber());
            });
            ASSERT_EQ(order.size(), held.size());
            ASSERT_TRUE(std::is_sorted(order.begin(), order.end()));
            ASSERT_TRUE(std::adjacent_find(order.begin(), order.end()) == order.end());
        }
        for (size_t i = 0; i < records.size(); ++i) {
            TRecord* found = map.Find(numbers[i]);
            ASSERT_EQ(found, held.count(i) == 1 ? records[i] : nullptr) << numbers[i];
        }
        EXPECT_EQ(map.Find(0), nullptr);
        EXPECT_EQ(map.Find(-5), nullptr);
    };
    check();
    std::mt19937 random(3);
    for (int step = 0; step < 20000; ++step) {
        const size_t i = random() % records.size();
        if (held.count(i) != 0) {
            ASSERT_TRUE(map.Remove(numbers[i], records[i]));
            held.erase(i);
        } else {
            ASSERT_FALSE(map.Remove(numbers[i], records[i]));
            map.Add(numbers[i], records[i]);
            held.insert(i);
        }
        if (step % 500 == 0) check();
    }
    check();
    // Everything in, then everything out in another order: no entry is lost on the way.
    map.Clear();
    held.clear();
    check();
    for (size_t i = 0; i < records.size(); ++i) {
        map.Add(numbers[i], records[i]);
        held.insert(i);
    }
    check();
    std::vector<size_t> order(records.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    for (size_t k = 0; k < order.size(); ++k) {
        ASSERT_TRUE(map.Remove(numbers[order[k]], records[order[k]]));
        held.erase(order[k]);
        if (k % 37 == 0) check();
    }
    check();
    for (TRecord*& record : records)
        file->PushRecord(record);
}

TEST_F(DataFileCacheTest, NumberedMapHoldsExactlyTheRecordsAddedThroughGrowthAndRemovals) {
    MakeSmallTable(0);
    auto file = Reopen();
    {
        SCOPED_TRACE("TNumberedMap");
        CheckMapHoldsExactlyTheRecordsAdded<TNumberedMap<TRecord>>(*file);
    }
    {
        SCOPED_TRACE("TNumberedRunMap");
        CheckMapHoldsExactlyTheRecordsAdded<TNumberedRunMap<TRecord>>(*file);
    }
}

// A scan through a full cache: each number read evicts the oldest. Whole runs of consecutive
// numbers come and go, runs collide in the table and entries are shifted back past entries at
// their home slots; every number of the window stays found, none outside it.
TEST_F(DataFileCacheTest, NumberedMapKeepsASlidingWindowOfConsecutiveNumbers) {
    MakeSmallTable(0);
    auto file = Reopen();
    constexpr int32_t Total = 6000;
    std::vector<TRecord*> records;
    for (int32_t n = 0; n <= Total; ++n) {
        records.push_back(file->PopRecord());
        records.back()->SetRecordNumber(n);
    }
    const auto slide = [&](auto& map, int32_t window) {
        for (int32_t n = 1; n <= Total; ++n) {
            if (n > window) {
                ASSERT_TRUE(map.Remove(n - window, records[n - window]));
            }
            map.Add(n, records[n]);
            if (n % 97 != 0 && n != Total) continue;
            for (int32_t k = std::max(1, n - window - 70); k <= std::min(Total, n + 70); ++k)
                ASSERT_EQ(map.Find(k), k > n - window && k <= n ? records[k] : nullptr)
                    << "window " << window << " at " << n << ", number " << k;
        }
        ASSERT_EQ(map.Size(), static_cast<size_t>(window));
    };
    for (int32_t window : {1, 63, 64, 65, 200, 1500}) {
        TNumberedMap<TRecord> map;
        slide(map, window);
        TNumberedRunMap<TRecord> runs;
        slide(runs, window);
    }
    for (TRecord*& record : records)
        file->PushRecord(record);
}

// Lock bytes across programs.

QUARNE_TEST_CHILD(data_file_locker) {
    CreateFileList();
    TFakeTableContext table;
    TDataFile file(table);
    file.FileName = args.at(0);
    file.Open();
    SetDataFileLockRetryForTests(3, 1);
    std::string line;
    while (ChildReceive(line)) {
        std::istringstream in(line);
        std::string command;
        int32_t n = 0;
        in >> command >> n;
        bool result = false;
        if (command == "record")
            result = file.LockRecord(n);
        else if (command == "unrecord")
            result = file.UnlockRecord(n);
        else if (command == "table")
            result = file.LockTableByte();
        else if (command == "untable")
            result = file.UnlockTableByte();
        ChildSend(result ? "1" : "0");
    }
    file.Close();
    FreeFileList();
    return 0;
}

TEST_F(DataFileCacheTest, LockBytesExcludeOtherPrograms) {
    MakeSmallTable(3);
    auto file = Reopen();
    ASSERT_TRUE(file->LockRecord(2));
    ASSERT_TRUE(file->LockTableByte());
    EXPECT_FALSE(file->LockRecord(0));

    TChildProcess child("data_file_locker", {FileName});
    const auto ask = [&](const std::string& line) {
        child.Send(line);
        return child.Expect();
    };
    EXPECT_EQ(ask("record 2"), "0");
    EXPECT_EQ(ask("record 3"), "1");
    EXPECT_EQ(ask("table"), "0");  // three tries, then false
    EXPECT_TRUE(file->UnlockRecord(2));
    EXPECT_TRUE(file->UnlockTableByte());
    EXPECT_EQ(ask("record 2"), "1");
    EXPECT_EQ(ask("table"), "1");
    EXPECT_FALSE(file->LockRecord(3));
    EXPECT_FALSE(file->LockRecord(2));
    EXPECT_EQ(ask("untable"), "1");
    EXPECT_EQ(ask("unrecord 2"), "1");
    EXPECT_TRUE(file->LockRecord(2));
    EXPECT_FALSE(file->UnlockTableByte());
    child.CloseInput();
    EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace quarne::test
