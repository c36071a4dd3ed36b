#pragma once
// RuxH264Decoder: the scalable H.264 decoder, one per received video source. It keeps the
// parameter-set lists, one layer record (RuxH264SQLyrData) per dependency/quality (DQ) layer for
// the picture being assembled plus rows of them for reference pictures decoded late, slice
// contexts for the slice threads, a two-thread pool for skipped slices, the optional frame
// interpolator and the information of the picture being assembled.
//
// Ownership: the decoder is constructed into the caller's storage; everything it holds comes from
// its 16-byte aligned allocator over the allocator given at construction. Layer records of one
// layer index share one frame list and one set of motion-vector limit tables, owned by exactly one
// of them (RuxH264SLyrData.h).
//
// Threads: every public operation takes the recursive mutex. Decoding releases it while the
// macroblocks of a slice are decoded, so reset refuses with 51 while a slice context is busy.
// Failures are logged once, at DEBUG, under "RuxH264Decoder" (the two thread-pool lines at ERROR).

#include "RuxH264CodecCommonFns_.h"
#include "RuxH264DecCfg.h"
#include "RuxH264DqTable.h"
#include "RuxH264FrameInterpolator.h"
#include "RuxH264HighLevel.h"
#include "RuxH264MvPred.h"
#include "RuxH264Pps.h"
#include "RuxH264RefPictures.h"
#include "RuxMutex.h"
#include "RuxThreadPool.h"

#define RUX_H264_MAX_MMCO 16

// The inter-layer intra prediction of a dyadic layer (RuxIntraPredictFromBl1To2_).
typedef void (*RuxH264UpsampleIntraMbFn)(const void* layer, const RuxH264Picture* basePicture,
                                         const RuxH264MbInfo* baseRecords, uint32_t baseWidth,
                                         uint32_t baseHeight, RuxH264SliceContext* context,
                                         bool constrained);

// The slice header's list-0 modification and reference (and base) marking fields, handed to the
// frame list. Operation k of a list uses entry k of each of its arrays.
struct RuxH264RefCtrl
{
    uint8_t ref_pic_list_modification_flag_l0;
    uint8_t modification_of_pic_nums_idc[RUX_H264_MAX_MMCO];  // 3 ends the list
    uint16_t abs_diff_pic_num_minus1[RUX_H264_MAX_MMCO];
    uint8_t long_term_pic_num[RUX_H264_MAX_MMCO];
    uint8_t no_output_of_prior_pics_flag;
    uint8_t long_term_reference_flag;
    uint8_t adaptive_ref_pic_marking_mode_flag;
    uint8_t memory_management_control_operation[RUX_H264_MAX_MMCO];  // 0 ends the list
    uint16_t difference_of_pic_nums_minus1[RUX_H264_MAX_MMCO];
    uint8_t mmco_long_term_pic_num[RUX_H264_MAX_MMCO];  // the marking's long_term_pic_num
    uint8_t long_term_frame_idx[RUX_H264_MAX_MMCO];
    uint8_t max_long_term_frame_idx_plus1[RUX_H264_MAX_MMCO];
    uint8_t adaptive_ref_base_pic_marking_mode_flag;
    uint8_t memory_management_base_control_operation[RUX_H264_MAX_MMCO];
    uint16_t difference_of_base_pic_nums_minus1[RUX_H264_MAX_MMCO];
    uint8_t long_term_base_pic_num[RUX_H264_MAX_MMCO];
};

struct RuxH264SQLyrData
{
    // The header of the layer's current NAL unit, copied by the caller.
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
    uint8_t store_ref_base_pic_flag;
    RuxH264RefCtrl refCtrl;

