// Several programs on one table, each a real process with the engine started and a cursor
// open on the shared table: concurrent appends leave every record once and every index
// whole, a reader never sees a half-written record while another program updates, and a
// writer killed at random moments leaves every post that returned in the files. (The
// lost-update case runs locally and through the server: tests/server/remote_locks_test.cpp.)
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/physical_file.h"
#include "tests/session/reliability_test_support.h"
#include "tests/support/child_process.h"

namespace quarne::test::reliability {
namespace {

using namespace editing;
using Clock = std::chrono::steady_clock;

class ReliabilityTest : public EditingTest {
protected:
    std::string Path() const { return Dir.Path() + "/"; }
};

// ---- Concurrent appends ----
//
// Journal: ID, WRITER, SEQ, NAME ("w<writer>s<seq>"); unique indexes on (WRITER, SEQ) and
// on NAME.

constexpr int WriterField = 2, SeqField = 3, JournalNameField = 4;
constexpr int AppendingChildren = 4;
constexpr int AppendsPerChild = 2000;

TTableLayout JournalLayout() {
    TTableLayout layout;
    layout.AddField("ID", FieldType::Integer, 0, FieldSubType::AutoInc);
    layout.AddField("WRITER", FieldType::Integer);
    layout.AddField("SEQ", FieldType::Integer);
    layout.AddField("NAME", FieldType::String, 20);
    layout.SetPrimary({1});
    layout.AddIndex("ByWriterSeq", {WriterField, SeqField}, true);
    layout.AddIndex("ByName", {JournalNameField}, true);
    return layout;
}

std::string JournalName(int writer, int seq) {
    char name[32];
    std::snprintf(name, sizeof name, "w%ds%05d", writer, seq);
    return name;
}

// Arguments: directory, table, writer number, appends. Says "done <appends>".
int AppendJournal(TChildTable& child) {
    TDataCursor& cursor = child.Cursor;
    std::vector<uint8_t>& buffer = child.Buffer;
    const int writer = std::stoi(child.Args.at(2));
    const int appends = std::stoi(child.Args.at(3));
    for (int seq = 1; seq <= appends; ++seq) {
        cursor.InitRecord(buffer.data());
        SetInteger(cursor, buffer, WriterField, writer);
        SetInteger(cursor, buffer, SeqField, seq);
        SetString(cursor, buffer, JournalNameField, JournalName(writer, seq));
        cursor.AppendRecord(buffer.data(), false);
        // A pause, so that the others' tries for the write lock find it free now and then.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    ChildSend("done " + std::to_string(appends));
    return 0;
}

QUARNE_TEST_CHILD(journal_appender) {
    return RunWithTable(args, AppendJournal);
}

TEST_F(ReliabilityTest, ConcurrentAppendsKeepEveryRecordOnceAndEveryIndexInOrder) {
    CreateTable("Journal", JournalLayout());
    std::vector<std::vector<std::string>> args;
    for (int writer = 1; writer <= AppendingChildren; ++writer)
        args.push_back(
            {Path(), "Journal", std::to_string(writer), std::to_string(AppendsPerChild)});
    TChildGroup children("journal_appender", args);
    children.Go();
    for (size_t i = 0; i < children.Size(); ++i)
        EXPECT_EQ(TChildGroup::Finish(children[i]), (std::vector<int64_t>{AppendsPerChild}));

    const int32_t total = AppendingChildren * AppendsPerChild;
    auto cursor = OpenCursor("Journal");
    ASSERT_EQ(cursor->GetTableRecordCount(), total);
    EXPECT_EQ(cursor->GetLastAutoInc(), total);

    // Primary order: IDs rising, every (writer, seq) exactly once with the name it gives.
    std::vector<int> seen(static_cast<size_t>(total), 0);
    int32_t unsound = 0, switches = 0, lastWriter = 0, count = 0;
    EXPECT_EQ(WalkOutOfOrder(
                  *cursor,
                  [&](const std::vector<uint8_t>& b) {
                      const int writer = GetInteger(*cursor, b, WriterField);
                      const int seq = GetInteger(*cursor, b, SeqField);
                      if (writer < 1 || writer > AppendingChildren || seq < 1 ||
                          seq > AppendsPerChild ||
                          GetString(*cursor, b, JournalNameField) != JournalName(writer, seq))
                          ++unsound;
                      else
                          ++seen[static_cast<size_t>((writer - 1) * AppendsPerChild + seq - 1)];
                      if (writer != lastWriter) ++switches;
                      lastWriter = writer;
                      return RecordId(b);
                  },
                  count),
              0);
    EXPECT_EQ(count, total);
    EXPECT_EQ(unsound, 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), total);
    std::printf("%d appends; in ID order the writer changes %d times\n", total, switches);

    // Each secondary index and natural order walk every record, keys strictly rising.
    cursor->SetIndexName("ByWriterSeq");
    EXPECT_EQ(cursor->GetRecordCount(), total);
    EXPECT_EQ(WalkOutOfOrder(
                  *cursor,
                  [&](const std::vector<uint8_t>& b) {
                      return std::make_pair(GetInteger(*cursor, b, WriterField),
                                            GetInteger(*cursor, b, SeqField));
                  },
                  count),
              0);
    EXPECT_EQ(count, total);
    cursor->SetIndexName("ByName");
    EXPECT_EQ(cursor->GetRecordCount(), total);
    EXPECT_EQ(
        WalkOutOfOrder(
            *cursor,
            [&](const std::vector<uint8_t>& b) { return GetString(*cursor, b, JournalNameField); },
            count),
        0);
    EXPECT_EQ(count, total);
    cursor->SwitchIndex(TDataCursor::NaturalOrderSlot);
    EXPECT_EQ(cursor->GetRecordCount(), total);
    EXPECT_EQ(WalkOutOfOrder(
                  *cursor, [&](const std::vector<uint8_t>&) { return cursor->GetPhysicalRecNo(); },
                  count),
              0);
    EXPECT_EQ(count, total);
}

// ---- Readers during writes ----
//
// Ledger: ID, A, B, TEXT, SUM (a checksum of the other four); an index on A, which the
// updates move.

constexpr int AField = 2, BField = 3, TextField = 4, SumField = 5;
constexpr int LedgerRecords = 300;
constexpr int LedgerUpdates = 3000;

TTableLayout LedgerLayout() {
    TTableLayout layout;
    layout.AddField("ID", FieldType::Integer, 0, FieldSubType::AutoInc);
    layout.AddField("A", FieldType::Integer);
    layout.AddField("B", FieldType::Integer);
    layout.AddField("TEXT", FieldType::String, 40);
    layout.AddField("SUM", FieldType::Integer);
    layout.SetPrimary({1});
    layout.AddIndex("ByA", {AField});
    return layout;
}

int32_t LedgerSum(int32_t id, int32_t a, int32_t b, const std::string& text) {
    uint32_t hash = 2166136261u;
    auto mix = [&](uint32_t value) {
        for (int i = 0; i < 4; ++i)
            hash = (hash ^ ((value >> (8 * i)) & 0xFF)) * 16777619u;
    };
    mix(static_cast<uint32_t>(id));
    mix(static_cast<uint32_t>(a));
    mix(static_cast<uint32_t>(b));
    for (unsigned char c : text)
        hash = (hash ^ c) * 16777619u;
    return static_cast<int32_t>(hash);
}

// New values for the record whose identity the buffer holds, and their checksum.
void FillLedger(TDataCursor& cursor, std::vector<uint8_t>& buffer, std::mt19937& random) {
    const auto a = static_cast<int32_t>(random() % 1000);
    const auto b = static_cast<int32_t>(random());
    std::string text(random() % 41, ' ');
    for (char& c : text)
        c = static_cast<char>('a' + random() % 26);
    SetInteger(cursor, buffer, AField, a);
    SetInteger(cursor, buffer, BField, b);
    SetString(cursor, buffer, TextField, text);
    SetInteger(cursor, buffer, SumField, LedgerSum(RecordId(buffer), a, b, text));
}

bool LedgerRecordSound(TDataCursor& cursor, const std::vector<uint8_t>& buffer) {
    return GetInteger(cursor, buffer, SumField) ==
           LedgerSum(RecordId(buffer), GetInteger(cursor, buffer, AField),
                     GetInteger(cursor, buffer, BField), GetString(cursor, buffer, TextField));
}

// Arguments: directory, table, records, updates, seed. Updates random records (every field
// but ID) under record locks. Says "done <updates>".
int UpdateLedger(TChildTable& child) {
    TDataCursor& cursor = child.Cursor;
    std::vector<uint8_t>& buffer = child.Buffer;
    const auto records = static_cast<uint32_t>(std::stoi(child.Args.at(2)));
    const int updates = std::stoi(child.Args.at(3));
    std::mt19937 random(static_cast<uint32_t>(std::stoul(child.Args.at(4))));
    for (int i = 0; i < updates; ++i) {
        if (!FindById(cursor, buffer, static_cast<int32_t>(1 + random() % records))) return 3;
        cursor.CheckResult(cursor.GetCurrentRecord(buffer.data(), true));
        FillLedger(cursor, buffer, random);
        cursor.ModifyRecord(buffer.data(), true, false);
    }
    ChildSend("done " + std::to_string(updates));
    return 0;
}

QUARNE_TEST_CHILD(ledger_writer) {
    return RunWithTable(args, UpdateLedger);
}

bool InputWaiting() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    return poll(&input, 1, 0) > 0;
}

// Arguments: directory, table, records, "strict" or "lazy" change detection. Scans the table
// until a line arrives, by turns in ID order and in A order, forward and backward: every scan
// in ID order meets every record once, and keys rise (fall) strictly in every scan. Checks
// each record's checksum. Says "done <records checked> <scans> <bad checksums> <faulty
// scans>"; what was wrong goes to standard error.
int ScanLedger(TChildTable& child) {
    TDataCursor& cursor = child.Cursor;
    const int records = std::stoi(child.Args.at(2));
    child.Session.SetStrictChangeDetection(child.Args.at(3) == "strict");
    int64_t checked = 0, scans = 0, bad = 0, faultyScans = 0;
    // At least one scan of each kind, however fast the writer is.
    while (scans < 4 || !InputWaiting()) {
        const bool byA = scans % 2 == 1;
        const bool backward = scans % 4 >= 2;
        cursor.SetIndexName(byA ? "ByA" : "");
        int32_t count = 0;
        std::vector<std::pair<int32_t, int32_t>> seen;
        const int32_t faults = WalkOutOfOrder(
            cursor,
            [&](const std::vector<uint8_t>& b) {
                ++checked;
                if (!LedgerRecordSound(cursor, b) && bad++ < 5)
                    std::fprintf(stderr, "record %d: wrong checksum\n", RecordId(b));
                seen.emplace_back(byA ? GetInteger(cursor, b, AField) : 0, RecordId(b));
                return seen.back();
            },
            count, backward);
        if (faults != 0 || (!byA && count != records)) {
            ++faultyScans;
            std::fprintf(stderr, "scan %lld (%s order, %s): %d records, %d out of order\n",
                         static_cast<long long>(scans), byA ? "A" : "ID",
                         backward ? "backward" : "forward", count, faults);
            for (size_t i = 1; i < seen.size(); ++i)
                if (backward ? !(seen[i] < seen[i - 1]) : !(seen[i - 1] < seen[i]))
                    std::fprintf(stderr, "  (%d, %d) after (%d, %d)\n", seen[i].first,
                                 seen[i].second, seen[i - 1].first, seen[i - 1].second);
        }
        ++scans;
    }
    ChildSend("done " + std::to_string(checked) + " " + std::to_string(scans) + " " +
              std::to_string(bad) + " " + std::to_string(faultyScans));
    return 0;
}

QUARNE_TEST_CHILD(ledger_reader) {
    return RunWithTable(args, ScanLedger);
}

class ReadersDuringWrites : public ReliabilityTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(ReadersDuringWrites, ReaderNeverSeesAHalfWrittenRecord) {
    CreateTable("Ledger", LedgerLayout());
    {
        auto cursor = OpenCursor("Ledger");
        auto buffer = NewBuffer(*cursor);
        std::mt19937 random(7);
        for (int32_t id = 1; id <= LedgerRecords; ++id) {
            cursor->InitRecord(buffer.data());
            TDataCursor::SetRecordAutoInc(buffer.data(), id);  // the identity the append gives
            FillLedger(*cursor, buffer, random);
            cursor->AppendRecord(buffer.data(), false);
            ASSERT_EQ(RecordId(buffer), id);
        }
    }
    const std::string records = std::to_string(LedgerRecords);
    const std::string detection = GetParam();
    TChildGroup reader("ledger_reader", {{Path(), "Ledger", records, detection}});
    TChildGroup writer("ledger_writer",
                       {{Path(), "Ledger", records, std::to_string(LedgerUpdates), "11"}});
    reader.Go();
    writer.Go();
    EXPECT_EQ(TChildGroup::Finish(writer[0]), (std::vector<int64_t>{LedgerUpdates}));
    reader[0].Send("stop");
    const std::vector<int64_t> counts = TChildGroup::Finish(reader[0]);
    ASSERT_EQ(counts.size(), 4u);
    std::printf(
        "%s change detection: the reader checked %lld records in %lld scans during "
        "%d updates\n",
        detection.c_str(), static_cast<long long>(counts[0]), static_cast<long long>(counts[1]),
        LedgerUpdates);
    RecordProperty("records_checked", std::to_string(counts[0]));
    EXPECT_GT(counts[0], 0);
    EXPECT_EQ(counts[2], 0) << "records with a wrong checksum";
    EXPECT_EQ(counts[3], 0) << "scans out of order or with records missing or repeated";

