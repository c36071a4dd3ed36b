// The YUV renderer on the test server: colours read back from the window against the shader's
// formula and ffmpeg's conversion, placement, texture limits, the fixed-function path (its own
// CTest entry with MESA_GL_VERSION_OVERRIDE=1.4) against the CPU converter, and frames through a
// window's own renderer thread.

#define GL_GLEXT_PROTOTYPES 1
#include "RuxOpenGlRenderer.h"

#include <GL/glx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "RuxLogCapture.h"
#include "RuxMallocAllocator.h"
#include "RuxOpenGlTesting.h"
#include "RuxTestAllocator.h"
#include "RuxTestXServer.h"
#include "RuxUiTesting.h"
#include "RuxWindowTestFixture.h"
#include "RuxYuv420ImageToPacked.h"

// For the whole test program: Mesa's software rasteriser shares its state with its own worker
// threads through synchronisation ThreadSanitizer cannot see (the driver is not instrumented), so
// accesses inside the driver from those threads are ordered by the driver, not racing.
extern "C" const char* __tsan_default_suppressions()
{
    // The ThreadSanitizer runtime finds this hook by its exact name and C linkage. A "race:" line
    // drops reports whose stacks contain a match for the pattern, so races in the tests' and the
    // renderer's own frames are still reported unless the driver is on the stack too.
    return "race:swrast_dri.so\n";
}

