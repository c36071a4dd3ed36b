// The encoder's small setters and queries: each holds the encoder lock for its copy.

#include "RuxH264EncLayerSetup.h"
#include "RuxH264EncSyntax.h"
#include "RuxH264Encoder.h"
#include "RuxH264Status.h"

namespace
{
constexpr uint32_t kOk = RUX_H264_STATUS_Success;

template <typename F>
auto Layer(RuxH264Encoder* x, uint32_t k, F read) -> decltype(read(x->sqLyr[0]))
{
    RuxMutexGuard guard(&x->lock);
    if (k >= RUX_H264_MAX_SQ_LYRS || k >= x->numSQLyrs || !x->sqLyr[k])
        return 0;
    return read(x->sqLyr[k]);
}

// A temporal-layer setter: the indices, the value's bound, then the store under the lock.
template <typename F>
uint32_t SetTLyr(RuxH264Encoder* x, uint32_t s, uint32_t t, bool inRange, F store)
{
    if (!x)
        return RUX_H264_STATUS_InvalidCodec;
    if (s >= RUX_H264_MAX_SLYRS)
        return RUX_H264_STATUS_InvalidSpatialLayer;
    if (t >= RUX_H264_MAX_TLYRS)
        return RUX_H264_STATUS_InvalidTemporalLayer;
    if (!inRange)
        return RUX_H264_STATUS_InvalidValue;
    RuxMutexGuard guard(&x->lock);
    store(x->sLyrCfg[s].tLyr[t]);
    x->settingsChanged = 1;
    return kOk;
}
}  // namespace

uint32_t RuxH264EncoderGetSQLyrDependencyId(RuxH264Encoder* x, uint32_t k)
{
    return Layer(x, k, [](sqLyrData* l) { return uint32_t{l->dependency_id}; });
}

uint32_t RuxH264EncoderGetSQLyrQualityId(RuxH264Encoder* x, uint32_t k)
{
    return Layer(x, k, [](sqLyrData* l) { return uint32_t{l->quality_id}; });
}

uint32_t RuxH264EncoderGetSQLyrTemporalId(RuxH264Encoder* x, uint32_t k)
{
    return Layer(x, k, [](sqLyrData* l) { return uint32_t{l->temporal_id}; });
}

uint32_t RuxH264EncoderIsSQLyrIdr(RuxH264Encoder* x, uint32_t k)
{
    return Layer(x, k, [](sqLyrData* l) { return uint32_t{l->idr_flag}; });
}

uint32_t RuxH264EncoderGetSQLyrTl0PicIdx(RuxH264Encoder* x, uint32_t k)
{
    return Layer(x, k, [](sqLyrData* l) { return uint32_t{l->tl0Index}; });
}

uint32_t RuxH264EncoderGetSQLyrIdrPicId(RuxH264Encoder* x, uint32_t k)
{
    return Layer(x, k, [](sqLyrData* l) { return uint32_t{l->idr_pic_id}; });
}

uint32_t RuxH264EncoderGetSQLyrQp(RuxH264Encoder* x, uint32_t k)
{
    return Layer(x, k, [](sqLyrData* l) { return uint32_t{l->frameQp}; });
}

uint32_t RuxH264EncoderGetSQLyrBitRate(RuxH264Encoder* x, uint32_t s, uint32_t q)
{
    RuxMutexGuard guard(&x->lock);
    return s < RUX_H264_MAX_SLYRS && q < RUX_H264_MAX_QLYRS ? x->nextBitrate[s][q] : 0;
}

uint32_t RuxH264EncoderGetTemporalLayeringMode(RuxH264Encoder* x)
{
    RuxMutexGuard guard(&x->lock);
    return x->sLyrCfg[0].tMode;
}

// The slice-task queries take no lock: the owner's packetiser asks them from its delivery
// callback, on a task's thread, while the picture entry holds the encoder lock.
uint32_t RuxH264EncoderGetNumSliceThreads(RuxH264Encoder* x)
{
    // A packetiser counts the tasks' last slices against this to close a layer picture: a left-out
    // layer has only task 0's one slice, and waiting for the others left it open for good.
    return x->slicesInUse;
}

