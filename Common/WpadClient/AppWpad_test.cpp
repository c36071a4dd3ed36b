/*
 * Checks the proxy decision, the cache's ageing and replacement, the session credentials and the
 * locking, mostly through the At functions so that times are exact and no test has to wait. The
 * module's state is process-wide, so the first test needs it uninitialised and leaves it that way,
 * while the AppWpadTest fixture initialises it and empties it before each of its tests. Log lines
 * are captured and compared, because they show which path a decision took.
 */
#include "AppWpad.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "AppWpadInternal.h"
#include "RuxLogCapture.h"
#include "RuxOs.h"

namespace
{
// RuxTime counts nanoseconds, so the tests build their times from this unit: kT0 + kDay + kMs is
// one millisecond past the age limit for an entry stored at kT0.
constexpr RuxTime kMs = 1000000;  // nanoseconds
constexpr RuxTime kDay = 86400000 * kMs;
constexpr RuxTime kT0 = 1700000000000LL * kMs;

class OsEnvironment : public testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxOsInitialize()); }
};
// Registered while the program's globals are initialised, so the environment's SetUp runs before
// the first test. GoogleTest takes ownership of the object, which is why nothing here deletes it.
const auto* const g_environment = testing::AddGlobalTestEnvironment(new OsEnvironment);

// The answer as a caller hands it over, with accessMethod still 0, so a later
// APP_WPAD_ACCESS_PROXY must have come from the module. The copies are unbounded: the port must
// stay within five characters and the address within 256.
AppWpadWebProxy Configured(const char* address = "10.0.0.8", const char* port = "3128")
{
    AppWpadWebProxy a{};
    std::strcpy(a.address, address);
    std::strcpy(a.port, port);
    return a;
}

// Before Initialize nothing works; this suite is its own process, so nothing initialised it yet.
TEST(AppWpadUninitializedTest, EveryOperationDoesNothing)
{
    AppWpadWebProxy a = Configured();
    AppWpadWebProxyQuery q;
    AppWpadInitWebProxyQuery(&q, "portal.test", nullptr, APP_WPAD_METHOD_CONFIGURED);
    EXPECT_FALSE(AppWpadGetWebProxy(&q, &a));
    AppWpadAddWebProxyToCacheAt("portal.test", &a, kT0);
    EXPECT_FALSE(AppWpadFindWebProxyInCacheAt("portal.test", &a, kT0));
    AppWpadSetWebProxyUsernamePassword("user", "pw");
    EXPECT_FALSE(AppWpadGetWebProxyUsernamePassword(&a));
    LogCapture capture("all");
    AppWpadCacheClear();
    // AppWpadCacheClear logs at INFO once it has cleared, so no INFO line shows that it returned
    // early.
    EXPECT_EQ(capture.CountLevel(RUX_LOG_INFO), 0u);

    // Initialised, it starts empty; a second Initialize keeps what the first one holds.
    ASSERT_TRUE(AppWpadInitialize());
    EXPECT_FALSE(AppWpadFindWebProxyInCacheAt("portal.test", &a, kT0));
    AppWpadAddWebProxyToCacheAt("portal.test", &a, kT0);
    AppWpadSetWebProxyUsernamePassword("user", "pw");
    // Had this second call cleared the state again, the entry and the credentials stored just
    // above would be gone and the next two checks would fail.
    ASSERT_TRUE(AppWpadInitialize());
    EXPECT_TRUE(AppWpadFindWebProxyInCacheAt("portal.test", &a, kT0));
    EXPECT_TRUE(AppWpadGetWebProxyUsernamePassword(&a));
    // Leaves the module uninitialised, so the fixture's first SetUp starts it afresh.
    AppWpadUninitialize();
    EXPECT_FALSE(AppWpadFindWebProxyInCacheAt("portal.test", &a, kT0));
}

class AppWpadTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(AppWpadInitialize());
        // AppWpadInitialize changes nothing from the second fixture test on, so this call is what
        // removes the entries and credentials of the test before.
        AppWpadCacheClear();
    }
};

