// Video labels drawn by a window's OpenGL renderer on the test server, read back: backgrounds,
// the four blended text passes, fitting text and pictures into the box, picture textures and
// their release, on the shader path and on the fixed-function path (its own CTest entry with
// MESA_GL_VERSION_OVERRIDE=1.4); and labels changed while the window's own renderer draws.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "RuxLabel.h"
#include "RuxMallocAllocator.h"
#include "RuxOpenGlFont.h"
#include "RuxOpenGlRenderer.h"
#include "RuxOpenGlTesting.h"
#include "RuxOs.h"
#include "RuxTestAllocator.h"
#include "RuxUiTesting.h"
#include "RuxWindowTestFixture.h"

namespace
{
struct Rgb
{
    int r, g, b;
};

// Where the text box of a label lands, in GL pixels (origin bottom left), computed from the
// built-in font's metrics as the label drawing describes it.
struct TextBox
{
    double x, y, w, h, scale, ox, oy;
};

// Gives each test a mapped 200 x 200 window and, through Build, a renderer of its own on it. Tests
// set labels, render a uniform frame with Frame, then compare the pixels from Read with positions
// worked out by Expected.
class RuxOpenGlLabelsTest : public RuxUiTest
{
protected:
    void SetUp() override
    {
        RuxUiTest::SetUp();
        // Set only after the base set-up has run. A derived SetUp that skips earlier leaves it
        // false, and TearDown then does nothing.
        started_ = true;
        ASSERT_TRUE(x_.get());
        ASSERT_TRUE(RuxWindowConstruct(&window_, "Labels", kSize, kSize, nullptr, nullptr,
                                       RuxMallocAllocatorGetDefault()));
        RuxWindowShow(&window_);
        id_ = static_cast<Window>(window_.windowId.value);
        // The pixels are read back from the window, so the test waits until the server has really
        // made it viewable.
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
        // The renderer was built on the window and works with its labels, so it is destroyed
        // before the window.
        if (built_)
            RuxOpenGlRendererDestruct(&renderer_);
        if (window_.built)
            RuxWindowDestruct(&window_);
        RuxUiTest::TearDown();
    }
    // Tests that inject allocation failures pass their own allocator; the result is kept so that
    // TearDown knows whether there is a renderer to destroy.
    bool Build(RuxAllocator* allocator = RuxMallocAllocatorGetDefault())
    {
        built_ = RuxOpenGlRendererConstruct(&renderer_, &window_, allocator);
        return built_;
    }
    // A uniform frame: luma 235 is white, 16 black.
    uint32_t Frame(int luma)
    {
        auto f = RuxTestFrame::I420(kSize, kSize, 0);
        auto* image = const_cast<RuxYuv420Image*>(f->image());
        // Rows are filled one at a time because the pitch may be larger than the width.
        for (int row = 0; row < kSize; ++row)
            std::memset(RuxYuv420ImageGetStartPixelY(image) + row * RuxYuv420ImageGetPitchY(image),
                        luma, kSize);
        for (int row = 0; row < kSize / 2; ++row)
        {
            // 128 is neutral chroma, which leaves the frame a pure grey set by the luma. The
            // chroma planes have half the size in both directions.
            std::memset(RuxYuv420ImageGetStartPixelU(image) + row * RuxYuv420ImageGetPitchU(image),
                        128, kSize / 2);
            std::memset(RuxYuv420ImageGetStartPixelV(image) + row * RuxYuv420ImageGetPitchV(image),
                        128, kSize / 2);
        }
        RuxRect rect;
        RuxRectConstructFromPositionAndSize(&rect, 0, 0, kSize, kSize);
        return RuxOpenGlRendererRenderImage(&renderer_, f->image(), &rect);
    }
    std::vector<uint8_t> Read()
    {
        // Waits until the server has handled the requests sent so far, before the window is read.
        XSync(x_.get(), False);
        return x_.ReadBgra(id_, kSize, kSize);
    }
    // A pixel by window coordinates (row 0 at the top).
    static Rgb At(const std::vector<uint8_t>& bgra, int x, int row)
    {
        const uint8_t* p = &bgra[(size_t(row) * kSize + size_t(x)) * 4];
        // The bytes are stored blue, green, red, so they are swapped into r, g, b here.
        return {p[2], p[1], p[0]};
    }
    // The GL pixel (x, y) of the window.
    static Rgb AtGl(const std::vector<uint8_t>& bgra, int x, int y)
    {
        // GL counts rows from the bottom: y 0 is window row 199 and y 199 is row 0.
        return At(bgra, x, kSize - 1 - y);
    }
    // The caller receives a constructed run and must destruct it.
    RuxText Text(const char* utf8, RuxColor color, uint8_t alpha)
    {
        RuxText t;
        RuxTextConstruct(&t, utf8, nullptr, &color, RuxMallocAllocatorGetDefault());
        RuxTextSetAlpha(&t, alpha);
        return t;
    }
    // One label with one run.
    void SetLabel(int x, int y, int w, int h, const char* utf8, RuxColor color, uint8_t alpha,
                  int alignment = 1, uint8_t backgroundAlpha = 0, RuxColor background = {0, 0, 0})
    {
        RuxLabel label;
        RuxLabelConstruct(&label, x, y, w, h, RuxMallocAllocatorGetDefault());
        RuxText run = Text(utf8, color, alpha);
        RuxLabelAddText(&label, &run);
        RuxTextDestruct(&run);
        RuxLabelSetTextAlignment(&label, alignment);
        RuxLabelSetBackgroundAlpha(&label, backgroundAlpha);
        RuxLabelSetBackgroundColor(&label, &background);
        // The local label is destructed right after this call, so the tests rely on the window
        // holding its own copy.
        ASSERT_TRUE(RuxWindowSetLabels(&window_, &label, 1));
        RuxLabelDestruct(&label);
    }
    // Predicts the text box from the font's metrics without using the renderer, so a change to the
    // fitting in the drawing code shows up as a difference.
    static TextBox Expected(int x, int y, int w, int h, const std::string& text, int alignment)
    {
        RuxFont font;
        RuxFontConstruct(&font, nullptr, 0, RuxMallocAllocatorGetDefault());
        double pen = 0, left = 0, right = 0;
        bool first = true;
        // Takes each byte as one character, so it suits only texts whose characters are single
        // bytes.
        for (unsigned char c : text)
        {
            RuxGlyphMetrics m;
            RuxFontGetGlyphMetrics(&font, c, &m);
            // The extent runs from the leftmost to the rightmost ink, not from pen start to pen
            // end. The first glyph sets both bounds, because starting from zero would wrongly
            // include the origin.
            left = first ? pen + m.left : std::min(left, pen + m.left);
            right = first ? pen + m.right : std::max(right, pen + m.right);
            first = false;
            pen += m.advance;
        }
        const double a = RuxFontGetAscent(&font), d = RuxFontGetDescent(&font);
        RuxFontDestruct(&font);
        // Percentages become pixels with y flipped: for y 20 and height 30 the box starts at (100
        // - 30 - 20) / 100 * 200 = 100.
        const double bx = x / 100.0 * kSize, by = (100.0 - h - y) / 100.0 * kSize;
        const double bw = w / 100.0 * kSize, bh = h / 100.0 * kSize;
        const double tw = right - left, th = a - d;
        TextBox box{bx, by, 0, 0, 0, left, d};
        // Height-limited text keeps the box's y and is placed sideways by the alignment;
        // width-limited text keeps the box's x and is centred vertically.
        if (th * bw > tw * bh)
        {
            box.scale = bh / th;
            box.x = alignment == 0   ? bx + (bw - tw * box.scale) / 2
                    : alignment == 1 ? bx
                                     : bx + bw - tw * box.scale;
        }
        else
        {
            box.scale = bw / tw;
            box.y = by + (bh - th * box.scale) / 2;
        }
        box.w = tw * box.scale;
        box.h = th * box.scale;
        return box;
    }
    // The GL bounding box of the pixels brighter than the black frame.
    static void InkBounds(const std::vector<uint8_t>& bgra, int* x0, int* x1, int* y0, int* y1)
    {
        *x0 = *y0 = kSize;
        *x1 = *y1 = -1;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
            {
                const Rgb p = AtGl(bgra, x, y);
                // Pixels whose channels add up to less than 60 count as background, which also
                // drops faint glyph edges. With no ink the bounds stay inverted, 200 and -1.
                if (p.r + p.g + p.b < 60)
                    continue;
                *x0 = std::min(*x0, x);
                *x1 = std::max(*x1, x);
                *y0 = std::min(*y0, y);
                *y1 = std::max(*y1, y);
            }
    }

