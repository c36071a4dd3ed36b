// What both macroblock parsers share: level destinations, the start of a macroblock, I_PCM, the
// QP update and the motion stores.
#include "internal/RuxH264DecMbFlow.h"

#include "RuxH264InterLayerPred.h"

// Sets up the state that both parsers work on and carries out the steps that do not depend on the
// entropy coding. RuxH264DecMbBegin comes first: it binds the records, loads the neighbours, picks
// and zeroes the level destination and clears the syntax fields. After that the block functions
// turn block numbers into an address and a stride, while the PCM, QP and motion functions write
// parsed values to the record, the slice context and the neighbour caches. Whether levels go to
// the layer's plane or the slice's own buffers is decided once per macroblock, and a null luma
// pointer stands for the latter.
int16_t* RuxH264DecMbLumaBlock(const RuxH264DecMbLevels* levels, uint32_t blk, uint32_t* stride)
{
    const uint32_t x = RuxH264DecBlockX(blk);
    const uint32_t y = RuxH264DecBlockY(blk);
    if (levels->luma)
    {
        *stride = levels->lumaStride;
        // Block coordinates count in units of 4 samples: x = 1, y = 2 is 8 rows down and 4 levels
        // to the right.
        return levels->luma + static_cast<ptrdiff_t>(y) * 4 * levels->lumaStride + x * 4;
    }
    *stride = 8;
    // Within a quadrant's rows of 8 the lower pair of blocks starts after 4 rows, at offset 32,
    // and the right one 4 levels further.
    return levels->slice->coefY[blk >> 2] + (y & 1) * 32 + (x & 1) * 4;
}

int16_t* RuxH264DecMbLuma8x8(const RuxH264DecMbLevels* levels, uint32_t q, uint32_t* stride)
{
    if (levels->luma)
    {
        *stride = levels->lumaStride;
        return levels->luma + static_cast<ptrdiff_t>(q >> 1) * 8 * levels->lumaStride + (q & 1) * 8;
    }
    *stride = 8;
    return levels->slice->coefY[q];
}

int16_t* RuxH264DecMbChromaBlock(const RuxH264DecMbLevels* levels, uint32_t c, uint32_t b,
                                 uint32_t* stride)
{
    // The luma pointer decides for chroma too, because ChooseLevels sets the plane pointers
    // together.
    if (levels->luma)
    {
        *stride = levels->chromaStride;
        return levels->chroma[c] + static_cast<ptrdiff_t>(b >> 1) * 4 * levels->chromaStride +
               (b & 1) * 4;
    }
    *stride = 4;
    return c == 0 ? levels->slice->coefU[b] : levels->slice->coefV[b];
}

namespace
{
void ChooseLevels(RuxH264DecMbState* st)
{
    RuxH264DecMbLevels& levels = st->levels;
    RuxH264SliceContext* slice = st->slice;
    // The reset leaves luma null, which selects the slice buffers unless a plane is found below.
    levels = RuxH264DecMbLevels{};
    levels.slice = slice;
    const RuxH264Picture* plane = st->layer->upperLayer ? st->layer->levelPic : nullptr;
    if (plane)
    {
        levels.lumaStride = plane->lumaPitch;
        levels.chromaStride = plane->chromaPitch;
        levels.luma = plane->residualLumaStart[0] +
                      static_cast<ptrdiff_t>(slice->mbY) * 16 * plane->lumaPitch + slice->mbX * 16;
        for (int c = 0; c < 2; ++c)
            levels.chroma[c] = plane->residualChromaStart[c] +
                               static_cast<ptrdiff_t>(slice->mbY) * 8 * plane->chromaPitch +
                               slice->mbX * 8;
        // The parsers skip uncoded blocks altogether, so everything they do not write must already
        // be zero. The area is cleared row by row because the pitch spans more than this
        // macroblock.
        for (int row = 0; row < 16; ++row)
            std::memset(levels.luma + static_cast<ptrdiff_t>(row) * levels.lumaStride, 0,
                        16 * sizeof(int16_t));
        for (int c = 0; c < 2; ++c)
            for (int row = 0; row < 8; ++row)
                std::memset(levels.chroma[c] + static_cast<ptrdiff_t>(row) * levels.chromaStride, 0,
                            8 * sizeof(int16_t));
    }
    else
    {
        std::memset(slice->coefY, 0, sizeof slice->coefY);
        std::memset(slice->coefU, 0, sizeof slice->coefU);
        std::memset(slice->coefV, 0, sizeof slice->coefV);
    }
    std::memset(slice->dcIntraY, 0, sizeof slice->dcIntraY);
    std::memset(slice->dcU, 0, sizeof slice->dcU);
    std::memset(slice->dcV, 0, sizeof slice->dcV);
}
}  // namespace

