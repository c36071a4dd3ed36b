#pragma once
// The codec's high-level syntax shared by the decoder, the encoder and the packet tracker: NAL
// units and their RBSP (Annex B start codes, the SVC header extension, emulation prevention), and
// the sequence parameter set with its VUI, HRD and SVC parts, read and written.
//
// Every operation works on the caller's buffers through RuxBitstream, which keeps reads inside the
// length and writes inside the capacity. Readers treat a bit stream mark (a read past the end, an
// over-long Exp-Golomb code) as damaged input: the NAL header extension answers 33, the SPS reader
// 12 "General error". Writers answer their bit counts; a caller that finds
// RUX_BITSTREAM_OVERFLOW on its bit stream reports 11 "Data buffer size too small".
//
// Nothing here keeps state or takes a lock: any number of threads may use different records.
// Only the SVC VUI extension of an SPS owns memory, an entry array from the allocator the SPS
// list hands to the reader.

#include "RuxAllocator.h"
#include "RuxBitstream.h"
#include "RuxDataBuffer.h"
#include "RuxH264Status.h"

// Inputs to RuxH264NalToRbsp and RuxH264GetNalUnitInfo, and output views, are at most this long.
#define RUX_H264_MAX_NAL_BYTES 100000

// ---- NAL units ----

// The header byte and, for types 14 and 20, the SVC header extension.
struct RuxH264NalUnitHeader
{
    uint8_t nal_ref_idc;
    uint8_t nal_unit_type;
    uint8_t idr_flag;
    uint8_t priority_id;
    uint8_t no_inter_layer_pred_flag;
    uint8_t dependency_id;
    uint8_t quality_id;
    uint8_t temporal_id;
    uint8_t use_ref_base_pic_flag;
    uint8_t discardable_flag;
    uint8_t output_flag;
};

// Reads the header byte at a byte-aligned position, after skipping leading zero bytes and a
// 00 00 01 start code when annexB is set. 20 when no byte follows the start code position, 21 for
// an unaligned position, a missing start code or a set forbidden_zero_bit.
uint32_t RuxGetNalUnitHeader(RuxBitstream* bs, uint8_t* nal_ref_idc, uint8_t* nal_unit_type,
                             bool annexB);
// Reads idr_flag .. output_flag from the three extension bytes at the position; 33 when the
// length is 2 bytes or less or the read runs past it.
uint32_t RuxGetNalUnitHeaderSvcExtension(RuxBitstream* bs, RuxH264NalUnitHeader* header);
// Copies the payload from the input's byte position into the output's data without emulation
// prevention bytes, up to the end or the next start code (which the input then stands on); sets
// the output's length. moreUnits is set when at least two bytes follow that start code. 21 for
// 00 00 02, 20 when nothing but zero bytes remain, 11 when the output's capacity is too small
// (nothing is written past it).
uint32_t RuxNalPayloadToRbsp(RuxBitstream* in, RuxBitstream* out, bool* moreUnits);
// RuxGetNalUnitHeader, then RuxNalPayloadToRbsp when payload bytes remain; a header-only unit
// gives an empty output and 0.
uint32_t RuxGetNalUnitRbsp(RuxBitstream* in, RuxBitstream* out, uint8_t* nal_ref_idc,
                           uint8_t* nal_unit_type, bool* moreUnits, bool annexB);
// The same over data buffer views: the RBSP goes into the output view's bytes (at most its
// capacity), whose length becomes the RBSP's. 34 for an input or output view above
// RUX_H264_MAX_NAL_BYTES (nothing read), 20 for an empty RBSP.
uint32_t RuxH264NalToRbsp(const RuxDataBuffer* in, RuxDataBuffer* out, uint8_t* nal_ref_idc,
                          uint8_t* nal_unit_type, bool* moreUnits, bool annexB);
// Classifies a unit: IDR (type 5, or idr_flag of types 14 and 20), SPS (7), subset SPS (15),
// PPS (8); id is the parameter set id (0 otherwise). 27 for an SPS id of 32 or more (still
// stored), 34 for an input above RUX_H264_MAX_NAL_BYTES, 33 when the unit ends before the id.
uint32_t RuxH264GetNalUnitInfo(const RuxDataBuffer* in, bool* isIdr, bool* isSps, bool* isSubsetSps,
                               bool* isPps, uint32_t* id, bool annexB);

