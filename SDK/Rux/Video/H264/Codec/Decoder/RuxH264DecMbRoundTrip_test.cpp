// Seeded random macroblocks over a 5x4 picture written by the encoder's macroblock writers and
// read back by the parsers, in both entropy modes: every decision, level and count comes back,
// and each macroblock takes the parser exactly the bits the writer spent on it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "RuxH264CabacDecoder.h"
#include "RuxH264DecMb.h"
#include "RuxH264EncMbWriter.h"
#include "RuxH264TestEnvironment.h"

namespace
{
// Both sides get the same dimensions and the same availability map. With more than one row and
// column, macroblocks meet left and upper neighbours that are present as well as missing.
constexpr uint32_t kWidth = 5;
constexpr uint32_t kHeight = 4;
constexpr uint32_t kMbs = kWidth * kHeight;

// One slice configuration. sliceType also decides, through Svc() and PLike(), which macroblock
// kinds may be drawn and which header flags are set. The seed is replaced for each round by the
// test at the end, so the value in the table is only a base.
struct Config
{
    const char* name;
    bool cabac;
    uint8_t sliceType;
    uint8_t numRefMinus1;
    bool transform8x8;
    bool adaptive;   // SVC: all three inter-layer flags coded (else the defaults below)
    bool emptyScan;  // SVC: scan_idx_end below scan_idx_start
    uint8_t cabacInitIdc;
    uint32_t seed;
};

// What one macroblock must read back as, beside the writer's record.
struct Expected
{
    // Levels are stored per 8x8 quadrant in raster order, eight to a row, as in the slice context.
    // They are copied because the encoder's slice context is reused for the next macroblock before
    // reading starts.
    int16_t luma[4][64];
    int16_t lumaDc[16];
    int16_t chroma[2][4][16];
    int16_t chromaDc[2][4];
    uint32_t bits;
    uint8_t qpAfter;
    uint8_t intraModes[16];
    int16_t baseMv[16][2];  // what the inter-layer preparation leaves in the record
};

// Holds a writing and a reading side that share the header, the parameter set, the availability
// map and the byte buffer but keep separate macroblock records and slice contexts, so a value can
// reach the reader through the bits or through the few fields Read copies on purpose. Each object
// serves one run.
class RoundTrip
{
public:
    explicit RoundTrip(const Config& config)
        : config_(config),
          rng_(config.seed),
          encMbs_(kMbs),
          decMbs_(kMbs),
          avail_(kMbs),
          buffer_(1 << 16),
          expected_(kMbs)
    {
        // Both record arrays start in the same state, since neighbour contexts and vector
        // predictions are taken from them on either side.
        RuxH264InitMbRecords(encMbs_.data(), kMbs);
        RuxH264InitMbRecords(decMbs_.data(), kMbs);
        RuxH264BuildMbAvailabilityMap(kWidth, kHeight, avail_.data());
        pps_.transform_8x8_mode_flag = config.transform8x8;
        pps_.entropy_coding_mode_flag = config.cabac;
        enc_.mbs = encMbs_.data();
        enc_.mbAvailable = avail_.data();
        enc_.mbWidth = kWidth;
        enc_.mbHeight = kHeight;
        enc_.pps = &pps_;
        enc_.sMode = RUX_H264_SMODE_OneToTwo;
        dec_.mbs = decMbs_.data();
        dec_.avail = avail_.data();
        dec_.mbWidth = kWidth;
        dec_.mbHeight = kHeight;
        dec_.numMbs = kMbs;
        dec_.pps = &pps_;
        // base_ stays value-initialised. The pointer itself matters: the parser refuses
        // base_mode_flag or residual_prediction_flag equal to 1 in a layer that has no base layer.
        if (Svc())
            dec_.baseLayer = &base_;

        RuxH264SliceHeader& sh = header_;
        sh.slice_type = config.sliceType;
        sh.num_ref_idx_l0_active_minus1 = config.numRefMinus1;
        sh.cabac_init_idc = config.cabacInitIdc;
        // A start of 6 above an end of 3 leaves no scan position at all, while 0 to 15 covers a
        // whole 4x4 block.
        sh.scan_idx_start = config.emptyScan ? 6 : 0;
        sh.scan_idx_end = config.emptyScan ? 3 : 15;
        if (Svc())
        {
            // The adaptive and default flags are complements here, so a scalable slice either
            // codes the flags per macroblock or takes motion and residual prediction as on. Other
            // slices keep all of them at 0.
            sh.adaptive_base_mode_flag = config.adaptive;
            sh.adaptive_motion_prediction_flag = config.adaptive;
            sh.adaptive_residual_prediction_flag = config.adaptive;
            sh.default_motion_prediction_flag = !config.adaptive;
            sh.default_residual_prediction_flag = !config.adaptive;
        }
    }

