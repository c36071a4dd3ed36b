// Start and stop of the core against the stand-ins of the EMCP and NCAP clients.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "AppFakeAppClients.h"
#include "AppLogic.h"
#include "AppLogicInternal.h"
#include "AppLogicTestCore.h"
#include "NabroClientValues.h"
#include "RuxAppFramework.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"

namespace
{
// Fifteen characters, as many as a Linux thread name can hold, so the exact comparison in
// CountThreads works; a longer name would be listed cut short and never match.
const char* const kEventThreadComm = "AppLogicEventTh";

// A joined thread can stay listed among the process's tasks for a moment after its join returns:
// checks that one has gone wait for it.
size_t CountThreads(const std::string& name)
{
    size_t n = 0;
    for (const auto& t : AppLogicTestThreadNames()) n += t == name;
    return n;
}

class AppLogicStartTest : public ::testing::Test
{
protected:
    void SetUp() override { AppFakeAppClients::Get().Reset(); }
    AppFakeAppClients& fake() { return AppFakeAppClients::Get(); }
};

// Lets the stop thread's 25 ms polls run on the test clock until `done` holds: one step of 25 ms,
// then a short real wait for the poll it wakes (an advance made before the thread slept again is
// simply repeated).
template <typename Done>
bool AdvanceUntil(RuxTestClock* clock, Done done, int maxSteps)
{
    // maxSteps bounds the simulated time: 40 steps allow 1 s, 200 steps allow 5 s. `done` is
    // checked before each step, so the clock doesn't move once it holds.
    for (int i = 0; i < maxSteps; ++i)
    {
        if (done())
            return true;
        // Read before the advance, so that a poll woken by it shows as an increase. Read
        // afterwards, a quick poll would already be counted and the wait below would run its full
        // 100 ms.
        size_t polls = AppFakeAppClients::Get().Count("AppEmcpClientIsIdle");
        clock->AdvanceMilliseconds(25);
        RuxTestWaitFor(
            [&] { return done() || AppFakeAppClients::Get().Count("AppEmcpClientIsIdle") > polls; },
            100);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // After the last step the clock stands still, and `done` gets up to one more real second to
    // come true.
    return RuxTestWaitFor(done, 1000);
}
}  // namespace

TEST_F(AppLogicStartTest, StartBuildsQueueThreadAndClients)
{
    AppLogicTestCore core;
    LogCapture log;
    // Switched off first, so that finding the feature enabled further down proves that the start
    // enabled it.
    AppEndpointFeatureSetEnabled(0, false);
    // Longer than the endpoint id the core keeps: the EMCP client must receive all 200 characters,
    // while logic->endpointId holds the first 127.
    std::string longId(200, 'e');
    ASSERT_TRUE(core.Start(longId.c_str()));
    AppLogic* logic = core.logic();

    EXPECT_EQ(RuxQueueGetCapacity(&logic->eventQueue),
              static_cast<size_t>(APP_LOGIC_EVENT_QUEUE_CAPACITY + APP_LOGIC_EVENT_QUEUE_RESERVE));
    EXPECT_EQ(CountThreads(kEventThreadComm), 1u);
    // The middle of the priority range in integer division: limits of 1 and 99 would give 50.
    EXPECT_EQ(logic->eventThread.priority,
              (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2);
    // The order of these entries matters: the EMCP client is created before the NCAP client, which
    // is started last. Only the first three are compared, so later calls don't fail the test.
    auto calls = fake().Calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].function, "AppEmcpClientCreate");
    EXPECT_EQ(calls[0].text, longId);
    EXPECT_EQ(calls[0].a, reinterpret_cast<const void*>(&AppLogicOnEmcpEvent));
    EXPECT_EQ(calls[0].b, reinterpret_cast<const void*>(&AppLogicForwardNcapFromEmcp));
    EXPECT_EQ(calls[0].userData, logic);
    EXPECT_EQ(calls[0].loop, RuxAppFrameworkGetSocketTimerLoop());
    EXPECT_EQ(calls[1].function, "AppNcapClientCreate");
    EXPECT_EQ(calls[1].text, "EMCP");
    EXPECT_EQ(calls[1].b, reinterpret_cast<const void*>(&AppLogicSendNcapOverEmcp));
    EXPECT_EQ(calls[1].userData, logic);
    // The NCAP client gets the timer manager of the same loop that the EMCP client was given
    // whole.
    EXPECT_EQ(calls[1].loop,
              RuxSocketTimerLoopGetTimerManager(RuxAppFrameworkGetSocketTimerLoop()));
    EXPECT_EQ(calls[2].function, "AppNcapClientStart");
    EXPECT_EQ(logic->networkInterfaceManager.callback, &OnNetworkInterfaceChangedCb);
    EXPECT_TRUE(AppEndpointFeatureIsEnabled(0));
    EXPECT_EQ(std::string(logic->endpointId), longId.substr(0, 127));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Using legacy renderer for rendering"), 1u);

