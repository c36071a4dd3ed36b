// The SSE2 engine of the YUV 4:2:0 output kernels. Samples widen to 16-bit lanes, noise is read as
// 8 consecutive table entries (the table repeats its head, so no wrap test), and the colour terms
// fit unsigned 16-bit products. Each row of a pair is written on its own, 16 pixels (8 chroma
// samples) at a time; without noise the packed 4:2:2 forms only interleave bytes.
#include <emmintrin.h>

#include <algorithm>

#include "RuxRandomBytes.h"
#include "internal/RuxVideoCommonI420ToPackedSse2.h"

namespace
{
constexpr size_t kNoiseMask = RUX_VIDEO_DITHER_TABLE_SIZE - 1;

bool IsPacked422(RuxVideoPackedOutput output)
{
    return output == RUX_VIDEO_PACKED_YUYV || output == RUX_VIDEO_PACKED_UYVY;
}

size_t RoundUpTo8(size_t n)
{
    return (n + 7) & ~size_t{7};
}

// Noise starts and strides; these must stay those of the portable form, which the tests compare.
struct Dither
{
    uint32_t level = 0;
    size_t y = 0, u = 0, v = 0;
    size_t lumaStride = 0, chromaStride = 0;
};

Dither MakeDither(const RuxVideoI420ToPackedJob& job, RuxVideoDitherDraw draw, void* context)
{
    Dither d;
    if (job.ditherLevel == 0)
        return d;
    uint64_t values[3] = {};
    draw(context, values);
    const bool packed = IsPacked422(job.output);
    const uint64_t chromaMask = packed ? 0x3FF8 : 0x3FFF;
    d.level = std::min<uint32_t>(job.ditherLevel, 3);
    d.y = values[0] & 0x3FF8;
    d.u = values[1] & chromaMask;
    d.v = values[2] & chromaMask;
    d.lumaStride = RoundUpTo8(job.width);
    d.chromaStride = packed ? RoundUpTo8(job.width / 2) : job.width / 2;
    return d;
}

int32_t Clamp(int32_t v)
{
    return std::clamp(v, 0, 255);
}

// Scalar noise, for the columns after the last whole group.
int32_t LumaAt(const Dither& d, uint8_t sample, size_t index)
{
    if (d.level == 0)
        return sample;
    const int32_t n = RuxVideoDitherNoiseTable[index & kNoiseMask];
    const int32_t shift = 3 - static_cast<int32_t>(d.level);
    return Clamp(sample + ((n + ((1 << shift) >> 1)) >> shift));
}
int32_t ChromaAt(const Dither& d, uint8_t sample, size_t index)
{
    if (d.level == 0)
        return sample;
    const int32_t n = RuxVideoDitherNoiseTable[index & kNoiseMask];
    const int32_t shift = 4 - static_cast<int32_t>(d.level);
    return Clamp(sample + ((n + (1 << (shift - 1))) >> shift));
}

__m128i Widen8(const uint8_t* p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                             _mm_setzero_si128());
}

// 8 samples plus (noise + round) >> shift, limited to 0..255; shift 0 adds the noise itself.
__m128i AddNoise(__m128i samples, size_t index, int32_t shift)
{
    const __m128i noise = _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(RuxVideoDitherNoiseTable + (index & kNoiseMask)));
    const __m128i round = _mm_set1_epi16(static_cast<int16_t>((1 << shift) >> 1));
    const __m128i sum = _mm_add_epi16(
        samples, _mm_sra_epi16(_mm_add_epi16(noise, round), _mm_cvtsi32_si128(shift)));
    return _mm_max_epi16(_mm_min_epi16(sum, _mm_set1_epi16(255)), _mm_setzero_si128());
}

// Copies, not references: the vector stores may alias anything, and with references every store
// would make the compiler read the job's fields again.
struct Planes
{
    const RuxVideoI420ToPackedJob job;
    const Dither d;

    __m128i Luma8(size_t row, size_t column) const
    {
        const __m128i s = Widen8(job.y + row * job.yPitch + column);
        return d.level ? AddNoise(s, d.y + row * d.lumaStride + column, 3 - d.level) : s;
    }
    __m128i Chroma8(const uint8_t* plane, size_t pitch, size_t start, size_t k, size_t j) const
    {
        const __m128i s = Widen8(plane + k * pitch + j);
        return d.level ? AddNoise(s, start + k * d.chromaStride + j, 4 - d.level) : s;
    }
};