    // Reading depends on what writing leaves behind: the slice QP, the byte count and the expected
    // records.
    void Run()
    {
        Write();
        Read();
    }

private:
    bool Svc() const { return config_.sliceType >= RUX_CODEC_SLICE_SVC_OFFSET; }
    bool PLike() const
    {
        return config_.sliceType == RUX_CODEC_SLICE_P || config_.sliceType == RUX_CODEC_SLICE_EP;
    }
    // Uniform in 0 to n - 1. n must be at least 1, because 0 - 1 would wrap to the largest value.
    // All decisions come from this one generator, so adding or moving a draw changes everything
    // after it for a given seed, and the standard leaves the distribution's algorithm to the
    // library, so a seed may give other macroblocks elsewhere.
    uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
    int16_t Level()
    {
        // One level in twenty lies in 4 to 303, the others in 1 to 3. Zero cannot come out, so a
        // position that Block picks does hold a coefficient.
        const int16_t magnitude = static_cast<int16_t>(Pick(20) == 0 ? 4 + Pick(300) : 1 + Pick(3));
        return Pick(2) ? magnitude : static_cast<int16_t>(-magnitude);
    }
    // Mostly small differences, some around 16 (where two neighbours sum to the context
    // boundary 32) and some long enough for the Exp-Golomb suffix.
    int16_t Mvd()
    {
        // One difference in eight spans 0 to 600, two in eight are 15, 16 or 17, and the rest are
        // 0 to 12, before the sign is drawn.
        const uint32_t kind = Pick(8);
        int32_t magnitude = static_cast<int32_t>(Pick(13));
        if (kind == 0)
            magnitude = static_cast<int32_t>(Pick(601));
        else if (kind < 3)
            magnitude = 15 + static_cast<int32_t>(Pick(3));
        return static_cast<int16_t>(Pick(2) ? magnitude : -magnitude);
    }
    // Sparse levels at the raster positions of a size x size block (its DC left out for AC
    // blocks).
    void Block(int16_t* block, uint32_t stride, uint32_t size, bool skipDc)
    {
        // Positions that are not picked are left untouched, so the caller has to clear the block
        // first. Each has one chance in four, so a block may stay empty although its pattern bit
        // is set: a 2x2 chroma DC block does so in 81 of 256 cases.
        for (uint32_t y = 0; y < size; ++y)
            for (uint32_t x = 0; x < size; ++x)
                if (!(skipDc && x == 0 && y == 0) && Pick(4) == 0)
                    block[y * stride + x] = Level();
    }
    // One partition's vector: chosen as the prediction (from the neighbours, or the base
    // layer's vector under motion prediction) plus a random difference, stored like an encoder
    // does before writing, so the parser must come back to the same vector.
    void FillMotion(RuxH264MbInfo& mb, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h,
                    uint32_t shape)
    {
        // Coordinates count 4x4 blocks within the macroblock. For x0 = 2, y0 = 1 the quadrant is 1
        // and the block index is 4 + 2 = 6.
        const uint32_t q = (y0 >> 1) * 2 + (x0 >> 1);
        const uint32_t first = BlockIndex(x0, y0);
        const int16_t mvd[2] = {Mvd(), Mvd()};
        // This start value survives only when the quadrant has its motion prediction flag set;
        // otherwise one of the two predictors below overwrites it.
        int16_t pred[2] = {baseMv_[first][0], baseMv_[first][1]};
        // Shape 0 is the 16x16 partition, 1 is 16x8, 2 is 8x16 and 3 is any partition inside an
        // 8x8 quadrant. For shape 3 the predictor also gets the block's position in the quadrant,
        // and 0 instead of 1 as its last value when the partition is one block wide.
        if (!mb.motionPredictionFlags[q] && shape == 0)
            RuxH264PredictMvMedian(mvCache_, refCache_, mb.refIdx[0], pred);
        else if (!mb.motionPredictionFlags[q])
            RuxH264PredictMvPartition(mvCache_, refCache_, shape, mb.refIdx[q], q,
                                      (y0 & 1) * 2 + (x0 & 1), shape == 3 && w == 1 ? 0 : 1, pred);
        const int16_t mv[2] = {static_cast<int16_t>(pred[0] + mvd[0]),
                               static_cast<int16_t>(pred[1] + mvd[1])};
        // The difference and the vector go to each block the partition covers, because later
        // neighbours look them up per 4x4 block. The cache has a border row and column for the
        // neighbouring macroblocks, hence the 1 added to both indexes; later partitions of this
        // macroblock predict from what is stored here.
        for (uint32_t y = y0; y < y0 + h; ++y)
            for (uint32_t x = x0; x < x0 + w; ++x)
                for (int k = 0; k < 2; ++k)
                {
                    mb.mvd[BlockIndex(x, y)][k] = mvd[k];
                    mb.mv[BlockIndex(x, y)][k] = mv[k];
                    mvCache_[1 + y][1 + x][k] = mv[k];
                }
    }
    static uint32_t BlockIndex(uint32_t x, uint32_t y)
    {
        // Turns raster block coordinates into the coding order, quadrant first and then the block
        // inside it: x = 1, y = 2 gives 8 + 1 = 9, and x = 3, y = 1 gives 4 + 2 + 1 = 7.
        return (y >> 1) * 8 + (x >> 1) * 4 + (y & 1) * 2 + (x & 1);
    }

