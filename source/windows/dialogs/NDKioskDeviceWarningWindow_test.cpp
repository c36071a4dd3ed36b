// The kiosk-mode alert: its form as typed from its description, the button's two roles, close
// requests that leave it open, centring on every show, and the controller's device-lost road.

#include "NDKioskDeviceWarningWindow.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "NDCallPromptTestSupport.h"
#include "NDConfigurationWindow.h"
#include "NDController.h"
#include "NDControllerTestSupport.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponseDeviceChanged.h"
#include "NDShellTestSupport.h"
#include "NDTestSupport.h"
#include "NDTestWindowManager.h"
#include "NDXProbe.h"

namespace
{
// An upper limit for conditions that a timer or the window system brings about, not a fixed delay.
constexpr int kKioskWaitMs = 20000;

// Works out the position independently of the window's own centring code. A screen of 1920 by 1080
// and a window of 400 by 228 give (760, 426).
QPoint KioskCentreOfPrimaryScreen(const QWidget& window)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    return QPoint((screen.width() - window.width()) / 2, (screen.height() - window.height()) / 2);
}
}  // namespace

TEST(NDKioskWarning, FormFlagsAndTexts)
{
    NDKioskDeviceWarningWindow window(nullptr);
    EXPECT_EQ("NDKioskDeviceWarningWindow", window.objectName().toStdString());
    EXPECT_EQ(QSize(400, 228), window.size());
    EXPECT_EQ(QSize(400, 228), window.minimumSize());
    EXPECT_EQ(QSize(400, 229), window.maximumSize());
    // Compared as a whole, so an additional flag fails as well as a missing one.
    EXPECT_EQ(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint,
              window.windowFlags());
    EXPECT_EQ("Kiosk Mode Alert", window.windowTitle().toStdString());
    // Name, class, parent and place of each child. An empty rectangle means that the layout
    // decides the size, so the geometry is not compared.
    const struct
    {
        const char* name;
        const char* className;
        const char* parent;
        QRect geometry;
    } widgets[] = {
        {"CallWindowClient", "QWidget", "NDKioskDeviceWarningWindow", QRect()},
        {"AbortOKActionButton", "QPushButton", "CallWindowClient", QRect(140, 180, 120, 40)},
        {"OutgoingCallText", "QLabel", "CallWindowClient", QRect(20, 90, 361, 71)},
        {"NabroLogo", "NDImageWidget", "CallWindowClient", QRect(130, 20, 151, 50)},
    };
    for (const auto& w : widgets)
    {
        SCOPED_TRACE(w.name);
        auto* widget = window.findChild<QWidget*>(QString::fromLatin1(w.name));
        ASSERT_NE(nullptr, widget);
        // Accepts subclasses too, unlike a comparison of class names.
        EXPECT_TRUE(widget->inherits(w.className));
        EXPECT_EQ(w.parent, widget->parentWidget()->objectName().toStdString());
        if (!w.geometry.isNull())
        {
            EXPECT_EQ(w.geometry, widget->geometry());
        }
    }
    auto* client = window.findChild<QWidget*>(QStringLiteral("CallWindowClient"));
    EXPECT_EQ(QSizePolicy::Expanding, client->sizePolicy().horizontalPolicy());
    EXPECT_EQ(QSizePolicy::Expanding, client->sizePolicy().verticalPolicy());
    auto* layout = window.layout();
    ASSERT_NE(nullptr, layout);
    EXPECT_EQ("horizontalLayout", layout->objectName().toStdString());
    EXPECT_EQ(0, layout->spacing());
    EXPECT_EQ(QMargins(0, 0, 0, 0), layout->contentsMargins());
    auto* logo = window.findChild<QWidget*>(QStringLiteral("NabroLogo"));
    EXPECT_EQ(QSize(151, 50), logo->minimumSize());
    EXPECT_EQ(QSize(151, 50), logo->maximumSize());
    auto* text = window.findChild<QLabel*>(QStringLiteral("OutgoingCallText"));
    EXPECT_EQ("TextLabel", text->text().toStdString());
    EXPECT_TRUE(text->wordWrap());
    EXPECT_EQ(Qt::AlignCenter, text->alignment());
    EXPECT_EQ("Devices...", window.GetButtonText().toStdString());
    window.SetMessage(QStringLiteral("Lost"));
    EXPECT_EQ("Lost", text->text().toStdString());
}

TEST(NDKioskWarning, TheButtonsTwoRoles)
{
    // A new window for each pass, since SetButtonText offers no way back to the first role.
    for (bool second : {false, true})
    {
        SCOPED_TRACE(second ? "after SetButtonText" : "fresh");
        NDKioskDeviceWarningWindow window(nullptr);
        // Both signals are watched in both passes, so a click that emitted the old signal along
        // with the new one would be noticed. Expected counts are 1 and 0 for a fresh window, 0 and
        // 1 after SetButtonText.
        QSignalSpy devices(&window, &NDKioskDeviceWarningWindow::GoToDevices);
        QSignalSpy dismiss(&window, &NDKioskDeviceWarningWindow::Dismiss);
        if (second)
            window.SetButtonText(QStringLiteral("OK"));
        window.show();
        auto* button = window.findChild<QPushButton*>(QStringLiteral("AbortOKActionButton"));
        ASSERT_NE(nullptr, button);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(second ? 0 : 1, devices.count());
        EXPECT_EQ(second ? 1 : 0, dismiss.count());
        EXPECT_EQ(second ? "OK" : "Devices...", button->text().toStdString());
        // The window leaves the screen only when its owner acts.
        EXPECT_TRUE(window.isVisible());
    }
}

