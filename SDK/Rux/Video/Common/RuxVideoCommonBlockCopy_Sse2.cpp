// SSE2 forms of the 16-wide block copies, the 8x8 and 16x16 coefficient copies, the 8x8 residual,
// and the 8x8 and 16x16 reconstruction and residual addition.
#include <emmintrin.h>

#include "RuxVideoCommonBlockCopy.h"

namespace
{
// The unaligned form is needed because rows start at any multiple of a caller's pitch; an aligned
// load would fault on an address that is not a multiple of 16.
inline __m128i Load(const void* p)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

inline void Store(void* p, __m128i v)
{
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// Each row is read in full before it is written, and exactly 16 bytes per row are touched, so
// whatever lies between the rows of the destination stays as it was.
template <int Height>
inline void Copy16Wide(const uint8_t* src, uint32_t srcPitch, uint8_t* dst, uint32_t dstPitch)
{
    for (int y = 0; y < Height; ++y, src += srcPitch, dst += dstPitch) Store(dst, Load(src));
}

// Width in samples, a multiple of 8.
template <int Width>
inline void CopyCoef(const int16_t* src, uint32_t srcPitch, int16_t* dst, uint32_t dstPitch)
{
    // Width is also the row count, so blocks are square. The pitches are added to int16_t pointers
    // and therefore count elements, not bytes. One register holds 8 coefficients, so a 16-wide row
    // takes two steps.
    for (int y = 0; y < Width; ++y, src += srcPitch, dst += dstPitch)
        for (int x = 0; x < Width; x += 8) Store(dst + x, Load(src + x));
}

// Sixteen predictions and residuals; 8-wide blocks only read and write the low half.
template <int Width>
inline void Reconstruct(const uint8_t* p, size_t pPitch, const int16_t* r, size_t rPitch,
                        uint8_t* out, size_t outPitch)
{
    // Interleaving bytes with zero widens them to unsigned 16-bit values, which signed residuals
    // can then be added to.
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < Width; ++y, p += pPitch, r += rPitch, out += outPitch)
    {
        // Width is a template constant, so each instantiation takes one fixed branch. The 8-wide
        // branch loads 8 prediction bytes, where a full load would read 8 bytes beyond the row.
        if (Width == 8)
        {
            const __m128i pred =
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
            // Saturating add, then the pack's clamp to 0..255, is the plain clamp for any residual.
            const __m128i sum = _mm_adds_epi16(pred, Load(r));
            // The pack needs two inputs, so sum is given twice; only the low 8 bytes are stored
            // and the duplicate is dropped.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(sum, sum));
        }
        else
        {
            const __m128i pred = Load(p);
            // With a wrapping add, prediction 200 plus residual 32700 would become -32636 and pack
            // to 0; the saturating add stops at 32767, which packs to 255.
            const __m128i lo = _mm_adds_epi16(_mm_unpacklo_epi8(pred, zero), Load(r));
            const __m128i hi = _mm_adds_epi16(_mm_unpackhi_epi8(pred, zero), Load(r + 8));
            // The pack puts its first operand in the low 8 bytes, so lo must come first to keep
            // the samples in their column order.
            Store(out, _mm_packus_epi16(lo, hi));
        }
    }
}

template <int Width>
inline void AddResidual(const int16_t* a, size_t aPitch, const int16_t* b, size_t bPitch,
                        int16_t* out, size_t outPitch)
{
    // This add wraps, unlike the one in Reconstruct: 32767 + 1 gives -32768. Each group of 8 is
    // loaded before it is stored, so out may be the same block as a or b when the pitches match
    // too.
    for (int y = 0; y < Width; ++y, a += aPitch, b += bPitch, out += outPitch)
        for (int x = 0; x < Width; x += 8) Store(out + x, _mm_add_epi16(Load(a + x), Load(b + x)));
}
}  // namespace

void RuxVideoCommonCopyBlock16x8Sse2(const uint8_t* src, uint32_t srcPitch, uint8_t* dst,
                                     uint32_t dstPitch)
{
    Copy16Wide<8>(src, srcPitch, dst, dstPitch);
}

void RuxVideoCommonCopyBlock16x16Sse2(const uint8_t* src, uint32_t srcPitch, uint8_t* dst,
                                      uint32_t dstPitch)
{
    Copy16Wide<16>(src, srcPitch, dst, dstPitch);
}

void RuxVideoCommonCopyCoefBlock8x8Sse2(const int16_t* src, uint32_t srcPitch, int16_t* dst,
                                        uint32_t dstPitch)
{
    CopyCoef<8>(src, srcPitch, dst, dstPitch);
}

void RuxVideoCommonCopyCoefBlock16x16Sse2(const int16_t* src, uint32_t srcPitch, int16_t* dst,
                                          uint32_t dstPitch)
{
    CopyCoef<16>(src, srcPitch, dst, dstPitch);
}

// Writes a minus b, so the order of the inputs sets the sign. The pitches of a and b count bytes,
// while outPitch counts int16_t elements.
void RuxVideoCommonSubtract8x8Sse2(const uint8_t* a, uint32_t aPitch, const uint8_t* b,
                                   uint32_t bPitch, int16_t* out, uint32_t outPitch)
{
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y, a += aPitch, b += bPitch, out += outPitch)
    {
        const __m128i rowA = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a));
        const __m128i rowB = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b));
        // Both rows are widened before the subtraction because the result needs a sign: 10 - 250
        // is -240 in 16 bits but would wrap to 16 in 8 bits. Results span -255..255.
        Store(out, _mm_sub_epi16(_mm_unpacklo_epi8(rowA, zero), _mm_unpacklo_epi8(rowB, zero)));
    }
}

void RuxVideoCommonReconstruct8x8Sse2(const uint8_t* p, size_t pPitch, const int16_t* r,
                                      size_t rPitch, uint8_t* out, size_t outPitch)
{
    Reconstruct<8>(p, pPitch, r, rPitch, out, outPitch);
}

void RuxVideoCommonReconstruct16x16Sse2(const uint8_t* p, size_t pPitch, const int16_t* r,
                                        size_t rPitch, uint8_t* out, size_t outPitch)
{
    Reconstruct<16>(p, pPitch, r, rPitch, out, outPitch);
}

void RuxVideoCommonAddResidual8x8Sse2(const int16_t* a, size_t aPitch, const int16_t* b,
                                      size_t bPitch, int16_t* out, size_t outPitch)
{
    AddResidual<8>(a, aPitch, b, bPitch, out, outPitch);
}

void RuxVideoCommonAddResidual16x16Sse2(const int16_t* a, size_t aPitch, const int16_t* b,
                                        size_t bPitch, int16_t* out, size_t outPitch)
{
    AddResidual<16>(a, aPitch, b, bPitch, out, outPitch);
}
