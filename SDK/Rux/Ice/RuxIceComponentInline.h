#pragma once
// One component of an ICE media stream (RTP is 1, RTCP 2): its candidates, its check, valid and
// pending lists, the selected pair and the DSCP precedence of its sockets and connections.
//
// Components live in the stream's component vector, made once at the stream's construction; only
// empty components are copied (asserted). Destructing or resetting a component destructs its
// candidates and pairs, which waits for their callbacks: the stream stops first.

#include "RuxIceCandidateListInline.h"
#include "RuxIceCheckListInline.h"
#include "RuxVector.h"

struct RuxIceComponent
{
    RuxIceLocalCandidateList localCandidateList;
    RuxIceRemoteCandidateList remoteCandidateList;
    RuxIceCheckList checkList;
    RuxIceValidList validList;
    RuxIcePendingList pendingList;
    RuxIceCandidatePair* selected;  // null until selection
    uint32_t precedence;            // DSCP value for the component's sockets and connections
    bool havePrecedence;
    bool unselectedClosed;  // the unselected candidates and pairs have been retired
};

// Empty lists, counters 0, no defaults, nothing selected, precedence 0, both flags false.
RuxIceComponent* RuxIceComponentConstruct(RuxIceComponent* component, RuxAllocator* allocator);
// The source's lists must be empty and nothing selected (asserted); copies the precedence and
// flags.
RuxIceComponent* RuxIceComponentConstructCopy(RuxIceComponent* x, const RuxIceComponent* y);
RuxIceComponent* RuxIceComponentAssign(RuxIceComponent* x, const RuxIceComponent* y);
// Pairs first, then remote candidates, then local candidates (derived before hosts).
void RuxIceComponentDestruct(RuxIceComponent* x);
// Empties every list (removed lists too), zeroes the counters, clears defaults, selection,
// havePrecedence and unselectedClosed; keeps the precedence value.
void RuxIceComponentReset(RuxIceComponent* x);

inline bool RuxIceComponentEqual(const RuxIceComponent*, const RuxIceComponent*)
{
    RUX_ASSERT(RUX_FALSE);
}
inline bool RuxIceComponentLess(const RuxIceComponent*, const RuxIceComponent*)
{
    RUX_ASSERT(RUX_FALSE);
}

RUX_VALUE_OPS_COPY_SWAP(RuxIceComponent);
RUX_VECTOR_INSTANCE(RuxIceComponent);
