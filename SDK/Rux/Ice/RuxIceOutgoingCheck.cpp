// Outgoing connectivity checks (RFC 5245 §7.1): the pair's connection, the Binding request, the
// success response that makes a valid pair, and checks that end without one.

#include "RuxIceChecks.h"

using namespace rux::ice;

namespace
{
unsigned long ComponentNumber(const RuxIceCandidatePair* pair)
{
    return static_cast<unsigned long>(pair->localCandidate->componentNum);
}
const char* LocalFoundationOf(const RuxIceCandidatePair* pair)
{
    return RuxIceLocalCandidateGetFoundation(pair->localCandidate);
}
const char* RemoteFoundationOf(const RuxIceCandidatePair* pair)
{
    return RemoteFoundation(pair->remoteCandidate);
}
unsigned PriorityOf(const RuxTransportAddress* address)
{
    const uint32_t* priority = RuxTransportAddressGetPriority(address);
    return priority ? *priority : 0;
}

void LogCheckFailed(RuxIceMediaStream* s, RuxIceCandidatePair* pair)
{
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "ICE connectivity check %s/%s of component %lu of stream %p failed",
            LocalFoundationOf(pair), RemoteFoundationOf(pair), ComponentNumber(pair),
            static_cast<void*>(s));
}

// The failure path of a response.
void FailCheck(RuxIceMediaStream* s, RuxIceCandidatePair* pair)
{
    FailPairAndCloseConnection(pair);
    LogCheckFailed(s, pair);
}

RuxIceLocalCandidate* ValidPairLocalCandidate(RuxIceMediaStream* s, RuxIceCandidatePair* pair,
                                              const RuxSocketAddress* mapped)
{
    RuxIceLocalCandidate* local = pair->localCandidate;
    const RuxSocketAddress* own = SocketAddressOfAddress(&local->address);
    if (own && RuxSocketAddressEqual(own, mapped))
        return local;
    if (RuxIceLocalCandidate* known = FindLocalCandidate(
            s, RuxTransportAddressGetTransport(&local->address), mapped, local->componentNum))
        return known;
    return AddLocalPeerReflexiveCandidate(s, pair, mapped);
}

void LogCheckSucceeded(RuxIceMediaStream* s, RuxIceCandidatePair* pair)
{
    if (!RuxLogIsEnabled(RUX_LOG_DEBUG, Category()))
        return;
    const AddressText local(&pair->localCandidate->address);
    const AddressText remote(&pair->remoteCandidate->address);
    const RuxTime took = pair->checkTime;
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "ICE connectivity check %s/%s (%s/%s, priority 0x%x/0x%x) of component %lu of stream "
            "%p successful (check took %lld.%03ld s)",
            LocalFoundationOf(pair), RemoteFoundationOf(pair), local.text, remote.text,
            PriorityOf(&pair->localCandidate->address), PriorityOf(&pair->remoteCandidate->address),
            ComponentNumber(pair), static_cast<void*>(s),
            static_cast<long long>(took / RuxTimeFromSeconds(1)),
            static_cast<long>((took % RuxTimeFromSeconds(1)) / RuxTimeFromMilliseconds(1)));
}
}  // namespace

