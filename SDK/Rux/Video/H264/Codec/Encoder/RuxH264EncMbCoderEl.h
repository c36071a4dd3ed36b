#pragma once
// The macroblock coder of a layer with a reference layer (a spatial enhancement layer, twice the
// width and height of the layer below it). The slice loop calls RuxTransQuantReconEnhLyr once per
// macroblock, in raster order within the slice, and writes the macroblock right after it; the
// coder has the same shape as the base-layer coder (RuxH264EncMbCoder.h) so that either fits the
// slice record's coder slot.
//
// What the plumbing provides before the call:
// - the macroblock record of mbIndex holds what the reference layer's slice tasks inferred for it
//   (RuxMbPredictElFromBlSlice_): mbType RUX_H264_MB_I_BL over an intra base macroblock, or
//   RUX_H264_MB_INFERRED_INTER with the base partitioning, reference indices and vectors scaled
//   to this layer over an inter one;
// - the reference layer's inter-layer intra picture (intraPicture) holds its intra-family
//   macroblocks as reconstructed, filtered with this layer's inter-layer deblocking settings and
//   bordered; its residual picture (resPicture) holds its macroblocks' residuals and its records
//   tell which carry one (coded, residualPrediction);
// - layer->predictFromLower and layer->resampling give the inter-layer intra prediction into the
//   slice context's predY / predU / predV.
//
// Two kinds of macroblock, by the mbType that arrives:
// - RUX_H264_MB_I_BL: predicted by the upsampled reconstruction of the reference layer and coded
//   with base_mode_flag 1, with the 8x8 transform when the layer's switch is on. It is always
//   reconstructed: the layer above and the neighbours' intra upsampling read it.
// - any other: inter. The enhancement inter decision (RuxMEInterDecisionEl_) settles partitions,
//   vectors and base_mode_flag from the inherited motion; the compensated prediction is corrected
//   by the upsampled residual of the reference layer when that lowers the luma SAD strictly
//   (residual prediction; never over a reference macroblock that itself predicted its residual
//   from a layer further down, which a single-loop decoder would have to rebuild through two
//   upsamplings); the residual is coded with the 8x8 transform when the switch is on and
//   the partitions allow it (a macroblock left without luma levels drops it). A P_L0_16x16
//   macroblock on reference 0 with the P_Skip vector, no levels and no residual prediction is sent
//   as P_Skip. With the layer's reconstruct flag clear an inter macroblock writes no samples, no
//   residual and no residualNonZero.
//
// A test seam (RuxH264EncoderSetSvcToolsOffForTest) may keep tools out: without base mode an
// RUX_H264_MB_I_BL macroblock is decided and coded as an ordinary intra one and inter macroblocks
// get base_mode_flag 0; without motion prediction every vector is differenced against the spatial
// predictor; without residual prediction none is tried.
//
// What it leaves: as the base-layer coder (record fields the writers read, levels in the slice
// context, qpSum) plus base_mode_flag, residualPrediction, motionPredictionFlags, coded (the
// macroblock sends levels) and, for inter macroblocks, residualNonZero (raster order, one entry
// per 4x4 block; with the 8x8 transform and codec version 3 or more each 8x8 quadrant's entries
// are their OR). When the layer has a layer above it, its own inter-layer pictures for that layer:
// the spatial residual of every macroblock in resPicture and the reconstruction of every I_BL
// macroblock in intraPicture.
//
// Threads: as the base-layer coder; the reference layer's pictures and records are read only.
// Nothing allocates, nothing locks, nothing is logged.

#include "RuxH264EncSliceTasks.h"
#include "RuxH264Encoder.h"

// Decides and codes macroblock mbIndex of an enhancement layer. refresh is always false here (the
// intra refresh belongs to the lowest layer); it keeps the base-layer coder's shape.
void RuxTransQuantReconEnhLyr(sqLyrData* layer, RuxH264EncSlice* slice, uint32_t mbIndex,
                              bool refresh);

// Whether residual prediction pays for a 16x16 luma block: the sum of |source - pred| exceeds,
// strictly, the sum of |source - (pred + baseResidual)|. The sum pred + baseResidual and each
// difference are formed in wrapping signed 16-bit arithmetic, each absolute value read as an
// unsigned 16-bit value, the sums exact. pred and baseResidual are rows of 16.
bool RuxH264EncResidualPredictionPays(const uint8_t* source, uint32_t sourceStride,
                                      const uint8_t* pred, const int16_t* baseResidual);

// residualNonZero of a macroblock from its 16x16 luma residual (stride in values), raster order
// of the 4x4 blocks: per block, each value saturated to a signed 8-bit one, the four rows ORed
// column by column, min(255, 2 x the sum of the four results as unsigned bytes), so 0 exactly
// when the block is all zero. With transform8x8 and activeCodecVersion 3 or more each 8x8
// quadrant's four entries become their bitwise OR.
void RuxH264EncResidualNonZero(const int16_t* residual, uint32_t stride, bool transform8x8,
                               uint32_t activeCodecVersion, uint8_t nonZero[16]);
