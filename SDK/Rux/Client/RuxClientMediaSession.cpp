/*
 * Binds the connections, local senders, remote receivers, codec registry, rate shapers and
 * bandwidth estimator of a media session. A received packet is traced from its RTP session to the
 * session object, feeds the estimator and goes to the receiver found by SSRC; RTCP is split among
 * estimator, senders and receivers. Outgoing audio is sent at once, while other types queue in the
 * shaper set, which later calls back to send or drop them. Lookups take a reference under
 * sendersLock or receiversLock that the caller must release, codecLock covers descriptions and
 * plug-ins, and the gate lets Stop wait for calls to the owner before teardown.
 */
#include "RuxClientMediaSession.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>
#include <type_traits>
#include <vector>

#include "RuxBitset.h"
#include "RuxClient.h"
#include "RuxClientBandwidth.h"
#include "RuxClientMediaSessionCalls.h"
#include "RuxClientReceiver.h"
#include "RuxClientSender.h"
#include "RuxLog.h"
#include "RuxSocket.h"
#include "RuxTextHelpers.h"

namespace
{
RuxLogCategory Category()
{
    return RuxClientGetLogCategory();
}

// Goes from the RTP session to its media connection and from there to the user data, which
// AddMediaConnection sets to the session. The connection is written to *mc even when it is null,
// so callers test the returned session before they use mc.
RuxClientMediaSession* SessionOf(RuxRtpSession* rtpSession, RuxMediaConnection** mc)
{
    *mc = static_cast<RuxMediaConnection*>(RuxRtpSessionGetMediaConnection(rtpSession));
    return *mc ? static_cast<RuxClientMediaSession*>(RuxMediaConnectionGetUserData(*mc)) : nullptr;
}

// The callers hold receiversLock for as long as they use the returned map or an iterator into it.
// The map exists from BuildMaps until DestructParts destroys it.
RuxClientMediaSessionReceiverMap& Receivers(RuxClientMediaSession* s)
{
    return s->receivers.Get();
}

// Enter the gate; true when the caller may call out (and must then Leave).
class GatePass
{
public:
    // The gate is entered as part of construction, so a pass has to be created before the callback
    // pointer is called and has to live until the call returns. That is what makes closing the
    // gate in Stop wait for calls that are under way.
    explicit GatePass(RuxClientMediaSession* s)
        : gate_(&s->gate), entered_(RuxCallbackGateEnter(gate_))
    {
        // Stop gives every handle back on its own thread after closing the gate, so that the
        // owner can free them; nothing else passes a closed gate.
        open_ = entered_ || s->stopThread.load() == std::this_thread::get_id();
    }
    ~GatePass()
    {
        // A pass can be open without having entered, on the thread that runs Stop. Leaving is tied
        // to entered_ and not to open_, since otherwise such a pass would take away an entry that
        // was not counted.
        if (entered_)
            RuxCallbackGateLeave(gate_);
    }
    // A copy would leave the gate a second time for a single entry.
    GatePass(const GatePass&) = delete;
    GatePass& operator=(const GatePass&) = delete;
    bool open() const { return open_; }

private:
    // Declared ahead of entered_ because members are initialised in declaration order and the
    // initialiser of entered_ reads gate_.
    RuxCallbackGate* gate_;
    bool entered_;
    bool open_;
};

// The constructor copies this into shaperConfigs at the video index, and kDataShaper at the
// application index. The other types keep a default RuxRateShaperConfig.
const RuxRateShaperConfig kVideoShaper = {
    2000, {UINT64_MAX, UINT64_MAX, 200, 150, 120, 100, 80, 60}, false, 2, 2000, true};
const RuxRateShaperConfig kDataShaper = {
    4000, {UINT64_MAX, UINT64_MAX, 2500, 2000, 1800, 1600, 1200, 800}, true, 2, 10000, true};

// Adapts the shaper's untyped callback. userData is the session handed to
// RuxRateShaperSetConstruct and packet is the record that RuxClientMediaSessionSend fed. The call
// takes over the record: both this path and DropShaped end by destructing it, so a record may go
// through just one of them.
bool SendShaped(void* userData, void* packet, uint32_t, uint32_t)
{
    return RuxClientMediaSessionSendShaped(static_cast<RuxClientMediaSession*>(userData),
                                           static_cast<RuxMediaConnectionOutgoingPacket*>(packet));
}

void DropShaped(void* userData, void* packet)
{
    RuxClientMediaSessionDropShaped(static_cast<RuxClientMediaSession*>(userData),
                                    static_cast<RuxMediaConnectionOutgoingPacket*>(packet));
}

// Undo of construction, from the step that failed; `built` counts the finished steps.
void DestructParts(RuxClientMediaSession* s, int built)
{
    // Each number undoes one finished step and falls through to those before it, which gives the
    // reverse of the build order. If receiversLock cannot be made, built is 4: the run starts at
    // case 4 with sendersLock, then takes the shaper set, the two callback sets and, when used,
    // the ICE session. A new construction step needs its own number here and in the constructor.
    switch (built)
    {
        // Destruct enters here as well, with 15, so full teardown and a late construction failure
        // share one order.
        case 15:
            RuxCallbackGateDestruct(&s->gate);
            [[fallthrough]];
        case 14:
            RuxRateTrackerDestruct(&s->receiveRateTracker);
            [[fallthrough]];
        case 13:
            RuxAbaDestruct(&s->aba);
            [[fallthrough]];
        case 12:
            RuxEnergyRankerDestruct(&s->receiveEnergyRanker);
            [[fallthrough]];
        case 11:
            RuxEnergyRankerDestruct(&s->sendEnergyRanker);
            [[fallthrough]];
        case 10:
            RuxStringDestruct(&s->sessionName);
            [[fallthrough]];
        case 9:
            RuxStringDestruct(&s->canonicalName);
            [[fallthrough]];
        case 8:
            RuxVector_RuxCodecPlugInInfoDestruct(&s->registry);
            [[fallthrough]];
        case 7:
            RuxMutexDestruct(&s->codecLock);
            [[fallthrough]];
        case 6:
            // Destroying the maps does not release the objects their pointers name. That is fine
            // at this point because the maps are empty: after a failed construction nothing was
            // registered, and Destruct runs Stop, which unregisters both kinds of source first.
            s->receivers.Destroy();
            s->senders.Destroy();
            [[fallthrough]];
        case 5:
            RuxMutexDestruct(&s->receiversLock);
            [[fallthrough]];
        case 4:
            RuxMutexDestruct(&s->sendersLock);
            [[fallthrough]];
        case 3:
            RuxRateShaperSetDestruct(&s->shaperSet);
            [[fallthrough]];
        case 2:
            RuxRtpSessionCallbacksClear(&s->rtpCallbacks[0]);
            RuxRtpSessionCallbacksClear(&s->rtpCallbacks[1]);
            [[fallthrough]];
        case 1:
            // useIce is assigned before the first step that can fail, so this test is valid
            // however early construction stopped.
            if (s->useIce)
                RuxIceMultimediaSessionDestruct(&s->iceSession);
            [[fallthrough]];
        default:
            break;
    }
}

// Builds both maps or neither. The standard containers report a failed allocation by throwing, and
// the catch blocks turn that into the false result that the constructor's other steps use.
bool BuildMaps(RuxClientMediaSession* s)
{
    try
    {
        RuxStdAllocator<std::pair<const uint32_t, RuxClientSender*>> sa(s->allocator);
        s->senders.Create(1, std::hash<uint32_t>(), std::equal_to<uint32_t>(), sa);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    try
    {
        RuxStdAllocator<std::pair<const uint32_t, RuxClientReceiver*>> ra(s->allocator);
        s->receivers.Create(1, std::hash<uint32_t>(), std::equal_to<uint32_t>(), ra);
    }
    catch (const std::bad_alloc&)
    {
        // The caller still has built at 5 when this fails, which does not reach the case that
        // destroys the maps, so the first map has to be taken down here.
        s->senders.Destroy();
        return false;
    }
    return true;
}

// Resolves in two steps, from type to slot and from slot to connection. The slots start out equal
// to the types; once SetConnectionIndex points the application type at the video slot, both types
// give the same connection. The result is null for a type out of range and for an empty slot.
RuxMediaConnection* ConnectionOfType(RuxClientMediaSession* s, RuxSourceType type)
{
    if (type >= RUX_CLIENT_MEDIA_SESSION_TYPES)
        return nullptr;
    return s->connections[s->typeToSlot[type].load()];
}

// The connection's source type, looked up by slot; RUX_CLIENT_MEDIA_SESSION_ALL_TYPES when the
// connection is not the session's.
uint32_t TypeOfConnection(RuxClientMediaSession* s, RuxMediaConnection* mc)
{
    // Compares slots and ignores typeToSlot. AddMediaConnection stores a connection at the index
    // of its own type, so the slot found is that type even when other types have been mapped onto
    // it.
    for (uint32_t slot = 0; slot < RUX_CLIENT_MEDIA_SESSION_TYPES; ++slot)
        if (s->connections[slot] == mc)
            return slot;
    return RUX_CLIENT_MEDIA_SESSION_ALL_TYPES;
}

// Sets the value on the RTP session and on the connection together. Both callers leave out -1,
// which in the precedence table means that nothing was set.
void ApplyPrecedence(RuxMediaConnection* mc, int32_t precedence)
{
    RuxRtpSessionSetRtpPrecedence(RuxMediaConnectionGetRtpSession(mc), precedence);
    RuxMediaConnectionSetPrecedence(mc, precedence);
}

// Appends at the newest end of a doubly linked list threaded through the receivers' records; r has
// to be head's own record and must not be linked yet. With A oldest and B newest, linking C makes
// B's next C and C the newest. lruCount is left to the caller, because moving a receiver within
// the list must not change it.
void LinkNewest(RuxClientMediaSession* s, RuxClientReceiverRecord* r, RuxClientReceiver* head)
{
    r->lruPrevious = s->lruNewest;
    r->lruNext = nullptr;
    // In an empty list there is no neighbour to update, and the receiver becomes the oldest as
    // well as the newest.
    if (s->lruNewest)
        RuxClientReceiverGetRecord(s->lruNewest)->lruNext = head;
    else
        s->lruOldest = head;
    s->lruNewest = head;
    r->inLru = true;
}

// Joins the two neighbours, or moves the matching list end when there is none. The record must be
// linked: one with two null neighbours that is not in the list would be taken for the sole
// element, and both ends would be cleared. lruCount stays as it is.
void Unlink(RuxClientMediaSession* s, RuxClientReceiverRecord* r)
{
    if (r->lruPrevious)
        RuxClientReceiverGetRecord(r->lruPrevious)->lruNext = r->lruNext;
    else
        s->lruOldest = r->lruNext;
    if (r->lruNext)
        RuxClientReceiverGetRecord(r->lruNext)->lruPrevious = r->lruPrevious;
    else
        s->lruNewest = r->lruPrevious;
    r->lruPrevious = nullptr;
    r->lruNext = nullptr;
    r->inLru = false;
}

// Under the receivers lock.
void RemoveFromLru(RuxClientMediaSession* s, RuxClientReceiver* receiver)
{
    RuxClientReceiverRecord* r = RuxClientReceiverGetRecord(receiver);
    // A receiver that has not been through UpdateDecoderLruCache is not in the list, and unlinking
    // it would clear both ends and count down for an entry that was not there.
    if (!r->inLru)
        return;
    Unlink(s, r);
    --s->lruCount;
}

// Finds a receiver by its primary or its secondary id, since both keys hold the same object. A
// non-null result carries a reference that the caller must release.
RuxClientReceiver* Lookup(RuxClientMediaSession* s, uint32_t id)
{
    RuxMutexGuard guard(&s->receiversLock);
    auto it = Receivers(s).find(id);
    if (it == Receivers(s).end())
        return nullptr;
    // Taken while the lock is still held. Once it is dropped, another thread may unregister the
    // source and release the map's reference, and the pointer could then be to a freed object.
    RuxClientReceiverAcquire(it->second);
    return it->second;
}

// ---- Registry (under codecLock) ----
RuxConnection* CopyConnection(RuxClientMediaSession* s, RuxMediaConnection* mc, bool remote,
                              RuxConnection* out)
{
    // Copying under the lock lets callers walk the media list afterwards without holding it, while
    // another thread replaces the description. After a non-null result the caller has to destruct
    // the copy.
    RuxMutexGuard guard(&s->codecLock);
    return remote ? RuxMediaConnectionGetRemoteConnection(mc, out)
                  : RuxMediaConnectionGetLocalConnection(mc, out);
}

// The result points into the list of c, so it is valid only while c lives and its list is
// unchanged. The first entry with the payload type wins; a description without a media list gives
// null.
const RuxMedia* FindPayloadType(const RuxConnection* c, uint32_t payloadType)
{
    if (!c->mediaListPresent)
        return nullptr;
    const RuxVector_RuxMedia* list = RuxConnectionGetMediaListConst(c);
    for (size_t i = 0; i < RuxVector_RuxMediaSize(list); ++i)
    {
        const RuxMedia* m = RuxVector_RuxMediaAtConst(list, i);
        if (RuxMediaGetPayloadType(m) == static_cast<int32_t>(payloadType))
            return m;
    }
    return nullptr;
}

// Looks for the retransmission entry that belongs to a media payload type. If the list holds 107
// and an rtx entry 99 associated with 107, asking for 107 finds the entry 99. A null media makes
// it a plain test for existence; otherwise media is constructed only when the result is true.
bool FindRtx(RuxClientMediaSession* s, RuxSourceType type, uint32_t payloadType, RuxMedia* media,
             bool remote)
{
    RuxMediaConnection* mc = ConnectionOfType(s, type);
    if (!mc)
        return false;
    RuxConnection c;
    if (!CopyConnection(s, mc, remote, &c))
        return false;
    bool found = false;
    if (c.mediaListPresent)
    {
        const RuxVector_RuxMedia* list = RuxConnectionGetMediaListConst(&c);
        for (size_t i = 0; !found && i < RuxVector_RuxMediaSize(list); ++i)
        {
            const RuxMedia* m = RuxVector_RuxMediaAtConst(list, i);
            if (!RuxMediaIsRtx(m) || !RuxMediaHasAssociatedPayloadType(m) ||
                RuxMediaGetAssociatedPayloadType(m) != static_cast<int32_t>(payloadType))
                continue;
            // A copy that fails leaves found false, so the loop goes on and the function reports
            // false unless a later match can be copied.
            found = !media || RuxMediaConstructCopy(media, m);
        }
    }
    RuxConnectionDestruct(&c);
    return found;
}
}  // namespace

// ---- Construction and life ----

RuxClientMediaSession* RuxClientMediaSessionConstruct_(
    RuxClientMediaSession* s, const char* canonicalName, const char* sessionName, bool useIce,
    const char* stunServer, RuxTimerManager* timerManager, RuxCryptoPlugIn* cryptoPlugIn,
    RuxAllocator* allocator, void* userData)
{
    // Refused before anything is built, so there is nothing to undo.
    if (!s || !timerManager || !allocator)
        return nullptr;
    // These two fields are set ahead of the build steps because the steps use the allocator and
    // the undo reads useIce.
    s->allocator = allocator;
    s->useIce = useIce;
    for (RuxLogRateLimit* limit : {&s->unknownSourceLog, &s->payloadTypeLog, &s->noExtensionLog,
                                   &s->otherExtensionLog, &s->badExtensionLog, &s->firSecondaryLog,
                                   &s->firUnknownLog, &s->nackSecondaryLog, &s->nackUnknownLog})
        RuxLogRateLimitReset(limit);
    int built = 0;
    // Captures built by reference, so each failure undoes exactly the steps finished by then. A
    // step must raise built only after it has succeeded.
    auto fail = [&]
    {
        DestructParts(s, built);
        return nullptr;
    };
    if (useIce)
    {
        // Up to built = 1 the ICE session is undone by hand, since DestructParts with 0 does
        // nothing. This is why the failures in this block return directly and do not go through
        // fail.
        if (!RuxIceMultimediaSessionConstruct(&s->iceSession, timerManager, allocator))
            return nullptr;
        if (stunServer && !RuxIceMultimediaSessionSetStunServer(&s->iceSession, stunServer, 0))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Bad stun server name");
            RuxIceMultimediaSessionDestruct(&s->iceSession);
            return nullptr;
        }
        RuxIceMultimediaSessionSetOfferer(&s->iceSession, true);
    }
    // Counted as done with or without ICE; the matching case tests useIce itself.
    built = 1;
    const uint32_t rates[2] = {90000, 32000};
    // Both sets have the same handlers and differ in the rate. AddMediaConnection gives set 1 to
    // audio and set 0 to the other types. The handlers find their session with SessionOf, so one
    // set can serve several connections.
    for (int i = 0; i < 2; ++i)
        RuxRtpSessionCallbacksConstruct(&s->rtpCallbacks[i], 1, RuxClientMediaSessionOnRtpReceived,
                                        RuxClientMediaSessionOnRtcpReceived,
                                        RuxClientMediaSessionOnSocketError, nullptr,
                                        RuxClientMediaSessionOnConnectivityDone, timerManager,
                                        RuxTimeFromSeconds(5), rates[i], cryptoPlugIn, allocator);
    built = 2;
    // Starting values: each type has its own slot, no source is started, and -1 marks a precedence
    // as not set.
    for (uint32_t t = 0; t < RUX_CLIENT_MEDIA_SESSION_TYPES; ++t)
    {
        s->connections[t] = nullptr;
        s->typeToSlot[t].store(t);
        s->startedCounts[t] = 0;
        for (int32_t& p : s->precedences[t].byClass) p = -1;
        s->media[t] = nullptr;
    }
    // The configurations have to be complete before RuxRateShaperSetConstruct, which is given the
    // array.
    for (RuxRateShaperConfig& c : s->shaperConfigs) c = RuxRateShaperConfig{};
    s->shaperConfigs[RUX_SOURCETYPE_VIDEO] = kVideoShaper;
    s->shaperConfigs[RUX_SOURCETYPE_APPLICATION] = kDataShaper;
    if (!RuxRateShaperSetConstruct(&s->shaperSet, allocator, timerManager, s, SendShaped,
                                   DropShaped, s->shaperConfigs))
        return fail();
    RuxRateShaperSetSetName(&s->shaperSet, "Video", RUX_SOURCETYPE_VIDEO);
    RuxRateShaperSetSetName(&s->shaperSet, "Data", RUX_SOURCETYPE_APPLICATION);
    built = 3;
    if (!RuxMutexConstruct(&s->sendersLock))
        return fail();
    built = 4;
    if (!RuxMutexConstruct(&s->receiversLock))
        return fail();
    built = 5;
    if (!BuildMaps(s))
        return fail();
    s->lruOldest = nullptr;
    s->lruNewest = nullptr;
    s->lruLimit.store(0);
    s->lruCount = 0;
    built = 6;
    if (!RuxMutexConstruct(&s->codecLock))
        return fail();
    built = 7;
    if (!RuxVector_RuxCodecPlugInInfoConstructDefault(&s->registry, allocator))
        return fail();
    s->decoderThreadPool.store(nullptr);
    built = 8;
    if (!RuxStringConstructCStr(&s->canonicalName, canonicalName ? canonicalName : "", allocator))
        return fail();
    built = 9;
    if (!RuxStringConstructCStr(&s->sessionName, sessionName ? sessionName : "", allocator))
        return fail();
    built = 10;
    if (!RuxEnergyRankerConstruct(&s->sendEnergyRanker, allocator))
        return fail();
    built = 11;
    if (!RuxEnergyRankerConstruct(&s->receiveEnergyRanker, allocator))
        return fail();
    built = 12;
    // The session name is built before the estimator and taken down after it, so the C string
    // passed here stays valid for as long as the estimator exists.
    if (!RuxAbaConstruct(&s->aba, RuxClientMediaSessionOnAbaFeedback,
                         RuxStringCStr(&s->sessionName), s, allocator))
        return fail();
    built = 13;
    if (!RuxRateTrackerConstruct(&s->receiveRateTracker, RuxTimeFromSeconds(1), allocator))
        return fail();
    built = 14;
    if (!RuxCallbackGateConstruct(&s->gate, false, allocator))
        return fail();
    built = 15;
    // The last step that can fail. Its own teardown is not among the numbered cases: Destruct
    // calls RuxClientBandwidthDestruct separately, before DestructParts.
    if (!RuxClientBandwidthConstruct(s, timerManager))
        return fail();
    s->callbacks.encoderCreated.store(nullptr);
    s->callbacks.encoderDestroyed.store(nullptr);
    s->callbacks.decoderCreated.store(nullptr);
    s->callbacks.decoderDestroyed.store(nullptr);
    s->callbacks.mediaReceived.store(nullptr);
    s->callbacks.socketError.store(nullptr);
    s->callbacks.rtpReceived.store(nullptr);
    s->callbacks.nackReceived.store(nullptr);
    s->callbacks.firReceived.store(nullptr);
    s->callbacks.localSourceReleased.store(nullptr);
    s->callbacks.remoteSourceReleased.store(nullptr);
    s->callbacks.rtpSent.store(nullptr);
    s->callbacks.sendFir.store(nullptr);
    s->callbacks.unknownSource.store(nullptr);
    s->callbacks.connectivityFailed.store(nullptr);
    s->userData = userData;
    s->cryptoPlugIn = cryptoPlugIn;
    s->closing.store(false);
    s->stopped.store(false);
    // A default thread id compares equal to no running thread, so outside Stop the comparison in
    // GatePass cannot open a closed gate.
    s->stopThread.store(std::thread::id());
    s->maxSendBandwidth = 100000000;
    s->maxReceiveBandwidth = 100000000;
    s->receiveBandwidthLimit = 100000000;
    s->minReceiveBufferSize.store(65536);
    return s;
}

