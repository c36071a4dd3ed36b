// The call window's small windows on a real X server of 1920 x 1080, read from outside: the status
// indicator (its window, clicks of every button, the delayed tool tip, captures of the two blink
// phases, the blink ticks at 40 ms, all while an alarm indicator blinks at the call window's
// 400 ms), the mute status strip (a click through an indicator, nothing painted of its own, the
// placement table) and the DTMF keypad (keys, no repeat, the two closes, its place above a
// control). One suite, so that one X server serves them all.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "NDCallWindowWidget.h"
#include "NDDTMFWidget.h"
#include "NDMuteStatusToolbar.h"
#include "NDTestSupport.h"
#include "NDToolbarTestSupport.h"
#include "NDXProbe.h"

namespace
{
const QPoint kRest(1500, 900);
const QColor kIndicatorRed(210, 30, 40);
const QColor kIndicatorBlue(30, 60, 220);
const QColor kIndicatorOrange(240, 150, 10);
const QSize kPictureSize(24, 20);
const QString kRedPath = QStringLiteral(":images/test_indicator_red.png");
const QString kBluePath = QStringLiteral(":images/test_indicator_blue.png");
const QString kOrangePath = QStringLiteral(":images/test_indicator_orange.png");
const QColor kMicrophone(200, 40, 40);
const QColor kCamera(40, 160, 40);
const QColor kSpeaker(40, 60, 200);
const QColor kKeypad(60, 120, 90);

// The message without the thread name that the desktop log appends after a tab.
std::string Text(const NDTestLogRecord& record)
{
    return record.message.substr(0, record.message.find('\t'));
}

// Each paint of an indicator with the tick count and whether the blink had it hidden.
class PaintRecorder : public QObject
{
public:
    explicit PaintRecorder(NDCallWindowWidget* indicator) : indicator(indicator)
    {
        indicator->installEventFilter(this);
        elapsed.start();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == indicator && event->type() == QEvent::Paint)
        {
            paints.push_back(
                {indicator->GetTickCount(), indicator->IsBlinking() && indicator->IsHiddenPhase()});
            if (!indicator->IsBlinking() && endedMs < 0 && indicator->GetTickCount() > 0)
                endedMs = elapsed.elapsed();
        }
        return false;
    }

    struct Paint
    {
        int tick;
        bool hidden;
    };
    NDCallWindowWidget* indicator;
    std::vector<Paint> paints;
    QElapsedTimer elapsed;
    // When the first paint after the blink's end came; -1 before.
    qint64 endedMs = -1;
};

