// 1280 x 720 frames through a video window's renderer on Xvfb (llvmpipe), straight through the
// renderer, and beside a plain GL loop
// that does the same three-plane upload with GL_UNPACK_ROW_LENGTH, the same fragment shader and
// the swap. Counters: frames per second and process CPU per frame (llvmpipe's threads included).
//
//   build/bench/bench/RuxOpenGlRenderer_bench                     shader path and the loop
//   LP_NUM_THREADS=2 build/bench/bench/RuxOpenGlRenderer_bench    with two llvmpipe threads
//   MESA_GL_VERSION_OVERRIDE=1.4 build/bench/bench/RuxOpenGlRenderer_bench
//                                                                 the fixed-function path
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glx.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "RuxMallocAllocator.h"
#include "RuxOpenGlRenderer.h"
#include "RuxTestXServer.h"
#include "RuxUi.h"
#include "RuxWindow.h"

namespace
{
// Three benchmarks draw the same four prepared pictures in turn, kFrames times within a single
// benchmark iteration: through a window, through plain GL calls and through the renderer object
// alone. Each takes wall and CPU readings around its batch of frames and passes the differences to
// Report, so the counters compare directly. Each also starts its own X server and builds its
// pictures before the timed part.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 300;
// Capture times 33 ms apart would make the window's smoothness rule sleep after every frame that
// took less than 23 ms (it waits whenever a frame is more than 10 ms early); capture times more
// than a second apart are exempt from it, so the window draws as fast as it can.
constexpr RuxTime kFrameInterval = 2ll * 1000 * 1000 * 1000;

// This clock adds up the CPU time of all threads in the process, so a difference can exceed the
// wall time: two threads busy for 10 ms each give 20 ms.
double ProcessCpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

// A steady clock does not jump when the system time is set. Its zero point is arbitrary, so only
// differences between two readings mean anything.
double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Writes row by row because the pitch may be larger than the width. The luma pattern keeps the low
// 8 bits, so x = 40, y = 0, seed = 0 gives 280 - 256 = 24. Each chroma plane is flat and half the
// size both ways; the seeds 0, 17, 34 and 51 used here give U values of 100, 117, 134 and 101, so
// the pictures differ.
void FillImage(RuxYuv420Image* image, int seed)
{
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            RuxYuv420ImageGetStartPixelY(image)[y * RuxYuv420ImageGetPitchY(image) + x] =
                uint8_t(x * 7 + y * 13 + seed);
    for (int y = 0; y < kHeight / 2; ++y)
    {
        std::memset(RuxYuv420ImageGetStartPixelU(image) + y * RuxYuv420ImageGetPitchU(image),
                    100 + seed % 50, kWidth / 2);
        std::memset(RuxYuv420ImageGetStartPixelV(image) + y * RuxYuv420ImageGetPitchV(image),
                    150 - seed % 50, kWidth / 2);
    }
}

// Takes totals for the whole batch: 300 frames in 1.5 s of wall time and 3 s of CPU give 200 fps
// and 10 ms per frame. The counters are assigned, not added up, which suits the single iteration
// these benchmarks run.
void Report(benchmark::State& state, int frames, double wall, double cpu)
{
    state.counters["fps"] = frames / wall;
    state.counters["cpu_ms_per_frame"] = cpu * 1000 / frames;
}

// mode: 0 shader path plain (or the fixed-function path under the 1.4 override), 1 dithering
// and sharpening.
void BM_WindowRenderer(benchmark::State& state)
{
    // Declared first so that it is destroyed last, after the window and the UI module have been
    // shut down at the end of the function.
    RuxTestXServer server({{1920, 1080, 24}});
    if (!server.Running() || !RuxUiInitialize())
    {
        state.SkipWithError("no X server");
        return;
    }
    RuxAllocator* allocator = RuxMallocAllocatorGetDefault();
    RuxWindow window;
    RuxWindowConstruct(&window, "bench", kWidth, kHeight, nullptr, nullptr, allocator);
    RuxWindowShow(&window);
    RuxWindowSetRenderDelay(&window, 0);
    const bool enhanced = state.range(0) == 1;
    RuxWindowSetEnhancementMode(&window, enhanced ? 1 : 2);
    RuxWindowSetSharpeningLevel(&window, enhanced ? 3 : 0);
    // Frames made beforehand, reused round robin with increasing capture times.
    std::vector<RuxYuv420Image> images(4);
    for (size_t i = 0; i < images.size(); ++i)
    {
        RuxYuv420ImageConstruct(&images[i], kWidth, kHeight, allocator, allocator);
        FillImage(&images[i], int(i) * 17);
    }
    // Lives outside the loop so that capture times keep rising. The interval is added before use:
    // the first frame is at 2 s and the 300th at 600 s.
    RuxTime captureTime = 0;
    uint32_t failures = 0;
    for (auto _ : state)
    {
        const double wall0 = WallSeconds(), cpu0 = ProcessCpuSeconds();
        for (int i = 0; i < kFrames; ++i)
        {
            RuxVideoFrame frame;
            RuxVideoFrameConstruct(&frame, &images[size_t(i) % images.size()], 1, 1,
                                   captureTime += kFrameInterval, 0, allocator);
            // Any result other than 1 adds one failure; a single one is enough to mark the run as
            // an error below.
            failures += RuxWindowRenderVideoFrameAndWait(&window, &frame) != 1;
            RuxVideoFrameDestruct(&frame);
        }
        Report(state, kFrames, WallSeconds() - wall0, ProcessCpuSeconds() - cpu0);
    }
    // Shows which path really ran, since the GL version override is set outside the program. It
    // has to be read before the window is destructed.
    state.counters["shader_path"] = window.shaderRenderer;
    if (failures)
        state.SkipWithError("frames not drawn");
    for (auto& image : images) RuxYuv420ImageDestruct(&image);
    RuxWindowDestruct(&window);
    RuxUiUninitialize();
}
// One iteration is a whole batch of kFrames frames, so the per-frame figures are in the counters,
// not in the benchmark's own time.
BENCHMARK(BM_WindowRenderer)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime();

// The yardstick: a plain GLX loop with the renderer's vertex and YUV fragment shaders.
void BM_PlainGlLoop(benchmark::State& state)
{
    RuxTestXServer server({{1920, 1080, 24}});
    // The module only for the picture buffers' runtime; the loop has its own display connection.
    Display* d = server.Running() && RuxUiInitialize() ? XOpenDisplay(nullptr) : nullptr;
    // One test covers all three failures: no server, no UI module or no display connection.
    if (!d)
    {
        state.SkipWithError("no X server");
        return;
    }
    int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, None};
    XVisualInfo* visual = glXChooseVisual(d, DefaultScreen(d), attributes);
    XSetWindowAttributes wa{};
    // A window whose visual differs from its parent's needs a colormap made for that visual, or X
    // rejects the creation with BadMatch.
    wa.colormap = XCreateColormap(d, RootWindow(d, 0), visual->visual, AllocNone);
    Window w = XCreateWindow(d, RootWindow(d, 0), 0, 0, kWidth, kHeight, 0, visual->depth,
                             InputOutput, visual->visual, CWColormap, &wa);
    XMapWindow(d, w);
    // Waits until the server has processed the requests so far, so the window exists before GL is
    // bound to it.
    XSync(d, False);
    GLXContext c = glXCreateContext(d, visual, nullptr, True);
    glXMakeCurrent(d, w, c);
    // The sources come from the renderer itself, so the attribute and uniform names used below
    // have to match the names in them.
    const char* vs = RuxOpenGlRendererGetShaderSource_(0);
    const char* fs = RuxOpenGlRendererGetShaderSource_(4);
    GLuint v = glCreateShader(GL_VERTEX_SHADER), f = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(v, 1, &vs, nullptr);
    glShaderSource(f, 1, &fs, nullptr);
    glCompileShader(v);
    glCompileShader(f);
    GLuint program = glCreateProgram();
    glAttachShader(program, v);
    glAttachShader(program, f);
    // Attribute locations take effect only at link time, so they are bound before glLinkProgram. 0
    // and 1 are the indices used by glVertexAttribPointer below.
    glBindAttribLocation(program, 0, "myVertex");
    glBindAttribLocation(program, 1, "myTexCoord");
    glLinkProgram(program);
    glUseProgram(program);
    // A sampler uniform holds a texture unit number, here the i of GL_TEXTURE0 + i, and glUniform
    // acts on the program in use, so glUseProgram comes first.
    glUniform1i(glGetUniformLocation(program, "textureY"), 0);
    glUniform1i(glGetUniformLocation(program, "textureU"), 1);
    glUniform1i(glGetUniformLocation(program, "textureV"), 2);
    // Column-major matrix from pixels to clip space: x becomes 2x / 1280 - 1, so 0 maps to -1, 640
    // to 0 and 1280 to 1; y does the same with 720.
    const float projection[16] = {
        2.0f / kWidth, 0, 0, 0, 0, 2.0f / kHeight, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
    glUniformMatrix4fv(glGetUniformLocation(program, "projection"), 1, GL_FALSE, projection);
    GLuint textures[3];
    glGenTextures(3, textures);
    for (int i = 0; i < 3; ++i)
    {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        // Allocates storage only, with no data; the frame loop then replaces the contents with
        // glTexSubImage2D. Plane 0 has full size, the other two half in each direction.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, i ? kWidth / 2 : kWidth,
                     i ? kHeight / 2 : kHeight, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // The default minifying filter expects mipmaps, and without them the texture would be
        // incomplete, so this setting is required.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    }
    // Each vertex is x, y, u, v. The v coordinate runs against y because image rows start at the
    // top while GL's y starts at the bottom: the corner at y = 0 has v = 1, the last row.
    const float vertices[16] = {0,      0,       0, 1, kWidth, 0,       1, 1,
                                kWidth, kHeight, 1, 0, 0,      kHeight, 0, 0};
    GLuint buffer;
    glGenBuffers(1, &buffer);
    RuxAllocator* allocator = RuxMallocAllocatorGetDefault();
    std::vector<RuxYuv420Image> images(4);
    for (size_t i = 0; i < images.size(); ++i)
    {
        RuxYuv420ImageConstruct(&images[i], kWidth, kHeight, allocator, allocator);
        FillImage(&images[i], int(i) * 17);
    }
    glViewport(0, 0, kWidth, kHeight);
    for (auto _ : state)
    {
        const double wall0 = WallSeconds(), cpu0 = ProcessCpuSeconds();
        for (int n = 0; n < kFrames; ++n)
        {
            const RuxYuv420Image* image = &images[size_t(n) % images.size()];
            const uint8_t* planes[3] = {RuxYuv420ImageGetStartPixelY(image),
                                        RuxYuv420ImageGetStartPixelU(image),
                                        RuxYuv420ImageGetStartPixelV(image)};
            const uint64_t pitches[3] = {RuxYuv420ImageGetPitchY(image),
                                         RuxYuv420ImageGetPitchU(image),
                                         RuxYuv420ImageGetPitchV(image)};
            glClear(GL_COLOR_BUFFER_BIT);
            for (int i = 0; i < 3; ++i)
            {
                glActiveTexture(GL_TEXTURE0 + i);
                // The row length is in pixels while the pitch is in bytes; the two agree because a
                // luminance pixel is one byte.
                glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(pitches[i]));
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, i ? kWidth / 2 : kWidth,
                                i ? kHeight / 2 : kHeight, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                                planes[i]);
            }
            // Back to the default, where the row length follows the width of the upload.
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            glBindBuffer(GL_ARRAY_BUFFER, buffer);
            glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_STREAM_DRAW);
            // With a buffer bound, the last argument is a byte offset: the position starts at 0
            // and the texture coordinate at 8, after two floats, in a 16-byte vertex.
            glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
            glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(8));
            glEnableVertexAttribArray(0);
            glEnableVertexAttribArray(1);
            glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
            glXSwapBuffers(d, w);
        }
        Report(state, kFrames, WallSeconds() - wall0, ProcessCpuSeconds() - cpu0);
    }
    for (auto& image : images) RuxYuv420ImageDestruct(&image);
    // The context is released from the thread before it is destroyed, and everything made on the
    // display goes before the connection is closed.
    glXMakeCurrent(d, None, nullptr);
    glXDestroyContext(d, c);
    XDestroyWindow(d, w);
    XFree(visual);
    XCloseDisplay(d);
    RuxUiUninitialize();
}
BENCHMARK(BM_PlainGlLoop)->Iterations(1)->UseRealTime();
// Leaves out video frames, capture times and the window's render call: the pictures go straight to
// a renderer built on the window, so the window's pacing plays no part in the result.
void BM_RendererDirect(benchmark::State& state)
{
    RuxTestXServer server({{1920, 1080, 24}});
    RuxUiInitialize();
    RuxAllocator* allocator = RuxMallocAllocatorGetDefault();
    RuxWindow window;
    RuxWindowConstruct(&window, "bench", kWidth, kHeight, nullptr, nullptr, allocator);
    RuxWindowShow(&window);
    RuxWindowSetEnhancementMode(&window, 2);
    RuxOpenGlRenderer r;
    RuxOpenGlRendererConstruct(&r, &window, allocator);
    std::vector<RuxYuv420Image> images(4);
    for (size_t i = 0; i < images.size(); ++i)
    {
        RuxYuv420ImageConstruct(&images[i], kWidth, kHeight, allocator, allocator);
        FillImage(&images[i], int(i) * 17);
    }
    RuxRect rect;
    RuxRectConstruct(&rect, 0, 0, kWidth, kHeight);
    for (auto _ : state)
    {
        const double wall0 = WallSeconds(), cpu0 = ProcessCpuSeconds();
        for (int i = 0; i < kFrames; ++i)
            RuxOpenGlRendererRenderImage(&r, &images[size_t(i) % 4], &rect);
        Report(state, kFrames, WallSeconds() - wall0, ProcessCpuSeconds() - cpu0);
    }
    // The renderer was built on the window, so it goes first.
    RuxOpenGlRendererDestruct(&r);
    for (auto& image : images) RuxYuv420ImageDestruct(&image);
    RuxWindowDestruct(&window);
    RuxUiUninitialize();
}
BENCHMARK(BM_RendererDirect)->Iterations(1)->UseRealTime();
}  // namespace
