// Connectivity-check requests from the peer (RFC 5245 §7.2): validation, role conflicts, the
// answer, peer-reflexive remote candidates, triggered checks, USE-CANDIDATE, requests that arrive
// before checking starts, and connections accepted on passive candidates.

#include <cstring>
#include <vector>

#include "RuxIceChecks.h"
#include "RuxTextHelpers.h"

using namespace rux::ice;

namespace
{
// What the request parser hands back.
struct CheckRequest
{
    RuxDataBuffer remoteUfrag;  // view into USERNAME after the colon
    uint32_t priority = 0;
    bool useCandidate = false;
    bool haveRole = false;
    bool roleIsControlling = false;
    uint64_t tieBreaker = 0;
};

// The message, the candidate and the texts of the log lines of one request.
struct RequestContext
{
    RuxIceMediaStream* s;
    RuxIceLocalCandidate* local;
    const RuxStunMessage* message;
    const RuxDataBuffer* received;
    RuxStunConnection* connection;
    char sourceText[256];
    char transactionIdText[36];
};

void Reject(RequestContext* r, uint16_t code, const char* reason,
            const RuxStunAttribute* extra = nullptr)
{
    SendErrorResponse(r->s, r->local, r->message, r->connection, r->sourceText,
                      r->transactionIdText, code, reason, extra, &r->s->session->localPassword);
}

void LogRequestInfo(RequestContext* r, const char* what)
{
    RUX_LOG_LIMITED_BY(
        &r->s->requestFindingLog, RUX_LOG_INFO, Category(),
        "IceMediaStream %p, IceCandidate %p: message from %s with transaction ID %s has %s.",
        static_cast<void*>(r->s), static_cast<void*>(r->local), r->sourceText, r->transactionIdText,
        what);
}

void RejectUnknownAttributes(RequestContext* r, const std::vector<RuxStunAttributeType>& unknown)
{
    RuxAllocator* allocator = RuxIceMediaStreamGetAllocator(r->s);
    RuxVector_RuxStunAttributeType types;
    RuxVector_RuxStunAttributeTypeConstructDefault(&types, allocator);
    bool built = true;
    for (RuxStunAttributeType type : unknown) built = built && RuxVectorPushBack(&types, &type);
    RuxStunAttribute attribute;
    if (built && RuxStunAttributeConstructUnknownAttributes(&attribute, &types, allocator))
    {
        Reject(r, 420, "Unsupported attributes", &attribute);
        RuxStunAttributeDestruct(&attribute);
    }
    else
    {
        Reject(r, 500, nullptr);
    }
    RuxVector_RuxStunAttributeTypeDestruct(&types);
}

bool BytesEqualString(const uint8_t* bytes, size_t length, const RuxString* text)
{
    return length == RuxStringLength(text) &&
           (length == 0 || std::memcmp(bytes, RuxStringData(text), length) == 0);
}

// The attribute walk: every attribute in order; false when it already answered.
bool WalkAttributes(RequestContext* r, CheckRequest* out, RuxDataBuffer* username,
                    bool* haveUsername, bool* haveIntegrity, bool* havePriority)
{
    std::vector<RuxStunAttributeType> unknown;
    const RuxVector_RuxStunAttribute* attributes = RuxStunMessageGetAttributes(r->message);
    for (size_t i = 0; i < RuxVectorSize(attributes); ++i)
    {
        const RuxStunAttribute* a = RuxVectorAtConst(attributes, i);
        const RuxStunAttributeType type = RuxStunAttributeGetType(a);
        switch (type)
        {
            case RUX_STUN_ATTRIBUTE_TYPE_Username:
                if (*haveUsername)
                    RuxDataBufferDestruct(username);
                *haveUsername = RuxDataBufferConstructCopy(username, RuxStunAttributeGetValue(a));
                if (!*haveUsername)
                {
                    Reject(r, 500, nullptr);
                    return false;
                }
                break;
            case RUX_STUN_ATTRIBUTE_TYPE_MessageIntegrity:
                *haveIntegrity = true;
                break;
            case RUX_STUN_ATTRIBUTE_TYPE_Priority:
                if (*havePriority)
                    LogRequestInfo(r, "multiple PRIORITY attributes");
                *havePriority = true;
                out->priority = *RuxStunAttributeGetPriority(a);
                break;
            case RUX_STUN_ATTRIBUTE_TYPE_UseCandidate:
                if (out->useCandidate)
                    LogRequestInfo(r, "multiple USE-CANDIDATE attributes");
                out->useCandidate = true;
                break;
            case RUX_STUN_ATTRIBUTE_TYPE_IceControlled:
            case RUX_STUN_ATTRIBUTE_TYPE_IceControlling:
                if (out->haveRole)
                    LogRequestInfo(r, "multiple ICE role attributes");
                out->haveRole = true;
                out->roleIsControlling = type == RUX_STUN_ATTRIBUTE_TYPE_IceControlling;
                out->tieBreaker = *RuxStunAttributeGetTieBreaker(a);
                break;
            default:
                if (RuxStunAttributeTypeIsComprehensionOptional(type))
                    break;
                unknown.push_back(type);
                RUX_LOG_LIMITED_BY(
                    &r->s->unknownAttributeLog, RUX_LOG_INFO, Category(),
                    "IceMediaStream %p, IceCandidate %p: message from %s with transaction ID %s "
                    "has unknown attribute %04x.",
                    static_cast<void*>(r->s), static_cast<void*>(r->local), r->sourceText,
                    r->transactionIdText, static_cast<unsigned>(type));
                break;
        }
    }
    if (unknown.empty())
        return true;
    RejectUnknownAttributes(r, unknown);
    return false;
}

// Steps 5 to 12 of the validation, after the walk.
bool CheckCredentials(RequestContext* r, CheckRequest* out, const RuxDataBuffer* username,
                      bool haveUsername, bool haveIntegrity, bool havePriority)
{
    RuxIceMediaStream* s = r->s;
    const size_t length = haveUsername ? RuxDataBufferGetLength(username) : 0;
    if (length == 0)
    {
        Reject(r, 401, "USERNAME required");
        return false;
    }
    const uint8_t* bytes = RuxDataBufferGetDataConst(username);
    const uint8_t* colon = static_cast<const uint8_t*>(std::memchr(bytes, ':', length));
    if (!colon)
    {
        Reject(r, 436, "USERNAME missing colon (not a ufrag pair)");
        return false;
    }
    const size_t localLength = static_cast<size_t>(colon - bytes);
    if (!BytesEqualString(bytes, localLength, &s->session->localUfrag))
    {
        Reject(r, 436, "Incorrect local ufrag");
        return false;
    }
    const size_t remoteLength = length - localLength - 1;
    if (!RuxDataBufferConstructSubBuffer(&out->remoteUfrag, username, localLength + 1,
                                         remoteLength))
    {
        Reject(r, 500, nullptr);
        return false;
    }
    if (s->haveRemoteIceState && (RuxStringEmpty(&s->remoteUfrag) ||
                                  !BytesEqualString(colon + 1, remoteLength, &s->remoteUfrag)))
    {
        Reject(r, 436, "Incorrect remote ufrag");
    }
    else if (!haveIntegrity)
    {
        Reject(r, 401, "MESSAGE-INTEGRITY required");
    }
    else if (!RuxStunMessageCheckMessageIntegrity(
                 r->message, r->received,
                 reinterpret_cast<const uint8_t*>(RuxStringData(&s->session->localPassword)),
                 RuxStringLength(&s->session->localPassword)))
    {
        Reject(r, 431, nullptr);
    }
    else if (!havePriority)
    {
        Reject(r, 400, "Missing PRIORITY attribute");
    }
    else
    {
        return true;
    }
    RuxDataBufferDestruct(&out->remoteUfrag);
    return false;
}

// True with out filled (out->remoteUfrag constructed); false when it answered or ignored the
// message.
bool ParseConnectivityCheckRequest(RequestContext* r, CheckRequest* out)
{
    const uint16_t messageClass = RuxStunMessageGetClass(r->message);
    if (messageClass != RUX_STUN_MESSAGE_CLASS_Request)
    {
        RUX_LOG_LIMITED_BY(
            &r->s->notRequestLog, RUX_LOG_INFO, Category(),
            "IceMediaStream %p, IceCandidate %p: message from %s with transaction ID %s is a "
            "%s, not a request: ignoring.",
            static_cast<void*>(r->s), static_cast<void*>(r->local), r->sourceText,
            r->transactionIdText, RuxStunMessageClassGetString(messageClass));
        return false;
    }
    if (RuxStunMessageGetMethod(r->message) != RUX_STUN_METHOD_Binding)
    {
        Reject(r, 400, "Unsupported request method");
        return false;
    }
    RuxDataBuffer username;
    bool haveUsername = false;
    bool haveIntegrity = false;
    bool havePriority = false;
    bool ok = WalkAttributes(r, out, &username, &haveUsername, &haveIntegrity, &havePriority) &&
              CheckCredentials(r, out, &username, haveUsername, haveIntegrity, havePriority);
    if (haveUsername)
        RuxDataBufferDestruct(&username);
    return ok;
}

// RFC 5245 §7.2.1.1, with the larger tie-breaker keeping its role in both conflicts. True when
// the request may go on.
bool ResolveRoleConflict(RequestContext* r, const CheckRequest& request)
{
    RuxIceMediaStream* s = r->s;
    if (!request.haveRole || !s->session->haveOfferer ||
        s->controlling != request.roleIsControlling)
        return true;
    if (s->session->tieBreaker >= request.tieBreaker)
    {
        Reject(r, 487, nullptr);
        return false;
    }
    s->controlling = !request.roleIsControlling;
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Role conflict: switching to %s role",
            s->controlling ? "controlling" : "controlled");
    return true;
}

