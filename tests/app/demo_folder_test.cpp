// The demo folder: its tables read back through the components as the menu reads them, its
// pictures are bitmaps, its games are programs (the demo game's window when the folder has
// that program), and a folder made before keeps its tables and play time unless made anew.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/demo_folder.h"
#include "components/quarne_table.h"
#include "platform/data/field.h"
#include "tests/support/temp_dir.h"

namespace orbelin {
namespace {

class DemoFolder : public ::testing::Test {
protected:
    // The session list is freed in the destructor's body, so it goes before Dir and Folder, which
    // are destroyed only after the body has run.
    ~DemoFolder() override { quarne::FreeSessionList(); }

    std::unique_ptr<quarne::TQUARNETable> Open(const std::string& name) {
        auto table = std::make_unique<quarne::TQUARNETable>(nullptr);
        table->SetDatabaseName(Folder);
        table->SetTableName(name);
        table->Open();
        return table;
    }

    quarne::test::TTempDir Dir;
    // Built from Dir, so it must stay declared after it. The folder is a path inside the temporary
    // one, and MakeDemoFolder is what makes it.
    std::string Folder = Dir.File("demo");
};

TEST(DemoBitmap, IsAWindowsBitmapOfTheAskedSize) {
    const std::vector<uint8_t> bmp = MakeBitmap(5, 3, 0x102030);
    // A bitmap's two headers take 14 + 40 = 54 bytes. A row of 5 pixels at 3 bytes each is 15
    // bytes, padded to 16, and there are 3 rows.
    ASSERT_EQ(bmp.size(), 54u + 3 * 16) << "rows padded to four bytes";
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    // Width, height and bits per pixel are little-endian numbers at offsets 18, 22 and 28. Sizes
    // this small fit in the low byte, so one byte of each is enough to check.
    EXPECT_EQ(bmp[18], 5);
    EXPECT_EQ(bmp[22], 3);
    EXPECT_EQ(bmp[28], 24);
    // The middle pixel is the disc's colour, stored blue first; a corner is white.
    const size_t middle = 54 + 1 * 16 + 2 * 3;
    // Row 1, column 2 starts at 54 + 16 + 6 = 76. With three rows, row 1 is the middle one whether
    // the rows are stored from the top or from the bottom.
    EXPECT_EQ(bmp[middle], 0x30);
    EXPECT_EQ(bmp[middle + 2], 0x10);
    EXPECT_EQ(bmp[54], 0xFF);
}

TEST_F(DemoFolder, HoldsTheGamesTheirPicturesAndAnEmptyTimeTable) {
    MakeDemoFolder(Folder, 1);
    auto list = Open("GameList");
    ASSERT_EQ(list->RecordCount(), static_cast<int>(DemoGames().size()));
    // The cursor and the loop move in step: Open leaves the table on its first record and Next
    // ends each round. The records must therefore be in the order of DemoGames, and the count
    // asserted above keeps the loop from running past the last one.
    for (const TDemoGame& game : DemoGames()) {
        EXPECT_EQ(list->FieldByName("Title")->AsString(), game.Title);
        const std::string path = list->FieldByName("path")->AsString();
        struct stat info {};
        ASSERT_EQ(::stat((Folder + "/" + path).c_str(), &info), 0) << path;
        EXPECT_TRUE(info.st_mode & S_IXUSR) << path;
        const std::string picture = list->FieldByName("Graphic")->AsString();
        ASSERT_GT(picture.size(), 54u);
        EXPECT_EQ(picture.substr(0, 2), "BM");
        list->Next();
    }
    auto times = Open("GameTime");
    EXPECT_EQ(times->RecordCount(), 0);
    // With no record in the table, the field still reads as zero rather than raising.
    EXPECT_EQ(times->FieldByName("TotalTime")->AsFloat(), 0.0);

    // Made again over itself, it starts afresh.
    list->Close();
    // Neither table is left open by this test when the folder is made again beneath it.
    times->Close();
    MakeDemoFolder(Folder, 1);
    EXPECT_EQ(Open("GameList")->RecordCount(), static_cast<int>(DemoGames().size()));
}

// A file that cannot be opened gives an empty string, so a missing script shows up as a failed
// comparison.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(DemoFolder, ItsGamesShowTheDemoGamesWindowWhenItHasTheProgram) {
    TDemoOptions options;
    options.PlaySeconds = 7;
    options.GameProgram = ORBELIN_GAME_PROGRAM;
    EXPECT_TRUE(MakeDemoFolder(Folder, options));
    struct stat info {};
    ASSERT_EQ(::stat((Folder + "/games/orbelin-game").c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR);
    // The script looks for the program beside itself through dirname, so it does not depend on the
    // directory it is started from. Name, colour and the 7 seconds of the options become the
    // program's arguments.
    EXPECT_EQ(ReadFile(Folder + "/games/star_catcher.sh"),
              "#!/bin/sh\n# A demo game: its window shows until it is closed or its time is up.\n"
              "exec \"$(dirname \"$0\")/orbelin-game\" 'Star Catcher' F0C020 7\n");
}

TEST_F(DemoFolder, AKeptFolderKeepsItsPlayTime) {
    TDemoOptions keep;
    keep.KeepTables = true;
    EXPECT_TRUE(MakeDemoFolder(Folder, keep)) << "a new folder is made";
    {
        // The inner block closes the table before MakeDemoFolder looks at the folder again.
        auto times = Open("GameTime");
        times->Append();
        times->FieldByName("TotalTime")->SetAsFloat(0.5);
        times->Post();
    }
    // The result tells whether tables were made: false here, as both were there and were kept.
    EXPECT_FALSE(MakeDemoFolder(Folder, keep));
    EXPECT_DOUBLE_EQ(Open("GameTime")->FieldByName("TotalTime")->AsFloat(), 0.5);
    ::unlink((Folder + "/GameTime.DAT").c_str());
    ::unlink((Folder + "/GameTime.IDX").c_str());
    EXPECT_TRUE(MakeDemoFolder(Folder, keep)) << "a missing table is made";
    EXPECT_EQ(Open("GameTime")->RecordCount(), 0);
    EXPECT_EQ(Open("GameList")->RecordCount(), static_cast<int>(DemoGames().size()));
}

// The program as scripts/run starts it: --keep keeps the recorded time, without it the
// folder is made anew.
TEST_F(DemoFolder, TheMakerProgramKeepsOrRenewsTheFolder) {
    const std::string program = ORBELIN_DEMO_PROGRAM;
    const auto run = [&program](const std::string& args) {
        // The shell splits args, which is why callers put the folder in quotes. The result is the
        // wait status, not the exit code.
        return std::system((program + " " + args + " > /dev/null 2>&1").c_str());
    };
    ASSERT_EQ(run("--keep '" + Folder + "'"), 0);
    {
        auto times = Open("GameTime");
        times->Append();
        times->FieldByName("TotalTime")->SetAsFloat(0.25);
        times->Post();
    }
    // This process gives up its session before another program works on the same tables; the same
    // is done before the next run.
    quarne::FreeSessionList();
    ASSERT_EQ(run("--keep '" + Folder + "' 5"), 0);
    EXPECT_DOUBLE_EQ(Open("GameTime")->FieldByName("TotalTime")->AsFloat(), 0.25);
    // The scripts follow the new play time of 5 seconds even though the tables were kept.
    EXPECT_NE(ReadFile(Folder + "/games/maze_runner.sh").find("' 4060E0 5\n"), std::string::npos)
        << "the games are written anew";
    quarne::FreeSessionList();
    ASSERT_EQ(run("'" + Folder + "'"), 0);
    EXPECT_EQ(Open("GameTime")->RecordCount(), 0) << "made anew";
    // Exit code 2 sits in the high byte of the wait status, so it reads as 512. It answers both a
    // missing folder and a play time that is not a number.
    EXPECT_EQ(run("--keep"), 2 << 8);
    EXPECT_EQ(run("'" + Folder + "' soon"), 2 << 8);
}

}  // namespace
}  // namespace orbelin
