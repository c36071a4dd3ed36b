#include "RuxHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "RuxTestClock.h"
#include "RuxTransportTesting.h"

namespace
{
using namespace std::chrono_literals;

std::string Text(const RuxSocketAddress* a)
{
    char text[RUX_SOCKET_ADDRESS_STRING_SIZE];
    RuxSocketAddressAsStr(a, text, sizeof text);
    return text;
}

TEST(HostNameAndPort, SplitsNameAndStrictDecimalPort)
{
    struct Row
    {
        const char* text;
        bool ok;
        const char* name;
        uint16_t port;
    };
    const Row rows[] = {
        {"host:5060", true, "host", 5060},
        {"host", true, "host", 0},
        {"[::1]:80", true, "[::1]", 80},
        {"[fe80::1]", true, "[fe80::1]", 0},
        {":80", true, "", 80},
        {"host:0", true, "host", 0},
        {"host:65535", true, "host", 65535},
        {"host:65536", false, nullptr, 0},
        {"host:70000", false, nullptr, 0},  // not cut to 16 bits
        {"host:80x", false, nullptr, 0},    // trailing characters
        {"host:0x10", false, nullptr, 0},   // decimal only
        {"host:", false, nullptr, 0},
        {"host:-1", false, nullptr, 0},
        {"host:99999999999999999999", false, nullptr, 0},
    };
    for (const Row& row : rows)
    {
        RuxString name;
        uint16_t port = 1234;
        const bool ok = RuxHostGetNameAndPort(row.text, &name, &port, RuxAllocatorGetDefault());
        EXPECT_EQ(ok, row.ok) << row.text;
        if (!ok)
            continue;
        EXPECT_STREQ(RuxStringCStr(&name), row.name) << row.text;
        EXPECT_EQ(port, row.port) << row.text;
        RuxStringDestruct(&name);
    }
}

TEST(Host, NumericTextNeedsNoLookupAndNamesComeFromTheHostsFile)
{
    LogCapture log("info");
    RuxHost host;
    ASSERT_NE(RuxHostConstructFromName(&host, "127.0.0.1:80", RuxAllocatorGetDefault()), nullptr);
    ASSERT_EQ(RuxHostGetNumAddresses(&host), 1u);
    EXPECT_EQ(Text(RuxHostGetAddress(&host, 0)), "127.0.0.1:80");
    RuxHostDestruct(&host);
    ASSERT_NE(RuxHostConstructFromName(&host, "[::1]:5060", RuxAllocatorGetDefault()), nullptr);
    EXPECT_EQ(Text(RuxHostGetAddress(&host, 0)), "[::1]:5060");
    RuxHostDestruct(&host);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "RuxHostConstruct:"), 0u);

    ASSERT_NE(RuxHostConstructFromName(&host, "localhost:5060", RuxAllocatorGetDefault()), nullptr);
    bool found = false;
    for (size_t i = 0; i < RuxHostGetNumAddresses(&host); ++i)
        found = found || Text(RuxHostGetAddress(&host, i)) == "127.0.0.1:5060";
    EXPECT_TRUE(found);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "RuxHostConstruct: localhost -> 127.0.0.1:5060"), 1u);
    RuxHost copy;
    ASSERT_NE(RuxHostConstructCopy(&copy, &host), nullptr);
    EXPECT_EQ(RuxHostGetNumAddresses(&copy), RuxHostGetNumAddresses(&host));
    RuxHostDestruct(&copy);
    RuxHostDestruct(&host);

    EXPECT_EQ(RuxHostConstructFromName(&host, "localhost:70000", RuxAllocatorGetDefault()),
              nullptr);
    EXPECT_EQ(RuxHostConstructFromName(nullptr, "localhost", RuxAllocatorGetDefault()), nullptr);
}

