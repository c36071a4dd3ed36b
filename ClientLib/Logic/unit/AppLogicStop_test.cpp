// Stop's waits for the portal data cache and the two sleepers, the configuration's server address
// at stop and destruction, and the portal rows of the internal events.

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "AppFakeAppClients.h"
#include "AppFakeConfClient.h"
#include "AppFakeDevices.h"
#include "AppFakePortal.h"
#include "AppLogic.h"
#include "AppLogicInternal.h"
#include "AppLogicTestCore.h"
#include "NabroClientCodes.h"
#include "NabroClientSoapDispatch.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"

namespace
{
class AppLogicStopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppFakeAppClients::Get().Reset();
        AppFakeDevices().Reset();
        AppFakeConfClient().Reset();
        AppFakePortal().Reset();
    }
};

AppLogicTestCore::Options WithClock()
{
    AppLogicTestCore::Options options;
    options.withTestClock = true;
    return options;
}

// Runs stop on a thread of its own and drives the test clock in 25 ms steps until it returns
// (at most maxSteps); answers the test time stop took.
template <typename During>
RuxTime StopOnClock(AppLogicTestCore& core, During during, int maxSteps = 400)
{
    std::atomic<bool> stopped{false};
    RuxTime begin = core.clock()->Now();
    std::thread stopper(
        [&]
        {
            core.Stop();
            stopped = true;
        });
    for (int i = 0; i < maxSteps && !stopped.load(); ++i)
    {
        during(core.clock()->Now() - begin);
        core.clock()->AdvanceMilliseconds(25);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    EXPECT_TRUE(RuxTestWaitFor([&] { return stopped.load(); }, 5000));
    stopper.join();
    return core.clock()->Now() - begin;
}

std::vector<unsigned> CacheRequests()
{
    std::vector<unsigned> requests;
    for (const auto& call : AppFakePortal().recorder.Calls())
        if (call.function == "PortalDataCacheSendRequest")
            requests.push_back(call.argument);
    return requests;
}

// A portal request thread as the portal client runs one: its last act is to post its end with a
// copy of its record, thread included.
intptr_t PostEndEntry(RuxThread*, void* argument)
{
    auto* copy = static_cast<NabroClientSoapRequestCopy*>(argument);
    AppLogicSendEventSoapDestructThread(copy->core, copy, sizeof(*copy));
    return 0;
}

// Starts such a thread on a request record for the core; false when it could not start.
bool StartRequestThread(NabroClientSoapRequestCopy* copy, AppLogic* logic, uint32_t code)
{
    memset(copy, 0, sizeof(*copy));
    copy->requestCode = code;
    copy->core = logic;
    strcpy(copy->password, "secret");
    if (!RuxThreadConstruct(&copy->thread, "TestSoapThread", RuxThreadGetPriorityMin(), 0,
                            PostEndEntry, copy))
        return false;
    return RuxThreadStart(&copy->thread);
}
}  // namespace

TEST_F(AppLogicStopTest, StoppedCoreCallsNoNeighbour)
{
    AppLogicTestCore core;
    size_t deviceCalls = AppFakeDevices().recorder.Calls().size();
    size_t portalCalls = AppFakePortal().recorder.Calls().size();
    EXPECT_TRUE(AppLogicStop(core.logic()));
    EXPECT_TRUE(AppFakeAppClients::Get().Calls().empty());
    EXPECT_EQ(AppFakeDevices().recorder.Calls().size(), deviceCalls);
    EXPECT_EQ(AppFakePortal().recorder.Calls().size(), portalCalls);
}

