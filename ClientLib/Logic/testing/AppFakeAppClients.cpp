#include "AppFakeAppClients.h"

#include <string.h>

#include <algorithm>
#include <memory>

struct AppEmcpClient
{
    int dummy;
};
struct AppNcapClient
{
    bool started;
};
struct AppEmcpEndpoint
{
    int dummy;
};

namespace
{
AppEmcpEndpoint g_endpoint;

AppFakeCall Call(const char* function)
{
    return AppFakeCall{function, "", nullptr, nullptr, nullptr, nullptr};
}
}  // namespace

AppFakeAppClients& AppFakeAppClients::Get()
{
    static AppFakeAppClients fake;
    return fake;
}

void AppFakeAppClients::Reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
    failNext_.clear();
    starts_.clear();
    emcpIdle = true;
    emcpRegistered = false;
    emcpConnecting = false;
    connectionType = 0;
    participantId_.clear();
}

std::vector<AppFakeCall> AppFakeAppClients::Calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<std::string> AppFakeAppClients::CallNames() const
{
    std::vector<std::string> names;
    for (const auto& c : Calls()) names.push_back(c.function);
    return names;
}

size_t AppFakeAppClients::Count(const std::string& function) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(),
                                             [&](const AppFakeCall& c)
                                             { return c.function == function; }));
}

void AppFakeAppClients::FailNext(const std::string& function)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failNext_.push_back(function);
}

bool AppFakeAppClients::Record(const AppFakeCall& call)
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    auto it = std::find(failNext_.begin(), failNext_.end(), call.function);
    if (it == failNext_.end())
        return true;
    failNext_.erase(it);
    return false;
}

AppEmcpClient* AppEmcpClientCreate(const char* endpointId, AppEmcpEventCallback eventCallback,
                                   AppEmcpAppMessageCallback appMessageCallback, void* userData,
                                   RuxSocketTimerLoop* loop, RuxAllocator*)
{
    AppFakeCall call{"AppEmcpClientCreate",
                     endpointId ? endpointId : "",
                     reinterpret_cast<const void*>(eventCallback),
                     reinterpret_cast<const void*>(appMessageCallback),
                     userData,
                     loop};
    if (!AppFakeAppClients::Get().Record(call))
        return nullptr;
    return new AppEmcpClient{};
}

void AppEmcpClientDestroy(AppEmcpClient* client)
{
    AppFakeAppClients::Get().Record(Call("AppEmcpClientDestroy"));
    delete client;
}

bool AppEmcpClientStop(AppEmcpClient*)
{
    return AppFakeAppClients::Get().Record(Call("AppEmcpClientStop"));
}

std::vector<AppFakeEmcpStart> AppFakeAppClients::Starts() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return starts_;
}

void AppFakeAppClients::NoteStart(const AppFakeEmcpStart& start)
{
    std::lock_guard<std::mutex> guard(mutex_);
    starts_.push_back(start);
}

bool AppEmcpClientStart(AppEmcpClient*, const AppEmcpClientStartParams* p)
{
    auto text = [](const char* t) { return std::string(t ? t : "<null>"); };
    AppFakeEmcpStart s;
    s.managerAddress = text(p->managerAddress);
    s.managerId = text(p->managerId);
    s.locationTag = text(p->locationTag);
    s.nabroProxyAddress = text(p->nabroProxyAddress);
    s.nabroProxyPort = text(p->nabroProxyPort);
    s.reverseProxyAddress = text(p->reverseProxyAddress);
    s.reverseProxyPort = text(p->reverseProxyPort);
    s.webProxyAddress = text(p->webProxyAddress);
    s.webProxyPort = text(p->webProxyPort);
    s.webProxyUserName = text(p->webProxyUserName);
    s.webProxyPassword = text(p->webProxyPassword);
    s.externalAddress = text(p->externalAddress);
    s.caList = text(p->caList);
    s.portalVersion = text(p->portalVersion);
    s.serverCertificateFingerprint = text(p->serverCertificateFingerprint);
    s.hasServerDiscovery = p->serverDiscovery != nullptr;
    if (p->serverDiscovery)
        s.serverDiscovery = *p->serverDiscovery;
    s.hasProxyDiscovery = p->proxyDiscovery != nullptr;
    if (p->proxyDiscovery)
        s.proxyDiscovery = *p->proxyDiscovery;
    s.proxyType = p->proxyType;
    s.preferredPath = p->preferredPath;
    s.heartbeatTimeout = p->heartbeatTimeout;
    s.verifyServer = p->verifyServer;
    s.forceProxy = p->forceProxy;
    s.nabroProxyTls = p->nabroProxyTls;
    AppFakeAppClients::Get().NoteStart(s);
    return AppFakeAppClients::Get().Record(Call("AppEmcpClientStart"));
}

