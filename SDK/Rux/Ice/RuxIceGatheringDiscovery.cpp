// Server-reflexive discovery: a Binding request to the STUN server for each pending candidate,
// paced by the session's timer, the answers that make candidates valid, and the stopping of
// gathering, of candidates and of pairs.

#include "RuxIceChecks.h"

namespace rux::ice
{
namespace
{
// Opens a connection from the base host candidate's STUN endpoint to the STUN server and sends the
// first Binding request over it. The candidate must be Pending and not yet in progress. It leaves
// here either Pending with a request outstanding, or Invalid; a failure is reported through that
// state, as nothing is returned.
void StartServerReflexiveCandidate(RuxIceMediaStream* s, RuxIceLocalCandidate* cand)
{
    RUX_ASSERT(RuxIceLocalCandidateGetState(cand) == RUX_TRANSPORT_ADDRESS_STATE_Pending);
    RUX_ASSERT(!cand->inProgress);
    RuxIceLocalCandidate* base = cand->u.srflx.base;
    RuxIceMultimediaSession* session = s->session;
    const RuxSocketAddress* server = nullptr;
    if (RuxIpAddressIsV4(RuxSocketAddressGetIpAddress(CandidateSocketAddress(base))))
    {
        RUX_ASSERT(s->session->haveV4StunServer);
        server = RuxHostGetAddress(&session->v4StunServer, 0);
    }
    else
    {
        RUX_ASSERT(s->session->haveV6StunServer);
        server = RuxHostGetAddress(&session->v6StunServer, 0);
    }
    RuxTransportAddress serverAddress;
    if (!RuxTransportAddressConstructFromSocketAddress(&serverAddress, CandidateTransport(base),
                                                       server))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Could not construct transport address for STUN server");
        ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_Invalid, false);
        return;
    }
    // The info lives inside the candidate, so the pointer handed to the endpoint stays good after
    // this function returns. Its type and owner are filled in before the open call receives it.
    RuxIceConnectionInfo* info = &cand->u.srflx.connectionInfo;
    info->type = RUX_ICE_CONNECTION_StunServer;
    info->u.cand = cand;
    int32_t connectionStatus = RUX_TRANSPORT_CONNECTION_CLOSED;
    RuxStunConnection* connection = RuxStunEndpointOpenConnection(
        &base->u.host.stunEndpoint, &serverAddress, nullptr, info, &connectionStatus);
    // Released before the result is looked at, so that both the failing and the successful path
    // have given it back.
    RuxTransportAddressDestruct(&serverAddress);
    if (!connection)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Could not open connection to STUN server");
        ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_Invalid, false);
        return;
    }
    cand->u.srflx.stunServerConnection = connection;
    // A precedence set on the component before this connection existed has to be applied now, or
    // the connection would go without it.
    RuxIceComponent* component = RuxIceMediaStreamGetComponent(s, cand->componentNum);
    if (component->havePrecedence)
        RuxTransportConnectionSetPrecedence(connection->connection, component->precedence);
    RUX_ICE_ASSERT_TEXT(connectionStatus == RUX_TRANSPORT_CONNECTION_OPEN,
                        "connectionStatus == RUX_CONNECTIONSTATUS_CONNECTED");
    info->connected = true;
    RuxStunEndpointRequestStatus status = RUX_STUN_ENDPOINT_REQUEST_STATUS_NotSent;
    if (SendServerBindingRequest(s, cand, RUX_ICE_STUN_BindingRequest, &status))
    {
        // The state stays Pending and inProgress is raised. BindingRequestResponseReceived and
        // BindingRequestFailed both go by this pair to recognise a discovery that is under way.
        ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_Pending, true);
        return;
    }
    LogServerRequestNotSent("request", status);
    // No request went out, so no answer or time-out will come to settle the candidate. Left
    // Pending, it would hold up the gathering of its component.
    ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_Invalid, false);
    MarkConnectionClosed(cand);
}

