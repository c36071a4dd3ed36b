// The small requests, the conference sound and the media watch in a real call with the conference
// stand-in's p and q: the participant lists the bridge thread asks for, the watched-source lookup
// on the renderer's real remote sources, and a sound played on the call's speaker (a pipe sink
// read at real time, checked by frequency, level and continuity).

#include <gtest/gtest.h>

#ifdef APP_LOGIC_NO_TEST_CONFERENCE
TEST(AppLogicTonesCallTest, NeedsTheConferenceStandIn)
{
    FAIL() << "libopenh264-dev builds the conference stand-in";
}
#else

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppLogicAudio.h"
#include "AppLogicDirectCall.h"
#include "AppLogicInfoRequests.h"
#include "AppLogicLiveCall.h"
#include "AppLogicSharing.h"
#include "AppLogicToneAnalysis.h"
#include "AppLogicTones.h"
#include "RuxAppRenderer.h"
#include "RuxFakeV4l2.h"
#include "RuxLocalParticipant.h"
#include "RuxMallocAllocator.h"
#include "RuxTestXServer.h"
#include "RuxWindow.h"

// Last: their macros (None, Status, ...) would reach the headers above.
#include <X11/Xlib.h>

#include "RuxUiTesting.h"

namespace
{
uint64_t AddressOf(const void* image)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(image));
}

class AppLogicTonesCallTest : public AppLogicLiveCall
{
protected:
    // The addresses SOUND_PLAYED reported since index `from`.
    std::vector<uint64_t> PlayedSince(size_t from)
    {
        std::vector<uint64_t> out;
        const std::vector<AppLogicRecordedEvent> all = rec().Events();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].number == NABRO_CLIENT_PRIVATE_OUT_EVENT_SOUND_FINISHED &&
                all[i].payload.size() == 8)
            {
                uint64_t address = 0;
                memcpy(&address, all[i].payload.data(), 8);
                out.push_back(address);
            }
        return out;
    }
    // A list request's names and URIs, for failure messages.
    std::string ListText(uint32_t request)
    {
        auto list = std::make_unique<AppParticipantListRecord>();
        const uint32_t result = Request(request, list.get(), sizeof *list);
        std::string out = "result " + std::to_string(result) + ":";
        if (logic()->appFramework && logic()->appFramework->localParticipant)
        {
            char uri[300];
            RuxLocalParticipantGetUriText(logic()->appFramework->localParticipant, uri, sizeof uri);
            out += std::string(" (own ") + uri + ")";
        }
        for (uint32_t i = 0; i < list->count && i < APP_PARTICIPANT_LIST_COUNT; ++i)
            out += std::string(" ") + list->names[i] + " <" + list->uris[i] + ">";
        return out;
    }
    void PlaySound(const void* image)
    {
        core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_PLAY_SOUND, &image, sizeof image);
    }
};