bool RemoteUfragMatches(const RuxDataBuffer* ufrag, const RuxString* signalled)
{
    return !RuxStringEmpty(signalled) && BytesEqualString(RuxDataBufferGetDataConst(ufrag),
                                                          RuxDataBufferGetLength(ufrag), signalled);
}

void LogNotPerforming(RuxIceMediaStream* s, RuxIceLocalCandidate* local, const char* why)
{
    RUX_LOG(RUX_LOG_INFO, Category(),
            "Not performing request actions for connectivity check received on local candidate "
            "%s of component %lu of stream %p: %s",
            RuxIceLocalCandidateGetFoundation(local),
            static_cast<unsigned long>(local->componentNum), static_cast<void*>(s), why);
}

// The remote candidate of a request's source, its priority taken from PRIORITY where the peer did
// not signal one. Null after an ERROR.
RuxIceRemoteCandidate* RemoteCandidateForRequest(RuxIceMediaStream* s, RuxIceLocalCandidate* local,
                                                 const RuxTransportAddress* source,
                                                 uint32_t priority, bool* reprioritise)
{
    *reprioritise = false;
    RuxIceRemoteCandidate* remote =
        FindRemoteCandidate(s, RuxTransportAddressGetTransport(source),
                            SocketAddressOfAddress(source), local->componentNum);
    if (!remote)
        remote = AddRemotePeerReflexiveCandidate(s, local->componentNum, source);
    if (!remote)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Unable to add remote peer-reflexive candidate");
        return nullptr;
    }
    const uint32_t* known = RuxTransportAddressGetPriority(&remote->address);
    bool set = false;
    if (!known)
    {
        set = true;
    }
    else if (remote->discovered && *known != priority)
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "Remote peer-reflexive candidate priority changed from %lu to %lu",
                static_cast<unsigned long>(*known), static_cast<unsigned long>(priority));
        set = true;
    }
    if (set && !RuxTransportAddressSetPriority(&remote->address, priority))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Unable to set remote peer-reflexive candidate priority");
        return nullptr;
    }
    *reprioritise = set;
    return remote;
}

