/*
 * Fills the encoder's configuration records with defaults, copies them, and changes single fields
 * through setters that answer a status. The records nest: the encoder record holds the
 * preprocessing, background refresh, gd and operating mode parts, and a spatial layer record holds
 * arrays of quality and temporal layer records, which hold rate control and motion search
 * settings. Outer constructors run the inner ones first and then override some of their values, so
 * that order matters. Setters that refuse a value mostly leave the record as it was, and the two
 * Check functions at the layer level test limits again over a finished record.
 */
#include "RuxH264EncCfg.h"

#include "RuxAssert.h"
#include "RuxH264Status.h"

namespace
{
constexpr uint32_t kOk = RUX_H264_STATUS_Success;
constexpr uint32_t kInvalid = RUX_H264_STATUS_InvalidValue;
// Also the answer for refused values in RuxH264RcCfgSetQp and for a zero aspect ratio term, so it
// does not prove that a pointer was null.
constexpr uint32_t kNull = RUX_H264_STATUS_GeneralError;

using GdThresholds = uint32_t (RuxH264GdCfg::*)[RUX_H264_MAX_TLYRS];

// Shared body of the threshold setters: the member pointer selects which per-temporal-id array of
// cfg->gd is written. The id is tested before it is used as an index; qp is stored as given.
uint32_t SetGdThreshold(RuxH264EncCfg* cfg, GdThresholds array, uint32_t tLyr, uint32_t qp)
{
    if (!cfg)
        return kNull;
    if (tLyr >= RUX_H264_MAX_TLYRS)
        return kInvalid;
    (cfg->gd.*array)[tLyr] = qp;
    return kOk;
}

// Per temporal id: intraSkipMode, intraCodingMode, meAccuracy, search range, HME bottom range.
struct TLyrDefaults
{
    uint32_t intraSkipMode;
    uint32_t intraCodingMode;
    uint32_t meAccuracy;
    uint32_t searchRange;
    uint32_t bottomRange;
};
// Row t belongs to temporal id t. If RUX_H264_MAX_TLYRS grows, rows not listed here are
// zero-filled, which would give those layers a search range of 0.
constexpr TLyrDefaults kTLyrDefaults[RUX_H264_MAX_TLYRS] = {
    {1, 1, 2, 16, 4}, {1, 1, 2, 16, 4}, {2, 1, 2, 8, 4}, {2, 1, 1, 8, 4}};
}  // namespace

RuxH264BgRefreshCfg* RuxH264BgRefreshCfgConstructDefault(RuxH264BgRefreshCfg* bg)
{
    bg->qpStep = 1;
    bg->minQp = 25;
    bg->enable = 1;
    return bg;
}

// Leaves enable at 0; RuxH264EncCfgConstructDefault switches it on for its own copy. The two local
// tables need an entry for every temporal id, because the loop runs to RUX_H264_MAX_TLYRS.
RuxH264GdCfg* RuxH264GdCfgConstructDefault(RuxH264GdCfg* gd)
{
    static constexpr uint32_t kDegrade[] = {37, 37, 39, 40};
    static constexpr uint32_t kFastDegrade[] = {44, 44, 46, 48};
    gd->enable = 0;
    gd->qpFromMaxQp = 0;
    gd->frameRatePreference = 0;
    gd->lowestTemporalLevel = 3;
    for (uint32_t t = 0; t < RUX_H264_MAX_TLYRS; ++t)
    {
        gd->degradeQp[t] = kDegrade[t];
        gd->fastDegradeQp[t] = kFastDegrade[t];
        gd->upgradeQp[t] = 30;
    }
    return gd;
}

RuxH264OperatingMode* RuxH264OperatingModeConstructDefault(RuxH264OperatingMode* mode)
{
    mode->complexity = mode->rate = mode->scalability = 1;
    return mode;
}

void RuxH264OperatingModeAssign(RuxH264OperatingMode* dst, const RuxH264OperatingMode* src)
{
    if (dst != src)
        *dst = *src;
}

