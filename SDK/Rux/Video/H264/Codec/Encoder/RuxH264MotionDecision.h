#pragma once
// The inter decision of a P macroblock in a layer that searches its own motion: the static-block
// shortcut, the P_Skip cost and early skip, the 16x16 search, the 8x8 quadrants with their
// optional 4x4, 8x4 and 4x8 splits, the 16x8 and 8x16 partitions (searched, or merged from equal
// quadrant vectors), and the sub-sample refinement of the partitions of the chosen type. Every
// comparison keeps the earlier candidate on equal cost, so the modes tried first win ties.
//
// The per-partition drivers position the context's current and reference blocks, choose a start
// point (the 16x16 driver gets its start from the caller), run the context's whole-sample search
// (kernel slot 7) inside the window below and store the result, in quarter samples, in the
// context's result slot of their shape and its cost in the matching cost slot. The 8x8 and 4x4
// quadrant drivers also enter their vectors into the slice's prediction cache, so that the next
// partition is predicted from them.
//
// Search window: with "me method" 1 or 2 the search range around the start; with the exhaustive
// search (0) it is further limited so that the searched block stays inside the layer's
// whole-sample vector bounds. Each driver derives it around its own start with its own block
// offset and size, so no search reads outside the padded reference planes.
//
// Threads: one slice task's calls touch its slice record (context, caches), the macroblock record
// and nothing else but read-only pictures and tables.

#include "RuxH264Encoder.h"

// Whole-sample offsets around a start vector the exhaustive search visits.
struct RuxMEWindow
{
    int32_t xmin;
    int32_t xmax;
    int32_t ymin;
    int32_t ymax;
};

// The window of a block `width` x `height` at (xOffset, yOffset) in the slice's current macroblock
// around start (whole samples).
RuxMEWindow RuxMESearchWindow_(const RuxMEContext* context, const sqLyrData* layer,
                               const RuxH264EncSlice* slice, const int16_t start[2],
                               uint32_t xOffset, uint32_t yOffset, uint32_t width, uint32_t height);

// 16x16 from the given start (whole samples, cost startCost): all four 16x16 slots and cost16x16;
// clears the context's reference indices.
uint32_t RuxMESearch16x16_(RuxMEContext* context, const sqLyrData* layer, RuxH264EncSlice* slice,
                           const RuxH264MbInfo* mb, RuxH264Picture* const* refList, int32_t lambda,
                           const int16_t pmv[2], const int16_t start[2], uint32_t startCost);
// The upper (firstQuadrant 0) or lower (2) 16x8 half; the caller has positioned the blocks at it.
uint32_t RuxMESearch16x8_(RuxMEContext* context, const sqLyrData* layer, RuxH264EncSlice* slice,
                          const RuxH264MbInfo* mb, RuxH264Picture* const* refList,
                          uint32_t firstQuadrant, int32_t lambda, const int16_t pmv[2]);
// The left (partition 0) or right (1) 8x16 half; the caller has positioned the blocks at it.
uint32_t RuxMESearch8x16_(RuxMEContext* context, const sqLyrData* layer, RuxH264EncSlice* slice,
                          const RuxH264MbInfo* mb, RuxH264Picture* const* refList,
                          uint32_t partition, int32_t lambda, const int16_t pmv[2]);
// Quadrant q (0..3, raster): its 8x8 slots and cost, and its four cache positions.
uint32_t RuxMESearch8x8_(RuxMEContext* context, const sqLyrData* layer, RuxH264EncSlice* slice,
                         const RuxH264MbInfo* mb, RuxH264Picture* const* refList, uint32_t q,
                         int32_t lambda, const int16_t pmv[2]);
// Sub-block s of quadrant q with shape 4 (8x4: s 0 upper, 2 lower) or 5 (4x8: s 0 left, 1 right).
uint32_t RuxMESearchSub8x8_(RuxMEContext* context, const sqLyrData* layer, RuxH264EncSlice* slice,
                            const RuxH264MbInfo* mb, RuxH264Picture* const* refList, uint32_t q,
                            uint32_t s, uint32_t shape, int32_t lambda, const int16_t pmv[2]);
// 4x4 block b (raster) of quadrant q: slot and cost of block 4q + b.
uint32_t RuxMESearch4x4_(RuxMEContext* context, const sqLyrData* layer, RuxH264EncSlice* slice,
                         const RuxH264MbInfo* mb, RuxH264Picture* const* refList, uint32_t q,
                         uint32_t b, int32_t lambda, const int16_t pmv[2]);
// The four 4x4 blocks of quadrant q, each predicted from the cache after the one before entered
// it; the sum of their costs, *subType 3.
uint32_t RuxMESearch4x4Quadrant_(RuxMEContext* context, const sqLyrData* layer,
                                 RuxH264EncSlice* slice, const RuxH264MbInfo* mb,
                                 RuxH264Picture* const* refList, uint32_t q, int32_t lambda,
                                 uint8_t* subType);

// The shortcut for a macroblock the pre-analysis marked static (the low three bits of its
// staticMark): P_Skip when its zero-vector SAD is below the skip threshold of its QP, its boundary
// map entry is 0 and the P_Skip prediction is (0, 0); else P_L0_16x16 with the zero vector at
// that SAD plus the vector bits. 1 when settled (P_Skip always, the static 16x16 unless the
// temporal layer searches static blocks), else 0. *cost: the zero-vector cost. The context's
// P_Skip and 16x16 predictions must be in place.
uint32_t RuxMEStaticBlockCheck_(RuxMEContext* context, const sqLyrData* layer,
                                RuxH264EncSlice* slice, RuxH264Picture* const* refList,
                                RuxH264MbInfo* mb, const RuxH264MbAnalysis* analysis,
                                uint32_t* cost, int32_t lambda);

// Decides the slice's current macroblock mb (P slice, the prediction caches loaded): partition
// (mb_type 0..4 or 9), sub_mb_type and refIdx in the record, the vectors in the context,
// *bestCost the winner's cost. availability: the macroblock's neighbour flags. Answers 0.
uint32_t RuxMEInterPrediction_(RuxMEContext* context, sqLyrData* layer, RuxH264EncSlice* slice,
                               RuxH264MbInfo* mb, const RuxH264MbAnalysis* analysis, int32_t lambda,
                               uint8_t availability, uint32_t* bestCost);
