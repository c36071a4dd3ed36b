#include "RuxCsConfData.h"

#include <iterator>

#include "RuxCsConfMsg.h"
#include "RuxCsUtils.h"
#include "RuxCsVersionedModule.h"
#include "RuxOs.h"
#include "RuxUtils.h"
#include "RuxXml.h"
#include "internal/RuxCsConfDataInternal.h"

namespace
{
constexpr const char* kVersion = "1.0.1.0";

RuxCsVersionedModule g_module{"RuxCsConfData", "Conference Data"};
RuxAllocator* g_allocator = nullptr;  // tests only; the default otherwise

const RuxInitTable kTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxXmlInitialize, RuxXmlUninitialize},
    {RuxCsUtilsInitialize, RuxCsUtilsUninitialize},
};
}  // namespace

bool RuxCsConfDataInitialize(void)
{
    return RuxCsVersionedModuleInitialize(&g_module, kTable, std::size(kTable), kVersion);
}

void RuxCsConfDataUninitialize(void)
{
    RuxCsVersionedModuleUninitialize(&g_module, kTable, std::size(kTable));
}

int32_t RuxCsConfDataGetInitCount_(void)
{
    return g_module.initCount;
}

void RuxCsConfDataSetAllocator_(RuxAllocator* allocator)
{
    g_allocator = allocator;
}

RuxAllocator* RuxCsConfDataAllocator_(void)
{
    return g_allocator ? g_allocator : RuxAllocatorGetDefault();
}

RuxLogCategory RuxCsConfDataGetLogCategory(void)
{
    return g_module.category;
}

const char* RuxCsConfDataGetVersionCStr(void)
{
    return kVersion;
}

const RuxString* RuxCsConfDataGetVersionString(void)
{
    return &g_module.version;
}

void RuxCsConfDataGetVersionNumbers(uint32_t* major, uint32_t* minor, uint32_t* patch,
                                    uint32_t* build)
{
    RuxCsVersionedModuleGetNumbers(&g_module, major, minor, patch, build);
}

bool RuxCsConfDataParseVersion(const RuxString* version, uint32_t* major, uint32_t* minor,
                               uint32_t* patch, uint32_t* build)
{
    return RuxCsConfMsgParseVersion(version, major, minor, patch, build);
}

bool RuxCsConfDataIsVersionCompatible(const RuxString* version)
{
    return RuxCsVersionedModuleIsCompatible(&g_module, version);
}

// ---- The conference data object ----

#define CONFDATA_LOG_(level, ...) RUX_LOG((level), RuxCsConfDataGetLogCategory(), __VA_ARGS__)

RuxCsConfData* RuxCsConfDataConstruct(RuxCsConfData* data)
{
    if (!data)
        return nullptr;
    RuxAllocator* allocator = RuxCsConfDataAllocator_();
    if (!RuxCsConfDataCameraDataConstruct(&data->cameras, allocator))
        return nullptr;
    if (!RuxCsConfDataRecorderDataConstruct(&data->recorders, allocator))
    {
        RuxCsConfDataCameraDataDestruct(&data->cameras);
        return nullptr;
    }
    if (!RuxCsConfDataRouterTableConstruct(&data->routers, allocator))
    {
        RuxCsConfDataRecorderDataDestruct(&data->recorders);
        RuxCsConfDataCameraDataDestruct(&data->cameras);
        return nullptr;
    }
    if (!RuxCsConfDataParticipantDataConstruct(&data->participants, allocator))
    {
        RuxCsConfDataRouterTableDestruct(&data->routers);
        RuxCsConfDataRecorderDataDestruct(&data->recorders);
        RuxCsConfDataCameraDataDestruct(&data->cameras);
        return nullptr;
    }
    return data;
}

void RuxCsConfDataDestruct(RuxCsConfData* data)
{
    if (!data)
        return;
    RuxCsConfDataClear(data);
    RuxCsConfDataParticipantDataDestruct(&data->participants);
    RuxCsConfDataRouterTableDestruct(&data->routers);
    RuxCsConfDataRecorderDataDestruct(&data->recorders);
    RuxCsConfDataCameraDataDestruct(&data->cameras);
}

void RuxCsConfDataClear(RuxCsConfData* data)
{
    if (!data)
        return;
    RuxCsConfDataCameraDataClear(&data->cameras);
    RuxCsConfDataRecorderDataClear(&data->recorders);
    RuxCsConfDataRouterTableClear(&data->routers);
    RuxCsConfDataParticipantDataClear(&data->participants);
}

namespace
{
// Runs one table's share of an event; a failure is logged and the fan-out goes on.
void Step(bool ok, const char* event, const char* table)
{
    if (!ok)
        CONFDATA_LOG_(RUX_LOG_ERROR, "ConfData%s: %sData%s failed.", event, table, event);
}
}  // namespace

