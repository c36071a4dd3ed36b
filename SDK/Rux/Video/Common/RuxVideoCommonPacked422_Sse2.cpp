// SSE2 forms of the packed 4:2:2 kernels of slots 19, 21, 23, 26 and 27. Whole blocks of row pairs
// go through registers; the columns after the last block, the rows below the last rotated tile and
// an odd last row go through the portable form on the sub-rectangle they cover, placed where the
// rotation puts it, so the edges are the portable form's by construction.
#include <emmintrin.h>

#include "RuxVideoCommonPacked422.h"
#include "internal/RuxVideoCommonVectorSupport.h"

namespace
{
using namespace vec;

// 32 pixels of a row pair: both luma rows, and U and V averaged over the two rows (rounded up).
struct Block32
{
    __m128i y[2][2];  // [row][half]
    __m128i u, v;
};

// lumaHigh: luma is the high byte of each 16-bit lane (U Y V Y) rather than the low one.
template <bool lumaHigh>
__m128i LumaOf(__m128i v)
{
    return lumaHigh ? _mm_srli_epi16(v, 8) : _mm_and_si128(v, _mm_set1_epi16(0x00FF));
}
template <bool lumaHigh>
__m128i ChromaOf(__m128i v)
{
    return lumaHigh ? _mm_and_si128(v, _mm_set1_epi16(0x00FF)) : _mm_srli_epi16(v, 8);
}

template <bool lumaHigh>
Block32 Convert32(const uint8_t* a, const uint8_t* b)
{
    const __m128i low = _mm_set1_epi16(0x00FF);
    Block32 out;
    __m128i uv[2];
    for (int h = 0; h < 2; ++h)
    {
        const __m128i a0 = Load(a + 32 * h), a1 = Load(a + 32 * h + 16);
        const __m128i b0 = Load(b + 32 * h), b1 = Load(b + 32 * h + 16);
        out.y[0][h] = _mm_packus_epi16(LumaOf<lumaHigh>(a0), LumaOf<lumaHigh>(a1));
        out.y[1][h] = _mm_packus_epi16(LumaOf<lumaHigh>(b0), LumaOf<lumaHigh>(b1));
        uv[h] = _mm_packus_epi16(ChromaOf<lumaHigh>(_mm_avg_epu8(a0, b0)),
                                 ChromaOf<lumaHigh>(_mm_avg_epu8(a1, b1)));
    }
    out.u = _mm_packus_epi16(_mm_and_si128(uv[0], low), _mm_and_si128(uv[1], low));
    out.v = _mm_packus_epi16(_mm_srli_epi16(uv[0], 8), _mm_srli_epi16(uv[1], 8));
    return out;
}

// 8 pixels of a row pair for the quarter-turn tiles: 8 luma bytes per row, 4 U and 4 V averaged.
struct Block8
{
    __m128i y[2];
    uint32_t u, v;
};

template <bool lumaHigh>
Block8 Convert8(const uint8_t* a, const uint8_t* b)
{
    const __m128i low = _mm_set1_epi16(0x00FF);
    const __m128i zero = _mm_setzero_si128();
    const __m128i va = Load(a), vb = Load(b);
    const __m128i uv = _mm_packus_epi16(ChromaOf<lumaHigh>(_mm_avg_epu8(va, vb)), zero);
    return {
        {_mm_packus_epi16(LumaOf<lumaHigh>(va), zero),
         _mm_packus_epi16(LumaOf<lumaHigh>(vb), zero)},
        static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_and_si128(uv, low), zero))),
        static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_srli_epi16(uv, 8), zero)))};
}

