// The key layout on its own: keys built from record images and compared under a language,
// descending fields and indexes, and partial keys padded to the edges of their prefix's run.
// The cursor's own key tests (tests/session/keys_test.cpp) run the same order through Find,
// ranges and the B-tree.
#include "engine/storage/key_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/data_file.h"

namespace quarne {
namespace {

constexpr uint16_t English = 0x0409;
constexpr uint16_t German = 0x0407;
// This counts characters only. The stored field adds a terminator, making 21 bytes, and a not-null
// byte goes ahead of it in the record and in the key, so the field takes StringSize + 2 = 22 bytes
// in each.
constexpr uint8_t StringSize = 20;

using TKey = std::array<uint8_t, MaxIndexKeySize>;

// An index over a string field and (unless oneField) an integer field, stored one after
// the other from the record's first data byte.
struct TIndexSetup {
    // With the defaults a setup is a two-field, ascending, non-unique index in byte order. The
    // cases name the members they change, and C++ requires designators in declaration order, so
    // moving a member can stop them compiling.
    uint16_t Language = 0;
    bool Unique = false;
    bool IndexDescending = false;
    bool StringDescending = false;
    bool IntegerDescending = false;
    bool CaseInsensitive = false;
    bool OneField = false;
    bool LanguageLast = false;  // the language arrives after the index is laid out
};

std::vector<TFieldDescriptor> SetupFields(const TIndexSetup& setup) {
    std::vector<TFieldDescriptor> fields(setup.OneField ? 1 : 2);
    fields[0].FieldNumber = 1;
    fields[0].FieldType = FieldType::String;
    fields[0].PhysicalSize = StringSize + 1;
    fields[0].Offset = RecordImage::Data;
    if (!setup.OneField) {
        fields[1].FieldNumber = 2;
        fields[1].FieldType = FieldType::Integer;
        fields[1].PhysicalSize = 4;
        // The integer's not-null byte follows the string's 22 bytes, which puts its value at Data
        // + 23. Record places its bytes by the same arithmetic, so the two must change together.
        fields[1].Offset = static_cast<uint16_t>(RecordImage::Data + StringSize + 2);
    }
    return fields;
}

TIndexDescriptor SetupDescriptor(const TIndexSetup& setup) {
    TIndexDescriptor index;
    index.Unique = setup.Unique ? 1 : 0;
    index.Descending = setup.IndexDescending ? 1 : 0;
    index.CaseInsensitive = setup.CaseInsensitive ? 1 : 0;
    index.FieldCount = setup.OneField ? 1 : 2;
    index.FieldNumbers[0] = 1;
    index.FieldNumbers[1] = 2;
    index.FieldDescending[0] = setup.StringDescending ? 1 : 0;
    index.FieldDescending[1] = setup.IntegerDescending ? 1 : 0;
    // The string takes 22 bytes, the integer 5 with its not-null byte, and the record id that ends
    // a non-unique key 4. That gives 31 for the default setup, 27 when unique, and 22 when unique
    // with one field.
    index.KeySize =
        static_cast<uint16_t>((StringSize + 2) + (setup.OneField ? 0 : 5) + (setup.Unique ? 0 : 4));
    return index;
}

TKeyLayout MakeLayout(const TIndexSetup& setup) {
    const std::vector<TFieldDescriptor> fields = SetupFields(setup);
    TKeyLayout layout;
    // A descending field has other key bytes under a language than without one, so a layout must
    // come out the same whether the language is set before or after the index. LanguageLast runs
    // the calls in the second order.
    if (!setup.LanguageLast) layout.SetLanguage(setup.Language, 0);
    const bool laidOut =
        layout.SetIndex(1, SetupDescriptor(setup), [&](uint16_t number, TFieldDescriptor& field) {
            // Field numbers start at 1. Zero has to be refused before the subtraction, which would
            // wrap round to a huge index.
            if (number < 1 || number > fields.size()) return false;
            field = fields[number - 1u];
            return true;
        });
    EXPECT_TRUE(laidOut);
    if (setup.LanguageLast) layout.SetLanguage(setup.Language, 0);
    return layout;
}

struct TRow {
    const char* Text;  // nullptr: NULL
    int32_t Number;
    int32_t Id;
};

// The image starts as zeros, so a NULL string has a zero not-null byte and empty text. A text may
// be at most StringSize bytes long, which leaves its terminator in place. The integer is not-null
// in each row.
std::vector<uint8_t> Record(const TRow& row) {
    std::vector<uint8_t> image(RecordImage::Data + StringSize + 2 + 5, 0);
    StoreI32LE(image.data() + RecordImage::Id, row.Id);
    if (row.Text != nullptr) {
        image[RecordImage::Data] = 1;
        std::memcpy(image.data() + RecordImage::Data + 1, row.Text, std::strlen(row.Text));
    }
    image[RecordImage::Data + StringSize + 2] = 1;
    StoreI32LE(image.data() + RecordImage::Data + StringSize + 3, row.Number);
    return image;
}

TKey KeyOf(const TKeyLayout& layout, const TRow& row) {
    const std::vector<uint8_t> image = Record(row);
    // Bytes past the layout's key size stay zero, so whole arrays can be compared with ==, as the
    // SameKeySources cases do.
    TKey key{};
    EXPECT_TRUE(layout.BuildKey(image.data(), key.data(), image.data()));
    return key;
}

int Compare(const TKeyLayout& layout, const TKey& a, const TKey& b) {
    // The full key size takes in the record id of a non-unique index, so rows with equal fields
    // but different ids do not compare as equal.
    return layout.CompareKeys(a.data(), b.data(), layout.GetKeySize());
}

// Two single-field keys under a language and case setting.
struct TPairCase {
    const char* Name;
    uint16_t Language;
    bool CaseInsensitive;
    const char* A;  // nullptr: NULL
    const char* B;
    int Expected;
};

class KeyLayoutPairs : public ::testing::TestWithParam<TPairCase> {};

TEST_P(KeyLayoutPairs, CompareAsTheirValuesCollate) {
    const TPairCase& c = GetParam();
    TIndexSetup setup;
    setup.Language = c.Language;
    setup.CaseInsensitive = c.CaseInsensitive;
    // A unique key leaves out the record id. The two rows have ids 1 and 2, so with the id
    // included the caseless pair could not compare as 0.
    setup.Unique = true;
    setup.OneField = true;
    const TKeyLayout layout = MakeLayout(setup);
    const TKey a = KeyOf(layout, {c.A, 0, 1});
    const TKey b = KeyOf(layout, {c.B, 0, 2});
    // The result is matched against exactly -1, 0 or 1, not just its sign.
    EXPECT_EQ(Compare(layout, a, b), c.Expected);
    // Swapping the keys must negate the answer; a comparison without this symmetry would be no
    // valid order for a sort.
    EXPECT_EQ(Compare(layout, b, a), -c.Expected);
}

// In byte order 'a' (61) comes after 'B' (42), and E4, the umlaut, after 'Z' (5A), so both pairs
// give 1. A language reverses such pairs by weighing letters first, and counts case only when the
// letters tie and the index is case-sensitive. NULL and the empty text hold the same zero text
// bytes, so the not-null byte alone, 0 against 1, puts NULL first.
INSTANTIATE_TEST_SUITE_P(
    Languages, KeyLayoutPairs,
    ::testing::Values(TPairCase{"BytesPutCapitalsFirst", 0, false, "apple", "Banana", 1},
                      TPairCase{"EnglishIgnoresCaseFirst", English, false, "apple", "Banana", -1},
                      TPairCase{"EnglishCaselessIsEqual", English, true, "apple", "APPLE", 0},
                      TPairCase{"EnglishCaseStillCounts", English, false, "apple", "APPLE", -1},
                      TPairCase{"GermanUmlautBeforeB", German, false, "\xE4rger", "Bach", -1},
                      TPairCase{"BytesUmlautAfterZ", 0, false, "\xE4rger", "Zoo", 1},
                      TPairCase{"NullFirstWithLanguage", English, false, nullptr, "", -1},
                      TPairCase{"NullFirstInBytes", 0, false, nullptr, "", -1}),
    [](const auto& info) { return std::string(info.param.Name); });

// The rows of a two-field index in the order its keys give.
std::vector<int32_t> SortedIds(const TKeyLayout& layout, const std::vector<TRow>& rows) {
    std::vector<std::pair<TKey, int32_t>> keys;
    for (const TRow& row : rows)
        keys.emplace_back(KeyOf(layout, row), row.Id);
    // The sort is stable, so rows whose keys compare as equal stay in the order given and a tie
    // shows up as unchanged input.
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& x, const auto& y) {
        return Compare(layout, x.first, y.first) < 0;
    });
    std::vector<int32_t> ids;
    for (const auto& entry : keys)
        ids.push_back(entry.second);
    return ids;
}