// The variant without a crypto plug-in; the RTP callbacks are then built with a null one.
RuxClientMediaSession* RuxClientMediaSessionConstruct(
    RuxClientMediaSession* session, const char* canonicalName, const char* sessionName, bool useIce,
    const char* stunServer, RuxTimerManager* timerManager, RuxAllocator* allocator, void* userData)
{
    return RuxClientMediaSessionConstruct_(session, canonicalName, sessionName, useIce, stunServer,
                                           timerManager, nullptr, allocator, userData);
}

RuxClientMediaSession* RuxClientMediaSessionConstructWithCrypto(
    RuxClientMediaSession* session, const char* canonicalName, const char* sessionName, bool useIce,
    const char* stunServer, RuxTimerManager* timerManager, RuxCryptoPlugIn* cryptoPlugIn,
    RuxAllocator* allocator, void* userData)
{
    return RuxClientMediaSessionConstruct_(session, canonicalName, sessionName, useIce, stunServer,
                                           timerManager, cryptoPlugIn, allocator, userData);
}

// Shuts down in a fixed order: the reallocation timer, the gate, the connections, the sources and
// last the shapers. The exchange lets one caller through and a later call returns at once, which
// is why Destruct can call this whether or not the owner has done so already.
void RuxClientMediaSessionStop(RuxClientMediaSession* s)
{
    if (s->stopped.exchange(true))
        return;
    // First, so that no reallocation runs on what the steps below and Destruct take down.
    RuxClientBandwidthStopTimer(s);
    // Dispatches hold the gate while they run, so closing it also waits for packets being
    // delivered on other threads.
    RuxCallbackGateClose(&s->gate);
    // Set once the gate is closed and dispatches on other threads are finished. From here on
    // passes open for this thread alone, so the unregister calls below can still tell the owner
    // about released handles, encoders and decoders.
    s->stopThread.store(std::this_thread::get_id());
    for (RuxMediaConnection* mc : s->connections)
        if (mc)
            RuxMediaConnectionStop(mc);
    // The sources go after the connections have been stopped, so that no stopped connection is
    // asked to deliver to a source that is being released.
    RuxClientMediaSessionUnregisterAllRemoteSources(s);
    RuxClientMediaSessionUnregisterAllLocalSources(s);
    RuxRateShaperSetStop(&s->shaperSet, RUX_RATE_SHAPER_SET_ALL);
    // With the mark removed, later calls made from this thread find the gate closed like those
    // from others.
    s->stopThread.store(std::thread::id());
}

// Stops the session if that has not happened yet, then frees what Stop leaves standing: the
// bandwidth part, the connections and stored media with their memory, and finally the numbered
// parts.
void RuxClientMediaSessionDestruct(RuxClientMediaSession* s)
{
    // Set ahead of Stop, so that packets the shaper still hands back are merely destructed.
    // SendShaped and DropShaped skip the sender lookup once this is true.
    s->closing.store(true);
    RuxClientMediaSessionStop(s);
    RuxClientBandwidthDestruct(s);
    // The connections were constructed with pointers to the session's RTP callbacks, receive rate
    // tracker and ICE session, so they must be gone before DestructParts takes those down. Memory
    // goes back to the allocator with the size it was requested with.
    for (uint32_t slot = 0; slot < RUX_CLIENT_MEDIA_SESSION_TYPES; ++slot)
    {
        if (s->connections[slot])
        {
            RuxMediaConnectionDestruct(s->connections[slot]);
            RuxAllocatorDeallocate(s->allocator, s->connections[slot], sizeof(RuxMediaConnection));
            s->connections[slot] = nullptr;
        }
        if (s->media[slot])
        {
            RuxMediaDestruct(s->media[slot]);
            RuxAllocatorDeallocate(s->allocator, s->media[slot], sizeof(RuxMedia));
            s->media[slot] = nullptr;
        }
    }
    DestructParts(s, 15);
}

// Prepares the same connections for another negotiation while sources, plug-ins and callbacks stay
// registered. The bandwidth timer stays stopped afterwards; ApplyRemoteConnections starts it
// again.
bool RuxClientMediaSessionReset(RuxClientMediaSession* s)
{
    RuxClientBandwidthStopTimer(s);
    for (RuxMediaConnection* mc : s->connections)
        if (mc)
            RuxMediaConnectionStop(mc);
    // Comes after the connections are stopped and before they are reset, so that the restart runs
    // with the new credentials in place.
    if (s->useIce)
        RuxIceMultimediaSessionRegenerateCredentials(&s->iceSession);
    return RuxClientMediaSessionRestartConnections(s);
}

// Ends at the first connection that cannot be reset. The ones before it have been reset by then,
// the ones after it have not, and the estimator keeps its state.
bool RuxClientMediaSessionRestartConnections(RuxClientMediaSession* s)
{
    for (RuxMediaConnection* mc : s->connections)
    {
        if (!mc)
            continue;
        // The event thread copies the local connections (the capabilities a changed source
        // sends) while a call's end resets them here.
        if (!RuxMediaConnectionResetUnder(mc, &s->codecLock))
            return false;
        // With ICE the addresses are filled in right after the reset. OnConnectivityDone fills
        // them again once connectivity has been settled.
        if (s->useIce)
            RuxMediaConnectionFillLocalAddressesUnder(mc, &s->codecLock);
    }
    RuxAbaReset(&s->aba);
    return true;
}

// Role 1 makes this side the offerer and any other value makes it the answerer. The constructor
// starts as offerer; without ICE the call does nothing.
void RuxClientMediaSessionSetIceControlling(RuxClientMediaSession* s, uint32_t role)
{
    if (s->useIce)
        RuxIceMultimediaSessionSetOfferer(&s->iceSession, role == 1);
}

RuxIceMultimediaSession* RuxClientMediaSessionGetIceSession(RuxClientMediaSession* s)
{
    return s->useIce ? &s->iceSession : nullptr;
}

// ---- Callback setters ----
#define RUX_SESSION_SETTER(Name, field, Type)                                        \
    void RuxClientMediaSessionSet##Name##Callback(RuxClientMediaSession* s, Type cb) \
    {                                                                                \
        s->callbacks.field.store(cb);                                                \
    }
// Each setter stores into a field that dispatches load on their own threads, so a callback can be
// replaced while packets arrive. Null switches it off. A dispatch that loaded the previous pointer
// just before still calls that one.
RUX_SESSION_SETTER(EncoderCreated, encoderCreated, RuxClientMediaSessionEncoderCallback)
RUX_SESSION_SETTER(EncoderDestroyed, encoderDestroyed, RuxClientMediaSessionEncoderCallback)
RUX_SESSION_SETTER(DecoderCreated, decoderCreated, RuxClientMediaSessionDecoderCallback)
RUX_SESSION_SETTER(DecoderDestroyed, decoderDestroyed, RuxClientMediaSessionDecoderCallback)
RUX_SESSION_SETTER(MediaReceived, mediaReceived, RuxClientMediaSessionMediaReceivedCallback)
RUX_SESSION_SETTER(SocketError, socketError, RuxClientMediaSessionSocketErrorCallback)
RUX_SESSION_SETTER(RtpReceived, rtpReceived, RuxClientMediaSessionRtpReceivedCallback)
RUX_SESSION_SETTER(NackReceived, nackReceived, RuxClientMediaSessionNackReceivedCallback)
RUX_SESSION_SETTER(FirReceived, firReceived, RuxClientMediaSessionFirReceivedCallback)
RUX_SESSION_SETTER(LocalSourceReleased, localSourceReleased,
                   RuxClientMediaSessionSourceReleasedCallback)
RUX_SESSION_SETTER(RemoteSourceReleased, remoteSourceReleased,
                   RuxClientMediaSessionSourceReleasedCallback)
RUX_SESSION_SETTER(RtpSent, rtpSent, RuxClientMediaSessionRtpSentCallback)
RUX_SESSION_SETTER(SendFir, sendFir, RuxClientMediaSessionSendFirCallback)
RUX_SESSION_SETTER(UnknownSource, unknownSource, RuxClientMediaSessionUnknownSourceCallback)
RUX_SESSION_SETTER(ConnectivityFailed, connectivityFailed,
                   RuxClientMediaSessionConnectivityFailedCallback)
#undef RUX_SESSION_SETTER

void RuxClientMediaSessionCallDecoderCreated(RuxClientMediaSession* s, uint32_t sourceId,
                                             RuxDecoder* decoder, void* handle)
{
    // The pass comes first and the pointer is loaded once into a local. Testing and calling the
    // field itself could read two different values if a setter ran in between. The other Call
    // functions follow the same pattern.
    GatePass pass(s);
    const auto cb = s->callbacks.decoderCreated.load();
    if (pass.open() && cb)
        cb(s, sourceId, decoder, s->userData, handle);
}

void RuxClientMediaSessionCallDecoderDestroyed(RuxClientMediaSession* s, uint32_t sourceId,
                                               RuxDecoder* decoder, void* handle)
{
    // Also reaches the owner while Stop releases receivers, because Stop's own thread passes the
    // closed gate. Owners that pair created with destroyed rely on this.
    GatePass pass(s);
    const auto cb = s->callbacks.decoderDestroyed.load();
    if (pass.open() && cb)
        cb(s, sourceId, decoder, s->userData, handle);
}

bool RuxClientMediaSessionCallMediaReceived(RuxClientMediaSession* s, uint32_t sourceId,
                                            void* handle, uint32_t payloadType, RuxFrameBase* frame)
{
    // The result is the owner's answer. A closed gate or a missing callback gives false, just like
    // a callback that declined the frame.
    GatePass pass(s);
    const auto cb = s->callbacks.mediaReceived.load();
    return pass.open() && cb && cb(s, sourceId, s->userData, handle, payloadType, frame);
}

void RuxClientMediaSessionCallRemoteSourceReleased(RuxClientMediaSession* s, void* handle)
{
    // Hands back the handle the owner passed when registering. In Stop this happens on the
    // stopping thread after the gate was closed, which is the case that stopThread exists for.
    GatePass pass(s);
    const auto cb = s->callbacks.remoteSourceReleased.load();
    if (pass.open() && cb)
        cb(s, handle, s->userData);
}

void RuxClientMediaSessionCallEncoderCreated(RuxClientMediaSession* s, uint32_t sourceId,
                                             RuxEncoder* encoder, void* handle)
{
    GatePass pass(s);
    const auto cb = s->callbacks.encoderCreated.load();
    if (pass.open() && cb)
        cb(s, sourceId, encoder, s->userData, handle);
}

void RuxClientMediaSessionCallEncoderDestroyed(RuxClientMediaSession* s, uint32_t sourceId,
                                               RuxEncoder* encoder, void* handle)
{
    GatePass pass(s);
    const auto cb = s->callbacks.encoderDestroyed.load();
    if (pass.open() && cb)
        cb(s, sourceId, encoder, s->userData, handle);
}

void RuxClientMediaSessionCallLocalSourceReleased(RuxClientMediaSession* s, void* handle)
{
    GatePass pass(s);
    const auto cb = s->callbacks.localSourceReleased.load();
    if (pass.open() && cb)
        cb(s, handle, s->userData);
}

// ---- Media connections ----

RuxMediaConnection* RuxClientMediaSessionAddMediaConnection(RuxClientMediaSession* s,
                                                            const RuxConnection* connection)
{
    // A type that already resolves to a connection is refused, including one mapped onto another
    // type's occupied slot. With application mapped to the video slot and a video connection
    // present, adding an application connection returns null.
    const RuxSourceType type = connection->sourceType;
    if (type >= RUX_CLIENT_MEDIA_SESSION_TYPES || ConnectionOfType(s, type))
        return nullptr;
    auto* mc = static_cast<RuxMediaConnection*>(
        RuxAllocatorAllocate(s->allocator, sizeof(RuxMediaConnection)));
    if (!mc)
        return nullptr;
    const RuxRtpSessionCallbacks* cb = &s->rtpCallbacks[type == RUX_SOURCETYPE_AUDIO ? 1 : 0];
    // A failed construction gives back only the memory; the connection is not destructed, since it
    // was not built.
    if (!RuxMediaConnectionConstruct(
            mc, cb, connection, RuxStringCStr(&s->canonicalName), RuxStringCStr(&s->sessionName), 1,
            s->useIce ? &s->iceSession : nullptr, &s->receiveRateTracker, s, s->allocator))
    {
        RuxAllocatorDeallocate(s->allocator, mc, sizeof(RuxMediaConnection));
        return nullptr;
    }
    // The minimum may have been set before this connection existed, so it is passed on here.
    // SetMinReceiveBufferSize reaches only the connections present at the time of its call.
    RuxMediaConnectionSetMinReceiveBufferSize(mc, s->minReceiveBufferSize.load());
    // Stored before the payload types are assigned, because that step walks the array. Connections
    // added earlier are visited again too; media that already have a retransmission entry are
    // passed over there.
    s->connections[type] = mc;
    RuxClientMediaSessionAssignAllRtxPayloadTypes(s);
    return mc;
}

