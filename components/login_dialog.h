// TLoginDialog: the modal dialog that asks for the user name and password a remote session
// logs in with, when the engine's login is refused and no OnRemoteLogin handler answers. It
// lives for one showing, owned by the application object; the password edit shows "*" for
// every character.
//
// One of the GUI files of the component layer (with password_dialog.h): a GUI program
// installs it with InstallLoginDialog, so the session code never needs Qt.
#pragma once

#include <string>

#include "platform/forms/button.h"
#include "platform/forms/edit.h"
#include "platform/forms/form.h"
#include "platform/forms/label.h"

namespace quarne {

class TLoginDialog : public platform::TForm {
public:
    explicit TLoginDialog(platform::TComponent* owner);
    std::string ClassName() const override { return "TLoginDialog"; }

    platform::TLabel* UserNameLabel;
    platform::TEdit* UserNameEdit;
    platform::TLabel* PasswordLabel;
    platform::TEdit* PasswordEdit;
    platform::TButton* OKButton;
    platform::TButton* CancelButton;
};

// Shows the dialog with the texts given; on OK (the answer True) both take the texts
// entered, on Cancel they stay as they were. False without showing anything when there is
// no application object or off the main thread.
bool LoginDialog(std::string& userName, std::string& password);

// Makes LoginDialog the sessions' remote login dialog (SetLoginDialogHook).
void InstallLoginDialog();

}  // namespace quarne
