#include "RuxFileCapturer.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "RuxAudioFileCapturer.h"
#include "RuxAudioVolumeControl.h"
#include "RuxChildProcess.h"
#include "RuxDeviceManager.h"
#include "RuxLogCapture.h"
#include "RuxMallocAllocator.h"
#include "RuxPcmFrame.h"
#include "RuxTestClock.h"

namespace
{
constexpr RuxTime kMs = 1000 * 1000;

class RuxFileCapturerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("NABRO_AUDIO_FRAMEWORK", "alsa", 1);
        ASSERT_TRUE(RuxDeviceManagerInitialize());
    }
    void TearDown() override { RuxDeviceManagerUninitialize(); }
};

std::string TempPath(const std::string& name)
{
    return ::testing::TempDir() + "rux_file_capturer_" + std::to_string(getpid()) + "_" + name;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Record(const std::string& line, size_t size, char fill)
{
    return line + "\n" + std::string(size, fill);
}

struct VideoFrameRecord
{
    std::string format;
    int32_t width, height;
    uint64_t size;
    RuxTime captureTime;
    uint8_t first;  // the record's fill byte
};

class VideoRecorder
{
public:
    static bool Callback(RuxFileCapturer*, const RuxVideoFrame* f, void* user)
    {
        auto* self = static_cast<VideoRecorder*>(user);
        char code[8] = {};
        RuxMediaFormatGetCStr(RuxVideoFrameGetFormat(f), code);
        const auto* data = static_cast<const uint8_t*>(RuxVideoFrameGetData(f));
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->frames_.push_back({code, RuxVideoFrameGetWidth(f), RuxVideoFrameGetHeight(f),
                                 RuxVideoFrameGetSize(f), RuxVideoFrameGetCaptureTime(f),
                                 RuxVideoFrameGetSize(f) ? data[0] : uint8_t{0}});
        return true;
    }
    std::vector<VideoFrameRecord> Frames()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.size();
    }

private:
    std::mutex mutex_;
    std::vector<VideoFrameRecord> frames_;
};

// Advances the test clock in small steps until the predicate holds (at most 60 s of test time).
template <typename Predicate>
bool AdvanceUntil(RuxTestClock& clock, int32_t waiters, Predicate predicate)
{
    for (int i = 0; i < 6000; ++i)
    {
        if (predicate())
            return true;
        clock.Advance(10 * kMs);
        clock.WaitForIdle(waiters, 1000);
    }
    return predicate();
}

std::string FiveRecords(const char* extra = "rate=10")
{
    std::string file;
    for (int i = 0; i < 5; ++i)
        file += Record(std::string("version=1,format=BGRA,width=4,height=2,") + extra + ",size=32",
                       32, static_cast<char>('a' + i));
    return file;
}
}  // namespace

