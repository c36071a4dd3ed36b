// The media stream's life cycle, its model accessors and the start of gathering.

#include "RuxIceMediaStream.h"

#include "RuxIceMediaStreamInternal.h"

using namespace rux::ice;

namespace
{
RuxMutex* MutexOf(RuxIceMediaStream* s)
{
    return &s->session->mutex;
}

void StopComponent(RuxIceComponent* component)
{
    RuxList_RuxIceCandidatePair* checks = &component->checkList.checks;
    for (auto it = RuxList_RuxIceCandidatePairBegin(checks);
         !RuxListIteratorEqual(it, RuxList_RuxIceCandidatePairEnd(checks));
         RuxListIteratorIncrement(&it))
        RuxIceCandidatePairStop(RuxListIteratorValue(it));
    RuxList_RuxIceLocalCandidate* candidates = &component->localCandidateList.candidates;
    for (auto it = RuxList_RuxIceLocalCandidateBegin(candidates);
         !RuxListIteratorEqual(it, RuxList_RuxIceLocalCandidateEnd(candidates));
         RuxListIteratorIncrement(&it))
    {
        RuxIceLocalCandidate* cand = RuxListIteratorValue(it);
        if (RuxIceLocalCandidateGetType(cand) == RUX_TRANSPORT_ADDRESS_TYPE_Host)
            RuxIceLocalHostCandidateStop(cand);
        else if (RuxIceLocalCandidateGetType(cand) == RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive)
            RuxIceLocalServerReflexiveCandidateStop(cand);
    }
}

bool ConstructStreamMembers(RuxIceMediaStream* s, uint64_t numComponents,
                            RuxIceMultimediaSession* session,
                            const RuxVector_RuxTransportAddress* localAddresses,
                            RuxAllocator* allocator)
{
    if (!RuxCallbackGuardConstruct(&s->cbGuard, allocator))
        return false;
    if (!ConstructMediaRoutes(s, numComponents, allocator))
    {
        RuxCallbackGuardDestruct(&s->cbGuard);
        return false;
    }
    RuxVector_RuxTransportAddressConstructDefault(&s->localAddresses, allocator);
    RuxIceComponent empty;
    RuxIceComponentConstruct(&empty, allocator);
    const bool made =
        RuxVector_RuxTransportAddressAssign(&s->localAddresses, localAddresses) &&
        RuxVector_RuxIceComponentConstructN(&s->components, numComponents, &empty, allocator);
    RuxIceComponentDestruct(&empty);
    if (!made)
    {
        RuxVector_RuxTransportAddressDestruct(&s->localAddresses);
        DestructMediaRoutes(s);
        RuxCallbackGuardDestruct(&s->cbGuard);
        return false;
    }
    RuxStringConstructDefault(&s->remoteUfrag, allocator);
    RuxStringConstructDefault(&s->remotePassword, allocator);
    RuxTimerConstruct(&s->streamTimer, RuxIceMediaStreamDoStreamTimer, s, session->timerManager);
    return true;
}

void DestructStreamMembers(RuxIceMediaStream* s)
{
    RuxTimerDestruct(&s->streamTimer);
    RuxStringDestruct(&s->remotePassword);
    RuxStringDestruct(&s->remoteUfrag);
    RuxVector_RuxIceComponentDestruct(&s->components);
    RuxVector_RuxTransportAddressDestruct(&s->localAddresses);
    DestructMediaRoutes(s);
    RuxCallbackGuardDestruct(&s->cbGuard);
}
}  // namespace

// ---- Life cycle ----

RuxIceMediaStream* RuxIceMediaStreamConstruct(
    RuxIceMediaStream* s, uint64_t numComponents, RuxIceMultimediaSession* session,
    const RuxVector_RuxTransportAddress* localAddresses,
    RuxIceMediaStreamPacketReceivedCallback packetReceivedCallback,
    RuxIceMediaStreamConnectionClosedCallback connectionClosedCallback, void* userData,
    RuxAllocator* allocator)
{
    if (numComponents == 0 || !localAddresses || RuxVector_RuxTransportAddressEmpty(localAddresses))
        return nullptr;
    RUX_ASSERT(session != NULL);
    RuxMutexLock(&session->mutex);
    if (!ConstructStreamMembers(s, numComponents, session, localAddresses, allocator))
    {
        RuxMutexUnlock(&session->mutex);
        return nullptr;
    }
    s->session = session;
    s->packetReceivedCallback = packetReceivedCallback;
    s->connectionClosedCallback = connectionClosedCallback;
    s->userData = userData;
    s->addressGatheringState = RUX_ICE_MEDIA_STREAM_PHASE_Startup;
    s->connectivityCheckingState = RUX_ICE_MEDIA_STREAM_PHASE_Startup;
    s->gatheringDoneCallback = nullptr;
    s->gatheringDoneUserData = nullptr;
    s->checkingDoneCallback = nullptr;
    s->checkingDoneUserData = nullptr;
    s->controlling = !session->haveOfferer || session->offerer;
    s->haveRemoteIceState = false;
    s->remoteUsesIce = true;
    s->remoteLite = false;
    s->wantAddressGatheringTimer = false;
    s->wantConnectivityCheckingTimer = false;
    s->checkingStarted = false;
    s->droppedUnknownSourcePackets = 0;  // [checking]
    for (RuxLogRateLimit* limit : {&s->otherSourceLog, &s->requestFindingLog,
                                   &s->unknownAttributeLog, &s->notRequestLog, &s->rejectLog})
        RuxLogRateLimitReset(limit);
    if (!RuxIceMultimediaSessionAddMediaStream(session, s))
    {
        DestructStreamMembers(s);
        RuxMutexUnlock(&session->mutex);
        return nullptr;
    }
    RuxMutexUnlock(&session->mutex);
    return s;
}

