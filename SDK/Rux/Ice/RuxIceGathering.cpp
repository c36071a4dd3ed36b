// Candidate gathering (host, server-reflexive, static-mapping and peer-reflexive candidates), the
// keepalives towards the STUN server and of candidate pairs, the STUN senders that gathering and
// connectivity checks share, and the stopping of candidates and pairs.

#include <cstdio>
#include <cstring>

#include "RuxIceMediaStreamInternal.h"
#include "RuxIpAddress.h"

namespace rux::ice
{
namespace
{
constexpr uint16_t kDiscardPort = 9;  // RFC 6544: the port of active TCP candidates

// Holds the printed form of an address for the length of a log call. The buffer is a member, so
// the text is valid only while the struct lives; callers keep it in a named local beside the log
// line instead of passing a temporary around.
struct AddressText
{
    char text[256];
    explicit AddressText(const RuxTransportAddress* address)
    {
        RuxTransportAddressToString(address, text, sizeof text);
    }
};

RuxTransport* TransportOf(const RuxIceLocalCandidate* cand)
{
    return RuxTransportAddressGetTransport(&cand->address);
}

const RuxSocketAddress* SocketAddressOf(const RuxIceLocalCandidate* cand)
{
    return RuxTransportAddressGetAddress(&cand->address);
}

RuxAllocator* AllocatorOf(RuxIceMediaStream* s)
{
    return RuxIceMediaStreamGetAllocator(s);
}

// The %lu in the foundations and log texts wants exactly unsigned long, while uint64_t is another
// type on some platforms, and a variadic call does not convert. Where unsigned long has 32 bits, a
// larger value is cut to its low 32 bits.
unsigned long Ul(uint64_t value)
{
    return static_cast<unsigned long>(value);
}

// ---- Host, server-reflexive and static-mapping candidates ----

RuxIceLocalCandidate* AddLocalHostCandidate(RuxIceMediaStream* s, uint64_t componentNum,
                                            const RuxTransportAddress* localAddress,
                                            RuxTransportSocket* socket, bool onDefaultAddress)
{
    // Builds the candidate in a local, inserts it into the list and from then on works on the
    // list's element. That element is also the callback context of the STUN endpoint, so the
    // endpoint can only be built after the insertion. A null result means that no host candidate
    // stays in the list and that the socket still belongs to the caller.
    RuxIceMultimediaSession* session = s->session;
    RuxTransport* transport = RuxTransportAddressGetTransport(localAddress);
    uint64_t addressIndex = 0;
    RuxIceMultimediaSessionGetAddressIndex(session, localAddress, &addressIndex);
    // The foundation depends on the address index alone, so candidates with the same index share
    // it across components: index 0 gives "H0" for each of them. ICE uses equal foundations to
    // group candidates of like origin. A 64-bit index has at most 20 digits, so 32 bytes are
    // enough.
    char foundation[32];
    std::snprintf(foundation, sizeof foundation, "H%lu", Ul(addressIndex));
    const uint32_t priority =
        CalculateCandidatePriority(s, RUX_TRANSPORT_ADDRESS_TYPE_Host, addressIndex, 0,
                                   componentNum, RuxTransportIsConnectionless(transport),
                                   RuxTransportAddressGetConnectionMode(localAddress), 0);

    RuxIceLocalCandidate cand;
    if (!RuxIceLocalCandidateConstruct(&cand, localAddress, componentNum, onDefaultAddress))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Could not construct ICE address for ICE host candidate");
        return nullptr;
    }
    if (!RuxTransportAddressSetFoundationCStr(&cand.address, foundation, AllocatorOf(s)))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Could not set foundation for ICE host candidate");
        RuxIceLocalCandidateDestruct(&cand);
        return nullptr;
    }
    RuxTransportAddressSetPriority(&cand.address, priority);
    RuxTransportAddressSetType(&cand.address, RUX_TRANSPORT_ADDRESS_TYPE_Host);
    RuxTransportAddressClearRelatedAddress(&cand.address);
    RuxIceLocalCandidate* host = AddLocalCandidate(s, &cand);
    // The local is destructed before the result is looked at, so that a failed insertion releases
    // it as well. Below this line only the list's element may be used.
    RuxIceLocalCandidateDestruct(&cand);
    if (!host)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Could not insert ICE host candidate into candidate list");
        return nullptr;
    }
    // Stream and socket are set before the endpoint exists, because the endpoint's callbacks
    // receive this element and find their way to the stream through it.
    host->stream = s;
    host->u.host.transportSocket = socket;
    host->u.host.addressIndex = addressIndex;
    // In ICE the receiver of a connectivity check verifies it with its own password, hence the
    // session's local password here; the remote one plays no part in the host's endpoint.
    const RuxString* password = &session->localPassword;
    if (!RuxStunEndpointConstruct(
            &host->u.host.stunEndpoint, transport, socket, true,
            reinterpret_cast<const uint8_t*>(RuxStringData(password)), RuxStringLength(password),
            RuxIceMediaStreamStunMessageReceived, RuxIceMediaStreamNonStunPacketReceived,
            RuxIceMediaStreamStunRequestFailed, RuxIceMediaStreamNewConnection,
            RuxIceMediaStreamConnectComplete, RuxIceMediaStreamConnectionClosed,
            session->timerManager, host, AllocatorOf(s)))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Could not construct STUN endpoint for ICE host candidate");
        // The socket goes back to the caller; the detached candidate releases only its address.
        RemoveLocalCandidate(host);
        host->stream = nullptr;
        return nullptr;
    }
    return host;
}

// The part that server-reflexive and static-mapping candidates share once they are in the list.
bool AttachDerivedCandidate(RuxIceMediaStream* s, RuxIceLocalCandidate* cand,
                            RuxIceLocalCandidate* host)
{
    // Runs on the list's element, not on the local it was built from, because the pointers stored
    // below must stay valid for as long as the candidate is listed. On false the element has been
    // taken out of the list again, and clearing its stream marks it as detached.
    cand->stream = s;
    RuxIceLocalServerReflexiveCandidate* srflx = &cand->u.srflx;
    // The callback guard is constructed first since it is the one step here that can fail; at this
    // point there is nothing to undo except the list entry.
    if (!RuxCallbackGuardConstruct(&srflx->connectionInfo.cbGuard, AllocatorOf(s)))
    {
        RemoveLocalCandidate(cand);
        cand->stream = nullptr;
        return false;
    }
    srflx->base = host;
    // A null connection together with an empty request record means that there is nothing to stop.
    // RuxIceLocalServerReflexiveCandidateStop relies on both, and for a static mapping they keep
    // these values because no STUN request is made for it.
    srflx->stunServerConnection = nullptr;
    RuxIceRequestInfoConstruct(&srflx->requestInfo);
    // Request and connection records each point back to their candidate, which is how a response,
    // a time-out or a connection event finds the candidate it concerns.
    srflx->requestInfo.u.cand = cand;
    srflx->connectionInfo.type = RUX_ICE_CONNECTION_NoConnection;
    srflx->connectionInfo.connected = false;
    srflx->connectionInfo.u.cand = cand;
    srflx->doingKeepAlive = false;
    return true;
}

// Sets the ICE attributes of a derived candidate's address; the texts name the candidate kind.
bool SetDerivedAttributes(RuxIceMediaStream* s, RuxTransportAddress* address,
                          const char* foundation, uint32_t priority,
                          const RuxIceLocalCandidate* host, int32_t state, const char* kind)
{
    if (!RuxTransportAddressSetFoundationCStr(address, foundation, AllocatorOf(s)))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Could not set foundation for ICE %s candidate", kind);
        return false;
    }
    RuxTransportAddressSetPriority(address, priority);
    // Configured mappings are announced as server-reflexive too, as ICE has no candidate type of
    // its own for them. What separates the two kinds is the state: Pending waits for an answer
    // from the STUN server, Valid can be used at once.
    RuxTransportAddressSetType(address, RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive);
    // The related address of a derived candidate is the address of its host, the socket that
    // really sends and receives for it.
    RuxTransportAddressSetRelatedAddress(address, SocketAddressOf(host));
    RuxTransportAddressSetState(address, state);
    return true;
}

// Inserts a candidate whose address already carries its attributes, then ties it to its host. The
// address remains the caller's to destruct whatever the result, and on false the list has gained
// nothing. The default-address mark is inherited from the host.
bool AddDerivedCandidate(RuxIceMediaStream* s, uint64_t componentNum, RuxIceLocalCandidate* host,
                         RuxTransportAddress* address, const char* insertError)
{
    RuxIceLocalCandidate cand;
    const bool made =
        RuxIceLocalCandidateConstruct(&cand, address, componentNum, host->onDefaultAddress);
    if (!made)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), insertError);
        return false;
    }
    RuxIceLocalCandidate* element = AddLocalCandidate(s, &cand);
    RuxIceLocalCandidateDestruct(&cand);
    if (!element)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), insertError);
        return false;
    }
    return AttachDerivedCandidate(s, element, host);
}