// Writes into storage the caller provides and answers the same pointer. The defaults are 352x288,
// one thread and a 1:1 sample aspect ratio.
RuxH264EncCfg* RuxH264EncCfgConstructDefault(RuxH264EncCfg* cfg)
{
    cfg->numThreads = 1;
    cfg->width = 352;
    cfg->height = 288;
    cfg->windowSharing = 0;
    cfg->ppsMode = 0;
    cfg->markAllFramesAsReference = 0;
    cfg->startCodes = 0;
    cfg->oneBitIdrPicId = 0;
    cfg->multipleReferenceFrames = 0;
    RuxH264EncImageProcessCfgConstructDefault(&cfg->preprocessing);
    RuxH264BgRefreshCfgConstructDefault(&cfg->backgroundRefresh);
    cfg->packetAggregation = 1;
    cfg->avcFilterIdc3 = 0;
    cfg->topMbWidth = 0;
    cfg->topMbHeight = 0;
    cfg->complexityLevel = 1;
    cfg->computeAdaptation = 0;
    cfg->computeCounter = 4;
    cfg->computeLevel = 0;
    cfg->codecVersion = 2;
    cfg->reconstructAll = 0;
    cfg->sarWidth = 1;
    cfg->sarHeight = 1;
    cfg->thinTopLayer = 0;
    for (uint8_t& bound : cfg->preprocessingBounds) bound = 0;
    RuxH264GdCfgConstructDefault(&cfg->gd);
    // Must follow the gd constructor, which sets enable to 0.
    cfg->gd.enable = 1;
    RuxH264OperatingModeConstructDefault(&cfg->operatingMode);
    RuxH264EncCfgSetSpatialFilterDefault(cfg);
    return cfg;
}

// A thread count outside 1..RUX_H264_MAX_THREADS answers null before anything is written, so the
// record is then not constructed. A zero width or height does not fail here: the status of
// RuxH264EncCfgSetResolution is dropped and the dimension becomes 16.
RuxH264EncCfg* RuxH264EncCfgConstruct(RuxH264EncCfg* cfg, uint32_t numThreads, uint32_t width,
                                      uint32_t height)
{
    if (numThreads < 1 || numThreads > RUX_H264_MAX_THREADS)
        return nullptr;
    RuxH264EncCfgConstructDefault(cfg);
    cfg->numThreads = numThreads;
    RuxH264EncCfgSetResolution(cfg, width, height);
    return cfg;
}

void RuxH264EncCfgDestruct(RuxH264EncCfg* cfg)
{
    RuxH264EncImageProcessCfgDestruct(&cfg->preprocessing);
}

// Assigning a record to itself does nothing. The preprocessing part has its own construct, assign
// and destruct functions, so after the plain copy it also goes through its own assign.
void RuxH264EncCfgAssign(RuxH264EncCfg* dst, const RuxH264EncCfg* src)
{
    if (dst == src)
        return;
    *dst = *src;
    RuxH264EncImageProcessCfgAssign(&dst->preprocessing, &src->preprocessing);
}

uint32_t RuxH264EncCfgSetNumThreads(RuxH264EncCfg* cfg, uint32_t numThreads)
{
    if (numThreads < 1 || numThreads > RUX_H264_MAX_THREADS)
        return kInvalid;
    cfg->numThreads = numThreads;
    return kOk;
}

// Unlike the other range-checked setters this one stores something even when it answers kInvalid:
// 0x720 is kept as 16x720. Callers that need the old size after a refusal must save it.
uint32_t RuxH264EncCfgSetResolution(RuxH264EncCfg* cfg, uint32_t width, uint32_t height)
{
    cfg->width = width ? width : 16;
    cfg->height = height ? height : 16;
    return (width && height) ? kOk : kInvalid;
}

uint32_t RuxH264EncCfgGetWidth(const RuxH264EncCfg* cfg)
{
    RUX_ASSERT(cfg);
    return cfg->width;
}

uint32_t RuxH264EncCfgGetHeight(const RuxH264EncCfg* cfg)
{
    RUX_ASSERT(cfg);
    return cfg->height;
}

// cfg must point to a record: the setters from here to RuxH264EncCfgSetBgRefreshEnable do not test
// it, whereas the gd setters answer kNull.
uint32_t RuxH264EncCfgSetWindowSharingMode(RuxH264EncCfg* cfg, uint8_t on)
{
    cfg->windowSharing = on;
    return kOk;
}

