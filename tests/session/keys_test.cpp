// Keys: their bytes, their order under languages, case and directions, exact and partial
// Find and ranges checked against a simple model of the index order, key stepping and
// padding, and the B-tree upkeep of key insertion and deletion.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <set>

#include "engine/storage/byte_order.h"
#include "engine/storage/key_encoding.h"
#include "engine/storage/language_char_maps.h"
#include "engine/storage/os_locale.h"
#include "tests/session/navigation_test_support.h"

namespace quarne::test {
namespace {

constexpr uint16_t English = 0x0409;
constexpr uint16_t German = 0x0407;
constexpr int StringSize = 20;

// A field value of the model.
struct TValue {
    bool Null = false;
    int64_t Int = 0;
    double Real = 0;
    std::string Text;
};

struct TKeyCase {
    const char* Name;
    uint8_t Type1;
    uint8_t Type2;  // 0: one key field
    uint16_t Language;
    bool Unique;
    bool IndexDescending;
    bool Descending1;
    bool Descending2;
    bool CaseInsensitive;
};

void PrintTo(const TKeyCase& c, std::ostream* os) {
    *os << c.Name;
}

const TKeyCase KeyCases[] = {
    {"String", FieldType::String, 0, 0, true, false, false, false, false},
    {"StringIndexDescending", FieldType::String, 0, 0, false, true, false, false, false},
    {"StringCaseless", FieldType::String, 0, 0, false, false, false, false, true},
    {"StringFieldDescending", FieldType::String, 0, 0, false, false, true, false, false},
    {"EnglishString", FieldType::String, 0, English, true, false, false, false, false},
    {"EnglishCaseless", FieldType::String, 0, English, false, false, false, false, true},
    {"GermanIndexDescending", FieldType::String, 0, German, false, true, false, false, false},
    {"EnglishFieldDescending", FieldType::String, 0, English, false, false, true, false, false},
    {"EnglishStringInteger", FieldType::String, FieldType::Integer, English, false, false, true,
     false, false},
    {"StringIntegerUnique", FieldType::String, FieldType::Integer, 0, true, false, true, false,
     false},
    {"EnglishTwoStrings", FieldType::String, FieldType::String, English, false, false, false, true,
     true},
    {"GermanIntegerString", FieldType::Integer, FieldType::String, German, false, false, false,
     true, true},
    {"Integer", FieldType::Integer, 0, 0, false, false, false, false, false},
    {"EnglishIntegerDescending", FieldType::Integer, 0, English, false, false, true, false, false},
    {"SmallIntIndexDescending", FieldType::SmallInt, 0, 0, true, true, false, false, false},
    {"LargeIntFieldDescending", FieldType::LargeInt, 0, 0, false, false, true, false, false},
    {"Float", FieldType::Float, 0, 0, false, false, false, false, false},
    {"EnglishFloatIndexDescending", FieldType::Float, 0, English, false, true, false, false, false},
};

// The model: records and the index order over them.
struct TModelRecord {
    int32_t Id = 0;
    TValue Values[2];
};

class TKeyModel {
public:
    TKeyModel(const TKeyCase& c) : Case(c) {
        TCharMap map;
        GetLanguageCharMap(c.Language, 0, map);
        HighChar = c.Language != 0 ? static_cast<char>(map[255]) : '\xFF';
    }
    int Fields() const { return Case.Type2 != 0 ? 2 : 1; }
    uint8_t Type(int k) const { return k == 0 ? Case.Type1 : Case.Type2; }
    // The field compares in reverse: the index or (in an ascending index) the field.
    bool Reversed(int k) const {
        return Case.IndexDescending || (k == 0 ? Case.Descending1 : Case.Descending2);
    }
    std::string Caseless(const std::string& text) const {
        if (!Case.CaseInsensitive) return text;
        return LocaleUpperCaseStr(Case.Language, 0, text);
    }
    // Ascending comparison of two values of field k; texts over at most length characters.
    int CompareAscending(int k, const TValue& a, const TValue& b,
                         int length = StringSize + 1) const {
        if (a.Null != b.Null) return a.Null ? -1 : 1;
        if (a.Null) return 0;
        switch (Type(k)) {
            case FieldType::String: {
                std::array<char, StringSize + 2> x{}, y{};
                const std::string ta = Caseless(a.Text), tb = Caseless(b.Text);
                std::memcpy(x.data(), ta.data(), std::min<size_t>(ta.size(), StringSize + 1));
                std::memcpy(y.data(), tb.data(), std::min<size_t>(tb.size(), StringSize + 1));
                if (Case.Language == 0) {
                    const int r = std::memcmp(x.data(), y.data(), static_cast<size_t>(length));
                    return (r > 0) - (r < 0);
                }
                return LocaleCompareStr(Case.Language, 0, x.data(), false, length, y.data());
            }
            case FieldType::Float: {
                const double x = a.Real == 0 ? 0.0 : a.Real, y = b.Real == 0 ? 0.0 : b.Real;
                return (x > y) - (x < y);
            }
            default:
                return (a.Int > b.Int) - (a.Int < b.Int);
        }
    }
    int CompareDirected(int k, const TValue& a, const TValue& b,
                        int length = StringSize + 1) const {
        const int r = CompareAscending(k, a, b, length);
        return Reversed(k) ? -r : r;
    }
    // Index order of the values of the first `fields` fields.
    int CompareFields(const TModelRecord& a, const TModelRecord& b, int fields) const {
        for (int k = 0; k < fields; ++k)
            if (int r = CompareDirected(k, a.Values[k], b.Values[k])) return r;
        return 0;
    }
    // Index order of records: the record id decides between equal values of a non-unique
    // index.
    int CompareRecords(const TModelRecord& a, const TModelRecord& b) const {
        if (int r = CompareFields(a, b, Fields())) return r;
        if (Case.Unique) return 0;
        const int r = (a.Id > b.Id) - (a.Id < b.Id);
        return Case.IndexDescending ? -r : r;
    }
    std::vector<TModelRecord> Sorted() const {
        std::vector<TModelRecord> sorted = Records;
        std::stable_sort(
            sorted.begin(), sorted.end(),
            [&](const TModelRecord& a, const TModelRecord& b) { return CompareRecords(a, b) < 0; });
        return sorted;
    }
    // The value a partial string search stands for: a directed field's padding is its
    // highest character, an ascending one's the terminator.
    TValue PartialValue(const std::string& prefix, bool reversed) const {
        TValue v;
        v.Text = Caseless(prefix);
        if (reversed) v.Text.append(static_cast<size_t>(StringSize + 1) - v.Text.size(), HighChar);
        return v;
    }

