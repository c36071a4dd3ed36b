/*
 * Tests the PPS reader and writer, and round trips and buffer limits of the SPS functions as well.
 * ppsBits and the Bits builder lay out a set by hand, so the reader is not checked against its own
 * writer alone; readPps and writePps wrap the two calls. The later tests feed written units back
 * into the readers, compare whole records, and try truncated inputs and short outputs. A global
 * environment starts the utilities and the OS layer before the tests run. Records with SVC VUI
 * entries hold heap blocks, so the tests clear them and check that none is left.
 */
#include "RuxH264Pps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "RuxH264HighLevel.h"
#include "RuxH264TestBits.h"
#include "RuxLogCapture.h"
#include "RuxOs.h"
#include "RuxTestAllocator.h"
#include "RuxUtils.h"

namespace
{
// Brings up the utilities first and the OS layer second, and takes them down in reverse order.
class LogEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(RuxUtilsInitialize());
        ASSERT_TRUE(RuxOsInitialize());
    }
    void TearDown() override
    {
        RuxOsUninitialize();
        RuxUtilsUninitialize();
    }
};
// Initialising this constant registers the environment before the tests are run. GoogleTest takes
// ownership of the object, so nothing here deletes it; the comma expression merely gives the
// constant a value.
const bool g_environment = (::testing::AddGlobalTestEnvironment(new LogEnvironment), true);

using Bytes = std::vector<uint8_t>;
using rux::h264test::Bits;
using rux::h264test::GuardedBytes;

// pic_parameter_set_rbsp (ITU-T H.264 7.3.2.2) without slice groups.
Bits ppsBits(uint32_t ppsId, uint32_t spsId, int32_t chromaOffset, bool tail = false,
             bool scaling = false, int32_t second = 0, uint32_t sliceGroups = 0)
{
    Bits b;
    // Fixed values that the reader table relies on: entropy coding flag 1, the first default
    // reference count 2 and, in the next line, an initial QP offset of -4.
    b.ue(ppsId).ue(spsId).u(1, 1).u(1, 0).ue(sliceGroups).ue(2).ue(0).u(1, 0).u(2, 0);
    b.se(-4).se(0).se(chromaOffset).u(1, 1).u(1, 0).u(1, 0);
    // The tail always sets the 8x8 transform flag. With scaling set no matrix data follows, which
    // is enough because the reader gives up at that flag.
    if (tail)
        b.u(1, 1).u(1, scaling ? 1 : 0).se(second);
    return b.trailing();
}

// bits is 0 when the set was refused; entry is still set then, as the id was read.
struct PpsRead
{
    uint32_t bits;
    RuxH264Pps* entry = nullptr;
};

PpsRead readPps(const Bytes& rbsp, std::vector<RuxH264Pps>& list)
{
    // The guarded block lives for this one call. The entry handed back points into the caller's
    // list, so it stays valid after the block is gone.
    GuardedBytes bytes(rbsp);
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, bytes.data(), bytes.size());
    PpsRead r{};
    r.bits = RuxGetPpsRbsp(&bs, list.data(), &r.entry);
    return r;
}

Bytes writePps(const RuxH264Pps& pps, bool annexB, uint32_t* bits)
{
    Bytes out(64, 0);
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, out.data(), out.size());
    *bits = RuxPutPpsRbsp(&bs, &pps, annexB);
    // byteIndex is the number of bytes written. The set ends with trailing bits, so no partial
    // byte is left out.
    return Bytes(out.begin(), out.begin() + static_cast<long>(bs.byteIndex));
}

