// Parser cases from streams built by hand: CAVLC bits from the syntax tables (clause 7.3.5,
// Tables 9-4 and 9-5), CABAC bins from the binarisations and context indexes of clause 9.3,
// turned into arithmetic-coded bits by the encoder engine.
#include "RuxH264DecMb.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RuxH264CabacDecoder.h"
#include "RuxH264CabacEncoder.h"
#include "RuxH264InterLayerPred.h"
#include "RuxH264Log.h"
#include "RuxH264TestBits.h"
#include "RuxH264TestEnvironment.h"
#include "RuxLogCapture.h"

namespace
{
using rux::h264test::Bits;

Bits& Raw(Bits& bits, const std::string& text)
{
    for (char c : text)
        if (c == '0' || c == '1')
            bits.flag(c == '1');
    return bits;
}

// A picture of w x h macroblocks with fresh records, one slice over it.
struct Picture
{
    Picture(uint32_t w, uint32_t h, uint8_t sliceType) : width(w), mbs(w * h), avail(w * h)
    {
        RuxH264InitMbRecords(mbs.data(), w * h);
        RuxH264BuildMbAvailabilityMap(w, h, avail.data());
        layer.mbs = mbs.data();
        layer.avail = avail.data();
        layer.mbWidth = static_cast<uint16_t>(w);
        layer.mbHeight = static_cast<uint16_t>(h);
        layer.numMbs = w * h;
        layer.pps = &pps;
        slice->sliceHeader.slice_type = sliceType;
        slice->sliceHeader.scan_idx_end = 15;
        slice->qp = 26;
    }
    void Load(const std::vector<uint8_t>& bytes)
    {
        data = bytes;
        RuxBitstreamConstruct(&slice->rbsp, data.data(), data.size());
    }
    // CABAC: the engine as the slice decoder leaves it after its initialisation.
    void StartCabac()
    {
        RuxH264CabacDecoder dec;
        RuxH264CabacDecoderInit(&dec, &slice->rbsp);
        slice->cabacRange = dec.range;
        slice->cabacOffset = dec.offset;
    }
    uint32_t Parse(bool cabac, uint32_t mbAddr)
    {
        RuxH264StartMacroblock(slice.get(), mbAddr, avail[mbAddr], width);
        return cabac ? RuxGetMbDataCabac(&layer, slice.get(), mbAddr)
                     : RuxGetMbDataCavlc(&layer, slice.get(), mbAddr);
    }

