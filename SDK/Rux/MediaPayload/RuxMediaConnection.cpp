/*
 * Builds, renegotiates, restarts and tears down one media stream's record by keeping three things
 * in step: the local connection description, an owned copy of the remote one, and the embedded RTP
 * session that holds the sockets. Construction goes in numbered steps so that a failure can be
 * unwound. Afterwards a remote description flows into ICE state, extension IDs, destinations, the
 * stored copy and last the payload numbering, which reads that copy. The answer functions build a
 * temporary description of what this side would offer and intersect it with the remote's. The rest
 * mostly forwards to the session or reads atomics, while the cached remote address text has a
 * mutex of its own.
 */
#include "RuxMediaConnection.h"

#include <strings.h>

#include <cstring>
#include <optional>
#include <string>

#include "RuxAssert.h"
#include "RuxMediaPayload.h"

namespace
{
constexpr uint64_t kInitialRtcpBandwidth = 25000;
constexpr uint64_t kMinSessionBandwidth = 10000;
// In bytes, 64 KiB. This is the starting floor for the session's receive buffer, until the owner
// sets another one.
constexpr uint64_t kDefaultMinReceiveBuffer = 65536;
// Microseconds, so 100 ms; used until a measured value is stored.
constexpr uint32_t kDefaultRtt = 100000;
// Longest remote address text kept in the cache, in characters.
constexpr size_t kMaxAddressText = 128;
constexpr int32_t kRtpComponent = 0;
constexpr int32_t kRtcpComponent = 1;

RuxLogCategory Category()
{
    return RuxMediaConnectionGetLogCategory();
}

// Returns the first component of the given type, or null if there is none. The pointer leads into
// c's own vector, so it holds only while that list is neither changed nor destructed.
const RuxComponent* FindComponent(const RuxConnection* c, int32_t type)
{
    for (size_t i = 0; i < RuxVector_RuxComponentSize(&c->components); ++i)
    {
        const RuxComponent* component = RuxVector_RuxComponentAtConst(&c->components, i);
        if (RuxComponentGetType(component) == type)
            return component;
    }
    return nullptr;
}

// The own element a URI names: its position, or -1 for any other URI.
int32_t OwnPositionOfUri(const char* uri)
{
    // URIs are compared without regard to case. The position returned indexes both kHandlers and
    // ownExtensionIds.
    if (strcasecmp(uri, RuxTfrcExtensionGetUri()) == 0)
        return RUX_MEDIA_CONNECTION_EXTENSION_TFRC;
    if (strcasecmp(uri, RuxSessionSequenceExtensionGetUri()) == 0)
        return RUX_MEDIA_CONNECTION_EXTENSION_SESSION_SEQUENCE;
    if (strcasecmp(uri, RuxEnergyExtensionGetUri()) == 0)
        return RUX_MEDIA_CONNECTION_EXTENSION_ENERGY;
    return -1;
}

// Indexed by own extension position, so the order must follow the defines: TFRC 0, session
// sequence 1, energy 2. A new position needs an entry here and a branch in OwnPositionOfUri.
constexpr RuxRtpExtensionHeaderHandler kHandlers[RUX_MEDIA_CONNECTION_EXTENSION_POSITIONS] = {
    RuxTfrcExtensionHeaderReceive, RuxSessionSequenceExtensionHeaderReceive,
    RuxEnergyExtensionReceive};

bool RegisterHandlers(RuxMediaConnection* mc)
{
    // The parser is constructed before the early return, because destruction of the record
    // destructs it even when no extension headers were described.
    RuxRtpExtensionHeaderParserConstruct(&mc->extensionHandlers);
    if (!mc->localConnection.extensionHeadersPresent)
        return true;
    const RuxVector_RuxExtensionHeader* list = &mc->localConnection.extensionHeaders;
    for (size_t i = 0; i < RuxVector_RuxExtensionHeaderSize(list); ++i)
    {
        const RuxExtensionHeader* h = RuxVector_RuxExtensionHeaderAtConst(list, i);
        const int32_t position = OwnPositionOfUri(RuxExtensionHeaderGetUriCStr(h));
        // Foreign URIs are skipped before the ID check, so an odd ID on an extension this side
        // does not handle does not fail construction.
        if (position < 0)
            continue;
        const uint32_t id = RuxExtensionHeaderGetId(h);
        // The range is tested on the 32-bit value, before the cast to 8 bits: an ID of 257 would
        // otherwise turn into 1 and take over that entry. The record itself is registered as the
        // handler's context.
        if (id == 0 || id > RUX_RTP_EXTENSION_HEADER_MAX_ID ||
            !RuxRtpExtensionHeaderParserSetHandler(&mc->extensionHandlers, static_cast<uint8_t>(id),
                                                   kHandlers[position], mc))
            return false;
    }
    return true;
}

// An empty text means "not cached". Clearing it makes the next
// RuxMediaConnectionGetRemoteAddressText ask the session again, so this has to run whenever the
// destinations may change.
void ClearRemoteAddressText(RuxMediaConnection* mc)
{
    RuxPlainMutexGuard guard(&mc->remoteAddressMutex);
    RuxStringClear(&mc->remoteAddressText);
}

// Makes member the local receiver, then attaches its SDES items: 1 is CNAME and 2 is NAME in RTCP
// numbering. The chain stops at the first failure, so an item is not set for a member the session
// refused.
bool SetLocalMember(RuxMediaConnection* mc, RuxRtpSourceId member)
{
    RuxRtpSession* s = &mc->rtpSession;
    return RuxRtpSessionSetLocalReceiver(s, member) &&
           RuxRtpSessionSetLocalMemberSdesItem(s, member, 1, RuxStringCStr(&mc->cname)) &&
           RuxRtpSessionSetLocalMemberSdesItem(s, member, 2, RuxStringCStr(&mc->name));
}

// Raises the session's receive buffer to the configured floor and never lowers it. With a floor of
// 65536, a buffer of 8192 becomes 65536 and one of 200000 stays. If the current size cannot be
// read, nothing is changed, and a refused resize is not reported.
void RaiseReceiveBuffer(RuxMediaConnection* mc)
{
    size_t current = 0;
    const uint64_t minimum = mc->minReceiveBufferSize.load(std::memory_order_relaxed);
    if (RuxRtpSessionGetReceiveBufferSize(&mc->rtpSession, &current) && current < minimum)
        RuxRtpSessionSetReceiveBufferSize(&mc->rtpSession, static_cast<size_t>(minimum));
}

// The round-trip time returns to its 100 ms default and not to 0, so readers get a usable value
// before the first measurement.
void ResetCounters(RuxMediaConnection* mc)
{
    mc->packetsReceived.store(0, std::memory_order_relaxed);
    mc->packetsSent.store(0, std::memory_order_relaxed);
    mc->rtt.store(kDefaultRtt, std::memory_order_relaxed);
}

// Undoes construction from the step that failed; `built` counts the steps done.
void DestructParts(RuxMediaConnection* mc, int built)
{
    // The cases fall through on purpose, undoing the steps in reverse. For example, built = 2
    // frees the address text and its mutex, then both names, and leaves the local connection and
    // the session alone because they do not exist yet. The session goes before the local
    // connection it was constructed with.
    switch (built)
    {
        case 4:
            RuxRateTrackerDestruct(&mc->receiveBitRate);
            RuxRateTrackerDestruct(&mc->sendBitRate);
            RuxRtpSessionDestruct(&mc->rtpSession);
            [[fallthrough]];
        case 3:
            RuxConnectionDestruct(&mc->localConnection);
            [[fallthrough]];
        case 2:
            RuxStringDestruct(&mc->remoteAddressText);
            RuxPlainMutexDestruct(&mc->remoteAddressMutex);
            [[fallthrough]];
        case 1:
            RuxStringDestruct(&mc->name);
            RuxStringDestruct(&mc->cname);
            [[fallthrough]];
        default:
            break;
    }
}
}  // namespace

