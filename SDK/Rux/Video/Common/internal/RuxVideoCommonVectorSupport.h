#pragma once
// Helpers shared by the SSE2 and SSSE3 pixel kernel files. Everything here has internal linkage on
// purpose: each level's file gets its own copy compiled with its own flags, so the linker can
// never hand an SSSE3-compiled helper to the SSE2 forms.

#include <emmintrin.h>

#include <cstdint>
#include <cstdlib>

namespace
{
namespace vec
{
inline __m128i Load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void Store(uint8_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

inline __m128i Load8(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline void Store8(uint8_t* p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// The 16 bytes of a register in reverse order.
inline __m128i Reverse(__m128i v)
{
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
}

// Rows of 8 bytes (the low halves of in[0..7]) become columns: out[k] receives byte k of every
// input row, first input row first.
inline void Transpose8x8(const __m128i in[8], uint8_t* const out[8])
{
    const __m128i a0 = _mm_unpacklo_epi8(in[0], in[1]);
    const __m128i a1 = _mm_unpacklo_epi8(in[2], in[3]);
    const __m128i a2 = _mm_unpacklo_epi8(in[4], in[5]);
    const __m128i a3 = _mm_unpacklo_epi8(in[6], in[7]);
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1);
    const __m128i b1 = _mm_unpackhi_epi16(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi16(a2, a3);
    const __m128i b3 = _mm_unpackhi_epi16(a2, a3);
    const __m128i c[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2),
                          _mm_unpacklo_epi32(b1, b3), _mm_unpackhi_epi32(b1, b3)};
    for (int k = 0; k < 4; ++k)
    {
        Store8(out[2 * k], c[k]);
        Store8(out[2 * k + 1], _mm_unpackhi_epi64(c[k], c[k]));
    }
}

// A packed 4:2:2 (or RGB) picture being converted into YUV 4:2:0: the destination planes, the
// source read upright (row r at first + r * step), and the portable form that takes the edges.
using RectKernel = void (*)(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t, const uint8_t*,
                            int32_t, uint32_t, int32_t, int32_t);
struct Frame
{
    uint8_t *y, *u, *v;
    size_t yPitch, uPitch, vPitch;
    const uint8_t* first;
    ptrdiff_t step;
    uint32_t width, rows;
    uint32_t bytesPerPixel;
    RectKernel plain;

    uint8_t* Y(uint32_t row, uint32_t column) const { return y + row * yPitch + column; }
    uint8_t* U(uint32_t row, uint32_t column) const { return u + row * uPitch + column; }
    uint8_t* V(uint32_t row, uint32_t column) const { return v + row * vPitch + column; }
    const uint8_t* Source(uint32_t row) const { return first + ptrdiff_t{row} * step; }
};

inline Frame MakeFrame(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch, uint8_t* v,
                       size_t vPitch, const uint8_t* src, int32_t srcPitch, uint32_t width,
                       int32_t height, uint32_t bytesPerPixel, RectKernel plain)
{
    const uint32_t rows = static_cast<uint32_t>(std::abs(int64_t{height}));
    const bool bottomUp = height < 0;
    const ptrdiff_t step = bottomUp ? -ptrdiff_t{srcPitch} : ptrdiff_t{srcPitch};
    const uint8_t* first = bottomUp && rows > 0 ? src + (rows - 1) * ptrdiff_t{srcPitch} : src;
    return {y, u, v, yPitch, uPitch, vPitch, first, step, width, rows, bytesPerPixel, plain};
}

// Runs the portable form on the source sub-rectangle of w pixels by h rows at (x0, y0), x0 and y0
// even, placed where the rotation puts it within the whole picture (whose height counts an odd
// last row twice, as the kernels do).
inline void PlainRect(const Frame& f, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h,
                      int32_t rotation)
{
    if (w == 0 || h == 0)
        return;
    const uint32_t rows2 = f.rows + (f.rows & 1), h2 = h + (h & 1);
    const uint32_t pairs = f.width / 2, rowPairs = rows2 / 2;
    const uint32_t pw = w / 2, ph = h2 / 2, j0 = x0 / 2, k0 = y0 / 2;
    uint32_t lc, lr, cc, cr;  // luma and chroma corner: column, row
    switch (rotation)
    {
        case 0:
            lc = x0, lr = y0, cc = j0, cr = k0;
            break;
        case 90:
            lc = rows2 - y0 - h2, lr = x0, cc = rowPairs - k0 - ph, cr = j0;
            break;
        case 180:
            lc = f.width - x0 - w, lr = rows2 - y0 - h2, cc = pairs - j0 - pw,
            cr = rowPairs - k0 - ph;
            break;
        default:
            lc = y0, lr = f.width - x0 - w, cc = k0, cr = pairs - j0 - pw;
            break;
    }
    f.plain(f.Y(lr, lc), f.yPitch, f.U(cr, cc), f.uPitch, f.V(cr, cc), f.vPitch,
            f.Source(y0) + size_t{x0} * f.bytesPerPixel, static_cast<int32_t>(f.step), w,
            static_cast<int32_t>(h), rotation);
}

// Upright conversion in blocks of `block` pixels over whole row pairs; convert(a, b, ya, yb, u, v)
// reads one block of source rows a and b and writes its two luma rows and its chroma. With
// leftOfCorner, a picture odd both ways leaves the pair left of its corner to the portable form
// too, since the corner is computed from its neighbours.
template <typename Convert>
void UprightBlocks(const Frame& f, uint32_t block, Convert convert, bool leftOfCorner = false)
{
    uint32_t done = f.rows >= 2 ? f.width / block * block : 0;
    if (leftOfCorner && (f.rows & 1) && done > 0 && f.width - done == 1)
        done -= block;
    for (uint32_t k = 0; k < f.rows / 2 && done > 0; ++k)
    {
        const uint8_t* a = f.Source(2 * k);
        const uint8_t* b = f.Source(2 * k + 1);
        for (uint32_t x = 0; x < done; x += block)
            convert(a + size_t{x} * f.bytesPerPixel, b + size_t{x} * f.bytesPerPixel, f.Y(2 * k, x),
                    f.Y(2 * k + 1, x), f.U(k, x / 2), f.V(k, x / 2));
    }
    PlainRect(f, done, 0, f.width - done, f.rows, 0);
    if (f.rows & 1)
        PlainRect(f, 0, f.rows - 1, done, 1, 0);
}
}  // namespace vec
}  // namespace
