// The menu form: its buttons filled from GameList, hovering, launching by any mouse button,
// the play time it records (also when another program holds the record), the refusals, and
// the Time message. Each test makes its own folder with the tables and tiny game programs,
// and the form takes that folder for the program's own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QMessageBox>
#include <QMouseEvent>
#include <QTest>

#include "app/demo_folder.h"
#include "app/f_main.h"
#include "app/util.h"
#include "platform/data/field.h"
#include "platform/forms/application.h"
#include "tests/app/menu_support.h"
#include "tests/forms/modal_driver.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace orbelin {
namespace {

using platform::TSpeedButton;
using quarne::test::TChildProcess;
using namespace orbelin::test;

// A test calls MakeTables first, then Start, and then works the form through its buttons. The
// folder, the program name and the form live exactly as long as one test, so nothing recorded by
// one game shows up in another test.
class Menu : public ::testing::Test {
protected:
    // The default member initialisers run before this body, so Folder already holds its path here.
    // The name has to be set before a form is activated, because relative game paths are resolved
    // against its folder.
    Menu() { Util::ExeName = Folder + "/orbelin"; }
    // The body of a destructor runs before the members go, so without the explicit reset the form
    // and its open tables would outlive the session list that is freed here.
    ~Menu() override {
        Form.reset();
        quarne::FreeSessionList();
    }

    // The tables must exist by now. The form is activated by a direct call, so a test need not
    // show a window. A second call would build the new form before the old one goes, which is why
    // tests that loop reset Form themselves.
    TfMain& Start() {
        Form = std::make_unique<TfMain>(nullptr);
        Form->FormActivate(*Form);
        return *Form;
    }
    // The member hides the function of the same name from menu_support.h, so the call has to be
    // qualified with test::.
    bool GameButtonsEnabled() const { return test::GameButtonsEnabled(*Form); }
    // Until the launcher's end has come back to the form.
    void WaitForGame() {
        // qWaitFor keeps the event loop running, which lets the end of the game reach the form. It
        // returns at once if the buttons are enabled already, so it is of use only after a Press
        // that disabled them.
        EXPECT_TRUE(QTest::qWaitFor([this] { return GameButtonsEnabled(); }, WaitMs));
    }
    // The text of the message box the step finds, which it closes.
    platform::test::TModalStep ReadBox(std::string& text, std::string& caption) {
        // The strings are captured by reference and must outlive the driver that runs the step.
        // The failing ASSERT_NE leaves just this lambda, not the test.
        return [&text, &caption](QWidget& window) {
            auto* box = qobject_cast<QMessageBox*>(&window);
            ASSERT_NE(box, nullptr);
            text = box->text().toStdString();
            caption = box->windowTitle().toStdString();
            box->button(QMessageBox::Ok) != nullptr ? box->button(QMessageBox::Ok)->click()
                                                    : box->buttons().front()->click();
        };
    }

