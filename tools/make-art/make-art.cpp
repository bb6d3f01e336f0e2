// Draws the program's embedded images and writes them into the folder given
// as the only argument (resources/): the four 512 x 512 tool-button icons and
// the two window icons, each an ICO file of seven PNG images taken from one
// 972 x 1024 drawing.

#include "imaging/ico.h"
#include "imaging/image.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QString>

#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

// The palette every drawing below takes its colours from, including the shared helpers picture(),
// plusBadge() and tile().
const QColor teal(0x2A, 0x9D, 0x8F);
const QColor tealDark(0x26, 0x46, 0x53);
const QColor sky(0xAF, 0xCE, 0xE9);
const QColor sand(0xE9, 0xC4, 0x6A);
const QColor orange(0xF4, 0xA2, 0x61);
const QColor coral(0xE7, 0x6F, 0x51);
const QColor wood(0x8D, 0x5B, 0x3E);

// A transparent canvas on which `draw` paints in a 512 x 512 coordinate
// space, whatever the canvas's pixel size.
QImage canvas(int width, int height, const std::function<void(QPainter&)>& draw)
{
    // Painting happens on premultiplied ARGB, and the result is converted to plain ARGB32 at the
    // end, so png() and ico() receive non-premultiplied pixels.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage's pixels are not initialised, so the fill is what keeps every pixel the drawing
    // doesn't touch fully transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Every drawing uses 512 units across and down whatever the canvas size: at 972 x 1024 the
    // scale is about 1.898 across and exactly 2 down, so the drawing is stretched, not
    // letterboxed.
    painter.scale(width / 512.0, height / 512.0);
    draw(painter);
    // The painter is ended before the image is converted, so all painting has finished on the
    // image that gets copied.
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

void plusBadge(QPainter& p, QPointF centre, double radius)
{
    p.setPen(Qt::NoPen);
    p.setBrush(teal);
    p.drawEllipse(centre, radius, radius);
    p.setBrush(Qt::white);
    const double arm = radius * 0.58;
    const double bar = radius * 0.24;
    p.drawRoundedRect(QRectF(centre.x() - arm, centre.y() - bar / 2, 2 * arm, bar), bar / 3, bar / 3);
    p.drawRoundedRect(QRectF(centre.x() - bar / 2, centre.y() - arm, bar, 2 * arm), bar / 3, bar / 3);
}

// A framed landscape: the picture motif of the add icon and the product icon.
void picture(QPainter& p, const QRectF& frame, const QColor& border)
{
    // Pen width and corner radius follow the frame's width, so the motif keeps its proportions at
    // any size; add()'s 360-wide frame gets a 21.6 pen and 28.8 corners.
    p.setPen(QPen(border, frame.width() * 0.06, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::white);
    p.drawRoundedRect(frame, frame.width() * 0.08, frame.width() * 0.08);

    // save() and restore() confine the clip to this function, so shapes the caller draws
    // afterwards, such as add()'s badge or the white bar in pictavoDrawing(), are not cut off.
    p.save();
    QPainterPath clip;
    // Half the border pen, 3% of the width, falls inside the frame, so the clip is inset by
    // exactly that (10.8 for a 360 frame) to keep sky and hills within the border's inner edge.
    clip.addRoundedRect(frame.adjusted(frame.width() * 0.03, frame.width() * 0.03, -frame.width() * 0.03,
                                       -frame.width() * 0.03),
                        frame.width() * 0.06, frame.width() * 0.06);
    p.setClipPath(clip);
    p.setPen(Qt::NoPen);
    p.setBrush(sky);
    p.drawRect(frame);
    p.setBrush(sand);
    p.drawEllipse(QPointF(frame.left() + frame.width() * 0.72, frame.top() + frame.height() * 0.3),
                  frame.width() * 0.1, frame.width() * 0.1);
    // Maps fractions of the frame to points; the values -0.05 and 1.05 place hill corners outside
    // the frame, so the clip, not the polygon, forms their edges and no sky shows at the sides.
    const auto at = [&](double x, double y) {
        return QPointF(frame.left() + frame.width() * x, frame.top() + frame.height() * y);
    };
    p.setBrush(teal);
    p.drawPolygon(QPolygonF({at(-0.05, 1.05), at(0.35, 0.4), at(0.75, 1.05)}));
    p.setBrush(tealDark);
    p.drawPolygon(QPolygonF({at(0.35, 1.05), at(0.68, 0.55), at(1.05, 1.05)}));
    p.restore();
}

QImage add()
{
    return canvas(512, 512, [](QPainter& p) {
        // The frame spans 40..400 by 72..362 and the badge of radius 104 at (380, 376) reaches
        // 276..484, so the badge, drawn second, overlaps the picture's lower-right corner.
        picture(p, QRectF(40, 72, 360, 290), tealDark);
        plusBadge(p, QPointF(380, 376), 104);
    });
}

QImage clear()
{
    return canvas(512, 512, [](QPainter& p) {
        // The origin moves to the centre, turns 35 degrees (clockwise, since y points down) and
        // shifts 12 up along the turned axis; all coordinates below are in that tilted frame,
        // handle above the origin and bristles below.
        p.translate(256, 256);
        p.rotate(35);
        p.translate(0, -12);
        p.setPen(Qt::NoPen);
        p.setBrush(wood);
        p.drawRoundedRect(QRectF(-18, -250, 36, 250), 18, 18);
        p.setBrush(sand);
        const QPolygonF bristles({QPointF(-78, 40), QPointF(78, 40), QPointF(122, 200), QPointF(-122, 200)});
        QPainterPath head;
        head.addPolygon(bristles);
        head.closeSubpath();
        p.drawPath(head);
        p.setPen(QPen(orange, 10, Qt::SolidLine, Qt::RoundCap));
        // Seven strokes whose top ends are 20 apart and bottom ends 32 apart, so they fan out like
        // the head, which widens from 78 to 122 either side of the centre line.
        for (int i = -3; i <= 3; ++i)
            p.drawLine(QPointF(i * 20.0, 70), QPointF(i * 32.0, 190));
        p.setPen(Qt::NoPen);
        p.setBrush(teal);
        // Drawn last, the band from -8 to 48 hides the handle's end and the top edge of the
        // bristles at 40.
        p.drawRoundedRect(QRectF(-86, -8, 172, 56), 14, 14);
    });
}

QImage output()
{
    return canvas(512, 512, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(orange);
        QPainterPath back;
        // The back panel with a tab: a rounded corner at (40, 76), then a slope from (180, 76)
        // down to (214, 112) where the full-width top begins.
        back.moveTo(40, 120);
        back.lineTo(40, 96);
        back.quadTo(40, 76, 60, 76);
        back.lineTo(180, 76);
        back.lineTo(214, 112);
        back.lineTo(420, 112);
        back.quadTo(440, 112, 440, 132);
        back.lineTo(440, 420);
        back.lineTo(40, 420);
        back.closeSubpath();
        p.drawPath(back);
        p.setBrush(sand);
        // The front panel, drawn over the back, leaves only the tab and the strip from 112 to 150
        // visible.
        p.drawRoundedRect(QRectF(40, 150, 400, 290), 20, 20);

        p.setBrush(teal);
        QPainterPath arrow;
        // The head's tip at x 480 goes past the folder's right edge at 440.
        arrow.moveTo(190, 270);
        arrow.lineTo(360, 270);
        arrow.lineTo(360, 214);
        arrow.lineTo(480, 300);
        arrow.lineTo(360, 386);
        arrow.lineTo(360, 330);
        arrow.lineTo(190, 330);
        arrow.closeSubpath();
        // A white outline separates the arrow from the sand panel it overlaps.
        p.setPen(QPen(Qt::white, 14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(arrow);
    });
}

QImage about()
{
    return canvas(512, 512, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(teal);
        p.drawEllipse(QPointF(256, 256), 224, 224);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(256, 148), 38, 38);
        p.drawRoundedRect(QRectF(222, 220, 68, 180), 18, 18);
        p.drawRoundedRect(QRectF(196, 220, 60, 40), 12, 12);
        p.drawRoundedRect(QRectF(196, 366, 120, 40), 12, 12);
    });
}

// The product icons: a rounded tile in the product's colour.
void tile(QPainter& p, const QColor& top, const QColor& bottom)
{
    // Gradient coordinates are in the 512-unit space, so the scale in canvas() stretches them with
    // the tile.
    QLinearGradient gradient(0, 0, 0, 512);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(QRectF(16, 16, 480, 480), 96, 96);
}

QImage pictavoDrawing()
{
    return canvas(972, 1024, [](QPainter& p) {
        tile(p, teal, tealDark);
        picture(p, QRectF(104, 120, 304, 250), Qt::white);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(104, 398, 304, 26), 13, 13);
    });
}

