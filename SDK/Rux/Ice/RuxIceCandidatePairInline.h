#pragma once
// ICE candidate pairs (RFC 5245 §5.7): a local host candidate with a remote candidate, checked and
// possibly selected for media; the valid pairs that successful checks produce; and the pending
// pairs that remember checks which arrived before checking started.
//
// Memory and threads: pairs live inside the per-component lists of their media stream and are
// touched only with the owning session's mutex held. Pairs point to candidates and to each other
// without owning them. A pair owns its peer connection, its framer and its keepalive timer; it is
// built outside its list and copied in (the copy makes its own guard, framer and timer). Pairs are
// never compared: those operations end the program.

#include "RuxIceCandidateInline.h"
#include "RuxRtpStreamFramer.h"
#include "RuxTime.h"

// Check state of a pair.
enum RuxIceCheckState : int32_t
{
    RUX_ICE_CHECK_InvalidState = 0,  // retired, or not yet given its first state
    RUX_ICE_CHECK_Frozen = 1,
    RUX_ICE_CHECK_Waiting = 2,
    RUX_ICE_CHECK_Pending = 3,  // waits for the peer's check
    RUX_ICE_CHECK_InProgress = 4,
    RUX_ICE_CHECK_Confirmed = 5,
    RUX_ICE_CHECK_Failed = 6,
    RUX_ICE_CHECK_Selecting = 7,  // nomination outstanding
    RUX_ICE_CHECK_Selected = 8,
};

struct RuxIceValidPair;

struct RuxIceCandidatePair
{
    uint64_t priority;
    RuxIceCheckState state;
    RuxStunConnection* remotePeerConnection;  // owned; null until opened
    RuxRtpStreamFramer framer;  // complete packets only; checks and media on stream connections
    RuxTime checkTime;          // RUX_TIME_INFINITE, then the start instant, then the round trip
    RuxIceLocalCandidate* localCandidate;  // always a host candidate
    RuxIceRemoteCandidate* remoteCandidate;
    RuxIceValidPair* validPair;           // null until the check succeeds
    RuxIceRequestInfo requestInfo;        // ConnectivityCheck or Nomination
    RuxIceConnectionInfo connectionInfo;  // ConnectivityCheck or DefaultConnection
    RuxTimer keepaliveTimer;              // RuxIceCandidatePairKeepalive, session timer manager
    bool nominated;                       // the controlling peer sent USE-CANDIDATE for it
    bool sentSinceKeepalive;              // media went out since the last keepalive tick
};

struct RuxIceValidPair
{
    uint64_t priority;
    RuxIceCandidatePair* basePair;           // the pair whose check produced it
    RuxIceLocalCandidate* localCandidate;    // the candidate the check's mapped address designates
    RuxIceRemoteCandidate* remoteCandidate;  // always the base pair's remote candidate
};

struct RuxIcePendingPair
{
    RuxIceLocalCandidate* localCandidate;  // the host candidate the request arrived on
    RuxTransportAddress sourceAddress;
    RuxDataBuffer remoteUfrag;  // USERNAME after the colon
    uint32_t priority;          // PRIORITY
    uint32_t useCandidate;      // USE-CANDIDATE was present (bool)
};

// The keepalive timer's callback (RuxIceMediaStream's gathering code).
void RuxIceCandidatePairKeepalive(RuxTimer* timer, void* pair);

// ---- Candidate pairs ----

// From (local, remote, priority, check state); the local candidate is attached to its stream. No
// request, no connection, no valid pair, checkTime RUX_TIME_INFINITE, not nominated, nothing sent;
// its guard, framer (complete packets only) and keepalive timer on the session's timer manager.
// Null (nothing left) on failure.
RuxIceCandidatePair* RuxIceCandidatePairConstruct(RuxIceCandidatePair* pair,
                                                  RuxIceLocalCandidate* localCandidate,
                                                  RuxIceRemoteCandidate* remoteCandidate,
                                                  uint64_t priority, RuxIceCheckState state);
// Copies scalars, transaction id and back pointers (re-aimed at the copy) of a pair whose request
// and connection are not yet in use elsewhere and whose keepalive is not pending (asserted); the
// copy makes its own guard, framer and keepalive timer.
RuxIceCandidatePair* RuxIceCandidatePairConstructCopy(RuxIceCandidatePair* x,
                                                      const RuxIceCandidatePair* y);
RuxIceCandidatePair* RuxIceCandidatePairAssign(RuxIceCandidatePair* x,
                                               const RuxIceCandidatePair* y);