struct Coefficients
{
    int32_t bU, bOffset, gOffset, gV, gU, rV, rShift, rOffset;
};
constexpr Coefficients kBt601 = {129, 277, 135, 52, 25, 204, 7, 223};
constexpr Coefficients kBt709 = {135, 289, 78, 34, 14, 229, 7, 248};

// Byte positions of B, G, R and A within a pixel.
struct Order
{
    uint32_t b, g, r, a;
};

__m128i Set16(int32_t v)
{
    return _mm_set1_epi16(static_cast<int16_t>(v));
}

// The colour terms of 16 pixels (8 chroma samples), each term repeated for its pixel pair: B, G
// and R of the first 8 pixels and of the next 8.
struct Terms
{
    __m128i b[2], g[2], r[2];
};

// (149 y) >> 7 of 8 samples in 16-bit lanes.
__m128i ScaleLuma(__m128i y)
{
    return _mm_srli_epi16(_mm_mullo_epi16(y, Set16(149)), 7);
}

// The same from samples in the high bytes of the lanes (y << 8), as an unpack with zero as its
// first operand gives them: (256 y x 298) >> 16 is exactly (149 y) >> 7, one instruction fewer.
__m128i ScaleLumaFromHighBytes(__m128i yTimes256)
{
    return _mm_mulhi_epu16(yTimes256, Set16(298));
}

// Writes 16 pixels from their scaled luma (two sets of 8 lanes) and colour terms.
template <uint32_t B, uint32_t G, uint32_t R, uint32_t A>
void Store16(__m128i lumaLow, __m128i lumaHigh, const Terms& t, uint8_t* out)
{
    __m128i channel[4];
    channel[B] = _mm_packus_epi16(_mm_add_epi16(lumaLow, t.b[0]), _mm_add_epi16(lumaHigh, t.b[1]));
    channel[G] = _mm_packus_epi16(_mm_add_epi16(lumaLow, t.g[0]), _mm_add_epi16(lumaHigh, t.g[1]));
    channel[R] = _mm_packus_epi16(_mm_add_epi16(lumaLow, t.r[0]), _mm_add_epi16(lumaHigh, t.r[1]));
    channel[A] = _mm_set1_epi8(-1);
    const __m128i low01 = _mm_unpacklo_epi8(channel[0], channel[1]);
    const __m128i high01 = _mm_unpackhi_epi8(channel[0], channel[1]);
    const __m128i low23 = _mm_unpacklo_epi8(channel[2], channel[3]);
    const __m128i high23 = _mm_unpackhi_epi8(channel[2], channel[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(low01, low23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(low01, low23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_unpacklo_epi16(high01, high23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), _mm_unpackhi_epi16(high01, high23));
}

// Chroma groups of 8 whose colour terms are kept at a time (6 KB on the stack).
constexpr size_t kTermGroups = 64;

template <uint32_t B, uint32_t G, uint32_t R, uint32_t A>
void ToRgb32(const RuxVideoI420ToPackedJob& jobRef, const Dither& dRef, const Coefficients& cRef)
{
    const RuxVideoI420ToPackedJob job = jobRef;
    const Dither d = dRef;
    const Coefficients c = cRef;
    constexpr Order o = {B, G, R, A};
    const Planes planes{job, d};
    const size_t chromaWidth = job.width / 2, vectorWidth = chromaWidth & ~size_t{7};
    const __m128i zero = _mm_setzero_si128();
    for (size_t k = 0; k < job.height / 2; ++k)
    {
        // The colour terms of a run of chroma groups first, then each of the two rows over the
        // run: every row is written as one long stream, which the memory system takes far better
        // than two streams in 64-byte turns once the picture outgrows the caches, and the terms
        // are widened to pixel pairs once for both rows.
        for (size_t run = 0; run < vectorWidth; run += 8 * kTermGroups)
        {
            const size_t runEnd = std::min(vectorWidth, run + 8 * kTermGroups);
            Terms terms[kTermGroups];
            for (size_t j = run; j < runEnd; j += 8)
            {
                const __m128i u = planes.Chroma8(job.u, job.uPitch, d.u, k, j);
                const __m128i v = planes.Chroma8(job.v, job.vPitch, d.v, k, j);
                const __m128i b = _mm_sub_epi16(_mm_srli_epi16(_mm_mullo_epi16(u, Set16(c.bU)), 6),
                                                Set16(c.bOffset));
                const __m128i g = _mm_sub_epi16(
                    Set16(c.gOffset), _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(v, Set16(c.gV)),
                                                                   _mm_mullo_epi16(u, Set16(c.gU))),
                                                     6));
                const __m128i r = _mm_sub_epi16(
                    _mm_srl_epi16(_mm_mullo_epi16(v, Set16(c.rV)), _mm_cvtsi32_si128(c.rShift)),
                    Set16(c.rOffset));
                Terms& t = terms[(j - run) / 8];
                t.b[0] = _mm_unpacklo_epi16(b, b);
                t.b[1] = _mm_unpackhi_epi16(b, b);
                t.g[0] = _mm_unpacklo_epi16(g, g);
                t.g[1] = _mm_unpackhi_epi16(g, g);
                t.r[0] = _mm_unpacklo_epi16(r, r);
                t.r[1] = _mm_unpackhi_epi16(r, r);
            }
            for (size_t row = 2 * k; row < 2 * k + 2; ++row)
            {
                const uint8_t* luma = job.y + row * job.yPitch;
                uint8_t* out = job.dst + row * job.dstPitch;
                for (size_t j = run; j < runEnd; j += 8)
                {
                    __m128i lumaLow, lumaHigh;
                    if (d.level)
                    {
                        lumaLow = ScaleLuma(planes.Luma8(row, 2 * j));
                        lumaHigh = ScaleLuma(planes.Luma8(row, 2 * j + 8));
                    }
                    else
                    {
                        const __m128i y =
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + 2 * j));
                        lumaLow = ScaleLumaFromHighBytes(_mm_unpacklo_epi8(zero, y));
                        lumaHigh = ScaleLumaFromHighBytes(_mm_unpackhi_epi8(zero, y));
                    }
                    Store16<B, G, R, A>(lumaLow, lumaHigh, terms[(j - run) / 8], out + 8 * j);
                }
            }
        }
        for (size_t j = vectorWidth; j < chromaWidth; ++j)
        {
            const int32_t u = ChromaAt(d, job.u[k * job.uPitch + j], d.u + k * d.chromaStride + j);
            const int32_t v = ChromaAt(d, job.v[k * job.vPitch + j], d.v + k * d.chromaStride + j);
            const int32_t b = ((c.bU * u) >> 6) - c.bOffset;
            const int32_t g = c.gOffset - ((c.gV * v + c.gU * u) >> 6);
            const int32_t r = ((c.rV * v) >> c.rShift) - c.rOffset;
            for (size_t row = 2 * k; row < 2 * k + 2; ++row)
                for (size_t x = 2 * j; x < 2 * j + 2; ++x)
                {
                    const int32_t luma = (149 * LumaAt(d, job.y[row * job.yPitch + x],
                                                       d.y + row * d.lumaStride + x)) >>
                                         7;
                    uint8_t* out = job.dst + row * job.dstPitch + 4 * x;
                    out[o.b] = static_cast<uint8_t>(Clamp(luma + b));
                    out[o.g] = static_cast<uint8_t>(Clamp(luma + g));
                    out[o.r] = static_cast<uint8_t>(Clamp(luma + r));
                    out[o.a] = 255;
                }
        }
    }
}

