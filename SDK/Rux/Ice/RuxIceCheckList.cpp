// Check lists of a media stream: pair priorities, the forming of the lists, the initial Frozen or
// Waiting state by foundation, the counters that follow the check states, and the pacing of
// ordinary checks (RFC 5245 §5.7, §5.8).

#include <cstring>

#include "RuxIceChecks.h"

using namespace rux::ice;

namespace rux::ice
{
RuxIceComponent* ComponentOf(const RuxIceCandidatePair* pair)
{
    const RuxIceLocalCandidate* local = pair->localCandidate;
    return RuxIceMediaStreamGetComponent(local->stream, local->componentNum);
}

const char* RemoteFoundation(const RuxIceRemoteCandidate* cand)
{
    const RuxString* foundation = RuxTransportAddressGetFoundation(&cand->address);
    return foundation ? RuxStringCStr(foundation) : "";
}

bool HasFoundation(const RuxTransportAddress* address)
{
    return RuxTransportAddressGetFoundation(address) != nullptr;
}

const RuxSocketAddress* SocketAddressOfAddress(const RuxTransportAddress* address)
{
    return RuxTransportAddressGetAddress(address);
}

AddressText::AddressText(const RuxTransportAddress* address)
{
    if (RuxTransportAddressToString(address, text, sizeof text) == 0)
        RuxStrLCpy(text, "-", sizeof text);
}

uint64_t PairPriority(bool offerer, uint32_t localPriority, uint32_t remotePriority)
{
    const uint64_t g = offerer ? localPriority : remotePriority;
    const uint64_t d = offerer ? remotePriority : localPriority;
    const uint64_t low = g < d ? g : d;
    const uint64_t high = g < d ? d : g;
    return (low << 32) + 2 * high + (g > d ? 1 : 0);
}

uint64_t CalcPairPriority(const RuxIceLocalCandidate* local, const RuxIceRemoteCandidate* remote)
{
    const RuxIceMultimediaSession* session = local->stream->session;
    RUX_ASSERT(session->haveOfferer);
    const uint32_t* localPriority = RuxTransportAddressGetPriority(&local->address);
    const uint32_t* remotePriority = RuxTransportAddressGetPriority(&remote->address);
    return PairPriority(session->offerer, localPriority ? *localPriority : 0,
                        remotePriority ? *remotePriority : 0);
}
}  // namespace rux::ice

