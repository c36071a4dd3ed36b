/*
 * Joins a SCIP signaling stack, a local participant, codec lists, a statistics dialog and an echo
 * suppressor into one heap record that the application reaches through a handle, a pointer to the
 * record pointer. Construction builds these parts in dependency order and notes each finished
 * step, so that a failure undoes just what exists. The local participant gets the handle as its
 * user data; its events come back through static slots, which update the record, inform the
 * renderer and call the application's callbacks. The handle variable must therefore stay at its
 * address until destruction. The framework module has to be initialised first and stay so, since
 * its loop supplies the timers.
 */
#include "RuxAppParticipant.h"

#include <arpa/inet.h>

#include <new>
#include <string>

#include "RuxAppFramework.h"
#include "RuxAppRenderer.h"
#include "RuxG711PlugIn.h"
#include "RuxH264SvcDecoderPlugIn.h"
#include "RuxH264SvcEncoderPlugIn.h"
#include "RuxLog.h"
#include "RuxNetworkInterface.h"
#include "RuxTransportManager.h"

namespace
{
constexpr const char* kIdentificationName = "Nabro_AppFramework";
constexpr const char* kIdentificationVersion = "2.0";

// A null handle and a handle whose record is gone both give null, because Undo clears the handle.
// The public functions that use this helper therefore do nothing, or return an empty result, after
// destruction.
RuxAppParticipant* RecordOf(RuxAppParticipant** handle)
{
    return handle ? *handle : nullptr;
}

// Valid because RuxAppParticipantConstructEx passes the handle, not the record, to the local
// participant as user data.
RuxAppParticipant** HandleOf(void* userData)
{
    return static_cast<RuxAppParticipant**>(userData);
}

// The slot is loaded once and the loaded pointer is both tested and called, so a setter that
// clears the slot in between cannot cause a call through null. An unset callback is skipped.
void Fire(RuxAppParticipant** handle, const std::atomic<RuxAppParticipantCallback>& slot)
{
    RuxAppParticipant* p = *handle;
    if (RuxAppParticipantCallback callback = slot.load())
        callback(handle, p->userData);
}

// The three kinds share one state at construction and when a call starts; later
// OnConnectivityFailed changes them one by one.
void SetConnStates(RuxAppParticipant* p, uint32_t state)
{
    p->audioConnState = state;
    p->videoConnState = state;
    p->appConnState = state;
}

// Builds one media description in a local, appends it to the list and destructs the local whether
// or not the append worked. A negative binding means that the codec refers to no other payload
// type.
bool AddCodec(RuxVector_RuxMedia* list, int32_t payloadType, const char* name, uint32_t clock,
              int32_t binding)
{
    RuxMedia media;
    if (!RuxMediaConstruct(&media, payloadType, name, RuxAllocatorGetDefault()))
        return false;
    // Each later step runs only while ok holds, so the first failure skips the rest but still
    // reaches the destruct call.
    bool ok = RuxMediaSetClockRate(&media, clock);
    // The redundant-audio entries name their Speex payload twice: primary and redundant copy.
    if (ok && binding >= 0)
        ok = RuxMediaAddBinding(&media, static_cast<uint32_t>(binding)) &&
             RuxMediaAddBinding(&media, static_cast<uint32_t>(binding));
    ok = ok && RuxVector_RuxMediaPushBack(list, &media);
    RuxMediaDestruct(&media);
    return ok;
}

// Payload types are unique within a list, not across the lists: 96 is H264-SVC for video and RED
// for audio. Each RED entry is bound to the Speex entry of the same clock rate, for example 96 at
// 32000 to 99 at 32000. If one payload type changes, the binding that names it must change too.
bool FillCodecs(RuxAppParticipant* p)
{
    struct Entry
    {
        int32_t payloadType;
        const char* name;
        uint32_t clock;
        int32_t binding;
    };
    static const Entry kAudio[] = {
        {96, "RED", 32000, 99},   {97, "RED", 16000, 100},   {98, "RED", 8000, 101},
        {99, "SPEEX", 32000, -1}, {100, "SPEEX", 16000, -1}, {101, "SPEEX", 8000, -1},
        {0, "PCMU", 8000, -1},
    };
    if (!AddCodec(&p->videoCodecs, 96, "H264-SVC", 90000, -1))
        return false;
    // Stops at the first failure and leaves the list partly filled; the caller then undoes the
    // whole record, lists included.
    for (const Entry& e : kAudio)
        if (!AddCodec(&p->audioCodecs, e.payloadType, e.name, e.clock, e.binding))
            return false;
    return true;
}

// DSCP is a six-bit field, so 0 to 63 are the values it can hold. Anything else, such as -1, tells
// ApplyDscp to leave that kind alone.
bool InRange(int32_t value)
{
    return value >= 0 && value <= 63;
}

// Sets the value of each media kind separately and skips those out of range: with audio 46 and
// video -1, audio is marked and video keeps its present setting. The signaling value is not
// applied here; the constructor gives it to the signaling stack.
void ApplyDscp(RuxLocalParticipant* lp, const RuxAppDscpValues* v)
{
    const struct
    {
        int32_t value;
        RuxSourceType type;
    } kinds[] = {{v->audio, RUX_SOURCETYPE_AUDIO},
                 {v->video, RUX_SOURCETYPE_VIDEO},
                 {v->app, RUX_SOURCETYPE_APPLICATION},
                 {v->message, RUX_SOURCETYPE_MESSAGE},
                 {v->text, RUX_SOURCETYPE_TEXT}};
    // Every packet class of the kind carries the value, so its sockets are marked too.
    for (const auto& kind : kinds)
        if (InRange(kind.value))
            RuxLocalParticipantSetTransportSettings(lp, kind.type, kind.value, kind.value,
                                                    kind.value, kind.value);
    // Logs the values as they were passed in, including the ones that were skipped.
    RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
            "Using media DSCP precedence audio = %d, video = %d, app = %d message = %d, text = %d",
            v->audio, v->video, v->app, v->message, v->text);
}

