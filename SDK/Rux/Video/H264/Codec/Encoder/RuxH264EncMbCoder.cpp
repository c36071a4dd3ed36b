/*
 * Codes one macroblock from choosing its mode to leaving its reconstruction, levels and
 * coded-block pattern. RuxTransQuantReconBaseLyr takes the QP from rate control, then follows
 * either the intra path or CodeP, which compares inter with intra; RuxH264EncCodeIntraMb enters
 * the intra path with buffers and a QP that its caller supplies. The steps talk through two shared
 * places: slice->context holds predictions, levels and coded-block patterns, and the macroblock
 * record holds kind, partition, modes and QPs. So the order matters: the QP comes before any
 * decision, the decision before the residual, and the closing steps last, because they read what
 * the residual coding left behind.
 */
#include "RuxH264EncMbCoder.h"

#include <cstdlib>
#include <cstring>

#include "RuxH264EncAssert.h"
#include "RuxH264EncMotionComp.h"
#include "RuxH264IntraDecision.h"
#include "RuxH264IntraPred.h"
#include "RuxH264MotionDecision.h"
#include "RuxH264TransQuant.h"
#include "RuxVideoCommonBlockMetrics.h"

namespace
{
// A sample difference below this counts as flat in the edge pre-analysis (the same for every QP).
constexpr int32_t kEdgeThreshold = 10;

// Added to the intra 4x4 cost when the blocks were predicted from the source: the coded blocks
// are predicted from the reconstruction, which the source only approximates, more so at high QPs.
constexpr uint16_t kSourcePredictionPenalty[52] = {
    0,   0,   0,    3,    6,    8,    10,   11,   18,   20,   25,   26,   27,
    28,  30,  33,   46,   49,   59,   74,   80,   86,   110,  121,  146,  153,
    179, 210, 224,  256,  296,  315,  375,  415,  473,  512,  578,  620,  740,
    778, 892, 1032, 1076, 1126, 1252, 1356, 1487, 1719, 1832, 2350, 3000, 5000};

// Intra4x4PredMode and Intra16x16PredMode sets, bit m for mode m.
constexpr uint16_t kMask4x4All = 0x1FF;
constexpr uint16_t kMask4x4Dc = 1u << 2;
constexpr uint16_t kMask4x4Vertical = 1u << 0;
constexpr uint16_t kMask4x4Horizontal = 1u << 1;
// Diagonal down-right, vertical-right and horizontal-down: the modes that predict down and to the
// right.
constexpr uint16_t kMask4x4DownRight = (1u << 4) | (1u << 5) | (1u << 6);
// Diagonal down-left, vertical-left and horizontal-up, which are tried together when the other
// diagonal looks flat.
constexpr uint16_t kMask4x4DownLeft = (1u << 3) | (1u << 7) | (1u << 8);
// Bits 0 to 3: vertical, horizontal, DC and plane. Plane has no constant of its own, so only the
// full set allows it.
constexpr uint8_t kMask16x16All = 15;
constexpr uint8_t kMask16x16Vertical = 1;
constexpr uint8_t kMask16x16Horizontal = 2;
constexpr uint8_t kMask16x16Dc = 4;

// More flat blocks than this (of 16) make the macroblock an intra 16x16 one without a 4x4 trial.
constexpr uint32_t kFlatBlockLimit = 11;

// Column and row (in 4x4 blocks) of block k in block-index order, and back.
uint32_t BlockX(uint32_t k)
{
    // Block-index order walks the 4x4 blocks of one 8x8 block before moving to the next. Block 6,
    // for example, gives column 2 here and row 1 in BlockY, and BlockIndex(2, 1) = 4 * 1 + 2 * 1 +
    // 0 returns 6.
    return ((k >> 1) & 2) | (k & 1);
}
uint32_t BlockY(uint32_t k)
{
    return ((k >> 2) & 2) | ((k >> 1) & 1);
}
uint32_t BlockIndex(uint32_t x, uint32_t y)
{
    return 4 * ((y >> 1) * 2 + (x >> 1)) + 2 * (y & 1) + (x & 1);
}

bool IsInterMb(const RuxH264MbInfo& mb)
{
    // This depends on the numeric order of the macroblock types: every intra type must stay at or
    // below RUX_H264_MB_LAST_INTRA.
    return mb.mbType > RUX_H264_MB_LAST_INTRA;
}

// The mode a neighbouring block contributes to the predicted mode.
uint8_t NeighbourMode(const RuxH264MbInfo& mb, uint32_t block)
{
    // The upper bits of a stored mode are flags set by Decide4x4, so only the low four bits are
    // compared. A macroblock of any other kind, inter or intra 16x16, counts as DC (2).
    if (mb.mbType == RUX_H264_MB_I_NXN_4X4 || mb.mbType == RUX_H264_MB_I_NXN_8X8)
        return mb.intraPredModes[block] & 15;
    return 2;
}

// The edge pre-analysis of one 4x4 source block: its mode mask and whether it is flat.
struct BlockEdges
{
    uint16_t mask;
    bool columnFlat;
    bool rowFlat;
};

// Each test takes three times the first sample of a line minus the other three, which is the sum
// of their differences from it. A column 100, 101, 102, 103 gives 300 - 306 = -6 and is flat; 100,
// 102, 104, 106 gives -12 and is not. Only columns 0 and 2 and rows 0 and 2 are sampled.
BlockEdges AnalyseBlock(const uint8_t* p, uint32_t stride)
{
    auto at = [&](uint32_t r, uint32_t c) { return static_cast<int32_t>(p[r * stride + c]); };
    auto flat = [](int32_t v) { return std::abs(v) < kEdgeThreshold; };
    BlockEdges e{};
    e.columnFlat = flat(3 * at(0, 0) - at(1, 0) - at(2, 0) - at(3, 0)) &&
                   flat(3 * at(0, 2) - at(1, 2) - at(2, 2) - at(3, 2));
    e.rowFlat = flat(3 * at(0, 0) - at(0, 1) - at(0, 2) - at(0, 3)) &&
                flat(3 * at(2, 0) - at(2, 1) - at(2, 2) - at(2, 3));
    if (e.columnFlat && e.rowFlat)
        e.mask = kMask4x4Dc;
    else if (e.columnFlat)
        e.mask = kMask4x4Vertical | kMask4x4Dc;
    else if (e.rowFlat)
        e.mask = kMask4x4Horizontal | kMask4x4Dc;
    else
    {
        // The diagonals are looked at only when neither direction is flat. A flat diagonal adds
        // its three modes to DC; when both are flat all six are added, and when neither is, the
        // analysis has found no direction and every mode is allowed.
        const bool downRight = flat(3 * at(0, 0) - at(1, 1) - at(2, 2) - at(3, 3));
        const bool downLeft = flat(3 * at(0, 3) - at(1, 2) - at(2, 1) - at(3, 0));
        e.mask = kMask4x4Dc;
        if (downRight)
            e.mask |= kMask4x4DownRight;
        if (downLeft)
            e.mask |= kMask4x4DownLeft;
        if (!downRight && !downLeft)
            e.mask = kMask4x4All;
    }
    return e;
}

// What the pre-analysis leaves for the decision.
struct LumaPlan
{
    // When this is false, masks4x4 is not read and the 4x4 cost stays at its maximum, so intra
    // 16x16 wins by default.
    bool try4x4;
    uint16_t masks4x4[16];
    uint8_t mask16x16;
    // The weights count quarters of the 16x16 cost that RuxIntraLumaModeDecision_ takes off.
    uint32_t weightAlone;  // w without left and upper neighbours
    uint32_t weightOther;  // w otherwise
};

// Coding mode 0 tries every 4x4 and 16x16 mode, 1 lets the edge analysis narrow the choice, and 2
// or more skips intra 4x4 altogether.
LumaPlan PlanLuma(uint32_t codingMode, const uint8_t* source, uint32_t stride)
{
    LumaPlan plan{};
    plan.mask16x16 = kMask16x16All;
    plan.weightAlone = 1;
    plan.weightOther = 0;
    if (codingMode >= 2)
        return plan;
    plan.try4x4 = true;
    for (uint16_t& m : plan.masks4x4) m = kMask4x4All;
    if (codingMode == 0)
        return plan;
    // A block flat both ways is counted in all three totals, so columnFlat and rowFlat are each at
    // least bothFlat.
    uint32_t columnFlat = 0, rowFlat = 0, bothFlat = 0;
    for (uint32_t k = 0; k < 16; ++k)
    {
        const BlockEdges e = AnalyseBlock(source + 4 * BlockY(k) * stride + 4 * BlockX(k), stride);
        plan.masks4x4[k] = e.mask;
        columnFlat += e.columnFlat;
        rowFlat += e.rowFlat;
        bothFlat += e.columnFlat && e.rowFlat;
    }
    // With 12 blocks flat down their columns and 5 of them flat both ways, the mask becomes
    // vertical plus DC; with 12 flat both ways it is DC alone. Plane prediction is dropped in
    // every one of these cases.
    if (columnFlat > kFlatBlockLimit)
        plan.mask16x16 =
            bothFlat > kFlatBlockLimit ? kMask16x16Dc : (kMask16x16Vertical | kMask16x16Dc);
    else if (bothFlat > kFlatBlockLimit)
        plan.mask16x16 = kMask16x16Dc;
    else if (rowFlat > kFlatBlockLimit)
        plan.mask16x16 = kMask16x16Horizontal | kMask16x16Dc;
    else
        return plan;
    // Reached only when one of the totals passed the limit: the 4x4 trial is dropped and the 16x16
    // cost gets the larger reduction.
    plan.try4x4 = false;
    plan.weightAlone = 2;
    plan.weightOther = 1;
    return plan;
}

// The intra 4x4 decision over the 16 blocks; answers C4 and counts the blocks per mode.
uint32_t Decide4x4(sqLyrData* layer, RuxH264EncSlice* slice, RuxH264MbInfo* mb, uint32_t mbIndex,
                   const LumaPlan& plan, const uint8_t* source, uint32_t sourceStride,
                   uint8_t* recon, uint32_t reconStride, uint32_t lambda, uint32_t modeCount[9])
{
    RuxH264SliceContext* ctx = &slice->context;
    const bool inLoop = slice->intraCodingMode == 0;
    // The kind has to be in the record before the loop: RuxH264EncPredictedIntra4x4Mode looks up
    // left and upper blocks inside this same macroblock, and NeighbourMode would answer DC for
    // them under another kind.
    mb->mbType = RUX_H264_MB_I_NXN_4X4;
    uint32_t sum = 0;
    for (uint32_t k = 0; k < 16; ++k)
    {
        const uint8_t flags =
            RuxH264EncConstrainIntra4x4Availability(layer, mbIndex, k, ctx->blockAvailability[k]);
        // Uses the modes stored by earlier rounds of this loop, so the blocks must be visited in
        // block-index order.
        const uint8_t predicted = RuxH264EncPredictedIntra4x4Mode(layer, mbIndex, k, flags);
        const uint32_t x = 4 * BlockX(k), y = 4 * BlockY(k);
        const uint8_t* sourceBlock = source + y * sourceStride + x;
        uint8_t* reconBlock = recon + y * reconStride + x;
        uint32_t cost = 0;
        uint8_t mode = 2;
        if (inLoop)
        {
            // In loop mode the prediction comes from reconstructed samples, so the chosen block
            // must be transformed and reconstructed at once; the next blocks predict from it.
            RuxIntra4x4PredictionSse2(sourceBlock, sourceStride, reconBlock, reconStride, flags,
                                      lambda, &cost, &mode, ctx->predIntra4x4[k], predicted,
                                      plan.masks4x4[k]);
            RuxTransQuantReconIntra4x4Sse2_(sourceBlock, sourceStride,
                                            slice->resIntra4x4 + 16 * y + x, 16, reconBlock,
                                            reconStride, ctx, mb->qpY, k);
        }
        else
        {
            // Here the source stands in for the reconstruction as the prediction input, so nothing
            // is reconstructed yet. The availability flags are kept because
            // RuxTransQuantReconIntra predicts each block again from the real reconstruction.
            RuxIntra4x4PredictionSse2(sourceBlock, sourceStride, sourceBlock, sourceStride, flags,
                                      lambda, &cost, &mode, ctx->predIntra4x4[k], predicted,
                                      plan.masks4x4[k]);
            slice->intraFlags4x4[k] = flags;
        }
        // Bit 7 marks a mode equal to the predicted one, and bit 6 a mode above it, the case in
        // which H.264 sends the mode less one. With predicted mode 2, mode 2 is stored as 0x82,
        // mode 5 as 0x45 and mode 1 as 0x01.
        mb->intraPredModes[k] = static_cast<uint8_t>(mode | (mode == predicted ? 0x80 : 0) |
                                                     (mode > predicted ? 0x40 : 0));
        sum += cost;
        ++modeCount[mode];
    }
    // A fixed charge on top of the block costs, which moves the comparison towards intra 16x16 as
    // lambda grows.
    sum += 24 * lambda;
    if (!inLoop)
        sum += kSourcePredictionPenalty[mb->qpY < 51 ? mb->qpY : 51];
    return sum;
}

// Below this inter cost intra is not tried, by the temporal layer's intra skip mode (rows 0..4):
// 0 always tries it, 4 never does.
constexpr uint32_t kIntraTrialThreshold[5][52] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {307,  310,  313,  315,  318,  320,  321,  323,  325,  327,  329,  331,  333,
     336,  340,  344,  349,  354,  361,  369,  378,  388,  400,  414,  429,  447,
     466,  489,  513,  541,  571,  605,  642,  682,  727,  775,  828,  885,  947,
     1014, 1086, 1164, 1248, 1338, 1434, 1536, 1646, 1763, 1888, 2020, 2160, 2309},
    {615,  621,  626,  631,  635,  639,  643,  646,  650,  654,  657,  662,  667,
     673,  679,  688,  697,  708,  722,  737,  755,  776,  800,  827,  858,  893,
     933,  977,  1027, 1082, 1142, 1210, 1284, 1365, 1454, 1550, 1656, 1770, 1894,
     2028, 2173, 2329, 2496, 2675, 2867, 3073, 3292, 3526, 3775, 4040, 4321, 4619},
    {1229, 1241, 1252, 1261, 1270, 1278, 1285, 1292, 1299, 1307, 1314, 1323, 1333,
     1345, 1358, 1375, 1394, 1416, 1443, 1474, 1510, 1552, 1599, 1654, 1716, 1786,
     1865, 1954, 2053, 2163, 2284, 2419, 2567, 2729, 2907, 3100, 3311, 3540, 3788,
     4056, 4345, 4657, 4991, 5350, 5734, 6145, 6584, 7052, 7550, 8079, 8641, 9237},
    {0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF,
     0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF,
     0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF,
     0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF,
     0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF,
     0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF,
     0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF, 0xDFFFFFFF}};

