// The CPU gauge: the needle's steps and the peak marker over a table of figures, the timer's
// start and stop, the real step interval, and the painted dial, read back from its pixels.

#include "NDCallStatisticsWindowCPUGuage.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QResource>
#include <QtMath>
#include <QtTest/QTest>
#include <cmath>
#include <functional>
#include <limits>

#include "NDTestPath.h"

namespace
{
class GaugeResources : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(QResource::registerResource(NDTestPath(ND_TEST_PROGRAM_RCC)));
    }
    static void TearDownTestSuite()
    {
        QResource::unregisterResource(NDTestPath(ND_TEST_PROGRAM_RCC));
    }
};

// Ticks until the timer stops (at most the limit); how many ticks it took.
int TicksUntilRest(NDCallStatisticsWindowCPUGuage& gauge, int limit = 1000)
{
    int ticks = 0;
    while (gauge.IsAnimating() && ticks < limit)
    {
        gauge.OnTimerTick();
        ++ticks;
    }
    return ticks;
}

// The angle of a point about the pictures' centre, clockwise from the dial's 0 mark (which lies
// 108.5 degrees anticlockwise from the top), in degrees.
double AngleFromZeroMark(double x, double y)
{
    const double fromTop = qRadiansToDegrees(std::atan2(x - 75.0, 75.0 - y));
    double angle = fromTop + 108.5;
    while (angle < -180.0) angle += 360.0;
    while (angle >= 180.0) angle -= 360.0;
    return angle;
}

// The mean direction of the pixels that match, beyond the pivot's hub.
double MeanAngle(const QImage& image, const std::function<bool(QColor)>& match)
{
    double sumX = 0;
    double sumY = 0;
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 150; ++x)
        {
            const double dx = x + 0.5 - 75.0;
            const double dy = y + 0.5 - 75.0;
            if (dx * dx + dy * dy < 12.0 * 12.0 || !match(image.pixelColor(x, y)))
                continue;
            const double length = std::sqrt(dx * dx + dy * dy);
            sumX += dx / length;
            sumY += dy / length;
        }
    if (sumX == 0 && sumY == 0)
        return std::numeric_limits<double>::quiet_NaN();
    return AngleFromZeroMark(75.0 + sumX, 75.0 + sumY);
}

// How far the measured angle lies from the expected one, either way round.
double AngleOff(double expected, double measured)
{
    double off = std::fmod(measured - expected, 360.0);
    if (off < -180.0)
        off += 360.0;
    if (off >= 180.0)
        off -= 360.0;
    return std::fabs(off);
}

QImage Painted(NDCallStatisticsWindowCPUGuage& gauge)
{
    QImage image(150, 156, QImage::Format_ARGB32);
    image.fill(Qt::white);
    gauge.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

bool IsNeedle(QColor colour)
{
    return colour.red() < 40 && colour.green() < 40 && colour.blue() < 40;
}

bool IsMarker(QColor colour)
{
    return colour.red() > 180 && colour.green() > 50 && colour.green() < 140 && colour.blue() < 80;
}
}  // namespace

using NDCallStatisticsGauge = GaugeResources;

namespace
{
struct GaugeStep
{
    const char* what;
    int value;
    int ticks;  // until the timer stops; -1: not ticked
    int shown;
    int peak;
};
}  // namespace

