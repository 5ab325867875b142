// Navigation: first, last, next and prior over small and multi-level trees, record numbers,
// bookmarks, ranges, natural order and views with invisible records.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <numeric>
#include <random>

#include "engine/storage/byte_order.h"
#include "tests/session/navigation_test_support.h"

namespace quarne::test {
namespace {

constexpr int IdField = 1;
constexpr int NameField = 2;
constexpr int ScoreField = 3;

// ID (auto-increment, primary index), NAME string 20 ("ByName", not unique), SCORE integer
// ("ByScore", not unique, descending).
TTableLayout ScoresLayout() {
    TTableLayout layout;
    layout.Fields = {Field(1, "ID", FieldType::Integer, 0, FieldSubType::AutoInc),
                     Field(2, "NAME", FieldType::String, 20),
                     Field(3, "SCORE", FieldType::Integer)};
    layout.Indexes = {TIndexLayout{"", {1}}, TIndexLayout{"ByName", {2}, {}, false},
                      TIndexLayout{"ByScore", {3}, {}, false, true}};
    return layout;
}

// KEYTEXT string 200 as the primary index: about 19 keys a page, so a few hundred records
// make a tree of three levels.
TTableLayout WideLayout(uint8_t compression = 0) {
    TTableLayout layout;
    layout.Fields = {Field(1, "ID", FieldType::Integer, 0, FieldSubType::AutoInc),
                     Field(2, "KEYTEXT", FieldType::String, 200)};
    layout.Indexes = {TIndexLayout{"", {2}, {}, true, false, false, compression}};
    return layout;
}

std::string WideKey(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "K%06d", n);
    return text;
}

class Navigation : public NavigationTest {
protected:
    int32_t AddScore(TDataCursor& cursor, const std::string& name, int32_t score) {
        return AppendWithKeys(cursor, [&](uint8_t* image) {
            PutString(cursor, image, NameField, name);
            PutInteger(cursor, image, ScoreField, score);
        });
    }
    int32_t AddWide(TDataCursor& cursor, int n) {
        return AppendWithKeys(cursor,
                              [&](uint8_t* image) { PutString(cursor, image, 2, WideKey(n)); });
    }
    // The wide table with records for 1..count in a shuffled order; their ids by n.
    std::map<int, int32_t> FillWide(TDataCursor& cursor, int count, uint32_t seed = 7) {
        std::vector<int> order(static_cast<size_t>(count));
        std::iota(order.begin(), order.end(), 1);
        std::shuffle(order.begin(), order.end(), std::mt19937(seed));
        std::map<int, int32_t> ids;
        std::vector<uint8_t> image;
        for (int n : order) {
            const int32_t recordNo = AddWide(cursor, n);
            (void)recordNo;
            ids[n] = cursor.GetTable()->GetLastAutoInc();
        }
        return ids;
    }
    std::vector<uint8_t> Buffer(TDataCursor& cursor) {
        return std::vector<uint8_t>(cursor.GetCursorRecordSize());
    }
};

TEST_F(Navigation, EmptyTableAndEmptyRangeHoldNoRecord) {
    CreateTable(*Directory, "Scores", ScoresLayout());
    auto cursor = OpenCursor("Scores");
    std::vector<uint8_t> buffer = Buffer(*cursor);
    for (uint8_t slot : {uint8_t{0}, uint8_t{2}, TDataCursor::NaturalOrderSlot}) {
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
    AddScore(*cursor, "Ann", 10);
    AddScore(*cursor, "Cid", 30);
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
    EXPECT_TRUE(ScanIds(*cursor).empty());
    cursor->ResetRange();
    EXPECT_EQ(ScanIds(*cursor).size(), 2u);
}

TEST_F(Navigation, SmallTreeInEveryIndex) {
    CreateTable(*Directory, "Scores", ScoresLayout());
    auto cursor = OpenCursor("Scores");
    const int32_t bea = AddScore(*cursor, "Bea", 20);
    const int32_t ann = AddScore(*cursor, "Ann", 30);
    const int32_t cid = AddScore(*cursor, "Cid", 10);
    const int32_t ann2 = AddScore(*cursor, "Ann", 5);
    (void)bea;
    (void)ann;
    (void)cid;
    (void)ann2;
    // Record ids are 1..4 in the order of the appends.
    cursor->SwitchIndex(0);
    EXPECT_EQ(ScanIds(*cursor), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(ScanIdsBackward(*cursor), (std::vector<int32_t>{4, 3, 2, 1}));
    cursor->SetIndexName("byname");  // any case
    EXPECT_EQ(cursor->GetIndexSlotNumber(), 1);
    // Equal names keep the order of their record ids.
    EXPECT_EQ(ScanIds(*cursor), (std::vector<int32_t>{2, 4, 1, 3}));
    cursor->SetIndexName("ByScore");
    EXPECT_EQ(ScanIds(*cursor), (std::vector<int32_t>{2, 1, 3, 4}));
    EXPECT_EQ(ScanIdsBackward(*cursor), (std::vector<int32_t>{4, 3, 1, 2}));
    cursor->SwitchIndex(TDataCursor::NaturalOrderSlot);
    EXPECT_EQ(ScanIds(*cursor), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(cursor->GetRecordCount(), 4);

    EXPECT_EQ(RaisedCode([&] { cursor->SetIndexName("NoSuchIndex"); }), QUARNE_INVALIDINDEXNAME);
}

TEST_F(Navigation, MultiLevelTreeAcrossPageBoundaries) {
    CreateTable(*Directory, "Wide", WideLayout());
    auto cursor = OpenCursor("Wide");
    const int count = 700;
    const std::map<int, int32_t> ids = FillWide(*cursor, count);
    cursor->SwitchIndex(0);
    ASSERT_EQ(cursor->GetRecordCount(), count);

    std::vector<int32_t> expected;
    for (const auto& [n, id] : ids)
        expected.push_back(id);
    EXPECT_EQ(ScanIds(*cursor), expected);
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

TEST_F(Navigation, CompressedLeavesNavigateAlike) {
    CreateTable(*Directory, "Packed", WideLayout(3));
    auto cursor = OpenCursor("Packed");
    const std::map<int, int32_t> ids = FillWide(*cursor, 900, 11);
    std::vector<int32_t> expected;
    for (const auto& [n, id] : ids)
        expected.push_back(id);
    EXPECT_EQ(ScanIds(*cursor), expected);
    std::vector<uint8_t> buffer = Buffer(*cursor);
    for (int n : {1, 450, 451, 900}) {
        ASSERT_TRUE(cursor->SetToRecNo(n));
        ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), false), 0);
        EXPECT_EQ(GetRecordId(buffer.data()), ids.at(n));
    }
}

TEST_F(Navigation, BookmarksOfLiveAndDeletedRecords) {
    CreateTable(*Directory, "Wide", WideLayout());
    auto cursor = OpenCursor("Wide");
    const std::map<int, int32_t> ids = FillWide(*cursor, 120);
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
    DeleteWithKeys(*cursor, recordNo);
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
    cursor->SwitchIndex(TDataCursor::NaturalOrderSlot);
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

TEST_F(Navigation, RangesInAscendingAndDescendingIndexes) {
    CreateTable(*Directory, "Scores", ScoresLayout());
    auto cursor = OpenCursor("Scores");
    const char* names[] = {"Ada", "Bob", "Bea", "Cal", "Bo", "Dee", "Bob"};
    for (int i = 0; i < 7; ++i)
        AddScore(*cursor, names[i], (i + 1) * 10);
    std::vector<uint8_t> from = Buffer(*cursor), to = Buffer(*cursor);

    cursor->SetIndexName("ByName");
    PutString(*cursor, from.data(), NameField, "Bea");
    PutString(*cursor, to.data(), NameField, "Bob");
    cursor->SetRange(false, from.data(), 1, to.data(), 1);
    // Bea (3), Bo (5), Bob (2), Bob (7): both Bob keys lie inside the padded end.
    EXPECT_EQ(cursor->GetRecordCount(), 4);
    EXPECT_EQ(ScanIds(*cursor), (std::vector<int32_t>{3, 5, 2, 7}));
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
    EXPECT_EQ(ScanIds(*cursor), (std::vector<int32_t>{1, 3, 5, 2, 7}));
    cursor->SetRange(false, from.data(), 1, nullptr, 1);
    EXPECT_EQ(ScanIds(*cursor), (std::vector<int32_t>{3, 5, 2, 7, 4, 6}));

    // The descending index: the start is the higher score.
    cursor->SetIndexName("ByScore");
    EXPECT_FALSE(cursor->IsRangeActive());
    PutInteger(*cursor, from.data(), ScoreField, 50);
    PutInteger(*cursor, to.data(), ScoreField, 20);
    cursor->SetRange(false, from.data(), 1, to.data(), 1);
    EXPECT_EQ(ScanIds(*cursor), (std::vector<int32_t>{5, 4, 3, 2}));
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
TEST_F(Navigation, ASeekIntoARangeReadsAsSetRangeAndTheFirstReadDo) {
    struct TTable {
        std::string Name;
        TTableLayout Layout;
        int Keys;     // distinct keys 1..Keys
        int Copies;   // records per key
    };
    const std::vector<TTable> tables = {{"Wide", WideLayout(), 300, 1},
                                        {"Scores", ScoresLayout(), 30, 25}};
    for (const TTable& table : tables) {
        SCOPED_TRACE(table.Name);
        CreateTable(*Directory, table.Name, table.Layout);
        auto reference = OpenCursor(table.Name);
        const bool wide = table.Name == "Wide";
        std::vector<int> order;
        for (int n = 1; n <= table.Keys; ++n)
            for (int copy = 0; copy < table.Copies; ++copy) order.push_back(n);
        std::shuffle(order.begin(), order.end(), std::mt19937(11));
        // The index order: by key, equal keys by record id (the order of the appends).
        std::vector<std::pair<int, int32_t>> model;
        for (int n : order) {
            if (wide)
                AddWide(*reference, n);
            else
                AddScore(*reference, WideKey(n), n);
            model.emplace_back(n, reference->GetTable()->GetLastAutoInc());
        }
        std::sort(model.begin(), model.end());
        auto seeking = OpenCursor(table.Name);
        auto beginning = OpenCursor(table.Name);
        for (TDataCursor* c : {reference.get(), seeking.get(), beginning.get()})
            c->SetIndexName(wide ? "" : "ByName");
        // Switched from natural order to the index together with each range.
        auto switching = OpenCursor(table.Name);
        const uint8_t slot = reference->GetIndexSlotNumber();
        const int field = wide ? 2 : NameField;
        std::vector<uint8_t> from = Buffer(*reference), to = Buffer(*reference);
        std::vector<uint8_t> expected = Buffer(*reference), got = Buffer(*reference);
        const auto rest = [&](TDataCursor& c, bool forward) {
            std::vector<int32_t> ids;
            std::vector<uint8_t> record = Buffer(c);
            while ((forward ? c.GetNextRecord(record.data()) : c.GetPriorRecord(record.data())) == 0)
                ids.push_back(GetRecordId(record.data()));
            return ids;
        };
        for (int start = 0; start <= table.Keys + 1; ++start) {
            for (int length : {-1, 0, 1, 2, 18, 19, 20, 45, 400}) {
                if (length > 2 && start % 5 != 0) continue;
                SCOPED_TRACE(std::to_string(start) + " +" + std::to_string(length));
                PutString(*reference, from.data(), field, WideKey(start));
                PutString(*reference, to.data(), field, WideKey(start + length));
                std::vector<int32_t> inRange;
                for (const auto& [n, id] : model)
                    if (n >= start && n <= start + length) inRange.push_back(id);
                reference->SetRange(false, from.data(), 1, to.data(), 1);
                ASSERT_EQ(reference->GetRecordCount(), static_cast<int32_t>(inRange.size()));
                EXPECT_EQ(ScanIds(*reference), inRange);
                reference->SetToBegin();
                const int16_t first = reference->GetNextRecord(expected.data());
                const int16_t result =
                    seeking->SeekRange(false, from.data(), 1, to.data(), 1, got.data());
                ASSERT_EQ(result, first);
                EXPECT_EQ(GetRecordId(got.data()), GetRecordId(expected.data()));
                EXPECT_EQ(seeking->GetRecordCount(), reference->GetRecordCount());
                EXPECT_EQ(seeking->GetRecNo(), reference->GetRecNo());
                EXPECT_EQ(seeking->IsEof(), reference->IsEof());
                const std::vector<int32_t> after = rest(*reference, true);
                EXPECT_EQ(rest(*seeking, true), after);
                EXPECT_EQ(rest(*seeking, false), rest(*reference, false));
                // Back at BOF by reading: the whole range again.
                EXPECT_EQ(rest(*seeking, true), inRange);

                beginning->SetRangeAtBegin(false, from.data(), 1, to.data(), 1);
                reference->SetToBegin();
                EXPECT_EQ(beginning->IsBof(), reference->IsBof());
                EXPECT_EQ(beginning->IsEof(), reference->IsEof());
                EXPECT_EQ(beginning->GetRecNo(), reference->GetRecNo());
                EXPECT_EQ(beginning->GetRecordCount(), reference->GetRecordCount());
                EXPECT_EQ(rest(*beginning, true), rest(*reference, true));
                switching->SwitchIndex(TDataCursor::NaturalOrderSlot);
                (void)switching->GetNextRecord(got.data());
                switching->SwitchIndexAtRange(slot, false, from.data(), 1, to.data(), 1);
                EXPECT_EQ(switching->GetIndexSlotNumber(), slot);
                EXPECT_TRUE(switching->IsBof());
                EXPECT_EQ(switching->GetRecordCount(), static_cast<int32_t>(inRange.size()));
                EXPECT_EQ(rest(*switching, true), inRange);
                // SetToBegin from BOF, from EOF and from a record in between.
                for (int reads : {0, 1, 2}) {
                    beginning->SetToBegin();
                    for (int i = 0; i < reads; ++i) (void)beginning->GetNextRecord(got.data());
                    beginning->SetToBegin();
                    reference->SetToBegin();
                    EXPECT_EQ(beginning->GetRecNo(), reference->GetRecNo());
                    EXPECT_EQ(rest(*beginning, true), inRange);
                }
            }
        }
    }
}

TEST_F(Navigation, NaturalOrderSkipsDeletedRecords) {
    CreateTable(*Directory, "Scores", ScoresLayout());
    auto cursor = OpenCursor("Scores");
    for (int i = 1; i <= 10; ++i)
        AddScore(*cursor, std::string("N").append(std::to_string(i)), i);
    cursor->SwitchIndex(TDataCursor::NaturalOrderSlot);
    for (int32_t r : {1, 2, 4, 5, 7, 8, 10})
        DeleteWithKeys(*cursor, r);
    EXPECT_EQ(cursor->GetRecordCount(), 3);
    EXPECT_EQ(ScanIds(*cursor), (std::vector<int32_t>{3, 6, 9}));
    cursor->SetToEnd();
    std::vector<uint8_t> buffer = Buffer(*cursor);
    ASSERT_EQ(cursor->GetPriorRecord(buffer.data()), 0);
    EXPECT_EQ(cursor->GetRecNo(), 3);
    EXPECT_EQ(cursor->GetPhysicalRecNo(), 9);
    ASSERT_TRUE(cursor->SetToRecNo(2));
    EXPECT_EQ(cursor->GetPhysicalRecNo(), 6);

    // A new record takes a deleted slot and appears there.
    const int32_t reused = AddScore(*cursor, "New", 99);
    EXPECT_LE(reused, 10);
    cursor->SwitchIndex(0);
    EXPECT_EQ(ScanIds(*cursor), (std::vector<int32_t>{3, 6, 9, 11}));
    cursor->SwitchIndex(TDataCursor::NaturalOrderSlot);
    EXPECT_EQ(cursor->GetRecordCount(), 4);
    // A fresh cursor builds its view from the identity index.
    auto fresh = OpenCursor("Scores");
    fresh->SwitchIndex(TDataCursor::NaturalOrderSlot);
    EXPECT_EQ(fresh->GetRecordCount(), 4);
    std::vector<int32_t> ids = ScanIds(*fresh);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int32_t>{3, 6, 9, 11}));
}

// The natural order's view is built again at every switch back from an index (its live
// records kept in full while no record is deleted): what changed meanwhile shows, the
// ordinals count the live records.
TEST_F(Navigation, SwitchesBackToNaturalOrderShowWhatChangedInTheIndexsOrder) {
    CreateTable(*Directory, "Scores", ScoresLayout());
    auto cursor = OpenCursor("Scores");
    for (int i = 1; i <= 40; ++i) AddScore(*cursor, "N" + std::to_string(i), i);
    cursor->SwitchIndex(TDataCursor::NaturalOrderSlot);
    std::set<int32_t> live;
    for (int32_t r = 1; r <= 40; ++r) live.insert(r);
    struct TStep {
        const char* Name;
        std::function<void()> InIndexOrder;
    };
    const std::vector<TStep> steps = {
        {"nothing", [] {}},
        {"three appended", [&] {
             for (int i = 0; i < 3; ++i) live.insert(AddScore(*cursor, "A" + std::to_string(i), 100 + i));
         }},
        {"one deleted", [&] {
             DeleteWithKeys(*cursor, 5);
             live.erase(5);
         }},
        {"nothing after the delete", [] {}},
        {"one appended again", [&] { live.insert(AddScore(*cursor, "B", 200)); }},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Name);
        for (int round = 0; round < 2; ++round) {
            cursor->SwitchIndex(0);
            if (round == 0) step.InIndexOrder();
            cursor->SwitchIndex(TDataCursor::NaturalOrderSlot);
            EXPECT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(live.size()));
            int32_t ordinal = 0;
            for (const int32_t r : live) {
                ++ordinal;
                ASSERT_EQ(cursor->SetToPhysicalRecNo(r), r);
                EXPECT_EQ(cursor->GetRecNo(), ordinal) << r;
            }
        }
    }
}

