// SSE2 forms of the plane kernels of slots 0, 1, 2, 5, 6, 24 and 25. Whole 16-byte blocks and 8 x 8
// tiles go through registers; the strips that do not fill a block go through the portable form on
// the sub-rectangle they cover, so the edges are the portable form's by construction.
#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

#include "RuxVideoCommonRearrange.h"
#include "internal/RuxVideoCommonVectorSupport.h"

namespace
{
using namespace vec;

// The index is 64-bit and the pitch is widened to a signed type before the multiply, so a negative
// source pitch walks upwards and a large row number does not wrap at 32 bits. With pitch -2, row 2
// starts 4 bytes before the plane's address.
template <typename T, typename P>
T* RowOf(T* plane, P pitch, int64_t i)
{
    return plane + i * static_cast<ptrdiff_t>(pitch);
}

// A width of 20 goes as one 16-byte block and 4 single bytes; no block reaches past width, so
// bytes beyond the row are neither read nor written.
void CopyRow(const uint8_t* s, uint8_t* d, uint32_t width)
{
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16) Store(d + x, Load(s + x));
    for (; x < width; ++x) d[x] = s[x];
}

void SplitRow(const uint8_t* s, uint8_t* a, uint8_t* b, uint32_t pairs)
{
    // On little-endian lanes the mask keeps the even byte of each pair and the shift by 8 brings
    // down the odd one: bytes 1, 2 form 0x0201, giving 1 for a and 2 for b. Both leave lanes of 0
    // to 255, so the saturating pack changes no sample.
    const __m128i low = _mm_set1_epi16(0x00FF);
    uint32_t x = 0;
    // Two blocks per step keep more loads in flight.
    for (; x + 32 <= pairs; x += 32)
    {
        const __m128i v0 = Load(s + 2 * x), v1 = Load(s + 2 * x + 16);
        const __m128i v2 = Load(s + 2 * x + 32), v3 = Load(s + 2 * x + 48);
        Store(a + x, _mm_packus_epi16(_mm_and_si128(v0, low), _mm_and_si128(v1, low)));
        Store(a + x + 16, _mm_packus_epi16(_mm_and_si128(v2, low), _mm_and_si128(v3, low)));
        Store(b + x, _mm_packus_epi16(_mm_srli_epi16(v0, 8), _mm_srli_epi16(v1, 8)));
        Store(b + x + 16, _mm_packus_epi16(_mm_srli_epi16(v2, 8), _mm_srli_epi16(v3, 8)));
    }
    // Runs at most once, as fewer than 32 pairs remain here. 53 pairs split as 32, then 16, then 5
    // in the scalar loop.
    for (; x + 16 <= pairs; x += 16)
    {
        const __m128i v0 = Load(s + 2 * x);
        const __m128i v1 = Load(s + 2 * x + 16);
        Store(a + x, _mm_packus_epi16(_mm_and_si128(v0, low), _mm_and_si128(v1, low)));
        Store(b + x, _mm_packus_epi16(_mm_srli_epi16(v0, 8), _mm_srli_epi16(v1, 8)));
    }
    for (; x < pairs; ++x)
    {
        a[x] = s[2 * x];
        b[x] = s[2 * x + 1];
    }
}

void SwapRows(uint8_t* a, uint8_t* b, uint32_t width)
{
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16)
    {
        // Block a has to be held in a register before it is overwritten, otherwise b would get its
        // own samples back.
        const __m128i va = Load(a + x);
        Store(a + x, Load(b + x));
        Store(b + x, va);
    }
    for (; x < width; ++x)
    {
        const uint8_t t = a[x];
        a[x] = b[x];
        b[x] = t;
    }
}

void FlipRows(uint8_t* plane, size_t pitch, uint32_t width, uint32_t rows)
{
    // Stopping at half the rows matters, since going on would swap each pair back. Five rows swap
    // 0 with 4 and 1 with 3, and row 2 stays. Zero rows enter no iteration, so rows - 1 is not
    // evaluated.
    for (uint32_t i = 0; i < rows / 2; ++i)
        SwapRows(RowOf(plane, pitch, i), RowOf(plane, pitch, rows - 1 - i), width);
}

