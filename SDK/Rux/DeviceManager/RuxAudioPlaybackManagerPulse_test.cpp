// The speaker manager under PulseAudio against a real daemon started for the suite, with null
// sinks loaded and unloaded by the test: the virtual entry built with the first sink, the replay
// to a handle started later, the OS default, a new default sink followed by the started virtual
// entry (its sink input moves) with restarts of the started speakers, and the removal of the last
// sink. Streams are the real PulseAudio back end's.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "RuxAudioManagerPulse.h"
#include "RuxAudioPlaybackDevicePulse.h"
#include "RuxAudioPlaybackManager.h"
#include "RuxDeviceManagerTesting.h"
#include "RuxLogCapture.h"
#include "RuxOs.h"
#include "RuxTestClock.h"
#include "RuxTestPulseServer.h"
#include "RuxUtils.h"

namespace
{
std::unique_ptr<RuxTestPulseServer> g_server;
RuxAudioPlaybackPulseFunctions g_wrapped;
const RuxAudioPlaybackPulseFunctions* g_real = nullptr;
std::mutex g_connectLock;
std::vector<std::optional<std::string>> g_connects;  // the device of each connection

int RecordingConnect(pa_stream* stream, const char* device, const pa_buffer_attr* attributes,
                     pa_stream_flags_t flags, const pa_cvolume* volume, pa_stream* sync)
{
    {
        std::lock_guard<std::mutex> guard(g_connectLock);
        g_connects.push_back(device ? std::optional<std::string>(device) : std::nullopt);
    }
    return g_real->pa_stream_connect_playback(stream, device, attributes, flags, volume, sync);
}

size_t Connects(const std::optional<std::string>& device)
{
    std::lock_guard<std::mutex> guard(g_connectLock);
    return static_cast<size_t>(std::count(g_connects.begin(), g_connects.end(), device));
}

struct Event
{
    int32_t code;
    std::string id;
    bool operator==(const Event&) const = default;
};

struct Listener
{
    RuxAudioPlaybackManager handle;
    mutable std::mutex lock;
    std::vector<Event> events;

    Listener() { RuxAudioPlaybackManagerConstruct(&handle, RuxAllocatorGetDefault()); }
    ~Listener()
    {
        RuxAudioPlaybackManagerStop(&handle);
        RuxAudioPlaybackManagerDestruct(&handle);
    }
    bool Start() { return RuxAudioPlaybackManagerStart(&handle, Callback, this); }
    static bool Callback(RuxAudioPlaybackManager*, int32_t code, RuxAudioPlaybackDevice* s,
                         void* data)
    {
        auto* self = static_cast<Listener*>(data);
        std::lock_guard<std::mutex> guard(self->lock);
        self->events.push_back({code, RuxAudioPlaybackDeviceGetId(s)});
        return true;
    }
    std::vector<Event> Events() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    size_t Count(const Event& e) const
    {
        const std::vector<Event> all = Events();
        return static_cast<size_t>(std::count(all.begin(), all.end(), e));
    }
    RuxAudioPlaybackDevice* Find(const std::string& id)
    {
        for (size_t i = 0; i < RuxAudioPlaybackManagerGetNumDevices(&handle); ++i)
        {
            RuxAudioPlaybackDevice* s = RuxAudioPlaybackManagerGetDevice(&handle, i);
            if (s && id == RuxAudioPlaybackDeviceGetId(s))
                return s;
        }
        return nullptr;
    }
};

std::string LoadSink(const std::string& name)
{
    std::string module;
    EXPECT_EQ(g_server->Pactl("load-module module-null-sink sink_name=" + name, &module), 0);
    while (!module.empty() && (module.back() == '\n' || module.back() == ' ')) module.pop_back();
    return module;
}

long SinkIndex(const std::string& name)
{
    std::string output;
    if (g_server->Pactl("list short sinks", &output) != 0)
        return -1;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
    {
        std::istringstream fields(line);
        long index;
        std::string sink;
        if (fields >> index >> sink && sink == name)
            return index;
    }
    return -1;
}

// The sinks of the sink inputs named "Nabro playback", by sink index.
std::map<long, int> PlaybackInputsBySink()
{
    std::string output;
    g_server->Pactl("list sink-inputs", &output);
    std::map<long, int> sinks;
    std::istringstream blocks(output);
    std::string line;
    long sink = -1;
    while (std::getline(blocks, line))
    {
        if (line.rfind("Sink Input #", 0) == 0)
            sink = -1;
        const size_t at = line.find("Sink: ");
        if (at != std::string::npos && line.find("Sink Input") == std::string::npos)
            sink = std::stol(line.substr(at + 6));
        if (line.find("media.name = \"Nabro playback\"") != std::string::npos)
            ++sinks[sink];
    }
    return sinks;
}

std::string PhysicalId(RuxAudioPlaybackDevice* speaker)
{
    RuxMutexGuard guard(&speaker->mutex);
    return RuxAudioPlaybackDeviceGetPhysicalId(speaker);
}

class SpeakerManagerPulseTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // No sink yet: the test loads them.
        g_server = std::make_unique<RuxTestPulseServer>(
            std::vector<std::string>{"module-null-source source_name=in"});
        ASSERT_TRUE(g_server->Start());
        ASSERT_TRUE(RuxUtilsInitialize());
        ASSERT_TRUE(RuxOsInitialize());
        ASSERT_TRUE(RuxAudioPlaybackManagerInitialize());
        ASSERT_TRUE(RuxAudioManagerPulseIsInUse());
        ASSERT_TRUE(RuxAudioPlaybackDeviceIsPulseAudioBackEndForTest());
        g_real = RuxAudioPlaybackPulseGetFunctions();
        g_wrapped = *g_real;
        g_wrapped.pa_stream_connect_playback = RecordingConnect;
        RuxAudioPlaybackPulseSetFunctionsForTest(&g_wrapped);
    }
    static void TearDownTestSuite()
    {
        RuxAudioPlaybackPulseSetFunctionsForTest(nullptr);
        RuxAudioPlaybackManagerUninitialize();
        RuxOsUninitialize();
        RuxUtilsUninitialize();
        g_server.reset();
    }
};

