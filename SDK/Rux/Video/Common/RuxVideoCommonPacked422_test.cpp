// Packed 4:2:2 to YUV 4:2:0: the kernels' own cases, the rotated slots against the unrotated ones
// followed by a plane rotation, and libyuv's YUY2ToI420 and UYVYToI420 on random pictures.
#include "RuxVideoCommonPacked422.h"

#include <gtest/gtest.h>
#include <libyuv/convert.h>

#include <random>
#include <vector>

#include "RuxVideoCommonRearrange.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// The generator is taken by reference, so each call continues its stream, and the fixed seeds in
// the tests make every run see the same bytes.
Bytes RandomBytes(std::mt19937& rng, size_t n)
{
    // The distribution runs over int because the standard does not allow it a character-sized
    // type; values stay within 0 to 255, so the cast below loses nothing.
    std::uniform_int_distribution<int> value(0, 255);
    Bytes out(n);
    for (uint8_t& v : out) v = static_cast<uint8_t>(value(rng));
    return out;
}

// Keeps the first w bytes of each of the first h rows and drops the rest, so a comparison of two
// results ignores padding columns and any rows below h.
Bytes Visible(const Bytes& plane, size_t pitch, uint32_t w, uint32_t h)
{
    Bytes out;
    for (uint32_t y = 0; y < h; ++y)
        out.insert(out.end(), plane.begin() + y * pitch, plane.begin() + y * pitch + w);
    return out;
}

// Output planes with a sentinel, each pitch wide.
struct I420
{
    // One chroma pitch serves both U and V. The tests pass these same pitches to the kernels,
    // because the buffers are sized as exactly pitch times rows.
    size_t yPitch, cPitch;
    Bytes y, u, v;
    I420(size_t yp, size_t yRows, size_t cp, size_t cRows)
        : yPitch(yp), cPitch(cp), y(yp * yRows, 0xEE), u(cp * cRows, 0xEE), v(cp * cRows, 0xEE)
    {
    }
};

TEST(RuxVideoCommonPacked422, GreyStaysGreyAtEveryRotation)
{
    // Luma and chroma are all 128 and (128 + 128 + 1) >> 1 is 128 again, so any other value in the
    // output comes from a misplaced or missing write.
    const Bytes grey(16 * 4, 128);  // 8 x 4 pixels, YUYV
    I420 plain(8, 4, 4, 2);
    RuxVideoCommonYuyvToI420(plain.y.data(), 8, plain.u.data(), 4, plain.v.data(), 4, grey.data(),
                             16, 8, 4);
    EXPECT_EQ(plain.y, Bytes(32, 128));
    EXPECT_EQ(plain.u, Bytes(8, 128));
    EXPECT_EQ(plain.v, Bytes(8, 128));
    for (int32_t rotation : {0, 90, 180, 270})
    {
        // Planes of 8 x 8 and 4 x 4 have room for both orientations, 8 x 4 and 4 x 8 pixels. A
        // quarter turn fills only the left half of each row, hence the Visible calls below.
        I420 out(8, 8, 4, 4);
        RuxVideoCommonYuyvToI420Rotated(out.y.data(), 8, out.u.data(), 4, out.v.data(), 4,
                                        grey.data(), 16, 8, 4, rotation);
        const bool turned = rotation == 90 || rotation == 270;
        EXPECT_EQ(Visible(out.y, 8, turned ? 4 : 8, turned ? 8 : 4), Bytes(32, 128)) << rotation;
        EXPECT_EQ(Visible(out.u, 4, turned ? 2 : 4, turned ? 4 : 2), Bytes(8, 128)) << rotation;
        EXPECT_EQ(Visible(out.v, 4, turned ? 2 : 4, turned ? 4 : 2), Bytes(8, 128)) << rotation;
    }
}

TEST(RuxVideoCommonPacked422, SignedYuyvMapsToStudioRange)
{
    // Chroma bytes are read as signed: 127 gives 128 + ((127 x 113) >> 7) = 240, and 128 stands
    // for -128, giving 128 - 113 = 15. Luma 255 gives ((255 x 220) >> 8) + 16 = 235.
    struct Case
    {
        uint8_t luma, chroma, wantLuma, wantChroma;
    } cases[] = {{0, 0, 16, 128}, {255, 127, 235, 240}, {128, 128, 126, 15}};
    for (const Case& c : cases)
    {
        // Two identical rows of one Y U Y V group each, so averaging the rows leaves the chroma
        // result unchanged.
        const Bytes src = {c.luma, c.chroma, c.luma, c.chroma, c.luma, c.chroma, c.luma, c.chroma};
        I420 out(2, 2, 1, 1);
        RuxVideoCommonSignedYuyvToI420(out.y.data(), 2, out.u.data(), 1, out.v.data(), 1,
                                       src.data(), 4, 2, 2);
        EXPECT_EQ(out.y, Bytes(4, c.wantLuma)) << int{c.luma};
        EXPECT_EQ(out.u, Bytes(1, c.wantChroma)) << int{c.chroma};
        EXPECT_EQ(out.v, Bytes(1, c.wantChroma)) << int{c.chroma};
    }
}

