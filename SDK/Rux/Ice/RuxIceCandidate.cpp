// The candidate model: priorities, the state accounting of local candidates, default candidates,
// lookups, and the construction and destruction of candidates, pairs and components.

#include <cstring>

#include "RuxAssert.h"
#include "RuxIceMediaStreamInternal.h"
#include "RuxTime.h"

namespace rux::ice
{
namespace
{
// Type preference on the scale of 0 to 126, the most significant part of the usual priority
// layout: host beats peer reflexive, then server reflexive, then relay.
// CalculateCandidatePriorityValue adds the caller's offset to it before use.
uint32_t TypePreference(int32_t type)
{
    switch (type)
    {
        case RUX_TRANSPORT_ADDRESS_TYPE_Host:
            return 126;
        case RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive:
            return 100;
        case RUX_TRANSPORT_ADDRESS_TYPE_PeerReflexive:
            return 110;
        case RUX_TRANSPORT_ADDRESS_TYPE_Relay:
            return 0;
        default:
            RUX_ASSERT(RUX_FALSE);
    }
}

// RFC 6544 §4.2 direction preference of a connection-oriented candidate.
uint32_t DirectionPreference(const int32_t* connectionMode)
{
    // A candidate without a connection mode gets 7, the largest value that the three bits of this
    // field hold, the same as simultaneous open.
    if (!connectionMode)
        return 7;
    switch (*connectionMode)
    {
        case RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE:
            return 5;
        case RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_PASSIVE:
            return 2;
        case RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_SO:
            return 7;
        default:
            RUX_ASSERT(RUX_FALSE);
    }
}

// The address hands its priority out by pointer, and null means that none was set. Such a
// candidate counts as 0, so in a comparison by priority it never beats another one.
uint32_t PriorityOf(const RuxIceLocalCandidate* cand)
{
    const uint32_t* priority = RuxTransportAddressGetPriority(&cand->address);
    return priority ? *priority : 0;
}

// Takes a candidate out of the counter that its state and inProgress flag put it in. The arguments
// must be the values it was counted with, or the wrong counter drops. States other than Valid and
// Pending are in no counter, so for them nothing happens.
void DecrementCounter(RuxIceLocalCandidateList* list, int32_t state, bool inProgress)
{
    if (state == RUX_TRANSPORT_ADDRESS_STATE_Valid)
    {
        RUX_ASSERT(list->numCandidatesValid > 0);
        --list->numCandidatesValid;
    }
    else if (state == RUX_TRANSPORT_ADDRESS_STATE_Pending && inProgress)
    {
        RUX_ASSERT(list->numCandidatesInProgress > 0);
        --list->numCandidatesInProgress;
    }
    else if (state == RUX_TRANSPORT_ADDRESS_STATE_Pending)
    {
        RUX_ASSERT(list->numCandidatesWaiting > 0);
        --list->numCandidatesWaiting;
    }
}

// The mirror of DecrementCounter and bound to the same mapping: Valid, Pending in progress and
// Pending waiting each have a counter. A change to one function needs the same change in the
// other.
void IncrementCounter(RuxIceLocalCandidateList* list, int32_t state, bool inProgress)
{
    if (state == RUX_TRANSPORT_ADDRESS_STATE_Valid)
        ++list->numCandidatesValid;
    else if (state == RUX_TRANSPORT_ADDRESS_STATE_Pending && inProgress)
        ++list->numCandidatesInProgress;
    else if (state == RUX_TRANSPORT_ADDRESS_STATE_Pending)
        ++list->numCandidatesWaiting;
}

// A candidate taken out of use must not stay the component's default: the removed list is
// destructed later and the default would dangle. The remaining valid candidates compete again.
void ForgetRemovedDefault(RuxIceLocalCandidate* cand)
{
    // Needs an attached candidate, because the component is reached through its stream.
    RuxIceMediaStream* s = cand->stream;
    RuxIceComponent* component = RuxIceMediaStreamGetComponent(s, cand->componentNum);
    RuxIceLocalCandidateList* list = &component->localCandidateList;
    if (list->defaultCandidate != cand)
        return;
    // The flag and the pointer are cleared before the others compete: UpdateDefaultLocalCandidate
    // then finds no current default, takes the first valid candidate, and lets each later one
    // challenge it. If the stream's checks are complete or the component has a selected pair, that
    // function refuses them all and the default stays null.
    RuxTransportAddressSetDefault(&cand->address, RUX_FALSE);
    list->defaultCandidate = nullptr;
    for (auto it = RuxList_RuxIceLocalCandidateBegin(&list->candidates);
         !RuxListIteratorEqual(it, RuxList_RuxIceLocalCandidateEnd(&list->candidates));
         RuxListIteratorIncrement(&it))
    {
        RuxIceLocalCandidate* other = RuxListIteratorValue(it);
        if (other != cand)
            UpdateDefaultLocalCandidate(s, component, other);
    }
}

const RuxSocketAddress* SocketAddressOf(const RuxTransportAddress* address)
{
    return RuxTransportAddressGetAddress(address);
}
}  // namespace

// Packs the preferences into one 32-bit number, so that comparing two priorities compares the
// fields from the top down. Usual layout: type from bit 24, protocol from 20, direction from 17,
// mapping from 14, address from 8, component in the low byte. A connectionless host with indexes
// 0, component 1 and offset 0 gives 126, 15, 7, 7, 63 and 255, which is 0x7EFFFFFF.
uint32_t CalculateCandidatePriorityValue(bool preferInterfaceOrder, int32_t type,
                                         uint64_t addressIndex, uint64_t mappingIndex,
                                         uint64_t componentNum, bool connectionless,
                                         const int32_t* connectionMode, int32_t offset)
{
    // Component 0 would make the last field 256, which no longer fits its eight bits and would
    // carry into the field above. Component 1 gives 255, component 2 gives 254.
    RUX_ASSERT(componentNum != 0);
    // The sum is signed and 64 bits wide, so a negative offset cannot wrap. It is then clamped to
    // 0..127, the seven bits of the type field: host with offset 10 gives 136 and becomes 127,
    // relay with offset -5 becomes 0.
    int64_t adjusted = static_cast<int64_t>(TypePreference(type)) + offset;
    if (adjusted < 0)
        adjusted = 0;
    else if (adjusted > 127)
        adjusted = 127;
    const uint32_t t = static_cast<uint32_t>(adjusted);
    // Connection-oriented candidates get 6 in place of 15, so with equal type and offset they rank
    // below connectionless ones in the usual layout, whatever their direction, mapping or address.
    const uint32_t p = connectionless ? 15 : 6;
    const uint32_t d = connectionless ? 7 : DirectionPreference(connectionMode);
    // Unsigned on purpose: 64 or more addresses (8 or more mappings) borrow from the neighbouring
    // fields, modulo 2^32.
    const uint32_t a = 63u - static_cast<uint32_t>(addressIndex);
    const uint32_t m = 7u - static_cast<uint32_t>(mappingIndex);
    const uint32_t c = 256u - static_cast<uint32_t>(componentNum);
    // With interface order preferred the address index moves to the top, at bit 25, above the
    // type. Any candidate of address 0 then beats any of address 1: even a relay on the first
    // address (63 << 25) outranks a host on the second (62 << 25 plus 126 << 18). The mapping sits
    // right above the component here.
    if (preferInterfaceOrder)
        return (a << 25) + (t << 18) + (p << 14) + (d << 11) + (m << 8) + c;
    return (t << 24) + (p << 20) + (d << 17) + (m << 14) + (a << 8) + c;
}

uint32_t CalculateCandidatePriority(RuxIceMediaStream* s, int32_t type, uint64_t addressIndex,
                                    uint64_t mappingIndex, uint64_t componentNum,
                                    bool connectionless, const int32_t* connectionMode,
                                    int32_t offset)
{
    // Only the choice of layout comes from the session's configuration; the arithmetic stays in
    // the function above, which needs no stream.
    return CalculateCandidatePriorityValue(s->session->configuration.preferInterfaceOrder, type,
                                           addressIndex, mappingIndex, componentNum, connectionless,
                                           connectionMode, offset);
}

bool TransportsMatch(const RuxTransport* a, const RuxTransport* b)
{
    // The same object matches itself, and two null transports match each other. One null alone
    // matches nothing, which also keeps null away from strcmp.
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    // Different transport objects match when their type strings are equal; the comparison is
    // case-sensitive.
    return std::strcmp(RuxTransportGetType(a), RuxTransportGetType(b)) == 0;
}

// Appends the candidate to its component's list, counts it and lets it compete to be the default.
// The result is the list's own element, which callers must use from then on instead of cand; it is
// null when the list could not grow, and then no counter has changed.
RuxIceLocalCandidate* AddLocalCandidate(RuxIceMediaStream* s, const RuxIceLocalCandidate* cand)
{
    RuxIceComponent* component = RuxIceMediaStreamGetComponent(s, cand->componentNum);
    RuxIceLocalCandidateList* list = &component->localCandidateList;
    if (!RuxList_RuxIceLocalCandidatePushBack(&list->candidates, cand))
        return nullptr;
    RuxIceLocalCandidate* element = RuxList_RuxIceLocalCandidateBack(&list->candidates);
    ++list->numCandidates;
    // A new candidate is never in progress: one that arrives Pending counts as waiting, where
    // FindWaitingLocalCandidate will pick it up.
    IncrementCounter(list, RuxIceLocalCandidateGetState(element), false);
    // Only the component's default candidate carries the default flag.
    RuxTransportAddressSetDefault(&element->address, RUX_FALSE);
    // The stream is passed in separately because the element's own stream pointer may not be set
    // yet; the copy constructor leaves it null.
    UpdateDefaultLocalCandidate(s, component, element);
    return element;
}

// Changes state and inProgress together with the component's counters, which have to agree with
// the list. Starting a waiting candidate (Pending, false to Pending, true) moves one from waiting
// to in progress; finishing it as Valid moves it on to valid. Leaving Valid does not take the
// default away: that is left to the removal functions.
void ChangeLocalCandidateState(RuxIceLocalCandidate* cand, int32_t state, bool inProgress)
{
    RUX_ASSERT(cand->stream != NULL);
    const int32_t oldState = RuxIceLocalCandidateGetState(cand);
    if (oldState == state && cand->inProgress == inProgress)
        return;
    RuxIceComponent* component = RuxIceMediaStreamGetComponent(cand->stream, cand->componentNum);
    // Must run before the new values are stored, since it needs the old state and the old
    // inProgress flag to find the right counter.
    DecrementCounter(&component->localCandidateList, oldState, cand->inProgress);
    IncrementCounter(&component->localCandidateList, state, inProgress);
    RuxTransportAddressSetState(&cand->address, state);
    cand->inProgress = inProgress;
    // Only after the state is stored, because UpdateDefaultLocalCandidate reads it from the
    // candidate and ignores one that is not Valid.
    if (state == RUX_TRANSPORT_ADDRESS_STATE_Valid)
        UpdateDefaultLocalCandidate(cand->stream, component, cand);
}

// Takes one candidate out of use without destructing it: it moves to removedCandidates and stays
// there until the whole list is destructed.
void RemoveLocalCandidate(RuxIceLocalCandidate* cand)
{
    // The bad state comes first. It takes the candidate out of its counter and bars it from
    // becoming the default again.
    ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_BadState, false);
    ForgetRemovedDefault(cand);
    RuxIceLocalCandidateList* list =
        RuxIceMediaStreamGetLocalCandidateList(cand->stream, cand->componentNum);
    RuxList_RuxIceLocalCandidateIterator it{};
    for (it = RuxList_RuxIceLocalCandidateBegin(&list->candidates);
         !RuxListIteratorEqual(it, RuxList_RuxIceLocalCandidateEnd(&list->candidates));
         RuxListIteratorIncrement(&it))
        if (RuxListIteratorValue(it) == cand)
            break;
    // The candidate must be in its component's active list. One that was removed before is in the
    // other list and trips this assertion.
    RUX_ASSERT(!RuxListIteratorEqual(it, RuxList_RuxIceLocalCandidateEnd(&list->candidates)));
    RuxList_RuxIceLocalCandidateSplice(&list->removedCandidates,
                                       RuxList_RuxIceLocalCandidateEnd(&list->removedCandidates),
                                       &list->candidates, it);
}

