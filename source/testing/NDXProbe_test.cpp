// The X probe test helper against the toolkit's own view of the same windows: the window facts
// that xwininfo and xprop report, the capture of a plain window, and the pointer and keys that
// xdotool sends; the top-level watch against the toolkit's own pop-up menu, open and gone again.

#include "NDXProbe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "NDXTopLevelWatch.h"

namespace
{
// The toolkit's own waits for a window's exposure and activation end as soon as the X server's
// event came; their default deadline of five seconds is one a busy machine's X server can miss.
constexpr int kWindowEventWaitMs = 20000;

TEST(NDXProbeX11, WindowFactsCaptureAndInput)
{
    QWidget window;
    window.setWindowTitle(QStringLiteral("Probe window"));
    window.setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    window.setGeometry(300, 200, 240, 90);
    window.setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(10, 200, 30));
    window.setPalette(palette);
    auto* edit = new QLineEdit(&window);
    edit->setGeometry(10, 10, 150, 30);
    auto* button = new QPushButton(QStringLiteral("Go"), &window);
    button->setGeometry(10, 50, 80, 30);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kWindowEventWaitMs));

    const NDXWindowInfo info = NDXProbe::Window(&window);
    ASSERT_TRUE(info.valid);
    EXPECT_EQ(info.position, QPoint(300, 200));
    EXPECT_EQ(info.size, QSize(240, 90));
    EXPECT_EQ(info.depth, 24);
    EXPECT_TRUE(info.overrideRedirect);
    EXPECT_EQ(info.wmName, QStringLiteral("Probe window"));
    EXPECT_EQ(info.netWmName, QStringLiteral("Probe window"));
    EXPECT_FALSE(info.normalHints.isEmpty());

    NDXProbe probe;
    ASSERT_TRUE(probe.SameAsGrab(&window));
    EXPECT_EQ(probe.Captured().size(), QSize(240, 90));
    EXPECT_EQ(probe.Pixel(200, 20), QColor(10, 200, 30));
    EXPECT_FALSE(probe.Pixel(240, 20).isValid());

    // The keyboard goes to the active window.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, kWindowEventWaitMs));
    ASSERT_TRUE(NDXProbe::MouseMove(edit, QPoint(20, 15)));
    EXPECT_EQ(QCursor::pos(), edit->mapToGlobal(QPoint(20, 15)));
    ASSERT_TRUE(NDXProbe::Click());
    EXPECT_TRUE(edit->hasFocus());
    ASSERT_TRUE(NDXProbe::Type(QStringLiteral("abc")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return edit->text() == QStringLiteral("abc"); }, 20000));
    ASSERT_TRUE(NDXProbe::Key(QStringLiteral("BackSpace")));
    EXPECT_EQ(edit->text(), QStringLiteral("ab"));

    QSignalSpy clicked(button, &QPushButton::clicked);
    ASSERT_TRUE(NDXProbe::MouseMove(button, QPoint(40, 15)));
    ASSERT_TRUE(NDXProbe::MouseDown());
    EXPECT_TRUE(button->isDown());
    ASSERT_TRUE(NDXProbe::MouseUp());
    EXPECT_FALSE(button->isDown());
    EXPECT_EQ(clicked.size(), 1);
}
// A menu is a window of the test's process over the root window, past the window manager, put
// where it was asked; one that closed before the watch looked again is still seen, mapped and then
// unmapped, in that order and with its place (the toolkit may have destroyed its window by then).
TEST(NDXProbeX11, TopLevelWatchSeesAMenuOpenAndOneThatCameAndWent)
{
    NDXTopLevelWatch watch;
    ASSERT_TRUE(watch.IsOpen());
    QMenu menu;
    menu.addAction(QStringLiteral("One"));
    menu.addAction(QStringLiteral("Two"));

    size_t mark = watch.Mark();
    menu.popup(QPoint(200, 150));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu, kWindowEventWaitMs));
    const unsigned long open = menu.winId();
    std::vector<NDXTopLevelWatch::Change> changes;
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            changes = watch.ChangesSince(mark);
            return !changes.empty();
        },
        20000));
    EXPECT_EQ(changes.front().window, open);
    EXPECT_TRUE(changes.front().mapped);
    EXPECT_TRUE(changes.front().overrideRedirect);
    EXPECT_EQ(changes.front().pid, getpid());
    EXPECT_EQ(changes.front().geometry, QRect(QPoint(200, 150), menu.size()));
    const NDXTopLevelFacts facts = watch.Facts(open);
    EXPECT_TRUE(facts.valid);
    EXPECT_TRUE(facts.viewable);
    EXPECT_TRUE(facts.overrideRedirect);
    EXPECT_EQ(facts.pid, getpid());
    EXPECT_EQ(facts.geometry, QRect(QPoint(200, 150), menu.size()));
    menu.hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !watch.Facts(open).viewable; }, 20000));

    mark = watch.Mark();
    menu.popup(QPoint(260, 180));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu, kWindowEventWaitMs));
    const unsigned long came = menu.winId();
    const QRect place = menu.geometry();
    menu.hide();
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            changes = watch.ChangesSince(mark);
            return changes.size() >= 2;
        },
        20000))
        << watch.DescribeSince(mark).toStdString();
    EXPECT_EQ(changes[0].window, came);
    EXPECT_TRUE(changes[0].mapped);
    EXPECT_TRUE(changes[0].overrideRedirect);
    EXPECT_EQ(changes[0].geometry, place);
    EXPECT_EQ(place.topLeft(), QPoint(260, 180));
    EXPECT_EQ(changes[1].window, came);
    EXPECT_FALSE(changes[1].mapped);
    EXPECT_LT(changes[0].sequence, changes[1].sequence);
    EXPECT_FALSE(watch.Facts(came).viewable);
}
}  // namespace
