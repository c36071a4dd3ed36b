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
//   to this layer over an inter one, and residualPrediction when the base macroblock carries a
//   residual;
// - the reference layer's inter-layer intra picture (intraPicture) holds its intra-family
//   macroblocks as reconstructed, filtered with this layer's inter-layer deblocking settings and
//   bordered; its residual picture (resPicture) holds its macroblocks' residuals;
// - layer->predictFromLower and layer->resampling give the inter-layer intra prediction into the
//   slice context's predY / predU / predV.
//
// What it leaves: as the base-layer coder (record fields the writers read, levels in the slice
// context, qpSum) plus base_mode_flag, residualPrediction and motionPredictionFlags, and, when
// the layer has a layer above it, its own inter-layer pictures for that layer: the residual of
// every macroblock in resPicture and the reconstruction of every intra-family macroblock in
// intraPicture.
//
// Threads: as the base-layer coder; the reference layer's pictures and records are read only.

#include "RuxH264EncSliceTasks.h"
#include "RuxH264Encoder.h"

// Decides and codes macroblock mbIndex of an enhancement layer. refresh is always false here (the
// intra refresh belongs to the lowest layer); it keeps the base-layer coder's shape.
void RuxTransQuantReconEnhLyr(sqLyrData* layer, RuxH264EncSlice* slice, uint32_t mbIndex,
                              bool refresh);
