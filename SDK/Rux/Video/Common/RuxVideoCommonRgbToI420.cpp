/*
 * Converts packed 3- or 4-byte pixels to separate Y, U and V planes in portable scalar code. One
 * driver, RgbToI420, walks the source in 2 x 2 blocks, top to bottom and left to right, and hands
 * each block to a routine chosen by pixel size and position. That order matters, because the
 * corner routine reads back output that earlier blocks wrote. The macro at the end turns the
 * driver into one direct and one table-dispatched function per pixel format.
 */
#include "RuxVideoCommonRgbToI420.h"

#include <algorithm>
#include <cstdlib>

#include "RuxVideoCommonTable.h"

namespace
{
// Factors for R, G and B of each output.
struct Weights
{
    int32_t y[3], u[3], v[3];
};
// The Y factors total 220, so white gives 56100 >> 8 = 219, plus 16 = 235. The U and V rows each
// total 0, so greys land on 128.
constexpr Weights kBt601 = {{66, 129, 25}, {-38, -74, 112}, {112, -94, -18}};
// The U row totals -1, not 0: white gives -255 >> 8 = -1, hence U = 127.
constexpr Weights kBt709 = {{47, 157, 16}, {-26, -87, 112}, {112, -102, -10}};

// Bytes per pixel and the positions of R, G and B within a pixel.
struct Layout
{
    uint32_t bytes, r, g, b;
};
constexpr Layout kAbgr = {4, 3, 2, 1};
constexpr Layout kArgb = {4, 1, 2, 3};
constexpr Layout kBgra = {4, 2, 1, 0};
constexpr Layout kRgba = {4, 0, 1, 2};
constexpr Layout kRgb24 = {3, 0, 1, 2};
constexpr Layout kBgr24 = {3, 2, 1, 0};

struct Rgb
{
    int32_t r, g, b;
};

Rgb Pixel(const Layout& layout, const uint8_t* p)
{
    return {p[layout.r], p[layout.g], p[layout.b]};
}

// Arithmetic shift of a signed sum: rounds towards minus infinity.
int32_t Weigh(const int32_t w[3], const Rgb& c)
{
    // Pure red under BT.601 has the U sum -38 * 255 = -9690, which shifts to -38, where a division
    // would give -37. The sum must fit in 32 bits, which also limits a caller's matrix.
    return (w[0] * c.r + w[1] * c.g + w[2] * c.b) >> 8;
}

// Halves round up for negative inputs too: -3 and -2 give -4 >> 1 = -2.
int32_t Mean(int32_t a, int32_t b)
{
    return (a + b + 1) >> 1;
}

Rgb Mean(const Rgb& a, const Rgb& b)
{
    return {Mean(a.r, b.r), Mean(a.g, b.g), Mean(a.b, b.b)};
}

uint8_t Limited(int32_t v)
{
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

struct Planes
{
    // The pitches are unsigned, so output rows always run downwards; flipping is done on the
    // source side.
    uint8_t *y, *u, *v;
    size_t yPitch, uPitch, vPitch;
};

// One 2 x 2 block: the source pixels (the bottom row or right column repeats the top or left one
// where the source ends) and where its outputs go.
struct Block
{
    const uint8_t* p[2][2];
    // Only the 3-byte path looks at these; the 4-byte path relies on the repeated pointers in p.
    bool hasRight, hasBottom;
    uint8_t* y[2];  // the block's two Y rows, at its left column
    uint8_t* u;
    uint8_t* v;
};

// Needs no edge cases: a repeated pixel averaged with itself is unchanged. Results are cast, not
// clamped, so with a caller's matrix 256 becomes 0.
void FourByteBlock(const Layout& layout, const Weights& w, const Block& b)
{
    Rgb c[2][2];
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 2; ++x)
        {
            c[r][x] = Pixel(layout, b.p[r][x]);
            b.y[r][x] = static_cast<uint8_t>(16 + Weigh(w.y, c[r][x]));
        }
    // Columns must come first, as the rounding depends on it: a top row 0, 0 over a bottom row 1,
    // 3 gives 1 and 2, then 2; rows first would give 0 and 2, then 1.
    const Rgb mean = Mean(Mean(c[0][0], c[1][0]), Mean(c[0][1], c[1][1]));
    *b.u = static_cast<uint8_t>(128 + Weigh(w.u, mean));
    *b.v = static_cast<uint8_t>(128 + Weigh(w.v, mean));
}

// The corner of an odd-sized picture through a 3-byte kernel: the Y of the row above, the chroma
// above and to the left; only where either is missing does the corner pixel itself count.
void ThreeByteCorner(const Layout& layout, const Block& b, size_t yPitch, size_t uPitch,
                     size_t vPitch, bool hasAbove, bool hasLeft)
{
    if (hasAbove && hasLeft)
    {
        // This is the second Y row of the block above, already filled by the previous pass of the
        // row loop.
        const uint8_t* above = b.y[0] - yPitch;
        b.y[0][0] = b.y[1][0] = above[0];
        b.y[0][1] = b.y[1][1] = above[1];
        *b.u = static_cast<uint8_t>(Mean(*(b.u - uPitch), *(b.u - 1)));
        *b.v = static_cast<uint8_t>(Mean(*(b.v - vPitch), *(b.v - 1)));
        return;
    }
    const Rgb c = Pixel(layout, b.p[0][0]);
    const uint8_t luma = static_cast<uint8_t>(16 + Weigh(kBt601.y, c));
    b.y[0][0] = b.y[0][1] = b.y[1][0] = b.y[1][1] = luma;
    *b.u = Limited(128 + Weigh(kBt601.u, c));
    *b.v = Limited(128 + Weigh(kBt601.v, c));
}

// Expects at least one of hasRight and hasBottom to be set, since the last branch takes a missing
// bottom row for granted.
void ThreeByteBlock(const Layout& layout, const Block& b)
{
    int32_t u[2][2], v[2][2];
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 2; ++x)
        {
            const Rgb c = Pixel(layout, b.p[r][x]);
            b.y[r][x] = static_cast<uint8_t>(16 + Weigh(kBt601.y, c));
            u[r][x] = Weigh(kBt601.u, c);
            v[r][x] = Weigh(kBt601.v, c);
        }
    if (b.hasRight && b.hasBottom)
    {
        *b.u = Limited(128 + ((u[0][0] + u[0][1] + u[1][0] + u[1][1] + 2) >> 2));
        *b.v = Limited(128 + ((v[0][0] + v[0][1] + v[1][0] + v[1][1] + 2) >> 2));
    }
    else if (b.hasBottom)  // odd last column: the column's two pixels
    {
        *b.u = Limited(128 + Mean(u[0][0], u[1][0]));
        *b.v = Limited(128 + Mean(v[0][0], v[1][0]));
    }
    else  // odd last row: the row's two pixels
    {
        *b.u = Limited(128 + Mean(u[0][0], u[0][1]));
        *b.v = Limited(128 + Mean(v[0][0], v[0][1]));
    }
}

