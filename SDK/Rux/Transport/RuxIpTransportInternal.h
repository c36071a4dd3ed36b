#pragma once
// Shared by the UDP and TCP transports (not for other modules): their transport address slots
// and the choice of local ports.
//
// Candidates are computed in 32 bits: a 16-bit step past 65535 would wrap to a small number, and
// port 0 would then ask the system for any port, outside the range the caller gave.

#include "RuxHost.h"
#include "RuxLog.h"
#include "RuxRandomBytes.h"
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
