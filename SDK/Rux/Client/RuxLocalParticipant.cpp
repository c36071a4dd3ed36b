/*
 * Runs one local endpoint: it answers or places calls through the signaling stack, drives the
 * media session, and reports to the application through callback slots. A call's state moves under
 * lp->mutex from IDLE through the set-up states to CONNECTED, then by way of DISCONNECTING and
 * TERMINATED back to IDLE. callRefs counts the operations in flight plus the end reports still
 * expected from conference and session; the holder who brings it to zero while disconnecting runs
 * Reset. A direct call has a peer record, a conference call has a conference instead. Application
 * callbacks are called after the participant lock has been left.
 */
#include "RuxLocalParticipant.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "RuxClient.h"
#include "RuxClientConference.h"
#include "RuxClientSender.h"
#include "RuxLocalParticipantTesting.h"
#include "RuxLog.h"
#include "RuxMediaConnectionDescription.h"
#include "RuxNetworkInterface.h"
#include "RuxStdCLib.h"
#include "RuxStringVector.h"
#include "RuxTransportManager.h"

// Declared here because the constructor and destructor use them, while their bodies need the
// listener functions that come much further down.
static void InstallListener_(RuxLocalParticipant* lp);
static void RegisterListener_(RuxLocalParticipant* lp, bool on);

namespace
{
RuxLogCategory Category()
{
    return RuxClientGetLogCategory();
}

void DestroyConference(RuxLocalParticipant* lp, RuxClientConference* conference);

// Shared by all participants of the process. Null means the system's own interface list; a
// function set here replaces it for both the endpoint id and the host addresses.
std::atomic<RuxLocalParticipantInterfaceEnumerator> g_enumerator{nullptr};

bool GetInterfaces(RuxVector_RuxNetworkInterface* interfaces, RuxAllocator* allocator)
{
    // Loaded once, so the function that is tested is the one that is called even if another thread
    // changes the seam in between.
    const RuxLocalParticipantInterfaceEnumerator seam = g_enumerator.load();
    return seam ? seam(interfaces, allocator)
                : RuxNetworkInterfaceGetInterfaces(interfaces, allocator);
}

// The constructor passes the participant as the media session's user data, which is what makes
// this cast valid.
RuxLocalParticipant* Of(RuxClientMediaSession* session)
{
    return static_cast<RuxLocalParticipant*>(session->userData);
}

const char* TypeName(RuxSourceType type)
{
    // The order must follow the values of RuxSourceType, because the type is used directly as the
    // index. A value from RUX_SOURCETYPE_MAX on gives "?" instead of reading past the table.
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
    // The handle is the copy of the application's source that AddLocalSource gave to the media
    // session at registration. It belongs to the session until OnLocalSourceReleased, so the
    // application gets it on loan for the length of the callback.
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
    // For decoders the handle is the remote-source copy that AddRemoteSource handed over, which is
    // why the cast differs from the encoder callbacks.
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
    // The slot is loaded once and then tested, so clearing the callback on another thread cannot
    // turn a tested pointer into null. False tells the media session that nobody took the frame.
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
    // Without a callback the answer is false. With one, the application's own answer goes back to
    // the media session.
    return cb && cb(lp, header, payload, flag, lp->userData);
}

void OnLocalSourceReleased(RuxClientMediaSession* s, void* handle, void*)
{
    RuxLocalParticipant* lp = Of(s);
    // The counterpart of the allocation in AddLocalSource: the media session is finished with its
    // handle, so the copy is destroyed and its storage returned. The size must be the one that was
    // allocated.
    RuxLocalSourceDestruct(static_cast<RuxLocalSource*>(handle));
    RuxAllocatorDeallocate(lp->allocator, handle, sizeof(RuxLocalSource));
}

// A remote-source handle is one pointer in storage from the participant's allocator.
void OnRemoteSourceReleased(RuxClientMediaSession* s, void* handle, void*)
{
    // The counterpart of AddRemoteSource, which allocated this handle. The destructor runs before
    // the storage goes back to the allocator.
    RuxRemoteSourceDestruct(static_cast<RuxRemoteSource*>(handle));
    RuxAllocatorDeallocate(Of(s)->allocator, handle, sizeof(RuxRemoteSource));
}

void OnConnectivityFailed(RuxClientMediaSession* s, uint32_t sourceType, void*)
{
    RuxLocalParticipant* lp = Of(s);
    if (const auto cb = lp->callbacks.connectivityFailed.load())
        cb(lp, sourceType, lp->userData);
}

// The constructor calls this after ClearCallbacks, so a media event that arrives at once finds
// null application slots and is skipped instead of calling through an unset pointer.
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
    RuxClientMediaSessionSetUnknownSourceCallback(s, RuxLocalParticipantOnUnknownRemoteSource);
}

// The code that reports to the application tests its slot for null first, so each slot needs a
// defined start value. A slot added to the callbacks record has to be added here and to the list
// of setters as well.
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
    // The bytes are printed with %X and no padding, so 03 becomes "3". An address of 00 1A 2B 03
    // 4C 5D and a port of 5060 give "01A2B34C5D:5060:" followed by the time. The text is thus an
    // identifier to compare, not an address that could be parsed back.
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
        // The interface vector already exists at this point and is not covered by the shared
        // clean-up below, so it is destroyed by hand.
        RuxVector_RuxNetworkInterfaceDestruct(&interfaces);
        return false;
    }
    // The loop body runs once. It lets every failure leave with break and reach the two
    // destructors at the end, with ok still false. The id may then hold part of a text, which the
    // constructor destroys together with the participant.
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
        // unique becomes true at the first byte that is not zero, but just the outer loop tests
        // it, so the rest of that address is still appended. An interface with six zero bytes adds
        // "000000" and the search goes on with the next one.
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
        // Zeros alone are no failure: the port and the wall-clock time still follow and separate
        // most ids.
        if (!unique)
            RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                         "No unique interface addresses found. Local id may not be unique.");
        // An answer without any URI counts as a failure too, since the first entry is read right
        // after this.
        if (!RuxSignalingStackGetLocalUris(stack, &uris) || RuxVector_RuxUriSize(&uris) == 0)
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "No signaling stack lsteners found. Can't create local id");
            break;
        }
        if (!RuxStringAppendFormatted(id, ":%u", RuxUriGetPort(RuxVector_RuxUriAtConst(&uris, 0))))
            break;
        // The cast makes the argument match %lld whatever integer type the time has on this
        // platform.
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
    // Codec selection and showing all sources work on this copy. They can therefore call the media
    // session and the application without the participant lock, while other threads add or remove
    // sources.
    RuxMutexGuard guard(&lp->mutex);
    return RuxVector_RuxLocalSourceAssign(out, &lp->localSources) != nullptr;
}

void LogMediaList_(RuxSourceType type, const RuxVector_RuxMedia* list, RuxAllocator* allocator)
{
    // Builds a single line such as "List of audio codecs received: 111/opus/2/48000Hz, ". Channels
    // and clock rate are added for audio alone. Bindings follow when the entry has some, for
    // example "97/rtx b:96, ". If an append fails, nothing is logged rather than half a list.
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
    // What the far end offers, at every session and update of a call: a record for the reader,
    // no warning.
    if (ok)
        RUX_LOG(RUX_LOG_INFO, Category(), "%s", RuxStringCStr(&text));
    RuxStringDestruct(&text);
}

// Codec selection for one source: true when a codec was selected.
bool SelectCodecFor(RuxLocalParticipant* lp, RuxLocalSource* source,
                    const RuxVector_RuxConnection* remotes)
{
    RuxClientMediaSession* s = &lp->mediaSession;
    const uint32_t id = RuxLocalSourceGetSourceId(source);
    const RuxSourceType type = RuxLocalSourceGetType(source);
    // The remote connection is found by the slot this source type is mapped to, not by the type
    // itself, so a type that was moved with SetConnectionIndex looks at the connection it really
    // uses.
    const uint32_t slot = RuxClientMediaSessionGetConnectionIndex(s, type);
    const RuxConnection* remote = nullptr;
    for (size_t i = 0; !remote && i < RuxVector_RuxConnectionSize(remotes); ++i)
    {
        const RuxConnection* c = RuxVector_RuxConnectionAtConst(remotes, i);
        if (RuxConnectionGetSourceType(c) == slot)
            remote = c;
    }
    const RuxVector_RuxMedia* list = remote ? RuxConnectionGetMediaListConst(remote) : nullptr;
    // No connection for the slot, or one without media, means there is nothing to encode to. The
    // caller reacts to false by releasing the source's encoder.
    if (!list || RuxVector_RuxMediaSize(list) == 0)
        return false;
    LogMediaList_(type, list, lp->allocator);
    // The first forward-error-correction entry is handed to the session before any codec is
    // selected. It describes protection data rather than a codec for the source, so it is set
    // separately.
    for (size_t i = 0; i < RuxVector_RuxMediaSize(list); ++i)
    {
        const RuxMedia* m = RuxVector_RuxMediaAtConst(list, i);
        if (std::strcmp(RuxMediaGetNameCStr(m), "ulpfec") == 0)
        {
            RuxClientMediaSessionSetMedia(s, type, m);
            break;
        }
    }
    // The choice is made from a filtered copy. Entries for ulpfec and rtx carry repair data for
    // another payload type and cannot encode a source by themselves, so they must not be offered
    // to the application or tried.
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
    // An index equal to count stands for no preference. The application can give the same answer
    // by returning any index outside the list.
    size_t preferred = count;
    if (ok)
    {
        // The callback sees the filtered candidates, so its index refers to them and not to the
        // far end's full list.
        if (const auto cb = lp->callbacks.chooseCodec.load())
            preferred = cb(lp, source, &candidates, lp->userData);
        if (preferred < count)
            selected = RuxClientMediaSessionSelectCodec(
                s, id, RuxVector_RuxMediaAtConst(&candidates, preferred));
        // Falls back to the far end's order and stops at the first codec the session accepts. With
        // three candidates and a preferred index of 1 that was refused, this tries 0 and then 2.
        for (size_t i = 0; !selected && i < count; ++i)
            if (i != preferred)
                selected = RuxClientMediaSessionSelectCodec(
                    s, id, RuxVector_RuxMediaAtConst(&candidates, i));
    }
    RuxVector_RuxMediaDestruct(&candidates);
    return selected;
}

// Accepts letters, digits and the characters _ . + and -, so "2.1" passes while "a b" and "a/b" do
// not. An empty text passes because the loop does not run. The loop stops at the terminator, which
// strchr would otherwise report as found.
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
    // Passing null brings the system's own interface list back.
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
    // Starts the lifetime of the C++ members, such as the standard mutex and condition variable,
    // in the caller's storage. The explicit destructor calls in fail and in
    // RuxLocalParticipantDestruct are the other half of this.
    new (lp) RuxLocalParticipant;
    lp->allocator = allocator;
    // Undo, in reverse, the steps finished so far.
    int built = 0;
    // built holds the number of the last finished step, and each test undoes the steps at or below
    // it, newest first. A failure with built at 7 destroys the generic-data map, its lock and the
    // vectors, the media session, the lock and name, and the URIs. A new step needs a number and a
    // matching entry here.
    auto fail = [&]() -> RuxLocalParticipant*
    {
        if (built >= 11)
            RuxThreadPoolDestruct(&lp->listSizePool);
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
    // Remembered because it decides later whether the listener is registered for this one URI or
    // as the stack's default, and whether an outgoing session gets a local URI.
    lp->uriGiven = uri != nullptr;
    // A given URI becomes the only entry of the list. Without one, all local URIs of the stack are
    // taken.
    if (uri ? !RuxVector_RuxUriPushBack(&lp->localUris, uri)
            : !RuxSignalingStackGetLocalUris(stack, &lp->localUris))
        return fail();
    if (RuxVector_RuxUriSize(&lp->localUris) == 0)
        return fail();
    // This points into the vector rather than at a copy, so localUris must not grow or shrink from
    // here on. SetUri keeps to that by assigning over the entry in place.
    lp->uri = RuxVector_RuxUriAt(&lp->localUris, 0);

    // 4: name and lock.
    if (!RuxStringConstructCStr(&lp->name, name ? name : "", allocator))
        return fail();
    RuxMutexConstruct(&lp->mutex);
    built = 4;

    // 5: the media session, with the URI's text as canonical name.
    {
        // The canonical name exists as text just for the length of this block; it is destroyed
        // before either failure is handled, so no exit has to remember it.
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
            // The clean-up runs first and the code is set after it. This is the one failure with a
            // code of its own, which lets the caller tell a media-session problem from the general
            // failure.
            fail();
            *errorCode = RUX_LOCALPARTICIPANT_NO_MEDIA_SESSION;
            return nullptr;
        }
    }
    built = 5;

    // 6.
    InstallListener_(lp);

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
        // Step 8 is not complete yet, so fail would not touch this lock; it is destroyed here
        // before the earlier steps are undone.
        RuxMutexDestruct(&lp->peerGenericDataLock);
        return fail();
    }
    built = 8;
    if (!RuxStringConstructDefault(&lp->conferenceId, allocator))
        return fail();
    built = 9;
    // The call fields start in the same condition that Reset restores after a call: idle and
    // without a session.
    lp->state = RUX_LOCALPARTICIPANTCALLSTATE_IDLE;
    lp->session = nullptr;

    // 8: the endpoint id.
    if (!RuxStringConstructDefault(&lp->endpointId, allocator))
        return fail();
    built = 10;
    if (!GenerateLocalEndpointId_(&lp->endpointId, stack, allocator))
        return fail();
    // The selected-list size's worker; its thread starts with the first size.
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    if (!RuxThreadPoolConstruct(&lp->listSizePool, "ListSize", priority, 0, 0, 4, allocator))
        return fail();
    built = 11;
    // requestedListSize keeps the newest size asked for. Queued means that a run is waiting in the
    // pool, applying that one is in progress, and closed that the destructor has begun and takes
    // no more.
    lp->requestedListSize = 0;
    lp->listSizeQueued = false;
    lp->listSizeApplying = false;
    lp->listSizeClosed = false;

    // 9-11.
    lp->conference = nullptr;
    lp->previousConference = nullptr;
    lp->peer = nullptr;
    // Local source ids are given out from here, two for each source.
    lp->nextSourceId = 1;
    lp->conferenceMode = false;
    lp->mediaResetPending = false;
    lp->waitingForConf = false;
    lp->waitingForSession = false;
    lp->endReasonValid = false;
    lp->endReason = 0;
    lp->unknownSources = 0;
    lp->unknownSourcesWarned = false;
    // resetting belongs to idleLock and not to the participant lock, as Reset changes it after the
    // state is already IDLE again.
    lp->resetting = false;
    lp->callRefs = 0;
    // One permit lets one reset run at a time. It is taken when a call becomes TERMINATED and
    // given back near the end of Reset.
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
    // The list goes to the far end with each outgoing session. Failing to build this entry is
    // tolerated, since a call works without it.
    if (RuxIdentityConstruct(&identity, "NabroTechnology", "2.1", allocator))
    {
        RuxVector_RuxIdentityPushBack(&lp->identities, &identity);
        RuxIdentityDestruct(&identity);
    }

    // 14.
    RegisterListener_(lp, true);

    *errorCode = RUX_LOCALPARTICIPANT_CONSTRUCTED;
    // The listener was registered as the last step because incoming sessions may arrive on another
    // thread from that moment, and they read fields that are set all through this constructor.
    return lp;
}