// ---- Lifecycle ----

RuxMediaConnection* RuxMediaConnectionConstruct(RuxMediaConnection* mc,
                                                const RuxRtpSessionCallbacks* callbacks,
                                                const RuxConnection* properties, const char* cname,
                                                const char* name, RuxRtpSourceId localMember,
                                                RuxIceMultimediaSession* iceSession,
                                                RuxRateTracker* rateTracker, void* userData,
                                                RuxAllocator* allocator)
{
    RUX_ASSERT(mc && properties && userData);
    // Both pointers lead into properties and not into the copy made below, so properties must stay
    // unchanged until the address lists have been copied.
    const RuxComponent* rtp = FindComponent(properties, kRtpComponent);
    const RuxComponent* rtcp = FindComponent(properties, kRtcpComponent);
    RUX_ASSERT(rtp && rtcp);

    mc->allocator = allocator;
    // Set before any step that can fail; null is how later code tells that no remote copy is
    // owned.
    mc->remoteConnection = nullptr;
    mc->userData = userData;
    mc->destinationsSet.store(false);
    mc->enabled.store(false);
    mc->minReceiveBufferSize.store(kDefaultMinReceiveBuffer);
    // Each own extension starts as not negotiated; a remote description supplies the real IDs
    // later.
    for (auto& id : mc->ownExtensionIds) id.store(RUX_MEDIA_CONNECTION_NO_EXTENSION_ID);
    ResetCounters(mc);
    if (!RuxStringConstructCStr(&mc->cname, cname ? cname : "", allocator) ||
        !RuxStringConstructCStr(&mc->name, name ? name : "", allocator))
    {
        RuxStringDestruct(&mc->cname);
        return nullptr;
    }
    if (!RuxPlainMutexConstruct(&mc->remoteAddressMutex) ||
        !RuxStringConstructCStr(&mc->remoteAddressText, "", allocator))
    {
        DestructParts(mc, 1);
        return nullptr;
    }
    if (!RuxConnectionConstructCopy(&mc->localConnection, properties))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxConnectionConstructCopy failed");
        DestructParts(mc, 2);
        return nullptr;
    }
    // Both address lists are copies: the session opens them while the local connection changes.
    RuxVector_RuxTransportAddress rtpAddresses;
    RuxVector_RuxTransportAddress rtcpAddresses;
    // Two flags record how far the copying got, since the second copy is tried only after the
    // first succeeded. Each list is destructed below only if its flag is set.
    const bool copied =
        RuxVector_RuxTransportAddressConstructCopy(&rtpAddresses, &rtp->addresses) != nullptr;
    const bool copiedRtcp =
        copied && RuxVector_RuxTransportAddressConstructCopy(&rtcpAddresses, &rtcp->addresses);
    // The keys are generated into the local connection before the session is constructed, because
    // the session receives that connection as a parameter.
    bool ok = copiedRtcp && RuxMediaConnectionGenerateSrtpKeys(&mc->localConnection);
    ok = ok && RuxRtpSessionConstruct(
                   &mc->rtpSession, RuxMediaConnectionGetRtcpProfile(&mc->localConnection),
                   callbacks, kInitialRtcpBandwidth, &rtpAddresses, &rtcpAddresses, iceSession,
                   &mc->localConnection, rateTracker, mc) != nullptr;
    // The temporary lists are released whether or not the session was constructed.
    if (copiedRtcp)
        RuxVector_RuxTransportAddressDestruct(&rtcpAddresses);
    if (copied)
        RuxVector_RuxTransportAddressDestruct(&rtpAddresses);
    if (!ok)
    {
        // Step 3 and not 4: the session failed or was never tried, and the rate trackers are not
        // constructed yet, so neither may be destructed.
        DestructParts(mc, 3);
        return nullptr;
    }
    RuxRateTrackerConstruct(&mc->sendBitRate, RuxTimeFromSeconds(1), allocator);
    RuxRateTrackerConstruct(&mc->receiveBitRate, RuxTimeFromSeconds(1), allocator);
    // Possible only now that the session exists: the described addresses are replaced by the ones
    // the session reports.
    RuxMediaConnectionFillLocalAddresses(mc);
    if (!SetLocalMember(mc, localMember) || !RegisterHandlers(mc))
    {
        DestructParts(mc, 4);
        return nullptr;
    }
    return mc;
}

