// TEdit: a one-line text edit. Text is the platform's single-byte text; a PasswordChar other
// than '\0' shows that character for each character typed (the text itself is never shown).
// OnChange runs after every change of the text, typed or set.
#pragma once

#include <QLineEdit>

#include "platform/forms/control.h"

namespace platform {

class TEdit : public TWinControl {
public:
    explicit TEdit(TComponent* owner);
    std::string ClassName() const override { return "TEdit"; }

    std::string Text() const;
    void SetText(const std::string& value);
    char PasswordChar() const { return FPasswordChar; }
    void SetPasswordChar(char value);
    // 0: no limit.
    int MaxLength() const { return FMaxLength; }
    void SetMaxLength(int value);

    TNotifyEvent OnChange;

    QLineEdit* EditWidget() const { return static_cast<QLineEdit*>(Widget()); }

protected:
    virtual void Change();

private:
    char FPasswordChar = '\0';
    int FMaxLength = 0;
};

}  // namespace platform