    const TKeyCase& Case;
    std::vector<TModelRecord> Records;
    char HighChar;
};

class KeyMatrix : public NavigationTest, public ::testing::WithParamInterface<TKeyCase> {
protected:
    // ID, A, B (when the case has two key fields); the index under test is "Under".
    void CreateCaseTable() {
        const TKeyCase& c = GetParam();
        TTableLayout layout;
        layout.Fields.push_back(Field(1, "ID", FieldType::Integer, 0, FieldSubType::AutoInc));
        layout.Fields.push_back(
            Field(2, "A", c.Type1, c.Type1 == FieldType::String ? StringSize : 0));
        if (c.Type2 != 0)
            layout.Fields.push_back(
                Field(3, "B", c.Type2, c.Type2 == FieldType::String ? StringSize : 0));
        TIndexLayout under;
        under.Name = "Under";
        under.Fields = {2};
        under.FieldDescending = {c.Descending1};
        if (c.Type2 != 0) {
            under.Fields.push_back(3);
            under.FieldDescending.push_back(c.Descending2);
        }
        under.Unique = c.Unique;
        under.Descending = c.IndexDescending;
        under.CaseInsensitive = c.CaseInsensitive;
        layout.Indexes = {TIndexLayout{"", {1}}, under};
        layout.Info.LanguageId = c.Language;
        CreateTable(*Directory, "Keys", layout);
    }

    TValue RandomValue(std::mt19937& random, uint8_t type, bool allowNull) {
        TValue v;
        if (allowNull && random() % 10 == 0) {
            v.Null = true;
            return v;
        }
        switch (type) {
            case FieldType::String: {
                static const char letters[] = "abcAB\xE4\xE9";  // a, b, c, A, B, a-umlaut, e-acute
                const int length = static_cast<int>(random() % 5);
                for (int i = 0; i < length; ++i)
                    v.Text.push_back(letters[random() % 7]);
                break;
            }
            case FieldType::Float:
                v.Real = (static_cast<int>(random() % 81) - 40) / 4.0;
                break;
            case FieldType::SmallInt:
                v.Int = static_cast<int>(random() % 201) - 100;
                break;
            case FieldType::LargeInt:
                v.Int = (static_cast<int64_t>(random() % 81) - 40) * 1000000007LL;
                break;
            default:
                v.Int = static_cast<int>(random() % 81) - 40;
                break;
        }
        return v;
    }

    void Put(TDataCursor& cursor, uint8_t* image, int position, uint8_t type, const TValue& v) {
        if (v.Null) {
            PutNull(cursor, image, position);
            return;
        }
        switch (type) {
            case FieldType::String:
                PutString(cursor, image, position, v.Text);
                break;
            case FieldType::Float:
                PutFloat(cursor, image, position, v.Real);
                break;
            case FieldType::SmallInt:
                PutSmallInt(cursor, image, position, static_cast<int16_t>(v.Int));
                break;
            case FieldType::LargeInt:
                PutLargeInt(cursor, image, position, v.Int);
                break;
            default:
                PutInteger(cursor, image, position, static_cast<int32_t>(v.Int));
                break;
        }
    }

