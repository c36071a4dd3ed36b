// Intra predictors. The directional modes of the 4x4 and 8x8 blocks share one formula set over
// a neighbour accessor: the 8x8 forms are the 4x4 ones with the block size as a parameter.
#include "RuxH264IntraPred.h"

#include <cstddef>
#include <cstring>

#include "RuxH264CodecCommonFns_.h"
#include "RuxH264Status.h"

namespace
{
// Predicts a block from the row above it and the column to its left, using integer arithmetic
// only. The entry points test the mode number first. Vertical, horizontal and plane then read the
// picture directly, DC averages the sides that the flags mark as present, and the directional
// modes gather references into a Neighbours value and evaluate one formula per sample. The 8x8
// path smooths its references first, so its vertical and horizontal modes take the directional
// route too. No state outlives a call, and the caller must choose a mode whose neighbours exist.
inline uint8_t Clip1(int32_t value)
{
    return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

// p[-1, y] of the block at source.
inline uint8_t LeftOf(const uint8_t* source, uint32_t pitch, int y)
{
    // The row is widened to a signed type before the multiplication, so the offset is worked as a
    // pointer difference.
    return source[static_cast<ptrdiff_t>(y) * pitch - 1];
}

inline int32_t Avg2(int32_t a, int32_t b)
{
    // The added 1 rounds halves up: 10 and 13 give 24 >> 1 = 12.
    return (a + b + 1) >> 1;
}

inline int32_t Avg3(int32_t a, int32_t b, int32_t c)
{
    // The weights 1, 2, 1 sum to 4 and the added 2 rounds to nearest, so three equal samples come
    // back unchanged.
    return (a + 2 * b + c + 2) >> 2;
}

// Neighbours of an N x N block: top[0] is the corner p[-1, -1], top[1 + x] is p[x, -1] for
// x = 0..2N-1; left[1 + y] is p[-1, y] with left[0] the corner as well.
template <int N>
struct Neighbours
{
    // Holds 2N samples plus the corner, because the diagonal down left and vertical left modes
    // read past the block's right edge.
    int32_t top[2 * N + 1];
    int32_t left[N + 1];
    int32_t T(int x) const { return top[1 + x]; }
    int32_t L(int y) const { return left[1 + y]; }
    // p[x, y] with x or y equal to -1.
    int32_t P(int x, int y) const { return y < 0 ? top[1 + x] : left[1 + y]; }
};

// The value must already lie in 0..255, since memset keeps only its low byte.
template <int N>
void FillFlat(uint8_t* destination, uint32_t pitch, int32_t value)
{
    for (int y = 0; y < N; ++y) memset(destination + y * pitch, value, N);
}

// Computes one sample. Every result is a weighted mean of 8-bit references with weights that sum
// to 2 or 4, or a plain copy, so no clipping is needed afterwards.
template <int N>
int32_t Directional(const Neighbours<N>& n, int mode, int x, int y)
{
    // Mode 2 must be handled before this call, because the default branch would treat it as
    // horizontal up.
    switch (mode)
    {
        case 0:
            return n.T(x);
        case 1:
            return n.L(y);
        case 3:  // diagonal down left
            // The last sample would need T(2N), one past the array, so T(2N - 1) takes that weight
            // as well and counts three times.
            if (x == N - 1 && y == N - 1)
                return (n.T(2 * N - 2) + 3 * n.T(2 * N - 1) + 2) >> 2;
            return Avg3(n.T(x + y), n.T(x + y + 1), n.T(x + y + 2));
        case 4:  // diagonal down right
            // Samples on one down-right diagonal share x - y, so they share one value. Above the
            // main diagonal they come from the top row, below it from the left column, and on it
            // from both sides of the corner.
            if (x > y)
                return Avg3(n.P(x - y - 2, -1), n.P(x - y - 1, -1), n.P(x - y, -1));
            if (x < y)
                return Avg3(n.P(-1, y - x - 2), n.P(-1, y - x - 1), n.P(-1, y - x));
            return Avg3(n.P(0, -1), n.P(-1, -1), n.P(-1, 0));
        case 5:  // vertical right
        {
            // z tells where the steep direction meets the border. Even values from 0 up fall
            // between two top samples and odd ones are centred on a top sample. At -1 the filter
            // straddles the corner, and lower values run down the left column.
            const int z = 2 * x - y;
            if (z >= 0 && (z & 1) == 0)
                return Avg2(n.P(x - (y >> 1) - 1, -1), n.P(x - (y >> 1), -1));
            if (z > 0)
                return Avg3(n.P(x - (y >> 1) - 2, -1), n.P(x - (y >> 1) - 1, -1),
                            n.P(x - (y >> 1), -1));
            if (z == -1)
                return Avg3(n.P(-1, 0), n.P(-1, -1), n.P(0, -1));
            // For x = 0, y = 2 this reads rows 1, 0 and -1 of the left column. Row -1 is the
            // corner, which P takes from top[0].
            return Avg3(n.P(-1, y - 2 * x - 1), n.P(-1, y - 2 * x - 2), n.P(-1, y - 2 * x - 3));
        }
        case 6:  // horizontal down
        {
            // The mirror image of mode 5 with x and y exchanged: here z from 0 up selects the left
            // column and values below -1 select the top row.
            const int z = 2 * y - x;
            if (z >= 0 && (z & 1) == 0)
                return Avg2(n.P(-1, y - (x >> 1) - 1), n.P(-1, y - (x >> 1)));
            if (z > 0)
                return Avg3(n.P(-1, y - (x >> 1) - 2), n.P(-1, y - (x >> 1) - 1),
                            n.P(-1, y - (x >> 1)));
            if (z == -1)
                return Avg3(n.P(-1, 0), n.P(-1, -1), n.P(0, -1));
            return Avg3(n.P(x - 2 * y - 1, -1), n.P(x - 2 * y - 2, -1), n.P(x - 2 * y - 3, -1));
        }
        case 7:  // vertical left
            // Even rows average two top samples and odd rows filter three. The start moves right
            // by one every second row, so for N = 4 the furthest read is T(6).
            if ((y & 1) == 0)
                return Avg2(n.T(x + (y >> 1)), n.T(x + (y >> 1) + 1));
            return Avg3(n.T(x + (y >> 1)), n.T(x + (y >> 1) + 1), n.T(x + (y >> 1) + 2));
        default:  // 8, horizontal up
        {
            // The direction runs off the lower end of the left column. With N = 4, z above 5
            // repeats L(3), z = 5 blends L(2) with three parts of L(3), and smaller values still
            // have all their samples.
            const int z = x + 2 * y;
            if (z > 2 * N - 3)
                return n.L(N - 1);
            if (z == 2 * N - 3)
                return (n.L(N - 2) + 3 * n.L(N - 1) + 2) >> 2;
            if ((z & 1) == 0)
                return Avg2(n.L(y + (x >> 1)), n.L(y + (x >> 1) + 1));
            return Avg3(n.L(y + (x >> 1)), n.L(y + (x >> 1) + 1), n.L(y + (x >> 1) + 2));
        }
    }
}

template <int N>
void WriteDirectional(const Neighbours<N>& n, int mode, uint8_t* destination, uint32_t pitch)
{
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x)
            destination[y * pitch + x] = static_cast<uint8_t>(Directional(n, mode, x, y));
}

// DC of one side or both; `shift` is log2 of the samples of one side.
int32_t DcValue(int32_t sumTop, int32_t sumLeft, bool hasTop, bool hasLeft, int shift)
{
    // Two sides hold twice the samples, hence the extra shift. With shift 2, sums of 40 and 80
    // give (120 + 4) >> 3 = 15.
    if (hasTop && hasLeft)
        return (sumTop + sumLeft + (1 << shift)) >> (shift + 1);
    if (hasTop)
        return (sumTop + (1 << (shift - 1))) >> shift;
    if (hasLeft)
        return (sumLeft + (1 << (shift - 1))) >> shift;
    // With neither side present the prediction is the middle of the 8-bit range.
    return 128;
}

// Plane prediction of an N x N block (16 luma, 8 chroma); the values before clipping reach
// -358..614 (luma) and -339..594 (chroma), so the clip is computed, not looked up.
template <int N>
void PredictPlane(const uint8_t* source, uint32_t pitch, uint8_t* destination, uint32_t dstPitch)
{
    const uint8_t* above = source - pitch;
    const int half = N / 2;
    int32_t h = 0;
    int32_t v = 0;
    for (int i = 0; i < half; ++i)
    {
        // Pairs lie symmetrically around column half - 1 and are weighted by their distance from
        // it. The last pair reaches above[-1], so the plane needs the corner sample.
        h += (i + 1) * (above[half + i] - above[half - 2 - i]);
        // The pitch is made signed because half - 2 - i falls to -1 in the last step, and an
        // unsigned product would wrap instead of reaching the row above.
        const uint8_t* lower = source + (half + i) * static_cast<int32_t>(pitch) - 1;
        const uint8_t* upper = source + (half - 2 - i) * static_cast<int32_t>(pitch) - 1;
        v += (i + 1) * (lower[0] - upper[0]);
    }
    // Two samples times 16 match the final shift by 5: a flat border of 100 gives a = 3200 with
    // zero gradients, and (3200 + 16) >> 5 = 100.
    const int32_t a = 16 * (LeftOf(source, pitch, N - 1) + above[N - 1]);
    const int32_t scale = N == 16 ? 5 : 34;
    const int32_t b = (scale * h + 32) >> 6;
    const int32_t c = (scale * v + 32) >> 6;
    // The gradients are measured from column and row 7 for N = 16 and 3 for N = 8, the same centre
    // the pairs were taken around.
    const int32_t centre = half - 1;
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x)
            destination[y * dstPitch + x] =
                Clip1((a + b * (x - centre) + c * (y - centre) + 16) >> 5);
}

