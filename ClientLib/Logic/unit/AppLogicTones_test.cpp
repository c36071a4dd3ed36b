// Sounds, tones and pre-call tests against the device and framework stand-ins: the frames the
// players queue on the stand-in speakers' streams with their capture times (on the test clock),
// the speakers they choose, their end through SOUND_PLAYED, the pre-call test reports, and the
// media-watch in-events.

#include "AppLogicTones.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppConfiguration.h"
#include "AppFakeAudio.h"
#include "AppFakeDevices.h"
#include "AppFakeFramework.h"
#include "AppLogicAppObj.h"
#include "AppLogicAudio.h"
#include "AppLogicCall.h"
#include "AppLogicInternal.h"
#include "AppLogicTestCore.h"
#include "NabroClientCodes.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"
#include "RuxTestPath.h"

namespace
{
constexpr uint32_t kTonesSoundPlayed = NABRO_CLIENT_PRIVATE_OUT_EVENT_SOUND_FINISHED;
constexpr uint32_t kTonesPrecallResult = NABRO_CLIENT_OUT_EVENT_PRECALL_TEST_CAMERA_RESULT;
// One frame is 640 samples, at 16000 samples a second 40 ms, so one AdvanceMilliseconds(40) on the
// test clock is worth exactly one frame. Frame size, this constant and the steps of 40 in the
// tests have to change together.
constexpr RuxTime kTonesFrameNs = 40'000'000;
// Only the addresses of these blocks matter: they give three distinct, aligned, non-null pointers
// that the tests compare or pass on but do not read through.
alignas(8) uint8_t g_tonesTokens[3][8];

// A file that cannot be opened yields an empty vector, not an error. The players get only the
// address of the bytes, so the caller has to keep the vector alive and unchanged until
// SOUND_PLAYED hands that address back.
std::vector<uint8_t> TonesImage(const std::string& name)
{
    std::ifstream in(RuxTestPath(APP_LOGIC_SOUND_IMAGES) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Collects the function name of every ERROR record.
class TonesErrorFunctions
{
public:
    TonesErrorFunctions()
    {
        // The listener carries this object's address as its data, and Callback finds its way back
        // through it, so the object has to stay where it is while it is registered. It is
        // registered last, when it is built and its level is set.
        RuxLogListenerConstruct(&listener_, &TonesErrorFunctions::Callback, this,
                                RuxAllocatorGetDefault());
        RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener_, "error", false);
        RuxLogAddListener(&listener_);
    }
    ~TonesErrorFunctions()
    {
        // Taken off the log before it is destructed; in the other order a record logged in between
        // could reach a destructed listener.
        RuxLogRemoveListener(&listener_);
        RuxLogListenerDestruct(&listener_);
    }
    // Hands over what was collected and leaves the list to the next caller. The returned vector is
    // built before the guard lets go, so a record arriving from another thread meanwhile cannot
    // touch the list half moved.
    std::vector<std::pair<std::string, std::string>> Take()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return std::move(records_);
    }

private:
    // Runs on whichever thread logs the error, hence the lock. Name and message are copied into
    // strings, so the list does not depend on the record once the callback has returned.
    static void Callback(RuxLogListener* listener, const RuxLogRecord* record)
    {
        auto* self = static_cast<TonesErrorFunctions*>(RuxLogListenerGetData(listener));
        std::lock_guard<std::mutex> guard(self->lock_);
        self->records_.emplace_back(record->function, record->message);
    }
    RuxLogListener listener_;
    std::mutex lock_;
    std::vector<std::pair<std::string, std::string>> records_;
};

// Each test builds its core with Build, after the process-wide fakes were reset, and drives it by
// posted GUI events, the call state and the clock. Sound images are locals of the test body and
// are gone before TearDown runs, so a test waits for its player to end before it returns.
class AppLogicTonesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppFakeDevices().Reset();
        AppFakeMedia().Reset();
    }
    void TearDown() override
    {
        if (core_)
        {
            // Two conditions keep a player going: a tone follows the call state, the speaker test
            // follows its stop request. Both are set because a test that failed early may have
            // left either kind running.
            core_->logic()->callState = APP_STATE_IDLE;
            core_->logic()->speakerTestStopRequested = true;
            // On the test clock a player sleeps until the clock is moved, so waiting alone would
            // not end it. The loop gives it up to 100 frames, 4 s of test time, and stops as soon
            // as the busy flag drops. On the real clock there is nothing to drive and the wait
            // below is enough.
            if (core_->clock())
                for (int i = 0; i < 100 && core_->logic()->soundThreadBusy.load(); ++i)
                {
                    core_->clock()->AdvanceMilliseconds(40);
                    RuxTestWaitFor([&] { return !core_->logic()->soundThreadBusy.load(); }, 20);
                }
            EXPECT_TRUE(RuxTestWaitFor([&] { return !core_->logic()->soundThreadBusy.load(); }));
            // The event thread goes first, so that no handler is using the framework object when
            // its pointer is cleared. The pointer is cleared before the core is destroyed, because
            // the object belongs to the fixture and not to the core.
            core_->StopEvents();
            core_->logic()->appFramework = nullptr;
        }
        core_.reset();
        AppFakeDevices().Reset();
        AppFakeMedia().Reset();
    }
    // The devices are set before the core is made, so it finds them from the start. With testClock
    // false the core has no test clock, and clock() must not be used. Start-up is checked with
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    AppLogic* Build(const std::vector<std::string>& speakers, bool testClock = true)
    {
        AppFakeDevices().SetDevices(AppFakeDeviceType::Speaker, speakers);
        AppFakeDevices().SetDevices(AppFakeDeviceType::Camera, {"Cam A"});
        AppFakeDevices().SetDevices(AppFakeDeviceType::Microphone, {"Mic A"});
        AppLogicTestCore::Options options;
        options.withTestClock = testClock;
        core_ = std::make_unique<AppLogicTestCore>(options);
        EXPECT_TRUE(core_->StartEvents());
        return core_->logic();
    }
    // A framework object of stand-in tokens; the renderer's speaker is the stand-in's.
    void WithFramework()
    {
        // Build must have run, since logic() goes through core_. The core holds a plain pointer to
        // this object; app_ stays the owner, and TearDown takes the pointer back.
        app_ = std::make_unique<RuxAppObj>();
        app_->appCapturer = reinterpret_cast<RuxAppCapturer*>(g_tonesTokens[0]);
        app_->appRenderer = reinterpret_cast<RuxAppRenderer*>(g_tonesTokens[1]);
        app_->localParticipant = reinterpret_cast<RuxLocalParticipant*>(g_tonesTokens[2]);
        logic()->appFramework = app_.get();
    }
    AppLogic* logic() { return core_->logic(); }
    RuxTestClock& clock() { return *core_->clock(); }
    // The payload is the pointer itself, 8 bytes, and not the image it points to. A null image is
    // therefore still a full payload, with the value 0.
    void Post(uint32_t event, const void* image)
    {
        core_->PostGuiEvent(event, &image, sizeof(image));
    }
    void PostAction(uint32_t event, uint32_t action)
    {
        core_->PostGuiEvent(event, &action, sizeof(action));
    }
    size_t Frames() { return AppFakeDevices().QueuedFrames().size(); }
    // Returns once the event thread handled everything posted before.
    void Drain()
    {
        // The capture is set up before the marker event is posted, so the marker's line cannot be
        // missed, and a new capture for each call keeps the expected count at one however often
        // Drain runs. It is needed before checking that an event did nothing, when there is no
        // result to wait for.
        LogCapture log("info");
        core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_SETUP_CAMERA);
        ASSERT_TRUE(RuxTestWaitFor(
            [&] {
                return log.Count(RUX_LOG_INFO, "Received NABRO_CLIENT_IN_EVENT_SETUP_CAMERA") == 1;
            }));
    }
    // Advances the clock a frame at a time until n frames were queued in all.
    void PlayFrames(size_t n)
    {
        // n is the total since the last reset, not a number to add: with one frame queued,
        // PlayFrames(30) advances 29 times. Waiting for the new frame after each step keeps the
        // player from falling behind the clock, so each frame belongs to one known clock reading.
        while (Frames() < n)
        {
            const size_t before = Frames();
            clock().AdvanceMilliseconds(40);
            ASSERT_TRUE(RuxTestWaitFor([&] { return Frames() > before; })) << before;
        }
    }
    // The addresses SOUND_PLAYED handed back, in order.
    std::vector<uint64_t> Played()
    {
        std::vector<uint64_t> out;
        // Only payloads of exactly 8 bytes count, so an event of another size shows up as a
        // missing entry. The address is copied out with memcpy because a byte buffer need not be
        // aligned for a 64-bit read.
        for (const AppLogicRecordedEvent& e : core_->recorder().Events())
            if (e.number == kTonesSoundPlayed && e.payload.size() == 8)
            {
                uint64_t address;
                memcpy(&address, e.payload.data(), 8);
                out.push_back(address);
            }
        return out;
    }
    std::vector<std::vector<uint32_t>> Reports()
    {
        std::vector<std::vector<uint32_t>> out;
        // The three words are the device (1 speaker, 2 microphone, 3 camera), the action asked for
        // (1 start, 2 stop) and the result (1 done, 2 refused). A refused camera stop is thus {3,
        // 2, 2}. The list grows over the whole test.
        for (const AppLogicRecordedEvent& e : core_->recorder().Events())
            if (e.number == kTonesPrecallResult && e.payload.size() == 12)
            {
                std::vector<uint32_t> words(3);
                memcpy(words.data(), e.payload.data(), 12);
                out.push_back(words);
            }
        return out;
    }
    // Ends the current state and waits for the player's SOUND_PLAYED.
    void EndPlayer(uint32_t nextState, size_t playedBefore)
    {
        // nextState has to be one in which the running tone ends; otherwise the five frames pass
        // and the count check below fails. The player notices the change only when it wakes from
        // its frame wait, so the clock has to be moved as well.
        logic()->callState = nextState;
        for (int i = 0; i < 5 && Played().size() == playedBefore; ++i)
        {
            clock().AdvanceMilliseconds(40);
            RuxTestWaitFor([&] { return Played().size() > playedBefore; }, 200);
        }
        // Exactly one more: a sound handed back twice fails here just as one not handed back does.
        ASSERT_EQ(Played().size(), playedBefore + 1);
        // SOUND_PLAYED can be recorded while the busy flag is still set, and a sound posted in
        // that gap would be refused. Waiting here lets the caller post the next one directly.
        EXPECT_TRUE(RuxTestWaitFor([&] { return !logic()->soundThreadBusy.load(); }));
    }
    static uint64_t Address(const std::vector<uint8_t>& image)
    {
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(image.data()));
    }

    std::unique_ptr<AppLogicTestCore> core_;
    // By member order alone this would be destroyed before core_, whose logic points to it.
    // TearDown resets core_ explicitly first, so the core does not outlive the object.
    std::unique_ptr<RuxAppObj> app_;
};

