#include "platform/forms/control.h"

#include <algorithm>


namespace platform {

// ---- TControl ----

// A new widget without a parent stays hidden until shown: a control is no window of its own.
TControl::TControl(TComponent* owner, QWidget* widget) : TComponent(owner), FWidget(widget) {}

TControl::~TControl() {
    LeaveParent();
    delete FWidget.data();
}

void TControl::LeaveParent() {
    if (FParent == nullptr) return;
    auto& siblings = FParent->FControls;
    siblings.erase(std::find(siblings.begin(), siblings.end(), this));
    FParent = nullptr;
}

void TControl::SetParent(TWinControl* parent) {
    if (parent == FParent) return;
    LeaveParent();
    FParent = parent;
    if (FParent != nullptr) FParent->FControls.push_back(this);
    // Qt keeps the geometry across setParent but hides the widget.
    const QRect geometry = FWidget->geometry();
    FWidget->setParent(FParent != nullptr ? FParent->Widget() : nullptr);
    FWidget->setGeometry(geometry);
    ApplyVisible();
    ParentChanged();
}

QRect TControl::Bounds() const {
    return FWidget->geometry();
}

void TControl::SetBounds(int left, int top, int width, int height) {
    FWidget->setGeometry(left, top, std::max(width, 0), std::max(height, 0));
}

void TControl::SetVisible(bool value) {
    FVisible = value;
    ApplyVisible();
}

void TControl::ApplyVisible() {
    if (FParent != nullptr) FWidget->setVisible(FVisible);
}

void TControl::SetEnabled(bool value) {
    FEnabled = value;
    FWidget->setEnabled(value);
}

void TControl::SetCaption(const std::string& value) {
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
    siblings.erase(siblings.begin() + TabOrder());
    const size_t place = std::min(static_cast<size_t>(value), siblings.size());
    siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(place), this);
}

bool TWinControl::TabStop() const {
    return (Widget()->focusPolicy() & Qt::TabFocus) != 0;
}

void TWinControl::SetTabStop(bool value) {
    Widget()->setFocusPolicy(value ? Qt::StrongFocus : Qt::ClickFocus);
}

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
    for (size_t i = 1; i < widgets.size(); ++i)
        QWidget::setTabOrder(widgets[i - 1], widgets[i]);
}

}  // namespace platform