uint32_t RuxH264EncoderIsSliceThreadDone(RuxH264Encoder* x, uint32_t i)
{
    return i < x->numSlices ? x->tasks[i].rangeFinished.load() : 0;
}

uint32_t RuxH264EncoderGetSliceThreadSLyr(RuxH264Encoder* x, uint32_t i)
{
    return i < x->numSlices ? x->tasks[i].layerIndex.load() : 0;
}

uint32_t RuxH264EncoderSetPreProcessing(RuxH264Encoder* x, uint8_t on)
{
    RuxMutexGuard guard(&x->lock);
    x->cfg.preprocessing.enabled = on;
    x->settingsChanged = 1;
    return kOk;
}

void RuxH264EncoderSetOverheadCallback(RuxH264Encoder* x, RuxH264EncPacketOverheadCallback callback)
{
    RuxMutexGuard guard(&x->lock);
    x->packetOverheadCallback = callback;
}

uint32_t RuxH264EncoderSetPacketOverhead(RuxH264Encoder* x, uint32_t k, uint32_t t, uint32_t bits)
{
    if (k >= RUX_H264_MAX_SQ_LYRS)
        return RUX_H264_STATUS_InvalidSpatialLayer;
    if (t >= RUX_H264_MAX_TLYRS)
        return RUX_H264_STATUS_InvalidTemporalLayer;
    RuxMutexGuard guard(&x->lock);
    x->packetOverhead[k][t] = bits;
    x->settingsChanged = 1;
    return kOk;
}

uint32_t RuxH264EncoderGetPrefixNal(RuxH264Encoder* x, RuxDataBuffer* buffer)
{
    if (!x)
        return RUX_H264_STATUS_InvalidCodec;
    RuxMutexGuard guard(&x->lock);
    return RuxH264EncoderGetPrefixNal_(x, buffer);
}

uint32_t RuxH264EncoderGetPrefixNal_(RuxH264Encoder* x, RuxDataBuffer* buffer)
{
    if (!x->sqLyr[0])
        return RUX_H264_STATUS_GeneralError;
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, buffer->data, RuxDataBufferGetCapacity(buffer));
    const uint32_t bits = RuxPutPrefixNalUnitRbsp(&bs, x->sqLyr[0], x->cfg.startCodes != 0);
    if (bs.marks & RUX_BITSTREAM_OVERFLOW)
        return RUX_H264_STATUS_BufferTooSmall;
    buffer->length = (bits + 7) / 8;
    return kOk;
}

uint32_t RuxH264EncoderSetTLyrDeltaQp(RuxH264Encoder* x, uint32_t s, uint32_t t, uint32_t v)
{
    return SetTLyr(x, s, t, true, [v](RuxH264EncTLyrCfg& c) { c.deltaQp = v; });
}

uint32_t RuxH264EncoderSetTLyrIntraSkipMode(RuxH264Encoder* x, uint32_t s, uint32_t t, uint32_t v)
{
    return SetTLyr(x, s, t, v <= RUX_H264_MAX_INTRA_SKIP_MODE,
                   [v](RuxH264EncTLyrCfg& c) { c.intraSkipMode = v; });
}

uint32_t RuxH264EncoderSetTLyrIntraCodingMode(RuxH264Encoder* x, uint32_t s, uint32_t t, uint32_t v)
{
    return SetTLyr(x, s, t, true, [v](RuxH264EncTLyrCfg& c) { c.intraCodingMode = v; });
}

uint32_t RuxH264EncoderSetTLyrMeMethod(RuxH264Encoder* x, uint32_t s, uint32_t t, uint32_t v)
{
    return SetTLyr(x, s, t, v <= RUX_H264_MAX_ME_METHOD,
                   [v](RuxH264EncTLyrCfg& c) { c.me.search.meMethod = v; });
}

