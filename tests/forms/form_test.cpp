// Forms shown modally and on their own: how a showing ends (buttons, keys, closing, a
// handler that keeps the form open or raises), bounds, border and position, focus, and the
// ownership of controls by forms and parents.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QTest>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include "platform/forms/application.h"
#include "platform/forms/button.h"
#include "platform/forms/edit.h"
#include "platform/forms/form.h"
#include "platform/forms/group_box.h"
#include "tests/forms/modal_driver.h"

namespace platform {
namespace {

using test::ClickButton;
using test::Press;
using test::TModalDriver;
using test::TModalStep;
using test::Type;

// A form with an edit, an OK (default) and a Cancel button, and a "Stay" button whose click
// handler clears the modal result it set; every click is logged with the form's modal result
// as the handler saw it.
class TestForm : public TForm {
public:
    // The order of the Add calls is also the first tab order: Edit, OK, Cancel, Stay. Tests that
    // move controls count from it.
    explicit TestForm(TComponent* owner) : TForm(owner) {
        SetClientWidth(300);
        SetClientHeight(100);
        Edit = Add<TEdit>("Edit", 8, 8, 200, 21);
        OK = Add<TButton>("OK", 8, 60, 75, 25, "&OK");
        // Default ties the button to Enter and Cancel, below, to Escape, so a key press runs the
        // same click handler as the mouse.
        OK->SetDefault(true);
        OK->SetModalResult(mrOk);
        Cancel = Add<TButton>("Cancel", 90, 60, 75, 25, "Cancel");
        Cancel->SetCancel(true);
        Cancel->SetModalResult(mrCancel);
        Stay = Add<TButton>("Stay", 172, 60, 75, 25, "Stay");
        Stay->SetModalResult(mrYes);
        for (TButton* button : {OK, Cancel, Stay})
            button->OnClick = [this](TComponent& sender) {
                // A button's modal result is copied to the form before OnClick runs, so the log
                // shows the new value: 1 for OK, 2 for Cancel, 6 for Stay. Logging first also
                // keeps the entry when the handler throws.
                Log.push_back(sender.Name() + "=" + std::to_string(ModalResult()));
                // Back to mrNone before the handler returns, so the modal loop goes on and the
                // form stays open.
                if (&sender == Stay) SetModalResult(mrNone);
                if (&sender == Cancel && RaiseOnCancel) throw Exception("cannot cancel");
            };
        SetActiveControl(Edit);
    }

    // The form becomes both owner and parent, so it frees the control and callers need not delete
    // it. The caption test happens at run time, so T must have SetCaption even when no caption is
    // given, as with TEdit.
    template <class T>
    T* Add(const char* name, int left, int top, int width, int height, const char* caption = nullptr) {
        T* control = new T(this);
        control->SetName(name);
        control->SetParent(this);
        control->SetBounds(left, top, width, height);
        if (caption != nullptr) control->SetCaption(caption);
        return control;
    }