    void PutRecord(TDataCursor& cursor, uint8_t* image, const TKeyModel& model,
                   const TValue* values) {
        for (int k = 0; k < model.Fields(); ++k)
            Put(cursor, image, 2 + k, model.Type(k), values[k]);
    }

    // Where a nearest search for the record key should land: the first record of the index
    // order at or after it (the last one when none is).
    static size_t FirstAtOrAfter(const std::vector<TModelRecord>& sorted,
                                 const std::function<int(const TModelRecord&)>& compare) {
        for (size_t i = 0; i < sorted.size(); ++i)
            if (compare(sorted[i]) >= 0) return i;
        return sorted.size();
    }
};

TEST_P(KeyMatrix, OrderFindAndRangesFollowTheModel) {
    const TKeyCase& c = GetParam();
    CreateCaseTable();
    auto cursor = OpenCursor("Keys");
    TKeyModel model(c);
    std::mt19937 random(1234);
    const int count = 90;
    std::vector<uint8_t> image(cursor->GetCursorRecordSize());
    for (int i = 0; i < count; ++i) {
        TModelRecord record;
        for (int k = 0; k < model.Fields(); ++k)
            record.Values[k] = RandomValue(random, model.Type(k), !c.Unique);
        if (c.Unique) {
            // Values that collate equal would be duplicates of a unique index.
            bool duplicate = false;
            for (const TModelRecord& other : model.Records)
                duplicate = duplicate || model.CompareFields(record, other, model.Fields()) == 0;
            if (duplicate) continue;
        }
        AppendWithKeys(*cursor,
                       [&](uint8_t* target) { PutRecord(*cursor, target, model, record.Values); });
        record.Id = cursor->GetTable()->GetLastAutoInc();
        model.Records.push_back(record);
    }
    cursor->SetIndexName("Under");
    const std::vector<TModelRecord> sorted = model.Sorted();
    std::vector<int32_t> expected;
    for (const TModelRecord& r : sorted)
        expected.push_back(r.Id);
    ASSERT_EQ(ScanIds(*cursor), expected);
    ASSERT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(sorted.size()));

    std::vector<uint8_t> out(cursor->GetCursorRecordSize());
    auto foundId = [&] { return GetRecordId(out.data()); };

    // Exact: every record by its values (all fields; a non-unique index compares the fields
    // and not the record id, finding the first record of equal values).
    for (const TModelRecord& r : model.Records) {
        std::fill(image.begin(), image.end(), 0);
        PutRecord(*cursor, image.data(), model, r.Values);
        ASSERT_TRUE(
            cursor->Find(false, image.data(), c.Unique ? model.Fields() : 0, false, 0, out.data()));
        const size_t at = FirstAtOrAfter(sorted, [&](const TModelRecord& s) {
            return model.CompareFields(s, r, model.Fields()) == 0 ? 1 : -1;
        });
        ASSERT_EQ(foundId(), sorted[at].Id);
    }

    // Nearest: values that may be missing land on the first record at or after them.
    for (int i = 0; i < 40; ++i) {
        TModelRecord probe;
        for (int k = 0; k < model.Fields(); ++k)
            probe.Values[k] = RandomValue(random, model.Type(k), !c.Unique);
        std::fill(image.begin(), image.end(), 0);
        PutRecord(*cursor, image.data(), model, probe.Values);
        const bool found =
            cursor->Find(false, image.data(), c.Unique ? model.Fields() : 0, true, 0, out.data());
        const size_t at = FirstAtOrAfter(sorted, [&](const TModelRecord& s) {
            return model.CompareFields(s, probe, model.Fields());
        });
        const bool equal =
            at < sorted.size() && model.CompareFields(sorted[at], probe, model.Fields()) == 0;
        SCOPED_TRACE(i);
        ASSERT_EQ(found, equal);
        ASSERT_EQ(foundId(), at < sorted.size() ? sorted[at].Id : sorted.back().Id);
    }

