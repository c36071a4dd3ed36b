/*
 * Fills, copies, changes and reads two plain records in the caller's storage: the decoder
 * configuration and the information about a decoded image. Nothing is allocated, and a null record
 * is logged instead of being dereferenced. The failure result depends on the kind of call:
 * constructors and assignments give null, setters of the image record a status, getters 0 or -1. A
 * record must be constructed before its fields are read, because the pointer test says nothing
 * about the contents.
 */
#include "RuxH264DecCfg.h"

#include <cstring>

#include "RuxH264Log.h"
#include "RuxH264Status.h"

namespace
{
// Tests only for null. Both record types go through it, so the log text is the same for either.
bool Valid(const void* record)
{
    if (record)
        return true;
    RUX_LOG(RUX_LOG_DEBUG, RuxH264DecoderLogCategory(), "%s", "Invalid decoder");
    return false;
}
}  // namespace

// ---- Configuration ----

RuxH264DecCfg* RuxH264DecCfgConstruct(RuxH264DecCfg* cfg)
{
    if (!Valid(cfg))
        return nullptr;
    *cfg = RuxH264DecCfg{};
    // Fields not named below keep their value-initialised state from the line above.
    cfg->maxThreads = 1;
    cfg->maxSLyrs = RUX_H264_DEC_MAX_SLYRS;
    cfg->decLoopMode = 1;
    cfg->maxDRFrames = 1;
    return cfg;
}

// The target's old contents are never read, so it may be uninitialised storage; the source must
// already be constructed.
RuxH264DecCfg* RuxH264DecCfgConstructCopy(RuxH264DecCfg* cfg, const RuxH264DecCfg* other)
{
    return RuxH264DecCfgAssign(cfg, other);
}

RuxH264DecCfg* RuxH264DecCfgAssign(RuxH264DecCfg* cfg, const RuxH264DecCfg* other)
{
    if (!Valid(cfg) || !Valid(other))
        return nullptr;
    *cfg = *other;
    return cfg;
}

// Frees nothing and leaves the record unchanged; a null pointer is only logged.
void RuxH264DecCfgDestruct(RuxH264DecCfg* cfg)
{
    (void)Valid(cfg);
}

// A count above the limit is refused and the earlier value stays, unlike the setter for
// maxDRFrames, which lowers it to the limit.
void RuxH264DecCfgSetMaxThreads(RuxH264DecCfg* cfg, uint32_t n)
{
    if (!Valid(cfg))
        return;
    if (n > RUX_H264_DEC_MAX_THREADS)
    {
        RUX_LOG(RUX_LOG_DEBUG, RuxH264DecoderLogCategory(), "Unsupported number of threads %u", n);
        return;
    }
    cfg->maxThreads = n;
}

void RuxH264DecCfgSetMaxSLyrs(RuxH264DecCfg* cfg, uint32_t n)
{
    if (!Valid(cfg))
        return;
    if (n > RUX_H264_DEC_MAX_SLYRS)
    {
        RUX_LOG(RUX_LOG_DEBUG, RuxH264DecoderLogCategory(), "Unsupported number of DQ layers %u",
                n);
        return;
    }
    cfg->maxSLyrs = n;
}

// Clamps rather than refuses: a larger request is logged and stored as the maximum, so the field
// changes on this path too.
void RuxH264DecCfgSetMaxDRFrames(RuxH264DecCfg* cfg, uint32_t n)
{
    if (!Valid(cfg))
        return;
    if (n > RUX_H264_DEC_MAX_DR_FRAMES)
    {
        RUX_LOG(RUX_LOG_DEBUG, RuxH264DecoderLogCategory(), "%s",
                "Number of maximum DR Frames too large; setting to the maximum possible value!");
        n = RUX_H264_DEC_MAX_DR_FRAMES;
    }
    cfg->maxDRFrames = n;
}

void RuxH264DecCfgSetDecLoopMode(RuxH264DecCfg* cfg, uint32_t mode)
{
    if (Valid(cfg))
        cfg->decLoopMode = mode;
}

void RuxH264DecCfgSetAnnexB(RuxH264DecCfg* cfg, uint8_t annexB)
{
    if (Valid(cfg))
        cfg->annexB = annexB;
}

void RuxH264DecCfgSetInterpolationType(RuxH264DecCfg* cfg, uint32_t type)
{
    if (Valid(cfg))
        cfg->interpolationType = type;
}

// A null record gives 0, which a caller cannot tell from a stored 0; the other configuration
// getters follow the same rule.
uint32_t RuxH264DecCfgGetMaxThreads(const RuxH264DecCfg* cfg)
{
    return Valid(cfg) ? cfg->maxThreads : 0;
}

uint32_t RuxH264DecCfgGetMaxSLyrs(const RuxH264DecCfg* cfg)
{
    return Valid(cfg) ? cfg->maxSLyrs : 0;
}

uint32_t RuxH264DecCfgGetDecLoopMode(const RuxH264DecCfg* cfg)
{
    return Valid(cfg) ? cfg->decLoopMode : 0;
}

uint8_t RuxH264DecCfgGetAnnexB(const RuxH264DecCfg* cfg)
{
    return Valid(cfg) ? cfg->annexB : 0;
}

uint32_t RuxH264DecCfgGetInterpolationType(const RuxH264DecCfg* cfg)
{
    return Valid(cfg) ? cfg->interpolationType : 0;
}

