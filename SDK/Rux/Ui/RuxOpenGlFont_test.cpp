// OpenGL glyphs on the test server: display lists below 1.5 (their own CTest entry with
// MESA_GL_VERSION_OVERRIDE=1.4) and buffers from 1.5 on, drawing read back from a window, text
// extents against the font's metrics, and glyphs whose triangles cannot be read.

#define GL_GLEXT_PROTOTYPES 1
#include "RuxOpenGlFont.h"

#include <GL/glext.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RuxFontTesting.h"
#include "RuxLogCapture.h"
#include "RuxMallocAllocator.h"
#include "RuxOpenGlTesting.h"
#include "RuxUiTesting.h"
#include "RuxWindowTestFixture.h"

namespace
{
// Gives each test a mapped window, a current context and a font copied from the process default.
// The flags record how far SetUp came, so TearDown releases only what was built.
class RuxOpenGlFontTest : public RuxUiTest
{
protected:
    void SetUp() override
    {
        RuxUiTest::SetUp();
        // Set once the base SetUp has returned. A derived fixture that skips earlier leaves it
        // false, and TearDown, which still runs after a skip, then does nothing.
        started_ = true;
        ASSERT_TRUE(x_.get());
        ASSERT_TRUE(RuxWindowConstruct(&window_, "Glyphs", kWidth, kHeight, nullptr, nullptr,
                                       RuxMallocAllocatorGetDefault()));
        RuxWindowShow(&window_);
        id_ = static_cast<Window>(window_.windowId.value);
        // Mapping is asynchronous; the window has to be viewable before its pixels can be read
        // back.
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                XWindowAttributes a;
                return XGetWindowAttributes(x_.get(), id_, &a) && a.map_state == IsViewable;
            }));
        ASSERT_TRUE(RuxOpenGlContextConstruct(&context_, &window_.windowId,
                                              RuxMallocAllocatorGetDefault()));
        contextBuilt_ = true;
        ASSERT_TRUE(RuxOpenGlContextMakeCurrent(&context_));
        glViewport(0, 0, kWidth, kHeight);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // One unit is one pixel with the origin at the bottom left, so a glScaled factor is the em
        // size in pixels.
        gluOrtho2D(0, kWidth, 0, kHeight);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        ASSERT_TRUE(
            RuxOpenGlFontConstruct(&font_, &context_, nullptr, RuxMallocAllocatorGetDefault()));
        fontBuilt_ = true;
    }
    void TearDown() override
    {
        if (!started_)
            return;
        // Releases in reverse order of construction: the font borrows the context, and the context
        // was made for the window.
        if (fontBuilt_)
            RuxOpenGlFontDestruct(&font_);
        if (contextBuilt_)
        {
            RuxOpenGlContextReleaseCurrent(&context_);
            RuxOpenGlContextDestruct(&context_);
        }
        if (window_.built)
            RuxWindowDestruct(&window_);
        RuxUiTest::TearDown();
    }
    void Clear()
    {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        // Acts on the model-view matrix, the mode SetUp leaves selected, and so undoes the pen
        // movement of earlier drawing.
        glLoadIdentity();
        glColor3ub(255, 255, 255);
    }
    // Presents what was drawn and reads the window back.
    std::vector<uint8_t> Read()
    {
        // The swap makes the drawing visible to the X read; glFinish and XSync then wait until
        // both GL and the server have handled it. Back buffer contents are undefined after a swap,
        // so each new picture starts with Clear.
        RuxOpenGlContextSwapBuffers(&context_);
        glFinish();
        XSync(x_.get(), False);
        return x_.ReadBgra(id_, kWidth, kHeight);
    }
    static size_t Ink(const std::vector<uint8_t>& bgra)
    {
        size_t n = 0;
        // Adds 1 for each four-byte pixel with a non-zero colour byte; the fourth byte is ignored.
        for (size_t i = 0; i < bgra.size(); i += 4) n += bgra[i] || bgra[i + 1] || bgra[i + 2];
        return n;
    }
    // Reads the expected values from a separate copy of the default font, so they do not pass
    // through the OpenGL code under test.
    static RuxGlyphMetrics Metrics(uint16_t code)
    {
        RuxFont system;
        RuxFontConstruct(&system, nullptr, 0, RuxMallocAllocatorGetDefault());
        RuxGlyphMetrics m;
        RuxFontGetGlyphMetrics(&system, code, &m);
        RuxFontDestruct(&system);
        return m;
    }
    bool DisplayLists() const { return font_.displayListMode; }

    // Both suites: ink of a scaled string stays inside its extent's box (±1 pixel).
    void CheckInkInsideTheExtent()
    {
        // The literal is split because a hex escape takes every hex digit that follows: "\xe9A"
        // would be read as one escape.
        const char text[] =
            "Hg\xe9"
            "A";
        const double scale = 40, x0 = 12, y0 = 30;
        Clear();
        glTranslated(x0, y0, 0);
        glScaled(scale, scale, 1);
        RuxOpenGlFontDrawString(&font_, text);
        const auto pixels = Read();
        RuxOpenGlTextExtent e;
        RuxOpenGlTextExtentConstruct(&e);
        RuxOpenGlTextExtentAddString(&e, &font_, text);
        // Converts em units to window pixels with the transform used for drawing: a left edge of
        // 0.05 becomes 12 + 40 * 0.05 = 14.
        const double left = x0 + scale * e.left, right = x0 + scale * e.right;
        const double bottom = y0 + scale * e.bottom, top = y0 + scale * e.top;
        size_t ink = 0, outside = 0;
        for (int row = 0; row < kHeight; ++row)
            for (int x = 0; x < kWidth; ++x)
            {
                const uint8_t* p = &pixels[(size_t(row) * kWidth + size_t(x)) * 4];
                if (!(p[0] || p[1] || p[2]))
                    continue;
                ++ink;
                // The image starts at the top row while GL counts from the bottom: row 99 is y 0
                // and row 0 is y 99.
                const double y = kHeight - 1 - row;  // GL row of the pixel
                // A pixel covers x to x + 1 and y to y + 1, so its far edge is compared with the
                // left and bottom limits and its near edge with the right and top ones.
                outside += x + 1 < left - 1 || x > right + 1 || y + 1 < bottom - 1 || y > top + 1;
            }
        // Without this, an empty picture would pass the outside check.
        EXPECT_GT(ink, 500u);
        EXPECT_EQ(outside, 0u);
        // The pen moved the model-view origin past the last character.
        GLdouble m[16];
        // The matrix is column-major, so element 12 is the x translation. Each advance was
        // multiplied by the scale before it was added to x0.
        glGetDoublev(GL_MODELVIEW_MATRIX, m);
        EXPECT_NEAR(m[12], x0 + scale * e.penX, 1e-3);
    }

    static constexpr int kWidth = 200;
    static constexpr int kHeight = 100;
    RuxTestXConnection x_;
    RuxWindow window_{};
    Window id_ = 0;
    RuxOpenGlContext context_{};
    RuxOpenGlFont font_{};
    bool started_ = false;
    bool contextBuilt_ = false;
    bool fontBuilt_ = false;
};

