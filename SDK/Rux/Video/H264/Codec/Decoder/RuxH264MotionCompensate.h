#pragma once
// Inter prediction of one macroblock of a P-type slice: for every partition and sub-partition the
// list-0 reference picture of its reference index, the luma block at quarter-sample and the two
// chroma blocks at eighth-sample precision (ITU-T H.264 8.4.2.2), unweighted. Explicit weights,
// the residual and deblocking are the caller's steps.
//
// Motion vectors are clamped per macroblock column and row with the layer's limit tables, so a
// block never starts more than 18 samples outside the picture; with the reference pictures'
// margins (32 luma and 16 chroma samples of repeated edge samples) every read stays inside them
// and every predicted sample equals the standard's, whose coordinates clip at the picture edge.
//
// Threads: keeps no state; slice threads call it concurrently, each with its own slice context.
// The layer record, its limit tables and the reference pictures are only read. A P_Skip
// macroblock writes its own area of the layer's current picture and nothing else of it.
//
// Interpolation goes through the codec kernel table (entries 22 and 23), so the kernels chosen
// for this processor at the codec-common module's start-up are the ones used.

#include "RuxH264Decoder.h"

// Predicts macroblock `mb` at the slice's current column and row (mbX, mbY).
//
// mb->partition is the P mb_type: 0 P_L0_16x16, 1 P_L0_L0_16x8, 2 P_L0_L0_8x16, 3 P_8x8,
// 4 P_8x8ref0 (predicted as P_8x8, its refIdx entries must be 0) and 9 P_Skip. Only the vector of
// a partition's first 4x4 block (block-index order) and the refIdx entry of its 8x8 quadrant are
// read. Every other macroblock type gives 54 with nothing written.
//
// P_Skip sets mb->mbType to RUX_H264_MB_P_SKIP and predicts straight into the layer's current
// picture at the macroblock's offsets; every other type predicts into the slice context's
// predY, predU and predV (rows of 16 and 8 samples). Reference pictures are addressed with the
// current picture's pitches (every picture of a layer has the same geometry).
//
// Statuses: 0; 33 "Invalid bitstream" for a reference index (taken as unsigned) at or above
// slice->numRefPicList0; 54 for a sub_mb_type above 3. Partitions handled before the failing one
// (whole quadrants for P_8x8) are already predicted; a quadrant's reference index is checked
// before its sub_mb_type. Entries of slice->refPicList0 below the count must be pictures.
uint32_t RuxMotionCompensateMB(const RuxH264SQLyrData* sLyrData, RuxH264SliceContext* slice,
                               RuxH264MbInfo* mb);