RuxLocalParticipant* RuxLocalParticipantConstructWithCrypto(
    RuxLocalParticipant* lp, const char* name, RuxSignalingStack* stack, bool useIce,
    const char* stunServer, RuxTimerManager* timerManager, RuxCryptoPlugIn* cryptoPlugIn,
    void* userData, RuxAllocator* allocator, int32_t* errorCode)
{
    // The null URI makes the participant take over all local URIs of the stack and register as its
    // default listener.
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
    // As above without a URI, and with no crypto plug-in for the media session either.
    return RuxLocalParticipantConstruct(lp, name, stack, nullptr, useIce, stunServer, timerManager,
                                        nullptr, userData, allocator, errorCode);
}

// Stops the sources of new work before it frees anything: first the list-size worker, then the
// listener, then the call itself. Only after that are conferences, containers and the media
// session taken down. It must not be called from one of the participant's own callbacks, because
// it waits for running work to finish.
void RuxLocalParticipantDestruct(RuxLocalParticipant* lp)
{
    {
        RuxMutexGuard guard(&lp->mutex);
        // Set under the lock, so a setter either queued its run before this point or sees the flag
        // and leaves the pool alone.
        lp->listSizeClosed = true;
    }
    // Waits for a size being applied; one still queued is dropped.
    RuxThreadPoolDestruct(&lp->listSizePool);
    // From here on the stack brings no new session, so the call ended in the next step cannot be
    // followed by another one.
    RegisterListener_(lp, false);
    // Does not return until the call is back in IDLE and its reset has finished, which is what
    // allows the members below to be destroyed.
    RuxLocalParticipantEndCallNow(lp);
    if (lp->session)
        RuxSignalingPeerRemoveReference(lp->session);  // one set outside a call
    // The conference of the last call is still alive here, because Reset keeps it for one more
    // round. DestroyConference accepts null, so no test is needed for either pointer.
    DestroyConference(lp, lp->previousConference);
    DestroyConference(lp, lp->conference);
    lp->previousConference = lp->conference = nullptr;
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
        // The record is shared by all copies of a handle, so clearing it here reaches the copies
        // the application still holds. The sender is guarded by the record's mutex; the way back
        // to the participant is an atomic.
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
    // The pointer stays owned by the participant, and a later SetUri changes the URI it points to.
    return lp->uri;
}

const char* RuxLocalParticipantGetName(RuxLocalParticipant* lp)
{
    return RuxStringCStr(&lp->name);
}

bool RuxLocalParticipantSetName(RuxLocalParticipant* lp, const char* name)
{
    // A null name is stored as an empty one, the same rule the constructor follows.
    return RuxStringAssignCStr(&lp->name, name ? name : "") != nullptr;
}

void RuxLocalParticipantSetUriText(RuxLocalParticipant* lp, const char* text)
{
    RuxMutexGuard guard(&lp->mutex);
    // One byte of the array is kept for the terminator, and a longer text is cut to fit. The
    // length stays 0 for a null text, which clears the stored one.
    const size_t length = text ? strnlen(text, sizeof lp->uriText - 1) : 0;
    if (length)
        memcpy(lp->uriText, text, length);
    lp->uriText[length] = '\0';
}

void RuxLocalParticipantGetUriText(RuxLocalParticipant* lp, char* out, size_t size)
{
    if (!out || size == 0)
        return;
    RuxMutexGuard guard(&lp->mutex);
    // Limits the copy to the caller's buffer and leaves room for the terminator: a size of 4 turns
    // "sip:a" into "sip". The text is copied out under the lock, since another thread may be
    // setting it.
    const size_t length = strnlen(lp->uriText, size - 1);
    memcpy(out, lp->uriText, length);
    out[length] = '\0';
}

bool RuxLocalParticipantIsLocalUri(RuxLocalParticipant* lp, const RuxUri* uri)
{
    // Compares against all URIs the participant serves, not only the first one that GetUri
    // returns.
    for (size_t i = 0; i < RuxVector_RuxUriSize(&lp->localUris); ++i)
        if (RuxUriEqual(RuxVector_RuxUriAtConst(&lp->localUris, i), uri))
            return true;
    return false;
}

bool RuxLocalParticipantGetConferenceMode(RuxLocalParticipant* lp, bool* conferenceMode)
{
    RuxMutexGuard guard(&lp->mutex);
    // The mode has a meaning for a connected call alone. In other states the result is false and
    // the caller's variable is not written.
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
    // The session is a member of the participant, so the pointer is valid as long as the
    // participant is, and is not to be released.
    return &lp->mediaSession;
}

RuxSignalingPeer* RuxLocalParticipantGetSession(RuxLocalParticipant* lp)
{
    RuxMutexGuard guard(&lp->mutex);
    // The caller receives a reference of its own and must give it back with
    // RuxSignalingPeerRemoveReference. Without it, a reset on another thread could release the
    // session between this return and its use. Null means there is no session.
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

// Each setter stores into an atomic slot, so it can be called while events arrive, and null
// switches that report off. An event that loaded the old function just before may still call it.
// The user data is the one given at construction.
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
    // The storage is taken before any id is assigned, so running out of memory here leaves the
    // source and the id counter as they were.
    void* storage = RuxAllocatorAllocate(lp->allocator, sizeof(RuxLocalSource));
    if (!storage)
        return RUX_LOCALPARTICIPANT_SOURCE_NO_MEMORY;
    RuxLocalSourceImpl* r = source->impl;
    RuxSource description;
    {
        // The order is participant lock first, then the record's lock. GetLocalSourceDescriptions
        // nests them the same way; taking them the other way round anywhere could lock two threads
        // against each other.
        RuxMutexGuard guard(&lp->mutex);
        RuxMutexGuard recordGuard(&r->mutex);
        // A source already added keeps its ids and its one sender: new ids would register a
        // second sender that no removal could reach.
        if (r->sender)
        {
            RuxAllocatorDeallocate(lp->allocator, storage, sizeof(RuxLocalSource));
            return RUX_LOCALPARTICIPANT_SOURCE_DUPLICATE;
        }
        // Each source uses two consecutive ids: the first gets 1 and 2, the next 3 and 4. An id is
        // not handed back when a later step fails, which leaves a gap but no duplicate.
        const uint32_t id = lp->nextSourceId;
        lp->nextSourceId += 2;
        RuxSourceSetId(&r->source, id);
        RuxSourceSetSecondaryId(&r->source, id + 1);
        // The registration gets a copy of the description, so it can run after both locks have
        // been left while the record stays open to other threads.
        if (!RuxSourceConstructCopy(&description, &r->source))
        {
            RuxAllocatorDeallocate(lp->allocator, storage, sizeof(RuxLocalSource));
            return RUX_LOCALPARTICIPANT_SOURCE_NO_MEMORY;
        }
    }
    // This second handle is made for the media session, which passes it back in the encoder
    // callbacks and finally in OnLocalSourceReleased.
    RuxLocalSource* held =
        RuxLocalSourceConstructCopy(static_cast<RuxLocalSource*>(storage), source);
    // Starts with a failure code, so the caller gets a reason even if the registration returns no
    // sender without writing one.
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
    // UINT32_MAX in the record means that no limit was set, and the sender expects -1 for that. A
    // limit of 2000000 is passed on as it is.
    const uint32_t cap = r->maxEncodeBitRate.load(std::memory_order_relaxed);
    RuxClientSenderSetMaxBitRate(sender, cap == UINT32_MAX ? -1 : static_cast<int32_t>(cap));
    {
        // The sender is made visible through the handle only now, when its name and bit-rate limit
        // are in place.
        RuxMutexGuard guard(&r->mutex);
        r->sender = sender;
    }
    bool listed = false;
    {
        RuxMutexGuard guard(&lp->mutex);
        // The list gets the caller's handle, separate from the copy that the media session holds.
        listed = RuxVector_RuxLocalSourcePushBack(&lp->localSources, source);
    }
    if (!listed)
    {
        // Without the list entry nothing could remove the sender later.
        {
            // Cleared before the session drops the sender, so no other thread can pick it up
            // through the record and use it too late. The held copy is not freed here, because the
            // accepted registration took it over.
            RuxMutexGuard guard(&r->mutex);
            r->sender = nullptr;
        }
        RuxClientMediaSessionUnregisterLocalSource(&lp->mediaSession, id);
        return RUX_LOCALPARTICIPANT_SOURCE_NO_MEMORY;
    }
    // A running call learns about the new source through a fresh set of capabilities. Without a
    // call this does nothing.
    RuxLocalParticipantSendCapabilities(lp);
    return RUX_LOCALPARTICIPANT_SOURCE_ADDED;
}

bool RuxLocalParticipantRemoveLocalSource(RuxLocalParticipant* lp, RuxLocalSource* source)
{
    RuxLocalSourceImpl* r = source->impl;
    {
        // The steps undo AddLocalSource in an order that matters: first the handle loses its
        // sender, then the media session drops it, then the list entry goes, and last the far end
        // is told. Other copies of the handle stay usable but no longer reach a sender.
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
            // Equality is decided by RuxLocalSourceEqual, so the caller may pass any copy of the
            // handle and need not have the entry itself.
            if (RuxLocalSourceEqual(entry, source))
            {
                // Erasing moves the entries behind it, so the loop must not go on with its old
                // index. One match is enough, since a source is added once.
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
    // Appends to what the caller's vector already holds. If an entry cannot be added, the copy
    // ends there and the list stays shorter, with no error returned.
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
            // out is constructed here and not assigned, so it must be raw storage on entry. The
            // caller destroys it when the result is true and must leave it alone when it is false.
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
        // The description is read under the record's own lock, taken inside the participant lock
        // in the same order as in AddLocalSource.
        RuxMutexGuard recordGuard(&r->mutex);
        if (!RuxVector_RuxSourcePushBack(sources, &r->source))
            return;
    }
}

// ---- Endpoint id and identification list ----

int32_t RuxLocalParticipantSetEndpointId(RuxLocalParticipant* lp, const char* id)
{
    // Zero means success here and 1 means out of memory, the reverse of the bool functions around
    // it. A null id is stored as an empty text.
    return RuxStringAssignCStr(&lp->endpointId, id ? id : "") ? 0 : 1;
}

const char* RuxLocalParticipantGetEndpointId(RuxLocalParticipant* lp)
{
    return RuxStringCStr(&lp->endpointId);
}

bool RuxLocalParticipantIsValidIdentificationToken(const char* token)
{
    // Null is refused here, so ValidToken can assume a real text.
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
        // The entry is built before the lock is taken, which keeps the locked part down to the
        // append.
        RuxMutexGuard guard(&lp->mutex);
        ok = RuxVector_RuxIdentityPushBack(&lp->identities, &identity);
    }
    RuxIdentityDestruct(&identity);
    return ok;
}

bool RuxLocalParticipantGetIdentities(RuxLocalParticipant* lp, RuxVector_RuxIdentity* out)
{
    RuxMutexGuard guard(&lp->mutex);
    // On false the caller's list may hold some of the entries already. Join then sends none of
    // them.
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
    // Both transports must be known to the manager; with one missing, the function ends before it
    // has allocated anything.
    if (!udp || !tcp)
        return false;
    RuxVector_RuxNetworkInterface interfaces;
    RuxVector_RuxNetworkInterfaceConstructDefault(&interfaces, allocator);
    bool ok = GetInterfaces(&interfaces, allocator);
    // All UDP addresses are put in front of the TCP ones. A failure in the first round is caught
    // by the test at the top of the second, so the interface list is still destroyed on the way
    // out.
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
    // A machine without a usable address counts as a failure, because a component with an empty
    // address list could not be reached.
    return ok && RuxVector_RuxTransportAddressSize(addresses) > 0;
}

