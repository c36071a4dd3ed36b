#pragma once
// The ICE module (RFC 5245, full agent, over UDP and TCP with the RFC 6544 connection modes):
// its reference-counted initialisation and log category, and the configuration an application
// gives a session: the static-mapping callback, the static address maps (local address -> the
// public address a NAT maps it to) and the priority layout.
//
// A configuration is a plain value in storage its owner provides; the session keeps its own copy
// (RuxIceMultimediaSessionSetConfiguration), read under the session's lock. The static-mapping
// callback is called by gathering on the thread that starts gathering, with the session's lock
// held: it must answer at once and must not call back into ICE.

#include "RuxAllocator.h"
#include "RuxLog.h"
#include "RuxTransportAddress.h"
#include "RuxValueOps.h"
#include "RuxVector.h"

// Initialises Utils, Os, Transport and Stun, then registers the category "RuxIce"; counted.
bool RuxIceInitialize(void);
void RuxIceUninitialize(void);
// "RuxIce"; -1 before initialisation.
RuxLogCategory RuxIceGetLogCategory(void);

// ---- Static address maps ----

struct RuxIceStaticAddressMap
{
    RuxTransportAddress localAddress;
    RuxTransportAddress mappedAddress;
};

// Copies both addresses; null (nothing left) when a copy fails.
RuxIceStaticAddressMap* RuxIceStaticAddressMapConstruct(RuxIceStaticAddressMap* map,
                                                        const RuxTransportAddress* localAddress,
                                                        const RuxTransportAddress* mappedAddress);
RuxIceStaticAddressMap* RuxIceStaticAddressMapConstructCopy(RuxIceStaticAddressMap* map,
                                                            const RuxIceStaticAddressMap* other);
RuxIceStaticAddressMap* RuxIceStaticAddressMapAssign(RuxIceStaticAddressMap* map,
                                                     const RuxIceStaticAddressMap* other);
void RuxIceStaticAddressMapDestruct(RuxIceStaticAddressMap* map);
// Maps have no order or equality: both end the program.
bool RuxIceStaticAddressMapEqual(const RuxIceStaticAddressMap* a, const RuxIceStaticAddressMap* b);
bool RuxIceStaticAddressMapLess(const RuxIceStaticAddressMap* a, const RuxIceStaticAddressMap* b);
const RuxTransportAddress* RuxIceStaticAddressMapGetLocalAddress(const RuxIceStaticAddressMap* map);
const RuxTransportAddress* RuxIceStaticAddressMapGetMappedAddress(
    const RuxIceStaticAddressMap* map);

RUX_VALUE_OPS_COPY_SWAP(RuxIceStaticAddressMap);
RUX_VECTOR_INSTANCE(RuxIceStaticAddressMap);

// ---- Configuration ----

// Fills mappedAddresses with the public addresses that the local address of a freshly bound socket
// is known to be reachable at; false fails the socket's candidates.
typedef bool (*RuxIceStaticMappingCallback)(const RuxTransportAddress* localAddress,
                                            RuxVector_RuxTransportAddress* mappedAddresses,
                                            void* userData);

struct RuxIceConfiguration
{
    RuxIceStaticMappingCallback staticMappingCallback;  // null: none
    void* staticMappingUserData;
    RuxVector_RuxIceStaticAddressMap staticAddressMaps;
    bool preferInterfaceOrder;  // interface order outranks the candidate type in priorities
};

// Empty: no callback, no maps, default priority layout.
RuxIceConfiguration* RuxIceConfigurationConstruct(RuxIceConfiguration* configuration,
                                                  RuxAllocator* allocator);
// Null (nothing left) when the maps cannot be copied.
RuxIceConfiguration* RuxIceConfigurationConstructCopy(RuxIceConfiguration* configuration,
                                                      const RuxIceConfiguration* other);
// Null, configuration unchanged, when the maps cannot be copied.
RuxIceConfiguration* RuxIceConfigurationAssign(RuxIceConfiguration* configuration,
                                               const RuxIceConfiguration* other);
void RuxIceConfigurationDestruct(RuxIceConfiguration* configuration);
// A null callback removes it.
void RuxIceConfigurationSetStaticMappingCallback(RuxIceConfiguration* configuration,
                                                 RuxIceStaticMappingCallback callback,
                                                 void* userData);
// Replaces the maps by a copy; false (maps unchanged) when memory runs out.
bool RuxIceConfigurationSetStaticAddressMaps(RuxIceConfiguration* configuration,
                                             const RuxVector_RuxIceStaticAddressMap* maps);
const RuxVector_RuxIceStaticAddressMap* RuxIceConfigurationGetStaticAddressMaps(
    const RuxIceConfiguration* configuration);
void RuxIceConfigurationSetPreferInterfaceOrder(RuxIceConfiguration* configuration, bool prefer);
bool RuxIceConfigurationGetPreferInterfaceOrder(const RuxIceConfiguration* configuration);