void RgbToI420(const Layout& layout, const Weights& w, const Planes& out, const uint8_t* src,
               int32_t srcPitch, uint32_t width, int32_t height)
{
    // Widened before abs, because the lowest int32_t has no positive counterpart in 32 bits.
    const uint32_t rows = static_cast<uint32_t>(std::abs(int64_t{height}));
    const ptrdiff_t step = height < 0 ? -ptrdiff_t{srcPitch} : ptrdiff_t{srcPitch};
    // With height -4 and pitch 64 the walk starts at src + 192 and steps by -64, ending at src.
    const uint8_t* first = height < 0 ? src + (rows - 1) * ptrdiff_t{srcPitch} : src;
    for (uint32_t k = 0; k < (rows + 1) / 2; ++k)
    {
        const uint8_t* top = first + 2 * ptrdiff_t{k} * step;
        const bool hasBottom = 2 * k + 1 < rows;
        // Pointing back at the top row keeps reads inside the source: with 5 rows, block row 2
        // starts at row 4 and has no row 5.
        const uint8_t* bottom = hasBottom ? top + step : top;
        uint8_t* yTop = out.y + 2 * size_t{k} * out.yPitch;
        for (uint32_t j = 0; j < (width + 1) / 2; ++j)
        {
            const uint32_t left = 2 * j;
            const bool hasRight = left + 1 < width;
            const uint32_t right = hasRight ? left + 1 : left;
            const Block b = {
                {{top + left * layout.bytes, top + right * layout.bytes},
                 {bottom + left * layout.bytes, bottom + right * layout.bytes}},
                hasRight,
                hasBottom,
                {yTop + left, yTop + out.yPitch + left},
                out.u + k * out.uPitch + j,
                out.v + k * out.vPitch + j,
            };
            // The 3-byte routines use kBt601 themselves, so w affects 4-byte layouts only.
            if (layout.bytes == 4)
                FourByteBlock(layout, w, b);
            else if (!hasRight && !hasBottom)
                ThreeByteCorner(layout, b, out.yPitch, out.uPitch, out.vPitch, k > 0, j > 0);
            else
                ThreeByteBlock(layout, b);
        }
    }
}
}  // namespace

