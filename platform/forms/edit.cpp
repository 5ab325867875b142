/*
 * Wraps a QLineEdit, converting between its Unicode text and single-byte strings, and passes its
 * text changes through the virtual Change to OnChange.
 */
#include "platform/forms/edit.h"

#include "platform/forms/ansi_text.h"
#include "platform/forms/application.h"

namespace platform {

TEdit::TEdit(TComponent* owner) : TWinControl(owner, new QLineEdit) {
    Widget()->setFocusPolicy(Qt::StrongFocus);
    // The edit widget is also the connection's context, so the connection ends with it.
    QObject::connect(EditWidget(), &QLineEdit::textChanged, EditWidget(),
                     [this] { CallHandled(this, [this] { Change(); }); });
}

std::string TEdit::Text() const {
    return QStringToAnsi(EditWidget()->text());
}

void TEdit::SetText(const std::string& value) {
    EditWidget()->setText(AnsiToQString(value));
}

void TEdit::SetPasswordChar(char value) {
    FPasswordChar = value;
    QLineEdit* edit = EditWidget();
    // Clearing the style sheet as well drops the mask character set earlier.
    if (value == '\0') {
        edit->setEchoMode(QLineEdit::Normal);
        edit->setStyleSheet(QString());
        return;
    }
    edit->setEchoMode(QLineEdit::Password);
    // The mask is the style's choice unless a style sheet names the character.
    const QChar mask = AnsiToQString(std::string(1, value)).at(0);
    // The property takes the character's code as a number: '*' is written as 42.
    edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: %1; }")
                            .arg(mask.unicode()));
}

void TEdit::SetMaxLength(int value) {
    FMaxLength = value > 0 ? value : 0;
    // 32767 is QLineEdit's own default limit, so zero or a negative value restores it.
    EditWidget()->setMaxLength(FMaxLength > 0 ? FMaxLength : 32767);
}

void TEdit::Change() {
    if (OnChange) OnChange(*this);
}

}  // namespace platform