// Run with MESA_GL_VERSION_OVERRIDE=1.4 (its own CTest entry).
class RuxOpenGlFontGl14Test : public RuxOpenGlFontTest
{
protected:
    void SetUp() override
    {
        const char* override = std::getenv("MESA_GL_VERSION_OVERRIDE");
        // Skips before the base SetUp runs, so no window or context is created under another
        // version.
        if (!override || std::string(override) != "1.4")
            GTEST_SKIP() << "needs MESA_GL_VERSION_OVERRIDE=1.4";
        RuxOpenGlFontTest::SetUp();
    }
};

TEST_F(RuxOpenGlFontTest, CharactersAreBuffersBuiltOnce)
{
    // Holds only when the suite runs without the 1.4 override.
    ASSERT_FALSE(DisplayLists());
    RuxOpenGlCharacter* a = RuxOpenGlFontGetCharacter(&font_, 'A');
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(glIsBuffer(a->buffer));
    EXPECT_EQ(a->coordinateCount, RuxFontGetGlyph(RuxOpenGlFontGetFont(&font_), 'A')->geometrySize);
    // The same pointer shows that the second lookup came from the page table.
    EXPECT_EQ(RuxOpenGlFontGetCharacter(&font_, 'A'), a);
    Clear();
    RuxOpenGlFontDrawString(&font_, "AAB");
    RuxOpenGlFontDrawString(&font_, "BA");
    // Five characters were drawn, but only A and B are distinct, and A was already built by the
    // lookup above.
    EXPECT_EQ(font_.builtCount, 2u);
    // A space: no buffer, nothing drawn, the pen moved by its advance.
    RuxOpenGlCharacter* space = RuxOpenGlFontGetCharacter(&font_, ' ');
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->buffer, 0u);
    EXPECT_EQ(space->coordinateCount, 0u);
    Clear();
    glScaled(50, 50, 1);
    RuxOpenGlFontDrawCharacter(&font_, ' ');
    RuxOpenGlFontDrawCharacter(&font_, ' ');
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    // Two advances at scale 50 make 100 times the advance.
    EXPECT_FLOAT_EQ(m[12], 100 * Metrics(' ').advance);
    EXPECT_EQ(Ink(Read()), 0u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(RuxOpenGlFontGl14Test, CharactersAreDisplayLists)
{
    ASSERT_TRUE(DisplayLists());
    // Covers an ordinary glyph, a blank one and a code on another page: 'A' and the space are on
    // page 0, 0x0416 is on page 8.
    for (uint16_t code : {uint16_t('A'), uint16_t(' '), uint16_t(0x0416)})
    {
        RuxOpenGlCharacter* c = RuxOpenGlFontGetCharacter(&font_, code);
        ASSERT_NE(c, nullptr) << code;
        // The space has a list as well, since the list carries its advance.
        EXPECT_TRUE(glIsList(c->displayList)) << code;
        EXPECT_EQ(c->buffer, 0u) << code;
    }
    // A list holds the pen's move too.
    Clear();
    glScaled(10, 10, 1);
    const uint16_t text[] = {0x416, ' ', 'A', 0};
    RuxOpenGlFontDrawWideString(&font_, text);
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    EXPECT_NEAR(m[12], 10 * (Metrics(0x416).advance + Metrics(' ').advance + Metrics('A').advance),
                1e-4);
    // Drawing the string reused the three lists built in the loop.
    EXPECT_EQ(font_.builtCount, 3u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(RuxOpenGlFontTest, ByteE9DrawsTheCodeE9)
{
    // Draws each variant under the same transform, so whole window images can be compared byte for
    // byte.
    auto draw = [&](auto call)
    {
        Clear();
        glTranslated(20, 20, 0);
        glScaled(60, 60, 1);
        call();
        return Read();
    };
    // Fails if the byte is sign-extended on its way to a character code.
    const auto byString = draw([&] { RuxOpenGlFontDrawString(&font_, "\xe9"); });
    const auto byChar = draw([&] { RuxOpenGlFontDrawChar(&font_, 0xE9); });
    const auto byCode = draw([&] { RuxOpenGlFontDrawCharacter(&font_, 0x00E9); });
    const auto plainE = draw([&] { RuxOpenGlFontDrawCharacter(&font_, 'e'); });
    EXPECT_GT(Ink(byString), 200u);
    EXPECT_EQ(byString, byChar);
    EXPECT_EQ(byString, byCode);
    EXPECT_NE(byString, plainE);  // the accent is there
}

TEST_F(RuxOpenGlFontTest, ExtentsFollowTheGlyphBoxesAndAdvances)
{
    const RuxGlyphMetrics a = Metrics('A');
    RuxOpenGlTextExtent e;
    RuxOpenGlTextExtentConstruct(&e);
    // An empty string must leave the extent untouched, including its empty flag.
    RuxOpenGlTextExtentAddString(&e, &font_, "");
    EXPECT_TRUE(e.empty);
    EXPECT_EQ(RuxOpenGlTextExtentGetPenX(&e), 0);
    RuxOpenGlTextExtentAddChar(&e, &font_, 'A');
    EXPECT_FALSE(e.empty);
    EXPECT_FLOAT_EQ(RuxOpenGlTextExtentGetLeft(&e), a.left);
    EXPECT_FLOAT_EQ(RuxOpenGlTextExtentGetWidth(&e), a.right - a.left);
    EXPECT_FLOAT_EQ(RuxOpenGlTextExtentGetBottom(&e), a.bottom);
    EXPECT_FLOAT_EQ(RuxOpenGlTextExtentGetHeight(&e), a.top - a.bottom);
    EXPECT_FLOAT_EQ(RuxOpenGlTextExtentGetPenX(&e), a.advance);
    RuxOpenGlTextExtentAddChar(&e, &font_, 'A');
    // The second box is shifted by one advance, so the right edge is not simply twice the glyph's.
    EXPECT_FLOAT_EQ(e.right, a.right + a.advance);
    EXPECT_FLOAT_EQ(RuxOpenGlTextExtentGetPenX(&e), 2 * a.advance);
    EXPECT_EQ(RuxOpenGlTextExtentGetPenY(&e), 0);
    // The wide and 8-bit forms measure alike; a blank glyph counts with its box at the pen.
    RuxOpenGlTextExtent narrow, wide;
    RuxOpenGlTextExtentConstruct(&narrow);
    RuxOpenGlTextExtentConstruct(&wide);
    RuxOpenGlTextExtentAddString(&narrow, &font_, "g \xe9");
    const uint16_t text[] = {'g', ' ', 0xE9, 0};
    RuxOpenGlTextExtentAddWideString(&wide, &font_, text);
    EXPECT_EQ(narrow.left, wide.left);
    EXPECT_EQ(narrow.right, wide.right);
    EXPECT_EQ(narrow.bottom, wide.bottom);
    EXPECT_EQ(narrow.top, wide.top);
    EXPECT_EQ(narrow.penX, wide.penX);
    // The g reaches lowest of the three characters, so it alone sets the bottom.
    EXPECT_FLOAT_EQ(narrow.bottom, Metrics('g').bottom);
    RuxOpenGlTextExtent blank;
    RuxOpenGlTextExtentConstruct(&blank);
    RuxOpenGlTextExtentAddChar(&blank, &font_, ' ');
    // The space has a box without width, yet its advance still moves the pen.
    EXPECT_EQ(RuxOpenGlTextExtentGetWidth(&blank), 0);
    EXPECT_FLOAT_EQ(RuxOpenGlTextExtentGetPenX(&blank), Metrics(' ').advance);
    RuxOpenGlTextExtentDestruct(&blank);
    RuxOpenGlTextExtentDestruct(&e);
    // The default font's own glyphs decide what can be rendered.
    EXPECT_TRUE(RuxOpenGlCanRenderText("Zo\xc3\xab \xd0\x96"));
    // Valid UTF-8 for U+65E5, which the default font has no glyph for.
    EXPECT_FALSE(RuxOpenGlCanRenderText("\xe6\x97\xa5"));
    // The byte 0xFF cannot occur in valid UTF-8.
    EXPECT_FALSE(RuxOpenGlCanRenderText("\xff"));
    const uint16_t cyrillic[] = {0x416, 0x410, 0};
    // The first code has a glyph and the second has none; one missing glyph is enough for a false
    // result.
    const uint16_t beyond[] = {0x41, 0x500, 0};
    EXPECT_TRUE(RuxOpenGlCanRenderWideText(cyrillic));
    EXPECT_FALSE(RuxOpenGlCanRenderWideText(beyond));
}

TEST_F(RuxOpenGlFontTest, InkStaysInsideTheExtent)
{
    CheckInkInsideTheExtent();
}

// Repeats the check with display lists, where the pen movement comes from inside each list.
TEST_F(RuxOpenGlFontGl14Test, InkStaysInsideTheExtent)
{
    CheckInkInsideTheExtent();
}

// Covers a failed build: one log entry, no pen movement, and a retry on the next lookup.
TEST_F(RuxOpenGlFontTest, UnreadableTrianglesLogOnceAndTheCharacterIsSkipped)
{
    RuxTestTempDir dir;
    RuxTestNbfWriter w;
    w.missing = {0, 0, 1000, 1000, 1200, {0, 0, 255, 0, 0, 255}};
    w.glyphs['A'] = {0, 0, 2000, 2000, 2400, {0, 0, 255, 0, 0, 255}};
    // Twelve bytes are six vertices, or two triangles; A has six bytes, or one triangle.
    w.glyphs['B'] = {0, 0, 2000, 2000, 2400, {0, 0, 255, 0, 0, 255, 255, 0, 255, 255, 0, 255}};
    const std::string path = dir.File("cut.nbf");
    // Leaves the last three bytes off the file, which cuts into B's triangles while A's stay
    // readable.
    ASSERT_TRUE(w.Write(path, static_cast<long>(w.Build().size()) - 3));
    RuxFont cut;
    ASSERT_TRUE(RuxFontConstruct(&cut, path.c_str(), 0, RuxMallocAllocatorGetDefault()));
    RuxOpenGlFont glFont;
    ASSERT_TRUE(RuxOpenGlFontConstruct(&glFont, &context_, &cut, RuxMallocAllocatorGetDefault()));
    // The OpenGL font made its own copy, so it must keep working after this one is gone.
    RuxFontDestruct(&cut);
    LogCapture log("error");
    RuxOpenGlTextExtent e;
    RuxOpenGlTextExtentConstruct(&e);
    RuxOpenGlTextExtentAddString(&e, &glFont, "AB");
    // Only A's advance counts, in 4096ths of an em; with B included the pen would be at 4800 /
    // 4096.
    EXPECT_FLOAT_EQ(RuxOpenGlTextExtentGetPenX(&e), 2400 / 4096.0f);  // B skipped
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Error reading font file: " + path), 1u);
    // Tried again later: now without triangles, and no further error.
    RuxOpenGlCharacter* b = RuxOpenGlFontGetCharacter(&glFont, 'B');
    // The failed build left the slot null, so this lookup builds B afresh and now succeeds with a
    // blank glyph.
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->coordinateCount, 0u);
    EXPECT_EQ(b->buffer, 0u);
    Clear();
    // Both draws find the stored blank character, so the error count stays at one.
    RuxOpenGlFontDrawString(&glFont, "BB");
    EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR), 1u);
    RuxOpenGlFontDestruct(&glFont);
}
}  // namespace
