/*
 * Keeps the extremes of the running window and of the one before it, next to a slow average that
 * serves to spot outliers. Update does the work in a fixed order: average, outlier replacement,
 * extremes, then the window's age. The getters only combine what it left, relying on the sentinels
 * set by Construct.
 */
#include "RuxMinMaxTracker.h"

#include <algorithm>

namespace
{
// Doubles as the largest time, so a minimum holding it gives way to the first real value.
constexpr RuxTime kUnset = RUX_TIME_INFINITE;
constexpr RuxTime kSmallest = INT64_MIN;
}  // namespace

RuxMinMaxTracker* RuxMinMaxTrackerConstruct(RuxMinMaxTracker* tracker, RuxTime period,
                                            RuxAllocator* allocator)
{
    tracker->allocator = allocator;
    tracker->period = period;
    tracker->windowStart = kUnset;
    tracker->currentMaximum = kSmallest;
    tracker->previousMaximum = kSmallest;
    tracker->currentMinimum = kUnset;
    tracker->previousMinimum = kUnset;
    tracker->average = kUnset;
    tracker->outlierCount = 0;
    tracker->outlierAverage = kUnset;
    return tracker;
}

RuxMinMaxTracker* RuxMinMaxTrackerConstructCopy(RuxMinMaxTracker* tracker,
                                                const RuxMinMaxTracker* other)
{
    *tracker = *other;
    return tracker;
}

RuxMinMaxTracker* RuxMinMaxTrackerAssign(RuxMinMaxTracker* tracker, const RuxMinMaxTracker* other)
{
    *tracker = *other;
    return tracker;
}

void RuxMinMaxTrackerDestruct(RuxMinMaxTracker*) {}

void RuxMinMaxTrackerUpdate(RuxMinMaxTracker* tracker, RuxTime now, RuxTime value)
{
    RuxTime elapsed = 0;
    if (tracker->windowStart == kUnset)
    {
        // The first value opens the window but leaves the average unset; the second one starts it.
        tracker->currentMaximum = tracker->currentMinimum = value;
        tracker->windowStart = now;
    }
    else
    {
        if (tracker->average == kUnset)
            tracker->average = value;
        else
            tracker->average += (value - tracker->average) / 16;
        // The average already includes this value: at 16, a value of 160 lifts it to 25 and is
        // then compared with 75.
        if (value > 3 * tracker->average)
        {
            if (tracker->outlierAverage == kUnset)
                tracker->outlierAverage = value;
            else
                tracker->outlierAverage += (value - tracker->outlierAverage) / 16;
            ++tracker->outlierCount;
            value = tracker->outlierCount <= 3 ? tracker->currentMaximum : tracker->outlierAverage;
        }
        tracker->currentMaximum = std::max(tracker->currentMaximum, value);
        tracker->currentMinimum = std::min(tracker->currentMinimum, value);
        elapsed = now - tracker->windowStart;
    }
    // Tested first, since such an age also exceeds one period. With a period of 100, an age of 150
    // rolls, 250 only moves the start and 100 does neither.
    if (elapsed > 2 * tracker->period)
    {
        tracker->windowStart = now;
    }
    else if (elapsed > tracker->period)
    {
        tracker->previousMaximum = tracker->currentMaximum;
        tracker->currentMaximum = 0;
        tracker->previousMinimum = tracker->currentMinimum;
        tracker->currentMinimum = kUnset;
        tracker->windowStart = now;
        tracker->outlierCount = 0;
        tracker->outlierAverage = kUnset;
    }
}

RuxTime RuxMinMaxTrackerGetMaximum(const RuxMinMaxTracker* tracker)
{
    return std::max(tracker->currentMaximum, tracker->previousMaximum);
}

RuxTime RuxMinMaxTrackerGetMinimum(const RuxMinMaxTracker* tracker)
{
    return std::min(tracker->currentMinimum, tracker->previousMinimum);
}

RuxTime RuxMinMaxTrackerGetAverage(const RuxMinMaxTracker* tracker)
{
    return tracker->average;
}
