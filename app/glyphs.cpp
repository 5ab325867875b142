/*
 * Draws three small button pictures in code. Each Make function paints on a canvas already filled
 * with Background, then passes it to Finish, which turns it into an indexed image and hands that
 * to the caller's bitmap. The shapes stay clear of the bottom-left pixel, so that pixel keeps the
 * fill colour by which the see-through area is known.
 */
#include "app/glyphs.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

namespace orbelin {

namespace {

// The see-through colour: none of the pictures' own.
const QColor Background(0x80, 0x80, 0x00);

QImage Canvas(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Background);
    return image;
}

// Down to a palette of at most colours entries, as the button pictures were kept.
void Finish(const QImage& image, int colours, platform::TBitmap& glyph) {
    // The dither flags ask for the closest palette colours instead of a dot pattern, which would
    // speckle the flat areas and the background.
    QImage indexed = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
    if (indexed.colorCount() > colours) indexed.setColorCount(colours);
    glyph.SetImage(indexed);
}

}  // namespace

void MakeTimeGlyph(platform::TBitmap& glyph) {
    QImage image = Canvas(24, 24);
    {
        // The inner block ends the painter before Finish reads the image.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(Qt::white);
        // With a one-pixel pen the outline covers pixels 1 to 22, leaving a one-pixel margin in
        // the 24-pixel canvas.
        painter.drawEllipse(1, 1, 21, 21);
        painter.setPen(QPen(Qt::darkBlue, 2));
        painter.drawLine(12, 12, 12, 5);
        painter.setPen(QPen(Qt::red, 2));
        painter.drawLine(12, 12, 17, 14);
        painter.setPen(Qt::black);
        for (const QPoint mark : {QPoint(12, 3), QPoint(20, 12), QPoint(12, 20), QPoint(3, 12)})
            painter.drawPoint(mark);
    }
    Finish(image, 16, glyph);
}

void MakeExitGlyph(platform::TBitmap& glyph) {
    QImage image = Canvas(96, 48);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, false);
        // The door frame and the open door.
        painter.setPen(QPen(QColor(0x40, 0x20, 0x00), 2));
        painter.setBrush(QColor(0x20, 0x20, 0x20));
        painter.drawRect(6, 4, 26, 40);
        painter.setBrush(QColor(0xA0, 0x60, 0x20));
        QPainterPath door;
        door.moveTo(6, 4);
        door.lineTo(20, 8);
        // The free edge runs from y 8 to 48 against 4 to 44 at the hinge, so the door looks swung
        // open; whatever falls below row 47 is clipped.
        door.lineTo(20, 48);
        door.lineTo(6, 44);
        door.closeSubpath();
        painter.drawPath(door);
        painter.setBrush(QColor(0xF0, 0xC0, 0x20));
        painter.drawEllipse(QPointF(17, 27), 1.5, 1.5);
        // The way out.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x20, 0xA0, 0x30));
        // The tip at y 24 is the middle of the 48-pixel height, and its x of 44 ends just before
        // the text box at 46.
        const QPointF arrow[] = {{24, 21}, {34, 21}, {34, 15}, {44, 24}, {34, 33}, {34, 27}, {24, 27}};
        painter.drawPolygon(arrow, 7);
        QFont font(QStringLiteral("Arial"));
        font.setPixelSize(20);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(QColor(0xC0, 0x00, 0x00));
        painter.drawText(QRect(46, 0, 50, 48), Qt::AlignCenter, QStringLiteral("Exit"));
    }
    Finish(image, 256, glyph);
}

void MakeMissingPictureGlyph(platform::TBitmap& glyph) {
    QImage image = Canvas(48, 36);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(QColor(0x80, 0x80, 0x80), 1, Qt::DashLine));
        painter.setBrush(QColor(0xE0, 0xE0, 0xE0));
        // The outline adds a pixel to each dimension, so 43 by 33 covers the same 44 by 34 pixels
        // in which the question mark is centred.
        painter.drawRect(2, 1, 43, 33);
        QFont font(QStringLiteral("Arial"));
        font.setPixelSize(26);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(QColor(0x60, 0x60, 0x60));
        painter.drawText(QRect(2, 1, 44, 34), Qt::AlignCenter, QStringLiteral("?"));
    }
    Finish(image, 16, glyph);
}

}  // namespace orbelin