    void Decide(uint32_t mbAddr, RuxH264SliceContext* slice);
    void Write();
    void Read();
    void Check(uint32_t mbAddr, uint32_t bits);

    Config config_;
    std::mt19937 rng_;
    std::vector<RuxH264MbInfo> encMbs_;
    std::vector<RuxH264MbInfo> decMbs_;
    std::vector<uint8_t> avail_;
    std::vector<uint8_t> buffer_;
    std::vector<Expected> expected_;
    // Working state for the inter macroblock being decided. Both caches are reloaded from the
    // neighbours' records before its first FillMotion call.
    RuxH264MvCache mvCache_;
    RuxH264RefIdxCache refCache_;
    // In coding order like mb.mv, and drawn anew for each inter macroblock.
    int16_t baseMv_[16][2];
    RuxH264Pps pps_{};
    RuxH264SliceHeader header_{};
    sqLyrData enc_{};
    RuxH264SQLyrData dec_{};
    RuxH264SQLyrData base_{};
    std::unique_ptr<RuxH264SliceContext> encSlice_ = std::make_unique<RuxH264SliceContext>();
    std::unique_ptr<RuxH264SliceContext> decSlice_ = std::make_unique<RuxH264SliceContext>();
    // Set at the end of Write and used by Read as the length of its stream.
    size_t dataBytes_ = 0;
    uint8_t sliceQp_ = 0;
};

// Chooses one macroblock at random and leaves it in three places: the decisions in encMbs_, the
// levels and patterns in the slice context, and the values to be read back in expected_. It has to
// run in address order with the writer called in between, since vector prediction uses the records
// of earlier neighbours.
void RoundTrip::Decide(uint32_t mbAddr, RuxH264SliceContext* slice)
{
    RuxH264MbInfo& mb = encMbs_[mbAddr];
    RuxH264ResetMbRecord(&mb);
    mb.base_mode_flag = 0;
    mb.residualPrediction = 0;
    std::memset(mb.motionPredictionFlags, 0, sizeof mb.motionPredictionFlags);
    std::memset(mb.intraPredModes, 0, sizeof mb.intraPredModes);
    mb.qpY = static_cast<uint8_t>(Pick(52));
    // Kinds: 0 P_Skip, 1 inter, 2 Intra_4x4, 3 Intra_16x16, 4 base mode.
    const bool baseModeAllowed = Svc() && config_.adaptive;
    uint32_t kind = 0;
    do kind = Pick(5);
    while ((!PLike() && kind < 2) || (kind == 4 && !baseModeAllowed));

    uint32_t cbpLuma = Pick(16);
    // 0 means no chroma levels, 1 the DC levels only, 2 both DC and AC levels.
    uint32_t cbpChroma = Pick(3);
    // In P slices the intra values of mb_type follow the five inter ones, so the number kept in
    // partition is shifted by 5 there.
    const uint32_t pOffset = PLike() ? 5 : 0;
    if (kind == 0)
    {
        mb.mbType = RUX_H264_MB_P_SKIP;
        // A skipped macroblock carries no levels, so the slice buffers and its expected record are
        // not touched. Write still fills in its bits and QP.
        return;
    }
    // In a P slice half of the base-mode macroblocks become inter and the rest intra. kind stays 4
    // in both cases, and the tests on it further down rely on that.
    if (kind == 1 || (kind == 4 && PLike() && Pick(2)))
    {
        mb.mbType = RUX_H264_MB_INTER;
        // P_8x8ref0 exists in CAVLC only (and means every reference index 0).
        const bool ref0 = !config_.cabac && config_.numRefMinus1 > 0 && Pick(6) == 0;
        mb.partition = static_cast<uint8_t>(ref0 ? 4 : Pick(4));
        // Drawn for all partitions, although they count only when the macroblock is split into 8x8
        // quadrants (partition 3 or 4).
        for (uint8_t& sub : mb.sub_mb_type) sub = static_cast<uint8_t>(Pick(4));
        for (int8_t& ref : mb.refIdx)
            ref = static_cast<int8_t>(ref0 ? 0 : Pick(config_.numRefMinus1 + 1u));
        // One reference per partition: the quadrants a 16x16, 16x8 or 8x16 partition covers share
        // the first one's.
        if (mb.partition == 0)
            mb.refIdx[1] = mb.refIdx[2] = mb.refIdx[3] = mb.refIdx[0];
        else if (mb.partition == 1)
            mb.refIdx[1] = mb.refIdx[0], mb.refIdx[3] = mb.refIdx[2];
        else if (mb.partition == 2)
            mb.refIdx[2] = mb.refIdx[0], mb.refIdx[3] = mb.refIdx[1];
        if (config_.adaptive)
        {
            uint8_t flags[4];
            for (uint8_t& f : flags) f = static_cast<uint8_t>(Pick(3) == 0);
            // Maps each quadrant to the first quadrant of its partition, so that one coded flag
            // holds for the whole partition. In a 16x8 split quadrants 2 and 3 both take flags[2];
            // in an 8x16 split quadrant 3 takes flags[1].
            static constexpr uint8_t kOwner[3][4] = {{0, 0, 0, 0}, {0, 0, 2, 2}, {0, 1, 0, 1}};
            for (uint32_t q = 0; q < 4; ++q)
                mb.motionPredictionFlags[q] =
                    mb.partition >= 3 ? flags[q] : flags[kOwner[mb.partition][q]];
        }
        if (Svc() && !config_.adaptive)
            for (uint8_t& f : mb.motionPredictionFlags) f = header_.default_motion_prediction_flag;
        // The base layer's vectors, which quadrants predicted from it start from.
        for (auto& mv : baseMv_) mv[0] = Mvd(), mv[1] = Mvd();
        // For an inter macroblock in base mode these remain its final vectors. For kind 1 the
        // FillMotion calls below replace all sixteen.
        std::memcpy(mb.mv, baseMv_, sizeof mb.mv);
        if (kind == 1)
        {
            RuxH264LoadMbNeighboursL0(&mb, avail_[mbAddr], kWidth, mvCache_, refCache_);
            // The macroblock's own references go inside the border that holds the neighbours'
            // ones, so quadrant 3 lands at [2][2]. They must be in place before the first
            // prediction, which compares references.
            for (uint32_t q = 0; q < 4; ++q) refCache_[1 + q / 2][1 + q % 2] = mb.refIdx[q];
            if (mb.partition == 0)
                FillMotion(mb, 0, 0, 4, 4, 0);
            else if (mb.partition == 1)
                FillMotion(mb, 0, 0, 4, 2, 1), FillMotion(mb, 0, 2, 4, 2, 1);
            else if (mb.partition == 2)
                FillMotion(mb, 0, 0, 2, 4, 2), FillMotion(mb, 2, 0, 2, 4, 2);
            else
                for (uint32_t q = 0; q < 4; ++q)
                {
                    const uint32_t x = (q & 1) * 2, y = (q >> 1) * 2;
                    // Sub-types 0 to 3 are 8x8, 8x4, 4x8 and 4x4. Within a quadrant the parts are
                    // filled in coding order, because the second part may predict from the first.
                    switch (mb.sub_mb_type[q])
                    {
                        case 0:
                            FillMotion(mb, x, y, 2, 2, 3);
                            break;
                        case 1:
                            FillMotion(mb, x, y, 2, 1, 3), FillMotion(mb, x, y + 1, 2, 1, 3);
                            break;
                        case 2:
                            FillMotion(mb, x, y, 1, 2, 3), FillMotion(mb, x + 1, y, 1, 2, 3);
                            break;
                        default:
                            for (uint32_t k = 0; k < 4; ++k)
                                FillMotion(mb, x + (k & 1), y + (k >> 1), 1, 1, 3);
                    }
                }
        }
        // The 8x8 transform cannot cross a smaller partition, so a split macroblock qualifies only
        // if all four sub-types are 0. Base mode codes no sub-types, and the values drawn for it
        // do not count.
        const bool whole8x8 = mb.partition < 3 || (mb.sub_mb_type[0] | mb.sub_mb_type[1] |
                                                   mb.sub_mb_type[2] | mb.sub_mb_type[3]) == 0;
        mb.transform8x8 =
            static_cast<uint8_t>(config_.transform8x8 && (whole8x8 || kind == 4) && Pick(2));
        if (config_.adaptive)
            mb.residualPrediction = static_cast<uint8_t>(Pick(2));
    }
    else if (kind == 2 || kind == 4)
    {
        mb.mbType = kind == 4 ? RUX_H264_MB_I_BL : RUX_H264_MB_I_NXN_4X4;
        mb.partition = static_cast<uint8_t>(pOffset);
        // 0x80 stands alone, while the other values run from 0 to 7, the range of a three-bit
        // rem_intra4x4_pred_mode.
        for (uint8_t& m : mb.intraPredModes) m = Pick(2) ? 0x80 : static_cast<uint8_t>(Pick(8));
        mb.intraChromaPredMode = static_cast<uint8_t>(Pick(4));
        if (kind == 4)
        {
            mb.transform8x8 = static_cast<uint8_t>(config_.transform8x8 && Pick(2));
            mb.residualPrediction = static_cast<uint8_t>(Pick(2));
        }
    }
    else
    {
        // Intra_16x16 packs its prediction mode and patterns into mb_type, so the patterns drawn
        // earlier are replaced. Type 18 gives mode 17 % 4 = 1, chroma pattern (17 / 4) % 3 = 1 and
        // luma pattern 15; in a P slice it is stored as 23.
        const uint32_t type = 1 + Pick(24);
        mb.mbType = RUX_H264_MB_I_16X16;
        mb.partition = static_cast<uint8_t>(pOffset + type);
        mb.intraPredModes[0] = static_cast<uint8_t>((type - 1) % 4);
        mb.intraChromaPredMode = static_cast<uint8_t>(Pick(4));
        cbpLuma = type >= 13 ? 15 : 0;
        cbpChroma = ((type - 1) / 4) % 3;
    }
    if (kind == 4)
    {
        // Base mode codes neither motion differences nor intra modes; later contexts read 0.
        mb.base_mode_flag = 1;
        mb.intraChromaPredMode = 0;
        std::memset(mb.mvd, 0, sizeof mb.mvd);
    }

    // Levels where the writer takes them, and what the parser must give back.
    const bool intraBuffers = mb.mbType <= RUX_H264_MB_LAST_INTRA;
    // The writer takes intra and inter levels from separate buffers. The parser returns both kinds
    // in coefY, coefU and coefV, which is why Check has a single set to compare.
    int16_t(*luma)[64] = intraBuffers ? slice->coefIntraY : slice->coefY;
    int16_t(*cb)[16] = intraBuffers ? slice->coefIntraU : slice->coefU;
    int16_t(*cr)[16] = intraBuffers ? slice->coefIntraV : slice->coefV;
    int16_t* dc[2] = {intraBuffers ? slice->dcIntraU : slice->dcU,
                      intraBuffers ? slice->dcIntraV : slice->dcV};
    // The slice context still holds the previous macroblock's levels, and Block writes only the
    // positions it picks.
    std::memset(luma, 0, sizeof slice->coefY);
    std::memset(cb, 0, sizeof slice->coefU);
    std::memset(cr, 0, sizeof slice->coefV);
    std::memset(slice->dcIntraY, 0, sizeof slice->dcIntraY);
    // dc holds pointers, so the size of the four DC levels is spelled out instead of taken with
    // sizeof.
    std::memset(dc[0], 0, 4 * sizeof(int16_t));
    std::memset(dc[1], 0, 4 * sizeof(int16_t));
    const bool i16 = mb.mbType == RUX_H264_MB_I_16X16;
    const bool t8 = mb.transform8x8 && cbpLuma != 0;
    for (uint32_t q = 0; q < 4; ++q)
    {
        if (!(cbpLuma & (1u << q)))
            continue;
        // With the 8x8 transform a quadrant is one block of 64 levels. Otherwise it holds four 4x4
        // blocks inside the same eight-wide raster: block 3 starts at 32 + 4 = 36, which is row 4,
        // column 4.
        if (t8)
            Block(luma[q], 8, 8, false);
        else
            for (uint32_t b = 0; b < 4; ++b)
                Block(luma[q] + (b >> 1) * 32 + (b & 1) * 4, 8, 4, i16);
    }
    // Intra_16x16 codes its luma DC block whatever the pattern says, so this does not depend on
    // cbpLuma.
    if (i16)
        Block(slice->dcIntraY, 4, 4, false);
    if (cbpChroma)
        for (int16_t* d : dc) Block(d, 2, 2, false);
    if (cbpChroma == 2)
        for (uint32_t b = 0; b < 4; ++b) Block(cb[b], 4, 4, true), Block(cr[b], 4, 4, true);
    if (intraBuffers)
        slice->cbpIntraY = static_cast<uint8_t>(cbpLuma),
        slice->cbpIntraC = static_cast<uint8_t>(cbpChroma);
    else
        slice->cbpY = static_cast<uint8_t>(cbpLuma), slice->cbpC = static_cast<uint8_t>(cbpChroma);

    Expected& e = expected_[mbAddr];
    // This also clears bits and qpAfter, so Write can store them only after Decide has returned.
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.baseMv, mb.mv, sizeof e.baseMv);
    // By now mb.mv holds the final vectors of a kind 1 macroblock, so the vectors it started from
    // have to come from baseMv_.
    if (kind == 1)
        std::memcpy(e.baseMv, baseMv_, sizeof e.baseMv);
    // With an empty scan range the writer is still handed random levels, but none may reach the
    // stream, so the expected ones stay zero.
    if (!config_.emptyScan)
    {
        std::memcpy(e.luma, luma, sizeof e.luma);
        std::memcpy(e.lumaDc, slice->dcIntraY, sizeof e.lumaDc);
        std::memcpy(e.chroma[0], cb, sizeof e.chroma[0]);
        std::memcpy(e.chroma[1], cr, sizeof e.chroma[1]);
        std::memcpy(e.chromaDc[0], dc[0], sizeof e.chromaDc[0]);
        std::memcpy(e.chromaDc[1], dc[1], sizeof e.chromaDc[1]);
    }
    for (uint32_t i = 0; i < 16; ++i)
    {
        const uint8_t m = mb.intraPredModes[i];
        e.intraModes[i] = (m & 0x80) ? 0x80 : static_cast<uint8_t>(m & 15);
    }
}

