/*
 * Manages a transport address whose optional members are governed by bits in one presence word: a
 * getter reports a member only while its bit is set, and members that own resources are
 * constructed and destructed in step with their bits. Constructors begin from a common blank
 * state, then let the transport's plug-in fill the address where it supplies a hook, and undo
 * everything if that fails. Plug-in data is released through the plug-in and must go before the
 * other members, because releasing those clears the whole presence word. Small name tables
 * translate modes, types and states to and from text.
 */
#include "RuxTransportAddress.h"

#include <strings.h>

#include <cstring>

#include "RuxAssert.h"

namespace
{
// In these three tables a name's value is its index plus one, so "act" is 1 and "so" is 3.
// Reordering the names would change the meaning of stored numbers.
constexpr const char* kConnectionModeNames[] = {"act", "pass", "so"};
constexpr const char* kTypeNames[] = {"host", "srflx", "prflx", "relay"};
constexpr const char* kStateNames[] = {"valid", "pending", "invalid", "duplicate"};

bool Has(const RuxTransportAddress* t, uint16_t bit)
{
    return (t->presence & bit) != 0;
}

template <size_t N>
const char* NameOf(const char* const (&names)[N], int32_t value)
{
    // The valid range is 1 to N. Testing for values below 1 first keeps negatives away from the
    // unsigned cast. In the type table, 2 gives "srflx", while 0 and 5 trip the assertion.
    if (value < 1 || static_cast<size_t>(value) > N)
        RUX_ASSERT(RUX_FALSE);
    return names[value - 1];
}

template <size_t N>
bool ValueOf(const char* const (&names)[N], const char* text, int32_t* value)
{
    // The comparison ignores case, so "RELAY" yields 4 from the type table. When nothing matches,
    // the output keeps its previous value, so callers must test the result.
    for (size_t i = 0; i < N; ++i)
    {
        if (strcasecmp(text, names[i]) == 0)
        {
            *value = static_cast<int32_t>(i + 1);
            return true;
        }
    }
    return false;
}

// Releases the members that own something, and every presence bit.
void ReleaseMembers(RuxTransportAddress* t)
{
    if (Has(t, RUX_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS))
        RuxSocketAddressDestruct(&t->relatedAddress);
    if (Has(t, RUX_TRANSPORT_ADDRESS_HAS_FOUNDATION))
        RuxStringDestruct(&t->foundation);
    if (Has(t, RUX_TRANSPORT_ADDRESS_HAS_ADDRESS))
        RuxSocketAddressDestruct(&t->address);
    // Clearing the word makes a second release do nothing. It also drops the plug-in data bit
    // without freeing the data, so FreePlugInData has to run before this function.
    t->presence = 0;
}

void FreePlugInData(RuxTransportAddress* t)
{
    if (!Has(t, RUX_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA))
        return;
    // The hook is optional; without one the pointer is simply dropped. It runs while the data bit
    // and the other members are still in place, and it needs the transport to be alive.
    if (auto slot = t->transport->plugIn->freePlugInData)
        slot(t->transport, t, t->plugInData);
    t->plugInData = nullptr;
    t->presence &= static_cast<uint16_t>(~RUX_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA);
}

// Copies the members that can be copied without the plug-in; false when the foundation cannot.
bool CopyPlainMembers(RuxTransportAddress* t, const RuxTransportAddress* other)
{
    // The caller has already copied the presence bits into the target, so each owning member
    // flagged in the source must be constructed here to match them.
    if (Has(other, RUX_TRANSPORT_ADDRESS_HAS_ADDRESS))
        RuxSocketAddressConstructCopy(&t->address, &other->address);
    // Plain values are copied without looking at their bits, since an unset bit hides whatever
    // number lies beneath.
    t->connectionMode = other->connectionMode;
    if (Has(other, RUX_TRANSPORT_ADDRESS_HAS_FOUNDATION) &&
        !RuxStringConstructCopy(&t->foundation, &other->foundation))
    {
        // The foundation was never constructed, so its bit is removed to stop the caller's
        // ReleaseMembers from destructing it.
        t->presence &= static_cast<uint16_t>(~RUX_TRANSPORT_ADDRESS_HAS_FOUNDATION);
        return false;
    }
    if (Has(other, RUX_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS))
        RuxSocketAddressConstructCopy(&t->relatedAddress, &other->relatedAddress);
    t->priority = other->priority;
    t->type = other->type;
    return true;
}
}  // namespace