// Above this inter cost the inter candidate is given up when intra was tried.
constexpr uint32_t kInterGiveUpThreshold[52] = {
    1232, 1270, 1310, 1350, 1392, 1435, 1480, 1526, 1573, 1622, 1673, 1725, 1778,
    1834, 1891, 1949, 2010, 2072, 2137, 2203, 2272, 2342, 2415, 2490, 2567, 2647,
    2729, 2814, 2902, 2992, 3085, 3181, 3279, 3381, 3486, 3595, 3706, 3822, 3940,
    4063, 4189, 4319, 4453, 4592, 4735, 4882, 5033, 5190, 5351, 5517, 5689, 5865};

// The P-slice mb_type bits of an intra macroblock without coded blocks: ue(5) for intra 4x4 and
// ue(6 + mode) for intra 16x16 with Intra16x16PredMode `mode`.
uint32_t IntraMbTypeBits(uint8_t kind, uint8_t mode16x16)
{
    // An Exp-Golomb code ue(n) has 2 * floor(log2(n + 1)) + 1 bits: ue(5) and ue(6) take 5 bits,
    // ue(7) to ue(9) take 7. So only 16x16 mode 0 is as short as intra 4x4.
    return kind == RUX_H264_MB_I_NXN_4X4 || mode16x16 == 0 ? 5 : 7;
}