// One row per record: whether it is taken, and what it gives.
TEST_F(RuxFileCapturerTest, RecordTable)
{
    const struct Row
    {
        const char* name;
        std::string bytes;
        bool accepted;
        const char* format;
        RuxTime interval;
    } rows[] = {
        {"the I420 record",
         Record("version=1,format=I420,width=176,height=144,rate=15,size=38016", 38016, 'x'), true,
         "I420", 66666667},
        {"width -1",
         Record("version=1,format=I420,width=-1,height=144,rate=15,size=38016", 38016, 'x'), false,
         "", 0},
        {"no version=",
         Record("format=I420,version=1,width=176,height=144,rate=15,size=38016", 38016, 'x'), false,
         "", 0},
        {"no size", Record("version=1,format=I420,width=176,height=144,rate=15", 10, 'x'), false,
         "", 0},
        {"interval 0", Record("version=1,width=4,height=2,interval=0,size=12", 12, 'x'), false, "",
         0},
        {"rate then interval",
         Record("version=1,width=4,height=2,rate=30,interval=1000,size=12", 12, 'x'), true, "I420",
         1000},
        {"interval then rate",
         Record("version=1,width=4,height=2,interval=1000,rate=30,size=12", 12, 'x'), true, "I420",
         33333333},
        {"no format is I420",
         Record("version=1,width=176,height=144,rate=15,size=38016", 38016, 'x'), true, "I420",
         66666667},
        {"size below the picture",
         Record("version=1,format=I420,width=176,height=144,rate=15,size=38015", 38015, 'x'), false,
         "", 0},
        {"BGRA below its picture",
         Record("version=1,format=BGRA,width=4,height=2,rate=15,size=31", 31, 'x'), false, "", 0},
        {"size above 64 MiB",
         Record("version=1,format=H264,width=4,height=2,rate=15,size=67108865", 16, 'x'), false, "",
         0},
        {"an in-memory picture format",
         Record("version=1,format=*420,width=4,height=2,rate=15,size=64", 64, 'x'), false, "", 0},
        {"fewer bytes than its size",
         Record("version=1,format=H264,width=4,height=2,rate=15,size=64", 63, 'x'), false, "", 0},
        {"a coded format has no picture size",
         Record("version=1,format=H264,width=4,height=2,rate=15,size=5", 5, 'x'), true, "H264",
         66666667},
        {"a line longer than 99 characters",
         Record("version=1,format=I420,width=4,height=2,rate=15,size=12,padding=" +
                    std::string(60, 'p'),
                12, 'x'),
         false, "", 0},
    };
    RuxFileCapturer c;
    ASSERT_TRUE(RuxFileCapturerConstruct(&c, RuxMallocAllocatorGetDefault()));
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const std::string path = TempPath("record.cap");
        WriteFile(path, row.bytes);
        VideoRecorder recorder;
        LogCapture log("error");
        EXPECT_EQ(RuxFileCapturerReadAll(&c, path.c_str(), VideoRecorder::Callback, &recorder),
                  row.accepted);
        if (!row.accepted)
        {
            EXPECT_EQ(recorder.Count(), 0u);
            EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, "refused"), 1u);
            continue;
        }
        ASSERT_EQ(recorder.Count(), 1u);
        EXPECT_EQ(recorder.Frames()[0].format, row.format);
        EXPECT_EQ(recorder.Frames()[0].captureTime, 0);
        // The record's interval paces a start.
        RuxTestClock clock;
        ASSERT_TRUE(RuxFileCapturerStart(&c, path.c_str(), 10, VideoRecorder::Callback, &recorder));
        {
            RuxMutexGuard guard(&c.mutex);
            EXPECT_EQ(c.frameInterval, row.interval);
        }
        RuxFileCapturerStop(&c);
    }
    RuxFileCapturerDestruct(&c);
}

TEST_F(RuxFileCapturerTest, FileInfoReadsTheFirstLineWithoutRate)
{
    const std::string path = TempPath("info.cap");
    RuxTime interval = -1;
    int32_t width = -1, height = -1;
    RuxMediaFormat format;
    RuxMediaFormatConstructCStr(&format, "none");
    WriteFile(path, Record("version=1,format=BGRA,width=4,height=2,rate=15,size=32", 32, 'x'));
    EXPECT_FALSE(RuxFileCapturerGetFileInfo(path.c_str(), &interval, &width, &height, &format));
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(interval, -1);
    WriteFile(path,
              Record("version=1,format=BGRA,width=4,height=2,interval=5,rate=15,size=32", 32, 'x'));
    EXPECT_TRUE(RuxFileCapturerGetFileInfo(path.c_str(), &interval, &width, &height, &format));
    EXPECT_EQ(interval, 5);
    char code[8] = {};
    EXPECT_STREQ(RuxMediaFormatGetCStr(&format, code), "BGRA");
}

