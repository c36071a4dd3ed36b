// The microphone manager under ALSA: the listing on this machine (no card), the card walk over
// scripted control functions, and the detector's 5 s passes on the test clock. The suites select
// ALSA for their process before the module initialises.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sound/asound.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RuxAudioCapturerManager.h"
#include "RuxAudioCapturerManagerInternal.h"
#include "RuxAudioManagerPulse.h"
#include "RuxChildProcess.h"
#include "RuxDeviceManagerTesting.h"
#include "RuxLogCapture.h"
#include "RuxOs.h"
#include "RuxTestClock.h"
#include "RuxTestPulseServer.h"
#include "RuxToneTesting.h"
#include "RuxUtils.h"

namespace
{
// A scripted machine: per card its id, name and, per PCM device, whether it can capture.
struct Card
{
    const char* id;
    const char* name;
    // Indexed by PCM device number; true means the device can capture.
    std::vector<bool> capture;
    // False makes CtlOpen fail with -ENODEV for this card.
    bool opens = true;
};
// CtlOpen hands out pointers into this vector as control handles, so it may be replaced only while
// no listing is running.
std::vector<Card> g_cards;
// Opens minus closes; zero after a listing proves that each control opened was closed again, also
// on the failure path.
int g_openControls = 0;

// Follows the convention of snd_card_next: start at -1, get the next index, and -1 again after the
// last. Two cards give 0, 1, -1.
int CardNext(int* card)
{
    *card = *card + 1 < static_cast<int>(g_cards.size()) ? *card + 1 : -1;
    return 0;
}
int CtlOpen(void** control, const char* name, int)
{
    // Skips the three characters "hw:", so "hw:1" selects g_cards[1].
    const int card = std::atoi(name + 3);  // "hw:%d"
    if (!g_cards[static_cast<size_t>(card)].opens)
        return -ENODEV;
    *control = &g_cards[static_cast<size_t>(card)];
    ++g_openControls;
    return 0;
}
// The info objects are the kernel's records (alsa-lib's opaque types over the ioctl layout).
int CtlCardInfo(void* control, void* info)
{
    const Card* card = static_cast<Card*>(control);
    auto* out = static_cast<snd_ctl_card_info*>(info);
    // The zeroed record also ends the strings, because the copies below leave the last byte of
    // each field alone.
    std::memset(out, 0, sizeof *out);
    std::strncpy(reinterpret_cast<char*>(out->id), card->id, sizeof out->id - 1);
    std::strncpy(reinterpret_cast<char*>(out->name), card->name, sizeof out->name - 1);
    return 0;
}
// The same walk as CardNext, over the PCM devices of one card: two devices give 0, 1, -1.
int CtlPcmNextDevice(void* control, int* device)
{
    const Card* card = static_cast<Card*>(control);
    *device = *device + 1 < static_cast<int>(card->capture.size()) ? *device + 1 : -1;
    return 0;
}
// Accepts only a query for the capture stream of subdevice 0, so a listing that forgets to fill in
// the request fails with -EINVAL. A device without capture answers -ENOENT, as a real one does.
int CtlPcmInfo(void* control, void* info)
{
    const Card* card = static_cast<Card*>(control);
    const auto* query = static_cast<snd_pcm_info*>(info);
    if (query->stream != SNDRV_PCM_STREAM_CAPTURE || query->subdevice != 0)
        return -EINVAL;
    return card->capture[query->device] ? 0 : -ENOENT;
}
int CtlClose(void*)
{
    --g_openControls;
    return 0;
}
// Reports "no data yet" for ever, so a capture over this table would run without receiving a
// sample.
long NoRead(void*, void*, unsigned long)
{
    return -EAGAIN;
}
int NoPrepare(void*)
{
    return 0;
}
// The last two entries, writing and the status delay, are null: tests on this table only list and
// must not reach the playback functions.
const RuxAlsaFunctions kScripted = {CardNext, CtlOpen, CtlCardInfo, CtlPcmNextDevice, CtlPcmInfo,
                                    CtlClose, NoRead,  NoPrepare,   nullptr,          nullptr};

// Plain copy of a device record; the defaulted comparison lets whole lists be compared in one
// expectation.
struct Entry
{
    std::string name, manufacturer, id;
    bool operator==(const Entry&) const = default;
};

// Copies the strings, so the result stays valid after the list is destructed.
std::vector<Entry> Entries(const RuxVector_RuxAudioDeviceInfo* list)
{
    std::vector<Entry> out;
    for (size_t i = 0; i < RuxVectorSize(list); ++i)
    {
        const RuxAudioDeviceInfo* info = RuxVectorAtConst(list, i);
        out.push_back({RuxStringCStr(&info->name), RuxStringCStr(&info->manufacturer),
                       RuxStringCStr(&info->id)});
    }
    return out;
}

// Stops the last handle on another thread without moving the test clock; answers whether that
// stop returned while the clock stood still (the detector's 5 s sleep cut short). A stop that
// does wait for the sleep is then let through by advancing the clock.
bool StopsWithoutTheClock(RuxAudioCapturerManager* handle, RuxTestClock* clock)
{
    std::atomic<bool> stopped{false};
    std::thread stopper(
        [&]
        {
            RuxAudioCapturerManagerStop(handle);
            stopped = true;
        });
    const bool early = RuxTestWaitFor([&] { return stopped.load(); }, 30000);
    while (!stopped.load())
    {
        clock->AdvanceSeconds(5);
        RuxTestWaitFor([&] { return stopped.load(); }, 100);
    }
    stopper.join();
    return early;
}

// Initialises the modules once for the whole suite, so tests share one internal manager. Each test
// must therefore stop its handles, or the detector and the device list would carry over into the
// next one.
class MicrophoneManagerAlsaTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Must be set before the manager initialises, since the choice between PulseAudio and ALSA
        // is made once per process.
        setenv("NABRO_AUDIO_FRAMEWORK", "Alsa", 1);
        ASSERT_TRUE(RuxUtilsInitialize());
        ASSERT_TRUE(RuxOsInitialize());
        ASSERT_TRUE(RuxAudioCapturerManagerInitialize());
        ASSERT_FALSE(RuxAudioManagerPulseIsInUse());
    }
    static void TearDownTestSuite()
    {
        RuxAudioCapturerManagerUninitialize();
        RuxOsUninitialize();
        RuxUtilsUninitialize();
    }
    // Returns to libasound after each test, so no later test runs on a table that lived on the
    // stack of an earlier one.
    void TearDown() override { RuxAlsaSetFunctionsForTest(nullptr); }
};

