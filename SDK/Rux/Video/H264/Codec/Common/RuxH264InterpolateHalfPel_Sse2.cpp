// The half-sample interpolation in 16-bit lanes, rows eight at a time, every row split into its
// even and its odd columns.
//
// Pass 1 takes sixteen columns of a source row in one load and splits them with a mask and a
// shift into the even columns and the odd ones, eight 16-bit lanes each. A window slides down the
// group's rows one parity at a time, so that each source row is loaded and split once per parity
// for the whole group rather than once per output row. For every output row it stores the
// vertical sums of both parities and the split source row itself; the horizontal filters of
// pass 2 then read split rows, which an unaligned load shifts by two columns at a time: seven
// loads give the six taps of the eight even and the eight odd outputs, where rows of adjacent
// columns would take twelve, and none of them needs a mask or a shift to split bytes.
//
// The rounding constants come from the data: every other row carries +1 in one parity, the even
// rows in the even columns and the odd rows in the odd columns. The taps on the three even and on
// the three odd rows of a window each add up to 16, so every vertical sum carries 16 (the v
// plane's rounding, and through the centre filter's sums its 512); the taps on the even and on
// the odd columns of a row also add up to 16 each, and a row's two parities carry 1 between them,
// so every horizontal sum of the h plane carries its 16 as well. Half an add per loaded row
// replaces an add per output and plane.
//
// Pass 2 makes the three planes of a row 32 columns at a time; the even and odd halves of two
// 16-column blocks are packed together, so interleaving them back costs two unpacks per plane
// and block pair. A row's last block is moved left to end on the last column and rewrites a few
// samples with the same values; starting on an odd column it reads the split rows with their
// roles swapped. Bands wider than kStrip go strip by strip; bands narrower than one block go
// through the portable code.
#include <emmintrin.h>

#include "RuxH264CodecCommonFns_.h"

