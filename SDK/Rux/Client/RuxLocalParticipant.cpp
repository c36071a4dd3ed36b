#include "RuxLocalParticipant.h"

#include <atomic>
#include <cstring>
#include <new>

#include "RuxClient.h"
#include "RuxClientSender.h"
#include "RuxLocalParticipantTesting.h"
#include "RuxLog.h"
#include "RuxMediaConnectionDescription.h"
#include "RuxNetworkInterface.h"
#include "RuxStdCLib.h"
#include "RuxStringVector.h"
#include "RuxTransportManager.h"

namespace
{
RuxLogCategory Category()
{
    return RuxClientGetLogCategory();
}

std::atomic<RuxLocalParticipantInterfaceEnumerator> g_enumerator{nullptr};

bool GetInterfaces(RuxVector_RuxNetworkInterface* interfaces, RuxAllocator* allocator)
{
    const RuxLocalParticipantInterfaceEnumerator seam = g_enumerator.load();
    return seam ? seam(interfaces, allocator)
                : RuxNetworkInterfaceGetInterfaces(interfaces, allocator);
}

RuxLocalParticipant* Of(RuxClientMediaSession* session)
{
    return static_cast<RuxLocalParticipant*>(session->userData);
}

const char* TypeName(RuxSourceType type)
{
    static const char* const kNames[] = {"video", "audio", "application", "text", "message"};
    return type < RUX_SOURCETYPE_MAX ? kNames[type] : "?";
}

bool EqualsIgnoringCase(const char* a, const char* b)
{
    return RuxStrCaseCmp(a, b) == 0;
}

// ---- Media-session callbacks (the session's user data is the participant) ----

void OnEncoderCreated(RuxClientMediaSession* s, uint32_t, RuxEncoder* encoder, void*, void* handle)
{
    RuxLocalParticipant* lp = Of(s);
    if (const auto cb = lp->callbacks.encoderCreated.load())
        cb(lp, static_cast<RuxLocalSource*>(handle), encoder, lp->userData);
}

void OnEncoderDestroyed(RuxClientMediaSession* s, uint32_t, RuxEncoder* encoder, void*,
                        void* handle)
{
    RuxLocalParticipant* lp = Of(s);
    if (const auto cb = lp->callbacks.encoderDestroyed.load())
        cb(lp, static_cast<RuxLocalSource*>(handle), encoder, lp->userData);
}

void OnDecoderCreated(RuxClientMediaSession* s, uint32_t, RuxDecoder* decoder, void*, void* handle)
{
    RuxLocalParticipant* lp = Of(s);
    if (const auto cb = lp->callbacks.decoderCreated.load())
        cb(lp, static_cast<RuxRemoteSource*>(handle), decoder, lp->userData);
}

void OnDecoderDestroyed(RuxClientMediaSession* s, uint32_t, RuxDecoder* decoder, void*,
                        void* handle)
{
    RuxLocalParticipant* lp = Of(s);
    if (const auto cb = lp->callbacks.decoderDestroyed.load())
        cb(lp, static_cast<RuxRemoteSource*>(handle), decoder, lp->userData);
}

bool OnMediaReceived(RuxClientMediaSession* s, uint32_t, void*, void* handle, uint32_t,
                     RuxFrameBase* frame)
{
    RuxLocalParticipant* lp = Of(s);
    const auto cb = lp->callbacks.mediaReceived.load();
    if (!cb)
        return false;
    cb(lp, static_cast<RuxRemoteSource*>(handle), frame, lp->userData);
    return true;
}

void OnSocketError(RuxClientMediaSession* s, const char* status, bool isRtcp, bool flag, void*)
{
    RuxLocalParticipant* lp = Of(s);
    if (const auto cb = lp->callbacks.socketError.load())
        cb(lp, status, isRtcp, flag, lp->userData);
}

bool OnRtpReceived(RuxClientMediaSession* s, const RuxRtpHeader* header,
                   const RuxDataBuffer* payload, bool flag, void*)
{
    RuxLocalParticipant* lp = Of(s);
    const auto cb = lp->callbacks.rtpReceived.load();
    return cb && cb(lp, header, payload, flag, lp->userData);
}

void OnLocalSourceReleased(RuxClientMediaSession* s, void* handle, void*)
{
    RuxLocalParticipant* lp = Of(s);
    RuxLocalSourceDestruct(static_cast<RuxLocalSource*>(handle));
    RuxAllocatorDeallocate(lp->allocator, handle, sizeof(RuxLocalSource));
}

// A remote-source handle is one pointer in storage from the participant's allocator; the
// remote-source records drop their reference here once they exist.
void OnRemoteSourceReleased(RuxClientMediaSession* s, void* handle, void*)
{
    RuxAllocatorDeallocate(Of(s)->allocator, handle, sizeof(void*));
}

void OnConnectivityFailed(RuxClientMediaSession* s, uint32_t sourceType, void*)
{
    RuxLocalParticipant* lp = Of(s);
    if (const auto cb = lp->callbacks.connectivityFailed.load())
        cb(lp, sourceType, lp->userData);
}

void SetMediaSessionCallbacks(RuxClientMediaSession* s)
{
    RuxClientMediaSessionSetEncoderCreatedCallback(s, OnEncoderCreated);
    RuxClientMediaSessionSetEncoderDestroyedCallback(s, OnEncoderDestroyed);
    RuxClientMediaSessionSetDecoderCreatedCallback(s, OnDecoderCreated);
    RuxClientMediaSessionSetDecoderDestroyedCallback(s, OnDecoderDestroyed);
    RuxClientMediaSessionSetMediaReceivedCallback(s, OnMediaReceived);
    RuxClientMediaSessionSetSocketErrorCallback(s, OnSocketError);
    RuxClientMediaSessionSetRtpReceivedCallback(s, OnRtpReceived);
    RuxClientMediaSessionSetLocalSourceReleasedCallback(s, OnLocalSourceReleased);
    RuxClientMediaSessionSetRemoteSourceReleasedCallback(s, OnRemoteSourceReleased);
    RuxClientMediaSessionSetConnectivityFailedCallback(s, OnConnectivityFailed);
}

void ClearCallbacks(RuxLocalParticipantCallbacks* c)
{
    c->incomingCall = nullptr;
    c->callConnected = nullptr;
    c->callEnded = nullptr;
    c->conferenceJoined = nullptr;
    c->slot4 = nullptr;
    c->participantAdded = nullptr;
    c->participantRemoved = nullptr;
    c->participantUpdated = nullptr;
    c->remoteSourceAdded = nullptr;
    c->remoteSourceRemoved = nullptr;
    c->remoteSourceUpdated = nullptr;
    c->remoteSourceGone = nullptr;
    c->localSourceShow = nullptr;
    c->localSourceHide = nullptr;
    c->slot14 = nullptr;
    c->selectionChanged = nullptr;
    c->chooseCodec = nullptr;
    c->encoderCreated = nullptr;
    c->encoderDestroyed = nullptr;
    c->decoderCreated = nullptr;
    c->decoderDestroyed = nullptr;
    c->mediaReceived = nullptr;
    c->socketError = nullptr;
    c->rtpReceived = nullptr;
    c->conferenceGenericData = nullptr;
    c->connectivityFailed = nullptr;
}

// Appends the physical-address digits, ":" and the stack's port, ":" and the wall-clock time.
bool GenerateLocalEndpointId_(RuxString* id, RuxSignalingStack* stack, RuxAllocator* allocator)
{
    RuxVector_RuxNetworkInterface interfaces;
    if (!RuxVector_RuxNetworkInterfaceConstructDefault(&interfaces, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Can't construct the interfaces array in local id generation");
        return false;
    }
    RuxVector_RuxUri uris;
    if (!RuxVector_RuxUriConstructDefault(&uris, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Can't construct the listeners array in local id generation");
        RuxVector_RuxNetworkInterfaceDestruct(&interfaces);
        return false;
    }
    bool ok = false;
    do
    {
        if (!GetInterfaces(&interfaces, allocator))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "Error getting network interfaces. Can't create local id");
            break;
        }
        const size_t count = RuxVector_RuxNetworkInterfaceSize(&interfaces);
        if (count == 0)
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "No network interfaces found. Can't create local id");
            break;
        }
        bool unique = false;
        bool appended = true;
        for (size_t i = 0; i < count && !unique && appended; ++i)
        {
            const RuxNetworkInterface* entry = RuxVector_RuxNetworkInterfaceAtConst(&interfaces, i);
            const uint8_t* bytes = RuxNetworkInterfaceGetPhysicalAddress(entry);
            const size_t length = RuxNetworkInterfaceGetPhysicalAddressLength(entry);
            for (size_t b = 0; b < length && appended; ++b)
            {
                appended = RuxStringAppendFormatted(id, "%X", bytes[b]) != nullptr;
                unique = unique || bytes[b] != 0;
            }
        }
        if (!appended)
            break;
        if (!unique)
            RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                         "No unique interface addresses found. Local id may not be unique.");
        if (!RuxSignalingStackGetLocalUris(stack, &uris) || RuxVector_RuxUriSize(&uris) == 0)
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "No signaling stack lsteners found. Can't create local id");
            break;
        }
        if (!RuxStringAppendFormatted(id, ":%u", RuxUriGetPort(RuxVector_RuxUriAtConst(&uris, 0))))
            break;
        if (!RuxStringAppendFormatted(id, ":%lld",
                                      static_cast<long long>(RuxTimeGetCurrentWallTime())))
            break;
        RUX_LOG(RUX_LOG_INFO, Category(), "Local Participant Endpoint id is %s", RuxStringCStr(id));
        ok = true;
    } while (false);
    RuxVector_RuxUriDestruct(&uris);
    RuxVector_RuxNetworkInterfaceDestruct(&interfaces);
    return ok;
}

