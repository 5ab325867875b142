// The query component: parameters of every type stored and read back, the text's
// parameters, preparing and unpreparing, live and canned results, ExecSQL, the limits of the
// parameter block, a detail query following its master, and the form description.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/engine_error.h"
#include "components/quarne_query.h"
#include "components/quarne_table.h"
#include "components/query_params.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/field_types.h"
#include "platform/classes/date_time.h"
#include "platform/classes/form_description.h"
#include "platform/data/data_source.h"
#include "platform/data/field.h"
#include "tests/components/component_test_support.h"

namespace quarne::test {
namespace {

using platform::TParam;
using platform::TVariant;
using VS = std::vector<std::string>;

class Query : public ComponentTest {
protected:
    // The query comes back closed and unprepared, with no owner but the returned pointer. Its name
    // matters to the tests of messages, which expect the text to start with "Q: ".
    std::unique_ptr<TQUARNEQuery> MakeQuery(const std::string& sql, const std::string& name = "Q") {
        auto query = std::make_unique<TQUARNEQuery>(nullptr);
        query->SetName(name);
        query->SetDatabaseName(Dir.Path());
        query->SetSQLText(sql);
        return query;
    }
    // The temporary query lives until the end of the statement, so nothing of it stays open or
    // prepared afterwards.
    void Exec(const std::string& sql) { MakeQuery(sql)->ExecSQL(); }

    // People (ID INTEGER, NAME VARCHAR(40), CITY VARCHAR(20)), primary key ID.
    void CreatePeople() {
        // IDs, names and cities are deliberately out of step: by ID the names run Cleo, Anna,
        // Bert, by name the IDs run 2, 3, 1. A result in the wrong order therefore shows.
        Exec("CREATE TABLE People (ID INTEGER, NAME VARCHAR(40), CITY VARCHAR(20), "
             "PRIMARY KEY (ID))");
        Exec("INSERT INTO People VALUES (1, 'Cleo', 'Oslo')");
        Exec("INSERT INTO People VALUES (2, 'Anna', 'Rome')");
        Exec("INSERT INTO People VALUES (3, 'Bert', 'Oslo')");
    }

