// Audio settings over the device, framework and audio stand-ins with the real selection manager
// and configuration store: volumes, the master-volume floor, capture start, mute with the server's
// mute, echo cancellation and gain control over every method, the two setting requests and the
// recommendations.

#include "AppLogicAudio.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "AppFakeAudio.h"
#include "AppFakeDevices.h"
#include "AppFakeFramework.h"
#include "AppLogicAppObj.h"
#include "AppLogicDevices.h"
#include "AppLogicFramework.h"
#include "AppLogicInternal.h"
#include "AppLogicMuteState.h"
#include "AppLogicNcap.h"
#include "AppLogicStatistics.h"
#include "AppLogicTestCore.h"
#include "NabroClientCodes.h"
#include "RuxLocalParticipant.h"
#include "RuxLogCapture.h"

namespace
{
using Lines = std::vector<std::string>;

// Only the name is set; the other script fields keep the defaults of AppFakeScriptedDevice. The
// name matters beyond identity, because the boost limit and the device recommendations are both
// looked up by it.
AppFakeScriptedDevice AudioTestDevice(const std::string& name)
{
    AppFakeScriptedDevice script;
    script.name = name;
    return script;
}

// The values are pasted in as they are, so several AudioTestValue results can simply be joined
// with + and passed as one string.
std::string AudioTestConfig(const std::string& values)
{
    return "<settings><values version=\"2.0\">" + values + "</values></settings>";
}

// Name and value go into the XML without escaping, so neither may contain characters such as & or
// < or a quotation mark.
std::string AudioTestValue(const std::string& name, const std::string& value)
{
    return "<value name=\"" + name + "\"><valueItem>" + value + "</valueItem></value>";
}

// Objects the framework stand-in only records.
alignas(8) uint8_t g_audioTestTokens[3][8];

class AppLogicAudioTest : public ::testing::Test
{
protected:
    void SetUp() override { ResetStandIns(); }
    void TearDown() override
    {
        Drop();
        ResetStandIns();
    }
    static void ResetStandIns()
    {
        AppFakeDevices().Reset();
        AppFakeMedia().Reset();
        AppFakeAudio::Get().Reset();
    }
    // May be called at any time and more than once: the flag guards the mutex, and the null check
    // guards the core. TearDown relies on this after a test that has already dropped its core
    // itself.
    void Drop()
    {
        // The mutex exists only if WithFramework was called with a participant, hence a flag of
        // its own instead of a test of local_, which stays set after a Drop. Clearing the flag
        // keeps a second Drop from destructing the same mutex twice.
        if (localBuilt_)
            RuxMutexDestruct(&local_->mutex);
        localBuilt_ = false;
        // The logic only borrows app_, which the fixture owns. The pointer is taken away before
        // the core is destroyed, so that its destructor does not work on the half-filled framework
        // object.
        if (core_)
            core_->logic()->appFramework = nullptr;
        core_.reset();
    }
    // Gives a fresh core with two microphones, of which only the first can be renamed, and one
    // speaker. It may be called several times in a test; whatever was stored, logged or recorded
    // before is gone afterwards, and WithFramework has to be called again.
    AppLogic* Build(const std::string& configXml = "", bool roomSystem = false,
                    const std::string& mic = "Mic A", const std::string& speaker = "Speakers")
    {
        Drop();
        ResetStandIns();
        // The devices are scripted before the core is constructed, so that they are there when it
        // comes up and WithFramework can fetch the live objects at index 0.
        AppFakeDevices().SetScriptedDevices(AppFakeDeviceType::Microphone,
                                            {AudioTestDevice(mic), AudioTestDevice("Mic B")});
        AppFakeDevices().SetScriptedDevices(AppFakeDeviceType::Speaker, {AudioTestDevice(speaker)});
        AppLogicTestCore::Options options;
        options.configXml = configXml;
        options.roomSystemMode = roomSystem;
        core_ = std::make_unique<AppLogicTestCore>(options);
        return core_->logic();
    }
    // A framework object with the first microphone and speaker on its capturer and renderer;
    // with a participant it is a call.
    void WithFramework(bool participant = true, uint32_t state = APP_STATE_JOINED)
    {
        // Call this at most once per Build when there is a participant: a second call would
        // replace local_ while its mutex is still constructed, and Drop would then destruct only
        // the newer one.
        app_ = std::make_unique<RuxAppObj>();
        // The token addresses serve as distinct non-null handles. Behind each are just eight bytes
        // of storage, so code that reads a capturer, renderer or participant through them would
        // read nonsense.
        app_->appCapturer = reinterpret_cast<RuxAppCapturer*>(g_audioTestTokens[0]);
        app_->appRenderer = reinterpret_cast<RuxAppRenderer*>(g_audioTestTokens[1]);
        if (participant)
        {
            app_->appParticipant = reinterpret_cast<RuxAppParticipant*>(g_audioTestTokens[2]);
            local_ = std::make_unique<RuxLocalParticipant>();
            // Code working on the local participant may lock this mutex, so it is constructed
            // before the participant is attached to the framework object.
            RuxMutexConstruct(&local_->mutex);
            localBuilt_ = true;
            app_->localParticipant = local_.get();
        }
        AppFakeMedia().microphone = Mic();
        AppFakeMedia().speaker = static_cast<RuxAudioPlaybackDevice*>(
            AppFakeDevices().LiveDevice(AppFakeDeviceType::Speaker, 0));
        logic()->appFramework = app_.get();
        logic()->appFrameworkReady = true;
        logic()->micSelected = true;
        logic()->speakerSelected = true;
        // Without a participant the state argument is ignored and the call state is idle, so
        // WithFramework(false) stands for a client that has a framework object but no call.
        logic()->callState = participant ? state : APP_STATE_IDLE;
    }
    RuxAudioCapturer* Mic()
    {
        return static_cast<RuxAudioCapturer*>(
            AppFakeDevices().LiveDevice(AppFakeDeviceType::Microphone, 0));
    }
    // Sends a four-byte request through the same entry the user interface uses. The value is both
    // input and output: SET may write back a corrected volume, and GET overwrites it. The return
    // value is the answer code, 0 for success.
    uint32_t Request(uint32_t number, uint32_t* value)
    {
        return AppLogicOnGuiRequest(number, value, sizeof *value, logic());
    }
    void InEvent(uint32_t number, uint8_t flag) { OnInEvent(logic(), number, &flag, 1); }
    // Later matches overwrite earlier ones, so the last event of that number wins. Without a match
    // the record stays zeroed, which looks the same as a report of muted 0 with result 0. The size
    // check keeps the copy within the payload.
    AppMuteStateRecord LastMute(uint32_t number)
    {
        AppMuteStateRecord record{};
        for (const auto& event : core_->recorder().Events())
            if (event.number == number && event.payload.size() == sizeof record)
                memcpy(&record, event.payload.data(), sizeof record);
        return record;
    }
    AppLogic* logic() { return core_->logic(); }
    AppConfiguration* config() { return core_->configuration(); }
    std::unique_ptr<AppLogicTestCore> core_;
    std::unique_ptr<RuxAppObj> app_;
    std::unique_ptr<RuxLocalParticipant> local_;
    bool localBuilt_ = false;
};

// The captured lines of one level that are among the wanted ones, in order.
Lines AudioTestPick(const LogCapture& log, uint32_t level, const Lines& known)
{
    // Lines are compared as a whole, not by substring, and anything not in the known list is
    // skipped. The break matters when the known list holds the same text twice: the message is
    // still picked only once.
    Lines picked;
    for (const std::string& message : log.Messages(level, ""))
        for (const std::string& line : known)
            if (message == line)
            {
                picked.push_back(message);
                break;
            }
    return picked;
}

// ---- Speaker volume ----

TEST_F(AppLogicAudioTest, SpeakerConversionsFollowTheBoostLimit)
{
    // The expected percentages are rounded: 32767 * 200 / 65535 is 99.998 and gives 100, while 100
    // * 200 / 65535 is 0.3 and gives 0. A null name gets the normal limit of 200. With the limit
    // of 125, the value 26214 (two fifths of 65535) gives 60 and not 50, so that scale is not a
    // plain proportion of its limit.
    struct Row
    {
        const char* speaker;
        uint32_t value;
        uint32_t percent;
    } rows[] = {
        {"Speakers", 26214, 80},
        {"Speakers", 32767, 100},
        {"Speakers", 65535, 200},
        {"Speakers", 0, 0},
        {"Speakers", 100, 0},
        {nullptr, 65535, 200},
        {"USB Chat 50 Headset", 65535, 125},
        {"USB Chat 50 Headset", 26214, 60},
        {"Speakers", 0x1FFFF, 200},  // taken as 16 bits
    };
    for (const Row& row : rows)
        EXPECT_EQ(SpeakerVolumeToPercent(row.value, row.speaker), row.percent)
            << (row.speaker ? row.speaker : "(none)") << " " << row.value;
    // The way back cuts off the fraction: 100 % of a 200 % range is 32767.5 and gives 32767, which
    // the other direction turns into 100 again.
    EXPECT_EQ(SpeakerPercentToVolume(80, "Speakers"), 26214u);
    EXPECT_EQ(SpeakerPercentToVolume(100, "Speakers"), 32767u);
    EXPECT_EQ(SpeakerPercentToVolume(200, "Speakers"), 65535u);
    EXPECT_EQ(SpeakerPercentToVolume(125, "USB Chat 50 Headset"), 65535u);
    // Inverse on the percentages the first conversion gives, for both limits.
    for (const char* speaker : {"Speakers", "Chat 50"})
        for (uint32_t value = 0; value <= 65535; value += 97)
        {
            // Many volumes share one percentage, so volume to percentage and back cannot return
            // the first volume. What must hold is that a percentage survives the round trip. The
            // step of 97 gives 676 samples per speaker and ends at 65475, so the top value is
            // covered by the rows above only.
            uint32_t percent = SpeakerVolumeToPercent(value, speaker);
            ASSERT_EQ(SpeakerVolumeToPercent(SpeakerPercentToVolume(percent, speaker), speaker),
                      percent)
                << speaker << " " << value;
        }
}

// Follows one volume through three situations: no framework object (stored only), a speaker test
// outside a call (applied), and a call (rounded to a whole percentage, written back, stored and
// applied).
TEST_F(AppLogicAudioTest, SpeakerVolumeRequestsInAndOutOfACall)
{
    Build();
    // Without the framework object: stored, not applied, answer 1; GET answers 1.
    uint32_t value = 40000;
    // Answer 1 tells the caller that nothing was applied, yet the key has changed. GET gives the
    // same answer here although a stored value exists.
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT, &value), 1u);
    EXPECT_EQ(AppConfigurationGetSpeakerVolume(config()), 40000u);
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_VOLUME_AUDIO_OUT, &value), 1u);
    EXPECT_TRUE(AppFakeAudio::Get().TakeLog().empty());
    // With the speaker test running the stored value is applied.
    WithFramework(false);
    // There is no participant and the call state is idle, so the running speaker test is the only
    // reason for the volume to reach the device. 26214 arrives there as a gain of 80 %.
    logic()->speakerTestRunning = true;
    value = 26214;
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT, &value), 0u);
    EXPECT_EQ(AppFakeAudio::Get().TakeLog(), Lines{"gain 80"});
    logic()->speakerTestRunning = false;

    // In a call the converted value is written back, stored and applied.
    Build();
    WithFramework();
    struct Row
    {
        // The value written back is the one that belongs to the whole percentage. For example,
        // 26000 is 79.35 %, taken as 79, and 79 % of the 200 % range is 25886, so the caller sees
        // 25886 and the same number is stored.
        uint32_t value, written, gain;
    } rows[] = {{100, 0, 0},
                {26214, 26214, 80},
                {32767, 32767, 100},
                {65535, 65535, 200},
                {26000, 25886, 79}};
    for (const Row& row : rows)
    {
        value = row.value;
        EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT, &value), 0u);
        EXPECT_EQ(value, row.written) << row.value;
        EXPECT_EQ(AppConfigurationGetSpeakerVolume(config()), row.written) << row.value;
        EXPECT_EQ(AppFakeAudio::Get().State().playbackGain, row.gain) << row.value;
        // Starts at 1, which none of the rows expects, so that the first row proves that GET
        // really wrote its 0.
        uint32_t read = 1;
        EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_VOLUME_AUDIO_OUT, &read), 0u);
        EXPECT_EQ(read, row.written) << row.value;
    }
    // Without a speaker on the renderer GET answers the stored key.
    AppFakeMedia().speaker = nullptr;
    AppConfigurationSetSpeakerVolume(config(), 12345);
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_VOLUME_AUDIO_OUT, &value), 0u);
    EXPECT_EQ(value, 12345u);
    // A buffer of one byte cannot hold the volume; the request is refused with 2 before the value
    // is used.
    uint8_t small = 0;
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT, &small, 1, logic()),
              2u);

    // A speaker whose name holds the boost-limit text tops out at 125 %.
    Build("", false, "Mic A", "USB Chat 50 Headset");
    // The same value 26214 that gives 80 % on the plain speaker gives 60 % here, and the full
    // 65535 stops at 125 %. The written value is still 65535, because the top of each range maps
    // back to the top of the scale.
    WithFramework();
    value = 65535;
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT, &value), 0u);
    EXPECT_EQ(value, 65535u);
    EXPECT_EQ(AppFakeAudio::Get().State().playbackGain, 125u);
    value = 26214;
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT, &value), 0u);
    EXPECT_EQ(AppFakeAudio::Get().State().playbackGain, 60u);
}