// A connection with an RTP and an RTCP component, both on the given addresses (none: the local
// participant finds them).
uint32_t AddConnection(RuxAppParticipant* p, uint32_t id, RuxSourceType type,
                       const RuxVector_RuxMedia* codecs,
                       const RuxVector_RuxTransportAddress* addresses, bool crypto)
{
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    RuxConnection connection;
    // The offset keeps this result apart from the plain no-address code, so the constructor does
    // not report a missing interface when the description itself could not be built.
    if (!RuxConnectionConstruct(&connection, id, type, 2, allocator))
        return RUX_LOCALPARTICIPANT_CONNECTION_NO_ADDRESS + 100;
    bool ok = RuxConnectionSetMediaList(&connection, codecs);
    // Component 0 is RTP and component 1 is RTCP. The loop condition tests ok, so a failure on the
    // first component prevents the second.
    for (int32_t component = 0; ok && component < 2; ++component)
    {
        RuxComponent k;
        if (!RuxComponentConstruct(&k, component, addresses, allocator))
        {
            ok = false;
            break;
        }
        // Both components get the same encryption and authentication settings, and only when the
        // caller supplied a crypto plug-in.
        if (crypto)
            ok = RuxComponentSetEncryptionCStr(&k, "AES", "CM", 128) &&
                 RuxComponentSetAuthenticationCStr(&k, "SHA-1", "HMAC", 160, 80);
        ok = ok && RuxConnectionAddComponent(&connection, &k);
        // Runs on success and failure alike, since the component was constructed in either case.
        RuxComponentDestruct(&k);
    }
    // Out of memory while describing the connection counts as a failure of its own kind.
    const uint32_t result =
        ok ? RuxLocalParticipantAddMediaConnection(&p->localParticipant, &connection) : 100;
    // The local description is released whatever the outcome; only the result code goes back to
    // the caller.
    RuxConnectionDestruct(&connection);
    return result;
}

// ---- Local participant slots ----
// The renderer bound to the local participant, if any.
RuxAppRenderer* RendererOf(RuxLocalParticipant* lp)
{
    // Null until a renderer has been bound, so each caller tests the result before it informs the
    // renderer.
    return static_cast<RuxAppRenderer*>(RuxLocalParticipantGetRendererData(lp));
}

// Answers every incoming call at once, without asking the application. From there on it does the
// same as OnCallConnected, so the application hears of the new call through the join
// acknowledgement.
void OnIncomingCall(RuxLocalParticipant* lp, RuxCall* call, uint8_t conference, void* userData)
{
    RuxAppParticipant** handle = HandleOf(userData);
    RuxLocalParticipantAnswer(lp, call);
    RuxLocalParticipantSetDynamicViewPolicy(lp, 0);
    if (RuxAppRenderer* renderer = RendererOf(lp))
        RuxAppRendererOnCallStarted(renderer, conference != 0);
    // Set before the callback, so that the record already reads connected when the application
    // code runs.
    SetConnStates(*handle, RUX_APP_CONN_STATE_CONNECTED);
    Fire(handle, (*handle)->onJoinAck);
}

// Handles a connected call like an answered one, only without the answer step. Setting all three
// states to connected also clears failed connectivity checks left over from an earlier call.
void OnCallConnected(RuxLocalParticipant* lp, uint8_t conference, void* userData)
{
    RuxAppParticipant** handle = HandleOf(userData);
    RuxLocalParticipantSetDynamicViewPolicy(lp, 0);
    if (RuxAppRenderer* renderer = RendererOf(lp))
        RuxAppRendererOnCallStarted(renderer, conference != 0);
    SetConnStates(*handle, RUX_APP_CONN_STATE_CONNECTED);
    Fire(handle, (*handle)->onJoinAck);
}

// Sorts the end reasons into three application events: 0 is an acknowledged leave, 1, 3, 4, 6 and
// 7 are a refused join, and 2, 5 and 9 are a disconnect from the far side. Other reasons, 8 among
// them, raise nothing.
void OnCallEnded(RuxLocalParticipant* lp, uint32_t, uint32_t reason, void* userData)
{
    RuxAppParticipant** handle = HandleOf(userData);
    RuxAppParticipant* p = *handle;
    switch (reason)
    {
        // RuxAppParticipantLeave informs the renderer itself before it leaves, so only the
        // application is called here.
        case 0:
            Fire(handle, p->onLeaveAck);
            break;
        case 1:
        case 3:
        case 4:
        case 6:
        case 7:
            Fire(handle, p->onJoinNack);
            break;
        case 2:
        case 5:
        case 9:
            // The renderer learns of the end first, before application code runs in the callback.
            if (RuxAppRenderer* renderer = RendererOf(lp))
                RuxAppRendererOnConferenceEnded(renderer);
            // The flag passed on is false for reason 5 and true for reasons 2 and 9.
            if (RuxAppParticipantRemoteDisconnectCallback callback = p->onRemoteDisconnect.load())
                callback(handle, reason != 5, p->userData);
            break;
        default:
            break;
    }
}