void CopyBlock(uint8_t* destination, uint32_t destinationStride, const uint8_t* source,
               uint32_t sourceStride, uint32_t size)
{
    for (uint32_t y = 0; y < size; ++y)
        std::memcpy(destination + y * destinationStride, source + y * sourceStride, size);
}
}  // namespace

// Under constrained intra prediction, intra macroblocks may not predict from inter ones, so this
// clears the bits of inter neighbours. It can only remove availability, never add it.
uint8_t RuxH264EncConstrainIntraAvailability(const sqLyrData* layer, uint32_t mbIndex,
                                             uint8_t availability)
{
    if (!layer->pps->constrained_intra_pred_flag)
        return availability;
    const RuxH264MbInfo* mbs = layer->mbs;
    const uint32_t w = layer->mbWidth;
    struct Neighbour
    {
        uint8_t bit;
        uint32_t index;
    };
    // At the picture's edges these unsigned indices wrap round. They are used only after the
    // matching availability bit has been tested, so the test must stay in front of the array
    // access.
    const Neighbour neighbours[4] = {
        {RUX_H264_AVAIL_LEFT, mbIndex - 1},
        {RUX_H264_AVAIL_TOP, mbIndex - w},
        {RUX_H264_AVAIL_TOP_RIGHT, mbIndex - w + 1},
        {RUX_H264_AVAIL_TOP_LEFT, mbIndex - w - 1},
    };
    for (const Neighbour& n : neighbours)
        if ((availability & n.bit) && IsInterMb(mbs[n.index]))
            availability = static_cast<uint8_t>(availability & ~n.bit);
    return availability;
}