// Steps 3-6 for a response that carried a mapped address; false when the candidate did not become
// Valid.
bool TakeMappedAddress(RuxIceMediaStream* s, RuxIceLocalCandidate* cand,
                       const RuxSocketAddress* mapped)
{
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "STUN binding request successful");
    // The address is stored before the duplicate checks, so a candidate that ends as Duplicate
    // still shows the mapping that the server reported.
    RuxTransportAddressSetAddress(&cand->address, mapped);
    if (RuxSocketAddressEqual(mapped, CandidateSocketAddress(cand->u.srflx.base)))
    {
        // No translation on the way: the host candidate already stands for this address.
        ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_Duplicate, false);
        return false;
    }
    // The mapping differs from the base but may still equal another candidate of this component
    // and transport, for example one from a static mapping.
    RuxIceLocalCandidate* other =
        FindLocalCandidate(s, CandidateTransport(cand), mapped, cand->componentNum);
    if (other)
    {
        const uint32_t* otherPriority = RuxTransportAddressGetPriority(&other->address);
        const uint32_t* priority = RuxTransportAddressGetPriority(&cand->address);
        // The existing candidate wins a tie, and also wins when either priority is missing. A host
        // at 0x7EFFFFFF stays ahead of a discovered 0x64FFFFFF, whereas a static mapping at
        // 0x5AFFFFFF gives way to it.
        if (!otherPriority || !priority || *otherPriority >= *priority)
        {
            ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_Duplicate, false);
            return false;
        }
        // The loser may have a request, a connection or a keepalive of its own; these are ended
        // before it is marked Duplicate.
        if (RuxIceLocalCandidateGetType(other) == RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive)
            RuxIceLocalServerReflexiveCandidateStop(other);
        ChangeLocalCandidateState(other, RUX_TRANSPORT_ADDRESS_STATE_Duplicate, false);
    }
    // Valid is not set in this function: a true result relies on StartStunKeepalive having brought
    // the candidate to that state. If the keepalive cannot be started, the candidate is given up.
    if (StartStunKeepalive(s, cand))
        return true;
    ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_Invalid, false);
    return false;
}

// Stops an outstanding request of an owner. When the endpoint no longer knows it (its own
// time-out is being reported on another thread right now), the owner's failure handler runs here,
// so that the request is settled when this returns; the late report then finds no request.
void StopOutstandingRequest(RuxIceMediaStream* s, RuxStunEndpoint* endpoint,
                            RuxIceRequestInfo* requestInfo)
{
    // The id is copied because the failure handler clears the request info, which would take the
    // original away while the stop is still using it.
    RuxDataBuffer transactionId;
    RuxDataBufferConstructCopy(&transactionId, &requestInfo->transactionId);
    if (!RuxStunEndpointStopRequest(endpoint, &transactionId))
        HandleRequestFailed(s, RUX_STUN_ENDPOINT_REQUEST_STATUS_Stopped, requestInfo);
    RuxDataBufferDestruct(&transactionId);
}
}  // namespace

// Changes only the info's labels. The connection pointer stays set until
// RuxIceLocalServerReflexiveCandidateStop closes the connection and clears it.
void MarkConnectionClosed(RuxIceLocalCandidate* cand)
{
    cand->u.srflx.connectionInfo.type = RUX_ICE_CONNECTION_ClosedConnection;
    cand->u.srflx.connectionInfo.connected = false;
}

// Starts at most one discovery per call, which is what spreads the requests over the timer's
// ticks. It does nothing when no candidate is waiting, or when the one found is not
// server-reflexive.
void StartNextServerReflexiveCandidate(RuxIceMediaStream* s)
{
    RuxIceLocalCandidate* cand = FindWaitingLocalCandidate(s);
    if (cand && RuxIceLocalCandidateGetType(cand) == RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive)
        StartServerReflexiveCandidate(s, cand);
}

// Works out whether gathering has ended and reports it. With reportOnlyOnSuccess set, an
// unfinished state is passed over in silence; without it, the user is told even then, with
// complete set to false. Call it without relying on the mutex being held throughout, as it is
// released before the callback.
void CheckGatherProgress(RuxIceMediaStream* s, bool reportOnlyOnSuccess)
{
    RuxIceMultimediaSession* session = s->session;
    RuxMutexGuard lock(&session->mutex);
    if (s->addressGatheringState != RUX_ICE_MEDIA_STREAM_PHASE_InProgress)
        return;
    bool complete = true;
    bool allValid = true;
    // Component numbers start at 1, so the last one equals the count. One component still
    // gathering makes complete false, and one without a valid candidate makes allValid false.
    for (uint64_t c = 1; c <= RuxIceMediaStreamGetComponents(s); ++c)
    {
        const RuxIceComponent* component = RuxIceMediaStreamGetComponent(s, c);
        complete = complete && !ComponentIsGathering(component);
        allValid = allValid && component->localCandidateList.numCandidatesValid > 0;
    }
    // Callback and user data are copied while the mutex is held, because the completing branch
    // clears them before the call is made.
    RuxIceMediaStreamGatheringDoneCallback callback = s->gatheringDoneCallback;
    void* userData = s->gatheringDoneUserData;
    const bool haveWaitingLocalCandidates = HaveWaitingLocalCandidates(s);
    if (complete)
    {
        RUX_ASSERT(!haveWaitingLocalCandidates);
        // Clearing the callback and moving the phase to Complete makes the final report a single
        // one: a later call returns at the phase check above.
        s->gatheringDoneCallback = nullptr;
        s->gatheringDoneUserData = nullptr;
        s->addressGatheringState = RUX_ICE_MEDIA_STREAM_PHASE_Complete;
    }
    // The user's callback may call back into the stream or take locks of its own, so this function
    // gives up its hold on the mutex first.
    lock.Unlock();
    // The timer is wanted just as long as candidates wait to be started; discoveries already sent
    // do not need it.
    RuxIceMultimediaSessionSetStreamWantsGatheringTimer(session, s, haveWaitingLocalCandidates);
    // The final report is made whatever it says: a user waiting for it must not wait forever.
    if (callback && (!reportOnlyOnSuccess || complete))
        callback(s, complete, allValid, userData);
}