void RuxMediaConnectionDestruct(RuxMediaConnection* mc)
{
    RUX_ASSERT(mc);
    // The BYE goes out with the stop: once stopped, the session has no socket left to send it on.
    RuxRtpSessionStop(&mc->rtpSession, "Session closed");
    // The handlers go after the session has been stopped, as they carry this record as their
    // context.
    RuxRtpExtensionHeaderParserDestruct(&mc->extensionHandlers);
    // The remote copy is destructed and then returned to the allocator it came from, with the same
    // size it was allocated with. It is not part of the numbered steps because it may be absent.
    if (mc->remoteConnection)
    {
        RuxConnectionDestruct(mc->remoteConnection);
        RuxAllocatorDeallocate(mc->allocator, mc->remoteConnection, sizeof(RuxConnection));
        mc->remoteConnection = nullptr;
    }
    DestructParts(mc, 4);
    ResetCounters(mc);
    mc->userData = nullptr;
}

// The order matters: checks that can refuse the remote come first, then the destinations, then the
// stored copy, then the numbering that reads this copy. A false result from the copying at the end
// comes after the session has already taken the new destinations.
bool RuxMediaConnectionSetRemoteConnection(RuxMediaConnection* mc, const RuxConnection* remote,
                                           bool updateMedia)
{
    RUX_ASSERT(mc && remote);
    ClearRemoteAddressText(mc);
    RuxRtpSession* s = &mc->rtpSession;
    // Without ICE the remote credentials are not looked at.
    if (RuxRtpSessionUsesIce(s) &&
        !RuxRtpSessionSetRemoteIceState(s, RuxConnectionGetUsername(remote),
                                        RuxConnectionGetPassword(remote),
                                        RuxConnectionGetLite(remote)))
        return false;
    const RuxComponent* rtp = FindComponent(remote, kRtpComponent);
    const RuxComponent* rtcp = FindComponent(remote, kRtcpComponent);
    if (!rtp || !rtcp)
        return false;
    // The flag is down while the destinations are being replaced, so a thread reading it does not
    // count on them. The old value is kept to restore it if the session refuses the new ones.
    const bool wasSet = mc->destinationsSet.exchange(false);
    if (remote->profile == 2 && remote->extensionHeadersPresent)
    {
        const RuxVector_RuxExtensionHeader* list = &remote->extensionHeaders;
        for (size_t i = 0; i < RuxVector_RuxExtensionHeaderSize(list); ++i)
        {
            const RuxExtensionHeader* h = RuxVector_RuxExtensionHeaderAtConst(list, i);
            const int32_t position = OwnPositionOfUri(RuxExtensionHeaderGetUriCStr(h));
            // The setter's result is not used: an ID outside 1..14 leaves the slot as it was and
            // does not reject the remote side, whereas the same ID in the local list fails
            // construction.
            if (position >= 0)
                RuxMediaConnectionSetExtensionHeaderId(mc, static_cast<uint32_t>(position),
                                                       RuxExtensionHeaderGetId(h));
        }
    }
    // The session takes the lists by pointer but only reads them.
    bool changed = false;
    if (!RuxRtpSessionSetDestinations(
            s, const_cast<RuxVector_RuxTransportAddress*>(&rtp->addresses),
            const_cast<RuxVector_RuxTransportAddress*>(&rtcp->addresses), remote, &changed))
    {
        mc->destinationsSet.store(wasSet);
        return false;
    }
    if (changed)
    {
        mc->destinationsSet.store(true);
        RaiseReceiveBuffer(mc);
    }
    if (mc->remoteConnection)
    {
        // A later remote description is assigned into the existing record, so the pointer stays
        // the same across renegotiations.
        if (!RuxConnectionAssign(mc->remoteConnection, remote))
            return false;
    }
    else
    {
        auto* copy =
            static_cast<RuxConnection*>(RuxAllocatorAllocate(mc->allocator, sizeof(RuxConnection)));
        if (!copy)
            return false;
        if (!RuxConnectionConstructCopy(copy, remote))
        {
            RuxAllocatorDeallocate(mc->allocator, copy, sizeof *copy);
            return false;
        }
        // Stored only once the copy is complete, so a non-null remoteConnection is always a
        // constructed one, which the destructor relies on.
        mc->remoteConnection = copy;
    }
    // Has to follow the copying above, as the numbering works from mc->remoteConnection and would
    // otherwise use the previous remote side.
    if (updateMedia)
        RuxMediaConnectionUpdateReceiveMedia_(mc);
    return true;
}