uint32_t RuxLocalParticipantAddMediaConnection(RuxLocalParticipant* lp,
                                               const RuxConnection* connection)
{
    // Only profile 2 is taken; the result code names it AVPF. The test comes first, so a
    // connection with another profile costs no copy.
    if (RuxConnectionGetProfile(connection) != 2)
        return RUX_LOCALPARTICIPANT_CONNECTION_NOT_AVPF;
    // The caller's connection is const and stays as it is: addresses, extension headers and
    // feedback messages are added to this copy.
    RuxConnection copy;
    if (!RuxConnectionConstructCopy(&copy, connection))
        return RUX_LOCALPARTICIPANT_CONNECTION_NO_ADDRESS;
    uint32_t result = RUX_LOCALPARTICIPANT_CONNECTION_ADDED;
    RuxVector_RuxComponent* components = RuxConnectionGetComponentList(&copy);
    for (size_t i = 0; i < RuxVector_RuxComponentSize(components); ++i)
    {
        RuxComponent* component = RuxVector_RuxComponentAt(components, i);
        // A component that already lists addresses keeps them. Just the empty ones are filled with
        // the addresses of this host, so the caller can pin some components and leave others open.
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
    // The remaining steps are chained through result: each runs only while all before it have
    // succeeded. All paths then meet at the single destruction of the copy.
    if (result == RUX_LOCALPARTICIPANT_CONNECTION_ADDED &&
        (!RuxMediaConnectionAddOwnExtensionHeaders(&copy, lp->allocator) ||
         !RuxMediaConnectionAddFeedbackMessages(&copy, lp->allocator)))
        result = RUX_LOCALPARTICIPANT_CONNECTION_NO_EXTENSIONS;
    if (result == RUX_LOCALPARTICIPANT_CONNECTION_ADDED &&
        !RuxClientMediaSessionAddMediaConnection(&lp->mediaSession, &copy))
        result = RUX_LOCALPARTICIPANT_CONNECTION_REFUSED;
    RuxConnectionDestruct(&copy);
    // The far end hears of the connection only when the media session has really taken it.
    if (result == RUX_LOCALPARTICIPANT_CONNECTION_ADDED)
        RuxLocalParticipantSendCapabilities(lp);
    return result;
}

bool RuxLocalParticipantRemoveMediaConnection(RuxLocalParticipant* lp, RuxSourceType type)
{
    // When the session removes nothing, the far end's picture is still right, so no capabilities
    // are sent.
    if (!RuxClientMediaSessionRemoveMediaConnection(&lp->mediaSession, type))
        return false;
    RuxLocalParticipantSendCapabilities(lp);
    return true;
}

bool RuxLocalParticipantUpdateConnections(RuxLocalParticipant* lp, const RuxSourceType* types,
                                          const RuxConnection* connections, size_t count)
{
    // types and connections run in parallel, entry i of one belonging to entry i of the other. The
    // capabilities go out once after the loop, so a change of three connections costs one message
    // and not three.
    for (size_t i = 0; i < count; ++i)
        RuxClientMediaSessionUpdateConnection(&lp->mediaSession, types[i], &connections[i]);
    RuxLocalParticipantSendCapabilities(lp);
    return true;
}

bool RuxLocalParticipantUpdateConnection(RuxLocalParticipant* lp, RuxSourceType type,
                                         const RuxConnection* connection)
{
    // Passes the addresses of its two single values as arrays of length 1.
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
    // Takes its own reference, so the session stays alive during the send even if the call is
    // reset meanwhile. With no session there is nobody to tell, and that counts as success: the
    // next call reads the current state anyway.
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
    // Each container has a flag of its own, and all three are tried even after one has failed. The
    // clean-up below can then destroy exactly those that exist.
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
        // The generic-data lock is held only while the ids are copied, not while the session is
        // called.
        RuxMutexGuard guard(&lp->genericDataLock);
        ok = RuxGenericDataMapGetRegisteredIds(&lp->genericDataMap, &ids);
    }
    RuxCapabilities capabilities;
    // The receive maximum is part of the message. This is why SetMaxReceiveBandwidth sends the
    // capabilities again while the send maximum stays a local matter.
    if (ok && RuxCapabilitiesConstructWith(&capabilities, &sources, &connections,
                                           RuxLocalParticipantGetMaxReceiveBandwidth(lp), false,
                                           allocator))
    {
        // The far end waits for show requests: this side sends them.
        RuxCapabilitiesSetShowByDefault(&capabilities, false);
        // An empty id list is left out altogether. If a list that has entries cannot be stored,
        // the message is not sent, so the far end never sees capabilities that hide registered
        // ids.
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
    // Works on a snapshot, because the chooseCodec callback runs inside the loop and must not be
    // called under the participant lock.
    if (SnapshotSources(lp, &snapshot))
        for (size_t i = 0; i < RuxVector_RuxLocalSourceSize(&snapshot); ++i)
        {
            RuxLocalSource* source = RuxVector_RuxLocalSourceAt(&snapshot, i);
            // A source that shares no codec with the far end gives up its encoder, so it does not
            // go on producing payloads in a format chosen for an earlier offer.
            if (!SelectCodecFor(lp, source, remotes))
                RuxClientMediaSessionReleaseEncoder(&lp->mediaSession,
                                                    RuxLocalSourceGetSourceId(source));
        }
    RuxVector_RuxLocalSourceDestruct(&snapshot);
}

// ---- Forwarders ----

void RuxLocalParticipantSetMaxSendBandwidth(RuxLocalParticipant* lp, uint32_t bps)
{
    // Stays local: the send maximum is not part of the capabilities, so no message follows.
    RuxClientMediaSessionSetMaxSendBandwidth(&lp->mediaSession, bps);
}

uint32_t RuxLocalParticipantGetMaxSendBandwidth(RuxLocalParticipant* lp)
{
    return RuxClientMediaSessionGetMaxSendBandwidth(&lp->mediaSession);
}

void RuxLocalParticipantSetMaxReceiveBandwidth(RuxLocalParticipant* lp, uint32_t bps)
{
    // An unchanged value returns early. Without this test, setting the same limit again and again
    // would send the far end the same capabilities each time.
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
    // The send and receive halves are switched separately, and their state lives in the session's
    // own object. These functions keep no copy, so the answers reflect changes made elsewhere.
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

uint32_t RuxLocalParticipantGetAbaFeedbackReceiveRate(RuxLocalParticipant* lp)
{
    return RuxAbaGetReportedReceiveRate(RuxClientMediaSessionGetAba(&lp->mediaSession));
}

void RuxLocalParticipantGetSendStatistics(RuxLocalParticipant* lp, RuxSourceType type,
                                          uint32_t which, uint32_t kind, uint32_t* available,
                                          uint32_t* target, uint32_t* offered,
                                          uint32_t* retransmitted, uint32_t* sent,
                                          uint32_t* queueFigure)
{
    RuxClientMediaSessionGetSendStatistics(&lp->mediaSession, type, which, kind, available, target,
                                           offered, retransmitted, sent, queueFigure);
}

uint32_t RuxLocalParticipantGetShaperStatistics(RuxLocalParticipant* lp, RuxSourceType type,
                                                uint32_t queueIndex, uint32_t which, uint32_t kind,
                                                uint32_t* delay, uint32_t* packets,
                                                uint32_t* droppedCount, int32_t* dropLevel)
{
    return RuxClientMediaSessionGetQueueStats(&lp->mediaSession, type, queueIndex, which, kind,
                                              delay, packets, droppedCount, dropLevel);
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
    // The session knows sources by id alone, so this and the forwarders for remote sources below
    // translate the handle first. The handle itself is not kept.
    return RuxClientMediaSessionGetEncoderFrameRate(&lp->mediaSession,
                                                    RuxLocalSourceGetSourceId(source));
}

bool RuxLocalParticipantGetRemoteSourceStatistics(RuxLocalParticipant* lp,
                                                  const RuxRemoteSource* source,
                                                  RuxClientReceiverStatistics* out)
{
    return RuxClientMediaSessionGetReceiverStatistics(&lp->mediaSession,
                                                      RuxRemoteSourceGetSourceId(source), out);
}

bool RuxLocalParticipantGetRemoteSourceMedia(RuxLocalParticipant* lp, const RuxRemoteSource* source,
                                             RuxMedia* media)
{
    return RuxClientMediaSessionGetReceiveMedia(&lp->mediaSession,
                                                RuxRemoteSourceGetSourceId(source), media);
}

bool RuxLocalParticipantDecoderControl(RuxLocalParticipant* lp, const RuxRemoteSource* source,
                                       uint64_t value)
{
    return RuxClientMediaSessionDecoderControl(&lp->mediaSession,
                                               RuxRemoteSourceGetSourceId(source), value);
}

bool RuxLocalParticipantRegisterEncoderPlugIn(RuxLocalParticipant* lp, const char* name,
                                              const RuxEncoderPlugInOps* ops, void* data)
{
    return RuxClientMediaSessionRegisterEncoderPlugIn(&lp->mediaSession, name, ops, data);
}

bool RuxLocalParticipantRegisterDecoderPlugIn(RuxLocalParticipant* lp, const char* name,
                                              const RuxDecoderPlugInOps* ops, void* data)
{
    // A decoder changes what this side can receive, so the capabilities are sent again;
    // registering an encoder above does not do that. The message goes out whatever the
    // registration returned, and during a call it repeats the state as it now is.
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

// ---- Calls ----

RuxCall* RuxCallConstructCopy(RuxCall* call, const RuxCall* other)
{
    // Builds the copy piece by piece and takes back the finished pieces when one fails. On null
    // the target holds nothing and must not be destroyed.
    if (!RuxStringConstructCopy(&call->remoteName, &other->remoteName))
        return nullptr;
    if (!RuxStringVectorConstruct(&call->conferenceUris, RuxStringGetAllocator(&other->remoteName)))
    {
        RuxStringDestruct(&call->remoteName);
        return nullptr;
    }
    bool ok = true;
    for (size_t i = 0; ok && i < RuxStringVectorSize(&other->conferenceUris); ++i)
        ok = RuxStringVectorPushBack(&call->conferenceUris,
                                     RuxVector_RuxStringAtConst(&other->conferenceUris, i));
    // The remote URI is constructed only if the other call has one. It comes last among the steps
    // that can fail, so the error path has no URI to destroy.
    call->hasRemoteUri = other->hasRemoteUri;
    if (ok && other->hasRemoteUri)
        ok = RuxUriConstructCopy(&call->remoteUri, &other->remoteUri) != nullptr;
    if (!ok)
    {
        RuxStringVectorDestruct(&call->conferenceUris);
        RuxStringDestruct(&call->remoteName);
        return nullptr;
    }
    // Each RuxCall holds a session reference of its own. An application can therefore keep a copy
    // of the call and answer it after the callback has returned.
    call->session = other->session;
    RuxSignalingPeerAddReference(call->session);
    return call;
}

void RuxCallDestruct(RuxCall* call)
{
    RuxSignalingPeerRemoveReference(call->session);
    // remoteUri is raw storage while the flag is false, so destroying it without this test would
    // work on an object that was never built.
    if (call->hasRemoteUri)
        RuxUriDestruct(&call->remoteUri);
    RuxStringVectorDestruct(&call->conferenceUris);
    RuxStringDestruct(&call->remoteName);
}

const RuxUri* RuxCallGetRemoteUri(const RuxCall* call)
{
    // Null when the far end's URI was missing or could not be read. The pointer is valid as long
    // as the call record is.
    return call->hasRemoteUri ? &call->remoteUri : nullptr;
}

const char* RuxCallGetRemoteName(const RuxCall* call)
{
    return RuxStringCStr(&call->remoteName);
}

const RuxStringVector* RuxCallGetConferenceUris(const RuxCall* call)
{
    return &call->conferenceUris;
}

namespace
{
RuxLocalParticipant* Of(RuxSignalingPeerListener* listener)
{
    // The stack hands back the address of the base, and the cast turns it into the enclosing
    // record. This holds only while base is the first member of RuxLocalParticipantListener.
    return reinterpret_cast<RuxLocalParticipantListener*>(listener)->owner;
}

const char* StateName(uint32_t state)
{
    // The names are in the order of the state constants, 0 to 7, because the state is the index. A
    // new state needs its name at the same place.
    static const char* const kNames[] = {"IDLE",          "AUTHORIZING", "WAITLOCALANSWER",
                                         "DELAYANSWER",   "CONNECTING",  "CONNECTED",
                                         "DISCONNECTING", "TERMINATED"};
    return state < 8 ? kNames[state] : "?";
}

// Lock held.
void SetCallState(RuxLocalParticipant* lp, uint32_t state)
{
    // All changes of state after construction pass through here, so the log shows each step of a
    // call. The function checks nothing; whether a step is allowed is for the caller to test under
    // the same lock.
    lp->state = state;
    RUX_LOG(RUX_LOG_INFO, Category(), "state = %s", StateName(state));
}

// Lock held.
void BeginDisconnect(RuxLocalParticipant* lp, bool hasReason, uint32_t reason)
{
    // Adds one reference for the disconnecting operation itself and one for each report still to
    // come. With a conference and a session, a count of 0 becomes 3, and the reset waits until all
    // three are given back. Whoever calls this must follow up, normally with ContinueDisconnect,
    // after leaving the lock.
    SetCallState(lp, RUX_LOCALPARTICIPANTCALLSTATE_DISCONNECTING);
    ++lp->callRefs;
    if (lp->conference)
    {
        lp->waitingForConf = true;
        ++lp->callRefs;
    }
    if (lp->session)
    {
        lp->waitingForSession = true;
        ++lp->callRefs;
    }
    // Without a reason Reset sends no callEnded. Reject and a failed Join use that, since their
    // caller already knows the outcome.
    lp->endReasonValid = hasReason;
    lp->endReason = hasReason ? reason : 0;
}

bool RequestEnd(RuxLocalParticipant* lp, uint32_t reason)
{
    // Several events can try to end a call at the same time, and just the first gets true. It
    // alone may call ContinueDisconnect; a second run would give back a reference it does not own.
    RuxMutexGuard guard(&lp->mutex);
    if (lp->state == RUX_LOCALPARTICIPANTCALLSTATE_DISCONNECTING ||
        lp->state == RUX_LOCALPARTICIPANTCALLSTATE_TERMINATED)
        return false;
    BeginDisconnect(lp, true, reason);
    return true;
}

void Reset(RuxLocalParticipant* lp);

void ReleaseCallRef(RuxLocalParticipant* lp)
{
    // The reset is decided under the lock but run outside it, because it calls the application,
    // the media session and the conference.
    bool reset = false;
    {
        RuxMutexGuard guard(&lp->mutex);
        --lp->callRefs;
        // The count reaches zero many times during a healthy call, whenever an operation ends. It
        // means the end only in DISCONNECTING. The change to TERMINATED in the same locked step
        // keeps a second thread from starting the reset again.
        if (lp->callRefs == 0 && lp->state == RUX_LOCALPARTICIPANTCALLSTATE_DISCONNECTING)
        {
            SetCallState(lp, RUX_LOCALPARTICIPANTCALLSTATE_TERMINATED);
            // Waits while the reset of an earlier call is in its last steps.
            RuxSemaphoreAcquire(&lp->resetGate);
            reset = true;
        }
    }
    if (reset)
        Reset(lp);
}

void ClearWaitingForSession(RuxLocalParticipant* lp)
{
    // The flag is tested and cleared in one locked step, so its reference is given back once,
    // whether the session's own report or a forced end comes first. A later call finds the flag
    // clear and does nothing.
    bool release = false;
    {
        RuxMutexGuard guard(&lp->mutex);
        release = lp->waitingForSession;
        lp->waitingForSession = false;
    }
    if (release)
        ReleaseCallRef(lp);
}

// The same single hand-back for the reference that waits for the conference.
void ClearWaitingForConf(RuxLocalParticipant* lp)
{
    bool release = false;
    {
        RuxMutexGuard guard(&lp->mutex);
        release = lp->waitingForConf;
        lp->waitingForConf = false;
    }
    if (release)
        ReleaseCallRef(lp);
}

// Leaves the conference first and terminates the session after it, giving back BeginDisconnect's
// own reference on each way out. With both present the count is 3: this run leaves 2,
// OnConferenceLeft starts the termination and leaves 1, and OnSessionTerminated takes it to 0 and
// runs the reset.
void ContinueDisconnect(RuxLocalParticipant* lp)
{
    RuxClientConference* conference = nullptr;
    {
        RuxMutexGuard guard(&lp->mutex);
        // The pointer may be used after the lock is left, because the reference taken by
        // BeginDisconnect keeps Reset from removing the conference.
        conference = lp->conference;
    }
    if (conference)
    {
        // The session is terminated once the conference reports that it has left.
        if (RuxClientConferenceLeave(conference))
        {
            ReleaseCallRef(lp);
            return;
        }
        // A conference that could not start to leave will send no report, so its reference is
        // dropped here and the session is handled at once.
        ClearWaitingForConf(lp);
    }
    if (RuxSignalingPeer* session = RuxLocalParticipantGetSession(lp))
    {
        // True means that OnSessionTerminated will come and give back the session's reference.
        // Otherwise nobody would, and the call would stay in DISCONNECTING.
        const bool terminating = RuxSignalingPeerTerminate(session);
        RuxSignalingPeerRemoveReference(session);
        if (terminating)
        {
            ReleaseCallRef(lp);
            return;
        }
        ClearWaitingForSession(lp);
    }
    ReleaseCallRef(lp);
}

// ---- The conference of a conference call ----

bool AcquireConferenceRef(RuxLocalParticipant* lp, RuxClientConference** conference)
{
    RuxMutexGuard guard(&lp->mutex);
    // On true the caller holds a call reference and must end with ReleaseCallRef. It keeps the
    // conference alive without holding the participant lock. On false nothing was taken and the
    // out value is not written.
    if (lp->state != RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED || !lp->conference)
        return false;
    ++lp->callRefs;
    *conference = lp->conference;
    return true;
}

bool AcquireCallRef(RuxLocalParticipant* lp)
{
    // Like AcquireConferenceRef, for work that needs the call to stay but not the conference
    // pointer.
    RuxMutexGuard guard(&lp->mutex);
    if (lp->state != RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED)
        return false;
    ++lp->callRefs;
    return true;
}

void OnConferenceJoinResult(RuxLocalParticipant* lp, int32_t result, bool outgoing)
{
    // A join result that arrives after the call has begun to end is ignored; the disconnect
    // already under way deals with the conference.
    if (!AcquireCallRef(lp))
        return;
    if (result == RUX_CONFERENCEMEMBERSHIP_JOINED)
    {
        // An outgoing conference call is reported as connected only now, after the join, and not
        // when its session connects. The answering side hears just of the join itself.
        if (outgoing)
            if (const auto cb = lp->callbacks.callConnected.load())
                cb(lp, 1, lp->userData);
        if (const auto cb = lp->callbacks.conferenceJoined.load())
            cb(lp, lp->userData);
    }
    else if (RequestEnd(lp, RuxLocalParticipantJoinResultToCallEndReason(result)))
        ContinueDisconnect(lp);
    // If the join failed, the disconnect began while this reference was held, so the reset can run
    // here at the earliest and not in the middle of the function.
    ReleaseCallRef(lp);
}

// The join callback does not say who placed the call, so each direction has a function of its own
// and CreateConference picks the right one.
void OnOutgoingJoinResult(RuxClientConference*, int32_t result, void* userData)
{
    OnConferenceJoinResult(static_cast<RuxLocalParticipant*>(userData), result, true);
}

void OnAnsweredJoinResult(RuxClientConference*, int32_t result, void* userData)
{
    OnConferenceJoinResult(static_cast<RuxLocalParticipant*>(userData), result, false);
}

void OnConferenceLeft(RuxClientConference*, bool, void* userData)
{
    auto* lp = static_cast<RuxLocalParticipant*>(userData);
    RuxSignalingPeer* session = nullptr;
    {
        RuxMutexGuard guard(&lp->mutex);
        // Takes a reference for this function and drops the one that waited for the report within
        // the same locked step. The count cannot touch zero in between, even when no other
        // reference is left.
        ++lp->callRefs;
        if (lp->waitingForConf)
        {
            lp->waitingForConf = false;
            --lp->callRefs;
        }
        session = lp->session;
        if (session)
            RuxSignalingPeerAddReference(session);
    }
    // Second half of the disconnect that ContinueDisconnect started: with the conference gone, the
    // session can be terminated. If it cannot, no termination report will follow and its reference
    // is dropped instead.
    const bool terminating = session && RuxSignalingPeerTerminate(session);
    if (session)
        RuxSignalingPeerRemoveReference(session);
    if (!terminating)
        ClearWaitingForSession(lp);
    ReleaseCallRef(lp);
}

void OnConferenceEnded(RuxClientConference*, int32_t reason, void* userData)
{
    auto* lp = static_cast<RuxLocalParticipant*>(userData);
    // The conference ended by itself. If the local side was already leaving, RequestEnd refuses
    // and the report has no further effect.
    if (RequestEnd(lp, RuxLocalParticipantConferenceEndToCallEndReason(reason)))
        ContinueDisconnect(lp);
}

void OnConferenceSelection(RuxClientConference*, const RuxClientConferenceSelectionEntry* entries,
                           const uint32_t* oldGenerations, const uint32_t* newGenerations,
                           uint32_t count, uint64_t selectedCount, void* userData)
{
    auto* lp = static_cast<RuxLocalParticipant*>(userData);
    // The conference counts with 64 bits and the application's callback with 32, so the number is
    // narrowed here. The arrays are passed on as they came.
    if (const auto cb = lp->callbacks.selectionChanged.load())
        cb(lp, entries, oldGenerations, newGenerations, count, static_cast<uint32_t>(selectedCount),
           lp->userData);
}

void OnConferenceGenericData(RuxClientConference*, const char* source, const char*,
                             const char* protocol, const char* content, void* userData)
{
    auto* lp = static_cast<RuxLocalParticipant*>(userData);
    // The second text from the conference is not passed on; the application gets source, protocol
    // and content.
    if (const auto cb = lp->callbacks.conferenceGenericData.load())
        cb(lp, source, protocol, content, lp->userData);
}

// Lock held: builds the call's conference for uri into lp->conference; false (nothing kept) when
// it cannot be built.
bool CreateConference(RuxLocalParticipant* lp, const char* uri, bool outgoing)
{
    auto* conference = static_cast<RuxClientConference*>(
        RuxAllocatorAllocate(lp->allocator, sizeof(RuxClientConference)));
    if (!conference)
        return false;
    // A failed construction leaves just raw storage, so it is returned to the allocator without a
    // destructor call.
    if (!RuxClientConferenceConstruct(conference, uri, lp, lp, lp->allocator))
    {
        RuxAllocatorDeallocate(lp->allocator, conference, sizeof(RuxClientConference));
        return false;
    }
    // The callbacks are set before the pointer is published and before any join. The callers start
    // the join themselves, after they have left the lock.
    RuxClientConferenceSetJoinResultCallback(
        conference, outgoing ? OnOutgoingJoinResult : OnAnsweredJoinResult);
    RuxClientConferenceSetLeaveResultCallback(conference, OnConferenceLeft);
    RuxClientConferenceSetEndedCallback(conference, OnConferenceEnded);
    RuxClientConferenceSetSelectionChangedCallback(conference, OnConferenceSelection);
    RuxClientConferenceSetGenericDataCallback(conference, OnConferenceGenericData);
    lp->conference = conference;
    return true;
}

void DestroyConference(RuxLocalParticipant* lp, RuxClientConference* conference)
{
    // Null is accepted, since a direct call has no conference and the callers do not make the
    // distinction.
    if (!conference)
        return;
    RuxClientConferenceDestruct(conference);
    RuxAllocatorDeallocate(lp->allocator, conference, sizeof(RuxClientConference));
}

// A copy of the peer's handle into out, under the lock; false without a peer.
bool CopyPeer(RuxLocalParticipant* lp, RuxRemoteParticipant* out, bool connectedOnly)
{
    RuxMutexGuard guard(&lp->mutex);
    // The caller must destroy the copy when the result is true. connectedOnly decides whether a
    // peer outside the CONNECTED state counts.
    if (!lp->peer || (connectedOnly && lp->state != RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED))
        return false;
    RuxRemoteParticipantConstructCopy(out, lp->peer);
    return true;
}

// Registers the source with the media session and tells the application; false when the media
// session made no receiver for it.
bool AddRemoteSource(RuxLocalParticipant* lp, RuxRemoteSource* source)
{
    // The copy becomes the media session's handle for this source. It comes back in the decoder
    // callbacks and ends in OnRemoteSourceReleased.
    auto* held =
        static_cast<RuxRemoteSource*>(RuxAllocatorAllocate(lp->allocator, sizeof(RuxRemoteSource)));
    if (!held)
        return false;
    RuxRemoteSourceConstructCopy(held, source);
    RuxSource description;
    RuxClientReceiver* receiver = nullptr;
    if (RuxRemoteSourceCopySource(source, &description))
    {
        receiver = RuxClientMediaSessionRegisterRemoteSource(&lp->mediaSession, &description, held);
        RuxSourceDestruct(&description);
    }
    // Covers both a description that could not be copied and a refusal by the session. In either
    // case the handle is still ours and is freed here.
    if (!receiver)
    {
        RuxRemoteSourceDestruct(held);
        RuxAllocatorDeallocate(lp->allocator, held, sizeof(RuxRemoteSource));
        return false;
    }
    RuxRemoteParticipant* participant = RuxRemoteSourceGetParticipant(source);
    RuxClientReceiverSetName(receiver, RuxRemoteParticipantGetName(participant));
    // The application is told after the receiver exists and has its name, so it can show the
    // source or ask for its statistics from inside the callback.
    if (const auto cb = lp->callbacks.remoteSourceAdded.load())
        cb(lp, participant, source, lp->userData);
    return true;
}

void RemoveRemoteSource(RuxLocalParticipant* lp, RuxRemoteSource* source)
{
    // The receiver goes first, so no more media of this source is set up by the time the
    // application hears of the removal.
    RuxClientMediaSessionUnregisterRemoteSource(&lp->mediaSession,
                                                RuxRemoteSourceGetSourceId(source));
    if (const auto cb = lp->callbacks.remoteSourceRemoved.load())
        cb(lp, RuxRemoteSourceGetParticipant(source), source, lp->userData);
}

void UpdatePeerSources(RuxLocalParticipant* lp, RuxRemoteParticipant* peer,
                       const RuxVector_RuxSource* descriptions)
{
    // The peer compares the descriptions with the sources it has and sorts the differences into
    // these three lists. The work on them follows in the order added, removed, updated. An empty
    // description list puts all present sources into removed, which is how RemovePeer clears a
    // peer.
    RuxVector_RuxRemoteSource added, removed, updated;
    RuxVector_RuxRemoteSourceConstructDefault(&added, lp->allocator);
    RuxVector_RuxRemoteSourceConstructDefault(&removed, lp->allocator);
    RuxVector_RuxRemoteSourceConstructDefault(&updated, lp->allocator);
    RuxRemoteParticipantUpdateRemoteSources(peer, descriptions, &added, &removed, &updated);
    for (size_t i = 0; i < RuxVector_RuxRemoteSourceSize(&added); ++i)
        AddRemoteSource(lp, RuxVector_RuxRemoteSourceAt(&added, i));
    for (size_t i = 0; i < RuxVector_RuxRemoteSourceSize(&removed); ++i)
        RemoveRemoteSource(lp, RuxVector_RuxRemoteSourceAt(&removed, i));
    // The callback is loaded once for the whole list, so one update is reported to a single
    // function.
    if (const auto cb = lp->callbacks.remoteSourceUpdated.load())
        for (size_t i = 0; i < RuxVector_RuxRemoteSourceSize(&updated); ++i)
            cb(lp, peer, RuxVector_RuxRemoteSourceAt(&updated, i), lp->userData);
    RuxVector_RuxRemoteSourceDestruct(&updated);
    RuxVector_RuxRemoteSourceDestruct(&removed);
    RuxVector_RuxRemoteSourceDestruct(&added);
}

void ShowAllLocalSources(RuxLocalParticipant* lp)
{
    // Stands in for the show requests that a far end showing everything by default does not send.
    // It starts all current sources as if each had been asked for.
    RuxVector_RuxLocalSource snapshot;
    RuxVector_RuxLocalSourceConstructDefault(&snapshot, lp->allocator);
    if (SnapshotSources(lp, &snapshot))
        for (size_t i = 0; i < RuxVector_RuxLocalSourceSize(&snapshot); ++i)
        {
            RuxLocalSource* source = RuxVector_RuxLocalSourceAt(&snapshot, i);
            if (const auto cb = lp->callbacks.localSourceShow.load())
                cb(lp, source, 0, 0, 0, lp->userData);
            // No request came, so there are no wishes to pass on: the size is zero by zero and the
            // frame-rate pointer is null.
            RuxSize size;
            RuxSizeConstruct(&size, 0, 0, lp->allocator);
            RuxClientMediaSessionStartLocalSource(
                &lp->mediaSession, RuxLocalSourceGetSourceId(source), &size, nullptr);
            RuxSizeDestruct(&size);
        }
    RuxVector_RuxLocalSourceDestruct(&snapshot);
}

// What every capabilities read of the far end applies (incoming session, update, peer creation):
// its connections, codecs, generic-data ids and bandwidth. The far end's bandwidth limits what we
// receive; our own maximum stays the application's.
void ApplyRemoteCapabilities(RuxLocalParticipant* lp, const RuxCapabilities* c, bool updateMedia)
{
    // A far end may leave the connections out. Connections and codecs then stay as the last
    // message set them, while the bandwidth below is applied in any case.
    if (const RuxVector_RuxConnection* connections = RuxCapabilitiesGetConnections(c))
    {
        RuxClientMediaSessionApplyRemoteConnections(&lp->mediaSession, connections, updateMedia);
        RuxLocalParticipantSelectCodecs(lp, connections);
    }
    if (const RuxStringVector* ids = RuxCapabilitiesGetStringList(c))
        RuxLocalParticipantAddPeerGenericDataIds(lp, ids);
    RuxClientMediaSessionSetReceiveBandwidthLimit(&lp->mediaSession,
                                                  RuxCapabilitiesGetBandwidth(c));
}

// Creates the peer of a direct call from the session; false when its record cannot be built.
bool CreatePeer(RuxLocalParticipant* lp)
{
    // The caller must hold a call reference, because the new peer is used after the lock has been
    // left and Reset would otherwise be free to remove it. The session is held by its own
    // reference until the end.
    RuxSignalingPeer* session = RuxLocalParticipantGetSession(lp);
    if (!session)
        return false;
    auto* peer = static_cast<RuxRemoteParticipant*>(
        RuxAllocatorAllocate(lp->allocator, sizeof(RuxRemoteParticipant)));
    RuxString name, uriText;
    const bool textsOk = RuxStringConstructDefault(&name, lp->allocator) &&
                         RuxStringConstructDefault(&uriText, lp->allocator);
    // The allocation and the texts are judged together, and the clean-up below works out what
    // really exists.
    bool ok = peer && textsOk;
    if (ok)
    {
        RuxSignalingPeerGetRemoteDisplayText(session, &name);
        RuxSignalingPeerGetRemoteUri(session, &uriText);
        RuxUri uri;
        // A far end whose URI cannot be read still gets its record, under the empty URI.
        if (!RuxUriConstructCStr(&uri, RuxStringCStr(&uriText), lp->allocator) &&
            !RuxUriConstructCStr(&uri, "", lp->allocator))
            ok = false;
        else
        {
            // The peer starts without sources. They are added by UpdatePeerSources below, so each
            // of them takes the normal path through the media session and the application's
            // callback.
            RuxVector_RuxSource none;
            RuxVector_RuxSourceConstructDefault(&none, lp->allocator);
            ok = RuxRemoteParticipantConstruct(peer, RuxStringCStr(&name), &uri, &none, nullptr, lp,
                                               lp->allocator) != nullptr;
            RuxVector_RuxSourceDestruct(&none);
            RuxUriDestruct(&uri);
        }
    }
    if (textsOk)
    {
        RuxStringDestruct(&uriText);
        RuxStringDestruct(&name);
    }
    if (!ok)
    {
        // The record was not constructed when ok is false, so just its storage is returned.
        if (peer)
            RuxAllocatorDeallocate(lp->allocator, peer, sizeof(RuxRemoteParticipant));
        RuxSignalingPeerRemoveReference(session);
        return false;
    }
    {
        RuxMutexGuard guard(&lp->mutex);
        // A call has at most one peer, and Reset has removed the previous one before the state
        // allowed a new call.
        RUX_ASSERT(lp->peer == NULL);
        lp->peer = peer;
    }
    // Comes before the capabilities are read, so the application knows the participant before it
    // hears of that participant's sources.
    if (const auto cb = lp->callbacks.participantAdded.load())
        cb(lp, peer, lp->userData);
    RuxCapabilities capabilities;
    // Failing to read the capabilities does not fail the call: the peer then stays without sources
    // until an update brings some.
    if (RuxCapabilitiesConstruct(&capabilities, lp->allocator))
    {
        if (RuxSignalingPeerGetRemoteCapabilities(session, &capabilities))
        {
            const RuxVector_RuxSource* sources = RuxCapabilitiesGetSources(&capabilities);
            if (sources && RuxVector_RuxSourceSize(sources) != 0)
                UpdatePeerSources(lp, peer, sources);
            if (const RuxStringVector* ids = RuxCapabilitiesGetStringList(&capabilities))
                RuxLocalParticipantAddPeerGenericDataIds(lp, ids);
            // A far end that shows everything by default sends no show requests.
            if (RuxCapabilitiesGetShowByDefault(&capabilities))
                ShowAllLocalSources(lp);
            RuxClientMediaSessionSetReceiveBandwidthLimit(
                &lp->mediaSession, RuxCapabilitiesGetBandwidth(&capabilities));
        }
        RuxCapabilitiesDestruct(&capabilities);
    }
    RuxSignalingPeerRemoveReference(session);
    return true;
}

void RemovePeer(RuxLocalParticipant* lp)
{
    // Called from Reset alone, when no call reference is left, so the pointer can be used after
    // the lock is dropped.
    RuxRemoteParticipant* peer = nullptr;
    {
        RuxMutexGuard guard(&lp->mutex);
        peer = lp->peer;
    }
    if (!peer)
        return;
    RuxVector_RuxSource none;
    RuxVector_RuxSourceConstructDefault(&none, lp->allocator);
    // The empty list reports all of the peer's sources as removed and unregisters them, before the
    // application hears that the participant itself is gone.
    UpdatePeerSources(lp, peer, &none);
    RuxVector_RuxSourceDestruct(&none);
    RuxClientMediaSessionStopAllLocalSources(&lp->mediaSession);
    if (const auto cb = lp->callbacks.participantRemoved.load())
        cb(lp, peer, lp->userData);
    {
        // The pointer is cleared under the lock before the record is destroyed. A thread that
        // copies the peer under the same lock gets either the intact record or none.
        RuxMutexGuard guard(&lp->mutex);
        lp->peer = nullptr;
    }
    RuxRemoteParticipantDestruct(peer);
    RuxAllocatorDeallocate(lp->allocator, peer, sizeof(RuxRemoteParticipant));
}

void Reset(RuxLocalParticipant* lp)
{
    {
        // Set before anything else, since the state is IDLE again before this function has
        // finished. EndCallNow tests this flag in addition to the state, so it does not let a
        // destructor continue too early.
        std::lock_guard<std::mutex> guard(lp->idleLock);
        lp->resetting = true;
    }
    bool hasReason = false;
    uint32_t reason = 0;
    {
        RuxMutexGuard guard(&lp->mutex);
        // By now the state keeps other events out, and both end reports have either come or been
        // given up.
        RUX_ASSERT(lp->state == RUX_LOCALPARTICIPANTCALLSTATE_TERMINATED);
        RUX_ASSERT(!lp->waitingForConf);
        RUX_ASSERT(!lp->waitingForSession);
        // The reason is taken out and marked as used, so it is reported once and cannot appear
        // again at the end of the next call.
        hasReason = lp->endReasonValid;
        reason = lp->endReason;
        lp->endReasonValid = false;
    }
    // The failure is remembered and not handled here. The next Join tries to restart the
    // connections before it creates a session.
    if (!RuxClientMediaSessionReset(&lp->mediaSession))
        lp->mediaResetPending = true;
    // The peer and its sources are reported as removed before callEnded, so the application can
    // treat callEnded as the last word on the call.
    RemovePeer(lp);
    // No reason means that no callEnded is sent, as after a rejected call or a Join that failed in
    // its own call.
    if (hasReason)
        if (const auto cb = lp->callbacks.callEnded.load())
            cb(lp, 0, reason, lp->userData);
    // This reset may run inside a callback of the call's conference: that one lives on until the
    // next reset.
    DestroyConference(lp, lp->previousConference);
    {
        RuxMutexGuard guard(&lp->mutex);
        // Moves this call's conference into the place just emptied. At most two conferences exist
        // at any time: the current one and the one that ended last.
        lp->previousConference = lp->conference;
        lp->conference = nullptr;
    }
    RuxSignalingPeer* session = nullptr;
    {
        // Session, mode, counters and state change in a single locked step. A new call that finds
        // IDLE therefore finds no leftovers of the old one.
        RuxMutexGuard guard(&lp->mutex);
        session = lp->session;
        lp->session = nullptr;
        lp->conferenceMode = false;
        lp->unknownSources = 0;
        lp->unknownSourcesWarned = false;
        SetCallState(lp, RUX_LOCALPARTICIPANTCALLSTATE_IDLE);
    }
    // The reference is dropped outside the lock, because it may be the last one and would then run
    // the session's own clean-up.
    if (session)
        RuxSignalingPeerRemoveReference(session);
    // The next call may already have ended and be waiting here with the participant lock held.
    // That does not block this function, which itself takes that lock no more after it has set
    // IDLE.
    RuxSemaphoreRelease(&lp->resetGate);
    // Notified under the lock: a destruction waiting for this reset may free the participant as
    // soon as it holds the lock again.
    std::lock_guard<std::mutex> guard(lp->idleLock);
    lp->resetting = false;
    lp->idleCondition.notify_all();
}

bool ReadRemoteCapabilities(RuxLocalParticipant* lp, RuxSignalingPeer* session,
                            RuxCapabilities* capabilities)
{
    // The record exists for the caller only when the result is true; on false it has been
    // destroyed or was never built.
    if (!RuxCapabilitiesConstruct(capabilities, lp->allocator))
        return false;
    if (RuxSignalingPeerGetRemoteCapabilities(session, capabilities))
        return true;
    RuxCapabilitiesDestruct(capabilities);
    return false;
}

// ---- The listener ----

int32_t OnIncomingSession(RuxSignalingPeerListener* listener, RuxSignalingPeer* session,
                          uint8_t conference, const RuxStringVector* conferenceUris)
{
    RuxLocalParticipant* lp = Of(listener);
    {
        RuxMutexGuard guard(&lp->mutex);
        // One call at a time: a second session is refused as busy, without touching the fields of
        // the first.
        if (lp->state != RUX_LOCALPARTICIPANTCALLSTATE_IDLE)
            return RUX_SIGNALINGPEER_REFUSE_BUSY;
        SetCallState(lp, RUX_LOCALPARTICIPANTCALLSTATE_AUTHORIZING);
        lp->conferenceMode = conference != 0;
        // Keeps the reset away until this function ends, even if the application rejects the call
        // inside its callback. The session reference added next belongs to lp->session and is
        // released by Reset.
        ++lp->callRefs;
        RuxSignalingPeerAddReference(session);
        lp->session = session;
    }
    // The side that receives the call takes the controlled role for ICE; Join sets the other
    // value. The two ends need opposite roles.
    RuxClientMediaSessionSetIceControlling(&lp->mediaSession, 0);

    // Filled by hand instead of by a constructor, so its session gets a reference here that
    // RuxCallDestruct takes back.
    RuxCall call;
    call.session = session;
    RuxSignalingPeerAddReference(session);
    RuxStringConstructDefault(&call.remoteName, lp->allocator);
    RuxSignalingPeerGetRemoteDisplayText(session, &call.remoteName);
    RuxStringVectorConstruct(&call.conferenceUris, lp->allocator);
    for (size_t i = 0; conferenceUris && i < RuxStringVectorSize(conferenceUris); ++i)
        RuxStringVectorPushBack(&call.conferenceUris,
                                RuxVector_RuxStringAtConst(conferenceUris, i));
    call.hasRemoteUri = false;
    {
        RuxString text;
        if (RuxStringConstructDefault(&text, lp->allocator))
        {
            // True only if the URI was delivered and could also be parsed, since remoteUri is
            // constructed in no other case.
            call.hasRemoteUri =
                RuxSignalingPeerGetRemoteUri(session, &text) &&
                RuxUriConstructCStr(&call.remoteUri, RuxStringCStr(&text), lp->allocator);
            RuxStringDestruct(&text);
        }
    }
    // The application may answer or reject from inside this call or keep a copy for later. An
    // answer now only moves the state to DELAYANSWER, and a rejection starts the disconnect.
    if (const auto cb = lp->callbacks.incomingCall.load())
        cb(lp, &call, conference, lp->userData);

    // The far end's capabilities are applied and ours are on the session before the call can be
    // answered from another thread: until then an answer only marks the call (DELAYANSWER).
    int32_t result = RUX_SIGNALINGPEER_ADMIT;
    {
        // Looks at the state again, because it may have changed during the callback. AUTHORIZING
        // means undecided and DELAYANSWER already answered; anything else means that the call is
        // ending, so the session is refused.
        RuxMutexGuard guard(&lp->mutex);
        if (lp->session != session || (lp->state != RUX_LOCALPARTICIPANTCALLSTATE_AUTHORIZING &&
                                       lp->state != RUX_LOCALPARTICIPANTCALLSTATE_DELAYANSWER))
            result = RUX_SIGNALINGPEER_REFUSE;
    }
    if (result == RUX_SIGNALINGPEER_ADMIT)
    {
        RuxCapabilities capabilities;
        if (ReadRemoteCapabilities(lp, session, &capabilities))
        {
            ApplyRemoteCapabilities(lp, &capabilities, true);
            RuxCapabilitiesDestruct(&capabilities);
        }
        RuxSignalingPeerSetLocalDisplayText(session, RuxStringCStr(&lp->name));
        RuxLocalParticipantSendCapabilitiesOn(lp, session);
        // The answer is decided under the lock but carried out after it, as
        // RuxLocalParticipantAnswer calls the session and the application.
        bool answerNow = false;
        {
            // An answer from another thread meets one of two cases. Before this step it finds
            // AUTHORIZING and leaves a mark that is seen here. After it, it finds WAITLOCALANSWER
            // and accepts the call itself. So an answer is neither lost nor carried out twice.
            RuxMutexGuard guard(&lp->mutex);
            if (lp->session != session)
                result = RUX_SIGNALINGPEER_REFUSE;
            else if (lp->state == RUX_LOCALPARTICIPANTCALLSTATE_DELAYANSWER)
                answerNow = true;
            else if (lp->state == RUX_LOCALPARTICIPANTCALLSTATE_AUTHORIZING)
                SetCallState(lp, RUX_LOCALPARTICIPANTCALLSTATE_WAITLOCALANSWER);
            else
                result = RUX_SIGNALINGPEER_REFUSE;
        }
        if (answerNow)
            RuxLocalParticipantAnswer(lp, &call);
    }
    // If the call was rejected meanwhile, this may be the last reference and run the reset. The
    // local call record still holds its own session reference until the next line.
    ReleaseCallRef(lp);
    RuxCallDestruct(&call);
    return result;
}

void OnSessionConnected(RuxSignalingPeerListener* listener, RuxSignalingPeer* session)
{
    RuxLocalParticipant* lp = Of(listener);
    bool direct = false;
    bool mode = false;
    bool begun = false;
    RuxClientConference* conference = nullptr;
    {
        RuxMutexGuard guard(&lp->mutex);
        // Just the outgoing call that Join started can connect here; an answered call became
        // CONNECTED in RuxLocalParticipantAnswer. Reports for another session are ignored.
        if (lp->state != RUX_LOCALPARTICIPANTCALLSTATE_CONNECTING || lp->session != session)
            return;
        SetCallState(lp, RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED);
        ++lp->callRefs;
        mode = lp->conferenceMode;
        // A call is direct without conference mode or without a conference id. Mode on with the id
        // "room" builds a conference; mode off with the same id creates a peer; mode on with an
        // empty id connects with neither.
        direct = !mode || RuxStringLength(&lp->conferenceId) == 0;
        if (!direct && CreateConference(lp, RuxStringCStr(&lp->conferenceId), true))
            conference = lp->conference;
        else if (!direct)
        {
            // The lock is already held, so the disconnect begins here at once. Reason 9 is the
            // code that the mapping functions also use for failures without a code of their own.
            BeginDisconnect(lp, true, 9);
            begun = true;
        }
    }
    // The join starts outside the lock, as its result can call back into the participant. For this
    // path callConnected is sent by OnOutgoingJoinResult.
    if (conference && !RuxClientConferenceJoin(conference))
        begun = RequestEnd(lp, 9);
    if (direct)
    {
        // A direct call is reported as connected before its peer is created, so callConnected
        // comes before participantAdded.
        if (const auto cb = lp->callbacks.callConnected.load())
            cb(lp, mode, lp->userData);
        if (!mode && !CreatePeer(lp))
            begun = RequestEnd(lp, 9);
    }
    // begun is true only if this function began the disconnect. If another thread was first, it
    // also does the rest.
    if (begun)
        ContinueDisconnect(lp);
    ReleaseCallRef(lp);
}

void OnSessionFailed(RuxSignalingPeerListener* listener, RuxSignalingPeer* session,
                     RuxSignalingPeerEndReason reason)
{
    RuxLocalParticipant* lp = Of(listener);
    {
        RuxMutexGuard guard(&lp->mutex);
        // A failure report can cross with a local hang-up. Once the disconnect has begun, its own
        // reason stands and a second one is not taken.
        if (lp->session != session || lp->state == RUX_LOCALPARTICIPANTCALLSTATE_DISCONNECTING ||
            lp->state == RUX_LOCALPARTICIPANTCALLSTATE_TERMINATED)
            return;
        BeginDisconnect(lp, true, RuxLocalParticipantSessionFailureToCallEndReason(reason));
    }
    ContinueDisconnect(lp);
}

void OnSessionTerminated(RuxSignalingPeerListener* listener, RuxSignalingPeer* session)
{
    RuxLocalParticipant* lp = Of(listener);
    bool reset = false;
    {
        RuxMutexGuard guard(&lp->mutex);
        // A report for another session (an earlier call's) must not end this one, and a reset
        // already under way is not started twice.
        if (lp->session != session || lp->state == RUX_LOCALPARTICIPANTCALLSTATE_IDLE ||
            lp->state == RUX_LOCALPARTICIPANTCALLSTATE_TERMINATED)
            return;
        // Gives back the reference that was waiting for this report. If a forced end already
        // cleared the flag, there is nothing more to give back.
        if (lp->waitingForSession)
        {
            lp->waitingForSession = false;
            --lp->callRefs;
        }
        // If operations still hold references while the call disconnects, the last ReleaseCallRef
        // runs the reset instead. The gate is taken under the lock here for the same reason as
        // there.
        if (lp->callRefs == 0)
        {
            SetCallState(lp, RUX_LOCALPARTICIPANTCALLSTATE_TERMINATED);
            RuxSemaphoreAcquire(&lp->resetGate);
            reset = true;
        }
    }
    if (reset)
        Reset(lp);
}

void OnSessionUpdated(RuxSignalingPeerListener* listener, RuxSignalingPeer* session,
                      bool answerNeeded)
{
    RuxLocalParticipant* lp = Of(listener);
    {
        RuxMutexGuard guard(&lp->mutex);
        if (lp->session != session || lp->state == RUX_LOCALPARTICIPANTCALLSTATE_IDLE ||
            lp->state == RUX_LOCALPARTICIPANTCALLSTATE_DISCONNECTING ||
            lp->state == RUX_LOCALPARTICIPANTCALLSTATE_TERMINATED)
            return;
        // Keeps the call and its peer in place while the new capabilities are applied without the
        // lock.
        ++lp->callRefs;
    }
    RuxCapabilities capabilities;
    if (ReadRemoteCapabilities(lp, session, &capabilities))
    {
        ApplyRemoteCapabilities(lp, &capabilities, false);
        // Capabilities carry no empty source list: a far end without one offers no sources.
        RuxRemoteParticipant peer;
        // A conference call has no peer, so its update touches connections and codecs but no
        // sources. The copy is taken in any active state, which is why connectedOnly is false.
        if (CopyPeer(lp, &peer, false))
        {
            RuxVector_RuxSource none;
            RuxVector_RuxSourceConstructDefault(&none, lp->allocator);
            const RuxVector_RuxSource* sources = RuxCapabilitiesGetSources(&capabilities);
            // A missing list is replaced by an empty one, so a far end that withdrew its last
            // source has it removed here as well.
            UpdatePeerSources(lp, &peer, sources ? sources : &none);
            RuxVector_RuxSourceDestruct(&none);
            RuxRemoteParticipantDestruct(&peer);
        }
        {
            RuxMutexGuard guard(&lp->mutex);
            lp->conferenceMode = RuxCapabilitiesGetFlag(&capabilities);
        }
        RuxCapabilitiesDestruct(&capabilities);
    }
    if (answerNeeded)
    {
        // The own capabilities go onto the session before the update is accepted, so the
        // acceptance is based on the current sources and connections.
        RuxLocalParticipantSendCapabilitiesOn(lp, session);
        RuxSignalingPeerAcceptUpdate(session, true);
    }
    ReleaseCallRef(lp);
}

bool OnUpdateResult(RuxSignalingPeerListener*, RuxSignalingPeer*, bool accepted)
{
    return accepted;
}

void ApplyShow(RuxLocalParticipant* lp, RuxLocalSource* source, bool show,
               const RuxShowParameters* p)
{
    const uint32_t id = RuxLocalSourceGetSourceId(source);
    if (!show)
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "Hiding local source \"%s\".",
                RuxLocalSourceGetName(source));
        // The application hears of the hide first and can stop capturing, and then the media
        // session stops the source.
        if (const auto cb = lp->callbacks.localSourceHide.load())
            cb(lp, source, lp->userData);
        RuxClientMediaSessionStopLocalSource(&lp->mediaSession, id);
        return;
    }
    // Start values for wishes the request does not name: no upper limit is UINT32_MAX and no lower
    // limit is 0. A request that names only a window of 640 by 360 leaves the frame rate, pixel
    // rate and bandwidth at UINT32_MAX and all minimums at 0.
    uint32_t width = UINT32_MAX, height = UINT32_MAX, frameRate = UINT32_MAX;
    uint32_t pixelRate = UINT32_MAX, bandwidth = UINT32_MAX;
    uint32_t minWidth = 0, minHeight = 0, minFrameRate = 0, minPixelRate = 0, minBandwidth = 0;
    if (p)
    {
        // Each group is read only if the request says that it has it, so a missing value keeps its
        // start value instead of becoming zero.
        if (RuxShowParametersHasWindowSize(p))
        {
            width = RuxShowParametersGetWindowWidth(p);
            height = RuxShowParametersGetWindowHeight(p);
        }
        if (RuxShowParametersHasFramesPerSec(p))
            frameRate = RuxShowParametersGetFramesPerSec(p);
        if (RuxShowParametersHasPixelRate(p))
            pixelRate = RuxShowParametersGetPixelRate(p);
        if (RuxShowParametersHasBandwidth(p))
            bandwidth = RuxShowParametersGetBandwidth(p);
        if (RuxShowParametersHasMinWindowSize(p))
        {
            minWidth = RuxShowParametersGetMinWindowWidth(p);
            minHeight = RuxShowParametersGetMinWindowHeight(p);
        }
        if (RuxShowParametersHasMinFramesPerSec(p))
            minFrameRate = RuxShowParametersGetMinFramesPerSec(p);
        if (RuxShowParametersHasMinPixelRate(p))
            minPixelRate = RuxShowParametersGetMinPixelRate(p);
        if (RuxShowParametersHasMinBandwidth(p))
            minBandwidth = RuxShowParametersGetMinBandwidth(p);
        RUX_LOG(RUX_LOG_INFO, Category(), "Showing local source \"%s\". (%ux%u, %u fps)",
                RuxLocalSourceGetName(source), width, height, frameRate);
    }
    else
        RUX_LOG(RUX_LOG_INFO, Category(), "Showing local source \"%s\".",
                RuxLocalSourceGetName(source));
    // The application gets the values after the defaults were filled in, so UINT32_MAX in any of
    // them means that the far end named none.
    if (const auto cb = lp->callbacks.localSourceShow.load())
        cb(lp, source, width, height, frameRate, lp->userData);
    RuxSize size, minSize;
    RuxSizeConstruct(&size, width, height, lp->allocator);
    RuxSizeConstruct(&minSize, minWidth, minHeight, lp->allocator);
    // A frame rate of 0 becomes a null pointer, which gives the session no rate instead of a rate
    // of zero. The start value UINT32_MAX is passed on like any other number.
    RuxClientMediaSessionStartLocalSource(&lp->mediaSession, id, &size,
                                          frameRate != 0 ? &frameRate : nullptr);
    // The same size and rates serve here as the maximums, next to the minimums, so the encoder
    // gets the full range after the source has been started.
    RuxClientMediaSessionSetServerParams(&lp->mediaSession, id, &minSize, &size, minFrameRate,
                                         frameRate, minPixelRate, pixelRate, minBandwidth,
                                         bandwidth);
    RuxSizeDestruct(&minSize);
    RuxSizeDestruct(&size);
}

void ShowOrHide(RuxLocalParticipant* lp, uint32_t id, bool show, const RuxShowParameters* p)
{
    RuxLocalSource source;
    // An id that is not in the list is ignored, because the far end may ask for a source that has
    // just been removed. The copy found here stays valid even if the source is removed while it is
    // being shown.
    if (!RuxLocalParticipantFindLocalSource(lp, id, &source))
        return;
    ApplyShow(lp, &source, show, p);
    RuxLocalSourceDestruct(&source);
}

void OnShowLocalSource(RuxSignalingPeerListener* listener, RuxSignalingPeer*, uint32_t id,
                       const RuxShowParameters* parameters)
{
    ShowOrHide(Of(listener), id, true, parameters);
}

void OnHideLocalSource(RuxSignalingPeerListener* listener, RuxSignalingPeer*, uint32_t id)
{
    ShowOrHide(Of(listener), id, false, nullptr);
}

bool OnGenericData(RuxSignalingPeerListener* listener, RuxSignalingPeer*, const char* id,
                   const char* content, uint32_t length)
{
    RuxLocalParticipant* lp = Of(listener);
    // Registrations wait while a message is handed on, so a callback is never replaced under it.
    RuxMutexGuard guard(&lp->genericDataLock);
    // The result is the map's own answer and goes back to the session. The participant travels
    // along as the last argument.
    return RuxGenericDataMapDispatch(&lp->genericDataMap, id, content, length, lp);
}
}  // namespace

static void InstallListener_(RuxLocalParticipant* lp)
{
    // The order of the functions must follow the parameters of the constructor of the table.
    RuxSignalingPeerListenerOpsConstruct(&lp->listenerOps, OnIncomingSession, OnSessionConnected,
                                         OnSessionFailed, OnSessionTerminated, OnSessionUpdated,
                                         OnUpdateResult, OnShowLocalSource, OnHideLocalSource,
                                         OnGenericData);
    // The base comes first and the owner after it. Of reads the owner on each event, so both must
    // be set before the listener is registered.
    RuxSignalingPeerListenerConstruct(&lp->listener.base, &lp->listenerOps);
    lp->listener.owner = lp;
}

// Without a URI of its own the participant serves every local URI: the stack's default listener.
static void RegisterListener_(RuxLocalParticipant* lp, bool on)
{
    // Turning the listener off needs the same URI that was used to turn it on, since it tells the
    // stack which entry to clear.
    RuxSignalingStackSetPeerListener(lp->signalingStack, on ? &lp->listener.base : nullptr,
                                     lp->uriGiven ? lp->uri : nullptr);
}

bool RuxLocalParticipantSetUri(RuxLocalParticipant* lp, const RuxUri* uri)
{
    // The old entry is removed while uri and uriGiven still describe it; after the assignment it
    // could no longer be named. The URI is overwritten in place, so the pointer in lp->uri stays
    // valid and IsLocalUri sees the new value too.
    RegisterListener_(lp, false);
    RuxUriAssign(lp->uri, uri);
    lp->uriGiven = true;
    RegisterListener_(lp, true);
    return true;
}

uint32_t RuxLocalParticipantSessionFailureToCallEndReason(RuxSignalingPeerEndReason reason)
{
    // Indexed by the session's reason: 0 gives 1, 4 gives 3, and 6 gives 5. A reason from 10 on is
    // outside the table and gives 9.
    static const uint32_t kReasons[] = {1, 2, 9, 4, 3, 4, 5, 2, 9, 9};
    return reason < 10 ? kReasons[reason] : 9;
}

RuxLocalParticipantCallState RuxLocalParticipantGetCallState(RuxLocalParticipant* lp)
{
    RuxMutexGuard guard(&lp->mutex);
    return lp->state;
}

bool RuxLocalParticipantGetEndReason(RuxLocalParticipant* lp, uint32_t* reason)
{
    RuxMutexGuard guard(&lp->mutex);
    // The caller's variable is written only when a reason is known. That lasts from the start of
    // the disconnect until Reset takes the reason out for callEnded.
    if (lp->endReasonValid)
        *reason = lp->endReason;
    return lp->endReasonValid;
}

uint32_t RuxLocalParticipantJoin(RuxLocalParticipant* lp, const RuxUri* uri)
{
    {
        RuxMutexGuard guard(&lp->mutex);
        if (lp->state != RUX_LOCALPARTICIPANTCALLSTATE_IDLE)
            return RUX_LOCALPARTICIPANT_JOIN_NOT_IDLE;
        // The user part of the URI becomes the conference id, so "sip:room@example" gives "room".
        // OnSessionConnected uses it if the far end turns out to be a conference; an address
        // without a user part stores an empty id.
        const char* user = RuxUriGetUserCStr(uri);
        RuxStringAssignCStr(&lp->conferenceId, user ? user : "");
        // Leaving IDLE in the same locked step as the test makes a second Join, or an incoming
        // session, find the participant busy.
        SetCallState(lp, RUX_LOCALPARTICIPANTCALLSTATE_CONNECTING);
    }
    RuxClientMediaSessionAssignAllRtxPayloadTypes(&lp->mediaSession);
    // The calling side takes the controlling role for ICE, the opposite of OnIncomingSession.
    RuxClientMediaSessionSetIceControlling(&lp->mediaSession, 1);
    uint32_t result = RUX_LOCALPARTICIPANT_JOINING;
    // The media session could not be reset at the end of an earlier call. The restart must succeed
    // before a new session is created, and the mark stays set if it fails, so the next Join tries
    // again.
    if (lp->mediaResetPending)
    {
        if (RuxClientMediaSessionRestartConnections(&lp->mediaSession))
            lp->mediaResetPending = false;
        else
            result = RUX_LOCALPARTICIPANT_JOIN_NO_MEDIA_RESET;
    }
    RuxSignalingPeer* session = nullptr;
    if (result == RUX_LOCALPARTICIPANT_JOINING)
    {
        session = RuxSignalingStackCreatePeer(lp->signalingStack, uri, nullptr, &lp->listener.base);
        if (!session)
            result = RUX_LOCALPARTICIPANT_JOIN_NO_SESSION;
    }
    if (session)
    {
        {
            // The pointer is stored before the session goes out, because the listener compares it
            // with the session of each report and would ignore the far end's answer otherwise.
            RuxMutexGuard guard(&lp->mutex);
            lp->session = session;  // the creation's reference
        }
        RuxLocalParticipantSendCapabilitiesOn(lp, session);
        RuxSignalingPeerSetLocalDisplayText(session, RuxStringCStr(&lp->name));
        if (lp->uriGiven)
            RuxSignalingPeerSetLocalUri(session, lp->uri);
        // Name, URI, endpoint id and identifications have to be on the session before Initiate,
        // which sends the call out. The identifications are left out if the list cannot be copied
        // in full.
        RuxSignalingPeerSetLocalEndpointId(session, RuxStringCStr(&lp->endpointId));
        RuxVector_RuxIdentity identities;
        RuxVector_RuxIdentityConstructDefault(&identities, lp->allocator);
        if (RuxLocalParticipantGetIdentities(lp, &identities))
            RuxSignalingPeerSetLocalIdentities(session, &identities);
        RuxVector_RuxIdentityDestruct(&identities);
        if (!RuxSignalingPeerInitiate(session, nullptr))
            result = RUX_LOCALPARTICIPANT_JOIN_NOT_INITIATED;
    }
    // On success the call is just under way. The outcome arrives later through OnSessionConnected
    // or OnSessionFailed.
    if (result == RUX_LOCALPARTICIPANT_JOINING)
        return result;
    bool begun = false;
    {
        RuxMutexGuard guard(&lp->mutex);
        // A failure report may have started the disconnect already, and then its owner finishes
        // it. Here the call ends without a reason, because the return value tells the caller what
        // went wrong.
        if (lp->state == RUX_LOCALPARTICIPANTCALLSTATE_CONNECTING)
        {
            BeginDisconnect(lp, false, 0);
            begun = true;
        }
    }
    if (begun)
    {
        // A session that never went out has nothing to terminate with the far end and would
        // never report a termination: it is stopped here.
        if (session)
        {
            // With a session the count is 2 at this point. Stopping it and clearing the wait
            // leaves 1, and the release below takes it to 0, which runs the reset and returns the
            // participant to IDLE before Join returns.
            RuxSignalingPeerStop(session);
            ClearWaitingForSession(lp);
        }
        ReleaseCallRef(lp);
    }
    return result;
}

bool RuxLocalParticipantAnswer(RuxLocalParticipant* lp, const RuxCall* call)
{
    bool accepted = false;
    bool mode = false;
    {
        RuxMutexGuard guard(&lp->mutex);
        // A kept call record can be older than the current call. Comparing the sessions prevents
        // an answer meant for one caller from accepting another.
        if (!lp->session || call->session != lp->session)
            return false;
        if (lp->state == RUX_LOCALPARTICIPANTCALLSTATE_WAITLOCALANSWER ||
            lp->state == RUX_LOCALPARTICIPANTCALLSTATE_DELAYANSWER)
        {
            SetCallState(lp, RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED);
            // Protects the call until the end of this function, since the session, the conference
            // and the peer are all used without the lock.
            ++lp->callRefs;
            accepted = true;
            mode = lp->conferenceMode;
        }
        else if (lp->state == RUX_LOCALPARTICIPANTCALLSTATE_AUTHORIZING)
            SetCallState(lp, RUX_LOCALPARTICIPANTCALLSTATE_DELAYANSWER);
    }
    // True is also the answer when the call was merely marked. OnIncomingSession then calls this
    // function again, when the capabilities are in place.
    if (!accepted)
        return true;
    bool result = RuxSignalingPeerAccept(call->session);
    if (result && mode)
    {
        // Without conference URIs the call stays connected with neither conference nor peer.
        if (RuxStringVectorSize(&call->conferenceUris) != 0)
        {
            RuxClientConference* conference = nullptr;
            {
                RuxMutexGuard guard(&lp->mutex);
                // The state is checked again because the far end may have hung up since the
                // accept. A conference created after that would be missing from the references
                // that BeginDisconnect counted.
                if (lp->state == RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED &&
                    CreateConference(
                        lp, RuxStringCStr(RuxVector_RuxStringAtConst(&call->conferenceUris, 0)),
                        false))
                    conference = lp->conference;
            }
            // Just the first of the conference URIs is used. The join runs after the lock is left,
            // and its result arrives in OnAnsweredJoinResult.
            result = conference && RuxClientConferenceJoin(conference);
        }
    }
    else if (result)
        result = CreatePeer(lp);
    // If the call is already ending, RequestEnd refuses and the thread that started the end
    // completes it. The caller gets false either way.
    if (!result && RequestEnd(lp, 9))
        ContinueDisconnect(lp);
    ReleaseCallRef(lp);
    return result;
}

void RuxLocalParticipantReject(RuxLocalParticipant* lp)
{
    {
        RuxMutexGuard guard(&lp->mutex);
        // Applies to a call that the application has not answered yet. It ends without a reason,
        // so no callEnded follows the application's own decision.
        if (lp->state != RUX_LOCALPARTICIPANTCALLSTATE_AUTHORIZING &&
            lp->state != RUX_LOCALPARTICIPANTCALLSTATE_WAITLOCALANSWER)
            return;
        BeginDisconnect(lp, false, 0);
    }
    ContinueDisconnect(lp);
}

bool RuxLocalParticipantLeave(RuxLocalParticipant* lp)
{
    {
        RuxMutexGuard guard(&lp->mutex);
        if (lp->state == RUX_LOCALPARTICIPANTCALLSTATE_IDLE ||
            lp->state == RUX_LOCALPARTICIPANTCALLSTATE_DISCONNECTING ||
            lp->state == RUX_LOCALPARTICIPANTCALLSTATE_TERMINATED)
            return false;
        // Reason 0 marks an end asked for by the local side. It counts as a reason, so callEnded
        // is sent.
        BeginDisconnect(lp, true, 0);
    }
    ContinueDisconnect(lp);
    // True means that the end has begun, not that it is complete: the state returns to IDLE after
    // the conference and the session have reported.
    return true;
}

// Ends the call and waits until the participant is idle. It must not be called from a callback
// that runs under a call reference or inside Reset, because it would then wait for its own caller.
void RuxLocalParticipantEndCallNow(RuxLocalParticipant* lp)
{
    // Starts a normal end first. If that already completes, the state is IDLE below and nothing
    // has to be forced.
    RuxLocalParticipantLeave(lp);
    RuxSignalingPeer* session = nullptr;
    RuxClientConference* conference = nullptr;
    bool forced = false;
    {
        RuxMutexGuard guard(&lp->mutex);
        if (lp->state == RUX_LOCALPARTICIPANTCALLSTATE_DISCONNECTING)
        {
            RUX_ASSERT(lp->callRefs != 0);
            // This reference keeps the reset from running between the two forced stops, so the
            // conference and session pointers stay usable. In TERMINATED no reference is taken, as
            // the reset is already running and only has to be waited for.
            ++lp->callRefs;
            forced = true;
            conference = lp->conference;
            session = lp->session;
            if (session)
                RuxSignalingPeerAddReference(session);
        }
        else if (lp->state == RUX_LOCALPARTICIPANTCALLSTATE_IDLE)
            return;
    }
    if (forced)
    {
        if (conference)
        {
            // The conference is ended without waiting for the far end. The wait is cleared even if
            // its own report has come in meanwhile, which is harmless because the flag gives up
            // its reference once.
            RuxClientConferenceEndNow(conference);
            ClearWaitingForConf(lp);
        }
        if (session)
        {
            // Stopped rather than terminated: termination would wait for an answer, and this
            // function is meant to finish without one.
            RuxSignalingPeerStop(session);
            RuxSignalingPeerRemoveReference(session);
            ClearWaitingForSession(lp);
        }
        ReleaseCallRef(lp);
    }
    // Another thread may still hold a call reference, or run the reset: the participant is
    // gone only after the reset has run.
    std::unique_lock<std::mutex> wait(lp->idleLock);
    // IDLE alone is not enough, since Reset sets it before its last steps. The participant lock is
    // taken inside idleLock here; no code may take them in the opposite order, and Reset holds
    // neither while it asks for the other.
    lp->idleCondition.wait(wait,
                           [lp]
                           {
                               RuxMutexGuard guard(&lp->mutex);
                               return !lp->resetting &&
                                      lp->state == RUX_LOCALPARTICIPANTCALLSTATE_IDLE;
                           });
}

// ---- The peer and remote sources ----

bool RuxLocalParticipantOnUnknownRemoteSource(RuxClientMediaSession* session, uint32_t sourceId,
                                              RuxSourceType connectionType, uint32_t, void*)
{
    RuxLocalParticipant* lp = Of(session);
    RuxRemoteParticipant peer;
    bool claim = false;
    bool warn = false;
    {
        RuxMutexGuard guard(&lp->mutex);
        // Handles direct calls alone: sources of a conference are announced by the conference, and
        // there is no peer to attach one to.
        if (lp->state != RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED || !lp->peer)
            return false;
        // Every new SSRC would otherwise cost a receiver: a far end gets a few, once.
        if (lp->unknownSources >= RUX_LOCALPARTICIPANT_MAX_UNKNOWN_SOURCES)
        {
            warn = !lp->unknownSourcesWarned;
            lp->unknownSourcesWarned = true;
        }
        else
        {
            // Counts attempts and not successes, so an id that fails below still uses up one
            // place. Reset sets the counter back for the next call.
            ++lp->unknownSources;
            ++lp->callRefs;
            RuxRemoteParticipantConstructCopy(&peer, lp->peer);
            claim = true;
        }
    }
    // Logged after the lock is left and once for each call, however many more unknown ids arrive.
    if (warn)
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "Ignoring RTP of unknown source %u: %u sources from unknown ids in this call",
                sourceId, RUX_LOCALPARTICIPANT_MAX_UNKNOWN_SOURCES);
    if (!claim)
        return false;
    bool ok = false;
    RuxSource description;
    // All that is known of the source is its id and the type of the connection it arrived on, so
    // the description is built from these two.
    if (RuxSourceConstruct(&description, connectionType, sourceId, lp->allocator))
    {
        RuxRemoteSource source;
        if (RuxRemoteSourceConstruct(&source, &description, &peer, lp->allocator))
        {
            // The peer gets the source first and the media session after it. The peer in this
            // function is a copied handle, and the new source is meant to be part of the same
            // participant.
            ok =
                RuxRemoteParticipantAddRemoteSource(&peer, &source) && AddRemoteSource(lp, &source);
            RuxRemoteSourceDestruct(&source);
        }
        RuxSourceDestruct(&description);
    }
    RuxRemoteParticipantDestruct(&peer);
    // The peer copy is destroyed before this release, which may be the last one and run the reset.
    ReleaseCallRef(lp);
    return ok;
}

