#include "RuxScreenManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "RuxChildProcess.h"
#include "RuxLogCapture.h"
#include "RuxMallocAllocator.h"
#include "RuxOs.h"
#include "RuxScreenManagerTesting.h"
#include "RuxTestClock.h"
#include "RuxTestXServer.h"
#include "RuxUiTesting.h"
#include "RuxUtils.h"

namespace
{
struct Event
{
    std::string kind;  // "added", "removed", "changed", "own"
    std::string id;
    uint32_t flags;
    RuxRect rect;
    const RuxScreen* screen;
};

// The manager with its callbacks recording into one list; every listed screen's own callback is
// set when it is added.
class Recorder
{
public:
    Recorder()
    {
        EXPECT_TRUE(RuxScreenManagerConstruct(&manager, this, RuxMallocAllocatorGetDefault()));
        RuxScreenManagerSetScreenAddedCallback(&manager, Added);
        RuxScreenManagerSetScreenRemovedCallback(&manager, Removed);
        RuxScreenManagerSetScreenChangedCallback(&manager, Changed);
    }
    ~Recorder() { RuxScreenManagerDestruct(&manager); }

    std::vector<Event> Take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Event> out;
        out.swap(events_);
        return out;
    }
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    size_t Count(const std::string& kind)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const Event& e : events_) n += e.kind == kind;
        return n;
    }
    std::vector<std::string> ListedIds()
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < RuxVector_RuxVoidPtrSize(&manager.screens); ++i)
            out.push_back(RuxStringCStr(
                &static_cast<RuxScreen*>(*RuxVector_RuxVoidPtrAt(&manager.screens, i))->id));
        return out;
    }

    RuxScreenManager manager;

private:
    void Push(const char* kind, const RuxScreen* s, uint32_t flags)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back({kind, RuxStringCStr(&s->id), flags, s->rect, s});
    }
    static Recorder* Of(RuxScreenManager* m)
    {
        return static_cast<Recorder*>(RuxScreenManagerGetUserData(m));
    }
    static void Own(RuxScreen* s, uint32_t flags, void* user)
    {
        static_cast<Recorder*>(user)->Push("own", s, flags);
    }
    static void Added(RuxScreenManager* m, RuxScreen* s, void*)
    {
        Of(m)->Push("added", s, 0);
        RuxScreenSetCallback(s, Own, Of(m));
    }
    static void Removed(RuxScreenManager* m, RuxScreen* s, void*) { Of(m)->Push("removed", s, 0); }
    static void Changed(RuxScreenManager* m, RuxScreen* s, uint32_t flags, void*)
    {
        Of(m)->Push("changed", s, flags);
    }

    std::mutex mutex_;
    std::vector<Event> events_;
};

class RuxScreenManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxUtilsInitialize());
        ASSERT_TRUE(RuxOsInitialize());
        ASSERT_TRUE(RuxScreenManagerInitialize());
    }
    void TearDown() override
    {
        RuxScreenManagerSetEnumerateForTest(nullptr);
        RuxScreenManagerSetXrandrLibraryNameForTest(nullptr);
        RuxScreenManagerUninitialize();
        RuxOsUninitialize();
        RuxUtilsUninitialize();
    }
};

RuxRect Rect(int32_t x, int32_t y, int32_t w, int32_t h)
{
    RuxRect r;
    RuxRectConstructFromPositionAndSize(&r, x, y, w, h);
    return r;
}

std::string Str(const RuxString* s)
{
    return RuxStringCStr(s);
}

// The outputs of every X screen, as the server lists them.
struct Output
{
    int screen;
    RROutput id;
};

std::vector<Output> Outputs(Display* d)
{
    std::vector<Output> out;
    for (int i = 0; i < ScreenCount(d); ++i)
    {
        XRRScreenResources* r = XRRGetScreenResources(d, RootWindow(d, i));
        for (int j = 0; r && j < r->noutput; ++j) out.push_back({i, r->outputs[j]});
        if (r)
            XRRFreeScreenResources(r);
    }
    return out;
}

