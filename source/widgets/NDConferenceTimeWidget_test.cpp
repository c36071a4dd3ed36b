// The conference clock and the divider offscreen: the duration text, what each mode paints on
// grab(), the toggle on release, and the divider's one-pixel line.

#include "NDConferenceTimeWidget.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QPainter>
#include <QResource>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "NDTestPath.h"
#include "NDToolBarButtonDivider.h"
#include "NDToolbarTestSupport.h"

namespace
{
// Differs from the other icon colour and from the text's (63, 63, 63), so counting the pixels of
// one colour in a grab tells which icon was painted and whether there is text.
const QColor kClockIcon(20, 160, 40);
const QColor kTimerIcon(40, 20, 160);

// Counts paint events and then lets the clock paint as usual, so a test can tell that a call
// caused no repaint.
class CountingClock : public NDConferenceTimeWidget
{
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        ++paints;
        NDConferenceTimeWidget::paintEvent(event);
    }
};

// The cache is a member of the fixture, so it is built before SetUp fills it and outlives each
// widget that a test body creates.
class NDConferenceTimeWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both pictures get the 55 x 47 size that the program's own pictures have, so the geometry
        // under test matches.
        NDTestServePicture(cache.manager, QStringLiteral(":images/toolbar/tb_clock.png"), {55, 47},
                           kClockIcon);
        NDTestServePicture(cache.manager, QStringLiteral(":images/toolbar/tb_timer.png"), {55, 47},
                           kTimerIcon);
    }

    // Counts pixels with any alpha above zero, faint ones included, so a result of 0 means that
    // nothing at all was painted.
    static int Opaque(const QImage& image)
    {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) != 0)
                    ++count;
        return count;
    }

    // The text as the clock draws it, alone, in the clock's text box.
    static QImage TextAlone(QSize size, const QString& text)
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // Font, pen and text box must match the clock's own, or the pixel comparison that uses
        // this picture fails.
        QFont font;
        font.setPixelSize(12);
        font.setWeight(QFont::Bold);
        font.setStyleStrategy(QFont::PreferAntialias);
        painter.setFont(font);
        painter.setPen(QColor(63, 63, 63));
        const int width = QFontMetrics(font).horizontalAdvance(text);
        painter.drawText(NDConferenceTimeWidget::TextRect(size.width(), size.height(), width),
                         Qt::TextSingleLine, text);
        // Ends the painting before the image is converted, so the copy holds the finished text.
        painter.end();
        return image.convertToFormat(QImage::Format_ARGB32);
    }

    NDTestImageCache cache;
};

