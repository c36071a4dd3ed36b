// Grabs of the share capturers on Xvfb, per grab: the desktop grab of a 1920 x 1080 screen (the
// grab and the copy into the frame) and the window grab of 800 x 600 and 1920 x 1080 (the copy to
// the off-screen pixmap and the grab), each through MIT-SHM and through XGetImage, beside ffmpeg's
// x11grab on the same server (which uses shared memory). Counter ms_per_grab; the highest share
// frame rate a size sustains is 1000 / ms_per_grab.
//
//   build/bench/bench/RuxScreenCapture_bench
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "RuxMallocAllocator.h"
#include "RuxOs.h"
#include "RuxTestXServer.h"
#include "RuxUtils.h"
#include "RuxVideoFrame.h"
#include "RuxX11Grab.h"

namespace
{
// Times three kinds of screen grab against one X server of 1920 x 1080 at depth 24, which the
// first call here starts and later calls share. A benchmark calls this before it opens its display
// or runs ffmpeg, and the process aborts if the server or the libraries did not come up. The two
// grabber benchmarks take their own clock readings around the loop and turn them into the counter
// through SetTime. The ffmpeg one times child processes and sets the counter itself.
RuxTestXServer& Server()
{
    static RuxTestXServer server({{1920, 1080, 24}});
    static const bool initialized = RuxUtilsInitialize() && RuxOsInitialize();
    if (!server.Running() || !initialized)
        std::abort();
    return server;
}

// Averages over the finished grabs: 0.5 s for 200 grabs gives 2.5 ms. A run that stopped before
// its first grab reports 0 instead of dividing by zero.
void SetTime(benchmark::State& state, double seconds, int64_t grabs)
{
    state.counters["ms_per_grab"] = grabs ? seconds * 1000.0 / double(grabs) : 0.0;
}

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void BM_DesktopGrab(benchmark::State& state)
{
    Server();
    const bool shared = state.range(0) != 0;
    Display* d = XOpenDisplay(nullptr);
    // The switch is global, so it is set just around the construction and put back at once; later
    // grabbers are not affected.
    RuxX11GrabAllowSharedMemoryForTest(shared);
    auto grabber = std::make_unique<RuxX11Grabber>(d);
    RuxX11GrabAllowSharedMemoryForTest(true);
    RuxMediaFormat format;
    RuxMediaFormatConstructCStr(&format, "BGRA");
    const double start = Now();
    int64_t grabs = 0;
    for (auto _ : state)
    {
        XImage* image = grabber->Grab(DefaultRootWindow(d), DefaultVisual(d, 0), DefaultDepth(d, 0),
                                      0, 0, 1920, 1080);
        // A grabber that fell back to the other path would put its time under the wrong shm label,
        // so the run ends with an error instead.
        if (!image || grabber->LastUsedSharedMemory() != shared)
        {
            state.SkipWithError("grab failed or took the other path");
            break;
        }
        RuxVideoFrame frame;
        // 1920 x 1080 pixels of 4 bytes make 8294400 bytes a picture.
        RuxVideoFrameConstructFromBuffer(&frame, image->data, 1920ull * 1080 * 4, &format, 1920,
                                         1080, 1, 1, 0, 0, RuxMallocAllocatorGetDefault());
        benchmark::DoNotOptimize(RuxVideoFrameGetData(&frame));
        RuxVideoFrameDestruct(&frame);
        grabber->Release(image);
        ++grabs;
    }
    SetTime(state, Now() - start, grabs);
    // The grabber was built on this connection, so it goes before the display is closed.
    grabber.reset();
    XCloseDisplay(d);
}
BENCHMARK(BM_DesktopGrab)->ArgName("shm")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_WindowGrab(benchmark::State& state)
{
    Server();
    const bool shared = state.range(0) != 0;
    const unsigned w = static_cast<unsigned>(state.range(1));
    const unsigned h = static_cast<unsigned>(state.range(2));
    Display* d = XOpenDisplay(nullptr);
    XSetWindowAttributes a = {};
    // Keeps a window manager from placing or resizing the window.
    a.override_redirect = True;
    a.background_pixel = 0x336699;
    const Window window =
        XCreateWindow(d, DefaultRootWindow(d), 0, 0, w, h, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapWindow(d, window);
    // Waits until the server has handled the creation and mapping, so that neither falls into the
    // timed loop.
    XSync(d, False);
    XGCValues values = {};
    values.function = GXcopy;
    // Copies from the window would take in its child windows too; by default X leaves their areas
    // out.
    values.subwindow_mode = IncludeInferiors;
    values.clip_mask = None;
    GC gc = XCreateGC(d, window, GCFunction | GCSubwindowMode | GCClipMask, &values);
    // XCopyArea needs equal depths: the window inherits the root's, which is the default depth
    // used here.
    const Pixmap pixmap = XCreatePixmap(d, window, w, h, static_cast<unsigned>(DefaultDepth(d, 0)));
    RuxX11GrabAllowSharedMemoryForTest(shared);
    auto grabber = std::make_unique<RuxX11Grabber>(d);
    RuxX11GrabAllowSharedMemoryForTest(true);
    const double start = Now();
    int64_t grabs = 0;
    for (auto _ : state)
    {
        // Fill and copy are requests the server carries out in order before it reads the pixmap,
        // so the figure includes both.
        XSetForeground(d, gc, 0);
        XFillRectangle(d, pixmap, gc, 0, 0, w, h);
        XCopyArea(d, window, pixmap, gc, 0, 0, w, h, 0, 0);
        XImage* image = grabber->Grab(pixmap, DefaultVisual(d, 0), DefaultDepth(d, 0), 0, 0, w, h);
        if (!image || grabber->LastUsedSharedMemory() != shared)
        {
            state.SkipWithError("grab failed or took the other path");
            break;
        }
        // Only the first byte is touched: unlike the desktop figure, this one holds no copy into a
        // frame.
        benchmark::DoNotOptimize(image->data[0]);
        grabber->Release(image);
        ++grabs;
    }
    SetTime(state, Now() - start, grabs);
    grabber.reset();
    XFreePixmap(d, pixmap);
    XFreeGC(d, gc);
    XDestroyWindow(d, window);
    XCloseDisplay(d);
}
BENCHMARK(BM_WindowGrab)
    ->ArgNames({"shm", "w", "h"})
    ->Args({1, 800, 600})
    ->Args({0, 800, 600})
    ->Args({1, 1920, 1080})
    ->Args({0, 1920, 1080})
    ->Unit(benchmark::kMillisecond);

// ffmpeg's grabber: two runs of different lengths, so its start-up cancels out.
double FfmpegSeconds(const std::string& size, int frames)
{
    // The requested rate allows a frame each 0.2 ms, so that pacing does not hide the cost of
    // slower grabs.
    const std::string command = "ffmpeg -loglevel error -f x11grab -framerate 5000 -video_size " +
                                size + " -i " + Server().Display() + " -frames:v " +
                                std::to_string(frames) + " -f null - 2>/dev/null";
    const double start = Now();
    if (std::system(command.c_str()) != 0)
        return -1;
    return Now() - start;
}

void BM_FfmpegX11Grab(benchmark::State& state)
{
    const std::string size = std::to_string(state.range(0)) + "x" + std::to_string(state.range(1));
    double perGrab = 0;
    for (auto _ : state)
    {
        const double few = FfmpegSeconds(size, 20);
        const double many = FfmpegSeconds(size, 320);
        if (few < 0 || many < 0)
        {
            state.SkipWithError("ffmpeg failed");
            break;
        }
        // The runs differ by 300 frames: 0.5 s and 2.0 s would give 0.005 s, or 5 ms a grab.
        perGrab = (many - few) / 300.0;
    }
    state.counters["ms_per_grab"] = perGrab * 1000.0;
}
// One iteration already grabs 340 frames in two processes, so the library is kept from repeating
// it.
BENCHMARK(BM_FfmpegX11Grab)
    ->ArgNames({"w", "h"})
    ->Args({1920, 1080})
    ->Args({800, 600})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
}  // namespace
