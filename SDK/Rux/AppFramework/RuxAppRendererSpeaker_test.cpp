// The renderer's speaker and records against a real PulseAudio daemon with a pipe sink that the
// test drains, and a direct call between two framework participants in this process.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RuxAppFramework.h"
#include "RuxAppParticipant.h"
#include "RuxAppRenderer.h"
#include "RuxAppRendererInternal.h"
#include "RuxAudioPlaybackManager.h"
#include "RuxAudioPlaybackStream.h"
#include "RuxLocalSource.h"
#include "RuxLogCapture.h"
#include "RuxMallocAllocator.h"
#include "RuxMediaFrame.h"
#include "RuxOpenGlTesting.h"
#include "RuxPcmFrame.h"
#include "RuxPipeSinkDrain.h"
#include "RuxResourceMonitorTesting.h"
#include "RuxSceneTesting.h"
#include "RuxTestClock.h"
#include "RuxTestFreePort.h"
#include "RuxTestPulseServer.h"
#include "RuxUiTesting.h"
#include "RuxVideoFrame.h"
#include "RuxYuv420Image.h"

namespace
{
class AppRendererSpeakerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_server = std::make_unique<RuxTestPulseServer>(std::vector<std::string>{
            "module-pipe-sink sink_name=pipe file=%T/pipe format=s16le rate=32000 channels=1",
            "module-null-sink sink_name=other"});
        ASSERT_TRUE(g_server->Start());
        ASSERT_EQ(g_server->Pactl("set-default-sink pipe"), 0);
        g_drain = std::make_unique<RuxPipeSinkDrain>(g_server->Directory() + "/pipe");
        ASSERT_TRUE(g_drain->Opened());
    }
    static void TearDownTestSuite()
    {
        g_drain.reset();
        g_server.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(RuxAppFrameworkInitialize());
        RuxTestMonitorConstruct(&monitor_, 2, &frequency_);
        RuxAudioPlaybackManagerConstruct(&manager_, nullptr);
        ASSERT_TRUE(RuxAudioPlaybackManagerStart(&manager_, nullptr, nullptr));
        ASSERT_TRUE(RuxTestWaitFor([&] { return Find("pipe") && Find("other"); }, 10000));
        pipe_ = Find("pipe");
        other_ = Find("other");
    }
    void TearDown() override
    {
        // As the client does: the renderer lets go of its participant and the participants go
        // before the renderer. A call's end can still be on its way to the renderer (the peer's
        // leave reaches B on the transport loop), and the participant's destruction is what waits
        // for that delivery; a renderer destroyed first would be reached afterwards.
        if (built_)
            RuxAppRendererClearParticipant(&renderer_);
        for (RuxAppParticipant** p : {&a_, &b_})
            if (*p)
                RuxAppParticipantDestruct(p);
        if (built_)
            RuxAppRendererDestruct(&renderer_);
        RuxAudioPlaybackManagerStop(&manager_);
        RuxAudioPlaybackManagerDestruct(&manager_);
        RuxAppFrameworkUninitialize();
    }
    RuxAudioPlaybackDevice* Find(const std::string& id)
    {
        for (size_t i = 0; i < RuxAudioPlaybackManagerGetNumDevices(&manager_); ++i)
        {
            RuxAudioPlaybackDevice* s = RuxAudioPlaybackManagerGetDevice(&manager_, i);
            if (s && id == RuxAudioPlaybackDeviceGetId(s))
                return s;
        }
        return nullptr;
    }
    bool Build(RuxAppParticipant** participant = nullptr)
    {
        const RuxAppRenderer2dLayoutOptions options = {16, 9, 30, 0, true, true, false};
        built_ = RuxAppRendererConstruct(&renderer_, 160, 90, 2, &options, 16, -1, &monitor_,
                                         nullptr, nullptr, participant, nullptr, 0,
                                         RuxMallocAllocatorGetDefault()) != nullptr;
        return built_;
    }
    // B alone, and a remote participant "Alice" with one audio source as B's records would see
    // her.
    void Peer()
    {
        ASSERT_NE(nullptr, RuxAppParticipantConstruct(&b_, "Bob", "127.0.0.1", RuxTestFreePort(),
                                                      "127.0.0.1", nullptr, nullptr));
        RuxLocalParticipant* lp = RuxAppParticipantGetLocalParticipant(&b_);
        RuxVector_RuxSource sources;
        RuxVector_RuxSourceConstructDefault(&sources, RuxAllocatorGetDefault());
        RuxSource audio;
        RuxSourceConstruct(&audio, RUX_SOURCETYPE_AUDIO, 7, RuxAllocatorGetDefault());
        RuxVector_RuxSourcePushBack(&sources, &audio);
        RuxSourceDestruct(&audio);
        RuxUri uri;
        RuxUriConstructCStr(&uri, "scip:alice@127.0.0.1", RuxAllocatorGetDefault());
        ASSERT_NE(nullptr, RuxRemoteParticipantConstruct(&alice_, "Alice", &uri, &sources, nullptr,
                                                         lp, RuxAllocatorGetDefault()));
        RuxUriDestruct(&uri);
        RuxVector_RuxSourceDestruct(&sources);
        RuxVector_RuxRemoteSource got;
        RuxVector_RuxRemoteSourceConstructDefault(&got, RuxAllocatorGetDefault());
        ASSERT_TRUE(RuxRemoteParticipantTakeRemoteSources(&alice_, &got));
        ASSERT_EQ(RuxVector_RuxRemoteSourceSize(&got), 1u);
        RuxRemoteSourceConstructCopy(&source_, RuxVector_RuxRemoteSourceAt(&got, 0));
        RuxVector_RuxRemoteSourceDestruct(&got);
        peerBuilt_ = true;
    }
    void DropPeer()
    {
        if (!peerBuilt_)
            return;
        RuxRemoteSourceDestruct(&source_);
        RuxRemoteParticipantDestruct(&alice_);
        peerBuilt_ = false;
    }

    static inline std::unique_ptr<RuxTestPulseServer> g_server;
    static inline std::unique_ptr<RuxPipeSinkDrain> g_drain;
    unsigned frequency_ = 2500;
    RuxResourceMonitor monitor_;
    RuxAudioPlaybackManager manager_;
    RuxAudioPlaybackDevice* pipe_ = nullptr;
    RuxAudioPlaybackDevice* other_ = nullptr;
    RuxAppRenderer renderer_;
    bool built_ = false;
    RuxAppParticipant* a_ = nullptr;
    RuxAppParticipant* b_ = nullptr;
    RuxRemoteParticipant alice_;
    RuxRemoteSource source_;
    bool peerBuilt_ = false;
};