    // Partial: the first field alone (two-field indexes), and the first characters of a
    // string first field.
    if (model.Fields() == 2) {
        for (int i = 0; i < 30; ++i) {
            TModelRecord probe;
            probe.Values[0] =
                i % 2 == 0 ? model.Records[static_cast<size_t>(i) % model.Records.size()].Values[0]
                           : RandomValue(random, model.Type(0), !c.Unique);
            std::fill(image.begin(), image.end(), 0);
            PutRecord(*cursor, image.data(), model, probe.Values);
            const bool found = cursor->Find(false, image.data(), 1, true, 0, out.data());
            const size_t at = FirstAtOrAfter(sorted, [&](const TModelRecord& s) {
                return model.CompareDirected(0, s.Values[0], probe.Values[0]);
            });
            const bool equal = at < sorted.size() && model.CompareAscending(0, sorted[at].Values[0],
                                                                            probe.Values[0]) == 0;
            SCOPED_TRACE(i);
            ASSERT_EQ(found, equal);
            ASSERT_EQ(foundId(), at < sorted.size() ? sorted[at].Id : sorted.back().Id);
        }
    }
    if (model.Type(0) == FieldType::String) {
        const bool reversed = model.Reversed(0);
        for (int i = 0; i < 30; ++i) {
            std::string prefix;
            const TModelRecord& source =
                model.Records[static_cast<size_t>(i * 7) % model.Records.size()];
            if (i % 3 != 2 && !source.Values[0].Null && !source.Values[0].Text.empty())
                prefix = source.Values[0].Text.substr(0, 1 + static_cast<size_t>(i) % 2);
            else
                prefix = RandomValue(random, FieldType::String, false).Text;
            if (prefix.empty()) prefix = "b";
            const int p = static_cast<int>(prefix.size());
            TValue probe;
            probe.Text = prefix;
            std::fill(image.begin(), image.end(), 0);
            Put(*cursor, image.data(), 2, FieldType::String, probe);
            const bool found =
                cursor->Find(false, image.data(), 0, true, static_cast<uint8_t>(p), out.data());
            const TValue padded = model.PartialValue(prefix, reversed);
            const size_t at = FirstAtOrAfter(sorted, [&](const TModelRecord& s) {
                return model.CompareDirected(0, s.Values[0], padded);
            });
            const bool carries = at < sorted.size() && !sorted[at].Values[0].Null &&
                                 model.CompareAscending(0, sorted[at].Values[0], probe, p) == 0;
            SCOPED_TRACE(prefix);
            ASSERT_EQ(found, carries);
            ASSERT_EQ(foundId(), at < sorted.size() ? sorted[at].Id : sorted.back().Id);
        }
    }

    // Ranges over the first field: both bounds inclusive of every record with that value.
    std::vector<uint8_t> from(cursor->GetCursorRecordSize()), to(cursor->GetCursorRecordSize());
    for (int i = 0; i < 12; ++i) {
        TValue low =
            i % 2 == 0 ? model.Records[static_cast<size_t>(i * 5) % model.Records.size()].Values[0]
                       : RandomValue(random, model.Type(0), !c.Unique);
        TValue high =
            model.Records[static_cast<size_t>(i * 11 + 3) % model.Records.size()].Values[0];
        if (i % 4 != 3 && model.CompareDirected(0, low, high) > 0) std::swap(low, high);
        std::fill(from.begin(), from.end(), 0);
        std::fill(to.begin(), to.end(), 0);
        Put(*cursor, from.data(), 2, model.Type(0), low);
        Put(*cursor, to.data(), 2, model.Type(0), high);
        cursor->SetRange(false, from.data(), 1, to.data(), 1);
        std::vector<int32_t> inside;
        for (const TModelRecord& r : sorted)
            if (model.CompareDirected(0, r.Values[0], low) >= 0 &&
                model.CompareDirected(0, r.Values[0], high) <= 0)
                inside.push_back(r.Id);
        SCOPED_TRACE(i);
        ASSERT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(inside.size()));
        ASSERT_EQ(ScanIds(*cursor), inside);
        if (!inside.empty()) {
            const int n = 1 + i % static_cast<int>(inside.size());
            ASSERT_TRUE(cursor->SetToRecNo(n));
            ASSERT_EQ(cursor->GetCurrentRecord(out.data(), false), 0);
            ASSERT_EQ(foundId(), inside[static_cast<size_t>(n - 1)]);
        }
    }
    cursor->ResetRange();
    EXPECT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(sorted.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyMatrix, ::testing::ValuesIn(KeyCases),
                         [](const ::testing::TestParamInfo<TKeyCase>& info) {
                             return std::string(info.param.Name);
                         });

// ID, NAME string 20, SCORE integer; "ByName" on NAME and "ByScore" on SCORE as given.
class Keys : public NavigationTest {
protected:
    void CreateScores(uint16_t language, TIndexLayout byName,
                      TIndexLayout byScore = TIndexLayout{"", {}, {}, false}) {
        TTableLayout layout;
        layout.Fields = {Field(1, "ID", FieldType::Integer, 0, FieldSubType::AutoInc),
                         Field(2, "NAME", FieldType::String, 20),
                         Field(3, "SCORE", FieldType::Integer)};
        byName.Name = "ByName";
        byName.Fields = {2};
        byScore.Name = "ByScore";
        byScore.Fields = {3};
        layout.Indexes = {TIndexLayout{"", {1}}, byName, byScore};
        layout.Info.LanguageId = language;
        CreateTable(*Directory, "Scores", layout);
    }
    int32_t Add(TDataCursor& cursor, const std::string& name, int32_t score) {
        return AppendWithKeys(cursor, [&](uint8_t* image) {
            PutString(cursor, image, 2, name);
            PutInteger(cursor, image, 3, score);
        });
    }
    std::vector<uint8_t> Record(TDataCursor& cursor, const std::string& name, int32_t score = 0) {
        std::vector<uint8_t> image(cursor.GetCursorRecordSize());
        PutString(cursor, image.data(), 2, name);
        PutInteger(cursor, image.data(), 3, score);
        return image;
    }
    std::string FoundName(TDataCursor& cursor, const std::vector<uint8_t>& out) {
        return GetString(cursor, out.data(), 2);
    }
};

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> bytes;
    for (int v : values)
        bytes.push_back(static_cast<uint8_t>(v));
    return bytes;
}