// Handles vertical (0) and horizontal (1) from unfiltered samples. A false result means nothing
// was written and the caller must go on with the mode.
template <int N>
bool PredictSimple(const uint8_t* source, uint32_t pitch, uint8_t* destination, uint32_t dstPitch,
                   int mode)
{
    if (mode == 0)
    {
        for (int y = 0; y < N; ++y) memcpy(destination + y * dstPitch, source - pitch, N);
        return true;
    }
    if (mode == 1)
    {
        for (int y = 0; y < N; ++y) memset(destination + y * dstPitch, LeftOf(source, pitch, y), N);
        return true;
    }
    return false;
}
}  // namespace

uint32_t RuxH264PredIntra4x4(const uint8_t* source, uint32_t sourcePitch, uint8_t* destination,
                             uint32_t destinationPitch, uint32_t flags, uint32_t mode)
{
    if (mode > 8)
        return RUX_H264_STATUS_UnsupportedPrediction;
    if (PredictSimple<4>(source, sourcePitch, destination, destinationPitch, mode))
        return 0;
    const uint8_t* above = source - sourcePitch;
    if (mode == 2)
    {
        int32_t sumTop = 0;
        int32_t sumLeft = 0;
        const bool hasTop = flags & RUX_H264_AVAIL_TOP;
        const bool hasLeft = flags & RUX_H264_AVAIL_LEFT;
        for (int i = 0; i < 4; ++i)
        {
            // The flag is tested before the read, so samples of an absent side are never touched
            // and its sum stays 0.
            sumTop += hasTop ? above[i] : 0;
            sumLeft += hasLeft ? LeftOf(source, sourcePitch, i) : 0;
        }
        FillFlat<4>(destination, destinationPitch, DcValue(sumTop, sumLeft, hasTop, hasLeft, 2));
        return 0;
    }
    Neighbours<4> n;
    const bool topRight = flags & RUX_H264_AVAIL_TOP_RIGHT;
    // References a mode does not use are stored as 0 rather than read, since they may not exist in
    // the picture.
    const bool needsLeft = mode == 4 || mode == 5 || mode == 6 || mode == 8;
    const bool needsCorner = mode == 4 || mode == 5 || mode == 6;
    const bool needsTop = mode != 8;
    n.top[0] = n.left[0] = needsCorner ? above[-1] : 0;
    // Without a top-right neighbour the fourth top sample is repeated: 10, 20, 30, 40 becomes 10,
    // 20, 30, 40, 40, 40, 40, 40.
    for (int x = 0; x < 8; ++x)
        n.top[1 + x] = !needsTop ? 0 : (x < 4 || topRight ? above[x] : above[3]);
    for (int y = 0; y < 4; ++y) n.left[1 + y] = needsLeft ? LeftOf(source, sourcePitch, y) : 0;
    WriteDirectional(n, static_cast<int>(mode), destination, destinationPitch);
    return 0;
}