void LogNotStarting(RuxIceMediaStream* s, RuxIceCandidatePair* pair, const char* why)
{
    RUX_LOG(RUX_LOG_INFO, Category(),
            "Not starting connectivity check %s/%s of component %lu of stream %p: %s",
            RuxIceLocalCandidateGetFoundation(pair->localCandidate),
            RemoteFoundation(pair->remoteCandidate),
            static_cast<unsigned long>(pair->localCandidate->componentNum), static_cast<void*>(s),
            why);
}

void TriggeredCheck(RuxIceMediaStream* s, RuxIceCandidatePair* pair)
{
    switch (pair->state)
    {
        case RUX_ICE_CHECK_Frozen:
        case RUX_ICE_CHECK_Pending:
        case RUX_ICE_CHECK_Failed:
            ChangeCheckState(pair, RUX_ICE_CHECK_Waiting);
            StartConnectivityCheck(s, pair);
            break;
        case RUX_ICE_CHECK_Waiting:
            StartConnectivityCheck(s, pair);
            break;
        case RUX_ICE_CHECK_InProgress:
            RuxStunEndpointRetransmitRequest(&pair->localCandidate->u.host.stunEndpoint,
                                             &pair->requestInfo.transactionId);
            break;
        default:
            break;
    }
}

void RecordNomination(RuxIceMediaStream* s, RuxIceCandidatePair* pair)
{
    if (s->controlling)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                     "Received USE-CANDIDATE attribute when we're the controlling agent!");
        return;
    }
    if (RuxLogIsEnabled(RUX_LOG_DEBUG, Category()))
    {
        const AddressText local(&pair->localCandidate->address);
        const AddressText remote(&pair->remoteCandidate->address);
        const uint32_t* lp = RuxTransportAddressGetPriority(&pair->localCandidate->address);
        const uint32_t* rp = RuxTransportAddressGetPriority(&pair->remoteCandidate->address);
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "Received USE-CANDIDATE nomination for connectivity check %s/%s (%s/%s, priority "
                "0x%x/0x%x) of component %lu of stream %p",
                RuxIceLocalCandidateGetFoundation(pair->localCandidate),
                RemoteFoundation(pair->remoteCandidate), local.text, remote.text, lp ? *lp : 0u,
                rp ? *rp : 0u, static_cast<unsigned long>(pair->localCandidate->componentNum),
                static_cast<void*>(s));
    }
    pair->nominated = true;
    if (pair->state == RUX_ICE_CHECK_Confirmed)
        SelectNominatedPair(s, pair);
}
}  // namespace

