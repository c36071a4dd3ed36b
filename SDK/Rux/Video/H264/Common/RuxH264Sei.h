#pragma once
// The SEI messages the scalable video system exchanges, as plain records, with their readers and
// writers: scalability information (payload type 24), layers not present (28), the header of
// scalable nesting (30), the TL0 dependency representation index (34) and user data unregistered
// (5). Field names are the syntax elements of ITU-T H.264 Annex G and D.
//
// Ownership: a record lives in storage its owner provides and is destructed by that owner. Only
// the scalability record (its layer records) and the user-data record (its value buffer) own
// memory, taken from and given back to the allocator recorded in them. Every operation accepts a
// null record: constructors and copies then answer null, setters do nothing, getters answer the
// value named beside them.
//
// Readers take outside input (the packet tracker runs them on every received SEI): a payloadSize
// larger than the bytes left, a count above its limit or input that ends early is refused before
// anything is stored out of range or allocated for it. Readers answer the bits they consumed and
// writers the bits they wrote, 0 for failure; a writer that meets the end of the bit stream's
// capacity writes nothing past it and answers 0 (RUX_BITSTREAM_OVERFLOW stays set).
//
// No state and no lock: one owner serialises the calls on a record and a bit stream.

#include "RuxAllocator.h"
#include "RuxBitstream.h"
#include "RuxDataBuffer.h"
#include "RuxH264Status.h"

#define RUX_H264_SEI_MAX_LAYERS 24
#define RUX_H264_SEI_MAX_MESSAGES 100
#define RUX_H264_SEI_MAX_RBSP_BYTES 100000
#define RUX_H264_SEI_URI_BYTES 100
#define RUX_H264_SEI_UUID_BYTES 16

enum RuxH264SeiPayloadType : uint32_t
{
    RUX_H264_SEI_USER_DATA_UNREGISTERED = 5,
    RUX_H264_SEI_SCALABILITY_INFO = 24,
    RUX_H264_SEI_LAYERS_NOT_PRESENT = 28,
    RUX_H264_SEI_SCALABLE_NESTING = 30,
    RUX_H264_SEI_TL0_DEP_REP_INDEX = 34,
};

struct RuxH264ScalabilityLayerInfo
{
    uint16_t layer_id;
    uint8_t priority_id;
    uint8_t discardable_flag;
    uint8_t temporal_id;
    uint8_t dependency_id;
    uint8_t quality_id;
    uint8_t sub_pic_layer_flag;
    uint8_t sub_region_layer_flag;
    uint8_t iroi_division_info_present_flag;
    uint8_t profile_level_info_present_flag;
    uint8_t bitrate_info_present_flag;
    uint8_t frm_rate_info_present_flag;
    uint8_t frm_size_info_present_flag;
    uint8_t layer_dependency_info_present_flag;
    uint8_t parameter_sets_info_present_flag;
    uint8_t bitstream_restriction_info_present_flag;
    uint8_t exact_inter_layer_pred_flag;
    uint8_t exact_sample_value_match_flag;
    uint8_t layer_conversion_flag;
    uint8_t layer_output_flag;
    uint8_t layer_profile_level_idc;  // the level_idc byte of the 24-bit element
    uint16_t avg_bitrate;
    uint16_t max_bitrate_layer;
    uint16_t max_bitrate_layer_representation;
    uint16_t max_bitrate_calc_window;
    uint8_t constant_frm_rate_idc;
    uint16_t avg_frm_rate;  // frames per 256 s
    uint16_t frm_width_in_mbs_minus1;
    uint16_t frm_height_in_mbs_minus1;
    uint16_t base_region_layer_id;
    uint8_t dynamic_rect_flag;
    uint16_t horizontal_offset;
    uint16_t vertical_offset;
    uint16_t region_width;
    uint16_t region_height;
    uint16_t roi_id;
    uint8_t iroi_grid_flag;
    uint16_t grid_width_in_mbs_minus1;
    uint16_t grid_height_in_mbs_minus1;
    uint16_t num_rois_minus1;  // always 0: one region of interest
    uint16_t first_mb_in_roi;
    uint16_t roi_width_in_mbs_minus1;
    uint16_t roi_height_in_mbs_minus1;
    uint16_t num_directly_dependent_layers;  // at most 24
    uint16_t directly_dependent_layer_id_delta_minus1[24];
    uint16_t directlyDependentLayerIds[24];  // derived when read, never copied
    uint16_t layer_dependency_info_src_layer_id_delta;
    uint16_t num_seq_parameter_sets;  // at most 31; one more delta than the count is used
    uint16_t seq_parameter_set_id_delta[32];
    uint16_t num_subset_seq_parameter_sets;  // likewise
    uint16_t subset_seq_parameter_set_id_delta[32];
    uint16_t num_pic_parameter_sets_minus1;  // at most 255
    uint16_t pic_parameter_set_id_delta[256];
    uint16_t parameter_sets_info_src_layer_id_delta;
    uint8_t motion_vectors_over_pic_boundaries_flag;
    uint16_t max_bytes_per_pic_denom;
    uint16_t max_bits_per_mb_denom;
    uint16_t log2_max_mv_length_horizontal;
    uint16_t log2_max_mv_length_vertical;
    uint16_t max_num_reorder_frames;
    uint16_t max_dec_frame_buffering;
    uint16_t conversion_type_idc;
    uint8_t rewriting_info_flag[2];
    uint16_t rewriting_profile_level_idc[2];  // the low 16 bits of the 24-bit element
    uint16_t rewriting_avg_bitrate[2];
    uint16_t rewriting_max_bitrate[2];
};

