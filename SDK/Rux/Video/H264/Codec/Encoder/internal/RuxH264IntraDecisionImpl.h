/*
 * Chooses an intra prediction mode by building each permitted candidate and keeping the cheapest.
 * The three entry points, Intra4x4, Intra16x16 and IntraChroma, turn the availability bits into
 * flags and copy the usable neighbours into a small edge structure. They then call a local
 * evaluate step per mode, in a fixed order that also settles ties. The predictors read only that
 * edge copy, and a mode is tried only when the samples it needs are present. Cost, mode and
 * samples leave through the caller's pointers, which also hold the best result so far, while the
 * return value is 0.
 */
#pragma once
// The intra decisions, written once over a SAD policy: the portable and the SSE2 source each
// instantiate them with their own sums of absolute differences (Sad::Block4, Block8 and Block16
// take the source, its stride and a packed prediction). The predictions follow ITU-T H.264
// 8.3.1.2, 8.3.3 and 8.3.4 with the standard's names for the neighbours: p[x, -1] above,
// p[-1, y] to the left, p[-1, -1] the corner.

#include <cstddef>
#include <cstring>

#include "RuxH264IntraDecision.h"

namespace rux_h264_intra
{
// Bits of the availability argument, combined by OR: 12 means above and left are present. The
// entry points honour kTopLeft only together with kTop and kLeft, so a value of 9 counts as left
// alone.
enum : uint8_t
{
    kTopLeft = 1,
    kTopRight = 2,
    kTop = 4,
    kLeft = 8,
};

// Needed for plane prediction, which extrapolates and can leave 0..255. The other predictors are
// rounded averages whose weights add up to the divisor, such as (4 * 255 + 2) >> 2 = 255, so they
// narrow without it.
inline uint8_t Clip1(int32_t x)
{
    return static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x);
}

// The best candidate so far: the first is taken whatever it costs, a later one only when it is
// strictly cheaper, so equal costs keep the earlier mode.
template <uint32_t Size>
struct Best
{
    // The caller's outputs double as the running state. *cost is read only once have is set, so
    // the caller need not initialise it.
    uint32_t* cost;
    uint8_t* mode;
    uint8_t* prediction;
    bool have = false;

    // candidate is where the caller built the samples: the output itself for the first one.
    void Offer(uint32_t candidateCost, uint8_t candidateMode, const uint8_t* candidate)
    {
        if (have && candidateCost >= *cost)
            return;
        // The first candidate already sits in the output, and memcpy must not be given overlapping
        // blocks.
        if (candidate != prediction)
            std::memcpy(prediction, candidate, Size);
        *cost = candidateCost;
        *mode = candidateMode;
        // From now on Target hands out the scratch block, so building a later candidate cannot
        // overwrite the current winner.
        have = true;
    }
    // The first candidate goes straight into the output; later ones into the scratch block.
    uint8_t* Target(uint8_t* scratch) const { return have ? scratch : prediction; }
};

// ------------------------------------------------------------------ 4x4

struct Edge4
{
    uint8_t top[8];  // p[0..7, -1]; 4..7 repeat p[3, -1] without the top-right samples
    uint8_t left[4];
    uint8_t corner;

    // Reads a neighbour by the standard's coordinates. A negative y selects the row above or the
    // corner. Otherwise x is ignored and the left column is read, so P(-1, -1) is the corner and
    // P(-1, 2) is left[2]. There is no bounds check: x must stay within 7 and y within 3.
    int32_t P(int32_t x, int32_t y) const
    {
        if (y < 0)
            return x < 0 ? corner : top[x];
        return left[y];
    }
};