// Unlike the remote-connection path, this does not lower destinationsSet first: if the session
// refuses the lists or reports no change, the flag keeps its value.
bool RuxMediaConnectionSetDestinations(RuxMediaConnection* mc,
                                       RuxVector_RuxTransportAddress* rtpAddresses,
                                       RuxVector_RuxTransportAddress* rtcpAddresses)
{
    RUX_ASSERT(mc);
    ClearRemoteAddressText(mc);
    bool changed = false;
    const bool ok = RuxRtpSessionSetDestinations(&mc->rtpSession, rtpAddresses, rtcpAddresses,
                                                 nullptr, &changed);
    // The buffer floor is applied before the flag is raised, so a reader that sees the flag set by
    // this call finds the buffer already adjusted.
    if (ok && changed)
    {
        RaiseReceiveBuffer(mc);
        mc->destinationsSet.store(true);
    }
    return ok;
}

bool RuxMediaConnectionUpdateConnection(RuxMediaConnection* mc, const RuxVector_RuxMedia* media)
{
    RUX_ASSERT(mc);
    // If the new list is refused, no renumbering takes place.
    if (!RuxConnectionSetMediaList(&mc->localConnection, media))
        return false;
    RuxMediaConnectionUpdateReceiveMedia_(mc);
    return true;
}

// Passes a null remote when none has been applied yet. A failure is only logged, so callers that
// return true after this call do not vouch for the numbering.
void RuxMediaConnectionUpdateReceiveMedia_(RuxMediaConnection* mc)
{
    RUX_ASSERT(mc);
    if (!RuxMediaConnectionNumberReceiveMedia(&mc->localConnection, mc->remoteConnection))
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Unable to number the receive media");
}

bool RuxMediaConnectionReset(RuxMediaConnection* mc)
{
    return RuxMediaConnectionResetUnder(mc, nullptr);
}

// Restores what a new call needs before starting the session. Without a lock the session reads the
// local connection directly, so the caller must then make sure that no other thread is changing
// it.
bool RuxMediaConnectionResetUnder(RuxMediaConnection* mc, RuxMutex* descriptionLock)
{
    RUX_ASSERT(mc);
    SetLocalMember(mc, 1);
    ClearRemoteAddressText(mc);
    if (!descriptionLock)
    {
        RuxMediaConnectionGenerateSrtpKeys(&mc->localConnection);
        return RuxRtpSessionStart(&mc->rtpSession, &mc->localConnection);
    }
    // The session starts with a copy: its own lock is not taken under the owner's here.
    RuxConnection started;
    {
        // Key generation and copying share one hold of the lock, so the copy carries exactly the
        // keys just made and no other thread sees half-written ones. The block ends the hold
        // before the session is started.
        RuxMutexGuard guard(descriptionLock);
        RuxMediaConnectionGenerateSrtpKeys(&mc->localConnection);
        if (!RuxConnectionConstructCopy(&started, &mc->localConnection))
            return false;
    }
    const bool ok = RuxRtpSessionStart(&mc->rtpSession, &started);
    RuxConnectionDestruct(&started);
    return ok;
}

void RuxMediaConnectionFillLocalAddresses(RuxMediaConnection* mc)
{
    RuxMediaConnectionFillLocalAddressesUnder(mc, nullptr);
}

// Works in three stages: copy the components under the lock, fill the copy from the session
// without it, then write the result back under the lock. If the session fails to give an address
// list, the local connection stays untouched.
void RuxMediaConnectionFillLocalAddressesUnder(RuxMediaConnection* mc, RuxMutex* descriptionLock)
{
    RUX_ASSERT(mc);
    RuxRtpSession* s = &mc->rtpSession;
    RuxVector_RuxComponent components;
    {
        // An empty optional means no locking; otherwise the guard is released at the end of the
        // block, before the session is asked.
        std::optional<RuxMutexGuard> guard;
        if (descriptionLock)
            guard.emplace(descriptionLock);
        if (!RuxVector_RuxComponentConstructCopy(&components, &mc->localConnection.components))
            return;
    }
    // The session's addresses and credentials are asked without the owner's lock, which is
    // taken before the session's own elsewhere (a remote description applied under it).
    bool ok = true;
    for (size_t i = 0; ok && i < RuxVector_RuxComponentSize(&components); ++i)
    {
        RuxComponent* c = RuxVector_RuxComponentAt(&components, i);
        RuxVector_RuxTransportAddress* list = RuxComponentGetAddressList(c);
        // A component described without addresses stays that way; session addresses are filled in
        // only where the description had some.
        if (RuxVector_RuxTransportAddressSize(list) == 0)
            continue;
        // Emptied first so that the addresses from the old description do not remain beside the
        // session's.
        RuxVector_RuxTransportAddressClear(list);
        const int32_t type = RuxComponentGetType(c);
        if (type == kRtpComponent)
            ok = RuxRtpSessionGetLocalRtpAddresses(s, list, true);
        else if (type == kRtcpComponent)
            ok = RuxRtpSessionGetLocalRtcpAddresses(s, list, true);
    }
    const char* user = nullptr;
    const char* password = nullptr;
    bool lite = false;
    const bool ice = ok && RuxRtpSessionGetLocalIceState(s, &user, &password, &lite);
    // The session hands out pointers to its own text. The strings keep the values for use under
    // the owner's lock, and a null pointer becomes empty text.
    const std::string userCopy = ice && user ? user : "";
    const std::string passwordCopy = ice && password ? password : "";
    if (ok)
    {
        std::optional<RuxMutexGuard> guard;
        if (descriptionLock)
            guard.emplace(descriptionLock);
        // The component list is replaced as a whole. Credentials follow only if that worked and
        // the session uses ICE, so without ICE the addresses are still updated. The function
        // returns nothing, hence the discarded result.
        if (RuxConnectionSetComponentList(&mc->localConnection, &components) && ice)
            (void)(RuxConnectionSetUsername(&mc->localConnection, userCopy.c_str()) &&
                   RuxConnectionSetPassword(&mc->localConnection, passwordCopy.c_str()) &&
                   RuxConnectionSetLite(&mc->localConnection, lite));
    }
    RuxVector_RuxComponentDestruct(&components);
}

