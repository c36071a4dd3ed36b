#pragma once
// The encoder's configuration records: plain values that own nothing, constructed in storage the
// caller provides and copied field by field. RuxH264EncCfg holds what applies to the whole encoder;
// one RuxH264EncSLyrCfg per spatial layer holds its two quality layers (each with its rate-control
// settings) and its four temporal layers (each with its motion-estimation settings). The encoder
// keeps its own copies, so later changes to a caller's record have no effect until the record is
// handed over again. No lock: a record belongs to whoever holds it.
//
// Setters answer an encoder status: 0 stored, 1 value out of range (nothing stored), 2 null
// record. Values that later index a table or select a mode are refused where they enter, so that
// the encoder never sees them: intraSkipMode above 4, transform8x8 above 3, meMethod or meAccuracy
// above 2, an HME layer count above 2 and a sparse level of 0. RuxH264EncSLyrCfgCheck applies the
// same bounds to a whole record written directly.

#include "RuxH264EncImageProcessCfg.h"
#include "RuxH264InterLayerPred.h"  // the spatial modes, shared with the decoder
#include "RuxTypes.h"

#define RUX_H264_MAX_SLYRS 3
#define RUX_H264_MAX_TLYRS 4
#define RUX_H264_MAX_QLYRS 2
#define RUX_H264_MAX_THREADS 32
#define RUX_H264_MAX_INTRA_SKIP_MODE 4
#define RUX_H264_MAX_TRANSFORM8X8 3
#define RUX_H264_MAX_ME_METHOD 2
#define RUX_H264_MAX_ME_ACCURACY 2
#define RUX_H264_MAX_HME_LAYERS 2

struct RuxH264BgRefreshCfg
{
    uint32_t qpStep;  // 1, at most 20
    uint32_t minQp;   // 25, at most 50
    uint8_t enable;   // 1
};

struct RuxH264GdCfg
{
    uint8_t enable;                              // 0 here; 1 in a default encoder configuration
    uint8_t qpFromMaxQp;                         // 0
    uint32_t frameRatePreference;                // 0
    uint32_t lowestTemporalLevel;                // 3, at most 3
    uint32_t degradeQp[RUX_H264_MAX_TLYRS];      // 37, 37, 39, 40
    uint32_t fastDegradeQp[RUX_H264_MAX_TLYRS];  // 44, 44, 46, 48
    uint32_t upgradeQp[RUX_H264_MAX_TLYRS];      // 30, 30, 30, 30
};

// 0 low, 1 medium, 2 high; not checked here (the operating mode checks them).
struct RuxH264OperatingMode
{
    uint32_t complexity;
    uint32_t rate;
    uint32_t scalability;
};

struct RuxH264EncCfg
{
    uint32_t numThreads;  // 1..32
    uint32_t width;
    uint32_t height;
    uint8_t windowSharing;
    uint32_t ppsMode;  // 0, 1 or 2
    uint8_t markAllFramesAsReference;
    uint8_t startCodes;
    uint8_t oneBitIdrPicId;
    uint8_t multipleReferenceFrames;
    RuxH264EncImageProcessCfg preprocessing;
    RuxH264BgRefreshCfg backgroundRefresh;
    uint8_t packetAggregation;
    uint8_t avcFilterIdc3;
    uint16_t topMbWidth;  // written by the encoder into its own copy only
    uint16_t topMbHeight;
    uint32_t complexityLevel;
    uint32_t computeAdaptation;
    uint32_t computeCounter;
    uint32_t computeLevel;
    uint32_t codecVersion;
    uint8_t reconstructAll;
    uint32_t spatialFilter;
    uint16_t sarWidth;
    uint16_t sarHeight;
    uint32_t thinTopLayer;
    uint8_t preprocessingBounds[4];  // offset, gain (1/128), low limit, high limit
    RuxH264GdCfg gd;
    RuxH264OperatingMode operatingMode;
};

struct RuxH264RcCfg
{
    uint32_t rcMethod;  // 0 fixed QP, 1 normal, 2 HME, 3 shared buffer
    uint32_t initQp;
    uint32_t minQp;
    uint32_t maxQp;
    uint8_t autoQpRange;
    uint8_t atbaOn;
    uint32_t tl0Share;
    uint32_t spareShare;
    uint32_t tl1Share;
    uint32_t tl2Share;
    uint32_t atbaMaxShare;
    uint32_t weight;  // percent of the layer below; 0 means 100 (first layer) or 200
    uint32_t qpLimit;
    uint32_t bitrateLimit;  // kbps of this layer and all below it; 0 none
};

struct RuxH264SubjectiveCfg
{
    uint32_t deltaQp;
    uint32_t threshold;
    uint8_t enable;
};

