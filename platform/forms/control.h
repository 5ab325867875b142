// TControl and TWinControl: the platform's visible controls. Each control is one Qt widget
// behind the platform's properties (bounds relative to the parent's top-left corner, Visible,
// Enabled, Caption in Windows-1252); TWinControl adds child controls, the tab order and focus.
//
// Ownership: the owner (TComponent) frees a control; the parent only shows it. A control
// owns its widget and deletes it when freed. A TWinControl that is freed first frees its
// owned components and then every child control still on it, whoever owns that one, so no
// widget outlives its control and no control outlives its parent's widget. A control without
// a parent is never shown (only a form stands alone as a window).
//
// Handlers run from Qt's signals through CallHandled (application.h): an exception a handler
// raises is shown by the application object and never reaches Qt's event loop.
//
// Mouse events: a control hears the pointer only where it is the topmost enabled control,
// so a form's OnMouseMove runs over its bare surface and not over the controls on it (nor
// over a disabled one). OnMouseUp runs after the control has handled the release itself (a
// speed button's click and group state come first), for every mouse button.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "platform/classes/component.h"
#include "platform/classes/exception.h"
#include "platform/forms/graphics.h"

namespace platform {

class TWinControl;

using TNotifyEvent = std::function<void(TComponent& sender)>;

enum TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };
// The keys and mouse buttons held during a mouse event.
enum TShiftStateFlag : uint8_t {
    ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64
};
using TShiftState = uint8_t;
// x and y are in the control's own coordinates (a form's client area).
using TMouseEvent =
    std::function<void(TComponent& sender, TMouseButton button, TShiftState shift, int x, int y)>;
using TMouseMoveEvent = std::function<void(TComponent& sender, TShiftState shift, int x, int y)>;

class TMouseEventFilter;

// An operation a control refuses in its present state (focusing a hidden control).
class EInvalidOperation : public Exception {
public:
    using Exception::Exception;
};

inline constexpr const char* SCannotFocus = "Cannot focus a disabled or invisible window";

class TControl : public TComponent {
public:
    ~TControl() override;
    std::string ClassName() const override { return "TControl"; }

    TWinControl* Parent() const { return FParent; }
    // Moves the control onto parent (none takes it off and hides it); the bounds stay.
    void SetParent(TWinControl* parent);

    int Left() const { return Bounds().x(); }
    int Top() const { return Bounds().y(); }
    int Width() const { return Bounds().width(); }
    int Height() const { return Bounds().height(); }
    void SetLeft(int value) { SetBounds(value, Top(), Width(), Height()); }
    void SetTop(int value) { SetBounds(Left(), value, Width(), Height()); }
    void SetWidth(int value) { SetBounds(Left(), Top(), value, Height()); }
    void SetHeight(int value) { SetBounds(Left(), Top(), Width(), value); }
    virtual void SetBounds(int left, int top, int width, int height);

    // The control's own flag: a visible control on a hidden parent shows with the parent.
    virtual bool Visible() const { return FVisible; }
    virtual void SetVisible(bool value);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    // The control's own flag, as Visible.
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);

    // "&" marks the accelerator; "&&" is a plain "&".
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& value);

    // Runs OnClick.
    virtual void Click();
    TNotifyEvent OnClick;

    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TMouseMoveEvent OnMouseMove;

    // The text's font and colour (while enabled: a disabled control greys its text). Changing
    // Font() itself shows nothing until SetFont.
    const TFont& Font() const { return FFont; }
    void SetFont(const TFont& value);
    // The background; only a control that fills its background (a form) shows it.
    TColor Color() const { return FColor; }
    void SetColor(TColor value);

    QWidget* Widget() const { return FWidget.data(); }

protected:
    // Run the events above; descendants may add to them.
    virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseMove(TShiftState shift, int x, int y);

    // Takes widget over; widget has no parent.
    TControl(TComponent* owner, QWidget* widget);
    // The bounds as the platform sees them; forms count their frame.
    virtual QRect Bounds() const;
    // Shows the caption in the widget; the default shows nothing.
    virtual void CaptionChanged() {}
    // Applies Visible to the widget of a control that has a parent (or is a form).
    virtual void ApplyVisible();
    // Told once the control stands on its new parent.
    virtual void ParentChanged() {}

private:
    friend class TWinControl;
    friend class TMouseEventFilter;

    void LeaveParent();

    QPointer<QWidget> FWidget;
    TMouseEventFilter* FMouseFilter = nullptr;
    TFont FFont;
    TColor FColor = clBtnFace;
    TWinControl* FParent = nullptr;
    std::string FCaption;
    bool FVisible = true;
    bool FEnabled = true;
};

class TWinControl : public TControl {
public:
    ~TWinControl() override;
    std::string ClassName() const override { return "TWinControl"; }

    // The child controls in tab order.
    int ControlCount() const { return static_cast<int>(FControls.size()); }
    TControl* Controls(int index) const { return FControls.at(static_cast<size_t>(index)); }

    // Visible and enabled, with every parent up to the window, which is showing.
    bool CanFocus() const;
    bool Focused() const;
    // Raises EInvalidOperation SCannotFocus when the control cannot take the focus.
    void SetFocus();

    // The place among the parent's child controls that Tab walks through; -1 without a
    // parent. A value past the end moves the control to the end.
    int TabOrder() const;
    void SetTabOrder(int value);
    bool TabStop() const;
    void SetTabStop(bool value);

protected:
    TWinControl(TComponent* owner, QWidget* widget);
    // Chains the widgets below this control into Qt's focus chain in tab order, depth first.
    void ApplyTabOrder();

private:
    friend class TControl;

    void CollectTabOrder(std::vector<QWidget*>& widgets) const;

    std::vector<TControl*> FControls;
};

}  // namespace platform
