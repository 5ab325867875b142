// Seeded random damage to whole tables, through the cursor. A valid table (auto-increment
// primary index, a non-unique secondary index on a string, integer and float fields, a memo
// and a binary BLOB with values of one and of several blocks, deleted records so that the
// free chains of the data and BLOB files are not empty) is copied into a fresh directory for
// every run, and one of its three files is damaged there: random bytes in the header, in page,
// record or block headers and bodies, links set to chosen values, a cut, garbage appended,
// ranges zeroed. Then the run does with the table what a program does: open, walk it in
// natural order and along every index, search keys, read BLOBs, modify a record and its BLOB,
// append one, delete one, close, open again and walk. Every step must succeed or raise an
// engine error whose code tells of damage; results returned as codes must be the documented
// ones. Never a crash, a hang, a sanitizer report or an allocation sized by garbage. After
// every run an undamaged table must still open and read back exactly as built, so a damaged
// table leaves nothing behind in the process's registries, caches or locks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/data_table.h"

#include "tests/session/editing_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUARNE_TRACK_ALLOCATIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARNE_TRACK_ALLOCATIONS 1
#endif
#endif

#ifdef QUARNE_TRACK_ALLOCATIONS
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            size_t),
                                                         void (*freeHook)(const volatile void*));
#endif

namespace quarne::test::editing {
namespace {

constexpr int Id = 1, Name = 2, Score = 3, Ratio = 4, Notes = 5, Data = 6;
constexpr uint16_t BlockSize = 64;
constexpr int BuiltRecords = 300;
// No single allocation of a run may exceed this: sizes read from a file are checked against
// the file before anything is allocated for them.
constexpr size_t AllocationLimit = size_t{32} << 20;
// A walk that takes more steps than this has run into a loop.
constexpr int WalkLimit = 20000;

// ---- What the run is doing, for a crash or a hang ----

char RunDescription[256] = "building";

void PrintRunDescription() {
    const char prefix[] = "\ntable corruption run: ";
    [[maybe_unused]] ssize_t n = ::write(2, prefix, sizeof prefix - 1);
    n = ::write(2, RunDescription, strnlen(RunDescription, sizeof RunDescription));
    n = ::write(2, "\n", 1);
}

void OnAlarm(int) {
    PrintRunDescription();
    const char text[] = "table corruption: the run did not end\n";
    [[maybe_unused]] ssize_t n = ::write(2, text, sizeof text - 1);
    std::abort();
}

// ---- The largest allocation while tracking is on (sanitizer builds) ----

std::atomic<bool> TrackAllocations{false};
std::atomic<size_t> LargestAllocation{0};

#ifdef QUARNE_TRACK_ALLOCATIONS
void OnMalloc(const volatile void*, size_t size) {
    if (!TrackAllocations.load(std::memory_order_relaxed)) return;
    size_t seen = LargestAllocation.load(std::memory_order_relaxed);
    while (size > seen && !LargestAllocation.compare_exchange_weak(seen, size)) {
    }
}
void OnFree(const volatile void*) {}
#endif

void OnAbort(int signal) {
    PrintRunDescription();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void InstallProcessHooks() {
    static bool installed = false;
    if (installed) return;
    installed = true;
#ifdef QUARNE_TRACK_ALLOCATIONS
    __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
#endif
    std::signal(SIGALRM, OnAlarm);
    std::signal(SIGABRT, OnAbort);
}

// ---- The files and their damage ----

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

enum TFileKind { DataKind, IndexKind, BlobKind };
const char* const Extensions[] = {".DAT", ".IDX", ".BLB"};

// Where a file's header ends and its units (records, pages, blocks) lie.
struct TFileShape {
    size_t HeaderSize;   // the fixed header (the data file: without its descriptors)
    size_t UnitsOffset;  // the first record, page or block
    size_t UnitSize;
    size_t UnitHeaderSize;             // status and links, page header, block header
    std::vector<size_t> HeaderFields;  // offsets of 32-bit header fields worth aiming at
    std::vector<size_t> HeaderShorts;  // offsets of 16-bit or 8-bit fields
    std::vector<size_t> UnitFields;    // offsets of 32-bit fields in a unit (links, ids)
    std::vector<size_t> UnitShorts;
};

struct TDamageRun {
    std::vector<uint8_t> Bytes;
    std::string Description;
};

class TDamager {
public:
    TDamager(const TFileShape& shape, uint32_t seed) : Shape(shape), Random(seed) {}

    uint32_t Pick(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Random() % n); }

    // One to three damages of the valid bytes.
    TDamageRun Damage(const std::vector<uint8_t>& valid) {
        TDamageRun run{valid, {}};
        std::vector<uint8_t>& b = run.Bytes;
        for (uint32_t k = 0, n = 1 + Pick(3); k < n; ++k) {
            const size_t units = Units(b);
            const size_t unit =
                Shape.UnitsOffset + Pick(static_cast<uint32_t>(units)) * Shape.UnitSize;
            const uint32_t kind = Pick(units == 0 ? 2 : 11);
            std::string what;
            switch (kind) {
                case 0: {  // any byte of the header (the data file's descriptors included)
                    const size_t end = Pick(2) == 0 ? Shape.HeaderSize : Shape.UnitsOffset;
                    const size_t at = Pick(static_cast<uint32_t>(std::min(end, b.size())));
                    if (at < b.size()) b[at] = static_cast<uint8_t>(Random());
                    what = "header byte " + std::to_string(at);
                    break;
                }
                case 1: {  // a header count, link or size set to a chosen value
                    if (Pick(3) == 0 && !Shape.HeaderShorts.empty()) {
                        const size_t at = Shape.HeaderShorts[Pick(Size(Shape.HeaderShorts))];
                        const uint16_t values[] = {0, 1, 0xFF, 0xFFFF,
                                                   static_cast<uint16_t>(Random())};
                        if (at + 2 <= b.size()) StoreU16LE(&b[at], values[Pick(5)]);
                        what = "header short " + std::to_string(at);
                    } else {
                        const size_t at = Shape.HeaderFields[Pick(Size(Shape.HeaderFields))];
                        const int32_t value = ChosenValue(units);
                        if (at + 4 <= b.size()) StoreI32LE(&b[at], value);
                        what = "header field " + std::to_string(at) + " = " + std::to_string(value);
                    }
                    break;
                }
                case 2:
                case 3: {  // any byte of a unit's header
                    const size_t at = unit + Pick(static_cast<uint32_t>(Shape.UnitHeaderSize));
                    if (at < b.size()) b[at] = static_cast<uint8_t>(Random());
                    what = "unit header byte " + std::to_string(at);
                    break;
                }
                case 4: {  // a link, id, count or size of a unit set to a chosen value
                    if (Pick(3) == 0) {
                        const size_t at = unit + Shape.UnitShorts[Pick(Size(Shape.UnitShorts))];
                        const uint16_t values[] = {0, 1, 0xFF, 0xFFFF,
                                                   static_cast<uint16_t>(Random())};
                        if (at + 2 <= b.size()) StoreU16LE(&b[at], values[Pick(5)]);
                        what = "unit short " + std::to_string(at);
                    } else {
                        const size_t at = unit + Shape.UnitFields[Pick(Size(Shape.UnitFields))];
                        const int32_t value = ChosenValue(units);
                        if (at + 4 <= b.size()) StoreI32LE(&b[at], value);
                        what = "unit field " + std::to_string(at) + " = " + std::to_string(value);
                    }
                    break;
                }
                case 5:
                case 6: {  // a few random bytes in a unit's body (fields, entries, data)
                    const size_t body = Shape.UnitSize - Shape.UnitHeaderSize;
                    const size_t at =
                        unit + Shape.UnitHeaderSize + Pick(static_cast<uint32_t>(body));
                    const size_t count = 1 + Pick(8);
                    for (size_t i = at; i < at + count && i < b.size(); ++i)
                        b[i] = static_cast<uint8_t>(Random());
                    what = "unit bytes " + std::to_string(at) + "+" + std::to_string(count);
                    break;
                }
                case 7: {  // cut, at a unit boundary or anywhere
                    const size_t at = Pick(2) == 0
                                          ? Shape.UnitsOffset +
                                                Pick(static_cast<uint32_t>(units)) * Shape.UnitSize
                                          : Pick(static_cast<uint32_t>(b.size()));
                    b.resize(std::min(at, b.size()));
                    what = "cut at " + std::to_string(at);
                    break;
                }
                case 8: {  // garbage appended: whole units or not
                    const size_t count = Pick(2) == 0
                                             ? (1 + Pick(3)) * Shape.UnitSize
                                             : 1 + Pick(static_cast<uint32_t>(Shape.UnitSize));
                    for (size_t i = 0; i < count; ++i)
                        b.push_back(static_cast<uint8_t>(Random()));
                    what = "garbage appended " + std::to_string(count);
                    break;
                }
                case 10: {  // a whole unit copied over another: well formed, out of place
                    const size_t from =
                        Shape.UnitsOffset + Pick(static_cast<uint32_t>(units)) * Shape.UnitSize;
                    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(from), Shape.UnitSize,
                                b.begin() + static_cast<std::ptrdiff_t>(unit));
                    what = "unit " + std::to_string(from) + " copied to " + std::to_string(unit);
                    break;
                }
                default: {  // a zeroed range
                    const size_t at = Pick(static_cast<uint32_t>(b.size()));
                    const size_t count = 1 + Pick(static_cast<uint32_t>(2 * Shape.UnitSize));
                    for (size_t i = at; i < at + count && i < b.size(); ++i)
                        b[i] = 0;
                    what = "zeroed " + std::to_string(at) + "+" + std::to_string(count);
                    break;
                }
            }
            run.Description += (run.Description.empty() ? "" : "; ") + what;
        }
        return run;
    }

