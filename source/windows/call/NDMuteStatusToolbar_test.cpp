// The mute status strip offscreen: its indicators by muted device and their order, what a press
// and a move do, and a press without an owner and with one. Its window on the X server is in
// NDCallWindowPeripheryX11_test.cpp.

#include "NDMuteStatusToolbar.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <vector>

#include "NDCallWindow.h"
#include "NDController.h"
#include "NDTestSupport.h"
#include "NDToolbarTestSupport.h"

namespace
{
// Three plain colours that differ clearly, so that counting pixels of one colour tells which
// picture an indicator drew.
const QColor kMicrophone(200, 40, 40);
const QColor kCamera(40, 160, 40);
const QColor kSpeaker(40, 60, 200);

class NDMuteStatusToolbarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NDTestServePicture(cache.manager, QStringLiteral(":images/CallWindow/microphoneMute.png"),
                           {32, 32}, kMicrophone);
        NDTestServePicture(cache.manager, QStringLiteral(":images/CallWindow/cameraMute.png"),
                           {32, 32}, kCamera);
        NDTestServePicture(cache.manager, QStringLiteral(":images/CallWindow/speakerMute.png"),
                           {32, 32}, kSpeaker);
        // The installed function is static and captures this fixture, so it must not outlive it:
        // TearDown clears it again.
        NDMuteStatusToolbar::SetFrontBringer([this] { ++broughtToFront; });
    }

    void TearDown() override { NDMuteStatusToolbar::SetFrontBringer(nullptr); }

    // The strip's indicators in row order.
    static std::vector<NDToolBarButton*> Indicators(const NDMuteStatusToolbar& strip)
    {
        std::vector<NDToolBarButton*> found;
        for (int i = 0; i < strip.layout()->count(); ++i)
            if (auto* button = qobject_cast<NDToolBarButton*>(strip.layout()->itemAt(i)->widget()))
                found.push_back(button);
        return found;
    }

    // Counts the records of one level whose message begins with the text; rfind with position 0
    // matches at the start and nowhere else.
    size_t Logged(const std::string& text, uint32_t level) const
    {
        size_t found = 0;
        for (const NDTestLogRecord& record : log.Records("AppGui"))
            if (record.level == level && record.message.rfind(text, 0) == 0)
                ++found;
        return found;
    }

    NDTestImageCache cache;
    NDTestLogCapture log;
    int broughtToFront = 0;
};

