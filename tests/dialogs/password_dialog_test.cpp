// The table password dialog: its layout, what a person's typing and clicking leave in the
// session and answer, and an encrypted table opened through the session with the dialog
// answering for it.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QTest>

#include "components/engine_error.h"
#include "components/password_dialog.h"
#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/storage/engine_errors.h"
#include "platform/forms/application.h"
#include "tests/components/component_test_support.h"
#include "tests/forms/modal_driver.h"

namespace quarne {
namespace {

using platform::test::ClickButton;
using platform::test::Press;
using platform::test::TModalDriver;
using platform::test::TModalStep;
using platform::test::Type;

// A fresh session list per test (ComponentTest) with the dialog as the sessions' password
// dialog.
class PasswordDialogTest : public test::ComponentTest {
protected:
    // The hook is shared by the whole process. Setting it to null returns the one in force, which
    // is kept and put back by the destructor, so other tests do not find this dialog installed.
    PasswordDialogTest() : FPrevious(SetPasswordDialogHook(nullptr)) { InstallPasswordDialog(); }
    ~PasswordDialogTest() override { SetPasswordDialogHook(FPrevious); }

    // Passwords are checked in the engine's session, beneath the component, because that is where
    // they decide whether a table opens.
    static TDataSession& Engine() { return *DefaultSession()->EngineSession(); }

private:
    TPasswordDialogHook FPrevious;
};

// The dialog showing now: the application owns it.
TQUARNEPasswordDialog* ShownDialog() {
    // The search goes through the application's components, so it works from inside a modal step,
    // which is handed only a widget. Null means that no dialog exists, which the tests also use to
    // check that it is gone.
    platform::TApplication& application = *platform::Application();
    for (int i = 0; i < application.ComponentCount(); ++i)
        if (auto* dialog = dynamic_cast<TQUARNEPasswordDialog*>(application.Components(i)))
            return dialog;
    return nullptr;
}

// A step that checks the dialog's state: which of Add, Remove and OK are enabled, what the
// edit holds (and shows, masked), and that the edit has the focus.
TModalStep Expect(bool add, bool remove, bool ok, const std::string& text) {
    // The arguments are captured by copy, the text included, because the step runs long after this
    // call has returned. ASSERT_NE ends only the step, before the null pointer would be used.
    return [=](QWidget&) {
        TQUARNEPasswordDialog* dialog = ShownDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->AddButton->Enabled(), add);
        EXPECT_EQ(dialog->RemoveButton->Enabled(), remove);
        EXPECT_EQ(dialog->OKButton->Enabled(), ok);
        EXPECT_EQ(dialog->Edit->Text(), text);
        // The edit keeps the real text while its widget shows one asterisk for each character;
        // "secret" shows as six.
        EXPECT_EQ(dialog->Edit->EditWidget()->displayText().toStdString(),
                  std::string(text.size(), '*'));
        EXPECT_TRUE(dialog->Edit->Focused());
    };
}

TEST_F(PasswordDialogTest, IsLaidOutForItsTask) {
    // Built directly, without the hook or a session, so its state before any typing can be
    // examined.
    TQUARNEPasswordDialog dialog(platform::Application());
    EXPECT_EQ(dialog.Name(), "QUARNEPasswordDialog");
    EXPECT_EQ(dialog.Caption(), "Enter password");
    EXPECT_EQ(dialog.ClientWidth(), 273);
    EXPECT_EQ(dialog.ClientHeight(), 132);
    EXPECT_EQ(dialog.BorderStyle(), platform::bsDialog);
    EXPECT_EQ(dialog.Position(), platform::poScreenCenter);
    EXPECT_EQ(dialog.ActiveControl(), dialog.Edit);
    EXPECT_EQ(dialog.Edit->PasswordChar(), '*');

    struct TLayout {
        platform::TControl* Control;
        const char* Name;
        platform::TWinControl* Parent;
        int Left, Top, Width, Height;
        const char* Caption;
        bool Enabled;
    };
    // Positions are relative to the parent. The sizes fit together: the group box ends at 8 + 257
    // = 265 and Cancel at 190 + 75 = 265, which leaves the same margin of 8 in the client width of
    // 273. Add, Remove and OK start disabled because the edit is empty and nothing has been added;
    // Remove all does not depend on the edit.
    const std::vector<TLayout> layout = {
        {dialog.GroupBox1, "GroupBox1", &dialog, 8, 8, 257, 81, "Password", true},
        {dialog.Edit, "Edit", dialog.GroupBox1, 16, 18, 225, 21, "", true},
        {dialog.AddButton, "AddButton", dialog.GroupBox1, 16, 46, 65, 25, "&Add", false},
        {dialog.RemoveButton, "RemoveButton", dialog.GroupBox1, 88, 46, 65, 25, "&Remove", false},
        {dialog.RemoveAllButton, "RemoveAllButton", dialog.GroupBox1, 160, 46, 81, 25,
         "Re&move all", true},
        {dialog.OKButton, "OKButton", &dialog, 109, 98, 75, 25, "&OK", false},
        {dialog.CancelButton, "CancelButton", &dialog, 190, 98, 75, 25, "Cancel", true},
    };
    for (const TLayout& l : layout) {
        SCOPED_TRACE(l.Name);
        EXPECT_EQ(dialog.FindComponent(l.Name), l.Control);
        EXPECT_EQ(l.Control->Parent(), l.Parent);
        EXPECT_EQ(l.Control->Left(), l.Left);
        EXPECT_EQ(l.Control->Top(), l.Top);
        EXPECT_EQ(l.Control->Width(), l.Width);
        EXPECT_EQ(l.Control->Height(), l.Height);
        EXPECT_EQ(l.Control->Caption(), l.Caption);
        EXPECT_EQ(l.Control->Enabled(), l.Enabled);
    }
    // OK answers to Enter and Cancel to Escape; the keyboard cases in the next test rely on this.
    EXPECT_TRUE(dialog.OKButton->Default());
    EXPECT_EQ(dialog.OKButton->ModalResult(), platform::mrOk);
    EXPECT_FALSE(dialog.CancelButton->Default());
    EXPECT_TRUE(dialog.CancelButton->Cancel());
    EXPECT_EQ(dialog.CancelButton->ModalResult(), platform::mrCancel);

    // Tab walks the group box's controls, then OK, then Cancel (all enabled for the walk).
    dialog.AddButton->SetEnabled(true);
    dialog.RemoveButton->SetEnabled(true);
    dialog.OKButton->SetEnabled(true);
    std::vector<std::string> walked;
    {
        // The driver has to exist before ShowModal, which returns only when the dialog closes. Its
        // last step presses Cancel to bring that about.
        TModalDriver driver({[&](QWidget&) {
                                 // Seven rounds for six stops: the last one shows that Tab returns
                                 // from Cancel to the edit.
                                 for (int i = 0; i < 7; ++i) {
                                     // Translates the focused widget back into a component name by
                                     // comparing widgets; components that are not controls are
                                     // skipped by the cast. The name is recorded before Tab is
                                     // pressed, so the walk begins with the control focused at
                                     // first.
                                     for (int c = 0; c < dialog.ComponentCount(); ++c)
                                         if (auto* control = dynamic_cast<platform::TControl*>(
                                                 dialog.Components(c));
                                             control->Widget() == QApplication::focusWidget())
                                             walked.push_back(control->Name());
                                     QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                                 }
                             },
                             ClickButton("Cancel")});
        dialog.ShowModal();
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"Edit", "AddButton", "RemoveButton",
                                                "RemoveAllButton", "OKButton", "CancelButton",
                                                "Edit"}));
}

