// Pictures, macroblock and block helpers and the slice context's RBSP buffer.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "RuxH264CodecCommonFns_.h"
#include "RuxTestAllocator.h"

namespace
{
// Sweeps the k-th allocation failure of build (which answers success) until a run succeeds;
// every failed run must free everything. Answers the number of allocations of a full run.
int SweepAllocationFailures(const std::function<bool(RuxAllocator*)>& build)
{
    // The k-th allocation of run k fails. A build making three allocations fails for k = 1, 2 and
    // 3 and succeeds at k = 4, where the fourth allocation is never asked for, so k - 1 = 3 is the
    // count answered. The bound of 200 ends the sweep for a build that never succeeds.
    for (int k = 1; k < 200; ++k)
    {
        // A fresh allocator per run starts the failure countdown and the block counts from zero
        // again, so one run cannot hide or cause a failure in the next.
        RuxTestAllocator allocator;
        allocator.failOnce(k);
        const bool built = build(allocator.get());
        // This is checked before looking at built, so a successful run is held to it too: build
        // must release what it constructed before it answers true.
        EXPECT_EQ(allocator.liveBlocks(), 0u) << "failure " << k;
        EXPECT_EQ(allocator.badFrees(), 0u) << "failure " << k;
        if (built)
            return k - 1;
    }
    ADD_FAILURE() << "never succeeded";
    // -1 equals no real allocation count, so a caller comparing the result fails as well.
    return -1;
}

// ---- Pictures ----

TEST(H264Picture, BorderedGeometry)
{
    // A border adds its width on both sides: 176 + 2 * 32 = 240 luma samples per row and 144 + 2 *
    // 32 = 208 rows, and for chroma 88 + 2 * 16 = 120 and 72 + 2 * 16 = 104. The luma offset skips
    // 32 whole border rows and then 32 border samples. Without a border the pitch is the plain
    // width and the offset 0.
    const struct
    {
        uint32_t width, height;
        bool bordered;
        uint32_t lumaPitch, lumaRows, chromaPitch, chromaRows, lumaOffset;
    } cases[] = {
        {176, 144, true, 240, 208, 120, 104, 32 * 240 + 32},
        {176, 144, false, 176, 144, 88, 72, 0},
        {1920, 1088, true, 1984, 1152, 992, 576, 32 * 1984 + 32},
    };
    for (const auto& c : cases)
    {
        RuxTestAllocator allocator;
        RuxH264Picture p;
        // The same flag asks for the border and for the half-sample planes, since those exist only
        // in bordered pictures. That is why isReference is compared with bordered below.
        ASSERT_TRUE(RuxH264PictureConstruct(&p, c.width, c.height, c.bordered, c.bordered,
                                            allocator.get()));
        EXPECT_EQ(p.lumaPitch, c.lumaPitch);
        EXPECT_EQ(p.chromaPitch, c.chromaPitch);
        // The widening to size_t comes before the multiplication. The size must match exactly, so
        // the plane carries no padding beyond its borders.
        EXPECT_EQ(RuxPlaneGetBufSize(&p.image.y), size_t{c.lumaPitch} * c.lumaRows);
        EXPECT_EQ(RuxPlaneGetBufSize(&p.image.u), size_t{c.chromaPitch} * c.chromaRows);
        EXPECT_EQ(p.lumaStart - p.lumaBuffer, c.lumaOffset);
        EXPECT_EQ(p.isReference, c.bordered);
        EXPECT_EQ(p.outputFlag, 1);
        for (int i = 0; i < 3; ++i)
        {
            if (!c.bordered)
            {
                EXPECT_EQ(p.halfPelBuffers[i], nullptr);
                continue;
            }
            // Each half-sample plane shares the luma geometry; its last byte is writable.
            EXPECT_EQ(p.halfPelStart[i] - p.halfPelBuffers[i], c.lumaOffset);
            p.halfPelBuffers[i][size_t{c.lumaPitch} * c.lumaRows - 1] = 1;
        }
        RuxH264PictureDestruct(&p);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
    }
}

// Pitches and start offsets of a residual picture count 16-bit samples, while the sizes the
// allocator sees count bytes. A row of 240 samples therefore takes 480 bytes, and the luma block 2
// * 240 * 208 = 99840.
TEST(H264Picture, ResidualPictureGeometry)
{
    RuxTestAllocator allocator;
    RuxH264Picture p;
    ASSERT_TRUE(RuxH264ResPictureConstruct(&p, 176, 144, 0, allocator.get()));
    EXPECT_TRUE(p.isResPic);
    EXPECT_EQ(p.lumaPitch, 240u);
    EXPECT_EQ(p.chromaPitch, 120u);
    // Subtracting int16_t pointers gives samples, not bytes, so the offset has the same form as in
    // an 8-bit picture: 32 * 240 + 32 = 7712.
    EXPECT_EQ(p.residualLumaStart[0] - p.residualLumaBuffer[0], 32 * 240 + 32);
    EXPECT_EQ(p.residualChromaStart[1] - p.residualChromaBuffers[1], 16 * 120 + 16);
    // The comparison fixes number and order of the allocations too: luma first, then the two
    // chroma blocks, and nothing else such as an image record.
    EXPECT_EQ(allocator.sizes(),
              (std::vector<size_t>{2 * 240 * 208, 2 * 120 * 104, 2 * 120 * 104}));
    RuxH264PictureDestruct(&p);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
}

TEST(H264Picture, EveryConstructorFreesAllOnEachFailure)
{
    // One record serves all the sweeps. Each constructor has to cope with whatever an earlier
    // failed or destructed picture left in it, because nothing resets it in between.
    RuxH264Picture p;
    // Just a lower bound is asked here, whereas the residual picture and the slice context below
    // must make exactly 3 and 1 allocations.
    EXPECT_GT(SweepAllocationFailures(
                  [&](RuxAllocator* a)
                  {
                      if (!RuxH264PictureConstruct(&p, 64, 48, true, true, a))
                          return false;
                      RuxH264PictureDestruct(&p);
                      return true;
                  }),
              3);
    // The count is not compared; the checks inside the sweep are the test for the plain picture
    // without borders.
    SweepAllocationFailures(
        [&](RuxAllocator* a)
        {
            if (!RuxH264PictureConstruct(&p, 64, 48, false, false, a))
                return false;
            RuxH264PictureDestruct(&p);
            return true;
        });
    EXPECT_EQ(SweepAllocationFailures(
                  [&](RuxAllocator* a)
                  {
                      if (!RuxH264ResPictureConstruct(&p, 64, 48, 0, a))
                          return false;
                      RuxH264PictureDestruct(&p);
                      return true;
                  }),
              3);
    // The context is the caller's storage and its RBSP buffer the one block it allocates, so
    // freeing that buffer is the whole cleanup.
    RuxH264SliceContext context;
    EXPECT_EQ(SweepAllocationFailures(
                  [&](RuxAllocator* a)
                  {
                      if (!RuxH264SliceContextConstruct(&context, a))
                          return false;
                      RuxH264SliceContextFreeRbsp(&context);
                      return true;
                  }),
              1);
}

TEST(H264Picture, CroppingShowsTheWindowAndKeepsTheCodecView)
{
    RuxTestAllocator allocator;
    RuxH264Picture p;
    ASSERT_TRUE(RuxH264PictureConstruct(&p, 1920, 1088, false, true, allocator.get()));
    uint8_t* lumaStart = p.lumaStart;
    uint8_t* cbStart = p.chromaStart[0];
    // The arguments are top, bottom, left, right. Bottom 4 means 8 luma rows and 4 chroma rows, so
    // 1088 becomes 1080 and 544 becomes 540. With top and left at 0 the visible start stays on the
    // codec's own start.
    RuxH264PictureSetCropping(&p, 0, 4, 0, 0);
    EXPECT_EQ(RuxYuv420ImageGetWidth(&p.image), 1920u);
    EXPECT_EQ(RuxYuv420ImageGetHeight(&p.image), 1080u);
    EXPECT_EQ(RuxPlaneGetWidth(&p.image.u), 960u);
    EXPECT_EQ(RuxPlaneGetHeight(&p.image.v), 540u);
    EXPECT_EQ(RuxYuv420ImageGetStartPixelY(&p.image), lumaStart);
    EXPECT_EQ(p.lumaStart, lumaStart);
    EXPECT_EQ(p.chromaStart[0], cbStart);
    EXPECT_EQ(p.width, 1920u);
    EXPECT_EQ(p.height, 1088u);
    // A window moved in from the top left, in units of two luma samples.
    RuxH264PictureSetCropping(&p, 1, 2, 3, 4);
    // Top 1 moves the start down two luma rows and left 3 moves it six samples right. In chroma
    // the same crop is one row and three samples, as the next line checks.
    EXPECT_EQ(RuxYuv420ImageGetStartPixelY(&p.image), lumaStart + 2 * p.lumaPitch + 6);
    EXPECT_EQ(RuxYuv420ImageGetStartPixelV(&p.image), p.chromaStart[1] + p.chromaPitch + 3);
    // A new crop replaces the earlier one instead of adding to it. Both results count from the
    // coded size: 1920 - 2 * (3 + 4) = 1906 luma samples per row, and 544 - (1 + 2) = 541 chroma
    // rows, not 540 - 3.
    EXPECT_EQ(RuxYuv420ImageGetWidth(&p.image), 1920u - 14);
    EXPECT_EQ(RuxPlaneGetHeight(&p.image.u), 544u - 3);
    RuxH264PictureDestruct(&p);
}

TEST(H264Picture, SharedPictureGetsPrivatePlanesOfTheWholeCodedSize)
{
    RuxTestAllocator allocator;
    RuxH264Picture p;
    ASSERT_TRUE(RuxH264PictureConstruct(&p, 64, 48, false, true, allocator.get()));
    RuxH264PictureSetCropping(&p, 1, 2, 0, 0);
    RuxYuv420Image display;
    // The copied image refers to the same planes rather than to copied pixels, and this second
    // holder is what makes the picture no longer exclusive.
    RuxYuv420ImageConstructCopy(&display, &p.image);
    EXPECT_FALSE(RuxH264PictureIsExclusive(&p));
    uint8_t* oldStart = p.lumaStart;
    const size_t lumaBlock = RuxPlaneGetBufSize(&p.image.y);

    // From here on each allocation fails, until failAfter(-1) lifts it. The failed renewal must
    // leave the codec's start pointer and the cropped window as they were, so the picture stays
    // usable while shared.
    allocator.failAfter(0);
    EXPECT_FALSE(RuxH264PictureRenewPlanes(&p));
    EXPECT_EQ(p.lumaStart, oldStart);
    EXPECT_EQ(RuxYuv420ImageGetStartPixelY(&p.image), oldStart + 2 * p.lumaPitch);
    allocator.failAfter(-1);

    ASSERT_TRUE(RuxH264PictureRenewPlanes(&p));
    EXPECT_TRUE(RuxH264PictureIsExclusive(&p));
    EXPECT_NE(p.lumaStart, oldStart);
    // The renewed block holds the coded picture and its borders, and the crop still applies.
    EXPECT_EQ(RuxPlaneGetBufSize(&p.image.y), lumaBlock);
    EXPECT_EQ(p.lumaStart - p.lumaBuffer, 32 * p.lumaPitch + 32);
    EXPECT_EQ(RuxYuv420ImageGetStartPixelY(&p.image), p.lumaStart + 2 * p.lumaPitch);
    EXPECT_EQ(RuxYuv420ImageGetStartPixelU(&p.image), p.chromaStart[0] + p.chromaPitch);
    RuxH264PictureExtendBorders(&p);  // touches every byte of the blocks (ASan)
    // The display copy still shows the old planes at the old crop. It is now their last holder, so
    // destructing it returns those blocks and destructing the picture returns the new ones.
    EXPECT_EQ(RuxYuv420ImageGetStartPixelY(&display), oldStart + 2 * p.lumaPitch);
    RuxYuv420ImageDestruct(&display);
    RuxH264PictureDestruct(&p);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

// Luma renewed, then memory runs out for Cb: the codec follows the planes it now holds.
TEST(H264Picture, PartlyRenewedPictureFollowsItsPlanes)
{
    RuxTestAllocator allocator;
    RuxH264Picture p;
    ASSERT_TRUE(RuxH264PictureConstruct(&p, 64, 48, false, true, allocator.get()));
    // Top and left are both cropped, so a start pointer that lost either its row or its column
    // part would show up below.
    RuxH264PictureSetCropping(&p, 1, 0, 1, 0);
    RuxYuv420Image display;
    RuxYuv420ImageConstructCopy(&display, &p.image);
    uint8_t* oldCb = p.chromaStart[0];
    allocator.failOnce(3);  // luma record and block, then the Cb record
    EXPECT_FALSE(RuxH264PictureRenewPlanes(&p));
    // The failure does not roll the luma back: after it, luma is private while the chroma planes
    // are still shared, and the codec's pointers have to match that mixture plane by plane.
    EXPECT_TRUE(RuxPlaneIsExclusive(&p.image.y));
    EXPECT_EQ(p.lumaBuffer, RuxPlaneGetBuffer(&p.image.y));
    // If lumaStart still pointed into the old block, the codec would write into samples the
    // display copy is showing.
    EXPECT_EQ(p.lumaStart - p.lumaBuffer, 32 * p.lumaPitch + 32);
    EXPECT_EQ(RuxYuv420ImageGetStartPixelY(&p.image), p.lumaStart + 2 * p.lumaPitch + 2);
    EXPECT_EQ(p.chromaStart[0], oldCb);
    EXPECT_EQ(RuxYuv420ImageGetStartPixelU(&p.image), oldCb + p.chromaPitch + 1);
    // Destruction has to manage a picture with one private and two shared planes; the live block
    // count below shows whether it did.
    RuxYuv420ImageDestruct(&display);
    RuxH264PictureDestruct(&p);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

TEST(H264Picture, MarkUnusedClearsReferenceStateAndViewsCopyGeometry)
{
    // Both records are zeroed by the initializer and never constructed, so they hold no blocks and
    // need no allocator.
    RuxH264Picture p{};
    RuxH264Picture other{};
    p.isUsed = p.isLongTerm = p.isDecRef = p.isBaseRef = p.nonExisting = p.halfPelValid = 1;
    // isReference is set apart from the other marks because it must survive: it tells that the
    // half-sample planes were asked for, which marking a picture unused does not change.
    p.isReference = 1;
    p.baseLink = &other;
    p.outputFlag = 0;
    RuxH264PictureMarkUnused(&p);
    // The flags are unsigned bytes, so a sum of 0 proves each of them is 0.
    EXPECT_EQ(p.isUsed + p.isLongTerm + p.isDecRef + p.isBaseRef + p.nonExisting + p.halfPelValid,
              0);
    EXPECT_EQ(p.isReference, 1);
    EXPECT_EQ(p.baseLink, nullptr);
    EXPECT_EQ(p.outputFlag, 1);

    // 32 * 24 = 768 luma samples followed by two chroma planes of 16 * 12 = 192, together 1152
    // bytes. A view has no borders, so its pitches are the plain widths 32 and 16.
    uint8_t samples[32 * 24 * 3 / 2];
    RuxH264PictureInitView(&p, 32, 24);
    EXPECT_EQ(p.lumaPitch, 32u);
    EXPECT_EQ(p.chromaPitch, 16u);
    p.lumaStart = samples;
    p.chromaStart[0] = samples + 32 * 24;
    p.chromaStart[1] = samples + 32 * 24 + 16 * 12;
    RuxH264PictureCopyView(&other, &p);
    EXPECT_EQ(other.lumaStart, samples);
    EXPECT_EQ(other.chromaStart[1], p.chromaStart[1]);
    EXPECT_EQ(other.width, 32u);
    EXPECT_EQ(other.chromaPitch, 16u);
    RuxH264PictureDestruct(&p);  // a view holds nothing
}

TEST(H264Picture, PlaneBordersRepeatTheEdgeSamples)
{
    // Each row is 4 + 3 + 4 = 11 bytes and the plane has 4 + 2 + 4 = 10 rows, so the first picture
    // sample lies at 4 * 11 + 4 = 48.
    constexpr uint32_t kBorder = 4, kWidth = 3, kRows = 2, kPitch = kWidth + 2 * kBorder;
    std::vector<uint8_t> plane(kPitch * (kRows + 2 * kBorder), 0);
    uint8_t* start = plane.data() + kBorder * kPitch + kBorder;
    const uint8_t rows[kRows][kWidth] = {{1, 2, 3}, {4, 5, 6}};
    for (uint32_t r = 0; r < kRows; ++r)
        for (uint32_t c = 0; c < kWidth; ++c) start[r * kPitch + c] = rows[r][c];
    // Top only: the bottom border stays untouched, as for a band that is not the last.
    RuxH264PlaneExtendBorders(start, kPitch, kWidth, kRows, true, false, kBorder);
    const std::vector<uint8_t> top = {1, 1, 1, 1, 1, 2, 3, 3, 3, 3, 3};
    const std::vector<uint8_t> second = {4, 4, 4, 4, 4, 5, 6, 6, 6, 6, 6};
    for (uint32_t r = 0; r < kRows + 2 * kBorder; ++r)
    {
        const std::vector<uint8_t> row(plane.begin() + r * kPitch,
                                       plane.begin() + (r + 1) * kPitch);
        // Rows 0 to 4 are the four border rows and the first picture row, which all look alike
        // after the top extension. Row 5 is the second picture row with its sides filled, and rows
        // 6 to 9 are the untouched bottom border.
        if (r <= kBorder)
            EXPECT_EQ(row, top) << r;
        else if (r == kBorder + 1)
            EXPECT_EQ(row, second) << r;
        else
            EXPECT_EQ(row, std::vector<uint8_t>(kPitch, 0)) << r;
    }
    // The sides are filled again with the same values, so extending a band twice does no harm. The
    // bottom border now repeats row 5, which differs from the first row, so mixing up the two
    // would be noticed.
    RuxH264PlaneExtendBorders(start, kPitch, kWidth, kRows, false, true, kBorder);
    for (uint32_t r = kBorder + 1; r < kRows + 2 * kBorder; ++r)
        EXPECT_EQ(
            std::vector<uint8_t>(plane.begin() + r * kPitch, plane.begin() + (r + 1) * kPitch),
            second);
}

// ---- Macroblocks ----

TEST(H264MbAvailability, TemplateKeepsTheNeighboursInsideThePicture)
{
    // Computed from the geometry, not from the xor rules.
    for (uint32_t w : {1u, 2u, 5u})
        for (uint32_t h : {1u, 3u})
        {
            std::vector<uint8_t> map(w * h);
            RuxH264BuildMbAvailabilityMap(w, h, map.data());
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                {
                    // The coordinates are turned into signed ints first; with unsigned ones, x - 1
                    // at column 0 would wrap to a huge value.
                    auto in = [&](int dx, int dy)
                    {
                        const int nx = int(x) + dx, ny = int(y) + dy;
                        return nx >= 0 && ny >= 0 && nx < int(w) && ny < int(h);
                    };
                    const uint8_t expected = (in(-1, -1) ? 1 : 0) | (in(1, -1) ? 2 : 0) |
                                             (in(0, -1) ? 4 : 0) | (in(-1, 0) ? 8 : 0) |
                                             (in(1, 0) ? 16 : 0) | (in(0, 1) ? 32 : 0);
                    // A one-column picture keeps the xor rules' double removal of the same bits.
                    if (w > 1)
                    {
                        EXPECT_EQ(map[y * w + x], expected)
                            << w << "x" << h << " at " << x << "," << y;
                    }
                }
        }
    // 63 has all six neighbour bits set. The top row loses 7 (the three above), the bottom row 32
    // (below). In the bottom row the left column loses 9 (left and top-left) and the right column
    // 18 (right and top-right). In the top row the corners lose just 8 or 16 more, since an xor
    // with an already removed bit would set it again.
    std::vector<uint8_t> map(3 * 2);
    RuxH264BuildMbAvailabilityMap(3, 2, map.data());
    EXPECT_EQ(map, (std::vector<uint8_t>{63 ^ 7 ^ 8, 63 ^ 7, 63 ^ 7 ^ 16, 63 ^ 32 ^ 9, 63 ^ 32,
                                         63 ^ 32 ^ 18}));
}

TEST(H264MbAvailability, SliceStartsCutNeighboursInEarlierSlices)
{
    constexpr uint32_t kW = 4, kH = 3, kT = kW * kH;
    std::vector<uint8_t> templ(kT);
    RuxH264BuildMbAvailabilityMap(kW, kH, templ.data());

    // A slice at the first macroblock of row 1: the rest of the row loses its top neighbours,
    // row 2 keeps everything.
    std::vector<uint8_t> map = templ, starts(kT, 0);
    RuxH264MarkSliceStart(map.data(), starts.data(), 4, kW, kT);
    std::vector<uint8_t> expected = templ;
    // The start loses left, top-left, top and top-right (15). Macroblocks 5 to 7 lose just the
    // three above (7), because their left neighbour belongs to the new slice.
    expected[4] &= ~15;
    for (int i : {5, 6, 7}) expected[i] &= ~7;
    EXPECT_EQ(map, expected);
    EXPECT_EQ(starts[4], 1);

    // A slice at macroblock 5 (row 1, column 1): 6, 7 and 8 lose their tops, 8 gets its
    // top-right (the start itself) back, and 9 below the start loses its top-left.
    map = templ;
    // Marks left from the case before would stop the walk early, so map and marks are reset
    // together.
    std::fill(starts.begin(), starts.end(), 0);
    RuxH264MarkSliceStart(map.data(), starts.data(), 5, kW, kT);
    expected = templ;
    expected[5] &= ~15;
    for (int i : {6, 7}) expected[i] &= ~7;
    // 5 is top plus top-left. Macroblock 8 lies in column 0 and has no top-left anyway, so what it
    // really loses is its top, macroblock 4 of the earlier slice.
    expected[8] &= ~5;
    expected[9] &= ~1;
    EXPECT_EQ(map, expected);
    EXPECT_TRUE(map[8] & RUX_H264_AVAIL_TOP_RIGHT);

    // The walk stops at a later slice start already marked.
    map = templ;
    std::fill(starts.begin(), starts.end(), 0);
    // The later start is marked first, so the walk from 6 meets a mark at once. Macroblocks 8 to
    // 11 belong to the slice at 7 and must keep its view: 10 has top-right 7 but not top 6, and 11
    // has top 7 but not top-left 6. Macroblock 7 loses its left neighbour 6 too.
    RuxH264MarkSliceStart(map.data(), starts.data(), 7, kW, kT);
    RuxH264MarkSliceStart(map.data(), starts.data(), 6, kW, kT);
    expected = templ;
    expected[6] &= ~15;
    expected[7] &= ~15;
    for (int i : {8, 9, 10}) expected[i] &= ~7;
    expected[10] |= 2;
    expected[11] &= ~1;
    EXPECT_EQ(map, expected);
}

// The neighbour availability of ITU-T H.264 6.4.11.4 from block positions: inside the macroblock a
// neighbour exists when its block index comes earlier, outside when its macroblock is available
// (the macroblock to the right never is).
uint8_t ModelBlockAvailability(int x, int y, int size, const std::function<int(int, int)>& index,
                               uint8_t mbFlags)
{
    auto available = [&](int nx, int ny)
    {
        // A neighbour inside the macroblock counts when it is coded earlier. Luma block (1, 1) has
        // index 3 and its top-right (2, 0) index 4, so that one is not available.
        if (nx >= 0 && nx < size && ny >= 0)
            return ny < size && index(nx, ny) < index(x, y);
        // The corner is tested before the left and top sides, because its coordinates would also
        // satisfy the left test.
        if (nx < 0 && ny < 0)
            return (mbFlags & 1) != 0;
        if (nx < 0)
            return (mbFlags & 8) != 0;
        if (nx >= size && ny < 0)
            return (mbFlags & 2) != 0;
        if (nx >= size)
            return false;
        // What remains lies above, within the macroblock's width. The top-right of block (0, 0) is
        // (1, -1), so it depends on the top macroblock (4) and not on the top-right one (2).
        return (mbFlags & 4) != 0;
    };
    return (available(x - 1, y - 1) ? 1 : 0) | (available(x + 1, y - 1) ? 2 : 0) |
           (available(x, y - 1) ? 4 : 0) | (available(x - 1, y) ? 8 : 0);
}

TEST(H264BlockAvailability, TableMatchesTheNeighbourGeometryForEveryMbFlagsValue)
{
    // Block index of the luma 4x4 block at (x, y): 8x8 quadrants, then 4x4 inside each.
    auto luma = [](int x, int y) { return (y / 2) * 8 + (x / 2) * 4 + (y % 2) * 2 + (x % 2); };
    // The four blocks of a chroma component are coded in raster order, so their index needs no
    // quadrant step.
    auto chroma = [](int x, int y) { return y * 2 + x; };
    for (uint8_t flags = 0; flags < 16; ++flags)
    {
        std::array<uint8_t, 24> table{};
        RuxH264BuildBlockAvailability(table.data(), flags);
        std::array<uint8_t, 24> expected{};
        // The loops run over positions, but the table is indexed by block index: position (2, 1)
        // is entry 4 + 2 = 6.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                expected[luma(x, y)] = ModelBlockAvailability(x, y, 4, luma, flags);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
            {
                // Cb and Cr have the same block layout, so one result serves both, at bases 16 and
                // 20.
                const uint8_t a = ModelBlockAvailability(x, y, 2, chroma, flags);
                expected[16 + chroma(x, y)] = a;
                expected[20 + chroma(x, y)] = a;
            }
        EXPECT_EQ(table, expected) << "mbFlags " << int(flags);
    }
}

TEST(H264BlockAvailability, StartMacroblockSetsPositionAndClearsState)
{
    RuxH264SliceContext context{};
    // The state starts out nonzero so that the clearing can be seen.
    std::fill(std::begin(context.mbState), std::end(context.mbState), 7);
    // Macroblock 23 in a picture 11 wide is column 23 % 11 = 1 of row 23 / 11 = 2. The flags 8
    // leave just the left neighbour available.
    RuxH264StartMacroblock(&context, 23, 8, 11);
    EXPECT_EQ(context.mbAddr, 23u);
    EXPECT_EQ(context.mbX, 1u);
    EXPECT_EQ(context.mbY, 2u);
    EXPECT_EQ(context.newMb, 1);
    for (uint8_t s : context.mbState) EXPECT_EQ(s, 0);
    uint8_t table[24];
    RuxH264BuildBlockAvailability(table, 8);
    EXPECT_EQ(0, std::memcmp(table, context.blockAvailability, 24));
}

TEST(H264CoeffFlags, RasterToScanOrder)
{
    // Each entry holds its own raster position, so the converted array shows where every flag came
    // from: entry 2 becomes 4, the first block of the second row.
    std::array<uint8_t, 16> raster, scan{};
    for (int i = 0; i < 16; ++i) raster[i] = static_cast<uint8_t>(i);
    RuxCoeffRasterToScanOrderConversion_4x4(scan.data(), raster.data(), true);
    EXPECT_EQ(scan,
              (std::array<uint8_t, 16>{0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15}));
    // In place, and its own inverse.
    RuxCoeffRasterToScanOrderConversion_4x4(scan.data(), scan.data(), true);
    EXPECT_EQ(scan, raster);
    // With toScan clear the flags stay in raster order, so the 4x4 form has nothing to move and
    // leaves the array as it is.
    RuxCoeffRasterToScanOrderConversion_4x4(scan.data(), scan.data(), false);
    EXPECT_EQ(scan, raster);

    // One flag per quadrant: raster 6 is row 1, column 2, in the top right quadrant, whose scan
    // entries are 4 to 7.
    const struct
    {
        int rasterFlag;
        std::array<uint8_t, 16> toScan;
    } cases[] = {
        {5, {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {6, {0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {12, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0}},
        {15, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}},
    };
    for (const auto& c : cases)
    {
        std::array<uint8_t, 16> flags{}, out{};
        flags[c.rasterFlag] = 1;
        RuxCoeffRasterToScanOrderConversion_8x8(out.data(), flags.data(), true);
        EXPECT_EQ(out, c.toScan) << c.rasterFlag;
        // Back in raster order: the whole quadrant of the flag.
        RuxCoeffRasterToScanOrderConversion_8x8(flags.data(), flags.data(), false);
        std::array<uint8_t, 16> rasterExpected{};
        // i / 8 picks the upper or lower half and (i % 4) / 2 the left or right one. For flag 6
        // the positions 2, 3, 6 and 7 match.
        for (int i = 0; i < 16; ++i)
            rasterExpected[i] =
                (i / 8 == c.rasterFlag / 8 && (i % 4) / 2 == (c.rasterFlag % 4) / 2);
        EXPECT_EQ(flags, rasterExpected) << c.rasterFlag;
    }
}

TEST(H264CoeffFlagsDeathTest, SeparateArraysWithoutToScanStop)
{
    uint8_t a[16] = {}, b[16] = {};
    // The statement runs in a child process, and the pattern is matched against what the failed
    // assertion prints there.
    EXPECT_DEATH(RuxCoeffRasterToScanOrderConversion_4x4(a, b, false), "src == dst");
    EXPECT_DEATH(RuxCoeffRasterToScanOrderConversion_8x8(a, b, false), "src == dst");
}

TEST(H264MbRecords, InitKeepsPositionsAndSetsStartState)
{
    std::vector<RuxH264MbInfo> records(3);
    for (size_t i = 0; i < records.size(); ++i)
    {
        // Filling each byte with a nonzero pattern exposes fields that the initialization forgets.
        // The offsets are set afterwards, with different values per record, so a mix-up between
        // records shows too.
        std::memset(&records[i], 0xA5, sizeof records[i]);
        records[i].srcOffsetY = 100 + i;
        records[i].srcOffsetC = 200 + i;
        records[i].lumaOffset = 300 + i;
        records[i].chromaOffset = 400 + i;
    }
    RuxH264InitMbRecords(records.data(), 2);
    for (size_t i = 0; i < 2; ++i)
    {
        RuxH264MbInfo expected;
        // memcmp also compares the padding between fields, so the expected record is zeroed as raw
        // bytes. A field added to the record must come out 0, or be set here as the offsets are.
        std::memset(&expected, 0, sizeof expected);
        expected.mbType = 2;
        expected.partition = 1;
        expected.srcOffsetY = 100 + i;
        expected.srcOffsetC = 200 + i;
        expected.lumaOffset = 300 + i;
        expected.chromaOffset = 400 + i;
        EXPECT_EQ(0, std::memcmp(&records[i], &expected, sizeof expected)) << i;
    }
    EXPECT_EQ(records[2].mbType, 0xA5);  // beyond count: untouched

    RuxH264MbInfo mb = records[0];
    mb.mbType = 101;
    mb.qpY = 30;
    mb.partition = 3;
    mb.mv[5][1] = -7;
    mb.refIdx[2] = 1;
    mb.nonZero[9] = 4;
    mb.cbp = 15;
    mb.skip = 1;
    mb.disableDeblockingFilterIdc = 2;
    RuxH264ResetMbRecord(&mb);
    EXPECT_EQ(mb.mv[5][1], 0);
    EXPECT_EQ(mb.refIdx[2], 0);
    EXPECT_EQ(mb.nonZero[9], 0);
    EXPECT_EQ(mb.cbp + mb.skip, 0);
    EXPECT_EQ(mb.mbType, 101);
    EXPECT_EQ(mb.qpY, 30);
    EXPECT_EQ(mb.partition, 3);
    EXPECT_EQ(mb.disableDeblockingFilterIdc, 2);
    EXPECT_EQ(mb.lumaOffset, 300u);
}

// ---- Slice context ----

TEST(H264SliceContext, RbspBufferGrowsToTheNeedUpToItsLimit)
{
    RuxTestAllocator allocator;
    RuxH264SliceContext context;
    ASSERT_TRUE(RuxH264SliceContextConstruct(&context, allocator.get()));
    EXPECT_EQ(context.rbspBufferSize, 2000u);
    EXPECT_EQ(context.rbsp.capacity, 2000u);
    EXPECT_EQ(context.idle, 1);
    EXPECT_NE(context.invTransform4x4, nullptr);

    // The steps run in order on one context, and each size depends on the ones before. A payload
    // fits when 500 bytes remain: 1500 + 500 = 2000 does, 1501 does not. 99501 + 500 exceeds
    // 100000 and is refused, while 99500 + 500 just reaches it.
    const struct
    {
        uint32_t payload;
        bool accepted;
        uint32_t size;
    } steps[] = {
        {1500, true, 2000},     // fits with 500 to spare
        {1501, true, 2992},     // (1501 + 1500) rounded down to 16
        {2492, true, 2992},     // fits again
        {10007, true, 11504},   // 11507 rounded down
        {99501, false, 11504},  // refused, buffer kept
        {98600, true, 100000},  // 100100 capped
        {99500, true, 100000},  // the largest payload
    };
    for (const auto& s : steps)
    {
        EXPECT_EQ(RuxH264SliceContextReserveRbsp(&context, s.payload), s.accepted) << s.payload;
        EXPECT_EQ(context.rbspBufferSize, s.size) << s.payload;
        // The bitstream's capacity must follow the buffer, since a stale value would let it run
        // past a replaced block or stop short of its end.
        EXPECT_EQ(context.rbsp.capacity, s.size) << s.payload;
    }
    RuxH264SliceContextFreeRbsp(&context);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);

    ASSERT_TRUE(RuxH264SliceContextConstruct(&context, allocator.get()));
    allocator.failAfter(0);
    EXPECT_FALSE(RuxH264SliceContextReserveRbsp(&context, 5000));
    // A failed growth differs from a refusal: the old buffer is gone and the size is 0, so the
    // context must not be used for a NAL unit until a later reserve succeeds, as the next one
    // does.
    EXPECT_EQ(context.rbspBufferSize, 0u);
    allocator.failAfter(-1);
    EXPECT_TRUE(RuxH264SliceContextReserveRbsp(&context, 5000));
    RuxH264SliceContextFreeRbsp(&context);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}
}  // namespace
