// The portable kernels of the table entries that have no other home: the standard's arithmetic
// written out plainly, the reference every vector form is checked against.
#include <algorithm>
#include <cstring>

#include "RuxH264CodecFnTable.h"
#include "RuxH264InterLayerPred.h"

namespace
{
// Keeps the low 16 bits and doesn't saturate: 35840 becomes -29696. Clamping here would change the
// result of every kernel below that relies on it for overflowing values.
int16_t Wrap16(int32_t v)
{
    return static_cast<int16_t>(static_cast<uint16_t>(v));
}

// 1:2 upsampling of an n x n residual block: output 2v takes v - 1 and v (weights 1, 3), output
// 2v + 1 takes v and v + 1 (3, 1), positions clamped to the block.
void UpsampleResidual(const int16_t* source, uint32_t sourceStride, int16_t* destination,
                      uint32_t destinationStride, uint32_t n)
{
    struct Taps
    {
        uint32_t first, second;
        int32_t w1, w2;
    };
    // With n = 4, output 3 has v = 1 and takes 3 * s[1] + s[2]. Output 0 would need position -1,
    // so both taps land on s[0] with total weight 4, and output 7 does the same with s[3].
    auto taps = [n](uint32_t o)
    {
        const uint32_t v = o / 2;
        return o % 2 ? Taps{v, std::min(v + 1, n - 1), 3, 1} : Taps{v > 0 ? v - 1 : 0, v, 1, 3};
    };
    for (uint32_t r = 0; r < 2 * n; ++r)
    {
        const Taps tr = taps(r);
        for (uint32_t c = 0; c < 2 * n; ++c)
        {
            const Taps tc = taps(c);
            // The horizontal sum stays unrounded. Rounding happens once, after the vertical
            // weights, when the total weight is 4 * 4 = 16, so a constant block comes out
            // unchanged.
            auto h = [&](uint32_t row)
            {
                return tc.w1 * source[row * sourceStride + tc.first] +
                       tc.w2 * source[row * sourceStride + tc.second];
            };
            const int32_t sum = tr.w1 * h(tr.first) + tr.w2 * h(tr.second);
            destination[r * destinationStride + c] = Wrap16((sum + 8) >> 4);
        }
    }
}
}  // namespace

// The map is in raster order of the 4x4 blocks: a coefficient at y = 5, x = 9 sets map[1 * 4 + 2],
// entry 6. The loop only ever writes ones, so the map has to be cleared first.
void RuxH264NonZeroMap16x16(const int16_t* coefficients, uint32_t stride, uint8_t map[16])
{
    std::memset(map, 0, 16);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            if (coefficients[y * stride + x] != 0)
                map[(y / 4) * 4 + x / 4] = 1;
}

// Source vector k fills the four destination vectors 4k to 4k + 3, with both components doubled.
// Doubling can leave the 16-bit range, and then it wraps: 20000 becomes -25536.
void RuxH264ExpandMvDyadic(int16_t destination[32], const int16_t source[8])
{
    for (int k = 0; k < 4; ++k)
        for (int b = 0; b < 4; ++b)
            for (int c = 0; c < 2; ++c)
                destination[(4 * k + b) * 2 + c] = Wrap16(2 * source[2 * k + c]);
}

// Turns 4x4 samples into 8x8. The pitches count 16-bit samples, not bytes.
void RuxH264UpsampleResidual4x4(const int16_t* source, uint32_t sourcePitch, int16_t* destination,
                                uint32_t destinationPitch)
{
    UpsampleResidual(source, sourcePitch, destination, destinationPitch, 4);
}

void RuxH264UpsampleResidual8x8(const int16_t* source, uint32_t sourceStride, int16_t* destination,
                                uint32_t destinationStride)
{
    UpsampleResidual(source, sourceStride, destination, destinationStride, 8);
}

void RuxH264UpsampleIntraFilter(RuxH264SliceContext* context, const uint8_t* lumaWindow,
                                const uint8_t* cbWindow, const uint8_t* crWindow)
{
    // The two phases of the dyadic filters: luma (-1, 8, 28, -3) / (-3, 28, 8, -1) in two passes
    // with 16-bit rows between them, chroma (1, 3) / (3, 1) both ways at once.
    static constexpr int32_t kLuma[2][4] = {{-1, 8, 28, -3}, {-3, 28, 8, -1}};
    // The luma taps add up to 32 and the chroma taps to 4, so the two-way totals are 1024 and 16.
    // That is where the shifts by 10 and 4 and their rounding terms 512 and 8 come from.
    static constexpr int32_t kChroma[2][2] = {{1, 3}, {3, 1}};
    // The rows between the passes live in the context, so two calls must not share one context at
    // the same time.
    int16_t* rows = context->upsampleRows;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 12; ++c)
        {
            const int u = r / 2, a = r % 2;
            int32_t sum = 0;
            // Output row 3 has u = 1, a = 1 and reads window rows 2 to 5, and row 15 reaches row
            // 11. A sum lies between -4 * 255 = -1020 and 36 * 255 = 9180, so the 16-bit store
            // loses nothing.
            for (int i = 0; i < 4; ++i) sum += kLuma[a][i] * lumaWindow[(u + a + i) * 16 + c];
            rows[r * 12 + c] = static_cast<int16_t>(sum);
        }
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
        {
            const int v = c / 2, b = c % 2;
            int32_t sum = 0;
            // The highest column read is 7 + 1 + 3 = 11, which is why the first pass produces 12
            // columns. The negative taps can push the result outside 0 to 255, hence the clamp.
            for (int j = 0; j < 4; ++j) sum += kLuma[b][j] * rows[r * 12 + v + b + j];
            context->predY[r * 16 + c] =
                static_cast<uint8_t>(std::clamp((sum + 512) >> 10, 0, 255));
        }
    const uint8_t* windows[2] = {cbWindow, crWindow};
    uint8_t* predictions[2] = {context->predU, context->predV};
    for (int k = 0; k < 2; ++k)
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
            {
                // The chroma windows have a pitch of 8, and rows and columns 0 to 5 are read. All
                // weights are positive, so the result stays within 0 to 255 without a clamp.
                const int u = r / 2, a = r % 2, v = c / 2, b = c % 2;
                int32_t sum = 0;
                for (int i = 0; i < 2; ++i)
                    for (int j = 0; j < 2; ++j)
                        sum +=
                            kChroma[a][i] * kChroma[b][j] * windows[k][(u + a + i) * 8 + v + b + j];
                predictions[k][r * 8 + c] = static_cast<uint8_t>((sum + 8) >> 4);
            }
}