    uint32_t width;
    std::vector<RuxH264MbInfo> mbs;
    std::vector<uint8_t> avail;
    RuxH264Pps pps{};
    RuxH264SQLyrData layer{};
    std::unique_ptr<RuxH264SliceContext> slice = std::make_unique<RuxH264SliceContext>();
    std::vector<uint8_t> data;
};

// Arithmetic-codes bins with given context slots, from the contexts the parser starts with.
class CabacBins
{
public:
    explicit CabacBins(const RuxH264CabacContexts start) : buffer_(4096)
    {
        std::copy(start, start + RUX_H264_CABAC_CONTEXT_COUNT, ctxs_);
        RuxBitstreamConstruct(&bs_, buffer_.data(), buffer_.size());
        RuxCabacEncoderInit(&enc_);
    }
    CabacBins& Bin(uint32_t slot, uint32_t bin)
    {
        RuxCabacEncodeDecision(&enc_, &bs_, &ctxs_[slot], bin);
        return *this;
    }
    // k ones then a zero; the first bin at slot0, the second at slot1, the rest at slotRest.
    CabacBins& Unary(uint32_t k, uint32_t slot0, uint32_t slot1, uint32_t slotRest)
    {
        for (uint32_t i = 0; i <= k; ++i)
            Bin(i == 0 ? slot0 : (i == 1 ? slot1 : slotRest), i < k ? 1 : 0);
        return *this;
    }
    CabacBins& Terminate0()
    {
        RuxCabacEncodeTerminate(&enc_, &bs_, 0);
        return *this;
    }
    std::vector<uint8_t> Finish()
    {
        RuxCabacEncodeTerminate(&enc_, &bs_, 1);
        RuxCabacEncodeFlush(&enc_, &bs_);
        std::vector<uint8_t> out(buffer_.begin(), buffer_.begin() + bs_.byteIndex);
        out.resize(out.size() + 8, 0);
        return out;
    }

private:
    std::vector<uint8_t> buffer_;
    RuxBitstream bs_;
    RuxH264CabacEncoder enc_;
    RuxH264CabacContexts ctxs_;
};

uint8_t Sample(int i)
{
    return static_cast<uint8_t>(i * 7 + 3);
}

// I_PCM: the result counts the alignment bits, the samples land in the slice context's buffers
// in rows of 16 and 8 (also for a layer whose levels go to a level picture), and under CABAC the
// engine restarts on the 9 bits after the samples.
TEST(H264MbParser, PcmAlignsReadsTheSamplesAndRestartsTheEngine)
{
    struct Case
    {
        bool cabac;
        uint8_t sliceType;
        uint32_t lead;  // bits before the macroblock
        uint32_t result;
        bool upperLayer;  // the layer's other levels would go to its level picture
    };
    const Case cases[] = {
        // CAVLC ue(v) 25 (I) and 30 (P) take 9 bits: after a lead of 7 bits the samples start
        // on the byte boundary, after a lead of 2 five alignment bits come first.
        {false, RUX_CODEC_SLICE_I, 7, 3072, false},
        {false, RUX_CODEC_SLICE_I, 2, 3077, true},
        {false, RUX_CODEC_SLICE_P, 7, 3072, false},
        {false, RUX_CODEC_SLICE_P, 2, 3077, false},
        // CABAC: the engine's first 9 bits decode mb_type without reading more (see below).
        {true, RUX_CODEC_SLICE_I, 7, 3072, true},
        {true, RUX_CODEC_SLICE_I, 2, 3077, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.cabac << " " << int{c.sliceType} << " " << c.lead);
        Picture pic(1, 1, c.sliceType);
        RuxH264SQLyrData upper{};
        RuxH264Picture levels{};
        if (c.upperLayer)
        {
            ASSERT_NE(RuxH264ResPictureConstruct(&levels, 16, 16, 0, RuxAllocatorGetDefault()),
                      nullptr);
            pic.layer.upperLayer = &upper;
            pic.layer.levelPic = &levels;
        }
        Bits bits;
        bits.u(c.lead, 0);
        if (c.cabac)
        {
            // A context at pStateIdx 62 with valMPS 1: rangeTabLPS[62][3] = 9, so offset 499
            // decodes bin 0 as the MPS 1 (499 < 510 - 9) and the terminate bin as 1
            // (499 >= 501 - 2): mb_type I_PCM with no renormalisation.
            for (RuxH264CabacContext& ctx : pic.slice->cabacContexts) ctx = {62, 1};
            bits.u(9, 499);
        }
        else
        {
            bits.ue(c.sliceType == RUX_CODEC_SLICE_I ? 25 : 30);
        }
        while (bits.size() % 8) bits.flag(false);
        for (int i = 0; i < 384; ++i) bits.u(8, Sample(i));
        bits.u(9, 341);
        std::vector<uint8_t> bytes = bits.pack();
        bytes.resize(bytes.size() + 8, 0);
        pic.Load(bytes);
        RuxSkipBits(&pic.slice->rbsp, c.lead);
        if (c.cabac)
            pic.StartCabac();

        EXPECT_EQ(pic.Parse(c.cabac, 0), c.result);
        EXPECT_EQ(pic.mbs[0].mbType, RUX_H264_MB_I_PCM);
        const int16_t* luma = &pic.slice->coefY[0][0];
        const int16_t* cb = &pic.slice->coefU[0][0];
        const int16_t* cr = &pic.slice->coefV[0][0];
        for (int i = 0; i < 256; ++i) ASSERT_EQ(luma[i], Sample(i)) << i;
        for (int i = 0; i < 64; ++i)
        {
            ASSERT_EQ(cb[i], Sample(256 + i)) << i;
            ASSERT_EQ(cr[i], Sample(320 + i)) << i;
        }
        if (c.upperLayer)
        {
            for (uint32_t row = 0; row < 16; ++row)
                for (uint32_t column = 0; column < 16; ++column)
                    ASSERT_EQ(levels.residualLumaStart[0][row * levels.lumaPitch + column], 0);
            RuxH264PictureDestruct(&levels);
        }
        const size_t afterSamples = (c.lead + 9 + 7) / 8 * 8 + 384 * 8;
        if (c.cabac)
        {
            EXPECT_EQ(pic.slice->cabacRange, 510);
            EXPECT_EQ(pic.slice->cabacOffset, 341);
            EXPECT_EQ(pic.slice->rbsp.position, afterSamples + 9);
        }
        else
        {
            EXPECT_EQ(pic.slice->rbsp.position, afterSamples);
        }
    }
}

// coded_block_pattern under CAVLC: Table 9-4 by column, codeNum 48 refused, and in a scalable
// slice with a partial scan range codeNum 0 taking the left (else upper, else no) neighbour's
// pattern.
TEST(H264MbParser, CavlcCodedBlockPatternMapping)
{
    struct Case
    {
        const char* what;
        uint8_t sliceType;
        uint8_t scanEnd;
        uint32_t mbAddr;  // in a 2 x 2 picture whose other records hold pattern 0x20
        bool intra;
        uint32_t codeNum;
        bool ok;
        uint8_t cbp;
    };
    const Case cases[] = {
        {"inter 0", RUX_CODEC_SLICE_P, 15, 0, false, 0, true, 0},
        {"inter 16", RUX_CODEC_SLICE_P, 15, 0, false, 1, true, 16},
        {"intra 47", RUX_CODEC_SLICE_I, 15, 0, true, 0, true, 47},
        {"codeNum 48", RUX_CODEC_SLICE_P, 15, 0, false, 48, false, 0},
        {"svc full range", RUX_CODEC_SLICE_EP, 15, 1, false, 0, true, 0},
        {"svc left", RUX_CODEC_SLICE_EP, 7, 1, false, 0, true, 0x20},
        {"svc upper", RUX_CODEC_SLICE_EP, 7, 2, false, 0, true, 0x20},
        {"svc none", RUX_CODEC_SLICE_EP, 7, 0, false, 0, true, 0},
        {"svc shifted", RUX_CODEC_SLICE_EP, 7, 1, false, 2, true, 16},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Picture pic(2, 2, c.sliceType);
        pic.slice->sliceHeader.scan_idx_end = c.scanEnd;
        for (RuxH264MbInfo& mb : pic.mbs) mb.cbp = 0x20;
        Bits bits;
        if (c.intra)
        {
            bits.ue(0);                                 // I_NxN
            for (int i = 0; i < 16; ++i) bits.flag(1);  // prev_intra4x4_pred_mode_flag
            bits.ue(0);                                 // intra_chroma_pred_mode
        }
        else
        {
            bits.ue(0).se(0).se(0);  // P_L0_16x16, mvd (0, 0)
        }
        bits.ue(c.codeNum);
        const uint8_t cbp = c.cbp;
        if (cbp)
        {
            bits.se(0);  // mb_qp_delta
            // Every block empty: coeff_token TotalCoeff 0 is "1" at nC 0..1 and "01" for
            // chroma DC.
            for (int q = 0; q < 4; ++q)
                if (cbp & (1 << q))
                    Raw(bits, "1111");
            if (cbp >> 4)
                Raw(bits, "01 01");
            if ((cbp >> 4) == 2)
                Raw(bits, "11111111");
        }
        const size_t total = bits.size();
        std::vector<uint8_t> bytes = bits.pack();
        bytes.resize(bytes.size() + 8, 0);
        pic.Load(bytes);
        LogCapture log;
        const uint32_t result = pic.Parse(false, c.mbAddr);
        if (!c.ok)
        {
            EXPECT_EQ(result, 0u);
            EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Invalid cbp code num"), 1u);
            continue;
        }
        EXPECT_EQ(result, total);
        EXPECT_EQ(pic.mbs[c.mbAddr].cbp, cbp);
        EXPECT_EQ(pic.slice->rbsp.position, total);
    }
}

// nC of a block beside an I_PCM macroblock counts 16 there: the coeff_token comes from the
// 8 <= nC table (6-bit "000011" for no coefficient) instead of the 0 <= nC < 2 one ("1").
TEST(H264MbParser, CavlcPcmNeighbourCountsSixteen)
{
    for (const bool leftPcm : {true, false})
    {
        SCOPED_TRACE(leftPcm);
        Picture pic(2, 1, RUX_CODEC_SLICE_I);
        pic.mbs[0].mbType = leftPcm ? RUX_H264_MB_I_PCM : RUX_H264_MB_I_NXN_4X4;
        Bits bits;
        bits.ue(0);
        for (int i = 0; i < 16; ++i) bits.flag(1);
        bits.ue(0);
        bits.ue(29);  // Intra column: pattern 1, the upper-left quadrant only
        bits.se(0);
        // Blocks 0..3: nC = nA (16 or 0); nA of block 0 (0); (nA + nB + 1) >> 1 with nA 16 or 0
        // and nB 0 (8 or 0); (0 + 0 + 1) >> 1.
        const char* token = leftPcm ? "000011" : "1";
        Raw(Raw(Raw(Raw(bits, token), "1"), token), "1");
        const size_t total = bits.size();
        std::vector<uint8_t> bytes = bits.pack();
        bytes.resize(bytes.size() + 8, 0);
        pic.Load(bytes);
        EXPECT_EQ(pic.Parse(false, 1), total);
        EXPECT_EQ(pic.slice->rbsp.position, total);
        EXPECT_EQ(pic.mbs[1].cbp, 1);
    }
}

// An 8x8 block under CAVLC is read as four interleaved parts: a coefficient only in the third
// part keeps the four counts apart but marks all four blocks non-zero for deblocking.
TEST(H264MbParser, CavlcTransform8x8PartsShareTheirNonZeroMark)
{
    Picture pic(1, 1, RUX_CODEC_SLICE_P);
    pic.pps.transform_8x8_mode_flag = 1;
    Bits bits;
    bits.ue(0).se(0).se(0);  // P_L0_16x16, mvd (0, 0)
    bits.ue(2);              // Inter column: pattern 1
    bits.flag(1);            // transform_size_8x8_flag
    bits.se(0);
    // Part 0 and 1: nC 0, no coefficient. Part 2: nC = nB = 0; TotalCoeff 1 with one trailing
    // one ("01"), its sign + ("0"), total_zeros 0 ("1"). Part 3: nC (1 + 0 + 1) >> 1 = 1.
    Raw(bits, "1 1 01 0 1 1");
    const size_t total = bits.size();
    std::vector<uint8_t> bytes = bits.pack();
    bytes.resize(bytes.size() + 8, 0);
    pic.Load(bytes);
    ASSERT_EQ(pic.Parse(false, 0), total);
    const RuxH264MbInfo& mb = pic.mbs[0];
    EXPECT_EQ(mb.transform8x8, 1);
    const uint8_t counts[4] = {0, 0, 1, 0};
    for (int b = 0; b < 4; ++b)
    {
        EXPECT_EQ(mb.totalCoeff[b], counts[b]) << b;
        EXPECT_EQ(mb.nonZero[b], 1) << b;
    }
    for (int b = 4; b < 16; ++b) EXPECT_EQ(mb.nonZero[b], 0) << b;
    // Scan position 2 of part 2 is 8x8 zig-zag index 0 * 4 + 2: column 0, row 1.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(pic.slice->coefY[0][i], i == 8 ? 1 : 0) << i;
}

// base_mode_flag or residual_prediction_flag 1 in a layer without a base layer fails the
// macroblock with its message, in both entropy modes.
TEST(H264MbParser, InterLayerFlagsWithoutBaseLayerFail)
{
    struct Case
    {
        bool cabac;
        bool baseMode;  // else residual prediction
        const char* message;
    };
    const Case cases[] = {
        {false, true, "Invalid set of base_mode_flag when there is no base layer"},
        {true, true, "Invalid set of base_mode_flag when there is no base layer"},
        {false, false, "Invalid set residual_prediction_flag when there is no base layer"},
        {true, false, "Invalid set residual_prediction_flag when there is no base layer"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.cabac << c.baseMode);
        Picture pic(1, 1, RUX_CODEC_SLICE_EP);
        RuxH264SliceHeader& sh = pic.slice->sliceHeader;
        sh.adaptive_base_mode_flag = c.baseMode;
        sh.adaptive_residual_prediction_flag = !c.baseMode;
        std::vector<uint8_t> bytes;
        if (c.cabac)
        {
            RuxH264CabacInitContexts(pic.slice->cabacContexts, RUX_CODEC_SLICE_EP, 26, 0);
            CabacBins bins(pic.slice->cabacContexts);
            if (c.baseMode)
            {
                bins.Bin(RUX_H264_CABAC_BASE_MODE + 0, 1);  // no neighbours: ctxIdxInc 0
            }
            else
            {
                // mb_type P_L0_16x16 is "000" (ctxIdx 14, 15, 16); mvd 0 is bin 0 at ctxIdxInc
                // 0; residual_prediction_flag at ctxIdxInc 1 without base mode.
                bins.Bin(RUX_H264_CABAC_MB_TYPE + 0, 0)
                    .Bin(RUX_H264_CABAC_MB_TYPE + 1, 0)
                    .Bin(RUX_H264_CABAC_MB_TYPE + 2, 0);
                bins.Bin(RUX_H264_CABAC_MVD_X, 0).Bin(RUX_H264_CABAC_MVD_Y, 0);
                bins.Bin(RUX_H264_CABAC_RESIDUAL_PRED + 1, 1);
            }
            bytes = bins.Finish();
        }
        else
        {
            Bits bits;
            if (c.baseMode)
                bits.flag(1);
            else
                bits.ue(0).se(0).se(0).flag(1);
            bytes = bits.pack();
            bytes.resize(bytes.size() + 8, 0);
        }
        pic.Load(bytes);
        if (c.cabac)
            pic.StartCabac();
        LogCapture log;
        EXPECT_EQ(pic.Parse(c.cabac, 0), 0u);
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, c.message), 1u);
    }
}