namespace rux::ice
{
void ConnectivityCheckMessageReceived(RuxIceMediaStream* s, RuxIceLocalCandidate* local,
                                      const RuxStunMessage* message, const RuxDataBuffer* received,
                                      RuxStunConnection* connection)
{
    RUX_ASSERT(RuxIceLocalCandidateGetType(local) == RUX_TRANSPORT_ADDRESS_TYPE_Host);
    if (RuxStunMessageGetClass(message) == RUX_STUN_MESSAGE_CLASS_Indication)
        return;
    if (!s->session->haveOfferer)
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                     "Connectivity check request received before Offer/Answer state set");
    RequestContext r{s, local, message, received, connection, {}, {}};
    if (RuxLogIsEnabled(RUX_LOG_INFO, Category()) || RuxLogIsEnabled(RUX_LOG_DEBUG, Category()))
    {
        RuxTransportConnectionPrintRemoteAddress(connection->connection, r.sourceText,
                                                 sizeof r.sourceText);
        RuxStunMessagePrintTransactionId(RuxStunMessageGetTransactionId(message),
                                         r.transactionIdText, sizeof r.transactionIdText);
    }
    CheckRequest request;
    if (!ParseConnectivityCheckRequest(&r, &request))
        return;
    RuxTransportAddress source;
    const bool haveSource = RuxTransportConnectionGetRemoteAddress(connection->connection, &source);
    if (!haveSource || !SocketAddressOfAddress(&source))
    {
        Reject(&r, 400, "No remote IP address associated with transport");
    }
    else if (ResolveRoleConflict(&r, request) &&
             SendBindingResponse(s, local, message, connection, r.sourceText, r.transactionIdText,
                                 SocketAddressOfAddress(&source), &s->session->localPassword))
    {
        if (s->connectivityCheckingState == RUX_ICE_MEDIA_STREAM_PHASE_Startup)
            QueuePendingRequestActions(s, local, &source, &request.remoteUfrag, request.priority,
                                       request.useCandidate);
        else
            DoRequestActions(s, local, &source, request.priority, request.useCandidate);
    }
    if (haveSource)
        RuxTransportAddressDestruct(&source);
    RuxDataBufferDestruct(&request.remoteUfrag);
}

