// Restart on change: a page or record fetch that finds, on a cache miss, that another program
// changed the table makes the running walk start again from the root with fresh counts. A
// cursor whose cache misses report a change on the n-th miss checks every point of every
// walk; a child program that changes the table between two steps checks the real thing.
#include <algorithm>
#include <iterator>
#include <set>
#include <sstream>

#include "tests/session/navigation_test_support.h"
#include "tests/support/child_process.h"

namespace quarne::test {
namespace {

std::string WideKey(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "K%06d", n);
    return text;
}

TTableLayout WideLayout() {
    TTableLayout layout;
    layout.Fields = {Field(1, "ID", FieldType::Integer, 0, FieldSubType::AutoInc),
                     Field(2, "KEYTEXT", FieldType::String, 200)};
    layout.Indexes = {TIndexLayout{"", {2}}};
    return layout;
}

int32_t AddWide(TDataCursor& cursor, int n) {
    return AppendWithKeys(cursor, [&](uint8_t* image) { PutString(cursor, image, 2, WideKey(n)); });
}

// Deletes the record whose key is WideKey(n); false when there is none.
bool DeleteWide(TDataCursor& cursor, int n) {
    std::vector<uint8_t> probe(cursor.GetCursorRecordSize());
    PutString(cursor, probe.data(), 2, WideKey(n));
    if (!cursor.Find(false, probe.data(), 1, false, 0, nullptr)) return false;
    DeleteWithKeys(cursor, cursor.GetPhysicalRecNo());
    return true;
}

// A cursor whose cache misses report a change by another program on the n-th one.
class TMissReportingCursor : public TDataCursor {
public:
    using TDataCursor::TDataCursor;
    bool ReadLockTable() override {
        const bool changed = TDataCursor::ReadLockTable();
        ++Misses;
        return changed || Misses == ReportOn;
    }
    int Misses = 0;
    int ReportOn = 0;  // 0: never
};

class NavigationRestart : public NavigationTest {
protected:
    void SetUp() override {
        NavigationTest::SetUp();
        CreateTable(*Directory, "Wide", WideLayout());
        auto writer = OpenCursor("Wide");
        for (int n = 1; n <= Count; ++n)
            AddWide(*writer, n * 2);
        writer->Close(false);
        // Two pages a slot and a few dozen records: walks miss all the time.
        Session->RecordBufferSize = 16384;
    }
    std::unique_ptr<TMissReportingCursor> OpenHooked() {
        auto cursor = std::make_unique<TMissReportingCursor>(Directory);
        cursor->SetTableName("Wide");
        cursor->Open();
        return cursor;
    }
    static void DropCaches(TDataCursor& cursor) {
        cursor.GetTable()->GetIndexFile().DiscardPages(false);
        cursor.GetTable()->GetDataFile().ClearCache();
    }
    std::string CurrentKey(TDataCursor& cursor) {
        std::vector<uint8_t> buffer(cursor.GetCursorRecordSize());
        if (cursor.GetCurrentRecord(buffer.data(), false) != 0) return "-";
        return GetString(cursor, buffer.data(), 2) + "@" + std::to_string(cursor.GetRecNo());
    }