// A layer of twice the size cropped one macroblock wider than its 1 x 1 base: macroblock 2 lies
// outside the base (the inter-layer crop window of ITU-T H.264 Annex G), so its
// macroblock_layer_in_scalable_extension() has no base_mode_flag, motion_prediction_flag_l0 or
// residual_prediction_flag even with every adaptive flag set, and all three are 0. Macroblock 1,
// over the base, reads them.
TEST(H264MbParser, InterLayerFlagsAbsentOutsideTheBaseLayer)
{
    for (uint32_t mbAddr : {1u, 2u})
    {
        SCOPED_TRACE(mbAddr);
        const bool inside = mbAddr == 1;
        Picture pic(3, 1, RUX_CODEC_SLICE_EP);
        RuxH264SQLyrData base{};
        base.mbWidth = 1;
        base.mbHeight = 1;
        pic.layer.baseLayer = &base;
        pic.layer.sMode = RUX_H264_SMODE_OneToTwo;
        RuxH264SliceHeader& sh = pic.slice->sliceHeader;
        sh.adaptive_base_mode_flag = 1;
        sh.adaptive_motion_prediction_flag = 1;
        sh.adaptive_residual_prediction_flag = 1;
        // P_L0_16x16, motion prediction 1 where read, mvd (0, 0), residual prediction 1 where
        // read, coded_block_pattern 0 (codeNum 0 for inter).
        Bits bits;
        if (inside)
            bits.flag(0);  // base_mode_flag
        bits.ue(0);
        if (inside)
            bits.flag(1);
        bits.se(0).se(0);
        if (inside)
            bits.flag(1);
        bits.ue(0);
        std::vector<uint8_t> bytes = bits.pack();
        bytes.resize(bytes.size() + 8, 0);
        pic.Load(bytes);
        // The bits read: 4 for mb_type, mvd and coded_block_pattern, 3 more for the flags.
        EXPECT_EQ(pic.Parse(false, mbAddr), inside ? 7u : 4u);
        EXPECT_EQ(pic.slice->rbsp.position, inside ? 7u : 4u);
        const RuxH264MbInfo& mb = pic.mbs[mbAddr];
        EXPECT_EQ(mb.mbType, RUX_H264_MB_INTER);
        EXPECT_EQ(mb.base_mode_flag, 0);
        EXPECT_EQ(mb.residualPrediction, inside ? 1 : 0);
        for (uint8_t flag : mb.motionPredictionFlags) EXPECT_EQ(flag, inside ? 1 : 0);
    }
}