void BindingRequestResponseReceived(RuxIceMediaStream* s, RuxIceLocalCandidate* cand,
                                    const RuxStunMessage* response)
{
    // An answer can arrive after the candidate has been settled, for instance by a stop. It must
    // not bring the candidate back, so it is dropped.
    if (RuxIceLocalCandidateGetState(cand) != RUX_TRANSPORT_ADDRESS_STATE_Pending ||
        !cand->inProgress)
    {
        RUX_ASSERT(RuxTransportAddressGetState(&cand->address) ==
                   RUX_TRANSPORT_ADDRESS_STATE_Invalid);
        return;
    }
    // The request is answered whatever the answer says. Clearing it first means that a later stop
    // does not try to stop it again.
    RuxIceRequestInfoClear(&cand->u.srflx.requestInfo);
    RuxSocketAddress mapped;
    bool valid = false;
    if (ParseBindingResponse(s, response, &mapped))
        valid = TakeMappedAddress(s, cand, &mapped);
    else
        ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_Invalid, false);
    if (valid)
        return;
    // Reached for an unusable response, for a duplicate and for a keepalive that could not be
    // started: in each case the connection is of no further use.
    MarkConnectionClosed(cand);
    LogServerRequestEnd(s, cand, "ICE binding request", "failed");
}

void BindingRequestFailed(RuxIceMediaStream* s, RuxStunEndpointRequestStatus status,
                          RuxIceLocalCandidate* cand)
{
    const int32_t state = RuxIceLocalCandidateGetState(cand);
    // Two situations are allowed: a discovery under way, which may fail for whatever reason, and a
    // removed candidate in BadState, whose request can end here only by being stopped.
    RUX_ASSERT((state == RUX_TRANSPORT_ADDRESS_STATE_Pending && cand->inProgress) ||
               (state == RUX_TRANSPORT_ADDRESS_STATE_BadState &&
                status == RUX_STUN_ENDPOINT_REQUEST_STATUS_Stopped));
    RuxIceRequestInfoClear(&cand->u.srflx.requestInfo);
    // A removed candidate stays out of use.
    if (state != RUX_TRANSPORT_ADDRESS_STATE_BadState)
        ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_Invalid, false);
    MarkConnectionClosed(cand);
    LogServerRequestEnd(s, cand, "ICE binding request",
                        status == RUX_STUN_ENDPOINT_REQUEST_STATUS_Stopped ? "stopped" : "failed");
}
}  // namespace rux::ice

using namespace rux::ice;

void RuxIceMediaStreamDoGatheringTimer(RuxIceMediaStream* s)
{
    // When the guard refuses entry, nothing was entered, so this return skips the matching leave
    // at the end.
    if (!RuxCallbackGuardEnterCallback(&s->cbGuard))
        return;
    RuxMutexGuard lock(&s->session->mutex);
    // The phase is remembered so that progress can be checked after the unlock. The check is
    // needed here because a start that fails at once may have settled the last candidate.
    const bool inProgress = s->addressGatheringState == RUX_ICE_MEDIA_STREAM_PHASE_InProgress;
    if (inProgress)
        StartNextServerReflexiveCandidate(s);
    lock.Unlock();
    if (inProgress)
        CheckGatherProgress(s, true);
    RuxCallbackGuardLeaveCallback(&s->cbGuard);
}

// Gives up on the discoveries still pending and makes the final report before it returns. Valid
// candidates are kept. Returns false, without a report, when no gathering is in progress.
bool RuxIceMediaStreamStopAddressGathering(RuxIceMediaStream* s)
{
    RuxMutexGuard lock(&s->session->mutex);
    if (s->addressGatheringState != RUX_ICE_MEDIA_STREAM_PHASE_InProgress)
        return false;
    for (uint64_t c = 1; c <= RuxIceMediaStreamGetComponents(s); ++c)
    {
        RuxIceComponent* component = RuxIceMediaStreamGetComponent(s, c);
        if (!ComponentIsGathering(component))
            continue;
        RuxList_RuxIceLocalCandidate* list = &component->localCandidateList.candidates;
        for (auto it = RuxList_RuxIceLocalCandidateBegin(list);
             !RuxListIteratorEqual(it, RuxList_RuxIceLocalCandidateEnd(list));
             RuxListIteratorIncrement(&it))
        {
            RuxIceLocalCandidate* cand = RuxListIteratorValue(it);
            if (RuxIceLocalCandidateGetType(cand) != RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive ||
                RuxIceLocalCandidateGetState(cand) != RUX_TRANSPORT_ADDRESS_STATE_Pending)
                continue;
            RuxIceLocalServerReflexiveCandidateStop(cand);
            // A candidate still waiting for its turn has no request, so the stop leaves it
            // Pending. This change settles it, so that its component no longer counts as
            // gathering.
            ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_Invalid, false);
        }
    }
    lock.Unlock();
    CheckGatherProgress(s, false);
    return true;
}

