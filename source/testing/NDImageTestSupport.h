#pragma once
// Test support of the image classes: a cache registered for one test, the pictures that the
// CTest fixture made with ImageMagick, and ImageMagick's compare as the outside judge of pixels.

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include "NDImage.h"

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
// Runs a program; its standard output, or a null text on failure.
QString NDTestRun(const QString& program, const QStringList& arguments);
