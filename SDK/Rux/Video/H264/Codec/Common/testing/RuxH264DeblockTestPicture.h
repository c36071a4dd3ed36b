#pragma once
// Test support: a picture of w x h macroblocks with its records positioned over it, every
// neighbour in one slice and every macroblock at one QP, for the deblocking tests.

#include <gtest/gtest.h>

#include <vector>

#include "RuxH264Deblock.h"
#include "RuxTestAllocator.h"

struct RuxH264DeblockTestPicture
{
    RuxTestAllocator allocator;
    RuxH264Picture picture{};
    std::vector<RuxH264MbInfo> records;
    std::vector<uint8_t> availability;
    uint32_t widthMbs;

    RuxH264DeblockTestPicture(uint32_t w, uint32_t h, uint8_t qp)
        : records(w * h), availability(w * h), widthMbs(w)
    {
        EXPECT_TRUE(
            RuxH264PictureConstruct(&picture, 16 * w, 16 * h, false, true, allocator.get()));
        RuxH264BuildMbAvailabilityMap(w, h, availability.data());
        for (uint32_t i = 0; i < w * h; ++i)
        {
            records[i].lumaOffset = (i / w) * 16 * picture.lumaPitch + (i % w) * 16;
            records[i].chromaOffset = (i / w) * 8 * picture.chromaPitch + (i % w) * 8;
        }
        RuxH264InitMbRecords(records.data(), w * h);
        for (auto& r : records) r.qpY = r.qpC = r.qpCr = qp;
    }
    ~RuxH264DeblockTestPicture() { RuxH264PictureDestruct(&picture); }
    RuxH264DeblockTestPicture(const RuxH264DeblockTestPicture&) = delete;
    RuxH264DeblockTestPicture& operator=(const RuxH264DeblockTestPicture&) = delete;

    uint8_t& Y(int x, int y) { return picture.lumaStart[y * picture.lumaPitch + x]; }
    uint8_t& C(int plane, int x, int y)
    {
        return picture.chromaStart[plane][y * picture.chromaPitch + x];
    }
};