TEST_F(RuxFileCapturerTest, PreloadedRecordsReplayInACycle)
{
    const std::string path = TempPath("five.cap");
    WriteFile(path, FiveRecords());
    RuxTestClock clock;
    const RuxTime start = clock.Now();
    RuxFileCapturer c;
    ASSERT_TRUE(RuxFileCapturerConstruct(&c, RuxMallocAllocatorGetDefault()));
    VideoRecorder recorder;
    ASSERT_TRUE(RuxFileCapturerStart(&c, path.c_str(), 10, VideoRecorder::Callback, &recorder));
    EXPECT_FALSE(c.diskMode);
    ASSERT_TRUE(clock.WaitForIdle(1));
    for (int i = 0; i < 11; ++i)
    {
        clock.Advance(100 * kMs);
        ASSERT_TRUE(clock.WaitForIdle(1));
    }
    RuxFileCapturerStop(&c);
    const std::vector<VideoFrameRecord> frames = recorder.Frames();
    ASSERT_EQ(frames.size(), 12u);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        EXPECT_EQ(frames[i].first, 'a' + i % 5) << i;
        EXPECT_EQ(frames[i].captureTime, start + static_cast<RuxTime>(i + 1) * 100 * kMs) << i;
        EXPECT_EQ(frames[i].format, "BGRA");
        EXPECT_EQ(frames[i].size, 32u);
    }
    RuxFileCapturerDestruct(&c);
}

// From disk with a preload of 0 (queue target 60) and of 4 (queue target 3, below the replay's
// usual 10): the file is streamed and rewound at its end, in order, for as long as it runs.
TEST_F(RuxFileCapturerTest, DiskModeStreamsAndRewinds)
{
    const std::string path = TempPath("disk.cap");
    WriteFile(path, FiveRecords());
    for (uint32_t preload : {0u, 4u})
    {
        SCOPED_TRACE(preload);
        RuxTestClock clock;
        RuxFileCapturer c;
        ASSERT_TRUE(RuxFileCapturerConstruct(&c, RuxMallocAllocatorGetDefault()));
        VideoRecorder recorder;
        ASSERT_TRUE(
            RuxFileCapturerStart(&c, path.c_str(), preload, VideoRecorder::Callback, &recorder));
        EXPECT_TRUE(c.diskMode);
        EXPECT_TRUE(AdvanceUntil(clock, 2, [&] { return recorder.Count() >= 17; }));
        RuxFileCapturerStop(&c);
        const std::vector<VideoFrameRecord> frames = recorder.Frames();
        ASSERT_GE(frames.size(), 17u);
        for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].first, 'a' + i % 5) << i;
        RuxFileCapturerDestruct(&c);
    }
}

// A 30 fps file from disk with every preload limit (queue targets 60, 1, 2, 3, 6, 10 and 30): two
// seconds of the test clock release the sixty frames due, on an unbroken schedule of the file's
// interval and in file order across the rewinds. Up to two more are honest: a frame is handed
// over one interval before its stamp, and without a preloaded record the first cycle knows no
// interval yet, so its frame is stamped with the start itself.
TEST_F(RuxFileCapturerTest, DiskModeReplaysAtTheFileRateWithEveryPreloadLimit)
{
    constexpr size_t kRecords = 45;
    constexpr RuxTime kInterval = 33333333;  // rate 30
    std::string file;
    for (size_t i = 0; i < kRecords; ++i)
        file += Record("version=1,format=BGRA,width=4,height=2,rate=30,size=32", 32,
                       static_cast<char>(i));
    const std::string path = TempPath("thirty.cap");
    WriteFile(path, file);
    for (uint32_t limit : {0u, 1u, 2u, 4u, 8u, 13u, 40u})
    {
        SCOPED_TRACE(limit);
        RuxTestClock clock;
        const RuxTime start = clock.Now();
        RuxFileCapturer c;
        ASSERT_TRUE(RuxFileCapturerConstruct(&c, RuxMallocAllocatorGetDefault()));
        VideoRecorder recorder;
        ASSERT_TRUE(
            RuxFileCapturerStart(&c, path.c_str(), limit, VideoRecorder::Callback, &recorder));
        EXPECT_TRUE(c.diskMode);
        for (int step = 0; step < 200; ++step)
        {
            clock.Advance(10 * kMs);
            ASSERT_TRUE(clock.WaitForIdle(2, 20000)) << step;
        }
        RuxFileCapturerStop(&c);
        const std::vector<VideoFrameRecord> frames = recorder.Frames();
        EXPECT_GE(frames.size(), 60u);
        EXPECT_LE(frames.size(), 62u);
        ASSERT_FALSE(frames.empty());
        EXPECT_GE(frames.front().captureTime, start);
        EXPECT_LE(frames.back().captureTime, start + 2000 * kMs + kInterval);
        for (size_t i = 0; i < frames.size(); ++i)
        {
            EXPECT_EQ(frames[i].first, i % kRecords) << i;
            if (i > 0)
            {
                EXPECT_EQ(frames[i].captureTime - frames[i - 1].captureTime, kInterval) << i;
            }
        }
        RuxFileCapturerDestruct(&c);
    }
}