// The list requests name the focus's roster: p, q and the entry the stand-in's focus lists for
// its member ("Alice" under a URI of the focus's own, which the core cannot tell from anyone
// else's); 101509 names the one the router selected (p); outside the call they find nobody. The
// renderer's real remote video sources go through the watched-source lookup: p's, planted in the
// list, is found, q's is not; the twelve watch in-events are refused one error each; the call's end
// empties the list and resets the format to "ARGB".
TEST_F(AppLogicTonesCallTest, TheConferencesParticipantsAndItsWatchedSources)
{
    WatchedSourceEntry entry{};
    snprintf(entry.participantUri, sizeof entry.participantUri, "scip:p@127.0.0.1");
    {
        RuxMutexGuard guard(&logic()->sourceWatchDataMutex);
        logic()->watchedSources[0] = entry;
        logic()->watchedSourceCount = 1;
    }
    LogCapture log("info");
    ASSERT_TRUE(JoinAndWait()) << ::testing::PrintToString(conference_->Events());
    uint32_t count = 0;
    ASSERT_TRUE(RuxTestWaitFor(
        [&] {
            return Request(NABRO_CLIENT_REQUEST_GET_NUM_PARTICIPANTS, &count, 4) == 0 && count == 3;
        },
        20000))
        << count << ": " << ListText(NABRO_CLIENT_REQUEST_GET_PARTICIPANTS);

    auto list = std::make_unique<AppParticipantListRecord>();
    ASSERT_EQ(Request(NABRO_CLIENT_REQUEST_GET_PARTICIPANTS, list.get(), sizeof *list), 0u);
    ASSERT_EQ(list->count, 3u);
    std::vector<std::string> uris = {list->uris[0], list->uris[1], list->uris[2]};
    std::vector<std::string> names = {list->names[0], list->names[1], list->names[2]};
    std::sort(uris.begin(), uris.end());
    std::sort(names.begin(), names.end());
    const std::vector<std::string> roster = {"Alice", "p", "q"};
    EXPECT_EQ(uris, (std::vector<std::string>{"scip:guest@127.0.0.1", "scip:p@127.0.0.1",
                                              "scip:q@127.0.0.1"}));
    EXPECT_EQ(names, roster);
    EXPECT_EQ(list->dockedShare, 0u);
    EXPECT_EQ(list->floatingShare, 0u);
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            return Request(NABRO_CLIENT_REQUEST_GET_VISIBLE_PARTICIPANTS, list.get(),
                           sizeof *list) == 0 &&
                   list->count == 1;
        },
        20000))
        << list->count;
    EXPECT_STREQ(list->uris[0], "scip:p@127.0.0.1");
    EXPECT_STREQ(list->names[0], "p");

    names.clear();
    for (uint32_t index : {0u, 1u, 2u, 3u})
    {
        AppParticipantNameAtRecord at{};
        at.index = index;
        ASSERT_EQ(Request(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_NAME_AT, &at, sizeof at), 0u);
        EXPECT_EQ(at.found, index < 3 ? 1u : 0u) << index;
        if (at.found)
            names.push_back(at.name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, roster);
    auto nameList = std::make_unique<AppParticipantNameListRecord>();
    for (const auto& [start, expected] :
         {std::pair<uint32_t, uint32_t>{0, 3}, {2, 1}, {3, 0}, {4, 0}})
    {
        nameList->start = start;
        nameList->count = 99;
        ASSERT_EQ(Request(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_NAME_LIST, nameList.get(),
                          sizeof *nameList),
                  0u);
        EXPECT_EQ(nameList->count, expected) << start;
    }

    // The lookup ran for both real video sources; only p's was watched.
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            return log.Count(RUX_LOG_INFO,
                             "Remote Video source of scip:p@127.0.0.1 being "
                             "statically watched is added") == 1;
        },
        20000));
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "being statically watched is added"), 1u);
    const uint32_t watchEvents[] = {NABRO_CLIENT_IN_EVENT_START_WATCH_VIDEO_SOURCE,
                                    NABRO_CLIENT_IN_EVENT_STOP_WATCH_VIDEO_SOURCE,
                                    NABRO_CLIENT_IN_EVENT_SET_DYNAMIC_WATCH_VIDEO_SOURCE,
                                    NABRO_CLIENT_IN_EVENT_START_WATCH_SELF_VIEW,
                                    NABRO_CLIENT_IN_EVENT_STOP_WATCH_SELF_VIEW,
                                    NABRO_CLIENT_IN_EVENT_SET_RENDERER_VISIBLE,
                                    NABRO_CLIENT_IN_EVENT_START_VIDEO_SEND,
                                    NABRO_CLIENT_IN_EVENT_STOP_VIDEO_SEND,
                                    NABRO_CLIENT_IN_EVENT_SEND_VIDEO_FRAME,
                                    NABRO_CLIENT_IN_EVENT_START_AUDIO_SEND,
                                    NABRO_CLIENT_IN_EVENT_STOP_AUDIO_SEND,
                                    NABRO_CLIENT_IN_EVENT_SEND_AUDIO_FRAME};
    const uint8_t record[64] = {1};
    for (uint32_t event : watchEvents) core_->PostGuiEvent(event, record, sizeof record);
    EXPECT_TRUE(
        RuxTestWaitFor([&] { return log.Count(RUX_LOG_ERROR, "Unsupported function") == 12; }))
        << log.Count(RUX_LOG_ERROR, "Unsupported function");
    uint32_t format = 0x30323449;  // "I420"
    ASSERT_EQ(Request(NABRO_CLIENT_REQUEST_SET_WATCH_VIDEO_FRAME_FORMAT, &format, 4), 0u);

    ASSERT_TRUE(LeaveAndWait());
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Unsupported function"), 12u);
    EXPECT_FALSE(LogicFindWatchedSource(logic(), "scip:p@127.0.0.1", nullptr));
    ASSERT_EQ(Request(NABRO_CLIENT_REQUEST_GET_WATCH_VIDEO_FRAME_FORMAT, &format, 4), 0u);
    EXPECT_EQ(format, static_cast<uint32_t>(APP_LOGIC_WATCH_FORMAT_ARGB));
    // Outside the call nobody is found.
    list->count = 5;
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_PARTICIPANTS, list.get(), sizeof *list), 1u);
    EXPECT_EQ(list->count, 0u);
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_VISIBLE_PARTICIPANTS, list.get(), sizeof *list), 1u);
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_NUM_PARTICIPANTS, &count, 4), 0u);
    EXPECT_EQ(count, 0u);
}