namespace
{
// Channels are named red, green, blue in 0..255, whatever byte order the pixels were read in.
struct Rgb
{
    int r, g, b;
};

// The shader's conversion in double, clamped to 0..255.
Rgb Formula(int y8, int u8, int v8)
{
    const double y = y8 / 255.0, u = u8 / 255.0, v = v8 / 255.0;
    // The offsets leave black slightly raised. For YUV 16,128,128 yy is 0.0730, so red is 0.0730 +
    // 0.8 - 0.8672 = 0.0058, blue 0.0067 and green 0.0004, which round to (1, 0, 2). For
    // 235,128,128 all three sums pass 1 and clamp to 255.
    const double yy = 1.164 * y;
    // Clamping comes before scaling and rounding, so sums outside 0..1 saturate at 0 or 255
    // instead of leaving the byte range.
    auto clamp = [](double x)
    { return static_cast<int>(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
    return {clamp(yy + 1.59375 * v - 0.8672), clamp(yy - 0.390625 * u - 0.8125 * v + 0.53125),
            clamp(yy + 2.015625 * u - 1.078125)};
}

// ffmpeg's BT.601 conversion of a uniform 16 x 16 frame to full-range RGB.
bool Ffmpeg(int y, int u, int v, Rgb* out)
{
    // mkdtemp writes the directory's final name over the six X characters, so this has to be a
    // writable array.
    char dir[] = "/tmp/ruxglXXXXXX";
    if (!mkdtemp(dir))
        return false;
    const std::string in = std::string(dir) + "/in.yuv", rgb = std::string(dir) + "/out.rgb";
    {
        // The block closes the stream, and so flushes it, before ffmpeg opens the file. The planes
        // are 256 = 16 x 16 luma bytes and twice 64 = 8 x 8 chroma bytes.
        std::ofstream f(in, std::ios::binary);
        f << std::string(256, char(y)) << std::string(64, char(u)) << std::string(64, char(v));
    }
    const std::string command =
        "ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 16x16 -i " + in +
        " -vf scale=out_color_matrix=bt601:out_range=full -f rawvideo -pix_fmt rgb24 " + rgb;
    const bool ran = std::system(command.c_str()) == 0;
    std::ifstream f(rgb, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Both files go before the directory, since rmdir removes only an empty one, and before the
    // result is judged, so a failed conversion leaves nothing behind either.
    std::remove(in.c_str());
    std::remove(rgb.c_str());
    rmdir(dir);
    if (!ran || bytes.size() < 3 * 256)
        return false;
    // Pixel (8, 8) starts at byte (8 * 16 + 8) * 3 = 408. The casts to uint8_t matter where char
    // is signed: byte 235 would otherwise widen to -21.
    const size_t centre = (8 * 16 + 8) * 3;
    *out = {uint8_t(bytes[centre]), uint8_t(bytes[centre + 1]), uint8_t(bytes[centre + 2])};
    return true;
}

// Gives each test a mapped window of kWidth x kHeight and a separate X connection to read its
// pixels through. The renderer is not built here: tests that drive it directly call Build, while a
// test that goes through the window's own renderer leaves renderer_ unused.
class RuxOpenGlRendererTest : public RuxUiTest
{
protected:
    void SetUp() override
    {
        RuxUiTest::SetUp();
        // Set before the first assertion, because GoogleTest runs TearDown even when SetUp fails
        // or skips. A derived fixture that skips before reaching this line leaves it false, and
        // TearDown then touches nothing.
        started_ = true;
        ASSERT_TRUE(x_.get());
        ASSERT_TRUE(RuxWindowConstruct(&window_, "Renderer", kWidth, kHeight, nullptr, nullptr,
                                       RuxMallocAllocatorGetDefault()));
        RuxWindowShow(&window_);
        id_ = static_cast<Window>(window_.windowId.value);
        // Mapping is asynchronous, and the X server does not keep what is drawn into an unmapped
        // window, so a frame drawn before the window is viewable could be missing from the
        // read-back.
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                XWindowAttributes a;
                return XGetWindowAttributes(x_.get(), id_, &a) && a.map_state == IsViewable;
            }));
    }
    void TearDown() override
    {
        if (!started_)
            return;
        // The renderer goes before the window it borrows, as its context and GL objects are
        // released while that window still exists.
        if (built_)
            RuxOpenGlRendererDestruct(&renderer_);
        // window_ starts zeroed, so this is false when SetUp stopped before constructing the
        // window.
        if (window_.built)
            RuxWindowDestruct(&window_);
        RuxUiTest::TearDown();
    }
    bool Build(RuxAllocator* allocator = RuxMallocAllocatorGetDefault())
    {
        // The result is kept so that TearDown destructs only a renderer whose construction
        // succeeded. A test that destructs it by itself has to clear built_.
        built_ = RuxOpenGlRendererConstruct(&renderer_, &window_, allocator);
        return built_;
    }
    static std::unique_ptr<RuxTestFrame> Uniform(int width, int height, int y, int u, int v)
    {
        // The image belongs to the returned frame, so callers keep the frame alive for as long as
        // they use the image pointer.
        auto f = RuxTestFrame::I420(width, height, 0);
        auto* image = const_cast<RuxYuv420Image*>(f->image());
        for (int row = 0; row < height; ++row)
            std::memset(RuxYuv420ImageGetStartPixelY(image) + row * RuxYuv420ImageGetPitchY(image),
                        y, size_t(width));
        // Chroma is filled for width / 2 by height / 2 samples, rounded down: a 641 x 481 frame
        // gets 320 x 240. Rows are stepped by the plane's pitch, which may exceed its width.
        for (int row = 0; row < height / 2; ++row)
        {
            std::memset(RuxYuv420ImageGetStartPixelU(image) + row * RuxYuv420ImageGetPitchU(image),
                        u, size_t(width / 2));
            std::memset(RuxYuv420ImageGetStartPixelV(image) + row * RuxYuv420ImageGetPitchV(image),
                        v, size_t(width / 2));
        }
        return f;
    }
    uint32_t Render(const RuxYuv420Image* image, int left, int top, int width, int height)
    {
        // The rectangle is in window pixels with y downwards, and may be larger than the window;
        // the 640 x 480 frames rely on that and show only their top-left part.
        RuxRect rect;
        RuxRectConstructFromPositionAndSize(&rect, left, top, width, height);
        return RuxOpenGlRendererRenderImage(&renderer_, image, &rect);
    }
    uint32_t RenderFull(const RuxYuv420Image* image)
    {
        return Render(image, 0, 0, kWidth, kHeight);
    }
    std::vector<uint8_t> Read()
    {
        XSync(x_.get(), False);
        return x_.ReadBgra(id_, kWidth, kHeight);
    }
    static Rgb At(const std::vector<uint8_t>& bgra, int x, int y)
    {
        // Pixel (160, 120) starts at byte (120 * 320 + 160) * 4 = 154240. The bytes are blue,
        // green, red, so they are swapped here. The buffer has to hold a full kWidth x kHeight
        // window, as no bounds are checked.
        const uint8_t* p = &bgra[(size_t(y) * kWidth + size_t(x)) * 4];
        return {p[2], p[1], p[0]};
    }
    // Makes the renderer's context current on the test thread for a query.
    template <typename Query>
    void WithContext(Query query)
    {
        // A failed assertion leaves only this helper: the query is skipped and the calling test
        // goes on. The release afterwards matters because the renderer makes its context current
        // by itself for each frame.
        ASSERT_TRUE(RuxOpenGlContextMakeCurrent(&renderer_.context));
        query();
        RuxOpenGlContextReleaseCurrent(&renderer_.context);
    }

    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;
    RuxTestXConnection x_;
    // Zero-initialised so that its built flag reads false until construction.
    RuxWindow window_{};
    Window id_ = 0;
    RuxOpenGlRenderer renderer_{};
    bool started_ = false;
    bool built_ = false;
};

// The do/while makes the three checks one statement, so the macro can follow an unbraced for. Each
// argument is evaluated three times: passing At(Read(), ...) reads the window once per channel.
// "what" is pasted after <<, so it may hold further << operands. A braced Rgb{...} argument needs
// its own parentheses, or its commas would split it into several arguments.
#define EXPECT_RGB_NEAR(actual, expected, tolerance, what)        \
    do                                                            \
    {                                                             \
        EXPECT_NEAR((actual).r, (expected).r, tolerance) << what; \
        EXPECT_NEAR((actual).g, (expected).g, tolerance) << what; \
        EXPECT_NEAR((actual).b, (expected).b, tolerance) << what; \
    } while (0)

TEST_F(RuxOpenGlRendererTest, UniformFramesMatchTheFormulaAndFfmpeg)
{
    // The capture starts before Build because the line it counts is logged during construction.
    LogCapture log("info");
    ASSERT_TRUE(Build());
    EXPECT_FALSE(renderer_.version1);
    EXPECT_EQ(window_.shaderRenderer, 1);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Using OpenGL version 2 renderer"), 1u);
    struct Case
    {
        int y, u, v;
    };
    // In order: red, black, white, green, blue, yellow, mid grey and cyan. Each channel thus
    // reaches both ends of its range, where clamping applies, and the grey checks the unclamped
    // middle.
    const Case cases[] = {{81, 90, 240},  {16, 128, 128}, {235, 128, 128}, {145, 54, 34},
                          {41, 240, 110}, {210, 16, 146}, {128, 128, 128}, {170, 166, 16}};
    for (const Case& c : cases)
    {
        auto frame = Uniform(kWidth, kHeight, c.y, c.u, c.v);
        ASSERT_EQ(RenderFull(frame->image()), 1u);
        const auto pixels = Read();
        // A short read stops the test here, since At would otherwise index past the end of the
        // vector.
        ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight * 4);
        const std::string what =
            "YUV " + std::to_string(c.y) + "," + std::to_string(c.u) + "," + std::to_string(c.v);
        const Rgb expected = Formula(c.y, c.u, c.v);
        // Two opposite corners, the centre and an off-centre point: a uniform frame drawn over the
        // full window has to reach its edges.
        for (auto [x, y] : {std::pair{0, 0}, {160, 120}, {319, 239}, {37, 201}})
            EXPECT_RGB_NEAR(At(pixels, x, y), expected, 2, what << " at " << x << "," << y);
        Rgb reference;
        ASSERT_TRUE(Ffmpeg(c.y, c.u, c.v, &reference));
        // One level wider than the check against the formula, because the shader's constants are
        // not exactly BT.601: black comes out as (1, 0, 2), where a full-range BT.601 conversion
        // gives 0.
        EXPECT_RGB_NEAR(At(pixels, 160, 120), reference, 3, what << " against ffmpeg");
    }
}

