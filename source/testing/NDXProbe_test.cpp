// The X probe test helper against the toolkit's own view of the same windows: the window facts
// that xwininfo and xprop report, the capture of a plain window, and the pointer and keys that
// xdotool sends.

#include "NDXProbe.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace
{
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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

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
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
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
}  // namespace
