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
    return x->numSlices;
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

namespace
{
uint32_t SetSpatialLevel(RuxH264Encoder* x, uint32_t k, uint32_t level, bool highest)
{
    RuxMutexGuard guard(&x->lock);
    if (level > 2 || k >= x->numSQLyrs)
        return RUX_H264_STATUS_InvalidValue;
    (highest ? x->gd->highestSpatialLevel : x->gd->lowestSpatialLevel)[k] = level;
    return kOk;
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
    x->gd->highestSpatialLevel[x->numSQLyrs - 1] = on != 0 ? 1 : 0;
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

uint32_t RuxRCSetAtbaMaxR0_(RuxRC* rc, uint32_t percent)
{
    if (percent > 80)
        return RUX_H264_STATUS_InvalidValue;
    rc->atbaMaxR0 = static_cast<uint32_t>((uint64_t{percent} << 20) / 100);
    return kOk;
}

uint32_t RuxH264EncoderSetAtbaMaxR0(RuxH264Encoder* x, uint32_t k, uint32_t percent)
{
    RuxMutexGuard guard(&x->lock);
    // A layer that is not built has no rate control to bound.
    if (k >= RUX_H264_MAX_SQ_LYRS || k >= x->numSQLyrs || !x->rc[k])
        return RUX_H264_STATUS_InvalidSpatialQualityLayer;
    return RuxRCSetAtbaMaxR0_(x->rc[k], percent);
}
