// The conference participant's local addresses, its transport chains towards the router and the
// four participant builders.

#include "AppLogicTransports.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <mutex>
#include <new>
#include <string>
#include <type_traits>

#include "AppCertificateStore.h"
#include "AppConfiguration.h"
#include "AppLogicAppObj.h"
#include "AppLogicInternal.h"
#include "AppLogicSession.h"
#include "RuxAppFramework.h"
#include "RuxCsNabroProxyTcpTransport.h"
#include "RuxCsNabroProxyUdpTransport.h"
#include "RuxCsTls.h"
#include "RuxCsWebProxy.h"
#include "RuxNetworkInterface.h"
#include "RuxSocketTimerLoop.h"
#include "RuxTcpTransport.h"
#include "RuxThread.h"
#include "RuxTransportManager.h"
#include "RuxUdpTransport.h"
#include "SrtpPlugIn.h"

// Gathers the machine's usable IP addresses, stacks the media and signaling transports towards the
// router, and builds or tears down the conference participant on top of them. A builder creates
// both chains first, then the URI and signaling addresses, then the media addresses, and
// constructs the participant last; when a later step fails, the earlier ones are undone. The
// chains share one lazily allocated storage block on the framework object, whose layer pointers
// and registered flags tell the destroy functions what exists. Address creation reads the top
// transports and the proxy flag that chain creation sets, so that order is fixed. Interface
// refreshes replace the stored address list under a lock and may reset the EMCP connection while
// no call is running.
struct AppLogicCsTransportStorage
{
    // Kept inside the block because ReleaseStorageIfUnused() gets only the framework object and
    // must hand the memory back to the allocator it came from.
    RuxAllocator* allocator;
    // Each chain runs on a loop of its own. The loop's socket engine carries the base transport
    // and its timer manager serves some upper layers, so a loop is constructed before its chain
    // and destructed after it.
    RuxSocketTimerLoop sigLoop;
    RuxSocketTimerLoop mediaLoop;
    RuxTcpTransport sigTcp;
    // Of mediaTcp and mediaUdp only one is constructed at a time: TCP when a web proxy or a
    // NabroProxy is configured, UDP otherwise.
    RuxTcpTransport mediaTcp;
    RuxUdpTransport mediaUdp;
    // The proxy layers are optional. Having the member here does not mean it was constructed; the
    // matching layer pointer in the framework object tells that.
    RuxCsWebProxyTransport sigWebProxy;
    RuxCsWebProxyTransport mediaWebProxy;
    RuxCsNabroProxyTcpTransport sigMediaProxy;
    RuxCsNabroProxyUdpTransport mediaMediaProxy;
    // Signaling only, and only when the framework object is marked secure. It is the topmost layer
    // of that chain.
    RuxCsTlsTransport tls;
};

namespace
{
// Equals the capacity of the stored address array, so whole-array copies between a fresh list and
// the stored one have matching sizes.
constexpr uint32_t kMaxAddresses = APP_LOGIC_VALID_ADDRESS_COUNT;

RuxLogCategory Cat()
{
    return AppLogicCategory();
}

// Null and "" both count as absent, so callers may pass either for a proxy or credential they do
// not have.
bool Empty(const char* text)
{
    return !text || !text[0];
}

// Eight groups of four hex digits with seven colons make 39 characters, so 40 bytes hold a full
// IPv6 text and its terminator. The text is emptied first, so it can be logged even if the
// conversion writes nothing.
void AddressText(const RuxSocketAddress* address, char (&text)[40])
{
    text[0] = '\0';
    RuxIpAddressAsStr(RuxSocketAddressGetIpAddress(address), text, sizeof text);
}

// Compares the family and the raw address bytes; port and scope are ignored. All 16 bytes are
// compared for IPv4 as well, so the bytes behind a four-byte address take part in the result.
bool SameIp(const RuxSocketAddress* a, const RuxSocketAddress* b)
{
    const RuxIpAddress* x = RuxSocketAddressGetIpAddress(a);
    const RuxIpAddress* y = RuxSocketAddressGetIpAddress(b);
    return RuxIpAddressGetFamily(x) == RuxIpAddressGetFamily(y) &&
           memcmp(RuxIpAddressGetBytes(x), RuxIpAddressGetBytes(y), 16) == 0;
}

void LogValidAddresses(const RuxSocketAddress* addresses, uint32_t count)
{
    std::string joined;
    for (uint32_t i = 0; i < count; ++i)
    {
        char text[40];
        AddressText(&addresses[i], text);
        if (i)
            joined += ",";
        joined += text;
    }
    RUX_LOG(RUX_LOG_INFO, Cat(), "Valid network interface addresses of machine are: %s",
            joined.c_str());
}

// The entries that made it into the address collection; the interface is not kept.
enum class EntryUse
{
    Skip,
    Take,
    // Usable like Take, but placed behind all Take entries in the finished list.
    Wireless,
};

EntryUse ClassifyInterface(const RuxNetworkInterface* entry)
{
    const RuxSocketAddress* address = RuxNetworkInterfaceGetAddress(entry);
    const int32_t family = RuxIpAddressGetFamily(RuxSocketAddressGetIpAddress(address));
    const bool knownFamily =
        family == RUX_IPADDRESSFAMILY_IPV4 || family == RUX_IPADDRESSFAMILY_IPV6;
    char text[40] = "";
    // Only the two known families are turned into text; for others the text stays empty and the
    // log lines print nothing in its place.
    if (knownFamily)
        AddressText(address, text);
    if (RuxNetworkInterfaceGetKind(entry) == RUX_NETWORK_INTERFACE_KIND_LOOPBACK)
    {
        RUX_LOG(RUX_LOG_DEBUG, Cat(), "Skipping loopback network interface with IP address %s",
                text);
        return EntryUse::Skip;
    }
    if (!RuxNetworkInterfaceHasAddress(entry))
    {
        RUX_LOG(RUX_LOG_DEBUG, Cat(), "Skipping inactive network interface with IP address %s",
                text);
        return EntryUse::Skip;
    }
    if (!knownFamily)
    {
        RUX_LOG(RUX_LOG_INFO, Cat(),
                "Skipping network interface address with unknown IP address family %d", family);
        return EntryUse::Skip;
    }
    // A link-local IPv6 address is valid only on its own link, so it is of no use for reaching a
    // router beyond that link. This test needs a known family, which the check above ensures.
    if (RuxIpAddressIsLinkLocalV6(RuxSocketAddressGetIpAddress(address)))
    {
        RUX_LOG(RUX_LOG_DEBUG, Cat(), "Skipping IP V6 link local IP address %s", text);
        return EntryUse::Skip;
    }
    return RuxNetworkInterfaceGetKind(entry) == RUX_NETWORK_INTERFACE_KIND_WIRELESS
               ? EntryUse::Wireless
               : EntryUse::Take;
}
}  // namespace

// ---- Interface addresses ----

