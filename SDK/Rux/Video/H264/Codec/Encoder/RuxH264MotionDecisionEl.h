#pragma once
// The inter decision of a macroblock in a layer with a reference layer. The macroblock arrives
// with the partitioning, reference indices and vectors inherited from the layer below, scaled to
// this layer. Most macroblocks go on to the enhancement-layer prediction, which bounds, costs and
// refines the inherited partitions. An inherited P_L0_16x16 or P_Skip macroblock whose vectors
// break sharply from a neighbour's across an edge is searched again instead: each 8x8 quadrant
// from its inherited vector, with the vectors across the broken edges as candidates, and merged
// back into the largest partitioning its four vectors allow.
//
// Threads: slice tasks of one layer picture run at once over disjoint ranges of whole macroblock
// rows. A neighbour in another task's range may be refined by that task at any moment, so its
// vectors are read from the layer's copy of the inherited vectors (RuxMECopyInheritedMotion_),
// taken before the tasks start; its discontinuity marks are not read at all. Neighbours in the
// task's own range are read from their records as they stand.

#include "RuxH264Encoder.h"

// Bits of RuxH264MbAnalysis::discontinuity: the edge halves across which a neighbour's vector
// differs from the macroblock's by ten quarter samples or more (sum of both components). They
// double as the neighbour masks of RuxMEAddNeighbourCandidate_.
enum
{
    RUX_ME_DISC_LEFT_UPPER = 0x01,
    RUX_ME_DISC_LEFT_LOWER = 0x02,
    RUX_ME_DISC_RIGHT_UPPER = 0x04,
    RUX_ME_DISC_RIGHT_LOWER = 0x08,
    RUX_ME_DISC_TOP_LEFT = 0x10,
    RUX_ME_DISC_TOP_RIGHT = 0x20,
    RUX_ME_DISC_BOTTOM_LEFT = 0x40,
    RUX_ME_DISC_BOTTOM_RIGHT = 0x80,
};

// Decides the slice's current macroblock mb of an enhancement layer (P slice, its record holding
// the inherited motion): the partition, reference indices and the vectors in the context, the
// base_mode_flag, the slice's mvChanged, and analysis->discontinuity. A refined macroblock keeps
// *bestCost as it came and answers 0; every other one answers what the enhancement-layer
// prediction answers, with *bestCost its cost. availability: the macroblock's neighbour flags.
uint32_t RuxMEInterDecisionEl_(RuxMEContext* context, sqLyrData* layer, RuxH264EncSlice* slice,
                               RuxH264MbInfo* mb, RuxH264MbAnalysis* analysis, int32_t lambda,
                               uint8_t availability, uint32_t* bestCost);

// Takes the copy of every macroblock's inherited vectors that the decision reads for neighbours
// in other tasks' ranges, and clears the discontinuity marks of the last picture. The layer
// picture encoder calls it once the layer below has prepared this layer's inherited motion and
// before the slice tasks start; nothing for a layer without a reference layer.
void RuxMECopyInheritedMotion_(sqLyrData* layer);