struct TOrderCase {
    const char* Name;
    TIndexSetup Setup;
    std::vector<int32_t> Expected;  // row ids in key order
};

class KeyLayoutOrder : public ::testing::TestWithParam<TOrderCase> {};

// Ids 1-6 in ascending order without a language; "alpha" sorts after "Beta" in bytes only.
const std::vector<TRow> OrderRows = {
    {"Beta", -5, 1}, {"Beta", 7, 2},  {"alpha", -5, 3},
    {"alpha", 0, 4}, {"alpha", 7, 5}, {"gamma", 0, 6},
};

TEST_P(KeyLayoutOrder, FollowsEachFieldsDirection) {
    const TOrderCase& c = GetParam();
    EXPECT_EQ(SortedIds(MakeLayout(c.Setup), OrderRows), c.Expected);
}

// Under English, alpha moves ahead of Beta, which gives 3, 4, 5, 1, 2, 6. A descending integer
// reverses rows only within one text, so Beta's -5 and 7 come out as 2, 1. A descending string
// reverses the texts and leaves the numbers rising: 6, then 1, 2, then 3, 4, 5. When the index
// descends, the integer's own flag must not turn it back: Beta gives 2, 1, where flags that
// cancelled out would give 1, 2.
INSTANTIATE_TEST_SUITE_P(
    Directions, KeyLayoutOrder,
    ::testing::Values(
        TOrderCase{"Bytes", {}, {1, 2, 3, 4, 5, 6}},
        TOrderCase{"English", {.Language = English}, {3, 4, 5, 1, 2, 6}},
        TOrderCase{"BytesIntegerDescending", {.IntegerDescending = true}, {2, 1, 5, 4, 3, 6}},
        TOrderCase{"EnglishIntegerDescending",
                   {.Language = English, .IntegerDescending = true},
                   {5, 4, 3, 2, 1, 6}},
        TOrderCase{"EnglishStringDescending",
                   {.Language = English, .StringDescending = true},
                   {6, 1, 2, 3, 4, 5}},
        TOrderCase{"BytesStringDescending", {.StringDescending = true}, {6, 3, 4, 5, 1, 2}},
        TOrderCase{"BytesIndexDescending", {.IndexDescending = true}, {6, 5, 4, 3, 2, 1}},
        // The index's direction overrides a field's own.
        TOrderCase{"EnglishIndexDescending",
                   {.Language = English, .IndexDescending = true, .IntegerDescending = true},
                   {6, 2, 1, 5, 4, 3}},
        TOrderCase{"EnglishIntegerDescendingLanguageLast",
                   {.Language = English, .IntegerDescending = true, .LanguageLast = true},
                   {5, 4, 3, 2, 1, 6}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(KeyLayoutOrder, RecordIdBreaksTiesOfANonUniqueIndex) {
    for (const bool descending : {false, true}) {
        SCOPED_TRACE(descending ? "descending" : "ascending");
        const TKeyLayout layout = MakeLayout({.Language = English, .IndexDescending = descending});
        // The rows go in as 9, 2 and differ in the id alone. Ascending has to swap them, and a
        // descending index turns the id round together with the fields.
        const std::vector<int32_t> ids = SortedIds(layout, {{"same", 1, 9}, {"same", 1, 2}});
        EXPECT_EQ(ids, descending ? std::vector<int32_t>({9, 2}) : std::vector<int32_t>({2, 9}));
    }
}

// A key padded after its prefix, with the fill that sorts first and the one that sorts last.
struct TRun {
    TKey First;
    TKey Last;
};

TRun PaddedRun(const TKeyLayout& layout, const TRow& row, int prefixLength, bool descending) {
    TRun run{KeyOf(layout, row), {}};
    // The copy is taken before either fill, so both ends keep the row's own prefix and differ only
    // in what follows it.
    run.Last = run.First;
    // A descending index turns the order of the fills round.
    layout.FillKey(run.First.data(), prefixLength, descending);
    // A false flag gives the fill that sorts first in an ascending index and true the one that
    // sorts last. With a descending index both flags flip, so First still compares at or before
    // Last.
    layout.FillKey(run.Last.data(), prefixLength, !descending);
    return run;
}

// "al\xFE" (thorn) sorts after every y-like letter, where a plain 0xFF fill would stop.
const std::vector<TRow> RunRows = {
    {nullptr, 3, 1}, {"", 5, 2},          {"ak", -1, 3},     {"alpha", -9, 4},
    {"alpha", 0, 5}, {"alpha", 9, 6},     {"alps", 2, 7},    {"amber", 1, 8},
    {"Beta", 4, 9},  {"\xE4rger", 0, 10}, {"al\xFE", 3, 11},
};

// The test framework needs a distinct name for each parameter. CaseInsensitive and OneField are
// left out of the name, so two setups that differ only in those would clash.
std::string SetupName(const TIndexSetup& setup) {
    std::string name = setup.Language == English  ? "English"
                       : setup.Language == German ? "German"
                                                 : "Bytes";
    if (setup.Unique) name += "Unique";
    if (setup.IndexDescending) name += "IndexDescending";
    if (setup.StringDescending) name += "StringDescending";
    if (setup.IntegerDescending) name += "IntegerDescending";
    if (setup.LanguageLast) name += "LanguageLast";
    return name;
}

class KeyLayoutPadding : public ::testing::TestWithParam<TIndexSetup> {};

// For each probe row, a prefix of its key is padded to both ends of its run, and then each row is
// tested against those ends. A row must fall between them exactly when its key starts with the
// same prefix bytes, so a fill that stops short and one that reaches too far both fail.
TEST_P(KeyLayoutPadding, KeepsAPrefixInsideItsRun) {
    const TIndexSetup& setup = GetParam();
    const TKeyLayout layout = MakeLayout(setup);
    // The whole first field, then two characters of it.
    for (const int partial : {0, 2}) {
        // The first argument counts whole fields and the second counts characters of the field
        // after them.
        const int length =
            partial == 0 ? layout.KeyPrefixLength(1, 0) : layout.KeyPrefixLength(0, partial);
        // One whole field is 22 bytes. Two characters are 3 bytes, as the not-null byte comes
        // first.
        ASSERT_EQ(length, partial == 0 ? StringSize + 2 : partial + 1);
        for (const TRow& probe : RunRows) {
            const TRun run = PaddedRun(layout, probe, length, setup.IndexDescending);
            // The probe's key is built again because both keys in the run have been padded.
            const TKey probeKey = KeyOf(layout, probe);
            for (const TRow& row : RunRows) {
                const TKey key = KeyOf(layout, row);
                // Membership is decided on raw bytes, apart from the language. With 3 bytes from
                // "alpha", the rows inside are the three "alpha" rows, "alps" and "al\xFE", while
                // "ak" and "amber" lie just outside on either side.
                const bool inside =
                    std::memcmp(key.data(), probeKey.data(), static_cast<size_t>(length)) == 0;
                // Both ends are inclusive, since a row's key may compare equal to a padded one.
                const bool between =
                    Compare(layout, run.First, key) <= 0 && Compare(layout, key, run.Last) <= 0;
                EXPECT_EQ(between, inside)
                    << "prefix of " << (probe.Text ? probe.Text : "NULL") << " (" << length
                    << " bytes), key of " << (row.Text ? row.Text : "NULL") << " " << row.Number;
            }
        }
    }
    // The lowest and highest keys enclose every key.
    TKey lowest{};
    TKey highest{};
    // In a descending index the key with the lowest values sorts last. Swapping the targets makes
    // lowest the key that compares first in either direction, so the two checks below need no
    // separate case.
    layout.SetLowestKey(setup.IndexDescending ? highest.data() : lowest.data());
    layout.SetHighestKey(setup.IndexDescending ? lowest.data() : highest.data());
    for (const TRow& row : RunRows) {
        const TKey key = KeyOf(layout, row);
        // The bound must be strictly below even the NULL row, so a key equal to it would fail.
        EXPECT_LT(Compare(layout, lowest, key), 0);
        EXPECT_GT(Compare(layout, highest, key), 0);
    }
}

// Between them the setups pad fields that rise and fall, with and without a language. The unique
// one has only the integer's 5 bytes after the whole first field, whereas the others also have the
// 4-byte record id to fill.
INSTANTIATE_TEST_SUITE_P(
    Directions, KeyLayoutPadding,
    ::testing::Values(TIndexSetup{}, TIndexSetup{.Language = English},
                      TIndexSetup{
                          .Language = German, .IntegerDescending = true, .LanguageLast = true},
                      TIndexSetup{.Language = English, .StringDescending = true},
                      TIndexSetup{.StringDescending = true, .IntegerDescending = true},
                      TIndexSetup{.Language = English, .IndexDescending = true},
                      TIndexSetup{.IndexDescending = true},
                      TIndexSetup{.Language = English, .Unique = true, .IntegerDescending = true}),
    [](const auto& info) { return SetupName(info.param); });

TEST(KeyLayout, RefusesADescriptorWhoseFieldsOutgrowItsKey) {
    const std::vector<TFieldDescriptor> fields = SetupFields({});
    TIndexDescriptor index = SetupDescriptor({});
    // This comes to 27 bytes, while the two fields and the id of a non-unique index need 31.
    index.KeySize = StringSize + 2 + 5;  // no room left for the record id
    TKeyLayout layout;
    // The index is accepted here although its key is too small; the refusal comes from BuildKey.
    ASSERT_TRUE(layout.SetIndex(1, index, [&](uint16_t number, TFieldDescriptor& field) {
        field = fields[number - 1u];
        return true;
    }));
    const std::vector<uint8_t> image = Record({"alpha", 1, 1});
    TKey key;
    // The pattern covers the whole array, so the last check shows that a refused build has written
    // nothing, not even the fields that would have fitted.
    key.fill(0xA5);
    EXPECT_FALSE(layout.BuildKey(image.data(), key.data(), image.data()));
    EXPECT_TRUE(std::all_of(key.begin(), key.end(), [](uint8_t b) { return b == 0xA5; }));
}

TEST(KeyLayout, StopsAtAFieldTheTableLacks) {
    TKeyLayout layout = MakeLayout({.Language = English});
    ASSERT_EQ(layout.GetFieldCount(), 2);
    // The layout already holds two fields. The lookup finds field 1 and fails on field 2, and the
    // count must then be 0, neither the old two nor the one just found.
    EXPECT_FALSE(layout.SetIndex(1, SetupDescriptor({}),
                                 [](uint16_t number, TFieldDescriptor&) { return number == 1; }));
    EXPECT_EQ(layout.GetFieldCount(), 0);
}

// SameKeySources tells equal keys from the bytes they are built from. Whenever it answers
// true the built keys must be equal (else a post would keep a key that no longer fits its
// record); it answers false exactly when a source byte differs, also where the keys come
// out equal all the same (NULLs, case), which the caller settles by building them.
struct TSourcesCase {
    const char* Name;
    TIndexSetup Setup;
    TRow A;
    TRow B;
    // Bytes outside the key's sources changed in B (past the integer field).
    bool TailChanged;
    // This is the expected answer of SameKeySources, which is not the same as whether the built
    // keys are equal.
    bool Same;
};

class KeyLayoutSources : public ::testing::TestWithParam<TSourcesCase> {};

TEST_P(KeyLayoutSources, AnswerFromTheBytesTheKeyIsBuiltFrom) {
    const TSourcesCase& c = GetParam();
    const std::vector<TFieldDescriptor> fields = SetupFields(c.Setup);
    const TIndexDescriptor index = SetupDescriptor(c.Setup);
    // This lookup returns a pointer, null for a field the table lacks, unlike the one SetIndex
    // takes, which fills in a descriptor. The pointers lead into fields, so that vector must stay
    // unchanged while they are used.
    const auto byNumber = [&](uint16_t number) -> const TFieldDescriptor* {
        return number >= 1 && number <= fields.size() ? &fields[number - 1u] : nullptr;
    };
    std::vector<uint8_t> a = Record(c.A);
    std::vector<uint8_t> b = Record(c.B);
    // Four bytes are added past the integer field, so a change to the last one touches neither
    // field nor the record id.
    a.resize(a.size() + 4, 0);
    b.resize(b.size() + 4, 0);
    if (c.TailChanged) b.back() = 0x5A;
    // A NULL string keeps whatever bytes its value had.
    if (c.A.Text == nullptr) std::memcpy(a.data() + RecordImage::Data + 1, "left", 4);
    // The call is static and works from the index descriptor and the two records, so the answer
    // comes before any layout is set up or key built.
    EXPECT_EQ(TKeyLayout::SameKeySources(index, byNumber, a.data(), b.data()), c.Same);
    const TKeyLayout layout = MakeLayout(c.Setup);
    TKey keyA{}, keyB{};
    ASSERT_TRUE(layout.BuildKey(a.data(), keyA.data(), a.data()));
    ASSERT_TRUE(layout.BuildKey(b.data(), keyB.data(), b.data()));
    // Only a true answer promises anything about the keys. After false they may be equal or not,
    // so nothing is checked.
    if (c.Same) {
        EXPECT_EQ(keyA, keyB);
    }
}

// The record id is a source only when the key holds it: ids 7 and 8 give false for a non-unique
// index and true for a unique one. "alpha" against "ALPHA" gives false even on a caseless index,
// because the stored bytes differ. The two NULL rows give false since only the first has text left
// behind its not-null byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyLayoutSources,
    ::testing::Values(
        TSourcesCase{"Identical", {}, {"alpha", 1, 7}, {"alpha", 1, 7}, false, true},
        TSourcesCase{"OnlyBytesBeyondTheKey", {}, {"alpha", 1, 7}, {"alpha", 1, 7}, true, true},
        TSourcesCase{"StringChanged", {}, {"alpha", 1, 7}, {"alphb", 1, 7}, false, false},
        TSourcesCase{"IntegerChanged", {}, {"alpha", 1, 7}, {"alpha", 2, 7}, false, false},
        TSourcesCase{"RecordIdOfANonUniqueIndex", {}, {"alpha", 1, 7}, {"alpha", 1, 8}, false,
                     false},
        TSourcesCase{"RecordIdOfAUniqueIndex", {.Unique = true}, {"alpha", 1, 7}, {"alpha", 1, 8},
                     false, true},
        TSourcesCase{"CaseOnlyWithoutCase", {.CaseInsensitive = true}, {"alpha", 1, 7},
                     {"ALPHA", 1, 7}, false, false},
        TSourcesCase{"NullAgainstNullWithOtherBytes", {.OneField = true}, {nullptr, 1, 7},
                     {nullptr, 1, 7}, false, false},
        TSourcesCase{"NullToValue", {.OneField = true}, {nullptr, 1, 7}, {"alpha", 1, 7}, false,
                     false},
        TSourcesCase{"UnderALanguage", {.Language = German, .StringDescending = true},
                     {"Straße", 3, 7}, {"Straße", 3, 7}, true, true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(KeyLayout, KeySourcesOfAFieldTheTableLacksAreNeverTheSame) {
    const std::vector<uint8_t> image = Record({"alpha", 1, 1});
    // Both records are the same image, so only the failed lookup can make this false. That is the
    // cautious answer, as it leaves the caller to build the keys.
    EXPECT_FALSE(TKeyLayout::SameKeySources(
        SetupDescriptor({}), [](uint16_t) -> const TFieldDescriptor* { return nullptr; },
        image.data(), image.data()));
}

}  // namespace
}  // namespace quarne