// PLAY_SOUND of the 2 s 1 kHz clip plays once on the call's speaker, where the call's audio
// played before (the stand-in's tones, stopped for the clip so that its level can be read), and
// then SOUND_PLAYED names the clip; a PLAY_SOUND meanwhile is dropped by the event queue (no
// SOUND_PLAYED of its own), a stereo clip and a null address play nothing and are answered, and
// outside the call nothing happens.
TEST_F(AppLogicTonesCallTest, ConferenceSoundPlaysOnTheCallSpeaker)
{
    const std::vector<uint8_t> clip = TonesIntegrationImage("tone1k_2.wav");
    const std::vector<uint8_t> stereo = TonesIntegrationImage("stereo.wav");
    ASSERT_GT(clip.size(), 64000u);
    ASSERT_FALSE(stereo.empty());
    // The call's speaker plays at the user's volume: 100 % leaves the clip's level as it is.
    ASSERT_TRUE(AppConfigurationSetSpeakerVolume(core_->configuration(),
                                                 SpeakerPercentToVolume(100, nullptr)));
    ASSERT_TRUE(JoinAndWait()) << ::testing::PrintToString(conference_->Events());
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return RuxAppRendererGetPlaybackGain(logic()->appFramework->appRenderer) == 100; }))
        << RuxAppRendererGetPlaybackGain(logic()->appFramework->appRenderer);
    // The clip's own level, over its data chunk; loud is above a third of its peak.
    AppSoundClip parsed{nullptr, 0, clip.data(), nullptr};
    ASSERT_EQ(ParseWaveSound(&parsed), static_cast<uint32_t>(APP_WAVE_PARSED));
    std::vector<int16_t> clipSamples(parsed.remaining / 2);
    memcpy(clipSamples.data(), parsed.samples, clipSamples.size() * 2);
    int peak = 0;
    for (int16_t v : clipSamples) peak = std::max(peak, std::abs(static_cast<int>(v)));

    // The call's audio (p's and q's 1 kHz) reaches the pipe once the play-out has settled (the
    // jitter buffer and the sink start in their own time on a loaded machine).
    std::vector<int16_t> rendered;
    size_t quiet = 0;
    double share = 0;
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            drain_->Record();
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            share = TonesShareAt(TonesLoudPart(drain_->Take(), &quiet), 1000);
            return share > 0.9;
        }))
        << share;

    // Stopped, the call's audio leaves the pipe quiet (what was on its way plays out first).
    ASSERT_EQ(conference_->Command("send p off"), "ok");
    ASSERT_EQ(conference_->Command("send q off"), "ok");
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            drain_->Record();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return TonesLoudPart(drain_->Take(), &quiet, peak / 3).empty();
        }));
    LogCapture log("debug");
    const size_t from = rec().Events().size();
    drain_->Record();
    ASSERT_FALSE(logic()->soundThreadBusy.load());
    PlaySound(clip.data());
    ASSERT_TRUE(RuxTestWaitFor([&] { return logic()->soundThreadBusy.load(); }));
    const uint8_t other = 0;
    PlaySound(&other);
    EXPECT_EQ(
        log.Count(RUX_LOG_DEBUG, "Ignoring request to play tone as another tone is being played."),
        1u);
    ASSERT_TRUE(RuxTestWaitFor([&] { return !PlayedSince(from).empty(); }));
    EXPECT_EQ(PlayedSince(from), (std::vector<uint64_t>{AddressOf(clip.data())}));
    // Until the clip's end has reached the pipe.
    EXPECT_TRUE(TonesWaitForTheEnd(*drain_, peak / 3));
    rendered = drain_->Take();
    const std::vector<int16_t> loud = TonesLoudPart(rendered, &quiet, peak / 3);
    // Once: two seconds (the play-out buffer may take a few frames at the start), not four.
    EXPECT_NEAR(static_cast<double>(loud.size()) / kTonesPipeRate, 2.0, 0.5);
    // No break that cuts it in two; a busy machine may hold back a frame or two of play-out.
    EXPECT_LT(quiet, static_cast<size_t>(kTonesPipeRate * 0.250));
    EXPECT_GT(TonesShareAt(loud, 1000), 0.9);
    EXPECT_NEAR(TonesRmsDb(loud), TonesRmsDb(clipSamples), 3.0);

    // A stereo clip and a null address: nothing plays, SOUND_PLAYED all the same.
    const size_t next = rec().Events().size();
    drain_->Record();
    PlaySound(stereo.data());
    ASSERT_TRUE(RuxTestWaitFor([&] { return PlayedSince(next).size() == 1; }));
    EXPECT_EQ(PlayedSince(next), (std::vector<uint64_t>{AddressOf(stereo.data())}));
    // Asked for on the stereo clip's SOUND_PLAYED, the next sound is taken.
    PlaySound(nullptr);
    ASSERT_TRUE(RuxTestWaitFor([&] { return PlayedSince(next).size() == 2; })) << log.Count(
        RUX_LOG_DEBUG, "Ignoring request to play tone as another tone is being played.");
    EXPECT_EQ(PlayedSince(next).back(), 0u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Play Sound - null  data passed"), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(TonesLoudPart(drain_->Take(), &quiet, peak / 3).empty());

    ASSERT_TRUE(LeaveAndWait());
    const size_t after = rec().Events().size();
    PlaySound(clip.data());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(PlayedSince(after).empty());
    EXPECT_FALSE(logic()->soundThreadBusy.load());
}
// A StartRing from the manager puts the core into ANSWERING; the desktop's PLAY_RINGTONE then plays
// on the "Ringtone Device" pipe, the tone repeating without a gap of one 40 ms frame, until the
// user answers: the player stops its speaker soon after (its 40 ms schedule is the unit program's
// check) and ends with SOUND_PLAYED; the manager's JoinConf then joins the call.
TEST_F(AppLogicTonesCallTest, ARingFromTheManagerPlaysOnTheRingtoneDeviceUntilAnswered)
{
    const std::vector<uint8_t> tone = TonesIntegrationImage("tone440_05.wav");
    ASSERT_FALSE(tone.empty());
    AppConfigurationSetRingtoneDeviceName(core_->configuration(), kRingDevice);
    SignInToManager();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(
        ManagerSend("<StartRing><Source>Call:  bob</Source><Duration>30</Duration></StartRing>"));
    ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_INCOMING_CALL));
    ASSERT_EQ(logic()->callState.load(), static_cast<uint32_t>(APP_STATE_ANSWERING));
    LogCapture log("info");
    const size_t from = rec().Events().size();
    ringDrain_->Record();
    const void* image = tone.data();
    core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_PLAY_RINGTONE, &image, sizeof image);
    const std::string about = std::string("About to PlayRingtone on ") + kRingDevice;
    ASSERT_TRUE(RuxTestWaitFor([&] { return log.Count(RUX_LOG_INFO, about) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    EXPECT_TRUE(PlayedSince(from).empty());
    // The answer stops the ring, which would go on for its 30 s otherwise.
    core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_ANSWER);
    const std::string stopped = std::string("Stopped ") + kRingDevice + " after play ringtone";
    ASSERT_TRUE(RuxTestWaitFor([&] { return log.Count(RUX_LOG_INFO, stopped) == 1; }));
    ASSERT_TRUE(RuxTestWaitFor([&] { return PlayedSince(from).size() == 1; }));
    EXPECT_EQ(PlayedSince(from), (std::vector<uint64_t>{AddressOf(tone.data())}));
    EXPECT_TRUE(TonesWaitForTheEnd(*ringDrain_, 2000));
    const std::vector<int16_t> rendered = ringDrain_->Take();
    EXPECT_EQ(log.Count(RUX_LOG_INFO, std::string("Using ") + kRingDevice + " to play ringtone"),
              1u);
    size_t quiet = 0;
    const std::vector<int16_t> loud = TonesLoudPart(rendered, &quiet);
    ASSERT_GE(loud.size(), static_cast<size_t>(kTonesPipeRate * 1.2));
    // No break: a ring started again is a second "Using" line (counted above); one held back for a
    // while leaves a quiet stretch. A busy machine's late play-out leaves some tens of
    // milliseconds, which the sink fills with silence.
    EXPECT_LT(quiet, static_cast<size_t>(kTonesPipeRate * 0.250));
    EXPECT_GT(TonesShareAt(loud, 440), 0.9);
    // The call's speaker heard nothing of it.
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "About to PlayRingtone on DEFAULT"), 0u);

    const size_t actives = rec().Count(NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE);
    ASSERT_TRUE(ManagerSend(JoinConf()));
    ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, actives + 1, kJoinMs));
    ASSERT_TRUE(LeaveAndWait());
}

