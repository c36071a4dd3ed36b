// The microphone manager over a real PulseAudio daemon started for the suite: the virtual entry,
// events 0, 1 and 2, the system default, restarts after a switch, renamed devices and removal past
// index 1000. The microphones run over a recording back end (it opens nothing), so what is tested
// here is the manager's bookkeeping against the server's real events.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RuxAudioCapturerBackEnd.h"
#include "RuxAudioCapturerManager.h"
#include "RuxAudioManagerPulse.h"
#include "RuxDeviceManagerTesting.h"
#include "RuxLogCapture.h"
#include "RuxOs.h"
#include "RuxTestClock.h"
#include "RuxTestPulseServer.h"
#include "RuxUtils.h"

namespace
{
std::unique_ptr<RuxTestPulseServer> g_server;

// Counts starts and restarts per id; a switch follows the target as the PulseAudio back end does
// (physical id and name copied, a running virtual entry restarted).
struct RecordingBackEnd
{
    static inline std::mutex lock;
    static inline std::map<std::string, int> restarts;
    static inline int marker = 0;
    static bool Construct(RuxAudioCapturer* c, void*)
    {
        c->backEnd = &marker;
        return true;
    }
    static void Destruct(RuxAudioCapturer* c) { c->backEnd = nullptr; }
    static bool Start(RuxAudioCapturer* c)
    {
        c->actualSampleRate.store(c->sampleRate);
        c->actualChannels.store(c->channels);
        return true;
    }
    static void Stop(RuxAudioCapturer*) {}
    static bool Restart(RuxAudioCapturer* c)
    {
        std::lock_guard<std::mutex> guard(lock);
        ++restarts[RuxStringCStr(&c->id)];
        return true;
    }
    static bool Switch(RuxAudioCapturer* v, RuxAudioCapturer* target)
    {
        if (!RuxStringAssign(&v->physicalId, &target->physicalId) ||
            !RuxStringAssign(&v->physicalName, &target->physicalName))
            return false;
        return !v->running.load() || Restart(v);
    }
    static bool NoBool(RuxAudioCapturer*, bool*) { return false; }
    static bool NoGet(RuxAudioCapturer*, uint32_t*) { return false; }
    static bool NoSet(RuxAudioCapturer*, uint32_t) { return false; }
    static int RestartsOf(const std::string& id)
    {
        std::lock_guard<std::mutex> guard(lock);
        return restarts[id];
    }
};
const RuxAudioCapturerBackEnd kRecordingBackEnd = {
    RecordingBackEnd::Construct, RecordingBackEnd::Destruct, RecordingBackEnd::Start,
    RecordingBackEnd::Stop,      RecordingBackEnd::Restart,  RecordingBackEnd::Switch,
    RecordingBackEnd::NoBool,    RecordingBackEnd::NoGet,    RecordingBackEnd::NoSet,
};

struct Event
{
    int32_t code;
    std::string id;
    bool operator==(const Event&) const = default;
};

// A started handle and the events it heard.
struct Listener
{
    RuxAudioCapturerManager handle;
    mutable std::mutex lock;
    std::vector<Event> events;