void OnConferenceJoined(RuxLocalParticipant* lp, void*)
{
    if (RuxAppRenderer* renderer = RendererOf(lp))
        RuxAppRendererOnConferenceJoined(renderer);
}

// The event carries no value of its own to the application: the callback's value argument is
// always 0.
void OnSlot14(RuxLocalParticipant*, void* userData)
{
    RuxAppParticipant** handle = HandleOf(userData);
    if (RuxAppParticipantValueCallback callback = (*handle)->onNotify.load())
        callback(handle, 0, (*handle)->userData);
}

// Returns the index of the chosen candidate, or the list size, which is no valid index, when it
// makes no choice. For audio it picks the single-channel RED entry with the highest clock rate
// within the limit. With RED at 32000, RED at 16000 and SPEEX at 16000, audio mode 1 gives index 1
// and any other mode gives index 0.
uint32_t OnChooseCodec(RuxLocalParticipant*, RuxLocalSource* source,
                       const RuxVector_RuxMedia* candidates, void* userData)
{
    RuxAppParticipant* p = *HandleOf(userData);
    const uint32_t size = static_cast<uint32_t>(RuxVector_RuxMediaSize(candidates));
    // Video, application and other sources get no choice from here.
    if (RuxLocalSourceGetType(source) != RUX_SOURCETYPE_AUDIO)
        return size;
    // Audio mode 1 caps the clock rate at 16000; every other mode allows the 32000 entry.
    const uint32_t limit = p->audioMode == 1 ? 16000 : 32000;
    // Starting at size means that a list without a suitable RED entry returns no choice.
    uint32_t best = size;
    uint32_t bestRate = 0;
    for (uint32_t i = 0; i < size; ++i)
    {
        const RuxMedia* m = RuxVector_RuxMediaAtConst(candidates, i);
        const uint32_t rate = RuxMediaGetClockRate(m);
        // The strict comparison with bestRate keeps the first of several entries with equal rates
        // and passes over a rate of 0.
        if (std::string(RuxMediaGetNameCStr(m)) == "RED" && RuxMediaGetChannels(m) == 1 &&
            rate <= limit && rate > bestRate)
        {
            best = i;
            bestRate = rate;
        }
    }
    return best;
}

// Records a failed check for one media kind and raises the overall failure only once audio, video
// and application have all failed. Two failed kinds alone change nothing but their states. The
// next connected call resets all three, so failures do not add up across calls.
void OnConnectivityFailed(RuxLocalParticipant* lp, uint32_t sourceType, void* userData)
{
    RuxAppParticipant** handle = HandleOf(userData);
    RuxAppParticipant* p = *handle;
    switch (sourceType)
    {
        case RUX_SOURCETYPE_AUDIO:
            RUX_LOG_TEXT(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                         "RTP Session connectivity check failed for audio");
            p->audioConnState = RUX_APP_CONN_STATE_CHECK_FAILED;
            break;
        case RUX_SOURCETYPE_VIDEO:
            RUX_LOG_TEXT(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                         "RTP Session connectivity check failed for video");
            p->videoConnState = RUX_APP_CONN_STATE_CHECK_FAILED;
            break;
        case RUX_SOURCETYPE_APPLICATION:
            RUX_LOG_TEXT(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                         "RTP Session connectivity check failed for application");
            p->appConnState = RUX_APP_CONN_STATE_CHECK_FAILED;
            break;
        // Other source types have no state in the record, so they must not reach the test below,
        // which could otherwise report the overall failure again.
        default:
            return;
    }
    if (p->audioConnState == RUX_APP_CONN_STATE_CHECK_FAILED &&
        p->videoConnState == RUX_APP_CONN_STATE_CHECK_FAILED &&
        p->appConnState == RUX_APP_CONN_STATE_CHECK_FAILED)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                     "RTP Session connectivity check failed for all media. Disconnecting the "
                     "whole call session");
        // As in OnCallEnded, the renderer is informed before the application. The callback's value
        // argument is always 3 here.
        if (RuxAppRenderer* renderer = RendererOf(lp))
            RuxAppRendererOnConferenceEnded(renderer);
        if (RuxAppParticipantValueCallback callback = p->onConnectivityFailed.load())
            callback(handle, 3, p->userData);
    }
}

// Must run before the signaling stack starts, so that the first call finds its handlers. None of
// the setters takes user data, since each slot receives the handle given at construction.
void InstallSlots(RuxLocalParticipant* lp)
{
    RuxLocalParticipantSetIncomingCallCallback(lp, OnIncomingCall);
    RuxLocalParticipantSetCallConnectedCallback(lp, OnCallConnected);
    RuxLocalParticipantSetCallEndedCallback(lp, OnCallEnded);
    RuxLocalParticipantSetConferenceJoinedCallback(lp, OnConferenceJoined);
    RuxLocalParticipantSetSlot14Callback(lp, OnSlot14);
    RuxLocalParticipantSetChooseCodecCallback(lp, OnChooseCodec);
    RuxLocalParticipantSetConnectivityFailedCallback(lp, OnConnectivityFailed);
}

