/*
 * Compares the results of the path helpers with expected strings. Functions that turn one string
 * into another run through a table of cases; those that also take extensions, or answer yes or no,
 * are called directly.
 */
#include "engine/storage/path_names.h"

#include <gtest/gtest.h>

#include <string>

namespace quarne {
namespace {

// One signature fits all the functions in the table; Function only names the failing one in the
// message.
struct TPathCase {
    const char* Function;
    std::string (*Apply)(const std::string&);
    const char* Input;
    const char* Output;
};

TEST(PathHelpers, DelimitersAndTrimming) {
    const TPathCase cases[] = {
        {"Normalize", NormalizePathDelimiters, "C:\\data\\x", "C:/data/x"},
        {"Normalize", NormalizePathDelimiters, "/a/b", "/a/b"},
        {"AddTrailing", AddTrailingBackslash, "", ""},
        {"AddTrailing", AddTrailingBackslash, "   ", ""},
        {"AddTrailing", AddTrailingBackslash, " /data ", "/data/"},
        {"AddTrailing", AddTrailingBackslash, "/data/", "/data/"},
        {"AddTrailing", AddTrailingBackslash, "/", "/"},
        {"RemoveLeading", RemoveLeadingBackslashes, " //a/b/ ", "a/b/"},
        {"RemoveTrailing", RemoveTrailingBackslashes, " /a/b// ", "/a/b"},
        {"RemoveTrailing", RemoveTrailingBackslashes, "/", "/"},  // the root stays the root
        {"RemoveTrailing", RemoveTrailingBackslashes, "//", "/"},
        {"RemoveTrailing", RemoveTrailingBackslashes, "", ""},
        {"Trim", TrimBackslashes, " //a/b// ", "a/b"},
        {"Trim", TrimBackslashes, "/", ""},
    };
    // Outer blanks are dropped first, so "   " becomes empty and gains no delimiter. The delimiter
    // added is "/", despite the function's name.
    for (const auto& c : cases)
        EXPECT_EQ(c.Apply(c.Input), c.Output) << c.Function << "('" << c.Input << "')";
}

TEST(PathHelpers, NamesAndExtensions) {
    // An empty name counts as having a path, and so does a drive colon without any slash.
    EXPECT_TRUE(ContainsPath(""));
    EXPECT_TRUE(ContainsPath("/tmp/Orders"));
    EXPECT_TRUE(ContainsPath("sub\\Orders"));
    EXPECT_TRUE(ContainsPath("C:Orders"));
    EXPECT_FALSE(ContainsPath("Orders.DAT"));

    // The old extension is replaced only where it matches the second argument, ignoring case;
    // otherwise the new one is appended, as in Orders.TXT.IDX.
    EXPECT_EQ(ForceFileExtension("Orders", ".DAT", ".IDX"), "Orders.IDX");
    EXPECT_EQ(ForceFileExtension("Orders.DAT", ".DAT", ".IDX"), "Orders.IDX");
    EXPECT_EQ(ForceFileExtension(" orders.dat ", ".DAT", ".BLB"), "orders.BLB");
    EXPECT_EQ(ForceFileExtension("Orders.TXT", ".DAT", ".IDX"), "Orders.TXT.IDX");
    EXPECT_EQ(ForceFileExtension("/data.v2/Orders", ".DAT", ".DBK"), "/data.v2/Orders.DBK");

    // An empty extension argument removes whatever follows the last dot of the name, so x.tar.gz
    // loses only .gz.
    EXPECT_EQ(RemoveFileExtension("Orders.DAT", ""), "Orders");
    EXPECT_EQ(RemoveFileExtension("Orders.dat", ".DAT"), "Orders");
    EXPECT_EQ(RemoveFileExtension("Orders.TXT", ".DAT"), "Orders.TXT");
    EXPECT_EQ(RemoveFileExtension("a.b/Orders", ""), "a.b/Orders");  // the dot is the folder's
    EXPECT_EQ(RemoveFileExtension("Orders", ""), "Orders");
    EXPECT_EQ(RemoveFileExtension("x.tar.gz", ""), "x.tar");

    // The folder goes, then the extension under the same matching rule; a path ending in a
    // delimiter leaves an empty name.
    EXPECT_EQ(FileBaseName("/data/games/Scores.DAT", ".DAT"), "Scores");
    EXPECT_EQ(FileBaseName("/data/games/Scores.DAT", ".IDX"), "Scores.DAT");
    EXPECT_EQ(FileBaseName("Scores.DAT", ""), "Scores");
    EXPECT_EQ(FileBaseName("/data/", ""), "");
}

}  // namespace
}  // namespace quarne