TEST_F(NDConferenceTimeWidgetTest, TheDurationTextOfACount)
{
    // 3725 is 1 * 3600 + 2 * 60 + 5, hence "01:02:05". For -65 the division by 3600 gives 0, and
    // splitting by 60 gives -1 and a remainder of -5, because C++ division truncates towards zero;
    // each part keeps its sign.
    const std::pair<qint64, const char*> cases[] = {
        {3725, "01:02:05"},
        {100 * 3600 + 5, "100:00:05"},
        {59, "00:00:59"},
        {0, "00:00:00"},
        // A start in the future: the formulas as they stand.
        {-65, "00:-1:-5"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(NDConferenceTimeWidget::DurationText(seconds), QString::fromLatin1(text))
            << seconds;
}

TEST_F(NDConferenceTimeWidgetTest, TheDurationIsPaintedOnlyWhileTheTimerRuns)
{
    NDConferenceTimeWidget clock;
    EXPECT_EQ(clock.sizeHint(), QSize(100, 47));
    EXPECT_EQ(clock.minimumSizeHint(), QSize(100, 47));
    EXPECT_EQ(clock.GetMode(), ND_CONFERENCE_TIME_WIDGET_MODE_DURATION);
    clock.resize(clock.sizeHint());
    // A start 3725 seconds ago makes the expected text "01:02:05". With the timer still stopped
    // the grab must hold neither icon nor text.
    clock.SetStartTime(QDateTime::currentDateTime().addSecs(-3725));
    EXPECT_EQ(Opaque(NDTestGrab(clock)), 0);

    clock.StartRefreshTimer();
    const QImage image = NDTestGrab(clock);
    clock.StopRefreshTimer();
    EXPECT_GT(NDTestCountColour(image, kTimerIcon), 0);
    EXPECT_EQ(NDTestCountColour(image, kClockIcon), 0);
    // The text, compared with the text drawn alone (a second may have passed).
    bool same = false;
    // Either text may match: the clock reads the time when it paints, which can be a second after
    // the start time was computed.
    for (const char* text : {"01:02:05", "01:02:06"})
    {
        // Drawn at the widget's own size, so both pictures share coordinates and can be compared
        // pixel by pixel.
        const QImage alone = TextAlone(clock.size(), QString::fromLatin1(text));
        // Where the text alone has ink, the clock has the same ink.
        int inked = 0;
        int equal = 0;
        for (int y = 0; y < alone.height(); ++y)
            for (int x = 0; x < alone.width(); ++x)
                if (qAlpha(alone.pixel(x, y)) == 255)
                {
                    ++inked;
                    if (image.pixel(x, y) == alone.pixel(x, y))
                        ++equal;
                }
        // The floor of 50 pixels keeps an empty text picture, where 0 equals 0, from passing as a
        // match.
        if (inked > 50 && equal == inked)
            same = true;
    }
    EXPECT_TRUE(same);
}

TEST_F(NDConferenceTimeWidgetTest, TheClockIsPaintedAtOnceAndReleasesToggleTheMode)
{
    // No start time is set and no timer started: the clock mode has to paint without either.
    CountingClock clock;
    clock.resize(100, 47);
    QSignalSpy changed(&clock, &NDConferenceTimeWidget::ConferenceTimeWidgetChangd);
    clock.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&clock));
    QCoreApplication::processEvents();
    // Taken after the pending events have run, so the paints of showing the window are already in
    // the baseline.
    const int paints = clock.paints;

    // SetMode neither repaints nor emits.
    clock.SetMode(ND_CONFERENCE_TIME_WIDGET_MODE_CLOCK);
    QCoreApplication::processEvents();
    EXPECT_EQ(clock.paints, paints);
    EXPECT_EQ(changed.size(), 0);
    const QImage image = NDTestGrab(clock);
    EXPECT_GT(NDTestCountColour(image, kClockIcon), 500);
    EXPECT_EQ(NDTestCountColour(image, kTimerIcon), 0);
    EXPECT_GT(NDTestCountColour(image, QColor(63, 63, 63)), 10) << "no text";

    // Any button, anywhere.
    QTest::mouseRelease(&clock, Qt::LeftButton, {}, QPoint(50, 20));
    // This point lies outside the 100 x 47 widget; the release still has to toggle.
    QTest::mouseRelease(&clock, Qt::RightButton, {}, QPoint(300, 200));
    QTest::mouseRelease(&clock, Qt::MiddleButton, {}, QPoint(5, 5));
    ASSERT_EQ(changed.size(), 3);
    // The mode was set to clock above, so three toggles give duration, clock, duration, each
    // signal carrying the mode just entered.
    EXPECT_EQ(changed[0][0].value<NDConferenceTimeWidgetMode>(),
              ND_CONFERENCE_TIME_WIDGET_MODE_DURATION);
    EXPECT_EQ(changed[1][0].value<NDConferenceTimeWidgetMode>(),
              ND_CONFERENCE_TIME_WIDGET_MODE_CLOCK);
    EXPECT_EQ(changed[2][0].value<NDConferenceTimeWidgetMode>(),
              ND_CONFERENCE_TIME_WIDGET_MODE_DURATION);
    EXPECT_EQ(clock.GetMode(), ND_CONFERENCE_TIME_WIDGET_MODE_DURATION);
    EXPECT_TRUE(QTest::qWaitFor([&] { return clock.paints > paints; }, 20000));
}

TEST_F(NDConferenceTimeWidgetTest, TheIconAndTextAreCentredAsAPair)
{
    // w = 67, x = 16.
    const QRect icon = NDConferenceTimeWidget::IconRect(100, 47);
    // The pair's width is the text's 47 plus 20, which is 67, and (100 - 67) / 2 gives 16 in
    // integers. The icon starts 18 left of that at -2, and the text box 20 right of it at 36.
    EXPECT_EQ(icon.left(), -2);
    EXPECT_EQ(icon.right(), 52);
    EXPECT_EQ(icon.top(), 5);
    const QRect text = NDConferenceTimeWidget::TextRect(100, 47, 47);
    EXPECT_EQ(text, QRect(36, 9, 85, 30));
}

