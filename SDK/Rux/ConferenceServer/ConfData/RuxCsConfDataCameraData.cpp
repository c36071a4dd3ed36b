#include "RuxCsConfDataCameraData.h"

#include <cstring>

#include "internal/RuxCsConfDataDeviceTable.h"

namespace
{

struct CameraDef
{
    using Data = RuxCsConfDataCameraData;
    using Entry = RuxCsConfDataCameraEntry;
    using Items = RuxCsConfDataCameraList;
    static constexpr const char* kStem = "Camera";
    static constexpr const char* kNoun = "camera";
    static constexpr RuxString Entry::*kId = &Entry::CameraId;
    static constexpr RuxString Entry::*kMembers[5] = {&Entry::CameraName, &Entry::CameraType,
                                                      &Entry::CameraControl, &Entry::CameraSource,
                                                      &Entry::CameraStatus};
    static constexpr bool kAppendFirst = false;
    static constexpr bool kHasFlags = false;
    static constexpr uint32_t kPublishUnknownLevel = RUX_LOG_ERROR;
    static constexpr auto ListAdd = RuxCsConfDataMessageCameraListAdd;
    static constexpr auto ListGetInfo = RuxCsConfDataMessageCameraListGetInfo;
    static constexpr auto ListRemove = RuxCsConfDataMessageCameraListRemove;
    static constexpr auto ListSize = RuxCsConfDataMessageCameraListGetSize;
    static constexpr auto GetTableFull = RuxCsConfDataMessageGetCameraTableFull;
    static constexpr auto GetTable = RuxCsConfDataMessageGetCameraTable;
    static constexpr auto AddTable = RuxCsConfDataMessageAddCameraTable;
    static constexpr auto MoveTable = RuxCsConfDataMessageMoveCameraTable_;
};
using T = rux::confdata::DeviceTraits<CameraDef>;
namespace core = rux::confdata;

const char* const kStatusTexts[] = {"", "Ready", "Privacy", "Locked", "Error", "Unknown"};
}  // namespace

RuxCsConfDataCameraData* RuxCsConfDataCameraDataConstruct(RuxCsConfDataCameraData* table,
                                                          RuxAllocator* allocator)
{
    return core::Construct<T>(table, allocator);
}

void RuxCsConfDataCameraDataDestruct(RuxCsConfDataCameraData* table)
{
    core::Destruct<T>(table);
}

void RuxCsConfDataCameraDataClear(RuxCsConfDataCameraData* table)
{
    core::Clear<T>(table);
}

size_t RuxCsConfDataCameraDataGetSize(const RuxCsConfDataCameraData* table)
{
    return core::GetSize<T>(table);
}

RuxCsConfDataCameraEntry* RuxCsConfDataCameraDataGetFirst(RuxCsConfDataCameraData* table)
{
    return core::GetFirst<T>(table);
}

size_t RuxCsConfDataCameraDataCollect(RuxCsConfDataCameraData* table, RuxVector_RuxVoidPtr* out)
{
    return core::Collect<T>(table, out);
}

RuxCsConfDataCameraEntry* RuxCsConfDataCameraDataFind(RuxCsConfDataCameraData* table,
                                                      const RuxString* altId,
                                                      const RuxString* cameraId)
{
    return core::FindEntry<T>(table, altId, cameraId);
}

RuxCsConfDataCameraEntry* RuxCsConfDataCameraDataTake(RuxCsConfDataCameraData* table,
                                                      const RuxString* altId,
                                                      const RuxString* cameraId)
{
    return core::Take<T>(table, altId, cameraId);
}

void RuxCsConfDataCameraEntryDestroy(RuxCsConfDataCameraEntry* entry)
{
    if (entry && !entry->owner)
        T::Destroy(entry);
}

size_t RuxCsConfDataCameraDataGetList(RuxCsConfDataCameraData* table, RuxCsConfDataCameraList* list)
{
    return core::GetList<T>(table, list);
}

bool RuxCsConfDataCameraDataAddWithResultList(
    RuxCsConfDataCameraData* table, const RuxString* altId, const RuxString* participantUri,
    const RuxString* focusId, const RuxString* cascadeId, const RuxString* cameraId,
    const RuxString* cameraName, const RuxString* cameraType, const RuxString* cameraControl,
    const RuxString* cameraSource, const RuxString* cameraStatus, RuxCsConfDataCameraList* result)
{
    const RuxString* const members[5] = {cameraName, cameraType, cameraControl, cameraSource,
                                         cameraStatus};
    return T::AddWithResultList(table, altId, participantUri, focusId, cascadeId, cameraId, members,
                                result);
}