TEST_F(Keys, KeysAreByteImagesOfTheValues) {
    TIndexLayout byScore;
    byScore.Unique = false;
    byScore.FieldDescending = {true};
    CreateScores(0, TIndexLayout{"", {}, {}, false}, byScore);
    auto cursor = OpenCursor("Scores");
    std::vector<uint8_t> image = Record(*cursor, "Ann", 5);
    StoreI32LE(image.data() + RecordImage::Id, 7);
    std::array<uint8_t, MaxIndexKeySize> key{};

    cursor->SelectIndexSlot(2);
    ASSERT_EQ(cursor->GetKeySize(), 9);
    cursor->BuildKey(image.data(), key.data(), image.data());
    // Descending without a language: the field complemented, not-null byte included; then
    // the record id as an integer key.
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.begin() + 9),
              Bytes({0xFE, 0x7F, 0xFF, 0xFF, 0xFA, 0x80, 0x00, 0x00, 0x07}));
    PutNull(*cursor, image.data(), 3);
    cursor->BuildKey(image.data(), key.data(), image.data());
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.begin() + 9),
              Bytes({0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x07}));

    cursor->SelectIndexSlot(1);
    cursor->BuildKey(image.data(), key.data(), image.data());
    ASSERT_EQ(cursor->GetKeySize(), 26);
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.begin() + 5),
              Bytes({0x01, 'A', 'n', 'n', 0x00}));
    EXPECT_EQ(std::vector<uint8_t>(key.begin() + 22, key.begin() + 26),
              Bytes({0x80, 0x00, 0x00, 0x07}));

    cursor->SelectIndexSlot(IdentityIndexSlot);
    cursor->BuildKey(image.data(), key.data(), image.data());
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.begin() + 5),
              Bytes({0x00, 0x80, 0x00, 0x00, 0x07}));
    image[RecordImage::Status] = RecordDeleted;
    StoreI32LE(image.data() + RecordImage::Id, -2);
    cursor->BuildKey(image.data(), key.data(), image.data());
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.begin() + 5),
              Bytes({0x01, 0x7F, 0xFF, 0xFF, 0xFE}));
}

TEST_F(Keys, SteppingAndPaddingKeyPrefixes) {
    CreateScores(0, TIndexLayout{"", {}, {}, false});
    auto cursor = OpenCursor("Scores");
    cursor->SelectIndexSlot(1);
    std::array<uint8_t, MaxIndexKeySize> key{};
    key[0] = 0xFF;
    cursor->IncrementKey(key.data(), 1);
    EXPECT_EQ(key[0], 0xFF);  // no wrap to 0x00
    key[0] = 0x01;
    key[1] = 0xFF;
    cursor->IncrementKey(key.data(), 2);
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.begin() + 2), Bytes({0x02, 0x00}));
    cursor->DecrementKey(key.data(), 2);
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.begin() + 2), Bytes({0x01, 0xFF}));
    key[0] = 0x00;
    key[1] = 0x00;
    cursor->DecrementKey(key.data(), 2);
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.begin() + 2), Bytes({0x00, 0x00}));
    cursor->FillKeyHigh(key.data(), 3);
    EXPECT_EQ(key[2], 0x00);
    EXPECT_EQ(key[3], 0xFF);
    EXPECT_EQ(key[25], 0xFF);
    EXPECT_EQ(key[26], 0x00);
    cursor->SetLowestKey(key.data());
    EXPECT_EQ(std::count(key.begin(), key.begin() + 26, 0), 26);
}