TEST_F(AppLogicTonesTest, RingToneFramesLeaveOnTheAbsoluteScheduleAndRepeatUntilAnswered)
{
    // Two speakers, with the ringtone device second, so that simply taking the first one would
    // fail the test.
    Build({"Speakers", "Ring Out"});
    AppConfigurationSetRingtoneDeviceName(core_->configuration(), "Ring Out");
    // 16000 data bytes: 12 whole frames and 640 bytes that are never played.
    const std::vector<uint8_t> tone = TonesImage("tone440_05.wav");
    ASSERT_FALSE(tone.empty());
    LogCapture log("info");
    logic()->callState = APP_STATE_ANSWERING;
    // The test clock stands still between advances, so this reading is also the player's starting
    // time. The first frame is queued without any advance; the other 29 need one each.
    const RuxTime start = clock().Now();
    Post(NABRO_CLIENT_IN_EVENT_PLAY_RINGTONE, tone.data());
    ASSERT_TRUE(RuxTestWaitFor([&] { return Frames() == 1; }));
    PlayFrames(30);
    const auto frames = AppFakeDevices().QueuedFrames();
    ASSERT_EQ(frames.size(), 30u);
    AppSoundClip clip{};
    clip.image = tone.data();
    // The test finds the samples with the same parser the player uses, so the comparison does not
    // depend on where the data lies in the file.
    ASSERT_EQ(ParseWaveSound(&clip), APP_WAVE_PARSED);
    const auto* samples = reinterpret_cast<const int16_t*>(clip.samples);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].speaker, "Ring Out");
        EXPECT_EQ(frames[i].samples, 640u);
        EXPECT_EQ(frames[i].sampleRate, 16000u);
        // Times are counted from the start and not from the frame before, so they cannot drift:
        // frame 0 carries start + 40 ms and frame 29 start + 1200 ms. The wrap from frame 11 to
        // frame 12 must not add a gap.
        EXPECT_EQ(frames[i].captureTime, start + static_cast<RuxTime>(i + 1) * kTonesFrameNs);
        // Each pass starts again at the clip's first sample.
        EXPECT_EQ(frames[i].firstSample, samples[(i % 12) * 640]);
    }
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "About to PlayRingtone on Ring Out"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Using Ring Out to play ringtone"), 1u);
    // A second tone while this one plays is refused.
    Post(NABRO_CLIENT_IN_EVENT_PLAY_RINGTONE, tone.data());
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return log.Count(RUX_LOG_WARNING, "Play Sound Thread created and busy!") == 1; }));
    // Answering stops it within the frame.
    logic()->callState = APP_STATE_ACCEPTED;
    // One advance wakes the player from its frame wait. It sees the new state and ends without
    // queueing again, which is why the count below is still 30.
    clock().AdvanceMilliseconds(40);
    ASSERT_TRUE(RuxTestWaitFor([&] { return Played().size() == 1; }));
    EXPECT_EQ(Played()[0], Address(tone));
    EXPECT_EQ(Frames(), 30u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Stopped Ring Out after play ringtone"), 1u);
    EXPECT_EQ(AppFakeDevices().LiveStreams(), 0u);
    // The device is started once for all passes; starting it again at each repeat would give three
    // here, as 30 frames reach into the third pass.
    EXPECT_EQ(AppFakeDevices().recorder.Count("RuxAudioPlaybackDeviceStart"), 1u);
    EXPECT_TRUE(RuxTestWaitFor([&] { return !logic()->soundThreadBusy.load(); }));
    EXPECT_FALSE(logic()->toneOnCallSpeaker.load());
}

