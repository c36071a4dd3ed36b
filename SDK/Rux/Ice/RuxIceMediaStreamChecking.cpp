// The checking half of the media stream's public operations (the peer's ICE state and candidates,
// starting checks, media on the selected pairs, precedence) and the receive path: the STUN
// endpoint callbacks through which everything received reaches ICE.

#include <cstring>

#include "RuxIceChecks.h"

using namespace rux::ice;

namespace
{
// Component numbers start at 1, so 0 must be refused before a lookup that maps component n to
// element n - 1. With two components, 1 and 2 pass while 0 and 3 fail.
// RuxIceMediaStreamGetComponent asserts the range, so callers that take a number from the user
// test it here first.
bool ValidComponent(RuxIceMediaStream* s, uint64_t componentNum)
{
    return componentNum != 0 && componentNum <= RuxIceMediaStreamGetComponents(s);
}

// Both texts must be non-null. SetRemoteIceState meets this by comparing only when the peer uses
// ICE, which means that it passed a username fragment and a password.
bool SameText(const char* text, const RuxString* stored)
{
    return std::strcmp(text, RuxStringCStr(stored)) == 0;
}

// The remote candidate becomes the component's default when the address carries the default
// flag and there is none yet; only the default candidate carries the flag.
void ApplyDefaultFlag(RuxIceRemoteCandidateList* list, RuxIceRemoteCandidate* cand,
                      bool wantsDefault)
{
    // The flag copied from the signalled address is cleared first, so a candidate that does not
    // become the default cannot keep it. If two addresses of one component both arrive flagged,
    // the first becomes the default and the second is stored without the flag.
    RuxTransportAddressSetDefault(&cand->address, RUX_FALSE);
    if (wantsDefault && !list->defaultCandidate)
        SetDefaultRemoteCandidate(list, cand);
}

// Returns the element inside the component's list, or null with the list unchanged when
// construction or insertion fails. Callers pass that pointer on to the check list code, so it must
// never be the address of the local object.
RuxIceRemoteCandidate* AppendRemoteCandidate(RuxIceMediaStream* s, uint64_t componentNum,
                                             const RuxTransportAddress* address)
{
    RuxIceRemoteCandidateList* list = RuxIceMediaStreamGetRemoteCandidateList(s, componentNum);
    RuxIceRemoteCandidate cand;
    if (!RuxIceRemoteCandidateConstruct(&cand, address, s, componentNum))
        return nullptr;
    const bool inserted = RuxListPushBack(&list->candidates, &cand);
    // The list holds its own copy after the push, so the local candidate is released here whether
    // or not the push succeeded. Returning on failure before this line would leak what its
    // construction acquired.
    RuxIceRemoteCandidateDestruct(&cand);
    if (!inserted)
        return nullptr;
    RuxIceRemoteCandidate* element = RuxListBack(&list->candidates);
    // The wish is read from the caller's address and not from the element, because
    // ApplyDefaultFlag clears the element's own flag before it decides.
    ApplyDefaultFlag(list, element, RuxTransportAddressIsDefault(address));
    return element;
}

// True when the address carries both a foundation and a priority. SetRemoteAddressesDuringChecking
// relies on this test, since it later dereferences both without checking them again.
bool Described(const RuxTransportAddress* address)
{
    return HasFoundation(address) && RuxTransportAddressGetPriority(address) != nullptr;
}

// Replaces the address by the signalled one, keeping what ICE itself keeps of the candidate: its
// check state and whether it is the default.
bool ReplaceRemoteAddress(RuxIceRemoteCandidate* cand, const RuxTransportAddress* address)
{
    // State and default flag are read before the assignment because that overwrites the whole
    // address, including both of them. A default flag in the signalled address therefore has no
    // effect on a candidate that already exists.
    const int32_t state = RuxTransportAddressGetState(&cand->address);
    const bool isDefault = RuxTransportAddressIsDefault(&cand->address);
    if (!RuxTransportAddressAssign(&cand->address, address))
        return false;
    RuxTransportAddressSetState(&cand->address, state);
    RuxTransportAddressSetDefault(&cand->address, isDefault ? RUX_TRUE : RUX_FALSE);
    return true;
}

// Turns a candidate first learnt from a check into a signalled one. The discovered mark is cleared
// only after the address was replaced, so a failed assignment leaves it marked as discovered.
// KnownMediaSource depends on the mark: a discovered candidate must be Valid before its media is
// taken, a signalled one need not be.
bool UpdateDiscoveredRemoteCandidate(RuxIceRemoteCandidate* cand,
                                     const RuxTransportAddress* address)
{
    if (!ReplaceRemoteAddress(cand, address))
        return false;
    cand->discovered = false;
    return true;
}

// Fills an empty remote list, in the order of the addresses and without looking for duplicates. On
// failure the addresses before the failing one stay in the list, so a later call for the component
// finds it non-empty and takes the merging path instead.
bool SetRemoteAddressesBeforeChecking(RuxIceMediaStream* s, uint64_t componentNum,
                                      const RuxVector_RuxTransportAddress* addresses)
{
    RuxIceComponent* component = RuxIceMediaStreamGetComponent(s, componentNum);
    RUX_ASSERT(RuxListEmpty(&component->remoteCandidateList.candidates));
    RUX_ASSERT(component->selected == NULL);
    for (size_t i = 0; i < RuxVectorSize(addresses); ++i)
    {
        const RuxTransportAddress* address = RuxVectorAtConst(addresses, i);
        // Only a peer that uses ICE has to supply foundation and priority. For a peer without ICE
        // a bare address is enough to make a candidate.
        if (s->remoteUsesIce && !Described(address))
            return false;
        if (!AppendRemoteCandidate(s, componentNum, address))
            return false;
    }
    return true;
}

// Merges addresses into a list that already has candidates, matching them by transport and socket
// address. An unknown address is appended, a discovered candidate is completed with the signalled
// data, and an already signalled one is refreshed in place. On failure the changes made for
// earlier addresses remain.
bool SetRemoteAddressesDuringChecking(RuxIceMediaStream* s, uint64_t componentNum,
                                      const RuxVector_RuxTransportAddress* addresses)
{
    for (size_t i = 0; i < RuxVectorSize(addresses); ++i)
    {
        const RuxTransportAddress* address = RuxVectorAtConst(addresses, i);
        // Unlike the path for an empty list, this one asks for foundation and priority whatever
        // the peer uses, because the comparisons below read both of them from the new address.
        if (!Described(address))
            return false;
        RuxIceRemoteCandidate* cand =
            FindRemoteCandidate(s, RuxTransportAddressGetTransport(address),
                                SocketAddressOfAddress(address), componentNum);
        // These two flags steer the check list step. A new candidate gives changed = true and
        // updated = false, a discovered one that is now signalled gives true and true, and a
        // refreshed signalled one ends with changed = false and so causes no check list work.
        bool changed = true;
        bool updated = false;
        if (!cand)
        {
            cand = AppendRemoteCandidate(s, componentNum, address);
            if (!cand)
                return false;
        }
        else if (cand->discovered)
        {
            if (!UpdateDiscoveredRemoteCandidate(cand, address))
                return false;
            updated = true;
        }
        else
        {
            // A different foundation or priority is only logged; the new values are still taken
            // over by ReplaceRemoteAddress. The comparison must come before that call, which
            // overwrites the old values.
            if (std::strcmp(RemoteFoundation(cand),
                            RuxStringCStr(RuxTransportAddressGetFoundation(address))) != 0)
                RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "Updated candidate changed foundation");
            const uint32_t* oldPriority = RuxTransportAddressGetPriority(&cand->address);
            // The old priority may be missing, since a candidate of a peer without ICE can be
            // stored without one. That counts as a change, and the null test keeps it from being
            // dereferenced.
            if (!oldPriority || *oldPriority != *RuxTransportAddressGetPriority(address))
                RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "Updated candidate changed priority");
            if (!ReplaceRemoteAddress(cand, address))
                return false;
            changed = false;
        }
        // Before checking has started there is no check list to extend, so the candidate just
        // stays in the remote list. Once checking is in progress, the lists already exist and each
        // new or newly signalled candidate has to be added to them here.
        if (changed && s->connectivityCheckingState == RUX_ICE_MEDIA_STREAM_PHASE_InProgress &&
            !AddRemoteCandidateToCheckList(s, cand, updated))
            return false;
    }
    return true;
}