// The public address is still unknown, so the candidate enters the list Pending with a default
// address of the host's transport. A later pacing step sends its request, and TakeMappedAddress
// fills in the real address. Foundation and priority do not need the answer and are settled now; a
// host with address index 1 gives "S1".
bool AddLocalServerReflexiveCandidate(RuxIceMediaStream* s, uint64_t componentNum,
                                      RuxIceLocalCandidate* host)
{
    char foundation[32];
    std::snprintf(foundation, sizeof foundation, "S%lu", Ul(host->u.host.addressIndex));
    RuxTransportAddress address;
    if (!RuxTransportAddressConstructDefault(&address, TransportOf(host)))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Could not construct ICE address for ICE server-reflexive candidate");
        return false;
    }
    const uint32_t priority = CalculateCandidatePriority(
        s, RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive, host->u.host.addressIndex, 0, componentNum,
        RuxTransportIsConnectionless(TransportOf(host)),
        RuxTransportAddressGetConnectionMode(&host->address), 0);
    bool added = SetDerivedAttributes(s, &address, foundation, priority, host,
                                      RUX_TRANSPORT_ADDRESS_STATE_Pending, "server-reflexive");
    if (added)
        added = AddDerivedCandidate(
            s, componentNum, host, &address,
            "Could not insert ICE server-reflexive candidate into candidate list");
    RuxTransportAddressDestruct(&address);
    return added;
}

// Used both for addresses from the application's callback and for configured maps. The mapping
// index goes into the foundation and the priority, so that several mappings of one host can be
// told apart and ranked.
bool AddLocalStaticMappingCandidate(RuxIceMediaStream* s, uint64_t componentNum,
                                    RuxIceLocalCandidate* host,
                                    const RuxTransportAddress* mappedAddress, uint64_t mappingIndex)
{
    char foundation[48];
    // The suffix appears only from the second mapping on and counts from one: with address index
    // 0, mapping index 0 gives "St0", index 1 gives "St0-2" and index 2 gives "St0-3". Two numbers
    // of 20 digits, "St", the dash and the terminator take 44 bytes, so 48 suffice and length
    // stays below the buffer size.
    int length =
        std::snprintf(foundation, sizeof foundation, "St%lu", Ul(host->u.host.addressIndex));
    if (mappingIndex != 0)
        std::snprintf(foundation + length, sizeof foundation - length, "-%lu",
                      Ul(mappingIndex + 1));
    // Foundation, priority and state are written to a copy, so the address passed in, which may
    // belong to the callback's vector, is left as it was.
    RuxTransportAddress address;
    if (!RuxTransportAddressConstructCopy(&address, mappedAddress))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Could not construct ICE address for ICE static mapping candidate");
        return false;
    }
    // Type preference 90: a mapping someone configured ranks below one the STUN server saw.
    const uint32_t priority = CalculateCandidatePriority(
        s, RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive, host->u.host.addressIndex, mappingIndex,
        componentNum, RuxTransportIsConnectionless(TransportOf(host)),
        RuxTransportAddressGetConnectionMode(&host->address), -10);
    bool added = SetDerivedAttributes(s, &address, foundation, priority, host,
                                      RUX_TRANSPORT_ADDRESS_STATE_Valid, "static mapping");
    if (added)
        added = AddDerivedCandidate(
            s, componentNum, host, &address,
            "Could not insert ICE static mapping candidate into candidate list");
    RuxTransportAddressDestruct(&address);
    return added;
}

// Static-mapping candidates of a fresh host candidate: the application's callback first (mapping
// indexes 0, 1, ...), then the configured maps of the socket's IP address (all with the next
// index). False removes the host and everything after it.
bool AddStaticMappingCandidates(RuxIceMediaStream* s, uint64_t componentNum,
                                RuxIceLocalCandidate* host, const RuxTransportAddress* localAddress)
{
    // Runs after the host and a possible server-reflexive candidate are in the list. A failure in
    // either half drops the host as well, so the caller must not touch the host after false.
    const RuxIceConfiguration* configuration = &s->session->configuration;
    uint64_t mappingIndex = 0;
    if (configuration->staticMappingCallback)
    {
        RuxVector_RuxTransportAddress mapped;
        RuxVector_RuxTransportAddressConstructDefault(&mapped, AllocatorOf(s));
        bool ok = configuration->staticMappingCallback(localAddress, &mapped,
                                                       configuration->staticMappingUserData);
        if (!ok)
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "Application callback for static mapping addresses returned failure.");
        // A callback that reports failure skips the loop altogether, even if it had already filled
        // in some addresses. The first address that cannot be added also ends it.
        for (size_t k = 0; ok && k < RuxVector_RuxTransportAddressSize(&mapped); ++k)
        {
            ok = AddLocalStaticMappingCandidate(s, componentNum, host,
                                                RuxVector_RuxTransportAddressAt(&mapped, k), k);
            if (!ok)
                RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                             "Could not add ICE local static mapping candidate");
        }
        // The configured maps continue where the callback stopped. If it returned two addresses,
        // they took indexes 0 and 1 and the maps all get 2; without a callback the maps all get 0.
        // The size must be read before the vector is destructed.
        mappingIndex = RuxVector_RuxTransportAddressSize(&mapped);
        RuxVector_RuxTransportAddressDestruct(&mapped);
        if (!ok)
        {
            // Removal starts at the host and takes along what was added behind it, the
            // server-reflexive candidate and earlier mappings included, since each of them refers
            // to the host as its base.
            RemoveLocalCandidatesFrom(host);
            return false;
        }
    }
    const RuxSocketAddress* local = RuxTransportAddressGetAddress(localAddress);
    const RuxTransport* transport = RuxTransportAddressGetTransport(localAddress);
    const RuxVector_RuxIceStaticAddressMap* maps = &configuration->staticAddressMaps;
    for (size_t i = 0; i < RuxVector_RuxIceStaticAddressMapSize(maps); ++i)
    {
        const RuxIceStaticAddressMap* map = RuxVector_RuxIceStaticAddressMapAtConst(maps, i);
        const RuxSocketAddress* mapLocal = RuxTransportAddressGetAddress(&map->localAddress);
        const RuxSocketAddress* mapPublic = RuxTransportAddressGetAddress(&map->mappedAddress);
        // A map applies when the transports match, both of its addresses are present and its local
        // IP equals that of the socket. The port of the map's local address is not compared, so
        // one entry serves the sockets of all components on that IP.
        if (!TransportsMatch(RuxTransportAddressGetTransport(&map->localAddress), transport) ||
            !mapLocal || !mapPublic ||
            !RuxIpAddressEqual(RuxSocketAddressGetIpAddress(mapLocal),
                               RuxSocketAddressGetIpAddress(local)))
            continue;
        // Only the IP comes from the map; the port is the one of the local address. A socket bound
        // to port 40000 is therefore announced as the public IP with port 40000, which presumes a
        // mapping that keeps ports. The port of the map's public address is ignored.
        RuxSocketAddress publicSocketAddress;
        RuxSocketAddressConstruct(&publicSocketAddress, RuxSocketAddressGetIpAddress(mapPublic),
                                  RuxSocketAddressGetPort(local));
        RuxTransportAddress publicAddress;
        bool ok = RuxTransportAddressConstructFromSocketAddress(
                      &publicAddress, RuxTransportAddressGetTransport(&map->mappedAddress),
                      &publicSocketAddress) != nullptr;
        // The address is destructed only where its construction succeeded; both kinds of failure
        // meet in the common check below.
        if (ok)
        {
            ok =
                AddLocalStaticMappingCandidate(s, componentNum, host, &publicAddress, mappingIndex);
            RuxTransportAddressDestruct(&publicAddress);
        }
        if (!ok)
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "Could not add ICE local static mapping candidate");
            RemoveLocalCandidatesFrom(host);
            return false;
        }
    }
    return true;
}

// For an active TCP candidate: port 9 and the mode; otherwise the mode when there is one.
bool PrepareLocalAddress(RuxTransportAddress* localAddress, bool hasConnectionMode,
                         int32_t connectionMode)
{
    // Without a mode there is nothing to prepare: the address keeps the port that the socket was
    // bound to.
    if (!hasConnectionMode)
        return true;
    if (connectionMode == RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE)
    {
        const RuxSocketAddress* localSockAddr = RuxTransportAddressGetAddress(localAddress);
        // An active candidate does not accept connections, so its address is expected to have no
        // port yet. Port 0 is replaced by 9, while a passive candidate skips this block and keeps
        // its real port, which the peer needs in order to connect.
        RUX_ASSERT(RuxSocketAddressGetPort(localSockAddr) == 0);
        RuxSocketAddress discard;
        if (!RuxSocketAddressConstructWithPort(&discard, localSockAddr, kDiscardPort))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "Could not construct discard-port address for ICE active local candidate");
            return false;
        }
        if (!RuxTransportAddressSetAddress(localAddress, &discard))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "Could not set discard-port address for ICE active local candidate");
            return false;
        }
    }
    if (!RuxTransportAddressSetConnectionMode(localAddress, connectionMode))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Could not set connection mode for ICE local candidate");
        return false;
    }
    return true;
}

