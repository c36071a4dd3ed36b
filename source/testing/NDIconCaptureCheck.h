#pragma once
// Test support: whether a capture of an X window shows one of the program's pictures. Header-only,
// so that the two-desktop run's checking program, which has only X's view of the windows, judges
// a capture exactly as the program-start suite does.

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <cstdlib>

// How a capture compares with an icon painted into its rectangle.
struct NDIconCaptureMatch
{
    bool differs = false;  // a pixel of the picture is not what the capture shows there
    long opaque = 0;       // the picture's opaque pixels compared (up to the first difference)
    QPoint at;             // the first difference
    QRgb seen = 0;         // the capture's pixel there
    QRgb painted = 0;      // the picture's pixel there

    // The capture shows the picture: every opaque pixel of it agrees, and it has some.
    bool Shows() const { return !differs && opaque > 0; }
};

// Paints the icon into the capture's rectangle as the toolkit paints an icon there (a tray icon
// scales its picture to the icon's size) and compares every opaque pixel of it with the capture,
// each channel within 2 (the rest is the background the picture is drawn on).
inline NDIconCaptureMatch NDCompareIconWithCapture(const QIcon& icon, const QImage& captured)
{
    NDIconCaptureMatch match;
    QImage expected(captured.size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::transparent);
    {
        QPainter painter(&expected);
        icon.paint(&painter, expected.rect());
    }
    expected = expected.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
        {
            const QRgb pixel = expected.pixel(x, y);
            if (qAlpha(pixel) != 255)
                continue;
            ++match.opaque;
            const QRgb seen = captured.pixel(x, y);
            if (std::abs(qRed(seen) - qRed(pixel)) > 2 ||
                std::abs(qGreen(seen) - qGreen(pixel)) > 2 ||
                std::abs(qBlue(seen) - qBlue(pixel)) > 2)
            {
                match.differs = true;
                match.at = QPoint(x, y);
                match.seen = seen;
                match.painted = pixel;
                return match;
            }
        }
    return match;
}
