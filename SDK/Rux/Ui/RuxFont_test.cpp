// Font files written by the test's own "NBF!" writer and by the generator from DejaVu Sans, the
// built-in "System" font against its code list and fontTools' outlines, the default font and
// handles across threads.

#include "RuxFont.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <sstream>
#include <thread>
#include <vector>

#include "RuxFontTesting.h"
#include "RuxLogCapture.h"
#include "RuxMallocAllocator.h"
#include "RuxOs.h"
#include "RuxTestAllocator.h"
#include "RuxText.h"
#include "RuxUri.h"

namespace
{
// Holds what the tests share: a started OS and font module, a directory for the font files and an
// allocator whose live blocks are counted. Tests pass that allocator to each font they construct,
// so a live count of 0 after the last handle is destroyed shows that the font gave back what it
// took.
class RuxFontTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The font module starts after the OS module and ends before it in TearDown. Until a test
        // calls RuxFontSetDefault, the default font started here is the empty one, so a null file
        // name gives the built-in font.
        ASSERT_TRUE(RuxOsInitialize());
        ASSERT_TRUE(RuxFontInitialize());
    }
    void TearDown() override
    {
        RuxFontUninitialize();
        RuxOsUninitialize();
    }
    // A writer with a missing glyph and glyphs at 0x41 (one triangle), 0x20 (none) and 0x1041.
    static RuxTestNbfWriter Sample()
    {
        // Box edges and advances are whole numbers in 4096ths of an em, in the order left, bottom,
        // right, top, advance, followed by the triangle bytes. The advance 2800 of 0x41 therefore
        // loads as 2800 / 4096 = 0.68359375.
        RuxTestNbfWriter w;
        w.missing = {100, 0, 1000, 2000, 1200, {0, 0, 255, 0, 0, 255}};
        w.glyphs[0x41] = {40, 0, 2700, 2900, 2800, {0, 0, 255, 0, 128, 255}};
        w.glyphs[0x20] = {0, 0, 0, 0, 1300, {}};
        // Twelve different bytes make two triangles, so a byte that is lost, repeated or out of
        // order shows in a comparison. The negative left and bottom check that the metrics are
        // read as signed numbers.
        w.glyphs[0x1041] = {-200, -400, 3000, 3100, 3300, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
        return w;
    }
    RuxTestTempDir dir_;
    RuxTestAllocator allocator_;
};

// Turns the writer's units into the em units that a loaded font answers: F(2048) is 0.5 and
// F(-845) is about -0.2063.
float F(int v)
{
    return static_cast<float>(v) / 4096.0f;
}