void DoRequestActions(RuxIceMediaStream* s, RuxIceLocalCandidate* local,
                      const RuxTransportAddress* source, uint32_t priority, bool useCandidate)
{
    RuxIceComponent* component = RuxIceMediaStreamGetComponent(s, local->componentNum);
    if (component->unselectedClosed)
    {
        LogNotPerforming(s, local, "unselected candidates already closed");
        return;
    }
    const int32_t localState = RuxIceLocalCandidateGetState(local);
    if (localState != RUX_TRANSPORT_ADDRESS_STATE_Valid)
    {
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Not performing request actions for connectivity check received on local "
                "candidate %s of component %lu of stream %p: local candidate is in state %s",
                RuxIceLocalCandidateGetFoundation(local),
                static_cast<unsigned long>(local->componentNum), static_cast<void*>(s),
                RuxTransportAddressStateGetString(localState));
        return;
    }
    bool reprioritise = false;
    RuxIceRemoteCandidate* remote =
        RemoteCandidateForRequest(s, local, source, priority, &reprioritise);
    if (!remote)
        return;
    RuxTransportAddressSetState(&remote->address, RUX_TRANSPORT_ADDRESS_STATE_Valid);
    RuxIceCandidatePair* pair = FindCandidatePair(s, local, remote);
    if (!pair)
    {
        pair = AddCheck(s, local, remote, true);
        if (!pair)
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Unable to add candidate check");
            return;
        }
    }
    else if (reprioritise)
    {
        pair->priority = CalcPairPriority(local, remote);
    }
    if (pair->connectionInfo.type == RUX_ICE_CONNECTION_ClosedConnection)
    {
        ChangeCheckState(pair, RUX_ICE_CHECK_Failed);
        LogNotStarting(s, pair, "connection already closed");
        return;
    }
    if (component->selected &&
        (pair->state == RUX_ICE_CHECK_Frozen || pair->state == RUX_ICE_CHECK_Pending ||
         pair->state == RUX_ICE_CHECK_Failed || pair->state == RUX_ICE_CHECK_Waiting))
    {
        RuxIceCandidatePairStop(pair);
        ChangeCheckState(pair, RUX_ICE_CHECK_Failed);
        LogNotStarting(s, pair, "already have a selected pair");
        return;
    }
    TriggeredCheck(s, pair);
    if (useCandidate)
        RecordNomination(s, pair);
}