// The stream and its host candidate from a STUN endpoint callback.
RuxIceLocalCandidate* HostOf(RuxStunEndpoint* endpoint)
{
    // Every endpoint that uses these callbacks must carry its host candidate as user data. The
    // callbacks dereference the result without a null test.
    return static_cast<RuxIceLocalCandidate*>(RuxStunEndpointGetUserData(endpoint));
}

// The common frame of the receive path: the stream's guard, the connection's guard, the mutex, the
// phases before the event, and the progress check after it.
class EventFrame
{
public:
    // Enters the guards and the mutex in a fixed order and records each step, so that the
    // destructor undoes exactly what was done. A constructor cannot report failure, so the caller
    // must test Admitted() before touching any state.
    EventFrame(RuxIceMediaStream* s, void* connectionUserData)
        : s_(s), info_(static_cast<RuxIceConnectionInfo*>(connectionUserData))
    {
        if (!RuxCallbackGuardEnterCallback(&s->cbGuard))
            return;
        streamEntered_ = true;
        // A null info means that no connection guard applies, and the frame goes on with the
        // stream's guard alone. If the connection's guard refuses, only streamEntered_ is set, and
        // the destructor leaves just the stream's guard.
        if (info_ && !RuxCallbackGuardEnterCallback(&info_->cbGuard))
            return;
        connectionEntered_ = true;
        RuxMutexLock(&s->session->mutex);
        locked_ = true;
        // A late event for a connection already marked closed is turned away while the mutex is
        // held. The destructor then still unlocks and leaves both guards, but skips the progress
        // check because admitted_ stayed false.
        if (info_ && info_->type == RUX_ICE_CONNECTION_ClosedConnection)
            return;
        // The phases are recorded before the handler runs. If the handler changes a phase, the
        // destructor still sees that gathering or checking was in progress when the event arrived
        // and makes the matching progress check.
        gathering_ = s->addressGatheringState;
        checking_ = s->connectivityCheckingState;
        admitted_ = true;
    }
    ~EventFrame()
    {
        // The order matters here. The mutex is released first because the progress checks can end
        // in user callbacks, which run without it. The guards are left last, so Stop, which waits
        // for running callbacks, cannot get past this one while the progress checks still use the
        // stream.
        Unlock();
        if (admitted_ && progress_)
        {
            if (gathering_ == RUX_ICE_MEDIA_STREAM_PHASE_InProgress)
                CheckGatherProgress(s_, false);
            if (checking_ == RUX_ICE_MEDIA_STREAM_PHASE_InProgress)
                CheckConnectivityComplete(s_);
        }
        if (connectionEntered_ && info_)
            RuxCallbackGuardLeaveCallback(&info_->cbGuard);
        if (streamEntered_)
            RuxCallbackGuardLeaveCallback(&s_->cbGuard);
    }
    EventFrame(const EventFrame&) = delete;
    EventFrame& operator=(const EventFrame&) = delete;