void SetProperty(Display* d, RROutput output, const char* name, const std::vector<uint8_t>& bytes)
{
    const Atom atom = XInternAtom(d, name, False);
    XRRChangeOutputProperty(d, output, atom, XA_INTEGER, 8, PropModeReplace, bytes.data(),
                            static_cast<int>(bytes.size()));
    XSync(d, False);
}

// A 128-byte EDID base block: maker "ABC", product 0x1234, serial 0x00ABCDEF, checksum right.
std::vector<uint8_t> MakeEdid()
{
    std::vector<uint8_t> e(128, 0);
    const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(header, header + 8, e.begin());
    const unsigned maker = (1u << 10) | (2u << 5) | 3u;  // 'A' 'B' 'C'
    e[8] = static_cast<uint8_t>(maker >> 8);
    e[9] = static_cast<uint8_t>(maker);
    e[10] = 0x34;
    e[11] = 0x12;
    e[12] = 0xEF;
    e[13] = 0xCD;
    e[14] = 0xAB;
    e[15] = 0x00;
    e[16] = 1;   // week
    e[17] = 30;  // 1990 + 30
    e[18] = 1;   // EDID 1.4
    e[19] = 4;
    e[20] = 0x80;  // digital input
    e[21] = 52;    // cm
    e[22] = 29;
    e[23] = 120;  // gamma 2.2
    e[24] = 0x0A;
    unsigned sum = 0;
    for (int i = 0; i < 127; ++i) sum += e[i];
    e[127] = static_cast<uint8_t>((256 - sum % 256) % 256);
    return e;
}

size_t OpenDescriptors()
{
    size_t n = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
    return n;
}
}  // namespace

TEST_F(RuxScreenManagerTest, OneXvfbScreenAndItsRemovalAtStop)
{
    RuxTestXServer server({{1920, 1080, 24}});
    ASSERT_TRUE(server.Running());
    Recorder r;
    ASSERT_TRUE(RuxScreenManagerStart(&r.manager));
    ASSERT_EQ(r.ListedIds(), std::vector<std::string>{"0:0"});
    const RuxScreen* s = static_cast<RuxScreen*>(*RuxVector_RuxVoidPtrAt(&r.manager.screens, 0));
    EXPECT_EQ(Str(RuxScreenGetName(s)), "screen");
    EXPECT_EQ(Str(RuxScreenGetDescription(s)), "screen");
    const RuxRect expected = Rect(0, 0, 1920, 1080);
    EXPECT_TRUE(RuxRectEqual(RuxScreenGetRect(s), &expected));
    EXPECT_TRUE(RuxRectEqual(RuxScreenGetWorkArea(s), &expected));
    EXPECT_EQ(RuxScreenGetDpiX(s), 96u);
    EXPECT_EQ(RuxScreenGetDpiY(s), 96u);
    EXPECT_EQ(RuxScreenIsPrimary(s), 1);
    EXPECT_EQ(RuxScreenGetRotation(s), 0u);
    int32_t group = -1;
    EXPECT_TRUE(RuxScreenManagerGetScreenGroupId(&r.manager, s, &group));
    EXPECT_EQ(group, 0);

    r.Take();
    RuxScreenManagerStop(&r.manager);
    const std::vector<Event> events = r.Take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, "removed");
    EXPECT_EQ(events[0].id, "0:0");
    EXPECT_EQ(events[1].kind, "own");
    EXPECT_EQ(events[1].flags, 1u);
    // Destruction reports nothing a second time.
    RuxScreenManagerStop(&r.manager);
    EXPECT_TRUE(r.Take().empty());
}

