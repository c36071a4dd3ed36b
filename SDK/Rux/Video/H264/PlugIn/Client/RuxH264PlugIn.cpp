/*
 * Brings the modules under the H.264 plug-ins up and down through one counted table, and holds the
 * log category identifiers and the decoder settings that the plug-ins read. Initialise and
 * uninitialise work on the same table and the same count, so their calls have to be paired. The
 * settings are plain globals with static initial values, so their getters answer even before the
 * module is up. Nothing here takes a lock: a setter that runs while another thread reads is not
 * synchronised.
 */
#include "RuxH264PlugIn.h"

#include <limits>

#include "RuxH264Decoder.h"
#include "RuxH264EncOperatingMode.h"
#include "RuxH264EncoderModule.h"
#include "RuxH264Payload.h"
#include "RuxInitTable.h"
#include "RuxOs.h"
#include "RuxUtils.h"

RuxLogCategory g_ruxH264SvcPaceLogCategory = -1;
RuxLogCategory g_ruxH264SvcEncoderPlugInLogCategory = -1;
RuxLogCategory g_ruxH264SvcMatcherStatsLogCategory = -1;
RuxLogCategory g_ruxH264SvcMatcherDropLogCategory = -1;
RuxLogCategory g_ruxH264SvcBitRateLogCategory = -1;
RuxLogCategory g_ruxH264SvcDecoderPlugInLogCategory = -1;
RuxLogCategory g_ruxH264SvcDecoderPlugInNackLogCategory = -1;
RuxLogCategory g_ruxH264SvcEncoderPlugInFrameDropLogCategory = -1;

namespace
{
// Returned in place of a limit; as the largest RuxTime, no age or lag can exceed it.
constexpr RuxTime kNoLimit = std::numeric_limits<RuxTime>::max();

int32_t g_plugInInitCount = 0;

// Temporal levels 1..3; level 0 is never limited.
RuxTime g_maxPacketAge[4] = {kNoLimit, 70000000, 50000000, 30000000};
// Both lags are in nanoseconds: 350 ms for video and 1 s for application sources.
RuxTime g_maxDisplayLagVideo = 350000000;
RuxTime g_maxDisplayLagApplication = 1000000000;
bool g_clockRateCheck = true;
uint32_t g_maxDisplayClockRate = 180000;
uint32_t g_clockRateCutoff = 3;
bool g_multipleConcealment = false;
bool g_dropAllPackets = false;

// Holds the address of the global, not its value, so that registration can write the new
// identifier through it.
struct CategoryEntry
{
    RuxLogCategory* id;
    const char* name;
    const char* description;
};

const CategoryEntry kCategories[] = {
    {&g_ruxH264SvcPaceLogCategory, "RuxH264SvcPace", "PACE for H264 SVC encoder"},
    {&g_ruxH264SvcEncoderPlugInLogCategory, "RuxH264SvcEncoderPlugIn",
     "Plug-in for encoding H.264 SVC Video"},
    {&g_ruxH264SvcMatcherStatsLogCategory, "RuxH264SvcMatcherStats",
     "Overall statistics for H.264 Matcher"},
    {&g_ruxH264SvcMatcherDropLogCategory, "RuxH264SvcMatcherDrop",
     "Statistics on packets dropped by H.264 Matcher"},
    {&g_ruxH264SvcBitRateLogCategory, "RuxH264SvcBitRate", "Average encoded bit rate"},
    {&g_ruxH264SvcDecoderPlugInLogCategory, "RuxH264SvcDecoderPlugIn",
     "Plug-in for decoding H.264 SVC Video"},
    {&g_ruxH264SvcDecoderPlugInNackLogCategory, "RuxH264SvcDecoderPlugInNack",
     "NACK messages send by the plug-in for decoding H.264 SVC Video"},
    {&g_ruxH264SvcEncoderPlugInFrameDropLogCategory, "RuxH264SvcEncoderPlugInFrameDrop",
     "Monitoring frame dropped in the H.264 SVC Video"},
};

// Each identifier is registered once for the process; a failed registration leaves it -1 and the
// step still succeeds, since the plug-ins work without their log.
bool RegisterCategories(void)
{
    for (const CategoryEntry& c : kCategories)
        if (*c.id == -1)
            *c.id = RuxLogRegisterCategory(c.name, c.description);
    return true;
}

// Order matters: the log used by the last row depends on the Utils and Os rows, so the categories
// must stay behind them. That row has no undo function.
const RuxInitTable kPlugInTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxH264EncoderInitialize, RuxH264EncoderUninitialize},
    {RuxH264DecoderInitialize, RuxH264DecoderUninitialize},
    {RuxH264PayloadInitialize, RuxH264PayloadUninitialize},
    {RegisterCategories, nullptr},
};
}  // namespace

