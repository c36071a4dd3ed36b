#include "RuxVideoCommonPacked422.h"

#include <cstdlib>

#include "RuxVideoCommonTable.h"

namespace
{
// Byte positions within a pixel pair, and whether the values are full-range luma and
// two's-complement chroma.
struct Layout
{
    uint32_t y0, u, y1, v;
    bool signedValues;
};
constexpr Layout kYuyv = {0, 1, 2, 3, false};
constexpr Layout kUyvy = {1, 0, 3, 2, false};
constexpr Layout kSignedYuyv = {0, 1, 2, 3, true};

uint8_t Luma(const Layout& layout, uint8_t y)
{
    return layout.signedValues ? static_cast<uint8_t>(((y * 220) >> 8) + 16) : y;
}

int32_t Chroma(const Layout& layout, uint8_t c)
{
    return layout.signedValues ? ((static_cast<int8_t>(c) * 113) >> 7) + 128 : c;
}

// A plane position after a clockwise rotation of a width x height grid; 0, 90 and 180 are
// themselves, any other value is 270.
uint8_t* At(uint8_t* plane, size_t pitch, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
            int32_t rotation)
{
    switch (rotation)
    {
        case 0:
            return plane + y * pitch + x;
        case 90:
            return plane + x * pitch + (height - 1 - y);
        case 180:
            return plane + (height - 1 - y) * pitch + (width - 1 - x);
        default:
            return plane + (width - 1 - x) * pitch + y;
    }
}

void PackedToI420(const Layout& layout, uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch,
                  uint8_t* v, size_t vPitch, const uint8_t* src, int32_t srcPitch, uint32_t width,
                  int32_t height, int32_t rotation)
{
    const uint32_t rows = static_cast<uint32_t>(std::abs(int64_t{height}));
    const uint32_t evenRows = rows + (rows & 1);
    const ptrdiff_t step = height < 0 ? -ptrdiff_t{srcPitch} : ptrdiff_t{srcPitch};
    const uint8_t* first = height < 0 ? src + (rows - 1) * ptrdiff_t{srcPitch} : src;
    const uint32_t pairs = width / 2;
    for (uint32_t k = 0; k < evenRows / 2; ++k)
    {
        const uint8_t* r0 = first + 2 * ptrdiff_t{k} * step;
        // An odd last row stands in for the row the source lacks.
        const uint8_t* r1 = 2 * k + 1 < rows ? r0 + step : r0;
        for (uint32_t j = 0; j < pairs; ++j)
        {
            const uint8_t* p0 = r0 + 4 * size_t{j};
            const uint8_t* p1 = r1 + 4 * size_t{j};
            const uint32_t x = 2 * j, row = 2 * k;
            *At(y, yPitch, x, row, width, evenRows, rotation) = Luma(layout, p0[layout.y0]);
            *At(y, yPitch, x + 1, row, width, evenRows, rotation) = Luma(layout, p0[layout.y1]);
            *At(y, yPitch, x, row + 1, width, evenRows, rotation) = Luma(layout, p1[layout.y0]);
            *At(y, yPitch, x + 1, row + 1, width, evenRows, rotation) = Luma(layout, p1[layout.y1]);
            const int32_t cu =
                (Chroma(layout, p0[layout.u]) + Chroma(layout, p1[layout.u]) + 1) >> 1;
            const int32_t cv =
                (Chroma(layout, p0[layout.v]) + Chroma(layout, p1[layout.v]) + 1) >> 1;
            *At(u, uPitch, j, k, pairs, evenRows / 2, rotation) = static_cast<uint8_t>(cu);
            *At(v, vPitch, j, k, pairs, evenRows / 2, rotation) = static_cast<uint8_t>(cv);
        }
    }
}
}  // namespace

void RuxVideoCommonYuyvToI420Plain(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch, uint8_t* v,
                                   size_t vPitch, const uint8_t* src, int32_t srcPitch,
                                   uint32_t width, int32_t height)
{
    PackedToI420(kYuyv, y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height, 0);
}

void RuxVideoCommonUyvyToI420Plain(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch, uint8_t* v,
                                   size_t vPitch, const uint8_t* src, int32_t srcPitch,
                                   uint32_t width, int32_t height)
{
    PackedToI420(kUyvy, y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height, 0);
}