class NDCallWindowPeripheryFullHdX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NDTestServePicture(cache.manager, kRedPath, kPictureSize, kIndicatorRed);
        NDTestServePicture(cache.manager, kBluePath, kPictureSize, kIndicatorBlue);
        NDTestServePicture(cache.manager, kOrangePath, kPictureSize, kIndicatorOrange);
        NDTestServePicture(cache.manager, QStringLiteral(":images/CallWindow/microphoneMute.png"),
                           {32, 32}, kMicrophone);
        NDTestServePicture(cache.manager, QStringLiteral(":images/CallWindow/cameraMute.png"),
                           {32, 32}, kCamera);
        NDTestServePicture(cache.manager, QStringLiteral(":images/CallWindow/speakerMute.png"),
                           {32, 32}, kSpeaker);
        NDTestServePicture(cache.manager, QStringLiteral(":/images/DTMF/DTMF_background.png"),
                           {140, 197}, kKeypad);
        NDMuteStatusToolbar::SetFrontBringer([this] { ++broughtToFront; });
        qRegisterMetaType<NDDTMFWidgets::DTMFButtonType>();
        ASSERT_TRUE(NDXProbe::MouseMoveGlobal(kRest));
    }

    void TearDown() override { NDMuteStatusToolbar::SetFrontBringer(nullptr); }

    static std::unique_ptr<NDCallWindowWidget> OpenIndicator(const QString& picture, int interval,
                                                             QPoint at, bool blinkOnShow = false)
    {
        auto indicator = std::make_unique<NDCallWindowWidget>(
            picture, QStringLiteral("Using secure connection"), nullptr, interval, blinkOnShow);
        indicator->setGeometry(QRect(at, indicator->sizeHint()));
        indicator->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(indicator.get()));
        return indicator;
    }

    // The DEBUG lines of the indicator class, in order.
    std::vector<std::string> IndicatorLines() const
    {
        std::vector<std::string> lines;
        for (const NDTestLogRecord& record : log.Records("AppGui"))
            if (record.level == RUX_LOG_DEBUG &&
                record.file.find("NDCallWindowWidget") != std::string::npos)
                lines.push_back(Text(record));
        return lines;
    }

    int CountLines(const std::string& text) const
    {
        const std::vector<std::string> lines = IndicatorLines();
        return static_cast<int>(std::count(lines.begin(), lines.end(), text));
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
                return NDTestCountColour(opaque, QColor(colour.rgb())) == wanted;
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

    static void HideToolTip()
    {
        ASSERT_TRUE(NDXProbe::MouseMoveGlobal(kRest));
        QToolTip::hideText();
        ASSERT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 20000));
    }

    // The mute strip as the call window shows it: bare, not framed, an animated show.
    static std::unique_ptr<NDMuteStatusToolbar> OpenStrip(QPoint at, bool mic, bool cam, bool spk)
    {
        auto strip = std::make_unique<NDMuteStatusToolbar>(nullptr, false, true);
        strip->SetupMuteStatusToolbar(mic, cam, spk);
        strip->setGeometry(QRect(at, QSize(0, 0)));
        strip->ShowToolbar(true, 0);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(strip.get()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return strip->GetOpacity() >= 0.9; }, 20000));
        return strip;
    }

    static std::unique_ptr<NDDTMFWidget> OpenKeypad(QPoint at = QPoint(300, 300))
    {
        auto pad = std::make_unique<NDDTMFWidget>(nullptr);
        pad->setGeometry(QRect(at, QSize(140, 197)));
        pad->show();
        pad->raise();
        pad->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pad.get()));
        return pad;
    }

    NDTestImageCache cache;
    NDTestLogCapture log;
    int broughtToFront = 0;
};