// One packed pixel pair per chroma sample pair, two ways round.
template <bool uyvy>
void StorePairs(__m128i y, __m128i uv, uint8_t* out)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     uyvy ? _mm_unpacklo_epi8(uv, y) : _mm_unpacklo_epi8(y, uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16),
                     uyvy ? _mm_unpackhi_epi8(uv, y) : _mm_unpackhi_epi8(y, uv));
}

// Without noise the packing only interleaves bytes: no widening, 32 pixels per step, and each row
// written as one stream.
template <bool uyvy>
void CopyRowPair(const RuxVideoI420ToPackedJob& job, size_t k, size_t vectorWidth)
{
    const uint8_t* u = job.u + k * job.uPitch;
    const uint8_t* v = job.v + k * job.vPitch;
    for (size_t row = 2 * k; row < 2 * k + 2; ++row)
    {
        const uint8_t* luma = job.y + row * job.yPitch;
        uint8_t* out = job.dst + row * job.dstPitch;
        size_t j = 0;
        for (; j + 16 <= vectorWidth; j += 16)
        {
            const __m128i uRow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + j));
            const __m128i vRow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + j));
            StorePairs<uyvy>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + 2 * j)),
                             _mm_unpacklo_epi8(uRow, vRow), out + 4 * j);
            StorePairs<uyvy>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + 2 * j + 16)),
                             _mm_unpackhi_epi8(uRow, vRow), out + 4 * j + 32);
        }
        for (; j < vectorWidth; j += 8)
            StorePairs<uyvy>(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + 2 * j)),
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + j)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + j))),
                out + 4 * j);
    }
}