RuxTransportAddress* RuxTransportAddressConstructBase(RuxTransportAddress* t,
                                                      RuxTransport* transport)
{
    // The old contents are wiped without being released, so the storage must be fresh or already
    // destructed.
    std::memset(static_cast<void*>(t), 0, sizeof *t);
    t->transport = transport;
    t->minPort = 0;
    t->maxPort = 65535;
    // Both bounds count as present from the start, giving the full port range of 0 to 65535 until
    // a setter narrows it.
    t->presence = RUX_TRANSPORT_ADDRESS_HAS_MIN_PORT | RUX_TRANSPORT_ADDRESS_HAS_MAX_PORT;
    t->state = RUX_TRANSPORT_ADDRESS_STATE_VALID;
    return t;
}

RuxTransportAddress* RuxTransportAddressConstructDefault(RuxTransportAddress* t,
                                                         RuxTransport* transport)
{
    RuxTransportAddressConstructBase(t, transport);
    auto slot = transport->plugIn->initAddress;
    // A transport without this hook gets the blank address as it is. If the hook fails,
    // destruction releases whatever it had already stored and flagged.
    if (slot && !slot(transport, t))
    {
        RuxTransportAddressDestruct(t);
        return nullptr;
    }
    return t;
}

RuxTransportAddress* RuxTransportAddressConstructFromSocketAddress(RuxTransportAddress* t,
                                                                   RuxTransport* transport,
                                                                   const RuxSocketAddress* address)
{
    RuxTransportAddressConstructBase(t, transport);
    // A hook takes over completely: its failure fails the construction, with no fallback to
    // storing the socket address directly.
    if (auto slot = transport->plugIn->addressFromSocketAddress)
    {
        if (slot(transport, t, address))
            return t;
        RuxTransportAddressDestruct(t);
        return nullptr;
    }
    RuxTransportAddressSetAddress(t, address);
    return t;
}

RuxTransportAddress* RuxTransportAddressConstructFromString(RuxTransportAddress* t,
                                                            RuxTransport* transport,
                                                            const char* text, size_t length)
{
    RuxTransportAddressConstructBase(t, transport);
    // When the plug-in parses text, it receives every input, including the empty one handled
    // further down.
    if (auto slot = transport->plugIn->addressFromString)
    {
        if (slot(transport, t, text, length))
            return t;
        RuxTransportAddressDestruct(t);
        return nullptr;
    }
    // Empty text succeeds and leaves the address without a socket address, so
    // RuxTransportAddressGetAddress then returns null.
    if (length == 0)
        return t;
    if (!RuxSocketAddressConstructFromString(&t->address, text, length))
    {
        RuxTransportAddressDestruct(t);
        return nullptr;
    }
    // The bit is set only after parsing succeeds, so the failure path above does not destruct a
    // socket address that was never built.
    t->presence |= RUX_TRANSPORT_ADDRESS_HAS_ADDRESS;
    return t;
}

RuxTransportAddress* RuxTransportAddressConstructCopy(RuxTransportAddress* t,
                                                      const RuxTransportAddress* other)
{
    // The copy is bound to the source's transport, and the same plug-in therefore handles its
    // data.
    RuxTransportAddressConstructBase(t, other->transport);
    // Plug-in data is never shared: the copy holds data only when the plug-in copied it, so that
    // each address frees exactly its own.
    t->presence = other->presence & static_cast<uint16_t>(~RUX_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA);
    if (!CopyPlainMembers(t, other))
    {
        ReleaseMembers(t);
        return nullptr;
    }
    auto copyData = other->transport->plugIn->copyPlugInData;
    // If the source has data but the plug-in offers no copy hook, the copy still succeeds and
    // merely carries no data.
    if (Has(other, RUX_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA) && copyData &&
        !copyData(t->transport, t, other, other->plugInData))
    {
        // The hook may have attached data before reporting failure. That data is freed first,
        // while its presence bit can still be seen.
        FreePlugInData(t);
        ReleaseMembers(t);
        return nullptr;
    }
    // These replace the defaults set by the base constructor. The default flag needs no line of
    // its own because it travelled with the presence bits.
    t->minPort = other->minPort;
    t->maxPort = other->maxPort;
    t->state = other->state;
    return t;
}