// What construction has built so far, undone in reverse order.
struct Built
{
    // A flag is set only after its step has succeeded, so Undo never destructs a member whose
    // construction failed. A new member needs a flag here, its setting in the constructor, its
    // release in Undo and its place in RuxAppParticipantDestruct.
    bool stack = false;
    bool videoCodecs = false;
    bool audioCodecs = false;
    bool local = false;
    bool statistics = false;
    bool started = false;
};

// Stops the stack first, so that signaling is down before the objects it serves go away. The
// dialog goes before the local participant it was built on, and that participant before the
// signaling stack it was constructed with. The order of these blocks therefore matters.
void Undo(RuxAppParticipant** handle, const Built& built)
{
    RuxAppParticipant* p = *handle;
    if (built.started)
        RuxScipSignalingStackStop(&p->signalingStack);
    if (built.statistics)
        RuxClientStatisticsDialogDestruct(&p->statisticsDialog);
    if (built.local)
        RuxLocalParticipantDestruct(&p->localParticipant);
    if (built.audioCodecs)
        RuxVector_RuxMediaDestruct(&p->audioCodecs);
    if (built.videoCodecs)
        RuxVector_RuxMediaDestruct(&p->videoCodecs);
    if (built.stack)
        RuxScipSignalingStackDestruct(&p->signalingStack);
    // The record was made by placement new in allocator memory, so its destructor has to be called
    // by hand before the memory goes back. Clearing the handle afterwards makes RecordOf return
    // null from then on.
    p->~RuxAppParticipant();
    RuxAllocatorDeallocate(RuxAllocatorGetDefault(), p, sizeof(RuxAppParticipant));
    *handle = nullptr;
}

// An address in active mode only ever connects out. The stack still needs a listener record to
// make its outgoing entities, but that record must accept no one: it is made on the transport's
// default address (which binds no socket), and one whose transport bound a port anyway is
// refused, since whoever reached that port would be answered without the application asking.
bool AddSignalingAddress(RuxAppParticipant* p, const RuxUri* uri,
                         const RuxTransportAddress* address, size_t index)
{
    const int32_t* mode = RuxTransportAddressGetConnectionMode(address);
    // An address with no mode, or with any mode but active, becomes an ordinary listener on
    // exactly the given address.
    if (!mode || *mode != RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE)
        return RuxScipSignalingStackAddListener(&p->signalingStack, uri, address);
    RuxTransportAddress outgoing;
    const RuxTransportAddress* used = address;
    // An entry that names no concrete address can be used as it is; otherwise a default address on
    // the same transport takes its place.
    const bool replaced = RuxTransportAddressGetAddress(address) != nullptr;
    if (replaced)
    {
        if (!RuxTransportAddressConstructDefault(&outgoing,
                                                 RuxTransportAddressGetTransport(address)))
            return false;
        // The replacement starts as a fresh default address, so the active mode has to be set on
        // it again.
        RuxTransportAddressSetConnectionMode(&outgoing,
                                             RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE);
        used = &outgoing;
    }
    bool ok = RuxScipSignalingStackAddListener(&p->signalingStack, uri, used);
    // Released only after the listener was added, because used may point at this local.
    if (replaced)
        RuxTransportAddressDestruct(&outgoing);
    // A port other than 0 means that a socket was bound after all. The index must be the
    // listener's position in the stack; the constructor's loop index fits, because each address
    // adds one listener and the first failure ends the loop. The refused listener is not removed
    // here but goes with the stack when construction is undone.
    if (ok && RuxScipSignalingStackGetListenerPort(&p->signalingStack, index) != 0)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                     "Signaling address in active mode would accept incoming connections");
        ok = false;
    }
    return ok;
}

// Lets each failing step of the constructor undo the record and return its code in one statement.
// The handle is null afterwards.
int Fail(RuxAppParticipant** handle, const Built& built, int code)
{
    Undo(handle, built);
    return code;
}
}  // namespace