bool SetUpCandidatesForBoundSocket(RuxIceMediaStream* s, uint64_t componentNum,
                                   RuxTransportSocket* socket, bool haveV4StunServer,
                                   bool haveV6StunServer, bool onDefaultAddress,
                                   int32_t connectionMode, bool hasConnectionMode,
                                   bool* socketTaken)
{
    *socketTaken = false;
    // Turns one socket into a host candidate and those derived from it. The socketTaken result
    // settles ownership: once it is true the host candidate has the socket, even when this
    // function then returns false, and the caller must not destroy it. While it is false the
    // socket is still the caller's.
    RuxIceComponent* component = RuxIceMediaStreamGetComponent(s, componentNum);
    // A precedence chosen for the component before this socket existed is applied now, ahead of
    // the socket's first packet.
    if (component->havePrecedence)
        RuxTransportSocketSetPrecedence(socket, component->precedence);
    RuxTransportAddress localAddress;
    if (!RuxTransportSocketGetLocalAddress(socket, &localAddress))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Could not get local address for ICE local candidate");
        return false;
    }
    const RuxSocketAddress* local = RuxTransportAddressGetAddress(&localAddress);
    // From here each step runs only while ok holds, so that all paths reach the one destruct of
    // localAddress at the end.
    bool ok = local != nullptr;
    if (!ok)
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Could not get local socket address for ICE local candidate");
    ok = ok && PrepareLocalAddress(&localAddress, hasConnectionMode, connectionMode);
    RuxIceLocalCandidate* host =
        ok ? AddLocalHostCandidate(s, componentNum, &localAddress, socket, onDefaultAddress)
           : nullptr;
    if (ok && !host)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Could not add ICE local host candidate");
        ok = false;
    }
    if (ok)
    {
        *socketTaken = true;
        // The address is fetched again instead of using the earlier pointer, because
        // PrepareLocalAddress may have replaced it in the meantime.
        const RuxIpAddress* ip =
            RuxSocketAddressGetIpAddress(RuxTransportAddressGetAddress(&localAddress));
        // A server only helps a socket of its own IP family: with just an IPv4 server, an IPv6
        // host gets no server-reflexive candidate.
        const bool haveServer = (haveV4StunServer && RuxIpAddressIsV4(ip)) ||
                                (haveV6StunServer && RuxIpAddressIsV6(ip));
        // Sockets with a connection mode, that is active or passive TCP, get no server-reflexive
        // candidate here; static mappings below are still added for them.
        if (haveServer && !hasConnectionMode &&
            !AddLocalServerReflexiveCandidate(s, componentNum, host))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "Could not add ICE local server reflexive candidate");
            // The host goes too, and with it the socket it has taken, so a socket is not left in
            // the list with only part of its candidates.
            RemoveLocalCandidate(host);
            ok = false;
        }
    }
    if (ok)
        ok = AddStaticMappingCandidates(s, componentNum, host, &localAddress);
    RuxTransportAddressDestruct(&localAddress);
    return ok;
}

// Binds sockets on one local address for all components of the stream. It stops at the first
// failure and returns false, but candidates of components already set up stay in the list. The
// addressIndex is used for the log texts only; foundations and priorities take their index from
// the session.
bool ConstructLocalCandidatesForInterface(RuxIceMediaStream* s,
                                          const RuxTransportAddress* localAddress,
                                          uint64_t addressIndex, bool onDefaultAddress,
                                          int32_t connectionMode, bool hasConnectionMode)
{
    RuxTransport* transport = RuxTransportAddressGetTransport(localAddress);
    const bool haveV4 = s->session->haveV4StunServer;
    const bool haveV6 = s->session->haveV6StunServer;
    const uint64_t n = RuxIceMediaStreamGetComponents(s);
    // Components come in pairs (RTP and RTCP) so that a pair gets neighbouring ports.
    for (uint64_t j = 1; j <= n; j += 2)
    {
        // With two components the loop makes one pair. With three it makes a pair for 1 and 2,
        // then j is 3, equal to n, and component 3 gets a single socket. With one component only
        // the single socket is made.
        if (j < n)
        {
            RuxTransportSocket* first = nullptr;
            RuxTransportSocket* second = nullptr;
            if (!RuxTransportCreateSocketPair(transport, localAddress, localAddress, &first,
                                              &second))
            {
                AddressText text(localAddress);
                RUX_LOG(RUX_LOG_ERROR, Category(),
                        "ICE media stream %p: could not bind sockets for interface %lu (%s/%s) ICE "
                        "components %lu and %lu",
                        static_cast<void*>(s), Ul(addressIndex), RuxTransportGetType(transport),
                        text.text, Ul(j), Ul(j + 1));
                return false;
            }
            // The two flags are kept apart because the second setup may not even have run. If the
            // first component succeeds and the second fails before its host exists, firstTaken is
            // true and secondTaken false, so only the second socket is destroyed here.
            bool firstTaken = false;
            bool secondTaken = false;
            bool ok = SetUpCandidatesForBoundSocket(s, j, first, haveV4, haveV6, onDefaultAddress,
                                                    connectionMode, hasConnectionMode, &firstTaken);
            ok = ok &&
                 SetUpCandidatesForBoundSocket(s, j + 1, second, haveV4, haveV6, onDefaultAddress,
                                               connectionMode, hasConnectionMode, &secondTaken);
            if (!ok)
            {
                if (!firstTaken)
                    RuxTransportDestroySocket(transport, first);
                if (!secondTaken)
                    RuxTransportDestroySocket(transport, second);
                return false;
            }
            continue;
        }
        RuxTransportSocket* socket = RuxTransportCreateSocket(transport, localAddress);
        if (!socket)
        {
            AddressText text(localAddress);
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "ICE media stream %p: could not bind socket for interface %lu (%s/%s) ICE "
                    "component %lu",
                    static_cast<void*>(s), Ul(addressIndex), RuxTransportGetType(transport),
                    text.text, Ul(j));
            return false;
        }
        bool taken = false;
        if (!SetUpCandidatesForBoundSocket(s, j, socket, haveV4, haveV6, onDefaultAddress,
                                           connectionMode, hasConnectionMode, &taken))
        {
            if (!taken)
                RuxTransportDestroySocket(transport, socket);
            return false;
        }
    }
    return true;
}

// ---- Server-reflexive discovery ----

void MarkConnectionClosed(RuxIceLocalCandidate* cand)
{
    // Changes the record only. The STUN connection itself stays in stunServerConnection until
    // RuxIceLocalServerReflexiveCandidateStop closes it. A closed record keeps a later timer tick
    // from sending. Valid only for candidates that use the srflx member of the union.
    cand->u.srflx.connectionInfo.type = RUX_ICE_CONNECTION_ClosedConnection;
    cand->u.srflx.connectionInfo.connected = false;
}

// Opens a connection from the host's socket to the STUN server and sends the first binding
// request. Whatever goes wrong makes the candidate Invalid at once, so that gathering does not
// wait for it. On success the candidate stays Pending, now in progress, until the response or
// failure handler settles it. The session's mutex is held by the caller.
void StartServerReflexiveCandidate(RuxIceMediaStream* s, RuxIceLocalCandidate* cand)
{
    RUX_ASSERT(RuxIceLocalCandidateGetState(cand) == RUX_TRANSPORT_ADDRESS_STATE_Pending);
    RUX_ASSERT(!cand->inProgress);
    RuxIceLocalCandidate* base = cand->u.srflx.base;
    RuxIceMultimediaSession* session = s->session;
    const RuxSocketAddress* server = nullptr;
    // The server is chosen by the family of the base's address. The assertions hold because the
    // candidate was only created when a server of that family was present; the first address of
    // that server is used.
    if (RuxIpAddressIsV4(RuxSocketAddressGetIpAddress(SocketAddressOf(base))))
    {
        RUX_ASSERT(s->session->haveV4StunServer);
        server = RuxHostGetAddress(&session->v4StunServer, 0);
    }
    else
    {
        RUX_ASSERT(s->session->haveV6StunServer);
        server = RuxHostGetAddress(&session->v6StunServer, 0);
    }
    RuxTransportAddress serverAddress;
    if (!RuxTransportAddressConstructFromSocketAddress(&serverAddress, TransportOf(base), server))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Could not construct transport address for STUN server");
        ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_Invalid, false);
        return;
    }
    RuxIceConnectionInfo* info = &cand->u.srflx.connectionInfo;
    // The record is filled in before the connection is opened, since it is handed over as the
    // connection's context and an event on the connection may need it.
    info->type = RUX_ICE_CONNECTION_StunServer;
    info->u.cand = cand;
    int32_t connectionStatus = RUX_TRANSPORT_CONNECTION_CLOSED;
    RuxStunConnection* connection = RuxStunEndpointOpenConnection(
        &base->u.host.stunEndpoint, &serverAddress, nullptr, info, &connectionStatus);
    RuxTransportAddressDestruct(&serverAddress);
    if (!connection)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Could not open connection to STUN server");
        ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_Invalid, false);
        return;
    }
    cand->u.srflx.stunServerConnection = connection;
    RuxIceComponent* component = RuxIceMediaStreamGetComponent(s, cand->componentNum);
    if (component->havePrecedence)
        RuxTransportConnectionSetPrecedence(connection->connection, component->precedence);
    // The request is sent straight away, without a wait for a connect to complete, so the
    // connection has to be open on return. This fits the rule that only sockets without a
    // connection mode get such candidates.
    RUX_ICE_ASSERT_TEXT(connectionStatus == RUX_TRANSPORT_CONNECTION_OPEN,
                        "connectionStatus == RUX_CONNECTIONSTATUS_CONNECTED");
    info->connected = true;
    RuxStunEndpointRequestStatus status = RUX_STUN_ENDPOINT_REQUEST_STATUS_NotSent;
    // A request to the STUN server is a bare one: no username, password, priority, nomination or
    // role, which belong to checks between the two agents.
    if (SendBindingRequest(s, &base->u.host.stunEndpoint, connection, &cand->u.srflx.requestInfo,
                           RUX_ICE_STUN_BindingRequest, cand, nullptr, nullptr, nullptr, 0, false,
                           false, false, &status))
    {
        // The state was Pending already; what changes is the progress mark. It takes the candidate
        // out of the waiting ones, so the next pacing step picks another, and the handlers use it
        // to recognise that an answer is due.
        ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_Pending, true);
        return;
    }
    // A network error is an ordinary event, such as an unreachable server, and is logged as
    // information; other reasons for not sending count as errors.
    if (status == RUX_STUN_ENDPOINT_REQUEST_STATUS_NetworkError)
        RUX_LOG_TEXT(RUX_LOG_INFO, Category(),
                     "Could not send binding request to STUN server: network error");
    else
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "Could not send binding request to STUN server: status %d",
                static_cast<int>(status));
    ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_Invalid, false);
    MarkConnectionClosed(cand);
}

