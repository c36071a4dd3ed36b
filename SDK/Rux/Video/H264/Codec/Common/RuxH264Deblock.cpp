/*
 * Deblocks a picture in place, one macroblock at a time, vertical edges before horizontal ones.
 * For each direction, 16 edge strengths and a set of thresholds are prepared, and FilterDirection
 * passes them to whole-macroblock kernels where these fit, or else filters line by line. The range
 * pass handles the edges each macroblock may filter under its own settings and marks it in its
 * record. The picture pass then takes the edges between slices which that stage left alone, so it
 * has to come afterwards. The inter-layer pass shares the filtering but derives its own strengths
 * and takes its settings from the caller.
 */
#include "RuxH264Deblock.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "RuxH264CodecFnTable.h"
#include "RuxH264DeblockFilters.h"

namespace
{
struct Thresholds
{
    // indexA is kept beside the thresholds because the tC0 table is looked up with the same
    // clamped index as alpha.
    int32_t alpha, beta, indexA;
};

// Clamping keeps the table reads in range once the offsets are added: QP 50 with offset 6 reads
// entry 51, and QP 2 with offset -6 reads entry 0.
Thresholds ThresholdsAt(int32_t qp, int32_t offsetA, int32_t offsetB)
{
    const int32_t indexA = std::clamp(qp + offsetA, 0, 51);
    const int32_t indexB = std::clamp(qp + offsetB, 0, 51);
    return {kRuxH264DeblockAlpha[indexA], kRuxH264DeblockBeta[indexB], indexA};
}

// The offsets come from q, the macroblock being filtered, even when qp is an average with its
// neighbour.
Thresholds ThresholdsFor(int32_t qp, const RuxH264MbInfo* q)
{
    return ThresholdsAt(qp, q->filterOffsetA, q->filterOffsetB);
}

// The thresholds of one direction of a macroblock: its macroblock edge and its inner edges, for
// luma and for each chroma component, whose QPs differ when the picture parameter set sends a
// second chroma offset (ITU-T H.264 8.7.2.2).
struct DirectionThresholds
{
    Thresholds edgeLuma, innerLuma;
    Thresholds edgeChroma[2], innerChroma[2];  // Cb, Cr
};

// Inside the macroblock alone, with q's own offsets.
DirectionThresholds InnerThresholds(const RuxH264MbInfo* q)
{
    const Thresholds luma = ThresholdsFor(q->qpY, q);
    const Thresholds cb = ThresholdsFor(q->qpC, q);
    const Thresholds cr = ThresholdsFor(q->qpCr, q);
    // The edge slots start out with the inner values. Without a neighbour they are never replaced,
    // but then the first four strengths are zero too.
    return {luma, luma, {cb, cr}, {cb, cr}};
}

// The macroblock edge to p takes the average QPs of the two macroblocks.
void SetEdgeThresholds(DirectionThresholds* t, const RuxH264MbInfo* p, const RuxH264MbInfo* q)
{
    // Each plane averages its own QPs, rounding up: 27 and 30 give 29.
    t->edgeLuma = ThresholdsFor((p->qpY + q->qpY + 1) >> 1, q);
    t->edgeChroma[0] = ThresholdsFor((p->qpC + q->qpC + 1) >> 1, q);
    t->edgeChroma[1] = ThresholdsFor((p->qpCr + q->qpCr + 1) >> 1, q);
}

// Whether the whole-macroblock edge kernels give what the line filters give for these strengths:
// they pick the strong filter per edge (only on the macroblock edge, and only when all of it has
// strength 4), and they read and write back every line of every edge, so the macroblock edge must
// have a strength somewhere, which makes its far side a neighbour this task filters anyway.
bool EdgeKernelsFit(const uint8_t bS[16])
{
    // Strengths 4, 4, 3, 3 count two strong groups, which one choice of filter for the whole edge
    // cannot express, so the line filters take over.
    const int strongOuter = (bS[0] == 4) + (bS[1] == 4) + (bS[2] == 4) + (bS[3] == 4);
    if (strongOuter != 0 && strongOuter != 4)
        return false;
    if ((bS[0] | bS[1] | bS[2] | bS[3]) == 0)
        return false;
    return std::none_of(bS + 4, bS + 16, [](uint8_t s) { return s >= 4; });
}

// One direction through the whole-macroblock edge kernels the processor allows (the table's
// entries): thresholds by edge, tC0 by group.
void FilterDirectionEdges(RuxH264Picture* picture, const RuxH264MbInfo* q, const uint8_t bS[16],
                          bool vertical, const DirectionThresholds& t, bool chroma)
{
    const Thresholds& edgeLuma = t.edgeLuma;
    const Thresholds& innerLuma = t.innerLuma;
    // Pairs for the kernels: entry 0 is for the macroblock edge, entry 1 for the three inner
    // edges.
    auto bytes = [](int32_t a, int32_t b) {
        return std::array<uint8_t, 2>{static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
    };
    // Strengths 1 to 3 select columns 0 to 2. Strengths 0 and 4 both land on column 3, which keeps
    // the index in range for the two cases where the filter has no use for tC0.
    const auto tc0Of = [](const Thresholds& th, uint8_t s)
    { return kRuxH264DeblockTc0[th.indexA][(s - 1) & 3]; };
    const auto alpha = bytes(edgeLuma.alpha, innerLuma.alpha);
    const auto beta = bytes(edgeLuma.beta, innerLuma.beta);
    uint8_t tc0[16];
    for (int i = 0; i < 16; ++i) tc0[i] = tc0Of(i < 4 ? edgeLuma : innerLuma, bS[i]);
    uint8_t* luma = picture->lumaStart + q->lumaOffset;
    const uint32_t lumaPitch = picture->lumaPitch;
    if (vertical)
        g_ruxH264CodecFnTable.deblockLumaV(luma, lumaPitch, alpha.data(), beta.data(), tc0, bS);
    else
        g_ruxH264CodecFnTable.deblockLumaH(luma, lumaPitch, alpha.data(), beta.data(), tc0, bS);
    if (!chroma)
        return;
    for (int plane = 0; plane < 2; ++plane)
    {
        const Thresholds& edgeChroma = t.edgeChroma[plane];
        const Thresholds& innerChroma = t.innerChroma[plane];
        const auto cAlpha = bytes(edgeChroma.alpha, innerChroma.alpha);
        const auto cBeta = bytes(edgeChroma.beta, innerChroma.beta);
        uint8_t cTc0[8];
        // Chroma has edges only at samples 0 and 4, which match luma edges 0 and 2, so its
        // strengths are groups 0 to 3 and 8 to 11.
        for (int g = 0; g < 4; ++g)
        {
            cTc0[g] = tc0Of(edgeChroma, bS[g]);
            cTc0[4 + g] = tc0Of(innerChroma, bS[8 + g]);
        }
        uint8_t* c = picture->chromaStart[plane] + q->chromaOffset;
        if (vertical)
            g_ruxH264CodecFnTable.deblockChromaV(c, picture->chromaPitch, cAlpha.data(),
                                                 cBeta.data(), cTc0, bS);
        else
            g_ruxH264CodecFnTable.deblockChromaH(c, picture->chromaPitch, cAlpha.data(),
                                                 cBeta.data(), cTc0, bS);
    }
}

// One direction of one macroblock: bS holds 16 strengths edge-major.
void FilterDirection(RuxH264Picture* picture, const RuxH264MbInfo* q, const uint8_t bS[16],
                     bool vertical, const DirectionThresholds& thresholds, bool chroma)
{
    if (std::all_of(bS, bS + 16, [](uint8_t s) { return s == 0; }))
        return;
    if (EdgeKernelsFit(bS))
        return FilterDirectionEdges(picture, q, bS, vertical, thresholds, chroma);
    const ptrdiff_t lumaPitch = picture->lumaPitch;
    uint8_t* luma = picture->lumaStart + q->lumaOffset;
    // Across a vertical edge successive samples of a line are 1 apart, lines a pitch apart.
    const ptrdiff_t across = vertical ? 1 : lumaPitch;
    const ptrdiff_t along = vertical ? lumaPitch : 1;
    for (int edge = 0; edge < 4; ++edge)
    {
        const Thresholds& t = edge == 0 ? thresholds.edgeLuma : thresholds.innerLuma;
        for (int line = 0; line < 16; ++line)
        {
            const uint32_t s = bS[4 * edge + line / 4];
            // s is unsigned, so for strength 0 the subtraction wraps and the mask still gives
            // column 3.
            RuxH264FilterLumaLine(luma + edge * 4 * across + line * along, across, s, t.alpha,
                                  t.beta, kRuxH264DeblockTc0[t.indexA][(s - 1) & 3]);
        }
    }
    // Strengths on luma edges 1 and 3 alone give chroma nothing to filter.
    const bool chromaEdges = std::any_of(bS, bS + 4, [](uint8_t s) { return s != 0; }) ||
                             std::any_of(bS + 8, bS + 12, [](uint8_t s) { return s != 0; });
    if (!chroma || !chromaEdges)
        return;
    const ptrdiff_t chromaPitch = picture->chromaPitch;
    const ptrdiff_t cAcross = vertical ? 1 : chromaPitch;
    const ptrdiff_t cAlong = vertical ? chromaPitch : 1;
    for (int plane = 0; plane < 2; ++plane)
    {
        uint8_t* c = picture->chromaStart[plane] + q->chromaOffset;
        for (int edge = 0; edge < 2; ++edge)
        {
            const Thresholds& t =
                edge == 0 ? thresholds.edgeChroma[plane] : thresholds.innerChroma[plane];
            for (int line = 0; line < 8; ++line)
            {
                const uint32_t s = bS[4 * (2 * edge) + line / 2];
                RuxH264FilterChromaLine(c + edge * 4 * cAcross + line * cAlong, cAcross, s, t.alpha,
                                        t.beta, kRuxH264DeblockTc0[t.indexA][(s - 1) & 3]);
            }
        }
    }
}

// Filters the left and top edges of a macroblock and its inner edges, at most once after it is
// decoded. The horizontal edges work on samples the vertical pass has already changed, so the two
// directions cannot be swapped or run side by side.
void FilterMacroblock(RuxH264Picture* picture, RuxH264MbInfo* records, const uint8_t* availability,
                      uint32_t widthMbs, uint32_t address, int32_t spatialMode)
{
    RuxH264MbInfo* q = &records[address];
    if (q->deblocked || q->disableDeblockingFilterIdc == 1)
        return;
    // Copies the decoded state instead of setting a plain true: a macroblock that is not decoded
    // stays unmarked, and a later call takes it again.
    q->deblocked = q->decoded;
    const uint8_t idc = q->disableDeblockingFilterIdc;
    // Values 0 and 4 filter across slice borders; the remaining ones keep to edges whose neighbour
    // is in the same slice. Values above 3 leave chroma untouched.
    const bool acrossSlices = idc == 0 || idc == 4;
    const bool chroma = idc <= 3;
    for (const bool vertical : {true, false})
    {
        uint8_t bS[16] = {};
        DirectionThresholds thresholds = InnerThresholds(q);
        // In the first column q - 1 would be the last macroblock of the row above, and in the
        // first row q - widthMbs would lie before the array.
        const bool hasNeighbour = vertical ? address % widthMbs != 0 : address >= widthMbs;
        const uint8_t sameSlice = vertical ? RUX_H264_AVAIL_LEFT : RUX_H264_AVAIL_TOP;
        if (hasNeighbour && (acrossSlices || (availability[address] & sameSlice)))
        {
            const RuxH264MbInfo* p = vertical ? q - 1 : q - widthMbs;
            // When this is skipped, bS[0] to bS[3] stay zero and the macroblock edge is left
            // unfiltered.
            RuxH264DeblockMbEdgeBs(p, q, vertical, spatialMode, bS);
            SetEdgeThresholds(&thresholds, p, q);
        }
        const auto& order =
            vertical ? kRuxH264DeblockVerticalOrder : kRuxH264DeblockHorizontalOrder;
        RuxH264DeblockInternalBsSse2(q, order[0], order[1], order[2], vertical ? 1 : 0, spatialMode,
                                     bS + 4);
        // With an 8x8 transform, edges 1 and 3 run through the middle of a transform block, so
        // only edge 2 remains. The clearing has to follow the call that fills the inner strengths.
        if (q->transform8x8)
        {
            std::fill(bS + 4, bS + 8, 0);
            std::fill(bS + 12, bS + 16, 0);
        }
        FilterDirection(picture, q, bS, vertical, thresholds, chroma);
    }
}
}  // namespace

// Visits every macroblock without looking at its deblocked mark, and uses the filter mode only to
// decide on chroma. It therefore suits pictures whose edges between slices are still unfiltered;
// running it twice would filter them twice.
void RuxH264DeblockPicture(RuxH264Picture* picture, RuxH264MbInfo* records,
                           const uint8_t* availability, uint32_t widthMbs, uint32_t numMbs,
                           int32_t spatialMode)
{
    // Rounds up to whole rows: 12 macroblocks at width 11 give 2 rows, so records and availability
    // must cover 22 entries. numMbs must be at least 1, because the subtraction is unsigned.
    const uint32_t rows = (numMbs - 1) / widthMbs + 1;
    for (uint32_t address = 0; address < rows * widthMbs; ++address)
    {
        const RuxH264MbInfo* q = &records[address];
        for (const bool vertical : {true, false})
        {
            // Only edges to another slice: the first stage kept off them.
            const bool hasNeighbour = vertical ? address % widthMbs != 0 : address >= widthMbs;
            const uint8_t sameSlice = vertical ? RUX_H264_AVAIL_LEFT : RUX_H264_AVAIL_TOP;
            if (!hasNeighbour || (availability[address] & sameSlice))
                continue;
            const RuxH264MbInfo* p = vertical ? q - 1 : q - widthMbs;
            // The inner strengths stay zero, so the edges inside the macroblock are not filtered a
            // second time.
            uint8_t bS[16] = {};
            RuxH264DeblockMbEdgeBs(p, q, vertical, spatialMode, bS);
            DirectionThresholds thresholds = InnerThresholds(q);
            SetEdgeThresholds(&thresholds, p, q);
            FilterDirection(picture, q, bS, vertical, thresholds,
                            q->disableDeblockingFilterIdc <= 3);
        }
    }
}

void RuxH264DeblockMbRange(RuxH264Picture* picture, RuxH264MbInfo* records,
                           const uint8_t* availability, uint32_t widthMbs, uint32_t first,
                           uint32_t last, int32_t spatialMode)
{
    // last is inclusive, so a range of one macroblock has first equal to last, and an empty one
    // has last below first.
    if (last < first)
        return;
    // Rising addresses mean that the left and upper neighbours within the range are finished
    // before a macroblock reads their samples.
    for (uint32_t address = first; address <= last; ++address)
        FilterMacroblock(picture, records, availability, widthMbs, address, spatialMode);
}

namespace
{
// Relies on the numbering of the types: every intra type has to be below RUX_H264_MB_FIRST_INTER.
bool IsIntraFamily(const RuxH264MbInfo* mb)
{
    return mb->mbType < RUX_H264_MB_FIRST_INTER;
}

// Block index of 4x4 block (x, y).
int BlockAt(int x, int y)
{
    // Blocks are numbered by 8x8 quadrant first, then within it: (2, 3) is 8 + 4 + 2 + 0 = 14, not
    // the raster number 14 would suggest.
    return 8 * (y / 2) + 4 * (x / 2) + 2 * (y % 2) + x % 2;
}

// Block (x, y) of a macroblock seen along one direction: across a vertical edge x runs across
// the edges, y along them.
int OrientedBlock(bool vertical, int across, int along)
{
    // With across 3 and along 1, a vertical edge gives block (3, 1), number 7; a horizontal edge
    // gives block (1, 3), number 11.
    return vertical ? BlockAt(across, along) : BlockAt(along, across);
}

// One inter-layer macroblock: only intra-family samples take part, so an edge to an inter
// neighbour stays as it is.
void FilterInterLayerMacroblock(RuxH264Picture* picture, const RuxH264MbInfo* records,
                                const uint8_t* availability, uint32_t widthMbs, uint32_t address,
                                int32_t idc, int32_t offsetA, int32_t offsetB, int32_t spatialMode)
{
    // The records are only read here, so unlike FilterMacroblock nothing is marked and a repeated
    // call filters again.
    const RuxH264MbInfo* q = &records[address];
    if (!IsIntraFamily(q))
        return;
    const bool acrossSlices = idc == 0 || idc == 4;
    const bool iblRules = spatialMode == 1;
    const bool qIbl = q->mbType == RUX_H264_MB_I_BL;
    const Thresholds innerLuma = ThresholdsAt(q->qpY, offsetA, offsetB);
    const Thresholds innerCb = ThresholdsAt(q->qpC, offsetA, offsetB);
    const Thresholds innerCr = ThresholdsAt(q->qpCr, offsetA, offsetB);
    for (const bool vertical : {true, false})
    {
        uint8_t bS[16] = {};
        DirectionThresholds t = {innerLuma, innerLuma, {innerCb, innerCr}, {innerCb, innerCr}};
        const bool hasNeighbour = vertical ? address % widthMbs != 0 : address >= widthMbs;
        const uint8_t sameSlice = vertical ? RUX_H264_AVAIL_LEFT : RUX_H264_AVAIL_TOP;
        if (hasNeighbour && (acrossSlices || (availability[address] & sameSlice)))
        {
            const RuxH264MbInfo* p = vertical ? q - 1 : q - widthMbs;
            if (IsIntraFamily(p))
            {
                const bool bothIbl = iblRules && qIbl && p->mbType == RUX_H264_MB_I_BL;
                // Between two I_BL macroblocks under spatial mode 1 the strength is 1 where either
                // block touching the edge has coefficients, otherwise 0. Column or row 3 of p is
                // the one next to q. Any other intra pair gets the strong filter, 4.
                for (int k = 0; k < 4; ++k)
                    bS[k] = bothIbl
                                ? static_cast<uint8_t>(q->nonZero[OrientedBlock(vertical, 0, k)] ||
                                                       p->nonZero[OrientedBlock(vertical, 3, k)])
                                : 4;
            }
            t.edgeLuma = ThresholdsAt((p->qpY + q->qpY + 1) >> 1, offsetA, offsetB);
            t.edgeChroma[0] = ThresholdsAt((p->qpC + q->qpC + 1) >> 1, offsetA, offsetB);
            t.edgeChroma[1] = ThresholdsAt((p->qpCr + q->qpCr + 1) >> 1, offsetA, offsetB);
        }
        for (int edge = 1; edge < 4; ++edge)
        {
            // Skipped edges keep the zero strengths bS was initialised with.
            if (q->transform8x8 && edge != 2)
                continue;
            // Inner edges compare the blocks on either side, edge - 1 and edge, by the same
            // coefficient rule; outside it they get 3, as strength 4 is kept for the macroblock
            // edge.
            for (int k = 0; k < 4; ++k)
                bS[4 * edge + k] =
                    iblRules && qIbl
                        ? static_cast<uint8_t>(q->nonZero[OrientedBlock(vertical, edge - 1, k)] ||
                                               q->nonZero[OrientedBlock(vertical, edge, k)])
                        : 3;
        }
        FilterDirection(picture, q, bS, vertical, t, idc <= 3);
    }
}
}  // namespace

void RuxH264DeblockSliceMbRange(RuxH264Picture* picture, const RuxH264MbInfo* records,
                                uint32_t widthMbs, const uint8_t* availability, uint32_t first,
                                uint32_t last, int32_t idc, int32_t filterOffsetA,
                                int32_t filterOffsetB, int32_t spatialMode)
{
    // Mode 1 switches the filter off for the whole range, before any record is read.
    if (idc == 1 || last < first)
        return;
    // The offsets arrive as the low byte of a two's-complement value.
    const int32_t offsetA = static_cast<int8_t>(filterOffsetA & 0xFF);
    // A byte of 250 (0xFA) becomes -6, and an argument that is already -6 gives the same result
    // after the mask.
    const int32_t offsetB = static_cast<int8_t>(filterOffsetB & 0xFF);
    for (uint32_t address = first; address <= last; ++address)
        FilterInterLayerMacroblock(picture, records, availability, widthMbs, address, idc, offsetA,
                                   offsetB, spatialMode);
}
