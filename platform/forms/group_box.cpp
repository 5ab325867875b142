/*
 * Builds the control around a QGroupBox and forwards each caption change to its title.
 */
#include "platform/forms/group_box.h"

#include "platform/forms/ansi_text.h"

namespace platform {

TGroupBox::TGroupBox(TComponent* owner) : TWinControl(owner, new QGroupBox) {}

void TGroupBox::CaptionChanged() {
    GroupWidget()->setTitle(AnsiToQString(Caption()));
}

}  // namespace platform