TEST_F(AppRendererSpeakerTest, SwitchingSpeakers)
{
    ASSERT_TRUE(Build());
    LogCapture log("debug");
    // Mode 1 (the unmute's start) without a speaker has nothing to start.
    EXPECT_FALSE(RuxAppRendererSetSpeakers(&renderer_, nullptr, false, 1));
    EXPECT_TRUE(RuxAppRendererSetSpeakers(&renderer_, pipe_, false, 0));
    EXPECT_EQ(RuxAppRendererGetSpeakers(&renderer_), pipe_);
    EXPECT_TRUE(RuxAudioPlaybackDeviceIsStarted(pipe_));
    const std::string running = std::string("Stopped speaker ") +
                                RuxAudioPlaybackDeviceGetName(pipe_) +
                                " that is running before started it";
    EXPECT_EQ(log.Count(RUX_LOG_INFO, running), 0u);
    // The same speaker again: no restart.
    EXPECT_TRUE(RuxAppRendererSetSpeakers(&renderer_, pipe_, false, 0));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, std::string("No change in speaker ") +
                                          RuxAudioPlaybackDeviceGetName(pipe_)),
              1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, running), 0u);
    // Mode 1 starts the running speaker again and answers that it did: the unmute reports a
    // false answer as a speaker that failed to start.
    EXPECT_TRUE(RuxAppRendererSetSpeakers(&renderer_, nullptr, false, 1));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, running), 1u);
    EXPECT_TRUE(RuxAudioPlaybackDeviceIsStarted(pipe_));
    // Mode 2 stops it (the mute), and mode 1 starts the stopped one again (the unmute).
    EXPECT_TRUE(RuxAppRendererSetSpeakers(&renderer_, nullptr, false, 2));
    EXPECT_FALSE(RuxAudioPlaybackDeviceIsStarted(pipe_));
    EXPECT_TRUE(RuxAppRendererSetSpeakers(&renderer_, nullptr, false, 1));
    EXPECT_TRUE(RuxAudioPlaybackDeviceIsStarted(pipe_));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, running), 1u);
    // Other modes do nothing.
    EXPECT_TRUE(RuxAppRendererSetSpeakers(&renderer_, nullptr, false, 2));
    EXPECT_FALSE(RuxAudioPlaybackDeviceIsStarted(pipe_));
    EXPECT_FALSE(RuxAppRendererSetSpeakers(&renderer_, other_, false, 7));
    EXPECT_EQ(RuxAppRendererGetSpeakers(&renderer_), pipe_);
    // Switching to another speaker starts that one.
    EXPECT_TRUE(RuxAppRendererSetSpeakers(&renderer_, other_, false, 0));
    EXPECT_TRUE(RuxAudioPlaybackDeviceIsStarted(other_));
    EXPECT_TRUE(RuxAppRendererSetSpeakers(&renderer_, nullptr, false, 0));
    EXPECT_FALSE(RuxAudioPlaybackDeviceIsStarted(other_));
    EXPECT_EQ(RuxAppRendererGetSpeakers(&renderer_), nullptr);
}

// The speakers are shared: after a call's renderer let its speaker go and went itself, the ring
// of the next call starts the same speaker in its own format (16 kHz mono) with user data of its
// own. The renderer's mixed-data callback must be gone by then: left on the speaker it would take
// that user data for a renderer and rebuild its voice detector inside it.
TEST_F(AppRendererSpeakerTest, ARingAfterTheCallPlaysWithoutTheRenderersCallback)
{
    ASSERT_TRUE(Build());
    ASSERT_TRUE(RuxAppRendererSetSpeakers(&renderer_, pipe_, false, 0));
    EXPECT_NE(pipe_->mixedDataCallback, nullptr);
    ASSERT_TRUE(RuxAppRendererSetSpeakers(&renderer_, nullptr, false, 0));
    ASSERT_FALSE(RuxAudioPlaybackDeviceIsStarted(pipe_));
    RuxAppRendererDestruct(&renderer_);
    built_ = false;
    EXPECT_EQ(pipe_->mixedDataCallback, nullptr);

    // The ringer: a small object of its own as the speaker's user data, a stream of 40 ms frames.
    auto ringer = std::make_unique<uint32_t>(0);
    ASSERT_TRUE(RuxAudioPlaybackDeviceStart(pipe_, 16000, 1, 16, ringer.get()));
    RuxAudioPlaybackStream* stream = RuxAudioPlaybackDeviceAddStream(pipe_, ringer.get());
    ASSERT_NE(stream, nullptr);
    RuxAudioPlaybackStreamStart(stream);
    g_drain->Record();
    RuxPcmFrame pcm;
    ASSERT_NE(RuxPcmFrameConstruct(&pcm, 16, 16000, 1, RuxAllocatorGetDefault()), nullptr);
    int16_t block[640];
    const auto heard = []
    {
        const std::vector<int16_t> played = g_drain->Recorded();
        return std::count_if(played.begin(), played.end(),
                             [](int16_t v) { return v > 2000 || v < -2000; }) > 1000;
    };
    bool rang = false;
    auto next = std::chrono::steady_clock::now();
    for (int frame = 0; frame < 1500 && !rang; ++frame)
    {
        for (uint32_t i = 0; i < 640; ++i)
            block[i] = int16_t(8000 * std::sin(2 * M_PI * 440 * double(frame * 640 + i) / 16000));
        RuxPcmFrameSetSamples(&pcm, 640, block);
        RuxMediaFrame media;
        ASSERT_NE(RuxMediaFrameConstruct(&media, &pcm, RuxTimeGetCurrentMonotonicTime(),
                                         RuxTimeGetCurrentWallTime(), RuxAllocatorGetDefault()),
                  nullptr);
        RuxAudioPlaybackStreamPlayAudioFrame(stream, &media);
        RuxMediaFrameDestruct(&media);
        rang = heard();
        next += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(next);
    }
    RuxPcmFrameDestruct(&pcm);
    // The ring reached the sink: the speaker mixed its blocks, with no callback of the renderer's.
    EXPECT_TRUE(rang);
    EXPECT_EQ(pipe_->mixedDataCallback, nullptr);
    RuxAudioPlaybackStreamStop(stream);
    RuxAudioPlaybackDeviceRemoveStream(pipe_, stream);
    RuxAudioPlaybackDeviceStop(pipe_);
}

