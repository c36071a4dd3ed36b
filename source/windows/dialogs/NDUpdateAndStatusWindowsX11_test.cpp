// The update offer, the do-not-show-again message and the status window as real windows under
// Xvfb with a window manager, read from outside: sizes by xwininfo, state and type by xprop, the
// status icon from a capture of the screen, texts over AT-SPI; the check box clicked by xdotool
// and the offer closed through its title bar by wmctrl.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QListWidget>
#include <QResource>
#include <QTest>

#include "NDAtspiReader.h"
#include "NDCallPromptTestSupport.h"
#include "NDCheckBoxMessage.h"
#include "NDController.h"
#include "NDImageTestSupport.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDRequestResponseUserMessage.h"
#include "NDSettings.h"
#include "NDSoftwareUpdateWindow.h"
#include "NDStatusWindow.h"
#include "NDTestPath.h"
#include "NDTestWindowManager.h"
#include "NDXProbe.h"

namespace
{
// The host of this address, portal.example, is the first part of the opt-out value that the offer
// test writes and looks for, so the two have to change together.
constexpr const char* kInstallerAddress = "https://portal.example/dl/NabroDesktop.run";

// The window manager is started once for the suite, as all tests here need it; settings, resources
// and the count of live requests are handled per test.
class NDUpdateAndStatusWindowsAtspiX11 : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { NDTestWindowManager::Start(); }
    static void TearDownTestSuite() { NDTestWindowManager::Stop(); }
    void SetUp() override
    {
        ASSERT_TRUE(catalogue.Loaded());
        ASSERT_TRUE(NDTestWindowManager::WaitReady());
        ASSERT_TRUE(QResource::registerResource(NDTestPath(ND_TEST_PROGRAM_RCC)));
        // An opt-out left in the settings by an earlier run would hide the offer's check box and
        // change its height.
        NDSettings()->remove(QStringLiteral("upgrade"));
        // Compared again in TearDown, when the windows and controllers local to the test body are
        // already destroyed, so a request that nobody freed shows up as a difference.
        liveAtStart = NDRequestResponseLiveCount();
    }
    void TearDown() override
    {
        NDSettings()->remove(QStringLiteral("upgrade"));
        QResource::unregisterResource(NDTestPath(ND_TEST_PROGRAM_RCC));
        EXPECT_EQ(liveAtStart, NDRequestResponseLiveCount());
    }

    NDTestEnglishCatalogue catalogue;
    // The pictures of the image widgets and buttons load through it.
    NDTestImageCache images;
    size_t liveAtStart = 0;
};

// Whether every fully opaque pixel of the picture equals the capture at that place.
bool OpaqueMatchAt(const NDXProbe& probe, const QImage& picture, QPoint origin)
{
    // Pixels that are not fully opaque are skipped, since the screen shows them blended with
    // whatever lies behind. The others must match exactly, without tolerance. A picture without
    // pixels matches anywhere because the loops do not run, which is why the tests check the
    // picture's size first.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
        {
            const QColor want = picture.pixelColor(x, y);
            if (want.alpha() == 255 && probe.Pixel(origin.x() + x, origin.y() + y) != want)
                return false;
        }
    return true;
}

QImage ProgramPicture(const char* name)
{
    return QImage(QStringLiteral(":/images/") + QString::fromLatin1(name))
        .convertToFormat(QImage::Format_ARGB32);
}

bool AboveOthers(QWidget* window)
{
    // The state is read from the X server, where it appears some time after the window is shown,
    // so it is polled with Qt's events running, for up to 20 seconds.
    return QTest::qWaitFor(
        [&] {
            return NDXProbe::Window(window).netWmState.contains(
                QStringLiteral("_NET_WM_STATE_ABOVE"));
        },
        20000);
}

QSize SizeOnServer(QWidget* window)
{
    // The widget's own size() could already hold the requested value while the server still has
    // another one.
    return NDXProbe::Window(window).size;
}