TEST_F(Keys, LanguageKeysCompareByTheCollation) {
    TIndexLayout byName;
    byName.Unique = false;
    byName.CaseInsensitive = true;
    CreateScores(English, byName);
    auto cursor = OpenCursor("Scores");
    cursor->SelectIndexSlot(1);
    std::array<uint8_t, MaxIndexKeySize> a{}, b{};
    std::vector<uint8_t> lower = Record(*cursor, "abc"), upper = Record(*cursor, "ABC");
    cursor->BuildKey(lower.data(), a.data(), lower.data());
    cursor->BuildKey(upper.data(), b.data(), upper.data());
    EXPECT_EQ(cursor->CompareKeys(a.data(), b.data(), cursor->GetKeySize()), 0);
    // By the collation, not by the bytes: "b" sorts after "A" although 'b' > 'A' as bytes, and
    // "apple" before "Banana" although 'a' > 'B'.
    std::vector<uint8_t> apple = Record(*cursor, "apple"), banana = Record(*cursor, "Banana");
    cursor->BuildKey(apple.data(), a.data(), apple.data());
    cursor->BuildKey(banana.data(), b.data(), banana.data());
    EXPECT_LT(cursor->CompareKeys(a.data(), b.data(), cursor->GetKeySize()), 0);

    // A prefix step goes to the next character that collates differently; at the highest
    // character it carries, and the stepped key sorts after the old one.
    cursor->BuildKey(apple.data(), a.data(), apple.data());
    b = a;
    cursor->IncrementKey(b.data(), 2);
    EXPECT_NE(b[1], a[1]);
    EXPECT_GT(cursor->CompareKeys(b.data(), a.data(), 2), 0);
    TCharMap map;
    GetLanguageCharMap(English, 0, map);
    EXPECT_TRUE(cursor->IsHighestChar(map[255]));
    EXPECT_TRUE(cursor->IsLowestChar(map[0]));
    EXPECT_EQ(cursor->GetKeyByteType(0), 0);
    EXPECT_EQ(cursor->GetKeyByteType(1), FieldType::String);
    EXPECT_EQ(cursor->GetKeyByteType(23), FieldType::Integer);
    a[1] = map[255];
    b = a;
    cursor->IncrementKey(b.data(), 2);
    EXPECT_EQ(b[0], 0x02);  // the not-null byte counts as a plain byte
    EXPECT_EQ(b[1], map[0]);
    b = a;
    cursor->DecrementKey(b.data(), 2);
    EXPECT_EQ(b[1], cursor->PriorCollationChar(map[255]));
    EXPECT_LT(cursor->CompareKeys(b.data(), a.data(), 2), 0);

    // The full-text key: 3 bytes, a collated word, the record id.
    cursor->SelectIndexSlot(FullTextIndexSlot);
    ASSERT_EQ(cursor->GetKeySize(), 68);
    std::array<uint8_t, MaxIndexKeySize> x{}, y{};
    std::memcpy(x.data() + 3, "apple", 5);
    std::memcpy(y.data() + 3, "Banana", 6);
    EXPECT_LT(cursor->CompareKeys(x.data(), y.data(), 68), 0);
    y[2] = 0x01;
    EXPECT_LT(cursor->CompareKeys(y.data(), x.data(), 68) * -1, 1);
    EXPECT_GT(cursor->CompareKeys(y.data(), x.data(), 68), 0);
    y = x;
    y[67] = 1;
    EXPECT_LT(cursor->CompareKeys(x.data(), y.data(), 68), 0);
    EXPECT_EQ(cursor->CompareKeys(x.data(), y.data(), 64), 0);
    EXPECT_EQ(cursor->GetKeyByteType(2), FieldType::Word);
    EXPECT_EQ(cursor->GetKeyByteType(3), FieldType::String);
    EXPECT_EQ(cursor->GetKeyByteType(64), FieldType::Integer);
    cursor->FillKeyHigh(x.data(), 0);
    EXPECT_EQ(x[3], map[255]);
    EXPECT_EQ(x[63], map[255]);
    EXPECT_EQ(x[64], 0xFF);
}

TEST_F(Keys, PartialFindInDescendingIndexes) {
    // The index descending as a whole pads the search key high.
    TIndexLayout descending;
    descending.Unique = false;
    descending.Descending = true;
    CreateScores(0, descending);
    auto cursor = OpenCursor("Scores");
    for (const char* name : {"Ada", "Bea", "Bob", "Bo", "Cy"})
        Add(*cursor, name, 0);
    cursor->SetIndexName("ByName");
    std::vector<uint8_t> out(cursor->GetCursorRecordSize());
    std::vector<uint8_t> probe = Record(*cursor, "B");
    EXPECT_TRUE(cursor->Find(false, probe.data(), 0, true, 1, out.data()));
    EXPECT_EQ(FoundName(*cursor, out), "Bob");
    probe = Record(*cursor, "Bo");
    EXPECT_TRUE(cursor->Find(false, probe.data(), 0, true, 2, out.data()));
    EXPECT_EQ(FoundName(*cursor, out), "Bob");
    probe = Record(*cursor, "Bx");
    EXPECT_FALSE(cursor->Find(false, probe.data(), 0, true, 2, out.data()));
    EXPECT_EQ(FoundName(*cursor, out), "Bob");
    // Two characters of the first field, whatever follows.
    probe = Record(*cursor, "Bea");
    EXPECT_TRUE(cursor->Find(false, probe.data(), 0, true, 2, out.data()));
    EXPECT_EQ(FoundName(*cursor, out), "Bea");
}

