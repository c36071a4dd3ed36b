// The media session used from two threads at once, as a call uses it: packets are dispatched on
// one thread (the socket/timer loop's) while the owner registers and unregisters sources and
// plug-ins, changes the decoder cache limit and reads statistics on another. Run under the tsan
// preset this is the data-race check of the receive path.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "RuxClientSessionFixture.h"

using cltest::Fields;

namespace
{
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new cltest::ClientEnvironment);

class SessionThreadsTest : public cltest::MediaSessionTest
{
};

TEST_F(SessionThreadsTest, DispatchRunsBesideRegistrationCacheChangesAndStatistics)
{
    RuxMediaConnection* video = Add(RUX_SOURCETYPE_VIDEO, {{96, "H264", 90000}});
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(RuxClientMediaSessionRegisterDecoderPlugIn(&session, "H264",
                                                           &cltest::kScriptedDecoderOps, &script));
    script.packetCacheSize = 32;
    constexpr uint32_t kSources = 6;
    for (uint32_t id = 1; id <= kSources; ++id)
        ASSERT_NE(Register(RUX_SOURCETYPE_VIDEO, id, id + 100), nullptr);

    std::atomic<bool> done{false};
    std::atomic<uint64_t> dispatched{0};
    std::thread loopThread(
        [&]
        {
            uint16_t seq = 0;
            while (!done.load())
            {
                for (uint32_t id = 1; id <= kSources + 1; ++id)
                {
                    // Primary packets, a secondary one and one of an unknown source.
                    ++seq;
                    Deliver(video, Fields().Seq(seq).Pt(96).Ts(seq * 3000u).Ssrc(id));
                    Deliver(video, Fields().Seq(seq).Pt(97).Ssrc(id + 100));
                    ++dispatched;
                }
            }
        });

    for (int round = 0; round < 200; ++round)
    {
        const uint32_t id = 1 + static_cast<uint32_t>(round) % kSources;
        RuxClientMediaSessionUnregisterRemoteSource(&session, id);
        ASSERT_NE(Register(RUX_SOURCETYPE_VIDEO, id, id + 100), nullptr);
        RuxClientMediaSessionSetDecoderCacheSize(&session, static_cast<uint64_t>(round % 4));
        RuxClientReceiverStatistics stats;
        RuxClientMediaSessionGetReceiverStatistics(&session, 1 + (id % kSources), &stats);
        RuxClientMediaSessionRegisterDecoderPlugIn(&session, round % 2 ? "H264" : "VP8",
                                                   &cltest::kScriptedDecoderOps, &script);
        RuxClientMediaSessionRegisterEncoderPlugIn(&session, "H264", &cltest::kRtxEncoderOps,
                                                   nullptr);
        RuxClientMediaSessionReleaseDecoder(&session, id);
        if (round % 50 == 0)
            RuxClientMediaSessionAssignAllRtxPayloadTypes(&session);
    }
    done = true;
    loopThread.join();
    EXPECT_GT(dispatched.load(), 0u);
    RuxClientMediaSessionUnregisterAllRemoteSources(&session);
    EXPECT_EQ(script.live.load(), 0);
    EXPECT_EQ(RuxClientMediaSessionGetDecoderCacheCount(&session), 0u);
}
}  // namespace