bool LogicGetAllValidNetworkInferfaceAddressesFrom(AppLogic*, RuxAllocator* allocator,
                                                   RuxNetworkInterfaceEnumerator enumerator,
                                                   RuxSocketAddress* addresses, uint32_t* count)
{
    *count = 0;
    // The count is already zero here, so the failure exits below leave the caller with an empty
    // list. The caller's array must have room for kMaxAddresses entries.
    RuxVector_RuxNetworkInterface interfaces;
    if (!RuxVector_RuxNetworkInterfaceConstructDefault(&interfaces, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, Cat(), "Could not construct vector of RuxNetworkInterface!");
        return false;
    }
    // The vector was constructed before the enumerator ran, so it has to be destructed on this
    // exit too.
    if (!enumerator(&interfaces, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, Cat(), "RuxNetworkInterfaceGetInterfaces() returned error!");
        RuxVector_RuxNetworkInterfaceDestruct(&interfaces);
        return false;
    }
    RuxSocketAddress wireless[kMaxAddresses];
    uint32_t wirelessCount = 0;
    uint32_t taken = 0;
    const size_t size = RuxVector_RuxNetworkInterfaceSize(&interfaces);
    for (size_t i = 0; i < size; ++i)
    {
        const RuxNetworkInterface* entry = RuxVector_RuxNetworkInterfaceAtConst(&interfaces, i);
        const EntryUse use = ClassifyInterface(entry);
        if (use == EntryUse::Skip)
            continue;
        // During the walk this counts only the entries that are not wireless. Once they fill the
        // list, the walk can stop, because the append loop below would find no room for parked
        // entries either.
        if (taken >= kMaxAddresses)
        {
            RUX_LOG(RUX_LOG_INFO, Cat(),
                    "Skipping network interface address as the number of interface on machine "
                    "are more than max = %d",
                    static_cast<int>(kMaxAddresses));
            break;
        }
        const RuxSocketAddress* address = RuxNetworkInterfaceGetAddress(entry);
        if (use == EntryUse::Wireless)
        {
            // Only the family and the bytes: a wireless entry takes no port and no scope.
            if (wirelessCount < kMaxAddresses)
                RuxSocketAddressConstruct(&wireless[wirelessCount++],
                                          RuxSocketAddressGetIpAddress(address), 0);
            continue;
        }
        RuxSocketAddressConstructCopy(&addresses[taken++], address);
    }
    // The entry and address pointers used in the walk came from this vector, so it can go only
    // now. The code below works on the parked addresses and the output array.
    RuxVector_RuxNetworkInterfaceDestruct(&interfaces);
    // Appends the parked addresses in the order they were found, until the list is full.
    for (uint32_t i = 0; i < wirelessCount && taken < kMaxAddresses; ++i)
    {
        char text[40];
        AddressText(&wireless[i], text);
        RUX_LOG(RUX_LOG_INFO, Cat(),
                "Adding WiFi network interface with IP address to the end of valid interface "
                "list %s",
                text);
        RuxSocketAddressConstructCopy(&addresses[taken++], &wireless[i]);
    }
    if (taken)
        LogValidAddresses(addresses, taken);
    *count = taken;
    // A list without entries counts as failure, so callers that hold an older list keep it instead
    // of replacing it with nothing.
    return taken > 0;
}

// Binds the collection to the system's interface list; the variant above takes the enumerator as a
// parameter so that another source can feed it.
bool LogicGetAllValidNetworkInferfaceAddresses(AppLogic* logic, RuxAllocator* allocator,
                                               RuxSocketAddress* addresses, uint32_t* count)
{
    return LogicGetAllValidNetworkInferfaceAddressesFrom(
        logic, allocator, RuxNetworkInterfaceGetInterfaces, addresses, count);
}

// Compares the lists as sets, so a mere change of order is no change. With equal counts and no
// duplicates, finding each stored address in the new list is enough: stored {A, B} against {B, A}
// gives false, against {A, C} gives true because B is missing. It takes no lock itself;
// RefreshStoredValidIpAddressFrom() calls it with validAddressLock held.
bool LogicValidAddressesChanged(AppLogic* logic, const RuxSocketAddress* addresses, uint32_t count)
{
    if (count != logic->validAddressCount)
        return true;
    for (uint32_t i = 0; i < logic->validAddressCount; ++i)
    {
        bool found = false;
        for (uint32_t j = 0; j < count && !found; ++j)
            found = SameIp(&logic->validAddresses[i], &addresses[j]);
        if (!found)
            return true;
    }
    return false;
}

// The machine's valid addresses as they are now; a failed collection is logged and changes
// nothing stored.
static bool CollectValidAddresses(AppLogic* logic, RuxNetworkInterfaceEnumerator enumerator,
                                  RuxSocketAddress (&fresh)[kMaxAddresses], uint32_t* count)
{
    // The whole array is copied into the stored one later, not just the filled part, so the unused
    // slots must have a defined content.
    memset(fresh, 0, sizeof fresh);
    *count = 0;
    if (LogicGetAllValidNetworkInferfaceAddressesFrom(logic, logic->allocator, enumerator, fresh,
                                                      count))
        return true;
    RUX_LOG_TEXT(RUX_LOG_WARNING, Cat(), "LogicGetAllValidNetworkInferfaceAddresses Failed!");
    return false;
}

// Returns true only when the stored list was really replaced; a failed collection and an unchanged
// list both return false, and callers then do nothing. The interfaces are enumerated before the
// lock is taken, so readers of the stored list do not wait for that.
bool RefreshStoredValidIpAddressFrom(AppLogic* logic, RuxNetworkInterfaceEnumerator enumerator)
{
    RuxSocketAddress fresh[kMaxAddresses];
    uint32_t count = 0;
    if (!CollectValidAddresses(logic, enumerator, fresh, &count))
        return false;
    {
        // Comparison and replacement happen under one lock, so no other writer can slip in between
        // them and no reader sees a new count with old addresses.
        std::lock_guard<std::mutex> guard(logic->validAddressLock);
        if (!LogicValidAddressesChanged(logic, fresh, count))
            return false;
        // Stays set when the change arrives during a call;
        // NabroClientHandleNetworkInterfaceChangeEventFrom() clears it only when the call state is
        // idle.
        logic->networkChanged = true;
        logic->validAddressCount = count;
        memcpy(logic->validAddresses, fresh, sizeof fresh);
    }
    RUX_LOG_TEXT(RUX_LOG_INFO, Cat(), "Stored updated network information");
    // Sent after the lock is released. The mutex is not recursive, so a receiver that reads the
    // stored addresses on this same thread would otherwise block forever.
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_NETWORK_INFO_REFRESHED, &count,
                         sizeof count);
    return true;
}

// Sets the baseline for later refreshes. Unlike a refresh it neither compares, nor marks the
// network as changed, nor sends an event, since there is no earlier list the user could have been
// relying on.
bool LogicStoreInitialValidAddresses(AppLogic* logic, RuxNetworkInterfaceEnumerator enumerator)
{
    RuxSocketAddress fresh[kMaxAddresses];
    uint32_t count = 0;
    if (!CollectValidAddresses(logic, enumerator, fresh, &count))
        return false;
    std::lock_guard<std::mutex> guard(logic->validAddressLock);
    logic->validAddressCount = count;
    memcpy(logic->validAddresses, fresh, sizeof fresh);
    return true;
}

bool RefreshStoredValidIpAddress(AppLogic* logic)
{
    return RefreshStoredValidIpAddressFrom(logic, RuxNetworkInterfaceGetInterfaces);
}

void NabroClientHandleNetworkInterfaceChangeEvent(AppLogic* logic)
{
    NabroClientHandleNetworkInterfaceChangeEventFrom(logic, RuxNetworkInterfaceGetInterfaces);
}

// Acts only if the stored list was replaced and no call is running. During a call the new list is
// stored and the event is sent, but the connection is left alone and networkChanged keeps the
// change on record.
void NabroClientHandleNetworkInterfaceChangeEventFrom(AppLogic* logic,
                                                      RuxNetworkInterfaceEnumerator enumerator)
{
    if (!RefreshStoredValidIpAddressFrom(logic, enumerator) ||
        logic->callState.load() != APP_STATE_IDLE)
        return;
    // The change is dealt with here, so the mark is removed. This also holds for the manager
    // states below that need no reset.
    logic->networkChanged = false;
    const uint32_t state = logic->managerState.load();
    // Only a registered or active endpoint has its EMCP connection reset; in other states the
    // refreshed list is all that is needed.
    if (state != MANAGER_STATE_REGISTERED && state != MANAGER_STATE_ACTIVE)
        return;
    RUX_LOG(RUX_LOG_INFO, Cat(),
            "Network interface changed when call fsm is idle and endpoint status = %d. Reset EMCP "
            "connection & refresh Portal communication",
            static_cast<int>(state));
    LogicResetEmcp(logic);
}

// Copies the array and its count under the same lock so that they belong together. Slots at or
// beyond the returned count carry no address and must not be used.
uint32_t LogicCopyValidAddresses(AppLogic* logic,
                                 RuxSocketAddress (&out)[APP_LOGIC_VALID_ADDRESS_COUNT])
{
    std::lock_guard<std::mutex> guard(logic->validAddressLock);
    memcpy(out, logic->validAddresses, sizeof out);
    return logic->validAddressCount;
}

// ---- Media transport addresses ----

namespace
{
// One address on the transport with the local port range, appended; false (logged) on failure.
bool AppendMediaAddress(RuxVector_RuxTransportAddress* addresses, RuxTransport* transport,
                        const RuxSocketAddress* socketAddress, uint16_t lowPort, uint16_t highPort)
{
    RuxTransportAddress address;
    if (!RuxTransportAddressConstructFromSocketAddress(&address, transport, socketAddress))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(),
                     "RuxTransportAddressConstructFromSocketAddress() returned error!");
        return false;
    }
    // The range is set on the address before it is pushed, so the entry handed to the vector
    // already carries both bounds.
    RuxTransportAddressSetMinPort(&address, lowPort);
    RuxTransportAddressSetMaxPort(&address, highPort);
    const bool pushed = RuxVector_RuxTransportAddressPushBack(addresses, &address);
    // The local address is destructed whether or not the push succeeded, so neither outcome leaves
    // it behind.
    RuxTransportAddressDestruct(&address);
    if (!pushed)
        RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(), "RuxVectorPushBack() returned error!");
    return pushed;
}

