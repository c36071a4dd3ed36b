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