void RuxLocalParticipantGetRemoteParticipants(RuxLocalParticipant* lp,
                                              RuxVector_RuxRemoteParticipant* out)
{
    RuxClientConference* conference = nullptr;
    // In a conference call the conference owns the participants, and in a direct call the peer is
    // the whole list. Outside a connected call nothing is added to out.
    if (AcquireConferenceRef(lp, &conference))
    {
        RuxClientConferenceGetRemoteParticipants(conference, out);
        ReleaseCallRef(lp);
        return;
    }
    RuxMutexGuard guard(&lp->mutex);
    if (lp->state == RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED && lp->peer)
        RuxVector_RuxRemoteParticipantPushBack(out, lp->peer);
}

RuxRemoteParticipant* RuxLocalParticipantFindRemoteParticipant(RuxLocalParticipant* lp,
                                                               RuxRemoteParticipant* out,
                                                               const RuxUri* uri)
{
    RuxClientConference* conference = nullptr;
    if (AcquireConferenceRef(lp, &conference))
    {
        // out is constructed only when the result is not null, so the caller destroys it just in
        // that case. This holds for the direct call below as well.
        RuxRemoteParticipant* found =
            RuxClientConferenceFindRemoteParticipant(conference, out, uri);
        ReleaseCallRef(lp);
        return found;
    }
    RuxMutexGuard guard(&lp->mutex);
    // Three conditions must hold for a direct call: it is connected, it has a peer, and the peer's
    // URI equals the one asked for.
    if (lp->state != RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED || !lp->peer ||
        !RuxUriEqual(RuxRemoteParticipantGetUri(lp->peer), uri))
        return nullptr;
    return RuxRemoteParticipantConstructCopy(out, lp->peer);
}