TEST_F(AppLogicTonesTest, CallingToneTakesTheSystemDefaultWhenTheRingtoneDeviceIsAbsent)
{
    Build({"Speakers", "Headset"});
    // No speaker has this name, so the choice falls to the system default. That default is set to
    // index 1, "Headset", so a fallback to the first speaker would be noticed.
    AppConfigurationSetRingtoneDeviceName(core_->configuration(), "Gone");
    AppFakeDevices().SetOsDefaultSpeaker(1);
    const std::vector<uint8_t> tone = TonesImage("clip2000.wav");  // one frame per pass
    LogCapture log("info");
    logic()->callState = APP_STATE_WAIT_CALLING;
    const RuxTime start = clock().Now();
    Post(NABRO_CLIENT_IN_EVENT_PLAY_CALLING_TONE, tone.data());
    ASSERT_TRUE(RuxTestWaitFor([&] { return Frames() == 1; }));
    PlayFrames(3);
    // The tone belongs to both calling states and must run on through the change: frames 4 to 6
    // are queued after it, on the same schedule as the first three.
    logic()->callState = APP_STATE_CALLING;
    PlayFrames(6);
    const auto frames = AppFakeDevices().QueuedFrames();
    for (size_t i = 0; i < frames.size(); ++i)
    {
        EXPECT_EQ(frames[i].speaker, "Headset");
        EXPECT_EQ(frames[i].captureTime, start + static_cast<RuxTime>(i + 1) * kTonesFrameNs);
    }
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "About to Callingtone on DEFAULT"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Using Headset to play Callingtone"), 1u);
    EndPlayer(APP_STATE_ACCEPTED, 0);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Stopped Headset after play Callingtone"), 1u);
}

TEST_F(AppLogicTonesTest, TonesWithNothingToPlay)
{
    Build({"Speakers"});
    AppFakeDevices().SetOsDefaultSpeaker(0);
    const std::vector<uint8_t> noRiff = TonesImage("no_riff.wav");
    const std::vector<uint8_t> shortClip = TonesImage("clip1279.wav");
    LogCapture log("info");
    logic()->callState = APP_STATE_ANSWERING;
    // Not a WAVE image: no speaker is even looked for; the player ends at once.
    Post(NABRO_CLIENT_IN_EVENT_PLAY_RINGTONE, noRiff.data());
    ASSERT_TRUE(RuxTestWaitFor([&] { return Played().size() == 1; }));
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "About to PlayRingtone"), 0u);
    ASSERT_TRUE(RuxTestWaitFor([&] { return !logic()->soundThreadBusy.load(); }));
    // A null image is no image either.
    Post(NABRO_CLIENT_IN_EVENT_PLAY_RINGTONE, nullptr);
    ASSERT_TRUE(RuxTestWaitFor([&] { return Played().size() == 2; }));
    EXPECT_EQ(Played()[1], 0u);
    // A player that has handed its sound back may still hold the busy flag. Without this wait the
    // next tone could be refused and the count of played sounds would stay at two.
    ASSERT_TRUE(RuxTestWaitFor([&] { return !logic()->soundThreadBusy.load(); }));
    // Less than one frame: nothing queued, a frame's wait per pass until the state ends.
    Post(NABRO_CLIENT_IN_EVENT_PLAY_RINGTONE, shortClip.data());
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return log.Count(RUX_LOG_INFO, "Using Speakers to play ringtone") == 1; }));
    for (int i = 0; i < 10; ++i)
    {
        // No frame is queued that PlayFrames could wait for, so each round waits on the clock
        // itself before moving it.
        ASSERT_TRUE(clock().WaitForIdle(1));
        clock().AdvanceMilliseconds(40);
    }
    EXPECT_EQ(Frames(), 0u);
    // The short clip does not end by itself: all ten passes went by without a frame, and only
    // leaving the answering state brings the third SOUND_PLAYED.
    EndPlayer(APP_STATE_IDLE, 2);
    EXPECT_EQ(Played()[2], Address(shortClip));
}

// On the real clock: a clip shorter than a frame must not spin while the phone rings.
TEST_F(AppLogicTonesTest, AShortRingToneWaitsWithoutSpinning)
{
    Build({"Speakers"}, false);
    const std::vector<uint8_t> shortClip = TonesImage("clip1279.wav");
    logic()->callState = APP_STATE_ANSWERING;
    rusage before{}, after{};
    // RUSAGE_SELF adds up the processor time of all threads in the process, so the player's share
    // is included although the test thread only sleeps.
    getrusage(RUSAGE_SELF, &before);
    Post(NABRO_CLIENT_IN_EVENT_PLAY_RINGTONE, shortClip.data());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    getrusage(RUSAGE_SELF, &after);
    logic()->callState = APP_STATE_IDLE;
    ASSERT_TRUE(RuxTestWaitFor([&] { return Played().size() == 1; }));
    auto seconds = [](const rusage& r) {
        return r.ru_utime.tv_sec + r.ru_stime.tv_sec +
               (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    // A loop without a wait would use close to 2 s of processor time in the 2 s slept. The limit
    // of 0.2 s is a tenth of one processor and leaves room for the other threads.
    EXPECT_LT(seconds(after) - seconds(before), 0.2);
    EXPECT_EQ(Frames(), 0u);
}

TEST_F(AppLogicTonesTest, ARingToneOnTheCallSpeakerInUseLeavesItRunning)
{
    Build({"Speakers", "Ring Out"});
    AppConfigurationSetRingtoneDeviceName(core_->configuration(), "Speakers");
    // The selected speaker is stored with a device id after its name, the ringtone device by name
    // alone. Both have to lead to the same speaker for the tone to count as playing on the call's
    // device.
    AppConfigurationSetSelectedSpeaker(core_->configuration(), "Speakers:DevId=Speakers");
    const std::vector<uint8_t> tone = TonesImage("clip2000.wav");
    LogCapture log("info");
    logic()->callState = APP_STATE_ANSWERING;
    // Set before the tone is posted, as the call's audio would have it. When the tone ends, this
    // is what makes the player leave the device running: no Stop is recorded, and a log line says
    // why.
    logic()->speakerInUseForAudio = true;
    Post(NABRO_CLIENT_IN_EVENT_PLAY_RINGTONE, tone.data());
    ASSERT_TRUE(RuxTestWaitFor([&] { return Frames() == 1; }));
    EXPECT_TRUE(logic()->toneOnCallSpeaker.load());
    EndPlayer(APP_STATE_ACCEPTED, 0);
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO,
                  "Speaker Speakers is not stopped after play ringtone as it is used for audio"),
        1u);
    EXPECT_EQ(AppFakeDevices().recorder.Count("RuxAudioPlaybackDeviceStop"), 0u);
    // The flag holds only while the tone plays. It was true at the first frame and has to be clear
    // again once the player has ended.
    EXPECT_FALSE(logic()->toneOnCallSpeaker.load());
}

