// The macroblock-layer writers against the H.264 syntax: CAVLC output compared bit for bit with
// codes derived by hand from the syntax tables (ue/se/te, Table 9-4, coeff_token of an empty
// block), CABAC output decoded by an arithmetic decoder written here from the standard's decoding
// process, which checks every bin against the binarisation and context the standard gives it.
#include "RuxH264EncMbWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr uint32_t kWidthMbs = 5;
constexpr uint32_t kHeightMbs = 4;

// One layer of 5x4 macroblocks in a single slice, with its slice context and output buffer.
class MbWriterTest : public ::testing::Test
{
protected:
    MbWriterTest() : mbs(kWidthMbs * kHeightMbs), avail(kWidthMbs * kHeightMbs), buffer(4096)
    {
        RuxH264InitMbRecords(mbs.data(), kWidthMbs * kHeightMbs);
        RuxH264BuildMbAvailabilityMap(kWidthMbs, kHeightMbs, avail.data());
        layer.mbs = mbs.data();
        layer.mbAvailable = avail.data();
        layer.mbWidth = kWidthMbs;
        layer.mbHeight = kHeightMbs;
        layer.pps = &pps;
        layer.sMode = RUX_H264_SMODE_OneToTwo;
        slice = std::make_unique<RuxH264SliceContext>();
        RuxBitstreamConstruct(&slice->rbsp, buffer.data(), buffer.size());
        slice->sliceHeader.scan_idx_end = 15;
    }

    void StartSlice(uint32_t sliceType, uint8_t qp, uint8_t numRefIdxActiveMinus1 = 0)
    {
        slice->sliceHeader.slice_type = static_cast<uint8_t>(sliceType);
        slice->sliceHeader.num_ref_idx_l0_active_minus1 = numRefIdxActiveMinus1;
        slice->qp = qp;
        cabac = std::make_unique<RuxH264EncCabacSlice>();
        RuxCabacEncoderInit(&cabac->engine);
        RuxH264CabacInitContexts(cabac->contexts, sliceType, qp, 0);
    }

    // An inter 16x16 macroblock with the given reference and difference and no residual.
    RuxH264MbInfo& Inter16x16(uint32_t mbAddr, int8_t ref, int16_t mvdX, int16_t mvdY, uint8_t qp)
    {
        RuxH264MbInfo& mb = mbs[mbAddr];
        mb.mbType = 102;
        mb.partition = 0;
        mb.qpY = qp;
        for (auto& r : mb.refIdx) r = ref;
        for (auto& d : mb.mvd) d[0] = mvdX, d[1] = mvdY;
        return mb;
    }

