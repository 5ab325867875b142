// TSpeedButton: a flat button with a glyph and a caption that never takes the focus. Buttons
// of one parent with the same GroupIndex (not 0) act as one group: a click leaves the
// clicked button down and raises the others.
#pragma once

#include <cstdint>

#include <QToolButton>

#include "platform/forms/control.h"
#include "platform/forms/graphics.h"

namespace platform {

// Where the glyph stands: beside the caption (blGlyphLeft, blGlyphRight) or above it
// (blGlyphTop, blGlyphBottom); Qt draws the glyph first in both cases.
enum TButtonLayout : uint8_t { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };

class TSpeedButton : public TControl {
public:
    explicit TSpeedButton(TComponent* owner);
    std::string ClassName() const override { return "TSpeedButton"; }

    const TBitmap& Glyph() const { return FGlyph; }
    void SetGlyph(const TBitmap& value);
    TButtonLayout Layout() const { return FLayout; }
    void SetLayout(TButtonLayout value);
    int GroupIndex() const { return FGroupIndex; }
    void SetGroupIndex(int value);
    bool Down() const;
    // Down only for a button of a group; pressing one down raises the rest of its group.
    void SetDown(bool value);

    void Click() override;

    QToolButton* ButtonWidget() const { return static_cast<QToolButton*>(Widget()); }

protected:
    void CaptionChanged() override;

private:
    TBitmap FGlyph;
    TButtonLayout FLayout = blGlyphLeft;
    int FGroupIndex = 0;
};

}  // namespace platform