// On false the vector was not constructed, so the caller must not destruct it.
bool NewAddressVector(AppLogic* logic, RuxVector_RuxTransportAddress* addresses)
{
    if (RuxVector_RuxTransportAddressConstructDefault(addresses, logic->allocator))
        return true;
    RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(), "RuxVectorConstructDefault() returned error!");
    return false;
}
}  // namespace

// Produces a list with exactly one entry, the IPv4 wildcard address with port 0, and does not look
// at the stored interface addresses at all. The port range is still applied to it. On true the
// caller owns the vector and must destruct it; on false nothing is left to clean up.
bool LogicCreateNabroProxyMediaTransportAddress(AppLogic* logic,
                                                RuxVector_RuxTransportAddress* addresses,
                                                uint16_t lowPort, uint16_t highPort)
{
    RUX_LOG_TEXT(RUX_LOG_INFO, Cat(),
                 "Call thru NabroProxy. Using 0.0.0.0:0 as media transport address");
    RuxIpAddress any;
    if (!RuxIpAddressConstructV4(&any))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(), "RuxIpAddressConstructV4() returned error!");
        return false;
    }
    RuxSocketAddress socketAddress;
    if (!RuxSocketAddressConstruct(&socketAddress, &any, 0))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(), "RuxSocketAddressConstruct() returned error!");
        return false;
    }
    if (!NewAddressVector(logic, addresses))
        return false;
    if (AppendMediaAddress(addresses, logic->appFramework->mediaTransport, &socketAddress, lowPort,
                           highPort))
        return true;
    RuxVector_RuxTransportAddressDestruct(addresses);
    return false;
}

// Needs the media chain to exist, because the addresses are bound to its top transport and
// viaNabroProxy is set while it is built. Without the proxy the list gets one entry per stored
// interface address in stored order, so wireless ones come last. On true the caller owns the
// vector; on false it is not left constructed.
bool LogicCreateMediaTransportAddress(AppLogic* logic, RuxVector_RuxTransportAddress* addresses,
                                      uint16_t lowPort, uint16_t highPort)
{
    RuxAppObj* app = logic->appFramework;
    if (!app || !app->mediaTransport)
        return false;
    if (app->viaNabroProxy)
        return LogicCreateNabroProxyMediaTransportAddress(logic, addresses, lowPort, highPort);
    RuxSocketAddress stored[APP_LOGIC_VALID_ADDRESS_COUNT];
    // Works on a copy, so the address lock is not held while the transport addresses are built.
    const uint32_t count = LogicCopyValidAddresses(logic, stored);
    // Checked before the vector is constructed, so this exit has nothing to destruct.
    if (count == 0)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(),
                     "The machine has not valid network interface to establish connection");
        return false;
    }
    if (!NewAddressVector(logic, addresses))
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        RuxSocketAddress socketAddress;
        if (!RuxSocketAddressConstruct(&socketAddress, RuxSocketAddressGetIpAddress(&stored[i]),
                                       RuxSocketAddressGetPort(&stored[i])))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(), "RuxSocketAddressConstruct() returned error!");
            RuxVector_RuxTransportAddressDestruct(addresses);
            return false;
        }
        // Construction takes only the address and the port, so the scope must be carried over
        // separately. Zero means that there is none to set.
        const uint32_t scope = RuxSocketAddressGetScope(&stored[i]);
        if (scope != 0)
        {
            RuxSocketAddressSetScope(&socketAddress, scope);
            RUX_LOG(RUX_LOG_INFO, Cat(), "Using scope_id %d for interface %d",
                    static_cast<int>(scope), static_cast<int>(i));
        }
        // One address that cannot be added fails the whole list; the entries already appended go
        // with the vector.
        if (!AppendMediaAddress(addresses, app->mediaTransport, &socketAddress, lowPort, highPort))
        {
            RuxVector_RuxTransportAddressDestruct(addresses);
            return false;
        }
    }
    return true;
}

// ---- Signaling transport addresses ----

void LogicGetRouterHost(AppLogic* logic, char* out, size_t size)
{
    // The output is emptied first and filled only on full success. A missing router address, text
    // that is no URI, a URI without a host and a host that does not fit all leave it empty, which
    // LogicRouterNeedsVerification() treats as a case for full checking.
    if (!out || !size)
        return;
    out[0] = '\0';
    char address[sizeof logic->routerAddress];
    {
        // The lock covers only the copy; parsing happens outside it, on text that no other thread
        // can change.
        std::lock_guard<std::mutex> guard(logic->textLock);
        memcpy(address, logic->routerAddress, sizeof address);
    }
    // Guarantees a terminator even if the stored text fills its array completely.
    address[sizeof address - 1] = '\0';
    RuxUri uri;
    if (!address[0] || !RuxUriConstructCStr(&uri, address, logic->allocator))
        return;
    if (const RuxString* host = RuxUriGetHost(&uri))
    {
        const char* text = RuxStringCStr(host);
        // Strictly less, because the terminator needs a byte too: a host of 5 characters needs a
        // size of at least 6. A longer host is dropped rather than cut, since a shortened name
        // would be that of a different host.
        if (strlen(text) < size)
            memcpy(out, text, strlen(text) + 1);
    }
    RuxUriDestruct(&uri);
}

// An empty host short-circuits to true, so the manager is never asked about an exception for an
// unknown router, and a failure to find the host name ends in full checking rather than in none.
bool LogicRouterNeedsVerification(AppLogic* logic, const char* routerHost)
{
    // The exception is the one the account's sign-in stored for its portal host; any other
    // router is checked in full.
    return Empty(routerHost) || AppLogicManagerNeedsVerification(logic, routerHost);
}

namespace
{
// Takes over the address: it is destructed here on success and on failure, so a caller must not
// destruct it again after this call.
bool PushSignalingAddress(RuxVector_RuxTransportAddress* addresses, RuxTransportAddress* address)
{
    const bool pushed = RuxVector_RuxTransportAddressPushBack(addresses, address);
    RuxTransportAddressDestruct(address);
    if (!pushed)
        RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(), "RuxVectorPushBack() returned error!");
    return pushed;
}

// Appends one address on the top transport of the signaling chain. Behind the NabroProxy it is the
// wildcard address of the requested family with port 0; otherwise the transport's default address
// is used and the family is not consulted.
bool LogicCreateSignalingTransportAddress(AppLogic* logic, int32_t family,
                                          RuxVector_RuxTransportAddress* addresses)
{
    RuxAppObj* app = logic->appFramework;
    RuxTransportAddress address;
    if (app->viaNabroProxy)
    {
        RuxIpAddress any;
        const bool v4 = family == RUX_IPADDRESSFAMILY_IPV4;
        if (!(v4 ? RuxIpAddressConstructV4(&any) : RuxIpAddressConstructV6(&any)))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(),
                         v4 ? "RuxIpAddressConstructV4() returned error!"
                            : "RuxIpAddressConstructV6() returned error!");
            return false;
        }
        RuxSocketAddress socketAddress;
        if (!RuxSocketAddressConstruct(&socketAddress, &any, 0))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(), "RuxSocketAddressConstruct() returned error!");
            return false;
        }
        if (!RuxTransportAddressConstructFromSocketAddress(&address, app->sigTransport,
                                                           &socketAddress))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(),
                         "RuxTransportAddressConstructFromSocketAddress() returned error!");
            return false;
        }
    }
    else if (!RuxTransportAddressConstructDefault(&address, app->sigTransport))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(), "RuxTransportAddressConstructDefault() returned error!");
        return false;
    }
    // From here on the address is constructed in both branches, so a failure has to destruct it,
    // unlike the exits above.
    if (!RuxTransportAddressSetConnectionMode(&address,
                                              RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(),
                     "RuxTransportAddressSetConnectionMode() returned error!");
        RuxTransportAddressDestruct(&address);
        return false;
    }
    return PushSignalingAddress(addresses, &address);
}

