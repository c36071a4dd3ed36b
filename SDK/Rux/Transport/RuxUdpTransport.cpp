/*
 * Implements the UDP transport as three tables of functions, for the transport, its sockets and
 * its connections, which generic callers reach through the base structs. Creating a socket binds
 * it to a port first, by trying ports until one succeeds, and then places it on the engine with
 * the lowest recent receive load. Starting it registers its listener with that engine. From then
 * on each readable event reads one datagram into the engine's shared buffer, passes it to the
 * receiver and adds its size to the load that steers later placements. Sending goes straight from
 * a connection to its socket's descriptor, without involving the engine.
 */
#include "RuxUdpTransport.h"

#include <netinet/in.h>

#include <new>

#include "RuxAssert.h"
#include "RuxIpTransportInternal.h"
#include "RuxLog.h"
#include "RuxTransport.h"

using namespace rux::transport;

namespace
{
// With a 65536-byte buffer this allows reads of up to 65535 bytes, so the terminator written at
// index `length` still falls inside the array.
constexpr size_t kMaxDatagram = RUX_UDP_RECEIVE_BUFFER_SIZE - 1;  // room for the trailing zero

RuxLogCategory Category()
{
    return RuxTransportGetLogCategory();
}

// The three casts below hold only because `base` is the first member of each UDP struct, which
// gives both the same address. Moving `base` would break every table entry that uses them.
RuxUdpTransport* Udp(RuxTransport* transport)
{
    return reinterpret_cast<RuxUdpTransport*>(transport);
}
RuxUdpSocket* Socket(RuxTransportSocket* socket)
{
    return reinterpret_cast<RuxUdpSocket*>(socket);
}
RuxUdpConnection* Connection(RuxTransportConnection* connection)
{
    return reinterpret_cast<RuxUdpConnection*>(connection);
}

// The table slot has no allocator parameter, so this adapter supplies the transport's own. The
// size argument is not used.
RuxTransportAddress* UdpAddressFromString(RuxTransport* transport, RuxTransportAddress* address,
                                          const char* text, size_t)
{
    return AddressFromString(transport, address, text, Udp(transport)->allocator);
}

// ---- Socket slots ----

bool LocalAddressOf(RuxUdpSocket* s, RuxTransportAddress* storage)
{
    // Asks the system instead of remembering the requested address: a socket opened with port 0 or
    // within a range learns its real port only from the bind.
    RuxSocketAddress local;
    if (RuxSocketGetLocalAddress(&s->socket, &local) != RUX_SOCKET_OK)
        return false;
    return RuxTransportAddressConstructFromSocketAddress(storage, &s->transport->base, &local) !=
           nullptr;
}

bool SocketGetLocalAddress(RuxTransportSocket* socket, RuxTransportAddress* storage)
{
    return LocalAddressOf(Socket(socket), storage);
}

// The memory goes back to the allocator of the socket's transport, the one
// RuxUdpSocketCreateConnection took it from. The socket must therefore still exist here, so
// destroy connections before their socket.
void DestroyConnection(RuxTransportSocket* socket, RuxTransportConnection* connection)
{
    RuxUdpConnection* c = Connection(connection);
    RuxSocketAddressDestruct(&c->remote);
    RuxTransportConnectionDestructBase(&c->base);
    RuxDelete(Socket(socket)->transport->allocator, c);
}

// Template argument for the option slots below: it tells the shared getters and setters which
// descriptor belongs to a transport socket.
RuxSocket* SystemSocketOf(RuxTransportSocket* socket)
{
    return &Socket(socket)->socket;
}
using Options = SocketOptionSlots<RuxTransportSocket, SystemSocketOf>;

// ---- Connection slots ----

bool ConnectionGetLocalAddress(RuxTransportConnection* connection, RuxTransportAddress* storage)
{
    return LocalAddressOf(Connection(connection)->socket, storage);
}

// Built from the address stored when the connection was created, so no system call is involved;
// the transport is reached through the socket, which must still be alive.
bool ConnectionGetRemoteAddress(RuxTransportConnection* connection, RuxTransportAddress* storage)
{
    RuxUdpConnection* c = Connection(connection);
    return RuxTransportAddressConstructFromSocketAddress(storage, &c->socket->transport->base,
                                                         &c->remote) != nullptr;
}

size_t ConnectionPrintRemoteAddress(RuxTransportConnection* connection, char* buffer, size_t size)
{
    return RuxSocketAddressAsStr(&Connection(connection)->remote, buffer, size);
}

// Entries are matched to slots by position, so their order must follow RuxTransportPlugIn; a null
// entry is a slot for which UDP supplies no function. The first entry also serves as the
// transport's identity, since RuxUdpTransportIsUdp compares against it.
const RuxTransportPlugIn kUdpPlugIn = {
    RuxUdpTransportCreateSocket,
    RuxUdpTransportCreateSocketPair,
    RuxUdpTransportDestroySocket,
    InitAddress,
    AddressFromSocketAddress,
    UdpAddressFromString,
    nullptr,
    nullptr,
    nullptr,
    "UDP",
    false,
    true,
    true,
};

const RuxTransportSocketPlugIn kUdpSocketPlugIn = {
    RuxUdpSocketStart,
    RuxUdpSocketStop,
    RuxUdpSocketCreateConnection,
    DestroyConnection,
    SocketGetLocalAddress,
    Options::GetSendBufferSize,
    Options::SetSendBufferSize,
    Options::GetReceiveBufferSize,
    Options::SetReceiveBufferSize,
    Options::GetPrecedence,
    Options::SetPrecedence,
    nullptr,
};

// One constant table is shared by every UDP connection; what differs between connections is the
// remote address and the socket pointer.
const RuxTransportConnectionPlugIn kUdpConnectionPlugIn = {
    nullptr,
    nullptr,
    RuxUdpConnectionSend,
    RuxUdpConnectionSendMsg,
    ConnectionGetLocalAddress,
    ConnectionGetRemoteAddress,
    ConnectionPrintRemoteAddress,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// ---- Engine choice ----

RuxUdpTransportEngine* PickEngine(RuxUdpTransport* transport)
{
    // With one engine there is nothing to compare, so neither the clock nor the counters are
    // touched. The count is at least 1, because construction refuses 0 engines.
    if (transport->engineCount == 1)
        return &transport->engines[0];
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    size_t best = 0;
    // The fewest decayed bytes win, then the fewest sockets, then the lowest index. With bytes
    // {3000, 1200, 1200} and sockets {1, 4, 2}, engine 1 replaces engine 0 on bytes and engine 2
    // replaces engine 1 on sockets. While no traffic has arrived all bytes are 0, so the socket
    // count alone spreads new sockets out.
    for (size_t i = 0; i < transport->engineCount; ++i)
    {
        RuxUdpTransportEngine* e = &transport->engines[i];
        // The receive path decays a record only when a datagram arrives, so a quiet engine would
        // keep showing its old load. Decaying here first makes the records comparable at the same
        // moment `now`.
        RuxUdpTransportEngineDecay(e, now);
        const uint64_t bytes = e->bytes.load(std::memory_order_relaxed);
        const int32_t sockets = e->sockets.load(std::memory_order_relaxed);
        RUX_LOG(RUX_LOG_DEBUG, Category(), "UDP Engine %u: Sockets: %3d. Packets: %5u. Bytes: %7u.",
                static_cast<unsigned>(i), sockets, e->packets.load(std::memory_order_relaxed),
                static_cast<unsigned>(bytes));
        const RuxUdpTransportEngine* b = &transport->engines[best];
        const uint64_t bestBytes = b->bytes.load(std::memory_order_relaxed);
        if (bytes < bestBytes ||
            (bytes == bestBytes && sockets < b->sockets.load(std::memory_order_relaxed)))
            best = i;
    }
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Selected UDP engine %d", static_cast<int>(best));
    return &transport->engines[best];
}

// Completes a socket whose descriptor is already bound. The struct comes from raw allocated
// memory, so every field other than `socket` has to be set here. The listener keeps `s` as its
// callback argument, which means the struct must stay at this address until it is destroyed.
void Place(RuxUdpTransport* transport, RuxUdpSocket* s, RuxUdpTransportEngine* record)
{
    RuxSocketListenerConstruct(&s->listener, &s->socket);
    // A detached listener only records the callback; this cannot fail.
    RuxSocketListenerSetCallbackWithPacketInfo(&s->listener, RuxUdpSocketReceive,
                                               RUX_SOCKET_LISTENER_READABLE, s);
    RuxTransportSocketConstructBase(&s->base, &kUdpSocketPlugIn);
    s->receiver = nullptr;
    s->engineRecord = record;
    s->transport = transport;
    RuxLogRateLimitReset(&s->sendErrorLog);
    // Balanced by the decrement in RuxUdpTransportDestroySocket; the count covers sockets that
    // exist, whether started or not.
    record->sockets.fetch_add(1, std::memory_order_relaxed);
}

// ---- Binding ----

// One bind attempt (see OpenSocket). *port reports the port tried, then the port bound; *chosen
// tells whether the port was picked here rather than given.
bool OpenSocketOnce(RuxSocket* socket, const RuxSocketAddress* address, uint32_t* port,
                    bool* chosen, uint32_t minPort, uint32_t maxPort, bool parityMatters,
                    bool wantEven)
{
    *port = 0;
    *chosen = false;
    // A port in the address wins over the range. A range of one port counts as given, which is how
    // callers try one exact candidate. The full range leaves the choice to the system, and a
    // narrower one draws a random port. When the attempt fails, a nonzero *port is a place to
    // continue from, while 0 tells the caller to give up.
    uint32_t tried;
    bool systemChosen = false;
    if (RuxSocketAddressGetPort(address) != 0)
        tried = RuxSocketAddressGetPort(address);
    else if (minPort == maxPort)
        tried = minPort;
    else if (IsFullRange(minPort, maxPort))
    {
        // Port 0 asks the system for a free port. If even that bind fails, *port remains 0 and the
        // callers stop.
        tried = 0;
        *chosen = systemChosen = true;
    }
    else
    {
        if (!RandomPort(minPort, maxPort, parityMatters, wantEven, &tried))
            return false;
        *chosen = true;
    }
    *port = tried;
    RuxSocketAddress local;
    RuxSocketAddressConstructWithPort(&local, address, static_cast<uint16_t>(tried));
    // A port in use is the ordinary case while walking a range: the callers report at ERROR only
    // when no port of the range could be had.
    if (!RuxSocketUdpConstructBoundTrying(socket, &local))
        return false;
    // Read back because `tried` may have been 0; the callers need the real number for the parity
    // check, for the partner port and for the log.
    RuxSocketAddress bound;
    if (RuxSocketGetLocalAddress(socket, &bound) != RUX_SOCKET_OK)
    {
        // The bind succeeded, so the descriptor has to be closed before reporting failure. *port
        // is cleared as well, because this error has nothing to do with the port and trying the
        // next one is pointless.
        RuxSocketClose(socket);
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Unable to obtain socket local address");
        *port = 0;
        return false;
    }
    *port = RuxSocketAddressGetPort(&bound);
    // The system knows nothing of parity, so its pick is checked afterwards. On a mismatch *port
    // keeps the rejected number with *chosen true: if 40001 comes back when an even port is
    // wanted, the caller can continue at 40002.
    if (systemChosen && parityMatters && !HasParity(*port, wantEven))
    {
        RuxSocketClose(socket);
        return false;
    }
    return true;
}

// Binds within [minPort, maxPort]: one attempt over the range, then a walk upward from the port
// that failed, wrapping to the range's start, for at most 64 ports; the full range falls back to
// 49152..65535 when all of that fails.
bool OpenSocket(RuxSocket* socket, const RuxSocketAddress* address, uint32_t minPort,
                uint32_t maxPort, bool parityMatters, bool wantEven)
{
    RUX_ASSERT(minPort <= maxPort);
    uint32_t port;
    bool chosen;
    if (OpenSocketOnce(socket, address, &port, &chosen, minPort, maxPort, parityMatters, wantEven))
        return true;
    // A port named by the caller, or a range of a single port, is not replaced by a different one;
    // only a port picked here may be followed by a walk.
    if (port == 0 || !chosen)
        return false;
    // With parity the walk moves in twos so that it stays on matching ports. The first move is 1
    // when the failed port had the wrong parity, since its neighbour has the right one.
    const uint32_t step = parityMatters ? 2 : 1;
    uint32_t candidate = port + (parityMatters && HasParity(port, wantEven) ? 2 : 1);
    candidate = WrapCandidate(candidate, minPort, maxPort, parityMatters, wantEven);
    // Bounds the walk by the number of usable ports. For 5000..5009 without parity the span is 10;
    // if the random first try was 5007, the walk goes 5008, 5009, 5000 and onward for at most 10
    // tries.
    const uint32_t span = (maxPort - minPort + 1) / step;
    const uint32_t tries = span < kMaxWalk ? span : kMaxWalk;
    for (uint32_t i = 0; i < tries && candidate <= maxPort; ++i)
    {
        // Passing the candidate as both ends of the range forces exactly that port. Parity is
        // switched off because the candidate was already chosen to match.
        if (OpenSocketOnce(socket, address, &port, &chosen, candidate, candidate, false, false))
            return true;
        // A port that is merely in use is reported back as the candidate's number, so 0 here means
        // that the bound address could not be read, and the walk ends.
        if (port == 0)
            return false;
        candidate = WrapCandidate(candidate + step, minPort, maxPort, parityMatters, wantEven);
    }
    if (IsFullRange(minPort, maxPort))
        return OpenSocket(socket, address, kFallbackMinPort, kMaxPort, parityMatters, wantEven);
    return false;
}

// Both ports given (or the second derived from the first): each is bound exactly or within the
// range, without parity.
bool OpenExplicitPair(const RuxSocketAddress* address1, const RuxSocketAddress* address2,
                      uint32_t minPort, uint32_t maxPort, RuxSocket* socket1, RuxSocket* socket2)
{
    if (!OpenSocket(socket1, address1, minPort, maxPort, false, false))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Unable to open receive socket 1.");
        return false;
    }
    // The second socket uses the same range as the first but carries its own port, if it has one.
    // When it fails, the first must be closed, because callers free the memory of both without
    // closing anything.
    if (!OpenSocket(socket2, address2, minPort, maxPort, false, false))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Unable to open receive socket 2.");
        RuxSocketClose(socket1);
        return false;
    }
    RuxSocketAddress a;
    RuxSocketAddress b;
    // The addresses are read only for the log message; the pair is already complete.
    RuxSocketGetLocalAddress(socket1, &a);
    RuxSocketGetLocalAddress(socket2, &b);
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Selected port pair: {%u, %u}",
            static_cast<unsigned>(RuxSocketAddressGetPort(&a)),
            static_cast<unsigned>(RuxSocketAddressGetPort(&b)));
    return true;
}