uint32_t RuxH264EncCfgSetPpsMode(RuxH264EncCfg* cfg, uint32_t ppsMode)
{
    cfg->ppsMode = ppsMode;
    return kOk;
}

uint32_t RuxH264EncCfgClearPpsMode(RuxH264EncCfg* cfg)
{
    cfg->ppsMode = 0;
    return kOk;
}

uint32_t RuxH264EncCfgSetMarkAllFramesAsReference(RuxH264EncCfg* cfg, uint8_t on)
{
    cfg->markAllFramesAsReference = on;
    return kOk;
}

uint32_t RuxH264EncCfgSetStartCodes(RuxH264EncCfg* cfg, uint8_t on)
{
    cfg->startCodes = on;
    return kOk;
}

uint32_t RuxH264EncCfgSetOneBitIdrPicId(RuxH264EncCfg* cfg, uint8_t on)
{
    cfg->oneBitIdrPicId = on;
    return kOk;
}

uint32_t RuxH264EncCfgSetMultipleReferenceFrames(RuxH264EncCfg* cfg, uint8_t on)
{
    cfg->multipleReferenceFrames = on;
    return kOk;
}

uint32_t RuxH264EncCfgSetComplexityLevel(RuxH264EncCfg* cfg, uint32_t level)
{
    cfg->complexityLevel = level;
    return kOk;
}

// Accepts 0..20; a larger step keeps the previous one.
uint32_t RuxH264EncCfgSetBgRefreshQpStep(RuxH264EncCfg* cfg, uint32_t step)
{
    if (step > 20)
        return kInvalid;
    cfg->backgroundRefresh.qpStep = step;
    return kOk;
}

// Accepts 0..50, so 51 is refused.
uint32_t RuxH264EncCfgSetBgRefreshMinQp(RuxH264EncCfg* cfg, uint32_t minQp)
{
    if (minQp > 50)
        return kInvalid;
    cfg->backgroundRefresh.minQp = minQp;
    return kOk;
}

uint32_t RuxH264EncCfgSetBgRefreshEnable(RuxH264EncCfg* cfg, uint8_t on)
{
    cfg->backgroundRefresh.enable = on;
    return kOk;
}

uint32_t RuxH264EncCfgSetGdEnable(RuxH264EncCfg* cfg, uint8_t on)
{
    if (!cfg)
        return kNull;
    cfg->gd.enable = on;
    return kOk;
}

uint32_t RuxH264EncCfgSetGdQpFromMaxQp(RuxH264EncCfg* cfg, uint8_t on)
{
    if (!cfg)
        return kNull;
    cfg->gd.qpFromMaxQp = on;
    return kOk;
}

uint32_t RuxH264EncCfgSetGdFrameRatePreference(RuxH264EncCfg* cfg, uint32_t preference)
{
    if (!cfg)
        return kNull;
    cfg->gd.frameRatePreference = preference;
    return kOk;
}

// Levels 0..3 match the four temporal ids the default tables describe; 3 is also the default.
uint32_t RuxH264EncCfgSetGdLowestTemporalLevel(RuxH264EncCfg* cfg, uint32_t level)
{
    if (!cfg)
        return kNull;
    if (level > 3)
        return kInvalid;
    cfg->gd.lowestTemporalLevel = level;
    return kOk;
}

uint32_t RuxH264EncCfgSetGdDegradeQp(RuxH264EncCfg* cfg, uint32_t tLyr, uint32_t qp)
{
    return SetGdThreshold(cfg, &RuxH264GdCfg::degradeQp, tLyr, qp);
}

uint32_t RuxH264EncCfgSetGdFastDegradeQp(RuxH264EncCfg* cfg, uint32_t tLyr, uint32_t qp)
{
    return SetGdThreshold(cfg, &RuxH264GdCfg::fastDegradeQp, tLyr, qp);
}

uint32_t RuxH264EncCfgSetGdUpgradeQp(RuxH264EncCfg* cfg, uint32_t tLyr, uint32_t qp)
{
    return SetGdThreshold(cfg, &RuxH264GdCfg::upgradeQp, tLyr, qp);
}