TEST_F(AppLogicTonesTest, ASpeakerThatGoesAwayEndsTheTone)
{
    Build({"Speakers"});
    AppFakeDevices().SetOsDefaultSpeaker(0);
    const std::vector<uint8_t> tone = TonesImage("tone440_05.wav");
    LogCapture log("info");
    logic()->callState = APP_STATE_ANSWERING;
    Post(NABRO_CLIENT_IN_EVENT_PLAY_RINGTONE, tone.data());
    ASSERT_TRUE(RuxTestWaitFor([&] { return Frames() == 1; }));
    // The streams go away between two frames while the call state still asks for the tone. The
    // player finds out at its next step and ends by itself, so one frame stays the total and
    // SOUND_PLAYED still comes.
    AppFakeDevices().DisconnectStreams();
    clock().AdvanceMilliseconds(40);
    ASSERT_TRUE(RuxTestWaitFor([&] { return Played().size() == 1; }));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Audio player is disconnected while playing ringing tone."),
              1u);
    EXPECT_EQ(Frames(), 1u);
    // The stopped stream is taken off its speaker all the same.
    EXPECT_EQ(AppFakeDevices().LiveStreams(), 0u);
}

TEST_F(AppLogicTonesTest, ConferenceSoundPlaysOnceOnTheCallSpeaker)
{
    Build({"Speakers"});
    WithFramework();
    // A conference sound goes to the speaker the renderer holds, not to one picked as for ring
    // tones, so the fake renderer is given the first speaker.
    AppFakeMedia().speaker = static_cast<RuxAudioPlaybackDevice*>(
        AppFakeDevices().LiveDevice(AppFakeDeviceType::Speaker, 0));
    const std::vector<uint8_t> tone = TonesImage("tone1k_2.wav");  // 64000 bytes: 50 frames
    const std::vector<uint8_t> stereo = TonesImage("stereo.wav");
    const std::vector<uint8_t> eightBit = TonesImage("eightbit.wav");
    LogCapture log("debug");
    // Outside a joined call the row does nothing.
    logic()->callState = APP_STATE_JOINING;
    Post(NABRO_CLIENT_IN_EVENT_PLAY_SOUND, tone.data());
    // The refused sound leaves no event to wait for. Without the drain the busy flag could be
    // read, or the state changed to joined, before the handler had run.
    Drain();
    EXPECT_FALSE(logic()->soundThreadBusy.load());
    logic()->callState = APP_STATE_JOINED;
    Post(NABRO_CLIENT_IN_EVENT_PLAY_SOUND, tone.data());
    ASSERT_TRUE(RuxTestWaitFor([&] { return Frames() == 1; }));
    PlayFrames(50);
    // After its last frame the player may still be waiting on the clock, so one more frame's time
    // is given before SOUND_PLAYED is expected.
    clock().AdvanceMilliseconds(40);
    ASSERT_TRUE(RuxTestWaitFor([&] { return Played().size() == 1; }));
    EXPECT_EQ(Played()[0], Address(tone));
    const auto frames = AppFakeDevices().QueuedFrames();
    ASSERT_EQ(frames.size(), 50u);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        EXPECT_EQ(frames[i].speaker, "Speakers");
        // These capture times count from zero, unlike the tones, which add the clock reading and
        // one frame: frame 0 carries 0 and frame 49 carries 1960 ms.
        EXPECT_EQ(frames[i].captureTime, static_cast<RuxTime>(i) * kTonesFrameNs);
    }
    // The call's speaker keeps running; only the sound's stream went.
    EXPECT_EQ(AppFakeDevices().LiveStreams(), 0u);
    EXPECT_EQ(AppFakeDevices().recorder.Count("RuxAudioPlaybackDeviceStop"), 0u);
    ASSERT_TRUE(RuxTestWaitFor([&] { return !logic()->soundThreadBusy.load(); }));
    // Stereo and 8-bit sounds play nothing and are still handed back.
    for (const auto* image : {&stereo, &eightBit})
    {
        const size_t before = Played().size();
        Post(NABRO_CLIENT_IN_EVENT_PLAY_SOUND, image->data());
        // The clock is not moved here: a sound in a format that is not played has to come back
        // without a single frame wait.
        ASSERT_TRUE(RuxTestWaitFor([&] { return Played().size() == before + 1; }));
        EXPECT_EQ(Played().back(), Address(*image));
        ASSERT_TRUE(RuxTestWaitFor([&] { return !logic()->soundThreadBusy.load(); }));
    }
    // A "fmt " body of 14 bytes at the image's very end: the reader takes it, the bits per
    // sample it lacks are not read from past the image (a heap block of its exact size).
    {
        const uint8_t bytes[] = {'R',  'I',  'F', 'F', 38, 0,    0, 0, 'W', 'A', 'V', 'E',
                                 'd',  'a',  't', 'a', 4,  0,    0, 0, 1,   2,   3,   4,
                                 'f',  'm',  't', ' ', 14, 0,    0, 0, 1,   0,   1,   0,
                                 0x80, 0x3e, 0,   0,   0,  0x7d, 0, 0, 2,   0};
        static_assert(sizeof(bytes) == 8 + 38);
        std::unique_ptr<uint8_t[]> image(new uint8_t[sizeof(bytes)]);
        memcpy(image.get(), bytes, sizeof(bytes));
        AppSoundClip clip{};
        clip.image = image.get();
        // The parser accepts the image, so it is the player that has to turn it down. It does: the
        // sound is handed back, and the frame total stays at the 50 of the first sound.
        ASSERT_EQ(ParseWaveSound(&clip), APP_WAVE_PARSED);
        const size_t before = Played().size();
        Post(NABRO_CLIENT_IN_EVENT_PLAY_SOUND, image.get());
        ASSERT_TRUE(RuxTestWaitFor([&] { return Played().size() == before + 1; }));
        ASSERT_TRUE(RuxTestWaitFor([&] { return !logic()->soundThreadBusy.load(); }));
    }
    EXPECT_EQ(Frames(), 50u);
    // Busy and null sounds are answered at once by the handler.
    logic()->soundThreadBusy = true;
    OnGuiPlaySound(logic(), tone.data());
    logic()->soundThreadBusy = false;
    OnGuiPlaySound(logic(), nullptr);
    auto played = Played();
    // Four sounds went through a player: the tone, the stereo one, the 8-bit one and the one with
    // the short format block. Entries 4 and 5 are the busy and the null call; a null sound is
    // answered with address 0.
    ASSERT_EQ(played.size(), 6u);
    EXPECT_EQ(played[4], Address(tone));
    EXPECT_EQ(played[5], 0u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Play Sound Thread created and busy!"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Play Sound - null  data passed"), 1u);
}

