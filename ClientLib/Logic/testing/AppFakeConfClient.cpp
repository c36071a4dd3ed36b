#include "AppFakeConfClient.h"

#include <string.h>

#include "RuxCsConfClient.h"

AppFakeRecorder& AppFakeConfClient()
{
    static AppFakeRecorder recorder;
    return recorder;
}

RuxCsConfDataParticipantList* RuxCsConfClientParticipantListConstruct(
    RuxCsConfDataParticipantList* list, RuxAllocator* allocator)
{
    if (!AppFakeConfClient().Record("RuxCsConfClientParticipantListConstruct", list))
        return nullptr;
    return RuxVectorConstructDefault(list, allocator);
}

void RuxCsConfClientParticipantListClear(RuxCsConfDataParticipantList* list)
{
    AppFakeConfClient().Record("RuxCsConfClientParticipantListClear", list);
    RuxVectorClear(list);
}

void RuxCsConfClientParticipantListDestruct(RuxCsConfDataParticipantList* list)
{
    AppFakeConfClient().Record("RuxCsConfClientParticipantListDestruct", list);
    RuxVectorDestruct(list);
}

// ---- The conference client's life, messages and tables ----
#include <deque>
#include <mutex>

#include "RuxDataBuffer.h"
#include "RuxLocalParticipant.h"

namespace
{
std::recursive_mutex& FakeConfLock()
{
    static std::recursive_mutex lock;
    return lock;
}
// Texts the readers hand out stay valid for the program's life (the lists' own strings would).
const RuxString* FakeConfKeep(const std::string& text)
{
    // Never destructed: the texts stay reachable to the end.
    static auto* kept = new std::deque<RuxString>;
    std::lock_guard<std::recursive_mutex> guard(FakeConfLock());
    for (const RuxString& s : *kept)
        if (text == RuxStringCStr(&s))
            return &s;
    kept->emplace_back();
    RuxStringConstructCStr(&kept->back(), text.c_str(), RuxAllocatorGetDefault());
    return &kept->back();
}

std::string FakeConfText(const RuxString* s)
{
    return s ? RuxStringCStr(s) : "<null>";
}
}  // namespace

AppFakeConfClientState& AppFakeConfClientGet()
{
    static AppFakeConfClientState state;
    return state;
}

AppFakeConfClientState AppFakeConfClientCopy()
{
    std::lock_guard<std::recursive_mutex> guard(FakeConfLock());
    return AppFakeConfClientGet();
}

void AppFakeConfClientReset()
{
    std::lock_guard<std::recursive_mutex> guard(FakeConfLock());
    AppFakeConfClientGet() = AppFakeConfClientState{};
    AppFakeConfClient().Reset();
}

RuxCsConfClient* RuxCsConfClientConstruct(RuxCsConfClient* client, RuxLocalParticipant*,
                                          const RuxCsConfClientCallbacks* callbacks, void* userData)
{
    if (!AppFakeConfClient().Record("RuxCsConfClientConstruct", client))
        return nullptr;
    std::lock_guard<std::recursive_mutex> guard(FakeConfLock());
    AppFakeConfClientState& s = AppFakeConfClientGet();
    s.client = client;
    s.callbacks = *callbacks;
    s.userData = userData;
    ++s.constructed;
    return client;
}

void RuxCsConfClientDestruct(RuxCsConfClient* client)
{
    AppFakeConfClient().Record("RuxCsConfClientDestruct", client);
    std::lock_guard<std::recursive_mutex> guard(FakeConfLock());
    AppFakeConfClientState& s = AppFakeConfClientGet();
    if (s.client == client)
        s.client = nullptr;
    ++s.destructed;
}

void RuxCsConfClientGenericDataReceived(RuxCsConfClient* client, RuxLocalParticipant*, const char*,
                                        const char*, const char*, uint32_t)
{
    AppFakeConfClient().Record("RuxCsConfClientGenericDataReceived", client);
}

bool RuxCsConfClientCameraDefaultControlStart(RuxCsConfClient* client, const char* destination,
                                              const RuxString* cameraId, const int32_t* pan,
                                              const int32_t* tilt, const int32_t* zoom,
                                              const int32_t* focus, uint32_t timeout)
{
    if (!AppFakeConfClient().Record("RuxCsConfClientCameraDefaultControlStart", client))
        return false;
    std::string detail;
    auto add = [&](const char* name, const int32_t* v)
    {
        if (v)
            detail += std::string(detail.empty() ? "" : " ") + name + "=" + std::to_string(*v);
    };
    add("pan", pan);
    add("tilt", tilt);
    add("zoom", zoom);
    add("focus", focus);
    std::lock_guard<std::recursive_mutex> guard(FakeConfLock());
    AppFakeConfClientGet().sent.push_back(
        {"start", destination ? destination : "<all>", FakeConfText(cameraId), detail, timeout, 0});
    return true;
}