RuxTransportAddress* RuxTransportAddressAssign(RuxTransportAddress* t,
                                               const RuxTransportAddress* other)
{
    // Without this test, self-assignment would destruct the source before copying from it.
    if (t == other)
        return t;
    RuxTransportAddressDestruct(t);
    // The old contents are already gone at this point, so a null result means the previous value
    // is lost too.
    return RuxTransportAddressConstructCopy(t, other);
}

void RuxTransportAddressDestruct(RuxTransportAddress* t)
{
    // This order is required: once ReleaseMembers has zeroed the presence word, FreePlugInData
    // would return early and the data would leak.
    FreePlugInData(t);
    ReleaseMembers(t);
}

bool RuxTransportAddressSwap(RuxTransportAddress* a, RuxTransportAddress* b)
{
    // Every member moves bit for bit (the foundation string holds no pointer to itself).
    RuxTransportAddress t;
    // The local is only a carrier for bytes and must not be destructed, as its members belong to b
    // after the last copy. Transport, presence bits and owned members move together, so no
    // allocation or plug-in call is needed.
    std::memcpy(static_cast<void*>(&t), a, sizeof t);
    std::memcpy(static_cast<void*>(a), b, sizeof t);
    std::memcpy(static_cast<void*>(b), &t, sizeof t);
    return true;
}

RuxTransport* RuxTransportAddressGetTransport(const RuxTransportAddress* t)
{
    return t->transport;
}

const RuxSocketAddress* RuxTransportAddressGetAddress(const RuxTransportAddress* t)
{
    // The pointer refers to storage inside the address, so it must not be used after the member is
    // cleared or the address destructed.
    return Has(t, RUX_TRANSPORT_ADDRESS_HAS_ADDRESS) ? &t->address : nullptr;
}

bool RuxTransportAddressSetAddress(RuxTransportAddress* t, const RuxSocketAddress* address)
{
    // Assignment needs a live object and construction needs an empty slot; the bit tells which of
    // the two this is.
    if (Has(t, RUX_TRANSPORT_ADDRESS_HAS_ADDRESS))
        RuxSocketAddressAssign(&t->address, address);
    else
        RuxSocketAddressConstructCopy(&t->address, address);
    t->presence |= RUX_TRANSPORT_ADDRESS_HAS_ADDRESS;
    return true;
}

bool RuxTransportAddressClearAddress(RuxTransportAddress* t)
{
    if (Has(t, RUX_TRANSPORT_ADDRESS_HAS_ADDRESS))
        RuxSocketAddressDestruct(&t->address);
    t->presence &= static_cast<uint16_t>(~RUX_TRANSPORT_ADDRESS_HAS_ADDRESS);
    return true;
}

const int32_t* RuxTransportAddressGetConnectionMode(const RuxTransportAddress* t)
{
    // Returning a pointer lets callers tell an unset mode from a stored 0.
    return Has(t, RUX_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE) ? &t->connectionMode : nullptr;
}

bool RuxTransportAddressSetConnectionMode(RuxTransportAddress* t, int32_t mode)
{
    // The range is not checked here. A mode outside 1 to 3 is stored, and trips the assertion only
    // when its name is requested.
    t->connectionMode = mode;
    t->presence |= RUX_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE;
    return true;
}

bool RuxTransportAddressClearConnectionMode(RuxTransportAddress* t)
{
    // Only the bit changes. The number stays in the struct, hidden from the getter until the next
    // set.
    t->presence &= static_cast<uint16_t>(~RUX_TRANSPORT_ADDRESS_HAS_CONNECTION_MODE);
    return true;
}

const RuxString* RuxTransportAddressGetFoundation(const RuxTransportAddress* t)
{
    return Has(t, RUX_TRANSPORT_ADDRESS_HAS_FOUNDATION) ? &t->foundation : nullptr;
}