    // A second start builds nothing.
    ASSERT_TRUE(core.Start("other"));
    // The record hasn't been reset since the first start, so a total of one covers both starts.
    EXPECT_EQ(fake().Count("AppEmcpClientCreate"), 1u);
    EXPECT_EQ(fake().Count("AppNcapClientCreate"), 1u);

    // The relays reach the other client while the library is started.
    EXPECT_TRUE(AppLogicForwardNcapFromEmcp("<a/>", 4, logic));
    EXPECT_TRUE(AppLogicSendNcapOverEmcp("<b/>", 4, logic, nullptr));
    EXPECT_EQ(fake().Count("AppNcapClientReceiveMessage"), 1u);
    EXPECT_EQ(fake().Count("AppEmcpEndpointSendMessage"), 1u);
    // Only the state changes here; both clients still exist, so the refusals below come from the
    // state alone.
    NabroClientValuesSetState_(NABRO_CLIENT_STATE_STOPPING);
    EXPECT_FALSE(AppLogicForwardNcapFromEmcp("<a/>", 4, logic));
    EXPECT_FALSE(AppLogicSendNcapOverEmcp("<b/>", 4, logic, nullptr));
    // Put back before `core` goes out of scope, so that its teardown doesn't run under the state
    // forced above.
    NabroClientValuesSetState_(NABRO_CLIENT_STATE_STARTED);
}

TEST_F(AppLogicStartTest, StartFailuresUndoInReverse)
{
    struct Row
    {
        // Also selects how the failure is injected: the client rows hold the function name handed
        // to FailNext, the others pick a branch in the loop.
        const char* name;
        const char* text;
        std::vector<std::string> undo;  // the stand-in calls after the failing one, in order
    };
    // Rows follow the order of the start steps, so the undo lists grow downwards. A step that
    // fails is not undone itself: when AppNcapClientCreate fails, only the EMCP client is
    // destroyed.
    const Row rows[] = {
        {"queue", "RuxQueueConstruct() returned error!", {}},
        {"thread construct", "RuxThreadConstruct() returned error!", {}},
        {"thread start", "RuxThreadStart() returned error!", {}},
        {"AppEmcpClientCreate", "AppEmcpClientCreate() returned error!", {}},
        {"AppNcapClientCreate", "AppNcapClientCreate() returned error!", {"AppEmcpClientDestroy"}},
        {"AppNcapClientStart",
         "AppNcapClientStart() returned error!",
         {"AppNcapClientDestroy", "AppEmcpClientDestroy"}},
        {"interface manager",
         "RuxNetworkInterfaceManagerStart() returned error!",
         {"AppNcapClientStop", "AppNcapClientDestroy", "AppEmcpClientDestroy"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        AppFakeAppClients::Get().Reset();
        AppLogicTestCore core;
        LogCapture log;
        std::string failing = row.name;
        if (failing == "queue")
            core.allocator().failOnce(1);
        else if (failing == "thread construct")
            AppLogicSetThreadFunctionsForTest(
                [](RuxThread*, const char*, int32_t, size_t, RuxThreadEntry, void*) -> RuxThread*
                { return nullptr; },
                nullptr);
        else if (failing == "thread start")
            AppLogicSetThreadFunctionsForTest(nullptr, [](RuxThread*) { return false; });
        else if (failing == "interface manager")
            ASSERT_TRUE(RuxNetworkInterfaceManagerStart(&core.logic()->networkInterfaceManager,
                                                        OnNetworkInterfaceChangedCb, core.logic()));
        else
            fake().FailNext(failing);
        EXPECT_FALSE(core.Start());
        // The replacements are set outside the core object, so they must be removed before the
        // next row builds its own core.
        AppLogicSetThreadFunctionsForTest(nullptr, nullptr);
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, row.text), 1u);
        auto names = fake().CallNames();
        std::vector<std::string> after;
        bool seen = failing == "queue" || failing.rfind("thread", 0) == 0;
        for (const auto& n : names)
        {
            if (seen)
                after.push_back(n);
            if (n == failing || (failing == "interface manager" && n == "AppNcapClientStart"))
                seen = true;
        }
        EXPECT_EQ(after, row.undo);
        EXPECT_FALSE(core.logic()->acceptingEvents.load());
        EXPECT_EQ(core.logic()->emcpClient, nullptr);
        EXPECT_EQ(core.logic()->ncapClient, nullptr);
        EXPECT_TRUE(RuxTestWaitFor([] { return CountThreads(kEventThreadComm) == 0; }));
        if (failing == "interface manager")
            RuxNetworkInterfaceManagerStop(&core.logic()->networkInterfaceManager);
        // The interface manager keeps its last interface list until destruction; everything else
        // start built is gone already.
        core.Destruct();
        EXPECT_EQ(core.allocator().liveBlocks(), 0u);
        EXPECT_EQ(core.allocator().badFrees(), 0u);
    }
}

