// The PulseAudio manager against a real daemon started for the suite: lists, names, defaults,
// hot-plug and source volume. The process's PulseAudio choice is made once, so the suite needs a
// process of its own (ctest runs each suite alone).

#include "RuxAudioManagerPulse.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "RuxDeviceManagerTesting.h"
#include "RuxLogCapture.h"
#include "RuxOs.h"
#include "RuxTestClock.h"
#include "RuxTestPulseServer.h"
#include "RuxUtils.h"

namespace
{
// Made in SetUpTestSuite and reset in TearDownTestSuite. The helpers here dereference it
// unchecked, so they may run only between those two.
std::unique_ptr<RuxTestPulseServer> g_server;

// Holds its own copies of the strings, so an entry stays usable after the device list it was read
// from is destructed.
struct Entry
{
    std::string name, manufacturer, id;
};

// Asks the manager again on every call, so a polling condition has to call it each time round to
// see a change.
std::vector<Entry> Capturers()
{
    RuxVector_RuxAudioDeviceInfo list;
    RuxVectorConstructDefault(&list, RuxAllocatorGetDefault());
    RuxAudioManagerPulseGetCapturerDeviceList(RuxAudioManagerPulseGetInstance(), &list);
    std::vector<Entry> out;
    for (size_t i = 0; i < RuxVectorSize(&list); ++i)
    {
        const RuxAudioDeviceInfo* info = RuxVectorAtConst(&list, i);
        out.push_back({RuxStringCStr(&info->name), RuxStringCStr(&info->manufacturer),
                       RuxStringCStr(&info->id)});
    }
    // The info pointers lead into this list, so every string must have been copied out by now.
    RuxVectorDestruct(&list);
    return out;
}

// The result points into the caller's vector and lives no longer than it does. On a temporary, as
// in Find(Capturers(), "hot"), it may only be compared with null in the same expression.
const Entry* Find(const std::vector<Entry>& list, const std::string& id)
{
    for (const Entry& e : list)
        if (e.id == id)
            return &e;
    return nullptr;
}

// The description the daemon itself gives a source or sink ("sources" or "sinks"), as pactl
// lists it; empty when it lists none.
std::string ServerDescription(const std::string& kind, const std::string& name)
{
    std::string listing;
    if (g_server->Pactl("list " + kind, &listing) != 0)
        return std::string();
    // The leading tab and the closing newline make this match a whole name: a search for sinkA
    // does not stop at sinkA.monitor.
    const size_t at = listing.find("\tName: " + name + "\n");
    if (at == std::string::npos)
        return std::string();
    const std::string key = "\tDescription: ";
    // Searching on from the Name line skips the descriptions of the devices listed earlier.
    const size_t description = listing.find(key, at);
    if (description == std::string::npos)
        return std::string();
    const size_t start = description + key.size();
    return listing.substr(start, listing.find('\n', start) - start);
}

std::string Manufacturer(const char* vendor, long index)
{
    char text[128];
    // %2u pads to two characters and never cuts: index 7 gives "index:  7" with two spaces, 123
    // gives "index: 123".
    snprintf(text, sizeof text, "%s, index: %2u", vendor, static_cast<unsigned>(index));
    return text;
}

class PulseManagerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // One source and one sink carry a form factor and a vendor, the others carry neither, so
        // both ways of naming a device on no card are met with real devices.
        g_server = std::make_unique<RuxTestPulseServer>(std::vector<std::string>{
            "module-pipe-source source_name=pipe file=%T/pipe format=s16le rate=32000 channels=1 "
            "source_properties='device.form_factor=headset device.vendor.name=TestVendor'",
            "module-null-source source_name=nullsrc",
            "module-null-sink sink_name=sinkA "
            "sink_properties='device.form_factor=headset device.vendor.name=TestVendor'",
            "module-null-sink sink_name=sinkB sink_properties=device.description=RoomSpeakers"});
        // The daemon has to be up before the manager initialises, because a failed first attempt
        // is remembered for the rest of the process. Each ASSERT leaves the function on failure,
        // so no later step runs on a half-made setup.
        ASSERT_TRUE(g_server->Start());
        ASSERT_TRUE(RuxUtilsInitialize());
        ASSERT_TRUE(RuxOsInitialize());
        ASSERT_TRUE(RuxAudioManagerPulseInitialize());
    }
    static void TearDownTestSuite()
    {
        // Reverse order of the setup: the manager goes while the modules it was started on and the
        // daemon it talks to are still there.
        RuxAudioManagerPulseUninitialize();
        RuxOsUninitialize();
        RuxUtilsUninitialize();
        g_server.reset();
    }
    // A fatal failure here skips the test body, so the tests can pass the instance on without
    // checking it.
    void SetUp() override { ASSERT_NE(RuxAudioManagerPulseGetInstance(), nullptr); }
};