void RuxH264FilterIntra8x8LeftRefs(const uint8_t* topLeft, uint32_t pitch, uint8_t filtered[8],
                                   uint32_t flags)
{
    int32_t p[8];
    for (int y = 0; y < 8; ++y) p[y] = topLeft[(1 + y) * pitch];
    // Replacing an absent corner by p[0] turns the first filter into (3 * p[0] + p[1] + 2) >> 2.
    const int32_t before = (flags & RUX_H264_AVAIL_TOP_LEFT) ? topLeft[0] : p[0];
    filtered[0] = static_cast<uint8_t>(Avg3(before, p[0], p[1]));
    for (int y = 1; y < 7; ++y) filtered[y] = static_cast<uint8_t>(Avg3(p[y - 1], p[y], p[y + 1]));
    // There is no ninth sample below, so the last one takes its weight too.
    filtered[7] = static_cast<uint8_t>((p[6] + 3 * p[7] + 2) >> 2);
}

uint32_t RuxH264PredIntra8x8(const uint8_t* source, uint32_t sourcePitch, uint8_t* destination,
                             uint32_t destinationPitch, uint32_t flags, uint32_t mode)
{
    if (mode > 8)
        return RUX_H264_STATUS_UnsupportedPrediction;
    const uint8_t* above = source - sourcePitch;
    const bool hasTop = flags & RUX_H264_AVAIL_TOP;
    const bool hasLeft = flags & RUX_H264_AVAIL_LEFT;
    const bool hasCorner = flags & RUX_H264_AVAIL_TOP_LEFT;
    // Zero initialisation matters here: the DC loop below sums both sides without testing the
    // flags, and an absent side must add 0.
    Neighbours<8> n{};
    if (hasTop)
    {
        // The raw samples stay in their own array, because each filter step needs its left
        // neighbour unfiltered.
        int32_t p[16];
        for (int x = 0; x < 16; ++x)
            p[x] = x < 8 || (flags & RUX_H264_AVAIL_TOP_RIGHT) ? above[x] : above[7];
        n.top[1] = Avg3(hasCorner ? above[-1] : p[0], p[0], p[1]);
        for (int x = 1; x < 15; ++x) n.top[1 + x] = Avg3(p[x - 1], p[x], p[x + 1]);
        n.top[16] = (p[14] + 3 * p[15] + 2) >> 2;
    }
    if (hasLeft)
    {
        uint8_t left[8];
        // above - 1 is the address of the corner, from which the helper counts its rows.
        RuxH264FilterIntra8x8LeftRefs(above - 1, sourcePitch, left, flags);
        for (int y = 0; y < 8; ++y) n.left[1 + y] = left[y];
    }
    // The corner is smoothed with its two direct neighbours. Only modes 4 to 6 read it, and they
    // need all three parts.
    if (hasTop && hasLeft && hasCorner)
        n.top[0] = n.left[0] = Avg3(above[0], above[-1], source[-1]);
    if (mode == 2)
    {
        int32_t sumTop = 0;
        int32_t sumLeft = 0;
        for (int i = 0; i < 8; ++i)
        {
            sumTop += n.T(i);
            sumLeft += n.L(i);
        }
        FillFlat<8>(destination, destinationPitch, DcValue(sumTop, sumLeft, hasTop, hasLeft, 3));
        return 0;
    }
    // Modes 0 and 1 also arrive here, because they must copy the smoothed references and not the
    // picture samples.
    WriteDirectional(n, static_cast<int>(mode), destination, destinationPitch);
    return 0;
}

