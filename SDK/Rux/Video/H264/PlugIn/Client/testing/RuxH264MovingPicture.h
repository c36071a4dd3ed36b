#pragma once
// A moving picture for tests and benchmarks that run the real encoder behind the plug-in: a
// diagonal luma gradient shifted by the frame index over flat, column-banded chroma.

#include <cstdint>

#include "RuxPlane.h"
#include "RuxYuv420Image.h"

inline void RuxH264PaintMovingPicture(RuxYuv420Image* image, uint32_t width, uint32_t height,
                                      uint32_t frame)
{
    RuxPlane* planes[3] = {&image->y, &image->u, &image->v};
    for (uint32_t p = 0; p < 3; ++p)
    {
        const uint32_t w = p ? width / 2 : width;
        const uint32_t h = p ? height / 2 : height;
        const uint64_t pitch = RuxPlaneGetPitch(planes[p]);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                planes[p]->startPixel[y * pitch + x] =
                    static_cast<uint8_t>(p == 0 ? (x + 2 * y + 3 * frame) : (128 + p * 20 + x / 8));
    }
}
