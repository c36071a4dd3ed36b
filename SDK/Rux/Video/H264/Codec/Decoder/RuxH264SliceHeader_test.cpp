// The slice header readers: records written by the encoder's slice header writers read back field
// for field, hand-built headers for what only the readers see (from the syntax tables of ITU-T
// H.264 clause 7 and Annex G, through the test bit builder), and the headers of libx264 streams
// compared with what ffmpeg's trace_headers prints for them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "RuxH264DecSyntax.h"
#include "RuxH264EncSyntax.h"
#include "RuxH264TestBits.h"
#include "RuxH264TestEnvironment.h"
#include "RuxLogCapture.h"
#include "RuxTestPath.h"

namespace
{
using Bytes = std::vector<uint8_t>;
using rux::h264test::Bits;

// The decoder's side: parameter-set lists, a layer record with its base layer, a slice context.
class Reader
{
public:
    // The three lists hold one slot per possible id, so an id serves directly as an index. They
    // are not resized later, which keeps the entry addresses steady for the tests that compare
    // layer.sps and layer.pps with them.
    Reader()
        : spsList_(RUX_H264_MAX_SPS),
          subsetSpsList_(RUX_H264_MAX_SPS),
          ppsList_(RUX_H264_MAX_PPS),
          slice_(std::make_unique<RuxH264SliceContext>())
    {
        // The layer record points into this same object. Reader can be neither copied nor moved
        // (it has a unique_ptr member and its own destructor), so the pointer cannot end up in
        // another object; handReader hands out a unique_ptr for that reason.
        layer.baseLayer = &base;
    }
    ~Reader()
    {
        for (RuxH264Sps& sps : spsList_) RuxH264SpsClear(&sps);
        for (RuxH264Sps& sps : subsetSpsList_) RuxH264SpsClear(&sps);
    }

    // Through the parameter-set writers and readers, so the entries carry their received mark.
    RuxH264Sps* addSps(const RuxH264Sps& sps)
    {
        // Takes a record through writer and reader: write the NAL unit into a scratch buffer, cut
        // it to the bytes used, parse it into the list. The returned entry lies in spsList_ or
        // subsetSpsList_ at the id that was coded.
        Bytes unit(1024, 0);
        RuxBitstream out;
        RuxBitstreamConstruct(&out, unit.data(), unit.size());
        RuxPutSpsNalUnit(&out, &sps, false);
        unit.resize(out.byteIndex);
        RuxBitstream in;
        // The unit is written without a start code, so one NAL header byte stands before the
        // payload. The reader wants the RBSP, hence the step of one byte.
        RuxBitstreamConstruct(&in, unit.data() + 1, unit.size() - 1);
        RuxH264Sps* entry = nullptr;
        // Profile 83 marks an SPS for the SVC reader. The choice decides both the list and the
        // syntax, and it must match the svc argument of a later read, which looks ids up in one of
        // the two lists.
        const bool subset = sps.profile_idc == 83;
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning
        // void. After a failure the test runs on, and entry may still be null.
        EXPECT_GT(RuxGetSpsRbspToTheList(&in, subset ? subsetSpsList_.data() : spsList_.data(),
                                         &entry, subset, nullptr),
                  0);
        return entry;
    }
    // The same way round as addSps, but with one list: AVC and SVC slices share the PPS entries,
    // and it is the slice reader that decides in which SPS list the PPS's seq_parameter_set_id is
    // looked up.
    RuxH264Pps* addPps(const RuxH264Pps& pps)
    {
        Bytes unit(256, 0);
        RuxBitstream out;
        RuxBitstreamConstruct(&out, unit.data(), unit.size());
        RuxPutPpsRbsp(&out, &pps, false);
        unit.resize(out.byteIndex);
        RuxBitstream in;
        RuxBitstreamConstruct(&in, unit.data() + 1, unit.size() - 1);
        RuxH264Pps* entry = nullptr;
        EXPECT_GT(RuxGetPpsRbsp(&in, ppsList_.data(), &entry), 0u);
        return entry;
    }
    // The id is used as an index without a check, so it must lie below the list size. The
    // reference allows a test to change a received entry in place, as the hand-built rows do.
    RuxH264Sps& sps(uint32_t id, bool subset) { return (subset ? subsetSpsList_ : spsList_)[id]; }
    RuxH264Pps& pps(uint32_t id) { return ppsList_[id]; }

    // Reads one NAL unit: its header into the layer record, then the slice header from a cleared
    // record. Headers of types 1 and 5 go to the AVC reader, type 20 to the SVC one.
    uint32_t readUnit(const Bytes& unit, bool annexB, uint32_t* headerBits)
    {
        // The bitstream works on a pointer to the bytes, and slice_->rbsp lives on after this
        // call. The copy in bytes_ keeps that memory alive until the next read replaces it.
        bytes_ = unit;
        RuxBitstream* bs = &slice_->rbsp;
        RuxBitstreamConstruct(bs, bytes_.data(), bytes_.size());
        uint8_t refIdc = 0;
        uint8_t type = 0;
        EXPECT_EQ(RuxGetNalUnitHeader(bs, &refIdc, &type, annexB), 0u);
        layer.nal_ref_idc = refIdc;
        layer.nal_unit_type = type;
        // Type 20 has three more header bytes. Their fields have to be in the layer record before
        // the slice header is read, since quality_id and no_inter_layer_pred_flag decide which
        // elements it contains. For types 1 and 5 the layer keeps the SVC fields it had.
        if (type == 20)
        {
            RuxH264NalUnitHeader h{};
            EXPECT_EQ(RuxGetNalUnitHeaderSvcExtension(bs, &h), 0u);
            layer.idr_flag = h.idr_flag;
            layer.priority_id = h.priority_id;
            layer.no_inter_layer_pred_flag = h.no_inter_layer_pred_flag;
            layer.dependency_id = h.dependency_id;
            layer.quality_id = h.quality_id;
            layer.temporal_id = h.temporal_id;
            layer.use_ref_base_pic_flag = h.use_ref_base_pic_flag;
            layer.discardable_flag = h.discardable_flag;
            layer.output_flag = h.output_flag;
        }
        return readRbspHere(type == 20, headerBits);
    }
    // Reads a slice header RBSP (standing on first_mb_in_slice); the layer's NAL header fields are
    // the caller's.
    uint32_t readRbsp(const Bytes& rbsp, bool svc, uint32_t* headerBits)
    {
        // No NAL header is parsed here, so nal_unit_type, nal_ref_idc and the SVC ids must be set
        // in the layer beforehand. With nal_ref_idc left at 0, for instance, the reader expects no
        // reference marking elements.
        bytes_ = rbsp;
        RuxBitstreamConstruct(&slice_->rbsp, bytes_.data(), bytes_.size());
        return readRbspHere(svc, headerBits);
    }

    RuxH264SliceContext& slice() { return *slice_; }
    const RuxH264SliceContext& slice() const { return *slice_; }
    const RuxH264SliceHeader& header() const { return slice_->sliceHeader; }

    // Kept from one read to the next: sps, pps and the size set by an earlier slice are what the
    // next one is compared with. SameSpsIdWithAnotherSize depends on this.
    RuxH264SQLyrData layer{};
    RuxH264SQLyrData base{};

private:
    uint32_t readRbspHere(bool svc, uint32_t* headerBits)
    {
        // The header is cleared on each read, so a field that the reader skips cannot show a value
        // left from the slice before. The rest of the slice context and the layer record are left
        // as they are.
        slice_->sliceHeader = RuxH264SliceHeader{};
        // The same PPS id can lead to two different SPS entries: an SVC slice finds its SPS in the
        // subset list, an AVC slice in the plain one. Both calls return 0 for a header that was
        // accepted.
        return svc ? RuxGetSliceHeaderSvc(subsetSpsList_.data(), ppsList_.data(), &layer,
                                          slice_.get(), headerBits)
                   : RuxGetSliceHeaderAvc(spsList_.data(), ppsList_.data(), &layer, slice_.get(),
                                          headerBits);
    }

