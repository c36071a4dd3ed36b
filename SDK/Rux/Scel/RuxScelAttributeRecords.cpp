#include "RuxScelAttributeRecords.h"

RuxScelConnectionAttributes_* RuxScelConnectionAttributesConstruct(
    RuxScelConnectionAttributes_* attributes, RuxUint id, const char* type, RuxScelProfile profile,
    RuxAllocator* allocator)
{
    if (!attributes || !type || !RuxStringConstructCStr(&attributes->type, type, allocator))
        return nullptr;
    attributes->id = id;
    attributes->profile = profile;
    attributes->presence_ = 0;
    return attributes;
}

void RuxScelConnectionAttributesDestruct(RuxScelConnectionAttributes_* attributes)
{
    RuxStringDestruct(&attributes->type);
    RuxXsdDestructOptional(&attributes->unparsedAttr, attributes->presence_, 0x1u);
    attributes->presence_ = 0;
}

RuxScelComponentAttributes_* RuxScelComponentAttributesConstruct(
    RuxScelComponentAttributes_* attributes, const char* type, RuxAllocator* allocator)
{
    if (!attributes || !type || !RuxStringConstructCStr(&attributes->type, type, allocator))
        return nullptr;
    attributes->presence_ = 0;
    return attributes;
}

void RuxScelComponentAttributesDestruct(RuxScelComponentAttributes_* attributes)
{
    RuxStringDestruct(&attributes->type);
    RuxXsdDestructOptional(&attributes->unparsedAttr, attributes->presence_, 0x1u);
    attributes->presence_ = 0;
}

RuxScelAddressAttributes_* RuxScelAddressAttributesConstruct(RuxScelAddressAttributes_* attributes,
                                                             RuxAllocator*)
{
    if (attributes)
        attributes->presence_ = 0;
    return attributes;
}

RuxScelAddressAttributes_* RuxScelAddressAttributesConstructDefault(
    RuxScelAddressAttributes_* attributes, RuxAllocator* allocator)
{
    return RuxScelAddressAttributesConstruct(attributes, allocator);
}

void RuxScelAddressAttributesDestruct(RuxScelAddressAttributes_* a)
{
    RuxXsdDestructOptional(&a->foundation, a->presence_, 0x1u);
    RuxXsdDestructOptional(&a->transport, a->presence_, 0x2u);
    RuxXsdDestructOptional(&a->type, a->presence_, 0x8u);
    RuxXsdDestructOptional(&a->related, a->presence_, 0x10u);
    RuxXsdDestructOptional(&a->unparsedAttr, a->presence_, 0x80u);
    a->presence_ = 0;
}

RuxScelRtpExtensionHeaderAttributes_* RuxScelRtpExtensionHeaderAttributesConstruct(
    RuxScelRtpExtensionHeaderAttributes_* attributes, RuxAllocator*)
{
    if (attributes)
        attributes->presence_ = 0;
    return attributes;
}

RuxScelRtpExtensionHeaderAttributes_* RuxScelRtpExtensionHeaderAttributesConstructDefault(
    RuxScelRtpExtensionHeaderAttributes_* attributes, RuxAllocator* allocator)
{
    return RuxScelRtpExtensionHeaderAttributesConstruct(attributes, allocator);
}

void RuxScelRtpExtensionHeaderAttributesDestruct(RuxScelRtpExtensionHeaderAttributes_* attributes)
{
    RuxXsdDestructOptional(&attributes->unparsedAttr, attributes->presence_, 0x2u);
    attributes->presence_ = 0;
}