// Takes no lock, so a caller whose other threads copy the local connection must hold its own.
// False can also mean that a setter failed, in which case the username may already be replaced.
bool RuxMediaConnectionCopyIceCredentials(RuxMediaConnection* mc)
{
    RUX_ASSERT(mc);
    const char* user = nullptr;
    const char* password = nullptr;
    bool lite = false;
    if (!RuxRtpSessionGetLocalIceState(&mc->rtpSession, &user, &password, &lite))
        return false;
    return RuxConnectionSetUsername(&mc->localConnection, user) &&
           RuxConnectionSetPassword(&mc->localConnection, password) &&
           RuxConnectionSetLite(&mc->localConnection, lite);
}

namespace
{
bool ListHasUri(const RuxVector_RuxExtensionHeader* list, const char* uri)
{
    for (size_t i = 0; i < RuxVector_RuxExtensionHeaderSize(list); ++i)
        if (strcasecmp(RuxExtensionHeaderGetUriCStr(RuxVector_RuxExtensionHeaderAtConst(list, i)),
                       uri) == 0)
            return true;
    return false;
}

// What this side offers for a media kind: a description of that kind under AVPF carrying copies of
// the media (without their lists), through the description builders.
struct OwnOffer
{
    // Raw storage until RuxConnectionConstruct succeeds. `constructed` tells the destructor
    // whether there is something to destruct; `ok` tells the user whether the whole offer was
    // built, and can be false while `constructed` is true.
    RuxConnection c;
    bool constructed;
    bool ok;
    OwnOffer(RuxSourceType type, const RuxVector_RuxMedia* media, RuxAllocator* allocator)
    {
        constructed = RuxConnectionConstruct(&c, 0, type, 2, allocator) != nullptr;
        ok = constructed;
        if (!ok)
            return;
        RuxVector_RuxMedia basic;
        RuxVector_RuxMediaConstructDefault(&basic, allocator);
        // The media are added in their original order, so index i here is the same medium as index
        // i in the source list. RuxMediaConnectionAnswerFeedbackMessages depends on that.
        for (size_t i = 0; ok && media && i < RuxVector_RuxMediaSize(media); ++i)
        {
            RuxMedia m;
            ok = RuxMediaConstructCopyBasic(&m, RuxVector_RuxMediaAtConst(media, i)) != nullptr;
            if (!ok)
                break;
            ok = RuxVector_RuxMediaPushBack(&basic, &m);
            // Destructed whether or not the push succeeded; the failed copy above leaves the loop
            // earlier because there is no m to destruct then.
            RuxMediaDestruct(&m);
        }
        // With null media the list is left alone, but the extension headers and feedback messages
        // are still added.
        ok = ok && (!media || RuxConnectionSetMediaList(&c, &basic)) &&
             RuxMediaConnectionAddOwnExtensionHeaders(&c, allocator) &&
             RuxMediaConnectionAddFeedbackMessages(&c, allocator);
        RuxVector_RuxMediaDestruct(&basic);
    }
    ~OwnOffer()
    {
        if (constructed)
            RuxConnectionDestruct(&c);
    }
    // Copying is ruled out because two objects would destruct the same description.
    OwnOffer(const OwnOffer&) = delete;
    OwnOffer& operator=(const OwnOffer&) = delete;
};
}  // namespace

// Filters the remote's list by what this side offers and stores the result as the local list, in
// the remote's order. A remote without extension headers yields an empty list, which replaces the
// previous local one.
bool RuxMediaConnectionAnswerExtensionHeaders(RuxMediaConnection* mc, const RuxConnection* remote)
{
    RUX_ASSERT(mc && remote);
    OwnOffer own(remote->sourceType, nullptr, mc->allocator);
    if (!own.ok)
        return false;
    RuxVector_RuxExtensionHeader answer;
    RuxVector_RuxExtensionHeaderConstructDefault(&answer, mc->allocator);
    bool ok = true;
    for (size_t i = 0; ok && remote->extensionHeadersPresent &&
                       i < RuxVector_RuxExtensionHeaderSize(&remote->extensionHeaders);
         ++i)
    {
        const RuxExtensionHeader* h =
            RuxVector_RuxExtensionHeaderAtConst(&remote->extensionHeaders, i);
        if (!ListHasUri(&own.c.extensionHeaders, RuxExtensionHeaderGetUriCStr(h)))
            continue;
        ok = RuxVector_RuxExtensionHeaderPushBack(&answer, h);
        if (!ok)
            break;
        // The answer mirrors the offer's direction; the remote's IDs stay.
        RuxExtensionHeader* kept =
            RuxVector_RuxExtensionHeaderAt(&answer, RuxVector_RuxExtensionHeaderSize(&answer) - 1);
        // Example: the remote offers a known URI with ID 3 as receive-only, and the answer carries
        // ID 3 as send-only. Other directions stay as offered. The change is made on the element
        // just appended, so the remote description is untouched.
        const uint32_t direction = RuxExtensionHeaderGetDirection(kept);
        if (direction == RUX_EXTENSIONHEADERDIRECTION_RECVONLY)
            RuxExtensionHeaderSetDirection(kept, RUX_EXTENSIONHEADERDIRECTION_SENDONLY);
        else if (direction == RUX_EXTENSIONHEADERDIRECTION_SENDONLY)
            RuxExtensionHeaderSetDirection(kept, RUX_EXTENSIONHEADERDIRECTION_RECVONLY);
    }
    ok = ok && RuxConnectionSetExtensionHeaders(&mc->localConnection, &answer);
    RuxVector_RuxExtensionHeaderDestruct(&answer);
    return ok;
}