// Each broken file must make the load answer null, leave no block allocated and log nothing from
// the font code. A sound file is loaded at the end, to show that the refusals come from the damage
// and not from the writer.
TEST_F(RuxFontTest, BrokenFilesAnswerNullAndTheFontCodeLogsNothing)
{
    struct Case
    {
        const char* what;
        RuxTestNbfWriter writer;
        long size;  // -1: whole
        bool write;
    };
    RuxTestNbfWriter badMagic = Sample();
    // Just the fourth character differs, so a check that compared fewer than four bytes of the
    // magic would let this file through.
    badMagic.magic[3] = '?';
    RuxTestNbfWriter version2 = Sample();
    version2.version = 2;
    const Case cases[] = {
        {"wrong magic", badMagic, -1, true},      {"version 2", version2, -1, true},
        {"truncated header", Sample(), 10, true}, {"truncated page table", Sample(), 400, true},
        {"missing file", Sample(), -1, false},
    };
    for (const Case& c : cases)
    {
        // The path is built from the case's label, so no case finds a file left by an earlier one.
        // That matters for the missing file, which must not exist.
        const std::string path = dir_.File(std::string(c.what) + ".nbf");
        if (c.write)
        {
            ASSERT_TRUE(c.writer.Write(path, c.size));
        }
        // A new capture per case keeps the counts apart. The level is debug, so that messages of
        // low severity are seen as well.
        LogCapture log("debug");
        RuxFont font;
        EXPECT_EQ(RuxFontConstruct(&font, path.c_str(), 0, allocator_.get()), nullptr) << c.what;
        // The handle is destroyed even though the load failed, and the live blocks are counted
        // after that. The load has to leave it empty for this to work.
        RuxFontDestruct(&font);
        EXPECT_EQ(allocator_.liveBlocks(), 0u) << c.what;
        // The file layer reports the missing file itself; nothing else is logged.
        EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR) > 0, !c.write) << c.what;
        // The missing file is left out of these checks, because the file layer reports it and just
        // its error is expected above.
        for (uint32_t level : {RUX_LOG_ERROR, RUX_LOG_WARNING, RUX_LOG_INFO, RUX_LOG_DEBUG})
        {
            if (c.write)
            {
                EXPECT_EQ(log.CountLevel(level), 0u) << c.what << " " << level;
            }
        }
    }
    // The well-formed sample loads.
    ASSERT_TRUE(Sample().Write(dir_.File("good.nbf")));
    RuxFont font;
    ASSERT_TRUE(RuxFontConstruct(&font, dir_.File("good.nbf").c_str(), 0, allocator_.get()));
    EXPECT_STREQ(RuxFontGetName(&font), dir_.File("good.nbf").c_str());
    // Sample() sets neither ascent nor descent, so 3450 and -845 are the writer's own values.
    EXPECT_FLOAT_EQ(RuxFontGetAscent(&font), F(3450));
    EXPECT_FLOAT_EQ(RuxFontGetDescent(&font), F(-845));
    RuxFontDestruct(&font);
    EXPECT_EQ(allocator_.liveBlocks(), 0u);
}