// Outcome of one pair attempt in the automatic case.
enum class PairTry
{
    // Both sockets are open; for the other two outcomes neither is.
    kDone,
    kNext,  // try again at *candidate
    kFail,
};

PairTry TryPair(const RuxSocketAddress* address1, bool first, uint32_t* candidate, uint32_t minPort,
                uint32_t maxPort, RuxSocket* socket1, RuxSocket* socket2)
{
    uint32_t port;
    bool chosen;
    // The first attempt covers the whole range and asks for an even port. Later ones bind exactly
    // *candidate, which the previous attempt left even.
    const bool opened =
        first ? OpenSocketOnce(socket1, address1, &port, &chosen, minPort, maxPort, true, true)
              : OpenSocketOnce(socket1, address1, &port, &chosen, *candidate, *candidate, false,
                               false);
    if (!opened)
    {
        // `chosen` matters only on the first attempt: an exact candidate is reported as not
        // chosen, yet a busy one should lead to the next pair and not to failure.
        if (port == 0 || (first && !chosen))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Unable to open receive socket 1.");
            return PairTry::kFail;
        }
        // An odd port can come back when the system picked it. One step up is then the nearest
        // even port, whereas after a busy even port the next one is two away: 40001 leads to
        // 40002, and 40002 to 40004.
        if (first && port % 2 != 0)
        {
            RUX_LOG(RUX_LOG_DEBUG, Category(), "Rejecting odd port %d for receive socket 1.",
                    static_cast<int>(port));
            *candidate = port + 1;
        }
        else
        {
            RUX_LOG(RUX_LOG_DEBUG, Category(), "Unable to open receive socket 1 on port %d.",
                    static_cast<int>(port));
            *candidate = port + 2;
        }
        *candidate = WrapCandidate(*candidate, minPort, maxPort, true, true);
        return PairTry::kNext;
    }
    uint32_t port2;
    RuxSocketAddress address2;
    // Port 0 is needed here so that the one-port range passed below decides; a port in the address
    // would take precedence over it. The partner has the same IP address as socket 1.
    RuxSocketAddressConstructWithPort(&address2, address1, 0);
    if (OpenSocketOnce(socket2, &address2, &port2, &chosen, port + 1, port + 1, false, false))
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(), "Selected port pair: {%u, %u}",
                static_cast<unsigned>(port), static_cast<unsigned>(port2));
        return PairTry::kDone;
    }
    // Closed before the outcome is examined, because socket 1 is of no use without its partner and
    // the next attempt opens it anew.
    RuxSocketClose(socket1);
    if (port2 == 0)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Unable to open receive socket 2.");
        return PairTry::kFail;
    }
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Unable to open receive socket 2 on port %d.",
            static_cast<int>(port2));
    *candidate = WrapCandidate(port + 2, minPort, maxPort, true, true);
    return PairTry::kNext;
}