TEST(H264Pps, AllZeroRecordWritesTheShortestSet)
{
    const RuxH264Pps zero{};
    uint32_t bits = 0;
    // 0x28 is the header. A zero is the single bit 1 in ue and se coding, so the fields give
    // 11001110 and 00111000, or CE 38, and the stop bit with its padding gives 80.
    EXPECT_EQ(writePps(zero, false, &bits), (Bytes{0x28, 0xCE, 0x38, 0x80}));
    EXPECT_EQ(bits, 32u);
    EXPECT_EQ(writePps(zero, true, &bits), (Bytes{0, 0, 0, 1, 0x28, 0xCE, 0x38, 0x80}));
    EXPECT_EQ(bits, 64u);
    std::vector<RuxH264Pps> list(RUX_H264_MAX_PPS);
    // Entry 0 starts out dirty, so the comparison with a zeroed record shows that the reader
    // cleared what it did not read.
    std::memset(list.data(), 0x5A, sizeof(RuxH264Pps));
    const PpsRead r = readPps({0xCE, 0x38, 0x80}, list);
    EXPECT_EQ(r.bits, 24u);
    EXPECT_EQ(r.entry, &list[0]);
    RuxH264Pps received = zero;
    received.received = 1;
    EXPECT_EQ(0, std::memcmp(&list[0], &received, sizeof(received)));
}