// The next call's ring after a conference, with no "Ringtone Device": it plays on the default
// speaker, the one the conference's renderer played the call on (the speakers are shared), at the
// ring's own 16 kHz mono. Nothing of the renderer's may act on that speaker any more: its mixed-
// data callback, left behind, took the core for a renderer and rebuilt its voice detector past
// the end of the client library's object.
TEST_F(AppLogicTonesCallTest, ARingAfterAConferencePlaysOnTheCallSpeaker)
{
    const std::vector<uint8_t> tone = TonesIntegrationImage("tone440_05.wav");
    ASSERT_FALSE(tone.empty());
    SignInToManager();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(JoinAndWait()) << ::testing::PrintToString(conference_->Events());
    ASSERT_TRUE(LeaveAndWait());
    ASSERT_TRUE(
        ManagerSend("<StartRing><Source>Call:  bob</Source><Duration>30</Duration></StartRing>"));
    ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_INCOMING_CALL));
    LogCapture log("info");
    const size_t from = rec().Events().size();
    const void* image = tone.data();
    core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_PLAY_RINGTONE, &image, sizeof image);
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return log.Count(RUX_LOG_INFO, "About to PlayRingtone on DEFAULT"); }));
    // The ring reaches the call's pipe.
    double share = 0;
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            drain_->Record();
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            size_t quiet = 0;
            share = TonesShareAt(TonesLoudPart(drain_->Take(), &quiet), 440);
            return share > 0.9;
        }))
        << share;
    core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_ANSWER);
    ASSERT_TRUE(RuxTestWaitFor([&] { return PlayedSince(from).size() == 1; }));
    EXPECT_EQ(PlayedSince(from), (std::vector<uint64_t>{AddressOf(tone.data())}));
    const size_t actives = rec().Count(NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE);
    ASSERT_TRUE(ManagerSend(JoinConf()));
    ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, actives + 1, kJoinMs));
    ASSERT_TRUE(LeaveAndWait());
}