// The per-block form of the same rule. Only neighbours outside the current macroblock are
// examined, since blocks inside it are intra as well.
uint8_t RuxH264EncConstrainIntra4x4Availability(const sqLyrData* layer, uint32_t mbIndex,
                                                uint32_t k, uint8_t flags)
{
    if (!layer->pps->constrained_intra_pred_flag)
        return flags;
    const RuxH264MbInfo* mbs = layer->mbs;
    const uint32_t w = layer->mbWidth;
    const uint32_t x = BlockX(k), y = BlockY(k);
    auto clearIfInter = [&](uint8_t bit, uint32_t neighbour)
    {
        if ((flags & bit) && IsInterMb(mbs[neighbour]))
            flags = static_cast<uint8_t>(flags & ~bit);
    };
    if (x == 0)
        clearIfInter(RUX_H264_AVAIL_LEFT, mbIndex - 1);
    if (y == 0)
    {
        clearIfInter(RUX_H264_AVAIL_TOP, mbIndex - w);
        // Along the top row only the last column reaches into the upper-right macroblock. Block 5,
        // at column 3 and row 0, tests mbIndex - w + 1, while block 4 beside it tests mbIndex - w.
        clearIfInter(RUX_H264_AVAIL_TOP_RIGHT, x == 3 ? mbIndex - w + 1 : mbIndex - w);
        clearIfInter(RUX_H264_AVAIL_TOP_LEFT, x == 0 ? mbIndex - w - 1 : mbIndex - w);
    }
    else if (x == 0)
        clearIfInter(RUX_H264_AVAIL_TOP_LEFT, mbIndex - 1);
    return flags;
}

uint8_t RuxH264EncPredictedIntra4x4Mode(const sqLyrData* layer, uint32_t mbIndex, uint32_t k,
                                        uint8_t flags)
{
    // The flags must be the constrained ones. With constrained intra prediction, an inter
    // neighbour has lost its bit and forces DC here, as H.264 requires; without it, the neighbour
    // merely counts as mode 2 in the minimum below.
    if (!(flags & RUX_H264_AVAIL_LEFT) || !(flags & RUX_H264_AVAIL_TOP))
        return 2;
    const RuxH264MbInfo* mbs = layer->mbs;
    const uint32_t x = BlockX(k), y = BlockY(k);
    // At the macroblock's left edge the neighbour is column 3 of the left macroblock, and at its
    // top edge row 3 of the one above. The smaller mode wins: left 1 and above 2 predict mode 1.
    const uint8_t left = x > 0 ? NeighbourMode(mbs[mbIndex], BlockIndex(x - 1, y))
                               : NeighbourMode(mbs[mbIndex - 1], BlockIndex(3, y));
    const uint8_t above = y > 0 ? NeighbourMode(mbs[mbIndex], BlockIndex(x, y - 1))
                                : NeighbourMode(mbs[mbIndex - layer->mbWidth], BlockIndex(x, 3));
    return left < above ? left : above;
}

// Chooses between intra 4x4 and 16x16 and reports the winner's cost and kind. It also changes
// shared state: the 4x4 trial writes mb->mbType and the 16 modes, and in loop mode the
// reconstruction too. A caller that may still choose inter has to set the kind again afterwards.
void RuxIntraLumaModeDecision_(sqLyrData* layer, RuxH264EncSlice* slice, RuxH264MbInfo* mb,
                               uint8_t availability, const uint8_t* source, uint32_t sourceStride,
                               uint8_t* recon, uint32_t reconStride, uint32_t* cost, uint8_t* kind)
{
    RuxH264SliceContext* ctx = &slice->context;
    const uint32_t mbIndex = static_cast<uint32_t>(mb - layer->mbs);
    const uint32_t lambda = RuxH264IntraLambda(mb->qpY);
    ctx->cbpIntraY = 0;
    const LumaPlan plan = PlanLuma(slice->intraCodingMode, source, sourceStride);

    uint32_t cost4x4 = 0xFFFFFFFFu;
    uint32_t modeCount[9] = {};
    if (plan.try4x4)
        cost4x4 = Decide4x4(layer, slice, mb, mbIndex, plan, source, sourceStride, recon,
                            reconStride, lambda, modeCount);

    // The constrained flags also decide `alone` below, so under constrained intra prediction a
    // macroblock whose left and upper neighbours are inter counts as having none.
    const uint8_t flags = RuxH264EncConstrainIntraAvailability(layer, mbIndex, availability);
    uint32_t cost16x16 = 0;
    uint8_t mode16x16 = 2;
    RuxIntra16x16PredictionSse2(source, sourceStride, recon, reconStride, flags, lambda, &cost16x16,
                                &mode16x16, ctx->predIntraY, plan.mask16x16);

    // A mode all 16 blocks agree on is cheaper to send as one 16x16 prediction than the 4x4
    // estimate suggests.
    const bool uniform = modeCount[0] == 16 || modeCount[1] == 16 || modeCount[2] == 16;
    // Equal costs go to intra 16x16. An untried 4x4 has the largest 32-bit cost and so cannot win.
    if (cost4x4 < cost16x16 && !uniform)
    {
        *cost = cost4x4;
        *kind = RUX_H264_MB_I_NXN_4X4;
        return;
    }
    // Written only once 16x16 has won, because the same entry holds the mode of block 0 for an
    // intra 4x4 macroblock.
    mb->intraPredModes[0] = mode16x16;
    *kind = RUX_H264_MB_I_16X16;
    // The lowered cost (for a macroblock without left and upper neighbours, and for one the
    // pre-analysis found flat) favours intra for it in the comparison with inter.
    const bool alone = (flags & (RUX_H264_AVAIL_LEFT | RUX_H264_AVAIL_TOP)) == 0;
    // A cost of 1000 becomes 750 with weight 1 and 500 with weight 2; weight 0 leaves it alone.
    const uint32_t w = alone ? plan.weightAlone : plan.weightOther;
    *cost = cost16x16 - w * (cost16x16 >> 2);
}