    Listener() { RuxAudioCapturerManagerConstruct(&handle, RuxAllocatorGetDefault()); }
    ~Listener()
    {
        RuxAudioCapturerManagerStop(&handle);
        RuxAudioCapturerManagerDestruct(&handle);
    }
    bool Start() { return RuxAudioCapturerManagerStart(&handle, Callback, this); }
    static bool Callback(RuxAudioCapturerManager*, int32_t code, RuxAudioCapturer* m, void* data)
    {
        auto* self = static_cast<Listener*>(data);
        std::lock_guard<std::mutex> guard(self->lock);
        self->events.push_back({code, RuxStringCStr(&m->id)});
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
    bool WaitFor(const Event& e, size_t times = 1) const
    {
        return RuxTestWaitFor([&] { return Count(e) >= times; }, 10000);
    }
    RuxAudioCapturer* Find(const std::string& id)
    {
        for (size_t i = 0; i < RuxAudioCapturerManagerGetNumDevices(&handle); ++i)
        {
            RuxAudioCapturer* m = RuxAudioCapturerManagerGetDevice(&handle, i);
            if (m && id == RuxStringCStr(&m->id))
                return m;
        }
        return nullptr;
    }
};

std::string LoadPipe(const std::string& name)
{
    std::string module;
    EXPECT_EQ(g_server->Pactl("load-module module-pipe-source source_name=" + name + " file=" +
                                  g_server->Directory() + "/" + name + " rate=32000 channels=1",
                              &module),
              0);
    while (!module.empty() && (module.back() == '\n' || module.back() == ' ')) module.pop_back();
    return module;
}

// The description the daemon itself gives a source, as pactl lists it; empty when none.
std::string DaemonDescription(const std::string& source)
{
    std::string listing;
    if (g_server->Pactl("list sources", &listing) != 0)
        return std::string();
    const size_t at = listing.find("\tName: " + source + "\n");
    const std::string key = "\tDescription: ";
    const size_t description = at == std::string::npos ? at : listing.find(key, at);
    if (description == std::string::npos)
        return std::string();
    const size_t start = description + key.size();
    return listing.substr(start, listing.find('\n', start) - start);
}

// The name the PulseAudio manager lists for a source now.
std::string SourceName(const std::string& id)
{
    RuxVector_RuxAudioDeviceInfo list;
    RuxVectorConstructDefault(&list, RuxAllocatorGetDefault());
    RuxAudioManagerPulseGetCapturerDeviceList(RuxAudioManagerPulseGetInstance(), &list);
    std::string name;
    for (size_t i = 0; i < RuxVectorSize(&list); ++i)
    {
        const RuxAudioDeviceInfo* info = RuxVectorAtConst(&list, i);
        if (id == RuxStringCStr(&info->id))
            name = RuxStringCStr(&info->name);
    }
    RuxVectorDestruct(&list);
    return name;
}

bool Frame(RuxAudioCapturer*, const RuxMediaFrame*, void*)
{
    return true;
}

class MicrophoneManagerPulseTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // No source but the sink's monitor, which is never listed.
        g_server = std::make_unique<RuxTestPulseServer>(
            std::vector<std::string>{"module-null-sink sink_name=out"});
        ASSERT_TRUE(g_server->Start());
        ASSERT_TRUE(RuxUtilsInitialize());
        ASSERT_TRUE(RuxOsInitialize());
        RuxAudioCapturerSetBackEndForTest(&kRecordingBackEnd);
        ASSERT_TRUE(RuxAudioCapturerManagerInitialize());
        ASSERT_TRUE(RuxAudioManagerPulseIsInUse());
    }
    static void TearDownTestSuite()
    {
        RuxAudioCapturerManagerUninitialize();
        RuxAudioCapturerSetBackEndForTest(nullptr);
        RuxOsUninitialize();
        RuxUtilsUninitialize();
        g_server.reset();
    }
};