// The program's own clock and timer pictures, drawn where the clock draws them on the toolbar's
// white panel: each is seen there (its drawn pixels far from white) and ends left of the text.
TEST(NDConferenceTimeWidgetPictures, EachIconIsSeenOnThePanelAndLeavesTheTextFree)
{
    ASSERT_TRUE(QResource::registerResource(NDTestPath(ND_TEST_PROGRAM_RCC)));
    // Serves as a scope guard: the pointer is not read, but being non-null it makes unique_ptr run
    // the deleter, so the resource is unregistered on each way out, a failed ASSERT included.
    const std::unique_ptr<const char, void (*)(const char*)> pictures(
        "", [](const char*) { QResource::unregisterResource(NDTestPath(ND_TEST_PROGRAM_RCC)); });
    QFont font;
    font.setPixelSize(12);
    font.setWeight(QFont::Bold);
    for (const char* path : {":/images/toolbar/tb_clock.png", ":/images/toolbar/tb_timer.png"})
    {
        SCOPED_TRACE(path);
        const QImage picture =
            QImage(QString::fromLatin1(path)).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(QSize(55, 47), picture.size());
        // Rightmost column with a clearly drawn pixel; alpha below 128 counts as not drawn.
        int right = -1;
        long drawn = 0;
        double lightness = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
            {
                const QRgb p = picture.pixel(x, y);
                if (qAlpha(p) < 128)
                    continue;
                right = std::max(right, x);
                ++drawn;
                lightness += qGray(p);
            }
        // Also keeps the division below from dividing by zero.
        ASSERT_GT(drawn, 40);
        EXPECT_LT(lightness / drawn, 128.0) << "mean grey " << lightness / drawn;
        // The widths of a clock's and a duration's text.
        for (const QString& text : {QStringLiteral("12:34"), QStringLiteral("01:02:03")})
        {
            const int textWidth = QFontMetrics(font).horizontalAdvance(text);
            const QRect icon = NDConferenceTimeWidget::IconRect(100, textWidth);
            const QRect box = NDConferenceTimeWidget::TextRect(100, 47, textWidth);
            // Moves the picture's column into widget coordinates. With a text 47 wide the icon
            // starts at -2 and the text at 36, so the last drawn column may be 37 at most.
            EXPECT_LT(icon.left() + right, box.left()) << text.toStdString();
        }
    }
}

TEST(NDToolBarButtonDividerTest, AOnePixelLineWhateverTheLineWidth)
{
    const QColor grey(178, 178, 178);
    NDToolBarButtonDivider thin(1500, 1, grey);
    // The hint is the line width plus 2: 3 for a width of 1, and 6 for a width of 4 below.
    EXPECT_EQ(thin.sizeHint(), QSize(3, 47));
    EXPECT_EQ(thin.minimumSizeHint(), QSize(3, 47));
    thin.resize(3, 59);
    const QImage image = NDTestGrab(thin);
    // The line stands at x = 3 / 2 = 1 and covers y from 6 to 50. The second count, over the whole
    // picture, shows that no grey lies elsewhere.
    EXPECT_EQ(NDTestCountColour(image, grey, QRect(1, 6, 1, 45)), 45);
    EXPECT_EQ(NDTestCountColour(image, grey), 45);
    // The pixels just above and below the line's ends, and its neighbours on either side, stay
    // transparent.
    for (const QPoint p : {QPoint(1, 5), QPoint(1, 51), QPoint(0, 20), QPoint(2, 20)})
        EXPECT_EQ(qAlpha(image.pixel(p)), 0) << p.x() << "," << p.y();

    NDToolBarButtonDivider wide(1501, 4, grey);
    EXPECT_EQ(wide.sizeHint(), QSize(6, 47));
    wide.resize(6, 59);
    const QImage wider = NDTestGrab(wide);
    // A line width of 4 widens the widget, yet the line stays one pixel wide, at x = 6 / 2 = 3.
    EXPECT_EQ(NDTestCountColour(wider, grey, QRect(3, 6, 1, 45)), 45);
    EXPECT_EQ(NDTestCountColour(wider, grey), 45);
}
}  // namespace