// One gauge through a sequence of figures: each row hands a figure in and gives the ticks until
// the timer stops and the values then.
TEST_F(NDCallStatisticsGauge, StepsTowardsTheFigureAndKeepsThePeak)
{
    NDCallStatisticsWindowCPUGuage gauge(nullptr);
    EXPECT_EQ(0, gauge.GetShownValue());
    EXPECT_EQ(0, gauge.GetTargetValue());
    EXPECT_EQ(0, gauge.GetPeakValue());
    EXPECT_FALSE(gauge.IsAnimating());

    const GaugeStep steps[] = {
        // 60 steps to 60, and the tick that finds it there stops the timer.
        {"from rest to 60", 60, 61, 60, 60},
        {"down to 20: the peak stays", 20, 41, 20, 60},
        {"the figure already shown: one tick", 20, 1, 20, 60},
        {"above 100 is not clamped", 120, 101, 120, 120},
        {"below 0 turns back past the 0 mark", -5, 126, -5, 120},
    };
    for (const GaugeStep& step : steps)
    {
        SCOPED_TRACE(step.what);
        gauge.SetValue(step.value);
        EXPECT_TRUE(gauge.IsAnimating());
        EXPECT_EQ(step.value, gauge.GetTargetValue());
        EXPECT_EQ(step.ticks, TicksUntilRest(gauge));
        EXPECT_EQ(step.shown, gauge.GetShownValue());
        EXPECT_EQ(step.peak, gauge.GetPeakValue());
        EXPECT_FALSE(gauge.IsAnimating());
    }

    // Reset while the needle moves: the values go to 0, the timer keeps running, and its next
    // tick finds the needle at rest and stops.
    gauge.SetValue(50);
    gauge.OnTimerTick();
    gauge.Reset();
    EXPECT_TRUE(gauge.IsAnimating());
    EXPECT_EQ(0, gauge.GetShownValue());
    EXPECT_EQ(0, gauge.GetTargetValue());
    EXPECT_EQ(0, gauge.GetPeakValue());
    EXPECT_EQ(1, TicksUntilRest(gauge));
    EXPECT_EQ(0, gauge.GetShownValue());
}

// The step interval is the gauge's own 50 ms; a test may lower it, and the real timer then walks
// the needle by itself.
TEST_F(NDCallStatisticsGauge, TheTimerStepsByItself)
{
    NDCallStatisticsWindowCPUGuage gauge(nullptr);
    EXPECT_EQ(50, gauge.GetStepInterval());
    gauge.SetStepIntervalForTest(1);
    gauge.SetValue(10);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !gauge.IsAnimating(); }, 20000));
    EXPECT_EQ(10, gauge.GetShownValue());
    EXPECT_EQ(10, gauge.GetPeakValue());
}

// The pictures are the program's own: 150 x 150 with alpha. Painted, the needle (the darkest
// pixels) points 2.17 degrees per unit from the 0 mark, and the marker at the peak.
TEST_F(NDCallStatisticsGauge, PaintedNeedleAndMarkerPointAtTheirFigures)
{
    for (const char* path : {":/images/stats_cpu_gauge_bk.png", ":/images/stats_cpu_gauge_hand.png",
                             ":/images/stats_cpu_gauge_bug.png"})
    {
        SCOPED_TRACE(path);
        const QImage picture(QString::fromLatin1(path));
        EXPECT_EQ(QSize(150, 150), picture.size());
        EXPECT_TRUE(picture.hasAlphaChannel());
    }

    NDCallStatisticsWindowCPUGuage gauge(nullptr);
    gauge.resize(150, 156);
    struct Row
    {
        int peak;   // reached first
        int shown;  // then the needle goes here
    };
    for (const Row row : {Row{0, 0}, Row{80, 50}, Row{100, 100}, Row{120, 120}})
    {
        SCOPED_TRACE(row.shown);
        gauge.Reset();
        gauge.SetValue(row.peak);
        TicksUntilRest(gauge);
        gauge.SetValue(row.shown);
        TicksUntilRest(gauge);
        ASSERT_EQ(row.shown, gauge.GetShownValue());
        ASSERT_EQ(row.peak, gauge.GetPeakValue());
        const QImage image = Painted(gauge);
        const double needle = MeanAngle(image, IsNeedle);
        const double marker = MeanAngle(image, IsMarker);
        EXPECT_LE(AngleOff(row.shown * 2.17, needle), 3.0) << needle;
        EXPECT_LE(AngleOff(row.peak * 2.17, marker), 3.0) << marker;
    }
}