void AppFakeAppClients::SetParticipantId(const std::string& id)
{
    std::lock_guard<std::mutex> guard(mutex_);
    participantId_ = id;
}

std::string AppFakeAppClients::ParticipantId() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return participantId_;
}

uint32_t AppEmcpClientGetConnectionType(const AppEmcpClient*)
{
    return AppFakeAppClients::Get().connectionType.load();
}

RuxString* AppEmcpClientGetParticipantId(AppEmcpClient*, RuxString* out)
{
    const std::string id = AppFakeAppClients::Get().ParticipantId();
    if (id.empty())
        return nullptr;
    return RuxStringAssignCStr(out, id.c_str());
}

bool AppEmcpClientIsRegistered(const AppEmcpClient*)
{
    return AppFakeAppClients::Get().emcpRegistered.load();
}

bool AppEmcpClientIsConnecting(const AppEmcpClient*)
{
    return AppFakeAppClients::Get().emcpConnecting.load();
}

bool AppEmcpClientIsIdle(const AppEmcpClient*)
{
    AppFakeAppClients::Get().Record(Call("AppEmcpClientIsIdle"));
    return AppFakeAppClients::Get().emcpIdle.load();
}

AppEmcpEndpoint* AppEmcpClientGetEndpoint(AppEmcpClient*)
{
    AppFakeAppClients::Get().Record(Call("AppEmcpClientGetEndpoint"));
    return &g_endpoint;
}

bool AppEmcpEndpointSendMessage(AppEmcpEndpoint*, const char* bytes, size_t length)
{
    AppFakeCall call = Call("AppEmcpEndpointSendMessage");
    call.text.assign(bytes, length);
    return AppFakeAppClients::Get().Record(call);
}

AppNcapClient* AppNcapClientCreate(const char* channelName, AppNcapEventCallback eventCallback,
                                   AppNcapSendCallback sendCallback, void* userData,
                                   RuxTimerManager* timerManager, RuxAllocator*)
{
    AppFakeCall call{"AppNcapClientCreate",
                     channelName ? channelName : "",
                     reinterpret_cast<const void*>(eventCallback),
                     reinterpret_cast<const void*>(sendCallback),
                     userData,
                     timerManager};
    if (!AppFakeAppClients::Get().Record(call))
        return nullptr;
    return new AppNcapClient{false};
}

bool AppNcapClientStart(AppNcapClient* client)
{
    if (!AppFakeAppClients::Get().Record(Call("AppNcapClientStart")))
        return false;
    client->started = true;
    return true;
}

bool AppNcapClientStop(AppNcapClient* client)
{
    AppFakeAppClients::Get().Record(Call("AppNcapClientStop"));
    client->started = false;
    return true;
}

void AppNcapClientDestroy(AppNcapClient* client)
{
    AppFakeAppClients::Get().Record(Call("AppNcapClientDestroy"));
    delete client;
}

bool AppNcapClientReceiveMessage(AppNcapClient*, const char* bytes, size_t length)
{
    AppFakeCall call = Call("AppNcapClientReceiveMessage");
    call.text.assign(bytes, length);
    return AppFakeAppClients::Get().Record(call);
}

// ---- The endpoint's reports and the request records (the call commands) ----
// The records stay the test's: a close is recorded with the record's address in `a`.
namespace
{
bool RecordEndpointCall(const char* function, const std::string& text = "",
                        const void* record = nullptr)
{
    AppFakeCall call = Call(function);
    call.text = text;
    call.a = record;
    return AppFakeAppClients::Get().Record(call);
}
}  // namespace

bool AppEmcpEndpointReportJoin(AppEmcpEndpoint*, const char* conferenceId, const char* routerId)
{
    return RecordEndpointCall(
        "AppEmcpEndpointReportJoin",
        std::string(conferenceId ? conferenceId : "") + "|" + (routerId ? routerId : ""));
}

bool AppEmcpEndpointReportAnswer(AppEmcpEndpoint*, uint32_t lastRing)
{
    return RecordEndpointCall("AppEmcpEndpointReportAnswer", std::to_string(lastRing));
}

bool AppEmcpEndpointReportCancelCall(AppEmcpEndpoint*)
{
    return RecordEndpointCall("AppEmcpEndpointReportCancelCall");
}

