// Query parameters: the parameter parser of SQL texts, typed values, lookups by name.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/classes/component.h"
#include "platform/data/database_error.h"
#include "platform/data/params.h"

namespace platform {
namespace {

// Checks how TParams turns SQL text into markers and named parameters, and how TParam holds typed
// values. ParseSQL yields the text with question marks and, if asked, rebuilds the list with
// untyped null parameters; setters then give them type and value, and AssignValues carries values
// from an older list over by name. The tests follow that path, from table-driven parsing through
// conversions to lookup and copying.
TEST(ParseSQL, ReplacesParametersAndKeepsLiteralsCommentsAndDoubledColons) {
    struct Case {
        const char* Sql;
        const char* Processed;
        std::vector<std::string> Names;
    };
    // In "A=:::x" the first two colons collapse into one literal colon and the third starts the
    // parameter, giving "A=:?". Doubled colons inside quotes stay doubled. An unterminated quote
    // or comment is passed through as it stands, without a parameter.
    const Case cases[] = {
        {"select * from T where A = :A and B=:b2", "select * from T where A = ? and B=?",
         {"A", "b2"}},
        {"where A=:x,:y)", "where A=?,?)", {"x", "y"}},
        {"where A in (:x,:x)", "where A in (?,?)", {"x", "x"}},  // one parameter per marker
        {"where A=:x\tand B=:y\r\n", "where A=?\tand B=?\r\n", {"x", "y"}},
        {"where A=:x+1", "where A=?+1", {"x"}},
        {"where T=':x' and U=\"a:b\" and [c:d]=:e", "where T=':x' and U=\"a:b\" and [c:d]=?",
         {"e"}},
        {"where T='it''s :no' and A=:yes", "where T='it''s :no' and A=?", {"yes"}},
        {"where T=\"say \"\":no\"\"\" and A=:yes", "where T=\"say \"\":no\"\"\" and A=?", {"yes"}},
        {"where T='it\"s' and A=:yes", "where T='it\"s' and A=?", {"yes"}},  // quotes pair by kind
        {"/* :no */ A=:yes", "/* :no */ A=?", {"yes"}},
        {"A='12::30' and B=12::30", "A='12::30' and B=12:30", {}},
        {"A=:::x", "A=:?", {"x"}},
        {"A = : x", "A = : x", {}},                     // no name: the colon stays
        {"A=:\"two words\" and B=:[x y] and C=:'q''r'", "A=? and B=? and C=?",
         {"two words", "x y", "q'r"}},
        {"A=:\xC4rger", "A=?", {"\xC4rger"}},
        {"A=':unterminated", "A=':unterminated", {}},
        {"/* :open", "/* :open", {}},
        {"A=:\"open", "A=:\"open", {}},
        {"", "", {}},
        {":", ":", {}},
    };
    for (const Case& c : cases) {
        TParams params;
        // This typed parameter is there to be replaced; if it survived the parse, the name
        // comparison below would fail.
        params.CreateParam(ftInteger, "old", ptInput);
        EXPECT_EQ(params.ParseSQL(c.Sql, true), c.Processed) << c.Sql;
        std::vector<std::string> names;
        for (int i = 0; i < params.Count(); ++i) {
            names.push_back(params.Items(i).Name());
            EXPECT_EQ(params.Items(i).DataType(), ftUnknown);
            EXPECT_EQ(params.Items(i).ParamType(), ptUnknown);
            EXPECT_TRUE(params.Items(i).IsNull());
        }
        EXPECT_EQ(names, c.Names) << c.Sql;
    }
    // Without creation the list is left alone.
    TParams kept;
    kept.CreateParam(ftInteger, "old", ptInput);
    EXPECT_EQ(kept.ParseSQL("A=:x", false), "A=?");
    // The text was still processed, but x was not added and the old parameter stayed.
    ASSERT_EQ(kept.Count(), 1);
    EXPECT_EQ(kept.Items(0).Name(), "old");
}

TEST(Params, TypedSettersSetTheTypeAndNullReadsAsNothing) {
    TParam p;
    EXPECT_TRUE(p.IsNull());
    EXPECT_FALSE(p.Bound());
    // A null reads as the empty value of the requested type, without an exception.
    EXPECT_EQ(p.AsString(), "");
    EXPECT_EQ(p.AsInteger(), 0);
    EXPECT_FALSE(p.AsBoolean());

    struct Case {
        std::function<void(TParam&)> Set;
        TFieldType Type;
        const char* Text;
    };
    // The word and large-integer rows use values beyond the signed 16-bit and 32-bit ranges, and
    // currency rounds 1.23456 to four decimals. Half a day added to a date is noon.
    const Case cases[] = {
        {[](TParam& q) { q.SetAsString("abc"); }, ftString, "abc"},
        {[](TParam& q) { q.SetAsMemo("long"); }, ftMemo, "long"},
        {[](TParam& q) { q.SetAsBlob(std::string("a\0b", 3)); }, ftBlob, "a"},
        {[](TParam& q) { q.SetAsInteger(-7); }, ftInteger, "-7"},
        {[](TParam& q) { q.SetAsSmallInt(12); }, ftSmallint, "12"},
        {[](TParam& q) { q.SetAsWord(65535); }, ftWord, "65535"},
        {[](TParam& q) { q.SetAsLargeInt(int64_t{1} << 40); }, ftLargeint, "1099511627776"},
        {[](TParam& q) { q.SetAsFloat(2.5); }, ftFloat, "2.5"},
        {[](TParam& q) { q.SetAsCurrency(1.23456); }, ftCurrency, "1.2346"},
        {[](TParam& q) { q.SetAsBCD(10); }, ftBCD, "10"},
        {[](TParam& q) { q.SetAsBoolean(true); }, ftBoolean, "True"},
        {[](TParam& q) { q.SetAsDate(EncodeDate(2001, 2, 3)); }, ftDate, "2001-02-03"},
        {[](TParam& q) { q.SetAsTime(EncodeTime(4, 5, 6, 0)); }, ftTime, "04:05:06"},
        {[](TParam& q) { q.SetAsDateTime(EncodeDate(2001, 2, 3) + 0.5); }, ftDateTime,
         "2001-02-03 12:00:00"},
    };
    for (const Case& c : cases) {
        // Starts untyped, so the type checked below can come from nowhere but the setter.
        TParam q("p", ftUnknown, ptInput);
        c.Set(q);
        EXPECT_EQ(q.DataType(), c.Type) << c.Text;
        EXPECT_TRUE(q.Bound());
        EXPECT_FALSE(q.IsNull());
        // Going through c_str() cuts the text at the first zero byte, which is why the three-byte
        // blob is expected as "a".
        EXPECT_EQ(q.AsString().c_str(), std::string(c.Text)) << c.Text;
    }

    // Value takes the type from the value only while the type is unknown.
    TParam v;
    v.SetValue(TVariant(int64_t{5}));
    EXPECT_EQ(v.DataType(), ftLargeint);
    // The type is already known, so the text "6" does not turn it into a string and is converted
    // on reading.
    v.SetValue(TVariant("6"));
    EXPECT_EQ(v.DataType(), ftLargeint);
    EXPECT_EQ(v.AsInteger(), 6);
    // A new type converts the value, or clears what does not convert.
    v.SetDataType(ftFloat);
    EXPECT_EQ(v.Value().VarType(), TVarType::varDouble);
    v.SetAsString("not a number");
    // The text cannot become an integer, so the change of type succeeds and leaves null.
    v.SetDataType(ftInteger);
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.DataType(), ftInteger);
    v.SetAsString("x");
    // SetAsString made the type a string again. Reading unconvertible text throws, whereas a null
    // would have read as 0.
    EXPECT_THROW(v.AsInteger(), EConvertError);
    // Clearing drops the value but keeps the type.
    v.Clear();
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.DataType(), ftString);
}

