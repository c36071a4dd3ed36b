/*
 * Builds, copies, assigns and destroys the three list holders of a component by handing the pairs
 * to the generic list functions and then carrying the counters over as plain numbers. Nothing here
 * derives a counter from the pairs, so a holder is consistent only if its source was. Each holder
 * lives in storage the caller supplies, must be constructed before it is assigned or destructed,
 * and reports a failed copy or assignment by returning null.
 */
#pragma once
// The check list, valid list and pending list of one ICE component. Pairs keep their insertion
// order. Pairs taken out of use are spliced into the removed list (under the session's mutex) and
// destructed later one at a time with the mutex released.
//
// Counters: numChecks counts every pair ever added to the list; the state counters of the check
// list (Frozen, Waiting, In-Progress; Confirmed = Confirmed, Selecting or Selected) and of the
// valid list (Confirmed, Selecting, Selected: at most one) follow the pairs' check states exactly.

#include "RuxIceCandidatePairInline.h"

// Both lists have the same element type, so a pair can move from one to the other without being
// copied. The counters do not tell how many pairs wait in removedChecks.
struct RuxIceCheckList
{
    RuxList_RuxIceCandidatePair checks;
    RuxList_RuxIceCandidatePair removedChecks;
    uint64_t numChecks;
    uint64_t numChecksFrozen;
    uint64_t numChecksWaiting;
    uint64_t numChecksInProgress;
    uint64_t numChecksConfirmed;
};

struct RuxIceValidList
{
    RuxList_RuxIceValidPair checks;
    uint64_t numChecks;
    uint64_t numChecksConfirmed;
    uint64_t numChecksSelecting;
    uint64_t numChecksSelected;
};

// Carries no counters, so a copy or assignment consists of the list operation alone.
struct RuxIcePendingList
{
    RuxList_RuxIcePendingPair checks;
};

// Works on raw storage and cannot fail: the return value is the list passed in. Both lists start
// empty and share one allocator.
inline RuxIceCheckList* RuxIceCheckListConstruct(RuxIceCheckList* list, RuxAllocator* allocator)
{
    RuxList_RuxIceCandidatePairConstructDefault(&list->checks, allocator);
    RuxList_RuxIceCandidatePairConstructDefault(&list->removedChecks, allocator);
    list->numChecks = 0;
    list->numChecksFrozen = 0;
    list->numChecksWaiting = 0;
    list->numChecksInProgress = 0;
    list->numChecksConfirmed = 0;
    return list;
}
// x is raw storage here. Null means that nothing in x is left constructed, so the caller must not
// destruct it.
inline RuxIceCheckList* RuxIceCheckListConstructCopy(RuxIceCheckList* x, const RuxIceCheckList* y)
{
    if (!RuxList_RuxIceCandidatePairConstructCopy(&x->checks, &y->checks))
        return nullptr;
    if (!RuxList_RuxIceCandidatePairConstructCopy(&x->removedChecks, &y->removedChecks))
    {
        // The first list is already built at this point. It has to be undone here, because a
        // caller that gets null has no object to destruct and its pairs would leak.
        RuxList_RuxIceCandidatePairDestruct(&x->checks);
        return nullptr;
    }
    // The counters come last, once both lists exist, so that they describe pairs that were really
    // copied.
    x->numChecks = y->numChecks;
    x->numChecksFrozen = y->numChecksFrozen;
    x->numChecksWaiting = y->numChecksWaiting;
    x->numChecksInProgress = y->numChecksInProgress;
    x->numChecksConfirmed = y->numChecksConfirmed;
    return x;
}
// Unlike the copy constructor, x must already be constructed. The counters are taken over only
// after both lists have been assigned.
inline RuxIceCheckList* RuxIceCheckListAssign(RuxIceCheckList* x, const RuxIceCheckList* y)
{
    if (!RuxList_RuxIceCandidatePairAssign(&x->checks, &y->checks) ||
        !RuxList_RuxIceCandidatePairAssign(&x->removedChecks, &y->removedChecks))
        return nullptr;
    x->numChecks = y->numChecks;
    x->numChecksFrozen = y->numChecksFrozen;
    x->numChecksWaiting = y->numChecksWaiting;
    x->numChecksInProgress = y->numChecksInProgress;
    x->numChecksConfirmed = y->numChecksConfirmed;
    return x;
}
inline void RuxIceCheckListDestruct(RuxIceCheckList* x)
{
    // Reverse order of construction. Pairs still parked in the removed list are destructed here
    // too, so the caller need not empty it beforehand.
    RuxList_RuxIceCandidatePairDestruct(&x->removedChecks);
    RuxList_RuxIceCandidatePairDestruct(&x->checks);
}
inline bool RuxIceCheckListEqual(const RuxIceCheckList*, const RuxIceCheckList*)
{
    RUX_ASSERT(RUX_FALSE);
}
inline bool RuxIceCheckListLess(const RuxIceCheckList*, const RuxIceCheckList*)
{
    RUX_ASSERT(RUX_FALSE);
}