// The second family once answered 0 for everything, hiding a refused temporal id from the caller.
uint32_t RuxH264EncCfgSetDegradeQp(RuxH264EncCfg* cfg, uint32_t tLyr, uint32_t qp)
{
    // Writes the same array as RuxH264EncCfgSetGdDegradeQp, so whichever of the two is called last
    // decides the value. The fast degrade and upgrade pairs share their arrays in the same way.
    return SetGdThreshold(cfg, &RuxH264GdCfg::degradeQp, tLyr, qp);
}

uint32_t RuxH264EncCfgSetFastDegradeQp(RuxH264EncCfg* cfg, uint32_t tLyr, uint32_t qp)
{
    return SetGdThreshold(cfg, &RuxH264GdCfg::fastDegradeQp, tLyr, qp);
}

uint32_t RuxH264EncCfgSetUpgradeQp(RuxH264EncCfg* cfg, uint32_t tLyr, uint32_t qp)
{
    return SetGdThreshold(cfg, &RuxH264GdCfg::upgradeQp, tLyr, qp);
}

uint32_t RuxH264EncCfgSetPacketAggregation(RuxH264EncCfg* cfg, uint8_t on)
{
    if (!cfg)
        return kNull;
    cfg->packetAggregation = on;
    return kOk;
}

uint32_t RuxH264EncCfgSetAvcFilterIdc3(RuxH264EncCfg* cfg)
{
    if (!cfg)
        return kNull;
    cfg->avcFilterIdc3 = 1;
    return kOk;
}

uint32_t RuxH264EncCfgClearAvcFilterIdc3(RuxH264EncCfg* cfg)
{
    if (!cfg)
        return kNull;
    cfg->avcFilterIdc3 = 0;
    return kOk;
}

// The getters assert on a null cfg, as they have no status to answer with; the sample aspect ratio
// getter falls back to 1:1 instead.
uint8_t RuxH264EncCfgGetAvcFilterIdc3(const RuxH264EncCfg* cfg)
{
    RUX_ASSERT(cfg);
    return cfg->avcFilterIdc3;
}

uint32_t RuxH264EncCfgSetComputeAdaptation(RuxH264EncCfg* cfg, uint32_t on)
{
    if (!cfg)
        return kNull;
    cfg->computeAdaptation = on;
    return kOk;
}

uint32_t RuxH264EncCfgSetCodecVersion(RuxH264EncCfg* cfg, uint32_t version)
{
    if (!cfg)
        return kNull;
    cfg->codecVersion = version;
    return kOk;
}

uint32_t RuxH264EncCfgSetThinTopLayer(RuxH264EncCfg* cfg, uint32_t on)
{
    if (!cfg)
        return kNull;
    cfg->thinTopLayer = on;
    return kOk;
}

// Both terms must be non-zero, and neither is stored unless both are, so the ratio never mixes an
// old and a new term.
uint32_t RuxH264EncCfgSetSampleAspectRatio(RuxH264EncCfg* cfg, uint16_t sarWidth,
                                           uint16_t sarHeight)
{
    if (!cfg || !sarWidth || !sarHeight)
        return kNull;
    cfg->sarWidth = sarWidth;
    cfg->sarHeight = sarHeight;
    return kOk;
}

void RuxH264EncCfgGetSampleAspectRatio(const RuxH264EncCfg* cfg, uint16_t* sarWidth,
                                       uint16_t* sarHeight)
{
    *sarWidth = cfg ? cfg->sarWidth : 1;
    *sarHeight = cfg ? cfg->sarHeight : 1;
}

// The storage order differs from the parameter order: offset, gain, low limit, high limit. A call
// with limits 16 and 235, offset 2 and gain 3 stores 2, 3, 16, 235. Readers of the array must use
// the stored order.
uint32_t RuxH264EncCfgSetPreprocessingBounds(RuxH264EncCfg* cfg, uint8_t lowLimit,
                                             uint8_t highLimit, uint8_t offset, uint8_t gain)
{
    if (!cfg)
        return kNull;
    cfg->preprocessingBounds[0] = offset;
    cfg->preprocessingBounds[1] = gain;
    cfg->preprocessingBounds[2] = lowLimit;
    cfg->preprocessingBounds[3] = highLimit;
    return kOk;
}

