#pragma once
// The H.264 encoder: its records and its interface towards the owner.
//
// sqLyrData is the record of one spatial/quality (SQ) layer that every stage of the picture path
// reads: the NAL header values of its current picture, its parameter sets, its reference control,
// its buffers and the settings the picture entry copies into it before every picture. The encoder
// owns it and serialises access with its lock.
//
// RuxH264Encoder lives in storage its owner provides. Construction builds up to three spatial
// layers (each twice the size of the one below) from copies of the owner's configuration records
// and takes every block from a 16-byte-aligned allocator over the owner's; destruction gives them
// all back. The owner's threads call the operations; each takes the encoder's recursive lock, the
// picture entry for a whole input picture, so setters wait for the picture in progress. The
// picture's tasks run on the encoder's "Codec thread" pool (RuxH264EncSliceTasks.h) while the
// picture entry waits holding that lock, so nothing a task or the owner's output callbacks call may
// take it: the slice-task queries take no lock.
// Construction and reconfiguration refuse settings that would later index past a table or select
// no mode (RuxH264EncSLyrCfgCheck) and layers of more than 65535 macroblocks (the slice syntax
// counts macroblocks in 16 bits).
//
// The input pre-processing (RuxH264EncPreprocess.h) fills every layer's source picture. The layer
// picture encoder
// (RuxH264EncLayerPicture.h) codes every layer, those above the lowest with the enhancement-layer
// coder (RuxH264EncMbCoderEl.h). The driver's decisions for every layer are left in its layer
// record.

#include "RuxDataBuffer.h"
#include "RuxH264CodecCommonFns_.h"
#include "RuxH264EncCfg.h"
#include "RuxH264EncGd.h"
#include "RuxH264EncPreprocess.h"
#include "RuxH264EncRateControl.h"
#include "RuxH264EncSliceTasks.h"
#include "RuxH264HighLevel.h"
#include "RuxH264MotionEstimationHme_.h"
#include "RuxH264Pps.h"
#include "RuxH264RefPictures.h"
#include "RuxH264Sei.h"
#include "RuxMutex.h"
#include "RuxYuv420Image.h"

#define RUX_H264_MAX_MMCO 16
#define RUX_H264_MAX_SQ_LYRS 6
#define RUX_H264_MAX_PPS_PER_SLYR 6
#define RUX_H264_PARAM_SET_NAL_SIZE 1024
#define RUX_H264_MAX_LAYER_MBS 65535

struct sqLyrData;

// Scalable-extension tools of an enhancement layer, as bits of a set (see
// RuxH264EncoderSetSvcToolsOffForTest).
enum RuxH264EncSvcTool : uint32_t
{
    RUX_H264_ENC_SVC_BASE_MODE = 1,            // base_mode_flag: I_BL and motion inferred whole
    RUX_H264_ENC_SVC_MOTION_PREDICTION = 2,    // motion_prediction_flag_l0
    RUX_H264_ENC_SVC_RESIDUAL_PREDICTION = 4,  // residual_prediction_flag
    RUX_H264_ENC_SVC_INTER_LAYER = 7,          // all inter-layer prediction
    // disable_deblocking_filter_idc 3 (slice edges filtered in a second stage), sent as 2 instead
    RUX_H264_ENC_SVC_DEBLOCK_SECOND_STAGE = 8,
};

// What the inter-layer prediction of a layer needs of its own and its reference layer's sizes:
// the cropped sizes in samples, the coded sizes in macroblocks, and the scale from this layer's
// luma positions to the reference layer's in units of 1/65536 (ITU-T H.264 G.8.6.3: 32768 for
// the dyadic layers this encoder makes).
struct RuxH264EncResampling
{
    uint32_t width;
    uint32_t height;
    uint32_t refWidth;
    uint32_t refHeight;
    uint32_t mbWidth;
    uint32_t mbHeight;
    uint32_t refMbWidth;
    uint32_t refMbHeight;
    uint32_t scaleX;
    uint32_t scaleY;
};

// The inter-layer intra prediction of the current macroblock of a slice from the reference layer.
typedef void (*RuxH264EncPredictFromLowerFn)(const void* resampling,
                                             const RuxH264Picture* basePicture,
                                             const RuxH264MbInfo* baseRecords, uint32_t baseWidth,
                                             uint32_t baseHeight, RuxH264SliceContext* context,
                                             bool constrained);

