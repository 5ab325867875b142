/*
 * Ties each control to its Qt widget and keeps the platform's parent and child lists in step with
 * Qt's. Mouse events arrive through a filter on the widget, which turns them into the virtual
 * MouseDown, MouseUp and MouseMove calls that run the handlers. A control's FParent and its entry
 * in that parent's FControls change together, in SetParent and LeaveParent. The order of FControls
 * is also the tab order, which reaches Qt only when ApplyTabOrder runs. Destruction relies on the
 * same lists: a parent empties its own before its widget is deleted.
 */
#include "platform/forms/control.h"

#include <algorithm>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPalette>

#include "platform/forms/application.h"

namespace platform {

// ---- mouse events ----

namespace {

// Combines the flags by bits: a left press with Ctrl held gives 4 + 8 = 12. Qt's buttons() no
// longer holds the button being released, so a lone left release carries no ssLeft.
TShiftState ShiftOf(const QMouseEvent& mouse) {
    TShiftState shift = 0;
    const Qt::KeyboardModifiers keys = mouse.modifiers();
    if (keys & Qt::ShiftModifier) shift |= ssShift;
    if (keys & Qt::AltModifier) shift |= ssAlt;
    if (keys & Qt::ControlModifier) shift |= ssCtrl;
    const Qt::MouseButtons buttons = mouse.buttons();
    if (buttons & Qt::LeftButton) shift |= ssLeft;
    if (buttons & Qt::RightButton) shift |= ssRight;
    if (buttons & Qt::MiddleButton) shift |= ssMiddle;
    if (mouse.type() == QEvent::MouseButtonDblClick) shift |= ssDouble;
    return shift;
}

// Returns false and leaves button untouched for a button the platform has no name for; the filter
// then passes the event on unreported.
bool ButtonOf(const QMouseEvent& mouse, TMouseButton& button) {
    switch (mouse.button()) {
    case Qt::LeftButton: button = mbLeft; return true;
    case Qt::RightButton: button = mbRight; return true;
    case Qt::MiddleButton: button = mbMiddle; return true;
    default: return false;
    }
}

}  // namespace

// Watches the control's widget. Qt passes a mouse event a child widget leaves alone on to
// the parent; the parent's filter sees it with a child under the point and lets it go, so
// only the topmost control hears it.
class TMouseEventFilter : public QObject {
public:
    explicit TMouseEventFilter(TControl& control) : FControl(control) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress &&
            type != QEvent::MouseButtonDblClick && type != QEvent::MouseButtonRelease)
            return false;
        QWidget* widget = FControl.Widget();
        // FDispatching is true while the filter itself resends a release; the nested pass must let
        // the event through to the widget, or it would resend without end.
        if (watched != widget || FDispatching || !widget->isEnabled()) return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        if (widget->childAt(at) != nullptr) return false;
        const TShiftState shift = ShiftOf(*mouse);
        TMouseButton button = mbLeft;
        if (type == QEvent::MouseMove) {
            CallHandled(&FControl, [&] { FControl.MouseMove(shift, at.x(), at.y()); });
            return false;
        }
        if (!ButtonOf(*mouse, button)) return false;
        if (type != QEvent::MouseButtonRelease) {
            CallHandled(&FControl, [&] { FControl.MouseDown(button, shift, at.x(), at.y()); });
            return false;
        }
        // The widget takes the release first (a click); the handler may then free the control.
        QPointer<QWidget> alive(widget);
        // Sending the event from here lets the widget finish its own handling before MouseUp runs,
        // which returning false could not do.
        FDispatching = true;
        QCoreApplication::sendEvent(widget, event);
        // The filter is a child of the widget and died with it, so not even FDispatching may be
        // touched from here on.
        if (alive.isNull()) return true;
        FDispatching = false;
        CallHandled(&FControl, [&] { FControl.MouseUp(button, shift, at.x(), at.y()); });
        // The widget has had the release already; returning false would deliver it a second time.
        return true;
    }

private:
    TControl& FControl;
    bool FDispatching = false;
};

// ---- TControl ----

// A new widget without a parent stays hidden until shown: a control is no window of its own.
TControl::TControl(TComponent* owner, QWidget* widget)
    : TComponent(owner), FWidget(widget), FMouseFilter(new TMouseEventFilter(*this)) {
    // Moves without a button pressed are what hovering is made of.
    widget->setMouseTracking(true);
    widget->installEventFilter(FMouseFilter);
    // The widget now owns the filter and deletes it, so the control's destructor doesn't.
    FMouseFilter->setParent(widget);
}

TControl::~TControl() {
    // Leaving first keeps a dangling pointer out of the parent's list. FWidget is a QPointer, so
    // if Qt has deleted the widget already, the delete below gets null and does nothing.
    LeaveParent();
    delete FWidget.data();
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseDown) OnMouseDown(*this, button, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseUp) OnMouseUp(*this, button, shift, x, y);
}

void TControl::MouseMove(TShiftState shift, int x, int y) {
    if (OnMouseMove) OnMouseMove(*this, shift, x, y);
}

void TControl::SetFont(const TFont& value) {
    FFont.Assign(value);
    FWidget->setFont(FFont.ToQFont());
    // Starting from the widget's present palette keeps a background set by SetColor, just as
    // SetColor keeps the text colours set here.
    QPalette palette = FWidget->palette();
    const QColor color = ColorToQColor(FFont.Color);
    // The font's colour is the enabled text's; a disabled control keeps the greyed text of
    // the application's palette, as it looks disabled whatever its font says.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
            palette.setColor(group, role, color);
    FWidget->setPalette(palette);
}

