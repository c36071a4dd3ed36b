/*
 * Converts 4:2:0 planes to packed 4:2:2 or 32-bit colour, one 2 x 2 luma block and its chroma pair
 * at a time, optionally adding table noise to the samples before the conversion. The plain forms
 * and the matrix call describe their work in a job and pass it through Run to
 * RuxVideoCommonI420ToPackedSeeded, which draws the noise positions first and then picks the loop
 * and the colour arithmetic for the output kind. The functions without the Plain suffix fetch a
 * kernel from the table instead, so they need not end up in this code.
 */
#include "RuxVideoCommonI420ToPacked.h"

#include <algorithm>

#include "RuxRandomBytes.h"
#include "RuxVideoCommonBlockCopy.h"
#include "RuxVideoCommonDither.h"
#include "RuxVideoCommonTable.h"

namespace
{
// Masking with size - 1 wraps an index only if the table size is a power of two.
constexpr size_t kNoiseMask = RUX_VIDEO_DITHER_TABLE_SIZE - 1;

// For example 13 gives 20 & ~7 = 16, and a multiple of 8 stays as it is.
size_t RoundUpTo8(size_t n)
{
    return (n + 7) & ~size_t{7};
}

bool IsPacked422(RuxVideoPackedOutput output)
{
    return output == RUX_VIDEO_PACKED_YUYV || output == RUX_VIDEO_PACKED_UYVY;
}

// Where each plane's noise starts and how far it moves per row; a level of 0 adds nothing.
struct Dither
{
    uint32_t level = 0;
    size_t y = 0, u = 0, v = 0;
    size_t lumaStride = 0, chromaStride = 0;

    // Levels 1, 2 and 3 shift the noise right by 2, 1 and 0, so a higher level is stronger. At
    // level 1 a noise value of 5 adds (5 + 2) >> 2 = 1. Halving 1 << shift gives the rounding term
    // 0 at level 3, where 1 << (shift - 1) would shift by a negative count.
    uint8_t Luma(uint8_t sample, size_t column, size_t row) const
    {
        if (level == 0)
            return sample;
        const int32_t n = RuxVideoDitherNoiseTable[(y + row * lumaStride + column) & kNoiseMask];
        const int32_t shift = 3 - static_cast<int32_t>(level);
        return RuxVideoCommonClampByTable(sample + ((n + ((1 << shift) >> 1)) >> shift));
    }
    // One more bit of shift than for luma, so the same level moves chroma about half as far. The
    // shift is 3, 2 or 1 and therefore never 0, which keeps shift - 1 valid. start is the u or v
    // offset, so the two planes read different stretches of the noise table unless their seeds
    // coincide.
    uint8_t Chroma(size_t start, uint8_t sample, size_t column, size_t row) const
    {
        if (level == 0)
            return sample;
        const int32_t n =
            RuxVideoDitherNoiseTable[(start + row * chromaStride + column) & kNoiseMask];
        const int32_t shift = 4 - static_cast<int32_t>(level);
        return RuxVideoCommonClampByTable(sample + ((n + (1 << (shift - 1))) >> shift));
    }
};

Dither MakeDither(const RuxVideoI420ToPackedJob& job, RuxVideoDitherDraw draw, void* context)
{
    Dither d;
    // Returns before the draw, so an undithered conversion never calls it.
    if (job.ditherLevel == 0)
        return d;
    uint64_t values[3] = {};
    draw(context, values);
    const bool packed = IsPacked422(job.output);
    // Packed 4:2:2 output starts its chroma noise at multiples of 8, while the 32-bit outputs may
    // start it anywhere up to 0x3FFF. The strides below follow the same split: a width of 20 gives
    // a chroma stride of 16 for packed output and 10 otherwise. Luma uses multiples of 8 for both.
    const uint64_t chromaMask = packed ? 0x3FF8 : 0x3FFF;
    // The cap keeps the shifts in Luma and Chroma from going negative.
    d.level = std::min<uint32_t>(job.ditherLevel, 3);
    d.y = values[0] & 0x3FF8;
    d.u = values[1] & chromaMask;
    d.v = values[2] & chromaMask;
    d.lumaStride = RoundUpTo8(job.width);
    d.chromaStride = packed ? RoundUpTo8(job.width / 2) : job.width / 2;
    return d;
}

// The chroma terms of one 2 x 2 block and the pixels they give.
struct Colour
{
    virtual ~Colour() = default;
    // Has to run before the Pixel calls of its block, because it leaves in the object the terms
    // that they add. One object therefore serves one conversion at a time.
    virtual void Block(uint8_t u, uint8_t v) = 0;
    // Bytes 0..3 of the pixel with luma y.
    virtual void Pixel(uint8_t y, uint8_t* out) const = 0;
};

// Byte positions of B, G, R and A within a pixel.
struct Order
{
    uint32_t b, g, r, a;
};

struct FixedColour : Colour
{
    struct Set
    {
        // bU, gV and gU are in 64ths and rV is in units of 1 / 2^rShift. The offsets fold in both
        // the chroma centre of 128 and the luma black level of 16: for BT.601 blue, 129 * 128 / 64
        // = 258 plus 16 * 149 / 128, about 19, gives 277.
        int32_t bU, bOffset, gOffset, gV, gU, rV, rShift, rOffset;
    };
    // Held by reference, so the set must outlive the object; the constants below have static
    // storage.
    const Set& set;
    const Order order;
    int32_t bTerm = 0, gTerm = 0, rTerm = 0;