// Codes the residual of an intra macroblock that has been decided, and sets `partition` to its
// mb_type number. Modes, predictions and, outside loop mode, the 4x4 flags must still be those of
// the last luma decision for this macroblock.
void RuxTransQuantReconIntra(RuxH264EncSlice* slice, RuxH264MbInfo* mb,
                             const RuxH264EncIntraMb& intra)
{
    RuxH264SliceContext* ctx = &slice->context;
    mb->mbType = intra.lumaKind;
    mb->intraChromaPredMode = intra.chromaMode;
    // P slices number their intra types after their five inter types, so intra types start at 5
    // there.
    const uint32_t base = intra.pSlice ? 5 : 0;

    // Chroma is coded before the luma branch because the 4x4 path returns early, and because the
    // 16x16 mb_type needs the chroma pattern.
    RuxTransQuantReconIntraChromaSse2_(intra.source.u, intra.source.v, intra.source.chromaStride,
                                       ctx->recResU, ctx->recResV, 8, intra.recon.u, intra.recon.v,
                                       intra.recon.chromaStride, ctx, intra.qpc);

    if (intra.lumaKind == RUX_H264_MB_I_NXN_4X4)
    {
        mb->partition = static_cast<uint8_t>(base);
        // In loop mode Decide4x4 has already transformed and reconstructed every luma block.
        if (slice->intraCodingMode == 0)
            return;
        // The decision predicted from the source; the decoder predicts from the reconstruction.
        ctx->cbpIntraY = 0;
        for (uint32_t k = 0; k < 16; ++k)
        {
            const uint32_t x = 4 * BlockX(k), y = 4 * BlockY(k);
            uint8_t* reconBlock = intra.recon.y + y * intra.recon.lumaStride + x;
            // Prediction and reconstruction alternate block by block, since later blocks read the
            // samples that earlier ones have just written. The mask strips the two flag bits from
            // the stored mode.
            RuxH264PredIntra4x4(reconBlock, intra.recon.lumaStride, ctx->predIntra4x4[k], 4,
                                slice->intraFlags4x4[k], mb->intraPredModes[k] & 15u);
            RuxTransQuantReconIntra4x4Sse2_(
                intra.source.y + y * intra.source.lumaStride + x, intra.source.lumaStride,
                intra.lumaResidual + y * intra.lumaResidualStride + x, intra.lumaResidualStride,
                reconBlock, intra.recon.lumaStride, ctx, intra.qp, k);
        }
        return;
    }
    RUX_H264_ENC_ASSERT(intra.lumaKind == RUX_H264_MB_I_16X16,
                        "mb->mode == RUX_CODEC_MB_INTRA16x16");
    RuxTransQuantReconIntra16x16Sse2_(intra.source.y, intra.source.lumaStride, intra.lumaResidual,
                                      intra.lumaResidualStride, intra.recon.y,
                                      intra.recon.lumaStride, ctx, intra.qp);
    RUX_H264_ENC_ASSERT(
        (ctx->cbpIntraY == 0 || ctx->cbpIntraY == 15) && ctx->cbpIntraC < 3,
        "(slice->cbpIntraY == 0 || slice->cbpIntraY == 15) && slice->cbpIntraC < 3");
    // An intra 16x16 mb_type carries the mode and both coded-block patterns, so it can be formed
    // only after the residual. In a P slice, mode 2 with chroma pattern 1 and luma pattern 15
    // gives 5 + 1 + 2 + 4 + 12 = 24.
    mb->partition = static_cast<uint8_t>(base + 1 + mb->intraPredModes[0] + 4 * ctx->cbpIntraC +
                                         (ctx->cbpIntraY == 15 ? 12 : 0));
}

