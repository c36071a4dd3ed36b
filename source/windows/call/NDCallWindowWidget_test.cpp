// The status indicator offscreen: its blink stepped by hand through the public tick slot, past
// its end. Its window on the X server is in NDCallWindowPeripheryX11_test.cpp.

#include "NDCallWindowWidget.h"

#include <gtest/gtest.h>

#include "NDToolbarTestSupport.h"

namespace
{
TEST(NDCallWindowWidget, ASteppedBlinkEndsOnceAndLaterStepsFindNoTimer)
{
    NDTestImageCache cache;
    NDTestServePicture(cache.manager, QStringLiteral(":images/test_indicator.png"), {8, 8},
                       QColor(10, 20, 30));
    // A blink whose timer never fires by itself.
    NDCallWindowWidget indicator(QStringLiteral(":images/test_indicator.png"), QString(), nullptr,
                                 600000, false);
    EXPECT_EQ(indicator.sizeHint(), QSize(8, 8));
    indicator.Blink(2);
    const struct
    {
        bool hidden;
        bool blinking;
    } steps[] = {{true, true}, {false, true}, {false, false}, {false, false}, {false, false}};
    for (size_t i = 0; i < std::size(steps); ++i)
    {
        SCOPED_TRACE(i + 1);
        indicator.OnTimerTick();
        EXPECT_EQ(indicator.GetTickCount(), static_cast<int>(i + 1));
        EXPECT_EQ(indicator.IsHiddenPhase(), steps[i].hidden);
        EXPECT_EQ(indicator.IsBlinking(), steps[i].blinking);
    }
}
}  // namespace
