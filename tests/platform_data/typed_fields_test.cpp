// The typed fields through a one-record dataset: native buffer forms, conversions and their
// errors, null handling, read-only fields, BLOBs through the dataset's stream and the field
// list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes/memory_stream.h"
#include "platform/data/database_error.h"
#include "platform/data/dataset.h"
#include "platform/data/typed_fields.h"
#include "tests/platform_data/field_writes.h"
#include "tests/support/error_message.h"

namespace platform {
namespace {

// One record; each field gets a has-value byte and its data size in the buffer, laid out in
// field-list order when the dataset opens. BLOBs live beside the record, keyed by name.
class TRecordDataSet : public TDataSet {
public:
    explicit TRecordDataSet(TComponent* owner) : TDataSet(owner) {}
    // Closing has to happen here and not in the base destructor. Close reaches overrides such as
    // InternalClose and FreeRecordBuffer, and once this body has ended virtual calls no longer
    // arrive at this class.
    ~TRecordDataSet() override {
        Destroying();
        Close();
    }

    // The stored record without the trailing bookmark flag, so it is one byte shorter than
    // RecordSize(). InternalPost fills it and GetRecord copies it out.
    std::vector<uint8_t> Row;
    // These bytes bypass Row and the record buffer: a BLOB write lands here as soon as its stream
    // is destroyed, without waiting for a post.
    std::map<std::string, std::string> Blobs;
    // When false, CreateBlobStream returns null, which the fields report as a refused access.
    bool ProvideBlobs = true;

    // Returns false for a null field and leaves buffer untouched in that case. For a BLOB the
    // result only says whether bytes exist; the bytes themselves travel through CreateBlobStream.
    bool GetFieldData(const TField& field, void* buffer) const override {
        const TRecordBuffer record = ActiveBuffer();
        if (record == nullptr || IsEmpty()) return false;
        if (IsBlobType(field.DataType())) {  // a BLOB with bytes has a value
            const auto blob = Blobs.find(field.FieldName());
            return blob != Blobs.end() && !blob->second.empty();
        }
        // With the fixture's fields, Str starts at 0 with its flag there and nine data bytes at 1
        // to 9, so the flag of Small is at 10.
        const size_t at = Offset(field);
        if (record[at] == 0) return false;
        // A null buffer asks only whether the field has a value.
        if (buffer != nullptr)
            std::memcpy(buffer, record + at + 1, static_cast<size_t>(field.GetDataSize()));
        return true;
    }
    // A null buffer makes the field null. The check comes first so that a refused write leaves the
    // record as it was.
    void SetFieldData(TField& field, const void* buffer) override {
        CheckFieldWrite(*this, field, buffer);
        const TRecordBuffer record = ActiveBuffer();
        const size_t at = Offset(field);
        const auto size = static_cast<size_t>(field.GetDataSize());
        record[at] = buffer != nullptr;
        // Clearing the data as well as the flag keeps the bytes of an old value from staying
        // behind when the field becomes null.
        std::memset(record + at + 1, 0, size);
        if (buffer != nullptr) std::memcpy(record + at + 1, buffer, size);
        // Announced last, so that whatever reacts to the write already reads the new bytes.
        AnnounceFieldWrite(*this, field);
    }
    // The stream keeps a reference to the map entry. That works because std::map does not move its
    // entries when others are added. Indexing creates a missing entry as an empty string, which
    // GetFieldData still counts as null.
    std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override {
        if (!ProvideBlobs) return nullptr;
        return std::make_unique<TBlobStream>(Blobs[field->FieldName()], mode);
    }
    // The stored bytes of field, as GetData leaves them.
    std::vector<uint8_t> Raw(const TField& field) const {
        // The vector starts zeroed and the result of GetData is ignored, so bytes that are not
        // filled in read as 0.
        std::vector<uint8_t> bytes(static_cast<size_t>(field.GetDataSize()));
        field.GetData(bytes.data());
        return bytes;
    }

protected:
    // A memory stream that writes its contents back when it goes away.
    class TBlobStream : public TMemoryStream {
    public:
        // The present bytes are loaded in every mode, also for writing. A writer that replaces the
        // value must therefore drop the old contents, or a shorter value would keep the old tail.
        TBlobStream(std::string& target, TBlobStreamMode mode) : FTarget(target), FMode(mode) {
            LoadFromBytes(std::vector<unsigned char>(target.begin(), target.end()));
        }
        // Until this runs the dataset still holds the old bytes, so a written value can be read
        // back only after its stream is gone. A stream opened with bmRead leaves the target alone.
        ~TBlobStream() override {
            if (FMode != bmRead) FTarget.assign(Bytes().begin(), Bytes().end());
        }