    // Fits the header's count of units to the damaged length (the data file's next record
    // number, the index file's next page, the BLOB file's next block), so that damage inside
    // units that the header admits gets past the open's checks.
    void FitCount(std::vector<uint8_t>& b, size_t countOffset) {
        if (b.size() < Shape.UnitsOffset || countOffset + 4 > b.size()) return;
        StoreI32LE(&b[countOffset], static_cast<int32_t>(Units(b) + 1));
    }

private:
    size_t Units(const std::vector<uint8_t>& b) const {
        return b.size() <= Shape.UnitsOffset ? 0 : (b.size() - Shape.UnitsOffset) / Shape.UnitSize;
    }
    static uint32_t Size(const std::vector<size_t>& v) { return static_cast<uint32_t>(v.size()); }
    int32_t ChosenValue(size_t units) {
        const int32_t n = static_cast<int32_t>(units);
        const int32_t values[] = {0, -1, 1, n, n + 1, n + 2, INT32_MAX, INT32_MIN, 2000000000};
        return Pick(3) == 0 ? static_cast<int32_t>(1 + Pick(static_cast<uint32_t>(n + 1)))
                            : values[Pick(9)];
    }

    const TFileShape& Shape;
    std::mt19937 Random;
};

// ---- Operations and their outcomes ----

enum TOp {
    OpOpen,
    OpWalk,
    OpFields,
    OpBlob,
    OpFind,
    OpModify,
    OpAppend,
    OpDelete,
    OpClose,
    OpCount
};
const char* const OpNames[] = {"open",   "walk",   "fields", "blob", "find",
                               "modify", "append", "delete", "close"};

// The codes a step may raise when a table file is damaged: the four damage codes (header,
// file, BLOB chain, index), and what the open's checks give for a damaged version or
// language. A BLOB whose first block carries another id reads as replaced (8708), and so
// does a post on such a record; a post on a record that the data file holds as deleted
// while the indexes list it finds no current record (8709); a damaged counter or index can
// make a post meet a key violation or a full table. Nothing else: no read error for a
// missing part of a file, no memory error, no invalid handle.
bool DamageCode(TOp op, uint16_t code) {
    switch (code) {
        case QUARNE_HEADERCORRUPT:
        case QUARNE_FILECORRUPT:
        case QUARNE_MEMOCORRUPT:
        case QUARNE_INDEXCORRUPT:
            return true;
        case QUARNE_OLDVERSION:
        case QUARNE_CANNOTLOADLDDRV:
            return op == OpOpen;
        case QUARNE_KEYORRECDELETED:
            return op == OpBlob || op == OpModify || op == OpDelete || op == OpAppend;
        case QUARNE_NOCURRREC:
            return op == OpModify || op == OpDelete;
        case QUARNE_KEYVIOL:
        case QUARNE_TABLEFULL:
            return op == OpModify || op == OpAppend;
        default:
            return false;
    }
}

bool NavigationResult(int16_t code) {
    return code == 0 || code == QUARNE_BOF || code == QUARNE_EOF || code == QUARNE_NOCURRREC;
}

bool BlobResult(uint16_t code) {
    return code == 0 || code == QUARNE_ENDOFBLOB || code == QUARNE_NOTABLOB ||
           code == QUARNE_INVALIDBLOBHANDLE || code == QUARNE_INVALIDBLOBOFFSET ||
           code == QUARNE_OPENBLOBLIMIT;
}

struct TTableSummary {
    int32_t Records = 0;
    int64_t IdSum = 0;
    int64_t ScoreSum = 0;
    int64_t NotesBytes = 0;
    bool operator==(const TTableSummary&) const = default;
};

std::string Show(const TTableSummary& s) {
    return std::to_string(s.Records) + " records, ids " + std::to_string(s.IdSum) + ", scores " +
           std::to_string(s.ScoreSum) + ", notes " + std::to_string(s.NotesBytes) + " bytes";
}

class TableCorruption : public EditingTest {
protected:
    void SetUp() override {
        InstallProcessHooks();
        EditingTest::SetUp();
        std::snprintf(RunDescription, sizeof RunDescription, "building the valid table");
        BuildValidTable();
        for (int k = 0; k < 3; ++k)
            Valid[k] = ReadFileBytes(Dir.File(std::string("Players") + Extensions[k]));
        ASSERT_GT(Valid[DataKind].size(), 127u + 6 * 768 + 200 * RecordSize);
        ASSERT_GT(Valid[IndexKind].size(), 4u * 4096);
        ASSERT_GT(Valid[BlobKind].size(), 512u + 100 * BlockSize);
    }