// Both ports 0: socket 1 on an even port p inside the range, socket 2 on p + 1.
bool OpenAutomaticPair(const RuxSocketAddress* address1, uint32_t minPort, uint32_t maxPort,
                       RuxSocket* socket1, RuxSocket* socket2)
{
    const bool fullRange = IsFullRange(minPort, maxPort);
    // An even start and an odd end, so that every even candidate has its odd partner in range.
    const int64_t lo = minPort % 2 != 0 ? int64_t{minPort} + 1 : int64_t{minPort};
    // Signed 64-bit arithmetic keeps the edges correct: a maxPort of 0 gives -1 instead of
    // wrapping to a huge number, and the range is then skipped as empty.
    const int64_t hi = maxPort % 2 == 0 ? int64_t{maxPort} - 1 : int64_t{maxPort};
    if (lo < hi)
    {
        // The adjusted range holds span / 2 pairs. For 5001..5010 it becomes 5002..5009, a span of
        // 8 and so 4 tries, on 5002, 5004, 5006 and 5008 in some rotation. Larger ranges stop
        // after kMaxWalk pairs.
        const uint32_t span = static_cast<uint32_t>(hi - lo + 1);
        const uint32_t tries = span > 2 * kMaxWalk + 1 ? kMaxWalk : span / 2;
        uint32_t candidate = 0;
        for (uint32_t i = 0; i < tries && candidate <= hi; ++i)
        {
            // The candidate is not read on the first pass; TryPair sets it whenever it asks for
            // another attempt.
            const PairTry result = TryPair(address1, i == 0, &candidate, static_cast<uint32_t>(lo),
                                           static_cast<uint32_t>(hi), socket1, socket2);
            if (result != PairTry::kNext)
                return result == PairTry::kDone;
        }
    }
    // The recursion is one level deep, because the fallback range is narrower than the full one.
    if (fullRange)
        return OpenAutomaticPair(address1, kFallbackMinPort, kMaxPort, socket1, socket2);
    RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Unable to assign local port pair.");
    return false;
}