struct RuxH264EncQLyrCfg
{
    uint32_t entropyCodingMode;  // 0 CAVLC, 1 CABAC
    RuxH264RcCfg rc;
    RuxH264SubjectiveCfg subjective;
    uint8_t subjectiveImprovement2;
};

struct RuxH264MeSearchCfg
{
    uint32_t meMethod;    // 0 full, 1 diamond, 2 hierarchical
    uint32_t meAccuracy;  // 0 integer, 1 half, 2 quarter
    uint32_t searchRangeX;
    uint32_t searchRangeY;
    uint8_t meEarlyExit;
    uint32_t nonSqBlockMode;
    uint8_t earlySkip;
    uint8_t searchStatic;
    uint8_t coeffCostRule;
};

struct RuxH264HmeCfg
{
    uint32_t sparseLevelX;  // at least 1
    uint32_t sparseLevelY;
    uint32_t bottomRangeX;
    uint32_t bottomRangeY;
    uint32_t numLayers;  // at most 2
};

struct RuxH264EncMeCfg
{
    RuxH264MeSearchCfg search;
    RuxH264HmeCfg hme;
    uint8_t refineInherited;
    uint8_t me4x4;
};

struct RuxH264EncTLyrCfg
{
    uint32_t deltaQp;
    uint32_t intraSkipMode;  // 0..4
    uint32_t intraCodingMode;
    RuxH264EncMeCfg me;
};

struct RuxH264EncSLyrCfg
{
    uint32_t sMode;  // RUX_H264_SMODE_OneToTwo; OneToOne only written directly
    uint8_t numQLyr;
    uint32_t tMode;         // 0..4
    uint32_t transform8x8;  // 0..3
    RuxH264EncQLyrCfg qLyr[RUX_H264_MAX_QLYRS];
    RuxH264EncTLyrCfg tLyr[RUX_H264_MAX_TLYRS];
    uint32_t width;  // written by the encoder into its copies
    uint32_t height;
    uint32_t staticMarking;
};

// Encoder configuration.
RuxH264EncCfg* RuxH264EncCfgConstructDefault(RuxH264EncCfg* cfg);
// Null (nothing stored) for numThreads outside 1..32; a zero dimension is stored as 16.
RuxH264EncCfg* RuxH264EncCfgConstruct(RuxH264EncCfg* cfg, uint32_t numThreads, uint32_t width,
                                      uint32_t height);
void RuxH264EncCfgDestruct(RuxH264EncCfg* cfg);
void RuxH264EncCfgAssign(RuxH264EncCfg* dst, const RuxH264EncCfg* src);
uint32_t RuxH264EncCfgSetNumThreads(RuxH264EncCfg* cfg, uint32_t numThreads);
// A 0 is stored as 16 and answers 1; the other dimension is stored.
uint32_t RuxH264EncCfgSetResolution(RuxH264EncCfg* cfg, uint32_t width, uint32_t height);
uint32_t RuxH264EncCfgGetWidth(const RuxH264EncCfg* cfg);
uint32_t RuxH264EncCfgGetHeight(const RuxH264EncCfg* cfg);
uint32_t RuxH264EncCfgSetWindowSharingMode(RuxH264EncCfg* cfg, uint8_t on);
uint32_t RuxH264EncCfgSetPpsMode(RuxH264EncCfg* cfg, uint32_t ppsMode);
uint32_t RuxH264EncCfgClearPpsMode(RuxH264EncCfg* cfg);
uint32_t RuxH264EncCfgSetMarkAllFramesAsReference(RuxH264EncCfg* cfg, uint8_t on);
uint32_t RuxH264EncCfgSetStartCodes(RuxH264EncCfg* cfg, uint8_t on);
uint32_t RuxH264EncCfgSetOneBitIdrPicId(RuxH264EncCfg* cfg, uint8_t on);
uint32_t RuxH264EncCfgSetMultipleReferenceFrames(RuxH264EncCfg* cfg, uint8_t on);
uint32_t RuxH264EncCfgSetComplexityLevel(RuxH264EncCfg* cfg, uint32_t level);
uint32_t RuxH264EncCfgSetBgRefreshQpStep(RuxH264EncCfg* cfg, uint32_t step);
uint32_t RuxH264EncCfgSetBgRefreshMinQp(RuxH264EncCfg* cfg, uint32_t minQp);
uint32_t RuxH264EncCfgSetBgRefreshEnable(RuxH264EncCfg* cfg, uint8_t on);
uint32_t RuxH264EncCfgSetGdEnable(RuxH264EncCfg* cfg, uint8_t on);
uint32_t RuxH264EncCfgSetGdQpFromMaxQp(RuxH264EncCfg* cfg, uint8_t on);
uint32_t RuxH264EncCfgSetGdFrameRatePreference(RuxH264EncCfg* cfg, uint32_t preference);
uint32_t RuxH264EncCfgSetGdLowestTemporalLevel(RuxH264EncCfg* cfg, uint32_t level);
// Threshold setters by temporal id: null record 2, temporal id above 3 1. The second family
// (without "Gd") answers the same.
uint32_t RuxH264EncCfgSetGdDegradeQp(RuxH264EncCfg* cfg, uint32_t tLyr, uint32_t qp);
uint32_t RuxH264EncCfgSetGdFastDegradeQp(RuxH264EncCfg* cfg, uint32_t tLyr, uint32_t qp);
uint32_t RuxH264EncCfgSetGdUpgradeQp(RuxH264EncCfg* cfg, uint32_t tLyr, uint32_t qp);
uint32_t RuxH264EncCfgSetDegradeQp(RuxH264EncCfg* cfg, uint32_t tLyr, uint32_t qp);
uint32_t RuxH264EncCfgSetFastDegradeQp(RuxH264EncCfg* cfg, uint32_t tLyr, uint32_t qp);
uint32_t RuxH264EncCfgSetUpgradeQp(RuxH264EncCfg* cfg, uint32_t tLyr, uint32_t qp);
uint32_t RuxH264EncCfgSetPacketAggregation(RuxH264EncCfg* cfg, uint8_t on);
uint32_t RuxH264EncCfgSetAvcFilterIdc3(RuxH264EncCfg* cfg);
uint32_t RuxH264EncCfgClearAvcFilterIdc3(RuxH264EncCfg* cfg);
uint8_t RuxH264EncCfgGetAvcFilterIdc3(const RuxH264EncCfg* cfg);
uint32_t RuxH264EncCfgSetComputeAdaptation(RuxH264EncCfg* cfg, uint32_t on);
uint32_t RuxH264EncCfgSetCodecVersion(RuxH264EncCfg* cfg, uint32_t version);
uint32_t RuxH264EncCfgSetThinTopLayer(RuxH264EncCfg* cfg, uint32_t on);
// Null record or either value 0: 2.
uint32_t RuxH264EncCfgSetSampleAspectRatio(RuxH264EncCfg* cfg, uint16_t sarWidth,
                                           uint16_t sarHeight);