// The family parameter has no name because it is not used; it is there so that the function fits
// AddressPass. The TLS setters below need an address on the TLS layer, which is the top of the
// chain only when the framework object is secure.
bool LogicCreateSecureSignalingTransportAddress(AppLogic* logic, int32_t,
                                                RuxVector_RuxTransportAddress* addresses)
{
    RuxAppObj* app = logic->appFramework;
    RuxTransportAddress address;
    if (!RuxTransportAddressConstructDefault(&address, app->sigTransport))
        return false;
    if (!RuxTransportAddressSetConnectionMode(&address,
                                              RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE))
    {
        RuxTransportAddressDestruct(&address);
        return false;
    }
    char caFile[1024] = "";
    AppCertificateStoreGetPath(caFile, sizeof caFile);
    char routerHost[sizeof logic->routerAddress];
    LogicGetRouterHost(logic, routerHost, sizeof routerHost);
    // The host decides this: true asks for the normal check of the certificate chain, false means
    // that the account holds an exception for exactly this host.
    const bool verify = LogicRouterNeedsVerification(logic, routerHost);
    // Without verification the transport still refuses every certificate but the one whose
    // fingerprint the stored exception carries; an exception without one admits nothing.
    char fingerprint[160] = "";
    // With verification on, the fingerprint stays empty, so no exception is passed along with a
    // full check.
    if (!verify)
        AppLogicManagerExceptionFingerprint(logic, fingerprint, sizeof fingerprint);
    // Zero-initialised because the chain of constructions stops at the first failure. The cleanup
    // destructs all four regardless, and the ones never reached must then hold a defined state.
    RuxString empty{}, caList{}, hostName{}, exception{};
    const bool texts = RuxStringConstructDefault(&empty, logic->allocator) &&
                       RuxStringConstructCStr(&caList, caFile, logic->allocator) &&
                       RuxStringConstructCStr(&hostName, routerHost, logic->allocator) &&
                       RuxStringConstructCStr(&exception, fingerprint, logic->allocator);
    if (!texts)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(), "RuxStringConstructCStr() returned error!");
        RuxStringDestruct(&empty);
        RuxStringDestruct(&caList);
        RuxStringDestruct(&hostName);
        RuxStringDestruct(&exception);
        RuxTransportAddressDestruct(&address);
        return false;
    }
    // Both calls must succeed for the address to be used. If only the first did, the transport
    // would have verification switched off without knowing which certificate the exception is for.
    const bool info = RuxCsTlsTransportAddressSetTlsInfo(&address, &empty, &empty, &empty, &caList,
                                                         false, verify) &&
                      RuxCsTlsTransportAddressSetServerException(&address, &exception);
    if (info)
    {
        // The router's name is checked whether or not the chain is: an exception admits one
        // certificate of one host, never another host's.
        RuxCsTlsTransportAddressSetHostName(&address, &hostName);
        RuxCsTlsTransportAddressSetVerifyHostName(&address);
        RUX_LOG_TEXT(RUX_LOG_INFO, Cat(), "Enabling host name verification of certificate");
    }
    // The strings are needed only while the address is being set up, so they go here for both
    // outcomes, before the result is looked at.
    RuxStringDestruct(&empty);
    RuxStringDestruct(&caList);
    RuxStringDestruct(&hostName);
    RuxStringDestruct(&exception);
    if (!info)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(), "RuxCsTlsTransportAddressSetTlsInfo() returned error!");
        RuxTransportAddressDestruct(&address);
        return false;
    }
    return PushSignalingAddress(addresses, &address);
}

// The common signature of the plain and the secure pass, so that CreateSignalingPair() can run
// either one per address family.
typedef bool (*AddressPass)(AppLogic*, int32_t, RuxVector_RuxTransportAddress*);

// Builds the URI and the address list as a unit: on true the caller owns both and must destruct
// both, on false neither is left constructed. BuildParticipant() relies on this and derives both
// of its flags from the one result.
bool CreateSignalingPair(AppLogic* logic, const char* participantId, RuxUri* uri,
                         RuxVector_RuxTransportAddress* addresses, const char* transportName,
                         AddressPass pass, const char* passName)
{
    if (!RuxUriConstructScip(uri, nullptr, participantId, 0, transportName, logic->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(), "RuxUriConstructScip() returned error!");
        return false;
    }
    if (!NewAddressVector(logic, addresses))
    {
        RuxUriDestruct(uri);
        return false;
    }
    // The IPv4 pass is mandatory; its failure undoes the vector and then the URI.
    if (!pass(logic, RUX_IPADDRESSFAMILY_IPV4, addresses))
    {
        RUX_LOG(RUX_LOG_ERROR, Cat(), "%s() returned error!", passName);
        RuxVector_RuxTransportAddressDestruct(addresses);
        RuxUriDestruct(uri);
        return false;
    }
    // The result of the IPv6 pass is ignored, since the IPv4 entry alone already makes a usable
    // list. Behind the NabroProxy the pass is left out and the list keeps its single IPv4 wildcard
    // entry.
    if (!logic->appFramework->viaNabroProxy)
        pass(logic, RUX_IPADDRESSFAMILY_IPV6, addresses);
    return true;
}
}  // namespace

bool LogicCreateSignalingTransportAddresses(AppLogic* logic, const char* participantId, RuxUri* uri,
                                            RuxVector_RuxTransportAddress* addresses)
{
    return CreateSignalingPair(logic, participantId, uri, addresses, "TCP",
                               LogicCreateSignalingTransportAddress,
                               "LogicCreateSignalingTransportAddress");
}

// The "TLS" in the URI has to go with a signaling chain that ends in the TLS layer, so this is for
// secure participants only; the plain counterpart names "TCP".
bool LogicCreateSecureSignalingTransportAddresses(AppLogic* logic, const char* participantId,
                                                  RuxUri* uri,
                                                  RuxVector_RuxTransportAddress* addresses)
{
    return CreateSignalingPair(logic, participantId, uri, addresses, "TLS",
                               LogicCreateSecureSignalingTransportAddress,
                               "LogicCreateSecureSignalingTransportAddress");
}

// Zeroes the values first, so a false return always leaves them all at zero. True means that at
// least one is set: audio 5 with the rest 0 gives true, all 0 gives false, and BuildParticipant()
// then passes no values at all.
bool LogicGetIpPrecedences(AppLogic* logic, RuxAppDscpValues* values)
{
    memset(values, 0, sizeof *values);
    AppConfiguration* c = logic->configuration;
    if (!logic->appFramework || !c)
        return false;
    values->audio = static_cast<int32_t>(AppConfigurationGetAudioIpPrecedence(c));
    values->video = static_cast<int32_t>(AppConfigurationGetVideoIpPrecedence(c));
    values->app = static_cast<int32_t>(AppConfigurationGetApplicationIpPrecedence(c));
    values->message = static_cast<int32_t>(AppConfigurationGetMessageIpPrecedence(c));
    values->text = static_cast<int32_t>(AppConfigurationGetTextIpPrecedence(c));
    values->oam = static_cast<int32_t>(AppConfigurationGetOamIpPrecedence(c));
    values->signaling = static_cast<int32_t>(AppConfigurationGetSignalingIpPrecedence(c));
    return values->audio || values->video || values->app || values->message || values->text ||
           values->oam || values->signaling;
}

// Translates a participant construction error into the reason shown for the end of the call. Codes
// without a case keep the initial 45; RUX_APP_PARTICIPANT_NO_MEMORY is one of them, and
// BuildParticipant() also reports it when transports or addresses could not be created.
void LogicSetParticipantErrorEndReason(AppLogic* logic, int constructError)
{
    uint32_t reason = 45;
    switch (constructError)
    {
        case RUX_APP_PARTICIPANT_NO_MEDIA_SESSION:
            reason = NABRO_CLIENT_USER_MESSAGE_TYPE_BAD_STUN_SERVER;
            break;
        case RUX_APP_PARTICIPANT_NO_INTERFACE:
            reason = NABRO_CLIENT_USER_MESSAGE_TYPE_NO_NW_INTERFACES;
            break;
        case RUX_APP_PARTICIPANT_REFUSED:
        case RUX_APP_PARTICIPANT_CONNECTION:
            reason = NABRO_CLIENT_USER_MESSAGE_TYPE_FAILED_OPEN_MEDIA_CONNECTION;
            break;
        default:
            break;
    }
    logic->endReason = reason;
}

// ---- Chains ----