namespace rux::ice
{
void FailPairAndCloseConnection(RuxIceCandidatePair* pair)
{
    ChangeCheckState(pair, RUX_ICE_CHECK_Failed);
    pair->connectionInfo.type = RUX_ICE_CONNECTION_ClosedConnection;
    pair->connectionInfo.connected = false;
}

const RuxTransportAddress* GetScopedDestinationAddress(const RuxTransportAddress* local,
                                                       const RuxTransportAddress* remote,
                                                       RuxTransportAddress* storage, bool* madeCopy)
{
    *madeCopy = false;
    const RuxSocketAddress* localAddress = SocketAddressOfAddress(local);
    const RuxSocketAddress* remoteAddress = SocketAddressOfAddress(remote);
    if (!localAddress || !remoteAddress ||
        !RuxIpAddressIsLinkLocalV6(RuxSocketAddressGetIpAddress(localAddress)) ||
        !RuxIpAddressIsLinkLocalV6(RuxSocketAddressGetIpAddress(remoteAddress)) ||
        RuxSocketAddressGetScope(localAddress) == 0 || RuxSocketAddressGetScope(remoteAddress) != 0)
        return remote;
    if (!RuxTransportAddressConstructCopy(storage, remote))
        return nullptr;
    RuxSocketAddress scoped;
    RuxSocketAddressConstructCopy(&scoped, remoteAddress);
    RuxSocketAddressSetScope(&scoped, RuxSocketAddressGetScope(localAddress));
    const bool set = RuxTransportAddressSetAddress(storage, &scoped);
    RuxSocketAddressDestruct(&scoped);
    if (!set)
    {
        RuxTransportAddressDestruct(storage);
        return nullptr;
    }
    *madeCopy = true;
    return storage;
}

uint32_t CheckRequestPriority(RuxIceMediaStream* s, const RuxIceCandidatePair* pair)
{
    const RuxIceLocalCandidate* local = pair->localCandidate;
    return CalculateCandidatePriority(
        s, RUX_TRANSPORT_ADDRESS_TYPE_PeerReflexive, local->u.host.addressIndex, 0,
        local->componentNum,
        RuxTransportIsConnectionless(RuxTransportAddressGetTransport(&local->address)),
        RuxTransportAddressGetConnectionMode(&local->address), 0);
}

// The check's connection could not be made: the check fails, its connection counted as closed.
void FailCheckConnection(RuxIceMediaStream* s, RuxIceCandidatePair* pair)
{
    ChangeCheckState(pair, RUX_ICE_CHECK_Failed);
    pair->connectionInfo.type = RUX_ICE_CONNECTION_ClosedConnection;
    RUX_LOG(RUX_LOG_INFO, Category(),
            "Connection failed to ICE Peer for connectivity check %s/%s of component %lu of "
            "stream %p",
            LocalFoundationOf(pair), RemoteFoundationOf(pair), ComponentNumber(pair),
            static_cast<void*>(s));
}

PairOpening OpenPairConnection(RuxIceCandidatePair* pair, RuxIceLocalCandidate* local,
                               const RuxTransportAddress* remote, int32_t* status)
{
    RuxTransportAddress storage;
    bool madeCopy = false;
    const RuxTransportAddress* destination =
        GetScopedDestinationAddress(&local->address, remote, &storage, &madeCopy);
    if (!destination)
        return PairOpening::kNoDestination;
    pair->remotePeerConnection = RuxStunEndpointOpenConnection(
        &local->u.host.stunEndpoint, destination, RuxRtpStreamFramerGetFramer(&pair->framer),
        &pair->connectionInfo, status);
    if (madeCopy)
        RuxTransportAddressDestruct(&storage);
    if (!pair->remotePeerConnection)
        return PairOpening::kNotOpened;
    RuxIceComponent* component = ComponentOf(pair);
    if (component->havePrecedence)
        RuxTransportConnectionSetPrecedence(pair->remotePeerConnection->connection,
                                            component->precedence);
    return PairOpening::kOpened;
}

void StartConnectivityCheck(RuxIceMediaStream* s, RuxIceCandidatePair* pair)
{
    RuxIceLocalCandidate* local = pair->localCandidate;
    RUX_ASSERT(RuxIceLocalCandidateGetType(local) == RUX_TRANSPORT_ADDRESS_TYPE_Host);
    if (pair->connectionInfo.type == RUX_ICE_CONNECTION_ClosedConnection)
    {
        ChangeCheckState(pair, RUX_ICE_CHECK_Failed);
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Not starting connectivity check %s/%s of component %lu of stream %p: connection "
                "already closed",
                LocalFoundationOf(pair), RemoteFoundationOf(pair), ComponentNumber(pair),
                static_cast<void*>(s));
        return;
    }
    int32_t status = RUX_TRANSPORT_CONNECTION_CLOSED;
    if (pair->remotePeerConnection)
    {
        status = RuxTransportConnectionGetState(pair->remotePeerConnection->connection);
    }
    else
    {
        pair->connectionInfo.type = RUX_ICE_CONNECTION_ConnectivityCheck;
        pair->connectionInfo.u.candPair = pair;
        const PairOpening opening =
            OpenPairConnection(pair, local, &pair->remoteCandidate->address, &status);
        if (opening == PairOpening::kNoDestination)
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "Could not get destination transport address (to set scope ID) for "
                    "connectivity check %s/%s of component %lu of stream %p",
                    LocalFoundationOf(pair), RemoteFoundationOf(pair), ComponentNumber(pair),
                    static_cast<void*>(s));
        else if (opening == PairOpening::kNotOpened)
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "Could not open connection to ICE Peer for connectivity check %s/%s of "
                    "component %lu of stream %p",
                    LocalFoundationOf(pair), RemoteFoundationOf(pair), ComponentNumber(pair),
                    static_cast<void*>(s));
        if (opening != PairOpening::kOpened)
        {
            ChangeCheckState(pair, RUX_ICE_CHECK_Failed);
            return;
        }
    }
    ChangeCheckState(pair, RUX_ICE_CHECK_InProgress);
    pair->checkTime = RuxTimeGetCurrentMonotonicTime();
    if (status == RUX_TRANSPORT_CONNECTION_CLOSED)
        FailCheckConnection(s, pair);
    else if (status == RUX_TRANSPORT_CONNECTION_OPEN)
    {
        CompleteConnectivityCheck(s, pair);
    }
    else
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "Connection in progress to ICE Peer for connectivity check %s/%s of component %lu "
                "of stream %p",
                LocalFoundationOf(pair), RemoteFoundationOf(pair), ComponentNumber(pair),
                static_cast<void*>(s));
    }
}