// Layer references 0 .. held - 1 are records owned by this one; after a successful construct,
// copy or read num_layers_minus1 + 1 <= held. Held records are kept for reuse until destruct.
struct RuxH264ScalabilityInfo
{
    RuxAllocator* allocator;
    uint8_t temporal_id_nesting_flag;
    uint8_t priority_layer_info_present_flag;
    uint8_t priority_id_setting_flag;
    uint16_t num_layers_minus1;
    RuxH264ScalabilityLayerInfo* layers[RUX_H264_SEI_MAX_LAYERS];
    uint16_t pr_num_dId_minus1;
    uint8_t pr_dependency_id[3];
    uint16_t pr_num_minus1[3];
    uint16_t pr_id[3][2];
    uint32_t pr_profile_level_idc[3][2];
    uint16_t pr_avg_bitrate[3][2];
    uint16_t pr_max_bitrate[3][2];
    uint8_t priority_id_setting_uri[RUX_H264_SEI_URI_BYTES];
    uint16_t held;
};

struct RuxH264LayersNotPresent
{
    uint16_t num_layers;
    uint16_t layer_id[RUX_H264_SEI_MAX_LAYERS];
};

struct RuxH264ScalableNesting
{
    uint8_t all_layer_representations_in_au_flag;
    uint16_t num_layer_representations_minus1;
    uint8_t sei_dependency_id[RUX_H264_SEI_MAX_LAYERS];
    uint8_t sei_quality_id[RUX_H264_SEI_MAX_LAYERS];
    uint8_t sei_temporal_id;
};

struct RuxH264Tl0DepRepIndex
{
    uint8_t tl0_dep_rep_idx;
};

// The value is a byte string of `length` bytes, not zero-terminated.
struct RuxH264SeiUserDataUnregistered
{
    uint8_t uuid_iso_iec_11578[RUX_H264_SEI_UUID_BYTES];
    uint8_t* value;     // null while capacity is 0
    uint32_t length;    // bytes in use
    uint32_t capacity;  // bytes allocated
    RuxAllocator* allocator;
};

// ---- Scalability information ----

// n default layers (layer j: layer_id j, temporal_id j % 8, dependency_id (j / 8) % 8,
// quality_id (j / 64) % 16, all else 0); null for n 0 or above 24, no allocator, or an
// allocation failure (then nothing is held).
RuxH264ScalabilityInfo* RuxH264ScalabilityInfoConstruct(RuxH264ScalabilityInfo* info, uint16_t n,
                                                        RuxAllocator* allocator);
// A deep copy holding as many layer records as the source has layers.
RuxH264ScalabilityInfo* RuxH264ScalabilityInfoConstructCopy(RuxH264ScalabilityInfo* info,
                                                            const RuxH264ScalabilityInfo* source);