// Stops the pair, stops its connection's guard, closes its peer connection, then releases timer,
// framer and guard. Waits for callbacks: call it with the session's mutex released.
void RuxIceCandidatePairDestruct(RuxIceCandidatePair* x);

inline bool RuxIceCandidatePairEqual(const RuxIceCandidatePair*, const RuxIceCandidatePair*)
{
    RUX_ASSERT(RUX_FALSE);
}
inline bool RuxIceCandidatePairLess(const RuxIceCandidatePair*, const RuxIceCandidatePair*)
{
    RUX_ASSERT(RUX_FALSE);
}

RUX_VALUE_OPS_COPY_SWAP(RuxIceCandidatePair);
RUX_LIST_INSTANCE(RuxIceCandidatePair);

// ---- Valid pairs ----

inline RuxIceValidPair* RuxIceValidPairConstruct(RuxIceValidPair* pair,
                                                 RuxIceLocalCandidate* localCandidate,
                                                 RuxIceRemoteCandidate* remoteCandidate,
                                                 uint64_t priority, RuxIceCandidatePair* basePair)
{
    pair->priority = priority;
    pair->basePair = basePair;
    pair->localCandidate = localCandidate;
    pair->remoteCandidate = remoteCandidate;
    return pair;
}
inline RuxIceValidPair* RuxIceValidPairConstructCopy(RuxIceValidPair* x, const RuxIceValidPair* y)
{
    *x = *y;
    return x;
}
inline RuxIceValidPair* RuxIceValidPairAssign(RuxIceValidPair* x, const RuxIceValidPair* y)
{
    *x = *y;
    return x;
}
inline void RuxIceValidPairDestruct(RuxIceValidPair*) {}
inline bool RuxIceValidPairEqual(const RuxIceValidPair*, const RuxIceValidPair*)
{
    RUX_ASSERT(RUX_FALSE);
}
inline bool RuxIceValidPairLess(const RuxIceValidPair*, const RuxIceValidPair*)
{
    RUX_ASSERT(RUX_FALSE);
}

RUX_VALUE_OPS_COPY_SWAP(RuxIceValidPair);
RUX_LIST_INSTANCE(RuxIceValidPair);

// ---- Pending pairs ----

// Copies the source address and shares the ufrag bytes; null when the address cannot be copied.
inline RuxIcePendingPair* RuxIcePendingPairConstruct(RuxIcePendingPair* pair,
                                                     RuxIceLocalCandidate* localCandidate,
                                                     const RuxTransportAddress* sourceAddress,
                                                     const RuxDataBuffer* remoteUfrag,
                                                     uint32_t priority, bool useCandidate)
{
    if (!RuxTransportAddressConstructCopy(&pair->sourceAddress, sourceAddress))
        return nullptr;
    RuxDataBufferConstructCopy(&pair->remoteUfrag, remoteUfrag);
    pair->localCandidate = localCandidate;
    pair->priority = priority;
    pair->useCandidate = useCandidate;
    return pair;
}
inline RuxIcePendingPair* RuxIcePendingPairConstructCopy(RuxIcePendingPair* x,
                                                         const RuxIcePendingPair* y)
{
    return RuxIcePendingPairConstruct(x, y->localCandidate, &y->sourceAddress, &y->remoteUfrag,
                                      y->priority, y->useCandidate != 0);
}
inline RuxIcePendingPair* RuxIcePendingPairAssign(RuxIcePendingPair* x, const RuxIcePendingPair* y)
{
    if (!RuxTransportAddressAssign(&x->sourceAddress, &y->sourceAddress))
        return nullptr;
    RuxDataBufferAssign(&x->remoteUfrag, &y->remoteUfrag);
    x->localCandidate = y->localCandidate;
    x->priority = y->priority;
    x->useCandidate = y->useCandidate;
    return x;
}
inline void RuxIcePendingPairDestruct(RuxIcePendingPair* x)
{
    RuxDataBufferDestruct(&x->remoteUfrag);
    RuxTransportAddressDestruct(&x->sourceAddress);
}
inline bool RuxIcePendingPairEqual(const RuxIcePendingPair*, const RuxIcePendingPair*)
{
    RUX_ASSERT(RUX_FALSE);
}
inline bool RuxIcePendingPairLess(const RuxIcePendingPair*, const RuxIcePendingPair*)
{
    RUX_ASSERT(RUX_FALSE);
}

RUX_VALUE_OPS_COPY_SWAP(RuxIcePendingPair);
RUX_LIST_INSTANCE(RuxIcePendingPair);