    std::vector<RuxH264Sps> spsList_;
    std::vector<RuxH264Sps> subsetSpsList_;
    std::vector<RuxH264Pps> ppsList_;
    std::unique_ptr<RuxH264SliceContext> slice_;
    Bytes bytes_;
};

// The encoder's side of one slice: parameter sets, layer record, header record and slice QP.
struct Written
{
    // After layerOf, the layer record points to sps, pps and frameList of the same object. A
    // copied Written would still point into its source, so the object stays behind a unique_ptr
    // and is passed by reference.
    RuxH264Sps sps{};
    RuxH264Pps pps{};
    sqLyrData layer{};
    RuxH264SliceHeader sh{};
    // The absolute slice QP. The writer turns it into slice_qp_delta by taking off 26 and the
    // PPS's pic_init_qp_minus26.
    uint8_t qp = 0;
    bool annexB = false;
    RuxFrameList frameList{};
};

bool isSvc(const sqLyrData& layer)
{
    // Either id is enough: the quality row has dependency_id 0 and quality_id 1 and still needs
    // the SVC writer. nal_unit_type plays no part, so a row must keep it in step with the ids.
    return layer.dependency_id || layer.quality_id;
}

// A base or enhancement layer of 11x9 macroblocks with the defaults of RuxSetSliceHeaderDefaults.
std::unique_ptr<Written> layerOf(bool svc)
{
    auto w = std::make_unique<Written>();
    // The size is given twice, in samples and macroblocks: 176 / 16 = 11 and 144 / 16 = 9. The SPS
    // ids (1 and 2) differ from the PPS ids (3 and 7), so an id taken for the other kind leads to
    // an entry that was not filled.
    RuxH264SpsConstructForLayer(&w->sps, svc ? 83 : 66, svc ? 2 : 1, false, 176, 144, 11, 9, 4, 30);
    w->pps.pic_parameter_set_id = svc ? 7 : 3;
    w->pps.seq_parameter_set_id = w->sps.seq_parameter_set_id;
    w->pps.deblocking_filter_control_present_flag = 1;
    // Puts the PPS's starting QP at 26 - 4 = 22. The slice QP of 30 set below is thus coded as
    // slice_qp_delta 8.
    w->pps.pic_init_qp_minus26 = -4;
    w->pps.num_ref_idx_l0_default_active_minus1 = 2;
    w->layer.sps = &w->sps;
    w->layer.pps = &w->pps;
    w->layer.nal_ref_idc = 2;
    w->layer.nal_unit_type = svc ? 20 : 1;
    w->layer.dependency_id = svc ? 1 : 0;
    w->layer.output_flag = 1;
    w->layer.frame_num = 5;
    w->layer.tMode = 1;
    w->layer.refDqId = 0;
    w->frameList.numRefPicList0 = 2;
    w->layer.frameList = &w->frameList;
    w->sh.slice_type = svc ? RUX_CODEC_SLICE_EP : RUX_CODEC_SLICE_P;
    // Runs once the layer record and slice_type are filled, since it works from both. A row's
    // setup comes later and gets no second pass, so a row that changes the layer must also set the
    // header fields that depend on it, as the IDR row does with frame_num.
    RuxSetSliceHeaderDefaults(&w->layer, &w->sh);
    w->qp = 30;
    return w;
}

// Writes the slice: header, three bits standing for slice data, CAVLC trailing bits. headerBits
// receives the writer's count.
Bytes writeSlice(Written& w, uint32_t* headerBits)
{
    Bytes unit(512, 0);
    auto slice = std::make_unique<RuxH264SliceContext>();
    RuxBitstreamConstruct(&slice->rbsp, unit.data(), unit.size());
    // The writer works on the header inside a slice context, so the record is copied in here and
    // copied back after the call. That brings slice_qp_delta, which the writer derives from qp,
    // into w.sh for the test to check.
    slice->sliceHeader = w.sh;
    slice->qp = w.qp;
    *headerBits = isSvc(w.layer) ? RuxPutSliceHeaderSvc(&w.layer, slice.get(), w.annexB)
                                 : RuxPutSliceHeaderAvc(&w.layer, slice.get(), w.annexB);
    w.sh = slice->sliceHeader;
    // The bits 101 stand for slice data. Without anything after the header the reader would return
    // 33, as NoSliceDataAfterTheHeader shows.
    RuxPutBits(&slice->rbsp, 5, 3);
    RuxPutSliceTrailingBits(&slice->rbsp, false);
    EXPECT_EQ(slice->rbsp.marks, 0u);
    // The trailing bits complete the last byte, so byteIndex is the length of the unit and the
    // zeros behind it are cut off. Left in place, they would look like more slice data.
    unit.resize(slice->rbsp.byteIndex);
    return unit;
}

// One case of the round trip: setup changes the defaults of layerOf before writing, and expect
// then turns a copy of the writer's record into what the reader should hold, for instance zero
// where an element is not coded.
struct RoundTripRow
{
    const char* name;
    bool svc;
    std::function<void(Written&)> setup;
    // What the reader gives where it differs from the writer's record.
    std::function<void(const Written&, RuxH264SliceHeader&)> expect;
};

void noChange(const Written&, RuxH264SliceHeader&) {}

// The unary plus promotes 8-bit fields to int, so a failure prints 3 and not the character with
// that code. The field name is added because the expanded line is the same kind for each field.
#define RUX_EXPECT_FIELD(field) EXPECT_EQ(+got.field, +want.field) << #field
// The weight tables are not compared here; they are checked by the hand-built rows and the libx264
// streams.
void expectSameHeader(const RuxH264SliceHeader& got, const RuxH264SliceHeader& want)
{
    RUX_EXPECT_FIELD(first_mb_in_slice);
    RUX_EXPECT_FIELD(frame_num);
    RUX_EXPECT_FIELD(slice_type);
    RUX_EXPECT_FIELD(num_ref_idx_active_override_flag);
    RUX_EXPECT_FIELD(num_ref_idx_l0_active_minus1);
    RUX_EXPECT_FIELD(cabac_init_idc);
    RUX_EXPECT_FIELD(slice_qp_delta);
    RUX_EXPECT_FIELD(disable_deblocking_filter_idc);
    RUX_EXPECT_FIELD(slice_alpha_c0_offset_div2);
    RUX_EXPECT_FIELD(slice_beta_offset_div2);
    RUX_EXPECT_FIELD(base_pred_weight_table_flag);
    RUX_EXPECT_FIELD(slice_skip_flag);
    RUX_EXPECT_FIELD(num_mbs_in_slice_minus1);
    RUX_EXPECT_FIELD(adaptive_base_mode_flag);
    RUX_EXPECT_FIELD(default_base_mode_flag);
    RUX_EXPECT_FIELD(adaptive_motion_prediction_flag);
    RUX_EXPECT_FIELD(default_motion_prediction_flag);
    RUX_EXPECT_FIELD(adaptive_residual_prediction_flag);
    RUX_EXPECT_FIELD(default_residual_prediction_flag);
    RUX_EXPECT_FIELD(scan_idx_start);
    RUX_EXPECT_FIELD(scan_idx_end);
    RUX_EXPECT_FIELD(ref_layer_chroma_phase_x_plus1_flag);
    RUX_EXPECT_FIELD(ref_layer_chroma_phase_y_plus1);
    RUX_EXPECT_FIELD(scaled_ref_layer_left_offset);
    RUX_EXPECT_FIELD(scaled_ref_layer_top_offset);
    RUX_EXPECT_FIELD(scaled_ref_layer_right_offset);
    RUX_EXPECT_FIELD(scaled_ref_layer_bottom_offset);
}
#undef RUX_EXPECT_FIELD

// The reference control the writer wrote from its layer record, entry for entry up to each
// list's end.
void expectSameRefCtrl(const RuxH264RefCtrl& got, const sqLyrData& w, bool predicted, bool idr)
{
    if (predicted)
    {
        EXPECT_EQ(got.ref_pic_list_modification_flag_l0, w.ref_pic_list_modification_flag_l0);
        // The operand arrays share the index of the operation: entry i has its operand at i in one
        // array and nothing meaningful in the others. Just the operand belonging to idc is
        // compared, and idc 3 ends the list, so what lies behind it does not count.
        for (uint32_t i = 0; w.ref_pic_list_modification_flag_l0 && i < RUX_H264_MAX_MMCO; ++i)
        {
            const uint8_t idc = w.modification_of_pic_nums_idc[i];
            EXPECT_EQ(got.modification_of_pic_nums_idc[i], idc) << i;
            if (idc == 0 || idc == 1)
            {
                EXPECT_EQ(got.abs_diff_pic_num_minus1[i], w.abs_diff_pic_num_minus1[i]) << i;
            }
            if (idc == 2)
            {
                EXPECT_EQ(got.long_term_pic_num[i], w.long_term_pic_num[i]) << i;
            }
            if (idc == 3)
                break;
        }
    }
    // Marking elements are coded for reference pictures alone, so with nal_ref_idc 0 there is
    // nothing more to compare.
    if (w.nal_ref_idc == 0)
        return;
    // An IDR picture codes two flags in place of the operation list, hence the early return.
    if (idr)
    {
        EXPECT_EQ(got.no_output_of_prior_pics_flag, w.no_output_of_prior_pics_flag);
        EXPECT_EQ(got.long_term_reference_flag, w.long_term_reference_flag);
        return;
    }
    EXPECT_EQ(got.adaptive_ref_pic_marking_mode_flag, w.adaptive_ref_pic_marking_mode_flag);
    for (uint32_t i = 0; w.adaptive_ref_pic_marking_mode_flag && i < RUX_H264_MAX_MMCO; ++i)
    {
        const uint8_t op = w.memory_management_control_operation[i];
        EXPECT_EQ(got.memory_management_control_operation[i], op) << i;
        // Separate tests and no else chain, because operation 3 carries two operands: the picture
        // number difference here and a long-term frame index further down. Operation 5 has none.
        if (op == 1 || op == 3)
        {
            EXPECT_EQ(got.difference_of_pic_nums_minus1[i], w.difference_of_pic_nums_minus1[i]);
        }
        if (op == 2)
        {
            EXPECT_EQ(got.mmco_long_term_pic_num[i], w.mmco_long_term_pic_num[i]) << i;
        }
        if (op == 3 || op == 6)
        {
            EXPECT_EQ(got.long_term_frame_idx[i], w.long_term_frame_idx[i]) << i;
        }
        if (op == 4)
        {
            EXPECT_EQ(got.max_long_term_frame_idx_plus1[i], w.max_long_term_frame_idx_plus1[i]);
        }
        // Operation 0 closes the list. It is compared before the break, so a reader that misses
        // the end is noticed.
        if (op == 0)
            break;
    }
}

// Fills both lists with 15 operations and a closing entry, giving the operands values that change
// along the list, so that a shift by one entry shows.
void longLists(Written& w)
{
    w.layer.ref_pic_list_modification_flag_l0 = 1;
    for (uint32_t i = 0; i < 15; ++i)
    {
        // Runs 0, 1, 2, 0, 1, 2 and so on. It must not reach 3, which would end the list before
        // the closing entry at index 15.
        w.layer.modification_of_pic_nums_idc[i] = static_cast<uint8_t>(i % 3);
        w.layer.abs_diff_pic_num_minus1[i] = static_cast<uint16_t>(1000 + 37 * i);
        w.layer.long_term_pic_num[i] = static_cast<uint8_t>(3 + i);
    }
    w.layer.modification_of_pic_nums_idc[15] = 3;
    w.layer.adaptive_ref_pic_marking_mode_flag = 1;
    for (uint32_t i = 0; i < 15; ++i)
    {
        // Runs 1 to 6 and starts again, never 0, so each operation occurs at least twice and the
        // list goes on to index 15. The picture number differences climb from 500 to 500 + 91 * 14
        // = 1774.
        w.layer.memory_management_control_operation[i] = static_cast<uint8_t>(1 + i % 6);
        w.layer.difference_of_pic_nums_minus1[i] = static_cast<uint16_t>(500 + 91 * i);
        w.layer.mmco_long_term_pic_num[i] = static_cast<uint8_t>(2 + i);
        w.layer.long_term_frame_idx[i] = static_cast<uint8_t>(i % 5);
        w.layer.max_long_term_frame_idx_plus1[i] = static_cast<uint8_t>(1 + i % 4);
    }
    w.layer.memory_management_control_operation[15] = 0;
}

// Built on the first call and then shared. A row's position is also the number in its seed file
// name, so a row put in the middle renames the seeds after it.
const std::vector<RoundTripRow>& roundTripRows()
{
    static const std::vector<RoundTripRow> rows = {
        {"AVC IDR I, start code, idc 1 without offsets, QP of the PPS", false,
         [](Written& w)
         {
             // The start code adds 32 bits to the writer's count. The test takes them off again
             // together with the NAL header.
             w.annexB = true;
             w.layer.nal_ref_idc = 3;
             w.layer.nal_unit_type = 5;
             // Too large for a signed 16-bit field, so a narrower or signed store on either side
             // would change the value.
             w.layer.idr_pic_id = 40000;
             w.layer.no_output_of_prior_pics_flag = 1;
             w.sh.slice_type = RUX_CODEC_SLICE_I;
             w.sh.frame_num = 0;
             w.sh.disable_deblocking_filter_idc = 1;
             w.sh.slice_alpha_c0_offset_div2 = 3;  // not written
             w.qp = 22;                            // 26 + pic_init_qp_minus26
         },
         [](const Written&, RuxH264SliceHeader& e)
         {
             e.num_ref_idx_active_override_flag = 0;
             e.num_ref_idx_l0_active_minus1 = 0;
             e.slice_alpha_c0_offset_div2 = 0;
         }},
        {"AVC P, CABAC, 16-entry lists, idc 0 with offsets", false,
         [](Written& w)
         {
             // cabac_init_idc is coded for P slices when the PPS chooses CABAC. With the flag off,
             // the 2 set below would not reach the bits.
             w.pps.entropy_coding_mode_flag = 1;
             w.sh.cabac_init_idc = 2;
             // A slice that starts inside the picture: the reader has to report 99 - 77 = 22
             // macroblocks to the end.
             w.sh.first_mb_in_slice = 77;
             w.sh.num_ref_idx_l0_active_minus1 = 3;
             longLists(w);
             w.sh.slice_alpha_c0_offset_div2 = -6;
             w.sh.slice_beta_offset_div2 = 6;
             // The upper end of the QP range, coded as 51 - 22 = 29. The next row takes the lower
             // end, 0, coded as -22.
             w.qp = 51;
         },
         noChange},
        {"AVC P without override takes the PPS default; non-reference, redundant count", false,
         [](Written& w)
         {
             w.layer.nal_ref_idc = 0;
             // Adds redundant_pic_cnt to the header, an element that is not compared. If one side
             // left it out, the fields behind it and the bit count would no longer agree.
             w.pps.redundant_pic_cnt_present_flag = 1;
             w.sh.num_ref_idx_active_override_flag = 0;
             w.sh.num_ref_idx_l0_active_minus1 = 9;  // not written
             w.sh.disable_deblocking_filter_idc = 2;
             w.sh.slice_beta_offset_div2 = -3;
             w.qp = 0;
         },
         [](const Written& w, RuxH264SliceHeader& e)
         { e.num_ref_idx_l0_active_minus1 = w.pps.num_ref_idx_l0_default_active_minus1; }},
        {"temporal mode 3, temporal_id 2, no reference: idc 2 written as 0 with both offsets",
         false,
         [](Written& w)
         {
             w.layer.nal_ref_idc = 0;
             w.layer.tMode = 3;
             w.layer.temporal_id = 2;
             w.sh.disable_deblocking_filter_idc = 2;
             w.sh.slice_alpha_c0_offset_div2 = 4;
             w.sh.slice_beta_offset_div2 = -5;
         },
         [](const Written&, RuxH264SliceHeader& e) { e.disable_deblocking_filter_idc = 0; }},
        {"temporal mode 4, temporal_id 2, a reference: idc 2 kept, as the encoder filtered it",
         false,
         [](Written& w)
         {
             // Two things differ from the row before: the temporal mode, and nal_ref_idc, which
             // keeps the 2 from layerOf. Idc 2 must then come back unchanged.
             w.layer.tMode = 4;
             w.layer.temporal_id = 2;
             w.sh.disable_deblocking_filter_idc = 2;
             w.sh.slice_alpha_c0_offset_div2 = 4;
             w.sh.slice_beta_offset_div2 = -5;
         },
         [](const Written&, RuxH264SliceHeader&) {}},
        {"SVC EI, idr_flag, inter-layer deblocking with offsets, scan range 3..9", true,
         [](Written& w)
         {
             w.layer.idr_flag = 1;
             w.layer.nal_ref_idc = 3;
             w.layer.idr_pic_id = 17;
             w.layer.long_term_reference_flag = 1;
             // Any value but 1 has the two inter-layer offsets coded after it. They are set to -6
             // and 5, so a swap or a lost sign shows.
             w.layer.disable_inter_layer_deblocking_filter_idc = 2;
             w.layer.inter_layer_slice_alpha_c0_offset_div2 = -6;
             w.layer.inter_layer_slice_beta_offset_div2 = 5;
             w.layer.constrained_intra_resampling_flag = 1;
             w.sh.slice_type = RUX_CODEC_SLICE_EI;
             w.sh.scan_idx_start = 3;
             w.sh.scan_idx_end = 9;
             // The SVC reader takes idc values up to 6, while the AVC reader stops at 2. Being
             // other than 1, it is followed by the alpha and beta offsets.
             w.sh.disable_deblocking_filter_idc = 6;
             w.sh.slice_alpha_c0_offset_div2 = 1;
             w.qp = 35;
         },
         [](const Written&, RuxH264SliceHeader& e)
         {
             e.num_ref_idx_active_override_flag = 0;
             e.num_ref_idx_l0_active_minus1 = 0;
             // Not written after adaptive_residual_prediction_flag 1.
             e.default_residual_prediction_flag = 0;
         }},
        {"SVC EP without inter-layer prediction, CABAC, 16-entry lists, base marking flag", true,
         [](Written& w)
         {
             // With this flag the reader goes from the deblocking fields to the scan range, and
             // the prediction flags that the defaults set in the record come back as 0.
             w.layer.no_inter_layer_pred_flag = 1;
             w.layer.store_ref_base_pic_flag = 1;
             w.layer.adaptive_ref_base_pic_marking_mode_flag = 1;  // written (and kept) as 0
             w.pps.entropy_coding_mode_flag = 1;
             w.sh.cabac_init_idc = 1;
             longLists(w);
         },
         [](const Written&, RuxH264SliceHeader& e)
         {
             // Nothing of the inter-layer part is read.
             e.adaptive_base_mode_flag = 0;
             e.default_motion_prediction_flag = 0;
             e.adaptive_residual_prediction_flag = 0;
             e.default_residual_prediction_flag = 0;
         }},
        {"SVC EP with slice_skip_flag and a macroblock count", true,
         [](Written& w)
         {
             w.sh.slice_skip_flag = 1;
             // Counts from zero, so 98 stands for 99 macroblocks, the whole layer of 11x9.
             w.sh.num_mbs_in_slice_minus1 = 98;
             w.sh.scan_idx_end = 7;  // not written with the skip flag
             w.layer.disable_inter_layer_deblocking_filter_idc = 1;
             w.layer.inter_layer_slice_alpha_c0_offset_div2 = 2;  // not written
         },
         [](const Written&, RuxH264SliceHeader& e)
         {
             // The reader's value when no range is coded: the full 0..15, and not the 7 of the
             // record.
             e.scan_idx_end = 15;
             e.adaptive_base_mode_flag = 0;
             e.default_motion_prediction_flag = 0;
             e.adaptive_residual_prediction_flag = 0;
             e.default_residual_prediction_flag = 0;
         }},
        {"SVC EP quality 1: default base mode, default residual prediction", true,
         [](Written& w)
         {
             // Gives DQId 0 * 16 + 1 = 1. A quality layer codes no reference layer id; the reader
             // takes DQId - 1, here 0.
             w.layer.dependency_id = 0;
             w.layer.quality_id = 1;
             w.layer.ref_pic_list_modification_flag_l0 = 1;  // none of these is written
             w.layer.modification_of_pic_nums_idc[0] = 3;
             w.layer.adaptive_ref_pic_marking_mode_flag = 1;
             w.sh.num_ref_idx_l0_active_minus1 = 4;
             // The flags depend on each other: a default is coded when its adaptive flag is 0, and
             // default_base_mode_flag 1 takes the motion prediction flags out of the header.
             w.sh.adaptive_base_mode_flag = 0;
             w.sh.default_base_mode_flag = 1;
             w.sh.adaptive_residual_prediction_flag = 0;
             w.sh.default_residual_prediction_flag = 1;
         },
         [](const Written&, RuxH264SliceHeader& e)
         {
             e.num_ref_idx_active_override_flag = 0;
             e.num_ref_idx_l0_active_minus1 = 0;
             // Not written after default_base_mode_flag 1: motion prediction adaptive.
             e.adaptive_motion_prediction_flag = 1;
             e.default_motion_prediction_flag = 0;
         }},
        {"SVC EP with the header restriction: motion prediction by default", true,
         [](Written& w)
         {
             // The flag shortens the header: store_ref_base_pic_flag and the scan range are not
             // coded, so the test skips the first and expects scan_idx_start 0.
             w.sps.slice_header_restriction_flag = 1;
             w.sps.inter_layer_deblocking_filter_control_present_flag = 0;
             w.layer.use_ref_base_pic_flag = 1;
             w.layer.refDqId = 16;
             w.sh.adaptive_motion_prediction_flag = 0;
             w.sh.default_motion_prediction_flag = 1;
             w.sh.scan_idx_start = 4;  // not written under the restriction
         },
         [](const Written&, RuxH264SliceHeader& e)
         {
             e.scan_idx_start = 0;
             e.default_residual_prediction_flag = 0;
         }},
    };
    return rows;
}

// The fuzz target's seeds: SPS, PPS and the slice as one Annex B stream, when a folder is named.
void writeSeed(const Written& w, const Bytes& unit, size_t index)
{
    // Does nothing in a normal run. With the variable set, each round trip row leaves a complete
    // stream that can be decoded without further set-up.
    const char* dir = std::getenv("RUX_H264_SLICE_SEED_DIR");
    if (!dir)
        return;
    Bytes stream(2048, 0);
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, stream.data(), stream.size());
    RuxPutSpsNalUnit(&bs, &w.sps, true);
    RuxPutPpsRbsp(&bs, &w.pps, true);
    // SPS and PPS are written with start codes. A slice unit without one gets 00 00 00 01 here,
    // and one with annexB set already begins with it.
    if (!w.annexB)
        RuxPutBits(&bs, 1, 32);
    stream.resize(bs.byteIndex);
    // The slice with emulation prevention (ITU-T H.264 7.4.1) after its header byte.
    const size_t body = w.annexB ? 5 : 1;
    // The start code and the first header byte are copied as they are. Escaping the start code
    // would destroy it, since its own zeros match the pattern that is searched for below.
    stream.insert(stream.end(), unit.begin(), unit.begin() + static_cast<long>(body));
    uint32_t zeros = 0;
    // After two zero bytes, a byte of 3 or less gets a 3 put before it: 00 00 01 becomes 00 00 03
    // 01. The count restarts at the inserted byte, then takes in the byte itself, so 00 00 00
    // becomes 00 00 03 00 with one zero counted.
    for (size_t i = body; i < unit.size(); ++i)
    {
        if (zeros >= 2 && unit[i] <= 3)
        {
            stream.push_back(3);
            zeros = 0;
        }
        stream.push_back(unit[i]);
        zeros = unit[i] == 0 ? zeros + 1 : 0;
    }
    // The folder has to exist, as ofstream does not create one. The name depends on the row number
    // alone, so a new run overwrites the old seeds.
    std::ofstream(std::string(dir) + "/roundtrip-" + std::to_string(index), std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), static_cast<long>(stream.size()));
}