// Follows codes to their records in both directions: present ones, one without triangles, and ones
// that fall back to the missing glyph. It looks into the implementation, because the public
// lookups can't tell an absent page from an empty slot.
TEST_F(RuxFontTest, PagesSlotsBlankGlyphsAndTheMissingGlyph)
{
    ASSERT_TRUE(Sample().Write(dir_.File("f.nbf")));
    RuxFont font;
    ASSERT_TRUE(RuxFontConstruct(&font, dir_.File("f.nbf").c_str(), 0, allocator_.get()));
    const RuxFontImpl* impl = RuxSharedPtr_RuxFontImplGet(&font.impl);
    // 0x0041 and 0x1041: pages 0 and 32, both slot 65, each its own record.
    ASSERT_NE(impl->pages[0], nullptr);
    ASSERT_NE(impl->pages[32], nullptr);
    ASSERT_NE(impl->pages[0][65], nullptr);
    ASSERT_NE(impl->pages[32][65], nullptr);
    // Pages without glyphs must stay null. Pages 0 and 32 are the two that the sample fills: 0x20
    // and 0x41 share page 0, and 0x1041 >> 7 is 32.
    for (size_t p = 0; p < RUX_FONT_PAGE_COUNT; ++p)
        EXPECT_EQ(impl->pages[p] != nullptr, p == 0 || p == 32) << p;
    const RuxGlyph* a = RuxFontGetGlyph(&font, 0x41);
    const RuxGlyph* b = RuxFontGetGlyph(&font, 0x1041);
    ASSERT_TRUE(a && b);
    // The addresses are compared, not the contents: a lookup answers the glyph inside the font's
    // own record, which is why the pointer lives as long as the font.
    EXPECT_EQ(a, &impl->pages[0][65]->glyph);
    EXPECT_EQ(b, &impl->pages[32][65]->glyph);
    EXPECT_FLOAT_EQ(a->advance, F(2800));
    EXPECT_FLOAT_EQ(b->left, F(-200));
    EXPECT_FLOAT_EQ(b->bottom, F(-400));
    // The size has to be right before twelve bytes are read through the pointer, so a mismatch
    // ends the test here.
    ASSERT_EQ(b->geometrySize, 12u);
    EXPECT_EQ(std::vector<uint8_t>(b->geometry, b->geometry + 12),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    // A blank glyph: no triangles, its own advance.
    const RuxGlyph* space = RuxFontGetGlyph(&font, 0x20);
    ASSERT_TRUE(space);
    EXPECT_EQ(space->geometrySize, 0u);
    EXPECT_EQ(space->geometry, nullptr);
    EXPECT_FLOAT_EQ(space->advance, F(1300));
    // A code counts as present because it has a record, whether or not it has triangles. Otherwise
    // texts with spaces would be reported as not covered.
    EXPECT_TRUE(RuxFontHasGlyph(&font, 0x20));
    // Codes on an absent page, or in an empty slot of a present one: the missing glyph.
    for (uint16_t code : {0x0080, 0x4000, 0xFFFF, 0x0042, 0x1040})
    {
        // The codes split as follows: 0x0080 is page 1 slot 0, 0x4000 page 128 slot 0 and 0xFFFF
        // page 511 slot 127, all on absent pages. 0x0042 is page 0 slot 66 and 0x1040 page 32 slot
        // 64, empty slots right beside filled ones.
        EXPECT_FALSE(RuxFontHasGlyph(&font, code)) << code;
        const RuxGlyph* missing = RuxFontGetGlyph(&font, code);
        ASSERT_EQ(missing, &impl->missingGlyph) << code;
        EXPECT_EQ(missing->geometrySize, 6u);
        RuxGlyphMetrics m;
        RuxFontGetGlyphMetrics(&font, code, &m);
        EXPECT_FLOAT_EQ(m.advance, F(1200));
        EXPECT_FLOAT_EQ(m.top, F(2000));
    }
    // Texts of present codes only.
    EXPECT_TRUE(RuxFontHasGlyphsUtf8(&font, "A A"));
    EXPECT_TRUE(RuxFontHasGlyphsUtf8(&font, ""));
    // The three bytes carry the bits 1, 000001 and 000001, which give 0x1000 + 0x40 + 1 = 0x1041.
    // A decoder that took bytes for codes would look up 0xE1 and 0x81, which the sample lacks.
    EXPECT_TRUE(RuxFontHasGlyphsUtf8(&font, "\xe1\x81\x81"));  // U+1041
    EXPECT_FALSE(RuxFontHasGlyphsUtf8(&font, "AB"));
    // The byte 0xFF never occurs in UTF-8. The A before it has a glyph, so the false answer comes
    // from the bad byte.
    EXPECT_FALSE(RuxFontHasGlyphsUtf8(&font, "A\xff"));
    // The closing 0 ends the text and is not looked up as a code; the sample has no glyph for 0,
    // so looking it up would make the answer false.
    const uint16_t wide[] = {0x41, 0x1041, 0x20, 0};
    const uint16_t wideMissing[] = {0x41, 0x42, 0};
    EXPECT_TRUE(RuxFontHasGlyphsWide(&font, wide));
    EXPECT_FALSE(RuxFontHasGlyphsWide(&font, wideMissing));
    RuxFontDestruct(&font);
    EXPECT_EQ(allocator_.liveBlocks(), 0u);
}

// Separates loading from the later read of triangles: a file whose end is missing still loads, and
// the damage shows when the affected glyph is first looked up.
TEST_F(RuxFontTest, PendingTrianglesAreReadOnceAndACutFileFailsOnce)
{
    // The file cut inside the triangles of 0x1041, the last record.
    const RuxTestNbfWriter w = Sample();
    // 0x1041 has 12 triangle bytes at the end of the file. Cutting 5 leaves 7, so its metrics and
    // triangle count can be read while the triangles come up short.
    const long cut = static_cast<long>(w.Build().size()) - 5;
    ASSERT_TRUE(w.Write(dir_.File("cut.nbf"), cut));
    RuxFont font;
    ASSERT_TRUE(RuxFontConstruct(&font, dir_.File("cut.nbf").c_str(), 0, allocator_.get()));
    EXPECT_TRUE(RuxFontHasGlyph(&font, 0x1041));
    // Counted after the load and before the lookup, so that the comparison below covers just the
    // buffer for the triangles.
    const size_t blocks = allocator_.liveBlocks();
    EXPECT_EQ(RuxFontGetGlyph(&font, 0x1041), nullptr);
    EXPECT_EQ(allocator_.liveBlocks(), blocks);  // the short read gave its buffer back
    const RuxGlyph* later = RuxFontGetGlyph(&font, 0x1041);
    // The first lookup answered null, but the failed read is not tried again. The glyph now comes
    // back with its metrics and no triangles, so a text can still be laid out with its advance.
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->geometrySize, 0u);
    EXPECT_FLOAT_EQ(later->advance, F(3300));
    // An ordinary glyph before the cut reads; once read, a second lookup reads nothing: the file
    // is emptied under the open font, and the glyph still answers the same bytes.
    const RuxGlyph* a = RuxFontGetGlyph(&font, 0x41);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->geometrySize, 6u);
    // The address is kept as well as the bytes, so a second read into a new buffer would be
    // noticed even if its contents were the same.
    const uint8_t* bytes = a->geometry;
    ASSERT_EQ(truncate(dir_.File("cut.nbf").c_str(), 0), 0);
    const RuxGlyph* again = RuxFontGetGlyph(&font, 0x41);
    EXPECT_EQ(again, a);
    EXPECT_EQ(again->geometry, bytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6),
              (std::vector<uint8_t>{0, 0, 255, 0, 128, 255}));
    RuxFontDestruct(&font);
    EXPECT_EQ(allocator_.liveBlocks(), 0u);
}