    void TearDown() override {
        ::alarm(0);
        TrackAllocations = false;
        EditingTest::TearDown();
    }

    static TTableLayout PlayersLayout() {
        TTableLayout layout;
        layout.AddField("ID", FieldType::Integer, 0, FieldSubType::AutoInc);
        layout.AddField("NAME", FieldType::String, 20);
        layout.AddField("SCORE", FieldType::Integer);
        layout.AddField("RATIO", FieldType::Float);
        layout.AddField("NOTES", FieldType::Blob, 0, FieldSubType::Memo);
        layout.AddField("DATA", FieldType::Blob, 0, FieldSubType::Binary);
        layout.SetPrimary({Id});
        layout.AddIndex("ByName", {Name});
        layout.Info.BlobBlockSize = BlockSize;
        return layout;
    }

    static std::string PlayerName(int i) {
        return std::string(1, static_cast<char>('A' + (i * 7) % 26)) + "layer" +
               std::to_string((i * 37) % 61);
    }

    // Records with memos of one block (up to 46 bytes) and of several, binary values, then
    // some shortened (their freed tails go to the BLOB free chain) and some deleted (the
    // data file's free chain and more free blocks).
    void BuildValidTable() {
        CreateTable("Players", PlayersLayout());
        auto cursor = OpenCursor("Players", true);
        RecordSize = cursor->GetTable()->GetRecordSize();
        // The record: status, link, id, NAME at 9, SCORE at 31, RATIO at 36, NOTES at 45
        // (reference 46, id 50), DATA at 54 (reference 55, id 59).
        ASSERT_EQ(RecordSize, 63u);
        for (int i = 1; i <= BuiltRecords; ++i) {
            auto buffer = NewBuffer(*cursor);
            SetString(*cursor, buffer, Name, PlayerName(i));
            SetInteger(*cursor, buffer, Score, i * 3);
            const double ratio = i / 7.0;
            cursor->SetFieldData(Ratio, buffer.data(), false, false, &ratio);
            if (i % 3 != 0) {
                const size_t size = i % 2 == 0 ? 1 + i % 45 : 47 + 5 * i;
                ASSERT_EQ(WriteBlob(*cursor, buffer, Notes, Pattern(size, i), 100), 0);
            }
            if (i % 4 == 0) {
                ASSERT_EQ(WriteBlob(*cursor, buffer, Data, Pattern(i * 2, -i), 64), 0);
            }
            cursor->AppendRecord(buffer.data(), false);
        }
        cursor->SwitchIndex(TDataCursor::NaturalOrderSlot);
        for (int32_t r = 5; r <= BuiltRecords; r += 11) {
            auto buffer = ReadRecord(*cursor, r);
            ASSERT_EQ(WriteBlob(*cursor, buffer, Notes, Pattern(20, r), 20), 0);
            ASSERT_EQ(cursor->GetCurrentRecord(buffer.data(), true), 0);
            cursor->ModifyRecord(buffer.data(), true, false);
        }
        for (int32_t r = 2; r <= BuiltRecords; r += 9) {
            auto buffer = ReadRecord(*cursor, r);
            cursor->DeleteRecord(buffer.data(), false);
        }
        cursor->Close(false);
        ASSERT_EQ(Summarise(Directory, Expected), "");
        ASSERT_GT(Expected.Records, 250);
        ASSERT_GT(Expected.NotesBytes, 1000);
    }

