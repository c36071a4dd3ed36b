#pragma once
// Test support of the Transport module's tests: the module stays initialised for the whole test
// program (installed once as a GoogleTest environment); LogCapture comes from the shared test
// support.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "RuxAllocator.h"
#include "RuxLog.h"
#include "RuxLogCapture.h"
#include "RuxSocket.h"
#include "RuxTransport.h"

class RuxTransportEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxTransportInitialize()); }
    void TearDown() override { RuxTransportUninitialize(); }
};

inline bool HaveIpv6Loopback()
{
    const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

inline RuxSocketAddress Address(const char* text)
{
    RuxSocketAddress s;
    EXPECT_NE(RuxSocketAddressConstructFromCStr(&s, text), nullptr) << text;
    return s;
}

// A UDP socket bound to the loopback of the family, port chosen by the system.
struct BoundUdp
{
    RuxSocket socket{};
    RuxSocketAddress local{};
    bool ok = false;

    explicit BoundUdp(const char* loopback)
    {
        const RuxSocketAddress address = Address(loopback);
        ok = RuxSocketUdpConstructBound(&socket, &address) != nullptr &&
             RuxSocketGetLocalAddress(&socket, &local) == RUX_SOCKET_OK;
    }
    ~BoundUdp()
    {
        if (ok)
            RuxSocketClose(&socket);
    }
};