bool RuxCsConfDataCameraDataRemoveWithResultList(RuxCsConfDataCameraData* table,
                                                 const RuxString* altId, const RuxString* cameraId,
                                                 const RuxString* requesterUri,
                                                 const RuxString* requesterFocusId,
                                                 RuxCsConfDataCameraList* result)
{
    if (!table || !result)
        return false;
    return core::Remove<T>(table, altId, cameraId, requesterUri, requesterFocusId, false, result);
}

bool RuxCsConfDataCameraDataChangeWithResultList(
    RuxCsConfDataCameraData* table, const RuxString* altId, const RuxString* cameraId,
    const RuxString* cameraName, const RuxString* cameraType, const RuxString* cameraControl,
    const RuxString* cameraSource, const RuxString* cameraStatus, const RuxString* requesterUri,
    const RuxString* requesterFocusId, RuxCsConfDataCameraList* result)
{
    if (!table || !result)
        return false;
    const T::Change change{{cameraName, cameraType, cameraControl, cameraSource, cameraStatus}};
    return core::Change<T>(table, altId, cameraId, &change, requesterUri, requesterFocusId, false,
                           result);
}

bool RuxCsConfDataCameraDataClearWithResultList(RuxCsConfDataCameraData* table,
                                                const RuxString* participantUri,
                                                const RuxString* focusId,
                                                RuxCsConfDataCameraList* result)
{
    if (!table || !result)
        return false;
    return core::ClearWithResultList<T>(table, participantUri, focusId, result);
}

bool RuxCsConfDataCameraDataRecvdNotify(RuxCsConfDataCameraData* table,
                                        const RuxCsConfDataParserMessage* message,
                                        const RuxString* focusId, const RuxString* cascadeId,
                                        RuxCsConfDataParserMessage* resultMessage, bool* changed)
{
    return core::RecvdNotify<T>(table, message, focusId, cascadeId, resultMessage, changed);
}

bool RuxCsConfDataCameraDataRecvdPublish(RuxCsConfDataCameraData* table,
                                         const RuxCsConfDataParserMessage* message,
                                         const RuxString* publisherUri,
                                         RuxCsConfDataParserMessage* resultMessage, bool* changed)
{
    return core::RecvdPublish<T>(table, message, publisherUri, resultMessage, changed);
}

bool RuxCsConfDataCameraDataEndpointAdded(RuxCsConfDataCameraData* table,
                                          RuxCsConfDataParserMessage* resultMessage)
{
    return core::EndpointAdded<T>(table, resultMessage);
}

bool RuxCsConfDataCameraDataEndpointLeft(RuxCsConfDataCameraData* table,
                                         const RuxString* participantUri,
                                         RuxCsConfDataParserMessage* resultMessage, bool* changed)
{
    return core::EndpointLeft<T>(table, participantUri, resultMessage, changed);
}

bool RuxCsConfDataCameraDataCascadeAdded(RuxCsConfDataCameraData* table, const RuxString* cascadeId,
                                         RuxCsConfDataParserMessage* resultMessage)
{
    return core::CascadeAdded<T>(table, cascadeId, resultMessage);
}

bool RuxCsConfDataCameraDataCascadeLeft(RuxCsConfDataCameraData* table, const RuxString* focusId,
                                        RuxCsConfDataParserMessage* resultMessage, bool* changed)
{
    return core::CascadeLeft<T>(table, focusId, resultMessage, changed);
}

uint32_t RuxCsConfDataCameraStatusFromString(const RuxString* text)
{
    if (!text || RuxStringEmpty(text))
        return RUX_CS_CONFDATA_CAMERA_STATUS_NONE;
    for (uint32_t value = RUX_CS_CONFDATA_CAMERA_STATUS_READY;
         value <= RUX_CS_CONFDATA_CAMERA_STATUS_ERROR; ++value)
        if (RuxStringEqualCStr(text, kStatusTexts[value]))
            return value;
    return RUX_CS_CONFDATA_CAMERA_STATUS_UNKNOWN;
}

RuxString* RuxCsConfDataCameraStatusConstructString(RuxString* text, uint32_t status,
                                                    RuxAllocator* allocator)
{
    if (!text || !allocator)
        return nullptr;
    const char* name = status <= RUX_CS_CONFDATA_CAMERA_STATUS_UNKNOWN
                           ? kStatusTexts[status]
                           : kStatusTexts[RUX_CS_CONFDATA_CAMERA_STATUS_UNKNOWN];
    return RuxStringConstructCStr(text, name, allocator);
}