    FixedColour(const Set& s, Order o) : set(s), order(o) {}
    void Block(uint8_t u, uint8_t v) override
    {
        bTerm = ((set.bU * u) >> 6) - set.bOffset;
        // Both products are summed before the single shift, so green is truncated once and not
        // once per product.
        gTerm = set.gOffset - ((set.gV * v + set.gU * u) >> 6);
        rTerm = ((set.rV * v) >> set.rShift) - set.rOffset;
    }
    void Pixel(uint8_t y, uint8_t* out) const override
    {
        // With kBt601 and U = V = 128 all three terms are -19. Luma 16 gives 18 - 19 = -1, clamped
        // to 0, and luma 235 gives 273 - 19 = 254. Over both sets the values passed to the clamp
        // lie between -289 and 544.
        const int32_t luma = (149 * y) >> 7;
        out[order.b] = RuxVideoCommonClampByTable(luma + bTerm);
        out[order.g] = RuxVideoCommonClampByTable(luma + gTerm);
        out[order.r] = RuxVideoCommonClampByTable(luma + rTerm);
        out[order.a] = 255;
    }
};
// U x 129 / 64 equals (129 U) >> 6 for the non-negative samples; likewise V x 229 / 128.
constexpr FixedColour::Set kBt601 = {129, 277, 135, 52, 25, 204, 7, 223};
// At U = V = 128 the blue, green and red terms are -19, -18 and -19.
constexpr FixedColour::Set kBt709 = {135, 289, 78, 34, 14, 229, 7, 248};

struct MatrixColour : Colour
{
    const int32_t* m;
    int64_t terms[3] = {};  // output bytes 2, 1, 0

