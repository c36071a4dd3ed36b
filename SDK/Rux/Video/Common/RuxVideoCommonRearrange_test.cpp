// Plane copy, mirror, rotation, splitting, flipping and M420 unpacking: the kernels' own cases
// and libyuv's plane operations on random planes.
#include "RuxVideoCommonRearrange.h"

#include <gtest/gtest.h>
#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>

#include <random>
#include <vector>

#include "RuxTestAllocator.h"
#include "RuxYuv420Image.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// The caller's engine advances with each call, so planes drawn in one test differ, while a fixed
// seed repeats them from run to run. The distribution is over int because the standard does not
// define it for 8-bit types.
Bytes RandomBytes(std::mt19937& rng, size_t n)
{
    std::uniform_int_distribution<int> value(0, 255);
    Bytes out(n);
    for (uint8_t& v : out) v = static_cast<uint8_t>(value(rng));
    return out;
}

// The first w bytes of each of h rows.
Bytes Visible(const Bytes& plane, size_t pitch, uint32_t w, uint32_t h)
{
    // Drops the padding between rows, so two buffers compare by their image samples alone.
    Bytes out;
    for (uint32_t y = 0; y < h; ++y)
        out.insert(out.end(), plane.begin() + y * pitch, plane.begin() + y * pitch + w);
    return out;
}

TEST(RuxVideoCommonPlaneKernels, RotateQuarterTurnOfFourByTwo)
{
    // Row 0: 1 2 3 4, row 1: 5 6 7 8.
    const Bytes src = {1, 2, 3, 4, 5, 6, 7, 8};
    Bytes dst(8, 0);
    RuxVideoCommonRotatePlane(src.data(), 4, dst.data(), 2, 4, 2, 90);
    // Two wide, four high; the first row is (source row 1 column 0, source row 0 column 0).
    EXPECT_EQ(dst, (Bytes{5, 1, 6, 2, 7, 3, 8, 4}));
    // The opposite turn starts from the last source column read downwards: 4, 8, then 3, 7.
    RuxVideoCommonRotatePlane(src.data(), 4, dst.data(), 2, 4, 2, 270);
    EXPECT_EQ(dst, (Bytes{4, 8, 3, 7, 2, 6, 1, 5}));
    // A half turn keeps the 4 x 2 shape, so the destination pitch goes back to 4.
    RuxVideoCommonRotatePlane(src.data(), 4, dst.data(), 4, 4, 2, 180);
    EXPECT_EQ(dst, (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));

    // Angles are matched exactly: 360 is not folded to 0, which would have copied the source. The
    // fill 0xEE does not occur in the source, so any copied sample would show.
    for (uint32_t angle : {45u, 1u, 360u})
    {
        Bytes untouched(8, 0xEE);
        RuxVideoCommonRotatePlane(src.data(), 4, untouched.data(), 4, 4, 2, angle);
        EXPECT_EQ(untouched, Bytes(8, 0xEE)) << angle;
    }
}

TEST(RuxVideoCommonPlaneKernels, CopyAndRotateZeroWalkNegativePitches)
{
    const Bytes src = {1, 2, 3, 4, 5, 6};  // three rows of two
    Bytes dst(6, 0);
    // The address is that of the last row, and the pitch of -2 steps back to the first, so the
    // copy comes out upside down.
    RuxVideoCommonCopyPlane(src.data() + 4, -2, dst.data(), 2, 2, 3);
    EXPECT_EQ(dst, (Bytes{5, 6, 3, 4, 1, 2}));
    Bytes same = src;
    // Source and destination are the same buffer here, the case in which rotation 0 leaves the
    // samples alone.
    RuxVideoCommonRotatePlane(same.data(), 2, same.data(), 2, 2, 3, 0);
    EXPECT_EQ(same, src);
}

