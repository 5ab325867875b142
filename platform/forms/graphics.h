// TBitmap and TPicture: the pictures that buttons and image controls show. A bitmap holds
// one image; it loads from the rest of a stream (the bytes of a BMP file, as a graphic BLOB
// holds them, or any format Qt reads) and saves as a BMP file. A picture holds one bitmap.
// Both are values of their owner (a control, or the program); they show nothing by
// themselves. TColor and TFont are the colours and fonts controls are drawn with: a colour
// is 0x00BBGGRR or one of the system colours (high bit set), which stand for the roles of
// the application's palette.
#pragma once

#include <cstdint>
#include <string>

#include <QColor>
#include <QFont>

#include <QImage>
#include <QPixmap>

#include "platform/classes/exception.h"
#include "platform/classes/persistent.h"
#include "platform/classes/stream.h"

namespace platform {

// A picture whose data cannot be read.
class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
};

inline constexpr const char* SInvalidBitmap = "Bitmap image is not valid";

class TBitmap : public TPersistent {
public:
    std::string ClassName() const override { return "TBitmap"; }

    // Reads from the stream's position to its end; an empty rest empties the bitmap. Data no
    // reader knows raises EInvalidGraphic SInvalidBitmap and leaves the bitmap as it was.
    void LoadFromStream(TStream& stream);
    // Writes the bitmap as a BMP file at the stream's position; an empty bitmap writes nothing.
    void SaveToStream(TStream& stream) const;
    // From another TBitmap (or a TPicture's bitmap).
    void Assign(const TPersistent& source) override;

    bool Empty() const { return FImage.isNull(); }
    int Width() const { return FImage.width(); }
    int Height() const { return FImage.height(); }
    const QImage& Image() const { return FImage; }
    void SetImage(const QImage& image) { FImage = image; }

private:
    QImage FImage;
};

class TPicture : public TPersistent {
public:
    std::string ClassName() const override { return "TPicture"; }

    TBitmap& Bitmap() { return FBitmap; }
    const TBitmap& Bitmap() const { return FBitmap; }
    // From a TPicture or a TBitmap.
    void Assign(const TPersistent& source) override;

private:
    TBitmap FBitmap;
};

using TColor = int32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clWindowText = static_cast<TColor>(0x80000008);
inline constexpr TColor clWindow = static_cast<TColor>(0x80000005);
inline constexpr TColor clBtnFace = static_cast<TColor>(0x8000000F);
inline constexpr TColor clBtnText = static_cast<TColor>(0x80000012);

// A system colour as the application's palette has it now; any other as it stands.
QColor ColorToQColor(TColor color);

enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = uint8_t;
enum TFontCharset : uint8_t { ANSI_CHARSET = 0, DEFAULT_CHARSET = 1 };

// A font by name, height and style. A negative Height is the character height in pixels, a
// positive one the cell height (both shown as pixels here, so -11 and 11 look alike); 0 is
// the application's default size. A name this system has no font for is matched by Qt's
// font substitution. Charset is kept: the text is Windows-1252 whatever it says.
class TFont : public TPersistent {
public:
    std::string ClassName() const override { return "TFont"; }
    void Assign(const TPersistent& source) override;

    std::string Name = "MS Sans Serif";
    int Height = -11;
    TColor Color = clWindowText;
    TFontStyles Style = 0;
    TFontCharset Charset = DEFAULT_CHARSET;

    QFont ToQFont() const;
};

// The bitmap as a button's glyph: the colour of its bottom-left pixel shows through.
QPixmap GlyphPixmap(const TBitmap& glyph);

}  // namespace platform
