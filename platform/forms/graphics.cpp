/*
 * Holds pictures as QImage and turns bitmaps, colour codes and font settings into the Qt types
 * used for drawing. Streams are read or written as whole blocks of bytes, with Qt doing the
 * decoding and encoding. Bitmaps and pictures can be assigned to each other in both directions;
 * other sources go to TPersistent::Assign.
 */
#include "platform/forms/graphics.h"

#include <QBuffer>
#include <QBitmap>
#include <QByteArray>
#include <QColor>
#include <QGuiApplication>
#include <QPalette>

#include "platform/forms/ansi_text.h"

namespace platform {

void TBitmap::LoadFromStream(TStream& stream) {
    QByteArray bytes;
    char chunk[8192];
    for (int32_t got; (got = stream.Read(chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, got);
    if (bytes.isEmpty()) {
        FImage = QImage();
        return;
    }
    // Decoded into a local image because loadFromData empties its target when it fails.
    QImage image;
    if (!image.loadFromData(bytes)) throw EInvalidGraphic(SInvalidBitmap);
    FImage = image;
}

void TBitmap::SaveToStream(TStream& stream) const {
    if (FImage.isNull()) return;
    QByteArray bytes;
    // QImage saves to a QIODevice, not a TStream, so the file is built in memory first.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    FImage.save(&buffer, "BMP");
    stream.WriteBuffer(bytes.constData(), static_cast<int32_t>(bytes.size()));
}

void TBitmap::Assign(const TPersistent& source) {
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(&source)) {
        // QImage shares its pixels until one copy is changed, so this is cheap even for large
        // pictures.
        FImage = bitmap->FImage;
        return;
    }
    if (const auto* picture = dynamic_cast<const TPicture*>(&source)) {
        FImage = picture->Bitmap().Image();
        return;
    }
    TPersistent::Assign(source);
}

QPixmap GlyphPixmap(const TBitmap& glyph) {
    if (glyph.Empty()) return QPixmap();
    const QImage& image = glyph.Image();
    QPixmap pixmap = QPixmap::fromImage(image);
    // Every pixel of the corner's colour becomes transparent, also those inside the drawing.
    pixmap.setMask(pixmap.createMaskFromColor(image.pixelColor(0, image.height() - 1)));
    return pixmap;
}

void TPicture::Assign(const TPersistent& source) {
    if (const auto* picture = dynamic_cast<const TPicture*>(&source)) {
        FBitmap.Assign(picture->Bitmap());
        return;
    }
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(&source)) {
        FBitmap.Assign(*bitmap);
        return;
    }
    TPersistent::Assign(source);
}

QColor ColorToQColor(TColor color) {
    const auto value = static_cast<uint32_t>(color);
    // Red is the lowest byte: clMaroon, 0x000080, gives red 128, and clNavy, 0x800000, gives blue
    // 128.
    if ((value & 0x80000000u) == 0)
        return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                      static_cast<int>((value >> 16) & 0xFF));
    const QPalette palette = QGuiApplication::palette();
    // The low byte picks the role: clBtnFace, 0x8000000F, gives 0x0F and so Button. Unlisted codes
    // get the window colour.
    switch (value & 0xFF) {
    case 0x05: return palette.color(QPalette::Base);
    case 0x08: return palette.color(QPalette::WindowText);
    case 0x0F: return palette.color(QPalette::Button);
    case 0x12: return palette.color(QPalette::ButtonText);
    default: return palette.color(QPalette::Window);
    }
}

void TFont::Assign(const TPersistent& source) {
    const auto* font = dynamic_cast<const TFont*>(&source);
    if (font == nullptr) {
        TPersistent::Assign(source);
        return;
    }
    Name = font->Name;
    Height = font->Height;
    Color = font->Color;
    Style = font->Style;
    Charset = font->Charset;
}

QFont TFont::ToQFont() const {
    QFont font(AnsiToQString(Name));
    // setPixelSize accepts only sizes above zero, so -11 is passed as 11 and 0 is not passed at
    // all.
    if (Height != 0) font.setPixelSize(Height < 0 ? -Height : Height);
    // Style is a sum of bits: 5 means bold (1) and underline (4).
    font.setBold((Style & fsBold) != 0);
    font.setItalic((Style & fsItalic) != 0);
    font.setUnderline((Style & fsUnderline) != 0);
    font.setStrikeOut((Style & fsStrikeOut) != 0);
    return font;
}

}  // namespace platform
