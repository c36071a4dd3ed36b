#include "RuxCsConfDataRecorderData.h"

#include <cstring>

#include "RuxCsConfDataWordList.h"
#include "internal/RuxCsConfDataDeviceTable.h"

namespace
{

struct RecorderDef
{
    using Data = RuxCsConfDataRecorderData;
    using Entry = RuxCsConfDataRecorderEntry;
    using Items = RuxCsConfDataRecorderList;
    static constexpr const char* kStem = "Recorder";
    static constexpr const char* kNoun = "recorder";
    static constexpr RuxString Entry::*kId = &Entry::RecorderId;
    static constexpr RuxString Entry::*kMembers[5] = {
        &Entry::RecorderName, &Entry::RecorderType, &Entry::RecorderControl, &Entry::RecorderSource,
        &Entry::RecorderStatus};
    static constexpr bool kAppendFirst = true;
    static constexpr bool kHasFlags = true;
    static constexpr uint32_t kRecordingFlag = RUX_CS_CONFDATA_RECORDER_STATUS_RECORDING;
    static constexpr uint32_t kWebcastingFlag = RUX_CS_CONFDATA_RECORDER_STATUS_WEBCASTING;
    static constexpr uint32_t kPublishUnknownLevel = RUX_LOG_WARNING;
    static uint32_t FlagsOf(const RuxString* status)
    {
        return RuxCsConfDataRecorderStatusFromString(status);
    }
    static constexpr auto ListAdd = RuxCsConfDataMessageRecorderListAdd;
    static constexpr auto ListGetInfo = RuxCsConfDataMessageRecorderListGetInfo;
    static constexpr auto ListRemove = RuxCsConfDataMessageRecorderListRemove;
    static constexpr auto ListSize = RuxCsConfDataMessageRecorderListGetSize;
    static constexpr auto GetTableFull = RuxCsConfDataMessageGetRecorderTableFull;
    static constexpr auto GetTable = RuxCsConfDataMessageGetRecorderTable;
    static constexpr auto AddTable = RuxCsConfDataMessageAddRecorderTable;
    static constexpr auto MoveTable = RuxCsConfDataMessageMoveRecorderTable_;
};
using T = rux::confdata::DeviceTraits<RecorderDef>;
namespace core = rux::confdata;

// The words of the flags 1, 2, 4 and 8, in bit order.
const char* const kFlagWords[] = {"Error", "Recording", "WebCasting", "Paused"};
}  // namespace

RuxCsConfDataRecorderData* RuxCsConfDataRecorderDataConstruct(RuxCsConfDataRecorderData* table,
                                                              RuxAllocator* allocator)
{
    return core::Construct<T>(table, allocator);
}

void RuxCsConfDataRecorderDataDestruct(RuxCsConfDataRecorderData* table)
{
    core::Destruct<T>(table);
}

void RuxCsConfDataRecorderDataClear(RuxCsConfDataRecorderData* table)
{
    core::Clear<T>(table);
}

size_t RuxCsConfDataRecorderDataGetSize(const RuxCsConfDataRecorderData* table)
{
    return core::GetSize<T>(table);
}

RuxCsConfDataRecorderEntry* RuxCsConfDataRecorderDataGetFirst(RuxCsConfDataRecorderData* table)
{
    return core::GetFirst<T>(table);
}

size_t RuxCsConfDataRecorderDataCollect(RuxCsConfDataRecorderData* table, RuxVector_RuxVoidPtr* out)
{
    return core::Collect<T>(table, out);
}

RuxCsConfDataRecorderEntry* RuxCsConfDataRecorderDataFind(RuxCsConfDataRecorderData* table,
                                                          const RuxString* altId,
                                                          const RuxString* recorderId)
{
    return core::FindEntry<T>(table, altId, recorderId);
}

RuxCsConfDataRecorderEntry* RuxCsConfDataRecorderDataTake(RuxCsConfDataRecorderData* table,
                                                          const RuxString* altId,
                                                          const RuxString* recorderId)
{
    return core::Take<T>(table, altId, recorderId);
}

void RuxCsConfDataRecorderEntryDestroy(RuxCsConfDataRecorderEntry* entry)
{
    if (entry && !entry->owner)
        T::Destroy(entry);
}

size_t RuxCsConfDataRecorderDataGetList(RuxCsConfDataRecorderData* table,
                                        RuxCsConfDataRecorderList* list)
{
    return core::GetList<T>(table, list);
}

bool RuxCsConfDataRecorderDataAddWithResultList(
    RuxCsConfDataRecorderData* table, const RuxString* altId, const RuxString* participantUri,
    const RuxString* focusId, const RuxString* cascadeId, const RuxString* recorderId,
    const RuxString* recorderName, const RuxString* recorderType, const RuxString* recorderControl,
    const RuxString* recorderSource, const RuxString* recorderStatus,
    RuxCsConfDataRecorderList* result)
{
    const RuxString* const members[5] = {recorderName, recorderType, recorderControl,
                                         recorderSource, recorderStatus};
    return T::AddWithResultList(table, altId, participantUri, focusId, cascadeId, recorderId,
                                members, result);
}