void RuxIceMediaStreamDestruct(RuxIceMediaStream* s)
{
    RuxIceMediaStreamStop(s);
    RuxIceMultimediaSessionRemoveMediaStream(s->session, s);
    DestructStreamMembers(s);
}

void RuxIceMediaStreamStop(RuxIceMediaStream* s)
{
    RuxIceMultimediaSession* session = s->session;
    RuxCallbackGuardStop(&s->cbGuard);
    // Media read through a route bypasses the guard: take the routes down and wait for their
    // readers before the sockets are stopped under the mutex (a reader's callback may take it).
    WithdrawMediaRoutes(s);
    DestroyRemovedObjects(s);
    RuxTimerStop(&s->streamTimer);
    RuxIceMultimediaSessionSetStreamWantsGatheringTimer(session, s, false);
    RuxIceMultimediaSessionSetStreamWantsCheckingTimer(session, s, false);
    RuxIceMultimediaSessionSetStreamCheckingStarted(session, s, false);
    RuxMutexLock(&session->mutex);
    for (uint64_t c = 1; c <= RuxIceMediaStreamGetComponents(s); ++c)
        StopComponent(RuxIceMediaStreamGetComponent(s, c));
    RuxMutexUnlock(&session->mutex);
}

bool RuxIceMediaStreamReset(RuxIceMediaStream* s)
{
    RuxIceMediaStreamStop(s);
    RuxIceMultimediaSession* session = s->session;
    RuxMutexLock(&session->mutex);
    for (uint64_t c = 1; c <= RuxIceMediaStreamGetComponents(s); ++c)
        RuxIceComponentReset(RuxIceMediaStreamGetComponent(s, c));
    RuxStringClear(&s->remoteUfrag);
    RuxStringClear(&s->remotePassword);
    s->addressGatheringState = RUX_ICE_MEDIA_STREAM_PHASE_Startup;
    s->connectivityCheckingState = RUX_ICE_MEDIA_STREAM_PHASE_Startup;
    s->gatheringDoneCallback = nullptr;
    s->gatheringDoneUserData = nullptr;
    s->checkingDoneCallback = nullptr;
    s->checkingDoneUserData = nullptr;
    s->controlling = session->offerer;
    s->haveRemoteIceState = false;
    s->remoteUsesIce = true;
    s->remoteLite = false;
    RuxCallbackGuardReset(&s->cbGuard);
    RuxMutexUnlock(&session->mutex);
    return true;
}

uint64_t RuxIceMediaStreamGetComponents(RuxIceMediaStream* s)
{
    return RuxVector_RuxIceComponentSize(&s->components);
}

void* RuxIceMediaStreamGetUserData(RuxIceMediaStream* s)
{
    return s->userData;
}

bool RuxIceMediaStreamIsControlling(RuxIceMediaStream* s)
{
    RuxMutexLock(MutexOf(s));
    const bool controlling = s->controlling;
    RuxMutexUnlock(MutexOf(s));
    return controlling;
}

bool RuxIceMediaStreamGetLocalIceState(RuxIceMediaStream* s, const char** ufrag,
                                       const char** password, bool* lite)
{
    RuxMutexLock(MutexOf(s));
    *ufrag = RuxStringCStr(&s->session->localUfrag);
    *password = RuxStringCStr(&s->session->localPassword);
    *lite = false;
    RuxMutexUnlock(MutexOf(s));
    return true;
}

bool RuxIceMediaStreamGetLocalAddresses(RuxIceMediaStream* s, uint64_t componentNum,
                                        RuxVector_RuxTransportAddress* out, bool validOnly)
{
    RuxVector_RuxTransportAddressClear(out);
    if (componentNum == 0 || componentNum > RuxIceMediaStreamGetComponents(s))
        return false;
    bool appended = true;
    RuxMutexLock(MutexOf(s));
    RuxList_RuxIceLocalCandidate* list =
        &RuxIceMediaStreamGetLocalCandidateList(s, componentNum)->candidates;
    for (auto it = RuxList_RuxIceLocalCandidateBegin(list);
         appended && !RuxListIteratorEqual(it, RuxList_RuxIceLocalCandidateEnd(list));
         RuxListIteratorIncrement(&it))
    {
        const RuxIceLocalCandidate* cand = RuxListIteratorValue(it);
        if (!validOnly || RuxIceLocalCandidateGetState(cand) == RUX_TRANSPORT_ADDRESS_STATE_Valid)
            appended = RuxVector_RuxTransportAddressPushBack(out, &cand->address);
    }
    RuxMutexUnlock(MutexOf(s));
    return appended;
}

