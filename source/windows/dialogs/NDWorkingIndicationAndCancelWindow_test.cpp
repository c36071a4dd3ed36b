// The working-indication window: its form as typed from its description, the loader's turn, the
// button's repeated clicks, the message; under Xvfb its hints and size as X reads them and the
// loader turning on screen.

#include "NDWorkingIndicationAndCancelWindow.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "NDCallPromptTestSupport.h"
#include "NDImageTestSupport.h"
#include "NDShellTestSupport.h"
#include "NDTestWindowManager.h"
#include "NDWidget.h"
#include "NDXProbe.h"

namespace
{
TEST(NDWorkingIndicationAndCancelWindow, FormAsDescribed)
{
    // The catalogue has to be in place before the window is built, because the constructor
    // translates its texts once and does not look them up again.
    NDTestEnglishCatalogue catalogue;
    ASSERT_TRUE(catalogue.Loaded());
    NDWorkingIndicationAndCancelWindow window(nullptr);
    EXPECT_EQ("NDWorkingIndicationAndCancelWindow", window.objectName().toStdString());
    // Masking out the window type leaves just the hint bits, so the comparison does not depend on
    // the type Qt gives a parentless widget.
    EXPECT_EQ(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint,
              window.windowFlags() & ~Qt::WindowType_Mask);
    // setFixedSize() shows itself as equal minimum and maximum sizes; checking both proves that
    // the window cannot be resized either way.
    EXPECT_EQ(QSize(357, 397), window.minimumSize());
    EXPECT_EQ(QSize(357, 397), window.maximumSize());
    EXPECT_EQ(QSizePolicy::Fixed, window.sizePolicy().horizontalPolicy());
    EXPECT_EQ("Form", window.windowTitle().toStdString());
    auto* layout = qobject_cast<QHBoxLayout*>(window.layout());
    ASSERT_NE(nullptr, layout);
    EXPECT_EQ("horizontalLayout", layout->objectName().toStdString());
    EXPECT_EQ(0, layout->spacing());
    EXPECT_EQ(QMargins(0, 0, 0, 0), layout->contentsMargins());
    auto* content = window.findChild<QWidget*>(QStringLiteral("NDWindowContent"));
    ASSERT_NE(nullptr, content);
    EXPECT_EQ(content, layout->itemAt(0)->widget());
    EXPECT_EQ(QSizePolicy::Expanding, content->sizePolicy().verticalPolicy());

    struct Row
    {
        const char* name;
        const char* kind;
        QRect geometry;
    };
    const Row rows[] = {
        {"NabroLoggingLogo", "QWidget", {102, 32, 153, 137}},
        {"loaderImage", "NDImageWidget", {150, 200, 57, 57}},
        {"Message", "QLabel", {16, 274, 323, 33}},
        {"AbortOKActionButton", "QPushButton", {122, 336, 120, 40}},
    };
    // The class name is compared exactly, so a subclass with its own Q_OBJECT put in place of one
    // of these widgets fails here even if it has the right name and geometry.
    for (const Row& r : rows)
    {
        auto* w = window.findChild<QWidget*>(QString::fromLatin1(r.name));
        ASSERT_NE(nullptr, w) << r.name;
        EXPECT_EQ(content, w->parentWidget()) << r.name;
        EXPECT_STREQ(r.kind, w->metaObject()->className()) << r.name;
        EXPECT_EQ(r.geometry, w->geometry()) << r.name;
    }
    auto* logo = window.findChild<QWidget*>(QStringLiteral("NabroLoggingLogo"));
    EXPECT_EQ(QSize(153, 137), logo->minimumSize());
    EXPECT_EQ(QSize(153, 137), logo->maximumSize());

    auto* message = window.findChild<QLabel*>(QStringLiteral("Message"));
    // The placeholder is expected to come through the translation unchanged, while the button's
    // key below must turn into the catalogue's English text.
    EXPECT_EQ("TextLabel", message->text().toStdString());
    EXPECT_EQ(Qt::AlignCenter, message->alignment());
    EXPECT_FALSE(message->wordWrap());
    auto* button = window.findChild<QPushButton*>(QStringLiteral("AbortOKActionButton"));
    EXPECT_EQ("Cancel", button->text().toStdString());
    struct FontRow
    {
        QWidget* widget;
        int pixelSize;
    };
    for (const FontRow& f : {FontRow{message, 20}, FontRow{button, 16}})
    {
        EXPECT_EQ(f.pixelSize, f.widget->font().pixelSize())
            << f.widget->objectName().toStdString();
        EXPECT_EQ(QFont::Thin, f.widget->font().weight());
        EXPECT_EQ(QFont::PreferAntialias, f.widget->font().styleStrategy());
    }
    EXPECT_FALSE(window.isVisible());
}

TEST(NDWorkingIndicationAndCancelWindow, TheLoaderTurnsFromConstructionAndIsBackAt0After24Ticks)
{
    NDWorkingIndicationAndCancelWindow window(nullptr);
    QTimer* timer = window.GetRotationTimer();
    ASSERT_NE(nullptr, timer);
    EXPECT_TRUE(timer->isActive());
    EXPECT_FALSE(timer->isSingleShot());
    // A literal, not the class constant, so that a changed constant makes the test fail.
    EXPECT_EQ(50, timer->interval());
    EXPECT_EQ(0, window.GetRotationAngle());
    // The tick drives the turn: a real tick, then 23 more by hand.
    ASSERT_TRUE(NDTestWaitUntil([&] { return window.GetRotationAngle() != 0; }, 20000));
    // Stopped before the angle is read, so that timer ticks cannot mix with the turns made by hand
    // below.
    timer->stop();
    // Several ticks may have passed before the wait noticed the first, so the start is read back
    // instead of assumed to be 15; the next check asks just for a multiple of the step.
    int expected = window.GetRotationAngle();
    EXPECT_EQ(0, expected % 15);
    for (int tick = 0; tick < 24; ++tick)
    {
        // The remainder restates the wrap independently of the slot: after 345 comes 360 % 360 =
        // 0.
        expected = (expected + 15) % 360;
        window.OnLoaderImageRotation();
        ASSERT_EQ(expected, window.GetRotationAngle()) << "tick " << tick;
    }
    // From 0: 15, 30, ... 345, 0.
    while (window.GetRotationAngle() != 0) window.OnLoaderImageRotation();
    for (int tick = 1; tick <= 24; ++tick)
    {
        window.OnLoaderImageRotation();
        EXPECT_EQ(tick == 24 ? 0 : tick * 15, window.GetRotationAngle());
    }
}

TEST(NDWorkingIndicationAndCancelWindow, EveryClickEmitsAndTheWindowStays)
{
    NDWorkingIndicationAndCancelWindow window(nullptr);
    window.show();
    QSignalSpy clicked(&window, &NDWorkingIndicationAndCancelWindow::ButtonClicked);
    auto* button = window.findChild<QPushButton*>(QStringLiteral("AbortOKActionButton"));
    // Three clicks in a row show that the first one neither disables the button nor hides the
    // window; either would leave the spy with fewer than three signals.
    for (int i = 0; i < 3; ++i) QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(3, clicked.size());
    EXPECT_TRUE(window.isVisible());
    window.SetMessage(QStringLiteral("Joining\u2026"));
    EXPECT_EQ(QStringLiteral("Joining\u2026"), window.GetMessage());
    window.SetButtonText(QStringLiteral("OK"));
    EXPECT_EQ("OK", button->text().toStdString());
}

// The message label never wraps and never grows: a long text is cut at its edges.
TEST(NDWorkingIndicationAndCancelWindow, ALongMessageIsCutAtTheLabelsEdges)
{
    NDWorkingIndicationAndCancelWindow window(nullptr);
    window.show();
    auto* message = window.findChild<QLabel*>(QStringLiteral("Message"));
    window.SetMessage(QString(200, QLatin1Char('W')));
    // Lets any pending relayout run first, so that a label or window that grew with the text would
    // be caught by the geometry checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(QRect(16, 274, 323, 33), message->geometry());
    EXPECT_EQ(QSize(357, 397), window.size());
    EXPECT_FALSE(message->wordWrap());
    // Shows that the text really is too wide for the label; without this the unchanged geometry
    // would prove nothing.
    EXPECT_GT(message->sizeHint().width(), message->width());
}

// The cache is a fixture member, so it exists before the test body creates its window and is
// destroyed after that window is gone.
class NDWorkingIndicationAndCancelWindowX11 : public ::testing::Test
{
protected:
    NDTestImageCache cache;
};

TEST_F(NDWorkingIndicationAndCancelWindowX11, HintsSizeAndALoaderThatTurnsOnScreen)
{
    NDWorkingIndicationAndCancelWindow window(nullptr);
    // A picture with one coloured corner, so that a turn shows.
    QImage picture(57, 57, QImage::Format_ARGB32);
    picture.fill(Qt::white);
    // The temporary painter ends with this statement, so the picture is no longer being painted on
    // when it is saved.
    QPainter(&picture).fillRect(0, 0, 28, 28, Qt::red);
    const QString path = QDir::temp().filePath(QStringLiteral("loader-corner.png"));
    ASSERT_TRUE(picture.save(path));
    auto* loader = window.findChild<NDImageWidget*>(QStringLiteral("loaderImage"));
    // Replaces the picture set by the constructor before the window is first shown, so both
    // captures below show the marked one.
    loader->SetImage(path);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    ASSERT_NO_FATAL_FAILURE(NDExpectNoDecorations(window));
    // The window manager sets this state in its own time after the window is mapped, so the test
    // polls for it.
    ASSERT_TRUE(NDTestWaitUntil(
        [&] {
            return NDXProbe::Window(&window).netWmState.contains(
                QStringLiteral("_NET_WM_STATE_ABOVE"));
        },
        20000));
    const NDXWindowInfo info = NDXProbe::Window(&window);
    EXPECT_EQ(QSize(357, 397), info.size);
    // Equal minimum and maximum size hints are how a window tells an X window manager that it has
    // a fixed size.
    EXPECT_TRUE(
        info.normalHints.contains(QStringLiteral("program specified minimum size: 357 by 397")))
        << info.normalHints.toStdString();
    EXPECT_TRUE(
        info.normalHints.contains(QStringLiteral("program specified maximum size: 357 by 397")))
        << info.normalHints.toStdString();

    // Two captures of the loader's place, some ticks apart, differ.
    const QRect place(150, 200, 57, 57);
    NDXProbe probe;
    ASSERT_TRUE(probe.Capture(&window));
    const QImage first = probe.Captured().copy(place);
    // Read after the first capture: the wait below then needs both a later angle and a picture
    // that differs from that capture.
    const int angle = window.GetRotationAngle();
    ASSERT_TRUE(NDTestWaitUntil(
        [&]
        {
            // qWait() runs the event loop, so the rotation timer keeps ticking: 100 ms is about
            // two ticks of 50 ms, or 30 degrees. A poll that still finds the same picture simply
            // tries again until the timeout.
            QTest::qWait(100);
            return window.GetRotationAngle() != angle && probe.Capture(&window) &&
                   probe.Captured().copy(place) != first;
        },
        20000));
}
}  // namespace