TEST(H264SliceHeaderRoundTrip, WrittenRecordsReadBack)
{
    size_t index = 0;
    for (const RoundTripRow& row : roundTripRows())
    {
        SCOPED_TRACE(row.name);
        // Each row starts from new defaults and gets its own Reader further down, so nothing set
        // for one row reaches the next.
        std::unique_ptr<Written> w = layerOf(row.svc);
        row.setup(*w);
        uint32_t written = 0;
        const Bytes unit = writeSlice(*w, &written);
        writeSeed(*w, unit, index++);

        Reader r;
        r.addSps(w->sps);
        r.addPps(w->pps);
        const RuxH264Sps& readSps = r.sps(w->sps.seq_parameter_set_id, row.svc);
        // The layer must already be set up for the SPS the slice uses, in size and in address.
        // Otherwise the reader returns 17 for a changed SPS and the check for 0 fails.
        r.layer.mbWidth = 11;
        r.layer.mbHeight = 9;
        r.layer.numMbs = 99;
        r.layer.sps = &r.sps(w->sps.seq_parameter_set_id, row.svc);
        // A quality layer takes its reference control from the layer below.
        for (uint32_t i = 0; i < RUX_H264_MAX_MMCO; ++i)
            r.base.refCtrl.memory_management_control_operation[i] = static_cast<uint8_t>(i % 7);
        // The base layer gets marks that the writer did not code, so a quality layer that shows
        // them must have copied them. For the other rows they must not appear.
        r.base.refCtrl.ref_pic_list_modification_flag_l0 = 1;
        r.base.refCtrl.adaptive_ref_pic_marking_mode_flag = 1;
        r.base.store_ref_base_pic_flag = 1;

        uint32_t headerBits = 0;
        ASSERT_EQ(r.readUnit(unit, w->annexB, &headerBits), 0u);
        // The writer counts from the start of the unit, the reader from first_mb_in_slice. The
        // difference is the start code (32 bits) and the NAL header: 8 bits, or 32 with the three
        // extension bytes. An AVC unit with start code thus differs by 40.
        const uint32_t nalHeaderBits = (w->annexB ? 32 : 0) + (row.svc ? 32 : 8);
        EXPECT_EQ(headerBits, written - nalHeaderBits);

        RuxH264SliceHeader want = w->sh;
        // The chroma phase is not in the slice header here, so the reader fills it from the SPS
        // entry it found, while the writer's record knows nothing of it. The row's own expect runs
        // afterwards and has the last word.
        if (row.svc && !w->layer.no_inter_layer_pred_flag && w->layer.quality_id == 0)
        {
            want.ref_layer_chroma_phase_x_plus1_flag =
                readSps.seq_ref_layer_chroma_phase_x_plus1_flag;
            want.ref_layer_chroma_phase_y_plus1 = readSps.seq_ref_layer_chroma_phase_y_plus1;
        }
        row.expect(*w, want);
        expectSameHeader(r.header(), want);
        // Checks the writer, not the reader: the delta in its record must follow from the slice
        // QP, for example 30 - 26 + 4 = 8 with the defaults.
        EXPECT_EQ(w->sh.slice_qp_delta, w->qp - 26 - w->pps.pic_init_qp_minus26);

        const RuxH264SQLyrData& got = r.layer;
        EXPECT_EQ(r.slice().qp, w->qp);
        EXPECT_EQ(got.sliceQp, w->qp);
        EXPECT_EQ(r.slice().numMbsToEnd, 99 - w->sh.first_mb_in_slice);
        EXPECT_EQ(got.pps, &r.pps(w->pps.pic_parameter_set_id));
        // Type 5 marks an IDR slice in AVC. Type 20 does not tell, so for SVC the flag of the
        // header extension decides.
        const bool idr = row.svc ? w->layer.idr_flag != 0 : w->layer.nal_unit_type == 5;
        if (idr)
        {
            EXPECT_EQ(got.idr_pic_id, w->layer.idr_pic_id);
        }
        // Takes EP back to P and EI back to I, so one comparison covers both kinds of slice.
        const uint8_t type = static_cast<uint8_t>(w->sh.slice_type % RUX_CODEC_SLICE_SVC_OFFSET);
        if (w->layer.quality_id == 0)
        {
            expectSameRefCtrl(got.refCtrl, w->layer, type == RUX_CODEC_SLICE_P, idr);
        }
        else
        {
            // A comparison of the whole structure, so entries behind the end of a list count as
            // well, unlike in expectSameRefCtrl.
            EXPECT_EQ(0, std::memcmp(&got.refCtrl, &r.base.refCtrl, sizeof(got.refCtrl)));
            EXPECT_EQ(got.store_ref_base_pic_flag, 1);
        }
        if (!row.svc)
            continue;
        // For example 1 * 16 + 0 = 16 for the spatial layer and 0 * 16 + 1 = 1 for the quality
        // row.
        EXPECT_EQ(got.DQId, w->layer.dependency_id * 16 + w->layer.quality_id);
        // The three conditions under which store_ref_base_pic_flag is coded. A quality layer had
        // it from the base layer and was checked above.
        if (w->layer.quality_id == 0 && w->layer.nal_ref_idc &&
            !w->sps.slice_header_restriction_flag)
        {
            EXPECT_EQ(got.store_ref_base_pic_flag, w->layer.store_ref_base_pic_flag);
            if (w->layer.store_ref_base_pic_flag && !w->layer.idr_flag)
            {
                // The row sets this flag to 1, but the writer codes 0 and also stores the 0 in the
                // layer record; both sides are checked.
                EXPECT_EQ(w->layer.adaptive_ref_base_pic_marking_mode_flag, 0);
                EXPECT_EQ(got.refCtrl.adaptive_ref_base_pic_marking_mode_flag, 0);
            }
        }
        // Everything below belongs to inter-layer prediction, which such a slice does not code.
        if (w->layer.no_inter_layer_pred_flag)
            continue;
        EXPECT_EQ(got.tcoeff_level_prediction_flag, w->sps.seq_tcoeff_level_prediction_flag);
        if (w->layer.quality_id > 0)
        {
            EXPECT_EQ(got.ref_layer_dq_id, got.DQId - 1);
            continue;
        }
        EXPECT_EQ(got.ref_layer_dq_id, w->layer.refDqId);
        EXPECT_EQ(got.constrained_intra_resampling_flag,
                  w->layer.constrained_intra_resampling_flag);
        if (w->sps.inter_layer_deblocking_filter_control_present_flag)
        {
            EXPECT_EQ(got.disable_inter_layer_deblocking_filter_idc,
                      w->layer.disable_inter_layer_deblocking_filter_idc);
            if (w->layer.disable_inter_layer_deblocking_filter_idc != 1)
            {
                EXPECT_EQ(got.inter_layer_slice_alpha_c0_offset_div2,
                          w->layer.inter_layer_slice_alpha_c0_offset_div2);
                EXPECT_EQ(got.inter_layer_slice_beta_offset_div2,
                          w->layer.inter_layer_slice_beta_offset_div2);
            }
            else
            {
                // With idc 1 no offsets are coded, and the reader must report 0 even though the
                // row put a 2 in the writer's record.
                EXPECT_EQ(got.inter_layer_slice_alpha_c0_offset_div2, 0);
            }
        }
    }
}

