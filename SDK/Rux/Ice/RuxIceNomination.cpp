// Nomination (regular nomination, RFC 5245 §8.1.1.1), selection and completion of a media stream,
// the retirement of what was not selected, and the default pair of a peer without ICE.

#include <type_traits>
#include <vector>

#include "RuxIceChecks.h"

using namespace rux::ice;

namespace
{
// Lower bound for the wait before nomination, applied in NominationTimerInterval.
const RuxTime kMinimumNominationInterval = RuxTimeFromMilliseconds(400);

// An address without a priority is logged as 0.
unsigned PriorityOf(const RuxTransportAddress* address)
{
    const uint32_t* priority = RuxTransportAddressGetPriority(address);
    return priority ? *priority : 0;
}
unsigned long ComponentNumber(const RuxIceCandidatePair* pair)
{
    return static_cast<unsigned long>(pair->localCandidate->componentNum);
}
// Reads through validPair, so the pair must have one. The logging helpers below inherit this
// precondition.
const char* ValidLocalFoundation(const RuxIceCandidatePair* pair)
{
    return RuxIceLocalCandidateGetFoundation(pair->validPair->localCandidate);
}
// The candidate the check was sent from. It differs from the valid pair's local candidate when,
// for example, a check from a host address turned out to be seen under a server-reflexive one.
const char* BaseLocalFoundation(const RuxIceCandidatePair* pair)
{
    return RuxIceLocalCandidateGetFoundation(pair->localCandidate);
}
const char* RemoteFoundationOf(const RuxIceCandidatePair* pair)
{
    return RemoteFoundation(pair->remoteCandidate);
}

// "... %s/%s (%s/%s, priority 0x%x/0x%x, base %s/%s: %s/%s) of component %lu of stream %p ..."
void LogValidAndBase(RuxIceMediaStream* s, RuxIceCandidatePair* pair, const char* format)
{
    // Leaves early so that the four address texts are not built for a message nobody gets.
    if (!RuxLogIsEnabled(RUX_LOG_DEBUG, Category()))
        return;
    const RuxIceValidPair* valid = pair->validPair;
    const AddressText validLocal(&valid->localCandidate->address);
    const AddressText validRemote(&valid->remoteCandidate->address);
    const AddressText baseLocal(&pair->localCandidate->address);
    const AddressText baseRemote(&pair->remoteCandidate->address);
    // The format arrives as a parameter, so each caller has to match these twelve arguments in
    // number, type and order: four strings, two priorities, four strings, the component number and
    // the stream.
    RUX_LOG(RUX_LOG_DEBUG, Category(), format, ValidLocalFoundation(pair),
            RemoteFoundation(valid->remoteCandidate), validLocal.text, validRemote.text,
            PriorityOf(&valid->localCandidate->address),
            PriorityOf(&valid->remoteCandidate->address), BaseLocalFoundation(pair),
            RemoteFoundationOf(pair), baseLocal.text, baseRemote.text, ComponentNumber(pair),
            static_cast<void*>(s));
}

// Takes six arguments in the format: two foundations of the valid pair, two of the base pair, the
// component and the stream. The remote foundation appears twice because both pairs are logged with
// the same remote candidate.
void LogNomination(RuxIceMediaStream* s, RuxIceCandidatePair* pair, int level, const char* format)
{
    RUX_LOG(level, Category(), format, ValidLocalFoundation(pair), RemoteFoundationOf(pair),
            BaseLocalFoundation(pair), RemoteFoundationOf(pair), ComponentNumber(pair),
            static_cast<void*>(s));
}

// The message is written after the pair has failed and still reads validPair, so this is only for
// pairs that have one; NominationFailed sorts out the others.
void FailNomination(RuxIceMediaStream* s, RuxIceCandidatePair* pair)
{
    FailPairAndCloseConnection(pair);
    LogNomination(s, pair, RUX_LOG_DEBUG,
                  "ICE nomination for %s/%s (base %s/%s) of component %lu of stream %p failed");
}

// Selecting means a nomination request is outstanding, Selected that one succeeded. Sets found to
// the first such pair in list order, or to null.
bool HasNominationUnderWay(RuxIceCheckList* list, RuxIceCandidatePair** found)
{
    *found = FindIn(
        &list->checks, [](RuxIceCandidatePair* p)
        { return p->state == RUX_ICE_CHECK_Selecting || p->state == RUX_ICE_CHECK_Selected; });
    return *found != nullptr;
}

// A component is finished when no check is still to run and it either has a selection or has
// nothing left to nominate. With no open checks, no selection and one confirmed valid pair it is
// not finished, because that pair may still be nominated. Finished without a selection means
// failed.
bool ComponentFinished(RuxIceComponent* component)
{
    const RuxIceCheckList* list = &component->checkList;
    if (list->numChecksFrozen || list->numChecksWaiting || list->numChecksInProgress)
        return false;
    return component->selected || (component->validList.numChecksConfirmed == 0 &&
                                   component->validList.numChecksSelecting == 0);
}

// Empties a list of retired objects. Each round moves one element to a private list under the
// session mutex and destructs it after the mutex is released. The search starts again from the
// beginning each time, since the list may change while the mutex is free.
template <typename List>
void DestroyRemovedOneByOne(RuxIceMediaStream* s, List* removed, bool hostsLast)
{
    RuxMutex* mutex = &s->session->mutex;
    for (;;)
    {
        RuxMutexLock(mutex);
        if (RuxListEmpty(removed))
        {
            RuxMutexUnlock(mutex);
            return;
        }
        auto it = RuxListBegin(removed);
        // Only local candidates have a type to sort by. For the other lists this block is
        // discarded at compile time, as their elements would not fit the call.
        if constexpr (std::is_same_v<List, RuxList_RuxIceLocalCandidate>)
        {
            // Derived candidates use their base's STUN endpoint: they go before the hosts.
            for (auto c = it; hostsLast && !RuxListIteratorEqual(c, RuxListEnd(removed));
                 RuxListIteratorIncrement(&c))
                if (RuxIceLocalCandidateGetType(RuxListIteratorValue(c)) !=
                    RUX_TRANSPORT_ADDRESS_TYPE_Host)
                {
                    // The first candidate that is not a host goes next; when only hosts are left,
                    // the front one does. A list of host, reflexive, host is destroyed as
                    // reflexive, host, host.
                    it = c;
                    break;
                }
        }
        List doomed;
        // Uses the allocator of the source list, because the splice hands over an element that
        // this list will release.
        RuxListConstructDefault(&doomed, RuxListGetAllocator(removed));
        RuxListSplice(&doomed, RuxListEnd(&doomed), removed, it);
        RuxMutexUnlock(mutex);
        RuxListDestruct(&doomed);
    }
}

// Moves all pairs but the selected one to removedChecks and drops the valid pairs that belong to
// them. Nothing is destructed here: the caller holds the session mutex, and DestroyRemovedObjects
// does that later without it.
void RetirePairs(RuxIceComponent* component)
{
    RuxIceCheckList* list = &component->checkList;
    auto it = RuxListBegin(&list->checks);
    while (!RuxListIteratorEqual(it, RuxListEnd(&list->checks)))
    {
        RuxIceCandidatePair* pair = RuxListIteratorValue(it);
        // Fetched before the splice, after which the iterator belongs to the other list.
        auto next = RuxListIteratorNext(it);
        if (pair->state != RUX_ICE_CHECK_Selected)
        {
            ChangeCheckState(pair, RUX_ICE_CHECK_InvalidState);
            // Its valid pair goes below; a nomination still outstanding must not reach it.
            pair->validPair = nullptr;
            RuxListSplice(&list->removedChecks, RuxListEnd(&list->removedChecks), &list->checks,
                          it);
        }
        it = next;
    }
    // Valid pairs of retired pairs would point at destructed pairs and candidates.
    auto v = RuxListBegin(&component->validList.checks);
    while (!RuxListIteratorEqual(v, RuxListEnd(&component->validList.checks)))
    {
        // Without a selection this compares with null, so the valid pairs of all retired pairs go.
        // Erasing returns the next position, hence the iterator advances only when the element
        // stays.
        if (RuxListIteratorValue(v)->basePair != component->selected)
            v = RuxListErase(&component->validList.checks, v);
        else
            RuxListIteratorIncrement(&v);
    }
}

// Has to run after RetirePairs, so that no active pair still refers to a candidate removed here.
void RetireLocalCandidates(RuxIceComponent* component)
{
    RuxIceLocalCandidateList* list = &component->localCandidateList;
    // Ends the discoveries of all server-reflexive candidates, including one that is kept.
    ForEachIn(
        &list->candidates,
        [](RuxIceLocalCandidate* cand)
        {
            if (RuxIceLocalCandidateGetType(cand) == RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive)
                RuxIceLocalServerReflexiveCandidateStop(cand);
        });
    const RuxIceCandidatePair* selected = component->selected;
    // A selection can need two local candidates: the one it sends from and the one the peer sees.
    // If host H was checked and the valid pair names its reflexive candidate S, both H and S stay.
    // Often the two are the same.
    const RuxIceLocalCandidate* keep1 = selected ? selected->localCandidate : nullptr;
    const RuxIceLocalCandidate* keep2 = selected ? selected->validPair->localCandidate : nullptr;
    // Collected first and removed afterwards, so that the list is not changed while it is being
    // walked.
    std::vector<RuxIceLocalCandidate*> retired;
    ForEachIn(&list->candidates,
              [&](RuxIceLocalCandidate* cand)
              {
                  if (cand != keep1 && cand != keep2)
                      retired.push_back(cand);
              });
    for (RuxIceLocalCandidate* cand : retired) RemoveLocalCandidate(cand);
}

// Keeps only the remote candidate of the selected pair, or none if there is no selection. The
// others wait in removedCandidates for their destruction.
void RetireRemoteCandidates(RuxIceComponent* component)
{
    RuxIceRemoteCandidateList* list = &component->remoteCandidateList;
    const RuxIceRemoteCandidate* keep =
        component->selected ? component->selected->remoteCandidate : nullptr;
    auto it = RuxListBegin(&list->candidates);
    while (!RuxListIteratorEqual(it, RuxListEnd(&list->candidates)))
    {
        RuxIceRemoteCandidate* cand = RuxListIteratorValue(it);
        auto next = RuxListIteratorNext(it);
        if (cand != keep)
        {
            RuxTransportAddressSetState(&cand->address, RUX_TRANSPORT_ADDRESS_STATE_BadState);
            // The default must not keep pointing at a candidate that is about to be destroyed.
            if (list->defaultCandidate == cand)
                list->defaultCandidate = nullptr;
            RuxListSplice(&list->removedCandidates, RuxListEnd(&list->removedCandidates),
                          &list->candidates, it);
        }
        it = next;
    }
}
}  // namespace