// Where the sub-rectangle at (x0, y0) of size w x h of a W x H source lands after a rotation: the
// top-left corner of its image in the destination.
struct Corner
{
    uint32_t column, row;
};
// The rectangle must lie inside the source, or the unsigned differences wrap. For a 10 x 9 source,
// the strip at (8, 0) of size 2 x 9 lands at column 0, row 8 for 90 degrees and at column 0, row 0
// for 270.
Corner RotatedCorner(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint32_t width,
                     uint32_t height, uint32_t rotation)
{
    switch (rotation)
    {
        case 0:
            return {x0, y0};
        case 90:
            return {height - y0 - h, x0};
        case 180:
            return {width - x0 - w, height - y0 - h};
        default:
            return {y0, width - x0 - w};
    }
}

// Rows by .. by+7 of the source (in the order the rotation reads them) and the destination rows
// their transposed tile goes to.
template <typename Load8Rows>
void RotateTiles(uint32_t width, uint32_t height, uint32_t rotation, uint8_t* dst, size_t dstPitch,
                 Load8Rows load)
{
    // Only whole tiles are visited, so the caller has to fill what is left over. With either side
    // below 8 nothing is written.
    for (uint32_t by = 0; by + 8 <= height; by += 8)
        for (uint32_t bx = 0; bx + 8 <= width; bx += 8)
        {
            __m128i rows[8];
            uint8_t* out[8];
            if (rotation == 90)
            {
                // Destination row x reads the source column bottom-up.
                for (int k = 0; k < 8; ++k) rows[k] = load(by + 7 - k, bx);
                // Source sample (x, y) goes to row x, column height - 1 - y. At height 16 the tile
                // with by = 0 fills columns 8 to 15: source row 7 supplies column 8 and source row
                // 0 column 15, hence the reversed loading above.
                for (int k = 0; k < 8; ++k)
                    out[k] = RowOf(dst, dstPitch, bx + k) + (height - 8 - by);
            }
            else
            {
                // The 270 degree case: sample (x, y) goes to row width - 1 - x, column y. Rows
                // load in order and the destination rows run upwards instead; at width 16 the tile
                // with bx = 0 fills rows 15 down to 8.
                for (int k = 0; k < 8; ++k) rows[k] = load(by + k, bx);
                for (int k = 0; k < 8; ++k) out[k] = RowOf(dst, dstPitch, width - 1 - bx - k) + by;
            }
            Transpose8x8(rows, out);
        }
}
}  // namespace

void RuxVideoCommonCopyPlaneSse2(const uint8_t* src, int32_t srcPitch, uint8_t* dst,
                                 size_t dstPitch, uint32_t width, uint32_t height)
{
    for (uint32_t i = 0; i < height; ++i)
    {
        const uint8_t* s = RowOf(src, srcPitch, i);
        uint8_t* d = RowOf(dst, dstPitch, i);
        // Short rows cost more in block set-up than they gain.
        if (width < 128)
        {
            for (uint32_t x = 0; x < width; ++x) d[x] = s[x];
            continue;
        }
        uint32_t x = 0;
        for (; x + 128 <= width; x += 128)
        {
            __m128i v[8];
            // All eight blocks are loaded before the first is stored, so each 128-byte step reads
            // its source whole.
            for (int k = 0; k < 8; ++k) v[k] = Load(s + x + 16 * k);
            for (int k = 0; k < 8; ++k) Store(d + x + 16 * k, v[k]);
        }
        for (; x < width; ++x) d[x] = s[x];
    }
}

void RuxVideoCommonAverageRowPairsSse2(const uint8_t* src, int32_t srcPitch, uint8_t* dst,
                                       size_t dstPitch, uint32_t width, uint32_t height)
{
    for (uint32_t i = 0; i < height; ++i)
    {
        // The index is widened before doubling so that 2i cannot wrap. height counts output rows,
        // so twice as many source rows must be readable.
        const uint8_t* top = RowOf(src, srcPitch, 2 * int64_t{i});
        const uint8_t* bottom = RowOf(src, srcPitch, 2 * int64_t{i} + 1);
        uint8_t* d = RowOf(dst, dstPitch, i);
        uint32_t x = 0;
        for (; x + 16 <= width; x += 16)
            Store(d + x, _mm_avg_epu8(Load(top + x), Load(bottom + x)));
        // The added 1 gives the tail the rounding of _mm_avg_epu8: 10 and 11 become 22 >> 1 = 11.
        // The sum is an int, so two samples of 255 do not overflow.
        for (; x < width; ++x) d[x] = static_cast<uint8_t>((top[x] + bottom[x] + 1) >> 1);
    }
}