void RoundTrip::Write()
{
    RuxH264SliceContext* slice = encSlice_.get();
    RuxBitstreamConstruct(&slice->rbsp, buffer_.data(), buffer_.size());
    slice->sliceHeader = header_;
    // Kept apart from slice->qp, which moves with the macroblocks, because the reader must start
    // from the same value.
    sliceQp_ = static_cast<uint8_t>(Pick(52));
    slice->qp = sliceQp_;
    RuxH264EncCabacSlice cabac{};
    RuxCabacEncoderInit(&cabac.engine);
    // The context states depend on the slice type, the slice QP and cabac_init_idc. Read passes
    // the same three values; any difference would make the two sides drift apart from the first
    // bin.
    RuxH264CabacInitContexts(cabac.contexts, config_.sliceType, sliceQp_, config_.cabacInitIdc);
    // Carried from one macroblock to the next: under CAVLC skipped macroblocks are only counted,
    // and the count is written ahead of the next coded one.
    uint16_t skipRun = 0;
    RuxBitstream snapshot{};
    for (uint32_t mbAddr = 0; mbAddr < kMbs; ++mbAddr)
    {
        Decide(mbAddr, slice);
        uint32_t residualBits = UINT32_MAX;  // so that a writer leaving it unset shows
        uint32_t bits = 0;
        if (config_.cabac)
        {
            // The engine holds back the slice's first bit (it only starts the register the
            // decoder fills with 9 bits at once); the reader's advance includes it.
            const bool firstBitPending = cabac.engine.firstBitSize == 0;
            bits = RuxPutMbDataCabac(&enc_, slice, &cabac, mbAddr, &residualBits);
            if (firstBitPending && cabac.engine.firstBitSize != 0 && bits != 0)
                ++bits;
            // The end-of-slice bin follows each macroblock, skipped ones included, and is 1 only
            // after the last. It is coded after bits has been taken, so it is not part of the
            // macroblock's count.
            RuxCabacEncodeTerminate(&cabac.engine, &slice->rbsp, mbAddr + 1 == kMbs);
        }
        else
        {
            bits = RuxPutMbDataCavlc(&enc_, slice, mbAddr, &residualBits, &snapshot, &skipRun);
        }
        if (config_.emptyScan && enc_.mbs[mbAddr].mbType != RUX_H264_MB_P_SKIP)
        {
            EXPECT_EQ(residualBits, 0u)
                << "no residual in an empty scan range, macroblock " << mbAddr;
        }
        expected_[mbAddr].bits = bits;
        // Taken from the slice after writing and not from mb.qpY, because a macroblock with no
        // residual codes no mb_qp_delta and so cannot change the QP.
        expected_[mbAddr].qpAfter = slice->qp;
    }
    if (config_.cabac)
        RuxCabacEncodeFlush(&cabac.engine, &slice->rbsp);
    else if (skipRun)
        RuxPutUe16(&slice->rbsp, skipRun);
    ASSERT_EQ(slice->rbsp.marks, 0u);
    // Rounds up to whole bytes: 17 bits make (17 + 7) / 8 = 3.
    dataBytes_ = (slice->rbsp.position + 7) / 8;
}