    static constexpr int Count = 400;
};

// Each operation from a fixed start, once without reported changes and then with a change
// reported on its first, second, ... miss: the outcome is the same every time.
TEST_F(NavigationRestart, EveryMissOfEveryWalkMayRestartIt) {
    auto cursor = OpenHooked();
    std::vector<uint8_t> buffer(cursor->GetCursorRecordSize());
    std::vector<uint8_t> from(cursor->GetCursorRecordSize()), to(cursor->GetCursorRecordSize());
    PutString(*cursor, from.data(), 2, WideKey(101));
    PutString(*cursor, to.data(), 2, WideKey(600));

    struct TOperation {
        const char* Name;
        std::function<void()> Prepare;
        std::function<std::string()> Run;
    };
    const std::vector<TOperation> operations = {
        {"SetToRecNo", [&] { cursor->ResetRange(); },
         [&] {
             const bool on = cursor->SetToRecNo(333);
             return std::to_string(on) + CurrentKey(*cursor);
         }},
        {"NextAcrossLeaves",
         [&] {
             cursor->ResetRange();
             cursor->SetToRecNo(19);
         },
         [&] {
             std::string keys;
             for (int i = 0; i < 4; ++i) {
                 cursor->GetNextRecord(buffer.data());
                 keys += CurrentKey(*cursor) + " ";
             }
             return keys;
         }},
        {"PriorAcrossLeaves",
         [&] {
             cursor->ResetRange();
             cursor->SetToRecNo(41);
         },
         [&] {
             std::string keys;
             for (int i = 0; i < 4; ++i) {
                 cursor->GetPriorRecord(buffer.data());
                 keys += CurrentKey(*cursor) + " ";
             }
             return keys;
         }},
        {"Find",
         [&] {
             cursor->ResetRange();
             cursor->SetToBegin();
         },
         [&] {
             std::vector<uint8_t> probe(cursor->GetCursorRecordSize());
             PutString(*cursor, probe.data(), 2, WideKey(517));
             const bool found = cursor->Find(false, probe.data(), 1, true, 0, nullptr);
             return std::to_string(found) + CurrentKey(*cursor);
         }},
        {"RangeBounds", [&] { cursor->ResetRange(); },
         [&] {
             cursor->SetRange(false, from.data(), 1, to.data(), 1);
             const int32_t count = cursor->GetRecordCount();
             return std::to_string(count) + " " + CurrentKey(*cursor);
         }},
        {"LastInRange", [&] { cursor->SetRange(false, from.data(), 1, to.data(), 1); },
         [&] {
             cursor->SetToEnd();
             cursor->GetPriorRecord(buffer.data());
             return CurrentKey(*cursor);
         }},
        {"NaturalOrder", [&] { cursor->SwitchIndex(TDataCursor::NaturalOrderSlot); },
         [&] {
             const bool on = cursor->SetToRecNo(250);
             cursor->SwitchIndex(0);
             return std::to_string(on) + CurrentKey(*cursor);
         }},
    };
    for (const TOperation& operation : operations) {
        SCOPED_TRACE(operation.Name);
        cursor->ReportOn = 0;
        operation.Prepare();
        DropCaches(*cursor);
        cursor->Misses = 0;
        const std::string expected = operation.Run();
        const int misses = cursor->Misses;
        ASSERT_GT(misses, 0);
        for (int n = 1; n <= misses; ++n) {
            SCOPED_TRACE(n);
            cursor->ReportOn = 0;
            operation.Prepare();
            DropCaches(*cursor);
            cursor->Misses = 0;
            cursor->ReportOn = n;
            EXPECT_EQ(operation.Run(), expected);
        }
    }
}

// Arguments: the directory (with '/') and the table. Commands, each answered with one line:
//   add N (the record with key WideKey(N)) | delete N | quit
QUARNE_TEST_CHILD(nav_editor) {
    StartEngine();
    SetTableLockRetryForTests(200, 5);
    int result = 0;
    {
        TDataSession* session = GetEngineSession();
        TDataDirectory* directory = session->OpenDataDirectory("", args.at(0));
        TDataCursor cursor(directory);
        cursor.SetTableName(args.at(1));
        cursor.Open();
        std::string line;
        while (ChildReceive(line)) {
            std::istringstream in(line);
            std::string command;
            int from = 0, to = 0;
            in >> command >> from >> to;
            if (to == 0) to = from;
            std::string reply = "ok";
            try {
                for (int n = from; n <= to; n += 2) {
                    if (command == "add")
                        AddWide(cursor, n);
                    else if (command == "delete" && !DeleteWide(cursor, n))
                        reply = "missing";
                }
            } catch (const EEngineError& e) {
                reply = std::to_string(e.ErrorCode);
            }
            if (command != "add" && command != "delete") {
                reply = "?";
                result = 1;
            }
            ChildSend(reply);
        }
        cursor.Close(false);
    }
    StopEngine();
    return result;
}

// Another program changes the table between two steps; the step that meets the change on a
// cache miss starts again from the cursor's record found anew, with fresh counts. With strict
// change detection every step looks first, and no walk needs to start again.
class NavigationChange : public NavigationRestart, public ::testing::WithParamInterface<bool> {};

TEST_P(NavigationChange, AnotherProgramsChangeBetweenSteps) {
    Session->SetStrictChangeDetection(GetParam());
    TChildProcess editor("nav_editor", {Path, "Wide"});
    auto cursor = OpenCursor("Wide");
    std::vector<uint8_t> buffer(cursor->GetCursorRecordSize());
    std::set<int> keys;
    for (int n = 1; n <= Count; ++n)
        keys.insert(n * 2);
    auto ask = [&](const std::string& command, int from, int to) {
        editor.Send(command + " " + std::to_string(from) + " " + std::to_string(to));
        ASSERT_EQ(editor.Expect(), "ok") << command;
        for (int n = from; n <= to; n += 2) {
            if (command == "add")
                keys.insert(n);
            else
                keys.erase(n);
        }
    };
    // The key at ordinal n of the model, with its number as the cursor reports it.
    auto at = [&](int n, int first = 1) {
        return WideKey(*std::next(keys.begin(), n - 1)) + "@" + std::to_string(n - first + 1);
    };
    auto ordinalOf = [&](int key) {
        return static_cast<int>(std::distance(keys.begin(), keys.find(key))) + 1;
    };

    // On the 100th record; the other program adds keys before it and removes the one after.
    ASSERT_TRUE(cursor->SetToRecNo(100));
    ASSERT_EQ(CurrentKey(*cursor), at(100));
    ask("add", 101, 159);
    ask("delete", 202, 202);
    DropCaches(*cursor);
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(CurrentKey(*cursor), at(ordinalOf(204)));
    EXPECT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(keys.size()));

