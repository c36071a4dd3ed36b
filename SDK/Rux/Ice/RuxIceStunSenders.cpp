// The STUN messages ICE sends and reads: Binding requests to the STUN server and to the peer,
// the answers to the peer's checks, the indications that keep pairs alive, and the reading of
// Binding responses. The messages themselves are built by the STUN module from descriptions.

#include <cstring>

#include "RuxIceChecks.h"
#include "RuxStunBinding.h"
#include "RuxTextHelpers.h"

namespace rux::ice
{
namespace
{
const uint8_t* BytesOfString(const RuxString* text)
{
    return reinterpret_cast<const uint8_t*>(RuxStringData(text));
}

// Sends the described request as the owner's outstanding request (requestInfo must have none).
// Its integrity key also checks the response. The request info is free again when it fails.
bool SendBindingRequest(RuxStunEndpoint* endpoint, RuxStunConnection* connection,
                        RuxIceRequestInfo* requestInfo, RuxIceStunRequestType requestType,
                        const RuxStunBindingRequestDescription& request, RuxAllocator* allocator,
                        RuxStunEndpointRequestStatus* status)
{
    *status = RUX_STUN_ENDPOINT_REQUEST_STATUS_NotSent;
    RUX_ASSERT(requestInfo->type == RUX_ICE_STUN_NoRequest);
    RuxStunMessage message;
    if (!RuxStunMessageConstructBindingRequest(&message, &request, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Could not construct STUN binding request");
        return false;
    }
    bool sent = false;
    if (!RuxDataBufferAssign(&requestInfo->transactionId, RuxStunMessageGetTransactionId(&message)))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Could not set STUN transaction ID");
    }
    else
    {
        requestInfo->type = requestType;
        sent = RuxStunEndpointSendRequest(endpoint, &message, connection, request.integrityKey,
                                          request.integrityKeyLength, requestInfo, status);
        if (!sent)
            RuxIceRequestInfoClear(requestInfo);
    }
    RuxStunMessageDestruct(&message);
    return sent;
}

// The peer's reason phrase is outside text: it reaches the log escaped.
void LogErrorResponse(const RuxStunErrorCode* error)
{
    if (!error)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                     "Received STUN error response with no error code attribute");
        return;
    }
    if (!RuxLogIsEnabled(RUX_LOG_WARNING, Category()))
        return;
    const RuxDataBuffer* reason = RuxStunErrorCodeGetReason(error);
    char text[4 * 128 + 1];
    RuxTextEscapeForLog(RuxDataBufferGetDataConst(reason), RuxDataBufferGetLength(reason), text,
                        sizeof text);
    RUX_LOG(RUX_LOG_WARNING, Category(), "Received STUN error response: %d %s.",
            static_cast<int>(RuxStunErrorCodeGetCode(error)), text);
}
}  // namespace

bool SendServerBindingRequest(RuxIceMediaStream* s, RuxIceLocalCandidate* cand,
                              RuxIceStunRequestType requestType,
                              RuxStunEndpointRequestStatus* status)
{
    RUX_ASSERT(RuxIceLocalCandidateGetType(cand) == RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive);
    cand->u.srflx.requestInfo.u.cand = cand;
    const RuxStunBindingRequestDescription request;
    return SendBindingRequest(&cand->u.srflx.base->u.host.stunEndpoint,
                              cand->u.srflx.stunServerConnection, &cand->u.srflx.requestInfo,
                              requestType, request, RuxIceMediaStreamGetAllocator(s), status);
}

void LogServerRequestNotSent(const char* what, RuxStunEndpointRequestStatus status)
{
    if (status == RUX_STUN_ENDPOINT_REQUEST_STATUS_NetworkError)
        RUX_LOG(RUX_LOG_INFO, Category(), "Could not send binding %s to STUN server: network error",
                what);
    else
        RUX_LOG(RUX_LOG_ERROR, Category(), "Could not send binding %s to STUN server: status %s",
                what, RuxStunEndpointRequestStatusGetName(status));
}

void LogServerRequestEnd(RuxIceMediaStream* s, const RuxIceLocalCandidate* cand, const char* what,
                         const char* how)
{
    RUX_LOG(RUX_LOG_DEBUG, Category(), "%s for candidate %s of component %lu of stream %p %s", what,
            RuxIceLocalCandidateGetFoundation(cand), Ul(cand->componentNum), static_cast<void*>(s),
            how);
}

bool SendPeerCheckRequest(RuxIceMediaStream* s, RuxIceCandidatePair* pair,
                          RuxIceStunRequestType requestType, bool useCandidate,
                          RuxStunEndpointRequestStatus* status)
{
    *status = RUX_STUN_ENDPOINT_REQUEST_STATUS_NotSent;
    RuxAllocator* allocator = RuxIceMediaStreamGetAllocator(s);
    RuxString username;
    if (!RuxStringConstructFormatted(&username, allocator, "%s:%s", RuxStringCStr(&s->remoteUfrag),
                                     RuxStringCStr(&s->session->localUfrag)))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "Could not construct ICE username for the request of %s/%s of component %lu of "
                "stream %p",
                RuxIceLocalCandidateGetFoundation(pair->localCandidate),
                RemoteFoundation(pair->remoteCandidate), Ul(pair->localCandidate->componentNum),
                static_cast<void*>(s));
        return false;
    }
    RuxStunBindingRequestDescription request;
    request.username = BytesOfString(&username);
    request.usernameLength = RuxStringLength(&username);
    request.havePriority = true;
    request.priority = CheckRequestPriority(s, pair);
    request.useCandidate = useCandidate;
    request.role = s->controlling ? RUX_STUN_ICE_ROLE_Controlling : RUX_STUN_ICE_ROLE_Controlled;
    request.tieBreaker = s->session->tieBreaker;
    request.integrityKey = BytesOfString(&s->remotePassword);
    request.integrityKeyLength = RuxStringLength(&s->remotePassword);
    pair->requestInfo.u.candPair = pair;
    const bool sent =
        SendBindingRequest(&pair->localCandidate->u.host.stunEndpoint, pair->remotePeerConnection,
                           &pair->requestInfo, requestType, request, allocator, status);
    RuxStringDestruct(&username);
    return sent;
}