// Walks the slice as a slice decoder would, handling skips and the end-of-slice bin itself and
// leaving the rest of each macroblock to the parser. Its asserts end the walk at the first loss of
// step, since whatever followed would be noise.
void RoundTrip::Read()
{
    RuxH264SliceContext* slice = decSlice_.get();
    RuxBitstreamConstruct(&slice->rbsp, buffer_.data(), dataBytes_);
    slice->sliceHeader = header_;
    slice->qp = sliceQp_;
    RuxH264CabacDecoder engine{};
    if (config_.cabac)
    {
        RuxH264CabacInitContexts(slice->cabacContexts, config_.sliceType, sliceQp_,
                                 config_.cabacInitIdc);
        // Takes the first 9 bits of the stream, so the bitstream has to be set up before this.
        RuxH264CabacDecoderInit(&engine, &slice->rbsp);
    }
    uint32_t pendingSkips = 0;
    bool runRead = false;
    for (uint32_t mbAddr = 0; mbAddr < kMbs; ++mbAddr)
    {
        SCOPED_TRACE(testing::Message() << "macroblock " << mbAddr);
        RuxH264MbInfo& d = decMbs_[mbAddr];
        const RuxH264MbInfo& w = encMbs_[mbAddr];
        // The writers count mb_skip_flag with the macroblock, mb_skip_run without it.
        size_t start = slice->rbsp.position;
        bool skipped = false;
        if (PLike() && config_.cabac)
        {
            RuxH264MbNeighbourContext nb;
            // The skip context depends on the left and upper records, so those must already be in
            // the state the parser or the skip branch below leaves them in.
            RuxH264LoadMbNeighbours(&d, avail_[mbAddr], kWidth, &nb);
            skipped = RuxH264CabacDecodeDecision(
                          &engine, &slice->rbsp,
                          &slice->cabacContexts[RUX_H264_CABAC_MB_SKIP + nb.mbSkipCtx]) == 1;
        }
        else if (PLike())
        {
            // One run covers the skipped macroblocks and the coded one after them. With a run of
            // 2, macroblocks 0 and 1 are skipped, macroblock 2 finds nothing pending and clears
            // runRead, and macroblock 3 reads a new run. A run of 0 is also read, before a coded
            // macroblock that directly follows another.
            if (!runRead)
            {
                uint16_t run = 0;
                RuxGetUe16(&slice->rbsp, &run);
                pendingSkips = run;
                runRead = true;
            }
            skipped = pendingSkips > 0;
            if (skipped)
                --pendingSkips;
            else
                runRead = false;
            start = slice->rbsp.position;
        }
        ASSERT_EQ(skipped, w.mbType == RUX_H264_MB_P_SKIP);
        if (skipped)
        {
            // What the slice decoder leaves in a skipped macroblock's record.
            RuxH264ResetMbRecord(&d);
            d.mbType = RUX_H264_MB_P_SKIP;
            d.skip = 1;
            d.base_mode_flag = 0;
            d.mb_qp_delta = 0;
            std::memset(d.totalCoeff, 0, sizeof d.totalCoeff);
            std::memset(d.totalCoeffChroma, 0, sizeof d.totalCoeffChroma);
        }
        else
        {
            // The inter-layer preparation's record of a base-mode macroblock, and the base
            // layer's vectors for quadrants predicted from it.
            d.mbType = w.base_mode_flag ? w.mbType : d.mbType;
            d.partition = w.base_mode_flag ? w.partition : d.partition;
            std::memcpy(d.mv, expected_[mbAddr].baseMv, sizeof d.mv);
            std::memcpy(d.refIdx, w.refIdx, sizeof d.refIdx);
            if (config_.cabac)
            {
                // The skip flag and the end-of-slice bin are decoded with the local engine, the
                // macroblock with the range and offset in the slice context. The state is copied
                // over before the parser and back after it; without either copy the next bin would
                // be decoded from an old state.
                slice->cabacRange = engine.range;
                slice->cabacOffset = engine.offset;
            }
            RuxH264StartMacroblock(slice, mbAddr, avail_[mbAddr], kWidth);
            const uint32_t result = config_.cabac ? RuxGetMbDataCabac(&dec_, slice, mbAddr)
                                                  : RuxGetMbDataCavlc(&dec_, slice, mbAddr);
            ASSERT_NE(result, 0u);
            if (config_.cabac)
                engine.range = slice->cabacRange, engine.offset = slice->cabacOffset;
            Check(mbAddr, static_cast<uint32_t>(slice->rbsp.position - start));
        }
        if (config_.cabac)
        {
            // Decoded after Check, so its bits stay out of the comparison, matching the order in
            // Write.
            ASSERT_EQ(RuxH264CabacDecodeTerminate(&engine, &slice->rbsp), mbAddr + 1 == kMbs);
        }
    }
    EXPECT_EQ(slice->rbsp.marks, 0u);
}

