#pragma once
// ICE candidates (RFC 5245): the local candidates of this agent and the remote candidates the peer
// signalled or revealed, with the outstanding STUN request and the STUN connection a candidate (or
// a candidate pair) may have.
//
// A candidate's type and state are those of its transport address (RuxTransportAddressGetType /
// GetState); the address also carries its priority, foundation, related address, connection mode
// and default flag.
//
// Memory and threads: candidates live inside the per-component lists of their media stream
// (RuxIceCandidateListInline.h) and are touched only with the owning session's mutex held. A
// candidate is built outside its list, copied in (the copy is what the stream uses) and the
// temporary destructed; only a detached, idle candidate may be copied. Candidates are never
// assigned or compared: those operations end the program.

#include "RuxCallbackGuard.h"
#include "RuxDataBuffer.h"
#include "RuxList.h"
#include "RuxStunEndpoint.h"
#include "RuxTimer.h"
#include "RuxTransportAddress.h"
#include "RuxTransportPlugIn.h"

struct RuxIceMediaStream;
struct RuxIceLocalCandidate;
struct RuxIceCandidatePair;

// Candidate types and states as ICE names them (the transport address's own values); BadState marks
// a candidate taken out of use and moved to its list's removed list.
enum : int32_t
{
    RUX_TRANSPORT_ADDRESS_TYPE_Host = RUX_TRANSPORT_ADDRESS_TYPE_HOST,
    RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive = RUX_TRANSPORT_ADDRESS_TYPE_SRFLX,
    RUX_TRANSPORT_ADDRESS_TYPE_PeerReflexive = RUX_TRANSPORT_ADDRESS_TYPE_PRFLX,
    RUX_TRANSPORT_ADDRESS_TYPE_Relay = RUX_TRANSPORT_ADDRESS_TYPE_RELAY,
};
enum : int32_t
{
    RUX_TRANSPORT_ADDRESS_STATE_BadState = 0,
    RUX_TRANSPORT_ADDRESS_STATE_Valid = RUX_TRANSPORT_ADDRESS_STATE_VALID,
    RUX_TRANSPORT_ADDRESS_STATE_Pending = RUX_TRANSPORT_ADDRESS_STATE_PENDING,
    RUX_TRANSPORT_ADDRESS_STATE_Invalid = RUX_TRANSPORT_ADDRESS_STATE_INVALID,
    RUX_TRANSPORT_ADDRESS_STATE_Duplicate = RUX_TRANSPORT_ADDRESS_STATE_DUPLICATE,
};

// What an outstanding STUN request is for.
enum RuxIceStunRequestType : int32_t
{
    RUX_ICE_STUN_NoRequest = 0,
    RUX_ICE_STUN_BindingRequest = 1,    // server-reflexive discovery
    RUX_ICE_STUN_BindingKeepalive = 2,  // refresh towards the STUN server
    RUX_ICE_STUN_ConnectivityCheck = 3,
    RUX_ICE_STUN_Nomination = 4,
};

// What a STUN connection is for.
enum RuxIceConnectionType : int32_t
{
    RUX_ICE_CONNECTION_NoConnection = 0,
    RUX_ICE_CONNECTION_StunServer = 1,  // a server-reflexive candidate towards the STUN server
    RUX_ICE_CONNECTION_ConnectivityCheck = 2,
    RUX_ICE_CONNECTION_DefaultConnection = 3,
    RUX_ICE_CONNECTION_ClosedConnection = 4,
};

// The STUN request a candidate or a pair has outstanding. It is the request's user data at the
// STUN endpoint, so a response or a failure leads straight back to its owner. type is NoRequest
// exactly when nothing is outstanding.
struct RuxIceRequestInfo
{
    RuxIceStunRequestType type;
    RuxDataBuffer transactionId;  // 16 bytes while a request is outstanding, else empty
    union
    {
        RuxIceLocalCandidate* cand;
        RuxIceCandidatePair* candPair;
    } u;
};

// A STUN connection a candidate or a pair has opened. It is the connection's user data at the STUN
// endpoint; events of a connection whose type is ClosedConnection are ignored, and cbGuard admits
// the connection's callbacks.
struct RuxIceConnectionInfo
{
    RuxIceConnectionType type;
    bool connected;
    RuxCallbackGuard cbGuard;
    union
    {
        RuxIceLocalCandidate* cand;
        RuxIceCandidatePair* candPair;
    } u;
};

struct RuxIceLocalHostCandidate
{
    RuxTransportSocket* transportSocket;  // owned: the bound socket
    RuxStunEndpoint stunEndpoint;  // every STUN message of this host and its derived candidates
    uint64_t addressIndex;         // session-wide index of the address (foundations, priorities)
};

// Also the shape of static-mapping candidates (which never send anything).
struct RuxIceLocalServerReflexiveCandidate
{
    RuxStunConnection* stunServerConnection;  // owned; null when none
    RuxIceLocalCandidate* base;               // the host candidate it derives from
    RuxIceRequestInfo requestInfo;
    RuxIceConnectionInfo connectionInfo;
    RuxTimer keepaliveTimer;  // all zero until keepalives start
    bool doingKeepAlive;      // the keepalive is running
};

struct RuxIceLocalPeerReflexiveCandidate
{
    RuxIceLocalCandidate* base;  // the host candidate whose check revealed it
    RuxIceCandidatePair* pair;   // that check's pair
};