// ---- Hand-built headers ----

// A slice header written from the syntax tables, one element after another, for parameter sets
// with 4-bit frame_num, picture order count type 2 and deblocking control (the defaults of
// handReader below).
struct HandHeader
{
    // The defaults make a P slice header without override that handReader's parameter sets accept.
    // A row changes just what it is about, so its status has one cause. Changing an SPS or PPS
    // field may add an element that the row must then supply here.
    uint32_t codedType = 5;  // P, all slices of the picture
    int override = 0;        // -1: not written (I slices), 0 or 1 the flag
    uint32_t numRefMinus1 = 0;
    std::function<void(Bits&)> weights;        // when set, written after the modification flag
    std::function<void(Bits&)> afterFrameNum;  // picture order count fields
    int qpDelta = 0;
    uint32_t idc = 0;
    int alpha = 0;
    int beta = 0;
    std::function<void(Bits&)> svcTail;  // after the deblocking fields of an SVC header
    bool data = true;                    // slice data bits and trailing bits follow
};

// The caller keeps bits and parameter sets in step, as nothing here looks at the SPS or PPS. No
// cabac_init_idc and no marking elements are written, which fits a CAVLC PPS and a layer with
// nal_ref_idc 0.
Bits handBits(const HandHeader& h, uint32_t frameNumBits = 4)
{
    Bits b;
    // first_mb_in_slice 0, the slice type, PPS 0 and frame_num 1.
    b.ue(0).ue(h.codedType).ue(0).u(frameNumBits, 1);
    if (h.afterFrameNum)
        h.afterFrameNum(b);
    if (h.override >= 0)
    {
        b.flag(h.override == 1);
        if (h.override == 1)
            b.ue(h.numRefMinus1);
        b.flag(false);  // ref_pic_list_modification_flag_l0
    }
    if (h.weights)
        h.weights(b);
    b.se(h.qpDelta).ue(h.idc);
    // Idc 1 turns the filter off and ends the deblocking fields; the offsets follow any other
    // value.
    if (h.idc != 1)
        b.se(h.alpha).se(h.beta);
    if (h.svcTail)
        h.svcTail(b);
    // Five bits of data and the trailing bits, so the reader finds something behind the header and
    // does not return 33.
    if (h.data)
        b.u(3, 5).trailing();
    return b;
}