    // Afterwards every record is sound as well.
    auto cursor = OpenCursor("Ledger");
    int32_t unsound = 0;
    EXPECT_EQ(Walk(*cursor,
                   [&](const std::vector<uint8_t>& b) {
                       if (!LedgerRecordSound(*cursor, b)) ++unsound;
                   }),
              LedgerRecords);
    EXPECT_EQ(unsound, 0);
}

INSTANTIATE_TEST_SUITE_P(ChangeDetection, ReadersDuringWrites, ::testing::Values("lazy", "strict"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// Arguments: directory, table. Each line "ID A" gives the record that A (and the checksum that
// goes with it) and is answered "ok".
int EditLedger(TChildTable& child) {
    TDataCursor& cursor = child.Cursor;
    std::vector<uint8_t>& buffer = child.Buffer;
    std::string line;
    while (ChildReceive(line)) {
        std::istringstream in(line);
        int32_t id = 0, a = 0;
        in >> id >> a;
        if (!FindById(cursor, buffer, id)) return 3;
        cursor.CheckResult(cursor.GetCurrentRecord(buffer.data(), true));
        SetInteger(cursor, buffer, AField, a);
        SetInteger(cursor, buffer, SumField,
                   LedgerSum(id, a, GetInteger(cursor, buffer, BField),
                             GetString(cursor, buffer, TextField)));
        cursor.ModifyRecord(buffer.data(), true, false);
        ChildSend("ok");
    }
    return 0;
}

QUARNE_TEST_CHILD(ledger_editor) {
    return RunWithTable(args, EditLedger);
}

// A cursor reads the records A = 10, 20, 30, 40 in A order; between two reads another
// program gives one record another A. The reads after that neither pass over a record nor
// deliver one twice, whether the cursor sees the change before its next read (strict change
// detection) or only while loading a record it has not cached.
struct TMoveCase {
    const char* Name;
    bool Strict;
    bool Backward;
    int Reads;         // before the change
    int32_t From;      // the record with this A ...
    int32_t To;        // ... gets this one
    const char* Then;  // the A values read after the change, to the end
};

void PrintTo(const TMoveCase& c, std::ostream* out) {
    *out << c.Name;
}

class MovedWhileRead : public ReliabilityTest, public ::testing::WithParamInterface<TMoveCase> {};

TEST_P(MovedWhileRead, ReadsNeitherSkipNorRepeat) {
    const TMoveCase c = GetParam();
    CreateTable("Ledger", LedgerLayout());
    auto cursor = OpenCursor("Ledger");
    auto buffer = NewBuffer(*cursor);
    int32_t moved = 0;
    for (int32_t a : {10, 20, 30, 40}) {
        cursor->InitRecord(buffer.data());
        SetInteger(*cursor, buffer, AField, a);
        cursor->AppendRecord(buffer.data(), false);
        if (a == c.From) moved = RecordId(buffer);
    }
    TChildGroup editor("ledger_editor", {{Path(), "Ledger"}});
    editor.Go();
    Session->SetStrictChangeDetection(c.Strict);
    cursor->SetIndexName("ByA");
    auto read = [&] {
        return c.Backward ? cursor->GetPriorRecord(buffer.data())
                          : cursor->GetNextRecord(buffer.data());
    };
    if (c.Backward)
        cursor->SetToEnd();
    else
        cursor->SetToBegin();
    for (int i = 0; i < c.Reads; ++i)
        ASSERT_EQ(read(), 0);
    editor[0].Send(std::to_string(moved) + " " + std::to_string(c.To));
    ASSERT_EQ(editor[0].Expect(), "ok");
    // The index pages stay cached; the records do not, so the next load meets the change.
    if (!c.Strict) cursor->GetTable()->GetDataFile().ClearCache();
    std::string then;
    int16_t result = 0;
    while ((result = read()) == 0)
        then += (then.empty() ? "" : " ") + std::to_string(GetInteger(*cursor, buffer, AField));
    EXPECT_EQ(then, c.Then);
    EXPECT_EQ(result, c.Backward ? QUARNE_BOF : QUARNE_EOF);
    editor[0].CloseInput();
    EXPECT_EQ(editor[0].Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MovedWhileRead,
    ::testing::Values(
        // The current record moves on: the one after it is still read next.
        TMoveCase{"FirstMovesToTheEnd", true, false, 1, 10, 1010, "20 30 40 1010"},
        TMoveCase{"CurrentMovesToTheEnd", true, false, 2, 20, 1020, "30 40 1020"},
        TMoveCase{"LastMovesFurther", true, false, 4, 40, 1040, "1040"},
        TMoveCase{"CurrentMovesToTheFront", true, true, 2, 30, 3, "20 10 3"},
        // The record the read steps onto moves away while it is loaded: the read goes on
        // from the record it came from.
        TMoveCase{"NextMovesBehindOnLoad", false, false, 3, 40, 5, ""},
        TMoveCase{"NextMovesAwayOnLoad", false, false, 1, 20, 1020, "30 40 1020"},
        TMoveCase{"PriorMovesAwayOnLoad", false, true, 2, 20, 1020, "10"}),
    [](const ::testing::TestParamInfo<TMoveCase>& info) { return std::string(info.param.Name); });

// ---- A killed writer ----
//
// Kills: ID, VALUE, NAME ("N<value>"); non-unique indexes on VALUE and on NAME, so that an
// update moves keys in both.

constexpr int ValueField = 2, KillsNameField = 3;
constexpr uint32_t KillSeed = 20240611;

// How the writer opens the table, how often it is killed at most and in how much time.
struct TKillRun {
    const char* Open;
    int Kills;
    int Seconds;
};

void PrintTo(const TKillRun& run, std::ostream* out) {
    *out << run.Open << ", " << run.Kills << " kills in " << run.Seconds << " s at most";
}

TTableLayout KillsLayout() {
    TTableLayout layout;
    layout.AddField("ID", FieldType::Integer, 0, FieldSubType::AutoInc);
    layout.AddField("VALUE", FieldType::Integer);
    layout.AddField("NAME", FieldType::String, 20);
    layout.SetPrimary({1});
    layout.AddIndex("ByValue", {ValueField});
    layout.AddIndex("ByName", {KillsNameField});
    return layout;
}

std::string KillsName(int32_t value) {
    return "N" + std::to_string(value);
}

// The killed writer's table: Kills with a memo, NOTES, whose bytes follow VALUE (empty for
// some values, up to ten 64-byte blocks for others), so that an update replaces a memo by a
// shorter, a longer or an empty one.
constexpr int KillsNotesField = 4;

TTableLayout MemoKillsLayout() {
    TTableLayout layout = KillsLayout();
    layout.AddField("NOTES", FieldType::Blob, 0, FieldSubType::Memo);
    layout.Info.BlobBlockSize = 64;
    return layout;
}

std::vector<uint8_t> KillsNotes(int32_t value) {
    return Pattern(static_cast<size_t>(value % 11) * 43, value);
}

// One line of the ledger, on disk before the writer goes on.
void AppendToLedger(int ledger, const std::string& line) {
    const std::string text = line + "\n";
    if (::write(ledger, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fdatasync(ledger) != 0) {
        std::perror("ledger");
        std::_Exit(4);
    }
}

// The posts of the killed writer (below).
int WriteRecords(TChildTable& child, int ledger) {
    TDataCursor& cursor = child.Cursor;
    std::vector<uint8_t>& buffer = child.Buffer;
    child.Session.SetForceBufferFlush(child.Args.at(4) != "shared");
    int32_t highest = std::stoi(child.Args.at(2));
    std::mt19937 random(static_cast<uint32_t>(std::stoul(child.Args.at(3))));
    const Clock::time_point end = Clock::now() + std::chrono::seconds(30);
    auto setValue = [&](int32_t value) {
        SetInteger(cursor, buffer, ValueField, value);
        SetString(cursor, buffer, KillsNameField, KillsName(value));
        if (const uint16_t result =
                WriteBlob(cursor, buffer, KillsNotesField, KillsNotes(value), 100))
            cursor.CheckResult(result);
    };
    while (Clock::now() < end) {
        const auto value = static_cast<int32_t>(random() % 100000);
        if (highest == 0 || random() % 5 < 2) {
            cursor.InitRecord(buffer.data());
            setValue(value);
            AppendToLedger(ledger, "will append " + std::to_string(value));
            cursor.AppendRecord(buffer.data(), false);
            highest = std::max(highest, RecordId(buffer));
            AppendToLedger(ledger,
                           "append " + std::to_string(RecordId(buffer)) + " " + std::to_string(value));
        } else {
            const auto id = static_cast<int32_t>(1 + random() % static_cast<uint32_t>(highest));
            if (!FindById(cursor, buffer, id)) {
                std::fprintf(stderr, "record %d is missing\n", id);
                return 3;
            }
            cursor.CheckResult(cursor.GetCurrentRecord(buffer.data(), true));
            setValue(value);
            const std::string post = std::to_string(id) + " " + std::to_string(value);
            AppendToLedger(ledger, "will update " + post);
            cursor.ModifyRecord(buffer.data(), true, false);
            AppendToLedger(ledger, "update " + post);
        }
    }
    return 0;
}

// Arguments: directory, table, the highest ID in the table, seed, how the table is opened
// ("shared" without ForceBufferFlush, "forced" shared with it, "exclusive" with it) and the
// ledger's file. Appends records and updates random ones, each with its memo, until it is
// killed (30 s at most). Before each post the ledger gets "will append V" or "will update ID
// V", once the post returned "append ID V" or "update ID V", each line on disk before the
// writer goes on. An engine error ends it with "error CODE" in the ledger.
int WriteUntilKilled(TChildTable& child) {
    const int ledger = ::open(child.Args.at(5).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                              0600);
    if (ledger < 0) return 5;
    int result = 0;
    try {
        result = WriteRecords(child, ledger);
    } catch (const EEngineError& e) {
        AppendToLedger(ledger, "error " + std::to_string(e.ErrorCode));
        result = 1;
    }
    ::close(ledger);
    return result;
}

QUARNE_TEST_CHILD(killed_writer) {
    return RunWithTable(args, WriteUntilKilled, args.at(4) == "exclusive");
}

// What the killed writer reported: the value of every record it posted, and the post it had
// begun when it was killed (which may or may not have reached the files).
struct TReportedPosts {
    std::map<int32_t, int32_t> Values;
    bool PendingAppend = false;
    int32_t PendingId = 0;  // an update's record
    std::optional<int32_t> PendingValue;
    uint16_t WriterError = 0;  // the engine error that stopped the writer

    // 1 for a post that returned, 0 for one begun.
    int Take(const std::string& line) {
        std::istringstream in(line);
        std::string word, kind;
        int32_t id = 0, value = 0;
        in >> word;
        if (word == "error") {
            in >> WriterError;
            return 0;
        }
        if (word == "will") {
            in >> kind;
            PendingAppend = kind == "append";
            if (!PendingAppend) in >> PendingId;
            in >> value;
            PendingValue = value;
            return 0;
        }
        in >> id >> value;
        EXPECT_TRUE((word == "append" || word == "update") && in) << line;
        Values[id] = value;
        PendingValue.reset();
        return 1;
    }
    // Whether a record found with the value agrees with the reports.
    bool Agrees(int32_t id, int32_t value) const {
        auto it = Values.find(id);
        if (it != Values.end() && it->second == value) return true;
        if (!PendingValue || *PendingValue != value) return false;
        return PendingAppend ? it == Values.end() : PendingId == id;
    }
};

// Where the records disagree with the reports: a reported record that is missing or holds
// another value, a record nobody reported (one may be the append begun).
std::vector<std::string> Disagreements(const TReportedPosts& reported,
                                       const std::map<int32_t, int32_t>& found) {
    std::vector<std::string> faults;
    for (const auto& [id, value] : reported.Values) {
        auto it = found.find(id);
        if (it == found.end())
            faults.push_back("record " + std::to_string(id) + " is missing");
        else if (!reported.Agrees(id, it->second))
            faults.push_back("record " + std::to_string(id) + " holds " +
                             std::to_string(it->second) + ", reported " + std::to_string(value));
    }
    int unreported = 0;
    for (const auto& [id, value] : found) {
        if (reported.Values.contains(id)) continue;
        if (!reported.Agrees(id, value) || ++unreported > 1)
            faults.push_back("record " + std::to_string(id) + " was never posted");
    }
    return faults;
}

std::string FirstOf(const std::vector<std::string>& faults) {
    return faults.empty() ? std::string() : faults.front();
}

// The active records of a data file read from its bytes (docs/formats.md, "Data file"):
// record ID to VALUE.
std::map<int32_t, int32_t> ReadDataFileValues(const std::string& fileName) {
    std::ifstream file(fileName, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    std::map<int32_t, int32_t> values;
    // VALUE's flag byte offset is at 90 in its descriptor.
    const size_t descriptor = DataHeaderSize + (ValueField - 1) * FieldDescriptorSize;
    if (bytes.size() < descriptor + FieldDescriptorSize) return values;
    const uint16_t recordSize = LoadU16LE(bytes.data() + DataHeader::RecordSize);
    const uint16_t fieldCount = LoadU16LE(bytes.data() + DataHeader::FieldCount);
    const uint16_t valueOffset = LoadU16LE(bytes.data() + descriptor + 90);
    const size_t base = DataHeaderSize + static_cast<size_t>(fieldCount) * FieldDescriptorSize;
    if (recordSize < RecordImage::Data || valueOffset + 5u > recordSize) return values;
    for (size_t at = base; at + recordSize <= bytes.size(); at += recordSize) {
        const uint8_t* record = bytes.data() + at;
        // Zeros throughout: room a flush reserved for an append it had not written yet.
        if (std::all_of(record, record + recordSize, [](uint8_t b) { return b == 0; })) continue;
        if (record[RecordImage::Status] == RecordActive)
            values[LoadI32LE(record + RecordImage::Id)] = LoadI32LE(record + valueOffset + 1);
    }
    return values;
}

// A table after a kill, checked through a cursor: every index and natural order walk the
// table's record count with keys strictly rising, and each record is sound (NAME follows
// VALUE). With ignoredId the walks pass over that record's entries, expect one record fewer
// and let the view's count be one off: what an update of that record cut short leaves.
struct TTableCheck {
    uint16_t Error = 0;  // the engine error that stopped the check, 0 for none
    bool Opened = false;
    std::vector<std::string> Faults;  // what was wrong without an engine error
    std::map<int32_t, int32_t> Values;
};

TTableCheck CheckKilledTable(TDataDirectory* directory, const std::string& table,
                             int32_t ignoredId = 0, bool memos = false) {
    TTableCheck check;
    try {
        TDataCursor cursor(directory);
        cursor.SetTableName(table);
        cursor.Open();
        check.Opened = true;
        const int32_t records = cursor.GetTableRecordCount();
        auto walk = [&](const std::string& what, auto&& key) {
            std::optional<decltype(key(std::vector<uint8_t>()))> last;
            int32_t count = 0, faults = 0;
            Walk(cursor, [&](const std::vector<uint8_t>& b) {
                if (ignoredId != 0 && RecordId(b) == ignoredId) return;
                auto k = key(b);
                if (last && !(*last < k)) ++faults;
                last = std::move(k);
                ++count;
            });
            const int32_t viewCount = cursor.GetRecordCount();
            const bool countsRight =
                ignoredId == 0 ? count == records && viewCount == records
                               : count == records - 1 && std::abs(viewCount - records) <= 1;
            if (!countsRight)
                check.Faults.push_back(what + ": " + std::to_string(count) + " records walked, " +
                                       std::to_string(records) + " in the table, " +
                                       std::to_string(viewCount) + " in the view");
            if (faults != 0)
                check.Faults.push_back(what + ": " + std::to_string(faults) +
                                       " records out of order");
        };
        cursor.SetIndexName("");
        walk("primary index", [&](const std::vector<uint8_t>& b) {
            const int32_t value = GetInteger(cursor, b, ValueField);
            if (GetString(cursor, b, KillsNameField) != KillsName(value))
                check.Faults.push_back("record " + std::to_string(RecordId(b)) + " is not sound");
            check.Values[RecordId(b)] = value;
            return RecordId(b);
        });
        cursor.SetIndexName("ByValue");
        walk("ByValue", [&](const std::vector<uint8_t>& b) {
            return std::make_pair(GetInteger(cursor, b, ValueField), RecordId(b));
        });
        cursor.SetIndexName("ByName");
        walk("ByName", [&](const std::vector<uint8_t>& b) {
            return std::make_pair(GetString(cursor, b, KillsNameField), RecordId(b));
        });
        cursor.SwitchIndex(TDataCursor::NaturalOrderSlot);
        walk("natural order", [&](const std::vector<uint8_t>& b) {
            if (memos) {
                // Each record's memo, read from its chain, is the one of its value.
                std::vector<uint8_t> record = b;
                const int32_t value = GetInteger(cursor, record, ValueField);
                if (ReadBlob(cursor, record, KillsNotesField, 1000) != KillsNotes(value))
                    check.Faults.push_back("record " + std::to_string(RecordId(b)) +
                                           ": the memo is not the one of " +
                                           std::to_string(value));
            }
            return cursor.GetPhysicalRecNo();
        });
        if (ignoredId != 0) {
            // The record itself is still there, with one of its two values.
            auto buffer = NewBuffer(cursor);
            if (FindById(cursor, buffer, ignoredId))
                check.Values[ignoredId] = GetInteger(cursor, buffer, ValueField);
            else
                check.Faults.push_back("record " + std::to_string(ignoredId) + " is missing");
        }
        cursor.Close(false);
    } catch (const EEngineError& e) {
        check.Error = e.ErrorCode;
    }
    return check;
}

std::vector<uint8_t> ReadFileBytes(const std::string& name, size_t count) {
    std::ifstream file(name, std::ios::binary);
    std::vector<uint8_t> bytes(count);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<size_t>(file.gcount()));
    return bytes;
}

void WriteFileBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::fstream file(name, std::ios::binary | std::ios::in | std::ios::out);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

int64_t FileLength(const std::string& name) {
    std::ifstream file(name, std::ios::binary | std::ios::ate);
    return static_cast<int64_t>(file.tellg());
}

// The lengths of a table's files against what their headers count (read from the bytes, as
// any reader of the format does): the data file's length L and base B = 127 + n x 768 must
// have L - B a multiple of the record size S and the next record number (L - B) div S + 1;
// the index file is 4096 bytes per page its header counts and the header.
struct TFileLengths {
    int64_t Data = 0, DataCounted = 0, Index = 0, IndexCounted = 0;
    bool DataRuleHolds = false;  // the data file's length rule

    static TFileLengths Of(const std::string& data, const std::string& index) {
        TFileLengths lengths;
        const std::vector<uint8_t> header = ReadFileBytes(data, DataHeaderSize);
        const std::vector<uint8_t> indexHeader = ReadFileBytes(index, IndexPageSize);
        if (header.size() < DataHeaderSize || indexHeader.size() < IndexPageSize) return lengths;
        const int64_t base = DataBase(header);
        const int64_t size = LoadU16LE(header.data() + DataHeader::RecordSize);
        const int64_t next = LoadI32LE(header.data() + DataHeader::NextRecordNo);
        lengths.Data = FileLength(data);
        lengths.DataCounted = base + (next - 1) * size;
        lengths.DataRuleHolds = size > 0 && lengths.Data >= base &&
                                (lengths.Data - base) % size == 0 &&
                                next == (lengths.Data - base) / size + 1;
        lengths.Index = FileLength(index);
        lengths.IndexCounted =
            int64_t{LoadI32LE(indexHeader.data() + TIndexHeader::NextPageOffset)} * IndexPageSize;
        return lengths;
    }
    // B, from the data header's field count.
    static int64_t DataBase(const std::vector<uint8_t>& header) {
        return DataHeaderSize +
               int64_t{LoadU16LE(header.data() + DataHeader::FieldCount)} * FieldDescriptorSize;
    }
    bool Exact() const { return DataRuleHolds && Data == DataCounted && Index == IndexCounted; }
    bool RoomLeft() const { return Data > DataCounted || Index > IndexCounted; }
};

// A record lies past those the data file's header counts (what an append cut short leaves;
// the room made ahead of appends is zeros).
bool HasUncountedRecord(const std::string& data) {
    const std::vector<uint8_t> header = ReadFileBytes(data, DataHeaderSize);
    if (header.size() < DataHeaderSize) return false;
    const size_t size = LoadU16LE(header.data() + DataHeader::RecordSize);
    const auto counted = static_cast<size_t>(
        TFileLengths::DataBase(header) +
        int64_t{LoadI32LE(header.data() + DataHeader::NextRecordNo) - 1} * static_cast<int64_t>(size));
    const std::vector<uint8_t> slot = ReadFileBytes(data, counted + size);
    return slot.size() > counted &&
           std::any_of(slot.begin() + static_cast<std::ptrdiff_t>(counted), slot.end(),
                       [](uint8_t b) { return b != 0; });
}

void PrintTo(const TFileLengths& l, std::ostream* out) {
    *out << "data " << l.Data << " (counted " << l.DataCounted << "), index " << l.Index
         << " (counted " << l.IndexCounted << ")";
}

// With ForceBufferFlush on, a post of an exclusive cursor is in the files when it returns, as
// one of a shared cursor is: a program killed right after it loses nothing it was told was
// posted.
TEST_F(ReliabilityTest, ExclusivePostsWithForceBufferFlushAreInTheFilesAtOnce) {
    CreateTable("Flushed", KillsLayout());
    Session->SetForceBufferFlush(true);
    auto cursor = OpenCursor("Flushed", true);
    auto buffer = NewBuffer(*cursor);
    std::map<int32_t, int32_t> values;
    for (int32_t value : {5, 7, 9}) {
        cursor->InitRecord(buffer.data());
        SetInteger(*cursor, buffer, ValueField, value);
        SetString(*cursor, buffer, KillsNameField, KillsName(value));
        cursor->AppendRecord(buffer.data(), false);
        values[RecordId(buffer)] = value;
        EXPECT_EQ(ReadDataFileValues(Dir.File("Flushed.DAT")), values);
    }
    ASSERT_TRUE(FindById(*cursor, buffer, 2));
    ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), true), 0);
    SetInteger(*cursor, buffer, ValueField, 11);
    SetString(*cursor, buffer, KillsNameField, KillsName(11));
    cursor->ModifyRecord(buffer.data(), true, false);
    values[2] = 11;
    EXPECT_EQ(ReadDataFileValues(Dir.File("Flushed.DAT")), values);
    // The data header and the index header count them as well.
    const std::vector<uint8_t> data = ReadFileBytes(Dir.File("Flushed.DAT"), DataHeaderSize);
    ASSERT_EQ(data.size(), static_cast<size_t>(DataHeaderSize));
    EXPECT_EQ(LoadI32LE(data.data() + DataHeader::NextRecordNo), 4);
    const std::vector<uint8_t> index = ReadFileBytes(Dir.File("Flushed.IDX"), IndexPageSize);
    ASSERT_EQ(index.size(), static_cast<size_t>(IndexPageSize));
    EXPECT_EQ(LoadI32LE(index.data() + 3974), 3);  // the live record count
}

// Durable appends of a shared cursor: the data and index files grow in steps, with room
// past what their headers count, so that most posts leave the sizes as they were. The close
// of the last cursor cuts the room, and the next appends make it again.
TEST_F(ReliabilityTest, DurableAppendsGrowTheFilesInStepsThatReadersIgnore) {
    CreateTable("Room", KillsLayout());
    Session->SetForceBufferFlush(true);
    std::map<int32_t, int32_t> values;
    std::set<int64_t> dataSizes, indexSizes;
    const auto append = [&](TDataCursor& cursor, int32_t value) {
        auto buffer = NewBuffer(cursor);
        cursor.InitRecord(buffer.data());
        SetInteger(cursor, buffer, ValueField, value);
        SetString(cursor, buffer, KillsNameField, KillsName(value));
        cursor.AppendRecord(buffer.data(), false);
        values[RecordId(buffer)] = value;
        dataSizes.insert(FileLength(Dir.File("Room.DAT")));
        indexSizes.insert(FileLength(Dir.File("Room.IDX")));
    };
    {
        auto cursor = OpenCursor("Room");
        for (int32_t i = 0; i < 400; ++i)
            append(*cursor, i);
        EXPECT_TRUE(TFileLengths::Of(Dir.File("Room.DAT"), Dir.File("Room.IDX")).RoomLeft());
    }
    EXPECT_TRUE(TFileLengths::Of(Dir.File("Room.DAT"), Dir.File("Room.IDX")).Exact());
    EXPECT_LE(dataSizes.size(), 3u);
    EXPECT_LE(indexSizes.size(), 3u);
    EXPECT_EQ(ReadDataFileValues(Dir.File("Room.DAT")), values);
    const std::vector<uint8_t> index = ReadFileBytes(Dir.File("Room.IDX"), 1 << 24);
    const TTableCheck check = CheckKilledTable(Directory, "Room");
    EXPECT_EQ(check.Error, 0);
    EXPECT_TRUE(check.Faults.empty()) << FirstOf(check.Faults);
    EXPECT_EQ(check.Values, values);
    EXPECT_EQ(ReadFileBytes(Dir.File("Room.IDX"), 1 << 24), index);
    auto cursor = OpenCursor("Room");
    for (int32_t i = 0; i < 100; ++i)
        append(*cursor, 1000 + i);
    cursor.reset();
    const TTableCheck again = CheckKilledTable(Directory, "Room");
    EXPECT_EQ(again.Error, 0);
    EXPECT_TRUE(again.Faults.empty()) << FirstOf(again.Faults);
    EXPECT_EQ(again.Values, values);
}

// Arguments: directory, table, the first value, how many. Appends that many records with
// ForceBufferFlush, says "posted" and closes the table when told "close".
int AppendDurably(TChildTable& child) {
    child.Session.SetForceBufferFlush(true);
    const int32_t first = std::stoi(child.Args.at(2));
    const int32_t count = std::stoi(child.Args.at(3));
    for (int32_t value = first; value < first + count; ++value) {
        child.Cursor.InitRecord(child.Buffer.data());
        SetInteger(child.Cursor, child.Buffer, ValueField, value);
        SetString(child.Cursor, child.Buffer, KillsNameField, KillsName(value));
        child.Cursor.AppendRecord(child.Buffer.data(), false);
    }
    ChildSend("posted");
    std::string line;
    return ChildReceive(line) && line == "close" ? 0 : 2;
}

QUARNE_TEST_CHILD(durable_appender) {
    return RunWithTable(args, AppendDurably);
}

// Room made by durable posts lives only while the table is open: two programs post, the
// first to close leaves the room to the other, the last leaves the files at the lengths
// their headers count (what any reader of the format checks). A program killed with room
// left: the next open that has the table alone cuts it.
TEST_F(ReliabilityTest, FilesAtRestKeepTheLengthsTheirHeadersCount) {
    CreateTable("Room", KillsLayout());
    const std::string data = Dir.File("Room.DAT"), index = Dir.File("Room.IDX");
    const auto lengths = [&] { return TFileLengths::Of(data, index); };
    ASSERT_TRUE(lengths().Exact()) << ::testing::PrintToString(lengths());
    EXPECT_EQ(lengths().Data, DataHeaderSize + 3 * FieldDescriptorSize);
    EXPECT_EQ(lengths().Index, IndexPageSize);

    constexpr int32_t Each = 300;
    TChildGroup writers("durable_appender",
                        {{Path(), "Room", "0", std::to_string(Each)},
                         {Path(), "Room", std::to_string(Each), std::to_string(Each)}});
    writers.Go();
    for (size_t i = 0; i < writers.Size(); ++i)
        ASSERT_EQ(writers[i].Expect(), "posted");
    EXPECT_TRUE(lengths().RoomLeft()) << ::testing::PrintToString(lengths());
    writers[0].Send("close");
    ASSERT_EQ(writers[0].Wait(), 0);
    // The other program still has the table: its room stays, past what the headers count.
    EXPECT_TRUE(lengths().RoomLeft()) << ::testing::PrintToString(lengths());
    EXPECT_GE(lengths().Data, lengths().DataCounted);
    writers[1].Send("close");
    ASSERT_EQ(writers[1].Wait(), 0);
    EXPECT_TRUE(lengths().Exact()) << ::testing::PrintToString(lengths());
    const TTableCheck check = CheckKilledTable(Directory, "Room");
    EXPECT_EQ(check.Error, 0);
    EXPECT_TRUE(check.Faults.empty()) << FirstOf(check.Faults);
    EXPECT_EQ(check.Values.size(), static_cast<size_t>(2 * Each));

    // Killed with its room: this program's open, alone, cuts it before anything is read.
    TChildProcess killed("durable_appender", {Path(), "Room", std::to_string(2 * Each), "50"});
    ASSERT_EQ(killed.Expect(), "ready");
    killed.Send("go");
    ASSERT_EQ(killed.Expect(), "posted");
    killed.Kill(SIGKILL);
    killed.Wait();
    ASSERT_TRUE(lengths().RoomLeft()) << ::testing::PrintToString(lengths());
    {
        auto cursor = OpenCursor("Room");
        EXPECT_TRUE(lengths().Exact()) << ::testing::PrintToString(lengths());
        EXPECT_EQ(cursor->GetTableRecordCount(), 2 * Each + 50);
    }
    EXPECT_TRUE(lengths().Exact()) << ::testing::PrintToString(lengths());
}

// An update cut short after its index pages reached the file and before its index header did,
// made by writing the index header back as it was before the update. The update needed a
// page at the end of the index file, so the tree points at a page the old header does not
// count, and the next page handed out at the end would overwrite it. The next open refuses
// the table (8961); the records are all still in the data file.
TEST_F(ReliabilityTest, UpdateCutShortBeforeItsIndexHeaderIsFoundAtOpen) {
    CreateTable("Torn", KillsLayout());
    const std::string index = Dir.File("Torn.IDX");
    std::map<int32_t, int32_t> values;
    std::vector<uint8_t> header;
    bool grown = false;
    {
        auto cursor = OpenCursor("Torn");
        auto buffer = NewBuffer(*cursor);
        for (int32_t i = 0; i < 2000; ++i) {
            cursor->InitRecord(buffer.data());
            SetInteger(*cursor, buffer, ValueField, i * 10);
            SetString(*cursor, buffer, KillsNameField, KillsName(i * 10));
            cursor->AppendRecord(buffer.data(), false);
            values[RecordId(buffer)] = i * 10;
        }
        // Records from the end take values at the front of ByValue, until a leaf there splits
        // into a new page at the end of the file.
        // (The header's page count tells: the file itself may hold room for the page.)
        const auto pages = [&] {
            return LoadI32LE(ReadFileBytes(index, IndexPageSize).data() + TIndexHeader::NextPageOffset);
        };
        for (int32_t i = 0; i < 300 && !grown; ++i) {
            header = ReadFileBytes(index, IndexPageSize);
            const int32_t length = pages();
            const int32_t id = 2000 - i;
            ASSERT_TRUE(FindById(*cursor, buffer, id));
            ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), true), 0);
            SetInteger(*cursor, buffer, ValueField, 1 + i);
            SetString(*cursor, buffer, KillsNameField, KillsName(1 + i));
            cursor->ModifyRecord(buffer.data(), true, false);
            values[id] = 1 + i;
            grown = pages() > length;
        }
    }
    ASSERT_TRUE(grown);
    ASSERT_EQ(header.size(), static_cast<size_t>(IndexPageSize));
    WriteFileBytes(index, header);

    TDataCursor cursor(Directory);
    cursor.SetTableName("Torn");
    EXPECT_EQ(Raise([&] { cursor.Open(); }).Code, QUARNE_HEADERCORRUPT);
    EXPECT_EQ(ReadDataFileValues(Dir.File("Torn.DAT")), values);
}