bool RuxMediaConnectionAnswerFeedbackMessages(RuxMediaConnection* mc, const RuxConnection* remote)
{
    RUX_ASSERT(mc && remote);
    RuxVector_RuxMedia* local = RuxConnectionGetMediaList(&mc->localConnection);
    // Built from the local media before any of them is changed, so the intersections below work
    // against the full own set and not against an earlier answer.
    OwnOffer own(RUX_SOURCETYPE_VIDEO, local, mc->allocator);
    if (!own.ok)
        return false;
    const RuxVector_RuxMedia* remoteMedia = RuxConnectionGetMediaListConst(remote);
    const RuxVector_RuxMedia* ownMedia = RuxConnectionGetMediaListConst(&own.c);
    for (size_t r = 0; local && remoteMedia && r < RuxVector_RuxMediaSize(remoteMedia); ++r)
    {
        const RuxMedia* offered = RuxVector_RuxMediaAtConst(remoteMedia, r);
        for (size_t l = 0; l < RuxVector_RuxMediaSize(local); ++l)
        {
            RuxMedia* medium = RuxVector_RuxMediaAt(local, l);
            // The first equal local medium takes the messages and the inner loop ends, so a second
            // equal entry further down is left as it is. Local media without a remote counterpart
            // also keep their messages.
            if (!RuxMediaEqual(medium, offered))
                continue;
            RuxVector_RuxFeedbackMessage list;
            if (!RuxVector_RuxFeedbackMessageConstructCopy(
                    &list, RuxMediaGetFeedbackMessagesConst(offered)))
                return false;
            // Uses index l in the own offer, which mirrors the local list entry by entry. A
            // failure here returns false with the media handled before it already updated.
            RuxFeedbackMessageListIntersect(
                &list, RuxMediaGetFeedbackMessagesConst(RuxVector_RuxMediaAtConst(ownMedia, l)));
            const bool set = RuxMediaSetFeedbackMessages(medium, &list);
            RuxVector_RuxFeedbackMessageDestruct(&list);
            if (!set)
                return false;
            break;
        }
    }
    // Connection-level feedback belongs to AVPF, so under another profile the per-medium part is
    // the whole answer.
    if (remote->profile != 2)
        return true;
    RuxVector_RuxFeedbackMessage list;
    if (!RuxVector_RuxFeedbackMessageConstructCopy(&list, &own.c.feedbackMessages))
        return false;
    // When the remote gives no connection-level list there is nothing to restrict by, and the full
    // own set is stored.
    if (remote->feedbackMessagesPresent)
        RuxFeedbackMessageListIntersect(&list, &remote->feedbackMessages);
    const bool set = RuxConnectionSetFeedbackMessages(&mc->localConnection, &list);
    RuxVector_RuxFeedbackMessageDestruct(&list);
    return set;
}

// Fills the cache on first use and answers from it until it is cleared. The mutex is held while
// the session is asked, so two threads cannot both append to the empty text.
void RuxMediaConnectionGetRemoteAddressText(RuxMediaConnection* mc, RuxString* out)
{
    RUX_ASSERT(mc);
    RuxPlainMutexGuard guard(&mc->remoteAddressMutex);
    if (RuxStringLength(&mc->remoteAddressText) == 0)
    {
        RuxTransportAddress address;
        if (!RuxRtpSessionGetRemoteRtpAddress(&mc->rtpSession, &address))
        {
            // Not written to the cache, so a later call asks again and picks up the address once
            // there is one.
            RuxStringAssignCStr(out, "unknown");
            return;
        }
        RuxSocketAddressAppendToString(RuxTransportAddressGetAddress(&address),
                                       &mc->remoteAddressText);
        RuxTransportAddressDestruct(&address);
        // Cuts an overlong text: 140 characters become the first 128, while 128 or fewer stay
        // whole.
        if (RuxStringLength(&mc->remoteAddressText) > kMaxAddressText)
            RuxStringResize(&mc->remoteAddressText, kMaxAddressText, "");
    }
    RuxStringAssign(out, &mc->remoteAddressText);
}

namespace
{
void LogState(RuxMediaConnection* mc, const char* state)
{
    // Checked first so that, with DEBUG off, neither the string nor the session query is paid for.
    if (!RuxLogIsEnabled(RUX_LOG_DEBUG, Category()))
        return;
    RuxString remote;
    RuxStringConstructCStr(&remote, "", mc->allocator);
    RuxMediaConnectionGetRemoteAddressText(mc, &remote);
    RUX_LOG(RUX_LOG_DEBUG, Category(), "%s connection to %s has been %s",
            RuxMediaConnectionGetSourceTypeCStr(mc), RuxStringCStr(&remote), state);
    RuxStringDestruct(&remote);
}
}  // namespace

void RuxMediaConnectionEnable(RuxMediaConnection* mc)
{
    RUX_ASSERT(mc);
    // The exchange returns the previous value, so if several threads enable at once, just one of
    // them sees false and logs.
    if (!mc->enabled.exchange(true))
        LogState(mc, "enabled");
}