TEST_F(AppLogicStopTest, PortalDataCacheIsStoppedThenDestroyed)
{
    for (bool endsItself : {true, false})
    {
        SCOPED_TRACE(endsItself);
        SetUp();
        AppLogicTestCore core(WithClock());
        ASSERT_TRUE(core.Start());
        AppFakePortal().StartCacheThread(core.logic());
        AppFakePortal().stopEndsThread = endsItself;
        LogCapture log;
        RuxTime took = StopOnClock(core, [](RuxTime) {});
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Portal data cache is not idle at vc stop"), 1u);
        EXPECT_EQ(CacheRequests(), (std::vector<unsigned>{70, 71, 72, 73}));  // STOP of 0-3
        EXPECT_EQ(
            log.Count(RUX_LOG_ERROR, "Portal data cache is not idle at vc stop even after wait"),
            endsItself ? 0u : 1u);
        EXPECT_EQ(AppFakePortal().recorder.Count("PortalDataCacheDestroyAll"),
                  endsItself ? 0u : 1u);
        EXPECT_EQ(core.logic()->portalDataCacheThread, nullptr);
        if (endsItself)
            EXPECT_LT(took, RuxTimeFromMilliseconds(2000));
        else
            EXPECT_GE(took, RuxTimeFromMilliseconds(2000));
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Finished AppLogic stop"), 1u);
    }
}

// The real cache thread ends through the core's thread-end event, which it posts while the
// library is stopping (the library's stop runs the core's): the wait ends with it, no ERROR, and
// no forced destruction after the whole 2 s.
TEST_F(AppLogicStopTest, ACacheThreadThatEndsThroughItsEventEndsTheWait)
{
    AppLogicTestCore core(WithClock());
    ASSERT_TRUE(core.Start());
    AppFakePortal().StartCacheThread(core.logic());
    AppFakePortal().stopPostsThreadEnd = true;
    LogCapture log;
    // The test clock holds half-way through the wait until the cache thread's end has been
    // handled, however late a loaded machine lets the event thread run, so the event comes before
    // the wait's 2 s are over. How the wait ended is told by its error (logged only when it ran
    // out), not by the test clock's reading at the stop's return: that clock moves on by itself
    // while a loaded machine keeps the stopping thread from running.
    StopOnClock(
        core,
        [](RuxTime elapsed)
        {
            if (elapsed >= RuxTimeFromMilliseconds(1000))
                RuxTestWaitFor(
                    [] { return AppFakePortal().recorder.Count("PortalDataCacheDestroyAll") > 0; },
                    60000);
        });
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Portal data cache is not idle at vc stop even after wait"),
              0u);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "OnEvent() returned error!"), 0u);
    EXPECT_EQ(AppFakePortal().recorder.Count("PortalDataCacheDestroyAll"), 1u);  // by the event
    EXPECT_EQ(core.logic()->portalDataCacheThread, nullptr);
}