// The identity the outputs' properties give, and edid-decode's reading of the same EDID bytes.
TEST_F(RuxScreenManagerTest, IdentityFromEdidAndGuidProperties)
{
    RuxTestXServer server({{1920, 1080, 24}});
    ASSERT_TRUE(server.Running());
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const std::vector<Output> outputs = Outputs(d);
    ASSERT_EQ(outputs.size(), 1u);
    const std::vector<uint8_t> edid = MakeEdid();
    SetProperty(d, outputs[0].id, "EDID", edid);

    const std::string path =
        ::testing::TempDir() + "rux_screen_edid_" + std::to_string(getpid()) + ".bin";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(edid.data(), 1, edid.size(), f);
    fclose(f);
    const std::string decoded = CommandOutput("edid-decode " + path + " 2>&1");
    EXPECT_NE(decoded.find("Manufacturer: ABC"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("Model: 4660"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("Serial Number: 11259375"), std::string::npos) << decoded;

    {
        Recorder r;
        ASSERT_EQ(RuxScreenManagerGetNumScreens(&r.manager), 1u);
        const RuxScreen* s =
            static_cast<RuxScreen*>(*RuxVector_RuxVoidPtrAt(&r.manager.screens, 0));
        EXPECT_EQ(Str(RuxScreenGetId(s)), "0:04433412efcdab00");
        EXPECT_EQ(Str(RuxScreenGetDescription(s)), "ABC model#4660 serial#11259375");
        EXPECT_EQ(Str(RuxScreenGetName(s)), "screen");
        int32_t group = -1;
        EXPECT_TRUE(RuxScreenManagerGetScreenGroupId(&r.manager, s, &group));
        EXPECT_EQ(group, 0);
    }

    // A GUID wins over the EDID; its parts are little-endian.
    const std::vector<uint8_t> guid = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                                       0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    SetProperty(d, outputs[0].id, "GUID", guid);
    {
        Recorder r;
        ASSERT_EQ(RuxScreenManagerGetNumScreens(&r.manager), 1u);
        const RuxScreen* s =
            static_cast<RuxScreen*>(*RuxVector_RuxVoidPtrAt(&r.manager.screens, 0));
        EXPECT_EQ(Str(RuxScreenGetId(s)), "0:12345678-9abc-def0-0123-456789abcdef");
        EXPECT_EQ(Str(RuxScreenGetDescription(s)), "screen");
    }
    XCloseDisplay(d);
}

class RuxScreenIdentityTest : public RuxScreenManagerTest
{
};

// Two identical monitors (one EDID, serial 0) still get two ids.
TEST_F(RuxScreenIdentityTest, RepeatedIdsGetTheOutputIndex)
{
    std::vector<uint8_t> edid = MakeEdid();
    for (int i = 12; i < 16; ++i) edid[i] = 0;
    RuxAllocator* a = RuxMallocAllocatorGetDefault();
    RuxVector_RuxScreen earlier;
    RuxVector_RuxScreenConstructDefault(&earlier, a);
    RuxString id, description;
    RuxStringConstructDefault(&id, a);
    RuxStringConstructDefault(&description, a);
    ASSERT_TRUE(RuxScreenManagerBuildIdentity_(0, 1, "DP-1", nullptr, 0, edid.data(), edid.size(),
                                               &earlier, &id, &description));
    EXPECT_EQ(Str(&id), "0:0443341200000000");
    EXPECT_EQ(Str(&description), "ABC model#4660 serial#0");
    const RuxRect r = Rect(0, 0, 1920, 1080);
    RuxScreen first;
    RuxScreenConstruct(&first, RuxStringCStr(&id), "DP-1", RuxStringCStr(&description), &r, &r, 96,
                       96, 1, 0, a);
    RuxVector_RuxScreenPushBack(&earlier, &first);
    RuxScreenDestruct(&first);
    ASSERT_TRUE(RuxScreenManagerBuildIdentity_(0, 2, "DP-2", nullptr, 0, edid.data(), edid.size(),
                                               &earlier, &id, &description));
    EXPECT_EQ(Str(&id), "0:0443341200000000-2");
    // Short properties fall back: 15 GUID bytes, 19 EDID bytes give the index form.
    ASSERT_TRUE(RuxScreenManagerBuildIdentity_(1, 3, "HDMI-1", edid.data(), 15, edid.data(), 19,
                                               &earlier, &id, &description));
    EXPECT_EQ(Str(&id), "1:3");
    EXPECT_EQ(Str(&description), "HDMI-1");
    RuxStringDestruct(&description);
    RuxStringDestruct(&id);
    RuxVector_RuxScreenDestruct(&earlier);
}

TEST_F(RuxScreenManagerTest, TwoXScreensAndAPrimaryChange)
{
    RuxTestXServer server({{1280, 1024, 24}, {1024, 768, 24}});
    ASSERT_TRUE(server.Running());
    Recorder r;
    ASSERT_TRUE(RuxScreenManagerStart(&r.manager));
    ASSERT_EQ(r.ListedIds(), (std::vector<std::string>{"0:0", "1:0"}));
    const auto* s0 = static_cast<RuxScreen*>(*RuxVector_RuxVoidPtrAt(&r.manager.screens, 0));
    const auto* s1 = static_cast<RuxScreen*>(*RuxVector_RuxVoidPtrAt(&r.manager.screens, 1));
    const RuxRect r0 = Rect(0, 0, 1280, 1024), r1 = Rect(0, 0, 1024, 768);
    EXPECT_TRUE(RuxRectEqual(RuxScreenGetRect(s0), &r0));
    EXPECT_TRUE(RuxRectEqual(RuxScreenGetRect(s1), &r1));
    // The server's millimetres, rounded up to whole dots per inch.
    Display* m = XOpenDisplay(nullptr);
    ASSERT_NE(m, nullptr);
    for (int i = 0; i < 2; ++i)
    {
        const RuxScreen* s = i == 0 ? s0 : s1;
        const auto dpi = [](int px, int mm)
        { return static_cast<uint32_t>(std::ceil(px * 25.4 / mm - 1e-9)); };
        EXPECT_EQ(RuxScreenGetDpiX(s), dpi(DisplayWidth(m, i), DisplayWidthMM(m, i))) << i;
        EXPECT_EQ(RuxScreenGetDpiY(s), dpi(DisplayHeight(m, i), DisplayHeightMM(m, i))) << i;
    }
    XCloseDisplay(m);
    EXPECT_EQ(RuxScreenGetDpiX(s0), 96u);
    EXPECT_EQ(RuxScreenIsPrimary(s0), 1);
    EXPECT_EQ(RuxScreenIsPrimary(s1), 0);
    int32_t g0 = -1, g1 = -1;
    EXPECT_TRUE(RuxScreenManagerGetScreenGroupId(&r.manager, s0, &g0));
    EXPECT_TRUE(RuxScreenManagerGetScreenGroupId(&r.manager, s1, &g1));
    EXPECT_EQ(g0, 0);
    EXPECT_EQ(g1, 1);

    // Screen 1's output becomes primary of its X screen: both change their primary flag (screen
    // 0 was primary only as the first screen).
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const std::vector<Output> outputs = Outputs(d);
    ASSERT_EQ(outputs.size(), 2u);
    XRRSetOutputPrimary(d, RootWindow(d, 1), outputs[1].id);
    XSync(d, False);
    XCloseDisplay(d);
    r.Take();
    RuxScreenManagerGetNumScreens(&r.manager);
    std::vector<uint32_t> changed;
    for (const Event& e : r.Take())
        if (e.kind == "changed")
            changed.push_back(e.flags);
    EXPECT_EQ(changed, (std::vector<uint32_t>{32, 32}));
    EXPECT_EQ(RuxScreenIsPrimary(s0), 0);
    EXPECT_EQ(RuxScreenIsPrimary(s1), 1);
}

TEST_F(RuxScreenManagerTest, ModeChangeByXrandrReachesTheCallbacks)
{
    RuxTestXServer server({{1920, 1080, 24}});
    ASSERT_TRUE(server.Running());
    Recorder r;
    ASSERT_TRUE(RuxScreenManagerStart(&r.manager));
    ASSERT_EQ(r.ListedIds(), std::vector<std::string>{"0:0"});
    // Let the detector thread select its events before the change.
    RuxThreadSleep(300 * 1000 * 1000);
    const std::string out =
        ::testing::TempDir() + "rux_screen_xrandr_" + std::to_string(getpid()) + ".txt";
    ASSERT_EQ(RunProgram({"xrandr", "--newmode", "800x600_rux", "40", "800", "840", "968", "1056",
                          "600", "601", "605", "628"},
                         out),
              0)
        << ReadFileText(out);
    ASSERT_EQ(RunProgram({"xrandr", "--addmode", "screen", "800x600_rux"}, out), 0)
        << ReadFileText(out);
    RuxThreadSleep(300 * 1000 * 1000);
    r.Take();
    LogCapture log;
    ASSERT_EQ(RunProgram({"xrandr", "--output", "screen", "--mode", "800x600_rux"}, out), 0)
        << ReadFileText(out);
    ASSERT_TRUE(RuxTestWaitFor([&] { return r.Count("changed") >= 1; }));
    const std::vector<Event> events = r.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, "own");
    // The resolution; the work area is the rectangle on X11, and the server keeps its
    // millimetres, so the DPI moves with the pixels.
    EXPECT_EQ(events[0].flags, 4u | 8u | 16u);
    EXPECT_EQ(events[1].kind, "changed");
    EXPECT_EQ(events[1].flags, 4u | 8u | 16u);
    const RuxRect expected = Rect(0, 0, 800, 600);
    EXPECT_TRUE(RuxRectEqual(&events[1].rect, &expected));
    EXPECT_GE(log.CountContaining(RUX_LOG_DEBUG, "Screen change notify event"), 1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "Unknown event received"), 0u);
}