// Per-macroblock pre-analysis results of the input pre-processing.
struct RuxH264MbAnalysis
{
    // Zero-vector 16x16 SAD against reference picture 0; in an enhancement layer the total SAD of
    // the inherited partitioning.
    uint32_t cost;
    uint32_t bestCost;     // the lower of cost and the SAD at the hierarchical-search vector
    const int16_t* hmeMv;  // that vector (quarter samples) when it is cheaper, else null
    uint32_t staticCount;
    uint8_t staticMark;
    uint8_t secondRefHint;  // cleared by the pre-processing; nothing sets it
    int16_t bgAge;  // 600 while recently busy, then 1 less per analysed picture down to -240
    int32_t refreshCounter;  // group starts static in a row; signed for background refresh
    // Enhancement layers: the half-grid SAD of each inherited partition at the index of the first
    // 4x4 block it covers (block-index order), written by the cost pass of the inherited motion.
    uint32_t partitionSad[16];
    // Enhancement layers: the edges across which the inherited motion breaks (RUX_ME_DISC_*).
    uint32_t discontinuity;
};

struct sqLyrData
{
    // NAL header values of the layer's current picture.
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
    RuxH264Sps* sps;
    RuxH264Pps* pps;
    // Base-layer reference marking.
    uint8_t store_ref_base_pic_flag;
    uint8_t adaptive_ref_base_pic_marking_mode_flag;
    uint8_t memory_management_base_control_operation[RUX_H264_MAX_MMCO];
    uint16_t difference_of_base_pic_nums_minus1[RUX_H264_MAX_MMCO];
    uint8_t long_term_base_pic_num[RUX_H264_MAX_MMCO];

    // Everything below has default initialisers, so records written as value lists above stay
    // complete. Size, links and settings that layer construction sets before the buffers are
    // built.
    RuxAllocator* allocator = {};
    uint32_t widthPx = {};  // 16 x mbWidth
    uint32_t heightPx = {};
    uint16_t mbWidth = {};
    uint16_t mbHeight = {};
    uint32_t numMbs = {};
    sqLyrData* refLayer = {};    // the layer this one predicts from; null for the lowest
    sqLyrData* upperLayer = {};  // the layer that predicts from this one; null for the top
    RuxH264EncPredictFromLowerFn predictFromLower = {};  // layers with a reference layer
    RuxH264EncResampling resampling = {};                // likewise
    uint8_t isLowest = {};
    uint32_t maxFrameNum = {};
    uint32_t tMode = {};
    uint32_t meMethod = {};
    uint32_t hmeNumLyrs = {};

    // Buffers of RuxH264EncLayerBuffersConstruct, by the links: without an upper layer two full
    // pictures; with one a residual picture and an inter-layer intra picture, plus a full picture
    // when there is also a lower layer.
    RuxH264Picture* pictures[2] = {};
    RuxH264Picture* resPicture = {};
    RuxH264Picture* intraPicture = {};
    RuxH264MbInfo* mbs = {};
    RuxH264MbAnalysis* mbAnalysis = {};
    uint8_t* availability = {};  // the template, picture borders only
    uint8_t* mbAvailable = {};   // copied from the template for every picture
    uint8_t* sliceStarts = {};   // cleared for every picture
    RuxFrameList* frameList = {};
    int16_t (*mvLimitX)[2] = {};  // per macroblock column: min, max horizontal, quarter samples
    int16_t (*mvLimitY)[2] = {};  // per row: vertical
    int16_t (*mvLimitXFull)[2] = {};
    int16_t (*mvLimitYFull)[2] = {};
    uint8_t* boundaryMap = {};  // zeroed
    uint8_t* mbFlags = {};      // zeroed
    // Layers with a reference layer: every macroblock's inherited vectors as they stood before
    // the slice tasks started (RuxMECopyInheritedMotion_).
    int16_t (*inheritedMv)[16][2] = {};
    // Intra refresh, lowest layer only.
    uint32_t intraRefreshCycle = {};
    uint32_t intraRefreshCounter = {};
    uint8_t* intraRefreshFlags = {};