namespace
{
void LeaveState(RuxIceComponent* component, RuxIceCandidatePair* pair)
{
    RuxIceCheckList* checks = &component->checkList;
    RuxIceValidList* valid = &component->validList;
    switch (pair->state)
    {
        case RUX_ICE_CHECK_Frozen:
            RUX_ASSERT(checks->numChecksFrozen > 0);
            --checks->numChecksFrozen;
            break;
        case RUX_ICE_CHECK_Waiting:
            RUX_ASSERT(checks->numChecksWaiting > 0);
            --checks->numChecksWaiting;
            break;
        case RUX_ICE_CHECK_InProgress:
            RUX_ASSERT(checks->numChecksInProgress > 0);
            --checks->numChecksInProgress;
            break;
        case RUX_ICE_CHECK_Confirmed:
            RUX_ASSERT(pair->validPair != NULL);
            RUX_ASSERT(checks->numChecksConfirmed > 0 && valid->numChecksConfirmed > 0);
            --checks->numChecksConfirmed;
            --valid->numChecksConfirmed;
            break;
        case RUX_ICE_CHECK_Selecting:
            RUX_ASSERT(pair->validPair != NULL);
            RUX_ASSERT(checks->numChecksConfirmed > 0 && valid->numChecksSelecting > 0);
            --checks->numChecksConfirmed;
            --valid->numChecksSelecting;
            break;
        case RUX_ICE_CHECK_Selected:
            RUX_ASSERT(pair->validPair != NULL);
            RUX_ASSERT(checks->numChecksConfirmed > 0);
            RUX_ASSERT(valid->numChecksSelected == 1);
            RUX_ASSERT(component->selected == pair);
            --checks->numChecksConfirmed;
            valid->numChecksSelected = 0;
            component->selected = nullptr;
            break;
        default:
            break;
    }
}

void EnterState(RuxIceComponent* component, RuxIceCandidatePair* pair, RuxIceCheckState state)
{
    RuxIceCheckList* checks = &component->checkList;
    RuxIceValidList* valid = &component->validList;
    switch (state)
    {
        case RUX_ICE_CHECK_Frozen:
            ++checks->numChecksFrozen;
            break;
        case RUX_ICE_CHECK_Waiting:
            ++checks->numChecksWaiting;
            break;
        case RUX_ICE_CHECK_InProgress:
            ++checks->numChecksInProgress;
            break;
        case RUX_ICE_CHECK_Confirmed:
            RUX_ASSERT(pair->validPair != NULL);
            ++checks->numChecksConfirmed;
            ++valid->numChecksConfirmed;
            break;
        case RUX_ICE_CHECK_Selecting:
            RUX_ASSERT(pair->validPair != NULL);
            ++checks->numChecksConfirmed;
            ++valid->numChecksSelecting;
            break;
        case RUX_ICE_CHECK_Selected:
            RUX_ASSERT(pair->validPair != NULL);
            RUX_ASSERT(valid->numChecksSelected == 0);
            RUX_ASSERT(component->selected == NULL);
            ++checks->numChecksConfirmed;
            valid->numChecksSelected = 1;
            component->selected = pair;
            break;
        default:
            break;
    }
}

bool FoundationsEqual(const RuxIceCandidatePair* pair, const char* localFoundation,
                      const char* remoteFoundation)
{
    return std::strcmp(RuxIceLocalCandidateGetFoundation(pair->localCandidate), localFoundation) ==
               0 &&
           std::strcmp(RemoteFoundation(pair->remoteCandidate), remoteFoundation) == 0;
}

bool ExemptFromFoundationOrder(const char* remoteFoundation)
{
    return remoteFoundation[0] == '!';
}

bool IsDerivedCandidate(const RuxIceLocalCandidate* cand)
{
    const int32_t type = RuxIceLocalCandidateGetType(cand);
    return type == RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive ||
           type == RUX_TRANSPORT_ADDRESS_TYPE_PeerReflexive;
}

bool SameFamily(const RuxIceLocalCandidate* local, const RuxIceRemoteCandidate* remote)
{
    const RuxSocketAddress* a = SocketAddressOfAddress(&local->address);
    const RuxSocketAddress* b = SocketAddressOfAddress(&remote->address);
    return a && b &&
           RuxIpAddressGetFamily(RuxSocketAddressGetIpAddress(a)) ==
               RuxIpAddressGetFamily(RuxSocketAddressGetIpAddress(b));
}

bool PairableTransports(const RuxIceLocalCandidate* local, const RuxIceRemoteCandidate* remote)
{
    return TransportsMatch(RuxTransportAddressGetTransport(&local->address),
                           RuxTransportAddressGetTransport(&remote->address)) &&
           SameFamily(local, remote);
}

// RFC 6544 §6.2: active pairs with passive, simultaneous-open with simultaneous-open.
bool ConnectionModesFit(const RuxIceLocalCandidate* local, const RuxIceRemoteCandidate* remote)
{
    const int32_t* localMode = RuxTransportAddressGetConnectionMode(&local->address);
    const int32_t* remoteMode = RuxTransportAddressGetConnectionMode(&remote->address);
    if (!localMode || !remoteMode)
        return !localMode && !remoteMode;
    return (*localMode == RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE &&
            *remoteMode == RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_PASSIVE) ||
           (*localMode == RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_SO &&
            *remoteMode == RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_SO);
}

bool IsPassive(const RuxIceLocalCandidate* local)
{
    const int32_t* mode = RuxTransportAddressGetConnectionMode(&local->address);
    return mode && *mode == RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_PASSIVE;
}

void CheckDerivedBelowBase(const RuxIceLocalCandidate* cand)
{
    const RuxIceLocalCandidate* base =
        RuxIceLocalCandidateGetType(cand) == RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive
            ? cand->u.srflx.base
            : cand->u.prflx.base;
    const uint32_t* own = RuxTransportAddressGetPriority(&cand->address);
    const uint32_t* baseOwn = RuxTransportAddressGetPriority(&base->address);
    RUX_ASSERT(own && baseOwn && *own < *baseOwn);
}

// Whether a local candidate takes part in pairs: only valid ones do, and derived ones never (the
// check goes from their base); a derived one is only checked to rank below its base.
bool PairsLocalCandidate(const RuxIceLocalCandidate* local)
{
    if (RuxIceLocalCandidateGetState(local) != RUX_TRANSPORT_ADDRESS_STATE_Valid)
        return false;
    if (IsDerivedCandidate(local))
    {
        CheckDerivedBelowBase(local);
        return false;
    }
    return true;
}

RuxIceCheckState InitialState(RuxIceMediaStream* s, RuxIceComponent* component,
                              const RuxIceLocalCandidate* local,
                              const RuxIceRemoteCandidate* remote, bool triggered)
{
    if (triggered)
    {
        if (s->connectivityCheckingState == RUX_ICE_MEDIA_STREAM_PHASE_Complete ||
            component->selected)
            return RUX_ICE_CHECK_Failed;
        if (RuxTransportAddressGetState(&remote->address) == RUX_TRANSPORT_ADDRESS_STATE_Pending)
            return RUX_ICE_CHECK_Pending;
        return RUX_ICE_CHECK_Waiting;
    }
    if (!HasFoundation(&remote->address))
        return RUX_ICE_CHECK_Frozen;
    const char* localFoundation = RuxIceLocalCandidateGetFoundation(local);
    const char* remoteFoundation = RemoteFoundation(remote);
    if (RuxIceMultimediaSessionStreamIsFirstWithCheckFoundation(s->session, s, localFoundation,
                                                                remoteFoundation) &&
        ComponentIsFirstWithCheckFoundation(s, local->componentNum, localFoundation,
                                            remoteFoundation))
        return RUX_ICE_CHECK_Waiting;
    return RUX_ICE_CHECK_Frozen;
}

template <typename F>
void ForEachPair(RuxIceMediaStream* s, F f)
{
    const uint64_t n = RuxIceMediaStreamGetComponents(s);
    for (uint64_t c = 1; c <= n; ++c) ForEachIn(&RuxIceMediaStreamGetCheckList(s, c)->checks, f);
}
}  // namespace