TEST(Host, FamilyRestrictsTheResult)
{
    LogCapture log("error");
    RuxHost host;
    ASSERT_NE(RuxHostConstruct(&host, "::1", 9, 10, RuxAllocatorGetDefault()), nullptr);
    ASSERT_GE(RuxHostGetNumAddresses(&host), 1u);
    for (size_t i = 0; i < RuxHostGetNumAddresses(&host); ++i)
        EXPECT_TRUE(RuxIpAddressIsV6(RuxSocketAddressGetIpAddress(RuxHostGetAddress(&host, i))));
    RuxHostDestruct(&host);
    ASSERT_NE(RuxHostConstruct(&host, "localhost", 9, 2, RuxAllocatorGetDefault()), nullptr);
    for (size_t i = 0; i < RuxHostGetNumAddresses(&host); ++i)
        EXPECT_TRUE(RuxIpAddressIsV4(RuxSocketAddressGetIpAddress(RuxHostGetAddress(&host, i))));
    RuxHostDestruct(&host);
    EXPECT_EQ(RuxHostConstruct(&host, "::1", 9, 2, RuxAllocatorGetDefault()), nullptr);
    EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, "RuxHostConstruct failed. ("), 1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, "name: ::1 family: IPv4 (2)"), 1u);
}

TEST(HostStatus, Texts)
{
    EXPECT_STREQ(RuxHostStatusGetString(RUX_HOST_STATUS_OK), "OK");
    EXPECT_STREQ(RuxHostStatusGetString(RUX_HOST_STATUS_OTHER_FAILURE), "OtherFailure");
    EXPECT_STREQ(RuxHostStatusGetString(static_cast<RuxHostStatus>(9)), "Undefined");
    EXPECT_STREQ(RuxHostStatusGetString(static_cast<RuxHostStatus>(-1)), "Undefined");
}

// Records callbacks; a callback may be held until the test lets it go.
struct Calls
{
    std::atomic<int> count{0};
    std::atomic<int> status{-1};
    std::string first;  // first address, set before count rises
    std::string thread;
    std::promise<void> entered;
    std::shared_future<void> release;
    bool hold = false;
    bool cancelInside = false;

    static void Callback(RuxHostRequest* request, void* self, RuxHostStatus status,
                         const RuxHost* host, RuxBool unused)
    {
        auto* c = static_cast<Calls*>(self);
        EXPECT_FALSE(unused);
        c->status = status;
        if (host && RuxHostGetNumAddresses(host) > 0)
            c->first = Text(RuxHostGetAddress(host, 0));
        c->thread = RuxThreadGetName(RuxThreadGetCurrent());
        if (c->cancelInside)
        {
            RuxBool done = false;
            EXPECT_TRUE(RuxHostRequestCancel(request, &done));  // must not wait for itself
            EXPECT_TRUE(done);
        }
        if (c->hold)
        {
            c->entered.set_value();
            c->release.wait();
        }
        ++c->count;
    }
};

class HostService : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(RuxHostServiceConstruct(&service, 1, RuxAllocatorGetDefault()), nullptr);
        ASSERT_TRUE(RuxHostServiceStart(&service));
    }
    void TearDown() override { RuxHostServiceDestruct(&service); }

    RuxHostRequest* Create(const char* text, Calls* calls, const RuxHost** immediate)
    {
        return RuxHostRequestCreate(text, &service, Calls::Callback, calls, immediate);
    }

    RuxHostService service;
};

TEST_F(HostService, NumericRequestCompletesAtCreationWithoutCallback)
{
    Calls calls;
    const RuxHost* immediate = nullptr;
    RuxHostRequest* r = Create("127.0.0.1:80", &calls, &immediate);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(immediate, nullptr);
    ASSERT_EQ(RuxHostGetNumAddresses(immediate), 1u);
    EXPECT_EQ(Text(RuxHostGetAddress(immediate, 0)), "127.0.0.1:80");
    EXPECT_FALSE(RuxHostRequestInitiate(r));
    EXPECT_FALSE(RuxHostRequestSetUserData(r, nullptr));
    RuxBool done = false;
    EXPECT_TRUE(RuxHostRequestCancel(r, &done));
    EXPECT_TRUE(done);
    EXPECT_FALSE(RuxHostRequestCancel(r, &done));
    RuxHostRequestRelease(r);
    EXPECT_EQ(calls.count.load(), 0);
}

TEST_F(HostService, NameResolvesOnAPoolThreadAndCallsBackOnce)
{
    Calls calls;
    const RuxHost* immediate = nullptr;
    RuxHostRequest* r = Create("localhost:5061", &calls, &immediate);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(immediate, nullptr);
    EXPECT_TRUE(RuxHostRequestSetUserData(r, &calls));
    ASSERT_TRUE(RuxHostRequestInitiate(r));
    EXPECT_FALSE(RuxHostRequestSetUserData(r, nullptr));
    ASSERT_TRUE(RuxTestWaitFor([&] { return calls.count.load() == 1; }));
    EXPECT_EQ(calls.status.load(), RUX_HOST_STATUS_OK);
    EXPECT_EQ(calls.first, "127.0.0.1:5061");
    EXPECT_EQ(calls.thread.rfind("HostServiceThreadPool", 0), 0u) << calls.thread;
    RuxBool done = false;
    EXPECT_TRUE(RuxHostRequestCancel(r, &done));
    EXPECT_TRUE(done);
    RuxHostRequestRelease(r);
    EXPECT_EQ(calls.count.load(), 1);
}

