// The call window's status indicator in a real window on the test's X server: its window as X
// sees it, clicks of every button, the delayed tool tip, the blink ticks as its DEBUG lines tell
// them (one table at 40 ms, the call window's 400 ms once), and screenshots of the two phases.

#include "NDCallWindowWidget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "NDTestSupport.h"
#include "NDToolbarTestSupport.h"
#include "NDXProbe.h"

namespace
{
const QColor kRed(210, 30, 40);
const QColor kBlue(30, 60, 220);
const QSize kPictureSize(24, 20);
const QString kRedPath = QStringLiteral(":images/test_indicator_red.png");
const QString kBluePath = QStringLiteral(":images/test_indicator_blue.png");

// The message without the thread name that the desktop log appends after a tab.
std::string Text(const NDTestLogRecord& record)
{
    return record.message.substr(0, record.message.find('\t'));
}

class NDCallWindowWidgetX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NDTestServePicture(cache.manager, kRedPath, kPictureSize, kRed);
        NDTestServePicture(cache.manager, kBluePath, kPictureSize, kBlue);
        ASSERT_TRUE(NDXProbe::MouseMoveGlobal(QPoint(1200, 900)));
    }

    std::unique_ptr<NDCallWindowWidget> Open(int interval, bool blinkOnShow = false,
                                             QPoint at = QPoint(400, 300))
    {
        auto indicator = std::make_unique<NDCallWindowWidget>(
            kRedPath, QStringLiteral("Using secure connection"), nullptr, interval, blinkOnShow);
        indicator->setGeometry(QRect(at, indicator->sizeHint()));
        indicator->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(indicator.get()));
        return indicator;
    }

    // Later lines start a new scenario.
    void Mark() { mark = log.Records("AppGui").size(); }

    // The DEBUG lines of the indicator, in order, since the mark.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        const std::vector<NDTestLogRecord> records = log.Records("AppGui");
        for (size_t i = mark; i < records.size(); ++i)
            if (const NDTestLogRecord& record = records[i];
                record.level == RUX_LOG_DEBUG &&
                record.file.find("NDCallWindowWidget") != std::string::npos)
                lines.push_back(Text(record));
        return lines;
    }

    // Tick number -> the last "paint: n" after its "blinkCounter" line; -1 when none came.
    std::map<int, int> PaintPerTick() const
    {
        std::map<int, int> paints;
        int tick = 0;
        for (const std::string& line : Lines())
        {
            if (line.rfind("blinkCounter ", 0) == 0)
            {
                tick = std::stoi(line.substr(13));
                paints[tick] = -1;
            }
            else if (tick > 0 && line.rfind("paint: ", 0) == 0)
                paints[tick] = std::stoi(line.substr(7));
        }
        return paints;
    }

    int Count(const std::string& text) const
    {
        int n = 0;
        for (const std::string& line : Lines()) n += line == text;
        return n;
    }

    // Captures until the window holds the number of pixels of the colour, or 3 s pass.
    static bool ShowsColourPixels(QWidget* window, QColor colour, int wanted)
    {
        NDXProbe probe;
        return QTest::qWaitFor(
            [&]
            {
                if (!probe.Capture(window))
                    return false;
                const QImage opaque = probe.Captured().convertToFormat(QImage::Format_RGB32);
                return NDTestCountColour(opaque, QColor(colour.rgb()), QRect()) == wanted;
            },
            3000);
    }

    static QWidget* ToolTipWindow()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->inherits("QTipLabel") && widget->isVisible())
                return widget;
        return nullptr;
    }

    NDTestImageCache cache;
    NDTestLogCapture log;
    size_t mark = 0;
};