// Compares against the writer's record where that still holds the decision, and against expected_
// for values that are overwritten or changed in form along the way, such as levels, vectors to
// start from and intra modes.
void RoundTrip::Check(uint32_t mbAddr, uint32_t bits)
{
    const RuxH264MbInfo& d = decMbs_[mbAddr];
    const RuxH264MbInfo& w = encMbs_[mbAddr];
    const Expected& e = expected_[mbAddr];
    const RuxH264SliceContext* slice = decSlice_.get();
    EXPECT_EQ(bits, e.bits);
    EXPECT_EQ(d.mbType, w.mbType);
    EXPECT_EQ(d.partition, w.partition);
    EXPECT_EQ(d.base_mode_flag, w.base_mode_flag);
    // The parser keeps residual prediction for inter macroblocks only.
    EXPECT_EQ(d.residualPrediction, w.mbType >= RUX_H264_MB_FIRST_INTER ? w.residualPrediction : 0);
    EXPECT_EQ(slice->qp, e.qpAfter);
    EXPECT_EQ(d.mb_qp_delta, w.mb_qp_delta);
    EXPECT_EQ(d.transform8x8, w.transform8x8);
    // Intra_16x16 has no coded_block_pattern element, its pattern being part of mb_type. With an
    // empty scan range the two records' cbp values are not compared for it.
    if (!config_.emptyScan || w.mbType != RUX_H264_MB_I_16X16)
    {
        EXPECT_EQ(d.cbp, w.cbp);
    }
    if (w.mbType >= RUX_H264_MB_FIRST_INTER)
    {
        for (int q = 0; q < 4; ++q)
        {
            EXPECT_EQ(d.motionPredictionFlags[q], w.motionPredictionFlags[q]) << q;
            EXPECT_EQ(d.refIdx[q], w.refIdx[q]) << q;
            // Sub-types are drawn for larger partitions too but are not coded there, so only split
            // macroblocks can return them.
            if (!w.base_mode_flag && w.partition >= 3)
            {
                EXPECT_EQ(d.sub_mb_type[q], w.sub_mb_type[q]) << q;
            }
        }
        if (!w.base_mode_flag)
            for (int b = 0; b < 16; ++b)
            {
                EXPECT_EQ(d.mvd[b][0], w.mvd[b][0]) << b;
                EXPECT_EQ(d.mvd[b][1], w.mvd[b][1]) << b;
                EXPECT_EQ(d.mv[b][0], w.mv[b][0]) << b;
                EXPECT_EQ(d.mv[b][1], w.mv[b][1]) << b;
            }
    }
    if (w.mbType == RUX_H264_MB_I_NXN_4X4)
    {
        for (int i = 0; i < 16; ++i) EXPECT_EQ(d.intraPredModes[i], e.intraModes[i]) << i;
    }
    if (w.mbType == RUX_H264_MB_I_16X16)
    {
        EXPECT_EQ(d.intraPredModes[0], w.intraPredModes[0]);
    }
    if (w.mbType <= RUX_H264_MB_LAST_INTRA && !w.base_mode_flag)
    {
        EXPECT_EQ(d.intraChromaPredMode, w.intraChromaPredMode);
    }

    for (int i = 0; i < 16; ++i) EXPECT_EQ(d.totalCoeff[i], w.totalCoeff[i]) << i;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(d.totalCoeffChroma[i], w.totalCoeffChroma[i]) << i;
    // The coded block flags exist only in CABAC, where they select contexts for later blocks; a
    // wrong one could otherwise surface only macroblocks later.
    if (config_.cabac)
    {
        for (int i = 0; i < 24; ++i) EXPECT_EQ(d.codedBlockFlags[i], w.codedBlockFlags[i]) << i;
        EXPECT_EQ(d.lumaDcCodedBlockFlag, w.lumaDcCodedBlockFlag);
        EXPECT_EQ(d.chromaDcCodedBlockFlags[0], w.chromaDcCodedBlockFlags[0]);
        EXPECT_EQ(d.chromaDcCodedBlockFlags[1], w.chromaDcCodedBlockFlags[1]);
    }
    // Whole buffers are compared, so a level left over from an earlier macroblock or put in an
    // uncoded block fails as well as a wrong one.
    EXPECT_EQ(std::memcmp(slice->coefY, e.luma, sizeof e.luma), 0);
    EXPECT_EQ(std::memcmp(slice->dcIntraY, e.lumaDc, sizeof e.lumaDc), 0);
    EXPECT_EQ(std::memcmp(slice->coefU, e.chroma[0], sizeof e.chroma[0]), 0);
    EXPECT_EQ(std::memcmp(slice->coefV, e.chroma[1], sizeof e.chroma[1]), 0);
    EXPECT_EQ(std::memcmp(slice->dcU, e.chromaDc[0], sizeof e.chromaDc[0]), 0);
    EXPECT_EQ(std::memcmp(slice->dcV, e.chromaDc[1], sizeof e.chromaDc[1]), 0);
}