// Copies of the added handles, taken under the participant lock.
bool SnapshotSources(RuxLocalParticipant* lp, RuxVector_RuxLocalSource* out)
{
    RuxMutexGuard guard(&lp->mutex);
    return RuxVector_RuxLocalSourceAssign(out, &lp->localSources) != nullptr;
}

void LogMediaList_(RuxSourceType type, const RuxVector_RuxMedia* list, RuxAllocator* allocator)
{
    RuxString text;
    if (!RuxStringConstructFormatted(&text, allocator,
                                     "List of %s codecs received: ", TypeName(type)))
        return;
    bool ok = true;
    for (size_t i = 0; ok && i < RuxVector_RuxMediaSize(list); ++i)
    {
        const RuxMedia* m = RuxVector_RuxMediaAtConst(list, i);
        ok = RuxStringAppendFormatted(&text, "%d/%s", RuxMediaGetPayloadType(m),
                                      RuxMediaGetNameCStr(m)) != nullptr;
        if (ok && type == RUX_SOURCETYPE_AUDIO)
            ok = RuxStringAppendFormatted(&text, "/%u/%uHz", RuxMediaGetChannels(m),
                                          RuxMediaGetClockRate(m)) != nullptr;
        const RuxUintVector* bindings = RuxMediaGetBindings(m);
        for (size_t b = 0; ok && bindings && b < RuxVector_RuxUintSize(bindings); ++b)
            ok = RuxStringAppendFormatted(&text, "%s%u", b == 0 ? " b:" : "/",
                                          *RuxVector_RuxUintAtConst(bindings, b)) != nullptr;
        ok = ok && RuxStringAppendCStr(&text, ", ") != nullptr;
    }
    if (ok)
        RUX_LOG(RUX_LOG_WARNING, Category(), "%s", RuxStringCStr(&text));
    RuxStringDestruct(&text);
}

