// The binder: every message byte for byte, columns taken from strings and given back, the
// bare-boolean rewrite, date texts against dates, the result types of the functions, and the
// tree predicates.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/expr/binder.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/field_types.h"
#include "platform/classes/date_time.h"
#include "tests/expr/bind_support.h"

namespace quarne {
namespace {

using namespace test;

class BinderTest : public TBindFixture {};

// A text that must not bind, with the complete detail it must raise.
struct TMessageCase {
    const char* Text;
    const char* Message;
};

// The messages name an operand by what it is: a column by its name, a constant by its text, and
// anything computed as an expression by its operator, so (IntField + 1) = Name speaks of
// expression '+'. The rows on limits sit just outside them: CHAR(300) and CHAR(0) for lengths of 1
// to 250, a scale of 5 for BCD's 0 to 4, and 33 for ROUND's 0 to 32. Negated predicates have their
// own rows because the message must say NOT LIKE, NOT IN or NOT BETWEEN.
TEST_F(BinderTest, EveryErrorNamesItsCauseInTheSystemsWords) {
    const TMessageCase cases[] = {
        {"Nam = 'x'",
         "Invalid column name 'Nam' or table correlation name '' specified in "
         "filter expression"},
        {"-Active", "Type mismatch between '-' operator and 'Active' in filter expression"},
        {"IntField = 'abc'",
         "Type mismatch between column 'IntField' and constant 'abc' in filter expression"},
        {"Active > FALSE",
         "Type mismatch between column 'Active' and constant 'FALSE' in filter expression"},
        {"Picture = 'x'",
         "Type mismatch between column 'Picture' and constant 'x' in filter expression"},
        {"(IntField + 1) = Name",
         "Type mismatch between expression '+' and column 'Name' in filter expression"},
        {"DateField = 'yesterday'",
         "Date, time, or timestamp expression expected, instead found 'yesterday' in filter "
         "expression"},
        {"DateField IN ('2001-02-03', 'soon')",
         "Date, time, or timestamp expression expected, instead found 'soon' in filter "
         "expression"},
        {"SUM(Name) = 1",
         "SUM aggregate function must contain a numeric, date, time, or timestamp expression "
         "in filter expression"},
        {"UPPER(IntField) = 'A'",
         "Type mismatch between UPPER function and function argument in filter expression"},
        {"SUBSTRING(IntField FROM 1) = 'b'",
         "Expression argument of SUBSTRING function must be a string or memo in filter "
         "expression"},
        {"SUBSTRING(Name FROM 'a') = 'b'",
         "FROM argument of SUBSTRING function must be an integer value in filter expression"},
        {"SUBSTRING(Name FROM 1 FOR 1.5) = 'b'",
         "FOR argument of SUBSTRING function must be an integer value in filter expression"},
        {"REPLACE('a' WITH 'b' IN IntField) = 'c'",
         "IN argument of REPLACE function must be a string or memo in filter expression"},
        {"REPLACE(1 WITH 'b' IN Name) = 'c'",
         "Type mismatch between REPLACE function and search string argument in filter "
         "expression"},
        {"POS('a' IN IntField) = 1",
         "Type mismatch between POS function and IN argument in filter expression"},
        {"OCCURS(IntField IN Name) = 1",
         "Type mismatch between OCCURS function and search string argument in filter "
         "expression"},
        {"TRIM(BOTH 'ab' FROM Name) = 'x'",
         "Trim character argument of TRIM function must be a single character constant in "
         "filter expression"},
        {"TRIM(LEADING 'a' FROM IntField) = 'x'",
         "FROM argument of TRIM function must be a string or memo in filter expression"},
        {"LENGTH(IntField) = 1",
         "Type mismatch between LENGTH function and function argument in filter expression"},
        {"CAST(Active AS DATE) = CURRENT_DATE",
         "Type mismatch between column 'Active' and AS argument in filter expression"},
        {"CAST(Name AS CHAR(300)) = 'a'",
         "Length argument must be an integer greater than 0 and less than or equal to 250 in "
         "filter expression"},
        {"CAST(Name AS CHAR(0)) = 'a'",
         "Length argument must be an integer greater than 0 and less than or equal to 250 in "
         "filter expression"},
        {"CAST(Name AS BLOB(1, 4)) = 'a'",
         "BLOB type argument must be an integer with a value of 1,2,3,5, or 7 in filter "
         "expression"},
        {"CAST(IntField AS DECIMAL(10,5)) = 1",
         "Scale argument must be an integer less than or equal to 4 but greater than or equal "
         "to 0 for the BCD data type in filter expression"},
        {"EXTRACT(YEAR FROM IntField) = 1",
         "FROM argument of EXTRACT function must be a date, time, or timestamp in filter "
         "expression"},
        {"IF(IntField THEN 1 ELSE 2) = 1",
         "First expression argument of IF function must be a boolean type in filter "
         "expression"},
        {"IF(Active THEN 1 ELSE 'x') = 1",
         "Type mismatch between IF expression arguments in filter expression"},
        {"COALESCE(NULL, Name) = 'a'",
         "Type mismatch between COALESCE expression arguments in filter expression"},
        {"COALESCE(NULL) = 'a'",
         "At least one of the COALESCE expression arguments in filter expression must be a "
         "non-NULL value"},
        {"IFNULL(Name, NULL, '') = 'a'",
         "At least one of the IFNULL expression arguments in filter expression must be a "
         "non-NULL value"},
        {"ABS(Name) = 1",
         "Expression argument of ABS function must be an integer, floating-point, or BCD type "
         "in filter expression"},
        {"ROUND(IntField) = 1",
         "Expression argument of ROUND function must be a floating-point or BCD type in filter "
         "expression"},
        {"ROUND(FloatField TO 33) = 1",
         "Decimal places argument of ROUND function must be an integer constant between 0 and "
         "32 in filter expression"},
        {"ROUND(FloatField TO IntField) = 1",
         "Decimal places argument of ROUND function must be an integer constant in filter "
         "expression"},
        {"TEXTSEARCH(Name IN Notes)",
         "TEXTSEARCH search text function argument must be a string constant in filter "
         "expression"},
        {"TEXTOCCURS(1 IN Notes) = 1",
         "Type mismatch between TEXTOCCURS function and search text function argument in "
         "filter expression"},
        {"TEXTSEARCH('a' IN 'b')",
         "TEXTSEARCH function column argument must be a valid column name in filter "
         "expression"},
        {"TEXTSEARCH('a' IN IntField)",
         "Type mismatch between TEXTSEARCH function and column function argument in filter "
         "expression"},
        {"LASTAUTOINC(Name) = 1",
         "LASTAUTOINC table name function argument must be a string constant in filter "
         "expression"},
        {"IDENT_CURRENT(1) = 1",
         "Type mismatch between IDENT_CURRENT function and table name function argument in "
         "filter expression"},
        {"IntField LIKE 'a%'",
         "Type mismatch between LIKE operator and expression 'IntField' in filter expression"},
        {"Name NOT LIKE 1",
         "Type mismatch between NOT LIKE operator and expression '1' in filter expression"},
        {"IntField IN (1, 'a')",
         "Type mismatch between IN operator and expression 'a' in filter expression"},
        {"IntField NOT IN (1, 'a')",
         "Type mismatch between NOT IN operator and expression 'a' in filter expression"},
        {"IntField BETWEEN 1 AND 'a'",
         "Type mismatch between BETWEEN operator and expression 'a' in filter expression"},
        {"Name NOT BETWEEN 1 AND 2",
         "Type mismatch between NOT BETWEEN operator and expression '1' in filter expression"},
    };
    for (const TMessageCase& c : cases) {
        SCOPED_TRACE(c.Text);
        // BindError writes LastCode only when binding throws. Without the reset, a row that bound
        // by mistake would still show the code of the row before.
        LastCode = 0;
        EXPECT_EQ(BindError(c.Text), c.Message);
        // Code and table reach the error from the arguments given to the binder, so a filter's
        // errors carry the filter code whatever the cause.
        EXPECT_EQ(LastCode, QUARNE_INVALIDFILTER);
        EXPECT_EQ(LastTable, "tbl");
    }
}

// Many rows are the accepted neighbour of a refused one. COALESCE(Name, NULL) binds where
// COALESCE(NULL, Name) does not, so the first argument may not be a bare NULL. A memo can be
// compared with a text though a graphic cannot, TRIM takes one character but not two, and ROUND
// accepts a BCD column but not an integer one.
TEST_F(BinderTest, ValidTextsBind) {
    const char* texts[] = {
        "IntField = NULL",
        "COALESCE(Name, NULL) = 'a'",
        "Notes = 'memo text'",
        "Notes = NULL",
        "SmallField = 1.5",
        "DateField + 5 = DateField",
        "StampField = DateField",
        "Active = FALSE",
        "IF(Active THEN 1 ELSE 2) = 1",
        "UPPER(Notes) = 'A'",
        "ROUND(BcdField TO 2) = 1",
        "TRIM(BOTH ' ' FROM Name) = 'x'",
        "Name LIKE 'S%'",
        "IntField BETWEEN 1 AND 2.5",
        "TEXTSEARCH('word' IN Notes)",
        "CAST(NULL AS INTEGER) = 1",
        "COUNT(*) = 1",
        "SUBSTRING(Name FROM 1 FOR 2) = 'ab'",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // An empty detail means that nothing was thrown; on a failure the message itself is
        // printed.
        EXPECT_EQ(BindError(text), "");
    }
}

// With the flag on, a string constant whose text is a field's name becomes that column. When both
// sides of a comparison would turn into columns, one is turned back, so the user can still compare
// a field with a text that happens to match a field name.
TEST_F(BinderTest, AStringNamingAFieldIsThatFieldUnlessBothSidesResolved) {
    {
        // The right side gives way: 'Name' = 'Name' compares the field with the text.
        TTokenTreePtr tree = Bind("'Name' = 'Name'");
        EXPECT_EQ(tree->Left->Kind, ExpNodeKind::Column);
        EXPECT_EQ(tree->Left->FieldNo, 1);
        // Marks a column that was written as a string, which tells the binder that this side may
        // be given back.
        EXPECT_EQ(tree->Left->FromStringConstant, 1);
        const TExpToken& right = *tree->Right;
        EXPECT_EQ(right.Kind, ExpNodeKind::Constant);
        EXPECT_EQ(right.DataType, FieldType::String);
        // Four characters and the terminator. The size comes from the text again and no longer
        // from the field, which has 31.
        EXPECT_EQ(right.Size, 5);
        EXPECT_STREQ(reinterpret_cast<const char*>(right.Value), "Name");
        // Giving back must also undo the column's traces; a leftover name or flag would make the
        // constant look like a column still.
        EXPECT_EQ(right.ColumnName, "");
        EXPECT_EQ(right.FromStringConstant, 0);
    }
    {
        TTokenTreePtr tree = Bind("'Last Name' = 'Smith'");
        EXPECT_EQ(tree->Left->Kind, ExpNodeKind::Column);
        EXPECT_EQ(tree->Left->FieldNo, 2);
        // No field is called Smith, so this side never became a column and nothing had to be given
        // back.
        EXPECT_EQ(tree->Right->Kind, ExpNodeKind::Constant);
    }
    {
        // Given back whole although the field it named is shorter than its own text.
        TTokenTreePtr tree = Bind("Name = 'LongFieldName'");
        EXPECT_EQ(tree->Right->Kind, ExpNodeKind::Constant);
        // Thirteen characters and the terminator. The field's size is only 3, so a constant that
        // kept the size from its time as a column would be cut short.
        EXPECT_EQ(tree->Right->Size, 14);
        EXPECT_STREQ(reinterpret_cast<const char*>(tree->Right->Value), "LongFieldName");
    }
    {
        // Without the flag a string stays a string.
        TTokenTreePtr tree = Bind("'Name' = 'x'", false);
        EXPECT_EQ(tree->Left->Kind, ExpNodeKind::Constant);
        EXPECT_EQ(tree->Left->ColumnName, "");
    }
    {
        // In a join's ON condition both stay columns.
        TTokenTreePtr tree = Parse("'Name' = 'Last Name'");
        // The mark has to be set between parsing and binding, which is why this case calls the two
        // steps itself and does not use Bind.
        tree->Placed = 1;
        BindExpression(QUARNE_INVALIDFILTER, "db", "tbl", true, true, &TestResolver, Owner(),
                       nullptr, tree.get(), FilterContextName);
        EXPECT_EQ(tree->Left->Kind, ExpNodeKind::Column);
        EXPECT_EQ(tree->Right->Kind, ExpNodeKind::Column);
    }
}

// The rewrite makes X into X = True, so later stages meet a comparison wherever a condition
// stands. It applies to the root, to the operand of NOT and to the sides of AND, and to a function
// with a boolean result as well as to a column.
TEST_F(BinderTest, ABareBooleanWhereAConditionStandsBecomesEqualTrue) {
    // Checks one rewritten node. The ASSERTs leave only this lambda, so the remaining calls in the
    // test still run after a failure.
    auto expectRewritten = [](const TExpToken* n, uint8_t leftKind = ExpNodeKind::Column) {
        // Must hold before Left and Right are read: a node that was not rewritten need not have
        // children.
        ASSERT_EQ(n->Kind, ExpNodeKind::Binary);
        EXPECT_EQ(n->Code, ExpOpCode::Equal);
        EXPECT_EQ(n->DataType, FieldType::Boolean);
        EXPECT_EQ(n->Size, 2);
        ASSERT_EQ(n->Left->Kind, leftKind);
        if (leftKind == ExpNodeKind::Column) {
            EXPECT_EQ(n->Left->ColumnName, "Active");
        }
        // The operand now sits one level lower. Its Parent has to follow, since walks up the tree
        // such as IsUnderNot depend on that link.
        EXPECT_EQ(n->Left->Parent, n);
        EXPECT_EQ(n->Right->Text, "True");
        EXPECT_EQ(n->Right->DataType, FieldType::Boolean);
        // The constant needs its stored value and not just the text, because evaluation reads the
        // bytes.
        EXPECT_EQ(LoadU16LE(n->Right->Value), 1);
        EXPECT_EQ(n->Right->Parent, n);
    };
    // The temporary owner lives until the end of the full expression, so the raw pointer stays
    // valid for the whole call.
    expectRewritten(Bind("Active").get());
    expectRewritten(Bind("'Active'").get());
    // The NOT stays the root; its operand is what gets rewritten.
    expectRewritten(Bind("NOT Active")->Left);
    TTokenTreePtr both = Bind("Active AND IntField = 1");
    expectRewritten(both->Left);
    // The right side is a comparison already, so its column stays directly beneath it and gains no
    // second = True.
    EXPECT_EQ(both->Right->Left->Kind, ExpNodeKind::Column);
    expectRewritten(Bind("TEXTSEARCH('word' IN Notes)").get(), ExpNodeKind::Function);
    // A CAST's arguments now hang under the copy.
    TTokenTreePtr cast = Bind("CAST(IntField AS BOOLEAN)");
    ASSERT_EQ(cast->Kind, ExpNodeKind::Binary);
    EXPECT_EQ(cast->Left->Kind, ExpNodeKind::Function);
    // The node itself turns into the comparison, and the function moves into a new left child. Its
    // arguments must name that child as their parent.
    EXPECT_EQ(cast->Left->GetArgument(0)->Parent, cast->Left);
    // The root must not keep the arguments it handed over, or the same children would hang in two
    // places.
    EXPECT_EQ(cast->ArgumentCount(), 0);
    // Inside a comparison, or without the flag, it is left alone.
    TTokenTreePtr compared = Bind("Active = FALSE");
    EXPECT_EQ(compared->Left->Kind, ExpNodeKind::Column);
    // The third argument switches the rewrite off, and the column remains the root.
    EXPECT_EQ(Bind("Active", true, false)->Kind, ExpNodeKind::Column);
}

// A text compared with a date, time or timestamp is converted once, during binding, to the type of
// the other side. The evaluator then compares stored values and has no text to parse for each
// record.
TEST_F(BinderTest, DateTextsBecomeTheValueTheyAreComparedWith) {
    int32_t day = 0;
    // The expected day comes from the storage conversion, so the test does not have to spell out
    // the day count.
    ASSERT_TRUE(DateTimeToStoredDate(platform::EncodeDate(2001, 2, 3), day));
    {
        TTokenTreePtr tree = Bind("DateField = '2001-02-03'");
        EXPECT_EQ(tree->Right->DataType, FieldType::Date);
        // The constant takes the size of a stored date, no longer that of its text.
        EXPECT_EQ(tree->Right->Size, 4);
        EXPECT_EQ(LoadI32LE(tree->Right->Value), day);
    }
    {
        // Constant on the left side too.
        TTokenTreePtr tree = Bind("'2001-02-03' = DateField");
        EXPECT_EQ(tree->Left->DataType, FieldType::Date);
        EXPECT_EQ(LoadI32LE(tree->Left->Value), day);
    }
    {
        TTokenTreePtr tree = Bind("StampField BETWEEN '2001-02-03' AND '2001-02-03 12:00'");
        // A predicate's arguments start with the tested expression: 0 is StampField, 1 the low
        // bound and 2 the high one.
        const TExpToken* high = tree->GetArgument(2);
        EXPECT_EQ(high->DataType, FieldType::TimeStamp);
        // A timestamp is a count of milliseconds: the day times 86400000, plus 12 * 3600000 =
        // 43200000 for noon. The low bound has no time and so means midnight.
        EXPECT_EQ(LoadDoubleLE(high->Value), day * 86400000.0 + 12 * 3600000.0);
        EXPECT_EQ(LoadDoubleLE(tree->GetArgument(1)->Value), day * 86400000.0);
    }
    {
        TTokenTreePtr tree = Bind("TimeField IN ('10:30')");
        EXPECT_EQ(tree->GetArgument(1)->DataType, FieldType::Time);
        // A time is stored as milliseconds since midnight: 10:30 is 630 minutes, or 37800000 ms.
        EXPECT_EQ(LoadI32LE(tree->GetArgument(1)->Value), (10 * 60 + 30) * 60000);
    }
}

// The type, subtype, size and scale a function's node must carry after binding.
struct TTypeCase {
    const char* Text;  // the function is the left side of the root
    uint8_t Type;
    uint8_t SubType;
    int32_t Size;
    uint8_t Scale;
};

// String sizes include the terminator. COALESCE takes the largest, max(51, 11, 21) = 51, in
// whatever order the fields stand, while a memo among the arguments does not change the string
// type of the first. Joining S10 and S20 gives 11 + 21 - 1 = 31, since one terminator is enough.
// CAST to CHAR(10) gives 11, but BYTES(4) stays 4 because bytes have no terminator. In
// IFNULL(IntField, 1, 2.5) the result stays an integer in spite of the 2.5.
TEST_F(BinderTest, FunctionsTakeTheirResultTypes) {
    const TTypeCase cases[] = {
        {"COALESCE(S50, S10, S20) = 'a'", FieldType::String, 0, 51, 0},
        {"COALESCE(S10, S50, S20) = 'a'", FieldType::String, 0, 51, 0},
        {"COALESCE(S10, Notes) = 'a'", FieldType::String, 0, 11, 0},
        {"IFNULL(IntField, 1, 2.5) = 1", FieldType::Integer, 0, 4, 0},
        {"CAST(IntField AS CHAR(10)) = 'a'", FieldType::String, 0, 11, 0},
        {"CAST(Name AS BYTES(4)) = CAST(Name AS BYTES(4))", FieldType::Bytes, 0, 4, 0},
        {"CAST(IntField AS DECIMAL(10,2)) = 1", FieldType::Bcd, 0, 34, 2},
        {"CAST(Name AS BLOB(1, 1)) = 'a'", FieldType::Blob, FieldSubType::Memo, 31, 0},
        {"CAST(Name AS SMALLINT) = 1", FieldType::SmallInt, 0, 2, 0},
        {"UPPER(Notes) = 'a'", FieldType::Blob, FieldSubType::Memo, 8, 0},
        {"LOWER(Name) = 'a'", FieldType::String, 0, 31, 0},
        {"SUBSTRING(S20 FROM 2) = 'a'", FieldType::String, 0, 21, 0},
        {"TRIM(TRAILING 'x' FROM S10) = 'a'", FieldType::String, 0, 11, 0},
        {"LENGTH(Name) = 1", FieldType::Integer, 0, 4, 0},
        {"POS('a' IN Name) = 1", FieldType::Integer, 0, 4, 0},
        {"EXTRACT(DAY FROM StampField) = 1", FieldType::Integer, 0, 4, 0},
        {"ABS(BcdField) = 1", FieldType::Bcd, 0, 34, 2},
        {"MAX(DateField) = CURRENT_DATE", FieldType::Date, 0, 4, 0},
        {"(S10 + S20) = 'a'", FieldType::String, 0, 31, 0},
    };
    for (const TTypeCase& c : cases) {
        SCOPED_TRACE(c.Text);
        // The tree is kept in a variable because f refers to a node inside it.
        TTokenTreePtr tree = Bind(c.Text);
        const TExpToken& f = *tree->Left;
        EXPECT_EQ(f.DataType, c.Type);
        EXPECT_EQ(f.SubType, c.SubType);
        EXPECT_EQ(f.Size, c.Size);
        EXPECT_EQ(f.Scale, c.Scale);
        // Whatever type the function has, the comparison around it is boolean.
        EXPECT_EQ(tree->DataType, FieldType::Boolean);
    }
}

// A missing resolver is treated like one that knows no names: the usual invalid column error, not
// a call through a null pointer. The error code and the closing words, here insert values, come
// from the caller.
TEST_F(BinderTest, ColumnsNeedAResolverThatKnowsThem) {
    TTokenTreePtr tree = Parse("IntField = 1");
    try {
        BindExpression(QUARNE_SQLPARSE, "db", "t", false, false, nullptr, nullptr, nullptr,
                       tree.get(), "insert values");
        FAIL() << "bound without a resolver";
    } catch (const EEngineError& e) {
        EXPECT_EQ(e.ErrorCode, QUARNE_SQLPARSE);
        EXPECT_EQ(e.Context[ecDetail],
                  "Invalid column name 'IntField' or table correlation name '' specified in "
                  "insert values");
    }
}

// What an SQL query would answer for its sub-selects and table names.
class TFakeQuery : public TBindQueryHooks, public TAutoIncSource {
public:
    // The binder asks for the column count; the test raises it to 2 to provoke the error about too
    // many columns.
    int32_t SubSelectColumnCount(TDataQuery&) override { return Columns; }
    // Types the sub-select's node as a string of 10 characters plus terminator, or refuses, which
    // the binder reports as an invalid column name.
    bool BindSubSelectColumn(TDataQuery&, TExpToken& node) override {
        if (!Accept) return false;
        node.DataType = FieldType::String;
        node.SetSize(11);
        return true;
    }
    TAutoIncSource* AddSourceTable(const std::string& tableName) override {
        // Collects the names with a separator, so a table that was added twice would show.
        Tables += tableName + ";";
        // Returns itself as the source, which lets the test check that the very same object ends
        // up in the function's node.
        return this;
    }
    int32_t LastAutoInc() override { return 0; }

