// Text items and shapes read back: where the background lands for taller and wider texts and the
// three alignments, the gradient, the four blended passes, items that cannot draw; the
// rectangle's frame and the contains tests of polygons and meshes.

#include "RuxSceneText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "RuxSceneShape.h"
#include "RuxSceneTesting.h"
#include "RuxTestAllocator.h"

namespace
{
// Puts one text item, without runs, into the scene's wall before each test. The built flags record
// how far SetUp came, since a failed ASSERT leaves it early and TearDown still runs.
class RuxSceneTextTest : public RuxSceneTest
{
protected:
    void SetUp() override
    {
        RuxSceneTest::SetUp();
        ASSERT_TRUE(Build());
        PixelView();
        ASSERT_TRUE(RuxSceneTextConstruct(&text_, RuxMallocAllocatorGetDefault()));
        textBuilt_ = true;
        ASSERT_TRUE(RuxSceneGroupAdd(&wall_, &text_.item));
    }
    void TearDown() override
    {
        if (textBuilt_)
        {
            // The item leaves the group before it is destroyed, so the group never holds a dead
            // item while the view and the scene are taken down.
            if (wallBuilt_)
                RuxSceneGroupRemove(&wall_, &text_.item);
            RuxSceneTextDestruct(&text_);
        }
        DestroyView();
        // False when a test has already destroyed the scene itself, as the one with the failing
        // allocator does.
        if (sceneBuilt_)
        {
            RuxSceneDestruct(&scene_);
            sceneBuilt_ = false;
        }
        RuxSceneTest::TearDown();
    }
    // Replaces the item's runs with a single one in the built-in font. Going through SetTexts also
    // clears fontFailed, which the test of the missing font counts on.
    void SetRun(const char* utf8, RuxColor color, uint8_t alpha)
    {
        RuxText run;
        RuxTextConstruct(&run, utf8, nullptr, &color, RuxMallocAllocatorGetDefault());
        RuxTextSetAlpha(&run, alpha);
        ASSERT_TRUE(RuxSceneTextSetTexts(&text_, &run, 1));
        // The local run ends here, so the item has to hold a copy of its own by now.
        RuxTextDestruct(&run);
    }
    // The extent of the red pixels along row y and column x.
    void RedSpan(const std::vector<uint8_t>& px, int y, int x, int* left, int* right, int* bottom,
                 int* top)
    {
        // Finds the first and last red pixel, both inclusive, and ignores gaps between them; all
        // four results stay -1 when no red is found.
        auto red = [&](int px_, int py) { return RuxTestNear(At(px, px_, py), {255, 0, 0}, 8); };
        *left = *right = *bottom = *top = -1;
        for (int i = 0; i < int(width_); ++i)
            if (red(i, y))
            {
                if (*left < 0)
                    *left = i;
                *right = i;
            }
        for (int j = 0; j < int(height_); ++j)
            if (red(x, j))
            {
                if (*bottom < 0)
                    *bottom = j;
                *top = j;
            }
    }

