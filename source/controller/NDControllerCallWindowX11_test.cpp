// The call window that the controller shows for an active conference, read from outside on the
// test's X server: its picture through ImageMagick's import and its title through xprop.

#include <gtest/gtest.h>

#include <QTest>

#include "NDCallWindow.h"
#include "NDConferenceTestSupport.h"
#include "NDController.h"
#include "NDCustomizationManager.h"
#include "NDXProbe.h"

TEST(NDControllerCallWindowX11, ActiveConferenceWindowIsTitledWithTheIndication)
{
    NDConferenceHarness h;
    h.SignIn();
    h.controller->SetActionState(ND_CONTROLLER_ACTION_STATE_JOINING_ROOM);
    h.Active(QStringLiteral("Weekly Sync"), true);
    NDCallWindow* window = h.controller->GetCallWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 5000));
    const QString expected =
        *NDCustomizationManager::GetProductNameWithTrademark() + QStringLiteral(" - Weekly Sync");

    NDXProbe probe;
    ASSERT_TRUE(probe.Capture(window));
    EXPECT_EQ(window->size(), probe.Captured().size());
    NDXWindowInfo info;
    EXPECT_TRUE(QTest::qWaitFor(
        [&]
        {
            info = NDXProbe::Window(window);
            return info.valid && info.netWmName == expected;
        },
        5000))
        << info.netWmName.toStdString();
    h.Drop();
}
