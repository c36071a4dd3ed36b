// SSE2 forms of the 4x4 half and 2x2 average downscalers and the quarter and three-quarter ones:
// sixteen or eight (four) outputs per step, twelve (four blocks) for the three-quarter one, the
// remaining columns by the plain formulas.
#include <emmintrin.h>

#include <algorithm>

#include "RuxVideoCommonDownscale.h"

namespace
{
inline __m128i Load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Sums of the even and odd bytes of two rows, as eight 16-bit lanes.
inline __m128i PairSums(__m128i a, __m128i b)
{
    const __m128i low = _mm_set1_epi16(0x00FF);
    const __m128i even = _mm_add_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
    const __m128i odd = _mm_add_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    return _mm_add_epi16(even, odd);
}

// (a + 3b + 3c + d + 4) >> 3 on 16-bit lanes.
inline __m128i Taps1331(__m128i a, __m128i b, __m128i c, __m128i d)
{
    const __m128i middle = _mm_add_epi16(b, c);
    const __m128i sum =
        _mm_add_epi16(_mm_add_epi16(a, d), _mm_add_epi16(middle, _mm_add_epi16(middle, middle)));
    return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(4)), 3);
}

inline uint8_t Taps1331(const uint8_t* p, size_t step)
{
    return static_cast<uint8_t>((p[0] + 3 * p[step] + 3 * p[2 * step] + p[3 * step] + 4) >> 3);
}
}  // namespace

void RuxVideoCommonDownscaleHalfBoxSse2(const uint8_t* src, size_t srcPitch, uint8_t* dst,
                                        size_t dstPitch, uint32_t width, uint32_t height)
{
    const __m128i two = _mm_set1_epi16(2);
    for (uint32_t i = 0; i < height; ++i, src += 2 * srcPitch, dst += dstPitch)
    {
        const uint8_t* row0 = src;
        const uint8_t* row1 = src + srcPitch;
        uint32_t j = 0;
        for (; j + 16 <= width; j += 16)
        {
            const __m128i lo = PairSums(Load(row0 + 2 * j), Load(row1 + 2 * j));
            const __m128i hi = PairSums(Load(row0 + 2 * j + 16), Load(row1 + 2 * j + 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j),
                             _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(lo, two), 2),
                                              _mm_srli_epi16(_mm_add_epi16(hi, two), 2)));
        }
        for (; j + 8 <= width; j += 8)
        {
            const __m128i sums = PairSums(Load(row0 + 2 * j), Load(row1 + 2 * j));
            const __m128i mean = _mm_srli_epi16(_mm_add_epi16(sums, two), 2);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + j), _mm_packus_epi16(mean, mean));
        }
        for (; j < width; ++j)
            dst[j] = static_cast<uint8_t>(
                (row0[2 * j] + row0[2 * j + 1] + row1[2 * j] + row1[2 * j + 1] + 2) >> 2);
    }
}

void RuxVideoCommonDownscaleQuarterSse2(const uint8_t* src, size_t srcPitch, uint8_t* dst,
                                        size_t dstPitch, uint8_t* scratch, uint32_t width,
                                        uint32_t height)
{
    const size_t columns = size_t{4} * width;
    const __m128i zero = _mm_setzero_si128();
    // Every vertical pass first, as the plain form does: the work area holds all of them.
    for (uint32_t i = 0; i < height; ++i)
    {
        const uint8_t* s = src + 4 * i * srcPitch;
        uint8_t* t = scratch + i * columns;
        size_t c = 0;
        for (; c + 16 <= columns; c += 16)
        {
            const __m128i r0 = Load(s + c), r1 = Load(s + srcPitch + c),
                          r2 = Load(s + 2 * srcPitch + c), r3 = Load(s + 3 * srcPitch + c);
            const __m128i lo = Taps1331(_mm_unpacklo_epi8(r0, zero), _mm_unpacklo_epi8(r1, zero),
                                        _mm_unpacklo_epi8(r2, zero), _mm_unpacklo_epi8(r3, zero));
            const __m128i hi = Taps1331(_mm_unpackhi_epi8(r0, zero), _mm_unpackhi_epi8(r1, zero),
                                        _mm_unpackhi_epi8(r2, zero), _mm_unpackhi_epi8(r3, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t + c), _mm_packus_epi16(lo, hi));
        }
        for (; c < columns; ++c) t[c] = Taps1331(s + c, srcPitch);
    }
    const __m128i byte = _mm_set1_epi32(0xFF);
    for (uint32_t i = 0; i < height; ++i, dst += dstPitch)
    {
        const uint8_t* t = scratch + i * columns;
        uint32_t j = 0;
        for (; j + 4 <= width; j += 4)
        {
            // Four outputs from the four bytes of each 32-bit lane.
            const __m128i v = Load(t + 4 * j);
            const __m128i a = _mm_and_si128(v, byte);
            const __m128i b = _mm_and_si128(_mm_srli_epi32(v, 8), byte);
            const __m128i c = _mm_and_si128(_mm_srli_epi32(v, 16), byte);
            const __m128i d = _mm_srli_epi32(v, 24);
            const __m128i out = Taps1331(a, b, c, d);  // values stay below 256 in each lane
            const __m128i packed = _mm_packs_epi32(out, out);
            const int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(packed, packed));
            __builtin_memcpy(dst + j, &four, 4);
        }
        for (; j < width; ++j) dst[j] = Taps1331(t + 4 * j, 1);
    }
}

