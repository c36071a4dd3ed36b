#pragma once
// Test support: NAL units (bare, without start codes) of small layered streams written with the
// encoder's parameter-set and slice-header writers: a base layer of flat intra pictures and
// enhancement layers whose slices carry slice_skip_flag, so that every enhancement macroblock is
// predicted from the layer below. Layers are numbered by arrival in the decoder (no scalability
// message is written).

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "RuxH264EncSyntax.h"
#include "RuxH264HighLevel.h"
#include "RuxH264MiniEncoder.h"

namespace rux::h264layers
{

using Bytes = std::vector<uint8_t>;

struct LayerShape
{
    uint32_t widthMbs;
    uint32_t heightMbs;
    uint8_t dependencyId;
    uint8_t qualityId;
    uint8_t refDqId;  // the layer predicted from (dependency_id x 16 + quality_id)
};

// The unit with emulation prevention, without the start code the mini encoder puts before it. A
// header (one byte, or four for SVC) never holds two zeros in a row and never ends in a zero, so
// escaping it with the payload leaves it as the writers wrote it.
inline Bytes Escaped(const uint8_t* nal, size_t size)
{
    Bytes out = h264mini::Escape(nal, size);
    out.erase(out.begin(), out.begin() + 4);
    return out;
}

// A picture parameter set unit (no emulation can arise in the few bytes of such a set).
inline Bytes PpsUnit(const RuxH264Pps& pps)
{
    Bytes buffer(256);
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, buffer.data(), buffer.size());
    RuxPutPpsRbsp(&bs, &pps, false);
    buffer.resize(bs.byteIndex);
    return buffer;
}

// The NAL units of an Annex B stream whose start codes are all four bytes long, without them.
inline std::vector<Bytes> SplitAnnexB(const Bytes& stream)
{
    std::vector<Bytes> units;
    size_t i = 0;
    while (i + 4 <= stream.size())
    {
        size_t next = i + 4;
        while (next + 4 <= stream.size() && !(stream[next] == 0 && stream[next + 1] == 0 &&
                                              stream[next + 2] == 0 && stream[next + 3] == 1))
            ++next;
        if (next + 4 > stream.size())
            next = stream.size();
        units.emplace_back(stream.begin() + static_cast<ptrdiff_t>(i + 4),
                           stream.begin() + static_cast<ptrdiff_t>(next));
        i = next;
    }
    return units;
}

// One layer's parameter sets and the writer's record of it. The base layer (index 0) is AVC with
// SPS and PPS id 0; layer k > 0 has subset SPS id k and PPS id k.
class LayerWriter
{
public:
    LayerWriter(const LayerShape& shape, uint8_t index, bool constrainedIntra)
        : shape_(shape), index_(index), buffer_(4096)
    {
        const bool svc = index != 0;
        RuxH264SpsConstructForLayer(&sps_, svc ? 83 : 66, index, false, 16 * shape.widthMbs,
                                    16 * shape.heightMbs, shape.widthMbs, shape.heightMbs, 1, 15);
        pps_.pic_parameter_set_id = index;
        pps_.seq_parameter_set_id = index;
        pps_.deblocking_filter_control_present_flag = 1;
        pps_.constrained_intra_pred_flag = constrainedIntra ? 1 : 0;
        layer_.sps = &sps_;
        layer_.pps = &pps_;
        layer_.nal_ref_idc = 1;
        layer_.output_flag = 1;
        layer_.dependency_id = shape.dependencyId;
        layer_.quality_id = shape.qualityId;
        layer_.refDqId = shape.refDqId;
        layer_.idr_pic_id = 1;
        slice_ = std::make_unique<RuxH264SliceContext>();
    }

    Bytes Sps()
    {
        RuxBitstream bs;
        RuxBitstreamConstruct(&bs, buffer_.data(), buffer_.size());
        RuxPutSpsNalUnit(&bs, &sps_, false);
        return Bytes(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(bs.byteIndex));
    }
    Bytes Pps() { return PpsUnit(pps_); }