// Removes what the type is mapped to. When several types share the slot, all of them lose the
// connection. The slot is cleared before the destruction starts, so lookups made after that find
// null and not a connection that is half taken down.
bool RuxClientMediaSessionRemoveMediaConnection(RuxClientMediaSession* s, RuxSourceType type)
{
    if (type >= RUX_CLIENT_MEDIA_SESSION_TYPES)
        return false;
    const uint32_t slot = s->typeToSlot[type].load();
    RuxMediaConnection* mc = s->connections[slot];
    if (!mc)
        return false;
    s->connections[slot] = nullptr;
    RuxMediaConnectionDestruct(mc);
    RuxAllocatorDeallocate(s->allocator, mc, sizeof(RuxMediaConnection));
    return true;
}

RuxMediaConnection* RuxClientMediaSessionGetMediaConnection(RuxClientMediaSession* s,
                                                            RuxSourceType type)
{
    return ConnectionOfType(s, type);
}

// For a type out of range the result is RUX_CLIENT_MEDIA_SESSION_TYPES, one past the last slot, so
// it cannot be mistaken for an index.
uint32_t RuxClientMediaSessionGetConnectionIndex(RuxClientMediaSession* s, RuxSourceType type)
{
    return type < RUX_CLIENT_MEDIA_SESSION_TYPES ? s->typeToSlot[type].load()
                                                 : RUX_CLIENT_MEDIA_SESSION_TYPES;
}

// Changes only the mapping; no connection is moved. The range check on slot is what lets
// ConnectionOfType index the array with the stored value unchecked. Types that share a slot also
// share the decision when the connection is enabled or disabled.
bool RuxClientMediaSessionSetConnectionIndex(RuxClientMediaSession* s, RuxSourceType type,
                                             uint32_t slot)
{
    if (type >= RUX_CLIENT_MEDIA_SESSION_TYPES || slot >= RUX_CLIENT_MEDIA_SESSION_TYPES)
        return false;
    s->typeToSlot[type].store(slot);
    return true;
}

// Gives each remote description to the local connection of its source type and skips those without
// one. Along the way it enables connections whose sources are already started and sets the
// estimator's feedback mode.
void RuxClientMediaSessionApplyRemoteConnections(RuxClientMediaSession* s,
                                                 const RuxVector_RuxConnection* remotes,
                                                 bool updateMedia)
{
    for (size_t i = 0; i < RuxVector_RuxConnectionSize(remotes); ++i)
    {
        const RuxConnection* remote = RuxVector_RuxConnectionAtConst(remotes, i);
        RuxMediaConnection* mc = ConnectionOfType(s, remote->sourceType);
        if (!mc)
            continue;
        {
            // Held only for the change of the description, so that CopyConnection on another
            // thread sees the old or the new one. It is dropped before sendersLock is taken, and
            // the two are not nested here.
            RuxMutexGuard guard(&s->codecLock);
            RuxMediaConnectionSetRemoteConnection(mc, remote, updateMedia);
        }
        // Sources can have been started before the remote description arrived. The sum covers the
        // types that share the slot: with video and application on one slot and counts of 0 and 1,
        // started is 1 and the connection is enabled for the application source.
        uint64_t started = 0;
        {
            RuxMutexGuard guard(&s->sendersLock);
            const uint32_t slot = s->typeToSlot[remote->sourceType].load();
            for (uint32_t t = 0; t < RUX_CLIENT_MEDIA_SESSION_TYPES; ++t)
                if (s->typeToSlot[t].load() == slot)
                    started += s->startedCounts[t];
        }
        if (!RuxMediaConnectionIsEnabled(mc) && started > 0)
            RuxMediaConnectionEnable(mc);
        const uint32_t mode =
            remote->useOldAbaFeedback
                ? 0
                : RuxMediaConnectionGetAbaFeedbackMode(const_cast<RuxConnection*>(remote));
        // The session has a single estimator, so with several remote descriptions the mode from
        // the last one that has a local connection stays in force.
        RuxAbaSetFeedbackMode(&s->aba, mode);
    }
    RuxClientBandwidthStartTimer(s);
}

// Takes only the media list from the description passed in; its other fields are not looked at
// here.
bool RuxClientMediaSessionUpdateConnection(RuxClientMediaSession* s, RuxSourceType type,
                                           const RuxConnection* connection)
{
    RuxMediaConnection* mc = ConnectionOfType(s, type);
    if (!mc)
        return false;
    RuxMutexGuard guard(&s->codecLock);
    return RuxMediaConnectionUpdateConnection(mc, RuxConnectionGetMediaListConst(connection));
}

size_t RuxClientMediaSessionGetMediaConnectionCount(RuxClientMediaSession* s)
{
    size_t n = 0;
    for (RuxMediaConnection* mc : s->connections) n += mc ? 1 : 0;
    return n;
}

// Appends to out and keeps what it already holds. If a copy or a push fails part way, the entries
// appended so far stay in the vector and the result is false.
bool RuxClientMediaSessionGetLocalConnections(RuxClientMediaSession* s,
                                              RuxVector_RuxConnection* out)
{
    // Reserving for all connections up front saves regrowing the vector in the loop.
    if (!RuxVector_RuxConnectionReserve(out, RuxVector_RuxConnectionSize(out) +
                                                 RuxClientMediaSessionGetMediaConnectionCount(s)))
        return false;
    for (RuxMediaConnection* mc : s->connections)
    {
        if (!mc)
            continue;
        RuxConnection c;
        if (!CopyConnection(s, mc, false, &c))
            return false;
        const bool ok = RuxVector_RuxConnectionPushBack(out, &c);
        // The local copy is destructed whether or not the push worked, since it remains this
        // function's to clean up.
        RuxConnectionDestruct(&c);
        if (!ok)
            return false;
    }
    return true;
}

// Media are indexed by source type and not by slot. A second call assigns into the existing
// object, so a pointer from GetMedia stays the same and shows the new content.
bool RuxClientMediaSessionSetMedia(RuxClientMediaSession* s, RuxSourceType type,
                                   const RuxMedia* media)
{
    if (type >= RUX_CLIENT_MEDIA_SESSION_TYPES)
        return false;
    if (s->media[type])
        return RuxMediaAssign(s->media[type], media) != nullptr;
    auto* m = static_cast<RuxMedia*>(RuxAllocatorAllocate(s->allocator, sizeof(RuxMedia)));
    if (!m)
        return false;
    if (!RuxMediaConstructCopy(m, media))
    {
        RuxAllocatorDeallocate(s->allocator, m, sizeof(RuxMedia));
        return false;
    }
    // Stored only after the copy succeeded, because Destruct destructs whatever non-null pointer
    // it finds here.
    s->media[type] = m;
    return true;
}

const RuxMedia* RuxClientMediaSessionGetMedia(RuxClientMediaSession* s, RuxSourceType type)
{
    return type < RUX_CLIENT_MEDIA_SESSION_TYPES ? s->media[type] : nullptr;
}

// Class 3 goes to the connection itself, at once if there is one and otherwise from
// OnConnectivityDone. All four values are kept, and Send picks one for each packet by its
// transport class.
bool RuxClientMediaSessionSetTransportSettings(RuxClientMediaSession* s, RuxSourceType type,
                                               int32_t class0, int32_t class1, int32_t class2,
                                               int32_t class3)
{
    if (type >= RUX_CLIENT_MEDIA_SESSION_TYPES)
        return false;
    s->precedences[type] = RuxClientMediaSessionPrecedences{{class0, class1, class2, class3}};
    RuxMediaConnection* mc = ConnectionOfType(s, type);
    if (class3 != -1 && mc)
        ApplyPrecedence(mc, class3);
    return true;
}

// The value -1 stands both for a query out of range and for a class that was not set.
int32_t RuxClientMediaSessionGetTransportSetting(RuxClientMediaSession* s, RuxSourceType type,
                                                 uint32_t transportClass)
{
    if (type >= RUX_CLIENT_MEDIA_SESSION_TYPES || transportClass > 3)
        return -1;
    return s->precedences[type].byClass[transportClass];
}

void RuxClientMediaSessionSetMinReceiveBufferSize(RuxClientMediaSession* s, uint64_t bytes)
{
    // Stored before the loop, since AddMediaConnection and OnConnectivityDone read it for
    // connections that come or connect later.
    s->minReceiveBufferSize.store(bytes);
    for (RuxMediaConnection* mc : s->connections)
        if (mc)
            RuxMediaConnectionSetMinReceiveBufferSize(mc, bytes);
}

uint64_t RuxClientMediaSessionGetMinReceiveBufferSize(RuxClientMediaSession* s)
{
    return s->minReceiveBufferSize.load();
}

// Reads slot 0 directly and not through typeToSlot, so remapping a type does not change the
// answer.
RuxRtpSession* RuxClientMediaSessionGetVideoRtpSession(RuxClientMediaSession* s)
{
    return s->connections[0] ? RuxMediaConnectionGetRtpSession(s->connections[0]) : nullptr;
}

bool RuxClientMediaSessionHasExtensionHeader(RuxClientMediaSession* s, RuxSourceType type,
                                             uint32_t position)
{
    RuxMediaConnection* mc = ConnectionOfType(s, type);
    return mc && RuxMediaConnectionHasExtensionHeader(mc, position);
}

uint32_t RuxClientMediaSessionGetExtensionHeaderId(RuxClientMediaSession* s, RuxSourceType type,
                                                   uint32_t position)
{
    RuxMediaConnection* mc = ConnectionOfType(s, type);
    return mc ? RuxMediaConnectionGetExtensionHeaderId(mc, position) : 15;
}

bool RuxClientMediaSessionAddDummyExtensionHeaders(RuxClientMediaSession* s, RuxSourceType type,
                                                   RuxRtpHeader* header,
                                                   const RuxDataBuffer* extension)
{
    RuxMediaConnection* mc = ConnectionOfType(s, type);
    return mc && RuxMediaConnectionAddDummyExtensionHeaders(mc, header, extension);
}

// ---- Requests for a remote source ----

bool RuxClientMediaSessionSendFir(RuxClientMediaSession* s, RuxSourceType type, uint32_t id)
{
    RuxMediaConnection* mc = ConnectionOfType(s, type);
    if (!mc)
        return false;
    const auto cb = s->callbacks.sendFir.load();
    // A callback set by the owner takes the request away from RTCP. Without one, only a connection
    // with profile 2 sends it itself, and for other profiles the result is false.
    if (mc->localConnection.profile == 2 && !cb)
        return RuxMediaConnectionSendFir(mc, id);
    GatePass pass(s);
    return pass.open() && cb && cb(s, id);
}

// Body shared by the forwarders below, braces included. It uses the parameter names s and type of
// the function it stands in. Without a connection the result is 0 or false, which for the counters
// looks the same as nothing lost or requested.
#define RUX_SESSION_FORWARD(Name, Call, Result, ...)                               \
    {                                                                              \
        RuxMediaConnection* mc = ConnectionOfType(s, type);                        \
        return mc ? static_cast<Result>(RuxMediaConnection##Call(mc, __VA_ARGS__)) \
                  : static_cast<Result>(0);                                        \
    }
bool RuxClientMediaSessionIsFirPending(
    RuxClientMediaSession* s, RuxSourceType type,
    uint32_t
        id) RUX_SESSION_FORWARD(IsFirPending, IsFirOutstanding, bool,
                                id) bool RuxClientMediaSessionClearFir(RuxClientMediaSession* s,
                                                                       RuxSourceType type,
                                                                       uint32_t id)
    RUX_SESSION_FORWARD(ClearFir, ClearFir, bool,
                        id) bool RuxClientMediaSessionSetNackWindow(RuxClientMediaSession* s,
                                                                    RuxSourceType type, uint32_t id,
                                                                    uint32_t packets)
        RUX_SESSION_FORWARD(SetNackWindow, SetNackTrackerSize, bool, id,
                            packets) bool RuxClientMediaSessionSendNack(RuxClientMediaSession* s,
                                                                        RuxSourceType type,
                                                                        uint32_t id, uint16_t seq)
            RUX_SESSION_FORWARD(
                SendNack, SendNack, bool, id,
                seq) bool RuxClientMediaSessionIsNackPending(RuxClientMediaSession* s,
                                                             RuxSourceType type, uint32_t id,
                                                             uint16_t seq)
                RUX_SESSION_FORWARD(
                    IsNackPending, IsNacking, bool, id,
                    seq) bool RuxClientMediaSessionClearNack(RuxClientMediaSession* s,
                                                             RuxSourceType type, uint32_t id,
                                                             uint16_t seq)
                    RUX_SESSION_FORWARD(
                        ClearNack, ClearNack, bool, id,
                        seq) bool RuxClientMediaSessionClearNacks(RuxClientMediaSession* s,
                                                                  RuxSourceType type, uint32_t id,
                                                                  uint16_t first, uint16_t last)
                        RUX_SESSION_FORWARD(
                            ClearNacks, ClearNacks, bool, id, first,
                            last) bool RuxClientMediaSessionClearNacksBefore(RuxClientMediaSession*
                                                                                 s,
                                                                             RuxSourceType type,
                                                                             uint32_t id,
                                                                             uint16_t seq)
                            RUX_SESSION_FORWARD(ClearNacksBefore, ClearNacksBefore, bool, id,
                                                seq) uint64_t
    RuxClientMediaSessionGetNackedPacketCount(RuxClientMediaSession* s, RuxSourceType type,
                                              uint32_t id)
        RUX_SESSION_FORWARD(GetNackedPacketCount, GetNackCount, uint64_t, id) uint32_t
    RuxClientMediaSessionGetLossFraction(RuxClientMediaSession* s, RuxSourceType type, uint32_t id)
        RUX_SESSION_FORWARD(GetLossFraction, GetLossFraction, uint32_t, id)
#undef RUX_SESSION_FORWARD

    // ---- ABA and bandwidth ----

    uint32_t RuxClientMediaSessionGetAvailableSendBandwidth(RuxClientMediaSession* s)
{
    return RuxAbaGetBandwidth(&s->aba);
}

uint32_t RuxClientMediaSessionGetAvailableReceiveBandwidth(RuxClientMediaSession* s)
{
    return RuxAbaGetRemoteBandwidth(&s->aba);
}

RuxTime RuxClientMediaSessionGetRtt(RuxClientMediaSession* s)
{
    return RuxTimeFromMicroseconds(RuxAbaGetRtt(&s->aba));
}

bool RuxClientMediaSessionSetSendBandwidthIfNoEstimate(RuxClientMediaSession* s, uint32_t bps)
{
    // UINT32_MAX is the estimator's value for no estimate. Holding its mutex over the test and the
    // store makes them one step for others that take the same mutex, so the start value does not
    // replace an estimate that was set in between.
    RuxMutexGuard guard(&s->aba.mutex);
    if (RuxAbaGetBandwidth(&s->aba) != UINT32_MAX)
        return false;
    RuxAbaSetBandwidth(&s->aba, bps);
    return true;
}

RuxAba* RuxClientMediaSessionGetAba(RuxClientMediaSession* s)
{
    return &s->aba;
}

// The pool stays the caller's: the session hands the pointer on and does not free it, so it has to
// outlive its use by the decoders.
void RuxClientMediaSessionSetDecoderThreadPool(RuxClientMediaSession* s, RuxThreadPool* pool)
{
    s->decoderThreadPool.store(pool);
}

RuxThreadPool* RuxClientMediaSessionGetDecoderThreadPool(RuxClientMediaSession* s)
{
    return s->decoderThreadPool.load();
}

RuxEnergyRanker* RuxClientMediaSessionGetSendEnergyRanker(RuxClientMediaSession* s)
{
    return &s->sendEnergyRanker;
}

RuxEnergyRanker* RuxClientMediaSessionGetReceiveEnergyRanker(RuxClientMediaSession* s)
{
    return &s->receiveEnergyRanker;
}

RuxRateShaperSet* RuxClientMediaSessionGetShaperSet(RuxClientMediaSession* s)
{
    return &s->shaperSet;
}

// ---- Codec plug-in registry ----

bool RuxClientMediaSessionRegisterEncoderPlugIn(RuxClientMediaSession* s, const char* name,
                                                const RuxEncoderPlugInOps* ops, void* data)
{
    // Registering does not assign retransmission payload types by itself. AssignAllRtxPayloadTypes
    // reads the registry when a connection is added, or when it is called again.
    RuxMutexGuard guard(&s->codecLock);
    return RuxCodecPlugInInfoRegisterEncoder(&s->registry, name, ops, data);
}

bool RuxClientMediaSessionRegisterDecoderPlugIn(RuxClientMediaSession* s, const char* name,
                                                const RuxDecoderPlugInOps* ops, void* data)
{
    RuxMutexGuard guard(&s->codecLock);
    return RuxCodecPlugInInfoRegisterDecoder(&s->registry, name, ops, data);
}

// Gives the caller a copy, because a pointer into the registry could dangle once a later
// registration moves its elements. A false result means that out was not constructed.
bool RuxClientMediaSessionFindCodecPlugIn(RuxClientMediaSession* s, const char* name, bool create,
                                          RuxCodecPlugInInfo* out)
{
    RuxMutexGuard guard(&s->codecLock);
    RuxCodecPlugInInfo* entry = RuxCodecPlugInInfoFind(&s->registry, name);
    if (!entry && create)
    {
        // Makes an entry that holds just the name, with null decoder operations. It can be found
        // by name from now on, yet HasDecoderPlugIn still answers false for it.
        if (!RuxCodecPlugInInfoRegisterDecoder(&s->registry, name, nullptr, nullptr))
            return false;
        // Searched again because registering reports only success and not where the entry is.
        entry = RuxCodecPlugInInfoFind(&s->registry, name);
    }
    return entry && RuxCodecPlugInInfoConstructCopy(out, entry);
}

bool RuxClientMediaSessionHasDecoderPlugIn(RuxClientMediaSession* s, const char* name)
{
    RuxMutexGuard guard(&s->codecLock);
    const RuxCodecPlugInInfo* entry = RuxCodecPlugInInfoFind(&s->registry, name);
    // An entry can exist for its encoder alone or as a bare name, so being listed is not enough.
    return entry && entry->decoderOps;
}

const RuxEncoderPlugInOps* RuxClientMediaSessionGetEncoderPlugInByMimeType(RuxClientMediaSession* s,
                                                                           const char* name,
                                                                           void** encoderData)
{
    {
        // The block ends before the error is logged, so codecLock is not held during logging. When
        // null is returned, *encoderData is left untouched.
        RuxMutexGuard guard(&s->codecLock);
        const RuxCodecPlugInInfo* entry = RuxCodecPlugInInfoFind(&s->registry, name);
        if (entry && entry->encoderOps)
        {
            *encoderData = entry->encoderData;
            return entry->encoderOps;
        }
    }
    RUX_LOG(RUX_LOG_ERROR, Category(), "No encoder plug-in registered for codec %s", name);
    return nullptr;
}

namespace
{
// The encoder (remote description) or decoder (local description) side for a payload type.
template <typename Ops>
const Ops* LookUpPlugIn(RuxClientMediaSession* s, RuxSourceType type, uint32_t payloadType,
                        RuxMedia* media, void** data, bool encoder)
{
    // Copies the description, finds the payload type in it, then finds the plug-in by that media's
    // name. The encoder flag chooses the description and the log wording while Ops chooses the
    // table, so the two must agree as they do in the two callers. media is constructed and *data
    // written only when the result is non-null.
    RuxMediaConnection* mc = ConnectionOfType(s, type);
    if (!mc)
        return nullptr;
    RuxConnection c;
    if (!CopyConnection(s, mc, encoder, &c))
        return nullptr;
    const Ops* ops = nullptr;
    const RuxMedia* m = FindPayloadType(&c, payloadType);
    // Without a media list nothing has been described yet. The empty branch keeps that case from
    // being logged as an unregistered payload type.
    if (!c.mediaListPresent)
    {
    }
    else if (!m)
    {
        // A decoder is looked up for the payload type a sender put in a packet, which it may do
        // in every packet: once a second with the count.
        if (encoder)
            RUX_LOG(RUX_LOG_ERROR, Category(), "Payload type %u not registered", payloadType);
        else
            RUX_LOG_LIMITED_BY(&s->payloadTypeLog, RUX_LOG_ERROR, Category(),
                               "Payload type %u not registered", payloadType);
    }
    else
    {
        // Kept apart from ops because an entry can exist without operations for the wanted side,
        // for example one made by FindCodecPlugIn. That case returns null with no log line, while
        // a missing entry is logged as an error.
        bool found = false;
        void* entryData = nullptr;
        {
            // Only the table and data pointers leave this block; the entry itself may move once
            // the lock is dropped. CopyConnection has already let go of the same lock, so it is
            // not taken twice.
            RuxMutexGuard guard(&s->codecLock);
            const RuxCodecPlugInInfo* entry =
                RuxCodecPlugInInfoFind(&s->registry, RuxMediaGetNameCStr(m));
            if (entry)
            {
                found = true;
                // The two branches assign pointers of different types to ops, so the one that does
                // not match Ops must be discarded when compiling. A plain if would not compile.
                if constexpr (std::is_same_v<Ops, RuxEncoderPlugInOps>)
                {
                    ops = entry->encoderOps;
                    entryData = entry->encoderData;
                }
                else
                {
                    ops = entry->decoderOps;
                    entryData = entry->decoderData;
                }
            }
        }
        if (!found)
        {
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    encoder ? "No encoder plug-in registered for codec %s"
                            : "No decoder plug-in registered for codec %s",
                    RuxMediaGetNameCStr(m));
        }
        else if (ops && !RuxMediaConstructCopy(media, m))
        {
            // A null result tells the caller that media was not constructed and must not be
            // destructed.
            ops = nullptr;
        }
        else if (ops)
        {
            *data = entryData;
        }
    }
    // m points into this copy, so the copy is destructed only after the log line and the copy into
    // media have used it.
    RuxConnectionDestruct(&c);
    return ops;
}
}  // namespace