// A portal login waiting for the link and the bind-user monitor are woken; stop waits until both
// left their waits, at most 2 s.
TEST_F(AppLogicStopTest, SleepersAreWokenAndAwaited)
{
    for (bool leaves : {true, false})
    {
        SCOPED_TRACE(leaves);
        AppLogicTestCore core(WithClock());
        AppLogic* logic = core.logic();
        ASSERT_TRUE(core.Start());
        std::atomic<bool> linkWoken{false};
        std::atomic<bool> mayLeave{false};
        std::atomic<uint32_t> signInSeen{99};
        logic->linkWaitState = APP_LOGIC_WAIT_WAITING;
        logic->bindUserMonitorState = APP_LOGIC_WAIT_WAITING;
        std::thread login(
            [&]
            {
                // A wait far beyond the test: only the wake ends it.
                RuxInterruptableSleeperSleep(&logic->linkWaitSleeper, RuxTimeFromSeconds(3600));
                signInSeen = logic->signInState.load();
                linkWoken = true;
                while (!mayLeave.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (leaves)
                    logic->linkWaitState = APP_LOGIC_WAIT_NONE;
            });
        std::thread monitor(
            [&]
            {
                RuxInterruptableSleeperSleep(&logic->bindUserMonitorSleeper,
                                             RuxTimeFromSeconds(3600));
                if (leaves)
                    logic->bindUserMonitorState = APP_LOGIC_WAIT_NONE;
            });
        bool stopWaited = false;
        RuxTime took =
            StopOnClock(core,
                        [&](RuxTime elapsed)
                        {
                            // The clock holds until stop has woken the login thread, however
                            // late a loaded machine lets the stopping thread run.
                            if (elapsed >= RuxTimeFromMilliseconds(475) && !linkWoken.load())
                                RuxTestWaitFor([&] { return linkWoken.load(); }, 5000);
                            // Stop keeps waiting while the login thread stays.
                            if (linkWoken.load() && elapsed >= RuxTimeFromMilliseconds(500))
                            {
                                stopWaited = stopWaited || elapsed < RuxTimeFromMilliseconds(600);
                                mayLeave = true;
                            }
                        });
        mayLeave = true;
        login.join();
        monitor.join();
        EXPECT_TRUE(linkWoken.load());
        EXPECT_TRUE(stopWaited);
        EXPECT_EQ(signInSeen.load(), SIGN_IN_STATE_CANCELLED);
        if (leaves)
        {
            EXPECT_GE(took, RuxTimeFromMilliseconds(500));
            EXPECT_LT(took, RuxTimeFromMilliseconds(2000));
        }
        else
        {
            EXPECT_GE(took, RuxTimeFromMilliseconds(2000));
            EXPECT_EQ(logic->linkWaitState.load(), APP_LOGIC_WAIT_STOP_REQUESTED);
            EXPECT_EQ(logic->bindUserMonitorState.load(), APP_LOGIC_WAIT_STOP_REQUESTED);
        }
    }
}

TEST_F(AppLogicStopTest, ServerAddressFollowsAutoLogIn)
{
    for (bool autoLogIn : {true, false})
    {
        SCOPED_TRACE(autoLogIn);
        for (bool throughStop : {true, false})
        {
            SCOPED_TRACE(throughStop);
            AppLogicTestCore core;
            ASSERT_TRUE(AppConfigurationSetAutoLogIn(core.configuration(), autoLogIn));
            ASSERT_TRUE(AppConfigurationSetServerAddress(core.configuration(), "portal.example"));
            ASSERT_NE(core.ReadConfigXml().find("portal.example"), std::string::npos);
            if (throughStop)
            {
                ASSERT_TRUE(core.Start());
                ASSERT_TRUE(core.Stop());
            }
            else
            {
                core.Destruct();
            }
            EXPECT_EQ(std::string(AppConfigurationGetServerAddress(core.configuration())),
                      autoLogIn ? "portal.example" : "");
            EXPECT_EQ(core.ReadConfigXml().find("portal.example") != std::string::npos, autoLogIn);
        }
    }
}

// Internal event 10 reaps the portal request thread its copy carries; event 12 destroys the
// caches while a cache thread exists.
TEST_F(AppLogicStopTest, PortalRowsOfTheInternalEvents)
{
    AppLogicTestCore core;
    ASSERT_TRUE(core.Start());
    AppLogic* logic = core.logic();

    LogCapture log;
    NabroClientSoapRequestCopy copy;
    ASSERT_TRUE(StartRequestThread(&copy, logic, 20));
    ASSERT_TRUE(RuxTestWaitFor(
        [&] {
            return AppFakePortal().recorder.Count("NabroClientSoapInterfaceReapRequestThread") == 1;
        }));
    // A short copy is not a request record: nothing is joined.
    NabroClientSoapRequestCopy shortCopy;
    memset(&shortCopy, 0, sizeof(shortCopy));
    ASSERT_TRUE(AppLogicSendEventSoapDestructThread(logic, &shortCopy, 16));
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return log.Count(RUX_LOG_WARNING, "Portal request end of 16 bytes ignored") == 1; }));
    auto reaps = AppFakePortal().recorder.Calls();
    size_t reaped = 0;
    for (const auto& call : reaps)
        if (call.function == "NabroClientSoapInterfaceReapRequestThread")
        {
            ++reaped;
            EXPECT_EQ(call.argument, 20u);
        }
    EXPECT_EQ(reaped, 1u);

    // Event 12 without a cache thread: nothing; with one: destroyed.
    ASSERT_TRUE(AppLogicSendEventPortalDataCacheThreadDestruct(logic));
    AppFakePortal().StartCacheThread(logic);
    ASSERT_TRUE(AppLogicSendEventPortalDataCacheThreadDestruct(logic));
    ASSERT_TRUE(RuxTestWaitFor(
        [&] {
            return log.Count(RUX_LOG_DEBUG,
                             "Received APP_INTERNALEVENT_PORTALDATACACHE_THREADEND") == 2;
        }));
    ASSERT_TRUE(core.Stop());  // the event thread is done with both
    EXPECT_EQ(AppFakePortal().recorder.Count("PortalDataCacheDestroyAll"), 1u);
    EXPECT_EQ(logic->portalDataCacheThread, nullptr);
}