TEST_F(HostService, FailedLookupReachesTheCallback)
{
    Calls calls;
    const RuxHost* immediate = nullptr;
    // Not a valid name at all: the resolver refuses it without asking anyone.
    RuxHostRequest* r = Create("bad..name..:1", &calls, &immediate);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(RuxHostRequestInitiate(r));
    ASSERT_TRUE(RuxTestWaitFor([&] { return calls.count.load() == 1; }, 20000));
    EXPECT_EQ(calls.status.load(), RUX_HOST_STATUS_OTHER_FAILURE);
    RuxHostRequestRelease(r);
}

TEST_F(HostService, RequestCanceledBeforeItsTaskStartsNeverResolvesNorCallsBack)
{
    LogCapture log("info");
    Calls blocker;
    blocker.hold = true;
    std::promise<void> go;
    blocker.release = go.get_future().share();
    const RuxHost* immediate = nullptr;
    RuxHostRequest* first = Create("localhost:1", &blocker, &immediate);
    ASSERT_TRUE(RuxHostRequestInitiate(first));
    blocker.entered.get_future().wait();  // the only worker is busy now

    Calls calls;
    RuxHostRequest* second = Create("localhost:2", &calls, &immediate);
    ASSERT_TRUE(RuxHostRequestInitiate(second));
    RuxBool done = true;
    EXPECT_TRUE(RuxHostRequestCancel(second, &done));
    EXPECT_FALSE(done);
    RuxHostRequestRelease(second);

    // Cancel of the running one waits for its callback to return.
    auto cancel = std::async(std::launch::async,
                             [&]
                             {
                                 RuxBool d = false;
                                 RuxHostRequestCancel(first, &d);
                                 return d;
                             });
    EXPECT_EQ(cancel.wait_for(50ms), std::future_status::timeout);
    go.set_value();
    EXPECT_TRUE(cancel.get());
    EXPECT_EQ(blocker.count.load(), 1);
    RuxHostRequestRelease(first);

    EXPECT_TRUE(RuxHostServiceStop(&service));  // drains the skipped task
    EXPECT_EQ(calls.count.load(), 0);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "RuxHostConstruct: localhost -> 127.0.0.1:2"), 0u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "RuxHostConstruct: localhost -> 127.0.0.1:1"), 1u);
}

TEST_F(HostService, CancelFromInsideTheCallbackDoesNotWaitForItself)
{
    Calls calls;
    calls.cancelInside = true;
    const RuxHost* immediate = nullptr;
    RuxHostRequest* r = Create("localhost:3", &calls, &immediate);
    ASSERT_TRUE(RuxHostRequestInitiate(r));
    ASSERT_TRUE(RuxTestWaitFor([&] { return calls.count.load() == 1; }));
    RuxHostRequestRelease(r);
}

TEST_F(HostService, StartStopRulesAndNoRequestsAfterStop)
{
    LogCapture log("warning");
    EXPECT_FALSE(RuxHostServiceStart(&service));
    EXPECT_TRUE(RuxHostServiceStop(&service));
    EXPECT_FALSE(RuxHostServiceStop(&service));
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "HostServiceStop - host service already stopped"), 1u);
    EXPECT_FALSE(RuxHostServiceStart(&service));

    Calls calls;
    const RuxHost* immediate = nullptr;
    RuxHostRequest* r = Create("localhost:4", &calls, &immediate);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(RuxHostRequestInitiate(r));
    EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                        "HostServiceNewRequest - host service not started or stopped, no new "
                        "requests allowed"),
              1u);
    RuxHostRequestRelease(r);
}

TEST(HostServiceDefault, MadeOnceOnFirstUse)
{
    RuxHostService* a = RuxHostServiceGetDefault();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(RuxHostServiceGetDefault(), a);
    EXPECT_EQ(RuxHostServiceConstruct(nullptr, 1, RuxAllocatorGetDefault()), nullptr);
}
}  // namespace