namespace
{
constexpr int32_t kBlock = 16;
// Rows per pass 1: enough for the window to load each source row about 1.6 times per parity, few
// enough for the split rows of a 1280 + 56 band to stay one strip (8 x 4 x 704 entries, 45 KB).
constexpr int kGroup = 8;
constexpr int32_t kStrip = 1344;
// Entries per split row: columns -2 .. kStrip + 2 halved, the pass 1 block that overhangs the
// band's left edge, and the last blocks' reads.
constexpr int32_t kHalf = kStrip / 2 + 32;
// Entry 0 of a split row is 16-byte aligned; entry -1 holds column -2, respectively -1.
constexpr int32_t kPad = 8;
// The four split rows of one band row lie kHalf entries apart, so that pass 2 reaches them from
// one pointer: sums of the even columns, sums of the odd ones, source even, source odd.
constexpr int32_t kSumsEven = 0, kSumsOdd = kHalf, kSourceEven = 2 * kHalf, kSourceOdd = 3 * kHalf;

inline __m128i Load(const void* p)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

inline __m128i LoadAligned(const void* p)
{
    return _mm_load_si128(static_cast<const __m128i*>(p));
}

template <bool aligned>
inline __m128i LoadAt(const int16_t* p)
{
    return aligned ? LoadAligned(p) : Load(p);
}

inline void Store(void* p, __m128i x)
{
    _mm_storeu_si128(static_cast<__m128i*>(p), x);
}

// A value kept in a register as computed: the compiler would otherwise reload it from memory in
// place of a register copy, or reassociate the sums around it into ones that need more copies;
// both cost more instructions and memory accesses than they save.
inline __m128i Kept(__m128i x)
{
    asm("" : "+x"(x));
    return x;
}

// The multiplier 5 hidden from the compiler, which would otherwise turn the multiplication into a
// shift and an add: one instruction more on the busiest units.
inline __m128i Five()
{
    __m128i five = _mm_set1_epi16(5);
    asm("" : "+x"(five));
    return five;
}

// a - 5b + 20c + 20d - 5e + f from its pair sums af, be and cd as af + 5 (4 cd - be), of samples
// 0..255: every partial stays inside 16 bits.
inline __m128i TapSums(__m128i af, __m128i be, __m128i cd)
{
    const __m128i t = _mm_sub_epi16(_mm_slli_epi16(cd, 2), be);
    return _mm_add_epi16(_mm_mullo_epi16(t, Five()), af);
}

inline __m128i Tap6(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f)
{
    return TapSums(_mm_add_epi16(a, f), _mm_add_epi16(b, e), _mm_add_epi16(c, d));
}

// The centre samples from the pair sums of eight columns' vertical sums, each m + 16.
//
// With x = m[-2] + m[3], y = m[-1] + m[2], z = m[0] + m[1] and S = x - 5y + 20z the result is
// (S + 512) >> 10 = ((S >> 4) + 32) >> 6 (nested floors), and
//   S >> 4 = z + ((z - y + ((x - y) >> 2)) >> 2)
// exactly: with r1 = (x - y) & 3 and r2 the low two bits of the outer sum q, 16 times the right
// side is S - r1 - 4 r2, and 0 <= r1 + 4 r2 <= 15. The stored bias cancels in x - y and z - y and
// turns z into z + 32, which is the rounding. The sums m lie in -2550..10710, so x, y and z lie
// in -5100..21420 and x - y, z - y in -26520..26520; only q can leave 16 bits, and it is taken
// with saturation (as ((x - y) >> 2) - (y - z), which needs no copy of z): q < -32768 needs
// z < -4718 and q > 32767 needs z > 21037, where the result is 0, respectively 255, both with
// the saturated q and with the exact one.
inline __m128i Centre(__m128i x, __m128i y, __m128i z)
{
    const __m128i g = _mm_srai_epi16(_mm_sub_epi16(x, y), 2);
    const __m128i q = _mm_subs_epi16(g, _mm_sub_epi16(y, z));
    return _mm_srai_epi16(_mm_add_epi16(z, _mm_srai_epi16(q, 2)), 6);
}

// Sixteen samples from their even and odd halves, clipped to bytes.
inline __m128i Interleave(__m128i even, __m128i odd)
{
    const __m128i packed = _mm_packus_epi16(even, odd);
    return _mm_unpacklo_epi8(packed, _mm_shuffle_epi32(packed, 0xEE));
}

// Thirty-two samples from the even and odd halves of two blocks.
inline void Interleave2(__m128i evenA, __m128i oddA, __m128i evenB, __m128i oddB, uint8_t* out)
{
    const __m128i even = _mm_packus_epi16(evenA, evenB), odd = _mm_packus_epi16(oddA, oddB);
    Store(out, _mm_unpacklo_epi8(even, odd));
    Store(out + kBlock, _mm_unpackhi_epi8(even, odd));
}

// Pass 1 for one parity of sixteen source columns of `count` rows: the high or low bytes of each
// load, which are the odd columns when `odd` is set. Reads rows -2 .. count + 2 of s; output row
// k's vertical sums go to entry j of the array `sums` entries after rows + 4 k kHalf, its split
// source row to entry j of the array `split` entries after it.
template <int count, bool high, bool odd>
inline void VerticalParity(const uint8_t* s, ptrdiff_t p, int16_t* rows, ptrdiff_t sums,
                           ptrdiff_t split, ptrdiff_t j)
{
    const __m128i low = _mm_set1_epi16(0x00FF);
    const __m128i one = _mm_set1_epi16(1);
    auto row = [&](int i)
    {
        const __m128i bytes = Load(s + (i - 2) * p);
        const __m128i x = high ? _mm_srli_epi16(bytes, 8) : _mm_and_si128(bytes, low);
        return (i & 1) == odd ? _mm_add_epi16(x, one) : x;
    };
    int16_t* const base = rows + j;
    __m128i r[5 + count];
    for (int i = 0; i < 5; ++i) r[i] = row(i);
    for (int k = 0; k < count; ++k)
    {
        r[k + 5] = row(k + 5);
        int16_t* const at = base + k * 4 * kHalf;
        Store(at + sums, Tap6(r[k], r[k + 1], r[k + 2], r[k + 3], r[k + 4], r[k + 5]));
        Store(at + split, r[k + 2]);
    }
}

// Source columns x .. x + 15 for an even x, entries j = x / 2 ..
template <int count>
inline void VerticalEven(const uint8_t* s, ptrdiff_t p, int16_t* rows, ptrdiff_t j)
{
    VerticalParity<count, false, false>(s + 2 * j, p, rows, kSumsEven, kSourceEven, j);
    VerticalParity<count, true, true>(s + 2 * j, p, rows, kSumsOdd, kSourceOdd, j);
}

// Source columns x .. x + 15 for an odd x: the low bytes are the odd columns.
template <int count>
inline void VerticalOdd(const uint8_t* s, ptrdiff_t p, int16_t* rows, int32_t x)
{
    VerticalParity<count, false, true>(s + x, p, rows, kSumsOdd, kSourceOdd, (x - 1) / 2);
    VerticalParity<count, true, false>(s + x, p, rows, kSumsEven, kSourceEven, (x + 1) / 2);
}

// Pass 1 for columns -2 .. cols + 2. The block over columns -2 .. 13 is followed by blocks from
// column 0, whose stores are aligned; the last block ends on column cols + 2.
template <int count>
void VerticalRows(const uint8_t* s, ptrdiff_t p, int16_t* rows, int32_t cols)
{
    const int32_t last = cols + 3 - kBlock;
    VerticalEven<count>(s, p, rows, -1);
    for (ptrdiff_t j = 0; 2 * j < last; j += kBlock / 2) VerticalEven<count>(s, p, rows, j);
    if (last & 1)
        VerticalOdd<count>(s, p, rows, last);
    else
        VerticalEven<count>(s, p, rows, last / 2);
}

// The pair sums of the 6-tap filter along a split row, for the even outputs from e[-1], o[-1] ..
// e[1], o[1] and for the odd ones from o[-1], e[0] .. o[1], e[2]. Taken in this order one operand
// of every sum dies, so that no register copy is needed.
template <bool aligned>
inline void SplitSums(const int16_t* e, const int16_t* o, __m128i& e0, __m128i& o0, __m128i& xE,
                      __m128i& yE, __m128i& zE, __m128i& xO, __m128i& yO, __m128i& zO)
{
    e0 = Kept(LoadAt<aligned>(e));
    o0 = Kept(LoadAt<aligned>(o));
    const __m128i em = Load(e - 1), e1 = Kept(Load(e + 1)), e2 = Load(e + 2);
    const __m128i om = Kept(Load(o - 1)), o1 = Kept(Load(o + 1));
    xO = Kept(_mm_add_epi16(e2, om));
    xE = Kept(_mm_add_epi16(em, o1));
    yE = Kept(_mm_add_epi16(om, e1));
    zO = Kept(_mm_add_epi16(e1, o0));
    yO = Kept(_mm_add_epi16(o1, e0));
    zE = Kept(_mm_add_epi16(e0, o0));
}

// Where a block's split rows lie from its entry j: for a block on an odd column the odd entries
// from j and the even ones from j + 1 play the even and odd roles.
template <bool swapped>
struct Layout
{
    static constexpr ptrdiff_t kSums[2] = {swapped ? kSumsOdd : kSumsEven,
                                           swapped ? kSumsEven + 1 : kSumsOdd};
    static constexpr ptrdiff_t kSource[2] = {swapped ? kSourceOdd : kSourceEven,
                                             swapped ? kSourceEven + 1 : kSourceOdd};
};

// The v and hv planes of sixteen columns as even and odd halves.
template <bool aligned, bool swapped>
inline void VerticalPlanes(const int16_t* rows, __m128i& vEven, __m128i& vOdd, __m128i& cEven,
                           __m128i& cOdd)
{
    const int16_t* const e = rows + Layout<swapped>::kSums[0];
    const int16_t* const o = rows + Layout<swapped>::kSums[1];
    __m128i e0, o0, xE, yE, zE, xO, yO, zO;
    SplitSums<aligned>(e, o, e0, o0, xE, yE, zE, xO, yO, zO);
    cEven = Centre(xE, yE, zE);
    cOdd = Centre(xO, yO, zO);
    vEven = _mm_srai_epi16(e0, 5);
    vOdd = _mm_srai_epi16(o0, 5);
}

// The h plane of sixteen columns as even and odd halves; the sums carry their rounding.
template <bool aligned, bool swapped>
inline void HorizontalPlane(const int16_t* rows, __m128i& even, __m128i& odd)
{
    __m128i e0, o0, xE, yE, zE, xO, yO, zO;
    SplitSums<aligned>(rows + Layout<swapped>::kSource[0], rows + Layout<swapped>::kSource[1], e0,
                       o0, xE, yE, zE, xO, yO, zO);
    even = _mm_srai_epi16(TapSums(xE, yE, zE), 5);
    odd = _mm_srai_epi16(TapSums(xO, yO, zO), 5);
}

template <bool aligned, bool swapped = false>
inline void Planes16(const int16_t* rows, uint8_t* h, uint8_t* v, uint8_t* hv)
{
    __m128i even, odd, cEven, cOdd;
    VerticalPlanes<aligned, swapped>(rows, even, odd, cEven, cOdd);
    Store(v, Interleave(even, odd));
    Store(hv, Interleave(cEven, cOdd));
    HorizontalPlane<aligned, swapped>(rows, even, odd);
    Store(h, Interleave(even, odd));
}

template <bool aligned, bool swapped = false>
inline void Planes32(const int16_t* rows, uint8_t* h, uint8_t* v, uint8_t* hv)
{
    constexpr int32_t b = kBlock / 2;
    __m128i vEvenA, vOddA, cEvenA, cOddA, vEvenB, vOddB, cEvenB, cOddB;
    VerticalPlanes<aligned, swapped>(rows, vEvenA, vOddA, cEvenA, cOddA);
    VerticalPlanes<aligned, swapped>(rows + b, vEvenB, vOddB, cEvenB, cOddB);
    Interleave2(vEvenA, vOddA, vEvenB, vOddB, v);
    Interleave2(cEvenA, cOddA, cEvenB, cOddB, hv);
    __m128i hEvenA, hOddA, hEvenB, hOddB;
    HorizontalPlane<aligned, swapped>(rows, hEvenA, hOddA);
    HorizontalPlane<aligned, swapped>(rows + b, hEvenB, hOddB);
    Interleave2(hEvenA, hOddA, hEvenB, hOddB, h);
}

// A last block of 16 or 32 columns ending on the last column.
template <int width>
inline void LastPlanes(const int16_t* rows, uint8_t* h, uint8_t* v, uint8_t* hv, int32_t cols)
{
    const int32_t x = cols - width;
    const int16_t* const at = rows + x / 2;
    if constexpr (width == 2 * kBlock)
    {
        if (x & 1)
            Planes32<false, true>(at, h + x, v + x, hv + x);
        else
            Planes32<false>(at, h + x, v + x, hv + x);
    }
    else
    {
        if (x & 1)
            Planes16<false, true>(at, h + x, v + x, hv + x);
        else
            Planes16<false>(at, h + x, v + x, hv + x);
    }
}

// Pass 2 for one row of at least one block, from its split rows.
void PlanesRow(const int16_t* rows, uint8_t* h, uint8_t* v, uint8_t* hv, int32_t cols)
{
    const int32_t pairs = cols / (2 * kBlock);
    const int16_t* at = rows;
    const ptrdiff_t toV = v - h, toHv = hv - h;
    uint8_t* out = h;
    for (int32_t i = 0; i < pairs; ++i, at += kBlock, out += 2 * kBlock)
        Planes32<true>(at, out, out + toV, out + toHv);
    const int32_t rest = cols - pairs * 2 * kBlock;
    if (rest == 0)
        return;
    if (rest > kBlock && pairs > 0)
        LastPlanes<2 * kBlock>(rows, h, v, hv, cols);
    else
    {
        if (rest > kBlock)
            Planes16<true>(at, out, out + toV, out + toHv);
        LastPlanes<kBlock>(rows, h, v, hv, cols);
    }
}

// Both passes for rows y .. y + count - 1.
template <int count>
void Group(const uint8_t* source, uint8_t* h, uint8_t* v, uint8_t* hv, ptrdiff_t p, int32_t cols,
           int16_t* rows, uint32_t y)
{
    const ptrdiff_t at = static_cast<ptrdiff_t>(y) * p;
    VerticalRows<count>(source + at, p, rows, cols);
    for (int r = 0; r < count; ++r)
    {
        const ptrdiff_t row = at + r * p;
        PlanesRow(rows + r * 4 * kHalf, h + row, v + row, hv + row, cols);
    }
}

// One strip of at most kStrip columns.
void Strip(const uint8_t* source, uint8_t* h, uint8_t* v, uint8_t* hv, ptrdiff_t p, int32_t cols,
           uint32_t rows, int16_t* split)
{
    uint32_t y = 0;
    for (; y + kGroup <= rows; y += kGroup) Group<kGroup>(source, h, v, hv, p, cols, split, y);
    if (y + 4 <= rows)
    {
        Group<4>(source, h, v, hv, p, cols, split, y);
        y += 4;
    }
    if (y + 2 <= rows)
    {
        Group<2>(source, h, v, hv, p, cols, split, y);
        y += 2;
    }
    if (y < rows)
        Group<1>(source, h, v, hv, p, cols, split, y);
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
    alignas(16) int16_t split[kGroup][4 * kHalf];
    for (int32_t x = 0; x < cols;)
    {
        // A strip narrower than one block would go through the portable code: the one before it
        // leaves it a block.
        int32_t width = cols - x;
        if (width > kStrip)
            width = width - kStrip < kBlock ? kStrip - kBlock : kStrip;
        Strip(source + x, h + x, v + x, hv + x, pitch, width, rows, split[0] + kPad);
        x += width;
    }
}