// Checks that a machine without cards counts as a successful, empty listing, and that the message
// about it is not repeated at ERROR on every pass.
TEST_F(MicrophoneManagerAlsaTest, NoCardHereListsNothing)
{
    LogCapture log;
    RuxVector_RuxAudioDeviceInfo list;
    RuxVectorConstructDefault(&list, RuxAllocatorGetDefault());
    EXPECT_TRUE(RuxAudioCapturerManagerGetDeviceList_Alsa(RuxAllocatorGetDefault(), &list));
    EXPECT_EQ(RuxVectorSize(&list), 0u);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "No audio capturer found"), 1u);
    // With the manager's flag the absence is an ERROR once; later passes note it at DEBUG.
    std::atomic<bool> reported{false};
    // The first call above had no flag and gave one ERROR. Of these three, the first gives the
    // second ERROR and sets the flag; the other two give the two DEBUG lines.
    for (int pass = 0; pass < 3; ++pass)
        EXPECT_TRUE(
            RuxAudioCapturerManagerGetDeviceList_Alsa(RuxAllocatorGetDefault(), &list, &reported));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "No audio capturer found"), 2u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "No audio capturer found"), 2u);
    RuxVectorDestruct(&list);

    // So a started handle lists nothing, not even the virtual entry.
    RuxTestClock clock;
    RuxAudioCapturerManager handle;
    RuxAudioCapturerManagerConstruct(&handle, nullptr);
    ASSERT_TRUE(RuxAudioCapturerManagerStart(&handle, nullptr, nullptr));
    EXPECT_EQ(RuxAudioCapturerManagerGetNumDevices(&handle), 0u);
    EXPECT_EQ(RuxAudioCapturerManagerGetDevice(&handle, 0), nullptr);
    // Start's listing and two more passes: the machine without sound is reported once.
    ASSERT_TRUE(clock.WaitForIdle(1));
    // The detector is asleep on the test clock, so each 5 s step wakes it for exactly one pass,
    // and waiting for idle again makes sure that pass has ended before the counts are read.
    for (int pass = 0; pass < 2; ++pass)
    {
        clock.AdvanceSeconds(5);
        ASSERT_TRUE(clock.WaitForIdle(1));
    }
    EXPECT_GE(log.Count(RUX_LOG_INFO, "Process Device Changes"), 3u);
    // Only one more than before the start: the manager keeps its own flag across its listing and
    // the passes.
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "No audio capturer found"), 3u);
    EXPECT_TRUE(StopsWithoutTheClock(&handle, &clock));
}