TEST(NDKioskWarning, CloseRequestsLeaveItOpenAndEveryShowCentresIt)
{
    NDKioskDeviceWarningWindow window(nullptr);
    window.show();
    EXPECT_EQ(KioskCentreOfPrimaryScreen(window), window.pos());
    // close() returns false when the window ignores the close event.
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    // Sent straight to the window, so the check does not depend on which widget has the keyboard
    // focus.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &escape);
    EXPECT_TRUE(window.isVisible());
    // Moved away and shown again: back in the middle.
    window.hide();
    // Moved while hidden, to a place that is surely not the centre, so only the next show can
    // bring it back.
    window.move(7, 9);
    window.show();
    EXPECT_EQ(KioskCentreOfPrimaryScreen(window), window.pos());
}

TEST(NDKioskWarning, DeviceLostThroughTheController)
{
    NDTestEnglishCatalogue english;
    ASSERT_TRUE(english.Loaded());
    const int liveBefore = NDRequestResponseLiveCount();
    NDRecordingBridge* bridge = nullptr;
    auto* controller =
        new NDController(nullptr, [&bridge] { return bridge = new NDRecordingBridge; });
    {
        auto* lost = new NDRequestResponseDeviceChanged();
        lost->SetState(2);
        lost->SetDeviceName(QStringLiteral("Cam1"));
        controller->OnPlugInResponse(lost);
        // A QPointer turns null when the window is deleted, which the end of this block relies on;
        // a plain pointer would dangle.
        QPointer<NDKioskDeviceWarningWindow> window = controller->GetKioskWarningWindow();
        ASSERT_FALSE(window.isNull());
        EXPECT_FALSE(window->isVisible());
        // The 6000 ms delay, run sooner.
        auto* delay = window->findChild<QTimer*>(QStringLiteral("KioskWarningDelay"));
        ASSERT_NE(nullptr, delay);
        // Checked before the next line, because start(1) overwrites the interval.
        EXPECT_EQ(6000, delay->interval());
        delay->start(1);
        ASSERT_TRUE(NDTestWaitUntil([&] { return window->isVisible(); }, kKioskWaitMs));
        EXPECT_EQ(KioskCentreOfPrimaryScreen(*window), window->pos());
        EXPECT_EQ(
            "Kiosk mode device Cam1 has been lost. Awaiting its recovery, you may select another "
            "device by clicking the button below.",
            window->GetMessage().toStdString());
        // The click goes through the first role, GoToDevices: the controller opens the
        // configuration window at row 2 and gives up the alert.
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("AbortOKActionButton")),
                          Qt::LeftButton);
        NDConfigurationWindow* configuration = controller->GetConfigurationWindow();
        ASSERT_NE(nullptr, configuration);
        EXPECT_TRUE(configuration->isVisible());
        EXPECT_EQ(2, configuration->GetSectionRow());
        // Deferred deletions normally wait for the event loop. This carries them out now, so that
        // the pointer can be checked at once.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(window.isNull());
    }
    // These windows go before the controller does, and the deferred deletions are run once more
    // after it, so that requests they hold are released before the final count.
    NDTestDeleteLongLivedWindows(controller);
    delete controller;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
}

namespace
{
// Gives the tests that need a window manager a suite name of their own.
class NDKioskWarningX11 : public NDWindowManagerTest
{
};

// Counts the close requests the window was sent.
class KioskCloseCounter : public QObject
{
public:
    // Returning false lets the event travel on to the window, whose own closeEvent is what is
    // being tested.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Close)
            ++closes;
        return false;
    }
    int closes = 0;
};
}  // namespace

// Frameless and above the others as the X server and the window manager see it; the window
// manager's close request leaves it mapped.
TEST_F(NDKioskWarningX11, FramelessAboveAndNotClosedByTheWindowManager)
{
    NDKioskDeviceWarningWindow window(nullptr);
    // Destroyed before the window, which is allowed: Qt forgets an event filter when its object
    // goes.
    KioskCloseCounter counter;
    window.installEventFilter(&counter);
    ASSERT_TRUE(NDTestWindowManager::ShowMapped(&window));
    ASSERT_NO_FATAL_FAILURE(NDExpectNoDecorations(window));
    // The window manager sets this property in its own time after the window is mapped, hence the
    // polling.
    EXPECT_TRUE(NDTestWaitUntil(
        [&] {
            return NDXProbe::Window(&window).netWmState.contains(
                QStringLiteral("_NET_WM_STATE_ABOVE"));
        },
        kKioskWaitMs));

    // wmctrl finds the window by its title and asks for it to be closed, so the title must match
    // the one the constructor sets. A null result means that the program could not be run.
    ASSERT_FALSE(NDXProbe::Run(QStringLiteral(ND_TEST_WMCTRL),
                               {QStringLiteral("-c"), QStringLiteral("Kiosk Mode Alert")})
                     .isNull());
    // The request arrives asynchronously. Checking visibility before it has been delivered would
    // pass without testing anything.
    ASSERT_TRUE(NDTestWaitUntil([&] { return counter.closes > 0; }, kKioskWaitMs));
    EXPECT_TRUE(window.isVisible());
    // Asks the X server itself, since isVisible() reports only Qt's view of the window.
    const QString state = NDXProbe::Run(QStringLiteral(ND_TEST_XWININFO),
                                        {QStringLiteral("-id"), QString::number(window.winId())});
    EXPECT_TRUE(state.contains(QLatin1String("Map State: IsViewable"))) << state.toStdString();
}
