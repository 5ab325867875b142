// The definitions run: CREATE TABLE and the files it writes, IF NOT EXISTS and IF EXISTS,
// CREATE and DROP INDEX, DROP TABLE, and ALTER TABLE with its column and key changes, its
// backups, its checks before the restructure and the restructure's data-lost rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/field_descriptor.h"
#include "engine/storage/index_descriptor.h"
#include "tests/sql/statement_run.h"

namespace quarne {
namespace {

using test::SqlRunTest;
using Rows = std::vector<std::string>;

struct TLossLog {
    int Calls = 0;
    uint8_t Continue = 1;
};

void LogLoss(void* data, TQueryStatement&, uint8_t, const std::string&, uint8_t& continueOn,
             uint8_t&) {
    auto& log = *static_cast<TLossLog*>(data);
    ++log.Calls;
    continueOn = log.Continue;
}

class DefinitionExecution : public SqlRunTest {
protected:
    TFieldDescriptor StoredField(const std::string& table, int n) {
        const std::string bytes = FileBytes(table + ".DAT");
        TFieldDescriptor d;
        d.Load(reinterpret_cast<const uint8_t*>(bytes.data()) + 127 + n * 768);
        return d;
    }
    TIndexDescriptor StoredIndex(const std::string& table, int slot) {
        const std::string bytes = FileBytes(table + ".IDX");
        TIndexDescriptor d;
        d.Load(reinterpret_cast<const uint8_t*>(bytes.data()) + 14 + 120 * slot);
        return d;
    }
    std::string TableFiles(const std::string& table) {
        return FileBytes(table + ".DAT") + "|" + FileBytes(table + ".IDX") + "|" +
               FileBytes(table + ".BLB");
    }
    std::vector<std::string> FieldNames(const std::string& table) {
        const std::string bytes = FileBytes(table + ".DAT");
        const int count = bytes[23] | (bytes[24] << 8);
        std::vector<std::string> names;
        for (int n = 0; n < count; ++n) names.push_back(StoredField(table, n).Name.Str());
        return names;
    }
};

TEST_F(DefinitionExecution, CreateTableWritesTheDescriptorsAndTheIndexHeader) {
    Run("CREATE TABLE t2 (id INTEGER NOT NULL, name CHAR(20) DESCRIPTION 'who' DEFAULT 'x' "
        "CHARCASE UPPER, price DECIMAL(10, 2), CONSTRAINT pk DESC PRIMARY KEY (name, id) "
        "COMPRESS FULL DESCRIPTION 'players' USER MAJOR VERSION 3)");
    const std::string data = FileBytes("t2.DAT");
    ASSERT_EQ(data.size(), 127u + 3 * 768);  // no records yet
    EXPECT_EQ(data[23], 3);  // field count
    const TFieldDescriptor id = StoredField("t2", 0), name = StoredField("t2", 1),
                           price = StoredField("t2", 2);
    EXPECT_EQ(id.FieldNumber, 1);
    EXPECT_EQ(id.Name.Str(), "id");
    EXPECT_EQ(id.FieldType, FieldType::Integer);
    EXPECT_EQ(id.Required, 1);
    EXPECT_EQ(name.FieldNumber, 2);
    EXPECT_EQ(name.FieldType, FieldType::String);
    EXPECT_EQ(name.Size, 20);
    EXPECT_EQ(name.Description.Str(), "who");
    EXPECT_EQ(name.DefaultValue.Str(), "x");
    EXPECT_EQ(name.CharCase, CharCaseKind::Upper);
    EXPECT_EQ(price.FieldNumber, 3);
    EXPECT_EQ(price.FieldType, FieldType::Bcd);
    EXPECT_EQ(price.Scale, 2);
    const std::string index = FileBytes("t2.IDX");
    ASSERT_GE(index.size(), 4096u);
    // The header and the pages it counts (its next page number at byte 9), nothing more.
    const auto nextPage = static_cast<size_t>(static_cast<uint8_t>(index[9])) |
                          static_cast<size_t>(static_cast<uint8_t>(index[10])) << 8;
    EXPECT_EQ(index.size(), 4096u * nextPage);
    EXPECT_EQ(index[13], 0);    // no secondary index
    EXPECT_EQ(index[3978], 0);  // a primary index
    const TIndexDescriptor primary = StoredIndex("t2", 0);
    EXPECT_EQ(primary.FieldCount, 2);
    EXPECT_EQ(primary.FieldNumbers[0], 2);
    EXPECT_EQ(primary.FieldNumbers[1], 1);
    EXPECT_EQ(primary.Descending, 1);
    EXPECT_EQ(primary.FieldDescending[0], 1);
    EXPECT_EQ(primary.FieldDescending[1], 1);
    EXPECT_EQ(primary.KeyCompression, IndexCompression::Full);
    // The full-text slot is named as in every index file, without fields.
    const TIndexDescriptor text = StoredIndex("t2", FullTextIndexSlot);
    EXPECT_EQ(text.Name, "Sys Text");
    EXPECT_EQ(text.FieldCount, 0);
    EXPECT_EQ(StoredIndex("t2", 31).Name, "Sys Deleted");
    // A table without a key has none; LAST AUTOINC numbers on from its value.
    Run("CREATE TABLE t3 (a INTEGER, n AUTOINC LAST AUTOINC 100)");
    Run("INSERT INTO t3 (a) VALUES (1)");
    EXPECT_EQ(TableRows("t3"), (Rows{"1,101"}));
    EXPECT_EQ(FileBytes("t3.IDX")[3978], 1);
}

TEST_F(DefinitionExecution, TextIndexOptionsReachTheTable) {
    Run("CREATE TABLE t (a INTEGER, s CHAR(40), TEXT INDEX (s) STOP WORDS 'the of' "
        "SPACE CHARS ';')");
    const auto params = [&](bool& stop, bool& space, bool& include) {
        TDataCursor cursor(Directory);
        cursor.SetTableName("t");
        cursor.Open();
        int at = 0;
        stop = cursor.GetTextIndexStopWords().Find("THE", at) || cursor.GetTextIndexStopWords().Find("the", at);
        space = CharSetContains(cursor.GetTextIndexSpaceChars(), ';');
        include = CharSetContains(cursor.GetTextIndexIncludeChars(), '#');
        EXPECT_EQ(cursor.GetIndexDescriptor(FullTextIndexSlot).FieldNumbers[0], 2);
        cursor.Close(false);
    };
    bool stop = false, space = false, include = false;
    params(stop, space, include);
    EXPECT_TRUE(stop);
    EXPECT_TRUE(space);
    EXPECT_FALSE(include);
    // A character set written without STOP WORDS is taken too; the stop words stay.
    Run("ALTER TABLE t ADD b INTEGER TEXT INDEX (s) INCLUDE CHARS '#' NOBACKUP");
    params(stop, space, include);
    EXPECT_TRUE(stop);
    EXPECT_TRUE(include);
}

TEST_F(DefinitionExecution, IfNotExistsLeavesTheTableAsItIs) {
    Run("CREATE TABLE t (a INTEGER, b CHAR(5), PRIMARY KEY (a))");
    Run("INSERT INTO t VALUES (1, 'one')");
    const std::string before = TableFiles("t");
    Run("CREATE TABLE IF NOT EXISTS t (x SMALLINT)");
    EXPECT_EQ(TableFiles("t"), before);
    EXPECT_EQ(RunError("CREATE TABLE t (x SMALLINT)").Code, QUARNE_TABLEEXISTS);
    EXPECT_EQ(TableFiles("t"), before);
    Run("CREATE INDEX IF NOT EXISTS ByB ON t (b)");
    const std::string indexed = TableFiles("t");
    Run("CREATE INDEX IF NOT EXISTS ByB ON t (a)");
    EXPECT_EQ(TableFiles("t"), indexed);
    EXPECT_EQ(FileBytes("t.IDX")[13], 1);
    // Names the table lacks are refused before anything is made.
    const test::TSqlError key = RunError("CREATE TABLE u (a INTEGER, PRIMARY KEY (c))");
    EXPECT_EQ(key.Detail, "Invalid field name 'c' specified for index ''");
    EXPECT_FALSE(FileExists("u.DAT"));
    EXPECT_EQ(RunError("CREATE INDEX i ON t (zz)").Detail,
              "Invalid field name 'zz' specified for index 'i'");
    EXPECT_EQ(RunError("CREATE TABLE u (a INTEGER, TEXT INDEX (q))").Detail,
              "Invalid field name 'q' specified for text index");
}

TEST_F(DefinitionExecution, DropIndexAndDropTable) {
    Run("CREATE TABLE t (a INTEGER, b INTEGER, PRIMARY KEY (a))");
    Run("CREATE INDEX ByB ON t (b)");
    Run("DROP INDEX t.ByB");
    EXPECT_EQ(FileBytes("t.IDX")[13], 0);
    EXPECT_EQ(RunError("DROP INDEX t.ByB").Code, QUARNE_INVALIDINDEXNAME);
    Run("DROP INDEX IF EXISTS t.ByB");
    Run("DROP INDEX t.PRIMARY");
    EXPECT_EQ(FileBytes("t.IDX")[3978], 1);
    const std::string before = TableFiles("t");
    Run("DROP INDEX IF EXISTS t.PRIMARY");
    EXPECT_EQ(TableFiles("t"), before);
    Run("DROP TABLE t");
    EXPECT_FALSE(FileExists("t.DAT"));
    Run("DROP TABLE IF EXISTS t");
    EXPECT_NE(RunError("DROP TABLE t").Code, 0);
}

TEST_F(DefinitionExecution, AlterTableAddAtOneWithAndWithoutBackups) {
    for (const bool backup : {true, false}) {
        SCOPED_TRACE(backup ? "with backups" : "NOBACKUP");
        Run("CREATE TABLE t (a INTEGER, b CHAR(5), PRIMARY KEY (a))");
        Run("INSERT INTO t VALUES (1, 'one'); INSERT INTO t VALUES (2, 'two')");
        Run(std::string("ALTER TABLE t ADD c SMALLINT AT 1") + (backup ? "" : " NOBACKUP"));
        EXPECT_EQ(FieldNames("t"), (std::vector<std::string>{"c", "a", "b"}));
        // The key follows its field to its new place.
        EXPECT_EQ(StoredIndex("t", 0).FieldNumbers[0], 2);
        EXPECT_EQ(TableRows("t"), (Rows{"NULL,1,one", "NULL,2,two"}));
        EXPECT_EQ(FileExists("t.DBK"), backup);
        EXPECT_EQ(FileExists("t.IBK"), backup);
        Run("DROP TABLE t");
    }
}

TEST_F(DefinitionExecution, AlterTableChangesColumnsAndTheKey) {
    Run("CREATE TABLE t (a INTEGER, b CHAR(5), c INTEGER, PRIMARY KEY (a))");
    Run("INSERT INTO t VALUES (1, 'one', 10)");
    // A value that does not fit its redefined column is lost only when the caller lets it go.
    const std::string before = TableFiles("t");
    EXPECT_NE(RunError("ALTER TABLE t REDEFINE b CHAR(2) NOBACKUP").Code, 0);
    EXPECT_EQ(TableFiles("t"), before);
    // The values of a column the statement drops go by its own word: no handler is asked.
    const char* const text = "ALTER TABLE t REDEFINE b bb CHAR(8) AT 1, DROP c, ADD d INTEGER NOBACKUP";
    TLossLog log;
    TQueryStatement statement(Directory);
    statement.SetDataLostHandler(&log, &LogLoss);
    EXPECT_EQ(RunError(statement, text).Code, 0);
    EXPECT_EQ(log.Calls, 0);
    EXPECT_EQ(FieldNames("t"), (std::vector<std::string>{"bb", "a", "d"}));
    EXPECT_EQ(StoredField("t", 0).Size, 8);
    EXPECT_EQ(TableRows("t"), (Rows{"one,1,NULL"}));
    EXPECT_EQ(RunError("ALTER TABLE t ADD PRIMARY KEY (d)").Detail,
              "Cannot REDEFINE the primary key using the ADD keyword");
    EXPECT_EQ(RunError("ALTER TABLE t DROP zz").Detail, "Column zz not found");
    // A new key's fields take its direction, as in CREATE TABLE.
    Run("ALTER TABLE t DROP PRIMARY KEY, ADD DESC PRIMARY KEY (bb) NOBACKUP");
    EXPECT_EQ(StoredIndex("t", 0).FieldNumbers[0], 1);
    EXPECT_EQ(StoredIndex("t", 0).Descending, 1);
    EXPECT_EQ(StoredIndex("t", 0).FieldDescending[0], 1);
    Run("ALTER TABLE t DROP PRIMARY KEY NOBACKUP");
    EXPECT_EQ(FileBytes("t.IDX")[3978], 1);
}

TEST_F(DefinitionExecution, AlterTableChecksPositionsAndCountBeforeTheRestructure) {
    Run("CREATE TABLE t (a INTEGER, b INTEGER)");
    Run("INSERT INTO t VALUES (1, 2)");
    const std::string before = TableFiles("t");
    // AT 3 appends; AT 4 lies beyond the two fields plus one.
    for (const char* text : {"ALTER TABLE t ADD c INTEGER AT 4", "ALTER TABLE t REDEFINE a AT 9"}) {
        SCOPED_TRACE(text);
        const test::TSqlError error = RunError(text);
        EXPECT_EQ(error.Code, QUARNE_SQLPARSE);
        EXPECT_NE(error.Detail.find("beyond"), std::string::npos) << error.Detail;
        EXPECT_EQ(TableFiles("t"), before);
    }
    Run("ALTER TABLE t ADD c INTEGER AT 3 NOBACKUP");
    EXPECT_EQ(FieldNames("t"), (std::vector<std::string>{"a", "b", "c"}));
    std::string wide = "CREATE TABLE w (";
    for (int i = 1; i <= 1024; ++i) wide += (i > 1 ? ", f" : "f") + std::to_string(i) + " SMALLINT";
    Run(wide + ")");
    const std::string full = TableFiles("w");
    const test::TSqlError error = RunError("ALTER TABLE w ADD g SMALLINT");
    EXPECT_EQ(error.Detail, "Maximum number of columns (1024) in ALTER TABLE statement exceeded");
    EXPECT_EQ(TableFiles("w"), full);
}

TEST_F(DefinitionExecution, AlterTableLosesNothingUnlessTheCallerLetsIt) {
    Run("CREATE TABLE t (a INTEGER, b INTEGER)");
    Run("INSERT INTO t VALUES (1, 5); INSERT INTO t VALUES (2, 5); INSERT INTO t VALUES (3, 6)");
    const std::string before = TableFiles("t");
    const char* const text = "ALTER TABLE t ADD UNIQUE PRIMARY KEY (b) NOBACKUP";
    // No handler, and a handler that stops: an engine error, the table as it was.
    EXPECT_NE(RunError(text).Code, 0);
    EXPECT_EQ(TableFiles("t"), before);
    TLossLog log;
    log.Continue = 0;
    TQueryStatement stopped(Directory);
    stopped.SetDataLostHandler(&log, &LogLoss);
    EXPECT_NE(RunError(stopped, text).Code, 0);
    EXPECT_EQ(log.Calls, 1);
    EXPECT_EQ(TableFiles("t"), before);
    // A handler that goes on: the duplicate goes, the key is there.
    log = {};
    TQueryStatement going(Directory);
    going.SetDataLostHandler(&log, &LogLoss);
    EXPECT_EQ(RunError(going, text).Code, 0);
    EXPECT_EQ(log.Calls, 1);
    EXPECT_EQ(TableRows("t").size(), 2u);
    EXPECT_EQ(FileBytes("t.IDX")[3978], 0);
    // So does a value that does not convert to the column's new type.
    Run("CREATE TABLE c (s CHAR(5))");
    Run("INSERT INTO c VALUES ('12'); INSERT INTO c VALUES ('x')");
    const std::string texts = TableFiles("c");
    EXPECT_NE(RunError("ALTER TABLE c REDEFINE s INTEGER NOBACKUP").Code, 0);
    EXPECT_EQ(TableFiles("c"), texts);
    // A unique index over duplicates follows the same rule.
    Run("INSERT INTO t VALUES (4, 7); INSERT INTO t VALUES (4, 8)");
    const std::string unindexed = TableFiles("t");
    const char* const unique = "CREATE UNIQUE INDEX ByA ON t (a)";
    EXPECT_EQ(RunError(unique).Code, QUARNE_KEYVIOL);
    EXPECT_EQ(TableFiles("t"), unindexed);
    log = {};
    log.Continue = 0;
    EXPECT_EQ(RunError(stopped, unique).Code, QUARNE_KEYVIOL);
    EXPECT_EQ(TableFiles("t"), unindexed);
    log = {};
    EXPECT_EQ(RunError(going, unique).Code, 0);
    EXPECT_EQ(log.Calls, 1);
    EXPECT_EQ(TableRows("t").size(), 3u);
}

}  // namespace
}  // namespace quarne
