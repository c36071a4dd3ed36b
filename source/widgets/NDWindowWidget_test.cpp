// The window base: saved geometry on a real X server (xwininfo reads where the window is), the
// delayed timer, the shake and the window helpers offscreen.

#include "NDWindowWidget.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QPropertyAnimation>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <memory>

#include "NDSettings.h"
#include "NDTestSupport.h"

namespace
{
std::string Text(const QRect& r)
{
    return "(" + std::to_string(r.x()) + ", " + std::to_string(r.y()) + ", " +
           std::to_string(r.width()) + ", " + std::to_string(r.height()) + ")";
}

// The top-left corner of the window as the X server has it.
QPoint XPosition(const QWidget& window)
{
    const std::string command = "xwininfo -id " + std::to_string(window.winId());
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {-1000, -1000};
    int x = -1000;
    int y = -1000;
    char line[256];
    while (fgets(line, sizeof(line), pipe))
    {
        sscanf(line, "  Absolute upper-left X: %d", &x);
        sscanf(line, "  Absolute upper-left Y: %d", &y);
    }
    pclose(pipe);
    return {x, y};
}

std::string ExpectedBoundsLine(const QString& name, const QRect& r)
{
    return "Window " + name.toStdString() + " - X:" + std::to_string(r.x()) +
           " - Y:" + std::to_string(r.y()) + " - W:" + std::to_string(r.width()) +
           " - H:" + std::to_string(r.height()) + "\t[" +
           QThread::currentThread()->objectName().toStdString() + "]";
}

// ---- Saved geometry, on a 1280x1024 Xvfb without a window manager ----

class NDWindowBoundsX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QStringLiteral("xcb"), QGuiApplication::platformName());
        ASSERT_EQ(QRect(0, 0, 1280, 1024), QGuiApplication::primaryScreen()->geometry());
    }
    // Shows the window and waits until the server has mapped it.
    static void Show(QWidget& window)
    {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
};

TEST_F(NDWindowBoundsX11, HideAndCloseWriteTheGeometryAndLogIt)
{
    NDTestLogCapture capture;
    NDWindowWidget window;
    window.setObjectName(QStringLiteral("probe"));
    window.resize(300, 200);
    Show(window);
    // Nothing stored: centred on the primary screen.
    EXPECT_EQ(QPoint(490, 412), window.pos());
    EXPECT_EQ(QPoint(490, 412), XPosition(window));

    window.move(100, 150);
    window.hide();
    const QRect hidden(100, 150, 300, 200);
    EXPECT_EQ("@Rect(100 150 300 200)", NDTestConfigParserRead("probe", "bounds"));
    EXPECT_EQ(hidden, NDReadSavedWindowBounds(&window));

    // A second show keeps the current geometry, whatever is stored meanwhile.
    NDSettingsWrite(QStringLiteral("probe"), QStringLiteral("bounds"), QRect(5, 5, 50, 50));
    Show(window);
    EXPECT_EQ(hidden, window.geometry()) << Text(window.geometry());
    EXPECT_EQ(QPoint(100, 150), XPosition(window));

    window.setGeometry(200, 250, 320, 240);
    window.close();
    const QRect closed(200, 250, 320, 240);
    EXPECT_EQ("@Rect(200 250 320 240)", NDTestConfigParserRead("probe", "bounds"));

    std::vector<std::string> lines;
    for (const NDTestLogRecord& r : capture.Records("AppGui"))
    {
        EXPECT_EQ(3u, r.level);
        EXPECT_EQ("source/NDWindowWidget.cpp", r.file);
        EXPECT_NE(std::string::npos, r.function.find("NDWindowWidget::SaveWindowBounds()"));
        lines.push_back(r.message);
    }
    // The close event writes, then the hide that follows it writes again.
    const std::string closedLine = ExpectedBoundsLine(QStringLiteral("probe"), closed);
    EXPECT_EQ((std::vector<std::string>{ExpectedBoundsLine(QStringLiteral("probe"), hidden),
                                        closedLine, closedLine}),
              lines);
}

TEST_F(NDWindowBoundsX11, AWindowWithoutANameIsCentredAndWritesNothing)
{
    NDTestLogCapture capture;
    const QStringList keysBefore = NDSettings()->allKeys();
    NDWindowWidget window;
    window.resize(301, 201);
    Show(window);
    // (1280 - 301) / 2 = 489.5 and (1024 - 201) / 2 = 411.5, truncated.
    EXPECT_EQ(QPoint(489, 411), window.pos());
    EXPECT_EQ(QPoint(489, 411), XPosition(window));
    window.hide();
    window.close();
    EXPECT_EQ(keysBefore, NDSettings()->allKeys());
    EXPECT_TRUE(capture.Records("AppGui").empty());
}

