/*
 * Builds a table whose index has the type, language and direction settings of one test case, fills
 * it with repeatable pseudo-random records, and checks the engine's index against a plain
 * in-memory model. The model keeps a copy of the appended records and sorts them with its own
 * comparison rules, so the expected order doesn't come from the index under test. Records are
 * written through one cursor, which is closed before a second cursor opens the table for reading.
 * That second cursor is then compared with the sorted model by full scan, exact search, nearest
 * search, partial search and range.
 */
#include "tests/session/key_matrix_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include "engine/storage/language_char_maps.h"
#include "engine/storage/os_locale.h"
#include "tests/session/navigation_test_support.h"

namespace quarne::test {

// GoogleTest finds this overload by argument-dependent lookup, so a failing parameterized test
// shows the case name and not the raw bytes of the struct.
void PrintTo(const TKeyCase& c, std::ostream* os) {
    *os << c.Name;
}

// A row with 0 as its second type has a single key field. The vector is a function-local static,
// so references to its rows stay valid after the call; the model keeps such a reference.
const std::vector<TKeyCase>& KeyCases() {
    static const std::vector<TKeyCase> cases = {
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
    return cases;
}

namespace {

// Declared size of the string fields. The model compares over one character more, so that the
// terminator takes part.
constexpr int StringSize = 20;

// A field value of the model.
struct TValue {
    // When set, the other members are ignored, both in comparison and when the value is written.
    bool Null = false;
    // Holds the value of all the integer types; Real and Text serve the float and string types.
    int64_t Int = 0;
    double Real = 0;
    std::string Text;
};

// The model: records and the index order over them.
struct TModelRecord {
    // Taken from the table's auto-increment after the append. It breaks ties in a non-unique index
    // and identifies the record in the checks.
    int32_t Id = 0;
    // The second element is left at its defaults when the case has one key field.
    TValue Values[2];
};

// Keeps a reference to the case, which must therefore outlive the model. Records stay in append
// order; the index order is made on demand by Sorted.
class TKeyModel {
public:
    TKeyModel(const TKeyCase& c) : Case(c) {
        TCharMap map;
        GetLanguageCharMap(c.Language, 0, map);
        // The last entry of the language's map is used as the highest character; without a
        // language, bytes compare by their raw value and 0xFF is the highest.
        HighChar = c.Language != 0 ? static_cast<char>(map[255]) : '\xFF';
    }
    int Fields() const { return Case.Type2 != 0 ? 2 : 1; }
    uint8_t Type(int k) const { return k == 0 ? Case.Type1 : Case.Type2; }
    // The field compares in reverse: the index or (in an ascending index) the field.
    bool Reversed(int k) const {
        // The two flags don't cancel out: a descending field in a descending index is still
        // reversed once.
        return Case.IndexDescending || (k == 0 ? Case.Descending1 : Case.Descending2);
    }
    std::string Caseless(const std::string& text) const {
        if (!Case.CaseInsensitive) return text;
        return LocaleUpperCaseStr(Case.Language, 0, text);
    }
    // Ascending comparison of two values of field k; texts over at most length characters.
    int CompareAscending(int k, const TValue& a, const TValue& b,
                         int length = StringSize + 1) const {
        // Null sorts before every value, and two nulls are equal. Neither case looks at the type.
        if (a.Null != b.Null) return a.Null ? -1 : 1;
        if (a.Null) return 0;
        switch (Type(k)) {
            case FieldType::String: {
                // Zero-filled and one byte larger than the most that is copied, so both texts are
                // terminated. The zeros also make a shorter text sort first: "ab" against "abc"
                // compares 0 with 'c' at the third byte.
                std::array<char, StringSize + 2> x{}, y{};
                const std::string ta = Caseless(a.Text), tb = Caseless(b.Text);
                std::memcpy(x.data(), ta.data(), std::min<size_t>(ta.size(), StringSize + 1));
                std::memcpy(y.data(), tb.data(), std::min<size_t>(tb.size(), StringSize + 1));
                if (Case.Language == 0) {
                    // memcmp compares unsigned bytes, so 0xE4 sorts after 'b' even where char is
                    // signed. The length must not exceed the 22 bytes of the buffers.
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
                // Two comparisons are used because a difference of 64-bit values could overflow.
                return (a.Int > b.Int) - (a.Int < b.Int);
        }
    }
    int CompareDirected(int k, const TValue& a, const TValue& b,
                        int length = StringSize + 1) const {
        // Negating the whole result also moves nulls, so in a reversed field they come last.
        const int r = CompareAscending(k, a, b, length);
        return Reversed(k) ? -r : r;
    }
    // Index order of the values of the first `fields` fields.
    int CompareFields(const TModelRecord& a, const TModelRecord& b, int fields) const {
        // The first field that differs decides; later fields count only among records equal so
        // far.
        for (int k = 0; k < fields; ++k)
            if (int r = CompareDirected(k, a.Values[k], b.Values[k])) return r;
        return 0;
    }
    // Index order of records: the record id decides between equal values of a non-unique
    // index.
    int CompareRecords(const TModelRecord& a, const TModelRecord& b) const {
        if (int r = CompareFields(a, b, Fields())) return r;
        // Stored records of a unique index never tie on their fields, so the id isn't needed.
        if (Case.Unique) return 0;
        const int r = (a.Id > b.Id) - (a.Id < b.Id);
        // The id follows the direction of the index and not that of a field. With equal values and
        // ids 4 and 9, a descending field in an ascending index still gives 4 before 9; a
        // descending index gives 9 before 4.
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
        // In reversed order the records that start with "ab" come after "ab" followed by 19
        // highest characters, so this value stands just ahead of them: among b, abc, ab, a it
        // lands on abc. In ascending order the bare prefix already stands first. The prefix must
        // not be longer than 21 characters, or the unsigned subtraction wraps.
        if (reversed) v.Text.append(static_cast<size_t>(StringSize + 1) - v.Text.size(), HighChar);
        return v;
    }

    const TKeyCase& Case;
    std::vector<TModelRecord> Records;
    char HighChar;
};

// ID, A, B (when the case has two key fields); the index under test is "Under".
void CreateCaseTable(const TKeyCase& c, TDataDirectory& directory, const std::string& name) {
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
    // Parallel to Fields: both lists must grow together when there is a second key field.
    under.FieldDescending = {c.Descending1};
    if (c.Type2 != 0) {
        under.Fields.push_back(3);
        under.FieldDescending.push_back(c.Descending2);
    }
    under.Unique = c.Unique;
    under.Descending = c.IndexDescending;
    under.CaseInsensitive = c.CaseInsensitive;
    // The index layout is copied here, so its settings must be complete before this line.
    layout.Indexes = {TIndexLayout{"", {1}}, under};
    layout.Info.LanguageId = c.Language;
    CreateTable(directory, name, layout);
}

// Draws from small sets of values so that equal keys and shared prefixes come up often. The number
// of draws depends on the type and on allowNull, so changing either shifts all later values of the
// sequence.
TValue RandomValue(std::mt19937& random, uint8_t type, bool allowNull) {
    TValue v;
    // About one value in ten is null. With allowNull false the generator isn't called here at all.
    if (allowNull && random() % 10 == 0) {
        v.Null = true;
        return v;
    }
    switch (type) {
        case FieldType::String: {
            // Seven letters; the modulus below must match, since index 7 would be the terminator.
            static const char letters[] = "abcAB\xE4\xE9";  // a, b, c, A, B, a-umlaut, e-acute
            const int length = static_cast<int>(random() % 5);
            for (int i = 0; i < length; ++i)
                v.Text.push_back(letters[random() % 7]);
            break;
        }
        case FieldType::Float:
            // Quarters from -10.0 to 10.0, which a double holds exactly, so equality is reliable.
            // The cast comes before the subtraction because the generator's result is unsigned and
            // would wrap below zero.
            v.Real = (static_cast<int>(random() % 81) - 40) / 4.0;
            break;
        case FieldType::SmallInt:
            v.Int = static_cast<int>(random() % 201) - 100;
            break;
        case FieldType::LargeInt:
            // Reaches 40000000280 either way, so most values don't fit in 32 bits and the upper
            // half of the key matters.
            v.Int = (static_cast<int64_t>(random() % 81) - 40) * 1000000007LL;
            break;
        default:
            v.Int = static_cast<int>(random() % 81) - 40;
            break;
    }
    return v;
}

void Put(TDataCursor& cursor, uint8_t* image, int position, uint8_t type, const TValue& v) {
    // Null is handled before the type, because the value members mean nothing then.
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

// Key fields start at position 2 because position 1 is the ID. The array must hold as many values
// as the case has key fields.
void PutRecord(TDataCursor& cursor, uint8_t* image, const TKeyModel& model,
               const TValue* values) {
    for (int k = 0; k < model.Fields(); ++k)
        Put(cursor, image, 2 + k, model.Type(k), values[k]);
}

// Where a nearest search for the record key should land: the first record of the index
// order at or after it (the last one when none is).
size_t FirstAtOrAfter(const std::vector<TModelRecord>& sorted,
                             const std::function<int(const TModelRecord&)>& compare) {
    for (size_t i = 0; i < sorted.size(); ++i)
        if (compare(sorted[i]) >= 0) return i;
    return sorted.size();
}

}  // namespace

// The assertions return from this function on failure, so later checks don't run on a broken
// index; the caller itself carries on.
void CheckKeyCase(const TKeyCase& c, TDataDirectory& writeDirectory, TDataDirectory& readDirectory,
                  const std::string& table) {
    CreateCaseTable(c, writeDirectory, table);
    TDataCursor writer(&writeDirectory);
    writer.SetTableName(table);
    writer.Open();
    TKeyModel model(c);
    // The fixed seed repeats the same records and probes on every run. The later searches go on
    // drawing from this generator.
    std::mt19937 random(1234);
    const int count = 90;
    std::vector<uint8_t> image(writer.GetCursorRecordSize());
    for (int i = 0; i < count; ++i) {
        TModelRecord record;
        for (int k = 0; k < model.Fields(); ++k)
            record.Values[k] = RandomValue(random, model.Type(k), !c.Unique);
        // Nulls are also kept out of unique cases. The first record can't be a duplicate, so the
        // model is never empty, which the modulo and back() calls below rely on.
        if (c.Unique) {
            // Values that collate equal would be duplicates of a unique index.
            bool duplicate = false;
            for (const TModelRecord& other : model.Records)
                duplicate = duplicate || model.CompareFields(record, other, model.Fields()) == 0;
            if (duplicate) continue;
        }
        AppendWithKeys(writer,
                       [&](uint8_t* target) { PutRecord(writer, target, model, record.Values); });
        // Must be read straight after the append, before another record changes the last number.
        record.Id = writer.GetTable()->GetLastAutoInc();
        model.Records.push_back(record);
    }
    writer.Close(false);
    auto cursor = std::make_unique<TDataCursor>(&readDirectory);
    cursor->SetTableName(table);
    cursor->Open();
    cursor->SetIndexName("Under");
    const std::vector<TModelRecord> sorted = model.Sorted();
    std::vector<int32_t> expected;
    for (const TModelRecord& r : sorted)
        expected.push_back(r.Id);
    // Checks the complete order first, since the searches and ranges below are judged by positions
    // in it.
    ASSERT_EQ(ScanIdsForward(*cursor), expected);
    ASSERT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(sorted.size()));

    std::vector<uint8_t> out(cursor->GetCursorRecordSize());
    // Reads whatever the last search or fetch left in the shared output buffer.
    auto foundId = [&] { return GetRecordId(out.data()); };

    // Exact: every record by its values (all fields; a non-unique index compares the fields
    // and not the record id, finding the first record of equal values).
    for (const TModelRecord& r : model.Records) {
        // Clears the previous probe, since the image is reused.
        std::fill(image.begin(), image.end(), 0);
        PutRecord(*cursor, image.data(), model, r.Values);
        ASSERT_TRUE(
            cursor->Find(false, image.data(), c.Unique ? model.Fields() : 0, false, 0, out.data()));
        // The callback answers 1 for equality and -1 otherwise, which turns the search into "first
        // equal record". The searched record is itself in the list, so a match exists.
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
        // The result tells only whether an equal key exists. The output record is checked in both
        // cases, because a nearest search still has to land somewhere.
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
            // Even rounds take a stored value, which must be found; odd rounds draw one that may
            // be missing.
            probe.Values[0] =
                i % 2 == 0 ? model.Records[static_cast<size_t>(i) % model.Records.size()].Values[0]
                           : RandomValue(random, model.Type(0), !c.Unique);
            std::fill(image.begin(), image.end(), 0);
            PutRecord(*cursor, image.data(), model, probe.Values);
            const bool found = cursor->Find(false, image.data(), 1, true, 0, out.data());
            const size_t at = FirstAtOrAfter(sorted, [&](const TModelRecord& s) {
                return model.CompareDirected(0, s.Values[0], probe.Values[0]);
            });
            // Equality doesn't depend on direction, so the ascending comparison is enough.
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
            // Two rounds in three cut one or two leading characters from a stored text; the others
            // use a random prefix that may match nothing. substr shortens the cut when the text
            // has only one character.
            if (i % 3 != 2 && !source.Values[0].Null && !source.Values[0].Text.empty())
                prefix = source.Values[0].Text.substr(0, 1 + static_cast<size_t>(i) % 2);
            else
                prefix = RandomValue(random, FieldType::String, false).Text;
            // An empty prefix would pass length 0, the value the non-partial searches use.
            if (prefix.empty()) prefix = "b";
            const int p = static_cast<int>(prefix.size());
            TValue probe;
            probe.Text = prefix;
            std::fill(image.begin(), image.end(), 0);
            Put(*cursor, image.data(), 2, FieldType::String, probe);
            const bool found =
                cursor->Find(false, image.data(), 0, true, static_cast<uint8_t>(p), out.data());
            // The padded value only locates the landing record; whether it carries the prefix is
            // decided below over the first p characters of the unpadded probe.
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
        // Puts the bounds in index order, so for a reversed field low is the larger value. Rounds
        // 3, 7 and 11 skip this, and bounds left the wrong way round must give an empty range.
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
        ASSERT_EQ(ScanIdsForward(*cursor), inside);
        if (!inside.empty()) {
            // Record numbers count from 1 within the range. With i = 5 and three records inside, n
            // is 3 and the last of them is expected.
            const int n = 1 + i % static_cast<int>(inside.size());
            ASSERT_TRUE(cursor->SetToRecNo(n));
            ASSERT_EQ(cursor->GetCurrentRecord(out.data(), false), 0);
            ASSERT_EQ(foundId(), inside[static_cast<size_t>(n - 1)]);
        }
    }
    // Dropping the range must bring back the full record count.
    cursor->ResetRange();
    EXPECT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(sorted.size()));
}

}  // namespace quarne::test
