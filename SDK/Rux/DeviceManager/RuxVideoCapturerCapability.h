#pragma once
// One configuration a camera can deliver: pixel format, size and frame interval. A plain value type
// (no allocation); the capability lists of cameras are RuxVector_RuxVideoCapturerCapability.
//
// The order (RuxVideoCapturerCapabilityLess) puts the smallest picture first, and at equal size the
// lowest frame rate (longest interval) first, then the format's byte-wise order.

#include "RuxMediaFormat.h"
#include "RuxTime.h"
#include "RuxTypes.h"
#include "RuxValueOps.h"
#include "RuxVector.h"

struct RuxVideoCapturerCapability
{
    RuxMediaFormat format;
    int32_t width;
    int32_t height;
    RuxTime frameInterval;  // nanoseconds between frames
};

// One second divided by 30 (integer division): what an interval of 0 stands for.
inline constexpr RuxTime kRuxVideoCapturerDefaultFrameInterval = 33333333;

// An interval of 0 becomes kRuxVideoCapturerDefaultFrameInterval.
RuxVideoCapturerCapability* RuxVideoCapturerCapabilityConstruct(
    RuxVideoCapturerCapability* capability, const RuxMediaFormat* format, int32_t width,
    int32_t height, RuxTime frameInterval);
RuxVideoCapturerCapability* RuxVideoCapturerCapabilityConstructCopy(
    RuxVideoCapturerCapability* capability, const RuxVideoCapturerCapability* other);
RuxVideoCapturerCapability* RuxVideoCapturerCapabilityAssign(
    RuxVideoCapturerCapability* capability, const RuxVideoCapturerCapability* other);
bool RuxVideoCapturerCapabilitySwap(RuxVideoCapturerCapability* a, RuxVideoCapturerCapability* b);
void RuxVideoCapturerCapabilityDestruct(RuxVideoCapturerCapability* capability);
// All four fields equal.
bool RuxVideoCapturerCapabilityEqual(const RuxVideoCapturerCapability* a,
                                     const RuxVideoCapturerCapability* b);
// a before b: smaller height, then smaller width, then larger interval, then the format order.
bool RuxVideoCapturerCapabilityLess(const RuxVideoCapturerCapability* a,
                                    const RuxVideoCapturerCapability* b);

const RuxMediaFormat* RuxVideoCapturerCapabilityGetFormat(
    const RuxVideoCapturerCapability* capability);
int32_t RuxVideoCapturerCapabilityGetWidth(const RuxVideoCapturerCapability* capability);
int32_t RuxVideoCapturerCapabilityGetHeight(const RuxVideoCapturerCapability* capability);
RuxTime RuxVideoCapturerCapabilityGetFrameInterval(const RuxVideoCapturerCapability* capability);

RUX_VALUE_OPS(RuxVideoCapturerCapability);
RUX_VECTOR_INSTANCE(RuxVideoCapturerCapability);
