// The expression grammar: the trees texts parse into, the constants and data types they
// hold, every error message, the statement's sub-selects and parameters, the depth limit, and
// parsed trees through both byte forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/expr/expression_parser.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/field_types.h"
#include "platform/classes/date_time.h"
#include "tests/expr/tree_builders.h"

namespace quarne {
namespace {

using namespace test;

// 31 sets the five lowest flag bits, and with them aggregates, parameters, sub-selects, the *
// symbol and the extended predicates are accepted.
constexpr uint8_t AllFlags = 31;
// What a filter may use. With this mask aggregates, parameters, sub-selects and * are refused, as
// the first error cases show.
constexpr uint8_t FilterFlags = ExpParseFlag::ExtendedPredicates;

// Column: [correlation:]name; constant: text/type, "null" or "?"; others:
// text#code(left,right,third,arguments...).
std::string Show(const TExpToken* n) {
    if (n == nullptr) return "nil";
    if (n->Kind == ExpNodeKind::Column)
        return (n->CorrelationName.empty() ? "" : n->CorrelationName + ":") + n->ColumnName;
    if (n->Kind == ExpNodeKind::Constant) {
        // The parameter check comes before the NULL check, so that a parameter prints as ?
        // whatever its IsNull holds.
        if (n->IsParameter) return "?";
        if (n->IsNull) return "null";
        return n->Text + "/" + std::to_string(n->DataType);
    }
    // The number is the function or operator code. It tells apart nodes with the same text, such
    // as TRIM#50, TRIM#51 and TRIM#52, and shows nodes that share a code, such as IS NULL#3 and
    // =#3. A sub-select prints as SELECT#0().
    std::string s = n->Text + "#" + std::to_string(n->Code) + "(";
    std::vector<const TExpToken*> children;
    for (const TExpToken* c : {n->Left, n->Right, n->Third}) {
        if (c != nullptr) children.push_back(c);
    }
    for (const TExpToken* a : n->Arguments)
        children.push_back(a);
    for (size_t i = 0; i < children.size(); ++i)
        s += (i > 0 ? "," : "") + Show(children[i]);
    return s + ")";
}

// Fixture with one parser per test, reused for the texts of that test, so the tests also show that
// a failed parse leaves the parser ready for the next text.
class ExpressionParserTest : public TPoolFixture {
protected:
    TTokenTreePtr Parse(const std::string& text, uint8_t flags = AllFlags) {
        return TTokenTreePtr(Parser.ParseText(text, flags));
    }
    // The detail text of the error the text raises, "" when it parses.
    std::string ErrorOf(const std::string& text, uint8_t flags) {
        // The tree is dropped at once, as just the error matters. LastCode is set on an error and
        // left alone otherwise, so a caller that compares it has to reset it first.
        try {
            Parse(text, flags);
        } catch (const EEngineError& e) {
            LastCode = e.ErrorCode;
            return e.Context[ecDetail];
        }
        return "";
    }