// The decision by discovery methods; discovery finds nothing here, so the configured proxy
// answers when it may.
TEST_F(AppWpadTest, DecisionByMethods)
{
    struct Row
    {
        int32_t methods;
        bool answered;
        const char* debug;  // the DEBUG line, or null
    } rows[] = {
        {4, true, "Configured to use Web-proxy 10.0.0.8:3128 for dest portal.test"},
        {1 | 4, true,
         "Auto discovery did not provided WebProxy. So using configured Web-proxy 10.0.0.8:3128 "
         "for dest portal.test"},
        {2 | 4, true,
         "Auto discovery did not provided WebProxy. So using configured Web-proxy 10.0.0.8:3128 "
         "for dest portal.test"},
        {1, false, "Auto discovery did not provided WebProxy for dest portal.test"},
        {2, false, "Auto discovery did not provided WebProxy for dest portal.test"},
        {0, false, "WebProxy discovery for dest portal.test hit an unexpected state"},
    };
    for (const Row& r : rows)
    {
        // A new capture for each row, so the count of one below covers this row's decision alone.
        LogCapture capture("all");
        AppWpadWebProxyQuery q;
        AppWpadInitWebProxyQuery(&q, "portal.test", nullptr, r.methods);
        AppWpadWebProxy a = Configured();
        EXPECT_EQ(AppWpadGetWebProxy(&q, &a), r.answered) << r.methods;
        if (r.answered)
        {
            EXPECT_EQ(a.accessMethod, APP_WPAD_ACCESS_PROXY);
            EXPECT_STREQ(a.address, "10.0.0.8");
            EXPECT_STREQ(a.port, "3128");
        }
        EXPECT_EQ(capture.Count(RUX_LOG_DEBUG, r.debug), 1u) << r.methods;
        // An answer that came from the configured proxy must not have been put into the cache.
        EXPECT_EQ(AppWpadCacheEntriesFor("portal.test"), 0u) << r.methods;
    }
}

