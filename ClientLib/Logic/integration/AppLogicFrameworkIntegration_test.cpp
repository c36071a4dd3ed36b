// The media framework object against the real framework under the tests' own X server: the
// renderer's "Conference" window, as a top-level window or as a child of a host window at the
// video rectangle, gone again after the destruction; media start and stop run the real renderer.

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AppLogicAppObj.h"
#include "AppLogicDispatch.h"
#include "AppLogicFramework.h"
#include "AppLogicInternal.h"
#include "AppLogicTestCore.h"
#include "NabroClientCodes.h"
#include "RuxAppFramework.h"
#include "RuxFont.h"
#include "RuxFontTesting.h"
#include "RuxLogCapture.h"
#include "RuxMallocAllocator.h"
#include "RuxOpenGlTesting.h"
#include "RuxTestClock.h"
#include "RuxTestXServer.h"
#include "RuxUiTesting.h"
#include "RuxWindow.h"

namespace
{
class AppLogicFrameworkIntegrationTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { xServer_ = new RuxTestXServer(); }
    static void TearDownTestSuite()
    {
        delete xServer_;
        xServer_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(xServer_->Running());
        ASSERT_TRUE(RuxAppFrameworkInitialize());
        logic()->guiWindow = 0;
        logic()->videoRect = {30, 40, 350, 220};
        blocksBefore_ = core_.allocator().liveBlocks();
    }
    void TearDown() override
    {
        DestroyRuxAppObj(logic());
        RuxAppFrameworkUninitialize();
    }
    AppLogic* logic() { return core_.logic(); }
    // The renderer's main window (the renderer's record begins with it).
    unsigned long RendererWindow()
    {
        RuxWindowId id;
        RuxWindowGetId(reinterpret_cast<RuxWindow*>(logic()->appFramework->appRenderer), &id);
        return static_cast<unsigned long>(id.value);
    }

    static RuxTestXServer* xServer_;
    AppLogicTestCore core_;
    size_t blocksBefore_ = 0;
};

RuxTestXServer* AppLogicFrameworkIntegrationTest::xServer_ = nullptr;

TEST_F(AppLogicFrameworkIntegrationTest, WithoutAHostTheConferenceWindowStandsAlone)
{
    LogCapture log;
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    const unsigned long window = RendererWindow();
    ASSERT_NE(window, 0u);
    EXPECT_EQ(RuxTestXprop(window, "WM_NAME"), "\"Conference\"");
    EXPECT_EQ(RuxTestXwininfo(window)["Width"], "320");
    EXPECT_EQ(RuxTestXwininfo(window)["Height"], "180");
    EXPECT_FALSE(AppConfigurationIsPreferredLayoutEnabled(core_.configuration()));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "RuxAppRendererConstruct() returned error!"), 0u);
    // The real renderer's docked windows: none yet.
    uint32_t docked = 7;
    NabroClientPrivateRequestEnvelope envelope{NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_DOCKED_WINDOWS,
                                               &docked, sizeof docked, 0};
    OnGuiPrivateRequest(logic(), &envelope);
    EXPECT_EQ(docked, 0u);

    StartMedia(logic());
    StopMedia(logic());
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "   The renderer is started"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "StopMedia Exit"), 1u);

    DestroyRuxAppObj(logic());
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Destroying AppFramework object"), 1u);
    EXPECT_EQ(logic()->appFramework, nullptr);
    EXPECT_EQ(RuxTestXwininfo(window).count("Width"), 0u);  // the window is gone
    EXPECT_EQ(core_.allocator().liveBlocks(), blocksBefore_);
}

TEST_F(AppLogicFrameworkIntegrationTest, AHostWindowHoldsTheRendererAtTheVideoRectangle)
{
    RuxWindow host;
    ASSERT_TRUE(RuxWindowConstruct(&host, "Host", 500, 400, nullptr, nullptr,
                                   RuxMallocAllocatorGetDefault()));
    RuxWindowShow(&host);
    logic()->guiWindow = host.windowId.value;
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    const unsigned long window = RendererWindow();
    const std::vector<unsigned long> children = RuxTestXwininfoChildren(host.windowId.value);
    EXPECT_NE(std::find(children.begin(), children.end(), window), children.end());
    // The window takes the rectangle's size (the window layer places a new child at the host's
    // origin; the host moves it with RESIZE).
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            std::map<std::string, std::string> info = RuxTestXwininfo(window);
            return info["Width"] == "320" && info["Height"] == "180";
        }));
    DestroyRuxAppObj(logic());
    const std::vector<unsigned long> after = RuxTestXwininfoChildren(host.windowId.value);
    EXPECT_EQ(std::find(after.begin(), after.end(), window), after.end());
    EXPECT_EQ(core_.allocator().liveBlocks(), blocksBefore_);
    RuxWindowDestruct(&host);
}
// The real renderer calls the core's window-input callback from its window thread: a pointer
// motion and a release sent to its window become out-events 2004 and 2003 with the position.
// RESIZE while joined moves that window, read back from the server.
TEST_F(AppLogicFrameworkIntegrationTest, TheRealRendererReportsInputAndFollowsResize)
{
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    const unsigned long window = RendererWindow();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(RuxTestWaitFor([&] { return RuxTestXwininfo(window)["Width"] == "320"; }));
    RuxTestXConnection x;
    ASSERT_NE(x.get(), nullptr);
    // The pointer record's position, after its button and click count.
    auto position = [&](uint32_t event)
    {
        std::vector<int32_t> xy;
        for (const AppLogicRecordedEvent& e : core_.recorder().Events())
            if (e.number == event && e.payload.size() >= 16)
            {
                xy.assign(2, 0);
                memcpy(xy.data(), e.payload.data() + 8, 8);
            }
        return xy;
    };
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            x.SendMotion(window, 21, 34, 0, CurrentTime);
            return core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_MOUSE_OTHER) > 0;
        }));
    EXPECT_EQ(position(NABRO_CLIENT_OUT_EVENT_MOUSE_OTHER), (std::vector<int32_t>{21, 34}));
    x.SendButton(window, ButtonRelease, 1, 55, 66, 0, CurrentTime);
    EXPECT_TRUE(RuxTestWaitFor(
        [&] { return core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_MOUSE_UP) > 0; }));
    EXPECT_EQ(position(NABRO_CLIENT_OUT_EVENT_MOUSE_UP), (std::vector<int32_t>{55, 66}));

    struct
    {
        int32_t x, y;
        uint32_t width, height;
    } resize = {0, 0, 400, 240};
    logic()->callState = APP_STATE_JOINED;
    OnInEvent(logic(), NABRO_CLIENT_IN_EVENT_RESIZE, &resize, sizeof(resize));
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            std::map<std::string, std::string> info = RuxTestXwininfo(window);
            return info["Width"] == "400" && info["Height"] == "240";
        }));
    logic()->callState = APP_STATE_IDLE;
    DestroyRuxAppObj(logic());
    EXPECT_EQ(core_.allocator().liveBlocks(), blocksBefore_);
}