// Runs the walk over scripted cards, then uses the same cards to show how the manager treats a
// failed listing as opposed to an empty one. A card yields one record however many of its devices
// capture, with the id "plughw:" plus the card's id.
TEST_F(MicrophoneManagerAlsaTest, CardWalkGivesOneRecordPerCardWithCapture)
{
    RuxAlsaSetFunctionsForTest(&kScripted);
    // One scripted machine with the expected return value and records. In the last case the walk
    // fails at the second card, yet the record of the first is already in the list.
    struct Case
    {
        const char* what;
        std::vector<Card> cards;
        bool result;
        std::vector<Entry> entries;  // after the pre-existing entry "keep"
    } cases[] = {
        {"second card playback only",
         {{"USB", "USB Mic", {true, true}}, {"HDMI", "HDMI Out", {false, false}}},
         true,
         {{"USB Mic", "none", "plughw:USB"}}},
        {"capture on device 1 only",
         {{"Dock", "Dock Audio", {false, true}}},
         true,
         {{"Dock Audio", "none", "plughw:Dock"}}},
        {"control cannot be opened",
         {{"USB", "USB Mic", {true}}, {"Bad", "Bad", {true}, false}},
         false,
         {{"USB Mic", "none", "plughw:USB"}}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        g_cards = k.cards;
        RuxVector_RuxAudioDeviceInfo list;
        RuxVectorConstructDefault(&list, RuxAllocatorGetDefault());
        EXPECT_EQ(RuxAudioCapturerManagerGetDeviceList_Alsa(RuxAllocatorGetDefault(), &list),
                  k.result);
        EXPECT_EQ(Entries(&list), k.entries);
        EXPECT_EQ(g_openControls, 0);
        RuxVectorDestruct(&list);
    }

    // A failed listing leaves the manager's list as it was.
    g_cards = {{"USB", "USB Mic", {true}}};
    RuxAudioCapturerManager handle;
    RuxAudioCapturerManagerConstruct(&handle, nullptr);
    RuxTestClock clock;
    ASSERT_TRUE(RuxAudioCapturerManagerStart(&handle, nullptr, nullptr));
    // Two entries for one card: the virtual one at position 0 and the microphone itself.
    ASSERT_EQ(RuxAudioCapturerManagerGetNumDevices(&handle), 2u);
    ASSERT_TRUE(clock.WaitForIdle(1));  // the detector's first pass is done
    // The detector sleeps on the test clock, so the cards can be changed here without a lock. The
    // card still exists but its control no longer opens, which makes the listing fail; the pass
    // still answers true.
    g_cards = {{"USB", "USB Mic", {true}, false}};
    EXPECT_TRUE(RuxAudioCapturerManagerGetInternal()->ProcessDeviceChange());
    EXPECT_EQ(RuxAudioCapturerManagerGetNumDevices(&handle), 2u);
    // No cards at all is a successful empty listing, so this time both the microphone and the
    // virtual entry go.
    g_cards = {};
    EXPECT_TRUE(RuxAudioCapturerManagerGetInternal()->ProcessDeviceChange());
    EXPECT_EQ(RuxAudioCapturerManagerGetNumDevices(&handle), 0u);
    EXPECT_TRUE(StopsWithoutTheClock(&handle, &clock));
}

// Follows one handle from start to stop and counts passes by their log line. ALSA names no system
// default, so the virtual entry keeps the physical id "0" and the default query gives null.
TEST_F(MicrophoneManagerAlsaTest, DetectorPassesEveryFiveSecondsAndTheStopCutsTheSleepShort)
{
    RuxAlsaSetFunctionsForTest(&kScripted);
    g_cards = {{"USB", "USB Mic", {true}}};
    LogCapture log;
    RuxTestClock clock;
    RuxAudioCapturerManager handle;
    RuxAudioCapturerManagerConstruct(&handle, nullptr);
    ASSERT_TRUE(RuxAudioCapturerManagerStart(&handle, nullptr, nullptr));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Audio framework: ALSA"), 1u);
    ASSERT_EQ(RuxAudioCapturerManagerGetNumDevices(&handle), 2u);
    RuxAudioCapturer* entry = RuxAudioCapturerManagerGetDevice(&handle, 0);
    EXPECT_TRUE(RuxAudioCapturerIsVirtual(entry));
    EXPECT_STREQ(RuxAudioCapturerGetPhysicalId(entry), "0");
    EXPECT_STREQ(RuxAudioCapturerGetId(RuxAudioCapturerManagerGetDevice(&handle, 1)), "plughw:USB");
    EXPECT_EQ(RuxAudioCapturerManagerGetOsDefaultDevice(&handle), nullptr);

    ASSERT_TRUE(clock.WaitForIdle(1));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Process Device Changes"), 1u);
    // 4999 ms must not wake the detector and the next millisecond must, so pass 2 falls at 5 s and
    // pass 3 at 10 s. With the first pass and the listing done by Start, that makes the four
    // warnings expected below.
    for (size_t pass = 2; pass <= 3; ++pass)
    {
        clock.AdvanceMilliseconds(4999);
        ASSERT_TRUE(clock.WaitForIdle(1));
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Process Device Changes"), pass - 1);
        clock.AdvanceMilliseconds(1);
        ASSERT_TRUE(clock.WaitForIdle(1));
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Process Device Changes"), pass);
    }
    // Start's own listing and every pass: no system default under ALSA.
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Failed to get system default capturer"), 4u);

    EXPECT_TRUE(StopsWithoutTheClock(&handle, &clock));
    // Stopping the last handle empties the list, which also removes the virtual entry and logs its
    // removal once.
    EXPECT_EQ(RuxAudioCapturerManagerGetNumDevices(&handle), 0u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "Virtual Audio Capturer removed: Same as system (physical "
                        "id 0)"),
              1u);
}
}  // namespace

