// The result-table rebuild: orders (descending, NULLs, case, a language), DISTINCT, grouping
// with its callbacks, the row limit, deleted slots, the external merge against the sort in
// memory, and failures that must leave the table as it was and no temporary file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "engine/storage/physical_file.h"
#include "tests/storage/data_file_test_support.h"
#include "tests/storage/data_table_test_support.h"

namespace quarne::test {
namespace {

// The Windows language id of US English. A table created with it orders text by that collation,
// while one created with 0 orders it by bytes.
constexpr int16_t English = 0x0409;

// G string 10, N integer, V integer (the row's mark).
struct TRow {
    // An empty optional stands for NULL, for which Put writes neither flag nor value.
    std::optional<std::string> G;
    std::optional<int32_t> N;
    int32_t V = 0;
};

// Make passes this same list to CreateTable, so the offsets taken from it below fit the tables it
// creates.
std::vector<TFieldDescriptor> RowFields() {
    return LaidOut({SizedField("G", FieldType::String, 10), SizedField("N", FieldType::Integer),
                    SizedField("V", FieldType::Integer)});
}
// Must stay above the three offsets: namespace-scope objects of one source file are initialised
// from top to bottom, and the offsets read this vector.
const std::vector<TFieldDescriptor> Layout = RowFields();
const uint16_t GAt = Layout[0].Offset, NAt = Layout[1].Offset, VAt = Layout[2].Offset;

// A field starts with a flag byte, 0 for NULL, and its value follows; hence the + 1 in these four
// accessors. They neither read nor set the flag, so a value stored in a NULL field would still
// show as NULL.
int32_t GetV(const uint8_t* image) {
    return LoadI32LE(image + VAt + 1);
}
void SetV(uint8_t* image, int32_t v) {
    StoreI32LE(image + VAt + 1, v);
}
int32_t GetN(const uint8_t* image) {
    return LoadI32LE(image + NAt + 1);
}
void SetN(uint8_t* image, int32_t n) {
    StoreI32LE(image + NAt + 1, n);
}

// Fills a newly allocated image. A NULL field is skipped, so its flag byte must already be 0. Text
// is cut at the field's 10 bytes and gets no terminator.
void Put(uint8_t* image, const TRow& row) {
    if (row.G) {
        image[GAt] = 1;
        std::memcpy(image + GAt + 1, row.G->data(), std::min<size_t>(row.G->size(), 10));
    }
    if (row.N) {
        image[NAt] = 1;
        SetN(image, *row.N);
    }
    image[VAt] = 1;
    SetV(image, row.V);
}

// "G/N/V", with "-" for NULL.
std::string Show(const uint8_t* image) {
    // Reads the text up to the first zero byte, so the image must hold one after the text; Put
    // does not write it.
    std::string g = image[GAt] ? reinterpret_cast<const char*>(image + GAt + 1) : "-";
    std::string n = image[NAt] ? std::to_string(GetN(image)) : "-";
    return g + "/" + n + "/" + std::to_string(GetV(image));
}

// Which way the rebuild has to sort: Memory keeps all records in the cache, Merge allows so few
// that it must write runs to temporary files and merge them.
enum class TMode { Memory, Merge };

// Fixture for both kinds of test: TEST_P cases run once per mode, while TEST_F cases choose the
// mode themselves and must not call GetParam, which aborts without a parameter.
class SortRebuildTest : public DataFileTest, public ::testing::WithParamInterface<TMode> {
protected:
    void SetUp() override {
        DataFileTest::SetUp();
        // The private directory is the one TempFiles searches, so a run file left behind there is
        // noticed.
        Table.PrivateDirectory = Dir.Path() + "/";
    }
    void TearDown() override {
        // The hook is static and would outlive the test. Clearing it here covers a test that ended
        // before its own reset, and it goes first so that the base class cleans up without it.
        TPhysicalFile::ReserveHook = nullptr;
        DataFileTest::TearDown();
    }

