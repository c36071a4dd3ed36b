#pragma once
// What encoder and decoder share for predicting an enhancement layer from the layer below it (its
// base layer), for the two relations the codec supports: the same resolution (spatial mode 0)
// and exactly twice the base width and height (mode 1, where enhancement macroblock (x, y) lies
// over quadrant (x mod 2, y mod 2) of base macroblock (x / 2, y / 2)). Inference of macroblock
// kinds and list-0 motion (ITU-T H.264 G.8.6.1), upsampling of base intra samples (G.8.6.2) and
// of base residuals (G.8.6.3), all in the dyadic form.
//
// Plain functions without state: they read base pictures and records and write enhancement
// records or the slice context's prediction blocks (predY/U/V, blResY/U/V). Nothing allocates.
// Slice threads call them each with its own context; the one thing two of them may share, a
// chroma block two layers down that four enhancement macroblocks upsample, is guarded by that
// layer's marks (RuxH264ResReconData).

#include <cstdint>

#include "RuxH264CodecCommonFns_.h"
#include "RuxMutex.h"

enum
{
    RUX_H264_SMODE_OneToOne = 0,
    RUX_H264_SMODE_OneToTwo = 1,
};

enum
{
    RUX_H264_MB_INFERRED_INTER = 110,  // inter, motion taken over from the base layer
    RUX_SMB_P_L0_4x4 = 3,
};

// Infers the records of enhancement macroblocks first..end - 1 (raster) from the base layer.
// leftOffset and topOffset (macroblocks, negative counts as 0) narrow the rows and columns taken
// but do not move the mapping; macroblocks whose base macroblock lies outside the base layer's
// baseWidth x baseHeight keep their records. Status 0, or 42 for a spatial mode other than 0
// and 1 (nothing written). The two pointers that are not read keep the callers' argument order.
uint32_t RuxMbPredictFromBl1To2_(int32_t sMode, RuxH264MbInfo* enhancement, const void* unused1,
                                 const RuxH264MbInfo* base, const void* unused2, uint32_t first,
                                 uint32_t end, int32_t leftOffset, int32_t topOffset,
                                 uint32_t width, uint32_t height, uint32_t baseWidth,
                                 uint32_t baseHeight);
// The encoder's forward form: from base macroblocks first..end - 1 of a slice to the records of
// the layer above (the same index in mode 0, four records per base macroblock in mode 1, that
// layer being 2 x baseWidth wide). Same records as the form above; status 0 or 42.
uint32_t RuxMbPredictElFromBlSlice_(int32_t sMode, const RuxH264MbInfo* base, const void* unused1,
                                    RuxH264MbInfo* enhancement, const void* unused2,
                                    uint32_t baseWidth, uint32_t first, uint32_t end);

// The intra prediction of the context's macroblock (mbX, mbY) from its base macroblock's quadrant:
// the 12 x 12 luma and 6 x 6 chroma windows (neighbours that are outside the picture, inter, or
// in another slice when `constrained`, rebuilt from the samples beside them) filtered into predY,
// predU and predV. basePicture is the base layer after inter-layer deblocking, with borders.
// Nothing is written when the base macroblock lies outside the baseWidth x baseHeight base (an
// enhancement picture cropped wider than twice its base): there is nothing to upsample there, and
// callers refuse such a macroblock first.
void RuxIntraPredictFromBl1To2_(const void* layer, const RuxH264Picture* basePicture,
                                const RuxH264MbInfo* baseRecords, uint32_t baseWidth,
                                uint32_t baseHeight, RuxH264SliceContext* context,
                                bool constrained);

// The 4 x 4 -> 8 x 8 bilinear residual kernel (phases 12 and 4, positions clamped to the block).
void RuxH264UpsampleResidual4x4(const int16_t* source, uint32_t sourcePitch, int16_t* destination,
                                uint32_t destinationPitch);

// Encoder: upsamples the base residual picture's quadrant of the context's macroblock into
// blResY/U/V; false (nothing written) when the base macroblock is intra or P_Skip or has neither
// coefficients nor residual prediction. An intra macroblock leaves the layer above a residual of
// zero (ITU-T H.264 Annex G resets the residual of intra macroblocks; residual prediction carries
// inter residuals only), as the decoder's form below reads it.
bool RuxResampleResidues1To2_(const void* layer, const RuxH264Picture* resReconImgBl,
                              const RuxH264MbInfo* baseRecords, uint32_t baseWidth,
                              RuxH264SliceContext* context);

// One lower layer as the decoder's residual prediction sees it.
struct RuxH264ResReconData
{
    const RuxH264Picture* coefImg;  // each 4x4 block's levels at its samples; chroma DC scaled
    RuxH264Picture* resReconImg;    // residual picture, made spatial where needed
    const RuxH264MbInfo* mbInfo;
    uint32_t widthMbs;
    uint32_t heightMbs;
    // The second entry's chroma 4x4 blocks (four per macroblock, Cb and Cr together) already made
    // spatial this picture: each serves four enhancement macroblocks, possibly on different slice
    // threads, and the in-place inverse transform must run once. Owned by the layer, cleared with
    // RuxH264ResReconDataClearMarks before each picture; markLock guards them.
    uint8_t* chromaMarks;
    RuxPlainMutex* markLock;
};
void RuxH264ResReconDataClearMarks(RuxH264ResReconData* data, uint32_t numMbs);

// Decoder: with build set and ready clear, first makes the base quadrant's residual spatial (from
// the coefficient picture, or with `accumulated` from accumulated coefficients by the inverse
// transform alone, plus the layer below the base when rrDataList[1] is given); then upsamples it
// into blResY/U/V. False when the base macroblock is intra, P_Skip or without residual, or lies
// outside its layer (widthMbs x heightMbs); the layer below the base adds nothing where the base
// macroblock's own one lies outside it.
bool RuxResampleResidues1To2WithIdct_(const void* layer, RuxH264ResReconData* const rrDataList[2],
                                      RuxH264SliceContext* context, bool accumulated, bool build,
                                      bool ready);

// Same resolution: copies the base macroblock's whole residual into blResY/U/V.
void RuxGetBlReconCoefs_(const void* layer, const RuxH264Picture* reconResImgBl, uint32_t baseWidth,
                         const RuxH264MbInfo* baseRecords, RuxH264SliceContext* context);
