#include "RuxDesktopCapturer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "RuxCaptureTesting.h"
#include "RuxChildProcess.h"
#include "RuxDeviceManager.h"
#include "RuxLogCapture.h"
#include "RuxMallocAllocator.h"
#include "RuxScreenManager.h"
#include "RuxTestClock.h"
#include "RuxTestXServer.h"

namespace
{
constexpr RuxTime kInterval = 200 * 1000 * 1000;

class RuxDesktopCapturerTest : public ::testing::Test
{
protected:
    explicit RuxDesktopCapturerTest(std::vector<RuxTestXScreen> screens = {{1280, 1024, 24}})
        : server_(std::move(screens))
    {
    }
    void SetUp() override
    {
        ASSERT_TRUE(server_.Running());
        setenv("NABRO_AUDIO_FRAMEWORK", "alsa", 1);
        ASSERT_TRUE(RuxDeviceManagerInitialize());
        ASSERT_TRUE(RuxScreenManagerInitialize());
        display_ = std::make_unique<RuxTestCaptureDisplay>();
        ASSERT_NE(display_->get(), nullptr);
        g_ruxTestCursorImageCalls = 0;
    }
    void TearDown() override
    {
        display_.reset();
        RuxScreenManagerUninitialize();
        RuxDeviceManagerUninitialize();
    }
    static bool Sample(RuxDesktopCapturer*, const RuxVideoFrame* frame, void* user)
    {
        static_cast<RuxTestCaptureRecorder*>(user)->Frame(frame);
        return true;
    }
    bool Start(RuxDesktopCapturer* c, RuxScreen* s, uint32_t flags = 0)
    {
        return RuxDesktopCapturerStart(c, s, Sample, flags, kInterval, &recorder_);
    }
    void Step(RuxTestClock& clock)
    {
        clock.Advance(kInterval);
        ASSERT_TRUE(clock.WaitForIdle(1));
    }

    RuxTestXServer server_;
    std::unique_ptr<RuxTestCaptureDisplay> display_;
    RuxTestCaptureRecorder recorder_;
};

struct TestScreen
{
    TestScreen(const char* id, int x, int y, int w, int h)
    {
        RuxRect r;
        RuxRectConstructFromPositionAndSize(&r, x, y, w, h);
        RuxScreenConstruct(&screen, id, "screen", "screen", &r, &r, 96, 96, 1, 0,
                           RuxMallocAllocatorGetDefault());
    }
    ~TestScreen() { RuxScreenDestruct(&screen); }
    RuxScreen screen;
};

// The root's pixels as xwd writes them and ffmpeg decodes them, B, G, R, A.
std::vector<uint8_t> XwdRoot(int screen, int width, int height)
{
    // Suites run side by side: each process has files of its own.
    const std::string stem = ::testing::TempDir() + "rux_desktop_" + std::to_string(getpid());
    const std::string xwd = stem + ".xwd";
    const std::string raw = stem + ".bgra";
    const std::string log = stem + "_tools.txt";
    const char* display = getenv("DISPLAY");
    EXPECT_EQ(RunProgram({"xwd", "-root", "-silent", "-screen", "-display",
                          std::string(display) + "." + std::to_string(screen), "-out", xwd},
                         log),
              0)
        << ReadFileText(log);
    EXPECT_EQ(RunProgram({"ffmpeg", "-loglevel", "error", "-y", "-i", xwd, "-f", "rawvideo",
                          "-pix_fmt", "bgra", raw},
                         log),
              0)
        << ReadFileText(log);
    std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 4);
    FILE* f = fopen(raw.c_str(), "rb");
    if (!f)
        return {};
    const size_t n = fread(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    if (n != bytes.size())
        return {};
    return bytes;
}

// B, G, R of a rectangle of a B, G, R, A picture of the given width.
std::vector<uint8_t> Bgr(const std::vector<uint8_t>& picture, int pictureWidth, int x, int y, int w,
                         int h)
{
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
    uint8_t* o = out.data();
    for (int row = y; row < y + h; ++row)
    {
        const uint8_t* p = &picture[(static_cast<size_t>(row) * pictureWidth + x) * 4];
        for (int col = 0; col < w; ++col, p += 4, o += 3)
        {
            o[0] = p[0];
            o[1] = p[1];
            o[2] = p[2];
        }
    }
    return out;
}
}  // namespace