// Removes the candidate and every one behind it in the component's list. With A, B, C, D in the
// list and B passed in, B, C and D go and A stays.
void RemoveLocalCandidatesFrom(RuxIceLocalCandidate* cand)
{
    RuxIceLocalCandidateList* list =
        RuxIceMediaStreamGetLocalCandidateList(cand->stream, cand->componentNum);
    const auto end = RuxList_RuxIceLocalCandidateEnd(&list->candidates);
    RuxList_RuxIceLocalCandidateIterator first =
        RuxList_RuxIceLocalCandidateBegin(&list->candidates);
    while (!RuxListIteratorEqual(first, end) && RuxListIteratorValue(first) != cand)
        RuxListIteratorIncrement(&first);
    RUX_ASSERT(!RuxListIteratorEqual(first, end));
    // The first pass only changes states, so the list and the iterators first and end remain
    // usable for the next pass and the splice.
    for (auto it = first; !RuxListIteratorEqual(it, end); RuxListIteratorIncrement(&it))
        ChangeLocalCandidateState(RuxListIteratorValue(it), RUX_TRANSPORT_ADDRESS_STATE_BadState,
                                  false);
    // Only after all of them are out of use, so that none of them becomes the new default.
    for (auto it = first; !RuxListIteratorEqual(it, end); RuxListIteratorIncrement(&it))
        ForgetRemovedDefault(RuxListIteratorValue(it));
    // The whole range moves in one step and is appended behind the candidates removed earlier.
    RuxList_RuxIceLocalCandidateSplice(&list->removedCandidates,
                                       RuxList_RuxIceLocalCandidateEnd(&list->removedCandidates),
                                       &list->candidates, first, end);
}