// One mode's samples; the mode is a template argument so that each mode's loop holds only its
// own formula rather than choosing it again for every sample.
template <uint32_t Mode>
void Predict4x4Mode(const Edge4& e, uint32_t dc, uint8_t* out)
{
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
        {
            int32_t v = 0;
            switch (Mode)
            {
                case 0:
                    v = e.P(x, -1);
                    break;
                case 1:
                    v = e.P(-1, y);
                    break;
                case 2:
                    v = static_cast<int32_t>(dc);
                    break;
                case 3:  // Diagonal_Down_Left
                    // The last sample would need p[8, -1], one past the eight stored, so p[7, -1]
                    // takes that weight as well and counts three times.
                    v = (x == 3 && y == 3)
                            ? (e.P(6, -1) + 3 * e.P(7, -1) + 2) >> 2
                            : (e.P(x + y, -1) + 2 * e.P(x + y + 1, -1) + e.P(x + y + 2, -1) + 2) >>
                                  2;
                    break;
                case 4:  // Diagonal_Down_Right
                    // Samples on one down-right diagonal share a value. Above the main diagonal it
                    // comes from the row above, below it from the left column, and on it from both
                    // around the corner. At x = 1, y = 0 the first index is -1, which P resolves
                    // to the corner.
                    if (x > y)
                        v = (e.P(x - y - 2, -1) + 2 * e.P(x - y - 1, -1) + e.P(x - y, -1) + 2) >> 2;
                    else if (x < y)
                        v = (e.P(-1, y - x - 2) + 2 * e.P(-1, y - x - 1) + e.P(-1, y - x) + 2) >> 2;
                    else
                        v = (e.P(0, -1) + 2 * e.P(-1, -1) + e.P(-1, 0) + 2) >> 2;
                    break;
                case 5:  // Vertical_Right
                {
                    // z runs from -3 to 6 and picks the filter: even values average two samples of
                    // the row above, odd ones filter three. At x = 1, y = 2, z is 0 and the result
                    // is (corner + top[0] + 1) >> 1. Negative values occur only in column 0, where
                    // the prediction bends round the corner into the left column.
                    const int32_t z = 2 * x - y;
                    if (z >= 0 && (z & 1) == 0)
                        v = (e.P(x - (y >> 1) - 1, -1) + e.P(x - (y >> 1), -1) + 1) >> 1;
                    else if (z >= 0)
                        v = (e.P(x - (y >> 1) - 2, -1) + 2 * e.P(x - (y >> 1) - 1, -1) +
                             e.P(x - (y >> 1), -1) + 2) >>
                            2;
                    else if (z == -1)
                        v = (e.P(-1, 0) + 2 * e.P(-1, -1) + e.P(0, -1) + 2) >> 2;
                    else
                        v = (e.P(-1, y - 1) + 2 * e.P(-1, y - 2) + e.P(-1, y - 3) + 2) >> 2;
                    break;
                }
                case 6:  // Horizontal_Down
                {
                    // The Vertical_Right scheme with x and y, and the row and column, exchanged.
                    // Only row 0 gives z below -1, at x = 2 and 3, and there the samples come from
                    // the row above.
                    const int32_t z = 2 * y - x;
                    if (z >= 0 && (z & 1) == 0)
                        v = (e.P(-1, y - (x >> 1) - 1) + e.P(-1, y - (x >> 1)) + 1) >> 1;
                    else if (z >= 0)
                        v = (e.P(-1, y - (x >> 1) - 2) + 2 * e.P(-1, y - (x >> 1) - 1) +
                             e.P(-1, y - (x >> 1)) + 2) >>
                            2;
                    else if (z == -1)
                        v = (e.P(-1, 0) + 2 * e.P(-1, -1) + e.P(0, -1) + 2) >> 2;
                    else
                        v = (e.P(x - 1, -1) + 2 * e.P(x - 2, -1) + e.P(x - 3, -1) + 2) >> 2;
                    break;
                }
                case 7:  // Vertical_Left
                    // Even rows average two samples and odd rows filter three, moving one sample
                    // right every second row. The furthest read is top[6], at x = 3, y = 3, so the
                    // top-right half of the edge must be filled.
                    if ((y & 1) == 0)
                        v = (e.P(x + (y >> 1), -1) + e.P(x + (y >> 1) + 1, -1) + 1) >> 1;
                    else
                        v = (e.P(x + (y >> 1), -1) + 2 * e.P(x + (y >> 1) + 1, -1) +
                             e.P(x + (y >> 1) + 2, -1) + 2) >>
                            2;
                    break;
                default:  // 8, Horizontal_Up
                {
                    // z counts half-sample steps down the left column and reaches 9, but the
                    // column ends at left[3]. At z = 5 the missing sample is replaced by left[3],
                    // hence the weight 3, and beyond that left[3] is simply repeated. At z = 4 the
                    // average of left[2] and left[3] is still complete.
                    const int32_t z = x + 2 * y;
                    if (z > 5)
                        v = e.P(-1, 3);
                    else if (z == 5)
                        v = (e.P(-1, 2) + 3 * e.P(-1, 3) + 2) >> 2;
                    else if ((z & 1) == 0)
                        v = (e.P(-1, y + (x >> 1)) + e.P(-1, y + (x >> 1) + 1) + 1) >> 1;
                    else
                        v = (e.P(-1, y + (x >> 1)) + 2 * e.P(-1, y + (x >> 1) + 1) +
                             e.P(-1, y + (x >> 1) + 2) + 2) >>
                            2;
                    break;
                }
            }
            out[4 * y + x] = static_cast<uint8_t>(v);
        }
}

