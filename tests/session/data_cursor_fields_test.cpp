// Field values in record buffers, the defaults of a new record, the required, minimum and
// maximum checks, and auto-increment values with and without their suppression.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/storage/field_types.h"
#include "platform/classes/date_time.h"
#include "tests/session/editing_test_support.h"

namespace quarne::test::editing {
namespace {

// Builds small tables, moves values through a cursor into and out of raw record buffers, and
// compares what is read back with literal expectations. A test describes a layout, creates the
// table from it, opens a cursor and takes a buffer from NewBuffer; the order matters, since the
// cursor opens a table by name and the buffer is made through the cursor. The buffer is a byte
// vector held by the test, so writes to a field change nothing in the table until AppendRecord is
// called. Fields are addressed by number, counted from one in the order of the AddField calls.
class FieldsTest : public EditingTest {};

TEST_F(FieldsTest, StringsAreCutTrimmedCasedAndEmptyOnesAreNull) {
    TTableLayout layout;
    layout.AddField("ID", FieldType::Integer, 0, FieldSubType::AutoInc);
    const int plain = layout.AddField("PLAIN", FieldType::String, 5);
    const int lower = layout.AddField("LOWER", FieldType::String, 10);
    const int upper = layout.AddField("UPPER", FieldType::String, 10);
    // AddField returns a field number that starts at one, while the Fields vector starts at zero,
    // hence the subtraction. The cases below show the two codes at work: 1 stores lower case, 2
    // stores upper case.
    layout.Fields[static_cast<size_t>(lower - 1)].CharCase = 1;
    layout.Fields[static_cast<size_t>(upper - 1)].CharCase = 2;
    layout.SetPrimary({1});
    CreateTable("Strings", layout);
    auto cursor = OpenCursor("Strings");
    auto buffer = NewBuffer(*cursor);

    struct TCase {
        int Field;
        std::string Value, Stored;
    };
    // PLAIN holds five characters, so "abcdefgh" loses its last three. Blanks go only at the end:
    // "ab  " becomes "ab", but "a b" keeps its inner one. The last case shows that case mapping
    // also covers single-byte letters above 0x7F, with 0xE9 turning into 0xC9.
    for (const TCase& c : {TCase{plain, "abcdefgh", "abcde"}, TCase{plain, "ab  ", "ab"},
                           TCase{plain, "a b", "a b"}, TCase{lower, "MiXeD Ab", "mixed ab"},
                           TCase{upper, "abc", "ABC"}, TCase{upper, "\xe9t\xe9", "\xc9T\xc9"}}) {
        SetString(*cursor, buffer, c.Field, c.Value);
        EXPECT_EQ(GetString(*cursor, buffer, c.Field), c.Stored) << c.Value;
        EXPECT_FALSE(IsNull(*cursor, buffer, c.Field));
    }
    // Every character after the value is zero, so equal values give equal images.
    const auto& field = cursor->GetTableFieldDescriptor(plain);
    // The long value goes in first so that "bcde" would still be visible behind the "x" if the
    // second write did not clear the rest of the field.
    SetString(*cursor, buffer, plain, "abcde");
    SetString(*cursor, buffer, plain, "x");
    // The characters start one byte after the field's offset. The "x" is therefore at Offset + 1,
    // and the bytes that must be zero run from index 2 up to PhysicalSize inclusive.
    for (int i = 2; i <= field.PhysicalSize; ++i)
        EXPECT_EQ(buffer[field.Offset + static_cast<size_t>(i)], 0) << i;
    // Three blanks are trimmed to nothing and so end up the same as the empty string. UPPER still
    // holds a value from the cases above, so the first pass has to turn a filled field into NULL.
    for (const std::string blank : {"", "   "}) {
        SetString(*cursor, buffer, upper, blank);
        EXPECT_TRUE(IsNull(*cursor, buffer, upper)) << "'" << blank << "'";
    }
    // A value is stored first so that the NULL write has bytes to clear.
    SetString(*cursor, buffer, plain, "abc");
    // A null data pointer is how a caller writes NULL.
    cursor->SetFieldData(plain, buffer.data(), false, false, nullptr);
    EXPECT_TRUE(IsNull(*cursor, buffer, plain));
    EXPECT_EQ(buffer[field.Offset + 1], 0) << "a NULL's bytes are zero";
}

TEST_F(FieldsTest, OtherTypesKeepTheirBytesBooleansAreNormalised) {
    CreateTable("Blobs", BlobTableLayout());
    auto cursor = OpenCursor("Blobs");
    auto buffer = NewBuffer(*cursor);
    SetInteger(*cursor, buffer, ScoreField, -7);
    EXPECT_EQ(GetInteger(*cursor, buffer, ScoreField), -7);
    EXPECT_FALSE(IsNull(*cursor, buffer, ScoreField));

    // The auto-increment field is the record identity and never NULL.
    EXPECT_FALSE(IsNull(*cursor, buffer, IdField));
    SetInteger(*cursor, buffer, IdField, 42);
    // The identity is read in two ways, straight from the record bytes without a cursor and as an
    // ordinary field. Both must give 42, so the field and the record's identity cannot drift
    // apart.
    EXPECT_EQ(TDataCursor::GetRecordAutoInc(buffer.data()), 42);
    EXPECT_EQ(GetInteger(*cursor, buffer, IdField), 42);
    cursor->SetFieldData(IdField, buffer.data(), false, false, nullptr);
    EXPECT_EQ(GetInteger(*cursor, buffer, IdField), 42) << "NULL leaves the identity alone";

    // A BLOB value is its reference; an open handle's flag is whether the value is empty.
    uint8_t reference[4];
    // A negative reference stands for an open handle, whose number says nothing about the content.
    // The third argument decides instead: with -3, true gives NULL and false gives a value, and
    // the reference itself is stored unchanged.
    StoreI32LE(reference, -3);
    cursor->SetFieldData(NotesField, buffer.data(), true, false, reference);
    EXPECT_TRUE(IsNull(*cursor, buffer, NotesField));
    cursor->SetFieldData(NotesField, buffer.data(), false, false, reference);
    EXPECT_FALSE(IsNull(*cursor, buffer, NotesField));
    EXPECT_EQ(BlobReference(*cursor, buffer, NotesField), -3);
    // For references that are not negative the flag has no say. Zero is NULL although the flag
    // claims a value, and 12 is a value although the flag claims it is empty.
    StoreI32LE(reference, 0);
    cursor->SetFieldData(NotesField, buffer.data(), false, false, reference);
    EXPECT_TRUE(IsNull(*cursor, buffer, NotesField));
    StoreI32LE(reference, 12);
    cursor->SetFieldData(NotesField, buffer.data(), true, false, reference);
    EXPECT_FALSE(IsNull(*cursor, buffer, NotesField));

    TTableLayout layout;
    layout.AddField("ID", FieldType::Integer, 0, FieldSubType::AutoInc);
    const int flag = layout.AddField("FLAG", FieldType::Boolean);
    layout.SetPrimary({1});
    CreateTable("Flags", layout);
    auto flags = OpenCursor("Flags");
    auto row = NewBuffer(*flags);
    // 0x100 has a zero low byte, so it reads back as true only if both bytes are tested. Zero is a
    // real value here, false, and must not be taken for NULL.
    for (uint16_t raw : {0, 1, 2, 0x100, 0xFFFF}) {
        uint8_t bytes[2];
        StoreU16LE(bytes, raw);
        flags->SetFieldData(flag, row.data(), false, false, bytes);
        uint8_t value[2] = {};
        // Starts as true so that the check below passes only if GetFieldData really sets it.
        bool isNull = true;
        flags->GetFieldData(flag, row.data(), isNull, value);
        EXPECT_FALSE(isNull);
        EXPECT_EQ(LoadU16LE(value), raw != 0 ? 1 : 0) << raw;
    }
}

TEST_F(FieldsTest, ANewRecordTakesEveryDefault) {
    TTableLayout layout;
    layout.AddField("ID", FieldType::Integer, 0, FieldSubType::AutoInc);
    struct TDefault {
        std::string Name;
        uint8_t Type, Size;
        std::string Text;
    };
    // An empty Text means the field has no default, and the last loop of the test relies on that
    // to skip it. The CURRENT_ keywords are written in mixed case on purpose, because they must be
    // recognised in any case.
    const std::vector<TDefault> defaults = {
        {"S", FieldType::String, 8, "  Hello world"},
        {"D", FieldType::Date, 0, "2001-02-03"},
        {"DTODAY", FieldType::Date, 0, "current_date"},
        {"B", FieldType::Boolean, 0, "true"},
        {"SI", FieldType::SmallInt, 0, "-12"},
        {"I", FieldType::Integer, 0, "123456"},
        {"W", FieldType::Word, 0, "65535"},
        {"F", FieldType::Float, 0, "2.5"},
        {"C", FieldType::Bcd, 0, "12.34"},
        {"T", FieldType::Time, 0, "10:30"},
        {"TNOW", FieldType::Time, 0, "CURRENT_TIME"},
        {"TS", FieldType::TimeStamp, 0, "2001-02-03 04:05:06"},
        {"TSNOW", FieldType::TimeStamp, 0, "Current_Timestamp"},
        {"TSDAY", FieldType::TimeStamp, 0, "CURRENT_DATE"},
        {"TSTIME", FieldType::TimeStamp, 0, "CURRENT_TIME"},
        {"L", FieldType::LargeInt, 0, "-9000000000"},
        {"M", FieldType::Blob, 0, ""},
        {"N", FieldType::Integer, 0, ""},
    };
    for (const TDefault& d : defaults) {
        layout.AddField(d.Name, d.Type, d.Size, d.Type == FieldType::Blob ? FieldSubType::Memo : 0);
        layout.Fields.back().DefaultValue.Assign(d.Text);
        // With a scale of 2, both decimals of 12.34 are kept.
        if (d.Type == FieldType::Bcd) layout.Fields.back().Scale = 2;
    }
    layout.SetPrimary({1});
    CreateTable("Defaults", layout);
    auto cursor = OpenCursor("Defaults");
    // NewBuffer fills in the defaults, so the two clock readings enclose the moment at which the
    // current time is taken.
    const double before = platform::Now();
    auto buffer = NewBuffer(*cursor);
    const double after = platform::Now();
    // Fetches a field by name and reports NULL through the second argument. The returned bytes
    // start as zero and are one longer than the largest value, so a string read from them is
    // always terminated.
    auto value = [&](const std::string& name, bool& isNull) {
        std::vector<uint8_t> bytes(FieldValueBufferSize + 1);
        cursor->GetFieldData(cursor->GetFieldNumberByName(name), buffer.data(), isNull,
                             bytes.data());
        return bytes;
    };
    bool isNull = false;
    // The size of 8 cuts the default to "  Hello " and the trailing blank is then trimmed, leaving
    // seven characters. Leading blanks stay.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value("S", isNull).data())), "  Hello");
    int32_t day = 0;
    ASSERT_TRUE(DateTimeToStoredDate(platform::EncodeDate(2001, 2, 3), day));
    EXPECT_EQ(LoadI32LE(value("D", isNull).data()), day);
    ASSERT_TRUE(DateTimeToStoredDate(platform::Date(), day));
    EXPECT_EQ(LoadI32LE(value("DTODAY", isNull).data()), day);
    EXPECT_EQ(LoadU16LE(value("B", isNull).data()), 1);
    EXPECT_EQ(LoadI16LE(value("SI", isNull).data()), -12);
    EXPECT_EQ(LoadI32LE(value("I", isNull).data()), 123456);
    EXPECT_EQ(LoadU16LE(value("W", isNull).data()), 65535);
    EXPECT_EQ(LoadDoubleLE(value("F", isNull).data()), 2.5);
    // Currency amounts are whole ten-thousandths, so 12.34 is 123400.
    EXPECT_EQ(BcdToCurrency(value("C", isNull).data()), 123400);
    // A time is stored as milliseconds since midnight: 10:30 is 630 minutes, or 37800000.
    EXPECT_EQ(LoadI32LE(value("T", isNull).data()), (10 * 60 + 30) * 60 * 1000);
    const int32_t timeOfDay = LoadI32LE(value("TNOW", isNull).data());
    EXPECT_GE(timeOfDay, 0);
    EXPECT_LT(timeOfDay, 86400000);
    EXPECT_EQ(StoredTimeStampToDateTime(LoadDoubleLE(value("TS", isNull).data())),
              platform::EncodeDate(2001, 2, 3) + platform::EncodeTime(4, 5, 6, 0));
    const double now = StoredTimeStampToDateTime(LoadDoubleLE(value("TSNOW", isNull).data()));
    // Date-times count in days, so 1.0 / 86400 is one second of tolerance on either side.
    EXPECT_GE(now, before - 1.0 / 86400);
    EXPECT_LE(now, after + 1.0 / 86400);
    // A date alone in a timestamp field means midnight of that day, with no fraction left over.
    EXPECT_EQ(StoredTimeStampToDateTime(LoadDoubleLE(value("TSDAY", isNull).data())),
              platform::Date());
    // A time alone falls on day zero, so the result is just a fraction of a day, from 0 up to but
    // not including 1.
    const double onDayZero =
        StoredTimeStampToDateTime(LoadDoubleLE(value("TSTIME", isNull).data()));
    EXPECT_GE(onDayZero, 0.0);
    EXPECT_LT(onDayZero, 1.0);
    // The value lies outside the 32-bit range, so it survives only if all eight bytes are
    // converted and stored.
    EXPECT_EQ(LoadI64LE(value("L", isNull).data()), -9000000000LL);
    value("M", isNull);
    EXPECT_TRUE(isNull) << "a BLOB stays NULL";
    value("N", isNull);
    EXPECT_TRUE(isNull) << "no default, no value";
    for (const TDefault& d : defaults) {
        if (d.Text.empty()) continue;
        value(d.Name, isNull);
        EXPECT_FALSE(isNull) << d.Name;
    }
}

// SCORE integer 0..100 (not required); NAME string required, between "B" and "M";
// RATE float up to 9.5; WHEN date from 2000-01-01; PRICE BCD at most 99.99.
TTableLayout CheckedLayout() {
    TTableLayout layout;
    // The validation test uses these fields by literal number: SCORE is 2, NAME 3, RATE 4, WHEN 5
    // and PRICE 6. A field inserted in between would shift them.
    layout.AddField("ID", FieldType::Integer, 0, FieldSubType::AutoInc);
    layout.AddField("SCORE", FieldType::Integer);
    // Limits are given as text whatever the field's type, so they have to be converted before a
    // value can be compared with them.
    layout.Fields.back().MinValue.Assign("0");
    layout.Fields.back().MaxValue.Assign("100");
    layout.AddField("NAME", FieldType::String, 10);
    layout.Fields.back().Required = 1;
    layout.Fields.back().MinValue.Assign("B");
    layout.Fields.back().MaxValue.Assign("M");
    layout.AddField("RATE", FieldType::Float);
    layout.Fields.back().MaxValue.Assign("9.5");
    layout.AddField("WHEN", FieldType::Date);
    layout.Fields.back().MinValue.Assign("2000-01-01");
    layout.AddField("PRICE", FieldType::Bcd);
    layout.Fields.back().Scale = 2;
    layout.Fields.back().MaxValue.Assign("99.99");
    layout.SetPrimary({1});
    return layout;
}

TEST_F(FieldsTest, RequiredMinimumAndMaximumChecks) {
    CreateTable("Checked", CheckedLayout());
    auto cursor = OpenCursor("Checked");
    // Only NAME is filled, as the one required field. The others have no default and stay NULL,
    // which passes, so each case below starts from a record with nothing to object to.
    auto valid = [&] {
        auto buffer = NewBuffer(*cursor);
        SetString(*cursor, buffer, 3, "Bob");
        return buffer;
    };
    auto setFloat = [&](std::vector<uint8_t>& b, int field, double v) {
        uint8_t bytes[8];
        StoreDoubleLE(bytes, v);
        cursor->SetFieldData(field, b.data(), false, false, bytes);
    };
    // A date is stored as a 32-bit day number, which is why SetInteger can write it. A failed
    // ASSERT_TRUE leaves only this lambda, and the lambda must return void for the macro to
    // compile.
    auto setDate = [&](std::vector<uint8_t>& b, int y, int m, int d) {
        int32_t day = 0;
        ASSERT_TRUE(DateTimeToStoredDate(platform::EncodeDate(y, m, d), day));
        SetInteger(*cursor, b, 5, day);
    };
    // The amount is in ten-thousandths: 999900 is 99.99, exactly at the limit, and 1000000 is
    // 100.00.
    auto setPrice = [&](std::vector<uint8_t>& b, TCurrency amount) {
        uint8_t bcd[BcdSize];
        ASSERT_TRUE(CurrencyToBcd(2, amount, bcd));
        cursor->SetFieldData(6, b.data(), false, false, bcd);
    };
    struct TCase {
        std::string What;
        std::function<void(std::vector<uint8_t>&)> Change;
        uint16_t Code;
        std::string Field;
    };
    // Code 0 with an empty field name means that nothing is raised. Limits are inclusive, so each
    // is tried at its exact value and just beyond it. Strings compare by order, not length: "Abe"
    // sorts before "B", and "Mo" sorts after "M" because a longer string follows its own prefix.
    // RATE has no minimum, so even -1e300 passes.
    const std::vector<TCase> cases = {
        {"valid", [](auto&) {}, 0, ""},
        {"required NULL", [&](auto& b) { SetString(*cursor, b, 3, ""); }, QUARNE_REQDERR, "NAME"},
        {"NULL score passes its limits",
         [&](auto& b) { cursor->SetFieldData(2, b.data(), false, false, nullptr); }, 0, ""},
        {"score below", [&](auto& b) { SetInteger(*cursor, b, 2, -1); }, QUARNE_MINVALERR, "SCORE"},
        {"score at minimum", [&](auto& b) { SetInteger(*cursor, b, 2, 0); }, 0, ""},
        {"score at maximum", [&](auto& b) { SetInteger(*cursor, b, 2, 100); }, 0, ""},
        {"score above", [&](auto& b) { SetInteger(*cursor, b, 2, 101); }, QUARNE_MAXVALERR,
         "SCORE"},
        {"name below", [&](auto& b) { SetString(*cursor, b, 3, "Abe"); }, QUARNE_MINVALERR, "NAME"},
        {"name at maximum", [&](auto& b) { SetString(*cursor, b, 3, "M"); }, 0, ""},
        {"name above", [&](auto& b) { SetString(*cursor, b, 3, "Mo"); }, QUARNE_MAXVALERR, "NAME"},
        {"rate at maximum", [&](auto& b) { setFloat(b, 4, 9.5); }, 0, ""},
        {"rate above", [&](auto& b) { setFloat(b, 4, 9.6); }, QUARNE_MAXVALERR, "RATE"},
        {"rate far below", [&](auto& b) { setFloat(b, 4, -1e300); }, 0, ""},
        {"date before", [&](auto& b) { setDate(b, 1999, 12, 31); }, QUARNE_MINVALERR, "WHEN"},
        {"date at minimum", [&](auto& b) { setDate(b, 2000, 1, 1); }, 0, ""},
        {"price at maximum", [&](auto& b) { setPrice(b, 999900); }, 0, ""},
        {"price above", [&](auto& b) { setPrice(b, 1000000); }, QUARNE_MAXVALERR, "PRICE"},
    };
    // Every case gets a fresh buffer, so one case's bad value cannot affect the next.
    for (const TCase& c : cases) {
        auto buffer = valid();
        c.Change(buffer);
        const TRaise raised = Raise([&] { cursor->ValidateRecord(buffer.data()); });
        EXPECT_EQ(raised.Code, c.Code) << c.What;
        EXPECT_EQ(raised.Field, c.Field) << c.What;
        // An append refuses the same record and leaves the table as it was.
        EXPECT_EQ(Raise([&] { cursor->AppendRecord(buffer.data(), true); }).Code, c.Code) << c.What;
    }
    // Each passing case appended one record and each refused case none. With the table above that
    // makes nine records from seventeen cases.
    const auto passing =
        std::count_if(cases.begin(), cases.end(), [](const TCase& c) { return c.Code == 0; });
    EXPECT_EQ(cursor->GetTable()->GetRecordCount(), passing);
}

TEST_F(FieldsTest, AutoIncrementValuesAndTheirSuppression) {
    CreateTable("Blobs", BlobTableLayout());
    auto cursor = OpenCursor("Blobs");
    // Returns the identity found in the buffer after the append, which works because AppendRecord
    // writes the number it assigned back into the caller's buffer.
    auto append = [&](int32_t id) {
        auto buffer = NewBuffer(*cursor);
        SetInteger(*cursor, buffer, IdField, id);
        cursor->AppendRecord(buffer.data(), true);
        return TDataCursor::GetRecordAutoInc(buffer.data());
    };
    EXPECT_EQ(append(77), 1) << "the buffer's identity is ignored";
    EXPECT_EQ(append(0), 2);
    EXPECT_EQ(cursor->GetLastAutoInc(), 2);

    // While suppressed, the cursor keeps the identity already in the buffer. The last value still
    // follows the highest one seen, so later automatic numbers do not collide with it.
    cursor->SuppressAutoInc(true);
    EXPECT_TRUE(cursor->IsAutoIncSuppressed());
    EXPECT_EQ(append(50), 50);
    EXPECT_EQ(cursor->GetLastAutoInc(), 50);
    EXPECT_EQ(append(10), 10);
    EXPECT_EQ(cursor->GetLastAutoInc(), 50) << "a smaller value leaves the last one";
    cursor->SuppressAutoInc(false);
    // Numbering resumes from the highest value, 50, and not from the 10 appended last; the 5 in
    // the buffer is ignored again.
    EXPECT_EQ(append(5), 51);

    // Physical records are numbered from one and keep the order of the appends, so 10 comes after
    // 50 here despite being the smaller key.
    std::vector<int32_t> ids;
    for (int32_t r = 1; r <= cursor->GetTable()->GetPhysicalRecordCount(); ++r)
        ids.push_back(TDataCursor::GetRecordAutoInc(ReadRecord(*cursor, r).data()));
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 50, 10, 51}));

    // A table without an auto-increment field ignores the suppression.
    TTableLayout layout;
    layout.AddField("CODE", FieldType::Integer);
    layout.SetPrimary({1});
    CreateTable("Plain", layout);
    auto plain = OpenCursor("Plain");
    plain->SuppressAutoInc(true);
    EXPECT_FALSE(plain->IsAutoIncSuppressed());
}

TEST_F(FieldsTest, AReadOnlyCursorPostsNothing) {
    CreateTable("Blobs", BlobTableLayout());
    // The cursor is set up by hand so that SetReadOnly can be called before Open.
    auto cursor = std::make_unique<TDataCursor>(Directory);
    cursor->SetTableName("Blobs");
    cursor->SetReadOnly(true);
    cursor->Open();
    // Preparing a buffer still works on a read-only cursor; the refusal comes only with the
    // append, and the physical count shows that no record slot was added.
    auto buffer = NewBuffer(*cursor);
    EXPECT_EQ(Raise([&] { cursor->AppendRecord(buffer.data(), true); }).Code, QUARNE_OSEACCES);
    EXPECT_EQ(cursor->GetTable()->GetPhysicalRecordCount(), 0);
}

}  // namespace
}  // namespace quarne::test::editing