TEST_F(Navigation, InvisibleEntriesDoNotCount) {
    CreateTable(*Directory, "Wide", WideLayout());
    auto cursor = OpenCursor("Wide");
    const std::map<int, int32_t> ids = FillWide(*cursor, 200);
    std::map<int32_t, int> byId;
    for (const auto& [n, id] : ids)
        byId[id] = n;
    // Records are numbered like their ids here: show only the multiples of 3 of n.
    TNavigationTestAccess::FilterView(*cursor,
                                      [&](int32_t recordNo) { return byId.at(recordNo) % 3 == 0; });
    std::vector<uint8_t> buffer = Buffer(*cursor);
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(GetString(*cursor, buffer.data(), 2), WideKey(3));
    cursor->Skip(3);
    ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), false), 0);
    EXPECT_EQ(GetString(*cursor, buffer.data(), 2), WideKey(12));
    cursor->Skip(-2);
    ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), false), 0);
    EXPECT_EQ(GetString(*cursor, buffer.data(), 2), WideKey(6));
    int seen = 0;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(buffer.data()) == 0) {
        ++seen;
        ASSERT_EQ(byId.at(GetRecordId(buffer.data())) % 3, 0);
    }
    EXPECT_EQ(seen, 66);
    EXPECT_EQ(cursor->GetRecordCount(), 66);
    // The last visible record, and a search that lands on an invisible key moves on.
    cursor->SetToEnd();
    ASSERT_EQ(cursor->GetPriorRecord(buffer.data()), 0);
    EXPECT_EQ(GetString(*cursor, buffer.data(), 2), WideKey(198));
    std::vector<uint8_t> key = Buffer(*cursor);
    PutString(*cursor, key.data(), 2, WideKey(100));
    EXPECT_FALSE(cursor->Find(false, key.data(), 1, true, 0, buffer.data()));
    EXPECT_EQ(GetString(*cursor, buffer.data(), 2), WideKey(102));
    PutString(*cursor, key.data(), 2, WideKey(99));
    EXPECT_TRUE(cursor->Find(false, key.data(), 1, false, 0, buffer.data()));
    EXPECT_EQ(GetString(*cursor, buffer.data(), 2), WideKey(99));
    // Nothing visible after the key: the last visible record, at EOF, comes back.
    PutString(*cursor, key.data(), 2, WideKey(199));
    EXPECT_FALSE(cursor->Find(false, key.data(), 1, true, 0, buffer.data()));
    EXPECT_EQ(GetString(*cursor, buffer.data(), 2), WideKey(198));
}