// Switching away from a speaker waits, polling once per test-clock millisecond, for the streams
// that players held elsewhere still carry.
TEST_F(AppRendererSpeakerTest, StoppingWaitsForHeldPlayers)
{
    Peer();
    ASSERT_TRUE(Build(&b_));
    ASSERT_TRUE(RuxAppRendererSetSpeakers(&renderer_, pipe_, false, 0));
    for (bool released : {true, false})
    {
        SCOPED_TRACE(released);
        if (!released)
        {
            ASSERT_TRUE(RuxAppRendererSetSpeakers(&renderer_, pipe_, false, 0));
        }
        RuxAppAudioPlayer* player =
            RuxAppRendererCreateHeldPlayer_(&renderer_, &source_, &b_->localParticipant, "Alice");
        ASSERT_NE(player, nullptr);
        ASSERT_EQ(RuxAppRendererGetNumPlaybackStreams(&renderer_), 1u);
        ASSERT_EQ(RuxAudioPlaybackDeviceGetNumStreams(pipe_), 1u);
        EXPECT_STREQ(RuxAudioPlaybackStreamGetName(RuxAudioPlaybackDeviceGetStreamAt(pipe_, 0)),
                     "Alice");
        renderer_.playbackPeak = -20;
        LogCapture log("debug");
        std::unique_ptr<RuxTestClock> clock = std::make_unique<RuxTestClock>();
        std::atomic<bool> done{false};
        std::thread switcher(
            [&]
            {
                RuxAppRendererSetSpeakers(&renderer_, other_, false, 0);
                done = true;
            });
        const int polls = released ? 49 : 200;
        for (int i = 0; i < polls; ++i)
        {
            ASSERT_TRUE(clock->WaitForIdle(1));
            clock->AdvanceMilliseconds(1);
        }
        if (released)
        {
            ASSERT_TRUE(clock->WaitForIdle(1));
            ReleaseAudioPlayerSourceData(&renderer_, player);
            EXPECT_EQ(renderer_.playbackPeak, -96);
            clock->AdvanceMilliseconds(1);
        }
        ASSERT_TRUE(RuxTestWaitFor([&] { return done.load(); }));
        switcher.join();
        clock.reset();
        if (released)
        {
            EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                                "Time taken to free all audio playback streams = 50000000 ns"),
                      1u);
        }
        else
        {
            EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                                "Max wait to free audio playback streams elapsed. Force removing "
                                "1 streams"),
                      1u);
            EXPECT_EQ(RuxAudioPlaybackDeviceGetNumStreams(pipe_), 0u);
            EXPECT_EQ(renderer_.playbackPeak, -96);
            // The late release destroys only the player: its stream went with the speaker's.
            ReleaseAudioPlayerSourceData(&renderer_, player);
            EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "AudioPlayer not valid"), 1u);
        }
        EXPECT_EQ(RuxAppRendererGetNumPlaybackStreams(&renderer_), 0u);
        EXPECT_EQ(RuxAppRendererGetSpeakers(&renderer_), other_);
    }
    ASSERT_TRUE(RuxAppRendererSetSpeakers(&renderer_, nullptr, false, 0));
    RuxAppRendererDestruct(&renderer_);
    built_ = false;
    DropPeer();
}
std::mutex g_addedMutex;
std::vector<std::string>* g_addedNames = nullptr;

void OnAdded(RuxAppRenderer* renderer, RuxRemoteParticipant* participant, void*)
{
    auto* scene = reinterpret_cast<RuxAppRendererSceneParticipant*>(
        RuxAppRendererGetSceneParticipant_(renderer, participant));
    std::lock_guard<std::mutex> lock(g_addedMutex);
    if (g_addedNames)
        g_addedNames->push_back(scene ? RuxTextGetText(&scene->name) : "(none)");
}

size_t AddedCount(const std::vector<std::string>& names)
{
    std::lock_guard<std::mutex> lock(g_addedMutex);
    return names.size();
}

// A participant's record shows the name given to the text of its URI, else its own.
// An audio source the media client adds while the speaker plays gets a player and a stream at once;
// its removal detaches the player at once, and the stream goes with the last holder's release.
TEST_F(AppRendererSpeakerTest, AudioSourcesComingAndGoingWhileTheSpeakerPlays)
{
    Peer();
    ASSERT_TRUE(Build(&b_));
    ASSERT_TRUE(RuxAppRendererSetSpeakers(&renderer_, pipe_, false, 0));
    RuxAppRendererSourceAdded_(&renderer_, &alice_, &source_);
    EXPECT_EQ(RuxAppRendererGetNumPlaybackStreams(&renderer_), 1u);
    ASSERT_EQ(RuxAudioPlaybackDeviceGetNumStreams(pipe_), 1u);
    EXPECT_STREQ(RuxAudioPlaybackStreamGetName(RuxAudioPlaybackDeviceGetStreamAt(pipe_, 0)),
                 "Alice");
    RuxAppAudioPlayer* held = RuxAppAudioPlayerGet(&renderer_, &source_);
    ASSERT_NE(held, nullptr);
    RuxAppRendererSourceRemoved_(&renderer_, &alice_, &source_);
    EXPECT_EQ(RuxRemoteSourceGetUserData(&source_), nullptr);
    EXPECT_EQ(RuxAudioPlaybackDeviceGetNumStreams(pipe_), 1u);
    ReleaseAudioPlayerSourceData(&renderer_, held);
    EXPECT_EQ(RuxAudioPlaybackDeviceGetNumStreams(pipe_), 0u);
    EXPECT_EQ(RuxAppRendererGetNumPlaybackStreams(&renderer_), 0u);
    ASSERT_TRUE(RuxAppRendererSetSpeakers(&renderer_, nullptr, false, 0));
    DropPeer();
}

TEST_F(AppRendererSpeakerTest, ParticipantNamesReplaceTheirOwn)
{
    Peer();
    ASSERT_TRUE(Build(&b_));
    RuxUri uri;
    RuxUriConstructCStr(&uri, "scip:alice@127.0.0.1", RuxAllocatorGetDefault());
    for (const char* name : {"Alice", "Alias", "Alice"})
    {
        if (std::string(name) == "Alias")
            EXPECT_TRUE(RuxAppRendererSetParticipantName(&renderer_, &uri, "Alias"));
        else
            RuxAppRendererRemoveParticipantName(&renderer_, &uri);
        RuxAppParticipantData* data = CreateRuxAppParticipantData(&renderer_, &alice_);
        ASSERT_NE(data, nullptr);
        RuxRemoteParticipantSetUserData(&alice_, data);
        auto* scene = reinterpret_cast<RuxAppRendererSceneParticipant*>(
            RuxAppRendererGetSceneParticipant_(&renderer_, &alice_));
        ASSERT_NE(scene, nullptr);
        EXPECT_STREQ(RuxTextGetText(&scene->name), name);
        DestroyRuxAppParticipantData(&renderer_, &alice_);
        EXPECT_EQ(RuxRemoteParticipantGetUserData(&alice_), nullptr);
    }
    EXPECT_FALSE(RuxAppRendererRemoveParticipantName(&renderer_, &uri));
    RuxUriDestruct(&uri);
    RuxAppRendererDestruct(&renderer_);
    built_ = false;
    DropPeer();
}

// The selection as the router's handlers keep it: answered in order, and its handles released
// with the renderer.
TEST_F(AppRendererSpeakerTest, SelectedParticipantsAreAnsweredInOrder)
{
    Peer();
    ASSERT_TRUE(Build(&b_));
    RuxVector_RuxRemoteParticipant out;
    RuxVector_RuxRemoteParticipantConstructDefault(&out, RuxAllocatorGetDefault());
    RuxVector_RuxRemoteParticipantPushBack(&out, &alice_);
    RuxAppRendererGetSelectedParticipants(&renderer_, &out);
    EXPECT_EQ(RuxVector_RuxRemoteParticipantSize(&out), 0u);
    const int32_t refs = RuxRemoteParticipantGetReferenceCount(&alice_);
    {
        RuxMutexGuard lock(&renderer_.selectionLock);
        RuxRemoteParticipantConstructCopy(&renderer_.selectedParticipants[0], &alice_);
        renderer_.numSelected = 1;
    }
    RuxAppRendererGetSelectedParticipants(&renderer_, &out);
    ASSERT_EQ(RuxVector_RuxRemoteParticipantSize(&out), 1u);
    EXPECT_TRUE(RuxRemoteParticipantEqual(RuxVector_RuxRemoteParticipantAt(&out, 0), &alice_));
    RuxVector_RuxRemoteParticipantDestruct(&out);
    EXPECT_EQ(RuxRemoteParticipantGetReferenceCount(&alice_), refs + 1);
    RuxAppRendererDestruct(&renderer_);
    built_ = false;
    EXPECT_EQ(RuxRemoteParticipantGetReferenceCount(&alice_), refs);
    DropPeer();
}