TEST_F(RuxOpenGlRendererTest, ImageLandsInItsRectangleOnTheBackground)
{
    ASSERT_TRUE(Build());
    // The X background setter leaves the window's field alone; the renderer clears with the field.
    window_.backgroundColor = {200, 40, 90};
    // Before any image: the background, presented.
    ASSERT_EQ(RuxOpenGlRendererRenderImage(&renderer_, nullptr, nullptr), 1u);
    auto pixels = Read();
    for (auto [x, y] : {std::pair{0, 0}, {160, 120}, {319, 239}})
        EXPECT_RGB_NEAR(At(pixels, x, y), (Rgb{200, 40, 90}), 1, "empty at " << x << "," << y);

    // The 64 x 32 image is stretched to 100 x 50. Being uniform, it keeps its colour under any
    // filtering, so the pixels at the rectangle's edges can be compared directly.
    auto frame = Uniform(64, 32, 235, 128, 128);
    ASSERT_EQ(Render(frame->image(), 10, 20, 100, 50), 1u);
    pixels = Read();
    const Rgb white = Formula(235, 128, 128);
    const Rgb back = {200, 40, 90};
    // Inside (10..109, 20..69) with window y downwards; outside is the background.
    for (auto [x, y] : {std::pair{10, 20}, {109, 69}, {60, 45}})
        EXPECT_RGB_NEAR(At(pixels, x, y), white, 2, "inside at " << x << "," << y);
    // The first four points lie one pixel past the left, right, top and bottom edges. Were y taken
    // upwards, as OpenGL counts it, the image would cover rows 170..219 and the inside points
    // above would show the background.
    for (auto [x, y] : {std::pair{9, 20}, {110, 69}, {60, 19}, {60, 70}, {300, 200}})
        EXPECT_RGB_NEAR(At(pixels, x, y), back, 1, "outside at " << x << "," << y);
    // Without an image the last one is drawn again where it was.
    ASSERT_EQ(RuxOpenGlRendererRenderImage(&renderer_, nullptr, nullptr), 1u);
    pixels = Read();
    EXPECT_RGB_NEAR(At(pixels, 60, 45), white, 2, "redrawn");
    EXPECT_RGB_NEAR(At(pixels, 200, 45), back, 1, "redrawn background");
}

// An image without line padding (chroma rows of 150 bytes, as the placeholder tiler builds them):
// every row is read at its own pitch, so the chroma halves stay in place down to the last row.
TEST_F(RuxOpenGlRendererTest, ImageWithoutLinePaddingKeepsItsRows)
{
    ASSERT_TRUE(Build());
    RuxYuv420Image image;
    ASSERT_TRUE(RuxYuv420ImageConstruct_(&image, kWidth - 20, kHeight - 60, 0, 0,
                                         RuxMallocAllocatorGetDefault(),
                                         RuxMallocAllocatorGetDefault()));
    const int w = kWidth - 20, h = kHeight - 60;
    // This is the premise of the test: 150 is not a multiple of 4, OpenGL's default row alignment
    // for uploads. Under that default each chroma row would be read 152 bytes after the last, a
    // drift of 2 bytes a row that reaches 178 bytes, more than a whole row, at row 89.
    ASSERT_EQ(RuxYuv420ImageGetPitchU(&image), uint64_t(w / 2));
    for (int row = 0; row < h; ++row)
        std::memset(RuxYuv420ImageGetStartPixelY(&image) + row * RuxYuv420ImageGetPitchY(&image),
                    128, size_t(w));
    for (int row = 0; row < h / 2; ++row)
        for (int col = 0; col < w / 2; ++col)
        {
            RuxYuv420ImageGetStartPixelU(&image)[row * RuxYuv420ImageGetPitchU(&image) + col] =
                col < w / 4 ? 54 : 200;
            RuxYuv420ImageGetStartPixelV(&image)[row * RuxYuv420ImageGetPitchV(&image) + col] =
                col < w / 4 ? 34 : 180;
        }
    ASSERT_EQ(RenderFull(&image), 1u);
    const auto pixels = Read();
    ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight * 4);
    const Rgb left = Formula(128, 54, 34);
    const Rgb right = Formula(128, 200, 180);
    // Rows near the top, middle and bottom, sampled 20 pixels in from each side and so far from
    // the colour change: a drift that grows from row to row would show lower down even if the top
    // row is right.
    for (int y : {2, kHeight / 2, kHeight - 3})
    {
        EXPECT_RGB_NEAR(At(pixels, 20, y), left, 3, "left at row " << y);
        EXPECT_RGB_NEAR(At(pixels, kWidth - 20, y), right, 3, "right at row " << y);
    }
    RuxYuv420ImageDestruct(&image);
}