    // The bits written so far as '0' / '1'.
    std::string Bits() const
    {
        std::string s;
        for (size_t i = 0; i < slice->rbsp.position; ++i)
            s += ((buffer[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
        return s;
    }

    std::vector<RuxH264MbInfo> mbs;
    std::vector<uint8_t> avail;
    std::vector<uint8_t> buffer;
    RuxH264Pps pps{};
    sqLyrData layer{};
    std::unique_ptr<RuxH264SliceContext> slice;
    std::unique_ptr<RuxH264EncCabacSlice> cabac;
};

// ---- CAVLC ----

TEST_F(MbWriterTest, CavlcSkipRunIsAnnouncedOnceAndTakingBackKeepsANonZeroRun)
{
    StartSlice(RUX_CODEC_SLICE_P, 30);
    uint16_t skipRun = 0;
    RuxBitstream snapshot{};
    uint32_t residualBits = 99;
    for (uint32_t mbAddr = 0; mbAddr < 3; ++mbAddr)
    {
        mbs[mbAddr].mbType = RUX_H264_MB_P_SKIP;
        EXPECT_EQ(
            RuxPutMbDataCavlc(&layer, slice.get(), mbAddr, &residualBits, &snapshot, &skipRun), 1u);
        EXPECT_EQ(mbs[mbAddr].qpY, 30);
    }
    EXPECT_EQ(skipRun, 3);
    EXPECT_EQ(slice->rbsp.position, 0u);

    // mb_skip_run ue(3) = 00100; then P_L0_16x16 ue(0), mvd se(0) twice, Inter codeNum 0.
    Inter16x16(3, 0, 0, 0, 30);
    EXPECT_EQ(RuxPutMbDataCavlc(&layer, slice.get(), 3, &residualBits, &snapshot, &skipRun), 4u);
    EXPECT_EQ(Bits(),
              "00100"
              "1111");
    EXPECT_EQ(skipRun, 0);
    EXPECT_EQ(residualBits, 0u);
    EXPECT_EQ(snapshot.position, 5u) << "the snapshot follows the announced run";

    // A coded macroblock after a coded one: run 0 is the single bit 1, the snapshot before it.
    Inter16x16(4, 0, 0, 0, 30);
    EXPECT_EQ(RuxPutMbDataCavlc(&layer, slice.get(), 4, &residualBits, &snapshot, &skipRun), 4u);
    EXPECT_EQ(Bits(),
              "00100"
              "1111"
              "1"
              "1111");
    EXPECT_EQ(snapshot.position, 9u);

    // Taking macroblock 4 back drops its run of 0 with it.
    slice->rbsp = snapshot;
    EXPECT_EQ(Bits(),
              "00100"
              "1111");
}

TEST_F(MbWriterTest, CavlcTakingBackAfterASkipRunKeepsTheRun)
{
    StartSlice(RUX_CODEC_SLICE_P, 30);
    uint16_t skipRun = 0;
    RuxBitstream snapshot{};
    uint32_t residualBits = 0;
    mbs[0].mbType = RUX_H264_MB_P_SKIP;
    mbs[1].mbType = RUX_H264_MB_P_SKIP;
    RuxPutMbDataCavlc(&layer, slice.get(), 0, &residualBits, &snapshot, &skipRun);
    RuxPutMbDataCavlc(&layer, slice.get(), 1, &residualBits, &snapshot, &skipRun);
    Inter16x16(2, 0, 1, 0, 30);
    RuxPutMbDataCavlc(&layer, slice.get(), 2, &residualBits, &snapshot, &skipRun);
    // ue(2) = 011, mb_type 1, mvd x se(1) = 010, mvd y 1, cbp 1.
    EXPECT_EQ(Bits(),
              "011"
              "1"
              "010"
              "1"
              "1");
    slice->rbsp = snapshot;
    EXPECT_EQ(Bits(), "011");
    // The macroblock written again after the run stands where it stood.
    Inter16x16(2, 0, 0, 0, 30);
    RuxPutMbDataCavlc(&layer, slice.get(), 2, &residualBits, &snapshot, &skipRun);
    EXPECT_EQ(Bits(),
              "011"
              "1"
              "1"
              "1"
              "1"
              "1");
}

TEST_F(MbWriterTest, CavlcReferenceIndexIsTeOfTheActiveCount)
{
    struct Case
    {
        uint8_t numRefIdxActiveMinus1;
        int8_t ref;
        const char* bits;  // mb_type, ref_idx, mvd x, mvd y, coded_block_pattern
    };
    const Case cases[] = {
        {1, 0,
         "1"
         "1"
         "1"
         "1"
         "1"},  // te with range 1: the inverted bit
        {1, 1,
         "1"
         "0"
         "1"
         "1"
         "1"},
        {2, 2,
         "1"
         "011"
         "1"
         "1"
         "1"},  // range above 1: ue(2)
        {0, 0,
         "1"
         "1"
         "1"
         "1"},  // one reference: no ref_idx
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bits);
        RuxBitstreamConstruct(&slice->rbsp, buffer.data(), buffer.size());
        StartSlice(RUX_CODEC_SLICE_P, 30, c.numRefIdxActiveMinus1);
        Inter16x16(6, c.ref, 0, 0, 30);
        uint16_t skipRun = 0;
        RuxBitstream snapshot{};
        uint32_t residualBits = 0;
        RuxPutMbDataCavlc(&layer, slice.get(), 6, &residualBits, &snapshot, &skipRun);
        EXPECT_EQ(Bits(), std::string("1") + c.bits);  // mb_skip_run 0 first
    }
}

TEST_F(MbWriterTest, CavlcPartitionsAndP8x8Ref0WriteTheirSyntaxInOrder)
{
    StartSlice(RUX_CODEC_SLICE_P, 30, 1);
    RuxH264MbInfo& mb = Inter16x16(7, 0, 0, 0, 30);
    // P_8x8ref0: four sub_mb_type (8x8, 8x4, 4x8, 4x4), no ref_idx, then each quadrant's
    // differences: 1, 2, 2 and 4 of them, x then y.
    mb.partition = 4;
    mb.sub_mb_type[0] = 0, mb.sub_mb_type[1] = 1, mb.sub_mb_type[2] = 2, mb.sub_mb_type[3] = 3;
    mb.mvd[4][0] = -1;   // quadrant 1, upper 8x4: se(-1) = 011
    mb.mvd[6][1] = 2;    // quadrant 1, lower 8x4: se(2) = 00100
    mb.mvd[9][0] = 3;    // quadrant 2, right 4x8: se(3) = 00110
    mb.mvd[15][1] = -2;  // quadrant 3, block 3: se(-2) = 00101
    uint16_t skipRun = 0;
    RuxBitstream snapshot{};
    uint32_t residualBits = 0;
    RuxPutMbDataCavlc(&layer, slice.get(), 7, &residualBits, &snapshot, &skipRun);
    EXPECT_EQ(Bits(), std::string("1") + "00101" +
                          "1"
                          "010"
                          "011"
                          "00100" +
                          "11" +
                          "011"
                          "1"
                          "1"
                          "00100" +
                          "11"
                          "00110"
                          "1" +
                          "11"
                          "11"
                          "11"
                          "1"
                          "00101" +
                          "1");
    EXPECT_EQ(mb.partition, 4) << "CAVLC keeps P_8x8ref0";
}

TEST_F(MbWriterTest, CavlcQpDeltaWrapsIntoItsRangeAndMovesTheSliceQp)
{
    struct Case
    {
        uint8_t sliceQp;
        uint8_t mbQp;
        int8_t delta;
        const char* se;
    };
    const Case cases[] = {
        {10, 40, -22, "00000101101"},  // a rise of 30: se(-22) is codeNum 44
        {10, 36, -26, "00000110101"},  // a rise of 26
        {36, 10, -26, "00000110101"},  // a fall of 26
        {37, 10, 25, "00000110010"},   // a fall of 27: codeNum 49
        {20, 20, 0, "1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int{c.delta});
        RuxBitstreamConstruct(&slice->rbsp, buffer.data(), buffer.size());
        StartSlice(RUX_CODEC_SLICE_I, c.sliceQp);
        RuxH264MbInfo& mb = mbs[0];
        mb.mbType = RUX_H264_MB_I_16X16;
        mb.partition = 1;  // Intra_16x16, mode 0, no coded blocks
        mb.qpY = c.mbQp;
        uint16_t skipRun = 0;
        RuxBitstream snapshot{};
        uint32_t residualBits = 0;
        RuxPutMbDataCavlc(&layer, slice.get(), 0, &residualBits, &snapshot, &skipRun);
        // mb_type ue(1), intra_chroma_pred_mode ue(0), mb_qp_delta, empty DC block (nC 0).
        EXPECT_EQ(Bits(), std::string("010") + "1" + c.se + "1");
        EXPECT_EQ(residualBits, std::string(c.se).size() + 1);
        EXPECT_EQ(mb.mb_qp_delta, c.delta);
        EXPECT_EQ(slice->qp, c.mbQp);
        EXPECT_EQ(snapshot.position, 0u);
    }
}

TEST_F(MbWriterTest, CodedBlockPatternZeroKeepsTheSliceQp)
{
    pps.chroma_qp_index_offset = 2;
    for (bool useCabac : {false, true})
    {
        SCOPED_TRACE(useCabac ? "CABAC" : "CAVLC");
        RuxBitstreamConstruct(&slice->rbsp, buffer.data(), buffer.size());
        StartSlice(RUX_CODEC_SLICE_P, 30);
        RuxH264MbInfo& mb = Inter16x16(8, 0, 0, 0, 40);
        mb.mb_qp_delta = 5;
        mb.transform8x8 = 1;
        uint32_t residualBits = 77;
        if (useCabac)
            RuxPutMbDataCabac(&layer, slice.get(), cabac.get(), 8, &residualBits);
        else
        {
            uint16_t skipRun = 0;
            RuxBitstream snapshot{};
            RuxPutMbDataCavlc(&layer, slice.get(), 8, &residualBits, &snapshot, &skipRun);
            EXPECT_EQ(Bits(),
                      "1"
                      "1"
                      "1"
                      "1"
                      "1")
                << "no mb_qp_delta after pattern codeNum 0";
        }
        EXPECT_EQ(mb.qpY, 30);
        EXPECT_EQ(mb.qpC, 31);  // Table 8-15: qPI 32 gives 31
        EXPECT_EQ(mb.mb_qp_delta, 0);
        EXPECT_EQ(mb.transform8x8, 0);
        EXPECT_EQ(mb.cbp, 0);
        EXPECT_EQ(residualBits, 0u);
        EXPECT_EQ(slice->qp, 30);
    }
}

// ---- CABAC ----

// The arithmetic decoding process of ITU-T H.264 9.3.1.2 and 9.3.3.2, written from the standard
// for this test: every bin the writer produced is decoded with the context the standard assigns
// to it, so a wrong binarisation, order or context shows as a wrong bin.
class BinReader
{
public:
    BinReader(const std::vector<uint8_t>& data, uint32_t sliceType, int32_t qp) : data_(data)
    {
        RuxH264CabacInitContexts(contexts_, sliceType, qp, 0);
        for (int i = 0; i < 9; ++i) offset_ = (offset_ << 1) | Bit();
    }
    uint32_t Decision(uint32_t slot)
    {
        RuxH264CabacContext& ctx = contexts_[slot];
        const uint32_t lps = RuxH264RangeTabLps[ctx.pStateIdx][(range_ >> 6) & 3];
        range_ -= lps;
        uint32_t bin;
        if (offset_ >= range_)
        {
            bin = 1 - ctx.valMPS;
            offset_ -= range_;
            range_ = lps;
            if (ctx.pStateIdx == 0)
                ctx.valMPS = static_cast<uint16_t>(1 - ctx.valMPS);
            ctx.pStateIdx = RuxH264TransIdxLps[ctx.pStateIdx];
        }
        else
        {
            bin = ctx.valMPS;
            ctx.pStateIdx = RuxH264TransIdxMps[ctx.pStateIdx];
        }
        Renorm();
        return bin;
    }
    uint32_t Bypass()
    {
        offset_ = (offset_ << 1) | Bit();
        if (offset_ >= range_)
        {
            offset_ -= range_;
            return 1;
        }
        return 0;
    }
    uint32_t Terminate()
    {
        range_ -= 2;
        if (offset_ >= range_)
            return 1;
        Renorm();
        return 0;
    }

private:
    uint32_t Bit()
    {
        const size_t byte = position_ / 8;
        const uint32_t bit = byte < data_.size() ? (data_[byte] >> (7 - position_ % 8)) & 1 : 0;
        ++position_;
        return bit;
    }
    void Renorm()
    {
        while (range_ < 256)
        {
            range_ <<= 1;
            offset_ = (offset_ << 1) | Bit();
        }
    }

    const std::vector<uint8_t>& data_;
    size_t position_ = 0;
    uint32_t range_ = 510;
    uint32_t offset_ = 0;
    RuxH264CabacContexts contexts_;
};

// A bin the standard expects: a context slot, or one of the two special decoders.
struct Bin
{
    uint32_t slot;  // kBypass, kTerminate or a slot of the context array
    uint32_t value;
};
constexpr uint32_t kBypass = 1000;
constexpr uint32_t kTerminate = 1001;

void ExpectBins(BinReader& reader, const std::vector<Bin>& bins)
{
    for (size_t i = 0; i < bins.size(); ++i)
    {
        const Bin& b = bins[i];
        const uint32_t value = b.slot == kBypass      ? reader.Bypass()
                               : b.slot == kTerminate ? reader.Terminate()
                                                      : reader.Decision(b.slot);
        ASSERT_EQ(value, b.value) << "bin " << i << " (slot " << b.slot << ")";
    }
}

// mb_qp_delta by Table 9-3 and unary bins: bin 0 in increment `inc`, bin 1 in 2, the rest in 3.
void AppendQpDelta(std::vector<Bin>& bins, int32_t delta, uint32_t inc)
{
    const uint32_t mapped = delta > 0 ? 2 * delta - 1 : -2 * delta;
    for (uint32_t i = 0; i <= mapped; ++i)
    {
        const uint32_t slot = RUX_H264_CABAC_MB_QP_DELTA + (i == 0 ? inc : (i == 1 ? 2 : 3));
        bins.push_back({slot, i < mapped});
    }
}

TEST_F(MbWriterTest, CabacSkipReturnsZeroAndClearsMotionForLaterContexts)
{
    StartSlice(RUX_CODEC_SLICE_P, 28, 1);
    RuxH264MbInfo& mb = Inter16x16(0, 1, 40, -7, 20);
    mb.mbType = RUX_H264_MB_P_SKIP;
    mb.base_mode_flag = 1;
    mb.motionPredictionFlags[2] = 1;
    uint32_t residualBits = 12345;
    EXPECT_EQ(RuxPutMbDataCabac(&layer, slice.get(), cabac.get(), 0, &residualBits), 0u);
    EXPECT_EQ(residualBits, 12345u);
    for (const auto& d : mb.mvd) EXPECT_TRUE(d[0] == 0 && d[1] == 0);
    for (int8_t r : mb.refIdx) EXPECT_EQ(r, 0);
    EXPECT_EQ(mb.base_mode_flag, 0);
    EXPECT_EQ(mb.motionPredictionFlags[2], 0);
    EXPECT_EQ(mb.qpY, 28);

    // The next macroblock's first mvd sees absMvdComp 0 on its left: increment 0.
    Inter16x16(1, 0, 3, 0, 28);
    RuxPutMbDataCabac(&layer, slice.get(), cabac.get(), 1, &residualBits);
    RuxCabacEncodeTerminate(&cabac->engine, &slice->rbsp, 1);
    RuxCabacEncodeFlush(&cabac->engine, &slice->rbsp);
    BinReader reader(buffer, RUX_CODEC_SLICE_P, 28);
    std::vector<Bin> bins = {
        {RUX_H264_CABAC_MB_SKIP + 0, 1},
        // Macroblock 1: its left neighbour is skipped, so mb_skip_flag's increment is 0.
        {RUX_H264_CABAC_MB_SKIP + 0, 0},
        {RUX_H264_CABAC_MB_TYPE + 0, 0},
        {RUX_H264_CABAC_MB_TYPE + 1, 0},
        {RUX_H264_CABAC_MB_TYPE + 2, 0},
        {RUX_H264_CABAC_REF_IDX + 0, 0},  // the skipped neighbour's reference counts 0
        // mvd x = 3: prefix 1 1 1 0 (increments 0, 3, 4, 5), sign 0; mvd y = 0.
        {RUX_H264_CABAC_MVD_X + 0, 1},
        {RUX_H264_CABAC_MVD_X + 3, 1},
        {RUX_H264_CABAC_MVD_X + 4, 1},
        {RUX_H264_CABAC_MVD_X + 5, 0},
        {kBypass, 0},
        {RUX_H264_CABAC_MVD_Y + 0, 0},
        // coded_block_pattern 0: luma bins with increments 1 (left skipped: condTermFlagA 1,
        // upper missing), 1, 2 + 1, 3; chroma bin 0 with increment 0.
        {RUX_H264_CABAC_CBP_LUMA + 1, 0},
        {RUX_H264_CABAC_CBP_LUMA + 1, 0},
        {RUX_H264_CABAC_CBP_LUMA + 3, 0},
        {RUX_H264_CABAC_CBP_LUMA + 3, 0},
        {RUX_H264_CABAC_CBP_CHROMA + 0, 0},
        {kTerminate, 1},
    };
    ExpectBins(reader, bins);
}

TEST_F(MbWriterTest, CabacP8x8Ref0WithSeveralReferencesGoesOutAsP8x8WithItsIndices)
{
    StartSlice(RUX_CODEC_SLICE_P, 26, 1);
    RuxH264MbInfo& mb = Inter16x16(0, 0, 0, 0, 26);
    mb.partition = 4;
    mb.sub_mb_type[1] = 1;  // 8x4
    uint32_t residualBits = 0;
    RuxPutMbDataCabac(&layer, slice.get(), cabac.get(), 0, &residualBits);
    EXPECT_EQ(mb.partition, 3) << "the record says what the stream says";
    RuxCabacEncodeTerminate(&cabac->engine, &slice->rbsp, 1);
    RuxCabacEncodeFlush(&cabac->engine, &slice->rbsp);

    BinReader reader(buffer, RUX_CODEC_SLICE_P, 26);
    std::vector<Bin> bins = {
        {RUX_H264_CABAC_MB_SKIP + 0, 0},
        // P_8x8: 0 0 1 with the third bin in ctxIdx 16.
        {RUX_H264_CABAC_MB_TYPE + 0, 0},
        {RUX_H264_CABAC_MB_TYPE + 1, 0},
        {RUX_H264_CABAC_MB_TYPE + 2, 1},
        // sub_mb_type 8x8 = 1, 8x4 = 0 0, 8x8, 8x8.
        {RUX_H264_CABAC_SUB_MB_TYPE + 0, 1},
        {RUX_H264_CABAC_SUB_MB_TYPE + 0, 0},
        {RUX_H264_CABAC_SUB_MB_TYPE + 1, 0},
        {RUX_H264_CABAC_SUB_MB_TYPE + 0, 1},
        {RUX_H264_CABAC_SUB_MB_TYPE + 0, 1},
        // The four reference indices 0 (no neighbour above 0: increment 0).
        {RUX_H264_CABAC_REF_IDX + 0, 0},
        {RUX_H264_CABAC_REF_IDX + 0, 0},
        {RUX_H264_CABAC_REF_IDX + 0, 0},
        {RUX_H264_CABAC_REF_IDX + 0, 0},
    };
    // Five partitions' differences, all 0: x then y, increment 0.
    for (int i = 0; i < 5; ++i)
    {
        bins.push_back({RUX_H264_CABAC_MVD_X + 0, 0});
        bins.push_back({RUX_H264_CABAC_MVD_Y + 0, 0});
    }
    // coded_block_pattern 0 without neighbours: luma increments 0, 1, 2, 3; chroma 0.
    for (uint32_t inc = 0; inc < 4; ++inc) bins.push_back({RUX_H264_CABAC_CBP_LUMA + inc, 0});
    bins.push_back({RUX_H264_CABAC_CBP_CHROMA + 0, 0});
    bins.push_back({kTerminate, 1});
    ExpectBins(reader, bins);
}

TEST_F(MbWriterTest, CabacQpDeltaWrapsAndTheNextIncrementFollowsIt)
{
    struct Case
    {
        uint8_t sliceQp;
        uint8_t mbQp;
        int32_t delta;
    };
    const Case cases[] = {{10, 40, -22}, {10, 36, -26}, {36, 10, -26}, {37, 10, 25}, {20, 21, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.delta);
        RuxBitstreamConstruct(&slice->rbsp, buffer.data(), buffer.size());
        StartSlice(RUX_CODEC_SLICE_I, c.sliceQp);
        // Two Intra_16x16 macroblocks without coded blocks, the second at the first one's QP.
        for (uint32_t mbAddr = 0; mbAddr < 2; ++mbAddr)
        {
            mbs[mbAddr].mbType = RUX_H264_MB_I_16X16;
            mbs[mbAddr].partition = 1;
            mbs[mbAddr].qpY = c.mbQp;
            uint32_t residualBits = 0;
            RuxPutMbDataCabac(&layer, slice.get(), cabac.get(), mbAddr, &residualBits);
            EXPECT_GT(residualBits, 0u);
        }
        EXPECT_EQ(mbs[0].mb_qp_delta, c.delta);
        EXPECT_EQ(mbs[1].mb_qp_delta, 0);
        RuxCabacEncodeTerminate(&cabac->engine, &slice->rbsp, 1);
        RuxCabacEncodeFlush(&cabac->engine, &slice->rbsp);

        BinReader reader(buffer, RUX_CODEC_SLICE_I, c.sliceQp);
        std::vector<Bin> bins;
        for (uint32_t mbAddr = 0; mbAddr < 2; ++mbAddr)
        {
            // mb_type 1: bin 0 (increment: an Intra_16x16 left neighbour counts 1), the
            // terminate bin 0, luma 0 (ctxIdx 6), chroma 0 (7), prediction mode 0 0 (9, 10).
            bins.push_back({RUX_H264_CABAC_MB_TYPE + mbAddr, 1});
            bins.push_back({kTerminate, 0});
            for (uint32_t slot : {6u, 7u, 9u, 10u}) bins.push_back({slot, 0});
            bins.push_back({RUX_H264_CABAC_CHROMA_PRED_MODE + 0, 0});
            AppendQpDelta(bins, mbAddr == 0 ? c.delta : 0, mbAddr == 0 ? 0 : 1);
            // The empty DC block: coded_block_flag of category 0; an intra macroblock counts a
            // missing neighbour as coded (left missing: 1, above missing: 2), macroblock 1 has
            // an uncoded DC block on its left.
            bins.push_back({RUX_H264_CABAC_CODED_BLOCK_FLAG + (mbAddr == 0 ? 3u : 2u), 0});
        }
        bins.push_back({kTerminate, 1});
        ExpectBins(reader, bins);
    }
}

}  // namespace
