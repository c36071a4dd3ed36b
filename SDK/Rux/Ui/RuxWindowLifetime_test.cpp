// Window destruction against the message loop and the renderer, and the UI module's start and
// stop: its table, the message-loop thread, a missing display and a 16-bit display.

#include <X11/keysym.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "RuxFont.h"
#include "RuxLogCapture.h"
#include "RuxOs.h"
#include "RuxScreenManager.h"
#include "RuxTestAllocator.h"
#include "RuxTestXServer.h"
#include "RuxUiTesting.h"
#include "RuxUtils.h"
#include "RuxVideoCommon.h"
#include "RuxWindowTestFixture.h"

namespace
{
// A latch the event callback can block on.
struct BlockingCallback
{
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int calls = 0;
    bool destroyInside = false;
    uint32_t destroyOnKind = 0;
    RuxWindow* window = nullptr;

    static void Callback(RuxWindow* window, uint32_t kind, void*, void* userData)
    {
        auto* self = static_cast<BlockingCallback*>(userData);
        if (self->destroyInside)
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            ++self->calls;
            if (kind == self->destroyOnKind)
            {
                RuxWindowDestruct(window);
                self->window = nullptr;
            }
            self->changed.notify_all();
            return;
        }
        std::unique_lock<std::mutex> lock(self->mutex);
        ++self->calls;
        self->changed.notify_all();
        self->changed.wait(lock, [&] { return self->open; });
    }
    bool WaitForCalls(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return calls >= n; });
    }
    int Calls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};

int IgnoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

class RuxWindowLifetimeTest : public RuxUiTest
{
};

TEST_F(RuxWindowLifetimeTest, DestructionWaitsForTheRunningCallback)
{
    RuxTestXConnection x;
    XSetErrorHandler(IgnoreXErrors);
    BlockingCallback callback;
    RuxWindow window;
    ASSERT_TRUE(RuxWindowConstruct(&window, "Busy", 64, 64, BlockingCallback::Callback, &callback,
                                   RuxMallocAllocatorGetDefault()));
    const Window id = static_cast<Window>(window.windowId.value);
    for (int i = 0; i < 3; ++i) x.SendExpose(id);
    ASSERT_TRUE(callback.WaitForCalls(1));

    std::atomic<bool> destroyed{false};
    std::thread destroyer(
        [&]
        {
            RuxWindowDestruct(&window);
            destroyed = true;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(destroyed.load()) << "destroyed while its callback ran";
    callback.Open();
    destroyer.join();
    // The two Expose events still waiting never reach the destroyed window.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(callback.Calls(), 1);
}

TEST_F(RuxWindowLifetimeTest, DestructionInsideItsOwnCallback)
{
    RuxTestXConnection x;
    XSetErrorHandler(IgnoreXErrors);
    struct Case
    {
        uint32_t kind;
        int calls;  // callbacks run in all
    };
    // The close request; and the wheel event, after which the release is not reported.
    for (const Case& c : {Case{RUX_WINDOW_EVENT_CLOSE, 1}, Case{RUX_WINDOW_EVENT_MOUSE_WHEEL, 1}})
    {
        SCOPED_TRACE(c.kind);
        BlockingCallback callback;
        callback.destroyInside = true;
        callback.destroyOnKind = c.kind;
        RuxWindow window;
        ASSERT_TRUE(RuxWindowConstruct(&window, "Self", 64, 64, BlockingCallback::Callback,
                                       &callback, RuxMallocAllocatorGetDefault()));
        callback.window = &window;
        const Window id = static_cast<Window>(window.windowId.value);
        if (c.kind == RUX_WINDOW_EVENT_CLOSE)
            x.SendDeleteWindow(id);
        else
            x.SendButton(id, ButtonRelease, Button4, 1, 1, Button4Mask, 10);
        x.SendExpose(id);
        ASSERT_TRUE(callback.WaitForCalls(1));
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                std::lock_guard<std::mutex> lock(callback.mutex);
                return callback.window == nullptr;
            }));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        EXPECT_EQ(callback.Calls(), c.calls);
    }
}

