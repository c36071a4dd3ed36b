#pragma once
// Test support of the Transport module's tests: the module stays initialised for the whole test
// program (installed once as a GoogleTest environment), and LogCapture collects the records the
// code under test logs.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "RuxAllocator.h"
#include "RuxLog.h"
#include "RuxSocket.h"
#include "RuxTransport.h"

class RuxTransportEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxTransportInitialize()); }
    void TearDown() override { RuxTransportUninitialize(); }
};

// Records every message at the selected levels of every category while it lives.
class LogCapture
{
public:
    explicit LogCapture(const char* selection = "debug")
    {
        RuxLogListenerConstruct(&listener_, &LogCapture::Callback, this, RuxAllocatorGetDefault());
        RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener_, selection, false);
        RuxLogAddListener(&listener_);
    }
    ~LogCapture()
    {
        RuxLogRemoveListener(&listener_);
        RuxLogListenerDestruct(&listener_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Number of records at that level whose message equals text.
    size_t Count(uint32_t level, const std::string& text) const
    {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& r : records_) n += r.level == level && r.message == text;
        return n;
    }
    // Number of records at that level whose message contains text.
    size_t CountContaining(uint32_t level, const std::string& text) const
    {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& r : records_)
            n += r.level == level && r.message.find(text) != std::string::npos;
        return n;
    }

private:
    struct Record
    {
        uint32_t level;
        std::string message;
    };
    static void Callback(RuxLogListener* listener, const RuxLogRecord* record)
    {
        auto* self = static_cast<LogCapture*>(RuxLogListenerGetData(listener));
        std::lock_guard lock(self->mutex_);
        self->records_.push_back({record->level, record->message});
    }

    RuxLogListener listener_;
    mutable std::mutex mutex_;
    std::vector<Record> records_;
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