bool RuxLocalParticipantShowRemoteSource(RuxLocalParticipant* lp, RuxRemoteSource* source,
                                         const RuxShowParameters* parameters)
{
    // The source's participant decides the route. One that belongs to a conference is shown
    // through that conference; the source of a direct call is requested from the far end through
    // the session.
    if (RuxRemoteParticipantGetConference(RuxRemoteSourceGetParticipant(source)))
    {
        RuxClientConference* conference = nullptr;
        if (!AcquireConferenceRef(lp, &conference))
            return false;
        const bool ok = RuxClientConferenceShowSource(conference, source, parameters);
        ReleaseCallRef(lp);
        return ok;
    }
    RuxSignalingPeer* session = RuxLocalParticipantGetSession(lp);
    if (!session)
        return false;
    const bool ok =
        RuxSignalingPeerShowSource(session, RuxRemoteSourceGetSourceId(source), parameters);
    RuxSignalingPeerRemoveReference(session);
    return ok;
}

bool RuxLocalParticipantShowRemoteSourceAuto(RuxLocalParticipant* lp, RuxRemoteSource* source)
{
    // Only a conference chooses for us.
    RuxClientConference* conference = nullptr;
    // The order matters: the call reference is taken only after the first test has passed, so an
    // early false has nothing to give back.
    if (!RuxRemoteParticipantGetConference(RuxRemoteSourceGetParticipant(source)) ||
        !AcquireConferenceRef(lp, &conference))
        return false;
    const bool ok = RuxClientConferenceShowSourceAuto(conference, source);
    ReleaseCallRef(lp);
    return ok;
}

