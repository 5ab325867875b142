/*
 * Shows a coloured window that counts down once a second and closes itself at zero, or stays until
 * it is closed when no time was given. The constructor builds the controls and starts the timer;
 * from then on Tick lowers FSecondsLeft, and ShowTimeLeft turns it into text. ParseColour stands
 * apart from the form and reads the colour for its caller.
 */
#include "app/f_demo_game.h"

#include <functional>

namespace orbelin {

using namespace platform;

namespace {

// 0xRRGGBB as the platform's 0x00BBGGRR.
TColor ToColor(uint32_t rgb) {
    // Red and blue change places and green stays: 0x4060E0 becomes 0xE06040.
    return static_cast<TColor>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
}

// White on dark colours, black on light ones.
TColor TextColorOn(uint32_t rgb) {
    // The weights add up to 1000, so the result stays within 0..255. 0xF0C020 gives 188 and black
    // text, 0x4060E0 gives 101 and white text.
    const int luminance = (299 * static_cast<int>((rgb >> 16) & 0xFF) + 587 * static_cast<int>((rgb >> 8) & 0xFF) +
                           114 * static_cast<int>(rgb & 0xFF)) / 1000;
    return luminance < 140 ? clWhite : clBlack;
}

void ApplyFont(TControl& control, int height, TFontStyles style, TColor color) {
    TFont font;
    font.Name = "Arial";
    font.Height = height;
    font.Style = style;
    font.Color = color;
    control.SetFont(font);
}

}  // namespace

TfDemoGame::TfDemoGame(TComponent* owner, const std::string& name, uint32_t colour, int seconds)
    : TForm(owner), FSecondsLeft(seconds > 0 ? seconds : 0) {
    SetCaption(name);
    SetBorderStyle(bsSingle);
    SetPosition(poScreenCenter);
    SetClientWidth(360);
    SetClientHeight(220);
    SetColor(ToColor(colour));

    lblName = new TLabel(this);
    lblName->SetAutoSize(false);
    lblName->SetBounds(10, 30, 340, 50);
    lblName->SetAlignment(taCenter);
    ApplyFont(*lblName, -32, fsBold, TextColorOn(colour));
    lblName->SetCaption(name);
    lblName->SetParent(this);

    lblTimeLeft = new TLabel(this);
    lblTimeLeft->SetAutoSize(false);
    lblTimeLeft->SetBounds(10, 95, 340, 25);
    lblTimeLeft->SetAlignment(taCenter);
    ApplyFont(*lblTimeLeft, -14, 0, TextColorOn(colour));
    lblTimeLeft->SetParent(this);

    btnEnd = new TButton(this);
    btnEnd->SetBounds(120, 150, 120, 40);
    ApplyFont(*btnEnd, -14, fsBold, clWindowText);
    btnEnd->SetCaption("End game");
    btnEnd->SetDefault(true);
    btnEnd->OnClick = [this](TComponent&) { Close(); };
    btnEnd->SetParent(this);
    SetActiveControl(btnEnd);

    // Needs lblTimeLeft, so it follows the controls; it also shows the full time before the first
    // tick.
    ShowTimeLeft();
    FTimer.setInterval(1000);
    QObject::connect(&FTimer, &QTimer::timeout, &FTimer, [this] { Tick(); });
    // Without a set time the timer stays off, so Tick does not run and cannot close the window.
    if (FSecondsLeft > 0) FTimer.start();
}

void TfDemoGame::Tick() {
    if (--FSecondsLeft <= 0) {
        // Stopped before Close, since a form that is only hidden would otherwise go on ticking.
        FTimer.stop();
        Close();
        return;
    }
    ShowTimeLeft();
}

void TfDemoGame::ShowTimeLeft() {
    if (FSecondsLeft <= 0) {
        lblTimeLeft->SetCaption("A demo game: it plays until you end it");
        return;
    }
    lblTimeLeft->SetCaption("A demo game: it ends by itself in " + std::to_string(FSecondsLeft) +
                            (FSecondsLeft == 1 ? " second" : " seconds"));
}

bool ParseColour(const std::string& text, uint32_t& colour) {
    const std::string digits = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    // Exactly six digits keep the value within 0xFFFFFF. On each failure colour keeps what the
    // caller had in it.
    if (digits.size() != 6) return false;
    uint32_t value = 0;
    for (const char c : digits) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    colour = value;
    return true;
}

}  // namespace orbelin