bool RuxH264PlugInInitialize(void)
{
    return RuxInitTableInitializeEx(kPlugInTable, &g_plugInInitCount);
}

void RuxH264PlugInUninitialize(void)
{
    RuxInitTableUninitializeEx(kPlugInTable, &g_plugInInitCount);
}

int32_t RuxH264PlugInGetInitCountForTest(void)
{
    return g_plugInInitCount;
}

RuxTime RuxH264PlugInGetMaxPacketAge(uint32_t temporalLevel)
{
    // The range test also guards the array: level 4 would read past its four entries. Level 2
    // gives 50000000 ns (50 ms), while levels 0 and 4 give kNoLimit.
    return temporalLevel >= 1 && temporalLevel <= 3 ? g_maxPacketAge[temporalLevel] : kNoLimit;
}

void RuxH264PlugInSetMaxPacketAge(uint32_t temporalLevel, RuxTime age)
{
    // Level 0 is dropped without a sign to the caller, which keeps it unlimited.
    if (temporalLevel >= 1 && temporalLevel <= 3)
        g_maxPacketAge[temporalLevel] = age;
}

RuxTime RuxH264PlugInGetMaxDisplayLag(uint32_t sourceType)
{
    if (sourceType == 0)
        return g_maxDisplayLagVideo;
    if (sourceType == 2)
        return g_maxDisplayLagApplication;
    // Type 1 and types from 3 up have no stored lag and end here.
    return kNoLimit;
}

void RuxH264PlugInSetMaxDisplayLag(uint32_t sourceType, RuxTime lag)
{
    // Mirrors the getter's two types; a new type needs a global and a branch in both functions.
    if (sourceType == 0)
        g_maxDisplayLagVideo = lag;
    else if (sourceType == 2)
        g_maxDisplayLagApplication = lag;
}

bool RuxH264PlugInGetClockRateCheck(void)
{
    return g_clockRateCheck;
}

void RuxH264PlugInSetClockRateCheck(bool on)
{
    g_clockRateCheck = on;
}

uint32_t RuxH264PlugInGetMaxDisplayClockRate(void)
{
    return g_maxDisplayClockRate;
}

void RuxH264PlugInSetMaxDisplayClockRate(uint32_t rate)
{
    g_maxDisplayClockRate = rate;
}

uint32_t RuxH264PlugInGetClockRateCutoff(void)
{
    return g_clockRateCutoff;
}

void RuxH264PlugInSetClockRateCutoff(uint32_t cutoff)
{
    g_clockRateCutoff = cutoff;
}

bool RuxH264PlugInGetMultipleConcealment(void)
{
    return g_multipleConcealment;
}

void RuxH264PlugInSetMultipleConcealment(bool on)
{
    g_multipleConcealment = on;
}

void RuxH264PlugInSetDropAllPackets(bool on)
{
    g_dropAllPackets = on;
}

bool RuxH264PlugInDropAllPackets_(void)
{
    return g_dropAllPackets;
}

uint32_t RuxH264PlugInQualityFromQp(uint8_t qp)
{
    // Forwarding to the encoder's mapping keeps one qp from getting two different quality levels.
    return RuxVideoQualityFromQp(qp);
}
