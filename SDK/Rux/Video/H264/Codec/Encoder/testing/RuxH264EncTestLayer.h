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