// The files as they are before each disk write of the posts (and each lengthening of a file
// for a flush's room), as a program ended right then would leave them: copied aside by the
// transfer hooks while the posts run.
class TWriteSnapshots {
public:
    TWriteSnapshots(const TTempDir& dir, std::string table, const TReportedPosts& reported)
        : Dir(dir), Table(std::move(table)), Reported(reported) {
        Current = this;
        TPhysicalFile::FaultHook = &Before;
        TPhysicalFile::ReserveHook = &Before;
    }
    ~TWriteSnapshots() {
        TPhysicalFile::FaultHook = nullptr;
        TPhysicalFile::ReserveHook = nullptr;
        Current = nullptr;
    }
    TWriteSnapshots(const TWriteSnapshots&) = delete;
    TWriteSnapshots& operator=(const TWriteSnapshots&) = delete;

    // Snapshot n is table "Cut<n>"; with the posts the writer had reported by then.
    std::vector<TReportedPosts> Taken;

private:
    static bool Before(const TPhysicalFile&, bool write) {
        if (write && Current != nullptr) Current->Take();
        return false;
    }
    void Take() {
        const std::string name = "Cut" + std::to_string(Taken.size());
        for (const char* extension : {".DAT", ".IDX", ".BLB"})
            if (std::filesystem::exists(Dir.File(Table + extension)))
                std::filesystem::copy_file(Dir.File(Table + extension),
                                           Dir.File(name + extension));
        Taken.push_back(Reported);
    }

