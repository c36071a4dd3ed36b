/*
 * Initialises the client and the modules under it from a single ordered table, with one shared
 * count deciding when the table is run and undone. The table's last row registers the log
 * categories, whose handles live in a static array. The category getters read that array by fixed
 * index, so they return -1 until initialisation has reached that row.
 */
#include "RuxClient.h"

#include "RuxAudioCommon.h"
#include "RuxClientModule.h"
#include "RuxInitTable.h"
#include "RuxMediaPayload.h"
#include "RuxOs.h"
#include "RuxRateShaper.h"
#include "RuxRtp.h"
#include "RuxRtpPacketCache.h"
#include "RuxSignaling.h"
#include "RuxTransport.h"
#include "RuxUtils.h"

namespace
{
// Plain and unlocked; both table calls below must be given this same counter for their calls to
// balance.
int32_t g_initCount = 0;

struct Category
{
    const char* name;
    const char* description;
    RuxLogCategory id;
};

// Registration order is part of the module's contract.
Category g_categories[] = {
    {"RuxClient", "General client library logging", -1},
    {"RuxClientSender", "Codec-independent aspects of media transmission", -1},
    {"RuxClientReceiver", "Codec-independent aspects of media reception", -1},
    {"RuxClientBw", "Bandwidth allocation for different connections", -1},
    {"RuxClientBitRate", "Bit rate setting for individual sources", -1},
    {"RuxClientBitRateDebug", "Debug info about bit rate setting for individual sources", -1},
};

const RuxInitTable kModuleTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxTransportInitialize, RuxTransportUninitialize},
    {RuxRtpInitialize, RuxRtpUninitialize},
    {RuxSignalingInitialize, RuxSignalingUninitialize},
    {RuxRateShaperInitialize, RuxRateShaperUninitialize},
    {RuxMediaPayloadModuleInitialize, RuxMediaPayloadModuleUninitialize},
    {RuxPacketCacheInitialize, RuxPacketCacheUninitialize},
    {RuxAudioCommonInitialize, RuxAudioCommonUninitialize},
    {RuxClientRegisterLogCategories, nullptr},
};
}  // namespace

bool RuxClientInitialize(void)
{
    return RuxInitTableInitializeEx(kModuleTable, &g_initCount);
}

void RuxClientUninitialize(void)
{
    RuxInitTableUninitializeEx(kModuleTable, &g_initCount);
}

bool RuxClientRegisterLogCategories(void)
{
    for (Category& c : g_categories)
    {
        // Handles outlive an uninitialise, so a later initialise reuses them, while a category
        // still at -1 gets another attempt.
        if (c.id == -1)
            c.id = RuxLogRegisterCategory(c.name, c.description);
    }
    // A failed registration costs only log output, so it does not make the whole initialisation
    // fail.
    return true;
}

RuxLogCategory RuxClientGetLogCategory(void)
{
    // The index is the position in g_categories; reordering the array would send messages to the
    // wrong category.
    return g_categories[0].id;
}
RuxLogCategory RuxClientSenderGetLogCategory(void)
{
    return g_categories[1].id;
}
RuxLogCategory RuxClientReceiverGetLogCategory(void)
{
    return g_categories[2].id;
}
RuxLogCategory RuxClientBwGetLogCategory(void)
{
    return g_categories[3].id;
}
RuxLogCategory RuxClientBitRateGetLogCategory(void)
{
    return g_categories[4].id;
}
RuxLogCategory RuxClientBitRateDebugGetLogCategory(void)
{
    return g_categories[5].id;
}

const RuxInitTable* RuxClientGetInitTable(size_t* count)
{
    *count = sizeof kModuleTable / sizeof kModuleTable[0];
    // Points at the static table itself, so the caller must not free it.
    return kModuleTable;
}

int32_t RuxClientGetInitializeCount(void)
{
    return g_initCount;
}
