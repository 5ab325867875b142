// The dataset component's field half over a real table: field definitions from the engine's
// descriptors, values of every type between the fields and the stored record, calculated
// slots, BLOB reads, index switching, key searches, ranges, FindRecord, Locate and Lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "components/engine_error.h"
#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/storage/engine_errors.h"
#include "platform/classes/date_time.h"
#include "platform/data/typed_fields.h"
#include "tests/components/dataset_test_support.h"

namespace quarne::test {
namespace {

using platform::TField;
using platform::TFieldType;
using platform::TVariant;
using Bytes = std::vector<uint8_t>;

// People with its descriptors changed before the dataset reads them (hidden columns,
// other subtypes), and the protected operations the tests reach.
class TEditedDataSet : public TTestDataSet {
public:
    using TTestDataSet::TTestDataSet;
    using TQUARNEDataSet::GetIndexInfo;
    using TQUARNEDataSet::SetCursorRange;
    using TQUARNEDataSet::SetLinkRange;
    using TQUARNEDataSet::SetStateFieldValue;

    // Called with a copy of the cursor's descriptors before the dataset sees them. Left empty, the
    // table's own descriptors are used unchanged.
    std::function<void(std::vector<TFieldDescriptor>&)> EditDescriptors;

protected:
    // Runs while the dataset opens, so EditDescriptors must be set before Open, and whatever its
    // lambda refers to must still exist then.
    std::unique_ptr<TDataCursor> CreateHandle() override {
        std::unique_ptr<TDataCursor> cursor = TTestDataSet::CreateHandle();
        if (EditDescriptors) {
            std::vector<TFieldDescriptor> fields;
            // Field numbers start at 1 and the vector at 0, so an edit reaches field 4 as
            // fields[3] and field 12 as fields[11].
            for (int i = 1; i <= cursor->GetCursorFieldCount(); ++i)
                fields.push_back(cursor->GetFieldDescriptor(i));
            EditDescriptors(fields);
            cursor->InstallFieldDescriptors(static_cast<int>(fields.size()), fields.data());
        }
        return cursor;
    }
};

// Gives text as a string column stores it: zero bytes fill the rest, and longer text is cut.
// Callers pass the column's length plus one, so Anna in a 20-character column takes 21 bytes.
Bytes Text(const std::string& text, size_t size) {
    Bytes bytes(size, 0);
    std::memcpy(bytes.data(), text.data(), std::min(size, text.size()));
    return bytes;
}

// 123.45 with two places: precision 32, places 2, the digits ...00012345.
Bytes Bcd12345() {
    // Each byte from index 2 on holds two decimal digits, set to the right. The last three bytes
    // read 01 23 45, and two places put the point before the 45.
    Bytes bcd(BcdSize, 0);
    bcd[0] = 32;
    bcd[1] = 2;
    bcd[15] = 0x01;
    bcd[16] = 0x23;
    bcd[17] = 0x45;
    return bcd;
}

// Tests compare two routes to the same record: the dataset under test, built by Make, and plain
// engine cursors in AddStored and Stored. A fault in the dataset's conversions therefore cannot
// hide itself by being made in both directions.
class DataSetFields : public DataSetTest {
protected:
    std::unique_ptr<TEditedDataSet> Make(const std::string& index = {},
                                         const std::string& table = "People") {
        auto dataSet =
            std::make_unique<TEditedDataSet>(nullptr, Database->EngineDirectory(), table);
        // Some messages begin with the component's name, such as "People: Field 'NOPE' not found",
        // so the dataset is named after its table.
        dataSet->SetName(table);
        dataSet->IndexName = index;
        return dataSet;
    }

    // Appends a record through the engine: stored values by field number, and a memo.
    void AddStored(const std::vector<std::pair<int, Bytes>>& values, const std::string& memo = {},
                   const std::string& table = "People") {
        TDataCursor cursor(Database->EngineDirectory());
        cursor.SetTableName(table);
        cursor.Open();
        Bytes record(cursor.GetCursorRecordSize());
        // Fields that are not in values stay null from here, so an empty list appends a record
        // whose fields are null except for the ID the engine gives.
        cursor.InitRecord(record.data());
        for (const auto& [fieldNo, bytes] : values)
            cursor.SetFieldData(fieldNo, record.data(), false, false, bytes.data());
        // The memo is written before the append, because the record buffer carries the reference
        // to the BLOB.
        if (!memo.empty()) PutMemo(cursor, record.data(), memo);
        cursor.AppendRecord(record.data(), true);
        cursor.Close(false);
    }

    // Field 14 is NOTES. The old content is cut to nothing before the new one is put, so a shorter
    // memo leaves no tail of a longer one. The function returns void because the ASSERT macros
    // need that; a failed step ends this helper and not the test.
    static void PutMemo(TDataCursor& cursor, uint8_t* record, const std::string& memo) {
        uint32_t size = 0;
        ASSERT_EQ(cursor.OpenBlob(14, record, false, size, true, false, 2), 0);
        ASSERT_EQ(cursor.TruncateBlob(14, record, false, 0), 0);
        ASSERT_EQ(cursor.PutBlob(14, record, false, static_cast<uint32_t>(memo.size()),
                                 memo.data(), 0),
                  0);
    }

    // The stored form of a field of the n-th record (primary order); none when null.
    std::optional<Bytes> Stored(int fieldNo, int n = 0, const std::string& table = "People") {
        // A cursor of its own reads the table, so the result shows what was really posted and not
        // what the dataset holds in its buffers.
        TDataCursor cursor(Database->EngineDirectory());
        cursor.SetTableName(table);
        cursor.Open();
        Bytes record(cursor.GetCursorRecordSize());
        // Reads n + 1 records, so n = 0 stops on the first one. No index is chosen, which makes
        // this the primary order, by ID.
        for (int i = 0; i <= n; ++i) EXPECT_EQ(cursor.GetNextRecord(record.data()), 0);
        Bytes value(256);
        bool isNull = true;
        cursor.GetFieldData(fieldNo, record.data(), isNull, value.data());
        // The buffer is larger than the columns tested here and is cut to the stored size, for
        // example 21 bytes for NAME, so that it compares equal with the expected bytes.
        value.resize(cursor.GetFieldDescriptor(fieldNo).PhysicalSize);
        cursor.Close(false);
        if (isNull) return std::nullopt;
        return value;
    }