// mb_qp_delta must lie in -26..25: outside, the macroblock fails in both modes; inside, QPY
// wraps modulo 52 from a non-negative sum.
TEST(H264MbParser, QpDeltaRangeAndWrap)
{
    struct Case
    {
        uint8_t qp;
        int32_t delta;
        int32_t qpAfter;  // -1: refused
    };
    const Case cases[] = {
        {30, 25, 3}, {0, -26, 26}, {51, 25, 24}, {30, 26, -1}, {30, -27, -1}, {0, -40, -1},
    };
    for (const bool cabac : {false, true})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << cabac << " " << int{c.qp} << " " << c.delta);
            // An I slice, Intra_16x16 prediction mode 0 without coded patterns (mb_type 1),
            // intra_chroma_pred_mode 0, the delta, and an empty luma DC block.
            Picture pic(1, 1, RUX_CODEC_SLICE_I);
            pic.slice->qp = c.qp;
            std::vector<uint8_t> bytes;
            if (cabac)
            {
                RuxH264CabacInitContexts(pic.slice->cabacContexts, RUX_CODEC_SLICE_I, 26, 0);
                // Table 9-36 "1 0 0 0 0 0": bin 0 at ctxIdx 3, bin 1 terminate, bins 2..5 at
                // ctxIdx 3 + 3, 3 + 4, 3 + 6, 3 + 7 (b3 = 0).
                CabacBins full(pic.slice->cabacContexts);
                full.Bin(RUX_H264_CABAC_MB_TYPE + 0, 1);
                full.Terminate0();
                full.Bin(RUX_H264_CABAC_MB_TYPE + 3, 0)
                    .Bin(RUX_H264_CABAC_MB_TYPE + 4, 0)
                    .Bin(RUX_H264_CABAC_MB_TYPE + 6, 0)
                    .Bin(RUX_H264_CABAC_MB_TYPE + 7, 0);
                full.Bin(RUX_H264_CABAC_CHROMA_PRED_MODE + 0, 0);
                // Table 9-3: k = 2|v| - 1 for v > 0, -2v otherwise; unary at ctxIdxInc 0, 2, 3.
                const uint32_t k =
                    static_cast<uint32_t>(c.delta > 0 ? 2 * c.delta - 1 : -2 * c.delta);
                full.Unary(k, RUX_H264_CABAC_MB_QP_DELTA + 0, RUX_H264_CABAC_MB_QP_DELTA + 2,
                           RUX_H264_CABAC_MB_QP_DELTA + 3);
                // Luma DC coded_block_flag 0 at ctxIdxInc 3: both neighbours missing, intra.
                full.Bin(RUX_H264_CABAC_CODED_BLOCK_FLAG + 3, 0);
                bytes = full.Finish();
            }
            else
            {
                Bits bits;
                bits.ue(1).ue(0).se(c.delta);
                Raw(bits, "1");  // luma DC: nC 0, TotalCoeff 0
                bytes = bits.pack();
                bytes.resize(bytes.size() + 8, 0);
            }
            pic.Load(bytes);
            if (cabac)
                pic.StartCabac();
            LogCapture log;
            const uint32_t result = pic.Parse(cabac, 0);
            if (c.qpAfter < 0)
            {
                EXPECT_EQ(result, 0u);
                EXPECT_EQ(pic.slice->qp, c.qp);
                EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Invalid mb_qp_delta value"), 1u);
                continue;
            }
            EXPECT_NE(result, 0u);
            EXPECT_EQ(pic.slice->qp, c.qpAfter);
            EXPECT_EQ(pic.mbs[0].mb_qp_delta, c.delta);
            EXPECT_EQ(pic.mbs[0].mbType, RUX_H264_MB_I_16X16);
        }
}

// CAVLC mb_type beyond the slice type's table (I above 25, P above 30) fails the macroblock.
TEST(H264MbParser, CavlcMbTypeBeyondTheTableFails)
{
    struct Case
    {
        uint8_t sliceType;
        uint32_t mbType;
    };
    for (const Case& c : {Case{RUX_CODEC_SLICE_I, 26}, Case{RUX_CODEC_SLICE_P, 31},
                          Case{RUX_CODEC_SLICE_P, 255}, Case{RUX_CODEC_SLICE_EP, 40}})
    {
        SCOPED_TRACE(c.mbType);
        Picture pic(1, 1, c.sliceType);
        Bits bits;
        bits.ue(c.mbType);
        std::vector<uint8_t> bytes = bits.pack();
        bytes.resize(bytes.size() + 64, 0);
        pic.Load(bytes);
        LogCapture log;
        EXPECT_EQ(pic.Parse(false, 0), 0u);
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Invalid mb_type value"), 1u);
    }
}
}  // namespace