TEST_F(RuxOpenGlRendererTest, TextureLimits)
{
    ASSERT_TRUE(Build());
    // Odd in both directions, so the chroma textures checked below round down: 641 / 2 = 320 and
    // 481 / 2 = 240, while luma keeps its full 641.
    auto odd = Uniform(641, 481, 100, 128, 128);
    ASSERT_EQ(RenderFull(odd->image()), 1u);
    WithContext(
        [&]
        {
            GLint w = 0, h = 0;
            // glGetTexLevelParameteriv reads the texture bound to the active unit. The query
            // leaves unit 1 active with the luma texture bound to it, so the later frames also
            // show that drawing does not depend on bindings kept from the frame before.
            glActiveTexture(GL_TEXTURE1);
            glBindTexture(GL_TEXTURE_2D, renderer_.yuvTextures[1]);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
            EXPECT_EQ(w, 320);
            EXPECT_EQ(h, 240);
            glBindTexture(GL_TEXTURE_2D, renderer_.yuvTextures[0]);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
            EXPECT_EQ(w, 641);
        });

    GLint maxSize = 0;
    WithContext([&] { glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize); });
    LogCapture log("error");
    // The limit is the driver's, so it is queried instead of assumed. Only the width exceeds it,
    // and adding 2 keeps the width's parity.
    auto wide = Uniform(maxSize + 2, 8, 100, 128, 128);
    const std::string message = "Cannot render image (" + std::to_string(maxSize + 2) +
                                "x8). Max texture size = " + std::to_string(maxSize) + ".";
    // Each refused frame returns 3 and logs again; the renderer neither remembers the refusal nor
    // falls silent after the first one.
    for (int i = 1; i <= 3; ++i)
    {
        EXPECT_EQ(RenderFull(wide->image()), 3u) << "frame " << i;
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, message), size_t(i));
    }
    auto small = Uniform(32, 32, 235, 128, 128);
    EXPECT_EQ(RenderFull(small->image()), 1u);
    EXPECT_RGB_NEAR(At(Read(), 160, 120), Formula(235, 128, 128), 2, "after the wide image");
}

TEST_F(RuxOpenGlRendererTest, ShaderTextsAreDesktopGlsl110)
{
    // Construction compiled and linked every text on this driver.
    ASSERT_TRUE(Build());
    // One entry per shader text, by the index RuxOpenGlRendererGetShaderSource_ takes; the
    // validator picks the stage from the file extension. A text added there needs an entry here,
    // because the loop runs until that function returns null.
    const char* stages[] = {"vert", "frag", "vert", "frag", "frag"};
    char dir[] = "/tmp/ruxglslXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    for (size_t i = 0; RuxOpenGlRendererGetShaderSource_(i); ++i)
    {
        const bool yuv = i == 4;
        // The variants use the same bits as the renderer's yuvPrograms: 1 is sharpening, 2 is
        // dithering and 3 both. The defines have to precede the text, which tests them.
        for (int variant = 0; variant < (yuv ? 4 : 1); ++variant)
        {
            const std::string path = std::string(dir) + "/s" + std::to_string(i) + "_" +
                                     std::to_string(variant) + "." + stages[i];
            {
                std::ofstream f(path);
                if (variant & 1)
                    f << "#define DO_SHARPEN\n";
                if (variant & 2)
                    f << "#define DO_DITHER\n";
                f << RuxOpenGlRendererGetShaderSource_(i);
            }
            // -d: a text without #version is desktop GLSL 1.10.
            const std::string command = "glslangValidator -d " + path + " > /dev/null";
            EXPECT_EQ(std::system(command.c_str()), 0) << "shader " << i << " variant " << variant;
            std::remove(path.c_str());
        }
    }
    rmdir(dir);
}

TEST_F(RuxOpenGlRendererTest, FramesThroughTheWindowsRenderer)
{
    // Static because a lambda that converts to a plain function pointer cannot capture, and atomic
    // because the callback may run on another thread. The reset below matters when the test is
    // repeated in one process.
    static std::atomic<int> callbacks{0};
    callbacks = 0;
    RuxWindowSetRenderCallback(&window_, [](RuxWindow*, uint32_t) { ++callbacks; });
    auto frame = Uniform(kWidth, kHeight, 145, 54, 34);
    // Build is not called here: the window provides its own renderer.
    EXPECT_EQ(RuxWindowRenderVideoFrameAndWait(&window_, &frame->frame), 1u);
    EXPECT_EQ(window_.shaderRenderer, 1);
    EXPECT_RGB_NEAR(At(Read(), 160, 120), Formula(145, 54, 34), 2, "through the window");
    // A frame that is waited for reports its outcome through the return value, so the render
    // callback has to stay silent.
    EXPECT_EQ(callbacks.load(), 0);
}

// Per channel, the standard deviation over the window of the read-back pixels.
std::array<double, 3> Deviations(const std::vector<uint8_t>& bgra)
{
    std::array<double, 3> out{};
    const size_t n = bgra.size() / 4;
    for (int c = 0; c < 3; ++c)
    {
        double sum = 0, squares = 0;
        for (size_t i = 0; i < n; ++i)
        {
            // Channel c is byte 2 - c of the BGRA pixel, so c = 0 reads byte 2, red.
            const double v = bgra[i * 4 + 2 - c];  // red, green, blue
            sum += v;
            squares += v * v;
        }
        const double mean = sum / n;
        // Rounding can make the variance of nearly constant pixels slightly negative, and the
        // square root of that would be NaN.
        out[c] = std::sqrt(std::max(0.0, squares / n - mean * mean));
    }
    return out;
}