void SendErrorResponse(RuxIceMediaStream* s, RuxIceLocalCandidate* cand,
                       const RuxStunMessage* request, RuxStunConnection* connection,
                       const char* sourceText, const char* transactionIdText, uint16_t code,
                       const char* reason, const RuxStunAttribute* extra, const RuxString* password)
{
    RUX_ASSERT(RuxIceLocalCandidateGetType(cand) == RUX_TRANSPORT_ADDRESS_TYPE_Host);
    RuxStunMessage response;
    if (!RuxStunMessageConstructErrorResponse(
            &response, request, code, reason, extra, password ? BytesOfString(password) : nullptr,
            password ? RuxStringLength(password) : 0, RuxIceMediaStreamGetAllocator(s)))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Error constructing STUN error response");
        return;
    }
    const RuxStunErrorCode* error =
        RuxStunAttributeGetErrorCode(RuxVector_RuxStunAttributeAtConst(&response.attributes, 0));
    const RuxDataBuffer* reasonBytes = RuxStunErrorCodeGetReason(error);
    // Anyone who reaches the candidate may send requests that fail: once a second with the count.
    RUX_LOG_LIMITED_BY(
        &s->rejectLog, RUX_LOG_INFO, Category(),
        "IceMediaStream %p, IceCandidate %p: rejecting message from %s with transaction ID "
        "%s: %d %.*s.",
        static_cast<void*>(s), static_cast<void*>(cand), sourceText, transactionIdText,
        static_cast<int>(code), static_cast<int>(RuxDataBufferGetLength(reasonBytes)),
        reinterpret_cast<const char*>(RuxDataBufferGetDataConst(reasonBytes)));
    if (!RuxStunEndpointSendResponse(&cand->u.host.stunEndpoint, &response, connection, false))
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Error sending STUN error response");
    RuxStunMessageDestruct(&response);
}

bool SendBindingResponse(RuxIceMediaStream* s, RuxIceLocalCandidate* cand,
                         const RuxStunMessage* request, RuxStunConnection* connection,
                         const char* sourceText, const char* transactionIdText,
                         const RuxSocketAddress* mappedAddress, const RuxString* password)
{
    RUX_ASSERT(RuxIceLocalCandidateGetType(cand) == RUX_TRANSPORT_ADDRESS_TYPE_Host);
    RuxStunMessage response;
    if (!RuxStunMessageConstructBindingResponse(
            &response, request, mappedAddress, password ? BytesOfString(password) : nullptr,
            password ? RuxStringLength(password) : 0, RuxIceMediaStreamGetAllocator(s)))
    {
        SendErrorResponse(s, cand, request, connection, sourceText, transactionIdText, 500, nullptr,
                          nullptr, password);
        return false;
    }
    const bool sent =
        RuxStunEndpointSendResponse(&cand->u.host.stunEndpoint, &response, connection, false);
    RuxStunMessageDestruct(&response);
    if (!sent)
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Error sending STUN binding response");
    return sent;
}

bool SendBindingIndication(RuxIceMediaStream* s, RuxStunEndpoint* endpoint,
                           RuxStunConnection* connection, const RuxSocketAddress* address)
{
    RuxStunMessage indication;
    if (!RuxStunMessageConstructBindingIndication(&indication, address,
                                                  RuxIceMediaStreamGetAllocator(s)))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Could not construct STUN binding indication");
        return false;
    }
    const bool sent = RuxStunEndpointSendIndication(endpoint, &indication, connection);
    RuxStunMessageDestruct(&indication);
    if (!sent)
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Error sending STUN binding indication");
    return sent;
}

bool ParseBindingResponse(RuxIceMediaStream*, const RuxStunMessage* message,
                          RuxSocketAddress* mappedAddress)
{
    RuxStunBindingResponseReading reading;
    RuxStunMessageReadBindingResponse(message, &reading);
    if (reading.severalMapped)
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                     "Received response had multiple mapped addresses");
    switch (reading.result)
    {
        case RUX_STUN_BINDING_RESPONSE_Mapped:
            RuxSocketAddressConstructCopy(mappedAddress, reading.mapped);
            return true;
        case RUX_STUN_BINDING_RESPONSE_NotBinding:
            RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "Received response not a binding response");
            return false;
        case RUX_STUN_BINDING_RESPONSE_ErrorResponse:
            LogErrorResponse(reading.error);
            return false;
        case RUX_STUN_BINDING_RESPONSE_NotResponse:
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "Received response's STUN message class 0x%04x not SuccessResponse or "
                    "ErrorResponse",
                    static_cast<unsigned>(RuxStunMessageGetClass(message)));
            return false;
        case RUX_STUN_BINDING_RESPONSE_UnsupportedAttribute:
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "Received binding response included unsupported non-optional attribute 0x%04x",
                    static_cast<unsigned>(reading.unsupported));
            return false;
        case RUX_STUN_BINDING_RESPONSE_NoMappedAddress:
            break;
    }
    RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                 "Received response did not contain a mapped addresses");
    return false;
}
}  // namespace rux::ice
