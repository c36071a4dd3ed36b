#pragma once
// The helpers with which layer construction builds and tears down the buffers of one
// spatial/quality layer record, fills the layer's picture parameter set records and fits the
// intra-refresh cycle to the layer. Every buffer comes from the layer's allocator and goes back to
// it with its size. No lock: the encoder calls them under its own lock while no picture runs.
//
// Layouts fixed here that the macroblock writers and the motion search rely on:
// - availability byte per macroblock (picture borders only): 0x3F less the neighbours outside the
//   picture (bit 0 upper-left, 1 upper-right, 2 upper, 3 left, 4 right, 5 lower);
// - macroblock sample offsets in pictures bordered by 32 luma and 16 chroma samples;
// - motion-vector limits per macroblock column and row: a block may reach 18 samples beyond a
//   picture edge in quarter samples (-(64 k + 72) .. 4 W - 64 k + 8) and 8 samples in whole
//   samples (-(16 k + 8) .. W - 16 k + 8).

#include "RuxH264Encoder.h"

// The cycle a refresh that visits one macroblock per step uses so that it reaches all n of them:
// 0 for a request of 0, else the first m from c on for which n mod m is 1 or m - 1 or shares no
// factor with m (n mod m = 0 moves on); past 616 it settles at 617.
uint32_t RuxH264AdjustIntraRefreshCycle(uint32_t n, uint32_t c);

// Zeroes the record and sets the ids, the entropy mode, pic_init_qp_minus26 = qp - 26,
// constrained_intra_pred_flag and deblocking_filter_control_present_flag = 1.
void RuxH264EncPpsInit(RuxH264Pps* pps, uint8_t pic_parameter_set_id, uint8_t seq_parameter_set_id,
                       uint8_t entropy_coding_mode_flag, int32_t qp,
                       uint8_t constrained_intra_pred_flag);

// Builds the buffers of a layer whose size (widthPx, heightPx, mbWidth, mbHeight, numMbs), links,
// sps, tMode, maxFrameNum and hmeNumLyrs are set: the pictures by its links, the macroblock and
// analysis records, the availability template with its two per-picture copies, the frame list
// (with the hierarchical pyramids on the lowest layer, and there its source pyramid at half the
// layer's size when meMethod is 2), the motion-vector limits, two zeroed
// per-macroblock arrays and, on the lowest layer, the intra-refresh state. NULL after releasing
// everything when an allocation fails; otherwise the layer.
sqLyrData* RuxH264EncLayerBuffersConstruct(sqLyrData* layer, uint32_t maxFrameNum,
                                           RuxAllocator* allocator);
// Gives back every buffer the constructor may have built, the layer's own input picture and the
// source pyramid, and clears the pointers; NULL ignored.
void RuxH264EncLayerBuffersDestruct(sqLyrData* layer);
// The layer's own input picture at its size, unbordered (state 2); false when memory runs out.
bool RuxH264EncLayerInputPictureConstruct(sqLyrData* layer);
// Releases it when the layer owns it; state 0 afterwards.
void RuxH264EncLayerInputPictureDestruct(sqLyrData* layer);