    // Walks a table that must be sound in natural order with the cursor and sums it up; the
    // error, if any.
    static std::string Summarise(TDataCursor& cursor, TTableSummary& summary) {
        summary = {};
        try {
            cursor.SwitchIndex(TDataCursor::NaturalOrderSlot);
            cursor.SetToBegin();
            auto buffer = NewBuffer(cursor);
            int16_t result;
            while ((result = cursor.GetNextRecord(buffer.data())) == 0) {
                ++summary.Records;
                summary.IdSum += TDataCursor::GetRecordAutoInc(buffer.data());
                summary.ScoreSum += GetInteger(cursor, buffer, Score);
                // The memos of one record in eight: enough to meet the BLOB caches.
                if (summary.Records % 8 == 1)
                    summary.NotesBytes +=
                        static_cast<int64_t>(ReadBlob(cursor, buffer, Notes, 333).size());
            }
            if (result != QUARNE_EOF) return "walk ended with " + std::to_string(result);
        } catch (const EEngineError& e) {
            return e.what();
        }
        return "";
    }

    // The same with a cursor of its own, opened and closed.
    static std::string Summarise(TDataDirectory* directory, TTableSummary& summary) {
        summary = {};
        try {
            TDataCursor cursor(directory);
            cursor.SetTableName("Players");
            cursor.Open();
            const std::string error = Summarise(cursor, summary);
            cursor.Close(false);
            return error;
        } catch (const EEngineError& e) {
            return e.what();
        }
    }

    void ExpectValidTable(TDataCursor& cursor) {
        TTableSummary summary;
        EXPECT_EQ(Summarise(cursor, summary), "");
        EXPECT_EQ(summary, Expected) << Show(summary) << " instead of " << Show(Expected);
    }
    void ExpectValidTable() {
        TTableSummary summary;
        EXPECT_EQ(Summarise(Directory, summary), "");
        EXPECT_EQ(summary, Expected) << Show(summary) << " instead of " << Show(Expected);
    }

    // The valid files in a fresh directory of their own, one of them as given; the directory,
    // opened.
    TDataDirectory* OpenCopy(const std::string& name, TFileKind kind,
                             const std::vector<uint8_t>& bytes) {
        const std::string path = Dir.Path() + "/" + name;
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        for (int k = 0; k < 3; ++k)
            WriteFileBytes(path + "/Players" + Extensions[k], k == kind ? bytes : Valid[k]);
        return Session->OpenDataDirectory("Damaged", path);
    }

    TFileShape Shape(TFileKind kind) const {
        switch (kind) {
            case DataKind:
                return {127,
                        127 + 6 * 768,
                        RecordSize,
                        9,
                        {4, 9, 13, 17, 112},
                        {21, 23, 25, 86, 103, 105},
                        {1, 5, 46, 50, 55, 59},
                        {0, 9, 31}};
            case IndexKind: {
                TFileShape shape{4096, 4096, 4096, 13, {9, 3974}, {13, 3978}, {3, 7}, {0, 1, 11}};
                for (size_t slot : {0, 1, 31}) {
                    const size_t d = 14 + 120 * slot;
                    shape.HeaderFields.insert(shape.HeaderFields.end(), {d + 86, d + 90});
                    shape.HeaderShorts.insert(shape.HeaderShorts.end(), {d + 31, d + 36, d + 37});
                }
                return shape;
            }
            default:
                return {512, 512, BlockSize, 18, {9, 13}, {8}, {0, 4, 10, 14}, {8}};
        }
    }

    // ---- One run ----

    template <typename F>
    bool Step(TOp op, F&& body) {
        try {
            body();
            ++Succeeded[op];
            return true;
        } catch (const EEngineError& e) {
            ++Codes[op][e.ErrorCode];
            RunFailed = true;
            if (!DamageCode(op, e.ErrorCode))
                ADD_FAILURE() << OpNames[op] << " raised " << e.ErrorCode << ": " << e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << OpNames[op] << " raised a non-engine exception: " << e.what();
        } catch (...) {
            ADD_FAILURE() << OpNames[op] << " raised an unknown exception";
        }
        RunFailed = true;
        return false;
    }

    void ExpectNavigation(int16_t code, const char* what) {
        if (!NavigationResult(code)) ADD_FAILURE() << what << " returned " << code;
    }
    void ExpectBlob(uint16_t code, const char* what) {
        if (!BlobResult(code)) ADD_FAILURE() << what << " returned " << code;
    }

    // Every field of a record read into a buffer large enough for any field.
    void ReadFields(TDataCursor& cursor, const std::vector<uint8_t>& buffer) {
        Step(OpFields, [&] {
            for (int f = 1; f <= cursor.GetCursorFieldCount(); ++f) {
                uint8_t value[FieldValueBufferSize + 16];
                bool isNull = false;
                cursor.GetFieldData(f, buffer.data(), isNull, value);
            }
        });
    }

    // The value of a BLOB field read in chunks, the handle always freed again.
    void ReadBlobValue(TDataCursor& cursor, std::vector<uint8_t>& buffer, int field) {
        Step(OpBlob, [&] {
            uint32_t size = 0;
            const auto number = static_cast<uint16_t>(field);
            const uint16_t opened =
                cursor.OpenBlob(number, buffer.data(), false, size, false, false, 1);
            ExpectBlob(opened, "OpenBlob");
            if (opened != 0) return;
            struct TFree {
                TDataCursor& Cursor;
                std::vector<uint8_t>& Buffer;
                uint16_t Field;
                ~TFree() {
                    try {
                        Cursor.FreeBlob(Field, Buffer.data(), true, false);
                    } catch (...) {
                    }
                }
            } free{cursor, buffer, number};
            uint32_t reported = 0;
            ExpectBlob(cursor.GetBlobSize(number, buffer.data(), false, reported), "GetBlobSize");
            EXPECT_EQ(reported, size);
            std::vector<uint8_t> part(97);
            uint32_t total = 0;
            for (uint32_t offset = 0; offset <= size; offset += 97) {
                uint32_t read = 0;
                const uint16_t result =
                    cursor.GetBlob(number, buffer.data(), false, read, 97, part.data(), offset);
                ExpectBlob(result, "GetBlob");
                total += read;
                if (result != 0) break;
            }
            EXPECT_EQ(total, size);
        });
    }