// Writers answer the bits written.
uint32_t RuxPutNalUnitHeader(RuxBitstream* bs, uint8_t nal_ref_idc, uint8_t nal_unit_type);
uint32_t RuxPutNalUnitHeaderSvcExtension(RuxBitstream* bs, const RuxH264NalUnitHeader* header);
// Escapes 00 00 0x (x <= 3) in the bytes from the prevention mark up to the byte position, in
// place, carrying the zero run between calls; the byte being filled waits for the next call. A
// caller moves the mark past a start code it wrote. An inserted byte that does not fit the
// capacity sets RUX_BITSTREAM_OVERFLOW and ends the pass. Answers 0.
uint32_t RuxPutEmulationPreventionBytes(RuxBitstream* bs);

// ---- Sequence parameter sets ----

#define RUX_H264_MAX_CPB 32
#define RUX_H264_MAX_SVC_VUI_ENTRIES 1023
#define RUX_H264_MAX_SVC_VUI_ENTRIES_READ 24

struct RuxH264Hrd
{
    uint8_t cpb_cnt_minus1;
    uint8_t bit_rate_scale;
    uint8_t cpb_size_scale;
    uint32_t bit_rate_value_minus1[RUX_H264_MAX_CPB];
    uint32_t cpb_size_value_minus1[RUX_H264_MAX_CPB];
    uint8_t cbr_flag[RUX_H264_MAX_CPB];
    uint8_t initial_cpb_removal_delay_length_minus1;
    uint8_t cpb_removal_delay_length_minus1;
    uint8_t dpb_output_delay_length_minus1;
    uint8_t time_offset_length;
};

struct RuxH264Vui
{
    uint8_t aspect_ratio_info_present_flag;
    uint8_t aspect_ratio_idc;
    uint16_t sar_width;
    uint16_t sar_height;
    uint8_t overscan_info_present_flag;
    uint8_t overscan_appropriate_flag;
    uint8_t video_signal_type_present_flag;
    uint8_t video_format;
    uint8_t video_full_range_flag;
    uint8_t colour_description_present_flag;
    uint8_t colour_primaries;
    uint8_t transfer_characteristics;
    uint8_t matrix_coefficients;
    uint8_t chroma_loc_info_present_flag;
    uint8_t chroma_sample_loc_type_top_field;
    uint8_t chroma_sample_loc_type_bottom_field;
    uint8_t timing_info_present_flag;
    uint32_t num_units_in_tick;
    uint32_t time_scale;
    uint8_t fixed_frame_rate_flag;
    uint8_t nal_hrd_parameters_present_flag;
    uint8_t vcl_hrd_parameters_present_flag;
    uint8_t low_delay_hrd_flag;
    uint8_t pic_struct_present_flag;
    uint8_t bitstream_restriction_flag;
    uint8_t motion_vectors_over_pic_boundaries_flag;
    uint8_t max_bytes_per_pic_denom;
    uint8_t max_bits_per_mb_denom;
    uint8_t log2_max_mv_length_horizontal;
    uint8_t log2_max_mv_length_vertical;
    uint8_t max_num_reorder_frames;
    uint8_t max_dec_frame_buffering;
    RuxH264Hrd nalHrd;
    RuxH264Hrd vclHrd;
};

struct RuxH264SvcVuiExtEntry
{
    uint8_t vui_ext_dependency_id;
    uint8_t vui_ext_quality_id;
    uint8_t vui_ext_temporal_id;
    uint8_t vui_ext_timing_info_present_flag;
    uint32_t vui_ext_num_units_in_tick;
    uint32_t vui_ext_time_scale;
    uint8_t vui_ext_fixed_frame_rate_flag;
    uint8_t vui_ext_nal_hrd_parameters_present_flag;
    uint8_t vui_ext_vcl_hrd_parameters_present_flag;
    uint8_t vui_ext_low_delay_hrd_flag;
    uint8_t vui_ext_pic_struct_present_flag;
    RuxH264Hrd nalHrd;
    RuxH264Hrd vclHrd;
};