void QueuePendingRequestActions(RuxIceMediaStream* s, RuxIceLocalCandidate* local,
                                const RuxTransportAddress* source, const RuxDataBuffer* remoteUfrag,
                                uint32_t priority, bool useCandidate)
{
    RuxIcePendingPair pending;
    if (!RuxIcePendingPairConstruct(&pending, local, source, remoteUfrag, priority, useCandidate))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Unable to construct pending pair");
        return;
    }
    RuxIcePendingList* list = RuxIceMediaStreamGetPendingList(s, local->componentNum);
    if (!RuxListPushBack(&list->checks, &pending))
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Unable to add pending pair");
    RuxIcePendingPairDestruct(&pending);
}

void ProcessPendingTriggeredChecks(RuxIceMediaStream* s)
{
    const uint64_t n = RuxIceMediaStreamGetComponents(s);
    for (uint64_t c = 1; c <= n; ++c)
        ForEachIn(&RuxIceMediaStreamGetPendingList(s, c)->checks,
                  [&](RuxIcePendingPair* p)
                  {
                      if (!RemoteUfragMatches(&p->remoteUfrag, &s->remoteUfrag))
                      {
                          if (RuxLogIsEnabled(RUX_LOG_DEBUG, Category()))
                          {
                              // The uFrag is the sender's bytes: escaped for the line.
                              char sent[4 * 128 + 1];
                              RuxTextEscapeForLog(RuxDataBufferGetDataConst(&p->remoteUfrag),
                                                  RuxDataBufferGetLength(&p->remoteUfrag), sent,
                                                  sizeof sent);
                              RUX_LOG(RUX_LOG_DEBUG, Category(),
                                      "Ignoring triggered check: STUN remote uFrag was \"%s\", "
                                      "signaled remote uFrag is \"%s\".",
                                      sent, RuxStringCStr(&s->remoteUfrag));
                          }
                          return;
                      }
                      DoRequestActions(s, p->localCandidate, &p->sourceAddress, p->priority,
                                       p->useCandidate != 0);
                  });
}

namespace
{
// Accepted connections on the candidate that still wait for the peer's first check.
size_t PendingConnectionsOf(RuxIceMediaStream* s, RuxIceLocalCandidate* local)
{
    size_t n = 0;
    ForEachIn(&RuxIceMediaStreamGetCheckList(s, local->componentNum)->checks,
              [&](const RuxIceCandidatePair* p)
              {
                  n += p->localCandidate == local && p->remotePeerConnection &&
                       p->state == RUX_ICE_CHECK_Pending &&
                       p->connectionInfo.type != RUX_ICE_CONNECTION_ClosedConnection;
              });
    return n;
}

// A peer that reset and reconnected from the same address reaches a pair that already owns a
// connection, or owned one that closed: the pair keeps what it has (the old connection closes with
// its own event, or with the pair), and a closed pair stays closed.
bool PairTakesAcceptedConnection(const RuxIceCandidatePair* pair, const char* what)
{
    if (!pair->remotePeerConnection &&
        pair->connectionInfo.type != RUX_ICE_CONNECTION_ClosedConnection)
        return true;
    RUX_LOG(RUX_LOG_INFO, Category(), "%s refused: its candidate pair %s/%s already had one", what,
            RuxIceLocalCandidateGetFoundation(pair->localCandidate),
            RemoteFoundation(pair->remoteCandidate));
    return false;
}
}  // namespace