// 16 signed-YUYV pixels of a row pair: luma ((Y x 220) >> 8) + 16, chroma 128 + ((c x 113) >> 7)
// averaged over the two rows.
void ConvertSigned16(const uint8_t* a, const uint8_t* b, uint8_t* ya, uint8_t* yb, uint8_t* u,
                     uint8_t* v)
{
    const __m128i low = _mm_set1_epi16(0x00FF);
    const __m128i k220 = _mm_set1_epi16(220), k113 = _mm_set1_epi16(113);
    const __m128i k16 = _mm_set1_epi16(16), k128 = _mm_set1_epi16(128);
    auto luma = [&](__m128i x)
    { return _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(x, low), k220), 8), k16); };
    auto chroma = [&](__m128i x)
    { return _mm_add_epi16(_mm_srai_epi16(_mm_mullo_epi16(_mm_srai_epi16(x, 8), k113), 7), k128); };
    const __m128i a0 = Load(a), a1 = Load(a + 16), b0 = Load(b), b1 = Load(b + 16);
    Store(ya, _mm_packus_epi16(luma(a0), luma(a1)));
    Store(yb, _mm_packus_epi16(luma(b0), luma(b1)));
    const __m128i uv = _mm_packus_epi16(_mm_avg_epu16(chroma(a0), chroma(b0)),
                                        _mm_avg_epu16(chroma(a1), chroma(b1)));
    const __m128i zero = _mm_setzero_si128();
    Store8(u, _mm_packus_epi16(_mm_and_si128(uv, low), zero));
    Store8(v, _mm_packus_epi16(_mm_srli_epi16(uv, 8), zero));
}

template <bool lumaHigh>
void Upright(const Frame& f)
{
    UprightBlocks(
        f, 32,
        [](const uint8_t* a, const uint8_t* b, uint8_t* ya, uint8_t* yb, uint8_t* u, uint8_t* v)
        {
            const Block32 c = Convert32<lumaHigh>(a, b);
            Store(ya, c.y[0][0]);
            Store(ya + 16, c.y[0][1]);
            Store(yb, c.y[1][0]);
            Store(yb + 16, c.y[1][1]);
            Store(u, c.u);
            Store(v, c.v);
        });
}

// Upside down: row pair k lands on rows H' - 1 - 2k (its first row) and H' - 2 - 2k, each block
// reversed, H' the height with an odd last row counted twice.
template <bool lumaHigh>
void Turned(const Frame& f)
{
    const uint32_t rows2 = f.rows + (f.rows & 1);
    const uint32_t pairs = f.width / 2;
    const uint32_t done = f.rows >= 2 ? f.width / 32 * 32 : 0;
    for (uint32_t k = 0; k < f.rows / 2 && done > 0; ++k)
    {
        const uint8_t* a = f.Source(2 * k);
        const uint8_t* b = f.Source(2 * k + 1);
        for (uint32_t x = 0; x < done; x += 32)
        {
            const Block32 c = Convert32<lumaHigh>(a + 2 * size_t{x}, b + 2 * size_t{x});
            uint8_t* ya = f.Y(rows2 - 1 - 2 * k, f.width - x - 32);
            uint8_t* yb = f.Y(rows2 - 2 - 2 * k, f.width - x - 32);
            Store(ya, Reverse(c.y[0][1]));
            Store(ya + 16, Reverse(c.y[0][0]));
            Store(yb, Reverse(c.y[1][1]));
            Store(yb + 16, Reverse(c.y[1][0]));
            Store(f.U(rows2 / 2 - 1 - k, pairs - x / 2 - 16), Reverse(c.u));
            Store(f.V(rows2 / 2 - 1 - k, pairs - x / 2 - 16), Reverse(c.v));
        }
    }
    PlainRect(f, done, 0, f.width - done, f.rows, 180);
    if (f.rows & 1)
        PlainRect(f, 0, f.rows - 1, done, 1, 180);
}

