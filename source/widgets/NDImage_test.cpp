// The image cache and its handles: sharing, the log lines, failures, the cache hit without file
// access, and drawing judged by ImageMagick's references of the same files.

#include "NDImage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QResource>
#include <string>
#include <vector>

#include "NDImageTestSupport.h"
#include "NDLog.h"
#include "NDTestSupport.h"

namespace
{
// The lines of the desktop log at one level, without the thread's name appended to each.
std::vector<std::string> Lines(const NDTestLogCapture& capture, uint32_t level)
{
    std::vector<std::string> lines;
    // A message without a tab stays whole: find returns npos, and substr then takes everything.
    for (const NDTestLogRecord& r : capture.Records("AppGui"))
        if (r.level == level)
            lines.push_back(r.message.substr(0, r.message.find('\t')));
    return lines;
}

QImage Filled(QSize size, QColor colour)
{
    // A new QImage holds uninitialised pixels, so it must be filled before anything is drawn on it
    // or compared with it.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

class NDImageCache : public ::testing::Test
{
protected:
    // Runs once for the whole suite, since the :/images paths below resolve only while this
    // resource file is registered.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(QResource::registerResource(NDTestPicture("test.rcc")));
    }
    static void TearDownTestSuite() { QResource::unregisterResource(NDTestPicture("test.rcc")); }

    // Google Test builds a new fixture for each test, so every test starts with its own cache and
    // can expect exact counts.
    NDTestImageCache cache;
};

TEST_F(NDImageCache, HandlesOfOnePathShareOneRecordAndEachNewPathIsLoggedOnce)
{
    NDTestLogCapture capture;
    NDImage first(QStringLiteral(":/images/test.png"));
    NDImage second(QStringLiteral(":/images/test.png"));
    ASSERT_NE(first.GetPixmap(), nullptr);
    // Compares addresses, not pixels: both handles must return the very same picture object.
    EXPECT_EQ(first.GetPixmap(), second.GetPixmap());
    EXPECT_EQ(first.GetSize(), QSize(40, 20));
    EXPECT_EQ(cache.manager.Count(), 1);

    NDImage file(NDTestPicture("quad.png"));
    // The same resource file named without the slash after the colon is another entry.
    NDImage unslashed(QStringLiteral(":images/test.png"));
    ASSERT_NE(unslashed.GetPixmap(), nullptr);
    // Paths are told apart as plain strings. The missing slash makes a second picture of the same
    // resource, and the capital T below is a miss, although neither lookup tries to load anything.
    EXPECT_NE(unslashed.GetPixmap(), first.GetPixmap());
    EXPECT_TRUE(cache.manager.HasImageResource(QStringLiteral(":/images/test.png")));
    EXPECT_TRUE(cache.manager.HasImageResource(QStringLiteral(":images/test.png")));
    EXPECT_FALSE(cache.manager.HasImageResource(QStringLiteral(":/images/Test.png")));
    EXPECT_EQ(cache.manager.GetImageResource(QStringLiteral(":/images/Test.png")), nullptr);

    // Four handles give three lines, because the second handle found its path already cached. The
    // number at the end already includes the image being added.
    const std::vector<std::string> expected = {
        "Adding image: :/images/test.png to resources. Images in resource manager: 1",
        "Adding image: " + NDTestPicture("quad.png").toStdString() +
            " to resources. Images in resource manager: 2",
        "Adding image: :images/test.png to resources. Images in resource manager: 3"};
    EXPECT_EQ(Lines(capture, ND_LOG_DEBUG), expected);
    EXPECT_TRUE(Lines(capture, ND_LOG_ERROR).empty());
}

TEST_F(NDImageCache, AnUnreadablePathIsLoggedEveryTimeAndDrawsNothing)
{
    // Two ways to fail: a file that does not exist, and one that opens but cannot be decoded
    // because only its first four bytes look like a PNG.
    const QString missing = QDir::tempPath() + QStringLiteral("/missing.png");
    const QString garbage = QDir::tempPath() + QStringLiteral("/garbage.png");
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\x89PNG but not really");
    // Closing flushes the buffered bytes, so the load below reads the complete garbage file.
    file.close();

    NDTestLogCapture capture;
    for (const QString& path : {missing, garbage})
    {
        // The constructor tries to load and so does the explicit call after it. Failures are not
        // remembered, hence two error lines for each path in the list expected below.
        NDImage image(path);
        image.load(path);
        EXPECT_EQ(image.GetSize(), QSize(0, 0));
        EXPECT_EQ(image.GetImageSize(), QSize(0, 0));
        EXPECT_EQ(image.GetWidth(), 0);
        EXPECT_EQ(image.GetPixmap(), nullptr);
        QImage target = Filled({40, 20}, QColor(10, 20, 30));
        const QImage before = target;
        {
            // The inner block ends the painter before the target is compared. The copy in before
            // keeps the old pixels, because QImage detaches when it is painted on.
            QPainter painter(&target);
            image.draw(&painter, QRect(0, 0, 40, 20), 1.0);
            image.DrawAt(&painter, QRect(0, 0, 40, 20), 1.0);
        }
        EXPECT_EQ(target, before);
    }
    const std::string m = "Unable to load image: " + missing.toStdString();
    const std::string g = "Unable to load image: " + garbage.toStdString();
    EXPECT_EQ(Lines(capture, ND_LOG_ERROR), (std::vector<std::string>{m, m, g, g}));
    EXPECT_EQ(cache.manager.Count(), 0);
    EXPECT_TRUE(Lines(capture, ND_LOG_DEBUG).empty());
}

TEST_F(NDImageCache, EmptyPathsAndNullRecordsChangeNothing)
{
    NDImage image(NDTestPicture("quad.png"));
    const QImage* picture = image.GetPixmap();
    ASSERT_NE(picture, nullptr);
    // The capture starts after the first load, so the line about adding quad.png is not in it and
    // the records can be expected empty.
    NDTestLogCapture capture;
    image.load(QString());
    // Loading an empty path keeps the picture the handle already had, instead of clearing it.
    EXPECT_EQ(image.GetPixmap(), picture);
    EXPECT_EQ(image.GetSize(), QSize(40, 20));

    NDImageResource record;
    cache.manager.AddImageResource(QString(), &record);
    cache.manager.AddImageResource(QStringLiteral("some.png"), nullptr);
    EXPECT_EQ(cache.manager.Count(), 1);
    EXPECT_FALSE(cache.manager.HasImageResource(QStringLiteral("some.png")));
    EXPECT_TRUE(capture.Records("AppGui").empty());

    // A path added again points at the new record.
    cache.manager.AddImageResource(NDTestPicture("quad.png"), &record);
    EXPECT_EQ(cache.manager.GetImageResource(NDTestPicture("quad.png")), &record);
    // Replacing the record under a known path leaves the count at 1.
    EXPECT_EQ(cache.manager.Count(), 1);
}

TEST_F(NDImageCache, NullPainterIsLoggedAndAnEmptyHandleLeavesThePainterAlone)
{
    NDImage image(NDTestPicture("quad.png"));
    NDTestLogCapture capture;
    image.draw(nullptr, QRect(0, 0, 40, 20), 1.0);
    EXPECT_EQ(Lines(capture, ND_LOG_ERROR), std::vector<std::string>{"NULL painter"});

    NDImage empty;
    QImage target = Filled({40, 20}, Qt::white);
    QPainter painter(&target);
    // Opacity, shift and rotation all differ from a new painter's defaults, so a draw that reset
    // the state instead of restoring it would be noticed.
    painter.setOpacity(0.75);
    painter.translate(3, 4);
    painter.rotate(30);
    const QTransform transform = painter.transform();
    empty.DrawAt(&painter, QRect(0, 0, 40, 20), 0.2);
    EXPECT_DOUBLE_EQ(painter.opacity(), 0.75);
    EXPECT_EQ(painter.transform(), transform);
    // A handle that draws restores what it changed too.
    image.DrawAt(&painter, QRect(0, 0, 40, 20), 0.2);
    image.draw(&painter, QRect(0, 0, 40, 20), 0.3);
    EXPECT_DOUBLE_EQ(painter.opacity(), 0.75);
    EXPECT_EQ(painter.transform(), transform);
}

TEST_F(NDImageCache, AHitReadsNoFileLogsNothingAndAddsNothing)
{
    const QString path = QDir::tempPath() + QStringLiteral("/hit.png");
    // Leftovers of an earlier run must go first: QFile::copy does not overwrite an existing file,
    // and QFile::rename fails if the new name is taken.
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".away"));
    ASSERT_TRUE(QFile::copy(NDTestPicture("quad.png"), path));
    NDImage image(path);
    ASSERT_EQ(image.GetSize(), QSize(40, 20));
    // Away from the path: a load that touched the file would now fail.
    ASSERT_TRUE(QFile::rename(path, path + QStringLiteral(".away")));

    NDTestLogCapture capture;
    // Each pass loads once through a new handle and once through the handle that already has the
    // picture, 2000 hits in all.
    for (int i = 0; i < 1000; ++i)
    {
        NDImage again;
        again.load(path);
        ASSERT_NE(again.GetPixmap(), nullptr);
        image.load(path);
    }
    // A failed read would log an error and a new entry a debug line, so an empty log rules out
    // both.
    EXPECT_TRUE(capture.Records("AppGui").empty());
    EXPECT_EQ(cache.manager.Count(), 1);
    QImage target = Filled({40, 20}, Qt::white);
    {
        QPainter painter(&target);
        image.draw(&painter, QRect(0, 0, 40, 20), 1.0);
    }
    EXPECT_EQ(NDTestPixelDifference(target, NDTestPicture("quad.png")), 0);
}