    // Every record of the current order, forward with its fields and BLOBs, then backward.
    // A step that raises is counted and the walk goes on from where the cursor stands, until
    // a few steps have failed.
    void Walk(TDataCursor& cursor, bool withBlobs) {
        auto buffer = NewBuffer(cursor);
        for (bool forward : {true, false}) {
            if (!Step(OpWalk, [&] { forward ? cursor.SetToBegin() : cursor.SetToEnd(); })) continue;
            int16_t result = 0;
            for (int steps = 0, failures = 0; failures < 3; ++steps) {
                if (steps > WalkLimit) {
                    ADD_FAILURE() << (forward ? "the forward walk" : "the backward walk")
                                  << " does not end";
                    break;
                }
                bool read = false;
                if (!Step(OpWalk, [&] {
                        result = forward ? cursor.GetNextRecord(buffer.data())
                                         : cursor.GetPriorRecord(buffer.data());
                        read = result == 0;
                    })) {
                    ++failures;
                    continue;
                }
                if (!read) break;
                ReadFields(cursor, buffer);
                if (withBlobs && steps % 3 == 0) {
                    ReadBlobValue(cursor, buffer, Notes);
                    ReadBlobValue(cursor, buffer, Data);
                }
            }
            ExpectNavigation(result, forward ? "GetNextRecord" : "GetPriorRecord");
        }
        Step(OpWalk, [&] { (void)cursor.GetRecordCount(); });
    }

    // Moves onto a logical record drawn at random and reads it; false when there is none.
    bool MoveToSome(TDataCursor& cursor, std::mt19937& random, std::vector<uint8_t>& buffer) {
        cursor.SwitchIndex(TDataCursor::NaturalOrderSlot);
        const int32_t count = cursor.GetRecordCount();
        if (count <= 0) return false;
        if (!cursor.SetToRecNo(1 + static_cast<int32_t>(random() % static_cast<uint32_t>(count))))
            return false;
        const int16_t result = cursor.GetCurrentRecord(buffer.data(), false);
        ExpectNavigation(result, "GetCurrentRecord");
        return result == 0;
    }

    void FillRecord(TDataCursor& cursor, std::vector<uint8_t>& buffer, int seed) {
        SetString(cursor, buffer, Name, PlayerName(seed));
        SetInteger(cursor, buffer, Score, seed);
        const double ratio = seed / 3.0;
        cursor.SetFieldData(Ratio, buffer.data(), false, false, &ratio);
    }

    // A post's BLOBs and edit given back after it failed.
    void AbandonEdit(TDataCursor& cursor, std::vector<uint8_t>& buffer) {
        try {
            cursor.CancelRecord();
        } catch (const EEngineError&) {
        }
        try {
            cursor.FreeRecordBlobs(buffer.data());
        } catch (const EEngineError&) {
        }
        // An empty value's field is flagged empty, which FreeRecordBlobs passes over.
        for (uint16_t field : {Notes, Data}) {
            for (int i = 0; i < 4; ++i) {
                try {
                    if (cursor.FreeBlob(field, buffer.data(), true, false) != 0) break;
                } catch (const EEngineError&) {
                    break;
                }
            }
        }
    }