TEST_F(PulseManagerTest, ListsSourcesWithoutMonitorsNamedFromTheirProperties)
{
    std::vector<Entry> list;
    // The manager may not have listed both sources yet. The condition leaves its last snapshot in
    // list, and the pointers taken below refer to that same snapshot.
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            list = Capturers();
            return Find(list, "pipe") && Find(list, "nullsrc");
        }));
    // PulseAudio gives every sink a monitor source, so the daemon does have sinkA.monitor and
    // sinkB.monitor to leave out.
    for (const Entry& e : list) EXPECT_EQ(e.id.find(".monitor"), std::string::npos) << e.id;
    const Entry* pipe = Find(list, "pipe");
    EXPECT_EQ(pipe->name, "Unknown device (headset)");
    EXPECT_EQ(pipe->manufacturer, Manufacturer("TestVendor", g_server->SourceIndex("pipe")));
    // A device on no card with neither port nor form factor: the daemon's own description.
    const Entry* null = Find(list, "nullsrc");
    const std::string nullDescription = ServerDescription("sources", "nullsrc");
    EXPECT_FALSE(nullDescription.empty());
    EXPECT_EQ(null->name, nullDescription);
    EXPECT_EQ(null->manufacturer,
              Manufacturer("Unspecified vendor", g_server->SourceIndex("nullsrc")));

    // Sinks are named the same way.
    RuxVector_RuxAudioDeviceInfo sinks;
    RuxVectorConstructDefault(&sinks, RuxAllocatorGetDefault());
    RuxAudioManagerPulseGetPlaybackDeviceList(RuxAudioManagerPulseGetInstance(), &sinks);
    std::vector<Entry> playback;
    for (size_t i = 0; i < RuxVectorSize(&sinks); ++i)
    {
        const RuxAudioDeviceInfo* info = RuxVectorAtConst(&sinks, i);
        playback.push_back({RuxStringCStr(&info->name), RuxStringCStr(&info->manufacturer),
                            RuxStringCStr(&info->id)});
    }
    RuxVectorDestruct(&sinks);
    std::string sinkList;
    ASSERT_EQ(g_server->Pactl("list short sinks", &sinkList), 0);
    // In the short listing the index opens the line and the name stands between tabs. From the
    // name this goes back to the preceding newline, or to the start of the text for the first
    // line, and stol reads up to the tab: "1\tsinkB\t" gives 1.
    auto sinkIndex = [&](const std::string& name)
    {
        const size_t at = sinkList.find("\t" + name + "\t");
        EXPECT_NE(at, std::string::npos) << sinkList;
        const size_t start = sinkList.rfind('\n', at);
        return std::stol(sinkList.substr(start == std::string::npos ? 0 : start + 1));
    };
    ASSERT_EQ(playback.size(), 2u);
    const Entry* a = Find(playback, "sinkA");
    const Entry* b = Find(playback, "sinkB");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->name, "Unknown device (headset)");
    EXPECT_EQ(a->manufacturer, Manufacturer("TestVendor", sinkIndex("sinkA")));
    EXPECT_EQ(ServerDescription("sinks", "sinkB"), "RoomSpeakers");
    EXPECT_EQ(b->name, "RoomSpeakers");
    EXPECT_EQ(b->manufacturer, Manufacturer("Unspecified vendor", sinkIndex("sinkB")));

    // A device on a card: its description, then the active port before the form factor. The
    // device's own description only when there is no card, port nor form factor.
    struct Case
    {
        // Null means the property is absent. An empty card still counts as a card and gives "
        // (unknown form factor)", whereas an empty description counts as none, as the row with
        // index 9 shows.
        const char *card, *port, *factor, *vendor, *description;
        uint32_t index;
        const char *name, *manufacturer;
    } cases[] = {
        {"Built-in Audio", "Microphone", "internal", "Acme", "Mic", 7,
         "Built-in Audio (Microphone)", "Acme, index:  7"},
        {"Built-in Audio", nullptr, "internal", nullptr, nullptr, 123, "Built-in Audio (internal)",
         "Unspecified vendor, index: 123"},
        {"Built-in Audio", nullptr, nullptr, nullptr, "Line", 8,
         "Built-in Audio (unknown form factor)", "Unspecified vendor, index:  8"},
        {"", nullptr, nullptr, "Acme", "Line", 1005, " (unknown form factor)", "Acme, index: 1005"},
        {nullptr, nullptr, "headset", "TestVendor", "Null Output", 4, "Unknown device (headset)",
         "TestVendor, index:  4"},
        {nullptr, "Speaker", nullptr, nullptr, "Null Output", 5, "Unknown device (Speaker)",
         "Unspecified vendor, index:  5"},
        {nullptr, nullptr, nullptr, nullptr, "Null Output", 6, "Null Output",
         "Unspecified vendor, index:  6"},
        {nullptr, nullptr, nullptr, nullptr, "", 9, "Unknown device (unknown form factor)",
         "Unspecified vendor, index:  9"},
        {nullptr, nullptr, nullptr, nullptr, nullptr, 10, "Unknown device (unknown form factor)",
         "Unspecified vendor, index: 10"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        char name[128], manufacturer[128];
        // Called directly because no device loaded for this suite sits on a card or has a port.
        RuxAudioManagerPulseNameDevice(k.card, k.port, k.factor, k.vendor, k.description, k.index,
                                       name, sizeof name, manufacturer, sizeof manufacturer);
        EXPECT_STREQ(name, k.name);
        EXPECT_STREQ(manufacturer, k.manufacturer);
    }
}