// Codec selection for one source: true when a codec was selected.
bool SelectCodecFor(RuxLocalParticipant* lp, RuxLocalSource* source,
                    const RuxVector_RuxConnection* remotes)
{
    RuxClientMediaSession* s = &lp->mediaSession;
    const uint32_t id = RuxLocalSourceGetSourceId(source);
    const RuxSourceType type = RuxLocalSourceGetType(source);
    const uint32_t slot = RuxClientMediaSessionGetConnectionIndex(s, type);
    const RuxConnection* remote = nullptr;
    for (size_t i = 0; !remote && i < RuxVector_RuxConnectionSize(remotes); ++i)
    {
        const RuxConnection* c = RuxVector_RuxConnectionAtConst(remotes, i);
        if (RuxConnectionGetSourceType(c) == slot)
            remote = c;
    }
    const RuxVector_RuxMedia* list = remote ? RuxConnectionGetMediaListConst(remote) : nullptr;
    if (!list || RuxVector_RuxMediaSize(list) == 0)
        return false;
    LogMediaList_(type, list, lp->allocator);
    for (size_t i = 0; i < RuxVector_RuxMediaSize(list); ++i)
    {
        const RuxMedia* m = RuxVector_RuxMediaAtConst(list, i);
        if (std::strcmp(RuxMediaGetNameCStr(m), "ulpfec") == 0)
        {
            RuxClientMediaSessionSetMedia(s, type, m);
            break;
        }
    }
    RuxVector_RuxMedia candidates;
    if (!RuxVector_RuxMediaConstructDefault(&candidates, lp->allocator))
        return false;
    bool ok = true;
    for (size_t i = 0; ok && i < RuxVector_RuxMediaSize(list); ++i)
    {
        const RuxMedia* m = RuxVector_RuxMediaAtConst(list, i);
        const char* name = RuxMediaGetNameCStr(m);
        if (!EqualsIgnoringCase(name, "ulpfec") && !EqualsIgnoringCase(name, "rtx"))
            ok = RuxVector_RuxMediaPushBack(&candidates, m);
    }
    const size_t count = RuxVector_RuxMediaSize(&candidates);
    bool selected = false;
    size_t preferred = count;
    if (ok)
    {
        if (const auto cb = lp->callbacks.chooseCodec.load())
            preferred = cb(lp, source, &candidates, lp->userData);
        if (preferred < count)
            selected = RuxClientMediaSessionSelectCodec(
                s, id, RuxVector_RuxMediaAtConst(&candidates, preferred));
        for (size_t i = 0; !selected && i < count; ++i)
            if (i != preferred)
                selected = RuxClientMediaSessionSelectCodec(
                    s, id, RuxVector_RuxMediaAtConst(&candidates, i));
    }
    RuxVector_RuxMediaDestruct(&candidates);
    return selected;
}

bool ValidToken(const char* token)
{
    for (const char* c = token; *c; ++c)
        if (!RuxIsAlnum(static_cast<unsigned char>(*c)) && !std::strchr("_.+-", *c))
            return false;
    return true;
}
}  // namespace

void RuxLocalParticipantSetInterfaceEnumeratorForTest(RuxLocalParticipantInterfaceEnumerator fn)
{
    g_enumerator.store(fn);
}

// ---- Construction and destruction ----

RuxLocalParticipant* RuxLocalParticipantConstruct(RuxLocalParticipant* lp, const char* name,
                                                  RuxSignalingStack* stack, const RuxUri* uri,
                                                  bool useIce, const char* stunServer,
                                                  RuxTimerManager* timerManager,
                                                  RuxCryptoPlugIn* cryptoPlugIn, void* userData,
                                                  RuxAllocator* allocator, int32_t* errorCode)
{
    *errorCode = RUX_LOCALPARTICIPANT_CONSTRUCTION_FAILED;
    new (lp) RuxLocalParticipant;
    lp->allocator = allocator;
    // Undo, in reverse, the steps finished so far.
    int built = 0;
    auto fail = [&]() -> RuxLocalParticipant*
    {
        if (built >= 10)
            RuxStringDestruct(&lp->endpointId);
        if (built >= 9)
            RuxStringDestruct(&lp->conferenceId);
        if (built >= 8)
        {
            RuxGenericDataIdSetDestruct(&lp->peerGenericDataIds);
            RuxMutexDestruct(&lp->peerGenericDataLock);
        }
        if (built >= 7)
            RuxGenericDataMapDestruct(&lp->genericDataMap);
        if (built >= 6)
        {
            RuxMutexDestruct(&lp->genericDataLock);
            RuxVector_RuxIdentityDestruct(&lp->identities);
            RuxVector_RuxLocalSourceDestruct(&lp->localSources);
        }
        if (built >= 5)
            RuxClientMediaSessionDestruct(&lp->mediaSession);
        if (built >= 4)
        {
            RuxMutexDestruct(&lp->mutex);
            RuxStringDestruct(&lp->name);
        }
        if (built >= 2)
            RuxVector_RuxUriDestruct(&lp->localUris);
        lp->~RuxLocalParticipant();
        return nullptr;
    };

    // 2, 3: the participant's URIs.
    if (!RuxVector_RuxUriConstructDefault(&lp->localUris, allocator))
        return fail();
    built = 2;
    lp->uriGiven = uri != nullptr;
    if (uri ? !RuxVector_RuxUriPushBack(&lp->localUris, uri)
            : !RuxSignalingStackGetLocalUris(stack, &lp->localUris))
        return fail();
    if (RuxVector_RuxUriSize(&lp->localUris) == 0)
        return fail();
    lp->uri = RuxVector_RuxUriAt(&lp->localUris, 0);

    // 4: name and lock.
    if (!RuxStringConstructCStr(&lp->name, name ? name : "", allocator))
        return fail();
    RuxMutexConstruct(&lp->mutex);
    built = 4;

    // 5: the media session, with the URI's text as canonical name.
    {
        RuxString text;
        if (!RuxStringConstructDefault(&text, allocator))
            return fail();
        const bool written = RuxUriAsString(lp->uri, &text) != nullptr;
        const bool session =
            written && RuxClientMediaSessionConstructWithCrypto(
                           &lp->mediaSession, RuxStringCStr(&text), RuxStringCStr(&lp->name),
                           useIce, stunServer, timerManager, cryptoPlugIn, allocator, lp);
        RuxStringDestruct(&text);
        if (!written)
            return fail();
        if (!session)
        {
            fail();
            *errorCode = RUX_LOCALPARTICIPANT_NO_MEDIA_SESSION;
            return nullptr;
        }
    }
    built = 5;

    // 7: containers, call fields and strings (vectors cannot fail to construct).
    RuxVector_RuxLocalSourceConstructDefault(&lp->localSources, allocator);
    RuxVector_RuxIdentityConstructDefault(&lp->identities, allocator);
    RuxMutexConstruct(&lp->genericDataLock);
    built = 6;
    if (!RuxGenericDataMapConstruct(&lp->genericDataMap, allocator, allocator))
        return fail();
    built = 7;
    RuxMutexConstruct(&lp->peerGenericDataLock);
    if (!RuxGenericDataIdSetConstruct(&lp->peerGenericDataIds, allocator, allocator))
    {
        RuxMutexDestruct(&lp->peerGenericDataLock);
        return fail();
    }
    built = 8;
    if (!RuxStringConstructDefault(&lp->conferenceId, allocator))
        return fail();
    built = 9;
    lp->state = RUX_LOCALPARTICIPANTCALLSTATE_IDLE;
    lp->session = nullptr;

    // 8: the endpoint id.
    if (!RuxStringConstructDefault(&lp->endpointId, allocator))
        return fail();
    built = 10;
    if (!GenerateLocalEndpointId_(&lp->endpointId, stack, allocator))
        return fail();

    // 9-11.
    lp->conference = nullptr;
    lp->previousConference = nullptr;
    lp->peer = nullptr;
    lp->nextSourceId = 1;
    lp->conferenceMode = false;
    lp->mediaResetPending = false;
    lp->waitingForConf = false;
    lp->waitingForSession = false;
    lp->endReasonValid = false;
    lp->endReason = 0;
    lp->callRefs = 0;
    RuxSemaphoreConstruct(&lp->resetGate, 1);
    lp->signalingStack = stack;
    ClearCallbacks(&lp->callbacks);
    lp->userData = userData;
    lp->capturerData = nullptr;
    lp->rendererData = nullptr;

    // 12.
    SetMediaSessionCallbacks(&lp->mediaSession);

    // 13: the own identification; without it the list stays empty.
    RuxIdentity identity;
    if (RuxIdentityConstruct(&identity, "NabroTechnology", "2.1", allocator))
    {
        RuxVector_RuxIdentityPushBack(&lp->identities, &identity);
        RuxIdentityDestruct(&identity);
    }

    *errorCode = RUX_LOCALPARTICIPANT_CONSTRUCTED;
    return lp;
}

