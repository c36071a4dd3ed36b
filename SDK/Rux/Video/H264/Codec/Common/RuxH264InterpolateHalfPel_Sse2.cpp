// The half-sample interpolation sixteen columns at a time, four rows per pass.
//
// Pass 1 stores the vertical sums of four output rows, which share their nine source rows, so each
// source row is loaded and widened about twice instead of six times. Two rows of sums go to temp,
// two to the stack (bands up to kWideColumns wide, which covers the encoder's; wider bands and a
// band's last rows go two rows or one row per pass, in temp alone). The sums are stored plus 16:
// the v plane is then a plain shift, and the centre filter's own rounding constant comes with them
// (see Centre8).
//
// Pass 2 makes the three planes of each row from its sums and the source. The horizontal filter
// splits sixteen source bytes into their even and odd columns with a mask and a shift instead of
// widening six shifted copies, and filters the even and odd outputs apart. Every block is sixteen
// outputs wide; a row's last block is moved left to end on the last column and rewrites a few
// samples with the same values, so no sample is done one at a time. Bands narrower than one block
// go through the portable code.
#include <emmintrin.h>

#include "RuxH264CodecCommonFns_.h"

namespace
{
constexpr int32_t kBlock = 16;

inline __m128i Load(const void* p)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

inline void Store(void* p, __m128i x)
{
    _mm_storeu_si128(static_cast<__m128i*>(p), x);
}

// The multiplier 5 hidden from the compiler, which would otherwise turn the multiplication into a
// shift and an add: one instruction more on the busiest units.
inline __m128i Five()
{
    __m128i five = _mm_set1_epi16(5);
    asm("" : "+x"(five));
    return five;
}

// a - 5b + 20c + 20d - 5e + f as (a + f) + 5 (4 (c + d) - (b + e)), of samples 0..255: every
// partial stays inside 16 bits.
inline __m128i Tap6(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f)
{
    const __m128i t = _mm_sub_epi16(_mm_slli_epi16(_mm_add_epi16(c, d), 2), _mm_add_epi16(b, e));
    return _mm_add_epi16(_mm_add_epi16(a, f), _mm_mullo_epi16(t, Five()));
}

// The centre samples of eight columns from the stored sums at k[-2 .. 10], each m + 16.
//
// With x = m[-2] + m[3], y = m[-1] + m[2], z = m[0] + m[1] and S = x - 5y + 20z the result is
// (S + 512) >> 10 = ((S >> 4) + 32) >> 6 (nested floors), and
//   S >> 4 = z + ((z - y + ((x - y) >> 2)) >> 2)
// exactly: with r1 = (x - y) & 3 and r2 the low two bits of the outer sum q, 16 times the right
// side is S - r1 - 4 r2, and 0 <= r1 + 4 r2 <= 15. The stored bias cancels in x - y and z - y and
// turns z into z + 32, which is the rounding. The sums m lie in -2550..10710, so x, y and z lie
// in -5100..21420 and x - y, z - y in -26520..26520; only q can leave 16 bits, and it is added
// with saturation: q < -32768 needs z < -4718 and q > 32767 needs z > 21037, where the result is
// 0, respectively 255, both with the saturated q and with the exact one.
inline __m128i Centre8(const int16_t* k)
{
    const __m128i x = _mm_add_epi16(Load(k - 2), Load(k + 3));
    const __m128i y = _mm_add_epi16(Load(k - 1), Load(k + 2));
    const __m128i z = _mm_add_epi16(Load(k), Load(k + 1));
    const __m128i g = _mm_srai_epi16(_mm_sub_epi16(x, y), 2);
    const __m128i q = _mm_adds_epi16(_mm_sub_epi16(z, y), g);
    return _mm_srai_epi16(_mm_add_epi16(z, _mm_srai_epi16(q, 2)), 6);
}

// Pass 1 for eight columns x .. x + 7 of `count` consecutive rows: rows y - 2 .. y + 2 + count of
// the source, vertical sums plus 16 into the rows m[0 .. count - 1]. Eight columns at a time keep
// the source rows in registers.
template <int count>
inline void VerticalHalf(const uint8_t* s, ptrdiff_t p, int16_t* const* m, int32_t x)
{
    __m128i r[5 + count];
    for (int i = 0; i < 5 + count; ++i)
        r[i] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + (i - 2) * p)),
                                 _mm_setzero_si128());
    const __m128i bias = _mm_set1_epi16(16);
    for (int k = 0; k < count; ++k)
        Store(m[k] + x,
              _mm_add_epi16(Tap6(r[k], r[k + 1], r[k + 2], r[k + 3], r[k + 4], r[k + 5]), bias));
}

template <int count>
inline void VerticalBlock(const uint8_t* s, ptrdiff_t p, int16_t* const* m, int32_t x)
{
    VerticalHalf<count>(s + x, p, m, x);
    VerticalHalf<count>(s + x + 8, p, m, x + 8);
}