// Encoders are chosen from the remote description, which says what the far end accepts, and
// decoders from the local one, which says what this side offered.
const RuxEncoderPlugInOps* RuxClientMediaSessionGetEncoderPlugIn(RuxClientMediaSession* s,
                                                                 RuxSourceType type,
                                                                 uint32_t payloadType,
                                                                 RuxMedia* media,
                                                                 void** encoderData)
{
    return LookUpPlugIn<RuxEncoderPlugInOps>(s, type, payloadType, media, encoderData, true);
}

const RuxDecoderPlugInOps* RuxClientMediaSessionGetDecoderPlugIn(RuxClientMediaSession* s,
                                                                 RuxSourceType type,
                                                                 uint32_t payloadType,
                                                                 RuxMedia* media,
                                                                 void** decoderData)
{
    return LookUpPlugIn<RuxDecoderPlugInOps>(s, type, payloadType, media, decoderData, false);
}

bool RuxClientMediaSessionFindRtxMedia(RuxClientMediaSession* s, RuxSourceType type,
                                       uint32_t payloadType, RuxMedia* media)
{
    return FindRtx(s, type, payloadType, media, false);
}

bool RuxClientMediaSessionFindRemoteRtxMedia(RuxClientMediaSession* s, RuxSourceType type,
                                             uint32_t payloadType, RuxMedia* media)
{
    return FindRtx(s, type, payloadType, media, true);
}

// Works on a copy of the local description in two passes. The first notes the payload types in use
// and strikes out media that already have a retransmission entry; the second appends an entry for
// each remaining medium whose encoder supports it. With 107, 100 and an rtx entry 99 for 107, bits
// 11, 4 and 3 are used, 107 is struck out, and 100 gets the lowest free type, 96.
void RuxClientMediaSessionAssignRtxPayloadTypes(RuxClientMediaSession* s, RuxMediaConnection* mc)
{
    // The encoder's slot 23 is asked without the lock; the list is changed under it.
    RuxConnection c;
    if (!CopyConnection(s, mc, false, &c))
        return;
    if (!c.mediaListPresent)
    {
        RuxConnectionDestruct(&c);
        return;
    }
    RuxVector_RuxMedia* list = RuxConnectionGetMediaList(&c);
    const size_t count = RuxVector_RuxMediaSize(list);
    uint32_t used = 0;  // bit i: payload type 96 + i
    // Sized by the original count, which also bounds both passes. Entries appended later lie
    // beyond it and are not examined, so no retransmission entry is made for another one.
    std::vector<bool> candidate(count, true);
    for (size_t i = 0; i < count; ++i)
    {
        const RuxMedia* m = RuxVector_RuxMediaAtConst(list, i);
        const int32_t pt = RuxMediaGetPayloadType(m);
        // Only 96 to 127 fit the mask, as bits 0 to 31. A value outside would shift by a negative
        // or too large amount, which is undefined.
        if (pt >= 96 && pt <= 127)
            used |= 1u << (pt - 96);
        if (!RuxMediaIsRtx(m) || !RuxMediaHasAssociatedPayloadType(m))
            continue;
        // Searches the whole list because a retransmission entry may stand before or after its
        // medium. Each one strikes out a single candidate that is still open, so two media with
        // the same payload type need two such entries.
        for (size_t j = 0; j < count; ++j)
        {
            if (candidate[j] && RuxMediaGetPayloadType(RuxVector_RuxMediaAtConst(list, j)) ==
                                    RuxMediaGetAssociatedPayloadType(m))
            {
                candidate[j] = false;
                break;
            }
        }
    }
    bool changed = false;
    for (size_t i = 0; i < count; ++i)
    {
        const RuxMedia* m = RuxVector_RuxMediaAtConst(list, i);
        if (!candidate[i] || RuxMediaIsRtx(m) || RuxMediaHasAssociatedPayloadType(m))
            continue;
        void* data = nullptr;
        const RuxEncoderPlugInOps* ops = nullptr;
        {
            RuxMutexGuard guard(&s->codecLock);
            const RuxCodecPlugInInfo* entry =
                RuxCodecPlugInInfoFind(&s->registry, RuxMediaGetNameCStr(m));
            if (entry)
            {
                ops = entry->encoderOps;
                data = entry->encoderData;
            }
        }
        (void)data;
        // Media are skipped when the codec has no registry entry, no encoder, or an encoder
        // without the supportsRtx function. The function is called on operations copied out under
        // the lock.
        if (!ops || !ops->supportsRtx || !ops->supportsRtx(m))
            continue;
        int32_t free = -1;
        // The lowest free bit wins. With bits 0 and 1 taken the loop stops at bit 2 and free is
        // 98; with all 32 taken free stays -1.
        for (int32_t bit = 0; bit < 32 && free < 0; ++bit)
            if (!(used & (1u << bit)))
                free = 96 + bit;
        if (free < 0)
        {
            // An "rtx" media without a payload type would be offered to the far end as -1.
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "No free dynamic payload type for retransmission of %s (payload type %d)",
                    RuxMediaGetNameCStr(m), RuxMediaGetPayloadType(m));
            continue;
        }
        RuxMedia rtx;
        // Running out of memory ends the loop but keeps the entries added before it, which are
        // still written back below.
        if (!RuxMediaConstructRtx(&rtx, free, RuxMediaGetClockRate(m), RuxMediaGetPayloadType(m),
                                  s->allocator))
            break;
        const bool pushed = RuxVector_RuxMediaPushBack(list, &rtx);
        RuxMediaDestruct(&rtx);
        if (!pushed)
            break;
        // The push may have moved the elements; m is not used after it.
        used |= 1u << (free - 96);
        changed = true;
    }
    // The connection is changed once at the end and only if something was added, under the lock
    // that CopyConnection takes to read it.
    if (changed)
    {
        RuxMutexGuard guard(&s->codecLock);
        RuxConnectionSetMediaList(&mc->localConnection, list);
    }
    RuxConnectionDestruct(&c);
}

void RuxClientMediaSessionAssignAllRtxPayloadTypes(RuxClientMediaSession* s)
{
    for (RuxMediaConnection* mc : s->connections)
        if (mc)
            RuxClientMediaSessionAssignRtxPayloadTypes(s, mc);
}

// ---- Remote sources ----

namespace
{
// How entering a source's object under its ids ended.
enum class SourceEntry
{
    // The map now holds the reference the object was created with.
    added,
    duplicate,       // its id is registered already
    secondaryTaken,  // its secondary id is registered already
    failed,          // out of memory
};

// Enters an object under its source id and, when it has one, its secondary id (that entry holds
// a reference of its own). A refused registration leaves nothing registered: the caller frees the
// handle storage on a null result, so no entry may keep an object that would give it back later.
template <typename Map, typename Object, typename Acquire>
SourceEntry EnterUnderSourceIds(Map& map, const RuxSource* source, Object* object, Acquire acquire)
{
    // Stands for the one way to reach the clean-up without an exception, a secondary id that is
    // already in the map. This includes a source whose secondary id equals its own id: the first
    // entry then blocks the second and is removed again.
    SourceEntry result = SourceEntry::secondaryTaken;
    try
    {
        // The first entry takes over the creation reference, so nothing is acquired for it. On a
        // duplicate nothing was inserted, and the entry found belongs to another object that must
        // stay.
        if (!map.emplace(source->id, object).second)
            return SourceEntry::duplicate;
        if (!source->hasSecondaryId)
            return SourceEntry::added;
        if (map.emplace(source->secondaryId, object).second)
        {
            // Acquired only after the insertion worked. Acquiring first would leave one reference
            // too many if emplace threw or found the key taken.
            acquire(object);
            return SourceEntry::added;
        }
    }
    catch (const std::bad_alloc&)
    {
        result = SourceEntry::failed;
    }
    // The pointer is compared because the exception can come from the first emplace, and the entry
    // under this id may then belong to a source registered earlier.
    auto it = map.find(source->id);
    if (it != map.end() && it->second == object)
        map.erase(it);
    return result;
}
}  // namespace

// Creates the receiver outside the lock and holds receiversLock just for the map entries. The
// result is null when the receiver cannot be created, when either id is taken, or when memory runs
// out while entering it.
RuxClientReceiver* RuxClientMediaSessionRegisterRemoteSource(RuxClientMediaSession* s,
                                                             const RuxSource* source, void* handle)
{
    RuxClientReceiver* receiver = RuxClientReceiverCreate(source, s, handle, s->allocator);
    if (!receiver)
        return nullptr;
    const uint32_t id = source->id;
    SourceEntry entry;
    {
        RuxMutexGuard guard(&s->receiversLock);
        entry = EnterUnderSourceIds(Receivers(s), source, receiver, RuxClientReceiverAcquire);
    }
    const bool duplicate = entry == SourceEntry::duplicate;
    const bool secondaryTaken = entry == SourceEntry::secondaryTaken;
    const bool failed = entry == SourceEntry::failed;
    if (duplicate)
        RUX_LOG(RUX_LOG_ERROR, Category(), "Remote source %u already registered.", id);
    else if (secondaryTaken)
        RUX_LOG(RUX_LOG_ERROR, Category(), "Remote source %u already registered.",
                source->secondaryId);
    if (duplicate || secondaryTaken || failed)
    {
        // Never accepted: its destruction gives no handle back.
        RuxClientReceiverRelease(receiver);
        return nullptr;
    }
    // From here on the receiver gives the handle back when it is destroyed. The pointer returned
    // below carries no reference of its own: the map's reference keeps the object alive, and
    // UnregisterRemoteSource drops it.
    RuxClientReceiverAcceptHandle(receiver);
    RUX_LOG(RUX_LOG_INFO, Category(), "Remote source %u registered.",
            source->hasSecondaryId ? source->secondaryId : id);
    return receiver;
}

// Takes the entries out of the map under the lock and releases their references after it. Called
// with a secondary id, it removes that entry alone and the primary one stays registered.
void RuxClientMediaSessionUnregisterRemoteSource(RuxClientMediaSession* s, uint32_t id)
{
    RuxClientReceiver* receiver = nullptr;
    RuxClientReceiver* secondary = nullptr;
    uint32_t secondaryId = 0;
    {
        RuxMutexGuard guard(&s->receiversLock);
        auto& map = Receivers(s);
        auto it = map.find(id);
        if (it == map.end())
        {
            // Unlocked early so that the warning is written without holding up threads that look
            // up receivers.
            guard.Unlock();
            RUX_LOG(RUX_LOG_WARNING, Category(), "Cannot unregister remote source %u. Not found.",
                    id);
            return;
        }
        receiver = it->second;
        map.erase(it);
        // The decoder list holds no reference, so the receiver has to leave it while the map's
        // reference still keeps the object alive.
        RemoveFromLru(s, receiver);
        const RuxSource* source = RuxClientReceiverGetSource(receiver);
        if (source->hasSecondaryId && source->secondaryId != id)
        {
            auto sit = map.find(source->secondaryId);
            // The id may have been taken by another source after this receiver's secondary entry
            // was removed on its own, so the entry is erased only if it still names this receiver.
            if (sit != map.end() && sit->second == receiver)
            {
                secondary = receiver;
                secondaryId = source->secondaryId;
                map.erase(sit);
            }
        }
    }
    if (secondary)
    {
        RuxClientReceiverRelease(secondary);
        RUX_LOG(RUX_LOG_INFO, Category(), "Remote secondary source %u unregistered.", secondaryId);
    }
    RUX_LOG(RUX_LOG_INFO, Category(), "Remote source %u unregistered.", id);
    // The last use of the receiver. Dropping the final reference may destroy it and call the
    // owner, who may call back into the session, so receiversLock must not be held here.
    RuxClientReceiverRelease(receiver);
}