bool RuxLocalParticipantHideRemoteSource(RuxLocalParticipant* lp, RuxRemoteSource* source)
{
    const uint32_t id = RuxRemoteSourceGetSourceId(source);
    // The decoder is released before the far end is asked, and even if the request then fails, so
    // hiding frees the local resources in any case.
    RuxClientMediaSessionReleaseDecoder(&lp->mediaSession, id);
    if (RuxRemoteParticipantGetConference(RuxRemoteSourceGetParticipant(source)))
    {
        RuxClientConference* conference = nullptr;
        if (!AcquireConferenceRef(lp, &conference))
            return false;
        const bool ok = RuxClientConferenceHideSource(conference, source);
        ReleaseCallRef(lp);
        return ok;
    }
    RuxSignalingPeer* session = RuxLocalParticipantGetSession(lp);
    if (!session)
        return false;
    const bool ok = RuxSignalingPeerHideSource(session, id);
    RuxSignalingPeerRemoveReference(session);
    return ok;
}

// ---- Generic data over the session ----

bool RuxLocalParticipantRegisterGenericDataCallback(RuxLocalParticipant* lp, const char* dataId,
                                                    RuxGenericDataCallback callback,
                                                    void* callbackData)
{
    // Registering an id a second time replaces its callback instead of failing. Both steps run
    // under one lock, so no message can arrive between the refused registration and the
    // replacement.
    RuxMutexGuard guard(&lp->genericDataLock);
    int32_t result = RuxGenericDataMapRegister(&lp->genericDataMap, dataId, callback, callbackData);
    if (result == RUX_GENERICDATA_ALREADY_PRESENT)
        result = RuxGenericDataMapReplace(&lp->genericDataMap, dataId, callback, callbackData);
    return result == RUX_GENERICDATA_OK;
}

