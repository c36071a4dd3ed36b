/*
 * Replaces the coding of an enhancement layer's picture by one slice with slice_skip_flag set, and
 * builds the matching reconstruction from the reference layer. RuxH264EncConcealLayer_ reduces the
 * picture to one slice and calls RuxConcealSQLyr_, which fills task 0 and the slice header, has
 * the NAL unit written and delivered, then filters and finishes the picture.
 * RuxH264EncInferSkippedSlice_ derives the macroblock records and samples, working in the
 * prediction and residual buffers of the slice context. Rate control is settled last, from the
 * byte count of slice 0. A write failure returns before delivery and before the picture counters
 * move.
 */
#include "RuxH264EncConceal.h"

#include <algorithm>
#include <cstring>

#include "RuxH264Deblock.h"
#include "RuxH264EncAssert.h"
#include "RuxH264EncLayerPicture.h"
#include "RuxH264EncMotionComp.h"
#include "RuxH264EncSyntax.h"
#include "RuxH264InterLayerPred.h"
#include "RuxH264Status.h"
#include "RuxH264TransQuant.h"

namespace
{
constexpr uint32_t kOk = RUX_H264_STATUS_Success;

// One macroblock's planes in a picture: samples, or 16-bit residual values.
template <typename T>
struct Planes
{
    // Both pitches count elements of T, not bytes, since they are added to T pointers. The two
    // chroma planes share one pitch.
    T* y;
    T* u;
    T* v;
    uint32_t lumaPitch;
    uint32_t chromaPitch;
};

Planes<uint8_t> SamplesOf(const RuxH264Picture* picture, const RuxH264MbInfo* mb)
{
    return {picture->lumaStart + mb->lumaOffset, picture->chromaStart[0] + mb->chromaOffset,
            picture->chromaStart[1] + mb->chromaOffset, picture->lumaPitch, picture->chromaPitch};
}

// Uses the same offsets and pitches as the samples, so the residual planes must have the sample
// planes' layout, with 16-bit elements in place of bytes.
Planes<int16_t> ResidualOf(const RuxH264Picture* picture, const RuxH264MbInfo* mb)
{
    return {picture->residualLumaStart[0] + mb->lumaOffset,
            picture->residualChromaStart[0] + mb->chromaOffset,
            picture->residualChromaStart[1] + mb->chromaOffset, picture->lumaPitch,
            picture->chromaPitch};
}

// Copies a square block row by row. Pitches are in elements and only the memcpy length is scaled
// to bytes; source and destination must not overlap.
template <typename T>
void CopyBlock(T* destination, uint32_t destinationPitch, const T* source, uint32_t sourcePitch,
               uint32_t size)
{
    for (uint32_t row = 0; row < size; ++row)
        std::memcpy(destination + row * destinationPitch, source + row * sourcePitch,
                    size * sizeof(T));
}

// The sources are packed blocks, rows of 16 for luma and 8 for chroma, as the slice context keeps
// its predictions and upsampled residuals.
template <typename T>
void CopyMacroblock(const Planes<T>& destination, const T* y, const T* u, const T* v)
{
    CopyBlock(destination.y, destination.lumaPitch, y, 16, 16);
    CopyBlock(destination.u, destination.chromaPitch, u, 8, 8);
    CopyBlock(destination.v, destination.chromaPitch, v, 8, 8);
}

// Cleared row by row because the rest of each picture row belongs to neighbouring macroblocks.
void ClearMacroblock(const Planes<int16_t>& residual)
{
    for (uint32_t row = 0; row < 16; ++row)
        std::memset(residual.y + row * residual.lumaPitch, 0, 16 * sizeof(int16_t));
    for (uint32_t row = 0; row < 8; ++row)
    {
        std::memset(residual.u + row * residual.chromaPitch, 0, 8 * sizeof(int16_t));
        std::memset(residual.v + row * residual.chromaPitch, 0, 8 * sizeof(int16_t));
    }
}

// Clip1(prediction + residual) of one size x size block into the picture.
void AddBlock(uint8_t* destination, uint32_t pitch, const uint8_t* prediction,
              const int16_t* residual, uint32_t size)
{
    // Prediction and residual are packed with size elements per row; only the destination uses a
    // pitch. The sum is formed in 32 bits and clamped before narrowing, so 250 + 20 gives 255 and
    // 5 - 9 gives 0 instead of wrapping.
    for (uint32_t row = 0; row < size; ++row)
        for (uint32_t column = 0; column < size; ++column)
        {
            const int32_t sum = prediction[row * size + column] + residual[row * size + column];
            destination[row * pitch + column] = static_cast<uint8_t>(std::clamp(sum, 0, 255));
        }
}

// residualNonZero of the upsampled luma residual (rows of 16): per 4x4 block in raster order, 0
// exactly when the block is all zero; with the 8x8 transform above codec version 2 per quadrant.
void SetResidualNonZero(RuxH264MbInfo* mb, const int16_t* residual, int32_t codecVersion)
{
    // Block by = 1, bx = 2 sets entry 6; its sample at row 3, column 0 is read from index (4 + 3)
    // * 16 + 8 = 120.
    for (uint32_t by = 0; by < 4; ++by)
        for (uint32_t bx = 0; bx < 4; ++bx)
        {
            bool any = false;
            for (uint32_t row = 0; row < 4 && !any; ++row)
                for (uint32_t column = 0; column < 4; ++column)
                    any = any || residual[(4 * by + row) * 16 + 4 * bx + column] != 0;
            mb->residualNonZero[4 * by + bx] = any ? 1 : 0;
        }
    // Source and destination are the same array, so the conversion has to wait until all sixteen
    // raster flags are written.
    if (mb->transform8x8 && codecVersion > 2)
        RuxCoeffRasterToScanOrderConversion_8x8(mb->residualNonZero, mb->residualNonZero, false);
}

// The record of a macroblock the slice does not code: the kind, partitioning and motion the
// reference layer left for it stay; everything coding would have filled is cleared, as a decoder
// starts each picture's records.
void PrepareRecord(RuxH264MbInfo* mb, uint8_t qp, uint8_t qpC)
{
    // Motion is saved around the reset and put back afterwards, because motion compensation needs
    // the inherited vectors. mbType is not saved, so the reset has to leave it in place for the
    // inter test below.
    int16_t mv[16][2];
    int8_t refIdx[4];
    uint8_t subTypes[4];
    std::memcpy(mv, mb->mv, sizeof mv);
    std::memcpy(refIdx, mb->refIdx, sizeof refIdx);
    std::memcpy(subTypes, mb->sub_mb_type, sizeof subTypes);
    RuxH264ResetMbRecord(mb);
    std::memcpy(mb->mv, mv, sizeof mv);
    std::memcpy(mb->refIdx, refIdx, sizeof refIdx);
    std::memcpy(mb->sub_mb_type, subTypes, sizeof subTypes);
    std::memset(mb->totalCoeff, 0, sizeof mb->totalCoeff);
    std::memset(mb->totalCoeffChroma, 0, sizeof mb->totalCoeffChroma);
    mb->qpY = qp;
    // The encoder sends one chroma offset, so Cr has Cb's QP.
    mb->qpC = mb->qpCr = qpC;
    mb->mb_qp_delta = 0;
    // Agrees with slice_skip_flag in the header: with no macroblock data in the slice, kind and
    // motion come from the reference layer.
    mb->base_mode_flag = 1;
    // Residual prediction means nothing to an intra kind; a decoder infers it for inter kinds
    // only, and the layer above reads it to decide whether this residual is worth upsampling.
    const bool inter = mb->mbType >= RUX_H264_MB_FIRST_INTER;
    mb->residualPrediction = inter ? 1 : 0;
    if (inter)
        std::fill(mb->motionPredictionFlags, mb->motionPredictionFlags + 4, uint8_t{1});
}

// A macroblock over an intra one of the reference layer: its upsampled samples. The layer above
// finds them in this layer's inter-layer intra picture as it would a coded one's.
void InferIntra(sqLyrData* layer, RuxH264EncSlice* slice, const RuxH264MbInfo* mb)
{
    RuxH264SliceContext* c = &slice->context;
    const sqLyrData* base = layer->refLayer;
    // No macroblock is passed, so the position comes from the slice context;
    // RuxH264StartMacroblock must have run for this macroblock first. The result lands in predY,
    // predU and predV.
    layer->predictFromLower(&layer->resampling, base->intraPicture, base->mbs, base->mbWidth,
                            base->mbHeight, c, layer->constrained_intra_resampling_flag != 0);
    CopyMacroblock(SamplesOf(layer->recPicture, mb), c->predY, c->predU, c->predV);
    if (!layer->upperLayer)
        return;
    CopyMacroblock(SamplesOf(layer->intraPicture, mb), c->predY, c->predU, c->predV);
    // The upsampled samples are already the complete result, so the layer above must find zeros
    // here rather than whatever the residual buffer held.
    ClearMacroblock(ResidualOf(layer->resPicture, mb));
}

// Any other macroblock: the prediction with the inherited vectors, plus the reference layer's
// upsampled residual where it has one. The residual also goes to the layer above.
void InferInter(sqLyrData* layer, RuxH264EncSlice* slice, RuxH264MbInfo* mb)
{
    RuxH264SliceContext* c = &slice->context;
    const sqLyrData* base = layer->refLayer;
    // Writes the prediction into the packed context buffers rather than the picture, so that the
    // residual can still be added with clipping.
    RuxMEMotionCompensate_(layer, slice, mb, layer->frameList->refPicList0, c->predY, 16, c->predU,
                           c->predV, 8, true);
    const Planes<uint8_t> recon = SamplesOf(layer->recPicture, mb);
    // False means that there is no reference-layer residual to add; the blRes buffers are then not
    // read, and the prediction alone becomes the reconstruction.
    const bool residual =
        RuxResampleResidues1To2_(&layer->resampling, base->resPicture, base->mbs, base->mbWidth, c);
    if (!residual)
    {
        CopyMacroblock(recon, c->predY, c->predU, c->predV);
        if (layer->upperLayer)
            ClearMacroblock(ResidualOf(layer->resPicture, mb));
        return;
    }
    AddBlock(recon.y, recon.lumaPitch, c->predY, c->blResY, 16);
    AddBlock(recon.u, recon.chromaPitch, c->predU, c->blResU, 8);
    AddBlock(recon.v, recon.chromaPitch, c->predV, c->blResV, 8);
    // The flags depend on luma alone; a residual confined to chroma leaves them at 0.
    SetResidualNonZero(mb, c->blResY, c->activeCodecVersion);
    if (layer->upperLayer)
        CopyMacroblock(ResidualOf(layer->resPicture, mb), c->blResY, c->blResU, c->blResV);
}

// The in-loop filter of the whole concealed picture, when it is kept for reference.
void Deblock(sqLyrData* layer, const RuxH264EncSlice* slice)
{
    const RuxH264SliceHeader& sh = slice->context.sliceHeader;
    // The filter is skipped for a layer not kept for reference, at an odd temporalPosition, and
    // for a picture marked as skipped.
    const bool reference =
        layer->isReference && (layer->recPicture->temporalPosition & 1) == 0 && !slice->skipPicture;
    if (!reference)
        return;
    // The filter takes its offsets from the macroblock records, so they are stored before it runs.
    // The header carries half values: a div2 of -3 becomes an offset of -6.
    for (uint32_t m = 0; m < layer->numMbs; ++m)
    {
        layer->mbs[m].filterOffsetA = static_cast<int8_t>(2 * sh.slice_alpha_c0_offset_div2);
        layer->mbs[m].filterOffsetB = static_cast<int8_t>(2 * sh.slice_beta_offset_div2);
    }
    // Runs over the whole picture at once, after all samples are in place, since filtering an edge
    // changes samples on both sides of it. The range is given by its first and last macroblock.
    RuxH264DeblockMbRange(layer->recPicture, layer->mbs, layer->mbAvailable, layer->mbWidth, 0,
                          layer->numMbs - 1, static_cast<int32_t>(layer->sMode));
}
}  // namespace