// The detector sleeps until its connection has input: over two idle seconds its thread is
// switched out a few times at most (polling every 10 ms it was switched out about 200 times), a
// mode change still reaches the callbacks, and Stop ends the thread from its sleep.
TEST_F(RuxScreenManagerTest, TheIdleDetectorSleepsAndStillAnswers)
{
    RuxTestXServer server({{1920, 1080, 24}});
    ASSERT_TRUE(server.Running());
    Recorder r;
    ASSERT_TRUE(RuxScreenManagerStart(&r.manager));
    const std::string detector = "Nabro Screen Ma";
    // Past the detector's start pause, with its events selected.
    RuxThreadSleep(300 * 1000 * 1000);
    const long before = RuxTestThreadSwitches(detector);
    ASSERT_GE(before, 0);
    RuxThreadSleep(2000LL * 1000 * 1000);
    EXPECT_LT(RuxTestThreadSwitches(detector) - before, 20);

    const std::string out =
        ::testing::TempDir() + "rux_screen_idle_" + std::to_string(getpid()) + ".txt";
    ASSERT_EQ(RunProgram({"xrandr", "--newmode", "1024x768_rux", "65", "1024", "1048", "1184",
                          "1344", "768", "771", "777", "806"},
                         out),
              0)
        << ReadFileText(out);
    ASSERT_EQ(RunProgram({"xrandr", "--addmode", "screen", "1024x768_rux"}, out), 0)
        << ReadFileText(out);
    ASSERT_EQ(RunProgram({"xrandr", "--output", "screen", "--mode", "1024x768_rux"}, out), 0)
        << ReadFileText(out);
    EXPECT_TRUE(RuxTestWaitFor([&] { return r.Count("changed") >= 1; }));
    RuxScreenManagerStop(&r.manager);
    EXPECT_EQ(RuxTestThreadSwitches(detector), -1);
}

