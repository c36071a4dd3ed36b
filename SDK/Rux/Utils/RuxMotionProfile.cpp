#include "RuxMotionProfile.h"

#include "RuxAssert.h"
#include "RuxInitTable.h"

namespace
{
// Every curve is evaluated on its first half; the second half is the point mirror.
template <typename FirstHalf>
double EvaluateSymmetric(double t, FirstHalf firstHalf)
{
    if (t < 0.0)
        return 0.0;
    if (t > 1.0)
        return 1.0;
    if (t <= 0.5)
        return firstHalf(t);
    return 1.0 - firstHalf(1.0 - t);
}

double Horner(const double (&c)[4], double u)
{
    return ((c[3] * u + c[2]) * u + c[1]) * u + c[0];
}

double EvaluateConstVel(const RuxMotionProfile*, double t)
{
    if (t < 0.0)
        return 0.0;
    if (t > 1.0)
        return 1.0;
    return t;
}

double EvaluateConstAccel(const RuxMotionProfile* base, double t)
{
    const auto* p = reinterpret_cast<const RuxConstAccelMotionProfile*>(base);
    return EvaluateSymmetric(t,
                             [p](double u)
                             {
                                 if (u <= p->accelFraction)
                                     return u * u * p->accelScale;
                                 return (u - p->cruiseOffset) * p->cruiseScale;
                             });
}

double EvaluateConstJerk(const RuxMotionProfile* base, double t)
{
    const auto* p = reinterpret_cast<const RuxConstJerkMotionProfile*>(base);
    return EvaluateSymmetric(t,
                             [p](double u)
                             {
                                 if (u < p->jerkFraction)
                                     return Horner(p->segments[0], u);
                                 if (u < p->fallStart)
                                     return Horner(p->segments[1], u);
                                 if (u < p->accelFraction)
                                     return Horner(p->segments[2], u);
                                 return Horner(p->segments[3], u);
                             });
}

const RuxMotionProfileOperations kConstVelOperations = {EvaluateConstVel};
const RuxMotionProfileOperations kConstAccelOperations = {EvaluateConstAccel};
const RuxMotionProfileOperations kConstJerkOperations = {EvaluateConstJerk};

// ---- Module state ----
int32_t initCount = 0;
RuxConstVelMotionProfile g_defaultConstVel;
RuxConstAccelMotionProfile g_defaultConstAccel;
RuxConstJerkMotionProfile g_defaultConstJerk;

bool InitializeDefaultConstVel(void)
{
    return RuxConstVelMotionProfileConstructDefault(&g_defaultConstVel) != nullptr;
}
void UninitializeDefaultConstVel(void)
{
    RuxConstVelMotionProfileDestruct(&g_defaultConstVel);
}
bool InitializeDefaultConstAccel(void)
{
    return RuxConstAccelMotionProfileConstructDefault(&g_defaultConstAccel) != nullptr;
}
void UninitializeDefaultConstAccel(void)
{
    RuxConstAccelMotionProfileDestruct(&g_defaultConstAccel);
}
bool InitializeDefaultConstJerk(void)
{
    return RuxConstJerkMotionProfileConstructDefault(&g_defaultConstJerk) != nullptr;
}
void UninitializeDefaultConstJerk(void)
{
    RuxConstJerkMotionProfileDestruct(&g_defaultConstJerk);
}

const RuxInitTable kMotionProfileTable[] = {
    {InitializeDefaultConstVel, UninitializeDefaultConstVel},
    {InitializeDefaultConstAccel, UninitializeDefaultConstAccel},
    {InitializeDefaultConstJerk, UninitializeDefaultConstJerk},
};
}  // namespace

double RuxMotionProfileEvaluate(const RuxMotionProfile* profile, double t)
{
    RUX_ASSERT(profile);
    return profile->operations->evaluate(profile, t);
}

RuxConstVelMotionProfile* RuxConstVelMotionProfileConstruct(RuxConstVelMotionProfile* profile)
{
    profile->base.operations = &kConstVelOperations;
    return profile;
}

RuxConstVelMotionProfile* RuxConstVelMotionProfileConstructDefault(
    RuxConstVelMotionProfile* profile)
{
    return RuxConstVelMotionProfileConstruct(profile);
}

void RuxConstVelMotionProfileDestruct(RuxConstVelMotionProfile*) {}

RuxMotionProfile* RuxConstVelMotionProfileGetMotionProfile(RuxConstVelMotionProfile* profile)
{
    return &profile->base;
}

