#pragma once
// Test support: a 4:2:0 picture on the heap whose every sample a test's pattern gives, as
// sample(plane, row, column) with plane 0 luma, 1 Cb and 2 Cr.

#include <cmath>
#include <cstdint>

#include "RuxH264EncCfg.h"
#include "RuxMallocAllocator.h"
#include "RuxYuv420Image.h"

// Pre-processing off (no temporal filter and no reference images): every picture is coded as it
// was drawn, padding aside, and no macroblock is marked static.
inline void RuxH264EncSwitchOffPreprocessing(RuxH264EncCfg* cfg)
{
    cfg->preprocessing.enabled = 0;
    cfg->preprocessing.blockLimit = 0;
}

struct RuxH264EncTestImage
{
    RuxYuv420Image image;

    // exact: planes of exactly the picture's size, without alignment or margins, so that under
    // AddressSanitizer any access past the size is caught.
    template <typename Sample>
    RuxH264EncTestImage(uint32_t width, uint32_t height, Sample sample, bool exact = false)
    {
        if (exact)
            RuxYuv420ImageConstruct_(&image, width, height, 0, 0, nullptr,
                                     RuxMallocAllocatorGetDefault());
        else
            RuxYuv420ImageConstruct(&image, width, height, nullptr, RuxMallocAllocatorGetDefault());
        const RuxPlane* planes[3] = {&image.y, &image.u, &image.v};
        for (uint32_t p = 0; p < 3; ++p)
        {
            const uint32_t w = p ? width / 2 : width;
            const uint32_t h = p ? height / 2 : height;
            for (uint32_t r = 0; r < h; ++r)
                for (uint32_t c = 0; c < w; ++c)
                    planes[p]->startPixel[r * RuxPlaneGetPitch(planes[p]) + c] = sample(p, r, c);
        }
    }
    ~RuxH264EncTestImage() { RuxYuv420ImageDestruct(&image); }
    RuxH264EncTestImage(const RuxH264EncTestImage&) = delete;
    RuxH264EncTestImage& operator=(const RuxH264EncTestImage&) = delete;
};

// A smooth texture with detail at several scales, at any real position.
inline uint8_t RuxH264EncTextureAt(double x, double y)
{
    const double v = 128 + 50 * std::sin(x * 0.21) * std::cos(y * 0.17) +
                     30 * std::sin((x + 2 * y) * 0.09) + 20 * std::cos(x * 0.5 + y * 0.37);
    return static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, v))));
}

// That texture panned by (dx, dy) luma samples; each chroma plane samples it at twice the step
// from its own offset.
struct RuxH264EncPannedTexture : RuxH264EncTestImage
{
    RuxH264EncPannedTexture(uint32_t width, uint32_t height, double dx, double dy)
        : RuxH264EncTestImage(width, height,
                              [dx, dy](uint32_t plane, uint32_t r, uint32_t c) -> uint8_t
                              {
                                  if (plane == 1)
                                      return RuxH264EncTextureAt(2 * c + dx + 40, 2 * r + dy);
                                  if (plane == 2)
                                      return RuxH264EncTextureAt(2 * c + dx, 2 * r + dy + 60);
                                  return RuxH264EncTextureAt(c + dx, r + dy);
                              })
    {
    }
};