TEST_F(RuxScreenManagerTest, WithoutXrandrEveryXScreenIsOneScreen)
{
    RuxTestXServer server({{1920, 1080, 24}});
    ASSERT_TRUE(server.Running());
    RuxScreenManagerSetXrandrLibraryNameForTest("/nonexistent/libXrandr.so.2");
    Recorder r;
    ASSERT_TRUE(RuxScreenManagerStart(&r.manager));
    ASSERT_EQ(r.ListedIds(), std::vector<std::string>{"0"});
    auto* s = static_cast<RuxScreen*>(*RuxVector_RuxVoidPtrAt(&r.manager.screens, 0));
    EXPECT_EQ(Str(RuxScreenGetName(s)), "Screen 0");
    EXPECT_EQ(Str(RuxScreenGetDescription(s)), "Screen 0 - 1920 x 1080");
    EXPECT_EQ(RuxScreenIsPrimary(s), 1);
    EXPECT_EQ(RuxScreenGetDpiX(s), 96u);

    const RuxRect rect = Rect(0, 0, 10, 10);
    RuxScreen other;
    RuxScreenConstruct(&other, "1", "Screen 1", "", &rect, &rect, 0, 0, 0, 0,
                       RuxMallocAllocatorGetDefault());
    int32_t group = -1;
    EXPECT_TRUE(RuxScreenManagerGetScreenGroupId(&r.manager, &other, &group));
    EXPECT_EQ(group, 1);
    RuxScreenDestruct(&other);

    // The fallback loop refreshes on the root's StructureNotify events.
    RuxThreadSleep(300 * 1000 * 1000);
    LogCapture log;
    // A root ConfigureNotify arrives for any change of the root's geometry; xrandr's mode change
    // gives one.
    const std::string out =
        ::testing::TempDir() + "rux_screen_fallback_" + std::to_string(getpid()) + ".txt";
    RunProgram({"xrandr", "--newmode", "640x480_rux", "25", "640", "656", "752", "800", "480",
                "490", "492", "525"},
               out);
    RunProgram({"xrandr", "--addmode", "screen", "640x480_rux"}, out);
    ASSERT_EQ(RunProgram({"xrandr", "--output", "screen", "--mode", "640x480_rux"}, out), 0)
        << ReadFileText(out);
    EXPECT_TRUE(RuxTestWaitFor([&] { return r.Count("changed") >= 1; }));
}