TEST(Params, FindByNameAndCopyValuesByName) {
    TComponent query(nullptr);
    query.SetName("Query1");
    TParams params(&query);
    // Makes three parameters, the first and third with names that differ just in case, for the
    // lookups and the value copy below.
    params.ParseSQL("select * from T where A=:Id or B=:Name or C=:id", true);
    // With two matches the lookup returns the first.
    EXPECT_EQ(&params.ParamByName("ID"), &params.Items(0));
    EXPECT_EQ(params.FindParam("other"), nullptr);
    try {
        params.ParamByName("Other");
        // Without this the test would pass if no exception came.
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Query1: Parameter 'Other' not found");
    }
    EXPECT_THROW(params.Items(3), std::out_of_range);

    // Values carry over by name when the text is parsed anew, into every place of the name.
    TParams old;
    old.CreateParam(ftUnknown, "id", ptInput).SetAsInteger(42);
    // Has no counterpart in params, so its value is dropped and no parameter is added.
    old.CreateParam(ftUnknown, "Gone", ptInput).SetAsString("x");
    params.AssignValues(old);
    EXPECT_EQ(params.Items(0).AsInteger(), 42);
    // The target keeps its own spelling of the name, while value, data type and parameter type
    // come from the old list.
    EXPECT_EQ(params.Items(0).Name(), "Id");
    EXPECT_EQ(params.Items(0).ParamType(), ptInput);
    // A name missing from the old list stays null and unbound.
    EXPECT_TRUE(params.Items(1).IsNull());
    EXPECT_FALSE(params.Items(1).Bound());
    EXPECT_EQ(params.Items(2).AsInteger(), 42);
    EXPECT_EQ(params.Items(2).DataType(), ftInteger);

    TParams copy;
    copy.Assign(params);
    EXPECT_TRUE(copy.IsEqual(params));
    copy.Items(1).SetAsString("");
    EXPECT_FALSE(copy.IsEqual(params));  // an empty string is a value, not null
    copy.Delete(1);
    EXPECT_EQ(copy.Count(), 2);
}

}  // namespace
}  // namespace platform