// Lets one candidate challenge the component's default. A server reflexive one replaces a host;
// apart from that, different types never replace each other, so a host cannot win the place back
// by a high priority. Within a type, being on the default address decides first and the priority
// second.
void UpdateDefaultLocalCandidate(RuxIceMediaStream* s, RuxIceComponent* component,
                                 RuxIceLocalCandidate* cand)
{
    // Once the checks are complete or a pair is selected the default is frozen. Before that, only
    // valid candidates may take the place.
    if (s->connectivityCheckingState == RUX_ICE_MEDIA_STREAM_PHASE_Complete ||
        component->selected ||
        RuxIceLocalCandidateGetState(cand) != RUX_TRANSPORT_ADDRESS_STATE_Valid)
        return;
    RuxIceLocalCandidateList* list = &component->localCandidateList;
    RuxIceLocalCandidate* current = list->defaultCandidate;
    // With no default yet, any valid candidate will do, whatever its type.
    if (!current)
    {
        SetDefaultLocalCandidate(list, cand);
        return;
    }
    if (current == cand)
        return;
    const int32_t type = RuxIceLocalCandidateGetType(cand);
    const int32_t currentType = RuxIceLocalCandidateGetType(current);
    if (type == RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive &&
        currentType == RUX_TRANSPORT_ADDRESS_TYPE_Host)
    {
        SetDefaultLocalCandidate(list, cand);
        return;
    }
    if (type != currentType)
        return;
    // If the current default is on the default address and the challenger is not, neither branch
    // applies and the current one stays, even with a lower priority. Equal priorities also keep
    // the current one, so the earlier candidate wins a tie.
    if (!current->onDefaultAddress && cand->onDefaultAddress)
        SetDefaultLocalCandidate(list, cand);
    else if (current->onDefaultAddress == cand->onDefaultAddress &&
             PriorityOf(cand) > PriorityOf(current))
        SetDefaultLocalCandidate(list, cand);
}

