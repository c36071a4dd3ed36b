#pragma once
// Motion estimation that starts from vectors found elsewhere instead of searching for them: the
// pre-analysis check of the hierarchical-search vectors of a layer, the cost pass over the motion
// an enhancement layer inherits from the layer below, and the enhancement-layer inter prediction
// that bounds, costs and refines every inherited partition vector of one macroblock.
//
// Vector bounding of a partition whose top-left sample lies (ox, oy) samples inside its
// macroblock: each component is clamped (minimum with the upper bound first, then maximum with
// the lower one) to the macroblock column's quarter-sample bounds lowered by 4 * ox and the row's
// lowered by 4 * oy, so that the partition's block never reaches further out than the macroblock's
// would. A bounded vector goes to the context's clamped slot of the 4x4 block it starts at.
//
// Costs read on the half-sample grid (RuxMEHalfGridCost_) ignore the quarter bits. With "rc
// method" 2 or 3 the enhancement-layer prediction takes its partition costs from the analysis
// record that the cost pass filled, instead of computing them again.
//
// Threads: the hierarchical check runs on a pre-processing task with that task's own context; the
// others on the slice task owning the macroblocks. Each call writes only the records of its own
// macroblocks, its slice record and its context; pictures, bounds and lower-layer records are read
// only. Nothing allocates.

#include "RuxH264Encoder.h"

// A macroblock the pre-analysis marked static: the low three bits of its static flags all set.
inline bool RuxMEIsStaticMb_(const RuxH264MbAnalysis* analysis)
{
    return (analysis->staticMark & 7) == 7;
}

// For every macroblock first..last (raster) of the layer: best pre-analysis cost = first cost and
// no chosen vector; then, unless the macroblock is static, its hierarchical-search vector (the
// record's first vector) is bounded and written back, and when its whole-sample position
// (arithmetic shifts by 2) is not (0, 0) and its 16x16 SAD against reference picture 0 is lower,
// that SAD becomes the best and hmeMv points at the record's first vector. `task` lends its
// motion-estimation context.
void RuxMECheckHmeVectors_(sqLyrData* layer, RuxH264EncSlice* task, uint32_t firstMb,
                           uint32_t lastMb);

// Costs the inherited partitioning of enhancement macroblock (mbX, mbY) on the half-sample grid
// against reference ref_idx[0]: every partition vector bounded into the context's clamped slots,
// its SAD stored at its partition index in analysis->partitionSad, the sum in *total.
// P_L0_16x16 and every type above P_8x8ref0 cost the first vector as one 16x16 block; a
// sub-macroblock type above 3 is a programming error.
void RuxMECalculateSadOfHmeMvEnhLyr_(RuxMEContext* context, const sqLyrData* layer, uint32_t mbX,
                                     uint32_t mbY, const RuxH264MbInfo* mb,
                                     RuxH264MbAnalysis* analysis, uint32_t* total);

// The pass above over the slice's range, which counts macroblocks of the layer below
// (lowerWidthMbs wide): each lower macroblock (c, r) in raster order stands for the enhancement
// macroblocks (2c, 2r), (2c + 1, 2r), (2c, 2r + 1), (2c + 1, 2r + 1), costed in that order into
// their analysis records' first cost. Uses the slice's context.
void RuxMECalculateSadOfHmeMvEnhLyrSlice_(sqLyrData* layer, RuxH264EncSlice* slice,
                                          uint32_t lowerWidthMbs);

// The inter prediction of enhancement macroblock mb (mb_type 0..9 inherited, the slice's
// prediction caches loaded): per partition in decoding order the inherited vector becomes its
// predicted vector, is bounded into the context's result slot and costed (the analysis record's
// partition SAD with "rc method" 2 or 3, else the half-grid SAD); when the layer is twice the
// size of the layer below, that layer's "me accuracy" is not 0 and the macroblock is not static,
// the vector is refined at quarter samples (kernel slot 9) and a vector that moves clears
// base_mode_flag and sets slice->mvChanged. A static P_L0_16x16 or P_Skip macroblock takes the
// zero vector unrefined; a 16x16 partition of kind 100 always clears base_mode_flag and
// motionPredictionFlags[0], sets slice->mvChanged and takes the median predicted vector.
// *cost: the sum of the partition costs. Answers 0; an mb_type above 9 is a programming error.
uint32_t RuxMEInterPredictionEl_(RuxMEContext* context, sqLyrData* layer, RuxH264EncSlice* slice,
                                 RuxH264MbInfo* mb, const RuxH264MbAnalysis* analysis,
                                 int32_t lambda, uint32_t* cost);
