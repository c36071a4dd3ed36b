/*
 * Gives motion estimation tests a small source and reference picture whose samples they control,
 * with slow, simple models to compare results against. SetUp builds the pictures, wires the
 * macroblock records and layer to them and fills them with random samples. A test may then refill
 * them or plant a match, must call Position before using context_, and can check costs with SadAt,
 * WrittenSeBits and HalfSample. The half-sample planes are computed in FillRandom alone, so
 * samples changed later do not reach them.
 */
#pragma once
// Test support for the motion estimation: a source and a bordered reference picture of 3x3
// macroblocks with the reference's half-sample planes, their macroblock records and layer, and
// the standard's half-sample interpolation and plain SAD as independent models.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "RuxBitstream.h"
#include "RuxH264Encoder.h"
#include "RuxH264MotionEstimation.h"
#include "RuxH264MotionEstimationInline_.h"
#include "RuxTestAllocator.h"

namespace RuxH264MeTesting
{

inline constexpr uint32_t kWidthMbs = 3;
inline constexpr uint32_t kHeightMbs = 3;
inline constexpr int32_t kBorder = 32;  // luma border of a bordered codec picture
// Width and height by kernel number; PlantMatch and SadAt index it directly, so kernel must be 0
// to 6.
inline constexpr uint32_t kShapes[7][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8},
                                           {8, 4},   {4, 8},  {4, 4}};

inline uint32_t PlainSad(const uint8_t* a, ptrdiff_t aPitch, const uint8_t* b, ptrdiff_t bPitch,
                         uint32_t width, uint32_t height)
{
    uint32_t sum = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            sum += static_cast<uint32_t>(std::abs(a[y * aPitch + x] - b[y * bPitch + x]));
    return sum;
}

// se(v) lengths taken from the runtime's own writer.
inline uint32_t WrittenSeBits(int32_t v)
{
    // The value has to fit in 16 bits. As examples, 0 takes 1 bit, 1 takes 3 and -2 takes 5. The
    // mark check shows that the buffer was large enough for the length to be meaningful.
    uint8_t bytes[8] = {};
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, bytes, sizeof bytes);
    RuxPutSe16(&bs, static_cast<int16_t>(v));
    EXPECT_EQ(bs.marks, 0u);
    return static_cast<uint32_t>(bs.position);
}