// Step 6 of a successful discovery: keepalives start and the candidate becomes Valid.
bool StartStunKeepalive(RuxIceMediaStream* s, RuxIceLocalCandidate* cand)
{
    // The first keepalive goes out one interval after discovery. If the timer cannot start it is
    // destructed here, because doingKeepAlive is not set yet and nothing else would treat the
    // timer as in use.
    RuxTimer* timer = &cand->u.srflx.keepaliveTimer;
    RuxTimerConstruct(timer, RuxIceMediaStreamDoStunKeepalive, cand, s->session->timerManager);
    if (!RuxTimerStart(timer, s->session->keepaliveInterval))
    {
        RuxTimerDestruct(timer);
        return false;
    }
    cand->u.srflx.doingKeepAlive = true;
    ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_Valid, false);
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "ICE binding request for candidate %s of component %lu of stream %p successful",
            RuxIceLocalCandidateGetFoundation(cand), Ul(cand->componentNum), static_cast<void*>(s));
    return true;
}

// Steps 3-6 for a response that carried a mapped address; false when the candidate did not become
// Valid.
bool TakeMappedAddress(RuxIceMediaStream* s, RuxIceLocalCandidate* cand,
                       const RuxSocketAddress* mapped)
{
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "STUN binding request successful");
    // The default address from the candidate's creation is replaced first, so the candidate shows
    // what the server saw even when it ends up as a duplicate.
    RuxTransportAddressSetAddress(&cand->address, mapped);
    if (RuxSocketAddressEqual(mapped, SocketAddressOf(cand->u.srflx.base)))
    {
        // No translation on the way: the host candidate already stands for this address.
        ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_Duplicate, false);
        return false;
    }
    RuxIceLocalCandidate* other =
        FindLocalCandidate(s, TransportOf(cand), mapped, cand->componentNum);
    // Two candidates of a component with one address would only double the pairs, so one of them
    // must give way. The one with the higher priority stays, and on equal or missing priorities
    // the one already present does. With 100 for the other and 90 for this one, this one becomes
    // Duplicate; the other way round, the other does.
    if (other)
    {
        const uint32_t* otherPriority = RuxTransportAddressGetPriority(&other->address);
        const uint32_t* priority = RuxTransportAddressGetPriority(&cand->address);
        if (!otherPriority || !priority || *otherPriority >= *priority)
        {
            ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_Duplicate, false);
            return false;
        }
        // The stop comes before the change of state: stopping an outstanding keepalive can run
        // BindingKeepaliveFailed, which asserts that the candidate is still Valid.
        if (RuxIceLocalCandidateGetType(other) == RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive)
            RuxIceLocalServerReflexiveCandidateStop(other);
        ChangeLocalCandidateState(other, RUX_TRANSPORT_ADDRESS_STATE_Duplicate, false);
    }
    if (StartStunKeepalive(s, cand))
        return true;
    ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_Invalid, false);
    return false;
}

void SendStunKeepalive(RuxIceMediaStream* s, RuxIceLocalCandidate* cand)
{
    // Called from the keepalive timer with the session's mutex held. The timer is restarted by the
    // response handler and not here, so at most one keepalive per candidate is under way, and the
    // empty request record that SendBindingRequest demands is assured.
    RUX_ASSERT(RuxIceLocalCandidateGetState(cand) == RUX_TRANSPORT_ADDRESS_STATE_Valid);
    RUX_ASSERT(!cand->inProgress);
    RUX_ASSERT(cand->u.srflx.stunServerConnection != NULL);
    RuxStunEndpointRequestStatus status = RUX_STUN_ENDPOINT_REQUEST_STATUS_NotSent;
    if (SendBindingRequest(s, &cand->u.srflx.base->u.host.stunEndpoint,
                           cand->u.srflx.stunServerConnection, &cand->u.srflx.requestInfo,
                           RUX_ICE_STUN_BindingKeepalive, cand, nullptr, nullptr, nullptr, 0, false,
                           false, false, &status))
        return;
    if (status == RUX_STUN_ENDPOINT_REQUEST_STATUS_NetworkError)
        RUX_LOG_TEXT(RUX_LOG_INFO, Category(),
                     "Could not send binding keepalive to STUN server: network error");
    else
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "Could not send binding keepalive to STUN server: status %d",
                static_cast<int>(status));
    // A keepalive that could not be sent ends the candidate's use. The timer is not started again,
    // so no further attempt follows.
    ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_Invalid, false);
    cand->u.srflx.connectionInfo.type = RUX_ICE_CONNECTION_ClosedConnection;
}

// Both keepalive handlers start with this. It has a consequence for whoever stops a candidate: the
// state and doingKeepAlive may change only after the outstanding keepalive has been settled.
void CheckKeepingAlive(const RuxIceLocalCandidate* cand)
{
    RUX_ASSERT(RuxIceLocalCandidateGetState(cand) == RUX_TRANSPORT_ADDRESS_STATE_Valid);
    RUX_ASSERT(RuxIceLocalCandidateGetType(cand) == RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive);
    RUX_ASSERT(cand->u.srflx.doingKeepAlive);
}

// Stops an outstanding request of an owner. When the endpoint no longer knows it (its own
// time-out is being reported on another thread right now), the owner's failure handler runs here,
// so that the request is settled when this returns; the late report then finds no request.
void StopOutstandingRequest(RuxIceMediaStream* s, RuxStunEndpoint* endpoint,
                            RuxIceRequestInfo* requestInfo)
{
    // The transaction ID is copied because the handlers clear the request record, and with it the
    // buffer that the endpoint would otherwise still be reading from.
    RuxDataBuffer transactionId;
    RuxDataBufferConstructCopy(&transactionId, &requestInfo->transactionId);
    if (!RuxStunEndpointStopRequest(endpoint, &transactionId))
        HandleRequestFailed(s, RUX_STUN_ENDPOINT_REQUEST_STATUS_Stopped, requestInfo);
    RuxDataBufferDestruct(&transactionId);
}

// Builds an attribute and appends it; false after logging the matching text.
template <typename Construct>
bool AddAttribute(RuxStunMessage* message, Construct construct, const char* constructError,
                  const char* addError)
{
    // The attribute is destructed right after it was added, before the message is sent, on the
    // success path as well as after a failed add. Callers chain these calls with a flag and give
    // up on the message at the first false.
    RuxStunAttribute attribute;
    if (!construct(&attribute))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), constructError);
        return false;
    }
    const bool added = RuxStunMessageAddAttribute(message, &attribute);
    RuxStunAttributeDestruct(&attribute);
    if (!added)
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), addError);
    return added;
}

// A missing and an empty password mean the same: the message goes out without integrity
// protection, and no integrity is asked of the response.
bool HavePassword(const RuxString* password)
{
    return password && !RuxStringEmpty(password);
}

const uint8_t* PasswordBytes(const RuxString* password)
{
    return reinterpret_cast<const uint8_t*>(RuxStringData(password));
}
}  // namespace

// ---- Gathering ----

bool ConstructLocalCandidates(RuxIceMediaStream* s)
{
    // Works through the local addresses in order. For datagram addresses and those with a mode,
    // one failing address is tolerated as long as another yields candidates. For a stream address
    // without a mode, a failing active half ends the whole run with false.
    bool produced = false;
    bool defaultSeen = false;
    for (size_t i = 0; i < RuxVector_RuxTransportAddressSize(&s->localAddresses); ++i)
    {
        const RuxTransportAddress* address = RuxVector_RuxTransportAddressAt(&s->localAddresses, i);
        const bool isDefault = RuxTransportAddressIsDefault(address);
        // Only the first address marked as default counts. If addresses 1 and 2 are both marked,
        // defaultSeen is already true at 2 and its candidates are treated as ordinary ones.
        const bool onDefaultAddress = isDefault && !defaultSeen;
        defaultSeen = defaultSeen || isDefault;
        RuxTransport* transport = RuxTransportAddressGetTransport(address);
        const int32_t* mode = RuxTransportAddressGetConnectionMode(address);
        // An address that needs no expansion is used as it stands. The mode value 0 is only a
        // filler when there is none; the separate flag tells the callee to ignore it.
        if (RuxTransportIsConnectionless(transport) || mode)
        {
            produced |= ConstructLocalCandidatesForInterface(s, address, i, onDefaultAddress,
                                                             mode ? *mode : 0, mode != nullptr);
            continue;
        }
        // A stream address without a mode offers both an active and a passive candidate
        // (RFC 6544); the active one must exist.
        RuxTransportAddress copy;
        if (!RuxTransportAddressConstructCopy(&copy, address))
            return false;
        // The active candidate is created without the default mark even on the default address, so
        // that the mark goes to the passive one, which has a real port.
        bool ok = RuxTransportAddressSetConnectionMode(
                      &copy, RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE) &&
                  ConstructLocalCandidatesForInterface(
                      s, &copy, i, false, RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE, true);
        ok = ok && RuxTransportAddressSetConnectionMode(
                       &copy, RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_PASSIVE);
        // The result is deliberately not used: with the active candidate in place the address has
        // produced something, even if the passive socket could not be bound.
        if (ok)
            ConstructLocalCandidatesForInterface(
                s, &copy, i, onDefaultAddress, RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_PASSIVE, true);
        RuxTransportAddressDestruct(&copy);
        if (!ok)
            return false;
        produced = true;
    }
    return produced;
}