namespace rux::ice
{
void ChangeCheckState(RuxIceCandidatePair* pair, RuxIceCheckState state)
{
    RuxIceLocalCandidate* local = pair->localCandidate;
    RUX_ASSERT(local->stream != NULL);
    if (pair->state == state)
        return;
    RuxIceComponent* component = ComponentOf(pair);
    if (pair->state == RUX_ICE_CHECK_Selected)
        RUX_LOG(
            RUX_LOG_DEBUG, Category(),
            "Changing state of selected pair %p (%s/%s) of component %lu of ice stream %p to %d",
            static_cast<void*>(pair), RuxIceLocalCandidateGetFoundation(local),
            RemoteFoundation(pair->remoteCandidate),
            static_cast<unsigned long>(local->componentNum), static_cast<void*>(local->stream),
            static_cast<int>(state));
    const bool selectionChanges =
        pair->state == RUX_ICE_CHECK_Selected || state == RUX_ICE_CHECK_Selected;
    LeaveState(component, pair);
    EnterState(component, pair, state);
    pair->state = state;
    if (selectionChanges)
        PublishMediaRoute(local->stream, local->componentNum);
}

RuxIceCandidatePair* AddCheck(RuxIceMediaStream* s, RuxIceLocalCandidate* local,
                              RuxIceRemoteCandidate* remote, bool triggered)
{
    RUX_ASSERT(local->componentNum == remote->componentNum);
    RuxIceComponent* component = RuxIceMediaStreamGetComponent(s, local->componentNum);
    const RuxIceCheckState initial = InitialState(s, component, local, remote, triggered);
    RuxIceCandidatePair pair;
    if (!RuxIceCandidatePairConstruct(&pair, local, remote, CalcPairPriority(local, remote),
                                      RUX_ICE_CHECK_InvalidState))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Could not construct ICE candidate pair");
        return nullptr;
    }
    const bool inserted = RuxListPushBack(&component->checkList.checks, &pair);
    RuxIceCandidatePairDestruct(&pair);
    if (!inserted)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Could not insert ICE candidate pair into check list");
        return nullptr;
    }
    RuxIceCandidatePair* element = RuxListBack(&component->checkList.checks);
    ++component->checkList.numChecks;
    ChangeCheckState(element, initial);
    return element;
}