namespace
{
// The samples of column c of four 4x4 blocks, one per 32-bit lane, in its low 16 bits. The sums
// below stay under 65536 and the 16-bit multiplies leave the zero upper halves zero, so the
// formulas run on 16-bit lanes unsigned.
inline __m128i Column(__m128i row, int c)
{
    const __m128i shifted = c == 0 ? row : _mm_srli_epi32(row, 8 * c);
    return c == 3 ? shifted : _mm_and_si128(shifted, _mm_set1_epi32(0xFF));
}

inline __m128i Times(__m128i v, int16_t w)
{
    return _mm_mullo_epi16(v, _mm_set1_epi16(w));
}

// (177 near + 36 (side + other) + 7 diagonal + 128) >> 8.
inline __m128i Corner(__m128i nearest, __m128i side, __m128i other, __m128i diagonal)
{
    const __m128i sum =
        _mm_add_epi16(_mm_add_epi16(Times(nearest, 177), Times(_mm_add_epi16(side, other), 36)),
                      _mm_add_epi16(Times(diagonal, 7), _mm_set1_epi32(128)));
    return _mm_srli_epi16(sum, 8);
}

// (107 near + 21 far + 128) >> 8 on sums of two samples.
inline __m128i Edge(__m128i nearest, __m128i far)
{
    return _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(Times(nearest, 107), Times(far, 21)), _mm_set1_epi32(128)), 8);
}

// Writes the three outputs of each of four blocks (bytes 0-2 of each lane) to d.
inline void StoreTriples(__m128i o0, __m128i o1, __m128i o2, uint8_t* d)
{
    const __m128i lanes =
        _mm_or_si128(o0, _mm_or_si128(_mm_slli_epi32(o1, 8), _mm_slli_epi32(o2, 16)));
    int32_t words[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(words), lanes);
    // Each store's fourth byte is overwritten by the next; the last writes three bytes only.
    for (int b = 0; b < 3; ++b) __builtin_memcpy(d + 3 * b, &words[b], 4);
    __builtin_memcpy(d + 9, &words[3], 3);
}
}  // namespace

void RuxVideoCommonDownscaleThreeQuartersSse2(const uint8_t* src, size_t srcPitch, uint8_t* dst,
                                              size_t dstPitch, uint32_t width, uint32_t height)
{
    for (uint32_t i = 0; i < height; i += 3)
    {
        const uint8_t* s = src + (static_cast<size_t>(i) / 3 * 4) * srcPitch;
        uint8_t* d0 = dst + static_cast<size_t>(i) * dstPitch;
        uint8_t* d1 = d0 + dstPitch;
        uint8_t* d2 = d1 + dstPitch;
        uint32_t j = 0;
        for (; j + 12 <= width; j += 12)
        {
            const size_t at = static_cast<size_t>(j) / 3 * 4;
            __m128i c[4][4];  // [row][column]
            for (int r = 0; r < 4; ++r)
            {
                const __m128i row = Load(s + r * srcPitch + at);
                for (int k = 0; k < 4; ++k) c[r][k] = Column(row, k);
            }
            StoreTriples(Corner(c[0][0], c[0][1], c[1][0], c[1][1]),
                         Edge(_mm_add_epi16(c[0][1], c[0][2]), _mm_add_epi16(c[1][1], c[1][2])),
                         Corner(c[0][3], c[0][2], c[1][3], c[1][2]), d0 + j);
            const __m128i middle =
                _mm_add_epi16(_mm_add_epi16(c[1][1], c[1][2]), _mm_add_epi16(c[2][1], c[2][2]));
            StoreTriples(Edge(_mm_add_epi16(c[1][0], c[2][0]), _mm_add_epi16(c[1][1], c[2][1])),
                         _mm_srli_epi16(_mm_add_epi16(middle, _mm_set1_epi32(2)), 2),
                         Edge(_mm_add_epi16(c[1][3], c[2][3]), _mm_add_epi16(c[1][2], c[2][2])),
                         d1 + j);
            StoreTriples(Corner(c[3][0], c[3][1], c[2][0], c[2][1]),
                         Edge(_mm_add_epi16(c[3][1], c[3][2]), _mm_add_epi16(c[2][1], c[2][2])),
                         Corner(c[3][3], c[3][2], c[2][3], c[2][2]), d2 + j);
        }
        if (j < width)
        {
            // The last blocks of the band by the plain formulas.
            RuxVideoCommonDownscaleThreeQuartersPlain(s + static_cast<size_t>(j) / 3 * 4, srcPitch,
                                                      d0 + j, dstPitch, width - j, 3);
        }
    }
}