TEST_F(RuxWindowLifetimeTest, DestructionWithFramesQueuedFreesEveryEntry)
{
    RuxTestAllocator allocator;
    RuxWindow window;
    ASSERT_TRUE(RuxWindowConstruct(&window, "Queued", 64, 64, nullptr, nullptr, allocator.get()));
    RuxWindowSetName(&window, "queued");
    RuxTestRecorder recorder;
    recorder.Attach(&window);
    recorder.CloseLatch();
    auto frame = RuxTestFrame::I420(16, 16, 0);
    ASSERT_TRUE(RuxWindowRenderVideoFrame(&window, &frame->frame));
    ASSERT_TRUE(recorder.WaitForDrawn(1));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(RuxWindowRenderVideoFrame(&window, &frame->frame));
    EXPECT_EQ(RuxWindowGetQueueSizeForTest(&window), 3u);
    std::thread destroyer([&] { RuxWindowDestruct(&window); });
    // The latch opens once the destruction has begun (its first step asks the renderer to stop),
    // however long the destroyer took to get there.
    EXPECT_TRUE(
        RuxTestWaitFor([&] { return __atomic_load_n(&window.stop, __ATOMIC_ACQUIRE) != 0; }));
    recorder.OpenLatch();
    destroyer.join();
    EXPECT_EQ(recorder.count(), 1u);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
}

TEST_F(RuxWindowLifetimeTest, RenderResultsOtherThanDrawnReachTheRenderCallback)
{
    static std::atomic<int> calls{0};
    static std::atomic<uint32_t> last{0};
    calls = 0;
    RuxWindow window;
    ASSERT_TRUE(RuxWindowConstruct(&window, "Results", 64, 64, nullptr, nullptr,
                                   RuxMallocAllocatorGetDefault()));
    RuxWindowSetRenderCallback(&window,
                               [](RuxWindow*, uint32_t result)
                               {
                                   last = result;
                                   ++calls;
                               });
    // Wider than any texture of the server (16384): every frame reports 3.
    auto frame = RuxTestFrame::I420(16386, 16, 0);
    EXPECT_EQ(RuxWindowRenderVideoFrameAndWait(&window, &frame->frame), 3u);
    EXPECT_EQ(RuxWindowRenderVideoFrameAndWait(&window, &frame->frame), 3u);
    EXPECT_TRUE(RuxTestWaitFor([&] { return calls.load() == 2; }));
    EXPECT_EQ(last.load(), 3u);
    RuxWindowDestruct(&window);
}

TEST_F(RuxWindowLifetimeTest, ConstructorsFailingOnAnyAllocationLeaveNothingBehind)
{
    RuxWindow parent;
    ASSERT_TRUE(RuxWindowConstruct(&parent, "Parent", 64, 64, nullptr, nullptr,
                                   RuxMallocAllocatorGetDefault()));
    RuxRect rect;
    RuxRectConstructFromPositionAndSize(&rect, 0, 0, 32, 32);
    const std::function<RuxWindow*(RuxWindow*, RuxAllocator*)> constructors[] = {
        [](RuxWindow* w, RuxAllocator* a)
        { return RuxWindowConstruct(w, "Top", 64, 64, nullptr, nullptr, a); },
        [&](RuxWindow* w, RuxAllocator* a)
        { return RuxWindowConstructChild(w, &parent.windowId, &rect, 1, nullptr, nullptr, a); },
        [&](RuxWindow* w, RuxAllocator* a)
        { return RuxWindowConstructChildOfWindow(w, &parent, &rect, 4, 0, nullptr, nullptr, a); },
        [](RuxWindow* w, RuxAllocator* a)
        { return RuxWindowConstructFullScreen(w, 0, "Full", nullptr, nullptr, a); },
    };
    for (size_t k = 0; k < std::size(constructors); ++k)
    {
        SCOPED_TRACE(k);
        bool built = false;
        for (long n = 0; n < 64 && !built; ++n)
        {
            RuxTestAllocator allocator;
            allocator.failAfter(n);
            RuxWindow window;
            if (constructors[k](&window, allocator.get()))
            {
                built = true;
                RuxWindowDestruct(&window);
            }
            EXPECT_EQ(allocator.liveBlocks(), 0u) << n;
            EXPECT_EQ(allocator.badFrees(), 0u) << n;
        }
        EXPECT_TRUE(built);
    }
    EXPECT_EQ(RuxVector_RuxVoidPtrSize(&parent.children), 0u);
    RuxWindowDestruct(&parent);
}

size_t ThreadCount()
{
    size_t n = 0;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
    return n;
}