void CompleteConnectivityCheck(RuxIceMediaStream* s, RuxIceCandidatePair* pair)
{
    pair->connectionInfo.connected = true;
    RuxStunEndpointRequestStatus status = RUX_STUN_ENDPOINT_REQUEST_STATUS_NotSent;
    const bool sent = SendPeerCheckRequest(s, pair, RUX_ICE_STUN_ConnectivityCheck, false, &status);
    if (sent)
    {
        if (RuxLogIsEnabled(RUX_LOG_DEBUG, Category()))
        {
            const AddressText local(&pair->localCandidate->address);
            const AddressText remote(&pair->remoteCandidate->address);
            RUX_LOG(RUX_LOG_DEBUG, Category(),
                    "Started ICE connectivity check %s/%s (%s/%s, priority 0x%x/0x%x) of "
                    "component %lu of stream %p [%s]",
                    LocalFoundationOf(pair), RemoteFoundationOf(pair), local.text, remote.text,
                    PriorityOf(&pair->localCandidate->address),
                    PriorityOf(&pair->remoteCandidate->address), ComponentNumber(pair),
                    static_cast<void*>(s), s->controlling ? "controlling" : "controlled");
        }
        return;
    }
    if (status == RUX_STUN_ENDPOINT_REQUEST_STATUS_NetworkError)
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Could not send binding request to ICE peer for connectivity check %s/%s of "
                "component %lu of stream %p: network error",
                LocalFoundationOf(pair), RemoteFoundationOf(pair), ComponentNumber(pair),
                static_cast<void*>(s));
    else
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "Could not send binding request to ICE peer for connectivity check %s/%s of "
                "component %lu of stream %p: status %s",
                LocalFoundationOf(pair), RemoteFoundationOf(pair), ComponentNumber(pair),
                static_cast<void*>(s), RuxStunEndpointRequestStatusGetName(status));
    FailPairAndCloseConnection(pair);
}

bool ResponseSourceMatches(RuxIceCandidatePair* pair, RuxStunConnection* connection,
                           const char* what)
{
    RuxTransportAddress source;
    if (!connection || !RuxTransportConnectionGetRemoteAddress(connection->connection, &source))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Could not get remote address for ICE %s response",
                what);
        return false;
    }
    const RuxSocketAddress* sourceAddress = SocketAddressOfAddress(&source);
    const RuxSocketAddress* destination = SocketAddressOfAddress(&pair->remoteCandidate->address);
    bool matches = false;
    if (!sourceAddress)
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "Could not get remote socket address for ICE %s response", what);
    else if (!destination || !RuxSocketAddressEqual(sourceAddress, destination))
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "Source of %s response does not match destination of request", what);
    else
        matches = true;
    RuxTransportAddressDestruct(&source);
    return matches;
}