// ---- Microphone volume ----

TEST_F(AppLogicAudioTest, MicrophoneVolumeRequests)
{
    Build();
    // 70000 does not fit into 16 bits. The microphone path limits it to 65535, whereas cutting it
    // to 16 bits, as the speaker conversion does, would give 4464. Outside a call the request
    // still answers 0 and fills both keys.
    uint32_t value = 70000;
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_SET_VOLUME_AUDIO_IN, &value), 0u);
    EXPECT_EQ(AppConfigurationGetMicrophoneMasterVolume(config()), 65535u);
    EXPECT_EQ(AppConfigurationGetMicrophoneStreamVolumeGain(config()), 65535u);
    EXPECT_TRUE(AppFakeAudio::Get().TakeLog().empty());

    WithFramework();
    // The flags are echo cancellation first, gain control second. The second one is what makes the
    // rows below refuse intermediate volumes.
    ASSERT_TRUE(DeviceSelectionManagerSetAudioSetting(true, true, false));
    // The rows build on each other. While gain control is on, only the two ends of the range are
    // accepted: 30000 is refused and leaves the 65535 of the request above in both keys, 0 and
    // 65535 pass, and 70000 passes because it is limited to 65535 before the check.
    struct Row
    {
        uint32_t value;
        uint32_t result;
        uint32_t stored;  // both keys afterwards
        const char* gain;
    } rows[] = {
        {30000, APP_LOGIC_MIC_VOLUME_AGC_REFUSED, 65535, nullptr},
        {0, 0, 0, "mic volume 0"},
        {65535, 0, 65535, "mic volume 100"},
        {70000, 0, 65535, "mic volume 100"},
    };
    for (const Row& row : rows)
    {
        LogCapture log;
        // Empties the log, so that the changes read below belong to this row alone.
        AppFakeAudio::Get().TakeLog();
        value = row.value;
        EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_SET_VOLUME_AUDIO_IN, &value), row.result)
            << row.value;
        EXPECT_EQ(AppConfigurationGetMicrophoneMasterVolume(config()), row.stored) << row.value;
        EXPECT_EQ(AppConfigurationGetMicrophoneStreamVolumeGain(config()), row.stored) << row.value;
        Lines changes = AppFakeAudio::Get().TakeLog();
        // Only the first change is compared, which must be the software gain; what else the
        // request does after it is left open here.
        if (row.gain)
            EXPECT_EQ(changes.front(), row.gain) << row.value;
        else
            EXPECT_TRUE(changes.empty()) << row.value;
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Mic volume change is not allowed when AGC is ON"),
                  row.gain ? 0u : 1u);
    }
    // Gain control off: any value is taken.
    ASSERT_TRUE(DeviceSelectionManagerSetAudioSetting(true, false, false));
    // 19661 / 65535 is 30 %, a value inside the range that would be refused with gain control on.
    value = 19661;
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_SET_VOLUME_AUDIO_IN, &value), 0u);
    EXPECT_EQ(AppFakeAudio::Get().State().microphoneVolume, 30u);

    // GET in a call answers the software gain times 655, else the stored gain.
    AppFakeAudio::Get().Change([](AppFakeAudioState& s) { s.microphoneVolume = 100; });
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_VOLUME_AUDIO_IN, &value), 0u);
    EXPECT_EQ(value, 65500u);
    logic()->appFramework = nullptr;
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_VOLUME_AUDIO_IN, &value), 0u);
    EXPECT_EQ(value, 19661u);

    // With this setting GET keeps to the stored stream gain even in a call, so the 1234 from the
    // configuration comes back and not a multiple of 655.
    Build(AudioTestConfig(AudioTestValue("DoNotChangeMicMasterVolumeV01", "true") +
                          AudioTestValue("Microphone Stream Volume Gain", "1234")));
    ASSERT_TRUE(AppConfigurationGetDoNotChangeMicMasterVolumeV01(config()));
    WithFramework();
    EXPECT_EQ(Request(NABRO_CLIENT_REQUEST_GET_VOLUME_AUDIO_IN, &value), 0u);
    EXPECT_EQ(value, 1234u);
}