// Covers fields that a macroblock may leave uncoded but that later ones read as context; without
// this, values from the record's previous use would leak in. Type, references, vectors and intra
// modes are not touched.
void RuxH264DecMbClearSyntax(RuxH264MbInfo* mb)
{
    mb->base_mode_flag = 0;
    mb->transform8x8 = 0;
    mb->residualPrediction = 0;
    mb->cbp = 0;
    mb->mb_qp_delta = 0;
    // Read by the next macroblocks' contexts: a base-mode or skipped macroblock codes none.
    mb->intraChromaPredMode = 0;
    std::memset(mb->totalCoeff, 0, sizeof mb->totalCoeff);
    std::memset(mb->totalCoeffChroma, 0, sizeof mb->totalCoeffChroma);
    std::memset(mb->nonZero, 0, sizeof mb->nonZero);
    std::memset(mb->codedBlockFlags, 0, sizeof mb->codedBlockFlags);
    mb->lumaDcCodedBlockFlag = 0;
    std::memset(mb->chromaDcCodedBlockFlags, 0, sizeof mb->chromaDcCodedBlockFlags);
    std::memset(mb->mvd, 0, sizeof mb->mvd);
}

void RuxH264DecMbBegin(RuxH264DecMbState* st, RuxH264SQLyrData* layer, RuxH264SliceContext* slice,
                       uint32_t mbAddr)
{
    st->layer = layer;
    st->slice = slice;
    st->bs = &slice->rbsp;
    st->mbAddr = mbAddr;
    st->mb = &layer->mbs[mbAddr];
    st->mbFlags = layer->avail[mbAddr];
    const uint32_t sliceType = slice->sliceHeader.slice_type;
    st->svc = sliceType >= RUX_CODEC_SLICE_SVC_OFFSET;
    const RuxH264SQLyrData* base = layer->baseLayer;
    // With a 2:1 ratio, one base macroblock covers two columns and two rows here. For a base 10
    // wide, column 19 maps to 9 and is covered, while column 20 maps to 10 and lies beyond it.
    st->beyondBase = st->svc && base && layer->sMode == RUX_H264_SMODE_OneToTwo &&
                     ((mbAddr % layer->mbWidth) >> 1 >= base->mbWidth ||
                      (mbAddr / layer->mbWidth) >> 1 >= base->mbHeight);
    st->pLike = sliceType == RUX_CODEC_SLICE_P || sliceType == 5 || sliceType == RUX_CODEC_SLICE_EP;
    st->failure = nullptr;
    RuxH264LoadMbNeighbours(st->mb, st->mbFlags, layer->mbWidth, &st->nb);
    ChooseLevels(st);

    RuxH264MbInfo* mb = st->mb;
    RuxH264DecMbClearSyntax(mb);
    mb->skip = 0;
    std::memset(mb->motionPredictionFlags, 0, sizeof mb->motionPredictionFlags);
    // A macroblock that codes no pattern must not inherit the previous one's, which would make
    // Residual read blocks.
    slice->cbpY = 0;
    slice->cbpC = 0;
}

uint32_t RuxH264DecMbReadPcm(RuxH264DecMbState* st)
{
    RuxBitstream* bs = st->bs;
    const uint32_t alignBits = RuxGetAlignBits(bs, 8);
    // Filled as one flat run, and always in the slice buffers; a level plane, if there is one,
    // keeps the zeros from the start of the macroblock.
    int16_t* luma = &st->slice->coefY[0][0];
    for (int i = 0; i < 256; ++i) luma[i] = static_cast<int16_t>(RuxGetBits(bs, 8));
    for (int16_t* chroma : {&st->slice->coefU[0][0], &st->slice->coefV[0][0]})
        for (int i = 0; i < 64; ++i) chroma[i] = static_cast<int16_t>(RuxGetBits(bs, 8));
    st->mb->mbType = RUX_H264_MB_I_PCM;
    // Marks all quadrants as intra, so that no reference index from the record's earlier use
    // remains.
    for (int8_t& r : st->mb->refIdx) r = RUX_H264_REF_INTRA;
    return alignBits;
}

bool RuxH264DecMbApplyQpDelta(RuxH264DecMbState* st, int32_t mbQpDelta)
{
    // QPY indexes 52-entry tables: a delta the standard does not allow is a damaged stream.
    if (mbQpDelta < -26 || mbQpDelta > 25)
        return false;
    // Reached only with a delta in range, so a refused one changes neither the record nor the QP.
    st->mb->mb_qp_delta = static_cast<int8_t>(mbQpDelta);
    // Adding 52 keeps the dividend positive, and the result wraps into 0 to 51: QP 50 with +5
    // becomes 3, QP 2 with -5 becomes 49.
    st->slice->qp = static_cast<uint8_t>((st->slice->qp + mbQpDelta + 52) % 52);
    return true;
}

void RuxH264DecMbStoreMotion(RuxH264DecMbState* st, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                             const int16_t mv[2], const int16_t mvd[2])
{
    // Position and size are in 4x4 blocks: x = 2, y = 0, w = 2, h = 4 is the right half of the
    // macroblock.
    for (uint32_t row = y; row < y + h; ++row)
        for (uint32_t column = x; column < x + w; ++column)
        {
            const uint32_t blk = RuxH264DecBlockIndex(column, row);
            for (int k = 0; k < 2; ++k)
            {
                // The record serves later macroblocks, and the caches serve the following
                // partitions of this one. The caches are offset by 1 because their row and column
                // 0 hold the neighbours.
                st->mb->mv[blk][k] = mv[k];
                st->mb->mvd[blk][k] = mvd[k];
                st->nb.mvCache[1 + row][1 + column][k] = mv[k];
                st->nb.mvdCache[1 + row][1 + column][k] = mvd[k];
            }
        }
}