// Lets the load fail at one allocation after another, with k going up by one per round. The first
// k that the load no longer reaches lets it succeed and ends the loop, so the failure has then
// been tried at each point.
TEST_F(RuxFontTest, EveryAllocationFailureUndoesTheLoad)
{
    ASSERT_TRUE(Sample().Write(dir_.File("f.nbf")));
    bool loaded = false;
    // The bound of 64 keeps the loop finite if no round ever succeeds. The check after the loop
    // fails in that case, and also if the sample comes to need more allocations than this.
    for (long k = 1; !loaded && k < 64; ++k)
    {
        allocator_.failOnce(k);
        RuxFont font;
        loaded = RuxFontConstruct(&font, dir_.File("f.nbf").c_str(), 0, allocator_.get());
        // Runs after a failed load as well as after the successful one. A load that freed
        // something and left it in the handle would show up as a bad free, and one that forgot
        // something as a live block.
        RuxFontDestruct(&font);
        EXPECT_EQ(allocator_.liveBlocks(), 0u) << k;
        EXPECT_EQ(allocator_.badFrees(), 0u) << k;
    }
    EXPECT_TRUE(loaded);
}

// Checks the generated file against two references: fontTools for the metrics of one letter, and
// the built-in table for each code below 1280.
TEST_F(RuxFontTest, GeneratedDejaVuFileAgreesWithFontTools)
{
    const std::string path = dir_.File("dejavu.nbf");
    ASSERT_TRUE(RuxTestWriteDejaVuNbf(path));
    const std::string values = RuxTestFontTools(
        "g = font['glyf']['A']\n"
        "print(g.xMin, g.yMin, g.xMax, g.yMax, font['hmtx']['A'][0], font['head'].unitsPerEm)\n");
    std::istringstream in(values);
    // upm is last in the output and is the one value set beforehand. If the script prints nothing
    // or stops early, upm stays 0 and the check below fails before anything is divided by it.
    double left, bottom, right, top, advance, upm = 0;
    in >> left >> bottom >> right >> top >> advance >> upm;
    ASSERT_GT(upm, 0) << values;
    RuxFont font;
    ASSERT_TRUE(RuxFontConstruct(&font, path.c_str(), 0, allocator_.get()));
    const RuxGlyph* a = RuxFontGetGlyph(&font, 'A');
    ASSERT_NE(a, nullptr);
    // The file holds metrics in 4096ths of an em, so a value may be off by rounding. One such unit
    // is allowed.
    EXPECT_NEAR(a->left, left / upm, 1.0 / 4096);
    EXPECT_NEAR(a->bottom, bottom / upm, 1.0 / 4096);
    EXPECT_NEAR(a->right, right / upm, 1.0 / 4096);
    EXPECT_NEAR(a->top, top / upm, 1.0 / 4096);
    EXPECT_NEAR(a->advance, advance / upm, 1.0 / 4096);
    EXPECT_GT(a->geometrySize, 0u);
    // The file holds what the built-in table holds.
    RuxFont system;
    RuxFontConstruct(&system, nullptr, 0, allocator_.get());
    for (uint16_t code = 0; code < RUX_FONT_SYSTEM_CODES; ++code)
    {
        // Presence has to agree first. For a code that both fonts lack, the lookups answer their
        // missing glyphs, so the comparisons below then cover those too.
        ASSERT_EQ(RuxFontHasGlyph(&font, code), RuxFontHasGlyph(&system, code)) << code;
        const RuxGlyph* f = RuxFontGetGlyph(&font, code);
        const RuxGlyph* s = RuxFontGetGlyph(&system, code);
        ASSERT_TRUE(f && s);
        EXPECT_EQ(f->advance, s->advance) << code;
        ASSERT_EQ(f->geometrySize, s->geometrySize) << code;
        // A glyph without triangles has a null geometry pointer, which must not be handed to
        // memcmp.
        if (f->geometrySize)
        {
            EXPECT_EQ(std::memcmp(f->geometry, s->geometry, f->geometrySize), 0) << code;
        }
    }
    RuxFontDestruct(&system);
    RuxFontDestruct(&font);
}