TEST_F(RuxDesktopCapturerTest, FramesEqualXwdOverTheScreensRectangle)
{
    RuxTestClock clock;
    display_->Paint(DefaultRootWindow(display_->get()), 1280, 1024, 11);
    const std::vector<uint8_t> root = XwdRoot(0, 1280, 1024);
    ASSERT_FALSE(root.empty());
    TestScreen whole("0", 0, 0, 1280, 1024);
    TestScreen part("0:1", 100, 50, 640, 480);
    for (RuxScreen* s : {&whole.screen, &part.screen})
    {
        const RuxRect* r = RuxScreenGetRect(s);
        const int w = r->right - r->left, h = r->bottom - r->top;
        SCOPED_TRACE(RuxStringCStr(RuxScreenGetId(s)));
        recorder_.Clear();
        RuxDesktopCapturer c;
        ASSERT_TRUE(RuxDesktopCapturerConstruct(&c, RuxMallocAllocatorGetDefault()));
        EXPECT_EQ(c.frameInterval, 333333333);
        LogCapture log("info");
        ASSERT_TRUE(Start(&c, s));
        ASSERT_TRUE(clock.WaitForIdle(1));
        // A second start with another screen keeps the first.
        TestScreen other("0:7", 0, 0, 10, 10);
        EXPECT_TRUE(Start(&c, &other.screen));
        EXPECT_EQ(RuxDesktopCapturerGetScreen(&c), s);
        Step(clock);
        RuxDesktopCapturerStop(&c);
        const std::vector<RuxTestCapturedFrame> frames = recorder_.Frames();
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].format, "BGRA");
        EXPECT_EQ(frames[0].width, w);
        EXPECT_EQ(frames[0].height, h);
        EXPECT_EQ(frames[0].size, static_cast<uint64_t>(w) * h * 4);
        EXPECT_EQ(Bgr(frames[0].bytes, w, 0, 0, w, h), Bgr(root, 1280, r->left, r->top, w, h));
        const std::string text = std::string("screen (") + RuxStringCStr(RuxScreenGetId(s)) + ")";
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Desktop capturer started for screen " + text), 1u);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Desktop capturer stopped for screen " + text), 1u);
        EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Starting desktop capturer for screen " + text +
                                                        ": (" + std::to_string(r->left)),
                  1u);
        RuxDesktopCapturerDestruct(&c);
    }
}

TEST_F(RuxDesktopCapturerTest, PointerOnlyStrictlyInsideTheScreen)
{
    RuxTestClock clock;
    display_->Paint(DefaultRootWindow(display_->get()), 1280, 1024, 5);
    std::vector<uint32_t> pixels(8 * 8, 0xC0804020u);
    display_->DefineArgbCursor(pixels, 8, 8, 0, 0);
    TestScreen s("0:0", 0, 0, 1280, 1024);
    const struct
    {
        int x, y;
        bool drawn;
    } rows[] = {{0, 10, false}, {10, 0, false}, {10, 10, true}};
    RuxDesktopCapturer c;
    ASSERT_TRUE(RuxDesktopCapturerConstruct(&c, RuxMallocAllocatorGetDefault()));
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.x) + ", " + std::to_string(row.y));
        display_->MovePointer(row.x, row.y);
        recorder_.Clear();
        ASSERT_TRUE(Start(&c, &s.screen, 0));
        ASSERT_TRUE(clock.WaitForIdle(1));
        RuxDesktopCapturerStop(&c);
        ASSERT_TRUE(Start(&c, &s.screen, RUX_CAPTURER_FLAG_DRAW_POINTER));
        ASSERT_TRUE(clock.WaitForIdle(1));
        RuxDesktopCapturerStop(&c);
        const std::vector<RuxTestCapturedFrame> frames = recorder_.Frames();
        ASSERT_EQ(frames.size(), 2u);
        std::vector<uint8_t> expected = frames[0].bytes;
        if (row.drawn)
        {
            XFixesCursorImage* cursor = __real_XFixesGetCursorImage(display_->get());
            ASSERT_NE(cursor, nullptr);
            RuxTestBlendCursor(expected, 0, 0, 1280, 1024, cursor);
            XFree(cursor);
            ASSERT_NE(expected, frames[0].bytes);
        }
        EXPECT_EQ(frames[1].bytes, expected);
    }
    EXPECT_EQ(g_ruxTestCursorImageCalls.load(), 3);
    RuxDesktopCapturerDestruct(&c);
}