uint32_t RuxH264EncoderSetTLyrMeAccuracy(RuxH264Encoder* x, uint32_t s, uint32_t t, uint32_t v)
{
    return SetTLyr(x, s, t, v <= RUX_H264_MAX_ME_ACCURACY,
                   [v](RuxH264EncTLyrCfg& c) { c.me.search.meAccuracy = v; });
}

uint32_t RuxH264EncoderSetTLyrSearchRange(RuxH264Encoder* x, uint32_t s, uint32_t t,
                                          uint32_t rangeX, uint32_t rangeY)
{
    return SetTLyr(x, s, t, true,
                   [rangeX, rangeY](RuxH264EncTLyrCfg& c)
                   {
                       c.me.search.searchRangeX = rangeX;
                       c.me.search.searchRangeY = rangeY;
                   });
}

uint32_t RuxH264EncoderSetTLyrNonSqBlockMode(RuxH264Encoder* x, uint32_t s, uint32_t t, uint32_t v)
{
    return SetTLyr(x, s, t, true, [v](RuxH264EncTLyrCfg& c) { c.me.search.nonSqBlockMode = v; });
}

uint32_t RuxH264EncoderSetTLyrMe4x4(RuxH264Encoder* x, uint32_t s, uint32_t t, uint8_t v)
{
    return SetTLyr(x, s, t, true, [v](RuxH264EncTLyrCfg& c) { c.me.me4x4 = v; });
}

uint32_t RuxH264EncoderSetTLyrMeEarlyExit(RuxH264Encoder* x, uint32_t s, uint32_t t, uint8_t v)
{
    return SetTLyr(x, s, t, true, [v](RuxH264EncTLyrCfg& c) { c.me.search.meEarlyExit = v; });
}

uint32_t RuxH264EncoderSetTLyrEarlySkip(RuxH264Encoder* x, uint32_t s, uint32_t t, uint8_t v)
{
    return SetTLyr(x, s, t, true, [v](RuxH264EncTLyrCfg& c) { c.me.search.earlySkip = v; });
}

uint32_t RuxH264EncoderSetTLyrSearchStatic(RuxH264Encoder* x, uint32_t s, uint32_t t, uint8_t v)
{
    return SetTLyr(x, s, t, true, [v](RuxH264EncTLyrCfg& c) { c.me.search.searchStatic = v; });
}

uint32_t RuxH264EncoderSetTLyrCoeffCostRule(RuxH264Encoder* x, uint32_t s, uint32_t t, uint8_t v)
{
    return SetTLyr(x, s, t, true, [v](RuxH264EncTLyrCfg& c) { c.me.search.coeffCostRule = v; });
}

namespace
{
// A temporal-layer getter. The indices reach into fixed arrays, so beyond them the answer is 0.
template <typename F>
uint32_t GetTLyr(RuxH264Encoder* x, uint32_t s, uint32_t t, F read)
{
    RuxMutexGuard guard(&x->lock);
    if (s >= RUX_H264_MAX_SLYRS || t >= RUX_H264_MAX_TLYRS)
        return 0;
    return read(x->sLyrCfg[s].tLyr[t]);
}

template <typename F>
uint32_t GetQLyr(RuxH264Encoder* x, uint32_t s, uint32_t q, F read)
{
    RuxMutexGuard guard(&x->lock);
    if (s >= RUX_H264_MAX_SLYRS || q >= RUX_H264_MAX_QLYRS)
        return 0;
    return read(x->sLyrCfg[s].qLyr[q]);
}

template <typename F>
auto GetCfg(RuxH264Encoder* x, F read) -> decltype(read(x->cfg))
{
    RuxMutexGuard guard(&x->lock);
    return read(x->cfg);
}

// Stores through the record's own setter; the dump is due only when the value changed.
template <typename Get, typename Set>
uint32_t SetWhenDifferent(RuxH264Encoder* x, Get get, Set set)
{
    RuxMutexGuard guard(&x->lock);
    const auto before = get(x->cfg);
    const uint32_t status = set(&x->cfg);
    if (status == kOk && get(x->cfg) != before)
        x->settingsChanged = 1;
    return status;
}

template <typename Set>
uint32_t SetPreProcessing(RuxH264Encoder* x, Set set)
{
    RuxMutexGuard guard(&x->lock);
    const int32_t status = set(&x->cfg.preprocessing);
    if (status != 0)
        return RUX_H264_STATUS_InvalidValue;
    x->settingsChanged = 1;
    return kOk;
}
}  // namespace