namespace rux::ice
{
// Twice the slower of the pacing interval and the slowest check, but at least 400 ms. With 20 ms
// and 150 ms the double is 300 ms, so the result is 400 ms; with 20 ms and 350 ms it is 700 ms.
RuxTime NominationTimerInterval(RuxTime timerAInterval, RuxTime slowestCheck)
{
    const RuxTime slower = timerAInterval > slowestCheck ? timerAInterval : slowestCheck;
    const RuxTime interval = 2 * slower;
    return kMinimumNominationInterval >= interval ? kMinimumNominationInterval : interval;
}

// Finds the valid pair to nominate. Without force the best pair that has not failed decides, even
// if its check is still running; with force only confirmed pairs count. If priority 100 is in
// progress without a valid pair and 80 is confirmed, the result is null without force, so the
// caller waits, and the valid pair of 80 with force.
RuxIceValidPair* PickBestValidCheck(RuxIceMediaStream* s, uint64_t componentNum, bool force)
{
    RuxIceComponent* component = RuxIceMediaStreamGetComponent(s, componentNum);
    if (RuxListEmpty(&component->validList.checks))
        return nullptr;
    RuxIceCandidatePair* underWay = nullptr;
    // A nomination already begun takes precedence over a pair of higher priority, so a component
    // does not start a second one beside it.
    if (HasNominationUnderWay(&component->checkList, &underWay))
        return underWay->validPair;
    RuxIceCandidatePair* best = nullptr;
    ForEachIn(
        &component->checkList.checks,
        [&](RuxIceCandidatePair* p)
        {
            if (p->state == RUX_ICE_CHECK_Failed || (force && p->state != RUX_ICE_CHECK_Confirmed))
                return;
            // The comparison is strict, so of two pairs with equal priority the earlier in the
            // list wins.
            if (!best || p->priority > best->priority)
                best = p;
        });
    return best ? best->validPair : nullptr;
}

// Arms the stream timer once each component has a valid pair and at least one still lacks a
// nomination. Returns true only if this call started the timer.
bool MaybeStartNominationTimer(RuxIceMediaStream* s)
{
    // A running timer is not restarted, so checks that are confirmed later cannot postpone the
    // nomination.
    if (RuxTimerPending(&s->streamTimer))
        return false;
    const uint64_t n = RuxIceMediaStreamGetComponents(s);
    RuxTime slowest = 0;
    bool anyCounted = false;
    for (uint64_t c = 1; c <= n; ++c)
    {
        RuxIceValidList* valid = RuxIceMediaStreamGetValidList(s, c);
        // One component without a valid pair is enough to put off the timer for the whole stream.
        if (RuxListEmpty(&valid->checks))
            return false;
        // Components that are already nominating or selected do not influence the interval.
        if (valid->numChecksSelecting > 0 || valid->numChecksSelected > 0)
            continue;
        anyCounted = true;
        ForEachIn(&valid->checks,
                  [&](RuxIceValidPair* v)
                  {
                      if (v->basePair->checkTime > slowest)
                          slowest = v->basePair->checkTime;
                  });
    }
    // Every component has its nomination, so there is nothing to wait for.
    if (!anyCounted)
        return false;
    const RuxTime interval = NominationTimerInterval(s->session->timerAInterval, slowest);
    // The interval is split into whole seconds and remaining milliseconds: 1250 ms is written as
    // 1.250 and 400 ms as 0.400, thanks to the padding to three digits.
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "All components of stream %p have a confirmed check.  Setting nomination timer to go "
            "off in %lld.%03ld s",
            static_cast<void*>(s), static_cast<long long>(interval / RuxTimeFromSeconds(1)),
            static_cast<long>((interval % RuxTimeFromSeconds(1)) / RuxTimeFromMilliseconds(1)));
    RuxTimerStart(&s->streamTimer, interval);
    return true;
}