    bool Admitted() const { return admitted_; }
    bool Checking() const { return checking_ == RUX_ICE_MEDIA_STREAM_PHASE_InProgress; }
    // Reads the live phase, not the recorded one, because the handler that just ran may have ended
    // checking. Call it while the frame still holds the mutex.
    bool CheckingNow() const
    {
        return s_->connectivityCheckingState == RUX_ICE_MEDIA_STREAM_PHASE_InProgress;
    }
    // May be called early to release the mutex ahead of a user callback. Clearing locked_ makes
    // the destructor's second call do nothing, and the guards stay entered until the frame is
    // destroyed.
    void Unlock()
    {
        if (locked_)
            RuxMutexUnlock(&s_->session->mutex);
        locked_ = false;
    }
    void SkipProgress() { progress_ = false; }

private:
    RuxIceMediaStream* s_;
    RuxIceConnectionInfo* info_;
    bool streamEntered_ = false;
    bool connectionEntered_ = false;
    bool locked_ = false;
    bool admitted_ = false;
    bool progress_ = true;
    RuxIceMediaStreamPhase gathering_ = RUX_ICE_MEDIA_STREAM_PHASE_Startup;
    RuxIceMediaStreamPhase checking_ = RUX_ICE_MEDIA_STREAM_PHASE_Startup;
};

// The request type decides which member of the union is valid: the two Binding types carry a local
// candidate, a connectivity check and a nomination carry a pair. A new request type must be added
// here, in StreamOfRequest and in HandleRequestFailed.
void DispatchResponse(RuxIceMediaStream* s, RuxIceRequestInfo* info, const RuxStunMessage* message,
                      const RuxDataBuffer* received, RuxStunConnection* connection)
{
    switch (info->type)
    {
        case RUX_ICE_STUN_BindingRequest:
            BindingRequestResponseReceived(s, info->u.cand, message);
            break;
        case RUX_ICE_STUN_BindingKeepalive:
            BindingKeepaliveResponseReceived(s, info->u.cand, message);
            break;
        case RUX_ICE_STUN_ConnectivityCheck:
            ConnectivityCheckResponseReceived(s, info->u.candPair, message, received, connection);
            break;
        case RUX_ICE_STUN_Nomination:
            NominationResponseReceived(s, info->u.candPair, message, received, connection);
            break;
        default:
            break;
    }
}

// Check and nomination requests reach the stream through their pair's local candidate, all others
// directly through their candidate. Types other than the two pair types are read as cand, so a new
// type that carries a pair has to be added to this test.
RuxIceMediaStream* StreamOfRequest(const RuxIceRequestInfo* info)
{
    if (info->type == RUX_ICE_STUN_ConnectivityCheck || info->type == RUX_ICE_STUN_Nomination)
        return info->u.candPair->localCandidate->stream;
    return info->u.cand->stream;
}

// Before selection, media is taken only from the peer's signalled candidates and from the
// candidates that an authenticated check revealed; anything else could be injected by whoever
// can reach the port.
bool KnownMediaSource(RuxIceMediaStream* s, uint64_t componentNum,
                      const RuxTransportAddress* source)
{
    const RuxIceRemoteCandidate* remote = FindRemoteCandidate(
        s, RuxTransportAddressGetTransport(source), SocketAddressOfAddress(source), componentNum);
    if (!remote)
        return false;
    const int32_t state = RuxTransportAddressGetState(&remote->address);
    if (state == RUX_TRANSPORT_ADDRESS_STATE_BadState)
        return false;
    // A signalled candidate is accepted in any state except BadState, for example before its first
    // check has been answered. A discovered one is accepted only when Valid, so having sent a
    // single request is not enough to get media through.
    return !remote->discovered || state == RUX_TRANSPORT_ADDRESS_STATE_Valid;
}