TEST_F(RuxOpenGlRendererTest, DitheringSpreadsAsTheNoiseTablePredicts)
{
    ASSERT_TRUE(Build());
    // The noise's own deviation in grey levels, times the weight 0.25, through the conversion:
    // luma moves by n and both chroma samples by n / 2.
    double sum = 0, squares = 0;
    for (size_t i = 0; i < 512 * 512; ++i)
    {
        sum += g_ruxOpenGlNoiseTable[i];
        squares += double(g_ruxOpenGlNoiseTable[i]) * g_ruxOpenGlNoiseTable[i];
    }
    const double mean = sum / (512 * 512);
    const double noise = 0.25 * std::sqrt(squares / (512 * 512) - mean * mean);
    // The terms add directly, not as squares, because one noise value moves luma and both chroma
    // samples together. With a table deviation of about 4, noise is about 1 and the expected
    // spreads are roughly 1.96, 0.56 and 2.17 levels for red, green and blue; green is small since
    // its chroma terms work against luma.
    const double predicted[3] = {(1.164 + 1.59375 / 2) * noise,
                                 std::fabs(1.164 - 0.390625 / 2 - 0.8125 / 2) * noise,
                                 (1.164 + 2.015625 / 2) * noise};
    struct Case
    {
        uint32_t mode;
        int width, height;
        bool dithered;
    };
    // Mode 0 dithers the 1280 x 720 image but not the one a pixel narrower, mode 1 dithers both
    // sizes tried and mode 2 does not dither. The undithered case has to stay first: the check
    // that no noise texture exists yet runs on it alone.
    const Case cases[] = {
        {0, 1279, 720, false}, {0, 1280, 720, true}, {1, 64, 48, true},
        {2, 1280, 720, false}, {1, 1279, 720, true},
    };
    for (const Case& c : cases)
    {
        RuxWindowSetEnhancementMode(&window_, c.mode);
        // Mid grey comes out near 131 in each channel, far enough from 0 and 255 that clamping
        // cannot cut the noise and shrink its spread.
        auto frame = Uniform(c.width, c.height, 128, 128, 128);
        ASSERT_EQ(RenderFull(frame->image()), 1u);
        if (&c == &cases[0])
        {
            EXPECT_EQ(renderer_.noiseTexture, 0u) << "no noise before the first dithering frame";
        }
        const auto spread = Deviations(Read());
        const std::string what = "mode " + std::to_string(c.mode) + " " + std::to_string(c.width) +
                                 "x" + std::to_string(c.height);
        for (int ch = 0; ch < 3; ++ch)
        {
            const double expected = c.dithered ? predicted[ch] : 0.0;
            // The tolerance is relative, so an undithered case allows none: all pixels of the
            // window have to be equal.
            EXPECT_NEAR(spread[ch], expected, 0.25 * expected) << what << " channel " << ch;
        }
    }
    // The noise texture was made once, on the first dithering frame, and kept.
    const GLuint noiseTexture = renderer_.noiseTexture;
    EXPECT_NE(noiseTexture, 0u);
    RuxWindowSetEnhancementMode(&window_, 1);
    auto frame = Uniform(64, 48, 128, 128, 128);
    ASSERT_EQ(RenderFull(frame->image()), 1u);
    EXPECT_EQ(renderer_.noiseTexture, noiseTexture);
}

TEST_F(RuxOpenGlRendererTest, SharpeningFollowsTheLevel)
{
    ASSERT_TRUE(Build());
    // Mode 2 also keeps dithering off, so the pixels can be compared with exact values.
    RuxWindowSetEnhancementMode(&window_, 2);
    // A vertical luma step: 80 left of x = 160, 160 from there on; drawn 1:1.
    auto frame = Uniform(kWidth, kHeight, 80, 128, 128);
    auto* image = const_cast<RuxYuv420Image*>(frame->image());
    for (int row = 0; row < kHeight; ++row)
        std::memset(
            RuxYuv420ImageGetStartPixelY(image) + row * RuxYuv420ImageGetPitchY(image) + kWidth / 2,
            160, kWidth / 2);
    // The sharpening adds the weighted difference between eight times the pixel and the sum of its
    // eight neighbours. In a flat area the two are equal and the pixel stays as it is.
    auto sharpened = [](double weight, int y, int sumOfEight)
    { return y + weight * (8.0 * y - sumOfEight); };
    for (uint32_t level : {0u, 1u, 3u, 6u})
    {
        RuxWindowSetSharpeningLevel(&window_, level);
        ASSERT_EQ(RenderFull(frame->image()), 1u);
        const auto pixels = Read();
        // The weight doubles with each level: 1/32 at level 1, 1/8 at level 3 and 1 at level 6,
        // with 0 meaning off. At level 3 the dark side becomes 80 + (640 - 880) / 8 = 50 and the
        // bright side 160 + (1280 - 1040) / 8 = 190.
        const double weight = level ? std::pow(2.0, level) / 64 : 0.0;
        // Beside the step each pixel has five neighbours on its own side and three across.
        const double dark = sharpened(weight, 80, 5 * 80 + 3 * 160);
        const double bright = sharpened(weight, 160, 5 * 160 + 3 * 80);
        auto formula = [](double y)
        {
            // Red alone is compared, in double, because sharpened luma need not be a whole byte
            // value. It may also leave 0..255: level 6 gives -160 and 400, which the clamp turns
            // into 0 and 255.
            const double yy = 1.164 * y / 255;
            return std::clamp(yy + 1.59375 * 128 / 255 - 0.8672, 0.0, 1.0) * 255;
        };
        const std::string what = "level " + std::to_string(level);
        EXPECT_NEAR(At(pixels, 159, 100).r, formula(dark), 2) << what;
        EXPECT_NEAR(At(pixels, 160, 100).r, formula(bright), 2) << what;
        // Away from the step nothing changes.
        EXPECT_NEAR(At(pixels, 100, 100).r, formula(80), 2) << what;
        EXPECT_NEAR(At(pixels, 220, 100).r, formula(160), 2) << what;
    }
}