// A direct call puts the core into WAIT_CALLING (the portal takes the request and stays silent)
// and the manager's StartAlert into CALLING; the desktop's PLAY_CALLING_TONE plays on the
// "Ringtone Device" pipe through both states without a gap of one 40 ms frame, and the callee's
// StopAlert ends the call and with it the tone, with SOUND_PLAYED.
TEST_F(AppLogicTonesCallTest, TheCallingToneOfADirectCallPlaysUntilTheCalleeRejects)
{
    const std::vector<uint8_t> tone = TonesIntegrationImage("tone440_05.wav");
    ASSERT_FALSE(tone.empty());
    AppLogicTestSilentPortal portal;
    ASSERT_NE(portal.Port(), 0u);
    AppConfigurationSetRingtoneDeviceName(core_->configuration(), kRingDevice);
    SignInToManager(portal.Address());
    if (HasFatalFailure())
        return;
    AppLogicTestPostDirectCall(*core_, portal.Address(), "carol-entity");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(RuxTestWaitFor([&] { return logic()->callState.load() == APP_STATE_WAIT_CALLING; }))
        << logic()->callState.load();
    EXPECT_TRUE(RuxTestWaitFor(
        [&] { return portal.Received().find("carol-entity") != std::string::npos; }));

    LogCapture log("info");
    const size_t from = rec().Events().size();
    ringDrain_->Record();
    const void* image = tone.data();
    core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_PLAY_CALLING_TONE, &image, sizeof image);
    const std::string about = std::string("About to Callingtone on ") + kRingDevice;
    ASSERT_TRUE(RuxTestWaitFor([&] { return log.Count(RUX_LOG_INFO, about) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(ManagerSend("<StartAlert><Target>carol</Target></StartAlert>"));
    ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_CALLING));
    ASSERT_TRUE(RuxTestWaitFor([&] { return logic()->callState.load() == APP_STATE_CALLING; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(PlayedSince(from).empty());

    // The callee's rejection stops the tone, which would go on until the call's state changed.
    ASSERT_TRUE(ManagerSend("<StopAlert><ReasonCode>Rejected</ReasonCode></StopAlert>"));
    const std::string stopped = std::string("Stopped ") + kRingDevice + " after play Callingtone";
    ASSERT_TRUE(RuxTestWaitFor([&] { return log.Count(RUX_LOG_INFO, stopped) == 1; }));
    ASSERT_TRUE(RuxTestWaitFor([&] { return PlayedSince(from).size() == 1; }));
    EXPECT_EQ(PlayedSince(from), (std::vector<uint64_t>{AddressOf(tone.data())}));
    EXPECT_TRUE(TonesWaitForTheEnd(*ringDrain_, 2000));
    const std::vector<int16_t> rendered = ringDrain_->Take();
    EXPECT_EQ(log.Count(RUX_LOG_INFO, std::string("Using ") + kRingDevice + " to play Callingtone"),
              1u);
    size_t quiet = 0;
    const std::vector<int16_t> loud = TonesLoudPart(rendered, &quiet);
    // Both states' time (1 s and more), one tone throughout.
    ASSERT_GE(loud.size(), static_cast<size_t>(kTonesPipeRate * 0.9));
    // No break at the change of state: a tone started again there is a second "Using" line
    // (counted above), one paused there leaves a quiet stretch. A busy machine's late play-out
    // leaves some tens of milliseconds, which the sink fills with silence.
    EXPECT_LT(quiet, static_cast<size_t>(kTonesPipeRate * 0.250));
    // The tone at 440 Hz throughout; the speaker's play-out buffer adapts its delay by
    // cross-fading parts of frames (more of them on a busy machine), which steps the tone's phase
    // but leaves its frequency.
    EXPECT_GT(TonesBandShareAt(loud, 440), 0.9) << TonesShareAt(loud, 440);
    ASSERT_TRUE(RuxTestWaitFor([&] { return logic()->callState.load() == APP_STATE_IDLE; }));
    EXPECT_FALSE(logic()->soundThreadBusy.load());
}

// With the fake V4L2 camera (flat YUYV pictures, Y = U = V = 96, about every 33 ms) and a host
// window of the desktop program's.
class AppLogicTonesCameraTest : public AppLogicTonesCallTest
{
protected:
    static constexpr const char* kCameraPath = "/dev/video0";
    static constexpr uint8_t kFill = 0x60;
    void SetUp() override
    {
        RuxFakeV4l2::Node node;
        node.card = "Test Camera";
        node.formats = {{v4l2_fourcc('Y', 'U', 'Y', 'V'),
                         {RuxFakeV4l2::Size(640, 480, {RuxFakeV4l2::Discrete(1, 30)})}}};
        node.bufferLength = 640 * 480 * 2;
        fake_.AddNode(kCameraPath, node);
        RuxVideoCapturerSetPollTimeoutForTest(50);
        AppLogicTonesCallTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(RuxWindowConstruct(&host_, "Host", 500, 400, nullptr, nullptr,
                                       RuxMallocAllocatorGetDefault()));
        hostBuilt_ = true;
        RuxWindowShow(&host_);
        logic()->guiWindow = host_.windowId.value;
        feeding_ = true;
        feeder_ = std::thread(
            [this]
            {
                while (feeding_)
                {
                    timeval now;
                    gettimeofday(&now, nullptr);
                    fake_.Fill(kCameraPath, now, kFill);
                    std::this_thread::sleep_for(std::chrono::milliseconds(33));
                }
            });
    }
    // The core lets go of the host window before the window goes, the window before the
    // framework's display connection closes.
    void TearDown() override
    {
        if (core_)
        {
            core_->Stop();
            core_->Destruct();
            core_.reset();
        }
        if (hostBuilt_)
            RuxWindowDestruct(&host_);
        hostBuilt_ = false;
        AppLogicTonesCallTest::TearDown();
        feeding_ = false;
        if (feeder_.joinable())
            feeder_.join();
        RuxVideoCapturerSetPollTimeoutForTest(0);
    }
    void Camera(uint32_t action)
    {
        core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA, &action, sizeof action);
    }
    // The PRECALL_TEST_RESULT records and JOINING, in order, from index `from` on.
    std::vector<std::vector<uint32_t> > ReportsSince(size_t from)
    {
        std::vector<std::vector<uint32_t> > out;
        const std::vector<AppLogicRecordedEvent> all = rec().Events();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].number == NABRO_CLIENT_OUT_EVENT_PRECALL_TEST_CAMERA_RESULT &&
                all[i].payload.size() == 12)
            {
                std::vector<uint32_t> words(3);
                memcpy(words.data(), all[i].payload.data(), 12);
                out.push_back(words);
            }
            else if (all[i].number == NABRO_CLIENT_OUT_EVENT_JOINING)
                out.push_back({NABRO_CLIENT_OUT_EVENT_JOINING});
        return out;
    }
    // The camera's picture as ffmpeg turns it into B, G, R (a YUYV picture of kFill throughout).
    static std::vector<uint8_t> CameraColour()
    {
        const std::string base = "/tmp/app-tones-camera-" + std::to_string(getpid());
        FILE* file = fopen((base + ".yuv").c_str(), "wb");
        if (!file)
            return {};
        const std::vector<uint8_t> picture(16 * 16 * 2, kFill);
        fwrite(picture.data(), 1, picture.size(), file);
        fclose(file);
        std::vector<uint8_t> out;
        if (RunProgram({"ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                        "yuyv422", "-s", "16x16", "-i", base + ".yuv", "-f", "rawvideo", "-pix_fmt",
                        "bgra", base + ".bgra"},
                       "/dev/null") == 0)
        {
            const std::string bytes = ReadFileText(base + ".bgra");
            if (bytes.size() >= 3)
                out.assign(bytes.begin(), bytes.begin() + 3);
        }
        std::remove((base + ".yuv").c_str());
        std::remove((base + ".bgra").c_str());
        return out;
    }
    // The renderer's window read back from the X server: the share of its pixels in the camera's
    // colour (each of B, G, R within 24 of it); 0 without a renderer.
    double CameraShare(const std::vector<uint8_t>& colour)
    {
        if (!logic()->appFramework || !logic()->appFramework->appRenderer || colour.size() != 3)
            return 0;
        RuxWindowId id;
        RuxWindowGetId(reinterpret_cast<RuxWindow*>(logic()->appFramework->appRenderer), &id);
        const std::vector<uint8_t> bgra = RuxTestXwdBgra(static_cast<unsigned long>(id.value));
        size_t near = 0;
        for (size_t i = 0; i + 3 < bgra.size(); i += 4)
            near += std::abs(bgra[i] - colour[0]) <= 24 &&
                    std::abs(bgra[i + 1] - colour[1]) <= 24 &&
                    std::abs(bgra[i + 2] - colour[2]) <= 24;
        return bgra.empty() ? 0 : static_cast<double>(near) / static_cast<double>(bgra.size() / 4);
    }
    RuxFakeV4l2 fake_;  // before the device layer starts
    RuxWindow host_;
    bool hostBuilt_ = false;
    std::atomic<bool> feeding_{false};
    std::thread feeder_;
};

