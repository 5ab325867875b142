// The pictures of the menu's own two buttons, drawn by the program: the Time button's clock
// (24 x 24, 16 colours) and the Exit button's door (96 x 48, 256 colours), and the picture a
// game button shows when its game's own cannot be read (48 x 36, a frame around a question
// mark, 16 colours). Each stands on a
// background of the colour of its bottom-left pixel, which shows through on the button.
#pragma once

#include "platform/forms/graphics.h"

namespace orbelin {

// Each fills glyph with its picture.
void MakeTimeGlyph(platform::TBitmap& glyph);
void MakeExitGlyph(platform::TBitmap& glyph);
void MakeMissingPictureGlyph(platform::TBitmap& glyph);

}  // namespace orbelin