// Builds a complete participant and returns RUX_APP_PARTICIPANT_OK, or an error code with
// everything undone and the handle set to null. The handle itself must not be null, and dscpValues
// must be given when dscpEnabled is true. Null listenAddresses means no listener; null
// mediaAddresses leaves the search to the local participant. Signaling starts only after codecs,
// connections, slots and plug-ins are in place.
int RuxAppParticipantConstructEx(RuxAppParticipant** handle, const char* displayName,
                                 const RuxUri* scipUri,
                                 const RuxVector_RuxTransportAddress* listenAddresses,
                                 const RuxVector_RuxTransportAddress* mediaAddresses, bool useIce,
                                 const char* stunServer, uint32_t audioMode, bool dscpEnabled,
                                 const RuxAppDscpValues* dscpValues, RuxCryptoPlugIn* cryptoPlugIn,
                                 void* userData)
{
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    // The same timer manager serves the signaling stack and the local participant, so the
    // participant must be destructed before the framework module is.
    RuxTimerManager* timers =
        RuxSocketTimerLoopGetTimerManager(RuxAppFrameworkGetSocketTimerLoop());
    void* memory = RuxAllocatorAllocate(allocator, sizeof(RuxAppParticipant));
    *handle = nullptr;
    // Returns directly and not through Fail, because there is no record yet that Undo could work
    // on.
    if (!memory)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory, "Failed to allocate memory");
        return RUX_APP_PARTICIPANT_NO_MEMORY;
    }
    // The handle is set right after this, before any step that can fail, since Undo finds the
    // record through it.
    RuxAppParticipant* p = new (memory) RuxAppParticipant();
    *handle = p;
    Built built;
    if (!RuxScipSignalingStackConstruct(&p->signalingStack, timers, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                     "SCIP Signaling stack construct failed");
        return Fail(handle, built, RUX_APP_PARTICIPANT_NO_STACK);
    }
    built.stack = true;
    // Before any listener exists, so that every signaling socket carries it.
    if (dscpEnabled)
        RuxScipSignalingStackSetPrecedence(&p->signalingStack, dscpValues->signaling);
    const size_t listeners =
        listenAddresses ? RuxVector_RuxTransportAddressSize(listenAddresses) : 0;
    // Stops at the first address that fails, so a participant never comes up with only some of its
    // listeners.
    for (size_t i = 0; i < listeners; ++i)
        if (!AddSignalingAddress(p, scipUri,
                                 RuxVector_RuxTransportAddressAtConst(listenAddresses, i), i))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                         "Signaling stack add listner failed");
            return Fail(handle, built, RUX_APP_PARTICIPANT_NO_STACK);
        }
    if (!RuxVector_RuxMediaConstructDefault(&p->videoCodecs, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                     "Vector construct for video codecs failed");
        return Fail(handle, built, RUX_APP_PARTICIPANT_NO_MEMORY);
    }
    built.videoCodecs = true;
    if (!RuxVector_RuxMediaConstructDefault(&p->audioCodecs, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                     "vector construct for audio codecs failed");
        return Fail(handle, built, RUX_APP_PARTICIPANT_NO_MEMORY);
    }
    built.audioCodecs = true;
    // Done before the local participant exists, so the states hold a defined value before any
    // event can arrive.
    SetConnStates(p, RUX_APP_CONN_STATE_NOT_CONNECTED);
    if (!FillCodecs(p))
        return Fail(handle, built, RUX_APP_PARTICIPANT_NO_MEMORY);

    int32_t reason = 0;
    // The handle is passed as user data and comes back in every slot. The reason is written by the
    // callee and separates a missing media session from other failures.
    if (!RuxLocalParticipantConstruct(&p->localParticipant, displayName,
                                      RuxScipSignalingStackGetSignalingStack(&p->signalingStack),
                                      nullptr, useIce, stunServer, timers, cryptoPlugIn, handle,
                                      allocator, &reason))
    {
        RUX_LOG(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                "Local participant construct failed with %d", reason);
        return Fail(handle, built,
                    reason == RUX_LOCALPARTICIPANT_NO_MEDIA_SESSION
                        ? RUX_APP_PARTICIPANT_NO_MEDIA_SESSION
                        : RUX_APP_PARTICIPANT_NO_LOCAL);
    }
    built.local = true;
    RuxLocalParticipant* lp = &p->localParticipant;
    RuxLocalParticipantAddIdentification(lp, kIdentificationName, kIdentificationVersion);
    if (dscpEnabled)
        ApplyDscp(lp, dscpValues);
    // OnChooseCodec reads the audio mode and the callbacks receive the user data, so both are
    // stored before the slots are installed and signaling starts.
    p->audioMode = audioMode;
    p->userData = userData;

    // The application connection offers the video codec list, so a change to that list affects
    // both connections.
    const struct
    {
        uint32_t id;
        RuxSourceType type;
        const RuxVector_RuxMedia* codecs;
        const char* name;
    } connections[] = {{1, RUX_SOURCETYPE_VIDEO, &p->videoCodecs, "video"},
                       {2, RUX_SOURCETYPE_AUDIO, &p->audioCodecs, "audio"},
                       {3, RUX_SOURCETYPE_APPLICATION, &p->videoCodecs, "application"}};
    for (const auto& c : connections)
    {
        const uint32_t result =
            AddConnection(p, c.id, c.type, c.codecs, mediaAddresses, cryptoPlugIn != nullptr);
        // Only this one result lets the loop go on; a participant with some of its connections
        // missing is not kept.
        if (result == RUX_LOCALPARTICIPANT_CONNECTION_ADDED)
            continue;
        RUX_LOG(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                "Media connection for %s failed with error code: %d", c.name,
                static_cast<int>(result));
        // A missing address and a refusal keep codes of their own; everything else, including
        // running out of memory while describing the connection, becomes the general connection
        // error.
        return Fail(
            handle, built,
            result == RUX_LOCALPARTICIPANT_CONNECTION_NO_ADDRESS ? RUX_APP_PARTICIPANT_NO_INTERFACE
            : result == RUX_LOCALPARTICIPANT_CONNECTION_REFUSED  ? RUX_APP_PARTICIPANT_REFUSED
                                                                 : RUX_APP_PARTICIPANT_CONNECTION);
    }

    InstallSlots(lp);
    // The encoder plug-in codes plain H.264 (no RTX) for a far end that offers only "H264".
    if (!RuxLocalParticipantRegisterEncoderPlugIn(lp, "H264-SVC", RuxH264SvcEncoderPlugInGetOps(),
                                                  nullptr) ||
        !RuxLocalParticipantRegisterEncoderPlugIn(lp, "H264", RuxH264SvcEncoderPlugInGetOps(),
                                                  nullptr) ||
        !RuxLocalParticipantRegisterDecoderPlugIn(lp, "H264-SVC", RuxH264SvcDecoderPlugInGetOps(),
                                                  nullptr) ||
        !RuxLocalParticipantRegisterEncoderPlugIn(lp, "PCMU", RuxG711EncoderPlugInGetOps(),
                                                  nullptr) ||
        !RuxLocalParticipantRegisterDecoderPlugIn(lp, "PCMU", RuxG711DecoderPlugInGetOps(),
                                                  nullptr))
        return Fail(handle, built, RUX_APP_PARTICIPANT_NO_MEMORY);
    // The dialog is built on the local participant, so it comes after it here and before it in
    // Undo.
    if (!RuxClientStatisticsDialogConstruct(&p->statisticsDialog, lp, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                     "RuxClientStatisticsDialogConstruct failed");
        return Fail(handle, built, RUX_APP_PARTICIPANT_NO_MEMORY);
    }
    built.statistics = true;

    // From here on calls can arrive, so everything the slots use must be ready above this line. A
    // later failure has to stop the stack again, which the started flag sees to.
    if (!RuxScipSignalingStackStart(&p->signalingStack))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                     "RuxScipSignalingStackStart failed");
        return Fail(handle, built, RUX_APP_PARTICIPANT_NOT_STARTED);
    }
    built.started = true;
    // The echo suppressor has no flag in Built, so the failing branches below free its memory
    // themselves before they call Fail.
    void* aes = RuxAllocatorAllocate(allocator, sizeof(RuxAudioAES));
    if (!aes)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                     "Memory allocate for audio AES failed");
        return Fail(handle, built, RUX_APP_PARTICIPANT_NO_MEMORY);
    }
    // 40 ms frames at 32000 Hz, echo paths up to 50 ms.
    if (!RuxAudioAESConstruct(static_cast<RuxAudioAES*>(aes), 1280, 32000, 1600, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory, "RuxAudioAESConstruct failed");
        RuxAllocatorDeallocate(allocator, aes, sizeof(RuxAudioAES));
        return Fail(handle, built, RUX_APP_PARTICIPANT_NO_MEMORY);
    }
    // Stored only once it is fully constructed, so a non-null pointer means a usable suppressor.
    // It starts switched off until RuxAppParticipantEnableEchoSuppressor is called.
    p->echoSuppressor = static_cast<RuxAudioAES*>(aes);
    RuxAudioAesSetAesOff(p->echoSuppressor);
    return RUX_APP_PARTICIPANT_OK;
}

