// The hidden diagnostic dialogs as a user meets them on the test's X server with a window manager:
// opened from the configuration window, typed into with xdotool, read from outside with xwininfo,
// xprop and AT-SPI; the requests reach the recording bridge behind the real controller.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <vector>

#include "NDAtspiReader.h"
#include "NDConfigurationWindow.h"
#include "NDConfigureLogStringWindow.h"
#include "NDController.h"
#include "NDControllerTestSupport.h"
#include "NDDevSettings.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponseLogControl.h"
#include "NDRequestTypes.h"
#include "NDSettings.h"
#include "NDTestWindowManager.h"
#include "NDXProbe.h"

namespace
{
constexpr int kWaitMs = 20000;

class NDDiagnosticDialogsAtspiX11 : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { NDTestWindowManager::Start(); }
    static void TearDownTestSuite() { NDTestWindowManager::Stop(); }
    void SetUp() override
    {
        ASSERT_TRUE(NDTestWindowManager::WaitReady());
        NDSettings()->clear();
        liveBefore = NDRequestResponseLiveCount();
        controller = new NDController(nullptr, [this] { return bridge = new NDRecordingBridge; });
    }
    void TearDown() override
    {
        if (bridge != nullptr)
            for (NDRequestResponse* request : bridge->TakeRequests()) delete request;
        NDTestDeleteLongLivedWindows(controller);
        delete controller;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
        NDSettings()->clear();
    }

    // The configuration window's hidden key, typed as a user: Control, then the letter.
    void HiddenKey(const QString& letter)
    {
        NDConfigurationWindow* configuration = controller->GetConfigurationWindow();
        ASSERT_NE(nullptr, configuration);
        configuration->activateWindow();
        if (!QTest::qWaitFor([&] { return configuration->isActiveWindow(); }, 5000))
        {
            ASSERT_TRUE(NDXProbe::MouseMove(configuration, QPoint(5, 5)) && NDXProbe::Click());
            ASSERT_TRUE(QTest::qWaitFor([&] { return configuration->isActiveWindow(); }, kWaitMs));
        }
        ASSERT_FALSE(NDXProbe::Run(QStringLiteral(ND_TEST_XDOTOOL),
                                   {QStringLiteral("keydown"), QStringLiteral("Control_L")})
                         .isNull());
        ASSERT_FALSE(NDXProbe::Run(QStringLiteral(ND_TEST_XDOTOOL),
                                   {QStringLiteral("keyup"), QStringLiteral("Control_L")})
                         .isNull());
        ASSERT_TRUE(NDXProbe::Key(letter));
    }
    // Moves the pointer onto the widget and clicks it.
    static bool ClickInto(QWidget* widget)
    {
        return NDXProbe::MouseMove(widget, widget->rect().center()) && NDXProbe::Click();
    }

    int liveBefore = 0;
    NDRecordingBridge* bridge = nullptr;
    NDController* controller = nullptr;
};
}  // namespace