void RuxMediaConnectionDisable(RuxMediaConnection* mc)
{
    RUX_ASSERT(mc);
    if (mc->enabled.exchange(false))
        LogState(mc, "disabled");
}

bool RuxMediaConnectionIsEnabled(const RuxMediaConnection* mc)
{
    RUX_ASSERT(mc);
    return mc->enabled.load(std::memory_order_relaxed);
}

void RuxMediaConnectionStop(RuxMediaConnection* mc)
{
    RUX_ASSERT(mc);
    RuxString remote;
    RuxStringConstructCStr(&remote, "", mc->allocator);
    // Fetched before the stop, while the session can still be asked for its remote address, and
    // kept in a local string for the log line below.
    RuxMediaConnectionGetRemoteAddressText(mc, &remote);
    mc->enabled.store(false);
    RuxRtpSessionStop(&mc->rtpSession, nullptr);
    RUX_LOG(RUX_LOG_DEBUG, Category(), "%s connection to %s has been stopped",
            RuxMediaConnectionGetSourceTypeCStr(mc), RuxStringCStr(&remote));
    RuxStringDestruct(&remote);
    // Cleared last because the call above may have filled it; a restarted session must not report
    // the old peer.
    ClearRemoteAddressText(mc);
}

bool RuxMediaConnectionSetExtensionHeaderId(RuxMediaConnection* mc, uint32_t position, uint32_t id)
{
    RUX_ASSERT(mc);
    // The check comes before the cast to 8 bits: 14 is the highest ID accepted, 15 is the marker
    // for "not negotiated", and 271 would be cut down to 15.
    if (position >= RUX_MEDIA_CONNECTION_EXTENSION_POSITIONS || id == 0 ||
        id >= RUX_MEDIA_CONNECTION_NO_EXTENSION_ID)
        return false;
    mc->ownExtensionIds[position].store(static_cast<uint8_t>(id), std::memory_order_relaxed);
    return true;
}

bool RuxMediaConnectionHasExtensionHeader(const RuxMediaConnection* mc, uint32_t position)
{
    // An unknown position reads as 15 and so answers false. The setter never stores 0, so any
    // value below 15 is a negotiated ID.
    return RuxMediaConnectionGetExtensionHeaderId(mc, position) <
           RUX_MEDIA_CONNECTION_NO_EXTENSION_ID;
}

uint32_t RuxMediaConnectionGetExtensionHeaderId(const RuxMediaConnection* mc, uint32_t position)
{
    RUX_ASSERT(mc);
    if (position >= RUX_MEDIA_CONNECTION_EXTENSION_POSITIONS)
        return RUX_MEDIA_CONNECTION_NO_EXTENSION_ID;
    return mc->ownExtensionIds[position].load(std::memory_order_relaxed);
}

// Only records the floor. The session's buffer is not touched until destinations are next applied
// and reported as changed.
void RuxMediaConnectionSetMinReceiveBufferSize(RuxMediaConnection* mc, uint64_t bytes)
{
    RUX_ASSERT(mc);
    mc->minReceiveBufferSize.store(bytes, std::memory_order_relaxed);
}

uint64_t RuxMediaConnectionGetMinReceiveBufferSize(const RuxMediaConnection* mc)
{
    RUX_ASSERT(mc);
    return mc->minReceiveBufferSize.load(std::memory_order_relaxed);
}

bool RuxMediaConnectionSetSessionBandwidth(RuxMediaConnection* mc, uint64_t bitsPerSecond)
{
    RUX_ASSERT(mc);
    // Lower values are raised to the minimum: 0 and 5000 both become 10000, while 64000 passes
    // unchanged.
    return RuxRtpSessionSetSessionBandwidth(&mc->rtpSession, bitsPerSecond > kMinSessionBandwidth
                                                                 ? bitsPerSecond
                                                                 : kMinSessionBandwidth);
}

bool RuxMediaConnectionSetPrecedence(RuxMediaConnection* mc, int32_t precedence)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionSetPrecedence(&mc->rtpSession, precedence);
}

// ---- Accessors and forwarders ----

RuxRtpSession* RuxMediaConnectionGetRtpSession(RuxMediaConnection* mc)
{
    RUX_ASSERT(mc);
    return &mc->rtpSession;
}

const RuxRtpSession* RuxMediaConnectionGetRtpSessionConst(const RuxMediaConnection* mc)
{
    RUX_ASSERT(mc);
    return &mc->rtpSession;
}

RuxAllocator* RuxMediaConnectionGetAllocator(const RuxMediaConnection* mc)
{
    RUX_ASSERT(mc);
    return mc->allocator;
}

void* RuxMediaConnectionGetUserData(const RuxMediaConnection* mc)
{
    RUX_ASSERT(mc);
    return mc->userData;
}

RuxSourceType RuxMediaConnectionGetSourceType(const RuxMediaConnection* mc)
{
    RUX_ASSERT(mc);
    return RuxConnectionGetSourceType(&mc->localConnection);
}

const char* RuxMediaConnectionGetSourceTypeCStr(const RuxMediaConnection* mc)
{
    RUX_ASSERT(mc);
    return RuxConnectionGetSourceTypeCStr(&mc->localConnection);
}

// out must be unconstructed storage, and the caller destructs the result. No lock is taken here,
// so an owner that guards the local connection must hold its lock around the call.
RuxConnection* RuxMediaConnectionGetLocalConnection(const RuxMediaConnection* mc,
                                                    RuxConnection* out)
{
    RUX_ASSERT(mc);
    return RuxConnectionConstructCopy(out, &mc->localConnection);
}