    // The checks are members of the base fixture so that the shader tests and the fixed-function
    // tests run the same body.
    void CheckBackgroundDarkensTheTopTenth();
    void CheckFourPassesBlendTheTextColour(double a);
    void CheckTextIsFittedIntoTheBox();
    void CheckPictureIsPlacedByItsAlignment();

    // One percent of the window is two pixels, so whole percentages land on whole pixels. The size
    // must stay even for the half-size chroma planes.
    static constexpr int kSize = 200;
    RuxTestXConnection x_;
    // Zero-initialised because TearDown reads its built flag even when construction was not
    // reached.
    RuxWindow window_{};
    Window id_ = 0;
    RuxOpenGlRenderer renderer_{};
    bool started_ = false;
    bool built_ = false;
};

// Run with MESA_GL_VERSION_OVERRIDE=1.4 (its own CTest entry).
class RuxOpenGlLabelsGl14Test : public RuxOpenGlLabelsTest
{
protected:
    void SetUp() override
    {
        const char* override = std::getenv("MESA_GL_VERSION_OVERRIDE");
        // Without the override the context would not take the fixed-function path, so the test is
        // skipped before any window is created.
        if (!override || std::string(override) != "1.4")
            GTEST_SKIP() << "needs MESA_GL_VERSION_OVERRIDE=1.4";
        RuxOpenGlLabelsTest::SetUp();
    }
};

// A label at (0, 0, 100, 10): its text box spans the top tenth of the window (box height 20 of
// 200), and the background there is black at alpha 128 over white: 127. The run itself is
// transparent, so only the background shows.
void RuxOpenGlLabelsTest::CheckBackgroundDarkensTheTopTenth()
{
    ASSERT_TRUE(Build());
    const std::string text(15, 'A');
    // Run alpha 0 hides the glyphs, while the text still gives the background its size. White
    // under black at alpha 128 leaves 255 * (1 - 128 / 255) = 127.
    SetLabel(0, 0, 100, 10, text.c_str(), {255, 255, 255}, 0, 0, 128, {0, 0, 0});
    ASSERT_EQ(Frame(235), 1u);
    const auto pixels = Read();
    const TextBox box = Expected(0, 0, 100, 10, text, 0);
    // The pixel checks below rely on the text being limited by the box's height; this confirms it
    // for the font's metrics.
    ASSERT_NEAR(box.y, 180, 1e-9);
    ASSERT_NEAR(box.h, 20, 1e-9);
    for (int row = 0; row < kSize; ++row)
        for (int x = 0; x < kSize; x += 3)
        {
            const double y = kSize - 1 - row;
            // A pixel covers y to y + 1, so both edges are tested. Pixels near the border belong
            // to neither group, because rounding decides how they come out.
            const bool inside = y >= box.y + 1 && y + 1 <= box.y + box.h - 1 && x >= box.x + 1 &&
                                x + 1 <= box.x + box.w - 1;
            const bool outside = y + 1 < box.y - 0.5 || x + 1 < box.x - 1 || x > box.x + box.w + 1;
            const Rgb p = At(pixels, x, row);
            if (inside)
            {
                ASSERT_NEAR(p.g, 127, 2) << x << "," << row;
            }
            else if (outside)
            {
                ASSERT_NEAR(p.g, 255, 1) << x << "," << row;
            }
        }
}

// Glyph interiors of an opaque run over the frame: four passes of a quarter alpha each.
void RuxOpenGlLabelsTest::CheckFourPassesBlendTheTextColour(double a)
{
    ASSERT_TRUE(Build());
    ASSERT_EQ(Frame(16), 1u);
    // Reads the colour the black frame really has in the window, so the blend is computed from
    // that and not from an assumed zero.
    const Rgb under = At(Read(), 100, 100);
    const RuxColor colour = {250, 120, 10};
    SetLabel(0, 0, 100, 100, "I", colour, 255, 0);
    ASSERT_EQ(Frame(16), 1u);
    const auto pixels = Read();
    const TextBox box = Expected(0, 0, 100, 100, "I", 0);
    RuxFont font;
    RuxFontConstruct(&font, nullptr, 0, RuxMallocAllocatorGetDefault());
    RuxGlyphMetrics m;
    RuxFontGetGlyphMetrics(&font, 'I', &m);
    RuxFontDestruct(&font);
    // The middle of the stem.
    const int x = static_cast<int>(box.x + box.w / 2);
    // Takes the glyph's vertical middle in font units, measures it from the descent, the bottom of
    // the text box, and scales it to pixels.
    const int y = static_cast<int>(box.y + ((m.bottom + m.top) / 2 - box.oy) * box.scale);
    // Each pass keeps 1 - a of what is below, so four keep (1 - a)^4. For a = 0.25, k is about
    // 0.684, and red 250 over a black of 0 gives about 171.
    const double k = 1 - std::pow(1 - a, 4);
    const Rgb p = AtGl(pixels, x, y);
    EXPECT_NEAR(p.r, under.r + (colour.red - under.r) * k, 3);
    EXPECT_NEAR(p.g, under.g + (colour.green - under.g) * k, 3);
    EXPECT_NEAR(p.b, under.b + (colour.blue - under.b) * k, 3);
}

// Wider text fills the box's width, centred vertically whatever the alignment; taller text fills
// its height, placed by the alignment.
void RuxOpenGlLabelsTest::CheckTextIsFittedIntoTheBox()
{
    // A pixel, plus the text passes' spread of up to 7/8 pixel.
    constexpr double kEdge = 1.5;
    ASSERT_TRUE(Build());
    RuxFont font;
    RuxFontConstruct(&font, nullptr, 0, RuxMallocAllocatorGetDefault());
    RuxGlyphMetrics h;
    RuxFontGetGlyphMetrics(&font, 'H', &h);
    RuxFontDestruct(&font);
    struct Case
    {
        const char* text;
        int x, y, w, h, alignment;
    };
    // Eight letters in a 160 x 60 pixel box are limited by the width, a single letter in a 140 x
    // 100 box by the height. Each text is tried with all three alignments.
    const Case cases[] = {
        {"HHHHHHHH", 10, 20, 80, 30, 0}, {"HHHHHHHH", 10, 20, 80, 30, 1},
        {"HHHHHHHH", 10, 20, 80, 30, 2}, {"H", 10, 10, 70, 50, 2},
        {"H", 10, 10, 70, 50, 1},        {"H", 10, 10, 70, 50, 0},
    };
    for (const Case& c : cases)
    {
        SetLabel(c.x, c.y, c.w, c.h, c.text, {255, 255, 255}, 255, c.alignment);
        ASSERT_EQ(Frame(16), 1u);
        int x0, x1, y0, y1;
        InkBounds(Read(), &x0, &x1, &y0, &y1);
        const TextBox box = Expected(c.x, c.y, c.w, c.h, c.text, c.alignment);
        const std::string what = std::string(c.text) + " alignment " + std::to_string(c.alignment);
        const double bx = c.x / 100.0 * kSize, bw = c.w / 100.0 * kSize;
        const double by = (100.0 - c.h - c.y) / 100.0 * kSize, bh = c.h / 100.0 * kSize;
        // Only the long text has more than one letter, so its length tells which way of fitting
        // applies.
        if (std::string(c.text).size() > 1)
        {
            // The box's width, whatever the alignment; centred in its height.
            EXPECT_NEAR(x0, bx, kEdge) << what;
            // x1 is the last inked pixel, so the right edge of the ink is at x1 + 1.
            EXPECT_NEAR(x1 + 1, bx + bw, kEdge) << what;
            EXPECT_NEAR(box.y + box.h / 2, by + bh / 2, 1e-9) << what;
        }
        else
        {
            // Checks that the predicted box fills the height, so that the case really tests the
            // sideways placement.
            EXPECT_NEAR(box.h, bh, 1e-9) << what;
            const double left = c.alignment == 0   ? bx + (bw - box.w) / 2
                                : c.alignment == 1 ? bx
                                                   : bx + bw - box.w;
            EXPECT_NEAR(x0, left, kEdge) << what;
            EXPECT_NEAR(x1 + 1, left + box.w, kEdge) << what;
            if (c.alignment == 2)
            {
                EXPECT_NEAR(x1 + 1, bx + bw, kEdge) << what;
            }
        }
        // The stems of H stand on the baseline and reach its top.
        EXPECT_NEAR(y0, box.y + (h.bottom - box.oy) * box.scale, kEdge) << what;
        // h.top is measured from the baseline and box.oy is the descent, so the difference is the
        // height above the bottom of the text box.
        EXPECT_NEAR(y1 + 1, box.y + (h.top - box.oy) * box.scale, kEdge) << what;
    }
}

// A 100 x 50 picture in a 100 x 100 box: at the top with alignment 0, at the bottom with 2.
void RuxOpenGlLabelsTest::CheckPictureIsPlacedByItsAlignment()
{
    ASSERT_TRUE(Build());
    std::vector<uint8_t> red(100 * 50 * 4);
    for (size_t i = 0; i < red.size(); i += 4)
    {
        // Only red and alpha are set, so the picture is opaque and its red channel alone separates
        // it from the black frame.
        red[i] = 230;
        red[i + 3] = 255;
    }
    for (int alignment : {0, 2})
    {
        RuxLabel label;
        // 50 percent of the window is 100 pixels, so the box covers the window's top left quarter.
        RuxLabelConstruct(&label, 0, 0, 50, 50, RuxMallocAllocatorGetDefault());
        ASSERT_TRUE(RuxLabelSetImage(&label, red.data(), 100, 50));
        RuxLabelSetPictureAlignment(&label, alignment);
        ASSERT_TRUE(RuxWindowSetLabels(&window_, &label, 1));
        RuxLabelDestruct(&label);
        ASSERT_EQ(Frame(16), 1u);
        const auto pixels = Read();
        const int redTop = alignment == 0 ? 0 : 50;
        for (int row = 0; row < 100; ++row)
        {
            // The rows on both sides of the picture's edge are left out, since filtering there may
            // mix picture and frame.
            if (row == 49 || row == 50)
                continue;
            const bool inPicture = row >= redTop && row < redTop + 50;
            // Samples just inside both sides and in the middle, which shows that the picture spans
            // the full width of the box.
            for (int x : {1, 50, 98})
            {
                const int r = At(pixels, x, row).r;
                if (inPicture)
                {
                    EXPECT_NEAR(r, 230, 3)
                        << "alignment " << alignment << " at " << x << "," << row;
                }
                else
                {
                    EXPECT_LT(r, 6) << "alignment " << alignment << " at " << x << "," << row;
                }
            }
        }
        EXPECT_LT(At(pixels, 150, 25).r, 5);  // right of the box
        // The picture's texture and the part of it the picture covers.
        RuxOpenGlLabelTexture* record = RuxVector_RuxLabelAt(&window_.labels, 0)->textureLink;
        ASSERT_NE(record, nullptr);
        // The queries below act on the current context, so the renderer's context is made current
        // for them and released again before the next frame.
        ASSERT_TRUE(RuxOpenGlContextMakeCurrent(&renderer_.context));
        EXPECT_TRUE(glIsTexture(record->texture));
        GLint tw = 0, th = 0;
        glBindTexture(GL_TEXTURE_2D, record->texture);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
        RuxOpenGlContextReleaseCurrent(&renderer_.context);
        if (renderer_.version1)
        {
            // The fixed-function path rounds 100 x 50 up to 128 x 64, and the scales give the part
            // of the texture that holds the picture.
            EXPECT_EQ(tw, 128);
            EXPECT_EQ(th, 64);
            EXPECT_DOUBLE_EQ(record->sScale, 100.0 / 128);
            EXPECT_DOUBLE_EQ(record->tScale, 50.0 / 64);
        }
        else
        {
            EXPECT_EQ(tw, 100);
            EXPECT_EQ(th, 50);
            EXPECT_EQ(record->sScale, 1.0);
            EXPECT_EQ(record->tScale, 1.0);
        }
    }
}

TEST_F(RuxOpenGlLabelsTest, BackgroundDarkensTheTopTenth)
{
    CheckBackgroundDarkensTheTopTenth();
}

TEST_F(RuxOpenGlLabelsGl14Test, BackgroundDarkensTheTopTenth)
{
    CheckBackgroundDarkensTheTopTenth();
}

TEST_F(RuxOpenGlLabelsTest, FourPassesBlendTheTextColour)
{
    // The shader path takes the quarter in floating point, so an opaque run has exactly 0.25 per
    // pass.
    CheckFourPassesBlendTheTextColour(0.25);
}

TEST_F(RuxOpenGlLabelsGl14Test, FourPassesBlendTheTextColour)
{
    // The fixed-function path divides the alpha byte: 255 / 4 is 63, so a pass has 63 / 255, about
    // 0.247.
    CheckFourPassesBlendTheTextColour(63 / 255.0);
}

TEST_F(RuxOpenGlLabelsTest, TextIsFittedIntoTheBox)
{
    CheckTextIsFittedIntoTheBox();
}

TEST_F(RuxOpenGlLabelsGl14Test, TextIsFittedIntoTheBox)
{
    CheckTextIsFittedIntoTheBox();
}

TEST_F(RuxOpenGlLabelsTest, PictureIsPlacedByItsAlignment)
{
    CheckPictureIsPlacedByItsAlignment();
}

TEST_F(RuxOpenGlLabelsGl14Test, PictureIsPlacedByItsAlignment)
{
    CheckPictureIsPlacedByItsAlignment();
}

// Follows two textures through several frames: one whose label goes away and one whose label
// stays.
TEST_F(RuxOpenGlLabelsTest, TexturesOfRemovedLabelsGoAtTheEndOfTheNextFrame)
{
    ASSERT_TRUE(Build());
    std::vector<uint8_t> green(16 * 16 * 4);
    for (size_t i = 0; i < green.size(); i += 4)
    {
        green[i + 1] = 200;
        green[i + 3] = 255;
    }
    RuxLabel label;
    RuxLabelConstruct(&label, 0, 0, 20, 20, RuxMallocAllocatorGetDefault());
    ASSERT_TRUE(RuxLabelSetImage(&label, green.data(), 16, 16));
    ASSERT_TRUE(RuxWindowAddLabel(&window_, &label));
    RuxLabelDestruct(&label);
    ASSERT_EQ(Frame(16), 1u);
    RuxOpenGlLabelTexture* record = RuxVector_RuxLabelAt(&window_.labels, 0)->textureLink;
    ASSERT_NE(record, nullptr);
    // The GL name is copied because the record is freed along with its texture and could not be
    // read afterwards.
    const GLuint texture = record->texture;
    // Kept while the label stays.
    ASSERT_EQ(Frame(16), 1u);
    // The same record on the second frame shows that the picture was not uploaded again.
    EXPECT_EQ(RuxVector_RuxLabelAt(&window_.labels, 0)->textureLink, record);
    EXPECT_EQ(RuxList_RuxVoidPtrSize(&renderer_.labelTextures), 1u);
    EXPECT_NEAR(At(Read(), 20, 20).g, 200, 3);
    ASSERT_TRUE(RuxOpenGlContextMakeCurrent(&renderer_.context));
    EXPECT_TRUE(glIsTexture(texture));
    RuxOpenGlContextReleaseCurrent(&renderer_.context);
    // A second label joins; then the first goes. Its texture is deleted at the end of the next
    // frame, and the label that stays keeps its own from then on.
    RuxLabel second;
    RuxLabelConstruct(&second, 50, 50, 20, 20, RuxMallocAllocatorGetDefault());
    ASSERT_TRUE(RuxLabelSetImage(&second, green.data(), 16, 16));
    ASSERT_TRUE(RuxWindowAddLabel(&window_, &second));
    RuxLabelDestruct(&second);
    ASSERT_EQ(Frame(16), 1u);
    RuxOpenGlLabelTexture* kept = RuxVector_RuxLabelAt(&window_.labels, 1)->textureLink;
    ASSERT_NE(kept, nullptr);
    RuxLabel stays;
    // The copy carries the texture link, so the label set from it finds its existing record in the
    // renderer's list.
    RuxLabelConstructCopy(&stays, RuxVector_RuxLabelAt(&window_.labels, 1));
    ASSERT_TRUE(RuxWindowSetLabels(&window_, &stays, 1));
    RuxLabelDestruct(&stays);
    // No label asks for the first record during this frame, so the release step at its end deletes
    // that texture and spares the marked one.
    ASSERT_EQ(Frame(16), 1u);
    ASSERT_TRUE(RuxOpenGlContextMakeCurrent(&renderer_.context));
    EXPECT_FALSE(glIsTexture(texture));
    EXPECT_TRUE(glIsTexture(kept->texture));
    RuxOpenGlContextReleaseCurrent(&renderer_.context);
    // Repeated frames catch a release step that clears the link of a live label, which would give
    // the label a new record each time.
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_EQ(Frame(16), 1u);
        EXPECT_EQ(RuxVector_RuxLabelAt(&window_.labels, 0)->textureLink, kept) << i;
        EXPECT_EQ(RuxList_RuxVoidPtrSize(&renderer_.labelTextures), 1u) << i;
    }
    EXPECT_NEAR(At(Read(), 120, 120).g, 200, 3);
    const GLuint keptTexture = kept->texture;
    RuxWindowClearLabels(&window_);
    ASSERT_EQ(Frame(16), 1u);
    ASSERT_TRUE(RuxOpenGlContextMakeCurrent(&renderer_.context));
    EXPECT_FALSE(glIsTexture(keptTexture));
    RuxOpenGlContextReleaseCurrent(&renderer_.context);
    // With the last label gone the list must be empty too, not just the GL texture deleted.
    EXPECT_TRUE(RuxList_RuxVoidPtrEmpty(&renderer_.labelTextures));
}