// An EP or EI slice without inter-layer prediction: only the scan range follows.
void scanRange(Bits& b)
{
    // scan_idx_start 0 and scan_idx_end 15, four bits each.
    b.u(4, 0).u(4, 15);
}

// Reader with SPS 0 / subset SPS 0 (11x9 macroblocks, level 30) and PPS 0 received, the layer
// set up for them, non-reference, without inter-layer prediction.
std::unique_ptr<Reader> handReader(bool svc)
{
    auto r = std::make_unique<Reader>();
    // The entries are filled by hand and marked as received, without the parameter-set readers.
    // Both lists get id 0 so that PPS 0 leads to a valid SPS for either kind of slice.
    for (bool subset : {false, true})
    {
        RuxH264Sps& sps = r->sps(0, subset);
        sps.profile_idc = subset ? 83 : 66;
        sps.level_idc = 30;
        // Type 2 adds no element to the slice header. The other types need afterFrameNum or, as
        // with the always-zero deltas, a further SPS flag.
        sps.pic_order_cnt_type = 2;
        // Both sizes are held minus one: 10 + 1 = 11 wide and 8 + 1 = 9 high, 99 macroblocks,
        // matching the layer fields below.
        sps.pic_width_in_mbs_minus1 = 10;
        sps.pic_height_in_map_units_minus1 = 8;
        sps.received = 1;
    }
    RuxH264Pps& pps = r->pps(0);
    pps.deblocking_filter_control_present_flag = 1;
    pps.num_ref_idx_l0_default_active_minus1 = 2;
    pps.received = 1;
    // Set beforehand so that the first read returns 0 and not 17. A row that clears it has its own
    // reason to do so.
    r->layer.sps = &r->sps(0, svc);
    r->layer.mbWidth = 11;
    r->layer.mbHeight = 9;
    r->layer.numMbs = 99;
    r->layer.nal_unit_type = svc ? 20 : 1;
    r->layer.dependency_id = svc ? 1 : 0;
    r->layer.no_inter_layer_pred_flag = 1;
    return r;
}

// Weight table entries for the P slices below: denominators, then per entry the luma flag with
// weight and offset, the chroma flag with Cb and Cr weight and offset.
std::function<void(Bits&)> weightTable(uint32_t lumaDenom, uint32_t chromaDenom, uint32_t entries,
                                       int lumaWeight, int lumaOffset, int chromaWeight,
                                       int chromaOffset)
{
    // Captures by value, because the lambda runs in the test, long after the arguments here are
    // gone.
    return [=](Bits& b)
    {
        b.ue(lumaDenom).ue(chromaDenom);
        for (uint32_t i = 0; i < entries; ++i)
        {
            b.flag(true).se(lumaWeight).se(lumaOffset);
            // Cb and Cr get the same pair, so these tables cannot tell a swap of the two. Entry
            // [2][1] of the base layer's table row covers one component alone.
            b.flag(true).se(chromaWeight).se(chromaOffset).se(chromaWeight).se(chromaOffset);
        }
    };
}

struct HandRow
{
    const char* name;
    bool svc;
    std::function<void(Reader&, HandHeader&)> setup;
    // What the reader returns: 0 when accepted, otherwise a code for the kind of refusal. The rows
    // show 18 for a missing parameter set, 19 for a missing base layer, 24 for the slice type, 26
    // for a value out of range, 29 for the profile and 35 for the QP.
    uint32_t status;
    const char* log;  // the DEBUG line it gives, or null
    // May be empty. It also runs after a refusal, which is how a row checks that sliceQp, pps or
    // sps was left unset.
    std::function<void(const Reader&)> check;
};

