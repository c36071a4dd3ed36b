#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "RuxAppFramework.h"
#include "RuxAppRenderer.h"
#include "RuxAppRendererInternal.h"
#include "RuxLogCapture.h"
#include "RuxMallocAllocator.h"
#include "RuxResourceMonitorInternal.h"
#include "RuxTestClock.h"
#include "RuxUiTesting.h"
#include "RuxVideoFrame.h"

namespace
{
unsigned FrequencyOf(const void* context)
{
    return *static_cast<const unsigned*>(context);
}

uint16_t FreeTcpPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

// A scene stream that only notes the delay bounds it is given.
struct DelayStream
{
    RuxConferenceSceneStream base;
    RuxTime minimum = 0;
    RuxTime maximum = 0;
    int calls = 0;
};
void DelayStreamSetDelay(RuxConferenceSceneStream* stream, RuxTime minimum, RuxTime maximum)
{
    auto* s = reinterpret_cast<DelayStream*>(stream);
    s->minimum = minimum;
    s->maximum = maximum;
    s->calls += 1;
}
const RuxConferenceSceneStreamOps kDelayOps = {nullptr, nullptr, nullptr, DelayStreamSetDelay,
                                               nullptr};

TEST(AppRendererLipSyncTest, VideoDelayFromTheAverageAudioDelay)
{
    ASSERT_TRUE(RuxAppFrameworkInitialize());
    struct Case
    {
        uint32_t average;
        uint32_t minimum;
        uint32_t maximum;
        bool logged;
    };
    const Case cases[] = {
        {250, 100, 250, true}, {120, 0, 70, false},   {500, 300, 450, true}, {150, 0, 70, false},
        {151, 1, 151, true},   {450, 300, 450, true}, {451, 300, 450, true}, {0, 0, 70, false},
    };
    for (const Case& c : cases)
    {
        LogCapture log("info");
        DelayStream streams[2];
        RuxConferenceSceneStream* list[2];
        for (int i = 0; i < 2; ++i)
        {
            RuxConferenceSceneStreamConstruct(&streams[i].base, &kDelayOps, 0, true, i == 1,
                                              nullptr);
            list[i] = &streams[i].base;
        }
        RuxAppRendererApplyLipSync_("Alice", c.average, list, 2);
        for (const DelayStream& s : streams)
        {
            EXPECT_EQ(s.calls, 1) << c.average;
            EXPECT_EQ(s.minimum, RuxTimeFromMilliseconds(c.minimum)) << c.average;
            EXPECT_EQ(s.maximum, RuxTimeFromMilliseconds(c.maximum)) << c.average;
        }
        const std::string line = "Setting lip sync video delay for Alice. Minimum video delay = " +
                                 std::to_string(c.minimum) +
                                 " ms & Max Video Delay = " + std::to_string(c.maximum) + " ms";
        EXPECT_EQ(log.Count(RUX_LOG_INFO, line), c.logged ? 1u : 0u) << c.average;
        // No stream set: no line.
        RuxAppRendererApplyLipSync_("Alice", c.average, list, 0);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, line), c.logged ? 1u : 0u) << c.average;
        for (DelayStream& s : streams) RuxConferenceSceneStreamDestruct(&s.base);
    }
    RuxAppFrameworkUninitialize();
}