bool RuxLocalParticipantGetRegisteredGenericDataIds(RuxLocalParticipant* lp, RuxStringVector* ids)
{
    RuxMutexGuard guard(&lp->genericDataLock);
    return RuxGenericDataMapGetRegisteredIds(&lp->genericDataMap, ids);
}

void RuxLocalParticipantAddPeerGenericDataIds(RuxLocalParticipant* lp, const RuxStringVector* ids)
{
    RuxMutexGuard guard(&lp->peerGenericDataLock);
    // Ids are added to those from earlier capabilities. One that is missing from a later list
    // stays in the set, and adding an id again is harmless.
    for (size_t i = 0; i < RuxStringVectorSize(ids); ++i)
        RuxGenericDataIdSetAdd(&lp->peerGenericDataIds,
                               RuxStringCStr(RuxVector_RuxStringAtConst(ids, i)));
}

uint32_t RuxLocalParticipantSendGenericData(RuxLocalParticipant* lp, const char* dataId,
                                            const char* content, uint32_t length)
{
    // The session is held by its own reference while the message goes out, so a reset on
    // another thread cannot release it under the send.
    RuxSignalingPeer* session = nullptr;
    {
        RuxMutexGuard guard(&lp->mutex);
        if (lp->state != RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED || !lp->session)
            return RUX_LOCALPARTICIPANT_GENERICDATA_NOT_CONNECTED;
        session = lp->session;
        RuxSignalingPeerAddReference(session);
    }
    // The lock is needed for the lookup alone. The send happens after it, so a slow session does
    // not hold up capabilities that arrive meanwhile.
    bool announced = false;
    {
        RuxMutexGuard guard(&lp->peerGenericDataLock);
        announced = RuxGenericDataIdSetContains(&lp->peerGenericDataIds, dataId);
    }
    // An id the far end has not listed is not sent at all. The separate code lets the caller tell
    // this from a session that refused the message.
    uint32_t result = RUX_LOCALPARTICIPANT_GENERICDATA_NOT_ANNOUNCED;
    if (announced)
        result = RuxSignalingPeerSendGenericData(session, dataId, content, length)
                     ? RUX_LOCALPARTICIPANT_GENERICDATA_SENT
                     : RUX_LOCALPARTICIPANT_GENERICDATA_REFUSED;
    RuxSignalingPeerRemoveReference(session);
    return result;
}

