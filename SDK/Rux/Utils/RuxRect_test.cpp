/*
 * Checks the rectangle functions by comparing all four edges with literal expectations through the
 * Is helper. The setter test is one running sequence in which each step starts from the edges the
 * previous one left, so inserting or reordering calls changes the later expectations. Intersection
 * and aspect fitting are covered with their empty, aliased and zero-ratio cases.
 */
#include "RuxRect.h"

#include <gtest/gtest.h>

namespace
{
::testing::AssertionResult Is(const RuxRect& r, int32_t left, int32_t top, int32_t right,
                              int32_t bottom)
{
    if (r.left == left && r.top == top && r.right == right && r.bottom == bottom)
        return ::testing::AssertionSuccess();
    // Prints the actual edges, which a bare boolean check would not show.
    return ::testing::AssertionFailure()
           << "(" << r.left << ", " << r.top << ")-(" << r.right << ", " << r.bottom << ")";
}

TEST(RuxRect, ConstructionForms)
{
    RuxRect r;
    EXPECT_TRUE(Is(*RuxRectConstructFromPositionAndSize(&r, 10, 20, 30, 40), 10, 20, 40, 60));
    EXPECT_EQ(RuxRectGetWidth(&r), 30);
    EXPECT_EQ(RuxRectGetHeight(&r), 40);
    // left = 10 - 30 and top = 20 - 40, so both come out as -20.
    EXPECT_TRUE(Is(*RuxRectConstructFromBottomRightAndSize(&r, 10, 20, 30, 40), -20, -20, 10, 20));
    RuxRect copy;
    RuxRectConstructCopy(&copy, &r);
    EXPECT_TRUE(RuxRectEqual(&copy, &r));
    RuxRectSetBottom(&copy, 21);
    EXPECT_FALSE(RuxRectEqual(&copy, &r));
}

TEST(RuxRect, SettersMoveOnlyWhatTheySay)
{
    RuxRect r;
    RuxRectConstruct(&r, 10, 20, 110, 70);
    RuxRectSetWidth(&r, 50);
    EXPECT_TRUE(Is(r, 10, 20, 60, 70));
    // The bottom edge stays at 70 and top becomes 70 - 10 = 60.
    RuxRectSetHeightFromBottomRight(&r, 10);
    EXPECT_TRUE(Is(r, 10, 60, 60, 70));
    RuxRectSetPosition(&r, 0, 0);
    EXPECT_TRUE(Is(r, 0, 0, 50, 10));
    // The 50 by 10 size is carried along, so the top-left lands on (100 - 50, 100 - 10).
    RuxRectSetBottomRightPosition(&r, 100, 100);
    EXPECT_TRUE(Is(r, 50, 90, 100, 100));
    // Only this corner moves, so the size grows to 100 by 100.
    RuxRectSetTopLeft(&r, 0, 0);
    EXPECT_TRUE(Is(r, 0, 0, 100, 100));
    RuxRectSetLeft(&r, 5);
    RuxRectSetY(&r, 6);
    EXPECT_TRUE(Is(r, 5, 6, 100, 100));
    EXPECT_EQ(RuxRectGetX(&r), 5);
    EXPECT_EQ(RuxRectGetY(&r), 6);
}

TEST(RuxRect, ContainsPointCountsEdgesInside)
{
    RuxRect r;
    RuxRectConstruct(&r, 0, 0, 10, 5);
    EXPECT_TRUE(RuxRectContainsPoint(&r, 0, 0));
    EXPECT_TRUE(RuxRectContainsPoint(&r, 10, 5));
    EXPECT_FALSE(RuxRectContainsPoint(&r, 11, 5));
    EXPECT_FALSE(RuxRectContainsPoint(&r, 3, -1));
}

TEST(RuxRect, Intersect)
{
    RuxRect a;
    RuxRect b;
    RuxRect out;
    RuxRectConstruct(&a, 0, 0, 100, 100);
    RuxRectConstruct(&b, 50, 20, 150, 80);
    RuxRectIntersect(&a, &b, &out);
    EXPECT_TRUE(Is(out, 50, 20, 100, 80));
    // Disjoint: empty, never negative.
    RuxRectConstruct(&b, 200, 300, 250, 350);
    // The raw edges would be (200, 300)-(100, 100); right and bottom are raised to 200 and 300.
    RuxRectIntersect(&a, &b, &out);
    EXPECT_EQ(RuxRectGetWidth(&out), 0);
    EXPECT_EQ(RuxRectGetHeight(&out), 0);
    // The result may alias an input.
    RuxRectConstruct(&b, 50, 20, 150, 80);
    RuxRectIntersect(&a, &b, &a);
    EXPECT_TRUE(Is(a, 50, 20, 100, 80));
}

TEST(RuxRect, FitAspectRatio)
{
    struct Row
    {
        RuxRect in;
        uint32_t a, b;
        bool inside;
        RuxRect out;
    };
    // Squaring 200 by 100 gives 100 by 100 inside or 200 by 200 covering, both on the old centre.
    // The 2240:900 row pins truncation: 1280 * 900 / 2240 is 514.28, so the height is 514 and top
    // is (720 - 514) / 2 = 103. A zero in the ratio leaves the input as it was.
    const Row rows[] = {
        {{0, 0, 200, 100}, 1, 1, true, {50, 0, 150, 100}},
        {{0, 0, 200, 100}, 1, 1, false, {0, -50, 200, 150}},
        {{0, 0, 1280, 720}, 4, 3, true, {160, 0, 1120, 720}},
        {{0, 0, 1280, 720}, 4, 3, false, {0, -120, 1280, 840}},
        {{0, 0, 1280, 720}, 2240, 900, true, {0, 103, 1280, 617}},
        {{0, 0, 200, 100}, 0, 1, true, {0, 0, 200, 100}},
        {{0, 0, 200, 100}, 1, 0, false, {0, 0, 200, 100}},
    };
    for (const Row& row : rows)
    {
        // Fitting works in place, so each const row is copied first.
        RuxRect r = row.in;
        RuxRectFitAspectRatio(&r, row.a, row.b, row.inside);
        EXPECT_TRUE(Is(r, row.out.left, row.out.top, row.out.right, row.out.bottom))
            << row.a << ":" << row.b << " inside " << row.inside;
    }
}
}  // namespace