// A renderer bound to a participant of its own, and one remote participant with a camera, a
// microphone and a share, as the source handlers would leave them: participant data, video source
// data with both scene streams, an audio player.
class AppRendererReceivedMediaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxAppFrameworkInitialize());
        RuxResourceMonitorProcessorFacts facts = {};
        facts.generation = 16;
        facts.vendor = RUX_PROCESSOR_VENDOR_INTEL;
        facts.model = 23;
        facts.brand = facts.vendorId = facts.modelName = "Test";
        facts.numCores = 2;
        facts.maxFrequency = FrequencyOf;
        facts.maxFrequencyContext = &frequency_;
        RuxResourceMonitorConstructWithFacts_(&monitor_, &facts);
        const RuxAppRenderer2dLayoutOptions options = {16, 9, 30, 0, true, true, false};
        ASSERT_TRUE(RuxAppRendererConstruct(&renderer_, 320, 180, 2, &options, 16, -1, &monitor_,
                                            nullptr, nullptr, nullptr, nullptr, 0,
                                            RuxMallocAllocatorGetDefault()));
        built_ = true;
        ASSERT_NE(nullptr,
                  RuxAppParticipantConstruct(&participant_, "Bob", "127.0.0.1", FreeTcpPort(),
                                             "127.0.0.1", nullptr, nullptr));
        ASSERT_TRUE(RuxAppRendererSetParticipant(&renderer_, &participant_));
        lp_ = RuxAppParticipantGetLocalParticipant(&participant_);

        RuxVector_RuxSource sources;
        RuxVector_RuxSourceConstructDefault(&sources, RuxAllocatorGetDefault());
        const struct
        {
            uint32_t type;
            const char* name;
        } kinds[] = {{RUX_SOURCETYPE_VIDEO, "camera"},
                     {RUX_SOURCETYPE_AUDIO, "microphone"},
                     {RUX_SOURCETYPE_APPLICATION, "slides"}};
        for (uint32_t i = 0; i < 3; ++i)
        {
            RuxSource source;
            RuxSourceConstruct(&source, kinds[i].type, 10 + i, RuxAllocatorGetDefault());
            RuxSourceSetNameCStr(&source, kinds[i].name);
            RuxVector_RuxSourcePushBack(&sources, &source);
            RuxSourceDestruct(&source);
        }
        RuxUri uri;
        RuxUriConstructCStr(&uri, "scip:alice@127.0.0.1", RuxAllocatorGetDefault());
        ASSERT_NE(nullptr, RuxRemoteParticipantConstruct(&alice_, "Alice", &uri, &sources, nullptr,
                                                         lp_, RuxAllocatorGetDefault()));
        RuxUriDestruct(&uri);
        RuxVector_RuxSourceDestruct(&sources);
        RuxVector_RuxRemoteSource got;
        RuxVector_RuxRemoteSourceConstructDefault(&got, RuxAllocatorGetDefault());
        RuxRemoteParticipantGetRemoteSources(&alice_, &got);
        ASSERT_EQ(RuxVector_RuxRemoteSourceSize(&got), 3u);
        RuxRemoteSourceConstructCopy(&camera_, RuxVector_RuxRemoteSourceAt(&got, 0));
        RuxRemoteSourceConstructCopy(&microphone_, RuxVector_RuxRemoteSourceAt(&got, 1));
        RuxRemoteSourceConstructCopy(&share_, RuxVector_RuxRemoteSourceAt(&got, 2));
        RuxVector_RuxRemoteSourceDestruct(&got);
        aliceData_ = CreateRuxAppParticipantData(&renderer_, &alice_);
        RuxRemoteParticipantSetUserData(&alice_, aliceData_);
        for (RuxRemoteSource* source : {&camera_, &share_})
        {
            RuxAppVideoSourceData* d = RuxAppVideoSourceDataAttach_(&renderer_, source);
            ASSERT_NE(d, nullptr);
            d->mode = 1;
            const int32_t type = int32_t(RuxRemoteSourceGetType(source));
            d->layoutStream = RuxConferenceSceneParticipantCreateStream(
                aliceData_->sceneParticipant, "layout", type, true, false, d);
            d->dynamicStream = RuxConferenceSceneParticipantCreateStream(
                aliceData_->sceneParticipant, "dynamic", type, true, true, d);
        }
        AddAudioPlayerToRemoteSource(&renderer_, &microphone_, lp_, &alice_);
    }
    void TearDown() override
    {
        // The sources' scene streams go before the participant's scene participant.
        for (RuxRemoteSource* source : {&camera_, &share_})
            RuxAppVideoSourceDataDetach_(&renderer_, source);
        RuxRemoteParticipantSetUserData(&alice_, aliceData_);
        DestroyRuxAppParticipantData(&renderer_, &alice_);
        RemoveAudioPlayerFromRemoteSource(&renderer_, &microphone_, nullptr);
        if (built_)
            RuxAppRendererDestruct(&renderer_);
        // The participant's list and its sources hold each other: taken out before the last
        // handles go, and those before the local participant they name.
        RuxVector_RuxRemoteSource taken;
        RuxVector_RuxRemoteSourceConstructDefault(&taken, RuxAllocatorGetDefault());
        RuxRemoteParticipantTakeRemoteSources(&alice_, &taken);
        RuxVector_RuxRemoteSourceDestruct(&taken);
        for (RuxRemoteSource* source : {&camera_, &microphone_, &share_})
            RuxRemoteSourceDestruct(source);
        RuxRemoteParticipantDestruct(&alice_);
        RuxAppParticipantDestruct(&participant_);
        RuxAppFrameworkUninitialize();
    }
    // A received video frame of width x height for source.
    void Video(RuxRemoteSource* source, int32_t width, int32_t height)
    {
        RuxYuv420Image image;
        ASSERT_NE(nullptr, RuxYuv420ImageConstruct(&image, width, height, RuxAllocatorGetDefault(),
                                                   RuxAllocatorGetDefault()));
        RuxVideoFrame frame;
        ASSERT_NE(nullptr,
                  RuxVideoFrameConstruct(&frame, &image, 1, 1, 0, 0, RuxAllocatorGetDefault()));
        RuxAppRendererOnReceivedMedia_(lp_, source, RuxVideoFrameGetFrameBase(&frame), nullptr);
        RuxVideoFrameDestruct(&frame);
        RuxYuv420ImageDestruct(&image);
    }
    RuxAppVideoSourceData* DataOf(RuxRemoteSource* source)
    {
        return static_cast<RuxAppVideoSourceData*>(RuxRemoteSourceGetUserData(source));
    }
    RuxTime LastLipSync()
    {
        RuxMutexGuard lock(&renderer_.participantDataLock);
        return aliceData_->lastLipSyncTime;
    }

    RuxTestClock clock_;
    unsigned frequency_ = 2500;
    RuxResourceMonitor monitor_;
    RuxAppRenderer renderer_;
    bool built_ = false;
    RuxAppParticipant* participant_ = nullptr;
    RuxLocalParticipant* lp_ = nullptr;
    RuxRemoteParticipant alice_;
    RuxRemoteSource camera_;
    RuxRemoteSource microphone_;
    RuxRemoteSource share_;
    RuxAppParticipantData* aliceData_ = nullptr;
};