// On failure no socket is left open.
bool OpenSocketPair(const RuxSocketAddress* address1, const RuxSocketAddress* address2,
                    uint32_t minPort, uint32_t maxPort, RuxSocket* socket1, RuxSocket* socket2)
{
    RUX_ASSERT(address1 != NULL);
    const uint32_t port1 = RuxSocketAddressGetPort(address1);
    const uint32_t port2 = address2 ? RuxSocketAddressGetPort(address2) : 0;
    RuxSocketAddress derived;
    // Derives the second address from the first when it is absent or has no port while the first
    // has one: 5004 gives 5005. If the first port is 0 the derived port is 0 too, which leads to
    // the automatic search below.
    if (!address2 || (port1 != 0 && port2 == 0))
    {
        // The port after 65535 does not exist; never fall back to a system-chosen one.
        if (port1 == kMaxPort)
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Unable to construct local address2.");
            return false;
        }
        RuxSocketAddressConstructWithPort(&derived, address1,
                                          static_cast<uint16_t>(port1 == 0 ? 0 : port1 + 1));
        address2 = &derived;
    }
    // One known port is enough for the explicit path; a first socket without a port is then bound
    // anywhere in the range, with no tie to its partner's number.
    if (port1 != 0 || RuxSocketAddressGetPort(address2) != 0)
        return OpenExplicitPair(address1, address2, minPort, maxPort, socket1, socket2);
    return OpenAutomaticPair(address1, minPort, maxPort, socket1, socket2);
}