// Starts at most one candidate per call, which is what spreads the requests out over the timer's
// ticks. Having no waiting candidate is normal and does nothing. The session's mutex must be held.
void StartNextServerReflexiveCandidate(RuxIceMediaStream* s)
{
    RuxIceLocalCandidate* cand = FindWaitingLocalCandidate(s);
    if (cand && RuxIceLocalCandidateGetType(cand) == RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive)
        StartServerReflexiveCandidate(s, cand);
}

// Decides whether gathering is over and tells the user. It takes the session's mutex itself and
// calls the user's callback without it, so it must be called after the caller has released the
// mutex. Despite its name, reportOnlyOnSuccess refers to completion: a finished gathering is
// reported with either value, even when no candidate is valid.
void CheckGatherProgress(RuxIceMediaStream* s, bool reportOnlyOnSuccess)
{
    RuxIceMultimediaSession* session = s->session;
    RuxMutexLock(&session->mutex);
    if (s->addressGatheringState != RUX_ICE_MEDIA_STREAM_PHASE_InProgress)
    {
        RuxMutexUnlock(&session->mutex);
        return;
    }
    // Gathering is complete when no component is gathering any more. The second flag is stricter:
    // each component needs at least one valid candidate. With two components of which only the
    // first has one, the callback gets complete as true and allValid as false.
    bool complete = true;
    bool allValid = true;
    for (uint64_t c = 1; c <= RuxIceMediaStreamGetComponents(s); ++c)
    {
        const RuxIceComponent* component = RuxIceMediaStreamGetComponent(s, c);
        complete = complete && !ComponentIsGathering(component);
        allValid = allValid && component->localCandidateList.numCandidatesValid > 0;
    }
    // Callback and user data are copied while the mutex is held, then the stored ones are cleared
    // on completion. Together with the phase check at the top this makes the final report happen
    // once, even if two threads get here at the same time.
    RuxIceMediaStreamGatheringDoneCallback callback = s->gatheringDoneCallback;
    void* userData = s->gatheringDoneUserData;
    const bool haveWaitingLocalCandidates = HaveWaitingLocalCandidates(s);
    if (complete)
    {
        RUX_ASSERT(!haveWaitingLocalCandidates);
        s->gatheringDoneCallback = nullptr;
        s->gatheringDoneUserData = nullptr;
        s->addressGatheringState = RUX_ICE_MEDIA_STREAM_PHASE_Complete;
    }
    RuxMutexUnlock(&session->mutex);
    // The stream asks for pacing ticks only while candidates are waiting to be started. Candidates
    // whose request is already out need none, since their handlers settle them.
    RuxIceMultimediaSessionSetStreamWantsGatheringTimer(session, s, haveWaitingLocalCandidates);
    // The final report is made whatever it says: a user waiting for it must not wait forever.
    if (callback && (!reportOnlyOnSuccess || complete))
        callback(s, complete, allValid, userData);
}

void BindingRequestResponseReceived(RuxIceMediaStream* s, RuxIceLocalCandidate* cand,
                                    const RuxStunMessage* response)
{
    // A response may come in after the candidate was settled by other means, for example by a stop
    // of gathering. It is dropped then, and Invalid is the only state expected at that point.
    if (RuxIceLocalCandidateGetState(cand) != RUX_TRANSPORT_ADDRESS_STATE_Pending ||
        !cand->inProgress)
    {
        RUX_ASSERT(RuxTransportAddressGetState(&cand->address) ==
                   RUX_TRANSPORT_ADDRESS_STATE_Invalid);
        return;
    }
    // The record is cleared first, so that it is free again for the keepalives that a successful
    // discovery sets off.
    RuxIceRequestInfoClear(&cand->u.srflx.requestInfo);
    RuxSocketAddress mapped;
    bool valid = false;
    // A response that cannot be used makes the candidate Invalid here, whereas TakeMappedAddress
    // sets the state itself. A duplicate also counts as not valid, so its connection record is
    // closed below too.
    if (ParseBindingResponse(s, response, &mapped))
        valid = TakeMappedAddress(s, cand, &mapped);
    else
        ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_Invalid, false);
    if (valid)
        return;
    MarkConnectionClosed(cand);
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "ICE binding request for candidate %s of component %lu of stream %p failed",
            RuxIceLocalCandidateGetFoundation(cand), Ul(cand->componentNum), static_cast<void*>(s));
}

void BindingRequestFailed(RuxIceMediaStream* s, RuxStunEndpointRequestStatus status,
                          RuxIceLocalCandidate* cand)
{
    // The failure must belong to a discovery that is still running. The one exception is a
    // candidate already removed, in BadState, whose request is merely being stopped.
    const int32_t state = RuxIceLocalCandidateGetState(cand);
    RUX_ASSERT((state == RUX_TRANSPORT_ADDRESS_STATE_Pending && cand->inProgress) ||
               (state == RUX_TRANSPORT_ADDRESS_STATE_BadState &&
                status == RUX_STUN_ENDPOINT_REQUEST_STATUS_Stopped));
    RuxIceRequestInfoClear(&cand->u.srflx.requestInfo);
    // A removed candidate stays out of use.
    if (state != RUX_TRANSPORT_ADDRESS_STATE_BadState)
        ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_Invalid, false);
    MarkConnectionClosed(cand);
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "ICE binding request for candidate %s of component %lu of stream %p %s",
            RuxIceLocalCandidateGetFoundation(cand), Ul(cand->componentNum), static_cast<void*>(s),
            status == RUX_STUN_ENDPOINT_REQUEST_STATUS_Stopped ? "stopped" : "failed");
}

void BindingKeepaliveResponseReceived(RuxIceMediaStream* s, RuxIceLocalCandidate* cand,
                                      const RuxStunMessage* response)
{
    // Completes one round of the keepalive cycle: the tick sends, and this handler starts the
    // timer for the next tick if the server still sees the same address. A broken response, a
    // changed address or a timer that fails to start all lead to the common end, where the
    // candidate becomes Invalid.
    CheckKeepingAlive(cand);
    RuxIceRequestInfoClear(&cand->u.srflx.requestInfo);
    RuxSocketAddress mapped;
    if (ParseBindingResponse(s, response, &mapped))
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "STUN binding keepalive successful");
        // When the address translator assigns a new address, the one already announced to the peer
        // no longer leads here, so the candidate is given up and not updated in place.
        if (RuxSocketAddressEqual(&mapped, SocketAddressOf(cand)))
        {
            if (RuxTimerStart(&cand->u.srflx.keepaliveTimer, s->session->keepaliveInterval))
                return;
        }
        else
        {
            RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                         "STUN binding keepalive indicated changed address");
        }
    }
    ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_Invalid, false);
    MarkConnectionClosed(cand);
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "STUN keepalive for candidate %s of component %lu of stream %p failed",
            RuxIceLocalCandidateGetFoundation(cand), Ul(cand->componentNum), static_cast<void*>(s));
}

void BindingKeepaliveFailed(RuxIceMediaStream* s, RuxStunEndpointRequestStatus status,
                            RuxIceLocalCandidate* cand)
{
    CheckKeepingAlive(cand);
    RuxIceRequestInfoClear(&cand->u.srflx.requestInfo);
    // A stop is asked for by code that decides on the candidate's state itself, so state and
    // connection record are left alone. Time-outs and other failures do end the candidate.
    if (status == RUX_STUN_ENDPOINT_REQUEST_STATUS_Stopped)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "ICE binding keepalive for candidate %s of component %lu of stream %p stopped",
                RuxIceLocalCandidateGetFoundation(cand), Ul(cand->componentNum),
                static_cast<void*>(s));
        return;
    }
    ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_Invalid, false);
    MarkConnectionClosed(cand);
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "ICE binding keepalive for candidate %s of component %lu of stream %p failed",
            RuxIceLocalCandidateGetFoundation(cand), Ul(cand->componentNum), static_cast<void*>(s));
}

// ---- Peer-reflexive candidates ----

RuxIceLocalCandidate* AddLocalPeerReflexiveCandidate(RuxIceMediaStream* s,
                                                     RuxIceCandidatePair* pair,
                                                     const RuxSocketAddress* mappedAddress)
{
    // The pair's local candidate has to be a host candidate, because its address index is read
    // from the host member of the union. The new candidate uses it as its base and sends through
    // its socket.
    RuxIceLocalCandidate* base = pair->localCandidate;
    const uint64_t componentNum = base->componentNum;
    const RuxString* remoteFoundation =
        RuxTransportAddressGetFoundation(&pair->remoteCandidate->address);
    // The foundation joins the base's address index and the remote foundation: index 0 and a
    // remote "H1" give "P0-H1". Checks through the same base to remotes of different foundations
    // thus stay in separate groups. The text is cut to 319 characters if need be, and a missing
    // remote foundation leaves "P0-".
    char foundation[320];
    std::snprintf(foundation, sizeof foundation, "P%lu-%s", Ul(base->u.host.addressIndex),
                  remoteFoundation ? RuxStringCStr(remoteFoundation) : "");
    const int32_t* mode = RuxTransportAddressGetConnectionMode(&base->address);
    const uint32_t priority = CalculateCandidatePriority(
        s, RUX_TRANSPORT_ADDRESS_TYPE_PeerReflexive, base->u.host.addressIndex, 0, componentNum,
        RuxTransportIsConnectionless(TransportOf(base)), mode, 0);
    RuxTransportAddress address;
    if (!RuxTransportAddressConstructFromSocketAddress(&address, TransportOf(base), mappedAddress))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Could not construct ICE address for ICE peer-reflexive candidate");
        return nullptr;
    }
    if (mode)
        RuxTransportAddressSetConnectionMode(&address, *mode);
    // A single null pointer stands for each way of failing below, so that the address is
    // destructed in one place before the result is examined.
    RuxIceLocalCandidate* element = nullptr;
    if (!RuxTransportAddressSetFoundationCStr(&address, foundation, AllocatorOf(s)))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Could not set foundation for ICE peer-reflexive candidate");
    }
    else
    {
        RuxTransportAddressSetPriority(&address, priority);
        RuxTransportAddressSetType(&address, RUX_TRANSPORT_ADDRESS_TYPE_PeerReflexive);
        RuxTransportAddressSetRelatedAddress(&address, SocketAddressOf(base));
        RuxIceLocalCandidate cand;
        if (RuxIceLocalCandidateConstruct(&cand, &address, componentNum, base->onDefaultAddress))
        {
            element = AddLocalCandidate(s, &cand);
            RuxIceLocalCandidateDestruct(&cand);
        }
        if (!element)
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "Could not insert ICE peer-reflexive candidate into candidate list");
    }
    RuxTransportAddressDestruct(&address);
    if (!element)
        return nullptr;
    // The pair on which the address was discovered is remembered along with the base. Both are
    // plain pointers that this candidate does not own.
    element->stream = s;
    element->u.prflx.base = base;
    element->u.prflx.pair = pair;
    return element;
}