    // Straight to a record number: counted from the tree as it is now.
    ask("delete", 2, 40);
    DropCaches(*cursor);
    ASSERT_TRUE(cursor->SetToRecNo(150));
    EXPECT_EQ(CurrentKey(*cursor), at(150));

    // A range's bounds and count follow the change.
    std::vector<uint8_t> from(buffer.size()), to(buffer.size());
    PutString(*cursor, from.data(), 2, WideKey(700));
    PutString(*cursor, to.data(), 2, WideKey(720));
    cursor->SetRange(false, from.data(), 1, to.data(), 1);
    EXPECT_EQ(cursor->GetRecordCount(), 11);
    ask("add", 701, 719);
    DropCaches(*cursor);
    cursor->SetToEnd();
    ASSERT_EQ(cursor->GetPriorRecord(buffer.data()), 0);
    EXPECT_EQ(CurrentKey(*cursor), at(ordinalOf(720), ordinalOf(700)));
    EXPECT_EQ(cursor->GetRecordCount(), 21);
    cursor->ResetRange();

    // Natural order: the view bitmap is built again, here by a change met while the live
    // records are read from the identity index, in the middle of a view rebuild; the cursor
    // stays on its record.
    cursor->SwitchIndex(TDataCursor::NaturalOrderSlot);
    ask("delete", 42, 42);
    ASSERT_TRUE(cursor->SetToRecNo(5));
    std::vector<uint8_t> mark(4);
    cursor->GetBookmark(mark.data());
    ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), false), 0);
    const std::string before = GetString(*cursor, buffer.data(), 2);
    ask("delete", 600, 798);
    DropCaches(*cursor);
    cursor->ResetRange();
    EXPECT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(keys.size()));
    ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), false), 0);
    EXPECT_EQ(GetString(*cursor, buffer.data(), 2), before);
    EXPECT_EQ(cursor->GetRecNo(), 5);
    ask("delete", 44, 44);
    DropCaches(*cursor);
    cursor->SetToEnd();
    ASSERT_EQ(cursor->GetPriorRecord(buffer.data()), 0);
    EXPECT_EQ(cursor->GetRecNo(), static_cast<int32_t>(keys.size()));
    EXPECT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(keys.size()));
    int seen = 0;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(buffer.data()) == 0)
        ++seen;
    EXPECT_EQ(seen, static_cast<int>(keys.size()));
    editor.CloseInput();
    EXPECT_EQ(editor.Wait(), 0);
}

// Searches through leaves read from the file while another program adds keys into them and
// takes keys out of them: every key and every gap is found as the table now holds it. With
// strict change detection the cursor's cached leaves are dropped by its own check; without
// it a change is seen on a cache miss, so the caches are dropped after each change.
TEST_P(NavigationChange, SearchesSeeLeavesAnotherProgramChanged) {
    Session->SetStrictChangeDetection(GetParam());
    TChildProcess editor("nav_editor", {Path, "Wide"});
    auto cursor = OpenCursor("Wide");
    std::vector<uint8_t> probe(cursor->GetCursorRecordSize());
    std::set<int> keys;
    for (int n = 1; n <= Count; ++n)
        keys.insert(n * 2);
    const auto findAll = [&] {
        for (int n = 1; n <= 2 * Count + 1; ++n) {
            SCOPED_TRACE(n);
            std::fill(probe.begin(), probe.end(), 0);
            PutString(*cursor, probe.data(), 2, WideKey(n));
            const bool found = cursor->Find(false, probe.data(), 1, true, 0, nullptr);
            ASSERT_EQ(found, keys.count(n) == 1);
            const auto at = keys.lower_bound(n);
            const int expected = at != keys.end() ? *at : *keys.rbegin();
            const int ordinal = static_cast<int>(std::distance(keys.begin(), keys.find(expected))) + 1;
            ASSERT_EQ(CurrentKey(*cursor), WideKey(expected) + "@" + std::to_string(ordinal));
        }
    };
    const auto ask = [&](const std::string& command, int from, int to) {
        editor.Send(command + " " + std::to_string(from) + " " + std::to_string(to));
        ASSERT_EQ(editor.Expect(), "ok") << command;
        for (int n = from; n <= to; n += 2) {
            if (command == "add")
                keys.insert(n);
            else
                keys.erase(n);
        }
        if (!GetParam()) DropCaches(*cursor);
    };
    DropCaches(*cursor);
    findAll();
    // Into the first leaves, past the last key, and out of the middle.
    ask("add", 1, 41);
    ask("add", 801, 821);
    ask("delete", 300, 340);
    findAll();
    ask("delete", 1, 41);
    findAll();
}

INSTANTIATE_TEST_SUITE_P(Detection, NavigationChange, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Strict" : "OnCacheMiss");
                         });

}  // namespace
}  // namespace quarne::test