// A covering set: every entropy mode with P and I (and EP, EI) slices, num_ref_idx_l0 0, 1 and 3,
// the 8x8 transform on and off, the inter-layer flags adaptive and default, an empty scan range,
// and each cabac_init_idc.
TEST(H264MbRoundTrip, WrittenMacroblocksReadBack)
{
    const Config configs[] = {
        {"CAVLC P ref 1", false, RUX_CODEC_SLICE_P, 0, false, false, false, 0, 1},
        {"CAVLC P ref 2 8x8", false, RUX_CODEC_SLICE_P, 1, true, false, false, 0, 2},
        {"CAVLC P ref 4", false, RUX_CODEC_SLICE_P, 3, false, false, false, 0, 3},
        {"CAVLC I 8x8", false, RUX_CODEC_SLICE_I, 0, true, false, false, 0, 4},
        {"CAVLC EP adaptive", false, RUX_CODEC_SLICE_EP, 1, true, true, false, 0, 5},
        {"CAVLC EP default", false, RUX_CODEC_SLICE_EP, 0, false, false, false, 0, 6},
        {"CAVLC EP empty scan", false, RUX_CODEC_SLICE_EP, 1, false, true, true, 0, 7},
        {"CAVLC EI adaptive", false, RUX_CODEC_SLICE_EI, 0, false, true, false, 0, 8},
        {"CABAC P ref 1", true, RUX_CODEC_SLICE_P, 0, false, false, false, 0, 11},
        {"CABAC P ref 2 8x8", true, RUX_CODEC_SLICE_P, 1, true, false, false, 1, 12},
        {"CABAC P ref 4 8x8", true, RUX_CODEC_SLICE_P, 3, true, false, false, 2, 13},
        {"CABAC I 8x8", true, RUX_CODEC_SLICE_I, 0, true, false, false, 0, 14},
        {"CABAC EP adaptive", true, RUX_CODEC_SLICE_EP, 1, true, true, false, 1, 15},
        {"CABAC EP default", true, RUX_CODEC_SLICE_EP, 0, false, false, false, 2, 16},
        {"CABAC EP empty scan", true, RUX_CODEC_SLICE_EP, 3, true, true, true, 0, 17},
        {"CABAC EI adaptive", true, RUX_CODEC_SLICE_EI, 0, true, true, false, 0, 18},
    };
    for (const Config& config : configs)
        for (uint32_t round = 0; round < 6; ++round)
        {
            Config c = config;
            // Gives each round its own seed: table seed 12 in round 3 becomes 1203. Rounds stay
            // below 100, so no two configurations share one.
            c.seed = config.seed * 100 + round;
            SCOPED_TRACE(testing::Message() << c.name << " seed " << c.seed);
            RoundTrip(c).Run();
            // Stops at the first failing combination, so the trace names one configuration and
            // seed to repeat.
            if (HasFailure())
                return;
        }
}
}  // namespace
