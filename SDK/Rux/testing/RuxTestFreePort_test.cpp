#include "RuxTestFreePort.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>

namespace
{

// Holds a port with a socket of its own until it goes.
struct Holder
{
    int fd = -1;
    int error = 0;
    Holder(int family, int type, const char* address, uint16_t port, bool listens)
    {
        fd = socket(family, type, 0);
        sockaddr_storage s{};
        socklen_t length;
        if (family == AF_INET6)
        {
            auto* a = reinterpret_cast<sockaddr_in6*>(&s);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(port);
            inet_pton(AF_INET6, address, &a->sin6_addr);
            length = sizeof *a;
        }
        else
        {
            auto* a = reinterpret_cast<sockaddr_in*>(&s);
            a->sin_family = AF_INET;
            a->sin_port = htons(port);
            inet_pton(AF_INET, address, &a->sin_addr);
            length = sizeof *a;
        }
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&s), length) != 0 ||
            (listens && listen(fd, 4) != 0))
            error = errno;
    }
    ~Holder()
    {
        if (fd >= 0)
            close(fd);
    }
};

}  // namespace

// Ports handed out lie in the band, below the kernel's ephemeral range, and differ from call to
// call even when none of them gets bound.
TEST(RuxTestFreePort, AnswersDistinctPortsBelowTheEphemeralRange)
{
    unsigned first = 0, last = 0;
    FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fscanf(f, "%u %u", &first, &last), 2);
    std::fclose(f);
    std::set<uint16_t> seen;
    for (int i = 0; i < 200; ++i)
    {
        const uint16_t port = RuxTestFreePort();
        ASSERT_GE(port, kRuxTestFreePortFirst);
        ASSERT_LE(port, kRuxTestFreePortLast);
        EXPECT_TRUE(port < first || port > last) << port;
        EXPECT_TRUE(seen.insert(port).second) << port;
    }
}

// A port another socket holds, of either protocol and family, on a loopback or the wildcard, is
// not free and is passed over.
TEST(RuxTestFreePort, SkipsAPortAnySocketHolds)
{
    struct Row
    {
        const char* what;
        int family;
        int type;
        const char* address;
        bool listens;
    };
    const Row rows[] = {
        {"TCP listener on 127.0.0.1", AF_INET, SOCK_STREAM, "127.0.0.1", true},
        {"TCP bound, not listening, on 0.0.0.0", AF_INET, SOCK_STREAM, "0.0.0.0", false},
        {"UDP on 127.0.0.1", AF_INET, SOCK_DGRAM, "127.0.0.1", false},
        {"UDP on 0.0.0.0", AF_INET, SOCK_DGRAM, "0.0.0.0", false},
        {"TCP listener on ::1", AF_INET6, SOCK_STREAM, "::1", true},
        {"UDP on ::1", AF_INET6, SOCK_DGRAM, "::1", false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // The search goes on from the port after the last answer: hold that one.
        const uint16_t before = RuxTestFreePort();
        ASSERT_NE(before, 0);
        if (before == kRuxTestFreePortLast)
            continue;
        const uint16_t held = before + 1;
        Holder holder(row.family, row.type, row.address, held, row.listens);
        if (row.family == AF_INET6 && holder.error == EADDRNOTAVAIL)
            continue;  // no IPv6 loopback here
        // When another program holds it already, it is held all the same.
        if (holder.error == 0)
        {
            EXPECT_FALSE(RuxTestPortIsFree(held));
        }
        // Further on in the band's order, which wraps from its last port to its first.
        const uint16_t after = RuxTestFreePort();
        constexpr unsigned kCount = kRuxTestFreePortLast - kRuxTestFreePortFirst + 1;
        const unsigned ahead = (after + kCount - held) % kCount;
        EXPECT_GT(ahead, 0u) << after << " after " << held;
        EXPECT_LT(ahead, kCount / 2) << after << " after " << held;
    }
    EXPECT_TRUE(RuxTestPortIsFree(RuxTestFreePort()));
}