// The check pair of a connection accepted on a local candidate, from the connection's remote
// address: its remote candidate is found, or learned as peer reflexive, and the pair found or
// added. Null, logged, when any of that fails (what names the connection in the log); otherwise
// *source holds the remote address, with the local candidate's connection mode when it had none,
// for the caller to destruct.
RuxIceCandidatePair* PairOfAcceptedConnection(RuxIceMediaStream* s, RuxIceLocalCandidate* local,
                                              RuxStunConnection* connection, const char* what,
                                              RuxTransportAddress* source)
{
    if (!s->session->haveOfferer)
    {
        RUX_LOG(RUX_LOG_WARNING, Category(), "%s received before Offer/Answer state set", what);
        return nullptr;
    }
    if (!RuxTransportConnectionGetRemoteAddress(connection->connection, source))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "No remote IP address associated with transport");
        return nullptr;
    }
    RuxIceCandidatePair* pair = nullptr;
    const int32_t* localMode = RuxTransportAddressGetConnectionMode(&local->address);
    if (PendingConnectionsOf(s, local) >= kMaxPendingConnectionsPerCandidate)
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "%s refused: %lu connections already wait for their first check", what,
                static_cast<unsigned long>(kMaxPendingConnectionsPerCandidate));
    }
    else if (!SocketAddressOfAddress(source))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "No remote IP address associated with transport");
    }
    else if (localMode && !RuxTransportAddressGetConnectionMode(source) &&
             !RuxTransportAddressSetConnectionMode(
                 source, *localMode == RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_SO
                             ? RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_SO
                             : RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Couldn't set remote address connection mode");
    }
    else
    {
        RuxIceRemoteCandidate* remote =
            FindRemoteCandidate(s, RuxTransportAddressGetTransport(source),
                                SocketAddressOfAddress(source), local->componentNum);
        if (!remote)
            remote = AddRemotePeerReflexiveCandidate(s, local->componentNum, source);
        if (!remote)
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "Unable to add remote peer-reflexive candidate");
        }
        else
        {
            RuxTransportAddressSetState(&remote->address, RUX_TRANSPORT_ADDRESS_STATE_Pending);
            pair = FindCandidatePair(s, local, remote);
            if (!pair)
                pair = AddCheck(s, local, remote, true);
            if (!pair)
                RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Unable to add candidate check");
        }
    }
    if (pair && !PairTakesAcceptedConnection(pair, what))
        pair = nullptr;
    if (!pair)
        RuxTransportAddressDestruct(source);
    return pair;
}

void* ConnectivityCheckNewConnection(RuxIceMediaStream* s, RuxIceLocalCandidate* local,
                                     RuxStunConnection* connection)
{
    RuxTransportAddress source;
    RuxIceCandidatePair* pair =
        PairOfAcceptedConnection(s, local, connection, "Connectivity check connection", &source);
    if (!pair)
        return nullptr;
    RuxTransportAddressDestruct(&source);
    [[maybe_unused]] const int32_t* localMode =
        RuxTransportAddressGetConnectionMode(&local->address);
    RUX_ASSERT(!localMode || *localMode != RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE);
    pair->remotePeerConnection = connection;
    pair->connectionInfo.type = RUX_ICE_CONNECTION_ConnectivityCheck;
    pair->connectionInfo.u.candPair = pair;
    pair->connectionInfo.connected = true;
    if (!RuxStunEndpointSetConnectionFramer(&local->u.host.stunEndpoint, connection,
                                            RuxRtpStreamFramerGetFramer(&pair->framer)))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Unable to set connection framer");
        ChangeCheckState(pair, RUX_ICE_CHECK_Failed);
        pair->remotePeerConnection = nullptr;
        return nullptr;
    }
    RuxIceComponent* component = RuxIceMediaStreamGetComponent(s, local->componentNum);
    if (component->havePrecedence)
        RuxTransportConnectionSetPrecedence(connection->connection, component->precedence);
    if (RuxLogIsEnabled(RUX_LOG_DEBUG, Category()))
    {
        char sourceText[256];
        RuxTransportConnectionPrintRemoteAddress(connection->connection, sourceText,
                                                 sizeof sourceText);
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "New connection from %s for check %s/%s of component %lu of stream %p", sourceText,
                RuxIceLocalCandidateGetFoundation(local), RemoteFoundation(pair->remoteCandidate),
                static_cast<unsigned long>(local->componentNum), static_cast<void*>(s));
    }
    return &pair->connectionInfo;
}
}  // namespace rux::ice
