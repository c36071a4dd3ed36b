/*
 * Takes the system's interface list and turns it into entries holding name, address, kind and
 * hardware address, then compares such vectors or derives transport addresses from them.
 * Enumeration runs in two passes: the first collects the names that carry an IP address, the
 * second builds the entries, looking up the hardware details of each by name in the same list. The
 * list and one helper socket are opened once, passed down through the anonymous-namespace
 * functions, and released only after the last entry is built. Steps that can fail report it
 * through their result, and the public functions that fill a vector leave it empty on failure.
 */
#include "RuxNetworkInterface.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <linux/wireless.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "RuxAssert.h"
#include "RuxLog.h"
#include "RuxStdAllocator.h"
#include "RuxStdCLib.h"
#include "RuxTransport.h"

namespace
{
// The null test must come first: getifaddrs may report an interface with no address at all, and
// reading its family would then dereference null.
bool IsIpEntry(const struct ifaddrs* entry)
{
    return entry->ifa_addr &&
           (entry->ifa_addr->sa_family == AF_INET || entry->ifa_addr->sa_family == AF_INET6);
}

// Names of the interfaces that carry an IP address. The strings point into the system list.
typedef std::unordered_set<std::string_view, std::hash<std::string_view>,
                           std::equal_to<std::string_view>, RuxStdAllocator<std::string_view>>
    NameSet;

// Kind and hardware address of one interface, from its AF_PACKET entry of the system list.
void GetPhysAddrAndType(const struct ifaddrs* list, const struct ifaddrs* entry, int wirelessSocket,
                        int32_t* kind, uint8_t* physical, size_t* physicalLength)
{
    *physicalLength = 0;
    // Address entries carry no hardware data, so the AF_PACKET entry of the same name is searched
    // from the head of the list. It may stand before or after the given entry. The loop stops at
    // the first match.
    const struct ifaddrs* link = nullptr;
    for (const struct ifaddrs* p = list; p && !link; p = p->ifa_next)
    {
        if (p->ifa_addr && p->ifa_addr->sa_family == AF_PACKET &&
            RuxStrCmp(p->ifa_name, entry->ifa_name) == 0)
            link = p;
    }
    // Without a link-layer entry only the interface flags remain to judge by. The length stays 0
    // and the physical buffer is not written, so the caller has to pass it in already initialized.
    if (!link)
    {
        *kind = (entry->ifa_flags & IFF_LOOPBACK) ? RUX_NETWORK_INTERFACE_KIND_LOOPBACK
                                                  : RUX_NETWORK_INTERFACE_KIND_UNKNOWN;
        return;
    }
    // The cast is valid because the search accepted only the AF_PACKET family. The reported length
    // is capped at the 8 bytes the entry can hold: an Ethernet length of 6 stays 6, while a length
    // of 20 is cut to 8. Without the cap the copy would overrun the destination.
    const struct sockaddr_ll* ll = reinterpret_cast<const struct sockaddr_ll*>(link->ifa_addr);
    *physicalLength = ll->sll_halen < RUX_NETWORK_INTERFACE_PHYSICAL_ADDRESS_SIZE
                          ? ll->sll_halen
                          : RUX_NETWORK_INTERFACE_PHYSICAL_ADDRESS_SIZE;
    RuxMemCpy(physical, ll->sll_addr, *physicalLength);

    const RuxLogCategory category = RuxTransportGetLogCategory();
    switch (ll->sll_hatype)
    {
        case ARPHRD_LOOPBACK:
            *kind = RUX_NETWORK_INTERFACE_KIND_LOOPBACK;
            return;
        case ARPHRD_IEEE80211:
            *kind = RUX_NETWORK_INTERFACE_KIND_WIRELESS;
            return;
        // Ethernet framing alone does not settle the kind, since wireless devices commonly report
        // it too. This is the one case that goes on to the query below; the others have set the
        // kind and return.
        case ARPHRD_ETHER:
            break;
        default:
            *kind = RUX_NETWORK_INTERFACE_KIND_UNKNOWN;
            RUX_LOG(RUX_LOG_INFO, category, "Unhandled linux HW addr type %d for interface %s",
                    static_cast<int>(ll->sll_hatype), entry->ifa_name);
            return;
    }
    // An Ethernet-framed device that answers the wireless-extension query is a wireless one.
    struct iwreq request;
    // Zeroing the request keeps stack garbage out of the kernel call, and the bounded copy keeps a
    // long name inside the fixed ifr_name field.
    RuxMemSet(&request, 0, sizeof request);
    RuxStrLCpy(request.ifr_name, entry->ifa_name, sizeof request.ifr_name);
    if (ioctl(wirelessSocket, SIOCGIWNAME, &request) == 0)
    {
        *kind = RUX_NETWORK_INTERFACE_KIND_WIRELESS;
        // The kernel fills this fixed-size field, so its last byte is forced to zero before it is
        // printed as a string.
        request.u.name[sizeof request.u.name - 1] = '\0';
        RUX_LOG(RUX_LOG_DEBUG, category, "SIOCGIWNAME succeeded for %s: %s", entry->ifa_name,
                request.u.name);
    }
    else
    {
        // Saved at once, because calls made while logging could overwrite errno before strerror
        // reads it.
        const int error = errno;
        *kind = RUX_NETWORK_INTERFACE_KIND_ETHERNET;
        RUX_LOG(RUX_LOG_DEBUG, category, "SIOCGIWNAME failed for %s: %s", entry->ifa_name,
                strerror(error));
    }
}

// Appends the entry for one system list item (address null: an entry without address).
bool AddEntry(RuxVector_RuxNetworkInterface* interfaces, const struct ifaddrs* list,
              const struct ifaddrs* entry, const RuxSocketAddress* address, int wirelessSocket,
              RuxAllocator* allocator)
{
    int32_t kind = RUX_NETWORK_INTERFACE_KIND_UNKNOWN;
    // Zeroed because the lookup leaves the buffer alone when it finds no link-layer entry.
    uint8_t physical[RUX_NETWORK_INTERFACE_PHYSICAL_ADDRESS_SIZE] = {};
    size_t physicalLength = 0;
    GetPhysAddrAndType(list, entry, wirelessSocket, &kind, physical, &physicalLength);
    RuxNetworkInterface added;
    if (!RuxNetworkInterfaceConstruct(&added, entry->ifa_name, address, kind, physical,
                                      physicalLength, allocator))
        return false;
    // The result is kept in a variable so that the temporary, which owns a name string, is
    // destructed whether or not the push succeeds.
    const bool pushed = RuxVector_RuxNetworkInterfacePushBack(interfaces, &added);
    RuxNetworkInterfaceDestruct(&added);
    return pushed;
}

// The second pass over the system list, in its order.
bool AddEntries(RuxVector_RuxNetworkInterface* interfaces, const struct ifaddrs* list,
                NameSet* named, int wirelessSocket, RuxAllocator* allocator)
{
    // An interface with two IP addresses yields two entries of the same name. For the list lo
    // (packet), eth0 (packet), wlan0 (packet), lo (IPv4), eth0 (IPv4), the names lo and eth0 are
    // already in the set, so the result is wlan0 without address, then lo, then eth0.
    for (const struct ifaddrs* entry = list; entry; entry = entry->ifa_next)
    {
        if (IsIpEntry(entry))
        {
            RuxSocketAddress address;
            if (!RuxSocketAddressConstructFromSockaddr(&address, entry->ifa_addr))
                return false;
            RuxSocketAddressSetPort(&address, 0);
            const bool any = RuxIpAddressIsAny(RuxSocketAddressGetIpAddress(&address));
            if (!AddEntry(interfaces, list, entry, any ? nullptr : &address, wirelessSocket,
                          allocator))
                return false;
            continue;
        }
        // The insertion fails for a name that has an IP entry anywhere in the list, and also for
        // one already given an address-less entry by this branch. That keeps address-less entries
        // to one for each name.
        if (!named->insert(entry->ifa_name).second)
            continue;
        if (!AddEntry(interfaces, list, entry, nullptr, wirelessSocket, allocator))
            return false;
    }
    return true;
}

bool FillInterfaces(RuxVector_RuxNetworkInterface* interfaces, const struct ifaddrs* list,
                    int wirelessSocket, RuxAllocator* allocator)
{
    try
    {
        // The set holds views into the system list, so it must be gone before the list is freed;
        // as a local of this function it is. The 17 is only the starting bucket count, not a
        // limit.
        NameSet named(17, std::hash<std::string_view>(), std::equal_to<std::string_view>(),
                      RuxStdAllocator<std::string_view>(allocator));
        // This pass has to finish before any entry is built. Packet entries can precede the IP
        // entries of the same interface, and a single pass would then add an address-less entry
        // for an interface whose address comes later.
        for (const struct ifaddrs* entry = list; entry; entry = entry->ifa_next)
            if (IsIpEntry(entry))
                named.insert(entry->ifa_name);
        return AddEntries(interfaces, list, &named, wirelessSocket, allocator);
    }
    catch (const std::bad_alloc&)
    {
        // Inserting into the set can throw here and in AddEntries. Both end as a plain false, and
        // entries already pushed are left for the caller to clear.
        return false;
    }
}

// A walk over both vectors that skips filtered entries on either side and compares the rest in
// pairs; a side that runs out while the other still has an entry makes them differ.
template <typename Skip, typename Same>
bool FilteredEqual(const RuxVector_RuxNetworkInterface* x, const RuxVector_RuxNetworkInterface* y,
                   Skip skip, Same same)
{
    const size_t xn = RuxVector_RuxNetworkInterfaceSize(x);
    const size_t yn = RuxVector_RuxNetworkInterfaceSize(y);
    size_t i = 0;
    size_t j = 0;
    // Order counts. With L filtered out, [L, A, B] equals [A, L, B], but [A, B] differs from [B,
    // A]. Each round either returns or moves both indexes forward, so the walk ends; two vectors
    // with nothing left after filtering are equal.
    for (;;)
    {
        while (i < xn && skip(RuxVector_RuxNetworkInterfaceAtConst(x, i))) ++i;
        while (j < yn && skip(RuxVector_RuxNetworkInterfaceAtConst(y, j))) ++j;
        const RuxNetworkInterface* xintf =
            i < xn ? RuxVector_RuxNetworkInterfaceAtConst(x, i) : nullptr;
        const RuxNetworkInterface* yintf =
            j < yn ? RuxVector_RuxNetworkInterfaceAtConst(y, j) : nullptr;
        if (!xintf && !yintf)
            return true;
        if (!xintf || !yintf || !same(xintf, yintf))
            return false;
        ++i;
        ++j;
    }
}

// Name, kind and hardware address are ignored, so an address that moves from one interface to
// another at the same position still counts as the same.
bool SameAddress(const RuxNetworkInterface* a, const RuxNetworkInterface* b)
{
    return RuxSocketAddressEqual(&a->address, &b->address);
}
}  // namespace