TEST_F(AppRendererReceivedMediaTest, FramesWhileStoppedAreDroppedBeforeTheResourceCheck)
{
    EXPECT_TRUE(RuxAppRendererIsRunning(&renderer_));
    RuxAppRendererMarkStopped(&renderer_);
    EXPECT_FALSE(RuxAppRendererIsRunning(&renderer_));
    Video(&camera_, 640, 360);
    EXPECT_EQ(renderer_.lastBandwidthSampleTime, 0u);
    EXPECT_EQ(DataOf(&camera_)->frameWidth, 0u);
    RuxAppRendererStart(&renderer_);
    EXPECT_TRUE(RuxAppRendererIsRunning(&renderer_));
    Video(&camera_, 640, 360);
    EXPECT_EQ(renderer_.lastBandwidthSampleTime, clock_.Now());
    EXPECT_EQ(DataOf(&camera_)->frameWidth, 640u);
    EXPECT_EQ(DataOf(&camera_)->frameHeight, 360u);
    RuxAppRendererStop(&renderer_);
    EXPECT_FALSE(RuxAppRendererIsRunning(&renderer_));
    Video(&camera_, 320, 180);
    EXPECT_EQ(DataOf(&camera_)->frameWidth, 640u);
}

TEST_F(AppRendererReceivedMediaTest, UprightFramesAreLetterBoxed)
{
    LogCapture log("info");
    const char* line = "Letter Box scaling selected for Alice (camera)";
    RuxAppVideoSourceData* d = DataOf(&camera_);
    Video(&camera_, 720, 1280);
    EXPECT_TRUE(d->layoutLetterBox);
    EXPECT_TRUE(d->dynamicLetterBox);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, line), 2u);
    // Landscape again: only the dynamic stream goes back.
    Video(&camera_, 1280, 720);
    EXPECT_TRUE(d->layoutLetterBox);
    EXPECT_FALSE(d->dynamicLetterBox);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, line), 2u);
    // Upright once more: the dynamic stream switches (and logs) again, the layout one is on.
    Video(&camera_, 720, 720);
    EXPECT_TRUE(d->dynamicLetterBox);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, line), 3u);
    // Not allowed: landscape rules, the share's frame size is noted.
    RuxAppRendererAllowLetterBoxScaling_(&renderer_, false);
    Video(&share_, 1080, 1920);
    EXPECT_FALSE(DataOf(&share_)->dynamicLetterBox);
    EXPECT_EQ(renderer_.shareFrameWidth.load(), 1080u);
    EXPECT_EQ(renderer_.shareFrameHeight.load(), 1920u);
}