// Copies into a constructed record, allocating only the layer records it lacks; its own extra
// records stay held. Null (the record as it was) when an allocation fails.
RuxH264ScalabilityInfo* RuxH264ScalabilityInfoAssign(RuxH264ScalabilityInfo* info,
                                                     const RuxH264ScalabilityInfo* source);
// Gives the layer records back; the record then reports no layers. Harmless twice.
void RuxH264ScalabilityInfoDestruct(RuxH264ScalabilityInfo* info);
// num_layers_minus1 + 1, never more than the records held; 0 for none.
uint32_t RuxH264ScalabilityInfoGetNumLayers(const RuxH264ScalabilityInfo* info);
// Layer i below the number of layers, else null.
RuxH264ScalabilityLayerInfo* RuxH264ScalabilityInfoGetLayer(const RuxH264ScalabilityInfo* info,
                                                            uint32_t i);
RuxH264ScalabilityLayerInfo* RuxH264ScalabilityInfoFindLayerById(const RuxH264ScalabilityInfo* info,
                                                                 uint16_t layer_id);
RuxH264ScalabilityLayerInfo* RuxH264ScalabilityInfoFindLayerByTdq(
    const RuxH264ScalabilityInfo* info, uint8_t temporal_id, uint8_t dependency_id,
    uint8_t quality_id);
// Sets num_layers_minus1 to n - 1 for 1 <= n <= the records held; false (nothing changed)
// otherwise. Held records are never dropped.
bool RuxH264ScalabilityInfoSetNumLayers(RuxH264ScalabilityInfo* info, uint16_t n);

RuxH264ScalabilityLayerInfo* RuxH264ScalabilityLayerInfoConstruct(
    RuxH264ScalabilityLayerInfo* layer, uint16_t layer_id, uint8_t temporal_id,
    uint8_t dependency_id, uint8_t quality_id);
// Copies the lists in the lengths their counts give, capped at the list sizes (24, 32, 32, 256);
// the derived dependent layer ids are not copied.
RuxH264ScalabilityLayerInfo* RuxH264ScalabilityLayerInfoConstructCopy(
    RuxH264ScalabilityLayerInfo* layer, const RuxH264ScalabilityLayerInfo* source);
RuxH264ScalabilityLayerInfo* RuxH264ScalabilityLayerInfoAssign(
    RuxH264ScalabilityLayerInfo* layer, const RuxH264ScalabilityLayerInfo* source);
void RuxH264ScalabilityLayerInfoDestruct(RuxH264ScalabilityLayerInfo* layer);

uint16_t RuxH264ScalabilityLayerInfoGetLayerId(const RuxH264ScalabilityLayerInfo* layer);    // 255
int32_t RuxH264ScalabilityLayerInfoGetTemporalId(const RuxH264ScalabilityLayerInfo* layer);  // -1
int32_t RuxH264ScalabilityLayerInfoGetDependencyId(const RuxH264ScalabilityLayerInfo* layer);
int32_t RuxH264ScalabilityLayerInfoGetQualityId(const RuxH264ScalabilityLayerInfo* layer);
// The flag getters and the frame rate need a layer (asserted).
bool RuxH264ScalabilityLayerInfoGetFrameRateInfoPresent(const RuxH264ScalabilityLayerInfo* layer);
// avg_frm_rate / 256 frames per second.
double RuxH264ScalabilityLayerInfoGetFrameRate(const RuxH264ScalabilityLayerInfo* layer);
bool RuxH264ScalabilityLayerInfoHasDependencyInfo(const RuxH264ScalabilityLayerInfo* layer);
uint16_t RuxH264ScalabilityLayerInfoGetNumDirectlyDependentLayers(
    const RuxH264ScalabilityLayerInfo* layer);  // 255 for none
const uint16_t* RuxH264ScalabilityLayerInfoGetDirectlyDependentLayerIds(
    const RuxH264ScalabilityLayerInfo* layer);
bool RuxH264ScalabilityLayerInfoGetFrameSizeInfoPresent(const RuxH264ScalabilityLayerInfo* layer);
uint32_t RuxH264ScalabilityLayerInfoGetWidthInMbs(const RuxH264ScalabilityLayerInfo* layer);
uint32_t RuxH264ScalabilityLayerInfoGetHeightInMbs(const RuxH264ScalabilityLayerInfo* layer);
bool RuxH264ScalabilityLayerInfoGetParameterSetsInfoPresent(
    const RuxH264ScalabilityLayerInfo* layer);