// Many rows come in pairs around a limit, the last value taken and the first refused. In the QP
// rows 26 + 26 gives 52, while 26 - 27 gives -1, which the log shows as 255, the same value in
// eight unsigned bits.
const std::vector<HandRow>& handRows()
{
    static const std::vector<HandRow> rows = {
        {"coded slice_type 7 is held as I", false,
         [](Reader&, HandHeader& h)
         {
             h.codedType = 7;
             h.override = -1;
         },
         0, nullptr,
         [](const Reader& r)
         {
             EXPECT_EQ(r.header().slice_type, RUX_CODEC_SLICE_I);
             EXPECT_EQ(r.header().num_ref_idx_l0_active_minus1, 0);
         }},
        {"coded slice_type 7 of an SVC slice is held as EI", true,
         [](Reader&, HandHeader& h)
         {
             h.codedType = 7;
             h.override = -1;
             h.svcTail = scanRange;
         },
         0, nullptr, [](const Reader& r) { EXPECT_EQ(r.header().slice_type, RUX_CODEC_SLICE_EI); }},
        {"coded slice_type 6 (B) is refused", false,
         [](Reader&, HandHeader& h) { h.codedType = 6; }, 24, "Unsupported slice type: 1", nullptr},
        {"coded slice_type 6 of an SVC slice is refused as EB", true,
         [](Reader&, HandHeader& h) { h.codedType = 6; }, 24, "Unsupported slice type: 11",
         nullptr},
        {"Main profile is logged and read on", false,
         [](Reader& r, HandHeader&) { r.sps(0, false).profile_idc = 77; }, 0,
         "Not fully supported profile_idc (77) or level_idc (30), decoding might have problems",
         nullptr},
        {"level 51 is logged and read on", false,
         [](Reader& r, HandHeader&) { r.sps(0, false).level_idc = 51; }, 0,
         "Not fully supported profile_idc (66) or level_idc (51), decoding might have problems",
         nullptr},
        {"SVC profile 86 is refused", true,
         [](Reader& r, HandHeader&) { r.sps(0, true).profile_idc = 86; }, 29,
         "Unsupported profile_idc (86) or level_idc (30)", nullptr},
        {"QP 52 is refused", false, [](Reader&, HandHeader& h) { h.qpDelta = 26; }, 35,
         "Invalid slice_qp_delta (26) resulting in invalid QP value of 52",
         [](const Reader& r) { EXPECT_EQ(r.layer.sliceQp, 0); }},
        {"QP -1 is refused", false, [](Reader&, HandHeader& h) { h.qpDelta = -27; }, 35,
         "Invalid slice_qp_delta (-27) resulting in invalid QP value of 255", nullptr},
        {"QP 0 is taken", false,
         [](Reader& r, HandHeader& h)
         {
             // Gives 26 + 25 - 51 = 0, the lowest QP, with a delta far below zero. It shows that
             // the limit applies to the sum and not to the delta.
             r.pps(0).pic_init_qp_minus26 = 25;
             h.qpDelta = -51;
         },
         0, nullptr,
         [](const Reader& r)
         {
             EXPECT_EQ(r.slice().qp, 0);
             EXPECT_EQ(r.header().slice_qp_delta, -51);
         }},
        {"extended_spatial_scalability 2 is refused", true,
         [](Reader& r, HandHeader& h)
         {
             // The refusal comes from the SPS field, not from a value in the slice, and it gives
             // no log line.
             r.sps(0, true).extended_spatial_scalability = 2;
             r.layer.no_inter_layer_pred_flag = 0;
             h.svcTail = [](Bits& b) { b.ue(0).flag(false).flag(false); };
         },
         42, nullptr, nullptr},
        {"P without the override takes the PPS default", false,
         [](Reader&, HandHeader& h) { h.override = 0; }, 0, nullptr,
         [](const Reader& r)
         {
             EXPECT_EQ(r.header().num_ref_idx_active_override_flag, 0);
             EXPECT_EQ(r.header().num_ref_idx_l0_active_minus1, 2);
         }},
        {"a PPS never received", false, [](Reader& r, HandHeader&) { r.pps(0).received = 0; }, 18,
         "No initial parameter (0)", [](const Reader& r) { EXPECT_EQ(r.layer.pps, nullptr); }},
        {"an SPS never received", false,
         [](Reader& r, HandHeader&)
         {
             // PPS 0 is present but names an SPS entry that was not received, so the log shows id
             // 5. The layer's pointer starts as null and must still be null afterwards.
             r.pps(0).seq_parameter_set_id = 5;
             r.layer.sps = nullptr;
         },
         18, "No initial parameter (5)", [](const Reader& r) { EXPECT_EQ(r.layer.sps, nullptr); }},
        {"a quality layer without a base layer", true,
         [](Reader& r, HandHeader&)
         {
             r.layer.quality_id = 1;
             r.layer.baseLayer = nullptr;
         },
         19, "Missing base layer", nullptr},
        {"an inter-layer weight table without a base layer", true,
         [](Reader& r, HandHeader& h)
         {
             // With weighted prediction and inter-layer prediction both on, the weights begin with
             // base_pred_weight_table_flag. A 1 asks for the table of the base layer, which is
             // missing here.
             r.pps(0).weighted_pred_flag = 1;
             r.layer.no_inter_layer_pred_flag = 0;
             r.layer.baseLayer = nullptr;
             h.weights = [](Bits& b) { b.flag(true); };
         },
         19, "Missing base layer", nullptr},
        {"base_pred_weight_table_flag takes the base layer's table", true,
         [](Reader& r, HandHeader& h)
         {
             r.pps(0).weighted_pred_flag = 1;
             r.layer.no_inter_layer_pred_flag = 0;
             // These two values are not in the slice's bits, so finding them in the header proves
             // the copy. Index 2 is the last of the three references that the PPS default gives.
             r.base.predWeightTable.lumaLog2WeightDenom = 3;
             r.base.predWeightTable.chromaWeight[2][1] = -9;
             h.weights = [](Bits& b) { b.flag(true); };
             // ref_layer_dq_id, constrained_intra_resampling_flag, slice_skip_flag, the three
             // adaptive flags, the scan range.
             h.svcTail = [](Bits& b)
             { b.ue(0).flag(false).flag(false).flag(true).flag(true).flag(true).u(4, 0).u(4, 15); };
         },
         0, nullptr,
         [](const Reader& r)
         {
             EXPECT_EQ(r.header().base_pred_weight_table_flag, 1);
             EXPECT_EQ(r.header().luma_log2_weight_denom, 3);
             EXPECT_EQ(r.header().chroma_weight_l0[2][1], -9);
         }},
        {"num_ref_idx_l0_active_minus1 31 is taken", false,
         [](Reader&, HandHeader& h)
         {
             h.override = 1;
             // The highest count without weights. With weighted_pred_flag set, 15 is taken and 16
             // refused, as the following rows show.
             h.numRefMinus1 = 31;
         },
         0, nullptr,
         [](const Reader& r) { EXPECT_EQ(r.header().num_ref_idx_l0_active_minus1, 31); }},
        {"num_ref_idx_l0_active_minus1 32 is refused", false,
         [](Reader&, HandHeader& h)
         {
             h.override = 1;
             h.numRefMinus1 = 32;
         },
         26, "The slice header contains an invalid value: num_ref_idx_l0_active_minus1 32",
         nullptr},
        {"16 weighted references are refused", false,
         [](Reader& r, HandHeader& h)
         {
             r.pps(0).weighted_pred_flag = 1;
             h.override = 1;
             h.numRefMinus1 = 16;
         },
         26, "The slice header contains an invalid value: num_ref_idx_l0_active_minus1 16",
         nullptr},
        {"16 entries of weights at their bounds", false,
         [](Reader& r, HandHeader& h)
         {
             r.pps(0).weighted_pred_flag = 1;
             h.override = 1;
             h.numRefMinus1 = 15;
             // The largest denominators with weights and offsets at both ends of -128..127. Luma
             // and chroma have opposite signs, so taking one for the other shows.
             h.weights = weightTable(7, 7, 16, -128, 127, 127, -128);
         },
         0, nullptr,
         [](const Reader& r)
         {
             const RuxH264SliceHeader& sh = r.header();
             EXPECT_EQ(sh.luma_log2_weight_denom, 7);
             EXPECT_EQ(sh.luma_weight_l0[15], -128);
             EXPECT_EQ(sh.luma_offset_l0[15], 127);
             EXPECT_EQ(sh.chroma_weight_l0[15][1], 127);
             EXPECT_EQ(sh.chroma_offset_l0[15][1], -128);
             // The values are stored twice. The layer's copy matters for inter-layer prediction,
             // as base_pred_weight_table_flag takes the table from the base layer's record.
             EXPECT_EQ(r.layer.predWeightTable.lumaWeight[15], -128);
             EXPECT_EQ(r.layer.predWeightTable.chromaOffset[15][0], -128);
         }},
        {"an entry without weights gets the denominator's unit", false,
         [](Reader& r, HandHeader& h)
         {
             r.pps(0).weighted_pred_flag = 1;
             h.override = 1;
             // One entry with both flags 0. Its weight must then leave samples unchanged: 1 << 5 =
             // 32 for luma, 1 << 2 = 4 for chroma, offsets 0.
             h.weights = [](Bits& b) { b.ue(5).ue(2).flag(false).flag(false); };
         },
         0, nullptr,
         [](const Reader& r)
         {
             EXPECT_EQ(r.header().luma_weight_l0[0], 32);
             EXPECT_EQ(r.header().chroma_weight_l0[0][1], 4);
             EXPECT_EQ(r.header().chroma_offset_l0[0][1], 0);
         }},
        {"luma denominator 8", false,
         [](Reader& r, HandHeader& h)
         {
             r.pps(0).weighted_pred_flag = 1;
             h.override = 1;
             h.weights = weightTable(8, 0, 1, 1, 0, 1, 0);
         },
         26, "The slice header contains an invalid value: luma_log2_weight_denom 8", nullptr},
        {"chroma denominator 8", false,
         [](Reader& r, HandHeader& h)
         {
             r.pps(0).weighted_pred_flag = 1;
             h.override = 1;
             h.weights = weightTable(0, 8, 1, 1, 0, 1, 0);
         },
         26, "The slice header contains an invalid value: chroma_log2_weight_denom 8", nullptr},
        {"luma weight 128", false,
         [](Reader& r, HandHeader& h)
         {
             // In this row and the three after it, one value lies just or well outside -128..127
             // and the rest are valid. The log line names weight or offset with the value, but not
             // whether it was luma or chroma.
             r.pps(0).weighted_pred_flag = 1;
             h.override = 1;
             h.weights = weightTable(0, 0, 1, 128, 0, 1, 0);
         },
         26, "The slice header contains an invalid value: weight 128", nullptr},
        {"luma offset -129", false,
         [](Reader& r, HandHeader& h)
         {
             r.pps(0).weighted_pred_flag = 1;
             h.override = 1;
             h.weights = weightTable(0, 0, 1, 1, -129, 1, 0);
         },
         26, "The slice header contains an invalid value: offset -129", nullptr},
        {"chroma weight -129", false,
         [](Reader& r, HandHeader& h)
         {
             r.pps(0).weighted_pred_flag = 1;
             h.override = 1;
             h.weights = weightTable(0, 0, 1, 1, 0, -129, 0);
         },
         26, "The slice header contains an invalid value: weight -129", nullptr},
        {"chroma offset 200", false,
         [](Reader& r, HandHeader& h)
         {
             r.pps(0).weighted_pred_flag = 1;
             h.override = 1;
             h.weights = weightTable(0, 0, 1, 1, 0, 1, 200);
         },
         26, "The slice header contains an invalid value: offset 200", nullptr},
        {"AVC deblocking idc 3", false, [](Reader&, HandHeader& h) { h.idc = 3; }, 26,
         "The slice header contains an invalid value: disable_deblocking_filter_idc 3", nullptr},
        {"SVC deblocking idc 6 is taken", true,
         [](Reader&, HandHeader& h)
         {
             h.idc = 6;
             h.svcTail = scanRange;
         },
         0, nullptr,
         [](const Reader& r) { EXPECT_EQ(r.header().disable_deblocking_filter_idc, 6); }},
        {"SVC deblocking idc 7", true, [](Reader&, HandHeader& h) { h.idc = 7; }, 26,
         "The slice header contains an invalid value: disable_deblocking_filter_idc 7", nullptr},
        {"alpha offset 7", false, [](Reader&, HandHeader& h) { h.alpha = 7; }, 26,
         "The slice header contains an invalid value: alpha offset 7", nullptr},
        {"beta offset -7", false, [](Reader&, HandHeader& h) { h.beta = -7; }, 26,
         "The slice header contains an invalid value: beta offset -7", nullptr},
        {"offsets -6 and 6 are taken", false,
         [](Reader&, HandHeader& h)
         {
             h.alpha = -6;
             h.beta = 6;
         },
         0, nullptr,
         [](const Reader& r)
         {
             EXPECT_EQ(r.header().slice_alpha_c0_offset_div2, -6);
             EXPECT_EQ(r.header().slice_beta_offset_div2, 6);
         }},
        {"inter-layer alpha offset -7", true,
         [](Reader& r, HandHeader& h)
         {
             r.sps(0, true).inter_layer_deblocking_filter_control_present_flag = 1;
             r.layer.no_inter_layer_pred_flag = 0;
             // ref_layer_dq_id 0, then idc 0, then the alpha offset that is refused. The SPS flag
             // set above is what puts idc and offsets into the header.
             h.svcTail = [](Bits& b) { b.ue(0).ue(0).se(-7).se(0); };
         },
         26, "The slice header contains an invalid value: alpha offset -7", nullptr},
        {"inter-layer beta offset 7", true,
         [](Reader& r, HandHeader& h)
         {
             r.sps(0, true).inter_layer_deblocking_filter_control_present_flag = 1;
             r.layer.no_inter_layer_pred_flag = 0;
             h.svcTail = [](Bits& b) { b.ue(0).ue(2).se(0).se(7); };
         },
         26, "The slice header contains an invalid value: beta offset 7", nullptr},
        {"picture order count type 0 reads the lsb", false,
         [](Reader& r, HandHeader& h)
         {
             r.sps(0, false).pic_order_cnt_type = 0;
             // Makes the field 2 + 4 = 6 bits wide, which is why the lsb is written with 6 bits.
             // 45 fits below 64.
             r.sps(0, false).log2_max_pic_order_cnt_lsb_minus4 = 2;
             h.afterFrameNum = [](Bits& b) { b.u(6, 45); };
         },
         0, nullptr, [](const Reader& r) { EXPECT_EQ(r.layer.pic_order_cnt_lsb, 45); }},
        {"picture order count type 1 with always-zero deltas reads none", false,
         [](Reader& r, HandHeader& h)
         {
             r.sps(0, false).pic_order_cnt_type = 1;
             r.sps(0, false).delta_pic_order_always_zero_flag = 1;
             r.pps(0).bottom_field_pic_order_in_frame_present_flag = 1;
             // A value that stands behind the place of the deltas. Had the reader taken a delta
             // from the bits, the 3 would not come out here.
             h.qpDelta = 3;
         },
         0, nullptr,
         [](const Reader& r)
         {
             EXPECT_EQ(r.header().slice_qp_delta, 3);
             EXPECT_EQ(r.layer.delta_pic_order_cnt[0], 0);
         }},
    };
    return rows;
}