TEST(RuxVideoCommonPacked422, OddAndBottomUpHeights)
{
    // Row r of a 2 x 4 YUYV source: Y = 10 r and 10 r + 1, U = 40 + r, V = 80 + r.
    Bytes src;
    for (uint8_t r = 0; r < 4; ++r)
        src.insert(src.end(), {static_cast<uint8_t>(10 * r), static_cast<uint8_t>(40 + r),
                               static_cast<uint8_t>(10 * r + 1), static_cast<uint8_t>(80 + r)});

    // Three source rows produce four Y rows and two chroma rows; the planes have one row more than
    // that, which must keep its sentinel.
    I420 three(2, 5, 1, 3);
    RuxVideoCommonYuyvToI420(three.y.data(), 2, three.u.data(), 1, three.v.data(), 1, src.data(), 4,
                             2, 3);
    // Four Y rows, the last two equal; the second chroma row is row 2's own.
    EXPECT_EQ(three.y, (Bytes{0, 1, 10, 11, 20, 21, 20, 21, 0xEE, 0xEE}));
    EXPECT_EQ(three.u, (Bytes{41, 42, 0xEE}));  // (40 + 41 + 1) >> 1, then 42
    EXPECT_EQ(three.v, (Bytes{81, 82, 0xEE}));

    I420 down(2, 4, 1, 2);
    RuxVideoCommonYuyvToI420(down.y.data(), 2, down.u.data(), 1, down.v.data(), 1, src.data(), 4, 2,
                             -4);
    EXPECT_EQ(down.y, (Bytes{30, 31, 20, 21, 10, 11, 0, 1}));
    // With a negative height the pairs form from the bottom: rows 3 and 2 give (43 + 42 + 1) >> 1
    // = 43, then rows 1 and 0 give 41.
    EXPECT_EQ(down.u, (Bytes{43, 41}));
}

TEST(RuxVideoCommonPacked422, QuarterTurnPutsTheTopRowOnTheRight)
{
    // 4 x 2 UYVY: row 0 luma 1 2 3 4, row 1 luma 5 6 7 8.
    const Bytes src = {9, 1, 9, 2, 9, 3, 9, 4, 9, 5, 9, 6, 9, 7, 9, 8};
    I420 out(2, 4, 1, 2);
    RuxVideoCommonUyvyToI420Rotated(out.y.data(), 2, out.u.data(), 1, out.v.data(), 1, src.data(),
                                    8, 4, 2, 90);
    // Each output row is a source column read from the bottom up: the first column holds 1 above 5
    // and becomes 5, 1.
    EXPECT_EQ(out.y, (Bytes{5, 1, 6, 2, 7, 3, 8, 4}));
}

// A rotated slot equals its unrotated slot followed by a rotation of each plane, also with an odd
// height (whose extended source is rotated) and bottom-up.
TEST(RuxVideoCommonPacked422, RotatedEqualsConvertThenRotate)
{
    std::mt19937 rng(26);
    constexpr uint32_t kWidth = 10;
    for (int32_t height : {6, 5, -5})
        for (bool uyvy : {false, true})
        {
            // The unrotated slot repeats an odd last row, so a height of 5 yields 6 luma rows and
            // 3 chroma rows. The rotation of the reference has to cover those 6 rows.
            const uint32_t rows = static_cast<uint32_t>(std::abs(height)), even = rows + rows % 2;
            // Three padding bytes make the pitch 23, so source rows start at varying alignments
            // and a kernel that assumed tightly packed rows would fail.
            const int32_t pitch = 2 * kWidth + 3;
            const Bytes src = RandomBytes(rng, pitch * rows);
            I420 upright(kWidth, even, kWidth / 2, even / 2);
            (uyvy ? RuxVideoCommonUyvyToI420 : RuxVideoCommonYuyvToI420)(
                upright.y.data(), kWidth, upright.u.data(), kWidth / 2, upright.v.data(),
                kWidth / 2, src.data(), pitch, kWidth, height);
            for (int32_t rotation : {0, 90, 180, 270, -1})
            {
                SCOPED_TRACE(testing::Message() << height << " uyvy " << uyvy << " " << rotation);
                // The conversion slots treat an unlisted angle such as -1 as 270, while the
                // portable plane rotation ignores unlisted angles, so the reference needs the
                // angle spelled out.
                const uint32_t plane = rotation == -1 ? 270 : static_cast<uint32_t>(rotation);
                const bool turned = plane == 90 || plane == 270;
                const size_t yPitch = turned ? even : kWidth, cPitch = yPitch / 2;
                // 16 rows exceed what either orientation needs, and want starts as a copy of got.
                // Comparing whole buffers below therefore also checks that the surplus rows keep
                // their sentinel.
                I420 got(yPitch, kWidth + even, cPitch, kWidth + even), want = got;
                (uyvy ? RuxVideoCommonUyvyToI420Rotated : RuxVideoCommonYuyvToI420Rotated)(
                    got.y.data(), yPitch, got.u.data(), cPitch, got.v.data(), cPitch, src.data(),
                    pitch, kWidth, height, rotation);
                RuxVideoCommonRotatePlane(upright.y.data(), kWidth, want.y.data(), yPitch, kWidth,
                                          even, plane);
                RuxVideoCommonRotatePlane(upright.u.data(), kWidth / 2, want.u.data(), cPitch,
                                          kWidth / 2, even / 2, plane);
                RuxVideoCommonRotatePlane(upright.v.data(), kWidth / 2, want.v.data(), cPitch,
                                          kWidth / 2, even / 2, plane);
                EXPECT_EQ(got.y, want.y);
                EXPECT_EQ(got.u, want.u);
                EXPECT_EQ(got.v, want.v);
            }
        }
}