void RuxIceLocalHostCandidateStop(RuxIceLocalCandidate* x)
{
    RUX_ASSERT(RuxIceLocalCandidateGetType(x) == RUX_TRANSPORT_ADDRESS_TYPE_Host);
    if (x->u.host.transportSocket)
        RuxTransportSocketStop(x->u.host.transportSocket);
}

// Ends the request, then the connection, then the keepalive. The caller holds the session's mutex.
// A second call finds no request and no connection and changes nothing more.
void RuxIceLocalServerReflexiveCandidateStop(RuxIceLocalCandidate* x)
{
    RUX_ASSERT(RuxIceLocalCandidateGetType(x) == RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive);
    RuxIceLocalServerReflexiveCandidate* srflx = &x->u.srflx;
    RuxIceLocalCandidate* base = srflx->base;
    if (srflx->requestInfo.type != RUX_ICE_STUN_NoRequest)
    {
        RUX_ASSERT(srflx->requestInfo.type == RUX_ICE_STUN_BindingRequest ||
                   srflx->requestInfo.type == RUX_ICE_STUN_BindingKeepalive);
        RUX_ASSERT(srflx->requestInfo.u.cand == x);
        StopOutstandingRequest(x->stream, &base->u.host.stunEndpoint, &srflx->requestInfo);
        // The request must be settled before the connection it was sent over is closed below.
        RUX_ASSERT(x->u.srflx.requestInfo.type == RUX_ICE_STUN_NoRequest);
    }
    if (srflx->stunServerConnection)
    {
        RUX_ASSERT(RuxIceLocalCandidateGetType(base) == RUX_TRANSPORT_ADDRESS_TYPE_Host);
        RUX_ASSERT(base->u.host.transportSocket != NULL);
        // Marked closed before the endpoint closes it, so whatever looks at the info during the
        // close already sees it as closed.
        srflx->connectionInfo.type = RUX_ICE_CONNECTION_ClosedConnection;
        RuxStunEndpointCloseConnection(&base->u.host.stunEndpoint, srflx->stunServerConnection);
        srflx->connectionInfo.connected = false;
        srflx->stunServerConnection = nullptr;
    }
    // The keepalive timer is not destructed here: its tick takes the session's mutex, which the
    // caller holds, so waiting for a running tick could never end. The tick finds the keepalive
    // ended and does nothing; the candidate's destruction releases the timer.
    srflx->doingKeepAlive = false;
    // Lowers inProgress but keeps the state; choosing a final state such as Invalid or Duplicate
    // is left to the caller.
    if (x->inProgress)
        ChangeLocalCandidateState(x, RuxIceLocalCandidateGetState(x), false);
}

void RuxIceCandidatePairStop(RuxIceCandidatePair* x)
{
    // As for server-reflexive keepalives, the pair's keepalive timer is left to the pair's
    // destruction: the tick sees the closed connection and neither sends nor restarts.
    RuxIceRequestInfo* requestInfo = &x->requestInfo;
    if (requestInfo->type != RUX_ICE_STUN_NoRequest)
    {
        RUX_ASSERT(requestInfo->type == RUX_ICE_STUN_ConnectivityCheck ||
                   requestInfo->type == RUX_ICE_STUN_Nomination);
        RUX_ASSERT(requestInfo->u.candPair == x);
        // A pair has no endpoint of its own: its checks go out through the endpoint of its local
        // host candidate, so they must be stopped there.
        RuxIceLocalCandidate* local = x->localCandidate;
        RUX_ASSERT(RuxIceLocalCandidateGetType(local) == RUX_TRANSPORT_ADDRESS_TYPE_Host);
        StopOutstandingRequest(local->stream, &local->u.host.stunEndpoint, requestInfo);
    }
    // Only the info is marked here. That is enough for the keepalive tick, which goes by this
    // mark.
    x->connectionInfo.type = RUX_ICE_CONNECTION_ClosedConnection;
    x->connectionInfo.connected = false;
}