TEST_F(Navigation, ReadRecordBlockAndCurrentRecordStates) {
    CreateTable(*Directory, "Wide", WideLayout());
    auto cursor = OpenCursor("Wide");
    FillWide(*cursor, 30);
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
    ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), true), 0);
    EXPECT_EQ(cursor->GetLockedRecordNo(), cursor->GetPhysicalRecNo());
    cursor->UnlockRecord(0);
}

TEST_F(Navigation, ChangingTheIndexKeepsTheCurrentRecord) {
    CreateTable(*Directory, "Scores", ScoresLayout());
    auto cursor = OpenCursor("Scores");
    const char* names[] = {"Ada", "Eve", "Dan", "Bob", "Cy"};
    for (int i = 0; i < 5; ++i)
        AddScore(*cursor, names[i], 10 * i);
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
    cursor->SwitchIndex(TDataCursor::NaturalOrderSlot);
    ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), false), 0);
    EXPECT_EQ(GetString(*cursor, buffer.data(), NameField), "Cy");
    EXPECT_EQ(cursor->GetRecNo(), 5);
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

TEST_F(Navigation, CloneOfTheCurrentRecordAndReadAhead) {
    CreateTable(*Directory, "Scores", ScoresLayout());
    auto cursor = OpenCursor("Scores");
    for (int i = 0; i < 40; ++i)
        AddScore(*cursor, std::string("N").append(std::to_string(i)), i);
    std::vector<uint8_t> buffer = Buffer(*cursor), clone = Buffer(*cursor);
    ASSERT_TRUE(cursor->SetToRecNo(7));
    ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), false), 0);
    ASSERT_EQ(cursor->CloneCurrentRecord(clone.data()), 0);
    EXPECT_EQ(GetString(*cursor, clone.data(), NameField), "N6");
    EXPECT_EQ(GetInteger(*cursor, clone.data(), ScoreField), 6);
    EXPECT_EQ(GetRecordId(clone.data()), 0);  // a new record gets its own id
    EXPECT_EQ(clone[0], 0);

    // In the primary index record numbers run on with the keys: the whole leaf ahead
    // counts; at the last entry only the record itself.
    EXPECT_EQ(cursor->CountVisibleAhead(10, 1), 10);
    EXPECT_EQ(cursor->CountVisibleAhead(100, 1), 34);
    EXPECT_EQ(cursor->CountVisibleAhead(100, 2), 7);
    cursor->SetIndexName("ByScore");  // descending: record numbers fall
    ASSERT_TRUE(cursor->SetToRecNo(1));
    EXPECT_EQ(cursor->CountVisibleAhead(5, 1), 1);
    cursor->SwitchIndex(TDataCursor::NaturalOrderSlot);
    DeleteWithKeys(*cursor, 20);
    ASSERT_TRUE(cursor->SetToRecNo(15));
    EXPECT_EQ(cursor->GetPhysicalRecNo(), 15);
    // In natural order up to the farthest record of the view in the window (40), across the
    // deleted 20, which is read along but never shown.
    EXPECT_EQ(cursor->CountVisibleAhead(100, 1), 26);
    EXPECT_EQ(cursor->CountVisibleAhead(6, 1), 5);  // 16..19: the deleted 20 ends the window
    EXPECT_EQ(cursor->CountVisibleAhead(3, 1), 3);
    EXPECT_EQ(cursor->CountVisibleAhead(100, 2), 15);
}

}  // namespace
}  // namespace quarne::test