TEST_F(AppLogicStartTest, StopAndRestart)
{
    AppLogicTestCore core;
    // Not running: nothing is called.
    EXPECT_TRUE(AppLogicStop(core.logic()));
    EXPECT_TRUE(fake().Calls().empty());

    size_t afterFirstStop = 0;
    // Both rounds use the same core, so the second shows that a stopped core can start again.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        fake().Reset();
        ASSERT_TRUE(core.Start());
        LogCapture log;
        ASSERT_TRUE(core.Stop());
        // The idle check comes first, then both clients are stopped, and only then are they
        // destroyed, in reverse order of creation.
        std::vector<std::string> expected = {"AppEmcpClientIsIdle", "AppEmcpClientStop",
                                             "AppNcapClientStop", "AppNcapClientDestroy",
                                             "AppEmcpClientDestroy"};
        auto names = fake().CallNames();
        // Must be an assertion that ends the test: with fewer names, the iterator below would
        // point before the beginning of the vector.
        ASSERT_GE(names.size(), expected.size());
        // Only the tail is compared, because the calls made by the start come before it in the
        // same record.
        EXPECT_EQ(std::vector<std::string>(names.end() - expected.size(), names.end()), expected);
        EXPECT_EQ(core.logic()->networkInterfaceManager.callback, nullptr);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Finished AppLogic stop"), 1u);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Emcp client is not idle at vc stop"), 0u);
        EXPECT_TRUE(RuxTestWaitFor([] { return CountThreads(kEventThreadComm) == 0; }));
        EXPECT_FALSE(core.logic()->acceptingEvents.load());
        // What stays after a stop is the interface manager's last list, the same each time.
        if (round == 0)
            afterFirstStop = core.allocator().liveBlocks();
        else
            EXPECT_EQ(core.allocator().liveBlocks(), afterFirstStop);
    }
    core.Destruct();
    EXPECT_EQ(core.allocator().liveBlocks(), 0u);
    EXPECT_EQ(core.allocator().badFrees(), 0u);
}

TEST_F(AppLogicStartTest, StopWaitsForTheEmcpClient)
{
    for (bool turnsIdle : {true, false})
    {
        SCOPED_TRACE(turnsIdle);
        fake().Reset();
        AppLogicTestCore core(true);
        ASSERT_TRUE(core.Start());
        // Set after the start and before the stopping thread exists, so that its first poll
        // already finds the client busy.
        fake().emcpIdle = false;
        LogCapture log;
        // Taken from the test clock, so `waited` measures simulated time and doesn't depend on the
        // machine's speed.
        RuxTime begin = core.clock()->Now();
        std::atomic<bool> stopped{false};
        // Stop blocks until its wait ends, and that wait needs the clock to move, so it runs on
        // its own thread while this one advances the time.
        std::thread stopper(
            [&]
            {
                core.Stop();
                stopped = true;
            });
        if (turnsIdle)
        {
            // Four polls, then idle: stop returns at the next one.
            AdvanceUntil(
                core.clock(), [&] { return fake().Count("AppEmcpClientIsIdle") >= 5; }, 40);
            fake().emcpIdle = true;
        }
        // Up to 5 s of simulated time, well beyond the 2 s after which the stop gives up waiting.
        EXPECT_TRUE(AdvanceUntil(
            core.clock(), [&] { return stopped.load(); }, 200));
        stopper.join();
        RuxTime waited = core.clock()->Now() - begin;
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Emcp client is not idle at vc stop"), 1u);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Finished AppLogic stop"), 1u);
        if (turnsIdle)
        {
            // Five polls take about 100 ms; the rest is room for repeated advances, yet far enough
            // below 2 s to tell an early return from a timeout.
            EXPECT_LT(waited, RuxTimeFromMilliseconds(500));
        }
        else
        {
            // At least 2 s, and no more than one poll each 25 ms of it (the test may advance a
            // little past the deadline while the stopping thread is between two sleeps).
            EXPECT_GE(waited, RuxTimeFromMilliseconds(2000));
            // At most 82 polls: one at once, 80 for the 25 ms intervals in 2 s, and one to spare.
            EXPECT_LE(fake().Count("AppEmcpClientIsIdle"), 1u + 2000u / 25u + 1u);
            // At least 40, half the full number, since some advances may pass while the stopping
            // thread isn't asleep.
            EXPECT_GE(fake().Count("AppEmcpClientIsIdle"), 2000u / 25u / 2u);
        }
    }
}
