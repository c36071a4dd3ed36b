/*
 * Runs real capturers against a private X server and compares the frames, events and log lines
 * they produce with known pictures and exact counts. The fixture starts the device module, opens a
 * second connection for the test's own windows and passes one recorder to both callbacks. Time
 * comes from a test clock: a test advances it and waits until the capture thread sleeps again
 * before it looks at the recorder. The numbers in the checks are event codes (0 resized, 1 gone, 2
 * hidden, 3 shown) and states (0 running, 3 stopped).
 */
#include "RuxWindowCapturer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "RuxCaptureTesting.h"
#include "RuxChildProcess.h"
#include "RuxDeviceManager.h"
#include "RuxLogCapture.h"
#include "RuxMallocAllocator.h"
#include "RuxTestClock.h"
#include "RuxTestXServer.h"
#include "RuxX11Grab.h"

// Counts cursor fetches, so a test can tell that none was made and not merely that nothing was
// drawn.
std::atomic<int> g_ruxTestCursorImageCalls{0};

extern "C" XFixesCursorImage* __real_XFixesGetCursorImage(Display* display);
// Takes effect through the linker's --wrap option, which sends calls of XFixesGetCursorImage here.
// Only calls on threads known to RuxThreadGetCurrent are counted; the test body calls the __real_
// function directly.
extern "C" XFixesCursorImage* __wrap_XFixesGetCursorImage(Display* display)
{
    if (RuxThreadGetCurrent())
        g_ruxTestCursorImageCalls.fetch_add(1);
    return __real_XFixesGetCursorImage(display);
}

namespace
{
// 200 ms in nanoseconds.
constexpr RuxTime kInterval = 200 * 1000 * 1000;

// The device module and a private X server around each test, with the test clock pacing the
// capture thread.
class RuxWindowCapturerTest : public ::testing::Test
{
protected:
    // The defaults give one 24-bit screen; derived fixtures pass another depth or extra server
    // arguments.
    explicit RuxWindowCapturerTest(std::vector<RuxTestXScreen> screens = {{1280, 1024, 24}},
                                   std::vector<std::string> extra = {})
        : server_(std::move(screens), std::move(extra))
    {
    }
    void SetUp() override
    {
        ASSERT_TRUE(server_.Running());
        setenv("NABRO_AUDIO_FRAMEWORK", "alsa", 1);
        ASSERT_TRUE(RuxDeviceManagerInitialize());
        display_ = std::make_unique<RuxTestCaptureDisplay>();
        ASSERT_NE(display_->get(), nullptr);
        // The counter is shared by the whole process, so a value left by an earlier test is
        // cleared.
        g_ruxTestCursorImageCalls = 0;
    }
    void TearDown() override
    {
        // Closes the test's connection while the server is still running; server_ goes only with
        // the fixture itself.
        display_.reset();
        RuxDeviceManagerUninitialize();
    }

    static bool Sample(RuxWindowCapturer*, const RuxVideoFrame* frame, void* user)
    {
        static_cast<RuxTestCaptureRecorder*>(user)->Frame(frame);
        return true;
    }
    static void Event(RuxWindowCapturer*, int32_t event, int32_t width, int32_t height, void* user)
    {
        static_cast<RuxTestCaptureRecorder*>(user)->Event(event, width, height);
    }
    // The recorder is the user data of both callbacks, so frames and events end up in one place
    // and their order can be checked.
    bool Start(RuxWindowCapturer* c, Window w, uint32_t flags = 0, RuxTime interval = kInterval)
    {
        RuxWindowId id = {w};
        return RuxWindowCapturerStart(c, &id, Sample, Event, flags, interval, &recorder_);
    }
    // One interval of test time, then the capture thread asleep again.
    void Step(RuxTestClock& clock, RuxTime delta = kInterval)
    {
        // Without the wait for the sleeping thread, the checks after a step would race with the
        // grab it triggered.
        clock.Advance(delta);
        ASSERT_TRUE(clock.WaitForIdle(1));
    }