TEST_F(PulseManagerTest, DefaultsAndHotPlugFollowTheServersEvents)
{
    RuxAudioManagerPulse* m = RuxAudioManagerPulseGetInstance();
    ASSERT_EQ(g_server->Pactl("set-default-source nullsrc"), 0);
    ASSERT_EQ(g_server->Pactl("set-default-sink sinkB"), 0);
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            return RuxAudioManagerPulseIsDefaultSource(m, "nullsrc") &&
                   RuxAudioManagerPulseIsDefaultSink(m, "sinkB");
        }));
    // Moving the default from nullsrc to pipe proves that a change is followed, whichever source
    // was the default at the start.
    ASSERT_EQ(g_server->Pactl("set-default-source pipe"), 0);
    EXPECT_TRUE(RuxTestWaitFor([&] { return RuxAudioManagerPulseIsDefaultSource(m, "pipe"); }));
    // Needs no wait: there is one default source at a time, and pipe has just been seen to be it.
    EXPECT_FALSE(RuxAudioManagerPulseIsDefaultSource(m, "nullsrc"));

    std::string module;
    LogCapture log("all");
    ASSERT_EQ(g_server->Pactl("load-module module-null-source source_name=hot", &module), 0);
    EXPECT_TRUE(RuxTestWaitFor([&] { return Find(Capturers(), "hot") != nullptr; }));
    // A device of no card (a virtual, pipe or network device) is a normal case, not a warning.
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "Card 4294967295 not found"), 0u);
    // 4294967295 is PulseAudio's invalid index, the largest 32-bit value, which a device without a
    // card reports as its card.
    EXPECT_GE(log.CountContaining(RUX_LOG_DEBUG, "belongs to no card"), 1u);
    // pactl printed the new module's index when loading it, so this unloads that one module and
    // leaves nullsrc alone.
    ASSERT_EQ(g_server->Pactl("unload-module " + module), 0);
    EXPECT_TRUE(RuxTestWaitFor([&] { return Find(Capturers(), "hot") == nullptr; }));
    EXPECT_NE(Find(Capturers(), "pipe"), nullptr);
}

