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
#include <cstdio>

#include "NDIconCaptureCheck.h"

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
    const NDIconCaptureMatch match = NDCompareIconWithCapture(icon, captured);
    if (match.differs)
    {
        std::printf("differs at %d,%d: %06x, the picture %06x\n", match.at.x(), match.at.y(),
                    match.seen & 0xffffff, match.painted & 0xffffff);
        return 1;
    }
    if (match.opaque == 0)
    {
        std::printf("differs: the picture has no opaque pixel at %dx%d\n", captured.width(),
                    captured.height());
        return 1;
    }
    std::printf("equal %ld\n", match.opaque);
    return 0;
}