RuxIceValidPair* AddValid(RuxIceLocalCandidate* local, RuxIceRemoteCandidate* remote,
                          RuxIceCandidatePair* basePair)
{
    RUX_ASSERT(basePair->remoteCandidate == remote);
    RuxIceComponent* component = ComponentOf(basePair);
    RuxIceValidPair valid;
    RuxIceValidPairConstruct(&valid, local, remote, CalcPairPriority(local, remote), basePair);
    if (!RuxListPushBack(&component->validList.checks, &valid))
        return nullptr;
    ++component->validList.numChecks;
    return RuxListBack(&component->validList.checks);
}

bool ConstructCheckLists(RuxIceMediaStream* s)
{
    const uint64_t n = RuxIceMediaStreamGetComponents(s);
    for (uint64_t c = 1; c <= n; ++c)
    {
        RuxIceComponent* component = RuxIceMediaStreamGetComponent(s, c);
        bool ok = true;
        ForEachIn(&component->localCandidateList.candidates,
                  [&](RuxIceLocalCandidate* local)
                  {
                      if (!ok || !PairsLocalCandidate(local))
                          return;
                      if (IsPassive(local))
                          return;
                      ForEachIn(&component->remoteCandidateList.candidates,
                                [&](RuxIceRemoteCandidate* remote)
                                {
                                    if (!ok || remote->discovered ||
                                        !PairableTransports(local, remote) ||
                                        !ConnectionModesFit(local, remote))
                                        return;
                                    ok = AddCheck(s, local, remote, false) != nullptr;
                                });
                  });
        if (!ok)
            return false;
    }
    return true;
}

bool AddRemoteCandidateToCheckList(RuxIceMediaStream* s, RuxIceRemoteCandidate* remote,
                                   bool updateExisting)
{
    RuxIceComponent* component = RuxIceMediaStreamGetComponent(s, remote->componentNum);
    bool ok = true;
    ForEachIn(&component->localCandidateList.candidates,
              [&](RuxIceLocalCandidate* local)
              {
                  if (!ok || !PairsLocalCandidate(local))
                      return;
                  if (!PairableTransports(local, remote))
                      return;
                  RuxIceCandidatePair* existing =
                      updateExisting ? FindCandidatePair(s, local, remote) : nullptr;
                  if (existing)
                      existing->priority = CalcPairPriority(local, remote);
                  else
                      ok = AddCheck(s, local, remote, false) != nullptr;
              });
    return ok;
}

RuxIceCandidatePair* FindCandidatePair(RuxIceMediaStream* s, const RuxIceLocalCandidate* local,
                                       const RuxIceRemoteCandidate* remote)
{
    return FindIn(&RuxIceMediaStreamGetCheckList(s, local->componentNum)->checks,
                  [&](RuxIceCandidatePair* p)
                  { return p->localCandidate == local && p->remoteCandidate == remote; });
}

RuxIceCandidatePair* FindPendingCandidatePairWithLocalCandidate(RuxIceMediaStream* s,
                                                                const RuxIceLocalCandidate* local)
{
    return FindIn(&RuxIceMediaStreamGetCheckList(s, local->componentNum)->checks,
                  [&](RuxIceCandidatePair* p)
                  { return p->localCandidate == local && p->state == RUX_ICE_CHECK_Pending; });
}

RuxIceValidPair* FindValidPair(RuxIceMediaStream* s, const RuxIceLocalCandidate* local,
                               const RuxIceRemoteCandidate* remote)
{
    return FindIn(&RuxIceMediaStreamGetValidList(s, local->componentNum)->checks,
                  [&](RuxIceValidPair* v)
                  { return v->localCandidate == local && v->remoteCandidate == remote; });
}