    RuxSceneText text_;
    bool textBuilt_ = false;
};

// The box's layout from the built-in font's own numbers, as a reader of the drawing rules would
// compute it.
struct Expected
{
    double left, bottom, right, top;
};

// Works the layout out a second time without calling the item's code, so an error there cannot
// hide in the expected values. s must not be empty, or the starting values of left and right would
// survive, and must be plain ASCII, since each byte is taken as one character code.
Expected Lay(const std::string& s, double x0, double y0, double x1, double y1, int alignment)
{
    RuxFont font;
    RuxFontConstruct(&font, nullptr, 0, RuxMallocAllocatorGetDefault());
    double pen = 0, left = 1e9, right = -1e9;
    for (unsigned char c : s)
    {
        RuxGlyphMetrics m;
        RuxFontGetGlyphMetrics(&font, c, &m);
        // The extent is that of the ink: it runs from the leftmost glyph edge to the rightmost
        // one, not from the first pen position to the last.
        left = std::min(left, pen + m.left);
        right = std::max(right, pen + m.right);
        pen += m.advance;
    }
    const double a = std::max(0.0, double(RuxFontGetAscent(&font)));
    const double d = std::min(0.0, double(RuxFontGetDescent(&font)));
    RuxFontDestruct(&font);
    const double bw = x1 - x0, bh = y1 - y0, m = 0.1 * std::min(bw, bh);
    const double iw = bw - 2 * m, ih = bh - 2 * m, tw = right - left, th = a - d;
    Expected e;
    if (th * iw > tw * ih)
    {
        const double k = ih / th, free = bw - tw * k;
        // For right alignment the two margins cancel out: left is x0 + free - 2m and the width is
        // tw * k + 2m, so the right edge falls on x1.
        e.left = x0 + (alignment == 0 ? free / 2 - m : alignment == 1 ? 0 : free - 2 * m);
        e.bottom = y0;
        e.right = e.left + tw * k + 2 * m;
        e.top = e.bottom + th * k + 2 * m;
    }
    else
    {
        const double k = iw / tw;
        e.left = x0;
        e.bottom = y0 + (bh - th * k) / 2 - m;
        e.right = e.left + tw * k + 2 * m;
        e.top = e.bottom + th * k + 2 * m;
    }
    return e;
}

// Every case uses a 280 x 100 box, which gives a margin of 10 and an inner area of 260 x 80. A
// text narrower than 3.25 times its height is therefore limited by the height and shows the
// alignment; a wider one is limited by the width and fills the box from side to side.
TEST_F(RuxSceneTextTest, TheBackgroundLandsWhereTheLayoutPutsIt)
{
    const struct Case
    {
        const char* text;
        int alignment;
        double x0, y0, x1, y1;
    } cases[] = {
        {"Hi", 0, 20, 100, 300, 200},                                // taller: centred
        {"Hi", 1, 20, 100, 300, 200},                                // at x0
        {"Hi", 2, 20, 100, 300, 200},                                // at x0 + free - 2m
        {"A much longer label for this box", 1, 20, 100, 300, 200},  // wider: centred vertically
    };
    const RuxColor red = {255, 0, 0};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.text) + " alignment " + std::to_string(c.alignment));
        // With alpha 0 the letters leave no holes in the red, so the spans measured below are
        // those of the background alone.
        SetRun(c.text, {0, 0, 255}, 0);  // the text itself stays invisible
        RuxSceneTextSetBackgroundColor(&text_, &red);
        RuxSceneTextSetBackgroundAlpha(&text_, 255);
        RuxSceneTextSetAlignment(&text_, c.alignment);
        RuxSceneTextSetRect(&text_, c.x0, c.y0, c.x1, c.y1, 0);
        Frame();
        const Expected e = Lay(c.text, c.x0, c.y0, c.x1, c.y1, c.alignment);
        int left, right, bottom, top;
        // Scans through the middle of the expected rectangle, where a slightly misplaced
        // background is still crossed.
        RedSpan(Read(), int((e.bottom + e.top) / 2), int((e.left + e.right) / 2), &left, &right,
                &bottom, &top);
        EXPECT_NEAR(e.left, left, 1);
        // Pixel i covers i to i + 1, so the far edge is one past the last red pixel. The tolerance
        // of 1 allows for edges that fall inside a pixel.
        EXPECT_NEAR(e.right, right + 1, 1);
        EXPECT_NEAR(e.bottom, bottom, 1);
        EXPECT_NEAR(e.top, top + 1, 1);
        RuxSceneTextLayout l;
        ASSERT_TRUE(RuxSceneTextGetLayout(&text_, &l));  // the hit test's layout agrees
        // Both sides are plain arithmetic on the same metrics, so only rounding may separate them.
        EXPECT_NEAR(e.left, l.left, 1e-6);
        EXPECT_NEAR(e.top, l.top, 1e-6);
    }
}