// The code list of the built-in font, typed here from its definition.
bool Listed(uint32_t c)
{
    // Both ends of a range belong to it, and a single code is written as a range with equal ends.
    // 0x007E is listed, while 0x007F falls between the first two ranges and is not. The sizes add
    // up to the 542 codes that the test below expects.
    static const uint32_t ranges[][2] = {
        {0x0020, 0x007E}, {0x00A0, 0x017F}, {0x0192, 0x0192}, {0x01A0, 0x01A1}, {0x01AF, 0x01B0},
        {0x01CE, 0x01CE}, {0x01D0, 0x01D0}, {0x01D2, 0x01D2}, {0x01D4, 0x01D4}, {0x01D6, 0x01D6},
        {0x01D8, 0x01D8}, {0x01DA, 0x01DA}, {0x01DC, 0x01DC}, {0x01FA, 0x01FF}, {0x02C6, 0x02C7},
        {0x02C9, 0x02C9}, {0x02D8, 0x02DD}, {0x0300, 0x0301}, {0x0303, 0x0303}, {0x0309, 0x0309},
        {0x0323, 0x0323}, {0x0384, 0x038A}, {0x038C, 0x038C}, {0x038E, 0x03A1}, {0x03A3, 0x03CE},
        {0x0401, 0x040C}, {0x040E, 0x044F}, {0x0451, 0x045C}, {0x045E, 0x045F}, {0x0490, 0x0493},
        {0x0496, 0x0497}, {0x049A, 0x049D}, {0x04A2, 0x04A3}, {0x04AE, 0x04B3}, {0x04B8, 0x04BB},
        {0x04D8, 0x04D9}, {0x04E8, 0x04E9}};
    for (const auto& r : ranges)
        if (c >= r[0] && c <= r[1])
            return true;
    return false;
}