RuxConstAccelMotionProfile* RuxConstAccelMotionProfileConstruct(RuxConstAccelMotionProfile* profile,
                                                                double accelFraction)
{
    const double x = accelFraction;
    // Written so that a NaN fails too.
    if (!(x > 0.0 && x < 0.5))
        return nullptr;
    profile->base.operations = &kConstAccelOperations;
    profile->accelFraction = x;
    profile->accelScale = 1.0 / (2.0 * x * (1.0 - x));
    profile->cruiseOffset = x / 2.0;
    profile->cruiseScale = 1.0 / (1.0 - x);
    return profile;
}

RuxConstAccelMotionProfile* RuxConstAccelMotionProfileConstructDefault(
    RuxConstAccelMotionProfile* profile)
{
    return RuxConstAccelMotionProfileConstruct(profile,
                                               RUX_CONST_ACCEL_MOTION_PROFILE_DEFAULT_FRACTION);
}

void RuxConstAccelMotionProfileDestruct(RuxConstAccelMotionProfile*) {}

RuxMotionProfile* RuxConstAccelMotionProfileGetMotionProfile(RuxConstAccelMotionProfile* profile)
{
    return &profile->base;
}

RuxConstJerkMotionProfile* RuxConstJerkMotionProfileConstruct(RuxConstJerkMotionProfile* profile,
                                                              double accelFraction,
                                                              double jerkFraction)
{
    const double a = accelFraction;
    const double b = jerkFraction;
    const double m = a - b;
    // Written so that NaNs fail too.
    if (!(b > 0.0 && b < m && a < 0.5))
        return nullptr;
    const double d = b * m * (1.0 - a);
    profile->base.operations = &kConstJerkOperations;
    profile->accelFraction = a;
    profile->jerkFraction = b;
    profile->fallStart = m;
    // Rising acceleration: u^3 / 6d.
    profile->segments[0][0] = 0.0;
    profile->segments[0][1] = 0.0;
    profile->segments[0][2] = 0.0;
    profile->segments[0][3] = 1.0 / (6.0 * d);
    // Constant acceleration: b^3/6d - b^2 u/2d + b u^2/2d.
    profile->segments[1][0] = b * b * b / (6.0 * d);
    profile->segments[1][1] = -b * b / (2.0 * d);
    profile->segments[1][2] = b / (2.0 * d);
    profile->segments[1][3] = 0.0;
    // Falling acceleration: (b^3 + m^3)/6d - (b^2 + m^2) u/2d + a u^2/2d - u^3/6d.
    profile->segments[2][0] = (b * b * b + m * m * m) / (6.0 * d);
    profile->segments[2][1] = -(b * b + m * m) / (2.0 * d);
    profile->segments[2][2] = a / (2.0 * d);
    profile->segments[2][3] = -1.0 / (6.0 * d);
    // Constant velocity: (u - a/2) / (1 - a).
    profile->segments[3][0] = -a / (2.0 * (1.0 - a));
    profile->segments[3][1] = 1.0 / (1.0 - a);
    profile->segments[3][2] = 0.0;
    profile->segments[3][3] = 0.0;
    return profile;
}

RuxConstJerkMotionProfile* RuxConstJerkMotionProfileConstructDefault(
    RuxConstJerkMotionProfile* profile)
{
    return RuxConstJerkMotionProfileConstruct(profile,
                                              RUX_CONST_JERK_MOTION_PROFILE_DEFAULT_ACCEL_FRACTION,
                                              RUX_CONST_JERK_MOTION_PROFILE_DEFAULT_JERK_FRACTION);
}

void RuxConstJerkMotionProfileDestruct(RuxConstJerkMotionProfile*) {}

RuxMotionProfile* RuxConstJerkMotionProfileGetMotionProfile(RuxConstJerkMotionProfile* profile)
{
    return &profile->base;
}

bool RuxMotionProfileInitialize(void)
{
    return RuxInitTableInitializeEx(kMotionProfileTable, &initCount);
}

void RuxMotionProfileUninitialize(void)
{
    RuxInitTableUninitializeEx(kMotionProfileTable, &initCount);
}

RuxMotionProfile* RuxConstVelMotionProfileGetDefault(void)
{
    RUX_ASSERT(initCount > 0);
    return &g_defaultConstVel.base;
}

RuxMotionProfile* RuxConstAccelMotionProfileGetDefault(void)
{
    RUX_ASSERT(initCount > 0);
    return &g_defaultConstAccel.base;
}

RuxMotionProfile* RuxConstJerkMotionProfileGetDefault(void)
{
    RUX_ASSERT(initCount > 0);
    return &g_defaultConstJerk.base;
}