uint16_t RuxH264ScalabilityLayerInfoGetFirstSpsIdDelta(const RuxH264ScalabilityLayerInfo* layer);
uint16_t RuxH264ScalabilityLayerInfoGetFirstPpsIdDelta(const RuxH264ScalabilityLayerInfo* layer);
void RuxH264ScalabilityLayerInfoSetLayerId(RuxH264ScalabilityLayerInfo* layer, uint16_t id);
void RuxH264ScalabilityLayerInfoSetTemporalId(RuxH264ScalabilityLayerInfo* layer, uint8_t id);
void RuxH264ScalabilityLayerInfoSetDependencyId(RuxH264ScalabilityLayerInfo* layer, uint8_t id);
void RuxH264ScalabilityLayerInfoSetQualityId(RuxH264ScalabilityLayerInfo* layer, uint8_t id);

// ---- Layers not present ----

// n (at most 24) identifiers copied from ids.
RuxH264LayersNotPresent* RuxH264LayersNotPresentConstruct(RuxH264LayersNotPresent* lnp, uint16_t n,
                                                          const uint16_t* ids);
RuxH264LayersNotPresent* RuxH264LayersNotPresentConstructCopy(
    RuxH264LayersNotPresent* lnp, const RuxH264LayersNotPresent* source);
RuxH264LayersNotPresent* RuxH264LayersNotPresentAssign(RuxH264LayersNotPresent* lnp,
                                                       const RuxH264LayersNotPresent* source);
void RuxH264LayersNotPresentDestruct(RuxH264LayersNotPresent* lnp);
int32_t RuxH264LayersNotPresentGetNumLayers(const RuxH264LayersNotPresent* lnp);  // -1 for none
// layer_id[i] for i below num_layers; 255 otherwise.
uint16_t RuxH264LayersNotPresentGetLayerId(const RuxH264LayersNotPresent* lnp, uint32_t i);
void RuxH264LayersNotPresentSetNumLayers(RuxH264LayersNotPresent* lnp, uint16_t n);  // n <= 24
void RuxH264LayersNotPresentSetLayerId(RuxH264LayersNotPresent* lnp, uint32_t i, uint16_t id);

// ---- Scalable nesting header ----

// With the flag clear: n (1..24) dependency and quality ids and the temporal id.
RuxH264ScalableNesting* RuxH264ScalableNestingConstruct(RuxH264ScalableNesting* nesting,
                                                        bool allLayers, uint16_t n,
                                                        const uint8_t* dependencyIds,
                                                        const uint8_t* qualityIds,
                                                        uint8_t temporalId);
RuxH264ScalableNesting* RuxH264ScalableNestingConstructCopy(RuxH264ScalableNesting* nesting,
                                                            const RuxH264ScalableNesting* source);
RuxH264ScalableNesting* RuxH264ScalableNestingAssign(RuxH264ScalableNesting* nesting,
                                                     const RuxH264ScalableNesting* source);
void RuxH264ScalableNestingDestruct(RuxH264ScalableNesting* nesting);

// ---- TL0 dependency representation index ----

RuxH264Tl0DepRepIndex* RuxH264Tl0DepRepIndexConstruct(RuxH264Tl0DepRepIndex* tl0, uint8_t value);
RuxH264Tl0DepRepIndex* RuxH264Tl0DepRepIndexConstructCopy(RuxH264Tl0DepRepIndex* tl0,
                                                          const RuxH264Tl0DepRepIndex* source);
RuxH264Tl0DepRepIndex* RuxH264Tl0DepRepIndexAssign(RuxH264Tl0DepRepIndex* tl0,
                                                   const RuxH264Tl0DepRepIndex* source);
void RuxH264Tl0DepRepIndexDestruct(RuxH264Tl0DepRepIndex* tl0);
uint8_t RuxH264Tl0DepRepIndexGet(const RuxH264Tl0DepRepIndex* tl0);  // 0 for none
void RuxH264Tl0DepRepIndexSet(RuxH264Tl0DepRepIndex* tl0, uint8_t value);

// ---- User data unregistered ----