    // Declared first and so destroyed last, after the connection that depends on it.
    RuxTestXServer server_;
    std::unique_ptr<RuxTestCaptureDisplay> display_;
    RuxTestCaptureRecorder recorder_;
};

// Changes windows from a separate process, as a window manager or another client would. The calls
// here pass --sync so that the change has happened before the clock moves. The program's output
// goes to a file named by process id and is shown if it fails.
void Xdotool(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::string out =
        ::testing::TempDir() + "rux_xdotool_" + std::to_string(getpid()) + ".txt";
    ASSERT_EQ(RunProgram(argv, out), 0) << ReadFileText(out);
}

}  // namespace

// Follows one window through start, steady frames, unmap, map, resize and destruction, checking
// after each what was delivered and what was not.
TEST_F(RuxWindowCapturerTest, FramesFollowTheWindowThroughItsLife)
{
    RuxTestClock clock;
    Display* d = display_->get();
    const Window w = display_->CreateWindow(50, 40, 800, 600);
    const std::vector<uint8_t> pattern = display_->Paint(w, 800, 600);

    RuxWindowCapturer c;
    ASSERT_TRUE(RuxWindowCapturerConstruct(&c, RuxMallocAllocatorGetDefault()));
    // The interval before any start is a third of a second.
    EXPECT_EQ(c.frameInterval, 333333333);
    RuxWindowCapturerStop(&c);  // never started: returns at once
    const RuxTime started = clock.Now();
    ASSERT_TRUE(Start(&c, w));
    // The first frame is taken at once and not after an interval, so by now the recorder holds
    // one.
    ASSERT_TRUE(clock.WaitForIdle(1));
    // A second start keeps the first window, callbacks and interval.
    const Window other = display_->CreateWindow(0, 0, 64, 64);
    RuxTestCaptureRecorder stranger;
    RuxWindowId otherId = {other};
    // Reports success although nothing changes; the frame count, the frame size and the empty
    // second recorder below show that the first start still holds.
    EXPECT_TRUE(RuxWindowCapturerStart(&c, &otherId, Sample, Event, 0, kInterval / 2, &stranger));

    // One frame per 200 ms of test time: 5 a second.
    for (int i = 0; i < 10; ++i) Step(clock, kInterval / 2);
    std::vector<RuxTestCapturedFrame> frames = recorder_.Frames();
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(stranger.FrameCount(), 0u);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        EXPECT_EQ(frames[i].format, "BGRA");
        EXPECT_EQ(frames[i].width, 800);
        EXPECT_EQ(frames[i].height, 600);
        EXPECT_EQ(frames[i].size, 800u * 600u * 4u);
        // A frame carries the deadline of its cycle, one interval after the cycle began: frame 0
        // has started + 200 ms and frame 5 has started + 1200 ms.
        EXPECT_EQ(frames[i].captureTime, started + static_cast<RuxTime>(i + 1) * kInterval);
    }
    EXPECT_EQ(frames[0].bytes, pattern);
    EXPECT_TRUE(recorder_.Events().empty()) << "the first size is no change";

    // Unmapped: event 2 and no frames; mapped again: event 3, frames from the cycle after.
    recorder_.Clear();
    Xdotool({"windowunmap", "--sync", std::to_string(w)});
    Step(clock);
    // A second cycle on the hidden window must stay silent: the state is already HIDDEN, so the
    // event is not repeated.
    Step(clock);
    EXPECT_EQ(recorder_.FrameCount(), 0u);
    ASSERT_EQ(recorder_.Events().size(), 1u);
    EXPECT_EQ(recorder_.Events()[0].event, 2);
    Xdotool({"windowmap", "--sync", std::to_string(w)});
    // This cycle only reports the window as shown, hence the frame count of 0 after it and 1 after
    // the next step.
    Step(clock);
    EXPECT_EQ(recorder_.FrameCount(), 0u);
    ASSERT_EQ(recorder_.Events().size(), 2u);
    EXPECT_EQ(recorder_.Events()[1].event, 3);
    Step(clock);
    EXPECT_EQ(recorder_.FrameCount(), 1u);

    // A new size: event 0 with it before the first frame of that size.
    recorder_.Clear();
    Xdotool({"windowsize", "--sync", std::to_string(w), "1024", "768"});
    Step(clock);
    // Events and frames in one list, where a frame has the event number -1.
    std::vector<RuxTestWindowEvent> order = recorder_.Order();
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0].event, 0);
    EXPECT_EQ(order[0].width, 1024);
    EXPECT_EQ(order[0].height, 768);
    EXPECT_EQ(order[1].event, -1);
    EXPECT_EQ(order[1].width, 1024);
    EXPECT_EQ(order[1].height, 768);

    // Gone: event 1 once, the capturer stops, no frame follows.
    recorder_.Clear();
    LogCapture log("error");
    XDestroyWindow(d, w);
    XSync(d, False);
    // No wait for idle here: once the window is gone, the thread stops and waits for a start and
    // no longer sleeps on the clock. The state is polled instead.
    clock.Advance(kInterval);
    ASSERT_TRUE(RuxTestWaitFor([&] { return RuxWindowCapturerGetState_(&c) == 3; }));
    for (int i = 0; i < 3; ++i) clock.Advance(kInterval);
    // Real time, not test time: it gives a thread that wrongly kept running the chance to deliver
    // something before the counts are checked.
    RuxThreadSleep(50 * 1000 * 1000);
    ASSERT_EQ(recorder_.Events().size(), 1u);
    EXPECT_EQ(recorder_.Events()[0].event, 1);
    EXPECT_EQ(recorder_.FrameCount(), 0u);
    // The error named a registered window, so the handler found its capturer and did not log it as
    // unknown.
    EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, "no capturer found"), 0u);
    RuxWindowCapturerDestruct(&c);
}