    static inline TWriteSnapshots* Current = nullptr;
    const TTempDir& Dir;
    const std::string Table;
    const TReportedPosts& Reported;
};

// Appends of a shared cursor (each written back when it returns), with the table's files
// copied before every disk write: whichever write a program ended at, the next open finds
// the table with every reported append there and passes every check. Where the data file is
// longer than its header says (an append whose header never reached the file), the open cuts
// the uncounted record off and builds the indexes again from the records; it never sees an
// index entry without its record either. The appends split leaves of all three indexes, whose
// small caches then hold more changed pages than they have room for: those pages wait for
// the post's write-back, behind the record they point at. Written out of the full cache
// at once, a page could reach the file before its record, and the next open found an index
// entry for a record the data file lacked.
TEST_F(ReliabilityTest, AppendsEndedAtAnyWriteLeaveNoEntryWithoutItsRecord) {
    CreateTable("Cut", KillsLayout());
    auto cursor = OpenCursor("Cut");
    auto buffer = NewBuffer(*cursor);
    TReportedPosts reported;
    auto append = [&](int32_t value) {
        cursor->InitRecord(buffer.data());
        SetInteger(*cursor, buffer, ValueField, value);
        SetString(*cursor, buffer, KillsNameField, KillsName(value));
        reported.PendingAppend = true;
        reported.PendingValue = value;
        cursor->AppendRecord(buffer.data(), false);
        reported.Values[RecordId(buffer)] = value;
        reported.PendingValue.reset();
    };
    for (int32_t i = 0; i < 300; ++i)
        append(i);
    // The pages the index header counts (the file may hold room past them).
    const auto indexPages = [&] {
        return LoadI32LE(ReadFileBytes(Dir.File("Cut.IDX"), IndexPageSize).data() +
                         TIndexHeader::NextPageOffset);
    };
    const int32_t pagesBefore = indexPages();
    std::vector<TReportedPosts> taken;
    {
        TWriteSnapshots snapshots(Dir, "Cut", reported);
        // Same values: every append lands in the last leaf of each index.
        for (int32_t i = 0; i < 150; ++i)
            append(1000);
        taken = std::move(snapshots.Taken);
    }
    cursor->Close(false);
    ASSERT_GT(indexPages(), pagesBefore + 3);

    int intact = 0, recovered = 0;
    for (size_t n = 0; n < taken.size(); ++n) {
        const std::string table = "Cut" + std::to_string(n);
        const std::string what = "before write " + std::to_string(n + 1);
        const bool uncountedTail = HasUncountedRecord(Dir.File(table + ".DAT"));
        const TTableCheck check = CheckKilledTable(Directory, table);
        EXPECT_EQ(check.Error, 0) << what;
        EXPECT_TRUE(check.Faults.empty()) << what << ": " << FirstOf(check.Faults);
        EXPECT_EQ(FirstOf(Disagreements(taken[n], check.Values)), "") << what;
        ++(uncountedTail ? recovered : intact);
    }
    EXPECT_GT(intact, 0);
    EXPECT_GT(recovered, 0);
}