namespace
{
// The capture loop over scripted reads of the "null" PCM (it opens here and never delivers): each
// entry is a read's result; a full read fills its packet with the number of the read.
std::mutex g_readLock;
// Results of the successive reads. A negative entry is returned as an error; any other entry means
// a full read.
std::vector<long> g_script;
size_t g_reads = 0;
// For each scripted read, how many packets had been delivered when it began. This shows at which
// read the loop lets a packet go, not just how many arrive in the end.
std::vector<size_t> g_deliveredBeforeRead;
std::atomic<size_t> g_delivered{0};
std::atomic<int> g_prepares{0};
std::vector<int16_t> g_firstSamples;

// Plays the script on the capture thread. Once it is used up the function reports "no data yet"
// and records nothing more, so the loop idles until the test stops it.
long ScriptedRead(void*, void* buffer, unsigned long frames)
{
    std::lock_guard<std::mutex> guard(g_readLock);
    if (g_reads >= g_script.size())
        return -EAGAIN;
    g_deliveredBeforeRead.push_back(g_delivered.load());
    const long result = g_script[g_reads++];
    if (result < 0)
        return result;
    auto* samples = static_cast<int16_t*>(buffer);
    // g_reads was already advanced, so the first read fills its packet with 1, the second with 2.
    // Failed reads count as well, which leaves gaps in the numbers of the delivered packets.
    for (unsigned long i = 0; i < frames; ++i) samples[i] = static_cast<int16_t>(g_reads);
    return static_cast<long>(frames);
}
int ScriptedPrepare(void*)
{
    g_prepares.fetch_add(1);
    return 0;
}
// Notes the first sample, which names the read the packet came from. The counter is raised after
// the sample is stored, so a test that has seen the count also finds the sample.
bool Delivered(RuxAudioCapturer*, const RuxMediaFrame* frame, void*)
{
    const RuxPcmFrame* pcm = RuxMediaFrameGetPcmFrame(frame);
    {
        std::lock_guard<std::mutex> guard(g_readLock);
        g_firstSamples.push_back(RuxPcmFrameGetSamplesConst(pcm)[0]);
    }
    g_delivered.fetch_add(1);
    return true;
}

TEST_F(MicrophoneManagerAlsaTest, CaptureLoopKeepsOnePacketBackAndGoesOnAfterErrors)
{
    // Starts from the current table and replaces only reading and preparing; opening and
    // configuring the "null" PCM still goes through libasound.
    RuxAlsaFunctions functions = *RuxAlsaGetFunctions();
    functions.pcmReadi = ScriptedRead;
    functions.pcmPrepare = ScriptedPrepare;
    RuxAlsaSetFunctionsForTest(&functions);
    constexpr long kFull = 320;  // 8000 Hz, 40 ms
    // In the first case read 1 is kept back, read 2 releases packet 1, read 3 packet 2 and read 4
    // packet 3, while packet 4 is never delivered. In the second, reads 2, 4 and 6 fail, so the
    // packets come from reads 1, 3 and 5, and that of read 7 stays behind.
    struct Case
    {
        const char* what;
        std::vector<long> script;
        std::vector<size_t> deliveredBeforeRead;
        std::vector<int16_t> packets;  // first sample of each delivered packet
        int prepares;
        size_t readWarnings;
    } cases[] = {
        {"full reads", {kFull, kFull, kFull, kFull}, {0, 0, 1, 2}, {1, 2, 3}, 0, 0},
        {"overrun, no data yet, read error",
         {kFull, -EPIPE, kFull, -EAGAIN, kFull, -EIO, kFull},
         {0, 0, 0, 1, 1, 2, 2},
         {1, 3, 5},
         1,
         1},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        {
            // The script is replaced before the microphone starts, so the capture thread sees
            // either the whole new script or nothing.
            std::lock_guard<std::mutex> guard(g_readLock);
            g_script = k.script;
            g_reads = 0;
            g_deliveredBeforeRead.clear();
            g_firstSamples.clear();
        }
        g_delivered = 0;
        g_prepares = 0;
        LogCapture log;
        RuxAudioCapturer microphone;
        ASSERT_NE(RuxAudioCapturerConstruct(&microphone, "Null", "null", "none", nullptr, false,
                                            false, RuxAllocatorGetDefault()),
                  nullptr);
        ASSERT_TRUE(RuxAudioCapturerStart(&microphone, Delivered, 8000, 1, 16, 40, nullptr));
        EXPECT_EQ(microphone.actualSampleRate.load(), 8000u);
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                std::lock_guard<std::mutex> guard(g_readLock);
                return g_reads == g_script.size();
            },
            10000));
        // A second wait is needed because the last packet is delivered only after the last
        // scripted read has returned.
        ASSERT_TRUE(RuxTestWaitFor([&] { return g_delivered.load() >= k.packets.size(); }, 10000));
        RuxAudioCapturerStop(&microphone);
        // Compared without the lock, as Stop has joined the capture thread and nobody writes to
        // these lists any more.
        EXPECT_EQ(g_deliveredBeforeRead, k.deliveredBeforeRead);
        EXPECT_EQ(g_firstSamples, k.packets);
        EXPECT_EQ(g_prepares.load(), k.prepares);
        // The scripted prepare succeeds, so the overrun is recovered without an error line.
        EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, "broken pipe"), 0u);
        EXPECT_EQ(log.Count(RUX_LOG_WARNING, "snd_pcm_readi failed ALSA: -5 Input/output error"),
                  k.readWarnings);
        RuxAudioCapturerDestruct(&microphone);
    }
}
}  // namespace