    void Exercise(TDataDirectory* directory, std::mt19937& random, bool exclusive) {
        TDataCursor cursor(directory);
        cursor.SetTableName("Players");
        cursor.SetExclusive(exclusive);
        if (!Step(OpOpen, [&] { cursor.Open(); })) return;
        Opened = true;

        // Natural order and every index in turn.
        Step(OpWalk, [&] { cursor.SwitchIndex(TDataCursor::NaturalOrderSlot); });
        Walk(cursor, true);
        int indexes = 0;
        Step(OpWalk, [&] { indexes = cursor.GetIndexCount(); });
        for (int slot = 0; slot <= std::min(indexes, 2); ++slot) {
            if (Step(OpWalk, [&] { cursor.SwitchIndex(static_cast<uint8_t>(slot)); }))
                Walk(cursor, false);
        }

        // Searches: ids in the primary index, names (whole and by their first letter) in the
        // secondary one, and a positioning search on a built key.
        auto probe = NewBuffer(cursor);
        auto found = NewBuffer(cursor);
        if (Step(OpFind, [&] { cursor.SwitchIndex(PrimaryIndexSlot); })) {
            for (int i = 0; i < 6; ++i) {
                Step(OpFind, [&] {
                    cursor.InitRecord(probe.data());
                    TDataCursor::SetRecordAutoInc(probe.data(),
                                                  static_cast<int32_t>(random() % 340));
                    cursor.Find(false, probe.data(), 1, i % 2 == 0, 0, found.data());
                });
            }
        }
        if (indexes >= 1 && Step(OpFind, [&] { cursor.SwitchIndex(1); })) {
            for (int i = 0; i < 6; ++i) {
                Step(OpFind, [&] {
                    cursor.InitRecord(probe.data());
                    SetString(cursor, probe, Name, PlayerName(static_cast<int>(random() % 400)));
                    cursor.Find(false, probe.data(), i % 2 == 0 ? 0 : 1, true, i % 2 == 0 ? 1 : 0,
                                found.data());
                });
                Step(OpFind, [&] {
                    cursor.WithChangeCheck([&] {
                        std::vector<uint8_t> key(MaxIndexKeySize + 8, 0);
                        cursor.BuildKey(probe.data(), key.data(), probe.data());
                        cursor.SearchKey(key.data(), i % 2 == 0, false);
                    });
                    ExpectNavigation(cursor.GetCurrentRecord(found.data(), false),
                                     "GetCurrentRecord");
                });
            }
        }

        // A record and its memo changed, a record appended, a record deleted.
        auto buffer = NewBuffer(cursor);
        if (!Step(OpModify, [&] {
                if (!MoveToSome(cursor, random, buffer)) return;
                ExpectNavigation(cursor.GetCurrentRecord(buffer.data(), true), "GetCurrentRecord");
                FillRecord(cursor, buffer, static_cast<int>(random() % 500));
                ExpectBlob(WriteBlob(cursor, buffer, Notes, Pattern(random() % 300, 7), 50),
                           "WriteBlob");
                cursor.ModifyRecord(buffer.data(), true, true);
            }))
            AbandonEdit(cursor, buffer);
        if (!Step(OpAppend, [&] {
                cursor.InitRecord(buffer.data());
                FillRecord(cursor, buffer, static_cast<int>(random() % 500));
                ExpectBlob(WriteBlob(cursor, buffer, Notes, Pattern(1 + random() % 200, 3), 64),
                           "WriteBlob");
                ExpectBlob(WriteBlob(cursor, buffer, Data, Pattern(random() % 40, 5), 64),
                           "WriteBlob");
                cursor.AppendRecord(buffer.data(), true);
            }))
            AbandonEdit(cursor, buffer);
        if (!Step(OpDelete, [&] {
                if (MoveToSome(cursor, random, buffer)) cursor.DeleteRecord(buffer.data(), true);
            }))
            AbandonEdit(cursor, buffer);
        EXPECT_EQ(cursor.GetOpenBlobCount(), 0);

        Step(OpClose, [&] { cursor.Close(false); });
        EXPECT_FALSE(cursor.IsOpen());

        // What the changes left must open and read as well, or fail as damage.
        if (Step(OpOpen, [&] { cursor.Open(); })) {
            Step(OpWalk, [&] { cursor.SwitchIndex(TDataCursor::NaturalOrderSlot); });
            Walk(cursor, true);
            Step(OpClose, [&] { cursor.Close(false); });
        }
    }

    // Runs of damage to one file.
    void DamageRuns(TFileKind kind, int runs, uint32_t seed) {
        const TFileShape shape = Shape(kind);
        const size_t countOffsets[] = {13, 9, 13};
        LargestAllocation = 0;
        TrackAllocations = true;
        ::alarm(120);
        int refused = 0, failed = 0, clean = 0;
        for (int run = 0; run < runs; ++run) {
            const uint32_t runSeed = seed + static_cast<uint32_t>(run) * 7919u;
            TDamager damager(shape, runSeed);
            TDamageRun damage = damager.Damage(Valid[kind]);
            // Every fourth run keeps the header's count of units in step with the length,
            // so that damage inside the units gets past the open.
            if (run % 4 == 1) damager.FitCount(damage.Bytes, countOffsets[kind]);
            std::snprintf(RunDescription, sizeof RunDescription, "%s run %d (seed %u): %s",
                          Extensions[kind], run, runSeed, damage.Description.c_str());
            SCOPED_TRACE(RunDescription);

            // An undamaged table stays open meanwhile, sharing the process's pools and caches.
            TDataCursor held(Directory);
            held.SetTableName("Players");
            held.Open();

            RunFailed = false;
            Opened = false;
            std::mt19937 random(runSeed);
            TDataDirectory* directory =
                OpenCopy("run" + std::to_string(run) + Extensions[kind], kind, damage.Bytes);
            Exercise(directory, random, run % 4 == 3);
            Session->CloseDataDirectory(directory);
            if (!Opened) {
                ++refused;
            } else if (RunFailed) {
                ++failed;
            } else {
                ++clean;
            }

            // The undamaged table reads back exactly as built, through the cursor held open
            // and, once that is closed, through a fresh open that checks its files again.
            ExpectValidTable(held);
            held.Close(false);
            ExpectValidTable();
            if (HasFailure()) return;
        }
        TrackAllocations = false;
        ::alarm(0);

        std::printf("%s damage: %d runs, %d refused at open, %d opened with errors, %d clean\n",
                    Extensions[kind], runs, refused, failed, clean);
        for (int op = 0; op < OpCount; ++op) {
            std::string codes;
            for (const auto& [code, count] : Codes[op])
                codes += " " + std::to_string(code) + " x" + std::to_string(count);
            std::printf("  %-7s %6d succeeded; raised%s\n", OpNames[op], Succeeded[op],
                        codes.empty() ? " nothing" : codes.c_str());
        }
#ifdef QUARNE_TRACK_ALLOCATIONS
        std::printf("  largest allocation %zu bytes\n", LargestAllocation.load());
        EXPECT_LE(LargestAllocation.load(), AllocationLimit);
#endif
        // Not vacuous: damage was met, damage was lived with, and the steps after the open
        // were reached.
        EXPECT_GT(refused + failed, runs / 5);
        EXPECT_GT(failed + clean, runs / 5);
        EXPECT_GT(clean, 0);
        for (TOp op : {OpWalk, OpBlob, OpFind, OpModify, OpAppend, OpDelete})
            EXPECT_GT(Succeeded[op], 0) << OpNames[op];
    }