bool RuxCsConfDataEndpointAdded(RuxCsConfData* data, RuxCsConfDataParserMessage* resultMessage)
{
    if (!data)
        return false;
    const char* e = "EndpointAdded";
    Step(RuxCsConfDataCameraDataEndpointAdded(&data->cameras, resultMessage), e, "Camera");
    Step(RuxCsConfDataRecorderDataEndpointAdded(&data->recorders, resultMessage), e, "Recorder");
    Step(RuxCsConfDataRouterDataEndpointAdded(&data->routers, resultMessage), e, "Router");
    Step(RuxCsConfDataParticipantDataEndpointAdded(&data->participants, resultMessage), e,
         "Participant");
    return true;
}

bool RuxCsConfDataEndpointLeft(RuxCsConfData* data, const RuxString* participantUri,
                               RuxCsConfDataParserMessage* resultMessage, bool* changed)
{
    if (!data || !participantUri || !resultMessage || !changed)
        return false;
    *changed = false;
    const char* e = "EndpointLeft";
    Step(
        RuxCsConfDataCameraDataEndpointLeft(&data->cameras, participantUri, resultMessage, changed),
        e, "Camera");
    Step(RuxCsConfDataRecorderDataEndpointLeft(&data->recorders, participantUri, resultMessage,
                                               changed),
         e, "Recorder");
    Step(RuxCsConfDataRouterDataEndpointLeft(&data->routers, participantUri), e, "Router");
    Step(RuxCsConfDataParticipantDataEndpointLeft(&data->participants, participantUri,
                                                  resultMessage, changed),
         e, "Participant");
    return true;
}

bool RuxCsConfDataCascadeAdded(RuxCsConfData* data, const RuxString* cascadeId,
                               RuxCsConfDataParserMessage* resultMessage)
{
    if (!data || !cascadeId || !resultMessage)
        return false;
    const char* e = "CascadeAdded";
    Step(RuxCsConfDataCameraDataCascadeAdded(&data->cameras, cascadeId, resultMessage), e,
         "Camera");
    Step(RuxCsConfDataRecorderDataCascadeAdded(&data->recorders, cascadeId, resultMessage), e,
         "Recorder");
    Step(RuxCsConfDataRouterDataCascadeAdded(&data->routers, cascadeId, resultMessage), e,
         "Router");
    Step(RuxCsConfDataParticipantDataCascadeAdded(&data->participants, cascadeId, resultMessage), e,
         "Participant");
    return true;
}

bool RuxCsConfDataCascadeLeft(RuxCsConfData* data, const RuxString* focusId,
                              RuxCsConfDataParserMessage* resultMessage, bool* changed)
{
    if (!data || !focusId || !resultMessage || !changed)
        return false;
    *changed = false;
    const char* e = "CascadeLeft";
    Step(RuxCsConfDataCameraDataCascadeLeft(&data->cameras, focusId, resultMessage, changed), e,
         "Camera");
    Step(RuxCsConfDataRecorderDataCascadeLeft(&data->recorders, focusId, resultMessage, changed), e,
         "Recorder");
    Step(RuxCsConfDataRouterDataCascadeLeft(&data->routers, focusId, resultMessage, changed), e,
         "Router");
    Step(RuxCsConfDataParticipantDataCascadeLeft(&data->participants, focusId, resultMessage,
                                                 changed),
         e, "Participant");
    return true;
}

bool RuxCsConfDataRecvdNotify(RuxCsConfData* data, const RuxCsConfDataParserMessage* message,
                              const RuxString* focusId, const RuxString* cascadeId,
                              RuxCsConfDataParserMessage* resultMessage, bool* changed)
{
    if (!data || !message || !resultMessage || !changed)
        return false;
    *changed = false;
    const char* e = "RecvdNotify";
    Step(RuxCsConfDataCameraDataRecvdNotify(&data->cameras, message, focusId, cascadeId,
                                            resultMessage, changed),
         e, "Camera");
    Step(RuxCsConfDataRecorderDataRecvdNotify(&data->recorders, message, focusId, cascadeId,
                                              resultMessage, changed),
         e, "Recorder");
    Step(RuxCsConfDataRouterDataRecvdNotify(&data->routers, message, focusId, cascadeId,
                                            resultMessage, changed),
         e, "Router");
    Step(RuxCsConfDataParticipantDataRecvdNotify(&data->participants, message, focusId, cascadeId,
                                                 resultMessage, changed),
         e, "Participant");
    return true;
}

bool RuxCsConfDataRecvdPublish(RuxCsConfData* data, const RuxCsConfDataParserMessage* message,
                               const RuxString* publisherUri,
                               RuxCsConfDataParserMessage* resultMessage, bool* changed)
{
    if (!data || !message || !publisherUri || !resultMessage || !changed)
        return false;
    *changed = false;
    const char* e = "RecvdPublish";
    Step(RuxCsConfDataCameraDataRecvdPublish(&data->cameras, message, publisherUri, resultMessage,
                                             changed),
         e, "Camera");
    Step(RuxCsConfDataRecorderDataRecvdPublish(&data->recorders, message, publisherUri,
                                               resultMessage, changed),
         e, "Recorder");
    Step(RuxCsConfDataRouterDataRecvdPublish(&data->routers, message), e, "Router");
    Step(RuxCsConfDataParticipantDataRecvdPublish(&data->participants, message), e, "Participant");
    return true;
}
