// The table component: names and paths, creating, reading the definitions of a closed
// table, deleting, index selection, master/detail, the lookup cursor, exclusive and
// encrypted tables, and its database's lifetime.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/engine_error.h"
#include "components/field_type_map.h"
#include "components/quarne_table.h"
#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/storage/field_types.h"
#include "platform/classes/form_description.h"
#include "platform/data/data_source.h"
#include "platform/data/typed_fields.h"
#include "tests/components/component_test_support.h"

namespace quarne::test {
namespace {

using platform::TIndexOptions;
using platform::TVariant;
using VS = std::vector<std::string>;

// Most tests here work in two stages: CreatePeople and FillPeople put a table on disk through
// components that are then destroyed, and the test opens it with a new component from MakeTable.
// What it sees therefore comes from the files and not from leftover component state.
class Table : public ComponentTest {
protected:
    // Returns a closed component without an owner, so the unique_ptr alone frees it. The component
    // name is "T" plus the table name, which is why the expected messages begin with "TPeople: ".
    std::unique_ptr<TQUARNETable> MakeTable(const std::string& name) {
        auto table = std::make_unique<TQUARNETable>(nullptr);
        table->SetName("T" + name);
        table->SetDatabaseName(Dir.Path());
        table->SetTableName(name);
        return table;
    }

    // People: ID auto-increment (primary), NAME string 20 (ByName, case-insensitive),
    // CITY string 20 (ByCity), AGE small integer.
    std::unique_ptr<TQUARNETable> CreatePeople() {
        auto people = MakeTable("People");
        platform::TFieldDefs& fields = people->FieldDefs();
        fields.Add("ID", platform::ftAutoInc, 0, false);
        fields.Add("NAME", platform::ftString, 20, true);
        fields.Add("CITY", platform::ftString, 20, false);
        fields.Add("AGE", platform::ftSmallint, 0, false);
        platform::TIndexDefs& indexes = people->IndexDefs();
        indexes.Add("ByName", "NAME", {platform::ixCaseInsensitive});
        // The primary index is defined second, after ByName, so a reader that returns it first has
        // reordered the list and not just echoed it.
        indexes.Add("", "ID", {platform::ixPrimary, platform::ixUnique});
        indexes.Add("ByCity", "CITY", {});
        // The table outlives the component: the tests drop the returned pointer and reach the
        // table again through its name.
        people->CreateTable();
        return people;
    }

    // ID is not set, so records are numbered in the order they are added. NAME is a required field
    // and must have a value before Post.
    static void Add(TQUARNETable& table, const std::string& name, const std::string& city, int age) {
        table.Append();
        table.FieldByName("NAME")->SetAsString(name);
        table.FieldByName("CITY")->SetAsString(city);
        table.FieldByName("AGE")->SetAsInteger(age);
        table.Post();
    }

    // Walks the records in the current index order and within a master's range if one applies. It
    // moves the table's cursor and leaves it at the end.
    static VS Names(TQUARNETable& table) {
        VS names;
        for (table.First(); !table.Eof(); table.Next())
            names.push_back(table.FieldByName("NAME")->AsString());
        return names;
    }