namespace
{
bool FakeConfVisca(const char* what, RuxCsConfClient* client, const char* destination,
                   const RuxString* cameraId, const RuxDataBuffer* visca)
{
    if (!AppFakeConfClient().Record(what, client))
        return false;
    const size_t length = visca ? RuxDataBufferGetLength(visca) : 0;
    std::string detail;
    if (length == 256)
    {
        const char* data = reinterpret_cast<const char*>(RuxDataBufferGetDataConst(visca));
        detail = std::string(data, strnlen(data, 128)) + "|" +
                 std::string(data + 128, strnlen(data + 128, 128));
    }
    std::lock_guard<std::recursive_mutex> guard(FakeConfLock());
    AppFakeConfClientGet().sent.push_back(
        {what, destination ? destination : "<all>", FakeConfText(cameraId), detail, 0, length});
    return true;
}
}  // namespace

bool RuxCsConfClientCameraViscaControlCommand(RuxCsConfClient* client, const char* destination,
                                              const RuxString* cameraId, const RuxDataBuffer* visca)
{
    return FakeConfVisca("visca-command", client, destination, cameraId, visca);
}

bool RuxCsConfClientCameraViscaControlResponse(RuxCsConfClient* client, const char* destination,
                                               const RuxString* cameraId,
                                               const RuxDataBuffer* visca)
{
    return FakeConfVisca("visca-response", client, destination, cameraId, visca);
}

bool RuxCsConfClientTextMessageSend(RuxCsConfClient* client, const char* destination,
                                    const RuxString* text)
{
    if (!AppFakeConfClient().Record("RuxCsConfClientTextMessageSend", client))
        return false;
    std::lock_guard<std::recursive_mutex> guard(FakeConfLock());
    AppFakeConfClientGet().sent.push_back(
        {"text", destination ? destination : "<all>", "", FakeConfText(text), 0, 0});
    return true;
}

void RuxCsConfClientRecorderGetStatus(RuxCsConfClient* client, uint8_t* recording, uint8_t* webcast)
{
    AppFakeConfClient().Record("RuxCsConfClientRecorderGetStatus", client);
    std::lock_guard<std::recursive_mutex> guard(FakeConfLock());
    *recording = AppFakeConfClientGet().recording;
    *webcast = AppFakeConfClientGet().webcast;
}

// The camera table as one entry per URI; the list holds default items the reader indexes.
size_t RuxCsConfClientCameraGetList(RuxCsConfClient* client, RuxCsConfDataCameraList*)
{
    AppFakeConfClient().Record("RuxCsConfClientCameraGetList", client);
    std::lock_guard<std::recursive_mutex> guard(FakeConfLock());
    return AppFakeConfClientGet().cameraUris.size();
}

bool RuxCsConfClientCameraListGetInfo(const RuxCsConfDataCameraList*, size_t index,
                                      uint32_t* itemType, const RuxString**, const RuxString**,
                                      const RuxString**, const RuxString**, uint8_t*, int32_t*,
                                      const RuxString**, uint8_t*, uint32_t*,
                                      const RuxString** participantUri)
{
    std::lock_guard<std::recursive_mutex> guard(FakeConfLock());
    const auto& uris = AppFakeConfClientGet().cameraUris;
    if (index >= uris.size())
        return false;
    *itemType = 0;
    *participantUri = FakeConfKeep(uris[index]);
    return true;
}