TEST(RuxUiModuleTest, TableRunsInOrder)
{
    size_t count = 0;
    const RuxInitTable* table = RuxUiGetInitTable(&count);
    const RuxInitTable expected[] = {
        {RuxUtilsInitialize, RuxUtilsUninitialize},
        {RuxOsInitialize, RuxOsUninitialize},
        {RuxVideoCommonModuleInitialize, RuxVideoCommonModuleUninitialize},
        {RuxUiLogInitialize, RuxUiLogUninitialize},
        {RuxWindowPlatformInitialize, RuxWindowPlatformUninitialize},
        {RuxFontInitialize, RuxFontUninitialize},
        {RuxScreenManagerInitialize, RuxScreenManagerUninitialize},
    };
    ASSERT_EQ(count, std::size(expected));
    for (size_t i = 0; i < count; ++i)
    {
        EXPECT_EQ(table[i].initialize, expected[i].initialize) << i;
        EXPECT_EQ(table[i].uninitialize, expected[i].uninitialize) << i;
    }
}

TEST(RuxUiModuleTest, CountedStartsRunTheMessageLoopOnce)
{
    const size_t threads = ThreadCount();
    ASSERT_TRUE(RuxUiInitialize());
    const size_t started = ThreadCount();
    EXPECT_GT(started, threads);
    EXPECT_NE(g_ruxUiLogCategory, -1);
    ASSERT_TRUE(RuxUiInitialize());
    EXPECT_EQ(ThreadCount(), started);
    RuxUiUninitialize();
    EXPECT_EQ(ThreadCount(), started);
    RuxWindow window;
    ASSERT_TRUE(RuxWindowConstruct(&window, "Still", 8, 8, nullptr, nullptr,
                                   RuxMallocAllocatorGetDefault()));
    RuxWindowDestruct(&window);
    const size_t running = ThreadCount();
    const auto begin = std::chrono::steady_clock::now();
    RuxUiUninitialize();
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_LT(took, std::chrono::milliseconds(100));
    // The message loop, and only it, has gone (a sanitizer may run a thread of its own).
    EXPECT_EQ(ThreadCount(), running - 1);
    EXPECT_EQ(g_ruxUiLogCategory, -1);
}

TEST(RuxUiModuleTest, WithoutADisplayNothingStarts)
{
    // Os stays on around the test so that the rolled-back table leaves the runtime usable.
    ASSERT_TRUE(RuxOsInitialize());
    const char* previous = getenv("DISPLAY");
    const std::string saved = previous ? previous : "";
    setenv("DISPLAY", "unix:64999", 1);
    {
        LogCapture log;
        EXPECT_FALSE(RuxUiInitialize());
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Unable to open X11 display"), 1u);
        EXPECT_EQ(g_ruxUiLogCategory, -1) << "the table was not rolled back";
        RuxWindow window;
        EXPECT_EQ(RuxWindowConstruct(&window, "None", 8, 8, nullptr, nullptr,
                                     RuxMallocAllocatorGetDefault()),
                  nullptr);
        RuxRect rect;
        RuxRectConstructFromPositionAndSize(&rect, 0, 0, 8, 8);
        RuxWindowId root = {1};
        EXPECT_EQ(RuxWindowConstructChild(&window, &root, &rect, 0, nullptr, nullptr,
                                          RuxMallocAllocatorGetDefault()),
                  nullptr);
        EXPECT_EQ(RuxWindowConstructFullScreen(&window, 0, "None", nullptr, nullptr,
                                               RuxMallocAllocatorGetDefault()),
                  nullptr);
        // A second attempt runs the table again.
        EXPECT_FALSE(RuxUiInitialize());
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Unable to open X11 display"), 2u);
    }
    setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_TRUE(RuxUiInitialize());
    RuxUiUninitialize();
    RuxOsUninitialize();
}

TEST(RuxUiModuleTest, SixteenBitDisplay)
{
    RuxTestXServer server({{1280, 1024, 16}});
    ASSERT_TRUE(server.Running());
    ASSERT_TRUE(RuxUiInitialize());
    {
        LogCapture log;
        RuxWindow window;
        ASSERT_TRUE(RuxWindowConstruct(&window, "Sixteen", 64, 48, nullptr, nullptr,
                                       RuxMallocAllocatorGetDefault()));
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Using 16bit TrueColor visual, screen: 0"), 1u);
        EXPECT_EQ(RuxTestXwininfo(window.windowId.value)["Depth"], "16");
        RuxWindowDestruct(&window);
    }
    RuxUiUninitialize();
}
}  // namespace