void RuxClientMediaSessionUnregisterAllRemoteSources(RuxClientMediaSession* s)
{
    // Built with the session's allocator, because swapping standard containers whose allocators
    // differ is undefined unless the allocators move along.
    RuxClientMediaSessionReceiverMap taken(
        1, std::hash<uint32_t>(), std::equal_to<uint32_t>(),
        RuxStdAllocator<std::pair<const uint32_t, RuxClientReceiver*>>(s->allocator));
    {
        RuxMutexGuard guard(&s->receiversLock);
        // The swap empties the session's map in one short step, and the releases, which may call
        // the owner, run without the lock. Lookups in the meantime find no receiver.
        taken.swap(Receivers(s));
        while (s->lruOldest) RemoveFromLru(s, s->lruOldest);
        s->lruCount = 0;
    }
    // A receiver with a secondary id appears twice and is released twice, once for the reference
    // of each entry.
    for (auto& [key, receiver] : taken)
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "Remote source %u unregistered.", key);
        RuxClientReceiverRelease(receiver);
    }
}

RuxClientReceiver* RuxClientMediaSessionGetReceiver(RuxClientMediaSession* s, uint32_t id)
{
    return Lookup(s, id);
}

// Tells three cases apart: a receiver with a reference to release, null with *secondary false for
// an unknown id, and null with *secondary true for an id that is only a receiver's secondary one.
// In the last case the reference from Lookup is given back here.
RuxClientReceiver* RuxClientMediaSessionGetPrimaryReceiver(RuxClientMediaSession* s, uint32_t id,
                                                           bool* secondary)
{
    RuxClientReceiver* r = Lookup(s, id);
    if (!r)
    {
        *secondary = false;
        return nullptr;
    }
    if (RuxClientReceiverIsSecondaryId(r, id))
    {
        RuxClientReceiverRelease(r);
        *secondary = true;
        return nullptr;
    }
    return r;
}

// Counts map entries, so a source with a secondary id counts as two.
size_t RuxClientMediaSessionGetReceiverCount(RuxClientMediaSession* s)
{
    RuxMutexGuard guard(&s->receiversLock);
    return Receivers(s).size();
}

// Zero switches the cache off, and the list then stays as it is. No decoder is destroyed here; a
// lower limit takes effect when the next packets arrive.
void RuxClientMediaSessionSetDecoderCacheSize(RuxClientMediaSession* s, uint64_t limit)
{
    s->lruLimit.store(limit);
}

uint64_t RuxClientMediaSessionGetDecoderCacheCount(RuxClientMediaSession* s)
{
    RuxMutexGuard guard(&s->receiversLock);
    return s->lruCount;
}

// Runs for each packet passed to a receiver and marks that receiver as the most recently used.
// With a limit of 2 and A, B in the list, a packet for C takes A out and leaves B, C with the
// count at 2. A packet for B would only move B to the end.
void RuxClientMediaSessionUpdateDecoderLruCache(RuxClientMediaSession* s,
                                                RuxClientReceiver* receiver)
{
    const uint64_t limit = s->lruLimit.load();
    const RuxSourceType type = RuxClientReceiverGetSourceType(receiver);
    // Audio receivers are left out, so they neither take a place in the list nor lose their
    // decoder to it.
    if (limit == 0 || (type != RUX_SOURCETYPE_VIDEO && type != RUX_SOURCETYPE_APPLICATION))
        return;
    RuxClientReceiver* victim = nullptr;
    {
        RuxMutexGuard guard(&s->receiversLock);
        RuxClientReceiverRecord* r = RuxClientReceiverGetRecord(receiver);
        // A receiver unregistered while its packet was on the way stays out: the list holds no
        // reference, so only registered receivers may be in it.
        auto it = Receivers(s).find(RuxClientReceiverGetSourceId(receiver));
        if (it == Receivers(s).end() || it->second != receiver)
            return;
        if (r->inLru)
        {
            // Taken out here and linked in again below as the newest, so the count is unchanged.
            Unlink(s, r);
        }
        else if (s->lruCount >= limit && s->lruOldest)
        {
            // The count stays: the victim leaves as the receiver enters. A limit lowered below
            // the count shrinks the list one eviction per packet.
            victim = s->lruOldest;
            Unlink(s, RuxClientReceiverGetRecord(victim));
            // The list holds no reference, and the victim is used after the lock is dropped.
            // Without this one an unregistration on another thread could free it first.
            RuxClientReceiverAcquire(victim);
            while (s->lruCount > limit && s->lruOldest) RemoveFromLru(s, s->lruOldest);
        }
        else
        {
            ++s->lruCount;
        }
        LinkNewest(s, r, receiver);
    }
    if (!victim)
        return;
    RuxString name;
    if (RuxClientReceiverGetName(victim, &name))
    {
        // The name is the one its sender gave the source: escaped for the line.
        char shown[4 * 128 + 1] = "source";
        if (!RuxStringEmpty(&name))
            RuxTextEscapeForLog(reinterpret_cast<const uint8_t*>(RuxStringData(&name)),
                                RuxStringLength(&name), shown, sizeof shown);
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Decoder cache size of %u exceeded. Destroying decoder for %s.",
                static_cast<unsigned>(limit), shown);
        RuxStringDestruct(&name);
    }
    // Done after receiversLock is released, since destroying a decoder may call out to the owner,
    // who may use the session. Only the decoder goes; the receiver stays registered and enters the
    // list again with its next packet.
    RuxClientReceiverReleaseDecoder(victim);
    RuxClientReceiverRelease(victim);
}

void RuxClientMediaSessionReleaseDecoder(RuxClientMediaSession* s, uint32_t id)
{
    // Here and in the functions that follow, the reference from Lookup keeps the receiver alive
    // through the call without receiversLock being held, and it is released on the way out.
    RuxClientReceiver* r = Lookup(s, id);
    if (!r)
        return;
    RuxClientReceiverReleaseDecoder(r);
    RuxClientReceiverRelease(r);
}

bool RuxClientMediaSessionGetReceiverStatistics(RuxClientMediaSession* s, uint32_t id,
                                                RuxClientReceiverStatistics* out)
{
    RuxClientReceiver* r = Lookup(s, id);
    if (!r)
        return false;
    RuxClientReceiverGetStatistics(r, out);
    RuxClientReceiverRelease(r);
    return true;
}

bool RuxClientMediaSessionGetReceiveMedia(RuxClientMediaSession* s, uint32_t id, RuxMedia* media)
{
    RuxClientReceiver* r = Lookup(s, id);
    if (!r)
        return false;
    const bool ok = RuxClientReceiverGetDecoderCodec(r, media);
    RuxClientReceiverRelease(r);
    return ok;
}

bool RuxClientMediaSessionDecoderControl(RuxClientMediaSession* s, uint32_t id, uint64_t value)
{
    RuxClientReceiver* r = Lookup(s, id);
    if (!r)
        return false;
    const bool ok = RuxClientReceiverDecoderControl(r, value);
    RuxClientReceiverRelease(r);
    return ok;
}

// ---- Receive dispatch ----

namespace
{
// The header extension into the payload; the result never stops the packet.
// The sender decides the header extension of every packet: each kind of finding is logged once a
// second with the count.
bool ParseExtensionHeader(RuxClientMediaSession* s, RuxMediaConnection* mc,
                          const RuxRtpHeader* header, RuxMediaPayload* payload,
                          RuxAllocator* allocator)
{
    // Holds the raw extension while the parser turns its elements into descriptions inside
    // payload, where FeedAba looks for them. A missing extension or another profile counts as
    // success; false means that the buffer could not be made or the block could not be parsed.
    RuxDataBuffer block;
    if (!RuxDataBufferConstruct(&block, 0, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Unable to construct extension header data buffer.");
        return false;
    }
    bool ok = true;
    uint16_t profile = 0;
    const int seq = RuxRtpHeaderGetSequenceNumber(header);
    const unsigned long ts = RuxRtpHeaderGetTimestamp(header);
    const unsigned long ssrc = RuxRtpHeaderGetSsrc(header);
    if (!RuxRtpHeaderGetExtension(header, &profile, &block))
    {
        RUX_LOG_LIMITED_BY(&s->noExtensionLog, RUX_LOG_INFO, Category(),
                           "RTP packet seq=%d ts=%lu from source %lu: no extension header.", seq,
                           ts, ssrc);
    }
    else if (profile != RUX_RTP_EXTENSION_HEADER_PROFILE)
    {
        RUX_LOG_LIMITED_BY(
            &s->otherExtensionLog, RUX_LOG_INFO, Category(),
            "RTP packet seq=%d ts=%lu from source %lu: extension header has unknown type %x.", seq,
            ts, ssrc, static_cast<unsigned>(profile));
    }
    else if (!RuxRtpExtensionHeaderParserParseExtension(&mc->extensionHandlers, &block, payload))
    {
        RUX_LOG_LIMITED_BY(
            &s->badExtensionLog, RUX_LOG_INFO, Category(),
            "RTP packet seq=%d ts=%lu from source %lu: unable to parse extension header.", seq, ts,
            ssrc);
        ok = false;
    }
    RuxDataBufferDestruct(&block);
    return ok;
}

// Puts the packet's data into the payload under the PKT key and adds what the header extension
// yields. On false the payload has already been destructed or was not built, so the caller must
// not touch it; on true the caller destructs it.
bool ConstructPayload(RuxClientMediaSession* s, RuxMediaConnection* mc, const RuxRtpHeader* header,
                      const RuxDataBuffer* data, RuxMediaPayload* payload, RuxAllocator* allocator)
{
    if (!RuxMediaPayloadConstruct(payload, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Unable to construct media payload for received packet");
        return false;
    }
    RuxMediaDescription pkt;
    if (!RuxMediaDescriptionConstructFromDataBuffer(&pkt, RUX_MEDIA_PAYLOAD_KEY_PKT, data))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Unable to construct media description for received packet");
        RuxMediaPayloadDestruct(payload);
        return false;
    }
    const bool inserted =
        RuxMediaPayloadInsertDescription(payload, RUX_MEDIA_PAYLOAD_KEY_PKT, &pkt);
    // The local description is destructed before the result is tested, so both outcomes release
    // it.
    RuxMediaDescriptionDestruct(&pkt);
    if (!inserted)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Unable to insert media description for received packet");
        RuxMediaPayloadDestruct(payload);
        return false;
    }
    // The result is ignored on purpose: the media data can be decoded without the extension. The
    // packet then simply gives the estimator no timing data.
    ParseExtensionHeader(s, mc, header, payload, allocator);
    return true;
}

void FeedAba(RuxClientMediaSession* s, RuxMediaPayload* payload, RuxTime arrival,
             const RuxTransportPacketInfo* info)
{
    RuxMediaDescription* tfr = RuxMediaPayloadGetDescription(payload, RUX_MEDIA_PAYLOAD_KEY_TFR);
    // The value must be exactly two 32-bit words, because the memcpy below copies 8 bytes. Packets
    // without it are not reported to the estimator.
    if (!tfr || RuxMediaDescriptionGetSize(tfr) != 8)
        return;
    uint32_t values[2];
    // Copied and not read through a cast pointer, as the description's bytes need not be aligned
    // for uint32_t.
    std::memcpy(values, RuxMediaDescriptionGetDataConst(tfr), sizeof values);
    RuxMediaDescription* ssq = RuxMediaPayloadGetDescription(payload, RUX_MEDIA_PAYLOAD_KEY_SSQ);
    uint32_t sequence = 0;
    // The sequence number is optional. If it is absent or not 4 bytes long, the estimator gets a
    // null pointer and not a zero that would look like a real number.
    const bool haveSequence = ssq && RuxMediaDescriptionGetSize(ssq) == 4;
    if (haveSequence)
        std::memcpy(&sequence, RuxMediaDescriptionGetDataConst(ssq), 4);
    RuxTfrcExtensionHeader tfrc;
    RuxTfrcExtensionHeaderConstruct(&tfrc, values[0], values[1]);
    const uint64_t rate = RuxRateTrackerGetRateWithTime(&s->receiveRateTracker, arrival);
    RuxAbaRtpPacketReceived(&s->aba, &tfrc, haveSequence ? &sequence : nullptr, arrival,
                            static_cast<uint32_t>(rate), info);
    RuxTfrcExtensionHeaderDestruct(&tfrc);
}
}  // namespace

// Handles a packet in a fixed order: count it, build the payload, feed the estimator, offer it to
// the owner, then pass it to the receiver of its SSRC. The receive rate tracker of the shaper set
// is updated last, whether or not anybody took the packet.
void RuxClientMediaSessionOnRtpReceived(RuxRtpSession* rtpSession, const RuxRtpHeader* header,
                                        const RuxDataBuffer* data, bool packetFlag,
                                        const RuxTransportPacketInfo* info)
{
    RuxMediaConnection* mc = nullptr;
    RuxClientMediaSession* s = SessionOf(rtpSession, &mc);
    if (!s)
        return;
    RuxSourceType type = RuxMediaConnectionGetSourceType(mc);
    // A fixed 28 bytes per packet are added to header and payload, as on the sending side, so the
    // rates can be compared. A 1000-byte payload with a 12-byte header counts as 1040 bytes, or
    // 8320 bits in the tracker.
    const uint64_t size = RuxDataBufferGetLength(data) + RuxRtpHeaderGetLength(header) + 28;
    RuxTime arrival = info ? info->arrivalTime : RUX_TIME_INFINITE;
    // Packets without transport information, or with no arrival time in it, are stamped with the
    // present time so that the rate trackers get a usable value.
    if (arrival == RUX_TIME_INFINITE)
        arrival = RuxTimeGetCurrentMonotonicTime();
    RuxMediaConnectionCountReceivedPacket(mc, header);
    RuxMediaPayload payload;
    if (!ConstructPayload(s, mc, header, data, &payload, s->allocator))
        return;
    // Comes before FeedAba, which reads the rate from the tracker that the connections were given
    // when they were constructed.
    RuxMediaConnectionUpdateRecvBitRate(mc, size, arrival);
    FeedAba(s, &payload, arrival, info);

    // The pass is held for the whole dispatch: Stop waits for it.
    GatePass pass(s);
    // After Stop closed the gate the packet goes no further, though the connection and the
    // estimator have counted it by then. The payload still has to be destructed.
    if (!pass.open())
    {
        RuxMediaPayloadDestruct(&payload);
        return;
    }
    const auto rtpCallback = s->callbacks.rtpReceived.load();
    // A true result from the owner keeps the packet from the receivers, including the unknown
    // source handling. Its size is still counted below.
    const bool consumed = rtpCallback && rtpCallback(s, header, data, packetFlag, s->userData);
    if (!consumed)
    {
        const uint32_t ssrc = RuxRtpHeaderGetSsrc(header);
        // Matches secondary ids as well, so packets on a source's second SSRC reach the same
        // receiver.
        RuxClientReceiver* receiver = Lookup(s, ssrc);
        if (!receiver)
        {
            // The owner may register the source from within the callback, which is why the lookup
            // is repeated when it returns true. If it returns true without registering, the second
            // lookup fails too and the packet is logged as unknown.
            bool created = false;
            {
                // Entered again because Stop may have closed the gate since the outer pass was
                // taken. The outer pass lets the dispatch finish, while this one decides whether a
                // new source may still be announced.
                GatePass unknownPass(s);
                const auto cb = s->callbacks.unknownSource.load();
                created = unknownPass.open() && cb &&
                          cb(s, ssrc, type, RuxRtpHeaderGetPayloadType(header), s->userData);
            }
            if (created)
                receiver = Lookup(s, ssrc);
        }
        if (receiver)
        {
            // The receiver's own type replaces that of the connection, so an application source
            // carried on a shared video connection is counted as application.
            type = RuxClientReceiverGetSourceType(receiver);
            // Comes before the packet is delivered, so a decoder that has to make room is released
            // before this packet can cause another one to be created.
            RuxClientMediaSessionUpdateDecoderLruCache(s, receiver);
            RuxClientReceiverReceivePacket(receiver, header, &payload);
            RuxClientReceiverRelease(receiver);
        }
        else
        {
            RUX_LOG_LIMITED_BY(&s->unknownSourceLog, RUX_LOG_WARNING, Category(),
                               "Packet received for unknown source ID %lu",
                               static_cast<unsigned long>(ssrc));
        }
    }
    RuxRateShaperSetTrackerUpdate(&s->shaperSet, type, 0, size * 8, arrival);
    RuxMediaPayloadDestruct(&payload);
}

