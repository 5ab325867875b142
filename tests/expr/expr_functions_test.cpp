/*
 * Builds expression trees by hand, evaluates them and compares the resulting value nodes with
 * expected texts, numbers and truth values. The helpers give a node the result type and size that
 * binding would otherwise set; the fixture's Run takes the tree over, evaluates it through a
 * record and hands back a separate value node. Large groups of cases sit in tables of name, tree
 * builder and expected result, walked by one loop. Smaller tests use numbered record nodes to see
 * which operands were read, and fake owners to see where text searches and auto-increment values
 * come from.
 */
#include "engine/expr/expr_functions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/expr/column_source.h"
#include "engine/storage/date_rules.h"
#include "engine/storage/field_types.h"
#include "tests/expr/tree_builders.h"
#include "tests/expr/value_builders.h"

namespace quarne {
namespace {

using namespace test;
namespace F = ExpFunctionCode;
namespace Op = ExpOpCode;
namespace T = FieldType;

// A function node typed as the binder types it.
TExpToken* Fn(uint8_t code, uint8_t type, int32_t size, std::initializer_list<TExpToken*> args,
              uint8_t scale = 0) {
    TExpToken* n = Function(code, "FN", args);
    // No binder runs in these tests, so type, size and scale are set by hand. A text size counts
    // one byte beyond the characters: SUBSTRING of a six-character text gets 7, CHAR(5) gets 6.
    n->DataType = type;
    n->SetSize(size);
    n->Scale = scale;
    return n;
}

TExpToken* Pred(uint8_t code, std::initializer_list<TExpToken*> args) {
    TExpToken* n = Predicate(code, "PRED", args);
    n->DataType = T::Boolean;
    n->SetSize(2);
    return n;
}

int32_t DayOf(int year, int month, int day) {
    int32_t stored = 0;
    EXPECT_TRUE(DateTimeToStoredDate(platform::EncodeDate(year, month, day), stored));
    return stored;
}

// Fixture that keeps the evaluated trees alive. Owned is declared after Rec and is therefore
// destroyed before it, so the trees go while the record and the base fixture still exist.
class ExprFunctionsTest : public TPoolFixture {
protected:
    TValueRecord Rec;
    // Takes ownership of the tree before evaluating it, so the tree is freed even when Evaluate
    // throws. The result is an owner of its own and can be dropped independently of the tree.
    TTokenTreePtr Run(TExpToken* tree) {
        Owned.emplace_back(tree);
        return Rec.Evaluate(tree);
    }
    std::vector<TTokenTreePtr> Owned;
};

struct TTextCase {
    const char* name;
    std::function<TExpToken*()> tree;
    const char* expected;  // nullptr: NULL
};

// An empty text result counts as NULL here: a start past the end, a negative length, and a
// replacement or trim that leaves nothing expect IsNull 1 together with empty text.
TEST_F(ExprFunctionsTest, StringFunctions) {
    const std::string longText(300, 'z');
    const TTextCase cases[] = {
        {"SUBSTRING FROM 3 FOR 2",
         [] {
             return Fn(F::Substring, T::String, 7, {StrV("abcdef"), IntV(3), IntV(2)});
         },
         "cd"},
        {"SUBSTRING FROM 0",
         [] {
             // A start below 1 is moved to 1 and the length is kept whole, giving ab. Counting
             // from position 0, as standard SQL does, would leave just a.
             return Fn(F::Substring, T::String, 7, {StrV("abcdef"), IntV(0), IntV(2)});
         },
         "ab"},
        {"SUBSTRING FROM 10",
         [] {
             return Fn(F::Substring, T::String, 7, {StrV("abcdef"), IntV(10)});
         },
         nullptr},
        {"SUBSTRING without FOR",
         [] {
             return Fn(F::Substring, T::String, 7, {StrV("abcdef"), IntV(4)});
         },
         "def"},
        {"SUBSTRING FOR -1",
         [] {
             return Fn(F::Substring, T::String, 7, {StrV("abcdef"), IntV(2), IntV(-1)});
         },
         nullptr},
        {"SUBSTRING FOR huge",
         [] {
             // Start plus length, 2 + 2147483647, does not fit in 32 bits; the end has to be
             // limited to the text without that sum wrapping round.
             return Fn(F::Substring, T::String, 7, {StrV("abcdef"), IntV(2), IntV(INT32_MAX)});
         },
         "bcdef"},
        {"SUBSTRING FROM min FOR huge",
         [] {
             // The start is raised to 1 before the length is applied. Adding the two arguments
             // first would give -1 and so an empty result.
             return Fn(F::Substring, T::String, 7,
                       {StrV("abcdef"), IntV(INT32_MIN), IntV(INT32_MAX)});
         },
         "abcdef"},
        {"SUBSTRING of NULL",
         [] {
             return Fn(F::Substring, T::String, 7, {StrV("", true), IntV(1)});
         },
         nullptr},
        {"REPLACE",
         [] {
             // The arguments come as search text, replacement, then the text worked on. The three
             // a's each become bb, so the nine-character result outgrows the declared size of 7
             // and must not be cut to it.
             return Fn(F::Replace, T::String, 7, {StrV("a"), StrV("bb"), StrV("banana")});
         },
         "bbbnbbnbb"},
        {"REPLACE to empty",
         [] {
             return Fn(F::Replace, T::String, 4, {StrV("a"), StrV(""), StrV("aaa")});
         },
         nullptr},
        {"REPLACE with NULL search",
         [] {
             return Fn(F::Replace, T::String, 4, {StrV("", true), StrV("x"), StrV("abc")});
         },
         "abc"},
        {"TRIM BOTH",
         [] {
             return Fn(F::TrimBoth, T::String, 6, {StrV(" "), StrV("  x  ")});
         },
         "x"},
        {"TRIM LEADING",
         [] {
             return Fn(F::TrimLeading, T::String, 6, {StrV(" "), StrV("  x  ")});
         },
         "x  "},
        {"TRIM TRAILING",
         [] {
             return Fn(F::TrimTrailing, T::String, 6, {StrV(" "), StrV("  x  ")});
         },
         "  x"},
        {"TRIM of only the character",
         [] {
             return Fn(F::TrimBoth, T::String, 4, {StrV("*"), StrV("***")});
         },
         nullptr},
        {"UPPER", [] { return Fn(F::Upper, T::String, 4, {StrV("abc")}); }, "ABC"},
        {"LOWER", [] { return Fn(F::Lower, T::String, 4, {StrV("AbC")}); }, "abc"},
        {"IFNULL of NULL",
         [] {
             // IFNULL takes three arguments here and picks between the last two: x when the first
             // is NULL, y when it holds a value. The tested value itself is not returned.
             return Fn(F::IfNull, T::String, 2, {NullV(T::Integer), StrV("x"), StrV("y")});
         },
         "x"},
        {"IFNULL of a value",
         [] {
             return Fn(F::IfNull, T::String, 2, {IntV(1), StrV("x"), StrV("y")});
         },
         "y"},
        {"CAST to CHAR(5) cuts",
         [] { return Fn(F::Cast, T::String, 6, {StrV("abcdefghijklmnopqrstuvwxyz0123")}); },
         "abcde"},
        {"CAST of 12 to CHAR(10)", [] { return Fn(F::Cast, T::String, 11, {IntV(12)}); }, "12"},
        {"CAST of NULL", [] { return Fn(F::Cast, T::String, 11, {NullV(T::Integer)}); }, nullptr},
    };
    for (const TTextCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTokenTreePtr value = Run(c.tree());
        if (c.expected == nullptr) {
            EXPECT_EQ(value->IsNull, 1);
            EXPECT_EQ(TextOf(*value), "");
        } else {
            EXPECT_EQ(value->IsNull, 0);
            EXPECT_EQ(TextOf(*value), c.expected);
        }
    }
    // Sizes follow the text, never a length argument.
    TTokenTreePtr huge =
        Run(Fn(F::Substring, T::String, 7, {StrV("abcdef"), IntV(2), IntV(INT32_MAX)}));
    EXPECT_EQ(huge->Size, 6);
    TTokenTreePtr replaced =
        Run(Fn(F::Replace, T::String, 7, {StrV("a"), StrV("bb"), StrV("banana")}));
    EXPECT_EQ(replaced->Size, 10);
    TTokenTreePtr memo = Run(Fn(F::Upper, T::Blob, 8, {MemoV(longText)}));
    EXPECT_EQ(TextOf(*memo), std::string(300, 'Z'));
}

struct TNumberCase {
    const char* name;
    std::function<TExpToken*()> tree;
    bool isNull;
    long double expected;  // integers, floats; BCD: the currency count
};

TEST_F(ExprFunctionsTest, NumberResults) {
    // 1899-12-31 is a Sunday and the last day of a non-leap year, so one date serves the expected
    // weekday 7, month 12, day 31 and day of year 365.
    const int32_t sunday = Day18991230 + 1;  // 1899-12-31
    // Milliseconds of day 738000 at 13:45:30.5. The half second shows that SECOND drops the
    // fraction: 30 is expected, not 31.
    const double afternoon = 738000 * MsecsPerDay + ((13 * 60 + 45) * 60 + 30) * 1000.0 + 500;
    // A time carries no date, so YEAR gives 0, yet DAYOFWEEK gives 6, the Saturday 1899-12-30.
    // 2019-12-31 is in week 53, whereas ISO numbering puts it in week 1 of 2020. ABS of INT32_MIN
    // stays as it is because 2147483648 has no signed 32-bit form.
    const TNumberCase cases[] = {
        {"POS",
         [] {
             return Fn(F::Pos, T::Integer, 4, {StrV("na"), StrV("banana")});
         },
         false, 3},
        {"POS absent",
         [] {
             return Fn(F::Pos, T::Integer, 4, {StrV("x"), StrV("banana")});
         },
         false, 0},
        {"POS in NULL",
         [] {
             return Fn(F::Pos, T::Integer, 4, {StrV("x"), StrV("", true)});
         },
         true, 0},
        {"OCCURS",
         [] {
             return Fn(F::Occurs, T::Integer, 4, {StrV("na"), StrV("banana")});
         },
         false, 2},
        {"LENGTH", [] { return Fn(F::Length, T::Integer, 4, {StrV("hello")}); }, false, 5},
        {"LENGTH of NULL", [] { return Fn(F::Length, T::Integer, 4, {StrV("", true)}); }, true, 0},
        {"DAYOFWEEK of a Sunday",
         [=] { return Fn(F::ExtractDayOfWeek, T::Integer, 4, {DateV(sunday)}); }, false, 7},
        {"YEAR", [=] { return Fn(F::ExtractYear, T::Integer, 4, {DateV(sunday)}); }, false, 1899},
        {"MONTH", [=] { return Fn(F::ExtractMonth, T::Integer, 4, {DateV(sunday)}); }, false, 12},
        {"DAY", [=] { return Fn(F::ExtractDay, T::Integer, 4, {DateV(sunday)}); }, false, 31},
        {"DAYOFYEAR", [=] { return Fn(F::ExtractDayOfYear, T::Integer, 4, {DateV(sunday)}); },
         false, 365},
        {"WEEK", [] { return Fn(F::ExtractWeek, T::Integer, 4, {DateV(DayOf(2019, 12, 31))}); },
         false, 53},
        {"HOUR of a date", [=] { return Fn(F::ExtractHour, T::Integer, 4, {DateV(sunday)}); },
         false, 0},
        {"YEAR of a time", [] { return Fn(F::ExtractYear, T::Integer, 4, {TimeV(5000)}); }, false,
         0},
        {"DAYOFWEEK of a time",
         [] { return Fn(F::ExtractDayOfWeek, T::Integer, 4, {TimeV(5000)}); }, false, 6},
        {"HOUR", [=] { return Fn(F::ExtractHour, T::Integer, 4, {StampV(afternoon)}); }, false, 13},
        {"MINUTE", [=] { return Fn(F::ExtractMinute, T::Integer, 4, {StampV(afternoon)}); }, false,
         45},
        {"SECOND", [=] { return Fn(F::ExtractSecond, T::Integer, 4, {StampV(afternoon)}); }, false,
         30},
        {"SECOND rounds to milliseconds",
         [] {
             // 59999.6 ms rounds to 60000, a full minute, so the second is 0. Cutting the fraction
             // off first would give 59.
             return Fn(F::ExtractSecond, T::Integer, 4, {StampV(738000 * MsecsPerDay + 59999.6)});
         },
         false, 0},
        {"SECOND of a time", [] { return Fn(F::ExtractSecond, T::Integer, 4, {TimeV(61000)}); },
         false, 1},
        {"EXTRACT of NULL", [] { return Fn(F::ExtractDay, T::Integer, 4, {NullV(T::Date)}); }, true,
         0},
        {"IF NULL condition",
         [] {
             // A NULL condition counts as false and takes the last argument; the node is typed
             // Integer, so the float 2.5 arrives as 2.
             return Fn(F::If, T::Integer, 4, {NullV(T::Boolean, 2), IntV(1), FloatV(2.5)});
         },
         false, 2},
        {"IF TRUE",
         [] {
             return Fn(F::If, T::Integer, 4, {BoolV(true), IntV(1), FloatV(2.5)});
         },
         false, 1},
        {"COALESCE",
         [] {
             return Fn(F::Coalesce, T::Integer, 4, {NullV(T::Integer), NullV(T::Integer), IntV(9)});
         },
         false, 9},
        {"COALESCE all NULL",
         [] {
             return Fn(F::Coalesce, T::Integer, 4, {NullV(T::Integer), NullV(T::Integer)});
         },
         true, 0},
        {"ABS int", [] { return Fn(F::Abs, T::Integer, 4, {IntV(-5)}); }, false, 5},
        {"ABS int min stays", [] { return Fn(F::Abs, T::Integer, 4, {IntV(INT32_MIN)}); }, false,
         INT32_MIN},
        {"ABS small", [] { return Fn(F::Abs, T::SmallInt, 2, {SmallV(-300)}); }, false, 300},
        {"ABS large", [] { return Fn(F::Abs, T::LargeInt, 8, {LargeV(-(1LL << 40))}); }, false,
         static_cast<long double>(1LL << 40)},
        {"ABS float", [] { return Fn(F::Abs, T::Float, 8, {FloatV(-2.5)}); }, false, 2.5},
        {"ABS BCD", [] { return Fn(F::Abs, T::Bcd, BcdSize, {BcdV(-12500, 2)}, 2); }, false, 12500},
        {"ABS NULL", [] { return Fn(F::Abs, T::Integer, 4, {NullV(T::Integer)}); }, true, 0},
        {"ROUND 2.5", [] { return Fn(F::Round, T::Float, 8, {FloatV(2.5)}); }, false, 3},
        {"ROUND -2.5", [] { return Fn(F::Round, T::Float, 8, {FloatV(-2.5)}); }, false, -3},
        {"ROUND to 2",
         [] {
             return Fn(F::Round, T::Float, 8, {FloatV(1.2351), IntV(2)});
         },
         false, 1.24},
        {"ROUND BCD to 2",
         [] {
             // The BCD count is in ten-thousandths: 12350 is 1.235, and rounding to two places
             // gives 1.24, counted as 12400 with the scale still 4.
             return Fn(F::Round, T::Bcd, BcdSize, {BcdV(12350, 4), IntV(2)}, 4);
         },
         false, 12400},
        {"CAST '12' to INTEGER", [] { return Fn(F::Cast, T::Integer, 4, {StrV("12")}); }, false,
         12},
        {"CAST 3.75 to BCD", [] { return Fn(F::Cast, T::Bcd, BcdSize, {FloatV(3.75)}, 2); }, false,
         37500},
        {"SUM gives its argument", [] { return Fn(F::Sum, T::Integer, 4, {IntV(31)}); }, false, 31},
        {"TEXTOCCURS without a source",
         [] {
             // Without a source on the text node the count is 0, even though w occurs twice in the
             // text: the counting is left to the column's owner.
             return Fn(F::TextOccurs, T::Integer, 4, {StrV("w"), StrV("w w")});
         },
         false, 0},
        {"LASTAUTOINC without a source",
         [] { return Fn(F::LastAutoInc, T::Integer, 4, {StrV("T")}); }, false, 0},
    };
    for (const TNumberCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTokenTreePtr value = Run(c.tree());
        ASSERT_EQ(value->IsNull, c.isNull ? 1 : 0);
        if (c.isNull) continue;
        switch (value->DataType) {
            case T::Float:
                EXPECT_DOUBLE_EQ(LoadDoubleLE(value->Value), static_cast<double>(c.expected));
                break;
            case T::Bcd:
                EXPECT_EQ(BcdCount(*value), static_cast<int64_t>(c.expected));
                // The low six bits of the second BCD byte hold the number of decimals and must
                // agree with the node's Scale.
                EXPECT_EQ(value->Value[1] & 0x3F, value->Scale);
                break;
            case T::SmallInt:
                EXPECT_EQ(static_cast<int16_t>(LoadU16LE(value->Value)), c.expected);
                break;
            case T::LargeInt:
                EXPECT_EQ(static_cast<int64_t>(LoadU64LE(value->Value)),
                          static_cast<int64_t>(c.expected));
                break;
            default:
                EXPECT_EQ(LoadI32LE(value->Value), static_cast<int32_t>(c.expected));
                break;
        }
    }
}

// The nodes are numbered in the order they are added: 1 for the condition, 2 and 3 for the
// branches. With a false condition Reads must be 1 and 3, which proves that the branch not taken
// was not read.
TEST_F(ExprFunctionsTest, IfEvaluatesOneBranchOnly) {
    TExpToken* cond = Rec.Add(BoolV(false));
    TExpToken* yes = Rec.Add(IntV(1));
    TExpToken* no = Rec.Add(IntV(2));
    TTokenTreePtr value = Run(Fn(F::If, T::Integer, 4, {cond, yes, no}));
    EXPECT_EQ(LoadI32LE(value->Value), 2);
    EXPECT_EQ(Rec.Reads, std::vector<uint16_t>({1, 3}));
    // COALESCE of a NULL column and a text.
    TExpToken* name = Rec.Add(StrV("", true));
    TTokenTreePtr coalesced = Run(Fn(F::Coalesce, T::String, 2, {name, StrV("x")}));
    EXPECT_EQ(TextOf(*coalesced), "x");
    // POS with a column as the search text.
    TExpToken* search = Rec.Add(StrV("an"));
    TTokenTreePtr pos = Run(Fn(F::Pos, T::Integer, 4, {search, StrV("banana")}));
    EXPECT_EQ(LoadI32LE(pos->Value), 2);
}

// Stands in for the owner of a text column and logs each call as search text, a bar, field text,
// so that the test can check the order of the two arguments.
class TFakeColumnSource : public TColumnSource {
public:
    bool TextSearch(const std::string& searchText, const std::string& fieldText) override {
        Calls.push_back(searchText + "|" + fieldText);
        return fieldText.find(searchText) != std::string::npos;
    }
    int32_t TextOccurs(const std::string& searchText, const std::string& fieldText) override {
        Calls.push_back(searchText + "|" + fieldText);
        // Returns the field's length instead of a count, so the result shows that the source was
        // asked: x is not in abc, yet 3 is expected.
        return static_cast<int32_t>(fieldText.size());
    }
    std::vector<std::string> Calls;
};

class TFakeTable : public TAutoIncSource {
public:
    int32_t LastAutoInc() override { return 77; }
};

// The functions reach their owner through a node's Source pointer: the column argument's for the
// text functions, the function node's own for LASTAUTOINC. The owners are locals of the test, so
// the trees must be evaluated while they exist.
TEST_F(ExprFunctionsTest, TextSearchAndAutoIncAskTheOwner) {
    TFakeColumnSource source;
    TExpToken* notes = Rec.Add(MemoV("red green"));
    notes->Source = TColumnSource::ToNode(&source);
    TTokenTreePtr found = Run(Fn(F::TextSearch, T::Boolean, 2, {StrV("green"), notes}));
    EXPECT_EQ(LoadU16LE(found->Value), 1);
    TExpToken* notes2 = Rec.Add(MemoV("abc"));
    notes2->Source = TColumnSource::ToNode(&source);
    TTokenTreePtr count = Run(Fn(F::TextOccurs, T::Integer, 4, {StrV("x"), notes2}));
    EXPECT_EQ(LoadI32LE(count->Value), 3);
    EXPECT_EQ(source.Calls, std::vector<std::string>({"green|red green", "x|abc"}));
    TExpToken* bare = Rec.Add(StrV("green"));
    TTokenTreePtr none = Run(Fn(F::TextSearch, T::Boolean, 2, {StrV("green"), bare}));
    EXPECT_EQ(LoadU16LE(none->Value), 0);

    TFakeTable table;
    TExpToken* last = Fn(F::LastAutoInc, T::Integer, 4, {StrV("Games")});
    last->Source = TAutoIncSource::ToNode(&table);
    EXPECT_EQ(LoadI32LE(Run(last)->Value), 77);
}

struct TPredicateCase {
    const char* name;
    std::function<TExpToken*()> tree;
    bool expected;
};

// Predicates give two-valued results: a NULL operand yields plain true or false and IsNull stays
// 0. A NOT form negates the result, so NULL NOT LIKE and NULL NOT BETWEEN are true, where standard
// SQL has unknown. In the same way NULL matches a NULL in an IN list.
TEST_F(ExprFunctionsTest, Predicates) {
    const TPredicateCase cases[] = {
        {"LIKE prefix",
         [] {
             return Pred(Op::Like, {StrV("abc"), StrV("a%")});
         },
         true},
        {"LIKE one character",
         [] {
             return Pred(Op::Like, {StrV("abc"), StrV("a_c")});
         },
         true},
        {"LIKE mismatch",
         [] {
             return Pred(Op::Like, {StrV("abc"), StrV("b%")});
         },
         false},
        {"NULL LIKE",
         [] {
             return Pred(Op::Like, {StrV("", true), StrV("%")});
         },
         false},
        {"LIKE NULL pattern",
         [] {
             return Pred(Op::Like, {StrV("abc"), StrV("", true)});
         },
         false},
        {"NULL NOT LIKE",
         [] {
             return Pred(Op::NotLike, {StrV("", true), StrV("a%")});
         },
         true},
        {"NOT LIKE match",
         [] {
             return Pred(Op::NotLike, {StrV("abc"), StrV("a%")});
         },
         false},
        {"NULL IN (1, NULL)",
         [] {
             return Pred(Op::InList, {NullV(T::Integer), IntV(1), NullConstant()});
         },
         true},
        {"3 IN (1, 2)",
         [] {
             return Pred(Op::InList, {IntV(3), IntV(1), IntV(2)});
         },
         false},
        {"2 IN (1.5, 2.0)",
         [] {
             return Pred(Op::InList, {IntV(2), FloatV(1.5), FloatV(2.0)});
         },
         true},
        {"3 NOT IN (1, 2)",
         [] {
             return Pred(Op::NotInList, {IntV(3), IntV(1), IntV(2)});
         },
         true},
        {"'b' IN ('a', 'b')",
         [] {
             return Pred(Op::InList, {StrV("b"), StrV("a"), StrV("b")});
         },
         true},
        {"NULL BETWEEN 1 AND 2",
         [] {
             return Pred(Op::Between, {NullV(T::Integer), IntV(1), IntV(2)});
         },
         false},
        {"NULL NOT BETWEEN 1 AND 2",
         [] {
             return Pred(Op::NotBetween, {NullV(T::Integer), IntV(1), IntV(2)});
         },
         true},
        {"2 BETWEEN 1 AND 2",
         [] {
             return Pred(Op::Between, {IntV(2), IntV(1), IntV(2)});
         },
         true},
        {"1 BETWEEN 1.5 AND 2",
         [] {
             // The lower bound must keep its fraction: with 1.5 cut to 1 the test would become 1
             // BETWEEN 1 AND 2 and be true.
             return Pred(Op::Between, {IntV(1), FloatV(1.5), IntV(2)});
         },
         false},
        {"3 BETWEEN 1 AND 2",
         [] {
             return Pred(Op::Between, {IntV(3), IntV(1), IntV(2)});
         },
         false},
        {"date BETWEEN its noon and later",
         [] {
             // Date 100 compares as the midnight that begins it, 100 * MsecsPerDay, one
             // millisecond below the lower bound, so it lies outside the range.
             return Pred(Op::Between,
                         {DateV(100), StampV(100 * MsecsPerDay + 1), StampV(101 * MsecsPerDay)});
         },
         false},
    };
    for (const TPredicateCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTokenTreePtr value = Run(c.tree());
        EXPECT_EQ(value->IsNull, 0);
        EXPECT_EQ(LoadU16LE(value->Value), c.expected ? 1 : 0);
    }
}

// Checks by the read numbers that both predicates stop as soon as the answer is known; a change
// that reads further would show here even if the truth value stayed the same.
TEST_F(ExprFunctionsTest, InAndBetweenStopEarly) {
    TExpToken* operand = Rec.Add(IntV(2));
    TExpToken* first = Rec.Add(IntV(1));
    TExpToken* second = Rec.Add(IntV(2));
    TExpToken* third = Rec.Add(IntV(3));
    TTokenTreePtr in = Run(Pred(Op::InList, {operand, first, second, third}));
    EXPECT_EQ(LoadU16LE(in->Value), 1);
    // The operand and the values 1 and 2 are read; the match on the second value leaves node 4
    // unread.
    EXPECT_EQ(Rec.Reads, std::vector<uint16_t>({1, 2, 3}));

    // Clearing the log does not restart the numbering, so the next nodes are 5 to 7. The operand 0
    // is below the low bound, which settles the result before node 7 is read.
    Rec.Reads.clear();
    TExpToken* x = Rec.Add(IntV(0));     // 5
    TExpToken* low = Rec.Add(IntV(1));   // 6
    TExpToken* high = Rec.Add(IntV(9));  // 7
    TTokenTreePtr between = Run(Pred(Op::Between, {x, low, high}));
    EXPECT_EQ(LoadU16LE(between->Value), 0);
    EXPECT_EQ(Rec.Reads, std::vector<uint16_t>({5, 6}));
}

// A node with too few arguments must end in an engine error instead of a result. SUBSTRING is
// given the text without a start, and IF the condition without its branches.
TEST_F(ExprFunctionsTest, MissingArgumentsAreRefused) {
    TExpToken* broken = Fn(F::Substring, T::String, 7, {StrV("abc")});
    EXPECT_THROW(Run(broken), EEngineError);
    TExpToken* brokenIf = Fn(F::If, T::Integer, 4, {BoolV(true)});
    EXPECT_THROW(Run(brokenIf), EEngineError);
}

}  // namespace
}  // namespace quarne