// Adds up the triangle areas of a glyph in square em and reports whether the vertices lie in its
// box. Overlapping triangles count twice, so a sum that matches the outline speaks against both
// gaps and overlaps. A glyph without triangles gives 0 and counts as inside.
double TriangleArea(const RuxGlyph* g, bool* insideBox)
{
    double area = 0;
    const double w = g->right - g->left, h = g->top - g->bottom;
    *insideBox = true;
    for (uint32_t i = 0; i + 6 <= g->geometrySize; i += 6)
    {
        double x[3], y[3];
        for (int v = 0; v < 3; ++v)
        {
            // Byte 0 lies on the left edge and byte 255 on the right one; 51 is a fifth of the
            // way, since 51 / 255 = 0.2. Dividing by 256 would keep vertices from ever reaching
            // the right and top edges.
            x[v] = g->left + g->geometry[i + 2 * v] / 255.0 * w;
            y[v] = g->bottom + g->geometry[i + 2 * v + 1] / 255.0 * h;
            *insideBox = *insideBox && x[v] >= g->left - 1e-6 && x[v] <= g->right + 1e-6 &&
                         y[v] >= g->bottom - 1e-6 && y[v] <= g->top + 1e-6;
        }
        // Half the absolute cross product of two sides, so the order of the vertices does not
        // matter. For (0, 0), (w, 0), (0, h) it gives w x h / 2.
        area += std::fabs((x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0])) / 2;
    }
    return area;
}

// Compares the compiled-in table with sources outside it: the typed code list for presence, a
// computed frame for the missing glyph, and fontTools for areas and boxes.
TEST_F(RuxFontTest, BuiltInFontHasTheListedCodesAndTheirOutlines)
{
    RuxFont font;
    ASSERT_TRUE(RuxFontConstruct(&font, nullptr, 0, allocator_.get()));
    EXPECT_STREQ(RuxFontGetName(&font), "System");
    EXPECT_FLOAT_EQ(RuxFontGetAscent(&font), 0.842285f);
    EXPECT_FLOAT_EQ(RuxFontGetDescent(&font), -0.206299f);
    size_t present = 0;
    for (uint32_t code = 0; code < RUX_FONT_SYSTEM_CODES; ++code)
    {
        EXPECT_EQ(RuxFontHasGlyph(&font, static_cast<uint16_t>(code)), Listed(code)) << code;
        // Counts the typed list, not the font. The check above ties the two together, and the
        // total of 542 then guards the list itself against a slip.
        present += Listed(code);
    }
    EXPECT_EQ(present, 542u);
    EXPECT_TRUE(RuxFontHasGlyph(&font, 0x0410));
    // 0x0500 is 1280, the first code past the table of 1280 entries, so the lookup has to check
    // the range before it indexes.
    EXPECT_FALSE(RuxFontHasGlyph(&font, 0x0500));
    for (uint32_t code : {1280u, 1281u, 0x4E00u, 0xFFFFu})
    {
        EXPECT_FALSE(RuxFontHasGlyph(&font, static_cast<uint16_t>(code)));
        EXPECT_EQ(RuxFontGetGlyph(&font, static_cast<uint16_t>(code)),
                  &g_ruxFontSystemMissingGlyph);
    }
    EXPECT_EQ(RuxFontGetGlyph(&font, 0x0500), &g_ruxFontSystemMissingGlyph);

    // The missing glyph: its box and advance, and 8 triangles covering the frame between the box
    // and the inner box (bytes 32..223 by 18..237).
    const RuxGlyph& m = g_ruxFontSystemMissingGlyph;
    EXPECT_FLOAT_EQ(m.left, F(332));
    EXPECT_FLOAT_EQ(m.bottom, 0);
    EXPECT_FLOAT_EQ(m.right, F(1778));
    EXPECT_FLOAT_EQ(m.top, F(2512));
    EXPECT_FLOAT_EQ(m.advance, F(2112));
    EXPECT_EQ(m.geometrySize, 48u);
    bool inside = false;
    const double w = m.right - m.left, h = m.top - m.bottom;
    // The inner box is 223 - 32 = 191 by 237 - 18 = 219 steps out of 255. The whole box is about
    // 0.2165 square em and the hole takes 64.3 % of it, which leaves about 0.0772 for the frame.
    const double frame = w * h - (191 / 255.0 * w) * (219 / 255.0 * h);
    EXPECT_NEAR(TriangleArea(&m, &inside), frame, 1e-9);
    EXPECT_TRUE(inside);

    // Every present glyph: its triangles cover the outline area fontTools' area pen gives (within
    // 3 %), inside the glyph's box, which is fontTools' box.
    const std::string areas = RuxTestFontTools(
        "from fontTools.pens.areaPen import AreaPen\n"
        "glyphs = font.getGlyphSet()\n"
        "cmap = font.getBestCmap()\n"
        "upm = font['head'].unitsPerEm\n"
        "for code in range(1280):\n"
        "    if code in cmap:\n"
        "        pen = AreaPen(glyphs)\n"
        "        glyphs[cmap[code]].draw(pen)\n"
        "        g = font['glyf'][cmap[code]]\n"
        "        box = [getattr(g, k, 0) / upm for k in ('xMin', 'yMin', 'xMax', 'yMax')]\n"
        "        print(code, abs(pen.value) / upm / upm, *box)\n");
    std::istringstream in(areas);
    size_t checked = 0;
    uint32_t code;
    double expected, left, bottom, right, top;
    while (in >> code >> expected >> left >> bottom >> right >> top)
    {
        // The script prints the codes below 1280 that DejaVu Sans maps, and that may include ones
        // the built-in table does not carry.
        if (!Listed(code))
            continue;
        const RuxGlyph* g = RuxFontGetGlyph(&font, static_cast<uint16_t>(code));
        ASSERT_NE(g, nullptr);
        const double area = TriangleArea(g, &inside);
        EXPECT_TRUE(inside) << code;
        // A blank such as the space has no outline area. It is held to having no triangles at all,
        // since a tolerance relative to 0 would allow nothing.
        if (expected == 0)
        {
            EXPECT_EQ(g->geometrySize, 0u) << code;
        }
        else
        {
            // The tolerance is relative, so a small accent is held to the same measure as a large
            // letter. Some difference has to be allowed, because straight-edged triangles with
            // byte coordinates only approximate curves.
            EXPECT_NEAR(area, expected, 0.03 * expected) << "U+" << std::hex << code;
        }
        if (g->geometrySize)
        {
            EXPECT_NEAR(g->left, left, 1.0 / 4096) << code;
            EXPECT_NEAR(g->bottom, bottom, 1.0 / 4096) << code;
            EXPECT_NEAR(g->right, right, 1.0 / 4096) << code;
            EXPECT_NEAR(g->top, top, 1.0 / 4096) << code;
        }
        ++checked;
    }
    // Without this count, empty or broken script output would end the loop early and the test
    // would pass with few glyphs checked or none.
    EXPECT_EQ(checked, 542u);
    RuxFontDestruct(&font);
}

