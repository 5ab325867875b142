// The application object: exceptions from handlers and from the platform's ShowException,
// the message boxes, threads' calls queued to the main thread, minimising, and the message
// loop of the main form.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>

#include "platform/classes/show_exception.h"
#include "platform/classes/thread.h"
#include "platform/data/dataset.h"
#include "platform/forms/application.h"
#include "platform/forms/button.h"
#include "platform/forms/form.h"
#include "platform/forms/message_dialog.h"
#include "tests/forms/modal_driver.h"

namespace platform {
namespace {

using test::ClickButton;
using test::Press;
using test::TModalDriver;
using test::TModalStep;

// Drives the one shared application object and checks what the user would see. A message box
// blocks its caller until it closes, so each test that opens one first builds a modal driver with
// scripted steps: ReadBox copies the box into a TShownBox, and a later step answers it. Work from
// other threads reaches the main thread through its event queue, so those tests pump messages or
// run a loop. The title and OnException belong to the shared object and are put back after use,
// while termination cannot be undone, which is why the Run test comes last.
struct TShownBox {
    std::string Title;
    std::string Text;
    std::vector<std::string> Buttons;
};

// A step that reads the message box showing and then takes next.
TModalStep ReadBox(TShownBox& box) {
    // The step holds a reference, so the box must outlive the driver. A failed ASSERT leaves this
    // lambda but not the test, and the box then stays empty.
    return [&box](QWidget& window) {
        auto* message = qobject_cast<QMessageBox*>(&window);
        ASSERT_NE(message, nullptr);
        box.Title = message->windowTitle().toStdString();
        box.Text = message->text().toStdString();
        // Captions are appended, so each showing needs a fresh TShownBox.
        for (QAbstractButton* button : message->buttons())
            box.Buttons.push_back(button->text().toStdString());
    };
}

TEST(Application, HandlersExceptionsAreShownAndGoNoFurther) {
    TApplication& application = *Application();
    // Kept for the end of the test: the handlers installed below capture locals by reference and
    // would dangle in later tests.
    const TExceptionEvent previous = application.OnException;
    struct TCase {
        std::function<void()> Raise;
        std::vector<std::string> Shown;
    };
    // Shown is what OnException must receive. An int carries no message, so SUnknownException
    // stands in for it, while EAbort ends the call without reaching the handler.
    const std::vector<TCase> cases = {
        {[] { throw Exception("Table is busy"); }, {"Table is busy"}},
        {[] { throw std::runtime_error("plain"); }, {"plain"}},
        {[] { throw 42; }, {SUnknownException}},
        {[] { throw EAbort(SOperationAborted); }, {}},  // the silent one
        {[] {}, {}},
    };
    TForm sender(nullptr);
    for (const TCase& c : cases) {
        std::vector<std::string> shown;
        application.OnException = [&](TComponent* from, const std::exception& error) {
            EXPECT_EQ(from, &sender);
            shown.push_back(error.what());
        };
        // CallHandled runs the function, catches what it throws and passes it to OnException
        // together with the sender.
        EXPECT_NO_THROW(CallHandled(&sender, c.Raise));
        EXPECT_EQ(shown, c.Shown);
    }
    application.OnException = previous;
}

TEST(Application, ShowsAnExceptionInABoxCaptionedWithTheTitle) {
    TApplication& application = *Application();
    application.SetTitle("Orbelin");
    struct TCase {
        std::string Message;
        std::string Shown;
    };
    // A "." is added after any character above it.
    const std::vector<TCase> cases = {
        {"Table is busy", "Table is busy."}, {"Done.", "Done."}, {"Why?", "Why?."},
        {"(1)", "(1)"},  // ")" is below "."
        {"", ""},        {"Line 1\r\nLine 2", "Line 1\nLine 2."},
    };
    // The comparison is by character code: "?" is 63 and "." is 46, so "Why?" gains a full stop.
    // "Done." ends in 46 itself, which is not above it, and ")" is 41.
    for (const TCase& c : cases) {
        TShownBox box;
        {
            // The box must be read before the click that closes it.
            TModalDriver driver({ReadBox(box), ClickButton("OK")});
            // Through the platform's hook, as the components show an error.
            platform::ShowException(Exception(c.Message));
        }
        EXPECT_EQ(box.Title, "Orbelin");
        EXPECT_EQ(box.Text, c.Shown);
        EXPECT_EQ(box.Buttons, (std::vector<std::string>{"OK"}));
    }
    application.SetTitle("");
}

TEST(Application, AnotherThreadsExceptionIsShownOnTheMainThread) {
    TShownBox box;
    std::thread worker([] { platform::ShowException(Exception("from a thread")); });
    // Joining before any message is processed shows that the worker does not wait for its box to
    // be answered; if it did, this join would deadlock.
    worker.join();
    {
        TModalDriver driver({ReadBox(box), ClickButton("OK")});
        // The queued exception opens its box inside this call, so the driver has to exist already.
        Application()->ProcessMessages();
    }
    EXPECT_EQ(box.Text, "from a thread.");
}

TEST(Application, MessageDialogsAnswerTheButtonPressed) {
    struct TCase {
        TMsgDlgType Type;
        TMsgDlgButtons Buttons;
        TModalStep Answer;
        TModalResult Result;
        std::string Title;
    };
    // Escape gives Cancel where there is one, otherwise No, and OK when that is the sole button.
    // Return takes Yes or OK. A custom dialog has no caption of its own and shows the
    // application's title.
    const std::vector<TCase> cases = {
        {mtInformation, {mbOK}, ClickButton("OK"), mrOk, "Information"},
        {mtInformation, {mbOK}, Press(Qt::Key_Escape), mrOk, "Information"},
        {mtConfirmation, {mbYes, mbNo, mbCancel}, ClickButton("&No"), mrNo, "Confirmation"},
        {mtConfirmation, {mbYes, mbNo, mbCancel}, Press(Qt::Key_Escape), mrCancel, "Confirmation"},
        {mtWarning, {mbYes, mbNo}, Press(Qt::Key_Escape), mrNo, "Warning"},
        {mtWarning, {mbYes, mbNo}, Press(Qt::Key_Return), mrYes, "Warning"},
        {mtError, {mbAbort, mbRetry, mbIgnore}, ClickButton("&Retry"), mrRetry, "Error"},
        {mtCustom, {mbOK, mbCancel}, Press(Qt::Key_Return), mrOk, "Orbelin"},
    };
    Application()->SetTitle("Orbelin");
    for (const TCase& c : cases) {
        TShownBox box;
        TModalResult result = mrNone;
        {
            // The same answer step works for a click or a key, because ReadBox leaves the box
            // open.
            TModalDriver driver({ReadBox(box), c.Answer});
            result = MessageDlg("Game Time\r\n_____________", c.Type, c.Buttons, 0);
        }
        EXPECT_EQ(result, c.Result) << c.Title;
        EXPECT_EQ(box.Title, c.Title);
        EXPECT_EQ(box.Text, "Game Time\n_____________");
    }
    TShownBox plain;
    {
        TModalDriver driver({ReadBox(plain), ClickButton("OK")});
        ShowMessage("Unable to run Chess");
    }
    EXPECT_EQ(plain.Title, "Orbelin");
    EXPECT_EQ(plain.Text, "Unable to run Chess");
    Application()->SetTitle("");
}

// A thread that ends by itself; its OnTerminate is queued to the main thread.
class TEndingThread : public TThread {
protected:
    void Execute() override {}
};

TEST(Application, AFreeOnTerminateThreadEndsOnTheMainThread) {
    QEventLoop loop;
    std::thread::id endedOn;
    auto* thread = new TEndingThread;
    thread->FreeOnTerminate = true;
    // Set before Start, since the thread may finish at once.
    thread->OnTerminate = [&](TThread&) {
        endedOn = std::this_thread::get_id();
        loop.quit();
    };
    thread->Start();
    // An end queued before the loop starts waits in the main thread's event queue, so a fast
    // thread is not missed. The pointer must not be used after this.
    loop.exec();  // the queued end quits it; the thread then deletes itself
    EXPECT_EQ(endedOn, std::this_thread::get_id());
}

TEST(Application, MinimisesAndRestoresItsWindows) {
    TForm form(nullptr);
    form.Show();
    TApplication& application = *Application();
    application.Minimize();
    EXPECT_TRUE(form.FormWidget()->isMinimized());
    application.Restore();
    EXPECT_FALSE(form.FormWidget()->isMinimized());
    EXPECT_TRUE(form.Visible());
}

// Last: the message loop ends for good with the main form's Close.
TEST(Application, RunEndsWhenTheMainFormCloses) {
    TApplication& application = *Application();
    // The first form made by CreateForm becomes the main form, so no earlier test may have left
    // one behind.
    ASSERT_EQ(application.MainForm(), nullptr);
    auto* main = application.CreateForm<TForm>();
    auto* other = application.CreateForm<TForm>();
    EXPECT_EQ(application.MainForm(), main);
    EXPECT_EQ(other->Owner(), &application);
    bool wasShowing = false;
    // Queued, so that the close happens inside Run and the form's visibility is read while the
    // loop is running.
    QMetaObject::invokeMethod(
        main->FormWidget(),
        [&] {
            wasShowing = main->Visible();
            main->Close();
        },
        Qt::QueuedConnection);
    application.Run();
    EXPECT_TRUE(wasShowing);
    EXPECT_TRUE(application.Terminated());
    EXPECT_FALSE(main->Visible());
    application.Run();  // terminated: returns at once
    // Deleting the main form by hand also clears the application's pointer to it.
    delete main;
    EXPECT_EQ(application.MainForm(), nullptr);
    delete other;
}

}  // namespace
}  // namespace platform