// Updates and appends of records with memos by a shared cursor (each written back when it
// returns), with the table's files copied before every disk write: whichever write a program
// ended at, the next open finds every reported post with its memo and every index agreeing
// with the records. The updates replace memos by shorter, longer and empty ones and take
// blocks from the free chain. The record was written before the blocks it points at, an old
// chain went back to the free chain (and was written over) before the record that dropped it,
// and a record changed in place with its index pages not yet written left entries that
// disagreed with it, which no check at open saw.
TEST_F(ReliabilityTest, PostsWithMemosEndedAtAnyWriteLeaveEveryReportedValue) {
    CreateTable("Memo", MemoKillsLayout());
    auto cursor = OpenCursor("Memo");
    auto buffer = NewBuffer(*cursor);
    TReportedPosts reported;
    auto post = [&](int32_t id, int32_t value) {
        if (id == 0) {
            cursor->InitRecord(buffer.data());
        } else {
            ASSERT_TRUE(FindById(*cursor, buffer, id));
            ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), true), 0);
        }
        SetInteger(*cursor, buffer, ValueField, value);
        SetString(*cursor, buffer, KillsNameField, KillsName(value));
        ASSERT_EQ(WriteBlob(*cursor, buffer, KillsNotesField, KillsNotes(value), 100), 0);
        reported.PendingAppend = id == 0;
        reported.PendingId = id;
        reported.PendingValue = value;
        if (id == 0)
            cursor->AppendRecord(buffer.data(), false);
        else
            cursor->ModifyRecord(buffer.data(), true, false);
        reported.Values[RecordId(buffer)] = value;
        reported.PendingValue.reset();
    };
    for (int32_t i = 1; i <= 12; ++i)
        post(0, i * 7);
    std::vector<TReportedPosts> taken;
    {
        TWriteSnapshots snapshots(Dir, "Memo", reported);
        // Values 10 + k: memos of every length from empty to ten blocks, each record's
        // replaced by a shorter or a longer one; the freed chains are taken again.
        for (int32_t k = 0; k < 24; ++k)
            post(1 + (k * 5) % 12, 1000 + k * 13);
        post(0, 2000);
        post(0, 2010);
        taken = std::move(snapshots.Taken);
    }
    cursor->Close(false);
    ASSERT_GT(taken.size(), 50u);
    int recovered = 0;
    for (size_t n = 0; n < taken.size(); ++n) {
        const std::string table = "Cut" + std::to_string(n);
        const std::string what = "before write " + std::to_string(n + 1);
        const std::vector<uint8_t> header = ReadFileBytes(Dir.File(table + ".DAT"), DataHeaderSize);
        ASSERT_EQ(header.size(), static_cast<size_t>(DataHeaderSize));
        recovered += header[DataHeader::WriteBackUnderWay] != 0;
        const TTableCheck check = CheckKilledTable(Directory, table, 0, true);
        EXPECT_EQ(check.Error, 0) << what;
        EXPECT_TRUE(check.Faults.empty()) << what << ": " << FirstOf(check.Faults);
        EXPECT_EQ(FirstOf(Disagreements(taken[n], check.Values)), "") << what;
        // The recovery cleared the mark on disk: the next open goes straight through.
        EXPECT_EQ(ReadFileBytes(Dir.File(table + ".DAT"), DataHeaderSize)
                      .at(DataHeader::WriteBackUnderWay),
                  0)
            << what;
        // And the table takes further posts, its free chains sound.
        if (check.Error == 0 && n % 7 == 0) {
            auto again = OpenCursor(table);
            auto b = NewBuffer(*again);
            for (int32_t value : {3, 9, 10}) {
                again->InitRecord(b.data());
                SetInteger(*again, b, ValueField, value);
                SetString(*again, b, KillsNameField, KillsName(value));
                ASSERT_EQ(WriteBlob(*again, b, KillsNotesField, KillsNotes(value), 100), 0);
                EXPECT_EQ(Raise([&] { again->AppendRecord(b.data(), false); }).Code, 0) << what;
            }
        }
    }
    EXPECT_GT(recovered, 0);
}