void RuxVideoCommonSignedYuyvToI420Plain(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch,
                                         uint8_t* v, size_t vPitch, const uint8_t* src,
                                         int32_t srcPitch, uint32_t width, int32_t height)
{
    PackedToI420(kSignedYuyv, y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height, 0);
}

void RuxVideoCommonYuyvToI420RotatedPlain(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch,
                                          uint8_t* v, size_t vPitch, const uint8_t* src,
                                          int32_t srcPitch, uint32_t width, int32_t height,
                                          int32_t rotation)
{
    PackedToI420(kYuyv, y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height, rotation);
}

void RuxVideoCommonUyvyToI420RotatedPlain(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch,
                                          uint8_t* v, size_t vPitch, const uint8_t* src,
                                          int32_t srcPitch, uint32_t width, int32_t height,
                                          int32_t rotation)
{
    PackedToI420(kUyvy, y, yPitch, u, uPitch, v, vPitch, src, srcPitch, width, height, rotation);
}

void RuxVideoCommonI420ToSignedYuyv(const uint8_t* y, size_t yPitch, const uint8_t* u,
                                    size_t uPitch, const uint8_t* v, size_t vPitch, uint8_t* dst,
                                    size_t dstPitch, uint32_t width, uint32_t height)
{
    auto toSigned = [](uint8_t c) { return static_cast<uint8_t>((145 * (c - 128)) >> 7); };
    for (uint32_t k = 0; k < height / 2; ++k)
    {
        const uint8_t* cu = u + k * uPitch;
        const uint8_t* cv = v + k * vPitch;
        for (uint32_t row = 2 * k; row < 2 * k + 2; ++row)
        {
            const uint8_t* luma = y + row * yPitch;
            uint8_t* d = dst + row * dstPitch;
            for (uint32_t j = 0; j < width / 2; ++j, d += 4)
            {
                d[0] = luma[2 * j];
                d[1] = toSigned(cu[j]);
                d[2] = luma[2 * j + 1];
                d[3] = toSigned(cv[j]);
            }
        }
    }
}

void RuxVideoCommonYuyvToI420(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch, uint8_t* v,
                              size_t vPitch, const uint8_t* src, int32_t srcPitch, uint32_t width,
                              int32_t height)
{
    RuxVideoCommonSlot<RuxVideoPackedToI420Kernel>(19)(y, yPitch, u, uPitch, v, vPitch, src,
                                                       srcPitch, width, height);
}

void RuxVideoCommonUyvyToI420(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch, uint8_t* v,
                              size_t vPitch, const uint8_t* src, int32_t srcPitch, uint32_t width,
                              int32_t height)
{
    RuxVideoCommonSlot<RuxVideoPackedToI420Kernel>(21)(y, yPitch, u, uPitch, v, vPitch, src,
                                                       srcPitch, width, height);
}

void RuxVideoCommonSignedYuyvToI420(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch,
                                    uint8_t* v, size_t vPitch, const uint8_t* src, int32_t srcPitch,
                                    uint32_t width, int32_t height)
{
    RuxVideoCommonSlot<RuxVideoPackedToI420Kernel>(23)(y, yPitch, u, uPitch, v, vPitch, src,
                                                       srcPitch, width, height);
}

void RuxVideoCommonYuyvToI420Rotated(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch,
                                     uint8_t* v, size_t vPitch, const uint8_t* src,
                                     int32_t srcPitch, uint32_t width, int32_t height,
                                     int32_t rotation)
{
    RuxVideoCommonSlot<RuxVideoPackedToI420RotatedKernel>(26)(y, yPitch, u, uPitch, v, vPitch, src,
                                                              srcPitch, width, height, rotation);
}

void RuxVideoCommonUyvyToI420Rotated(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch,
                                     uint8_t* v, size_t vPitch, const uint8_t* src,
                                     int32_t srcPitch, uint32_t width, int32_t height,
                                     int32_t rotation)
{
    RuxVideoCommonSlot<RuxVideoPackedToI420RotatedKernel>(27)(y, yPitch, u, uPitch, v, vPitch, src,
                                                              srcPitch, width, height, rotation);
}