TEST(RuxOpenGlRenderer16BitTest, WindowOnASixteenBitScreenDraws)
{
    RuxTestXServer server({{320, 240, 16}});
    ASSERT_TRUE(server.Running());
    ASSERT_TRUE(RuxUiInitialize());
    {
        // The inner block destroys the test's own connection before the UI layer is shut down; the
        // server, declared first, outlives both.
        RuxTestXConnection x;
        ASSERT_TRUE(x.get());
        // Guards the premise: on a deeper screen the wide tolerances below would hide the
        // difference.
        ASSERT_EQ(DefaultDepth(x.get(), DefaultScreen(x.get())), 16);
        RuxWindow window{};
        ASSERT_TRUE(RuxWindowConstruct(&window, "16 bit", 64, 48, nullptr, nullptr,
                                       RuxMallocAllocatorGetDefault()));
        RuxWindowShow(&window);
        const auto id = static_cast<Window>(window.windowId.value);
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                XWindowAttributes a;
                return XGetWindowAttributes(x.get(), id, &a) && a.map_state == IsViewable;
            }));
        auto frame = RuxTestFrame::I420(64, 48, 0);
        auto* image = const_cast<RuxYuv420Image*>(frame->image());
        for (int row = 0; row < 48; ++row)
            std::memset(RuxYuv420ImageGetStartPixelY(image) + row * RuxYuv420ImageGetPitchY(image),
                        145, 64);
        for (int row = 0; row < 24; ++row)
        {
            std::memset(RuxYuv420ImageGetStartPixelU(image) + row * RuxYuv420ImageGetPitchU(image),
                        54, 32);
            std::memset(RuxYuv420ImageGetStartPixelV(image) + row * RuxYuv420ImageGetPitchV(image),
                        34, 32);
        }
        EXPECT_EQ(RuxWindowRenderVideoFrameAndWait(&window, &frame->frame), 1u);
        XSync(x.get(), False);
        const auto pixels = x.ReadBgra(id, 64, 48);
        // The read-back has four bytes a pixel even though the screen is 16 bits deep.
        ASSERT_EQ(pixels.size(), 64u * 48 * 4);
        const Rgb expected = Formula(145, 54, 34);
        const uint8_t* p = &pixels[(24 * 64 + 32) * 4];
        // Five or six bits a channel.
        EXPECT_NEAR(p[2], expected.r, 9);
        // Six bits give steps of 255 / 63, about 4, so 5 covers one step; the five-bit channels
        // step by 255 / 31, about 8.2, hence their 9.
        EXPECT_NEAR(p[1], expected.g, 5);
        EXPECT_NEAR(p[0], expected.b, 9);
        RuxWindowDestruct(&window);
    }
    RuxUiUninitialize();
}

// Two X screens, each with its output: the back end counts two screens, a full-screen window
// asked for the second is made there (on its output's origin) and draws through a GL context of
// that screen; an index past the screens falls back to the default screen.
TEST(RuxOpenGlRendererTwoScreensTest, FullScreenWindowOnTheSecondScreenDraws)
{
    RuxTestXServer server({{320, 240, 24}, {256, 192, 24}});
    ASSERT_TRUE(server.Running());
    ASSERT_TRUE(RuxUiInitialize());
    {
        EXPECT_EQ(RuxWindowGetScreenCount(), 2u);
        RuxTestXConnection x;
        ASSERT_TRUE(x.get());
        const auto screenOf = [&](RuxWindow* w)
        {
            XWindowAttributes a;
            // The -1 matches neither screen, so a failed query cannot pass for the default screen.
            if (!XGetWindowAttributes(x.get(), static_cast<Window>(w->windowId.value), &a))
                return -1;
            return XScreenNumberOfScreen(a.screen);
        };
        for (uint32_t index : {0u, 1u, 2u})
        {
            SCOPED_TRACE(index);
            // A new capture for each index, so the warning expected for index 2 is counted apart
            // from the other rounds.
            LogCapture log("warning");
            RuxWindow window{};
            ASSERT_TRUE(RuxWindowConstructFullScreen(&window, index, "Full", nullptr, nullptr,
                                                     RuxMallocAllocatorGetDefault()));
            EXPECT_EQ(screenOf(&window), index == 1 ? 1 : 0);
            EXPECT_EQ(
                log.Count(RUX_LOG_WARNING,
                          "No screen 2 (2 screens): full-screen window on the default screen"),
                index == 2 ? 1u : 0u);
            RuxWindowDestruct(&window);
        }
        RuxWindow window{};
        ASSERT_TRUE(RuxWindowConstructFullScreen(&window, 1, "Full", nullptr, nullptr,
                                                 RuxMallocAllocatorGetDefault()));
        const auto id = static_cast<Window>(window.windowId.value);
        // As the window manager would: the screen's size.
        XResizeWindow(x.get(), id, 64, 48);
        RuxWindowShow(&window);
        // The resize is asynchronous like the mapping, so the wait covers both.
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                XWindowAttributes a;
                return XGetWindowAttributes(x.get(), id, &a) && a.map_state == IsViewable &&
                       a.width == 64;
            }));
        // The message loop writes the rectangle meanwhile: this thread reads a locked copy.
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                RuxRect rect;
                RuxWindowCopyRect(&window, &rect);
                // The server can already report the new size while the window's own rectangle
                // still holds the old one, so both waits are needed before a frame is drawn.
                return RuxRectGetWidth(&rect) == 64;
            }));
        auto frame = RuxTestFrame::I420(64, 48, 0);
        auto* image = const_cast<RuxYuv420Image*>(frame->image());
        for (int row = 0; row < 48; ++row)
            std::memset(RuxYuv420ImageGetStartPixelY(image) + row * RuxYuv420ImageGetPitchY(image),
                        145, 64);
        for (int row = 0; row < 24; ++row)
        {
            std::memset(RuxYuv420ImageGetStartPixelU(image) + row * RuxYuv420ImageGetPitchU(image),
                        54, 32);
            std::memset(RuxYuv420ImageGetStartPixelV(image) + row * RuxYuv420ImageGetPitchV(image),
                        34, 32);
        }
        EXPECT_EQ(RuxWindowRenderVideoFrameAndWait(&window, &frame->frame), 1u);
        XSync(x.get(), False);
        const auto pixels = x.ReadBgra(id, 64, 48);
        ASSERT_EQ(pixels.size(), 64u * 48 * 4);
        const Rgb expected = Formula(145, 54, 34);
        const uint8_t* p = &pixels[(24 * 64 + 32) * 4];
        EXPECT_NEAR(p[2], expected.r, 2);
        EXPECT_NEAR(p[1], expected.g, 2);
        EXPECT_NEAR(p[0], expected.b, 2);
        RuxWindowDestruct(&window);
    }
    RuxUiUninitialize();
}