// Under the mutex: whether a non-STUN packet that arrived on `host` is delivered.
bool AcceptMedia(RuxIceMediaStream* s, RuxIceLocalCandidate* host, RuxStunConnection* connection)
{
    RuxIceComponent* component = RuxIceMediaStreamGetComponent(s, host->componentNum);
    RuxIceCandidatePair* selected = component->selected;
    // Once a pair is selected, media counts only on that pair's local candidate. The pointers are
    // compared, so a packet on another local candidate of the same component is dropped whatever
    // its source, also for a peer without ICE.
    if (selected && selected->localCandidate != host)
    {
        if (RuxLogIsEnabled(RUX_LOG_INFO, Category()))
        {
            const AddressText arrived(&host->address);
            const AddressText selectedText(&selected->localCandidate->address);
            RUX_LOG(RUX_LOG_INFO, Category(),
                    "Ignoring non-STUN packet: arrived on local address %s %s (foundation %s), "
                    "not selected local candidate %s %s (foundation %s)",
                    RuxTransportGetType(RuxTransportAddressGetTransport(&host->address)),
                    arrived.text, RuxIceLocalCandidateGetFoundation(host),
                    RuxTransportGetType(
                        RuxTransportAddressGetTransport(&selected->localCandidate->address)),
                    selectedText.text, RuxIceLocalCandidateGetFoundation(selected->localCandidate));
        }
        return false;
    }
    // A datagram's record carries its source; a stream connection knows its peer.
    RuxTransportAddress peer;
    // peer is filled in only when the record has no source. From there on source points either to
    // the record's address or to peer, and the end of the function tells by that pointer whether
    // peer has to be released.
    const RuxTransportAddress* source = connection->source;
    if (!source)
    {
        if (!RuxTransportConnectionGetRemoteAddress(connection->connection, &peer))
        {
            RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                         "Ignoring non-STUN packet: could not get source address");
            return false;
        }
        source = &peer;
    }
    bool accept = false;
    const RuxSocketAddress* sourceAddress = SocketAddressOfAddress(source);
    if (!sourceAddress)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                     "Ignoring non-STUN packet: could not get source address");
    }
    else if (!selected)
    {
        accept = KnownMediaSource(s, host->componentNum, source);
        if (!accept)
        {
            // Counts only packets that had a readable source but no matching candidate while no
            // pair was selected. Packets refused for other reasons are logged but not counted.
            ++s->droppedUnknownSourcePackets;
            if (RuxLogIsEnabled(RUX_LOG_DEBUG, Category()))
            {
                const AddressText sourceText(source);
                RUX_LOG(RUX_LOG_DEBUG, Category(),
                        "Ignoring non-STUN packet: arrived from unknown remote address %s %s "
                        "before selection",
                        RuxTransportGetType(RuxTransportAddressGetTransport(source)),
                        sourceText.text);
            }
        }
    }
    else
    {
        const RuxIceRemoteCandidate* remote = selected->remoteCandidate;
        const RuxSocketAddress* expected = SocketAddressOfAddress(&remote->address);
        accept = expected && RuxSocketAddressEqual(sourceAddress, expected);
        // The address texts are built only when warnings are enabled, which keeps the formatting
        // cost away from a flood of foreign packets. Both branches share one rate limit, so
        // together they write at most what that limit allows.
        if (!accept && RuxLogIsEnabled(RUX_LOG_WARNING, Category()))
        {
            const AddressText sourceText(source);
            const AddressText remoteText(&remote->address);
            const char* sourceType = RuxTransportGetType(RuxTransportAddressGetTransport(source));
            const char* remoteType =
                RuxTransportGetType(RuxTransportAddressGetTransport(&remote->address));
            if (s->remoteUsesIce)
                RUX_LOG_LIMITED_BY(
                    &s->otherSourceLog, RUX_LOG_INFO, Category(),
                    "Ignoring non-STUN packet: arrived from remote address %s %s, not "
                    "selected remote candidate address %s %s (foundation %s)",
                    sourceType, sourceText.text, remoteType, remoteText.text,
                    HasFoundation(&remote->address) ? RemoteFoundation(remote) : "-");
            else
                RUX_LOG_LIMITED_BY(&s->otherSourceLog, RUX_LOG_WARNING, Category(),
                                   "Non-STUN packet arrived from remote address %s %s, not "
                                   "default remote address %s %s",
                                   sourceType, sourceText.text, remoteType, remoteText.text);
        }
        // For a peer without ICE the selected remote is just its default address, and a different
        // source is logged but still delivered. With ICE the same packet is dropped, because the
        // selected remote address was established by checks.
        if (!accept && !s->remoteUsesIce)
            accept = true;
    }
    // Every path that has filled in peer must reach this line. An early return added between the
    // address lookup and here would leak it.
    if (source == &peer)
        RuxTransportAddressDestruct(&peer);
    return accept;
}

// The media path after selection: a datagram from the selected remote candidate on the selected
// local candidate goes to the user on the published route, with no lock and no allocation.
// Anything else (stream connections, other sources, no route) takes the locked path, which also
// logs and counts what it drops.
bool DeliverOnRoute(RuxIceMediaStream* s, RuxIceLocalCandidate* host, const uint8_t* data,
                    size_t length, RuxStunConnection* connection, void* connectionUserData,
                    const RuxTransportPacketInfo* packetInfo)
{
    // Connection user data means that the connection has a guard and a state of its own, which
    // only EventFrame examines, and without a source there is nothing to compare with the route.
    // Both cases go to the locked path.
    if (connectionUserData || !connection->source)
        return false;
    const RuxSocketAddress* source = SocketAddressOfAddress(connection->source);
    if (!source)
        return false;
    const uint64_t componentNum = host->componentNum;
    // The reader must outlive the user callback. It counts this thread as a reader of the routes,
    // and that count keeps a replaced route from being freed, and Stop from finishing, while the
    // route is in use.
    MediaRouteReader reader(s);
    const RuxIceMediaRoute* route = reader.Route(componentNum);
    // Host and remote must both match. The host is compared as a pointer and never followed
    // through the route. A mismatch is no verdict on the packet; AcceptMedia decides on it under
    // the mutex.
    if (!route || route->host != host || !RuxSocketAddressEqual(source, &route->remote))
        return false;
    if (s->packetReceivedCallback)
        s->packetReceivedCallback(s, componentNum, data, length, packetInfo);
    // The packet counts as handled even when no callback is set. Returning false would send it
    // through the locked path, which could not deliver it either.
    return true;
}

// Shared frame of both send operations. The send callable runs with the session's mutex held, so
// the selected pair cannot be replaced between its lookup and its use. A bad component number and
// a component without a selected pair end in the same error line and false.
template <typename Send>
bool SendOnSelectedPair(RuxIceMediaStream* s, uint64_t componentNum, const char* what, Send send)
{
    RuxMutexLock(&s->session->mutex);
    RuxIceCandidatePair* pair = ValidComponent(s, componentNum)
                                    ? RuxIceMediaStreamGetComponent(s, componentNum)->selected
                                    : nullptr;
    bool sent = false;
    if (!pair)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "Ice media stream %p component %lu: %s invoked when no selected pair",
                static_cast<void*>(s), static_cast<unsigned long>(componentNum), what);
    }
    else
    {
        // u.host is read without a type test, so the local candidate of a selected pair must be a
        // host candidate. The same holds for the socket lookups further down.
        sent = send(&pair->localCandidate->u.host.stunEndpoint, pair->remotePeerConnection);
        // Only a successful send is recorded as traffic on the pair; after a failed one the flag
        // keeps its earlier value.
        if (sent)
            pair->sentSinceKeepalive = true;
    }
    RuxMutexUnlock(&s->session->mutex);
    return sent;
}