    // Set by layer construction (C) or before every picture (P).
    RuxRC* rc = {};                         // C
    uint32_t sMode = {};                    // C
    uint32_t pictureCount = {};             // C: 0; pictures since the last IDR picture
    uint16_t frame_num = {};                // C: 0; reset at IDR
    uint16_t idr_pic_id = {};               // C: random 13-bit or 1; P: next value at IDR
    uint32_t frameRate = {};                // P
    uint32_t minNominalRate = {};           // C, P
    uint32_t maxNominalRate = {};           // C, P
    uint32_t pictureKind = {};              // P: 3 IDR
    uint32_t groupPosition = {};            // P: position in the temporal group
    uint8_t isReference = {};               // P
    uint8_t markAllFramesAsReference = {};  // P
    uint8_t multipleReferenceFrames = {};   // P
    uint32_t rcMethod = {};                 // P
    uint32_t bitrate = {};                  // P: kbps for this picture
    uint8_t frameQp = {};                   // P
    uint8_t initQp = {};                    // C, P
    uint8_t pQp = {};                       // C, P
    uint32_t transform8x8 = {};             // P
    uint32_t intraSkipMode = {};            // P
    uint32_t intraCodingMode = {};          // P
    RuxH264MeSearchCfg meSearch = {};       // P: the picture's temporal layer
    uint8_t refineInherited = {};           // P
    uint8_t me4x4 = {};                     // P
    uint32_t sparseLevelX = {};             // C, P
    uint32_t sparseLevelY = {};
    uint32_t bottomRangeX = {};
    uint32_t bottomRangeY = {};
    uint8_t dqId = {};                           // P
    uint8_t refDqId = {};                        // P
    uint8_t tl0Index = {};                       // P
    uint8_t reconstruct = {};                    // P
    uint32_t svcToolsOff = {};                   // P: RuxH264EncSvcTool bits, tests only
    RuxH264SubjectiveCfg subjective = {};        // P
    RuxH264BgRefreshCfg backgroundRefresh = {};  // P
    uint8_t qpDependentDeblocking = {};          // P
    uint32_t packetOverheadBits = {};            // P
    uint32_t intraRefreshPeriod = {};            // C, P
    uint8_t intraRefreshOn = {};                 // P
    RuxH264Picture* srcPicture = {};             // P
    RuxH264Picture* recPicture = {};             // P: from the frame list
    RuxH264RefSyntax refSyntax = {};             // P: list modification and marking
    uint8_t recoveryRef = {};                    // P: a recovery picture with a key reference
    // A layer smaller than the input has its own input picture, which the pre-processing fills by
    // downscaling (state 2: owned; 0: none).
    RuxH264Picture* inputPicture = {};
    uint8_t inputPictureState = {};
    RuxH264Picture* inputPyramid = {};  // lowest layer with meMethod 2: the source pyramid
    uint32_t entropyCodingMode = {};    // C
    RuxMEHmeLyr hmeLyr = {};  // finest hierarchical level; lowest layer with meMethod 2 (C, P)

    // What the slice headers of the current picture write (P): list-0 modification and reference
    // marking, operation k in entry k of each array, and the inter-layer values of the slice.
    uint8_t ref_pic_list_modification_flag_l0 = {};
    uint8_t modification_of_pic_nums_idc[RUX_H264_MAX_MMCO] = {};  // 3 ends the list
    uint16_t abs_diff_pic_num_minus1[RUX_H264_MAX_MMCO] = {};
    uint8_t long_term_pic_num[RUX_H264_MAX_MMCO] = {};
    uint8_t no_output_of_prior_pics_flag = {};
    uint8_t long_term_reference_flag = {};
    uint8_t adaptive_ref_pic_marking_mode_flag = {};
    uint8_t memory_management_control_operation[RUX_H264_MAX_MMCO] = {};  // 0 ends the list
    uint16_t difference_of_pic_nums_minus1[RUX_H264_MAX_MMCO] = {};
    uint8_t mmco_long_term_pic_num[RUX_H264_MAX_MMCO] = {};  // the marking's long_term_pic_num
    uint8_t long_term_frame_idx[RUX_H264_MAX_MMCO] = {};
    uint8_t max_long_term_frame_idx_plus1[RUX_H264_MAX_MMCO] = {};
    uint8_t disable_inter_layer_deblocking_filter_idc = {};
    int8_t inter_layer_slice_alpha_c0_offset_div2 = {};
    int8_t inter_layer_slice_beta_offset_div2 = {};
    uint8_t constrained_intra_resampling_flag = {};
    // seq_tcoeff_level_prediction_flag of the layer's SPS, copied by RuxSetSliceHeaderDefaults for
    // the transform and macroblock writers.
    uint8_t tcoeff_level_prediction_flag = {};
    RuxH264EncSlice* sliceList = {};  // one per slice task (C)
    uint32_t sliceListCount = {};
    uint8_t sliceCount = {};  // slice NAL units of the current picture, under the task lock
};

typedef bool (*RuxH264EncRandomFn)(void* buffer, size_t length);
// The packetisation overhead in bits of the current frame, as the owner counts it; userData is
// the picture entry's.
typedef uint32_t (*RuxH264EncPacketOverheadCallback)(void* userData);
// Sees every layer picture, coded or concealed, once all its slices are written and before its
// borders are padded; tests compare it with what a decoder makes of the stream. The encoder
// deblocks only what it predicts from, and the hook gets the picture as far as it did: the first
// filter stage has run on a stored reference picture at an even group position that graceful
// degradation did not drop, and on a coded picture the layer above predicts from
// (constrained_intra_pred_flag 0); the second stage (disable_deblocking_filter_idc 3 and 6) on
// stored references only. Any other picture, a non-reference picture of the top layer among
// them, comes unfiltered, where a decoder filters it. A picture the encoder did not reconstruct
// (the layer's `reconstruct` 0, which only top-layer pictures can have without reconstructAll)
// holds stale samples.
typedef void (*RuxH264EncReconstructionHook)(void* userData, uint32_t sqLyr,
                                             const RuxH264Picture* picture);