// Moves the default flag from the old candidate to the new one along with the pointer, so the two
// agree. Returns whether the default changed. It does not check state or rank;
// UpdateDefaultLocalCandidate does that for its calls.
bool SetDefaultLocalCandidate(RuxIceLocalCandidateList* list, RuxIceLocalCandidate* cand)
{
    if (list->defaultCandidate == cand)
        return false;
    if (list->defaultCandidate)
        RuxTransportAddressSetDefault(&list->defaultCandidate->address, RUX_FALSE);
    RuxTransportAddressSetDefault(&cand->address, RUX_TRUE);
    list->defaultCandidate = cand;
    return true;
}

// Same as for local candidates, but for the remote list: old flag off, new flag on, pointer moved,
// and false if cand already was the default.
bool SetDefaultRemoteCandidate(RuxIceRemoteCandidateList* list, RuxIceRemoteCandidate* cand)
{
    if (list->defaultCandidate == cand)
        return false;
    if (list->defaultCandidate)
        RuxTransportAddressSetDefault(&list->defaultCandidate->address, RUX_FALSE);
    RuxTransportAddressSetDefault(&cand->address, RUX_TRUE);
    list->defaultCandidate = cand;
    return true;
}

// The first candidate of the list that `eligible` accepts at the address on a matching transport.
template <typename List, typename Eligible>
auto FindCandidateAt(List* list, const RuxTransport* transport, const RuxSocketAddress* address,
                     Eligible eligible) -> decltype(RuxListIteratorValue(RuxListBegin(list)))
{
    for (auto it = RuxListBegin(list); !RuxListIteratorEqual(it, RuxListEnd(list));
         RuxListIteratorIncrement(&it))
    {
        auto* cand = RuxListIteratorValue(it);
        // The address may be null, so it is tested before the comparison below; a candidate
        // without one is passed over.
        const RuxSocketAddress* candAddress = SocketAddressOf(&cand->address);
        if (eligible(cand) &&
            TransportsMatch(RuxTransportAddressGetTransport(&cand->address), transport) &&
            candAddress && RuxSocketAddressEqual(candAddress, address))
            return cand;
    }
    return nullptr;
}

// Finds only valid candidates of the active list. Pending ones and those moved to
// removedCandidates are not returned, even if their address fits.
RuxIceLocalCandidate* FindLocalCandidate(RuxIceMediaStream* s, const RuxTransport* transport,
                                         const RuxSocketAddress* address, uint64_t componentNum)
{
    return FindCandidateAt(
        &RuxIceMediaStreamGetLocalCandidateList(s, componentNum)->candidates, transport, address,
        [](const RuxIceLocalCandidate* cand)
        { return RuxIceLocalCandidateGetState(cand) == RUX_TRANSPORT_ADDRESS_STATE_Valid; });
}

// Remote candidates are accepted in any state, so the first one with a fitting transport and
// address is returned.
RuxIceRemoteCandidate* FindRemoteCandidate(RuxIceMediaStream* s, const RuxTransport* transport,
                                           const RuxSocketAddress* address, uint64_t componentNum)
{
    return FindCandidateAt(&RuxIceMediaStreamGetRemoteCandidateList(s, componentNum)->candidates,
                           transport, address, [](const RuxIceRemoteCandidate*) { return true; });
}