    std::vector<uint8_t> Valid[3];
    size_t RecordSize = 0;
    TTableSummary Expected;
    bool RunFailed = false;
    bool Opened = false;
    int Succeeded[OpCount] = {};
    std::map<uint16_t, int> Codes[OpCount];
};

TEST_F(TableCorruption, DamagedDataFile) {
    DamageRuns(DataKind, 120, 1001);
}

TEST_F(TableCorruption, DamagedIndexFile) {
    DamageRuns(IndexKind, 120, 2002);
}

TEST_F(TableCorruption, DamagedBlobFile) {
    DamageRuns(BlobKind, 120, 3003);
}

// ---- Cases the runs found, each with the damage that showed it ----

// How a walk from one end of the view ends: the code it ended with (raised or returned) and
// the records it read.
struct TWalkEnd {
    uint16_t Code = 0;
    int Records = 0;
};

TWalkEnd WalkToTheEnd(TDataCursor& cursor, bool forward) {
    TWalkEnd end;
    auto buffer = NewBuffer(cursor);
    try {
        forward ? cursor.SetToBegin() : cursor.SetToEnd();
        while (end.Records <= WalkLimit) {
            const int16_t result = forward ? cursor.GetNextRecord(buffer.data())
                                           : cursor.GetPriorRecord(buffer.data());
            if (result != 0) {
                end.Code = static_cast<uint16_t>(result);
                break;
            }
            ++end.Records;
        }
    } catch (const EEngineError& e) {
        end.Code = e.ErrorCode;
    }
    return end;
}

// Both ways through the name index of the directory's table meet the damage (a walk to the
// end, or the step past the edge that leaves the cursor before the first or after the last
// record): each ends in index damage, having read no more than the table's records.
void ExpectNameIndexWalksEndInDamage(TDataDirectory* directory, int records) {
    TDataCursor cursor(directory);
    cursor.SetTableName("Players");
    cursor.Open();
    cursor.SwitchIndex(1);
    for (bool forward : {true, false}) {
        const TWalkEnd end = WalkToTheEnd(cursor, forward);
        EXPECT_EQ(end.Code, QUARNE_INDEXCORRUPT) << forward;
        EXPECT_LE(end.Records, records) << forward;
    }
    cursor.Close(false);
}

// The name index's key size and its first and last leaves, from the root's entries of the
// index file's bytes.
struct TNameLeaves {
    uint16_t KeySize = 0;
    uint16_t RootEntries = 0;
    int32_t First = 0;
    int32_t Last = 0;
};

void FindNameLeaves(const std::vector<uint8_t>& index, TNameLeaves& leaves) {
    const size_t descriptor = 14 + 120 * 1;
    const int32_t root = LoadI32LE(&index[descriptor + 86]);
    leaves.KeySize = LoadU16LE(&index[descriptor + 31]);
    const uint8_t* page = &index[static_cast<size_t>(root) * 4096];
    ASSERT_EQ(page[0], PageType::Root);
    leaves.RootEntries = LoadU16LE(page + 1);
    ASSERT_GE(leaves.RootEntries, 1);
    const auto child = [&](int entry) {
        return LoadI32LE(page + 13 + static_cast<size_t>(entry) * (leaves.KeySize + 8u) +
                         leaves.KeySize);
    };
    leaves.First = child(0);
    leaves.Last = child(leaves.RootEntries - 1);
}

// A leaf whose sibling link leads back into its own chain: each step of a walk went one
// entry on, so the walk of a whole index never ended (a hop count only bounds one call).
// A sibling must link back to the page it was reached from.
TEST_F(TableCorruption, SiblingLinksThatRunInACircleAreIndexDamage) {
    const std::vector<uint8_t>& index = Valid[IndexKind];
    TNameLeaves leaves;
    ASSERT_NO_FATAL_FAILURE(FindNameLeaves(index, leaves));
    ASSERT_GE(leaves.RootEntries, 2);
    const int32_t first = leaves.First;
    const int32_t last = leaves.Last;

    struct TCase {
        const char* Name;
        int32_t Page;
        size_t Link;  // 3 prior, 7 next
        int32_t To;
    };
    const TCase cases[] = {{"the first leaf's prior is the last", first, 3, last},
                           {"the last leaf's next is the first", last, 7, first},
                           {"the first leaf's next is itself", first, 7, first}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> bytes = index;
        StoreI32LE(&bytes[static_cast<size_t>(c.Page) * 4096 + c.Link], c.To);
        TDataDirectory* directory = OpenCopy("loop" + std::to_string(i), IndexKind, bytes);
        ExpectNameIndexWalksEndInDamage(directory, Expected.Records);
        Session->CloseDataDirectory(directory);
    }
    ExpectValidTable();
}

// A record number below 1 in a plain leaf, whose entries a read keeps as they are stored:
// the read of that leaf still finds it, and the walk that reaches it ends in index damage.
TEST_F(TableCorruption, ALeafRecordNumberBelowOneIsIndexDamage) {
    const std::vector<uint8_t>& index = Valid[IndexKind];
    TNameLeaves leaves;
    ASSERT_NO_FATAL_FAILURE(FindNameLeaves(index, leaves));
    const uint16_t keySize = leaves.KeySize;
    struct TCase {
        const char* Name;
        int32_t Page;
        bool Last;  // the leaf's last entry, else its first
        int32_t Record;
    };
    const TCase cases[] = {{"the first leaf's first record is 0", leaves.First, false, 0},
                           {"the last leaf's last record is negative", leaves.Last, true, -7}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> bytes = index;
        uint8_t* leaf = &bytes[static_cast<size_t>(c.Page) * 4096];
        ASSERT_EQ(leaf[0], PageType::Leaf);
        ASSERT_EQ(LoadU16LE(leaf + 11), 0);  // not packed: its entries are kept as stored
        const size_t entry = c.Last ? LoadU16LE(leaf + 1) - 1u : 0u;
        StoreI32LE(leaf + 13 + entry * (keySize + 4u) + keySize, c.Record);
        TDataDirectory* directory = OpenCopy("record" + std::to_string(i), IndexKind, bytes);
        ExpectNameIndexWalksEndInDamage(directory, Expected.Records);
        Session->CloseDataDirectory(directory);
    }
    ExpectValidTable();
}

// The index file's count of live records is what the views count and step on: one beyond
// the data file's slots made the last record's ordinal overflow. The open refuses it.
TEST_F(TableCorruption, LiveRecordCountBeyondTheSlotsIsHeaderDamage) {
    const int32_t slots =
        static_cast<int32_t>((Valid[DataKind].size() - (127 + 6 * 768)) / RecordSize);
    for (int32_t count : {-1, slots + 1, INT32_MAX}) {
        SCOPED_TRACE(count);
        std::vector<uint8_t> bytes = Valid[IndexKind];
        StoreI32LE(&bytes[3974], count);
        TDataDirectory* directory = OpenCopy("count" + std::to_string(count), IndexKind, bytes);
        {
            TDataCursor cursor(directory);
            cursor.SetTableName("Players");
            EXPECT_EQ(Raise([&] { cursor.Open(); }).Code, QUARNE_HEADERCORRUPT);
        }
        Session->CloseDataDirectory(directory);
    }
    ExpectValidTable();
}

// A BLOB file cut short: the header or the blocks the header counts are missing. That is
// damage of the file (8961, 8963), not a failed read (9217).
TEST_F(TableCorruption, BlobFileCutShortIsDamage) {
    for (size_t length : {size_t{0}, size_t{100}, size_t{511}, size_t{512 + 20 * BlockSize + 7}}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> bytes = Valid[BlobKind];
        bytes.resize(length);
        TDataDirectory* directory = OpenCopy("cut" + std::to_string(length), BlobKind, bytes);
        {
            TDataCursor cursor(directory);
            cursor.SetTableName("Players");
            const uint16_t opened = Raise([&] { cursor.Open(); }).Code;
            if (length < 512) {
                EXPECT_EQ(opened, QUARNE_HEADERCORRUPT);
            } else {
                ASSERT_EQ(opened, 0);
                std::map<uint16_t, int> codes;
                cursor.SwitchIndex(TDataCursor::NaturalOrderSlot);
                cursor.SetToBegin();
                auto buffer = NewBuffer(cursor);
                while (cursor.GetNextRecord(buffer.data()) == 0) {
                    uint32_t size = 0;
                    ++codes[Raise([&] {
                                if (cursor.OpenBlob(Notes, buffer.data(), false, size, false, false,
                                                    1) == 0)
                                    cursor.FreeBlob(Notes, buffer.data(), true, false);
                            }).Code];
                }
                EXPECT_GT(codes[0], 0);
                EXPECT_GT(codes[QUARNE_MEMOCORRUPT], 0);
                EXPECT_EQ(codes.size(), 2u);
                cursor.Close(false);
            }
        }
        Session->CloseDataDirectory(directory);
    }
    ExpectValidTable();
}

// A record whose BLOB reference is negative, as only the handle of an open BLOB is: read
// into a buffer, its field named whichever BLOB the cursor had open under that handle, and
// deleting the record emptied that BLOB and freed another record's chain. Such a record is
// damage wherever its image meets the handles; the walk goes on past it.
TEST_F(TableCorruption, NegativeBlobReferenceInARecordIsDamageNotAHandle) {
    // Record 1 (id 1) with a memo of two blocks; record 2 is deleted, 3 has none, 4 has one.
    std::vector<uint8_t> bytes = Valid[DataKind];
    StoreI32LE(&bytes[127 + 6 * 768 + 46], -1);
    TDataDirectory* directory = OpenCopy("handle", DataKind, bytes);
    const std::vector<uint8_t> notes4 = Pattern(1 + 4 % 45, 4);
    {
        // Exclusive, so that a delete does not ask for the buffer to equal the record.
        TDataCursor cursor(directory);
        cursor.SetTableName("Players");
        cursor.SetExclusive(true);
        cursor.Open();
        // Record 4's memo open: the cursor's first handle, -1.
        auto other = ReadRecord(cursor, 4);
        uint32_t size = 0;
        ASSERT_EQ(cursor.OpenBlob(Notes, other.data(), false, size, false, false, 1), 0);
        ASSERT_EQ(BlobReference(cursor, other, Notes), -1);

        cursor.SwitchIndex(TDataCursor::NaturalOrderSlot);
        cursor.SetToBegin();
        auto buffer = NewBuffer(cursor);
        EXPECT_EQ(Raise([&] { cursor.GetNextRecord(buffer.data()); }).Code, QUARNE_FILECORRUPT);
        EXPECT_EQ(Raise([&] { cursor.GetCurrentRecord(buffer.data(), false); }).Code,
                  QUARNE_FILECORRUPT);
        EXPECT_EQ(Raise([&] { cursor.CloneCurrentRecord(buffer.data()); }).Code,
                  QUARNE_FILECORRUPT);
        EXPECT_EQ(Raise([&] { cursor.DeleteRecord(buffer.data(), true); }).Code,
                  QUARNE_FILECORRUPT);
        EXPECT_EQ(cursor.GetBlobSize(Notes, other.data(), false, size), 0);
        EXPECT_EQ(size, notes4.size());
        EXPECT_EQ(cursor.FreeBlob(Notes, other.data(), true, false), 0);
        ASSERT_EQ(cursor.GetNextRecord(buffer.data()), 0);
        EXPECT_EQ(TDataCursor::GetRecordAutoInc(buffer.data()), 3);
        cursor.Close(false);
    }
    {
        TDataCursor cursor(directory);
        cursor.SetTableName("Players");
        cursor.Open();
        auto other = ReadRecord(cursor, 4);
        EXPECT_EQ(ReadBlob(cursor, other, Notes, 100), notes4);
        cursor.Close(false);
    }
    Session->CloseDataDirectory(directory);
    ExpectValidTable();
}

}  // namespace
}  // namespace quarne::test::editing
