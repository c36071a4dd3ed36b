// Speakers under ALSA: the listing on this machine (no card), the card walk over scripted control
// functions with the dmix PCMs of a configuration in HOME, the playback loop over scripted writes,
// and real PCMs: "null", and "pulse" into a daemon's pipe sink. The suite selects ALSA for its
// process and points HOME at its own directory before the module initialises.

#include <gtest/gtest.h>
#include <sound/asound.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RuxAudioManagerPulse.h"
#include "RuxAudioPlaybackBackEnd.h"
#include "RuxAudioPlaybackManager.h"
#include "RuxAudioPlaybackManagerInternal.h"
#include "RuxChildProcess.h"
#include "RuxDeviceManagerTesting.h"
#include "RuxLogCapture.h"
#include "RuxOs.h"
#include "RuxPipeSinkDrain.h"
#include "RuxTestClock.h"
#include "RuxTestPulseServer.h"
#include "RuxUtils.h"

namespace
{
// A scripted machine: per card its id, name and, per PCM device, whether it can play.
struct Card
{
    const char* id;
    const char* name;
    // Entry i answers for PCM device i of the card, so {false, true} is a card that plays on
    // device 1 only.
    std::vector<bool> playback;
};
// Backs all the scripted control functions. CtlOpen hands out pointers into this vector, so change
// it only while no control handle is open and no detector pass is running.
std::vector<Card> g_cards;

// Follows the ALSA walk convention: start at -1, get the next index each time, and -1 again after
// the last. Two cards give 0, 1, -1; an empty machine gives -1 at once.
int CardNext(int* card)
{
    *card = *card + 1 < static_cast<int>(g_cards.size()) ? *card + 1 : -1;
    return 0;
}
// The control handle is simply the address of the card. The name has to carry an index given by
// CardNext, since the digits after "hw:" are used directly: "hw:1" opens g_cards[1].
int CtlOpen(void** control, const char* name, int)
{
    *control = &g_cards[static_cast<size_t>(std::atoi(name + 3))];  // "hw:%d"
    return 0;
}
// The info objects are the kernel's records (alsa-lib's opaque types over the ioctl layout).
int CtlCardInfo(void* control, void* info)
{
    const Card* card = static_cast<Card*>(control);
    auto* out = static_cast<snd_ctl_card_info*>(info);
    // Clearing the record first also terminates the strings: strncpy below copies at most size - 1
    // bytes, so the last byte stays zero even for a name that is too long.
    std::memset(out, 0, sizeof *out);
    std::strncpy(reinterpret_cast<char*>(out->id), card->id, sizeof out->id - 1);
    std::strncpy(reinterpret_cast<char*>(out->name), card->name, sizeof out->name - 1);
    return 0;
}
// The same walk as CardNext, over one card's devices: three entries give 0, 1, 2, -1, whether or
// not they can play.
int CtlPcmNextDevice(void* control, int* device)
{
    const Card* card = static_cast<Card*>(control);
    *device = *device + 1 < static_cast<int>(card->playback.size()) ? *device + 1 : -1;
    return 0;
}
int CtlPcmInfo(void* control, void* info)
{
    const Card* card = static_cast<Card*>(control);
    const auto* query = static_cast<snd_pcm_info*>(info);
    // Only playback on subdevice 0 is scripted. A walk that asked for capture would get an error
    // for each device and list no card, so the expected entries also check the query.
    if (query->stream != SNDRV_PCM_STREAM_PLAYBACK || query->subdevice != 0)
        return -EINVAL;
    // -ENOENT is ALSA's answer for a device that exists but lacks the requested direction. The
    // walk has to go on to the next device after it.
    return card->playback[query->device] ? 0 : -ENOENT;
}
// Nothing to release, as the handle points into g_cards.
int CtlClose(void*)
{
    return 0;
}

// Scripted writes: each answer in turn (a count of frames or an error), then all accepted.
std::mutex g_writeLock;
// Consumed from the front, one per write. Answers left over would leak into the next test, so a
// test that fills this clears it at its end.
std::vector<long> g_answers;
// Where each write started and how many frames it asked for, recorded before the answer is chosen,
// so refused and partial writes appear here too.
std::vector<std::pair<const int16_t*, unsigned long>> g_writeCalls;
std::vector<std::vector<int16_t>> g_written;  // the blocks of whole accepted writes
int g_prepares = 0;
// Runs on the playback thread in the loop test and on the test's own thread in the single-block
// test, hence the lock around all the shared records.
long ScriptedWrite(void*, const void* buffer, unsigned long frames)
{
    std::lock_guard<std::mutex> guard(g_writeLock);
    g_writeCalls.push_back({static_cast<const int16_t*>(buffer), frames});
    long answer = static_cast<long>(frames);
    if (!g_answers.empty())
    {
        answer = g_answers.front();
        g_answers.erase(g_answers.begin());
    }
    if (answer == static_cast<long>(frames))
    {
        const auto* s = static_cast<const int16_t*>(buffer);
        // Copies one sample per frame whatever the channel count. For 5 channels at 96000 Hz that
        // is the first 1920 of 9600 samples, so the recorded sizes are counts of frames.
        g_written.emplace_back(s, s + frames);
    }
    return answer;
}
// Counts the recoveries after an underrun; the PCM itself needs none here.
int ScriptedPrepare(void*)
{
    std::lock_guard<std::mutex> guard(g_writeLock);
    ++g_prepares;
    return 0;
}
// Reports a delay of zero frames, so the playback code sees an empty queue at every query.
int NothingQueued(void*, void*, long* frames)
{
    *frames = 0;
    return 0;
}

// The defaulted comparison lets a test compare whole listings at once, order included.
struct Entry
{
    std::string name, manufacturer, id;
    bool operator==(const Entry&) const = default;
};

// Copies the strings into standard types before the list is destructed, so the result owns its
// text.
std::vector<Entry> List()
{
    RuxVector_RuxAudioDeviceInfo list;
    RuxVectorConstructDefault(&list, RuxAllocatorGetDefault());
    EXPECT_TRUE(RuxAudioPlaybackManagerGetDeviceList_Alsa(RuxAllocatorGetDefault(), &list));
    std::vector<Entry> out;
    for (size_t i = 0; i < RuxVectorSize(&list); ++i)
    {
        const RuxAudioDeviceInfo* info = RuxVectorAtConst(&list, i);
        out.push_back({RuxStringCStr(&info->name), RuxStringCStr(&info->manufacturer),
                       RuxStringCStr(&info->id)});
    }
    RuxVectorDestruct(&list);
    return out;
}

std::string g_home;

// The manager's stop returns while the test clock stands still (it cuts the detector's sleep
// short); should it not, the clock moves on until it does, so that the test ends.
void ExpectTheStopCutsTheSleepShort(RuxAudioPlaybackManager* handle, RuxTestClock& clock)
{
    // Atomic because the stopper thread sets it while this thread polls it.
    std::atomic<bool> stopped{false};
    std::thread stopper(
        [&]
        {
            RuxAudioPlaybackManagerStop(handle);
            stopped = true;
        });
    EXPECT_TRUE(RuxTestWaitFor([&] { return stopped.load(); }, 30000));
    while (!stopped.load())
    {
        clock.AdvanceSeconds(5);
        RuxTestWaitFor([&] { return stopped.load(); }, 100);
    }
    // The join has to come before the return: the thread refers to locals of this function, and
    // destroying a joinable std::thread ends the process.
    stopper.join();
}

class SpeakerAlsaTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/rux-speaker-alsa-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        g_home = pattern;
        // alsa-lib reads this file from HOME. "mixout" is the dmix PCM the listings expect, and
        // the "!" replaces any system definition of "default" by a null PCM. The stream is a
        // temporary, so the file is flushed and closed at the end of this statement, before
        // anything can read it.
        std::ofstream(g_home + "/.asoundrc")
            << "pcm.mixout {\n  type dmix\n  ipc_key 4711\n  slave { pcm \"hw:0\" }\n}\n"
            << "pcm.!default {\n  type null\n}\n";
        setenv("HOME", g_home.c_str(), 1);
        setenv("NABRO_AUDIO_FRAMEWORK", "ALSA", 1);
        ASSERT_TRUE(RuxUtilsInitialize());
        ASSERT_TRUE(RuxOsInitialize());
        ASSERT_TRUE(RuxAudioPlaybackManagerInitialize());
        // Makes sure that ALSA really was selected; otherwise the suite would exercise the
        // PulseAudio back end instead.
        ASSERT_FALSE(RuxAudioManagerPulseIsInUse());
        ASSERT_FALSE(RuxAudioPlaybackDeviceIsPulseAudioBackEndForTest());
    }
    static void TearDownTestSuite()
    {
        // The modules go down in the reverse order of their initialisation, and the directory is
        // removed last, when no module can need its configuration any more.
        RuxAudioPlaybackManagerUninitialize();
        RuxOsUninitialize();
        RuxUtilsUninitialize();
        RunProgram({"rm", "-rf", g_home}, "/dev/null");
    }
    // Runs after a failed ASSERT as well, so the tests that set no script, such as the one on real
    // PCMs, do not inherit the table of an earlier test.
    void TearDown() override { RuxAlsaSetFunctionsForTest(nullptr); }
    // Starts from a copy of the current table and replaces only the control walk, the write, the
    // prepare and the delay query. The other entries keep their current functions, so no pointer
    // is left unset.
    static RuxAlsaFunctions Scripted()
    {
        RuxAlsaFunctions f = *RuxAlsaGetFunctions();
        f.cardNext = CardNext;
        f.ctlOpen = CtlOpen;
        f.ctlCardInfo = CtlCardInfo;
        f.ctlPcmNextDevice = CtlPcmNextDevice;
        f.ctlPcmInfo = CtlPcmInfo;
        f.ctlClose = CtlClose;
        f.pcmWritei = ScriptedWrite;
        f.pcmPrepare = ScriptedPrepare;
        f.pcmStatusDelay = NothingQueued;
        return f;
    }
};