    RuxAllocator* allocator;  // of the buffers below
    // An MGS enhancement layer: it decodes into the frame list of the layer below.
    uint8_t isQualityLayer;
    RuxH264Sps* sps;
    RuxH264Pps* pps;  // &ppsCopy once a slice was prepared
    // The picture parameter set the layer's slices decode with, kept apart from the list entry
    // that a later unit of the same id replaces.
    RuxH264Pps ppsCopy;
    RuxFrameList* frameList;
    RuxH264Picture* reconPic;  // the picture being reconstructed, from the frame list
    RuxH264Picture* levelPic;  // residual pictures, while an upper layer is decoded
    RuxH264Picture* residualPic;
    // Per macroblock, which of its four chroma 4x4 blocks of residualPic a layer two dyadic steps
    // up already made spatial this picture (RuxH264ResReconData): four macroblocks up there share
    // each block. Built with the residual pictures, cleared with every new picture; markLock
    // guards them against that layer's slice threads.
    uint8_t* chromaMarks;
    RuxPlainMutex* markLock;
    RuxH264Picture* interLayerPic;  // what the upper layer predicts from (not owned)
    RuxH264Picture* intraCopyPic;   // spare picture copied into before deblocking
    RuxH264MbInfo* mbs;
    uint32_t allocWidth;  // non-zero once buffers were built; kept when they are released
    uint32_t allocHeight;
    uint32_t width;
    uint32_t height;
    uint16_t mbWidth;
    uint16_t mbHeight;
    uint32_t numMbs;
    int32_t frameNum;
    uint32_t decodedMbs;  // numMbs when no picture is in progress
    uint8_t freshPicture;
    // Owns the frame list (unless a quality layer) and the limit tables; exactly one record of a
    // layer index does.
    uint8_t ownsShared;
    uint8_t newBuffers;     // buffers rebuilt since the last decoded-picture-buffer update
    int32_t sMode;          // RUX_H264_SMODE_OneToOne or RUX_H264_SMODE_OneToTwo
    uint8_t* availDefault;  // picture-boundary neighbours, RUX_H264_AVAIL_* bits
    uint8_t* avail;         // neighbours inside the current slices
    uint8_t* sliceStart;    // first macroblock of a slice
    uint8_t disable_inter_layer_deblocking_filter_idc;
    int8_t inter_layer_slice_alpha_c0_offset_div2;
    int8_t inter_layer_slice_beta_offset_div2;
    uint8_t constrained_intra_resampling_flag;
    uint8_t DQId;
    uint8_t tcoeff_level_prediction_flag;
    uint8_t concealedPic;
    RuxH264SQLyrData* baseLayer;
    RuxH264SQLyrData* upperLayer;
    RuxH264UpsampleIntraMbFn upsampleIntraMb;
    uint8_t intraCopyDone;
    uint8_t interLayerDeblockDone;
    uint8_t secondStageDone;
    uint32_t sliceCount;
    uint8_t sliceQp;
    // Picture identification of the current slice, for the picture order count and IDR handling.
    uint16_t idr_pic_id;
    uint16_t pic_order_cnt_lsb;
    int32_t delta_pic_order_cnt_bottom;
    int32_t delta_pic_order_cnt[2];
    uint8_t ref_layer_dq_id;
    // The last prediction weight table read; a quality layer's slices may take it over.
    RuxH264PredWeightTable predWeightTable;
    // Quarter-sample motion-vector bounds per macroblock column and row. 32-bit: a layer more
    // than 511 macroblocks wide or high would wrap 16-bit bounds.
    int32_t* mvLimitMinX;
    int32_t* mvLimitMaxX;
    int32_t* mvLimitMinY;
    int32_t* mvLimitMaxY;
};

#define RUX_H264_MAX_SPS 32
#define RUX_H264_DEC_MAX_REF_ENTRIES 6
#define RUX_H264_DEC_POOL_QUEUE 256
#define RUX_H264_DEC_POOL_THREADS 2
#define RUX_H264_DEC_CODEC_VERSION 2
#define RUX_H264_DEC_MAX_CODEC_VERSION 3

struct RuxH264Decoder;

// Reconstructs one macroblock of a skipped slice from its base layer (RuxDecodeBaseModeMB).
typedef uint32_t (*RuxH264SkippedMbFn)(RuxH264SQLyrData* layer, RuxH264SliceContext* sliceCtx,
                                       uint32_t mbAddr, uint8_t singleLoop);

// The argument of the pool task that decodes half of a skipped slice.
struct RuxH264DecSkipTask
{
    RuxH264Decoder* decoder;
    RuxH264SQLyrData* layer;
    RuxH264SliceContext* sliceCtx;
    uint8_t singleLoop;
    RuxH264SkippedMbFn reconstruct;
    uint32_t sliceFirst;  // first_mb_in_slice of the whole slice
    uint32_t status;      // what the pool's half answered
};

struct RuxH264DecRefEntry
{
    uint32_t timestamp;
    uint32_t entry;
};

