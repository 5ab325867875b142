#include "app/f_main.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "app/glyphs.h"
#include "app/util.h"
#include "platform/data/field.h"
#include "platform/forms/application.h"
#include "platform/forms/message_dialog.h"

namespace orbelin {

using namespace platform;

namespace {

constexpr const char* SSelectGame = "Select a game";

void ApplyFont(TControl& control, const char* name, int height, TFontStyles style = 0,
               TColor color = clWindowText, TFontCharset charset = DEFAULT_CHARSET) {
    TFont font;
    font.Name = name;
    font.Height = height;
    font.Style = style;
    font.Color = color;
    font.Charset = charset;
    control.SetFont(font);
}

// Data paths are written with "\" as often as with "/".
std::string WithSlashes(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

double DaysBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::ratio<86400>>(to - from).count();
}

}  // namespace

TfMain::TfMain(TComponent* owner) : TForm(owner) {
    SetCaption("Orbelin");
    SetBounds(0, 0, 616, 482);
    SetPosition(poScreenCenter);
    SetColor(clBtnFace);
    ApplyFont(*this, "MS Sans Serif", -11);
    MakeControls();
    MakeDataComponents();
    OnActivate = std::bind_front(&TfMain::FormActivate, this);
    OnMouseMove = std::bind_front(&TfMain::FormMouseMove, this);
}

void TfMain::MakeControls() {
#define ORBELIN_MAKE_BUTTON(n)                                                        \
    SpeedButton##n = new TSpeedButton(this);                                          \
    SpeedButton##n->OnMouseMove = std::bind_front(&TfMain::SpeedButton##n##MouseMove, this); \
    SpeedButton##n->OnMouseUp = std::bind_front(&TfMain::SpeedButton##n##MouseUp, this);
    ORBELIN_GAME_BUTTONS(ORBELIN_MAKE_BUTTON)
#undef ORBELIN_MAKE_BUTTON
    for (int index = 0; index < GameButtonCount; ++index) {
        TSpeedButton* button = GameButton(index);
        // Neighbours overlap by a pixel, so the grid's lines are single.
        button->SetBounds(16 + 96 * (index % 6), 24 + 64 * (index / 6), 97, 65);
        button->SetGroupIndex(1);
        button->SetLayout(blGlyphTop);
        ApplyFont(*button, "Arial", -11, 0, clWindowText, ANSI_CHARSET);
        button->SetParent(this);
    }

    lblDescription = new TLabel(this);
    lblDescription->SetAutoSize(false);
    lblDescription->SetBounds(8, 352, 585, 25);
    lblDescription->SetAlignment(taCenter);
    ApplyFont(*lblDescription, "Arial", -16, fsBold, clMaroon);
    lblDescription->SetCaption(SSelectGame);
    lblDescription->SetParent(this);

    btnExit = new TBitBtn(this);
    btnExit->SetBounds(328, 384, 113, 57);
    {
        TBitmap glyph;
        MakeExitGlyph(glyph);
        btnExit->SetGlyph(glyph);
    }
    btnExit->OnClick = std::bind_front(&TfMain::btnExitClick, this);
    btnExit->SetParent(this);

    btnTime = new TBitBtn(this);
    btnTime->SetBounds(168, 384, 113, 57);
    btnTime->SetCaption("Time");
    ApplyFont(*btnTime, "MS Sans Serif", -13, fsBold);
    {
        TBitmap glyph;
        MakeTimeGlyph(glyph);
        btnTime->SetGlyph(glyph);
    }
    btnTime->OnClick = std::bind_front(&TfMain::btnTimeClick, this);
    btnTime->SetParent(this);
    btnTime->SetTabOrder(btnExit->TabOrder());
}

void TfMain::MakeDataComponents() {
    dsGameList = new TDataSource(this);
    DBImage1 = new TDBImage(this);
    DBImage1->SetBounds(400, 344, 105, 105);
    DBImage1->SetVisible(false);
    DBImage1->SetParent(this);

    StSpawnApplication1 = new TStSpawnApplication(this);
    StSpawnApplication1->SetNotifyWhenDone(true);
    StSpawnApplication1->SetShowState(ssNormal);
    StSpawnApplication1->SetSpawnCommand(scOpen);
    StSpawnApplication1->SetTimeOut(0);
    StSpawnApplication1->OnCompleted = std::bind_front(&TfMain::StSpawnApplication1Completed, this);
    StSpawnApplication1->OnSpawnError = std::bind_front(&TfMain::StSpawnApplication1SpawnError, this);

    dsGameTime = new TDataSource(this);
    dbGameTime = new quarne::TQUARNETable(this);
    dbGameList = new quarne::TQUARNETable(this);
    for (auto [table, name] : {std::pair{dbGameTime, "GameTime"}, std::pair{dbGameList, "GameList"}}) {
        table->SetTableName(name);
        table->SetAutoDisplayLabels(false);
        table->SetCopyOnAppend(false);
    }
    dsGameList->SetDataSet(dbGameList);
    dsGameTime->SetDataSet(dbGameTime);
    DBImage1->SetDataSource(dsGameList);
    DBImage1->SetDataField("Graphic");
}

TSpeedButton* TfMain::GameButton(int index) const {
    static constexpr TSpeedButton* TfMain::*buttons[GameButtonCount] = {
#define ORBELIN_BUTTON_MEMBER(n) &TfMain::SpeedButton##n,
        ORBELIN_GAME_BUTTONS(ORBELIN_BUTTON_MEMBER)
#undef ORBELIN_BUTTON_MEMBER
    };
    return this->*buttons[index];
}

// ---- activation and hovering ----

void TfMain::FormActivate(TComponent&) {
    if (FActivating) return;
    FActivating = true;
    struct TActivationEnd {
        bool& Activating;
        ~TActivationEnd() { Activating = false; }
    } end{FActivating};

    AppDir = RemoveTrailingBackslash(ExtractFilePath(Util::ExeName));
    for (quarne::TQUARNETable* table : {dbGameList, dbGameTime}) {
        table->SetActive(false);
        table->SetDatabaseName(AppDir);
        table->SetActive(true);
    }
    dbGameList->First();
    for (int index = 0; index < GameButtonCount; ++index) {
        TSpeedButton* button = GameButton(index);
        button->SetGlyph(DBImage1->Picture().Bitmap());
        button->SetCaption(dbGameList->FieldByName("Title")->AsString());
        if (index < GameButtonCount - 1) dbGameList->Next();
    }
}

void TfMain::FormMouseMove(TComponent&, TShiftState, int, int) {
    lblDescription->SetCaption(SSelectGame);
}

void TfMain::ShowDescription(int index) {
    dbGameList->First();
    dbGameList->MoveBy(index);
    lblDescription->SetCaption(dbGameList->FieldByName("Description")->AsString());
}

// ---- launching and play time ----

void TfMain::LaunchGame(int index) {
    dbGameList->First();
    dbGameList->MoveBy(index);
    TStSpawnApplication& launcher = *StSpawnApplication1;
    launcher.SetDefaultDir("");
    launcher.SetFileName(AppDir + "/" + WithSlashes(dbGameList->FieldByName("path")->AsString()));
    launcher.SetNotifyWhenDone(true);
    launcher.SetRunParameters("");
    launcher.SetShowState(ssNormal);
    launcher.SetSpawnCommand(scOpen);
    DisableButtons();
    FGameTitle = dbGameList->FieldByName("Title")->AsString();
    if (TApplication* application = Application()) application->Minimize();
    FStartTime = Now();
    FStartTick = std::chrono::steady_clock::now();
    // The path comes from the table: a game outside the menu's folder is not started.
    if (!GamePathAllowed(AppDir, launcher.FileName())) {
        StSpawnApplication1SpawnError(launcher, EACCES);
        return;
    }
    launcher.Execute();
}

void TfMain::StSpawnApplication1Completed(TComponent&) {
    FEndTime = Now();
    FElapsed = DaysBetween(FStartTick, std::chrono::steady_clock::now());
    const double total = dbGameTime->FieldByName("TotalTime")->AsFloat() + FElapsed;
    const auto comeBack = [this] {
        if (TApplication* application = Application()) application->Restore();
        EnableButtons();
    };
    try {
        dbGameTime->Edit();
        dbGameTime->FieldByName("LastTime")->SetAsFloat(FElapsed);
        dbGameTime->FieldByName("TotalTime")->SetAsFloat(total);
        dbGameTime->Post();
    } catch (...) {
        // Another menu changed or holds the record: the menu still comes back, then the
        // error is shown.
        if (dbGameTime->State() == dsEdit || dbGameTime->State() == dsInsert) dbGameTime->Cancel();
        comeBack();
        throw;
    }
    comeBack();
}

void TfMain::StSpawnApplication1SpawnError(TComponent&, uint16_t) {
    if (TApplication* application = Application()) application->Restore();
    ShowMessage("Unable to run " + FGameTitle);
    EnableButtons();
}

void TfMain::DisableButtons() {
    for (int index = 0; index < GameButtonCount; ++index)
        GameButton(index)->SetEnabled(false);
}

void TfMain::EnableButtons() {
    for (int index = 0; index < GameButtonCount; ++index)
        GameButton(index)->SetEnabled(true);
}

// ---- the Time and Exit buttons ----

void TfMain::btnTimeClick(TComponent&) {
    const double total = dbGameTime->FieldByName("TotalTime")->AsFloat();
    const double last = dbGameTime->FieldByName("LastTime")->AsFloat();
    MessageDlg(TimeMessage(last, total), mtInformation, {mbOK}, 0);
}

void TfMain::btnExitClick(TComponent&) {
    Close();
}

std::string PlayTimeText(double days) {
    std::string text;
    if (days >= 1.0) {
        const double whole = std::trunc(days);
        char number[400];
        std::snprintf(number, sizeof number, "%.0f", whole);
        text = std::string(number) + (whole == 1.0 ? " day " : " days ");
    }
    int hour = 0, minute = 0, second = 0, msec = 0;
    DecodeTime(days, hour, minute, second, msec);
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", hour, minute, second);
    return text + clock;
}

std::string TimeMessage(double lastTime, double totalTime) {
    return "Game Time\r\n"
           "_____________"
           "\r\n"
           "Last Game  = " +
           PlayTimeText(lastTime) + "\r\nTotal Time  = " + PlayTimeText(totalTime);
}

bool GamePathAllowed(const std::string& appDir, const std::string& fileName) {
    namespace fs = std::filesystem;
    std::error_code error;
    const auto resolve = [&error](const std::string& path) {
        fs::path resolved = fs::weakly_canonical(path, error);
        if (resolved.has_relative_path() && resolved.filename().empty()) resolved = resolved.parent_path();
        return resolved;
    };
    const fs::path dir = resolve(appDir);
    if (error) return false;
    const fs::path target = resolve(fileName);
    if (error) return false;
    auto step = target.begin();
    for (const fs::path& part : dir) {
        if (step == target.end() || *step != part) return false;
        ++step;
    }
    return true;
}

}  // namespace orbelin