TEST_F(NDUpdateAndStatusWindowsAtspiX11, UpdateOfferAboveSizedAndClosedThroughItsTitleBar)
{
    // The rounds do not depend on each other: the first removes the stored value before ticking
    // the box, and the second writes the value itself.
    for (bool optedOut : {false, true})
    {
        SCOPED_TRACE(optedOut ? "opted out" : "not opted out");
        if (optedOut)
            NDSettings()->setValue(QStringLiteral("upgrade/portal.example:3.6.3.017->3.7.0.005"),
                                   1);
        NDSoftwareUpdateWindow window(nullptr, QStringLiteral("3.7.0.005"),
                                      QString::fromLatin1(kInstallerAddress), true, false, false);
        // One counter serves all three signals, because the test only needs to know that closing
        // through the title bar emits none of them.
        int emitted = 0;
        for (auto signal :
             {&NDSoftwareUpdateWindow::InstallUpdatate, &NDSoftwareUpdateWindow::SkipUpdate})
            QObject::connect(&window, signal, [&] { ++emitted; });
        QObject::connect(&window, &NDSoftwareUpdateWindow::NotNowOnUpgrade, [&] { ++emitted; });
        window.show();
        ASSERT_TRUE(NDTestWindowManager::ShowMapped(&window));
        EXPECT_TRUE(AboveOthers(&window));
        // With the opt-out stored, the check box is hidden and the window is 20 pixels lower.
        const QSize expected = optedOut ? QSize(400, 380) : QSize(400, 400);
        EXPECT_TRUE(QTest::qWaitFor([&] { return SizeOnServer(&window) == expected; }, 20000))
            << SizeOnServer(&window).width() << " x " << SizeOnServer(&window).height();
        EXPECT_EQ(QString::fromUtf16(u"NabroDesktop\u2122"), NDXProbe::Window(&window).netWmName);
        if (optedOut)
        {
            EXPECT_TRUE(
                window.findChild<QCheckBox*>(QStringLiteral("DoNotShowAgainCheckBox"))->isHidden());
            continue;
        }
        // The logo as the program carries it, pixel for pixel in its place.
        const QImage logo = ProgramPicture("NDWindow/popup_nabro.png");
        // Checked before the comparison, because a logo that failed to load would be empty and
        // would match. At 282 pixels wide from x 58 it ends at 340 in the 400 pixel window.
        ASSERT_EQ(QSize(282, 93), logo.size());
        NDXProbe probe;
        // Captured anew on each poll, as a mapped window may not be painted yet.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return probe.Capture(&window) && OpaqueMatchAt(probe, logo, QPoint(58, 32)); },
            20000));
        // The user ticks the box with the pointer and closes the window from its title bar.
        NDSettings()->remove(QStringLiteral("upgrade"));
        auto* box = window.findChild<QCheckBox*>(QStringLiteral("DoNotShowAgainCheckBox"));
        // Ten pixels from the left edge at half height, to hit the box itself at the start of the
        // widget.
        ASSERT_TRUE(NDXProbe::MouseMove(box, QPoint(10, box->height() / 2)));
        ASSERT_TRUE(NDXProbe::Click());
        // The click travels through the X server and comes back as an event; closing before it
        // arrives would test an unticked box.
        ASSERT_TRUE(QTest::qWaitFor([&] { return box->isChecked(); }, 20000));
        // With -i wmctrl takes the window as a number instead of a title, and -c asks it to close,
        // which reaches Qt as an ordinary close event.
        ASSERT_FALSE(NDXProbe::Run(QStringLiteral(ND_TEST_WMCTRL),
                                   {QStringLiteral("-i"), QStringLiteral("-c"),
                                    QString::number(window.winId())})
                         .isNull());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 20000));
        EXPECT_EQ(0, emitted);
        EXPECT_TRUE(NDSettingsHasValue(QStringLiteral("upgrade"),
                                       QStringLiteral("portal.example:3.6.3.017->3.7.0.005")));
    }
}

TEST_F(NDUpdateAndStatusWindowsAtspiX11, CheckBoxMessageIsAToolWindowAboveOthers)
{
    NDCheckBoxMessage dialog(NDCheckBoxMessageDefs::ScheduledRoomWarning, QStringLiteral("m"),
                             QStringLiteral("c"));
    dialog.show();
    ASSERT_TRUE(NDTestWindowManager::ShowMapped(&dialog));
    EXPECT_TRUE(AboveOthers(&dialog));
    const QString type = NDXProbe::Run(QStringLiteral(ND_TEST_XPROP),
                                       {QStringLiteral("-id"), QString::number(dialog.winId()),
                                        QStringLiteral("_NET_WM_WINDOW_TYPE")});
    // Searched for instead of compared whole, since xprop prints the property's name too and a
    // window may list several types. Qt gives the utility type to tool windows on X11.
    EXPECT_TRUE(type.contains(QLatin1String("_NET_WM_WINDOW_TYPE_UTILITY"))) << type.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return SizeOnServer(&dialog) == QSize(400, 400); }, 20000));
    dialog.reject();
}