QImage tersaloDrawing()
{
    return canvas(972, 1024, [](QPainter& p) {
        tile(p, orange, coral);
        p.setPen(QPen(Qt::white, 40, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        // Four arrows pressing a page smaller.
        const double in = 190;
        const double out = 96;
        for (const QPointF corner : {QPointF(-1, -1), QPointF(1, -1), QPointF(1, 1), QPointF(-1, 1)}) {
            const QPointF from(256 + corner.x() * (256 - out), 256 + corner.y() * (256 - out));
            const QPointF to(256 + corner.x() * (256 - in), 256 + corner.y() * (256 - in));
            p.drawLine(from, to);
            p.drawLine(to, to + QPointF(corner.x() * 52, 0));
            p.drawLine(to, to + QPointF(0, corner.y() * 52));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // The page is centred at 256, spanning 216..296.
        p.drawRoundedRect(QRectF(216, 216, 80, 80), 12, 12);
    });
}

// Encodes into memory and throws on failure, so main() reports the error and no file is written.
QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        throw std::runtime_error("PNG encoding failed: " + writer.errorString().toStdString());
    return bytes;
}

// An ICO file written by the program's own icon writer from the drawing, so
// the window icons are made exactly as the program makes icons.
QByteArray ico(const QImage& drawing)
{
    // RGBA8888 stores bytes in R, G, B, A order on any byte order, which the flat buffer handed to
    // imaging::Image::rgba depends on.
    const QImage rgba = drawing.convertToFormat(QImage::Format_RGBA8888);
    std::vector<std::uint8_t> pixels;
    pixels.reserve(std::size_t(rgba.width()) * std::size_t(rgba.height()) * 4);
    // Copying width x 4 bytes of each scan line builds a tightly packed buffer without relying on
    // the image's row stride.
    for (int y = 0; y < rgba.height(); ++y) {
        const auto* line = rgba.constScanLine(y);
        pixels.insert(pixels.end(), line, line + std::size_t(rgba.width()) * 4);
    }
    auto image = imaging::Image::rgba(std::uint32_t(rgba.width()), std::uint32_t(rgba.height()), pixels);
    if (!image)
        throw std::runtime_error(image.error().text);
    const auto bytes = imaging::encode_ico(image.value());
    if (!bytes)
        throw std::runtime_error(bytes.error().text);
    return QByteArray(reinterpret_cast<const char*>(bytes.value().data()), qsizetype(bytes.value().size()));
}

void save(const QString& folder, const QString& name, const QByteArray& bytes)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed or
    // short write leaves an existing file as it was.
    QSaveFile file(folder + u'/' + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(name.toStdString() + ": " + file.errorString().toStdString());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-art <resources folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // Files are written in order; the first failure stops the rest, and files already saved stay
    // in place.
    try {
        save(folder, QStringLiteral("add.png"), png(add()));
        save(folder, QStringLiteral("clear.png"), png(clear()));
        save(folder, QStringLiteral("output.png"), png(output()));
        save(folder, QStringLiteral("about.png"), png(about()));
        save(folder, QStringLiteral("pictavo.ico"), ico(pictavoDrawing()));
        save(folder, QStringLiteral("tersalo.ico"), ico(tersaloDrawing()));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make-art: %s\n", error.what());
        return 1;
    }
    return 0;
}