template <bool uyvy>
void ToPacked422(const RuxVideoI420ToPackedJob& jobRef, const Dither& dRef)
{
    const RuxVideoI420ToPackedJob job = jobRef;
    const Dither d = dRef;
    const Planes planes{job, d};
    const size_t chromaWidth = job.width / 2, vectorWidth = chromaWidth & ~size_t{7};
    for (size_t k = 0; k < job.height / 2; ++k)
    {
        if (d.level == 0)
            CopyRowPair<uyvy>(job, k, vectorWidth);
        else
            for (size_t j = 0; j < vectorWidth; j += 8)
            {
                const __m128i u = planes.Chroma8(job.u, job.uPitch, d.u, k, j);
                const __m128i v = planes.Chroma8(job.v, job.vPitch, d.v, k, j);
                const __m128i uv =
                    _mm_packus_epi16(_mm_unpacklo_epi16(u, v), _mm_unpackhi_epi16(u, v));
                for (size_t row = 2 * k; row < 2 * k + 2; ++row)
                    StorePairs<uyvy>(
                        _mm_packus_epi16(planes.Luma8(row, 2 * j), planes.Luma8(row, 2 * j + 8)),
                        uv, job.dst + row * job.dstPitch + 4 * j);
            }
        const uint32_t y0 = uyvy ? 1 : 0, ui = uyvy ? 0 : 1, y1 = uyvy ? 3 : 2, vi = uyvy ? 2 : 3;
        for (size_t j = vectorWidth; j < chromaWidth; ++j)
        {
            const int32_t u = ChromaAt(d, job.u[k * job.uPitch + j], d.u + k * d.chromaStride + j);
            const int32_t v = ChromaAt(d, job.v[k * job.vPitch + j], d.v + k * d.chromaStride + j);
            for (size_t row = 2 * k; row < 2 * k + 2; ++row)
            {
                const uint8_t* luma = job.y + row * job.yPitch;
                uint8_t* out = job.dst + row * job.dstPitch + 4 * j;
                out[y0] =
                    static_cast<uint8_t>(LumaAt(d, luma[2 * j], d.y + row * d.lumaStride + 2 * j));
                out[ui] = static_cast<uint8_t>(u);
                out[y1] = static_cast<uint8_t>(
                    LumaAt(d, luma[2 * j + 1], d.y + row * d.lumaStride + 2 * j + 1));
                out[vi] = static_cast<uint8_t>(v);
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
        for (int b = 7; b >= 0; --b) values[i] = (values[i] << 8) | bytes[b];
    }
}
}  // namespace

void RuxVideoCommonI420ToPackedSeededSse2(const RuxVideoI420ToPackedJob* job,
                                          RuxVideoDitherDraw draw, void* context)
{
    const Dither d =
        job->output == RUX_VIDEO_PACKED_MATRIX ? Dither{} : MakeDither(*job, draw, context);
    switch (job->output)
    {
        case RUX_VIDEO_PACKED_MATRIX:
            RuxVideoCommonI420ToPackedSeeded(job, draw, context);
            return;
        case RUX_VIDEO_PACKED_YUYV:
            ToPacked422<false>(*job, d);
            return;
        case RUX_VIDEO_PACKED_UYVY:
            ToPacked422<true>(*job, d);
            return;
        case RUX_VIDEO_PACKED_ABGR:
            ToRgb32<1, 2, 3, 0>(*job, d, kBt601);
            return;
        case RUX_VIDEO_PACKED_ARGB:
            ToRgb32<3, 2, 1, 0>(*job, d, kBt601);
            return;
        case RUX_VIDEO_PACKED_BGRA_BT709:
            ToRgb32<0, 1, 2, 3>(*job, d, kBt709);
            return;
        case RUX_VIDEO_PACKED_BGRA:
            ToRgb32<0, 1, 2, 3>(*job, d, kBt601);
            return;
        default:  // RGBA
            ToRgb32<2, 1, 0, 3>(*job, d, kBt601);
            return;
    }
}

void RuxVideoCommonI420ToPackedSse2(const RuxVideoI420ToPackedJob* job)
{
    RuxVideoCommonI420ToPackedSeededSse2(job, DrawRandom, nullptr);
}