// Needs a machine without a sound card. The dmix PCM of the configuration is expected to be absent
// too, although a card that can only capture is enough to bring it into the list in the next test.
TEST_F(SpeakerAlsaTest, NoCardHereListsNothing)
{
    LogCapture log;
    EXPECT_TRUE(List().empty());
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "No audio playback found"), 1u);

    // A started handle reports the machine without sound once, and its stop does not wait out
    // the 5 s between passes (the test clock stands still until the stop has returned).
    RuxTestClock clock;
    RuxAudioPlaybackManager handle;
    RuxAudioPlaybackManagerConstruct(&handle, nullptr);
    // No callback is given: this test follows the passes through the log alone.
    ASSERT_TRUE(RuxAudioPlaybackManagerStart(&handle, nullptr, nullptr));
    ASSERT_TRUE(clock.WaitForIdle(1));
    for (int pass = 0; pass < 2; ++pass)
    {
        clock.AdvanceSeconds(5);
        ASSERT_TRUE(clock.WaitForIdle(1));
    }
    // One pass at the start and one for each of the two 5 s advances.
    EXPECT_GE(log.Count(RUX_LOG_INFO, "Process Device Changes"), 3u);
    // Two errors in all: one from List() above and one from the handle's first pass. The two later
    // passes repeat the message at debug level, which the next line counts.
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "No audio playback found"), 2u);
    EXPECT_GE(log.Count(RUX_LOG_DEBUG, "No audio playback found"), 2u);
    ExpectTheStopCutsTheSleepShort(&handle, clock);
    RuxAudioPlaybackManagerDestruct(&handle);
}