// Maps the run-time mode to its template instance. The default takes mode 8, so callers must pass
// 0 to 8.
inline void Predict4x4(const Edge4& e, uint32_t mode, uint32_t dc, uint8_t* out)
{
    switch (mode)
    {
        case 0:
            return Predict4x4Mode<0>(e, dc, out);
        case 1:
            return Predict4x4Mode<1>(e, dc, out);
        case 2:
            return Predict4x4Mode<2>(e, dc, out);
        case 3:
            return Predict4x4Mode<3>(e, dc, out);
        case 4:
            return Predict4x4Mode<4>(e, dc, out);
        case 5:
            return Predict4x4Mode<5>(e, dc, out);
        case 6:
            return Predict4x4Mode<6>(e, dc, out);
        case 7:
            return Predict4x4Mode<7>(e, dc, out);
        default:
            return Predict4x4Mode<8>(e, dc, out);
    }
}

// Picks the mode of one 4x4 block by SAD plus a mode penalty. mostProbableMode indexes a
// nine-entry table and so must be 0 to 8. prediction receives 16 packed samples.
template <class Sad>
uint32_t Intra4x4(const uint8_t* source, uint32_t sourceStride, const uint8_t* neighbours,
                  uint32_t neighbourStride, uint8_t availability, uint32_t lambda, uint32_t* cost,
                  uint8_t* mode, uint8_t* prediction, uint8_t mostProbableMode, uint16_t modeMask)
{
    // Modes other than the most probable one pay 4 * lambda. With lambda 5, a most probable mode
    // of SAD 100 beats another of SAD 85, which costs 105.
    uint32_t penalty[9];
    for (uint32_t& p : penalty) p = 4 * lambda;
    penalty[mostProbableMode] = 0;
    // The most probable mode is tried even if modeMask leaves it out, though still only where its
    // neighbours exist.
    const uint32_t tryMask = modeMask | (1u << mostProbableMode);

    const bool top = (availability & kTop) != 0;
    const bool left = (availability & kLeft) != 0;
    const bool corner = top && left && (availability & kTopLeft) != 0;
    // Zero initialisation keeps absent edges defined; the branches below skip the modes that would
    // read them.
    Edge4 e{};
    const uint8_t* above = neighbours - neighbourStride;
    if (top)
    {
        std::memcpy(e.top, above, 4);
        if (availability & kTopRight)
            std::memcpy(e.top + 4, above + 4, 4);
        else
            std::memset(e.top + 4, above[3], 4);
    }
    // The cast comes before the subtraction: in unsigned arithmetic, row 0 would give 0 - 1 =
    // 4294967295 instead of the sample just left of the block.
    if (left)
        for (uint32_t y = 0; y < 4; ++y)
            e.left[y] = neighbours[static_cast<ptrdiff_t>(y * neighbourStride) - 1];
    if (corner)
        e.corner = above[-1];

    // The mean of whichever edges exist, or 128 with none. Four samples of 100 above and four of
    // 50 to the left give (400 + 200 + 4) >> 3 = 75.
    uint32_t dc = 128;
    if (top && left)
        dc = (e.top[0] + e.top[1] + e.top[2] + e.top[3] + e.left[0] + e.left[1] + e.left[2] +
              e.left[3] + 4) >>
             3;
    else if (top)
        dc = (e.top[0] + e.top[1] + e.top[2] + e.top[3] + 2) >> 2;
    else if (left)
        dc = (e.left[0] + e.left[1] + e.left[2] + e.left[3] + 2) >> 2;

    alignas(16) uint8_t scratch[16];
    Best<16> best{cost, mode, prediction};
    // The first call of a branch passes first = true and bypasses the mask, so cost, mode and
    // prediction are filled in even when the mask excludes everything. That first mode can
    // therefore win although its mask bit is clear.
    auto evaluate = [&](uint8_t m, bool first)
    {
        if (!first && (tryMask & (1u << m)) == 0)
            return;
        uint8_t* target = best.Target(scratch);
        Predict4x4(e, m, dc, target);
        best.Offer(Sad::Block4(source, sourceStride, target) + penalty[m], m, target);
    };
    // Modes 3 and 7 need just the row above, since its right half has been filled either way; 1
    // and 8 need the left column; 4, 5 and 6 need both and the corner. Reordering these calls
    // would change which mode wins a tie. DC comes last, so it must be strictly cheaper.
    if (top)
    {
        evaluate(0, true);
        evaluate(3, false);
        evaluate(7, false);
        if (left)
        {
            evaluate(1, false);
            evaluate(8, false);
            if (corner)
            {
                evaluate(4, false);
                evaluate(5, false);
                evaluate(6, false);
            }
        }
        evaluate(2, false);
    }
    else if (left)
    {
        evaluate(1, true);
        evaluate(8, false);
        evaluate(2, false);
    }
    else
        evaluate(2, true);
    return 0;
}