RuxLocalParticipant* RuxLocalParticipantConstructWithCrypto(
    RuxLocalParticipant* lp, const char* name, RuxSignalingStack* stack, bool useIce,
    const char* stunServer, RuxTimerManager* timerManager, RuxCryptoPlugIn* cryptoPlugIn,
    void* userData, RuxAllocator* allocator, int32_t* errorCode)
{
    return RuxLocalParticipantConstruct(lp, name, stack, nullptr, useIce, stunServer, timerManager,
                                        cryptoPlugIn, userData, allocator, errorCode);
}

RuxLocalParticipant* RuxLocalParticipantConstructPlain(RuxLocalParticipant* lp, const char* name,
                                                       RuxSignalingStack* stack, bool useIce,
                                                       const char* stunServer,
                                                       RuxTimerManager* timerManager,
                                                       void* userData, RuxAllocator* allocator,
                                                       int32_t* errorCode)
{
    return RuxLocalParticipantConstruct(lp, name, stack, nullptr, useIce, stunServer, timerManager,
                                        nullptr, userData, allocator, errorCode);
}

void RuxLocalParticipantDestruct(RuxLocalParticipant* lp)
{
    RuxSignalingPeer* session = nullptr;
    {
        RuxMutexGuard guard(&lp->mutex);
        session = lp->session;
        lp->session = nullptr;
    }
    if (session)
        RuxSignalingPeerRemoveReference(session);
    RuxSemaphoreDestruct(&lp->resetGate);
    RuxStringDestruct(&lp->conferenceId);
    RuxStringDestruct(&lp->endpointId);
    RuxGenericDataIdSetDestruct(&lp->peerGenericDataIds);
    RuxMutexDestruct(&lp->peerGenericDataLock);
    RuxGenericDataMapDestruct(&lp->genericDataMap);
    RuxMutexDestruct(&lp->genericDataLock);
    RuxVector_RuxIdentityDestruct(&lp->identities);
    // The application may keep its handles: they lose their sender and their way back here
    // before the media session (which holds the senders) goes.
    for (size_t i = 0; i < RuxVector_RuxLocalSourceSize(&lp->localSources); ++i)
    {
        RuxLocalSourceImpl* r = RuxVector_RuxLocalSourceAt(&lp->localSources, i)->impl;
        RuxMutexGuard guard(&r->mutex);
        r->sender = nullptr;
        r->localParticipant.store(nullptr, std::memory_order_release);
    }
    RuxVector_RuxLocalSourceDestruct(&lp->localSources);
    RuxClientMediaSessionDestruct(&lp->mediaSession);
    RuxMutexDestruct(&lp->mutex);
    RuxStringDestruct(&lp->name);
    RuxVector_RuxUriDestruct(&lp->localUris);
    lp->~RuxLocalParticipant();
}

// ---- Plain accessors ----

const RuxUri* RuxLocalParticipantGetUri(RuxLocalParticipant* lp)
{
    return lp->uri;
}

const char* RuxLocalParticipantGetName(RuxLocalParticipant* lp)
{
    return RuxStringCStr(&lp->name);
}

bool RuxLocalParticipantSetName(RuxLocalParticipant* lp, const char* name)
{
    return RuxStringAssignCStr(&lp->name, name ? name : "") != nullptr;
}

bool RuxLocalParticipantIsLocalUri(RuxLocalParticipant* lp, const RuxUri* uri)
{
    for (size_t i = 0; i < RuxVector_RuxUriSize(&lp->localUris); ++i)
        if (RuxUriEqual(RuxVector_RuxUriAtConst(&lp->localUris, i), uri))
            return true;
    return false;
}

bool RuxLocalParticipantGetConferenceMode(RuxLocalParticipant* lp, bool* conferenceMode)
{
    RuxMutexGuard guard(&lp->mutex);
    if (lp->state != RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED)
        return false;
    *conferenceMode = lp->conferenceMode;
    return true;
}

void RuxLocalParticipantSetCapturerData(RuxLocalParticipant* lp, void* data)
{
    lp->capturerData = data;
}

void* RuxLocalParticipantGetCapturerData(RuxLocalParticipant* lp)
{
    return lp->capturerData;
}

void RuxLocalParticipantSetRendererData(RuxLocalParticipant* lp, void* data)
{
    lp->rendererData = data;
}

void* RuxLocalParticipantGetRendererData(RuxLocalParticipant* lp)
{
    return lp->rendererData;
}

RuxClientMediaSession* RuxLocalParticipantGetMediaSession(RuxLocalParticipant* lp)
{
    return &lp->mediaSession;
}

RuxSignalingPeer* RuxLocalParticipantGetSession(RuxLocalParticipant* lp)
{
    RuxMutexGuard guard(&lp->mutex);
    if (lp->session)
        RuxSignalingPeerAddReference(lp->session);
    return lp->session;
}

// ---- Callback setters ----

