#pragma once
// The part of a hand-built encoder layer that the macroblock-level tests share: w x h macroblocks
// with a source and a reconstructed picture, the SPS and PPS of the lowest layer, the macroblock
// records with their offsets into both pictures (whose strides differ), analyses, availability
// and slice starts, and one slice record over them. A fixture adds what its coder reads besides.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "RuxH264CodecCommonFns_.h"
#include "RuxH264EncMbCoder.h"
#include "RuxH264HighLevel.h"
#include "RuxTestAllocator.h"

// The vector bounds of `count` macroblock columns (rows) of a layer `size` samples wide (high), as
// layer construction sets them: quarter samples -(64k + 72) .. 4 size - 64k + 8, whole samples
// -(16k + 8) .. size - 16k + 8 for column k.
inline void RuxH264EncTestMvLimits(int16_t (*quarter)[2], int16_t (*full)[2], uint32_t count,
                                   uint32_t size)
{
    for (uint32_t k = 0; k < count; ++k)
    {
        const int32_t q = static_cast<int32_t>(k), s = static_cast<int32_t>(size);
        quarter[k][0] = static_cast<int16_t>(-(64 * q + 72));
        quarter[k][1] = static_cast<int16_t>(4 * s - 64 * q + 8);
        full[k][0] = static_cast<int16_t>(-(16 * q + 8));
        full[k][1] = static_cast<int16_t>(s - 16 * q + 8);
    }
}

// The half-sample planes of a reference picture from its padded luma (the filter a decoder
// applies), over its width x height samples and `margin` samples around them (at most 29).
inline void RuxH264EncTestInterpolate(RuxH264Picture& picture, uint32_t width, uint32_t height,
                                      uint32_t margin)
{
    std::vector<int16_t> temp(2 * picture.lumaPitch + 8);
    const ptrdiff_t m = static_cast<ptrdiff_t>(margin);
    const ptrdiff_t offset = -m * static_cast<ptrdiff_t>(picture.lumaPitch) - m;
    RuxH264InterpolateHalfPel(picture.lumaStart + offset, picture.halfPelStart[0] + offset,
                              picture.halfPelStart[1] + offset, picture.halfPelStart[2] + offset,
                              picture.lumaPitch, width + 2 * margin, height + 2 * margin,
                              temp.data() + 2);
}

class RuxH264EncTestLayer
{
public:
    RuxH264EncTestLayer(uint32_t w, uint32_t h)
        : w_(w), h_(h), mbs_(w * h), analysis_(w * h), avail_(w * h), starts_(w * h)
    {
        RuxAllocator* a = allocator_.get();
        EXPECT_NE(RuxH264PictureConstruct(&src_, 16 * w, 16 * h, false, true, a), nullptr);
        EXPECT_NE(RuxH264PictureConstruct(&rec_, 16 * w, 16 * h, false, true, a), nullptr);
        RuxH264SpsConstructForLayer(&sps_, 66, 0, false, 16 * w, 16 * h, w, h, 1, 15);
        pps_.deblocking_filter_control_present_flag = 1;
        for (uint32_t i = 0; i < w * h; ++i)
        {
            const uint32_t row = i / w, column = i % w;
            mbs_[i].srcOffsetY = 16 * column + 16 * row * src_.lumaPitch;
            mbs_[i].srcOffsetC = 8 * column + 8 * row * src_.chromaPitch;
            mbs_[i].lumaOffset = 16 * column + 16 * row * rec_.lumaPitch;
            mbs_[i].chromaOffset = 8 * column + 8 * row * rec_.chromaPitch;
        }
        layer.sps = &sps_;
        layer.pps = &pps_;
        layer.mbs = mbs_.data();
        layer.mbAnalysis = analysis_.data();
        layer.mbAvailable = avail_.data();
        layer.mbWidth = static_cast<uint16_t>(w);
        layer.mbHeight = static_cast<uint16_t>(h);
        layer.numMbs = w * h;
        layer.widthPx = 16 * w;
        layer.heightPx = 16 * h;
        layer.srcPicture = &src_;
        layer.recPicture = &rec_;
        layer.nal_ref_idc = 1;
        slice = std::make_unique<RuxH264EncSlice>();
        slice->context.invTransform4x4 = RuxH264SelectIdct4x4(true);
    }
    ~RuxH264EncTestLayer()
    {
        RuxH264PictureDestruct(&src_);
        RuxH264PictureDestruct(&rec_);
    }
    RuxH264EncTestLayer(const RuxH264EncTestLayer&) = delete;
    RuxH264EncTestLayer& operator=(const RuxH264EncTestLayer&) = delete;

    sqLyrData layer{};
    std::unique_ptr<RuxH264EncSlice> slice;

    // What the slice loop does before macroblock m is coded.
    void StartMb(uint32_t m)
    {
        RuxH264ResetMbRecord(&mbs_[m]);
        RuxH264StartMacroblock(&slice->context, m, avail_[m], w_);
        slice->context.cbpY = slice->context.cbpC = 0;
        slice->context.cbpIntraY = slice->context.cbpIntraC = 0;
        slice->transform8x8Permitted = 1;
    }

protected:
    RuxTestAllocator allocator_;
    uint32_t w_, h_;
    RuxH264Sps sps_{};
    RuxH264Pps pps_{};
    std::vector<RuxH264MbInfo> mbs_;
    std::vector<RuxH264MbAnalysis> analysis_;
    std::vector<uint8_t> avail_, starts_;
    RuxH264Picture src_{}, rec_{};
};

// A test layer of a P picture: one reference picture with its half-sample planes as the only
// entry of list 0, and the vector bound tables of a layer of that size.
class RuxH264EncTestRefLayer : public RuxH264EncTestLayer
{
public:
    RuxH264EncTestRefLayer(uint32_t w, uint32_t h)
        : RuxH264EncTestLayer(w, h),
          limitX_(new int16_t[w][2]),
          limitY_(new int16_t[h][2]),
          fullX_(new int16_t[w][2]),
          fullY_(new int16_t[h][2])
    {
        EXPECT_NE(RuxH264PictureConstruct(&ref_, 16 * w, 16 * h, true, true, allocator_.get()),
                  nullptr);
        RuxH264EncTestMvLimits(limitX_.get(), fullX_.get(), w, 16 * w);
        RuxH264EncTestMvLimits(limitY_.get(), fullY_.get(), h, 16 * h);
        frames_.refPicList0[0] = &ref_;
        frames_.numRefPicList0 = 1;
        layer.frameList = &frames_;
        layer.mvLimitX = limitX_.get();
        layer.mvLimitY = limitY_.get();
        layer.mvLimitXFull = fullX_.get();
        layer.mvLimitYFull = fullY_.get();
    }
    ~RuxH264EncTestRefLayer() { RuxH264PictureDestruct(&ref_); }

protected:
    RuxH264Picture ref_{};
    RuxFrameList frames_{};
    std::unique_ptr<int16_t[][2]> limitX_, limitY_, fullX_, fullY_;
};