uint32_t RuxH264EncoderGetTLyrDeltaQp(RuxH264Encoder* x, uint32_t s, uint32_t t)
{
    return GetTLyr(x, s, t, [](const RuxH264EncTLyrCfg& c) { return c.deltaQp; });
}

uint32_t RuxH264EncoderGetTLyrIntraSkipMode(RuxH264Encoder* x, uint32_t s, uint32_t t)
{
    return GetTLyr(x, s, t, [](const RuxH264EncTLyrCfg& c) { return c.intraSkipMode; });
}

uint32_t RuxH264EncoderGetTLyrIntraCodingMode(RuxH264Encoder* x, uint32_t s, uint32_t t)
{
    return GetTLyr(x, s, t, [](const RuxH264EncTLyrCfg& c) { return c.intraCodingMode; });
}

uint32_t RuxH264EncoderGetTLyrMeMethod(RuxH264Encoder* x, uint32_t s, uint32_t t)
{
    return GetTLyr(x, s, t, [](const RuxH264EncTLyrCfg& c) { return c.me.search.meMethod; });
}

uint32_t RuxH264EncoderGetTLyrMeAccuracy(RuxH264Encoder* x, uint32_t s, uint32_t t)
{
    return GetTLyr(x, s, t, [](const RuxH264EncTLyrCfg& c) { return c.me.search.meAccuracy; });
}

void RuxH264EncoderGetTLyrSearchRange(RuxH264Encoder* x, uint32_t s, uint32_t t, uint32_t* rangeX,
                                      uint32_t* rangeY)
{
    *rangeX = GetTLyr(x, s, t, [](const RuxH264EncTLyrCfg& c) { return c.me.search.searchRangeX; });
    *rangeY = GetTLyr(x, s, t, [](const RuxH264EncTLyrCfg& c) { return c.me.search.searchRangeY; });
}

uint32_t RuxH264EncoderGetTLyrMeEarlyExit(RuxH264Encoder* x, uint32_t s, uint32_t t)
{
    return GetTLyr(x, s, t,
                   [](const RuxH264EncTLyrCfg& c) { return uint32_t{c.me.search.meEarlyExit}; });
}

uint32_t RuxH264EncoderGetTLyrEarlySkip(RuxH264Encoder* x, uint32_t s, uint32_t t)
{
    return GetTLyr(x, s, t,
                   [](const RuxH264EncTLyrCfg& c) { return uint32_t{c.me.search.earlySkip}; });
}

uint32_t RuxH264EncoderGetTLyrSearchStatic(RuxH264Encoder* x, uint32_t s, uint32_t t)
{
    return GetTLyr(x, s, t,
                   [](const RuxH264EncTLyrCfg& c) { return uint32_t{c.me.search.searchStatic}; });
}

uint32_t RuxH264EncoderGetTLyrCoeffCostRule(RuxH264Encoder* x, uint32_t s, uint32_t t)
{
    return GetTLyr(x, s, t,
                   [](const RuxH264EncTLyrCfg& c) { return uint32_t{c.me.search.coeffCostRule}; });
}

uint32_t RuxH264EncoderGetTLyrNonSqBlockMode(RuxH264Encoder* x, uint32_t s, uint32_t t)
{
    return GetTLyr(x, s, t, [](const RuxH264EncTLyrCfg& c) { return c.me.search.nonSqBlockMode; });
}