TEST_F(AppLogicTonesTest, SpeakerTestPlaysUntilStoppedAndRefusesASecondStart)
{
    Build({"Speakers"});
    WithFramework();
    const std::vector<uint8_t> tone = TonesImage("clip2000.wav");
    LogCapture log("info");
    Post(NABRO_CLIENT_IN_EVENT_START_PRECALL_TEST_SPEAKER, tone.data());
    ASSERT_TRUE(RuxTestWaitFor([&] { return Frames() == 1; }));
    EXPECT_TRUE(logic()->speakerTestRunning.load());
    PlayFrames(4);
    for (const auto& frame : AppFakeDevices().QueuedFrames()) EXPECT_EQ(frame.speaker, "Speakers");
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Using Speakers to play sound until it is stopped"), 1u);
    // A tone is refused while the test's player runs.
    logic()->callState = APP_STATE_ANSWERING;
    Post(NABRO_CLIENT_IN_EVENT_PLAY_RINGTONE, tone.data());
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return log.Count(RUX_LOG_WARNING, "Play Sound Thread created and busy!") == 1; }));
    // Back to idle before the second start, so that its refusal comes from the running test and
    // not from the call state.
    logic()->callState = APP_STATE_IDLE;
    // The second start ends the running test and starts none.
    Post(NABRO_CLIENT_IN_EVENT_START_PRECALL_TEST_SPEAKER, tone.data());
    ASSERT_TRUE(RuxTestWaitFor([&] { return Reports().size() == 2; }));
    // The second start's report arrives before the clock moves, but the player ends only when it
    // wakes for its next frame.
    clock().AdvanceMilliseconds(40);
    ASSERT_TRUE(RuxTestWaitFor([&] { return Played().size() == 1; }));
    EXPECT_EQ(Reports(), (std::vector<std::vector<uint32_t>>{{1, 1, 1}, {1, 1, 2}}));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Stopped Speakers after playing sound in idle state"), 1u);
    EXPECT_FALSE(logic()->speakerTestRunning.load());
    ASSERT_TRUE(RuxTestWaitFor([&] { return !logic()->soundThreadBusy.load(); }));
    // The request has to be gone once the player has ended; if it stayed set, it could stop the
    // next speaker test right after its start.
    EXPECT_FALSE(logic()->speakerTestStopRequested.load());
    // Start, stop, and a stop with no test.
    Post(NABRO_CLIENT_IN_EVENT_START_PRECALL_TEST_SPEAKER, tone.data());
    ASSERT_TRUE(RuxTestWaitFor([&] { return Reports().size() == 3; }));
    core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_STOP_PRECALL_TEST_SPEAKER);
    ASSERT_TRUE(RuxTestWaitFor([&] { return Reports().size() == 4; }));
    clock().AdvanceMilliseconds(40);
    // Waiting for the player to hand its sound back makes sure that the stop posted next finds no
    // test. That one reports {1, 2, 2}, whereas the stop of the running test reports {1, 2, 1}.
    ASSERT_TRUE(RuxTestWaitFor([&] { return Played().size() == 2; }));
    core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_STOP_PRECALL_TEST_SPEAKER);
    ASSERT_TRUE(RuxTestWaitFor([&] { return Reports().size() == 5; }));
    EXPECT_EQ(Reports(), (std::vector<std::vector<uint32_t>>{
                             {1, 1, 1}, {1, 1, 2}, {1, 1, 1}, {1, 2, 1}, {1, 2, 2}}));
    EXPECT_GE(AppFakeMedia().recorder.Count("RuxAppRendererSetSpeakers"), 2u);
}

TEST_F(AppLogicTonesTest, SpeakerTestRefusals)
{
    Build({});
    WithFramework();
    const std::vector<uint8_t> tone = TonesImage("clip2000.wav");
    LogCapture log("info");
    Post(NABRO_CLIENT_IN_EVENT_START_PRECALL_TEST_SPEAKER, tone.data());
    Post(NABRO_CLIENT_IN_EVENT_START_PRECALL_TEST_SPEAKER, nullptr);
    // The first two starts have to be handled before the state changes; otherwise they could be
    // refused for the call state, and the warnings about the missing speaker and the null sound
    // would not appear.
    Drain();
    logic()->callState = APP_STATE_JOINED;
    Post(NABRO_CLIENT_IN_EVENT_START_PRECALL_TEST_SPEAKER, tone.data());
    ASSERT_TRUE(RuxTestWaitFor([&] { return Reports().size() == 3; }));
    // Three different reasons, no speaker, no sound and a joined call, give the same report. Only
    // the log tells them apart.
    EXPECT_EQ(Reports(), (std::vector<std::vector<uint32_t>>{{1, 1, 2}, {1, 1, 2}, {1, 1, 2}}));
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "No speaker is selected to play sound"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                        "Starting speaker for test is not allowed when soundData is null"),
              1u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                        "Ignoring the request to test speaker. Call state 6 is "
                        "not valid for this action"),
              1u);
    EXPECT_FALSE(logic()->soundThreadBusy.load());
    // A refused speaker test does not hand its image back: the report is the only answer, unlike a
    // refused conference sound, which gets SOUND_PLAYED at once.
    EXPECT_TRUE(Played().empty());
}

