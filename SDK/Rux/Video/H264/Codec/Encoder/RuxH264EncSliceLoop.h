#pragma once
// The slice and macroblock loop of the encoder: one call writes one slice NAL unit of one layer
// picture into the slice record's bit writer (context.rbsp): the start code when asked, the NAL
// unit and slice header, then the macroblocks of the slice in raster order, each decided,
// transformed, reconstructed and entropy-coded before the next, until the last macroblock of the
// record's range or the byte budget. A slice task calls it until its range is covered.
//
// The budget is kept by coding first and taking back: the macroblock after which the byte position
// (plus the CABAC engine's outstanding bytes) reaches maxSliceSize - 10 is undone (its record
// reset, its QP out of qpSum, the writer and engine restored) and begins the next call's NAL unit.
// The 10 bytes left over hold the end of the slice, so a NAL unit stays within maxSliceSize. The
// same holds against the writer's storage (its capacity, which may differ from maxSliceSize): no
// macroblock is kept whose bytes did not all fit. Two cases the budget alone would not settle:
// - maxSliceSize below 10 gives a budget of 0, never a wrapped one;
// - the first macroblock of a NAL unit that alone exceeds the budget is kept when it fits the
//   storage, so every NAL unit holds at least one macroblock and the task always progresses;
//   when even the storage cannot hold it (or the header), nothing is kept and the call answers 4
//   "OutputBufferCallback memory allocation error": the layer picture fails.
//
// A skip picture (the record's skipPicture) writes the record's remaining range as one slice of
// P_Skip macroblocks (an mb_skip_run, or one mb_skip_flag per macroblock) whatever the budget, and
// reconstructs each macroblock by the motion compensation of a P_Skip macroblock with reference 0
// and zero vectors: a copy of the co-located samples of reference picture 0.
//
// Enhancement layers (a layer with a reference layer) write the scalable slice header (NAL unit
// type 20) and code their macroblocks with the enhancement-layer coder (RuxH264EncMbCoderEl.h),
// which finds each macroblock's record inferred from the reference layer; the intra refresh marks
// belong to the lowest layer only. The skip picture is a base-layer form: an enhancement layer
// left out is concealed by a skipped slice instead. A scalable header with slice_skip_flag ends
// the call after the header: the macroblocks are inferred, not coded (RuxH264EncConceal.h).
//
// Caller: the slice task that owns the record, holding no lock (nothing here locks or allocates).
// It has set the header defaults and first_mb_in_slice (numMbsDone = first_mb_in_slice - firstMb),
// marked the slice start in the layer's availability map, constructed and reset the writer over
// the output buffer and, with start codes, moved its emulation-prevention mark past the 4
// start-code bytes. The call reads the layer's parameter sets, frame QP, macroblock records of its
// own slice and the reconstructed picture; it writes only its slice record, the records and
// reconstructed samples of the macroblocks it codes.
//
// On return the NAL unit is in the writer with emulation prevention applied up to the last kept
// macroblock (the caller runs the final pass); numMbsDone, bitCount (the bits the macroblock
// writers reported for kept macroblocks) are increased, qpSum holds the kept macroblocks' QPs.

#include "RuxH264Encoder.h"

// The slice loop of one NAL unit; *lastMbWritten receives first_mb_in_slice + macroblocks kept - 1
// (not written on failure). 0, or 4 when not even one macroblock fits the writer's storage.
uint32_t RuxEncodeSlice_(RuxH264Encoder* x, sqLyrData* layer, RuxH264EncSlice* slice,
                         uint32_t* lastMbWritten, uint32_t maxSliceSize, bool startCodes);

// slice_alpha_c0_offset_div2 and slice_beta_offset_div2 of a slice at qp (0..51) when the layer's
// "subjective improvement 2(dblk offset)" is on; a qp above 51 is taken as 51.
int8_t RuxH264EncDeblockOffsetDiv2(uint32_t qp);