namespace
{
// Each entry goes to the primary sender of its SSRC unless the owner's slot 8 consumes it.
void DispatchFir(RuxClientMediaSession* s, const RuxRtcpPsfbFir* fir)
{
    for (size_t i = 0; i < RuxRtcpPsfbFirEntriesSize(fir); ++i)
    {
        const RuxRtcpPsfbFirEntry* entry = RuxRtcpPsfbFirEntriesAt(fir, i);
        bool secondary = false;
        RuxClientSender* sender = RuxClientMediaSessionGetPrimarySender(s, entry->ssrc, &secondary);
        if (!sender)
        {
            RUX_LOG_LIMITED_BY(secondary ? &s->firSecondaryLog : &s->firUnknownLog, RUX_LOG_WARNING,
                               RuxClientSenderGetLogCategory(),
                               secondary ? "Received PSFB FIR for secondary source %lu"
                                         : "Received PSFB FIR for unknown source %lu",
                               static_cast<unsigned long>(entry->ssrc));
            continue;
        }
        bool consumed = false;
        {
            GatePass pass(s);
            // A closed gate ends the whole loop, and the reference to the present sender must be
            // released first.
            if (!pass.open())
            {
                RuxClientSenderRelease(sender);
                return;
            }
            const auto cb = s->callbacks.firReceived.load();
            consumed = cb && cb(s, entry->ssrc, s->userData);
        }
        // The pass has been left by now; only the owner's callback runs inside it. The entry's
        // sequence number goes along to the sender.
        if (!consumed)
            RuxClientSenderProcessFir(sender, entry->seqNr);
        RuxClientSenderRelease(sender);
    }
}

// PID and every packet BLP names go to the primary sender of the media SSRC, each unless the
// owner's slot 7 takes it.
void DispatchNack(RuxClientMediaSession* s, const RuxRtcpRtpfbNack* nack)
{
    bool secondary = false;
    RuxClientSender* sender = RuxClientMediaSessionGetPrimarySender(s, nack->mediaSsrc, &secondary);
    if (!sender)
    {
        RUX_LOG_LIMITED_BY(secondary ? &s->nackSecondaryLog : &s->nackUnknownLog, RUX_LOG_WARNING,
                           RuxClientSenderGetLogCategory(),
                           secondary ? "Received RTP FB NACK for secondary source %lu"
                                     : "Received RTP FB NACK for unknown source %lu",
                           static_cast<unsigned long>(nack->mediaSsrc));
        return;
    }
    // Step 0 is the PID itself and steps 1 to 16 are the bits of BLP, so one message names up to
    // 17 packets. With pid 65535 and blp 3 the sequence numbers are 65535, 0 and 1: the cast to 16
    // bits makes them wrap as RTP numbers do.
    for (uint32_t i = 0; i <= 16; ++i)
    {
        if (i > 0 && !(nack->blp & (1u << (i - 1))))
            continue;
        const uint16_t seq = static_cast<uint16_t>(nack->pid + i);
        bool consumed = false;
        {
            GatePass pass(s);
            // Breaks and does not return, so that the sender is released after the loop.
            if (!pass.open())
                break;
            const auto cb = s->callbacks.nackReceived.load();
            consumed = cb && cb(s, nack->mediaSsrc, seq, s->userData);
        }
        if (!consumed)
            RuxClientSenderProcessNack(sender, seq);
    }
    RuxClientSenderRelease(sender);
}

// Report blocks about our own sources reach their primary senders.
void DispatchReportBlocks(RuxClientMediaSession* s, uint32_t reporter,
                          const RuxVector_RuxRtcpReportBlock* blocks)
{
    // A report can hold blocks about other participants' sources as well. Those without a sender
    // here, and those about a secondary id, are skipped without a log line.
    for (size_t i = 0; i < RuxVector_RuxRtcpReportBlockSize(blocks); ++i)
    {
        const RuxRtcpReportBlock* block = RuxVector_RuxRtcpReportBlockAtConst(blocks, i);
        bool secondary = false;
        RuxClientSender* sender = RuxClientMediaSessionGetPrimarySender(s, block->ssrc, &secondary);
        if (!sender)
            continue;
        RuxClientSenderProcessReceiverReport(sender, reporter, block);
        RuxClientSenderRelease(sender);
    }
}
}  // namespace

void RuxClientMediaSessionOnRtcpReceived(RuxRtpSession* rtpSession,
                                         const RuxRtcpSubpacket* subpacket)
{
    RuxMediaConnection* mc = nullptr;
    RuxClientMediaSession* s = SessionOf(rtpSession, &mc);
    if (!s)
        return;
    // The packet type and then the format decide which member of the subpacket may be read.
    // Combinations not listed are ignored.
    switch (subpacket->type)
    {
        case RUX_RTCP_RTPFB:
            if (subpacket->rtpfb.unk.fmt == RUX_RTCP_RTPFB_NACK)
            {
                DispatchNack(s, &subpacket->rtpfb.nack);
                break;
            }
            if (subpacket->rtpfb.unk.fmt == RUX_RTCP_RTPFB_ABAFB)
            {
                // The estimator takes in the feedback first, because the round trip time and the
                // reallocation that follow are based on its new state. The newer feedback format
                // below goes through the same three steps.
                RuxAbaOldFeedbackReceived(&s->aba, &subpacket->rtpfb.abafb);
                RuxMediaConnectionSetRtt(mc, RuxAbaGetRtt(&s->aba));
                RuxBandwidthReallocationCalculate(s);
            }
            break;
        case RUX_RTCP_PSFB:
            if (subpacket->psfb.unk.fmt == RUX_RTCP_PSFB_FIR)
            {
                DispatchFir(s, &subpacket->psfb.fir);
                break;
            }
            if (subpacket->psfb.unk.fmt != RUX_RTCP_PSFB_AFB)
                break;
            if (subpacket->psfb.afb.unk.afbType == RUX_RTCP_PSFB_AFB_ABAFB)
            {
                RuxAbaFeedbackReceived(&s->aba, &subpacket->psfb.afb.abafb);
                RuxMediaConnectionSetRtt(mc, RuxAbaGetRtt(&s->aba));
                RuxBandwidthReallocationCalculate(s);
            }
            else if (subpacket->psfb.afb.unk.afbType == RUX_RTCP_PSFB_AFB_ALBR)
            {
                // The far end names a bit rate itself, which replaces the send estimate directly;
                // there is no round trip time to pass on.
                RuxAbaSetBandwidth(&s->aba, subpacket->psfb.afb.albr.bitrate);
            }
            break;
        // A sender report has two parts for two parties: the sender information goes to the
        // receiver of that source, and the report blocks go to our senders. The blocks are handled
        // even if no receiver is registered for the reporter.
        case RUX_RTCP_SR:
        {
            bool secondary = false;
            RuxClientReceiver* r =
                RuxClientMediaSessionGetPrimaryReceiver(s, subpacket->sr.ssrc, &secondary);
            if (r)
            {
                RuxClientReceiverProcessSenderReport(r, &subpacket->sr);
                RuxClientReceiverRelease(r);
            }
            DispatchReportBlocks(s, subpacket->sr.ssrc, &subpacket->sr.reportBlocks);
            break;
        }
        case RUX_RTCP_RR:
            DispatchReportBlocks(s, subpacket->rr.ssrc, &subpacket->rr.reportBlocks);
            break;
        default:
            // BYE leaves receivers registered until the owner unregisters them.
            break;
    }
}

void RuxClientMediaSessionOnSocketError(RuxRtpSession* rtpSession, int32_t socketStatus,
                                        bool isRtcp, bool flag)
{
    RuxMediaConnection* mc = nullptr;
    RuxClientMediaSession* s = SessionOf(rtpSession, &mc);
    if (!s)
        return;
    GatePass pass(s);
    const auto cb = s->callbacks.socketError.load();
    if (pass.open() && cb)
        cb(s, RuxSocketStatusGetString(static_cast<RuxSocketStatus>(socketStatus)), isRtcp, flag,
           s->userData);
}

// Finishes setting up a connection once its connectivity checks end. A failure goes to the owner
// if a callback is set, and then nothing else is done; otherwise the steps below run.
void RuxClientMediaSessionOnConnectivityDone(RuxRtpSession* rtpSession, bool success)
{
    RuxMediaConnection* mc = nullptr;
    RuxClientMediaSession* s = SessionOf(rtpSession, &mc);
    if (!s)
        return;
    const uint32_t type = TypeOfConnection(s, mc);
    if (!success)
    {
        const auto cb = s->callbacks.connectivityFailed.load();
        if (cb)
        {
            GatePass pass(s);
            if (pass.open())
                cb(s, type, s->userData);
            return;
        }
    }
    size_t current = 0;
    const uint64_t minimum = s->minReceiveBufferSize.load();
    // The socket buffer is raised to the minimum if it is smaller, and a larger one is left alone.
    if (RuxRtpSessionGetReceiveBufferSize(rtpSession, &current) && current < minimum)
        RuxRtpSessionSetReceiveBufferSize(rtpSession, static_cast<size_t>(minimum));
    // Applies a class 3 precedence that may have been set before the connection existed. The range
    // check is needed because TypeOfConnection returns a value past the table for a connection it
    // does not find.
    if (type < RUX_CLIENT_MEDIA_SESSION_TYPES && s->precedences[type].byClass[3] != -1)
        ApplyPrecedence(mc, s->precedences[type].byClass[3]);
    // From now on SendFrame passes frames to the sender; until then it answers that the source is
    // not connected.
    mc->destinationsSet.store(true);
    RuxMediaConnectionFillLocalAddressesUnder(mc, &s->codecLock);
}

void RuxClientMediaSessionOnAbaFeedback(void* userData, uint32_t echoed, uint32_t delay,
                                        uint32_t receiveRate, uint32_t loss, uint32_t abaRate,
                                        int32_t delayDifference, uint32_t arrivalDifference,
                                        uint32_t kind)
{
    auto* s = static_cast<RuxClientMediaSession*>(userData);
    // The estimator belongs to the session and not to one connection, so its feedback can leave
    // through any of them. Slot 0 is preferred, then the first occupied slot; with none the
    // feedback is dropped.
    RuxMediaConnection* mc = s->connections[0];
    for (uint32_t slot = 1; !mc && slot < RUX_CLIENT_MEDIA_SESSION_TYPES; ++slot)
        mc = s->connections[slot];
    if (!mc)
        return;
    RuxRtpSession* rtp = RuxMediaConnectionGetRtpSession(mc);
    // Kind 1 sends the full feedback, kind 0 the older form without the delay and arrival
    // differences, and kind 2 just the bit rate. Other values send nothing.
    if (kind == 1)
        RuxRtpSessionSendAbaFeedback(rtp, echoed, delay, receiveRate, loss, abaRate,
                                     delayDifference, arrivalDifference);
    else if (kind == 0)
        RuxRtpSessionSendOldAbaFeedback(rtp, echoed, delay, receiveRate, loss, abaRate);
    else if (kind == 2)
        RuxRtpSessionSendAvailableLinkBitrate(rtp, abaRate);
}

// ---- Local sources ----

namespace
{
// The callers hold sendersLock while they use the map, as with Receivers and its lock.
RuxClientMediaSessionSenderMap& Senders(RuxClientMediaSession* s)
{
    return s->senders.Get();
}

// Same contract as Lookup: primary and secondary ids both match, the reference is taken under the
// lock, and the caller releases it.
RuxClientSender* LookupSender(RuxClientMediaSession* s, uint32_t id)
{
    RuxMutexGuard guard(&s->sendersLock);
    auto it = Senders(s).find(id);
    if (it == Senders(s).end())
        return nullptr;
    RuxClientSenderAcquire(it->second);
    return it->second;
}

// Under sendersLock: the started sources of every type mapped to the type's connection slot.
uint64_t StartedOnSlotLocked(RuxClientMediaSession* s, RuxSourceType type)
{
    // Compares slots and not types. With application mapped to the video slot and counts of 1 for
    // video and 0 for application the sum is 1, which keeps the shared connection enabled when the
    // application source stops.
    const uint32_t slot = s->typeToSlot[type].load();
    uint64_t started = 0;
    for (uint32_t t = 0; t < RUX_CLIENT_MEDIA_SESSION_TYPES; ++t)
        if (s->typeToSlot[t].load() == slot)
            started += s->startedCounts[t];
    return started;
}

}  // namespace

// Needs a connection for the source's type beforehand, unlike a remote source. *status says why
// null was returned; a sender that cannot be created and memory that runs out while registering
// share one code.
RuxClientSender* RuxClientMediaSessionRegisterLocalSource(RuxClientMediaSession* s,
                                                          const RuxSource* source, void* handle,
                                                          uint32_t* status)
{
    RuxMediaConnection* mc = ConnectionOfType(s, source->type);
    if (!mc)
    {
        *status = RUX_CLIENT_LOCAL_SOURCE_NO_CONNECTION;
        return nullptr;
    }
    RuxClientSender* sender = RuxClientSenderCreate(source, s, handle, s->allocator);
    if (!sender)
    {
        *status = RUX_CLIENT_LOCAL_SOURCE_NOT_CREATED;
        return nullptr;
    }
    const uint32_t id = source->id;
    SourceEntry entry;
    {
        // Creation is finished before the lock is taken, so that lookups made for sent and
        // received packets wait only for the map entries.
        RuxMutexGuard guard(&s->sendersLock);
        entry = EnterUnderSourceIds(Senders(s), source, sender, RuxClientSenderAcquire);
    }
    const bool duplicate = entry == SourceEntry::duplicate;
    const bool secondaryTaken = entry == SourceEntry::secondaryTaken;
    const bool failed = entry == SourceEntry::failed;
    if (duplicate || secondaryTaken)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Local source %u already registered.",
                duplicate ? id : source->secondaryId);
        *status = RUX_CLIENT_LOCAL_SOURCE_DUPLICATE;
    }
    else if (failed)
    {
        *status = RUX_CLIENT_LOCAL_SOURCE_NOT_CREATED;
    }
    if (duplicate || secondaryTaken || failed)
    {
        // Never accepted: the handle is not given back through slot 9.
        RuxClientSenderRefuseHandle(sender);
        RuxClientSenderRelease(sender);
        return nullptr;
    }
    const char* cname = RuxStringCStr(&s->canonicalName);
    const char* name = RuxStringCStr(&source->name);
    RuxMediaConnectionSetLocalMemberSdesItem(mc, id, 1, cname);
    // Item 1 carries the canonical name and item 2 the source's name, or the canonical name if
    // that is empty. The secondary id gets item 1 as well, so the far end can tie both SSRCs to
    // one participant.
    RuxMediaConnectionSetLocalMemberSdesItem(mc, id, 2, name[0] ? name : cname);
    if (source->hasSecondaryId)
        RuxMediaConnectionSetLocalMemberSdesItem(mc, source->secondaryId, 1, cname);
    // Armed only once the sender is in the map: a refused sender is freed at once and must not
    // stay behind as the threshold's user data.
    RuxClientMediaSessionRegisterSenderThreshold(s, sender);
    *status = RUX_CLIENT_LOCAL_SOURCE_REGISTERED;
    RUX_LOG(RUX_LOG_INFO, Category(), "Local source %u registered.", id);
    // As with receivers, the pointer is kept alive by the map's reference and brings none of its
    // own for the caller to release.
    return sender;
}

// Removes the sender from the map first, so that new lookups miss it, and then takes apart what
// refers to it. The reference of the removed entry is held until the last line, which keeps the
// sender and its source readable throughout.
void RuxClientMediaSessionUnregisterLocalSource(RuxClientMediaSession* s, uint32_t id)
{
    RuxClientSender* sender = nullptr;
    {
        RuxMutexGuard guard(&s->sendersLock);
        auto& map = Senders(s);
        auto it = map.find(id);
        if (it == map.end())
        {
            guard.Unlock();
            RUX_LOG(RUX_LOG_WARNING, Category(), "Cannot unregister local source %u. Not found.",
                    id);
            return;
        }
        sender = it->second;
        map.erase(it);
        const RuxSource* source = RuxClientSenderGetSource(sender);
        if (source->hasSecondaryId && source->secondaryId != id)
        {
            auto second = map.find(source->secondaryId);
            if (second != map.end() && second->second == sender)
            {
                map.erase(second);
                RuxClientSenderRelease(sender);  // the secondary key's reference; one remains
                RUX_LOG(RUX_LOG_INFO, Category(), "Local secondary source %u unregistered.",
                        source->secondaryId);
            }
        }
    }
    RUX_LOG(RUX_LOG_INFO, Category(), "Local source %u unregistered.", id);
    const RuxSource* source = RuxClientSenderGetSource(sender);
    const RuxSourceType type = source->type;
    // The BYE packets go out before the source is stopped below, because that step may disable the
    // connection.
    if (RuxMediaConnection* mc = ConnectionOfType(s, type))
    {
        if (source->hasSecondaryId)
            RuxMediaConnectionSendByeForMember(mc, source->secondaryId, nullptr);
        RuxMediaConnectionSendByeForMember(mc, source->id, nullptr);
    }
    // Packets still queued belong to a sender that is no longer in the map. If the shaper hands
    // one out after this, SendShaped and DropShaped find no sender and just destruct the record.
    RuxRateShaperSetRemoveSource(&s->shaperSet, type, source->id, 0, 0);
    // Only an enabled sender was counted as started, so counting down for another one would stop a
    // type that still has sources running.
    if (RuxClientSenderIsEnabled(sender))
    {
        RuxClientSenderSetEnabled(sender, false);
        // A second sweep, for packets that were fed between the first one and the disabling above.
        RuxRateShaperSetRemoveSource(&s->shaperSet, type, source->id, 0, 0);
        RuxClientMediaSessionOnSourceStopped(s, type);
    }
    RuxClientSenderReleaseEncoder(sender);
    // The threshold keeps the bare sender pointer as its user data, so it must be cleared before
    // the release below can free the sender.
    RuxClientMediaSessionUnregisterSenderThreshold(s, sender);
    RuxClientSenderRelease(sender);
}