// The Plain form calls the driver directly and can therefore fill the table; the other form looks
// up its slot on each call, so the slot number must match the table's entry for that kernel.
#define RUX_RGB_TO_I420_PLAIN(name, slot, layout, weights)                                         \
    void RuxVideoCommon##name##Plain(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch,         \
                                     uint8_t* v, size_t vPitch, const uint8_t* src,                \
                                     int32_t srcPitch, uint32_t width, int32_t height)             \
    {                                                                                              \
        RgbToI420(layout, weights, {y, u, v, yPitch, uPitch, vPitch}, src, srcPitch, width,        \
                  height);                                                                         \
    }                                                                                              \
    void RuxVideoCommon##name(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch, uint8_t* v,    \
                              size_t vPitch, const uint8_t* src, int32_t srcPitch, uint32_t width, \
                              int32_t height)                                                      \
    {                                                                                              \
        RuxVideoCommonSlot<RuxVideoRgbToI420Kernel>(slot)(y, yPitch, u, uPitch, v, vPitch, src,    \
                                                          srcPitch, width, height);                \
    }

RUX_RGB_TO_I420_PLAIN(AbgrToI420, 7, kAbgr, kBt601)
RUX_RGB_TO_I420_PLAIN(ArgbToI420, 9, kArgb, kBt601)
RUX_RGB_TO_I420_PLAIN(BgraToI420Bt709, 11, kBgra, kBt709)
RUX_RGB_TO_I420_PLAIN(BgraToI420, 13, kBgra, kBt601)
RUX_RGB_TO_I420_PLAIN(RgbaToI420, 15, kRgba, kBt601)
RUX_RGB_TO_I420_PLAIN(Rgb24ToI420, 17, kRgb24, kBt601)
RUX_RGB_TO_I420_PLAIN(Bgr24ToI420, 18, kBgr24, kBt601)

void RuxVideoCommonBgraToI420WithMatrix(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch,
                                        uint8_t* v, size_t vPitch, const uint8_t* src,
                                        int32_t srcPitch, uint32_t width, int32_t height,
                                        const RuxVideoCommonRgbToYuvMatrix* matrix)
{
    // Read without a null check, and run through the portable driver without a table lookup. The
    // offsets 16 and 128 are still added, so the matrix supplies factors scaled by 256 only.
    const int32_t* m = matrix->m;
    const Weights w = {{m[0], m[1], m[2]}, {m[3], m[4], m[5]}, {m[6], m[7], m[8]}};
    RgbToI420(kBgra, w, {y, u, v, yPitch, uPitch, vPitch}, src, srcPitch, width, height);
}