TEST_F(NDMuteStatusToolbarTest, OneIndicatorPerMutedDeviceInTheirOrder)
{
    // Each row gives the flags and what must follow from them. With all three muted the ids are
    // 15, 16, 14, which shows that the order is that of the devices and not a sort by id.
    const struct
    {
        bool microphone, camera, speaker;
        std::vector<uint> ids;
        std::vector<uint> states;
        std::vector<QColor> pictures;
        const char* line;
    } cases[] = {
        {false,
         true,
         false,
         {16},
         {37},
         {kCamera},
         "Creating mute status toolbar with Microphone muted= 0, Camera muted= 1, Speaker muted=0"},
        {true,
         true,
         true,
         {15, 16, 14},
         {36, 37, 38},
         {kMicrophone, kCamera, kSpeaker},
         "Creating mute status toolbar with Microphone muted= 1, Camera muted= 1, Speaker muted=1"},
        {true,
         false,
         true,
         {15, 14},
         {36, 38},
         {kMicrophone, kSpeaker},
         "Creating mute status toolbar with Microphone muted= 1, Camera muted= 0, Speaker muted=1"},
        {false,
         false,
         false,
         {},
         {},
         {},
         "Creating mute status toolbar with Microphone muted= 0, Camera muted= 0, Speaker muted=0"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        // The log capture lives for the whole test, so the check is on growth by one and not on a
        // total.
        const size_t before = Logged(c.line, RUX_LOG_DEBUG);
        NDMuteStatusToolbar strip(nullptr, false, true);
        strip.SetupMuteStatusToolbar(c.microphone, c.camera, c.speaker);
        EXPECT_EQ(Logged(c.line, RUX_LOG_DEBUG), before + 1);
        // The hint is the same 32 x 32 for no, one, two and three indicators, as they are still
        // hidden at this point.
        EXPECT_EQ(strip.sizeHint(), QSize(32, 32));
        const std::vector<NDToolBarButton*> indicators = Indicators(strip);
        // Fatal on a mismatch, because the loop below indexes the expected lists by the position
        // of the indicator found.
        ASSERT_EQ(indicators.size(), c.ids.size());
        for (size_t i = 0; i < indicators.size(); ++i)
        {
            NDToolBarButton* indicator = indicators[i];
            EXPECT_EQ(indicator->GetId(), c.ids[i]);
            EXPECT_EQ(indicator->GetStateId(), c.states[i]);
            EXPECT_EQ(indicator->toolTip(), QString());
            EXPECT_TRUE(indicator->testAttribute(Qt::WA_TransparentForMouseEvents));
            EXPECT_TRUE(indicator->testAttribute(Qt::WA_NoSystemBackground));
            EXPECT_TRUE(indicator->testAttribute(Qt::WA_ShowWithoutActivating));
            // Hidden until the animated show, like every button of a floating toolbar.
            EXPECT_TRUE(indicator->isHidden());
            // The picture, whole, at rest and pressed alike.
            EXPECT_EQ(NDTestCountColour(NDTestGrab(*indicator), c.pictures[i]), 32 * 32);
            EXPECT_EQ(strip.GetButton(c.ids[i]), indicator);
        }
    }

    // A second call adds behind the first and removes nothing.
    NDMuteStatusToolbar strip(nullptr, false, true);
    strip.SetupMuteStatusToolbar(false, true, false);
    strip.SetupMuteStatusToolbar(true, false, true);
    // Camera (16) comes from the first call; microphone (15) and speaker (14) follow from the
    // second, so the device order holds within one call and not across calls.
    std::vector<uint> ids;
    for (NDToolBarButton* indicator : Indicators(strip)) ids.push_back(indicator->GetId());
    EXPECT_EQ(ids, (std::vector<uint>{16, 15, 14}));
}

TEST_F(NDMuteStatusToolbarTest, PressesBringTheCallWindowForwardAndMovesAreSwallowed)
{
    auto owned = std::make_unique<NDMuteStatusToolbar>(nullptr, false, true);
    NDMuteStatusToolbar* strip = owned.get();
    strip->SetupMuteStatusToolbar(true, true, true);
    // Watches for a button click that must not come: a press on the strip is no click on an
    // indicator.
    QSignalSpy clicked(strip, &NDFloatingToolbar::ButtonClicked);
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton})
    {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10),
                          strip->mapToGlobal(QPointF(10, 10)), button, button, Qt::NoModifier);
        // A new mouse event starts out accepted; it is set to ignored first, so that finding it
        // accepted afterwards proves that the handler did it.
        press.ignore();
        QApplication::sendEvent(strip, &press);
        EXPECT_TRUE(press.isAccepted());
    }
    // One for the left and one for the right button: the handler does not look at which button was
    // pressed.
    EXPECT_EQ(broughtToFront, 2);
    // With a button held, so that the toolkit delivers a move to a widget without tracking.
    QMouseEvent move(QEvent::MouseMove, QPointF(12, 12), strip->mapToGlobal(QPointF(12, 12)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    move.ignore();
    QApplication::sendEvent(strip, &move);
    EXPECT_TRUE(move.isAccepted());
    EXPECT_EQ(clicked.count(), 0);

    // Bare: no activity timer, whatever time-out a show asks for.
    strip->ShowToolbar(true, 1);
    EXPECT_FALSE(strip->IsActivityTimerActive());
}

TEST_F(NDMuteStatusToolbarTest, WithoutAnOwnerAPressOnlyLogs)
{
    // Takes out the counter installed by SetUp, so that the press runs the default path; with no
    // owner passed, that path finds null.
    NDMuteStatusToolbar::SetFrontBringer(nullptr);
    NDMuteStatusToolbar strip(nullptr, false, true);
    // The handler does not read the position, so any point will do, and the global one need not
    // match the strip's place.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&strip, &press);
    EXPECT_EQ(Logged("No controller to bring the call window to the front", RUX_LOG_ERROR), 1u);
    // The counter of SetUp must stay at zero, or the function would still have been installed.
    EXPECT_EQ(broughtToFront, 0);
}

// The strip asks the owner the call window handed it: in a call, the owner's call window comes
// up.
TEST_F(NDMuteStatusToolbarTest, APressBringsTheOwnersCallWindowForward)
{
    // Without the counter in the way, the press has to go through the owner.
    NDMuteStatusToolbar::SetFrontBringer(nullptr);
    NDController controller(nullptr);
    ASSERT_NE(controller.GetCallWindow(), nullptr);
    controller.SetActionState(ND_CONTROLLER_ACTION_STATE_IN_ROOM);
    // The window must be hidden beforehand, or its being visible at the end would prove nothing
    // about the press.
    ASSERT_FALSE(controller.GetCallWindow()->isVisible());
    // Declared after the controller, so the strip is destroyed first and its owner outlives it.
    NDMuteStatusToolbar strip(nullptr, false, true, &controller);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&strip, &press);
    EXPECT_TRUE(controller.GetCallWindow()->isVisible());
    // No error line: the press found its owner and did not end in the null branch.
    EXPECT_EQ(Logged("No controller to bring the call window to the front", RUX_LOG_ERROR), 0u);
}

}  // namespace