// The camera test starts the fake camera for the self view, docked, and the renderer's window
// shows the camera's picture (read back from the X server); a second start restarts it ({3, 1, 1}
// both times) and the picture comes back; a join while it runs stops it with {3, 2, 1} before
// JOINING.
TEST_F(AppLogicTonesCameraTest, TheCameraTestShowsTheCameraAndAJoinStopsIt)
{
    const std::vector<uint8_t> colour = CameraColour();
    ASSERT_EQ(colour.size(), 3u);
    // The camera's colour is far from the renderer's black background.
    ASSERT_GT(colour[0] + colour[1] + colour[2], 120);
    LogCapture log("info");
    const size_t from = rec().Events().size();
    Camera(1);
    ASSERT_TRUE(RuxTestWaitFor([&] { return ReportsSince(from).size() == 1; }));
    EXPECT_EQ(ReportsSince(from)[0], (std::vector<uint32_t>{3, 1, 1}))
        << ::testing::PrintToString(log.Messages(RUX_LOG_WARNING, ""));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Selected camera: Test Camera"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Camera test started"), 1u);
    double share = 0;
    EXPECT_TRUE(RuxTestWaitFor([&] { return (share = CameraShare(colour)) > 0.25; })) << share;
    Camera(1);
    ASSERT_TRUE(RuxTestWaitFor([&] { return ReportsSince(from).size() == 2; }));
    EXPECT_EQ(ReportsSince(from)[1], (std::vector<uint32_t>{3, 1, 1}));
    EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                        "Request to test camera when camera test is already ongoing. Restarting "
                        "the current test"),
              1u);
    EXPECT_TRUE(RuxTestWaitFor([&] { return (share = CameraShare(colour)) > 0.25; })) << share;

    ASSERT_TRUE(JoinAndWait()) << ::testing::PrintToString(conference_->Events());
    EXPECT_EQ(ReportsSince(from),
              (std::vector<std::vector<uint32_t> >{
                  {3, 1, 1}, {3, 1, 1}, {3, 2, 1}, {NABRO_CLIENT_OUT_EVENT_JOINING}}));
    EXPECT_FALSE(logic()->cameraTestRunning.load());
    ASSERT_TRUE(LeaveAndWait());
}