RuxIceRemoteCandidate* AddRemotePeerReflexiveCandidate(RuxIceMediaStream* s, uint64_t componentNum,
                                                       const RuxTransportAddress* source)
{
    // The number comes from a counter shared by the whole session and is used up even if a later
    // step fails, so numbers may be skipped but do not repeat. The asterisk is not among the
    // characters ICE allows in a foundation, so a signalled remote candidate cannot have the same
    // one.
    char foundation[32];
    std::snprintf(foundation, sizeof foundation, "*P%lu",
                  Ul(s->session->remotePeerReflexiveCount++));
    RuxTransportAddress address;
    if (!RuxTransportAddressConstructCopy(&address, source))
    {
        RUX_LOG_TEXT(
            RUX_LOG_ERROR, Category(),
            "Could not construct transport address for ICE remote peer-reflexive candidate");
        return nullptr;
    }
    RuxIceRemoteCandidate* element = nullptr;
    if (!RuxTransportAddressSetFoundationCStr(&address, foundation, AllocatorOf(s)))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Could not set foundation for ICE remote peer-reflexive candidate");
    }
    else
    {
        RuxTransportAddressSetType(&address, RUX_TRANSPORT_ADDRESS_TYPE_PeerReflexive);
        // The source address may carry a related address from elsewhere; nothing is known about
        // the base of a candidate that was only seen as a packet's source.
        RuxTransportAddressClearRelatedAddress(&address);
        RuxIceRemoteCandidate cand;
        RuxIceRemoteCandidateList* list = RuxIceMediaStreamGetRemoteCandidateList(s, componentNum);
        if (RuxIceRemoteCandidateConstruct(&cand, &address, s, componentNum))
        {
            // Marks the candidate as found through a check and not learned from signalling. The
            // mark is set on the local before it is pushed, so that the list's element has it too.
            cand.discovered = true;
            if (RuxList_RuxIceRemoteCandidatePushBack(&list->candidates, &cand))
                element = RuxList_RuxIceRemoteCandidateBack(&list->candidates);
            RuxIceRemoteCandidateDestruct(&cand);
        }
        if (!element)
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "Could not construct ICE remote peer-reflexive candidate");
    }
    RuxTransportAddressDestruct(&address);
    return element;
}

// ---- STUN senders ----