// The entry array belongs to the allocator recorded with it; no array exists without one.
struct RuxH264SvcVuiExt
{
    RuxAllocator* allocator;
    uint16_t capacity;
    uint16_t vui_ext_num_entries_minus1;
    RuxH264SvcVuiExtEntry* entries;  // null while the capacity is 0
};

struct RuxH264Sps
{
    uint8_t profile_idc;
    uint8_t level_idc;
    uint8_t seq_parameter_set_id;
    uint8_t seq_scaling_matrix_present_flag;
    uint8_t log2_max_frame_num_minus4;
    uint8_t pic_order_cnt_type;
    uint8_t log2_max_pic_order_cnt_lsb_minus4;
    uint8_t delta_pic_order_always_zero_flag;
    int32_t offset_for_non_ref_pic;
    int32_t offset_for_top_to_bottom_field;
    int32_t offset_for_ref_frame[256];
    uint8_t num_ref_frames_in_pic_order_cnt_cycle;
    uint8_t max_num_ref_frames;
    uint8_t gaps_in_frame_num_value_allowed_flag;
    uint8_t direct_8x8_inference_flag;
    uint16_t pic_width_in_mbs_minus1;
    uint16_t pic_height_in_map_units_minus1;
    uint16_t frame_crop_left_offset;
    uint16_t frame_crop_right_offset;
    uint16_t frame_crop_top_offset;
    uint16_t frame_crop_bottom_offset;
    uint8_t frame_cropping_flag;
    uint8_t vui_parameters_present_flag;
    uint8_t inter_layer_deblocking_filter_control_present_flag;
    uint8_t extended_spatial_scalability;
    uint8_t chroma_phase_x_plus1_flag;
    uint8_t chroma_phase_y_plus1;
    uint8_t seq_ref_layer_chroma_phase_x_plus1_flag;
    uint8_t seq_ref_layer_chroma_phase_y_plus1;
    int16_t seq_scaled_ref_layer_left_offset;
    int16_t seq_scaled_ref_layer_top_offset;
    int16_t seq_scaled_ref_layer_right_offset;
    int16_t seq_scaled_ref_layer_bottom_offset;
    uint8_t seq_tcoeff_level_prediction_flag;
    uint8_t adaptive_tcoeff_level_prediction_flag;
    uint8_t slice_header_restriction_flag;
    uint8_t svc_vui_parameters_present_flag;
    RuxH264Vui vui;
    RuxH264SvcVuiExt svcVuiExt;
    // Set by a successful read, cleared with the record: a slice naming a set that never arrived
    // is refused rather than decoded against a zeroed record.
    uint8_t received;
};

// Plain-value record operations: every field 0, or a field-by-field copy.
void RuxH264HrdConstructDefault(RuxH264Hrd* hrd);
void RuxH264HrdConstructCopy(RuxH264Hrd* hrd, const RuxH264Hrd* other);
void RuxH264HrdAssign(RuxH264Hrd* hrd, const RuxH264Hrd* other);
void RuxH264HrdDestruct(RuxH264Hrd* hrd);
void RuxH264VuiConstructDefault(RuxH264Vui* vui);
void RuxH264VuiConstructCopy(RuxH264Vui* vui, const RuxH264Vui* other);
void RuxH264VuiAssign(RuxH264Vui* vui, const RuxH264Vui* other);
void RuxH264VuiDestruct(RuxH264Vui* vui);
void RuxH264SvcVuiExtEntryConstructDefault(RuxH264SvcVuiExtEntry* entry);
void RuxH264SvcVuiExtEntryConstructCopy(RuxH264SvcVuiExtEntry* entry,
                                        const RuxH264SvcVuiExtEntry* other);
void RuxH264SvcVuiExtEntryAssign(RuxH264SvcVuiExtEntry* entry, const RuxH264SvcVuiExtEntry* other);
// n zeroed entries from the allocator (none for n = 0); null for n above 1023, for n above 0
// without an allocator, or when the allocation fails.
RuxH264SvcVuiExt* RuxH264SvcVuiExtConstruct(RuxH264SvcVuiExt* ext, uint16_t n,
                                            RuxAllocator* allocator);
