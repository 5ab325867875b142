#include "platform/forms/graphics.h"

#include <QBuffer>
#include <QBitmap>
#include <QByteArray>
#include <QColor>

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
    QImage image;
    if (!image.loadFromData(bytes)) throw EInvalidGraphic(SInvalidBitmap);
    FImage = image;
}

void TBitmap::SaveToStream(TStream& stream) const {
    if (FImage.isNull()) return;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    FImage.save(&buffer, "BMP");
    stream.WriteBuffer(bytes.constData(), static_cast<int32_t>(bytes.size()));
}

void TBitmap::Assign(const TPersistent& source) {
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(&source)) {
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

}  // namespace platform