// Releases memory only. The descriptor must already be closed or never have been opened, and the
// size has to match the one given when the struct was allocated.
void FreeSocket(RuxUdpTransport* transport, RuxUdpSocket* s)
{
    RuxAllocatorDeallocate(transport->allocator, s, sizeof *s);
}
}  // namespace

// ---- Transport ----

RuxUdpTransport* RuxUdpTransportConstructEngines(RuxUdpTransport* transport,
                                                 RuxSocketEngine* const* engines, size_t count,
                                                 RuxAllocator* allocator)
{
    if (count == 0)
        return nullptr;
    // The lambda starts a record's socket count at 0, the base from which placement adds and
    // destruction subtracts.
    auto* records = NewEngineRecords<RuxUdpTransportEngine>(
        engines, count, allocator,
        [](RuxUdpTransportEngine* r) { r->sockets.store(0, std::memory_order_relaxed); });
    // Nothing has been written to `transport` at this point, so after a null result the caller
    // must not destruct it.
    if (!records)
        return nullptr;
    RuxTransportConstructBase(&transport->base, &kUdpPlugIn);
    transport->engines = records;
    transport->engineCount = count;
    transport->allocator = allocator;
    return transport;
}

RuxUdpTransport* RuxUdpTransportConstruct(RuxUdpTransport* transport, RuxSocketEngine* engine,
                                          RuxAllocator* allocator)
{
    // Passing the address of a parameter works because the pointer array is copied and not kept.
    return RuxUdpTransportConstructEngines(transport, &engine, 1, allocator);
}