// Entries live 24 hours to the millisecond; a full cache gives up its oldest entry (the lowest
// index among equal times); a destination keeps one entry.
TEST_F(AppWpadTest, AgingAndReplacement)
{
    AppWpadWebProxy a = Configured("proxy.a", "8080");
    a.accessMethod = APP_WPAD_ACCESS_PROXY;
    AppWpadAddWebProxyToCacheAt("kept.test", &a, kT0);
    AppWpadAddWebProxyToCacheAt("dropped.test", &a, kT0 - kMs);
    AppWpadWebProxy found{};
    // Exactly 86400000 ms old, the last age that still answers. kept.test sits in the first entry,
    // so the walk ends there and does not yet reach dropped.test.
    ASSERT_TRUE(AppWpadFindWebProxyInCacheAt("kept.test", &found, kT0 + kDay));
    EXPECT_EQ(found.accessMethod, APP_WPAD_ACCESS_PROXY);
    EXPECT_STREQ(found.address, "proxy.a");
    EXPECT_STREQ(found.port, "8080");
    // One millisecond older than kept.test, hence 86400001 ms and too old. The count of 0 that
    // follows shows the entry was freed and not merely passed over.
    EXPECT_FALSE(AppWpadFindWebProxyInCacheAt("dropped.test", &found, kT0 + kDay));
    EXPECT_EQ(AppWpadCacheEntriesFor("dropped.test"), 0u);
    // A direct answer carries no address.
    AppWpadWebProxy direct{};
    direct.accessMethod = APP_WPAD_ACCESS_DIRECT;
    AppWpadAddWebProxyToCacheAt("direct.test", &direct, kT0);
    // Starts with a configured address to show that a direct hit sets accessMethod and leaves the
    // address alone.
    AppWpadWebProxy d = Configured();
    ASSERT_TRUE(AppWpadFindWebProxyInCacheAt("direct.test", &d, kT0));
    EXPECT_EQ(d.accessMethod, APP_WPAD_ACCESS_DIRECT);
    EXPECT_STREQ(d.address, "10.0.0.8");

    AppWpadCacheClear();
    // Ten other destinations: entry 1 and 2 share the oldest time, so entry 1 goes.
    const RuxTime times[10] = {5, 3, 3, 9, 9, 9, 9, 9, 9, 4};
    for (int i = 0; i < 10; ++i)
        AppWpadAddWebProxyToCacheAt(("d" + std::to_string(i)).c_str(), &a, kT0 + times[i] * kMs);
    // The cache is full, so the oldest entry goes. The search starts at d0 with time 5, moves to
    // d1 with 3, and stays there because d2's 3 is not smaller and neither is d9's 4.
    AppWpadAddWebProxyToCacheAt("new.test", &a, kT0 + 10 * kMs);
    EXPECT_TRUE(AppWpadFindWebProxyInCacheAt("new.test", &found, kT0 + 10 * kMs));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(
            AppWpadFindWebProxyInCacheAt(("d" + std::to_string(i)).c_str(), &found, kT0 + 10 * kMs),
            i != 1)
            << i;

    // Storing a cached destination again replaces its entry, also when a free entry comes first.
    AppWpadCacheClear();
    AppWpadAddWebProxyToCacheAt("old.test", &a, kT0);
    AppWpadAddWebProxyToCacheAt("portal.test", &a, kT0 + kDay);
    // old.test is now one millisecond past the limit, while portal.test in the second entry is one
    // millisecond old and stays.
    EXPECT_FALSE(AppWpadFindWebProxyInCacheAt("old.test", &found, kT0 + kDay + kMs));  // frees 0
    AppWpadWebProxy b = Configured("proxy.b", "3129");
    b.accessMethod = APP_WPAD_ACCESS_PROXY;
    // The first entry is free and portal.test holds the second. Taking the free one would leave
    // two entries for the destination, and a lookup would stop at whichever comes first; the count
    // of 1 rules that out.
    AppWpadAddWebProxyToCacheAt("portal.test", &b, kT0 + kDay + 2 * kMs);
    EXPECT_EQ(AppWpadCacheEntriesFor("portal.test"), 1u);
    ASSERT_TRUE(AppWpadFindWebProxyInCacheAt("portal.test", &found, kT0 + kDay + 2 * kMs));
    EXPECT_STREQ(found.address, "proxy.b");

    // A destination found in the cache answers the decision (stored now: the decision reads the
    // wall clock).
    AppWpadAddWebProxyToCache("portal.test", &b);
    LogCapture capture("all");
    AppWpadWebProxyQuery q;
    // Auto detect alone, without the configured bit: discovery finds nothing here, so a true
    // answer can come only from the cache.
    AppWpadInitWebProxyQuery(&q, "portal.test", nullptr, 1);
    AppWpadWebProxy answer = Configured();
    EXPECT_TRUE(AppWpadGetWebProxy(&q, &answer));
    EXPECT_STREQ(answer.address, "proxy.b");
    EXPECT_EQ(capture.Count(RUX_LOG_DEBUG,
                            "Web-proxy proxy.b:3129 for dest portal.test is retrieved from cache. "
                            "Access method = 1"),
              1u);
    // Empty and missing destinations store and find nothing.
    AppWpadAddWebProxyToCacheAt("", &a, kT0);
    AppWpadAddWebProxyToCacheAt(nullptr, &a, kT0);
    EXPECT_FALSE(AppWpadFindWebProxyInCacheAt("", &found, kT0));
    EXPECT_FALSE(AppWpadFindWebProxyInCacheAt(nullptr, &found, kT0));
}