// A quarter turn in tiles of 8 rows by 8 pixels; luma transposed in registers, the 4 x 4 chroma
// of a tile placed sample by sample.
template <bool lumaHigh>
void QuarterTurned(const Frame& f, int32_t rotation)
{
    const uint32_t rows2 = f.rows + (f.rows & 1);
    const uint32_t pairs = f.width / 2, rowPairs = rows2 / 2;
    const bool tiles = f.rows >= 8 && f.width >= 8;
    const uint32_t doneW = tiles ? f.width / 8 * 8 : 0, doneH = tiles ? f.rows / 8 * 8 : 0;
    for (uint32_t by = 0; by < doneH; by += 8)
        for (uint32_t bx = 0; bx < doneW; bx += 8)
        {
            Block8 b[4];
            for (uint32_t i = 0; i < 4; ++i)
                b[i] = Convert8<lumaHigh>(f.Source(by + 2 * i) + 2 * size_t{bx},
                                          f.Source(by + 2 * i + 1) + 2 * size_t{bx});
            __m128i luma[8];
            uint8_t* out[8];
            const uint32_t j0 = bx / 2, k0 = by / 2;
            for (uint32_t r = 0; r < 8; ++r)
            {
                if (rotation == 90)
                {
                    // Destination row x reads the source column bottom-up.
                    luma[r] = b[(7 - r) / 2].y[(7 - r) % 2];
                    out[r] = f.Y(bx + r, rows2 - 8 - by);
                }
                else
                {
                    luma[r] = b[r / 2].y[r % 2];
                    out[r] = f.Y(f.width - 1 - bx - r, by);
                }
            }
            Transpose8x8(luma, out);
            for (uint32_t i = 0; i < 4; ++i)
                for (uint32_t j = 0; j < 4; ++j)
                {
                    const uint8_t cu = static_cast<uint8_t>(b[i].u >> (8 * j));
                    const uint8_t cv = static_cast<uint8_t>(b[i].v >> (8 * j));
                    const uint32_t row = rotation == 90 ? j0 + j : pairs - 1 - j0 - j;
                    const uint32_t column = rotation == 90 ? rowPairs - 1 - k0 - i : k0 + i;
                    *f.U(row, column) = cu;
                    *f.V(row, column) = cv;
                }
        }
    PlainRect(f, doneW, 0, f.width - doneW, f.rows, rotation);
    PlainRect(f, 0, doneH, doneW, f.rows - doneH, rotation);
}

template <bool lumaHigh>
void Rotated(const Frame& f, int32_t rotation)
{
    if (rotation == 0)
        Upright<lumaHigh>(f);
    else if (rotation == 180)
        Turned<lumaHigh>(f);
    else
        QuarterTurned<lumaHigh>(f, rotation == 90 ? 90 : 270);
}

void SignedPlain(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch, uint8_t* v, size_t vPitch,
                 const uint8_t* src, int32_t srcPitch, uint32_t width, int32_t height, int32_t)
{
    RuxVideoCommonSignedYuyvToI420Plain(y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width,
                                        height);
}
}  // namespace

void RuxVideoCommonYuyvToI420Sse2(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch, uint8_t* v,
                                  size_t vPitch, const uint8_t* src, int32_t srcPitch,
                                  uint32_t width, int32_t height)
{
    Upright<false>(MakeFrame(y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height, 2,
                             RuxVideoCommonYuyvToI420RotatedPlain));
}

void RuxVideoCommonUyvyToI420Sse2(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch, uint8_t* v,
                                  size_t vPitch, const uint8_t* src, int32_t srcPitch,
                                  uint32_t width, int32_t height)
{
    Upright<true>(MakeFrame(y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height, 2,
                            RuxVideoCommonUyvyToI420RotatedPlain));
}

void RuxVideoCommonSignedYuyvToI420Sse2(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch,
                                        uint8_t* v, size_t vPitch, const uint8_t* src,
                                        int32_t srcPitch, uint32_t width, int32_t height)
{
    UprightBlocks(
        MakeFrame(y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height, 2, SignedPlain),
        16,
        [](const uint8_t* a, const uint8_t* b, uint8_t* ya, uint8_t* yb, uint8_t* u, uint8_t* v)
        { ConvertSigned16(a, b, ya, yb, u, v); });
}

void RuxVideoCommonYuyvToI420RotatedSse2(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch,
                                         uint8_t* v, size_t vPitch, const uint8_t* src,
                                         int32_t srcPitch, uint32_t width, int32_t height,
                                         int32_t rotation)
{
    Rotated<false>(MakeFrame(y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height, 2,
                             RuxVideoCommonYuyvToI420RotatedPlain),
                   rotation);
}

void RuxVideoCommonUyvyToI420RotatedSse2(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch,
                                         uint8_t* v, size_t vPitch, const uint8_t* src,
                                         int32_t srcPitch, uint32_t width, int32_t height,
                                         int32_t rotation)
{
    Rotated<true>(MakeFrame(y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height, 2,
                            RuxVideoCommonUyvyToI420RotatedPlain),
                  rotation);
}