TEST_F(Keys, PartialFindWithAFieldDescendingInALanguageTable) {
    // A field descending on its own in a table with a language compares in reverse: the
    // prefix's run begins with its highest key, so the search pads with the highest
    // characters (the lowest would land after the run and miss every match).
    TIndexLayout byName;
    byName.Unique = false;
    byName.FieldDescending = {true};
    CreateScores(English, byName);
    auto cursor = OpenCursor("Scores");
    for (const char* name : {"aa", "abc", "abz", "abd", "b", "ab"})
        Add(*cursor, name, 0);
    cursor->SetIndexName("ByName");
    std::vector<uint8_t> out(cursor->GetCursorRecordSize());
    std::vector<uint8_t> probe = Record(*cursor, "ab");
    EXPECT_TRUE(cursor->Find(false, probe.data(), 0, true, 2, out.data()));
    EXPECT_EQ(FoundName(*cursor, out), "abz");
    // A range on the whole field value, and one padded inside it through a key given.
    std::vector<uint8_t> from = Record(*cursor, "abz"), to = Record(*cursor, "ab");
    cursor->SetRange(false, from.data(), 1, to.data(), 1);
    EXPECT_EQ(cursor->GetRecordCount(), 4);
    std::vector<std::string> names;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(out.data()) == 0)
        names.push_back(FoundName(*cursor, out));
    EXPECT_EQ(names, (std::vector<std::string>{"abz", "abd", "abc", "ab"}));
    std::array<uint8_t, MaxIndexKeySize> low{}, high{};
    cursor->BuildKey(probe.data(), low.data(), probe.data());
    high = low;
    cursor->FillKeyLow(low.data(), 3);
    cursor->FillKeyHigh(high.data(), 3);
    cursor->SetRange(true, low.data(), 1, high.data(), 1);
    EXPECT_EQ(cursor->GetRecordCount(), 4);
}

TEST_F(Keys, UniqueKeysAndKeyChecks) {
    TIndexLayout byName;
    byName.CaseInsensitive = true;
    CreateScores(0, byName);
    auto cursor = OpenCursor("Scores");
    Add(*cursor, "Ann", 1);
    EXPECT_EQ(RaisedCode([&] { Add(*cursor, "ANN", 2); }), QUARNE_KEYVIOL);
    cursor->SelectIndexSlot(1);
    std::array<uint8_t, MaxIndexKeySize> key{};
    std::vector<uint8_t> image = Record(*cursor, "ann");
    cursor->BuildKey(image.data(), key.data(), image.data());
    EXPECT_TRUE(cursor->KeyExists(key.data()));
    EXPECT_TRUE(cursor->KeyInTree(key.data()));
    image = Record(*cursor, "Bob");
    cursor->BuildKey(image.data(), key.data(), image.data());
    EXPECT_FALSE(cursor->KeyInTree(key.data()));
    // A key that must exist and does not: 8965, and nothing removed.
    cursor->WriteLockTable();
    EXPECT_EQ(RaisedCode([&] { cursor->DeleteExistingKey(key.data()); }), QUARNE_INDEXCORRUPT);
    EXPECT_EQ(RaisedCode([&] { cursor->DeleteKey(key.data()); }), QUARNE_INDEXCORRUPT);
    cursor->WriteUnlockTable();
    cursor->SelectIndexSlot(0);
    EXPECT_EQ(ScanIds(*cursor).size(), 1u);
}

// Key insertion and deletion through the cursor against a model: after every batch the
// index order, the record count and the record numbers agree with it.
class KeyUpkeep : public NavigationTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(KeyUpkeep, RandomInsertsAndDeletesKeepOrderAndCounts) {
    TTableLayout layout;
    layout.Fields = {Field(1, "ID", FieldType::Integer, 0, FieldSubType::AutoInc),
                     Field(2, "WORD", FieldType::String, 60),
                     Field(3, "SCORE", FieldType::Integer)};
    TIndexLayout byWord{"ByWord", {2}};
    byWord.Unique = false;
    byWord.Compression = GetParam();
    TIndexLayout byScore{"ByScore", {3}};
    byScore.Unique = false;
    byScore.Descending = true;
    layout.Indexes = {TIndexLayout{"", {1}}, byWord, byScore};
    CreateTable(*Directory, "Words", layout);
    auto cursor = OpenCursor("Words");

