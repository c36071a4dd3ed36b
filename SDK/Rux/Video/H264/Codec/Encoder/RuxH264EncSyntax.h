#pragma once
// The encoder's syntax writers that read its own layer record. They check nothing but their
// preconditions; the caller sees RUX_BITSTREAM_OVERFLOW on its bit stream when the unit does not
// fit and reports 11 "Data buffer size too small".

#include "RuxH264Encoder.h"

// Start code (annexB), the header with nal_unit_type 14 and the SVC extension from the layer
// record; with nal_ref_idc 0 nothing follows. Otherwise store_ref_base_pic_flag, the adaptive flag
// written (and stored) as 0 when it is present, no extension, trailing bits. Answers the bits
// written, start code included.
uint32_t RuxPutPrefixNalUnitRbsp(RuxBitstream* bs, sqLyrData* layer, bool annexB);

// The NAL unit header and slice header of one slice into the slice context's bit stream (rbsp),
// start code first when annexB is set, from the slice's header record, its QP and the layer
// record: AVC for the base layer (nal_unit_type 1 or 5), SVC (type 20 with the extension) for any
// other. The slice QP is at most 51 and an SVC slice type at least 10; no SP or SI slice; each
// modification and marking list of the layer ends within its 16 entries (all asserted). Stores
// slice_qp_delta into the header record; the SVC writer also clears the layer's
// adaptive_ref_base_pic_marking_mode_flag where it writes that flag. Answers the bits written.
uint32_t RuxPutSliceHeaderAvc(sqLyrData* layer, RuxH264SliceContext* slice, bool annexB);
uint32_t RuxPutSliceHeaderSvc(sqLyrData* layer, RuxH264SliceContext* slice, bool annexB);
// The end of the slice data: CAVLC (cabac false) the stop bit and zero bits to the byte boundary;
// CABAC, after the engine's flush, zero bits to the byte boundary and a 16-bit cabac_zero_word.
// Answers the bits written.
uint32_t RuxPutSliceTrailingBits(RuxBitstream* bs, bool cabac);

// The slice header defaults of a layer before its slices are coded: first macroblock 0, the
// layer's frame number, the override with the layer's list-0 count (0 for an empty list), no
// deblocking change, no skip, the full scan range, and the inter-layer prediction flags that let
// an enhancement layer's macroblocks choose base mode and residual prediction (all 0 for the base
// layer). slice_type is left as it is. Also gives the layer its SPS's
// seq_tcoeff_level_prediction_flag.
void RuxSetSliceHeaderDefaults(sqLyrData* layer, RuxH264SliceHeader* sh);
