#include "RuxH264EncSyntax.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "RuxH264TestBits.h"

namespace
{
using Bytes = std::vector<uint8_t>;
using rux::h264test::Bits;

Bytes writePrefix(sqLyrData* layer, bool annexB, uint32_t* bits)
{
    Bytes out(32, 0);
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, out.data(), out.size());
    *bits = RuxPutPrefixNalUnitRbsp(&bs, layer, annexB);
    EXPECT_EQ(*bits, bs.position);
    return Bytes(out.begin(), out.begin() + static_cast<long>(bs.byteIndex));
}

// The header byte and the SVC extension (ITU-T H.264 7.3.1, G.7.3.1.1) of a prefix unit.
Bits prefixHeader(const sqLyrData& l)
{
    Bits b;
    b.u(1, 0).u(2, l.nal_ref_idc).u(5, 14);
    b.u(1, 1).u(1, l.idr_flag).u(6, l.priority_id).u(1, l.no_inter_layer_pred_flag);
    b.u(3, l.dependency_id).u(4, l.quality_id).u(3, l.temporal_id).u(1, l.use_ref_base_pic_flag);
    b.u(1, l.discardable_flag).u(1, l.output_flag).u(2, 3);
    return b;
}

TEST(H264PrefixWriter, Table)
{
    const struct
    {
        const char* name;
        sqLyrData layer;
        bool annexB;
        Bits payload;  // after the four header bytes
        uint8_t adaptiveAfter;
    } rows[] = {
        {"non-reference picture: the header alone",
         {0, 1, 0, 5, 1, 0, 0, 2, 0, 1, 1, nullptr, nullptr, 1, 1, {}, {}, {}},
         false,
         Bits(),
         1},
        {"the same with a start code",
         {0, 1, 0, 5, 1, 0, 0, 2, 0, 1, 1, nullptr, nullptr, 1, 1, {}, {}, {}},
         true,
         Bits(),
         1},
        {"IDR with store_ref_base_pic_flag: no adaptive flag",
         {3, 5, 1, 0, 1, 0, 0, 0, 0, 0, 1, nullptr, nullptr, 1, 1, {}, {}, {}},
         false,
         Bits().u(1, 1).u(1, 0).trailing(),
         1},
        {"reference picture storing its base: adaptive flag 0",
         {2, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, nullptr, nullptr, 1, 1, {}, {}, {}},
         false,
         Bits().u(1, 1).u(1, 0).u(1, 0).trailing(),
         0},
        {"reference picture using the base",
         {1, 1, 0, 63, 0, 7, 15, 7, 1, 0, 0, nullptr, nullptr, 0, 1, {}, {}, {}},
         false,
         Bits().u(1, 0).u(1, 0).u(1, 0).trailing(),
         0},
        {"reference picture without base use",
         {1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, nullptr, nullptr, 0, 1, {}, {}, {}},
         false,
         Bits().u(1, 0).u(1, 0).trailing(),
         1},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        sqLyrData layer = row.layer;
        uint32_t bits = 0;
        const Bytes unit = writePrefix(&layer, row.annexB, &bits);
        Bits expected;
        if (row.annexB)
            expected.u(32, 1);
        expected.bytes(prefixHeader(layer).pack()).bytes(row.payload.pack());
        EXPECT_EQ(unit, expected.pack());
        EXPECT_EQ(bits, expected.size());
        EXPECT_EQ(layer.adaptive_ref_base_pic_marking_mode_flag, row.adaptiveAfter);
    }
}

// ---- Slice headers ----

struct SliceWriter
{
    RuxH264Sps sps{};
    RuxH264Pps pps{};
    sqLyrData layer{};
    std::unique_ptr<RuxH264SliceContext> slice = std::make_unique<RuxH264SliceContext>();

    SliceWriter()
    {
        sps.pic_order_cnt_type = 2;
        pps.pic_init_qp_minus26 = -2;
        layer.sps = &sps;
        layer.pps = &pps;
        slice->qp = 24;
    }
    Bytes write(bool annexB, uint32_t* bits)
    {
        Bytes out(128, 0);
        RuxBitstreamConstruct(&slice->rbsp, out.data(), out.size());
        const bool svc = layer.dependency_id || layer.quality_id;
        *bits = svc ? RuxPutSliceHeaderSvc(&layer, slice.get(), annexB)
                    : RuxPutSliceHeaderAvc(&layer, slice.get(), annexB);
        EXPECT_EQ(*bits, slice->rbsp.position);
        // What follows the header in its last byte reads as zero bits.
        return Bytes(out.begin(), out.begin() + static_cast<long>((slice->rbsp.position + 7) / 8));
    }
};