inline uint8_t Clip1(int32_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Unrounded filter value halfway between s[0] and s[step]. It reads from two steps before to three
// after, which must be valid memory. The taps sum to 32, hence the callers' + 16 and >> 5.
inline int32_t Tap6(const uint8_t* s, ptrdiff_t step)
{
    return s[-2 * step] - 5 * s[-step] + 20 * s[0] + 20 * s[step] - 5 * s[2 * step] + s[3 * step];
}

// The luma sample at half-sample position (xh, yh) (units of half a sample) of a full-sample
// plane, by the 6-tap filter of ITU-T H.264 8.4.2.2.1.
inline uint8_t HalfSample(const uint8_t* luma, ptrdiff_t pitch, int32_t xh, int32_t yh)
{
    // The shift rounds down for negative positions too: xh = -1 gives sample -1 with the half bit
    // set, the point between samples -1 and 0.
    const uint8_t* g = luma + (xh >> 1) + (yh >> 1) * pitch;
    if (!(xh & 1) && !(yh & 1))
        return *g;
    if (!(yh & 1))
        return Clip1((Tap6(g, 1) + 16) >> 5);
    if (!(xh & 1))
        return Clip1((Tap6(g, pitch) + 16) >> 5);
    // The centre position filters six rows horizontally and then the results vertically, with no
    // rounding in between. The gain is 32 * 32 = 1024, so one rounding by 512 and >> 10 ends it;
    // rounding the rows first would give other values.
    int32_t rows[6];
    for (int32_t k = 0; k < 6; ++k) rows[k] = Tap6(g + (k - 2) * pitch, 1);
    const int32_t j1 = rows[0] - 5 * rows[1] + 20 * rows[2] + 20 * rows[3] - 5 * rows[4] + rows[5];
    return Clip1((j1 + 512) >> 10);
}

class H264MotionEstimationFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // ASSERT rather than EXPECT, since nothing below can run without both pictures.
        ASSERT_NE(RuxH264PictureConstruct(&source_, 16 * kWidthMbs, 16 * kHeightMbs, false, false,
                                          allocator_.get()),
                  nullptr);
        ASSERT_NE(RuxH264PictureConstruct(&reference_, 16 * kWidthMbs, 16 * kHeightMbs, true, true,
                                          allocator_.get()),
                  nullptr);
        for (uint32_t i = 0; i < kWidthMbs * kHeightMbs; ++i)
        {
            const uint32_t column = i % kWidthMbs;
            const uint32_t row = i / kWidthMbs;
            // Two offsets per macroblock, because the pictures need not share a pitch. Macroblock
            // 4 is at column 1, row 1: 16 samples plus 16 rows of the respective pitch.
            mbs_[i].srcOffsetY = 16 * column + 16 * row * source_.lumaPitch;
            mbs_[i].lumaOffset = 16 * column + 16 * row * reference_.lumaPitch;
        }
        WideLimits();
        layer_.srcPicture = &source_;
        layer_.mbs = mbs_;
        layer_.mbWidth = kWidthMbs;
        layer_.mbHeight = kHeightMbs;
        layer_.mvLimitX = limitX_;
        layer_.mvLimitY = limitY_;
        refList_[0] = &reference_;
        slice_ = std::make_unique<RuxH264EncSlice>();
        FillRandom(1);
    }

    void TearDown() override
    {
        // Both pictures are released before the allocator is asked for live blocks; otherwise
        // their own memory would count as a leak.
        RuxH264PictureDestruct(&source_);
        RuxH264PictureDestruct(&reference_);
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
        EXPECT_EQ(allocator_.badFrees(), 0u);
    }

    // Vector bounds of +-256 samples on every column and row, which no test vector reaches.
    void WideLimits()
    {
        for (auto& limit : limitX_)
        {
            // The unit is a quarter sample: 1024 / 4 = 256.
            limit[0] = -1024;
            limit[1] = 1024;
        }
        for (auto& limit : limitY_)
        {
            limit[0] = -1024;
            limit[1] = 1024;
        }
    }

    // Random source and reference samples (the reference with its border); the half-sample
    // planes interpolated from the reference.
    void FillRandom(uint32_t seed)
    {
        // One generator fills the source and then the reference, so a seed fixes both pictures.
        std::mt19937 random(seed);
        for (uint32_t y = 0; y < source_.height; ++y)
            for (uint32_t x = 0; x < source_.width; ++x)
                source_.lumaStart[y * source_.lumaPitch + x] = static_cast<uint8_t>(random());
        const ptrdiff_t pitch = reference_.lumaPitch;
        // The loops start below zero, so they have to be signed; without the casts the unsigned
        // sizes would turn the negative indices into huge values and the loop would not run.
        for (int32_t y = -kBorder; y < static_cast<int32_t>(reference_.height) + kBorder; ++y)
            for (int32_t x = -kBorder; x < static_cast<int32_t>(reference_.width) + kBorder; ++x)
                reference_.lumaStart[y * pitch + x] = static_cast<uint8_t>(random());
        std::vector<int16_t> temp(2 * reference_.lumaPitch + 8);
        // Starts 8 samples above and left of the picture and covers 16 more in each dimension, so
        // the planes are filled up to 8 samples outside it. The filter's reach of 3 more samples
        // stays well within the border.
        RuxH264InterpolateHalfPel(
            reference_.lumaStart - 8 * pitch - 8, reference_.halfPelStart[0] - 8 * pitch - 8,
            reference_.halfPelStart[1] - 8 * pitch - 8, reference_.halfPelStart[2] - 8 * pitch - 8,
            reference_.lumaPitch, reference_.width + 16, reference_.height + 16, temp.data() + 4);
    }

    // Leaves the half-sample planes as they were, so the flat values hold for whole-sample
    // positions only.
    void FillFlat(uint8_t sourceValue, uint8_t referenceValue)
    {
        for (uint32_t y = 0; y < source_.height; ++y)
            for (uint32_t x = 0; x < source_.width; ++x)
                source_.lumaStart[y * source_.lumaPitch + x] = sourceValue;
        const ptrdiff_t pitch = reference_.lumaPitch;
        for (int32_t y = -kBorder; y < static_cast<int32_t>(reference_.height) + kBorder; ++y)
            for (int32_t x = -kBorder; x < static_cast<int32_t>(reference_.width) + kBorder; ++x)
                reference_.lumaStart[y * pitch + x] = referenceValue;
    }

    const uint8_t* SourceBlock(uint32_t mb, uint32_t x, uint32_t y) const
    {
        return source_.lumaStart + mbs_[mb].srcOffsetY + x + y * source_.lumaPitch;
    }
    uint8_t* ReferenceBlock(uint32_t mb, uint32_t x, uint32_t y, int32_t ix, int32_t iy) const
    {
        const ptrdiff_t pitch = reference_.lumaPitch;
        // Converted to signed before adding: an unsigned x plus a negative ix would wrap to a
        // large positive offset.
        const ptrdiff_t column = static_cast<ptrdiff_t>(x) + ix;
        const ptrdiff_t row = static_cast<ptrdiff_t>(y) + iy;
        return reference_.lumaStart + mbs_[mb].lumaOffset + column + row * pitch;
    }
    // Makes the reference at whole-sample displacement (ix, iy) equal the source block.
    void PlantMatch(uint32_t mb, uint32_t x, uint32_t y, uint32_t kernel, int32_t ix, int32_t iy)
    {
        // SadAt for the same arguments is 0 afterwards. Planting a second match over the first
        // destroys it, so overlapping displacements cannot both be exact.
        uint8_t* reference = ReferenceBlock(mb, x, y, ix, iy);
        const uint8_t* block = SourceBlock(mb, x, y);
        for (uint32_t r = 0; r < kShapes[kernel][1]; ++r)
            for (uint32_t c = 0; c < kShapes[kernel][0]; ++c)
                reference[r * reference_.lumaPitch + c] = block[r * source_.lumaPitch + c];
    }
    uint32_t SadAt(uint32_t mb, uint32_t x, uint32_t y, uint32_t kernel, int32_t ix,
                   int32_t iy) const
    {
        return PlainSad(SourceBlock(mb, x, y), source_.lumaPitch, ReferenceBlock(mb, x, y, ix, iy),
                        reference_.lumaPitch, kShapes[kernel][0], kShapes[kernel][1]);
    }
    // The context on macroblock mb (the slice's current one) at block offset (x, y).
    void Position(uint32_t mb, uint32_t x, uint32_t y)
    {
        slice_->context.mbX = mb % kWidthMbs;
        slice_->context.mbY = mb / kWidthMbs;
        // The context keeps the block chosen here until the next call. Reference index 0 is the
        // one entry that refList_ has.
        RuxMESetCurrentBlock_(&context_, &layer_, &mbs_[mb], x, y);
        RuxMESetReferenceBlock_(&context_, refList_, &mbs_[mb], 0, x, y);
    }

    RuxTestAllocator allocator_;
    RuxH264Picture source_{};
    RuxH264Picture reference_{};
    RuxH264Picture* refList_[1] = {};
    RuxH264MbInfo mbs_[kWidthMbs * kHeightMbs] = {};
    int16_t limitX_[kWidthMbs][2] = {};
    int16_t limitY_[kHeightMbs][2] = {};
    sqLyrData layer_{};
    std::unique_ptr<RuxH264EncSlice> slice_;
    RuxMEContext context_{};
};

}  // namespace RuxH264MeTesting
