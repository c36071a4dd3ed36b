#pragma once
// A transport address: a socket address bound to a transport plug-in, with the optional attributes
// that ICE and the session descriptions attach to it (candidate type, foundation, priority, related
// address, TCP connection mode, state, local port range, default flag) and opaque data owned by the
// plug-in. A value in storage its owner provides; it refers to its transport (not owned) and must
// be destructed before that transport goes. Plug-in data is made and freed only through the
// transport's CopyPlugInData/FreePlugInData slots.
//
// Every getter of an optional member answers null (or the documented default) while the member is
// absent. Not locked: an address is not shared while it is changed.

#include "RuxSocketAddress.h"
#include "RuxString.h"
#include "RuxTransportAddressInline.h"
#include "RuxTransportPlugIn.h"
#include "RuxValueOps.h"
#include "RuxVector.h"

// TCP connection modes carried by session descriptions.
enum
{
    RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE = 1,   // "act"
    RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_PASSIVE = 2,  // "pass"
    RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_SO = 3,       // "so"
};

// Candidate types.
enum
{
    RUX_TRANSPORT_ADDRESS_TYPE_HOST = 1,   // "host"
    RUX_TRANSPORT_ADDRESS_TYPE_SRFLX = 2,  // "srflx"
    RUX_TRANSPORT_ADDRESS_TYPE_PRFLX = 3,  // "prflx"
    RUX_TRANSPORT_ADDRESS_TYPE_RELAY = 4,  // "relay"
};

// States.
enum
{
    RUX_TRANSPORT_ADDRESS_STATE_VALID = 1,      // "valid"
    RUX_TRANSPORT_ADDRESS_STATE_PENDING = 2,    // "pending"
    RUX_TRANSPORT_ADDRESS_STATE_INVALID = 3,    // "invalid"
    RUX_TRANSPORT_ADDRESS_STATE_DUPLICATE = 4,  // "duplicate"
};

// Presence bits, from the lowest.
enum : uint16_t
{
    RUX_TRANSPORT_ADDRESS_HAS_ADDRESS = 1u << 0,
    RUX_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE = 1u << 1,
    RUX_TRANSPORT_ADDRESS_HAS_FOUNDATION = 1u << 2,
    RUX_TRANSPORT_ADDRESS_HAS_PRIORITY = 1u << 3,
    RUX_TRANSPORT_ADDRESS_HAS_TYPE = 1u << 4,
    RUX_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS = 1u << 5,
    RUX_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA = 1u << 6,
    RUX_TRANSPORT_ADDRESS_HAS_MIN_PORT = 1u << 7,
    RUX_TRANSPORT_ADDRESS_HAS_MAX_PORT = 1u << 8,
    RUX_TRANSPORT_ADDRESS_IS_DEFAULT = 1u << 9,
};

struct RuxTransportAddress
{
    RuxTransport* transport;  // not owned
    RuxSocketAddress address;
    int32_t connectionMode;
    RuxString foundation;
    uint32_t priority;
    int32_t type;
    RuxSocketAddress relatedAddress;
    void* plugInData;
    int32_t state;
    uint16_t minPort;  // lowest local port a transport may bind for a socket made from this address
    uint16_t maxPort;  // highest such port
    uint16_t presence;
};

// Construction. Base: the transport, nothing present, ports 0-65535 (both present), state valid.
RuxTransportAddress* RuxTransportAddressConstructBase(RuxTransportAddress* t,
                                                      RuxTransport* transport);
// Base, then the transport's InitAddress slot; null (nothing to release) when that fails.
RuxTransportAddress* RuxTransportAddressConstructDefault(RuxTransportAddress* t,
                                                         RuxTransport* transport);
// Base, then the AddressFromSocketAddress slot, or a plain copy of the socket address.
RuxTransportAddress* RuxTransportAddressConstructFromSocketAddress(RuxTransportAddress* t,
                                                                   RuxTransport* transport,
                                                                   const RuxSocketAddress* address);
// Base, then the AddressFromString slot; without it, length 0 gives no socket address and any other
// text must be a whole socket address.
RuxTransportAddress* RuxTransportAddressConstructFromString(RuxTransportAddress* t,
                                                            RuxTransport* transport,
                                                            const char* text, size_t length);
// Null (t left empty) when a member cannot be copied.
RuxTransportAddress* RuxTransportAddressConstructCopy(RuxTransportAddress* t,
                                                      const RuxTransportAddress* other);