    // The order of these three matters: Folder is initialised from Dir, and members are destroyed
    // from the last to the first, so the temporary folder outlasts everything that refers to it.
    quarne::test::TTempDir Dir;
    std::string Folder = Dir.Path();
    std::unique_ptr<TfMain> Form;
};

// ---- the path unit ----

TEST(Paths, TheTrailingDelimiterGoesButTheRootKeepsIt) {
    const struct { const char* Path; const char* Expected; } cases[] = {
        {"/games/menu/", "/games/menu"}, {"/games/menu", "/games/menu"}, {"/", "/"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RemoveTrailingBackslash(c.Path), c.Expected) << c.Path;
    // The path keeps its last slash, unlike the result of RemoveTrailingBackslash, and a bare name
    // gives an empty path rather than a dot.
    EXPECT_EQ(ExtractFilePath("/games/menu/orbelin"), "/games/menu/");
    EXPECT_EQ(ExtractFilePath("orbelin"), "");
}

TEST(Paths, TheProgramPathIsTheRunningBinary) {
    struct stat mine {}, named {};
    // stat follows the /proc link to the binary itself. Inode numbers are compared instead of
    // strings, so another spelling of the same path passes too.
    ASSERT_EQ(::stat("/proc/self/exe", &mine), 0);
    ASSERT_EQ(::stat(ReadProgramPath().c_str(), &named), 0);
    EXPECT_EQ(mine.st_ino, named.st_ino);
}

// ---- filling the buttons ----

TEST_F(Menu, ButtonsShowTheGamesAndRepeatTheLastOne) {
    for (const int games : {0, 3, 30, 32}) {
        SCOPED_TRACE(games);
        MakeTables(Folder, games);
        TfMain& form = Start();
        for (int i = 0; i < GameButtonCount; ++i) {
            TSpeedButton* button = form.GameButton(i);
            // Buttons past the last game repeat it: with 3 games, button 1 shows min(2, 3) = Game
            // 2 and button 7 shows min(8, 3) = Game 3. With no games the result is 0 and the
            // caption must be empty.
            const int game = std::min(i + 1, games);
            EXPECT_EQ(button->Caption(), games == 0 ? "" : "Game " + std::to_string(game)) << i;
            // An assertion that stops the test, because the pixel read below needs a picture.
            ASSERT_EQ(button->Glyph().Empty(), games == 0) << i;
            if (games == 0) continue;
            EXPECT_EQ(button->Glyph().Width(), 48);
            // The point is the middle of the 48 x 36 picture, and the mask drops the alpha byte
            // that pixel returns. Game 3 must give 0x000030; from game 16 on the product carries
            // into the next byte, 0x000100, so the colours still differ from game to game.
            EXPECT_EQ(button->Glyph().Image().pixel(24, 18) & 0xFFFFFF, 0x000010u * game) << i;
        }
        // The next round fills the same folder again, so this round's form and sessions let go of
        // the tables first.
        Form.reset();
        quarne::FreeSessionList();
    }
}

TEST_F(Menu, TheLayoutPlacesTheGridAndTheButtonsBelowIt) {
    MakeTables(Folder, 1);
    TfMain& form = Start();
    EXPECT_EQ(form.Caption(), "Orbelin");
    // The corners pin a grid of six columns, 96 apart, with rows 64 apart: button 5 stands at 16 +
    // 5 * 96 = 496, button 6 starts the second row at 24 + 64 = 88, and button 29 is at 24 + 4 *
    // 64 = 280. The buttons are one pixel larger than these steps, so neighbours share an edge.
    const struct { int Index, Left, Top; } corners[] = {{0, 16, 24}, {5, 496, 24}, {6, 16, 88}, {29, 496, 280}};
    for (const auto& c : corners) {
        EXPECT_EQ(form.GameButton(c.Index)->Left(), c.Left) << c.Index;
        EXPECT_EQ(form.GameButton(c.Index)->Top(), c.Top) << c.Index;
        EXPECT_EQ(form.GameButton(c.Index)->Width(), 97);
        EXPECT_EQ(form.GameButton(c.Index)->Height(), 65);
        // One common nonzero group is what makes the pressed button stay down while the others
        // come up; the launching test relies on it.
        EXPECT_EQ(form.GameButton(c.Index)->GroupIndex(), 1);
    }
    EXPECT_EQ(form.lblDescription->Caption(), "Select a game");
    EXPECT_EQ(form.btnTime->Caption(), "Time");
    EXPECT_EQ(form.btnTime->Glyph().Width(), 24);
    EXPECT_EQ(form.btnExit->Glyph().Width(), 96);
    EXPECT_FALSE(form.DBImage1->Visible());
}

TEST_F(Menu, AnActivationDuringActivationOpensNothingTwice) {
    MakeTables(Folder, 2);
    Form = std::make_unique<TfMain>(nullptr);
    int opens = 0;
    // Start is not used here, since it would activate the form before the handler is in place. The
    // inner call arrives while the outer one is still opening its tables; it has to return without
    // opening GameList again, and the outer one must still fill the buttons.
    Form->dbGameList->AfterOpen = [this, &opens](platform::TDataSet&) {
        ++opens;
        Form->FormActivate(*Form);  // as a password dialog closing over the form would
    };
    Form->FormActivate(*Form);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(Form->GameButton(1)->Caption(), "Game 2");
}

// ---- hovering ----

TEST_F(Menu, HoverShowsTheDescriptionUntilThePointerIsOverTheBareForm) {
    MakeTables(Folder, 3);
    TfMain& form = Start();
    form.Show();
    // The rows build on each other. The label and the Time button expect "About 3" because button
    // 20 was hovered just before them and they must leave its text alone.
    const struct { QWidget* Widget; const char* Expected; } moves[] = {
        {form.GameButton(1)->Widget(), "About 2"},
        {form.GameButton(20)->Widget(), "About 3"},  // past the last game: the last one
        {form.lblDescription->Widget(), "About 3"},  // the label is no bare form
        {form.btnTime->Widget(), "About 3"},
        {form.GameButton(0)->Widget(), "About 1"},
        {form.FormWidget(), "Select a game"},
    };
    for (const auto& move : moves) {
        // The point (4, 4) lies above and to the left of the first button at (16, 24), so it hits
        // the form itself.
        Hover(move.Widget, move.Widget == form.FormWidget() ? QPoint(4, 4) : QPoint(10, 10));
        EXPECT_EQ(form.lblDescription->Caption(), move.Expected);
    }
    // Where the hidden picture lies, the form is bare.
    Hover(form.GameButton(0)->Widget());
    // The hover over button 0 has replaced the prompt by "About 1"; without it this check would
    // pass on the text left by the loop.
    Hover(form.FormWidget(), QPoint(500, 440));
    EXPECT_EQ(form.lblDescription->Caption(), "Select a game");
}

// ---- launching and play time ----

TEST_F(Menu, AnyMouseButtonLaunchesAndTheTimesAddUp) {
    MakeTables(Folder, 3);
    TfMain& form = Start();
    form.Show();
    Press(form.GameButton(7), Qt::RightButton);  // past the last game: the last one
    EXPECT_FALSE(GameButtonsEnabled()) << "the buttons wait for the game";
    // GameList holds the relative path games/g3.sh, and the form puts the program's folder in
    // front of it.
    EXPECT_EQ(form.StSpawnApplication1->FileName(), Folder + "/games/g3.sh");
    EXPECT_TRUE(form.btnTime->Enabled());
    WaitForGame();
    form.dbGameTime->Refresh();
    ASSERT_EQ(form.dbGameTime->RecordCount(), 1) << "the first game makes the record";
    const double first = form.dbGameTime->FieldByName("LastTime")->AsFloat();
    // Times are stored in days, so seconds are divided by 86400. The game sleeps 0.2 s and 0.15 s
    // leaves some slack; the upper bound of one hour catches a wrong unit or a clock time stored
    // in place of a duration.
    EXPECT_GE(first, 0.15 / 86400);
    EXPECT_LT(first, 1.0 / 24);
    EXPECT_DOUBLE_EQ(form.dbGameTime->FieldByName("TotalTime")->AsFloat(), first);

    Press(form.GameButton(0), Qt::LeftButton);
    EXPECT_TRUE(form.GameButton(0)->Down()) << "the pressed button of the group stays down";
    EXPECT_EQ(form.StSpawnApplication1->FileName(), Folder + "/games/g1.sh");
    WaitForGame();
    // A table opened separately shows what was really stored, not what the form's dataset has in
    // its buffer. There is still one record: the second game updates it, replacing LastTime and
    // adding to TotalTime.
    auto times = OpenTable(Folder, "GameTime");
    ASSERT_EQ(times->RecordCount(), 1);
    const double second = times->FieldByName("LastTime")->AsFloat();
    EXPECT_GE(second, 0.15 / 86400);
    EXPECT_DOUBLE_EQ(times->FieldByName("TotalTime")->AsFloat(), first + second);
}

TEST_F(Menu, AGameThatCannotRunOrLiesOutsideTheFolderIsRefusedWithTheReason) {
    // This script lies beside the temporary folder, not in it, so the test unlinks it itself at
    // the end. If it ever ran it would create the marker file, whose absence is checked after the
    // presses.
    const std::string outside = Dir.File("../orbelin_outside_game.sh");
    const std::string marker = Folder + "/ran";
    WriteProgram(outside, "touch '" + marker + "'");
    ::mkdir((Folder + "/games").c_str(), 0755);
    // The link's own name is inside the folder and its target is not, so a check of the name alone
    // would let it through.
    ASSERT_EQ(::symlink(outside.c_str(), (Folder + "/games/link.sh").c_str()), 0);
    {
        // The script exists and is executable, but the kernel fails to start it with the same
        // error as for a missing file. The message therefore has to name the interpreter, not the
        // script.
        std::ofstream script(Folder + "/games/nointerpreter.sh");
        script << "#!/no/such/shell\nexit 0\n";
    }
    ASSERT_EQ(::chmod((Folder + "/games/nointerpreter.sh").c_str(), 0755), 0);
    const std::string games = Folder + "/games/";
    // Row i belongs to game i + 1 and button i. The expected reasons quote the path joined to the
    // folder, with backslashes turned into slashes but the ".." parts left in.
    const struct { const char* Path; std::string Reason; } cases[] = {
        {"games/missing.sh", "the file " + games + "missing.sh is missing"},
        {"../orbelin_outside_game.sh",
         "the file " + Folder + "/../orbelin_outside_game.sh lies outside the menu's folder " + Folder},
        {"games\\..\\..\\orbelin_outside_game.sh",
         "the file " + Folder + "/games/../../orbelin_outside_game.sh lies outside the menu's folder " + Folder},
        {"games/link.sh", "the file " + games + "link.sh lies outside the menu's folder " + Folder},
        {"games/nointerpreter.sh", "the program /no/such/shell that runs " + games + "nointerpreter.sh is missing"},
    };
    std::vector<std::string> paths;
    for (const auto& c : cases) paths.push_back(c.Path);
    // As there is a path for each game, MakeTables writes no g<n>.sh programs of its own.
    MakeTables(Folder, static_cast<int>(paths.size()), paths);
    TfMain& form = Start();
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        std::string text, caption;
        {
            // The driver has to be in place before the press: the box is modal, and without a step
            // to close it the test would hang.
            platform::test::TModalDriver driver({ReadBox(text, caption)});
            Press(form.GameButton(static_cast<int>(i)), Qt::LeftButton);
        }
        EXPECT_EQ(text, "Unable to run Game " + std::to_string(i + 1) + ": " + cases[i].Reason);
        EXPECT_TRUE(GameButtonsEnabled());
    }
    QTest::qWait(0);
    EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "a game outside the folder ran";
    EXPECT_EQ(OpenTable(Folder, "GameTime")->RecordCount(), 0) << "no time for a failed launch";
    ::unlink(outside.c_str());
}

// Holds the first record of GameTime in folder args[0] in edit mode until told to go.
QUARNE_TEST_CHILD(game_time_locker) {
    {
        // The inner block closes the table before the sessions are freed. "locked" is sent after
        // Edit has returned, so the parent goes on when the record is really held, and Cancel
        // gives it up with nothing written.
        auto times = OpenTable(args.at(0), "GameTime");
        times->Edit();
        quarne::test::ChildSend("locked");
        std::string line;
        quarne::test::ChildReceive(line);
        times->Cancel();
    }
    quarne::FreeSessionList();
    return 0;
}

TEST_F(Menu, ALockedTimeRecordIsReportedAndItsTimeGoesWithTheNextGame) {
    MakeTables(Folder, 1);
    // MakeTables leaves GameTime empty, and the child needs a record to hold.
    SetTimes(Folder, 0.1, 0.2);
    TfMain& form = Start();
    TChildProcess locker("game_time_locker", {Folder});
    ASSERT_EQ(locker.Expect(), "locked");

    std::string text, caption;
    {
        // The launcher shows what its completion handler raises, and the menu goes on.
        platform::test::TModalDriver driver({ReadBox(text, caption)});
        Press(form.GameButton(0), Qt::LeftButton);
        // Unlike a refused launch, this error comes after the game has ended, so the event loop
        // must run while the driver is still alive. ReadBox fills text before it clicks.
        EXPECT_TRUE(QTest::qWaitFor([&text] { return !text.empty(); }, WaitMs));
    }
    EXPECT_TRUE(GameButtonsEnabled()) << "the buttons come back before the error shows";
    EXPECT_NE(text.find("10258"), std::string::npos) << text;
    EXPECT_NE(text.find("GameTime"), std::string::npos) << text;
    // The failed edit must leave the dataset browsing, or the next game could not edit the record.
    EXPECT_EQ(form.dbGameTime->State(), platform::dsBrowse);

    locker.Send("go");
    EXPECT_EQ(locker.Wait(), 0);
    {
        // The child has ended by now, so the record is free, and the block closes this table
        // before the next game starts.
        auto times = OpenTable(Folder, "GameTime");
        EXPECT_DOUBLE_EQ(times->FieldByName("TotalTime")->AsFloat(), 0.2) << "nothing was written";
    }

    // The time that could not be written goes with the next game's.
    Press(form.GameButton(0), Qt::LeftButton);
    WaitForGame();
    form.dbGameTime->Refresh();
    const double last = form.dbGameTime->FieldByName("LastTime")->AsFloat();
    EXPECT_GE(last, 0.15 / 86400);
    // The total is the stored 0.2, the last game's time and at least 0.15 s from the game whose
    // time could not be written. If that time were lost, the total would be just 0.2 + last.
    EXPECT_GE(form.dbGameTime->FieldByName("TotalTime")->AsFloat(), 0.2 + last + 0.15 / 86400);
    EXPECT_LT(form.dbGameTime->FieldByName("TotalTime")->AsFloat(), 0.2 + 1.0 / 24);
}

// ---- the Time message ----

TEST(TimeText, DaysAndTimeOfDay) {
    // Fractions of a second are cut off, not rounded: 0.999 days are 86313.6 s, which shows as
    // 23:58:33. The day part is left out below one day, and days are not gathered into years.
    const struct { double Days; const char* Expected; } cases[] = {
        {0.0, "00:00:00"},          {0.25, "06:00:00"},         {0.999, "23:58:33"},
        {1.0, "1 day 00:00:00"},    {1.5, "1 day 12:00:00"},    {2.5, "2 days 12:00:00"},
        {365.75, "365 days 18:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlayTimeText(c.Days), c.Expected) << c.Days;
    EXPECT_EQ(TimeMessage(0.25, 1.5),
              "Game Time\r\n_____________\r\nLast Game  = 06:00:00\r\nTotal Time  = 1 day 12:00:00");
}

TEST_F(Menu, TheTimeButtonShowsTheStoredTimesOrZeros) {
    // TimeMessage ends its lines with \r\n, but the text read back from the box has plain \n. The
    // second row has no GameTime record and must show zeros rather than fail.
    const struct { bool Stored; const char* Expected; } cases[] = {
        {true, "Game Time\n_____________\nLast Game  = 06:00:00\nTotal Time  = 1 day 12:00:00"},
        {false, "Game Time\n_____________\nLast Game  = 00:00:00\nTotal Time  = 00:00:00"},
    };
    for (const auto& c : cases) {
        MakeTables(Folder, 1);
        if (c.Stored) SetTimes(Folder, 0.25, 1.5);
        TfMain& form = Start();
        std::string text, caption;
        {
            platform::test::TModalDriver driver({ReadBox(text, caption)});
            form.btnTime->ButtonWidget()->click();
        }
        EXPECT_EQ(text, c.Expected);
        EXPECT_EQ(caption, "Information");
        Form.reset();
        quarne::FreeSessionList();
    }
}

TEST(GamePath, OnlyTheFolderAndWhatLiesBelowIt) {
    quarne::test::TTempDir dir;
    // The path with "x" added to the folder's name starts with the same characters but is a
    // sibling, so comparing prefixes without the slash would wrongly allow it. The test creates
    // none of the files below the folder, so the answer does not depend on their being there.
    const struct { std::string File; bool Allowed; } cases[] = {
        {dir.Path() + "/games/a.sh", true},    {dir.Path() + "/", true},
        {dir.Path() + "/../x.sh", false},      {dir.Path() + "x/a.sh", false},
        {"/bin/sh", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GamePathAllowed(dir.Path(), c.File), c.Allowed) << c.File;
}

// ---- the real window ----

// Run only in the binary that RealWindow.UnderXvfb starts: a click on a demo game's button,
// the game's own window found on the screen and ended by a click on its button, as a person
// would, and the time the menu recorded read back.
TEST(RealWindow, ClickingAGameButtonPlaysAndRecords) {
    if (qgetenv("ORBELIN_TEST_PLATFORM") != "xcb") GTEST_SKIP() << "runs under Xvfb only";
    quarne::test::TTempDir dir;
    Util::ExeName = dir.Path() + "/orbelin";
    TDemoOptions options;
    // Long enough that a recorded time under 30 s proves the click ended the game.
    options.PlaySeconds = 60;
    options.GameProgram = ORBELIN_GAME_PROGRAM;
    MakeDemoFolder(dir.Path(), options);
    const auto started = std::chrono::steady_clock::now();
    {
        TfMain form(nullptr);
        form.Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.FormWidget(), WaitMs));
        // Showing the window may have activated the form already, depending on the window system;
        // the direct call makes up for it when it has not.
        if (!form.dbGameList->Active()) form.FormActivate(form);
        QTest::mouseClick(form.GameButton(1)->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 30));
        EXPECT_FALSE(form.GameButton(1)->Enabled());
        // The "End game" button stands at (120, 150), 120 x 40, in the game's window.
        const std::string endGame = "timeout 30 xdotool search --sync --onlyvisible --name '^Balloon Pop$' "
                                    "mousemove --window %1 180 170 click 1";
        // The click at (180, 170) is the middle of the button: 120 + 60 and 150 + 20. The search
        // waits for the window to appear, and timeout bounds that wait at 30 s.
        EXPECT_EQ(std::system(endGame.c_str()), 0) << endGame;
        EXPECT_TRUE(QTest::qWaitFor([&form] { return form.GameButton(1)->Enabled(); }, WaitMs));
    }
    // The ratio makes the duration count in days, the unit of LastTime. The clock started before
    // the form was built, so the recorded time cannot exceed it.
    const double played = std::chrono::duration<double, std::ratio<86400>>(std::chrono::steady_clock::now() - started).count();
    auto times = OpenTable(dir.Path(), "GameTime");
    ASSERT_EQ(times->RecordCount(), 1);
    const double last = times->FieldByName("LastTime")->AsFloat();
    EXPECT_GT(last, 0.0);
    EXPECT_LE(last, played);
    EXPECT_LT(last, 30.0 / 86400) << "the click ended the game, not its time";
    EXPECT_DOUBLE_EQ(times->FieldByName("TotalTime")->AsFloat(), last);
    times.reset();
    quarne::FreeSessionList();
}

TEST(RealWindow, UnderXvfb) {
    // The child is started with this variable set, so it cannot start a further run of itself.
    if (!qgetenv("ORBELIN_TEST_PLATFORM").isEmpty()) GTEST_SKIP() << "already the run under Xvfb";
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xvfb-run";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
    const std::string self = ReadProgramPath();
    // Qt's X11 libraries keep allocations until the process ends; the leak check is the
    // offscreen runs'.
    const std::string command = "ORBELIN_TEST_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 xvfb-run -a '" +
                                self + "' --gtest_filter=RealWindow.ClickingAGameButtonPlaysAndRecords" +
                                " > /dev/null 2>&1";
    // The child's output is thrown away, so a failure shows the command for running it by hand. A
    // test that fails there gives a nonzero exit status.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace orbelin