// Turns a host, a port and an optional interface address into the URI and address lists that
// RuxAppParticipantConstructEx takes. Returns the handle on success and null otherwise. Callers
// should test that result and not the handle's content, because a failure in the preparation
// returns before the handle is written.
RuxAppParticipant** RuxAppParticipantConstructWithMediaPortRange(
    RuxAppParticipant** handle, const char* displayName, const char* host, uint16_t port,
    const char* mediaInterface, uint16_t minPort, uint16_t maxPort, const char* stunServer,
    void* userData)
{
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    RuxTransport* udp = RuxAppFrameworkGetUdpTransport();
    // The full range from 0 to 65535 counts as no restriction. For example, 5000 to 65535 is a
    // range, because the lower bound differs from 0.
    const bool ranged = minPort != 0 || maxPort != 65535;
    RuxVector_RuxTransportAddress media;
    RuxVector_RuxTransportAddressConstructDefault(&media, allocator);
    // Stays false when neither an interface nor a range was given; the constructor then receives
    // null instead of an empty list.
    bool haveMedia = false;
    if (mediaInterface)
    {
        // Sixteen bytes hold an IPv6 address, the larger of the two forms. The parsed bytes are
        // not used; inet_pton only tells which form the text has.
        unsigned char bytes[16];
        // Port 0 leaves the port open. An IPv6 address is put in brackets, so that its own colons
        // stay apart from the one before the port. A host name matches neither form, leaves the
        // text empty and is rejected below.
        std::string text;
        if (inet_pton(AF_INET, mediaInterface, bytes) == 1)
            text = std::string(mediaInterface) + ":0";
        else if (inet_pton(AF_INET6, mediaInterface, bytes) == 1)
            text = "[" + std::string(mediaInterface) + "]:0";
        RuxTransportAddress address;
        if (text.empty() ||
            !RuxTransportAddressConstructFromString(&address, udp, text.c_str(), text.size()))
        {
            RUX_LOG(RUX_LOG_ERROR, g_ruxAppFrameworkLogCategory,
                    "Invalid media interface address: %s", mediaInterface);
            RuxVector_RuxTransportAddressDestruct(&media);
            return nullptr;
        }
        haveMedia = RuxVector_RuxTransportAddressPushBack(&media, &address);
        RuxTransportAddressDestruct(&address);
        if (!haveMedia)
        {
            RuxVector_RuxTransportAddressDestruct(&media);
            return nullptr;
        }
    }
    else if (ranged)
    {
        // A port range can only be attached to concrete addresses, so without a named interface
        // the addresses of the local interfaces are collected first.
        RuxVector_RuxNetworkInterface interfaces;
        RuxVector_RuxNetworkInterfaceConstructDefault(&interfaces, allocator);
        haveMedia = RuxNetworkInterfaceGetInterfaces(&interfaces, allocator) &&
                    RuxTransportAddressBuildVectorFromNetworkInterfaces(&media, &interfaces, udp);
        RuxVector_RuxNetworkInterfaceDestruct(&interfaces);
        if (!haveMedia)
        {
            RuxVector_RuxTransportAddressDestruct(&media);
            return nullptr;
        }
    }
    // Every media address gets the same limits. Without a range the addresses are left as they
    // were built.
    if (haveMedia && ranged)
        for (size_t i = 0; i < RuxVector_RuxTransportAddressSize(&media); ++i)
        {
            RuxTransportAddress* address = RuxVector_RuxTransportAddressAt(&media, i);
            RuxTransportAddressSetMinPort(address, minPort);
            RuxTransportAddressSetMaxPort(address, maxPort);
        }

    RuxUri uri;
    RuxVector_RuxTransportAddress listen;
    RuxVector_RuxTransportAddressConstructDefault(&listen, allocator);
    RuxTransportAddress any;
    // Signaling listens on the given port on all IPv4 interfaces, whatever media interface was
    // chosen.
    const std::string anyText = "0.0.0.0:" + std::to_string(port);
    bool ok = RuxUriConstructScip(&uri, nullptr, host, port, "TCP", allocator) != nullptr;
    if (ok)
    {
        ok = RuxTransportAddressConstructFromString(&any, RuxAppFrameworkGetTcpTransport(),
                                                    anyText.c_str(), anyText.size()) != nullptr;
        // The listen address is released as soon as the push has been tried, whether or not it
        // worked.
        if (ok)
        {
            ok = RuxVector_RuxTransportAddressPushBack(&listen, &any);
            RuxTransportAddressDestruct(&any);
        }
        // Fixed choices of this simpler entry point: ICE is on, audio mode 0 allows RED up to
        // 32000, and there is neither DSCP marking nor a crypto plug-in.
        ok = ok && RuxAppParticipantConstructEx(handle, displayName, &uri, &listen,
                                                haveMedia ? &media : nullptr, true, stunServer, 0,
                                                false, nullptr, nullptr, userData) == 0;
        // Reached whenever the URI was constructed, even if a later step set ok to false.
        RuxUriDestruct(&uri);
    }
    RuxVector_RuxTransportAddressDestruct(&listen);
    RuxVector_RuxTransportAddressDestruct(&media);
    return ok ? handle : nullptr;
}