TEST(RuxOpenGlNoiseTableTest, BinomialValuesWithoutCorrelation)
{
    const uint8_t* t = g_ruxOpenGlNoiseTable;
    const size_t n = 512 * 512;
    std::vector<double> histogram(65, 0);
    double sum = 0, squares = 0;
    for (size_t i = 0; i < n; ++i)
    {
        // These bounds also protect the histogram: values 33..69 map to indices 14..50, while a
        // value below 19 would wrap to an index far outside it.
        ASSERT_GE(t[i], 33) << i;
        ASSERT_LE(t[i], 69) << i;
        histogram[t[i] - 19] += 1;
        sum += t[i];
        squares += double(t[i]) * t[i];
    }
    const double mean = sum / n;
    const double deviation = std::sqrt(squares / n - mean * mean);
    // 19 plus a Binomial(64, 1/2) count has mean 19 + 32 = 51 and deviation sqrt(64 / 4) = 4.
    EXPECT_NEAR(mean, 51, 0.05);
    EXPECT_NEAR(deviation, 4.0, 0.05);
    // Chi-square against Binomial(64, 1/2) over the classes 33..69 of 19 + k, the tails of
    // fewer than 5 expected values merged into their neighbours.
    std::vector<double> expected(65);
    double logChoose = 0;
    for (int k = 0; k <= 64; ++k)
    {
        // Builds log C(64, k) from its predecessor, as C(64, k) = C(64, k - 1) * (65 - k) / k: 64
        // for k = 1, then 64 * 63 / 2 = 2016 for k = 2.
        if (k > 0)
            logChoose += std::log(double(65 - k) / k);
        expected[k] = n * std::exp(logChoose - 64 * std::log(2.0));
    }
    double chi = 0, lowObserved = 0, lowExpected = 0, highObserved = 0, highExpected = 0;
    int classes = 0;
    for (int k = 0; k <= 64; ++k)
    {
        // The cuts are symmetric about the mean count: 19 = 32 - 13 and 45 = 32 + 13. That leaves
        // 25 single classes, 20..44, and the two merged tails make 27.
        if (k <= 19)
        {
            lowObserved += histogram[k];
            lowExpected += expected[k];
        }
        else if (k >= 45)
        {
            highObserved += histogram[k];
            highExpected += expected[k];
        }
        else
        {
            chi += (histogram[k] - expected[k]) * (histogram[k] - expected[k]) / expected[k];
            ++classes;
        }
    }
    // Each tail enters as one class, with its observed and expected counts summed first.
    chi += (lowObserved - lowExpected) * (lowObserved - lowExpected) / lowExpected;
    chi += (highObserved - highExpected) * (highObserved - highExpected) / highExpected;
    classes += 2;
    // 26 degrees of freedom: the 0.1 % point is 54.05.
    EXPECT_EQ(classes, 27);
    EXPECT_LT(chi, 54.05);
    // Lag-1 correlation along rows and along columns.
    auto correlation = [&](size_t step, bool rows)
    {
        double s = 0;
        size_t count = 0;
        for (size_t y = 0; y < 512; ++y)
            for (size_t x = 0; x < 512; ++x)
            {
                // Without this the last column would be paired with the start of the next row, and
                // the last row would read past the table. 511 * 512 = 261632 pairs remain in each
                // direction.
                if ((rows && x == 511) || (!rows && y == 511))
                    continue;
                const size_t i = y * 512 + x;
                s += (t[i] - mean) * (t[i + step] - mean);
                ++count;
            }
        // Dividing by the variance scales the result to -1..1, where 1 would mean that neighbours
        // are equal.
        return s / count / (deviation * deviation);
    };
    // For independent values the estimate scatters by about 1 / sqrt(261632) = 0.002, so the bound
    // leaves five times that.
    EXPECT_LT(std::fabs(correlation(1, true)), 0.01);
    EXPECT_LT(std::fabs(correlation(512, false)), 0.01);
}

// A 640 x 480 frame whose samples vary in all three planes: luma from texel to texel, chroma in
// gentle ramps (the shader path filters chroma linearly, the CPU converter repeats each sample).
std::unique_ptr<RuxTestFrame> VariedFrame()
{
    auto frame = RuxTestFrame::I420(640, 480, 0, nullptr, 1, 1, 5);
    auto* image = const_cast<RuxYuv420Image*>(frame->image());
    for (int row = 0; row < 240; ++row)
        for (int col = 0; col < 320; ++col)
        {
            // U runs from 60 to 199 across the columns and V from 40 to 209 down the rows. Each
            // sample differs from the next by at most one level, which keeps linear filtering and
            // plain repetition close together.
            RuxYuv420ImageGetStartPixelU(image)[row * RuxYuv420ImageGetPitchU(image) + col] =
                uint8_t(60 + col * 140 / 320);
            RuxYuv420ImageGetStartPixelV(image)[row * RuxYuv420ImageGetPitchV(image) + col] =
                uint8_t(40 + row * 170 / 240);
        }
    return frame;
}

// Run by the fixed-function test in a child without the version override: the shader path's
// read-back of VariedFrame, written to RUX_TEST_GL_OUTPUT.
TEST_F(RuxOpenGlRendererTest, DISABLED_WriteShaderPathFrame)
{
    const char* output = std::getenv("RUX_TEST_GL_OUTPUT");
    // The variable is set by the parent test's command line; without it there is nowhere to write,
    // and the test fails at once.
    ASSERT_TRUE(output);
    ASSERT_TRUE(Build());
    ASSERT_FALSE(renderer_.version1);
    auto frame = VariedFrame();
    ASSERT_EQ(Render(frame->image(), 0, 0, 640, 480), 1u);
    const auto pixels = Read();
    std::ofstream f(output, std::ios::binary);
    f.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
    ASSERT_TRUE(f.good());
}