uint32_t RuxH264PredIntra16x16(const uint8_t* source, uint32_t sourcePitch, uint8_t* destination,
                               uint32_t destinationPitch, uint32_t flags, uint32_t mode)
{
    if (mode > 3)
        return RUX_H264_STATUS_UnsupportedPrediction;
    if (PredictSimple<16>(source, sourcePitch, destination, destinationPitch, mode))
        return 0;
    if (mode == 3)
    {
        PredictPlane<16>(source, sourcePitch, destination, destinationPitch);
        return 0;
    }
    const bool hasTop = flags & RUX_H264_AVAIL_TOP;
    const bool hasLeft = flags & RUX_H264_AVAIL_LEFT;
    int32_t sumTop = 0;
    int32_t sumLeft = 0;
    for (int i = 0; i < 16; ++i)
    {
        // The signed cast keeps the index negative; with an unsigned pitch it would wrap to a
        // large positive one.
        sumTop += hasTop ? source[i - static_cast<int32_t>(sourcePitch)] : 0;
        sumLeft += hasLeft ? LeftOf(source, sourcePitch, i) : 0;
    }
    FillFlat<16>(destination, destinationPitch, DcValue(sumTop, sumLeft, hasTop, hasLeft, 4));
    return 0;
}

uint32_t RuxH264PredIntraChroma(const uint8_t* source, uint32_t sourcePitch, uint8_t* destination,
                                uint32_t destinationPitch, uint32_t flags, uint32_t mode)
{
    if (mode > 3)
        return RUX_H264_STATUS_UnsupportedPrediction;
    if (mode == 1 || mode == 2)
    {
        // Chroma numbers its modes differently, so vertical (2) is passed on as 0 and horizontal
        // stays 1.
        PredictSimple<8>(source, sourcePitch, destination, destinationPitch, mode == 2 ? 0 : 1);
        return 0;
    }
    if (mode == 3)
    {
        PredictPlane<8>(source, sourcePitch, destination, destinationPitch);
        return 0;
    }
    const bool hasTop = flags & RUX_H264_AVAIL_TOP;
    const bool hasLeft = flags & RUX_H264_AVAIL_LEFT;
    int32_t top[2] = {0, 0};
    int32_t left[2] = {0, 0};
    for (int i = 0; i < 8; ++i)
    {
        // i >> 2 splits each side into two groups of four samples, one per 4x4 quadrant along that
        // side.
        top[i >> 2] += hasTop ? source[i - static_cast<int32_t>(sourcePitch)] : 0;
        left[i >> 2] += hasLeft ? LeftOf(source, sourcePitch, i) : 0;
    }
    for (int qy = 0; qy < 2; ++qy)
    {
        for (int qx = 0; qx < 2; ++qx)
        {
            int32_t value;
            // The top-left and bottom-right quadrants average both of their own sides. The other
            // two use a single side even when both are present, and fall back to the other side,
            // then to 128.
            if (qx == qy)
                value = DcValue(top[qx], left[qy], hasTop, hasLeft, 2);
            else if (qx == 1)  // top-right quadrant: its top first, else the upper left samples
                value = hasTop ? DcValue(top[1], 0, true, false, 2)
                               : DcValue(0, left[0], false, hasLeft, 2);
            else  // bottom-left quadrant: its left first, else the left top samples
                value = hasLeft ? DcValue(0, left[1], false, true, 2)
                                : DcValue(top[0], 0, hasTop, false, 2);
            for (int y = 0; y < 4; ++y)
                memset(destination + (qy * 4 + y) * destinationPitch + qx * 4, value, 4);
        }
    }
    return 0;
}