// Four zeros are also what RuxH264EncCfgConstructDefault stores, so this returns the bounds to
// their default.
uint32_t RuxH264EncCfgClearPreprocessingBounds(RuxH264EncCfg* cfg)
{
    return RuxH264EncCfgSetPreprocessingBounds(cfg, 0, 0, 0, 0);
}

void RuxH264EncCfgSetSpatialFilter(RuxH264EncCfg* cfg, uint32_t level)
{
    RUX_ASSERT(cfg);
    cfg->spatialFilter = level;
}

void RuxH264EncCfgSetSpatialFilterDefault(RuxH264EncCfg* cfg)
{
    RuxH264EncCfgSetSpatialFilter(cfg, 1);
}

uint32_t RuxH264EncCfgGetSpatialFilter(const RuxH264EncCfg* cfg)
{
    RUX_ASSERT(cfg);
    return cfg->spatialFilter;
}

RuxH264SubjectiveCfg* RuxH264SubjectiveCfgConstruct(RuxH264SubjectiveCfg* rec, uint8_t enable,
                                                    uint32_t deltaQp, uint32_t threshold)
{
    rec->enable = enable;
    rec->deltaQp = deltaQp;
    rec->threshold = threshold;
    return rec;
}

// qpLimit is the ceiling that RuxH264RcCfgSetQp later tests against, so it has to be set here
// first. bitrateLimit starts at 0 and is filled for quality layer 0 by
// RuxH264EncSLyrCfgSetBitRateLimit.
RuxH264RcCfg* RuxH264RcCfgConstructDefault(RuxH264RcCfg* rc, uint32_t qpLimit)
{
    rc->rcMethod = 2;
    rc->initQp = 40;
    rc->minQp = 15;
    rc->maxQp = 37;
    rc->autoQpRange = 0;
    rc->atbaOn = 1;
    rc->tl0Share = 60;
    rc->spareShare = 60;
    rc->tl1Share = 20;
    rc->tl2Share = 10;
    rc->atbaMaxShare = 60;
    rc->weight = 0;
    rc->qpLimit = qpLimit;
    rc->bitrateLimit = 0;
    return rc;
}

RuxH264RcCfg* RuxH264RcCfgConstructCopy(RuxH264RcCfg* rc, const RuxH264RcCfg* other)
{
    *rc = *other;
    return rc;
}

void RuxH264RcCfgAssign(RuxH264RcCfg* dst, const RuxH264RcCfg* src)
{
    *dst = *src;
}

// All three values are tested before any is stored, so a refusal leaves the old set whole. With
// qpLimit 51, init 30, min 20, max 45 passes, while min 45, max 20 is refused. initQp is compared
// with the limit only, not with the min and max; the defaults themselves have 40 above a maximum
// of 37.
uint32_t RuxH264RcCfgSetQp(RuxH264RcCfg* rc, uint32_t initQp, uint32_t minQp, uint32_t maxQp)
{
    if (initQp > rc->qpLimit || minQp > rc->qpLimit || maxQp > rc->qpLimit || minQp > maxQp)
        return kNull;
    rc->initQp = initQp;
    rc->minQp = minQp;
    rc->maxQp = maxQp;
    return kOk;
}

RuxH264EncQLyrCfg* RuxH264EncQLyrCfgConstructDefault(RuxH264EncQLyrCfg* qlyr)
{
    qlyr->entropyCodingMode = 0;
    // 51 is the highest QP of 8-bit H.264 video.
    RuxH264RcCfgConstructDefault(&qlyr->rc, 51);
    RuxH264SubjectiveCfgConstruct(&qlyr->subjective, 1, 100, 16);
    qlyr->subjectiveImprovement2 = 1;
    return qlyr;
}

// Answers null when either pointer is null and leaves dst alone, so the result doubles as the
// success test.
RuxH264EncQLyrCfg* RuxH264EncQLyrCfgAssign(RuxH264EncQLyrCfg* dst, const RuxH264EncQLyrCfg* src)
{
    if (!dst || !src)
        return nullptr;
    *dst = *src;
    return dst;
}

