// The framework's error texts and the field-name lists.
#include <gtest/gtest.h>

#include "platform/classes/component.h"
#include "platform/data/database_error.h"
#include "platform/data/field_names.h"

namespace platform {
namespace {

TEST(FormatMessage, FillsPlacesInOrderAndKeepsArgumentsLiteral) {
    // The texts are built while the table is initialized, so the loop below only compares them.
    struct Case {
        std::string Got, Want;
    };
    const Case cases[] = {
        {FormatMessage(SFieldNotFound, {"Name"}), "Field 'Name' not found"},
        {FormatMessage(SListIndexError, {int32_t{-1}}), "List index out of bounds (-1)"},
        {FormatMessage(SDuplicateName, {"A", "TFieldDefs"}), "Duplicate name 'A' in TFieldDefs"},
        {FormatMessage(SFieldTypeMismatch, {"F", "String", "Integer"}),
         "Type mismatch for field 'F', expecting: String actual: Integer"},
        // An argument holding "%s" is not read as a format.
        {FormatMessage("'%s' and '%s'", {"%s", "b"}), "'%s' and 'b'"},
        {FormatMessage("100%% of %s", {"x"}), "100% of x"},
        // A place without an argument stays as written; a lone "%" at the end too.
        {FormatMessage("%s-%s-%", {"a"}), "a-%s-%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.Got, c.Want);
}

TEST(DatabaseError, NamesTheComponentWhenItHasAName) {
    TComponent named(nullptr);
    named.SetName("Table1");
    TComponent unnamed(nullptr);
    try {
        // The places in the text are filled, and the component's name goes in front with a colon.
        // The unnamed component below adds no prefix, not even an empty one.
        DatabaseErrorFmt(SNoIndexForFields, {"A;B"}, &named);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Table1: No index for fields 'A;B'");
    }
    try {
        DatabaseError(SDataSetOpen, &unnamed);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Cannot perform this operation on an open dataset");
    }
}

TEST(FieldNames, TrimsBlanksAndSkipsEmptyParts) {
    struct Case {
        const char* List;
        std::vector<std::string> Names;
    };
    // Only semicolons part the names: blanks and tabs around a name are dropped, but the blank
    // inside "Last Name" belongs to it.
    const Case cases[] = {
        {"", {}},
        {";", {}},
        {"Last", {"Last"}},
        {"Last;First", {"Last", "First"}},
        {"  Last ;\tFirst ; ", {"Last", "First"}},
        {";;A;;B;", {"A", "B"}},
        {"Last Name;X", {"Last Name", "X"}},
    };
    // The list is printed on failure, since the names alone would not tell which case it was.
    for (const Case& c : cases)
        EXPECT_EQ(SplitFieldNames(c.List), c.Names) << c.List;
    EXPECT_EQ(JoinFieldNames({"A", "B"}), "A;B");

    // The position carries the scan from call to call. The first call takes " A " and steps over
    // the semicolon at 3, which leaves it at 4.
    size_t pos = 0;
    EXPECT_EQ(ExtractFieldName(" A ;; B", pos), "A");
    EXPECT_EQ(pos, 4u);
    // An empty name does not mean the end: here it is the gap between the two semicolons. The end
    // shows in the position, which reaches the length, 7, after "B".
    EXPECT_EQ(ExtractFieldName(" A ;; B", pos), "");
    EXPECT_EQ(ExtractFieldName(" A ;; B", pos), "B");
    EXPECT_EQ(pos, 7u);
}

TEST(FieldNames, CompareWithoutRegardToCaseIncludingWindows1252Letters) {
    EXPECT_TRUE(SameName("LastName", "lastname"));
    // The escapes are single bytes, C4 and E4, which folding only the letters A to Z would leave
    // different.
    EXPECT_TRUE(SameName("\xC4rger", "\xE4RGER"));  // Ä and ä
    EXPECT_FALSE(SameName("Last", "LastName"));
    // A plain byte comparison would put "abc" after "ABD", because small letters have higher
    // codes; with case ignored, "c" against "d" decides.
    EXPECT_LT(CompareNames("abc", "ABD"), 0);
    // When one name begins with the other, the longer one is greater.
    EXPECT_GT(CompareNames("abcd", "ABC"), 0);
}

}  // namespace
}  // namespace platform