bool AppEmcpEndpointReportLeave(AppEmcpEndpoint*)
{
    return RecordEndpointCall("AppEmcpEndpointReportLeave");
}

bool AppEmcpEndpointInviteClose(AppEmcpEndpoint*, AppEmcpEndpointInviteRequest* record)
{
    return RecordEndpointCall("AppEmcpEndpointInviteClose", "", record);
}

bool AppEmcpEndpointCancelClose(AppEmcpEndpoint*, AppEmcpEndpointCancelRequest* record)
{
    return RecordEndpointCall("AppEmcpEndpointCancelClose", "", record);
}

bool AppEmcpEndpointCallingClose(AppEmcpEndpoint*, AppEmcpEndpointCallingRequest* record)
{
    return RecordEndpointCall("AppEmcpEndpointCallingClose", "", record);
}

bool AppEmcpEndpointRejectClose(AppEmcpEndpoint*, AppEmcpEndpointRejectRequest* record)
{
    return RecordEndpointCall("AppEmcpEndpointRejectClose", "", record);
}

bool AppEmcpEndpointJoinClose(AppEmcpEndpoint*, AppEmcpEndpointJoinRequest* record)
{
    return RecordEndpointCall("AppEmcpEndpointJoinClose", "", record);
}

bool AppEmcpEndpointLeaveClose(AppEmcpEndpoint*, AppEmcpEndpointLeaveRequest* record)
{
    return RecordEndpointCall("AppEmcpEndpointLeaveClose", "", record);
}

const RuxString* AppEmcpEndpointJoinRequestGetConferenceId(const AppEmcpEndpointJoinRequest* r)
{
    return r ? &r->conferenceId : nullptr;
}

const RuxString* AppEmcpEndpointJoinRequestGetRouterAddress(const AppEmcpEndpointJoinRequest* r)
{
    return r ? &r->routerAddress : nullptr;
}

const RuxString* AppEmcpEndpointJoinRequestGetRouterId(const AppEmcpEndpointJoinRequest* r)
{
    return r ? &r->routerId : nullptr;
}

const RuxString* AppEmcpEndpointInviteRequestGetSource(const AppEmcpEndpointInviteRequest* r)
{
    return r ? &r->source : nullptr;
}

uint32_t AppEmcpEndpointInviteRequestGetDuration(const AppEmcpEndpointInviteRequest* r)
{
    return r ? r->duration : 0;
}

const RuxString* AppEmcpEndpointCallingRequestGetTarget(const AppEmcpEndpointCallingRequest* r)
{
    return r ? &r->target : nullptr;
}

uint32_t AppEmcpEndpointRejectRequestGetReason(const AppEmcpEndpointRejectRequest* r)
{
    return r ? r->reason : 0;
}

// ---- NCAP transactions ----

#include "AppNcapTransaction.h"
#include "RuxAllocator.h"

namespace
{
const RuxString* AppFakeNcapText(const AppNcapTransaction* t, int slot,
                                 const std::optional<std::string>& text)
{
    if (!text)
        return nullptr;
    RuxString* out = &const_cast<AppNcapTransaction*>(t)->texts[slot];
    if (out->buffer)
        RuxStringDestruct(out);
    RuxStringConstructCStr(out, text->c_str(), RuxAllocatorGetDefault());
    return out;
}

bool AppFakeNcapRespond(AppNcapTransaction* t, int32_t code, const char* response)
{
    if (t->respondFails)
        return false;
    ++t->responds;
    t->respondCode = code;
    t->challengeResponse = response ? response : "";
    return true;
}
}  // namespace

AppNcapTransaction::~AppNcapTransaction()
{
    for (RuxString& text : texts)
        if (text.buffer)
            RuxStringDestruct(&text);
    if (uriStorage)
    {
        RuxStringVectorDestruct(uriStorage);
        delete uriStorage;
    }
}