// A call's join and leave with a camera: the routine steps of its devices and media (the camera's
// name and video mode, the participant detached, the bandwidth without a limit, the media's start
// and stop, the connect callback, the names shown, the clean-up) are each logged at DEBUG and not
// at INFO; the camera the call took and the call's own steps stay at INFO.
TEST_F(AppLogicTonesCameraTest, ACallLogsItsRoutineStepsAtDebug)
{
    LogCapture log;
    ASSERT_TRUE(JoinAndWait()) << ::testing::PrintToString(conference_->Events());
    ASSERT_TRUE(LeaveAndWait());
    ASSERT_TRUE(RuxTestWaitFor([&] { return log.Count(RUX_LOG_DEBUG, "StopMedia Exit") > 0; }));
    const bool names = logic()->configuration &&
                       AppConfigurationIsShowConfParticipantNameEnabled(logic()->configuration);
    const std::string shown = std::string("Display name is tuned ") + (names ? "on" : "off");
    for (const char* line :
         {"Camera Name: |Test Camera|", "User selected video mode: Best Quality",
          "Detaching AppParticipant",
          "Portal user group configuration has default send (100000000) and recv (100000000) "
          "bandwidth setting.",
          "StartMedia Entry", "   The renderer is started", "StartMedia Exit",
          "got connect callback", shown.c_str(), "StopMedia Entry", "StopMedia Exit"})
    {
        EXPECT_GE(log.Count(RUX_LOG_DEBUG, line), 1u) << line;
        EXPECT_EQ(log.Count(RUX_LOG_INFO, line), 0u) << line;
    }
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Selected camera: Test Camera"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Now in conference"), 1u);
}