// Writes 1 and 1 for a null record.
void RuxH264EncCfgGetSampleAspectRatio(const RuxH264EncCfg* cfg, uint16_t* sarWidth,
                                       uint16_t* sarHeight);
uint32_t RuxH264EncCfgSetPreprocessingBounds(RuxH264EncCfg* cfg, uint8_t lowLimit,
                                             uint8_t highLimit, uint8_t offset, uint8_t gain);
uint32_t RuxH264EncCfgClearPreprocessingBounds(RuxH264EncCfg* cfg);
void RuxH264EncCfgSetSpatialFilter(RuxH264EncCfg* cfg, uint32_t level);
void RuxH264EncCfgSetSpatialFilterDefault(RuxH264EncCfg* cfg);
uint32_t RuxH264EncCfgGetSpatialFilter(const RuxH264EncCfg* cfg);

// Operating mode.
RuxH264OperatingMode* RuxH264OperatingModeConstructDefault(RuxH264OperatingMode* mode);
void RuxH264OperatingModeAssign(RuxH264OperatingMode* dst, const RuxH264OperatingMode* src);

// Background refresh, GD and subjective-improvement sub-records.
RuxH264BgRefreshCfg* RuxH264BgRefreshCfgConstructDefault(RuxH264BgRefreshCfg* bg);
RuxH264GdCfg* RuxH264GdCfgConstructDefault(RuxH264GdCfg* gd);
RuxH264SubjectiveCfg* RuxH264SubjectiveCfgConstruct(RuxH264SubjectiveCfg* rec, uint8_t enable,
                                                    uint32_t deltaQp, uint32_t threshold);

// Rate-control settings.
RuxH264RcCfg* RuxH264RcCfgConstructDefault(RuxH264RcCfg* rc, uint32_t qpLimit);
RuxH264RcCfg* RuxH264RcCfgConstructCopy(RuxH264RcCfg* rc, const RuxH264RcCfg* other);
void RuxH264RcCfgAssign(RuxH264RcCfg* dst, const RuxH264RcCfg* src);
// 2, nothing stored, when a QP exceeds qpLimit or minQp > maxQp; initQp may lie outside the range.
uint32_t RuxH264RcCfgSetQp(RuxH264RcCfg* rc, uint32_t initQp, uint32_t minQp, uint32_t maxQp);