    // The matrix must not be null. Its coefficients are read again for each block and pixel, so
    // they must not change during the conversion.
    explicit MatrixColour(const RuxVideoCommonYuvToRgbMatrix* matrix) : m(matrix->m) {}
    void Block(uint8_t u, uint8_t v) override
    {
        // Each matrix row holds the luma, U and V factors with 8 fractional bits. The luma offset
        // of 16 and the rounding 128 are folded in here, once per block; with a luma factor of 298
        // and neutral chroma the term is (-4768 + 128) >> 8 = -19. The 64-bit products leave room
        // for any 32-bit factor.
        for (int row = 0; row < 3; ++row)
            terms[row] = (int64_t{m[3 * row + 1]} * (u - 128) +
                          int64_t{m[3 * row + 2]} * (v - 128) - 16 * int64_t{m[3 * row]} + 128) >>
                         8;
    }
    void Pixel(uint8_t y, uint8_t* out) const override
    {
        const int64_t base = (int64_t{y} * m[0]) >> 8;
        // Matrix row 0 goes to byte 2 and row 2 to byte 0.
        for (int row = 0; row < 3; ++row)
            out[2 - row] = static_cast<uint8_t>(std::clamp<int64_t>(base + terms[row], 0, 255));
        out[3] = 255;
    }
};

void ToRgb32(const RuxVideoI420ToPackedJob& job, const Dither& d, Colour& colour)
{
    // Only whole 2 x 2 blocks are converted: with an odd width or height the last column or row of
    // dst is not written.
    for (size_t k = 0; k < job.height / 2; ++k)
    {
        const uint8_t* cu = job.u + k * job.uPitch;
        const uint8_t* cv = job.v + k * job.vPitch;
        for (size_t j = 0; j < job.width / 2; ++j)
        {
            // Chroma noise is indexed by block and added once, so the four pixels share the same
            // chroma; luma noise is indexed by pixel.
            colour.Block(d.Chroma(d.u, cu[j], j, k), d.Chroma(d.v, cv[j], j, k));
            for (size_t row = 2 * k; row < 2 * k + 2; ++row)
                for (size_t x = 2 * j; x < 2 * j + 2; ++x)
                    colour.Pixel(d.Luma(job.y[row * job.yPitch + x], x, row),
                                 job.dst + row * job.dstPitch + 4 * x);
        }
    }
}

void ToPacked422(const RuxVideoI420ToPackedJob& job, const Dither& d)
{
    const bool uyvy = job.output == RUX_VIDEO_PACKED_UYVY;
    // Byte positions within the four bytes that hold two pixels: Y U Y V, or U Y V Y.
    const uint32_t y0 = uyvy ? 1 : 0, u = uyvy ? 0 : 1, y1 = uyvy ? 3 : 2, v = uyvy ? 2 : 3;
    for (size_t k = 0; k < job.height / 2; ++k)
    {
        const uint8_t* cu = job.u + k * job.uPitch;
        const uint8_t* cv = job.v + k * job.vPitch;
        for (size_t j = 0; j < job.width / 2; ++j)
        {
            // Both output rows repeat this pair, noise included, since 4:2:2 has twice the chroma
            // rows of 4:2:0.
            const uint8_t du = d.Chroma(d.u, cu[j], j, k), dv = d.Chroma(d.v, cv[j], j, k);
            for (size_t row = 2 * k; row < 2 * k + 2; ++row)
            {
                const uint8_t* luma = job.y + row * job.yPitch;
                uint8_t* out = job.dst + row * job.dstPitch + 4 * j;
                out[y0] = d.Luma(luma[2 * j], 2 * j, row);
                out[u] = du;
                out[y1] = d.Luma(luma[2 * j + 1], 2 * j + 1, row);
                out[v] = dv;
            }
        }
    }
}

// A failed draw leaves the seeds 0: they only choose where the noise starts.
void DrawRandom(void*, uint64_t values[3])
{
    for (int i = 0; i < 3; ++i)
    {
        uint8_t bytes[8] = {};
        RuxRandomGetBytes(bytes, sizeof bytes);
        values[i] = 0;
        // Builds the value with bytes[0] lowest, whatever the byte order of the machine.
        for (int b = 7; b >= 0; --b) values[i] = (values[i] << 8) | bytes[b];
    }
}

// A public form's call, with its seeds from the random source.
void Run(const RuxVideoI420ToPackedJob& job)
{
    RuxVideoCommonI420ToPackedSeeded(&job, DrawRandom, nullptr);
}
}  // namespace

void RuxVideoCommonI420ToPackedSeeded(const RuxVideoI420ToPackedJob* job, RuxVideoDitherDraw draw,
                                      void* context)
{
    // Drawn once per call, so the output depends only on the job and the values that draw
    // supplies.
    const Dither d = MakeDither(*job, draw, context);
    switch (job->output)
    {
        case RUX_VIDEO_PACKED_YUYV:
        case RUX_VIDEO_PACKED_UYVY:
            ToPacked422(*job, d);
            return;
        case RUX_VIDEO_PACKED_MATRIX:
        {
            MatrixColour colour(job->matrix);
            ToRgb32(*job, d, colour);
            return;
        }
        default:
            break;
    }
    // Indexed by the output kind, so these five kinds must be numbered from 0 in this order. The
    // 4:2:2 and matrix kinds have no entry and must return from the switch above.
    static constexpr Order kOrders[] = {
        {1, 2, 3, 0},  // ABGR
        {3, 2, 1, 0},  // ARGB
        {0, 1, 2, 3},  // BGRA (BT.709)
        {0, 1, 2, 3},  // BGRA
        {2, 1, 0, 3},  // RGBA
    };
    FixedColour colour(job->output == RUX_VIDEO_PACKED_BGRA_BT709 ? kBt709 : kBt601,
                       kOrders[job->output]);
    ToRgb32(*job, d, colour);
}