// ---- Gathering ----

bool RuxIceMediaStreamStartAddressGathering(RuxIceMediaStream* s,
                                            RuxIceMediaStreamGatheringDoneCallback callback,
                                            void* userData)
{
    RuxIceMultimediaSession* session = s->session;
    RuxMutexLock(&session->mutex);
    if (s->addressGatheringState != RUX_ICE_MEDIA_STREAM_PHASE_Startup)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Start address gathering called when not in startup state");
        RuxMutexUnlock(&session->mutex);
        return false;
    }
    s->gatheringDoneCallback = callback;
    s->gatheringDoneUserData = userData;
    // Until the call's direction is known this side takes the controlling role; a full agent is
    // always controlling towards a lite one.
    s->controlling = !session->haveOfferer || session->offerer || s->remoteLite;
    const bool built = ConstructLocalCandidates(s);
    if (built)
    {
        s->addressGatheringState = RUX_ICE_MEDIA_STREAM_PHASE_InProgress;
        StartNextServerReflexiveCandidate(s);
    }
    RuxMutexUnlock(&session->mutex);
    CheckGatherProgress(s, true);
    return built;
}

// ---- The model ----

RuxIceComponent* RuxIceMediaStreamGetComponent(RuxIceMediaStream* s, uint64_t componentNum)
{
    RUX_ASSERT(componentNum != 0);
    RUX_ICE_ASSERT_TEXT(componentNum <= RuxVector_RuxIceComponentSize(&s->components),
                        "componentNum <= RuxVectorSize(RuxIceComponent)(&s->components)");
    return RuxVector_RuxIceComponentAt(&s->components, componentNum - 1);
}

RuxIceLocalCandidateList* RuxIceMediaStreamGetLocalCandidateList(RuxIceMediaStream* s,
                                                                 uint64_t componentNum)
{
    return &RuxIceMediaStreamGetComponent(s, componentNum)->localCandidateList;
}

RuxIceRemoteCandidateList* RuxIceMediaStreamGetRemoteCandidateList(RuxIceMediaStream* s,
                                                                   uint64_t componentNum)
{
    return &RuxIceMediaStreamGetComponent(s, componentNum)->remoteCandidateList;
}

RuxIceCheckList* RuxIceMediaStreamGetCheckList(RuxIceMediaStream* s, uint64_t componentNum)
{
    return &RuxIceMediaStreamGetComponent(s, componentNum)->checkList;
}

RuxIceValidList* RuxIceMediaStreamGetValidList(RuxIceMediaStream* s, uint64_t componentNum)
{
    return &RuxIceMediaStreamGetComponent(s, componentNum)->validList;
}

RuxIcePendingList* RuxIceMediaStreamGetPendingList(RuxIceMediaStream* s, uint64_t componentNum)
{
    return &RuxIceMediaStreamGetComponent(s, componentNum)->pendingList;
}

RuxIceCandidatePair* RuxIceMediaStreamGetSelectedPair(RuxIceMediaStream* s, uint64_t componentNum)
{
    RuxIceComponent* component = RuxIceMediaStreamGetComponent(s, componentNum);
    if (component->selected)
    {
        RUX_ASSERT(component->validList.numChecksSelected == 1);
        RUX_ASSERT(!RuxList_RuxIceValidPairEmpty(&component->validList.checks));
    }
    else
    {
        RUX_ASSERT(component->validList.numChecksSelected == 0);
    }
    return component->selected;
}

const RuxString* RuxIceMediaStreamGetLocalUfrag(RuxIceMediaStream* s)
{
    return &s->session->localUfrag;
}

const RuxString* RuxIceMediaStreamGetLocalPassword(RuxIceMediaStream* s)
{
    return &s->session->localPassword;
}

const RuxString* RuxIceMediaStreamGetRemoteUfrag(RuxIceMediaStream* s)
{
    return RuxStringEmpty(&s->remoteUfrag) ? nullptr : &s->remoteUfrag;
}

const RuxString* RuxIceMediaStreamGetRemotePassword(RuxIceMediaStream* s)
{
    return RuxStringEmpty(&s->remotePassword) ? nullptr : &s->remotePassword;
}

RuxAllocator* RuxIceMediaStreamGetAllocator(RuxIceMediaStream* s)
{
    return RuxVector_RuxIceComponentGetAllocator(&s->components);
}