// The session credentials: cut to 63 characters, never logged as a password, forgotten by
// CacheClear.
TEST_F(AppWpadTest, SessionCredentials)
{
    // Longer than the 63 characters the module keeps. The answer's field has room for 127, so the
    // cut seen below is made when the name is stored.
    const std::string user(100, 'u');
    LogCapture capture("all");
    AppWpadSetWebProxyUsernamePassword(user.c_str(), "Pr0xyPassw0rd");
    AppWpadWebProxy a{};
    ASSERT_TRUE(AppWpadGetWebProxyUsernamePassword(&a));
    EXPECT_EQ(std::string(a.userName), user.substr(0, 63));
    EXPECT_STREQ(a.password, "Pr0xyPassw0rd");
    EXPECT_EQ(capture.CountContaining(RUX_LOG_DEBUG, user.substr(0, 63)), 1u);
    // Every level is searched, since the password must not show up in any line, not just in the
    // DEBUG line that names the user.
    for (uint32_t level = 0; level < RUX_LOG_NUM_LEVELS; ++level)
        EXPECT_EQ(capture.CountContaining(level, "Pr0xyPassw0rd"), 0u) << level;

    // An empty name is stored rather than treated as a clear, yet it reads back as no credentials
    // even though a password came with it.
    AppWpadSetWebProxyUsernamePassword("", "pw");
    EXPECT_FALSE(AppWpadGetWebProxyUsernamePassword(&a));
    // Puts real credentials back first, so that the null call after it has something to clear.
    AppWpadSetWebProxyUsernamePassword("user", "pw");
    EXPECT_TRUE(AppWpadGetWebProxyUsernamePassword(&a));
    AppWpadSetWebProxyUsernamePassword(nullptr, nullptr);
    EXPECT_FALSE(AppWpadGetWebProxyUsernamePassword(&a));

    AppWpadSetWebProxyUsernamePassword("user", "pw");
    AppWpadWebProxy p = Configured();
    AppWpadAddWebProxyToCacheAt("portal.test", &p, kT0);
    AppWpadCacheClear();
    // The capture began after the fixture's own clear, so the one line counted is from the call
    // just above.
    EXPECT_EQ(capture.Count(RUX_LOG_INFO, "Webproxy cache is cleared"), 1u);
    EXPECT_FALSE(AppWpadGetWebProxyUsernamePassword(&a));
    EXPECT_FALSE(AppWpadFindWebProxyInCacheAt("portal.test", &p, kT0));
}

// Eight threads look up, store and handle credentials while another clears the cache.
TEST_F(AppWpadTest, ThreadsShareTheCache)
{
    std::atomic<bool> stop{false};
    std::atomic<int> hits{0};
    std::vector<std::thread> users;
    for (int t = 0; t < 8; ++t)
        users.emplace_back(
            [t, &hits]
            {
                // With t from 0 to 7 the remainder changes nothing: the threads use host0 to
                // host7. Eight destinations fit into the ten entries, so none is pushed out and a
                // miss comes from the clearing thread.
                const std::string dest = "host" + std::to_string(t % 12) + ".test";
                AppWpadWebProxy a = Configured();
                a.accessMethod = APP_WPAD_ACCESS_PROXY;
                for (int i = 0; i < 2000; ++i)
                {
                    AppWpadAddWebProxyToCache(dest.c_str(), &a);
                    AppWpadWebProxy found{};
                    // The clearing thread may run between the store and the lookup, so a miss is
                    // no failure. A hit, however, must carry the complete address.
                    if (AppWpadFindWebProxyInCache(dest.c_str(), &found))
                    {
                        ++hits;
                        EXPECT_STREQ(found.address, "10.0.0.8");
                    }
                    AppWpadSetWebProxyUsernamePassword("user", "pw");
                    AppWpadWebProxy c{};
                    // May also fail after a clear. When it succeeds the password must be whole,
                    // since storing, clearing and copying out happen under the same mutex.
                    if (AppWpadGetWebProxyUsernamePassword(&c))
                    {
                        EXPECT_STREQ(c.password, "pw");
                    }
                }
            });
    std::thread clearer(
        [&stop]
        {
            while (!stop.load()) AppWpadCacheClear();
        });
    // The users are joined before stop is set, so clearing goes on through all of their 2000
    // rounds.
    for (auto& u : users) u.join();
    stop = true;
    clearer.join();
    // Without at least one hit, the address check inside the threads would have tested nothing.
    EXPECT_GT(hits.load(), 0);
}
}  // namespace