void RuxVideoCommonSplitPlaneSse2(const uint8_t* src, int32_t srcPitch, uint8_t* dstA,
                                  size_t dstAPitch, uint8_t* dstB, size_t dstBPitch,
                                  uint32_t widthInPairs, uint32_t height)
{
    for (uint32_t y = 0; y < height; ++y)
        SplitRow(RowOf(src, srcPitch, y), RowOf(dstA, dstAPitch, y), RowOf(dstB, dstBPitch, y),
                 widthInPairs);
}

void RuxVideoCommonRotatePlaneSse2(const uint8_t* src, int32_t srcPitch, uint8_t* dst,
                                   size_t dstPitch, uint32_t width, uint32_t height,
                                   uint32_t rotation)
{
    // This test has to come first, because RotateTiles treats every angle other than 90 as 270.
    if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270)
        return;
    if (rotation == 0)
    {
        if (src != dst)
            RuxVideoCommonCopyPlaneSse2(src, srcPitch, dst, dstPitch, width, height);
        return;
    }
    if (rotation == 180)
    {
        for (uint32_t y = 0; y < height; ++y)
        {
            const uint8_t* s = RowOf(src, srcPitch, y);
            uint8_t* d = RowOf(dst, dstPitch, height - 1 - y);
            uint32_t x = 0;
            // Blocks fill the destination row from its right end. At width 20, source bytes 0 to
            // 15 land reversed at 4 to 19, and the scalar loop puts bytes 16 to 19 at 3 down to 0.
            for (; x + 16 <= width; x += 16) Store(d + width - 16 - x, Reverse(Load(s + x)));
            for (; x < width; ++x) d[width - 1 - x] = s[x];
        }
        return;
    }
    RotateTiles(width, height, rotation, dst, dstPitch,
                [&](uint32_t y, uint32_t x) { return Load8(RowOf(src, srcPitch, y) + x); });
    // The strips right of and below the tiles.
    const uint32_t tiledW = height >= 8 ? width / 8 * 8 : 0;
    // If either side is below 8 no tile was written, so both extents must be 0 for the strips to
    // cover the whole plane. A 20 x 5 plane gives one 20 x 5 strip and an empty one; a 10 x 9
    // plane gives 2 x 9 on the right and 8 x 1 below.
    const uint32_t tiledH = width >= 8 ? height / 8 * 8 : 0;
    const struct
    {
        // The first strip takes the full height and the second stops at tiledW, so their shared
        // corner is written once.
        uint32_t x0, y0, w, h;
    } strips[] = {{tiledW, 0, width - tiledW, height}, {0, tiledH, tiledW, height - tiledH}};
    for (const auto& s : strips)
    {
        if (s.w == 0 || s.h == 0)
            continue;
        // The strip is rotated as a small plane of its own. The pitches stay those of the full
        // planes; only the start addresses move.
        const Corner c = RotatedCorner(s.x0, s.y0, s.w, s.h, width, height, rotation);
        RuxVideoCommonRotatePlanePlain(RowOf(src, srcPitch, s.y0) + s.x0, srcPitch,
                                       RowOf(dst, dstPitch, c.row) + c.column, dstPitch, s.w, s.h,
                                       rotation);
    }
}