namespace
{
// The first chain to be built allocates the block and the second one finds it on the framework
// object. Returns null, with the framework object unchanged, if the memory cannot be had.
AppLogicCsTransportStorage* Storage(AppLogic* logic)
{
    RuxAppObj* app = logic->appFramework;
    if (app->csStorage)
        return app->csStorage;
    void* memory = RuxAllocatorAllocate(logic->allocator, sizeof(AppLogicCsTransportStorage));
    if (!memory)
        return nullptr;
    // Only gives the members a defined start value. The transports and loops in it still need
    // their own construct calls, which the chain builders make for the layers they use.
    auto* storage = new (memory) AppLogicCsTransportStorage{};
    storage->allocator = logic->allocator;
    app->csStorage = storage;
    return storage;
}

// The storage goes with the last chain.
void ReleaseStorageIfUnused(RuxAppObj* app)
{
    AppLogicCsTransportStorage* storage = app->csStorage;
    // Looks at the registered flags, not at the layer pointers, because a chain that failed
    // halfway never gets its flag. If signaling fails while media is registered, the block stays
    // for media; if the only chain fails, it is freed.
    if (!storage || app->sigTransportRegistered || app->mediaTransportRegistered)
        return;
    // Read before the destructor runs, since the field is part of the block being destroyed.
    RuxAllocator* allocator = storage->allocator;
    storage->~AppLogicCsTransportStorage();
    RuxAllocatorDeallocate(allocator, storage, sizeof *storage);
    app->csStorage = nullptr;
}

// Gives 443 for null, "", "0" and text that does not start with a number, because strtoul yields 0
// for those. "8080" gives 8080.
uint16_t PortOf(const char* text)
{
    const uint16_t port = Empty(text) ? 0 : static_cast<uint16_t>(strtoul(text, nullptr, 10));
    return port ? port : 443;
}

// The texts of one web proxy; the authentication text is never logged.
struct WebProxyTexts
{
    RuxString address;
    RuxString auth;
    // The strings have explicit construct and destruct calls, so these flags tell the destructor
    // which ones exist. An instance whose Build() stopped halfway can therefore simply go out of
    // scope.
    bool addressBuilt = false;
    bool authBuilt = false;
    bool tls = false;

    ~WebProxyTexts()
    {
        if (authBuilt)
            RuxStringDestruct(&auth);
        if (addressBuilt)
            RuxStringDestruct(&address);
    }

    bool Build(AppLogic* logic, const char* host, const char* portText, const char* user,
               const char* password)
    {
        const uint16_t port = PortOf(portText);
        // Whether to speak TLS to the web proxy follows from the port alone. Host "gw" with port
        // "8080" gives "gw:8080" without TLS; with no port it gives "gw:443" with TLS, as 443 is
        // the default.
        tls = port == 443;
        addressBuilt =
            RuxStringConstructFormatted(&address, logic->allocator, "%s:%d", host, port) != nullptr;
        if (!addressBuilt)
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(), "RuxStringConstructFormatted() returned error!");
            return false;
        }
        // Either part is enough to build the pair, and a null part becomes empty text: user "u"
        // without a password gives "u:".
        if (!Empty(user) || !Empty(password))
        {
            authBuilt =
                RuxStringConstructFormatted(&auth, logic->allocator, "%s:%s", user ? user : "",
                                            password ? password : "") != nullptr;
            if (!authBuilt)
                RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(), "RuxStringConstructFormatted() returned error!");
        }
        else
        {
            // Without credentials the string is still constructed, because the caller passes its
            // address to the transport in either case.
            authBuilt = RuxStringConstructDefault(&auth, logic->allocator) != nullptr;
            if (!authBuilt)
                RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(), "RuxStringConstructDefault() returned error!");
        }
        return authBuilt;
    }
};

// The counterpart for the NabroProxy. It shares the default port of 443, but TLS is not derived
// from the port here; the chain builders get that as a separate argument.
struct ProxyText
{
    std::string address;
    void Build(const char* host, const char* portText)
    {
        char text[300];
        snprintf(text, sizeof text, "%s:%d", host, static_cast<int>(PortOf(portText)));
        address = text;
    }
};

RuxTransportManager* Manager()
{
    return RuxTransportManagerGetDefault();
}
}  // namespace

// Builds the media chain from the bottom up: loop, base transport, web proxy, NabroProxy.
// mediaTransport always points at the current top, and each new layer is constructed over it. With
// both hosts given the result is TCP, web proxy, NabroProxy; with neither it is UDP alone. On
// false everything built here is undone.
bool CreateCsMediaTransport(AppLogic* logic, const char* proxyHost, const char* proxyPort,
                            const char* webProxyHost, const char* webProxyPort,
                            const char* webProxyUser, const char* webProxyPassword, bool proxyTls)
{
    RuxAppObj* app = logic->appFramework;
    if (!app)
        return false;
    AppLogicCsTransportStorage* s = Storage(logic);
    if (!s)
        return false;
    const bool useWebProxy = !Empty(webProxyHost);
    const bool useProxy = !Empty(proxyHost);
    // A configured proxy of either kind makes the base a TCP stream; only a direct connection runs
    // on plain UDP.
    const bool stream = useWebProxy || useProxy;
    if (!RuxSocketTimerLoopConstruct(&s->mediaLoop, "Media Socket/Timer loop",
                                     RuxThreadGetPriorityMax(), logic->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(), "RuxSocketTimerLoopConstruct() returned error!");
        ReleaseStorageIfUnused(app);
        return false;
    }
    app->mediaLoop = &s->mediaLoop;
    RuxSocketEngine* engine = RuxSocketTimerLoopGetSocketEngine(&s->mediaLoop);
    bool based = stream
                     ? RuxTcpTransportConstruct(&s->mediaTcp, engine, logic->allocator) != nullptr
                     : RuxUdpTransportConstruct(&s->mediaUdp, engine, logic->allocator) != nullptr;
    if (!based)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(),
                     stream ? "RuxTcpTransportConstruct() returned error!"
                            : "RuxUdpTransportConstruct() returned error!");
        RuxSocketTimerLoopDestruct(&s->mediaLoop);
        app->mediaLoop = nullptr;
        ReleaseStorageIfUnused(app);
        return false;
    }
    // Exactly one of the two pointers is set, and DestroyCsMediaTransport() uses that to tell
    // which base transport it has to destruct.
    app->mediaTcpTransport = stream ? RuxTcpTransportGetTransport(&s->mediaTcp) : nullptr;
    app->mediaUdpTransport = stream ? nullptr : RuxUdpTransportGetTransport(&s->mediaUdp);
    app->mediaTransport = stream ? app->mediaTcpTransport : app->mediaUdpTransport;

    // These record which optional layers exist, so that the unwinding at the end touches only what
    // was constructed.
    bool webBuilt = false, proxyBuilt = false, ok = true;
    if (useWebProxy)
    {
        WebProxyTexts texts;
        ok = texts.Build(logic, webProxyHost, webProxyPort, webProxyUser, webProxyPassword);
        if (ok && texts.tls)
            RUX_LOG_TEXT(RUX_LOG_DEBUG, Cat(), "TLS enabled for Web Porxy for media");
        // The short circuit keeps the transport from being constructed with strings that Build()
        // could not make. The layer is named "UDP" although it sits on TCP, since it stands in for
        // the UDP transport towards the layers above.
        ok = ok && RuxCsWebProxyTransportConstruct(&s->mediaWebProxy, "UDP", app->mediaTransport,
                                                   texts.tls, nullptr, &texts.address, &texts.auth,
                                                   logic->allocator) != nullptr;
        if (!ok)
            RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(), "RuxCsWebProxyTransportConstruct() returned error!");
        else
        {
            webBuilt = true;
            app->mediaWebProxyTransport = RuxCsWebProxyTransportGetTransport(&s->mediaWebProxy);
            app->mediaTransport = app->mediaWebProxyTransport;
            app->viaWebProxy = true;
            RUX_LOG(RUX_LOG_INFO, Cat(),
                    "Connecting through web proxy at %s for media with WebProxy TLS = %d",
                    RuxStringCStr(&texts.address), texts.tls ? 1 : 0);
        }
    }
    if (ok && useProxy)
    {
        ProxyText text;
        text.Build(proxyHost, proxyPort);
        // Constructed over the current top, so with a web proxy present the NabroProxy is reached
        // through it. The loop's timer manager is passed in, which is one more reason for the loop
        // to outlive this layer.
        ok = RuxCsNabroProxyUdpTransportConstruct(&s->mediaMediaProxy, "UDP", app->mediaTransport,
                                                  proxyTls, nullptr, text.address.c_str(),
                                                  RuxSocketTimerLoopGetTimerManager(&s->mediaLoop),
                                                  logic->allocator) != nullptr;
        if (!ok)
            RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(),
                         "RuxCsNabroProxyUdpTransportConstruct() returned error!");
        else
        {
            proxyBuilt = true;
            app->mediaMediaProxyUdpTransport =
                RuxCsNabroProxyUdpTransportGetTransport(&s->mediaMediaProxy);
            app->mediaTransport = app->mediaMediaProxyUdpTransport;
            // Makes the address functions switch to wildcard addresses, and later helps to select
            // the teardown.
            app->viaNabroProxy = true;
            RUX_LOG(RUX_LOG_INFO, Cat(), "Using NabroProxy at %s for media. NabroProxy TLS = %d",
                    text.address.c_str(), proxyTls ? 1 : 0);
        }
    }
    if (ok)
    {
        // The framework's own UDP transport is withdrawn first, so the chain takes its place in
        // the manager. If the registration fails, it is put back so that the framework is not left
        // without one.
        RuxAppFrameworkUnregisterUdpTransport();
        ok = RuxTransportManagerRegisterTransport(Manager(), app->mediaTransport);
        if (ok)
        {
            app->mediaTransportRegistered = true;
            return true;
        }
        RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(),
                     "RuxTransportManagerRegisterTransport() returned error!");
        RuxAppFrameworkRegisterUdpTransport();
    }
    // Unwinds from the top down, as each layer rests on the one below it. The loop goes last
    // because the base transport uses its socket engine.
    if (proxyBuilt)
        RuxCsNabroProxyUdpTransportDestruct(&s->mediaMediaProxy);
    if (webBuilt)
        RuxCsWebProxyTransportDestruct(&s->mediaWebProxy);
    if (stream)
        RuxTcpTransportDestruct(&s->mediaTcp);
    else
        RuxUdpTransportDestruct(&s->mediaUdp);
    RuxSocketTimerLoopDestruct(&s->mediaLoop);
    app->mediaLoop = nullptr;
    // The address functions and the destroy functions decide by these pointers, so none may keep
    // pointing into storage whose contents are gone or are about to be freed.
    app->mediaTcpTransport = app->mediaUdpTransport = nullptr;
    app->mediaWebProxyTransport = app->mediaMediaProxyUdpTransport = nullptr;
    app->mediaTransport = nullptr;
    ReleaseStorageIfUnused(app);
    return false;
}