// ---- Master volume ----

TEST_F(AppLogicAudioTest, MasterVolumeFloorAtCaptureStartAndRestoreAtMediaStop)
{
    // The rows sit around the floor of 40: 39 is raised, 40 is just enough. The row with 0 also
    // shows that a saved volume of 0 is restored like any other, so the raised flag decides about
    // the restore and not a non-zero saved volume.
    struct Row
    {
        uint32_t before;
        bool raised;
    } rows[] = {{39, true}, {40, false}, {0, true}, {90, false}};
    for (const Row& row : rows)
    {
        Build();
        WithFramework();
        AppFakeAudio::Get().Change([&](AppFakeAudioState& s)
                                   { s.masterVolume[Mic()] = row.before; });
        LogCapture log;
        // The save has to come before the capture start, because afterwards the device would
        // already report the raised 40 and the user's own volume would be lost.
        SaveMicMasterVolume(logic());
        EXPECT_EQ(logic()->savedMicMasterVolume, row.before);
        ASSERT_TRUE(StartAudioCapt(logic()));
        // Until StopMedia the device must stand at the larger of 40 and the old volume. With 39
        // before, it reads 40 here and 39 again after the stop.
        uint32_t now = AppFakeAudio::Get().State().masterVolume[Mic()];
        EXPECT_EQ(now, row.raised ? 40u : row.before) << row.before;
        EXPECT_EQ(logic()->micMasterVolumeRaised.load(), row.raised);
        const std::string setting = "Setting microphone master volume of Mic A from " +
                                    std::to_string(row.before) + " to minimum required value (40)";
        EXPECT_EQ(log.Count(RUX_LOG_INFO, setting), row.raised ? 1u : 0u);
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Microphone master volume of Mic A is kept at " +
                                               std::to_string(row.before)),
                  row.raised ? 0u : 1u);
        StopMedia(logic());
        EXPECT_EQ(AppFakeAudio::Get().State().masterVolume[Mic()], row.before) << row.before;
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Restored microphone master volume of Mic A to " +
                                              std::to_string(row.before)),
                  row.raised ? 1u : 0u);
        // Both fields are cleared whether or not a restore took place, so that the next capture
        // start does not act on the values of this one.
        EXPECT_FALSE(logic()->micMasterVolumeRaised.load());
        EXPECT_EQ(logic()->savedMicMasterVolume, 0u);
    }
    // A failed raise leaves the flag clear and nothing to restore.
    Build();
    WithFramework();
    // The device sits below the floor and refuses writes. The capture start must still succeed: a
    // microphone that is too quiet is only a warning, and with the flag left clear, nothing is
    // written back at the stop.
    AppFakeAudio::Get().Change(
        [&](AppFakeAudioState& s)
        {
            s.masterVolume[Mic()] = 20;
            s.masterWriteFails = true;
        });
    LogCapture log;
    ASSERT_TRUE(StartAudioCapt(logic()));
    EXPECT_FALSE(logic()->micMasterVolumeRaised.load());
    EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                        "Failed to change microphone master volume of Mic A from "
                        "20 to minimum required value (40)"),
              1u);
}

// With the setting on, the client neither saves nor writes the master volume but reports a low one
// to the user interface instead. The threshold for the report is 9, far below the floor of 40 used
// otherwise, so 10 is raised by neither path and gives no report.
TEST_F(AppLogicAudioTest, MasterVolumeLeftAloneWhenTheClientMayNotChangeIt)
{
    for (uint32_t level : {9u, 10u, 0u})
    {
        Build(AudioTestConfig(AudioTestValue("DoNotChangeMicMasterVolumeV01", "true")));
        WithFramework();
        AppFakeAudio::Get().Change([&](AppFakeAudioState& s) { s.masterVolume[Mic()] = level; });
        SaveMicMasterVolume(logic());
        EXPECT_EQ(logic()->savedMicMasterVolume, 0u);
        ASSERT_TRUE(StartAudioCapt(logic()));
        // rfind with position 0 matches only at the start of the string, so this finds each entry
        // that writes a master volume. The other settings of the capture start are allowed to show
        // up.
        for (const std::string& change : AppFakeAudio::Get().TakeLog())
            EXPECT_NE(change.rfind("master", 0), 0u) << change;
        const size_t reports =
            core_->recorder().Count(NABRO_CLIENT_PRIVATE_OUT_EVENT_UNNAMED_202110);
        EXPECT_EQ(reports, level <= 9 ? 1u : 0u) << level;
        if (reports == 1)
        {
            AppLowMasterVolumeRecord report{};
            for (const auto& event : core_->recorder().Events())
                if (event.number == NABRO_CLIENT_PRIVATE_OUT_EVENT_UNNAMED_202110)
                {
                    // The size is asserted before the copy, since a payload shorter than the
                    // record would be read past its end.
                    ASSERT_EQ(event.payload.size(), sizeof report);
                    memcpy(&report, event.payload.data(), sizeof report);
                }
            EXPECT_EQ(report.type, 2u);
            EXPECT_EQ(report.volume, level);
            EXPECT_STREQ(report.name, "Mic A");
        }
        StopMedia(logic());
        EXPECT_EQ(AppFakeAudio::Get().State().masterVolume[Mic()], level);
    }
}

// ---- Capture start ----