    int32_t Columns = 1;
    bool Accept = true;
    std::string Tables;
};

// The binder cannot type a sub-select or open a table by itself; it asks the query hooks and then
// applies its own type checks to the answer.
TEST_F(BinderTest, SubSelectsAndTableNamesAreTheQuerysToBind) {
    TFakeQuery query;
    // Builds the predicate by hand, binds it and returns the error detail, or an empty string when
    // it bound. The SubSelect node is made from a plain token, so no real query has to be parsed.
    auto bindIn = [&](uint8_t code, const char* operandName) -> std::string {
        TTokenTreePtr tree(Predicate(code, "IN", {Column(operandName), NewToken()}));
        TExpToken* select = tree->GetArgument(1);
        select->Kind = ExpNodeKind::SubSelect;
        select->Text = "SELECT";
        select->SubQuery = reinterpret_cast<TDataQuery*>(&query);  // never read by the fake
        try {
            BindExpression(QUARNE_SQLPARSE, "db", "t", false, false, &TestResolver, Owner(),
                           nullptr, tree.get(), SqlContextName, &query);
        } catch (const EEngineError& e) {
            return e.Context[ecDetail];
        }
        // Reached only after a successful bind: the type must be the one the hook set, and the
        // node must be linked to its predicate.
        EXPECT_EQ(select->DataType, FieldType::String);
        EXPECT_EQ(select->Parent, tree.get());
        return "";
    };
    // The hook answers with a string, so Name fits and IntField in the next call does not; the
    // message then quotes the node's text, SELECT.
    EXPECT_EQ(bindIn(ExpOpCode::InSubSelect, "Name"), "");
    EXPECT_EQ(bindIn(ExpOpCode::InSubSelect, "IntField"),
              "Type mismatch between IN operator and expression 'SELECT' in SQL statement");
    EXPECT_EQ(bindIn(ExpOpCode::NotInSubSelect, "IntField"),
              "Type mismatch between NOT IN operator and expression 'SELECT' in SQL statement");
    query.Columns = 2;
    EXPECT_EQ(bindIn(ExpOpCode::InSubSelect, "Name"),
              "More than 1 column for sub-select  specified in SQL statement");
    // Back to one column, so that the refusal by the hook is the only possible cause of the next
    // error.
    query.Columns = 1;
    query.Accept = false;
    EXPECT_EQ(bindIn(ExpOpCode::InSubSelect, "Name"),
              "Invalid column name '' or table correlation name '' specified in SQL statement");
    // The table a LASTAUTOINC names becomes a source table of the query.
    TTokenTreePtr tree = Parse("LASTAUTOINC('Orders') = 1");
    BindExpression(QUARNE_SQLPARSE, "db", "t", false, false, &TestResolver, Owner(), nullptr,
                   tree.get(), SqlContextName, &query);
    EXPECT_EQ(query.Tables, "Orders;");
    // TFakeQuery has two bases, so &query is converted to its TAutoIncSource part before the
    // pointers are compared.
    EXPECT_EQ(TAutoIncSource::FromNode(tree->Left->Source), &query);
}

// Trees from elsewhere (a byte form) may lack children the grammar always writes.
TEST_F(BinderTest, MissingOperandsAreRefusedNotFollowed) {
    // Each tree lacks a child or an argument that the binder would otherwise read: a null operand,
    // an empty argument list, a null entry within a list, or a predicate that has only its tested
    // expression.
    TExpToken* trees[] = {
        Binary(ExpOpCode::Equal, nullptr, IntConstant(1), "="),
        Binary(ExpOpCode::And, Column("Active"), nullptr, "AND"),
        Unary(ExpOpCode::Not, nullptr, "NOT"),
        Function(ExpFunctionCode::Substring, "SUBSTRING", {}),
        Function(ExpFunctionCode::Coalesce, "COALESCE", {}),
        Function(ExpFunctionCode::Coalesce, "COALESCE", {Column("Name"), nullptr}),
        Function(ExpFunctionCode::Round, "ROUND", {}),
        Function(ExpFunctionCode::Cast, "CAST", {}),
        Function(ExpFunctionCode::If, "IF", {}),
        Function(ExpFunctionCode::TrimBoth, "TRIM", {nullptr, Column("Name")}),
        Predicate(ExpOpCode::InList, "IN", {Column("IntField")}),
        Predicate(ExpOpCode::Like, "LIKE", {Column("Name")}),
        Predicate(ExpOpCode::Between, "BETWEEN", {}),
    };
    for (TExpToken* raw : trees) {
        // Takes ownership of one raw tree per round, so it is released whether binding throws or
        // not.
        TTokenTreePtr tree(raw);
        SCOPED_TRACE(tree->Text);
        try {
            BindExpression(QUARNE_INVALIDFILTER, "db", "tbl", true, true, &TestResolver, Owner(),
                           nullptr, tree.get(), FilterContextName);
            // Records the failure and goes on, so the remaining trees are still tried.
            ADD_FAILURE() << "bound";
        } catch (const EEngineError& e) {
            EXPECT_EQ(e.ErrorCode, QUARNE_INVALIDFILTER);
            // Only the presence of a detail is required, as the wording for a malformed tree is
            // not fixed here.
            EXPECT_NE(e.Context[ecDetail], "");
        }
    }
}

// One text with the answers of the three tree predicates, which all look at the same bound tree.
struct TPredicateCase {
    const char* Text;
    bool TopLevelOr;
    bool References;
    bool Aggregate;
};

// IsTopLevelOr looks through NOT by De Morgan's rule: NOT (a AND b) means NOT a OR NOT b and
// counts as an OR, while NOT (a OR b) becomes an AND and does not. The other two predicates search
// at any depth, so the MAX inside ABS(1 + MAX(IntField)) is found, and so is the column within it.
TEST_F(BinderTest, TreePredicatesAnswerForWholeTrees) {
    const TPredicateCase cases[] = {
        {"IntField = 1 OR IntField = 2", true, true, false},
        {"NOT (IntField = 1 AND IntField = 2)", true, true, false},
        {"NOT (IntField = 1 OR IntField = 2)", false, true, false},
        {"IntField = 1 AND IntField = 2", false, true, false},
        {"1 = 1", false, false, false},
        {"UPPER('a') = 'A'", false, false, false},
        {"UPPER(Name) = 'A'", false, true, false},
        {"IntField IN (1, 2)", false, true, false},
        {"SUM(IntField) > 1", false, true, true},
        {"ABS(1 + MAX(IntField)) > 1", false, true, true},
    };
    for (const TPredicateCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TTokenTreePtr tree = Bind(c.Text);
        EXPECT_EQ(IsTopLevelOr(tree.get()), c.TopLevelOr);
        EXPECT_EQ(ReferencesColumn(tree.get()), c.References);
        EXPECT_EQ(ContainsAggregate(tree.get()), c.Aggregate);
    }
    TTokenTreePtr tree = Bind("NOT (IntField = 1 AND (IntField = 2 OR IntField = 3))");
    // From the NOT, Left is the AND, its Right the OR, and that one's Left the first comparison.
    // The walk up must pass both the OR and the AND to reach the NOT.
    const TExpToken* inner = tree->Left->Right->Left;  // IntField = 2
    EXPECT_TRUE(IsUnderNot(inner));
    EXPECT_FALSE(IsUnderNot(Bind("IntField = 1 AND IntField = 2")->Left));
    // A null node is a permitted argument and is under nothing.
    EXPECT_FALSE(IsUnderNot(nullptr));
    // A function between the comparison and the NOT ends the walk.
    TTokenTreePtr function = Bind("NOT (ABS(IntField) = 1)");
    // The first Left is the comparison and the second the ABS node, which is where this walk
    // starts.
    EXPECT_FALSE(IsUnderNot(function->Left->Left));
}

}  // namespace
}  // namespace quarne