TEST_F(AppLogicTonesTest, CameraAndMicrophoneTestReports)
{
    Build({"Speakers"});
    WithFramework();
    // Build runs no device selection, so the selection flags and video preferences that the tests
    // depend on are set by hand.
    logic()->cameraSelected = true;
    logic()->micSelected = true;
    logic()->videoPreference = AppConfigurationGetVideoPreferences(core_->configuration());
    struct Row
    {
        uint32_t event;
        uint32_t action;
        uint32_t state;
        uint64_t window;
        // The rows build on each other and must keep their order. The fourth starts the camera
        // test, the fifth restarts it, the unknown action 3 leaves it running, and the seventh
        // stops it, which is allowed even in a joined call. The microphone rows follow the same
        // pattern, without a restart.
        std::vector<uint32_t> report;
    } rows[] = {
        {NABRO_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA, 2, APP_STATE_IDLE, 7, {3, 2, 2}},
        {NABRO_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA, 1, APP_STATE_IDLE, 0, {3, 1, 2}},
        {NABRO_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA, 1, APP_STATE_ANSWERING, 7, {3, 1, 2}},
        {NABRO_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA, 1, APP_STATE_IDLE, 7, {3, 1, 1}},
        {NABRO_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA, 1, APP_STATE_IDLE, 7, {3, 1, 1}},  // restart
        {NABRO_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA, 3, APP_STATE_IDLE, 7, {3, 3, 2}},
        {NABRO_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA, 2, APP_STATE_JOINED, 7, {3, 2, 1}},
        {NABRO_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE, 2, APP_STATE_IDLE, 7, {2, 2, 2}},
        {NABRO_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE, 1, APP_STATE_CALLING, 7, {2, 1, 2}},
        {NABRO_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE, 1, APP_STATE_IDLE, 7, {2, 1, 1}},
        {NABRO_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE, 3, APP_STATE_IDLE, 7, {2, 3, 2}},
        {NABRO_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE, 2, APP_STATE_IDLE, 7, {2, 2, 1}},
    };
    LogCapture log("info");
    size_t n = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(n);
        // State and window are read when the event is handled, so the next row may change them
        // only after this row's report has arrived.
        logic()->callState = row.state;
        logic()->guiWindow = row.window;
        PostAction(row.event, row.action);
        ASSERT_TRUE(RuxTestWaitFor([&] { return Reports().size() == n + 1; }));
        EXPECT_EQ(Reports()[n], row.report);
        ++n;
    }
    EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                        "Request to test camera when camera test is already "
                        "ongoing. Restarting the current test"),
              1u);
    // Two starts, the first and the restart, and two stops, the restart and the final one. The
    // refused rows must not reach the capturer, or these counts would grow.
    EXPECT_EQ(AppFakeMedia().recorder.Count("RuxAppCapturerStartPreview"), 2u);
    EXPECT_EQ(AppFakeMedia().recorder.Count("RuxAppCapturerStopPreview"), 2u);
    EXPECT_EQ(AppFakeMedia().recorder.Count("RuxAppRendererSetPreviewMode"), 2u);
    EXPECT_EQ(AppFakeMedia().recorder.Count("RuxAppCapturerStartMicrophoneTest"), 1u);
    EXPECT_EQ(AppFakeMedia().recorder.Count("RuxAppCapturerStopAudio"), 1u);
    EXPECT_FALSE(logic()->cameraTestRunning.load());
    EXPECT_FALSE(logic()->microphoneTestRunning.load());
}

// Outside a call the renderer is stopped, and a stopped renderer draws nothing: the camera test
// runs it (with the participant names as configured) while the self-view is shown and stops it
// again when the test ends while idle; a test stopped as a call begins leaves the renderer to the
// call.
TEST_F(AppLogicTonesTest, TheCameraTestRunsTheRendererWhileItShowsTheSelfView)
{
    Build({"Speakers"});
    WithFramework();
    logic()->cameraSelected = true;
    logic()->videoPreference = AppConfigurationGetVideoPreferences(core_->configuration());
    logic()->guiWindow = 7;
    AppFakeFrameworkEdit([](AppFakeFrameworkObjects& o, const void*) { o.running = false; },
                         nullptr);
    AppConfigurationSetShowConfParticipantName(core_->configuration(), true);
    ASSERT_TRUE(AppConfigurationIsShowConfParticipantNameEnabled(core_->configuration()));
    // Taken after the renderer was set to stopped, so the start and stop totals in the steps count
    // only what the camera test does.
    const AppFakeFrameworkObjects before = AppFakeFrameworkGetObjects();
    struct Step
    {
        uint32_t action;
        uint32_t state;  // the call state the action is taken in
        bool running;    // the renderer afterwards
        // Totals since the test began, not per step. The restart shows as one more of each, from 1
        // and 0 to 2 and 1; the last step, taken while joining, changes neither and leaves the
        // renderer running.
        int starts, stops;
    } steps[] = {
        {1, APP_STATE_IDLE, true, 1, 0},    {1, APP_STATE_IDLE, true, 2, 1},  // the restart
        {2, APP_STATE_IDLE, false, 2, 2},   {1, APP_STATE_IDLE, true, 3, 2},
        {2, APP_STATE_JOINING, true, 3, 2},
    };
    size_t n = 0;
    for (const Step& step : steps)
    {
        SCOPED_TRACE(n);
        logic()->callState = step.state;
        PostAction(NABRO_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA, step.action);
        ASSERT_TRUE(RuxTestWaitFor([&] { return Reports().size() == n + 1; }));
        EXPECT_EQ(Reports()[n], (std::vector<uint32_t>{3, step.action, 1}));
        const AppFakeFrameworkObjects o = AppFakeFrameworkGetObjects();
        EXPECT_EQ(o.running, step.running);
        EXPECT_EQ(o.starts - before.starts, step.starts);
        EXPECT_EQ(o.stops - before.stops, step.stops);
        if (step.running)
        {
            EXPECT_TRUE(o.showNames);
        }
        ++n;
    }
}

// Outside a call the pre-call tests use the call's levels: the speaker test plays at
// "Speaker Volume V01", the microphone test holds the master volume at its floor of 40 and puts
// back what it found when it stops.
TEST_F(AppLogicTonesTest, PrecallTestsUseTheCallVolumes)
{
    // The fixture does not reset the audio fake, so this test does it at both ends: here against
    // whatever an earlier test left, and at the end for the tests after it.
    AppFakeAudio::Get().Reset();
    Build({"Speakers"});
    WithFramework();
    app_->localParticipant = nullptr;  // idle: no call of any kind
    RuxAudioCapturer* mic = static_cast<RuxAudioCapturer*>(
        AppFakeDevices().LiveDevice(AppFakeDeviceType::Microphone, 0));
    ASSERT_NE(mic, nullptr);
    AppFakeMedia().microphone = mic;
    // One below the floor of 40, the highest level that still has to be raised. The test also
    // needs a value other than 40 to show later that the old level is put back.
    AppFakeAudio::Get().Change([&](AppFakeAudioState& s) { s.masterVolume[mic] = 39; });
    logic()->micSelected = true;
    SaveMicMasterVolume(logic());  // as the selection does when the microphone is chosen

    LogCapture log("info");
    PostAction(NABRO_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE, 1);
    ASSERT_TRUE(RuxTestWaitFor([&] { return Reports().size() == 1; }));
    EXPECT_EQ(Reports()[0], (std::vector<uint32_t>{2, 1, 1}));
    EXPECT_EQ(AppFakeAudio::Get().State().masterVolume[mic], 40u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "Changed microphone master volume of Mic A from 39 to "
                        "minimum required value (40)"),
              1u);
    PostAction(NABRO_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE, 2);
    ASSERT_TRUE(RuxTestWaitFor([&] { return Reports().size() == 2; }));
    EXPECT_EQ(Reports()[1], (std::vector<uint32_t>{2, 2, 1}));
    EXPECT_EQ(AppFakeAudio::Get().State().masterVolume[mic], 39u);
    EXPECT_FALSE(logic()->micMasterVolumeRaised.load());

    // 49151 of 65535 is 150 % of play-out on a speaker with the boost limit 200.
    ASSERT_TRUE(AppConfigurationSetSpeakerVolume(core_->configuration(), 49151));
    const std::vector<uint8_t> tone = TonesImage("clip2000.wav");
    Post(NABRO_CLIENT_IN_EVENT_START_PRECALL_TEST_SPEAKER, tone.data());
    ASSERT_TRUE(RuxTestWaitFor([&] { return Frames() == 1; }));
    // 49151 * 200 / 65535 is 149.999, so cutting off the fraction would give 149 and fail. The
    // gain is read after the first frame, when the player has its speaker set up.
    EXPECT_EQ(AppFakeAudio::Get().State().playbackGain, 150u);
    core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_STOP_PRECALL_TEST_SPEAKER);
    ASSERT_TRUE(RuxTestWaitFor([&] { return Reports().size() == 4; }));
    clock().AdvanceMilliseconds(40);
    ASSERT_TRUE(RuxTestWaitFor([&] { return Played().size() == 1; }));
    AppFakeAudio::Get().Reset();
}