    // The table with the rows (ids 1, 2, ...), flushed. In memory every record is cached;
    // for the merge the file is reopened with a cache, and runs, of three records.
    std::unique_ptr<TCountingDataFile> Make(const std::vector<TRow>& rows, TMode mode,
                                            int16_t language = 0, bool encrypted = false,
                                            const std::string& name = "T.DAT") {
        // RecordBytes reads whatever file this names, so it reports on the table made last.
        FileName = Dir.File(name);
        Table.Settings.MaxBufferedRecords = mode == TMode::Merge ? 3 : 8192;
        auto file = NewFile();
        const auto fields = RowFields();
        file->CreateTable(language, 0, fields.data(), static_cast<int>(fields.size()), 1024, "",
                          "pw", encrypted, 0, 0);
        Table.Encrypted = encrypted;
        AppendRows(*file, rows);
        Flush(*file);
        if (mode == TMode::Merge) {
            // Closing drops the cached records. The reopened file starts without them, and its
            // limit of three is too small to take them all in again.
            file->Close();
            file = Reopen();
        }
        // Proves that the intended path will be taken. Six rows give a next record number of 7, so
        // only a cache of all six satisfies 6 + 1 == 7. Merge needs at least one row: with an
        // empty table 0 + 1 == 1 would hold there too.
        EXPECT_EQ(file->GetCachedCount() + 1 == file->GetNextRecordNo(), mode == TMode::Memory);
        return file;
    }

    // Leaves the rows dirty in the cache; writing them is up to the caller, and the full-disk test
    // in memory depends on that. A failed ASSERT here ends only this function, not the test that
    // called it.
    static void AppendRows(TDataFile& file, const std::vector<TRow>& rows) {
        for (const TRow& row : rows) {
            TRecord* record = nullptr;
            ASSERT_TRUE(file.AllocateRecord(nullptr, record));
            // Ids come from the file's counter, so in a new table the id equals the record number,
            // as Rows expects.
            record->SetAutoInc(file.NextAutoInc());
            Put(record->GetImage(), row);
            record->SetDirty(true);
            file.ReleaseRecord(record);
        }
    }

    // Starts from the file's own descriptors, which carry the offset and type the sort needs, and
    // changes only the direction. The order of the keys is their rank, the first being the most
    // significant.
    static TSortRequest SortOn(TDataFile& file, std::vector<std::pair<std::string, bool>> keys) {
        TSortRequest request;
        for (const auto& [name, descending] : keys) {
            TFieldDescriptor d;
            EXPECT_TRUE(file.GetFieldDescriptorByName(name, d));
            d.Descending = descending ? 1 : 0;
            request.SortFields.push_back(d);
        }
        return request;
    }

    // Every record as "G/N/V", checking that record i has number and id i.
    static std::vector<std::string> Rows(TDataFile& file) {
        // Suits only a table without deleted slots whose ids run 1, 2, ... in record order, as
        // after Make or a successful rebuild. The checks are EXPECT because ASSERT needs a
        // function that returns void.
        std::vector<std::string> rows;
        for (int32_t r = 1; r < file.GetNextRecordNo(); ++r) {
            TRecord* record = nullptr;
            EXPECT_TRUE(file.GetRecord(nullptr, r, 1, false, false, record));
            EXPECT_EQ(record->GetStatus(), RecordActive);
            EXPECT_EQ(LoadI32LE(record->GetImage() + RecordImage::Link), r);
            EXPECT_EQ(record->GetAutoInc(), r);
            rows.push_back(Show(record->GetImage()));
            file.ReleaseRecord(record);
        }
        return rows;
    }

    // V is unique in the ungrouped test rows, so the list of marks tells exactly which row ended
    // up where. It goes through Rows and so repeats the checks on number and id.
    static std::vector<int32_t> Marks(TDataFile& file) {
        std::vector<int32_t> marks;
        for (const std::string& row : Rows(file))
            marks.push_back(std::stoi(row.substr(row.rfind('/') + 1)));
        return marks;
    }