// The new window is stopped: nothing draws into it until media start. A colour another client
// paints into it stays while stopped; the started scene draws over it; stopped again, it stays.
TEST_F(AppLogicFrameworkIntegrationTest, TheNewWindowIsStoppedUntilMediaStarts)
{
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    const unsigned long window = RendererWindow();
    ASSERT_TRUE(RuxTestWaitFor([&] { return RuxTestXwininfo(window)["Width"] == "320"; }));
    RuxTestXConnection x;
    ASSERT_NE(x.get(), nullptr);
    const unsigned long paint = 0x30c8e6;
    auto paintWindow = [&]
    {
        GC gc = XCreateGC(x.get(), window, 0, nullptr);
        XSetForeground(x.get(), gc, paint);
        XFillRectangle(x.get(), window, gc, 0, 0, 320, 180);
        XFreeGC(x.get(), gc);
        XSync(x.get(), False);
    };
    // Share of the window's pixels in the painted colour.
    auto painted = [&]
    {
        const std::vector<uint8_t> shot = x.ReadBgra(window, 320, 180);
        size_t same = 0;
        for (size_t i = 0; i + 3 < shot.size(); i += 4)
            same += (shot[i] | shot[i + 1] << 8 | shot[i + 2] << 16) == paint;
        return shot.empty() ? 0.0 : 4.0 * same / shot.size();
    };
    paintWindow();
    ASSERT_GT(painted(), 0.99);
    EXPECT_FALSE(RuxTestWaitFor([&] { return painted() < 0.99; }, 400));
    StartMedia(logic());
    EXPECT_TRUE(RuxTestWaitFor([&] { return painted() < 0.01; }));
    StopMedia(logic());
    paintWindow();
    EXPECT_FALSE(RuxTestWaitFor([&] { return painted() < 0.99; }, 400));
    DestroyRuxAppObj(logic());
    EXPECT_EQ(core_.allocator().liveBlocks(), blocksBefore_);
}

// A renderer font file becomes the process default font; another file leaves the default alone.
TEST_F(AppLogicFrameworkIntegrationTest, TheFontFileBecomesTheSystemFont)
{
    RuxTestNbfWriter writer;
    RuxTestNbfGlyph glyph;
    glyph.right = 2048;
    glyph.top = 2048;
    glyph.advance = 2048;
    glyph.triangles = {0, 0, 255, 0, 0, 255};
    writer.glyphs['A'] = glyph;
    const std::string path = core_.directory() + "/test-font.nbf";
    ASSERT_TRUE(writer.Write(path));
    auto defaultName = []
    {
        RuxFont font;
        std::string name;
        if (RuxFontConstruct(&font, nullptr, 0, RuxMallocAllocatorGetDefault()))
            name = RuxFontGetName(&font);
        RuxFontDestruct(&font);
        return name;
    };
    ASSERT_EQ(defaultName(), "System");
    LogCapture log;
    OnInEvent(logic(), NABRO_CLIENT_IN_EVENT_SET_FONT_FILE, path.c_str(), path.size() + 1);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Successfully set system font to " + path), 1u);
    EXPECT_TRUE(logic()->systemFontLoaded);
    EXPECT_EQ(defaultName(), path);
    const std::string notAFont = core_.directory() + "/config.xml";
    OnInEvent(logic(), NABRO_CLIENT_IN_EVENT_SET_FONT_FILE, notAFont.c_str(), notAFont.size() + 1);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Failed to set system font!"), 1u);
    EXPECT_FALSE(logic()->systemFontLoaded);
    EXPECT_EQ(defaultName(), path);
    RuxFont builtIn{};
    RuxFontSetDefault(&builtIn);
    EXPECT_EQ(defaultName(), "System");
}
}  // namespace