TEST_F(AppLogicAudioTest, CaptureStartAppliesTheSettingsInOrder)
{
    // Goes through the preconditions one at a time: framework object, selected microphone, local
    // participant. Missing one of them is a quiet refusal without a message to the user and
    // without touching the device, in contrast to a device that fails to start.
    Build();
    EXPECT_FALSE(StartAudioCapt(logic()));  // no framework object
    WithFramework();
    logic()->micSelected = false;
    EXPECT_FALSE(StartAudioCapt(logic()));
    logic()->micSelected = true;
    app_->localParticipant = nullptr;
    EXPECT_FALSE(StartAudioCapt(logic()));
    EXPECT_EQ(core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_USER_MESSAGE), 0u);
    EXPECT_TRUE(AppFakeAudio::Get().TakeLog().empty());
    app_->localParticipant = local_.get();

    {
        LogCapture log;
        // Here the preconditions hold and the device itself fails, so an ERROR and a user message
        // are due. The audio log must end after the start attempt: no setting is applied to a
        // capturer that does not run.
        AppFakeAudio::Get().Change([](AppFakeAudioState& s) { s.captureStartFails = true; });
        EXPECT_FALSE(StartAudioCapt(logic()));
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "RuxAppCapturerStartAudio() returned error!"), 1u);
        ASSERT_EQ(core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_USER_MESSAGE), 1u);
        NabroClientOutEventUserMessage message{};
        memcpy(&message, core_->recorder().Events().back().payload.data(), sizeof message);
        EXPECT_EQ(message.messageType, 35u);
        // Comparing against a zeroed message with only the type set proves that the remaining
        // bytes, text and parameters included, are sent as zero and not with leftover memory.
        NabroClientOutEventUserMessage zero{};
        zero.messageType = 35;
        EXPECT_EQ(memcmp(&message, &zero, sizeof message), 0);
        EXPECT_EQ(AppFakeAudio::Get().TakeLog(), Lines{"start audio"});
        AppFakeAudio::Get().Change([](AppFakeAudioState& s) { s.captureStartFails = false; });
    }
    // The capturer without a microphone is a failed start as well.
    AppFakeMedia().microphone = nullptr;
    EXPECT_FALSE(StartAudioCapt(logic()));
    EXPECT_EQ(core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_USER_MESSAGE), 2u);
    AppFakeMedia().microphone = Mic();

    // Echo cancellation, gain control, the software gain, the master volume, then the silence
    // flag and the gain control's hold.
    ASSERT_TRUE(DeviceSelectionManagerSetAudioSetting(true, true, false));
    AppFakeAudio::Get().Change([&](AppFakeAudioState& s) { s.masterVolume[Mic()] = 30; });
    ASSERT_TRUE(AppConfigurationSetMicrophoneStreamVolumeGain(config(), 19661));
    AppFakeAudio::Get().TakeLog();
    EXPECT_TRUE(StartAudioCapt(logic()));
    EXPECT_EQ(AppFakeAudio::Get().TakeLog(),
              (Lines{"start audio", "aec on", "agc on", "mic volume 30", "master 40", "mic unmute",
                     "agc release"}));
    // Only the stream gain was set above, so this shows that the start also copies the applied
    // gain to the master-volume key.
    EXPECT_EQ(AppConfigurationGetMicrophoneMasterVolume(config()), 19661u);

    // In room-system mode, with no gain configured, the key ends at 16384, which is 25 % of the
    // 16-bit range.
    Build("", true);
    WithFramework();
    EXPECT_TRUE(StartAudioCapt(logic()));
    EXPECT_EQ(AppConfigurationGetMicrophoneMasterVolume(config()), 16384u);
}

// ---- Echo cancellation and gain control ----

struct AudioMethodRow
{
    // As the log lines in the tables tell: 0 uses the client's own processing, 1 the system's, 2
    // both, and 3 the system's with the client's own as the fallback.
    uint32_t method;
    bool enable;
    bool ownBefore;
    std::vector<std::pair<uint32_t, std::string>> lines;  // level, text
    // The exact device log of the call. An empty list is a check too: nothing may be written if
    // the state is already right.
    Lines changes;
    bool ownAfter;
};

// INFO and DEBUG are checked separately because the capture is read per level. The order is
// therefore checked within a level, but not between an INFO and a DEBUG line.
void AudioTestCheckLines(const LogCapture& log, const AudioMethodRow& row, const Lines& known,
                         const std::string& what)
{
    for (uint32_t level : {RUX_LOG_INFO, RUX_LOG_DEBUG})
    {
        Lines wanted;
        for (const auto& line : row.lines)
            if (line.first == level)
                wanted.push_back(line.second);
        // An extra line counts as a failure as well, provided that it belongs to some row of the
        // table; lines unknown to the whole table are ignored.
        EXPECT_EQ(AudioTestPick(log, level, known), wanted)
            << what << " method " << row.method << (row.enable ? " enable" : " disable")
            << " level " << level;
    }
}

// Collects the texts of all rows and not just of the one under test. That way a branch that logs
// the line of a different method is noticed. Duplicates are kept, as AudioTestPick copes with
// them.
Lines AudioTestKnown(const std::vector<AudioMethodRow>& rows)
{
    Lines known;
    for (const auto& row : rows)
        for (const auto& line : row.lines) known.push_back(line.second);
    return known;
}

constexpr uint32_t kAudioI = RUX_LOG_INFO;
constexpr uint32_t kAudioD = RUX_LOG_DEBUG;

TEST_F(AppLogicAudioTest, GainControlOverEveryMethodWithoutSystemGainControl)
{
    // No system gain control exists here, so the rows show what each method falls back to.
    // Disabling ignores the method. Method 1 switches the own control off and ends with none at
    // all. Method 3 first switches it off to make room for the system's and then on again, hence
    // "agc off" followed by "agc on". Methods 0 and 2 leave a running own control untouched.
    const std::vector<AudioMethodRow> rows = {
        {0,
         false,
         true,
         {{kAudioI, "Configured for disabling AGC."},
          {kAudioI, "Nabro internal AGC is disabled for this microphone"},
          {kAudioI, "OS AGC is not supported for this microphone"}},
         {"agc off"},
         false},
        {3,
         false,
         false,
         {{kAudioI, "Configured for disabling AGC."},
          {kAudioI, "Nabro internal AGC remain disabled for this microphone"},
          {kAudioI, "OS AGC is not supported for this microphone"}},
         {},
         false},
        {1,
         true,
         true,
         {{kAudioI, "Enabling AGC and Configured for OS AGC."},
          {kAudioD, "Disabled nabro internal AGC"},
          {kAudioI, "OS AGC is not available for this microphone"}},
         {"agc off"},
         false},
        {3,
         true,
         true,
         {{kAudioI, "Enabling AGC and Configured for OS or Nabro AGC."},
          {kAudioI, "Disabled nabro internal AGC"},
          {kAudioI,
           "OS AGC is not available. So nabro internal AGC is enabled for this microphone"}},
         {"agc off", "agc on"},
         true},
        {3,
         true,
         false,
         {{kAudioI, "Enabling AGC and Configured for OS or Nabro AGC."},
          {kAudioI,
           "OS AGC is not available. So nabro internal AGC is enabled for this microphone"}},
         {"agc on"},
         true},
        {0,
         true,
         false,
         {{kAudioI, "Enabling AGC and Configured for Nabro AGC."},
          {kAudioD, "Configured to use Nabro internal AGC. OS AGC is not supported"},
          {kAudioI, "Nabro internal AGC is enabled for this microphone"}},
         {"agc on"},
         true},
        {0,
         true,
         true,
         {{kAudioI, "Enabling AGC and Configured for Nabro AGC."},
          {kAudioD, "Configured to use Nabro internal AGC. OS AGC is not supported"},
          {kAudioI, "Nabro internal AGC remain enabled for this microphone"}},
         {},
         true},
        {2,
         true,
         false,
         {{kAudioI, "Enabling AGC and Configured for OS and Nabro AGC."},
          {kAudioD, "Enable both AGC. But OS AGC is not supported"},
          {kAudioI, "Enable both AGC. Nabro internal AGC is enabled for this microphone"}},
         {"agc on"},
         true},
        {2,
         true,
         true,
         {{kAudioI, "Enabling AGC and Configured for OS and Nabro AGC."},
          {kAudioD, "Enable both AGC. But OS AGC is not supported"},
          {kAudioI, "Enable both AGC. Nabro internal AGC remain enabled for this microphone"}},
         {},
         true},
    };
    const Lines known = AudioTestKnown(rows);
    Build();
    WithFramework();
    for (const auto& row : rows)
    {
        AppConfigurationSetAecAgcMethod(config(), row.method);
        AppFakeAudio::Get().Change([&](AppFakeAudioState& s) { s.agcOn = row.ownBefore; });
        AppFakeAudio::Get().TakeLog();
        LogCapture log;
        ApplyAgcSettingToDevice(logic(), row.enable);
        AudioTestCheckLines(log, row, known, "AGC");
        EXPECT_EQ(AppFakeAudio::Get().TakeLog(), row.changes) << row.method;
        EXPECT_EQ(AppFakeAudio::Get().State().agcOn, row.ownAfter) << row.method;
    }
    // Outside a call only the line.
    app_->localParticipant = nullptr;
    LogCapture log;
    ApplyAgcSettingToDevice(logic(), true);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "No mic selected to apply the AGC setting"), 1u);
    EXPECT_TRUE(AppFakeAudio::Get().TakeLog().empty());
}

