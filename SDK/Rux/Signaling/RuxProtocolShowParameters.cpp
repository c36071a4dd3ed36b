#include "RuxProtocolShowParameters.h"

namespace
{
using ProtocolUint = RuxUint* (*)(RuxProtocolShowParameters*, RuxUint);
using ProtocolGetUint = RuxUint* (*)(const RuxProtocolShowParameters*);
using ModelHas = bool (*)(const RuxShowParameters*);
using ModelGet = uint32_t (*)(const RuxShowParameters*);
using ModelSet = void (*)(RuxShowParameters*, uint32_t);

// The scalar members that both records share, paired by meaning.
struct ScalarMember
{
    ModelHas has;
    ModelGet get;
    ModelSet set;
    ProtocolGetUint protocolGet;
    ProtocolUint protocolSet;
};

constexpr ScalarMember kScalars[] = {
    {RuxShowParametersHasPreference, RuxShowParametersGetPreference, RuxShowParametersSetPreference,
     RuxProtocolShowParametersGetPreference, RuxProtocolShowParametersSetPreference},
    {RuxShowParametersHasFramesPerSec, RuxShowParametersGetFramesPerSec,
     RuxShowParametersSetFramesPerSec, RuxProtocolShowParametersGetFramesPerSec,
     RuxProtocolShowParametersSetFramesPerSec},
    {RuxShowParametersHasPixelRate, RuxShowParametersGetPixelRate, RuxShowParametersSetPixelRate,
     RuxProtocolShowParametersGetPixelRate, RuxProtocolShowParametersSetPixelRate},
    {RuxShowParametersHasBandwidth, RuxShowParametersGetBandwidth, RuxShowParametersSetBandwidth,
     RuxProtocolShowParametersGetBandwidth, RuxProtocolShowParametersSetBandwidth},
    {RuxShowParametersHasMinFramesPerSec, RuxShowParametersGetMinFramesPerSec,
     RuxShowParametersSetMinFramesPerSec, RuxProtocolShowParametersGetMinFramesPerSec,
     RuxProtocolShowParametersSetMinFramesPerSec},
    {RuxShowParametersHasMinPixelRate, RuxShowParametersGetMinPixelRate,
     RuxShowParametersSetMinPixelRate, RuxProtocolShowParametersGetMinPixelRate,
     RuxProtocolShowParametersSetMinPixelRate},
    {RuxShowParametersHasMinBandwidth, RuxShowParametersGetMinBandwidth,
     RuxShowParametersSetMinBandwidth, RuxProtocolShowParametersGetMinBandwidth,
     RuxProtocolShowParametersSetMinBandwidth},
    {RuxShowParametersHasTemporalSpatialTradeoff, RuxShowParametersGetTemporalSpatialTradeoff,
     RuxShowParametersSetTemporalSpatialTradeoff,
     RuxProtocolShowParametersGetTemporalSpatialTradeoff,
     RuxProtocolShowParametersSetTemporalSpatialTradeoff},
};

bool SetResolution(RuxProtocolShowParameters* target,
                   RuxProtocolResolution* (*set)(RuxProtocolShowParameters*,
                                                 const RuxProtocolResolution*),
                   uint32_t width, uint32_t height, RuxAllocator* allocator)
{
    RuxProtocolResolution size;
    RuxProtocolResolutionConstruct(&size, static_cast<RuxInt>(width), static_cast<RuxInt>(height),
                                   allocator);
    const bool done = set(target, &size) != nullptr;
    RuxProtocolResolutionDestruct(&size);
    return done;
}

uint32_t Dimension(RuxInt value)
{
    return value < 0 ? 0u : static_cast<uint32_t>(value);
}
}  // namespace

RuxProtocolShowParameters* RuxProtocolShowParametersConstructFromShowParameters(
    RuxProtocolShowParameters* target, const RuxShowParameters* source, RuxAllocator* allocator)
{
    if (!RuxProtocolShowParametersConstructDefault(target, allocator))
        return nullptr;
    bool done = true;
    if (RuxShowParametersHasWindowSize(source))
        done = SetResolution(target, RuxProtocolShowParametersSetWindowSize,
                             RuxShowParametersGetWindowWidth(source),
                             RuxShowParametersGetWindowHeight(source), allocator);
    if (done && RuxShowParametersHasMinWindowSize(source))
        done = SetResolution(target, RuxProtocolShowParametersSetMinWindowSize,
                             RuxShowParametersGetMinWindowWidth(source),
                             RuxShowParametersGetMinWindowHeight(source), allocator);
    for (const ScalarMember& m : kScalars)
        if (done && m.has(source))
            done = m.protocolSet(target, m.get(source)) != nullptr;
    if (done)
        return target;
    RuxProtocolShowParametersDestruct(target);
    return nullptr;
}

RuxShowParameters* RuxShowParametersConstructFromProtocol(RuxShowParameters* target,
                                                          const RuxProtocolShowParameters* source,
                                                          RuxAllocator* allocator)
{
    RuxShowParametersConstruct(target, allocator);
    if (const RuxProtocolResolution* size = RuxProtocolShowParametersGetWindowSize(source))
        RuxShowParametersSetWindowSize(target, Dimension(size->width), Dimension(size->height));
    if (const RuxProtocolResolution* size = RuxProtocolShowParametersGetMinWindowSize(source))
        RuxShowParametersSetMinWindowSize(target, Dimension(size->width), Dimension(size->height));
    for (const ScalarMember& m : kScalars)
        if (const RuxUint* value = m.protocolGet(source))
            m.set(target, *value);
    return target;
}
