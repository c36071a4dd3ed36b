// The controlled window base: states copied from the controller and followed before the hooks
// run, the language hook, and the window without a controller.

#include "NDControlledWindowWidget.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "NDController.h"

namespace
{
// Records each hook with the value the window holds while the hook runs.
class RecordingWindow : public NDControlledWindowWidget
{
public:
    using NDControlledWindowWidget::NDControlledWindowWidget;

    void PortalStateChanged(NDControllerPortalState state) override
    {
        portalHooks.emplace_back(state, GetPortalState());
    }
    void ActionStateChanged(NDControllerActionState state) override
    {
        actionHooks.emplace_back(state, GetActionState());
    }
    void LocalizeUI() override { ++localized; }

    std::vector<std::pair<int, int>> portalHooks;
    std::vector<std::pair<int, int>> actionHooks;
    int localized = 0;
};
}  // namespace

TEST(NDControlledWindow, WithoutControllerKeepsZeroAndFollowsNothing)
{
    NDController controller(nullptr);
    RecordingWindow window(nullptr, nullptr);
    EXPECT_EQ(nullptr, window.GetController());
    EXPECT_EQ(ND_CONTROLLER_PORTAL_STATE_NONE, window.GetPortalState());
    EXPECT_EQ(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT, window.GetActionState());
    EXPECT_EQ(ND_LANGUAGE_NONE, window.GetLanguage());
    // Another controller's changes do not reach a window built without one.
    controller.OnPortalStateChanged(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN);
    controller.SetActionState(ND_CONTROLLER_ACTION_STATE_IN_ROOM);
    controller.OnLanguageChanged(ND_LANGUAGE_GERMAN);
    EXPECT_TRUE(window.portalHooks.empty());
    EXPECT_TRUE(window.actionHooks.empty());
    EXPECT_EQ(0, window.localized);
    EXPECT_EQ(ND_LANGUAGE_NONE, window.GetLanguage());
    window.OnLanguageChanged(ND_LANGUAGE_FRENCH);
    EXPECT_EQ(1, window.localized);
    EXPECT_EQ(ND_LANGUAGE_NONE, window.GetLanguage());
}

TEST(NDControlledWindow, StartsWithControllerStatesAndStoresBeforeHooks)
{
    NDController controller(nullptr);
    controller.SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE);
    controller.SetActionState(ND_CONTROLLER_ACTION_STATE_IN_OWN_ROOM);
    RecordingWindow window(nullptr, &controller);
    EXPECT_EQ(&controller, window.GetController());
    EXPECT_EQ(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE, window.GetPortalState());
    EXPECT_EQ(ND_CONTROLLER_ACTION_STATE_IN_OWN_ROOM, window.GetActionState());
    EXPECT_TRUE(window.portalHooks.empty());
    EXPECT_TRUE(window.actionHooks.empty());

    controller.SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGING_OUT);
    // Out of the call first: in a call the portal state does not move to 11-14.
    controller.SetActionState(ND_CONTROLLER_ACTION_STATE_CALLING_LEGACY);
    controller.SetPortalState(ND_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP);
    const std::vector<std::pair<int, int>> portal{{9, 9}, {14, 14}};
    const std::vector<std::pair<int, int>> action{{11, 11}};
    EXPECT_EQ(portal, window.portalHooks);
    EXPECT_EQ(action, window.actionHooks);
    EXPECT_EQ(0, window.localized);
}

TEST(NDControlledWindow, LanguageFollowsControllerAndHookRunsOnce)
{
    NDController controller(nullptr);
    RecordingWindow window(nullptr, &controller);
    EXPECT_EQ(controller.GetLanguage(), window.GetLanguage());
    // The controller connects its language signal when it makes a window.
    QObject::connect(&controller, &NDController::LanguageChanged, &window,
                     &NDControlledWindowWidget::OnLanguageChanged);
    for (NDLanguage language : {ND_LANGUAGE_GERMAN, ND_LANGUAGE_NONE, ND_LANGUAGE_RUSSIAN})
    {
        const int before = window.localized;
        controller.OnLanguageChanged(language);
        EXPECT_EQ(before + 1, window.localized);
        EXPECT_EQ(language, window.GetLanguage());
    }
    // Called directly, the hook runs and nothing is stored.
    window.OnLanguageChanged(ND_LANGUAGE_THAI);
    EXPECT_EQ(4, window.localized);
    EXPECT_EQ(ND_LANGUAGE_RUSSIAN, window.GetLanguage());
    EXPECT_EQ(ND_CONTROLLER_PORTAL_STATE_NONE, window.GetPortalState());
}
