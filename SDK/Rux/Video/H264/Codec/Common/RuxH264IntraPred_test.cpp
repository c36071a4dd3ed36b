// Intra predictors against a model that follows ITU-T H.264 8.3.1 to 8.3.4 sample by sample, plus
// hand-worked rows for the corner cases of neighbour availability and clipping.
#include "RuxH264IntraPred.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "RuxH264CodecCommonFns_.h"

namespace
{
// Checks the predictors against a second, independent implementation and against values worked by
// hand. Plane supplies a picture with room around one block, ModelRefs reads neighbours from it
// under a set of availability flags, and the Model functions turn those into a packed block to
// compare with the predictor's output. Allowed filters out combinations in which a mode would lack
// a neighbour it needs. The remaining tests cover refused modes, the left column filter, missing
// neighbours and plane clipping.
constexpr uint32_t kPitch = 64;
// Eight rows and eight columns of margin keep the corner, the left column and the row above inside
// the buffer.
constexpr uint32_t kOrigin = 8 * kPitch + 8;  // the block's top-left sample

// The model's view of the neighbours, in the standard's p[x, y] with x or y equal to -1. A
// neighbour that is not available reads as -1 so any use of it shows up as a wrong prediction.
struct ModelRefs
{
    // Points into the caller's samples and is not owned; rows are kPitch apart.
    const uint8_t* block;
    uint32_t flags;
    int n;  // block size
    bool Has(int x, int y) const
    {
        // The corner has to be tested first, since its x of -1 would otherwise match the left
        // column.
        if (x < 0 && y < 0)
            return flags & RUX_H264_AVAIL_TOP_LEFT;
        if (x < 0)
            return flags & RUX_H264_AVAIL_LEFT;
        // Only the row above is ever asked for at x >= n, so this is the top-right extension.
        if (x >= n)
            return flags & RUX_H264_AVAIL_TOP_RIGHT;
        return flags & RUX_H264_AVAIL_TOP;
    }
    // The pitch is cast to int so that y = -1 gives a negative offset and not a wrapped unsigned
    // one.
    int Raw(int x, int y) const { return Has(x, y) ? block[y * static_cast<int>(kPitch) + x] : -1; }
    // 8.3.1.2 / 8.3.2.2: the samples right of the top row come from p[n-1, -1] when missing.
    int Get(int x, int y) const
    {
        // Substitution needs the top row itself. If that is missing too, the result stays -1.
        if (y < 0 && x >= n && !Has(x, y) && Has(n - 1, -1))
            return Raw(n - 1, -1);
        return Raw(x, y);
    }
};

int Clip(int v)
{
    return std::clamp(v, 0, 255);
}

// 8.3.1.2.1 to 8.3.1.2.9 (N = 4) and 8.3.2.2.2 to 8.3.2.2.10 (N = 8) share their equations up to
// the block size; p is the (filtered for 8x8) neighbour function.
template <typename P>
int ModelDirectional(const P& p, int N, int mode, int x, int y, bool hasTop, bool hasLeft)
{
    // Unlike the predictor's switch, this one includes DC, so it covers all nine modes of both
    // block sizes.
    switch (mode)
    {
        case 0:
            return p(x, -1);
        case 1:
            return p(-1, y);
        case 2:
        {
            int st = 0, sl = 0;
            for (int i = 0; i < N; ++i)
            {
                // An absent side adds 0, which keeps the -1 markers out of the sum.
                st += hasTop ? p(i, -1) : 0;
                sl += hasLeft ? p(-1, i) : 0;
            }
            const int shift = N == 4 ? 2 : 3;
            // N is half of the 2N samples summed, so it rounds to nearest: for N = 4 this is (st +
            // sl + 4) >> 3.
            if (hasTop && hasLeft)
                return (st + sl + N) >> (shift + 1);
            if (hasLeft)
                return (sl + N / 2) >> shift;
            if (hasTop)
                return (st + N / 2) >> shift;
            return 128;
        }
        case 3:
            // x + y + 2 would be 2N here, one past the last reference, so the last sample is
            // weighted three times.
            if (x == N - 1 && y == N - 1)
                return (p(2 * N - 2, -1) + 3 * p(2 * N - 1, -1) + 2) >> 2;
            return (p(x + y, -1) + 2 * p(x + y + 1, -1) + p(x + y + 2, -1) + 2) >> 2;
        case 4:
            if (x > y)
                return (p(x - y - 2, -1) + 2 * p(x - y - 1, -1) + p(x - y, -1) + 2) >> 2;
            if (x < y)
                return (p(-1, y - x - 2) + 2 * p(-1, y - x - 1) + p(-1, y - x) + 2) >> 2;
            return (p(0, -1) + 2 * p(-1, -1) + p(-1, 0) + 2) >> 2;
        case 5:
        {
            // z picks the filter: even values average two top samples, odd positive ones filter
            // three, -1 bends around the corner, and the rest follow the left column.
            const int z = 2 * x - y;
            if (z >= 0 && z % 2 == 0)
                return (p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 1) >> 1;
            if (z >= 0)
                return (p(x - (y >> 1) - 2, -1) + 2 * p(x - (y >> 1) - 1, -1) +
                        p(x - (y >> 1), -1) + 2) >>
                       2;
            if (z == -1)
                return (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
            // For N = 4, z drops below -1 only at x = 0 (y = 2 or 3), so the term 2 * x vanishes
            // and this form equals the 8x8 one.
            if (N == 4)
                return (p(-1, y - 1) + 2 * p(-1, y - 2) + p(-1, y - 3) + 2) >> 2;
            return (p(-1, y - 2 * x - 1) + 2 * p(-1, y - 2 * x - 2) + p(-1, y - 2 * x - 3) + 2) >>
                   2;
        }
        case 6:
        {
            const int z = 2 * y - x;
            if (z >= 0 && z % 2 == 0)
                return (p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 1) >> 1;
            if (z >= 0)
                return (p(-1, y - (x >> 1) - 2) + 2 * p(-1, y - (x >> 1) - 1) +
                        p(-1, y - (x >> 1)) + 2) >>
                       2;
            if (z == -1)
                return (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
            // The same holds with the axes exchanged: in a 4x4 block only y = 0 with x = 2 or 3
            // gets here.
            if (N == 4)
                return (p(x - 1, -1) + 2 * p(x - 2, -1) + p(x - 3, -1) + 2) >> 2;
            return (p(x - 2 * y - 1, -1) + 2 * p(x - 2 * y - 2, -1) + p(x - 2 * y - 3, -1) + 2) >>
                   2;
        }
        case 7:
            if (y % 2 == 0)
                return (p(x + (y >> 1), -1) + p(x + (y >> 1) + 1, -1) + 1) >> 1;
            return (p(x + (y >> 1), -1) + 2 * p(x + (y >> 1) + 1, -1) + p(x + (y >> 1) + 2, -1) +
                    2) >>
                   2;
        default:
        {
            const int z = x + 2 * y;
            // This is 5 for a 4x4 block and 13 for an 8x8 one. Beyond it the direction has passed
            // the last left sample, which is then repeated.
            const int last = 2 * N - 3;
            if (z > last)
                return p(-1, N - 1);
            if (z == last)
                return (p(-1, N - 2) + 3 * p(-1, N - 1) + 2) >> 2;
            if (z % 2 == 0)
                return (p(-1, y + (x >> 1)) + p(-1, y + (x >> 1) + 1) + 1) >> 1;
            return (p(-1, y + (x >> 1)) + 2 * p(-1, y + (x >> 1) + 1) + p(-1, y + (x >> 1) + 2) +
                    2) >>
                   2;
        }
    }
}

std::vector<uint8_t> Model4x4(const uint8_t* block, uint32_t flags, int mode)
{
    // Get is used through p, so a missing top-right part is already replaced by p[3, -1] for modes
    // 3 and 7.
    const ModelRefs refs{block, flags, 4};
    auto p = [&](int x, int y) { return refs.Get(x, y); };
    std::vector<uint8_t> out(16);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            out[y * 4 + x] = static_cast<uint8_t>(ModelDirectional(
                p, 4, mode, x, y, flags & RUX_H264_AVAIL_TOP, flags & RUX_H264_AVAIL_LEFT));
    return out;
}

// 8.3.2.2.1, reference sample filtering.
std::vector<uint8_t> Model8x8(const uint8_t* block, uint32_t flags, int mode)
{
    const ModelRefs refs{block, flags, 8};
    auto p = [&](int x, int y) { return refs.Get(x, y); };
    const bool top = flags & RUX_H264_AVAIL_TOP;
    const bool left = flags & RUX_H264_AVAIL_LEFT;
    const bool corner = flags & RUX_H264_AVAIL_TOP_LEFT;
    // Absent sides stay 0, while an unavailable corner stays -1 so that reading it would distort
    // the prediction.
    int ft[16] = {}, fl[8] = {}, fc = -1;
    if (top)
    {
        // The second form is the first with p[0, -1] standing in for the missing corner.
        ft[0] = corner ? (p(-1, -1) + 2 * p(0, -1) + p(1, -1) + 2) >> 2
                       : (3 * p(0, -1) + p(1, -1) + 2) >> 2;
        for (int x = 1; x < 15; ++x) ft[x] = (p(x - 1, -1) + 2 * p(x, -1) + p(x + 1, -1) + 2) >> 2;
        ft[15] = (p(14, -1) + 3 * p(15, -1) + 2) >> 2;
    }
    if (corner)
    {
        // With both sides present the corner is filtered across the bend, from the first top
        // sample to the first left one.
        if (top && left)
            fc = (p(0, -1) + 2 * p(-1, -1) + p(-1, 0) + 2) >> 2;
        else if (top)
            fc = (3 * p(-1, -1) + p(0, -1) + 2) >> 2;
        else if (left)
            fc = (3 * p(-1, -1) + p(-1, 0) + 2) >> 2;
    }
    if (left)
    {
        // The left column follows the same rule as the top row, but ends after eight samples
        // because it has no extension.
        fl[0] = corner ? (p(-1, -1) + 2 * p(-1, 0) + p(-1, 1) + 2) >> 2
                       : (3 * p(-1, 0) + p(-1, 1) + 2) >> 2;
        for (int y = 1; y < 7; ++y) fl[y] = (p(-1, y - 1) + 2 * p(-1, y) + p(-1, y + 1) + 2) >> 2;
        fl[7] = (p(-1, 6) + 3 * p(-1, 7) + 2) >> 2;
    }
    // The corner is picked out before the row test, since ft[-1] would lie outside the array.
    auto f = [&](int x, int y) { return x < 0 && y < 0 ? fc : (y < 0 ? ft[x] : fl[y]); };
    std::vector<uint8_t> out(64);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            out[y * 8 + x] = static_cast<uint8_t>(ModelDirectional(f, 8, mode, x, y, top, left));
    return out;
}

// 8.3.3 and 8.3.4 (4:2:0): N = 16 luma, N = 8 chroma. Mode numbers are the luma ones; the chroma
// caller maps its own.
std::vector<uint8_t> ModelLarge(const uint8_t* block, uint32_t flags, int mode, int N)
{
    const ModelRefs refs{block, flags, N};
    // Raw is enough here, because these modes never read to the right of the block's own width.
    auto p = [&](int x, int y) { return refs.Raw(x, y); };
    const bool top = flags & RUX_H264_AVAIL_TOP;
    const bool left = flags & RUX_H264_AVAIL_LEFT;
    std::vector<uint8_t> out(N * N);
    int H = 0, V = 0;
    const int xc = N == 16 ? 8 : 4;
    for (int i = 0; i < xc; ++i)
    {
        // The gradients are summed only for plane; other modes may run without these neighbours
        // and would sum -1 markers.
        if (mode == 3)
        {
            H += (i + 1) * (p(xc + i, -1) - p(xc - 2 - i, -1));
            V += (i + 1) * (p(-1, xc + i) - p(-1, xc - 2 - i));
        }
    }
    // These three are computed for every mode, but only the plane branch reads them, so markers in
    // them do no harm elsewhere.
    const int a = 16 * (p(-1, N - 1) + p(N - 1, -1));
    const int b = N == 16 ? (5 * H + 32) >> 6 : (34 * H + 32) >> 6;
    const int c = N == 16 ? (5 * V + 32) >> 6 : (34 * V + 32) >> 6;
    for (int y = 0; y < N; ++y)
    {
        for (int x = 0; x < N; ++x)
        {
            int v = 0;
            if (mode == 0)
                v = p(x, -1);
            else if (mode == 1)
                v = p(-1, y);
            else if (mode == 3)
                v = Clip((a + b * (x - (xc - 1)) + c * (y - (xc - 1)) + 16) >> 5);
            else if (N == 16)
            {
                int st = 0, sl = 0;
                for (int i = 0; i < 16; ++i)
                {
                    st += top ? p(i, -1) : 0;
                    sl += left ? p(-1, i) : 0;
                }
                // The terms 16 and 8 are half of the 32 or 16 samples summed.
                v = top && left ? (st + sl + 16) >> 5
                                : (top ? (st + 8) >> 4 : (left ? (sl + 8) >> 4 : 128));
            }
            else
            {
                // 8.3.4.1 to 8.3.4.3 for the chroma 4x4 block at (xO, yO).
                const int xO = x & 4, yO = y & 4;
                // x & 4 and y & 4 give the origin of the 4x4 quadrant holding this sample, so each
                // sum covers only the four neighbours level with that quadrant.
                int st = 0, sl = 0;
                for (int i = 0; i < 4; ++i)
                {
                    st += top ? p(xO + i, -1) : 0;
                    sl += left ? p(-1, yO + i) : 0;
                }
                // Quadrants on the main diagonal combine both sides. The top-right one prefers the
                // top and the bottom-left one prefers the left, using the other side only when the
                // preferred one is absent.
                if ((xO == 0 && yO == 0) || (xO > 0 && yO > 0))
                    v = top && left ? (st + sl + 4) >> 3
                                    : (top ? (st + 2) >> 2 : (left ? (sl + 2) >> 2 : 128));
                else if (xO > 0)
                    v = top ? (st + 2) >> 2 : (left ? (sl + 2) >> 2 : 128);
                else
                    v = left ? (sl + 2) >> 2 : (top ? (st + 2) >> 2 : 128);
            }
            out[y * N + x] = static_cast<uint8_t>(v);
        }
    }
    return out;
}

// Flags a 4x4 / 8x8 mode allows: what it needs must be present.
bool Allowed(int mode, uint32_t flags)
{
    // Top-right is not considered, because modes 3 and 7 still work without it by repeating the
    // last top sample. DC falls to the default, since it has a value for every combination.
    const bool t = flags & RUX_H264_AVAIL_TOP, l = flags & RUX_H264_AVAIL_LEFT,
               c = flags & RUX_H264_AVAIL_TOP_LEFT;
    switch (mode)
    {
        case 0:
        case 3:
        case 7:
            return t;
        case 1:
        case 8:
            return l;
        case 4:
        case 5:
        case 6:
            return t && l && c;
        default:
            return true;
    }
}

struct Plane
{
    // 64 x 40 samples, initially 0. A 16x16 block at the origin ends at row 23 and column 23, well
    // inside.
    std::vector<uint8_t> samples = std::vector<uint8_t>(kPitch * 40);
    // The pointer stays valid as long as samples is not resized, which no test does.
    uint8_t* block() { return samples.data() + kOrigin; }
    void Randomise(std::mt19937& rng)
    {
        for (auto& s : samples) s = static_cast<uint8_t>(rng());
    }
};

using Predictor = uint32_t (*)(const uint8_t*, uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t);

TEST(H264IntraPred, EveryModeAndAvailabilityEqualsTheModel)
{
    // The fixed seed makes each run test the same samples, so a failure can be repeated.
    std::mt19937 rng(48);
    Plane plane;
    for (int round = 0; round < 40; ++round)
    {
        // Alternate random samples with extremes, where rounding and clipping go wrong first.
        plane.Randomise(rng);
        // One round in four reduces every sample to 0 or 255 by its low bit, which makes the
        // steepest gradients likely.
        if (round % 4 == 1)
            for (auto& s : plane.samples) s = (s & 1) ? 255 : 0;
        // The four availability bits give 16 combinations, whether or not a real picture could
        // produce each one.
        for (uint32_t flags = 0; flags < 16; ++flags)
        {
            for (int mode = 0; mode < 9; ++mode)
            {
                // A mode without its neighbours has no defined prediction to compare, so it is
                // skipped.
                if (!Allowed(mode, flags))
                    continue;
                // Sized for the largest block; smaller ones fill only the front, and only that
                // part is compared.
                uint8_t out[256];
                ASSERT_EQ(RuxH264PredIntra4x4(plane.block(), kPitch, out, 4, flags, mode), 0u);
                EXPECT_EQ(std::vector<uint8_t>(out, out + 16), Model4x4(plane.block(), flags, mode))
                    << "4x4 mode " << mode << " flags " << flags;
                ASSERT_EQ(RuxH264PredIntra8x8(plane.block(), kPitch, out, 8, flags, mode), 0u);
                EXPECT_EQ(std::vector<uint8_t>(out, out + 64), Model8x8(plane.block(), flags, mode))
                    << "8x8 mode " << mode << " flags " << flags;
            }
            // 16x16 and chroma: vertical needs the top, horizontal the left, plane all three.
            const int chromaToLuma[4] = {2, 1, 0, 3};
            for (int mode = 0; mode < 4; ++mode)
            {
                const int lumaMode = mode;
                const int chromaMode = mode;
                // Plane is mode 3 here, but 3 means diagonal down left in Allowed. Mapping it to 4
                // asks for top, left and corner together.
                auto ok = [&](int m) { return Allowed(m == 3 ? 4 : m, flags); };
                uint8_t out[256];
                if (ok(lumaMode))
                {
                    ASSERT_EQ(
                        RuxH264PredIntra16x16(plane.block(), kPitch, out, 16, flags, lumaMode), 0u);
                    EXPECT_EQ(std::vector<uint8_t>(out, out + 256),
                              ModelLarge(plane.block(), flags, lumaMode, 16))
                        << "16x16 mode " << lumaMode << " flags " << flags;
                }
                // The chroma number is translated first, since both Allowed and the model use luma
                // numbering: chroma 0 is DC, which is luma 2.
                if (ok(chromaToLuma[chromaMode]))
                {
                    ASSERT_EQ(
                        RuxH264PredIntraChroma(plane.block(), kPitch, out, 8, flags, chromaMode),
                        0u);
                    EXPECT_EQ(std::vector<uint8_t>(out, out + 64),
                              ModelLarge(plane.block(), flags, chromaToLuma[chromaMode], 8))
                        << "chroma mode " << chromaMode << " flags " << flags;
                }
            }
        }
    }
}

TEST(H264IntraPred, ModeOutOfRangeReturns32AndWritesNothing)
{
    Plane plane;
    const struct
    {
        // All four entry points share one signature, so one table can drive them through a
        // function pointer.
        Predictor predict;
        uint32_t size, mode;
    } cases[] = {{RuxH264PredIntra4x4, 4, 9},
                 {RuxH264PredIntra8x8, 8, 9},
                 {RuxH264PredIntra16x16, 16, 4},
                 {RuxH264PredIntraChroma, 8, 4},
                 {RuxH264PredIntra4x4, 4, 0xFFFFFFFF}};
    // The modes are the first value past each range, plus 0xFFFFFFFF, which would slip through a
    // signed comparison as -1.
    for (const auto& c : cases)
    {
        uint8_t out[256];
        // The fill pattern makes a stray write visible anywhere in the buffer, not just inside the
        // block.
        memset(out, 0xA5, sizeof(out));
        // Flags of 15 mark every neighbour as present, so the mode number is the only reason to
        // refuse.
        EXPECT_EQ(c.predict(plane.block(), kPitch, out, c.size, 15, c.mode), 32u);
        EXPECT_TRUE(std::all_of(out, out + 256, [](uint8_t v) { return v == 0xA5; }));
    }
}

TEST(H264IntraPred, LeftFilterIgnoresCornerWithoutBitZeroAndKeepsFlatColumns)
{
    // The corner byte is poisoned: with bit 0 clear a read of it would change sample 0.
    for (uint8_t level : {0, 77, 255})
    {
        // Nine rows at a pitch of 4: the corner and then the eight samples of the column.
        uint8_t column[9 * 4];
        memset(column, level, sizeof(column));
        // Inverting the bits gives a corner that differs from the column. For level 0 it is 255,
        // and reading it would make sample 0 (255 + 2) >> 2 = 64.
        column[0] = static_cast<uint8_t>(level ^ 0xFF);
        uint8_t filtered[8];
        RuxH264FilterIntra8x8LeftRefs(column, 4, filtered, 0);
        for (uint8_t v : filtered) EXPECT_EQ(v, level);
        // With the corner at the same level and its bit set, the filter must still return a flat
        // column, as (4 * level + 2) >> 2 equals level.
        column[0] = level;
        RuxH264FilterIntra8x8LeftRefs(column, 4, filtered, 1);
        for (uint8_t v : filtered) EXPECT_EQ(v, level);
    }
    // First and last sample by hand: (3*10 + 20 + 2) >> 2 = 13, (p6 + 3*p7 + 2) >> 2 = 75.
    uint8_t column[9] = {200, 10, 20, 30, 40, 50, 60, 70, 77};
    uint8_t filtered[8];
    // A pitch of 1 lets the plain array serve as the column, with 200 as its corner.
    RuxH264FilterIntra8x8LeftRefs(column, 1, filtered, 0);
    EXPECT_EQ(filtered[0], 13);
    EXPECT_EQ(filtered[7], 75);
    RuxH264FilterIntra8x8LeftRefs(column, 1, filtered, 1);
    // With the bit set the corner joins in: 200 + 2 * 10 + 20 + 2 = 242, and 242 >> 2 = 60 instead
    // of 13.
    EXPECT_EQ(filtered[0], (200 + 20 + 20 + 2) >> 2);
}

TEST(H264IntraPred, HandWorkedCases)
{
    Plane plane;
    uint8_t* b = plane.block();
    uint8_t out[256];

    // 8x8 vertical, no corner and no top right: top row 0, 4, 8, ..., 28.
    memset(plane.samples.data(), 99, plane.samples.size());
    // The row above is overwritten only across the block's width, so the corner and the top-right
    // part keep 99 and would show up if they were read.
    for (int x = 0; x < 8; ++x) b[x - static_cast<int>(kPitch)] = static_cast<uint8_t>(4 * x);
    ASSERT_EQ(RuxH264PredIntra8x8(b, kPitch, out, 8, RUX_H264_AVAIL_TOP, 0), 0u);
    // This is 6 >> 2 = 1; using the corner's 99 would give (99 + 0 + 4 + 2) >> 2 = 26.
    EXPECT_EQ(out[0], (3 * 0 + 4 + 2) >> 2);
    // This is 110 >> 2 = 27; taking the 99 stored at p[8, -1] would give 45.
    EXPECT_EQ(out[7], (24 + 2 * 28 + 28 + 2) >> 2);  // p8 is the last top sample
    // Vertical repeats the filtered row, so the last row must equal the first.
    EXPECT_EQ(out[63], out[7]);

    // Chroma DC with only the top: left quadrants from columns 0..3, right ones from 4..7.
    memset(plane.samples.data(), 0, plane.samples.size());
    // The two halves sum to 160 and 800, which give (160 + 2) >> 2 = 40 and (800 + 2) >> 2 = 200.
    for (int x = 0; x < 8; ++x) b[x - static_cast<int>(kPitch)] = x < 4 ? 40 : 200;
    ASSERT_EQ(RuxH264PredIntraChroma(b, kPitch, out, 8, RUX_H264_AVAIL_TOP, 0), 0u);
    EXPECT_EQ(out[0], 40);
    // The bottom-left quadrant prefers the left side. With that absent it must fall back to the
    // top samples above it, not to 128.
    EXPECT_EQ(out[4 * 8 + 0], 40);
    EXPECT_EQ(out[4], 200);
    EXPECT_EQ(out[4 * 8 + 4], 200);
}

TEST(H264IntraPred, PlaneClipsAtBothEndsOfItsRange)
{
    // The corner and the first half of the top and left samples at one level, the rest at the
    // other: the bottom-right sample reaches the extreme of the unclipped range.
    const struct
    {
        Predictor predict;
        int size;
        uint8_t first, rest;
        // For 16x16 with 255 then 0: the gradient sum is -255 * 36 = -9180, so b = c = (5 * -9180
        // + 32) >> 6 = -717. With a = 0 and a distance of 8 on both axes, (16 * -717 + 16) >> 5 =
        // -358.
        int unclipped;  // bottom-right value before clipping, worked by hand
    } cases[] = {
        {RuxH264PredIntra16x16, 16, 255, 0, -358},
        {RuxH264PredIntra16x16, 16, 0, 255, 614},
        {RuxH264PredIntraChroma, 8, 255, 0, -339},
        {RuxH264PredIntraChroma, 8, 0, 255, 594},
    };
    for (const auto& c : cases)
    {
        Plane plane;
        uint8_t* b = plane.block();
        const int pitch = static_cast<int>(kPitch);
        // The corner belongs to the outermost gradient pair, which has the largest weight, so it
        // must hold the first level to reach the extreme.
        b[-1 - pitch] = c.first;
        for (int i = 0; i < c.size; ++i)
        {
            // Every gradient pair then takes one sample from each level, which makes each
            // difference as large as 8-bit samples allow.
            b[i - pitch] = i < c.size / 2 ? c.first : c.rest;
            b[i * pitch - 1] = i < c.size / 2 ? c.first : c.rest;
        }
        uint8_t out[256];
        // Plane is mode 3 in both the 16x16 and the chroma numbering, so one call serves both.
        ASSERT_EQ(c.predict(b, kPitch, out, c.size, 15, 3), 0u);
        // The last sample lies furthest from the centre on both axes, so it must be clipped to 0
        // or 255; a plain cast to 8 bits would wrap instead.
        EXPECT_EQ(out[c.size * c.size - 1], c.unclipped < 0 ? 0 : 255) << c.unclipped;
        // The whole block is compared as well, to cover the samples on the slope between the
        // clipped ends.
        EXPECT_EQ(std::vector<uint8_t>(out, out + c.size * c.size), ModelLarge(b, 15, 3, c.size))
            << c.unclipped;
    }
}
}  // namespace