struct RuxH264Encoder
{
    RuxH264EncCfg cfg;
    RuxH264EncSLyrCfg sLyrCfg[RUX_H264_MAX_SLYRS];
    RuxAllocator* allocator;
    RuxAlignedAllocator alignedAllocator;
    uint32_t lastStatus;
    uint8_t picturesReady;
    uint8_t layersReady;
    uint8_t slicesReady;
    uint8_t forceIntra;
    uint32_t numSLyrs;
    uint32_t numSQLyrs;
    RuxMutex lock;
    uint32_t nextBitrate[RUX_H264_MAX_SLYRS][RUX_H264_MAX_QLYRS];
    uint32_t totalBitrate;
    uint32_t frameRate;
    // The nominal rates of the current size, frame rate and layer count in kbit/s, published
    // whenever those change under the lock: the send path's bandwidth allocation reads them from
    // its own threads without taking the lock, which encoding threads hold while they send.
    std::atomic<uint32_t> nominalKbps;
    std::atomic<uint32_t> nominalMaxKbps;
    // Written only while no picture runs; the slice-task queries read it from the tasks' threads.
    std::atomic<uint32_t> numSlices;
    // The tasks that deliver slices of the layer picture being coded: numSlices, or 1 while a
    // left-out layer goes out as a single skipped slice. Read by the delivery callback too.
    std::atomic<uint32_t> slicesInUse;
    RuxH264Picture* pictures[3];
    RuxH264EncSliceTask tasks[RUX_H264_MAX_SLICE_TASKS];
    uint32_t finishedTasks;  // under taskLock
    RuxSemaphore handOff;
    // Guards what the tasks share. Not the encoder lock: the owner's thread holds that one while it
    // waits for the tasks.
    RuxPlainMutex taskLock;
    RuxThreadPool pool;  // "Codec thread", with two tasks or more
    uint8_t poolReady;
    uint32_t preprocessRows;  // r of the first layer
    sqLyrData* sqLyr[RUX_H264_MAX_SQ_LYRS];
    RuxRC* rc[RUX_H264_MAX_SQ_LYRS];
    RuxH264Sps sps[RUX_H264_MAX_SQ_LYRS];
    RuxH264Pps pps[2 * RUX_H264_MAX_SQ_LYRS];
    uint32_t spsId[RUX_H264_MAX_SQ_LYRS];
    uint32_t lastPpsId[RUX_H264_MAX_SQ_LYRS];
    RuxDataBuffer paramSetNal[RUX_H264_MAX_SQ_LYRS][1 + RUX_H264_MAX_PPS_PER_SLYR];
    uint8_t paramSetNalReady[RUX_H264_MAX_SQ_LYRS];
    uint32_t numPps[RUX_H264_MAX_SQ_LYRS];
    uint32_t numParamSets[RUX_H264_MAX_SQ_LYRS];
    uint32_t rateDivisor[RUX_H264_MAX_SQ_LYRS];
    uint8_t settingsChanged;
    uint32_t packetOverhead[RUX_H264_MAX_SQ_LYRS][4];
    RuxH264ScalabilityInfo scalabilityInfo;
    uint8_t scalabilityInfoReady;
    RuxGd* gd;
    uint8_t droppedNow;
    uint32_t lastBits;
    uint32_t sharingCount;
    RuxH264EncPacketOverheadCallback packetOverheadCallback;
    uint8_t resetTl0AtIdr;
    uint8_t sseSliceKernels;
    RuxH264Idct4x4Fn idct;
    uint32_t intraRefreshPeriod;
    uint8_t intraRefreshOn;
    RuxH264EncMbStats* analysis;  // the pre-processing's, per macroblock of the top layer
    uint32_t* work;               // its histogram of DC changes
    uint32_t analysisCount;
    RuxH264EncRandomFn random;
    // Re-deriving the hierarchical levels ran out of memory: every picture retries it and is
    // refused with 3 until the levels are complete, so an incomplete level is never searched.
    uint8_t levelsIncomplete;
    RuxH264EncReconstructionHook reconstructionHook;
    void* reconstructionHookUserData;
    uint32_t svcToolsOff;  // tests only, copied into the enhancement layers per picture
    RuxH264EncPreprocessState preprocess;
};