    // These pointers do not own the controls and dangle once a test deletes one.
    TEdit* Edit;
    TButton* OK;
    TButton* Cancel;
    TButton* Stay;
    std::vector<std::string> Log;
    // Set before showing; the Cancel handler reads it at each click.
    bool RaiseOnCancel = false;
};

TEST(Form, AShowingEndsWithTheResultOfWhatEndedIt) {
    struct TCase {
        const char* Name;
        std::vector<TModalStep> Steps;
        bool DisableOK;
        bool RaiseOnCancel;
        TModalResult Result;
        std::vector<std::string> Log;
        std::vector<std::string> Shown;  // exceptions the application showed
    };
    // Closing the window involves no button, so the result is mrCancel while the log stays empty.
    const auto closeWindow = [](QWidget& window) { window.close(); };
    // Each case lists the steps, the two switches, the final result, the click log and the shown
    // exceptions. For "Stay" the log is "Stay=6" and then "OK=1": the first click is undone by its
    // handler, and the second ends the showing with mrOk.
    const std::vector<TCase> cases = {
        {"the default button's click", {ClickButton("&OK")}, false, false, mrOk, {"OK=1"}, {}},
        {"Enter in the edit", {Type("x"), Press(Qt::Key_Return)}, false, false, mrOk, {"OK=1"}, {}},
        {"Enter with the default button disabled does nothing",
         {Press(Qt::Key_Return), Press(Qt::Key_Escape)}, true, false, mrCancel, {"Cancel=2"}, {}},
        {"Escape clicks the Cancel button", {Press(Qt::Key_Escape)}, false, false, mrCancel,
         {"Cancel=2"}, {}},
        {"closing the window", {closeWindow}, false, false, mrCancel, {}, {}},
        {"a handler clearing the result keeps the form open",
         {ClickButton("Stay"), ClickButton("&OK")}, false, false, mrOk, {"Stay=6", "OK=1"}, {}},
        // The result was set before the handler ran; its exception is shown, not lost.
        {"a raising handler", {ClickButton("Cancel")}, false, true, mrCancel, {"Cancel=2"},
         {"cannot cancel"}},
    };
    TApplication& application = *Application();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> shown;
        const TExceptionEvent previous = application.OnException;
        // The sender is the button whose handler raised, not the form.
        application.OnException = [&](TComponent* sender, const std::exception& error) {
            EXPECT_NE(dynamic_cast<TButton*>(sender), nullptr);
            shown.push_back(error.what());
        };
        // A new form for each case, since the log grows with each click and the switches stay set.
        TestForm form(nullptr);
        form.OK->SetEnabled(!c.DisableOK);
        form.RaiseOnCancel = c.RaiseOnCancel;
        TModalResult result = mrNone;
        {
            // ShowModal does not return until the form is closed, so the steps must be in place
            // before it is called.
            TModalDriver driver(c.Steps);
            result = form.ShowModal();
        }
        // Put back before the next round, because the handler refers to this round's list.
        application.OnException = previous;
        EXPECT_EQ(result, c.Result);
        EXPECT_EQ(form.Log, c.Log);
        EXPECT_EQ(shown, c.Shown);
        EXPECT_FALSE(form.Visible());
        EXPECT_FALSE(form.Modal());
    }
}

TEST(Form, ShowsCentredAsADialogWithItsActiveControlFocused) {
    TestForm form(nullptr);
    form.SetCaption("Caf\xE9 \x80");  // Windows-1252 bytes
    form.SetBorderStyle(bsDialog);
    form.SetPosition(poScreenCenter);
    // The size changes after the border style is set, so the fixed minimum and maximum have to
    // follow the new client size.
    form.SetClientWidth(273);
    form.SetClientHeight(132);
    QWidget* window = form.FormWidget();
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Caf\u00E9 \u20AC"));
    EXPECT_EQ(window->minimumSize(), QSize(273, 132)) << "a dialog cannot be resized";
    EXPECT_EQ(window->maximumSize(), QSize(273, 132));

    // Focus and bounds are taken during the showing and checked afterwards, since the form is
    // hidden again once ShowModal returns.
    bool focusedOnShow = false;
    QRect bounds;
    {
        TModalDriver driver({[&](QWidget&) {
                                 focusedOnShow = form.Edit->Focused();
                                 bounds = QRect(form.Left(), form.Top(), form.Width(), form.Height());
                                 EXPECT_EQ(form.ActiveControl(), form.Edit);
                                 // Already showing: a second modal showing is refused.
                                 EXPECT_THROW(form.ShowModal(), EInvalidOperation);
                             },
                             ClickButton("Cancel")});
        form.ShowModal();
    }
    EXPECT_TRUE(focusedOnShow);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Integer division drops the half pixel: on a screen 800 wide, a window 273 wide starts at 527
    // / 2 = 263.
    EXPECT_EQ(bounds.left(), (screen.width() - bounds.width()) / 2);
    EXPECT_EQ(bounds.top(), (screen.height() - bounds.height()) / 2);
    EXPECT_EQ(form.ClientWidth(), 273);

    // A sizeable form can be resized again.
    form.SetBorderStyle(bsSizeable);
    // A width of 400 can take effect only if the dialog's fixed limit of 273 is gone.
    // QWIDGETSIZE_MAX is Qt's value for no maximum.
    form.SetClientWidth(400);
    EXPECT_EQ(window->width(), 400);
    EXPECT_EQ(window->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

TEST(Form, FocusGoesOnlyToControlsThatCanTakeIt) {
    TestForm form(nullptr);
    EXPECT_THROW(form.Edit->SetFocus(), EInvalidOperation) << "the form is not showing";
    int activations = 0;
    form.OnActivate = [&](TComponent& sender) {
        EXPECT_EQ(&sender, &form);
        ++activations;
    };
    form.Show();
    // Activation arrives as a window event, so the count is right only after the events have been
    // processed.
    Application()->ProcessMessages();
    EXPECT_EQ(activations, 1);
    form.OK->SetFocus();
    EXPECT_TRUE(form.OK->Focused());
    EXPECT_EQ(form.ActiveControl(), form.OK);
    // The edit has lost the focus to OK by now, so disabling it does not move the focus.
    form.Edit->SetEnabled(false);
    EXPECT_THROW(form.Edit->SetFocus(), EInvalidOperation);
    form.Edit->SetVisible(false);
    // Enabled again but still hidden, so this refusal comes from visibility alone.
    form.Edit->SetEnabled(true);
    EXPECT_THROW(form.Edit->SetFocus(), EInvalidOperation);
    form.Close();
    EXPECT_FALSE(form.Visible());
}

TEST(Form, TabWalksTheControlsInTabOrderDepthFirst) {
    TestForm form(nullptr);
    auto* box = form.Add<TGroupBox>("Box", 8, 30, 200, 28);
    auto* inner = form.Add<TEdit>("Inner", 4, 4, 50, 20);
    // The edit was added to the form and moves into the box here. Its owner is still the form, but
    // its tab order now counts within the box.
    inner->SetParent(box);
    // The box was added after Stay and held position 4; moving it to 1 shifts OK, Cancel and Stay
    // back by one.
    box->SetTabOrder(1);         // Edit, Box (Inner), OK, Cancel, Stay
    form.Stay->SetTabOrder(99);  // past the end: stays last
    form.Cancel->SetTabOrder(0);  // Cancel, Edit, Box (Inner), OK, Stay
    EXPECT_EQ(form.Cancel->TabOrder(), 0);
    // Five controls sit directly on the form, so the last position is 4, and 99 is brought down to
    // it.
    EXPECT_EQ(form.Stay->TabOrder(), 4);
    EXPECT_EQ(inner->TabOrder(), 0);

    std::vector<std::string> walked;
    {
        TModalDriver driver({[&](QWidget&) {
                                 // The showing would start in Edit, the active control, so the
                                 // walk is moved to the first control in tab order.
                                 form.Cancel->SetFocus();
                                 // Each pass notes the focused control and then presses Tab. Focus
                                 // on anything outside the list adds no name, so a stop at the box
                                 // itself would leave the walk short.
                                 for (int i = 0; i < 5; ++i) {
                                     for (TControl* c : {static_cast<TControl*>(form.Cancel),
                                                         static_cast<TControl*>(form.Edit),
                                                         static_cast<TControl*>(inner),
                                                         static_cast<TControl*>(form.OK),
                                                         static_cast<TControl*>(form.Stay)})
                                         if (c->Widget() == QApplication::focusWidget())
                                             walked.push_back(c->Name());
                                     QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                                 }
                             },
                             ClickButton("Cancel")});
        form.ShowModal();
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"Cancel", "Edit", "Inner", "OK", "Stay"}));
}

TEST(Form, ControlsGoWithTheirOwnerOrTheirParentWhicheverGoesFirst) {
    // Held by pointer so that the test chooses when the form is destroyed.
    auto form = std::make_unique<TestForm>(nullptr);
    auto* box = form->Add<TGroupBox>("Box", 0, 0, 100, 50);
    form->Edit->SetParent(box);
    // A QPointer turns null when its object is deleted, so it can be tested after the control that
    // held the widget is gone.
    const QPointer<QWidget> editWidget = form->Edit->Widget();
    // Counted after the box is added. Of the five controls made here, deleting the box removes
    // two, itself and the edit inside it.
    const int owned = form->ComponentCount();
    // Fatal, because the checks below mean nothing unless the edit has really moved into the box.
    ASSERT_EQ(box->ControlCount(), 1);

    // The parent goes first: it takes the edit, which leaves its owner's list.
    delete box;
    EXPECT_TRUE(editWidget.isNull());
    EXPECT_EQ(form->ComponentCount(), owned - 2);
    EXPECT_EQ(form->FindComponent("Edit"), nullptr);
    EXPECT_EQ(form->ActiveControl(), nullptr) << "the active control was freed";

    // A control freed on its own leaves its parent.
    const int controls = form->ControlCount();
    // Stay's parent is the form itself, so this count changes by one, with no nested control
    // involved.
    delete form->Stay;
    EXPECT_EQ(form->ControlCount(), controls - 1);

    // The form frees what it owns, and its window.
    const QPointer<QWidget> okWidget = form->OK->Widget();
    const QPointer<QWidget> window = form->FormWidget();
    // OK was not deleted by hand, so its widget can go only with the form.
    form.reset();
    EXPECT_TRUE(okWidget.isNull());
    EXPECT_TRUE(window.isNull());
}

}  // namespace
}  // namespace platform