// Returns true if the component has a nomination under way or finished, or if one was sent now.
// The stream must be the controlling side, because in ICE that side nominates.
bool MaybeNominateBestValidCheck(RuxIceMediaStream* s, uint64_t componentNum, bool force)
{
    if (!s->controlling)
        return false;
    RuxIceValidPair* valid = PickBestValidCheck(s, componentNum, force);
    if (!valid)
    {
        // No candidate for nomination yet: either no check succeeded or a better pair is still
        // being checked. The timer limits that wait, and its handler calls again with force.
        MaybeStartNominationTimer(s);
        return false;
    }
    RuxIceCandidatePair* base = valid->basePair;
    if (base->state == RUX_ICE_CHECK_Selecting || base->state == RUX_ICE_CHECK_Selected)
        return true;
    // Failed pairs are never picked and pairs under way were handled above, so a pair that has a
    // valid pair is expected to be confirmed here.
    RUX_ASSERT(base->state == RUX_ICE_CHECK_Confirmed);
    return StartNomination(s, base);
}

// Repeats the check of a confirmed pair, this time as a nomination. The answer arrives in
// NominationResponseReceived, a failure in NominationFailed.
bool StartNomination(RuxIceMediaStream* s, RuxIceCandidatePair* pair)
{
    RUX_ASSERT(pair->state == RUX_ICE_CHECK_Confirmed && pair->validPair != NULL);
    RuxStunEndpointRequestStatus status = RUX_STUN_ENDPOINT_REQUEST_STATUS_NotSent;
    const bool sent = SendPeerCheckRequest(s, pair, RUX_ICE_STUN_Nomination, true, &status);
    if (sent)
    {
        // The state changes only once the request is out; a pair whose request was not sent never
        // shows up as under way.
        ChangeCheckState(pair, RUX_ICE_CHECK_Selecting);
        LogValidAndBase(s, pair,
                        "Started ICE nomination of %s/%s (%s/%s, priority 0x%x/0x%x, base %s/%s: "
                        "%s/%s) of component %lu of stream %p");
        return true;
    }
    // A network error can happen in normal operation and is logged as information, while any other
    // status is logged as an error.
    if (status == RUX_STUN_ENDPOINT_REQUEST_STATUS_NetworkError)
        LogNomination(s, pair, RUX_LOG_INFO,
                      "Could not send binding request to ICE peer for nomination of %s/%s (base "
                      "%s/%s) of component %lu of stream %p: network error");
    else
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "Could not send binding request to ICE peer for nomination of %s/%s (base %s/%s) "
                "of component %lu of stream %p: status %s",
                ValidLocalFoundation(pair), RemoteFoundationOf(pair), BaseLocalFoundation(pair),
                RemoteFoundationOf(pair), ComponentNumber(pair), static_cast<void*>(s),
                RuxStunEndpointRequestStatusGetName(status));
    // A failed pair is skipped by PickBestValidCheck, so the next attempt moves on to another
    // pair.
    FailPairAndCloseConnection(pair);
    return false;
}