// Checks both sides of a stop: nothing is delivered once it has returned, and the next start
// treats the window's size as its first.
TEST_F(RuxWindowCapturerTest, NoFrameAfterStopAndARestartSeesNoResize)
{
    RuxTestClock clock;
    const Window w = display_->CreateWindow(0, 0, 320, 240);
    display_->Paint(w, 320, 240);
    RuxWindowCapturer c;
    ASSERT_TRUE(RuxWindowCapturerConstruct(&c, RuxMallocAllocatorGetDefault()));
    ASSERT_TRUE(Start(&c, w));
    ASSERT_TRUE(clock.WaitForIdle(1));
    EXPECT_EQ(recorder_.FrameCount(), 1u);
    RuxWindowCapturerStop(&c);
    // Read after the stop has returned, so any later frame makes the comparison below fail.
    const size_t atStop = recorder_.FrameCount();
    for (int i = 0; i < 3; ++i) clock.Advance(kInterval);
    RuxThreadSleep(50 * 1000 * 1000);
    EXPECT_EQ(recorder_.FrameCount(), atStop);

    // Another size while stopped, then a start: the first size of a start is no change.
    XResizeWindow(display_->get(), w, 400, 300);
    XSync(display_->get(), False);
    ASSERT_TRUE(Start(&c, w));
    ASSERT_TRUE(clock.WaitForIdle(1));
    EXPECT_TRUE(recorder_.Events().empty());
    // Exactly one more frame than at the stop, taken at the new size with no resize event before
    // it.
    ASSERT_EQ(recorder_.FrameCount(), atStop + 1);
    EXPECT_EQ(recorder_.Frames().back().width, 400);
    RuxWindowCapturerDestruct(&c);
}

