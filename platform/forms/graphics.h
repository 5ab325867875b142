// TBitmap and TPicture: the pictures that buttons and image controls show. A bitmap holds
// one image; it loads from the rest of a stream (the bytes of a BMP file, as a graphic BLOB
// holds them, or any format Qt reads) and saves as a BMP file. A picture holds one bitmap.
// Both are values of their owner (a control, or the program); they show nothing by
// themselves.
#pragma once

#include <string>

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

// The bitmap as a button's glyph: the colour of its bottom-left pixel shows through.
QPixmap GlyphPixmap(const TBitmap& glyph);

}  // namespace platform