bool RuxCsConfDataRecorderDataRemoveWithResultList(RuxCsConfDataRecorderData* table,
                                                   const RuxString* altId,
                                                   const RuxString* recorderId,
                                                   const RuxString* requesterUri,
                                                   const RuxString* requesterFocusId,
                                                   RuxCsConfDataRecorderList* result)
{
    if (!table || !result)
        return false;
    return core::Remove<T>(table, altId, recorderId, requesterUri, requesterFocusId, false, result);
}

bool RuxCsConfDataRecorderDataChangeWithResultList(
    RuxCsConfDataRecorderData* table, const RuxString* altId, const RuxString* recorderId,
    const RuxString* recorderName, const RuxString* recorderType, const RuxString* recorderControl,
    const RuxString* recorderSource, const RuxString* recorderStatus, const RuxString* requesterUri,
    const RuxString* requesterFocusId, RuxCsConfDataRecorderList* result)
{
    if (!table || !result)
        return false;
    const T::Change change{
        {recorderName, recorderType, recorderControl, recorderSource, recorderStatus}};
    return core::Change<T>(table, altId, recorderId, &change, requesterUri, requesterFocusId, false,
                           result);
}

bool RuxCsConfDataRecorderDataClearWithResultList(RuxCsConfDataRecorderData* table,
                                                  const RuxString* participantUri,
                                                  const RuxString* focusId,
                                                  RuxCsConfDataRecorderList* result)
{
    if (!table || !result)
        return false;
    return core::ClearWithResultList<T>(table, participantUri, focusId, result);
}

bool RuxCsConfDataRecorderDataRecvdNotify(RuxCsConfDataRecorderData* table,
                                          const RuxCsConfDataParserMessage* message,
                                          const RuxString* focusId, const RuxString* cascadeId,
                                          RuxCsConfDataParserMessage* resultMessage, bool* changed)
{
    return core::RecvdNotify<T>(table, message, focusId, cascadeId, resultMessage, changed);
}

bool RuxCsConfDataRecorderDataRecvdPublish(RuxCsConfDataRecorderData* table,
                                           const RuxCsConfDataParserMessage* message,
                                           const RuxString* publisherUri,
                                           RuxCsConfDataParserMessage* resultMessage, bool* changed)
{
    return core::RecvdPublish<T>(table, message, publisherUri, resultMessage, changed);
}

bool RuxCsConfDataRecorderDataEndpointAdded(RuxCsConfDataRecorderData* table,
                                            RuxCsConfDataParserMessage* resultMessage)
{
    return core::EndpointAdded<T>(table, resultMessage);
}

bool RuxCsConfDataRecorderDataEndpointLeft(RuxCsConfDataRecorderData* table,
                                           const RuxString* participantUri,
                                           RuxCsConfDataParserMessage* resultMessage, bool* changed)
{
    return core::EndpointLeft<T>(table, participantUri, resultMessage, changed);
}

bool RuxCsConfDataRecorderDataCascadeAdded(RuxCsConfDataRecorderData* table,
                                           const RuxString* cascadeId,
                                           RuxCsConfDataParserMessage* resultMessage)
{
    return core::CascadeAdded<T>(table, cascadeId, resultMessage);
}

bool RuxCsConfDataRecorderDataCascadeLeft(RuxCsConfDataRecorderData* table,
                                          const RuxString* focusId,
                                          RuxCsConfDataParserMessage* resultMessage, bool* changed)
{
    return core::CascadeLeft<T>(table, focusId, resultMessage, changed);
}

uint32_t RuxCsConfDataRecorderStatusFromString(const RuxString* text)
{
    uint32_t flags = 0;
    if (!text)
        return flags;
    const char* data = RuxStringData(text);
    size_t position = 0, start, length;
    while (RuxCsConfDataWordListNext(text, &position, &start, &length))
    {
        uint32_t bit = RUX_CS_CONFDATA_RECORDER_STATUS_OTHER;
        for (size_t k = 0; k < 4; ++k)
        {
            if (RuxCsConfDataWordIsLeadingPart(data + start, length, kFlagWords[k]))
            {
                bit = 1u << k;
                break;
            }
        }
        flags |= bit;
    }
    return flags;
}

RuxString* RuxCsConfDataRecorderStatusConstructString(RuxString* text, uint32_t flags,
                                                      RuxAllocator* allocator)
{
    if (!text || !allocator || !RuxStringConstructDefault(text, allocator))
        return nullptr;
    if (flags == 0)
        return text;
    if ((flags & 0xFu) == 0)
    {
        if (RuxStringAssignCStr(text, "Unknown"))
            return text;
        RuxStringDestruct(text);
        return nullptr;
    }
    for (size_t k = 0; k < 4; ++k)
    {
        if ((flags & (1u << k)) && !RuxCsConfDataWordListAppend(text, kFlagWords[k]))
        {
            RuxStringDestruct(text);
            return nullptr;
        }
    }
    return text;
}

const char* RuxCsConfDataRecorderStatusName(uint32_t value)
{
    switch (value)
    {
        case 0:
            return "";
        case RUX_CS_CONFDATA_RECORDER_STATUS_ERROR:
            return "Error";
        case RUX_CS_CONFDATA_RECORDER_STATUS_RECORDING:
            return "Recording";
        case RUX_CS_CONFDATA_RECORDER_STATUS_WEBCASTING:
            return "Webcasting";
        case RUX_CS_CONFDATA_RECORDER_STATUS_PAUSED:
            return "Paused";
        default:
            return "Unknown";
    }
}