// Unpacks an M420 source built from known planes, top-down and bottom-up.
TEST(RuxVideoCommonPlaneKernels, M420UnpacksGroupsUprightEitherWay)
{
    // The planes hold four rows, so heights 5 and -5 ask for one row more than the source
    // contains; the halving to two groups keeps that row from being read.
    constexpr uint32_t kWidth = 6, kRows = 4;  // two groups; a fifth row is not written
    std::mt19937 rng(4);
    const Bytes y = RandomBytes(rng, kWidth * kRows);
    const Bytes u = RandomBytes(rng, kWidth / 2 * kRows / 2);
    const Bytes v = RandomBytes(rng, kWidth / 2 * kRows / 2);
    // Each group: luma row, luma row, interleaved chroma row; three lines of kWidth bytes.
    auto pack = [&](bool bottomUp)
    {
        // The inverse of what the kernel does. Bottom-up, the luma rows are stored as 3, 2, chroma
        // 1, then 1, 0, chroma 0, so the unpacked result must equal the same upright planes in
        // both directions.
        Bytes m;
        for (uint32_t g = 0; g < kRows / 2; ++g)
        {
            const uint32_t group = bottomUp ? kRows / 2 - 1 - g : g;
            const uint32_t first = bottomUp ? 2 * group + 1 : 2 * group;
            const uint32_t second = bottomUp ? 2 * group : 2 * group + 1;
            m.insert(m.end(), y.begin() + first * kWidth, y.begin() + (first + 1) * kWidth);
            m.insert(m.end(), y.begin() + second * kWidth, y.begin() + (second + 1) * kWidth);
            for (uint32_t x = 0; x < kWidth / 2; ++x)
            {
                m.push_back(u[group * kWidth / 2 + x]);
                m.push_back(v[group * kWidth / 2 + x]);
            }
        }
        return m;
    };
    for (int32_t height : {4, 5, -4, -5})
    {
        SCOPED_TRACE(height);
        const Bytes m = pack(height < 0);
        // Six luma and three chroma rows are more than the two groups fill, so writes past the
        // expected rows hit the 0xEE bytes checked below.
        Bytes outY(kWidth * 6, 0xEE), outU(kWidth / 2 * 3, 0xEE), outV(kWidth / 2 * 3, 0xEE);
        // The group pitch is 18 bytes and stays positive for the negative heights as well: the
        // source address is the lowest group, and the sign of the height alone sets the direction.
        RuxVideoCommonM420ToI420(outY.data(), kWidth, outU.data(), kWidth / 2, outV.data(),
                                 kWidth / 2, m.data(), 3 * kWidth, kWidth, height);
        EXPECT_EQ(Bytes(outY.begin(), outY.begin() + y.size()), y);
        EXPECT_EQ(Bytes(outU.begin(), outU.begin() + u.size()), u);
        EXPECT_EQ(Bytes(outV.begin(), outV.begin() + v.size()), v);
        // The odd last row and everything below stays as it was.
        EXPECT_EQ(Bytes(outY.begin() + y.size(), outY.end()), Bytes(outY.size() - y.size(), 0xEE));
        EXPECT_EQ(Bytes(outU.begin() + u.size(), outU.end()), Bytes(outU.size() - u.size(), 0xEE));
    }
}

TEST(RuxVideoCommonRearrangement, AverageAndSplit)
{
    const Bytes rows = {10, 10, 10, 11, 11, 11};
    Bytes mean(3, 0);
    RuxVideoCommonAverageRowPairs(rows.data(), 3, mean.data(), 3, 3, 1);
    // The mean of 10 and 11 is 10.5, so 11 shows rounding up where truncation would give 10.
    EXPECT_EQ(mean, Bytes(3, 11));
    // Bottom-up: the same pair read from the lower row.
    RuxVideoCommonAverageRowPairs(rows.data() + 3, -3, mean.data(), 3, 3, 1);
    EXPECT_EQ(mean, Bytes(3, 11));

    const Bytes pairs = {1, 2, 3, 4};
    Bytes a(2, 0), b(2, 0);
    // The width is given in pairs: 2 for the four source bytes.
    RuxVideoCommonSplitPlane(pairs.data(), 4, a.data(), 2, b.data(), 2, 2, 1);
    EXPECT_EQ(a, (Bytes{1, 3}));
    EXPECT_EQ(b, (Bytes{2, 4}));
    RuxVideoCommonSplitPlaneMirrored(pairs.data(), 4, a.data(), 2, b.data(), 2, 2, 1);
    EXPECT_EQ(a, (Bytes{3, 1}));
    EXPECT_EQ(b, (Bytes{4, 2}));
}