RuxAppParticipant** RuxAppParticipantConstruct(RuxAppParticipant** handle, const char* displayName,
                                               const char* host, uint16_t port,
                                               const char* mediaInterface, const char* stunServer,
                                               void* userData)
{
    // Passes 0 and 65535, which the called function treats as no port range.
    return RuxAppParticipantConstructWithMediaPortRange(
        handle, displayName, host, port, mediaInterface, 0, 65535, stunServer, userData);
}

// Does nothing for a null handle or one already destructed, so a second call is harmless.
void RuxAppParticipantDestruct(RuxAppParticipant** handle)
{
    RuxAppParticipant* p = RecordOf(handle);
    if (!p)
        return;
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    // The suppressor is not covered by Undo, so it is released here.
    if (p->echoSuppressor)
    {
        RuxAudioAESDestruct(p->echoSuppressor);
        RuxAllocatorDeallocate(allocator, p->echoSuppressor, sizeof(RuxAudioAES));
        p->echoSuppressor = nullptr;
    }
    // All flags can be set because a failed construction leaves the handle null: a record found
    // through the handle has passed every step.
    Built built;
    built.stack = built.videoCodecs = built.audioCodecs = built.local = built.statistics =
        built.started = true;
    Undo(handle, built);
}

// True only says that joining has begun. The outcome comes later through the join acknowledgement
// or refusal callback.
bool RuxAppParticipantJoin(RuxAppParticipant** handle, const RuxUri* conferenceUri)
{
    RuxAppParticipant* p = RecordOf(handle);
    return p && RuxLocalParticipantJoin(&p->localParticipant, conferenceUri) ==
                    RUX_LOCALPARTICIPANT_JOINING;
}

void RuxAppParticipantLeave(RuxAppParticipant** handle)
{
    if (RuxAppParticipant* p = RecordOf(handle))
    {
        // The renderer is told before the call is left, because the slot for an acknowledged leave
        // does not inform it.
        if (RuxAppRenderer* renderer = RendererOf(&p->localParticipant))
            RuxAppRendererOnConferenceEnded(renderer);
        RuxLocalParticipantLeave(&p->localParticipant);
    }
}

RuxLocalParticipant* RuxAppParticipantGetLocalParticipant(RuxAppParticipant** handle)
{
    RuxAppParticipant* p = RecordOf(handle);
    // Points into the record, so it must not be used after RuxAppParticipantDestruct.
    return p ? &p->localParticipant : nullptr;
}

size_t RuxAppParticipantGetParticipantListSize(RuxAppParticipant** handle)
{
    RuxAppParticipant* p = RecordOf(handle);
    // A result of 0 can mean an empty list or a handle without a record.
    return p ? RuxLocalParticipantGetParticipantListSize(&p->localParticipant) : 0;
}

void* RuxAppParticipantGetUserData(RuxAppParticipant** handle)
{
    RuxAppParticipant* p = RecordOf(handle);
    return p ? p->userData : nullptr;
}

