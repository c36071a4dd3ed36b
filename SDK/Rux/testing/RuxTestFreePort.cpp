#include "RuxTestFreePort.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace
{

// Binds and at once releases a socket of the type on the port at the family's wildcard address;
// a family the machine lacks holds no port.
bool Binds(int family, int type, uint16_t port)
{
    const int fd = socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno == EAFNOSUPPORT;
    int result;
    if (family == AF_INET6)
    {
        // Only the IPv6 side: IPv4 is tried on its own.
        const int on = 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_addr = in6addr_any;
        result = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    else
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        result = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    const bool bound = result == 0 || (family == AF_INET6 && errno == EADDRNOTAVAIL);
    close(fd);
    return bound;
}

// The kernel's ephemeral range; the usual one when it cannot be read.
void EphemeralRange(unsigned* first, unsigned* last)
{
    *first = 32768;
    *last = 60999;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r"))
    {
        unsigned a = 0, b = 0;
        if (std::fscanf(f, "%u %u", &a, &b) == 2 && a <= b)
            *first = a, *last = b;
        std::fclose(f);
    }
}

}  // namespace

bool RuxTestPortIsFree(uint16_t port)
{
    for (int type : {SOCK_STREAM, SOCK_DGRAM})
        for (int family : {AF_INET, AF_INET6})
            if (!Binds(family, type, port))
                return false;
    return true;
}

uint16_t RuxTestFreePort()
{
    constexpr unsigned kCount = kRuxTestFreePortLast - kRuxTestFreePortFirst + 1;
    // Neighbouring pids start far apart (97 and the band's size share no factor).
    static std::atomic<unsigned> next{static_cast<unsigned>(getpid()) * 97u % kCount};
    unsigned ephemeralFirst, ephemeralLast;
    EphemeralRange(&ephemeralFirst, &ephemeralLast);
    for (unsigned i = 0; i < kCount; ++i)
    {
        const unsigned port = kRuxTestFreePortFirst + next.fetch_add(1) % kCount;
        // A machine whose ephemeral range reaches down into the band.
        if (port >= ephemeralFirst && port <= ephemeralLast)
            continue;
        if (RuxTestPortIsFree(static_cast<uint16_t>(port)))
            return static_cast<uint16_t>(port);
    }
    return 0;
}