    // An IDR picture in one I slice (EI without inter-layer prediction above the base layer):
    // every macroblock I_16x16 with DC prediction and no residual, so the picture is flat
    // mid-grey.
    Bytes FlatIdrSlice(uint8_t qp)
    {
        const bool svc = index_ != 0;
        layer_.nal_unit_type = svc ? 20 : 5;
        layer_.idr_flag = 1;
        layer_.frame_num = 0;
        layer_.no_inter_layer_pred_flag = svc ? 1 : 0;
        Start(svc ? RUX_CODEC_SLICE_EI : RUX_CODEC_SLICE_I, 0);
        slice_->qp = qp;
        if (svc)
            RuxPutSliceHeaderSvc(&layer_, slice_.get(), false);
        else
            RuxPutSliceHeaderAvc(&layer_, slice_.get(), false);
        layer_.no_inter_layer_pred_flag = 0;
        RuxBitstream* bs = &slice_->rbsp;
        for (uint32_t i = 0; i < shape_.widthMbs * shape_.heightMbs; ++i)
        {
            RuxPutUe8(bs, 3);      // mb_type I_16x16_2_0_0
            RuxPutUe8(bs, 0);      // intra_chroma_pred_mode DC
            RuxPutSe8(bs, 0);      // mb_qp_delta
            RuxPutBits(bs, 1, 1);  // coeff_token of the empty luma DC block (nC 0)
        }
        return Finish();
    }

    // The base layer's P picture in one slice whose macroblocks are all skipped (a copy of the
    // reference).
    Bytes SkippedPSlice(uint16_t frameNum, uint8_t qp)
    {
        layer_.nal_unit_type = 1;
        layer_.idr_flag = 0;
        layer_.frame_num = frameNum;
        RuxH264SliceHeader& header = Start(RUX_CODEC_SLICE_P, 0);
        header.num_ref_idx_active_override_flag = 0;
        slice_->qp = qp;
        RuxPutSliceHeaderAvc(&layer_, slice_.get(), false);
        RuxPutUe32(&slice_->rbsp, shape_.widthMbs * shape_.heightMbs);  // mb_skip_run
        return Finish();
    }

    // A slice with slice_skip_flag over first .. first + minus1.
    Bytes SkippedSlice(bool idr, uint16_t frameNum, uint8_t sliceType, uint16_t first,
                       uint16_t minus1, uint8_t qp)
    {
        layer_.nal_unit_type = 20;
        layer_.idr_flag = idr ? 1 : 0;
        layer_.frame_num = frameNum;
        RuxH264SliceHeader& header = Start(sliceType, first);
        header.slice_skip_flag = 1;
        header.num_mbs_in_slice_minus1 = minus1;
        slice_->qp = qp;
        RuxPutSliceHeaderSvc(&layer_, slice_.get(), false);
        return Finish();
    }

    RuxH264Sps& sps() { return sps_; }
    RuxH264Pps& pps() { return pps_; }

private:
    RuxH264SliceHeader& Start(uint8_t sliceType, uint16_t first)
    {
        RuxBitstreamConstruct(&slice_->rbsp, buffer_.data(), buffer_.size());
        RuxH264SliceHeader& header = slice_->sliceHeader;
        header = {};
        header.slice_type = sliceType;
        RuxSetSliceHeaderDefaults(&layer_, &header);
        header.first_mb_in_slice = first;
        header.disable_deblocking_filter_idc = 1;
        return header;
    }
    Bytes Finish()
    {
        RuxPutSliceTrailingBits(&slice_->rbsp, false);
        return Escaped(buffer_.data(), slice_->rbsp.byteIndex);
    }

    LayerShape shape_;
    uint8_t index_;
    Bytes buffer_;
    RuxH264Sps sps_{};
    RuxH264Pps pps_{};
    sqLyrData layer_{};
    std::unique_ptr<RuxH264SliceContext> slice_;
};

}  // namespace rux::h264layers