// Construction takes up to three layer configurations from an array ended by a null pointer.
// Null on failure, with the reason in lastStatus of the storage (3 memory, 7 more than two quality
// layers, 13 a size or spatial mode it cannot build, 14 temporal modes that differ, 1 a refused
// setting).
RuxH264Encoder* RuxH264EncoderConstruct(RuxH264Encoder* x, const RuxH264EncCfg* cfg,
                                        RuxH264EncSLyrCfg* const* sLyrCfgs,
                                        RuxAllocator* allocator);
// As above with the random source of idr_pic_id, so that a test's streams are reproducible.
RuxH264Encoder* RuxH264EncoderConstructWithRandom_(RuxH264Encoder* x, const RuxH264EncCfg* cfg,
                                                   RuxH264EncSLyrCfg* const* sLyrCfgs,
                                                   RuxAllocator* allocator,
                                                   RuxH264EncRandomFn random);
void RuxH264EncoderDestruct(RuxH264Encoder* x);
// 0 with *rebuilt telling whether the layers were built anew (the next picture is then IDR); 5 no
// encoder; 58 a codecVersion above 3 (nothing taken over); 1 a refused setting; a construction
// status when the rebuild failed (the encoder then refuses pictures until a reconfiguration
// succeeds). Without layer configurations the encoder is left without layers.
uint32_t RuxH264EncoderSetEncCfgs(RuxH264Encoder* x, const RuxH264EncCfg* cfg,
                                  RuxH264EncSLyrCfg* const* sLyrCfgs, bool* rebuilt);

// Codes one input frame into every SQ layer. requestedKinds by spatial layer (an IDR picture asked
// for a layer makes the layers below it IDR pictures too), halveTl0 by SQ layer (either may be
// null), frameAgeNs 0 when unknown; `reserved` is ignored. 0, 5 no encoder,
// 2 not built ("Error! Encoder not constructed/configured correctly."), 61 an image smaller than
// configured, 3 hierarchical levels incomplete, 15 no picture to reconstruct into, or the status
// of a later stage.
uint32_t RuxH264EncoderEncodeFromYuv420Image(RuxH264Encoder* x, const uint32_t* requestedKinds,
                                             const RuxYuv420Image* image,
                                             RuxH264EncOutputBufferCallback outputBuffer,
                                             RuxH264EncDeliveryCallback deliver, void* userData,
                                             int32_t reserved, const uint32_t* halveTl0,
                                             uint64_t frameAgeNs);

// Nominal rates of the encoder's picture size, frame rate and layer count; no lock.
uint32_t RuxH264EncoderGetNominalBitRate(RuxH264Encoder* x);
uint32_t RuxH264EncoderGetNominalMaxBitRate(RuxH264Encoder* x);

// Setters and queries (locked).
uint32_t RuxH264EncoderSetFrameRate(RuxH264Encoder* x, uint32_t fps);
uint32_t RuxH264EncoderSetBitRate(RuxH264Encoder* x, uint32_t kbps);
uint32_t RuxH264EncoderSetQp(RuxH264Encoder* x, uint32_t s, uint32_t q, uint32_t minQp,
                             uint32_t maxQp);
// Threshold setters by temporal id: 8 for t above 3, 5 without an encoder.
uint32_t RuxH264EncoderSetGdDegradeQp(RuxH264Encoder* x, uint32_t t, uint32_t qp);
uint32_t RuxH264EncoderSetGdFastDegradeQp(RuxH264Encoder* x, uint32_t t, uint32_t qp);
uint32_t RuxH264EncoderSetGdUpgradeQp(RuxH264Encoder* x, uint32_t t, uint32_t qp);
uint32_t RuxH264EncoderSetGdLowestTemporalLevel(RuxH264Encoder* x, uint32_t l);
uint32_t RuxH264EncoderGetNumSLyrs(RuxH264Encoder* x);
uint32_t RuxH264EncoderGetNumSQLyrs(RuxH264Encoder* x);
uint32_t RuxH264EncoderGetWidth(RuxH264Encoder* x);
uint32_t RuxH264EncoderGetHeight(RuxH264Encoder* x);
uint32_t RuxH264EncoderGetFrameRate(RuxH264Encoder* x);
uint32_t RuxH264EncoderGetMaxSLyrs(RuxH264Encoder* x);
uint32_t RuxH264EncoderGetActiveCodecVersion(RuxH264Encoder* x);
uint8_t RuxH264EncoderIsFrameDroppedByGd(RuxH264Encoder* x);
uint32_t RuxH264EncoderGetAgeBasedEncodingMode(RuxH264Encoder* x);