void RuxH264EncInferSkippedSlice_(sqLyrData* layer, RuxH264EncSlice* slice, uint32_t* lastMbWritten)
{
    RuxH264SliceContext* c = &slice->context;
    const RuxH264SliceHeader& sh = c->sliceHeader;
    // The slice codes no residual, so the reconstructed residual buffers must hold zeros instead
    // of values from earlier use.
    std::memset(slice->recResY, 0, sizeof slice->recResY);
    std::memset(c->recResU, 0, sizeof c->recResU);
    std::memset(c->recResV, 0, sizeof c->recResV);
    slice->qpSum = 0;
    const uint8_t qp = slice->sliceQp;
    const auto qpC =
        static_cast<uint8_t>(RuxH264ChromaQpOf(qp, layer->pps->chroma_qp_index_offset));
    // Runs to the end of the picture rather than for the slice's own count. The two agree as
    // RuxConcealSQLyr_ sets the header: first macroblock 0 and a count of numMbs.
    for (uint32_t m = sh.first_mb_in_slice; m < layer->numMbs; ++m)
    {
        // Sets the context to macroblock m, so it comes before the inference that reads its
        // position from there.
        RuxH264StartMacroblock(c, m, layer->mbAvailable[m], layer->mbWidth);
        RuxH264MbInfo* mb = &layer->mbs[m];
        PrepareRecord(mb, qp, qpC);
        // Adds the slice QP once per macroblock, as if each had been coded with it: 396
        // macroblocks at QP 30 give 11880.
        slice->qpSum += qp;
        // Without reconstruction the records and the QP sum are still complete; the samples and
        // the refresh counter are left alone.
        if (!layer->reconstruct)
            continue;
        if (mb->mbType == RUX_H264_MB_I_BL)
            InferIntra(layer, slice, mb);
        else
            InferInter(layer, slice, mb);
        // An intra macroblock at temporal id 0 counts as refreshed, so its counter starts again.
        if (mb->mbType < RUX_H264_MB_FIRST_INTER && layer->temporal_id == 0)
            layer->mbAnalysis[m].refreshCounter = 0;
    }
    // The header field holds the count less one: 395 stands for 396 macroblocks.
    slice->numMbsDone += sh.num_mbs_in_slice_minus1 + 1u;
    *lastMbWritten = layer->numMbs - 1;
    // With slice_skip_flag set no macroblock data follows the header, so the payload is closed at
    // once.
    RuxPutSliceTrailingBits(&c->rbsp, false);
}