TEST_F(AppLogicAudioTest, EchoCancellationOverEveryMethodWithoutSystemEchoCancellation)
{
    // Built like the gain-control table, with one difference: each time the own echo cancellation
    // is switched off, the noise suppressor is reset right after it. With method 3 the reset thus
    // falls between "aec off" and "aec on". A row that finds echo cancellation already off resets
    // nothing.
    const std::vector<AudioMethodRow> rows = {
        {0,
         false,
         true,
         {{kAudioI, "configuration is to disable AEC."},
          {kAudioD, "OS Echo cancellation is not supported"},
          {kAudioI, "Nabro Internal Echo cancellation is de-activated"}},
         {"aec off", "ns reset"},
         false},
        {0,
         false,
         false,
         {{kAudioI, "configuration is to disable AEC."},
          {kAudioD, "OS Echo cancellation is not supported"},
          {kAudioI, "Nabro Internal Echo cancellation remain de-activated"}},
         {},
         false},
        {1,
         true,
         true,
         {{kAudioI, "Enabling AEC and Configured for OS AEC."},
          {kAudioD, "Nabro AEC is turned off."},
          {kAudioI, "OS Echo cancellation is not supported for this microphone"}},
         {"aec off", "ns reset"},
         false},
        {3,
         true,
         true,
         {{kAudioI, "Enabling AEC and configured for OS or Nabro AEC."},
          {kAudioD, "Nabro AEC is turned off."},
          {kAudioI,
           "OS Echo cancellation is not supported, Nabro Internal Echo cancellation is "
           "activated"}},
         {"aec off", "ns reset", "aec on"},
         true},
        {0,
         true,
         false,
         {{kAudioI, "Enabling AEC and configured for Nabro AEC."},
          {kAudioI, "OS Echo cancellation is not supported"},
          {kAudioI, "Nabro Internal Echo cancellation is activated"}},
         {"aec on"},
         true},
        {0,
         true,
         true,
         {{kAudioI, "Enabling AEC and configured for Nabro AEC."},
          {kAudioI, "OS Echo cancellation is not supported"},
          {kAudioI, "Nabro Internal Echo cancellation remain activated"}},
         {},
         true},
        {2,
         true,
         false,
         {{kAudioI, "Enabling AEC and configured for both OS and Nabro AEC."},
          {kAudioI, "OS Echo cancellation is not supported for this device"},
          {kAudioI, "Nabro Internal Echo cancellation is activated"}},
         {"aec on"},
         true},
    };
    const Lines known = AudioTestKnown(rows);
    Build();
    WithFramework();
    ASSERT_TRUE(DeviceSelectionManagerSetAudioSetting(true, true, false));
    for (const auto& row : rows)
    {
        AppConfigurationSetAecAgcMethod(config(), row.method);
        AppFakeAudio::Get().Change([&](AppFakeAudioState& s) { s.aecOn = row.ownBefore; });
        AppFakeAudio::Get().TakeLog();
        LogCapture log;
        ApplyEchoCancellation(logic(), row.enable);
        AudioTestCheckLines(log, row, known, "AEC");
        EXPECT_EQ(AppFakeAudio::Get().TakeLog(), row.changes) << row.method;
        EXPECT_EQ(AppFakeAudio::Get().State().aecOn, row.ownAfter) << row.method;
    }
    // Switching off leaves a disabled noise suppressor alone.
    AppFakeAudio::Get().Change(
        [](AppFakeAudioState& s)
        {
            // The same switch-off as in the first row, but with the suppressor disabled; the "ns
            // reset" entry must then be missing.
            s.aecOn = true;
            s.noiseSuppressorEnabled = false;
        });
    AppFakeAudio::Get().TakeLog();
    ApplyEchoCancellation(logic(), false);
    EXPECT_EQ(AppFakeAudio::Get().TakeLog(), Lines{"aec off"});
    // Outside a call nothing at all.
    app_->localParticipant = nullptr;
    LogCapture log;
    ApplyEchoCancellation(logic(), true);
    // Unlike the gain control, which logs that no microphone is selected, this path returns
    // without an INFO line about echo cancellation.
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "AEC"), 0u);
    EXPECT_TRUE(AppFakeAudio::Get().TakeLog().empty());
}

TEST_F(AppLogicAudioTest, SystemGainControlAndEchoCancellationWhereTheDeviceHasThem)
{
    // Each row combines what the device can do with the configured method. The own processing
    // steps in when method 3 cannot get the system's on: because it is fixed off, the switch fails
    // or the state cannot be read. It stays off when the system's is on. With method 0 the
    // system's is switched off before the own goes on, unless it is fixed on, in which case both
    // run.
    struct Row
    {
        const char* what;
        bool echo;  // false: gain control
        // Capability 0 means that the system has no such processing, 1 that it has one whose state
        // is fixed, and 2 that it can be switched.
        uint32_t capability, method;
        // A switch needs a running microphone: the row that is not started logs an ERROR and
        // leaves the system's control on. A failing switch still appears in the change list as an
        // attempt, whereas an unreadable state prevents even the attempt.
        bool enable, osBefore, running, switchFails, readFails;
        Lines changes;
        bool osAfter, ownAfter;
        uint32_t level;
        const char* line;
    } rows[] = {
        {"agc os, switchable",
         false,
         2,
         1,
         true,
         false,
         true,
         false,
         false,
         {"os agc on"},
         true,
         false,
         RUX_LOG_INFO,
         "OS AGC of Mic A is switched on"},
        {"agc os or own, switchable",
         false,
         2,
         3,
         true,
         false,
         true,
         false,
         false,
         {"os agc on"},
         true,
         false,
         RUX_LOG_INFO,
         "OS AGC of Mic A is switched on"},
        {"agc os or own, fixed off",
         false,
         1,
         3,
         true,
         false,
         true,
         false,
         false,
         {"agc on"},
         false,
         true,
         RUX_LOG_INFO,
         "OS AGC of Mic A cannot be changed and remains off"},
        {"agc os or own, fixed on",
         false,
         1,
         3,
         true,
         true,
         true,
         false,
         false,
         {},
         true,
         false,
         RUX_LOG_INFO,
         "OS AGC of Mic A cannot be changed and remains on"},
        {"agc os or own, switch fails",
         false,
         2,
         3,
         true,
         false,
         true,
         true,
         false,
         {"os agc on", "agc on"},
         false,
         true,
         RUX_LOG_ERROR,
         "Failed to switch OS AGC of Mic A on"},
        {"agc os or own, unreadable",
         false,
         2,
         3,
         true,
         false,
         true,
         false,
         true,
         {"agc on"},
         false,
         true,
         RUX_LOG_ERROR,
         "Failed to read OS AGC state of Mic A"},
        {"agc own switches the system's off",
         false,
         2,
         0,
         true,
         true,
         true,
         false,
         false,
         {"os agc off", "agc on"},
         false,
         true,
         RUX_LOG_INFO,
         "OS AGC of Mic A is switched off"},
        {"agc disable, microphone not started",
         false,
         2,
         0,
         false,
         true,
         false,
         false,
         false,
         {},
         true,
         false,
         RUX_LOG_ERROR,
         "OS AGC of Mic A is not switched off because the microphone is not started"},
        {"agc both, already on",
         false,
         2,
         2,
         true,
         true,
         true,
         false,
         false,
         {"agc on"},
         true,
         true,
         RUX_LOG_INFO,
         "OS AGC of Mic A remains on"},
        {"aec os or own, switchable",
         true,
         2,
         3,
         true,
         false,
         true,
         false,
         false,
         {"os aec on"},
         true,
         false,
         RUX_LOG_INFO,
         "OS Echo cancellation of Mic A is switched on"},
        {"aec disable",
         true,
         2,
         0,
         false,
         true,
         true,
         false,
         false,
         {"os aec off"},
         false,
         false,
         RUX_LOG_INFO,
         "OS Echo cancellation of Mic A is switched off"},
        {"aec own",
         true,
         1,
         0,
         true,
         true,
         true,
         false,
         false,
         {"aec on"},
         true,
         true,
         RUX_LOG_INFO,
         "OS Echo cancellation of Mic A cannot be changed and remains on"},
    };
    Build();
    WithFramework();
    ASSERT_TRUE(DeviceSelectionManagerSetAudioSetting(true, true, false));
    for (const Row& row : rows)
    {
        AppConfigurationSetAecAgcMethod(config(), row.method);
        AppFakeAudio::Get().Change(
            [&](AppFakeAudioState& s)
            {
                // Both own states start as off, so an "agc on" or "aec on" in the log always stems
                // from this row.
                s.agcOn = s.aecOn = false;
                (row.echo ? s.osAecCapability : s.osAgcCapability) = row.capability;
                (row.echo ? s.osAecOn : s.osAgcOn) = row.osBefore;
                s.microphoneRunning = row.running;
                s.osSwitchFails = row.switchFails;
                s.osStateReadFails = row.readFails;
            });
        AppFakeAudio::Get().TakeLog();
        LogCapture log;
        if (row.echo)
            ApplyEchoCancellation(logic(), row.enable);
        else
            ApplyAgcSettingToDevice(logic(), row.enable);
        EXPECT_EQ(AppFakeAudio::Get().TakeLog(), row.changes) << row.what;
        AppFakeAudioState after = AppFakeAudio::Get().State();
        EXPECT_EQ(row.echo ? after.osAecOn : after.osAgcOn, row.osAfter) << row.what;
        EXPECT_EQ(row.echo ? after.aecOn : after.agcOn, row.ownAfter) << row.what;
        EXPECT_EQ(log.Count(row.level, row.line), 1u) << row.what;
        // Takes back both capabilities, as the next row sets only the one it tests; otherwise the
        // gain-control capability would still be there in the echo rows.
        AppFakeAudio::Get().Change([](AppFakeAudioState& s)
                                   { s.osAgcCapability = s.osAecCapability = 0; });
    }
}