struct RuxH264Decoder
{
    uint32_t maxThreads;
    uint32_t maxSLyrs;
    uint32_t decLoopMode;
    uint8_t annexB;
    uint32_t interpolationType;
    uint32_t maxDRFrames;
    uint8_t refPath;
    uint8_t curPicRefPath;
    uint32_t numSLyrsToDecode;
    uint32_t lyrsDone;
    uint32_t lyrsDoneRef;
    uint8_t outputTaken;
    uint8_t interLayerSetupPending;
    RuxH264SQLyrData* sqLyrDataList[RUX_H264_DEC_MAX_SLYRS];
    RuxH264SQLyrData** curLyrList;
    uint32_t curRefEntry;
    uint32_t numRefEntries;
    RuxH264DecRefEntry refEntries[RUX_H264_DEC_MAX_REF_ENTRIES];
    uint8_t refRowInUse[RUX_H264_DEC_MAX_DR_FRAMES];
    RuxH264SQLyrData** refRowOf[RUX_H264_DEC_MAX_REF_ENTRIES];
    RuxH264SQLyrData* sqLyrDataRListBuff[RUX_H264_DEC_MAX_DR_FRAMES][RUX_H264_DEC_MAX_SLYRS];
    RuxH264Sps spsList[RUX_H264_MAX_SPS];
    RuxH264Sps subsetSpsList[RUX_H264_MAX_SPS];
    RuxH264Pps ppsList[RUX_H264_MAX_PPS];
    uint8_t dqTableValid;
    RuxH264DqTable dqTable;
    RuxH264ScalabilityInfo scalabilityInfo;
    RuxH264LayersNotPresent layersNotPresent;
    RuxH264ScalableNesting scalableNesting;
    RuxH264Tl0DepRepIndex tl0DepRepIdx;
    RuxH264SliceContext* sliceCtx[RUX_H264_DEC_MAX_THREADS];
    // The layer record whose slice each busy context decodes (set when the slice is prepared).
    RuxH264SQLyrData* decodingLayer[RUX_H264_DEC_MAX_THREADS];
    RuxH264FrameInterpolator* frameInterpolation;
    RuxH264DecodedImageInfo imageInfo;
    // Aligned to 16 and counted (RuxH264DecoderAllocator_): the pictures the decoder hands out
    // keep blocks of it after the decoder is gone, and the last of them frees it.
    RuxAllocator* allocator;
    RuxMutex mutex;
    uint8_t prefixNalSeen;
    uint8_t interpolatedOut;
    RuxThreadPool threadPool;
    RuxSemaphore semThread;
    RuxH264DecSkipTask skipTask;
    RuxH264SliceContext* poolSliceCtx;
    // Held by the caller of a skipped slice from filling skipTask and poolSliceCtx until the
    // pool's half has signalled semThread: one skipped slice at a time uses the pool.
    RuxPlainMutex skipMutex;
    // Held around each macroblock of a skipped slice's halves whose reconstruction folds the
    // coefficients of a lower quality layer that both halves may share.
    RuxPlainMutex chainMutex;
    uint32_t activeCodecVersion;
};

// ---- Module ----

// Reference counted: Utils, Log, Os, video common, codec common, then this module's own step (the
// log category "RuxH264Decoder", "Decoder related log", registered once per process).
bool RuxH264DecoderInitialize(void);
void RuxH264DecoderUninitialize(void);

// ---- Lifecycle ----

// Null for a null decoder, 0 or more than 32 threads, 0 or more than 6 layers, or when anything
// cannot be built; each logs its own line and leaves nothing behind (the mutex destroyed).
// maxDRFrames above 6 counts as 6; one layer always decodes multi-loop (decLoopMode 2).
RuxH264Decoder* RuxH264DecoderConstruct(RuxH264Decoder* decoder, const RuxH264DecCfg* cfg,
                                        RuxAllocator* allocator);
void RuxH264DecoderDestruct(RuxH264Decoder* decoder);

// 6 for 0 or more than maxSLyrs layers; 3 when the residual and copy pictures a new base layer
// needs cannot be built (those made so far stay). Sets the loop mode and relinks upperLayer.
uint32_t RuxH264DecoderSetNumSLyrsToDecode(RuxH264Decoder* decoder, uint32_t n, uint32_t loopMode);
uint32_t RuxH264DecoderGetInterpolationType(RuxH264Decoder* decoder);
// 0. The interpolator is made at the next output when the type becomes non-zero.
uint32_t RuxH264DecoderSetInterpolationType(RuxH264Decoder* decoder, uint32_t type);
// 51 while a slice context is busy; otherwise ends the current picture's layers and answers 0.
uint32_t RuxH264DecoderResetCurrentFrame(RuxH264Decoder* decoder);
// Internal: gives up the layers of the picture being decoded (after a failed output), taking
// their pictures out of the reference lists.
void RuxH264DecoderDropCurrentPicture(RuxH264Decoder* decoder);
// Internal: the same walk after a refused or failed slice, but only a picture still in progress
// leaves the reference lists: a layer's complete picture is one already decoded.
void RuxH264DecoderDropPictureInProgress(RuxH264Decoder* decoder);