TEST(NDImageNoCache, ALoadWithoutACacheDrawsNothingAndIsLoggedOnce)
{
    // This test uses no fixture, so no cache is set up for it, and clearing the current manager
    // makes both loads below run without one.
    NDSetCurrentImageResourceManager(nullptr);
    NDTestLogCapture capture;
    NDImage first(NDTestPicture("quad.png"));
    NDImage second(NDTestPicture("quad.png"));
    EXPECT_EQ(first.GetPixmap(), nullptr);
    EXPECT_EQ(second.GetSize(), QSize(0, 0));
    // Two handles fail to load, yet only one line appears.
    EXPECT_EQ(Lines(capture, ND_LOG_ERROR), std::vector<std::string>{"No image cache"});
}

TEST_F(NDImageCache, DrawingStretchesBlendsAndFollowsTheHighDensityFlag)
{
    NDImage image(NDTestPicture("quad.png"));

    // Starts transparent, so any pixel the drawing misses counts as a difference. The 40 x 20
    // picture grows twofold across and fourfold down, which puts its seams at 20 and 10 on 40 and
    // 40.
    QImage stretched = Filled({80, 80}, Qt::transparent);
    {
        QPainter painter(&stretched);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        image.DrawAt(&painter, QRect(0, 0, 80, 80), 1.0);
    }
    // The quadrants' seams at x = 40 and y = 40, three pixels to each side.
    const QList<QRect> seams = {QRect(37, 0, 7, 80), QRect(0, 37, 80, 7)};
    // Outside the two bands every pixel must match. The next check allows at most 7 * 80 * 2 =
    // 1120 of the 6400 pixels to differ, while an unstretched picture would leave 5600 uncovered.
    EXPECT_EQ(NDTestPixelDifference(stretched, NDTestPicture("quad_80x80.png"), seams), 0);
    // The seams are all that differ: unstretched drawing would leave most of it transparent.
    EXPECT_LE(NDTestPixelDifference(stretched, NDTestPicture("quad_80x80.png")), 7 * 80 * 2);

    QImage blended = Filled({40, 20}, Qt::white);
    {
        QPainter painter(&blended);
        image.DrawAt(&painter, QRect(0, 0, 40, 20), 0.5);
    }
    EXPECT_EQ(NDTestPixelDifference(blended, NDTestPicture("quad_half_on_white.png")), 0);

    // Set last, because from here on the image draws nothing. The picture was loaded before the
    // flag changed, so the flag takes effect on handles already in use: the pixmap and image size
    // are gone, but GetSize still gives 40 x 20.
    cache.manager.SetHighDensityDisplay(1);
    EXPECT_EQ(cache.manager.IsHighDensityDisplay(), 1);
    EXPECT_EQ(image.GetPixmap(), nullptr);
    EXPECT_EQ(image.GetImageSize(), QSize(0, 0));
    EXPECT_EQ(image.GetSize(), QSize(40, 20));
    QImage target = Filled({40, 20}, Qt::white);
    const QImage before = target;
    {
        QPainter painter(&target);
        image.draw(&painter, QRect(0, 0, 40, 20), 1.0);
    }
    EXPECT_EQ(target, before);
}
}  // namespace
