#pragma once
// Normalised motion curves: position (0 = start, 1 = end) as a function of normalised time t (0 to
// 1 over a movement). A profile is a pointer to a one-slot operations table followed by the curve's
// coefficients, computed once at construction; evaluation only reads them, so a constructed profile
// may be evaluated from any thread. Every curve is symmetric: position(1 - t) = 1 - position(t).
// Times below 0 answer 0 and above 1 answer 1.
//
// The module keeps one process-wide default instance of each curve, built by
// RuxMotionProfileInitialize (second entry of the Utils initialisation table).

#include "RuxTypes.h"

struct RuxMotionProfile;

struct RuxMotionProfileOperations
{
    double (*evaluate)(const RuxMotionProfile* profile, double t);
};

struct RuxMotionProfile
{
    const RuxMotionProfileOperations* operations;
};

// Calls the profile's evaluate.
double RuxMotionProfileEvaluate(const RuxMotionProfile* profile, double t);

// ---- Constant velocity: position = t ----
struct RuxConstVelMotionProfile
{
    RuxMotionProfile base;
};

RuxConstVelMotionProfile* RuxConstVelMotionProfileConstruct(RuxConstVelMotionProfile* profile);
RuxConstVelMotionProfile* RuxConstVelMotionProfileConstructDefault(
    RuxConstVelMotionProfile* profile);
void RuxConstVelMotionProfileDestruct(RuxConstVelMotionProfile* profile);
RuxMotionProfile* RuxConstVelMotionProfileGetMotionProfile(RuxConstVelMotionProfile* profile);

// ---- Constant acceleration over the first fraction x of the time (0 < x < 0.5), constant velocity
// in the middle, symmetric deceleration ----
#define RUX_CONST_ACCEL_MOTION_PROFILE_DEFAULT_FRACTION 0.25

struct RuxConstAccelMotionProfile
{
    RuxMotionProfile base;
    double accelFraction;  // x
    double accelScale;     // 1 / (2x(1 - x))
    double cruiseOffset;   // x / 2
    double cruiseScale;    // 1 / (1 - x)
};

// Null when x is outside (0, 0.5) or not a number.
RuxConstAccelMotionProfile* RuxConstAccelMotionProfileConstruct(RuxConstAccelMotionProfile* profile,
                                                                double accelFraction);
RuxConstAccelMotionProfile* RuxConstAccelMotionProfileConstructDefault(
    RuxConstAccelMotionProfile* profile);
void RuxConstAccelMotionProfileDestruct(RuxConstAccelMotionProfile* profile);
RuxMotionProfile* RuxConstAccelMotionProfileGetMotionProfile(RuxConstAccelMotionProfile* profile);

// ---- Jerk-limited: acceleration rises over b, stays over a - 2b, falls over b (accelerating
// fraction a), then constant velocity, then the mirror image. 0 < b < a - b and a < 0.5 ----
#define RUX_CONST_JERK_MOTION_PROFILE_DEFAULT_ACCEL_FRACTION 0.375
#define RUX_CONST_JERK_MOTION_PROFILE_DEFAULT_JERK_FRACTION 0.125

struct RuxConstJerkMotionProfile
{
    RuxMotionProfile base;
    double accelFraction;  // a
    double jerkFraction;   // b
    double fallStart;      // m = a - b
    // Cubic coefficients (constant term first) of the four segments of the first half: u < b,
    // b <= u < m, m <= u < a, a <= u <= 0.5.
    double segments[4][4];
};

// Null when the fractions break 0 < b < a - b, a < 0.5 or are not numbers.
RuxConstJerkMotionProfile* RuxConstJerkMotionProfileConstruct(RuxConstJerkMotionProfile* profile,
                                                              double accelFraction,
                                                              double jerkFraction);
RuxConstJerkMotionProfile* RuxConstJerkMotionProfileConstructDefault(
    RuxConstJerkMotionProfile* profile);
void RuxConstJerkMotionProfileDestruct(RuxConstJerkMotionProfile* profile);
RuxMotionProfile* RuxConstJerkMotionProfileGetMotionProfile(RuxConstJerkMotionProfile* profile);

// ---- Module: the three default curves ----
// Counted; the first call builds the defaults. Runs on the initialising thread only.
bool RuxMotionProfileInitialize(void);
// The last call (count back at 0) drops the defaults.
void RuxMotionProfileUninitialize(void);
// The default curves; the module must be initialised (asserted).
RuxMotionProfile* RuxConstVelMotionProfileGetDefault(void);
RuxMotionProfile* RuxConstAccelMotionProfileGetDefault(void);
RuxMotionProfile* RuxConstJerkMotionProfileGetDefault(void);