// GET_WINDOWS_AND_DESKTOPS on an X server of two screens: the desktop part after the desktop
// program's window part holds both screens as Xlib reads them (the first one primary), the window
// part stays as the caller left it; a record below the size answers 2 untouched.
TEST(AppLogicInfoScreensTest, WindowsAndDesktopsHoldBothScreensOfTheXServer)
{
    RuxTestXServer server({{1280, 1024, 24}, {1024, 768, 24}});
    ASSERT_TRUE(server.Running());
    // A sound server of the test's own: the framework's audio would wait for one otherwise.
    RuxTestPulseServer pulse({"module-null-sink sink_name=screensink"});
    ASSERT_TRUE(pulse.Start());
    ASSERT_TRUE(RuxAppFrameworkInitialize());
    {
        AppLogicTestCore core;
        ASSERT_TRUE(core.Start("screens-endpoint"));
        std::vector<uint8_t> record(kAppWindowsAndDesktopsRecordSize, 0xAB);
        EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS, record.data(),
                                       record.size() - 1, core.logic()),
                  2u);
        EXPECT_EQ(record, std::vector<uint8_t>(record.size(), 0xAB));
        ASSERT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS, record.data(),
                                       record.size(), core.logic()),
                  0u);
        EXPECT_EQ(
            std::vector<uint8_t>(record.begin(), record.begin() + kAppWindowsAndDesktopsWindowPart),
            std::vector<uint8_t>(kAppWindowsAndDesktopsWindowPart, 0xAB));
        AppWindowsAndDesktopsDesktops desktops{};
        const size_t room = record.size() - kAppWindowsAndDesktopsWindowPart;
        memcpy(&desktops, record.data() + kAppWindowsAndDesktopsWindowPart,
               std::min(room, sizeof desktops));
        ASSERT_EQ(desktops.count, 2u);
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        ASSERT_EQ(ScreenCount(display), 2);
        for (int i = 0; i < 2; ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_STREQ(desktops.ids[i], (std::to_string(i) + ":0").c_str());
            EXPECT_EQ(desktops.rects[i].x, 0);
            EXPECT_EQ(desktops.rects[i].y, 0);
            EXPECT_EQ(desktops.rects[i].width, DisplayWidth(display, i));
            EXPECT_EQ(desktops.rects[i].height, DisplayHeight(display, i));
            EXPECT_EQ(desktops.dpi[i].primary, i == 0 ? 1u : 0u);
            EXPECT_GT(desktops.dpi[i].horizontal, 0);
        }
        XCloseDisplay(display);
        core.Stop();
        core.Destruct();
    }
    RuxAppFrameworkUninitialize();
}
}  // namespace
#endif
