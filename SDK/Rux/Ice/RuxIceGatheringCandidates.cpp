// Candidate gathering: the host candidates of every local address, the server-reflexive and
// static-mapping candidates derived from them, and the peer-reflexive candidates that checks learn.

#include <cstdio>
#include <cstring>

#include "RuxIceChecks.h"

namespace rux::ice
{
namespace
{
constexpr uint16_t kDiscardPort = 9;  // RFC 6544: the port of active TCP candidates

// ---- Host, server-reflexive and static-mapping candidates ----

RuxIceLocalCandidate* AddLocalHostCandidate(RuxIceMediaStream* s, uint64_t componentNum,
                                            const RuxTransportAddress* localAddress,
                                            RuxTransportSocket* socket, bool onDefaultAddress)
{
    RuxIceMultimediaSession* session = s->session;
    RuxTransport* transport = RuxTransportAddressGetTransport(localAddress);
    uint64_t addressIndex = 0;
    RuxIceMultimediaSessionGetAddressIndex(session, localAddress, &addressIndex);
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
    if (!RuxTransportAddressSetFoundationCStr(&cand.address, foundation,
                                              RuxIceMediaStreamGetAllocator(s)))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Could not set foundation for ICE host candidate");
        RuxIceLocalCandidateDestruct(&cand);
        return nullptr;
    }
    RuxTransportAddressSetPriority(&cand.address, priority);
    RuxTransportAddressSetType(&cand.address, RUX_TRANSPORT_ADDRESS_TYPE_Host);
    RuxTransportAddressClearRelatedAddress(&cand.address);
    RuxIceLocalCandidate* host = AddLocalCandidate(s, &cand);
    RuxIceLocalCandidateDestruct(&cand);
    if (!host)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Could not insert ICE host candidate into candidate list");
        return nullptr;
    }
    host->stream = s;
    host->u.host.transportSocket = socket;
    host->u.host.addressIndex = addressIndex;
    const RuxString* password = &session->localPassword;
    if (!RuxStunEndpointConstruct(
            &host->u.host.stunEndpoint, transport, socket, true,
            reinterpret_cast<const uint8_t*>(RuxStringData(password)), RuxStringLength(password),
            RuxIceMediaStreamStunMessageReceived, RuxIceMediaStreamNonStunPacketReceived,
            RuxIceMediaStreamStunRequestFailed, RuxIceMediaStreamNewConnection,
            RuxIceMediaStreamConnectComplete, RuxIceMediaStreamConnectionClosed,
            session->timerManager, host, RuxIceMediaStreamGetAllocator(s)))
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
    cand->stream = s;
    RuxIceLocalServerReflexiveCandidate* srflx = &cand->u.srflx;
    if (!RuxCallbackGuardConstruct(&srflx->connectionInfo.cbGuard,
                                   RuxIceMediaStreamGetAllocator(s)))
    {
        RemoveLocalCandidate(cand);
        cand->stream = nullptr;
        return false;
    }
    srflx->base = host;
    srflx->stunServerConnection = nullptr;
    RuxIceRequestInfoConstruct(&srflx->requestInfo);
    srflx->requestInfo.u.cand = cand;
    srflx->connectionInfo.type = RUX_ICE_CONNECTION_NoConnection;
    srflx->connectionInfo.connected = false;
    srflx->connectionInfo.u.cand = cand;
    srflx->doingKeepAlive = false;
    return true;
}

// Sets the ICE attributes of a derived candidate's address; the texts name the candidate kind.
// What tells a candidate derived from a host candidate (server-reflexive or static mapping) apart.
struct DerivedCandidate
{
    const char* foundation;
    uint64_t mappingIndex;
    int32_t priorityOffset;
    int32_t state;
    const char* kind;         // for the log lines
    const char* insertError;  // logged when the candidate cannot be added
};

bool SetDerivedAttributes(RuxIceMediaStream* s, RuxTransportAddress* address,
                          const RuxIceLocalCandidate* host, const DerivedCandidate& derived)
{
    if (!RuxTransportAddressSetFoundationCStr(address, derived.foundation,
                                              RuxIceMediaStreamGetAllocator(s)))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Could not set foundation for ICE %s candidate",
                derived.kind);
        return false;
    }
    const uint32_t priority = CalculateCandidatePriority(
        s, RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive, host->u.host.addressIndex,
        derived.mappingIndex, host->componentNum,
        RuxTransportIsConnectionless(CandidateTransport(host)),
        RuxTransportAddressGetConnectionMode(&host->address), derived.priorityOffset);
    RuxTransportAddressSetPriority(address, priority);
    RuxTransportAddressSetType(address, RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive);
    RuxTransportAddressSetRelatedAddress(address, CandidateSocketAddress(host));
    RuxTransportAddressSetState(address, derived.state);
    return true;
}