uint32_t RuxH264DecCfgGetMaxDRFrames(const RuxH264DecCfg* cfg)
{
    return Valid(cfg) ? cfg->maxDRFrames : 0;
}

// ---- Decoded-image information ----

static_assert(sizeof(RuxH264DecodedImageInfo) == 16, "the caller's record is 16 bytes");

// The defaults are display 1, the timestamp and other flags 0, and the QP of the layers unknown.
RuxH264DecodedImageInfo* RuxH264DecodedImageInfoConstructDefault(RuxH264DecodedImageInfo* info)
{
    return RuxH264DecodedImageInfoConstruct(info, 0, 0, 0, 1);
}

RuxH264DecodedImageInfo* RuxH264DecodedImageInfoConstruct(RuxH264DecodedImageInfo* info,
                                                          uint32_t timestamp, uint8_t interpolated,
                                                          uint8_t concealed, uint8_t display)
{
    if (!Valid(info))
        return nullptr;
    *info = RuxH264DecodedImageInfo{};
    info->timestamp = timestamp;
    info->interpolated = interpolated;
    info->concealed = concealed;
    info->display = display;
    // Has to follow the reset above, which would otherwise clear the marker; a layer then reads as
    // unknown until its QP is set.
    std::memset(info->qp, RUX_H264_QP_UNKNOWN, sizeof info->qp);
    return info;
}

RuxH264DecodedImageInfo* RuxH264DecodedImageInfoConstructCopy(RuxH264DecodedImageInfo* info,
                                                              const RuxH264DecodedImageInfo* other)
{
    return RuxH264DecodedImageInfoAssign(info, other);
}

// Both pointers are tested before the copy, so with a null source the target keeps its contents.
RuxH264DecodedImageInfo* RuxH264DecodedImageInfoAssign(RuxH264DecodedImageInfo* info,
                                                       const RuxH264DecodedImageInfo* other)
{
    if (!Valid(info) || !Valid(other))
        return nullptr;
    *info = *other;
    return info;
}

// Puts the record back to its default state and releases nothing, so its fields can still be read
// afterwards.
void RuxH264DecodedImageInfoDestruct(RuxH264DecodedImageInfo* info)
{
    RuxH264DecodedImageInfoConstructDefault(info);
}

uint32_t RuxH264DecodedImageInfoSetTimestamp(RuxH264DecodedImageInfo* info, uint32_t timestamp)
{
    if (!Valid(info))
        return RUX_H264_STATUS_GeneralError;
    info->timestamp = timestamp;
    return RUX_H264_STATUS_Success;
}

uint32_t RuxH264DecodedImageInfoSetInterpolated(RuxH264DecodedImageInfo* info, uint8_t interpolated)
{
    if (!Valid(info))
        return RUX_H264_STATUS_GeneralError;
    info->interpolated = interpolated;
    return RUX_H264_STATUS_Success;
}

uint32_t RuxH264DecodedImageInfoSetConcealed(RuxH264DecodedImageInfo* info, uint8_t concealed)
{
    if (!Valid(info))
        return RUX_H264_STATUS_GeneralError;
    info->concealed = concealed;
    return RUX_H264_STATUS_Success;
}

uint32_t RuxH264DecodedImageInfoSetDisplay(RuxH264DecodedImageInfo* info, uint8_t display)
{
    if (!Valid(info))
        return RUX_H264_STATUS_GeneralError;
    info->display = display;
    return RUX_H264_STATUS_Success;
}

uint32_t RuxH264DecodedImageInfoSetQp(RuxH264DecodedImageInfo* info, uint32_t layer, uint32_t qp)
{
    // The layer is tested ahead of the record, so a bad layer together with a null record gives
    // the layer status.
    if (layer >= RUX_H264_DEC_MAX_SLYRS)
    {
        RUX_LOG(RUX_LOG_DEBUG, RuxH264DecoderLogCategory(), "%s",
                "Invalid dependency/quality layer");
        return RUX_H264_STATUS_InvalidSpatialQualityLayer;
    }
    if (!Valid(info))
        return RUX_H264_STATUS_GeneralError;
    info->qp[layer] = static_cast<uint8_t>(qp);
    return RUX_H264_STATUS_Success;
}

uint32_t RuxH264DecodedImageInfoGetTimestamp(const RuxH264DecodedImageInfo* info)
{
    return Valid(info) ? info->timestamp : 0;
}

uint8_t RuxH264DecodedImageInfoGetInterpolated(const RuxH264DecodedImageInfo* info)
{
    return Valid(info) ? info->interpolated : 0;
}

uint8_t RuxH264DecodedImageInfoGetConcealed(const RuxH264DecodedImageInfo* info)
{
    return Valid(info) ? info->concealed : 0;
}

uint8_t RuxH264DecodedImageInfoGetDisplay(const RuxH264DecodedImageInfo* info)
{
    return Valid(info) ? info->display : 0;
}

// The signed result leaves room for -1, which covers both a null record and a layer out of range.
// A valid layer that was never set gives the unknown marker as stored, not -1 from this check.
int32_t RuxH264DecodedImageInfoGetQp(const RuxH264DecodedImageInfo* info, uint32_t layer)
{
    if (!Valid(info))
        return -1;
    return layer < RUX_H264_DEC_MAX_SLYRS ? info->qp[layer] : -1;
}