    // The five get the IDs 1 to 5 in this order. Two share Oslo, so that a search by city alone
    // has a first match to prefer; annabel is in lower case, so that searches and indexes which
    // ignore case differ from those that heed it.
    void AddCities() {
        AddPerson("Anna", "Rome", 30);
        AddPerson("Bert", "Oslo", 41);
        AddPerson("Cleo", "Oslo", 25);
        AddPerson("annabel", "Paris", 19);
        AddPerson("Dora", "", 52);  // no city: NULL
    }

    static std::string Name(const TQUARNEDataSet& dataSet) {
        return dataSet.FieldByName("NAME")->AsString();
    }
    static std::vector<std::string> Names(TQUARNEDataSet& dataSet) {
        std::vector<std::string> names;
        // The walk leaves the dataset at its end, so a test that needs a position afterwards has
        // to move there itself.
        for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) names.push_back(Name(dataSet));
        return names;
    }
};

using VS = std::vector<std::string>;

// ---- field definitions ----

TEST_F(DataSetFields, DefinitionsFollowTheEngineTypes) {
    struct TCase {
        const char* Name;
        TFieldType Type;
        int32_t Size;
        const char* FieldClass;
    };
    // The rows are in column order, because the loop below takes i + 1 as the expected field
    // number. Size is the length for strings and bytes, the number of decimal places for the BCD
    // column, and 0 for the rest.
    const TCase cases[] = {
        {"ID", platform::ftAutoInc, 0, "TAutoIncField"},
        {"NAME", platform::ftString, 20, "TStringField"},
        {"CITY", platform::ftString, 20, "TStringField"},
        {"AGE", platform::ftSmallint, 0, "TSmallintField"},
        {"SCORE", platform::ftFloat, 0, "TFloatField"},
        {"PAID", platform::ftCurrency, 0, "TCurrencyField"},
        {"BORN", platform::ftDate, 0, "TDateField"},
        {"WAKES", platform::ftTime, 0, "TTimeField"},
        {"SEEN", platform::ftDateTime, 0, "TDateTimeField"},
        {"ACTIVE", platform::ftBoolean, 0, "TBooleanField"},
        {"BIG", platform::ftLargeint, 0, "TLargeintField"},
        {"AMOUNT", platform::ftBCD, 2, "TBCDField"},
        {"CODE", platform::ftBytes, 4, "TBytesField"},
        {"NOTES", platform::ftMemo, 0, "TMemoField"},
        {"PHOTO", platform::ftGraphic, 0, "TGraphicField"},
        {"COUNT", platform::ftWord, 0, "TWordField"},
    };
    auto people = Make();
    people->Open();
    ASSERT_EQ(people->FieldDefs().Count(), 16);
    for (int i = 0; i < 16; ++i) {
        const TCase& c = cases[i];
        const platform::TFieldDef& def = people->FieldDefs().Items(i);
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(def.Name(), c.Name);
        EXPECT_EQ(def.DataType(), c.Type);
        EXPECT_EQ(def.Size(), c.Size);
        // The BCD column alone reports a precision, the 32 digits that its stored form also
        // carries in its first byte.
        EXPECT_EQ(def.Precision(), c.Type == platform::ftBCD ? 32 : 0);
        EXPECT_EQ(def.FieldNo(), i + 1);
        EXPECT_FALSE(def.InternalCalcField());
        EXPECT_EQ(people->FieldByName(c.Name)->ClassName(), c.FieldClass);
    }
}

TEST_F(DataSetFields, SubtypesRefineAndHiddenOrUnknownColumnsMakeNoDefinition) {
    struct TCase {
        const char* Name;
        std::function<void(TFieldDescriptor&)> Edit;
        // An empty value means that the column must vanish from both the definitions and the
        // fields, while the dataset still opens.
        std::optional<TFieldType> Type;  // none: no definition
        int32_t Size;
    };
    const TCase cases[] = {
        {"NAME", [](TFieldDescriptor& f) { f.SubType = 31; }, platform::ftFixedChar, 20},
        {"NAME", [](TFieldDescriptor& f) { f.SubType = 32; }, platform::ftString, 20},
        {"NOTES", [](TFieldDescriptor& f) { f.SubType = 24; }, platform::ftFmtMemo, 0},
        {"NOTES", [](TFieldDescriptor& f) { f.SubType = 28; }, platform::ftTypedBinary, 0},
        {"NOTES", [](TFieldDescriptor& f) { f.SubType = 23; }, platform::ftBlob, 0},
        {"NOTES", [](TFieldDescriptor& f) { f.SubType = 25; }, platform::ftBlob, 0},
        {"NOTES", [](TFieldDescriptor& f) { f.SubType = 27; }, platform::ftBlob, 0},
        {"NOTES", [](TFieldDescriptor& f) { f.SubType = 0; }, platform::ftBlob, 0},
        {"BORN", [](TFieldDescriptor& f) { f.FieldType = 13; }, platform::ftInteger, 0},
        {"CODE", [](TFieldDescriptor& f) { f.FieldType = FieldType::VarBytes; },
         platform::ftVarBytes, 4},
        {"SCORE", [](TFieldDescriptor& f) { f.FieldType = 14; }, std::nullopt, 0},
        {"CITY", [](TFieldDescriptor& f) { f.Hidden = 1; }, std::nullopt, 0},
    };
    for (const TCase& c : cases) {
        // The position in the array is part of the trace because NAME and NOTES appear in several
        // rows.
        SCOPED_TRACE(c.Name + std::string(" ") + std::to_string(&c - cases));
        auto people = Make();
        // Captures the row by reference, which is fine because the edit runs inside Open, within
        // the same turn of the loop.
        people->EditDescriptors = [&](std::vector<TFieldDescriptor>& fields) {
            for (TFieldDescriptor& field : fields)
                if (field.Name.Str() == c.Name) c.Edit(field);
        };
        people->Open();
        const platform::TFieldDef* def = people->FieldDefs().FindOrNull(c.Name);
        // Sixteen columns, or fifteen when the edited one gets no definition.
        EXPECT_EQ(people->FieldDefs().Count(), c.Type ? 16 : 15);
        if (!c.Type) {
            EXPECT_EQ(def, nullptr);
            EXPECT_EQ(people->FindField(c.Name), nullptr);
        } else {
            ASSERT_NE(def, nullptr);
            EXPECT_EQ(def->DataType(), *c.Type);
            EXPECT_EQ(def->Size(), c.Size);
        }
        // The definitions keep the cursor's field numbers around a skipped column.
        EXPECT_EQ(people->FieldDefs().Find("COUNT").FieldNo(), 16);
        EXPECT_EQ(people->FieldByName("COUNT")->FieldNo(), 16);
    }
}

TEST_F(DataSetFields, RequiredFlagOriginsAndAutomaticLabels) {
    auto people = Make();
    people->EditDescriptors = [](std::vector<TFieldDescriptor>& fields) {
        // Index 3 is AGE, field number 4. NAME gets no description, so the test also covers the
        // case where the label falls back to the field's name.
        fields[3].Description.Assign("Age in years");
        fields[3].QualifiedName.Assign("People.AGE");
        fields[3].Required = 1;
    };
    people->Open();
    TField* age = people->FieldByName("AGE");
    EXPECT_TRUE(people->FieldDefs().Find("AGE").Required());
    EXPECT_FALSE(people->FieldDefs().Find("NAME").Required());
    EXPECT_EQ(age->Origin(), "People.AGE");
    EXPECT_EQ(age->DisplayLabel(), "AGE") << "labels stay the names until asked for";
    // The switch acts at once on fields that already exist; the dataset need not be opened again.
    people->SetAutoDisplayLabels(true);
    EXPECT_EQ(age->DisplayLabel(), "Age in years");
    EXPECT_EQ(people->FieldByName("NAME")->DisplayLabel(), "NAME") << "no description";
    people->SetAutoDisplayLabels(false);
    EXPECT_EQ(age->DisplayLabel(), "Age in years") << "turning them off keeps them";

    people->Close();
    people->Open();  // new default fields, labelled at the open
    EXPECT_EQ(people->FieldByName("AGE")->DisplayLabel(), "AGE");
    people->Close();
    // Here the switch is set while the dataset is closed, so the label has to come from the open
    // itself and not from the setter.
    people->SetAutoDisplayLabels(true);
    people->Open();
    EXPECT_EQ(people->FieldByName("AGE")->DisplayLabel(), "Age in years");
}

// ---- values ----

struct TValueCase {
    const char* Field;
    int FieldNo;
    std::string Text;  // as set and read through the field
    Bytes Stored;      // the engine's stored form
};

// One row per column that can be set as text; ID and the two BLOB columns are left out. Numbers
// are stored low byte first: -42 is 0xFFD6, so the bytes are D6 FF. Two rows sit where a wrong
// width would show: 65535 would read as -1 if COUNT were signed, and 1099511627781 is 2^40 + 5, so
// its high part is lost in 32 bits.
std::vector<TValueCase> ValueCases() {
    return {
        {"NAME", 2, "Anna", Text("Anna", 21)},
        {"AGE", 4, "-42", {0xD6, 0xFF}},
        {"SCORE", 5, "2.5", {0, 0, 0, 0, 0, 0, 0x04, 0x40}},
        {"PAID", 6, "12.25", {0, 0, 0, 0, 0, 0x80, 0x28, 0x40}},
        {"BORN", 7, "2001-02-03", {0x97, 0x25, 0x0B, 0x00}},
        {"WAKES", 8, "04:05:06.007", {0x57, 0x65, 0xE0, 0x00}},
        {"SEEN", 9, "2001-02-03 04:05:06.007", {0x80, 0xAB, 0x54, 0xE6, 0xC4, 0xB3, 0xCC, 0x42}},
        {"ACTIVE", 10, "True", {0x01, 0x00}},
        {"BIG", 11, "1099511627781", {0x05, 0, 0, 0, 0, 0x01, 0, 0}},
        {"AMOUNT", 12, "123.45", Bcd12345()},
        {"CODE", 13, "\x01\x02\x03\x04", {1, 2, 3, 4}},
        {"COUNT", 16, "65535", {0xFF, 0xFF}},
    };
}

// The bytes go in through the engine and come out through the fields as text. The second record
// has no values, so the same loop also proves that a null is not read as zero or as the value of
// the record before it.
TEST_F(DataSetFields, EveryTypeReadsTheStoredForm) {
    std::vector<std::pair<int, Bytes>> stored;
    for (const TValueCase& c : ValueCases()) stored.emplace_back(c.FieldNo, c.Stored);
    AddStored(stored);
    AddStored({});
    auto people = Make();
    people->Open();
    EXPECT_EQ(people->FieldByName("ID")->AsInteger(), 1) << "the identity";
    for (const TValueCase& c : ValueCases()) {
        SCOPED_TRACE(c.Field);
        EXPECT_FALSE(people->FieldByName(c.Field)->IsNull());
        EXPECT_EQ(people->FieldByName(c.Field)->AsString(), c.Text);
    }
    people->Next();
    EXPECT_EQ(people->FieldByName("ID")->AsInteger(), 2);
    for (const TValueCase& c : ValueCases())
        EXPECT_TRUE(people->FieldByName(c.Field)->IsNull()) << c.Field;
}

// The opposite direction: text goes in through the fields and the bytes are read back by a
// separate cursor. Together with the reading test this ties both conversions to the same table of
// cases.
TEST_F(DataSetFields, EveryTypeWritesTheStoredForm) {
    AddStored({});
    auto people = Make();
    people->Open();
    // The edit starts from a record of nulls, so each write also has to clear the null state of
    // its field.
    people->Edit();
    for (const TValueCase& c : ValueCases()) people->FieldByName(c.Field)->SetAsString(c.Text);
    people->Post();
    for (const TValueCase& c : ValueCases()) {
        SCOPED_TRACE(c.Field);
        EXPECT_EQ(Stored(c.FieldNo), std::optional<Bytes>(c.Stored));
        EXPECT_EQ(people->FieldByName(c.Field)->AsString(), c.Text);
    }
    people->Edit();
    // Clear has to store a null. Writing zero bytes instead would make Stored return a value and
    // fail the check.
    for (const TValueCase& c : ValueCases()) people->FieldByName(c.Field)->Clear();
    people->Post();
    for (const TValueCase& c : ValueCases()) {
        EXPECT_EQ(Stored(c.FieldNo), std::nullopt) << c.Field;
        EXPECT_TRUE(people->FieldByName(c.Field)->IsNull()) << c.Field;
    }
}

TEST_F(DataSetFields, BcdRoundsToTheScaleAndRefusesWhatItCannotHold) {
    AddStored({});
    auto people = Make();
    people->Open();
    TField* amount = people->FieldByName("AMOUNT");
    people->Edit();
    // The value lies exactly halfway between -0.12 and -0.13, and the one farther from zero is
    // taken.
    amount->SetAsString("-0.125");
    people->Post();
    EXPECT_EQ(amount->AsString(), "-0.13") << "half away from zero at two places";
    Bytes negative(BcdSize, 0);
    negative[0] = 32;
    // The two places with the top bit set as the sign: 0x80 + 2. The digits themselves carry no
    // sign, so 0.13 is stored as 13 in the last byte.
    negative[1] = 0x82;
    negative[17] = 0x13;
    EXPECT_EQ(Stored(12), std::optional<Bytes>(negative));
    people->Close();

    // Thirty places leave two whole digits: 123 does not fit, and the value stays.
    auto narrow = Make();
    // Index 11 is AMOUNT. With 32 digits and 30 of them after the point, 99 is the largest whole
    // part.
    narrow->EditDescriptors = [](std::vector<TFieldDescriptor>& fields) { fields[11].Scale = 30; };
    narrow->Open();
    narrow->Edit();
    EXPECT_EQ(MessageOf([&] { narrow->FieldByName("AMOUNT")->SetAsString("123"); }),
              "Invalid value for field 'AMOUNT'");
    // The refused value left the record in edit mode, so a value that fits can be set straight
    // away.
    narrow->FieldByName("AMOUNT")->SetAsString("12.5");
    EXPECT_EQ(narrow->FieldByName("AMOUNT")->AsString(), "12.5");
    narrow->Cancel();
    narrow->Close();

    // A damaged record (a digit above 9) is reported, not read as some number.
    Bytes damaged = Bcd12345();
    // The low half of the byte becomes C, which is 12 and so no decimal digit.
    damaged[17] = 0x4C;
    AddStored({{12, damaged}});
    people->Open();
    // The damaged record was appended last. The field is then looked up by name again, since the
    // pointer taken before the close belongs to default fields that the new open has replaced.
    people->Last();
    EXPECT_EQ(MessageOf([&] { (void)people->FieldByName("AMOUNT")->AsString(); }),
              "Invalid value for field 'AMOUNT'");
}

TEST_F(DataSetFields, VariableBytesAndFixedCharacters) {
    // A table of its own: ID, FC fixed string 8, VB variable bytes 6.
    std::vector<TFieldDescriptor> fields(3);
    // The three arrays below are read side by side, one position for each column. The integer has
    // size 0, because size is the length of strings and bytes.
    const char* names[] = {"ID", "FC", "VB"};
    const uint8_t types[] = {FieldType::Integer, FieldType::String, FieldType::VarBytes};
    const uint8_t sizes[] = {0, 8, 6};
    for (int i = 0; i < 3; ++i) {
        fields[i].FieldNumber = static_cast<int16_t>(i + 1);
        fields[i].Name.Assign(names[i]);
        fields[i].FieldType = types[i];
        fields[i].Size = sizes[i];
    }
    fields[0].SubType = FieldSubType::AutoInc;
    fields[1].SubType = FieldSubType::FixedString;
    std::array<TIndexDescriptor, IndexSlotCount> indexes{};
    indexes[PrimaryIndexSlot].FieldNumbers[0] = 1;
    TTableInfo info;
    // Validated before it is created, as ComponentTest::CreateTable does; that helper has fixed
    // columns and cannot make this table.
    TDataCursor checker(Database->EngineDirectory());
    checker.SetTableName("Things");
    checker.ValidateTableDefinition(info.LanguageId, info.SortId, false, false, indexes.data(), 0,
                                    fields.data(), 3, 0, info.BlobBlockSize, info.Password,
                                    info.Encrypted);
    TDataTable* table = nullptr;
    ASSERT_EQ(Database->EngineDirectory()->CreateTable("Things", fields.data(), 3, indexes.data(),
                                                       0, {}, info, false, false, table),
              0);
    Database->EngineDirectory()->CloseTable(table, false, false, false);

    // FC takes nine bytes for its eight characters and a closing zero, VB exactly its six.
    AddStored({{2, Text("fixed", 9)}, {3, {1, 2, 3, 4, 5, 6}}}, {}, "Things");
    auto things = Make({}, "Things");
    things->Open();
    auto* vb = dynamic_cast<platform::TVarBytesField*>(things->FieldByName("VB"));
    ASSERT_NE(vb, nullptr);
    EXPECT_EQ(things->FieldByName("FC")->DataType(), platform::ftFixedChar);
    EXPECT_EQ(things->FieldByName("FC")->AsString(), "fixed");
    EXPECT_EQ(vb->GetAsBytes(), (Bytes{1, 2, 3, 4, 5, 6}));
    things->Edit();
    // Two bytes go into a column of six, so the other four must be stored as zeros and not keep 3,
    // 4, 5 and 6 from before.
    vb->SetAsBytes({7, 8});
    // Thirteen characters are cut to the column's eight, giving "longer t", without an error.
    things->FieldByName("FC")->SetAsString("longer than 8");
    things->Post();
    EXPECT_EQ(Stored(3, 0, "Things"), std::optional<Bytes>(Bytes{7, 8, 0, 0, 0, 0}));
    EXPECT_EQ(Stored(2, 0, "Things"), std::optional<Bytes>(Text("longer t", 9)));
    // The engine keeps no length: the value reads back at the field's size.
    EXPECT_EQ(vb->GetAsBytes(), (Bytes{7, 8, 0, 0, 0, 0}));
}

// ---- where writes may go ----

TEST_F(DataSetFields, WritesAreRefusedOutsideTheirStatesAndFields) {
    AddCities();
    auto people = Make("ByName");
    people->Open();
    TField* name = people->FieldByName("NAME");
    TField* city = people->FieldByName("CITY");
    struct TCase {
        const char* What;
        std::function<void()> Action;
        const char* Message;
    };
    // The rows run in turn on one open dataset, and some of them change its state or a field's
    // flag before the call that must fail. The loop puts both back after each row.
    const TCase cases[] = {
        {"browsing", [&] { city->SetAsString("Bonn"); }, "Table is not in edit or insert mode."},
        {"read-only in edit",
         [&] {
             people->Edit();
             name->SetReadOnly(true);
             name->SetAsString("X");
         },
         "Field NAME cannot be modified."},
        {"key state, not an index field",
         [&] {
             people->SetKey();
             city->SetAsString("Bonn");
         },
         "Field CITY is not in the current index."},
        {"the old values",
         [&] { people->SetStateFieldValue(platform::dsOldValue, *name, TVariant("X")); },
         "Field NAME cannot be modified."},
        {"index field beyond the index", [&] { people->GetIndexField(1); },
         "Field index out of range."},
        {"negative index field", [&] { people->GetIndexField(-1); }, "Field index out of range."},
        {"key field count outside the key state", [&] { people->SetKeyFieldCount(1); },
         "Table is not in edit or insert mode."},
        {"unknown field to locate", [&] { people->Locate("NOPE", TVariant("x"), {}); },
         "People: Field 'NOPE' not found"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(MessageOf(c.Action), c.Message) << c.What;
        // Leaves whatever edit or key state the row entered, so that the next one starts from
        // browsing; without it the key field count row could find itself in a key state and pass
        // wrongly.
        people->Cancel();
        name->SetReadOnly(false);
    }
    // A read-only field still takes a key value, and nothing was written above.
    name->SetReadOnly(true);
    people->SetKey();
    // The same field with the same flag refused a write in edit mode above. Key values go to a
    // separate buffer and not to the record, so the flag does not apply to them.
    name->SetAsString("Bert");
    EXPECT_TRUE(people->GotoKey());
    EXPECT_EQ(people->FieldByName("CITY")->AsString(), "Oslo");
    // Read by a separate cursor: Rome is still stored for Anna, so neither the refused writes nor
    // the cancels changed the first record.
    EXPECT_EQ(Stored(3, 0), std::optional<Bytes>(Text("Rome", 21)));
}

TEST_F(DataSetFields, AnIndexFieldWithoutAFieldObjectCannotBeReached) {
    auto people = Make("ByName");
    // Once a field has been made by hand, the dataset makes no default ones, so ID is the one
    // field object and the index's NAME column has none. The dataset is given as owner and frees
    // it.
    auto* id = new platform::TAutoIncField(people.get());
    id->SetFieldName("ID");
    id->SetDataSet(people.get());
    people->Open();
    EXPECT_EQ(MessageOf([&] { people->GetIndexField(0); }), "Cannot access index field NAME.");
    // The key state refuses ID even though its field exists, because ByName does not contain that
    // column.
    people->SetKey();
    EXPECT_EQ(MessageOf([&] { id->SetAsInteger(1); }), "Field ID is not in the current index.");
}

TEST_F(DataSetFields, CalculatedFieldsLiveInTheirSlots) {
    AddCities();
    auto people = Make();
    // Binds a field made by hand. Such fields replace the default ones altogether, so the data
    // columns wanted here have to be added in the same way as the calculated ones.
    auto add = [&](TField* field, const char* name, platform::TFieldKind kind) {
        field->SetFieldName(name);
        field->SetFieldKind(kind);
        field->SetDataSet(people.get());
        return field;
    };
    add(new platform::TStringField(people.get(), 20), "NAME", platform::fkData);
    TField* age = add(new platform::TSmallintField(people.get()), "AGE", platform::fkData);
    TField* twice = add(new platform::TIntegerField(people.get()), "TWICE", platform::fkCalculated);
    TField* note = add(new platform::TStringField(people.get(), 8), "NOTE", platform::fkCalculated);
    people->OnCalcFields = [&](platform::TDataSet&) {
        twice->SetAsInteger(age->AsInteger() * 2);
        // NOTE is set for some records and left alone for the others, so its slot must be emptied
        // before each calculation. Otherwise Bert's "senior", from age 41, would still be there
        // for Cleo, who is 25.
        if (age->AsInteger() > 40) note->SetAsString("senior");
    };
    people->Open();
    std::vector<std::string> seen;
    for (people->First(); !people->Eof(); people->Next())
        seen.push_back(twice->AsString() + "/" + (note->IsNull() ? "-" : note->AsString()));
    EXPECT_EQ(seen, (VS{"60/-", "82/senior", "50/-", "38/-", "104/senior"}));

    people->First();
    people->Edit();
    // TWICE follows without a post: 45 * 2 = 90.
    age->SetAsInteger(45);
    EXPECT_EQ(twice->AsInteger(), 90) << "recalculated as the data changes";
    EXPECT_EQ(note->AsString(), "senior");
    EXPECT_EQ(MessageOf([&] { people->SetKey(); }), "no error") << "the edit is posted first";
    // Leaves the key state. The new age was already posted by SetKey, so this does not bring 30
    // back, and TWICE is still 90 at the end.
    people->Cancel();
    EXPECT_EQ(MessageOf([&] {
                  people->SetKey();
                  twice->SetAsInteger(1);
              }),
              "Field TWICE is not in the current index.");
    people->Cancel();
    EXPECT_EQ(twice->AsInteger(), 90);
}

// ---- BLOBs ----

TEST_F(DataSetFields, BlobReadsGrowTheBufferAndFreeTheBlob) {
    const std::string memo(1000, 'm');
    AddStored({}, memo);
    AddStored({});
    auto people = Make();
    people->Open();
    // Starts with no space at all, so the read has to make room: 1000 + 1000 / 4 = 1250. The
    // function returns the BLOB's true length, and bytes of the buffer beyond it are not content.
    Bytes data;
    EXPECT_EQ(people->GetBlobFieldData(14, data), 1000);
    EXPECT_EQ(data.size(), 1250u) << "the size and a quarter";
    EXPECT_EQ(std::string(data.begin(), data.begin() + 1000), memo);
    Bytes roomy(4000, 0);
    EXPECT_EQ(people->GetBlobFieldData(14, roomy), 1000);
    EXPECT_EQ(roomy.size(), 4000u) << "a buffer large enough stays as it is";
    // The read opens a BLOB in the engine and has to free it again, or open BLOBs would pile up as
    // the dataset is browsed.
    EXPECT_EQ(people->Handle()->GetOpenBlobCount(), 0);
    // The second record has no memo. The buffer still holds the first one's text, so the returned
    // 0 is what tells the caller that there is nothing to use.
    people->Next();
    EXPECT_EQ(people->GetBlobFieldData(14, data), 0) << "an empty BLOB";
    EXPECT_EQ(people->Handle()->GetOpenBlobCount(), 0);
    // The error has to name the field as well as carry the code, so the exception itself is
    // examined and not just its message.
    try {
        people->GetBlobFieldData(2, data);
        ADD_FAILURE() << "NAME is no BLOB";
    } catch (const EQUARNEEngineError& error) {
        EXPECT_EQ(error.ErrorCode, QUARNE_NOTABLOB);
        EXPECT_EQ(error.ContextField, "NAME");
    }
}

TEST_F(DataSetFields, ABlobChangedUnderTheRecordIsReportedNotReadAsEmpty) {
    AddStored({{2, Text("Anna", 21)}}, std::string(600, 'a'));
    auto people = Make();
    // From here the dataset holds Anna's record with the reference to her first memo. It is not
    // told of the changes made below by other cursors.
    people->Open();
    // Another cursor gives Anna a new memo and a new record the freed blocks.
    {
        TDataCursor other(Database->EngineDirectory());
        other.SetTableName("People");
        other.Open();
        Bytes record(other.GetCursorRecordSize());
        ASSERT_EQ(other.GetNextRecord(record.data()), 0);
        PutMemo(other, record.data(), std::string(700, 'b'));
        other.ModifyRecord(record.data(), false, true);
        other.Close(false);
    }
    // The memo has the length of Anna's first one and other letters, so text read through the old
    // reference would show up as c.
    AddStored({{2, Text("Bert", 21)}}, std::string(600, 'c'));
    Bytes data;
    try {
        people->GetBlobFieldData(14, data);
        ADD_FAILURE() << "the stale reference was read";
    } catch (const std::exception& error) {
        EXPECT_EQ(GetEngineErrorCode(error), QUARNE_KEYORRECDELETED) << error.what();
    }
    // The BLOB must be released on the failing path too.
    EXPECT_EQ(people->Handle()->GetOpenBlobCount(), 0);
    // Reading the record again brings the new reference, and the same call now returns the 700
    // bytes.
    people->Refresh();
    EXPECT_EQ(people->GetBlobFieldData(14, data), 700);
    EXPECT_EQ(data[0], 'b');
}

// ---- index, keys and ranges ----

TEST_F(DataSetFields, SwitchingIndexesChangesOrderKeysAndBookmarks) {
    AddCities();
    auto people = Make();
    people->Open();
    EXPECT_EQ(people->IndexFieldCount(), 1);
    EXPECT_FALSE(people->IndexCaseInsensitive());
    EXPECT_EQ(people->GetIndexField(0)->FieldName(), "ID");

    people->SwitchToIndex("ByName");
    EXPECT_EQ(people->IndexFieldCount(), 1);
    EXPECT_TRUE(people->IndexCaseInsensitive());
    // The ID key is a single integer, while the ByName key has to hold text of up to 20
    // characters.
    EXPECT_GT(people->KeySize(), 4);
    EXPECT_EQ(people->KeySize(), people->GetIndexInfo());
    // A bookmark has the size of the current index's key, so its size changes with each switch.
    // The bookmark below is taken and used under the same index.
    EXPECT_EQ(people->BookmarkSize(), people->KeySize());
    EXPECT_EQ(Names(*people), (VS{"Anna", "annabel", "Bert", "Cleo", "Dora"}));
    EXPECT_TRUE(people->FieldByName("NAME")->IsIndexField());
    EXPECT_FALSE(people->FieldByName("CITY")->IsIndexField());

    people->SwitchToIndex("ByCityName");
    EXPECT_EQ(people->IndexFieldCount(), 2);
    EXPECT_EQ(people->GetIndexField(1)->FieldName(), "NAME");
    // A null city sorts first, which puts Dora at the front. Within Oslo the second index field
    // decides, Bert before Cleo.
    EXPECT_EQ(Names(*people), (VS{"Dora", "Bert", "Cleo", "annabel", "Anna"}));
    // Names has run to the end, so the dataset goes back to Dora and then one step on to Bert.
    people->First();
    people->Next();
    const platform::TBookmark bert = people->GetBookmark();
    people->Last();
    people->GotoBookmark(bert);
    EXPECT_EQ(Name(*people), "Bert");

    // An empty name selects the primary index, and the records are in ID order again.
    people->SwitchToIndex("");
    EXPECT_EQ(people->BookmarkSize(), people->KeySize());
    EXPECT_EQ(Names(*people), (VS{"Anna", "Bert", "Cleo", "annabel", "Dora"}));
    EXPECT_THROW(people->SwitchToIndex("Nowhere"), EQUARNEEngineError);
}

TEST_F(DataSetFields, KeySearchesFindExactAndNearestRecords) {
    AddCities();
    auto people = Make("ByName");
    people->Open();
    EXPECT_TRUE(people->FindKey({TVariant("cleo")})) << "the index ignores case";
    EXPECT_EQ(Name(*people), "Cleo");
    EXPECT_FALSE(people->FindKey({TVariant("Zed")}));
    EXPECT_EQ(Name(*people), "Cleo") << "a failed search stays";
    EXPECT_EQ(people->KeyFieldCount(), 1);
    // No name equals B, so the dataset stops at the first one that sorts after it.
    people->FindNearest({TVariant("B")});
    EXPECT_EQ(Name(*people), "Bert");

    people->SetKey();
    EXPECT_EQ(people->State(), platform::dsSetKey);
    EXPECT_TRUE(people->FieldByName("NAME")->IsNull()) << "a new key starts empty";
    people->FieldByName("NAME")->SetAsString("Dora");
    // GotoKey ends the key state itself, whether or not the test cancels or posts anything.
    EXPECT_TRUE(people->GotoKey());
    EXPECT_EQ(people->State(), platform::dsBrowse);
    EXPECT_EQ(people->FieldByName("AGE")->AsInteger(), 52);

    // EditKey keeps the values of the last search, where SetKey above began with empty ones.
    people->EditKey();
    EXPECT_EQ(people->FieldByName("NAME")->AsString(), "Dora") << "the present key";
    people->FieldByName("NAME")->SetAsString("Anna");
    people->Cancel();
    // Moves away from Dora, so that finding her again shows a real search and not just the old
    // position.
    people->First();
    EXPECT_TRUE(people->GotoKey()) << "a cancelled edit leaves the key as it was";
    EXPECT_EQ(Name(*people), "Dora");
    people->Close();

    // Fewer fields than the index has: the first matching record.
    auto byCity = Make("ByCityName");
    byCity->Open();
    byCity->SetKey();
    EXPECT_EQ(byCity->KeyFieldCount(), 2);
    byCity->FieldByName("CITY")->SetAsString("Oslo");
    // The count starts at both index fields. With 1 the empty NAME is left out of the comparison;
    // otherwise the search would ask for a record in Oslo without a name.
    byCity->SetKeyFieldCount(1);
    EXPECT_TRUE(byCity->GotoKey());
    EXPECT_EQ(Name(*byCity), "Bert");
    EXPECT_TRUE(byCity->FindKey({TVariant("Oslo"), TVariant("Cleo")}));
    EXPECT_EQ(Name(*byCity), "Cleo");
}

TEST_F(DataSetFields, RangesRestrictTheRecordsUntilCancelled) {
    AddCities();
    auto people = Make("ByCityName");
    people->Open();
    // One value for an index of two fields covers each name within the city, and both ends belong
    // to the range: Bert and Cleo in Oslo, annabel in Paris.
    people->SetRange({TVariant("Oslo")}, {TVariant("Paris")});
    EXPECT_EQ(people->RecordCount(), 3);
    EXPECT_EQ(Names(*people), (VS{"Bert", "Cleo", "annabel"}));
    people->CancelRange();
    EXPECT_EQ(people->RecordCount(), 5);

    // Edited by hand: the end alone (an empty start), then the start added to it.
    people->SetRangeStart();
    people->SetRangeEnd();
    people->FieldByName("CITY")->SetAsString("Oslo");
    // Applies to the end of the range: it now closes after the last name in Oslo and does not
    // depend on the NAME left empty. The start has no values, so Dora with her null city is
    // inside.
    people->SetKeyFieldCount(1);
    people->ApplyRange();
    EXPECT_EQ(Names(*people), (VS{"Dora", "Bert", "Cleo"}));
    // A new start replaces the empty one and the end set before stays. From Oslo and Cleo up to
    // the end of Oslo there is one record.
    people->SetRangeStart();
    people->FieldByName("CITY")->SetAsString("Oslo");
    people->FieldByName("NAME")->SetAsString("Cleo");
    people->ApplyRange();
    EXPECT_EQ(Names(*people), (VS{"Cleo"}));
    people->EditRangeStart();
    people->Post();
    people->ApplyRange();
    EXPECT_EQ(Names(*people), (VS{"Cleo"})) << "an unchanged edit keeps the start";
    people->EditRangeEnd();
    // Only the city of the end changes; it still counts one field, so Anna in Rome falls inside.
    // The start remains at Cleo.
    people->FieldByName("CITY")->SetAsString("Rome");
    people->ApplyRange();
    EXPECT_EQ(Names(*people), (VS{"Cleo", "annabel", "Anna"}));
    people->CancelRange();
    EXPECT_EQ(people->RecordCount(), 5);

    // A master's field gives the range of a detail.
    auto master = Make("ByCityName");
    master->Open();
    // One step past Dora, whose null city comes first. The link below then takes Oslo from the
    // master's current record.
    master->Next();  // Bert, Oslo
    people->SetLinkRange({master->FieldByName("CITY")});
    EXPECT_TRUE(people->SetCursorRange());
    // The result tells whether the range changed, so that a caller can skip reading the detail
    // again when the master moves between records with the same value.
    EXPECT_FALSE(people->SetCursorRange()) << "the same range again changes nothing";
    EXPECT_EQ(Names(*people), (VS{"Bert", "Cleo"}));
}

// ---- searching ----

TEST_F(DataSetFields, FindRecordMovesToTheNextOrPriorRecord) {
    AddCities();
    auto people = Make();
    people->Open();
    // No filter is set, so the moves simply follow the ID order: Dora is last and annabel stands
    // before her.
    EXPECT_TRUE(people->FindLast());
    EXPECT_EQ(Name(*people), "Dora");
    EXPECT_TRUE(people->FindPrior());
    EXPECT_EQ(Name(*people), "annabel");
    EXPECT_TRUE(people->FindFirst());
    EXPECT_EQ(Name(*people), "Anna");
    // There is nothing before Anna. Found turns false and the dataset stays on her, which is why
    // the FindNext below arrives at Bert.
    EXPECT_FALSE(people->FindPrior());
    EXPECT_FALSE(people->Found());
    EXPECT_TRUE(people->FindNext());
    EXPECT_TRUE(people->Found());
    EXPECT_EQ(Name(*people), "Bert");
}

TEST_F(DataSetFields, LocateByIndexAndByScan) {
    AddCities();
    // Emil has no city either, but comes after Dora both by ID and by name, so a search for a null
    // city still has to stop at Dora. His BIG is 2^40 + 5, and a row below looks for one less and
    // must find nothing.
    AddStored({{2, Text("Emil", 21)}, {11, {0x05, 0, 0, 0, 0, 0x01, 0, 0}}});
    using O = platform::TLocateOptions;
    const O none;
    const O partial{platform::loPartialKey};
    const O anyCase{platform::loCaseInsensitive};
    const O both{platform::loPartialKey, platform::loCaseInsensitive};
    const TVariant osloCleo = TVariant::Array({TVariant("Oslo"), TVariant("Cleo")});
    struct TCase {
        const char* Index;
        const char* Fields;
        TVariant Values;
        O Options;
        const char* Found;  // nullptr: none
    };
    // The two groups differ in one rule: a closing asterisk matches any ending when records are
    // scanned, so "Ber*" finds Bert, while an index takes it as an ordinary character and finds
    // nothing.
    const TCase cases[] = {
        // No index leads with the fields: the records are scanned.
        {"", "NAME", TVariant("Cle"), partial, "Cleo"},
        {"", "NAME", TVariant("Cle"), none, nullptr},
        {"", "NAME", TVariant("BERT"), anyCase, "Bert"},
        {"", "NAME", TVariant("BERT"), none, nullptr},
        {"", "NAME", TVariant("ann"), both, "Anna"},
        {"", "NAME", TVariant("Ber*"), none, "Bert"},
        {"", "CITY", TVariant::Null(), none, "Dora"},
        {"", "CITY;NAME", osloCleo, none, "Cleo"},
        {"", "BIG", TVariant(int64_t{1099511627781}), none, "Emil"},
        {"", "BIG", TVariant(int64_t{1099511627780}), none, nullptr},
        {"", "AGE", TVariant(25), none, "Cleo"},
        // The index of the fields (and of their case) searches.
        {"ByName", "NAME", TVariant("cle"), both, "Cleo"},
        {"ByName", "NAME", TVariant("ANNABEL"), anyCase, "annabel"},
        {"ByName", "NAME", TVariant("Ber*"), anyCase, nullptr},
        {"ByCityName", "CITY;NAME", osloCleo, none, "Cleo"},
        {"ByCityName", "CITY", TVariant("Par"), partial, "annabel"},
        {"ByCityName", "CITY", TVariant::Null(), none, "Dora"},
        {"ByCityName", "CITY", TVariant("Oslo"), none, "Bert"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Index) + " " + c.Fields + " #" + std::to_string(&c - cases));
        auto people = Make(c.Index);
        people->Open();
        // Starting from the last record shows that the search covers the records before the
        // current one, and gives a known place that a failed search must not leave.
        people->Last();
        const std::string before = Name(*people);
        EXPECT_EQ(people->Locate(c.Fields, c.Values, c.Options), c.Found != nullptr);
        EXPECT_EQ(Name(*people), c.Found != nullptr ? c.Found : before);
        EXPECT_EQ(people->State(), platform::dsBrowse);
    }
}

TEST_F(DataSetFields, LookupGivesTheResultFieldsAndStays) {
    AddCities();
    // Primary order scans; ByCityName searches its index.
    const std::pair<const char*, const char*> orders[] = {{"", "Bert"}, {"ByCityName", "Bert"}};
    for (const auto& [index, second] : orders) {
        SCOPED_TRACE(index);
        auto people = Make(index);
        people->Open();
        people->First();
        const std::string first = Name(*people);
        const TVariant osloCleo = TVariant::Array({TVariant("Oslo"), TVariant("Cleo")});
        // A single result field comes back as a plain value; several come back as an array in the
        // order they were named, as the next lookup shows.
        EXPECT_EQ(people->Lookup("CITY;NAME", osloCleo, "AGE").AsInteger(), 25);
        const TVariant several = people->Lookup("CITY", TVariant("Paris"), "NAME;AGE");
        ASSERT_EQ(several.ElementCount(), 2);
        EXPECT_EQ(several.Element(0).AsString(), "annabel");
        EXPECT_EQ(several.Element(1).AsInteger(), 19);
        EXPECT_TRUE(people->Lookup("CITY", TVariant("Bonn"), "AGE").IsNull()) << "none found";
        // Dora is found, but her city is null. The result is the same as when nothing is found, so
        // a caller cannot tell the two apart from it.
        EXPECT_TRUE(people->Lookup("NAME", TVariant("Dora"), "CITY").IsNull()) << "a null value";
        EXPECT_EQ(Name(*people), first) << "the dataset stays where it was";
        // Reading the name alone could still be served from the dataset's buffer. A step forward
        // shows where the engine's cursor really stands after the lookups.
        people->Next();
        EXPECT_EQ(Name(*people), second) << "and so does its cursor";
    }
}

}  // namespace
}  // namespace quarne::test