    TExpressionParser Parser{nullptr};
    uint16_t LastCode = 0;
};

// A quoted string before a dot is a table name: the folder and a .dat ending in upper or lower
// case are dropped, so the path to Scores.DAT gives Scores, while Games.txt keeps its ending.
// Square brackets make [SUM] a plain column name instead of the aggregate. The numbers of a data
// type follow the operand, so CAST(x AS CHAR(10)) holds x and 10.
TEST_F(ExpressionParserTest, TreeShapes) {
    // The expected tree also pins the numeric codes and the type number behind each constant: /1
    // is text, /2 date, /4 Boolean, /6 integer, /10 time and /11 timestamp.
    struct TCase {
        const char* text;
        const char* tree;
    };
    // OR binds loosest, then AND, NOT, comparisons, addition, multiplication and the sign. Chains
    // lean left, so a - b - c is (a - b) - c. In NOT NOT = 1 the second NOT stands where an
    // operand is needed and is read as a column name.
    const TCase cases[] = {
        // Precedence and associativity.
        {"a = 1 OR b = 2 AND c = 3", "OR#11(=#3(a,1/6),AND#10(=#3(b,2/6),=#3(c,3/6)))"},
        {"NOT a = 1 AND b = 2", "AND#10(NOT#9(=#3(a,1/6)),=#3(b,2/6))"},
        {"NOT NOT = 1", "NOT#9(=#3(NOT,1/6))"},
        {"-a * b", "*#19(-#15(a),b)"},
        {"a - b - c", "-#18(-#18(a,b),c)"},
        {"a + b * c / +d", "+#17(a,/#20(*#19(b,c),+#16(d)))"},
        {"(a + b) * c", "*#19(+#17(a,b),c)"},
        {"a || b | | c", "||#17(||#17(a,b),c)"},
        // Comparisons, two symbols with or without a blank.
        {"a<>b", "< >#4(a,b)"},
        {"a < > b", "< >#4(a,b)"},
        {"a<=b", "< =#8(a,b)"},
        {"a < b", "<#6(a,b)"},
        {"a>=b", "> =#7(a,b)"},
        {"a > b", ">#5(a,b)"},
        // Predicates.
        {"x IS NULL", "IS NULL#3(x,null)"},
        {"x is not null", "IS NOT NULL#4(x,null)"},
        {"x BETWEEN 1 AND 2", "BETWEEN#41(x,1/6,2/6)"},
        {"x NOT BETWEEN 1 AND 2 + 3", "NOT BETWEEN#42(x,1/6,+#17(2/6,3/6))"},
        {"x LIKE 'a%'", "LIKE#32(x,a%/1)"},
        {"x not like 'a'", "NOT LIKE#43(x,a/1)"},
        {"x IN (1, 2, 3)", "IN#33(x,1/6,2/6,3/6)"},
        {"x NOT IN ('a')", "NOT IN#44(x,a/1)"},
        // Names, strings, correlation names.
        {"[Last Name] = 'O''Brien'", "=#3(Last Name,O'Brien/1)"},
        {"[SUM] = \"x\"", "=#3(SUM,x/1)"},
        {"t.Name", "t:Name"},
        {"\"/data/menu/Games.dat\".Name", "Games:Name"},
        {"'C:\\old\\Scores.DAT'.[High Score]", "Scores:High Score"},
        {"'Games.txt'.x", "Games.txt:x"},
        {"t.*", "t:*"},
        {"*", "*"},
        // Aggregates.
        {"COUNT(*)", "COUNT#25(*)"},
        {"sum(a + 1)", "sum#23(+#17(a,1/6))"},
        {"RUNSUM(a)", "RUNSUM#24(a)"},
        {"MIN(a) + MAX(b) + AVG(c)", "+#17(+#17(MIN#26(a),MAX#27(b)),AVG#28(c))"},
        // Scalar functions.
        {"UPPER(s)", "UPPER#36(s)"},
        {"lower(s)", "lower#37(s)"},
        {"LENGTH(s)", "LENGTH#53(s)"},
        {"SUBSTRING(s FROM 2 FOR 3)", "SUBSTRING#46(s,2/6,3/6)"},
        {"SUBSTRING(s FROM 2)", "SUBSTRING#46(s,2/6)"},
        {"REPLACE('a' WITH 'b' IN s)", "REPLACE#47(a/1,b/1,s)"},
        {"POS('a' IN s)", "POS#48(a/1,s)"},
        {"OCCURS('a' IN s)", "OCCURS#49(a/1,s)"},
        {"TRIM(LEADING '_' FROM s)", "TRIM#50(_/1,s)"},
        {"TRIM(TRAILING #32 FROM s)", "TRIM#51(32/1,s)"},
        {"trim(both ' ' from s)", "trim#52( /1,s)"},
        {"EXTRACT(YEAR FROM d)", "EXTRACT#55(d)"},
        {"EXTRACT(dayofweek FROM d)", "EXTRACT#59(d)"},
        {"EXTRACT(SECOND FROM d)", "EXTRACT#63(d)"},
        {"ABS(-1)", "ABS#67(-#15(1/6))"},
        {"ROUND(x TO 2)", "ROUND#68(x,2/6)"},
        {"ROUND(x)", "ROUND#68(x)"},
        {"IF(a > 1 THEN 'x' ELSE 'y')", "IF#64(>#5(a,1/6),x/1,y/1)"},
        {"IF(a, 1, 2)", "IF#64(a,1/6,2/6)"},
        {"IFNULL(a OR b THEN 0 ELSE 1)", "IFNULL#66(OR#11(a,b),0/6,1/6)"},
        {"COALESCE(a, b, 1)", "COALESCE#65(a,b,1/6)"},
        {"TEXTSEARCH('w' IN c)", "TEXTSEARCH#69(w/1,c)"},
        {"TEXTOCCURS('w' IN c)", "TEXTOCCURS#70(w/1,c)"},
        {"LASTAUTOINC(t)", "LASTAUTOINC#71(t)"},
        {"IDENT_CURRENT('t')", "IDENT_CURRENT#72(t/1)"},
        {"CAST(x AS INTEGER)", "CAST#54(x)"},
        {"CAST(x AS CHAR(10))", "CAST#54(x,10/6)"},
        // Constants.
        {"TRUE OR false", "OR#11(TRUE/4,false/4)"},
        {"NULL", "null"},
        {"CURRENT_DATE()", "CURRENT_DATE/2"},
        {"current_time", "current_time/10"},
        {"CURRENT_TIMESTAMP ( )", "CURRENT_TIMESTAMP/11"},
        {"?", "?"},
    };
    for (const TCase& c : cases) {
        // Caught here and reported with the text, so one text that fails to parse does not end the
        // loop and hide the cases after it.
        try {
            EXPECT_EQ(Show(Parse(c.text).get()), c.tree) << c.text;
        } catch (const EEngineError& e) {
            ADD_FAILURE() << c.text << ": " << e.Context[ecDetail];
        }
    }
}

// A whole number takes the first of Integer, LargeInt and Float that can hold it: 2147483647 is
// Integer, 2147483648 is LargeInt and a 30-digit number is Float. The operator nodes checked here
// already carry a data type but still have size 0.
TEST_F(ExpressionParserTest, ConstantsAndProvisionalTypes) {
    struct TCase {
        const char* text;
        uint8_t type;
        int32_t size;
        const char* bytes;  // the value, in hex
        bool isNull;
    };
    // A text constant's size is its characters plus a zero byte: '0' has size 2 and bytes 3000. #0
    // is a real character of value 0, with size 2 and not NULL, whereas '' has size 1 and is NULL.
    const TCase cases[] = {
        {"2147483647", FieldType::Integer, 4, "ffffff7f", false},
        {"2147483648", FieldType::LargeInt, 8, "0000008000000000", false},
        {"9223372036854775807", FieldType::LargeInt, 8, "ffffffffffffff7f", false},
        {"123456789012345678901234567890", FieldType::Float, 8, "", false},
        {"1.5", FieldType::Float, 8, "000000000000f83f", false},
        {".5e1", FieldType::Float, 8, "0000000000001440", false},
        {"#65", FieldType::String, 2, "4100", false},
        {"#0", FieldType::String, 2, "0000", false},
        {"'0'", FieldType::String, 2, "3000", false},
        {"''", FieldType::String, 1, "00", true},
        {"TRUE", FieldType::Boolean, 2, "0100", false},
        {"False", FieldType::Boolean, 2, "0000", false},
        {"NULL", 0, 0, "", true},
        {"a = 1", FieldType::Boolean, 0, "", false},
        {"x IN (1)", FieldType::Boolean, 0, "", false},
        {"'a' || b", FieldType::String, 0, "", false},
        {"-2.5", FieldType::Float, 0, "", false},
        {"LENGTH(s)", FieldType::Integer, 0, "", false},
        {"TEXTOCCURS('w' IN c)", FieldType::Word, 0, "", false},
        {"ROUND(2.5)", FieldType::Float, 8, "", false},
        {"CAST(x AS MONEY)", FieldType::Float, 0, "", false},
    };
    for (const TCase& c : cases) {
        TTokenTreePtr tree = Parse(c.text);
        EXPECT_EQ(tree->DataType, c.type) << c.text;
        EXPECT_EQ(tree->Size, c.size) << c.text;
        EXPECT_EQ(tree->IsNull, c.isNull) << c.text;
        if (c.bytes[0] == 0) continue;
        std::string hex;
        for (int32_t i = 0; i < tree->Size; ++i) {
            char b[3];
            std::snprintf(b, sizeof b, "%02x", tree->Value[i]);
            hex += b;
        }
        EXPECT_EQ(hex, c.bytes) << c.text;
    }
    TTokenTreePtr big = Parse("123456789012345678901234567890");
    EXPECT_DOUBLE_EQ(LoadDoubleLE(big->Value), 1.2345678901234568e29);
    // Text keeps the digits as typed, while the value holds the character itself, 41 in hex.
    EXPECT_EQ(Parse("#65")->Text, "65");
    EXPECT_EQ(Parse("CAST(x AS MONEY)")->SubType, FieldSubType::Money);
    // The clock is read when the text is parsed (a day boundary may pass in between).
    int32_t today = 0;
    ASSERT_TRUE(DateTimeToStoredDate(platform::Now(), today));
    const int32_t day = LoadI32LE(Parse("CURRENT_DATE")->Value);
    EXPECT_LE(std::abs(day - today), 1);
    const double stamp = LoadDoubleLE(Parse("CURRENT_TIMESTAMP")->Value);
    // A timestamp counts milliseconds, so dividing by 86400000 and rounding down gives the day
    // number that CURRENT_DATE holds directly.
    EXPECT_LE(std::abs(std::floor(stamp / 86400000.0) - today), 1.0);
    const int32_t msecs = LoadI32LE(Parse("CURRENT_TIME")->Value);
    EXPECT_TRUE(msecs >= 0 && msecs < 86400000);
}

// Different keywords may give one data type: DECIMAL and NUMERIC are both Bcd, and MONEY and
// AUTOINC differ from FLOAT and INTEGER by SubType alone. The type's own numbers become arguments
// 1 and 2 of the CAST node, since argument 0 is the value to convert; a number left out shows as
// nil.
TEST_F(ExpressionParserTest, DataTypes) {
    struct TCase {
        const char* type;
        uint8_t dataType;
        uint8_t subType;
        const char* arguments;  // arguments 1 and 2
    };
    const TCase cases[] = {
        {"SMALLINT", FieldType::SmallInt, 0, "nil,nil"},
        {"WORD", FieldType::Word, 0, "nil,nil"},
        {"int", FieldType::Integer, 0, "nil,nil"},
        {"INTEGER", FieldType::Integer, 0, "nil,nil"},
        {"LARGEINT", FieldType::LargeInt, 0, "nil,nil"},
        {"AUTOINC", FieldType::Integer, FieldSubType::AutoInc, "nil,nil"},
        {"DECIMAL", FieldType::Bcd, 0, "nil,nil"},
        {"DECIMAL(10)", FieldType::Bcd, 0, "10/6,nil"},
        {"NUMERIC(10, 2)", FieldType::Bcd, 0, "10/6,2/6"},
        {"FLOAT(8,2)", FieldType::Float, 0, "8/6,2/6"},
        {"MONEY", FieldType::Float, FieldSubType::Money, "nil,nil"},
        {"CHARACTER(1)", FieldType::String, 0, "1/6,nil"},
        {"CHAR(10)", FieldType::String, 0, "10/6,nil"},
        {"VARCHAR(5)", FieldType::String, 0, "5/6,nil"},
        {"BYTES(4)", FieldType::Bytes, 0, "4/6,nil"},
        {"VARBYTES(4)", FieldType::Bytes, 0, "4/6,nil"},
        {"BINARY(4)", FieldType::Bytes, 0, "4/6,nil"},
        {"VARBINARY(4)", FieldType::Bytes, 0, "4/6,nil"},
        {"DATE", FieldType::Date, 0, "nil,nil"},
        {"TIME", FieldType::Time, 0, "nil,nil"},
        {"TIMESTAMP", FieldType::TimeStamp, 0, "nil,nil"},
        {"BOOLEAN", FieldType::Boolean, 0, "nil,nil"},
        {"BOOL", FieldType::Boolean, 0, "nil,nil"},
        {"BIT", FieldType::Boolean, 0, "nil,nil"},
        {"BLOB", FieldType::Blob, FieldSubType::Binary, "nil,nil"},
        {"BLOB(10, 1)", FieldType::Blob, 0, "10/6,1/6"},
        {"LONGVARBINARY", FieldType::Blob, FieldSubType::Binary, "nil,nil"},
        {"LONGVARCHAR", FieldType::Blob, FieldSubType::Memo, "nil,nil"},
        {"MEMO", FieldType::Blob, FieldSubType::Memo, "nil,nil"},
        {"GRAPHIC", FieldType::Blob, FieldSubType::Graphic, "nil,nil"},
    };
    for (const TCase& c : cases) {
        TTokenTreePtr cast = Parse(std::string("CAST(x AS ") + c.type + ")");
        EXPECT_EQ(cast->DataType, c.dataType) << c.type;
        EXPECT_EQ(cast->SubType, c.subType) << c.type;
        EXPECT_EQ(Show(cast->GetArgument(1)) + "," + Show(cast->GetArgument(2)), c.arguments)
            << c.type;
    }
    // Optional: a word that is no data type is left for the caller.
    TTokenTreePtr node(NewToken());
    // SetText does not read a token yet. NextToken loads the first one, which a parse method
    // called directly expects to find as the current token.
    Parser.SetText("NOT NULL");
    Parser.NextToken();
    // With the last argument true an unknown word is not an error: the result is false, NOT stays
    // the current token and the node keeps type 0. In a CAST an unknown type word raises an error
    // instead.
    EXPECT_FALSE(Parser.ParseDataType(*node, AllFlags, true));
    EXPECT_TRUE(Parser.IsKeyword("NOT"));
    EXPECT_EQ(node->DataType, 0);
}

// Messages are compared whole, wording and blanks included. The symbol quoted is the one the
// parser stopped at, or '' at the end of the text. Cases about the parentheses of aggregates pass
// AllFlags, because otherwise the flag check would answer first.
TEST_F(ExpressionParserTest, ErrorMessages) {
    struct TCase {
        const char* text;
        uint8_t flags;
        const char* detail;  // the context name follows
    };
    // a = b = c fails at the second = because comparisons do not chain, and a = - -1 at the second
    // minus because one sign is accepted. Type names are reported in upper case even when typed as
    // varbinary, whereas count and foo are quoted as typed.
    const TCase cases[] = {
        // What the flags forbid.
        {"SUM(x) > 1", FilterFlags, "Aggregate functions are not allowed in "},
        {"a = ?", FilterFlags, "Parameters are not allowed in "},
        {"a IN (SELECT b FROM t)", FilterFlags, "Sub-select queries are not allowed in "},
        {"*", FilterFlags, "* (all columns) symbol is not allowed in "},
        {"t.*", FilterFlags, "* (all columns) symbol is not allowed in "},
        {"a LIKE 'x'", 0,
         "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in "},
        {"a IS NULL", 0,
         "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in "},
        // Symbols.
        {"", FilterFlags, "Unknown or unexpected symbol '' found in "},
        {"a = - -1", FilterFlags, "Unknown or unexpected symbol '-' found in "},
        {"a = 1 b", FilterFlags, "Unknown or unexpected symbol 'b' found in "},
        {"a = b = c", FilterFlags, "Unknown or unexpected symbol '=' found in "},
        {"a % b", FilterFlags, "Unknown or unexpected symbol '%' found in "},
        {"foo(1)", FilterFlags, "Unknown or unexpected function 'foo' found in "},
        {"a | b", FilterFlags,
         "Second concatenation symbol '|' expected after first concatentation symbol, instead "
         "found 'b' in "},
        {"(a = 1", FilterFlags, "Right parentheses expected, instead found '' in "},
        {"t.(", FilterFlags,
         "Symbol or string expression expected after table correlation name separator '.', "
         "instead found '(' in "},
        // Constants.
        {"#256", FilterFlags, "Character constants (#) must be within the range of 0 to 255 in "},
        {"#", FilterFlags, "Character constants (#) must be within the range of 0 to 255 in "},
        {"1.2.3", FilterFlags, "Constant '1.2.3' is not a valid number  in "},
        {"12E", FilterFlags, "Constant '12E' is not a valid number  in "},
        {"CURRENT_DATE(1)", FilterFlags,
         "Right parentheses expected after first CURRENT_DATE function parentheses, instead "
         "found '1' in "},
        {"CURRENT_TIME(", FilterFlags,
         "Right parentheses expected after first CURRENT_TIME function parentheses, instead "
         "found '' in "},
        {"CURRENT_TIMESTAMP(x)", FilterFlags,
         "Right parentheses expected after first CURRENT_TIMESTAMP function parentheses, "
         "instead found 'x' in "},
        // Predicates.
        {"x IS NOT 5", FilterFlags, "Unknown or unexpected symbol '5' found in "},
        {"x IS 5", FilterFlags, "Unknown or unexpected symbol '5' found in "},
        {"x NOT 5", FilterFlags, "Unknown or unexpected symbol '5' in "},
        {"x NOT BETWEEN 1 OR 2", FilterFlags,
         "Expected AND operator in NOT BETWEEN operator, instead found 'OR' in "},
        {"x BETWEEN 1 2", FilterFlags,
         "Expected AND operator in BETWEEN operator, instead found '2' in "},
        {"x IN 1", FilterFlags, "Expected left parentheses for IN operator, instead found '1' in "},
        {"x NOT IN 1", FilterFlags,
         "Expected left parentheses for NOT IN operator, instead found '1' in "},
        {"x IN (1, 2", FilterFlags,
         "Expected right parentheses after IN operator, instead found '' in "},
        {"x NOT IN (1 2)", FilterFlags,
         "Expected right parentheses after NOT IN operator, instead found '2' in "},
        // Aggregates.
        {"SUM x", AllFlags,
         "Left parentheses expected after aggregate function 'SUM', instead found 'x' in "},
        {"count(x", AllFlags,
         "Right parentheses expected after aggregate count function argument, instead found "
         "'' in "},
        // Scalar functions.
        {"UPPER x", FilterFlags,
         "Left parentheses expected after UPPER keyword, instead found 'x' in "},
        {"upper(x", FilterFlags,
         "Right parentheses expected after UPPER function argument, instead found '' in "},
        {"SUBSTRING(x, 1)", FilterFlags,
         "FROM keyword expected after first SUBSTRING function argument, instead found ',' in "},
        {"SUBSTRING(x FROM 1 FOR 2", FilterFlags,
         "Right parentheses expected after SUBSTRING function arguments, instead found '' in "},
        {"REPLACE(a b", FilterFlags,
         "WITH keyword expected after first REPLACE function argument, instead found 'b' in "},
        {"REPLACE(a WITH b c)", FilterFlags,
         "IN keyword expected after second REPLACE function argument, instead found 'c' in "},
        {"POS(a, b)", FilterFlags,
         "IN keyword expected after first POS function argument, instead found ',' in "},
        {"OCCURS(a IN b", FilterFlags,
         "Right parentheses expected after OCCURS function arguments, instead found '' in "},
        {"CAST(a TO INT)", FilterFlags,
         "AS keyword expected after first CAST function argument, instead found 'TO' in "},
        {"CAST(x AS VARCHAR(10)", FilterFlags,
         "Right parentheses expected after CAST function arguments, instead found '' in "},
        {"TRIM(MIDDLE ' ' FROM x)", FilterFlags,
         "LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found "
         "'MIDDLE' in "},
        {"TRIM(BOTH ' ' IN x)", FilterFlags,
         "FROM keyword expected after second TRIM function argument, instead found 'IN' in "},
        {"EXTRACT(CENTURY FROM d)", FilterFlags,
         "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, or SECOND keyword "
         "expected after EXTRACT keyword, instead found 'CENTURY' in "},
        {"EXTRACT(YEAR d)", FilterFlags,
         "FROM keyword expected after second EXTRACT function argument, instead found 'd' in "},
        {"ABS(1 2)", FilterFlags,
         "Right parentheses expected after ABS function argument, instead found '2' in "},
        {"ROUND(x TO 2", FilterFlags,
         "Right parentheses expected after ROUND function arguments, instead found '' in "},
        {"IF(a = 1 b)", FilterFlags,
         "THEN keyword or comma expected after first IF function argument, instead found 'b' "
         "in "},
        {"IF(a = 1 THEN 2 3)", FilterFlags,
         "ELSE keyword or comma expected after second IF function argument, instead found '3' "
         "in "},
        {"IFNULL(a, 1, 2", FilterFlags,
         "Right parentheses expected after IFNULL function arguments, instead found '' in "},
        {"COALESCE(a, b", FilterFlags,
         "Expected right parentheses after COALESCE expression arguments, instead found '' in "},
        {"TEXTSEARCH('x' IN c", FilterFlags,
         "Right parentheses expected after TEXTSEARCH function argument, instead found '' in "},
        {"TEXTOCCURS('x', c)", FilterFlags,
         "IN keyword expected after first TEXTOCCURS function argument, instead found ',' in "},
        {"LASTAUTOINC(t", FilterFlags,
         "Right parentheses expected after LASTAUTOINC function argument, instead found '' in "},
        {"IDENT_CURRENT(t 1)", FilterFlags,
         "Right parentheses expected after IDENT_CURRENT function argument, instead found '1' "
         "in "},
        // Data types.
        {"CAST(x AS CHAR)", FilterFlags,
         "Left parentheses expected after CHAR data type, instead found ')' in "},
        {"CAST(x AS varbinary)", FilterFlags,
         "Left parentheses expected after VARBINARY data type, instead found ')' in "},
        {"CAST(x AS VARCHAR(10 20))", FilterFlags,
         "Right parentheses expected after VARCHAR data type arguments, instead found '20' in "},
        {"CAST(x AS DECIMAL(10 2))", FilterFlags,
         "Comma expected after first DECIMAL argument, instead found '2' in "},
        {"CAST(x AS NUMERIC(10, 2 3))", FilterFlags,
         "Right parentheses expected after NUMERIC data type arguments, instead found '3' in "},
        {"CAST(x AS FLOAT(10 2))", FilterFlags,
         "Comma expected after first FLOAT argument, instead found '2' in "},
        {"CAST(x AS BLOB(10))", FilterFlags,
         "Comma expected after first BLOB argument, instead found ')' in "},
        {"CAST(x AS BLOB(10, 1 2))", FilterFlags,
         "Right parentheses expected after BLOB data type arguments, instead found '2' in "},
        {"CAST(x AS STRING)", FilterFlags,
         "SQL data type keyword expected, instead found 'STRING' in "},
    };
    // The same texts run with the settings of a filter and of an SQL statement. The wording must
    // stay the same, with just the error code and the closing context name changing.
    const std::pair<uint16_t, const char*> owners[] = {{QUARNE_INVALIDFILTER, FilterContextName},
                                                       {QUARNE_SQLPARSE, SqlContextName}};
    for (const auto& [code, context] : owners) {
        Parser.ErrorCode = code;
        Parser.ContextName = context;
        for (const TCase& c : cases) {
            // Clears the code left by the case before, so a text that unexpectedly parses cannot
            // pass the second check with an old value.
            LastCode = 0;
            EXPECT_EQ(ErrorOf(c.text, c.flags), std::string(c.detail) + context) << c.text;
            EXPECT_EQ(LastCode, code) << c.text;
        }
    }
}

// The detail holds at most 255 characters: the 32 up to and including the opening quote leave room
// for 223 of the 300 f's, and the closing quote and context name are lost. The table name goes
// into ErrorMessage and not into the detail.
TEST_F(ExpressionParserTest, ErrorsNameTheTableAndAreCutTo255Characters) {
    Parser.TableName = "Games";
    try {
        Parse(std::string(300, 'f') + "(1)", FilterFlags);
        FAIL();
    } catch (const EEngineError& e) {
        EXPECT_EQ(e.Context[ecDetail],
                  ("Unknown or unexpected function '" + std::string(300, 'f')).substr(0, 255));
        // Starting at 0, rfind can match at the very beginning alone, which makes this a
        // starts-with test.
        EXPECT_EQ(e.ErrorMessage.rfind("Filter error for the table 'Games' - Unknown", 0), 0u);
    }
}

// A statement that records its parameters and reads a sub-select as the tokens up to the
// closing parenthesis.
class TFakeStatement : public TExpressionStatementHooks {
public:
    // Entered with SELECT as the current token. It counts parentheses so that WHERE (y) does not
    // end the sub-select early, and stops on the unmatched right parenthesis without consuming it,
    // because the caller checks for that one. The end of the text stops it as well, which leaves
    // the parser to report the missing parenthesis.
    TDataQuery* ParseSubSelect(TExpressionParser& parser) override {
        EXPECT_TRUE(parser.IsKeyword("SELECT"));
        int open = 0;
        while (parser.TokenKind() != LexTokenKind::EndOfText &&
               (open > 0 || parser.TokenKind() != ')')) {
            open += parser.TokenKind() == '(' ? 1 : parser.TokenKind() == ')' ? -1 : 0;
            parser.NextToken();
        }
        return Query();
    }
    // Keeps plain pointers; the nodes belong to the parsed tree.
    void AddParameter(TExpToken* node) override { Parameters.push_back(node); }
    // The address of Marker serves as a recognisable query pointer. It is there to be compared and
    // must not be dereferenced, since no TDataQuery lives at that address.
    TDataQuery* Query() { return reinterpret_cast<TDataQuery*>(&Marker); }