// ------------------------------------------------------------------ 16x16 and chroma

// The row above, the column to the left and the corner of an n x n block.
template <uint32_t N>
struct EdgeN
{
    uint8_t top[N];
    uint8_t left[N];
    uint8_t corner;
};

// Copies the edges that exist and leaves the others zero. Strides are cast to a signed type before
// negation or subtraction so that the offsets can go negative.
template <uint32_t N>
EdgeN<N> ReadEdge(const uint8_t* neighbours, uint32_t stride, bool top, bool left, bool corner)
{
    EdgeN<N> e{};
    if (top)
        std::memcpy(e.top, neighbours - stride, N);
    if (left)
        for (uint32_t y = 0; y < N; ++y)
            e.left[y] = neighbours[static_cast<ptrdiff_t>(y * stride) - 1];
    if (corner)
        e.corner = neighbours[-static_cast<ptrdiff_t>(stride) - 1];
    return e;
}

// Plane prediction of 8.3.3.4 (N 16, weight 5) and 8.3.4.4 for 4:2:0 (N 8, weight 34).
template <uint32_t N>
void PredictPlane(const EdgeN<N>& e, uint8_t* out)
{
    // h and v measure the gradient along each edge from pairs mirrored about its centre, weighted
    // by distance. In the last step the lower index is -1, which the lambdas map to the corner, so
    // all three neighbours must be present.
    constexpr int32_t half = N / 2;
    auto top = [&](int32_t x) { return x < 0 ? e.corner : e.top[x]; };
    auto left = [&](int32_t y) { return y < 0 ? e.corner : e.left[y]; };
    int32_t h = 0, v = 0;
    for (int32_t i = 0; i < half; ++i)
    {
        h += (i + 1) * (top(half + i) - top(half - 2 - i));
        v += (i + 1) * (left(half + i) - left(half - 2 - i));
    }
    constexpr int32_t weight = N == 16 ? 5 : 34;
    // b and c are the slopes per sample in units of 1/32. For N = 8, a row rising by 10 per sample
    // from a corner of 0 gives h = 600 and b = (34 * 600 + 32) >> 6 = 319, close to 10 * 32.
    const int32_t b = (weight * h + 32) >> 6;
    const int32_t c = (weight * v + 32) >> 6;
    // The mean of the two far edge samples in the same 1/32 units; the final shift by 5 removes
    // the scale.
    const int32_t a = 16 * (e.left[N - 1] + e.top[N - 1]);
    for (int32_t y = 0; y < static_cast<int32_t>(N); ++y)
        for (int32_t x = 0; x < static_cast<int32_t>(N); ++x)
            out[N * y + x] = Clip1((a + b * (x - (half - 1)) + c * (y - (half - 1)) + 16) >> 5);
}

