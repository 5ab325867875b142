/*
 * Drives a QToolButton as a flat button and applies the group rule itself instead of leaving it to
 * Qt. The pressed state is kept in the widget alone: Down reads it, SetDown writes it and raises
 * siblings with the same group index. A user's click goes from Qt's clicked signal to Click, which
 * settles the group before the inherited Click runs.
 */
#include "platform/forms/speed_button.h"

#include "platform/forms/ansi_text.h"
#include "platform/forms/application.h"

namespace platform {

TSpeedButton::TSpeedButton(TComponent* owner) : TControl(owner, new QToolButton) {
    QToolButton* button = ButtonWidget();
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QObject::connect(button, &QToolButton::clicked, button,
                     [this] { CallHandled(this, [this] { Click(); }); });
}

void TSpeedButton::SetGlyph(const TBitmap& value) {
    FGlyph.Assign(value);
    const QPixmap pixmap = GlyphPixmap(FGlyph);
    ButtonWidget()->setIcon(QIcon(pixmap));
    // Without this Qt would shrink a glyph larger than the style's icon size.
    ButtonWidget()->setIconSize(pixmap.size());
}

void TSpeedButton::SetLayout(TButtonLayout value) {
    FLayout = value;
    ButtonWidget()->setToolButtonStyle(value == blGlyphTop || value == blGlyphBottom
                                           ? Qt::ToolButtonTextUnderIcon
                                           : Qt::ToolButtonTextBesideIcon);
}

void TSpeedButton::SetGroupIndex(int value) {
    FGroupIndex = value;
    ButtonWidget()->setCheckable(value != 0);
    if (value == 0) ButtonWidget()->setChecked(false);
}

bool TSpeedButton::Down() const {
    return ButtonWidget()->isChecked();
}

void TSpeedButton::SetDown(bool value) {
    // Index 0 means no group, and the button is not checkable.
    if (FGroupIndex == 0) return;
    ButtonWidget()->setChecked(value);
    // Raising a button leaves its siblings alone, so SetDown(false) can leave a group with none
    // down.
    if (!value || Parent() == nullptr) return;
    for (int i = 0; i < Parent()->ControlCount(); ++i) {
        auto* other = dynamic_cast<TSpeedButton*>(Parent()->Controls(i));
        if (other != nullptr && other != this && other->FGroupIndex == FGroupIndex)
            other->ButtonWidget()->setChecked(false);
    }
}

void TSpeedButton::Click() {
    // A click on a grouped button that was down leaves it down: the group keeps one down.
    if (FGroupIndex != 0) SetDown(true);
    TControl::Click();
}

void TSpeedButton::CaptionChanged() {
    ButtonWidget()->setText(AnsiToQString(Caption()));
}

}  // namespace platform
