// TfMain: Orbelin's one window. Thirty picture buttons show the games of table GameList in
// the table's order, a line under them describes the game under the pointer, and releasing
// any mouse button on a game's button starts that game through the launcher, minimises the
// menu and disables the game buttons until the game's process ends; its play time then goes
// to the one record of table GameTime, which the Time button shows.
//
// Both tables lie in the program's folder (Util::ExeName's directory), opened through the
// default session at every activation of the form. The form owns every component on it;
// the tables and the launcher are freed with it, and a game still running then runs on
// without its time being recorded. Everything here runs on the main thread: the launcher's
// end reaches the form through its events, queued to the main thread.
//
// A folder whose tables cannot be opened is told once: the form then stays without games
// (their buttons disabled, and the Time button; the description line says that the games
// cannot be shown) and does not try again at its next activations, so the error box cannot
// come back each time it closes; Exit and closing the window still end the program. A game picture that cannot be read shows as a placeholder,
// and the first such failure is told once. Other menus may use the same folder at the same
// time: a game's time is added to what GameTime holds when it ends (see RecordPlayTime).
//
// Files: f_main.h/.cpp (the form and its handlers), glyphs.h/.cpp (the button pictures).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "components/quarne_table.h"
#include "platform/classes/date_time.h"
#include "platform/data/data_source.h"
#include "platform/forms/button.h"
#include "platform/forms/db_image.h"
#include "platform/forms/form.h"
#include "platform/forms/label.h"
#include "platform/forms/speed_button.h"
#include "platform/shell/st_spawn_application.h"

namespace orbelin {

inline constexpr int GameButtonCount = 30;

// The buttons by their numbers, for the declarations and handlers that exist once per button.
#define ORBELIN_GAME_BUTTONS(X)                                                           \
    X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) \
    X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30)

class TfMain : public platform::TForm {
public:
    explicit TfMain(platform::TComponent* owner);
    std::string ClassName() const override { return "TfMain"; }

#define ORBELIN_DECLARE_BUTTON(n) platform::TSpeedButton* SpeedButton##n = nullptr;
    ORBELIN_GAME_BUTTONS(ORBELIN_DECLARE_BUTTON)
#undef ORBELIN_DECLARE_BUTTON
    platform::TDataSource* dsGameList;
    platform::TDBImage* DBImage1;
    platform::TLabel* lblDescription;
    platform::TBitBtn* btnExit;
    platform::TStSpawnApplication* StSpawnApplication1;
    platform::TDataSource* dsGameTime;
    platform::TBitBtn* btnTime;
    quarne::TQUARNETable* dbGameTime;
    quarne::TQUARNETable* dbGameList;

    // Opens both tables on the program's folder and fills the buttons; an activation that
    // arrives while one runs (a password dialog closing over the form) is left out, and so
    // is every activation after one that could not open the tables.
    void FormActivate(platform::TComponent& sender);
    // Over the bare form: back to "Select a game".
    void FormMouseMove(platform::TComponent& sender, platform::TShiftState shift, int x, int y);

#define ORBELIN_DECLARE_HANDLERS(n)                                                          \
    void SpeedButton##n##MouseMove(platform::TComponent&, platform::TShiftState, int, int) {  \
        ShowDescription(n - 1);                                                              \
    }                                                                                        \
    void SpeedButton##n##MouseUp(platform::TComponent&, platform::TMouseButton,               \
                                 platform::TShiftState, int, int) {                          \
        LaunchGame(n - 1);                                                                   \
    }
    ORBELIN_GAME_BUTTONS(ORBELIN_DECLARE_HANDLERS)
#undef ORBELIN_DECLARE_HANDLERS

    void btnExitClick(platform::TComponent& sender);
    void btnTimeClick(platform::TComponent& sender);
    // The game ended: its play time goes to GameTime, and the menu comes back.
    void StSpawnApplication1Completed(platform::TComponent& sender);
    // The game could not be started or waited for: "Unable to run" the game, and why.
    void StSpawnApplication1SpawnError(platform::TComponent& sender, uint16_t error);

    // Button index + 1 (index 0..29).
    platform::TSpeedButton* GameButton(int index) const;

private:
    void MakeControls();
    void MakeDataComponents();
    void ShowDescription(int index);
    void LaunchGame(int index);
    void DisableButtons();
    void EnableButtons();
    void OpenTables();
    void FillButtons();
    void LeaveWithoutGames();
    void RecordPlayTime(double elapsed);
    void MergeTimeRecords();
    void ShowLaunchFailure(const std::string& reason);

    std::string AppDir;
    std::string FGameTitle;
    platform::TDateTime FStartTime = 0;
    platform::TDateTime FEndTime = 0;
    platform::TDateTime FElapsed = 0;
    // The play time is measured on this clock, which a change of the system's time leaves alone.
    std::chrono::steady_clock::time_point FStartTick;
    bool FActivating = false;
    bool FOpenFailed = false;
    bool FPictureFailureTold = false;
    // Play time that could not be written yet; it goes with the next game's.
    double FUnrecorded = 0;
};

// A stored time in days as the Time message shows it: "2 days 12:00:00", "1 day 00:00:00",
// below a day only "hh:mm:ss".
std::string PlayTimeText(double days);
// The Time button's message, lines separated by "\r\n".
std::string TimeMessage(double lastTime, double totalTime);
// "Unable to run " and the title, with the reason after a colon when there is one.
std::string UnableToRunMessage(const std::string& title, const std::string& reason);
// Whether fileName, symbolic links and ".." resolved, is appDir or lies below it.
bool GamePathAllowed(const std::string& appDir, const std::string& fileName);

}  // namespace orbelin