// An end of a portal request left in the queue at stop still has its thread joined.
TEST_F(AppLogicStopTest, QueuedPortalRequestEndIsReapedAtStop)
{
    AppLogicTestCore core;
    ASSERT_TRUE(core.StartEvents());
    AppLogic* logic = core.logic();
    core.recorder().HoldNext(NABRO_CLIENT_PRIVATE_OUT_EVENT_SOUND_FINISHED);
    ASSERT_TRUE(
        OnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_SOUNDTHREADEND, nullptr, 0, logic));
    ASSERT_TRUE(core.recorder().WaitHeld());
    NabroClientSoapRequestCopy copy;
    size_t blocksBefore = core.liveBlocksSinceConstruction();
    ASSERT_TRUE(StartRequestThread(&copy, logic, 54));
    // Queued behind the held event: the event record and the copy.
    ASSERT_TRUE(
        RuxTestWaitFor([&] { return core.liveBlocksSinceConstruction() == blocksBefore + 2; }));
    std::thread stopper([&] { core.StopEvents(); });
    EXPECT_TRUE(RuxTestWaitFor([&] { return RuxQueueIsStopped(&logic->eventQueue); }));
    core.recorder().Release();
    stopper.join();
    EXPECT_EQ(AppFakePortal().recorder.Count("NabroClientSoapInterfaceReapRequestThread"), 1u);
    EXPECT_EQ(core.liveBlocksSinceConstruction(), 0u);
    for (const auto& name : AppLogicTestThreadNames()) EXPECT_NE(name, "TestSoapThread");
}

// Eight threads post through the entry and posting functions (and a device callback) while the
// core stops and starts again through its full start and stop; a reader watches the flags that
// the event thread and stop write.
TEST_F(AppLogicStopTest, PostersDuringFullStopAndRestart)
{
    AppLogicTestCore core;
    AppLogic* logic = core.logic();
    ASSERT_TRUE(core.Start());
    std::atomic<bool> done{false};
    std::atomic<int> posts{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 8; ++t)
        posters.emplace_back(
            [&, t]
            {
                uint32_t value = static_cast<uint32_t>(t);
                while (!done.load())
                {
                    switch ((t + posts.load()) % 4)
                    {
                        case 0:
                            AppLogicOnGuiEvent(50, &value, sizeof(value), logic);
                            break;
                        case 1:
                            // None of the NCAP client's kinds: the value is no
                            // transaction's address.
                            AppLogicOnNcapEvent(99, value, logic);
                            break;
                        case 2:
                            AppLogicSendEventCpuUsageImpact(logic, &value, sizeof(value));
                            break;
                        default:
                            OnNetworkInterfaceChangedCb(nullptr, nullptr, logic);
                            break;
                    }
                    posts.fetch_add(1);
                    std::this_thread::yield();
                }
            });
    std::thread reader(
        [&]
        {
            int seen = 0;
            while (!done.load())
                seen += logic->acceptingEvents.load() + logic->soundThreadBusy.load() +
                        static_cast<int>(logic->signInState.load());
            EXPECT_GE(seen, 0);
        });
    for (int round = 0; round < 3; ++round)
    {
        ASSERT_TRUE(RuxTestWaitFor([&] { return posts.load() > 200 * (round + 1); }));
        ASSERT_TRUE(core.Stop());
        ASSERT_TRUE(core.Start());
    }
    done = true;
    for (auto& p : posters) p.join();
    reader.join();
    ASSERT_TRUE(core.Stop());
    core.Destruct();
    EXPECT_EQ(core.allocator().liveBlocks(), 0u);
    EXPECT_EQ(core.allocator().badFrees(), 0u);
}