// Builds the signaling chain the same way as the media chain, with two differences: the base is
// always TCP, and a secure connection gets a TLS layer on top. With both proxies and security on,
// the order is TCP, web proxy, NabroProxy, TLS. On false everything built here is undone.
bool CreateCsSignalingTransport(AppLogic* logic, const char* proxyHost, const char* proxyPort,
                                const char* webProxyHost, const char* webProxyPort,
                                const char* webProxyUser, const char* webProxyPassword,
                                bool proxyTls)
{
    RuxAppObj* app = logic->appFramework;
    if (!app)
        return false;
    AppLogicCsTransportStorage* s = Storage(logic);
    if (!s)
        return false;
    if (!RuxSocketTimerLoopConstruct(&s->sigLoop, "Sig Socket/Timer loop",
                                     RuxThreadGetPriorityMax(), logic->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(), "RuxSocketTimerLoopConstruct() returned error!");
        ReleaseStorageIfUnused(app);
        return false;
    }
    app->sigLoop = &s->sigLoop;
    if (!RuxTcpTransportConstruct(&s->sigTcp, RuxSocketTimerLoopGetSocketEngine(&s->sigLoop),
                                  logic->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(), "RuxTcpTransportConstruct() returned error!");
        RuxSocketTimerLoopDestruct(&s->sigLoop);
        app->sigLoop = nullptr;
        ReleaseStorageIfUnused(app);
        return false;
    }
    app->sigTcpTransport = RuxTcpTransportGetTransport(&s->sigTcp);
    app->sigTransport = app->sigTcpTransport;

    bool webBuilt = false, proxyBuilt = false, tlsBuilt = false, tcpWithdrawn = false, ok = true;
    if (!Empty(webProxyHost))
    {
        WebProxyTexts texts;
        ok = texts.Build(logic, webProxyHost, webProxyPort, webProxyUser, webProxyPassword);
        if (ok && texts.tls)
            RUX_LOG_TEXT(RUX_LOG_DEBUG, Cat(),
                         "TLS enabled for Web Porxy for conference control signaling");
        // Named "TCP" because it offers the layers above it the same kind of transport as the base
        // it covers.
        ok = ok && RuxCsWebProxyTransportConstruct(&s->sigWebProxy, "TCP", app->sigTransport,
                                                   texts.tls, nullptr, &texts.address, &texts.auth,
                                                   logic->allocator) != nullptr;
        if (!ok)
            RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(), "RuxCsWebProxyTransportConstruct() returned error!");
        else
        {
            webBuilt = true;
            app->sigWebProxyTransport = RuxCsWebProxyTransportGetTransport(&s->sigWebProxy);
            app->sigTransport = app->sigWebProxyTransport;
            app->viaWebProxy = true;
            RUX_LOG(RUX_LOG_INFO, Cat(),
                    "Connecting through web proxy at %s for conference control signaling  with "
                    "WebProxy TLS = %d",
                    RuxStringCStr(&texts.address), texts.tls ? 1 : 0);
        }
    }
    if (ok && !Empty(proxyHost))
    {
        ProxyText text;
        text.Build(proxyHost, proxyPort);
        ok = RuxCsNabroProxyTcpTransportConstruct(&s->sigMediaProxy, "TCP", app->sigTransport,
                                                  proxyTls, nullptr, text.address.c_str(),
                                                  logic->allocator) != nullptr;
        if (!ok)
            RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(),
                         "RuxCsNabroProxyTcpTransportConstruct() returned error!");
        else
        {
            proxyBuilt = true;
            app->sigMediaProxyTcpTransport =
                RuxCsNabroProxyTcpTransportGetTransport(&s->sigMediaProxy);
            app->sigTransport = app->sigMediaProxyTcpTransport;
            app->viaNabroProxy = true;
            RUX_LOG(RUX_LOG_INFO, Cat(),
                    "Using NabroProxy at %s for conference control signaling. NabroProxy TLS = %d",
                    text.address.c_str(), proxyTls ? 1 : 0);
        }
    }
    // TLS comes last, above the proxy layers, so the encrypted session runs through them to the
    // router itself instead of ending at a proxy.
    if (ok && app->secure)
    {
        ok = RuxCsTlsTransportConstruct(&s->tls, "TLS", app->sigTransport,
                                        RuxSocketTimerLoopGetTimerManager(&s->sigLoop),
                                        logic->allocator) != nullptr;
        if (ok)
        {
            tlsBuilt = true;
            app->tlsTransport = RuxCsTlsTransportGetTransport(&s->tls);
            app->sigTransport = app->tlsTransport;
            RUX_LOG_TEXT(RUX_LOG_INFO, Cat(),
                         "Using TLS for conference control signaling with router");
        }
    }
    else if (ok)
    {
        // A chain without TLS takes the place of the framework's TCP transport, so that one is
        // withdrawn first. The TLS layer has its own name, "TLS", and leaves the TCP transport
        // registered.
        RuxAppFrameworkUnregisterTcpTransport();
        tcpWithdrawn = true;
    }
    if (ok)
    {
        if (RuxTransportManagerRegisterTransport(Manager(), app->sigTransport))
        {
            app->sigTransportRegistered = true;
            return true;
        }
        RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(),
                     "RuxTransportManagerRegisterTransport() returned error!");
    }
    // Reverses the construction, with tcpWithdrawn making sure that the framework's TCP transport
    // returns only if it was taken away.
    if (tlsBuilt)
        RuxCsTlsTransportDestruct(&s->tls);
    if (tcpWithdrawn)
        RuxAppFrameworkRegisterTcpTransport();
    if (proxyBuilt)
        RuxCsNabroProxyTcpTransportDestruct(&s->sigMediaProxy);
    if (webBuilt)
        RuxCsWebProxyTransportDestruct(&s->sigWebProxy);
    RuxTcpTransportDestruct(&s->sigTcp);
    RuxSocketTimerLoopDestruct(&s->sigLoop);
    app->sigLoop = nullptr;
    app->sigTcpTransport = app->sigWebProxyTransport = app->sigMediaProxyTcpTransport = nullptr;
    app->tlsTransport = app->sigTransport = nullptr;
    ReleaseStorageIfUnused(app);
    return false;
}