// The call window runs four indicators side by side; here the alarm indicator blinks at the call
// window's 400 ms while the others are clicked, rest under the pointer, are captured and blink at
// 40 ms.
TEST_F(NDCallWindowPeripheryFullHdX11, IndicatorsBesideTheCallWindowsAlarmBlink)
{
    auto alarm = OpenIndicator(kOrangePath, 400, QPoint(1700, 60));
    PaintRecorder alarmPaints(alarm.get());
    alarm->Blink(7);

    {
        SCOPED_TRACE("window and clicks");
        auto indicator = OpenIndicator(kRedPath, 400, QPoint(400, 300));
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
        HideToolTip();
    }

    {
        SCOPED_TRACE("tool tip");
        auto indicator = OpenIndicator(kRedPath, 400, QPoint(400, 300));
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
        HideToolTip();

        // A new text shows at the next rest.
        indicator->SetToolTipText(QStringLiteral("Conference is being recorded"));
        EXPECT_EQ(indicator->GetToolTipText(), QStringLiteral("Conference is being recorded"));
        ASSERT_TRUE(NDXProbe::MouseMove(indicator.get(), QPoint(5, 5)));
        ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 20000));
        EXPECT_EQ(QToolTip::text(), QStringLiteral("Conference is being recorded"));
        HideToolTip();

        // Leaving before a quarter second stops the timer: no tip comes.
        ASSERT_TRUE(NDXProbe::MouseMove(indicator.get(), QPoint(12, 10)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return indicator->IsToolTipTimerActive(); }, 20000));
        ASSERT_TRUE(NDXProbe::MouseMoveGlobal(kRest));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !indicator->IsToolTipTimerActive(); }, 20000));
        QTest::qWait(250);
        EXPECT_FALSE(QToolTip::isVisible());
    }

    {
        SCOPED_TRACE("captures");
        // A blink that never ticks by itself: the test steps it.
        auto indicator = OpenIndicator(kRedPath, 600000, QPoint(400, 300));
        const int all = kPictureSize.width() * kPictureSize.height();
        EXPECT_TRUE(ShowsColourPixels(indicator.get(), kIndicatorRed, all));
        indicator->Blink(0);
        indicator->OnTimerTick();
        ASSERT_TRUE(indicator->IsHiddenPhase());
        // Without a compositor the cleared window reads black.
        EXPECT_TRUE(ShowsColourPixels(indicator.get(), kIndicatorRed, 0));
        EXPECT_TRUE(ShowsColourPixels(indicator.get(), QColor(0, 0, 0), all));
        indicator->OnTimerTick();
        EXPECT_TRUE(ShowsColourPixels(indicator.get(), kIndicatorRed, all));

        // A new picture waits for the next paint.
        indicator->SetImage(kBluePath);
        QTest::qWait(100);
        EXPECT_TRUE(ShowsColourPixels(indicator.get(), kIndicatorRed, all));
        indicator->update();
        EXPECT_TRUE(ShowsColourPixels(indicator.get(), kIndicatorBlue, all));
    }

    {
        SCOPED_TRACE("Blink(7) at tick 5 of a running Blink(7)");
        auto indicator = OpenIndicator(kRedPath, 40, QPoint(400, 300));
        PaintRecorder paints(indicator.get());
        indicator->Blink(7);
        ASSERT_TRUE(QTest::qWaitFor([&] { return indicator->GetTickCount() == 5; }, 20000));
        indicator->Blink(7);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !indicator->IsBlinking(); }, 20000));
        // The count went on from 5 and ended at 8: it never started again.
        EXPECT_EQ(indicator->GetTickCount(), 8);
        for (size_t i = 1; i < paints.paints.size(); ++i)
            EXPECT_GE(paints.paints[i].tick, paints.paints[i - 1].tick);
        EXPECT_FALSE(indicator->IsHiddenPhase());
    }

    {
        SCOPED_TRACE("Blink(0) until hidden");
        auto indicator = OpenIndicator(kRedPath, 40, QPoint(400, 300));
        indicator->Blink(0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return indicator->GetTickCount() >= 9; }, 20000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return indicator->IsHiddenPhase(); }, 20000));
        EXPECT_TRUE(indicator->IsBlinking());
        indicator->hide();
        EXPECT_FALSE(indicator->IsBlinking());
        // The phase stays for a later blink.
        EXPECT_TRUE(indicator->IsHiddenPhase());
        const int ticks = indicator->GetTickCount();
        QTest::qWait(100);
        EXPECT_EQ(indicator->GetTickCount(), ticks);
        // Without blink-on-show a later show does not blink.
        indicator->show();
        QTest::qWait(100);
        EXPECT_FALSE(indicator->IsBlinking());
        EXPECT_EQ(indicator->GetTickCount(), ticks);
    }

    {
        SCOPED_TRACE("blink on show");
        auto indicator = OpenIndicator(kRedPath, 40, QPoint(400, 300), true);
        EXPECT_TRUE(indicator->IsBlinking());
        ASSERT_TRUE(QTest::qWaitFor([&] { return indicator->GetTickCount() >= 3; }, 20000));
        indicator->hide();
        EXPECT_FALSE(indicator->IsBlinking());
        indicator->show();
        EXPECT_TRUE(indicator->IsBlinking());
        EXPECT_EQ(indicator->GetTickCount(), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return indicator->GetTickCount() >= 2; }, 20000));
    }

    // The alarm's blink: hidden on its odd ticks, shown again at tick 8, 3.2 s after it began.
    ASSERT_TRUE(QTest::qWaitFor([&] { return alarmPaints.endedMs >= 0; }, 20000));
    // Eight ticks of 400 ms: a timer may fire up to 5 % early but never much sooner; a loaded
    // machine only makes it later (by any amount), so only the early side is bounded and the tick
    // count is the check.
    EXPECT_GE(alarmPaints.endedMs, 3040);
    EXPECT_EQ(alarm->GetTickCount(), 8);
    EXPECT_FALSE(alarm->IsHiddenPhase());
    std::map<int, bool> alarmPhase;
    for (const PaintRecorder::Paint& paint : alarmPaints.paints)
        alarmPhase[paint.tick] = paint.hidden;
    for (int tick = 1; tick <= 8; ++tick)
    {
        ASSERT_TRUE(alarmPhase.count(tick)) << tick;
        EXPECT_EQ(alarmPhase[tick], tick % 2 == 1 && tick < 8) << tick;
    }
}