const RuxString* AppNcapBindUserTransactionGetUsername(const AppNcapTransaction* t)
{
    return AppFakeNcapText(t, 0, t->username);
}
const RuxString* AppNcapBindUserTransactionGetChallenge(const AppNcapTransaction* t)
{
    return AppFakeNcapText(t, 1, t->challenge);
}
const RuxString* AppNcapBindUserTransactionGetDisplayName(const AppNcapTransaction* t)
{
    return AppFakeNcapText(t, 2, t->displayName);
}
const RuxString* AppNcapBindUserTransactionGetLanguage(const AppNcapTransaction* t)
{
    return AppFakeNcapText(t, 3, t->language);
}
const uint32_t* AppNcapBindUserTransactionGetBitrateLimit(const AppNcapTransaction* t,
                                                          int32_t source, int32_t type)
{
    for (const AppNcapTransaction::Limit& limit : t->limits)
        if (limit.source == source && limit.type == type)
        {
            const_cast<AppNcapTransaction*>(t)->bitrate = limit.bitrate;
            return &t->bitrate;
        }
    return nullptr;
}
bool AppNcapBindUserTransactionGetDscpValues(const AppNcapTransaction* t, uint32_t values[5])
{
    if (!t->hasDscp)
        return false;
    memcpy(values, t->dscp, sizeof t->dscp);
    return true;
}
bool AppNcapBindUserTransactionRespond(AppNcapTransaction* t, int32_t code, const char*,
                                       const char* challengeResponse)
{
    return AppFakeNcapRespond(t, code, challengeResponse);
}
bool AppNcapUnbindUserTransactionRespond(AppNcapTransaction* t, int32_t code, const char*)
{
    return AppFakeNcapRespond(t, code, nullptr);
}
uint32_t AppNcapMediaControlTransactionGetNumChannels(const AppNcapTransaction* t)
{
    return static_cast<uint32_t>(t->channels.size());
}
int32_t AppNcapMediaControlTransactionGetCommand(const AppNcapTransaction* t)
{
    return t->command;
}
int32_t AppNcapMediaControlTransactionGetChannelMediaType(const AppNcapTransaction* t,
                                                          uint32_t index)
{
    return index < t->channels.size() ? t->channels[index].type : APPNCAP_MEDIA_TYPE_UNKNOWN;
}
int32_t AppNcapMediaControlTransactionGetChannelMediaSource(const AppNcapTransaction* t,
                                                            uint32_t index)
{
    return index < t->channels.size() ? t->channels[index].source : APPNCAP_MEDIA_SOURCE_UNKNOWN;
}
bool AppNcapMediaControlTransactionRespond(AppNcapTransaction* t, int32_t code, const char*)
{
    return AppFakeNcapRespond(t, code, nullptr);
}
bool AppNcapTransactionClose(AppNcapTransaction* t)
{
    ++t->closes;
    return true;
}

// ---- LectureMode ----
int32_t AppNcapLectureModeTransactionGetStage(const AppNcapTransaction* t)
{
    return t->lectureStage;
}
const char* AppNcapLectureModeTransactionGetPresenter(const AppNcapTransaction* t)
{
    return t->presenter ? t->presenter->c_str() : nullptr;
}
int32_t AppNcapLectureModeTransactionGetMuteAudio(const AppNcapTransaction* t)
{
    return t->lectureMuteAudio;
}
int32_t AppNcapLectureModeTransactionIsHandDismissed(const AppNcapTransaction* t)
{
    return t->handDismissed;
}
bool AppNcapLectureModeTransactionRespond(AppNcapTransaction* t, int32_t code, const char*)
{
    return AppFakeNcapRespond(t, code, nullptr);
}
bool AppNcapLectureModeTransactionClose(AppNcapTransaction* t)
{
    ++t->closes;
    return true;
}

// ---- EventNotify, RemoteControl and the transactions the conference module sends ----
uint32_t AppNcapTransactionGetType(const AppNcapTransaction* t)
{
    return t ? t->type : 0;
}
bool AppNcapEventNotifyTransactionHasFeccEndpointUpdate(const AppNcapTransaction* t)
{
    return t->feccEndpointUpdate;
}
bool AppNcapEventNotifyTransactionHasConferenceInfoUpdate(const AppNcapTransaction* t)
{
    return t->conferenceInfoUpdate;
}
const RuxBool* AppNcapEventNotifyTransactionGetRecording(const AppNcapTransaction* t)
{
    auto* self = const_cast<AppNcapTransaction*>(t);
    if (!t->recording)
        return nullptr;
    self->boolStorage[0] = *t->recording;
    return &self->boolStorage[0];
}
const RuxBool* AppNcapEventNotifyTransactionGetWebcasting(const AppNcapTransaction* t)
{
    auto* self = const_cast<AppNcapTransaction*>(t);
    if (!t->webcasting)
        return nullptr;
    self->boolStorage[1] = *t->webcasting;
    return &self->boolStorage[1];
}
const RuxStringVector* AppNcapEventNotifyTransactionGetFeccEndpointUris(const AppNcapTransaction* t)
{
    auto* self = const_cast<AppNcapTransaction*>(t);
    if (t->feccUris.empty())
        return nullptr;
    if (!self->uriStorage)
    {
        self->uriStorage = new RuxStringVector;
        RuxStringVectorConstruct(self->uriStorage, RuxAllocatorGetDefault());
        for (const std::string& uri : t->feccUris)
            RuxStringVectorAddCStr(self->uriStorage, uri.c_str(), false);
    }
    return self->uriStorage;
}
bool AppNcapEventNotifyTransactionRespond(AppNcapTransaction* t, int32_t code, const char*)
{
    return AppFakeNcapRespond(t, code, nullptr);
}
bool AppNcapEventNotifyTransactionClose(AppNcapTransaction* t)
{
    ++t->closes;
    return true;
}
const char* AppNcapRemoteControlTransactionGetSourceUri(const AppNcapTransaction* t)
{
    return t->sourceUri ? t->sourceUri->c_str() : nullptr;
}
int32_t AppNcapRemoteControlTransactionGetCommand(const AppNcapTransaction* t)
{
    return t->cameraCommand;
}
const char* AppNcapRemoteControlTransactionGetCommandId(const AppNcapTransaction* t)
{
    return t->commandId ? t->commandId->c_str() : nullptr;
}
const char* AppNcapRemoteControlTransactionGetCommandData(const AppNcapTransaction* t)
{
    return t->commandData ? t->commandData->c_str() : nullptr;
}
bool AppNcapRemoteControlTransactionClose(AppNcapTransaction* t)
{
    ++t->closes;
    return true;
}