// Either both chains exist afterwards or neither does: when signaling fails, it has cleaned up
// after itself and the registered media chain is taken down here, which also frees the shared
// storage.
bool CreateCsTransports(AppLogic* logic, const char* proxyHost, const char* proxyPort,
                        const char* webProxyHost, const char* webProxyPort,
                        const char* webProxyUser, const char* webProxyPassword, bool proxyTls)
{
    if (!CreateCsMediaTransport(logic, proxyHost, proxyPort, webProxyHost, webProxyPort,
                                webProxyUser, webProxyPassword, proxyTls))
        return false;
    if (CreateCsSignalingTransport(logic, proxyHost, proxyPort, webProxyHost, webProxyPort,
                                   webProxyUser, webProxyPassword, proxyTls))
        return true;
    DestroyCsMediaTransport(logic->appFramework);
    return false;
}

void DestroyCsMediaTransport(RuxAppObj* app)
{
    // The flag is set only on a completely built chain. Without it there may be no storage to work
    // on, so this test also makes a second call, or a call without any chain, do nothing.
    if (!app->mediaTransportRegistered)
        return;
    AppLogicCsTransportStorage* s = app->csStorage;
    // Unregistered before any layer is destructed, so the manager never offers a transport that is
    // partly gone.
    RuxTransportManagerUnregisterTransport(Manager(), app->mediaTransport);
    RuxAppFrameworkRegisterUdpTransport();
    // From the top down: the media-proxy layer holds addresses of the web-proxy layer below it.
    if (app->mediaMediaProxyUdpTransport)
        RuxCsNabroProxyUdpTransportDestruct(&s->mediaMediaProxy);
    if (app->mediaWebProxyTransport)
        RuxCsWebProxyTransportDestruct(&s->mediaWebProxy);
    if (app->mediaTcpTransport)
        RuxTcpTransportDestruct(&s->mediaTcp);
    if (app->mediaUdpTransport)
        RuxUdpTransportDestruct(&s->mediaUdp);
    // Only after the transports, which use its socket engine and timers.
    RuxSocketTimerLoopDestruct(&s->mediaLoop);
    app->mediaLoop = nullptr;
    app->mediaTcpTransport = app->mediaUdpTransport = nullptr;
    app->mediaWebProxyTransport = app->mediaMediaProxyUdpTransport = nullptr;
    app->mediaTransport = nullptr;
    // Must be cleared before the storage check, which would otherwise still count this chain as
    // present and keep the block.
    app->mediaTransportRegistered = false;
    ReleaseStorageIfUnused(app);
}

void DestroyCsSignalingTransport(RuxAppObj* app)
{
    // As with media, only a registered chain is taken down, which makes repeated calls harmless.
    if (!app->sigTransportRegistered)
        return;
    AppLogicCsTransportStorage* s = app->csStorage;
    RuxTransportManagerUnregisterTransport(Manager(), app->sigTransport);
    // The TLS pointer also tells what the builder did with the framework's TCP transport: it was
    // withdrawn only when there was no TLS layer, so only then is it registered again.
    if (app->tlsTransport)
        RuxCsTlsTransportDestruct(&s->tls);
    else
        RuxAppFrameworkRegisterTcpTransport();
    if (app->sigMediaProxyTcpTransport)
        RuxCsNabroProxyTcpTransportDestruct(&s->sigMediaProxy);
    if (app->sigWebProxyTransport)
        RuxCsWebProxyTransportDestruct(&s->sigWebProxy);
    // The base is TCP in every signaling chain, so it needs no test, unlike the optional layers
    // above.
    RuxTcpTransportDestruct(&s->sigTcp);
    RuxSocketTimerLoopDestruct(&s->sigLoop);
    app->sigLoop = nullptr;
    app->sigTcpTransport = app->sigWebProxyTransport = app->sigMediaProxyTcpTransport = nullptr;
    app->tlsTransport = app->sigTransport = nullptr;
    app->sigTransportRegistered = false;
    ReleaseStorageIfUnused(app);
}

// Each call checks its own flag, so this also works when only one chain exists. Whichever chain
// goes last frees the shared storage.
void DestroyCsTransports(RuxAppObj* app)
{
    DestroyCsMediaTransport(app);
    DestroyCsSignalingTransport(app);
}

// ---- Participant builders ----

namespace
{
// DestroySrtp() casts the plug-in pointer back to its factory. That is valid only if the plug-in
// is the first member of a standard-layout type, as both then have the same address.
static_assert(std::is_standard_layout_v<SrtpFactory>, "the plug-in is the factory's first member");

// Stores only the plug-in pointer, from which the factory is recovered at teardown, and the
// allocator, because DestroySrtp() has no access to the AppLogic. If the construction fails, the
// memory is returned at once and the framework object stays unchanged.
bool ConstructSrtp(AppLogic* logic)
{
    RuxAppObj* app = logic->appFramework;
    void* memory = RuxAllocatorAllocate(logic->allocator, sizeof(SrtpFactory));
    SrtpFactory* factory =
        memory ? SrtpFactoryConstruct(static_cast<SrtpFactory*>(memory), logic->allocator)
               : nullptr;
    if (!factory)
    {
        if (memory)
            RuxAllocatorDeallocate(logic->allocator, memory, sizeof(SrtpFactory));
        RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(), "SrtpFactoryConstruct() returned NULL!");
        return false;
    }
    app->srtpPlugIn = SrtpFactoryGetCryptoPlugIn(factory);
    app->srtpAllocator = logic->allocator;
    RUX_LOG_TEXT(RUX_LOG_INFO, Cat(), "Using secured RTP for media transport");
    return true;
}

// Does nothing without a plug-in and clears the pointer afterwards, so it may be called more than
// once. The participant was given this plug-in, so it has to be gone before this runs.
void DestroySrtp(RuxAppObj* app)
{
    if (!app->srtpPlugIn)
        return;
    auto* factory = reinterpret_cast<SrtpFactory*>(app->srtpPlugIn);
    SrtpFactoryDestruct(factory);
    RuxAllocatorDeallocate(app->srtpAllocator, factory, sizeof(SrtpFactory));
    app->srtpPlugIn = nullptr;
}

// Borrowed pointers that must stay valid for the whole build. A default-constructed instance has
// them all null, which the chain builders read as no proxy.
struct ProxySettings
{
    const char* host = nullptr;
    const char* port = nullptr;
    const char* webHost = nullptr;
    const char* webPort = nullptr;
    const char* webUser = nullptr;
    const char* webPassword = nullptr;
};

enum BuilderKind : uint32_t
{
    BUILDER_PLAIN = 0,
    BUILDER_SECURE = 1,
    BUILDER_PROXIED = 2,
    BUILDER_SECURE_PROXIED = 3,
};