// Sockets point into these records for their engine, their counters and their receive buffer, and
// are freed through this transport's allocator. That is why none may be left when the records go.
void RuxUdpTransportDestruct(RuxUdpTransport* transport)
{
    DeleteEngineRecords(transport->engines, transport->engineCount, transport->allocator);
    transport->engines = nullptr;
    transport->engineCount = 0;
    RuxTransportDestructBase(&transport->base);
}

RuxTransport* RuxUdpTransportGetTransport(RuxUdpTransport* transport)
{
    return &transport->base;
}

// Reads only the base struct, so it accepts a transport of another kind, unlike the functions that
// cast to RuxUdpTransport.
bool RuxUdpTransportIsUdp(const RuxTransport* transport)
{
    return transport->plugIn->createSocket == RuxUdpTransportCreateSocket;
}

// The receive path passes a packet's arrival time and placement passes the current monotonic time,
// so both must come from one clock. For example, 12 s after the last decay the counters are halved
// twice, and 8000 bytes become 2000.
void RuxUdpTransportEngineDecay(RuxUdpTransportEngine* record, RuxTime now)
{
    DecayEngineLoad(record, now);
}

RuxTransportSocket* RuxUdpTransportCreateSocket(RuxTransport* transport,
                                                const RuxTransportAddress* localAddress)
{
    RuxUdpTransport* udp = Udp(transport);
    const RuxSocketAddress* address = RuxTransportAddressGetAddress(localAddress);
    if (!address)
        return nullptr;
    auto* s =
        static_cast<RuxUdpSocket*>(RuxAllocatorAllocate(udp->allocator, sizeof(RuxUdpSocket)));
    if (!s)
        return nullptr;
    // A lone socket has no partner to line up with, so parity is not requested.
    if (!OpenSocket(&s->socket, address, AddressMinPort(localAddress), AddressMaxPort(localAddress),
                    false, false))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Unable to open a socket on ports %u-%u.",
                static_cast<unsigned>(AddressMinPort(localAddress)),
                static_cast<unsigned>(AddressMaxPort(localAddress)));
        FreeSocket(udp, s);
        return nullptr;
    }
    // The engine is picked only once the port is bound, so a failed open leaves the socket counts
    // unchanged.
    Place(udp, s, PickEngine(udp));
    return &s->base;
}