    std::vector<TExpToken*> Parameters;

private:
    int Marker = 0;
};

// The parser hands both ? nodes to the statement in text order and leaves reading the SELECT to
// it. A sub-select changes the code of IN from 33 to 34 and that of NOT IN from 44 to 45.
TEST_F(ExpressionParserTest, StatementGetsSubSelectsAndParametersInOrder) {
    TFakeStatement statement;
    Parser.Statement = &statement;
    TTokenTreePtr tree =
        Parse("? = a AND b IN (SELECT x FROM t WHERE (y)) AND c NOT IN (select z) AND d = ?");
    EXPECT_EQ(Show(tree.get()),
              "AND#10(AND#10(AND#10(=#3(?,a),IN#34(b,SELECT#0())),NOT IN#45(c,SELECT#0())),"
              "=#3(d,?))");
    ASSERT_EQ(statement.Parameters.size(), 2u);
    // The tree leans left over three ANDs: going down Left three times reaches ? = a, whose Left
    // is the first parameter. The last comparison hangs directly under the root.
    EXPECT_EQ(statement.Parameters[0], tree->Left->Left->Left->Left);
    EXPECT_EQ(statement.Parameters[1], tree->Right->Right);
    const TExpToken* in = tree->Left->Left->Right;
    EXPECT_EQ(in->GetArgument(1)->Kind, ExpNodeKind::SubSelect);
    EXPECT_EQ(in->GetArgument(1)->SubQuery, statement.Query());
    // Without the sub-select flag the statement is not asked.
    EXPECT_EQ(ErrorOf("b IN (SELECT x)", AllFlags & ~ExpParseFlag::SubSelects),
              "Sub-select queries are not allowed in filter expression");
    // The fake stops at the end of the text, and the check after a sub-select has its own wording,
    // with for where the check after a value list says after.
    EXPECT_EQ(ErrorOf("x NOT IN (SELECT y", AllFlags),
              "Expected right parentheses for NOT IN operator, instead found '' in filter "
              "expression");
}

// Flags of 0 forbid the extended predicates, but the condition of IF permits them on its own; the
// first argument of IFNULL does not. The recognisers look at the shape of the tree:
// IsUpperOfColumn wants UPPER directly over a column, so a constant or LOWER gives false.
TEST_F(ExpressionParserTest, IfConditionAllowsPredicatesAndRecognisers) {
    EXPECT_EQ(Show(Parse("IF(a LIKE 'x' THEN 1 ELSE 2)", 0).get()),
              "IF#64(LIKE#32(a,x/1),1/6,2/6)");
    EXPECT_NE(ErrorOf("IFNULL(a LIKE 'x', 1, 2)", 0), "");
    EXPECT_TRUE(IsUpperOfColumn(Parse("UPPER(Name)").get()));
    EXPECT_FALSE(IsUpperOfColumn(Parse("UPPER('x')").get()));
    EXPECT_FALSE(IsUpperOfColumn(Parse("LOWER(Name)").get()));
    EXPECT_TRUE(IsTextSearch(Parse("TEXTSEARCH('w' IN c)").get()));
    EXPECT_FALSE(IsTextSearch(Parse("TEXTOCCURS('w' IN c)").get()));
    // The name is matched without regard to letter case, and 0 means that it is no aggregate.
    EXPECT_EQ(AggregateCodeOfName("avg"), ExpFunctionCode::Avg);
    EXPECT_EQ(AggregateCodeOfName("TOTAL"), 0);
}

// Two things can get deep: the recursion of the parser, through parentheses and function calls,
// and the tree itself, through long chains parsed in a loop. Both must stop at MaxTokenTreeDepth
// with the same error.
TEST_F(ExpressionParserTest, NestingIsBoundedByTheDepthLimit) {
    // Parentheses add no node to the tree, yet each pair costs a level and the a inside needs one
    // too, so MaxTokenTreeDepth - 1 pairs pass and one more fails.
    const auto nested = [](int depth) {
        return std::string(depth, '(') + "a" + std::string(depth, ')');
    };
    // A chain of n terms makes a tree n levels high: a + a + a becomes +(+(a,a),a), which has
    // three.
    const auto chain = [](int terms) {
        std::string text = "a";
        for (int i = 1; i < terms; ++i)
            text += " + a";
        return text;
    };
    const std::string tooDeep = "Expression nested too deeply in filter expression";
    EXPECT_EQ(ErrorOf(nested(MaxTokenTreeDepth - 1), FilterFlags), "");
    EXPECT_EQ(ErrorOf(nested(MaxTokenTreeDepth), FilterFlags), tooDeep);
    // Far beyond the limit, so the error has to come on the way in, before 200000 nested calls
    // could exhaust the stack.
    EXPECT_EQ(ErrorOf(nested(200000), FilterFlags), tooDeep);
    // A second sign in a row is refused, so this text ends at its second character without going
    // deep.
    EXPECT_EQ(ErrorOf(std::string(100000, '-') + "a", FilterFlags),
              "Unknown or unexpected symbol '-' found in filter expression");
    std::string functions;
    for (int i = 0; i < 5000; ++i)
        functions += "UPPER(";
    EXPECT_EQ(ErrorOf(functions + "a", FilterFlags), tooDeep);
    // Chains are loops, but their trees are as deep as they are long.
    EXPECT_EQ(ErrorOf(chain(MaxTokenTreeDepth), FilterFlags), "");
    EXPECT_EQ(ErrorOf(chain(MaxTokenTreeDepth + 1), FilterFlags), tooDeep);
    // A statement parser may enter at any level.
    Parser.SetText(chain(MaxTokenTreeDepth + 1));
    Parser.NextToken();
    EXPECT_THROW(Parser.ParseAdditive(FilterFlags), EEngineError);
    Parser.SetText("(" + chain(MaxTokenTreeDepth + 1) + ")");
    Parser.NextToken();
    EXPECT_THROW(Parser.ParsePrimary(FilterFlags), EEngineError);
    EXPECT_EQ(ErrorOf(chain(MaxTokenTreeDepth), FilterFlags), "");  // the count is back at 0

    // Every level that builds a chain in a loop, and the levels above it that hand the chain
    // on unchanged or wrap it in one more node.
    struct TChainCase {
        const char* before;
        const char* join;
        const char* after;
        int wrapping;  // nodes the text adds above the chain
    };
    // In NOT a AND a AND a the NOT holds the first a alone, but that a is the deepest leaf, so the
    // height still grows by one, just as it does when OR or = stands above the chain. The longest
    // chain allowed is then one term shorter.
    const TChainCase cases[] = {
        {"", " * ", "", 0},          {"", " / ", "", 0},       {"", " - ", "", 0},
        {"", " || ", "", 0},         {"", " AND ", "", 0},     {"", " OR ", "", 0},
        {"NOT ", " AND ", "", 1},    {"-", " * ", "", 1},      {"b = ", " + ", "", 1},
        {"", " + ", " = b", 1},      {"", " AND ", " OR b", 1}, {"b OR ", " AND ", "", 1},
        {"UPPER(", " + ", ")", 1},
    };
    for (const TChainCase& c : cases) {
        const auto text = [&](int terms) {
            std::string chained = "a";
            for (int i = 1; i < terms; ++i)
                chained += std::string(c.join) + "a";
            return std::string(c.before) + chained + c.after;
        };
        // Tested at the exact edge: the longest chain passes and one term more fails, which
        // catches a level that counts a node twice or not at all.
        const int longest = MaxTokenTreeDepth - c.wrapping;
        EXPECT_EQ(ErrorOf(text(longest), FilterFlags), "") << c.before << c.join << c.after;
        EXPECT_EQ(ErrorOf(text(longest + 1), FilterFlags), tooDeep)
            << c.before << c.join << c.after;
    }
}

// Parsed trees through the byte forms.

// The payloads of one record's items, from offset at.
std::vector<std::string> RecordItems(const std::vector<uint8_t>& buffer, size_t at, int count) {
    // An item is a four-byte little-endian length followed by that many bytes, so the next one
    // starts 4 + length further on. The count has to match the form, 18 with argument lists and 17
    // in the older one, because nothing here checks for the end of the buffer.
    std::vector<std::string> items;
    for (int i = 0; i < count; ++i) {
        const uint32_t length = LoadU32LE(buffer.data() + at);
        items.emplace_back(reinterpret_cast<const char*>(buffer.data() + at + 4), length);
        at += 4 + length;
    }
    return items;
}

// An item of another length gives UINT32_MAX, which matches none of the expected numbers, so the
// check fails instead of reading past the item.
uint32_t U32(const std::string& item) {
    return item.size() == 4 ? LoadU32LE(item.data()) : UINT32_MAX;
}

TEST_F(ExpressionParserTest, SmallTreeBytesInBothForms) {
    // "=" over the column a and the integer 1: records of 106 bytes plus text, column name
    // and value in the argument-list form, one item (8 bytes) fewer in the older form.
    TTokenTreePtr tree = Parse("a = 1");
    std::vector<uint8_t> lists, older;
    // The = node has one byte of text: 106 + 1 = 107. The column holds a as text and as name: 108.
    // The constant has one byte of text and a four-byte value: 111. So the left record starts at
    // 107 and the right one at 107 + 108 = 215.
    ASSERT_EQ(WriteTokenTreeWithLists(tree.get(), lists), 107 + 108 + 111);
    const std::vector<std::string> root = RecordItems(lists, 0, 18);
    EXPECT_EQ(root[0], "=");
    EXPECT_EQ(root[1], std::string(1, ExpNodeKind::Binary));
    EXPECT_EQ(root[2], std::string(1, ExpOpCode::Equal));
    EXPECT_EQ(root[11], std::string(1, FieldType::Boolean));
    // Links travel as byte offsets from the start of the buffer. 0 can mean no link, because the
    // root lies there and is nobody's child.
    EXPECT_EQ(U32(root[14]), 107u);  // left
    EXPECT_EQ(U32(root[15]), 215u);  // right
    EXPECT_EQ(U32(root[16]), 0u);    // argument count
    EXPECT_EQ(U32(root[17]), 0u);    // first argument
    const std::vector<std::string> left = RecordItems(lists, 107, 18);
    EXPECT_EQ(left[0], "a");
    EXPECT_EQ(left[4], "a");
    const std::vector<std::string> right = RecordItems(lists, 215, 18);
    EXPECT_EQ(U32(right[6]), 4u);
    EXPECT_EQ(right[7], std::string("\x01\0\0\0", 4));
    // Called before the older form is written, since that form has links and no argument list. It
    // works on the tree itself, so it comes after the list form has been written.
    LinkArgumentChains(tree.get());
    ASSERT_EQ(WriteTokenTree(tree.get(), older), 99 + 100 + 103);
    const std::vector<std::string> olderRoot = RecordItems(older, 0, 17);
    EXPECT_EQ(U32(olderRoot[14]), 99u);
    EXPECT_EQ(U32(olderRoot[15]), 199u);
    EXPECT_EQ(U32(olderRoot[16]), 0u);  // third
}

// The older form read back by its offsets: text(left,right,third).
std::string ShowOlderForm(const std::vector<uint8_t>& buffer, uint32_t at) {
    const std::vector<std::string> items = RecordItems(buffer, at, 17);
    std::string s = items[0];
    std::string children;
    for (const int i : {14, 15, 16}) {
        const uint32_t child = U32(items[i]);
        if (child != 0) children += (children.empty() ? "" : ",") + ShowOlderForm(buffer, child);
    }
    return children.empty() ? s : s + "(" + children + ")";
}

// Arguments move into the node's links, and further ones hang one under the other: IN(x,1(2(3)))
// has x and 1 as its operands, with 2 under 1 and 3 under 2. For REPLACE, POS and TRIM the text
// worked on moves to the front, although the list keeps it last. IF fits into its three links and
// needs no chain.
TEST_F(ExpressionParserTest, OlderFormCarriesArgumentsAsLinks) {
    struct TCase {
        const char* text;
        const char* older;
    };
    const TCase cases[] = {
        {"x IN (1, 2, 3)", "IN(x,1(2(3)))"},
        {"x NOT BETWEEN 1 AND 2", "NOT BETWEEN(x,1(2))"},
        {"a = 1 OR UPPER(s) LIKE 'A%'", "OR(=(a,1),LIKE(UPPER(s),A%))"},
        {"SUBSTRING(s FROM 2 FOR 3)", "SUBSTRING(s,2(3))"},
        {"REPLACE('a' WITH 'b' IN s)", "REPLACE(s,a(b))"},
        {"POS('a' IN s)", "POS(s,a)"},
        {"TRIM(LEADING '_' FROM s)", "TRIM(s,_)"},
        {"IF(c THEN 1 ELSE 2)", "IF(c,1,2)"},
        {"ROUND(x TO 2)", "ROUND(x,2)"},
        {"CAST(x AS CHAR(10))", "CAST(x,10)"},
        {"LENGTH(SUBSTRING(s FROM 1))", "LENGTH(SUBSTRING(s,1))"},
        {"COALESCE(a, b)", "COALESCE"},  // the list stays and does not travel
    };
    for (const TCase& c : cases) {
        TTokenTreePtr tree = Parse(c.text);
        LinkArgumentChains(tree.get());
        std::vector<uint8_t> older;
        ASSERT_GT(WriteTokenTree(tree.get(), older), 0);
        EXPECT_EQ(ShowOlderForm(older, 0), c.older) << c.text;
    }
    // An IN value with a right operand of its own cannot be chained without losing it.
    TTokenTreePtr tree = Parse("x IN (a + 1, 2)");
    // The right link of a + 1 already holds 1, so hanging the next value, 2, there would overwrite
    // it. The refusal must leave the tree as it was, which the comparison after it confirms.
    EXPECT_THROW(LinkArgumentChains(tree.get()), EEngineError);
    EXPECT_EQ(Show(tree.get()), "IN#33(x,+#17(a,1/6),2/6)");
}

// Writes each tree in the list form, reads it back and then writes the copy in the older form. The
// values in the IN list here have no right operand of their own, as the linking step would throw
// otherwise.
TEST_F(ExpressionParserTest, ParsedTreesRoundTripThroughBothForms) {
    const char* texts[] = {
        "a = 1 OR NOT (b < > 'x' AND c IS NOT NULL)",
        "x IN (1, 2.5, 'three') AND y NOT BETWEEN -1 AND 2147483648",
        "SUBSTRING(UPPER(s) FROM 2 FOR LENGTH(t)) || TRIM(BOTH #32 FROM u) LIKE 'a%'",
        "IF(a > 1 THEN REPLACE('a' WITH 'b' IN s) ELSE CAST(n AS VARCHAR(10)))",
        "ROUND(ABS(n) TO 2) + EXTRACT(MONTH FROM d) * POS('x' IN s)",
        "COALESCE(a, IFNULL(b, 0, 1), TEXTOCCURS('w' IN c)) > TRUE",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        TTokenTreePtr tree = Parse(text);
        std::vector<uint8_t> buffer;
        const int32_t written = WriteTokenTreeWithLists(tree.get(), buffer);
        TExpToken* back = nullptr;
        // The reader reports how many bytes it used; a number other than the written length means
        // that the two sides disagree about the layout.
        ASSERT_EQ(ReadTokenTree(buffer.data(), written, back), written);
        TTokenTreePtr guard(back);
        // Compared before the linking step, which rearranges the copy.
        ExpectSameTravellingTree(tree.get(), back);
        LinkArgumentChains(back);
        std::vector<uint8_t> older;
        const int32_t olderBytes = WriteTokenTree(back, older);
        // Each record of the older form is four bytes shorter, and COALESCE keeps its list
        // (the older form drops it), so the older form is never longer.
        EXPECT_GT(olderBytes, 0);
        EXPECT_LT(olderBytes, written);
    }
}

}  // namespace
}  // namespace quarne