#define RUX_PARTICIPANT_SETTER(Name, field, Type)                                 \
    void RuxLocalParticipantSet##Name##Callback(RuxLocalParticipant* lp, Type cb) \
    {                                                                             \
        lp->callbacks.field.store(cb);                                            \
    }

RUX_PARTICIPANT_SETTER(IncomingCall, incomingCall, RuxLocalParticipantIncomingCallCallback)
RUX_PARTICIPANT_SETTER(CallConnected, callConnected, RuxLocalParticipantCallConnectedCallback)
RUX_PARTICIPANT_SETTER(CallEnded, callEnded, RuxLocalParticipantCallEndedCallback)
RUX_PARTICIPANT_SETTER(ConferenceJoined, conferenceJoined, RuxLocalParticipantNoticeCallback)
RUX_PARTICIPANT_SETTER(Slot4, slot4, RuxLocalParticipantNoticeCallback)
RUX_PARTICIPANT_SETTER(ParticipantAdded, participantAdded, RuxLocalParticipantParticipantCallback)
RUX_PARTICIPANT_SETTER(ParticipantRemoved, participantRemoved,
                       RuxLocalParticipantParticipantCallback)
RUX_PARTICIPANT_SETTER(ParticipantUpdated, participantUpdated,
                       RuxLocalParticipantParticipantCallback)
RUX_PARTICIPANT_SETTER(RemoteSourceAdded, remoteSourceAdded,
                       RuxLocalParticipantRemoteSourceCallback)
RUX_PARTICIPANT_SETTER(RemoteSourceRemoved, remoteSourceRemoved,
                       RuxLocalParticipantRemoteSourceCallback)
RUX_PARTICIPANT_SETTER(RemoteSourceUpdated, remoteSourceUpdated,
                       RuxLocalParticipantRemoteSourceCallback)
RUX_PARTICIPANT_SETTER(RemoteSourceDestroyed, remoteSourceGone,
                       RuxLocalParticipantRemoteSourceDestroyedCallback)
RUX_PARTICIPANT_SETTER(LocalSourceShow, localSourceShow, RuxLocalParticipantLocalSourceShowCallback)
RUX_PARTICIPANT_SETTER(LocalSourceHide, localSourceHide, RuxLocalParticipantLocalSourceHideCallback)
RUX_PARTICIPANT_SETTER(Slot14, slot14, RuxLocalParticipantNoticeCallback)
RUX_PARTICIPANT_SETTER(SelectionChanged, selectionChanged,
                       RuxLocalParticipantSelectionChangedCallback)
RUX_PARTICIPANT_SETTER(ChooseCodec, chooseCodec, RuxLocalParticipantChooseCodecCallback)
RUX_PARTICIPANT_SETTER(EncoderCreated, encoderCreated, RuxLocalParticipantEncoderCallback)
RUX_PARTICIPANT_SETTER(EncoderDestroyed, encoderDestroyed, RuxLocalParticipantEncoderCallback)
RUX_PARTICIPANT_SETTER(DecoderCreated, decoderCreated, RuxLocalParticipantDecoderCallback)
RUX_PARTICIPANT_SETTER(DecoderDestroyed, decoderDestroyed, RuxLocalParticipantDecoderCallback)
RUX_PARTICIPANT_SETTER(MediaReceived, mediaReceived, RuxLocalParticipantMediaReceivedCallback)
RUX_PARTICIPANT_SETTER(SocketError, socketError, RuxLocalParticipantSocketErrorCallback)
RUX_PARTICIPANT_SETTER(RtpReceived, rtpReceived, RuxLocalParticipantRtpReceivedCallback)
RUX_PARTICIPANT_SETTER(ConferenceGenericData, conferenceGenericData,
                       RuxLocalParticipantConferenceGenericDataCallback)
RUX_PARTICIPANT_SETTER(ConnectivityFailed, connectivityFailed,
                       RuxLocalParticipantConnectivityFailedCallback)

#undef RUX_PARTICIPANT_SETTER

// ---- Local sources ----

uint32_t RuxLocalParticipantAddLocalSource(RuxLocalParticipant* lp, RuxLocalSource* source)
{
    void* storage = RuxAllocatorAllocate(lp->allocator, sizeof(RuxLocalSource));
    if (!storage)
        return RUX_LOCALPARTICIPANT_SOURCE_NO_MEMORY;
    RuxLocalSourceImpl* r = source->impl;
    RuxSource description;
    {
        RuxMutexGuard guard(&lp->mutex);
        RuxMutexGuard recordGuard(&r->mutex);
        // A source already added keeps its ids and its one sender: new ids would register a
        // second sender that no removal could reach.
        if (r->sender)
        {
            RuxAllocatorDeallocate(lp->allocator, storage, sizeof(RuxLocalSource));
            return RUX_LOCALPARTICIPANT_SOURCE_DUPLICATE;
        }
        const uint32_t id = lp->nextSourceId;
        lp->nextSourceId += 2;
        RuxSourceSetId(&r->source, id);
        RuxSourceSetSecondaryId(&r->source, id + 1);
        if (!RuxSourceConstructCopy(&description, &r->source))
        {
            RuxAllocatorDeallocate(lp->allocator, storage, sizeof(RuxLocalSource));
            return RUX_LOCALPARTICIPANT_SOURCE_NO_MEMORY;
        }
    }
    RuxLocalSource* held =
        RuxLocalSourceConstructCopy(static_cast<RuxLocalSource*>(storage), source);
    uint32_t status = RUX_LOCALPARTICIPANT_SOURCE_NO_MEMORY;
    RuxClientSender* sender =
        RuxClientMediaSessionRegisterLocalSource(&lp->mediaSession, &description, held, &status);
    RuxSourceDestruct(&description);
    if (!sender)
    {
        // A refused registration leaves the handle with us.
        RuxLocalSourceDestruct(held);
        RuxAllocatorDeallocate(lp->allocator, storage, sizeof(RuxLocalSource));
        return status;
    }
    const uint32_t id = RuxLocalSourceGetSourceId(source);
    RuxClientMediaSessionSetSourceName(&lp->mediaSession, id, RuxLocalSourceGetName(source));
    const uint32_t cap = r->maxEncodeBitRate.load(std::memory_order_relaxed);
    RuxClientSenderSetMaxBitRate(sender, cap == UINT32_MAX ? -1 : static_cast<int32_t>(cap));
    {
        RuxMutexGuard guard(&r->mutex);
        r->sender = sender;
    }
    bool listed = false;
    {
        RuxMutexGuard guard(&lp->mutex);
        listed = RuxVector_RuxLocalSourcePushBack(&lp->localSources, source);
    }
    if (!listed)
    {
        // Without the list entry nothing could remove the sender later.
        {
            RuxMutexGuard guard(&r->mutex);
            r->sender = nullptr;
        }
        RuxClientMediaSessionUnregisterLocalSource(&lp->mediaSession, id);
        return RUX_LOCALPARTICIPANT_SOURCE_NO_MEMORY;
    }
    RuxLocalParticipantSendCapabilities(lp);
    return RUX_LOCALPARTICIPANT_SOURCE_ADDED;
}