RuxH264SvcVuiExt* RuxH264SvcVuiExtConstructCopy(RuxH264SvcVuiExt* ext,
                                                const RuxH264SvcVuiExt* other,
                                                RuxAllocator* allocator);
// Copies the other's entries 0..count into this array, keeping this count and capacity; false
// (nothing copied) when the other's count is not below this capacity.
bool RuxH264SvcVuiExtAssign(RuxH264SvcVuiExt* ext, const RuxH264SvcVuiExt* other);
// Gives the entry array back; the extension is then empty with no allocator.
void RuxH264SvcVuiExtDestruct(RuxH264SvcVuiExt* ext);
// Gives back what the record owns (the SVC VUI entry array) and clears it to all zero.
void RuxH264SpsClear(RuxH264Sps* sps);

// Reads a whole SPS (type 7) or subset SPS (type 15, subset set) RBSP from profile_idc on into
// the record; on 0, bitsRead holds the bits read, trailing bits included. The record's entry
// array is given back before the record is cleared; a new one comes from `allocator`. Refusals
// are RuxH264SpsStatus codes; 12 "General error" for input that ends early or is damaged, and
// for an entry array that cannot be allocated. The id is checked before the record is touched;
// the record is marked received only on 0.
uint32_t RuxGetSpsRbsp(RuxBitstream* bs, RuxH264Sps* sps, bool subset, uint32_t* bitsRead,
                       RuxAllocator* allocator);
// Part readers; each answers the bits read (0 for a refused HRD or extension).
uint32_t RuxGetVuiParameters(RuxH264Vui* vui, RuxBitstream* bs);
uint32_t RuxGetHrdParameters(RuxH264Hrd* hrd, RuxBitstream* bs);
uint32_t RuxGetSvcVuiParametersExtension(RuxH264SvcVuiExt* ext, RuxBitstream* bs);
uint32_t RuxGetSvcVuiExtEntry(RuxH264SvcVuiExtEntry* entry, RuxBitstream* bs);

// Places an SPS into list[id] (32 entries, one list per NAL unit type): the id is peeked first.
// Answers the bits read; -1 for an id above 31 or a unit too short to hold one (logged "Invalid
// SPS ID", entry untouched); 0 when the reader refused the set: its status text is logged, *entry
// points at the slot, and the slot is cleared with RuxH264SpsClear, its entry array given back.
// Entry arrays come from `allocator`.
int32_t RuxGetSpsRbspToTheList(RuxBitstream* bs, RuxH264Sps* list, RuxH264Sps** entry, bool subset,
                               RuxAllocator* allocator);

// Fills a record for one encoder layer (see the level table in the source).
void RuxH264SpsConstructForLayer(RuxH264Sps* sps, uint8_t profile_idc, uint8_t seq_parameter_set_id,
                                 bool cabac, uint32_t width, uint32_t height, uint32_t widthMbs,
                                 uint32_t heightMbs, uint8_t max_num_ref_frames,
                                 uint32_t frameRate);
// Writers answer the bits written. The record must have pic_order_cnt_type 2, no scaling matrix
// and extended_spatial_scalability 0 (asserted).
uint32_t RuxPutSpsRbsp(RuxBitstream* bs, const RuxH264Sps* sps);
// Start code (annexB), header (nal_ref_idc 1, type 15 for profile 83, else 7), then the RBSP
// with emulation prevention applied after the header byte.
uint32_t RuxPutSpsNalUnit(RuxBitstream* bs, const RuxH264Sps* sps, bool annexB);
uint32_t RuxPutVuiParameters(const RuxH264Vui* vui, RuxBitstream* bs);
uint32_t RuxPutHrdParameters(const RuxH264Hrd* hrd, RuxBitstream* bs);
// Writes nothing and answers 0 when the count is not below the capacity.
uint32_t RuxPutSvcVuiParametersExtension(const RuxH264SvcVuiExt* ext, RuxBitstream* bs);
uint32_t RuxPutSvcVuiExtEntry(const RuxH264SvcVuiExtEntry* entry, RuxBitstream* bs);
