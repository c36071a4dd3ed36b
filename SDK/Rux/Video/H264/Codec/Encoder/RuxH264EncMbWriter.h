#pragma once
// The macroblock-layer writers of the encoder, one per entropy coding mode: one macroblock of a
// P, EP, I or EI slice, from the decisions already in its record and the levels the transform
// stage left in the slice context, in the order and with the context rules the decoder's parsers
// read. The slice loop calls one of them for every macroblock of the slice, skipped ones
// included, on the slice thread that owns the slice context; a writer reads the records of the
// left and upper neighbours and writes only the current record. Nothing allocates, nothing locks.
//
// What the caller provides:
// - layer: mbs, mbAvailable (the per-macroblock availability as the slice start cut it: bit 3
//   left, bit 2 upper), mbWidth, pps (chroma_qp_index_offset, transform_8x8_mode_flag) and sMode;
// - slice: rbsp, the slice's bit writer; sliceHeader (slice_type, first_mb_in_slice,
//   num_ref_idx_l0_active_minus1, the SVC adaptive and default flags, scan_idx_start and
//   scan_idx_end); qp, the running slice QP, which the writers keep; the current macroblock's
//   coded block pattern and levels: for intra macroblocks (mbType up to 9) cbpIntraY,
//   cbpIntraC, coefIntraY (four 8x8 quadrants of rows of 8, a 4x4 block at its place; Intra_16x16
//   AC at positions 1..15), dcIntraY (rows of 4), coefIntraU / coefIntraV (four 4x4 blocks of
//   rows of 4) and dcIntraU / dcIntraV (rows of 2); for the others cbpY, cbpC, coefY, coefU,
//   coefV, dcU, dcV;
// - the record: mbType, partition (the coded mb_type for the slice type: P slices 0..4 inter and
//   5 + the I-slice value for intra), sub_mb_type, refIdx, mvd (per 4x4 block; a partition's
//   first block is written), intraPredModes (bit 7 the mode is the predicted one, bit 6 it lies
//   above it, bits 0..3 the mode), intraChromaPredMode, transform8x8, qpY, and in the scalable
//   extension base_mode_flag, motionPredictionFlags and residualPrediction.
//
// What the writers leave in the record for later macroblocks: cbp (chroma x 16 + luma),
// mb_qp_delta (0 when none is sent), qpY / qpC (the slice QP when no mb_qp_delta is sent),
// totalCoeff, totalCoeffChroma, codedBlockFlags and the DC flags (0 for blocks not coded),
// nonZero (except the 4x4 luma blocks of a residual-predicted inter macroblock of a
// same-resolution layer, which the transform stage sets), transform8x8 cleared when it is not
// sent, the SVC flags as sent (the slice's defaults where they are not sent), and under
// base_mode_flag 1 motionPredictionFlags all 1 and intraChromaPredMode 0. A P_Skip macroblock
// also gets zero vector differences, reference indices 0 and no SVC flags.
//
// Invalid decisions are the caller's fault and end the program through the assertion handler:
// Intra_8x8 ("mbCurr->mode != RUX_CODEC_MB_INTRA8x8"), a CAVLC coded block pattern of 48 or more
// ("mbCurr->coded_block_pattern < 48"), a reference index above 1 with a one-bit te(v), and the
// range checks of the CABAC element writers. I_PCM and B slices are not written. The bit stream
// is bounded: a slice buffer too small sets its overflow mark, which the slice loop reports.

#include "RuxH264EncCabacSlice.h"
#include "RuxH264Encoder.h"

// Writes macroblock mbAddr with CABAC. Answers the bits it added to the slice (the bit position
// plus the engine's outstanding bits, after minus before), 0 for a skipped macroblock. residualBits
// receives the bits from mb_qp_delta on, 0 when no residual is sent; it is left untouched for a
// skipped macroblock and when scan_idx_end is below scan_idx_start. P_8x8ref0 (partition 4),
// which CABAC cannot express, is written as P_8x8 with its reference indices, and the record's
// partition becomes 3.
uint32_t RuxPutMbDataCabac(sqLyrData* layer, RuxH264SliceContext* slice,
                           RuxH264EncCabacSlice* cabac, uint32_t mbAddr, uint32_t* residualBits);

// Writes macroblock mbAddr with CAVLC. In P and EP slices a skipped macroblock only adds 1 to
// *skipRun and answers 1; a coded one first writes mb_skip_run = *skipRun and sets it to 0. The
// caller writes the run that ends a slice. snapshot receives the bit writer's state from which
// the caller can take the macroblock back: before mb_skip_run when the run is 0 (taking back drops
// the run), after it otherwise (an announced run stays). Answers the bits of the macroblock,
// mb_skip_run excluded; residualBits receives the bits from mb_qp_delta on (0 without residual).
// The coded block pattern always goes through the table: the writer has no form for the
// neighbour-predicted patterns of scalable slices with a narrowed scan range.
uint32_t RuxPutMbDataCavlc(sqLyrData* layer, RuxH264SliceContext* slice, uint32_t mbAddr,
                           uint32_t* residualBits, RuxBitstream* snapshot, uint16_t* skipRun);