// Accepts the answer to a nomination in steps: the pair must still be waiting for it, the source
// must match, the message must parse, and the mapped address must be the one known from the check.
// Only then is the pair selected and are further foundations unfrozen; a mismatch fails the
// nomination.
void NominationResponseReceived(RuxIceMediaStream* s, RuxIceCandidatePair* pair,
                                const RuxStunMessage* message, const RuxDataBuffer*,
                                RuxStunConnection* connection)
{
    // The pair may have been stopped, failed or retired since the request went out; its answer
    // then has no effect.
    if (pair->state != RUX_ICE_CHECK_Selecting)
        return;
    RuxIceRequestInfoClear(&pair->requestInfo);
    // As for a check (RFC 5245 §7.1.3.1): a response from elsewhere confirms nothing.
    RuxSocketAddress mapped;
    RuxSocketAddressConstructDefault(&mapped);
    // The source is compared first, and a message from elsewhere is not even parsed. The mapped
    // address is constructed before this point, so each path out has to destruct it.
    if (!ResponseSourceMatches(pair, connection, "nomination") ||
        !ParseBindingResponse(s, message, &mapped))
    {
        RuxSocketAddressDestruct(&mapped);
        FailNomination(s, pair);
        return;
    }
    const RuxSocketAddress* previous =
        SocketAddressOfAddress(&pair->validPair->localCandidate->address);
    if (!previous || !RuxSocketAddressEqual(&mapped, previous))
    {
        if (RuxLogIsEnabled(RUX_LOG_WARNING, Category()))
        {
            char mappedText[RUX_SOCKET_ADDRESS_STRING_SIZE];
            RuxSocketAddressAsStr(&mapped, mappedText, sizeof mappedText);
            const AddressText previousText(&pair->validPair->localCandidate->address);
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "Mapped address %s in nomination response does not match previous mapped "
                    "address %s for connectivity check %s/%s of component %lu of stream %p",
                    mappedText, previousText.text, BaseLocalFoundation(pair),
                    RemoteFoundationOf(pair), ComponentNumber(pair), static_cast<void*>(s));
        }
        RuxSocketAddressDestruct(&mapped);
        FailNomination(s, pair);
        return;
    }
    RuxSocketAddressDestruct(&mapped);
    SelectNominatedPair(s, pair);
    LogNomination(s, pair, RUX_LOG_DEBUG,
                  "ICE nomination for %s/%s (base %s/%s) of component %lu of stream %p successful");
    const char* localFoundation = BaseLocalFoundation(pair);
    const char* remoteFoundation = RemoteFoundationOf(pair);
    // Checks with the same foundations are likely to succeed as well. Those of this stream are
    // released at once, those of the other streams only when every component here has a valid
    // pair.
    RuxIceMediaStreamUnfreezeCheckFoundation(s, localFoundation, remoteFoundation);
    if (AllComponentsHaveValidPairs(s))
        RuxIceMultimediaSessionUnfreezeCheckFoundation(s->session, s, localFoundation,
                                                       remoteFoundation);
}

