#pragma once
// The local and remote candidate lists of one ICE component. Candidates taken out of use are
// spliced into the removed list (under the session's mutex) and destructed later one at a time with
// the mutex released, because destructing a candidate waits for callbacks that take the mutex.
//
// Counters of the local list follow the candidates' states exactly (changed only through the
// stream's state accounting): waiting = Pending and not in progress, in progress = Pending and in
// progress, valid = Valid; other states are not counted. numCandidates counts every candidate ever
// added. The default candidate is the one offered as the component's default address.

#include "RuxIceCandidateInline.h"

struct RuxIceLocalCandidateList
{
    RuxList_RuxIceLocalCandidate candidates;
    RuxList_RuxIceLocalCandidate removedCandidates;
    uint64_t numCandidates;
    uint64_t numCandidatesWaiting;
    uint64_t numCandidatesInProgress;
    uint64_t numCandidatesValid;
    RuxIceLocalCandidate* defaultCandidate;  // into candidates, or null
};

struct RuxIceRemoteCandidateList
{
    RuxList_RuxIceRemoteCandidate candidates;
    RuxList_RuxIceRemoteCandidate removedCandidates;
    RuxIceRemoteCandidate* defaultCandidate;
};

inline RuxIceLocalCandidateList* RuxIceLocalCandidateListConstruct(RuxIceLocalCandidateList* list,
                                                                   RuxAllocator* allocator)
{
    RuxList_RuxIceLocalCandidateConstructDefault(&list->candidates, allocator);
    RuxList_RuxIceLocalCandidateConstructDefault(&list->removedCandidates, allocator);
    list->numCandidates = 0;
    list->numCandidatesWaiting = 0;
    list->numCandidatesInProgress = 0;
    list->numCandidatesValid = 0;
    list->defaultCandidate = nullptr;
    return list;
}
// Only a list without default candidate is copied (asserted); the copy has none either.
inline RuxIceLocalCandidateList* RuxIceLocalCandidateListConstructCopy(
    RuxIceLocalCandidateList* x, const RuxIceLocalCandidateList* y)
{
    RUX_ASSERT(y->defaultCandidate == NULL);
    if (!RuxList_RuxIceLocalCandidateConstructCopy(&x->candidates, &y->candidates))
        return nullptr;
    if (!RuxList_RuxIceLocalCandidateConstructCopy(&x->removedCandidates, &y->removedCandidates))
    {
        RuxList_RuxIceLocalCandidateDestruct(&x->candidates);
        return nullptr;
    }
    x->numCandidates = y->numCandidates;
    x->numCandidatesWaiting = y->numCandidatesWaiting;
    x->numCandidatesInProgress = y->numCandidatesInProgress;
    x->numCandidatesValid = y->numCandidatesValid;
    x->defaultCandidate = nullptr;
    return x;
}
inline RuxIceLocalCandidateList* RuxIceLocalCandidateListAssign(RuxIceLocalCandidateList* x,
                                                                const RuxIceLocalCandidateList* y)
{
    RUX_ASSERT(y->defaultCandidate == NULL);
    if (!RuxList_RuxIceLocalCandidateAssign(&x->candidates, &y->candidates) ||
        !RuxList_RuxIceLocalCandidateAssign(&x->removedCandidates, &y->removedCandidates))
        return nullptr;
    x->numCandidates = y->numCandidates;
    x->numCandidatesWaiting = y->numCandidatesWaiting;
    x->numCandidatesInProgress = y->numCandidatesInProgress;
    x->numCandidatesValid = y->numCandidatesValid;
    x->defaultCandidate = nullptr;
    return x;
}
// Derived candidates go before the host candidates whose STUN endpoints they use.
void RuxIceLocalCandidateListDestruct(RuxIceLocalCandidateList* x);
inline bool RuxIceLocalCandidateListEqual(const RuxIceLocalCandidateList*,
                                          const RuxIceLocalCandidateList*)
{
    RUX_ASSERT(RUX_FALSE);
}
inline bool RuxIceLocalCandidateListLess(const RuxIceLocalCandidateList*,
                                         const RuxIceLocalCandidateList*)
{
    RUX_ASSERT(RUX_FALSE);
}

inline RuxIceRemoteCandidateList* RuxIceRemoteCandidateListConstruct(
    RuxIceRemoteCandidateList* list, RuxAllocator* allocator)
{
    RuxList_RuxIceRemoteCandidateConstructDefault(&list->candidates, allocator);
    RuxList_RuxIceRemoteCandidateConstructDefault(&list->removedCandidates, allocator);
    list->defaultCandidate = nullptr;
    return list;
}
inline RuxIceRemoteCandidateList* RuxIceRemoteCandidateListConstructCopy(
    RuxIceRemoteCandidateList* x, const RuxIceRemoteCandidateList* y)
{
    RUX_ASSERT(y->defaultCandidate == NULL);
    if (!RuxList_RuxIceRemoteCandidateConstructCopy(&x->candidates, &y->candidates))
        return nullptr;
    if (!RuxList_RuxIceRemoteCandidateConstructCopy(&x->removedCandidates, &y->removedCandidates))
    {
        RuxList_RuxIceRemoteCandidateDestruct(&x->candidates);
        return nullptr;
    }
    x->defaultCandidate = nullptr;
    return x;
}
inline RuxIceRemoteCandidateList* RuxIceRemoteCandidateListAssign(
    RuxIceRemoteCandidateList* x, const RuxIceRemoteCandidateList* y)
{
    RUX_ASSERT(y->defaultCandidate == NULL);
    if (!RuxList_RuxIceRemoteCandidateAssign(&x->candidates, &y->candidates) ||
        !RuxList_RuxIceRemoteCandidateAssign(&x->removedCandidates, &y->removedCandidates))
        return nullptr;
    x->defaultCandidate = nullptr;
    return x;
}
inline void RuxIceRemoteCandidateListDestruct(RuxIceRemoteCandidateList* x)
{
    RuxList_RuxIceRemoteCandidateDestruct(&x->removedCandidates);
    RuxList_RuxIceRemoteCandidateDestruct(&x->candidates);
}
inline bool RuxIceRemoteCandidateListEqual(const RuxIceRemoteCandidateList*,
                                           const RuxIceRemoteCandidateList*)
{
    RUX_ASSERT(RUX_FALSE);
}
inline bool RuxIceRemoteCandidateListLess(const RuxIceRemoteCandidateList*,
                                          const RuxIceRemoteCandidateList*)
{
    RUX_ASSERT(RUX_FALSE);
}
