#pragma once
// Binding transactions as ICE and server-reflexive discovery use them: a request built from a
// description of what it carries, the success and error responses and the indication that answer
// or keep a binding, and the reading of a Binding response down to its mapped address. Callers
// describe messages; only this module and RuxStunMessage know attribute numbers and order.
//
// Memory and failure as in RuxStunMessage: messages live in the caller's storage, constructors
// answer null and leave nothing allocated. Nothing here is locked.

#include "RuxStunMessage.h"

// The RFC 3489 address attributes that older servers still put in a Binding response. Their values
// are not parsed: they say nothing about the mapping the response reports.
enum : uint16_t
{
    RUX_STUN_ATTRIBUTE_TYPE_ResponseAddress = 0x0002,
    RUX_STUN_ATTRIBUTE_TYPE_ChangeRequest = 0x0003,
    RUX_STUN_ATTRIBUTE_TYPE_SourceAddress = 0x0004,
    RUX_STUN_ATTRIBUTE_TYPE_ChangedAddress = 0x0005,
};

// The ICE role attribute a request carries (with the agent's tie-breaker).
enum RuxStunIceRole : int32_t
{
    RUX_STUN_ICE_ROLE_None = 0,
    RUX_STUN_ICE_ROLE_Controlling = 1,  // ICE-CONTROLLING
    RUX_STUN_ICE_ROLE_Controlled = 2,   // ICE-CONTROLLED
};

// What a Binding request carries. The attributes go in this order: USERNAME, PRIORITY,
// USE-CANDIDATE, the role, MESSAGE-INTEGRITY.
struct RuxStunBindingRequestDescription
{
    const uint8_t* username = nullptr;  // USERNAME with these bytes (null: none)
    size_t usernameLength = 0;
    bool havePriority = false;  // PRIORITY
    uint32_t priority = 0;
    bool useCandidate = false;  // USE-CANDIDATE
    RuxStunIceRole role = RUX_STUN_ICE_ROLE_None;
    uint64_t tieBreaker = 0;
    const uint8_t* integrityKey = nullptr;  // MESSAGE-INTEGRITY keyed with these bytes (0: none)
    size_t integrityKeyLength = 0;
};

// A Binding request with a fresh transaction id, carrying what the description names.
RuxStunMessage* RuxStunMessageConstructBindingRequest(
    RuxStunMessage* m, const RuxStunBindingRequestDescription* description,
    RuxAllocator* allocator);
// The success response to a Binding request: XOR-MAPPED-ADDRESS of mapped, then MESSAGE-INTEGRITY
// keyed with key when keyLength > 0.
RuxStunMessage* RuxStunMessageConstructBindingResponse(RuxStunMessage* m,
                                                       const RuxStunMessage* request,
                                                       const RuxSocketAddress* mapped,
                                                       const uint8_t* key, size_t keyLength,
                                                       RuxAllocator* allocator);
// The error response to a request: ERROR-CODE (reason null: the code's default reason), extra
// (null: none; UNKNOWN-ATTRIBUTES for 420), then MESSAGE-INTEGRITY keyed with key when keyLength >
// 0.
RuxStunMessage* RuxStunMessageConstructErrorResponse(
    RuxStunMessage* m, const RuxStunMessage* request, uint16_t code, const char* reason,
    const RuxStunAttribute* extra, const uint8_t* key, size_t keyLength, RuxAllocator* allocator);
// A Binding indication with XOR-MAPPED-ADDRESS of mapped (keeps a binding alive).
RuxStunMessage* RuxStunMessageConstructBindingIndication(RuxStunMessage* m,
                                                         const RuxSocketAddress* mapped,
                                                         RuxAllocator* allocator);

// What a received Binding response says.
enum RuxStunBindingResponseResult : int32_t
{
    RUX_STUN_BINDING_RESPONSE_Mapped = 0,                // mapped is the reported address
    RUX_STUN_BINDING_RESPONSE_NotBinding = 1,            // another method
    RUX_STUN_BINDING_RESPONSE_ErrorResponse = 2,         // error: its ERROR-CODE (null: none)
    RUX_STUN_BINDING_RESPONSE_NotResponse = 3,           // a request or indication
    RUX_STUN_BINDING_RESPONSE_UnsupportedAttribute = 4,  // unsupported: a mandatory unknown type
    RUX_STUN_BINDING_RESPONSE_NoMappedAddress = 5,
};

struct RuxStunBindingResponseReading
{
    RuxStunBindingResponseResult result;
    const RuxSocketAddress* mapped;  // the last MAPPED-ADDRESS or XOR-MAPPED-ADDRESS; a view
    bool severalMapped;              // more than one address attribute came
    const RuxStunErrorCode* error;   // a view into the message
    RuxStunAttributeType unsupported;
};

// Reads a parsed response; the views stay valid as long as the message.
void RuxStunMessageReadBindingResponse(const RuxStunMessage* m, RuxStunBindingResponseReading* out);