TEST(RuxVideoCommonPacked422, SignedPackerScalesChroma)
{
    const Bytes y = {1, 2, 3, 4, 5, 6, 7, 8};  // 4 x 2
    // Neutral 128 packs to 0, 240 to 126, and 16 to 129, which is -127 as a signed byte. Both luma
    // rows share this single chroma row.
    const Bytes u = {128, 240}, v = {16, 128};
    Bytes dst(2 * 10, 0xEE);
    RuxVideoCommonI420ToSignedYuyv(y.data(), 4, u.data(), 2, v.data(), 2, dst.data(), 10, 4, 2);
    EXPECT_EQ(dst, (Bytes{1, 0, 2, 129, 3, 126, 4, 0, 0xEE, 0xEE,  //
                          5, 0, 6, 129, 7, 126, 8, 0, 0xEE, 0xEE}));
    // A lone last row or column is not written.
    Bytes small(8, 0xEE);
    // Width 1 has no complete pair of columns, and height 1 in the next call no complete pair of
    // rows, so neither call may touch the buffer.
    RuxVideoCommonI420ToSignedYuyv(y.data(), 4, u.data(), 2, v.data(), 2, small.data(), 8, 1, 2);
    RuxVideoCommonI420ToSignedYuyv(y.data(), 4, u.data(), 2, v.data(), 2, small.data(), 8, 4, 1);
    EXPECT_EQ(small, Bytes(8, 0xEE));
}

TEST(RuxVideoCommonPacked422, EqualLibyuv)
{
    std::mt19937 rng(422);
    // The sizes cover a single row, odd heights, a bottom-up source, and a width of 34, which is
    // one 32-pixel block plus a two-pixel remainder.
    const std::pair<uint32_t, int32_t> sizes[] = {{2, 1}, {8, 3}, {16, 9}, {34, 20}, {6, -7}};
    for (auto [w, h] : sizes)
        for (bool uyvy : {false, true})
        {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " uyvy " << uyvy);
            const uint32_t rows = static_cast<uint32_t>(std::abs(h));
            const uint32_t cw = (w + 1) / 2, ch = (rows + 1) / 2;
            const int32_t pitch = static_cast<int32_t>(2 * w + 4);
            const Bytes src = RandomBytes(rng, pitch * rows);
            // The extra luma row takes the repeated last row that our kernels write for an odd
            // height.
            I420 ours(w + 3, rows + 1, cw + 2, ch), theirs = ours;
            (uyvy ? RuxVideoCommonUyvyToI420 : RuxVideoCommonYuyvToI420)(
                ours.y.data(), ours.yPitch, ours.u.data(), ours.cPitch, ours.v.data(), ours.cPitch,
                src.data(), pitch, w, h);
            const int yp = static_cast<int>(theirs.yPitch), cp = static_cast<int>(theirs.cPitch);
            (uyvy ? libyuv::UYVYToI420 : libyuv::YUY2ToI420)(src.data(), pitch, theirs.y.data(), yp,
                                                             theirs.u.data(), cp, theirs.v.data(),
                                                             cp, static_cast<int>(w), h);
            // Only the real rows are compared, since the repeated row of an odd height is an
            // addition of our kernels.
            EXPECT_EQ(Visible(ours.y, ours.yPitch, w, rows), Visible(theirs.y, yp, w, rows));
            EXPECT_EQ(Visible(ours.u, ours.cPitch, cw, ch), Visible(theirs.u, cp, cw, ch));
            EXPECT_EQ(Visible(ours.v, ours.cPitch, cw, ch), Visible(theirs.v, cp, cw, ch));
        }
}
}  // namespace
