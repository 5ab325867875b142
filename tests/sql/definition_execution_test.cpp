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
        return test::StoredFieldOf(Dir.Path(), table, n);
    }
    TIndexDescriptor StoredIndex(const std::string& table, int slot) {
        return test::StoredIndexOf(Dir.Path(), table, slot);
    }
    std::string TableFiles(const std::string& table) { return test::TableFilesOf(Dir.Path(), table); }
    std::vector<std::string> FieldNames(const std::string& table) { return test::FieldNamesOf(Dir.Path(), table); }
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