// A text made without a font takes the default of that moment and keeps it. Replacing the default
// reaches later texts, and an older one just when its font is set to null again.
TEST_F(RuxFontTest, DefaultFontFollowsSetDefaultForNewTextsOnly)
{
    ASSERT_TRUE(Sample().Write(dir_.File("f.nbf")));
    const RuxColor white = {255, 255, 255};
    RuxText before;
    ASSERT_TRUE(RuxTextConstruct(&before, "before", nullptr, &white, allocator_.get()));
    RuxFont system;
    RuxFontConstruct(&system, nullptr, 0, allocator_.get());
    EXPECT_STREQ(RuxFontGetName(&system), "System");
    {
        RuxFont loaded;
        ASSERT_TRUE(RuxFontConstruct(&loaded, dir_.File("f.nbf").c_str(), 0, allocator_.get()));
        RuxFontSetDefault(&loaded);
        RuxFontDestruct(&loaded);  // the default holds it now
    }
    RuxFont copy;
    RuxFontConstruct(&copy, nullptr, 0, allocator_.get());
    EXPECT_STREQ(RuxFontGetName(&copy), dir_.File("f.nbf").c_str());
    RuxText after;
    ASSERT_TRUE(RuxTextConstruct(&after, "after", nullptr, &white, allocator_.get()));
    EXPECT_TRUE(RuxFontEqual(RuxTextGetFont(&after), &copy));
    // The earlier text still has the built-in font, although the default was replaced in the
    // meantime.
    EXPECT_TRUE(RuxFontEqual(RuxTextGetFont(&before), &system));
    RuxTextSetFont(&before, nullptr);
    EXPECT_TRUE(RuxFontEqual(RuxTextGetFont(&before), &copy));
    EXPECT_FALSE(RuxFontLess(&copy, &system));
    EXPECT_FALSE(RuxFontLess(&system, &copy));
    // Back to the built-in font; the loaded one goes with its last handle.
    RuxFontSetDefault(&system);
    RuxTextDestruct(&before);
    RuxTextDestruct(&after);
    // The default and both texts have let go of the loaded font, so copy is its last holder. That
    // is why blocks are still live here, the use count is 1, and destroying copy frees the font.
    EXPECT_GT(allocator_.liveBlocks(), 0u);
    EXPECT_EQ(RuxSharedPtr_RuxFontImplUseCount(&copy.impl), 1);
    RuxFontDestruct(&copy);
    RuxFontDestruct(&system);
    EXPECT_EQ(allocator_.liveBlocks(), 0u);
}