template <int count>
void VerticalRows(const uint8_t* s, ptrdiff_t p, int16_t* const* m, int32_t cols)
{
    // Columns -2 .. cols + 2; the last block ends on column cols + 2.
    const int32_t last = cols + 3 - kBlock;
    for (int32_t x = -2; x < last; x += kBlock) VerticalBlock<count>(s, p, m, x);
    VerticalBlock<count>(s, p, m, last);
}

// The widest band whose extra rows of sums live on the stack (2 x 4 KB).
constexpr int32_t kWideColumns = 2048;

// The h plane of sixteen columns: even outputs x + 2i filter the columns x - 2 + 2i .. x + 3 + 2i,
// odd ones one further right. Each load's low bytes are even columns, its high bytes odd ones.
inline __m128i HorizontalBlock(const uint8_t* s)
{
    const __m128i low = _mm_set1_epi16(0x00FF);
    const __m128i a = Load(s - 2), b = Load(s), c = Load(s + 2);
    const __m128i aLo = _mm_and_si128(a, low), aHi = _mm_srli_epi16(a, 8);
    const __m128i bLo = _mm_and_si128(b, low), bHi = _mm_srli_epi16(b, 8);
    const __m128i cLo = _mm_and_si128(c, low), cHi = _mm_srli_epi16(c, 8);
    // Column x + 4 + 2i, loaded from x + 3 so that nothing right of column x + 18 is read.
    const __m128i dHi = _mm_srli_epi16(Load(s + 3), 8);
    const __m128i round = _mm_set1_epi16(16);
    const __m128i even =
        _mm_srai_epi16(_mm_add_epi16(Tap6(aLo, aHi, bLo, bHi, cLo, cHi), round), 5);
    const __m128i odd = _mm_srai_epi16(_mm_add_epi16(Tap6(aHi, bLo, bHi, cLo, cHi, dHi), round), 5);
    // Clipped to bytes as e0..e7 o0..o7, then interleaved.
    const __m128i packed = _mm_packus_epi16(even, odd);
    return _mm_unpacklo_epi8(packed, _mm_unpackhi_epi64(packed, packed));
}

inline void PlanesBlock(const uint8_t* s, const int16_t* m, uint8_t* h, uint8_t* v, uint8_t* hv)
{
    Store(v, _mm_packus_epi16(_mm_srai_epi16(Load(m), 5), _mm_srai_epi16(Load(m + 8), 5)));
    Store(hv, _mm_packus_epi16(Centre8(m), Centre8(m + 8)));
    Store(h, HorizontalBlock(s));
}

// Pass 2 for one row of at least one block.
void PlanesRow(const uint8_t* s, const int16_t* m, uint8_t* h, uint8_t* v, uint8_t* hv,
               int32_t cols)
{
    const int32_t last = cols - kBlock;
    for (int32_t x = 0; x < last; x += kBlock) PlanesBlock(s + x, m + x, h + x, v + x, hv + x);
    PlanesBlock(s + last, m + last, h + last, v + last, hv + last);
}

// Both passes for rows y .. y + count - 1.
template <int count>
void Rows(const uint8_t* source, uint8_t* h, uint8_t* v, uint8_t* hv, ptrdiff_t p, int32_t cols,
          int16_t* const* m, uint32_t y)
{
    const ptrdiff_t at = static_cast<ptrdiff_t>(y) * p;
    VerticalRows<count>(source + at, p, m, cols);
    for (int r = 0; r < count; ++r)
    {
        const ptrdiff_t row = at + r * p;
        PlanesRow(source + row, m[r], h + row, v + row, hv + row, cols);
    }
}
}  // namespace

void RuxH264InterpolateHalfPelSse2(const uint8_t* source, uint8_t* h, uint8_t* v, uint8_t* hv,
                                   uint32_t pitch, uint32_t columns, uint32_t rows, int16_t* temp)
{
    const int32_t cols = static_cast<int32_t>(columns);
    if (cols < kBlock)
    {
        RuxH264InterpolateHalfPel(source, h, v, hv, pitch, columns, rows, temp);
        return;
    }
    const ptrdiff_t p = pitch;
    // Each extra row holds columns -2 .. cols + 2.
    alignas(16) int16_t extra[2][kWideColumns + 8];
    int16_t* const m[4] = {temp, temp + p, extra[0] + 2, extra[1] + 2};
    uint32_t y = 0;
    if (cols <= kWideColumns)
        for (; y + 4 <= rows; y += 4) Rows<4>(source, h, v, hv, p, cols, m, y);
    for (; y + 2 <= rows; y += 2) Rows<2>(source, h, v, hv, p, cols, m, y);
    if (y < rows)
        Rows<1>(source, h, v, hv, p, cols, m, y);
}