TEST_F(MicrophoneManagerPulseTest, VirtualEntryFollowsTheSystemDefault)
{
    LogCapture log;
    Listener first;
    ASSERT_TRUE(first.Start());
    EXPECT_EQ(RuxAudioCapturerManagerGetNumDevices(&first.handle), 0u);
    EXPECT_EQ(RuxAudioCapturerManagerGetOsDefaultDevice(&first.handle), nullptr);
    EXPECT_TRUE(log.Count(RUX_LOG_INFO, "Audio framework: PulseAudio, libpulse version 0.9.21"));

    // The first source brings the virtual entry, which then follows it as the default.
    const std::string moduleA = LoadPipe("micA");
    ASSERT_TRUE(first.WaitFor({2, "0"}));
    std::vector<Event> expected = {{0, "0"}, {0, "micA"}, {2, "0"}};
    EXPECT_EQ(first.Events(), expected);
    ASSERT_EQ(RuxAudioCapturerManagerGetNumDevices(&first.handle), 2u);
    RuxAudioCapturer* virtualEntry = RuxAudioCapturerManagerGetDevice(&first.handle, 0);
    RuxAudioCapturer* micA = RuxAudioCapturerManagerGetDevice(&first.handle, 1);
    EXPECT_TRUE(RuxAudioCapturerIsVirtual(virtualEntry));
    EXPECT_STREQ(RuxAudioCapturerGetName(virtualEntry), "Same as system");
    EXPECT_STREQ(RuxAudioCapturerGetManufacturer(virtualEntry), "Default OS device");
    EXPECT_STREQ(RuxAudioCapturerGetPhysicalId(virtualEntry), "micA");
    EXPECT_STREQ(RuxAudioCapturerGetId(micA), "micA");
    // On no card, without port or form factor: named by the daemon's description.
    const std::string micADescription = DaemonDescription("micA");
    EXPECT_FALSE(micADescription.empty());
    EXPECT_EQ(RuxAudioCapturerGetName(micA), micADescription);
    EXPECT_EQ(RuxAudioCapturerManagerGetOsDefaultDevice(&first.handle), micA);

    // A handle started later hears the list, the virtual entry first.
    Listener second;
    ASSERT_TRUE(second.Start());
    expected = {{0, "0"}, {0, "micA"}};
    EXPECT_EQ(second.Events(), expected);

    // A new default: the next pass switches the virtual entry, restarts the running physical
    // microphones and the running virtual entry, and sends event 2 once.
    const std::string moduleB = LoadPipe("micB");
    ASSERT_TRUE(first.WaitFor({0, "micB"}));
    ASSERT_TRUE(RuxAudioCapturerStart(micA, Frame, 32000, 1, 16, 40, nullptr));
    ASSERT_TRUE(RuxAudioCapturerStart(virtualEntry, Frame, 32000, 1, 16, 40, nullptr));
    ASSERT_EQ(g_server->Pactl("set-default-source micB"), 0);
    ASSERT_TRUE(second.WaitFor({2, "0"}));
    RuxAudioCapturer* micB = second.Find("micB");
    ASSERT_NE(micB, nullptr);
    EXPECT_STREQ(RuxAudioCapturerGetPhysicalId(virtualEntry), "micB");
    EXPECT_STREQ(RuxAudioCapturerGetPhysicalName(virtualEntry), RuxAudioCapturerGetName(micB));
    EXPECT_EQ(RuxAudioCapturerManagerGetOsDefaultDevice(&first.handle), micB);
    EXPECT_EQ(RecordingBackEnd::RestartsOf("micA"), 1);
    EXPECT_EQ(RecordingBackEnd::RestartsOf("0"), 1);
    EXPECT_EQ(RecordingBackEnd::RestartsOf("micB"), 0);
    EXPECT_EQ(first.Count({2, "0"}), 2u);
    EXPECT_EQ(second.Count({2, "0"}), 1u);

    // A renamed source (same id) stays, without an event; a later load orders the passes.
    const size_t before = first.Events().size();
    ASSERT_TRUE(g_server->Cli({"update-source-proplist micA device.form_factor=webcam"}));
    ASSERT_TRUE(RuxTestWaitFor([] { return SourceName("micA") == "Unknown device (webcam)"; }));
    const std::string moduleC = LoadPipe("micC");
    ASSERT_TRUE(first.WaitFor({0, "micC"}));
    std::vector<Event> after = first.Events();
    after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before));
    expected = {{0, "micC"}};
    EXPECT_EQ(after, expected);
    EXPECT_EQ(first.Find("micA"), micA);
    RuxAudioCapturerStop(micA);
    RuxAudioCapturerStop(virtualEntry);

    // Unloading the last source removes it, then the virtual entry.
    ASSERT_EQ(g_server->Pactl("unload-module " + moduleB), 0);
    ASSERT_EQ(g_server->Pactl("unload-module " + moduleC), 0);
    ASSERT_TRUE(first.WaitFor({1, "micC"}));
    ASSERT_TRUE(first.WaitFor({1, "micB"}));
    EXPECT_EQ(RuxAudioCapturerManagerGetNumDevices(&first.handle), 2u);
    ASSERT_EQ(g_server->Pactl("unload-module " + moduleA), 0);
    ASSERT_TRUE(first.WaitFor({1, "0"}));
    after = first.Events();
    ASSERT_GE(after.size(), 2u);
    expected = {{1, "micA"}, {1, "0"}};
    EXPECT_EQ(std::vector<Event>(after.end() - 2, after.end()), expected);
    EXPECT_EQ(RuxAudioCapturerManagerGetNumDevices(&first.handle), 0u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "Virtual Audio Capturer removed: Same as system (physical "
                        "id micA)"),
              1u);
}