    private:
        // Refers to an entry of Blobs, so the dataset must outlive the stream.
        std::string& FTarget;
        TBlobStreamMode FMode;
    };

    // Must add up the fields in the same way as Offset, or the last field would run into the
    // bookmark flag.
    size_t RecordSize() const {
        size_t size = 0;
        for (const TField* field : Fields())
            size += 1 + static_cast<size_t>(field->GetDataSize());
        return size + 1;  // the bookmark flag
    }
    // Sums one flag byte plus the data size of the fields ahead of this one. The result holds only
    // while the field list and the sizes stay as they were when Row was sized.
    size_t Offset(const TField& field) const {
        size_t at = 0;
        for (const TField* each : Fields()) {
            if (each == &field) return at;
            at += 1 + static_cast<size_t>(each->GetDataSize());
        }
        // ADD_FAILURE marks the test as failed but does not stop it, so an offset still has to be
        // returned.
        ADD_FAILURE() << "field not in the list";
        return 0;
    }
    // The empty braces zero the buffer. All has-value bytes are then 0, so a fresh record starts
    // with its fields null.
    TRecordBuffer AllocRecordBuffer() override { return new uint8_t[RecordSize()]{}; }
    void FreeRecordBuffer(TRecordBuffer& buffer) override {
        delete[] buffer;
        buffer = nullptr;
    }
    // Moves Pos and then reports where it stands. After opening, Pos is -1: the first gmNext moves
    // to 0 and delivers the record, a second moves to 1 and gives grEOF. A gmPrior from 0 goes to
    // -1 and gives grBOF. Other modes leave Pos where it is, and the limits keep it within -1 to
    // 1.
    TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool) override {
        if (mode == gmNext && Pos < 1) ++Pos;
        if (mode == gmPrior && Pos >= 0) --Pos;
        if (Pos < 0) return grBOF;
        if (Pos >= 1) return grEOF;
        std::memcpy(buffer, Row.data(), Row.size());
        // Row holds no flag, so the byte behind the copied data has to be set separately.
        buffer[RecordSize() - 1] = bfCurrent;
        return grOK;
    }
    // The fields must be in the list by now, since Row is sized from them. Opening again zeroes
    // Row and so discards a posted record, while Blobs keeps its contents.
    void InternalOpen() override {
        Row.assign(RecordSize() - 1, 0);
        Pos = -1;
        Opened = true;
        SetBookmarkSize(1);
    }
    void InternalClose() override { Opened = false; }
    bool IsCursorOpen() const override { return Opened; }
    // Stands before the record and not on it, so that the next gmNext fetches it. InternalLast
    // mirrors this for gmPrior.
    void InternalFirst() override { Pos = -1; }
    void InternalLast() override { Pos = 1; }
    // Copies Row.size() bytes, which leaves out the bookmark flag at the end of the active buffer.
    void InternalPost() override { std::memcpy(Row.data(), ActiveBuffer(), Row.size()); }
    // With a single record all bookmarks are alike, so one constant byte is enough. It matches the
    // bookmark size of 1 set in InternalOpen.
    void GetBookmarkData(TRecordBuffer, void* data) const override {
        *static_cast<uint8_t*>(data) = 0;
    }
    void SetBookmarkData(TRecordBuffer, const void*) override {}
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const override {
        return static_cast<TBookmarkFlag>(buffer[RecordSize() - 1]);
    }
    void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override {
        buffer[RecordSize() - 1] = flag;
    }
    // Whatever the bookmark holds, it can only mean the one record at position 0.
    void InternalGotoBookmark(const void*) override { Pos = 0; }
    void InternalSetToRecord(TRecordBuffer) override { Pos = 0; }

private:
    // -1 is before the record, 0 on it and 1 behind it.
    int Pos = -1;
    bool Opened = false;
};

// Creates a field with the dataset as its owner, so the tests do not delete it. Attaching appends
// it to the field list, and thus the order of the calls decides both the index and the place in
// the record. The extra arguments go to the field's constructor, such as the size 8 of Str.
template <typename F, typename... Args>
F* AddField(TRecordDataSet& dataSet, const std::string& name, Args... args) {
    F* field = new F(&dataSet, args...);
    field->SetFieldName(name);
    field->SetDataSet(&dataSet);
    return field;
}

// Copies instead of casting the pointer, which avoids alignment and aliasing trouble. The vector
// must hold at least sizeof(T) bytes.
template <typename T>
T Native(const std::vector<uint8_t>& bytes) {
    T value;
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
}

using quarne::test::MessageOf;

// Each test gets a fresh dataset that is open, in edit mode and has all its fields null, so a test
// can call the setters straight away.
class TypedFieldsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The order here matters: FieldListFindsByNameAndIndex expects Str at index 0 and Graphic
        // at 17.
        Str = AddField<TStringField>(Data, "Name", 8);
        Small = AddField<TSmallintField>(Data, "Small");
        Word = AddField<TWordField>(Data, "Word");
        Int = AddField<TIntegerField>(Data, "Int");
        Auto = AddField<TAutoIncField>(Data, "Auto");
        Large = AddField<TLargeintField>(Data, "Large");
        Float = AddField<TFloatField>(Data, "Float");
        Money = AddField<TCurrencyField>(Data, "Money");
        Bcd = AddField<TBCDField>(Data, "Bcd", 2);
        Bool = AddField<TBooleanField>(Data, "Bool");
        Date = AddField<TDateField>(Data, "Date");
        Time = AddField<TTimeField>(Data, "Time");
        Stamp = AddField<TDateTimeField>(Data, "Stamp");
        Bytes = AddField<TBytesField>(Data, "Bytes", 4);
        VarBytes = AddField<TVarBytesField>(Data, "VarBytes", 4);
        Blob = AddField<TBlobField>(Data, "Blob");
        Memo = AddField<TMemoField>(Data, "Memo");
        Graphic = AddField<TGraphicField>(Data, "Graphic");
        // Opens only after the last field is added, because the record layout is taken from the
        // list at this point. Edit then lets the setters through.
        Data.Open();
        Data.Edit();
    }

    // Owns the fields behind the pointers below, which are valid as long as it lives.
    TRecordDataSet Data{nullptr};
    TStringField* Str;
    TSmallintField* Small;
    TWordField* Word;
    TIntegerField* Int;
    TAutoIncField* Auto;
    TLargeintField* Large;
    TFloatField* Float;
    TCurrencyField* Money;
    TBCDField* Bcd;
    TBooleanField* Bool;
    TDateField* Date;
    TTimeField* Time;
    TDateTimeField* Stamp;
    TBytesField* Bytes;
    TVarBytesField* VarBytes;
    TBlobField* Blob;
    TMemoField* Memo;
    TGraphicField* Graphic;
};