bool RuxTransportAddressSetFoundationCStr(RuxTransportAddress* t, const char* text,
                                          RuxAllocator* allocator)
{
    if (Has(t, RUX_TRANSPORT_ADDRESS_HAS_FOUNDATION))
    {
        // The existing string is reused only when it already has the requested allocator. With a
        // different allocator, or if the assignment fails, it is destroyed and built anew below.
        if (RuxStringGetAllocator(&t->foundation) == allocator &&
            RuxStringAssignCStr(&t->foundation, text))
            return true;
        RuxTransportAddressClearFoundation(t);
    }
    // The bit is clear whenever this line is reached, so a failure leaves the address with no
    // foundation, even if it had one before the call.
    if (!RuxStringConstructCStr(&t->foundation, text, allocator))
        return false;
    t->presence |= RUX_TRANSPORT_ADDRESS_HAS_FOUNDATION;
    return true;
}

bool RuxTransportAddressClearFoundation(RuxTransportAddress* t)
{
    if (Has(t, RUX_TRANSPORT_ADDRESS_HAS_FOUNDATION))
        RuxStringDestruct(&t->foundation);
    t->presence &= static_cast<uint16_t>(~RUX_TRANSPORT_ADDRESS_HAS_FOUNDATION);
    return true;
}

const uint32_t* RuxTransportAddressGetPriority(const RuxTransportAddress* t)
{
    return Has(t, RUX_TRANSPORT_ADDRESS_HAS_PRIORITY) ? &t->priority : nullptr;
}

bool RuxTransportAddressSetPriority(RuxTransportAddress* t, uint32_t priority)
{
    t->priority = priority;
    t->presence |= RUX_TRANSPORT_ADDRESS_HAS_PRIORITY;
    return true;
}

bool RuxTransportAddressClearPriority(RuxTransportAddress* t)
{
    t->presence &= static_cast<uint16_t>(~RUX_TRANSPORT_ADDRESS_HAS_PRIORITY);
    return true;
}

const int32_t* RuxTransportAddressGetType(const RuxTransportAddress* t)
{
    return Has(t, RUX_TRANSPORT_ADDRESS_HAS_TYPE) ? &t->type : nullptr;
}

bool RuxTransportAddressSetType(RuxTransportAddress* t, int32_t type)
{
    t->type = type;
    t->presence |= RUX_TRANSPORT_ADDRESS_HAS_TYPE;
    return true;
}

bool RuxTransportAddressClearType(RuxTransportAddress* t)
{
    t->presence &= static_cast<uint16_t>(~RUX_TRANSPORT_ADDRESS_HAS_TYPE);
    return true;
}

const RuxSocketAddress* RuxTransportAddressGetRelatedAddress(const RuxTransportAddress* t)
{
    return Has(t, RUX_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS) ? &t->relatedAddress : nullptr;
}

bool RuxTransportAddressSetRelatedAddress(RuxTransportAddress* t, const RuxSocketAddress* address)
{
    // Follows the same rule as the main address: assign over a live member, construct into an
    // empty one.
    if (Has(t, RUX_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS))
        RuxSocketAddressAssign(&t->relatedAddress, address);
    else
        RuxSocketAddressConstructCopy(&t->relatedAddress, address);
    t->presence |= RUX_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS;
    return true;
}

bool RuxTransportAddressClearRelatedAddress(RuxTransportAddress* t)
{
    if (Has(t, RUX_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS))
        RuxSocketAddressDestruct(&t->relatedAddress);
    t->presence &= static_cast<uint16_t>(~RUX_TRANSPORT_ADDRESS_HAS_RELATED_ADDRESS);
    return true;
}

void* RuxTransportAddressGetPlugInData(const RuxTransportAddress* t)
{
    // Null can mean either that no data is attached or that a null pointer was attached.
    return Has(t, RUX_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA) ? t->plugInData : nullptr;
}

bool RuxTransportAddressSetPlugInData(RuxTransportAddress* t, void* data)
{
    // The previous data is released through the plug-in before the pointer is overwritten, since
    // nothing else here refers to it.
    FreePlugInData(t);
    t->plugInData = data;
    // The bit is set even for null, so a null pointer counts as attached data and is later passed
    // to the free hook if there is one.
    t->presence |= RUX_TRANSPORT_ADDRESS_HAS_PLUGIN_DATA;
    return true;
}

bool RuxTransportAddressClearPlugInData(RuxTransportAddress* t)
{
    FreePlugInData(t);
    return true;
}