uint32_t RuxH264EncoderGetTLyrMe4x4(RuxH264Encoder* x, uint32_t s, uint32_t t)
{
    return GetTLyr(x, s, t, [](const RuxH264EncTLyrCfg& c) { return uint32_t{c.me.me4x4}; });
}

uint32_t RuxH264EncoderGetMinQp(RuxH264Encoder* x, uint32_t s, uint32_t q)
{
    return GetQLyr(x, s, q, [](const RuxH264EncQLyrCfg& c) { return c.rc.minQp; });
}

uint32_t RuxH264EncoderGetMaxQp(RuxH264Encoder* x, uint32_t s, uint32_t q)
{
    return GetQLyr(x, s, q, [](const RuxH264EncQLyrCfg& c) { return c.rc.maxQp; });
}

uint32_t RuxH264EncoderGetComputeAdaptation(RuxH264Encoder* x)
{
    return GetCfg(x, [](const RuxH264EncCfg& c) { return c.computeAdaptation; });
}

uint8_t RuxH264EncoderGetGdEnable(RuxH264Encoder* x)
{
    return GetCfg(x, [](const RuxH264EncCfg& c) { return c.gd.enable; });
}

uint32_t RuxH264EncoderGetBgRefreshMinQp(RuxH264Encoder* x)
{
    return GetCfg(x, [](const RuxH264EncCfg& c) { return c.backgroundRefresh.minQp; });
}

uint32_t RuxH264EncoderGetBgRefreshQpStep(RuxH264Encoder* x)
{
    return GetCfg(x, [](const RuxH264EncCfg& c) { return c.backgroundRefresh.qpStep; });
}

uint8_t RuxH264EncoderGetPreProcessing(RuxH264Encoder* x)
{
    return GetCfg(x, [](const RuxH264EncCfg& c) { return c.preprocessing.enabled; });
}

uint8_t RuxH264EncoderGetMultipleReferenceFrames(RuxH264Encoder* x)
{
    return GetCfg(x, [](const RuxH264EncCfg& c) { return c.multipleReferenceFrames; });
}

uint8_t RuxH264EncoderGetOneBitIdrPicId(RuxH264Encoder* x)
{
    return GetCfg(x, [](const RuxH264EncCfg& c) { return c.oneBitIdrPicId; });
}

uint8_t RuxH264EncoderGetStartCodes(RuxH264Encoder* x)
{
    return GetCfg(x, [](const RuxH264EncCfg& c) { return c.startCodes; });
}

uint8_t RuxH264EncoderGetMarkAllFramesAsReference(RuxH264Encoder* x)
{
    return GetCfg(x, [](const RuxH264EncCfg& c) { return c.markAllFramesAsReference; });
}

uint32_t RuxH264EncoderGetPpsMode(RuxH264Encoder* x)
{
    return GetCfg(x, [](const RuxH264EncCfg& c) { return c.ppsMode; });
}

uint8_t RuxH264EncoderGetWindowSharing(RuxH264Encoder* x)
{
    return GetCfg(x, [](const RuxH264EncCfg& c) { return c.windowSharing; });
}

uint32_t RuxH264EncoderGetBitRate(RuxH264Encoder* x)
{
    RuxMutexGuard guard(&x->lock);
    return x->totalBitrate;
}

uint32_t RuxH264EncoderGetComplexityLevel(RuxH264Encoder* x)
{
    return GetCfg(x, [](const RuxH264EncCfg& c) { return c.complexityLevel; });
}

uint32_t RuxH264EncoderGetSlicesInUse(RuxH264Encoder* x)
{
    RuxMutexGuard guard(&x->lock);
    return x->slicesInUse;
}

void RuxH264EncoderGetResolution(RuxH264Encoder* x, uint32_t* width, uint32_t* height)
{
    RuxMutexGuard guard(&x->lock);
    *width = x->cfg.width;
    *height = x->cfg.height;
}

const RuxH264EncImageProcessCfg* RuxH264EncoderGetPreProcessingCfg(RuxH264Encoder* x)
{
    return &x->cfg.preprocessing;
}