// Returns the first pending candidate that nobody has started, lowest component first. Nothing is
// marked here: until the caller changes its state or inProgress flag, the next call returns the
// same one.
RuxIceLocalCandidate* FindWaitingLocalCandidate(RuxIceMediaStream* s)
{
    const uint64_t count = RuxIceMediaStreamGetComponents(s);
    // Components are numbered from 1, so the upper bound is included.
    for (uint64_t c = 1; c <= count; ++c)
    {
        RuxIceLocalCandidateList* list = RuxIceMediaStreamGetLocalCandidateList(s, c);
        // The counter saves walking the lists of components that have nothing waiting.
        if (list->numCandidatesWaiting == 0)
            continue;
        for (auto it = RuxList_RuxIceLocalCandidateBegin(&list->candidates);
             !RuxListIteratorEqual(it, RuxList_RuxIceLocalCandidateEnd(&list->candidates));
             RuxListIteratorIncrement(&it))
        {
            RuxIceLocalCandidate* cand = RuxListIteratorValue(it);
            if (RuxIceLocalCandidateGetState(cand) == RUX_TRANSPORT_ADDRESS_STATE_Pending &&
                !cand->inProgress)
                return cand;
        }
        // Reached only if the counter says that a candidate waits but the list holds none, so the
        // counters and the candidates have come apart.
        RUX_ASSERT(RUX_FALSE);
    }
    return nullptr;
}

bool HaveWaitingLocalCandidates(RuxIceMediaStream* s)
{
    const uint64_t count = RuxIceMediaStreamGetComponents(s);
    for (uint64_t c = 1; c <= count; ++c)
        if (RuxIceMediaStreamGetLocalCandidateList(s, c)->numCandidatesWaiting > 0)
            return true;
    return false;
}

// Gathering lasts while a candidate is waiting or in progress. Failed and removed candidates are
// in neither counter and do not hold it up.
bool ComponentIsGathering(const RuxIceComponent* component)
{
    return component->localCandidateList.numCandidatesWaiting > 0 ||
           component->localCandidateList.numCandidatesInProgress > 0;
}
}  // namespace rux::ice

using namespace rux::ice;

// ---- Local candidates ----

RuxIceLocalCandidate* RuxIceLocalCandidateConstruct(RuxIceLocalCandidate* cand,
                                                    const RuxTransportAddress* address,
                                                    uint64_t componentNum, bool onDefaultAddress)
{
    // The type-specific part starts as all zero. The destruction of a server reflexive candidate
    // relies on it: a keepalive timer that never started has to be recognisable.
    std::memset(static_cast<void*>(&cand->u), 0, sizeof cand->u);
    if (!RuxTransportAddressConstructCopy(&cand->address, address))
        return nullptr;
    cand->componentNum = componentNum;
    // Not attached yet. While the stream is null, RuxIceLocalCandidateDestruct releases the
    // address only, so the type-specific part may be filled only for a candidate that also gets
    // its stream.
    cand->stream = nullptr;
    cand->inProgress = false;
    cand->onDefaultAddress = onDefaultAddress;
    return cand;
}

// Copies only a candidate that is not attached and not in progress. The address, component number
// and default-address mark carry over; the type-specific part of the copy starts as zero, so
// sockets, timers and guards are never shared.
RuxIceLocalCandidate* RuxIceLocalCandidateConstructCopy(RuxIceLocalCandidate* x,
                                                        const RuxIceLocalCandidate* y)
{
    RUX_ASSERT(y->stream == NULL);
    RUX_ASSERT(y->inProgress == RUX_FALSE);
    return RuxIceLocalCandidateConstruct(x, &y->address, y->componentNum, y->onDefaultAddress);
}

namespace
{
void DestructHostCandidate(RuxIceLocalCandidate* x)
{
    // The endpoint goes first, while the socket still exists.
    RuxStunEndpointDestruct(&x->u.host.stunEndpoint);
    RuxTransport* transport = RuxTransportAddressGetTransport(&x->address);
    const RuxTime start = RuxTimeGetCurrentMonotonicTime();
    RuxTransportDestroySocket(transport, x->u.host.transportSocket);
    x->u.host.transportSocket = nullptr;
    const RuxTime took = RuxTimeGetElapsed(start);
    // Closing a socket is timed, and more than 10 ms is logged as an error instead of a debug
    // message. RuxTime counts nanoseconds, so 12000000 is printed as 12 ms.
    const uint32_t level = took > RuxTimeFromMilliseconds(10) ? RUX_LOG_ERROR : RUX_LOG_DEBUG;
    // Leaves before the address is turned into text, which is needed only for the message.
    if (!RuxLogIsEnabled(level, Category()))
        return;
    char text[256];
    RuxTransportAddressToString(&x->address, text, sizeof text);
    RUX_LOG(level, Category(), "Destruct of %s ICE host socket %s on %s took %f ms",
            RuxTransportGetType(transport), RuxIceLocalCandidateGetFoundation(x), text,
            static_cast<double>(took) / 1e6);
}

void DestructServerReflexiveCandidate(RuxIceLocalCandidate* x)
{
    // The session's mutex covers only the stop of the candidate. It is released again before the
    // callback guard is stopped.
    RuxMutex* mutex = &x->stream->session->mutex;
    RuxMutexLock(mutex);
    RuxIceLocalServerReflexiveCandidateStop(x);
    RuxMutexUnlock(mutex);
    RuxCallbackGuardStop(&x->u.srflx.connectionInfo.cbGuard);
    RuxCallbackGuardDestruct(&x->u.srflx.connectionInfo.cbGuard);
    // The keepalive timer outlives the stop (see RuxIceLocalServerReflexiveCandidateStop); a timer
    // that never started is all zero, which RuxTimerDestruct leaves alone.
    RuxTimerDestruct(&x->u.srflx.keepaliveTimer);
    RuxDataBufferDestruct(&x->u.srflx.requestInfo.transactionId);
}
}  // namespace