TEST_F(RuxFileCapturerTest, AMalformedRecordMidFileEndsTheReadingOnly)
{
    const std::string path = TempPath("broken.cap");
    WriteFile(path, FiveRecords() + "garbage\n" + FiveRecords());
    RuxTestClock clock;
    RuxFileCapturer c;
    ASSERT_TRUE(RuxFileCapturerConstruct(&c, RuxMallocAllocatorGetDefault()));
    VideoRecorder recorder;
    LogCapture log("error");
    ASSERT_TRUE(RuxFileCapturerStart(&c, path.c_str(), 2, VideoRecorder::Callback, &recorder));
    // Target 2: the five records before the fault play, then nothing more comes.
    AdvanceUntil(clock, 2, [&] { return recorder.Count() >= 5; });
    for (int i = 0; i < 50; ++i)
    {
        clock.Advance(10 * kMs);
        clock.WaitForIdle(2, 1000);
    }
    RuxFileCapturerStop(&c);
    EXPECT_EQ(recorder.Count(), 5u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, "refused"), 1u);
    RuxFileCapturerDestruct(&c);
}

TEST_F(RuxFileCapturerTest, ReadAllHandsEveryFrameOverAtOnce)
{
    const std::string path = TempPath("all.cap");
    WriteFile(path, FiveRecords());
    RuxFileCapturer c;
    ASSERT_TRUE(RuxFileCapturerConstruct(&c, RuxMallocAllocatorGetDefault()));
    VideoRecorder recorder;
    ASSERT_TRUE(RuxFileCapturerReadAll(&c, path.c_str(), VideoRecorder::Callback, &recorder));
    const std::vector<VideoFrameRecord> frames = recorder.Frames();
    ASSERT_EQ(frames.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(frames[i].first, 'a' + i);
    EXPECT_FALSE(RuxFileCapturerStart(&c, TempPath("missing.cap").c_str(), 0,
                                      VideoRecorder::Callback, &recorder));
    EXPECT_EQ(RuxFileCapturerGetState_(&c), RUX_FILE_CAPTURER_STOPPED);
    RuxFileCapturerDestruct(&c);
}

// ---- Audio ----

namespace
{
struct AudioFrameRecord
{
    uint32_t samples;
    uint64_t bytes;
    int32_t volume;
    std::vector<int16_t> pcm;
};

class AudioRecorder
{
public:
    static void Frame(RuxAudioFileCapturer*, const RuxMediaFrame* f, void* user)
    {
        auto* self = static_cast<AudioRecorder*>(user);
        const RuxPcmFrame* pcm = RuxMediaFrameGetPcmFrame(f);
        const int16_t* s = RuxPcmFrameGetSamplesConst(pcm);
        const uint32_t n = RuxPcmFrameGetNumSamples(pcm);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->frames_.push_back({n, static_cast<uint64_t>(n) * RuxPcmFrameGetBitsPerSample(pcm) / 8,
                                 RuxMediaFrameGetVolume(f), std::vector<int16_t>(s, s + n)});
    }
    static void End(RuxAudioFileCapturer*, void* user)
    {
        auto* self = static_cast<AudioRecorder*>(user);
        std::lock_guard<std::mutex> lock(self->mutex_);
        ++self->ends_;
    }
    std::vector<AudioFrameRecord> Frames()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.size();
    }
    int Ends()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return ends_;
    }

private:
    std::mutex mutex_;
    std::vector<AudioFrameRecord> frames_;
    int ends_ = 0;
};