TEST_F(AppLogicTonesTest, AJoinStopsRunningTestsWithReportsAndStopWithout)
{
    Build({"Speakers"});
    WithFramework();
    for (bool join : {true, false})
    {
        SCOPED_TRACE(join);
        logic()->cameraTestRunning = true;
        logic()->microphoneTestRunning = true;
        // The recorder keeps everything from the start of the test, so the second pass still sees
        // the reports of the first. Only those after this count belong to the call under test.
        const size_t before = Reports().size();
        if (join)
            AppLogicStopTestsForJoin(logic());
        else
            AppLogicStopTestsForStop(logic());
        // The stop functions are called on this thread and finish their work before they return,
        // so flags and reports are checked without a wait.
        EXPECT_FALSE(logic()->cameraTestRunning.load());
        EXPECT_FALSE(logic()->microphoneTestRunning.load());
        auto reports = Reports();
        reports.erase(reports.begin(), reports.begin() + static_cast<long>(before));
        if (join)
            EXPECT_EQ(reports, (std::vector<std::vector<uint32_t>>{{3, 2, 1}, {2, 2, 1}}));
        else
            EXPECT_TRUE(reports.empty());
    }
    // Without the framework object nothing stops, and the flags still end clear.
    logic()->appFramework = nullptr;
    // No player stands behind this flag. The stop fails for want of the framework object and logs
    // a warning, yet the flag is cleared, so a failed stop does not leave a test marked as
    // running.
    logic()->speakerTestRunning = true;
    LogCapture log("warning");
    AppLogicStopTestsForJoin(logic());
    EXPECT_FALSE(logic()->speakerTestRunning.load());
    EXPECT_EQ(
        log.Count(RUX_LOG_WARNING, "Stopping speaker test while joining to conference failed."),
        1u);
}

// The join thread stops the tests while the event thread starts and stops them, and a player
// reads the call state while it changes: every flag ends consistent, and under the thread
// sanitizer nothing races.
TEST_F(AppLogicTonesTest, TestsAndPlayersBesideAJoinThread)
{
    Build({"Speakers"});
    WithFramework();
    logic()->cameraSelected = true;
    logic()->micSelected = true;
    logic()->guiWindow = 7;
    logic()->videoPreference = AppConfigurationGetVideoPreferences(core_->configuration());
    const std::vector<uint8_t> tone = TonesImage("clip2000.wav");
    std::atomic<bool> joining{true};
    std::thread join(
        [&]
        {
            while (joining.load())
            {
                AppLogicStopTestsForJoin(logic());
                std::this_thread::yield();
            }
        });
    // In batches that the queue of 20 holds (a full queue retries on the test clock).
    for (int i = 0; i < 40; ++i)
    {
        // Even rounds start both tests and odd rounds stop them. Eight rounds post 16 events, and
        // with the drain's marker 17, which fits the queue of 20. A full queue would wait for a
        // clock that nobody is moving here.
        PostAction(NABRO_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA, 1 + i % 2);
        PostAction(NABRO_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE, 1 + i % 2);
        if (i % 8 == 7)
            Drain();
    }
    joining = false;
    join.join();
    // The last round, 39, posts stops and drains, so no start is left in the queue. This final
    // call comes after the other thread has been joined and settles the flags before they are
    // checked.
    AppLogicStopTestsForJoin(logic());
    EXPECT_FALSE(logic()->cameraTestRunning.load());
    EXPECT_FALSE(logic()->microphoneTestRunning.load());
    // A player and call-state changes from another thread.
    logic()->callState = APP_STATE_WAIT_CALLING;
    AppFakeDevices().SetOsDefaultSpeaker(0);
    Post(NABRO_CLIENT_IN_EVENT_PLAY_CALLING_TONE, tone.data());
    ASSERT_TRUE(RuxTestWaitFor([&] { return Frames() == 1; }));
    std::thread states(
        [&]
        {
            for (int i = 0; i < 200; ++i)
                logic()->callState = i % 2 ? APP_STATE_CALLING : APP_STATE_WAIT_CALLING;
        });
    // The clock moves on without waiting for frames, so the player keeps reading the call state
    // while the other thread flips it. Both states belong to the calling tone, so the player does
    // not end here.
    for (int i = 0; i < 10; ++i) clock().AdvanceMilliseconds(40);
    states.join();
    // Only after the state thread is joined: a late write from it could replace the idle state set
    // here, and the tone would go on.
    EndPlayer(APP_STATE_IDLE, 0);
}

// The core's stop ends the running tests without reports and joins the test's player.
TEST_F(AppLogicTonesTest, StopEndsRunningTestsWithoutReports)
{
    AppFakeDevices().SetDevices(AppFakeDeviceType::Speaker, {"Speakers"});
    AppFakeDevices().SetDevices(AppFakeDeviceType::Camera, {"Cam A"});
    AppFakeDevices().SetDevices(AppFakeDeviceType::Microphone, {"Mic A"});
    AppLogicTestCore::Options options;
    options.withTestClock = true;
    // A core of its own instead of Build, because this test needs the full Start and Stop and not
    // just the event thread. core_ stays empty, so TearDown only resets the fakes.
    AppLogicTestCore core(options);
    ASSERT_TRUE(core.Start());
    AppLogic* logic = core.logic();
    RuxAppObj app{};
    app.appCapturer = reinterpret_cast<RuxAppCapturer*>(g_tonesTokens[0]);
    app.appRenderer = reinterpret_cast<RuxAppRenderer*>(g_tonesTokens[1]);
    logic->appFramework = &app;
    const std::vector<uint8_t> tone = TonesImage("clip2000.wav");
    const void* image = tone.data();
    core.PostGuiEvent(NABRO_CLIENT_IN_EVENT_START_PRECALL_TEST_SPEAKER, &image, sizeof image);
    ASSERT_TRUE(RuxTestWaitFor([&] { return AppFakeDevices().QueuedFrames().size() == 1; }));
    // The start's own report follows the player's first frame.
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        { return core.recorder().Count(NABRO_CLIENT_OUT_EVENT_PRECALL_TEST_CAMERA_RESULT) == 1; }));
    // Set by hand, so no preview was started. Stop goes by the flag and still makes the one
    // StopPreview call counted below.
    logic->cameraTestRunning = true;
    const size_t reportsBefore =
        core.recorder().Count(NABRO_CLIENT_OUT_EVENT_PRECALL_TEST_CAMERA_RESULT);
    std::atomic<bool> stopped{false};
    // Stop waits for the test's player, and the player waits for the test clock. On this thread
    // the two would wait for each other, so stop gets its own thread while this one moves the
    // clock, for at most 200 frames.
    std::thread stopper(
        [&]
        {
            EXPECT_TRUE(core.Stop());
            stopped = true;
        });
    for (int i = 0; i < 200 && !stopped.load(); ++i)
    {
        core.clock()->AdvanceMilliseconds(40);
        RuxTestWaitFor([&] { return stopped.load(); }, 10);
    }
    stopper.join();
    EXPECT_FALSE(logic->cameraTestRunning.load());
    EXPECT_FALSE(logic->speakerTestRunning.load());
    EXPECT_FALSE(logic->soundThreadBuilt);
    EXPECT_EQ(core.recorder().Count(NABRO_CLIENT_OUT_EVENT_PRECALL_TEST_CAMERA_RESULT),
              reportsBefore);
    EXPECT_EQ(AppFakeMedia().recorder.Count("RuxAppCapturerStopPreview"), 1u);
    EXPECT_EQ(AppFakeDevices().LiveStreams(), 0u);
    // app is declared after core and is destroyed before it, so the core must not keep the
    // pointer.
    logic->appFramework = nullptr;
}

