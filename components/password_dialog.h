// TQUARNEPasswordDialog: the modal dialog in which the person at the screen gives a session
// the passwords of encrypted tables. The session shows it (through its password dialog hook)
// when the engine asks for a table password and no OnPassword handler answers; the engine
// tries the table again when it answers True.
//
// The dialog lives for one showing, owned by the application object; the passwords it adds
// or removes stay in the session's engine session. Its edit shows "*" for every character: a
// password never appears on the screen, and nothing here writes one anywhere else.
//
// This is one of the GUI files of the component layer (with login_dialog.h): it stands on
// platform/forms and Qt, and a GUI program installs it with InstallPasswordDialog, so the
// session code itself never needs Qt.
#pragma once

#include "components/quarne_session.h"
#include "platform/forms/button.h"
#include "platform/forms/edit.h"
#include "platform/forms/form.h"
#include "platform/forms/group_box.h"

namespace quarne {

class TQUARNEPasswordDialog : public platform::TForm {
public:
    explicit TQUARNEPasswordDialog(platform::TComponent* owner);
    std::string ClassName() const override { return "TQUARNEPasswordDialog"; }

    platform::TGroupBox* GroupBox1;
    platform::TEdit* Edit;
    platform::TButton* AddButton;
    platform::TButton* RemoveButton;
    platform::TButton* RemoveAllButton;
    platform::TButton* OKButton;
    platform::TButton* CancelButton;

    // Add and Remove need a text; OK needs one too, unless a password was added already.
    void EditChange(platform::TComponent& sender);
    void AddButtonClick(platform::TComponent& sender);
    void RemoveButtonClick(platform::TComponent& sender);
    void RemoveAllButtonClick(platform::TComponent& sender);
    // Adds the text, even an empty one, and the dialog ends with mrOk.
    void OKButtonClick(platform::TComponent& sender);

private:
    friend bool PasswordDialog(TQUARNESession& session);

    TQUARNESession* FSession = nullptr;
    bool FPasswordAdded = false;
};

// Shows the dialog for session; True when it closed with OK. Answers False without showing
// anything when there is no application object or when called off the main thread (a
// window belongs to the main thread, which may be waiting for this one).
bool PasswordDialog(TQUARNESession& session);

// Makes PasswordDialog the sessions' password dialog (SetPasswordDialogHook).
void InstallPasswordDialog();

}  // namespace quarne