// ---- The local participant's generic data (through the module's seam) ----
namespace
{
bool FakeRegisterGenericDataCallback(RuxLocalParticipant* participant, const char* dataId,
                                     RuxGenericDataCallback callback, void* callbackData)
{
    if (!AppFakeConfClient().Record("RuxLocalParticipantRegisterGenericDataCallback", participant))
        return false;
    std::lock_guard<std::recursive_mutex> guard(FakeConfLock());
    AppFakeConfClientState& s = AppFakeConfClientGet();
    s.registeredIds.push_back(dataId ? dataId : "");
    s.genericDataCallback = callback;
    s.genericDataUser = callbackData;
    return true;
}

void FakeSetConferenceGenericDataCallback(RuxLocalParticipant* participant,
                                          RuxLocalParticipantConferenceGenericDataCallback callback)
{
    AppFakeConfClient().Record("RuxLocalParticipantSetConferenceGenericDataCallback", participant);
    std::lock_guard<std::recursive_mutex> guard(FakeConfLock());
    AppFakeConfClientGet().conferenceDataCallback = callback;
}

uint32_t FakeSendGenericData(RuxLocalParticipant* participant, const char* dataId,
                             const char* content, uint32_t length)
{
    AppFakeConfClient().Record("RuxLocalParticipantSendGenericData", participant);
    std::lock_guard<std::recursive_mutex> guard(FakeConfLock());
    AppFakeConfClientGet().genericDataSent.push_back(std::string(dataId ? dataId : "") + ": " +
                                                     std::string(content ? content : "", length));
    return AppFakeConfClientGet().genericDataResult;
}

uint32_t FakeSendConferenceGenericData(RuxLocalParticipant* participant,
                                       const RuxRemoteParticipant*, const char* dataId,
                                       const char* content)
{
    AppFakeConfClient().Record("RuxLocalParticipantSendConferenceGenericData", participant);
    std::lock_guard<std::recursive_mutex> guard(FakeConfLock());
    AppFakeConfClientGet().genericDataSent.push_back(std::string(dataId ? dataId : "") + ": " +
                                                     (content ? content : ""));
    return 0;
}
}  // namespace

const AppFeccParticipantOps* AppFakeConfClientParticipantOps()
{
    static const AppFeccParticipantOps ops{FakeRegisterGenericDataCallback,
                                           FakeSetConferenceGenericDataCallback,
                                           FakeSendGenericData, FakeSendConferenceGenericData};
    return &ops;
}

bool RuxCsConfClientCameraPublish(RuxCsConfClient* client, int32_t full, const RuxString* cameraId,
                                  const RuxString* cameraName, const RuxString* cameraType,
                                  int32_t controlFlags, const RuxString* cameraSource,
                                  int32_t status)
{
    if (!AppFakeConfClient().Record("RuxCsConfClientCameraPublish", client))
        return false;
    std::lock_guard<std::recursive_mutex> guard(FakeConfLock());
    AppFakeConfClientGet().sent.push_back(
        {"publish", "<all>", FakeConfText(cameraId),
         "{" + FakeConfText(cameraId) + ", " + FakeConfText(cameraName) + ", " +
             FakeConfText(cameraType) + ", " + std::to_string(controlFlags) + ", \"" +
             FakeConfText(cameraSource) + "\", " + std::to_string(status) + "} full " +
             std::to_string(full),
         0, 0});
    return true;
}

// The participant table: GetList counts it, GetInfo reads the stand-in's entries by index.
size_t RuxCsConfClientParticipantGetList(RuxCsConfClient* client, RuxCsConfDataParticipantList*)
{
    AppFakeConfClient().Record("RuxCsConfClientParticipantGetList", client);
    std::lock_guard<std::recursive_mutex> guard(FakeConfLock());
    return AppFakeConfClientGet().participants.size();
}

bool RuxCsConfClientParticipantListGetInfo(
    const RuxCsConfDataParticipantList*, size_t index, uint32_t* itemType, const RuxString**,
    const RuxString**, const RuxString** userId, const uint32_t** clientType,
    const uint32_t** clearance, const uint32_t**, const RuxBool** videoBlocked,
    const RuxBool** shareBlocked, const RuxBool** audioBlocked, const RuxString** participantUri)
{
    static thread_local uint32_t type = 0, level = 0;
    static thread_local RuxBool flags[3] = {};
    std::lock_guard<std::recursive_mutex> guard(FakeConfLock());
    const auto& table = AppFakeConfClientGet().participants;
    if (index >= table.size())
        return false;
    const AppFakeConfParticipant& p = table[index];
    const RuxString* uri = FakeConfKeep(p.uri);
    const RuxString* user = FakeConfKeep(p.userId);
    type = p.clientType;
    level = p.clearance;
    flags[0] = p.videoBlocked;
    flags[1] = p.shareBlocked;
    flags[2] = p.audioBlocked;
    *itemType = 0;
    *userId = user;
    *participantUri = uri;
    *clientType = &type;
    *clearance = &level;
    *videoBlocked = &flags[0];
    *shareBlocked = &flags[1];
    *audioBlocked = &flags[2];
    return true;
}