// A device with a fixed system echo cancellation cannot honour a stored "off". The call asks for
// disabling, and the outcome is the opposite: the flag is turned on in the selection manager and
// in the configuration, a WARNING is logged and the enabling path runs.
TEST_F(AppLogicAudioTest, SystemEchoCancellationForcesTheStoredFlagOn)
{
    Build();
    WithFramework();
    ASSERT_TRUE(DeviceSelectionManagerSetAudioSetting(false, true, false));
    AppConfigurationSetEchoCancellation(config(), false);
    AppConfigurationSetAecAgcMethod(config(), 0);
    AppFakeAudio::Get().Change([](AppFakeAudioState& s) { s.osAecCapability = 1; });
    LogCapture log;
    ApplyEchoCancellation(logic(), false);
    EXPECT_TRUE(DeviceSelectionManagerEchoCancellationEnabled());
    // The correction writes both flags to the selection manager together, so the gain-control flag
    // set above has to survive it.
    EXPECT_TRUE(DeviceSelectionManagerAgcEnabled());
    EXPECT_TRUE(AppConfigurationIsEchoCancellationEnabled(config()));
    EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                        "Disabled status of AEC for Mic A is not valid. Enabling "
                        "AEC for this device."),
              1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Enabling AEC and configured for Nabro AEC."), 1u);
    EXPECT_TRUE(AppFakeAudio::Get().State().aecOn);
}

TEST_F(AppLogicAudioTest, MethodChangesFromTheUser)
{
    Build();
    WithFramework();
    // The rows run in order, as the stored method carries over. A user may choose 0 or 3 only. 1
    // and 2 exist as methods but are turned down with a WARNING, and the stored 3 is applied
    // again. 7 is no method: it gets an ERROR and nothing is applied.
    struct Row
    {
        uint32_t method;
        uint32_t storedAfter;
        uint32_t level;  // of the method line
        bool applied;
    } rows[] = {{3, 3, RUX_LOG_INFO, true},
                {1, 3, RUX_LOG_WARNING, true},
                {2, 3, RUX_LOG_WARNING, true},
                {0, 0, RUX_LOG_INFO, true},
                {7, 0, RUX_LOG_ERROR, false}};
    for (const Row& row : rows)
    {
        LogCapture log;
        OnGuiChangeAecAgcMethod(logic(), row.method);
        EXPECT_EQ(AppConfigurationGetAecAgcMethod(config()), row.storedAfter) << row.method;
        const std::string line = row.level == RUX_LOG_INFO
                                     ? "UI - AEC method is changed to " + std::to_string(row.method)
                                     : "GUI - Attempt to set AEC method to invalid value " +
                                           std::to_string(row.method) + " ignored";
        EXPECT_EQ(log.Count(row.level, line), 1u) << row.method;
        // Counts applications of echo cancellation by their first INFO line, which contains "AEC
        // and " when enabling and "disable AEC" when disabling. The sum is 1 whichever way the
        // stored flag points.
        EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "AEC and ") +
                      log.CountContaining(RUX_LOG_INFO, "disable AEC"),
                  row.applied ? 1u : 0u)
            << row.method;
    }
}

TEST_F(AppLogicAudioTest, AudioSettingFromTheUserOverStoredAndWantedFlags)
{
    // A line is logged only for a flag that changes. Gain control is applied once if anything
    // changed, even if only echo cancellation did, and still only once if both did. The software
    // gain is set again in the two rows that start with both flags off and turn something on.
    struct Row
    {
        bool aec0, agc0, aec, agc;
        Lines lines;        // INFO lines of the switch, in order
        size_t agcApplied;  // gain-control applications
        bool gainReset;     // the software gain set again
    } rows[] = {
        {true, true, false, true, {"Echo cancellation disabled"}, 1, false},
        {false, true, true, true, {"Echo cancellation enabled"}, 1, false},
        {true, true, true, false, {"AudioAGC disabled"}, 1, false},
        {true, false, true, true, {"AudioAGC enabled"}, 1, false},
        {false, false, true, false, {"Echo cancellation enabled"}, 1, true},
        {false, false, true, true, {"Echo cancellation enabled", "AudioAGC enabled"}, 1, true},
        {false, false, false, false, {}, 0, false},
        {true, true, true, true, {}, 0, false},
    };
    const Lines known = {"Echo cancellation disabled", "Echo cancellation enabled",
                         "AudioAGC disabled", "AudioAGC enabled"};
    Build();
    WithFramework();
    for (const Row& row : rows)
    {
        const std::string what = std::to_string(row.aec0) + std::to_string(row.agc0) + "->" +
                                 std::to_string(row.aec) + std::to_string(row.agc);
        // The selection manager and the configuration each hold a copy of the flags. Both are set
        // to the same start values, since the switch is expected to bring both to the wanted ones.
        ASSERT_TRUE(DeviceSelectionManagerSetAudioSetting(row.aec0, row.agc0, false));
        AppConfigurationSetEchoCancellation(config(), row.aec0);
        AppConfigurationSetAudioAGC(config(), row.agc0);
        AppFakeAudio::Get().TakeLog();
        LogCapture log;
        OnGuiSetAudioSetting(logic(), row.aec, row.agc);
        EXPECT_EQ(AudioTestPick(log, RUX_LOG_INFO, known), row.lines) << what;
        EXPECT_EQ(AppConfigurationIsEchoCancellationEnabled(config()), row.aec) << what;
        EXPECT_EQ(AppConfigurationIsAudioAGCEnabled(config()), row.agc) << what;
        EXPECT_EQ(DeviceSelectionManagerEchoCancellationEnabled(), row.aec) << what;
        EXPECT_EQ(DeviceSelectionManagerAgcEnabled(), row.agc) << what;
        // The first INFO line of an application ends in "AGC.", so this counts applications.
        // Method 2 logs a second INFO line containing that text, so the expected counts fit only
        // the other methods.
        EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "AGC."), row.agcApplied) << what;
        bool gainSet = false;
        for (const std::string& change : AppFakeAudio::Get().TakeLog())
            gainSet |= change.rfind("mic volume", 0) == 0;
        EXPECT_EQ(gainSet, row.gainReset) << what;
    }
    // Without a selected microphone the selection manager refuses the setting; the keys change.
    Drop();
    ResetStandIns();
    AppFakeDevices().SetScriptedDevices(AppFakeDeviceType::Speaker, {AudioTestDevice("Speakers")});
    core_ = std::make_unique<AppLogicTestCore>(AppLogicTestCore::Options{});
    WithFramework();
    AppConfigurationSetEchoCancellation(config(), false);
    AppConfigurationSetAudioAGC(config(), false);
    LogCapture log;
    // WithFramework has set micSelected, so the logic goes ahead and the refusal comes from the
    // selection manager. The user's wish is still kept in the configuration, with a WARNING as the
    // only sign of the difference.
    OnGuiSetAudioSetting(logic(), true, true);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Failed to update audio setting to device manager"), 1u);
    EXPECT_TRUE(AppConfigurationIsEchoCancellationEnabled(config()));
    EXPECT_TRUE(AppConfigurationIsAudioAGCEnabled(config()));
}