struct RuxIceLocalCandidate
{
    uint64_t componentNum;  // from 1
    RuxTransportAddress address;
    RuxIceMediaStream* stream;  // null while built and once detached
    union
    {
        RuxIceLocalHostCandidate host;
        RuxIceLocalServerReflexiveCandidate srflx;
        RuxIceLocalPeerReflexiveCandidate prflx;
    } u;
    bool inProgress;        // a binding request of this candidate is outstanding
    bool onDefaultAddress;  // gathered from the first local address carrying the default flag
};

struct RuxIceRemoteCandidate
{
    uint64_t componentNum;
    RuxTransportAddress address;  // type, priority and foundation as the peer signalled them
    RuxIceMediaStream* stream;
    bool discovered;  // a peer-reflexive candidate learned from an incoming check
};

// ---- Request and connection infos (embedded; not container elements) ----

// No request, empty transaction id, no owner.
inline RuxIceRequestInfo* RuxIceRequestInfoConstruct(RuxIceRequestInfo* info)
{
    info->type = RUX_ICE_STUN_NoRequest;
    RuxDataBufferConstruct(&info->transactionId, 0, nullptr);
    info->u.cand = nullptr;
    return info;
}
// Releases the transaction id; the type returns to NoRequest.
inline void RuxIceRequestInfoClear(RuxIceRequestInfo* info)
{
    RuxDataBufferDestruct(&info->transactionId);
    RuxDataBufferConstruct(&info->transactionId, 0, nullptr);
    info->type = RUX_ICE_STUN_NoRequest;
}

// ---- Local candidates ----

// From (address, component, on default address): detached, not in progress, type-specific part
// zeroed. Null when the address cannot be copied.
RuxIceLocalCandidate* RuxIceLocalCandidateConstruct(RuxIceLocalCandidate* cand,
                                                    const RuxTransportAddress* address,
                                                    uint64_t componentNum, bool onDefaultAddress);
// A copy of a detached, idle candidate (asserted): component, address and on-default flag.
RuxIceLocalCandidate* RuxIceLocalCandidateConstructCopy(RuxIceLocalCandidate* x,
                                                        const RuxIceLocalCandidate* y);
// An attached candidate releases what its type owns (a host its STUN endpoint and socket, waiting
// for their callbacks: call it with the session's mutex released); the address goes last.
void RuxIceLocalCandidateDestruct(RuxIceLocalCandidate* x);

inline RuxIceLocalCandidate* RuxIceLocalCandidateAssign(RuxIceLocalCandidate*,
                                                        const RuxIceLocalCandidate*)
{
    RUX_ASSERT(RUX_FALSE);
}
inline bool RuxIceLocalCandidateEqual(const RuxIceLocalCandidate*, const RuxIceLocalCandidate*)
{
    RUX_ASSERT(RUX_FALSE);
}
inline bool RuxIceLocalCandidateLess(const RuxIceLocalCandidate*, const RuxIceLocalCandidate*)
{
    RUX_ASSERT(RUX_FALSE);
}

inline int32_t RuxIceLocalCandidateGetType(const RuxIceLocalCandidate* cand)
{
    const int32_t* type = RuxTransportAddressGetType(&cand->address);
    return type ? *type : 0;
}
inline int32_t RuxIceLocalCandidateGetState(const RuxIceLocalCandidate* cand)
{
    return RuxTransportAddressGetState(&cand->address);
}
// The foundation text, "" when none.
inline const char* RuxIceLocalCandidateGetFoundation(const RuxIceLocalCandidate* cand)
{
    const RuxString* foundation = RuxTransportAddressGetFoundation(&cand->address);
    return foundation ? RuxStringCStr(foundation) : "";
}

RUX_VALUE_OPS_COPY_SWAP(RuxIceLocalCandidate);
RUX_LIST_INSTANCE(RuxIceLocalCandidate);

// ---- Remote candidates ----

// From (address, stream, component), not discovered. Null when the address cannot be copied.
inline RuxIceRemoteCandidate* RuxIceRemoteCandidateConstruct(RuxIceRemoteCandidate* cand,
                                                             const RuxTransportAddress* address,
                                                             RuxIceMediaStream* stream,
                                                             uint64_t componentNum)
{
    if (!RuxTransportAddressConstructCopy(&cand->address, address))
        return nullptr;
    cand->componentNum = componentNum;
    cand->stream = stream;
    cand->discovered = false;
    return cand;
}
inline RuxIceRemoteCandidate* RuxIceRemoteCandidateConstructCopy(RuxIceRemoteCandidate* x,
                                                                 const RuxIceRemoteCandidate* y)
{
    if (!RuxIceRemoteCandidateConstruct(x, &y->address, y->stream, y->componentNum))
        return nullptr;
    x->discovered = y->discovered;
    return x;
}
inline RuxIceRemoteCandidate* RuxIceRemoteCandidateAssign(RuxIceRemoteCandidate* x,
                                                          const RuxIceRemoteCandidate* y)
{
    if (!RuxTransportAddressAssign(&x->address, &y->address))
        return nullptr;
    x->componentNum = y->componentNum;
    x->stream = y->stream;
    x->discovered = y->discovered;
    return x;
}
inline void RuxIceRemoteCandidateDestruct(RuxIceRemoteCandidate* x)
{
    RuxTransportAddressDestruct(&x->address);
}
inline bool RuxIceRemoteCandidateEqual(const RuxIceRemoteCandidate*, const RuxIceRemoteCandidate*)
{
    RUX_ASSERT(RUX_FALSE);
}
inline bool RuxIceRemoteCandidateLess(const RuxIceRemoteCandidate*, const RuxIceRemoteCandidate*)
{
    RUX_ASSERT(RUX_FALSE);
}

RUX_VALUE_OPS_COPY_SWAP(RuxIceRemoteCandidate);
RUX_LIST_INSTANCE(RuxIceRemoteCandidate);