// The common path of all four builders. The steps depend on each other: chains first, as the
// addresses are bound to their top transports, then the URI with the signaling addresses, then the
// media addresses, then the participant. Each step runs only if the previous one succeeded, and
// the flags decide what is cleaned up.
bool BuildParticipant(AppLogic* logic, BuilderKind kind, const char* participantId,
                      const char* displayName, uint16_t lowPort, uint16_t highPort,
                      const ProxySettings& proxy)
{
    RuxAppObj* app = logic->appFramework;
    if (!app)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(), "No media framework object for the participant!");
        return false;
    }
    const bool secure = kind == BUILDER_SECURE || kind == BUILDER_SECURE_PROXIED;
    const bool proxied = kind == BUILDER_PROXIED || kind == BUILDER_SECURE_PROXIED;
    const uint32_t audioMode = AppLogicIsVideoPreference3(logic) ? 1 : 0;
    const bool proxyTls = IsNabroProxyTlsEnabled(logic);
    // Stays in place if a step before the participant fails, so such a failure is also handled as
    // an error at the end of the function.
    int constructError = RUX_APP_PARTICIPANT_NO_MEMORY;
    // Done before the chains, so that a failure here can return without any transport to take
    // down.
    if (secure && !ConstructSrtp(logic))
        return false;

    // One flag per resource. The objects below are declared without being constructed, so each may
    // be touched only while its flag is set.
    bool transports = false, uriBuilt = false, sigBuilt = false, mediaBuilt = false;
    RuxUri uri;
    RuxVector_RuxTransportAddress sigAddresses, mediaAddresses;
    // The direct kinds pass null for all proxy texts, so no proxy layer can get into their chains.
    transports = proxied
                     ? CreateCsTransports(logic, proxy.host, proxy.port, proxy.webHost,
                                          proxy.webPort, proxy.webUser, proxy.webPassword, proxyTls)
                     : CreateCsTransports(logic, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, proxyTls);
    if (transports)
    {
        sigBuilt = secure ? LogicCreateSecureSignalingTransportAddresses(logic, participantId, &uri,
                                                                         &sigAddresses)
                          : LogicCreateSignalingTransportAddresses(logic, participantId, &uri,
                                                                   &sigAddresses);
        // The signaling functions leave the URI and the list both constructed or both not, so one
        // result covers both.
        uriBuilt = sigBuilt;
    }
    if (sigBuilt)
        mediaBuilt = LogicCreateMediaTransportAddress(logic, &mediaAddresses, lowPort, highPort);
    if (mediaBuilt)
    {
        RuxAppDscpValues dscp;
        memset(&dscp, 0, sizeof dscp);
        bool dscpSet = false;
        // Here dscpSet stays false and the participant gets a null pointer instead of a set of
        // zeroes. The same happens for the other kinds when no precedence is configured.
        if (kind == BUILDER_SECURE_PROXIED)
            RUX_LOG_TEXT(RUX_LOG_INFO, Cat(),
                         "We don't set IP precedence for Proxied connections!");
        else
            dscpSet = LogicGetIpPrecedences(logic, &dscp);
        constructError = RuxAppParticipantConstructEx(&app->appParticipant, displayName, &uri,
                                                      &sigAddresses, &mediaAddresses, true, nullptr,
                                                      audioMode, dscpSet, dscpSet ? &dscp : nullptr,
                                                      secure ? app->srtpPlugIn : nullptr, logic);
        if (constructError != RUX_APP_PARTICIPANT_OK)
            RUX_LOG(RUX_LOG_ERROR, Cat(), "RuxAppParticipantConstructEx() returned error = %d",
                    constructError);
    }
    // The lists and the URI are needed only for the construct call, so they are released for
    // success and failure alike, before the result is evaluated.
    if (mediaBuilt)
        RuxVector_RuxTransportAddressDestruct(&mediaAddresses);
    if (sigBuilt)
        RuxVector_RuxTransportAddressDestruct(&sigAddresses);
    if (uriBuilt)
        RuxUriDestruct(&uri);
    if (constructError == RUX_APP_PARTICIPANT_OK)
    {
        if (kind == BUILDER_PROXIED)
        {
            // viaNabroProxy is what LogicDestroyParticipantAndTransports() later goes by to choose
            // the proxied teardown.
            app->viaNabroProxy = true;
            if (!Empty(proxy.webHost))
                app->viaWebProxy = true;
        }
        return true;
    }
    // Reached only without a participant. The chains go first and the SRTP factory, which was made
    // before them, goes last.
    LogicSetParticipantErrorEndReason(logic, constructError);
    if (transports)
        DestroyCsTransports(app);
    if (secure)
        DestroySrtp(app);
    return false;
}

// Without a configuration the whole port range, 0 to 65535, is allowed.
void MediaPortRange(AppLogic* logic, uint16_t* low, uint16_t* high)
{
    *low = 0;
    *high = 65535;
    if (!logic->configuration)
        return;
    *low = static_cast<uint16_t>(AppConfigurationGetMediaLowPort(logic->configuration));
    *high = static_cast<uint16_t>(AppConfigurationGetMediaHighPort(logic->configuration));
}

// False also covers a missing framework object. The callers then fall back to the builder without
// encryption, and BuildParticipant() rejects the missing object there.
bool SecureWanted(AppLogic* logic)
{
    if (logic->appFramework && logic->appFramework->secure)
        return true;
    RUX_LOG_TEXT(RUX_LOG_ERROR, Cat(),
                 "CreateSecureLocalParticipant() called when no encryption is needed!");
    return false;
}
}  // namespace

bool CreateLocalParticipant(AppLogic* logic, const char* participantId, const char* displayName,
                            uint16_t lowPort, uint16_t highPort)
{
    return BuildParticipant(logic, BUILDER_PLAIN, participantId, displayName, lowPort, highPort,
                            ProxySettings{});
}

// Falls back to the plain builder when the framework object is not marked secure, since the
// signaling chain would then have no TLS layer for the secure addresses.
bool CreateSecureLocalParticipant(AppLogic* logic, const char* participantId,
                                  const char* displayName, uint16_t lowPort, uint16_t highPort)
{
    if (!SecureWanted(logic))
        return CreateLocalParticipant(logic, participantId, displayName, lowPort, highPort);
    return BuildParticipant(logic, BUILDER_SECURE, participantId, displayName, lowPort, highPort,
                            ProxySettings{});
}

bool CreateLocalParticipantProxied(AppLogic* logic, const char* participantId,
                                   const char* displayName, uint16_t lowPort, uint16_t highPort,
                                   const char* proxyHost, const char* proxyPort,
                                   const char* webProxyHost, const char* webProxyPort,
                                   const char* webProxyUser, const char* webProxyPassword)
{
    const ProxySettings proxy{proxyHost,    proxyPort,    webProxyHost,
                              webProxyPort, webProxyUser, webProxyPassword};
    return BuildParticipant(logic, BUILDER_PROXIED, participantId, displayName, lowPort, highPort,
                            proxy);
}

// Unlike the other three builders it takes the participant id and the port range from the AppLogic
// and its configuration instead of from the caller.
bool CreateSecureProxiedLocalParticipant(AppLogic* logic, const char* displayName,
                                         const char* proxyHost, const char* proxyPort,
                                         const char* webProxyHost, const char* webProxyPort,
                                         const char* webProxyUser, const char* webProxyPassword)
{
    uint16_t low = 0, high = 0;
    MediaPortRange(logic, &low, &high);
    char participantId[sizeof logic->participantId];
    // A local copy with a forced terminator, so the id is a proper string even if the stored text
    // fills its array.
    memcpy(participantId, logic->participantId, sizeof participantId);
    participantId[sizeof participantId - 1] = '\0';
    if (!SecureWanted(logic))
        return CreateLocalParticipantProxied(logic, participantId, displayName, low, high,
                                             proxyHost, proxyPort, webProxyHost, webProxyPort,
                                             webProxyUser, webProxyPassword);
    const ProxySettings proxy{proxyHost,    proxyPort,    webProxyHost,
                              webProxyPort, webProxyUser, webProxyPassword};
    return BuildParticipant(logic, BUILDER_SECURE_PROXIED, participantId, displayName, low, high,
                            proxy);
}

// The participant goes first, because it was built on the addresses of these transports. Both
// steps check for themselves whether there is anything to destroy, so a half-built state is fine
// here.
void DestroyAppParticipantAndTransports(RuxAppObj* app)
{
    if (app->appParticipant)
        RuxAppParticipantDestruct(&app->appParticipant);
    DestroyCsTransports(app);
}

// The SRTP factory goes last, after the participant that was given its plug-in.
void DestroySecureAppParticipantAndTransports(RuxAppObj* app)
{
    DestroyAppParticipantAndTransports(app);
    DestroySrtp(app);
}

void DestroyAppParticipantProxiedAndTransports(RuxAppObj* app)
{
    DestroyAppParticipantAndTransports(app);
}

void DestroySecureProxiedAppParticipantAndTransports(RuxAppObj* app)
{
    DestroyAppParticipantAndTransports(app);
    if (app->secure)
        DestroySrtp(app);
}

// Selects the teardown from the flags that were set before and during the build, so they must not
// be changed while the participant exists. All four variants take down the participant and then
// the chains; the secure ones also release the SRTP factory.
void LogicDestroyParticipantAndTransports(RuxAppObj* app)
{
    if (app->secure && app->viaNabroProxy)
        DestroySecureProxiedAppParticipantAndTransports(app);
    else if (app->secure)
        DestroySecureAppParticipantAndTransports(app);
    else if (app->viaNabroProxy)
        DestroyAppParticipantProxiedAndTransports(app);
    else
        DestroyAppParticipantAndTransports(app);
}
