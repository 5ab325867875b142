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

using Navigation = NavigationTest;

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

// Searches through leaves read from the file (the cache dropped before each, two pages a
// slot): every key, the keys between and around them, and runs of equal keys in a
// descending index that cross leaves, each found with the ordinal and neighbours the model
// has.
TEST_F(Navigation, FindsThroughLeavesReadFromTheFile) {
    CreateTable(*Directory, "Scores", ScoresLayout());
    CreateTable(*Directory, "Wide", WideLayout());
    auto scores = OpenCursor("Scores");
    auto wide = OpenCursor("Wide");
    // Scores 2, 4, ..., 60, 40 records each: a run of equal keys spans leaves.
    std::vector<int> order;
    for (int s = 2; s <= 60; s += 2)
        for (int copy = 0; copy < 40; ++copy) order.push_back(s);
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    std::vector<std::pair<int, int32_t>> model;  // score, record id
    for (int s : order) {
        AddScore(*scores, "N" + std::to_string(s), s);
        model.emplace_back(s, scores->GetTable()->GetLastAutoInc());
    }
    const std::map<int, int32_t> wideIds = FillWide(*wide, 600, 3);
    Session->RecordBufferSize = 16384;
    const auto dropCaches = [](TDataCursor& c) {
        c.GetTable()->GetIndexFile().DiscardPages(false);
        c.GetTable()->GetDataFile().ClearCache();
    };
    std::vector<uint8_t> probe = Buffer(*scores), got = Buffer(*scores);

    scores->SetIndexName("ByScore");
    for (int s = 0; s <= 62; ++s) {
        SCOPED_TRACE("score " + std::to_string(s));
        dropCaches(*scores);
        std::fill(probe.begin(), probe.end(), 0);
        PutInteger(*scores, probe.data(), ScoreField, s);
        const bool found = scores->Find(false, probe.data(), 1, true, 0, got.data());
        // Descending: the first record at or below the score, else (past the end) the last.
        int32_t above = 0;
        int atOrBelow = 0;
        for (const auto& [score, id] : model) {
            above += score > s ? 1 : 0;
            if (score <= s) atOrBelow = std::max(atOrBelow, score);
        }
        EXPECT_EQ(found, s % 2 == 0 && s >= 2 && s <= 60);
        EXPECT_EQ(GetInteger(*scores, got.data(), ScoreField), atOrBelow != 0 ? atOrBelow : 2);
        EXPECT_EQ(scores->GetRecNo(), atOrBelow != 0 ? above + 1 : static_cast<int32_t>(model.size()));
        if (atOrBelow != 0 && above > 0) {
            ASSERT_EQ(scores->GetPriorRecord(got.data()), 0);
            EXPECT_EQ(GetInteger(*scores, got.data(), ScoreField), atOrBelow + 2);
            EXPECT_EQ(scores->GetRecNo(), above);
        }
        // The run of the score as a range, its bounds found through the file's leaves.
        dropCaches(*scores);
        scores->SetRange(false, probe.data(), 1, probe.data(), 1);
        EXPECT_EQ(scores->GetRecordCount(), s % 2 == 0 && s >= 2 && s <= 60 ? 40 : 0);
        scores->ResetRange();
    }

    std::vector<uint8_t> wideProbe = Buffer(*wide), wideGot = Buffer(*wide);
    const auto findWide = [&](const std::string& key) {
        dropCaches(*wide);
        std::fill(wideProbe.begin(), wideProbe.end(), 0);
        PutString(*wide, wideProbe.data(), 2, key);
        return wide->Find(false, wideProbe.data(), 1, true, 0, wideGot.data());
    };
    for (int n = 0; n <= 601; ++n) {
        SCOPED_TRACE("wide " + std::to_string(n));
        // Every key, and one just after it that sorts before the next.
        EXPECT_EQ(findWide(WideKey(n)), n >= 1 && n <= 600);
        const int at = std::clamp(n, 1, 600);
        EXPECT_EQ(GetRecordId(wideGot.data()), wideIds.at(at));
        EXPECT_EQ(wide->GetRecNo(), at);
        if (n >= 1 && n < 600) {
            ASSERT_EQ(wide->GetNextRecord(wideGot.data()), 0);
            EXPECT_EQ(GetRecordId(wideGot.data()), wideIds.at(n + 1));
            EXPECT_FALSE(findWide(WideKey(n) + "A"));
            EXPECT_EQ(GetRecordId(wideGot.data()), wideIds.at(n + 1));
            EXPECT_EQ(wide->GetRecNo(), n + 1);
        }
    }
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

// In an order whose records lie apart in the file, a step that misses the cache reads the
// records of the leaf's next entries with it, within the range; they are read as they stand,
// a change made meanwhile through another cursor included.
TEST_F(Navigation, RecordsLyingApartAreReadAheadAsTheyStand) {
    CreateTable(*Directory, "Scores", ScoresLayout());
    auto cursor = OpenCursor("Scores");
    std::vector<int> order(120);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    char name[8];
    for (int n : order) {
        std::snprintf(name, sizeof name, "N%03d", n);
        AddScore(*cursor, name, n);
    }
    // Opened again: nothing cached, every record read from the file.
    cursor.reset();
    cursor = OpenCursor("Scores");
    cursor->SetIndexName("ByName");
    std::vector<uint8_t> buffer = Buffer(*cursor);
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    // The entries ahead name the records of N000, N001 ... in the leaf, each one's own.
    std::vector<int32_t> numbers(200);
    const int32_t first = cursor->GetPhysicalRecNo();
    const int32_t ahead = cursor->RecordsAhead(first, 10, 1, numbers.data());
    ASSERT_EQ(ahead, 10);
    for (int i = 0; i < ahead; ++i) {
        const auto at = std::find(order.begin(), order.end(), i);
        EXPECT_EQ(numbers[static_cast<size_t>(i)], 1 + (at - order.begin())) << i;
    }
    EXPECT_EQ(cursor->RecordsAhead(first, 10, 2, numbers.data()), 1);
    EXPECT_EQ(cursor->RecordsAhead(first + 1000, 10, 1, numbers.data()), 0);  // not its record

    // Another cursor of the session renames N005 (its place in the order kept) while the
    // first has read N000..N004 of a run that holds it.
    auto other = OpenCursor("Scores");
    other->SetIndexName("ByName");
    std::vector<uint8_t> record = Buffer(*other);
    other->InitRecord(record.data());
    PutString(*other, record.data(), 2, "N005");
    ASSERT_TRUE(other->Find(false, record.data(), 1, false, 0, record.data()));
    std::vector<std::string> names{GetString(*cursor, buffer.data(), 2)};
    for (int i = 1; i < 5; ++i) {
        ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
        names.push_back(GetString(*cursor, buffer.data(), 2));
    }
    ASSERT_EQ(other->GetCurrentRecord(record.data(), true), 0);
    PutString(*other, record.data(), 2, "N005x");
    other->ModifyRecord(record.data(), true, true);
    while (cursor->GetNextRecord(buffer.data()) == 0) names.push_back(GetString(*cursor, buffer.data(), 2));
    ASSERT_EQ(names.size(), 120u);
    for (int i = 0; i < 120; ++i) {
        std::snprintf(name, sizeof name, "N%03d", i);
        EXPECT_EQ(names[static_cast<size_t>(i)], i == 5 ? "N005x" : name);
    }
    // Backward, and within a range: no entry past its bounds.
    std::vector<std::string> backward;
    cursor->SetToEnd();
    while (cursor->GetPriorRecord(buffer.data()) == 0) backward.push_back(GetString(*cursor, buffer.data(), 2));
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, names);
    std::vector<uint8_t> low = Buffer(*cursor), high = Buffer(*cursor);
    cursor->InitRecord(low.data());
    cursor->InitRecord(high.data());
    PutString(*cursor, low.data(), 2, "N010");
    PutString(*cursor, high.data(), 2, "N013");
    cursor->SetRange(false, low.data(), 1, high.data(), 1);
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(GetString(*cursor, buffer.data(), 2), "N010");
    EXPECT_EQ(cursor->RecordsAhead(cursor->GetPhysicalRecNo(), 50, 1, numbers.data()), 4);
    int inRange = 1;
    while (cursor->GetNextRecord(buffer.data()) == 0) ++inRange;
    EXPECT_EQ(inRange, 4);
    cursor->SetToEnd();
    ASSERT_EQ(cursor->GetPriorRecord(buffer.data()), 0);
    EXPECT_EQ(GetString(*cursor, buffer.data(), 2), "N013");
    EXPECT_EQ(cursor->RecordsAhead(cursor->GetPhysicalRecNo(), 50, 2, numbers.data()), 4);
}

}  // namespace
}  // namespace quarne::test
