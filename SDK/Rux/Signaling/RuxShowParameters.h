#pragma once
// How a receiver wants a source shown: window size, frame rate, pixel rate and bandwidth it wants,
// lower bounds it accepts, a preference and a temporal/spatial trade-off, each member optional.
// A value means something only while its presence bit is set; clearing a member keeps its value.
// Plain data without allocator or pointers. RuxSize is the width-and-height pair with which the
// media path compares and bounds resolutions.

#include "RuxAllocator.h"
#include "RuxValueOps.h"
#include "RuxVector.h"

struct RuxShowParameters
{
    uint32_t presence;
    uint32_t preference;
    uint32_t windowWidth;
    uint32_t windowHeight;
    uint32_t framesPerSec;
    uint32_t pixelRate;
    uint32_t bandwidth;
    uint32_t minWindowWidth;
    uint32_t minWindowHeight;
    uint32_t minFramesPerSec;
    uint32_t minPixelRate;
    uint32_t minBandwidth;
    uint32_t temporalSpatialTradeoff;
};

// Nothing present, every value 0; the allocator is not kept.
RuxShowParameters* RuxShowParametersConstruct(RuxShowParameters* p, RuxAllocator* allocator);
RuxShowParameters* RuxShowParametersConstructCopy(RuxShowParameters* p,
                                                  const RuxShowParameters* other);
RuxShowParameters* RuxShowParametersAssign(RuxShowParameters* p, const RuxShowParameters* other);
void RuxShowParametersDestruct(RuxShowParameters* p);
bool RuxShowParametersSwap(RuxShowParameters* a, RuxShowParameters* b);
// Equal presence and equal values of every present member.
bool RuxShowParametersEqual(const RuxShowParameters* a, const RuxShowParameters* b);
// Parameters have no order: never less.
bool RuxShowParametersLess(const RuxShowParameters* a, const RuxShowParameters* b);
bool RuxShowParametersIsEmpty(const RuxShowParameters* p);

bool RuxShowParametersHasPreference(const RuxShowParameters* p);
bool RuxShowParametersHasWindowSize(const RuxShowParameters* p);
bool RuxShowParametersHasFramesPerSec(const RuxShowParameters* p);
bool RuxShowParametersHasPixelRate(const RuxShowParameters* p);
bool RuxShowParametersHasBandwidth(const RuxShowParameters* p);
bool RuxShowParametersHasMinWindowSize(const RuxShowParameters* p);
bool RuxShowParametersHasMinFramesPerSec(const RuxShowParameters* p);
bool RuxShowParametersHasMinPixelRate(const RuxShowParameters* p);
bool RuxShowParametersHasMinBandwidth(const RuxShowParameters* p);
bool RuxShowParametersHasTemporalSpatialTradeoff(const RuxShowParameters* p);

// The stored value, present or not.
uint32_t RuxShowParametersGetPreference(const RuxShowParameters* p);
uint32_t RuxShowParametersGetWindowWidth(const RuxShowParameters* p);
uint32_t RuxShowParametersGetWindowHeight(const RuxShowParameters* p);
uint32_t RuxShowParametersGetFramesPerSec(const RuxShowParameters* p);
uint32_t RuxShowParametersGetPixelRate(const RuxShowParameters* p);
uint32_t RuxShowParametersGetBandwidth(const RuxShowParameters* p);
uint32_t RuxShowParametersGetMinWindowWidth(const RuxShowParameters* p);
uint32_t RuxShowParametersGetMinWindowHeight(const RuxShowParameters* p);
uint32_t RuxShowParametersGetMinFramesPerSec(const RuxShowParameters* p);
uint32_t RuxShowParametersGetMinPixelRate(const RuxShowParameters* p);
uint32_t RuxShowParametersGetMinBandwidth(const RuxShowParameters* p);
uint32_t RuxShowParametersGetTemporalSpatialTradeoff(const RuxShowParameters* p);

// Store the value(s) and mark the member present.
void RuxShowParametersSetPreference(RuxShowParameters* p, uint32_t preference);
void RuxShowParametersSetWindowSize(RuxShowParameters* p, uint32_t width, uint32_t height);
void RuxShowParametersSetFramesPerSec(RuxShowParameters* p, uint32_t framesPerSec);
void RuxShowParametersSetPixelRate(RuxShowParameters* p, uint32_t pixelRate);
void RuxShowParametersSetBandwidth(RuxShowParameters* p, uint32_t bandwidth);
void RuxShowParametersSetMinWindowSize(RuxShowParameters* p, uint32_t width, uint32_t height);
void RuxShowParametersSetMinFramesPerSec(RuxShowParameters* p, uint32_t framesPerSec);
void RuxShowParametersSetMinPixelRate(RuxShowParameters* p, uint32_t pixelRate);
void RuxShowParametersSetMinBandwidth(RuxShowParameters* p, uint32_t bandwidth);
void RuxShowParametersSetTemporalSpatialTradeoff(RuxShowParameters* p, uint32_t tradeoff);

// Clear only the presence bit.
void RuxShowParametersClearPreference(RuxShowParameters* p);
void RuxShowParametersClearWindowSize(RuxShowParameters* p);
void RuxShowParametersClearFramesPerSec(RuxShowParameters* p);
void RuxShowParametersClearPixelRate(RuxShowParameters* p);
void RuxShowParametersClearBandwidth(RuxShowParameters* p);
void RuxShowParametersClearMinWindowSize(RuxShowParameters* p);
void RuxShowParametersClearMinFramesPerSec(RuxShowParameters* p);
void RuxShowParametersClearMinPixelRate(RuxShowParameters* p);
void RuxShowParametersClearMinBandwidth(RuxShowParameters* p);
void RuxShowParametersClearTemporalSpatialTradeoff(RuxShowParameters* p);

// Member by member the larger wish: a member only other has is taken, one both have becomes the
// larger value (each window dimension on its own); presence becomes the union.
void RuxShowParametersMerge(RuxShowParameters* target, const RuxShowParameters* other);

RUX_VALUE_OPS(RuxShowParameters);
RUX_VECTOR_INSTANCE(RuxShowParameters);

struct RuxSize
{
    uint32_t width;
    uint32_t height;
};

// The allocator is ignored.
RuxSize* RuxSizeConstruct(RuxSize* s, uint32_t width, uint32_t height, RuxAllocator* allocator);
RuxSize* RuxSizeConstructCopy(RuxSize* s, const RuxSize* other);
RuxSize* RuxSizeAssign(RuxSize* s, const RuxSize* other);
void RuxSizeDestruct(RuxSize* s);
bool RuxSizeSwap(RuxSize* a, RuxSize* b);
uint32_t RuxSizeGetWidth(const RuxSize* s);
uint32_t RuxSizeGetHeight(const RuxSize* s);
bool RuxSizeSetWidth(RuxSize* s, uint32_t width);
bool RuxSizeSetHeight(RuxSize* s, uint32_t height);
bool RuxSizeEqual(const RuxSize* a, const RuxSize* b);
// Smaller area, the area being the unsigned 32-bit product width x height.
bool RuxSizeLess(const RuxSize* a, const RuxSize* b);
// Each dimension becomes the larger, resp. smaller, of the two; answer target.
RuxSize* RuxSizeMax(RuxSize* target, const RuxSize* other);
RuxSize* RuxSizeMin(RuxSize* target, const RuxSize* other);
bool RuxSizeIsZero(const RuxSize* s);

RUX_VALUE_OPS(RuxSize);
