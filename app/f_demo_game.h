// TfDemoGame: the window of a demo game, the stand-in for a real game that the demo folder's
// game programs show (program orbelin-game, demo_game_main.cpp). It shows the game's name on
// the game's colour, how long it still plays, and an "End game" button; the game ends when
// the button is pressed, the window is closed or its time is up. So a child who starts a
// demo game sees something, and the menu's wait and play time can be watched.
//
// The form owns its controls and its timer. As a program's main form its end ends the
// program; any other form only hides.
#pragma once

#include <cstdint>
#include <string>

#include <QTimer>

#include "platform/forms/button.h"
#include "platform/forms/form.h"
#include "platform/forms/label.h"

namespace orbelin {

class TfDemoGame : public platform::TForm {
public:
    // colour is 0xRRGGBB; seconds below 1 play until the window is closed.
    TfDemoGame(platform::TComponent* owner, const std::string& name, uint32_t colour, int seconds);
    std::string ClassName() const override { return "TfDemoGame"; }

    platform::TLabel* lblName;
    platform::TLabel* lblTimeLeft;
    platform::TButton* btnEnd;

    // Seconds until the game ends by itself; 0 without a set time.
    int SecondsLeft() const { return FSecondsLeft; }

private:
    void Tick();
    void ShowTimeLeft();

    QTimer FTimer;
    int FSecondsLeft;
};

// "RRGGBB" (a leading "#" allowed) as 0xRRGGBB; false for anything else.
bool ParseColour(const std::string& text, uint32_t& colour);

}  // namespace orbelin