TEST_F(PasswordDialogTest, AnswersAndLeavesInTheSessionWhatThePersonDid) {
    struct TCase {
        const char* Name;
        std::vector<std::string> HeldBefore;
        std::vector<TModalStep> Steps;
        bool Answer;
        std::vector<std::string> Held;
        std::vector<std::string> NotHeld;
    };
    const auto closeWindow = [](QWidget& window) { window.close(); };
    // Add, Remove and Remove all change the session at once, and cancelling does not take them
    // back: in the third case "old" stays removed although the answer is False. There Enter does
    // nothing, since OK is disabled, and it takes Escape to close the dialog. Once something has
    // been added, OK stays enabled with an empty edit, even after Remove all. Text merely typed
    // reaches the session only through OK, so the last three cases leave "secret" out.
    const std::vector<TCase> cases = {
        {"typing enables Add, Remove and OK; OK adds the text",
         {},
         {Expect(false, false, false, ""), Type("secret"), Expect(true, true, true, "secret"),
          ClickButton("&OK")},
         true,
         {"secret"},
         {}},
        {"Add clears the edit and keeps OK; Enter is OK",
         {},
         {Type("secret"), ClickButton("&Add"), Expect(false, false, true, ""), Type("other"),
          Press(Qt::Key_Return)},
         true,
         {"secret", "other"},
         {}},
        {"Remove takes the text out; without an Add OK is disabled again",
         {"old", "kept"},
         {Type("old"), ClickButton("&Remove"), Expect(false, false, false, ""),
          Press(Qt::Key_Return), Press(Qt::Key_Escape)},
         false,
         {"kept"},
         {"old"}},
        {"Remove all then OK with an empty edit answers True",
         {"old"},
         {Type("secret"), ClickButton("&Add"), ClickButton("Re&move all"),
          Expect(false, false, true, ""), ClickButton("&OK")},
         true,
         {},
         {"old", "secret", ""}},  // the engine takes no empty password
        {"Cancel answers False", {}, {Type("secret"), ClickButton("Cancel")}, false, {}, {"secret"}},
        {"Escape answers False", {}, {Type("secret"), Press(Qt::Key_Escape)}, false, {}, {"secret"}},
        {"closing the window answers False", {}, {Type("secret"), closeWindow}, false, {}, {"secret"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TQUARNESession& session = *DefaultSession();
        // The cases share one session, so passwords held from the previous case have to go first.
        session.RemoveAllPasswords();
        for (const std::string& password : c.HeldBefore)
            session.AddPassword(password);
        // Starts as the opposite of what is expected, so the check passes only if DoPassword gave
        // the answer.
        bool answer = !c.Answer;
        {
            // Queues the steps before DoPassword shows the dialog and waits in it.
            TModalDriver driver(c.Steps);
            answer = session.DoPassword();
        }
        EXPECT_EQ(answer, c.Answer);
        for (const std::string& password : c.Held)
            EXPECT_TRUE(Engine().HasPassword(password)) << password;
        for (const std::string& password : c.NotHeld)
            EXPECT_FALSE(Engine().HasPassword(password)) << password;
        EXPECT_EQ(ShownDialog(), nullptr) << "the dialog lives for one showing";
    }
}

TEST_F(PasswordDialogTest, DeclinesWithoutShowingOffTheMainThread) {
    // Starts as true, so the false checked below must come from the call. The thread is joined
    // before the value is read. No driver is set up, because no dialog should appear that would
    // need closing.
    bool answer = true;
    std::thread other([&] { answer = PasswordDialog(*DefaultSession()); });
    other.join();
    EXPECT_FALSE(answer);
}

TEST_F(PasswordDialogTest, OpensAnEncryptedTableWithThePasswordTypedOrFailsOnCancel) {
    TQUARNESession& session = *DefaultSession();
    TQUARNEDatabase* database = session.OpenDatabase(Dir.Path());
    TTableInfo encrypted;
    encrypted.Encrypted = true;
    encrypted.Password = "secret";
    // Creates the encrypted table through the engine directory, with its password in the table
    // info.
    CreateTable(*database->EngineDirectory(), "Secret", encrypted);
    session.RemoveAllPasswords();  // the table's password is known only to the person
    TDataCursor cursor(database->EngineDirectory());
    cursor.SetTableName("Secret");
    {
        // A wrong password: the engine asks again, and the second showing gives the right one.
        TModalDriver driver({Type("wrong"), ClickButton("&OK"), Type("secret"), ClickButton("&OK")});
        // The callback gets the session as its context pointer, which is how the engine's request
        // for a password reaches this session's dialog.
        cursor.SetPasswordCallback(&SessionPasswordCallback, &session);
        cursor.Open();
    }
    EXPECT_TRUE(cursor.IsOpen());
    EXPECT_TRUE(cursor.IsEncrypted());
    cursor.Close(false);

    // The first half left "secret" in the session; with it the table would open without asking and
    // the dialog would never show.
    session.RemoveAllPasswords();
    // Zero stands for no error, so an open that unexpectedly succeeds fails the check on the code.
    uint16_t code = 0;
    {
        // Cancel discards the typed text even though it is the right password, so the open fails
        // for lack of rights and the session holds nothing new.
        TModalDriver driver({Type("secret"), ClickButton("Cancel")});
        cursor.SetPasswordCallback(&SessionPasswordCallback, &session);
        try {
            cursor.Open();
        } catch (const EEngineError& error) {
            code = error.ErrorCode;
        }
    }
    EXPECT_EQ(code, QUARNE_NOTSUFFTABLERIGHTS);
    EXPECT_FALSE(cursor.IsOpen());
    EXPECT_FALSE(Engine().HasPassword("secret"));
    // Pairs with the OpenDatabase at the start, once the cursor is no longer open on the database.
    session.CloseDatabase(database);
}

}  // namespace
}  // namespace quarne
