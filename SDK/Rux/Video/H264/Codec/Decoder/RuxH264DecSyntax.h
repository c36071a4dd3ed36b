#pragma once
// The decoder's syntax readers that fill its own records. They take no lock and keep no state;
// the decoder calls them with its mutex held. Lines go to "RuxH264Decoder" at DEBUG.

#include "RuxH264Decoder.h"

// Reads a prefix NAL unit's RBSP (after the header and its three extension bytes) into the base
// layer's record, which holds the unit's nal_ref_idc, idr_flag and use_ref_base_pic_flag. With
// nal_ref_idc 0 nothing is read. Answers 0, 50 when additional_prefix_nal_unit_extension_flag is
// set, or 33 when the RBSP ends early or is damaged (the fields read so far stay).
uint32_t RuxGetPrefixNalUnitRbsp(RuxBitstream* bs, RuxH264SQLyrData* layer);