// A WAV file made by sox: 48 kHz, 16-bit, the given channels and seconds of a sine.
std::string Sox(const std::string& name, int channels, const std::string& seconds,
                const std::string& hz = "440")
{
    const std::string path = TempPath(name);
    const std::string out = TempPath("sox.txt");
    EXPECT_EQ(RunProgram({"sox", "-n", "-r", "48000", "-c", std::to_string(channels), "-b", "16",
                          path, "synth", seconds, "sine", hz, "vol", "0.5"},
                         out),
              0)
        << ReadFileText(out);
    return path;
}

std::vector<int16_t> Samples(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> out((bytes.size() - 44) / 2);
    std::memcpy(out.data(), bytes.data() + 44, out.size() * 2);
    return out;
}

// Threads of this process whose system name is `name` at this moment (finished ones are gone).
int LiveThreadsNamed(const std::string& name)
{
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    while (const dirent* task = readdir(tasks))
    {
        if (task->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            ++count;
    }
    closedir(tasks);
    return count;
}

// A play list that its end callback advances: each next file is started from the replay thread.
class PlayList
{
public:
    explicit PlayList(std::vector<std::string> next) : next_(std::move(next)) {}
    static void Frame(RuxAudioFileCapturer*, const RuxMediaFrame* f, void* user)
    {
        auto* self = static_cast<PlayList*>(user);
        const RuxPcmFrame* pcm = RuxMediaFrameGetPcmFrame(f);
        const int16_t* s = RuxPcmFrameGetSamplesConst(pcm);
        const int replayThreads = LiveThreadsNamed("File Capturer");
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->pcm_.insert(self->pcm_.end(), s, s + RuxPcmFrameGetNumSamples(pcm));
        ++self->frames_;
        self->mostReplayThreads_ = std::max(self->mostReplayThreads_, replayThreads);
    }
    static void End(RuxAudioFileCapturer* c, void* user)
    {
        auto* self = static_cast<PlayList*>(user);
        std::string path;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            ++self->ends_;
            if (self->next_.empty())
                return;
            path = self->next_.front();
            self->next_.erase(self->next_.begin());
        }
        const bool started =
            RuxAudioFileCapturerStart(c, path.c_str(), Frame, user, 20, false, 0, End);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->starts_.push_back(started);
    }
    int Frames()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    int Ends()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return ends_;
    }
    std::vector<int16_t> Pcm()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return pcm_;
    }
    int MostReplayThreads()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return mostReplayThreads_;
    }
    std::vector<bool> Starts()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return starts_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> next_;
    std::vector<int16_t> pcm_;
    int frames_ = 0;
    int ends_ = 0;
    int mostReplayThreads_ = 0;
    std::vector<bool> starts_;
};
}  // namespace