// Drops alsa-lib's cached configuration, so the next open reads the files again and sees whether
// the sound server is there.
extern "C" int snd_config_update_free_global(void);

namespace
{
// Both conversions round down. In the range -10 to 22, which is 32 wide, 100 percent must reach
// exactly 22 and the minimum must read as 0.
TEST_F(MicrophoneManagerAlsaTest, CaptureVolumePercentArithmetic)
{
    EXPECT_EQ(RuxAlsaPercentToVolume(50, 0, 31), 15);
    EXPECT_EQ(RuxAlsaVolumeToPercent(15, 0, 31), 48u);
    EXPECT_EQ(RuxAlsaPercentToVolume(100, -10, 22), 22);
    EXPECT_EQ(RuxAlsaVolumeToPercent(-10, -10, 22), 0u);
    // A range without width reads 0 % and sets its minimum.
    EXPECT_EQ(RuxAlsaVolumeToPercent(7, 7, 7), 0u);
    EXPECT_EQ(RuxAlsaPercentToVolume(60, 7, 7), 7);
}

double Frequency(const std::vector<int16_t>& s, uint32_t rate)
{
    return RuxToneFrequency(s, rate);
}

// Collects all samples of a capture in order. Frames arrive while the test polls Count, so both
// sides take the lock.
struct Packets
{
    std::mutex lock;
    std::vector<int16_t> samples;
    size_t count = 0;
    static bool Frame(RuxAudioCapturer*, const RuxMediaFrame* frame, void* data)
    {
        auto* self = static_cast<Packets*>(data);
        const RuxPcmFrame* pcm = RuxMediaFrameGetPcmFrame(frame);
        const int16_t* s = RuxPcmFrameGetSamplesConst(pcm);
        std::lock_guard<std::mutex> guard(self->lock);
        self->samples.insert(self->samples.end(), s, s + RuxPcmFrameGetNumSamples(pcm));
        ++self->count;
        return true;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return count;
    }
};

// ALSA's "default" control and "pulse" PCM reach a running sound server (its plug-in); the
// configuration is read again after the server's start and after its stop.
TEST_F(MicrophoneManagerAlsaTest, MasterVolumeAndCaptureThroughTheSoundServer)
{
    RuxAudioCapturer mic;
    ASSERT_NE(RuxAudioCapturerConstruct(&mic, "Pulse", "pulse", "none", nullptr, false, false,
                                        RuxAllocatorGetDefault()),
              nullptr);
    // The server's "Master" control is its default sink's volume.
    RuxTestPulseServer server(
        {"module-pipe-source source_name=pipe file=%T/pipe format=s16le rate=32000 channels=1",
         "module-null-sink sink_name=out"});
    ASSERT_TRUE(server.Start());
    ASSERT_EQ(server.Pactl("set-default-source pipe"), 0);
    snd_config_update_free_global();  // an earlier listing read it without the server
    // Starts as true so that the false expected below proves the call wrote it.
    bool yes = true;
    EXPECT_TRUE(RuxAudioCapturerHasMasterVolume(&mic, &yes));
    EXPECT_FALSE(yes);  // the server's "Master" has no capture volume

    Packets packets;
    ASSERT_TRUE(RuxAudioCapturerStart(&mic, Packets::Frame, 32000, 1, 16, 40, &packets));
    EXPECT_EQ(mic.actualSampleRate.load(), 32000u);
    EXPECT_EQ(mic.actualChannels.load(), 1u);
    const std::string raw = server.Directory() + "/sine.raw";
    ASSERT_EQ(RunProgram({"sox", "-n", "-r", "32000", "-c", "1", "-b", "16", "-e", "signed-integer",
                          "-t", "raw", raw, "synth", "1", "sine", "1000", "vol", "0.5"},
                         server.Directory() + "/sox.out"),
              0);
    std::vector<int16_t> sine(32000);
    {
        FILE* in = std::fopen(raw.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        ASSERT_EQ(std::fread(sine.data(), 2, sine.size(), in), sine.size());
        std::fclose(in);
    }
    // Opening a FIFO for writing waits until there is a reader, here the server's pipe source.
    const int fd = open((server.Directory() + "/pipe").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    auto next = std::chrono::steady_clock::now();
    // Writes at the speed of a real microphone: 640 samples are 1280 bytes or 20 ms at 32000 Hz,
    // so the second of sound takes 50 steps. Sleeping until absolute times keeps small delays from
    // adding up.
    for (size_t at = 0; at < sine.size(); at += 640)
    {
        ASSERT_EQ(write(fd, sine.data() + at, 1280), 1280);
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
    close(fd);
    // 15 packets of 40 ms are 600 ms of sound, or 19200 samples, which leaves room for leading
    // silence before the 16000 samples required below.
    ASSERT_TRUE(RuxTestWaitFor([&] { return packets.Count() >= 15; }, 10000)) << packets.Count();
    RuxAudioCapturerStop(&mic);
    {
        // Without the server the "default" control is not there.
        server.Stop();
        snd_config_update_free_global();
        LogCapture log;
        // Set again so that the false after the failed call is known to be written by it.
        yes = true;
        EXPECT_FALSE(RuxAudioCapturerHasMasterVolume(&mic, &yes));
        EXPECT_FALSE(yes);
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "snd_mixer_open failed"), 1u);
    }
    RuxAudioCapturerDestruct(&mic);
    // Leaves the process without a reference to the stopped server, so whatever runs next reads
    // ALSA's configuration afresh.
    unsetenv("PULSE_SERVER");
    snd_config_update_free_global();

    // The sine's part of what arrived (the stream may carry silence before and after it).
    std::vector<int16_t> tone;
    // Skips everything before the first sample beyond 1000 and keeps all that follows, including
    // the sine's own zero crossings. At half volume the sine peaks near 16384, well above this
    // threshold.
    for (int16_t s : packets.samples)
        if (s > 1000 || s < -1000 || !tone.empty())
            tone.push_back(s);
    while (!tone.empty() && std::abs(tone.back()) < 1000) tone.pop_back();
    ASSERT_GT(tone.size(), 16000u);
    // Cuts 1600 samples, 50 ms, from each end so that the edges do not disturb the measurement.
    // The check above for more than 16000 samples guarantees that enough is left.
    std::vector<int16_t> middle(tone.begin() + 1600, tone.end() - 1600);
    EXPECT_NEAR(Frequency(middle, 32000), 1000.0, 10.0);
}
}  // namespace