// Quality layer.
RuxH264EncQLyrCfg* RuxH264EncQLyrCfgConstructDefault(RuxH264EncQLyrCfg* qlyr);
RuxH264EncQLyrCfg* RuxH264EncQLyrCfgAssign(RuxH264EncQLyrCfg* dst, const RuxH264EncQLyrCfg* src);
uint32_t RuxH264EncQLyrCfgSetEntropyCodingMode(RuxH264EncQLyrCfg* qlyr, uint32_t mode);
uint32_t RuxH264EncQLyrCfgSetRcCfg(RuxH264EncQLyrCfg* qlyr, const RuxH264RcCfg* rc);
RuxH264RcCfg* RuxH264EncQLyrCfgGetRcCfg(RuxH264EncQLyrCfg* qlyr);

// Motion-estimation settings; the stand-alone sub-record defaults differ from those inside
// RuxH264EncMeCfg.
RuxH264MeSearchCfg* RuxH264MeSearchCfgConstructDefault(RuxH264MeSearchCfg* search);
RuxH264HmeCfg* RuxH264HmeCfgConstructDefault(RuxH264HmeCfg* hme);
RuxH264EncMeCfg* RuxH264EncMeCfgConstructDefault(RuxH264EncMeCfg* me);
void RuxH264EncMeCfgAssign(RuxH264EncMeCfg* dst, const RuxH264EncMeCfg* src);
uint32_t RuxH264MeSearchCfgSetMeMethod(RuxH264MeSearchCfg* search, uint32_t method);
uint32_t RuxH264MeSearchCfgSetMeAccuracy(RuxH264MeSearchCfg* search, uint32_t accuracy);
uint32_t RuxH264HmeCfgSetSparseLevel(RuxH264HmeCfg* hme, uint32_t x, uint32_t y);
uint32_t RuxH264HmeCfgSetNumLayers(RuxH264HmeCfg* hme, uint32_t numLayers);

// Temporal layer.
RuxH264EncTLyrCfg* RuxH264EncTLyrCfgConstructDefault(RuxH264EncTLyrCfg* tlyr);
void RuxH264EncTLyrCfgAssign(RuxH264EncTLyrCfg* dst, const RuxH264EncTLyrCfg* src);
uint32_t RuxH264EncTLyrCfgSetIntraSkipMode(RuxH264EncTLyrCfg* tlyr, uint32_t mode);
// 0 when every bound of the header's list holds, else 1.
uint32_t RuxH264EncTLyrCfgCheck(const RuxH264EncTLyrCfg* tlyr);

// Spatial layer.
RuxH264EncSLyrCfg* RuxH264EncSLyrCfgConstructDefault(RuxH264EncSLyrCfg* slyr);
RuxH264EncSLyrCfg* RuxH264EncSLyrCfgConstruct(RuxH264EncSLyrCfg* slyr, uint32_t n);
void RuxH264EncSLyrCfgDestruct(RuxH264EncSLyrCfg* slyr);
// Everything but width and height; null when either record is null.
RuxH264EncSLyrCfg* RuxH264EncSLyrCfgCopy(RuxH264EncSLyrCfg* dst, const RuxH264EncSLyrCfg* src);
// Only 1 is accepted.
uint32_t RuxH264EncSLyrCfgSetSMode(RuxH264EncSLyrCfg* slyr, uint32_t sMode);
uint32_t RuxH264EncSLyrCfgSetNumQLyr(RuxH264EncSLyrCfg* slyr, uint32_t numQLyr);
uint32_t RuxH264EncSLyrCfgSetTMode(RuxH264EncSLyrCfg* slyr, uint32_t tMode);
uint32_t RuxH264EncSLyrCfgSetTModeDefault(RuxH264EncSLyrCfg* slyr);
uint32_t RuxH264EncSLyrCfgSetTransform8x8(RuxH264EncSLyrCfg* slyr, uint32_t transform8x8);
// i above 1: 7; null qlyr: 1.
uint32_t RuxH264EncSLyrCfgSetQLyrCfg(RuxH264EncSLyrCfg* slyr, uint32_t i,
                                     const RuxH264EncQLyrCfg* qlyr);
RuxH264EncQLyrCfg* RuxH264EncSLyrCfgGetQLyrCfg(RuxH264EncSLyrCfg* slyr, uint32_t i);
RuxH264EncTLyrCfg* RuxH264EncSLyrCfgGetTLyrCfg(RuxH264EncSLyrCfg* slyr, uint32_t i);
uint32_t RuxH264EncSLyrCfgSetBitRateLimit(RuxH264EncSLyrCfg* slyr, uint32_t kbps);
// 1, 2, 3, 4 for tMode 1..4; 0 otherwise.
uint32_t RuxH264EncSLyrCfgGetNumTLyrs(const RuxH264EncSLyrCfg* slyr);
// 0 when every bound of the header's list holds for the layer and its four temporal layers.
uint32_t RuxH264EncSLyrCfgCheck(const RuxH264EncSLyrCfg* slyr);