uint32_t RuxH264EncQLyrCfgSetEntropyCodingMode(RuxH264EncQLyrCfg* qlyr, uint32_t mode)
{
    if (mode > 1)
        return kInvalid;
    qlyr->entropyCodingMode = mode;
    return kOk;
}

uint32_t RuxH264EncQLyrCfgSetRcCfg(RuxH264EncQLyrCfg* qlyr, const RuxH264RcCfg* rc)
{
    qlyr->rc = *rc;
    return kOk;
}

// Points into the layer record: writes through it take effect at once and skip the tests of
// RuxH264RcCfgSetQp, and it is valid only as long as qlyr is.
RuxH264RcCfg* RuxH264EncQLyrCfgGetRcCfg(RuxH264EncQLyrCfg* qlyr)
{
    return &qlyr->rc;
}

// Value-initialises the whole record first, so the members not named below, such as earlySkip,
// start from zero unless the type gives them another default.
RuxH264MeSearchCfg* RuxH264MeSearchCfgConstructDefault(RuxH264MeSearchCfg* search)
{
    *search = RuxH264MeSearchCfg{};
    search->meMethod = 1;
    search->meAccuracy = 2;
    search->searchRangeX = search->searchRangeY = 8;
    search->nonSqBlockMode = 1;
    return search;
}

RuxH264HmeCfg* RuxH264HmeCfgConstructDefault(RuxH264HmeCfg* hme)
{
    hme->sparseLevelX = hme->sparseLevelY = 1;
    hme->bottomRangeX = hme->bottomRangeY = 8;
    hme->numLayers = 2;
    return hme;
}

// The overrides must come after the inner constructors. A search record built alone has meMethod 1
// and an HME record alone has sparse levels of 1; inside this record all of these become 2.
RuxH264EncMeCfg* RuxH264EncMeCfgConstructDefault(RuxH264EncMeCfg* me)
{
    RuxH264MeSearchCfgConstructDefault(&me->search);
    me->search.meMethod = 2;
    me->search.earlySkip = 1;
    RuxH264HmeCfgConstructDefault(&me->hme);
    me->hme.sparseLevelX = me->hme.sparseLevelY = 2;
    me->refineInherited = 1;
    me->me4x4 = 0;
    return me;
}

void RuxH264EncMeCfgAssign(RuxH264EncMeCfg* dst, const RuxH264EncMeCfg* src)
{
    *dst = *src;
}

uint32_t RuxH264MeSearchCfgSetMeMethod(RuxH264MeSearchCfg* search, uint32_t method)
{
    if (method > RUX_H264_MAX_ME_METHOD)
        return kInvalid;
    search->meMethod = method;
    return kOk;
}

uint32_t RuxH264MeSearchCfgSetMeAccuracy(RuxH264MeSearchCfg* search, uint32_t accuracy)
{
    if (accuracy > RUX_H264_MAX_ME_ACCURACY)
        return kInvalid;
    search->meAccuracy = accuracy;
    return kOk;
}

// A sparse level of 0 would make the hierarchical grid walk step by nothing and never end.
uint32_t RuxH264HmeCfgSetSparseLevel(RuxH264HmeCfg* hme, uint32_t x, uint32_t y)
{
    if (!x || !y)
        return kInvalid;
    hme->sparseLevelX = x;
    hme->sparseLevelY = y;
    return kOk;
}

// Only the upper bound is tested, so 0 layers is accepted.
uint32_t RuxH264HmeCfgSetNumLayers(RuxH264HmeCfg* hme, uint32_t numLayers)
{
    if (numLayers > RUX_H264_MAX_HME_LAYERS)
        return kInvalid;
    hme->numLayers = numLayers;
    return kOk;
}

RuxH264EncTLyrCfg* RuxH264EncTLyrCfgConstructDefault(RuxH264EncTLyrCfg* tlyr)
{
    tlyr->deltaQp = 0;
    tlyr->intraSkipMode = 2;
    tlyr->intraCodingMode = 1;
    RuxH264EncMeCfgConstructDefault(&tlyr->me);
    return tlyr;
}