// Loads and unloads a null source; answers the index it got.
long Probe()
{
    std::string module;
    if (g_server->Pactl("load-module module-null-source source_name=probe", &module) != 0)
        return -1;
    const long index = g_server->SourceIndex("probe");
    g_server->Pactl("unload-module " + module);
    return index;
}

TEST_F(MicrophoneManagerPulseTest, RemovalPastIndexThousandLeavesTheSameLastDigits)
{
    Listener listener;
    ASSERT_TRUE(listener.Start());
    LoadPipe("near");
    ASSERT_TRUE(listener.WaitFor({0, "near"}));
    const long near = g_server->SourceIndex("near");
    ASSERT_GE(near, 0);
    ASSERT_LT(near, 100);
    long next = Probe() + 1;
    ASSERT_GT(next, 0);
    std::vector<std::string> lines;
    for (long i = next; i < 990 + near; ++i)
    {
        lines.push_back("load-module module-null-source source_name=f" + std::to_string(i));
        lines.push_back("unload-module module-null-source");
    }
    ASSERT_TRUE(g_server->Cli(lines));
    while (next < 1000 + near) next = Probe() + 1;
    ASSERT_EQ(next, 1000 + near);

    const std::string far = LoadPipe("far");
    ASSERT_EQ(g_server->SourceIndex("far"), 1000 + near);
    ASSERT_TRUE(listener.WaitFor({0, "far"}));
    ASSERT_EQ(g_server->Pactl("unload-module " + far), 0);
    ASSERT_TRUE(listener.WaitFor({1, "far"}));
    EXPECT_EQ(listener.Count({1, "near"}), 0u);
    EXPECT_NE(listener.Find("near"), nullptr);
}
}  // namespace

namespace
{
// Hot-plug while another thread reads the list through its handle (the tsan preset checks it).
TEST_F(MicrophoneManagerPulseTest, HotPlugWhileTheListIsRead)
{
    Listener listener;
    ASSERT_TRUE(listener.Start());
    const std::string stay = LoadPipe("stay");
    ASSERT_TRUE(listener.WaitFor({0, "stay"}));
    const size_t listed = RuxAudioCapturerManagerGetNumDevices(&listener.handle);
    std::atomic<bool> done{false};
    std::atomic<size_t> reads{0};
    std::thread reader(
        [&]
        {
            while (!done.load())
            {
                const size_t n = RuxAudioCapturerManagerGetNumDevices(&listener.handle);
                // The pointers are not used: a removed microphone is freed after its event.
                for (size_t i = 0; i < n; ++i)
                    (void)RuxAudioCapturerManagerGetDevice(&listener.handle, i);
                (void)RuxAudioCapturerManagerGetOsDefaultDevice(&listener.handle);
                reads.fetch_add(1);
            }
        });
    for (int i = 0; i < 100; ++i)
    {
        const std::string module = LoadPipe("hot");
        ASSERT_EQ(g_server->Pactl("unload-module " + module), 0);
    }
    // The last removal has reached the manager once a later source is listed after it.
    const std::string last = LoadPipe("last");
    ASSERT_TRUE(listener.WaitFor({0, "last"}));
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0u);
    EXPECT_EQ(listener.Find("hot"), nullptr);
    EXPECT_NE(listener.Find("stay"), nullptr);
    EXPECT_EQ(listener.Count({0, "hot"}), listener.Count({1, "hot"}));
    EXPECT_EQ(RuxAudioCapturerManagerGetNumDevices(&listener.handle), listed + 1);
    g_server->Pactl("unload-module " + last);
    g_server->Pactl("unload-module " + stay);
}
}  // namespace
