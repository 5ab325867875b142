// TLabel: a line of text on a form. The caption's "&" marks the accelerator of FocusControl,
// which the accelerator focuses; without a FocusControl the "&" is only taken out.
#pragma once

#include <cstdint>

#include <QLabel>

#include "platform/forms/control.h"

namespace platform {

enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };

class TLabel : public TControl {
public:
    explicit TLabel(TComponent* owner);
    std::string ClassName() const override { return "TLabel"; }

    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment value);
    // On: the label takes the size of its caption whenever the caption changes.
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool value);
    TWinControl* FocusControl() const { return FFocusControl; }
    void SetFocusControl(TWinControl* value);

    QLabel* LabelWidget() const { return static_cast<QLabel*>(Widget()); }

protected:
    void CaptionChanged() override;
    void Notification(TComponent* component, TOperation operation) override;

private:
    TAlignment FAlignment = taLeftJustify;
    bool FAutoSize = true;
    TWinControl* FFocusControl = nullptr;
};

}  // namespace platform