bool RuxNetworkInterfaceInitialize(void)
{
    return true;
}

RuxNetworkInterface* RuxNetworkInterfaceConstruct(RuxNetworkInterface* i, const char* name,
                                                  const RuxSocketAddress* address, int32_t kind,
                                                  const uint8_t* physicalAddress,
                                                  size_t physicalAddressLength,
                                                  RuxAllocator* allocator)
{
    // The length is used unchanged for the copy into the fixed array below, so a larger value
    // would write past it.
    RUX_ASSERT(physicalAddressLength <= RUX_NETWORK_INTERFACE_PHYSICAL_ADDRESS_SIZE);
    // The name comes first because it is the step whose failure is checked: on null, no other
    // field has been set.
    if (!RuxStringConstructCStr(&i->name, name, allocator))
        return nullptr;
    i->hasAddress = address != nullptr;
    i->kind = kind;
    if (address)
        RuxSocketAddressConstructCopy(&i->address, address);
    else
        RuxSocketAddressConstructDefault(&i->address);
    // Copying and assigning entries transfer the whole array, so the bytes past the given length
    // need a defined value as well.
    RuxMemSet(i->physicalAddress, 0, sizeof i->physicalAddress);
    // With length 0 the pointer is not touched and may be null.
    if (physicalAddressLength != 0)
        RuxMemCpy(i->physicalAddress, physicalAddress, physicalAddressLength);
    i->physicalAddressLength = physicalAddressLength;
    return i;
}