TEST_F(NDCallWindowPeripheryFullHdX11, IndicatorBlinkAtFortyMillisecondsByItsLog)
{
    auto indicator = OpenIndicator(kRedPath, 40, QPoint(400, 300));
    indicator->Blink(7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !indicator->IsBlinking(); }, 20000));
    QTest::qWait(60);
    EXPECT_EQ(CountLines("blink called. number of times: 7"), 1);
    EXPECT_EQ(CountLines("Timer tick"), 8);
    EXPECT_EQ(CountLines("Stopping timer"), 1);

    // The paint after each tick's counter line tells its phase: hidden on 1, 3, 5 and 7.
    const std::vector<std::string> lines = IndicatorLines();
    std::map<int, int> paintPerTick;
    int tick = 0;
    for (const std::string& line : lines)
    {
        if (line.rfind("blinkCounter ", 0) == 0)
        {
            tick = std::stoi(line.substr(13));
            paintPerTick[tick] = -1;
        }
        else if (tick > 0 && line.rfind("paint: ", 0) == 0)
            paintPerTick[tick] = std::stoi(line.substr(7));
    }
    ASSERT_EQ(paintPerTick.size(), 8u);
    for (const auto& [n, paint] : paintPerTick)
        EXPECT_EQ(paint, n % 2 == 1 && n < 8 ? 0 : 1) << "tick " << n;
    // It stops right after the eighth tick's counter line.
    const auto stop = std::find(lines.begin(), lines.end(), "Stopping timer");
    ASSERT_NE(stop, lines.end());
    EXPECT_EQ(*(stop - 1), "blinkCounter 8");
    EXPECT_FALSE(indicator->IsHiddenPhase());
    EXPECT_EQ(indicator->GetTickCount(), 8);
}

TEST_F(NDCallWindowPeripheryFullHdX11, MuteStripPassesClicksThroughItsIndicators)
{
    auto strip = OpenStrip(QPoint(600, 300), true, true, false);
    EXPECT_EQ(strip->size(), QSize(64, 32));
    const NDXWindowInfo info = NDXProbe::Window(strip.get());
    ASSERT_TRUE(info.valid);
    EXPECT_TRUE(info.overrideRedirect);
    QSignalSpy clicked(strip.get(), &NDFloatingToolbar::ButtonClicked);
    NDToolBarButton* camera = strip->GetButton(16);
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(NDXProbe::MouseMove(camera, QPoint(16, 16)));
    ASSERT_TRUE(NDXProbe::Click());
    EXPECT_EQ(broughtToFront, 1);
    EXPECT_EQ(clicked.count(), 0);
    ASSERT_TRUE(NDXProbe::MouseMoveGlobal(kRest));
    EXPECT_TRUE(strip->isVisible());
}

TEST_F(NDCallWindowPeripheryFullHdX11, MuteStripShowsOnlyItsIndicators)
{
    auto strip = OpenStrip(QPoint(600, 300), true, false, true);
    // Room beside the indicators, where a floating toolbar paints its panel.
    strip->setMinimumSize(120, 48);
    strip->resize(120, 48);
    NDXProbe probe;
    ASSERT_TRUE(probe.SameAsGrab(strip.get()));
    const QImage grab = NDTestGrab(*strip);
    QRegion indicators;
    for (uint id : {15u, 14u}) indicators += strip->GetButton(id)->geometry();
    int painted = 0;
    for (int y = 0; y < grab.height(); ++y)
        for (int x = 0; x < grab.width(); ++x)
            if (!indicators.contains(QPoint(x, y)))
            {
                painted += grab.pixelColor(x, y).alpha() != 0;
                // Without a compositor the untouched parts of the window read black.
                painted += probe.Pixel(x, y) != QColor(0, 0, 0);
            }
    EXPECT_EQ(painted, 0);
    const QPoint microphone = strip->GetButton(15)->geometry().center();
    const QPoint speaker = strip->GetButton(14)->geometry().center();
    EXPECT_EQ(probe.Pixel(microphone.x(), microphone.y()), kMicrophone);
    EXPECT_EQ(probe.Pixel(speaker.x(), speaker.y()), kSpeaker);
}

