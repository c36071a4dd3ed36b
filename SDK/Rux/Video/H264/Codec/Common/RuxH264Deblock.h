#pragma once
// The first stage of the in-loop deblocking filter over a run of macroblocks of one layer
// picture, each with the filter settings of its own slice taken from its record. Disjoint runs
// may be filtered at once when the slices at their borders do not filter across slice edges
// (idc 2, 3, 5, 6): a run writes at most three luma samples and one chroma sample beyond its own
// macroblocks' left and top edges, and writes only its own records' `deblocked` marks.

#include <cstdint>

#include "RuxH264CodecCommonFns_.h"

// Filters macroblocks first..last (raster, inclusive). availability holds per macroblock the
// neighbour bits of its slice (8: left in the same slice, 4: top). spatialMode 1 turns the
// inter-layer intra rules on.
void RuxH264DeblockMbRange(RuxH264Picture* picture, RuxH264MbInfo* records,
                           const uint8_t* availability, uint32_t widthMbs, uint32_t first,
                           uint32_t last, int32_t spatialMode);

// The second stage for slices that keep off slice edges in the first (idc 3, 6): after every
// first-stage call of the picture, filters each macroblock edge between two slices over the
// numMbs macroblocks (whole rows), left edge then top edge per macroblock; internal edges and the
// `deblocked` marks are left alone. One thread.
void RuxH264DeblockPicture(RuxH264Picture* picture, RuxH264MbInfo* records,
                           const uint8_t* availability, uint32_t widthMbs, uint32_t numMbs,
                           int32_t spatialMode);

// Inter-layer deblocking of a reference layer's intra-family macroblocks (mbType below 100),
// before their samples are upsampled for the layer above: macroblocks first..last, all with the
// upper layer's disable_inter_layer_deblocking_filter_idc (idc) and offsets (offset_div2 x 2, the
// low byte taken as a signed value). Inter macroblocks are skipped and edges to them keep
// strength 0, so their samples are neither read nor written; records are only read (no
// `deblocked` marks), so a second call over a range filters it again. There is no second stage:
// with idc 3 or 6 slice edges stay unfiltered. Disjoint ranges may run at once under idc 2, 3, 5
// or 6, as for the first stage.
void RuxH264DeblockSliceMbRange(RuxH264Picture* picture, const RuxH264MbInfo* records,
                                uint32_t widthMbs, const uint8_t* availability, uint32_t first,
                                uint32_t last, int32_t idc, int32_t filterOffsetA,
                                int32_t filterOffsetB, int32_t spatialMode);