TEST_F(SpeakerAlsaTest, CardWalkGivesOneRecordPerCardWithPlaybackThenTheDmixPcms)
{
    const RuxAlsaFunctions scripted = Scripted();
    RuxAlsaSetFunctionsForTest(&scripted);
    // The first case shows that a card with two capture devices adds no entry of its own. In the
    // second, HDMI plays on devices 1 and 2 yet gives one entry, whose name is the card's name and
    // whose id is "plughw:" and the card's id. The dmix PCM comes last in both.
    struct Case
    {
        const char* what;
        std::vector<Card> cards;
        std::vector<Entry> entries;
    } cases[] = {
        {"capture-only card",
         {{"Mic", "USB Mic", {false, false}}},
         {{"mixout", "none", "plug:mixout"}}},
        {"playback on device 1",
         {{"Mic", "USB Mic", {false}}, {"HDMI", "HDMI Out", {false, true, true}}},
         {{"HDMI Out", "none", "plughw:HDMI"}, {"mixout", "none", "plug:mixout"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        g_cards = c.cards;
        EXPECT_EQ(List(), c.entries);
    }
    g_cards.clear();
}

// Passes every 5 s of the monotonic clock; no system default is known under ALSA, so the virtual
// entry keeps following nothing; the last stop cuts the detector's current sleep short.
TEST_F(SpeakerAlsaTest, DetectorPassesEveryFiveSecondsWithoutASystemDefault)
{
    const RuxAlsaFunctions scripted = Scripted();
    RuxAlsaSetFunctionsForTest(&scripted);
    g_cards = {{"USB", "USB Speaker", {true}}};
    RuxTestClock clock;
    LogCapture log;
    RuxAudioPlaybackManager handle;
    RuxAudioPlaybackManagerConstruct(&handle, nullptr);
    ASSERT_TRUE(RuxAudioPlaybackManagerStart(&handle, nullptr, nullptr));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Audio framework: ALSA"), 1u);
    ASSERT_EQ(RuxAudioPlaybackManagerGetNumDevices(&handle), 3u);  // entry, card, dmix PCM
    RuxAudioPlaybackDevice* entry = RuxAudioPlaybackManagerGetDevice(&handle, 0);
    EXPECT_TRUE(RuxAudioPlaybackDeviceIsVirtual(entry));
    EXPECT_STREQ(RuxAudioPlaybackDeviceGetId(RuxAudioPlaybackManagerGetDevice(&handle, 1)),
                 "plughw:USB");
    EXPECT_EQ(RuxAudioPlaybackManagerGetOsDefaultDevice(&handle), nullptr);
    ASSERT_TRUE(clock.WaitForIdle(1));
    // Taken while the detector sleeps, so that the next pass must make it exactly one more.
    const size_t passes = log.Count(RUX_LOG_INFO, "Process Device Changes");
    // A different message from the one checked above, which spells the framework in capitals; each
    // is expected once.
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Audio framework: Alsa"), 1u);
    // A card that comes is found at the next pass, 5 s later.
    g_cards.push_back({"HDMI", "HDMI Out", {false, true}});
    // 4900 ms is just short of the interval, so the new card must still be missing. The further
    // 100 ms completes the 5 s and sets off the pass that finds it.
    clock.AdvanceMilliseconds(4900);
    ASSERT_TRUE(clock.WaitForIdle(1));
    EXPECT_EQ(RuxAudioPlaybackManagerGetNumDevices(&handle), 3u);
    clock.AdvanceMilliseconds(100);
    // Four devices now: the virtual entry, the two cards and the dmix PCM.
    ASSERT_TRUE(RuxTestWaitFor([&] { return RuxAudioPlaybackManagerGetNumDevices(&handle) == 4; }));
    ASSERT_TRUE(clock.WaitForIdle(1));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Process Device Changes"), passes + 1);
    EXPECT_GE(log.Count(RUX_LOG_WARNING, "Failed to get system default playback device"), 2u);
    // "0" is the virtual entry's own id, which shows that it has taken over no real device.
    EXPECT_STREQ(RuxAudioPlaybackDeviceGetPhysicalId(entry), "0");
    ExpectTheStopCutsTheSleepShort(&handle, clock);
    RuxAudioPlaybackManagerDestruct(&handle);
    // Only after the stop, because the detector reads the cards from its own thread.
    g_cards.clear();
}

// Calls the write function directly for one block of 640 frames and compares the sequence of
// writes it makes for each scripted answer.
TEST_F(SpeakerAlsaTest, OneBlockIsWrittenOutAcrossPartialWritesAndErrors)
{
    const RuxAlsaFunctions scripted = Scripted();
    RuxAlsaSetFunctionsForTest(&scripted);
    // Constructed but never started: the scripted functions ignore the PCM handle, so the call
    // below can pass nullptr for it.
    RuxAudioPlaybackDevice speaker;
    ASSERT_NE(RuxAudioPlaybackDeviceConstruct(&speaker, "Out", "out", "none", nullptr, false,
                                              RuxAllocatorGetDefault()),
              nullptr);
    std::vector<int16_t> block(640);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>(i);
    // In the underrun case 100 of 640 frames are accepted, the write of the other 540 fails with
    // -EPIPE, and the PCM is prepared once. The rest of the block is dropped rather than written
    // again, so there are two calls and not three. A full queue (-EAGAIN) drops the block
    // silently; another error is logged.
    struct Case
    {
        const char* what;
        std::vector<long> answers;
        std::vector<std::pair<size_t, unsigned long>> calls;  // offset in frames, frames asked
        int prepares;
        const char* warning;
    } cases[] = {
        {"whole", {640}, {{0, 640}}, 0, nullptr},
        {"partial", {100, 540}, {{0, 640}, {100, 540}}, 0, nullptr},
        {"underrun", {100, -EPIPE}, {{0, 640}, {100, 540}}, 1, nullptr},
        {"no room", {-EAGAIN}, {{0, 640}}, 0, nullptr},
        {"error", {-EIO}, {{0, 640}}, 0, "snd_pcm_writei failed ALSA: -5 Input/output error"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        g_answers = c.answers;
        g_writeCalls.clear();
        g_prepares = 0;
        // Created anew for each case, so the warnings counted below belong to this case alone.
        LogCapture log;
        // True is expected even after an error: a lost block is no reason to end playback.
        EXPECT_TRUE(RuxAudioPlaybackDevicePlaySample_Alsa(&speaker, nullptr, 640, block.data()));
        ASSERT_EQ(g_writeCalls.size(), c.calls.size());
        for (size_t i = 0; i < c.calls.size(); ++i)
        {
            // Compares addresses, not contents: a retry has to continue at the first frame not yet
            // accepted. The block holds one sample per frame, so an offset in frames is also an
            // offset in samples.
            EXPECT_EQ(g_writeCalls[i].first, block.data() + c.calls[i].first);
            EXPECT_EQ(g_writeCalls[i].second, c.calls[i].second);
        }
        EXPECT_EQ(g_prepares, c.prepares);
        EXPECT_EQ(log.CountLevel(RUX_LOG_WARNING), c.warning ? 1u : 0u);
        if (c.warning)
        {
            EXPECT_EQ(log.Count(RUX_LOG_WARNING, c.warning), 1u);
        }
    }
    g_answers.clear();
    RuxAudioPlaybackDeviceDestruct(&speaker);
}

// The loop mixes 20 ms blocks while the speaker is started, and plays zeros for a refused mix.
TEST_F(SpeakerAlsaTest, LoopWritesMixedBlocksAndZerosForARefusedMix)
{
    const RuxAlsaFunctions scripted = Scripted();
    RuxAlsaSetFunctionsForTest(&scripted);
    // 20 ms at 32000 Hz mono is 640 samples, which can be mixed. At 96000 Hz with 5 channels it is
    // 1920 x 5 = 9600, which the mix refuses.
    struct Case
    {
        uint32_t rate, channels;
        bool silent;
    } cases[] = {{32000, 1, false}, {96000, 5, true}};  // 9600 samples: more than one mix block
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        RuxAudioPlaybackDevice speaker;
        ASSERT_NE(RuxAudioPlaybackDeviceConstruct(&speaker, "Out", "out", "none", nullptr, false,
                                                  RuxAllocatorGetDefault()),
                  nullptr);
        // The format is set by hand, as the loop runs here without RuxAudioPlaybackDeviceStart.
        speaker.sampleRate.store(c.rate);
        speaker.numChannels.store(c.channels);
        // With a tone active, a mix that succeeds is not silent, so zeros in the second case come
        // from the refusal and not from a lack of sound.
        ASSERT_TRUE(RuxAudioPlaybackDeviceStartDtmfTone(&speaker, '0'));
        {
            std::lock_guard<std::mutex> guard(g_writeLock);
            // Drops the blocks of earlier tests and of the previous case, which had another size.
            g_written.clear();
        }
        // Set before the thread starts, because the loop runs only while the flag is true;
        // clearing it below is what lets the join return.
        speaker.started.store(true);
        std::thread loop([&] { RuxAudioPlaybackLoop_Alsa(&speaker, nullptr); });
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                std::lock_guard<std::mutex> guard(g_writeLock);
                return g_written.size() >= 3;
            },
            5000));
        speaker.started.store(false);
        loop.join();
        std::lock_guard<std::mutex> guard(g_writeLock);
        for (const std::vector<int16_t>& written : g_written)
        {
            // 20 ms of frames per write.
            EXPECT_EQ(written.size(), c.rate / 1000 * 20);
        }
        const std::vector<int16_t>& last = g_written.back();
        const bool silent = std::all_of(last.begin(), last.end(), [](int16_t x) { return x == 0; });
        EXPECT_EQ(silent, c.silent);
        RuxAudioPlaybackDeviceDestruct(&speaker);
    }
}