// Puts two things under load: the shared count, changed by eight threads at once, and the reading
// of pending triangles, asked for by two threads at once.
TEST_F(RuxFontTest, HandlesAndGlyphReadsAcrossThreads)
{
    const std::string path = dir_.File("dejavu.nbf");
    ASSERT_TRUE(RuxTestWriteDejaVuNbf(path));
    RuxFont font;
    ASSERT_TRUE(RuxFontConstruct(&font, path.c_str(), 0, allocator_.get()));
    // Eight threads copy and drop handles of one font.
    std::vector<std::thread> threads;
    std::atomic<int> maxSeen{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 2000; ++i)
                {
                    RuxFont a, b;
                    RuxFontConstructCopy(&a, &font);
                    // A null name reads the default font under its mutex, so this step exercises
                    // that lock too. The assignment then turns b into one more holder of the
                    // shared font.
                    RuxFontConstruct(&b, nullptr, 0, allocator_.get());
                    RuxFontAssign(&b, &a);
                    const int n = RuxSharedPtr_RuxFontImplUseCount(&a.impl);
                    int seen = maxSeen.load();
                    // Raises the maximum without a lock. A failed exchange puts the current value
                    // into seen, so the loop either tries again or stops because another thread
                    // has stored a value at least as high.
                    while (n > seen && !maxSeen.compare_exchange_weak(seen, n))
                    {
                    }
                    RuxFontDestruct(&b);
                    RuxFontDestruct(&a);
                }
            });
    for (auto& t : threads) t.join();
    threads.clear();
    // The threads have ended, so the first handle must be the only holder. A lost increment or
    // decrement would leave a different number.
    EXPECT_EQ(RuxSharedPtr_RuxFontImplUseCount(&font.impl), 1);
    // While a thread samples the count, font, its a and its b hold the font, which makes at least
    // 3. With eight threads holding two handles each, the most is 1 + 8 x 2 = 17.
    EXPECT_GE(maxSeen.load(), 3);
    EXPECT_LE(maxSeen.load(), 17);
    // Two threads read the pending triangles of the same glyphs at once; both see the same bytes.
    std::vector<const RuxGlyph*> seen[2];
    for (int t = 0; t < 2; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (uint16_t code = 0; code < RUX_FONT_SYSTEM_CODES; ++code)
                {
                    const RuxGlyph* g = RuxFontGetGlyph(&font, code);
                    // Reads the last byte of the triangles, so that the thread really uses the
                    // buffer it was given and not just its address.
                    if (g && g->geometrySize)
                        (void)g->geometry[g->geometrySize - 1];
                    // Each thread appends to its own vector, so no lock is needed. The vectors are
                    // compared after the joins, and equal pointers mean that both threads were
                    // given the same glyph records.
                    seen[t].push_back(g);
                }
            });
    for (auto& t : threads) t.join();
    EXPECT_EQ(seen[0], seen[1]);
    RuxFontDestruct(&font);
    EXPECT_EQ(allocator_.liveBlocks(), 0u);
}
}  // namespace
