/*
 * Builds whole Binding requests, responses and indications in the caller's storage, and sorts a
 * received message into a mapped address or the reason why there is none. Each builder first
 * constructs the bare message, then appends attributes through helpers that stop at the first
 * failure, and ends in KeptIf, which turns a half-built message into null. Integrity goes last
 * because its HMAC covers what precedes it. The reader allocates nothing: it hands out pointers
 * into the message, which must outlive them.
 */
#include "RuxStunBinding.h"

#include <cstring>

namespace
{
// Builds an attribute with make and appends it; false when either step fails.
template <typename Make>
bool Add(RuxStunMessage* m, Make make)
{
    RuxStunAttribute attribute;
    if (!make(&attribute))
        return false;
    const bool added = RuxStunMessageAddAttribute(m, &attribute);
    // Runs whether or not the append worked: the local attribute is released here either way, so
    // the message must not lean on it afterwards.
    RuxStunAttributeDestruct(&attribute);
    return added;
}

bool AddXorMapped(RuxStunMessage* m, const RuxSocketAddress* mapped, RuxAllocator* allocator)
{
    return Add(m,
               [&](RuxStunAttribute* a)
               {
                   return RuxStunAttributeConstructXorMappedAddress(
                       a, mapped, RuxStunMessageGetTransactionId(m), allocator);
               });
}

bool AddIntegrity(RuxStunMessage* m, const uint8_t* key, size_t keyLength, RuxAllocator* allocator)
{
    // A zero keyLength succeeds before key is looked at, so key may be null then.
    return keyLength == 0 || RuxStunMessageAddMessageIntegrity(m, key, keyLength, false, allocator);
}

bool AddRequestAttributes(RuxStunMessage* m, const RuxStunBindingRequestDescription& d,
                          RuxAllocator* allocator)
{
    // The pointer decides, not the length: a non-null username of length 0 still adds an
    // attribute.
    if (d.username && !Add(m,
                           [&](RuxStunAttribute* a) {
                               return RuxStunAttributeConstructUsername(
                                   a, d.username, d.usernameLength, allocator);
                           }))
        return false;
    if (d.havePriority &&
        !Add(m, [&](RuxStunAttribute* a)
             { return RuxStunAttributeConstructPriority(a, d.priority, allocator); }))
        return false;
    if (d.useCandidate && !Add(m, [&](RuxStunAttribute* a)
                               { return RuxStunAttributeConstructUseCandidate(a, allocator); }))
        return false;
    // With role None neither role test matches and the tie-breaker is ignored.
    if (d.role == RUX_STUN_ICE_ROLE_Controlling &&
        !Add(m, [&](RuxStunAttribute* a)
             { return RuxStunAttributeConstructIceControlling(a, d.tieBreaker, allocator); }))
        return false;
    if (d.role == RUX_STUN_ICE_ROLE_Controlled &&
        !Add(m, [&](RuxStunAttribute* a)
             { return RuxStunAttributeConstructIceControlled(a, d.tieBreaker, allocator); }))
        return false;
    return AddIntegrity(m, d.integrityKey, d.integrityKeyLength, allocator);
}

// Keeps the message when built, destructs it otherwise.
RuxStunMessage* KeptIf(RuxStunMessage* m, bool built)
{
    if (built)
        return m;
    // Attributes added before the failure go with the message, so a caller that gets null has
    // nothing to destruct.
    RuxStunMessageDestruct(m);
    return nullptr;
}

// Tells whether the reader may pass over an attribute it does not use. The listed types lie in the
// mandatory range below 0x8000 and have to be named; the rest is left to the range test, so 0x8022
// passes and 0x0030 does not. USERNAME (0x0006) is not listed either and therefore counts as
// unsupported in a success response.
bool SaysNothingAboutTheMapping(RuxStunAttributeType type)
{
    switch (type)
    {
        case RUX_STUN_ATTRIBUTE_TYPE_MessageIntegrity:
        case RUX_STUN_ATTRIBUTE_TYPE_ResponseAddress:
        case RUX_STUN_ATTRIBUTE_TYPE_ChangeRequest:
        case RUX_STUN_ATTRIBUTE_TYPE_SourceAddress:
        case RUX_STUN_ATTRIBUTE_TYPE_ChangedAddress:
        case RUX_STUN_ATTRIBUTE_TYPE_UnknownAttributes:
            return true;
        default:
            return RuxStunAttributeTypeIsComprehensionOptional(type);
    }
}

const RuxStunErrorCode* FirstErrorCode(const RuxVector_RuxStunAttribute* attributes)
{
    const size_t count = RuxVector_RuxStunAttributeSize(attributes);
    for (size_t i = 0; i < count; ++i)
    {
        const RuxStunErrorCode* error =
            RuxStunAttributeGetErrorCode(RuxVector_RuxStunAttributeAtConst(attributes, i));
        if (error)
            return error;
    }
    return nullptr;
}
}  // namespace