// The writer is killed at random moments (seeded delays after it has opened the table), and
// after each kill this process opens the table as the next program would and checks it: the
// table opens, every index and natural order walk every record with keys strictly rising,
// each record's NAME and memo follow its VALUE, and every post the ledger says returned is
// there with its value (the post under way may or may not be). A kill in the middle of a
// write-back leaves the data file longer than its header says (an append) or the data
// header's write-back mark set (anything else); the open then rebuilds the indexes from the
// records, so a record whose index entries a kill left disagreeing never meets a reader. The
// writer carries on with the table as the check found it.
//
// The kills per mode come from QUARNE_KILLS when set (the long run, 500 each, with the time
// limit lifted); otherwise CI's count, a few tens within its time.
struct TKillFigures {
    int Kills = 0, Opened = 0, Intact = 0, Recovered = 0, Marked = 0, Tail = 0;
    int64_t Posts = 0, PostsReadBack = 0;
};

int KillsWanted(const TKillRun& run) {
    if (const char* wanted = std::getenv("QUARNE_KILLS")) return std::max(1, std::atoi(wanted));
    return run.Kills;
}

class KilledWriter : public ReliabilityTest, public ::testing::WithParamInterface<TKillRun> {};

TEST_P(KilledWriter, LeavesEveryReturnedPostWithItsMemo) {
    const TKillRun run = GetParam();
    const int wanted = KillsWanted(run);
    const bool longRun = std::getenv("QUARNE_KILLS") != nullptr;
    std::mt19937 random(KillSeed);
    const std::string table = "Kills";
    CreateTable(table, MemoKillsLayout());
    const std::string ledgerName = Dir.File("ledger.txt");
    TReportedPosts reported;
    TKillFigures figures;
    const Clock::time_point start = Clock::now();
    while (figures.Kills < wanted &&
           (longRun || Clock::now() - start < std::chrono::seconds(run.Seconds))) {
        const int32_t highest = reported.Values.empty() ? 0 : reported.Values.rbegin()->first;
        std::filesystem::remove(ledgerName);
        TChildProcess child("killed_writer", {Path(), table, std::to_string(highest),
                                              std::to_string(random()), run.Open, ledgerName});
        ASSERT_EQ(child.Expect(), "ready");
        child.Send("go");
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 200));
        child.Kill(SIGKILL);
        const int ended = child.Wait();
        const std::string what = "kill " + std::to_string(++figures.Kills);
        {
            std::ifstream ledger(ledgerName);
            for (std::string line; std::getline(ledger, line);)
                figures.Posts += reported.Take(line);
        }
        ASSERT_EQ(ended, 128 + SIGKILL)
            << what << ": the writer ended on its own, engine error " << reported.WriterError;

        // What the kill left, as the next open finds it.
        const std::vector<uint8_t> header = ReadFileBytes(Dir.File(table + ".DAT"), DataHeaderSize);
        ASSERT_EQ(header.size(), static_cast<size_t>(DataHeaderSize));
        const bool marked = header[DataHeader::WriteBackUnderWay] != 0;
        const bool tail = HasUncountedRecord(Dir.File(table + ".DAT"));
        figures.Marked += marked;
        figures.Tail += tail;
        figures.Recovered += marked || tail;

        const TTableCheck check = CheckKilledTable(Directory, table, 0, true);
        figures.Opened += check.Opened;
        ASSERT_EQ(check.Error, 0) << what << ": engine error " << check.Error;
        ASSERT_TRUE(check.Faults.empty()) << what << ": " << FirstOf(check.Faults);
        const std::vector<std::string> lost = Disagreements(reported, check.Values);
        ASSERT_TRUE(lost.empty()) << what << ": " << FirstOf(lost);
        ++figures.Intact;
        figures.PostsReadBack += static_cast<int64_t>(reported.Values.size());
        reported.Values = check.Values;
        reported.PendingValue.reset();
    }
    std::printf(
        "killed writer (%s): %d kills after %lld acknowledged posts; %d tables opened, %d "
        "passed every check with every acknowledged post and its memo (%lld record values "
        "read back); %d kills cut a write-back short and were recovered at open (%d with the "
        "write-back mark set, %d with an uncounted tail)\n",
        run.Open, figures.Kills, static_cast<long long>(figures.Posts), figures.Opened,
        figures.Intact, static_cast<long long>(figures.PostsReadBack), figures.Recovered,
        figures.Marked, figures.Tail);
    RecordProperty("kills", std::to_string(figures.Kills));
    RecordProperty("opened", std::to_string(figures.Opened));
    RecordProperty("intact", std::to_string(figures.Intact));
    RecordProperty("recovered", std::to_string(figures.Recovered));
    EXPECT_EQ(figures.Intact, figures.Kills);
    EXPECT_GE(figures.Kills, std::min(wanted, run.Kills / 2));
}

INSTANTIATE_TEST_SUITE_P(Opens, KilledWriter,
                         ::testing::Values(TKillRun{"shared", 25, 20},
                                           TKillRun{"forced", 20, 20},
                                           TKillRun{"exclusive", 20, 20}),
                         [](const ::testing::TestParamInfo<TKillRun>& info) {
                             return std::string(info.param.Open);
                         });

}  // namespace
}  // namespace quarne::test::reliability
