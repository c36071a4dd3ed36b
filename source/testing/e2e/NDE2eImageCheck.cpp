// Whether a capture of a window shows one of the program's pictures, for the two-desktop run,
// which has only X's view of the windows:
//   NDE2eImageCheck IMAGE CAPTURE
// paints IMAGE into the capture's rectangle as the toolkit paints an icon there (a tray icon
// scales its picture to the icon's size) and compares every opaque pixel of it with the capture,
// each channel within 2 (the rest is the background the picture is drawn on). Prints "equal
// <opaque pixels>" and exits 0, or says where they differ and exits 1; 2 when a file is unreadable.

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s IMAGE CAPTURE\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QImage captured =
        QImage(QString::fromLocal8Bit(argv[2])).convertToFormat(QImage::Format_ARGB32);
    const QIcon icon(QString::fromLocal8Bit(argv[1]));
    if (captured.isNull() || icon.isNull())
    {
        std::fprintf(stderr, "unreadable: %s\n", captured.isNull() ? argv[2] : argv[1]);
        return 2;
    }
    QImage expected(captured.size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::transparent);
    {
        QPainter painter(&expected);
        icon.paint(&painter, expected.rect());
    }
    expected = expected.convertToFormat(QImage::Format_ARGB32);
    long opaque = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
        {
            const QRgb pixel = expected.pixel(x, y);
            if (qAlpha(pixel) != 255)
                continue;
            ++opaque;
            const QRgb seen = captured.pixel(x, y);
            if (std::abs(qRed(seen) - qRed(pixel)) > 2 ||
                std::abs(qGreen(seen) - qGreen(pixel)) > 2 ||
                std::abs(qBlue(seen) - qBlue(pixel)) > 2)
            {
                std::printf("differs at %d,%d: %06x, the picture %06x\n", x, y, seen & 0xffffff,
                            pixel & 0xffffff);
                return 1;
            }
        }
    if (opaque == 0)
    {
        std::printf("differs: the picture has no opaque pixel at %dx%d\n", captured.width(),
                    captured.height());
        return 1;
    }
    std::printf("equal %ld\n", opaque);
    return 0;
}