TEST(H264Pps, ReaderTable)
{
    const struct
    {
        const char* name;
        Bits rbsp;
        bool ok;
        const char* log;  // DEBUG line, or null for none
        int8_t chroma, second;
        uint8_t transform8x8;
    } rows[] = {
        {"offset 13 clamped in both fields", ppsBits(1, 0, 13), true, nullptr, 12, 12, 0},
        {"offset -13 clamped in both fields", ppsBits(1, 0, -13), true, nullptr, -12, -12, 0},
        {"a second offset of 13 in the tail stays", ppsBits(1, 0, 13, true, false, 13), true,
         nullptr, 12, 13, 1},
        {"seq_parameter_set_id 31", ppsBits(1, 31, 0), true, nullptr, 0, 0, 0},
        {"seq_parameter_set_id 32", ppsBits(1, 32, 0), false, "Invalid SPS ID", 0, 0, 0},
        {"slice groups", ppsBits(1, 0, 0, false, false, 0, 1), false,
         "Unsupported number of slice groups", 0, 0, 0},
        {"scaling matrix refused without a line", ppsBits(1, 0, 0, true, true), false, nullptr, 0,
         0, 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        LogCapture log;
        std::vector<RuxH264Pps> list(RUX_H264_MAX_PPS);
        const PpsRead r = readPps(row.rbsp.pack(), list);
        // The id in the rows is 1. The entry must be reported for refused sets too, since a caller
        // needs it to clear the record.
        EXPECT_EQ(r.entry, &list[1]);
        EXPECT_EQ(r.bits != 0, row.ok);
        // Counting by level as well as by text makes sure that a refusal logs no further DEBUG
        // line, and that a scaling matrix logs none.
        EXPECT_EQ(log.CountLevel(RUX_LOG_DEBUG), row.log ? 1u : 0u);
        if (row.log)
        {
            EXPECT_EQ(log.Count(RUX_LOG_DEBUG, row.log), 1u);
        }
        if (!row.ok)
            continue;
        // Bits are counted up to and including the trailing bits, so the count equals the whole
        // RBSP.
        EXPECT_EQ(r.bits, row.rbsp.size());
        EXPECT_EQ(list[1].pic_init_qp_minus26, -4);
        EXPECT_EQ(list[1].num_ref_idx_l0_default_active_minus1, 2);
        // An offset of 13 arrives as 12. The second offset takes the clamped value when there is
        // no tail, but a 13 read from the tail is kept as it is.
        EXPECT_EQ(list[1].chroma_qp_index_offset, row.chroma);
        EXPECT_EQ(list[1].second_chroma_qp_index_offset, row.second);
        EXPECT_EQ(list[1].transform_8x8_mode_flag, row.transform8x8);
    }
}

TEST(H264Pps, ASecondSetWithTheSameIdReplacesTheFirst)
{
    std::vector<RuxH264Pps> list(RUX_H264_MAX_PPS);
    // The first set has a tail, with the transform flag set and a second offset of -2. The second
    // has none, so both values must be gone afterwards and not linger from the earlier set.
    ASSERT_NE(readPps(ppsBits(7, 3, 5, true, false, -2).pack(), list).bits, 0u);
    ASSERT_NE(readPps(ppsBits(7, 1, 0).pack(), list).bits, 0u);
    EXPECT_EQ(list[7].seq_parameter_set_id, 1);
    EXPECT_EQ(list[7].transform_8x8_mode_flag, 0);
    EXPECT_EQ(list[7].second_chroma_qp_index_offset, 0);
}

TEST(H264Pps, ASecondOffsetAloneWritesTheTail)
{
    RuxH264Pps pps{};
    // With both tail flags 0, this offset alone must make the writer add the tail; without it the
    // reader would give back 0, the value of the first offset.
    pps.second_chroma_qp_index_offset = -3;
    uint32_t bits = 0;
    const Bytes unit = writePps(pps, false, &bits);
    Bits expected;
    expected.u(8, 0x28).ue(0).ue(0).u(1, 0).u(1, 0).ue(0).ue(0).ue(0).u(1, 0).u(2, 0);
    // After the three offsets come the three flags, then the two tail flags, both 0, and the
    // second offset: -3 maps to code number 6 and is written as 00111.
    expected.se(0).se(0).se(0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).u(1, 0).se(-3).trailing();
    EXPECT_EQ(unit, expected.pack());
    EXPECT_EQ(bits, expected.size());
    std::vector<RuxH264Pps> list(RUX_H264_MAX_PPS);
    // The reader starts after the header byte, so that byte is dropped and 8 bits are taken off
    // the count.
    ASSERT_EQ(readPps(Bytes(unit.begin() + 1, unit.end()), list).bits, bits - 8);
    EXPECT_EQ(list[0].second_chroma_qp_index_offset, -3);
}

// ---- Round trips and bounds of the SPS and PPS units ----

RuxH264Sps baselineSps()
{
    RuxH264Sps sps;
    // 80 by 45 macroblocks cover 1280x720, so a picture of 1278x718 needs cropping of 2 samples in
    // each direction.
    RuxH264SpsConstructForLayer(&sps, 66, 0, false, 1278, 718, 80, 45, 2, 30);
    return sps;
}

// Switches on the optional VUI parts so that the reader and the writer pass through their
// branches.
RuxH264Sps highSpsWithVui()
{
    RuxH264Sps sps;
    RuxH264SpsConstructForLayer(&sps, 100, 5, true, 640, 480, 40, 30, 4, 25);
    sps.gaps_in_frame_num_value_allowed_flag = 0;
    sps.vui_parameters_present_flag = 1;
    RuxH264Vui& v = sps.vui;
    v.aspect_ratio_info_present_flag = 1;
    // 255 is Extended_SAR, the value with which sar_width and sar_height are coded.
    v.aspect_ratio_idc = 255;
    v.sar_width = 5;
    v.sar_height = 7;
    v.video_signal_type_present_flag = 1;
    v.video_format = 5;
    v.colour_description_present_flag = 1;
    v.colour_primaries = 1;
    v.transfer_characteristics = 1;
    v.matrix_coefficients = 1;
    v.timing_info_present_flag = 1;
    v.num_units_in_tick = 1;
    v.time_scale = 50;
    v.fixed_frame_rate_flag = 1;
    v.nal_hrd_parameters_present_flag = 1;
    // Two entries, so index 0 and index 1 of the arrays below are both in use.
    v.nalHrd.cpb_cnt_minus1 = 1;
    v.nalHrd.bit_rate_scale = 4;
    v.nalHrd.bit_rate_value_minus1[0] = 31249;
    // 2^32 - 2 is the largest value a 32-bit ue code can carry, which tests the longest code.
    v.nalHrd.bit_rate_value_minus1[1] = 0xFFFFFFFE;
    v.nalHrd.cpb_size_value_minus1[0] = 62499;
    v.nalHrd.cbr_flag[1] = 1;
    v.nalHrd.initial_cpb_removal_delay_length_minus1 = 23;
    v.nalHrd.time_offset_length = 24;
    v.vcl_hrd_parameters_present_flag = 1;
    // Copied after nalHrd is complete; a value set on nalHrd later would not reach the VCL copy.
    v.vclHrd = v.nalHrd;
    v.low_delay_hrd_flag = 1;
    v.pic_struct_present_flag = 1;
    v.bitstream_restriction_flag = 1;
    v.max_num_reorder_frames = 2;
    v.max_dec_frame_buffering = 4;
    return sps;
}

// The entries come from the allocator and belong to the returned record: the caller must pass it
// to RuxH264SpsClear once, and the allocator must still exist then.
RuxH264Sps subsetSpsWithSvcVui(RuxAllocator* allocator)
{
    RuxH264Sps sps;
    RuxH264SpsConstructForLayer(&sps, 83, 1, false, 704, 576, 44, 36, 1, 30);
    sps.seq_tcoeff_level_prediction_flag = 1;
    sps.adaptive_tcoeff_level_prediction_flag = 1;
    sps.svc_vui_parameters_present_flag = 1;
    RuxH264SvcVuiExtConstruct(&sps.svcVuiExt, 2, allocator);
    // Matches the two entries constructed above. Entry 0 keeps its constructed values, so the
    // round trip covers an entry with and one without the options set below.
    sps.svcVuiExt.vui_ext_num_entries_minus1 = 1;
    RuxH264SvcVuiExtEntry& e = sps.svcVuiExt.entries[1];
    e.vui_ext_dependency_id = 1;
    e.vui_ext_temporal_id = 3;
    e.vui_ext_timing_info_present_flag = 1;
    e.vui_ext_num_units_in_tick = 1001;
    e.vui_ext_time_scale = 60000;
    e.vui_ext_vcl_hrd_parameters_present_flag = 1;
    e.vclHrd.cpb_size_value_minus1[0] = 1234;
    e.vui_ext_low_delay_hrd_flag = 1;
    return sps;
}

// What the reader gives back for a written record: the two present flags are the encoder's.
void expectSameSps(const RuxH264Sps& written, const RuxH264Sps& read)
{
    // These copies are shallow and share the entries with the originals, so they must not be
    // cleared here.
    RuxH264Sps a = written;
    RuxH264Sps b = read;
    EXPECT_EQ(b.vui_parameters_present_flag, 0);
    EXPECT_EQ(b.svc_vui_parameters_present_flag, 0);
    EXPECT_EQ(b.received, 1);
    a.received = 1;
    a.vui_parameters_present_flag = 0;
    a.svc_vui_parameters_present_flag = 0;
    if (a.profile_idc != 83)
    {
        // Not written outside a subset set.
        a.inter_layer_deblocking_filter_control_present_flag = 0;
        a.chroma_phase_x_plus1_flag = 0;
        a.chroma_phase_y_plus1 = 0;
    }
    else
    {
        // Without extended spatial scalability the reference phases are the layer's own.
        a.seq_ref_layer_chroma_phase_x_plus1_flag = a.chroma_phase_x_plus1_flag;
        a.seq_ref_layer_chroma_phase_y_plus1 = a.chroma_phase_y_plus1;
    }
    const uint16_t count = a.svcVuiExt.vui_ext_num_entries_minus1;
    EXPECT_EQ(b.svcVuiExt.vui_ext_num_entries_minus1, count);
    if (a.svcVuiExt.capacity > 0)
    {
        // Stops before the comparison if the reader allocated fewer entries than it announces,
        // since memcmp would read past them.
        ASSERT_GT(b.svcVuiExt.capacity, count);
        EXPECT_EQ(0, std::memcmp(a.svcVuiExt.entries, b.svcVuiExt.entries,
                                 sizeof(RuxH264SvcVuiExtEntry) * (count + 1u)));
    }
    // The entries were compared by content above. The pointers to them differ between the two
    // records, so the member is zeroed before the whole records are compared.
    std::memset(&a.svcVuiExt, 0, sizeof(a.svcVuiExt));
    std::memset(&b.svcVuiExt, 0, sizeof(b.svcVuiExt));
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(a)));
}