// Splitting with a rotation equals splitting, then rotating each output.
TEST(RuxVideoCommonRearrangement, SplitRotatedEqualsSplitThenRotate)
{
    // A quarter turn makes the output one wide and two high, hence the destination pitches of 1.
    // With a single source row, the samples read downwards in their original order.
    const Bytes one = {1, 2, 3, 4};  // a 2 x 1 pair plane
    Bytes a(2, 0xEE), b(2, 0xEE);
    RuxVideoCommonSplitPlaneRotated(one.data(), 4, a.data(), 1, b.data(), 1, 2, 1, 90);
    EXPECT_EQ(a, (Bytes{1, 3}));  // one wide, two high
    EXPECT_EQ(b, (Bytes{2, 4}));

    std::mt19937 rng(6);
    // Both sides are below 8, so in the SSE2 form no tile fits and the whole plane goes through
    // the strip path. Being odd and unequal, they also expose a mix-up of width and height.
    constexpr uint32_t kPairs = 5, kHeight = 3;
    const Bytes src = RandomBytes(rng, 2 * kPairs * kHeight);
    Bytes splitA(kPairs * kHeight), splitB(kPairs * kHeight);
    RuxVideoCommonSplitPlane(src.data(), 2 * kPairs, splitA.data(), kPairs, splitB.data(), kPairs,
                             kPairs, kHeight);
    for (uint32_t rotation : {0u, 90u, 180u, 270u})
    {
        // Quarter turns exchange the sides, so the pitch becomes the height. Rows are packed
        // without padding, which lets whole buffers be compared.
        const bool turned = rotation == 90 || rotation == 270;
        const size_t pitch = turned ? kHeight : kPairs;
        Bytes gotA(kPairs * kHeight), gotB(kPairs * kHeight);
        Bytes wantA(kPairs * kHeight), wantB(kPairs * kHeight);
        RuxVideoCommonSplitPlaneRotated(src.data(), 2 * kPairs, gotA.data(), pitch, gotB.data(),
                                        pitch, kPairs, kHeight, rotation);
        RuxVideoCommonRotatePlane(splitA.data(), kPairs, wantA.data(), pitch, kPairs, kHeight,
                                  rotation);
        RuxVideoCommonRotatePlane(splitB.data(), kPairs, wantB.data(), pitch, kPairs, kHeight,
                                  rotation);
        EXPECT_EQ(gotA, wantA) << rotation;
        EXPECT_EQ(gotB, wantB) << rotation;
    }
    // The outputs are the two halves of one buffer. The calls ask for zero pairs by two rows and
    // two pairs by zero rows, and neither may write a byte.
    Bytes untouched(4, 0xEE);
    RuxVideoCommonSplitPlaneRotated(src.data(), 2, untouched.data(), 1, untouched.data() + 2, 1, 0,
                                    2, 90);
    RuxVideoCommonSplitPlaneRotated(src.data(), 2, untouched.data(), 1, untouched.data() + 2, 1, 2,
                                    0, 90);
    EXPECT_EQ(untouched, Bytes(4, 0xEE));
}

TEST(RuxVideoCommonRearrangement, FlipSwapsRowsAndTwiceRestores)
{
    constexpr uint32_t kWidth = 4, kHeight = 5;
    // The chroma buffers hold three rows, (5 + 1) / 2, while the kernel takes 5 / 2 = 2. The extra
    // row shows that nothing past the kernel's count moves.
    Bytes y(kWidth * kHeight), u(kWidth / 2 * 3), v(kWidth / 2 * 3);
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i / kWidth);  // row number
    // Both samples of a chroma row carry the same value, 10, 11 and 12 from the top, and V does
    // likewise from 20, so a moved row can be told by its number.
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(10 + i / 2);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(20 + i / 2);
    const Bytes y0 = y, u0 = u, v0 = v;
    RuxVideoCommonFlipI420(y.data(), kWidth, u.data(), 2, v.data(), 2, kWidth, kHeight);
    EXPECT_EQ(y, (Bytes{4, 4, 4, 4, 3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0}));
    // Chroma rows 0 and 1 of the two-row view swap; the third row is not moved.
    EXPECT_EQ(u, (Bytes{11, 11, 10, 10, 12, 12}));
    EXPECT_EQ(v, (Bytes{21, 21, 20, 20, 22, 22}));
    RuxVideoCommonFlipI420(y.data(), kWidth, u.data(), 2, v.data(), 2, kWidth, kHeight);
    EXPECT_EQ(y, y0);
    EXPECT_EQ(u, u0);
    EXPECT_EQ(v, v0);

    // Heights 2 and 3 keep the single chroma row.
    RuxVideoCommonFlipI420(y.data(), kWidth, u.data(), 2, v.data(), 2, kWidth, 3);
    // A height of 3 gives one chroma row, so U keeps its content.
    EXPECT_EQ(u, u0);
    // Of three luma rows only 0 and 2 trade places, so the top row now holds 2.
    EXPECT_EQ(Bytes(y.begin(), y.begin() + 4), Bytes(4, 2));
}