// A P slice of temporal level 2 of mode 3 with list modification, marking and idc 2; a reference.
void ModeThreeLevelTwoSlice(SliceWriter& w)
{
    w.layer.nal_ref_idc = 2;
    w.layer.nal_unit_type = 1;
    w.layer.tMode = 3;
    w.layer.temporal_id = 2;
    w.layer.ref_pic_list_modification_flag_l0 = 1;
    const uint8_t idc[] = {2, 0, 3};
    std::memcpy(w.layer.modification_of_pic_nums_idc, idc, sizeof(idc));
    w.layer.long_term_pic_num[0] = 5;
    w.layer.abs_diff_pic_num_minus1[1] = 9;
    w.layer.adaptive_ref_pic_marking_mode_flag = 1;
    const uint8_t ops[] = {4, 6, 0};
    std::memcpy(w.layer.memory_management_control_operation, ops, sizeof(ops));
    w.layer.max_long_term_frame_idx_plus1[0] = 2;
    w.layer.long_term_frame_idx[1] = 1;
    w.sps.log2_max_frame_num_minus4 = 2;
    w.pps.pic_parameter_set_id = 4;
    w.pps.entropy_coding_mode_flag = 1;
    w.pps.deblocking_filter_control_present_flag = 1;
    RuxH264SliceHeader& sh = w.slice->sliceHeader;
    sh.first_mb_in_slice = 12;
    sh.frame_num = 37;
    sh.num_ref_idx_active_override_flag = 1;
    sh.num_ref_idx_l0_active_minus1 = 1;
    sh.cabac_init_idc = 1;
    sh.disable_deblocking_filter_idc = 2;
    sh.slice_alpha_c0_offset_div2 = -1;
    sh.slice_beta_offset_div2 = 2;
    w.slice->qp = 40;
}

// The header of ModeThreeLevelTwoSlice after the NAL header byte, up to its list modification:
// first_mb_in_slice, slice_type P, the PPS id, frame_num, the override to two references and
// the modification (long-term 5, short-term difference 10, end), the same in either marking.
Bits ModeThreeLevelTwoUpToLists(uint8_t nalHeader)
{
    Bits bits;
    bits.u(8, nalHeader)
        .ue(12)
        .ue(0)
        .ue(4)
        .u(6, 37)
        .flag(true)
        .ue(1)
        .flag(true)
        .ue(2)
        .ue(5)
        .ue(0)
        .ue(9)
        .ue(3);
    return bits;
}

