#pragma once
// The decoder's syntax readers that fill its own records. They take no lock and keep no state;
// the decoder calls them with its mutex held. Lines go to "RuxH264Decoder" at DEBUG.

#include "RuxH264Decoder.h"

// Reads a prefix NAL unit's RBSP (after the header and its three extension bytes) into the base
// layer's record, which holds the unit's nal_ref_idc, idr_flag and use_ref_base_pic_flag. With
// nal_ref_idc 0 nothing is read. Answers 0, 50 when additional_prefix_nal_unit_extension_flag is
// set, or 33 when the RBSP ends early or is damaged (the fields read so far stay).
uint32_t RuxGetPrefixNalUnitRbsp(RuxBitstream* bs, RuxH264SQLyrData* layer);

// Read a slice header from the slice context's bit reader, which stands on first_mb_in_slice and
// whose length ends the slice's RBSP: AVC (types 1 and 5) with the SPS list, SVC (type 20) with
// the subset SPS list. The caller clears the context's header record and copies the NAL unit
// header into the layer record first. Fills the header record, the context's qp and numMbsToEnd,
// and the layer's parameter sets, picture identification, reference control, weights and
// inter-layer fields; keeps the layer's new parameter sets whatever follows.
// Answers 0; 17 when the layer's SPS or picture size changed (and nothing else failed); 18 for a
// PPS or SPS never received; 19 for a quality or inter-layer slice whose layer has no base layer
// to take values from; 24 a slice type other than P or I (EP or EI); 26 a value later stages
// cannot take (weight denominators above 7, weights or offsets outside -128..127,
// num_ref_idx_l0_active_minus1 above 31, or above 15 with weighted prediction, a deblocking idc
// above 2 (AVC) or 6 (SVC), deblocking offsets outside -6..6); 29 (SVC) a profile other than 83 or
// a level above 50; 33 when no slice data follows or the header ran past its RBSP; 35 a slice QP
// outside 0..51; 42 (SVC) extended_spatial_scalability 2. headerBits receives the header's length
// in bits (NAL unit header not counted) on 0, 17 and 33 only.
uint32_t RuxGetSliceHeaderAvc(RuxH264Sps* spsList, RuxH264Pps* ppsList, RuxH264SQLyrData* layer,
                              RuxH264SliceContext* slice, uint32_t* headerBits);
uint32_t RuxGetSliceHeaderSvc(RuxH264Sps* subsetSpsList, RuxH264Pps* ppsList,
                              RuxH264SQLyrData* layer, RuxH264SliceContext* slice,
                              uint32_t* headerBits);