bool RuxUdpTransportCreateSocketPair(RuxTransport* transport, const RuxTransportAddress* local1,
                                     const RuxTransportAddress* local2,
                                     RuxTransportSocket** socket1, RuxTransportSocket** socket2)
{
    RuxUdpTransport* udp = Udp(transport);
    // Picked once for both sockets, so the pair is received on one engine thread.
    RuxUdpTransportEngine* record = PickEngine(udp);
    const RuxSocketAddress* address1 = RuxTransportAddressGetAddress(local1);
    if (!address1)
        return false;
    // Null here, whether local2 is missing or has no socket address, makes OpenSocketPair derive
    // the second address from the first.
    const RuxSocketAddress* address2 = local2 ? RuxTransportAddressGetAddress(local2) : nullptr;
    auto* s1 =
        static_cast<RuxUdpSocket*>(RuxAllocatorAllocate(udp->allocator, sizeof(RuxUdpSocket)));
    auto* s2 =
        static_cast<RuxUdpSocket*>(RuxAllocatorAllocate(udp->allocator, sizeof(RuxUdpSocket)));
    // The short-circuit keeps binding from starting unless both allocations succeeded. The port
    // range of local1 governs both sockets. A failed OpenSocketPair has closed whatever it opened,
    // so only memory remains to be freed.
    if (!s1 || !s2 ||
        !OpenSocketPair(address1, address2, AddressMinPort(local1), AddressMaxPort(local1),
                        &s1->socket, &s2->socket))
    {
        if (s1)
            FreeSocket(udp, s1);
        if (s2)
            FreeSocket(udp, s2);
        return false;
    }
    // From here nothing can fail, so the output pointers are written on success alone.
    Place(udp, s1, record);
    Place(udp, s2, record);
    *socket1 = &s1->base;
    *socket2 = &s2->base;
    return true;
}

void RuxUdpTransportDestroySocket(RuxTransport* transport, RuxTransportSocket* socket)
{
    RuxUdpSocket* s = Socket(socket);
    s->engineRecord->sockets.fetch_sub(1, std::memory_order_relaxed);
    // Must come before the close: a listener still attached would leave the engine watching a
    // descriptor number that the system may hand to another socket.
    RuxSocketListenerDestruct(&s->listener);  // removes it from the engine when still attached
    RuxSocketClose(&s->socket);
    RuxTransportSocketDestructBase(&s->base);
    FreeSocket(Udp(transport), s);
}

bool RuxUdpSocketStart(RuxTransportSocket* socket, RuxTransportReceiver* receiver)
{
    RuxUdpSocket* s = Socket(socket);
    // Stored before the listener is added, because the engine thread may deliver a datagram before
    // this function returns.
    s->receiver = receiver;
    return RuxSocketEngineAddListener(s->engineRecord->engine, &s->listener);
}

void RuxUdpSocketStop(RuxTransportSocket* socket)
{
    RuxUdpSocket* s = Socket(socket);
    // The reverse order of Start. Once removal has returned, no callback on another thread is
    // reading `receiver`, so it can be cleared without a race.
    RuxSocketEngineRemoveListener(s->engineRecord->engine, &s->listener);
    s->receiver = nullptr;
}

RuxTransportConnection* RuxUdpSocketCreateConnection(RuxTransportSocket* socket,
                                                     const RuxTransportAddress* remoteAddress,
                                                     void*, int32_t* state)
{
    // The connection stores a plain pointer to the socket and takes no reference, so the socket
    // has to outlive it.
    RuxUdpSocket* s = Socket(socket);
    *state = RUX_TRANSPORT_CONNECTION_CLOSED;
    const RuxSocketAddress* remote = RuxTransportAddressGetAddress(remoteAddress);
    if (!remote)
        return nullptr;
    auto* c = RuxNew<RuxUdpConnection>(s->transport->allocator);
    if (!c)
        return nullptr;
    RuxTransportConnectionConstructBase(&c->base, &kUdpConnectionPlugIn);
    RuxSocketAddressConstructCopy(&c->remote, remote);
    c->socket = s;
    *state = RUX_TRANSPORT_CONNECTION_OPEN;
    return &c->base;
}