uint32_t RuxH264EncoderGetIntraRefreshPeriod(RuxH264Encoder* x)
{
    RuxMutexGuard guard(&x->lock);
    return x->intraRefreshPeriod;
}

void RuxH264EncoderGetIntraRefresh(RuxH264Encoder* x, uint32_t* period, uint8_t* on)
{
    RuxMutexGuard guard(&x->lock);
    *period = x->intraRefreshPeriod;
    *on = x->intraRefreshOn;
}

uint32_t RuxH264EncoderSetGdEnable(RuxH264Encoder* x, uint8_t on)
{
    return SetWhenDifferent(
        x, [](const RuxH264EncCfg& c) { return c.gd.enable; },
        [on](RuxH264EncCfg* c)
        {
            c->gd.enable = on;
            return kOk;
        });
}

uint32_t RuxH264EncoderSetBgRefreshMinQp(RuxH264Encoder* x, uint32_t minQp)
{
    return SetWhenDifferent(
        x, [](const RuxH264EncCfg& c) { return c.backgroundRefresh.minQp; },
        [minQp](RuxH264EncCfg* c) { return RuxH264EncCfgSetBgRefreshMinQp(c, minQp); });
}

uint32_t RuxH264EncoderSetBgRefreshQpStep(RuxH264Encoder* x, uint32_t qpStep)
{
    return SetWhenDifferent(
        x, [](const RuxH264EncCfg& c) { return c.backgroundRefresh.qpStep; },
        [qpStep](RuxH264EncCfg* c) { return RuxH264EncCfgSetBgRefreshQpStep(c, qpStep); });
}

uint32_t RuxH264EncoderSetMultipleReferenceFrames(RuxH264Encoder* x, uint8_t on)
{
    RuxMutexGuard guard(&x->lock);
    x->cfg.multipleReferenceFrames = on;
    x->settingsChanged = 1;
    return kOk;
}

uint32_t RuxH264EncoderSetComputeAdaptation(RuxH264Encoder* x, uint32_t on)
{
    RuxMutexGuard guard(&x->lock);
    x->cfg.computeAdaptation = on;
    return kOk;
}

void RuxH264EncoderSetResetTl0AtIdr(RuxH264Encoder* x, uint8_t on)
{
    RuxMutexGuard guard(&x->lock);
    x->resetTl0AtIdr = on;
}

uint32_t RuxH264EncoderSetPreProcessingLimits(RuxH264Encoder* x, uint16_t first, uint16_t second)
{
    return SetPreProcessing(x, [=](RuxH264EncImageProcessCfg* p)
                            { return RuxH264EncImageProcessCfgSetLimits(p, first, second); });
}

uint32_t RuxH264EncoderSetPreProcessingThresholds(RuxH264Encoder* x, uint8_t first, uint8_t second)
{
    return SetPreProcessing(x, [=](RuxH264EncImageProcessCfg* p)
                            { return RuxH264EncImageProcessCfgSetThresholds(p, first, second); });
}

uint32_t RuxH264EncoderSetPreProcessingBlockLimit(RuxH264Encoder* x, uint32_t blockLimit,
                                                  uint8_t flagA, uint8_t flagB, uint8_t flagC)
{
    return SetPreProcessing(
        x, [=](RuxH264EncImageProcessCfg* p)
        { return RuxH264EncImageProcessCfgSetBlockLimit(p, blockLimit, flagA, flagB, flagC); });
}

namespace
{
uint32_t SetSpatialLevel(RuxH264Encoder* x, uint32_t k, uint32_t level, bool highest)
{
    RuxMutexGuard guard(&x->lock);
    if (level > 2 || k >= x->numSQLyrs)
        return RUX_H264_STATUS_InvalidValue;
    // The checks above leave nothing for the record's own setters to refuse.
    return highest ? RuxGdSetHighestSpatialLevel(x->gd, k, level)
                   : RuxGdSetLowestSpatialLevel(x->gd, k, level);
}
}  // namespace

