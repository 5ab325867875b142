#include "platform/forms/button.h"

#include "platform/forms/ansi_text.h"
#include "platform/forms/application.h"

namespace platform {

TButton::TButton(TComponent* owner) : TWinControl(owner, new QPushButton) {
    Widget()->setFocusPolicy(Qt::StrongFocus);
    QObject::connect(ButtonWidget(), &QPushButton::clicked, ButtonWidget(),
                     [this] { CallHandled(this, [this] { Click(); }); });
}

void TButton::SetDefault(bool value) {
    FDefault = value;
    // Qt's default button is the one Enter clicks while no other button has the focus; the
    // window learns of it only from a button already inside it.
    ButtonWidget()->setDefault(value);
}

void TButton::ParentChanged() {
    if (FDefault) ButtonWidget()->setDefault(true);
}

void TButton::Click() {
    if (TForm* form = GetParentForm(*this)) form->SetModalResult(FModalResult);
    TWinControl::Click();
}

void TButton::CaptionChanged() {
    ButtonWidget()->setText(AnsiToQString(Caption()));
}

void TBitBtn::SetGlyph(const TBitmap& value) {
    FGlyph.Assign(value);
    const QPixmap pixmap = GlyphPixmap(FGlyph);
    ButtonWidget()->setIcon(QIcon(pixmap));
    ButtonWidget()->setIconSize(pixmap.size());
}

}  // namespace platform