// The image operation flips all three planes of an odd-sized image; twice restores it.
TEST(RuxVideoCommonRearrangement, ImageFlipTurnsEveryPlane)
{
    RuxTestAllocator allocator;
    RuxYuv420Image image;
    // An assertion rather than an expectation, because everything below uses the constructed
    // image.
    ASSERT_NE(RuxYuv420ImageConstruct(&image, 6, 5, nullptr, allocator.get()), nullptr);
    struct Plane
    {
        // The pitches come from the image, so the loops skip whatever padding its rows have. Five
        // luma rows go with two chroma rows here.
        uint8_t* start;
        uint64_t pitch, width, rows;
    } planes[] = {
        {RuxYuv420ImageGetStartPixelY(&image), RuxYuv420ImageGetPitchY(&image), 6, 5},
        {RuxYuv420ImageGetStartPixelU(&image), RuxYuv420ImageGetPitchU(&image), 3, 2},
        {RuxYuv420ImageGetStartPixelV(&image), RuxYuv420ImageGetPitchV(&image), 3, 2},
    };
    // Each sample encodes its place as 10 times the row plus the column. The largest value is 45,
    // so the cast to a byte loses nothing.
    for (const Plane& p : planes)
        for (uint64_t r = 0; r < p.rows; ++r)
            for (uint64_t x = 0; x < p.width; ++x)
                p.start[r * p.pitch + x] = static_cast<uint8_t>(10 * r + x);
    RuxYuv420ImageFlip(&image);
    // Row r must now hold what was in row rows - 1 - r: the top luma row reads 40 to 45. The first
    // wrong sample ends the test instead of reporting the whole plane.
    for (const Plane& p : planes)
        for (uint64_t r = 0; r < p.rows; ++r)
            for (uint64_t x = 0; x < p.width; ++x)
                ASSERT_EQ(p.start[r * p.pitch + x], 10 * (p.rows - 1 - r) + x)
                    << p.width << " wide, " << x << "," << r;
    RuxYuv420ImageFlip(&image);
    for (const Plane& p : planes)
        for (uint64_t r = 0; r < p.rows; ++r)
            for (uint64_t x = 0; x < p.width; ++x) ASSERT_EQ(p.start[r * p.pitch + x], 10 * r + x);
    RuxYuv420ImageDestruct(&image);
    // Read after the destruct call, so a block the image still held would be counted.
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

TEST(RuxVideoCommonRearrangement, MirrorI420RowCounts)
{
    constexpr uint32_t kWidth = 4;
    // Six rows of luma and three of chroma, each sample its row number times 10 plus column.
    auto plane = [](uint32_t w, uint32_t rows)
    {
        Bytes p(w * rows);
        for (uint32_t i = 0; i < rows; ++i)
            for (uint32_t x = 0; x < w; ++x) p[i * w + x] = static_cast<uint8_t>(10 * i + x);
        return p;
    };
    // One chroma plane serves as the source of both U and V, so both outputs are checked against
    // the same expected value.
    const Bytes y = plane(kWidth, 6), c = plane(2, 3);
    struct Case
    {
        int32_t height;
        // A positive height rounds the chroma rows down and a negative one rounds them up: 5 gives
        // 2, -5 gives 3, while 4 and -4 both give 2.
        uint32_t chromaRows;
    } cases[] = {{5, 2}, {-5, 3}, {4, 2}, {-4, 2}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.height);
        const uint32_t rows = static_cast<uint32_t>(std::abs(k.height));
        // The outputs have room for six luma and three chroma rows, more than most cases write;
        // rows beyond the count must keep 0xEE.
        Bytes dy(kWidth * 6, 0xEE), du(6, 0xEE), dv(6, 0xEE);
        RuxVideoCommonMirrorI420(y.data(), kWidth, c.data(), 2, c.data(), 2, dy.data(), kWidth,
                                 du.data(), 2, dv.data(), 2, kWidth, k.height);
        for (uint32_t i = 0; i < 6; ++i)
            for (uint32_t x = 0; x < kWidth; ++x)
            {
                // For rows past the image the subtraction wraps, but the result is used only when
                // i is below rows. At height -5 the sample at (0, 0) comes from row 4, column 3,
                // which is 43.
                const uint32_t from = k.height < 0 ? rows - 1 - i : i;
                const uint8_t want =
                    i < rows ? static_cast<uint8_t>(10 * from + kWidth - 1 - x) : uint8_t{0xEE};
                ASSERT_EQ(dy[i * kWidth + x], want) << "Y " << x << "," << i;
            }
        for (uint32_t i = 0; i < 3; ++i)
            for (uint32_t x = 0; x < 2; ++x)
            {
                // Chroma turns about its own row count, not half the luma position: at height -5,
                // row 0 comes from row 2 and starts with 21.
                const uint32_t from = k.height < 0 ? k.chromaRows - 1 - i : i;
                const uint8_t want =
                    i < k.chromaRows ? static_cast<uint8_t>(10 * from + 1 - x) : uint8_t{0xEE};
                ASSERT_EQ(du[i * 2 + x], want) << "U " << x << "," << i;
                ASSERT_EQ(dv[i * 2 + x], want) << "V " << x << "," << i;
            }
    }
}