// ---- Decoding and output ----

// Decodes one NAL unit (with annexB: every NAL unit of the buffer, stopping at the first failure)
// of the picture with the given 90 kHz timestamp; refPath puts the picture on the reference path
// (the front end clears it only above temporal level 0). layerOut: 0 after units other than
// slices and prefixes, else the unit's layer index, plus one when the slice completed its layer.
// 34 for 100001 bytes or more, 51 (no log) when every slice context is busy; 25 for a slice that
// runs into macroblocks another slice of the picture has (a repeated or overlapping slice, also
// one on another thread): the picture stays and what the slice decoded before counts, where
// other failures of a slice drop the current picture; failures are logged once. Callable from up to
// maxThreads threads at once: the macroblocks of a slice are decoded outside the mutex, each by one
// slice only.
uint32_t RuxH264DecoderDecode(RuxH264Decoder* decoder, const uint8_t* data, size_t size,
                              uint8_t refPath, uint32_t timestamp, uint32_t* layerOut);
// The picture of `layer` of the current picture: image shares the decoder's planes, info is filled.
// With frame interpolation an interpolated picture may come first (*interpolatedOut 1: call again
// for the decoded one). 56 once the picture was handed out or before anything was decoded, 51
// while a slice is decoded, 45 for a lower layer in single-loop decoding (both without a log).
uint32_t RuxH264DecoderGetYuv420Image(RuxH264Decoder* decoder, uint32_t layer,
                                      RuxYuv420Image* image, RuxH264DecodedImageInfo* info,
                                      uint8_t* interpolatedOut);

// ---- Queries ----
// A layer at or above the number of layers to decode logs "DQ layer (%u) is greater than that is
// supported by the decoder (%u)".

uint32_t RuxH264DecoderGetMaxSLyrs(RuxH264Decoder* decoder);
// Luma size in samples, 0 before the layer's first slice or for a bad layer.
uint32_t RuxH264DecoderGetSLyrWidth(RuxH264Decoder* decoder, uint32_t layer);
uint32_t RuxH264DecoderGetSLyrHeight(RuxH264Decoder* decoder, uint32_t layer);
// The SPS's frame_crop_*_offset, each doubled: 6 for a bad layer, 10 without an SPS, else 0.
uint32_t RuxH264DecoderGetSLyrCropOffsets(RuxH264Decoder* decoder, uint32_t layer, uint16_t* left,
                                          uint16_t* right, uint16_t* top, uint16_t* bottom);
// ITU-T H.264 Table E-1 for aspect_ratio_idc 1..16, the SPS's pair for 255, else 0:0. Statuses as
// above.
uint32_t RuxH264DecoderVuiGetSampleAspectRatio(RuxH264Decoder* decoder, uint32_t layer,
                                               uint16_t* sarWidth, uint16_t* sarHeight);
// image shares the planes of the layer's current picture in the most recently opened reference
// row: 6 for a bad layer, 56 while no reference row is in use or the layer has no picture there.
uint32_t RuxH264DecoderGetRYuv420Image(RuxH264Decoder* decoder, uint32_t layer,
                                       RuxYuv420Image* image);
uint32_t RuxH264DecoderGetActiveCodecVersion(RuxH264Decoder* decoder);
// 1 after storing a version 0..3; 0, nothing changed, above that.
uint32_t RuxH264DecoderSetActiveCodecVersion(RuxH264Decoder* decoder, uint32_t version);
uint32_t RuxH264DecoderGetMaxCodecVersion(void);

// The decoder's counted allocator: built over underlying with one reference for its owner; null
// when memory runs out. The owner's release frees it once no block of it is left.
RuxAllocator* RuxH264DecoderAllocatorConstruct_(RuxAllocator* underlying);
void RuxH264DecoderAllocatorRelease_(RuxAllocator* allocator);
// Its aligned allocator for the frame interpolator (blocks counted the same way).
RuxAlignedAllocator* RuxH264DecoderAllocatorGetAligned_(RuxAllocator* allocator);
