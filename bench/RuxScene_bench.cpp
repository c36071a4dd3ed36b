// A 1280 x 720 scene on Xvfb (llvmpipe): 16 video items of 320 x 180 fed a fresh picture every
// frame, with and without pixel-buffer upload, and one item of 1280 x 720. Counters: time per
// frame inside RuxSceneRender_ (the frame rate is set so high that the pacing never sleeps) and
// process CPU per frame (llvmpipe's threads included).
//
//   build/bench/bench/RuxScene_bench
//   LP_NUM_THREADS=2 build/bench/bench/RuxScene_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "RuxMallocAllocator.h"
#include "RuxScene.h"
#include "RuxSceneImpl.h"
#include "RuxSceneVideo.h"
#include "RuxTestXServer.h"
#include "RuxUi.h"
#include "RuxWindow.h"

namespace
{
// One benchmark builds a scene of video items on a window and drives it by hand on its own thread:
// feed every item a picture, render, swap the buffers. Two pictures alternate, so consecutive
// frames never show the same content. Only the render call counts towards the time per frame,
// while the CPU counter covers the whole loop. A few untimed frames run before the measurement.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 200;

double ProcessCpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The frame is constructed with a pointer to the image beside it, so a Picture must not move
// afterwards, and the frame is destructed before the image.
struct Picture
{
    RuxYuv420Image image;
    RuxVideoFrame frame;
};

// Goes row by row because the pitch may exceed the width. The seeds 0 and 40 used here give U
// values of 100 and 140 and V values of 150 and 110.
void Fill(RuxYuv420Image* image, int width, int height, int seed)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            RuxYuv420ImageGetStartPixelY(image)[y * RuxYuv420ImageGetPitchY(image) + x] =
                uint8_t(x * 7 + y * 13 + seed);
    for (int y = 0; y < height / 2; ++y)
    {
        std::memset(RuxYuv420ImageGetStartPixelU(image) + y * RuxYuv420ImageGetPitchU(image),
                    100 + seed % 50, width / 2);
        std::memset(RuxYuv420ImageGetStartPixelV(image) + y * RuxYuv420ImageGetPitchV(image),
                    150 - seed % 50, width / 2);
    }
}

// range(0): 16 items of 320 x 180 (0) or one of 1280 x 720 (1); range(1): PBO on.
void BM_SceneFrame(benchmark::State& state)
{
    RuxTestXServer server({{1920, 1080, 24}});
    if (!server.Running() || !RuxUiInitialize())
    {
        state.SkipWithError("no X server");
        return;
    }
    RuxAllocator* heap = RuxMallocAllocatorGetDefault();
    const bool single = state.range(0) == 1;
    // Both layouts cover the same area: 16 x 320 x 180 = 921,600 = 1280 x 720 pixels. They differ
    // in the number of items, not in pixels per frame.
    const int count = single ? 1 : 16;
    const int w = single ? kWidth : 320;
    const int h = single ? kHeight : 180;
    RuxWindow window{};
    RuxWindowConstruct(&window, "Scene bench", kWidth, kHeight, nullptr, nullptr, heap);
    RuxWindowShow(&window);
    RuxSceneConfig config;
    RuxSceneConfigConstruct(&config);
    RuxSceneConfigSetPbo(&config, state.range(1) == 1);
    RuxSceneConfigSetFrameRate(&config, 1000000);
    RuxScene scene;
    if (!RuxSceneConstructEx(&scene, &window.windowId, kWidth, kHeight, &config, nullptr, heap))
    {
        state.SkipWithError("no scene");
        RuxWindowDestruct(&window);
        RuxUiUninitialize();
        return;
    }
    RuxSceneSetOrthographic(&scene, true, kWidth, kHeight, -10, 10);
    std::vector<RuxSceneVideo> items(count);
    std::vector<Picture> pictures(2);
    for (int i = 0; i < 2; ++i)
    {
        RuxYuv420ImageConstruct(&pictures[i].image, w, h, heap, heap);
        Fill(&pictures[i].image, w, h, i * 40);
        RuxVideoFrameConstruct(&pictures[i].frame, &pictures[i].image, 1, 1, 0, 0, heap);
    }
    for (int i = 0; i < count; ++i)
    {
        RuxSceneVideoConstruct(&items[i], heap);
        // A grid of four by four, measured from the centre of the scene. Item 5 has column 1 and
        // row 1, so it spans (-320, -180) to (0, 0); the single large item spans (-640, -360) to
        // (640, 360).
        const double x = -kWidth / 2.0 + (i % 4) * 320, y = -kHeight / 2.0 + (i / 4) * 180;
        RuxSceneVideoSetRect(&items[i], x, y, x + w, y + h, 0);
        RuxSceneAddItem(&scene, &items[i].item);
    }
    RuxOpenGlContext* context = RuxOpenGlSceneGetContext(RuxSceneGetImpl(&scene));
    // The loops below call the render function and swap directly, so the context has to be current
    // on this thread.
    RuxOpenGlContextMakeCurrent(context);
    int n = 0;
    // Gives every item the same picture and then moves on to the other one. n keeps counting
    // through warm-up and measurement, so capture times only rise: 1000 s for the first call, 1001
    // s for the second.
    auto feed = [&]
    {
        for (int i = 0; i < count; ++i)
        {
            // Capture times a second apart: each is due at once.
            pictures[n % 2].frame.captureTime = RuxTimeFromSeconds(1000 + n);
            RuxSceneVideoAddFrame(&items[i], &pictures[n % 2].frame);
        }
        ++n;
    };
    // Ten frames outside the timing, so that work done only for the first frames is not measured.
    // The measured frames start with n = 10.
    for (int i = 0; i < 10; ++i)
    {
        feed();
        RuxSceneRender_(&scene, false);
        RuxOpenGlContextSwapBuffers(context);
    }
    for (auto _ : state)
    {
        double inside = 0;
        const double cpu0 = ProcessCpuSeconds();
        for (int f = 0; f < kFrames; ++f)
        {
            feed();
            // Only the render call lies between the two readings. Feeding and swapping stay out of
            // this sum but are part of the CPU figure, so the two counters do not cover the same
            // work.
            const double t0 = WallSeconds();
            RuxSceneRender_(&scene, false);
            inside += WallSeconds() - t0;
            RuxOpenGlContextSwapBuffers(context);
        }
        state.counters["ms_per_frame_in_render"] = inside * 1000 / kFrames;
        state.counters["cpu_ms_per_frame"] = (ProcessCpuSeconds() - cpu0) * 1000 / kFrames;
    }
    RuxOpenGlContextReleaseCurrent(context);
    // Items are taken out of the scene before it is destructed, and are destructed themselves only
    // after the scene is gone.
    for (auto& item : items) RuxSceneRemoveItem(&scene, &item.item);
    RuxSceneDestruct(&scene);
    for (auto& item : items) RuxSceneVideoDestruct(&item);
    for (auto& p : pictures)
    {
        RuxVideoFrameDestruct(&p.frame);
        RuxYuv420ImageDestruct(&p.image);
    }
    RuxWindowDestruct(&window);
    RuxUiUninitialize();
}
// Runs all four combinations of layout and pixel-buffer upload, each as one iteration of kFrames
// frames.
BENCHMARK(BM_SceneFrame)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"single720p", "pbo"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
}  // namespace