bool SendBindingRequest(RuxIceMediaStream* s, RuxStunEndpoint* endpoint,
                        RuxStunConnection* connection, RuxIceRequestInfo* requestInfo,
                        RuxIceStunRequestType requestType, RuxIceLocalCandidate* candOwner,
                        RuxIceCandidatePair* pairOwner, const char* username,
                        const RuxString* password, uint32_t priority, bool includePriority,
                        bool includeUseCandidate, bool includeRole,
                        RuxStunEndpointRequestStatus* status)
{
    *status = RUX_STUN_ENDPOINT_REQUEST_STATUS_NotSent;
    // A request record tracks a single transaction. Sending a second request with it would lose
    // the ID of the first, so the owner must have settled and cleared the record before.
    RUX_ASSERT(requestInfo->type == RUX_ICE_STUN_NoRequest);
    RuxAllocator* allocator = AllocatorOf(s);
    RuxStunMessage message;
    if (!RuxStunMessageConstruct(&message, RUX_STUN_METHOD_Binding, RUX_STUN_MESSAGE_CLASS_Request,
                                 allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Could not construct STUN binding request");
        return false;
    }
    // Attributes are added in a chain in which each step runs only if the previous ones succeeded;
    // a failure skips the rest but still reaches the destruct of the message.
    bool built = true;
    if (username)
        built = AddAttribute(
            &message,
            [&](RuxStunAttribute* a)
            {
                return RuxStunAttributeConstructUsername(a,
                                                         reinterpret_cast<const uint8_t*>(username),
                                                         std::strlen(username), allocator);
            },
            "Could not construct STUN USERNAME attribute",
            "Could not add STUN USERNAME attribute to message");
    if (built && includePriority)
        built = AddAttribute(
            &message,
            [&](RuxStunAttribute* a)
            { return RuxStunAttributeConstructPriority(a, priority, allocator); },
            "Could not construct STUN PRIORITY attribute",
            "Could not add STUN PRIORITY attribute to message");
    if (built && includeUseCandidate)
        built = AddAttribute(
            &message,
            [&](RuxStunAttribute* a)
            { return RuxStunAttributeConstructUseCandidate(a, allocator); },
            "Could not construct STUN USE-CANDIDATE attribute",
            "Could not add STUN USE-CANDIDATE attribute to message");
    if (built && includeRole)
    {
        // The role attribute carries the session's tie-breaker, which ICE uses to settle the case
        // that both agents claim the same role. The role is read at sending time, so a request
        // sent after a role change states the new one.
        const uint64_t tieBreaker = s->session->tieBreaker;
        built =
            s->controlling
                ? AddAttribute(
                      &message,
                      [&](RuxStunAttribute* a)
                      { return RuxStunAttributeConstructIceControlling(a, tieBreaker, allocator); },
                      "Could not construct STUN ICE-CONTROLLING attribute",
                      "Could not add STUN ICE role attribute to message")
                : AddAttribute(
                      &message,
                      [&](RuxStunAttribute* a)
                      { return RuxStunAttributeConstructIceControlled(a, tieBreaker, allocator); },
                      "Could not construct STUN ICE-CONTROLLED attribute",
                      "Could not add STUN ICE role attribute to message");
    }
    // The integrity has to come last: it is computed over the message up to that point, so an
    // attribute added afterwards would not be covered by it.
    if (built && HavePassword(password) &&
        !RuxStunMessageAddMessageIntegrity(&message, PasswordBytes(password),
                                           RuxStringLength(password), false, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Could not add STUN MESSAGE-INTEGRITY attribute to message");
        built = false;
    }
    // The ID is stored before the message goes out, as the response or a stop from another thread
    // identifies the request by it.
    if (built &&
        !RuxDataBufferAssign(&requestInfo->transactionId, RuxStunMessageGetTransactionId(&message)))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Could not set STUN transaction ID");
        built = false;
    }
    bool sent = false;
    if (built)
    {
        // Type and owner are set before sending for the same reason, so that a quick answer finds
        // a complete record. If sending fails the record is cleared to the no-request state, and
        // the next call's assertion holds again.
        requestInfo->type = requestType;
        // The owner shares a union, and the request type tells which member is in use. Discovery
        // and its keepalives pass a candidate; checks and nominations pass null for it and a pair.
        if (candOwner)
            requestInfo->u.cand = candOwner;
        else
            requestInfo->u.candPair = pairOwner;
        // The password goes to the endpoint as well, so that the response can be verified with the
        // key that protected the request.
        const bool check = HavePassword(password);
        sent = RuxStunEndpointSendRequest(
            endpoint, &message, connection, check ? PasswordBytes(password) : nullptr,
            check ? RuxStringLength(password) : 0, requestInfo, status);
        if (!sent)
            RuxIceRequestInfoClear(requestInfo);
    }
    RuxStunMessageDestruct(&message);
    return sent;
}

void SendErrorResponse(RuxIceMediaStream* s, RuxIceLocalCandidate* cand,
                       const RuxStunMessage* request, RuxStunConnection* connection,
                       const char* sourceText, const char* transactionIdText, uint16_t code,
                       const char* reason, const RuxStunAttribute* extra, const RuxString* password)
{
    // Only a host candidate has an endpoint of its own to answer through. Requests are therefore
    // answered on the host that received them, whichever candidates are derived from it.
    RUX_ASSERT(RuxIceLocalCandidateGetType(cand) == RUX_TRANSPORT_ADDRESS_TYPE_Host);
    RuxAllocator* allocator = AllocatorOf(s);
    RuxStunAttribute errorCode;
    // A null reason is passed on with length zero. The log text further down reads the phrase back
    // from the attribute and not from the argument, so it shows what is really sent.
    if (!RuxStunAttributeConstructErrorCode(&errorCode, code, reason,
                                            reason ? std::strlen(reason) : 0, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Error constructing STUN error code attribute");
        return;
    }
    RuxStunMessage response;
    if (!RuxStunMessageConstructResponse(&response, RUX_STUN_MESSAGE_CLASS_ErrorResponse, request,
                                         allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Error constructing STUN error response");
        RuxStunAttributeDestruct(&errorCode);
        return;
    }
    bool built = RuxStunMessageAddAttribute(&response, &errorCode);
    if (!built)
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Error adding error code to STUN error response");
    // The extra attribute is optional and stays the caller's; it is added but not destructed here.
    // It must go in ahead of the integrity so that it is protected as well.
    if (built && extra && !(built = RuxStunMessageAddAttribute(&response, extra)))
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Error adding extra response attributes to STUN error response");
    if (built && HavePassword(password) &&
        !(built = RuxStunMessageAddMessageIntegrity(&response, PasswordBytes(password),
                                                    RuxStringLength(password), false, allocator)))
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Error adding MESSAGE-INTEGRITY attribute to STUN error response");
    if (built)
    {
        const RuxDataBuffer* reasonBytes =
            RuxStunErrorCodeGetReason(RuxStunAttributeGetErrorCode(&errorCode));
        RUX_LOG(RUX_LOG_INFO, Category(),
                "IceMediaStream %p, IceCandidate %p: rejecting message from %s with transaction ID "
                "%s: %d %.*s.",
                static_cast<void*>(s), static_cast<void*>(cand), sourceText, transactionIdText,
                static_cast<int>(code), static_cast<int>(RuxDataBufferGetLength(reasonBytes)),
                reinterpret_cast<const char*>(RuxDataBufferGetDataConst(reasonBytes)));
        // Sending is tried once and a failure is only logged, as there is no caller to act on it.
        // A requester that gets no answer repeats its request by itself over UDP.
        if (!RuxStunEndpointSendResponse(&cand->u.host.stunEndpoint, &response, connection, false))
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Error sending STUN error response");
    }
    RuxStunMessageDestruct(&response);
    RuxStunAttributeDestruct(&errorCode);
}

bool SendBindingResponse(RuxIceMediaStream* s, RuxIceLocalCandidate* cand,
                         const RuxStunMessage* request, RuxStunConnection* connection,
                         const char* sourceText, const char* transactionIdText,
                         const RuxSocketAddress* mappedAddress, const RuxString* password)
{
    RUX_ASSERT(RuxIceLocalCandidateGetType(cand) == RUX_TRANSPORT_ADDRESS_TYPE_Host);
    RuxAllocator* allocator = AllocatorOf(s);
    RuxStunMessage response;
    if (!RuxStunMessageConstructResponse(&response, RUX_STUN_MESSAGE_CLASS_SuccessResponse, request,
                                         allocator))
    {
        // When the success response cannot be built the peer is told so with a 500 error, which
        // saves it from waiting for its time-out. The return value is false even if that error was
        // sent, because it speaks only of the success response.
        SendErrorResponse(s, cand, request, connection, sourceText, transactionIdText, 500, nullptr,
                          nullptr, password);
        return false;
    }
    bool built = AddAttribute(
        &response,
        [&](RuxStunAttribute* a)
        {
            // The transaction ID is taken from the response, which was made from the request and
            // shares its ID. It is needed because the encoding of IPv6 addresses is mixed with it.
            return RuxStunAttributeConstructXorMappedAddress(
                a, mappedAddress, RuxStunMessageGetTransactionId(&response), allocator);
        },
        "Could not construct STUN XOR-MAPPED-ADDRESS attribute",
        "Could not add STUN XOR-MAPPED-ADDRESS attribute to message");
    if (built && HavePassword(password))
        built = RuxStunMessageAddMessageIntegrity(&response, PasswordBytes(password),
                                                  RuxStringLength(password), false, allocator);
    bool sent = false;
    if (!built)
    {
        SendErrorResponse(s, cand, request, connection, sourceText, transactionIdText, 500, nullptr,
                          nullptr, password);
    }
    else
    {
        sent =
            RuxStunEndpointSendResponse(&cand->u.host.stunEndpoint, &response, connection, false);
        if (!sent)
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Error sending STUN binding response");
    }
    RuxStunMessageDestruct(&response);
    return sent;
}

bool SendBindingIndication(RuxIceMediaStream* s, RuxStunEndpoint* endpoint,
                           RuxStunConnection* connection, const RuxSocketAddress* address)
{
    // An indication gets no answer, so there is no request record, no password and no handler: the
    // message is sent and forgotten. Its purpose as a keepalive is met by the packet passing
    // through the address translators on the way.
    RuxAllocator* allocator = AllocatorOf(s);
    RuxStunMessage indication;
    if (!RuxStunMessageConstruct(&indication, RUX_STUN_METHOD_Binding,
                                 RUX_STUN_MESSAGE_CLASS_Indication, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Could not construct STUN binding indication");
        return false;
    }
    bool sent = AddAttribute(
        &indication,
        [&](RuxStunAttribute* a)
        {
            return RuxStunAttributeConstructXorMappedAddress(
                a, address, RuxStunMessageGetTransactionId(&indication), allocator);
        },
        "Could not construct STUN XOR-MAPPED-ADDRESS attribute",
        "Could not add STUN XOR-MAPPED-ADDRESS attribute to message");
    if (sent && !(sent = RuxStunEndpointSendIndication(endpoint, &indication, connection)))
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Error sending STUN binding indication");
    RuxStunMessageDestruct(&indication);
    return sent;
}

bool ParseBindingResponse(RuxIceMediaStream*, const RuxStunMessage* message,
                          RuxSocketAddress* mappedAddress)
{
    // Accepts only a binding success response with a mapped address, and writes the result only
    // when it returns true. On false the caller must not read mappedAddress. The reason for a
    // rejection goes to the log alone.
    if (RuxStunMessageGetMethod(message) != RUX_STUN_METHOD_Binding)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "Received response not a binding response");
        return false;
    }
    const uint16_t messageClass = RuxStunMessageGetClass(message);
    const RuxVector_RuxStunAttribute* attributes = RuxStunMessageGetAttributes(message);
    const size_t count = RuxVector_RuxStunAttributeSize(attributes);
    if (messageClass == RUX_STUN_MESSAGE_CLASS_ErrorResponse)
    {
        // The first error code found is logged and ends the search; an error response yields false
        // with or without one.
        for (size_t i = 0; i < count; ++i)
        {
            const RuxStunErrorCode* error =
                RuxStunAttributeGetErrorCode(RuxVector_RuxStunAttributeAtConst(attributes, i));
            if (!error)
                continue;
            const RuxDataBuffer* reason = RuxStunErrorCodeGetReason(error);
            RUX_LOG(RUX_LOG_WARNING, Category(), "Received STUN error response: %d %.*s.",
                    static_cast<int>(RuxStunErrorCodeGetCode(error)),
                    static_cast<int>(RuxDataBufferGetLength(reason)),
                    reinterpret_cast<const char*>(RuxDataBufferGetDataConst(reason)));
            return false;
        }
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                     "Received STUN error response with no error code attribute");
        return false;
    }
    if (messageClass != RUX_STUN_MESSAGE_CLASS_SuccessResponse)
    {
        RUX_LOG(
            RUX_LOG_WARNING, Category(),
            "Received response's STUN message class 0x%04x not SuccessResponse or ErrorResponse",
            static_cast<unsigned>(messageClass));
        return false;
    }
    const RuxSocketAddress* mapped = nullptr;
    for (size_t i = 0; i < count; ++i)
    {
        const RuxStunAttribute* attribute = RuxVector_RuxStunAttributeAtConst(attributes, i);
        const RuxStunAttributeType type = RuxStunAttributeGetType(attribute);
        switch (type)
        {
            case RUX_STUN_ATTRIBUTE_TYPE_MappedAddress:
            case RUX_STUN_ATTRIBUTE_TYPE_XorMappedAddress:
                // More than one mapped address is tolerated with a warning, and the last one in
                // the message wins. If a plain one is followed by an XOR one, the XOR one is
                // returned.
                if (mapped)
                    RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                                 "Received response had multiple mapped addresses");
                mapped = RuxStunAttributeGetSocketAddress(attribute);
                break;
            // MESSAGE-INTEGRITY, the RFC 3489 address attributes and UNKNOWN-ATTRIBUTES say nothing
            // about the mapping.
            case RUX_STUN_ATTRIBUTE_TYPE_MessageIntegrity:
            case 0x0002:
            case 0x0003:
            case 0x0004:
            case 0x0005:
            case RUX_STUN_ATTRIBUTE_TYPE_UnknownAttributes:
                break;
            default:
                // STUN splits the attribute types into those a receiver may skip and those it must
                // understand. An unknown type of the second kind makes the whole response
                // unusable, even if a mapped address has already been found.
                if (!RuxStunAttributeTypeIsComprehensionOptional(type))
                {
                    RUX_LOG(RUX_LOG_WARNING, Category(),
                            "Received binding response included unsupported non-optional attribute "
                            "0x%04x",
                            static_cast<unsigned>(type));
                    return false;
                }
        }
    }
    if (!mapped)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                     "Received response did not contain a mapped addresses");
        return false;
    }
    // The address found so far lies inside the message, which goes away after the handler, so the
    // caller gets a copy.
    RuxSocketAddressConstructCopy(mappedAddress, mapped);
    return true;
}
}  // namespace rux::ice

using namespace rux::ice;

// ---- Pacing steps, stops and keepalives ----

void RuxIceMediaStreamDoGatheringTimer(RuxIceMediaStream* s)
{
    // The guard is entered before the session's mutex and left after it. If entry is refused the
    // stream is no longer open to callbacks, and nothing further is done with it.
    if (!RuxCallbackGuardEnterCallback(&s->cbGuard))
        return;
    RuxMutexLock(&s->session->mutex);
    const bool inProgress = s->addressGatheringState == RUX_ICE_MEDIA_STREAM_PHASE_InProgress;
    if (inProgress)
        StartNextServerReflexiveCandidate(s);
    RuxMutexUnlock(&s->session->mutex);
    // The check follows each step because a candidate that could not even be started is Invalid at
    // once, and it may have been the last one outstanding. No response would then come to report
    // the completion.
    if (inProgress)
        CheckGatherProgress(s, true);
    RuxCallbackGuardLeaveCallback(&s->cbGuard);
}