TEST_F(NDDiagnosticDialogsAtspiX11, TheLogFilterAndTheDeveloperSettingsAsAUserMeetsThem)
{
    controller->OnShowConfigurationWindow();
    ASSERT_TRUE(NDTestWindowManager::ShowMapped(controller->GetConfigurationWindow()));

    // The log filter maps with its title and fixed size; the typed text goes out on OK.
    HiddenKey(QStringLiteral("d"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            return controller->GetConfigureLogStringWindow() != nullptr &&
                   controller->GetConfigureLogStringWindow()->isVisible();
        },
        kWaitMs));
    NDConfigureLogStringWindow* filter = controller->GetConfigureLogStringWindow();
    ASSERT_NE(nullptr, filter);
    ASSERT_TRUE(NDTestWindowManager::ShowMapped(filter));
    const NDXWindowInfo info = NDXProbe::Window(filter);
    ASSERT_TRUE(info.valid);
    EXPECT_EQ(QStringLiteral("Log Filter"), info.netWmName);
    EXPECT_EQ(QSize(391, 172), info.size);
    EXPECT_TRUE(info.normalHints.contains(QStringLiteral("minimum size: 391 by 172")))
        << info.normalHints.toStdString();
    EXPECT_TRUE(info.normalHints.contains(QStringLiteral("maximum size: 391 by 172")))
        << info.normalHints.toStdString();
    auto* edit = filter->findChild<QLineEdit*>(QStringLiteral("LogStringEdit"));
    ASSERT_TRUE(ClickInto(edit));
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->hasFocus(); }, kWaitMs));
    ASSERT_TRUE(NDXProbe::Type(QStringLiteral("DEBUG@AppGui")));
    EXPECT_EQ(QStringLiteral("DEBUG@AppGui"), edit->text());
    ASSERT_TRUE(
        ClickInto(filter->findChild<QPushButton*>(QStringLiteral("ConfigLogStringApplyButton"))));
    // The configuration window's own page reads go on arriving one at a time meanwhile.
    const auto logControls = [&]
    {
        std::vector<NDRequestResponseLogControl*> found;
        for (const auto& entry : bridge->Requests())
            if (entry.request->GetRequestType() == ND_REQUEST_TYPE_LOG_CONTROL)
                found.push_back(static_cast<NDRequestResponseLogControl*>(entry.request));
        return found;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !logControls().empty(); }, kWaitMs));
    bridge->RunOnBridgeThread([] {});
    ASSERT_EQ(1u, logControls().size());
    auto* control = logControls()[0];
    EXPECT_EQ(0, control->GetOperation());
    EXPECT_EQ(QStringLiteral("DEBUG@AppGui"), control->GetLogFilter());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !filter->isVisible(); }, kWaitMs));

    // The developer settings: the code typed and "Enter" clicked show the settings, which a
    // screen reader then finds.
    HiddenKey(QStringLiteral("u"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            return controller->GetDevSettingsWindow() != nullptr &&
                   controller->GetDevSettingsWindow()->isVisible();
        },
        kWaitMs));
    NDDevSettings* settings = controller->GetDevSettingsWindow();
    ASSERT_NE(nullptr, settings);
    ASSERT_TRUE(NDTestWindowManager::ShowMapped(settings));
    EXPECT_EQ(QStringLiteral("Some more setings"), NDXProbe::Window(settings).netWmName);
    // Locked, a screen reader finds "Enter" and none of the settings.
    QStringList shown;
    auto readShown = [&]
    {
        shown.clear();
        for (const QString& line : NDAtspiReadOwnTree(NDAtspiShowing::Appended))
            if (line.endsWith(QLatin1String("|1")))
                shown << line;
    };
    EXPECT_TRUE(QTest::qWaitFor(
        [&]
        {
            readShown();
            return shown.contains(QStringLiteral("push button|Enter||1"));
        },
        kWaitMs))
        << shown.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("label|SamlPortal||1")));
    auto* code = settings->findChild<QLineEdit*>(QStringLiteral("lineEditEnter"));
    ASSERT_TRUE(ClickInto(code));
    ASSERT_TRUE(QTest::qWaitFor([&] { return code->hasFocus(); }, kWaitMs));
    ASSERT_TRUE(NDXProbe::Type(NDDevSettings::DefaultAccessCode()));
    ASSERT_EQ(NDDevSettings::DefaultAccessCode(), code->text());
    ASSERT_TRUE(ClickInto(settings->findChild<QPushButton*>(QStringLiteral("pushButtonEnter"))));
    EXPECT_TRUE(QTest::qWaitFor(
        [&]
        { return settings->findChild<QWidget*>(QStringLiteral("SamlPortalEdit"))->isVisible(); },
        kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor(
        [&]
        {
            readShown();
            return shown.contains(QStringLiteral("label|SamlPortal||1"));
        },
        kWaitMs))
        << shown.join(QLatin1Char('\n')).toStdString();
    // The code field and "Enter" are gone from what it shows.
    EXPECT_FALSE(shown.contains(QStringLiteral("push button|Enter||1")))
        << shown.join(QLatin1Char('\n')).toStdString();
}