RuxNetworkInterface* RuxNetworkInterfaceConstructCopy(RuxNetworkInterface* i,
                                                      const RuxNetworkInterface* other)
{
    if (!RuxStringConstructCopy(&i->name, &other->name))
        return nullptr;
    i->hasAddress = other->hasAddress;
    i->kind = other->kind;
    RuxSocketAddressConstructCopy(&i->address, &other->address);
    RuxMemCpy(i->physicalAddress, other->physicalAddress, sizeof i->physicalAddress);
    i->physicalAddressLength = other->physicalAddressLength;
    return i;
}

RuxNetworkInterface* RuxNetworkInterfaceAssign(RuxNetworkInterface* i,
                                               const RuxNetworkInterface* other)
{
    // Assigning an entry to itself leaves it as it is and cannot fail.
    if (i == other)
        return i;
    // The name is assigned before the rest, so a failure here returns with the other fields still
    // holding their old values.
    if (!RuxStringAssign(&i->name, &other->name))
        return nullptr;
    i->hasAddress = other->hasAddress;
    i->kind = other->kind;
    RuxSocketAddressAssign(&i->address, &other->address);
    RuxMemCpy(i->physicalAddress, other->physicalAddress, sizeof i->physicalAddress);
    i->physicalAddressLength = other->physicalAddressLength;
    return i;
}

