/*
 * Checks the string list in its two modes: sorted, where a text is placed and found without regard
 * to case and a repeat is dropped, and unsorted, where texts keep the order of adding.
 */
#include "platform/classes/string_list.h"

#include <gtest/gtest.h>

#include "platform/classes/exception.h"

namespace platform {
namespace {

TEST(StringList, SortedFindIgnoresCaseAndKeepsValues) {
    TStringList list;
    list.SetSorted(true);
    list.Add("pear", 3);
    list.Add("Apple", 1);
    list.Add("banana", 2);
    EXPECT_EQ(list.Add("APPLE", 9), 0);  // duplicate ignored
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Strings(0), "Apple");
    EXPECT_EQ(list.Objects(2), 3);
    int index = -1;
    EXPECT_TRUE(list.Find("BANANA", index));
    EXPECT_EQ(index, 1);
    // A failed Find still sets index, to the place where the text would go: "cherry" belongs after
    // "banana" at 1, so 2.
    EXPECT_FALSE(list.Find("cherry", index));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(list.IndexOf("Pear"), 2);
    EXPECT_EQ(list.IndexOfObject(2), 1);
}

TEST(StringList, UnsortedKeepsOrderAndAcceptsDuplicates) {
    TStringList list;
    list.Add("b");
    list.Add("a");
    list.Add("b");
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.IndexOf("B"), 0);
    list.Delete(0);
    EXPECT_EQ(list.Strings(0), "a");
    EXPECT_THROW(list.Delete(5), Exception);
}

}  // namespace
}  // namespace platform