bool RuxLocalParticipantRemoveLocalSource(RuxLocalParticipant* lp, RuxLocalSource* source)
{
    RuxLocalSourceImpl* r = source->impl;
    {
        RuxMutexGuard guard(&r->mutex);
        r->sender = nullptr;
    }
    RuxClientMediaSessionUnregisterLocalSource(&lp->mediaSession,
                                               RuxLocalSourceGetSourceId(source));
    {
        RuxMutexGuard guard(&lp->mutex);
        for (size_t i = 0; i < RuxVector_RuxLocalSourceSize(&lp->localSources); ++i)
        {
            RuxLocalSource* entry = RuxVector_RuxLocalSourceAt(&lp->localSources, i);
            if (RuxLocalSourceEqual(entry, source))
            {
                RuxVector_RuxLocalSourceErase(&lp->localSources, entry);
                break;
            }
        }
    }
    RuxLocalParticipantSendCapabilities(lp);
    return true;
}

void RuxLocalParticipantGetLocalSources(RuxLocalParticipant* lp, RuxVector_RuxLocalSource* sources)
{
    RuxMutexGuard guard(&lp->mutex);
    for (size_t i = 0; i < RuxVector_RuxLocalSourceSize(&lp->localSources); ++i)
        if (!RuxVector_RuxLocalSourcePushBack(
                sources, RuxVector_RuxLocalSourceAtConst(&lp->localSources, i)))
            return;
}

bool RuxLocalParticipantFindLocalSource(RuxLocalParticipant* lp, uint32_t sourceId,
                                        RuxLocalSource* out)
{
    RuxMutexGuard guard(&lp->mutex);
    for (size_t i = 0; i < RuxVector_RuxLocalSourceSize(&lp->localSources); ++i)
    {
        const RuxLocalSource* entry = RuxVector_RuxLocalSourceAtConst(&lp->localSources, i);
        if (RuxLocalSourceGetSourceId(entry) == sourceId)
        {
            RuxLocalSourceConstructCopy(out, entry);
            return true;
        }
    }
    return false;
}

void RuxLocalParticipantGetLocalSourceDescriptions(RuxLocalParticipant* lp,
                                                   RuxVector_RuxSource* sources)
{
    RuxMutexGuard guard(&lp->mutex);
    for (size_t i = 0; i < RuxVector_RuxLocalSourceSize(&lp->localSources); ++i)
    {
        RuxLocalSourceImpl* r = RuxVector_RuxLocalSourceAt(&lp->localSources, i)->impl;
        RuxMutexGuard recordGuard(&r->mutex);
        if (!RuxVector_RuxSourcePushBack(sources, &r->source))
            return;
    }
}

// ---- Endpoint id and identification list ----

int32_t RuxLocalParticipantSetEndpointId(RuxLocalParticipant* lp, const char* id)
{
    return RuxStringAssignCStr(&lp->endpointId, id ? id : "") ? 0 : 1;
}

const char* RuxLocalParticipantGetEndpointId(RuxLocalParticipant* lp)
{
    return RuxStringCStr(&lp->endpointId);
}

bool RuxLocalParticipantIsValidIdentificationToken(const char* token)
{
    return token && ValidToken(token);
}

bool RuxLocalParticipantAddIdentification(RuxLocalParticipant* lp, const char* name,
                                          const char* version)
{
    if (!RuxLocalParticipantIsValidIdentificationToken(name) ||
        !RuxLocalParticipantIsValidIdentificationToken(version))
        return false;
    RuxIdentity identity;
    if (!RuxIdentityConstruct(&identity, name, version, lp->allocator))
        return false;
    bool ok = false;
    {
        RuxMutexGuard guard(&lp->mutex);
        ok = RuxVector_RuxIdentityPushBack(&lp->identities, &identity);
    }
    RuxIdentityDestruct(&identity);
    return ok;
}

bool RuxLocalParticipantGetIdentities(RuxLocalParticipant* lp, RuxVector_RuxIdentity* out)
{
    RuxMutexGuard guard(&lp->mutex);
    for (size_t i = 0; i < RuxVector_RuxIdentitySize(&lp->identities); ++i)
        if (!RuxVector_RuxIdentityPushBack(out, RuxVector_RuxIdentityAtConst(&lp->identities, i)))
            return false;
    return true;
}

// ---- Media connections, capabilities and codec selection ----

bool RuxLocalParticipantBuildHostAddresses(RuxVector_RuxTransportAddress* addresses,
                                           RuxAllocator* allocator)
{
    RuxTransportManager* manager = RuxTransportManagerGetDefault();
    RuxTransport* udp = RuxTransportManagerGetTransport(manager, "UDP");
    RuxTransport* tcp = RuxTransportManagerGetTransport(manager, "TCP");
    if (!udp || !tcp)
        return false;
    RuxVector_RuxNetworkInterface interfaces;
    RuxVector_RuxNetworkInterfaceConstructDefault(&interfaces, allocator);
    bool ok = GetInterfaces(&interfaces, allocator);
    for (RuxTransport* transport : {udp, tcp})
    {
        if (!ok)
            break;
        RuxVector_RuxTransportAddress more;
        RuxVector_RuxTransportAddressConstructDefault(&more, allocator);
        ok = RuxTransportAddressBuildVectorFromNetworkInterfaces(&more, &interfaces, transport);
        for (size_t i = 0; ok && i < RuxVector_RuxTransportAddressSize(&more); ++i)
            ok = RuxVector_RuxTransportAddressPushBack(
                addresses, RuxVector_RuxTransportAddressAtConst(&more, i));
        RuxVector_RuxTransportAddressDestruct(&more);
    }
    RuxVector_RuxNetworkInterfaceDestruct(&interfaces);
    return ok && RuxVector_RuxTransportAddressSize(addresses) > 0;
}