void RuxVideoCommonSplitPlaneRotatedSse2(const uint8_t* src, int32_t srcPitch, uint8_t* dstA,
                                         size_t dstAPitch, uint8_t* dstB, size_t dstBPitch,
                                         uint32_t widthInPairs, uint32_t height, uint32_t rotation)
{
    const uint32_t pairs = widthInPairs;
    if (rotation == 0)
    {
        RuxVideoCommonSplitPlaneSse2(src, srcPitch, dstA, dstAPitch, dstB, dstBPitch, pairs,
                                     height);
        return;
    }
    if (rotation == 180)
    {
        const __m128i low = _mm_set1_epi16(0x00FF);
        for (uint32_t y = 0; y < height; ++y)
        {
            const uint8_t* s = RowOf(src, srcPitch, y);
            uint8_t* a = RowOf(dstA, dstAPitch, height - 1 - y);
            uint8_t* b = RowOf(dstB, dstBPitch, height - 1 - y);
            uint32_t x = 0;
            for (; x + 16 <= pairs; x += 16)
            {
                const __m128i v0 = Load(s + 2 * x);
                const __m128i v1 = Load(s + 2 * x + 16);
                const __m128i va = _mm_packus_epi16(_mm_and_si128(v0, low), _mm_and_si128(v1, low));
                const __m128i vb = _mm_packus_epi16(_mm_srli_epi16(v0, 8), _mm_srli_epi16(v1, 8));
                // The pack leaves the 16 samples in source order, so each register is reversed
                // before it goes to its mirrored place.
                Store(a + pairs - 16 - x, Reverse(va));
                Store(b + pairs - 16 - x, Reverse(vb));
            }
            for (; x < pairs; ++x)
            {
                a[pairs - 1 - x] = s[2 * x];
                b[pairs - 1 - x] = s[2 * x + 1];
            }
        }
        return;
    }
    // Every other angle is a quarter turn one way or the other.
    const uint32_t angle = rotation == 90 ? 90 : 270;
    const __m128i low = _mm_set1_epi16(0x00FF);
    const __m128i zero = _mm_setzero_si128();
    // One pass for each output plane, since RotateTiles writes a single destination; the source is
    // therefore read twice.
    for (int which = 0; which < 2; ++which)
    {
        uint8_t* dst = which == 0 ? dstA : dstB;
        const size_t dstPitch = which == 0 ? dstAPitch : dstBPitch;
        RotateTiles(pairs, height, angle, dst, dstPitch,
                    [&](uint32_t y, uint32_t x)
                    {
                        // Sixteen bytes are the eight pairs of one tile row. Packing against zero
                        // leaves their eight samples in the low half.
                        const __m128i v = Load(RowOf(src, srcPitch, y) + 2 * x);
                        const __m128i half =
                            which == 0 ? _mm_and_si128(v, low) : _mm_srli_epi16(v, 8);
                        return _mm_packus_epi16(half, zero);
                    });
    }
    // The same split as in the plain rotation, counted in pairs. With zero pairs or zero height
    // both strips are empty and nothing is written.
    const uint32_t tiledW = height >= 8 ? pairs / 8 * 8 : 0;
    const uint32_t tiledH = pairs >= 8 ? height / 8 * 8 : 0;
    const struct
    {
        uint32_t x0, y0, w, h;
    } strips[] = {{tiledW, 0, pairs - tiledW, height}, {0, tiledH, tiledW, height - tiledH}};
    for (const auto& s : strips)
    {
        if (s.w == 0 || s.h == 0)
            continue;
        const Corner c = RotatedCorner(s.x0, s.y0, s.w, s.h, pairs, height, angle);
        // A pair is two bytes in the source but one in each output, so only the source offset is
        // doubled, in size_t to avoid a 32-bit wrap.
        RuxVideoCommonSplitPlaneRotatedPlain(RowOf(src, srcPitch, s.y0) + 2 * size_t{s.x0},
                                             srcPitch, RowOf(dstA, dstAPitch, c.row) + c.column,
                                             dstAPitch, RowOf(dstB, dstBPitch, c.row) + c.column,
                                             dstBPitch, s.w, s.h, angle);
    }
}

void RuxVideoCommonM420ToI420Sse2(uint8_t* dstY, size_t dstYPitch, uint8_t* dstU, size_t dstUPitch,
                                  uint8_t* dstV, size_t dstVPitch, const uint8_t* src,
                                  int32_t groupPitch, uint32_t width, int32_t height)
{
    const bool bottomUp = height < 0;
    // Widening before abs keeps the most negative height representable. Halving drops an odd last
    // row: 5 and -5 both give 2 groups.
    const uint32_t groups = static_cast<uint32_t>(std::abs(int64_t{height}) / 2);
    for (uint32_t g = 0; g < groups; ++g)
    {
        const uint8_t* group = RowOf(src, groupPitch, bottomUp ? groups - 1 - g : g);
        // Only the luma rows trade places for a bottom-up source; a group has a single chroma row,
        // which needs no reordering.
        const uint8_t* first = bottomUp ? group + width : group;
        const uint8_t* second = bottomUp ? group : group + width;
        CopyRow(first, RowOf(dstY, dstYPitch, 2 * int64_t{g}), width);
        CopyRow(second, RowOf(dstY, dstYPitch, 2 * int64_t{g} + 1), width);
        SplitRow(group + 2 * size_t{width}, RowOf(dstU, dstUPitch, g), RowOf(dstV, dstVPitch, g),
                 width / 2);
    }
}

void RuxVideoCommonFlipI420Sse2(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch, uint8_t* v,
                                size_t vPitch, uint32_t width, uint32_t height)
{
    FlipRows(y, yPitch, width, height);
    // Below four rows the chroma planes count as one row or none, which leaves nothing to swap.
    if (height < 4)
        return;
    FlipRows(u, uPitch, width / 2, height / 2);
    FlipRows(v, vPitch, width / 2, height / 2);
}