uint32_t RuxH264EncoderSetGdLowestSpatialLevel_(RuxH264Encoder* x, uint32_t k, uint32_t level)
{
    return SetSpatialLevel(x, k, level, false);
}

uint32_t RuxH264EncoderSetGdHighestSpatialLevel_(RuxH264Encoder* x, uint32_t k, uint32_t level)
{
    return SetSpatialLevel(x, k, level, true);
}

void RuxH264EncoderSetGdCallback(RuxH264Encoder* x, RuxH264EncGdCallback callback, void* userData)
{
    RuxMutexGuard guard(&x->lock);
    x->gd->callback = callback;
    x->gd->userData = userData;
}

uint32_t RuxH264EncoderSetLayerBitRate(RuxH264Encoder* x, uint32_t s, uint32_t q, uint32_t kbps)
{
    if (s >= RUX_H264_MAX_SLYRS)
        return RUX_H264_STATUS_InvalidSpatialLayer;
    if (q >= RUX_H264_MAX_QLYRS)
        return RUX_H264_STATUS_InvalidQualityLayer;
    if (kbps == 0)
        return RUX_H264_STATUS_InvalidValue;
    RuxMutexGuard guard(&x->lock);
    x->nextBitrate[s][q] = kbps;
    return kOk;
}

uint32_t RuxH264EncoderSetIntraRefresh(RuxH264Encoder* x, uint8_t on)
{
    RuxMutexGuard guard(&x->lock);
    if (!x->layersReady)
        return 0;
    sqLyrData* base = x->sqLyr[0];
    x->intraRefreshPeriod = RuxH264AdjustIntraRefreshCycle(base->numMbs, on ? 50 : 0);
    base->intraRefreshPeriod = x->intraRefreshPeriod;
    x->intraRefreshOn = on;
    return x->intraRefreshPeriod;
}

uint32_t RuxH264EncoderSetThinTopLayer(RuxH264Encoder* x, uint32_t on)
{
    RuxMutexGuard guard(&x->lock);
    if (!x->layersReady || x->numSQLyrs == 0)
        return RUX_H264_STATUS_InvalidValue;
    if (RuxGdSetHighestSpatialLevel(x->gd, x->numSQLyrs - 1, on != 0 ? 1 : 0) != kOk)
        return RUX_H264_STATUS_InvalidValue;
    x->cfg.thinTopLayer = on;
    return kOk;
}

uint32_t RuxH264EncoderGetThinTopLayer(RuxH264Encoder* x)
{
    RuxMutexGuard guard(&x->lock);
    return x->cfg.thinTopLayer;
}

uint32_t RuxH264EncoderGetNumThreads(RuxH264Encoder* x)
{
    RuxMutexGuard guard(&x->lock);
    return x->cfg.numThreads;
}

void RuxH264EncoderGetEncCfg(RuxH264Encoder* x, RuxH264EncCfg* out)
{
    RuxMutexGuard guard(&x->lock);
    RuxH264EncCfgAssign(out, &x->cfg);
}

void RuxH264EncoderGetSLyrCfgs(RuxH264Encoder* x, RuxH264EncSLyrCfg* const* array)
{
    RuxMutexGuard guard(&x->lock);
    for (uint32_t s = 0; s < x->numSLyrs && s < RUX_H264_MAX_SLYRS && array[s]; ++s)
        *array[s] = x->sLyrCfg[s];
}

uint32_t RuxH264EncoderSetAtbaMaxR0(RuxH264Encoder* x, uint32_t k, uint32_t percent)
{
    RuxMutexGuard guard(&x->lock);
    // A layer that is not built has no rate control to bound.
    if (k >= RUX_H264_MAX_SQ_LYRS || k >= x->numSQLyrs || !x->rc[k])
        return RUX_H264_STATUS_InvalidSpatialQualityLayer;
    return RuxRCSetAtbaMaxR0_(x->rc[k], percent);
}