namespace
{
// What the coding steps of one macroblock share.
struct MbWork
{
    sqLyrData* layer;
    RuxH264EncSlice* slice;
    RuxH264MbInfo* mb;
    RuxH264MbAnalysis* analysis;
    uint32_t mbIndex;
    // The neighbours as the layer records them, before the constrained-intra rule. The inter
    // decision uses them as they are; the intra decisions narrow them first.
    uint8_t availability;
    uint32_t qp;
    RuxH264EncMbPlanes<const uint8_t> source;
    RuxH264EncMbPlanes<uint8_t> recon;
    // Where the residual goes: the layer above predicts its residual from this one's, so with an
    // upper layer it goes into the picture that layer reads.
    RuxH264EncMbPlanes<int16_t> coef;
    // Equal to coef unless the layer has an upper layer; see RuxH264EncMbAreasOf.
    RuxH264EncMbPlanes<int16_t> residual;
};

bool IsStaticBackground(const RuxH264MbAnalysis* analysis)
{
    // All three low bits must be set, and higher bits are ignored: 7 and 15 qualify, 3 and 6 do
    // not.
    return (analysis->staticMark & 7) == 7;
}

// The intra luma and chroma decisions; *chromaCost and the kinds for RuxTransQuantReconIntra.
uint32_t DecideIntra(const MbWork& w, uint8_t* lumaKind, uint8_t* chromaMode, uint32_t* chromaCost)
{
    uint32_t lumaCost = RUX_H264_ENC_COST_UNAVAILABLE;
    *lumaKind = RUX_H264_MB_I_16X16;
    RuxIntraLumaModeDecision_(w.layer, w.slice, w.mb, w.availability, w.source.y,
                              w.source.lumaStride, w.recon.y, w.recon.lumaStride, &lumaCost,
                              lumaKind);
    const uint8_t flags = RuxH264EncConstrainIntraAvailability(w.layer, w.mbIndex, w.availability);
    *chromaCost = RUX_H264_ENC_COST_UNAVAILABLE;
    *chromaMode = 0;
    RuxIntraChromaPredictionSse2(w.source.u, w.source.v, w.source.chromaStride, w.recon.u,
                                 w.recon.v, w.recon.chromaStride, flags, RuxH264IntraLambda(w.qp),
                                 chromaCost, chromaMode, w.slice->context.predIntraU,
                                 w.slice->context.predIntraV);
    return lumaCost;
}

void CodeIntra(const MbWork& w, bool pSlice, uint8_t lumaKind, uint8_t chromaMode)
{
    const RuxH264EncIntraMb intra = {lumaKind, chromaMode,   pSlice,
                                     w.qp,     w.mb->qpC,    w.source,
                                     w.recon,  w.residual.y, w.residual.lumaStride};
    RuxTransQuantReconIntra(w.slice, w.mb, intra);
}

// |level| summed over the zig-zag positions 16..63 of the four 8x8 luma blocks.
uint32_t HighFrequencyLevels(const RuxH264SliceContext* ctx)
{
    // Meaningful only straight after an 8x8 pass, when each coefY entry holds the 64 levels of one
    // 8x8 block in row order. The sum is of magnitudes, so a single level of 2 counts the same as
    // two levels of 1.
    uint32_t sum = 0;
    for (uint32_t q = 0; q < 4; ++q)
        for (uint32_t i = 16; i < 64; ++i)
        {
            const RuxH264ScanPos pos = RuxH264Scan8x8[i];
            sum += static_cast<uint32_t>(std::abs(ctx->coefY[q][8 * pos.row + pos.column]));
        }
    return sum;
}

// Residual coding of the predicted macroblock in predY / predU / predV with the transform size
// the layer's switch chooses (0 4x4; 1 8x8; 2 8x8 unless more than one level lies past the first
// 16 scan positions; 3 the cheaper by the size cost estimate). A macroblock with sub-8x8
// partitions always takes 4x4; so does any switch value above 3.
void CodeInter(const MbWork& w)
{
    RuxH264SliceContext* ctx = &w.slice->context;
    sqLyrData* layer = w.layer;
    uint8_t transform8x8 = 0;
    auto code = [&](uint8_t size)
    {
        // Each run replaces the levels, patterns and reconstruction of the run before, so the last
        // run must be the one that is kept. The size is passed by address, and its value after
        // that run is what goes into the record.
        transform8x8 = size;
        RuxTransQuantReconMbSse2_(w.source, w.coef, w.residual, w.recon, ctx, w.qp, w.mb->qpC, 0,
                                  &transform8x8, layer->meSearch.coeffCostRule, layer->reconstruct);
    };
    // Without permission from the slice the switch falls to 0, which the default case codes as
    // 4x4.
    const uint32_t sizeSwitch = w.slice->transform8x8Permitted ? layer->transform8x8 : 0;
    switch (sizeSwitch)
    {
        case 1:
            code(1);
            break;
        case 2:
            code(1);
            // One level of magnitude 1 past the first 16 positions keeps the 8x8 result; a total
            // of 2 codes the macroblock again with 4x4. With no luma levels at all there is
            // nothing to gain from another run.
            if (ctx->cbpY != 0 && HighFrequencyLevels(ctx) > 1)
                code(0);
            break;
        case 3:
        {
            const double lambda = RuxMELambdaTable[w.qp];
            code(1);
            const double cost8x8 = RuxCalculateTransformSizeCostSse2_(
                ctx, 1, lambda, w.source.y, w.source.lumaStride, w.recon.y, w.recon.lumaStride);
            code(0);
            const double cost4x4 = RuxCalculateTransformSizeCostSse2_(
                ctx, 0, lambda, w.source.y, w.source.lumaStride, w.recon.y, w.recon.lumaStride);
            // The buffers hold the 4x4 result at this point, so only an 8x8 win needs a third run.
            // Equal costs keep 4x4.
            if (cost4x4 > cost8x8)
                code(1);
            break;
        }
        default:
            code(0);
            break;
    }
    w.mb->transform8x8 = transform8x8;
}

// A 16x16 macroblock that predicts from reference 0 with the P_Skip vector and sends no levels is
// exactly what P_Skip would give.
void TurnIntoSkip(const MbWork& w)
{
    const RuxH264SliceContext* ctx = &w.slice->context;
    const RuxMEContext& me = w.slice->me;
    RuxH264MbInfo* mb = w.mb;
    if (mb->partition == 0 && mb->refIdx[0] == 0 && mb->mv[0][0] == me.mvPSkip[0][0] &&
        mb->mv[0][1] == me.mvPSkip[0][1] && ctx->cbpY == 0 && ctx->cbpC == 0)
    {
        // Kind and partition change together, because InterKind reads partition 9 as P_Skip.
        mb->mbType = RUX_H264_MB_P_SKIP;
        mb->partition = 9;
    }
}

uint8_t InterKind(const RuxH264MbInfo* mb)
{
    return mb->partition == 9 ? RUX_H264_MB_P_SKIP : RUX_H264_MB_INTER;
}

MbWork MbWorkOf(sqLyrData* layer, RuxH264EncSlice* slice, uint32_t mbIndex,
                const RuxH264EncMbAreas& areas, uint32_t qp)
{
    // The members are set by position, so this list must follow the order in MbWork. coef and
    // residual have the same type, and swapping them would still compile.
    return MbWork{layer,
                  slice,
                  &layer->mbs[mbIndex],
                  &layer->mbAnalysis[mbIndex],
                  mbIndex,
                  layer->mbAvailable[mbIndex],
                  qp,
                  areas.source,
                  areas.recon,
                  areas.coef,
                  areas.residual};
}

// For macroblocks that must be intra: there is no inter cost to compare with, so the costs are
// dropped.
void DecideAndCodeIntra(const MbWork& w, bool pSlice)
{
    uint8_t lumaKind = RUX_H264_MB_I_16X16, chromaMode = 0;
    uint32_t chromaCost = 0;
    DecideIntra(w, &lumaKind, &chromaMode, &chromaCost);
    CodeIntra(w, pSlice, lumaKind, chromaMode);
}

// Closing steps of an intra macroblock: its samples kept for the layer above, its coded-block
// pattern the intra one.
void CloseIntra(const MbWork& w)
{
    // The copy takes finished samples, so it must come after the residual has been coded.
    if (w.layer->upperLayer)
        RuxH264EncKeepIntraForUpper(w.layer, w.mb, w.recon);
    RuxH264SliceContext* ctx = &w.slice->context;
    // Intra coding keeps its patterns apart from the inter ones; moving them here lets later steps
    // read cbpY and cbpC whatever the kind.
    ctx->cbpY = ctx->cbpIntraY;
    ctx->cbpC = ctx->cbpIntraC;
}

// The P-slice path of a macroblock without the refresh mark: the inter decision, then intra when
// the inter result looks poor, then the residual of the winner.
void CodeP(const MbWork& w)
{
    sqLyrData* layer = w.layer;
    RuxH264EncSlice* slice = w.slice;
    RuxH264SliceContext* ctx = &slice->context;
    RuxH264MbInfo* mb = w.mb;
    const uint32_t qp = w.qp;
    RuxH264Picture* const* refList = layer->frameList->refPicList0;

    // Fills the neighbour vectors and reference indices in slice->me before the inter decision,
    // which receives that same context.
    RuxH264LoadMbNeighboursL0(mb, w.availability, layer->mbWidth, slice->me.mvCache,
                              slice->me.refIdxCache);
    uint32_t interCost = RUX_H264_ENC_COST_UNAVAILABLE;
    RuxMEInterPrediction_(&slice->me, layer, slice, mb, w.analysis, RuxMELambdaTable[qp],
                          w.availability, &interCost);
    mb->mbType = InterKind(mb);
    RuxMEUpdateMBStruct_(layer->mvLimitX[ctx->mbX], layer->mvLimitY[ctx->mbY], slice, mb, 0);

    const bool staticBackground = IsStaticBackground(w.analysis);
    // Such a macroblock is predicted straight into the reconstruction and sends no levels, so cbpY
    // and cbpC have to be 0 by here, both for the skip test and for mb->cbp. Static background
    // takes this way only above temporal layer 0.
    if (mb->mbType == RUX_H264_MB_P_SKIP || (layer->temporal_id != 0 && staticBackground))
    {
        // No residual: the prediction is the reconstruction.
        RuxMEMotionCompensate_(layer, slice, mb, refList, w.recon.y, w.recon.lumaStride, w.recon.u,
                               w.recon.v, w.recon.chromaStride, false);
        TurnIntoSkip(w);
        return;
    }
    // Goes into the prediction buffers, not the reconstruction: the chroma check needs it now,
    // CodeInter needs it later, and an intra trial in loop mode writes to the reconstruction in
    // between.
    RuxMEMotionCompensate_(layer, slice, mb, refList, ctx->predY, 16, ctx->predU, ctx->predV, 8,
                           false);
    const uint32_t chromaSad =
        RuxVideoCommonSad8x8Sse(w.source.u, w.source.chromaStride, ctx->predU, 8) +
        RuxVideoCommonSad8x8Sse(w.source.v, w.source.chromaStride, ctx->predV, 8);

    uint32_t intraCost = RUX_H264_ENC_COST_UNAVAILABLE;
    uint8_t lumaKind = RUX_H264_MB_I_16X16;
    uint8_t chromaMode = 0;
    const uint32_t skipMode = layer->intraSkipMode < 5 ? layer->intraSkipMode : 4;
    const uint32_t threshold = kIntraTrialThreshold[skipMode][qp];
    // With skip mode 1 at QP 26 the threshold is 466, so intra is tried from an inter cost of 467
    // or a chroma SAD of 234. The SAD catches macroblocks whose luma matches well but whose colour
    // does not. Static background is not tried.
    if (!staticBackground && (threshold < interCost || chromaSad > (threshold >> 1)))
    {
        // The inter partition is held over the trial, because InterKind needs it if inter still
        // wins.
        const uint8_t kept = mb->partition;
        uint32_t chromaCost = 0;
        const uint32_t lumaCost = DecideIntra(w, &lumaKind, &chromaMode, &chromaCost);
        mb->partition = kept;
        // The intra side includes chroma and mb_type bits, so the chroma SAD is added to the inter
        // cost below to keep the two comparable.
        intraCost = lumaCost + chromaCost +
                    RuxMELambdaTable[qp] * IntraMbTypeBits(lumaKind, mb->intraPredModes[0]);
        // At QP 26 an inter cost above 2729 hands the macroblock to intra outright, as does a
        // chroma SAD over four times the intra chroma cost.
        if (kInterGiveUpThreshold[qp] < interCost || chromaSad > 4 * chromaCost)
            interCost = RUX_H264_ENC_COST_UNAVAILABLE;
        else
            interCost += chromaSad;
    }
    // Equal costs go to intra. When intra was not tried, its cost is still the unavailable value,
    // which has to exceed any real inter cost for inter to win here.
    if (intraCost <= interCost)
    {
        CodeIntra(w, true, lumaKind, chromaMode);
        return;
    }
    // The intra trial left its own kind in the record.
    mb->mbType = InterKind(mb);
    CodeInter(w);
    // Must follow CodeInter, which decides whether any levels remain.
    TurnIntoSkip(w);
}
}  // namespace