TEST_F(TypedFieldsTest, NativeFormsInTheRecordBuffer) {
    Str->SetAsString("abcdefghij");  // cut to the size, zero-terminated
    // Eight characters plus the terminating zero.
    EXPECT_EQ(Str->GetDataSize(), 9);
    EXPECT_EQ(Data.Raw(*Str), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0}));
    Small->SetAsInteger(-2);
    EXPECT_EQ(Native<int16_t>(Data.Raw(*Small)), -2);
    Word->SetAsInteger(65535);
    EXPECT_EQ(Native<uint16_t>(Data.Raw(*Word)), 65535);
    Int->SetAsInteger(-70000);
    EXPECT_EQ(Native<int32_t>(Data.Raw(*Int)), -70000);
    // A value above 32 bits, which would be lost if the field stored an int32_t.
    Large->SetAsLargeint(int64_t{1} << 40);
    EXPECT_EQ(Native<int64_t>(Data.Raw(*Large)), int64_t{1} << 40);
    Money->SetAsCurrency(12.5);
    EXPECT_EQ(Native<double>(Data.Raw(*Money)), 12.5);
    // 1.23456 is 12345.6 ten-thousandths and rounds to 12346. The field's size of 2 does not cut
    // the stored value to two decimals, as "1.2346" shows when it is read back.
    Bcd->SetAsString("1.23456");
    EXPECT_EQ(Native<int64_t>(Data.Raw(*Bcd)), 12346);  // ten-thousandths, rounded
    Bool->SetAsBoolean(true);
    // A boolean takes two bytes in the record, hence the int16_t in the next check.
    EXPECT_EQ(Data.Raw(*Bool).size(), 2u);
    EXPECT_EQ(Native<int16_t>(Data.Raw(*Bool)), 1);
    // January 2, 2000 is day 36527 counted from 1899-12-30, and the fraction 0.5 is noon.
    const TDateTime noon = EncodeDate(2000, 1, 2) + 0.5;
    Date->SetAsDateTime(noon);
    EXPECT_EQ(Native<int32_t>(Data.Raw(*Date)), DateDelta + 36527);  // day number, time dropped
    Time->SetAsDateTime(noon);
    // The time is kept as milliseconds since midnight and the day is dropped, so noon is half of
    // MSecsPerDay.
    EXPECT_EQ(Native<int32_t>(Data.Raw(*Time)), MSecsPerDay / 2);
    Stamp->SetAsDateTime(noon);
    // Day and time together form one count of milliseconds, stored as a double: the day number
    // times MSecsPerDay plus the half day.
    EXPECT_EQ(Native<double>(Data.Raw(*Stamp)),
              (DateDelta + 36527.0) * MSecsPerDay + MSecsPerDay / 2);
    VarBytes->SetAsString("xy");
    // Two bytes of length, low byte first, come before the data. The unused part of the four data
    // bytes is zero.
    EXPECT_EQ(Data.Raw(*VarBytes), (std::vector<uint8_t>{2, 0, 'x', 'y', 0, 0}));

    // And back, also after the record was posted and read again.
    Data.Post();
    // Post copies the buffer into Row and First fetches the record again, so the values below come
    // from the stored record and not from the edit buffer.
    Data.First();
    EXPECT_EQ(Str->AsString(), "abcdefgh");
    EXPECT_EQ(Small->AsInteger(), -2);
    EXPECT_EQ(Word->AsInteger(), 65535);
    EXPECT_EQ(Int->AsInteger(), -70000);
    EXPECT_EQ(Large->AsLargeint(), int64_t{1} << 40);
    EXPECT_EQ(Money->AsFloat(), 12.5);
    EXPECT_EQ(Bcd->AsString(), "1.2346");
    EXPECT_TRUE(Bool->AsBoolean());
    EXPECT_EQ(Date->AsDateTime(), EncodeDate(2000, 1, 2));
    // Only the fraction is left, without the day that was passed in.
    EXPECT_EQ(Time->AsDateTime(), 0.5);
    EXPECT_EQ(Stamp->AsDateTime(), noon);
    EXPECT_EQ(Stamp->AsString(), "2000-01-02 12:00:00");
    EXPECT_EQ(VarBytes->AsString(), "xy");
}