void RuxIceLocalCandidateDestruct(RuxIceLocalCandidate* x)
{
    // Only an attached candidate has type-specific resources to release. A peer reflexive one has
    // none, and other types are not expected here.
    if (x->stream)
    {
        switch (RuxIceLocalCandidateGetType(x))
        {
            case RUX_TRANSPORT_ADDRESS_TYPE_Host:
                DestructHostCandidate(x);
                break;
            case RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive:
                DestructServerReflexiveCandidate(x);
                break;
            case RUX_TRANSPORT_ADDRESS_TYPE_PeerReflexive:
                break;
            default:
                RUX_ASSERT(RUX_FALSE);
        }
    }
    // Comes last, because the destruction of a host candidate still takes the transport and the
    // log text from the address.
    RuxTransportAddressDestruct(&x->address);
}

void RuxIceLocalCandidateListDestruct(RuxIceLocalCandidateList* x)
{
    // Derived candidates close their STUN server connections through their base's endpoint, so
    // they go while the host candidates still exist.
    for (RuxList_RuxIceLocalCandidate* list : {&x->candidates, &x->removedCandidates})
    {
        // Both lists are cleared of derived candidates before either loses a host, since a
        // candidate in one list may have its base in the other. With H1, S1, H2 in a list, S1 is
        // erased and both hosts stay for the destruction below.
        auto it = RuxList_RuxIceLocalCandidateBegin(list);
        while (!RuxListIteratorEqual(it, RuxList_RuxIceLocalCandidateEnd(list)))
        {
            // Erase returns the iterator behind the erased element, so the loop advances by itself
            // only when it keeps one.
            if (RuxIceLocalCandidateGetType(RuxListIteratorValue(it)) !=
                RUX_TRANSPORT_ADDRESS_TYPE_Host)
                it = RuxList_RuxIceLocalCandidateErase(list, it);
            else
                RuxListIteratorIncrement(&it);
        }
    }
    RuxList_RuxIceLocalCandidateDestruct(&x->removedCandidates);
    RuxList_RuxIceLocalCandidateDestruct(&x->candidates);
    x->defaultCandidate = nullptr;
}

// ---- Candidate pairs ----

namespace
{
// Makes the parts that belong to one pair object: callback guard, framer and keepalive timer. The
// local candidate must be attached, as the allocator and the timer manager come from its stream.
// On failure nothing is left behind, so the caller has nothing to destruct.
bool MakePairResources(RuxIceCandidatePair* pair, RuxIceLocalCandidate* localCandidate)
{
    RuxIceMediaStream* s = localCandidate->stream;
    RUX_ASSERT(s != NULL);
    RuxAllocator* allocator = RuxIceMediaStreamGetAllocator(s);
    if (!RuxCallbackGuardConstruct(&pair->connectionInfo.cbGuard, allocator))
        return false;
    if (!RuxRtpStreamFramerConstruct(&pair->framer, true, allocator))
    {
        RuxCallbackGuardDestruct(&pair->connectionInfo.cbGuard);
        return false;
    }
    // The timer keeps the address of this pair as its argument. A pair therefore cannot be copied
    // byte by byte, and each copy makes a timer of its own.
    RuxTimerConstruct(&pair->keepaliveTimer, RuxIceCandidatePairKeepalive, pair,
                      s->session->timerManager);
    return true;
}

// States when a pair may be copied: its request and connection are at most those of a check, a
// nomination or the default connection, its keepalive timer is not pending, and its back pointers
// lead to itself.
void CheckPairCopyable(const RuxIceCandidatePair* y)
{
    RUX_ASSERT(y->requestInfo.type == RUX_ICE_STUN_NoRequest ||
               y->requestInfo.type == RUX_ICE_STUN_ConnectivityCheck ||
               y->requestInfo.type == RUX_ICE_STUN_Nomination);
    RUX_ASSERT(y->connectionInfo.type == RUX_ICE_CONNECTION_NoConnection ||
               y->connectionInfo.type == RUX_ICE_CONNECTION_ConnectivityCheck ||
               y->connectionInfo.type == RUX_ICE_CONNECTION_DefaultConnection);
    RUX_ASSERT(!RuxTimerPending(const_cast<RuxTimer*>(&y->keepaliveTimer)));
    RUX_ASSERT(y->requestInfo.u.candPair == y);
    RUX_ASSERT(y->connectionInfo.u.candPair == y);
}

// Copies what does not belong to one object. The guard, framer and timer are left out, and the
// transaction id is left to the callers, because a construction and an assignment handle it
// differently.
void CopyPairScalars(RuxIceCandidatePair* x, const RuxIceCandidatePair* y)
{
    x->priority = y->priority;
    x->state = y->state;
    x->remotePeerConnection = y->remotePeerConnection;
    x->checkTime = y->checkTime;
    x->localCandidate = y->localCandidate;
    x->remoteCandidate = y->remoteCandidate;
    x->validPair = y->validPair;
    x->requestInfo.type = y->requestInfo.type;
    // The back pointers are set to the new pair, not copied; otherwise they would lead to the
    // source, which may be gone by then.
    x->requestInfo.u.candPair = x;
    x->connectionInfo.type = y->connectionInfo.type;
    x->connectionInfo.connected = y->connectionInfo.connected;
    x->connectionInfo.u.candPair = x;
    x->nominated = y->nominated;
    x->sentSinceKeepalive = y->sentSinceKeepalive;
}
}  // namespace

