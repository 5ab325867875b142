/*
 * Builds the modal password form, wires its buttons to one session and runs it once per
 * PasswordDialog call. PasswordDialog sets FSession between construction and ShowModal, so the
 * click handlers use it without a null check. Each click acts on the session at once, so Cancel
 * does not take back what Add or Remove has already done.
 */
#include "components/password_dialog.h"

#include <memory>

#include "platform/forms/application.h"

namespace quarne {

namespace {

// A control of the dialog: named, placed on parent at its bounds, captioned.
template <class T>
T* Place(TQUARNEPasswordDialog& dialog, platform::TWinControl& parent, const char* name,
         int left, int top, int width, int height, const char* caption = nullptr) {
    // The dialog is passed as owner even for controls inside GroupBox1; the parent only decides
    // what the bounds are relative to.
    T* control = new T(&dialog);
    control->SetName(name);
    control->SetParent(&parent);
    control->SetBounds(left, top, width, height);
    if (caption != nullptr) control->SetCaption(caption);
    return control;
}

// The form's own name, or its first free variant when another dialog of the owner has it.
void NameForm(platform::TForm& form, const std::string& name) {
    // Tries the plain name, then numbered ones: with "X" and "X_1" taken in the owner, the form
    // becomes "X_2". Without an owner the name is used as given.
    const platform::TComponent* owner = form.Owner();
    std::string unique = name;
    for (int i = 1; owner != nullptr && owner->FindComponent(unique) != nullptr; ++i)
        unique = name + "_" + std::to_string(i);
    form.SetName(unique);
}

}  // namespace

TQUARNEPasswordDialog::TQUARNEPasswordDialog(platform::TComponent* owner) : platform::TForm(owner) {
    using namespace platform;
    NameForm(*this, "QUARNEPasswordDialog");
    SetCaption("Enter password");
    SetBorderStyle(bsDialog);
    SetPosition(poScreenCenter);
    SetClientWidth(273);
    SetClientHeight(132);

    GroupBox1 = Place<TGroupBox>(*this, *this, "GroupBox1", 8, 8, 257, 81, "Password");
    Edit = Place<TEdit>(*this, *GroupBox1, "Edit", 16, 18, 225, 21);
    Edit->SetPasswordChar('*');
    AddButton = Place<TButton>(*this, *GroupBox1, "AddButton", 16, 46, 65, 25, "&Add");
    AddButton->SetEnabled(false);
    RemoveButton = Place<TButton>(*this, *GroupBox1, "RemoveButton", 88, 46, 65, 25, "&Remove");
    RemoveButton->SetEnabled(false);
    RemoveAllButton =
        Place<TButton>(*this, *GroupBox1, "RemoveAllButton", 160, 46, 81, 25, "Re&move all");
    OKButton = Place<TButton>(*this, *this, "OKButton", 109, 98, 75, 25, "&OK");
    OKButton->SetDefault(true);
    OKButton->SetEnabled(false);
    OKButton->SetModalResult(mrOk);
    CancelButton = Place<TButton>(*this, *this, "CancelButton", 190, 98, 75, 25, "Cancel");
    CancelButton->SetCancel(true);
    CancelButton->SetModalResult(mrCancel);
    SetActiveControl(Edit);

    // The handlers are attached once every control exists, because EditChange touches AddButton,
    // RemoveButton and OKButton. CancelButton needs none, as its modal result is enough.
    Edit->OnChange = [this](TComponent& sender) { EditChange(sender); };
    AddButton->OnClick = [this](TComponent& sender) { AddButtonClick(sender); };
    RemoveButton->OnClick = [this](TComponent& sender) { RemoveButtonClick(sender); };
    RemoveAllButton->OnClick = [this](TComponent& sender) { RemoveAllButtonClick(sender); };
    OKButton->OnClick = [this](TComponent& sender) { OKButtonClick(sender); };
}

void TQUARNEPasswordDialog::EditChange(platform::TComponent&) {
    const bool hasText = !Edit->Text().empty();
    AddButton->SetEnabled(hasText);
    RemoveButton->SetEnabled(hasText);
    // After an Add the edit is empty again, and FPasswordAdded is what keeps OK available then.
    OKButton->SetEnabled(hasText || FPasswordAdded);
}

void TQUARNEPasswordDialog::AddButtonClick(platform::TComponent&) {
    FSession->AddPassword(Edit->Text());
    // Set before the edit is cleared, so an EditChange raised by the clearing already sees it and
    // leaves OK enabled. If AddPassword throws, the flag and the text stay as they were.
    FPasswordAdded = true;
    Edit->SetText("");
    Edit->SetFocus();
}

void TQUARNEPasswordDialog::RemoveButtonClick(platform::TComponent&) {
    FSession->RemovePassword(Edit->Text());
    Edit->SetText("");
    Edit->SetFocus();
}

void TQUARNEPasswordDialog::RemoveAllButtonClick(platform::TComponent&) {
    FSession->RemoveAllPasswords();
    Edit->SetFocus();
}

void TQUARNEPasswordDialog::OKButtonClick(platform::TComponent&) {
    FSession->AddPassword(Edit->Text());
}

bool PasswordDialog(TQUARNESession& session) {
    platform::TApplication* application = platform::Application();
    if (application == nullptr || !platform::InMainThread()) return false;
    // The unique_ptr destroys the dialog on return and on an exception, rather than leaving it to
    // its owner, the application object.
    const auto dialog = std::make_unique<TQUARNEPasswordDialog>(application);
    dialog->FSession = &session;
    return dialog->ShowModal() == platform::mrOk;
}

void InstallPasswordDialog() {
    SetPasswordDialogHook(&PasswordDialog);
}

}  // namespace quarne
