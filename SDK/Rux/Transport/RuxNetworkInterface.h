#pragma once
// The machine's network interfaces: one entry per interface address (IPv4 or IPv6), plus one
// address-less entry for each interface that has no such address, with the hardware address and
// the kind of the interface. ICE makes its host candidates from this list; the interface manager
// (RuxNetworkInterfaceManager.h) watches it for changes.
//
// Entries are plain values in storage their owner provides (the name is a RuxString from the
// allocator given to the enumeration). Nothing here is locked; enumeration may run on any thread.
// Messages use the category "RuxTransport".

#include "RuxAllocator.h"
#include "RuxSocketAddress.h"
#include "RuxString.h"
#include "RuxTransportAddress.h"
#include "RuxTypes.h"
#include "RuxValueOps.h"
#include "RuxVector.h"

enum
{
    RUX_NETWORK_INTERFACE_KIND_UNKNOWN = 0,
    RUX_NETWORK_INTERFACE_KIND_ETHERNET = 1,
    RUX_NETWORK_INTERFACE_KIND_WIRELESS = 2,
    RUX_NETWORK_INTERFACE_KIND_OTHER = 3,
    RUX_NETWORK_INTERFACE_KIND_LOOPBACK = 4,
};

#define RUX_NETWORK_INTERFACE_PHYSICAL_ADDRESS_SIZE 8

struct RuxNetworkInterface
{
    RuxString name;            // the system's interface name
    bool hasAddress;           // false: the interface has no IPv4/IPv6 address
    int32_t kind;              // RUX_NETWORK_INTERFACE_KIND_*
    RuxSocketAddress address;  // port 0; 0.0.0.0 without address
    uint8_t physicalAddress[RUX_NETWORK_INTERFACE_PHYSICAL_ADDRESS_SIZE];
    size_t physicalAddressLength;  // 0..8
};

// An entry with the given values (address null: an entry without address). Null when the name
// cannot be copied.
RuxNetworkInterface* RuxNetworkInterfaceConstruct(RuxNetworkInterface* i, const char* name,
                                                  const RuxSocketAddress* address, int32_t kind,
                                                  const uint8_t* physicalAddress,
                                                  size_t physicalAddressLength,
                                                  RuxAllocator* allocator);
RuxNetworkInterface* RuxNetworkInterfaceConstructCopy(RuxNetworkInterface* i,
                                                      const RuxNetworkInterface* other);
RuxNetworkInterface* RuxNetworkInterfaceAssign(RuxNetworkInterface* i,
                                               const RuxNetworkInterface* other);
void RuxNetworkInterfaceDestruct(RuxNetworkInterface* i);
// Name, has-address, kind, address (IP and port) and physical address (length and bytes).
bool RuxNetworkInterfaceEqual(const RuxNetworkInterface* a, const RuxNetworkInterface* b);
// Entries have no order: ends the program ("RUX_FALSE").
bool RuxNetworkInterfaceLess(const RuxNetworkInterface* a, const RuxNetworkInterface* b);

const RuxString* RuxNetworkInterfaceGetName(const RuxNetworkInterface* i);
bool RuxNetworkInterfaceHasAddress(const RuxNetworkInterface* i);
int32_t RuxNetworkInterfaceGetKind(const RuxNetworkInterface* i);
bool RuxNetworkInterfaceIsLoopback(const RuxNetworkInterface* i);
bool RuxNetworkInterfaceIsOther(const RuxNetworkInterface* i);
const RuxSocketAddress* RuxNetworkInterfaceGetAddress(const RuxNetworkInterface* i);
const uint8_t* RuxNetworkInterfaceGetPhysicalAddress(const RuxNetworkInterface* i);
size_t RuxNetworkInterfaceGetPhysicalAddressLength(const RuxNetworkInterface* i);
// Trivial: no address, or a loopback interface. Link-local: an address in fe80::/10.
bool RuxNetworkInterfaceIsTrivial(const RuxNetworkInterface* i);
bool RuxNetworkInterfaceIsLinkLocal(const RuxNetworkInterface* i);

RUX_VALUE_OPS_COPY_SWAP(RuxNetworkInterface);
RUX_VECTOR_INSTANCE(RuxNetworkInterface);

// Fills the (emptied) vector from getifaddrs in the system's order; false, with the vector empty,
// on failure. Names come from the allocator.
bool RuxNetworkInterfaceGetInterfaces(RuxVector_RuxNetworkInterface* interfaces,
                                      RuxAllocator* allocator);

// Filtered comparisons: entries filtered out on either side are skipped; the remaining ones are
// compared in pairs, by address only (NonTrivial forms) or whole (NonLinkLocal).
bool RuxNetworkInterfaceVectorEqualNonTrivial(const RuxVector_RuxNetworkInterface* x,
                                              const RuxVector_RuxNetworkInterface* y);
bool RuxNetworkInterfaceVectorEqualNonLinkLocal(const RuxVector_RuxNetworkInterface* x,
                                                const RuxVector_RuxNetworkInterface* y);
bool RuxNetworkInterfaceVectorEqualNonTrivialNonLinkLocal(const RuxVector_RuxNetworkInterface* x,
                                                          const RuxVector_RuxNetworkInterface* y);

// Appends one host transport address of the transport for every entry that has an address and is
// not loopback. False, with the vector cleared, on any failure.
bool RuxTransportAddressBuildVectorFromNetworkInterfaces(
    RuxVector_RuxTransportAddress* addresses, const RuxVector_RuxNetworkInterface* interfaces,
    RuxTransport* transport);

// Transport init table entry; nothing to set up.
bool RuxNetworkInterfaceInitialize(void);