TEST(H264SliceHeaderReader, HandBuiltHeaders)
{
    for (const HandRow& row : handRows())
    {
        SCOPED_TRACE(row.name);
        std::unique_ptr<Reader> r = handReader(row.svc);
        HandHeader h;
        // The default tail is set before the row's setup, so a row can replace it. A row with
        // inter-layer prediction that reads that far has to.
        if (row.svc && !h.svcTail)
            h.svcTail = scanRange;
        row.setup(*r, h);
        const Bytes rbsp = handBits(h).pack();
        // Starts after the setup and the packing, so the counts below cover the reader's own
        // lines.
        LogCapture log;
        uint32_t bits = 0;
        EXPECT_EQ(r->readRbsp(rbsp, row.svc, &bits), row.status);
        if (row.log)
        {
            // Exactly one line with this text. When it is missing, the failure shows the first
            // line that was logged instead. Rows without a text demand that no DEBUG line appears
            // at all.
            EXPECT_EQ(log.Count(RUX_LOG_DEBUG, row.log), 1u)
                << (log.Messages(RUX_LOG_DEBUG, "").empty()
                        ? std::string("nothing logged")
                        : log.Messages(RUX_LOG_DEBUG, "").front());
        }
        else
            EXPECT_EQ(log.CountLevel(RUX_LOG_DEBUG), 0u);
        if (row.check)
            row.check(*r);
    }
}

// A header that ends at the RBSP's last bit leaves no slice data; one more bit is slice data.
TEST(H264SliceHeaderReader, NoSliceDataAfterTheHeader)
{
    for (bool withData : {false, true})
    {
        std::unique_ptr<Reader> r = handReader(false);
        // Makes frame_num 1 + 4 = 5 bits wide, the bit needed to bring the header to a whole
        // number of bytes.
        r->sps(0, false).log2_max_frame_num_minus4 = 1;
        // 1 + 3 + 1 + 5 + 3 + 3 bits: I slice, frame_num, slice_qp_delta 1, idc 1.
        Bits b;
        b.ue(0).ue(2).ue(0).u(5, 9).se(1).ue(1);
        // Sixteen bits fill two bytes exactly. With any other length the filled-up last byte would
        // count as slice data and the case would be lost.
        ASSERT_EQ(b.size(), 16u);
        if (withData)
            b.trailing();
        LogCapture log;
        uint32_t bits = 0;
        EXPECT_EQ(r->readRbsp(b.pack(), false, &bits), withData ? 0u : 33u);
        // The bit count and the header fields are given even when the status is 33, as the header
        // itself was read in full.
        EXPECT_EQ(bits, 16u);
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                            "Invalid bitstream: no more bits to read after the slice header"),
                  withData ? 0u : 1u);
        EXPECT_EQ(r->header().frame_num, 9);
    }
    // A header cut inside slice_qp_delta ran past its RBSP.
    std::unique_ptr<Reader> r = handReader(false);
    uint32_t bits = 0;
    // The delta starts at bit 9 with four zeros, so its code takes at least 4 + 1 + 4 = 9 bits and
    // ends at bit 18 or later. The 13 bits written fill two bytes, that is 16 bits.
    EXPECT_EQ(r->readRbsp(Bits().ue(0).ue(2).ue(0).u(4, 1).u(4, 0).pack(), false, &bits), 33u);
}

// The first slice after an SPS of the same id but another size reports the change even though
// the entry's address is the same; once the layer is set up for the new size it reads 0.
TEST(H264SliceHeaderReader, SameSpsIdWithAnotherSize)
{
    std::unique_ptr<Reader> r = handReader(false);
    HandHeader h;
    const Bytes rbsp = handBits(h).pack();
    uint32_t bits = 0;
    EXPECT_EQ(r->readRbsp(rbsp, false, &bits), 0u);
    // Changes the entry in place to 21 + 1 = 22 macroblocks. Its address and id stay, so comparing
    // pointers alone would miss the change.
    r->sps(0, false).pic_width_in_mbs_minus1 = 21;
    EXPECT_EQ(r->readRbsp(rbsp, false, &bits), 17u);
    EXPECT_EQ(r->layer.sps, &r->sps(0, false));
    // What a decoder does on status 17, reduced to the width. The same bytes are then read without
    // a change being reported.
    r->layer.mbWidth = 22;
    EXPECT_EQ(r->readRbsp(rbsp, false, &bits), 0u);
    // Another entry of the same size is a change too.
    r->sps(1, false) = r->sps(0, false);
    // PPS 0 now names SPS 1, which has the same content. The status is 17 again, so a different
    // address counts even with equal sizes, and layer.sps follows to the new entry.
    r->pps(0).seq_parameter_set_id = 1;
    EXPECT_EQ(r->readRbsp(rbsp, false, &bits), 17u);
    EXPECT_EQ(r->layer.sps, &r->sps(1, false));
}

// The received mark follows the parameter-set readers: set by a read, gone with a refused read.
TEST(H264SliceHeaderReader, ReceivedMarkFollowsTheReaders)
{
    std::unique_ptr<Written> w = layerOf(false);
    Reader r;
    EXPECT_EQ(r.addSps(w->sps)->received, 1);
    EXPECT_EQ(r.addPps(w->pps)->received, 1);
    // The same PPS cut after its id: the entry is cleared and stays unreceived.
    Bytes cut = Bits().ue(w->pps.pic_parameter_set_id).ue(0).pack();
    RuxBitstream in;
    // A length of one byte holds the two ids and leaves out the rest. Id 3 takes five bits (00100)
    // and the SPS id 0 one.
    RuxBitstreamConstruct(&in, cut.data(), 1);
    RuxH264Pps* entry = nullptr;
    std::vector<RuxH264Pps> list(RUX_H264_MAX_PPS);
    // Set by hand so that the clearing can be seen; a new entry would read 0 anyway. Index 3 is
    // the PPS id from layerOf.
    list[3].received = 1;
    EXPECT_EQ(RuxGetPpsRbsp(&in, list.data(), &entry), 0u);
    // The entry pointer is set even though the read was refused, because the id was read before
    // the data ran out.
    EXPECT_EQ(entry->received, 0);
    // An SPS with field coding is refused and its entry cleared: profile 66, level 30, id 1,
    // frame_num 4 bits, poc type 2, 1 reference, no gaps, 11x9, frame_mbs_only_flag 0.
    std::vector<RuxH264Sps> spsList(RUX_H264_MAX_SPS);
    spsList[1].received = 1;
    Bytes field = Bits()
                      .u(8, 66)
                      .u(8, 0)
                      .u(8, 30)
                      .ue(1)
                      .ue(0)
                      .ue(2)
                      .ue(1)
                      .flag(false)
                      .ue(10)
                      .ue(8)
                      .flag(false)
                      .flag(false)
                      .flag(true)
                      .trailing()
                      .pack();
    RuxBitstream fieldIn;
    RuxBitstreamConstruct(&fieldIn, field.data(), field.size());
    RuxH264Sps* spsEntry = nullptr;
    EXPECT_EQ(RuxGetSpsRbspToTheList(&fieldIn, spsList.data(), &spsEntry, false, nullptr), 0);
    // Checked with ASSERT because the next lines use the pointer, and because the mark was set on
    // entry 1, the id in the bits.
    ASSERT_EQ(spsEntry, &spsList[1]);
    EXPECT_EQ(spsEntry->received, 0);
    RuxH264SpsClear(&spsList[1]);
}

// ---- Outside check: libx264's slice headers and ffmpeg's trace_headers ----

struct TraceElement
{
    uint32_t position;  // bit position in the NAL unit, header byte included
    std::string name;
    uint32_t length;  // bits of the coded element
    int64_t value;
};

// The element lines of every "Slice Header" section, up to the slice data.
std::vector<std::vector<TraceElement>> traceSliceHeaders(const std::string& path)
{
    // Lines without the tag of trace_headers are passed over. A file that cannot be opened gives
    // no sections, which the caller notices by their number.
    std::ifstream in(path);
    std::vector<std::vector<TraceElement>> sections;
    std::string line;
    bool inside = false;
    while (std::getline(in, line))
    {
        const size_t tag = line.find("[trace_headers @ ");
        if (tag == std::string::npos)
            continue;
        const std::string text = line.substr(line.find("] ", tag) + 2);
        const size_t eq = text.rfind(" = ");
        // A line without " = " is a section title. "Slice Header" opens a new section and any
        // other title closes it, so the elements of an SPS or PPS are not collected.
        if (eq == std::string::npos)
        {
            inside = text == "Slice Header";
            if (inside)
                sections.emplace_back();
            continue;
        }
        std::istringstream fields(text);
        TraceElement e{};
        std::string bits;
        fields >> e.position >> e.name >> bits;
        // The alignment bits come before the CABAC data and are no part of the header. Leaving
        // them out keeps the last element as the header's end, which the bit count check relies
        // on.
        if (!inside || e.name == "cabac_alignment_one_bit")
            continue;
        // The trace prints the coded bits as text, so the number of characters is the length of
        // the element.
        e.length = static_cast<uint32_t>(bits.size());
        // Steps over the three characters of " = ". The value is read as signed because offsets
        // and slice_qp_delta can be negative.
        e.value = std::strtoll(text.c_str() + eq + 3, nullptr, 10);
        sections.back().push_back(e);
    }
    return sections;
}

