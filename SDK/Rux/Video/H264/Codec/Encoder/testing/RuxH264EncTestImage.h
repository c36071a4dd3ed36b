#pragma once
// Test support: a 4:2:0 picture on the heap whose every sample a test's pattern gives, as
// sample(plane, row, column) with plane 0 luma, 1 Cb and 2 Cr.

#include <cstdint>

#include "RuxMallocAllocator.h"
#include "RuxYuv420Image.h"

struct RuxH264EncTestImage
{
    RuxYuv420Image image;

    template <typename Sample>
    RuxH264EncTestImage(uint32_t width, uint32_t height, Sample sample)
    {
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