// Null both for a component number out of range and for a component that has selected nothing yet.
// Call it with the session's mutex held, and keep the mutex while the pair is in use.
RuxIceCandidatePair* SelectedPair(RuxIceMediaStream* s, uint64_t componentNum)
{
    return ValidComponent(s, componentNum)
               ? RuxIceMediaStreamGetComponent(s, componentNum)->selected
               : nullptr;
}
}  // namespace

// ---- The peer ----

bool RuxIceMediaStreamSetRemoteIceState(RuxIceMediaStream* s, const char* ufrag,
                                        const char* password, bool lite)
{
    if (ufrag && !*ufrag)
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "Zero-length remote username fragment");
    if (password && !*password)
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "Zero-length remote password");
    // Only null means that the peer does not use ICE. Empty strings are warned about above but
    // still count as ICE, and a call with just one of the two texts is treated as no ICE.
    const bool usesIce = ufrag && password;
    RuxMutexLock(&s->session->mutex);
    bool ok = false;
    if (s->haveRemoteIceState)
    {
        // The peer's state can be set once; afterwards only a repeat of the same values succeeds,
        // and nothing is modified. Without ICE the lite flag is left out of the comparison, so two
        // calls with null texts and different lite values count as the same.
        const bool same = usesIce == s->remoteUsesIce &&
                          (!usesIce || (lite == s->remoteLite && SameText(ufrag, &s->remoteUfrag) &&
                                        SameText(password, &s->remotePassword)));
        if (same)
            RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Remote ICE state unchanged");
        else
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Remote ICE state changed; not implemented");
        ok = same;
    }
    else if (!s->session->haveOfferer)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Local offer/answer state not known");
    }
    else if (usesIce && !RuxStringAssignCStr(&s->remoteUfrag, ufrag))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Error assigning remote username fragment");
    }
    else if (usesIce && !RuxStringAssignCStr(&s->remotePassword, password))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Error assigning remote password");
    }
    else
    {
        if (!usesIce)
        {
            RuxStringClear(&s->remoteUfrag);
            RuxStringClear(&s->remotePassword);
        }
        s->remoteUsesIce = usesIce;
        s->remoteLite = lite;
        s->haveRemoteIceState = true;
        // The offerer controls, and so does either side when the peer is lite. An answerer facing
        // a lite peer is therefore controlling, while one facing a full peer is not. This is why
        // the offer/answer role must be known before the state is accepted.
        s->controlling = s->session->offerer || lite;
        ok = true;
    }
    RuxMutexUnlock(&s->session->mutex);
    return ok;
}

bool RuxIceMediaStreamGetRemoteIceState(RuxIceMediaStream* s, const char** ufrag,
                                        const char** password, bool* lite)
{
    RuxMutexLock(&s->session->mutex);
    // Returns whether the state was set at all, which differs from whether the peer uses ICE:
    // after a call with null texts the result is true with both pointers null. The texts are the
    // stream's own storage and not copies, and an empty stored text is reported as null.
    const bool known = s->haveRemoteIceState;
    *ufrag = nullptr;
    *password = nullptr;
    *lite = false;
    if (known && s->remoteUsesIce)
    {
        *ufrag = RuxStringEmpty(&s->remoteUfrag) ? nullptr : RuxStringCStr(&s->remoteUfrag);
        *password =
            RuxStringEmpty(&s->remotePassword) ? nullptr : RuxStringCStr(&s->remotePassword);
        *lite = s->remoteLite;
    }
    RuxMutexUnlock(&s->session->mutex);
    return known;
}

bool RuxIceMediaStreamSetRemoteAddresses(RuxIceMediaStream* s, uint64_t componentNum,
                                         const RuxVector_RuxTransportAddress* addresses)
{
    if (RuxVectorSize(addresses) == 0)
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "Zero remote candidates");
    // This runs before the mutex is taken, which works because the number of components is fixed
    // at construction.
    if (!ValidComponent(s, componentNum))
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "Ignoring remote candidates for component %lu: max local candidate is %lu",
                static_cast<unsigned long>(componentNum),
                static_cast<unsigned long>(RuxIceMediaStreamGetComponents(s)));
        return false;
    }
    RuxMutexLock(&s->session->mutex);
    bool ok = true;
    // After checking has completed, new addresses are ignored and the call still returns true.
    // Callers cannot tell from the result that nothing was stored.
    if (s->connectivityCheckingState != RUX_ICE_MEDIA_STREAM_PHASE_Complete)
    {
        // The path is chosen by whether the list is empty and not by the phase. A second call made
        // before checking has started already merges with the candidates of the first.
        if (RuxListEmpty(&RuxIceMediaStreamGetRemoteCandidateList(s, componentNum)->candidates))
            ok = SetRemoteAddressesBeforeChecking(s, componentNum, addresses);
        else
            ok = SetRemoteAddressesDuringChecking(s, componentNum, addresses);
    }
    RuxMutexUnlock(&s->session->mutex);
    // Called after the unlock because it can run the user's checking-done callback, which must not
    // find the mutex held by this operation. It is reached even when the addresses were refused.
    CheckConnectivityComplete(s);
    return ok;
}

bool RuxIceMediaStreamGetRemoteAddresses(RuxIceMediaStream* s, uint64_t componentNum,
                                         RuxVector_RuxTransportAddress* out)
{
    // A bad component number leaves out untouched. In all other cases it is cleared first, and
    // after a failed append it holds only the addresses copied up to that point.
    if (!ValidComponent(s, componentNum))
        return false;
    RuxMutexLock(&s->session->mutex);
    RuxVectorClear(out);
    bool ok = true;
    ForEachIn(&RuxIceMediaStreamGetRemoteCandidateList(s, componentNum)->candidates,
              [&](RuxIceRemoteCandidate* cand)
              { ok = ok && RuxVectorPushBack(out, &cand->address); });
    RuxMutexUnlock(&s->session->mutex);
    return ok;
}