namespace
{
std::mutex& FakeRemoteControlLock()
{
    static std::mutex lock;
    return lock;
}
std::vector<AppFakeRemoteControl>& FakeRemoteControls()
{
    static std::vector<AppFakeRemoteControl> list;
    return list;
}
// Created indications are the stand-in's; Send keeps and releases them.
std::vector<std::unique_ptr<AppNcapTransaction>>& FakeCreated()
{
    static std::vector<std::unique_ptr<AppNcapTransaction>> list;
    return list;
}
}  // namespace

AppNcapTransaction* AppNcapPublishCapabilitiesTransactionCreate(AppNcapClient*,
                                                                const char* cameraIdentifier)
{
    std::lock_guard<std::mutex> guard(FakeRemoteControlLock());
    FakeRemoteControls().push_back(
        {"PublishCapabilities", cameraIdentifier ? cameraIdentifier : "<null>", 0, "", ""});
    FakeCreated().push_back(std::make_unique<AppNcapTransaction>());
    return FakeCreated().back().get();
}
bool AppNcapPublishCapabilitiesTransactionSend(AppNcapTransaction*)
{
    return true;
}
AppNcapTransaction* AppNcapEventSubscribeTransactionCreate(AppNcapClient*, uint32_t eventCode,
                                                           bool subscribe)
{
    std::lock_guard<std::mutex> guard(FakeRemoteControlLock());
    FakeRemoteControls().push_back(
        {"EventSubscribe", std::to_string(eventCode), subscribe ? 1 : 0, "", ""});
    FakeCreated().push_back(std::make_unique<AppNcapTransaction>());
    return FakeCreated().back().get();
}
bool AppNcapEventSubscribeTransactionSend(AppNcapTransaction*)
{
    return true;
}

AppNcapTransaction* AppNcapRemoteControlTransactionCreate(AppNcapClient*, const char* sourceUri,
                                                          const char* destinationUri,
                                                          int32_t cameraCode, const char* commandId,
                                                          const char* commandData)
{
    std::lock_guard<std::mutex> guard(FakeRemoteControlLock());
    FakeRemoteControls().push_back(
        {sourceUri ? sourceUri : "<null>", destinationUri ? destinationUri : "<null>", cameraCode,
         commandId ? commandId : "<null>", commandData ? commandData : "<null>"});
    FakeCreated().push_back(std::make_unique<AppNcapTransaction>());
    return FakeCreated().back().get();
}
bool AppNcapRemoteControlTransactionSend(AppNcapTransaction*)
{
    return true;
}
std::vector<AppFakeRemoteControl> AppFakeNcapRemoteControls()
{
    std::lock_guard<std::mutex> guard(FakeRemoteControlLock());
    return FakeRemoteControls();
}
void AppFakeNcapResetRemoteControls()
{
    std::lock_guard<std::mutex> guard(FakeRemoteControlLock());
    FakeRemoteControls().clear();
    FakeCreated().clear();
}

bool AppNcapKeypressTransactionRespond(AppNcapTransaction* t, int32_t code, const char*)
{
    return AppFakeNcapRespond(t, code, nullptr);
}
bool AppNcapExtensionMessageTransactionClose(AppNcapTransaction* t)
{
    ++t->closes;
    return true;
}
