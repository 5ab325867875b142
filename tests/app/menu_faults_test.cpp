// The menu with what goes wrong in a real folder: game pictures that cannot be read, tables
// that are missing or damaged, time records stranded by older menus, and how disabled game
// buttons look. The window is shown, so the window system's activations (which come again
// whenever a box over the form closes) reach the form as they do for a person.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <QColor>
#include <QImage>
#include <QTest>

#include "app/f_main.h"
#include "app/glyphs.h"
#include "app/util.h"
#include "platform/forms/application.h"
#include "tests/app/menu_support.h"
#include "tests/support/temp_dir.h"

namespace orbelin {
namespace {

using namespace orbelin::test;

// Opening for both reading and writing keeps the file's other bytes and fails when the file does
// not exist. A failed ASSERT_TRUE leaves only this function; the calling test goes on.
void Overwrite(const std::string& file, long at, const std::string& bytes) {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(out) << file;
    out.seekp(at);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class MenuFaults : public ::testing::Test {
protected:
    // The menu looks for its tables in the folder of ExeName, so this must be set before a form is
    // activated. No program of that name is needed.
    MenuFaults() { Util::ExeName = Folder + "/orbelin"; }
    ~MenuFaults() override {
        // The form goes first, since its tables are still open and the session list may be freed
        // only after them.
        Form.reset();
        quarne::FreeSessionList();
        if (platform::TApplication* application = platform::Application()) application->OnException = FSavedHandler;
    }

    // The application shows what handlers raise in its box, as in the program.
    void ShowHandlerErrors() {
        // The handler set in the test program's main turns whatever a handler raises into a test
        // failure, so it is put aside here. Call this once a test: a second call would save the
        // empty handler over the real one.
        platform::TApplication* application = platform::Application();
        FSavedHandler = application->OnException;
        application->OnException = nullptr;
    }

    // Shows the form and lets the window system activate it, and again after each box.
    TfMain& ShowForm() {
        Form = std::make_unique<TfMain>(nullptr);
        Form->Show();
        // The wait ends as soon as the games are open or a box has told why they are not. The
        // pause after it leaves time for further activations, so that a box shown twice would be
        // counted.
        EXPECT_TRUE(QTest::qWaitFor([this] { return Form->dbGameList->Active() || !Boxes.Texts.empty(); }, WaitMs));
        QTest::qWait(300);
        return *Form;
    }

    quarne::test::TTempDir Dir;
    // Declared after Dir, which it is read from; the constructor's body then builds ExeName from
    // it.
    std::string Folder = Dir.Path();
    TBoxWatcher Boxes{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    std::unique_ptr<TfMain> Form;

private:
    platform::TExceptionEvent FSavedHandler;
};

// Both pictures are brought to one format without alpha, so only size and visible colours decide,
// not how each bitmap happens to be stored.
bool SameImage(const platform::TBitmap& a, const platform::TBitmap& b) {
    return a.Image().convertToFormat(QImage::Format_RGB32) == b.Image().convertToFormat(QImage::Format_RGB32);
}

TEST_F(MenuFaults, UnreadablePicturesShowAPlaceholderAndAreToldOnce) {
    MakeTables(Folder, 3);
    {
        // Game 2's picture is no picture at all.
        auto list = OpenTable(Folder, "GameList");
        // Open starts on game 1, so one step reaches game 2, which is button 1 below. The block
        // closes the table before the form opens it.
        list->MoveBy(1);
        list->Edit();
        list->FieldByName("Graphic")->SetAsString("not a bitmap");
        list->Post();
    }
    TfMain& form = ShowForm();
    platform::TBitmap missing;
    MakeMissingPictureGlyph(missing);
    EXPECT_TRUE(SameImage(form.GameButton(1)->Glyph(), missing));
    EXPECT_FALSE(SameImage(form.GameButton(0)->Glyph(), missing));
    ASSERT_EQ(Boxes.Texts.size(), 1u);
    EXPECT_EQ(Boxes.Texts[0], "The picture of Game 2 cannot be shown: Bitmap image is not valid");
    // A direct call stands for one more activation, which must not tell of the picture again.
    form.FormActivate(form);
    EXPECT_EQ(Boxes.Texts.size(), 1u) << "told once";
}

TEST_F(MenuFaults, ADamagedBlobFileLeavesTheMenuWorkingWithPlaceholders) {
    MakeTables(Folder, 3);
    // The blocks of the pictures, not the file's header: the table opens, its BLOBs do not read.
    const long size = static_cast<long>(std::filesystem::file_size(Folder + "/GameList.BLB"));
    // The file keeps its length and its first 512 bytes; everything after them becomes the letter
    // A.
    Overwrite(Folder + "/GameList.BLB", 512, std::string(static_cast<size_t>(size - 512), 'A'));
    // The game lasts a moment, so that its play time is surely above zero when it is checked at
    // the end.
    WriteProgram(Folder + "/games/g2.sh", "sleep 0.2");
    TfMain& form = ShowForm();
    platform::TBitmap missing;
    MakeMissingPictureGlyph(missing);
    for (int i = 0; i < GameButtonCount; ++i) {
        // There are three games, so the buttons from the third on all show the last: button 4
        // expects min(5, 3), "Game 3".
        EXPECT_EQ(form.GameButton(i)->Caption(), "Game " + std::to_string(std::min(i + 1, 3))) << i;
        EXPECT_TRUE(SameImage(form.GameButton(i)->Glyph(), missing)) << i;
    }
    SaveShot(form.FormWidget(), "menu-picture-placeholders");
    // No picture can be read, yet one box appears, and it names the first game only.
    ASSERT_EQ(Boxes.Texts.size(), 1u);
    // A result of 0 from rfind means that the text begins this way. The reason that follows is
    // left open, except that it must name the table.
    EXPECT_EQ(Boxes.Texts[0].rfind("The picture of Game 1 cannot be shown: ", 0), 0u) << Boxes.Texts[0];
    EXPECT_NE(Boxes.Texts[0].find("GameList"), std::string::npos) << Boxes.Texts[0];

    // Hovering and playing read the pictures again, silently.
    Hover(form.GameButton(1)->Widget());
    EXPECT_EQ(form.lblDescription->Caption(), "About 2");
    Press(form.GameButton(1), Qt::LeftButton);
    EXPECT_EQ(form.StSpawnApplication1->FileName(), Folder + "/games/g2.sh");
    EXPECT_TRUE(QTest::qWaitFor([&form] { return GameButtonsEnabled(form); }, WaitMs));
    // Leaves time for a box raised after the game's end, which would otherwise come after the
    // count.
    QTest::qWait(100);
    EXPECT_EQ(Boxes.Texts.size(), 1u) << Boxes.Texts.back();
    auto times = OpenTable(Folder, "GameTime");
    EXPECT_EQ(times->RecordCount(), 1);
    EXPECT_GT(times->FieldByName("TotalTime")->AsFloat(), 0.0);
}

TEST_F(MenuFaults, ATableThatCannotOpenIsToldOnceAndExitStillWorks) {
    const struct {
        const char* What;
        // Called on a folder with a full set of fresh tables, and damages one thing in it.
        std::function<void(const std::string& folder)> Spoil;
    } cases[] = {
        {"GameList missing", [](const std::string& f) { ::unlink((f + "/GameList.DAT").c_str()); }},
        {"GameTime missing", [](const std::string& f) { ::unlink((f + "/GameTime.DAT").c_str()); }},
        {"GameList's data header damaged", [](const std::string& f) { Overwrite(f + "/GameList.DAT", 0, std::string(64, '\xff')); }},
        {"GameList's BLOB header damaged", [](const std::string& f) { Overwrite(f + "/GameList.BLB", 8, "\x63"); }},
        {"GameList without titles", [](const std::string& f) {
             // A table that opens well but lacks the fields the menu needs: it is deleted and
             // created again with path alone.
             auto list = std::make_unique<quarne::TQUARNETable>(nullptr);
             list->SetDatabaseName(f);
             list->SetTableName("GameList");
             list->DeleteTable();
             list->FieldDefs().Add("path", platform::ftString, 120, false);
             list->CreateTable();
         }},
    };
    ShowHandlerErrors();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Each round writes the tables again, so the damage of the round before does not carry
        // over.
        MakeTables(Folder, 3);
        c.Spoil(Folder);
        Boxes.Texts.clear();
        TfMain& form = ShowForm();
        ASSERT_EQ(Boxes.Texts.size(), 1u);
        // One bad table closes both: with only GameTime missing, GameList must not stay open
        // either.
        EXPECT_FALSE(form.dbGameList->Active());
        EXPECT_FALSE(form.dbGameTime->Active());
        EXPECT_TRUE(GameButtonsDisabled(form));
        EXPECT_EQ(form.GameButton(0)->Caption(), "");
        EXPECT_FALSE(form.btnTime->Enabled());
        // A point near the form's corner, so the hover is over the form itself and not aimed at a
        // button.
        Hover(form.FormWidget(), QPoint(4, 4));
        EXPECT_EQ(form.lblDescription->Caption(), "The games cannot be shown");
        // Later activations leave the folder alone.
        form.FormActivate(form);
        form.FormWidget()->activateWindow();
        QTest::qWait(200);
        EXPECT_EQ(Boxes.Texts.size(), 1u) << Boxes.Texts.back();
        EXPECT_TRUE(form.Visible());
        // c refers into the array, so its distance from the start numbers the picture: the third
        // case gives 2 + 1 = 3.
        SaveShot(form.FormWidget(), "menu-without-tables-" + std::to_string(&c - cases + 1));
        form.btnExit->ButtonWidget()->click();
        EXPECT_FALSE(form.Visible()) << "Exit closes the menu";
        // The form and the session are let go before the next round replaces the files they used.
        Form.reset();
        quarne::FreeSessionList();
    }
}

TEST_F(MenuFaults, TheWindowsCloseButtonClosesAMenuWithoutTables) {
    ShowHandlerErrors();
    ::unlink((Folder + "/GameList.DAT").c_str());
    TfMain& form = ShowForm();
    ASSERT_EQ(Boxes.Texts.size(), 1u);
    // This goes through the window's own closing, not through btnExit, and must work with no table
    // open.
    form.FormWidget()->close();
    EXPECT_FALSE(form.Visible());
}

TEST_F(MenuFaults, TimeStrandedInLaterRecordsJoinsTheFirst) {
    MakeTables(Folder, 1);
    // Two calls leave two records, with totals of 0.25 and 0.5. The one record expected after the
    // game holds 0.75 plus the new game's time; the old LastTime values are not added.
    SetTimes(Folder, 0.1, 0.25);
    SetTimes(Folder, 0.2, 0.5);  // left by a menu that found the table empty at the same time
    Form = std::make_unique<TfMain>(nullptr);
    Form->FormActivate(*Form);
    Press(Form->GameButton(0), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return GameButtonsEnabled(*Form); }, WaitMs));
    auto times = OpenTable(Folder, "GameTime");
    ASSERT_EQ(times->RecordCount(), 1);
    const double last = times->FieldByName("LastTime")->AsFloat();
    // Times are kept in days, so 0.1 / 86400 is a tenth of a second.
    EXPECT_GT(last, 0.1 / 86400);
    EXPECT_DOUBLE_EQ(times->FieldByName("TotalTime")->AsFloat(), 0.75 + last);
}

// The darkest pixel of the button's caption, drawn without a picture.
int DarkestCaptionPixel(platform::TSpeedButton& button) {
    // Grey values run from 0 for black to 255 for white, so the search starts at white and the
    // smallest value found is the darkest point of the text.
    const QImage image = button.Widget()->grab().toImage();
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
    return darkest;
}

TEST_F(MenuFaults, DisabledGameButtonsLookDisabled) {
    MakeTables(Folder, 1);
    Form = std::make_unique<TfMain>(nullptr);
    Form->FormActivate(*Form);
    Form->Show();
    platform::TSpeedButton& button = *Form->GameButton(0);
    // An empty picture is set first, as dark pixels of the game's own picture would otherwise be
    // taken for the caption.
    button.SetGlyph(platform::TBitmap());
    const int enabled = DarkestCaptionPixel(button);
    button.SetEnabled(false);
    const int disabled = DarkestCaptionPixel(button);
    for (int i = 0; i < GameButtonCount; ++i) Form->GameButton(i)->SetEnabled(false);
    SaveShot(Form->FormWidget(), "menu-buttons-disabled");
    EXPECT_LT(enabled, 64) << "a caption in the window's text colour";
    // The margin keeps small drawing differences from passing as grey: an enabled caption at 10
    // needs a disabled one above 58.
    EXPECT_GT(disabled, enabled + 48) << "a disabled caption is greyed";
    const QPalette palette = button.Widget()->palette();
    // The palette is checked as well as the pixels, so the grey has to come from a text colour of
    // its own for the disabled state.
    EXPECT_NE(palette.color(QPalette::Disabled, QPalette::ButtonText),
              palette.color(QPalette::Active, QPalette::ButtonText));
}

}  // namespace
}  // namespace orbelin