void RuxNetworkInterfaceDestruct(RuxNetworkInterface* i)
{
    RuxStringDestruct(&i->name);
}

bool RuxNetworkInterfaceEqual(const RuxNetworkInterface* a, const RuxNetworkInterface* b)
{
    // Addresses are compared even when neither entry has one; the constructor gives both the
    // default address then, so they match. The lengths are compared before the bytes, so the byte
    // comparison covers just the used part of both arrays.
    return RuxStringEqual(&a->name, &b->name) && a->hasAddress == b->hasAddress &&
           a->kind == b->kind && RuxSocketAddressEqual(&a->address, &b->address) &&
           a->physicalAddressLength == b->physicalAddressLength &&
           RuxMemCmp(a->physicalAddress, b->physicalAddress, a->physicalAddressLength) == 0;
}

bool RuxNetworkInterfaceLess(const RuxNetworkInterface*, const RuxNetworkInterface*)
{
    RUX_ASSERT(RUX_FALSE);
    return false;
}

const RuxString* RuxNetworkInterfaceGetName(const RuxNetworkInterface* i)
{
    return &i->name;
}
bool RuxNetworkInterfaceHasAddress(const RuxNetworkInterface* i)
{
    return i->hasAddress;
}
int32_t RuxNetworkInterfaceGetKind(const RuxNetworkInterface* i)
{
    return i->kind;
}
bool RuxNetworkInterfaceIsLoopback(const RuxNetworkInterface* i)
{
    return i->kind == RUX_NETWORK_INTERFACE_KIND_LOOPBACK;
}
// The enumeration here does not produce this kind; an entry has it only if its creator passed it
// to the constructor.
bool RuxNetworkInterfaceIsOther(const RuxNetworkInterface* i)
{
    return i->kind == RUX_NETWORK_INTERFACE_KIND_OTHER;
}
// Points into the entry and is not null even for an entry without address, which holds the default
// address instead. Check RuxNetworkInterfaceHasAddress to tell the two apart.
const RuxSocketAddress* RuxNetworkInterfaceGetAddress(const RuxNetworkInterface* i)
{
    return &i->address;
}
const uint8_t* RuxNetworkInterfaceGetPhysicalAddress(const RuxNetworkInterface* i)
{
    return i->physicalAddress;
}
size_t RuxNetworkInterfaceGetPhysicalAddressLength(const RuxNetworkInterface* i)
{
    return i->physicalAddressLength;
}

bool RuxNetworkInterfaceIsTrivial(const RuxNetworkInterface* i)
{
    return !i->hasAddress || RuxNetworkInterfaceIsLoopback(i);
}

bool RuxNetworkInterfaceIsLinkLocal(const RuxNetworkInterface* i)
{
    // An entry without address is not link-local, so the comparison that filters only link-local
    // entries still sees it.
    return i->hasAddress && RuxIpAddressIsLinkLocalV6(RuxSocketAddressGetIpAddress(&i->address));
}

