// The demo games: their window (name, colour, time left, the button that ends the game), its
// end by the button, by closing and by its time, and the menu playing a demo folder's game,
// the program orbelin-game started by the game's script as the menu starts any game.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QTest>

#include "app/demo_folder.h"
#include "app/f_demo_game.h"
#include "app/f_main.h"
#include "app/util.h"
#include "tests/app/menu_support.h"
#include "tests/support/temp_dir.h"

namespace orbelin {
namespace {

using namespace orbelin::test;

TEST(DemoGame, ShowsItsNameOnItsColourAndTheTimeLeft) {
    TfDemoGame game(nullptr, "Star Catcher", 0xF0C020, 30);
    game.Show();
    EXPECT_EQ(game.Caption(), "Star Catcher");
    EXPECT_EQ(game.lblName->Caption(), "Star Catcher");
    EXPECT_EQ(game.lblTimeLeft->Caption(), "A demo game: it ends by itself in 30 seconds");
    EXPECT_EQ(game.btnEnd->Caption(), "End game");
    const QImage shot = game.FormWidget()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(3, 3), QColor(0xF0, 0xC0, 0x20)) << "the game's colour";
    SaveShot(game.FormWidget(), "demo-game-window");
    EXPECT_EQ(TfDemoGame(nullptr, "X", 0, 0).lblTimeLeft->Caption(), "A demo game: it plays until you end it");
}

TEST(DemoGame, EndsByItsButtonByClosingAndByItsTime) {
    {
        TfDemoGame game(nullptr, "Maze Runner", 0x4060E0, 30);
        game.Show();
        game.btnEnd->ButtonWidget()->click();
        EXPECT_FALSE(game.Visible());
    }
    {
        TfDemoGame game(nullptr, "Maze Runner", 0x4060E0, 30);
        game.Show();
        game.FormWidget()->close();
        EXPECT_FALSE(game.Visible());
    }
    TfDemoGame game(nullptr, "Maze Runner", 0x4060E0, 2);
    game.Show();
    EXPECT_TRUE(QTest::qWaitFor([&game] { return game.SecondsLeft() == 1; }, 5000));
    EXPECT_EQ(game.lblTimeLeft->Caption(), "A demo game: it ends by itself in 1 second");
    EXPECT_TRUE(QTest::qWaitFor([&game] { return !game.Visible(); }, 5000)) << "its time is up";
}

TEST(DemoGame, ColoursAreSixHexDigits) {
    const struct { const char* Text; bool Ok; uint32_t Colour; } cases[] = {
        {"F0C020", true, 0xF0C020}, {"#30b0b0", true, 0x30B0B0}, {"000000", true, 0},
        {"F0C02", false, 0}, {"F0C0200", false, 0}, {"G0C020", false, 0}, {"", false, 0},
    };
    for (const auto& c : cases) {
        uint32_t colour = 0;
        EXPECT_EQ(ParseColour(c.Text, colour), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_EQ(colour, c.Colour) << c.Text;
        }
    }
}

// The menu on a demo folder plays a game of its own program to its set time.
TEST(DemoGame, TheMenuPlaysADemoFolderGameUntilItsTimeIsUp) {
    quarne::test::TTempDir dir;
    TDemoOptions options;
    options.PlaySeconds = 1;
    options.GameProgram = ORBELIN_GAME_PROGRAM;
    MakeDemoFolder(dir.Path(), options);
    Util::ExeName = dir.Path() + "/orbelin";
    {
        TfMain form(nullptr);
        form.FormActivate(form);
        Press(form.GameButton(2), Qt::LeftButton);
        EXPECT_FALSE(GameButtonsEnabled(form));
        ASSERT_TRUE(QTest::qWaitFor([&form] { return GameButtonsEnabled(form); }, WaitMs));
    }
    auto times = OpenTable(dir.Path(), "GameTime");
    ASSERT_EQ(times->RecordCount(), 1);
    EXPECT_GT(times->FieldByName("LastTime")->AsFloat(), 0.9 / 86400) << "the game played its second";
    EXPECT_LT(times->FieldByName("LastTime")->AsFloat(), 30.0 / 86400);
    times.reset();
    quarne::FreeSessionList();
}

}  // namespace
}  // namespace orbelin