// Shows that a font and its characters are kept between frames: neither the number of fonts nor
// the count of built characters grows when the same text is drawn again.
TEST_F(RuxOpenGlLabelsTest, GlyphsAreBuiltOncePerContext)
{
    ASSERT_TRUE(Build());
    // The text ends in a character of two UTF-8 bytes, which must count as one. The repeated l and
    // o must not be built twice.
    SetLabel(0, 0, 100, 20, "Hello, Zo\xc3\xab", {255, 255, 255}, 255);
    ASSERT_EQ(Frame(16), 1u);
    ASSERT_EQ(RuxVector_RuxVoidPtrSize(&renderer_.fonts), 1u);
    const auto* font = static_cast<RuxOpenGlFont*>(*RuxVector_RuxVoidPtrAt(&renderer_.fonts, 0));
    const uint32_t built = font->builtCount;
    EXPECT_EQ(built, 8u);  // H e l o , space Z e-diaeresis: each character once
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Frame(16), 1u);
    EXPECT_EQ(font->builtCount, built);
    EXPECT_EQ(RuxVector_RuxVoidPtrSize(&renderer_.fonts), 1u);
}

TEST_F(RuxOpenGlLabelsTest, ALabelWhoseRunHasNoOpenGlFontIsSkipped)
{
    RuxTestAllocator allocator;
    ASSERT_TRUE(Build(allocator.get()));
    // A frame without labels runs first, so that allocations needed for the video alone are not
    // hit by the failure set below.
    ASSERT_EQ(Frame(16), 1u);
    // An opaque white background over a black frame makes it plain at the centre pixel whether the
    // label was drawn.
    SetLabel(0, 0, 100, 100, "I", {255, 255, 255}, 255, 0, 255, {255, 255, 255});
    allocator.failAfter(0);
    // The frame must still succeed: a font that cannot be created costs only the label.
    ASSERT_EQ(Frame(16), 1u);
    EXPECT_LT(At(Read(), 100, 100).g, 10);
    allocator.failAfter(-1);
    // The failed attempt was not stored, so once allocation works again the next frame creates the
    // font and draws the label.
    ASSERT_EQ(Frame(16), 1u);
    EXPECT_GT(At(Read(), 100, 100).g, 245);
    // Destroyed here and not in TearDown, because the renderer uses the local allocator and its
    // blocks must be gone before they are counted. Clearing built_ keeps TearDown from destroying
    // it again.
    RuxOpenGlRendererDestruct(&renderer_);
    built_ = false;
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

// Uses the window's own renderer, so Build is not called. One thread keeps changing the labels
// while this one renders, which exercises the label mutex and the release of textures.
TEST_F(RuxOpenGlLabelsTest, LabelsChangeWhileTheWindowsRendererDraws)
{
    std::atomic<bool> stop{false};
    std::thread changer(
        [&]
        {
            const std::vector<uint8_t> pixels(8 * 4 * 4, 200);
            for (int i = 0; !stop; ++i)
            {
                RuxLabel labels[2];
                for (int k = 0; k < 2; ++k)
                {
                    RuxLabelConstruct(&labels[k], 10 * k, 10, 40, 20,
                                      RuxMallocAllocatorGetDefault());
                    // Alternates between Latin text and a Cyrillic letter, so the runs need
                    // different glyphs from round to round.
                    RuxText run = Text(i % 2 ? "Name" : "\xd0\x96", {255, 255, 0}, 200);
                    RuxLabelAddText(&labels[k], &run);
                    RuxTextDestruct(&run);
                    RuxLabelSetBackgroundAlpha(&labels[k], static_cast<uint8_t>(i));
                    // Gives a picture to every third combination of i and k, so pictures come and
                    // go: in round 0 only label 0 has one, in round 1 neither, in round 2 only
                    // label 1.
                    if ((i + k) % 3 == 0)
                        RuxLabelSetImage(&labels[k], pixels.data(), 8, 4);
                }
                // Rounds 0 to 4 add, set, add, set and clear, so the list grows, is replaced and
                // is emptied while frames are drawn.
                if (i % 5 == 4)
                    RuxWindowClearLabels(&window_);
                else if (i % 2)
                    RuxWindowSetLabels(&window_, labels, 2);
                else
                    RuxWindowAddLabel(&window_, &labels[0]);
                // Both labels were constructed whichever branch ran, so both are destructed here.
                for (auto& l : labels) RuxLabelDestruct(&l);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    auto frame = RuxTestFrame::I420(64, 48, 0);
    // Each frame is waited for, so the 40 drawings are spread over the time in which the other
    // thread changes labels.
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(RuxWindowRenderVideoFrameAndWait(&window_, &frame->frame), 1u);
    // The flag must be set before the join, as the other thread's loop ends only when it sees it.
    stop = true;
    changer.join();
}

TEST(RuxLabelTest, ValuesCopyEveryFieldAndAFailedPictureChangesNothing)
{
    RuxTestAllocator allocator;
    // The system layer and then the fonts are initialised before a run is constructed, and taken
    // down in the opposite order at the end.
    ASSERT_TRUE(RuxOsInitialize());
    ASSERT_TRUE(RuxFontInitialize());
    {
        RuxLabel label;
        RuxLabelConstruct(&label, 1, 2, 30, 40, allocator.get());
        // Fixes the defaults of a new label: transparent background, text on the left, picture
        // aligned with 2 and a black background colour.
        EXPECT_EQ(RuxLabelGetBackgroundAlpha(&label), 0);
        EXPECT_EQ(RuxLabelGetTextAlignment(&label), 1);
        EXPECT_EQ(label.pictureAlignment, 2);
        EXPECT_EQ(RuxLabelGetBackgroundColor(&label)->red, 0);
        EXPECT_EQ(RuxLabelGetTexture_(&label), nullptr);
        const uint8_t rgba[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_TRUE(RuxLabelSetImage(&label, rgba, 2, 1));
        // Makes an allocation during the next SetImage fail, to show that the label then keeps its
        // old picture whole.
        allocator.failOnce(1);
        EXPECT_FALSE(RuxLabelSetImage(&label, rgba, 1, 1));
        EXPECT_EQ(label.pictureWidth, 2u);
        // Two pixels of four bytes: the length still matches the old width of 2, so size and data
        // did not drift apart.
        EXPECT_EQ(RuxDataBufferGetLength(&label.picture), 8u);
        const RuxColor white = {255, 255, 255};
        RuxText runs[2];
        RuxTextConstruct(&runs[0], "a", nullptr, &white, allocator.get());
        RuxTextConstruct(&runs[1], "b", nullptr, &white, allocator.get());
        ASSERT_TRUE(RuxLabelSetTexts(&label, runs, 2));
        // Setting texts replaces the earlier ones and does not add to them, so one run is left and
        // not three.
        ASSERT_TRUE(RuxLabelSetTexts(&label, runs + 1, 1));
        EXPECT_EQ(RuxVector_RuxTextSize(RuxLabelGetTexts(&label)), 1u);
        // A made-up address that serves only to be compared; nothing in this test follows the
        // link.
        RuxLabelSetTexture_(&label, reinterpret_cast<RuxOpenGlLabelTexture*>(0x10));
        RuxLabel copy;
        ASSERT_TRUE(RuxLabelConstructCopy(&copy, &label));
        EXPECT_TRUE(RuxLabelEqual(&copy, &label));
        // The drawing code depends on this: a copied label must lead to the same texture record,
        // or it would upload its picture again.
        EXPECT_EQ(RuxLabelGetTexture_(&copy), RuxLabelGetTexture_(&label));
        EXPECT_EQ(RuxDataBufferGetDataConst(&copy.picture)[7], 8);
        RuxLabel other;
        RuxLabelConstruct(&other, 0, 0, 1, 1, allocator.get());
        // Assigns over a label with other values, so equality below shows that the old ones were
        // replaced.
        ASSERT_TRUE(RuxLabelAssign(&other, &label));
        EXPECT_TRUE(RuxLabelEqual(&other, &label));
        EXPECT_EQ(RuxLabelGetWidth(&other), 30);
        RuxLabelClearTexts(&other);
        // Clearing one label's texts must make the two differ, which shows that the assigned label
        // has texts of its own.
        EXPECT_FALSE(RuxLabelEqual(&other, &label));
        for (auto& r : runs) RuxTextDestruct(&r);
        RuxLabelDestruct(&other);
        RuxLabelDestruct(&copy);
        RuxLabelDestruct(&label);
    }
    // Counted after all labels and runs are destructed, so blocks left by the failed SetImage or
    // the replaced texts would show here.
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    RuxFontUninitialize();
    RuxOsUninitialize();
}
}  // namespace
