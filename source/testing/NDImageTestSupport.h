#pragma once
// Test support of the image classes: a cache registered for one test, the pictures that the
// CTest fixture made with ImageMagick, and ImageMagick's compare as the outside judge of pixels.

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include "NDImage.h"

class QWidget;

// Registers a fresh cache while it lives.
class NDTestImageCache
{
public:
    NDTestImageCache();
    ~NDTestImageCache();
    NDTestImageCache(const NDTestImageCache&) = delete;
    NDTestImageCache& operator=(const NDTestImageCache&) = delete;

    NDImageResourceManager manager;
};

// What the widget paints, as 32-bit ARGB.
QImage NDTestGrab(QWidget& widget);
// A file made by the pictures fixture ("quad.png", "quad_rotate180.png", ...).
QString NDTestPicture(const char* name);
// Pixels that ImageMagick's compare counts as different (-metric AE -fuzz 1%); -1 when compare
// could not run or read a file. The image is written to a PNG under TMPDIR first.
long NDTestPixelDifference(const QImage& image, const QString& reference);
// The same outside the given rectangles, which are blanked in both first: where two filters
// resample a hard colour edge differently (the smooth bilinear scaling here, ImageMagick's
// Mitchell filter), the seam is set aside and everything else must agree.
long NDTestPixelDifference(const QImage& image, const QString& reference,
                           const QList<QRect>& outside);
long NDTestFileDifference(const QString& a, const QString& b);
// Captures the top-level window from the X server with ImageMagick's import and compares the
// capture with the reference, again until they agree or the time runs out (the last paint may
// still be on its way to the server); the last difference.
long NDTestCaptureDifference(QWidget* window, const QString& reference);
// Runs a program; true when it ended with status 0.
bool NDTestRun(const QString& program, const QStringList& arguments);