TEST_F(NDCallWindowWidgetX11, ATranslucentOverrideRedirectWindowOfThePicturesSize)
{
    auto indicator = Open(400);
    const Qt::WindowFlags wanted =
        Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint;
    EXPECT_EQ(indicator->windowFlags() & wanted, wanted);
    EXPECT_TRUE(indicator->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(indicator->testAttribute(Qt::WA_NoSystemBackground));
    EXPECT_EQ(indicator->sizeHint(), kPictureSize);
    const NDXWindowInfo info = NDXProbe::Window(indicator.get());
    ASSERT_TRUE(info.valid);
    EXPECT_TRUE(info.overrideRedirect);
    EXPECT_EQ(info.depth, 32);
    EXPECT_EQ(info.position, QPoint(400, 300));
    EXPECT_EQ(info.size, kPictureSize);

    // A press of any button is a click.
    QSignalSpy clicked(indicator.get(), &NDCallWindowWidget::Clicked);
    ASSERT_TRUE(NDXProbe::MouseMove(indicator.get(), QPoint(12, 10)));
    for (int button : {1, 2, 3})
    {
        SCOPED_TRACE(button);
        ASSERT_TRUE(NDXProbe::Click(button));
        EXPECT_EQ(clicked.count(), button);
    }
    ASSERT_TRUE(NDXProbe::MouseMoveGlobal(QPoint(1200, 900)));
}

TEST_F(NDCallWindowWidgetX11, TheToolTipShowsAfterAQuarterSecondAtThePointer)
{
    auto indicator = Open(400);
    ASSERT_TRUE(NDXProbe::MouseMove(indicator.get(), QPoint(12, 10)));
    QTest::qWait(100);
    EXPECT_FALSE(QToolTip::isVisible());
    QTest::qWait(300);
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Using secure connection"));
    const QWidget* tip = ToolTipWindow();
    ASSERT_NE(tip, nullptr);
    const QPoint offset = tip->geometry().topLeft() - QCursor::pos();
    EXPECT_GE(offset.x(), 0);
    EXPECT_LE(offset.x(), 24);
    EXPECT_GE(offset.y(), 0);
    EXPECT_LE(offset.y(), 24);

    // Away and back with a new text: the new text shows.
    ASSERT_TRUE(NDXProbe::MouseMoveGlobal(QPoint(1200, 900)));
    QToolTip::hideText();
    ASSERT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000));
    indicator->SetToolTipText(QStringLiteral("Conference is being recorded"));
    EXPECT_EQ(indicator->GetToolTipText(), QStringLiteral("Conference is being recorded"));
    ASSERT_TRUE(NDXProbe::MouseMove(indicator.get(), QPoint(5, 5)));
    ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 2000));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("Conference is being recorded"));
    ASSERT_TRUE(NDXProbe::MouseMoveGlobal(QPoint(1200, 900)));
    QToolTip::hideText();
    ASSERT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000));

    // Leaving before a quarter second stops the timer: no tip comes.
    ASSERT_TRUE(NDXProbe::MouseMove(indicator.get(), QPoint(12, 10)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return indicator->IsToolTipTimerActive(); }, 200));
    ASSERT_TRUE(NDXProbe::MouseMoveGlobal(QPoint(1200, 900)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !indicator->IsToolTipTimerActive(); }, 200));
    QTest::qWait(300);
    EXPECT_FALSE(QToolTip::isVisible());
}

