// The platform's message boxes: MessageDlg (a message of a type, with a set of buttons,
// answering the modal result of the button pressed) and ShowMessage (the plain box with an
// OK button, captioned with the application's title). Both are modal to the application.
// The default button is OK where there is one, else Yes; Escape and closing the box answer
// the Cancel button, else No, else OK.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/forms/form.h"

namespace platform {

enum TMsgDlgType : uint8_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : uint8_t {
    mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp
};

// A set of TMsgDlgBtn values.
class TMsgDlgButtons {
public:
    TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> buttons) {
        for (const TMsgDlgBtn button : buttons)
            Bits = static_cast<uint16_t>(Bits | Bit(button));
    }
    bool Contains(TMsgDlgBtn button) const { return (Bits & Bit(button)) != 0; }

private:
    static uint16_t Bit(TMsgDlgBtn button) { return static_cast<uint16_t>(1u << button); }
    uint16_t Bits = 0;
};

// The caption is the type's name ("Information"), the application's title for mtCustom.
// helpContext is kept for the callers' shape; there is no help to show.
TModalResult MessageDlg(const std::string& message, TMsgDlgType type, TMsgDlgButtons buttons,
                        int helpContext);
void ShowMessage(const std::string& message);
// MessageDlg with a caption of the caller's (the application's exception box).
TModalResult MessageBoxWithCaption(const std::string& caption, const std::string& message,
                                   TMsgDlgType type, TMsgDlgButtons buttons);

}  // namespace platform