// ---- Checking ----

bool RuxIceMediaStreamStartConnectivityChecking(RuxIceMediaStream* s,
                                                RuxIceMediaStreamCheckingDoneCallback callback,
                                                void* userData)
{
    // Three conditions are tested in turn: checking not yet started, gathering at least started,
    // and the peer's state known. Gathering need not be complete. A refused call leaves the
    // callback and user data unset, so no checking-done report results from it.
    RuxMutexLock(&s->session->mutex);
    bool ok = false;
    if (s->connectivityCheckingState != RUX_ICE_MEDIA_STREAM_PHASE_Startup)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Start connectivity checking called when not in startup state.");
    }
    else if (s->addressGatheringState == RUX_ICE_MEDIA_STREAM_PHASE_Startup)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Start connectivity checking called before address gathering was started.");
    }
    else if (!s->haveRemoteIceState)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Start connectivity checking called when no remote ICE state");
    }
    else
    {
        s->checkingDoneCallback = callback;
        s->checkingDoneUserData = userData;
        if (s->remoteUsesIce)
        {
            // The phase and the session's mark are set before the lists are built, and the lists
            // exist before either of the next two steps. Triggered checks that were waiting are
            // handled first, and only then is the best waiting ordinary check started.
            s->connectivityCheckingState = RUX_ICE_MEDIA_STREAM_PHASE_InProgress;
            RuxIceMultimediaSessionSetStreamCheckingStarted(s->session, s, true);
            ok = ConstructCheckLists(s);
            if (ok)
            {
                ProcessPendingTriggeredChecks(s);
                StartHighestPriorityWaitingCheck(s);
            }
        }
        else
        {
            // Without ICE there is nothing to check, so the default candidates are connected
            // directly and no check lists are built.
            ok = ConnectDefaultCandidates(s);
        }
    }
    RuxMutexUnlock(&s->session->mutex);
    CheckConnectivityComplete(s);
    return ok;
}

// ---- Media ----

bool RuxIceMediaStreamGetSelectedLocalAddress(RuxIceMediaStream* s, uint64_t componentNum,
                                              RuxTransportAddress* out)
{
    RuxMutexLock(&s->session->mutex);
    RuxIceCandidatePair* pair = SelectedPair(s, componentNum);
    // Reports the valid pair's address and not that of the checked pair. In ICE the two can
    // differ: behind a NAT the check is sent from the host candidate, while the valid pair may
    // hold the mapped address that the peer saw. The socket and transport lookups below use the
    // checked pair, since that is where packets are really sent.
    const bool ok =
        pair && RuxTransportAddressAssign(out, &pair->validPair->localCandidate->address);
    RuxMutexUnlock(&s->session->mutex);
    return ok;
}

bool RuxIceMediaStreamGetSelectedRemoteAddress(RuxIceMediaStream* s, uint64_t componentNum,
                                               RuxTransportAddress* out)
{
    RuxMutexLock(&s->session->mutex);
    RuxIceCandidatePair* pair = SelectedPair(s, componentNum);
    const bool ok =
        pair && RuxTransportAddressAssign(out, &pair->validPair->remoteCandidate->address);
    RuxMutexUnlock(&s->session->mutex);
    return ok;
}

RuxTransportSocket* RuxIceMediaStreamGetSocket(RuxIceMediaStream* s, uint64_t componentNum)
{
    RuxMutexLock(&s->session->mutex);
    RuxIceCandidatePair* pair = SelectedPair(s, componentNum);
    RuxTransportSocket* socket = pair ? pair->localCandidate->u.host.transportSocket : nullptr;
    RuxMutexUnlock(&s->session->mutex);
    return socket;
}

RuxTransport* RuxIceMediaStreamGetTransport(RuxIceMediaStream* s, uint64_t componentNum)
{
    RuxMutexLock(&s->session->mutex);
    RuxIceCandidatePair* pair = SelectedPair(s, componentNum);
    RuxTransport* transport =
        pair ? RuxTransportAddressGetTransport(&pair->localCandidate->address) : nullptr;
    RuxMutexUnlock(&s->session->mutex);
    return transport;
}

RuxTransportConnection* RuxIceMediaStreamGetConnection(RuxIceMediaStream* s, uint64_t componentNum)
{
    RuxMutexLock(&s->session->mutex);
    RuxIceCandidatePair* pair = SelectedPair(s, componentNum);
    // Null also when a pair is selected but has no peer connection, so a null result does not
    // prove that nothing is selected.
    RuxTransportConnection* connection =
        pair && pair->remotePeerConnection ? pair->remotePeerConnection->connection : nullptr;
    RuxMutexUnlock(&s->session->mutex);
    return connection;
}

bool RuxIceMediaStreamSend(RuxIceMediaStream* s, uint64_t componentNum, const void* data,
                           size_t length)
{
    return SendOnSelectedPair(
        s, componentNum, "send",
        [&](RuxStunEndpoint* endpoint, RuxStunConnection* connection)
        { return RuxStunEndpointSendData(endpoint, data, length, connection); });
}

bool RuxIceMediaStreamSendMsg(RuxIceMediaStream* s, uint64_t componentNum,
                              const RuxTransportBuffer* buffers, size_t count)
{
    return SendOnSelectedPair(
        s, componentNum, "sendmsg",
        [&](RuxStunEndpoint* endpoint, RuxStunConnection* connection)
        { return RuxStunEndpointSendDataMsg(endpoint, buffers, count, connection); });
}

