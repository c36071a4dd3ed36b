#pragma once
// RuxMinMaxTracker: running extremes of a value over windows of one period, with outlier damping:
// a value above three times the running average is an outlier, and the first three outliers of a
// window count as the window's current maximum (later ones as the outliers' running average), so a
// few spikes do not widen the window. A value type without lock; its owner locks it.

#include "RuxAllocator.h"
#include "RuxTime.h"

struct RuxMinMaxTracker
{
    RuxAllocator* allocator;
    RuxTime period;
    RuxTime windowStart;     // RUX_TIME_INFINITE: no value yet
    RuxTime currentMaximum;  // starts at the smallest value
    RuxTime previousMaximum;
    RuxTime currentMinimum;  // starts at the largest value
    RuxTime previousMinimum;
    RuxTime average;  // RUX_TIME_INFINITE: unset
    int64_t outlierCount;
    RuxTime outlierAverage;  // RUX_TIME_INFINITE: unset
};

RuxMinMaxTracker* RuxMinMaxTrackerConstruct(RuxMinMaxTracker* tracker, RuxTime period,
                                            RuxAllocator* allocator);
RuxMinMaxTracker* RuxMinMaxTrackerConstructCopy(RuxMinMaxTracker* tracker,
                                                const RuxMinMaxTracker* other);
RuxMinMaxTracker* RuxMinMaxTrackerAssign(RuxMinMaxTracker* tracker, const RuxMinMaxTracker* other);
void RuxMinMaxTrackerDestruct(RuxMinMaxTracker* tracker);
// Adds value at time now; a window older than one period rolls (the old extremes become the
// previous ones), one older than two periods only restarts.
void RuxMinMaxTrackerUpdate(RuxMinMaxTracker* tracker, RuxTime now, RuxTime value);
// The larger of the current and the previous maximum; the smaller of the minimums.
RuxTime RuxMinMaxTrackerGetMaximum(const RuxMinMaxTracker* tracker);
RuxTime RuxMinMaxTrackerGetMinimum(const RuxMinMaxTracker* tracker);
RuxTime RuxMinMaxTrackerGetAverage(const RuxMinMaxTracker* tracker);