// Whole headers against the syntax of ITU-T H.264 7.3.3 and G.7.3.3.4, element by element.
TEST(H264SliceHeaderWriter, WholeHeaders)
{
    const struct
    {
        const char* name;
        std::function<void(SliceWriter&)> setup;
        bool annexB;
        Bits expected;
    } rows[] = {
        {"AVC IDR: idr_pic_id, the IDR marking flags, QP of the PPS as one bit, idc 1",
         [](SliceWriter& w)
         {
             w.layer.nal_ref_idc = 3;
             w.layer.nal_unit_type = 5;
             w.layer.idr_pic_id = 300;
             w.layer.long_term_reference_flag = 1;
             w.pps.deblocking_filter_control_present_flag = 1;
             w.slice->sliceHeader.slice_type = RUX_CODEC_SLICE_I;
             w.slice->sliceHeader.disable_deblocking_filter_idc = 1;
             w.slice->sliceHeader.slice_alpha_c0_offset_div2 = 5;
         },
         true,
         Bits()
             .u(32, 1)
             .u(8, 0x65)
             .ue(0)
             .ue(2)
             .ue(0)
             .u(4, 0)
             .ue(300)
             .flag(false)
             .flag(true)
             .se(0)
             .ue(1)},
        {"AVC P, CABAC: lists, cabac_init_idc, a reference of temporal level 2 of mode 3 keeps idc "
         "2",
         ModeThreeLevelTwoSlice, false,
         ModeThreeLevelTwoUpToLists(0x41)
             .flag(true)
             .ue(4)
             .ue(2)
             .ue(6)
             .ue(1)
             .ue(0)
             .ue(1)
             .se(16)
             .ue(2)
             .se(-1)
             .se(2)},
        {"AVC P, CABAC: a picture of temporal level 2 of mode 3 that is no reference filters in "
         "full",
         [](SliceWriter& w)
         {
             ModeThreeLevelTwoSlice(w);
             w.layer.nal_ref_idc = 0;
         },
         false, ModeThreeLevelTwoUpToLists(0x01).ue(1).se(16).ue(0).se(-1).se(2)},
        {"SVC EP of quality 1: no reference syntax, adaptive flags, scan range",
         [](SliceWriter& w)
         {
             w.layer.nal_ref_idc = 2;
             w.layer.nal_unit_type = 20;
             w.layer.priority_id = 3;
             w.layer.quality_id = 1;
             w.layer.temporal_id = 1;
             w.layer.output_flag = 1;
             w.layer.ref_pic_list_modification_flag_l0 = 1;
             w.layer.adaptive_ref_pic_marking_mode_flag = 1;
             w.sps.profile_idc = 83;
             w.sps.inter_layer_deblocking_filter_control_present_flag = 1;
             RuxH264SliceHeader& sh = w.slice->sliceHeader;
             sh.slice_type = RUX_CODEC_SLICE_EP;
             sh.frame_num = 3;
             sh.num_ref_idx_active_override_flag = 1;
             sh.default_motion_prediction_flag = 1;
             sh.adaptive_residual_prediction_flag = 1;
             sh.scan_idx_start = 2;
             sh.scan_idx_end = 13;
         },
         false,
         Bits()
             .u(8, 0x54)
             .flag(true)
             .flag(false)
             .u(6, 3)
             .flag(false)
             .u(3, 0)
             .u(4, 1)
             .u(3, 1)
             .flag(false)
             .flag(false)
             .flag(true)
             .u(2, 3)
             .ue(0)
             .ue(0)
             .ue(0)
             .u(4, 3)
             .se(0)
             .flag(false)
             .flag(false)
             .flag(false)
             .flag(false)
             .flag(true)
             .flag(true)
             .u(4, 2)
             .u(4, 13)},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        SliceWriter w;
        row.setup(w);
        uint32_t bits = 0;
        EXPECT_EQ(w.write(row.annexB, &bits), row.expected.pack());
        EXPECT_EQ(bits, row.expected.size());
        EXPECT_EQ(w.slice->sliceHeader.slice_qp_delta,
                  w.slice->qp - 26 - w.pps.pic_init_qp_minus26);
    }
}

// The end of the slice data: rbsp_slice_trailing_bits with cabac_zero_word for CABAC.
TEST(H264SliceHeaderWriter, TrailingBits)
{
    const struct
    {
        bool cabac;
        uint32_t before;  // bits of slice data already in the byte
        uint32_t bits;
        Bytes tail;  // the bytes from the last data byte on
    } rows[] = {
        {false, 0, 8, {0x80}},
        {false, 3, 5, {0xF0}},
        {false, 7, 1, {0xFF}},
        {true, 0, 16, {0x00, 0x00}},
        {true, 3, 21, {0xE0, 0x00, 0x00}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.cabac) + " after " + std::to_string(row.before));
        Bytes out(8, 0x77);
        RuxBitstream bs;
        RuxBitstreamConstruct(&bs, out.data(), out.size());
        RuxPutBits(&bs, 0xFF, 8);
        RuxPutBits(&bs, 0xFF >> (8 - row.before), row.before);
        EXPECT_EQ(RuxPutSliceTrailingBits(&bs, row.cabac), row.bits);
        EXPECT_EQ(bs.lastByteBit, 0u);
        const Bytes tail(out.begin() + 1, out.begin() + static_cast<long>(bs.byteIndex));
        EXPECT_EQ(tail, row.tail);
    }
}