void TControl::SetColor(TColor value) {
    FColor = value;
    QPalette palette = FWidget->palette();
    palette.setColor(QPalette::Window, ColorToQColor(value));
    FWidget->setPalette(palette);
}

// Relies on the rule that a control with a parent stands in that parent's FControls; the erase
// needs find to succeed.
void TControl::LeaveParent() {
    if (FParent == nullptr) return;
    auto& siblings = FParent->FControls;
    siblings.erase(std::find(siblings.begin(), siblings.end(), this));
    FParent = nullptr;
}

void TControl::SetParent(TWinControl* parent) {
    // Setting the same parent again changes nothing, so the control keeps its tab place; a new
    // parent puts it last.
    if (parent == FParent) return;
    LeaveParent();
    FParent = parent;
    if (FParent != nullptr) FParent->FControls.push_back(this);
    // Qt keeps the geometry across setParent but hides the widget.
    const QRect geometry = FWidget->geometry();
    FWidget->setParent(FParent != nullptr ? FParent->Widget() : nullptr);
    FWidget->setGeometry(geometry);
    // Shows the widget again after Qt hid it, if FVisible says so. ParentChanged follows last,
    // when the widget is already inside its new window, which TButton needs for its default state.
    ApplyVisible();
    ParentChanged();
}

QRect TControl::Bounds() const {
    return FWidget->geometry();
}

void TControl::SetBounds(int left, int top, int width, int height) {
    // Negative sizes become 0: a width of -5 gives an empty control, not an inverted rectangle.
    FWidget->setGeometry(left, top, std::max(width, 0), std::max(height, 0));
}

void TControl::SetVisible(bool value) {
    FVisible = value;
    ApplyVisible();
}

void TControl::ApplyVisible() {
    // Without a parent only the flag is kept, since showing the widget would make it a window;
    // SetParent applies the flag later.
    if (FParent != nullptr) FWidget->setVisible(FVisible);
}

void TControl::SetEnabled(bool value) {
    FEnabled = value;
    FWidget->setEnabled(value);
}

void TControl::SetCaption(const std::string& value) {
    // An equal caption never reaches CaptionChanged, so setting "" on a new control leaves the
    // widget's text alone.
    if (value == FCaption) return;
    FCaption = value;
    CaptionChanged();
}

void TControl::Click() {
    if (OnClick) OnClick(*this);
}

// ---- TWinControl ----

TWinControl::TWinControl(TComponent* owner, QWidget* widget) : TControl(owner, widget) {}

TWinControl::~TWinControl() {
    // Owned components first, while this control is whole; then children owned elsewhere.
    DestroyComponents();
    // Each deleted child takes itself out of FControls through LeaveParent, which is what ends the
    // loop; an iterator over the list would be invalidated.
    while (!FControls.empty())
        delete FControls.back();
}

bool TWinControl::CanFocus() const {
    const QWidget* widget = Widget();
    return widget->isVisible() && widget->isEnabled() && widget->focusPolicy() != Qt::NoFocus;
}

bool TWinControl::Focused() const {
    return Widget()->hasFocus();
}

void TWinControl::SetFocus() {
    if (!CanFocus()) throw EInvalidOperation(SCannotFocus);
    QWidget* window = Widget()->window();
    if (!window->isActiveWindow()) window->activateWindow();
    Widget()->setFocus(Qt::OtherFocusReason);
}

int TWinControl::TabOrder() const {
    if (Parent() == nullptr) return -1;
    const auto& siblings = Parent()->FControls;
    return static_cast<int>(std::find(siblings.begin(), siblings.end(), this) - siblings.begin());
}

void TWinControl::SetTabOrder(int value) {
    if (Parent() == nullptr || value < 0) return;
    auto& siblings = Parent()->FControls;
    // The place counts after removal: moving A to 2 in A, B, C, D leaves B, C, D and gives B, C,
    // A, D. A value of 9 is cut to 3, the end.
    siblings.erase(siblings.begin() + TabOrder());
    const size_t place = std::min(static_cast<size_t>(value), siblings.size());
    siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(place), this);
}

bool TWinControl::TabStop() const {
    return (Widget()->focusPolicy() & Qt::TabFocus) != 0;
}

void TWinControl::SetTabStop(bool value) {
    // False still leaves ClickFocus, so the control drops out of the Tab walk but can take the
    // focus by mouse or SetFocus.
    Widget()->setFocusPolicy(value ? Qt::StrongFocus : Qt::ClickFocus);
}

// Lists each child before its own children: a panel holding A and B, followed by C, gives panel,
// A, B, C. Plain TControls are skipped here, though they do count in TabOrder's index.
void TWinControl::CollectTabOrder(std::vector<QWidget*>& widgets) const {
    for (TControl* control : FControls) {
        const auto* child = dynamic_cast<TWinControl*>(control);
        if (child == nullptr) continue;
        widgets.push_back(child->Widget());
        child->CollectTabOrder(widgets);
    }
}

void TWinControl::ApplyTabOrder() {
    std::vector<QWidget*> widgets;
    CollectTabOrder(widgets);
    // Each widget is linked to the one before it, front to back, so the pairs join into one chain;
    // with fewer than two widgets nothing happens.
    for (size_t i = 1; i < widgets.size(); ++i)
        QWidget::setTabOrder(widgets[i - 1], widgets[i]);
}

}  // namespace platform
