/*
 * Checks the H.264 sequence parameter set reader and writer, and the SVC VUI entry record, against
 * bit strings built independently of the code under test. A test fills a syntax description, turns
 * it into bits, and either parses them and compares the status, the bit count and the stored
 * fields, or compares them with the bytes the writer produced. The description's defaults form a
 * valid CIF Baseline set, so a test changes just the elements it is about. Reader tests that
 * allocate use a counting heap and must clear the parsed set before the heap is checked for live
 * blocks and bad frees.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "RuxH264HighLevel.h"
#include "RuxH264TestBits.h"
#include "RuxLogCapture.h"
#include "RuxOs.h"
#include "RuxTestAllocator.h"
#include "RuxUtils.h"

namespace
{
// Brings up the utility and OS layers once around the whole run. The OS layer starts second and
// stops first, so it has the utility layer beneath it for its whole life.
class LogEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // A failed assertion here is a fatal failure in the environment's set-up, so the tests do
        // not run on half-initialized layers.
        ASSERT_TRUE(RuxUtilsInitialize());
        ASSERT_TRUE(RuxOsInitialize());
    }
    void TearDown() override
    {
        RuxOsUninitialize();
        RuxUtilsUninitialize();
    }
};
// Registration has to happen before RUN_ALL_TESTS, and a namespace-scope initializer runs before
// main gets there. The comma expression drops the returned pointer and yields true to initialize
// the constant. GoogleTest owns the environment object and deletes it.
const bool g_environment = (::testing::AddGlobalTestEnvironment(new LogEnvironment), true);

using Bytes = std::vector<uint8_t>;
using rux::h264test::Bits;
using rux::h264test::GuardedBytes;

// The syntax of seq_parameter_set_data and subset_seq_parameter_set_rbsp (ITU-T H.264 7.3.2.1.1,
// 7.3.2.1.3, G.7.3.2.1.4), written element by element with the test's own bit builder.
struct SpsSyntax
{
    // The defaults are shared by reader and writer tests. Besides being accepted by the reader,
    // they match what the writer emits for a 352x288 Baseline layer apart from level and gaps, so
    // changing one here also changes the expected bytes of the writer tests.
    uint32_t profile = 66, constraints = 0xE0, level = 30, id = 0;
    uint32_t chromaFormat = 1, lumaDepth = 0, chromaDepth = 0, bypass = 0, scaling = 0;
    uint32_t log2MaxFrameNum = 4, pocType = 2, log2MaxPocLsb = 0;
    uint32_t deltaAlwaysZero = 0;
    int32_t offsetNonRef = 0, offsetTopBottom = 0;
    std::vector<int32_t> refFrameOffsets;
    // Sizes are held as coded, minus one: 21 and 17 stand for 22 x 18 macroblocks, that is 352x288
    // luma samples.
    uint32_t maxRefFrames = 1, gaps = 0, widthMbs1 = 21, heightMbs1 = 17, frameMbsOnly = 1;
    uint32_t direct8x8 = 1, crop = 0, cropL = 0, cropR = 0, cropT = 0, cropB = 0;
    // The callback writes the VUI body, and its presence is the flag: an empty function gives flag
    // 0 and no body, so the two cannot disagree.
    std::function<void(Bits&)> vui;  // absent: vui_parameters_present_flag 0
    // subset only
    uint32_t interLayerDeblock = 1, ess = 0, phaseX = 1, phaseY = 1, refPhaseX = 1, refPhaseY = 1;
    int32_t scaledL = 0, scaledT = 0, scaledR = 0, scaledB = 0;
    uint32_t tcoeff = 0, adaptiveTcoeff = 0, headerRestriction = 0;
    std::function<void(Bits&)> svcVui;  // absent: svc_vui_parameters_present_flag 0
    uint32_t ext2 = 0;
};

// Tells whether the profile carries the chroma format, bit depth, bypass and scaling elements. The
// builder must agree with the reader here, because one element too many or too few shifts
// everything after it. Profile 83 is in the list, so the subset rows that use it carry the block,
// while 66 and 77 do not.
bool hasChroma(uint32_t p)
{
    for (uint32_t q : {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135})
        if (p == q)
            return true;
    return false;
}

// Emits the elements in bitstream order, with conditional ones written under the same conditions a
// parser uses. With subset set, the SVC part follows the VUI directly, before the trailing bits,
// so a reader that miscounts the VUI also misreads the SVC fields.
Bits spsBits(const SpsSyntax& s, bool subset)
{
    Bits b;
    b.u(8, s.profile).u(8, s.constraints).u(8, s.level).ue(s.id);
    // Two choices are not written out in full: chroma format 3 gets no separate_colour_plane_flag,
    // and scaling 1 gets no lists. The rows that use them expect refusals 2 and 6, so they suit
    // tests of refusal, not of a successful read.
    if (hasChroma(s.profile))
        b.ue(s.chromaFormat).ue(s.lumaDepth).ue(s.chromaDepth).u(1, s.bypass).u(1, s.scaling);
    b.ue(s.log2MaxFrameNum).ue(s.pocType);
    // Types other than 0 and 1 add nothing here. That lets the row with type 5 go straight on to
    // max_num_ref_frames, just as type 2 does.
    if (s.pocType == 0)
        b.ue(s.log2MaxPocLsb);
    else if (s.pocType == 1)
    {
        b.u(1, s.deltaAlwaysZero)
            .se(s.offsetNonRef)
            .se(s.offsetTopBottom)
            .ue(s.refFrameOffsets.size());
        for (int32_t o : s.refFrameOffsets) b.se(o);
    }
    b.ue(s.maxRefFrames).u(1, s.gaps).ue(s.widthMbs1).ue(s.heightMbs1).u(1, s.frameMbsOnly);
    if (!s.frameMbsOnly)
        b.u(1, 0);  // mb_adaptive_frame_field_flag
    b.u(1, s.direct8x8).u(1, s.crop);
    if (s.crop)
        b.ue(s.cropL).ue(s.cropR).ue(s.cropT).ue(s.cropB);
    b.flag(static_cast<bool>(s.vui));
    if (s.vui)
        s.vui(b);
    if (subset)
    {
        // The two chroma phases are written unconditionally, which fits chroma format 1, the one
        // the subset rows use. Another format would need its own conditions here.
        b.u(1, s.interLayerDeblock).u(2, s.ess).u(1, s.phaseX).u(2, s.phaseY);
        // Reference phases and the four scaled offsets belong to value 1 alone; for value 2 the
        // builder goes directly to the tcoeff flag.
        if (s.ess == 1)
            b.u(1, s.refPhaseX)
                .u(2, s.refPhaseY)
                .se(s.scaledL)
                .se(s.scaledT)
                .se(s.scaledR)
                .se(s.scaledB);
        b.u(1, s.tcoeff);
        if (s.tcoeff)
            b.u(1, s.adaptiveTcoeff);
        b.u(1, s.headerRestriction).flag(static_cast<bool>(s.svcVui));
        if (s.svcVui)
            s.svcVui(b);
        b.u(1, s.ext2);
    }
    return b.trailing();
}

// E.1.2 with one CPB entry.
void hrdBits(Bits& b, uint32_t bitRate, uint32_t cpbSize)
{
    // The leading 0 is the entry count minus one, then come the rate and size scales 2 and 3. With
    // bitRate 1999 and cpbSize 3999 this means 2000 * 2^(6+2) = 512000 bit/s and 4000 * 2^(4+3) =
    // 512000 bits. The single 1 is cbr_flag, the three 23s are delay lengths minus one, and 24 is
    // time_offset_length.
    b.ue(0).u(4, 2).u(4, 3).ue(bitRate).ue(cpbSize).u(1, 1).u(5, 23).u(5, 23).u(5, 23).u(5, 24);
}

// Pairs the reader's status, where 0 means accepted, with the number of bits it reported. The
// count is compared just for accepted sets.
struct Read
{
    uint32_t status;
    uint32_t bits = 0;
};

// Parses a private copy of the bits that dies on return, so a later check can rely on sps and the
// returned numbers but on nothing that points into the input. Entries allocated during the read
// stay with sps, and the caller has to release them with RuxH264SpsClear.
Read readSps(const Bits& bits, bool subset, RuxH264Sps* sps, RuxAllocator* allocator)
{
    GuardedBytes rbsp(bits.pack());
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, rbsp.data(), rbsp.size());
    Read r{};
    r.status = RuxGetSpsRbsp(&bs, sps, subset, &r.bits, allocator);
    return r;
}

// Each row edits the default syntax, and the edited set is built and read with the same subset
// choice. Checks run on refused sets too, which shows what was stored before the refusal.
TEST(H264SpsReader, Table)
{
    using Check = std::function<void(const RuxH264Sps&)>;
    // Rows without field checks still need a callable, since the loop calls check unconditionally
    // and an empty std::function would throw.
    const Check none = [](const RuxH264Sps&) {};
    const struct
    {
        const char* name;
        std::function<void(SpsSyntax&)> set;
        bool subset;
        uint32_t status;
        Check check;
    } rows[] = {
        {"Baseline without the chroma block", [](SpsSyntax&) {}, false, 0,
         [](const RuxH264Sps& s)
         {
             EXPECT_EQ(s.profile_idc, 66);
             EXPECT_EQ(s.level_idc, 30);
             EXPECT_EQ(s.pic_width_in_mbs_minus1, 21);
             EXPECT_EQ(s.vui_parameters_present_flag, 0);
             EXPECT_EQ(s.vui.aspect_ratio_info_present_flag, 0);
         }},
        {"High with 4:2:0 and 8 bits", [](SpsSyntax& s) { s.profile = 100; }, false, 0, none},
        {"High with 4:4:4",
         [](SpsSyntax& s)
         {
             s.profile = 100;
             s.chromaFormat = 3;
         },
         false, 2, none},
        {"High 10 reads the chroma block and refuses 10 bits",
         [](SpsSyntax& s)
         {
             s.profile = 110;
             // Both depths are out of range, yet the expected status is 3, the luma one. The later
             // row with just the chroma depth set gets 4, so luma is judged first.
             s.lumaDepth = 2;
             s.chromaDepth = 2;
         },
         false, 3, none},
        {"High 4:2:2 refused for its chroma format",
         [](SpsSyntax& s)
         {
             s.profile = 122;
             s.chromaFormat = 2;
         },
         false, 2, none},
        {"High 4:4:4 Predictive with 4:2:0 read in full", [](SpsSyntax& s) { s.profile = 244; },
         false, 0, none},
        {"chroma bit depth",
         [](SpsSyntax& s)
         {
             s.profile = 100;
             s.chromaDepth = 1;
         },
         false, 4, none},
        {"transform bypass",
         [](SpsSyntax& s)
         {
             s.profile = 100;
             s.bypass = 1;
         },
         false, 5, none},
        {"scaling matrix",
         [](SpsSyntax& s)
         {
             s.profile = 100;
             s.scaling = 1;
         },
         false, 6, none},
        {"log2_max_frame_num_minus4 12 kept", [](SpsSyntax& s) { s.log2MaxFrameNum = 12; }, false,
         0, [](const RuxH264Sps& s) { EXPECT_EQ(s.log2_max_frame_num_minus4, 12); }},
        {"log2_max_frame_num_minus4 13", [](SpsSyntax& s) { s.log2MaxFrameNum = 13; }, false, 7,
         none},
        {"POC type 0 with lsb 12",
         [](SpsSyntax& s)
         {
             s.pocType = 0;
             // 12 is the largest accepted value and means a 16-bit lsb (12 + 4). The next row
             // steps one past it.
             s.log2MaxPocLsb = 12;
         },
         false, 0, [](const RuxH264Sps& s) { EXPECT_EQ(s.log2_max_pic_order_cnt_lsb_minus4, 12); }},
        {"POC type 0 with lsb 13 is no 32-bit read",
         [](SpsSyntax& s)
         {
             s.pocType = 0;
             // Status 12 is not specific to this element: cropping that leaves no picture and a
             // failed entry allocation report the same number.
             s.log2MaxPocLsb = 13;
         },
         false, 12, none},
        {"POC type 1 with three offsets",
         [](SpsSyntax& s)
         {
             s.pocType = 1;
             s.deltaAlwaysZero = 1;
             s.offsetNonRef = -5;
             s.offsetTopBottom = 7;
             // -100000 does not fit in 16 bits, so a field or Exp-Golomb read that is too narrow
             // shows up here. The neighbours 3 and 0 show that the large code does not disturb
             // what follows it.
             s.refFrameOffsets = {3, -100000, 0};
         },
         false, 0,
         [](const RuxH264Sps& s)
         {
             EXPECT_EQ(s.pic_order_cnt_type, 1);
             EXPECT_EQ(s.delta_pic_order_always_zero_flag, 1);
             EXPECT_EQ(s.offset_for_non_ref_pic, -5);
             EXPECT_EQ(s.offset_for_top_to_bottom_field, 7);
             EXPECT_EQ(s.num_ref_frames_in_pic_order_cnt_cycle, 3);
             EXPECT_EQ(s.offset_for_ref_frame[0], 3);
             EXPECT_EQ(s.offset_for_ref_frame[1], -100000);
             EXPECT_EQ(s.offset_for_ref_frame[2], 0);
             EXPECT_EQ(s.max_num_ref_frames, 1);
         }},
        {"POC type 5 stored", [](SpsSyntax& s) { s.pocType = 5; }, false, 0,
         [](const RuxH264Sps& s)
         {
             EXPECT_EQ(s.pic_order_cnt_type, 5);
             // The default value 1 directly follows the type in the bits, so finding it proves
             // that the reader consumed nothing extra for type 5.
             EXPECT_EQ(s.max_num_ref_frames, 1);
         }},
        {"field coding refused after the sizes",
         [](SpsSyntax& s)
         {
             s.frameMbsOnly = 0;
             // Sizes unlike the defaults show that the stored values come from this set, and that
             // they are in place although the set is then refused with 8.
             s.widthMbs1 = 44;
             s.heightMbs1 = 35;
         },
         false, 8,
         [](const RuxH264Sps& s)
         {
             EXPECT_EQ(s.pic_width_in_mbs_minus1, 44);
             EXPECT_EQ(s.pic_height_in_map_units_minus1, 35);
         }},
        {"cropping that leaves no picture",
         [](SpsSyntax& s)
         {
             s.crop = 1;
             // One unit is two luma samples in 4:2:0, so 100 + 76 = 176 units take away all 352
             // columns. The sum has to be judged, as neither offset is too large by itself.
             s.cropL = 100;
             s.cropR = 76;
         },
         false, 12, none},
        {"cropping that leaves one row",
         [](SpsSyntax& s)
         {
             s.crop = 1;
             // The height of 288 is 144 units. Cropping 143 leaves one unit, two luma rows, which
             // is still a picture and must be accepted.
             s.cropT = 143;
         },
         false, 0, [](const RuxH264Sps& s) { EXPECT_EQ(s.frame_crop_top_offset, 143); }},
        {"VUI with Extended_SAR and HRD",
         [](SpsSyntax& s)
         {
             s.vui = [](Bits& b)
             {
                 // Only aspect_ratio_idc 255 is followed by an explicit width and height. The next
                 // row uses 1, writes no sizes, and expects sar_width to stay 0.
                 b.u(1, 1).u(8, 255).u(16, 5).u(16, 7);      // aspect
                 b.u(1, 0).u(1, 1).u(3, 5).u(1, 0).u(1, 0);  // overscan, signal type
                 b.u(1, 1).ue(1).ue(2);                      // chroma location
                 b.u(1, 1).u(32, 1).u(32, 60).u(1, 0);       // timing
                 b.u(1, 1);                                  // NAL HRD
                 hrdBits(b, 1999, 3999);
                 // The low delay flag is present because the NAL HRD flag above is 1. Rows with
                 // both HRD flags 0 leave it out, and writing it there would shift the flags
                 // behind it.
                 b.u(1, 0).u(1, 0).u(1, 0).u(1, 0);  // VCL, low delay, pic_struct, restriction
             };
         },
         false, 0,
         [](const RuxH264Sps& s)
         {
             EXPECT_EQ(s.vui_parameters_present_flag, 0);  // the reader leaves it to the encoder
             EXPECT_EQ(s.vui.aspect_ratio_idc, 255);
             EXPECT_EQ(s.vui.sar_width, 5);
             EXPECT_EQ(s.vui.sar_height, 7);
             EXPECT_EQ(s.vui.video_format, 5);
             EXPECT_EQ(s.vui.chroma_sample_loc_type_bottom_field, 2);
             EXPECT_EQ(s.vui.time_scale, 60u);
             EXPECT_EQ(s.vui.nal_hrd_parameters_present_flag, 1);
             EXPECT_EQ(s.vui.nalHrd.bit_rate_value_minus1[0], 1999u);
             EXPECT_EQ(s.vui.nalHrd.cpb_size_value_minus1[0], 3999u);
             EXPECT_EQ(s.vui.nalHrd.cbr_flag[0], 1);
             EXPECT_EQ(s.vui.nalHrd.time_offset_length, 24);
             EXPECT_EQ(s.vui.low_delay_hrd_flag, 0);
         }},
        {"VUI with aspect 1 keeps the sar 0",
         [](SpsSyntax& s)
         {
             s.vui = [](Bits& b)
             { b.u(1, 1).u(8, 1).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0); };
         },
         false, 0,
         [](const RuxH264Sps& s)
         {
             EXPECT_EQ(s.vui.aspect_ratio_idc, 1);
             EXPECT_EQ(s.vui.sar_width, 0);
         }},
        {"VUI with bitstream_restriction, then the SVC part at the right place",
         [](SpsSyntax& s)
         {
             s.profile = 83;
             s.vui = [](Bits& b)
             {
                 b.u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0);
                 // Six Exp-Golomb codes of different lengths end the VUI, so an error in any
                 // length would move the SVC flags. slice_header_restriction_flag is set to 1,
                 // against its default 0, to make such a shift visible.
                 b.u(1, 1).u(1, 1).ue(2).ue(1).ue(16).ue(15).ue(0).ue(4);
             };
             s.interLayerDeblock = 1;
             s.headerRestriction = 1;
         },
         true, 0,
         [](const RuxH264Sps& s)
         {
             EXPECT_EQ(s.vui.bitstream_restriction_flag, 1);
             EXPECT_EQ(s.vui.max_bits_per_mb_denom, 1);
             EXPECT_EQ(s.vui.log2_max_mv_length_vertical, 15);
             EXPECT_EQ(s.vui.max_dec_frame_buffering, 4);
             EXPECT_EQ(s.inter_layer_deblocking_filter_control_present_flag, 1);
             EXPECT_EQ(s.slice_header_restriction_flag, 1);
         }},
        {"subset with profile 77", [](SpsSyntax& s) { s.profile = 77; }, true, 9, none},
        {"subset with extended spatial scalability 1 and a right offset",
         [](SpsSyntax& s)
         {
             s.profile = 83;
             s.ess = 1;
             // A right offset is accepted with value 1 as long as the reference phases equal the
             // layer's own. The rows below change the top offset or a reference phase instead and
             // get 10.
             s.scaledR = -4;
         },
         true, 0,
         [](const RuxH264Sps& s)
         {
             EXPECT_EQ(s.extended_spatial_scalability, 1);
             EXPECT_EQ(s.seq_scaled_ref_layer_right_offset, -4);
             EXPECT_EQ(s.seq_ref_layer_chroma_phase_y_plus1, 1);
         }},
        {"subset with a top offset",
         [](SpsSyntax& s)
         {
             s.profile = 83;
             s.ess = 1;
             s.scaledT = 2;
         },
         true, 10, none},
        {"subset with other reference phases",
         [](SpsSyntax& s)
         {
             s.profile = 83;
             s.ess = 1;
             s.refPhaseY = 0;
         },
         true, 10, none},
        {"subset with extended spatial scalability 2",
         [](SpsSyntax& s)
         {
             s.profile = 83;
             s.ess = 2;
         },
         true, 10, none},
        {"subset with additional_extension2_flag",
         [](SpsSyntax& s)
         {
             s.profile = 83;
             s.ext2 = 1;
         },
         true, 11, none},
        {"subset with an SVC VUI extension of three entries",
         [](SpsSyntax& s)
         {
             s.profile = 83;
             s.svcVui = [](Bits& b)
             {
                 // The count is coded minus one, so 2 announces the three entries of the loop.
                 // Entry 1 alone carries an HRD, which makes it longer than its neighbours: entry
                 // 2 reads back as dependency 2, temporal 4 and time scale 30000 * 3 = 90000 only
                 // if the HRD and its low delay flag were consumed exactly.
                 b.ue(2);
                 for (uint32_t i = 0; i < 3; ++i)
                 {
                     b.u(3, i)
                         .u(4, 0)
                         .u(3, 2 * i)
                         .u(1, 1)
                         .u(32, 1001)
                         .u(32, 30000 * (i + 1))
                         .u(1, 1);
                     b.u(1, i == 1 ? 1 : 0);
                     if (i == 1)
                         hrdBits(b, 500, 700);
                     b.u(1, 0);
                     if (i == 1)
                         b.u(1, 1);
                     b.u(1, 0);
                 }
             };
         },
         true, 0,
         [](const RuxH264Sps& s)
         {
             // These two stop the check before it indexes the array if the count or capacity is
             // wrong. They return from this lambda alone, so the loop still clears the set and
             // checks the heap.
             ASSERT_EQ(s.svcVuiExt.vui_ext_num_entries_minus1, 2);
             ASSERT_GE(s.svcVuiExt.capacity, 3);
             EXPECT_EQ(s.svc_vui_parameters_present_flag, 0);
             EXPECT_EQ(s.svcVuiExt.entries[2].vui_ext_dependency_id, 2);
             EXPECT_EQ(s.svcVuiExt.entries[2].vui_ext_temporal_id, 4);
             EXPECT_EQ(s.svcVuiExt.entries[2].vui_ext_time_scale, 90000u);
             EXPECT_EQ(s.svcVuiExt.entries[1].nalHrd.cpb_size_value_minus1[0], 700u);
             EXPECT_EQ(s.svcVuiExt.entries[1].vui_ext_low_delay_hrd_flag, 1);
         }},
        {"id 31 kept", [](SpsSyntax& s) { s.id = 31; }, false, 0,
         [](const RuxH264Sps& s) { EXPECT_EQ(s.seq_parameter_set_id, 31); }},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        SpsSyntax syntax;
        row.set(syntax);
        const Bits bits = spsBits(syntax, row.subset);
        RuxTestAllocator heap;
        RuxH264Sps sps{};
        const Read r = readSps(bits, row.subset, &sps, heap.get());
        EXPECT_EQ(r.status, row.status) << RuxH264GetSpsStatusString(r.status);
        if (r.status == 0)
        {
            // Size is taken after the trailing bits were appended, so the reader has to count
            // those as well.
            EXPECT_EQ(r.bits, bits.size());
        }
        // Must come before the clear, which releases the entry array that one of the checks reads.
        row.check(sps);
        // Refused sets are cleared too, since a refusal can come after the entries were allocated.
        RuxH264SpsClear(&sps);
        EXPECT_EQ(heap.liveBlocks(), 0u);
        EXPECT_EQ(heap.badFrees(), 0u);
    }
}

// An id of 32 is one past the last of the 32 slots, so it must be rejected before anything is
// stored. The non-zero level and width make a clearing of the record as visible as an overwrite.
TEST(H264SpsReader, IdAboveThirtyOneLeavesTheSlotUntouched)
{
    SpsSyntax syntax;
    syntax.id = 32;
    RuxH264Sps sps{};
    sps.level_idc = 77;
    sps.pic_width_in_mbs_minus1 = 9;
    const RuxH264Sps before = sps;
    EXPECT_EQ(readSps(spsBits(syntax, false), false, &sps, nullptr).status, 1u);
    EXPECT_EQ(0, std::memcmp(&sps, &before, sizeof(sps)));

    // Through the list: -1, "Invalid SPS ID", and the out-parameter untouched.
    LogCapture log;
    const Bytes bytes = spsBits(syntax, false).pack();
    Bytes copy(bytes);
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, copy.data(), copy.size());
    std::vector<RuxH264Sps> list(32);
    RuxH264Sps* entry = nullptr;
    // The list function answers -1 for an id that names no slot, as opposed to 0 for a set refused
    // for another reason and a positive bit count for success.
    EXPECT_EQ(RuxGetSpsRbspToTheList(&bs, list.data(), &entry, false, nullptr), -1);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Invalid SPS ID"), 1u);
}

// The subset SPS with an SVC VUI extension, read twice into one slot of the list and once refused:
// the entry array is given back each time, and an allocation failure refuses the set with 12.
TEST(H264SpsReader, SvcVuiEntriesComeFromTheListsAllocator)
{
    SpsSyntax syntax;
    syntax.profile = 83;
    syntax.id = 3;
    syntax.svcVui = [](Bits& b)
    {
        b.ue(1);
        for (int i = 0; i < 2; ++i) b.u(3, 0).u(4, 0).u(3, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0);
    };
    const Bytes good = spsBits(syntax, true).pack();
    // additional_extension2_flag comes after the SVC VUI entries, so this set is refused when its
    // entries have already been read, and the refusal has to give the array back.
    syntax.ext2 = 1;
    const Bytes refused = spsBits(syntax, true).pack();

    // Reads the bytes into the slot named by the id in them, here slot 3, and passes on the list
    // function's result. The byte copy is gone when it returns.
    auto place = [](const Bytes& bytes, std::vector<RuxH264Sps>& list, RuxAllocator* heap)
    {
        Bytes copy(bytes);
        RuxBitstream bs;
        RuxBitstreamConstruct(&bs, copy.data(), copy.size());
        RuxH264Sps* entry = nullptr;
        return RuxGetSpsRbspToTheList(&bs, list.data(), &entry, true, heap);
    };
    {
        RuxTestAllocator heap;
        std::vector<RuxH264Sps> list(32);
        LogCapture log;
        EXPECT_GT(place(good, list, heap.get()), 0);
        EXPECT_EQ(heap.liveBlocks(), 1u);
        // Reading the same id again must release the slot's earlier array: the live count stays at
        // 1 instead of growing to 2.
        EXPECT_GT(place(good, list, heap.get()), 0);
        EXPECT_EQ(heap.liveBlocks(), 1u);
        EXPECT_EQ(list[3].svcVuiExt.vui_ext_num_entries_minus1, 1);
        EXPECT_EQ(place(refused, list, heap.get()), 0);
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Unsupported additional_extension_2"), 1u);
        EXPECT_EQ(list[3].profile_idc, 0);  // the refused slot is cleared
        EXPECT_EQ(heap.liveBlocks(), 0u);
        EXPECT_EQ(heap.badFrees(), 0u);
    }
    // Moves the injected failure one allocation further each round, until a read succeeds because
    // it no longer meets the failure. Leak checks come before the exit test, so they cover the
    // successful round too.
    for (long k = 1;; ++k)
    {
        RuxTestAllocator heap;
        std::vector<RuxH264Sps> list(32);
        heap.failOnce(k);
        const int32_t bits = place(good, list, heap.get());
        for (RuxH264Sps& sps : list) RuxH264SpsClear(&sps);
        EXPECT_EQ(heap.liveBlocks(), 0u);
        EXPECT_EQ(heap.badFrees(), 0u);
        if (bits > 0)
            break;
        EXPECT_EQ(bits, 0) << k;
        RuxH264Sps sps{};
        Bytes copy(good);
        RuxBitstream bs;
        RuxBitstreamConstruct(&bs, copy.data(), copy.size());
        heap.failOnce(1);
        uint32_t count = 0;
        // The list function folds refusals into 0, so the reader is called directly, with its
        // first allocation failing, to see the status itself.
        EXPECT_EQ(RuxGetSpsRbsp(&bs, &sps, true, &count, heap.get()), 12u);
        RuxH264SpsClear(&sps);
    }
}

// Compares the level and cropping chosen for a layer with fixed rows. In macroblocks per second,
// 352x288 at 30 is 22 * 18 * 30 = 11880 and expects level 13; half the rate expects 12, and the
// same picture with cabac set expects 22.
TEST(H264SpsWriter, LayerLevelsAndCropping)
{
    const struct
    {
        uint32_t w, h, wm, hm;
        bool cabac;
        uint32_t fps;
        uint8_t level;
        uint8_t crop;
        uint16_t right, bottom;
    } rows[] = {
        {352, 288, 22, 18, false, 30, 13, 0, 0, 0},    {352, 288, 22, 18, false, 15, 12, 0, 0, 0},
        {352, 288, 22, 18, true, 30, 22, 0, 0, 0},     {176, 144, 11, 9, false, 60, 12, 0, 0, 0},
        {640, 480, 40, 30, false, 30, 30, 0, 0, 0},    {1280, 720, 80, 45, false, 30, 40, 0, 0, 0},
        {1920, 1080, 120, 68, false, 30, 50, 1, 0, 4}, {1278, 720, 80, 45, false, 30, 40, 1, 1, 0},
    };
    for (const auto& row : rows)
    {
        RuxH264Sps sps;
        // The fill pattern makes any checked field the constructor fails to set stand out, above
        // all the entries pointer, which must become null and not keep garbage.
        std::memset(&sps, 0xAB, sizeof(sps));
        RuxH264SpsConstructForLayer(&sps, 66, 0, row.cabac, row.w, row.h, row.wm, row.hm, 1,
                                    row.fps);
        EXPECT_EQ(sps.level_idc, row.level) << row.w << "x" << row.h << " at " << row.fps;
        EXPECT_EQ(sps.frame_cropping_flag, row.crop) << row.w;
        EXPECT_EQ(sps.frame_crop_right_offset, row.right) << row.w;
        EXPECT_EQ(sps.frame_crop_bottom_offset, row.bottom) << row.w;
        EXPECT_EQ(sps.pic_order_cnt_type, 2);
        EXPECT_EQ(sps.svcVuiExt.entries, nullptr);
    }
}

// Returns the bytes the writer completed and stores its bit count in bits. The stream starts at
// position 0, so the count must equal the final position. The slice uses whole bytes, which relies
// on the writer ending on a byte boundary.
Bytes writeRbsp(const RuxH264Sps& sps, uint32_t* bits)
{
    Bytes out(512, 0);
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, out.data(), out.size());
    *bits = RuxPutSpsRbsp(&bs, &sps);
    EXPECT_EQ(*bits, bs.position);
    return Bytes(out.begin(), out.begin() + static_cast<long>(bs.byteIndex));
}

// Builds the same set twice, through the writer and through the test's syntax, and compares bytes.
// The syntax object carries over from step to step: level 13 and gaps 1 hold for all three sets,
// and id 1 and constraints 0x80 for the last two.
TEST(H264SpsWriter, BytesAgainstTheSyntax)
{
    RuxH264Sps sps;
    RuxH264SpsConstructForLayer(&sps, 66, 0, false, 352, 288, 22, 18, 1, 30);
    uint32_t bits = 0;
    SpsSyntax syntax;
    syntax.level = 13;
    syntax.gaps = 1;
    EXPECT_EQ(writeRbsp(sps, &bits), spsBits(syntax, false).pack());

    RuxH264SpsConstructForLayer(&sps, 100, 1, false, 352, 288, 22, 18, 1, 30);
    syntax.profile = 100;
    syntax.constraints = 0x80;
    syntax.id = 1;
    const Bytes high = writeRbsp(sps, &bits);
    // Byte 1 holds the constraint flags, right after the profile. Checking it alone names the
    // cause when the full comparison below fails.
    EXPECT_EQ(high[1], 0x80);
    EXPECT_EQ(high, spsBits(syntax, false).pack());

    // Profile 83 through the NAL unit writer: type 15 and the SVC part of a layer.
    RuxH264SpsConstructForLayer(&sps, 83, 1, false, 352, 288, 22, 18, 1, 30);
    Bytes out(64, 0);
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, out.data(), out.size());
    bits = RuxPutSpsNalUnit(&bs, &sps, true);
    syntax.profile = 83;
    // The four-byte start code is followed by 0x2F: nal_ref_idc 1 in bits 5 and 6, type 15 in the
    // low five. No emulation prevention bytes are added to the expected unit, so this comparison
    // suits payloads that need none.
    const Bits expected = Bits().u(32, 1).u(8, 0x2F).bytes(spsBits(syntax, true).pack());
    EXPECT_EQ(bits, expected.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(bs.byteIndex)), expected.pack());
}

// The writer handles POC type 2 alone and asserts it. The pattern is matched against the assertion
// text on stderr, so rewording that condition in the writer breaks this test.
TEST(H264SpsWriterDeathTest, PocTypeZeroStopsAtItsAssertion)
{
    RuxH264Sps sps;
    RuxH264SpsConstructForLayer(&sps, 66, 0, false, 352, 288, 22, 18, 1, 30);
    sps.pic_order_cnt_type = 0;
    Bytes out(64, 0);
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, out.data(), out.size());
    EXPECT_DEATH(RuxPutSpsRbsp(&bs, &sps), "sps->pic_order_cnt_type == 2");
}

// Timing values with zero bytes: the unit carries no start code emulation and reads back.
TEST(H264SpsWriter, EmulationPreventionAfterTheHeader)
{
    RuxH264Sps sps;
    RuxH264SpsConstructForLayer(&sps, 66, 0, false, 352, 288, 22, 18, 1, 30);
    sps.vui_parameters_present_flag = 1;
    sps.vui.timing_info_present_flag = 1;
    // Written as 32 bits, the value 1 starts with 31 zero bits, which hold three whole zero bytes
    // at any bit alignment. The time scale 0x100 adds another 23 zeros, so the payload cannot
    // avoid sequences that need escaping.
    sps.vui.num_units_in_tick = 1;
    sps.vui.time_scale = 0x00000100;
    Bytes out(128, 0);
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, out.data(), out.size());
    RuxPutSpsNalUnit(&bs, &sps, false);
    const Bytes unit(out.begin(), out.begin() + static_cast<long>(bs.byteIndex));
    for (size_t i = 1; i + 2 < unit.size(); ++i)
        EXPECT_FALSE(unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] <= 2) << i;
    // Unwrapping drops the header and the prevention bytes, so the unit's own size is enough room.
    Bytes rbsp(unit.size());
    RuxBitstream in;
    RuxBitstream outBs;
    // The stream takes a mutable pointer, but unit is a const object: this is valid only as long
    // as nothing writes through this input stream.
    RuxBitstreamConstruct(&in, const_cast<uint8_t*>(unit.data()), unit.size());
    RuxBitstreamConstruct(&outBs, rbsp.data(), rbsp.size());
    uint8_t refIdc;
    uint8_t type;
    bool more;
    ASSERT_EQ(RuxGetNalUnitRbsp(&in, &outBs, &refIdc, &type, &more, false), 0u);
    RuxH264Sps back{};
    uint32_t bits = 0;
    // The output stream is handed on without being constructed again, so unwrapping must leave it
    // positioned at the start of the payload. No allocator is needed, as a set that is not a
    // subset has no SVC entries.
    ASSERT_EQ(RuxGetSpsRbsp(&outBs, &back, false, &bits, nullptr), 0u);
    EXPECT_EQ(back.vui.num_units_in_tick, 1u);
    EXPECT_EQ(back.vui.time_scale, 0x100u);
}
}  // namespace

namespace
{
// Follows the entry record through construction, copy, assignment and release on one heap, so the
// final counts cover the failed attempts as well. A capacity of 1024 is refused even with an
// allocator, while capacity 0 succeeds without one and leaves the array null.
TEST(H264SvcVuiExt, RecordOperations)
{
    RuxTestAllocator heap;
    RuxH264SvcVuiExt ext{};
    EXPECT_EQ(RuxH264SvcVuiExtConstruct(&ext, 1024, heap.get()), nullptr);
    EXPECT_EQ(RuxH264SvcVuiExtConstruct(&ext, 2, nullptr), nullptr);  // no array without one
    ASSERT_EQ(RuxH264SvcVuiExtConstruct(&ext, 0, nullptr), &ext);
    EXPECT_EQ(ext.entries, nullptr);
    // Constructing again over ext without a destruct loses nothing, because the capacity 0 record
    // holds no block.
    ASSERT_EQ(RuxH264SvcVuiExtConstruct(&ext, 3, heap.get()), &ext);
    EXPECT_EQ(ext.capacity, 3);
    EXPECT_EQ(ext.entries[2].vui_ext_time_scale, 0u);
    ext.vui_ext_num_entries_minus1 = 2;
    ext.entries[2].vui_ext_time_scale = 90000;

    RuxH264SvcVuiExt copy{};
    ASSERT_EQ(RuxH264SvcVuiExtConstructCopy(&copy, &ext, heap.get()), &copy);
    EXPECT_EQ(copy.vui_ext_num_entries_minus1, 2);
    EXPECT_EQ(copy.entries[2].vui_ext_time_scale, 90000u);
    // A copy owns its own array. Sharing the pointer would free one block twice in the destructs
    // below.
    EXPECT_NE(copy.entries, ext.entries);

    RuxH264SvcVuiExt small{};
    ASSERT_EQ(RuxH264SvcVuiExtConstruct(&small, 2, heap.get()), &small);
    // Assignment compares the source's count minus one with the target's capacity: 2 < 2 fails and
    // leaves the target's entries as they were. After the count drops to 1, 1 < 2 holds and
    // entries 0 and 1 fit.
    EXPECT_FALSE(RuxH264SvcVuiExtAssign(&small, &ext));  // count 2 is not below capacity 2
    EXPECT_EQ(small.entries[1].vui_ext_time_scale, 0u);
    ext.vui_ext_num_entries_minus1 = 1;
    ext.entries[1].vui_ext_time_scale = 7;
    EXPECT_TRUE(RuxH264SvcVuiExtAssign(&small, &ext));
    EXPECT_EQ(small.entries[1].vui_ext_time_scale, 7u);
    EXPECT_EQ(small.vui_ext_num_entries_minus1, 0);  // its own count stays

    heap.failOnce(1);
    RuxH264SvcVuiExt failed{};
    // A copy that cannot get its array returns null and must leave no block behind; failed is not
    // destructed below, so the live count would show one.
    EXPECT_EQ(RuxH264SvcVuiExtConstructCopy(&failed, &ext, heap.get()), nullptr);

    RuxH264SvcVuiExtDestruct(&small);
    RuxH264SvcVuiExtDestruct(&copy);
    RuxH264SvcVuiExtDestruct(&ext);
    EXPECT_EQ(heap.liveBlocks(), 0u);
    EXPECT_EQ(heap.badFrees(), 0u);
}
}  // namespace
