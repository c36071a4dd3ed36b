/*
 * Brings up and takes down what the payload code depends on, and holds the two log categories it
 * writes to. One table drives both directions, and one counter is passed to both calls. The
 * getters return -1 until the registration has run.
 */
#include "RuxH264Payload.h"

#include "RuxInitTable.h"
#include "RuxOs.h"
#include "RuxUtils.h"

namespace
{
int32_t g_payloadInitCount = 0;
RuxLogCategory g_payloadCategory = -1;
RuxLogCategory g_trackerCategory = -1;

bool RegisterPayloadCategory(void)
{
    g_payloadCategory = RuxLogRegisterCategory("RuxH264Payload", "H.264 Payload Formatting");
    return g_payloadCategory != -1;
}

bool RegisterTrackerCategory(void)
{
    g_trackerCategory = RuxLogRegisterCategory(
        "RuxH264SvcPacketTracker",
        "State of received and non-received packets in an H.264 SVC RTP stream");
    return g_trackerCategory != -1;
}

// The category rows have no undo function, so nothing here resets the two ids; a later
// registration simply overwrites them.
const RuxInitTable kPayloadTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RegisterPayloadCategory, nullptr},
    {RegisterTrackerCategory, nullptr},
};
}  // namespace

bool RuxH264PayloadInitialize(void)
{
    return RuxInitTableInitializeEx(kPayloadTable, &g_payloadInitCount);
}

void RuxH264PayloadUninitialize(void)
{
    RuxInitTableUninitializeEx(kPayloadTable, &g_payloadInitCount);
}

RuxLogCategory RuxH264PayloadGetLogCategory(void)
{
    return g_payloadCategory;
}

RuxLogCategory RuxH264SvcPacketTrackerGetLogCategory(void)
{
    return g_trackerCategory;
}
