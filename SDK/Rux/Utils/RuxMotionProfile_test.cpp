/*
 * Checks three motion profiles, curves from a time fraction to a position fraction, through the
 * shared RuxMotionProfileEvaluate. The curve tests construct a concrete profile on the stack and
 * compare evaluated points with closed-form values or with properties such as smoothness and
 * symmetry. The others cover refused parameters and the shared defaults, which need the module
 * initialised.
 */
#include "RuxMotionProfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "RuxUtils.h"

namespace
{
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The expected numbers fit a speed ramp over the first and last quarter: up to 0.25 the position
// is t^2 / (2 * 0.25 * 0.75), so t = 0.125 gives 0.015625 / 0.375 = 1/24. Times outside 0 to 1
// clamp to the end positions.
TEST(RuxMotionProfile, ConstAccelValues)
{
    RuxConstAccelMotionProfile accel;
    ASSERT_NE(RuxConstAccelMotionProfileConstructDefault(&accel), nullptr);
    const RuxMotionProfile* p = RuxConstAccelMotionProfileGetMotionProfile(&accel);
    const double rows[][2] = {{-1.0, 0.0}, {0.0, 0.0},         {0.25, 1.0 / 6.0},
                              {0.5, 0.5},  {0.75, 5.0 / 6.0},  {1.0, 1.0},
                              {2.0, 1.0},  {0.125, 1.0 / 24.0}};
    for (const auto& row : rows)
        EXPECT_NEAR(RuxMotionProfileEvaluate(p, row[0]), row[1], 1e-12) << "t=" << row[0];
}

TEST(RuxMotionProfile, ConstVelIsClampedIdentity)
{
    RuxConstVelMotionProfile vel;
    const RuxMotionProfile* p =
        RuxConstVelMotionProfileGetMotionProfile(RuxConstVelMotionProfileConstruct(&vel));
    EXPECT_EQ(RuxMotionProfileEvaluate(p, -0.5), 0.0);
    EXPECT_EQ(RuxMotionProfileEvaluate(p, 0.3), 0.3);
    EXPECT_EQ(RuxMotionProfileEvaluate(p, 0.8), 0.8);
    EXPECT_EQ(RuxMotionProfileEvaluate(p, 1.5), 1.0);
}

// The jerk-limited curve must be continuous with a continuous slope at every break point, rise
// monotonically and be point-symmetric about (0.5, 0.5): catches a wrong coefficient in any
// segment.
TEST(RuxMotionProfile, ConstJerkIsSmoothMonotonicAndSymmetric)
{
    const double fractions[][2] = {{0.375, 0.125}, {0.3, 0.05}, {0.49, 0.2}};
    for (const auto& f : fractions)
    {
        RuxConstJerkMotionProfile jerk;
        ASSERT_NE(RuxConstJerkMotionProfileConstruct(&jerk, f[0], f[1]), nullptr);
        const RuxMotionProfile* p = RuxConstJerkMotionProfileGetMotionProfile(&jerk);
        EXPECT_NEAR(RuxMotionProfileEvaluate(p, 0.5), 0.5, 1e-12);
        EXPECT_EQ(RuxMotionProfileEvaluate(p, 0.0), 0.0);
        EXPECT_NEAR(RuxMotionProfileEvaluate(p, 1.0), 1.0, 1e-12);
        const double a = f[0];
        const double b = f[1];
        const double h = 1e-7;
        for (double u : {b, a - b, a})
        {
            const double left = RuxMotionProfileEvaluate(p, u - h);
            const double mid = RuxMotionProfileEvaluate(p, u);
            const double right = RuxMotionProfileEvaluate(p, u + h);
            // Both steps are 1e-7 wide, so a slope jump of s shows up as a difference of s * 1e-7;
            // the 1e-9 tolerance therefore catches jumps above about 0.01.
            EXPECT_NEAR(mid - left, right - mid, 1e-9) << "slope break at " << u;
        }
        double previous = 0.0;
        for (int i = 1; i <= 200; ++i)
        {
            const double t = i / 200.0;
            const double x = RuxMotionProfileEvaluate(p, t);
            EXPECT_GE(x, previous);
            EXPECT_NEAR(x + RuxMotionProfileEvaluate(p, 1.0 - t), 1.0, 1e-12);
            previous = x;
        }
    }
}

TEST(RuxMotionProfile, ConstJerkAccelerationPhaseIsCubic)
{
    // a = 0.375, b = 0.125: d = 0.125 * 0.25 * 0.625, f(u) = u^3 / 6d below b.
    RuxConstJerkMotionProfile jerk;
    RuxConstJerkMotionProfileConstructDefault(&jerk);
    // This is b * (a - b) * (1 - a) = 0.01953125, which puts the point at u = 0.1 near 0.00853.
    const double d = 0.125 * 0.25 * 0.625;
    EXPECT_NEAR(RuxMotionProfileEvaluate(&jerk.base, 0.1), 0.001 / (6 * d), 1e-12);
    // Constant velocity between a and 1 - a: (u - a/2) / (1 - a).
    EXPECT_NEAR(RuxMotionProfileEvaluate(&jerk.base, 0.4), (0.4 - 0.1875) / 0.625, 1e-12);
}

TEST(RuxMotionProfile, InvalidParametersRefused)
{
    RuxConstAccelMotionProfile accel;
    // Both limits, 0 and 0.5, are themselves refused, and so is NaN, although it compares false
    // with any bound.
    for (double x : {0.0, 0.5, -0.1, 0.7, kNaN})
        EXPECT_EQ(RuxConstAccelMotionProfileConstruct(&accel, x), nullptr) << x;
    RuxConstJerkMotionProfile jerk;
    // 0.1875 is exactly half of a = 0.375, so b must stay strictly below a / 2.
    const double rows[][2] = {{0.375, 0.2},  {0.375, 0.1875}, {0.5, 0.1},   {0.375, 0.0},
                              {0.375, -0.1}, {kNaN, 0.1},     {0.375, kNaN}};
    for (const auto& row : rows)
        EXPECT_EQ(RuxConstJerkMotionProfileConstruct(&jerk, row[0], row[1]), nullptr)
            << row[0] << ", " << row[1];
}

TEST(RuxMotionProfile, DefaultsFollowTheModuleCount)
{
    ASSERT_TRUE(RuxUtilsInitialize());
    ASSERT_TRUE(RuxMotionProfileInitialize());
    // Undoes only the call just above; the defaults must go on working on what RuxUtilsInitialize
    // set up.
    RuxMotionProfileUninitialize();
    EXPECT_NEAR(RuxMotionProfileEvaluate(RuxConstAccelMotionProfileGetDefault(), 0.25), 1.0 / 6.0,
                1e-12);
    EXPECT_NEAR(RuxMotionProfileEvaluate(RuxConstJerkMotionProfileGetDefault(), 0.5), 0.5, 1e-12);
    EXPECT_EQ(RuxMotionProfileEvaluate(RuxConstVelMotionProfileGetDefault(), 0.3), 0.3);
    RuxUtilsUninitialize();
}

TEST(RuxMotionProfileDeathTest, DefaultNeedsInitialisedModule)
{
    // EXPECT_DEATH runs the call in a child process and matches the assertion text, so the module
    // must be uninitialised when this test starts.
    EXPECT_DEATH(RuxConstJerkMotionProfileGetDefault(), "initCount > 0");
}
}  // namespace
