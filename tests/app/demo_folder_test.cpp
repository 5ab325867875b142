// The demo folder: its tables read back through the components as the menu reads them, its
// pictures are bitmaps, its games are programs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

#include "app/demo_folder.h"
#include "components/quarne_table.h"
#include "platform/data/field.h"
#include "tests/support/temp_dir.h"

namespace orbelin {
namespace {

class DemoFolder : public ::testing::Test {
protected:
    ~DemoFolder() override { quarne::FreeSessionList(); }

    std::unique_ptr<quarne::TQUARNETable> Open(const std::string& name) {
        auto table = std::make_unique<quarne::TQUARNETable>(nullptr);
        table->SetDatabaseName(Folder);
        table->SetTableName(name);
        table->Open();
        return table;
    }

    quarne::test::TTempDir Dir;
    std::string Folder = Dir.File("demo");
};

TEST(DemoBitmap, IsAWindowsBitmapOfTheAskedSize) {
    const std::vector<uint8_t> bmp = MakeBitmap(5, 3, 0x102030);
    ASSERT_EQ(bmp.size(), 54u + 3 * 16) << "rows padded to four bytes";
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(bmp[18], 5);
    EXPECT_EQ(bmp[22], 3);
    EXPECT_EQ(bmp[28], 24);
    // The middle pixel is the disc's colour, stored blue first; a corner is white.
    const size_t middle = 54 + 1 * 16 + 2 * 3;
    EXPECT_EQ(bmp[middle], 0x30);
    EXPECT_EQ(bmp[middle + 2], 0x10);
    EXPECT_EQ(bmp[54], 0xFF);
}

TEST_F(DemoFolder, HoldsTheGamesTheirPicturesAndAnEmptyTimeTable) {
    MakeDemoFolder(Folder, 1);
    auto list = Open("GameList");
    ASSERT_EQ(list->RecordCount(), static_cast<int>(DemoGames().size()));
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
    EXPECT_EQ(times->FieldByName("TotalTime")->AsFloat(), 0.0);

    // Made again over itself, it starts afresh.
    list->Close();
    times->Close();
    MakeDemoFolder(Folder, 1);
    EXPECT_EQ(Open("GameList")->RecordCount(), static_cast<int>(DemoGames().size()));
}

}  // namespace
}  // namespace orbelin