// A calls B; B's renderer is bound to B's participant.
TEST_F(AppRendererSpeakerTest, RecordsOfADirectCall)
{
    const uint16_t portB = RuxTestFreePort();
    ASSERT_NE(nullptr, RuxAppParticipantConstruct(&a_, "Alice", "127.0.0.1", RuxTestFreePort(),
                                                  "127.0.0.1", nullptr, nullptr));
    ASSERT_NE(nullptr, RuxAppParticipantConstruct(&b_, "Bob", "127.0.0.1", portB, "127.0.0.1",
                                                  nullptr, nullptr));
    RuxLocalSource microphone;
    ASSERT_NE(nullptr, RuxLocalSourceConstruct(&microphone, RUX_SOURCETYPE_AUDIO, "mic", nullptr,
                                               RuxAppParticipantGetLocalParticipant(&a_),
                                               RuxAllocatorGetDefault()));
    ASSERT_EQ(0u, RuxLocalSourceAdd(&microphone));
    // An application share beside the microphone, for B's list of window shares.
    RuxLocalSource share;
    ASSERT_NE(nullptr, RuxLocalSourceConstruct(&share, RUX_SOURCETYPE_APPLICATION, "share", nullptr,
                                               RuxAppParticipantGetLocalParticipant(&a_),
                                               RuxAllocatorGetDefault()));
    ASSERT_EQ(0u, RuxLocalSourceAdd(&share));
    ASSERT_TRUE(Build(&b_));
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> lock(g_addedMutex);
        g_addedNames = &names;
    }
    RuxAppRendererSetParticipantAddedCallback(&renderer_, OnAdded);
    RuxLocalParticipant* lpB = RuxAppParticipantGetLocalParticipant(&b_);
    EXPECT_EQ(RuxLocalParticipantGetRendererData(lpB), &renderer_);

    RuxUri uriB;
    RuxUriConstructScip(&uriB, nullptr, "127.0.0.1", portB, "TCP", RuxAllocatorGetDefault());
    {
        const char* expected = "Alice";
        {
            std::lock_guard<std::mutex> lock(g_addedMutex);
            names.clear();
        }
        {
            RuxMutexGuard lock(&renderer_.cpuLock);
            renderer_.lastResourceCheckTime = 0;
        }
        ASSERT_TRUE(RuxAppParticipantJoin(&a_, &uriB));
        ASSERT_TRUE(RuxTestWaitFor([&] { return AddedCount(names) == 1; }, 30000));
        {
            std::lock_guard<std::mutex> lock(g_addedMutex);
            EXPECT_EQ(names[0], expected);
        }
        // The call-start notice.
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                RuxMutexGuard lock(&renderer_.cpuLock);
                return renderer_.lastResourceCheckTime != 0;
            }));
        EXPECT_FALSE(renderer_.manualSourceSelection);

        // A's audio source arrives with her capabilities.
        RuxVector_RuxRemoteParticipant peers;
        RuxVector_RuxRemoteParticipantConstructDefault(&peers, RuxAllocatorGetDefault());
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                RuxVector_RuxRemoteParticipantClear(&peers);
                RuxLocalParticipantGetRemoteParticipants(lpB, &peers);
                if (RuxVector_RuxRemoteParticipantSize(&peers) != 1)
                    return false;
                RuxVector_RuxRemoteSource sources;
                RuxVector_RuxRemoteSourceConstructDefault(&sources, RuxAllocatorGetDefault());
                RuxRemoteParticipantGetRemoteSources(RuxVector_RuxRemoteParticipantAt(&peers, 0),
                                                     &sources);
                bool audio = false;
                for (size_t i = 0; i < RuxVector_RuxRemoteSourceSize(&sources); ++i)
                    audio = audio || RuxRemoteSourceGetType(RuxVector_RuxRemoteSourceAt(
                                         &sources, i)) == RUX_SOURCETYPE_AUDIO;
                RuxVector_RuxRemoteSourceDestruct(&sources);
                return audio;
            },
            30000));

        // The renderer's lists: A alone, and her share as the one window share.
        {
            RuxVector_RuxRemoteParticipant listed;
            RuxVector_RuxRemoteParticipantConstructDefault(&listed, RuxAllocatorGetDefault());
            RuxAppRendererGetRemoteParticipants(&renderer_, &listed);
            ASSERT_EQ(RuxVector_RuxRemoteParticipantSize(&listed), 1u);
            EXPECT_TRUE(RuxRemoteParticipantEqual(RuxVector_RuxRemoteParticipantAt(&listed, 0),
                                                  RuxVector_RuxRemoteParticipantAt(&peers, 0)));
            RuxVector_RuxRemoteParticipantDestruct(&listed);
            RuxVector_RuxRemoteSource shares;
            RuxVector_RuxRemoteSourceConstructDefault(&shares, RuxAllocatorGetDefault());
            EXPECT_TRUE(RuxTestWaitFor(
                [&]
                {
                    RuxAppRendererGetWindowShares(&renderer_, &shares);
                    return RuxVector_RuxRemoteSourceSize(&shares) == 1;
                },
                30000));
            if (RuxVector_RuxRemoteSourceSize(&shares) == 1)
            {
                const RuxRemoteSource* got = RuxVector_RuxRemoteSourceAt(&shares, 0);
                EXPECT_EQ(RuxRemoteSourceGetType(got), uint32_t(RUX_SOURCETYPE_APPLICATION));
                EXPECT_TRUE(RuxRemoteParticipantEqual(RuxRemoteSourceGetParticipant(got),
                                                      RuxVector_RuxRemoteParticipantAt(&peers, 0)));
                // Another participant's share is docked in B's layout as it arrives.
                EXPECT_TRUE(
                    RuxTestWaitFor([&] { return RuxAppRendererHasDockedShare(&renderer_); }));
                EXPECT_EQ(RuxAppRendererGetVideoMode(&renderer_, const_cast<RuxRemoteSource*>(got)),
                          1u);
                // Floated, the share's window takes the size of A's first picture through the
                // call.
                RuxRemoteSource* floated = const_cast<RuxRemoteSource*>(got);
                auto* f = static_cast<RuxFloatingWindow*>(
                    RuxAppRendererSetVideoMode(&renderer_, floated, 4));
                ASSERT_NE(f, nullptr);
                RuxWindowId id;
                RuxWindowGetId(&f->window, &id);
                const unsigned long window = static_cast<unsigned long>(id.value);
                RuxYuv420Image image;
                ASSERT_NE(nullptr,
                          RuxYuv420ImageConstruct(&image, 960, 540, RuxAllocatorGetDefault(),
                                                  RuxAllocatorGetDefault()));
                uint32_t sentFrames = 0;
                std::map<std::string, std::string> info;
                const bool sized = RuxTestWaitFor(
                    [&]
                    {
                        RuxVideoFrame frame;
                        RuxVideoFrameConstruct(&frame, &image, 1, 1,
                                               RuxTimeGetCurrentMonotonicTime(), 0,
                                               RuxAllocatorGetDefault());
                        sentFrames +=
                            RuxLocalSourceSendFrame(&share, RuxVideoFrameGetFrameBase(&frame)) ? 1
                                                                                               : 0;
                        RuxVideoFrameDestruct(&frame);
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        info = RuxTestXwininfo(window);
                        return info["Width"] == "960" && info["Height"] == "540";
                    },
                    30000);
                EXPECT_TRUE(sized) << info["Width"] << "x" << info["Height"] << " after "
                                   << sentFrames << " frames";
                RuxYuv420ImageDestruct(&image);
                RuxAppRendererSetVideoMode(&renderer_, floated, 1);
                EXPECT_TRUE(RuxTestWaitFor([&] { return RuxTestXwininfo(window).empty(); }));
                // Docked pictures of 2560 x 1440 through the call: a window floated then keeps
                // its own size.
                ASSERT_NE(nullptr,
                          RuxYuv420ImageConstruct(&image, 2560, 1440, RuxAllocatorGetDefault(),
                                                  RuxAllocatorGetDefault()));
                EXPECT_TRUE(RuxTestWaitFor(
                    [&]
                    {
                        RuxVideoFrame frame;
                        RuxVideoFrameConstruct(&frame, &image, 1, 1,
                                               RuxTimeGetCurrentMonotonicTime(), 0,
                                               RuxAllocatorGetDefault());
                        RuxLocalSourceSendFrame(&share, RuxVideoFrameGetFrameBase(&frame));
                        RuxVideoFrameDestruct(&frame);
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        return renderer_.shareFrameWidth.load() == 2560 &&
                               renderer_.shareFrameHeight.load() == 1440;
                    },
                    30000))
                    << renderer_.shareFrameWidth.load() << "x" << renderer_.shareFrameHeight.load();
                {
                    LogCapture log("info");
                    f = static_cast<RuxFloatingWindow*>(
                        RuxAppRendererSetVideoMode(&renderer_, floated, 4));
                    ASSERT_NE(f, nullptr);
                    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                                        "Actual frame of remote sharing window (2560x1440) is too "
                                        "big. Hence not using actual size"),
                              1u);
                }
                RuxWindowGetId(&f->window, &id);
                const unsigned long big = static_cast<unsigned long>(id.value);
                for (int frames = 0; frames < 10; ++frames)
                {
                    RuxVideoFrame frame;
                    RuxVideoFrameConstruct(&frame, &image, 1, 1, RuxTimeGetCurrentMonotonicTime(),
                                           0, RuxAllocatorGetDefault());
                    RuxLocalSourceSendFrame(&share, RuxVideoFrameGetFrameBase(&frame));
                    RuxVideoFrameDestruct(&frame);
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                info = RuxTestXwininfo(big);
                EXPECT_EQ(info["Width"] + "x" + info["Height"], "1280x720");
                RuxYuv420ImageDestruct(&image);
                RuxAppRendererSetVideoMode(&renderer_, floated, 1);
                EXPECT_TRUE(RuxTestWaitFor([&] { return RuxTestXwininfo(big).empty(); }));
            }
            // Asked again, the list is emptied first.
            RuxAppRendererGetWindowShares(&renderer_, &shares);
            EXPECT_EQ(RuxVector_RuxRemoteSourceSize(&shares), 1u);
            RuxVector_RuxRemoteSourceDestruct(&shares);
        }

        // Starting B's speaker gives A's audio source a player with a stream named after her.
        ASSERT_TRUE(RuxAppRendererSetSpeakers(&renderer_, pipe_, false, 0));
        EXPECT_EQ(RuxAppRendererGetNumPlaybackStreams(&renderer_), 1u);
        ASSERT_EQ(RuxAudioPlaybackDeviceGetNumStreams(pipe_), 1u);
        EXPECT_STREQ(RuxAudioPlaybackStreamGetName(RuxAudioPlaybackDeviceGetStreamAt(pipe_, 0)),
                     expected);
        ASSERT_TRUE(RuxAppRendererSetSpeakers(&renderer_, nullptr, false, 0));
        EXPECT_EQ(RuxAppRendererGetNumPlaybackStreams(&renderer_), 0u);
        EXPECT_EQ(RuxAudioPlaybackDeviceGetNumStreams(pipe_), 0u);
        RuxVector_RuxRemoteParticipantDestruct(&peers);

        // The end of the call gives the main window its own title back.
        RuxWindowSetTitle(&renderer_.window, "Call");
        const unsigned long window = static_cast<unsigned long>(renderer_.window.windowId.value);
        ASSERT_EQ(RuxTestXprop(window, "WM_NAME"), "\"Call\"");
        RuxAppParticipantLeave(&a_);
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                RuxVector_RuxRemoteParticipant left;
                RuxVector_RuxRemoteParticipantConstructDefault(&left, RuxAllocatorGetDefault());
                RuxLocalParticipantGetRemoteParticipants(lpB, &left);
                const bool none = RuxVector_RuxRemoteParticipantSize(&left) == 0;
                RuxVector_RuxRemoteParticipantDestruct(&left);
                return none;
            },
            30000));
        EXPECT_TRUE(
            RuxTestWaitFor([&] { return RuxTestXprop(window, "WM_NAME") == "\"Conference\""; }));
    }
    RuxUriDestruct(&uriB);
    {
        std::lock_guard<std::mutex> lock(g_addedMutex);
        g_addedNames = nullptr;
    }
    // A's participant gives its sources up with itself: removing one after the call would
    // announce new capabilities while the ended call's media session restarts.
    RuxAppParticipantDestruct(&a_);
    RuxLocalSourceDestruct(&microphone);
    RuxLocalSourceDestruct(&share);
}
// The sizes A's local participant was asked to send its sources at, as "id:WxH".
std::mutex g_shownMutex;
std::vector<std::string> g_shown;