void RuxClientMediaSessionUnregisterAllLocalSources(RuxClientMediaSession* s)
{
    RuxClientMediaSessionSenderMap taken(
        1, std::hash<uint32_t>(), std::equal_to<uint32_t>(),
        RuxStdAllocator<std::pair<const uint32_t, RuxClientSender*>>(s->allocator));
    {
        RuxMutexGuard guard(&s->sendersLock);
        taken.swap(Senders(s));
    }
    // A sender with a secondary id is visited once for each entry, and each visit drops that
    // entry's reference. The threshold is cleared on each visit, and so before the last reference
    // can go.
    for (auto& [key, sender] : taken)
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "Local source %u unregistered.", key);
        RuxClientSenderSetEnabled(sender, false);
        RuxClientMediaSessionStopSourceType(s, RuxClientSenderGetSourceType(sender));
        RuxClientSenderReleaseEncoder(sender);
        RuxClientMediaSessionUnregisterSenderThreshold(s, sender);
        RuxClientSenderRelease(sender);
    }
}

RuxClientSender* RuxClientMediaSessionGetSender(RuxClientMediaSession* s, uint32_t id)
{
    return LookupSender(s, id);
}

RuxClientSender* RuxClientMediaSessionGetPrimarySender(RuxClientMediaSession* s, uint32_t id,
                                                       bool* secondary)
{
    RuxClientSender* sender = LookupSender(s, id);
    if (!sender)
    {
        *secondary = false;
        return nullptr;
    }
    // The primary id is compared first, so a sender is returned for its own id whatever the
    // secondary test would say. For a secondary id the reference from the lookup is given back
    // before null is returned.
    if (RuxClientSenderGetSourceId(sender) != id && RuxClientSenderIsSecondaryId(sender, id))
    {
        RuxClientSenderRelease(sender);
        *secondary = true;
        return nullptr;
    }
    return sender;
}

size_t RuxClientMediaSessionGetSenderCount(RuxClientMediaSession* s)
{
    RuxMutexGuard guard(&s->sendersLock);
    return Senders(s).size();
}

void RuxClientMediaSessionStartLocalSource(RuxClientMediaSession* s, uint32_t id,
                                           const RuxSize* resolution, const uint32_t* frameRate)
{
    RuxClientSender* sender = LookupSender(s, id);
    if (!sender)
        return;
    const RuxSourceType type = RuxClientSenderGetSourceType(sender);
    // Size and frame rate are taken for video sources, and a null pointer leaves the present
    // value. This happens outside the enabled test, so calling start on a running source changes
    // its settings.
    if (type == RUX_SOURCETYPE_VIDEO)
    {
        if (resolution)
            RuxClientSenderSetResolution(sender, resolution);
        if (frameRate)
            RuxClientSenderSetFrameRate(sender, *frameRate);
    }
    // Keeps the started count at one per source, however often start is called.
    if (!RuxClientSenderIsEnabled(sender))
    {
        RuxClientSenderSetEnabled(sender, true);
        // A receiver can only begin decoding at a key frame, so the first frame after a start is
        // asked to be one.
        RuxClientSenderForceIntra(sender);
        // Must run before OnSourceStarted raises the count, since the zeros show that no video or
        // application source is running yet. Starting a second one leaves the estimator's startup
        // state alone.
        if (type != RUX_SOURCETYPE_AUDIO &&
            RuxClientMediaSessionGetStartedCount(s, RUX_SOURCETYPE_VIDEO) == 0 &&
            RuxClientMediaSessionGetStartedCount(s, RUX_SOURCETYPE_APPLICATION) == 0)
        {
            // A first video or sharing stream starts ABA's feedback afresh.
            RuxMutexGuard guard(&s->aba.mutex);
            s->aba.startupBegin = 0;
            s->aba.inStartup = true;
        }
        RuxClientMediaSessionOnSourceStarted(s, type);
    }
    RuxClientSenderRelease(sender);
}

void RuxClientMediaSessionStopLocalSource(RuxClientMediaSession* s, uint32_t id)
{
    RuxClientSender* sender = LookupSender(s, id);
    if (!sender)
        return;
    if (RuxClientSenderIsEnabled(sender))
    {
        const RuxSourceType type = RuxClientSenderGetSourceType(sender);
        // Disabled before the queue is emptied, so that the sender does not add new packets behind
        // the sweep. The count goes down last and may pause the shaper and disable the connection.
        RuxClientSenderSetEnabled(sender, false);
        RuxClientSenderForceIntra(sender);
        RuxRateShaperSetRemoveSource(&s->shaperSet, type, RuxClientSenderGetSourceId(sender), 0, 0);
        RuxClientMediaSessionOnSourceStopped(s, type);
    }
    RuxClientSenderRelease(sender);
}

void RuxClientMediaSessionStopAllLocalSources(RuxClientMediaSession* s)
{
    // The senders are collected with references under the lock and stopped after it, because
    // StopSourceType takes sendersLock itself.
    std::vector<RuxClientSender*> senders;
    {
        RuxMutexGuard guard(&s->sendersLock);
        for (auto& [key, sender] : Senders(s))
        {
            RuxClientSenderAcquire(sender);
            senders.push_back(sender);
        }
    }
    for (RuxClientSender* sender : senders)
    {
        RuxClientSenderSetEnabled(sender, false);
        RuxClientMediaSessionStopSourceType(s, RuxClientSenderGetSourceType(sender));
        RuxClientSenderRelease(sender);
    }
}

// Enables the type's connection if needed and counts the source. Both happen under sendersLock, so
// a stop on another thread cannot see the old count and disable the connection that was just
// enabled.
void RuxClientMediaSessionOnSourceStarted(RuxClientMediaSession* s, RuxSourceType type)
{
    if (type >= RUX_CLIENT_MEDIA_SESSION_TYPES)
        return;
    {
        RuxMutexGuard guard(&s->sendersLock);
        RuxMediaConnection* mc = ConnectionOfType(s, type);
        if (mc && !RuxMediaConnectionIsEnabled(mc))
            RuxMediaConnectionEnable(mc);
        // The shaper's statistics start afresh with the first source of a type; further sources
        // join the running figures.
        if (s->startedCounts[type] == 0)
            RuxRateShaperSetResetStats(&s->shaperSet, type);
        ++s->startedCounts[type];
    }
    // Called after sendersLock is dropped, as the lookups of senders and started counts take that
    // lock.
    RuxBandwidthReallocationCalculate(s);
}

void RuxClientMediaSessionOnSourceStopped(RuxClientMediaSession* s, RuxSourceType type)
{
    if (type >= RUX_CLIENT_MEDIA_SESSION_TYPES)
        return;
    bool stillStarted = false;
    {
        RuxMutexGuard guard(&s->sendersLock);
        // StopSourceType may already have set the count to zero. Without this test the count,
        // added up as an unsigned number, would wrap to a huge value and the type would look
        // started from then on.
        if (s->startedCounts[type] > 0)
            --s->startedCounts[type];
        // The shaper belongs to the type, so the type's own count decides here. The connection can
        // be shared and is disabled only when no type on its slot has a source left.
        if (s->startedCounts[type] == 0)
            RuxRateShaperSetPause(&s->shaperSet, type);
        RuxMediaConnection* mc = ConnectionOfType(s, type);
        if (mc && StartedOnSlotLocked(s, type) == 0)
            RuxMediaConnectionDisable(mc);
        stillStarted = s->startedCounts[type] > 0;
    }
    // When the last source of the type has stopped, there is no sender of it left to divide
    // bandwidth among.
    if (stillStarted)
        RuxBandwidthReallocationCalculate(s);
}

// Drops the type's whole count in one step, where OnSourceStopped takes away one source. The loops
// that stop or unregister all senders use it; calling it again for the same type leaves the count
// at zero.
void RuxClientMediaSessionStopSourceType(RuxClientMediaSession* s, RuxSourceType type)
{
    if (type >= RUX_CLIENT_MEDIA_SESSION_TYPES)
        return;
    RuxMutexGuard guard(&s->sendersLock);
    s->startedCounts[type] = 0;
    if (RuxMediaConnection* mc = ConnectionOfType(s, type))
        RuxMediaConnectionDisable(mc);
    RuxRateShaperSetPause(&s->shaperSet, type);
}

uint64_t RuxClientMediaSessionGetStartedCount(RuxClientMediaSession* s, RuxSourceType type)
{
    if (type >= RUX_CLIENT_MEDIA_SESSION_TYPES)
        return 0;
    RuxMutexGuard guard(&s->sendersLock);
    return s->startedCounts[type];
}

uint64_t RuxClientMediaSessionGetStartedCountOfConnection(RuxClientMediaSession* s,
                                                          RuxSourceType type)
{
    if (type >= RUX_CLIENT_MEDIA_SESSION_TYPES)
        return 0;
    RuxMutexGuard guard(&s->sendersLock);
    return StartedOnSlotLocked(s, type);
}

// ---- Sender forwarders ----

bool RuxClientMediaSessionSelectCodec(RuxClientMediaSession* s, uint32_t id, const RuxMedia* codec)
{
    RuxClientSender* sender = LookupSender(s, id);
    if (!sender)
        return false;
    const bool ok = RuxClientSenderSelectCodec(sender, codec);
    RuxClientSenderRelease(sender);
    return ok;
}

void RuxClientMediaSessionReleaseEncoder(RuxClientMediaSession* s, uint32_t id)
{
    RuxClientSender* sender = LookupSender(s, id);
    if (!sender)
        return;
    RuxClientSenderReleaseEncoder(sender);
    RuxClientSenderRelease(sender);
}

// Checks sender, connection and connectivity in that order and gives each its own code. Once all
// three are there the sender's own result is returned, and 0 means the frame was accepted, which
// is what TrySendFrame tests for.
int32_t RuxClientMediaSessionSendFrame(RuxClientMediaSession* s, uint32_t id, RuxFrameBase* frame)
{
    RuxClientSender* sender = LookupSender(s, id);
    if (!sender)
        return RUX_CLIENT_SEND_FRAME_NO_SENDER;
    int32_t result = 0;
    RuxMediaConnection* mc = ConnectionOfType(s, RuxClientSenderGetSourceType(sender));
    if (!mc)
        result = RUX_CLIENT_SEND_FRAME_NO_CONNECTION;
    else if (!mc->destinationsSet.load())
        result = RUX_CLIENT_SEND_FRAME_NOT_CONNECTED;
    else
        result = RuxClientSenderSendFrame(sender, frame);
    RuxClientSenderRelease(sender);
    return result;
}

bool RuxClientMediaSessionTrySendFrame(RuxClientMediaSession* s, uint32_t id, RuxFrameBase* frame)
{
    return RuxClientMediaSessionSendFrame(s, id, frame) == 0;
}

uint32_t RuxClientMediaSessionGetMaxEncodeBitRateSource(RuxClientMediaSession* s, uint32_t id)
{
    RuxClientSender* sender = LookupSender(s, id);
    // An unknown source gives UINT32_MAX, meaning no limit known, while the frame rate query below
    // gives 0 in that case.
    if (!sender)
        return UINT32_MAX;
    const uint32_t rate = RuxClientSenderGetMaxBitRate(sender);
    RuxClientSenderRelease(sender);
    return rate;
}

uint32_t RuxClientMediaSessionGetEncoderFrameRate(RuxClientMediaSession* s, uint32_t id)
{
    RuxClientSender* sender = LookupSender(s, id);
    if (!sender)
        return 0;
    const uint32_t rate = RuxClientSenderGetEncoderFrameRate(sender);
    RuxClientSenderRelease(sender);
    return rate;
}

bool RuxClientMediaSessionIsSenderActive(RuxClientMediaSession* s, uint32_t id)
{
    RuxClientSender* sender = LookupSender(s, id);
    if (!sender)
        return false;
    const bool active = RuxClientSenderIsActive(sender);
    RuxClientSenderRelease(sender);
    return active;
}

void RuxClientMediaSessionSetServerParams(RuxClientMediaSession* s, uint32_t id,
                                          const RuxSize* minResolution,
                                          const RuxSize* maxResolution, uint32_t minFrameRate,
                                          uint32_t maxFrameRate, uint32_t minPixelRate,
                                          uint32_t maxPixelRate, uint32_t minBandwidth,
                                          uint32_t maxBandwidth)
{
    // Uses the primary lookup, so a secondary id is treated like an unknown one, and sources other
    // than video are left unchanged.
    bool secondary = false;
    RuxClientSender* sender = RuxClientMediaSessionGetPrimarySender(s, id, &secondary);
    if (!sender)
        return;
    if (RuxClientSenderGetSourceType(sender) == RUX_SOURCETYPE_VIDEO)
        RuxClientSenderSetServerParams(sender, minResolution, maxResolution, minFrameRate,
                                       maxFrameRate, minPixelRate, maxPixelRate, minBandwidth,
                                       maxBandwidth);
    RuxClientSenderRelease(sender);
}

void RuxClientMediaSessionSetSourceName(RuxClientMediaSession* s, uint32_t id, const char* name)
{
    bool secondary = false;
    RuxClientSender* sender = RuxClientMediaSessionGetPrimarySender(s, id, &secondary);
    if (!sender)
        return;
    // Updates the same member item that RegisterLocalSource filled in. The source's stored name is
    // not changed here.
    if (RuxMediaConnection* mc = ConnectionOfType(s, RuxClientSenderGetSourceType(sender)))
        RuxMediaConnectionSetLocalMemberSdesItem(mc, id, 2, name);
    RuxClientSenderRelease(sender);
}

// ---- Shaped sending ----

namespace
{
RuxLogCategory SenderCategory()
{
    return RuxClientSenderGetLogCategory();
}

// Two separate number ranges: the kDrop values tag a packet for the shaper and tell new from
// retransmitted, while the kCategory values select a rate tracker. That kDropRetransmission and
// kCategorySent are both 2 has no meaning. Tracker 0 counts received traffic, as OnRtpReceived
// uses it.
constexpr uint32_t kDropNew = 1;
constexpr uint32_t kDropRetransmission = 2;
constexpr uint32_t kCategoryRetransmitted = 1;
constexpr uint32_t kCategorySent = 2;
constexpr uint32_t kCategoryOffered = 8;
constexpr uint32_t kCategoryTotalSent = 9;

// A class or type out of range gives -1, the same as a class for which no precedence was set.
int32_t PrecedenceOf(RuxClientMediaSession* s, RuxSourceType type, uint32_t transportClass)
{
    return type < RUX_CLIENT_MEDIA_SESSION_TYPES && transportClass < 4
               ? s->precedences[type].byClass[transportClass]
               : -1;
}

// Protected media packets carry a FEC list too, so the flag alone does not tell; a FEC packet is
// one that also uses the sender's secondary SSRC. SendRtpPacket clears the flag, so this has to be
// asked beforehand and the answer passed on.
bool IsFecRecord(const RuxMediaConnectionOutgoingPacket* p, RuxClientSender* sender)
{
    return p->callerFlag && RuxClientSenderIsSecondaryId(sender, p->header.ssrc);
}

// Under sendersLock: the packet left the shaper (sent or dropped).
void UnqueueLocked(RuxClientSender* sender, const RuxMediaConnectionOutgoingPacket* p, bool fec)
{
    // Undoes what Send recorded when the shaper accepted the packet. The tests must match those
    // there, or the key frame count and the queued marks would drift. FEC packets are not marked
    // as queued, so there is no mark to remove.
    if (p->keyFrame)
        RuxClientSenderDecrementQueuedIntraCount(sender);
    if (!fec)
        RuxClientSenderSetPacketQueued(sender, static_cast<uint16_t>(p->callerValue), false);
}

bool SendRtpPacket(RuxClientMediaSession* s, RuxClientSender* sender,
                   RuxMediaConnectionOutgoingPacket* p, uint32_t dropCategory, RuxTime now,
                   bool fec)
{
    // The number the sender keeps the packet under. The header's own sequence number is logged
    // separately and can differ from it.
    const uint16_t seq = static_cast<uint16_t>(p->callerValue);
    if (p->keyFrame)
        RuxClientSenderSetLastIntraTime(sender, now);
    if (dropCategory == kDropRetransmission)
        RuxClientSenderSetPacketRetransmitTime(sender, seq, now);
    if (fec && p->hasFecList)
    {
        // The FEC payload is encoded only now, so a dropped FEC packet costs nothing.
        if (RuxList_RuxSharedPtr_RuxUlpFecPacketSize(&p->fecPackets) == 1)
        {
            const RuxUlpFecPacket* packet = RuxSharedPtr_RuxUlpFecPacketGet(
                RuxList_RuxSharedPtr_RuxUlpFecPacketFront(&p->fecPackets));
            if (!packet || !RuxUlpFecPacketEncodePayload(
                               packet, &p->payload, RuxClientSenderGetRecord(sender)->allocator))
            {
                RUX_LOG(RUX_LOG_ERROR, SenderCategory(), "Failed to send shaped RTP packet");
                return false;
            }
        }
        // The list served only to produce this payload. With it cleared, the send below passes
        // null and takes the branch without the sender's mutex.
        RuxList_RuxSharedPtr_RuxUlpFecPacketClear(&p->fecPackets);
        p->hasFecList = false;
        p->callerFlag = false;
    }
    auto send = [&]
    {
        return RuxMediaConnectionSendRtp(
            p->mediaConnection, &p->header, p->hasExtension ? &p->extension : nullptr, &p->payload,
            p->sampleTime, p->precedence, &s->aba, p->hasFecList ? &p->fecPackets : nullptr);
    };
    size_t sent = 0;
    if (p->hasFecList)
    {
        // A protected media packet brings its group's FEC packet up to date as it leaves, while
        // the encoder's thread may be adding the group's next packets to that FEC packet under
        // the sender's mutex.
        RuxMutexGuard guard(&RuxClientSenderGetRecord(sender)->mutex);
        sent = send();
    }
    else
    {
        sent = send();
    }
    // Nothing was sent, so the trackers and the sender's byte count are left as they are.
    if (sent == 0)
    {
        RUX_LOG(RUX_LOG_ERROR, SenderCategory(), "Failed to send shaped RTP packet");
        return false;
    }
    RuxClientMediaSessionTrackSentPacket(s, sent * 8, p->sourceType, dropCategory, now);
    // The sent size includes the 28 bytes per packet that the rates count, and the sender's total
    // leaves them out: 1040 sent adds 1012. The test keeps a smaller size from wrapping below
    // zero.
    RuxClientSenderAddRtpBytes(sender, static_cast<uint32_t>(sent > 28 ? sent - 28 : 0));
    return true;
}
}  // namespace