// The cases run in order on one record, so a field keeps what an earlier case stored. Each action
// returns text or throws, and the error's message is then compared in place of the text.
TEST_F(TypedFieldsTest, ConversionsAndTheirErrors) {
    struct Case {
        const char* what;
        std::function<std::string()> action;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"string to integer",
         [&] {
             // A string field takes the text as it is. Conversion happens on reading, so in the
             // failing string cases it is the getter that throws, not the setter.
             Str->SetAsString("42");
             return std::to_string(Str->AsInteger());
         },
         "42"},
        {"string not an integer",
         [&] {
             Str->SetAsString("4x");
             return std::to_string(Str->AsInteger());
         },
         "'4x' is not a valid integer value"},
        {"string not a float",
         [&] {
             Str->SetAsString("1.2.3");
             return std::to_string(Str->AsFloat());
         },
         "'1.2.3' is not a valid floating point value"},
        {"string to boolean",
         [&] {
             Str->SetAsString("yes");
             return std::string(Str->AsBoolean() ? "T" : "F");
         },
         "T"},
        {"string not a date",
         [&] {
             Str->SetAsString("soon");
             return std::to_string(Str->AsDateTime());
         },
         "'soon' is not a valid date and time"},
        {"text to integer field",
         [&] {
             Int->SetAsString("-17");
             return Int->AsString();
         },
         "-17"},
        {"text not an integer",
         [&] {
             // Here the setter itself converts and throws, so the getter behind it is not reached.
             Int->SetAsString("12a");
             return Int->AsString();
         },
         "'12a' is not a valid integer value"},
        {"smallint out of range",
         [&] {
             // 40000 is above 32767, the highest smallint.
             Small->SetAsInteger(40000);
             return Small->AsString();
         },
         "Invalid value for field 'Small'"},
        {"word below zero",
         [&] {
             // "-1" is a valid integer text but lies below the unsigned range, so the error names
             // the field instead of quoting the text.
             Word->SetAsString("-1");
             return Word->AsString();
         },
         "Invalid value for field 'Word'"},
        {"integer from a float rounds",
         [&] {
             // A tie goes to the even neighbour: 2.5 gives 2, not 3.
             Int->SetAsFloat(2.5);
             return Int->AsString();
         },
         "2"},
        {"integer as boolean", [&] { return std::string(Int->AsBoolean() ? "T" : "F"); },
         "Cannot access field 'Int' as type Boolean"},
        {"float from text",
         [&] {
             Float->SetAsString("-1.5e3");
             return Float->AsString();
         },
         "-1500"},
        {"float not a number",
         [&] {
             Float->SetAsString("abc");
             return Float->AsString();
         },
         "'abc' is not a valid floating point value"},
        {"float not finite",
         [&] {
             Float->SetAsFloat(INFINITY);
             return Float->AsString();
         },
         "Invalid value for field 'Float'"},
        {"float as integer rounds",
         [&] {
             // Rounds to the nearest whole number; cutting off the fraction would give -2.
             Float->SetAsFloat(-2.6);
             return std::to_string(Float->AsInteger());
         },
         "-3"},
        {"float too large for integer",
         [&] {
             // The float field can store 1e12. Reading it as an integer fails, since that is above
             // 2147483647.
             Float->SetAsFloat(1e12);
             return std::to_string(Float->AsInteger());
         },
         "Invalid value for field 'Float'"},
        {"float as date-time", [&] { return std::to_string(Float->AsDateTime()); },
         "Cannot access field 'Float' as type DateTime"},
        {"boolean from text",
         [&] {
             Bool->SetAsString("fAlSe");
             return Bool->AsString();
         },
         "False"},
        {"boolean not a boolean",
         [&] {
             Bool->SetAsString("maybe");
             return Bool->AsString();
         },
         "'maybe' is not a valid boolean value"},
        {"boolean as integer", [&] { return std::to_string(Bool->AsInteger()); },
         "Cannot access field 'Bool' as type Integer"},
        {"date from text",
         [&] {
             Date->SetAsString("1999-12-31");
             return Date->AsString();
         },
         "1999-12-31"},
        {"time from text",
         [&] {
             Time->SetAsString("07:08:09");
             return Time->AsString();
         },
         "07:08:09"},
        {"date not a date",
         [&] {
             Date->SetAsString("31/12");
             return Date->AsString();
         },
         "'31/12' is not a valid date and time"},
        {"date beyond 9999",
         [&] {
             // One day past the last date that a four-digit year can show.
             Date->SetAsDateTime(EncodeDate(9999, 12, 31) + 1);
             return Date->AsString();
         },
         "Invalid value for field 'Date'"},
        {"bcd from text",
         [&] {
             Bcd->SetAsString("-0.5");
             return Bcd->AsString();
         },
         "-0.5"},
        {"bcd too large",
         [&] {
             // Scaled to ten-thousandths this is far beyond what an int64_t holds.
             Bcd->SetAsFloat(1e300);
             return Bcd->AsString();
         },
         "Invalid value for field 'Bcd'"},
        {"bytes too long",
         [&] {
             // Five bytes do not fit into a size of four. Unlike the string field, which cuts its
             // text, this field refuses them.
             Bytes->SetAsString("12345");
             return Bytes->AsString();
         },
         "Invalid value for field 'Bytes'"},
        {"bytes padded",
         [&] {
             Bytes->SetAsString("ab");
             return std::to_string(Bytes->AsString().size());
         },
         "4"},
        {"bytes as float", [&] { return std::to_string(Bytes->AsFloat()); },
         "Cannot access field 'Bytes' as type Float"},
        {"variant into integer",
         [&] {
             Int->SetAsVariant(TVariant("77"));
             return Int->AsString();
         },
         "77"},
        {"variant that does not convert",
         [&] {
             // Through a variant the error names the field. The same kind of bad text given to
             // SetAsString, such as "12a" above, is quoted instead.
             Int->SetAsVariant(TVariant("x"));
             return Int->AsString();
         },
         "Invalid value for field 'Int'"},
        {"variant out of range",
         [&] {
             Small->SetAsVariant(TVariant(int64_t{1} << 20));
             return Small->AsString();
         },
         "Invalid value for field 'Small'"},
        {"variant into boolean",
         [&] {
             Bool->SetAsVariant(TVariant(0));
             return Bool->AsString();
         },
         "False"},
    };
    for (const Case& c : cases) {
        std::string got;
        // Only errors derived from Exception are turned into text; anything else leaves the loop
        // and fails the whole test.
        try {
            got = c.action();
        } catch (const Exception& error) {
            got = error.Message;
        }
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST_F(TypedFieldsTest, NullReadsAsEmptyValues) {
    for (TField* field : Data.Fields()) {
        // BLOB fields are left out because their display text is not empty even without a value:
        // an empty graphic shows "(Graphic)".
        if (field->DataType() == ftBlob || field->DataType() == ftMemo ||
            field->DataType() == ftGraphic)
            continue;
        EXPECT_TRUE(field->IsNull()) << field->FieldName();
        EXPECT_EQ(field->AsString(), "") << field->FieldName();
        EXPECT_EQ(field->DisplayText(), "") << field->FieldName();
        EXPECT_TRUE(field->AsVariant().IsNull()) << field->FieldName();
    }
    // The typed getters give a zero value for null and do not throw, so only IsNull tells a null
    // from a stored 0.
    EXPECT_EQ(Float->AsFloat(), 0.0);
    EXPECT_EQ(Int->AsInteger(), 0);
    EXPECT_FALSE(Bool->AsBoolean());
    EXPECT_EQ(Stamp->AsDateTime(), 0.0);

    // A value, then "" or a null variant: null again (a string field keeps "" as a value).
    Float->SetAsFloat(3);
    Float->SetAsString("");
    EXPECT_TRUE(Float->IsNull());
    Int->SetAsInteger(3);
    Int->SetAsVariant(TVariant::Null());
    EXPECT_TRUE(Int->IsNull());
    Str->SetAsString("");
    EXPECT_FALSE(Str->IsNull());
}

TEST_F(TypedFieldsTest, VariantsCarryTheFieldsKinds) {
    Small->SetAsInteger(5);
    Word->SetAsInteger(6);
    Int->SetAsInteger(7);
    Large->SetAsLargeint(8);
    Float->SetAsFloat(1.5);
    Money->SetAsFloat(2.25);
    Bcd->SetAsFloat(3.5);
    Bool->SetAsBoolean(false);
    Stamp->SetAsDateTime(2.5);
    Bytes->SetAsString("abcd");
    EXPECT_EQ(Small->AsVariant().VarType(), TVarType::varSmallint);
    EXPECT_EQ(Word->AsVariant().VarType(), TVarType::varWord);
    EXPECT_EQ(Int->AsVariant().VarType(), TVarType::varInteger);
    EXPECT_EQ(Large->AsVariant().VarType(), TVarType::varInt64);
    EXPECT_EQ(Float->AsVariant().VarType(), TVarType::varDouble);
    // Currency units are ten-thousandths: 2.25 gives 22500, and the 3.5 of the BCD field gives
    // 35000.
    EXPECT_EQ(Money->AsVariant().AsCurrencyUnits(), 22500);
    EXPECT_EQ(Bcd->AsVariant().AsCurrencyUnits(), 35000);
    EXPECT_EQ(Bool->AsVariant().VarType(), TVarType::varBoolean);
    EXPECT_EQ(Stamp->AsVariant().VarType(), TVarType::varDate);
    EXPECT_EQ(Bytes->AsVariant().AsBytes(), (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
    // A variant back in keeps the value.
    Float->SetAsVariant(Money->AsVariant());
    EXPECT_EQ(Float->AsFloat(), 2.25);
    Stamp->SetAsVariant(TVariant::DateTime(EncodeDate(2020, 2, 29)));
    // A time of midnight is left out of the text, so only the date appears.
    EXPECT_EQ(Stamp->AsString(), "2020-02-29");
}

TEST_F(TypedFieldsTest, KindsAndFlags) {
    EXPECT_EQ(Int->FieldKind(), fkData);
    EXPECT_TRUE(Int->Visible());
    EXPECT_FALSE(Int->Required());
    // This field belongs to no dataset, so its kind may still change.
    TIntegerField loose(nullptr);
    loose.SetFieldKind(fkCalculated);
    EXPECT_TRUE(loose.Calculated());
    loose.SetFieldKind(fkLookup);
    EXPECT_TRUE(loose.Lookup());
    EXPECT_FALSE(loose.Calculated());
    // The record layout depends on the kinds: an open dataset keeps them.
    EXPECT_EQ(MessageOf([&] { Int->SetFieldKind(fkCalculated); }),
              "Cannot perform this operation on an open dataset");

    // A read-only field refuses writes and keeps its value.
    Int->SetAsInteger(9);
    // Set only after the 9 is stored, because from here on the setters refuse.
    Int->SetReadOnly(true);
    EXPECT_EQ(MessageOf([&] { Int->SetAsInteger(10); }), "Field 'Int' cannot be modified");
    // Making a field null counts as a write too.
    EXPECT_EQ(MessageOf([&] { Int->Clear(); }), "Field 'Int' cannot be modified");
    EXPECT_EQ(Int->AsInteger(), 9);

    // Writing outside edit mode is refused whatever the type.
    Data.Cancel();
    // Cancel has ended edit mode. Float is not read-only, so the dataset's state alone causes the
    // refusal.
    EXPECT_EQ(MessageOf([&] { Float->SetAsFloat(1); }), "Dataset not in edit or insert mode");
}

TEST_F(TypedFieldsTest, BlobsGoThroughTheDatasetStream) {
    // The length is given because the text begins with a zero byte, which would otherwise end it
    // at once.
    Blob->SetAsString(std::string("\0\1\2", 3));
    // The entry is already complete, so the write stream was destroyed before SetAsString
    // returned.
    EXPECT_EQ(Data.Blobs["Blob"], std::string("\0\1\2", 3));
    EXPECT_EQ(Blob->AsString(), std::string("\0\1\2", 3));
    Memo->SetAsString("line one\r\nline two");
    EXPECT_EQ(Memo->AsString(), "line one\r\nline two");
    Memo->SetAsString("short");  // a shorter value replaces the whole BLOB
    EXPECT_EQ(Memo->AsString(), "short");
    // Filled BLOBs show their kind in capitals, an empty one as written.
    EXPECT_EQ(Blob->DisplayText(), "(BLOB)");
    EXPECT_EQ(Memo->DisplayText(), "(MEMO)");
    EXPECT_EQ(Memo->Text(), "(MEMO)");
    EXPECT_EQ(Graphic->DisplayText(), "(Graphic)");
    // A BLOB therefore takes up just its flag byte in the record, and GetFieldData does not look
    // at that byte for BLOBs.
    EXPECT_EQ(Blob->GetDataSize(), 0);

    // A dataset without BLOB streams refuses the access.
    Data.ProvideBlobs = false;
    EXPECT_EQ(MessageOf([&] { (void)Memo->AsString(); }),
              "Cannot access field 'Memo' as type BLOB");
}

TEST_F(TypedFieldsTest, FieldListFindsByNameAndIndex) {
    // The name becomes the prefix of the error messages checked below.
    Data.SetName("Table1");
    const TFields fields(Data);
    EXPECT_EQ(fields.Count(), 18);
    EXPECT_EQ(fields[0], Str);
    EXPECT_EQ(fields[17], Graphic);
    // Names match without regard to case. For an unknown name FindField returns null, whereas
    // FieldByName throws.
    EXPECT_EQ(fields.FindField("money"), Money);
    EXPECT_EQ(fields.FindField("Missing"), nullptr);
    EXPECT_EQ(fields.FieldByName("BOOL"), Bool);
    EXPECT_EQ(MessageOf([&] { fields.FieldByName("Missing"); }),
              "Table1: Field 'Missing' not found");
    // With 18 fields the valid indexes run from 0 to 17, so 18 is the first one past the end.
    EXPECT_EQ(MessageOf([&] { (void)fields[18]; }), "Table1: Field index out of range");
    EXPECT_EQ(MessageOf([&] { (void)fields[-1]; }), "Table1: Field index out of range");
}

}  // namespace
}  // namespace platform