// Gathers the buffer positions of one macroblock. The source picture has offsets of its own, while
// the reconstruction and residual pictures share the layer's luma and chroma offsets.
RuxH264EncMbAreas RuxH264EncMbAreasOf(sqLyrData* layer, RuxH264EncSlice* slice,
                                      const RuxH264MbInfo* mb)
{
    RuxH264SliceContext* ctx = &slice->context;
    const RuxH264Picture* src = layer->srcPicture;
    RuxH264Picture* rec = layer->recPicture;
    RuxH264EncMbAreas a{};
    a.source = {src->lumaStart + mb->srcOffsetY, src->chromaStart[0] + mb->srcOffsetC,
                src->chromaStart[1] + mb->srcOffsetC, src->lumaPitch, src->chromaPitch};
    a.recon = {rec->lumaStart + mb->lumaOffset, rec->chromaStart[0] + mb->chromaOffset,
               rec->chromaStart[1] + mb->chromaOffset, rec->lumaPitch, rec->chromaPitch};
    // Slice-local buffers that hold one macroblock, with strides 16 and 8, so the next macroblock
    // reuses them.
    a.coef = {slice->recResY, ctx->recResU, ctx->recResV, 16, 8};
    a.residual = a.coef;
    if (layer->upperLayer)
    {
        RuxH264Picture* res = layer->resPicture;
        a.residual = {res->residualLumaStart[0] + mb->lumaOffset,
                      res->residualChromaStart[0] + mb->chromaOffset,
                      res->residualChromaStart[1] + mb->chromaOffset, res->lumaPitch,
                      res->chromaPitch};
    }
    return a;
}