// t itself for self-assignment; otherwise destruct and copy (null, t empty, on failure).
RuxTransportAddress* RuxTransportAddressAssign(RuxTransportAddress* t,
                                               const RuxTransportAddress* other);
// Frees plug-in data through FreePlugInData, then the other members.
void RuxTransportAddressDestruct(RuxTransportAddress* t);
bool RuxTransportAddressSwap(RuxTransportAddress* a, RuxTransportAddress* b);

RuxTransport* RuxTransportAddressGetTransport(const RuxTransportAddress* t);

// Optional members: getter (null when absent), setter (true), clear (true).
const RuxSocketAddress* RuxTransportAddressGetAddress(const RuxTransportAddress* t);
bool RuxTransportAddressSetAddress(RuxTransportAddress* t, const RuxSocketAddress* address);
bool RuxTransportAddressClearAddress(RuxTransportAddress* t);
const int32_t* RuxTransportAddressGetConnectionMode(const RuxTransportAddress* t);
bool RuxTransportAddressSetConnectionMode(RuxTransportAddress* t, int32_t mode);
bool RuxTransportAddressClearConnectionMode(RuxTransportAddress* t);
const RuxString* RuxTransportAddressGetFoundation(const RuxTransportAddress* t);
// Assigns into a present foundation of the same allocator, else builds a new one; false (foundation
// absent) when memory runs out.
bool RuxTransportAddressSetFoundationCStr(RuxTransportAddress* t, const char* text,
                                          RuxAllocator* allocator);
bool RuxTransportAddressClearFoundation(RuxTransportAddress* t);
const uint32_t* RuxTransportAddressGetPriority(const RuxTransportAddress* t);
bool RuxTransportAddressSetPriority(RuxTransportAddress* t, uint32_t priority);
bool RuxTransportAddressClearPriority(RuxTransportAddress* t);
const int32_t* RuxTransportAddressGetType(const RuxTransportAddress* t);
bool RuxTransportAddressSetType(RuxTransportAddress* t, int32_t type);
bool RuxTransportAddressClearType(RuxTransportAddress* t);
const RuxSocketAddress* RuxTransportAddressGetRelatedAddress(const RuxTransportAddress* t);
bool RuxTransportAddressSetRelatedAddress(RuxTransportAddress* t, const RuxSocketAddress* address);
bool RuxTransportAddressClearRelatedAddress(RuxTransportAddress* t);
// The data pointer itself, null when absent. Set frees the old data through FreePlugInData first.
void* RuxTransportAddressGetPlugInData(const RuxTransportAddress* t);
bool RuxTransportAddressSetPlugInData(RuxTransportAddress* t, void* data);
bool RuxTransportAddressClearPlugInData(RuxTransportAddress* t);

int32_t RuxTransportAddressGetState(const RuxTransportAddress* t);
void RuxTransportAddressSetState(RuxTransportAddress* t, int32_t state);
bool RuxTransportAddressIsDefault(const RuxTransportAddress* t);
void RuxTransportAddressSetDefault(RuxTransportAddress* t, RuxBool isDefault);
uint16_t RuxTransportAddressGetMinPort(const RuxTransportAddress* t);  // 0 when absent
void RuxTransportAddressSetMinPort(RuxTransportAddress* t, uint16_t port);
int32_t RuxTransportAddressGetMaxPort(const RuxTransportAddress* t);  // -1 when absent
void RuxTransportAddressSetMaxPort(RuxTransportAddress* t, uint16_t port);

// The AddressToString slot's text, else the socket address text, else "" (answer 0). Answers the
// full length; the output is cut to size.
size_t RuxTransportAddressToString(const RuxTransportAddress* t, char* buffer, size_t size);

// Names. The get-string forms end the program for a value outside their table; the from-string
// forms ignore letter case and answer false for any other text.
const char* RuxTransportAddressConnectionModeGetString(int32_t mode);
bool RuxTransportAddressConnectionModeFromString(const char* text, int32_t* mode);
const char* RuxTransportAddressTypeGetString(int32_t type);
bool RuxTransportAddressTypeFromString(const char* text, int32_t* type);
const char* RuxTransportAddressStateGetString(int32_t state);

RUX_VALUE_OPS(RuxTransportAddress);
RUX_VECTOR_INSTANCE(RuxTransportAddress);

// Null for an empty vector, the only element, else the first marked default, else the first.
RuxTransportAddress* RuxTransportAddressListGetDefault(RuxVector_RuxTransportAddress* addresses);