// No application handler is installed here, so errors that match no capturer reach the log and are
// not forwarded.
TEST_F(RuxWindowCapturerTest, XErrorsReachTheirCapturerOrAreLogged)
{
    RuxTestClock clock;
    Display* d = display_->get();
    const Window w = display_->CreateWindow(0, 0, 64, 64);
    RuxWindowCapturer c;
    ASSERT_TRUE(RuxWindowCapturerConstruct(&c, RuxMallocAllocatorGetDefault()));
    ASSERT_TRUE(Start(&c, w));
    ASSERT_TRUE(clock.WaitForIdle(1));
    LogCapture log("error");
    // An unknown window, a request with resource 0, and an error of another code (BadValue).
    XWindowAttributes a;
    // An id far from the windows this test creates, so the server answers with BadWindow.
    const Window unknown = w + 1000;
    XGetWindowAttributes(d, unknown, &a);
    XGetWindowAttributes(d, 0, &a);
    // The screen offers no depth of 7, so the server sends BadValue. The handler drops that code
    // silently, which leaves two logged errors and not three.
    XCreatePixmap(d, DefaultRootWindow(d), 8, 8, 7);
    // Pixmap creation has no reply; the sync makes its error arrive before the log is counted.
    XSync(d, False);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Error Handler: no capturer found for resource id " +
                                           std::to_string(unknown) + "\n"),
              1u);
    EXPECT_EQ(
        log.Count(RUX_LOG_ERROR, "Error Handler: event BadWindow received with resource id 0\n"),
        1u);
    EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR), 2u);
    // Still running: none of the three errors named its window.
    EXPECT_EQ(RuxWindowCapturerGetState_(&c), 0);
    // A BadWindow naming the captured window, on any connection, stops its capturer with event 1.
    XGetWindowAttributes(d, w, &a);
    XDestroyWindow(d, w);
    // Raised on the test's connection, not the capturer's. The match is by window id, so it still
    // sets the flag that the next capture cycle acts on.
    XGetWindowAttributes(d, w, &a);
    XSync(d, False);
    clock.Advance(kInterval);
    ASSERT_TRUE(RuxTestWaitFor([&] { return RuxWindowCapturerGetState_(&c) == 3; }));
    ASSERT_EQ(recorder_.Events().size(), 1u);
    EXPECT_EQ(recorder_.Events()[0].event, 1);
    RuxWindowCapturerDestruct(&c);
}

// Compares whole frames byte by byte with a picture blended by the test, first with the pointer
// over the window and then with another window in between.
TEST_F(RuxWindowCapturerTest, PointerIsBlendedOnlyOverTheCapturedWindow)
{
    RuxTestClock clock;
    const int left = 100, top = 80;
    const Window w = display_->CreateWindow(left, top, 200, 150);
    const std::vector<uint8_t> pattern = display_->Paint(w, 200, 150);
    // A 16 x 16 cursor of partial alpha (premultiplied ARGB).
    std::vector<uint32_t> pixels(16 * 16);
    for (int i = 0; i < 256; ++i)
    {
        // Alpha runs from 40 to 220, and the colours never exceed it, as premultiplied pixels
        // require. For i = 6, alpha is 40 + 6 * 30 = 220, red and blue are 220 * 1 / 5 = 44 and
        // green is 110.
        const uint32_t alpha = static_cast<uint32_t>(40 + (i % 7) * 30);
        const uint32_t value = alpha * static_cast<uint32_t>(i % 5) / 5;
        pixels[static_cast<size_t>(i)] = alpha << 24 | value << 16 | (alpha / 2) << 8 | value;
    }
    display_->DefineArgbCursor(pixels, 16, 16, 3, 4);
    // At (150, 140) on the screen, which is (50, 60) inside the window, far enough from the edges
    // for the whole cursor to fit.
    display_->MovePointer(left + 50, top + 60);
    XFixesCursorImage* cursor = __real_XFixesGetCursorImage(display_->get());
    ASSERT_NE(cursor, nullptr);
    ASSERT_EQ(cursor->width, 16);
    // Makes sure that the server shows the cursor defined above, with its hot spot, and not a
    // default one.
    ASSERT_EQ(cursor->xhot, 3);
    std::vector<uint8_t> expected = pattern;
    RuxTestBlendCursor(expected, left, top, 200, 150, cursor);
    XFree(cursor);
    // If blending changed nothing, the comparison with the captured frame would prove nothing.
    ASSERT_NE(expected, pattern);

    RuxWindowCapturer c;
    ASSERT_TRUE(RuxWindowCapturerConstruct(&c, RuxMallocAllocatorGetDefault()));
    ASSERT_TRUE(Start(&c, w, RUX_CAPTURER_FLAG_DRAW_POINTER));
    ASSERT_TRUE(clock.WaitForIdle(1));
    ASSERT_EQ(recorder_.FrameCount(), 1u);
    EXPECT_EQ(recorder_.Frames()[0].bytes, expected);
    EXPECT_EQ(g_ruxTestCursorImageCalls.load(), 1);

    // Over another window that covers the captured one: not drawn.
    const Window cover = display_->CreateWindow(left + 40, top + 40, 60, 60);
    display_->Paint(cover, 60, 60, 99);
    display_->MovePointer(left + 50, top + 60);
    recorder_.Clear();
    Step(clock);
    ASSERT_EQ(recorder_.FrameCount(), 1u);
    const std::vector<uint8_t> covered = recorder_.Frames()[0].bytes;
    // New flags need a stop first, because a start of a running capturer changes nothing.
    RuxWindowCapturerStop(&c);
    recorder_.Clear();
    g_ruxTestCursorImageCalls = 0;
    // Pointer drawing off: the same picture, and no cursor call at all.
    ASSERT_TRUE(Start(&c, w, 0));
    ASSERT_TRUE(clock.WaitForIdle(1));
    Step(clock);
    ASSERT_GE(recorder_.FrameCount(), 1u);
    // Equal to the frame taken with drawing on, which shows that the covered window got no pointer
    // then either.
    EXPECT_EQ(recorder_.Frames()[0].bytes, covered);
    EXPECT_EQ(g_ruxTestCursorImageCalls.load(), 0);
    RuxWindowCapturerDestruct(&c);
}