TEST_F(AppLogicTonesTest, WatchInEventsAreUnsupportedInEveryState)
{
    Build({"Speakers"});
    // Each event is paired with the function its error record must name, so two events wired to
    // each other's handlers would be noticed although all handlers log the same text.
    const std::pair<uint32_t, const char*> rows[] = {
        {NABRO_CLIENT_IN_EVENT_START_WATCH_VIDEO_SOURCE, "OnGuiStartWatch"},
        {NABRO_CLIENT_IN_EVENT_STOP_WATCH_VIDEO_SOURCE, "OnGuiStopWatch"},
        {NABRO_CLIENT_IN_EVENT_SET_DYNAMIC_WATCH_VIDEO_SOURCE, "OnGuiSetDynamicWatch"},
        {NABRO_CLIENT_IN_EVENT_START_WATCH_SELF_VIEW, "OnGuiStartWatchSelfView"},
        {NABRO_CLIENT_IN_EVENT_STOP_WATCH_SELF_VIEW, "OnGuiStopWatchSelfView"},
        {NABRO_CLIENT_IN_EVENT_SET_RENDERER_VISIBLE, "OnGuiSetVisible"},
        {NABRO_CLIENT_IN_EVENT_START_VIDEO_SEND, "OnGuiSendVideoStart"},
        {NABRO_CLIENT_IN_EVENT_STOP_VIDEO_SEND, "OnGuiSendVideoStop"},
        {NABRO_CLIENT_IN_EVENT_SEND_VIDEO_FRAME, "OnGuiSendVideoFrame"},
        {NABRO_CLIENT_IN_EVENT_START_AUDIO_SEND, "OnGuiSendAudioStart"},
        {NABRO_CLIENT_IN_EVENT_STOP_AUDIO_SEND, "OnGuiSendAudioStop"},
        {NABRO_CLIENT_IN_EVENT_SEND_AUDIO_FRAME, "OnGuiSendAudioFrame"},
    };
    const uint8_t big[600] = {1, 2, 3};
    for (uint32_t state :
         {APP_STATE_IDLE, APP_STATE_ANSWERING, APP_STATE_JOINED, APP_STATE_CLEANUP})
        for (size_t size : {size_t{0}, size_t{4}, sizeof big})
            for (const auto& [event, handler] : rows)
            {
                SCOPED_TRACE(std::string(handler) + " state " + std::to_string(state) + " size " +
                             std::to_string(size));
                logic()->callState = state;
                const size_t sent = core_->recorder().Events().size();
                // A new listener for each combination, in place before the event is posted: it
                // catches the record for certain, and exactly one is expected from each of the 144
                // combinations of 12 events, 4 states and 3 sizes.
                TonesErrorFunctions errors;
                LogCapture log("info");
                core_->PostGuiEvent(event, size ? big : nullptr, size);
                // Handled in order: once the next event's line is in, so is every line of this one.
                core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_SETUP_CAMERA);
                ASSERT_TRUE(RuxTestWaitFor(
                    [&] {
                        return log.Count(RUX_LOG_INFO,
                                         "Received NABRO_CLIENT_IN_EVENT_SETUP_CAMERA") == 1;
                    }));
                const auto seen = errors.Take();
                ASSERT_EQ(seen.size(), 1u);
                EXPECT_EQ(seen[0].first, handler);
                EXPECT_EQ(seen[0].second, "Unsupported function");
                // The refusal shows only in the log; the GUI gets no event for it.
                EXPECT_EQ(core_->recorder().Events().size(), sent);
            }
}

TEST_F(AppLogicTonesTest, TheWatchListIsEmptyAndTheFormatIsResetByEveryCall)
{
    Build({"Speakers"});
    EXPECT_EQ(logic()->watchedSourceCount, 0u);
    // The last argument may be null when only the presence of the source is asked for; the lookup
    // further down passes an entry and gets the stored values back.
    EXPECT_FALSE(LogicFindWatchedSource(logic(), "scip:a@127.0.0.1", nullptr));
    // An entry the list held would be found; the end of the call empties it.
    WatchedSourceEntry entry{};
    snprintf(entry.participantUri, sizeof entry.participantUri, "scip:a@127.0.0.1");
    entry.values[0] = 7;
    {
        // The list and its count are written under the mutex that guards them. The inner block
        // releases it before the lookup that follows.
        RuxMutexGuard guard(&logic()->sourceWatchDataMutex);
        logic()->watchedSources[0] = entry;
        logic()->watchedSourceCount = 1;
    }
    WatchedSourceEntry found{};
    EXPECT_TRUE(LogicFindWatchedSource(logic(), "scip:a@127.0.0.1", &found));
    EXPECT_EQ(found.values[0], 7u);
    // Read from the low byte up, 0x49 0x34 0x32 0x30 are the four letters of the name.
    uint32_t format = 0x30323449;  // "I420"
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_SET_WATCH_VIDEO_FRAME_FORMAT, &format,
                                   sizeof format, logic()),
              0u);
    EXPECT_EQ(logic()->watchFrameFormat, format);
    // One call empties the list and puts the format back to ARGB, so neither the sources nor a
    // format requested during one call carry over into the next.
    ClearConferenceStatus(logic());
    EXPECT_EQ(logic()->watchedSourceCount, 0u);
    EXPECT_FALSE(LogicFindWatchedSource(logic(), "scip:a@127.0.0.1", nullptr));
    EXPECT_EQ(logic()->watchFrameFormat, APP_LOGIC_WATCH_FORMAT_ARGB);
}
}  // namespace