TEST_F(SpeakerAlsaTest, RealPcmsNullAndPulseAndTheVirtualEntrySwitch)
{
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    {
        LogCapture log;
        RuxAudioPlaybackDevice null;
        ASSERT_NE(RuxAudioPlaybackDeviceConstruct(&null, "Null", "null", "none", nullptr, false,
                                                  allocator),
                  nullptr);
        ASSERT_TRUE(RuxAudioPlaybackDeviceStart(&null, 32000, 1, 16, nullptr));
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Playback device Null started using ALSA"), 1u);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Destructed while still started, so the teardown of a playing device must also pass
        // without errors or warnings.
        RuxAudioPlaybackDeviceDestruct(&null);
        EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR), 0u);
        EXPECT_EQ(log.CountLevel(RUX_LOG_WARNING), 0u);
    }

    // The pulse PCM of a running server plays a tone into its pipe sink.
    RuxTestPulseServer server(std::vector<std::string>{
        "module-pipe-sink sink_name=pipe file=%T/pipe format=s16le rate=32000 channels=1"});
    ASSERT_TRUE(server.Start());
    // The "pulse" PCM names no sink, so its sound goes to the server's default one.
    ASSERT_EQ(server.Pactl("set-default-sink pipe"), 0);
    RuxPipeSinkDrain drain(server.Directory() + "/pipe");
    ASSERT_TRUE(drain.Opened());
    RuxAudioPlaybackDevice pulse;
    ASSERT_NE(RuxAudioPlaybackDeviceConstruct(&pulse, "Pulse", "pulse", "none", nullptr, false,
                                              allocator),
              nullptr);
    ASSERT_TRUE(RuxAudioPlaybackDeviceStart(&pulse, 32000, 1, 16, nullptr));
    // The tone lasts 600 ms and the recording covers about 150 to 550 ms of it, which keeps both
    // its start and its end out of the measurement.
    ASSERT_TRUE(RuxAudioPlaybackDevicePlayDtmfTone(&pulse, '1', 600));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    drain.Record();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const std::vector<int16_t> played = drain.Take();
    RuxAudioPlaybackDeviceStop(&pulse);
    // The key's two tones, by their power against a frequency between them.
    auto power = [&](double frequency)
    {
        // Goertzel's algorithm: a two-state recursion tuned to one frequency, in radians per
        // sample at 32000 Hz. The value returned is the squared magnitude of that frequency over
        // the whole recording.
        const double w = 2 * M_PI * frequency / 32000;
        double s1 = 0, s2 = 0;
        for (int16_t x : played)
        {
            const double s0 = x + 2 * std::cos(w) * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    };
    // 6400 samples are 200 ms, half of what the 400 ms recording can hold, which leaves room for
    // scheduling delays.
    ASSERT_GE(played.size(), 6400u);
    // Key 1 is the pair 697 Hz and 1209 Hz; 950 Hz lies between them and should carry almost
    // nothing.
    EXPECT_GT(power(697), 100 * power(950));
    EXPECT_GT(power(1209), 100 * power(950));

    // The virtual entry opens "default" (here the configuration's null PCM) and cannot switch
    // while started; stopped, it takes over the target's names and context.
    RuxAudioPlaybackDevice entry;
    ASSERT_NE(RuxAudioPlaybackDeviceConstruct(&entry, "Same as system", "0", "Default OS device",
                                              nullptr, true, allocator),
              nullptr);
    int context = 0;
    // Only the address matters: it shows below that the switch hands the target's context to the
    // entry.
    pulse.context = &context;
    ASSERT_TRUE(RuxAudioPlaybackDeviceStart(&entry, 32000, 1, 16, nullptr));
    {
        LogCapture log;
        EXPECT_FALSE(RuxAudioPlaybackDeviceSwitchVirtualDevice(&entry, &pulse));
        EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                            "Failed to switch audio playback device from Same as "
                            "system (0) to Pulse (pulse)"),
                  1u);
    }
    RuxAudioPlaybackDeviceStop(&entry);
    EXPECT_TRUE(RuxAudioPlaybackDeviceSwitchVirtualDevice(&entry, &pulse));
    EXPECT_STREQ(RuxAudioPlaybackDeviceGetPhysicalId(&entry), "pulse");
    EXPECT_STREQ(RuxAudioPlaybackDeviceGetPhysicalName(&entry), "Pulse");
    EXPECT_EQ(entry.context, &context);
    // The entry keeps its own id "0"; only the physical id and name and the context follow the
    // target.
    EXPECT_STREQ(RuxAudioPlaybackDeviceGetId(&entry), "0");
    RuxAudioPlaybackDeviceDestruct(&entry);
    RuxAudioPlaybackDeviceDestruct(&pulse);
}
}  // namespace