// Gives the address the derived candidate's attributes and adds the candidate on the host; the
// caller keeps the address.
bool AddDerivedCandidate(RuxIceMediaStream* s, RuxIceLocalCandidate* host,
                         RuxTransportAddress* address, const DerivedCandidate& derived)
{
    if (!SetDerivedAttributes(s, address, host, derived))
        return false;
    RuxIceLocalCandidate cand;
    const bool made =
        RuxIceLocalCandidateConstruct(&cand, address, host->componentNum, host->onDefaultAddress);
    if (!made)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), derived.insertError);
        return false;
    }
    RuxIceLocalCandidate* element = AddLocalCandidate(s, &cand);
    RuxIceLocalCandidateDestruct(&cand);
    if (!element)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), derived.insertError);
        return false;
    }
    return AttachDerivedCandidate(s, element, host);
}

bool AddLocalServerReflexiveCandidate(RuxIceMediaStream* s, RuxIceLocalCandidate* host)
{
    char foundation[32];
    std::snprintf(foundation, sizeof foundation, "S%lu", Ul(host->u.host.addressIndex));
    RuxTransportAddress address;
    if (!RuxTransportAddressConstructDefault(&address, CandidateTransport(host)))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Could not construct ICE address for ICE server-reflexive candidate");
        return false;
    }
    const bool added = AddDerivedCandidate(
        s, host, &address,
        {foundation, 0, 0, RUX_TRANSPORT_ADDRESS_STATE_Pending, "server-reflexive",
         "Could not insert ICE server-reflexive candidate into candidate list"});
    RuxTransportAddressDestruct(&address);
    return added;
}

bool AddLocalStaticMappingCandidate(RuxIceMediaStream* s, RuxIceLocalCandidate* host,
                                    const RuxTransportAddress* mappedAddress, uint64_t mappingIndex)
{
    char foundation[48];
    int length =
        std::snprintf(foundation, sizeof foundation, "St%lu", Ul(host->u.host.addressIndex));
    if (mappingIndex != 0)
        std::snprintf(foundation + length, sizeof foundation - length, "-%lu",
                      Ul(mappingIndex + 1));
    RuxTransportAddress address;
    if (!RuxTransportAddressConstructCopy(&address, mappedAddress))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Could not construct ICE address for ICE static mapping candidate");
        return false;
    }
    // Type preference 90: a mapping someone configured ranks below one the STUN server saw.
    const bool added = AddDerivedCandidate(
        s, host, &address,
        {foundation, mappingIndex, -10, RUX_TRANSPORT_ADDRESS_STATE_Valid, "static mapping",
         "Could not insert ICE static mapping candidate into candidate list"});
    RuxTransportAddressDestruct(&address);
    return added;
}

// Static-mapping candidates of a fresh host candidate: the application's callback first (mapping
// indexes 0, 1, ...), then the configured maps of the socket's IP address (all with the next
// index). False removes the host and everything after it.
bool AddStaticMappingCandidates(RuxIceMediaStream* s, RuxIceLocalCandidate* host,
                                const RuxTransportAddress* localAddress)
{
    const RuxIceConfiguration* configuration = &s->session->configuration;
    uint64_t mappingIndex = 0;
    if (configuration->staticMappingCallback)
    {
        RuxVector_RuxTransportAddress mapped;
        RuxVector_RuxTransportAddressConstructDefault(&mapped, RuxIceMediaStreamGetAllocator(s));
        bool ok = configuration->staticMappingCallback(localAddress, &mapped,
                                                       configuration->staticMappingUserData);
        if (!ok)
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "Application callback for static mapping addresses returned failure.");
        for (size_t k = 0; ok && k < RuxVector_RuxTransportAddressSize(&mapped); ++k)
        {
            ok = AddLocalStaticMappingCandidate(s, host,
                                                RuxVector_RuxTransportAddressAt(&mapped, k), k);
            if (!ok)
                RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                             "Could not add ICE local static mapping candidate");
        }
        mappingIndex = RuxVector_RuxTransportAddressSize(&mapped);
        RuxVector_RuxTransportAddressDestruct(&mapped);
        if (!ok)
        {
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
        if (!TransportsMatch(RuxTransportAddressGetTransport(&map->localAddress), transport) ||
            !mapLocal || !mapPublic ||
            !RuxIpAddressEqual(RuxSocketAddressGetIpAddress(mapLocal),
                               RuxSocketAddressGetIpAddress(local)))
            continue;
        RuxSocketAddress publicSocketAddress;
        RuxSocketAddressConstruct(&publicSocketAddress, RuxSocketAddressGetIpAddress(mapPublic),
                                  RuxSocketAddressGetPort(local));
        RuxTransportAddress publicAddress;
        bool ok = RuxTransportAddressConstructFromSocketAddress(
                      &publicAddress, RuxTransportAddressGetTransport(&map->mappedAddress),
                      &publicSocketAddress) != nullptr;
        if (ok)
        {
            ok = AddLocalStaticMappingCandidate(s, host, &publicAddress, mappingIndex);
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
    if (!hasConnectionMode)
        return true;
    if (connectionMode == RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE)
    {
        const RuxSocketAddress* localSockAddr = RuxTransportAddressGetAddress(localAddress);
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
    RuxIceComponent* component = RuxIceMediaStreamGetComponent(s, componentNum);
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
        const RuxIpAddress* ip =
            RuxSocketAddressGetIpAddress(RuxTransportAddressGetAddress(&localAddress));
        const bool haveServer = (haveV4StunServer && RuxIpAddressIsV4(ip)) ||
                                (haveV6StunServer && RuxIpAddressIsV6(ip));
        if (haveServer && !hasConnectionMode && !AddLocalServerReflexiveCandidate(s, host))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "Could not add ICE local server reflexive candidate");
            RemoveLocalCandidate(host);
            ok = false;
        }
    }
    if (ok)
        ok = AddStaticMappingCandidates(s, host, &localAddress);
    RuxTransportAddressDestruct(&localAddress);
    return ok;
}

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
}  // namespace