// Three situations are allowed: the nomination is still outstanding, the pair has already failed
// with its connection closed, or the pair was retired and its request stopped.
void NominationFailed(RuxIceMediaStream* s, RuxStunEndpointRequestStatus status,
                      RuxIceCandidatePair* pair)
{
    RUX_ASSERT(pair->state == RUX_ICE_CHECK_Selecting ||
               (pair->state == RUX_ICE_CHECK_Failed &&
                pair->connectionInfo.type == RUX_ICE_CONNECTION_ClosedConnection) ||
               (pair->state == RUX_ICE_CHECK_InvalidState &&
                status == RUX_STUN_ENDPOINT_REQUEST_STATUS_Stopped));
    RuxIceRequestInfoClear(&pair->requestInfo);
    // RetirePairs clears validPair. FailNomination would read it for its message, so a retired
    // pair is only failed and closed.
    if (!pair->validPair)
    {
        // Retired while its nomination was outstanding.
        RUX_ASSERT(pair->state == RUX_ICE_CHECK_InvalidState);
        FailPairAndCloseConnection(pair);
        return;
    }
    FailNomination(s, pair);
}

// Makes a nominated pair the selection of its component, aligns the default candidates with it and
// ends the remaining checks.
void SelectNominatedPair(RuxIceMediaStream* s, RuxIceCandidatePair* pair)
{
    RuxIceComponent* component = ComponentOf(pair);
    RuxIceCandidatePair* old = component->selected;
    // An earlier selection stays if its priority is strictly higher.
    if (old && old->priority > pair->priority)
        return;
    // The earlier selection steps back to confirmed before the new one is marked, so that the
    // component never has two selected pairs; CloseUnselected asserts this.
    if (old)
        ChangeCheckState(old, RUX_ICE_CHECK_Confirmed);
    ChangeCheckState(pair, RUX_ICE_CHECK_Selected);
    // The default becomes the address the peer sees, taken from the valid pair, which may be a
    // reflexive candidate and not the one the pair sends from.
    RuxIceLocalCandidate* local = pair->validPair->localCandidate;
    if (component->localCandidateList.defaultCandidate != local)
        SetDefaultLocalCandidate(&component->localCandidateList, local);
    if (component->remoteCandidateList.defaultCandidate != pair->remoteCandidate)
        SetDefaultRemoteCandidate(&component->remoteCandidateList, pair->remoteCandidate);
    LogValidAndBase(s, pair,
                    "Nominated pair %s/%s (%s/%s, priority 0x%x/0x%x, base %s/%s: %s/%s) of "
                    "component %lu of stream %p selected");
    StopComponentChecks(s, pair->localCandidate->componentNum);
}

// Fails the confirmed and nominating pairs of a component and leaves a selected one alone.
// Afterwards no pair remains that could still be nominated, which ComponentFinished requires of a
// component without a selection.
void StopComponentNominations(RuxIceMediaStream* s, uint64_t componentNum)
{
    RuxIceValidList* valid = RuxIceMediaStreamGetValidList(s, componentNum);
    if (valid->numChecksConfirmed == 0 && valid->numChecksSelecting == 0)
        return;
    ForEachIn(
        &valid->checks,
        [&](RuxIceValidPair* v)
        {
            RuxIceCandidatePair* base = v->basePair;
            // Also skips a base pair that was failed a moment ago through another valid pair of
            // the same base.
            if (base->state != RUX_ICE_CHECK_Confirmed && base->state != RUX_ICE_CHECK_Selecting)
                return;
            RUX_LOG(RUX_LOG_DEBUG, Category(),
                    "Stopping unselected ICE valid connectivity check %s/%s (base %s/%s) of "
                    "component %lu of stream %p",
                    RuxIceLocalCandidateGetFoundation(v->localCandidate),
                    RemoteFoundation(v->remoteCandidate), BaseLocalFoundation(base),
                    RemoteFoundationOf(base), static_cast<unsigned long>(componentNum),
                    static_cast<void*>(s));
            RuxIceCandidatePairStop(base);
            ChangeCheckState(base, RUX_ICE_CHECK_Failed);
        });
    RUX_ASSERT(valid->numChecksConfirmed == 0 && valid->numChecksSelecting == 0);
}

// A valid pair only has to exist; it need not be nominated.
bool AllComponentsHaveValidPairs(RuxIceMediaStream* s)
{
    const uint64_t n = RuxIceMediaStreamGetComponents(s);
    for (uint64_t c = 1; c <= n; ++c)
        if (RuxListEmpty(&RuxIceMediaStreamGetValidList(s, c)->checks))
            return false;
    return true;
}