// The shader's conversion of a uniform colour, clamped to 0..255.
RuxTestRgb ConvertedColour(int y8, int u8, int v8)
{
    const double y = y8 / 255.0, u = u8 / 255.0, v = v8 / 255.0;
    const double yy = 1.164 * y;
    auto clamp = [](double x)
    { return static_cast<int>(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
    return {clamp(yy + 1.59375 * v - 0.8672), clamp(yy - 0.390625 * u - 0.8125 * v + 0.53125),
            clamp(yy + 2.015625 * u - 1.078125)};
}

// The power of one frequency in 32 kHz samples (Goertzel), normalised by the count.
double PowerAt(const std::vector<int16_t>& x, double frequency)
{
    const double w = 2 * 3.14159265358979323846 * frequency / 32000;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int16_t v : x)
    {
        const double s = v + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / double(x.size() * x.size());
}

// A calls B with a camera and a microphone. B floats A's camera (mode 4): its window is titled
// with A's name and a resize asks A, through the call, for the window's size (half of it in safe
// mode); A's flat-colour camera pictures, through the call's H.264, fill that window; the window
// manager's close docks the camera again. A's 1 kHz tone, sent through her
// microphone source, comes out of B's pipe sink at its frequency and level, and B's level meter
// reads the tone's level.
TEST_F(AppRendererSpeakerTest, ADirectCallFloatsTheCameraAndPlaysTheTone)
{
    const uint16_t portB = RuxTestFreePort();
    ASSERT_NE(nullptr, RuxAppParticipantConstruct(&a_, "Alice", "127.0.0.1", RuxTestFreePort(),
                                                  "127.0.0.1", nullptr, nullptr));
    ASSERT_NE(nullptr, RuxAppParticipantConstruct(&b_, "Bob", "127.0.0.1", portB, "127.0.0.1",
                                                  nullptr, nullptr));
    RuxLocalParticipant* lpA = RuxAppParticipantGetLocalParticipant(&a_);
    {
        std::lock_guard<std::mutex> lock(g_shownMutex);
        g_shown.clear();
    }
    RuxLocalParticipantSetLocalSourceShowCallback(
        lpA,
        [](RuxLocalParticipant*, RuxLocalSource* s, uint32_t w, uint32_t h, uint32_t, void*)
        {
            std::lock_guard<std::mutex> lock(g_shownMutex);
            g_shown.push_back(std::to_string(RuxLocalSourceGetSourceId(s)) + ":" +
                              std::to_string(w) + "x" + std::to_string(h));
        });
    RuxLocalSource camera;
    ASSERT_NE(nullptr, RuxLocalSourceConstruct(&camera, RUX_SOURCETYPE_VIDEO, "camera", nullptr,
                                               lpA, RuxAllocatorGetDefault()));
    ASSERT_EQ(0u, RuxLocalSourceAdd(&camera));
    RuxLocalSource microphone;
    ASSERT_NE(nullptr, RuxLocalSourceConstruct(&microphone, RUX_SOURCETYPE_AUDIO, "mic", nullptr,
                                               lpA, RuxAllocatorGetDefault()));
    ASSERT_EQ(0u, RuxLocalSourceAdd(&microphone));
    const std::string cameraId = std::to_string(RuxLocalSourceGetSourceId(&camera));
    const auto asked = [&](const std::string& size)
    {
        std::lock_guard<std::mutex> lock(g_shownMutex);
        return std::find(g_shown.begin(), g_shown.end(), cameraId + ":" + size) != g_shown.end();
    };
    ASSERT_TRUE(Build(&b_));
    RuxLocalParticipant* lpB = RuxAppParticipantGetLocalParticipant(&b_);
    RuxUri uriB;
    RuxUriConstructScip(&uriB, nullptr, "127.0.0.1", portB, "TCP", RuxAllocatorGetDefault());
    ASSERT_TRUE(RuxAppParticipantJoin(&a_, &uriB));
    RuxUriDestruct(&uriB);

    // A's camera reaches B's renderer with its record.
    RuxRemoteSource video = {};
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            RuxVector_RuxRemoteParticipant peers;
            RuxVector_RuxRemoteParticipantConstructDefault(&peers, RuxAllocatorGetDefault());
            RuxLocalParticipantGetRemoteParticipants(lpB, &peers);
            bool found = false;
            if (RuxVector_RuxRemoteParticipantSize(&peers) == 1)
            {
                RuxVector_RuxRemoteSource sources;
                RuxVector_RuxRemoteSourceConstructDefault(&sources, RuxAllocatorGetDefault());
                RuxRemoteParticipantGetRemoteSources(RuxVector_RuxRemoteParticipantAt(&peers, 0),
                                                     &sources);
                for (size_t i = 0; !found && i < RuxVector_RuxRemoteSourceSize(&sources); ++i)
                {
                    RuxRemoteSource* s = RuxVector_RuxRemoteSourceAt(&sources, i);
                    if (RuxRemoteSourceGetType(s) == RUX_SOURCETYPE_VIDEO &&
                        RuxRemoteSourceGetUserData(s))
                    {
                        RuxRemoteSourceConstructCopy(&video, s);
                        found = true;
                    }
                }
                RuxVector_RuxRemoteSourceDestruct(&sources);
            }
            RuxVector_RuxRemoteParticipantDestruct(&peers);
            return found;
        },
        10000));
    // A direct call has no router choosing: the camera is shown on its own (its record starts in
    // mode 1 and is fixed right after).
    EXPECT_TRUE(
        RuxTestWaitFor([&] { return RuxAppRendererGetVideoMode(&renderer_, &video) == 3; }));
    auto* data = static_cast<RuxAppVideoSourceData*>(RuxRemoteSourceGetUserData(&video));
    ASSERT_NE(data, nullptr);
    // The mode's update cycle gives it its window and stream.
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            RuxMutexGuard lock(&renderer_.sourcesLock);
            return data->layoutStream != nullptr;
        }));

    // A's camera pictures: a flat colour, through the call's H.264.
    RuxYuv420Image flatImage;
    ASSERT_NE(nullptr, RuxYuv420ImageConstruct(&flatImage, 320, 180, RuxAllocatorGetDefault(),
                                               RuxAllocatorGetDefault()));
    const uint8_t flat[3] = {120, 160, 70};
    for (int plane = 0; plane < 3; ++plane)
    {
        uint8_t* start = plane == 0   ? RuxYuv420ImageGetStartPixelY(&flatImage)
                         : plane == 1 ? RuxYuv420ImageGetStartPixelU(&flatImage)
                                      : RuxYuv420ImageGetStartPixelV(&flatImage);
        const uint64_t pitch = plane == 0   ? RuxYuv420ImageGetPitchY(&flatImage)
                               : plane == 1 ? RuxYuv420ImageGetPitchU(&flatImage)
                                            : RuxYuv420ImageGetPitchV(&flatImage);
        const int rows = plane == 0 ? 180 : 90;
        const int columns = plane == 0 ? 320 : 160;
        for (int row = 0; row < rows; ++row)
            std::memset(start + uint64_t(row) * pitch, flat[plane], size_t(columns));
    }
    const RuxTestRgb want = ConvertedColour(flat[0], flat[1], flat[2]);
    uint32_t sentFrames = 0;
    const auto sendPicture = [&]
    {
        RuxVideoFrame frame;
        RuxVideoFrameConstruct(&frame, &flatImage, 1, 1, RuxTimeGetCurrentMonotonicTime(), 0,
                               RuxAllocatorGetDefault());
        sentFrames += RuxLocalSourceSendFrame(&camera, RuxVideoFrameGetFrameBase(&frame)) ? 1 : 0;
        RuxVideoFrameDestruct(&frame);
    };
    // The scene's frame decisions (this renderer's scene has no thread of its own).
    const auto sceneFrame = [&] { RuxAppRendererSceneOnFrame(nullptr, 0, &renderer_.sceneImpl); };
    const auto layoutTile = [&]
    {
        RuxMutexGuard lock(&data->lock);
        return data->layoutStream ? RuxAppRendererSceneStreamGetTileIndex(data->layoutStream) : -1;
    };

    // Fixed, the camera has a window of B's layout and a stream of its own there, which is no
    // slot of a router's selection: the scene shows it in B's main window, B asks A for it at
    // half its tile (the main window's 160 x 90), and no selected participant is asked for.
    {
        RuxMutexGuard lock(&renderer_.sourcesLock);
        EXPECT_EQ(data->layoutWindow, 0u);
        EXPECT_EQ(data->dynamicWindow, RUX_APP_RENDERER_NO_WINDOW);
        EXPECT_EQ(data->dynamicStream, nullptr);
        EXPECT_TRUE(RuxConferenceSceneStreamIsShown(data->layoutStream));
        EXPECT_FALSE(RuxConferenceSceneStreamKeepsParameters(data->layoutStream));
    }
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            sceneFrame();
            return layoutTile() == 0 && asked("80x45");
        },
        5000));
    {
        RuxMutexGuard lock(&renderer_.windowsLock);
        EXPECT_EQ(renderer_.numWindows, 0u);
    }
    {
        RuxTestXConnection x;
        ASSERT_TRUE(x.get());
        const Window main = static_cast<Window>(renderer_.window.windowId.value);
        RuxTestRgb seen{};
        const bool shown = RuxTestWaitFor(
            [&]
            {
                sendPicture();
                std::this_thread::sleep_for(std::chrono::milliseconds(33));
                sceneFrame();
                RuxSceneRenderAndSwap(&renderer_.sceneImpl.glScene);
                XSync(x.get(), False);
                const std::vector<uint8_t> bgra = x.ReadBgra(main, 160, 90);
                if (bgra.size() < size_t(160) * 90 * 4)
                    return false;
                const uint8_t* p = &bgra[(size_t(45) * 160 + 80) * 4];
                seen = {p[2], p[1], p[0]};
                return RuxTestNear(seen, want, 8);
            },
            10000);
        EXPECT_TRUE(shown) << seen << " want " << want << " after " << sentFrames << " frames";
    }

    auto* f = static_cast<RuxFloatingWindow*>(RuxAppRendererSetVideoMode(&renderer_, &video, 4));
    ASSERT_NE(f, nullptr);
    RuxWindowId id;
    RuxWindowGetId(&f->window, &id);
    const unsigned long window = static_cast<unsigned long>(id.value);
    EXPECT_EQ(RuxTestXprop(window, "WM_NAME"), "\"Alice\"");
    struct Row
    {
        bool safeMode;
        int width, height;
        const char* asked;
    };
    for (const Row& row : {Row{false, 800, 450, "800x450"}, Row{true, 640, 360, "320x180"}})
    {
        renderer_.safeMode = row.safeMode;
        ASSERT_TRUE(RuxTestXdotoolResize(window, row.width, row.height));
        EXPECT_TRUE(RuxTestWaitFor([&] { return asked(row.asked); }, 5000)) << row.asked;
    }
    renderer_.safeMode = false;

    // The same pictures fill the floating window.
    {
        RuxTestRgb seen{};
        RuxTestXConnection x;
        ASSERT_TRUE(x.get());
        const bool shown = RuxTestWaitFor(
            [&]
            {
                sendPicture();
                std::this_thread::sleep_for(std::chrono::milliseconds(33));
                XSync(x.get(), False);
                XWindowAttributes a;
                if (!XGetWindowAttributes(x.get(), window, &a) || a.map_state != IsViewable ||
                    a.width < 2 || a.height < 2)
                    return false;
                const uint32_t w = uint32_t(a.width), h = uint32_t(a.height);
                const std::vector<uint8_t> bgra = x.ReadBgra(window, w, h);
                if (bgra.size() < size_t(w) * h * 4)
                    return false;
                const uint8_t* p = &bgra[(size_t(h / 2) * w + w / 2) * 4];
                seen = {p[2], p[1], p[0]};
                return RuxTestNear(seen, want, 8);
            },
            10000);
        EXPECT_TRUE(shown) << seen << " want " << want << " after " << sentFrames << " frames";
        EXPECT_GT(sentFrames, 0u);
    }
    {
        RuxTestXConnection x;
        ASSERT_NE(x.get(), nullptr);
        x.SendDeleteWindow(window);
        XFlush(x.get());
    }
    EXPECT_TRUE(
        RuxTestWaitFor([&] { return RuxAppRendererGetVideoMode(&renderer_, &video) == 1; }));
    EXPECT_TRUE(RuxTestWaitFor([&] { return RuxTestXwininfo(window).empty(); }));
    // Fixed again: back in the main window with a stream of its own.
    RuxAppRendererSetVideoMode(&renderer_, &video, 3);
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            sceneFrame();
            return layoutTile() == 0;
        },
        5000));

    // A's tone through her microphone source to B's speaker, her camera's pictures beside it.
    ASSERT_TRUE(RuxAppRendererSetSpeakers(&renderer_, pipe_, false, 0));
    ASSERT_EQ(RuxAudioPlaybackDeviceGetNumStreams(pipe_), 1u);
    RuxAudioPlaybackStream* aliceStream = RuxAudioPlaybackDeviceGetStreamAt(pipe_, 0);
    const auto bufferedMs = [&]
    { return uint32_t(RuxAudioPlaybackStreamGetBufferedTime(aliceStream) / 1000000); };
    RuxAppParticipantData* alice =
        GetRuxAppParticipantData(&renderer_, RuxRemoteSourceGetParticipant(&video));
    ASSERT_NE(alice, nullptr);
    const auto lipSyncTime = [&]
    {
        RuxMutexGuard lock(&renderer_.participantDataLock);
        return alice->lastLipSyncTime;
    };
    // The buffered audio just before the lip sync is asked for again and just after it ran.
    uint32_t before = 0, after = 0;
    bool asking = false, ran = false, playing = false;
    g_drain->Record();
    const double amplitude = 8000;
    // The call's audio codes PCMU: 20 ms frames at 8 kHz.
    RuxPcmFrame pcm;
    RuxPcmFrameConstruct(&pcm, 16, 8000, 1, RuxAllocatorGetDefault());
    int16_t block[160];
    uint32_t sent = 0;
    auto next = std::chrono::steady_clock::now();
    for (int frame = 0; frame < 75; ++frame)
    {
        for (uint32_t i = 0; i < 160; ++i)
            block[i] = int16_t(
                amplitude * std::sin(2 * 3.14159265358979323846 * 1000 * (frame * 160 + i) / 8000));
        RuxPcmFrameSetSamples(&pcm, 160, block);
        RuxMediaFrame media;
        RuxMediaFrameConstruct(&media, &pcm, 0, 0, RuxAllocatorGetDefault());
        sent += RuxLocalSourceSendFrame(&microphone, RuxMediaFrameGetFrameBase(&media)) ? 1 : 0;
        RuxMediaFrameDestruct(&media);
        if (frame % 4 == 0)
            sendPicture();
        if (asking && !ran && lipSyncTime() != 0)
        {
            after = bufferedMs();
            ran = true;
        }
        // Once B has played the tone for a second, the next received frame syncs again.
        if (frame == 50)
        {
            playing = RuxAudioPlaybackStreamIsPlaying(aliceStream);
            before = bufferedMs();
            RuxMutexGuard lock(&renderer_.participantDataLock);
            alice->lastLipSyncTime = 0;
            asking = true;
        }
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
    RuxPcmFrameDestruct(&pcm);
    ReleaseRuxAppParticipantData(&renderer_, alice);
    // The camera's tile holds its video back by the table's bounds for A's buffered audio (her
    // one started stream) at that run, which lies between the two readings around it.
    EXPECT_TRUE(playing);
    ASSERT_TRUE(ran);
    {
        uint32_t lowMin = 0, lowMax = 0, highMin = 0, highMax = 0;
        RuxAppRendererLipSyncBounds_(std::min(before, after), &lowMin, &lowMax);
        RuxAppRendererLipSyncBounds_(std::max(before, after), &highMin, &highMax);
        RuxMutexGuard lock(&renderer_.sceneImpl.sceneLock);
        const int32_t tile = layoutTile();
        ASSERT_EQ(tile, 0);
        RuxVideoBuffer& buffer = renderer_.sceneImpl.tiles.at(size_t(tile))->video.buffer;
        RuxMutexGuard bufferLock(&buffer.lock);
        EXPECT_GE(buffer.minDelay, RuxTimeFromMilliseconds(lowMin)) << before << " " << after;
        EXPECT_LE(buffer.minDelay, RuxTimeFromMilliseconds(highMin)) << before << " " << after;
        EXPECT_GE(buffer.maxDelay, RuxTimeFromMilliseconds(lowMax)) << before << " " << after;
        EXPECT_LE(buffer.maxDelay, RuxTimeFromMilliseconds(highMax)) << before << " " << after;
        // Bounds of one row of the table: the window is 150 ms wide above 150 ms, else 0..70.
        EXPECT_TRUE(buffer.maxDelay - buffer.minDelay == RuxTimeFromMilliseconds(150) ||
                    (buffer.minDelay == 0 && buffer.maxDelay == RuxTimeFromMilliseconds(70)))
            << buffer.minDelay << " " << buffer.maxDelay;
        // What this run read (the rows above 150 ms are the stalled-sink test's).
        RecordProperty("bufferedAudioMs", std::to_string(before) + ".." + std::to_string(after));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<int16_t> played = g_drain->Take();
    EXPECT_GT(sent, 60u);
    ASSERT_GT(played.size(), size_t(32000));
    // The loudest half second: the end of the tone, before the silence after it.
    std::vector<int16_t> middle;
    size_t best = 0;
    double bestPower = 0;
    for (size_t at = 0; at + 16000 <= played.size(); at += 1600)
    {
        std::vector<int16_t> part(played.begin() + long(at), played.begin() + long(at + 16000));
        const double power = PowerAt(part, 1000);
        if (power > bestPower)
        {
            bestPower = power;
            best = at;
        }
    }
    middle.assign(played.begin() + long(best), played.begin() + long(best + 16000));
    EXPECT_GT(bestPower, 20 * PowerAt(middle, 700));
    EXPECT_GT(bestPower, 20 * PowerAt(middle, 1300));
    double sum = 0;
    for (int16_t v : middle) sum += double(v) * v;
    const double level =
        20 * std::log10(std::sqrt(sum / double(middle.size())) / (amplitude / std::sqrt(2.0)));
    EXPECT_LT(std::fabs(level), 2.0) << level;
    // The received frames' level is a level in dB of full scale whatever the frames carried.
    EXPECT_GE(RuxAppRendererGetAudioLevel(&renderer_), -96);
    EXPECT_LE(RuxAppRendererGetAudioLevel(&renderer_), 0);
    // ... and it is the tone's: the mean power of one sent block in whole dB below full scale
    // (the step 10^(i/10) at or below it, counted from -96). The call carries A's own reading of
    // each block in its energy element; the meter ends within a step of it.
    double blockPower = 0;
    for (int16_t v : block) blockPower += double(v) * v;
    const int toneLevel = -96 + int(std::floor(10 * std::log10(blockPower / 160)));
    EXPECT_EQ(toneLevel, -21);
    EXPECT_NEAR(RuxAppRendererGetAudioLevel(&renderer_), toneLevel, 1);
    ASSERT_TRUE(RuxAppRendererSetSpeakers(&renderer_, nullptr, false, 0));

    RuxYuv420ImageDestruct(&flatImage);
    RuxRemoteSourceDestruct(&video);
    RuxAppParticipantLeave(&a_);
    RuxAppParticipantDestruct(&a_);
    RuxLocalSourceDestruct(&camera);
    RuxLocalSourceDestruct(&microphone);
}
// A media thread adds and removes players while the playback thread runs the mixed-data callback
// and the application thread switches speakers.
TEST_F(AppRendererSpeakerTest, PlayersMixingAndSpeakerChangesAtOnce)
{
    Peer();
    ASSERT_TRUE(Build(&b_));
    ASSERT_TRUE(RuxAppRendererSetSpeakers(&renderer_, pipe_, false, 0));
    std::atomic<bool> stop{false};
    std::atomic<int> players{0};
    std::thread media(
        [&]
        {
            while (!stop)
            {
                RuxAppAudioPlayer* player = RuxAppRendererCreateHeldPlayer_(
                    &renderer_, &source_, &b_->localParticipant, "Alice");
                ASSERT_NE(player, nullptr);
                renderer_.playbackPeak = -30;
                ReleaseAudioPlayerSourceData(&renderer_, player);
                players += 1;
            }
        });
    RuxAudioPlaybackDevice* const order[] = {other_, pipe_, nullptr, pipe_};
    for (int i = 0; i < 12; ++i)
    {
        RuxAudioPlaybackDevice* next = order[i % 4];
        EXPECT_TRUE(RuxAppRendererSetSpeakers(&renderer_, next, false, 0));
        RuxAppRendererSetPlaybackGain(&renderer_, i % 2 ? 150 : 80);
        EXPECT_EQ(RuxAppRendererGetSpeakers(&renderer_), next);
        const int before = players;
        ASSERT_TRUE(RuxTestWaitFor([&] { return players > before + 2; }));
    }
    stop = true;
    media.join();
    ASSERT_TRUE(RuxAppRendererSetSpeakers(&renderer_, nullptr, false, 0));
    EXPECT_EQ(RuxAppRendererGetNumPlaybackStreams(&renderer_), 0u);
    EXPECT_EQ(RuxAudioPlaybackDeviceGetNumStreams(pipe_), 0u);
    EXPECT_EQ(RuxAudioPlaybackDeviceGetNumStreams(other_), 0u);
    RuxAppRendererDestruct(&renderer_);
    built_ = false;
    DropPeer();
}
}  // namespace