void RuxH264EncTLyrCfgAssign(RuxH264EncTLyrCfg* dst, const RuxH264EncTLyrCfg* src)
{
    *dst = *src;
}

// Above 4 the intra skip mode indexes past the threshold table.
uint32_t RuxH264EncTLyrCfgSetIntraSkipMode(RuxH264EncTLyrCfg* tlyr, uint32_t mode)
{
    if (mode > RUX_H264_MAX_INTRA_SKIP_MODE)
        return kInvalid;
    tlyr->intraSkipMode = mode;
    return kOk;
}

// Repeats the limits of the setters, because the fields can also be changed directly through the
// pointer from RuxH264EncSLyrCfgGetTLyrCfg. Search ranges, intraCodingMode and deltaQp are not
// looked at. A new limit in a setter belongs here too.
uint32_t RuxH264EncTLyrCfgCheck(const RuxH264EncTLyrCfg* tlyr)
{
    const RuxH264EncMeCfg& me = tlyr->me;
    const bool ok = tlyr->intraSkipMode <= RUX_H264_MAX_INTRA_SKIP_MODE &&
                    me.search.meMethod <= RUX_H264_MAX_ME_METHOD &&
                    me.search.meAccuracy <= RUX_H264_MAX_ME_ACCURACY &&
                    me.hme.numLayers <= RUX_H264_MAX_HME_LAYERS && me.hme.sparseLevelX != 0 &&
                    me.hme.sparseLevelY != 0;
    return ok ? kOk : kInvalid;
}

RuxH264EncSLyrCfg* RuxH264EncSLyrCfgConstructDefault(RuxH264EncSLyrCfg* slyr)
{
    if (!slyr)
        return nullptr;
    slyr->sMode = RUX_H264_SMODE_OneToTwo;
    slyr->numQLyr = 1;
    slyr->tMode = 4;
    slyr->transform8x8 = 0;
    // Every quality layer entry gets its defaults although numQLyr is 1, so raising the count
    // later exposes entries that are already filled.
    for (RuxH264EncQLyrCfg& qlyr : slyr->qLyr) RuxH264EncQLyrCfgConstructDefault(&qlyr);
    for (uint32_t t = 0; t < RUX_H264_MAX_TLYRS; ++t)
    {
        RuxH264EncTLyrCfg& tlyr = slyr->tLyr[t];
        const TLyrDefaults& d = kTLyrDefaults[t];
        // Has to run before the table values are applied, since it rewrites the whole temporal
        // layer. For id 3 it leaves accuracy 2 and a bottom range of 8, which the table then turns
        // into 1 and 4.
        RuxH264EncTLyrCfgConstructDefault(&tlyr);
        tlyr.intraSkipMode = d.intraSkipMode;
        tlyr.intraCodingMode = d.intraCodingMode;
        tlyr.me.search.meAccuracy = d.meAccuracy;
        tlyr.me.search.searchRangeX = tlyr.me.search.searchRangeY = d.searchRange;
        tlyr.me.hme.bottomRangeX = tlyr.me.hme.bottomRangeY = d.bottomRange;
    }
    slyr->width = 0;
    slyr->height = 0;
    slyr->staticMarking = 1;
    return slyr;
}

RuxH264EncSLyrCfg* RuxH264EncSLyrCfgConstruct(RuxH264EncSLyrCfg* slyr, uint32_t n)
{
    if (!RuxH264EncSLyrCfgConstructDefault(slyr))
        return nullptr;
    if (n == 1)
        slyr->sMode = RUX_H264_SMODE_OneToTwo;
    return slyr;
}

void RuxH264EncSLyrCfgDestruct(RuxH264EncSLyrCfg*) {}

// Copies all settings except the size: a 640x360 dst stays 640x360 when src is 1280x720. dst must
// therefore hold a valid width and height before the call, for instance from its constructor.
RuxH264EncSLyrCfg* RuxH264EncSLyrCfgCopy(RuxH264EncSLyrCfg* dst, const RuxH264EncSLyrCfg* src)
{
    if (!dst || !src)
        return nullptr;
    const uint32_t width = dst->width;
    const uint32_t height = dst->height;
    *dst = *src;
    dst->width = width;
    dst->height = height;
    return dst;
}