    // The four records come out differently in each order: by ID Cleo, anna, Bert, Dora; by name
    // without case anna, Bert, Cleo, Dora; by city Cleo, Bert, Dora, anna. The two Oslo records
    // give a duplicate key and a master with two details. The component is destroyed on return, so
    // the table is not left open.
    void FillPeople() {
        auto people = MakeTable("People");
        people->Open();
        Add(*people, "Cleo", "Oslo", 25);
        Add(*people, "anna", "Rome", 31);
        Add(*people, "Bert", "Oslo", 45);
        Add(*people, "Dora", "Paris", 19);
    }
};

TEST(FieldTypeMap, EveryFrameworkTypeHasItsEngineType) {
    using namespace platform;
    // Several framework types share an engine type and differ only in the subtype: ftInteger and
    // ftAutoInc are both 6, with subtypes 0 and 29. Some pairs are equal in both numbers, such as
    // ftString and ftGuid, so the framework type cannot always be told from the engine's.
    const struct {
        TFieldType From;
        uint8_t Type, SubType;
    } cases[] = {
        {ftUnknown, 0, 0},    {ftString, 1, 0},     {ftGuid, 1, 0},       {ftFixedChar, 1, 31},
        {ftWideString, 1, 32}, {ftSmallint, 5, 0},  {ftInteger, 6, 0},    {ftAutoInc, 6, 29},
        {ftWord, 12, 0},      {ftBoolean, 4, 0},    {ftFloat, 7, 0},      {ftCurrency, 7, 21},
        {ftBCD, 8, 0},        {ftDate, 2, 0},       {ftTime, 10, 0},      {ftDateTime, 11, 0},
        {ftBytes, 9, 0},      {ftVarBytes, 15, 0},  {ftBlob, 3, 0},       {ftOraClob, 3, 0},
        {ftMemo, 3, 22},      {ftGraphic, 3, 26},   {ftFmtMemo, 3, 24},   {ftTypedBinary, 3, 28},
        {ftLargeint, 18, 0},  {ftCursor, 17, 0},    {ftADT, 20, 0},       {ftDataSet, 23, 0},
        {ftVariant, 0, 0},
    };
    for (const auto& c : cases) {
        // Both numbers are compared, since the type alone would not tell ftMemo from ftBlob. The
        // type's name in the message shows which row failed.
        const TEngineFieldType type = EngineFieldType(c.From);
        EXPECT_EQ(type.Type, c.Type) << FieldTypeName(c.From);
        EXPECT_EQ(type.SubType, c.SubType) << FieldTypeName(c.From);
    }
}

TEST_F(Table, NamesAndPaths) {
    TQUARNETable table(nullptr);
    // A path given as the table name is split at its last separator: the directory becomes the
    // database name, with its closing slash, and the rest stays as the table name.
    table.SetTableName(Dir.Path() + "/Games");
    EXPECT_EQ(table.DatabaseName(), Dir.Path() + "/");
    EXPECT_EQ(table.TableName(), "Games");
    // Backslashes are accepted as separators and come back as forward slashes.
    table.SetTableName("\\old\\Times");
    EXPECT_EQ(table.DatabaseName(), "/old/");
    EXPECT_EQ(table.TableName(), "Times");

    table.SetDatabaseName("MEMORY");
    EXPECT_TRUE(table.InMemory());
    // With an in-memory database the directory part is dropped, where otherwise it would have
    // replaced the database name.
    table.SetTableName("/elsewhere/Scratch");
    EXPECT_EQ(table.DatabaseName(), "MEMORY") << "an in-memory table keeps its database";
    EXPECT_EQ(table.TableName(), "Scratch");
    // InMemory follows the current database name, so naming another database ends it.
    table.SetDatabaseName("Games");
    EXPECT_FALSE(table.InMemory());
    EXPECT_EQ(table.EngineVersion(), "3.21");

    TQUARNETable unnamed(nullptr);
    // The component gets a name because the message begins with it.
    unnamed.SetName("Unnamed");
    EXPECT_EQ(MessageOf([&] { unnamed.Open(); }), "Unnamed: Missing table name.");
    EXPECT_FALSE(unnamed.Active());
}

TEST_F(Table, CreatedTablesGiveTheirDefinitionsBackWithoutOpening) {
    CreatePeople();
    auto people = MakeTable("People");
    EXPECT_TRUE(people->TableExists());
    // Marks the list as out of date, so that UpdateFieldDefs reads the definitions from the table.
    people->FieldDefs().SetUpdated(false);
    people->UpdateFieldDefs();
    const platform::TFieldDefs& fields = people->FieldDefs();
    ASSERT_EQ(fields.Count(), 4);
    EXPECT_EQ(fields.Items(0).DataType(), platform::ftAutoInc);
    EXPECT_EQ(fields.Items(1).Name(), "NAME");
    EXPECT_EQ(fields.Items(1).Size(), 20);
    EXPECT_TRUE(fields.Items(1).Required());
    EXPECT_EQ(fields.Items(3).DataType(), platform::ftSmallint);
    EXPECT_FALSE(people->Active());
    EXPECT_EQ(people->Database(), nullptr) << "the database was held only while reading";

    people->UpdateIndexDefs();
    platform::TIndexDefs& indexes = people->IndexDefs();
    ASSERT_EQ(indexes.Count(), 3);
    // CreatePeople defined ByName before the primary index; reading back moves the primary to
    // position 0 and keeps the other two in their order.
    EXPECT_TRUE(indexes.Items(0).Options().Contains(platform::ixPrimary)) << "the primary goes first";
    EXPECT_EQ(indexes.Items(0).Fields(), "ID");
    EXPECT_EQ(indexes.Items(1).Name(), "ByName");
    EXPECT_TRUE(indexes.Items(1).Options().Contains(platform::ixCaseInsensitive));
    EXPECT_EQ(indexes.Items(1).Fields(), "NAME");
    EXPECT_EQ(indexes.Items(2).Fields(), "CITY");

    people->DeleteTable();
    EXPECT_FALSE(people->TableExists());
    // An open that fails must leave nothing behind: the component stays inactive and has no cursor
    // handle.
    EXPECT_THROW(people->Open(), EQUARNEEngineError);
    EXPECT_FALSE(people->Active());
    EXPECT_EQ(people->Handle(), nullptr);
}

TEST_F(Table, ATableWithoutAPrimaryIndexAndFromFieldObjects) {
    auto notes = MakeTable("Notes");
    // No field definitions are given, so CreateTable takes the layout from the field objects. The
    // dataset passed to the constructor owns them, hence no delete; SetDataSet is the separate
    // step that attaches a field to the table.
    auto* text = new platform::TStringField(notes.get(), 40);
    text->SetFieldName("TEXT");
    text->SetDataSet(notes.get());
    auto* count = new platform::TIntegerField(notes.get());
    count->SetFieldName("COUNT");
    count->SetDataSet(notes.get());
    notes->CreateTable();
    notes->Open();
    notes->Append();
    text->SetAsString("first");
    count->SetAsInteger(3);
    notes->Post();
    notes->Close();
    // The same field objects serve the second opening, so the pointers held here stay valid across
    // Close and Open and read the stored record.
    notes->Open();
    EXPECT_EQ(text->AsString(), "first");
    EXPECT_EQ(count->AsInteger(), 3);
    notes->UpdateIndexDefs();
    // A table needs no index at all: the list is empty, without an implied primary entry.
    EXPECT_EQ(notes->IndexDefs().Count(), 0);
}

TEST_F(Table, DefinitionsTheDescriptorsCannotHoldAreRefusedBeforeAnyFileIsWritten) {
    auto wide = MakeTable("Wide");
    wide->FieldDefs().Add("TEXT", platform::ftString, 251, false);
    // The try block is used instead of EXPECT_THROW because the error's fields are examined: the
    // code, and the field, table and database it concerns.
    try {
        wide->CreateTable();
        FAIL() << "a string of 251 characters was taken";
    } catch (const EQUARNEEngineError& error) {
        EXPECT_EQ(error.ErrorCode, QUARNE_INVALIDFLDTYPE);
        EXPECT_EQ(error.ContextField, "TEXT");
        EXPECT_EQ(error.ContextTable, "Wide");
        EXPECT_FALSE(error.ContextDatabase.empty());
        EXPECT_NE(std::string(error.what()).find("the field 'TEXT' in the table 'Wide'"),
                  std::string::npos)
            << error.what();
    }
    // The refusal has to come before the files are created, otherwise half a table would remain
    // and TableExists would answer true.
    EXPECT_FALSE(wide->TableExists());

    auto many = MakeTable("Many");
    many->FieldDefs().Add("A", platform::ftInteger, 0, false);
    // All 31 indexes are on the same field and differ only in name, so it is their number that is
    // refused.
    for (int i = 0; i < 31; ++i) many->IndexDefs().Add("I" + std::to_string(i), "A", {});
    try {
        many->CreateTable();
        FAIL() << "31 secondary indexes were taken";
    } catch (const EQUARNEEngineError& error) {
        EXPECT_EQ(error.ErrorCode, QUARNE_INDEXLIMIT);
        EXPECT_EQ(error.ContextTable, "Many");
    }
    EXPECT_FALSE(many->TableExists());

    // A name the descriptor cannot hold whole is refused, named as given, not cut to one
    // that may be another field's or index's.
    struct TLongName {
        std::string Field, Index;
        uint16_t Code;
        std::string Named;
    };
    // Both long names have 31 characters. The first 30 of longField equal the name of the other
    // field defined below, so cutting it to 30 would give two fields with one name.
    const std::string longField = std::string(30, 'F') + "1";
    const std::string longIndex = std::string(30, 'I') + "1";
    const TLongName longNames[] = {
        {longField, "ByName", QUARNE_INVALIDFLDTYPE, longField},
        {"NAME", longIndex, QUARNE_INVALIDINDEXNAME, longIndex},
    };
    for (const TLongName& c : longNames) {
        auto named = MakeTable("Named");
        named->FieldDefs().Add(std::string(30, 'F'), platform::ftInteger, 0, false);
        named->FieldDefs().Add(c.Field, platform::ftString, 10, false);
        // In the first row the index is valid and its field's name is too long; in the second the
        // field is valid and the index name is too long. Each row thus has a single cause for its
        // error code.
        named->IndexDefs().Add(c.Index, c.Field, {});
        try {
            named->CreateTable();
            FAIL() << c.Named << " was taken";
        } catch (const EQUARNEEngineError& error) {
            EXPECT_EQ(error.ErrorCode, c.Code) << c.Named;
            // The error names the offender in the context that matches its code: the field for an
            // invalid field, the index for an invalid index name.
            EXPECT_EQ(c.Code == QUARNE_INVALIDFLDTYPE ? error.ContextField : error.ContextIndex,
                      c.Named);
        }
        EXPECT_FALSE(named->TableExists()) << c.Named;
    }

    // Wide strings and GUIDs take their size like the other strings.
    auto guid = MakeTable("Guid");
    guid->FieldDefs().Add("G", platform::ftGuid, 38, false);
    guid->CreateTable();
    guid->Open();
    EXPECT_EQ(guid->FieldDefs().Items(0).Size(), 38);
}

TEST_F(Table, IndexesByNameAndByFields) {
    CreatePeople();
    FillPeople();
    auto people = MakeTable("People");
    // The index is chosen while the table is closed and takes effect on opening; the later changes
    // are made on the open table and take effect at once.
    people->SetIndexName("ByName");
    people->Open();
    EXPECT_EQ(Names(*people), (VS{"anna", "Bert", "Cleo", "Dora"}));
    // Index name and index fields are two ways of making one choice, so setting the fields clears
    // the name.
    people->SetIndexFieldNames("CITY");
    EXPECT_EQ(people->IndexName(), "");
    EXPECT_EQ(people->IndexFieldNames(), "CITY");
    // Cleo and Bert share the key Oslo and come in the order of their IDs, 1 and 3.
    EXPECT_EQ(Names(*people), (VS{"Cleo", "Bert", "Dora", "anna"}));
    // An empty name selects no secondary index and the records return to primary order.
    people->SetIndexName("");
    EXPECT_EQ(Names(*people), (VS{"Cleo", "anna", "Bert", "Dora"}));
    EXPECT_EQ(MessageOf([&] { people->SetIndexFieldNames("AGE"); }),
              "TPeople: No index for fields 'AGE'");
    people->Close();
    // On a closed table the fields are accepted unchecked, since its indexes are looked up on
    // opening; the same error then comes from Open and leaves the table inactive.
    people->SetIndexFieldNames("AGE");
    EXPECT_EQ(MessageOf([&] { people->Open(); }), "TPeople: No index for fields 'AGE'");
    EXPECT_FALSE(people->Active());
}

TEST_F(Table, ADetailFollowsItsMaster) {
    CreatePeople();
    FillPeople();
    auto cities = MakeTable("Cities");
    cities->FieldDefs().Add("NAME", platform::ftString, 20, false);
    cities->IndexDefs().Add("", "NAME", {platform::ixPrimary, platform::ixUnique});
    cities->CreateTable();
    cities->Open();
    for (const char* city : {"Oslo", "Paris", "Rome"}) {
        cities->Append();
        cities->FieldByName("NAME")->SetAsString(city);
        cities->Post();
    }
    // The source stands between the two tables. Locals are destroyed in reverse order, so the
    // detail table goes first, then the source, then the master.
    platform::TDataSource source(nullptr);
    source.SetDataSet(cities.get());
    auto people = MakeTable("People");
    // The link pairs the master's field with the field of the detail's current index: NAME in
    // Cities goes with CITY in People, although People has a NAME of its own.
    people->SetIndexName("ByCity");
    people->SetMasterSource(&source);
    people->SetMasterFields("NAME");
    people->Open();
    cities->First();
    // RecordCount counts within the range the master sets: two of the four people live in Oslo.
    EXPECT_EQ(people->RecordCount(), 2);
    EXPECT_EQ(Names(*people), (VS{"Cleo", "Bert"}));
    // Moving the master is enough; the detail takes its new range without being reopened or
    // refreshed.
    cities->Next();
    EXPECT_EQ(Names(*people), (VS{"Dora"}));

    // A new detail record takes its master's value.
    people->Append();
    EXPECT_EQ(people->FieldByName("CITY")->AsString(), "Paris");
    people->FieldByName("NAME")->SetAsString("Emil");
    people->Post();
    // Dora and the new Emil, both in Paris. Emil stays in the range because his city was filled in
    // from the master.
    EXPECT_EQ(people->RecordCount(), 2);

    std::vector<platform::TField*> master, detail;
    people->GetDetailLinkFields(master, detail);
    ASSERT_EQ(master.size(), 1u);
    ASSERT_EQ(detail.size(), 1u);
    EXPECT_EQ(master[0]->FieldName(), "NAME");
    EXPECT_EQ(detail[0]->FieldName(), "CITY");

    // Closing the master lifts the range.
    cities->Close();
    // Without an active master the whole table shows again: the four original records and Emil.
    EXPECT_EQ(people->RecordCount(), 5);

    // This source offers the detail table as a master. Giving it to Cities would close a loop
    // through People, and giving it to People would make the table its own master; both are
    // refused when the source is set.
    platform::TDataSource back(nullptr);
    back.SetDataSet(people.get());
    EXPECT_EQ(MessageOf([&] { cities->SetMasterSource(&back); }),
              "TCities: Circular data links are not allowed.");
    EXPECT_EQ(MessageOf([&] { people->SetMasterSource(&back); }),
              "TPeople: Circular data links are not allowed.");
}

TEST_F(Table, LocateUsesASecondCursorOnAMatchingIndex) {
    CreatePeople();
    FillPeople();
    auto people = MakeTable("People");
    people->Open();
    // Starts from the last record, Dora, so finding anna at ID 2 shows that Locate does not just
    // search forward from the current position.
    people->Last();
    // The option matches ByName, which ignores case, so "ANNA" finds "anna".
    EXPECT_TRUE(people->Locate("NAME", TVariant("ANNA"), {platform::loCaseInsensitive}));
    EXPECT_EQ(people->FieldByName("NAME")->AsString(), "anna");
    EXPECT_EQ(people->FieldByName("ID")->AsInteger(), 2) << "the table's own cursor moved there";
    EXPECT_TRUE(people->Locate("CITY", TVariant("Paris"), {}));
    EXPECT_EQ(people->FieldByName("NAME")->AsString(), "Dora");
    EXPECT_EQ(people->Lookup("NAME", TVariant("Bert"), "AGE").AsInteger(), 45);
    // A lookup that finds nothing returns a null variant and does not throw. Without the option
    // "bert" differs from the stored "Bert".
    EXPECT_TRUE(people->Lookup("NAME", TVariant("bert"), "AGE").IsNull()) << "case counts";
    EXPECT_FALSE(people->Locate("NAME", TVariant("Zed"), {platform::loCaseInsensitive}));
}

TEST_F(Table, ExclusiveAndReadOnlyOpens) {
    CreatePeople();
    FillPeople();
    auto first = MakeTable("People");
    first->SetExclusive(true);
    first->Open();
    // The rival table works in a session of its own, joined by name. The session is declared
    // before the table that uses it, so it is destroyed after it.
    TQUARNESession other(nullptr);
    other.SetSessionName("Other");
    auto second = MakeTable("People");
    second->SetSessionName("Other");
    EXPECT_THROW(second->Open(), EQUARNEEngineError);
    EXPECT_FALSE(second->Active());
    // The refused open gives back both the cursor and the database it had taken on the way.
    EXPECT_EQ(second->Handle(), nullptr);
    EXPECT_EQ(second->Database(), nullptr);
    EXPECT_EQ(MessageOf([&] { first->SetExclusive(false); }),
              "TPeople: Cannot perform this operation on an open dataset");
    // Ends the exclusive hold, which lets the other session's table open below.
    first->Close();

    second->SetReadOnly(true);
    second->Open();
    EXPECT_TRUE(second->ReadOnly());
    // ReadOnly does not hinder opening; it is enforced when an edit begins.
    EXPECT_EQ(MessageOf([&] { second->Edit(); }), "TPeople: Cannot modify a read-only dataset");
}

TEST_F(Table, TheTemporaryDatabaseGoesWithTheLastTableUnlessConnectionsAreKept) {
    TQUARNESession* session = DefaultSession();
    // Set before CreatePeople, so that the database used to create the table is not kept and does
    // not blur the count taken next.
    session->SetKeepConnections(false);
    CreatePeople();
    const int before = session->DatabaseCount();
    auto people = MakeTable("People");
    people->Open();
    ASSERT_NE(people->Database(), nullptr);
    // No database component stands for the directory, so opening the table makes a temporary one
    // in the session; that is the one more in the count.
    EXPECT_TRUE(people->Database()->Temporary());
    EXPECT_EQ(session->DatabaseCount(), before + 1);
    people->Close();
    EXPECT_EQ(session->DatabaseCount(), before);
    EXPECT_EQ(people->Database(), nullptr);

    // With connections kept, the same open and close leaves the temporary database in the session.
    session->SetKeepConnections(true);
    people->Open();
    people->Close();
    EXPECT_EQ(session->DatabaseCount(), before + 1) << "kept";
}

TEST_F(Table, ClosingTheDatabaseClosesItsTables) {
    CreatePeople();
    TQUARNEDatabase games(nullptr);
    // The table finds this database by name and uses it, so it must carry the name before the
    // table opens.
    games.SetDatabaseName("Games");
    games.SetDirectory(Dir.Path());
    auto people = std::make_unique<TQUARNETable>(nullptr);
    people->SetDatabaseName("Games");
    people->SetTableName("People");
    people->Open();
    EXPECT_EQ(people->Database(), &games);
    // The message has no "TPeople: " before it because this component was never given a name.
    EXPECT_EQ(MessageOf([&] { people->SetDatabaseName("Other"); }),
              "Cannot perform this operation on an open dataset");
    // Closing works downwards: the database closes the tables open in it, and they drop their
    // pointer to it.
    games.Close();
    EXPECT_FALSE(people->Active());
    EXPECT_EQ(people->Database(), nullptr);
}

TEST_F(Table, AnEncryptedTableAsksTheSessionForItsPassword) {
    {
        // The encrypted table is made with an engine cursor, where the password is given in the
        // table info. The inner scope ends the cursor, which is exclusive, before the component
        // tries to open the table.
        TQUARNEDatabase* database = DefaultSession()->OpenDatabase(Dir.Path());
        TDataCursor cursor(database->EngineDirectory());
        cursor.SetTableName("Secret");
        cursor.SetExclusive(true);
        TFieldDescriptor field;
        EncodeFieldDesc(field, "TEXT", 10, platform::ftString);
        // Fields are numbered from one, and the number is set separately from the encoding.
        field.FieldNumber = 1;
        std::array<TIndexDescriptor, IndexSlotCount> slots{};
        TTableInfo info;
        info.Encrypted = true;
        info.Password = "opensesame";
        // The index count is 0, so the empty slots describe no index; the field count is 1, for
        // the single descriptor.
        cursor.CreateTable(info, true, slots.data(), 0, &field, 1, {}, false);
    }
    auto secret = MakeTable("Secret");
    EXPECT_THROW(secret->Open(), EQUARNEEngineError) << "no event, no dialog: refused";
    try {
        secret->Open();
    } catch (const EQUARNEEngineError& error) {
        EXPECT_EQ(error.ErrorCode, QUARNE_NOTSUFFTABLERIGHTS);
    }
    int asked = 0;
    // The handler does not return the password. It adds it to the session, and continueOn tells
    // the engine to try again with what the session now holds.
    DefaultSession()->OnPassword = [&](TQUARNESession& session, bool& continueOn) {
        ++asked;
        session.AddPassword("opensesame");
        continueOn = true;
    };
    secret->Open();
    // One request is enough: the retry succeeds with the added password.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(secret->Active());
}

TEST_F(Table, InMemoryTablesAndTheRestructureLists) {
    auto scratch = std::make_unique<TQUARNETable>(nullptr);
    // Lower case works as well as the "MEMORY" used elsewhere: the name is compared without regard
    // to case, and no data file appears in the directory.
    scratch->SetDatabaseName("memory");
    scratch->SetTableName("Scratch");
    scratch->FieldDefs().Add("N", platform::ftInteger, 0, false);
    scratch->CreateTable();
    EXPECT_TRUE(scratch->TableExists());
    EXPECT_FALSE(std::filesystem::exists(Dir.File("Scratch.DAT")));
    scratch->Open();
    scratch->Append();
    scratch->FieldByName("N")->SetAsInteger(5);
    scratch->Post();
    EXPECT_EQ(scratch->RecordCount(), 1);
    scratch->Close();
    scratch->DeleteTable();
    // An in-memory table survives Close, so deleting it is a step of its own.
    EXPECT_FALSE(scratch->TableExists());

    TRestructureFieldDefs& fields = scratch->RestructureFieldDefs();
    fields.Add("Name", 2);
    // Field names are found without regard to case. An unknown field throws, whereas an unknown
    // index gives a null pointer.
    EXPECT_EQ(fields.FindField("NAME").FieldNo, 2);
    EXPECT_EQ(MessageOf([&] { fields.FindField("Other"); }), "Field 'Other' not found");
    EXPECT_EQ(scratch->RestructureIndexDefs().FindIndex("ByName"), nullptr);
    fields.SetUpdated(true);
    scratch->SetTableName("Other");
    // The lists belong to the table they were filled for, so naming another table marks them as
    // out of date.
    EXPECT_FALSE(fields.Updated()) << "a property change marks the lists";
}

TEST_F(Table, TablesOnAFormWithAnAutoSessionWorkInIt) {
    CreatePeople();
    // The form owns the session and the table created on it and destroys both, hence the plain
    // pointers.
    platform::TComponent form(nullptr);
    auto* session = new TQUARNESession(&form);
    session->SetName("Work");
    // From here the session builds its own name from the component's by adding a number: "Work"
    // becomes "Work_1". A table then created on the same form takes that name over without being
    // told.
    session->SetAutoSessionName(true);
    auto* people = new TQUARNETable(&form);
    EXPECT_EQ(people->SessionName(), "Work_1");
    session->SetName("Games");
    EXPECT_EQ(people->SessionName(), "Games_1") << "renamed with its session";
    people->SetDatabaseName(Dir.Path());
    people->SetTableName("People");
    people->Open();
    EXPECT_EQ(people->Database()->Session(), session);
    // Nobody opened the session; opening the table did.
    EXPECT_TRUE(session->Active());
}

TEST_F(Table, ADescriptionOpensTheTableWhenLoaded) {
    CreatePeople();
    FillPeople();
    // Active comes before the properties it depends on. Opening at that point would fail for want
    // of a table name, so it has to wait until the whole description is read.
    const std::string text =
        "object Form1: TComponent\n"
        "  object People: TQUARNETable\n"
        "    Active = True\n"
        "    DatabaseName = '" + Dir.Path() + "'\n"
        "    IndexName = 'ByName'\n"
        "    TableName = 'People'\n"
        "  end\n"
        "end\n";
    platform::TComponent form(nullptr);
    platform::ReadFormDescription(text, form);
    auto* people = dynamic_cast<TQUARNETable*>(form.FindComponent("People"));
    ASSERT_NE(people, nullptr);
    EXPECT_TRUE(people->Active());
    // ByName puts anna first; in primary order it would be Cleo, so the index name was applied
    // too.
    EXPECT_EQ(people->FieldByName("NAME")->AsString(), "anna");
    // Writing leaves out what is at its default, such as Exclusive, and the unused one of the two
    // index properties. AutoDisplayLabels is written as False, so False is not its default.
    const std::string written = platform::WriteFormDescription(form);
    EXPECT_NE(written.find("IndexName = 'ByName'"), std::string::npos) << written;
    EXPECT_EQ(written.find("IndexFieldNames"), std::string::npos) << written;
    EXPECT_NE(written.find("EngineVersion = '3.21'"), std::string::npos) << written;
    EXPECT_EQ(written.find("Exclusive"), std::string::npos) << written;
    EXPECT_NE(written.find("AutoDisplayLabels = False"), std::string::npos) << written;
}

}  // namespace
}  // namespace quarne::test