// Ends the checking phase once all components are finished and reports the result. It takes the
// session mutex itself, so callers release theirs first. Outside the in-progress phase it does
// nothing, which makes repeated calls harmless.
void CheckConnectivityComplete(RuxIceMediaStream* s)
{
    RuxMutexLock(&s->session->mutex);
    if (s->connectivityCheckingState != RUX_ICE_MEDIA_STREAM_PHASE_InProgress)
    {
        RuxMutexUnlock(&s->session->mutex);
        return;
    }
    const uint64_t n = RuxIceMediaStreamGetComponents(s);
    bool complete = true;
    bool success = true;
    for (uint64_t c = 1; c <= n; ++c)
    {
        RuxIceComponent* component = RuxIceMediaStreamGetComponent(s, c);
        // Completion waits for all components, even if one has already failed. Success
        // additionally needs a selection in each of them.
        complete = complete && ComponentFinished(component);
        success = success && component->selected != nullptr;
    }
    RuxIceMediaStreamCheckingDoneCallback callback = nullptr;
    void* userData = nullptr;
    if (complete)
    {
        RUX_ASSERT(!HaveWaitingChecks(s));
        callback = s->checkingDoneCallback;
        userData = s->checkingDoneUserData;
        // Taken out of the stream under the mutex, together with the change of phase, so that the
        // callback runs at most once per start.
        s->checkingDoneCallback = nullptr;
        s->checkingDoneUserData = nullptr;
        s->connectivityCheckingState = RUX_ICE_MEDIA_STREAM_PHASE_Complete;
        // The stream timer now changes its purpose. Until here it triggered the nomination and may
        // still be pending for that; from now on it closes what was not selected, after
        // closeUnselectedDelay.
        RuxTimerStop(&s->streamTimer);
        RuxTimerStart(&s->streamTimer, s->session->closeUnselectedDelay);
        RuxIceMultimediaSessionCompareSelectedFoundations(s->session, s);
    }
    const bool wantsSteps = HaveWaitingChecks(s);
    // The timer wish and the callback are handled without the mutex, so the callback may call
    // functions of the stream that lock it. What they need was read before.
    RuxMutexUnlock(&s->session->mutex);
    RuxIceMultimediaSessionSetStreamWantsCheckingTimer(s->session, s, wantsSteps);
    if (callback)
        callback(s, success, userData);
}

// Called with the session mutex held. The pairs go first because they point at the candidates.
// Everything retired is only moved aside, and the caller runs DestroyRemovedObjects after
// unlocking.
void CloseUnselected(RuxIceMediaStream* s, uint64_t componentNum)
{
    RuxIceComponent* component = RuxIceMediaStreamGetComponent(s, componentNum);
    component->unselectedClosed = true;
    RUX_ASSERT(component->validList.numChecksSelected <= 1);
    RetirePairs(component);
    RetireLocalCandidates(component);
    RetireRemoteCandidates(component);
}

// For a peer without ICE: connects the default candidates without connectivity checks. If a
// component fails, the phase remains startup, so the call can be repeated.
bool ConnectDefaultCandidates(RuxIceMediaStream* s)
{
    RUX_ASSERT(s->connectivityCheckingState == RUX_ICE_MEDIA_STREAM_PHASE_Startup);
    const uint64_t n = RuxIceMediaStreamGetComponents(s);
    for (uint64_t c = 1; c <= n; ++c)
        if (!ConnectDefaultCandidatesForComponent(s, c))
            return false;
    s->connectivityCheckingState = RUX_ICE_MEDIA_STREAM_PHASE_InProgress;
    return true;
}

// Returns true if the component is connected, is still connecting or waits for the peer to
// connect. In the last two cases DefaultConnectionConnectComplete or
// DefaultConnectionNewConnection finishes the work. False means that this attempt cannot succeed.
bool ConnectDefaultCandidatesForComponent(RuxIceMediaStream* s, uint64_t componentNum)
{
    RuxIceComponent* component = RuxIceMediaStreamGetComponent(s, componentNum);
    // A start that failed on a later component left this one connected (or connecting); starting
    // again keeps that pair instead of making a second one for the same component.
    if (FindIn(&component->checkList.checks,
               [](RuxIceCandidatePair* p)
               {
                   return p->connectionInfo.type == RUX_ICE_CONNECTION_DefaultConnection &&
                          p->state != RUX_ICE_CHECK_Failed;
               }))
        return true;
    RuxIceLocalCandidate* local = component->localCandidateList.defaultCandidate;
    RUX_ASSERT(local != NULL);
    RuxIceRemoteCandidateList* remotes = &component->remoteCandidateList;
    if (RuxListEmpty(&remotes->candidates))
        return false;
    // If no default was set for the peer, its first candidate serves as one.
    if (!remotes->defaultCandidate)
        SetDefaultRemoteCandidate(remotes, RuxListFront(&remotes->candidates));
    RuxIceRemoteCandidate* remote = remotes->defaultCandidate;
    if (RuxIceLocalCandidateGetState(local) != RUX_TRANSPORT_ADDRESS_STATE_Valid ||
        RuxTransportAddressGetState(&remote->address) != RUX_TRANSPORT_ADDRESS_STATE_Valid)
        return false;
    // A reflexive address exists only at the NAT, so the connection is opened from the host
    // candidate behind it.
    if (RuxIceLocalCandidateGetType(local) == RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive)
        local = local->u.srflx.base;
    const RuxSocketAddress* la = SocketAddressOfAddress(&local->address);
    const RuxSocketAddress* ra = SocketAddressOfAddress(&remote->address);
    // Both sides need the same kind of transport, a real socket address and the same IP version;
    // an IPv4 candidate cannot connect to an IPv6 one.
    if (!TransportsMatch(RuxTransportAddressGetTransport(&local->address),
                         RuxTransportAddressGetTransport(&remote->address)) ||
        !la || !ra ||
        RuxIpAddressGetFamily(RuxSocketAddressGetIpAddress(la)) !=
            RuxIpAddressGetFamily(RuxSocketAddressGetIpAddress(ra)))
        return false;
    const int32_t* mode = RuxTransportAddressGetConnectionMode(&local->address);
    // Starts as closed, so only a state that was actually obtained can count as open or
    // connecting.
    int32_t status = RUX_TRANSPORT_CONNECTION_CLOSED;
    RuxIceCandidatePair* pair = nullptr;
    // A passive candidate does not connect by itself but waits for the peer. A candidate without a
    // connection mode takes the other branch and opens the connection.
    if (mode && *mode == RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_PASSIVE)
    {
        pair = FindPendingCandidatePairWithLocalCandidate(s, local);
        // The peer has not connected yet, which is no failure: DefaultConnectionNewConnection
        // completes the pair when it does.
        if (!pair)
            return true;
        // Accepted connections carry the type for checks, as DefaultConnectionNewConnection sets
        // it. The new type lets a repeated start recognize the pair.
        RUX_ASSERT(pair->connectionInfo.type == RUX_ICE_CONNECTION_ConnectivityCheck);
        pair->connectionInfo.type = RUX_ICE_CONNECTION_DefaultConnection;
        status = RuxTransportConnectionGetState(pair->remotePeerConnection->connection);
    }
    else
    {
        pair = AddCheck(s, local, remote, false);
        if (!pair)
            return false;
        pair->connectionInfo.type = RUX_ICE_CONNECTION_DefaultConnection;
        pair->connectionInfo.u.candPair = pair;
        const PairOpening opening = OpenPairConnection(pair, local, &remote->address, &status);
        if (opening == PairOpening::kNoDestination)
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "Could not get destination transport address (to set scope ID) for "
                    "default-candidate pair of component %lu of stream %p",
                    static_cast<unsigned long>(componentNum), static_cast<void*>(s));
        else if (opening == PairOpening::kNotOpened)
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "Could not open connection to ICE Peer for default-candidate pair of "
                    "component %lu of stream %p",
                    static_cast<unsigned long>(componentNum), static_cast<void*>(s));
        if (opening != PairOpening::kOpened)
        {
            FailPairAndCloseConnection(pair);
            return false;
        }
    }
    if (status == RUX_TRANSPORT_CONNECTION_CLOSED)
    {
        FailPairAndCloseConnection(pair);
        return false;
    }
    // A connection that is open already is completed here. One still being established is left to
    // its completion callback.
    if (status == RUX_TRANSPORT_CONNECTION_OPEN)
        return CompleteDefaultCandidatesForComponent(s, pair);
    return true;
}

