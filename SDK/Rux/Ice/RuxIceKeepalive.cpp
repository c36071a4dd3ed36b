// Keepalives: Binding requests that refresh a server-reflexive binding at the STUN server, and
// Binding indications on candidate pairs that carry no media.

#include "RuxIceChecks.h"

namespace rux::ice
{
namespace
{
void SendStunKeepalive(RuxIceMediaStream* s, RuxIceLocalCandidate* cand)
{
    RUX_ASSERT(RuxIceLocalCandidateGetState(cand) == RUX_TRANSPORT_ADDRESS_STATE_Valid);
    RUX_ASSERT(!cand->inProgress);
    RUX_ASSERT(cand->u.srflx.stunServerConnection != NULL);
    RuxStunEndpointRequestStatus status = RUX_STUN_ENDPOINT_REQUEST_STATUS_NotSent;
    if (SendServerBindingRequest(s, cand, RUX_ICE_STUN_BindingKeepalive, &status))
        return;
    LogServerRequestNotSent("keepalive", status);
    ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_Invalid, false);
    cand->u.srflx.connectionInfo.type = RUX_ICE_CONNECTION_ClosedConnection;
}

void CheckKeepingAlive(const RuxIceLocalCandidate* cand)
{
    RUX_ASSERT(RuxIceLocalCandidateGetState(cand) == RUX_TRANSPORT_ADDRESS_STATE_Valid);
    RUX_ASSERT(RuxIceLocalCandidateGetType(cand) == RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive);
    RUX_ASSERT(cand->u.srflx.doingKeepAlive);
}
}  // namespace

// Step 6 of a successful discovery: keepalives start and the candidate becomes Valid.
bool StartStunKeepalive(RuxIceMediaStream* s, RuxIceLocalCandidate* cand)
{
    RuxTimer* timer = &cand->u.srflx.keepaliveTimer;
    RuxTimerConstruct(timer, RuxIceMediaStreamDoStunKeepalive, cand, s->session->timerManager);
    if (!RuxTimerStart(timer, s->session->keepaliveInterval))
    {
        RuxTimerDestruct(timer);
        return false;
    }
    cand->u.srflx.doingKeepAlive = true;
    ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_Valid, false);
    LogServerRequestEnd(s, cand, "ICE binding request", "successful");
    return true;
}

void BindingKeepaliveResponseReceived(RuxIceMediaStream* s, RuxIceLocalCandidate* cand,
                                      const RuxStunMessage* response)
{
    CheckKeepingAlive(cand);
    RuxIceRequestInfoClear(&cand->u.srflx.requestInfo);
    RuxSocketAddress mapped;
    if (ParseBindingResponse(s, response, &mapped))
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "STUN binding keepalive successful");
        if (RuxSocketAddressEqual(&mapped, CandidateSocketAddress(cand)))
        {
            if (RuxTimerStart(&cand->u.srflx.keepaliveTimer, s->session->keepaliveInterval))
                return;
        }
        else
        {
            RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                         "STUN binding keepalive indicated changed address");
        }
    }
    ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_Invalid, false);
    MarkConnectionClosed(cand);
    LogServerRequestEnd(s, cand, "STUN keepalive", "failed");
}

void BindingKeepaliveFailed(RuxIceMediaStream* s, RuxStunEndpointRequestStatus status,
                            RuxIceLocalCandidate* cand)
{
    CheckKeepingAlive(cand);
    RuxIceRequestInfoClear(&cand->u.srflx.requestInfo);
    if (status == RUX_STUN_ENDPOINT_REQUEST_STATUS_Stopped)
    {
        LogServerRequestEnd(s, cand, "ICE binding keepalive", "stopped");
        return;
    }
    ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_Invalid, false);
    MarkConnectionClosed(cand);
    LogServerRequestEnd(s, cand, "ICE binding keepalive", "failed");
}
}  // namespace rux::ice

using namespace rux::ice;

void RuxIceMediaStreamDoStunKeepalive(RuxTimer*, void* userData)
{
    auto* cand = static_cast<RuxIceLocalCandidate*>(userData);
    RuxIceMediaStream* s = cand->stream;
    RuxIceConnectionInfo* info = &cand->u.srflx.connectionInfo;
    if (!RuxCallbackGuardEnterCallback(&s->cbGuard))
        return;
    if (!RuxCallbackGuardEnterCallback(&info->cbGuard))
    {
        RuxCallbackGuardLeaveCallback(&s->cbGuard);
        return;
    }
    {
        const RuxMutexGuard lock(&s->session->mutex);
        if (cand->u.srflx.doingKeepAlive && info->type != RUX_ICE_CONNECTION_ClosedConnection)
            SendStunKeepalive(s, cand);
    }
    RuxCallbackGuardLeaveCallback(&info->cbGuard);
    RuxCallbackGuardLeaveCallback(&s->cbGuard);
}

void RuxIceCandidatePairKeepalive(RuxTimer*, void* userData)
{
    auto* pair = static_cast<RuxIceCandidatePair*>(userData);
    RuxIceLocalCandidate* local = pair->localCandidate;
    RuxIceMediaStream* s = local->stream;
    if (!RuxCallbackGuardEnterCallback(&s->cbGuard))
        return;
    if (!RuxCallbackGuardEnterCallback(&pair->connectionInfo.cbGuard))
    {
        RuxCallbackGuardLeaveCallback(&s->cbGuard);
        return;
    }
    {
        const RuxMutexGuard lock(&s->session->mutex);
        if (pair->state != RUX_ICE_CHECK_InvalidState &&
            pair->connectionInfo.type != RUX_ICE_CONNECTION_ClosedConnection)
        {
            RUX_ASSERT(RuxIceLocalCandidateGetType(local) == RUX_TRANSPORT_ADDRESS_TYPE_Host);
            // A pair that carries media needs no keepalive of its own.
            if (!pair->sentSinceKeepalive)
                SendBindingIndication(
                    s, &local->u.host.stunEndpoint, pair->remotePeerConnection,
                    RuxTransportAddressGetAddress(&pair->remoteCandidate->address));
            pair->sentSinceKeepalive = false;
            RuxTimerStart(&pair->keepaliveTimer, s->session->keepaliveInterval);
        }
    }
    RuxCallbackGuardLeaveCallback(&pair->connectionInfo.cbGuard);
    RuxCallbackGuardLeaveCallback(&s->cbGuard);
}