namespace
{
// Enumerations the refresh rules test feeds in, one call after the other.
struct FakeScreen
{
    const char* id;
    RuxRect rect;
    uint32_t rotation;
};
std::vector<std::vector<FakeScreen>> g_script;
size_t g_step = 0;

bool ScriptedEnumerate(RuxScreenManager* m, RuxVector_RuxScreen* v)
{
    RuxVector_RuxScreenClear(v);
    if (g_step >= g_script.size())
        return false;
    for (const FakeScreen& f : g_script[g_step])
    {
        RuxScreen s;
        // A work area of its own, so the rows show the rectangle's flags alone.
        const RuxRect workArea = {0, 0, 100, 100};
        RuxScreenConstruct(&s, f.id, f.id, f.id, &f.rect, &workArea, 96, 96, 0, f.rotation,
                           m->allocator);
        RuxVector_RuxScreenPushBack(v, &s);
        RuxScreenDestruct(&s);
    }
    ++g_step;
    return true;
}
}  // namespace

// Each row: the enumeration before, the next ones, and what the last refresh reports.
TEST_F(RuxScreenManagerTest, RefreshRules)
{
    const RuxRect a = Rect(0, 0, 1920, 1080), b = Rect(1920, 0, 1280, 1024);
    const RuxRect aRotated = Rect(0, 0, 1080, 1920), aRotatedMoved = Rect(10, 0, 1080, 1920);
    struct Row
    {
        const char* name;
        std::vector<std::vector<FakeScreen>> script;
        std::vector<std::string> events;  // "kind id flags" of the last refresh
        std::vector<std::string> listed;
    };
    const std::vector<Row> rows = {
        {"second monitor", {{{"A", a, 0}}, {{"A", a, 0}, {"B", b, 0}}}, {"added B 0"}, {"A", "B"}},
        {"two removed at once",
         {{{"A", a, 0}, {"B", b, 0}, {"C", b, 0}}, {{"A", a, 0}}},
         {"removed B 0", "own B 1", "removed C 0", "own C 1"},
         {"A"}},
        {"one removed, one added: the addition first",
         {{{"A", a, 0}, {"B", b, 0}}, {{"A", a, 0}, {"C", b, 0}}},
         {"added C 0"},
         {"A", "B", "C"}},
        {"... and the removal at the next refresh",
         {{{"A", a, 0}, {"B", b, 0}}, {{"A", a, 0}, {"C", b, 0}}, {{"A", a, 0}, {"C", b, 0}}},
         {"removed B 0", "own B 1"},
         {"A", "C"}},
        {"rotation by 90",
         {{{"A", a, 0}}, {{"A", aRotated, 90}}},
         {"own A 68", "changed A 68"},
         {"A"}},
        {"rotation that moves",
         {{{"A", a, 0}}, {{"A", aRotatedMoved, 90}}},
         {"own A 70", "changed A 70"},
         {"A"}},
        {"identical repeat", {{{"A", a, 0}}, {{"A", a, 0}}}, {}, {"A"}},
        {"empty enumeration", {{{"A", a, 0}}, {}}, {}, {"A"}},
    };
    RuxScreenManagerSetEnumerateForTest(ScriptedEnumerate);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        g_script = row.script;
        g_step = 0;
        Recorder r;
        for (size_t i = 0; i + 1 < row.script.size(); ++i) RuxScreenManagerRefresh_(&r.manager);
        r.Take();
        LogCapture log;
        RuxScreenManagerRefresh_(&r.manager);
        std::vector<std::string> events;
        for (const Event& e : r.Take())
            events.push_back(e.kind + " " + e.id + " " + std::to_string(e.flags));
        EXPECT_EQ(events, row.events);
        EXPECT_EQ(r.ListedIds(), row.listed);
        const size_t dumps = log.CountContaining(RUX_LOG_DEBUG, "Screen ") -
                             log.CountContaining(RUX_LOG_DEBUG, "Screen change");
        if (row.events.empty())
        {
            EXPECT_EQ(log.CountLevel(RUX_LOG_INFO), 0u);
            EXPECT_EQ(dumps, 0u);
        }
        else
        {
            EXPECT_EQ(dumps, row.listed.size());
        }
        if (std::string(row.name) == "second monitor")
        {
            EXPECT_EQ(log.CountContaining(RUX_LOG_INFO,
                                          "Screen added: B (B) - position:(1920,0), "
                                          "resolution: 1280x1024"),
                      1u);
        }
        g_script.clear();
        g_step = 0;
    }
}

