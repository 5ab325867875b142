// TImage: a control that shows a picture, scaled to nothing: the picture's top-left corner
// at the control's. The picture belongs to the control; changing it through Picture()
// repaints the control. (The game menu's data-aware image stands on this one.)
#pragma once

#include "platform/forms/control.h"
#include "platform/forms/graphics.h"

namespace platform {

class TImage : public TControl {
public:
    explicit TImage(TComponent* owner);
    std::string ClassName() const override { return "TImage"; }

    TPicture& Picture();
    const TPicture& Picture() const { return FPicture; }

private:
    TPicture FPicture;
};

}  // namespace platform