    struct TEntry {
        int32_t RecordNo;
        int32_t Id;
        std::string Word;
        int32_t Score;
    };
    std::vector<TEntry> live;
    std::mt19937 random(99);
    auto randomWord = [&] {
        std::string word(1 + random() % 3, 'm');
        for (char& ch : word)
            ch = static_cast<char>('a' + random() % 26);
        return word + std::string(random() % 40, 'x');
    };
    std::vector<uint8_t> out(cursor->GetCursorRecordSize());
    for (int batch = 0; batch < 14; ++batch) {
        // Growing batches first, then mostly deletes, so pages split and then merge.
        const bool shrinking = batch >= 8;
        const int operations = 40 + batch * 10;
        for (int i = 0; i < operations; ++i) {
            const bool remove =
                !live.empty() && (shrinking ? random() % 4 != 0 : random() % 4 == 0);
            if (remove) {
                const size_t at = random() % live.size();
                DeleteWithKeys(*cursor, live[at].RecordNo);
                live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
            } else {
                TEntry entry;
                entry.Word = randomWord();
                entry.Score = static_cast<int32_t>(random() % 50);
                entry.RecordNo = AppendWithKeys(*cursor, [&](uint8_t* image) {
                    PutString(*cursor, image, 2, entry.Word);
                    PutInteger(*cursor, image, 3, entry.Score);
                });
                entry.Id = cursor->GetTable()->GetLastAutoInc();
                live.push_back(entry);
            }
        }
        SCOPED_TRACE(batch);
        std::vector<TEntry> byWordOrder = live;
        std::sort(byWordOrder.begin(), byWordOrder.end(), [](const TEntry& a, const TEntry& b) {
            return a.Word != b.Word ? a.Word < b.Word : a.Id < b.Id;
        });
        std::vector<TEntry> byScoreOrder = live;
        std::sort(byScoreOrder.begin(), byScoreOrder.end(), [](const TEntry& a, const TEntry& b) {
            return a.Score != b.Score ? a.Score > b.Score : a.Id > b.Id;
        });
        for (auto [name, order] :
             {std::pair{"ByWord", &byWordOrder}, std::pair{"ByScore", &byScoreOrder}}) {
            cursor->SetIndexName(name);
            std::vector<int32_t> expected;
            for (const TEntry& e : *order)
                expected.push_back(e.Id);
            ASSERT_EQ(ScanIds(*cursor), expected) << name;
            ASSERT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(live.size()));
            // Record numbers come from the subtree counts.
            for (size_t n = 1; n <= order->size(); n += 1 + order->size() / 7) {
                ASSERT_TRUE(cursor->SetToRecNo(static_cast<int32_t>(n)));
                ASSERT_EQ(cursor->GetCurrentRecord(out.data(), false), 0);
                ASSERT_EQ(GetRecordId(out.data()), (*order)[n - 1].Id) << name << " " << n;
            }
        }
        cursor->SwitchIndex(TDataCursor::NaturalOrderSlot);
        ASSERT_EQ(ScanIds(*cursor).size(), live.size());
        cursor->SwitchIndex(0);
    }
}

INSTANTIATE_TEST_SUITE_P(Compression, KeyUpkeep,
                         ::testing::Values(uint8_t{0}, uint8_t{1}, uint8_t{3}));

// A key insert or delete that fails on the way down puts back the subtree counts it had
// already changed.
TEST_F(Keys, FailedInsertAndDeleteRestoreTheSubtreeCounts) {
    TTableLayout layout;
    layout.Fields = {Field(1, "ID", FieldType::Integer, 0, FieldSubType::AutoInc),
                     Field(2, "KEYTEXT", FieldType::String, 200)};
    layout.Indexes = {TIndexLayout{"", {2}}};
    CreateTable(*Directory, "Wide", layout);
    auto cursor = OpenCursor("Wide");
    for (int n = 0; n < 120; ++n)
        AppendWithKeys(*cursor, [&](uint8_t* image) {
            PutString(*cursor, image, 2, std::string("K").append(std::to_string(1000 + n)));
        });
    cursor->SelectIndexSlot(0);

    auto rootCounts = [&] {
        std::vector<int32_t> counts;
        bool restart = false;
        TPage* root = cursor->GetRootPage(restart);
        for (int32_t e = 1; e <= root->GetCount(); ++e)
            counts.push_back(root->GetSubtreeCount(e));
        cursor->ReleasePage(root);
        return counts;
    };
    bool restart = false;
    TPage* root = cursor->GetRootPage(restart);
    ASSERT_FALSE(root->IsLeaf());
    const int32_t damaged = root->GetEntryRef(3);
    std::array<uint8_t, MaxIndexKeySize> key{};
    std::memcpy(key.data(), root->GetEntryKey(3), cursor->GetKeySize());
    cursor->ReleasePage(root);
    const std::vector<int32_t> before = rootCounts();

    // The child page on disk is damaged, and no longer cached.
    cursor->GetTable()->GetIndexFile().DiscardPages(false);
    {
        FILE* file = std::fopen((Path + "Wide.IDX").c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        std::fseek(file, static_cast<long>(damaged) * IndexPageSize, SEEK_SET);
        const uint8_t garbage[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        std::fwrite(garbage, 1, sizeof garbage, file);
        std::fclose(file);
    }
    cursor->WriteLockTable();
    key[5] = 'Z';  // after the child's first key, so the descent goes through it
    EXPECT_EQ(RaisedCode([&] { cursor->InsertKey(key.data(), 1); }), QUARNE_INDEXCORRUPT);
    EXPECT_EQ(rootCounts(), before);
    EXPECT_EQ(RaisedCode([&] { cursor->DeleteKey(key.data()); }), QUARNE_INDEXCORRUPT);
    EXPECT_EQ(rootCounts(), before);
    cursor->WriteUnlockTable();
}
}  // namespace
}  // namespace quarne::test