TEST_F(AppRendererReceivedMediaTest, LipSyncAtMostEveryThreeSeconds)
{
    LogCapture log("error");
    const RuxTime created = LastLipSync();
    clock_.AdvanceMilliseconds(2999);
    Video(&camera_, 640, 360);
    EXPECT_EQ(LastLipSync(), created);
    clock_.AdvanceMilliseconds(1);
    Video(&camera_, 640, 360);
    EXPECT_EQ(LastLipSync(), clock_.Now());
    const RuxTime applied = LastLipSync();
    clock_.AdvanceSeconds(2);
    Video(&camera_, 640, 360);
    EXPECT_EQ(LastLipSync(), applied);
    // Window assignment does not wait.
    EXPECT_TRUE(RuxAppRendererSynchronizeAudioVideo_(&renderer_, &camera_, false));
    EXPECT_EQ(LastLipSync(), clock_.Now());
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Failed to apply video delay to avoid lip sync"), 0u);
    // A participant without its record.
    RuxRemoteParticipantSetUserData(&alice_, nullptr);
    EXPECT_FALSE(RuxAppRendererSynchronizeAudioVideo_(&renderer_, &camera_, false));
    Video(&camera_, 640, 360);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Failed to apply video delay to avoid lip sync"), 1u);
}

TEST_F(AppRendererReceivedMediaTest, AudioWithoutASpeakerIsNeitherPlayedNorMetered)
{
    RuxPcmFrame pcm;
    ASSERT_NE(nullptr, RuxPcmFrameConstruct(&pcm, 16, 32000, 1, RuxAllocatorGetDefault()));
    RuxMediaFrame frame;
    ASSERT_NE(nullptr, RuxMediaFrameConstruct(&frame, &pcm, 0, 0, RuxAllocatorGetDefault()));
    RuxMediaFrameSetVolume(&frame, -20);
    const int32_t level = RuxAppRendererGetAudioLevel(&renderer_);
    RuxAppRendererOnReceivedMedia_(lp_, &microphone_, RuxMediaFrameGetFrameBase(&frame), nullptr);
    EXPECT_EQ(RuxAppRendererGetAudioLevel(&renderer_), level);
    EXPECT_EQ(renderer_.playbackPeak.load(), -96);
    // The player reference the frame took was given back: the removal destroys it.
    RemoveAudioPlayerFromRemoteSource(&renderer_, &microphone_, nullptr);
    EXPECT_EQ(RuxRemoteSourceGetUserData(&microphone_), nullptr);
    // A video frame for an audio source is not read as video.
    Video(&microphone_, 640, 360);
    RuxMediaFrameDestruct(&frame);
    RuxPcmFrameDestruct(&pcm);
}
}  // namespace
