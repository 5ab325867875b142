// TGroupBox: a framed, captioned panel that holds other controls; their bounds are relative
// to its top-left corner, the caption inside the frame's top edge.
#pragma once

#include <QGroupBox>

#include "platform/forms/control.h"

namespace platform {

class TGroupBox : public TWinControl {
public:
    explicit TGroupBox(TComponent* owner);
    std::string ClassName() const override { return "TGroupBox"; }

    QGroupBox* GroupWidget() const { return static_cast<QGroupBox*>(Widget()); }

protected:
    void CaptionChanged() override;
};

}  // namespace platform