// Defines two functions: the Plain form, which runs the code above, and the public one, which
// calls whatever kernel the table holds in the slot. The matrix is null because only the matrix
// kind reads it.
#define RUX_I420_TO_PACKED(name, slot, kind)                                                       \
    void RuxVideoCommon##name##Plain(const uint8_t* y, size_t yPitch, const uint8_t* u,            \
                                     size_t uPitch, const uint8_t* v, size_t vPitch, uint8_t* dst, \
                                     size_t dstPitch, size_t width, size_t height,                 \
                                     uint32_t ditherLevel)                                         \
    {                                                                                              \
        Run({.output = kind,                                                                       \
             .matrix = nullptr,                                                                    \
             .y = y,                                                                               \
             .yPitch = yPitch,                                                                     \
             .u = u,                                                                               \
             .uPitch = uPitch,                                                                     \
             .v = v,                                                                               \
             .vPitch = vPitch,                                                                     \
             .dst = dst,                                                                           \
             .dstPitch = dstPitch,                                                                 \
             .width = width,                                                                       \
             .height = height,                                                                     \
             .ditherLevel = ditherLevel});                                                         \
    }                                                                                              \
    void RuxVideoCommon##name(const uint8_t* y, size_t yPitch, const uint8_t* u, size_t uPitch,    \
                              const uint8_t* v, size_t vPitch, uint8_t* dst, size_t dstPitch,      \
                              size_t width, size_t height, uint32_t ditherLevel)                   \
    {                                                                                              \
        RuxVideoCommonSlot<RuxVideoI420ToPackedKernel>(slot)(                                      \
            y, yPitch, u, uPitch, v, vPitch, dst, dstPitch, width, height, ditherLevel);           \
    }

// The slot steers the public function and the kind the Plain one, so a mismatched pair would make
// the two produce different formats.
RUX_I420_TO_PACKED(I420ToAbgr, 8, RUX_VIDEO_PACKED_ABGR)
RUX_I420_TO_PACKED(I420ToArgb, 10, RUX_VIDEO_PACKED_ARGB)
RUX_I420_TO_PACKED(I420ToBgraBt709, 12, RUX_VIDEO_PACKED_BGRA_BT709)
RUX_I420_TO_PACKED(I420ToBgra, 14, RUX_VIDEO_PACKED_BGRA)
RUX_I420_TO_PACKED(I420ToRgba, 16, RUX_VIDEO_PACKED_RGBA)
RUX_I420_TO_PACKED(I420ToYuyv, 20, RUX_VIDEO_PACKED_YUYV)
RUX_I420_TO_PACKED(I420ToUyvy, 22, RUX_VIDEO_PACKED_UYVY)

void RuxVideoCommonI420ToRgb32WithMatrix(const uint8_t* y, size_t yPitch, const uint8_t* u,
                                         size_t uPitch, const uint8_t* v, size_t vPitch,
                                         uint8_t* dst, size_t dstPitch, size_t width, size_t height,
                                         const RuxVideoCommonYuvToRgbMatrix* matrix,
                                         uint32_t ditherLevel)
{
    // This conversion has no table slot and always runs the plain code.
    Run({.output = RUX_VIDEO_PACKED_MATRIX,
         .matrix = matrix,
         .y = y,
         .yPitch = yPitch,
         .u = u,
         .uPitch = uPitch,
         .v = v,
         .vPitch = vPitch,
         .dst = dst,
         .dstPitch = dstPitch,
         .width = width,
         .height = height,
         .ditherLevel = ditherLevel});
}
