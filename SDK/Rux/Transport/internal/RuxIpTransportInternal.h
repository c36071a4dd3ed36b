#pragma once
// Shared by the UDP and TCP transports (not for other modules): their transport address slots
// and the choice of local ports.
//
// Candidates are computed in 32 bits: a 16-bit step past 65535 would wrap to a small number, and
// port 0 would then ask the system for any port, outside the range the caller gave.

#include <atomic>
#include <new>

#include "RuxHost.h"
#include "RuxLog.h"
#include "RuxRandomBytes.h"
#include "RuxSocket.h"
#include "RuxTransport.h"
#include "RuxTransportAddress.h"

namespace rux::transport
{
inline constexpr uint32_t kMaxPort = 65535;
inline constexpr uint32_t kFallbackMinPort = 49152;
inline constexpr uint32_t kMaxWalk = 64;

inline bool IsFullRange(uint32_t minPort, uint32_t maxPort)
{
    return minPort == 0 && maxPort == kMaxPort;
}

inline bool HasParity(uint32_t port, bool wantEven)
{
    return (port % 2 == 0) == wantEven;
}

// The lowest port a walk or a random choice may use: never 0, and of the wanted parity when it
// matters. May exceed maxPort for tiny ranges; callers check.
inline uint32_t RangeStart(uint32_t minPort, bool parityMatters, bool wantEven)
{
    uint32_t start = minPort == 0 ? 1 : minPort;
    if (parityMatters && !HasParity(start, wantEven))
        ++start;
    return start;
}

// A candidate past maxPort starts again at the range's start.
inline uint32_t WrapCandidate(uint32_t candidate, uint32_t minPort, uint32_t maxPort,
                              bool parityMatters, bool wantEven)
{
    return candidate <= maxPort ? candidate : RangeStart(minPort, parityMatters, wantEven);
}

// A random port in [max(minPort, 1), maxPort], adjusted to the parity when it matters (staying
// inside the range unless it holds no port of that parity). False, logged, when no random bytes
// can be had.
inline bool RandomPort(uint32_t minPort, uint32_t maxPort, bool parityMatters, bool wantEven,
                       uint32_t* port)
{
    uint8_t random[2];
    if (!RuxRandomGetBytes(random, sizeof random))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, RuxTransportGetLogCategory(),
                     "Unable to get random local port");
        return false;
    }
    const uint32_t lo = minPort == 0 ? 1 : minPort;
    uint32_t p = lo + (static_cast<uint32_t>(RuxReadUint16BigEndian(random)) % (maxPort - lo + 1));
    if (parityMatters)
    {
        p = wantEven ? (p & ~1u) : (p | 1u);
        if (p > maxPort)
            p -= 2;
        if (p < lo)
            p += 2;
    }
    *port = p;
    return true;
}

// The port range a transport address allows for a local socket.
inline uint32_t AddressMinPort(const RuxTransportAddress* t)
{
    return RuxTransportAddressGetMinPort(t);
}
inline uint32_t AddressMaxPort(const RuxTransportAddress* t)
{
    const int32_t maxPort = RuxTransportAddressGetMaxPort(t);
    return maxPort < 0 ? kMaxPort : static_cast<uint32_t>(maxPort);
}

// ---- Engine load ----

// An engine's packet and byte counts halve every period that has passed since the last decay, so
// that the least loaded engine is judged by recent traffic. Record is either transport's engine
// record (packets, bytes, lastDecayTime).
inline constexpr RuxTime kDecayPeriod = 5 * 1000000000LL;

template <typename Record>
void DecayEngineLoad(Record* record, RuxTime now)
{
    const RuxTime last = record->lastDecayTime.load(std::memory_order_relaxed);
    if (now <= last)
        return;
    const int64_t n = (now - last) / kDecayPeriod;
    if (n == 0)
        return;
    record->lastDecayTime.store(last + n * kDecayPeriod, std::memory_order_relaxed);
    const uint32_t packets = record->packets.load(std::memory_order_relaxed);
    const uint64_t bytes = record->bytes.load(std::memory_order_relaxed);
    record->packets.store(n >= 32 ? 0 : packets >> n, std::memory_order_relaxed);
    record->bytes.store(n >= 64 ? 0 : bytes >> n, std::memory_order_relaxed);
}