RuxIceCandidatePair* RuxIceCandidatePairConstruct(RuxIceCandidatePair* pair,
                                                  RuxIceLocalCandidate* localCandidate,
                                                  RuxIceRemoteCandidate* remoteCandidate,
                                                  uint64_t priority, RuxIceCheckState state)
{
    if (!MakePairResources(pair, localCandidate))
        return nullptr;
    pair->priority = priority;
    pair->state = state;
    pair->remotePeerConnection = nullptr;
    pair->checkTime = RUX_TIME_INFINITE;
    pair->localCandidate = localCandidate;
    pair->remoteCandidate = remoteCandidate;
    pair->validPair = nullptr;
    // The back pointer follows the construction of the request info, which it is a part of.
    RuxIceRequestInfoConstruct(&pair->requestInfo);
    pair->requestInfo.u.candPair = pair;
    pair->connectionInfo.type = RUX_ICE_CONNECTION_NoConnection;
    pair->connectionInfo.connected = false;
    pair->connectionInfo.u.candPair = pair;
    pair->nominated = false;
    pair->sentSinceKeepalive = false;
    return pair;
}

RuxIceCandidatePair* RuxIceCandidatePairConstructCopy(RuxIceCandidatePair* x,
                                                      const RuxIceCandidatePair* y)
{
    CheckPairCopyable(y);
    if (!MakePairResources(x, y->localCandidate))
        return nullptr;
    // x is raw memory here, so the transaction id is constructed. RuxIceCandidatePairAssign
    // instead assigns to the one that x already has.
    RuxDataBufferConstructCopy(&x->requestInfo.transactionId, &y->requestInfo.transactionId);
    CopyPairScalars(x, y);
    return x;
}

// x keeps its own guard, framer and timer, which are already bound to it; only the transaction id
// and the plain values are replaced. Nothing is allocated here for those three parts.
RuxIceCandidatePair* RuxIceCandidatePairAssign(RuxIceCandidatePair* x, const RuxIceCandidatePair* y)
{
    if (x == y)
        return x;
    CheckPairCopyable(y);
    RuxDataBufferAssign(&x->requestInfo.transactionId, &y->requestInfo.transactionId);
    CopyPairScalars(x, y);
    return x;
}

void RuxIceCandidatePairDestruct(RuxIceCandidatePair* x)
{
    // The local candidate and its stream must still exist, since the mutex and the STUN endpoint
    // are reached through them. Pairs therefore have to go before the candidates.
    RuxIceLocalCandidate* local = x->localCandidate;
    RuxMutex* mutex = &local->stream->session->mutex;
    RuxMutexLock(mutex);
    RuxIceCandidatePairStop(x);
    RuxMutexUnlock(mutex);
    RuxCallbackGuardStop(&x->connectionInfo.cbGuard);
    // A pair with a peer connection must have a host candidate as its local side, whose endpoint
    // closes the connection. By now the stop above must have left the connection marked as closed
    // and the guard stopping, which the assertions check.
    if (x->remotePeerConnection)
    {
        RUX_ASSERT(RuxIceLocalCandidateGetType(local) == RUX_TRANSPORT_ADDRESS_TYPE_Host);
        RUX_ASSERT(local->u.host.transportSocket != NULL);
        RUX_ASSERT(x->connectionInfo.type == RUX_ICE_CONNECTION_ClosedConnection);
        RUX_ASSERT(RuxCallbackGuardIsStopping(&x->connectionInfo.cbGuard));
        RuxStunEndpointCloseConnection(&local->u.host.stunEndpoint, x->remotePeerConnection);
        x->remotePeerConnection = nullptr;
    }
    RuxTimerDestruct(&x->keepaliveTimer);
    RuxRtpStreamFramerDestruct(&x->framer);
    RuxCallbackGuardDestruct(&x->connectionInfo.cbGuard);
    RuxDataBufferDestruct(&x->requestInfo.transactionId);
}