// Encoder errors, not stream input: lists without their end, a QP above 51, slice types the
// writers cannot write.
TEST(H264SliceHeaderWriterDeathTest, Preconditions)
{
    const struct
    {
        const char* text;
        std::function<void(SliceWriter&)> setup;
    } rows[] = {
        {"modification_of_pic_nums_idc ends within 16 entries",
         [](SliceWriter& w)
         {
             w.layer.ref_pic_list_modification_flag_l0 = 1;
             std::memset(w.layer.modification_of_pic_nums_idc, 1, RUX_H264_MAX_MMCO);
         }},
        {"memory_management_control_operation ends within 16 entries",
         [](SliceWriter& w)
         {
             w.layer.nal_ref_idc = 1;
             w.layer.adaptive_ref_pic_marking_mode_flag = 1;
             std::memset(w.layer.memory_management_control_operation, 1, RUX_H264_MAX_MMCO);
         }},
        {"slice->qp <= 51", [](SliceWriter& w) { w.slice->qp = 52; }},
        {"sh->slice_type >= RUX_CODEC_SLICE_SVC_OFFSET",
         [](SliceWriter& w)
         {
             w.layer.dependency_id = 1;
             w.slice->sliceHeader.slice_type = RUX_CODEC_SLICE_I;
         }},
        {"sh->slice_type != RUX_CODEC_SLICE_SP && sh->slice_type != RUX_CODEC_SLICE_SI",
         [](SliceWriter& w) { w.slice->sliceHeader.slice_type = RUX_CODEC_SLICE_SI; }},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.text);
        EXPECT_DEATH(
            {
                SliceWriter w;
                row.setup(w);
                uint32_t bits = 0;
                w.write(false, &bits);
            },
            row.text);
    }
}

// Every field of the defaults, from a record full of other values.
TEST(H264SliceHeaderDefaults, Table)
{
    const struct
    {
        const char* name;
        uint8_t dependency_id;
        uint8_t quality_id;
        int32_t listCount;
        uint8_t seqTcoeff;
        uint8_t e;  // the inter-layer flags' value
        uint8_t numRefMinus1;
    } rows[] = {
        {"base layer, empty list (intra picture)", 0, 0, 0, 0, 0, 0},
        {"base layer, one reference", 0, 0, 1, 1, 0, 0},
        {"spatial enhancement, three references", 1, 0, 3, 1, 1, 2},
        {"quality enhancement", 0, 1, 2, 0, 1, 1},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        RuxH264Sps sps{};
        sps.seq_tcoeff_level_prediction_flag = row.seqTcoeff;
        RuxFrameList frameList{};
        frameList.numRefPicList0 = row.listCount;
        sqLyrData layer{};
        layer.sps = &sps;
        layer.frameList = &frameList;
        layer.dependency_id = row.dependency_id;
        layer.quality_id = row.quality_id;
        layer.frame_num = 777;
        layer.tcoeff_level_prediction_flag = 9;
        RuxH264SliceHeader sh;
        std::memset(&sh, 0x5A, sizeof(sh));
        RuxSetSliceHeaderDefaults(&layer, &sh);
        EXPECT_EQ(sh.first_mb_in_slice, 0);
        EXPECT_EQ(sh.frame_num, 777);
        EXPECT_EQ(sh.slice_type, 0x5A);
        EXPECT_EQ(sh.num_ref_idx_active_override_flag, 1);
        EXPECT_EQ(sh.num_ref_idx_l0_active_minus1, row.numRefMinus1);
        EXPECT_EQ(sh.cabac_init_idc, 0);
        EXPECT_EQ(sh.slice_qp_delta, 0);
        EXPECT_EQ(sh.disable_deblocking_filter_idc, 0);
        EXPECT_EQ(sh.slice_alpha_c0_offset_div2, 0);
        EXPECT_EQ(sh.slice_beta_offset_div2, 0);
        EXPECT_EQ(sh.base_pred_weight_table_flag, 0);
        EXPECT_EQ(sh.slice_skip_flag, 0);
        EXPECT_EQ(sh.num_mbs_in_slice_minus1, 0);
        EXPECT_EQ(sh.adaptive_base_mode_flag, row.e);
        EXPECT_EQ(sh.default_base_mode_flag, 0);
        EXPECT_EQ(sh.adaptive_motion_prediction_flag, 0);
        EXPECT_EQ(sh.default_motion_prediction_flag, row.e);
        EXPECT_EQ(sh.adaptive_residual_prediction_flag, row.e);
        EXPECT_EQ(sh.default_residual_prediction_flag, row.e);
        EXPECT_EQ(sh.scan_idx_start, 0);
        EXPECT_EQ(sh.scan_idx_end, 15);
        EXPECT_EQ(layer.tcoeff_level_prediction_flag, row.seqTcoeff);
        // Nothing past the table: the reference-layer fields and the weights stay as they were.
        EXPECT_EQ(sh.ref_layer_chroma_phase_x_plus1_flag, 0x5A);
        EXPECT_EQ(sh.luma_log2_weight_denom, 0x5A5A);
        EXPECT_EQ(sh.chroma_offset_l0[15][1], 0x5A5A);
    }
}

}  // namespace