    // The query must be open. The walk starts with First, so it can be repeated on the same query,
    // and it leaves the query at its end; a caller that wants to edit must move back first.
    static VS Column(TQUARNEQuery& query, const std::string& field) {
        VS values;
        for (query.First(); !query.Eof(); query.Next())
            values.push_back(query.FieldByName(field)->AsString());
        return values;
    }
};

TEST_F(Query, ParametersOfEveryTypeAreStoredAndReadBackEqual) {
    using namespace platform;
    const std::string long251(251, 'x');
    // Each case gives a column type, a way to set the parameter and the value expected back. Some
    // values change on the way: "abc  " loses its trailing blanks, and a string of blanks only
    // becomes NULL, as does a parameter cleared after being set. 65000 would not fit a signed
    // 16-bit integer. The blob gives its length of 3 explicitly because its middle byte is zero
    // and would otherwise end the string.
    const struct {
        const char* Column;
        std::function<void(TParam&)> Set;
        TVariant Expected;  // null: read back NULL
    } cases[] = {
        {"VARCHAR(20)", [](TParam& p) { p.SetAsString("abc  "); }, TVariant("abc")},
        {"VARCHAR(20)", [](TParam& p) { p.SetAsString("   "); }, TVariant::Null()},
        {"CHAR(10)", [](TParam& p) { p.SetValue(TVariant("fix")); p.SetDataType(ftFixedChar); },
         TVariant("fix")},
        {"SMALLINT", [](TParam& p) { p.SetAsSmallInt(-7); }, TVariant(int32_t{-7})},
        {"WORD", [](TParam& p) { p.SetAsWord(65000); }, TVariant(int32_t{65000})},
        {"INTEGER", [](TParam& p) { p.SetAsInteger(-123456); }, TVariant(int32_t{-123456})},
        {"LARGEINT", [](TParam& p) { p.SetAsLargeInt(int64_t{1} << 40); },
         TVariant(int64_t{1} << 40)},
        {"FLOAT", [](TParam& p) { p.SetAsFloat(2.5); }, TVariant(2.5)},
        {"MONEY", [](TParam& p) { p.SetAsCurrency(12.3456); }, TVariant(12.3456)},
        {"DECIMAL(10,2)", [](TParam& p) { p.SetAsBCD(-1.5); }, TVariant::Currency(-1.5)},
        {"BOOLEAN", [](TParam& p) { p.SetAsBoolean(true); }, TVariant(true)},
        {"DATE", [](TParam& p) { p.SetAsDate(EncodeDate(1850, 3, 4)); },
         TVariant::DateTime(EncodeDate(1850, 3, 4))},
        {"TIME", [](TParam& p) { p.SetAsTime(EncodeTime(13, 14, 15, 16)); },
         TVariant::DateTime(EncodeTime(13, 14, 15, 16))},
        {"TIMESTAMP",
         [](TParam& p) { p.SetAsDateTime(EncodeDate(1800, 1, 2) + EncodeTime(6, 0, 0, 7)); },
         TVariant::DateTime(EncodeDate(1800, 1, 2) + EncodeTime(6, 0, 0, 7))},
        {"MEMO", [](TParam& p) { p.SetAsMemo("two\nlines"); }, TVariant("two\nlines")},
        {"MEMO", [&](TParam& p) { p.SetAsString(long251); }, TVariant(long251)},
        {"BLOB(1,2)", [](TParam& p) { p.SetAsBlob(std::string("\x01\x00\x02", 3)); },
         TVariant(std::string("\x01\x00\x02", 3))},
        {"INTEGER", [](TParam& p) { p.SetAsInteger(1); p.Clear(); }, TVariant::Null()},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Every case gets a table of its own, T1, T2 and so on, because the column type differs;
        // the trace names both when a check fails.
        const std::string table = "T" + std::to_string(++n);
        SCOPED_TRACE(table + " " + c.Column);
        Exec("CREATE TABLE " + table + " (V " + c.Column + ")");
        auto insert = MakeQuery("INSERT INTO " + table + " VALUES (:v)");
        // The parameter is found in the text as soon as the text is set, so it can be given a
        // value before anything is prepared.
        ASSERT_EQ(insert->ParamCount(), 1);
        c.Set(insert->ParamByName("v"));
        insert->ExecSQL();
        EXPECT_EQ(insert->RowsAffected(), 1);
        auto select = MakeQuery("SELECT V FROM " + table);
        select->Open();
        // Stops here if there is no row, since the field read below would then mean nothing.
        ASSERT_EQ(select->RecordCount(), 1);
        platform::TField* field = select->FieldByName("V");
        if (c.Expected.IsNull()) {
            EXPECT_TRUE(field->IsNull());
        } else {
            EXPECT_FALSE(field->IsNull());
            EXPECT_TRUE(field->Value() == c.Expected) << field->AsString();
        }
    }
}

TEST(QueryParam, ValuesInTheEnginesStoredForm) {
    using namespace platform;
    using Bytes = std::vector<uint8_t>;
    // The currency value counts ten-thousandths, so -15000 with scale 4 is -1.5, the amount the
    // last case sets.
    uint8_t bcd[34];
    ASSERT_TRUE(CurrencyToBcd(4, -15000, bcd));
    // Whole numbers are expected with the low byte first: 258 is 1 * 256 + 2 and gives 2, 1, 0, 0.
    // A time is a count of milliseconds, so 1.002 seconds is 1002, or 0x03EA. A string includes
    // its closing zero, so "ab" takes 3 bytes, and a boolean takes 2.
    const struct {
        std::function<void(TParam&)> Set;
        Bytes Expected;
    } cases[] = {
        {[](TParam& p) { p.SetAsString("ab"); }, {'a', 'b', 0}},
        {[](TParam& p) { p.SetAsSmallInt(-2); }, {0xFE, 0xFF}},
        {[](TParam& p) { p.SetAsWord(0x1234); }, {0x34, 0x12}},
        {[](TParam& p) { p.SetAsBoolean(true); }, {1, 0}},
        {[](TParam& p) { p.SetAsInteger(258); }, {2, 1, 0, 0}},
        {[](TParam& p) { p.SetAsLargeInt(-1); }, Bytes(8, 0xFF)},
        {[](TParam& p) { p.SetAsFloat(1.0); }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {[](TParam& p) { p.SetAsDate(EncodeDate(2001, 2, 3)); }, {0x97, 0x25, 0x0B, 0x00}},
        {[](TParam& p) { p.SetAsTime(EncodeTime(0, 0, 1, 2)); }, {0xEA, 0x03, 0, 0}},
        {[](TParam& p) { p.SetAsDateTime(EncodeDate(2001, 2, 3) + EncodeTime(4, 5, 6, 7)); },
         {0x80, 0xAB, 0x54, 0xE6, 0xC4, 0xB3, 0xCC, 0x42}},
        {[](TParam& p) { p.SetAsBCD(-1.5); }, Bytes(bcd, bcd + 34)},
    };
    for (const auto& c : cases) {
        // The parameter starts without a type; the setter alone decides which form is stored.
        TParam param("p", ftUnknown, ptInput);
        c.Set(param);
        SCOPED_TRACE(FieldTypeName(param.DataType()));
        // The size has to match before GetData is called, because the buffer below is only as long
        // as the expected bytes.
        ASSERT_EQ(param.GetDataSize(), static_cast<int32_t>(c.Expected.size()));
        // The filler makes a byte that GetData leaves untouched show up as a difference.
        Bytes data(c.Expected.size(), 0xAA);
        param.GetData(data.data());
        EXPECT_EQ(data, c.Expected);
    }
}

TEST_F(Query, TheParamBlockPassesLongStringsAsBlobsAndRefusesWhatItCannotHold) {
    using namespace platform;
    TParams params;
    params.CreateParam(ftString, "s", ptInput).SetAsString(std::string(251, 'a'));
    TParam& fixed = params.CreateParam(ftFixedChar, "f", ptInput);
    fixed.SetValue(TVariant(std::string(300, 'b')));
    // Set after the value, so the parameter ends up as fixed characters whatever type the
    // assignment gave it.
    fixed.SetDataType(ftFixedChar);
    params.CreateParam(ftString, "short", ptInput).SetAsString("abc");
    params.CreateParam(ftBCD, "n", ptInput).SetAsBCD(1.5);
    const TQueryParamBlock block(params, nullptr);
    // Both long strings, 251 and 300 characters, turn into blobs. What stays in the block is 8
    // bytes: a length and a handle.
    for (int i : {0, 1}) {
        EXPECT_EQ(block.Descriptor(i).FieldType, FieldType::Blob);
        EXPECT_EQ(block.Descriptor(i).SubType, 0);
        EXPECT_EQ(block.Descriptor(i).PhysicalSize, 8);
    }
    EXPECT_EQ(block.Descriptor(0).Offset, 0);
    // Each value has one byte in front of it, so the first blob takes 1 + 8 = 9 bytes and the
    // second starts at 9. That is also why the length is read at 1 and the handle at 5.
    EXPECT_EQ(block.Descriptor(1).Offset, 9);
    const uint8_t* second = block.Buffer().data() + 9;
    EXPECT_EQ(LoadU32LE(second + 1), 300u);  // the length
    EXPECT_EQ(LoadU32LE(second + 5), 2u);    // the handle of the second value, no pointer
    // Handles count from 1 and the list of blobs from 0, so handle 2 is the entry at 1.
    EXPECT_EQ(block.Values().Blobs.at(1).size(), 300u);
    EXPECT_EQ(block.Descriptor(2).FieldType, FieldType::String);
    // Three characters and the closing zero make 4 bytes.
    EXPECT_EQ(block.Descriptor(2).PhysicalSize, 4);
    EXPECT_EQ(block.Descriptor(3).FieldType, FieldType::Bcd);
    EXPECT_EQ(block.Descriptor(3).PhysicalScale, 4);
    EXPECT_EQ(block.Descriptor(3).PhysicalSize, 34);

    // 70,000 bytes in all, more than 1024 parameters, a value above 255 bytes: refused.
    TParams big;
    // With its closing zero each string takes 250 bytes. At 249 characters it is shorter than the
    // strings passed as blobs above, so its text counts towards the size of the block.
    for (int i = 0; i < 280; ++i)
        big.CreateParam(ftString, "p" + std::to_string(i), ptInput).SetAsString(std::string(249, 'c'));
    // Building the block directly raises EEngineError; the same refusal reached through a query's
    // Open arrives as EQUARNEEngineError.
    EXPECT_THROW(TQueryParamBlock(big, nullptr), EEngineError);
    TParams many;
    // One parameter above the limit. At 4 bytes and a leading byte each they need only 1025 * 5 =
    // 5125 bytes, so it is their number that is refused and not their size.
    for (int i = 0; i < 1025; ++i)
        many.CreateParam(ftInteger, "p", ptInput).SetAsInteger(i);
    EXPECT_THROW(TQueryParamBlock(many, nullptr), EEngineError);
    TParams wide;
    // Unlike a long string, a long byte value is not turned into a blob, so its 300 bytes break
    // the limit for a single value.
    wide.CreateParam(ftBytes, "b", ptInput).SetValue(TVariant::Bytes(std::vector<uint8_t>(300, 1)));
    EXPECT_THROW(TQueryParamBlock(wide, nullptr), EEngineError);
}

TEST_F(Query, RefusalsAndTheirMessages) {
    CreatePeople();
    // A text of a single character is refused with the same message as an empty one.
    auto one = MakeQuery("x");
    EXPECT_EQ(MessageOf([&] { one->Prepare(); }), "Q: No SQL statement available");
    auto empty = MakeQuery("");
    EXPECT_EQ(MessageOf([&] { empty->Open(); }), "Q: No SQL statement available");
    // Finding the parameter in the text does not give it a value; opening must name the one that
    // was left out.
    auto noValue = MakeQuery("SELECT * FROM People WHERE ID = :p");
    EXPECT_EQ(MessageOf([&] { noValue->Open(); }), "Q: No value for parameter 'p'");

    auto query = MakeQuery("SELECT * FROM People");
    query->Open();
    EXPECT_EQ(MessageOf([&] { query->Prepare(); }),
              "Q: Cannot perform this operation on an open dataset");
    EXPECT_EQ(MessageOf([&] { query->SetReadOnly(true); }),
              "Q: Cannot perform this operation on an open dataset");
    // This source points back at the query itself, so using it as the query's master would make
    // the query follow its own record.
    platform::TDataSource own(nullptr);
    own.SetDataSet(query.get());
    EXPECT_EQ(MessageOf([&] { query->SetDataSource(&own); }),
              "Q: Circular data links are not allowed.");

    // Too many parameters: refused before anything runs, the statement still prepared.
    auto many = MakeQuery("SELECT * FROM People");
    many->Prepare();
    // The text has no parameters; these are added by hand to pass the limit of 1024 by one.
    for (int i = 0; i < 1025; ++i)
        many->Params().CreateParam(platform::ftInteger, "p", platform::ptInput).SetAsInteger(i);
    EXPECT_THROW(many->Open(), EQUARNEEngineError);
    EXPECT_TRUE(many->Prepared());
}

TEST_F(Query, AnSqlErrorAtExecutionUnpreparesOtherErrorsDoNot) {
    CreatePeople();
    // The second statement is parsed only when the first has run.
    auto broken = MakeQuery("UPDATE People SET CITY = 'Oslo' WHERE ID = 1; SELEC 1");
    // Prepare succeeds although the second statement is misspelled, so the error can only come
    // from ExecSQL.
    broken->Prepare();
    try {
        broken->ExecSQL();
        FAIL() << "no error";
    } catch (const EQUARNEEngineError& error) {
        EXPECT_EQ(error.ErrorCode, QUARNE_SQLPARSE);
    }
    EXPECT_FALSE(broken->Prepared());

    // ID 1 is already taken by Cleo. The statement itself is sound, so after the key violation it
    // stays prepared and could be run again with other data.
    auto duplicate = MakeQuery("INSERT INTO People VALUES (1, 'Dup', 'Oslo')");
    duplicate->Prepare();
    try {
        duplicate->ExecSQL();
        FAIL() << "no error";
    } catch (const EQUARNEEngineError& error) {
        EXPECT_EQ(error.ErrorCode, QUARNE_KEYVIOL);
    }
    EXPECT_TRUE(duplicate->Prepared());
}

TEST_F(Query, ABoundValueIsAValueNeverSql) {
    CreatePeople();
    auto insert = MakeQuery("INSERT INTO People VALUES (:id, :name, 'Oslo')");
    insert->ParamByName("id").SetAsInteger(10);
    // Pasted into the text, this value would close the string and add a DELETE. As a parameter it
    // has to come back unchanged, and the count of 3 + 1 = 4 shows that no row was removed.
    const std::string hostile = "x'); DELETE FROM People; --";
    insert->ParamByName("name").SetAsString(hostile);
    insert->ExecSQL();
    auto check = MakeQuery("SELECT NAME FROM People WHERE ID = 10");
    check->Open();
    EXPECT_EQ(Column(*check, "NAME"), (VS{hostile}));
    auto all = MakeQuery("SELECT COUNT(*) AS N FROM People");
    all->Open();
    EXPECT_EQ(all->FieldByName("N")->AsInteger(), 4);
}

TEST_F(Query, LiveResultsEditTheTableCannedResultsAreRead) {
    CreatePeople();
    auto live = MakeQuery("SELECT * FROM People WHERE CITY = 'Oslo'");
    // Asking for a live result makes the query work on the table itself, so the rows come in ID
    // order, Cleo (1) before Bert (3), and an edit changes the table.
    live->SetRequestLive(true);
    live->Open();
    EXPECT_FALSE(live->ReadOnly());
    EXPECT_EQ(Column(*live, "NAME"), (VS{"Cleo", "Bert"}));
    // Column has left the query at its end, so the record to edit must be made current again.
    live->First();
    live->Edit();
    live->FieldByName("NAME")->SetAsString("Clea");
    live->Post();
    live->Close();
    // ReadOnly keeps even a live result from being edited.
    live->SetReadOnly(true);
    live->Open();
    EXPECT_THROW(live->Edit(), platform::EDatabaseError);
    live->Close();
    // A second query reads the name back, which shows that the edit reached the table and not just
    // the result of the first query.
    auto check = MakeQuery("SELECT NAME FROM People WHERE ID = 1");
    check->Open();
    EXPECT_EQ(Column(*check, "NAME"), (VS{"Clea"}));

    auto canned = MakeQuery("SELECT NAME, CITY FROM People ORDER BY NAME DESC");
    canned->Open();
    EXPECT_EQ(Column(*canned, "NAME"), (VS{"Clea", "Bert", "Anna"}));
    // This holds because Column has just walked through the whole result.
    EXPECT_TRUE(canned->Eof());
    // For a SELECT the count is the number of rows in the result.
    EXPECT_EQ(canned->RowsAffected(), 3);
    EXPECT_EQ(canned->EngineVersion(), "3.21");
}

TEST_F(Query, ExecSqlCountsAndAReRunTakesNewParameters) {
    CreatePeople();
    auto update = MakeQuery("UPDATE People SET CITY = :to WHERE CITY = :from");
    update->ParamByName("to").SetAsString("Bergen");
    update->ParamByName("from").SetAsString("Oslo");
    update->ExecSQL();
    // Cleo and Bert live in Oslo, so two rows change; Anna in Rome does not.
    EXPECT_EQ(update->RowsAffected(), 2);
    EXPECT_GE(update->ExecutionTime(), 0.0);
    EXPECT_FALSE(update->Prepared());  // not kept without Prepare

    auto select = MakeQuery("SELECT NAME FROM People WHERE CITY = :c ORDER BY NAME");
    // An explicit Prepare outlasts Close, so the statement can be run again with just a new value.
    // The parameter is changed while the query is closed.
    select->Prepare();
    select->ParamByName("c").SetAsString("Bergen");
    select->Open();
    EXPECT_EQ(Column(*select, "NAME"), (VS{"Bert", "Cleo"}));
    select->Close();
    EXPECT_TRUE(select->Prepared());
    select->ParamByName("c").SetAsString("Rome");
    select->Open();
    EXPECT_EQ(Column(*select, "NAME"), (VS{"Anna"}));
    select->Close();

    // A new text keeps the values by name and unprepares.
    select->SetSQLText("SELECT ID FROM People WHERE CITY = :c");
    EXPECT_FALSE(select->Prepared());
    EXPECT_EQ(select->ParamByName("c").AsString(), "Rome");
    // The engine gets the text with a question mark in place of each name; the names live on in
    // the parameter list.
    EXPECT_EQ(select->Text(), "SELECT ID FROM People WHERE CITY = ?");
    // Open prepares the new text by itself, and the kept value "Rome" finds Anna, whose ID is 2.
    select->Open();
    EXPECT_EQ(Column(*select, "ID"), (VS{"2"}));
}

TEST_F(Query, MaxRowCountReachesAPreparedStatementAtOnce) {
    CreatePeople();
    auto query = MakeQuery("SELECT NAME FROM People ORDER BY NAME");
    // Prepared first, so the setter has an existing statement to pass the limit on to.
    query->Prepare();
    query->SetMaxRowCount(2);
    EXPECT_EQ(query->Statement()->MaxRowCount, 2);
    query->Open();
    EXPECT_EQ(query->RecordCount(), 2);
    query->Close();
    // A negative limit means none: all three rows come back without preparing again.
    query->SetMaxRowCount(-1);
    query->Open();
    EXPECT_EQ(query->RecordCount(), 3);
}

TEST_F(Query, ProgressReachesOnQueryProgress) {
    CreatePeople();
    auto query = MakeQuery("SELECT NAME FROM People ORDER BY NAME");
    std::vector<uint16_t> seen;
    query->OnQueryProgress = [&](platform::TComponent& sender, uint16_t percent, bool&) {
        EXPECT_EQ(&sender, query.get());
        seen.push_back(percent);
    };
    query->Open();
    // Checked before the last entry is read, since back() on an empty vector is undefined.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);
    query->Close();

    // A prepared INSERT run once per value; then a scan stopped by the handler.
    auto insert = MakeQuery("INSERT INTO People VALUES (:id, 'N', 'Lund')");
    insert->Prepare();
    // Adds 40 rows, IDs 10 to 49, enough for a scan to be stopped part of the way.
    for (int id = 10; id < 50; ++id) {
        insert->ParamByName("id").SetAsInteger(id);
        insert->ExecSQL();
        ASSERT_EQ(insert->RowsAffected(), 1);
    }
    EXPECT_TRUE(insert->Prepared());
    auto stopped = MakeQuery("SELECT ID FROM People WHERE CITY = 'Lund' ORDER BY ID");
    // The handler asks to stop at its first call. Open still succeeds and keeps the rows found so
    // far, which is why the count must lie above 0 and below 40.
    stopped->OnQueryProgress = [](platform::TComponent&, uint16_t, bool& abort) { abort = true; };
    stopped->Open();
    EXPECT_GT(stopped->RecordCount(), 0);
    EXPECT_LT(stopped->RecordCount(), 40);
}

TEST_F(Query, AnEncryptedTableAsksTheSessionForItsPassword) {
    Exec("CREATE TABLE Secret (T VARCHAR(10), ENCRYPTED WITH 'opensesame')");
    // Dropping the session list and building it anew leaves a default session that has not been
    // given the table's password, so the first Open is refused.
    FreeSessionList();
    Sessions();
    auto query = MakeQuery("SELECT T FROM Secret");
    EXPECT_THROW(query->Open(), EQUARNEEngineError) << "no event, no dialog: refused";
    int asked = 0;
    // The handler supplies the password and sets the flag to go on. One call must be enough: the
    // table then opens without asking again.
    DefaultSession()->OnPassword = [&](TQUARNESession& session, bool& continueOn) {
        ++asked;
        session.AddPassword("opensesame");
        continueOn = true;
    };
    query->Open();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(query->Active());
}

TEST_F(Query, ADetailQueryFollowsItsMaster) {
    CreatePeople();
    Exec("CREATE TABLE Cities (CITY VARCHAR(20), PRIMARY KEY (CITY))");
    Exec("INSERT INTO Cities VALUES ('Oslo')");
    Exec("INSERT INTO Cities VALUES ('Rome')");
    auto cities = MakeQuery("SELECT CITY FROM Cities ORDER BY CITY", "Cities");
    cities->Open();
    platform::TDataSource source(nullptr);
    source.SetDataSet(cities.get());
    // The parameter has the name of the master's field and is never set by the test, so its value
    // comes from the master's current record, at first Oslo.
    auto people = MakeQuery("SELECT NAME, CITY FROM People WHERE CITY = :CITY ORDER BY NAME");
    people->SetDataSource(&source);
    people->Open();
    EXPECT_EQ(Column(*people, "NAME"), (VS{"Bert", "Cleo"}));
    // Moving the master to Rome is enough; the detail runs again without being closed and opened
    // here.
    cities->Next();
    EXPECT_EQ(Column(*people, "NAME"), (VS{"Anna"}));
    // A value taken from the master does not count as bound, so the parameter goes on following
    // it.
    EXPECT_FALSE(people->ParamByName("CITY").Bound());

    std::vector<platform::TField*> master, detail;
    // The linked fields come as pairs at the same position: the master's CITY and the detail's
    // field of that name.
    people->GetDetailLinkFields(master, detail);
    ASSERT_EQ(master.size(), 1u);
    ASSERT_EQ(detail.size(), 1u);
    EXPECT_EQ(master[0], cities->FieldByName("CITY"));
    EXPECT_EQ(detail[0], people->FieldByName("CITY"));
    people->Close();
    cities->Close();
}

TEST_F(Query, AFormKeepsTheTextAndTheParameters) {
    CreatePeople();
    platform::TComponent form(nullptr);
    // The form owns the query and deletes it, so a plain pointer is enough here.
    auto* query = new TQUARNEQuery(&form);
    query->SetName("People");
    query->SetDatabaseName(Dir.Path());
    query->SetSQLText("SELECT NAME FROM People\nWHERE CITY = :city");
    query->ParamByName("city").SetAsString("Rome");
    query->SetMaxRowCount(5);
    const std::string written = platform::WriteFormDescription(form);
    EXPECT_NE(written.find("ParamData = {"), std::string::npos) << written;
    EXPECT_NE(written.find("MaxRowCount = 5"), std::string::npos) << written;
    EXPECT_NE(written.find("EngineVersion = '3.21'"), std::string::npos) << written;
    // "Data = {" also occurs inside "ParamData = {", five characters in. If the first match is
    // that one, no separate Data block stands before it.
    EXPECT_EQ(written.find("Data = {"), written.find("ParamData = {") + 5)
        << "no Data block of its own: " << written;

    platform::TComponent copy(nullptr);
    std::string text = written;
    const size_t active = text.find("  object People: TQUARNEQuery\n");
    ASSERT_NE(active, std::string::npos);
    // Active is put ahead of all the query's other properties, so it is read before the text and
    // the parameters are known. Opening has to wait until they have been loaded.
    text.insert(active + std::string("  object People: TQUARNEQuery\n").size(),
                "    Active = True\n");
    platform::ReadFormDescription(text, copy);
    auto* read = dynamic_cast<TQUARNEQuery*>(copy.FindComponent("People"));
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->ParamCount(), 1);
    EXPECT_EQ(read->ParamByName("city").DataType(), platform::ftString);
    EXPECT_EQ(read->ParamByName("city").AsString(), "Rome");
    EXPECT_EQ(read->MaxRowCount(), 5);
    EXPECT_EQ(read->Text(), "SELECT NAME FROM People\nWHERE CITY = ?");
    ASSERT_TRUE(read->Active());
    EXPECT_EQ(Column(*read, "NAME"), (VS{"Anna"}));
    read->Close();
    // The query was closed just before, so Active is not written and the output must equal the
    // first description character for character.
    EXPECT_EQ(platform::WriteFormDescription(copy), written);

    // A Data block goes back out as it came in, until the text changes.
    const std::string withData = "object Form: TComponent\n  object D: TQUARNEQuery\n"
                                 "    Data = { 0102FF }\n    SQL.Strings = ( 'SELECT 1' )\n"
                                 "  end\nend\n";
    platform::TComponent dataForm(nullptr);
    platform::ReadFormDescription(withData, dataForm);
    auto* data = dynamic_cast<TQUARNEQuery*>(dataForm.FindComponent("D"));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->Data(), (std::vector<uint8_t>{1, 2, 0xFF}));
    EXPECT_NE(platform::WriteFormDescription(dataForm).find("Data = {"), std::string::npos);
    // The stored block belongs to the old text, so a new text has to empty it.
    data->SetSQLText("SELECT 2");
    EXPECT_TRUE(data->Data().empty());

    // A damaged parameter block is refused.
    const size_t at = text.find("ParamData = {") + 13;
    std::string damaged = text;
    damaged.replace(at, 4, " 0E00");
    platform::TComponent other(nullptr);
    EXPECT_THROW(platform::ReadFormDescription(damaged, other), platform::EReadError);
}

}  // namespace
}  // namespace quarne::test