// Null also results when the copying fails; in either case out holds nothing to destruct.
RuxConnection* RuxMediaConnectionGetRemoteConnection(const RuxMediaConnection* mc,
                                                     RuxConnection* out)
{
    RUX_ASSERT(mc);
    return mc->remoteConnection ? RuxConnectionConstructCopy(out, mc->remoteConnection) : nullptr;
}

RuxCryptoSession* RuxMediaConnectionGetCryptoSession(RuxMediaConnection* mc)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionGetCryptoSession(&mc->rtpSession);
}

// The texts are the session's own and are not copied here; a caller that needs them for longer
// should copy them, as RuxMediaConnectionFillLocalAddressesUnder does.
bool RuxMediaConnectionGetLocalUsername(RuxMediaConnection* mc, const char** user,
                                        const char** password, bool* lite)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionGetLocalIceState(&mc->rtpSession, user, password, lite);
}

// Asks the session itself, so the answer can differ from the local connection until that has been
// filled from the session again.
bool RuxMediaConnectionGetRtpReceiveAddresses(RuxMediaConnection* mc,
                                              RuxVector_RuxTransportAddress* list)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionGetLocalRtpAddresses(&mc->rtpSession, list, true);
}

bool RuxMediaConnectionGetRtcpReceiveAddresses(RuxMediaConnection* mc,
                                               RuxVector_RuxTransportAddress* list)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionGetLocalRtcpAddresses(&mc->rtpSession, list, true);
}

bool RuxMediaConnectionGetRemoteRtpAddresses(RuxMediaConnection* mc,
                                             RuxVector_RuxTransportAddress* list)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionGetRemoteRtpAddresses(&mc->rtpSession, list);
}

bool RuxMediaConnectionGetLocalRtpAddress(RuxMediaConnection* mc, RuxTransportAddress* address)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionGetLocalRtpAddress(&mc->rtpSession, address);
}

bool RuxMediaConnectionGetLocalRtcpAddress(RuxMediaConnection* mc, RuxTransportAddress* address)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionGetLocalRtcpAddress(&mc->rtpSession, address);
}

// Bypasses the text cache and asks the session. On success the address is the caller's to
// destruct.
bool RuxMediaConnectionGetRemoteRtpAddress(RuxMediaConnection* mc, RuxTransportAddress* address)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionGetRemoteRtpAddress(&mc->rtpSession, address);
}

bool RuxMediaConnectionGetRemoteRtcpAddress(RuxMediaConnection* mc, RuxTransportAddress* address)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionGetRemoteRtcpAddress(&mc->rtpSession, address);
}

uint32_t RuxMediaConnectionGetDefaultSampleRate(RuxMediaConnection* mc)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionGetDefaultSampleRate(&mc->rtpSession);
}

bool RuxMediaConnectionSetDefaultSampleRate(RuxMediaConnection* mc, uint32_t rate)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionSetDefaultSampleRate(&mc->rtpSession, rate);
}

uint32_t RuxMediaConnectionGetLocalMemberSampleRate(RuxMediaConnection* mc, RuxRtpSourceId member)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionGetLocalMemberSampleRate(&mc->rtpSession, member);
}

uint32_t RuxMediaConnectionGetRemoteMemberSampleRate(RuxMediaConnection* mc, RuxRtpSourceId member)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionGetRemoteMemberSampleRate(&mc->rtpSession, member);
}

bool RuxMediaConnectionSetLocalMemberSampleRate(RuxMediaConnection* mc, RuxRtpSourceId member,
                                                uint32_t rate)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionSetLocalMemberSampleRate(&mc->rtpSession, member, rate);
}

bool RuxMediaConnectionSetRemoteMemberSampleRate(RuxMediaConnection* mc, RuxRtpSourceId member,
                                                 uint32_t rate)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionSetRemoteMemberSampleRate(&mc->rtpSession, member, rate);
}

// Items 1 and 2 of member 1 do not outlast a reset, which sets them again from the stored cname
// and name.
bool RuxMediaConnectionSetLocalMemberSdesItem(RuxMediaConnection* mc, RuxRtpSourceId member,
                                              uint32_t item, const char* text)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionSetLocalMemberSdesItem(&mc->rtpSession, member, item, text);
}

bool RuxMediaConnectionGetLocalMemberSdesItem(RuxMediaConnection* mc, RuxRtpSourceId member,
                                              uint32_t item, RuxString* out)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionGetLocalMemberSdesItem(&mc->rtpSession, member, item, out);
}

bool RuxMediaConnectionGetRemoteMemberCname(RuxMediaConnection* mc, RuxRtpSourceId member,
                                            RuxString* out)
{
    RUX_ASSERT(mc);
    return RuxRtpSessionGetRemoteMemberCname(&mc->rtpSession, member, out);
}

void RuxMediaConnectionAssociateTimestamp(RuxMediaConnection* mc, RuxRtpSourceId member,
                                          uint32_t rtpTimestamp, uint64_t time)
{
    RUX_ASSERT(mc);
    RuxRtpSessionAssociateTimestamps(&mc->rtpSession, member, rtpTimestamp, time);
}

uint32_t RuxMediaConnectionGetRtt(const RuxMediaConnection* mc)
{
    RUX_ASSERT(mc);
    return mc->rtt.load(std::memory_order_relaxed);
}

// Accepts any value, 0 included, and always answers true. The value stays until the next store or
// until the counters are reset.
bool RuxMediaConnectionSetRtt(RuxMediaConnection* mc, uint32_t microseconds)
{
    RUX_ASSERT(mc);
    mc->rtt.store(microseconds, std::memory_order_relaxed);
    return true;
}