void RuxClientMediaSessionTrackSentPacket(RuxClientMediaSession* s, uint64_t bits,
                                          RuxSourceType type, uint32_t dropCategory, RuxTime time)
{
    // A retransmission is counted under three trackers: retransmitted, sent and the session total.
    // A new packet goes to the last two, so the sent rate already contains the retransmitted one
    // and the two must not be added.
    if (dropCategory == kDropRetransmission)
        RuxRateShaperSetTrackerUpdate(&s->shaperSet, type, kCategoryRetransmitted, bits, time);
    RuxRateShaperSetTrackerUpdate(&s->shaperSet, type, kCategorySent, bits, time);
    RuxRateShaperSetTrackerUpdate(&s->shaperSet, RUX_RATE_SHAPER_SET_ALL, kCategoryTotalSent, bits,
                                  time);
}

uint32_t RuxClientMediaSessionGetSendBitRate(RuxClientMediaSession* s, RuxSourceType type)
{
    return static_cast<uint32_t>(RuxRateShaperSetTrackerGetRate(&s->shaperSet, type, kCategorySent,
                                                                RuxTimeGetCurrentMonotonicTime()));
}

namespace
{
// A share whose "Data" queue holds this many frames waits for it to drain.
constexpr uint64_t kShareQueuedFramesLimit = 2;
}  // namespace

void RuxClientMediaSessionRegisterSenderThreshold(RuxClientMediaSession* s, RuxClientSender* sender)
{
    // Only application sources are suspended by queue length. The threshold stores the sender
    // without a reference, which is why unregistering clears it before the release.
    if (RuxClientSenderGetSourceType(sender) != RUX_SOURCETYPE_APPLICATION)
        return;
    RuxRateShaperSetRegisterThreshold(&s->shaperSet, RUX_SOURCETYPE_APPLICATION,
                                      RUX_RATE_SHAPER_THRESHOLD_FRAMES, kShareQueuedFramesLimit,
                                      RuxClientMediaSessionOnShaperThreshold, sender);
}

void RuxClientMediaSessionUnregisterSenderThreshold(RuxClientMediaSession* s,
                                                    RuxClientSender* sender)
{
    RuxRateShaperSetResetThreshold(&s->shaperSet, RuxClientSenderGetSourceType(sender),
                                   RUX_RATE_SHAPER_NUM_THRESHOLDS);
}

// Called when the number of queued frames passes the limit and again when it has fallen back; the
// sender is suspended in the first case and resumed in the second.
void RuxClientMediaSessionOnShaperThreshold(void* sender, uint32_t /*threshold*/, bool crossed)
{
    RuxClientSenderSetSuspended(static_cast<RuxClientSender*>(sender), crossed ? 1 : 0);
}

namespace
{
uint32_t RateNow(RuxClientMediaSession* s, RuxSourceType type, uint32_t category, RuxTime now)
{
    const uint64_t rate = RuxRateShaperSetTrackerGetRate(&s->shaperSet, type, category, now);
    // Limits the rate to the largest 32-bit value. A plain cast would wrap, so that a rate of
    // 4294967301 would be reported as 5.
    return rate > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rate);
}
}  // namespace

void RuxClientMediaSessionGetSendStatistics(RuxClientMediaSession* s, RuxSourceType type,
                                            uint32_t which, uint32_t kind, uint32_t* available,
                                            uint32_t* target, uint32_t* offered,
                                            uint32_t* retransmitted, uint32_t* sent,
                                            uint32_t* queueFigure)
{
    *available = *target = *offered = *retransmitted = *sent = *queueFigure = 0;
    // The trackers answer slot 5 and above from the total tracker: not a type's figures.
    if (type >= RUX_CLIENT_MEDIA_SESSION_TYPES)
        return;
    // One time for all three trackers, so the offered, retransmitted and sent rates refer to the
    // same moment.
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    *available = RuxRateShaperSetGetAvailableBandwidth(&s->shaperSet, type);
    *target = RuxClientMediaSessionGetTargetBitRateOfType(s, type);
    *offered = RateNow(s, type, kCategoryOffered, now);
    *retransmitted = RateNow(s, type, kCategoryRetransmitted, now);
    *sent = RateNow(s, type, kCategorySent, now);
    // The queue query fills these as well, but this function reports only the queue figure.
    uint32_t packets = 0;
    uint32_t dropped = 0;
    int32_t level = 0;
    RuxRateShaperSetGetQueueStats(&s->shaperSet, type, RUX_RATE_SHAPER_QUEUE_NORM, which, kind,
                                  queueFigure, &packets, &dropped, &level);
}

uint32_t RuxClientMediaSessionGetQueueStats(RuxClientMediaSession* s, RuxSourceType type,
                                            uint32_t queueIndex, uint32_t which, uint32_t kind,
                                            uint32_t* delay, uint32_t* packets,
                                            uint32_t* droppedCount, int32_t* dropLevel)
{
    *delay = *packets = *droppedCount = 0;
    *dropLevel = 0;
    // A queue capacity of 0 marks a type without a shaper. The outputs were zeroed first, so the
    // caller reads zeros along with either refusal code.
    if (type >= RUX_CLIENT_MEDIA_SESSION_TYPES || s->shaperConfigs[type].queueCapacity == 0)
        return RUX_CLIENT_QUEUE_STATS_NO_SHAPER;
    // The shaper asserts on a queue index it does not have.
    if (queueIndex >= RUX_RATE_SHAPER_NUM_QUEUES || which > 1)
        return RUX_CLIENT_QUEUE_STATS_BAD_QUERY;
    RuxRateShaperSetGetQueueStats(&s->shaperSet, type, queueIndex, which, kind, delay, packets,
                                  droppedCount, dropLevel);
    return RUX_CLIENT_QUEUE_STATS_READ;
}

// Sends audio directly and puts the other types into the shaper. The result is the number of bytes
// sent for audio and the counted size for a packet accepted into a queue, which may still be
// dropped later. 0 means that the packet was neither sent nor queued.
uint32_t RuxClientMediaSessionSend(RuxClientMediaSession* s, RuxSourceType type,
                                   const RuxRtpHeader* header, const RuxDataBuffer* extension,
                                   const RuxDataBuffer* payload,
                                   const RuxList_RuxSharedPtr_RuxUlpFecPacket* fecPackets,
                                   RuxTime sendTime, bool isIntra, uint32_t transportClass,
                                   uint8_t /*priority*/, uint16_t sequenceNumber)
{
    if (type >= RUX_CLIENT_MEDIA_SESSION_TYPES)
        return 0;
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    // An infinite send time marks a retransmission. The mark travels in the packet record, where
    // SendShaped reads it again as the sample time.
    const bool retransmission = sendTime == RUX_TIME_INFINITE;
    const uint64_t size = RuxDataBufferGetLength(payload) + RuxRtpHeaderGetLength(header) + 28;
    const int32_t precedence = PrecedenceOf(s, type, transportClass);
    RuxMediaConnection* mc = ConnectionOfType(s, type);
    // An application source without its own connection is sent over the video connection. The type
    // stays application, so its shaper, precedences and trackers still apply.
    if (!mc && type == RUX_SOURCETYPE_APPLICATION)
    {
        mc = ConnectionOfType(s, RUX_SOURCETYPE_VIDEO);
        if (!mc)
        {
            RUX_LOG(RUX_LOG_DEBUG, SenderCategory(),
                    "Media connection not found for source type %u", type);
            return 0;
        }
    }
    if (!mc)
        return 0;
    RuxClientSender* sender = LookupSender(s, header->ssrc);
    if (!sender)
        return 0;
    // The offered rate shows what the sources produce. It is counted before the shaper can refuse
    // the packet, and retransmissions are left out because their data was counted the first time.
    if (!retransmission)
        RuxRateShaperSetTrackerUpdate(&s->shaperSet, type, kCategoryOffered, size * 8, now);
    uint32_t result = 0;
    // Audio does not wait in a queue, so sending and counting both happen within this call.
    if (type == RUX_SOURCETYPE_AUDIO)
    {
        RuxClientSenderAddRtpBytes(sender, static_cast<uint32_t>(RuxDataBufferGetLength(payload) +
                                                                 RuxRtpHeaderGetLength(header)));
        const size_t sent = RuxMediaConnectionSendRtp(
            mc, header, extension, payload, sendTime, precedence, &s->aba,
            const_cast<RuxList_RuxSharedPtr_RuxUlpFecPacket*>(fecPackets));
        if (sent != 0)
            RuxClientMediaSessionTrackSentPacket(
                s, sent * 8, type, retransmission ? kDropRetransmission : kDropNew, now);
        result = static_cast<uint32_t>(sent);
    }
    else
    {
        RuxMediaConnectionOutgoingPacket* p = RuxMediaConnectionOutgoingPacketConstruct(
            mc, type, header, extension, payload, nullptr, nullptr, header->ssrc, sendTime,
            precedence, isIntra, fecPackets != nullptr, fecPackets, sequenceNumber, s->allocator);
        if (p)
        {
            // Held from before the feed until the packet is marked as queued. The shaper may hand
            // the packet out on another thread at once, and UnqueueLocked needs the same lock
            // there, so the mark cannot be removed before it has been set.
            RuxMutexGuard guard(&s->sendersLock);
            // Worked out before the feed. An accepted packet belongs to the shaper, so the steps
            // after it use the function's own arguments and not p.
            const bool fec = IsFecRecord(p, sender);
            // The shaper queue is the packet's transport class (the encoder's shaper queue, 2
            // for retransmissions), never its priority: priorities run to 7 where the shaper has
            // three queues, and an intra start's priority 0 would put the frame's parameter sets
            // in the queue released last, behind the slices that need them.
            const uint32_t queue = std::min<uint32_t>(transportClass, RUX_RATE_SHAPER_QUEUE_HIGH);
            const bool accepted = RuxRateShaperSetFeed(
                &s->shaperSet, type, p, size, header->timestamp, header->sequenceNumber, queue,
                static_cast<uint8_t>(retransmission ? kDropRetransmission : kDropNew),
                header->ssrc);
            if (accepted)
            {
                if (isIntra)
                    RuxClientSenderIncrementQueuedIntraCount(sender);
                if (!fec)
                    RuxClientSenderSetPacketQueued(sender, sequenceNumber, true);
                result = static_cast<uint32_t>(size);
            }
            else
            {
                // A refused packet was not taken over by the shaper and is freed here; nothing was
                // recorded for it.
                RuxMediaConnectionOutgoingPacketDestruct(p);
            }
        }
    }
    RuxClientSenderRelease(sender);
    return result;
}

// Owns the packet from the start and destructs it at the end on each path. The result tells the
// shaper whether the packet really went out.
bool RuxClientMediaSessionSendShaped(RuxClientMediaSession* s, RuxMediaConnectionOutgoingPacket* p)
{
    bool result = false;
    if (!s->closing.load())
    {
        // Read once, so that the log line and the decision to send agree even if the connection is
        // disabled in between.
        const bool enabled = RuxMediaConnectionIsEnabled(p->mediaConnection);
        RuxClientSender* sender = LookupSender(s, p->ssrc);
        if (!sender)
        {
            RUX_LOG(RUX_LOG_INFO, SenderCategory(),
                    "Failed to find client sender when sending queued RTP packet (ssrc: %d)",
                    static_cast<int>(p->header.ssrc));
        }
        else
        {
            const bool fec = IsFecRecord(p, sender);
            const uint16_t seq = static_cast<uint16_t>(p->callerValue);
            if (enabled)
                RUX_LOG(RUX_LOG_SENT, SenderCategory(),
                        "Shaper sending RTP packet seq %u (realseq %u) ssrc %u: isIntra=%s; "
                        "isFec=%s",
                        unsigned{p->header.sequenceNumber}, unsigned{seq}, p->header.ssrc,
                        p->keyFrame ? "TRUE" : "FALSE", fec ? "TRUE" : "FALSE");
            else
                RUX_LOG(RUX_LOG_DEBUG, SenderCategory(),
                        "Connection not enabled: not sending RTP packet seq %u (realseq %u) ssrc "
                        "%u: isIntra=%s; isFec=%s",
                        unsigned{p->header.sequenceNumber}, unsigned{seq}, p->header.ssrc,
                        p->keyFrame ? "TRUE" : "FALSE", fec ? "TRUE" : "FALSE");
            {
                RuxMutexGuard guard(&s->sendersLock);
                // Done whether or not the packet is sent, because it has left the queue in both
                // cases. The lock is released before sending, so the network call does not hold up
                // other users of sendersLock.
                UnqueueLocked(sender, p, fec);
            }
            if (enabled)
                result = SendRtpPacket(
                    s, sender, p,
                    p->sampleTime == RUX_TIME_INFINITE ? kDropRetransmission : kDropNew,
                    RuxTimeGetCurrentMonotonicTime(), fec);
            RuxClientSenderRelease(sender);
        }
    }
    RuxMediaConnectionOutgoingPacketDestruct(p);
    return result;
}

void RuxClientMediaSessionDropShaped(RuxClientMediaSession* s, RuxMediaConnectionOutgoingPacket* p)
{
    // While the session is closing, the record is freed with no bookkeeping, since the senders are
    // going away.
    if (!s->closing.load())
    {
        RuxClientSender* sender = LookupSender(s, p->ssrc);
        if (sender)
        {
            const bool fec = IsFecRecord(p, sender);
            RUX_LOG(RUX_LOG_DEBUG, SenderCategory(),
                    "Shaper dropped RTP packet seq %u (realseq %u) ssrc %u: isIntra=%s; isFec=%s",
                    unsigned{p->header.sequenceNumber}, static_cast<unsigned>(p->callerValue),
                    p->header.ssrc, p->keyFrame ? "TRUE" : "FALSE", fec ? "TRUE" : "FALSE");
            {
                RuxMutexGuard guard(&s->sendersLock);
                // Same bookkeeping as for a packet that is sent: the sender must not go on taking
                // a dropped packet, or a dropped key frame, for one that is still queued.
                UnqueueLocked(sender, p, fec);
            }
            RuxClientSenderRelease(sender);
        }
        else
        {
            RUX_LOG(RUX_LOG_DEBUG, SenderCategory(),
                    "Shaper dropped RTP packet seq %u (realseq %u) ssrc %u: send stream not found",
                    unsigned{p->header.sequenceNumber}, static_cast<unsigned>(p->callerValue),
                    p->header.ssrc);
        }
    }
    RuxMediaConnectionOutgoingPacketDestruct(p);
}

void RuxClientMediaSessionCallRtpSent(RuxClientMediaSession* s, RuxSourceType type,
                                      const RuxRtpHeader* header, const RuxDataBuffer* extension,
                                      const RuxDataBuffer* payload, RuxTime sendTime, bool cache,
                                      bool intra, bool intraStart, uint8_t priority)
{
    // The pass covers the whole callback, so the header and payload pointers handed to the owner
    // are used only within a call that Stop waits for.
    GatePass pass(s);
    const auto cb = s->callbacks.rtpSent.load();
    if (pass.open() && cb)
        cb(s, type, header, extension, payload, sendTime, cache, intra, intraStart, priority);
}

// Adds up the least rates the other active senders need. With two others at 50000 and 300000 the
// sum is 350000; with a null except no sender is left out for that reason.
uint64_t RuxClientMediaSessionSumOtherMinBitRates(RuxClientMediaSession* s, RuxClientSender* except)
{
    std::vector<RuxClientSender*> senders;
    {
        RuxMutexGuard guard(&s->sendersLock);
        for (auto& [key, sender] : Senders(s))
        {
            // The key must be the sender's own id, so a sender registered under two ids is counted
            // once. Senders that have not sent anything yet ask for no share.
            if (sender == except || RuxClientSenderGetSourceId(sender) != key ||
                !RuxClientSenderHasSent(sender))
                continue;
            RuxClientSenderAcquire(sender);
            senders.push_back(sender);
        }
    }
    uint64_t sum = 0;
    for (RuxClientSender* sender : senders)
    {
        // The rates are read after sendersLock is dropped; the references taken above keep the
        // senders alive until then.
        sum += RuxClientSenderGetMinBitRate(sender);
        RuxClientSenderRelease(sender);
    }
    return sum;
}