uint32_t RuxLocalParticipantAddMediaConnection(RuxLocalParticipant* lp,
                                               const RuxConnection* connection)
{
    if (RuxConnectionGetProfile(connection) != 2)
        return RUX_LOCALPARTICIPANT_CONNECTION_NOT_AVPF;
    RuxConnection copy;
    if (!RuxConnectionConstructCopy(&copy, connection))
        return RUX_LOCALPARTICIPANT_CONNECTION_NO_ADDRESS;
    uint32_t result = RUX_LOCALPARTICIPANT_CONNECTION_ADDED;
    RuxVector_RuxComponent* components = RuxConnectionGetComponentList(&copy);
    for (size_t i = 0; i < RuxVector_RuxComponentSize(components); ++i)
    {
        RuxComponent* component = RuxVector_RuxComponentAt(components, i);
        if (RuxVector_RuxTransportAddressSize(RuxComponentGetAddressList(component)) != 0)
            continue;
        RuxVector_RuxTransportAddress addresses;
        RuxVector_RuxTransportAddressConstructDefault(&addresses, lp->allocator);
        const bool built = RuxLocalParticipantBuildHostAddresses(&addresses, lp->allocator) &&
                           RuxComponentSetAddressList(component, &addresses);
        RuxVector_RuxTransportAddressDestruct(&addresses);
        if (!built)
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "No network interfaces found");
            result = RUX_LOCALPARTICIPANT_CONNECTION_NO_ADDRESS;
            break;
        }
    }
    if (result == RUX_LOCALPARTICIPANT_CONNECTION_ADDED &&
        (!RuxMediaConnectionAddOwnExtensionHeaders(&copy, lp->allocator) ||
         !RuxMediaConnectionAddFeedbackMessages(&copy, lp->allocator)))
        result = RUX_LOCALPARTICIPANT_CONNECTION_NO_EXTENSIONS;
    if (result == RUX_LOCALPARTICIPANT_CONNECTION_ADDED &&
        !RuxClientMediaSessionAddMediaConnection(&lp->mediaSession, &copy))
        result = RUX_LOCALPARTICIPANT_CONNECTION_REFUSED;
    RuxConnectionDestruct(&copy);
    if (result == RUX_LOCALPARTICIPANT_CONNECTION_ADDED)
        RuxLocalParticipantSendCapabilities(lp);
    return result;
}

bool RuxLocalParticipantRemoveMediaConnection(RuxLocalParticipant* lp, RuxSourceType type)
{
    if (!RuxClientMediaSessionRemoveMediaConnection(&lp->mediaSession, type))
        return false;
    RuxLocalParticipantSendCapabilities(lp);
    return true;
}

bool RuxLocalParticipantUpdateConnections(RuxLocalParticipant* lp, const RuxSourceType* types,
                                          const RuxConnection* connections, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        RuxClientMediaSessionUpdateConnection(&lp->mediaSession, types[i], &connections[i]);
    RuxLocalParticipantSendCapabilities(lp);
    return true;
}

bool RuxLocalParticipantUpdateConnection(RuxLocalParticipant* lp, RuxSourceType type,
                                         const RuxConnection* connection)
{
    return RuxLocalParticipantUpdateConnections(lp, &type, connection, 1);
}

bool RuxLocalParticipantSetConnectionIndex(RuxLocalParticipant* lp, RuxSourceType type,
                                           uint32_t slot)
{
    RuxClientMediaSessionSetConnectionIndex(&lp->mediaSession, type, slot);
    return true;
}

bool RuxLocalParticipantGetLocalConnections(RuxLocalParticipant* lp,
                                            RuxVector_RuxConnection* connections)
{
    return RuxClientMediaSessionGetLocalConnections(&lp->mediaSession, connections);
}

bool RuxLocalParticipantSendCapabilities(RuxLocalParticipant* lp)
{
    RuxSignalingPeer* session = RuxLocalParticipantGetSession(lp);
    if (!session)
        return true;
    RuxLocalParticipantSendCapabilitiesOn(lp, session);
    RuxSignalingPeerRemoveReference(session);
    return true;
}

bool RuxLocalParticipantSendCapabilitiesOn(RuxLocalParticipant* lp, RuxSignalingPeer* session)
{
    RuxAllocator* allocator = lp->allocator;
    RuxVector_RuxSource sources;
    RuxVector_RuxConnection connections;
    RuxStringVector ids;
    const bool sourcesOk = RuxVector_RuxSourceConstructDefault(&sources, allocator);
    const bool connectionsOk = RuxVector_RuxConnectionConstructDefault(&connections, allocator);
    const bool idsOk = RuxStringVectorConstruct(&ids, allocator);
    bool ok = sourcesOk && connectionsOk && idsOk;
    if (ok)
    {
        RuxLocalParticipantGetLocalSourceDescriptions(lp, &sources);
        ok = RuxClientMediaSessionGetLocalConnections(&lp->mediaSession, &connections);
    }
    if (ok)
    {
        RuxMutexGuard guard(&lp->genericDataLock);
        ok = RuxGenericDataMapGetRegisteredIds(&lp->genericDataMap, &ids);
    }
    RuxCapabilities capabilities;
    if (ok && RuxCapabilitiesConstructWith(&capabilities, &sources, &connections,
                                           RuxLocalParticipantGetMaxReceiveBandwidth(lp), false,
                                           allocator))
    {
        // The far end waits for show requests: this side sends them.
        RuxCapabilitiesSetShowByDefault(&capabilities, false);
        if (RuxVector_RuxStringSize(&ids) == 0 || RuxCapabilitiesSetStringList(&capabilities, &ids))
            RuxSignalingPeerSetLocalCapabilities(session, &capabilities);
        RuxCapabilitiesDestruct(&capabilities);
    }
    if (idsOk)
        RuxStringVectorDestruct(&ids);
    if (connectionsOk)
        RuxVector_RuxConnectionDestruct(&connections);
    if (sourcesOk)
        RuxVector_RuxSourceDestruct(&sources);
    return true;
}

void RuxLocalParticipantSelectCodecs(RuxLocalParticipant* lp,
                                     const RuxVector_RuxConnection* remotes)
{
    RuxVector_RuxLocalSource snapshot;
    if (!RuxVector_RuxLocalSourceConstructDefault(&snapshot, lp->allocator))
        return;
    if (SnapshotSources(lp, &snapshot))
        for (size_t i = 0; i < RuxVector_RuxLocalSourceSize(&snapshot); ++i)
        {
            RuxLocalSource* source = RuxVector_RuxLocalSourceAt(&snapshot, i);
            if (!SelectCodecFor(lp, source, remotes))
                RuxClientMediaSessionReleaseEncoder(&lp->mediaSession,
                                                    RuxLocalSourceGetSourceId(source));
        }
    RuxVector_RuxLocalSourceDestruct(&snapshot);
}

