#include "app/f_main.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "app/glyphs.h"
#include "app/util.h"
#include "components/engine_error.h"
#include "engine/storage/engine_errors.h"
#include "platform/data/field.h"
#include "platform/forms/application.h"
#include "platform/forms/message_dialog.h"
#include "platform/shell/launch.h"

namespace orbelin {

using namespace platform;

namespace {

constexpr const char* SSelectGame = "Select a game";
// In place of it when the folder's tables could not be opened.
constexpr const char* SNoGames = "The games cannot be shown";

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
    if (FActivating || FOpenFailed) return;
    FActivating = true;
    struct TActivationEnd {
        bool& Activating;
        ~TActivationEnd() { Activating = false; }
    } end{FActivating};

    AppDir = RemoveTrailingBackslash(ExtractFilePath(Util::ExeName));
    try {
        OpenTables();
        FillButtons();
    } catch (...) {
        // The box that tells the error activates the form again when it closes.
        LeaveWithoutGames();
        throw;
    }
}

void TfMain::OpenTables() {
    for (quarne::TQUARNETable* table : {dbGameList, dbGameTime}) {
        table->SetActive(false);
        table->SetDatabaseName(AppDir);
        table->SetActive(true);
    }
}

void TfMain::LeaveWithoutGames() {
    FOpenFailed = true;
    for (quarne::TQUARNETable* table : {dbGameList, dbGameTime}) {
        try {
            table->SetActive(false);
        } catch (const std::exception&) {
            // Closing what could not be opened has nothing more to tell.
        }
    }
    const TBitmap none;
    for (int index = 0; index < GameButtonCount; ++index) {
        GameButton(index)->SetGlyph(none);
        GameButton(index)->SetCaption("");
    }
    DisableButtons();
    btnTime->SetEnabled(false);
    lblDescription->SetCaption(SNoGames);
}

void TfMain::FillButtons() {
    TBitmap missing;
    MakeMissingPictureGlyph(missing);
    std::string failure;
    dbGameList->First();
    for (int index = 0; index < GameButtonCount; ++index) {
        TSpeedButton* button = GameButton(index);
        const std::string title = dbGameList->FieldByName("Title")->AsString();
        const bool unreadable = !DBImage1->LoadError().empty();
        button->SetGlyph(unreadable ? missing : DBImage1->Picture().Bitmap());
        button->SetCaption(title);
        if (unreadable && failure.empty())
            failure = "The picture of " + title + " cannot be shown: " + DBImage1->LoadError();
        if (index < GameButtonCount - 1) dbGameList->Next();
    }
    if (failure.empty() || FPictureFailureTold) return;
    FPictureFailureTold = true;
    MessageDlg(failure, mtWarning, {mbOK}, 0);
}

void TfMain::FormMouseMove(TComponent&, TShiftState, int, int) {
    lblDescription->SetCaption(FOpenFailed ? SNoGames : SSelectGame);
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
        ShowLaunchFailure("the file " + launcher.FileName() + " lies outside the menu's folder " + AppDir);
        return;
    }
    launcher.Execute();
}

void TfMain::StSpawnApplication1Completed(TComponent&) {
    FEndTime = Now();
    FElapsed = DaysBetween(FStartTick, std::chrono::steady_clock::now());
    const auto comeBack = [this] {
        if (TApplication* application = Application()) application->Restore();
        EnableButtons();
    };
    try {
        RecordPlayTime(FElapsed);
    } catch (...) {
        // The menu comes back first, then the error is shown; the time waits for the next game.
        FUnrecorded += FElapsed;
        comeBack();
        throw;
    }
    comeBack();
}

// Other menus may share the folder, and programs share no more than the files. So the time
// goes to the table's first record as it stands on disk: Edit locks the record and reads it
// again, and TotalTime is read only then. An empty table gets its record first, empty, and
// every record after the first (made by a menu that found the table empty at the same time
// as this one, or stranded by an older menu) is taken out and its time added to the first
// (kept in FUnrecorded until that edit is posted, so a failing edit loses none of it).
// A record or table that another program holds for longer than the engine waits, or one
// that another program deleted meanwhile, is tried again a few times.
void TfMain::RecordPlayTime(double elapsed) {
    constexpr int Attempts = 4;
    for (int attempt = 1;; ++attempt) {
        try {
            dbGameTime->Refresh();
            if (dbGameTime->IsEmpty()) {
                dbGameTime->Append();
                dbGameTime->Post();
            }
            MergeTimeRecords();
            dbGameTime->First();
            dbGameTime->Edit();
            const double total = dbGameTime->FieldByName("TotalTime")->AsFloat() + FUnrecorded + elapsed;
            dbGameTime->FieldByName("LastTime")->SetAsFloat(elapsed);
            dbGameTime->FieldByName("TotalTime")->SetAsFloat(total);
            dbGameTime->Post();
            FUnrecorded = 0;
            return;
        } catch (const quarne::EQUARNEEngineError& error) {
            if (dbGameTime->State() == dsEdit || dbGameTime->State() == dsInsert) dbGameTime->Cancel();
            const bool held = error.ErrorCode == quarne::QUARNE_RECLOCKFAILED ||
                              error.ErrorCode == quarne::QUARNE_LOCKTIMEOUT ||
                              error.ErrorCode == quarne::QUARNE_KEYORRECDELETED;
            if (!held || attempt == Attempts) throw;
        } catch (...) {
            if (dbGameTime->State() == dsEdit || dbGameTime->State() == dsInsert) dbGameTime->Cancel();
            throw;
        }
    }
}

// A record is deleted before its time is taken: of two menus merging it at once only the one
// whose delete succeeds takes it (the other's fails with 8708 and starts again). The time
// taken waits with the unrecorded time for the edit of the first record.
void TfMain::MergeTimeRecords() {
    dbGameTime->First();
    dbGameTime->Next();
    while (!dbGameTime->Eof()) {
        const double stranded = dbGameTime->FieldByName("TotalTime")->AsFloat();
        dbGameTime->Delete();
        FUnrecorded += stranded;
        dbGameTime->First();
        dbGameTime->Next();
    }
}

void TfMain::StSpawnApplication1SpawnError(TComponent&, uint16_t error) {
    ShowLaunchFailure(LaunchErrorReason(StSpawnApplication1->FileName(), error));
}

void TfMain::ShowLaunchFailure(const std::string& reason) {
    if (TApplication* application = Application()) application->Restore();
    ShowMessage(UnableToRunMessage(FGameTitle, reason));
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
    // Other menus on the folder may have added their games since the activation.
    dbGameTime->Refresh();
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

std::string UnableToRunMessage(const std::string& title, const std::string& reason) {
    return "Unable to run " + title + (reason.empty() ? "" : ": " + reason);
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