// Run with MESA_GL_VERSION_OVERRIDE=1.4 (its own CTest entry).
class RuxOpenGlRendererGl14Test : public RuxOpenGlRendererTest
{
protected:
    void SetUp() override
    {
        // The check comes before the base SetUp, so a skipped test opens no window, and the base
        // TearDown returns early because started_ is still false.
        const char* override = std::getenv("MESA_GL_VERSION_OVERRIDE");
        if (!override || std::string(override) != "1.4")
            GTEST_SKIP() << "needs MESA_GL_VERSION_OVERRIDE=1.4";
        RuxOpenGlRendererTest::SetUp();
    }
};

TEST_F(RuxOpenGlRendererGl14Test, FixedFunctionPathDrawsTheCpuConversion)
{
    LogCapture log("info");
    ASSERT_TRUE(Build());
    EXPECT_TRUE(renderer_.version1);
    EXPECT_EQ(window_.shaderRenderer, 0);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Using OpenGL version 1 renderer"), 1u);

    // A 640 x 480 frame with varied samples, drawn 1:1 from its top-left corner.
    auto frame = VariedFrame();
    ASSERT_EQ(Render(frame->image(), 0, 0, 640, 480), 1u);
    // The texture is rounded up to powers of two, which OpenGL before 2.0 requires. The image then
    // fills only 640 / 1024 = 0.625 of its width and 480 / 512 = 0.9375 of its height.
    EXPECT_EQ(renderer_.textureWidth, 1024u);
    EXPECT_EQ(renderer_.textureHeight, 512u);
    EXPECT_FLOAT_EQ(float(renderer_.lastWidth) / renderer_.textureWidth, 0.625f);
    EXPECT_FLOAT_EQ(float(renderer_.lastHeight) / renderer_.textureHeight, 0.9375f);
    const auto pixels = Read();
    std::vector<uint8_t> cpu(640 * 480 * 4);
    ASSERT_TRUE(RuxYuv420ImageToRgb32(frame->image(), cpu.data(), 640 * 4, 0));
    // The window shows the image's top-left 320 x 240 pixels; the rest lies outside it.
    int worst = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            // The converter's pixels hold blue, green and red in bytes 1, 2 and 3, one further on
            // than in the window's read-back.
            const uint8_t* c = &cpu[(size_t(y) * 640 + size_t(x)) * 4];
            const Rgb shown = At(pixels, x, y);
            worst = std::max({worst, std::abs(shown.r - c[3]), std::abs(shown.g - c[2]),
                              std::abs(shown.b - c[1])});
        }
    EXPECT_LE(worst, 1);

    GLint maxSize = 0;
    WithContext([&] { glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize); });
    auto wide = Uniform(maxSize + 2, 8, 100, 128, 128);
    // Unlike the shader path, which answers 3 for each oversized frame, this path answers 3 only
    // for the first and 5 for the repeats. A frame that fits is drawn normally afterwards.
    EXPECT_EQ(RenderFull(wide->image()), 3u);
    EXPECT_EQ(RenderFull(wide->image()), 5u);
    EXPECT_EQ(RenderFull(wide->image()), 5u);
    auto small = Uniform(32, 32, 235, 128, 128);
    EXPECT_EQ(RenderFull(small->image()), 1u);
    // The shader path draws the same frame within 4. Mesa reads the override once per process,
    // so this program draws it again, without the override, in a child. The bound is not 2: the
    // shader's offsets (-1.078125 for blue, -0.8672 for red) lie up to two levels above the
    // BT.601 values the CPU converter uses, and the converter's integer arithmetic rounds once
    // more.
    char path[] = "/tmp/ruxglshadedXXXXXX";
    // mkstemp creates the file to reserve a unique name; the descriptor is not needed, since the
    // child opens the path itself.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The process id is spelled out because /proc/self/exe would name whichever program resolves
    // it in the child, not this test. Removing the override lets the child take the shader path,
    // which it asserts.
    const std::string command =
        std::string("env -u MESA_GL_VERSION_OVERRIDE RUX_TEST_GL_OUTPUT=") + path + " /proc/" +
        std::to_string(getpid()) +
        "/exe --gtest_also_run_disabled_tests"
        " --gtest_filter=RuxOpenGlRendererTest.DISABLED_WriteShaderPathFrame > /dev/null";
    const int status = std::system(command.c_str());
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> shaded((std::istreambuf_iterator<char>(f)),
                                      std::istreambuf_iterator<char>());
    // Removed before the assertions, so a failed child leaves no file behind.
    std::remove(path);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(shaded.size(), pixels.size());
    int worstShaded = 0;
    // The fourth byte of each pixel carries no colour and is left out.
    for (size_t i = 0; i < pixels.size(); ++i)
        if (i % 4 != 3)
        {
            const int d = std::abs(int(pixels[i]) - int(shaded[i]));
            worstShaded = std::max(worstShaded, d);
        }
    EXPECT_LE(worstShaded, 4);
}
TEST_F(RuxOpenGlRendererGl14Test, PictureBufferRefusedGivesThreeAndTheNextFrameTriesAgain)
{
    RuxTestAllocator allocator;
    ASSERT_TRUE(Build(allocator.get()));
    ASSERT_TRUE(renderer_.version1);
    LogCapture log("error");
    // The limit is one byte below the 640 x 480 x 4 = 1228800 bytes of the picture buffer, so that
    // request is refused while smaller ones still succeed.
    allocator.refuseAbove(640 * 480 * 4 - 1);
    auto frame = VariedFrame();
    EXPECT_EQ(Render(frame->image(), 0, 0, 640, 480), 3u);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Cannot allocate the 640x480 RGBA picture buffer"), 1u);
    allocator.refuseAbove(RUX_ALLOCATOR_NO_LIMIT);
    EXPECT_EQ(Render(frame->image(), 0, 0, 640, 480), 1u);
    // Destructed here because the allocator is local to this test and its counts are checked next.
    // Clearing built_ keeps TearDown from destructing the renderer again, after the allocator is
    // gone.
    RuxOpenGlRendererDestruct(&renderer_);
    built_ = false;
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
}
}  // namespace