bool RuxIceMediaStreamSetComponentPrecedence(RuxIceMediaStream* s, uint64_t componentNum,
                                             uint32_t precedence)
{
    if (!ValidComponent(s, componentNum))
        return false;
    RuxMutexLock(&s->session->mutex);
    RuxIceComponent* component = RuxIceMediaStreamGetComponent(s, componentNum);
    // The value is stored before it is applied and stays stored even if applying it to the sockets
    // fails and the function returns false.
    component->precedence = precedence;
    component->havePrecedence = true;
    bool attempted = false;
    bool anySet = false;
    auto apply = [&](bool result)
    {
        attempted = true;
        anySet = anySet || result;
    };
    // With a selected pair only its socket and connection are touched. Without one, any of the
    // component's sockets or check connections may still end up carrying media, so the value goes
    // to all of them.
    if (RuxIceCandidatePair* pair = component->selected)
    {
        if (pair->localCandidate->u.host.transportSocket)
            apply(RuxTransportSocketSetPrecedence(pair->localCandidate->u.host.transportSocket,
                                                  precedence));
        if (pair->remotePeerConnection)
            apply(RuxTransportConnectionSetPrecedence(pair->remotePeerConnection->connection,
                                                      precedence));
    }
    else
    {
        ForEachIn(&component->localCandidateList.candidates,
                  [&](RuxIceLocalCandidate* cand)
                  {
                      // The type test must precede the socket read, because only a host candidate
                      // has the u.host part.
                      if (RuxIceLocalCandidateGetType(cand) == RUX_TRANSPORT_ADDRESS_TYPE_Host &&
                          cand->u.host.transportSocket)
                          apply(RuxTransportSocketSetPrecedence(cand->u.host.transportSocket,
                                                                precedence));
                  });
        ForEachIn(&component->checkList.checks,
                  [&](RuxIceCandidatePair* pair)
                  {
                      if (pair->remotePeerConnection)
                          apply(RuxTransportConnectionSetPrecedence(
                              pair->remotePeerConnection->connection, precedence));
                  });
    }
    // One success is enough: with three sockets of which two refuse, the result is true. If
    // nothing could be tried, the answer depends on selection: true while no pair is selected,
    // since the value is stored, and false once there is one.
    const bool ok = component->selected ? anySet : (!attempted || anySet);
    RuxMutexUnlock(&s->session->mutex);
    return ok;
}

bool RuxIceMediaStreamSetPrecedence(RuxIceMediaStream* s, uint32_t precedence)
{
    bool all = true;
    const uint64_t n = RuxIceMediaStreamGetComponents(s);
    for (uint64_t c = 1; c <= n; ++c)
        all = RuxIceMediaStreamSetComponentPrecedence(s, c, precedence) && all;
    return all;
}

uint64_t RuxIceMediaStreamGetDroppedUnknownSourcePackets(RuxIceMediaStream* s)
{
    RuxMutexLock(&s->session->mutex);
    const uint64_t dropped = s->droppedUnknownSourcePackets;
    RuxMutexUnlock(&s->session->mutex);
    return dropped;
}

// ---- Receive path ----

namespace rux::ice
{
// Callers hold the session's mutex. The status is handed on unchanged, so each handler can tell a
// stop or destroy from a genuine failure.
void HandleRequestFailed(RuxIceMediaStream* s, RuxStunEndpointRequestStatus status,
                         RuxIceRequestInfo* info)
{
    switch (info->type)
    {
        case RUX_ICE_STUN_BindingRequest:
            BindingRequestFailed(s, status, info->u.cand);
            break;
        case RUX_ICE_STUN_BindingKeepalive:
            BindingKeepaliveFailed(s, status, info->u.cand);
            break;
        case RUX_ICE_STUN_ConnectivityCheck:
            ConnectivityCheckFailed(s, status, info->u.candPair);
            break;
        case RUX_ICE_STUN_Nomination:
            NominationFailed(s, status, info->u.candPair);
            break;
        default:
            break;
    }
}
}  // namespace rux::ice

void RuxIceMediaStreamStunMessageReceived(RuxStunEndpoint* endpoint, const RuxStunMessage* message,
                                          const RuxDataBuffer* received,
                                          RuxStunConnection* connection, void* connectionUserData,
                                          void* transactionUserData, const RuxTransportPacketInfo*)
{
    RuxIceLocalCandidate* host = HostOf(endpoint);
    RuxIceMediaStream* s = host->stream;
    EventFrame frame(s, connectionUserData);
    if (!frame.Admitted())
        return;
    // A nomination is considered after a peer's request or a check response, since either may have
    // produced a better valid pair. Responses to Binding, keepalive and nomination requests do not
    // lead to one.
    bool nominate = true;
    if (transactionUserData)
    {
        RuxIceRequestInfo* info = static_cast<RuxIceRequestInfo*>(transactionUserData);
        // Read before the dispatch, so nothing below depends on the request info once its handler
        // has run.
        nominate = info->type == RUX_ICE_STUN_ConnectivityCheck;
        DispatchResponse(s, info, message, received, connection);
    }
    else
    {
        ConnectivityCheckMessageReceived(s, host, message, received, connection);
    }
    if (nominate && frame.CheckingNow())
        MaybeNominateBestValidCheck(s, host->componentNum, false);
}