TEST_F(NDCallWindowPeripheryFullHdX11, MuteStripPlacementOnTheScreensAvailableArea)
{
    ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 1920, 1080));
    const struct
    {
        QPoint window;
        int width;
        QPoint strip;
    } cases[] = {
        // Past the right edge 1919: back to 9 left of it.
        {{1800, 100}, 300, {1910, 120}},
        {{100, 100}, 300, {300, 120}},
        // Right edge left of the area: 10 inside its left edge.
        {{-500, 100}, 300, {10, 120}},
        // The vertical place stays, also off the screen.
        {{-500, -700}, 300, {10, -680}},
        {{100, 1500}, 300, {300, 1520}},
        {{1900, 50}, 90, {1890, 70}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.window.x() << "," << c.window.y());
        const QRect rect =
            NDMuteStatusToolbar::GetMuteStatusToolbarRect(c.window, QSize(c.width, 600));
        EXPECT_EQ(rect.topLeft(), c.strip);
        EXPECT_EQ(rect.size(), QSize(0, 0));
    }
}

struct KeyCase
{
    const char* name;
    QPoint position;
    int value;
};

// In the order of creation.
const KeyCase kKeys[] = {
    {"DTMFButton_1", {10, 20}, 1},  {"DTMFButton_2", {50, 20}, 2},
    {"DTMFButton_3", {90, 20}, 3},  {"DTMFButton_4", {10, 60}, 4},
    {"DTMFButton_5", {50, 60}, 5},  {"DTMFButton_6", {90, 60}, 6},
    {"DTMFButton_7", {10, 100}, 7}, {"DTMFButton_8", {50, 100}, 8},
    {"DTMFButton_9", {90, 100}, 9}, {"DTMFButton_star", {10, 140}, 11},
    {"DTMFButton_0", {50, 140}, 0}, {"DTMFButton_pound", {90, 140}, 10},
};

TEST_F(NDCallWindowPeripheryFullHdX11, KeypadKeysInTheirPlacesEachClickSendsOneValue)
{
    auto pad = OpenKeypad();
    const Qt::WindowFlags wanted = Qt::Popup | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    EXPECT_EQ(pad->windowFlags() & wanted, wanted);
    EXPECT_TRUE(pad->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(pad->testAttribute(Qt::WA_NoSystemBackground));

    std::vector<QPushButton*> created;
    for (QObject* child : pad->children())
        if (auto* key = qobject_cast<QPushButton*>(child))
            created.push_back(key);
    ASSERT_EQ(created.size(), std::size(kKeys));
    // One real click on each key in the order of the table, all in one run of xdotool.
    QStringList clicks;
    for (size_t i = 0; i < created.size(); ++i)
    {
        const KeyCase& key = kKeys[i];
        SCOPED_TRACE(key.name);
        QPushButton* widget = created[i];
        EXPECT_EQ(widget->objectName(), QString::fromLatin1(key.name));
        EXPECT_EQ(widget->geometry(), QRect(key.position, QSize(40, 38)));
        EXPECT_TRUE(widget->isFlat());
        EXPECT_TRUE(widget->isVisible());
        EXPECT_FALSE(widget->autoRepeat());
        EXPECT_EQ(widget->cursor().shape(), Qt::PointingHandCursor);
        const QPoint centre = widget->mapToGlobal(QPoint(20, 19));
        // The server handles the move before the click that follows it.
        clicks << QStringLiteral("mousemove") << QString::number(centre.x())
               << QString::number(centre.y()) << QStringLiteral("click") << QStringLiteral("1");
    }
    QSignalSpy pressed(pad.get(), &NDDTMFWidget::DTMFButtonPressed);
    ASSERT_FALSE(NDXProbe::Run(QStringLiteral(ND_TEST_XDOTOOL), clicks).isNull());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pressed.count() >= 12; }, 20000));
    QTest::qWait(50);
    ASSERT_EQ(pressed.count(), 12);
    for (size_t i = 0; i < std::size(kKeys); ++i)
        EXPECT_EQ(pressed.at(static_cast<int>(i)).at(0).value<NDDTMFWidgets::DTMFButtonType>(),
                  kKeys[i].value)
            << kKeys[i].name;
    // Keys do not close it.
    EXPECT_TRUE(pad->isVisible());
    ASSERT_TRUE(NDXProbe::MouseMoveGlobal(kRest));
}