// Engine records, one an engine, in their place with no load yet; initOwn(record) zeroes the
// counters a transport keeps of its own. Null when memory runs out.
template <typename Record, typename InitOwn>
Record* NewEngineRecords(RuxSocketEngine* const* engines, size_t count, RuxAllocator* allocator,
                         InitOwn initOwn)
{
    auto* records = static_cast<Record*>(RuxAllocatorAllocate(allocator, count * sizeof(Record)));
    if (!records)
        return nullptr;
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    for (size_t i = 0; i < count; ++i)
    {
        Record* r = new (&records[i]) Record;
        r->engine = engines[i];
        initOwn(r);
        r->packets.store(0, std::memory_order_relaxed);
        r->bytes.store(0, std::memory_order_relaxed);
        r->lastDecayTime.store(now, std::memory_order_relaxed);
    }
    return records;
}

template <typename Record>
void DeleteEngineRecords(Record* records, size_t count, RuxAllocator* allocator)
{
    for (size_t i = 0; i < count; ++i) records[i].~Record();
    RuxAllocatorDeallocate(allocator, records, count * sizeof(Record));
}

// ---- Socket options ----

// The option slots of a plug-in object (a UDP socket, a TCP connection) that only pass the option
// to the system socket behind it, which SocketOf finds.
template <typename Slot, RuxSocket* (*SocketOf)(Slot*)>
struct SocketOptionSlots
{
    static bool GetSendBufferSize(Slot* slot, size_t* size)
    {
        return RuxSocketGetSendBufferSize(SocketOf(slot), size) == RUX_SOCKET_OK;
    }
    static bool SetSendBufferSize(Slot* slot, size_t size)
    {
        return RuxSocketSetSendBufferSize(SocketOf(slot), size) == RUX_SOCKET_OK;
    }
    static bool GetReceiveBufferSize(Slot* slot, size_t* size)
    {
        return RuxSocketGetReceiveBufferSize(SocketOf(slot), size) == RUX_SOCKET_OK;
    }
    static bool SetReceiveBufferSize(Slot* slot, size_t size)
    {
        return RuxSocketSetReceiveBufferSize(SocketOf(slot), size) == RUX_SOCKET_OK;
    }
    static bool GetPrecedence(Slot* slot, uint32_t* precedence)
    {
        return RuxSocketGetPrecedence(SocketOf(slot), precedence) == RUX_SOCKET_OK;
    }
    static bool SetPrecedence(Slot* slot, uint32_t precedence)
    {
        return RuxSocketSetPrecedence(SocketOf(slot), precedence) == RUX_SOCKET_OK;
    }
    static bool GetBooleanOption(Slot* slot, RuxBool* value)
    {
        return RuxSocketGetBooleanOption(SocketOf(slot), value) == RUX_SOCKET_OK;
    }
    static bool SetBooleanOption(Slot* slot, RuxBool value)
    {
        return RuxSocketSetBooleanOption(SocketOf(slot), value) == RUX_SOCKET_OK;
    }
};

// ---- Transport address slots ----

inline RuxTransportAddress* InitAddress(RuxTransport*, RuxTransportAddress* address)
{
    RuxTransportAddressSetMinPort(address, 0);
    RuxTransportAddressSetMaxPort(address, kMaxPort);
    return address;
}

inline RuxTransportAddress* AddressFromSocketAddress(RuxTransport* transport,
                                                     RuxTransportAddress* address,
                                                     const RuxSocketAddress* socketAddress)
{
    if (!RuxTransportAddressSetAddress(address, socketAddress))
        return nullptr;
    return InitAddress(transport, address);
}

// The text is resolved up to its terminating zero byte (the length is not used); the first
// address found is taken.
inline RuxTransportAddress* AddressFromString(RuxTransport* transport, RuxTransportAddress* address,
                                              const char* text, RuxAllocator* allocator)
{
    RuxHost host;
    if (!RuxHostConstructFromName(&host, text, allocator))
        return nullptr;
    RuxTransportAddress* result = nullptr;
    if (RuxHostGetNumAddresses(&host) > 0)
        result = AddressFromSocketAddress(transport, address, RuxHostGetAddress(&host, 0));
    RuxHostDestruct(&host);
    return result;
}
}  // namespace rux::transport