// Whether the icon stands at the start of the row: searched along its left 24 pixels, at every
// height of the row.
bool IconAtRowStart(const NDXProbe& probe, const QImage& icon, const QRect& row)
{
    // The icon may reach up to 8 pixels below the row: with a 32 pixel icon and a row of 40, dy
    // runs from 0 to 16. A row lower than 24 pixels leaves no position to try, and the result is
    // false.
    for (int dy = 0; dy + icon.height() <= row.height() + 8; ++dy)
        for (int dx = 0; dx < 24; ++dx)
            if (OpaqueMatchAt(probe, icon, row.topLeft() + QPoint(dx, dy)))
                return true;
    return false;
}

TEST_F(NDUpdateAndStatusWindowsAtspiX11, StatusWindowShowsTheInformationIconAndItsLinesReadAloud)
{
    // Declared before the window that is given its address, so it is destroyed after it.
    NDController controller(nullptr);
    NDStatusWindow window(nullptr, &controller);
    auto* change = new NDRequestResponseGetOrUpdateConfiguration();
    // With this type and kind, the two device names below give the line about Mic A and Mic B that
    // is expected at the end.
    change->SetGoucRequestType(7);
    change->SetDeviceEventKind(0);
    change->SetLostDeviceName(QStringLiteral("Mic A"));
    change->SetReplacementDeviceName(QStringLiteral("Mic B"));
    // The test does not free the two messages; the count in TearDown fails if they outlive the
    // window and the controller.
    window.OnAppendMessage(new NDRequestResponseUserMessage(2));
    window.OnAppendMessage(change);
    window.show();
    ASSERT_TRUE(NDTestWindowManager::ShowMapped(&window));

    const QImage icon = QImage(QStringLiteral(":/images/status_icon_info.png"))
                            .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(QSize(32, 32), icon.size());
    auto* list = window.findChild<QListWidget*>(QStringLiteral("listStatus"));
    const QRect itemRect = list->visualItemRect(list->item(0));
    // The list reports the item's rectangle in coordinates of its viewport, whereas the capture is
    // searched in those of the window.
    const QRect row(list->viewport()->mapTo(&window, itemRect.topLeft()), itemRect.size());
    NDXProbe probe;
    bool found = false;
    // Up to 20 captures with 250 ms after each miss, about 5 seconds of waiting in which Qt can
    // paint. A failed capture ends the test at once; only a missing icon is retried.
    for (int attempt = 0; attempt < 20 && !found; ++attempt)
    {
        ASSERT_TRUE(probe.Capture(&window));
        found = IconAtRowStart(probe, icon, row);
        if (!found)
            QTest::qWait(250);
    }
    EXPECT_TRUE(found) << "row at " << row.x() << "," << row.y() << " " << row.width() << " x "
                       << row.height();

    // The offer's texts and the status lines, as a screen reader gets them.
    NDSoftwareUpdateWindow offer(nullptr, QStringLiteral("3.7.0.005"),
                                 QString::fromLatin1(kInstallerAddress), true, true, false);
    offer.show();
    ASSERT_TRUE(NDTestWindowManager::ShowMapped(&offer));
    // Read once, after both windows are mapped, so that one list holds the texts of the offer and
    // of the status window.
    const QStringList seen = NDAtspiReadOwnTree();
    const QString all = seen.join(QLatin1String(" // "));
    auto has = [&](const QString& text)
    {
        // The text may be the second field or everything from the third on: "a|b|c|d" is compared
        // as "b" and as "c|d", so a text that itself contains a bar is still found whole.
        for (const QString& line : seen)
            if (line.section(QLatin1Char('|'), 1, 1) == text ||
                line.section(QLatin1Char('|'), 2) == text)
                return true;
        return false;
    };
    EXPECT_TRUE(has(QStringLiteral("Current Version - 3.6.3.017"))) << all.toStdString();
    // The doubled backslash expects the two characters backslash and n in the line read, not a
    // line break.
    EXPECT_TRUE(
        has(QStringLiteral("An updated NabroDesktop 3.7.0.005\\nis available. Would you "
                           "like to install it?")))
        << all.toStdString();
    EXPECT_TRUE(has(QStringLiteral("Do not show again for this version"))) << all.toStdString();
    EXPECT_TRUE(has(QStringLiteral("Mic A was lost. Using Mic B instead."))) << all.toStdString();
    EXPECT_TRUE(has(QStringLiteral("Message: Failed to connect (error 1001)")))
        << all.toStdString();
}
}  // namespace