// The shared-memory grab and XGetImage give the same bytes.
TEST_F(RuxWindowCapturerTest, SharedMemoryAndPlainGrabsAgree)
{
    Display* d = display_->get();
    const Window w = display_->CreateWindow(0, 0, 300, 200);
    display_->Paint(w, 300, 200, 7);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(d, w, &a));
    std::vector<uint8_t> shared, plain;
    {
        RuxX11Grabber grabber(d);
        XImage* image = grabber.Grab(w, a.visual, a.depth, 0, 0, 300, 200);
        ASSERT_NE(image, nullptr);
        // Without this check, both halves could use the plain path and agree without testing
        // anything.
        EXPECT_TRUE(grabber.LastUsedSharedMemory());
        // Establishes rows without padding, so that 300 * 200 * 4 = 240000 bytes are the whole
        // picture.
        ASSERT_TRUE(RuxX11ImageIsBgra32(image, 300, 200));
        shared.assign(image->data, image->data + 300 * 200 * 4);
        grabber.Release(image);
    }
    RuxX11GrabAllowSharedMemoryForTest(false);
    {
        RuxX11Grabber grabber(d);
        XImage* image = grabber.Grab(w, a.visual, a.depth, 0, 0, 300, 200);
        // The switch affects the whole process. It is set back before the assertions, since a
        // failing ASSERT leaves the function and later tests would run without shared memory.
        RuxX11GrabAllowSharedMemoryForTest(true);
        ASSERT_NE(image, nullptr);
        EXPECT_FALSE(grabber.LastUsedSharedMemory());
        plain.assign(image->data, image->data + 300 * 200 * 4);
        grabber.Release(image);
    }
    EXPECT_EQ(shared, plain);
}

namespace
{
std::atomic<int> g_previousHandlerCalls{0};
// Stands for a handler the application had before. Its count shows which errors were forwarded to
// it.
int CountingHandler(Display*, XErrorEvent*)
{
    g_previousHandlerCalls.fetch_add(1);
    return 0;
}
}  // namespace

// Errors of other connections that name no captured window still reach the handler installed
// before the capturers (the video windows'); those that name one stop its capturer.
TEST_F(RuxWindowCapturerTest, OtherErrorsReachTheEarlierHandler)
{
    RuxTestClock clock;
    Display* d = display_->get();
    const Window w = display_->CreateWindow(0, 0, 64, 64);
    // Must come before the capturer is constructed, because the handler in place at that moment is
    // saved as the previous one.
    XSetErrorHandler(CountingHandler);
    g_previousHandlerCalls = 0;
    {
        RuxWindowCapturer c;
        ASSERT_TRUE(RuxWindowCapturerConstruct(&c, RuxMallocAllocatorGetDefault()));
        ASSERT_TRUE(Start(&c, w));
        ASSERT_TRUE(clock.WaitForIdle(1));
        LogCapture log("error");
        XWindowAttributes a;
        XGetWindowAttributes(d, w + 1000, &a);
        XSync(d, False);
        // Forwarded once and not logged as well: an error goes either to the earlier handler or to
        // the log.
        EXPECT_EQ(g_previousHandlerCalls.load(), 1);
        EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR), 0u);
        XDestroyWindow(d, w);
        XGetWindowAttributes(d, w, &a);
        XSync(d, False);
        // Still 1: the error named the captured window, so it was used up by the capturer and not
        // forwarded.
        EXPECT_EQ(g_previousHandlerCalls.load(), 1);
        clock.Advance(kInterval);
        ASSERT_TRUE(RuxTestWaitFor([&] { return RuxWindowCapturerGetState_(&c) == 3; }));
        ASSERT_EQ(recorder_.Events().size(), 1u);
        EXPECT_EQ(recorder_.Events()[0].event, 1);
        RuxWindowCapturerDestruct(&c);
    }
    // Xlib's own handler again, so that later tests of this process see the first state.
    XSetErrorHandler(nullptr);
    // Run with Xlib's default in place, this resets the saved previous handler to null, so
    // CountingHandler gets no more errors. The last call then takes the capturers' handler out
    // again.
    RuxX11InstallErrorHandler();
    XSetErrorHandler(nullptr);
}

