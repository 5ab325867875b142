// Two menus on one folder, each in a program of its own: the play time of both goes to the
// one record of GameTime, whether the table starts empty or not and whether their games end
// one after the other or at the same moment. The games wait for a file the test makes, so
// the test decides when each ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <QTest>

#include "app/f_main.h"
#include "app/util.h"
#include "platform/forms/application.h"
#include "tests/app/menu_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace orbelin {
namespace {

using namespace orbelin::test;
using Clock = std::chrono::steady_clock;
using quarne::test::ChildReceive;
using quarne::test::ChildSend;
using quarne::test::TChildProcess;

double Days(Clock::duration span) {
    return std::chrono::duration<double, std::ratio<86400>>(span).count();
}

// Game n of folder plays until the file go<n> (or the file go) appears in the folder.
void MakeWaitingGames(const std::string& folder, int games) {
    MakeTables(folder, games);
    for (int n = 1; n <= games; ++n)
        WriteProgram(folder + "/games/g" + std::to_string(n) + ".sh",
                     "while [ ! -e '" + folder + "/go" + std::to_string(n) + "' ] && [ ! -e '" + folder +
                         "/go' ]; do sleep 0.01; done");
}

void Touch(const std::string& path) {
    std::ofstream out(path);
}

// A second menu on folder args[0], offscreen. "play N" presses game button N (from 0) and
// answers "pressed"; once the game's time has come back it answers "recorded", followed by
// one line "box TEXT" per message box the menu showed meanwhile. "quit" ends it.
QUARNE_TEST_CHILD(second_menu) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "second_menu";
    char* argv[] = {name, nullptr};
    {
        platform::TApplication application(argc, argv);
        application.Initialize();
        Util::ExeName = args.at(0) + "/orbelin";
        TBoxWatcher boxes;
        TfMain form(nullptr);
        form.FormActivate(form);
        ChildSend("ready");
        std::string line;
        while (ChildReceive(line) && line != "quit") {
            Press(form.GameButton(std::stoi(line.substr(5))), Qt::LeftButton);
            ChildSend("pressed");
            if (!QTest::qWaitFor([&form] { return GameButtonsEnabled(form); }, WaitMs)) return 1;
            QTest::qWait(50);  // a box the completion raised
            ChildSend("recorded");
            for (const std::string& text : boxes.Texts) ChildSend("box " + text);
            boxes.Texts.clear();
        }
    }
    quarne::FreeSessionList();
    return 0;
}

// What GameTime holds, read by a program of its own: this one keeps the table open through
// its form, and a cursor opened beside another may start on the record as first cached.
QUARNE_TEST_CHILD(time_reader) {
    {
        auto times = OpenTable(args.at(0), "GameTime");
        char line[100];
        std::snprintf(line, sizeof line, "%d %.17g %.17g", times->RecordCount(),
                      times->FieldByName("LastTime")->AsFloat(), times->FieldByName("TotalTime")->AsFloat());
        ChildSend(line);
    }
    quarne::FreeSessionList();
    return 0;
}

struct TStoredTimes {
    int Records = 0;
    double Last = 0, Total = 0;
};

TStoredTimes ReadStoredTimes(const std::string& folder) {
    TChildProcess reader("time_reader", {folder});
    TStoredTimes stored;
    std::istringstream(reader.Expect()) >> stored.Records >> stored.Last >> stored.Total;
    EXPECT_EQ(reader.Wait(), 0);
    return stored;
}

struct TBounds {
    double Low = 0, High = 0;
};

TEST(TwoMenus, EveryGamesTimeIsAddedToTheOneRecord) {
    const struct {
        bool Stored;    // GameTime holds its record from the start
        bool Together;  // both games end at the same moment
    } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "stored " << c.Stored << ", together " << c.Together);
        quarne::test::TTempDir dir;
        const std::string folder = dir.Path();
        MakeWaitingGames(folder, 2);
        if (c.Stored) SetTimes(folder, 0.5, 1.0);
        Util::ExeName = folder + "/orbelin";
        TBoxWatcher boxes;
        {
            TfMain first(nullptr);
            first.FormActivate(first);
            TChildProcess second("second_menu", {folder});
            ASSERT_EQ(second.Expect(), "ready");

            // Both menus are open on the same state before either game ends.
            TBounds mine, theirs;
            const Clock::time_point beforeMine = Clock::now();
            Press(first.GameButton(0), Qt::LeftButton);
            const Clock::time_point afterMine = Clock::now();
            const Clock::time_point beforeTheirs = Clock::now();
            second.Send("play 1");
            ASSERT_EQ(second.Expect(), "pressed");
            const Clock::time_point afterTheirs = Clock::now();
            QTest::qWait(300);

            // Each end is taken before the file that ends the game is made.
            const Clock::time_point endMine = Clock::now();
            Clock::time_point endTheirs = endMine;
            Touch(folder + (c.Together ? "/go" : "/go1"));
            if (!c.Together) {
                ASSERT_TRUE(QTest::qWaitFor([&first] { return GameButtonsEnabled(first); }, WaitMs));
                QTest::qWait(300);
                endTheirs = Clock::now();
                Touch(folder + "/go2");
            }
            ASSERT_TRUE(QTest::qWaitFor([&first] { return GameButtonsEnabled(first); }, WaitMs));
            mine = {Days(endMine - afterMine), Days(Clock::now() - beforeMine)};
            std::string line;
            ASSERT_TRUE(second.Receive(line));
            ASSERT_EQ(line, "recorded");
            theirs = {Days(endTheirs - afterTheirs), Days(Clock::now() - beforeTheirs)};
            while (second.Receive(line, 200)) ADD_FAILURE() << "the second menu showed: " << line;
            second.Send("quit");
            EXPECT_EQ(second.Wait(), 0);

            const TStoredTimes stored = ReadStoredTimes(folder);
            ASSERT_EQ(stored.Records, 1) << "one record for every menu";
            const double total = stored.Total - (c.Stored ? 1.0 : 0.0);
            EXPECT_GE(total, mine.Low + theirs.Low) << "a game's time was lost";
            EXPECT_LE(total, mine.High + theirs.High) << "a game's time was counted twice";
            const double last = stored.Last;
            EXPECT_GE(last, std::min(mine.Low, theirs.Low));
            EXPECT_LE(last, std::max(mine.High, theirs.High));
        }
        QTest::qWait(50);
        EXPECT_TRUE(boxes.Texts.empty()) << boxes.Texts.front();
        quarne::FreeSessionList();
    }
}

}  // namespace
}  // namespace orbelin