// Adds to the encoders registered at construction, which are H264-SVC, H264 and PCMU. The user
// data given here belongs to the plug-in and is not the participant's. False also when there is no
// record.
bool RuxAppParticipantRegisterEncoderPlugIn(RuxAppParticipant** handle, const char* codecName,
                                            const RuxEncoderPlugInOps* ops, void* userData)
{
    RuxAppParticipant* p = RecordOf(handle);
    return p &&
           RuxLocalParticipantRegisterEncoderPlugIn(&p->localParticipant, codecName, ops, userData);
}

bool RuxAppParticipantRegisterDecoderPlugIn(RuxAppParticipant** handle, const char* codecName,
                                            const RuxDecoderPlugInOps* ops, void* userData)
{
    RuxAppParticipant* p = RecordOf(handle);
    return p &&
           RuxLocalParticipantRegisterDecoderPlugIn(&p->localParticipant, codecName, ops, userData);
}

// This setter and the ones below dereference the handle directly, so they may be called only
// between construction and destruction. The slots are atomic, so a callback may be replaced at any
// time in between, and null switches it off.
void RuxAppParticipantSetJoinAckCallback(RuxAppParticipant** handle,
                                         RuxAppParticipantCallback callback)
{
    (*handle)->onJoinAck = callback;
}

// Called for the end reasons that OnCallEnded counts as a refused join.
void RuxAppParticipantSetJoinNackCallback(RuxAppParticipant** handle,
                                          RuxAppParticipantCallback callback)
{
    (*handle)->onJoinNack = callback;
}

// The callback's flag is false for end reason 5 and true for reasons 2 and 9.
void RuxAppParticipantSetRemoteDisconnectCallback(
    RuxAppParticipant** handle, RuxAppParticipantRemoteDisconnectCallback callback)
{
    (*handle)->onRemoteDisconnect = callback;
}

void RuxAppParticipantSetLeaveAckCallback(RuxAppParticipant** handle,
                                          RuxAppParticipantCallback callback)
{
    (*handle)->onLeaveAck = callback;
}

void RuxAppParticipantSetNotifyCallback(RuxAppParticipant** handle,
                                        RuxAppParticipantValueCallback callback)
{
    (*handle)->onNotify = callback;
}

// Called when all three media kinds have failed their check, not for a single one.
void RuxAppParticipantSetConnectivityFailedCallback(RuxAppParticipant** handle,
                                                    RuxAppParticipantValueCallback callback)
{
    (*handle)->onConnectivityFailed = callback;
}

void RuxAppParticipantShowStatistics(RuxAppParticipant** handle)
{
    if (RuxAppParticipant* p = RecordOf(handle))
        RuxClientStatisticsDialogShow(&p->statisticsDialog);
}

// Adds a name and version next to the pair that the constructor has already registered.
bool RuxAppParticipantAddIdentification(RuxAppParticipant** handle, const char* name,
                                        const char* version)
{
    RuxAppParticipant* p = RecordOf(handle);
    return p && RuxLocalParticipantAddIdentification(&p->localParticipant, name, version);
}

// Changes the media kinds only; the signaling value in the structure has no effect here. Values
// outside 0 to 63 leave their kind as it is, so a single kind can be changed by setting the others
// to -1.
void RuxAppParticipantSetDscp(RuxAppParticipant** handle, const RuxAppDscpValues* dscpValues)
{
    RuxAppParticipant* p = RecordOf(handle);
    if (p && dscpValues)
        ApplyDscp(&p->localParticipant, dscpValues);
}

RuxAudioAES* RuxAppParticipantGetEchoSuppressor(RuxAppParticipant** handle)
{
    RuxAppParticipant* p = RecordOf(handle);
    // The record keeps ownership: the caller must neither destruct the suppressor nor use it after
    // the participant is gone.
    return p ? p->echoSuppressor : nullptr;
}

// True means that a suppressor exists and is now on, even if it was on before. False means that
// the handle has no record.
bool RuxAppParticipantEnableEchoSuppressor(RuxAppParticipant** handle)
{
    RuxAudioAES* aes = RuxAppParticipantGetEchoSuppressor(handle);
    if (!aes)
        return false;
    RuxAudioAesSetAesOn(aes);
    return true;
}

bool RuxAppParticipantDisableEchoSuppressor(RuxAppParticipant** handle)
{
    RuxAudioAES* aes = RuxAppParticipantGetEchoSuppressor(handle);
    if (!aes)
        return false;
    RuxAudioAesSetAesOff(aes);
    return true;
}

bool RuxAppParticipantIsEchoSuppressorOn(RuxAppParticipant** handle)
{
    RuxAudioAES* aes = RuxAppParticipantGetEchoSuppressor(handle);
    // False covers both a suppressor that is off and a handle without a record.
    return aes && RuxAudioAesIsAesOn(aes);
}

void RuxAppParticipantResetEchoSuppressor(RuxAppParticipant** handle, uint32_t value)
{
    if (RuxAudioAES* aes = RuxAppParticipantGetEchoSuppressor(handle))
        RuxAudioAESReset(aes, value);
}

int32_t RuxAppParticipantGetEchoLevel(RuxAppParticipant** handle)
{
    RuxAudioAES* aes = RuxAppParticipantGetEchoSuppressor(handle);
    // 0 also stands for a handle without a record, so it does not prove that an echo level was
    // measured.
    return aes ? RuxAudioAesGetEchoLevel(aes) : 0;
}