TEST_F(NDCallWindowPeripheryFullHdX11, KeypadHeldKeySendsOneValue)
{
    auto pad = OpenKeypad();
    QSignalSpy pressed(pad.get(), &NDDTMFWidget::DTMFButtonPressed);
    auto* five = pad->findChild<QPushButton*>(QStringLiteral("DTMFButton_5"));
    ASSERT_NE(five, nullptr);
    ASSERT_TRUE(NDXProbe::MouseMove(five, QPoint(20, 19)));
    ASSERT_TRUE(NDXProbe::MouseDown());
    QTest::qWait(1000);
    EXPECT_EQ(pressed.count(), 0);
    ASSERT_TRUE(NDXProbe::MouseUp());
    QTest::qWait(50);
    ASSERT_EQ(pressed.count(), 1);
    EXPECT_EQ(pressed.at(0).at(0).value<NDDTMFWidgets::DTMFButtonType>(),
              NDDTMFWidgets::DTMF_BUTTON_5);
    EXPECT_TRUE(pad->isVisible());
}

TEST_F(NDCallWindowPeripheryFullHdX11, KeypadClosesOnceOnAnOutsideClickAndOnEscape)
{
    for (const bool escape : {false, true})
    {
        SCOPED_TRACE(escape);
        auto pad = OpenKeypad();
        QPointer<NDDTMFWidget> alive(pad.get());
        QSignalSpy closed(pad.get(), &NDDTMFWidget::OnClosed);
        QSignalSpy pressed(pad.get(), &NDDTMFWidget::DTMFButtonPressed);
        if (escape)
        {
            ASSERT_TRUE(QTest::qWaitForWindowActive(pad.get()));
            ASSERT_TRUE(NDXProbe::Key(QStringLiteral("Escape")));
        }
        else
        {
            ASSERT_TRUE(NDXProbe::MouseMoveGlobal(kRest));
            ASSERT_TRUE(NDXProbe::Click());
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !pad->isVisible(); }, 5000));
        QTest::qWait(50);
        EXPECT_EQ(closed.count(), 1);
        EXPECT_EQ(pressed.count(), 0);
        EXPECT_FALSE(alive.isNull());
    }
}

TEST_F(NDCallWindowPeripheryFullHdX11, KeypadOpenedAboveAControlIsItsOwnGrabOnScreen)
{
    // The call window's placement: (0, 20) of the control, 9 right and 207 up.
    QWidget window;
    window.setGeometry(500, 600, 300, 100);
    auto* control = new QPushButton(&window);
    control->setGeometry(40, 30, 60, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QPoint anchor = control->mapToGlobal(QPoint(0, 20));
    auto pad = OpenKeypad(QPoint(anchor.x() + 9, anchor.y() - 207));
    const NDXWindowInfo info = NDXProbe::Window(pad.get());
    ASSERT_TRUE(info.valid);
    EXPECT_EQ(info.position, QPoint(anchor.x() + 9, anchor.y() - 207));
    EXPECT_EQ(info.size, QSize(140, 197));
    NDXProbe probe;
    EXPECT_TRUE(probe.SameAsGrab(pad.get()));
    // The picture shows between the keys.
    EXPECT_EQ(probe.Pixel(5, 5), kKeypad);
    EXPECT_EQ(probe.Pixel(135, 190), kKeypad);
}
}  // namespace
