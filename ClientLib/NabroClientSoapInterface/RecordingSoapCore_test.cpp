// The recording core that the portal tests rely on: its waits follow the test clock, its records
// keep order, payload copies and thread names.
#include "RecordingSoapCore.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <thread>

#include "RuxTestClock.h"

TEST(RecordingSoapCore, RecordsAndWaits)
{
    RecordingSoapCore core;
    core.Install();
    const NabroClientSoapCoreServices* s = NabroClientSoapInterfaceCoreServices();
    ASSERT_EQ(s, RecordingSoapCore::Services());
    std::thread worker(
        [&]
        {
            pthread_setname_np(pthread_self(), "PortalWorker");
            const uint32_t four = 4;
            s->SendOutEvent(core.Core(), 202000, &four, sizeof four);
            s->SetUserName(core.Core(), "alice");
            s->SetSignInState(core.Core(), 5);
        });
    ASSERT_TRUE(core.WaitForCall("SetSignInState", 1));
    worker.join();
    const auto calls = core.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].slot, "SendOutEvent");
    EXPECT_EQ(calls[0].number, 202000u);
    EXPECT_EQ(calls[0].payload, (std::vector<uint8_t>{4, 0, 0, 0}));
    EXPECT_EQ(calls[0].thread, "PortalWorker");
    EXPECT_EQ(calls[1].slot, "SetUserName");
    EXPECT_EQ(calls[1].texts, std::vector<std::string>{"alice"});
    EXPECT_EQ(calls[2].number, 5u);
    EXPECT_EQ(core.Snapshot().signInState, 5u);
    char name[4];
    s->GetUserName(core.Core(), name, sizeof name);
    EXPECT_STREQ(name, "ali");
    EXPECT_FALSE(core.WaitForCall("SetSignInState", 2, 10));
}

TEST(RecordingSoapCore, SleeperAndPauseFollowTheTestClock)
{
    RuxTestClock clock;
    RecordingSoapCore core;
    const NabroClientSoapCoreServices* s = RecordingSoapCore::Services();
    std::atomic<int> stage{0};
    std::thread worker(
        [&]
        {
            s->SleepOnLinkingSleeper(core.Core(), 60);  // woken by the test
            stage = 1;
            s->SleepOnLinkingSleeper(core.Core(), 60);  // runs out on the clock
            stage = 2;
            s->Pause(core.Core(), 100);
            stage = 3;
        });
    ASSERT_TRUE(core.WaitForCall("SleepOnLinkingSleeper", 1));
    ASSERT_TRUE(clock.WaitForIdle(1));
    EXPECT_EQ(stage.load(), 0);
    core.WakeLinkingSleeper();
    ASSERT_TRUE(RuxTestWaitFor([&] { return stage.load() == 1; }));
    ASSERT_TRUE(core.WaitForCall("SleepOnLinkingSleeper", 2));
    ASSERT_TRUE(clock.WaitForIdle(1));
    clock.AdvanceSeconds(59);
    ASSERT_TRUE(clock.WaitForIdle(1));
    EXPECT_EQ(stage.load(), 1);
    clock.AdvanceSeconds(1);
    ASSERT_TRUE(RuxTestWaitFor([&] { return stage.load() == 2; }));
    ASSERT_TRUE(core.WaitForCall("Pause", 1));
    ASSERT_TRUE(clock.WaitForIdle(1));
    clock.AdvanceMilliseconds(99);
    ASSERT_TRUE(clock.WaitForIdle(1));
    EXPECT_EQ(stage.load(), 2);
    clock.AdvanceMilliseconds(1);
    ASSERT_TRUE(RuxTestWaitFor([&] { return stage.load() == 3; }));
    worker.join();
    EXPECT_EQ(core.Calls("Pause")[0].number, 100u);
}