// The private microphone-processing request: method and twelve flags, the device facts only for
// an active microphone in a joined call.
TEST_F(AppLogicAudioTest, AecAgcInformationOfTheSelectedMicrophone)
{
    // In pairs of echo cancellation and gain control, the flags are: 0 and 1 stored setting, 2 and
    // 3 system support, 4 and 5 switchable, 8 and 9 system state, 10 and 11 own state. Between
    // them, 6 is the joined call and 7 the active microphone. In the third row, capabilities 2 and
    // 1 thus give support 1, 1 and switchable 1, 0.
    struct Row
    {
        const char* what;
        bool participant;
        uint32_t state, aecCapability, agcCapability;
        bool osAec, osAgc, ownAec, ownAgc, storedAec, storedAgc;
        uint8_t flags[12];
    } rows[] = {
        {"idle, no call",
         false,
         APP_STATE_IDLE,
         2,
         2,
         true,
         true,
         true,
         true,
         true,
         false,
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"joining: microphone active, call not joined",
         true,
         APP_STATE_JOINING,
         2,
         1,
         true,
         true,
         true,
         true,
         false,
         true,
         {0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
        {"joined, switchable echo, fixed gain",
         true,
         APP_STATE_JOINED,
         2,
         1,
         true,
         false,
         false,
         true,
         true,
         true,
         {1, 1, 1, 1, 1, 0, 1, 1, 1, 0, 0, 1}},
        {"joined, no system processing, own on",
         true,
         APP_STATE_JOINED,
         0,
         0,
         true,
         true,
         true,
         true,
         false,
         false,
         {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1}},
        {"joined, fixed echo off, switchable gain on",
         true,
         APP_STATE_JOINED,
         1,
         2,
         false,
         true,
         false,
         false,
         true,
         false,
         {1, 0, 1, 1, 0, 1, 1, 1, 0, 1, 0, 0}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        Build();
        WithFramework(row.participant, row.state);
        logic()->callState = row.state;
        ASSERT_TRUE(AppConfigurationSetAecAgcMethod(config(), 3));
        ASSERT_TRUE(DeviceSelectionManagerSetAudioSetting(row.storedAec, row.storedAgc, false));
        AppFakeAudio::Get().Change(
            [&](AppFakeAudioState& s)
            {
                s.osAecCapability = row.aecCapability;
                s.osAgcCapability = row.agcCapability;
                s.osAecOn = row.osAec;
                s.osAgcOn = row.osAgc;
                s.aecOn = row.ownAec;
                s.agcOn = row.ownAgc;
            });
        AppLogicAecAgcInformation info;
        // The pattern makes it visible which bytes were written; a flag the request forgot would
        // read as 0x5a instead of 0 or 1.
        memset(&info, 0x5a, sizeof info);
        NabroClientPrivateRequestEnvelope envelope{
            NABRO_CLIENT_PRIVATE_REQUEST_GET_AEC_AGC_INFORMATION, &info, sizeof info, 0};
        ASSERT_EQ(
            AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_PRIVATE, &envelope, sizeof envelope, logic()),
            0u);
        EXPECT_EQ(info.method, 3u);
        EXPECT_EQ(std::vector<uint8_t>(info.flags, info.flags + 12),
                  std::vector<uint8_t>(row.flags, row.flags + 12));
        // A record too small for the answer is left alone.
        memset(&info, 0x5a, sizeof info);
        // One byte short is enough for the refusal. The method still reading 0x5a5a5a5a shows that
        // not even the part that would fit was filled in.
        envelope.dataSize = sizeof info - 1;
        AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_PRIVATE, &envelope, sizeof envelope, logic());
        EXPECT_EQ(info.method, 0x5a5a5a5au);
    }
}

// ---- Mute ----

TEST_F(AppLogicAudioTest, MicrophoneMuteInACall)
{
    Build();
    WithFramework();
    // With gain control on, muting has to hold it before the microphone goes silent, and unmuting
    // releases it before sound returns.
    ASSERT_TRUE(DeviceSelectionManagerSetAudioSetting(true, true, false));
    InEvent(NABRO_CLIENT_IN_EVENT_MUTE_AUDIO_IN, 1);
    EXPECT_EQ(AppFakeAudio::Get().TakeLog(), (Lines{"agc hold", "mute"}));
    EXPECT_TRUE(logic()->micMuted.load());
    AppMuteStateRecord report = LastMute(NABRO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN);
    EXPECT_EQ(report.muted, 1u);
    EXPECT_EQ(report.result, 0u);
    InEvent(NABRO_CLIENT_IN_EVENT_MUTE_AUDIO_IN, 0);
    // Unmuting does more than undo the mute: it starts the capturer's audio again and applies echo
    // cancellation and gain control anew.
    EXPECT_EQ(AppFakeAudio::Get().TakeLog(),
              (Lines{"agc release", "unmute", "start audio", "aec on", "agc on"}));
    EXPECT_EQ(LastMute(NABRO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN).muted, 0u);
    // Any start value other than 0 and 1 would do; it shows that the 0 checked below was written
    // by the request.
    uint8_t muted = 9;
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_MUTE_AUDIO_IN, &muted, 1, logic()), 0u);
    EXPECT_EQ(muted, 0u);
}

// The ten rows of the user's and the server's flags over the microphone.
TEST_F(AppLogicAudioTest, UserAndServerMuteOfTheMicrophone)
{
    enum Event
    {
        ServerMute,
        ServerUnmute,
        UserMute,
        UserUnmute,
    };
    // The microphone is silent if either flag is set, and the device is touched only when that
    // combined state changes. With the user's flag clear and the server's set, the server's unmute
    // really unmutes; with both set, either side's unmute only clears its own flag.
    struct Row
    {
        bool user, server;
        Event event;
        const char* action;  // "mute", "unmute" or nullptr
        bool userAfter, serverAfter;
    } rows[] = {
        {false, false, ServerMute, "mute", false, true},
        {true, false, ServerMute, nullptr, true, true},
        {true, true, ServerMute, nullptr, true, true},
        {false, true, ServerUnmute, "unmute", false, false},
        {true, true, ServerUnmute, nullptr, true, false},
        {false, false, ServerUnmute, nullptr, false, false},
        {false, false, UserMute, "mute", true, false},
        {false, true, UserMute, nullptr, true, true},
        {true, false, UserUnmute, "unmute", false, false},
        {true, true, UserUnmute, nullptr, false, true},
    };
    Build();
    WithFramework();
    int index = 0;
    for (const Row& row : rows)
    {
        // The flags are set directly, without bringing the capturer into the matching state, so
        // the decision is shown to rest on the two flags alone.
        logic()->micMuted = row.user;
        logic()->micMutedByServer = row.server;
        AppFakeAudio::Get().TakeLog();
        // The counts are taken before the event because a report is due in each row, also in those
        // in which the device is left alone.
        const size_t serverReports =
            core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN);
        const size_t userReports = core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN);
        switch (row.event)
        {
            case ServerMute:
            case ServerUnmute:
                SetMicrophoneMuteByServer(logic(), row.event == ServerMute);
                EXPECT_EQ(core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN),
                          serverReports + 1);
                break;
            case UserMute:
            case UserUnmute:
                InEvent(NABRO_CLIENT_IN_EVENT_MUTE_AUDIO_IN, row.event == UserMute);
                EXPECT_EQ(core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN),
                          userReports + 1);
                // The report carries the user's own flag and not the combined state: in the last
                // row it says unmuted although the server still keeps the microphone silent.
                EXPECT_EQ(LastMute(NABRO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN).muted, row.userAfter);
                break;
        }
        Lines changes = AppFakeAudio::Get().TakeLog();
        bool muted = false, unmuted = false;
        for (const std::string& change : changes)
        {
            // Whole entries are compared, so "mute" does not match "unmute", and side entries such
            // as "agc hold" or "start audio" do not count.
            muted |= change == "mute";
            unmuted |= change == "unmute";
        }
        const std::string action = row.action ? row.action : "none";
        EXPECT_EQ(muted, action == "mute") << "row " << index;
        EXPECT_EQ(unmuted, action == "unmute") << "row " << index;
        EXPECT_EQ(logic()->micMuted.load(), row.userAfter) << "row " << index;
        EXPECT_EQ(logic()->micMutedByServer.load(), row.serverAfter) << "row " << index;
        ++index;
    }
}

