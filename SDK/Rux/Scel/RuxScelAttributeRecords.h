#pragma once
// Constructors of the attribute records inside the connection, component, address and
// extension-header records, for code that builds an attribute record on its own before placing it.
// Optional attributes start absent (presence bits clear, nothing constructed); required text
// attributes are copies made with the given allocator. Destruct releases what is held.

#include "RuxScel.h"

// id, type and profile set; unparsedAttr absent. Null when the type cannot be copied.
RuxScelConnectionAttributes_* RuxScelConnectionAttributesConstruct(
    RuxScelConnectionAttributes_* attributes, RuxUint id, const char* type, RuxScelProfile profile,
    RuxAllocator* allocator);
void RuxScelConnectionAttributesDestruct(RuxScelConnectionAttributes_* attributes);

// type set; unparsedAttr absent. Null when the type cannot be copied.
RuxScelComponentAttributes_* RuxScelComponentAttributesConstruct(
    RuxScelComponentAttributes_* attributes, const char* type, RuxAllocator* allocator);
void RuxScelComponentAttributesDestruct(RuxScelComponentAttributes_* attributes);

// Every attribute of an address or an extension header is optional: both constructors only clear
// the presence bits.
RuxScelAddressAttributes_* RuxScelAddressAttributesConstruct(RuxScelAddressAttributes_* attributes,
                                                             RuxAllocator* allocator);
RuxScelAddressAttributes_* RuxScelAddressAttributesConstructDefault(
    RuxScelAddressAttributes_* attributes, RuxAllocator* allocator);
void RuxScelAddressAttributesDestruct(RuxScelAddressAttributes_* attributes);

RuxScelRtpExtensionHeaderAttributes_* RuxScelRtpExtensionHeaderAttributesConstruct(
    RuxScelRtpExtensionHeaderAttributes_* attributes, RuxAllocator* allocator);
RuxScelRtpExtensionHeaderAttributes_* RuxScelRtpExtensionHeaderAttributesConstructDefault(
    RuxScelRtpExtensionHeaderAttributes_* attributes, RuxAllocator* allocator);
void RuxScelRtpExtensionHeaderAttributesDestruct(RuxScelRtpExtensionHeaderAttributes_* attributes);