template <uint32_t N>
void PredictVertical(const EdgeN<N>& e, uint8_t* out)
{
    for (uint32_t y = 0; y < N; ++y) std::memcpy(out + N * y, e.top, N);
}

template <uint32_t N>
void PredictHorizontal(const EdgeN<N>& e, uint8_t* out)
{
    for (uint32_t y = 0; y < N; ++y) std::memset(out + N * y, e.left[y], N);
}

// Both sums are formed regardless, since a missing edge is zero and its sum is then not used.
inline void Predict16x16Dc(const EdgeN<16>& e, bool top, bool left, uint8_t* out)
{
    uint32_t sumTop = 0, sumLeft = 0;
    for (uint32_t i = 0; i < 16; ++i)
    {
        sumTop += e.top[i];
        sumLeft += e.left[i];
    }
    uint32_t dc = 128;
    if (top && left)
        dc = (sumTop + sumLeft + 16) >> 5;
    else if (top)
        dc = (sumTop + 8) >> 4;
    else if (left)
        dc = (sumLeft + 8) >> 4;
    std::memset(out, static_cast<int>(dc), 256);
}

// DC of 8.3.4.1-8.3.4.3 per 4x4 quarter of an 8x8 chroma block.
inline void PredictChromaDc(const EdgeN<8>& e, bool top, bool left, uint8_t* out)
{
    auto sum4 = [](const uint8_t* p) { return uint32_t{p[0]} + p[1] + p[2] + p[3]; };
    // With 200 along the whole row above and 40 down the left column, the top-left and
    // bottom-right quarters become (800 + 160 + 4) >> 3 = 120, the top-right 200 and the
    // bottom-left 40.
    for (uint32_t yO = 0; yO < 8; yO += 4)
        for (uint32_t xO = 0; xO < 8; xO += 4)
        {
            const uint32_t sTop = sum4(e.top + xO), sLeft = sum4(e.left + yO);
            uint32_t dc = 128;
            if (xO == yO)  // the top-left and bottom-right quarters use both sides
            {
                if (top && left)
                    dc = (sTop + sLeft + 4) >> 3;
                else if (top)
                    dc = (sTop + 2) >> 2;
                else if (left)
                    dc = (sLeft + 2) >> 2;
            }
            else if (xO > 0)  // top-right: above first
            {
                if (top)
                    dc = (sTop + 2) >> 2;
                else if (left)
                    dc = (sLeft + 2) >> 2;
            }
            else  // bottom-left: left first
            {
                if (left)
                    dc = (sLeft + 2) >> 2;
                else if (top)
                    dc = (sTop + 2) >> 2;
            }
            for (uint32_t y = 0; y < 4; ++y) std::memset(out + 8 * (yO + y) + xO, int(dc), 4);
        }
}