uint32_t RuxH264EncSLyrCfgSetSMode(RuxH264EncSLyrCfg* slyr, uint32_t sMode)
{
    if (sMode != RUX_H264_SMODE_OneToTwo)
        return kInvalid;
    slyr->sMode = sMode;
    return kOk;
}

// The cast to uint8_t loses nothing provided that RUX_H264_MAX_QLYRS stays below 256.
uint32_t RuxH264EncSLyrCfgSetNumQLyr(RuxH264EncSLyrCfg* slyr, uint32_t numQLyr)
{
    if (numQLyr > RUX_H264_MAX_QLYRS)
        return kInvalid;
    slyr->numQLyr = static_cast<uint8_t>(numQLyr);
    return kOk;
}

uint32_t RuxH264EncSLyrCfgSetTMode(RuxH264EncSLyrCfg* slyr, uint32_t tMode)
{
    if (tMode > 4)
        return kInvalid;
    slyr->tMode = tMode;
    return kOk;
}

uint32_t RuxH264EncSLyrCfgSetTModeDefault(RuxH264EncSLyrCfg* slyr)
{
    return RuxH264EncSLyrCfgSetTMode(slyr, 4);
}

// Above 3 macroblocks would be left unreconstructed by the base-layer coder.
uint32_t RuxH264EncSLyrCfgSetTransform8x8(RuxH264EncSLyrCfg* slyr, uint32_t transform8x8)
{
    if (transform8x8 > RUX_H264_MAX_TRANSFORM8X8)
        return kInvalid;
    slyr->transform8x8 = transform8x8;
    return kOk;
}

// The index is tested first and has a status of its own, so an index out of range together with a
// null qlyr answers RUX_H264_STATUS_InvalidQualityLayer rather than kInvalid.
uint32_t RuxH264EncSLyrCfgSetQLyrCfg(RuxH264EncSLyrCfg* slyr, uint32_t i,
                                     const RuxH264EncQLyrCfg* qlyr)
{
    if (i >= RUX_H264_MAX_QLYRS)
        return RUX_H264_STATUS_InvalidQualityLayer;
    if (!qlyr)
        return kInvalid;
    slyr->qLyr[i] = *qlyr;
    return kOk;
}

// i is used without a test and must be below RUX_H264_MAX_QLYRS. The pointer leads into slyr, so
// changes through it are changes to the layer itself.
RuxH264EncQLyrCfg* RuxH264EncSLyrCfgGetQLyrCfg(RuxH264EncSLyrCfg* slyr, uint32_t i)
{
    return &slyr->qLyr[i];
}

RuxH264EncTLyrCfg* RuxH264EncSLyrCfgGetTLyrCfg(RuxH264EncSLyrCfg* slyr, uint32_t i)
{
    return &slyr->tLyr[i];
}

// Writes quality layer 0 only; the limits of the other quality layers stay as they were.
uint32_t RuxH264EncSLyrCfgSetBitRateLimit(RuxH264EncSLyrCfg* slyr, uint32_t kbps)
{
    slyr->qLyr[0].rc.bitrateLimit = kbps;
    return kOk;
}

// tMode 1..4 is itself the number of temporal layers. RuxH264EncSLyrCfgSetTMode also accepts 0,
// for which the answer is 0, so callers must be ready for no layers.
uint32_t RuxH264EncSLyrCfgGetNumTLyrs(const RuxH264EncSLyrCfg* slyr)
{
    return (slyr->tMode >= 1 && slyr->tMode <= 4) ? slyr->tMode : 0;
}

// Walks the whole tLyr array, including layers that tMode leaves out: with tMode 2, a zero sparse
// level in tLyr[3] still answers kInvalid. The first failure ends the check, and the status does
// not tell which layer caused it.
uint32_t RuxH264EncSLyrCfgCheck(const RuxH264EncSLyrCfg* slyr)
{
    if (slyr->transform8x8 > RUX_H264_MAX_TRANSFORM8X8)
        return kInvalid;
    for (const RuxH264EncTLyrCfg& tlyr : slyr->tLyr)
        if (RuxH264EncTLyrCfgCheck(&tlyr) != kOk)
            return kInvalid;
    return kOk;
}