// Call it once per macroblock and before any decision: each call adds to slice->qpSum, and the
// luma decision reads mb->qpY for its lambda. The QP also indexes tables of 52 entries, so it must
// stay within 0 to 51.
uint32_t RuxH264EncTakeMbQp(sqLyrData* layer, RuxH264EncSlice* slice, uint32_t mbIndex,
                            RuxH264MbInfo* mb, RuxH264MbAnalysis* analysis)
{
    const uint32_t qp =
        RuxRCMbQp_(layer->rc, layer, mbIndex, mb, analysis, {slice->firstMb, slice->lastMb});
    slice->context.qp = static_cast<uint8_t>(qp);
    mb->qpY = static_cast<uint8_t>(qp);
    mb->qpC = static_cast<uint8_t>(
        RuxH264ChromaQpOf(static_cast<int32_t>(qp), layer->pps->chroma_qp_index_offset));
    // The encoder sends one chroma offset, so Cr has Cb's QP.
    mb->qpCr = mb->qpC;
    slice->qpSum += qp;
    return qp;
}

// Copies the 16x16 luma and both 8x8 chroma blocks to the same offsets in the layer's intra
// picture. The layer must have an intra picture.
void RuxH264EncKeepIntraForUpper(sqLyrData* layer, const RuxH264MbInfo* mb,
                                 const RuxH264EncMbPlanes<uint8_t>& recon)
{
    RuxH264Picture* ip = layer->intraPicture;
    CopyBlock(ip->lumaStart + mb->lumaOffset, ip->lumaPitch, recon.y, recon.lumaStride, 16);
    CopyBlock(ip->chromaStart[0] + mb->chromaOffset, ip->chromaPitch, recon.u, recon.chromaStride,
              8);
    CopyBlock(ip->chromaStart[1] + mb->chromaOffset, ip->chromaPitch, recon.v, recon.chromaStride,
              8);
}

// Codes a macroblock as intra without asking rate control, so mb->qpY and mb->qpC must already be
// set. It leaves mb->cbp, mb->coded and the refresh counter to the caller.
void RuxH264EncCodeIntraMb(sqLyrData* layer, RuxH264EncSlice* slice, uint32_t mbIndex,
                           const RuxH264EncMbAreas& areas, uint32_t qp)
{
    const MbWork w = MbWorkOf(layer, slice, mbIndex, areas, qp);
    const uint8_t sliceType = slice->context.sliceHeader.slice_type;
    const bool pSlice = sliceType != RUX_CODEC_SLICE_I && sliceType != RUX_CODEC_SLICE_EI;
    // Both kinds of intra slice use mode 0, which tries every mode and predicts from the
    // reconstruction; P slices take the layer's setting.
    slice->intraCodingMode = pSlice ? layer->intraCodingMode : 0;
    w.mb->transform8x8 = 0;
    DecideAndCodeIntra(w, pSlice);
    CloseIntra(w);
}

void RuxTransQuantReconBaseLyr(sqLyrData* layer, RuxH264EncSlice* slice, uint32_t mbIndex,
                               bool refresh)
{
    RuxH264SliceContext* ctx = &slice->context;
    RuxH264MbInfo* mb = &layer->mbs[mbIndex];
    const RuxH264EncMbAreas areas = RuxH264EncMbAreasOf(layer, slice, mb);
    // Of the steps below only CodeInter sets this, so intra and skipped macroblocks would
    // otherwise keep an old value.
    mb->transform8x8 = 0;
    const uint32_t qp = RuxH264EncTakeMbQp(layer, slice, mbIndex, mb, &layer->mbAnalysis[mbIndex]);
    const MbWork w = MbWorkOf(layer, slice, mbIndex, areas, qp);

    const bool pSlice = ctx->sliceHeader.slice_type != RUX_CODEC_SLICE_I;
    if (!pSlice)
        slice->intraCodingMode = 0;
    else
        slice->intraCodingMode = layer->intraCodingMode;
    // The refresh mark forces intra in a P slice, with no inter decision at all.
    if (pSlice && !refresh)
        CodeP(w);
    else
        DecideAndCodeIntra(w, pSlice);

    // Closing steps.
    if (mb->mbType < RUX_H264_MB_FIRST_INTER)
        CloseIntra(w);
    // Reads the patterns after CloseIntra has moved the intra ones into place. Luma fills bits 0
    // to 3 and chroma starts at bit 4: chroma 2 with luma 15 gives 47.
    mb->cbp = static_cast<uint8_t>((ctx->cbpC << 4) + (ctx->cbpY & 15));
    // The layer above predicts its residual only from macroblocks that send levels.
    mb->coded = ctx->cbpY != 0 || ctx->cbpC != 0;
    // An intra macroblock in temporal layer 0 restarts its refresh count, whether it was forced or
    // won on cost; in higher temporal layers the count is left as it is.
    if (mb->mbType < RUX_H264_MB_FIRST_INTER && layer->temporal_id == 0)
        w.analysis->refreshCounter = 0;
}
