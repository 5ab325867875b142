/*
 * Runs a program window on top of a QDialog. Qt's events arrive in TFormWidget, which hands them
 * to the form, and the form decides whether to hide, end its modal loop or click a button.
 * ShowModal blocks in exec until a result stored by SetModalResult is picked up from the event
 * queue by CheckModalResult. Both ways of showing pass through PrepareShow first, so that border,
 * tab order and position are settled before the window appears. Buttons and focused controls are
 * found by walking the tree of controls, not of widgets.
 */
#include "platform/forms/form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include "platform/forms/ansi_text.h"
#include "platform/forms/application.h"
#include "platform/forms/button.h"

namespace platform {

// The form's window: passes closing, Escape, showing and activation on to its form, which
// detaches itself before it goes so that no late event reaches a half-destroyed form.
class TFormWidget : public QDialog {
public:
    explicit TFormWidget(TForm* form) : FForm(form) {}
    void Detach() { FForm = nullptr; }

    // QDialog's own reject would close the dialog. The base is not called, so Escape does no more
    // than CancelKey does.
    void reject() override {
        if (FForm != nullptr) CallHandled(FForm, [this] { FForm->CancelKey(); });
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        // Refusing the event keeps Qt from hiding the window itself; Close decides, and a modal
        // form stays up until its queued check.
        event->ignore();
        if (FForm != nullptr) CallHandled(FForm, [this] { FForm->Close(); });
    }
    void showEvent(QShowEvent* event) override {
        QDialog::showEvent(event);
        if (FForm != nullptr) FForm->Shown();
    }
    bool event(QEvent* event) override {
        if (event->type() == QEvent::WindowActivate && FForm != nullptr)
            CallHandled(FForm, [this] { FForm->Activate(); });
        return QDialog::event(event);
    }

private:
    TForm* FForm;
};

TForm::TForm(TComponent* owner) : TWinControl(owner, new TFormWidget(this)) {
    // Needed for the default style too, since SetBorderStyle returns early when the value does not
    // change.
    ApplyBorderStyle();
}

TForm::~TForm() {
    static_cast<TFormWidget*>(FormWidget())->Detach();
    FormWidget()->hide();
}

QDialog* TForm::FormWidget() const {
    return static_cast<QDialog*>(Widget());
}

// ---- showing ----

TModalResult TForm::ShowModal() {
    if (Visible() || FModal) throw EInvalidOperation(SCannotShowModal);
    FModalResult = mrNone;
    FModal = true;
    // Resets FModal even when PrepareShow or exec throws; otherwise the form could never be shown
    // modally again.
    struct TModalEnd {
        bool& Modal;
        ~TModalEnd() { Modal = false; }
    } end{FModal};
    PrepareShow();
    FormWidget()->exec();
    // Hidden some other way than by a modal result: that is a cancel.
    if (FModalResult == mrNone) FModalResult = mrCancel;
    return FModalResult;
}

void TForm::SetModalResult(TModalResult value) {
    FModalResult = value;
    // Checked once the present event is done, so the handler that set it runs to its end.
    if (FModal && value != mrNone)
        QMetaObject::invokeMethod(FormWidget(), [this] { CheckModalResult(); },
                                  Qt::QueuedConnection);
}

// Tests the result as it is now, not as it was when the check was queued. A handler that sets mrOk
// and then mrNone queues one check, which does nothing; after mrOk and then mrCancel, the dialog
// ends with mrCancel.
void TForm::CheckModalResult() {
    if (FModal && FModalResult != mrNone) FormWidget()->done(FModalResult);
}

void TForm::Close() {
    if (FModal) {
        // This only queues the end, so the window is still showing when Close returns. It replaces
        // a result set earlier but not yet acted on.
        SetModalResult(mrCancel);
        return;
    }
    Hide();
    TApplication* application = Application();
    if (application != nullptr && application->MainForm() == this) application->Terminate();
}

bool TForm::Visible() const {
    return FormWidget()->isVisible();
}

void TForm::SetVisible(bool value) {
    if (!value) {
        // Hiding a QDialog also ends its exec loop, so a modal form hidden here lets ShowModal
        // return.
        FormWidget()->hide();
        return;
    }
    if (Visible()) return;
    PrepareShow();
    FormWidget()->show();
    FormWidget()->raise();
    FormWidget()->activateWindow();
}

void TForm::PrepareShow() {
    ApplyBorderStyle();
    ApplyTabOrder();
    if (FPosition != poScreenCenter) return;
    QWidget* widget = FormWidget();
    // The window system's frame is known once the window exists.
    widget->winId();
    QScreen* screen = widget->screen() != nullptr ? widget->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->geometry();
    const QSize outer = widget->frameGeometry().size();
    // The screen's origin is added so that the form lands on its own monitor: an 800 by 600 frame
    // on a 1920 by 1080 screen starting at 1920, 0 goes to 2480, 240.
    widget->move(area.x() + (area.width() - outer.width()) / 2,
                 area.y() + (area.height() - outer.height()) / 2);
}

void TForm::Shown() {
    // isVisibleTo asks whether the control or a parent below the form is hidden, whatever the
    // state of the form itself. Focus is left to Qt if the control cannot take it.
    if (FActiveControl != nullptr && FActiveControl->Widget()->isVisibleTo(FormWidget()) &&
        FActiveControl->Widget()->isEnabled())
        FActiveControl->Widget()->setFocus(Qt::ActiveWindowFocusReason);
}

void TForm::Activate() {
    if (OnActivate) OnActivate(*this);
}

// ---- keys ----

namespace {

// Searches depth first in Controls order, going into a container before its next sibling, and the
// first Cancel button found wins.
TButton* FindCancelButton(const TWinControl& parent) {
    for (int i = 0; i < parent.ControlCount(); ++i) {
        TControl* control = parent.Controls(i);
        if (auto* button = dynamic_cast<TButton*>(control); button != nullptr && button->Cancel())
            return button;
        if (auto* inner = dynamic_cast<TWinControl*>(control); inner != nullptr)
            if (TButton* found = FindCancelButton(*inner); found != nullptr) return found;
    }
    return nullptr;
}

}  // namespace

void TForm::CancelKey() {
    // A click on the widget does nothing while the button is hidden or disabled.
    if (TButton* button = FindCancelButton(*this); button != nullptr && button->Widget()->isVisible())
        button->ButtonWidget()->click();
}

// ---- bounds and border ----

QRect TForm::Bounds() const {
    return FormWidget()->frameGeometry();
}

void TForm::SetBounds(int left, int top, int width, int height) {
    QWidget* widget = FormWidget();
    // The frame's share is taken off the outer size: with a frame adding 16 by 39, bounds of 400
    // by 300 leave a client area of 384 by 261.
    const QSize frame = widget->frameGeometry().size() - widget->size();
    widget->move(left, top);
    ResizeClient(width - frame.width(), height - frame.height());
}

int TForm::ClientWidth() const {
    return FormWidget()->width();
}

int TForm::ClientHeight() const {
    return FormWidget()->height();
}

void TForm::SetClientWidth(int value) {
    ResizeClient(value, ClientHeight());
}

void TForm::SetClientHeight(int value) {
    ResizeClient(ClientWidth(), value);
}

void TForm::ResizeClient(int width, int height) {
    const QSize size(std::max(width, 0), std::max(height, 0));
    // A fixed-size window has equal minimum and maximum sizes, so a plain resize could not change
    // it; setFixedSize moves both limits.
    if (FixedSize())
        FormWidget()->setFixedSize(size);
    else
        FormWidget()->resize(size);
}

void TForm::SetBorderStyle(TFormBorderStyle value) {
    if (value == FBorderStyle) return;
    FBorderStyle = value;
    ApplyBorderStyle();
}

void TForm::ApplyBorderStyle() {
    constexpr Qt::WindowFlags fixedFrame = Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    Qt::WindowFlags flags;
    switch (FBorderStyle) {
    case bsNone: flags = Qt::Window | Qt::FramelessWindowHint; break;
    case bsSingle: flags = Qt::Window | fixedFrame | Qt::WindowMinimizeButtonHint; break;
    case bsSizeable: flags = Qt::Window; break;
    case bsDialog: flags = Qt::Dialog | fixedFrame; break;
    }
    QWidget* widget = FormWidget();
    // This runs before each showing, so flags that already match are left alone and the window is
    // not rebuilt for nothing.
    if (widget->windowFlags() != flags) {
        // New flags hide a showing window; it comes back at once.
        const bool showing = widget->isVisible();
        widget->setWindowFlags(flags);
        if (showing) widget->show();
    }
    if (FixedSize()) {
        widget->setFixedSize(widget->size());
    } else {
        // Lifts the limits that an earlier fixed style set; without this a form changed to
        // bsSizeable would stay at one size.
        widget->setMinimumSize(0, 0);
        widget->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
}

void TForm::CaptionChanged() {
    FormWidget()->setWindowTitle(AnsiToQString(Caption()));
}

// ---- active control ----

namespace {

// Matches only a control's own Widget. For any other focused widget, or none, the result is null
// and ActiveControl falls back to the stored control.
TWinControl* FindControlOf(const TWinControl& parent, const QWidget* widget) {
    for (int i = 0; i < parent.ControlCount(); ++i) {
        auto* control = dynamic_cast<TWinControl*>(parent.Controls(i));
        if (control == nullptr) continue;
        if (control->Widget() == widget) return control;
        if (TWinControl* found = FindControlOf(*control, widget); found != nullptr) return found;
    }
    return nullptr;
}

}  // namespace

TWinControl* TForm::ActiveControl() const {
    if (FormWidget()->isActiveWindow())
        if (TWinControl* focused = FindControlOf(*this, QApplication::focusWidget()))
            return focused;
    return FActiveControl;
}

void TForm::SetActiveControl(TWinControl* control) {
    // The form asks for notice only of the control it currently holds, so the old request is
    // withdrawn before the pointer is replaced.
    if (FActiveControl != nullptr) FActiveControl->RemoveFreeNotification(this);
    FActiveControl = control;
    if (control == nullptr) return;
    control->FreeNotification(this);
    // On a hidden form the control is only remembered; Shown gives it the focus later.
    if (Visible() && control->CanFocus()) control->SetFocus();
}

void TForm::Notification(TComponent* component, TOperation operation) {
    // Without this, FActiveControl would point to a destroyed control the next time the form
    // shows.
    if (operation == opRemove && component == FActiveControl) FActiveControl = nullptr;
    TWinControl::Notification(component, operation);
}

// Climbs to the topmost parent. A form without a parent yields itself; a control whose topmost
// parent is not a form yields null.
TForm* GetParentForm(const TControl& control) {
    const TControl* top = &control;
    while (top->Parent() != nullptr)
        top = top->Parent();
    return dynamic_cast<TForm*>(const_cast<TControl*>(top));
}

}  // namespace platform