// Copies the identifier and allocates n bytes; copies the value (length n) when one is given,
// else length 0. Null when an allocation fails.
RuxH264SeiUserDataUnregistered* RuxH264SeiUserDataUnregisteredConstruct(
    RuxH264SeiUserDataUnregistered* data, const uint8_t* uuid, const uint8_t* value, uint32_t n,
    RuxAllocator* allocator);
RuxH264SeiUserDataUnregistered* RuxH264SeiUserDataUnregisteredConstructDefault(
    RuxH264SeiUserDataUnregistered* data, RuxAllocator* allocator);
// Keeps the destination's buffer when it holds the source's length, else replaces it with one of
// the source's capacity. Null when that allocation fails (the destination then holds no buffer).
RuxH264SeiUserDataUnregistered* RuxH264SeiUserDataUnregisteredAssign(
    RuxH264SeiUserDataUnregistered* data, const RuxH264SeiUserDataUnregistered* source);
void RuxH264SeiUserDataUnregisteredDestruct(RuxH264SeiUserDataUnregistered* data);

// ---- Reading ----

// payloadType / payloadSize: 255 per leading 0xFF byte plus the first other byte. Answer the bits
// consumed; 0 for a null out reference or input that ends first.
uint32_t RuxGetSeiPayloadType(RuxBitstream* bs, uint32_t* payloadType);
uint32_t RuxGetSeiPayloadSize(RuxBitstream* bs, uint32_t* payloadSize);
// Payload readers at the bit stream's position; each answers the bits consumed, its alignment
// included, or 0. A record a reader failed on keeps what was read (and what it holds); its owner
// clears it before use.
uint32_t RuxGetSeiScalabilityInfo(RuxH264ScalabilityInfo* info, RuxBitstream* bs);
uint32_t RuxGetSeiLayersNotPresent(RuxH264LayersNotPresent* lnp, RuxBitstream* bs);
uint32_t RuxGetSeiScalableNesting(RuxH264ScalableNesting* nesting, RuxBitstream* bs);
uint32_t RuxGetSeiTl0DepRepIndex(RuxH264Tl0DepRepIndex* tl0, RuxBitstream* bs);
// Fails for a payloadSize below 16 or beyond the bytes left, before reading or allocating.
uint32_t RuxGetSeiUserDataUnregistered(RuxH264SeiUserDataUnregistered* data, RuxBitstream* bs,
                                       uint32_t payloadSize);
// Lists the payload types of the messages of an SEI RBSP (at most 100). 34 above 100000 bytes,
// 48 for a 101st message.
uint32_t RuxH264SeiGetPayloadTypes(const RuxDataBuffer* rbsp, uint32_t* count,
                                   uint32_t types[RUX_H264_SEI_MAX_MESSAGES]);
// Reads message i (0-based) of an SEI RBSP into a record of the expected type's kind (24, 28,
// 30 or 34). 0 without touching the record when there is no message i or the type is none of
// those; 49 for another payload type, a payloadSize beyond the RBSP, or a payload the reader
// refuses or reads in other than 8 * payloadSize bits.
uint32_t RuxH264SeiParsePayload(const RuxDataBuffer* rbsp, uint32_t i, uint32_t expectedType,
                                void* record);

// ---- Writing ----
// The bit stream starts byte aligned; each writer answers the bits written, payloadSize included.

// payloadSize and payload of type 24. 0 for a layer with iroi_grid_flag 0 and num_rois_minus1
// not 0, a URI without a zero in its 100 bytes, or a payload that does not fit.
uint32_t RuxPutSeiScalabilityInfo(RuxBitstream* bs, const RuxH264ScalabilityInfo* info);
uint32_t RuxPutSeiLayersNotPresent(RuxBitstream* bs, const RuxH264LayersNotPresent* lnp);
// The nesting header with its alignment, no payloadSize: the caller frames it.
uint32_t RuxPutSeiScalableNesting(const RuxH264ScalableNesting* nesting, RuxBitstream* bs);
uint32_t RuxPutSeiTl0DepRepIndex(RuxBitstream* bs, const RuxH264Tl0DepRepIndex* tl0);
uint32_t RuxPutSeiUserDataUnregistered(const RuxH264SeiUserDataUnregistered* data,
                                       RuxBitstream* bs);