bool RuxNetworkInterfaceGetInterfaces(RuxVector_RuxNetworkInterface* interfaces,
                                      RuxAllocator* allocator)
{
    // Emptied before anything can fail, so the early returns below leave no entries of an earlier
    // enumeration behind.
    RuxVector_RuxNetworkInterfaceClear(interfaces);
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    // Serves only as a handle for the wireless ioctl; nothing is bound or sent. One socket is
    // shared by all entries of the run.
    const int wirelessSocket = socket(AF_INET, SOCK_DGRAM, 0);
    if (wirelessSocket < 0)
    {
        freeifaddrs(list);
        return false;
    }
    const bool filled = FillInterfaces(interfaces, list, wirelessSocket, allocator);
    close(wirelessSocket);
    freeifaddrs(list);
    // A failure midway can leave some entries in place; a partial list must not pass for the real
    // one.
    if (!filled)
        RuxVector_RuxNetworkInterfaceClear(interfaces);
    return filled;
}

bool RuxNetworkInterfaceVectorEqualNonTrivial(const RuxVector_RuxNetworkInterface* x,
                                              const RuxVector_RuxNetworkInterface* y)
{
    // IPv6 link-local addresses still count in this form, so gaining or losing one makes the
    // vectors differ.
    return FilteredEqual(x, y, RuxNetworkInterfaceIsTrivial, SameAddress);
}

bool RuxNetworkInterfaceVectorEqualNonLinkLocal(const RuxVector_RuxNetworkInterface* x,
                                                const RuxVector_RuxNetworkInterface* y)
{
    // Loopback and address-less entries take part here and are compared whole, so a changed kind
    // or hardware address is enough to make the vectors differ.
    return FilteredEqual(x, y, RuxNetworkInterfaceIsLinkLocal, RuxNetworkInterfaceEqual);
}

bool RuxNetworkInterfaceVectorEqualNonTrivialNonLinkLocal(const RuxVector_RuxNetworkInterface* x,
                                                          const RuxVector_RuxNetworkInterface* y)
{
    return FilteredEqual(
        x, y,
        [](const RuxNetworkInterface* i)
        { return RuxNetworkInterfaceIsTrivial(i) || RuxNetworkInterfaceIsLinkLocal(i); },
        SameAddress);
}

bool RuxTransportAddressBuildVectorFromNetworkInterfaces(
    RuxVector_RuxTransportAddress* addresses, const RuxVector_RuxNetworkInterface* interfaces,
    RuxTransport* transport)
{
    const size_t count = RuxVector_RuxNetworkInterfaceSize(interfaces);
    // Reserves for the worst case in which no interface is skipped. With 2 addresses present and 3
    // interfaces, one of them loopback, it reserves 5 and ends with 4. On failure here or below,
    // the clearing also drops the addresses that were in the vector before the call.
    if (!RuxVector_RuxTransportAddressReserve(addresses,
                                              RuxVector_RuxTransportAddressSize(addresses) + count))
    {
        RuxVector_RuxTransportAddressClear(addresses);
        return false;
    }
    const RuxLogCategory category = RuxTransportGetLogCategory();
    for (size_t i = 0; i < count; ++i)
    {
        const RuxNetworkInterface* intf = RuxVector_RuxNetworkInterfaceAtConst(interfaces, i);
        if (!intf->hasAddress || RuxNetworkInterfaceIsLoopback(intf))
            continue;
        RuxTransportAddress address;
        if (!RuxTransportAddressConstructFromSocketAddress(&address, transport, &intf->address))
        {
            RUX_LOG(RUX_LOG_ERROR, category,
                    "Could not construct transport address for interface %lu (%s)",
                    static_cast<unsigned long>(i), RuxStringCStr(&intf->name));
            RuxVector_RuxTransportAddressClear(addresses);
            return false;
        }
        const bool added = RuxVector_RuxTransportAddressPushBack(addresses, &address);
        // Destructed before the push result is examined, so the failure path does not leave the
        // temporary behind.
        RuxTransportAddressDestruct(&address);
        if (!added)
        {
            RUX_LOG(RUX_LOG_ERROR, category,
                    "Could not add transport address for interface %lu (%s) to vector",
                    static_cast<unsigned long>(i), RuxStringCStr(&intf->name));
            RuxVector_RuxTransportAddressClear(addresses);
            return false;
        }
    }
    return true;
}