inline RuxIceValidList* RuxIceValidListConstruct(RuxIceValidList* list, RuxAllocator* allocator)
{
    RuxList_RuxIceValidPairConstructDefault(&list->checks, allocator);
    list->numChecks = 0;
    list->numChecksConfirmed = 0;
    list->numChecksSelecting = 0;
    list->numChecksSelected = 0;
    return list;
}
// Only one list can fail here, so there is nothing to roll back: null leaves x unconstructed.
inline RuxIceValidList* RuxIceValidListConstructCopy(RuxIceValidList* x, const RuxIceValidList* y)
{
    if (!RuxList_RuxIceValidPairConstructCopy(&x->checks, &y->checks))
        return nullptr;
    x->numChecks = y->numChecks;
    x->numChecksConfirmed = y->numChecksConfirmed;
    x->numChecksSelecting = y->numChecksSelecting;
    x->numChecksSelected = y->numChecksSelected;
    return x;
}
inline RuxIceValidList* RuxIceValidListAssign(RuxIceValidList* x, const RuxIceValidList* y)
{
    if (!RuxList_RuxIceValidPairAssign(&x->checks, &y->checks))
        return nullptr;
    // Reached only when the list was assigned; after a failure the old counters stay in place.
    x->numChecks = y->numChecks;
    x->numChecksConfirmed = y->numChecksConfirmed;
    x->numChecksSelecting = y->numChecksSelecting;
    x->numChecksSelected = y->numChecksSelected;
    return x;
}
inline void RuxIceValidListDestruct(RuxIceValidList* x)
{
    RuxList_RuxIceValidPairDestruct(&x->checks);
}
inline bool RuxIceValidListEqual(const RuxIceValidList*, const RuxIceValidList*)
{
    RUX_ASSERT(RUX_FALSE);
}
inline bool RuxIceValidListLess(const RuxIceValidList*, const RuxIceValidList*)
{
    RUX_ASSERT(RUX_FALSE);
}

inline RuxIcePendingList* RuxIcePendingListConstruct(RuxIcePendingList* list,
                                                     RuxAllocator* allocator)
{
    RuxList_RuxIcePendingPairConstructDefault(&list->checks, allocator);
    return list;
}
inline RuxIcePendingList* RuxIcePendingListConstructCopy(RuxIcePendingList* x,
                                                         const RuxIcePendingList* y)
{
    // The result of the list copy decides everything: x on success, null when the pairs could not
    // be copied.
    return RuxList_RuxIcePendingPairConstructCopy(&x->checks, &y->checks) ? x : nullptr;
}
inline RuxIcePendingList* RuxIcePendingListAssign(RuxIcePendingList* x, const RuxIcePendingList* y)
{
    return RuxList_RuxIcePendingPairAssign(&x->checks, &y->checks) ? x : nullptr;
}
inline void RuxIcePendingListDestruct(RuxIcePendingList* x)
{
    RuxList_RuxIcePendingPairDestruct(&x->checks);
}
inline bool RuxIcePendingListEqual(const RuxIcePendingList*, const RuxIcePendingList*)
{
    RUX_ASSERT(RUX_FALSE);
}
inline bool RuxIcePendingListLess(const RuxIcePendingList*, const RuxIcePendingList*)
{
    RUX_ASSERT(RUX_FALSE);
}