RuxIceCandidatePair* FindHighestPriorityWaitingCheck(RuxIceMediaStream* s)
{
    RuxIceCandidatePair* best = nullptr;
    const uint64_t n = RuxIceMediaStreamGetComponents(s);
    for (uint64_t c = 1; c <= n; ++c)
    {
        RuxIceCheckList* list = RuxIceMediaStreamGetCheckList(s, c);
        if (list->numChecksFrozen == 0 && list->numChecksWaiting == 0)
            continue;
        ForEachIn(&list->checks,
                  [&](RuxIceCandidatePair* p)
                  {
                      if (p->state != RUX_ICE_CHECK_Frozen && p->state != RUX_ICE_CHECK_Waiting)
                          return;
                      // Waiting (2) beats Frozen (1); then the priority; the first found keeps
                      // ties.
                      if (!best || p->state > best->state ||
                          (p->state == best->state && p->priority > best->priority))
                          best = p;
                  });
    }
    return best;
}

void StartHighestPriorityWaitingCheck(RuxIceMediaStream* s)
{
    if (RuxIceCandidatePair* pair = FindHighestPriorityWaitingCheck(s))
        StartConnectivityCheck(s, pair);
}

bool HaveWaitingChecks(RuxIceMediaStream* s)
{
    const uint64_t n = RuxIceMediaStreamGetComponents(s);
    for (uint64_t c = 1; c <= n; ++c)
    {
        const RuxIceCheckList* list = RuxIceMediaStreamGetCheckList(s, c);
        if (list->numChecksFrozen > 0 || list->numChecksWaiting > 0)
            return true;
    }
    return false;
}

bool ComponentIsFirstWithCheckFoundation(RuxIceMediaStream* s, uint64_t componentNum,
                                         const char* localFoundation, const char* remoteFoundation)
{
    if (ExemptFromFoundationOrder(remoteFoundation))
        return true;
    for (uint64_t c = 1; c < componentNum; ++c)
        if (FindIn(&RuxIceMediaStreamGetCheckList(s, c)->checks, [&](RuxIceCandidatePair* p)
                   { return FoundationsEqual(p, localFoundation, remoteFoundation); }))
            return false;
    return true;
}
}  // namespace rux::ice

bool RuxIceMediaStreamHasCheckFoundation(RuxIceMediaStream* s, const char* localFoundation,
                                         const char* remoteFoundation)
{
    RuxMutexLock(&s->session->mutex);
    bool found = false;
    if (s->connectivityCheckingState == RUX_ICE_MEDIA_STREAM_PHASE_InProgress &&
        !ExemptFromFoundationOrder(remoteFoundation))
        ForEachPair(s, [&](RuxIceCandidatePair* p)
                    { found = found || FoundationsEqual(p, localFoundation, remoteFoundation); });
    RuxMutexUnlock(&s->session->mutex);
    return found;
}

void RuxIceMediaStreamUnfreezeCheckFoundation(RuxIceMediaStream* s, const char* localFoundation,
                                              const char* remoteFoundation)
{
    RuxMutexLock(&s->session->mutex);
    bool wantsSteps = false;
    if (s->connectivityCheckingState == RUX_ICE_MEDIA_STREAM_PHASE_InProgress &&
        !ExemptFromFoundationOrder(remoteFoundation))
    {
        ForEachPair(s,
                    [&](RuxIceCandidatePair* p)
                    {
                        if (p->state == RUX_ICE_CHECK_Frozen &&
                            FoundationsEqual(p, localFoundation, remoteFoundation))
                            ChangeCheckState(p, RUX_ICE_CHECK_Waiting);
                    });
        wantsSteps = HaveWaitingChecks(s);
    }
    RuxMutexUnlock(&s->session->mutex);
    if (wantsSteps)
        RuxIceMultimediaSessionSetStreamWantsCheckingTimer(s->session, s, true);
}

void RuxIceMediaStreamDoCheckingTimer(RuxIceMediaStream* s)
{
    if (!RuxCallbackGuardEnterCallback(&s->cbGuard))
        return;
    RuxMutexLock(&s->session->mutex);
    const bool checking = s->connectivityCheckingState == RUX_ICE_MEDIA_STREAM_PHASE_InProgress;
    if (checking)
        StartHighestPriorityWaitingCheck(s);
    RuxMutexUnlock(&s->session->mutex);
    if (checking)
        CheckConnectivityComplete(s);
    RuxCallbackGuardLeaveCallback(&s->cbGuard);
}