bool RuxUdpConnectionSend(RuxTransportConnection* connection, const void* data, size_t length)
{
    RuxUdpConnection* c = Connection(connection);
    size_t written = 0;
    const RuxSocketStatus status =
        RuxSocketSendTo(&c->socket->socket, data, length, 0, &written, &c->remote);
    if (status == RUX_SOCKET_OK)
        return true;
    // The limiter belongs to the socket, so all connections sending through it share one allowance
    // of messages; the false result is still returned for each failure.
    RUX_LOG_LIMITED_BY(&c->socket->sendErrorLog, RUX_LOG_ERROR, Category(),
                       "Error writing to UDP socket %d: %s (%d)", c->socket->socket.handle,
                       RuxSocketStatusGetString(status), static_cast<int>(status));
    return false;
}

// Sends several buffers as one datagram, with the same result and logging rules as
// RuxUdpConnectionSend.
bool RuxUdpConnectionSendMsg(RuxTransportConnection* connection, const RuxTransportBuffer* buffers,
                             size_t count)
{
    RuxUdpConnection* c = Connection(connection);
    size_t written = 0;
    const RuxSocketStatus status =
        RuxSocketSendMsg(&c->socket->socket, buffers, count, 0, &written, &c->remote);
    if (status == RUX_SOCKET_OK)
        return true;
    RUX_LOG_LIMITED_BY(&c->socket->sendErrorLog, RUX_LOG_ERROR, Category(),
                       "Error writing to UDP socket %d: %s (%d)", c->socket->socket.handle,
                       RuxSocketStatusGetString(status), static_cast<int>(status));
    return false;
}

void RuxUdpSocketReceive(RuxSocketListener*, const RuxTransportPacketInfo* packetInfo, void* socket)
{
    // The record and transport are copied into locals up front, because `s` may no longer exist
    // once the receiver has been called.
    auto* s = static_cast<RuxUdpSocket*>(socket);
    RuxUdpTransportEngine* record = s->engineRecord;
    RuxUdpTransport* transport = s->transport;
    size_t length = 0;
    RuxSocketAddress source;
    // The datagram is read even when no receiver is set, so it does not stay queued and keep the
    // socket readable. The buffer is shared by the engine's sockets, so its content lasts only
    // until the next read on that thread.
    const RuxSocketStatus status =
        RuxSocketRecvFrom(&s->socket, record->receiveBuffer, kMaxDatagram, 0, &length, &source);
    if (status != RUX_SOCKET_OK)
    {
        // On some systems a UDP socket reports a reset when an earlier send was answered with
        // "port unreachable". It says nothing about this socket's own health, so it is logged at
        // DEBUG.
        if (status == RUX_SOCKET_CONNECTION_RESET)
            RUX_LOG(RUX_LOG_DEBUG, Category(), "Normal error receiving packet: %s",
                    RuxSocketStatusGetString(status));
        else
            RUX_LOG(RUX_LOG_ERROR, Category(), "Error receiving packet: %s",
                    RuxSocketStatusGetString(status));
        return;
    }
    // The terminator lies beyond `length` and is not counted in what the receiver is given.
    record->receiveBuffer[length] = 0;
    RuxTransportReceiver* receiver = s->receiver;
    if (!receiver)
        return;
    RuxTransportAddress from;
    if (!RuxTransportAddressConstructFromSocketAddress(&from, &transport->base, &source))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Error constructing transport address");
        return;
    }
    // The receiver may stop and destroy this socket; only the record and the transport are used
    // afterwards.
    RuxTransportReceiverProcessDatagram(receiver, &s->base, record->receiveBuffer, length,
                                        &transport->base, &from, packetInfo);
    // Decay comes before the additions so that this datagram counts in full: 4000 old bytes and a
    // 1200-byte packet after 5 s give 2000 + 1200 = 3200, not 2600. Datagrams dropped above do not
    // count as load.
    RuxUdpTransportEngineDecay(record, RuxTransportPacketInfoGetArrivalTime(packetInfo));
    record->packets.fetch_add(1, std::memory_order_relaxed);
    record->bytes.fetch_add(length, std::memory_order_relaxed);
    RuxTransportAddressDestruct(&from);
}