uint32_t RuxConcealSQLyr_(RuxH264Encoder* x, sqLyrData* layer,
                          RuxH264EncOutputBufferCallback outputBuffer,
                          RuxH264EncDeliveryCallback deliver, void* userData, uint32_t sqLyr,
                          bool startCodes)
{
    // The inference reads layer->refLayer, and the lowest layer has nothing beneath it to derive a
    // picture from.
    RUX_H264_ENC_ASSERT(sqLyr != 0, "sqLyr");
    RuxH264EncSlice* slice = &layer->sliceList[0];
    RuxH264SliceHeader* sh = &slice->context.sliceHeader;
    layer->frameQp = static_cast<uint8_t>(layer->rc->qp);
    slice->sliceQp = layer->frameQp;
    slice->numMbsDone = slice->byteCount = slice->bitCount = slice->qpSum = 0;
    slice->skipPicture = x->cfg.gd.enable && x->droppedNow;
    RuxH264EncSliceTask* task = &x->tasks[0];
    task->layer = layer;
    task->slice = slice;
    task->layerIndex = sqLyr;
    task->startCodes = startCodes;
    task->outputBuffer = outputBuffer;
    task->deliver = deliver;
    task->userData = userData;
    // The single slice both opens and completes the picture.
    task->firstSlice = 1;
    task->rangeFinished = 1;
    task->status = kOk;

    // The defaults come first, because the assignments below replace some of them.
    RuxSetSliceHeaderDefaults(layer, sh);
    sh->first_mb_in_slice = 0;
    // 0 leaves the in-loop filter on for all edges, in line with the per-macroblock value set
    // below.
    sh->disable_deblocking_filter_idc = 0;
    sh->slice_skip_flag = 1;
    sh->num_mbs_in_slice_minus1 = static_cast<uint16_t>(layer->numMbs - 1);

    // One slice id throughout, so the picture has no inner slice boundary; records may still carry
    // ids from a picture coded in several slices.
    for (uint32_t m = 0; m < layer->numMbs; ++m)
    {
        layer->mbs[m].sliceId = 0;
        layer->mbs[m].disableDeblockingFilterIdc = 0;
    }
    RuxDataBuffer* buffer = nullptr;
    uint32_t last = 0;
    // On failure nothing is delivered, and the QP sum of rate control, pictureCount and frame_num
    // keep their values.
    const uint32_t status = RuxH264EncWriteNalUnit_(x, task, &buffer, &last);
    if (status != kOk)
        return status;
    // byteCount is deliberately absent from these assignments: RuxH264EncConcealLayer_ derives the
    // picture's bits from it.
    slice->bitCount = 0;
    slice->numMbsDone = layer->numMbs;
    // The NAL unit is complete here; the filtering that follows changes the local reconstruction,
    // not the delivered data.
    deliver(task->index, buffer, userData);

    Deblock(layer, slice);
    // What the layer above reads of a coded picture's slice tasks, over every task's range.
    for (uint32_t i = 0; i < x->numSlices; ++i)
        RuxH264EncPrepareUpperLayer_(x, layer, &layer->sliceList[i], sqLyr);
    layer->rc->qpSum += slice->qpSum;
    RuxH264EncFinishPicture_(x, layer, sqLyr);
    ++layer->pictureCount;
    // Only a reference picture advances frame_num, which wraps at maxFrameNum: with 16, the value
    // after 15 is 0.
    if (layer->isReference)
        layer->frame_num = static_cast<uint16_t>((layer->frame_num + 1) % layer->maxFrameNum);
    return kOk;
}