TEST_F(AppLogicAudioTest, SpeakerMuteWithAndWithoutTheFrameworkObject)
{
    Build();
    LogCapture log;
    // Without the framework object the request fails: the report has result 1 and the old state,
    // and the flag does not change, so the user interface does not show a mute that never reached
    // a device.
    InEvent(NABRO_CLIENT_IN_EVENT_MUTE_AUDIO_OUT, 1);
    AppMuteStateRecord report = LastMute(NABRO_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT);
    EXPECT_EQ(report.muted, 0u);
    EXPECT_EQ(report.result, 1u);
    EXPECT_FALSE(logic()->speakerMuted.load());
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Received NABRO_CLIENT_IN_EVENT_MUTE_AUDIO_OUT"), 1u);

    WithFramework();
    InEvent(NABRO_CLIENT_IN_EVENT_MUTE_AUDIO_OUT, 1);
    report = LastMute(NABRO_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT);
    EXPECT_EQ(report.muted, 1u);
    EXPECT_EQ(report.result, 0u);
    EXPECT_TRUE(logic()->speakerMuted.load());
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "mute flag is RUX_TRUE"), 1u);
    // The renderer's speaker is set to mode 2 (muted).
    bool modeTwo = false;
    // The recorded argument carries the mode in its tens, so 20 to 29 count as mode 2. One such
    // call among all those recorded is enough.
    for (const auto& call : AppFakeMedia().recorder.Calls())
        modeTwo |= call.function == "RuxAppRendererSetSpeakers" && call.argument / 10 == 2;
    EXPECT_TRUE(modeTwo);
    uint8_t muted = 0;
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_MUTE_AUDIO_OUT, &muted, 1, logic()),
              0u);
    EXPECT_EQ(muted, 1u);
}

// ---- Recommendations and the small rows ----

TEST_F(AppLogicAudioTest, RecommendationsAnswerTheDeviceDatabase)
{
    // Microphone 0 and the speaker carry the name of one headset known to the device database,
    // while microphone 1 is the unknown "Mic B".
    Build("", false, "Microsoft LifeChat LX-3000", "Microsoft LifeChat LX-3000");
    // The record holds the speaker index, the microphone index and the answer. The 9 is a start
    // value that is neither 0 nor 1, so an answer of 0 is known to be written.
    AppEchoRecommendationRecord echo{0, 0, 9};
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_ECHO_RECOMMENDATION, &echo, sizeof echo,
                                   logic()),
              0u);
    // With the listed headset on both sides, echo cancellation is not recommended. Once one side
    // is another device, as with "Mic B" below, it is.
    EXPECT_EQ(echo.notRecommended, 1u);
    echo = {0, 1, 9};  // the recommended speaker with the other microphone
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_ECHO_RECOMMENDATION, &echo, sizeof echo,
                                   logic()),
              0u);
    EXPECT_EQ(echo.notRecommended, 0u);

    // Type 2 is the microphone and type 1 the speaker. "Mic B" at index 1 is not in the database.
    // An index past the list or a type without devices is no error: the request answers 0 and the
    // record says not recommended.
    struct Row
    {
        uint32_t type, index;
        uint8_t answer;
    } rows[] = {{2, 0, 1}, {2, 1, 0}, {1, 0, 1}, {2, 2, 0}, {2, 30, 0}, {4, 0, 0}, {0, 0, 0}};
    for (const Row& row : rows)
    {
        AppDeviceRecommendationRecord check{row.type, row.index, 9};
        EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_CHECK_RECOMMENDED, &check, sizeof check,
                                       logic()),
                  0u);
        EXPECT_EQ(check.recommended, row.answer) << row.type << " " << row.index;
    }
    LogCapture log;
    // Eight bytes hold the two numbers at the front of each record but not the answer behind them,
    // so both requests must refuse with 2 and log the ERROR, which gives the count of 2.
    uint8_t shortRecord[8] = {};
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_CHECK_RECOMMENDED, shortRecord,
                                   sizeof shortRecord, logic()),
              2u);
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_ECHO_RECOMMENDATION, shortRecord,
                                   sizeof shortRecord, logic()),
              2u);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Parameter size is invalid!"), 2u);
}

// The media start with a speaker selected: the renderer gets its playback object, or, when the
// switch to it failed (no object), the start gives the ERROR and starts the renderer anyway.
TEST_F(AppLogicAudioTest, MediaStartWithAndWithoutThePlaybackObject)
{
    for (const bool held : {true, false})
    {
        SCOPED_TRACE(held);
        Build();
        WithFramework();
        // Takes away the speaker that WithFramework put on the renderer, so that one found after
        // StartMedia was put there by StartMedia.
        AppFakeMedia().speaker = nullptr;
        if (!held)
            AppFakeMedia().speakerSwitchFailures = 10;
        {
            // The block ends the capture before Drop runs, so it covers the media start alone.
            LogCapture log;
            StartMedia(logic());
            EXPECT_EQ(AppFakeMedia().speaker != nullptr, held);
            EXPECT_EQ(log.Count(RUX_LOG_ERROR, "No audio playback object in framework!"),
                      held ? 0u : 1u);
            // Expected in both passes: the missing playback object is reported but does not keep
            // the renderer from starting.
            EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "   The renderer is started"), 1u);
        }
        Drop();
    }
}

TEST_F(AppLogicAudioTest, SpeakerSelectionRowAndSpeakerManagerRestart)
{
    Build();
    LogCapture log;
    uint32_t unused = 0;
    // The event is accepted with its payload but has no effect on this platform beyond the
    // WARNING.
    OnInEvent(logic(), NABRO_CLIENT_IN_EVENT_SELECT_SPEAKER, &unused, sizeof unused);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "OnEventSelectSpeaker not available for this platform"),
              1u);
    // Building the core has already started the playback manager, so the recorder is emptied to
    // leave only the calls of the restart.
    AppFakeDevices().recorder.Reset();
    OnPrivateInEvent(logic(), NABRO_CLIENT_PRIVATE_IN_EVENT_RESTART_DEVICE_MANAGER_SPEAKER, nullptr,
                     0);
    Lines calls;
    // The prefix ends in "St" so that it covers both Stop and Start; the other calls of the
    // restart are left out of the comparison. The order matters, as the manager has to be stopped
    // before it is started again.
    for (const std::string& name : AppFakeDevices().recorder.CallNames())
        if (name.rfind("RuxAudioPlaybackManagerSt", 0) == 0)
            calls.push_back(name);
    EXPECT_EQ(calls, (Lines{"RuxAudioPlaybackManagerStop", "RuxAudioPlaybackManagerStart"}));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "RuxAudioPlaybackManagerStart() successful!"), 1u);
    // The second restart runs into a failing start. The ERROR is counted in the same capture as
    // the success above, so the two outcomes are told apart by level and text.
    AppFakeDevices().recorder.FailCall("RuxAudioPlaybackManagerStart");
    OnPrivateInEvent(logic(), NABRO_CLIENT_PRIVATE_IN_EVENT_RESTART_DEVICE_MANAGER_SPEAKER, nullptr,
                     0);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "RuxAudioPlaybackManagerStart() returned error!"), 1u);
}
}  // namespace