int32_t RuxTransportAddressGetState(const RuxTransportAddress* t)
{
    // State has no presence bit: it can be read at any time, and destruction leaves it unchanged.
    return t->state;
}
void RuxTransportAddressSetState(RuxTransportAddress* t, int32_t state)
{
    t->state = state;
}

bool RuxTransportAddressIsDefault(const RuxTransportAddress* t)
{
    return Has(t, RUX_TRANSPORT_ADDRESS_IS_DEFAULT);
}

void RuxTransportAddressSetDefault(RuxTransportAddress* t, RuxBool isDefault)
{
    // The flag lives in the presence word beside the member bits, so copying carries it along and
    // ReleaseMembers clears it.
    if (isDefault)
        t->presence |= RUX_TRANSPORT_ADDRESS_IS_DEFAULT;
    else
        t->presence &= static_cast<uint16_t>(~RUX_TRANSPORT_ADDRESS_IS_DEFAULT);
}

uint16_t RuxTransportAddressGetMinPort(const RuxTransportAddress* t)
{
    // An absent minimum reads as 0, the same as the lowest possible bound, so callers cannot tell
    // the two apart.
    return Has(t, RUX_TRANSPORT_ADDRESS_HAS_MIN_PORT) ? t->minPort : 0;
}

void RuxTransportAddressSetMinPort(RuxTransportAddress* t, uint16_t port)
{
    // The new value is not compared with the maximum, so keeping the range in order is up to the
    // caller.
    t->minPort = port;
    t->presence |= RUX_TRANSPORT_ADDRESS_HAS_MIN_PORT;
}

int32_t RuxTransportAddressGetMaxPort(const RuxTransportAddress* t)
{
    // The return type is wider than a port so that -1 can mark an absent maximum without clashing
    // with 0 to 65535.
    return Has(t, RUX_TRANSPORT_ADDRESS_HAS_MAX_PORT) ? t->maxPort : -1;
}

void RuxTransportAddressSetMaxPort(RuxTransportAddress* t, uint16_t port)
{
    t->maxPort = port;
    t->presence |= RUX_TRANSPORT_ADDRESS_HAS_MAX_PORT;
}

size_t RuxTransportAddressToString(const RuxTransportAddress* t, char* buffer, size_t size)
{
    // A plug-in that formats addresses does so in every case, even when no socket address is set.
    if (auto slot = t->transport->plugIn->addressToString)
        return slot(t->transport, t, buffer, size);
    if (Has(t, RUX_TRANSPORT_ADDRESS_HAS_ADDRESS))
        return RuxSocketAddressAsStr(&t->address, buffer, size);
    // With no address the result is an empty string, and a zero-sized buffer is left untouched.
    if (size > 0)
        buffer[0] = '\0';
    return 0;
}

RuxTransportAddress* RuxTransportAddressListGetDefault(RuxVector_RuxTransportAddress* addresses)
{
    const size_t count = RuxVector_RuxTransportAddressSize(addresses);
    if (count == 0)
        return nullptr;
    // A single entry skips the scan because it is returned either way. Otherwise the first flagged
    // entry wins: if entries 1 and 2 of three are flagged, entry 1 is returned, and if none is,
    // entry 0.
    for (size_t i = 0; count > 1 && i < count; ++i)
    {
        RuxTransportAddress* t = RuxVector_RuxTransportAddressAt(addresses, i);
        if (RuxTransportAddressIsDefault(t))
            return t;
    }
    return RuxVector_RuxTransportAddressAt(addresses, 0);
}

const char* RuxTransportAddressConnectionModeGetString(int32_t mode)
{
    return NameOf(kConnectionModeNames, mode);
}

bool RuxTransportAddressConnectionModeFromString(const char* text, int32_t* mode)
{
    // Accepts "act", "pass" and "so" in either case, giving 1, 2 and 3.
    return ValueOf(kConnectionModeNames, text, mode);
}

const char* RuxTransportAddressTypeGetString(int32_t type)
{
    return NameOf(kTypeNames, type);
}

bool RuxTransportAddressTypeFromString(const char* text, int32_t* type)
{
    return ValueOf(kTypeNames, text, type);
}

const char* RuxTransportAddressStateGetString(int32_t state)
{
    // Values run from 1 for "valid" to 4 for "duplicate". A zeroed state is out of range and trips
    // the assertion.
    return NameOf(kStateNames, state);
}