// libyuv's plane operations on random planes of odd and even sizes, compared on the visible area.
TEST(RuxVideoCommonPlaneKernels, EqualLibyuv)
{
    std::mt19937 rng(36);
    // In the SSE2 rotation, 1 x 1, 7 x 3 and 64 x 1 fit no 8 x 8 tile, 16 x 9 leaves a one-row
    // strip below its two tiles, and 33 x 20 leaves strips on the right and below.
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {7, 3}, {16, 9}, {33, 20}, {64, 1}};
    for (auto [w, h] : sizes)
    {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        // Five padding bytes a row keep pitch and width apart. The largest output is 33 x 20 after
        // a quarter turn, with pitch 23 over 33 rows, 759 bytes, well within the 4900 allocated.
        const size_t srcPitch = w + 5, area = 70 * 70;
        const Bytes src = RandomBytes(rng, srcPitch * h);
        const int iw = static_cast<int>(w), ih = static_cast<int>(h);
        for (uint32_t rotation : {90u, 180u, 270u})
        {
            const bool turned = rotation != 180;
            const uint32_t ow = turned ? h : w, oh = turned ? w : h;
            const size_t pitch = ow + 3;
            Bytes ours(area, 0), theirs(area, 0);
            RuxVideoCommonRotatePlane(src.data(), static_cast<int32_t>(srcPitch), ours.data(),
                                      pitch, w, h, rotation);
            // The cast works because libyuv's rotation modes have their clockwise degrees as
            // values.
            libyuv::RotatePlane(src.data(), static_cast<int>(srcPitch), theirs.data(),
                                static_cast<int>(pitch), iw, ih,
                                static_cast<libyuv::RotationMode>(rotation));
            EXPECT_EQ(Visible(ours, pitch, ow, oh), Visible(theirs, pitch, ow, oh)) << rotation;
        }
        // The mirror and copy checks share these buffers. The copy uses another pitch but
        // overwrites every sample it compares, so leftovers of the mirror do not matter.
        Bytes ours(area, 0), theirs(area, 0);
        RuxVideoCommonMirrorPlane(src.data(), static_cast<int32_t>(srcPitch), ours.data(), w + 1, w,
                                  h);
        libyuv::MirrorPlane(src.data(), static_cast<int>(srcPitch), theirs.data(), iw + 1, iw, ih);
        EXPECT_EQ(Visible(ours, w + 1, w, h), Visible(theirs, w + 1, w, h)) << "mirror";
        RuxVideoCommonCopyPlane(src.data(), static_cast<int32_t>(srcPitch), ours.data(), w + 2, w,
                                h);
        libyuv::CopyPlane(src.data(), static_cast<int>(srcPitch), theirs.data(), iw + 2, iw, ih);
        EXPECT_EQ(Visible(ours, w + 2, w, h), Visible(theirs, w + 2, w, h)) << "copy";
    }
}
}  // namespace