struct Unit
{
    const char* name;
    Bytes rbsp;  // after the header byte
    uint32_t bits;
};

TEST(H264ParameterSets, RoundTripsFieldForField)
{
    RuxTestAllocator heap;
    {
        // The table row below holds a shallow copy of this record, so the entries are released
        // once, after the loop, and not for each row.
        RuxH264Sps subset = subsetSpsWithSvcVui(heap.get());
        const struct
        {
            const char* name;
            RuxH264Sps sps;
            bool subset;
        } rows[] = {
            {"Baseline 1278x718 with cropping", baselineSps(), false},
            {"High with VUI, two HRDs, restriction", highSpsWithVui(), false},
            {"subset with an SVC VUI extension", subset, true},
        };
        for (const auto& row : rows)
        {
            SCOPED_TRACE(row.name);
            Bytes out(256, 0);
            RuxBitstream bs;
            RuxBitstreamConstruct(&bs, out.data(), out.size());
            const uint32_t written = RuxPutSpsRbsp(&bs, &row.sps);
            // The stream is rebuilt over the bytes just written, so the reader cannot draw on the
            // unused rest of out.
            RuxBitstreamConstruct(&bs, out.data(), bs.byteIndex);
            RuxH264Sps back{};
            uint32_t read = 0;
            ASSERT_EQ(RuxGetSpsRbsp(&bs, &back, row.subset, &read, heap.get()), 0u);
            EXPECT_EQ(read, written);
            expectSameSps(row.sps, back);
            RuxH264SpsClear(&back);
        }
        RuxH264SpsClear(&subset);
    }
    EXPECT_EQ(heap.liveBlocks(), 0u);

    RuxH264Pps pps{};
    pps.pic_parameter_set_id = 200;
    pps.seq_parameter_set_id = 31;
    pps.entropy_coding_mode_flag = 1;
    pps.num_ref_idx_l0_default_active_minus1 = 15;
    // -26 and the chroma offset of -12 are the lower ends of their ranges for 8-bit video, and the
    // id of 200 checks that a high list entry is reached.
    pps.pic_init_qp_minus26 = -26;
    pps.chroma_qp_index_offset = -12;
    pps.second_chroma_qp_index_offset = 7;
    pps.deblocking_filter_control_present_flag = 1;
    pps.constrained_intra_pred_flag = 1;
    pps.transform_8x8_mode_flag = 1;
    pps.weighted_pred_flag = 1;
    pps.weighted_bipred_idc = 2;
    uint32_t bits = 0;
    const Bytes unit = writePps(pps, false, &bits);
    std::vector<RuxH264Pps> list(RUX_H264_MAX_PPS);
    const PpsRead r = readPps(Bytes(unit.begin() + 1, unit.end()), list);
    EXPECT_EQ(r.bits, bits - 8);
    // The writer does not code received and the reader sets it, so it is set here before the whole
    // records are compared.
    pps.received = 1;
    EXPECT_EQ(0, std::memcmp(&list[200], &pps, sizeof(pps)));
}