RuxTestRgb Rgb(const RuxColor& c)
{
    return {c.red, c.green, c.blue};
}

TEST_F(RuxSceneTextTest, AGradientTakesItsFourCornerColours)
{
    SetRun("Hi", {0, 0, 0}, 0);
    RuxSceneTextSetRect(&text_, 20, 40, 300, 200, 0);
    const RuxColor corners[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    const uint8_t alphas[4] = {255, 255, 255, 255};
    RuxSceneTextSetGradient(&text_, corners, alphas);
    Frame();
    RuxSceneTextLayout l;
    ASSERT_TRUE(RuxSceneTextGetLayout(&text_, &l));
    const auto px = Read();
    // Samples just inside each corner, clear of edge pixels that may be partly covered. The
    // colours have already begun to mix there, hence the tolerance of 12.
    const int x0 = int(l.left) + 1, x1 = int(l.right) - 2, y0 = int(l.bottom) + 1,
              y1 = int(l.top) - 2;
    EXPECT_TRUE(RuxTestNear(At(px, x0, y0), Rgb(corners[0]), 12)) << At(px, x0, y0);
    EXPECT_TRUE(RuxTestNear(At(px, x1, y0), Rgb(corners[1]), 12)) << At(px, x1, y0);
    EXPECT_TRUE(RuxTestNear(At(px, x1, y1), Rgb(corners[2]), 12)) << At(px, x1, y1);
    EXPECT_TRUE(RuxTestNear(At(px, x0, y1), Rgb(corners[3]), 12)) << At(px, x0, y1);
    // Setting a plain background switches it off.
    const RuxColor black = {0, 0, 0};
    // The background alpha is still 0 from construction, so with the gradient off no rectangle is
    // drawn at all and the scene's black shows exactly.
    RuxSceneTextSetBackgroundColor(&text_, &black);
    Frame();
    EXPECT_TRUE(RuxTestNear(At(Read(), x0, y0), {0, 0, 0}, 0));
}

// Holds only on a context with one sample per pixel, because the text is otherwise drawn in a
// single pass at full alpha.
TEST_F(RuxSceneTextTest, FourPassesBlendAQuarterOfTheAlphaEach)
{
    for (int alpha : {255, 128})
    {
        SetRun("IIII", {255, 255, 255}, uint8_t(alpha));
        RuxSceneTextSetRect(&text_, 20, 40, 300, 200, 0);
        Frame();
        const auto px = Read();
        // The stems' exact columns are not worked out; the brightest pixel in the box is taken as
        // one that all four passes cover.
        int brightest = 0;
        for (int y = 40; y < 200; ++y)
            for (int x = 20; x < 300; ++x) brightest = std::max(brightest, At(px, x, y).g);
        // Inside a stem all four passes cover the pixel: 1 - (1 - a)^4 of white over black.
        const double a = ((alpha >> 2) & 63) / 255.0;
        // Alpha 255 gives 63 / 255 per pass and about 173 in the end, not 255; alpha 128 gives 32
        // / 255 and about 106.
        const double expected = 255 * (1 - std::pow(1 - a, 4));
        EXPECT_NEAR(expected, brightest, 4) << alpha;
    }
}

TEST_F(RuxSceneTextTest, NoRunsOrNoOpenGlFontDrawNothingAndAreNotHit)
{
    // An opaque red background makes any drawing visible, so a black centre shows that the whole
    // item was skipped and not just its letters.
    const RuxColor red = {255, 0, 0};
    RuxSceneTextSetBackgroundColor(&text_, &red);
    RuxSceneTextSetBackgroundAlpha(&text_, 255);
    RuxSceneTextSetAlignment(&text_, 0);
    RuxSceneTextSetRect(&text_, 0, 0, 320, 240, 0);
    Frame();
    EXPECT_TRUE(RuxTestNear(At(Read(), 160, 120), {0, 0, 0}, 0));
    EXPECT_FALSE(RuxScenePick(&scene_, 160, 120, nullptr));

    // A scene whose allocator refuses the OpenGL font.
    RuxSceneGroupRemove(&wall_, &text_.item);
    // The text item outlives this scene and joins the next one; only the scene is built on the
    // failing allocator, while the item and its runs stay on the default one.
    DestroyView();
    RuxSceneDestruct(&scene_);
    sceneBuilt_ = false;
    RuxTestAllocator heap;
    ASSERT_TRUE(Build(nullptr, heap.get()));
    PixelView();
    ASSERT_TRUE(RuxSceneGroupAdd(&wall_, &text_.item));
    SetRun("Hi", {255, 255, 255}, 255);
    // Set only after the scene, the view and the group entry exist, so the refusal strikes during
    // the drawing, when the OpenGL font is first asked for.
    heap.failAfter(0);
    Frame();
    heap.failAfter(-1);
    EXPECT_TRUE(RuxTestNear(At(Read(), 160, 120), {0, 0, 0}, 0));
    // The allocator works again by now, so the miss comes from the flag the last drawing left
    // behind.
    EXPECT_FALSE(RuxScenePick(&scene_, 160, 120, nullptr));
    // Once the font can be made, the item draws and is hit again.
    SetRun("Hi", {255, 255, 255}, 255);
    Frame();
    // Expects the red background and not the white of a letter, so the test relies on no stroke of
    // the centred text covering this pixel.
    EXPECT_TRUE(RuxTestNear(At(Read(), 160, 120), {255, 0, 0}, 8));
    EXPECT_TRUE(RuxScenePick(&scene_, 160, 120, nullptr));
    // The scene goes before its allocator.
    RuxSceneGroupRemove(&wall_, &text_.item);
    DestroyView();
    RuxSceneDestruct(&scene_);
    sceneBuilt_ = false;
    // Checks that the scene gave back every block, including those from the drawing that failed.
    EXPECT_EQ(0u, heap.liveBlocks());
}

// The rectangle covers 200 to 300 by 100 to 160 and its border is 8 wide, so the hole runs from
// 208 to 292 by 108 to 152. The yellow samples lie in the four bands, with 207 close to the inner
// edge; the black ones lie in the hole, from 209 on, or just outside at 198 and 161.
TEST_F(RuxSceneTextTest, TheRectangleOutlineIsAFrameInsideIt)
{
    RuxTestDrawItem frame;
    frame.draw = [](RuxScene* scene)
    {
        RuxSceneImpl* impl = RuxSceneGetImpl(scene);
        RuxSceneRectangle r;
        RuxSceneRectangleConstruct(&r, 100, 60, 8);
        RuxSceneImplPushMatrix(impl);
        RuxSceneImplTranslate(impl, 200, 100, 0);
        // The shape's vertices must be bound before the outline is drawn; the colour is set apart
        // from them, since the shape carries none.
        RuxSceneShapeBind(&r.shape, scene);
        const RuxColor yellow = {255, 255, 0};
        RuxSceneImplSetColor(impl, &yellow, 255);
        RuxSceneShapeOutline(&r.shape, scene);
        RuxSceneShapeUnbind(&r.shape, scene);
        RuxSceneImplPopMatrix(impl);
    };
    ASSERT_TRUE(RuxSceneGroupAdd(&wall_, &frame.item));
    Frame();
    const auto px = Read();
    const RuxTestRgb yellow = {255, 255, 0}, black = {0, 0, 0};
    for (auto [x, y] : {std::pair{201, 130}, {207, 130}, {298, 130}, {250, 101}, {250, 158}})
        EXPECT_TRUE(RuxTestNear(yellow, At(px, x, y), 0)) << x << ", " << y;
    for (auto [x, y] : {std::pair{209, 130}, {250, 130}, {290, 130}, {198, 130}, {250, 161}})
        EXPECT_TRUE(RuxTestNear(black, At(px, x, y), 0)) << x << ", " << y;
    RuxSceneGroupRemove(&wall_, &frame.item);
}

// Builds no scene: the contains tests need nothing but the shape's own data.
class RuxSceneShapeTest : public RuxUiTest
{
};

TEST_F(RuxSceneShapeTest, ConvexPolygonAndMeshContains)
{
    const double square[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    RuxScenePolygon polygon;
    ASSERT_TRUE(RuxScenePolygonConstruct(&polygon, square, 4, RuxMallocAllocatorGetDefault()));
    const struct
    {
        double x, y;
        bool inside;
    } points[] = {
        {0.5, 0.5, true},  {0, 0, true},       {1, 1, true},        {0.5, 0, true},  // edges
        {1, 0.3, true},    {0, 0.7, true},     {-0.01, 0.5, false}, {0.5, 1.01, false},
        {1.2, 1.2, false}, {0.5, -0.5, false},
    };
    for (const auto& p : points)
        EXPECT_EQ(p.inside, RuxSceneShapeContains(&polygon.shape, p.x, p.y)) << p.x << ", " << p.y;
    RuxScenePolygonDestruct(&polygon);

    // An L of two quadrilaterals: the notch between them is in neither.
    const double vertices[] = {0, 0, 2, 0, 2, 1, 0, 1, 0, 2, 1, 2, 1, 1};
    // The first polygon spans 0 to 2 by 0 to 1, the second 0 to 1 by 1 to 2, both
    // counter-clockwise. They share vertex 3 at (0, 1), so eight indices need only seven vertices.
    const uint32_t indices[] = {0, 1, 2, 3, 3, 6, 5, 4};
    const uint32_t counts[] = {4, 4};
    RuxSceneMesh mesh;
    ASSERT_TRUE(
        RuxSceneMeshConstruct(&mesh, vertices, indices, counts, 2, RuxMallocAllocatorGetDefault()));
    // The count is not passed in but follows from the largest index, 6, plus one.
    EXPECT_EQ(7u, mesh.vertexCount);
    EXPECT_TRUE(RuxSceneShapeContains(&mesh.shape, 1.5, 0.5));
    EXPECT_TRUE(RuxSceneShapeContains(&mesh.shape, 0.5, 1.5));
    EXPECT_TRUE(RuxSceneShapeContains(&mesh.shape, 1, 1.5));  // on an edge of the second
    // Inside the bounding box of the L but in neither polygon, so a test of the outer bounds alone
    // would fail here.
    EXPECT_FALSE(RuxSceneShapeContains(&mesh.shape, 1.5, 1.5));
    RuxSceneMeshDestruct(&mesh);

    // Triangles by default; an index beyond 16 bits is refused.
    const double tri[] = {0, 0, 1, 0, 0, 1};
    const uint32_t triIndices[] = {0, 1, 2};
    ASSERT_TRUE(
        RuxSceneMeshConstruct(&mesh, tri, triIndices, nullptr, 1, RuxMallocAllocatorGetDefault()));
    EXPECT_TRUE(RuxSceneShapeContains(&mesh.shape, 0.2, 0.2));
    // 0.8 + 0.8 is more than 1, which puts the point beyond the slanted edge; 0.2 + 0.2 is well
    // within it.
    EXPECT_FALSE(RuxSceneShapeContains(&mesh.shape, 0.8, 0.8));
    RuxSceneMeshDestruct(&mesh);
    // 70000 is above 65535, the largest 16-bit index. The array holds just three vertices, so the
    // refusal has to come before any vertex is read by that index.
    const uint32_t wide[] = {0, 1, 70000};
    EXPECT_FALSE(
        RuxSceneMeshConstruct(&mesh, tri, wide, nullptr, 1, RuxMallocAllocatorGetDefault()));
    // The rectangle has no contains test.
    RuxSceneRectangle r;
    RuxSceneRectangleConstruct(&r, 1, 1, 0.1);
    EXPECT_FALSE(RuxSceneShapeHasContains(&r.shape));
}
}  // namespace