// Per SQ layer k of the current picture (0 for k beyond the layers).
uint32_t RuxH264EncoderGetSQLyrDependencyId(RuxH264Encoder* x, uint32_t k);
uint32_t RuxH264EncoderGetSQLyrQualityId(RuxH264Encoder* x, uint32_t k);
uint32_t RuxH264EncoderGetSQLyrTemporalId(RuxH264Encoder* x, uint32_t k);
uint32_t RuxH264EncoderIsSQLyrIdr(RuxH264Encoder* x, uint32_t k);
uint32_t RuxH264EncoderGetSQLyrTl0PicIdx(RuxH264Encoder* x, uint32_t k);
uint32_t RuxH264EncoderGetSQLyrIdrPicId(RuxH264Encoder* x, uint32_t k);
uint32_t RuxH264EncoderGetSQLyrQp(RuxH264Encoder* x, uint32_t k);
// nextBitrate of spatial layer s, quality layer q.
uint32_t RuxH264EncoderGetSQLyrBitRate(RuxH264Encoder* x, uint32_t s, uint32_t q);
// tMode of the first spatial layer.
uint32_t RuxH264EncoderGetTemporalLayeringMode(RuxH264Encoder* x);
// Slice tasks: the number that deliver slices of the current layer picture (all of them, or one
// for a layer left out as a single skipped slice), and of task i (0 for i beyond them) whether it
// has written the last macroblock of its range and the SQ layer it codes. No lock, so that the
// delivery callback may ask them while a picture runs.
uint32_t RuxH264EncoderGetNumSliceThreads(RuxH264Encoder* x);
uint32_t RuxH264EncoderIsSliceThreadDone(RuxH264Encoder* x, uint32_t i);
uint32_t RuxH264EncoderGetSliceThreadSLyr(RuxH264Encoder* x, uint32_t i);
// The pre-processing record's first flag.
uint32_t RuxH264EncoderSetPreProcessing(RuxH264Encoder* x, uint8_t on);
void RuxH264EncoderSetOverheadCallback(RuxH264Encoder* x,
                                       RuxH264EncPacketOverheadCallback callback);
// 6 for k above 5, 8 for t above 3.
uint32_t RuxH264EncoderSetPacketOverhead(RuxH264Encoder* x, uint32_t k, uint32_t t, uint32_t bits);
// The prefix NAL unit of the first layer's current picture into the buffer's bytes (start code
// when startCodes is set); 5 no encoder, 11 the buffer is too small.
uint32_t RuxH264EncoderGetPrefixNal(RuxH264Encoder* x, RuxDataBuffer* buffer);
// The same without the encoder lock, for a caller inside the encode call (which holds it): the
// plug-in's slice sink.
uint32_t RuxH264EncoderGetPrefixNal_(RuxH264Encoder* x, RuxDataBuffer* buffer);
// One SEI NAL unit of payload type 5 (codec version), 24 (scalability information), 28 (layers
// not present) or 34 (the first layer's TL0 index, nested for the layers of the access unit)
// into the buffer's bytes, start code first when startCodes is set; another type gives a unit
// without payload. 5 no encoder, 2 no layers, 11 the unit does not fit, 49 a payload that cannot
// be written.
uint32_t RuxH264EncoderGetSei_(RuxH264Encoder* x, uint32_t type, RuxDataBuffer* buffer);
// Temporal-layer settings of spatial layer s, temporal layer t: 6 for s above 2, 8 for t above 3,
// 1 for a value beyond its bound (as the record setters).
uint32_t RuxH264EncoderSetTLyrDeltaQp(RuxH264Encoder* x, uint32_t s, uint32_t t, uint32_t v);
uint32_t RuxH264EncoderSetTLyrIntraSkipMode(RuxH264Encoder* x, uint32_t s, uint32_t t, uint32_t v);
uint32_t RuxH264EncoderSetTLyrIntraCodingMode(RuxH264Encoder* x, uint32_t s, uint32_t t,
                                              uint32_t v);
uint32_t RuxH264EncoderSetTLyrMeMethod(RuxH264Encoder* x, uint32_t s, uint32_t t, uint32_t v);
uint32_t RuxH264EncoderSetTLyrMeAccuracy(RuxH264Encoder* x, uint32_t s, uint32_t t, uint32_t v);
uint32_t RuxH264EncoderSetTLyrSearchRange(RuxH264Encoder* x, uint32_t s, uint32_t t,
                                          uint32_t rangeX, uint32_t rangeY);
uint32_t RuxH264EncoderSetTLyrNonSqBlockMode(RuxH264Encoder* x, uint32_t s, uint32_t t, uint32_t v);
uint32_t RuxH264EncoderSetTLyrMe4x4(RuxH264Encoder* x, uint32_t s, uint32_t t, uint8_t v);

