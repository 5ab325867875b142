/*
 * Builds a QMessageBox from a message type and a button set, runs it and maps the pressed button
 * to a modal result. MessageDlg and ShowMessage only choose the caption; MessageBoxWithCaption
 * does the work. The ButtonKinds table serves both directions: its index is the TMsgDlgBtn value,
 * used to create a button and later to find the clicked one. Reordering the enum or the table
 * alone would give buttons the wrong text and result.
 */
#include "platform/forms/message_dialog.h"

#include <array>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include "platform/forms/ansi_text.h"
#include "platform/forms/application.h"

namespace platform {

namespace {

struct TButtonKind {
    const char* Caption;
    // Qt places the buttons by role; the answer comes from Result, so several kinds can share a
    // role.
    QMessageBox::ButtonRole Role;
    TModalResult Result;
};

// In the order the buttons stand in the box, indexed by TMsgDlgBtn.
const std::array<TButtonKind, 11> ButtonKinds = {{
    {"&Yes", QMessageBox::YesRole, mrYes},
    {"&No", QMessageBox::NoRole, mrNo},
    {"OK", QMessageBox::AcceptRole, mrOk},
    {"Cancel", QMessageBox::RejectRole, mrCancel},
    {"&Abort", QMessageBox::RejectRole, mrAbort},
    {"&Retry", QMessageBox::AcceptRole, mrRetry},
    {"&Ignore", QMessageBox::AcceptRole, mrIgnore},
    {"&All", QMessageBox::YesRole, mrAll},
    {"N&o to All", QMessageBox::NoRole, mrNoToAll},
    {"Yes to &All", QMessageBox::YesRole, mrYesToAll},
    {"&Help", QMessageBox::HelpRole, mrNone},
}};

// Null for mtCustom, which MessageDlg replaces by the application's title.
const char* TypeCaption(TMsgDlgType type) {
    switch (type) {
    case mtWarning: return "Warning";
    case mtError: return "Error";
    case mtInformation: return "Information";
    case mtConfirmation: return "Confirmation";
    case mtCustom: break;
    }
    return nullptr;
}

QMessageBox::Icon TypeIcon(TMsgDlgType type) {
    switch (type) {
    case mtWarning: return QMessageBox::Warning;
    case mtError: return QMessageBox::Critical;
    case mtInformation: return QMessageBox::Information;
    case mtConfirmation: return QMessageBox::Question;
    case mtCustom: break;
    }
    return QMessageBox::NoIcon;
}

// The platform's line breaks are "\r\n"; Qt breaks at "\n" and would show the "\r".
QString MessageText(const std::string& message) {
    QString text = AnsiToQString(message);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text;
}

// Empty when there is no application object, so callers need no test of their own.
std::string ApplicationTitle() {
    TApplication* application = Application();
    return application != nullptr ? application->Title() : std::string();
}

}  // namespace

TModalResult MessageBoxWithCaption(const std::string& caption, const std::string& message,
                                   TMsgDlgType type, TMsgDlgButtons buttons) {
    QMessageBox box(TypeIcon(type), AnsiToQString(caption), MessageText(message));
    box.setWindowModality(Qt::ApplicationModal);
    // Null marks a kind that was not asked for: {mbYes, mbNo} fills made[0] and made[1] and leaves
    // the other nine null.
    std::array<QPushButton*, ButtonKinds.size()> made{};
    for (size_t i = 0; i < ButtonKinds.size(); ++i)
        if (buttons.Contains(static_cast<TMsgDlgBtn>(i)))
            made[i] = box.addButton(QString::fromLatin1(ButtonKinds[i].Caption), ButtonKinds[i].Role);
    QPushButton* defaultButton = made[mbOK] != nullptr ? made[mbOK] : made[mbYes];
    if (defaultButton != nullptr) box.setDefaultButton(defaultButton);
    // The first match wins: {mbYes, mbNo} has no Cancel, so Escape answers No. With none of the
    // three the choice is left to Qt.
    for (const TMsgDlgBtn cancel : {mbCancel, mbNo, mbOK})
        if (made[cancel] != nullptr) {
            box.setEscapeButton(made[cancel]);
            break;
        }
    box.exec();
    const QAbstractButton* clicked = box.clickedButton();
    // The null test matters because clickedButton() can be null too and would then match an absent
    // button.
    for (size_t i = 0; i < made.size(); ++i)
        if (made[i] != nullptr && made[i] == clicked) return ButtonKinds[i].Result;
    return mrCancel;
}

TModalResult MessageDlg(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons,
                        int helpContext) {
    (void)helpContext;
    const char* caption = TypeCaption(type);
    return MessageBoxWithCaption(caption != nullptr ? caption : ApplicationTitle(), message, type,
                                 buttons);
}

void ShowMessage(const std::string& message) {
    MessageBoxWithCaption(ApplicationTitle(), message, mtCustom, {mbOK});
}

}  // namespace platform