// Listed screens stay at their address while screens are added around them.
TEST_F(RuxScreenManagerTest, ScreensStayAtTheirAddress)
{
    const RuxRect a = Rect(0, 0, 1920, 1080);
    g_script.clear();
    std::vector<FakeScreen> growing;
    for (int i = 0; i < 20; ++i)
    {
        static char names[20][4];
        snprintf(names[i], sizeof names[i], "S%d", i);
        growing.push_back({names[i], a, 0});
        g_script.push_back(growing);
    }
    g_step = 0;
    RuxScreenManagerSetEnumerateForTest(ScriptedEnumerate);
    Recorder r;
    RuxScreenManagerRefresh_(&r.manager);
    RuxString id;
    RuxStringConstructCStr(&id, "S0", RuxMallocAllocatorGetDefault());
    const RuxScreen* first = RuxScreenManagerFindScreen(&r.manager, &id);
    ASSERT_NE(first, nullptr);
    for (int i = 1; i < 20; ++i) RuxScreenManagerRefresh_(&r.manager);
    EXPECT_EQ(r.ListedIds().size(), 20u);
    EXPECT_EQ(RuxScreenManagerFindScreen(&r.manager, &id), first);
    EXPECT_EQ(Str(RuxScreenGetId(first)), "S0");
    RuxStringDestruct(&id);
    g_script.clear();
}

TEST_F(RuxScreenManagerTest, QueriesLeaveNoDescriptorsOpen)
{
    RuxTestXServer server({{1920, 1080, 24}});
    ASSERT_TRUE(server.Running());
    Recorder r;
    RuxScreenManagerGetNumScreens(&r.manager);
    const size_t before = OpenDescriptors();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(RuxScreenManagerGetNumScreens(&r.manager), 1u);
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(RuxScreenDpiTest, TwentyFiveAndAFewTenthsPixelsAMillimetreRoundedUp)
{
    const struct
    {
        uint32_t pixels, millimetres, dpi;
    } rows[] = {{1920, 508, 96}, {1080, 286, 96}, {1920, 0, 0}, {0, 508, 0}, {1280, 338, 97}};
    for (const auto& row : rows)
        EXPECT_EQ(RuxScreenManagerComputeDpi_(row.pixels, row.millimetres), row.dpi)
            << row.pixels << " px over " << row.millimetres << " mm";
}