void RuxIceMediaStreamNonStunPacketReceived(RuxStunEndpoint* endpoint, const uint8_t* data,
                                            size_t length, RuxStunConnection* connection,
                                            void* connectionUserData,
                                            const RuxTransportPacketInfo* packetInfo)
{
    RuxIceLocalCandidate* host = HostOf(endpoint);
    RuxIceMediaStream* s = host->stream;
    if (DeliverOnRoute(s, host, data, length, connection, connectionUserData, packetInfo))
        return;
    EventFrame frame(s, connectionUserData);
    // Media changes neither gathering nor checking, so the progress checks after the event are
    // switched off for every packet on this path.
    frame.SkipProgress();
    if (!frame.Admitted() || s->addressGatheringState == RUX_ICE_MEDIA_STREAM_PHASE_Startup)
        return;
    const uint64_t componentNum = host->componentNum;
    const bool deliver = AcceptMedia(s, host, connection);
    // The callback is copied under the mutex and called after the unlock, so the user may call
    // stream operations from it. The frame still holds the guards during the call, which is what
    // makes Stop wait for it.
    RuxIceMediaStreamPacketReceivedCallback callback = s->packetReceivedCallback;
    frame.Unlock();
    if (deliver && callback)
        callback(s, componentNum, data, length, packetInfo);
}

void RuxIceMediaStreamStunRequestFailed(RuxStunEndpoint*, RuxStunEndpointRequestStatus status,
                                        void* transactionUserData)
{
    RuxIceRequestInfo* info = static_cast<RuxIceRequestInfo*>(transactionUserData);
    if (status == RUX_STUN_ENDPOINT_REQUEST_STATUS_Stopped ||
        status == RUX_STUN_ENDPOINT_REQUEST_STATUS_Destroyed)
    {
        // ICE's own stop or destroy, which may hold the mutex and have stopped the guard.
        RuxIceMediaStream* s = StreamOfRequest(info);
        // This path skips EventFrame, so it makes no progress check and attempts no nomination. As
        // the caller may already own the mutex, locking it here needs a mutex that its owner can
        // lock again.
        RuxMutexLock(&s->session->mutex);
        HandleRequestFailed(s, status, info);
        RuxMutexUnlock(&s->session->mutex);
        return;
    }
    RuxIceMediaStream* s = StreamOfRequest(info);
    EventFrame frame(s, nullptr);
    if (!frame.Admitted())
        return;
    const bool isCheck = info->type == RUX_ICE_STUN_ConnectivityCheck;
    // Taken before the failure handler gets the pair, so the nomination step below does not have
    // to read it again. The 0 for other request types is never used, because that step runs only
    // for checks.
    const uint64_t componentNum = isCheck ? info->u.candPair->localCandidate->componentNum : 0;
    HandleRequestFailed(s, status, info);
    if (isCheck && frame.CheckingNow())
        MaybeNominateBestValidCheck(s, componentNum, false);
}

void* RuxIceMediaStreamNewConnection(RuxStunEndpoint* endpoint, RuxStunConnection* connection)
{
    RuxIceLocalCandidate* host = HostOf(endpoint);
    RuxIceMediaStream* s = host->stream;
    // The connection has no info yet, so only the stream's guard applies. What is returned here is
    // the info that later events of the connection bring back as user data.
    EventFrame frame(s, nullptr);
    if (!frame.Admitted())
        return nullptr;
    // While the peer's state is unknown the connection is treated as an ICE one, since checks can
    // arrive before the peer's answer. Only a peer known not to use ICE gets the default
    // connection handling.
    if (!s->haveRemoteIceState || s->remoteUsesIce)
        return ConnectivityCheckNewConnection(s, host, connection);
    return DefaultConnectionNewConnection(s, host, connection);
}

void RuxIceMediaStreamConnectComplete(RuxStunEndpoint* endpoint, RuxStunConnection*,
                                      void* connectionUserData, bool success)
{
    RuxIceMediaStream* s = HostOf(endpoint)->stream;
    RuxIceConnectionInfo* info = static_cast<RuxIceConnectionInfo*>(connectionUserData);
    if (!info)
        return;
    EventFrame frame(s, connectionUserData);
    // A connection already marked connected is left alone, so a repeated completion cannot run the
    // handlers twice. The flag is read only after admission, with the mutex held.
    if (!frame.Admitted() || info->connected)
        return;
    RuxIceCandidatePair* pair = info->u.candPair;
    if (info->type == RUX_ICE_CONNECTION_DefaultConnection)
    {
        DefaultConnectionConnectComplete(s, success, pair);
        return;
    }
    RUX_ASSERT(info->type == RUX_ICE_CONNECTION_ConnectivityCheck);
    ConnectivityCheckConnectComplete(s, success, pair);
    if (frame.CheckingNow())
        MaybeNominateBestValidCheck(s, pair->localCandidate->componentNum, false);
}

void RuxIceMediaStreamConnectionClosed(RuxStunEndpoint* endpoint, RuxStunConnection*,
                                       void* connectionUserData)
{
    RuxIceMediaStream* s = HostOf(endpoint)->stream;
    RuxIceConnectionInfo* info = static_cast<RuxIceConnectionInfo*>(connectionUserData);
    if (!info)
        return;
    bool selectedClosed = false;
    uint64_t componentNum = 0;
    RuxIceMediaStreamConnectionClosedCallback callback = nullptr;
    {
        EventFrame frame(s, connectionUserData);
        if (!frame.Admitted())
            return;
        RuxIceCandidatePair* pair = info->u.candPair;
        // Taken before the handlers run, because the number is needed after them for nomination
        // and for the user's callback.
        componentNum = pair->localCandidate->componentNum;
        if (info->type == RUX_ICE_CONNECTION_DefaultConnection)
        {
            selectedClosed = DefaultConnectionConnectionClosed(s, pair);
        }
        else if (info->type == RUX_ICE_CONNECTION_ConnectivityCheck)
        {
            ConnectivityCheckConnectionClosed(s, pair, &selectedClosed);
            if (frame.CheckingNow())
                MaybeNominateBestValidCheck(s, componentNum, false);
        }
        callback = s->connectionClosedCallback;
    }
    if (selectedClosed && callback)
        callback(s, componentNum);
}