TEST_F(SpeakerManagerPulseTest, VirtualEntryComesWithTheFirstSinkFollowsTheDefaultAndGoesLast)
{
    LogCapture log;
    Listener first;
    ASSERT_TRUE(first.Start());
    EXPECT_EQ(RuxAudioPlaybackManagerGetNumDevices(&first.handle), 0u);
    EXPECT_EQ(RuxAudioPlaybackManagerGetOsDefaultDevice(&first.handle), nullptr);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Audio framework: PulseAudio, libpulse version 0.9.21"), 1u);

    // The first sink: the virtual entry at 0, the sink at 1, in that order in the log.
    const std::string moduleA = LoadSink("a");
    ASSERT_TRUE(RuxTestWaitFor([&] { return first.Find("a") != nullptr; }, 10000));
    ASSERT_EQ(RuxAudioPlaybackManagerGetNumDevices(&first.handle), 2u);
    RuxAudioPlaybackDevice* entry = RuxAudioPlaybackManagerGetDevice(&first.handle, 0);
    ASSERT_TRUE(RuxAudioPlaybackDeviceIsVirtual(entry));
    EXPECT_STREQ(RuxAudioPlaybackDeviceGetName(entry), "Same as system");
    EXPECT_STREQ(RuxAudioPlaybackDeviceGetManufacturer(entry), "Default OS device");
    EXPECT_EQ(RuxAudioPlaybackManagerGetDevice(&first.handle, 1), first.Find("a"));
    const std::vector<std::string> added =
        log.Messages(RUX_LOG_INFO, "Audio Playback Device added");
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0], "Audio Playback Device added: Same as system (0)");
    EXPECT_NE(added[1].find("(a)"), std::string::npos) << added[1];
    ASSERT_TRUE(RuxTestWaitFor([&] { return PhysicalId(entry) == "a"; }, 10000));

    // A handle started now hears both, the virtual entry first.
    Listener second;
    ASSERT_TRUE(second.Start());
    EXPECT_EQ(second.Events(), (std::vector<Event>{{0, "0"}, {0, "a"}}));
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        { return RuxAudioPlaybackManagerGetOsDefaultDevice(&second.handle) == first.Find("a"); },
        10000));

    // A new default sink: the started virtual entry reconnects (its sink input moves), the started
    // speaker is restarted, event 2 once.
    const std::string moduleB = LoadSink("b");
    ASSERT_TRUE(RuxTestWaitFor([&] { return first.Find("b") != nullptr; }, 10000));
    RuxAudioPlaybackDevice* a = first.Find("a");
    ASSERT_TRUE(RuxAudioPlaybackDeviceStart(entry, 32000, 1, 16, nullptr));
    ASSERT_TRUE(RuxAudioPlaybackDeviceStart(a, 32000, 1, 16, nullptr));
    const long sinkA = SinkIndex("a"), sinkB = SinkIndex("b");
    ASSERT_TRUE(RuxTestWaitFor([&] { return PlaybackInputsBySink()[sinkA] == 2; }, 10000));
    const size_t toA = Connects(std::string("a"));
    const size_t toDefault = Connects(std::nullopt);
    ASSERT_EQ(g_server->Pactl("set-default-sink b"), 0);
    ASSERT_TRUE(RuxTestWaitFor([&] { return PhysicalId(entry) == "b"; }, 10000));
    // At least once each: a null sink may stall a new stream long enough for the playback loop to
    // make its stream anew as well, on the same sink.
    EXPECT_TRUE(RuxTestWaitFor([&] { return Connects(std::string("a")) >= toA + 1; }, 10000));
    EXPECT_GE(Connects(std::nullopt), toDefault + 1);
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            std::map<long, int> inputs = PlaybackInputsBySink();
            return inputs[sinkA] == 1 && inputs[sinkB] == 1;
        },
        10000));
    EXPECT_EQ(second.Count({2, "0"}), 1u);
    EXPECT_EQ(RuxAudioPlaybackManagerGetOsDefaultDevice(&second.handle), first.Find("b"));
    RuxAudioPlaybackDeviceStop(a);
    RuxAudioPlaybackDeviceStop(entry);

    // The last sink goes: the speaker, then the virtual entry.
    ASSERT_EQ(g_server->Pactl("unload-module " + moduleB), 0);
    ASSERT_TRUE(RuxTestWaitFor([&] { return second.Count({1, "b"}) == 1; }, 10000));
    ASSERT_EQ(g_server->Pactl("unload-module " + moduleA), 0);
    ASSERT_TRUE(RuxTestWaitFor([&] { return second.Count({1, "0"}) == 1; }, 10000));
    const std::vector<Event> events = second.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], (Event{1, "a"}));
    EXPECT_EQ(events.back(), (Event{1, "0"}));
    EXPECT_EQ(RuxAudioPlaybackManagerGetNumDevices(&first.handle), 0u);
    // It follows "a" again unless both removals came in one pass.
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO,
                                  "Virtual Audio Playback Device removed: Same as "
                                  "system (physical id "),
              1u);
}
}  // namespace