// Turns a connected default pair into the selection directly, with no nomination in between. If
// the valid pair cannot be created, the pair fails.
bool CompleteDefaultCandidatesForComponent(RuxIceMediaStream* s, RuxIceCandidatePair* pair)
{
    RuxIceComponent* component = ComponentOf(pair);
    pair->connectionInfo.connected = false;
    // An accepted connection may come from a candidate that is not the signalled default one: the
    // valid pair is then built from the pair's own candidates.
    RuxIceLocalCandidate* local = component->localCandidateList.defaultCandidate;
    // The default candidate is used if the pair sends from it or from its base. With default S
    // based on H, a pair on H gets S; a pair on another host H2 gets H2.
    if (!local ||
        (local != pair->localCandidate &&
         (RuxIceLocalCandidateGetType(local) != RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive ||
          local->u.srflx.base != pair->localCandidate)))
        local = pair->localCandidate;
    RuxIceValidPair* valid = AddValid(local, pair->remoteCandidate, pair);
    if (!valid)
    {
        ChangeCheckState(pair, RUX_ICE_CHECK_Failed);
        return false;
    }
    // Linked before the state becomes selected, since code that handles a selection, such as
    // RetireLocalCandidates, reads its valid pair without a test.
    pair->validPair = valid;
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "Established connection to ICE Peer for default-candidate pair of component %lu of "
            "stream %p",
            ComponentNumber(pair), static_cast<void*>(s));
    ChangeCheckState(pair, RUX_ICE_CHECK_Selected);
    return true;
}

// Outcome of a connection this side opened. The result of the completion can be ignored, as that
// function marks the pair as failed itself.
void DefaultConnectionConnectComplete(RuxIceMediaStream* s, bool success, RuxIceCandidatePair* pair)
{
    if (success)
    {
        CompleteDefaultCandidatesForComponent(s, pair);
        return;
    }
    ChangeCheckState(pair, RUX_ICE_CHECK_Failed);
    pair->connectionInfo.type = RUX_ICE_CONNECTION_ClosedConnection;
    RUX_LOG(RUX_LOG_INFO, Category(),
            "Connection failed to ICE Peer for default connection of component %lu of stream %p",
            ComponentNumber(pair), static_cast<void*>(s));
}

// The state of the pair is not changed; the return value tells whether the lost connection
// belonged to a selected pair.
bool DefaultConnectionConnectionClosed(RuxIceMediaStream*, RuxIceCandidatePair* pair)
{
    pair->connectionInfo.type = RUX_ICE_CONNECTION_ClosedConnection;
    return pair->state == RUX_ICE_CHECK_Selected;
}