// Here the cost is the bare SAD: lambda is ignored and no mode carries a penalty. prediction
// receives 256 packed samples.
template <class Sad>
uint32_t Intra16x16(const uint8_t* source, uint32_t sourceStride, const uint8_t* neighbours,
                    uint32_t neighbourStride, uint8_t availability, uint32_t /*lambda*/,
                    uint32_t* cost, uint8_t* mode, uint8_t* prediction, uint8_t modeMask)
{
    const bool top = (availability & kTop) != 0;
    const bool left = (availability & kLeft) != 0;
    const bool corner = top && left && (availability & kTopLeft) != 0;
    const EdgeN<16> e = ReadEdge<16>(neighbours, neighbourStride, top, left, corner);

    alignas(16) uint8_t scratch[256];
    Best<256> best{cost, mode, prediction};
    // As in Intra4x4, the first mode of a branch ignores modeMask so that there is a result to
    // return.
    auto evaluate = [&](uint8_t m, bool first)
    {
        if (!first && (modeMask & (1u << m)) == 0)
            return;
        uint8_t* target = best.Target(scratch);
        switch (m)
        {
            case 0:
                PredictVertical(e, target);
                break;
            case 1:
                PredictHorizontal(e, target);
                break;
            case 2:
                Predict16x16Dc(e, top, left, target);
                break;
            default:
                PredictPlane(e, target);
                break;
        }
        best.Offer(Sad::Block16(source, sourceStride, target), m, target);
    };
    if (top)
    {
        evaluate(0, true);
        if (left)
        {
            evaluate(1, false);
            if (corner)
                evaluate(3, false);
        }
        evaluate(2, false);
    }
    else if (left)
    {
        evaluate(1, true);
        evaluate(2, false);
    }
    else
        evaluate(2, true);
    return 0;
}

// Cb and Cr share one mode, so their SADs are added and both blocks are accepted or rejected
// together. There is no mode mask. The mode numbers differ from the 16x16 ones: 0 is DC and 2 is
// vertical.
template <class Sad>
uint32_t IntraChroma(const uint8_t* sourceCb, const uint8_t* sourceCr, uint32_t sourceStride,
                     const uint8_t* neighbourCb, const uint8_t* neighbourCr,
                     uint32_t neighbourStride, uint8_t availability, uint32_t lambda,
                     uint32_t* cost, uint8_t* mode, uint8_t* predictionCb, uint8_t* predictionCr)
{
    const bool top = (availability & kTop) != 0;
    const bool left = (availability & kLeft) != 0;
    const bool corner = top && left && (availability & kTopLeft) != 0;
    const EdgeN<8> edges[2] = {ReadEdge<8>(neighbourCb, neighbourStride, top, left, corner),
                               ReadEdge<8>(neighbourCr, neighbourStride, top, left, corner)};
    const uint8_t* sources[2] = {sourceCb, sourceCr};

    // The first candidate is built straight into the outputs; a later one into the scratch
    // blocks, copied out only when it wins.
    alignas(16) uint8_t scratch[2][64];
    uint8_t* outputs[2] = {predictionCb, predictionCr};
    bool have = false;
    auto evaluate = [&](uint8_t m, uint32_t weight)
    {
        uint32_t sad = 0;
        for (uint32_t plane = 0; plane < 2; ++plane)
        {
            // have changes only at the end of a call, so both planes of a candidate go to the same
            // kind of destination.
            uint8_t* block = have ? scratch[plane] : outputs[plane];
            switch (m)
            {
                case 0:
                    PredictChromaDc(edges[plane], top, left, block);
                    break;
                case 1:
                    PredictHorizontal(edges[plane], block);
                    break;
                case 2:
                    PredictVertical(edges[plane], block);
                    break;
                default:
                    PredictPlane(edges[plane], block);
                    break;
            }
            sad += Sad::Block8(sources[plane], sourceStride, block);
        }
        // The weight makes DC cheapest and plane dearest. With lambda 10, vertical at SAD 200 and
        // DC at SAD 220 both cost 230, and vertical stays because it was offered first.
        const uint32_t candidateCost = sad + weight * lambda;
        if (have && candidateCost >= *cost)
            return;
        if (have)
            for (uint32_t plane = 0; plane < 2; ++plane)
                std::memcpy(outputs[plane], scratch[plane], 64);
        *cost = candidateCost;
        *mode = m;
        have = true;
    };
    // Plane needs the corner as well as both edges. DC adapts to whatever exists, so it closes
    // each branch and stands alone when there are no neighbours.
    if (top)
    {
        evaluate(2, 3);
        if (left)
        {
            evaluate(1, 3);
            if (corner)
                evaluate(3, 5);
        }
        evaluate(0, 1);
    }
    else if (left)
    {
        evaluate(1, 3);
        evaluate(0, 1);
    }
    else
        evaluate(0, 1);
    return 0;
}
}  // namespace rux_h264_intra
