// The remote login dialog, reached as the session reaches it: through the engine's login
// callback, which copies what the dialog answers back into the engine's buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "components/login_dialog.h"
#include "components/quarne_session.h"
#include "tests/components/component_test_support.h"
#include "tests/forms/modal_driver.h"

namespace quarne {
namespace {

using platform::test::ClickButton;
using platform::test::Press;
using platform::test::TModalDriver;
using platform::test::TModalStep;
using platform::test::Type;

class LoginDialogTest : public test::ComponentTest {
protected:
    LoginDialogTest() : FPrevious(SetLoginDialogHook(nullptr)) { InstallLoginDialog(); }
    ~LoginDialogTest() override { SetLoginDialogHook(FPrevious); }

private:
    TLoginDialogHook FPrevious;
};

TEST_F(LoginDialogTest, AnswersTheTextsEnteredOrLeavesThemOnCancel) {
    struct TCase {
        const char* Name;
        std::string User;
        std::string Password;
        std::vector<TModalStep> Steps;
        bool Answer;
        std::string UserAfter;
        std::string PasswordAfter;
    };
    const std::vector<TCase> cases = {
        // A known user name: the focus is on the password, whose old text shows masked and
        // is selected, so typing replaces it.
        {"OK with the user known", "guest", "old", {Type("new"), ClickButton("&OK")}, true,
         "guest", "new"},
        // No user name: the focus is on it; Tab goes on to the password.
        {"OK typing both", "", "", {Type("anna"), Press(Qt::Key_Tab), Type("pw"), Press(Qt::Key_Return)},
         true, "anna", "pw"},
        {"Cancel", "guest", "old", {Type("changed"), ClickButton("Cancel")}, false, "guest", "old"},
    };
    TQUARNESession& session = *DefaultSession();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        char user[32] = {};
        char password[32] = {};
        std::memcpy(user, c.User.data(), c.User.size());
        std::memcpy(password, c.Password.data(), c.Password.size());
        bool answer = !c.Answer;
        std::string shown;
        std::vector<TModalStep> steps = c.Steps;
        steps.insert(steps.begin(), [&](QWidget& window) {
            for (auto* edit : window.findChildren<QLineEdit*>())
                if (edit->echoMode() == QLineEdit::Password) shown = edit->displayText().toStdString();
        });
        {
            TModalDriver driver(steps);
            answer = SessionRemoteLoginCallback(user, sizeof user - 1, password, sizeof password - 1,
                                                &session);
        }
        EXPECT_EQ(answer, c.Answer);
        EXPECT_EQ(user, c.UserAfter);
        EXPECT_EQ(password, c.PasswordAfter);
        EXPECT_EQ(shown, std::string(c.Password.size(), '*'));
    }
}

}  // namespace
}  // namespace quarne