namespace
{
// One output of the 4x4 half downscaler from its four rows, columns clamped into the row.
uint8_t HalfOutput(const uint8_t* const rows[4], int64_t j, int64_t lastColumn)
{
    static constexpr uint32_t kWeights[4][4] = {
        {1, 2, 2, 1}, {2, 11, 11, 2}, {2, 11, 11, 2}, {1, 2, 2, 1}};
    uint32_t sum = 32;
    for (int k = 0; k < 4; ++k)
        for (int m = 0; m < 4; ++m)
            sum += kWeights[k][m] * rows[k][std::clamp<int64_t>(2 * j - 1 + m, 0, lastColumn)];
    return static_cast<uint8_t>(sum >> 6);
}

// For eight outputs from j of one row: the sums of its outer taps (columns 2j-1, 2j+2) and of
// its inner taps (2j, 2j+1), as 16-bit lanes.
inline void HalfTaps(const uint8_t* row, size_t j, __m128i* outer, __m128i* inner)
{
    const __m128i low = _mm_set1_epi16(0x00FF);
    const __m128i x = Load(row + 2 * j - 1);
    const __m128i y = Load(row + 2 * j + 1);
    *outer = _mm_add_epi16(_mm_and_si128(x, low), _mm_srli_epi16(y, 8));
    *inner = _mm_add_epi16(_mm_srli_epi16(x, 8), _mm_and_si128(y, low));
}
}  // namespace

void RuxVideoCommonDownscaleHalfSse2(const uint8_t* src, size_t srcPitch, uint8_t* dst,
                                     size_t dstPitch, uint32_t width, uint32_t height,
                                     bool rowAbove, bool rowBelow)
{
    const int64_t lastRow = 2 * static_cast<int64_t>(height) - 1;
    const int64_t lastColumn = 2 * static_cast<int64_t>(width) - 1;
    for (uint32_t i = 0; i < height && width > 0; ++i, dst += dstPitch)
    {
        const uint8_t* rows[4];
        for (int k = 0; k < 4; ++k)
        {
            int64_t r = 2 * static_cast<int64_t>(i) - 1 + k;
            if (r < 0 && !rowAbove)
                r = 0;
            if (r > lastRow && !rowBelow)
                r = lastRow;
            rows[k] = src + r * static_cast<ptrdiff_t>(srcPitch);
        }
        dst[0] = HalfOutput(rows, 0, lastColumn);
        // Outputs 1.. whose taps all lie inside the row, eight at a time: 1 x (outer taps of
        // the outer rows) + 2 x (inner taps of the outer rows and outer taps of the inner rows)
        // + 11 x (inner taps of the inner rows), at most 16352.
        size_t j = 1;
        for (; j + 9 <= width; j += 8)
        {
            __m128i o0, n0, o1, n1, o2, n2, o3, n3;
            HalfTaps(rows[0], j, &o0, &n0);
            HalfTaps(rows[1], j, &o1, &n1);
            HalfTaps(rows[2], j, &o2, &n2);
            HalfTaps(rows[3], j, &o3, &n3);
            const __m128i twos = _mm_add_epi16(_mm_add_epi16(n0, n3), _mm_add_epi16(o1, o2));
            const __m128i sum = _mm_add_epi16(
                _mm_add_epi16(_mm_add_epi16(o0, o3), _mm_add_epi16(twos, twos)),
                _mm_add_epi16(_mm_mullo_epi16(_mm_add_epi16(n1, n2), _mm_set1_epi16(11)),
                              _mm_set1_epi16(32)));
            const __m128i out = _mm_srli_epi16(sum, 6);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + j), _mm_packus_epi16(out, out));
        }
        for (; j < width; ++j) dst[j] = HalfOutput(rows, static_cast<int64_t>(j), lastColumn);
    }
}
