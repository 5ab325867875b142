/*
 * Backs a label with a QLabel whose text CaptionChanged rebuilds, from the caption and from
 * whether a focus control is set. Changing the focus control therefore runs CaptionChanged again.
 * The focus control is not owned: the label asks for its free notification and drops the pointer
 * when told of its removal.
 */
#include "platform/forms/label.h"

#include "platform/forms/ansi_text.h"

namespace platform {

namespace {

// "&x" becomes "x" and "&&" becomes "&".
std::string WithoutAccelerator(const std::string& caption) {
    std::string text;
    for (size_t i = 0; i < caption.size(); ++i) {
        // A last "&" has no successor and stays: "A&&B&" gives "A&B&".
        if (caption[i] == '&' && i + 1 < caption.size()) ++i;
        text.push_back(caption[i]);
    }
    return text;
}

}  // namespace

TLabel::TLabel(TComponent* owner) : TControl(owner, new QLabel) {}

void TLabel::CaptionChanged() {
    QLabel* label = LabelWidget();
    // QLabel reads "&" as a mnemonic only while it has a buddy.
    label->setText(AnsiToQString(FFocusControl != nullptr ? Caption() : WithoutAccelerator(Caption())));
    if (FAutoSize) label->resize(label->sizeHint());
}

void TLabel::SetAlignment(TAlignment value) {
    FAlignment = value;
    const Qt::Alignment horizontal = value == taCenter        ? Qt::AlignHCenter
                                     : value == taRightJustify ? Qt::AlignRight
                                                               : Qt::AlignLeft;
    LabelWidget()->setAlignment(horizontal | Qt::AlignTop);
}

void TLabel::SetAutoSize(bool value) {
    FAutoSize = value;
    if (value) LabelWidget()->resize(LabelWidget()->sizeHint());
}

void TLabel::SetFocusControl(TWinControl* value) {
    // Unregistering comes first, so setting the same control again leaves it registered.
    if (FFocusControl != nullptr) FFocusControl->RemoveFreeNotification(this);
    FFocusControl = value;
    if (value != nullptr) value->FreeNotification(this);
    LabelWidget()->setBuddy(value != nullptr ? value->Widget() : nullptr);
    CaptionChanged();
}

void TLabel::Notification(TComponent* component, TOperation operation) {
    if (operation == opRemove && component == FFocusControl) {
        FFocusControl = nullptr;
        LabelWidget()->setBuddy(nullptr);
    }
    TControl::Notification(component, operation);
}

}  // namespace platform