TEST_F(RuxFileCapturerTest, WaveFramesOfTwentyMilliseconds)
{
    const std::string path = Sox("stereo.wav", 2, "0.1");
    const std::vector<int16_t> samples = Samples(path);
    RuxTestClock clock;
    RuxAudioFileCapturer c;
    ASSERT_TRUE(RuxAudioFileCapturerConstruct(&c, RuxMallocAllocatorGetDefault()));
    AudioRecorder recorder;
    ASSERT_TRUE(RuxAudioFileCapturerStart(&c, path.c_str(), AudioRecorder::Frame, &recorder, 20,
                                          false, 0, AudioRecorder::End));
    ASSERT_TRUE(clock.WaitForIdle(1));
    for (int i = 0; i < 6; ++i)
    {
        clock.Advance(20 * kMs);
        clock.WaitForIdle(1, 500);
    }
    // Five whole frames; the sixth read finds the end: the end callback once, the capturer stopped.
    ASSERT_TRUE(RuxTestWaitFor([&] { return recorder.Ends() == 1; }));
    EXPECT_EQ(RuxAudioFileCapturerGetState_(&c), RUX_AUDIO_FILE_CAPTURER_STOPPED);
    EXPECT_FALSE(RuxAudioFileCapturerIsRunning(&c));
    const std::vector<AudioFrameRecord> frames = recorder.Frames();
    ASSERT_EQ(frames.size(), 5u);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        EXPECT_EQ(frames[i].samples, 1920u);
        EXPECT_EQ(frames[i].bytes, 3840u);
        const std::vector<int16_t> expected(samples.begin() + static_cast<long>(i * 1920),
                                            samples.begin() + static_cast<long>((i + 1) * 1920));
        EXPECT_EQ(frames[i].pcm, expected) << i;
        EXPECT_EQ(frames[i].volume, RuxVolumeAdjustGetVolume(expected.data(), 1920, 2, true));
    }
    RuxAudioFileCapturerDestruct(&c);
    EXPECT_EQ(recorder.Ends(), 1);
}

TEST_F(RuxFileCapturerTest, RefusedWaveHeaders)
{
    const std::string good = Sox("good.wav", 2, "0.1");
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string riff = bytes.substr(0, 2000);
    riff[4] = static_cast<char>(1000 & 0xFF);
    riff[5] = static_cast<char>(1000 >> 8);
    riff[6] = riff[7] = 0;
    WriteFile(TempPath("riff.wav"), riff);
    const std::string out = TempPath("ffmpeg.txt");
    ASSERT_EQ(RunProgram({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "sine=f=440:d=0.1", "-ar", "48000", TempPath("list.wav")},
                         out),
              0);
    ASSERT_EQ(RunProgram({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "sine=f=440:d=0.1", "-ac", "3", TempPath("extensible.wav")},
                         out),
              0);
    // 8-bit PCM: the frames are built from 16-bit samples, so the layout is refused.
    ASSERT_EQ(RunProgram({"sox", "-n", "-r", "8000", "-c", "1", "-b", "8", TempPath("u8.wav"),
                          "synth", "0.1", "sine", "440"},
                         out),
              0);
    const struct
    {
        std::string path;
        std::string error;
    } rows[] = {
        {TempPath("u8.wav"), "Unsupported PCM layout: 1 channels, 8000 Hz, 8 bits per sample"},
        {TempPath("riff.wav"), "File size 1992 does not match header 1000"},
        {TempPath("list.wav"), "Unable to find DATA header"},
        {TempPath("extensible.wav"), "Wrong Wave Type, Not PCM"},
        {TempPath("nothing.wav"), "Unable to open  file " + TempPath("nothing.wav")},
    };
    RuxAudioFileCapturer c;
    ASSERT_TRUE(RuxAudioFileCapturerConstruct(&c, RuxMallocAllocatorGetDefault()));
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.path);
        LogCapture log("error");
        EXPECT_FALSE(RuxAudioFileCapturerStart(&c, row.path.c_str(), AudioRecorder::Frame, nullptr,
                                               20, false, 0, nullptr));
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, row.error), 1u);
        EXPECT_EQ(RuxAudioFileCapturerGetState_(&c), RUX_AUDIO_FILE_CAPTURER_STOPPED);
    }
    RuxAudioFileCapturerDestruct(&c);
}