// ---- Components ----

namespace
{
void ConstructComponentLists(RuxIceComponent* x, RuxAllocator* allocator)
{
    RuxIceLocalCandidateListConstruct(&x->localCandidateList, allocator);
    RuxIceRemoteCandidateListConstruct(&x->remoteCandidateList, allocator);
    RuxIceCheckListConstruct(&x->checkList, allocator);
    RuxIceValidListConstruct(&x->validList, allocator);
    RuxIcePendingListConstruct(&x->pendingList, allocator);
    x->selected = nullptr;
}

// Pairs close their connections through their local host candidates' endpoints and valid and
// pending pairs point at candidates, so the candidates go last.
void DestructComponentLists(RuxIceComponent* x)
{
    RuxIceCheckListDestruct(&x->checkList);
    RuxIceValidListDestruct(&x->validList);
    RuxIcePendingListDestruct(&x->pendingList);
    RuxIceRemoteCandidateListDestruct(&x->remoteCandidateList);
    RuxIceLocalCandidateListDestruct(&x->localCandidateList);
    x->selected = nullptr;
}

// Components can be copied only while empty: pairs point at candidates and candidates at their
// stream, and the copy takes over none of these lists.
void CheckComponentEmpty(const RuxIceComponent* y)
{
    RUX_ICE_ASSERT_TEXT(RuxList_RuxIceLocalCandidateEmpty(&y->localCandidateList.candidates),
                        "RuxListEmpty(RuxIceLocalCandidate)(&y->localCandidateList.candidates)");
    RUX_ICE_ASSERT_TEXT(RuxList_RuxIceRemoteCandidateEmpty(&y->remoteCandidateList.candidates),
                        "RuxListEmpty(RuxIceRemoteCandidate)(&y->remoteCandidateList.candidates)");
    RUX_ICE_ASSERT_TEXT(RuxList_RuxIceCandidatePairEmpty(&y->checkList.checks),
                        "RuxListEmpty(RuxIceCandidatePair)(&y->checkList.checks)");
    RUX_ICE_ASSERT_TEXT(RuxList_RuxIceValidPairEmpty(&y->validList.checks),
                        "RuxListEmpty(RuxIceValidPair)(&y->validList.checks)");
    RUX_ICE_ASSERT_TEXT(RuxList_RuxIcePendingPairEmpty(&y->pendingList.checks),
                        "RuxListEmpty(RuxIcePendingPair)(&y->pendingList.checks)");
    RUX_ASSERT(y->selected == NULL);
}
}  // namespace

RuxIceComponent* RuxIceComponentConstruct(RuxIceComponent* component, RuxAllocator* allocator)
{
    ConstructComponentLists(component, allocator);
    component->precedence = 0;
    component->havePrecedence = false;
    component->unselectedClosed = false;
    return component;
}

// The copy gets new, empty lists from the allocator of y and takes over only its precedence and
// flags.
RuxIceComponent* RuxIceComponentConstructCopy(RuxIceComponent* x, const RuxIceComponent* y)
{
    CheckComponentEmpty(y);
    RuxIceComponentConstruct(
        x, RuxList_RuxIceLocalCandidateGetAllocator(&y->localCandidateList.candidates));
    x->precedence = y->precedence;
    x->havePrecedence = y->havePrecedence;
    x->unselectedClosed = y->unselectedClosed;
    return x;
}

// The lists of x stay as they are, including anything in them; only y has to be empty.
RuxIceComponent* RuxIceComponentAssign(RuxIceComponent* x, const RuxIceComponent* y)
{
    CheckComponentEmpty(y);
    x->precedence = y->precedence;
    x->havePrecedence = y->havePrecedence;
    x->unselectedClosed = y->unselectedClosed;
    return x;
}

void RuxIceComponentDestruct(RuxIceComponent* x)
{
    DestructComponentLists(x);
}

// Brings a component back to empty lists and cleared flags so that it can be used again with the
// same allocator. The precedence number itself stays, but havePrecedence no longer marks it as
// set.
void RuxIceComponentReset(RuxIceComponent* x)
{
    // The allocator is read from the list before the lists are destructed, as it is needed to
    // build the new ones.
    RuxAllocator* allocator =
        RuxList_RuxIceLocalCandidateGetAllocator(&x->localCandidateList.candidates);
    DestructComponentLists(x);
    ConstructComponentLists(x, allocator);
    x->havePrecedence = false;
    x->unselectedClosed = false;
}