class RuxWindowCapturerNoShmTest : public RuxWindowCapturerTest
{
protected:
    // The server runs without the MIT-SHM extension, so here the server itself rules out shared
    // memory, not the test switch.
    RuxWindowCapturerNoShmTest()
        : RuxWindowCapturerTest({{1280, 1024, 24}}, {"-extension", "MIT-SHM"})
    {
    }
};

TEST_F(RuxWindowCapturerNoShmTest, FramesWithoutSharedMemory)
{
    RuxTestClock clock;
    const Window w = display_->CreateWindow(0, 0, 160, 120);
    const std::vector<uint8_t> pattern = display_->Paint(w, 160, 120, 3);
    RuxWindowCapturer c;
    ASSERT_TRUE(RuxWindowCapturerConstruct(&c, RuxMallocAllocatorGetDefault()));
    ASSERT_TRUE(Start(&c, w));
    ASSERT_TRUE(clock.WaitForIdle(1));
    ASSERT_EQ(recorder_.FrameCount(), 1u);
    // The same exact picture is expected as with shared memory.
    EXPECT_EQ(recorder_.Frames()[0].bytes, pattern);
    RuxWindowCapturerDestruct(&c);
}

class RuxWindowCapturer16BitTest : public RuxWindowCapturerTest
{
protected:
    // A 16-bit screen yields images that RuxX11ImageIsBgra32 rejects.
    RuxWindowCapturer16BitTest() : RuxWindowCapturerTest({{1280, 1024, 16}}) {}
};

TEST_F(RuxWindowCapturer16BitTest, NoFrameAndOneWarning)
{
    RuxTestClock clock;
    const Window w = display_->CreateWindow(0, 0, 160, 120);
    RuxWindowCapturer c;
    ASSERT_TRUE(RuxWindowCapturerConstruct(&c, RuxMallocAllocatorGetDefault()));
    // Set up before the start, because the single warning comes with the very first cycle.
    LogCapture log("warning");
    ASSERT_TRUE(Start(&c, w));
    ASSERT_TRUE(clock.WaitForIdle(1));
    Step(clock);
    Step(clock);
    EXPECT_EQ(recorder_.FrameCount(), 0u);
    // Three cycles have run, the one at the start and two steps, but the warning is given only
    // once per capture thread.
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "16 bits per pixel"), 1u);
    RuxWindowCapturerDestruct(&c);
}

// Needs no fixture, since the point is that no server answers: the thread reports its failed
// connection and the constructor returns null.
TEST(RuxWindowCapturerConstructTest, FailsWithoutADisplay)
{
    setenv("NABRO_AUDIO_FRAMEWORK", "alsa", 1);
    ASSERT_TRUE(RuxDeviceManagerInitialize());
    const char* previous = getenv("DISPLAY");
    // Copied, because the pointer from getenv may no longer be valid after setenv.
    const std::string saved = previous ? previous : "";
    setenv("DISPLAY", ":4242", 1);
    RuxWindowCapturer c;
    EXPECT_EQ(RuxWindowCapturerConstruct(&c, RuxMallocAllocatorGetDefault()), nullptr);
    // An unset variable is restored as unset and not as an empty string. This comes before the
    // module is shut down and lets later tests find the environment unchanged.
    if (previous)
        setenv("DISPLAY", saved.c_str(), 1);
    else
        unsetenv("DISPLAY");
    // The capturer is not destructed, because its construction failed and left nothing behind.
    RuxDeviceManagerUninitialize();
}