void RuxH264ForwardCore4x4(const int16_t* source, uint32_t sourceStride, int16_t* destination,
                           uint32_t destinationStride)
{
    // The transform works in place on a packed block, so the source stays unchanged and both
    // strides are free. Each copy of 8 bytes is one row of four coefficients.
    int16_t block[16];
    for (uint32_t i = 0; i < 4; ++i) std::memcpy(block + 4 * i, source + i * sourceStride, 8);
    RuxH264Forward4x4(block, 4);
    for (uint32_t i = 0; i < 4; ++i)
        std::memcpy(destination + i * destinationStride, block + 4 * i, 8);
}

void RuxH264Scale8x8(const int16_t* levels, uint32_t levelStride, int16_t* out, uint32_t outStride,
                     uint32_t qp)
{
    // The shift rounds towards minus infinity after adding 2: where the scale is 20, level -1
    // gives (-20 + 2) >> 2 = -5.
    for (uint32_t i = 0; i < 8; ++i)
        for (uint32_t j = 0; j < 8; ++j)
            out[i * outStride + j] =
                Wrap16((levels[i * levelStride + j] * RuxH264D8(qp, i, j) + 2) >> 2);
}

void RuxH264Idct8x8(const int16_t* in, uint32_t inStride, int16_t* out, uint32_t outStride)
{
    // ITU-T H.264 8.5.13.2 on one line; the row pass keeps 16 bits, the column pass 32.
    auto line = [](const int32_t d[8], int32_t r[8])
    {
        const int32_t e0 = d[0] + d[4], e1 = -d[3] + d[5] - d[7] - (d[7] >> 1);
        const int32_t e2 = d[0] - d[4], e3 = d[1] + d[7] - d[3] - (d[3] >> 1);
        const int32_t e4 = (d[2] >> 1) - d[6], e5 = -d[1] + d[7] + d[5] + (d[5] >> 1);
        const int32_t e6 = d[2] + (d[6] >> 1), e7 = d[3] + d[5] + d[1] + (d[1] >> 1);
        const int32_t f0 = e0 + e6, f1 = e1 + (e7 >> 2), f2 = e2 + e4, f3 = e3 + (e5 >> 2);
        const int32_t f4 = e2 - e4, f5 = (e3 >> 2) - e5, f6 = e0 - e6, f7 = e7 - (e1 >> 2);
        // Outputs k and 7 - k are the sum and difference of the same pair, so a sign changed in
        // one line breaks the symmetry with its partner.
        r[0] = f0 + f7;
        r[1] = f2 + f5;
        r[2] = f4 + f3;
        r[3] = f6 + f1;
        r[4] = f6 - f1;
        r[5] = f4 - f3;
        r[6] = f2 - f5;
        r[7] = f0 - f7;
    };
    // All 64 inputs are read before the first output is written, so out may be the same block as
    // in.
    int32_t rows[64];
    for (uint32_t i = 0; i < 8; ++i)
    {
        int32_t d[8], r[8];
        for (uint32_t j = 0; j < 8; ++j) d[j] = in[i * inStride + j];
        line(d, r);
        // A row result beyond 16 bits wraps before the column pass sees it. Without this the
        // output would differ for large coefficients.
        for (uint32_t j = 0; j < 8; ++j) rows[i * 8 + j] = Wrap16(r[j]);
    }
    for (uint32_t j = 0; j < 8; ++j)
    {
        int32_t d[8], r[8];
        for (uint32_t i = 0; i < 8; ++i) d[i] = rows[i * 8 + j];
        line(d, r);
        // Removes the transform's gain of 64 with rounding. A lone first coefficient of 64 gives a
        // first row of 64s, then 64 in every position, and (64 + 32) >> 6 = 1 throughout the
        // block.
        for (uint32_t i = 0; i < 8; ++i) out[i * outStride + j] = Wrap16((r[i] + 32) >> 6);
    }
}