void ConnectivityCheckResponseReceived(RuxIceMediaStream* s, RuxIceCandidatePair* pair,
                                       const RuxStunMessage* message, const RuxDataBuffer*,
                                       RuxStunConnection* connection)
{
    if (pair->state != RUX_ICE_CHECK_InProgress)
        return;
    RUX_ASSERT(pair->validPair == NULL);
    RuxIceRequestInfoClear(&pair->requestInfo);
    RuxIceLocalCandidate* local = pair->localCandidate;
    const int32_t localState = RuxIceLocalCandidateGetState(local);
    if (localState != RUX_TRANSPORT_ADDRESS_STATE_Valid)
    {
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Not processing ICE connectivity check response %s/%s of component %lu of stream "
                "%p: local candidate is in state %s",
                LocalFoundationOf(pair), RemoteFoundationOf(pair), ComponentNumber(pair),
                static_cast<void*>(s), RuxTransportAddressStateGetString(localState));
        FailCheck(s, pair);
        return;
    }
    RuxSocketAddress mapped;
    RuxSocketAddressConstructDefault(&mapped);
    if (!ResponseSourceMatches(pair, connection, "connectivity check") ||
        !ParseBindingResponse(s, message, &mapped))
    {
        RuxSocketAddressDestruct(&mapped);
        FailCheck(s, pair);
        return;
    }
    RuxIceLocalCandidate* validLocal = ValidPairLocalCandidate(s, pair, &mapped);
    RuxSocketAddressDestruct(&mapped);
    if (!validLocal)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Unable to add new peer-reflexive candidate");
        FailCheck(s, pair);
        return;
    }
    // Another check may already have produced a valid pair with these candidates (two hosts
    // behind one mapping, or a mapped address the peer names freely): every check keeps a valid
    // pair of its own, which its nomination and selection go through.
    RuxIceValidPair* valid = FindValidPair(s, validLocal, pair->remoteCandidate);
    if (!valid || valid->basePair != pair)
        valid = AddValid(validLocal, pair->remoteCandidate, pair);
    if (!valid)
    {
        FailCheck(s, pair);
        return;
    }
    RUX_ASSERT(valid->basePair == pair);
    pair->validPair = valid;
    ChangeCheckState(pair, RUX_ICE_CHECK_Confirmed);
    pair->checkTime = RuxTimeGetCurrentMonotonicTime() - pair->checkTime;
    RuxTimerStart(&pair->keepaliveTimer, s->session->keepaliveInterval);
    LogCheckSucceeded(s, pair);
    if (pair->nominated)
        SelectNominatedPair(s, pair);
}

void ConnectivityCheckFailed(RuxIceMediaStream* s, RuxStunEndpointRequestStatus status,
                             RuxIceCandidatePair* pair)
{
    RUX_ASSERT(pair->state == RUX_ICE_CHECK_InProgress ||
               (pair->state == RUX_ICE_CHECK_Failed &&
                pair->connectionInfo.type == RUX_ICE_CONNECTION_ClosedConnection) ||
               (pair->state == RUX_ICE_CHECK_InvalidState &&
                status == RUX_STUN_ENDPOINT_REQUEST_STATUS_Stopped));
    RuxIceRequestInfoClear(&pair->requestInfo);
    FailPairAndCloseConnection(pair);
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "ICE connectivity check %s/%s of component %lu of stream %p %s",
            LocalFoundationOf(pair), RemoteFoundationOf(pair), ComponentNumber(pair),
            static_cast<void*>(s),
            status == RUX_STUN_ENDPOINT_REQUEST_STATUS_Stopped ? "stopped" : "failed");
}

void ConnectivityCheckConnectComplete(RuxIceMediaStream* s, bool success, RuxIceCandidatePair* pair)
{
    if (success)
    {
        CompleteConnectivityCheck(s, pair);
        return;
    }
    FailCheckConnection(s, pair);
}

void ConnectivityCheckConnectionClosed(RuxIceMediaStream* s, RuxIceCandidatePair* pair,
                                       bool* selectedClosed)
{
    RUX_LOG(
        RUX_LOG_DEBUG, Category(),
        "Connection closed from ICE Peer for candidate pair %s/%s of component %lu of stream %p",
        LocalFoundationOf(pair), RemoteFoundationOf(pair), ComponentNumber(pair),
        static_cast<void*>(s));
    *selectedClosed = pair->state == RUX_ICE_CHECK_Selected;
    ChangeCheckState(pair, RUX_ICE_CHECK_Failed);
    pair->connectionInfo.type = RUX_ICE_CONNECTION_ClosedConnection;
}

void StopComponentChecks(RuxIceMediaStream* s, uint64_t componentNum)
{
    RuxIceCheckList* list = RuxIceMediaStreamGetCheckList(s, componentNum);
    if (list->numChecksFrozen == 0 && list->numChecksWaiting == 0 && list->numChecksInProgress == 0)
        return;
    ForEachIn(&list->checks,
              [&](RuxIceCandidatePair* pair)
              {
                  if (pair->state != RUX_ICE_CHECK_Frozen && pair->state != RUX_ICE_CHECK_Waiting &&
                      pair->state != RUX_ICE_CHECK_Pending &&
                      pair->state != RUX_ICE_CHECK_InProgress)
                      return;
                  RUX_LOG(RUX_LOG_DEBUG, Category(),
                          "Stopping ICE connectivity check %s/%s of component %lu of stream %p",
                          LocalFoundationOf(pair), RemoteFoundationOf(pair), ComponentNumber(pair),
                          static_cast<void*>(s));
                  RuxIceCandidatePairStop(pair);
                  ChangeCheckState(pair, RUX_ICE_CHECK_Failed);
              });
    RUX_ASSERT(list->numChecksFrozen == 0 && list->numChecksWaiting == 0 &&
               list->numChecksInProgress == 0);
}
}  // namespace rux::ice