uint32_t RuxH264EncoderSetTLyrMeEarlyExit(RuxH264Encoder* x, uint32_t s, uint32_t t, uint8_t v);
uint32_t RuxH264EncoderSetTLyrEarlySkip(RuxH264Encoder* x, uint32_t s, uint32_t t, uint8_t v);
uint32_t RuxH264EncoderSetTLyrSearchStatic(RuxH264Encoder* x, uint32_t s, uint32_t t, uint8_t v);
uint32_t RuxH264EncoderSetTLyrCoeffCostRule(RuxH264Encoder* x, uint32_t s, uint32_t t, uint8_t v);
// The matching getters: 0 for s above 2 or t above 3 (the indices would reach past the records).
uint32_t RuxH264EncoderGetTLyrDeltaQp(RuxH264Encoder* x, uint32_t s, uint32_t t);
uint32_t RuxH264EncoderGetTLyrIntraSkipMode(RuxH264Encoder* x, uint32_t s, uint32_t t);
uint32_t RuxH264EncoderGetTLyrIntraCodingMode(RuxH264Encoder* x, uint32_t s, uint32_t t);
uint32_t RuxH264EncoderGetTLyrMeMethod(RuxH264Encoder* x, uint32_t s, uint32_t t);
uint32_t RuxH264EncoderGetTLyrMeAccuracy(RuxH264Encoder* x, uint32_t s, uint32_t t);
void RuxH264EncoderGetTLyrSearchRange(RuxH264Encoder* x, uint32_t s, uint32_t t, uint32_t* rangeX,
                                      uint32_t* rangeY);
uint32_t RuxH264EncoderGetTLyrMeEarlyExit(RuxH264Encoder* x, uint32_t s, uint32_t t);
uint32_t RuxH264EncoderGetTLyrEarlySkip(RuxH264Encoder* x, uint32_t s, uint32_t t);
uint32_t RuxH264EncoderGetTLyrSearchStatic(RuxH264Encoder* x, uint32_t s, uint32_t t);
uint32_t RuxH264EncoderGetTLyrCoeffCostRule(RuxH264Encoder* x, uint32_t s, uint32_t t);
uint32_t RuxH264EncoderGetTLyrNonSqBlockMode(RuxH264Encoder* x, uint32_t s, uint32_t t);
uint32_t RuxH264EncoderGetTLyrMe4x4(RuxH264Encoder* x, uint32_t s, uint32_t t);
// QP bounds of spatial layer s, quality layer q: 0 beyond the records.
uint32_t RuxH264EncoderGetMinQp(RuxH264Encoder* x, uint32_t s, uint32_t q);
uint32_t RuxH264EncoderGetMaxQp(RuxH264Encoder* x, uint32_t s, uint32_t q);

// Locked copies of single settings in force.
uint32_t RuxH264EncoderGetComputeAdaptation(RuxH264Encoder* x);
uint8_t RuxH264EncoderGetGdEnable(RuxH264Encoder* x);
uint32_t RuxH264EncoderGetBgRefreshMinQp(RuxH264Encoder* x);
uint32_t RuxH264EncoderGetBgRefreshQpStep(RuxH264Encoder* x);
uint8_t RuxH264EncoderGetPreProcessing(RuxH264Encoder* x);
uint8_t RuxH264EncoderGetMultipleReferenceFrames(RuxH264Encoder* x);
uint8_t RuxH264EncoderGetOneBitIdrPicId(RuxH264Encoder* x);
uint8_t RuxH264EncoderGetStartCodes(RuxH264Encoder* x);
uint8_t RuxH264EncoderGetMarkAllFramesAsReference(RuxH264Encoder* x);
uint32_t RuxH264EncoderGetPpsMode(RuxH264Encoder* x);
uint8_t RuxH264EncoderGetWindowSharing(RuxH264Encoder* x);
uint32_t RuxH264EncoderGetBitRate(RuxH264Encoder* x);
uint32_t RuxH264EncoderGetComplexityLevel(RuxH264Encoder* x);
uint32_t RuxH264EncoderGetSlicesInUse(RuxH264Encoder* x);
void RuxH264EncoderGetResolution(RuxH264Encoder* x, uint32_t* width, uint32_t* height);
// The encoder's own pre-processing record; change it only through the setters.
const RuxH264EncImageProcessCfg* RuxH264EncoderGetPreProcessingCfg(RuxH264Encoder* x);
uint32_t RuxH264EncoderGetIntraRefreshPeriod(RuxH264Encoder* x);
void RuxH264EncoderGetIntraRefresh(RuxH264Encoder* x, uint32_t* period, uint8_t* on);