// Ends gathering early by settling each server-reflexive candidate that is still Pending; those
// already Valid remain usable. It returns false, with no report, when gathering is not in
// progress.
bool RuxIceMediaStreamStopAddressGathering(RuxIceMediaStream* s)
{
    RuxMutexLock(&s->session->mutex);
    if (s->addressGatheringState != RUX_ICE_MEDIA_STREAM_PHASE_InProgress)
    {
        RuxMutexUnlock(&s->session->mutex);
        return false;
    }
    for (uint64_t c = 1; c <= RuxIceMediaStreamGetComponents(s); ++c)
    {
        RuxIceComponent* component = RuxIceMediaStreamGetComponent(s, c);
        if (!ComponentIsGathering(component))
            continue;
        RuxList_RuxIceLocalCandidate* list = &component->localCandidateList.candidates;
        for (auto it = RuxList_RuxIceLocalCandidateBegin(list);
             !RuxListIteratorEqual(it, RuxList_RuxIceLocalCandidateEnd(list));
             RuxListIteratorIncrement(&it))
        {
            RuxIceLocalCandidate* cand = RuxListIteratorValue(it);
            if (RuxIceLocalCandidateGetType(cand) != RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive ||
                RuxIceLocalCandidateGetState(cand) != RUX_TRANSPORT_ADDRESS_STATE_Pending)
                continue;
            // The stop has to precede the change of state, since the failure handler it may run
            // expects a Pending candidate in progress. For candidates still waiting for their turn
            // there is no request to stop, and the next line alone settles them.
            RuxIceLocalServerReflexiveCandidateStop(cand);
            ChangeLocalCandidateState(cand, RUX_TRANSPORT_ADDRESS_STATE_Invalid, false);
        }
    }
    RuxMutexUnlock(&s->session->mutex);
    // With false the user is told in any case. The call comes after the unlock because
    // CheckGatherProgress takes the mutex itself and runs the user's callback.
    CheckGatherProgress(s, false);
    return true;
}

void RuxIceLocalHostCandidateStop(RuxIceLocalCandidate* x)
{
    RUX_ASSERT(RuxIceLocalCandidateGetType(x) == RUX_TRANSPORT_ADDRESS_TYPE_Host);
    // Stopping ends the socket's activity but does not release it; the pointer stays in the
    // candidate.
    if (x->u.host.transportSocket)
        RuxTransportSocketStop(x->u.host.transportSocket);
}

// Settles the request, then closes the STUN connection, then ends the keepalives. Each step checks
// whether there is anything to do, so a second call, or one for a static mapping, passes through
// without effect. The session's mutex must be held, and the base host must still exist, as its
// endpoint is used.
void RuxIceLocalServerReflexiveCandidateStop(RuxIceLocalCandidate* x)
{
    RUX_ASSERT(RuxIceLocalCandidateGetType(x) == RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive);
    RuxIceLocalServerReflexiveCandidate* srflx = &x->u.srflx;
    RuxIceLocalCandidate* base = srflx->base;
    if (srflx->requestInfo.type != RUX_ICE_STUN_NoRequest)
    {
        RUX_ASSERT(srflx->requestInfo.type == RUX_ICE_STUN_BindingRequest ||
                   srflx->requestInfo.type == RUX_ICE_STUN_BindingKeepalive);
        RUX_ASSERT(srflx->requestInfo.u.cand == x);
        // This must come before doingKeepAlive is cleared below, because a keepalive that is
        // stopped ends in a handler asserting that the flag is still set. The assertion that
        // follows confirms that the record was settled by the time the call returned.
        StopOutstandingRequest(x->stream, &base->u.host.stunEndpoint, &srflx->requestInfo);
        RUX_ASSERT(x->u.srflx.requestInfo.type == RUX_ICE_STUN_NoRequest);
    }
    if (srflx->stunServerConnection)
    {
        RUX_ASSERT(RuxIceLocalCandidateGetType(base) == RUX_TRANSPORT_ADDRESS_TYPE_Host);
        RUX_ASSERT(base->u.host.transportSocket != NULL);
        // The record is marked closed before the connection is closed, so an event raised by the
        // closing finds it closed already.
        srflx->connectionInfo.type = RUX_ICE_CONNECTION_ClosedConnection;
        RuxStunEndpointCloseConnection(&base->u.host.stunEndpoint, srflx->stunServerConnection);
        srflx->connectionInfo.connected = false;
        srflx->stunServerConnection = nullptr;
    }
    // The keepalive timer is not destructed here: its tick takes the session's mutex, which the
    // caller holds, so waiting for a running tick could never end. The tick finds the keepalive
    // ended and does nothing; the candidate's destruction releases the timer.
    srflx->doingKeepAlive = false;
    // Writes back the same state only to clear the progress mark. What the state should become is
    // left to the caller, which may want Invalid or Duplicate.
    if (x->inProgress)
        ChangeLocalCandidateState(x, RuxIceLocalCandidateGetState(x), false);
}

void RuxIceCandidatePairStop(RuxIceCandidatePair* x)
{
    // As for server-reflexive keepalives, the pair's keepalive timer is left to the pair's
    // destruction: the tick sees the closed connection and neither sends nor restarts.
    RuxIceRequestInfo* requestInfo = &x->requestInfo;
    // A pair has at most one request under way, either a connectivity check or a nomination. Its
    // transaction lives in the endpoint of the local host candidate, and its failure handler may
    // run before the call returns.
    if (requestInfo->type != RUX_ICE_STUN_NoRequest)
    {
        RUX_ASSERT(requestInfo->type == RUX_ICE_STUN_ConnectivityCheck ||
                   requestInfo->type == RUX_ICE_STUN_Nomination);
        RUX_ASSERT(requestInfo->u.candPair == x);
        RuxIceLocalCandidate* local = x->localCandidate;
        RUX_ASSERT(RuxIceLocalCandidateGetType(local) == RUX_TRANSPORT_ADDRESS_TYPE_Host);
        StopOutstandingRequest(local->stream, &local->u.host.stunEndpoint, requestInfo);
    }
    x->connectionInfo.type = RUX_ICE_CONNECTION_ClosedConnection;
    x->connectionInfo.connected = false;
}

void RuxIceMediaStreamDoStunKeepalive(RuxTimer*, void* userData)
{
    // Takes the stream's guard, then the connection's, then the session's mutex, and releases them
    // in reverse order. An early return after the first guard has to leave that guard again,
    // otherwise it would stay entered.
    auto* cand = static_cast<RuxIceLocalCandidate*>(userData);
    RuxIceMediaStream* s = cand->stream;
    RuxIceConnectionInfo* info = &cand->u.srflx.connectionInfo;
    if (!RuxCallbackGuardEnterCallback(&s->cbGuard))
        return;
    if (!RuxCallbackGuardEnterCallback(&info->cbGuard))
    {
        RuxCallbackGuardLeaveCallback(&s->cbGuard);
        return;
    }
    RuxMutexLock(&s->session->mutex);
    // The conditions are read under the mutex, because a tick may have been waiting for it while
    // the candidate was being stopped. Both an ended keepalive and a closed record mean that there
    // is nothing left to send.
    if (cand->u.srflx.doingKeepAlive && info->type != RUX_ICE_CONNECTION_ClosedConnection)
        SendStunKeepalive(s, cand);
    RuxMutexUnlock(&s->session->mutex);
    RuxCallbackGuardLeaveCallback(&info->cbGuard);
    RuxCallbackGuardLeaveCallback(&s->cbGuard);
}

void RuxIceCandidatePairKeepalive(RuxTimer*, void* userData)
{
    auto* pair = static_cast<RuxIceCandidatePair*>(userData);
    RuxIceLocalCandidate* local = pair->localCandidate;
    RuxIceMediaStream* s = local->stream;
    if (!RuxCallbackGuardEnterCallback(&s->cbGuard))
        return;
    if (!RuxCallbackGuardEnterCallback(&pair->connectionInfo.cbGuard))
    {
        RuxCallbackGuardLeaveCallback(&s->cbGuard);
        return;
    }
    RuxMutexLock(&s->session->mutex);
    // A stopped pair has a closed record, so the tick does nothing and does not restart the timer,
    // which ends the cycle. Otherwise the timer goes on whether or not an indication was needed or
    // could be sent.
    if (pair->state != RUX_ICE_CHECK_InvalidState &&
        pair->connectionInfo.type != RUX_ICE_CONNECTION_ClosedConnection)
    {
        RUX_ASSERT(RuxIceLocalCandidateGetType(local) == RUX_TRANSPORT_ADDRESS_TYPE_Host);
        // A pair that carries media needs no keepalive of its own.
        if (!pair->sentSinceKeepalive)
            SendBindingIndication(s, &local->u.host.stunEndpoint, pair->remotePeerConnection,
                                  RuxTransportAddressGetAddress(&pair->remoteCandidate->address));
        // The flag is reset on each tick and so covers one interval only. If media was sent in the
        // first interval and none in the second, the first tick sends nothing and clears the flag,
        // and the second tick sends the indication. The pair can therefore be quiet for nearly two
        // intervals.
        pair->sentSinceKeepalive = false;
        RuxTimerStart(&pair->keepaliveTimer, s->session->keepaliveInterval);
    }
    RuxMutexUnlock(&s->session->mutex);
    RuxCallbackGuardLeaveCallback(&pair->connectionInfo.cbGuard);
    RuxCallbackGuardLeaveCallback(&s->cbGuard);
}