TEST_F(RuxFileCapturerTest, LoopingVolumeAndAbsoluteSchedule)
{
    // 2.5 frames of 20 ms: every third cycle finds the end, logs once and rewinds.
    const std::string path = Sox("short.wav", 1, "0.05");
    const std::vector<int16_t> samples = Samples(path);
    RuxTestClock clock;
    RuxAudioFileCapturer c;
    ASSERT_TRUE(RuxAudioFileCapturerConstruct(&c, RuxMallocAllocatorGetDefault()));
    RuxAudioFileCapturerSetVolume(&c, 50);
    int32_t volume = 0;
    RuxAudioFileCapturerGetVolume(&c, &volume);
    EXPECT_EQ(volume, 50);
    AudioRecorder recorder;
    LogCapture log("error");
    ASSERT_TRUE(RuxAudioFileCapturerStart(&c, path.c_str(), AudioRecorder::Frame, &recorder, 20,
                                          true, 100, nullptr));
    ASSERT_TRUE(clock.WaitForIdle(1));
    clock.Advance(99 * kMs);
    ASSERT_TRUE(clock.WaitForIdle(1));
    EXPECT_EQ(recorder.Count(), 0u);
    clock.Advance(1 * kMs);
    ASSERT_TRUE(clock.WaitForIdle(1));
    EXPECT_EQ(recorder.Count(), 1u);
    // Late by eight cycles: they run back to back, and the next is still due on the old grid.
    clock.Advance(160 * kMs);
    ASSERT_TRUE(clock.WaitForIdle(1));
    clock.Advance(19 * kMs);
    ASSERT_TRUE(clock.WaitForIdle(1));
    RuxAudioFileCapturerStop(&c);
    // Cycles 1..9: frames, frames, wrap, frames, frames, wrap, frames, frames, wrap.
    const std::vector<AudioFrameRecord> frames = recorder.Frames();
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Audio Frame Create Failed!"), 3u);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        std::vector<int16_t> expected(samples.begin() + static_cast<long>((i % 2) * 960),
                                      samples.begin() + static_cast<long>((i % 2 + 1) * 960));
        for (int16_t& s : expected) s = static_cast<int16_t>(s * 50 / 100);
        EXPECT_EQ(frames[i].pcm, expected) << i;
    }
    RuxAudioFileCapturerDestruct(&c);
}

// Two files of 100 ms in 20 ms frames, the second started by the end callback of the first: the
// replay goes on from one thread at a time at one frame per 20 ms of the test clock (the second
// file's first frame in the cycle that found the first's end), every sample of both files once
// and in order, and no replay thread is left when the second file has ended.
TEST_F(RuxFileCapturerTest, AnEndCallbackStartsTheNextFileOnOneReplayThread)
{
    const std::string first = Sox("first.wav", 1, "0.1", "440");
    const std::string second = Sox("second.wav", 1, "0.1", "1000");
    std::vector<int16_t> expected = Samples(first);
    const std::vector<int16_t> more = Samples(second);
    expected.insert(expected.end(), more.begin(), more.end());
    ASSERT_EQ(expected.size(), 9600u);
    RuxTestClock clock;
    RuxAudioFileCapturer c;
    ASSERT_TRUE(RuxAudioFileCapturerConstruct(&c, RuxMallocAllocatorGetDefault()));
    PlayList list({second});
    ASSERT_TRUE(RuxAudioFileCapturerStart(&c, first.c_str(), PlayList::Frame, &list, 20, false, 0,
                                          PlayList::End));
    ASSERT_TRUE(clock.WaitForIdle(1));
    for (int cycle = 0; cycle <= 10; ++cycle)
    {
        SCOPED_TRACE(cycle);
        EXPECT_EQ(list.Frames(), std::min(cycle + 1, 10));
        EXPECT_EQ(list.Ends(), (cycle >= 5) + (cycle >= 10));
        if (cycle == 10)
            break;
        clock.Advance(20 * kMs);
        ASSERT_TRUE(clock.WaitForIdle(1));
    }
    // The cycle after the end lets the thread go.
    clock.Advance(20 * kMs);
    EXPECT_TRUE(RuxTestWaitFor([] { return LiveThreadsNamed("File Capturer") == 0; }));
    EXPECT_EQ(list.MostReplayThreads(), 1);
    EXPECT_EQ(list.Starts(), std::vector<bool>{true});
    EXPECT_EQ(list.Ends(), 2);
    EXPECT_EQ(list.Pcm(), expected);
    EXPECT_EQ(RuxAudioFileCapturerGetState_(&c), RUX_AUDIO_FILE_CAPTURER_STOPPED);
    RuxAudioFileCapturerDestruct(&c);
}