// Setters of single settings: 0, or the refusal of the record's own setter (1, nothing stored).
// The graceful-degradation switch and the background-refresh values mark the settings changed
// only when they differ; the compute adaptation and the TL0 reset never do.
uint32_t RuxH264EncoderSetGdEnable(RuxH264Encoder* x, uint8_t on);
uint32_t RuxH264EncoderSetBgRefreshMinQp(RuxH264Encoder* x, uint32_t minQp);
uint32_t RuxH264EncoderSetBgRefreshQpStep(RuxH264Encoder* x, uint32_t qpStep);
uint32_t RuxH264EncoderSetMultipleReferenceFrames(RuxH264Encoder* x, uint8_t on);
uint32_t RuxH264EncoderSetComputeAdaptation(RuxH264Encoder* x, uint32_t on);
void RuxH264EncoderSetResetTl0AtIdr(RuxH264Encoder* x, uint8_t on);
uint32_t RuxH264EncoderSetPreProcessingLimits(RuxH264Encoder* x, uint16_t first, uint16_t second);
uint32_t RuxH264EncoderSetPreProcessingThresholds(RuxH264Encoder* x, uint8_t first, uint8_t second);
uint32_t RuxH264EncoderSetPreProcessingBlockLimit(RuxH264Encoder* x, uint32_t blockLimit,
                                                  uint8_t flagA, uint8_t flagB, uint8_t flagC);

// Spatial GD levels of SQ layer k (0..2): 1 for a level above 2 or a layer beyond the layers.
uint32_t RuxH264EncoderSetGdLowestSpatialLevel_(RuxH264Encoder* x, uint32_t k, uint32_t level);
uint32_t RuxH264EncoderSetGdHighestSpatialLevel_(RuxH264Encoder* x, uint32_t k, uint32_t level);
// The input-size signal of graceful degradation (kind, the input's width and height) goes to
// callback during an encode call, on the encoding thread.
void RuxH264EncoderSetGdCallback(RuxH264Encoder* x, RuxH264EncGdCallback callback, void* userData);
// nextBitrate of (s, q) until the next split: 6, 7, or 1 for 0 kbps.
uint32_t RuxH264EncoderSetLayerBitRate(RuxH264Encoder* x, uint32_t s, uint32_t q, uint32_t kbps);
// Intra refresh of the first layer on (a requested cycle of 50) or off; answers the cycle used.
uint32_t RuxH264EncoderSetIntraRefresh(RuxH264Encoder* x, uint8_t on);
// Thin top layer on or off: graceful degradation may then drop the top SQ layer (its highest
// level becomes 1, else 0). 1 while no layers are built.
uint32_t RuxH264EncoderSetThinTopLayer(RuxH264Encoder* x, uint32_t on);
uint32_t RuxH264EncoderGetThinTopLayer(RuxH264Encoder* x);
uint32_t RuxH264EncoderGetNumThreads(RuxH264Encoder* x);
// Upper bound of the temporal-id-0 share under adaptive temporal bit allocation on SQ layer k, in
// percent: 9 for a layer beyond the built ones, 1 above 80 (nothing stored).
uint32_t RuxH264EncoderSetAtbaMaxR0(RuxH264Encoder* x, uint32_t k, uint32_t percent);
// Copies of the settings in force. The layer copy fills array entries in order and stops at a
// null entry, after the configured layers or after three.
void RuxH264EncoderGetEncCfg(RuxH264Encoder* x, RuxH264EncCfg* out);
void RuxH264EncoderGetSLyrCfgs(RuxH264Encoder* x, RuxH264EncSLyrCfg* const* array);

// Tests only: the hook runs on the picture entry's thread, under the encoder lock.
void RuxH264EncoderSetReconstructionHook_(RuxH264Encoder* x, RuxH264EncReconstructionHook hook,
                                          void* userData);
// Tests only: from the next picture on, the enhancement layers never use the scalable-extension
// tools of the set (RuxH264EncSvcTool bits), so that a decoder lacking them can still check the
// rest of the layer. A prediction tool kept out is sent as neither adaptive nor default in the
// slice headers, so no macroblock carries it; without base mode the macroblocks over intra base
// macroblocks are decided and coded as ordinary intra ones and inter macroblocks send their
// partitioning; without motion prediction their vectors are differenced against the spatial
// predictors and their reference indices sent. With all three kept out the layers are sent with
// no_inter_layer_pred_flag 1 and no inter-layer fields, which leaves no room for the skipped
// slices of graceful degradation (base mode by definition): keep it off then. 0 (the default)
// changes nothing.
void RuxH264EncoderSetSvcToolsOffForTest(RuxH264Encoder* x, uint32_t tools);
// The settings dump in "RuxH264EncoderSettings".
void RuxH264EncoderOutputSettings_(RuxH264Encoder* x);