RuxStunMessage* RuxStunMessageConstructBindingRequest(
    RuxStunMessage* m, const RuxStunBindingRequestDescription* description, RuxAllocator* allocator)
{
    if (!RuxStunMessageConstruct(m, RUX_STUN_METHOD_Binding, RUX_STUN_MESSAGE_CLASS_Request,
                                 allocator))
        return nullptr;
    return KeptIf(m, AddRequestAttributes(m, *description, allocator));
}

RuxStunMessage* RuxStunMessageConstructBindingResponse(RuxStunMessage* m,
                                                       const RuxStunMessage* request,
                                                       const RuxSocketAddress* mapped,
                                                       const uint8_t* key, size_t keyLength,
                                                       RuxAllocator* allocator)
{
    if (!RuxStunMessageConstructResponse(m, RUX_STUN_MESSAGE_CLASS_SuccessResponse, request,
                                         allocator))
        return nullptr;
    return KeptIf(m,
                  AddXorMapped(m, mapped, allocator) && AddIntegrity(m, key, keyLength, allocator));
}

RuxStunMessage* RuxStunMessageConstructErrorResponse(
    RuxStunMessage* m, const RuxStunMessage* request, uint16_t code, const char* reason,
    const RuxStunAttribute* extra, const uint8_t* key, size_t keyLength, RuxAllocator* allocator)
{
    if (!RuxStunMessageConstructResponse(m, RUX_STUN_MESSAGE_CLASS_ErrorResponse, request,
                                         allocator))
        return nullptr;
    // The length argument of -1 leaves the reason's length to be taken from the string itself. The
    // steps are joined by &&, so a failed ERROR-CODE adds neither extra nor the integrity
    // attribute, and KeptIf discards the message.
    const bool built = Add(m,
                           [&](RuxStunAttribute* a)
                           {
                               return RuxStunAttributeConstructErrorCode(
                                   a, code, reason, static_cast<size_t>(-1), allocator);
                           }) &&
                       (!extra || RuxStunMessageAddAttribute(m, extra)) &&
                       AddIntegrity(m, key, keyLength, allocator);
    return KeptIf(m, built);
}

RuxStunMessage* RuxStunMessageConstructBindingIndication(RuxStunMessage* m,
                                                         const RuxSocketAddress* mapped,
                                                         RuxAllocator* allocator)
{
    if (!RuxStunMessageConstruct(m, RUX_STUN_METHOD_Binding, RUX_STUN_MESSAGE_CLASS_Indication,
                                 allocator))
        return nullptr;
    return KeptIf(m, AddXorMapped(m, mapped, allocator));
}

void RuxStunMessageReadBindingResponse(const RuxStunMessage* m, RuxStunBindingResponseReading* out)
{
    *out =
        RuxStunBindingResponseReading{RUX_STUN_BINDING_RESPONSE_Mapped, nullptr, false, nullptr, 0};
    const RuxVector_RuxStunAttribute* attributes = RuxStunMessageGetAttributes(m);
    const uint16_t messageClass = RuxStunMessageGetClass(m);
    // Method is tested before class, so an error response of another method reads as NotBinding
    // and its ERROR-CODE is not looked up.
    if (RuxStunMessageGetMethod(m) != RUX_STUN_METHOD_Binding)
    {
        out->result = RUX_STUN_BINDING_RESPONSE_NotBinding;
        return;
    }
    if (messageClass == RUX_STUN_MESSAGE_CLASS_ErrorResponse)
    {
        out->result = RUX_STUN_BINDING_RESPONSE_ErrorResponse;
        out->error = FirstErrorCode(attributes);
        return;
    }
    if (messageClass != RUX_STUN_MESSAGE_CLASS_SuccessResponse)
    {
        out->result = RUX_STUN_BINDING_RESPONSE_NotResponse;
        return;
    }
    const size_t count = RuxVector_RuxStunAttributeSize(attributes);
    for (size_t i = 0; i < count; ++i)
    {
        const RuxStunAttribute* attribute = RuxVector_RuxStunAttributeAtConst(attributes, i);
        const RuxStunAttributeType type = RuxStunAttributeGetType(attribute);
        if (type == RUX_STUN_ATTRIBUTE_TYPE_MappedAddress ||
            type == RUX_STUN_ATTRIBUTE_TYPE_XorMappedAddress)
        {
            // Evaluated before mapped is overwritten: false at the first address, true from the
            // second on, while mapped moves to the latest one.
            out->severalMapped = out->severalMapped || out->mapped;
            out->mapped = RuxStunAttributeGetSocketAddress(attribute);
        }
        else if (!SaysNothingAboutTheMapping(type))
        {
            // Reading ends at once, and mapped keeps an address met earlier. Callers must
            // therefore go by result, not by a non-null mapped.
            out->result = RUX_STUN_BINDING_RESPONSE_UnsupportedAttribute;
            out->unsupported = type;
            return;
        }
    }
    if (!out->mapped)
        out->result = RUX_STUN_BINDING_RESPONSE_NoMappedAddress;
}