TEST_F(RuxDesktopCapturerTest, FramesFollowAResolutionChange)
{
    RuxScreenManager manager;
    ASSERT_TRUE(RuxScreenManagerConstruct(&manager, nullptr, RuxMallocAllocatorGetDefault()));
    ASSERT_TRUE(RuxScreenManagerStart(&manager));
    RuxString id;
    RuxStringConstructCStr(&id, "0:0", RuxMallocAllocatorGetDefault());
    RuxScreen* screen = RuxScreenManagerGetScreen(&manager, &id);
    RuxStringDestruct(&id);
    ASSERT_NE(screen, nullptr);
    RuxDesktopCapturer c;
    ASSERT_TRUE(RuxDesktopCapturerConstruct(&c, RuxMallocAllocatorGetDefault()));
    // Real time here: the detector thread and the capture thread run while xrandr changes the
    // mode.
    ASSERT_TRUE(RuxDesktopCapturerStart(&c, screen, Sample, 0, 20 * 1000 * 1000, &recorder_));
    ASSERT_TRUE(RuxTestWaitFor([&] { return recorder_.FrameCount() > 0; }));
    RuxThreadSleep(200 * 1000 * 1000);
    const std::string out =
        ::testing::TempDir() + "rux_desktop_xrandr_" + std::to_string(getpid()) + ".txt";
    ASSERT_EQ(RunProgram({"xrandr", "--newmode", "800x600_rux", "40", "800", "840", "968", "1056",
                          "600", "601", "605", "628"},
                         out),
              0)
        << ReadFileText(out);
    ASSERT_EQ(RunProgram({"xrandr", "--addmode", "screen", "800x600_rux"}, out), 0);
    ASSERT_EQ(RunProgram({"xrandr", "--output", "screen", "--mode", "800x600_rux"}, out), 0);
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            const auto frames = recorder_.Frames();
            return !frames.empty() && frames.back().width == 800 && frames.back().height == 600;
        }));
    RuxDesktopCapturerDestruct(&c);
    for (const RuxTestCapturedFrame& f : recorder_.Frames())
        EXPECT_EQ(f.size, static_cast<uint64_t>(f.width) * f.height * 4);
    RuxScreenManagerDestruct(&manager);
}

class RuxDesktopCapturerTwoScreensTest : public RuxDesktopCapturerTest
{
protected:
    RuxDesktopCapturerTwoScreensTest() : RuxDesktopCapturerTest({{640, 480, 24}, {320, 240, 24}}) {}
};

TEST_F(RuxDesktopCapturerTwoScreensTest, ScreenOneIsGrabbedFromItsOwnRoot)
{
    RuxTestClock clock;
    display_->Paint(RootWindow(display_->get(), 0), 640, 480, 1, 0);
    display_->Paint(RootWindow(display_->get(), 1), 320, 240, 77, 1);
    const std::vector<uint8_t> root1 = XwdRoot(1, 320, 240);
    ASSERT_FALSE(root1.empty());
    TestScreen s("1:0", 0, 0, 320, 240);
    RuxDesktopCapturer c;
    ASSERT_TRUE(RuxDesktopCapturerConstruct(&c, RuxMallocAllocatorGetDefault()));
    ASSERT_TRUE(Start(&c, &s.screen));
    ASSERT_TRUE(clock.WaitForIdle(1));
    RuxDesktopCapturerStop(&c);
    ASSERT_EQ(recorder_.FrameCount(), 1u);
    EXPECT_EQ(Bgr(recorder_.Frames()[0].bytes, 320, 0, 0, 320, 240),
              Bgr(root1, 320, 0, 0, 320, 240));
    RuxDesktopCapturerDestruct(&c);
}

class RuxDesktopCapturer16BitTest : public RuxDesktopCapturerTest
{
protected:
    RuxDesktopCapturer16BitTest() : RuxDesktopCapturerTest({{1280, 1024, 16}}) {}
};

TEST_F(RuxDesktopCapturer16BitTest, NoFrameAndOneWarning)
{
    RuxTestClock clock;
    TestScreen s("0:0", 0, 0, 1280, 1024);
    RuxDesktopCapturer c;
    ASSERT_TRUE(RuxDesktopCapturerConstruct(&c, RuxMallocAllocatorGetDefault()));
    LogCapture log("warning");
    ASSERT_TRUE(Start(&c, &s.screen, RUX_CAPTURER_FLAG_DRAW_POINTER));
    ASSERT_TRUE(clock.WaitForIdle(1));
    Step(clock);
    RuxDesktopCapturerStop(&c);
    EXPECT_EQ(recorder_.FrameCount(), 0u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "16 bits per pixel"), 1u);
    RuxDesktopCapturerDestruct(&c);
}