uint32_t RuxH264EncConcealLayer_(RuxH264Encoder* x, sqLyrData* layer,
                                 RuxH264EncOutputBufferCallback outputBuffer,
                                 RuxH264EncDeliveryCallback deliver, void* userData, uint32_t k,
                                 bool startCodes, uint32_t* bits)
{
    // Clears the counts of the slices not used this time, so that sums over the slices see slice 0
    // alone. Slice 0 is reset in RuxConcealSQLyr_.
    for (uint32_t i = 1; i < x->numSlices; ++i)
        layer->sliceList[i].numMbsDone = layer->sliceList[i].byteCount = 0;
    // One slice covers the picture whatever numSlices says. With bits set to 0 beforehand, a
    // failed call reports no output.
    x->slicesInUse = 1;
    *bits = 0;
    const uint32_t status =
        RuxConcealSQLyr_(x, layer, outputBuffer, deliver, userData, k, startCodes);
    if (status != kOk)
        return status;
    *bits = 8 * layer->sliceList[0].byteCount;
    RuxRC* rc = layer->rc;
    // With the shared buffer the picture is only noted as pending: 25 bytes add 200 bits to
    // pendingB. The early return bypasses both the target calculation and the credit below.
    if (rc->rcMethod == 3)
    {
        ++rc->pendingFrames;
        ++rc->concealedFrames;
        rc->pendingB += static_cast<int32_t>(*bits);
        return kOk;
    }
    // The other methods compute their target at once, then the skipped picture is credited, and
    // the status of that credit becomes the result of the call.
    RuxRCCalculateTargetFrameBits_(rc, x->gd, k);
    return RuxGdCreditSkippedPicture(x->gd, x->sqLyr, x->numSQLyrs, k, layer->temporal_id);
}