// Handles a connection the peer opened to a default candidate. Returns the connection info of the
// pair that took it, or null if no pair did.
void* DefaultConnectionNewConnection(RuxIceMediaStream* s, RuxIceLocalCandidate* local,
                                     RuxStunConnection* connection)
{
    RuxTransportAddress source;
    RuxIceCandidatePair* pair =
        PairOfAcceptedConnection(s, local, connection, "Default connection", &source);
    // Returns without destructing source, which relies on the helper filling it only when it also
    // delivers a pair.
    if (!pair)
        return nullptr;
    if (RuxLogIsEnabled(RUX_LOG_DEBUG, Category()))
    {
        const AddressText sourceText(&source);
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "New connection from %s for default connection of component %lu of stream %p",
                sourceText.text, static_cast<unsigned long>(local->componentNum),
                static_cast<void*>(s));
    }
    RuxTransportAddressDestruct(&source);
    pair->remotePeerConnection = connection;
    pair->connectionInfo.type = RUX_ICE_CONNECTION_ConnectivityCheck;
    pair->connectionInfo.u.candPair = pair;
    // A pair that failed (after completion or selection) cannot be completed.
    if (pair->state == RUX_ICE_CHECK_Failed || !CompleteDefaultCandidatesForComponent(s, pair))
    {
        // The pair was tied to the connection above and has to let go of it, because null tells
        // the caller that the connection was not taken.
        pair->remotePeerConnection = nullptr;
        pair->connectionInfo.type = RUX_ICE_CONNECTION_ClosedConnection;
        return nullptr;
    }
    return &pair->connectionInfo;
}

// Must be called without the session mutex, which the helper takes for each element. Pairs are
// destroyed before the candidates they point at, and derived local candidates before their hosts.
void DestroyRemovedObjects(RuxIceMediaStream* s)
{
    const uint64_t n = RuxIceMediaStreamGetComponents(s);
    for (uint64_t c = 1; c <= n; ++c)
    {
        RuxMutexLock(&s->session->mutex);
        RuxIceComponent* component = RuxIceMediaStreamGetComponent(s, c);
        RuxMutexUnlock(&s->session->mutex);
        DestroyRemovedOneByOne(s, &component->checkList.removedChecks, false);
        DestroyRemovedOneByOne(s, &component->localCandidateList.removedCandidates, true);
        DestroyRemovedOneByOne(s, &component->remoteCandidateList.removedCandidates, false);
    }
}
}  // namespace rux::ice

// Serves two purposes depending on the phase: during checking it forces the nomination of the best
// confirmed pair per component, after completion it closes what was not selected.
void RuxIceMediaStreamDoStreamTimer(RuxTimer*, void* stream)
{
    RuxIceMediaStream* s = static_cast<RuxIceMediaStream*>(stream);
    // If the guard refuses entry, the handler must leave the rest of the stream untouched.
    if (!RuxCallbackGuardEnterCallback(&s->cbGuard))
        return;
    RuxMutexLock(&s->session->mutex);
    const uint64_t n = RuxIceMediaStreamGetComponents(s);
    // Read once, so that all components are treated the same way in one run.
    const RuxIceMediaStreamPhase phase = s->connectivityCheckingState;
    RUX_ASSERT(phase != RUX_ICE_MEDIA_STREAM_PHASE_Startup);
    for (uint64_t c = 1; c <= n; ++c)
    {
        if (phase == RUX_ICE_MEDIA_STREAM_PHASE_InProgress)
            MaybeNominateBestValidCheck(s, c, true);
        else
            CloseUnselected(s, c);
    }
    RuxMutexUnlock(&s->session->mutex);
    // Runs after the unlock because it takes the mutex itself, and before leaving the guard, as it
    // still uses the stream.
    DestroyRemovedObjects(s);
    RuxCallbackGuardLeaveCallback(&s->cbGuard);
}

// Nominates now what the timer would nominate later. Returns whether checking was in progress, not
// whether a nomination was sent: a stream that is not controlling also returns true.
bool RuxIceMediaStreamForceNomination(RuxIceMediaStream* s)
{
    RuxMutexLock(&s->session->mutex);
    const bool checking = s->connectivityCheckingState == RUX_ICE_MEDIA_STREAM_PHASE_InProgress;
    if (checking)
    {
        const uint64_t n = RuxIceMediaStreamGetComponents(s);
        for (uint64_t c = 1; c <= n; ++c) MaybeNominateBestValidCheck(s, c, true);
    }
    RuxMutexUnlock(&s->session->mutex);
    // A nomination that could not be sent fails its pair, which may have been the last one open,
    // so completion is tested at once.
    if (checking)
        CheckConnectivityComplete(s);
    return checking;
}

// Ends checking early. A component that has a selection keeps it and the others end without one,
// so the result is a success only if every component was already selected.
bool RuxIceMediaStreamStopConnectivityChecking(RuxIceMediaStream* s)
{
    RuxMutexLock(&s->session->mutex);
    const bool checking = s->connectivityCheckingState == RUX_ICE_MEDIA_STREAM_PHASE_InProgress;
    if (checking)
    {
        const uint64_t n = RuxIceMediaStreamGetComponents(s);
        for (uint64_t c = 1; c <= n; ++c)
        {
            // The checks are stopped first, then the confirmed and nominating pairs. Together this
            // leaves nothing open in the component, so the completion test below can finish the
            // phase and report.
            StopComponentChecks(s, c);
            StopComponentNominations(s, c);
        }
    }
    RuxMutexUnlock(&s->session->mutex);
    if (checking)
        CheckConnectivityComplete(s);
    return checking;
}