// ---- Forwarders ----

void RuxLocalParticipantSetMaxReceiveBandwidth(RuxLocalParticipant* lp, uint32_t bps)
{
    if (RuxClientMediaSessionGetMaxReceiveBandwidth(&lp->mediaSession) == bps)
        return;
    RuxClientMediaSessionSetMaxReceiveBandwidth(&lp->mediaSession, bps);
    RuxLocalParticipantSendCapabilities(lp);
}

uint32_t RuxLocalParticipantGetMaxReceiveBandwidth(RuxLocalParticipant* lp)
{
    return RuxClientMediaSessionGetMaxReceiveBandwidth(&lp->mediaSession);
}

uint32_t RuxLocalParticipantGetReceiveBandwidthLimit(RuxLocalParticipant* lp)
{
    return RuxClientMediaSessionGetReceiveBandwidthLimit(&lp->mediaSession);
}

bool RuxLocalParticipantSetSendBandwidthIfNoEstimate(RuxLocalParticipant* lp, uint32_t bps)
{
    return RuxClientMediaSessionSetSendBandwidthIfNoEstimate(&lp->mediaSession, bps);
}

uint32_t RuxLocalParticipantGetAvailableSendBandwidth(RuxLocalParticipant* lp)
{
    return RuxClientMediaSessionGetAvailableSendBandwidth(&lp->mediaSession);
}

uint32_t RuxLocalParticipantGetAvailableReceiveBandwidth(RuxLocalParticipant* lp)
{
    return RuxClientMediaSessionGetAvailableReceiveBandwidth(&lp->mediaSession);
}

bool RuxLocalParticipantIsAbaSendEnabled(RuxLocalParticipant* lp)
{
    return RuxAbaIsSenderEnabled(RuxClientMediaSessionGetAba(&lp->mediaSession));
}

void RuxLocalParticipantEnableAbaSend(RuxLocalParticipant* lp)
{
    RuxAbaEnableSender(RuxClientMediaSessionGetAba(&lp->mediaSession));
}

void RuxLocalParticipantDisableAbaSend(RuxLocalParticipant* lp)
{
    RuxAbaDisableSender(RuxClientMediaSessionGetAba(&lp->mediaSession));
}

bool RuxLocalParticipantIsAbaReceiveEnabled(RuxLocalParticipant* lp)
{
    return RuxAbaIsReceiverEnabled(RuxClientMediaSessionGetAba(&lp->mediaSession));
}

void RuxLocalParticipantEnableAbaReceive(RuxLocalParticipant* lp)
{
    RuxAbaEnableReceiver(RuxClientMediaSessionGetAba(&lp->mediaSession));
}

void RuxLocalParticipantDisableAbaReceive(RuxLocalParticipant* lp)
{
    RuxAbaDisableReceiver(RuxClientMediaSessionGetAba(&lp->mediaSession));
}

uint32_t RuxLocalParticipantGetAbaLossEventRate(RuxLocalParticipant* lp)
{
    return RuxAbaGetLossEventRate(RuxClientMediaSessionGetAba(&lp->mediaSession));
}

uint32_t RuxLocalParticipantGetSendBitRate(RuxLocalParticipant* lp, RuxSourceType type)
{
    return RuxClientMediaSessionGetSendBitRate(&lp->mediaSession, type);
}

uint32_t RuxLocalParticipantGetReceiveBitRate(RuxLocalParticipant* lp, RuxSourceType type)
{
    return RuxClientMediaSessionGetReceiveBitRate(&lp->mediaSession, type);
}

uint32_t RuxLocalParticipantGetEncoderFrameRate(RuxLocalParticipant* lp,
                                                const RuxLocalSource* source)
{
    return RuxClientMediaSessionGetEncoderFrameRate(&lp->mediaSession,
                                                    RuxLocalSourceGetSourceId(source));
}

bool RuxLocalParticipantRegisterEncoderPlugIn(RuxLocalParticipant* lp, const char* name,
                                              const RuxEncoderPlugInOps* ops, void* data)
{
    return RuxClientMediaSessionRegisterEncoderPlugIn(&lp->mediaSession, name, ops, data);
}

bool RuxLocalParticipantRegisterDecoderPlugIn(RuxLocalParticipant* lp, const char* name,
                                              const RuxDecoderPlugInOps* ops, void* data)
{
    const bool ok = RuxClientMediaSessionRegisterDecoderPlugIn(&lp->mediaSession, name, ops, data);
    RuxLocalParticipantSendCapabilities(lp);
    return ok;
}

bool RuxLocalParticipantSetTransportSettings(RuxLocalParticipant* lp, RuxSourceType type,
                                             int32_t class0, int32_t class1, int32_t class2,
                                             int32_t class3)
{
    return RuxClientMediaSessionSetTransportSettings(&lp->mediaSession, type, class0, class1,
                                                     class2, class3);
}

int32_t RuxLocalParticipantGetTransportSetting(RuxLocalParticipant* lp, RuxSourceType type,
                                               uint32_t transportClass)
{
    return RuxClientMediaSessionGetTransportSetting(&lp->mediaSession, type, transportClass);
}

void RuxLocalParticipantSetDecoderCacheSize(RuxLocalParticipant* lp, uint64_t count)
{
    RuxClientMediaSessionSetDecoderCacheSize(&lp->mediaSession, count);
}

bool RuxLocalParticipantSetDecoderThreadPool(RuxLocalParticipant* lp, RuxThreadPool* pool)
{
    RuxClientMediaSessionSetDecoderThreadPool(&lp->mediaSession, pool);
    return true;
}

void RuxLocalParticipantSetMinReceiveBufferSize(RuxLocalParticipant* lp, uint64_t bytes)
{
    RuxClientMediaSessionSetMinReceiveBufferSize(&lp->mediaSession, bytes);
}

uint64_t RuxLocalParticipantGetMinReceiveBufferSize(RuxLocalParticipant* lp)
{
    return RuxClientMediaSessionGetMinReceiveBufferSize(&lp->mediaSession);
}