TEST_F(PulseManagerTest, SourceVolumeRoundTrips)
{
    RuxAudioManagerPulse* m = RuxAudioManagerPulseGetInstance();
    // Each set reads the volume back through a fresh enumeration that may take 200 ms at most; on
    // a loaded machine a pass can take longer, which the manager reports as a time-out. Only a
    // time-out is tried again: a wrong value read back fails at once.
    const auto set = [m](uint32_t percent)
    {
        for (int attempt = 0;; ++attempt)
        {
            // A new capture for each attempt, so that a time-out logged by an earlier one cannot
            // excuse a different failure now. Attempts 0 to 4 make five at most.
            LogCapture log;
            if (RuxAudioManagerPulseSetSourceVolume(m, "nullsrc", 2, percent))
                return true;
            if (attempt == 4 || log.Count(RUX_LOG_WARNING, "Device update timed out") == 0)
                return false;
        }
    };
    ASSERT_TRUE(set(37));
    std::string volume;
    ASSERT_EQ(g_server->Pactl("get-source-volume nullsrc", &volume), 0);
    // Reads the daemon's raw value, independently of the manager's own conversion. 100% is 65536
    // on this scale, and 24272 is 37.04% of it.
    EXPECT_NE(volume.find("24272"), std::string::npos) << volume;
    uint32_t percent = 0;
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return RuxAudioManagerPulseGetSourceVolume(m, "nullsrc", &percent); }));
    EXPECT_EQ(percent, 37u);
    // Every whole percentage must survive the conversion to raw volume and back; rounding that
    // loses a step would show up at some value of p.
    for (uint32_t p = 0; p <= 100; ++p) ASSERT_TRUE(set(p)) << p;

    LogCapture log;
    EXPECT_FALSE(RuxAudioManagerPulseGetSourceVolume(m, "nosuch", &percent));
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Source nosuch not found"), 1u);
}
}  // namespace

namespace
{
// Loads and unloads a null source; answers the index it got.
long Probe()
{
    std::string module;
    // Each source loaded takes the next index and an unloaded one's is not given out again, so the
    // answer plus one is the index the next source will get. On failure -1 makes next 0, which the
    // caller's ASSERT_GT catches.
    if (g_server->Pactl("load-module module-null-source source_name=probe", &module) != 0)
        return -1;
    const long index = g_server->SourceIndex("probe");
    g_server->Pactl("unload-module " + module);
    return index;
}

// Last: the batch below unloads every null source of the suite.
TEST_F(PulseManagerTest, RemovalPastIndexThousandMatchesTheWholeIndex)
{
    // The new source is to get index 1000 + pipe. With pipe at 2 that is 1002, which ends in the
    // same digit, so a comparison of only part of the index could confuse the two.
    const long pipe = g_server->SourceIndex("pipe");
    ASSERT_GE(pipe, 0);
    ASSERT_LT(pipe, 100);
    long next = Probe() + 1;
    ASSERT_GT(next, 0);
    std::vector<std::string> lines;
    // Each pair of lines uses up one index. The batch stops ten short and Probe goes the rest of
    // the way singly: with pipe at 2 it ends at 991, then probes take 992 to 1001 and next becomes
    // 1002.
    for (long i = next; i < 990 + pipe; ++i)
    {
        lines.push_back("load-module module-null-source source_name=f" + std::to_string(i));
        lines.push_back("unload-module module-null-source");
    }
    ASSERT_TRUE(g_server->Cli(lines));
    while (next < 1000 + pipe) next = Probe() + 1;
    ASSERT_EQ(next, 1000 + pipe);

    LogCapture log;
    std::string module;
    ASSERT_EQ(g_server->Pactl("load-module module-pipe-source source_name=far file=" +
                                  g_server->Directory() + "/far",
                              &module),
              0);
    ASSERT_EQ(g_server->SourceIndex("far"), 1000 + pipe);
    // The manager must know the device before it is unloaded, or there would be no removal of a
    // listed device to observe.
    ASSERT_TRUE(RuxTestWaitFor([&] { return Find(Capturers(), "far") != nullptr; }));
    ASSERT_EQ(g_server->Pactl("unload-module " + module), 0);
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            return log.Count(RUX_LOG_DEBUG, "Audio capturer device " + std::to_string(1000 + pipe) +
                                                " has been removed") == 1;
        }));
    EXPECT_TRUE(RuxTestWaitFor([&] { return Find(Capturers(), "far") == nullptr; }));
    // The source with the low index must outlast the removal of its four-digit counterpart.
    EXPECT_NE(Find(Capturers(), "pipe"), nullptr);
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "is not found"), 0u);
}
}  // namespace