// ---- Conference calls ----

uint32_t RuxLocalParticipantJoinResultToCallEndReason(int32_t result)
{
    // Translates into the same numbers that session failures use, so the application has one set
    // of reasons. No answer, for example, gives 2 here just as session reason 1 does in the other
    // table.
    switch (result)
    {
        case RUX_CONFERENCEMEMBERSHIP_JOIN_NO_ANSWER:
            return 2;
        case RUX_CONFERENCEMEMBERSHIP_JOIN_REJECTED:
            return 4;
        case RUX_CONFERENCEMEMBERSHIP_JOIN_REFUSED_460:
            return 6;
        case RUX_CONFERENCEMEMBERSHIP_JOIN_CONFERENCE_FULL:
            return 7;
        case RUX_CONFERENCEMEMBERSHIP_JOIN_NO_DIALOG:
        case RUX_CONFERENCEMEMBERSHIP_JOIN_REFUSED_4XX:
        case RUX_CONFERENCEMEMBERSHIP_JOIN_REFUSED_OTHER:
            return 9;
        default:
            // The membership reports nothing else; a code from elsewhere still ends the call.
            RUX_LOG(RUX_LOG_ERROR, Category(), "Unknown conference join result %d", result);
            return 9;
    }
}

uint32_t RuxLocalParticipantConferenceEndToCallEndReason(int32_t reason)
{
    // Conference reason 0 gives 2 and reason 2 gives 5; all others give the general 9.
    return reason == 0 ? 2 : reason == 2 ? 5 : 9;
}

RuxConferenceMembership* RuxLocalParticipantCreateMembership(
    RuxLocalParticipant* lp, RuxClientConference* conference, const char* uri,
    RuxConferenceMembershipListener* listener)
{
    // The session is held by a separate reference during the creation, so the end of the call on
    // another thread cannot release it in between.
    RuxSignalingPeer* session = nullptr;
    {
        RuxMutexGuard guard(&lp->mutex);
        if (lp->state != RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED || !lp->session)
            return nullptr;
        session = lp->session;
        RuxSignalingPeerAddReference(session);
    }
    RuxConferenceMembership* membership =
        RuxSignalingStackCreateMembership(lp->signalingStack, uri, session, listener, nullptr);
    // The conference side is told in the same way as after the release of a membership that
    // existed, so a caller has one path for both.
    if (!membership)
        RuxLocalParticipantMembershipReleased(lp, conference);
    RuxSignalingPeerRemoveReference(session);
    return membership;
}

// The participant keeps no record of memberships, so there is nothing to undo.
void RuxLocalParticipantMembershipReleased(RuxLocalParticipant*, RuxClientConference*) {}

void RuxLocalParticipantOnParticipantAdded(RuxLocalParticipant* lp, RuxRemoteParticipant* remote)
{
    // The conference reports its participants through this and the next two functions, so the
    // application gets them through the same slots as the peer of a direct call.
    if (const auto cb = lp->callbacks.participantAdded.load())
        cb(lp, remote, lp->userData);
}

void RuxLocalParticipantOnParticipantRemoved(RuxLocalParticipant* lp, RuxRemoteParticipant* remote)
{
    if (const auto cb = lp->callbacks.participantRemoved.load())
        cb(lp, remote, lp->userData);
}

void RuxLocalParticipantOnParticipantUpdated(RuxLocalParticipant* lp, RuxRemoteParticipant* remote)
{
    if (const auto cb = lp->callbacks.participantUpdated.load())
        cb(lp, remote, lp->userData);
}

bool RuxLocalParticipantAddRemoteSource(RuxLocalParticipant* lp, RuxRemoteSource* source)
{
    // Gives the conference the same path that a direct call's sources take: a handle for the media
    // session, a receiver, and then the application's callback.
    return AddRemoteSource(lp, source);
}

void RuxLocalParticipantRemoveRemoteSource(RuxLocalParticipant* lp, RuxRemoteSource* source)
{
    RemoveRemoteSource(lp, source);
}

void RuxLocalParticipantUpdateRemoteSource(RuxLocalParticipant* lp, RuxRemoteSource* source)
{
    // Only the application is told. An update changes nothing in the media session, as in
    // UpdatePeerSources.
    if (const auto cb = lp->callbacks.remoteSourceUpdated.load())
        cb(lp, RuxRemoteSourceGetParticipant(source), source, lp->userData);
}

bool RuxLocalParticipantGetConferenceUri(RuxLocalParticipant* lp, char* buffer, size_t size)
{
    RuxClientConference* conference = nullptr;
    if (!AcquireConferenceRef(lp, &conference))
        return false;
    // With a size of 0 nothing is written, but the result still tells whether there is a
    // conference. The text is copied under a call reference, as it belongs to the conference.
    if (size != 0)
        RuxStrLCpy(buffer, RuxClientConferenceGetUri(conference), size);
    ReleaseCallRef(lp);
    return true;
}

bool RuxLocalParticipantGetConferenceName(RuxLocalParticipant* lp, char* buffer, size_t size)
{
    // A conference has no separate name here, so its URI serves as the name.
    return RuxLocalParticipantGetConferenceUri(lp, buffer, size);
}

RuxClientConference* RuxLocalParticipantGetConference(RuxLocalParticipant* lp)
{
    // The pointer comes without a reference. The conference survives the reset of its own call as
    // the previous one and is destroyed by the reset after that, or with the participant.
    RuxMutexGuard guard(&lp->mutex);
    return lp->conference;
}

namespace
{
// Runs op on the conference of a connected conference call; false without one.
template <typename Op>
bool WithConference(RuxLocalParticipant* lp, Op op)
{
    // Saves the callers from pairing the acquire with the release themselves. op runs without the
    // participant lock and must not keep the pointer after it returns.
    RuxClientConference* conference = nullptr;
    if (!AcquireConferenceRef(lp, &conference))
        return false;
    const bool ok = op(conference);
    ReleaseCallRef(lp);
    return ok;
}
}  // namespace

namespace
{
// The worker's run: the newest size, from a thread that holds no lock of the caller's.
void ApplySelectedParticipantListSize(void* argument)
{
    auto* lp = static_cast<RuxLocalParticipant*>(argument);
    uint64_t size = 0;
    {
        RuxMutexGuard guard(&lp->mutex);
        // Cleared in the same locked step that reads the size. A setter that comes later finds
        // nothing queued and starts another run, so the newest size is not lost. Sizes 3, 5 and 8
        // set before this point lead to one run that applies 8.
        lp->listSizeQueued = false;
        lp->listSizeApplying = true;
        size = lp->requestedListSize;
    }
    // The result is not used: without a connected conference the size has no target and is
    // dropped. It is not applied to a conference that is created afterwards.
    WithConference(lp,
                   [size](RuxClientConference* c)
                   {
                       RuxClientConferenceSetSelectedParticipantListSize(c, size);
                       return true;
                   });
    // Marks the end of the run for the waiting test function. The lock is taken again because the
    // flag is shared.
    RuxMutexGuard guard(&lp->mutex);
    lp->listSizeApplying = false;
}
}  // namespace

bool RuxLocalParticipantWaitForListSizeForTest(RuxLocalParticipant* lp)
{
    // Looks at both flags once each millisecond for up to 5 seconds. Queued and applying are both
    // needed, since the worker swaps one for the other when it starts.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;)
    {
        {
            RuxMutexGuard guard(&lp->mutex);
            if (!lp->listSizeQueued && !lp->listSizeApplying)
                return true;
        }
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void RuxLocalParticipantSetSelectedParticipantListSize(RuxLocalParticipant* lp, uint64_t size)
{
    RuxMutexGuard guard(&lp->mutex);
    // The size is stored before the test, so a run that is already waiting picks up this newer
    // value and needs no second entry in the pool.
    lp->requestedListSize = size;
    if (lp->listSizeQueued || lp->listSizeClosed)
        return;
    // Applying the size here instead would bring back the wait on the caller's decoder lock.
    if ((RuxThreadPoolGetNumThreads(&lp->listSizePool) == 0 &&
         !RuxThreadPoolSetNumThreads(&lp->listSizePool, 1)) ||
        !RuxThreadPoolTryExecute(&lp->listSizePool, ApplySelectedParticipantListSize, lp))
    {
        // The request is given up and the flag stays false, so the next size tries the worker
        // again.
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "Selected participant list size %llu dropped: its worker cannot take it",
                static_cast<unsigned long long>(size));
        return;
    }
    // Set after the pool has taken the run, yet still in time: the worker's first step needs the
    // participant lock that is held here, so it cannot clear the flag before it is set.
    lp->listSizeQueued = true;
}

size_t RuxLocalParticipantGetParticipantListSize(RuxLocalParticipant* lp)
{
    // Stays 0 when there is no connected conference, so the caller cannot tell that from an empty
    // one.
    size_t size = 0;
    WithConference(lp,
                   [&size](RuxClientConference* c)
                   {
                       size = RuxClientConferenceGetParticipantCount(c);
                       return true;
                   });
    return size;
}

void RuxLocalParticipantSetSelfViewLoopbackPolicy(RuxLocalParticipant* lp, int32_t policy)
{
    // The policy goes straight to the current conference. Without one it is dropped and not kept
    // for the next call, so it has to be set again for each conference.
    WithConference(lp,
                   [policy](RuxClientConference* c)
                   {
                       RuxClientConferenceSetSelfViewLoopbackPolicy(c, policy);
                       return true;
                   });
}

void RuxLocalParticipantSetDynamicViewPolicy(RuxLocalParticipant* lp, int32_t policy)
{
    WithConference(lp,
                   [policy](RuxClientConference* c)
                   {
                       RuxClientConferenceSetDynamicViewPolicy(c, policy);
                       return true;
                   });
}

bool RuxLocalParticipantSetReceiveAudio(RuxLocalParticipant* lp, uint32_t count)
{
    // False can mean that there is no connected conference or that the conference refused.
    return WithConference(lp, [count](RuxClientConference* c)
                          { return RuxClientConferenceSetReceiveAudio(c, count); });
}

void RuxLocalParticipantSetAbaThreshold(RuxLocalParticipant* lp, int32_t level)
{
    RuxClientMediaSessionSetAbaThreshold(&lp->mediaSession, static_cast<uint32_t>(level));
}

bool RuxLocalParticipantShowSelected(RuxLocalParticipant* lp, const int32_t* generations,
                                     const bool* flags, bool defaultShow,
                                     const RuxShowParameters* parameters, uint32_t count,
                                     bool hideUnlisted)
{
    // The functions for showing and hiding generations below all end here and differ just in the
    // values they fill in. The arrays are used during the call, so they must stay valid until it
    // returns.
    return WithConference(lp,
                          [&](RuxClientConference* c)
                          {
                              return RuxClientConferenceShowSelected(c, generations, flags,
                                                                     defaultShow, parameters, count,
                                                                     hideUnlisted);
                          });
}

bool RuxLocalParticipantShowSelectedFlags(RuxLocalParticipant* lp, const int32_t* generations,
                                          const bool* flags, const RuxShowParameters* parameters,
                                          uint32_t count, bool hideUnlisted)
{
    // Supplies true as the default for showing and leaves the decision for single entries to the
    // caller's flags.
    return RuxLocalParticipantShowSelected(lp, generations, flags, true, parameters, count,
                                           hideUnlisted);
}

bool RuxLocalParticipantShowGenerations(RuxLocalParticipant* lp, const int32_t* generations,
                                        const RuxShowParameters* parameters, uint32_t count,
                                        bool hideUnlisted)
{
    // Without flags the default of true is all the conference gets, which makes this a request to
    // show the listed generations.
    return RuxLocalParticipantShowSelected(lp, generations, nullptr, true, parameters, count,
                                           hideUnlisted);
}

bool RuxLocalParticipantShowGeneration(RuxLocalParticipant* lp, int32_t generation,
                                       const RuxShowParameters* parameters)
{
    // The address of the parameter serves as an array of length 1. Entries that are not listed are
    // left as they are, since the last argument is false.
    return RuxLocalParticipantShowSelected(lp, &generation, nullptr, true, parameters, 1, false);
}

bool RuxLocalParticipantHideGenerations(RuxLocalParticipant* lp, const int32_t* generations,
                                        uint32_t count)
{
    // Hiding is the same request with a default of false and without show parameters.
    return RuxLocalParticipantShowSelected(lp, generations, nullptr, false, nullptr, count, false);
}

bool RuxLocalParticipantHideGeneration(RuxLocalParticipant* lp, int32_t generation)
{
    return RuxLocalParticipantHideGenerations(lp, &generation, 1);
}

bool RuxLocalParticipantHideAllGenerations(RuxLocalParticipant* lp)
{
    // No generations are named. The count covers the largest possible selection, so the request
    // reaches all selected places whatever they currently hold.
    return RuxLocalParticipantShowSelected(lp, nullptr, nullptr, false, nullptr,
                                           RUX_CLIENTCONFERENCE_MAX_SELECTED, false);
}

uint32_t RuxLocalParticipantSendConferenceGenericData(RuxLocalParticipant* lp,
                                                      const RuxRemoteParticipant* remote,
                                                      const char* dataId, const char* content)
{
    // The call reference keeps the conference in place until the message is out. This route needs
    // no announced id, unlike SendGenericData.
    RuxClientConference* conference = nullptr;
    if (!AcquireConferenceRef(lp, &conference))
        return RUX_LOCALPARTICIPANT_GENERICDATA_NOT_CONNECTED;
    // A counted reference: an EndNow on another thread may release the conference's own at once.
    RuxConferenceMembership* membership = RuxClientConferenceGetMembership(conference);
    // Also the answer when the conference exists but has no membership yet or has lost it.
    uint32_t result = RUX_LOCALPARTICIPANT_GENERICDATA_NOT_CONNECTED;
    if (membership)
    {
        RuxString sender, destination;
        RuxStringConstructDefault(&sender, lp->allocator);
        RuxStringConstructDefault(&destination, lp->allocator);
        // A null remote means that no single receiver is named, and the membership then gets a
        // null destination. An empty destination text would be a different request.
        const bool texts =
            RuxUriAsString(lp->uri, &sender) &&
            (!remote || RuxUriAsString(RuxRemoteParticipantGetUri(remote), &destination));
        // Null content is sent as an empty text with a length of 0.
        const char* text = content ? content : "";
        result = texts && RuxConferenceMembershipSendGenericData(
                              membership, RuxStringCStr(&sender),
                              remote ? RuxStringCStr(&destination) : nullptr, dataId, text,
                              static_cast<uint32_t>(RuxStrLen(text)))
                     ? RUX_LOCALPARTICIPANT_GENERICDATA_SENT
                     : RUX_LOCALPARTICIPANT_GENERICDATA_REFUSED;
        RuxStringDestruct(&destination);
        RuxStringDestruct(&sender);
        // Gives back the counted reference from GetMembership; it is needed on the refused path as
        // well, which is why it stands after the send and outside the result.
        RuxConferenceMembershipRemoveReference(membership);
    }
    ReleaseCallRef(lp);
    return result;
}
