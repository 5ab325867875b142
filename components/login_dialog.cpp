/*
 * Asks for a user name and password in a modal form built in code, and registers that prompt
 * through a hook. LoginDialog fills the form from its arguments, shows it and writes the entries
 * back only after OK.
 */
#include "components/login_dialog.h"

#include <memory>

#include "components/quarne_session.h"
#include "platform/forms/application.h"

namespace quarne {

namespace {

// The dialog is passed as owner and set as parent. Without a caption the control's own is left
// alone; the labels get theirs later.
template <class T>
T* Place(TLoginDialog& dialog, const char* name, int left, int top, int width, int height,
         const char* caption = nullptr) {
    T* control = new T(&dialog);
    control->SetName(name);
    control->SetParent(&dialog);
    control->SetBounds(left, top, width, height);
    if (caption != nullptr) control->SetCaption(caption);
    return control;
}

}  // namespace

TLoginDialog::TLoginDialog(platform::TComponent* owner) : platform::TForm(owner) {
    using namespace platform;
    SetCaption("Remote Login");
    SetBorderStyle(bsDialog);
    SetPosition(poScreenCenter);
    // The size follows from the controls: Cancel ends at 190 + 75 = 265 across and 72 + 25 = 97
    // down, leaving a margin of 8.
    SetClientWidth(273);
    SetClientHeight(105);

    UserNameLabel = Place<TLabel>(*this, "UserNameLabel", 8, 12, 73, 13);
    UserNameEdit = Place<TEdit>(*this, "UserNameEdit", 88, 8, 177, 21);
    PasswordLabel = Place<TLabel>(*this, "PasswordLabel", 8, 40, 73, 13);
    PasswordEdit = Place<TEdit>(*this, "PasswordEdit", 88, 36, 177, 21);
    PasswordEdit->SetPasswordChar('*');
    UserNameLabel->SetFocusControl(UserNameEdit);
    UserNameLabel->SetCaption("&User name:");
    PasswordLabel->SetFocusControl(PasswordEdit);
    PasswordLabel->SetCaption("&Password:");
    OKButton = Place<TButton>(*this, "OKButton", 109, 72, 75, 25, "&OK");
    OKButton->SetDefault(true);
    OKButton->SetModalResult(mrOk);
    CancelButton = Place<TButton>(*this, "CancelButton", 190, 72, 75, 25, "Cancel");
    CancelButton->SetCancel(true);
    CancelButton->SetModalResult(mrCancel);
}

bool LoginDialog(std::string& userName, std::string& password) {
    platform::TApplication* application = platform::Application();
    // Without an application object or outside the main thread no form is made, and both strings
    // stay as they were.
    if (application == nullptr || !platform::InMainThread()) return false;
    const auto dialog = std::make_unique<TLoginDialog>(application);
    dialog->UserNameEdit->SetText(userName);
    dialog->PasswordEdit->SetText(password);
    // A known user name leaves only the password to type.
    dialog->SetActiveControl(userName.empty() ? dialog->UserNameEdit : dialog->PasswordEdit);
    // Any result but OK leaves the caller's strings unchanged; the unique_ptr destroys the form on
    // either path.
    if (dialog->ShowModal() != platform::mrOk) return false;
    userName = dialog->UserNameEdit->Text();
    password = dialog->PasswordEdit->Text();
    return true;
}

void InstallLoginDialog() {
    SetLoginDialogHook(&LoginDialog);
}

}  // namespace quarne
