// A window's labels: copies appended, replaced in order and cleared under the labels mutex, and
// freed with the window.

#include <gtest/gtest.h>

#include "RuxTestAllocator.h"
#include "RuxWindowTestFixture.h"

namespace
{
class RuxWindowLabelsTest : public RuxUiTest
{
};

TEST_F(RuxWindowLabelsTest, AddSetAndClearKeepCopiesInOrder)
{
    RuxTestAllocator allocator;
    {
        RuxWindow window;
        ASSERT_TRUE(
            RuxWindowConstruct(&window, "Labels", 64, 48, nullptr, nullptr, allocator.get()));
        const RuxColor white = {255, 255, 255};
        RuxLabel labels[3];
        for (int i = 0; i < 3; ++i)
        {
            RuxLabelConstruct(&labels[i], i, 10 * i, 20, 30, allocator.get());
            RuxText run;
            RuxTextConstruct(&run, i == 1 ? "second" : "other", nullptr, &white, allocator.get());
            RuxLabelAddText(&labels[i], &run);
            RuxTextDestruct(&run);
        }
        const uint8_t rgba[4] = {1, 2, 3, 4};
        ASSERT_TRUE(RuxLabelSetImage(&labels[2], rgba, 1, 1));
        ASSERT_TRUE(RuxWindowAddLabel(&window, &labels[0]));
        ASSERT_TRUE(RuxWindowAddLabel(&window, &labels[0]));
        EXPECT_EQ(RuxVector_RuxLabelSize(&window.labels), 2u);
        // The window holds copies: changing the caller's label changes nothing there.
        RuxLabelSetPosition(&labels[0], 77, 77);
        EXPECT_EQ(RuxLabelGetX(RuxVector_RuxLabelAt(&window.labels, 1)), 0);
        ASSERT_TRUE(RuxWindowSetLabels(&window, labels + 1, 2));
        ASSERT_EQ(RuxVector_RuxLabelSize(&window.labels), 2u);
        EXPECT_TRUE(RuxLabelEqual(RuxVector_RuxLabelAt(&window.labels, 0), &labels[1]));
        EXPECT_TRUE(RuxLabelEqual(RuxVector_RuxLabelAt(&window.labels, 1), &labels[2]));
        EXPECT_STREQ(RuxTextGetText(RuxVector_RuxTextAt(
                         RuxLabelGetTexts(RuxVector_RuxLabelAt(&window.labels, 0)), 0)),
                     "second");
        RuxWindowClearLabels(&window);
        EXPECT_TRUE(RuxVector_RuxLabelEmpty(&window.labels));
        // Labels left in the window go with it.
        ASSERT_TRUE(RuxWindowSetLabels(&window, labels, 3));
        for (auto& label : labels) RuxLabelDestruct(&label);
        RuxWindowDestruct(&window);
    }
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
}
}  // namespace