// Every reader over every prefix of its unit reads no byte past the prefix (the block ends at a
// guard page) and refuses a prefix it ran past; every writer fits a buffer of exactly its size
// and marks the overflow, writing nothing past, in one byte less.
TEST(H264ParameterSets, BoundsOfReadersAndWriters)
{
    RuxTestAllocator heap;
    RuxH264Sps subset = subsetSpsWithSvcVui(heap.get());
    const RuxH264Sps spss[] = {baselineSps(), highSpsWithVui(), subset};
    RuxH264Pps pps{};
    pps.pic_parameter_set_id = 3;
    // A second offset other than 0 makes the writer add the tail, so the cuts below fall inside it
    // too.
    pps.second_chroma_qp_index_offset = -5;

    for (const RuxH264Sps& sps : spss)
    {
        const bool isSubset = sps.profile_idc == 83;
        Bytes out(256, 0);
        RuxBitstream bs;
        RuxBitstreamConstruct(&bs, out.data(), out.size());
        RuxPutSpsRbsp(&bs, &sps);
        const Bytes rbsp(out.begin(), out.begin() + static_cast<long>(bs.byteIndex));
        // Starts at an empty input and ends with the complete unit, the one length that must be
        // accepted; shorter ones give 12.
        for (size_t n = 0; n <= rbsp.size(); ++n)
        {
            GuardedBytes prefix(Bytes(rbsp.begin(), rbsp.begin() + static_cast<long>(n)));
            RuxBitstream in;
            RuxBitstreamConstruct(&in, prefix.data(), prefix.size());
            RuxH264Sps back{};
            uint32_t bits = 0;
            const uint32_t status = RuxGetSpsRbsp(&in, &back, isSubset, &bits, heap.get());
            EXPECT_EQ(status, n == rbsp.size() ? 0u : 12u) << sps.profile_idc << " prefix " << n;
            // Cleared after refused reads as well: a read cut short may already have allocated
            // entries, and the block count at the end would show them.
            RuxH264SpsClear(&back);
        }

        // With the decoder's tail of 500 bytes of 01 behind the RBSP it reads as before.
        Bytes padded(rbsp);
        padded.insert(padded.end(), 500, 0x01);
        RuxBitstream tailed;
        RuxBitstreamConstruct(&tailed, padded.data(), padded.size());
        RuxH264Sps back{};
        uint32_t tailedBits = 0;
        EXPECT_EQ(RuxGetSpsRbsp(&tailed, &back, isSubset, &tailedBits, heap.get()), 0u);
        // The count ends with the RBSP's own trailing bits, so the 500 bytes behind it are neither
        // counted nor taken for more data.
        EXPECT_EQ(tailedBits, 8 * rbsp.size());
        EXPECT_EQ(tailed.marks, 0u);
        RuxH264SpsClear(&back);

        // The NAL unit writer into exactly its size, then one byte less.
        RuxBitstreamConstruct(&bs, out.data(), out.size());
        // This first run goes into a roomy buffer and measures the unit; the loop then offers
        // exactly that size and one byte less.
        RuxPutSpsNalUnit(&bs, &sps, true);
        const size_t size = bs.byteIndex;
        for (size_t capacity : {size, size - 1})
        {
            // The extra byte lies just behind the capacity given to the stream, and its 0xA5 must
            // survive even when the writer runs out of room.
            Bytes block(capacity + 1, 0xA5);
            RuxBitstreamConstruct(&bs, block.data(), capacity);
            const uint32_t bits = RuxPutSpsNalUnit(&bs, &sps, true);
            EXPECT_EQ(bs.marks, capacity == size ? 0u : uint32_t{RUX_BITSTREAM_OVERFLOW});
            EXPECT_EQ(block.back(), 0xA5);
            if (capacity == size)
            {
                EXPECT_EQ(bits, 8 * size);
            }
        }
    }
    // The array holds a shallow copy of subset, so this one call frees the entries for both, and
    // only after the loop has finished with them.
    RuxH264SpsClear(&subset);
    EXPECT_EQ(heap.liveBlocks(), 0u);

    uint32_t bits = 0;
    const Bytes unit = writePps(pps, false, &bits);
    const Bytes rbsp(unit.begin() + 1, unit.end());
    for (size_t n = 0; n <= rbsp.size(); ++n)
    {
        std::vector<RuxH264Pps> list(RUX_H264_MAX_PPS);
        const PpsRead r = readPps(Bytes(rbsp.begin(), rbsp.begin() + static_cast<long>(n)), list);
        // A cut set must answer 0 at every length, including cuts in the optional tail.
        EXPECT_EQ(r.bits != 0, n == rbsp.size()) << "prefix " << n;
    }
    for (size_t capacity : {unit.size(), unit.size() - 1})
    {
        Bytes block(capacity + 1, 0xA5);
        RuxBitstream bs;
        RuxBitstreamConstruct(&bs, block.data(), capacity);
        RuxPutPpsRbsp(&bs, &pps, false);
        EXPECT_EQ(bs.marks, capacity == unit.size() ? 0u : uint32_t{RUX_BITSTREAM_OVERFLOW});
        EXPECT_EQ(block.back(), 0xA5);
    }
}
}  // namespace