TEST_F(NDWindowBoundsX11, StoredPlacesOnAndOffTheScreen)
{
    struct Row
    {
        const char* name;
        QVariant stored;
        QPoint expected;
    };
    const Row rows[] = {
        // Partly outside: centred at ((1280 - w) / 2, (1024 - h) / 2).
        {"right", QRect(1200, 100, 300, 200), {490, 412}},
        {"left", QRect(-50, 10, 300, 200), {490, 412}},
        {"below", QRect(100, 900, 300, 200), {490, 412}},
        // Wholly inside with edges on the screen's edges: kept.
        {"topLeft", QRect(0, 0, 300, 200), {0, 0}},
        {"bottomRight", QRect(980, 824, 300, 200), {980, 824}},
        {"inside", QRect(640, 300, 300, 200), {640, 300}},
        // Not a rectangle: taken as nothing stored.
        {"garbage", QStringLiteral("garbage"), {490, 412}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const QString name = QString::fromLatin1(row.name);
        NDSettingsWrite(name, QStringLiteral("bounds"), row.stored);
        NDWindowWidget window;
        window.setObjectName(name);
        window.resize(300, 200);
        Show(window);
        EXPECT_EQ(row.expected, window.pos());
        EXPECT_EQ(QSize(300, 200), window.size());
        EXPECT_EQ(row.expected, XPosition(window));
    }
}

TEST_F(NDWindowBoundsX11, WithSavingOffOnlyTheScreenCheckMoves)
{
    NDTestLogCapture capture;
    const QRect stored(10, 10, 300, 200);
    NDSettingsWrite(QStringLiteral("quiet"), QStringLiteral("bounds"), stored);
    {
        NDWindowWidget window;
        window.setObjectName(QStringLiteral("quiet"));
        window.SetSaveWindowBounds(false);
        window.setGeometry(200, 100, 300, 200);
        Show(window);
        EXPECT_EQ(QPoint(200, 100), window.pos());
        EXPECT_EQ(QPoint(200, 100), XPosition(window));
        window.close();
    }
    {
        NDWindowWidget window;
        window.setObjectName(QStringLiteral("quiet"));
        window.SetSaveWindowBounds(false);
        window.setGeometry(1200, 100, 300, 200);
        Show(window);
        EXPECT_EQ(QPoint(490, 412), window.pos());
        window.hide();
    }
    QWidget named;
    named.setObjectName(QStringLiteral("quiet"));
    EXPECT_EQ(stored, NDReadSavedWindowBounds(&named));
    EXPECT_EQ("@Rect(10 10 300 200)", NDTestConfigParserRead("quiet", "bounds"));
    EXPECT_TRUE(capture.Records("AppGui").empty());
}

// ---- The delayed timer ----

struct TimerCalls
{
    int count = 0;
    qint64 atMilliseconds = -1;
};

class TimerWindow : public NDWindowWidget
{
public:
    TimerWindow(TimerCalls* calls, const QElapsedTimer* clock) : calls_(calls), clock_(clock) {}
    using NDWindowWidget::StartTimeoutTimer;
    using NDWindowWidget::StopTimeoutTimer;
    void OnDelayedAndFiltered() override
    {
        ++calls_->count;
        calls_->atMilliseconds = clock_->elapsed();
    }

private:
    TimerCalls* calls_;
    const QElapsedTimer* clock_;
};

TEST(NDDelayedTimer, ARestartGivesOneCallTheIntervalAfterTheLastStart)
{
    QElapsedTimer clock;
    TimerCalls calls;
    TimerWindow window(&calls, &clock);
    window.StartTimeoutTimer(500);
    QTest::qWait(300);
    EXPECT_EQ(0, calls.count);
    window.StartTimeoutTimer(500);
    clock.start();
    QTRY_COMPARE_WITH_TIMEOUT(calls.count, 1, 5000);
    EXPECT_GE(calls.atMilliseconds, 500);
    EXPECT_LE(calls.atMilliseconds, 700);
    QTest::qWait(50);
    EXPECT_EQ(1, calls.count);
}

TEST(NDDelayedTimer, StopAndDestructionBeforeExpiryGiveNoCall)
{
    QElapsedTimer clock;
    clock.start();
    TimerCalls stopped;
    TimerCalls destroyed;
    TimerWindow window(&stopped, &clock);
    auto doomed = std::make_unique<TimerWindow>(&destroyed, &clock);
    window.StartTimeoutTimer(500);
    doomed->StartTimeoutTimer(500);
    QTest::qWait(100);
    window.StopTimeoutTimer();
    doomed.reset();
    QTest::qWait(600);
    EXPECT_EQ(0, stopped.count);
    EXPECT_EQ(0, destroyed.count);
}

// ---- The shake ----

class ShakeWindow : public NDWindowWidget
{
public:
    int Step() const { return shakeStep; }
    QPropertyAnimation* Animation() const { return shakeAnimation; }
    std::vector<int> xs;

protected:
    void moveEvent(QMoveEvent* event) override
    {
        xs.push_back(event->pos().x());
        NDWindowWidget::moveEvent(event);
    }
};

// The places where the movement turns, first and last included.
std::vector<int> TurningPoints(const std::vector<int>& xs)
{
    std::vector<int> distinct;
    for (int x : xs)
        if (distinct.empty() || distinct.back() != x)
            distinct.push_back(x);
    std::vector<int> turns;
    for (size_t i = 0; i < distinct.size(); ++i)
        if (i == 0 || i + 1 == distinct.size() ||
            (distinct[i] - distinct[i - 1] > 0) != (distinct[i + 1] - distinct[i] > 0))
            turns.push_back(distinct[i]);
    return turns;
}

TEST(NDShakeX11, SixMovesAndBackToTheStart)
{
    ShakeWindow window;
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The first show centres the window (it has no name); the shake starts from there.
    const QRect before = window.geometry();
    const int start = before.x();
    window.xs = {start};

    QElapsedTimer clock;
    clock.start();
    window.Shake(0);
    QPropertyAnimation* animation = window.Animation();
    ASSERT_NE(nullptr, animation);
    EXPECT_EQ(20, animation->duration());
    EXPECT_EQ(QByteArray("geometry"), animation->propertyName());
    // A second start while the shake runs is ignored; the running one goes on.
    window.Shake(0);
    EXPECT_EQ(animation, window.Animation());
    // Six moves of 20 ms: the shake cannot end before 120 ms. Under the thread sanitizer the X
    // server's round trips stretch every move, so the end is awaited (up to 10 s), then the
    // state is read no earlier than 300 ms after the start.
    while (window.Animation() && clock.elapsed() < 10000) QTest::qWait(2);
    EXPECT_GE(clock.elapsed(), 120);
    QTest::qWait(static_cast<int>(std::max<qint64>(20, 300 - clock.elapsed())));

    EXPECT_EQ((std::vector<int>{start, start - 10, start + 10, start - 10, start + 10, start - 10,
                                start}),
              TurningPoints(window.xs));
    EXPECT_EQ(start, window.x());
    EXPECT_EQ(before, window.geometry());
    EXPECT_EQ(0, window.Step());
    EXPECT_EQ(nullptr, window.Animation());
    EXPECT_TRUE(window.findChildren<QPropertyAnimation*>().isEmpty());

    // Steps outside 0 to 6, and steps without a running shake, do nothing.
    for (int step : {-1, 3, 7})
    {
        window.Shake(step);
        EXPECT_EQ(nullptr, window.Animation()) << step;
    }
    QTest::qWait(50);
    EXPECT_EQ(start, window.x());
}

// ---- Helpers ----

TEST(NDWindowHelpers, EnabledWithCursor)
{
    NDSetEnabledWithCursor(nullptr, true);
    NDSetEnabledWithCursor(nullptr, false);
    QWidget widget;
    struct Row
    {
        bool enabled;
        Qt::CursorShape cursor;
    };
    for (const Row& row : {Row{false, Qt::ArrowCursor}, Row{true, Qt::PointingHandCursor},
                           Row{false, Qt::ArrowCursor}})
    {
        NDSetEnabledWithCursor(&widget, row.enabled);
        EXPECT_EQ(row.enabled, widget.isEnabled());
        EXPECT_EQ(row.cursor, widget.cursor().shape());
    }
}

TEST(NDWindowHelpers, StayOnTopSetsOrClearsTheHintAndAddsPopup)
{
    struct Row
    {
        Qt::WindowFlags before;
        bool onTop;
        Qt::WindowType type;
    };
    const Row rows[] = {
        {Qt::Window, true, Qt::Popup},
        {Qt::Window, false, Qt::Popup},
        {Qt::Window | Qt::WindowStaysOnTopHint, false, Qt::Popup},
        {Qt::Popup | Qt::WindowStaysOnTopHint, true, Qt::Popup},
        // Qt::Tool holds the bits of Qt::Popup already; a hint given before stays.
        {Qt::Tool | Qt::FramelessWindowHint, true, Qt::Tool},
    };
    for (const Row& row : rows)
    {
        QWidget window(nullptr, row.before);
        NDSetStayOnTop(&window, row.onTop);
        // The toolkit adds the default title-bar hints of the type; those are not checked.
        const Qt::WindowFlags after = window.windowFlags();
        SCOPED_TRACE(testing::Message()
                     << row.before.toInt() << " " << row.onTop << " " << after.toInt());
        EXPECT_EQ(row.type, after & Qt::WindowType_Mask);
        EXPECT_EQ(row.onTop, after.testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(row.before.testFlag(Qt::FramelessWindowHint),
                  after.testFlag(Qt::FramelessWindowHint));
    }
    EXPECT_EQ(9, static_cast<int>(Qt::Popup));
}

TEST(NDWindowHelpers, BringToFrontRaiseAndTheHooks)
{
    NDWindowWidget window;
    window.resize(300, 200);
    window.showMinimized();
    ASSERT_TRUE(window.isMinimized());
    NDBringWindowToFront(&window);
    EXPECT_FALSE(window.isMinimized());
    EXPECT_EQ(Qt::WindowNoState, window.windowState());
    QTRY_VERIFY(window.isActiveWindow());

    window.showMaximized();
    NDBringWindowToFront(&window);
    EXPECT_TRUE(window.isMaximized());
    QTRY_VERIFY(window.isActiveWindow());

    const QRect geometry = window.geometry();
    const Qt::WindowFlags flags = window.windowFlags();
    NDRaiseWindow(&window);
    NDRaiseWindow(nullptr);
    NDWindowActivatedHook(&window);
    NDCallWindowConferenceHook(&window, true);
    NDCallWindowConferenceHook(&window, false);
    EXPECT_EQ(geometry, window.geometry());
    EXPECT_EQ(flags, window.windowFlags());
    EXPECT_TRUE(window.isVisible());

    QSignalSpy toggled(&window, &NDWindowWidget::ToggleOSXFullScreen);
    window.OnToggleOSXFullScreen();
    EXPECT_EQ(1, toggled.count());

    window.OnCommandWClicked();
    EXPECT_FALSE(window.isVisible());
}

TEST(NDWindowHelpers, CentreTruncatesTowardZeroAndReadSavedBounds)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    struct Row
    {
        int w;
        int h;
    };
    for (const Row& row : {Row{300, 200}, Row{301, 201}, Row{screen.width() + 101, 50}})
    {
        QWidget window;
        window.resize(row.w, row.h);
        NDCenterOnPrimaryScreen(&window);
        EXPECT_EQ(QPoint(static_cast<int>((screen.width() - row.w) / 2.0),
                         static_cast<int>((screen.height() - row.h) / 2.0)),
                  window.pos());
    }
    // Wider than the screen by 101: -50.5 gives -50, not -51.
    QWidget wide;
    wide.resize(screen.width() + 101, 50);
    NDCenterOnPrimaryScreen(&wide);
    EXPECT_EQ(-50, wide.x());

    NDWindowWidget window;
    window.setObjectName(QStringLiteral("nothingStored"));
    const QRect none = NDReadSavedWindowBounds(&window);
    EXPECT_EQ(0, none.x());
    EXPECT_EQ(0, none.y());
    EXPECT_EQ(0, none.width());
    EXPECT_EQ(0, none.height());
    NDSettingsWrite(QStringLiteral("nothingStored"), QStringLiteral("bounds"), QRect(1, 2, 3, 4));
    EXPECT_EQ(QRect(1, 2, 3, 4), NDReadSavedWindowBounds(&window));
    // Reading ignores the saving switch.
    window.SetSaveWindowBounds(false);
    EXPECT_EQ(QRect(1, 2, 3, 4), NDReadSavedWindowBounds(&window));
    EXPECT_EQ(0, NDReadSavedWindowBounds(nullptr).width());
}
}  // namespace