// ---- Gathering ----

bool ConstructLocalCandidates(RuxIceMediaStream* s)
{
    bool produced = false;
    bool defaultSeen = false;
    for (size_t i = 0; i < RuxVector_RuxTransportAddressSize(&s->localAddresses); ++i)
    {
        const RuxTransportAddress* address = RuxVector_RuxTransportAddressAt(&s->localAddresses, i);
        const bool isDefault = RuxTransportAddressIsDefault(address);
        const bool onDefaultAddress = isDefault && !defaultSeen;
        defaultSeen = defaultSeen || isDefault;
        RuxTransport* transport = RuxTransportAddressGetTransport(address);
        const int32_t* mode = RuxTransportAddressGetConnectionMode(address);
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
        bool ok = RuxTransportAddressSetConnectionMode(
                      &copy, RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE) &&
                  ConstructLocalCandidatesForInterface(
                      s, &copy, i, false, RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE, true);
        ok = ok && RuxTransportAddressSetConnectionMode(
                       &copy, RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_PASSIVE);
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

// ---- Peer-reflexive candidates ----

RuxIceLocalCandidate* AddLocalPeerReflexiveCandidate(RuxIceMediaStream* s,
                                                     RuxIceCandidatePair* pair,
                                                     const RuxSocketAddress* mappedAddress)
{
    RuxIceLocalCandidate* base = pair->localCandidate;
    const uint64_t componentNum = base->componentNum;
    const RuxString* remoteFoundation =
        RuxTransportAddressGetFoundation(&pair->remoteCandidate->address);
    char foundation[320];
    std::snprintf(foundation, sizeof foundation, "P%lu-%s", Ul(base->u.host.addressIndex),
                  remoteFoundation ? RuxStringCStr(remoteFoundation) : "");
    const int32_t* mode = RuxTransportAddressGetConnectionMode(&base->address);
    const uint32_t priority = CalculateCandidatePriority(
        s, RUX_TRANSPORT_ADDRESS_TYPE_PeerReflexive, base->u.host.addressIndex, 0, componentNum,
        RuxTransportIsConnectionless(CandidateTransport(base)), mode, 0);
    RuxTransportAddress address;
    if (!RuxTransportAddressConstructFromSocketAddress(&address, CandidateTransport(base),
                                                       mappedAddress))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Could not construct ICE address for ICE peer-reflexive candidate");
        return nullptr;
    }
    if (mode)
        RuxTransportAddressSetConnectionMode(&address, *mode);
    RuxIceLocalCandidate* element = nullptr;
    if (!RuxTransportAddressSetFoundationCStr(&address, foundation,
                                              RuxIceMediaStreamGetAllocator(s)))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Could not set foundation for ICE peer-reflexive candidate");
    }
    else
    {
        RuxTransportAddressSetPriority(&address, priority);
        RuxTransportAddressSetType(&address, RUX_TRANSPORT_ADDRESS_TYPE_PeerReflexive);
        RuxTransportAddressSetRelatedAddress(&address, CandidateSocketAddress(base));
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
    element->stream = s;
    element->u.prflx.base = base;
    element->u.prflx.pair = pair;
    return element;
}

RuxIceRemoteCandidate* AddRemotePeerReflexiveCandidate(RuxIceMediaStream* s, uint64_t componentNum,
                                                       const RuxTransportAddress* source)
{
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
    if (!RuxTransportAddressSetFoundationCStr(&address, foundation,
                                              RuxIceMediaStreamGetAllocator(s)))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Could not set foundation for ICE remote peer-reflexive candidate");
    }
    else
    {
        RuxTransportAddressSetType(&address, RUX_TRANSPORT_ADDRESS_TYPE_PeerReflexive);
        RuxTransportAddressClearRelatedAddress(&address);
        RuxIceRemoteCandidate cand;
        RuxIceRemoteCandidateList* list = RuxIceMediaStreamGetRemoteCandidateList(s, componentNum);
        if (RuxIceRemoteCandidateConstruct(&cand, &address, s, componentNum))
        {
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
}  // namespace rux::ice