Bytes readFile(const std::string& path)
{
    // A missing file gives an empty vector, and the caller asserts on that.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Our value of one element trace_headers printed; list operations count in `op`. False for an
// element our records do not hold.
bool ourValue(const Reader& r, const RuxH264Pps* ppsBase, const TraceElement& e, int32_t* modOp,
              int32_t* mmcoOp, int64_t* value)
{
    const RuxH264SliceHeader& sh = r.header();
    const RuxH264SQLyrData& l = r.layer;
    // Matches name[i] and name[i][j], the form of the weight table elements; j is 0 for Cb and 1
    // for Cr.
    static const std::regex indexed(R"(([a-z0-9_]+)\[(\d+)\](?:\[(\d+)\])?)");
    std::smatch m;
    if (std::regex_match(e.name, m, indexed))
    {
        const std::string n = m[1];
        const size_t i = std::stoul(m[2]);
        const size_t j = m[3].matched ? std::stoul(m[3]) : 0;
        if (i >= RUX_H264_MAX_REF_IDX || j > 1)
            return false;
        const std::map<std::string, int64_t> v = {
            {"luma_weight_l0_flag", sh.luma_weight_l0_flag[i]},
            {"luma_weight_l0", sh.luma_weight_l0[i]},
            {"luma_offset_l0", sh.luma_offset_l0[i]},
            {"chroma_weight_l0_flag", sh.chroma_weight_l0_flag[i]},
            {"chroma_weight_l0", sh.chroma_weight_l0[i][j]},
            {"chroma_offset_l0", sh.chroma_offset_l0[i][j]},
        };
        const auto it = v.find(n);
        if (it == v.end())
            return false;
        *value = it->second;
        return true;
    }
    // The counters start at -1 in the caller, and each operation element moves its own forward.
    // Operands printed after it keep the index: idc, abs_diff, idc gives 0, 0, 1.
    if (e.name == "modification_of_pic_nums_idc")
        ++*modOp;
    if (e.name == "memory_management_control_operation")
        ++*mmcoOp;
    // Before the first operation the counter is -1, and 0 is used instead. The map below reads
    // both lists at k and q for any element name, so both must be valid even when neither is
    // wanted.
    const size_t k = static_cast<size_t>(*modOp < 0 ? 0 : *modOp);
    const size_t q = static_cast<size_t>(*mmcoOp < 0 ? 0 : *mmcoOp);
    if (k >= RUX_H264_MAX_MMCO || q >= RUX_H264_MAX_MMCO)
        return false;
    const RuxH264RefCtrl& c = l.refCtrl;
    // Built anew on each call, since the values belong to the slice just read. The PPS id is
    // worked out from the entry's place in the list, so ppsBase must be the start of the list that
    // l.pps points into.
    const std::map<std::string, int64_t> v = {
        {"forbidden_zero_bit", 0},
        {"nal_ref_idc", l.nal_ref_idc},
        {"nal_unit_type", l.nal_unit_type},
        {"first_mb_in_slice", sh.first_mb_in_slice},
        {"pic_parameter_set_id", l.pps - ppsBase},
        {"frame_num", sh.frame_num},
        {"idr_pic_id", l.idr_pic_id},
        {"pic_order_cnt_lsb", l.pic_order_cnt_lsb},
        {"delta_pic_order_cnt_bottom", l.delta_pic_order_cnt_bottom},
        {"num_ref_idx_active_override_flag", sh.num_ref_idx_active_override_flag},
        {"num_ref_idx_l0_active_minus1", sh.num_ref_idx_l0_active_minus1},
        {"ref_pic_list_modification_flag_l0", c.ref_pic_list_modification_flag_l0},
        {"modification_of_pic_nums_idc", c.modification_of_pic_nums_idc[k]},
        {"abs_diff_pic_num_minus1", c.abs_diff_pic_num_minus1[k]},
        {"long_term_pic_num", c.long_term_pic_num[k]},
        {"luma_log2_weight_denom", sh.luma_log2_weight_denom},
        {"chroma_log2_weight_denom", sh.chroma_log2_weight_denom},
        {"no_output_of_prior_pics_flag", c.no_output_of_prior_pics_flag},
        {"long_term_reference_flag", c.long_term_reference_flag},
        {"adaptive_ref_pic_marking_mode_flag", c.adaptive_ref_pic_marking_mode_flag},
        {"memory_management_control_operation", c.memory_management_control_operation[q]},
        {"difference_of_pic_nums_minus1", c.difference_of_pic_nums_minus1[q]},
        {"long_term_frame_idx", c.long_term_frame_idx[q]},
        {"max_long_term_frame_idx_plus1", c.max_long_term_frame_idx_plus1[q]},
        {"cabac_init_idc", sh.cabac_init_idc},
        {"slice_qp_delta", sh.slice_qp_delta},
        {"disable_deblocking_filter_idc", sh.disable_deblocking_filter_idc},
        {"slice_alpha_c0_offset_div2", sh.slice_alpha_c0_offset_div2},
        {"slice_beta_offset_div2", sh.slice_beta_offset_div2},
    };
    // Our record holds 2 where the trace says 7, so 5 is put back when the trace has the higher
    // form. The comparison thus covers the type, not which form was coded.
    if (e.name == "slice_type")
    {
        // Held without the all-slices-alike form 5..9.
        *value = sh.slice_type + (e.value > 4 ? 5 : 0);
        return true;
    }
    const auto it = v.find(e.name);
    if (it == v.end())
        return false;
    *value = it->second;
    return true;
}

TEST(H264SliceHeaderOracle, Libx264SliceHeadersAsTraceHeadersPrintsThem)
{
    for (const char* name : {"weighted", "cavlc"})
    {
        SCOPED_TRACE(name);
        const std::string base = RuxTestPath(RUX_H264_SLICE_STREAM_DIR) + "/" + name;
        Bytes stream = readFile(base + ".264");
        const std::vector<std::vector<TraceElement>> sections = traceSliceHeaders(base + ".trace");
        ASSERT_FALSE(stream.empty()) << "no stream " << base << ".264: the fixture makes it";
        // Fixed numbers of slices, so a trace cut short or read wrongly cannot pass by comparing
        // less.
        ASSERT_EQ(sections.size(), std::string(name) == "weighted" ? 12u : 18u);

        Reader r;
        // The size is set but sps is still null, so the first slice reports a changed SPS. Status
        // 17 is therefore accepted below next to 0.
        r.layer.mbWidth = 11;
        r.layer.mbHeight = 9;
        r.layer.numMbs = 99;
        RuxBitstream in;
        RuxBitstreamConstruct(&in, stream.data(), stream.size());
        // As large as the whole stream, which is enough for any NAL unit in it, as unpacking
        // removes bytes and adds none.
        Bytes rbsp(stream.size());
        size_t slices = 0;
        size_t compared = 0;
        for (bool more = true; more;)
        {
            RuxBitstream out;
            RuxBitstreamConstruct(&out, rbsp.data(), rbsp.size());
            uint8_t refIdc = 0;
            uint8_t type = 0;
            ASSERT_EQ(RuxGetNalUnitRbsp(&in, &out, &refIdc, &type, &more, true), 0u);
            const Bytes unit(rbsp.begin(), rbsp.begin() + static_cast<long>(out.length));
            RuxBitstream body;
            Bytes bodyBytes = unit;
            RuxBitstreamConstruct(&body, bodyBytes.data(), bodyBytes.size());
            if (type == 7)
            {
                RuxH264Sps* entry = nullptr;
                // The address of entry 0 stands for the list; the reader chooses the entry by the
                // id it reads. Parameter sets are taken in stream order, so they are in place
                // before the slices that use them.
                ASSERT_GT(RuxGetSpsRbspToTheList(&body, &r.sps(0, false), &entry, false, nullptr),
                          0);
            }
            if (type == 8)
            {
                RuxH264Pps* entry = nullptr;
                ASSERT_GT(RuxGetPpsRbsp(&body, &r.pps(0), &entry), 0u);
            }
            // Other unit types carry no slice header. The continue goes to the loop's test of
            // more, so the stream still ends properly on such a unit.
            if (type != 1 && type != 5)
                continue;
            ASSERT_LT(slices, sections.size());
            SCOPED_TRACE("slice " + std::to_string(slices));
            // RuxGetNalUnitRbsp gives the payload without its header byte, and readUnit expects
            // one. It is put together again from both fields: nal_ref_idc 3 and type 5 give 0x65.
            Bytes withHeader(1, static_cast<uint8_t>((refIdc << 5) | type));
            withHeader.insert(withHeader.end(), unit.begin(), unit.end());
            uint32_t headerBits = 0;
            const uint32_t status = r.readUnit(withHeader, false, &headerBits);
            EXPECT_TRUE(status == 0 || status == 17) << status;
            const std::vector<TraceElement>& elements = sections[slices++];
            // Started anew for each slice, because the operation lists begin again at entry 0.
            int32_t modOp = -1;
            int32_t mmcoOp = -1;
            for (const TraceElement& e : elements)
            {
                int64_t ours = 0;
                if (!ourValue(r, &r.pps(0), e, &modOp, &mmcoOp, &ours))
                {
                    // Counted as a failure and not passed over, so an element that the map does
                    // not know is noticed.
                    ADD_FAILURE() << "an element our records do not hold: " << e.name;
                    continue;
                }
                EXPECT_EQ(ours, e.value) << e.name;
                ++compared;
            }
            // Needed before back() below, which must not be called on an empty vector.
            ASSERT_FALSE(elements.empty());
            // The trace counts bits from the NAL header byte, the reader from first_mb_in_slice,
            // hence the 8. The end of the last element must be where our reader stopped.
            EXPECT_EQ(headerBits + 8, elements.back().position + elements.back().length);
        }
        EXPECT_EQ(slices, sections.size());
        // A lower bound of ten elements per slice on average, so the test cannot pass on a trace
        // that yields almost nothing to compare.
        EXPECT_GE(compared, 10 * slices);
    }
}

}  // namespace