    // The record bytes on disk (header and descriptors left out: the header holds a time).
    std::vector<uint8_t> RecordBytes(TDataFile& file) {
        auto bytes = ReadWholeFile(FileName);
        // A file shorter than its data offset gives an empty result instead of an iterator past
        // the end.
        const auto start = static_cast<size_t>(file.GetDataOffset());
        return {bytes.begin() + static_cast<std::ptrdiff_t>(std::min(start, bytes.size())),
                bytes.end()};
    }

    // The tests expect this to be empty after a rebuild, whether it succeeded or failed.
    std::vector<std::string> TempFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
            if (entry.path().extension() == ".TMP") names.push_back(entry.path().string());
        return names;
    }
};

// The names become part of the test names, so a failure report tells which sort was at work.
INSTANTIATE_TEST_SUITE_P(Modes, SortRebuildTest, ::testing::Values(TMode::Memory, TMode::Merge),
                         [](const auto& info) {
                             return info.param == TMode::Memory ? "InMemory" : "Merged";
                         });

// V equals the record id here, so an expected list of marks is also a list of ids. There is a NULL
// in G and one in N, two equal "a" to show how ties fall, and both cases of each letter.
const std::vector<TRow> Mixed = {
    {"b", 3, 1}, {"A", 1, 2}, {std::nullopt, 2, 3}, {"a", 3, 4}, {"B", std::nullopt, 5},
    {"a", 1, 6}};

// All six rows survive each case, so the rebuild may change their order but not the row count, the
// next record number or the file length.
TEST_P(SortRebuildTest, OrdersByEveryKindOfKey) {
    struct TCase {
        const char* Name;
        std::vector<std::pair<std::string, bool>> Keys;
        int16_t Language;
        bool CaseInsensitive;
        std::vector<int32_t> Marks;
    };
    // For "two fields", N descending gives 3 (rows 1 and 4), 2 (row 3), 1 (rows 2 and 6), then
    // NULL (row 5). G ascending settles the pairs: "a" before "b" puts 4 before 1, and "A" before
    // "a" puts 2 before 6.
    const std::vector<TCase> cases = {
        // NULL first; bytes put capitals first; equal keys keep their record-id order.
        {"ascending", {{"G", false}}, 0, false, {3, 2, 5, 4, 6, 1}},
        // Complemented bytes: highest first, NULL last, equal keys still by record id.
        {"descending", {{"G", true}}, 0, false, {1, 4, 6, 5, 2, 3}},
        {"case-insensitive", {{"G", false}}, 0, true, {3, 2, 4, 6, 1, 5}},
        {"two fields", {{"N", true}, {"G", false}}, 0, false, {4, 1, 3, 2, 6, 5}},
        // The collation: lower case before upper case of one letter.
        {"language", {{"G", false}}, English, false, {3, 4, 6, 2, 1, 5}},
        // A negated comparison, NULL last; ties still by record id.
        {"language descending", {{"G", true}}, English, false, {5, 1, 2, 4, 6, 3}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The language belongs to the table and not to the request, so each case needs a table of
        // its own.
        auto file = Make(Mixed, GetParam(), c.Language);
        const int64_t length = file->GetSize();
        TSortRequest request = SortOn(*file, c.Keys);
        request.CaseInsensitive = c.CaseInsensitive;
        const TSortResult result = file->RebuildSorted(request);
        EXPECT_EQ(result.Count, 6);
        EXPECT_FALSE(result.Cut);
        // The images cached before the rebuild hold the old order. With none left, the checks
        // below read what the rebuild wrote to the file.
        EXPECT_EQ(file->GetCachedCount(), 0);
        EXPECT_EQ(file->GetNextRecordNo(), 7);
        EXPECT_EQ(file->GetSize(), length);
        EXPECT_EQ(Marks(*file), c.Marks);
        file->Close();
    }
}

// Many records whose keys share their first bytes (long common text heads, one integer over
// few values, NULLs): the order is the model's stable one, ties by record id.
TEST_P(SortRebuildTest, KeysEqualInTheirFirstBytesOrderAsTheWholeKey) {
    std::vector<TRow> rows;
    uint32_t seed = 12345;
    // A fixed linear congruential generator, so each run sees the same rows. The shift drops the
    // low bits, whose periods are short and would show up in the remainders.
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int32_t i = 1; i <= 300; ++i) {
        TRow row;
        // The four texts differ only in their eighth byte. With NULL there are at most five values
        // of G and six of N, so 300 rows share at most 30 pairs and ties are plentiful.
        if (next() % 9 != 0) row.G = std::string("abcdefg") + static_cast<char>('a' + next() % 4);
        // From -2 to 2: the negative values show whether the sign is ordered properly.
        if (next() % 7 != 0) row.N = static_cast<int32_t>(next() % 5) - 2;
        row.V = i;
        rows.push_back(row);
    }
    // NULL lowest; descending turns the whole comparison round.
    const auto compare = [](const auto& x, const auto& y) {
        // A flag difference decides when a value is missing: NULL against a value gives 0 - 1 =
        // -1, and two NULLs give 0, a tie.
        if (!x || !y) return int{x.has_value()} - int{y.has_value()};
        return *x < *y ? -1 : *y < *x ? 1 : 0;
    };
    struct TCase {
        const char* Name;
        std::vector<std::pair<std::string, bool>> Keys;
    };
    const std::vector<TCase> cases = {
        {"integer", {{"N", false}}},
        {"integer descending", {{"N", true}}},
        {"integer, then the text descending", {{"N", false}, {"G", true}}},
        {"text", {{"G", false}}},
        {"text descending, then the integer", {{"G", true}, {"N", false}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The model starts in record-id order, so a stable sort leaves equal keys in that order.
        std::vector<TRow> expected = rows;
        std::stable_sort(expected.begin(), expected.end(), [&](const TRow& a, const TRow& b) {
            for (const auto& [name, descending] : c.Keys) {
                const int r = name == "N" ? compare(a.N, b.N) : compare(a.G, b.G);
                // Descending flips the test and not the finished order, because reversing the list
                // would also reverse the ties.
                if (r != 0) return descending ? r > 0 : r < 0;
            }
            // Equal in all keys means neither row comes first, as a strict weak ordering requires.
            return false;
        });
        std::vector<int32_t> marks;
        for (const TRow& row : expected) marks.push_back(row.V);
        auto file = Make(rows, GetParam());
        file->RebuildSorted(SortOn(*file, c.Keys));
        EXPECT_EQ(Marks(*file), marks);
        file->Close();
    }
}

// The texts repeat as y, z, x from i = 1, so the first of each is y at 1, z at 2 and x at 3. The
// kept rows must carry the N and V of those records and not of a later duplicate.
TEST_P(SortRebuildTest, DistinctKeepsTheFirstOfEachKeyAndCutsTheFile) {
    std::vector<TRow> rows;
    for (int i = 1; i <= 10; ++i)
        rows.push_back({std::string(1, "xyz"[i % 3]), i % 2, i});
    auto file = Make(rows, GetParam());
    TSortRequest request = SortOn(*file, {{"G", false}});
    request.Distinct = true;
    const TSortResult result = file->RebuildSorted(request);
    EXPECT_EQ(result.Count, 3);
    EXPECT_TRUE(result.Cut);
    EXPECT_EQ(file->GetNextRecordNo(), 4);
    // The next record number fell from 11 to 4, and the header on disk does not have it until it
    // is written.
    EXPECT_TRUE(file->IsHeaderDirty());
    // The file ends where record 4 would begin.
    EXPECT_EQ(file->GetSize(), file->GetRecordOffset(4));
    EXPECT_EQ(Rows(*file), (std::vector<std::string>{"x/1/3", "y/1/1", "z/0/2"}));
}

// N falls as i rises, so the five lowest N belong to the last five rows, 9 down to 5. A limit
// applied before sorting would keep rows 1 to 5 instead.
TEST_P(SortRebuildTest, RowLimitStopsAtTheLimit) {
    std::vector<TRow> rows;
    for (int i = 1; i <= 9; ++i)
        rows.push_back({"k", 10 - i, i});
    auto file = Make(rows, GetParam());
    TSortRequest request = SortOn(*file, {{"N", false}});
    request.RowLimit = 5;
    const TSortResult result = file->RebuildSorted(request);
    EXPECT_EQ(result.Count, 5);
    EXPECT_TRUE(result.Cut);
    EXPECT_EQ(Marks(*file), (std::vector<int32_t>{9, 8, 7, 6, 5}));
    EXPECT_EQ(file->GetSize(), file->GetRecordOffset(6));
}

// Groups a (V 1, 2, 3), b (4), c (5, 6), d (7, 8), e (9), inserted out of order. The group
// callback counts into N and sums V, finish multiplies V by 10, HAVING keeps N >= 2.
struct TGroupState : TSortGrouping {
    // Group works on b, the row that stands for the group, and reads V from the row a that joins
    // it. For group a this gives V 1, then 3, then 6 with N 3, and Finish makes it 60.
    int Finished = 0;
    int HavingThrowsAt = 0;  // 0: never
    int HavingCalls = 0;

    void Group(bool newGroup, uint8_t* a, uint8_t* b) override {
        if (newGroup) {
            // V is left alone because b already holds the group's first row. SetN does not touch
            // the flag byte, so the grouped rows need an N that is not NULL.
            SetN(b, 1);
        } else {
            SetN(b, GetN(b) + 1);
            SetV(b, GetV(b) + GetV(a));
        }
    }
    void Finish(uint8_t* image, uint8_t*) override {
        ++Finished;
        SetV(image, GetV(image) * 10);
    }
    bool Having(uint8_t* image, uint8_t*) override {
        // The counter is raised before the comparison, so the first call is number 1 and a
        // HavingThrowsAt of 0 never matches.
        if (++HavingCalls == HavingThrowsAt) throw std::runtime_error("having failed");
        return GetN(image) >= 2;
    }
};

// The request keeps only a pointer to the state, which therefore has to live until the rebuild
// returns. A row limit set earlier is overwritten.
TSortRequest Grouped(TSortRequest request, TGroupState& state, int32_t limit, bool having) {
    request.Steps = &state;
    request.RowLimit = limit;
    request.UseGroup = true;
    request.UseFinish = true;
    request.UseHaving = having;
    return request;
}

const std::vector<TRow> GroupRows = {{"c", 0, 5}, {"a", 0, 1}, {"d", 0, 7},
                                     {"b", 0, 4}, {"a", 0, 2}, {"e", 0, 9},
                                     {"c", 0, 6}, {"d", 0, 8}, {"a", 0, 3}};

// Groups b and e have a single row and fail HAVING. With a limit of 2 the answer is a and c, so
// the refused b does not count towards the limit.
TEST_P(SortRebuildTest, GroupingFoldsEachGroupAndTheLimitCountsWholeGroups) {
    struct TCase {
        int32_t Limit;
        bool Having;
        std::vector<std::string> Rows;
    };
    const std::vector<TCase> cases = {
        {-1, false, {"a/3/60", "b/1/40", "c/2/110", "d/2/150", "e/1/90"}},
        {-1, true, {"a/3/60", "c/2/110", "d/2/150"}},
        // The limit is met when c closes: c is complete and HAVING saw all of it.
        {2, true, {"a/3/60", "c/2/110"}},
        {1, false, {"a/3/60"}},
        {0, false, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.Limit << " having " << c.Having);
        auto file = Make(GroupRows, GetParam());
        // A new state for each case, so that the call counters start at 0.
        TGroupState state;
        const TSortResult result =
            file->RebuildSorted(Grouped(SortOn(*file, {{"G", false}}), state, c.Limit, c.Having));
        EXPECT_TRUE(result.Cut);
        EXPECT_EQ(result.Count, static_cast<int32_t>(c.Rows.size()));
        EXPECT_EQ(file->GetNextRecordNo(), result.Count + 1);
        // With a limit of 0 this is the offset of record 1: no record is left in the file.
        EXPECT_EQ(file->GetSize(), file->GetRecordOffset(result.Count + 1));
        EXPECT_EQ(Rows(*file), c.Rows);
        file->Close();
    }
}

TEST_P(SortRebuildTest, DeletedSlotsTakeNoPart) {
    auto file = Make({{"a", 0, 1}, {"a", 0, 2}, {"b", 0, 3}, {"c", 0, 4}}, GetParam());
    // Removes the first and the last record, leaving "a" with V 2 and "b" with V 3.
    for (int32_t r : {1, 4}) {
        TRecord* record = nullptr;
        ASSERT_TRUE(file->GetRecord(nullptr, r, 1, false, false, record));
        file->FreeRecord(record);
        file->ReleaseRecord(record);
    }
    // Puts the deletions on disk and empties the cache, so that the merge has to learn from the
    // file which slots are deleted.
    if (GetParam() == TMode::Merge) {
        Flush(*file);
        file->ClearCache();
    }
    TSortRequest request = SortOn(*file, {{"G", true}});
    // A deleted "a" first in record order must not stand for the live one.
    request.Distinct = true;
    const TSortResult result = file->RebuildSorted(request);
    EXPECT_EQ(result.Count, 2);
    // The live rows are packed into records 1 and 2, so no deleted slot remains to be listed as
    // free.
    EXPECT_EQ(file->GetFreeHead(), 0);
    EXPECT_EQ(Rows(*file), (std::vector<std::string>{"b/0/3", "a/0/2"}));
}

// Builds the same table twice, sorts it once in each mode and compares the stored bytes, which
// also covers parts of a record that Show does not print.
TEST_F(SortRebuildTest, MergeWritesTheSameBytesAsTheSortInMemory) {
    std::vector<TRow> rows;
    uint32_t x = 7;
    for (int i = 1; i <= 40; ++i) {
        x = x * 1103515245u + 12345u;
        // 0 makes G NULL, and 1 to 6 pick a letter of mixed case, so that byte order, collation
        // and ignoring case give different orders.
        const int k = static_cast<int>((x >> 16) % 7);
        rows.push_back(
            {k == 0 ? std::nullopt : std::optional<std::string>(std::string(1, "-aBcDeF"[k])),
             static_cast<int32_t>((x >> 8) % 5), i});
    }
    struct TCase {
        const char* Name;
        int16_t Language;
        bool Encrypted;
        bool Distinct;
        bool Group;
        int32_t Limit;
        // Has a default so that only the last case needs to name it.
        bool RunsInMemory = false;
    };
    const std::vector<TCase> cases = {
        {"plain", 0, false, false, false, -1},
        {"encrypted", 0, true, false, false, -1},
        {"language", English, false, false, false, -1},
        {"distinct", 0, false, true, false, 12},
        {"grouped", English, true, false, true, 4},
        {"in-memory table", 0, true, false, true, -1, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Set for each case, so the value of one case does not carry over to the next.
        Table.InMemory = c.RunsInMemory;
        std::vector<std::vector<uint8_t>> bytes;
        std::vector<std::vector<std::string>> results;
        for (TMode mode : {TMode::Memory, TMode::Merge}) {
            auto file = Make(rows, mode, c.Language, c.Encrypted,
                             mode == TMode::Memory ? "M.DAT" : "X.DAT");
            TGroupState state;
            TSortRequest request = SortOn(*file, {{"N", true}, {"G", false}});
            request.CaseInsensitive = c.Distinct;
            request.Distinct = c.Distinct;
            request.RowLimit = c.Limit;
            // Replaces the whole request: the grouped cases sort by G alone, descending, and
            // always use HAVING.
            if (c.Group) request = Grouped(SortOn(*file, {{"G", true}}), state, c.Limit, true);
            file->RebuildSorted(request);
            // Has to come before the next Make, which points FileName at the other file.
            bytes.push_back(RecordBytes(*file));
            results.push_back(Rows(*file));
            file->Close();
        }
        // Two empty results would compare equal and prove nothing.
        EXPECT_FALSE(results[0].empty());
        EXPECT_EQ(results[0], results[1]);
        EXPECT_EQ(bytes[0], bytes[1]);
        EXPECT_TRUE(TempFiles().empty());
    }
}

TEST_P(SortRebuildTest, FailingCallbackLeavesTheTableAsItWas) {
    auto file = Make(GroupRows, GetParam());
    const auto before = RecordBytes(*file);
    const auto rows = Rows(*file);
    TGroupState state;
    // There are five groups, so the third call fails while the rebuild is under way, with groups
    // before it already judged and others still to come.
    state.HavingThrowsAt = 3;
    EXPECT_THROW(file->RebuildSorted(Grouped(SortOn(*file, {{"G", false}}), state, -1, true)),
                 std::runtime_error);
    EXPECT_EQ(RecordBytes(*file), before);
    EXPECT_EQ(file->GetNextRecordNo(), 10);
    EXPECT_EQ(Rows(*file), rows);
    EXPECT_TRUE(TempFiles().empty());
}

// Returning true makes the file count as full. Only the temporary run files are hit, so the error
// must come from writing the runs and not from the table's own file.
bool RunFileFull(const TPhysicalFile& file, bool) {
    return file.FileName.ends_with(".TMP");
}

TEST_F(SortRebuildTest, FullDiskForTheRunsLeavesTheTableAsItWas) {
    auto file = Make(GroupRows, TMode::Merge);
    const auto before = RecordBytes(*file);
    TPhysicalFile::ReserveHook = &RunFileFull;
    // EXPECT lets the test go on after a mismatch, so the hook is still cleared below.
    EXPECT_EQ(RaisedCode([&] {
                  file->RebuildSorted(SortOn(*file, {{"G", false}}));
              }),
              QUARNE_WRITEERR);
    TPhysicalFile::ReserveHook = nullptr;
    EXPECT_EQ(RecordBytes(*file), before);
    EXPECT_TRUE(TempFiles().empty());
}

bool AnyFileFull(const TPhysicalFile&, bool) {
    return true;
}

TEST_F(SortRebuildTest, FullDiskInMemoryKeepsRecordsNotYetWritten) {
    // Made empty and filled afterwards, so the rows exist only as dirty records in the cache; a
    // rebuild that dropped them on failure would lose them for good.
    auto file = Make({}, TMode::Memory);
    AppendRows(*file, GroupRows);
    TPhysicalFile::ReserveHook = &AnyFileFull;
    EXPECT_EQ(RaisedCode([&] {
                  file->RebuildSorted(SortOn(*file, {{"G", false}}));
              }),
              QUARNE_WRITEERR);
    // Must come before the flush, which would otherwise meet the full disk as well.
    TPhysicalFile::ReserveHook = nullptr;
    // Still cached and dirty: the next flush puts them on disk as they were.
    Flush(*file);
    // Forces Marks to read the rows from disk, where they must stand in the order of insertion.
    file->ClearCache();
    EXPECT_EQ(Marks(*file), (std::vector<int32_t>{5, 1, 7, 4, 2, 9, 6, 8, 3}));
}

TEST_F(SortRebuildTest, SortFieldsThatDoNotFitAreRefused) {
    auto file = Make(Mixed, TMode::Memory);
    const auto before = RecordBytes(*file);
    TSortRequest outside = SortOn(*file, {{"V", false}});
    // The offset of the first byte past the record, so the field lies wholly outside.
    outside.SortFields[0].Offset = file->GetRecordSize();
    EXPECT_EQ(RaisedCode([&] { file->RebuildSorted(outside); }), QUARNE_INVALIDFLDTYPE);
    TSortRequest many = SortOn(*file, {{"V", false}});
    // One field more than the limit. Each copy is valid in itself, so only their number can be the
    // reason for the refusal.
    many.SortFields.resize(MaxFieldCount + 1, many.SortFields[0]);
    EXPECT_EQ(RaisedCode([&] { file->RebuildSorted(many); }), QUARNE_INTERNALLIMIT);
    EXPECT_EQ(RecordBytes(*file), before);
    // A successful rebuild leaves no record cached; six still there shows that the refusal came
    // before the cache was touched.
    EXPECT_EQ(file->GetCachedCount(), 6);
}

class SortRebuildTableTest : public DataTableTest {};

// Runs the rebuild through the table, which also keeps a live count and an id counter. Of the five
// names three are distinct.
TEST_F(SortRebuildTableTest, CuttingRebuildSetsTheLiveRecordCount) {
    CreateTable(Owner, "R", false);
    TDataTable& table = OpenTable("R", true);
    for (const char* name : {"b", "a", "b", "c", "a"})
        AppendRecord(table, name);
    TFieldDescriptor name;
    ASSERT_TRUE(table.GetFieldDescriptorByName("NAME", name));
    // Ids that did not come from the counter: after the rebuild it is past the new ones.
    table.SetLastAutoInc(0);
    TSortRequest request;
    request.SortFields = {name};
    request.Distinct = true;
    const TSortResult result = table.RebuildSorted(request);
    // The new ids are 1 to 3, so a counter left at 0 would hand out an id already in use.
    EXPECT_EQ(table.GetLastAutoInc(), 3);
    EXPECT_EQ(result.Count, 3);
    // Both counts must drop from five to three: the duplicates are gone and not merely marked as
    // deleted.
    EXPECT_EQ(table.GetRecordCount(), 3);
    EXPECT_EQ(table.GetPhysicalRecordCount(), 3);
    EXPECT_EQ(RecordName(table, 1) + RecordName(table, 2) + RecordName(table, 3), "abc");
}

// With ForceBufferFlush the rebuilt table is on disk when the rebuild returns: the records,
// the data header's next record number and the index header's live count.
TEST_F(SortRebuildTableTest, ForceBufferFlushPutsTheRebuildOnDisk) {
    // Set before the table is created and opened, so that it holds for the whole life of the
    // table.
    Owner.Settings.ForceBufferFlush = true;
    CreateTable(Owner, "R", false);
    TDataTable& table = OpenTable("R", true);
    for (const char* name : {"b", "a", "b", "c", "a"})
        AppendRecord(table, name);
    TFieldDescriptor name;
    ASSERT_TRUE(table.GetFieldDescriptorByName("NAME", name));
    TSortRequest request;
    request.SortFields = {name};
    request.Distinct = true;
    ASSERT_EQ(table.RebuildSorted(request).Count, 3);
    // The table is still open, so whatever it holds back in its buffers would be missing from
    // these bytes.
    const std::vector<uint8_t> data = ReadWholeFile(File("R.DAT"));
    const std::vector<uint8_t> index = ReadWholeFile(File("R.IDX"));
    // The fixed offsets read below must lie inside the files; ASSERT stops the test before a read
    // past the end.
    ASSERT_GE(data.size(), static_cast<size_t>(DataHeaderSize));
    ASSERT_GE(index.size(), static_cast<size_t>(TIndexHeader::RecordCountOffset + 4));
    EXPECT_EQ(LoadI32LE(data.data() + DataHeader::NextRecordNo), 4);
    EXPECT_EQ(LoadI32LE(index.data() + TIndexHeader::RecordCountOffset), 3);
    EXPECT_EQ(static_cast<int64_t>(data.size()), table.GetDataFile().GetStoredLength());
}

}  // namespace
}  // namespace quarne::test