TEST_F(NDCallWindowWidgetX11, BlinkTicksAtFortyMilliseconds)
{
    // Blink(7): hidden on the odd ticks, stopped at tick 8 and shown.
    {
        SCOPED_TRACE("Blink(7)");
        auto indicator = Open(40);
        indicator->Blink(7);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !indicator->IsBlinking(); }, 3000));
        QTest::qWait(60);
        const std::vector<std::string> lines = Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(Count("blink called. number of times: 7"), 1);
        EXPECT_EQ(Count("Timer tick"), 8);
        EXPECT_EQ(Count("Stopping timer"), 1);
        const std::map<int, int> paints = PaintPerTick();
        ASSERT_EQ(paints.size(), 8u);
        for (const auto& [tick, paint] : paints)
            EXPECT_EQ(paint, tick % 2 == 1 && tick < 8 ? 0 : 1) << "tick " << tick;
        // The stop comes right after the eighth tick's counter line.
        const auto stop = std::find(lines.begin(), lines.end(), "Stopping timer");
        ASSERT_NE(stop, lines.end());
        EXPECT_EQ(*(stop - 1), "blinkCounter 8");
        EXPECT_FALSE(indicator->IsHiddenPhase());
        EXPECT_EQ(indicator->GetTickCount(), 8);
    }

    // Blink(7) again at tick 5 changes only the limit: the running count ends at 8.
    {
        SCOPED_TRACE("Blink(7) at tick 5");
        Mark();
        auto indicator = Open(40);
        indicator->Blink(7);
        ASSERT_TRUE(QTest::qWaitFor([&] { return indicator->GetTickCount() == 5; }, 3000));
        indicator->Blink(7);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !indicator->IsBlinking(); }, 3000));
        EXPECT_EQ(Count("blink called. number of times: 7"), 2);
        EXPECT_EQ(Count("Timer tick"), 8);
        EXPECT_EQ(Count("blinkCounter 8"), 1);
        EXPECT_EQ(Count("blinkCounter 1"), 1);
        EXPECT_EQ(Count("Stopping timer"), 1);
    }

    // Blink(0) goes on until the widget is hidden; hiding stops it and keeps the phase.
    {
        SCOPED_TRACE("Blink(0)");
        Mark();
        auto indicator = Open(40);
        indicator->Blink(0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return indicator->GetTickCount() >= 11; }, 3000));
        EXPECT_TRUE(indicator->IsBlinking());
        EXPECT_EQ(Count("Stopping timer"), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return indicator->IsHiddenPhase(); }, 1000));
        indicator->hide();
        EXPECT_FALSE(indicator->IsBlinking());
        EXPECT_TRUE(indicator->IsHiddenPhase());
        const int ticks = Count("Timer tick");
        QTest::qWait(120);
        EXPECT_EQ(Count("Timer tick"), ticks);

        // Without blink-on-show a later show does not blink.
        indicator->show();
        QTest::qWait(120);
        EXPECT_FALSE(indicator->IsBlinking());
        EXPECT_EQ(Count("Timer tick"), ticks);
    }

    // With blink-on-show every show blinks, a hide mid-blink stops it.
    {
        SCOPED_TRACE("blink on show");
        Mark();
        auto indicator = Open(40, true);
        EXPECT_TRUE(indicator->IsBlinking());
        ASSERT_TRUE(QTest::qWaitFor([&] { return indicator->GetTickCount() >= 3; }, 3000));
        indicator->hide();
        EXPECT_FALSE(indicator->IsBlinking());
        indicator->show();
        EXPECT_TRUE(indicator->IsBlinking());
        EXPECT_EQ(indicator->GetTickCount(), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return indicator->GetTickCount() >= 2; }, 3000));
    }
}

TEST_F(NDCallWindowWidgetX11, TheCallWindowsBlinkEndsAfterThreePointTwoSeconds)
{
    auto indicator = Open(400);
    QElapsedTimer elapsed;
    elapsed.start();
    indicator->Blink(7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !indicator->IsBlinking(); }, 5000));
    EXPECT_NEAR(static_cast<double>(elapsed.elapsed()), 3200.0, 100.0);
    EXPECT_EQ(indicator->GetTickCount(), 8);
    EXPECT_FALSE(indicator->IsHiddenPhase());
}

TEST_F(NDCallWindowWidgetX11, CapturesShowThePictureOnlyInTheShownPhase)
{
    // A blink that never ticks by itself: the test steps it.
    auto indicator = Open(600000);
    const int all = kPictureSize.width() * kPictureSize.height();
    EXPECT_TRUE(ShowsColourPixels(indicator.get(), kRed, all));
    indicator->Blink(0);
    indicator->OnTimerTick();
    ASSERT_TRUE(indicator->IsHiddenPhase());
    // Without a compositor the cleared window reads black.
    EXPECT_TRUE(ShowsColourPixels(indicator.get(), kRed, 0));
    EXPECT_TRUE(ShowsColourPixels(indicator.get(), QColor(0, 0, 0), all));
    indicator->OnTimerTick();
    EXPECT_TRUE(ShowsColourPixels(indicator.get(), kRed, all));

    // A new picture waits for the next paint.
    indicator->SetImage(kBluePath);
    QTest::qWait(100);
    EXPECT_TRUE(ShowsColourPixels(indicator.get(), kRed, all));
    indicator->update();
    EXPECT_TRUE(ShowsColourPixels(indicator.get(), kBlue, all));
    EXPECT_EQ(indicator->sizeHint(), kPictureSize);
}
}  // namespace
