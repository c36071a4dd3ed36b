/*
 * Keeps a per-frame record of layer information: a few frame-wide values plus parallel arrays in
 * which one index describes the same layer. A record is constructed or copy-constructed in storage
 * the caller provides, then filled through setters and read through getters. Indexed calls check
 * against the fixed slot count, not against numLayers, so the stored counts and the filled slots
 * are independent and the caller keeps them in step. There is no locking here.
 */
#include "RuxH264PlugIn.h"

namespace
{
constexpr uint32_t kSlots = RUX_H264_SVC_FRAME_LAYER_SLOTS;

// Leaves info->allocator alone, because its two callers differ there: copy construction takes the
// source's allocator first, while assignment keeps the target's own. A field added to the record
// must be added here too, or both kinds of copy will miss it.
void CopyScalars(RuxH264SvcFrameLayerInfo* info, const RuxH264SvcFrameLayerInfo* other)
{
    info->numActiveLayers = other->numActiveLayers;
    info->tLevel = other->tLevel;
    info->concealed = other->concealed;
    info->numLayers = other->numLayers;
    for (uint32_t i = 0; i < kSlots; ++i)
    {
        info->layerSize[i] = other->layerSize[i];
        info->layerSizeIsDecoded[i] = other->layerSizeIsDecoded[i];
        info->layerBitRate[i] = other->layerBitRate[i];
        info->layerNotDecoded[i] = other->layerNotDecoded[i];
        info->layerQp[i] = other->layerQp[i];
    }
}
}  // namespace

RuxH264SvcFrameLayerInfo* RuxH264SvcFrameLayerInfoConstruct(RuxH264SvcFrameLayerInfo* info,
                                                            int32_t numActiveLayers, int32_t tLevel,
                                                            bool concealed, RuxAllocator* allocator)
{
    info->allocator = allocator;
    info->numActiveLayers = numActiveLayers;
    info->tLevel = tLevel;
    info->concealed = concealed;
    // Starts at 0 whatever numActiveLayers is; only SetNumLayers or a copy changes it.
    info->numLayers = 0;
    for (uint32_t i = 0; i < kSlots; ++i)
    {
        // Every slot is constructed, not just the active ones, since Destruct walks the whole
        // array.
        RuxSizeConstruct(&info->layerSize[i], 0, 0, allocator);
        info->layerSizeIsDecoded[i] = false;
        info->layerBitRate[i] = 0;
        info->layerNotDecoded[i] = false;
        info->layerQp[i] = 0;
    }
    return info;
}

RuxH264SvcFrameLayerInfo* RuxH264SvcFrameLayerInfoConstructCopy(
    RuxH264SvcFrameLayerInfo* info, const RuxH264SvcFrameLayerInfo* other)
{
    info->allocator = other->allocator;
    CopyScalars(info, other);
    return info;
}

RuxH264SvcFrameLayerInfo* RuxH264SvcFrameLayerInfoAssign(RuxH264SvcFrameLayerInfo* info,
                                                         const RuxH264SvcFrameLayerInfo* other)
{
    // Self-assignment is a no-op.
    if (info != other)
        CopyScalars(info, other);
    return info;
}

void RuxH264SvcFrameLayerInfoDestruct(RuxH264SvcFrameLayerInfo* info)
{
    // Ends the sizes only; the memory of info itself stays with the caller.
    for (RuxSize& size : info->layerSize) RuxSizeDestruct(&size);
}

bool RuxH264SvcFrameLayerInfoSetNumActiveLayers(RuxH264SvcFrameLayerInfo* info, int32_t n)
{
    // Stored without a range check, so the result is true for any n, negative or above kSlots
    // included.
    info->numActiveLayers = n;
    return true;
}

bool RuxH264SvcFrameLayerInfoSetTLevel(RuxH264SvcFrameLayerInfo* info, int32_t tLevel)
{
    info->tLevel = tLevel;
    return true;
}

bool RuxH264SvcFrameLayerInfoSetConcealed(RuxH264SvcFrameLayerInfo* info, bool concealed)
{
    info->concealed = concealed;
    return true;
}

bool RuxH264SvcFrameLayerInfoSetNumLayers(RuxH264SvcFrameLayerInfo* info, int32_t n)
{
    info->numLayers = n;
    return true;
}

bool RuxH264SvcFrameLayerInfoSetLayerSize(RuxH264SvcFrameLayerInfo* info, uint32_t i,
                                          const RuxSize* size, bool isDecodedSize)
{
    // The index is tested before anything is written, so a refused call leaves the record
    // unchanged. A negative index converted to uint32_t becomes huge and is refused as well.
    if (i >= kSlots)
        return false;
    RuxSizeAssign(&info->layerSize[i], size);
    // Written together with the size, so the flag describes the size now in the slot.
    info->layerSizeIsDecoded[i] = isDecodedSize;
    return true;
}

bool RuxH264SvcFrameLayerInfoSetLayerBitRate(RuxH264SvcFrameLayerInfo* info, uint32_t i,
                                             int32_t value)
{
    if (i >= kSlots)
        return false;
    info->layerBitRate[i] = value;
    return true;
}

bool RuxH264SvcFrameLayerInfoSetLayerNotDecoded(RuxH264SvcFrameLayerInfo* info, uint32_t i,
                                                bool flag)
{
    if (i >= kSlots)
        return false;
    info->layerNotDecoded[i] = flag;
    return true;
}

bool RuxH264SvcFrameLayerInfoSetLayerQp(RuxH264SvcFrameLayerInfo* info, uint32_t i, uint8_t qp)
{
    if (i >= kSlots)
        return false;
    info->layerQp[i] = qp;
    return true;
}

int32_t RuxH264SvcFrameLayerInfoGetNumActiveLayers(const RuxH264SvcFrameLayerInfo* info)
{
    return info->numActiveLayers;
}

int32_t RuxH264SvcFrameLayerInfoGetTLevel(const RuxH264SvcFrameLayerInfo* info)
{
    return info->tLevel;
}

bool RuxH264SvcFrameLayerInfoGetConcealed(const RuxH264SvcFrameLayerInfo* info)
{
    return info->concealed;
}

int32_t RuxH264SvcFrameLayerInfoGetNumLayers(const RuxH264SvcFrameLayerInfo* info)
{
    return info->numLayers;
}

const RuxSize* RuxH264SvcFrameLayerInfoGetLayerSize(const RuxH264SvcFrameLayerInfo* info,
                                                    uint32_t i)
{
    // The pointer refers into info: it is valid only while the record lives, and a later
    // SetLayerSize on the same slot changes what it shows.
    return i < kSlots ? &info->layerSize[i] : nullptr;
}

bool RuxH264SvcFrameLayerInfoGetLayerSizeIsDecoded(const RuxH264SvcFrameLayerInfo* info, uint32_t i)
{
    // False means either a cleared flag or an index out of range.
    return i < kSlots && info->layerSizeIsDecoded[i];
}

int32_t RuxH264SvcFrameLayerInfoGetLayerBitRate(const RuxH264SvcFrameLayerInfo* info, uint32_t i)
{
    // An index out of range reads as 0, the same as a slot never set.
    return i < kSlots ? info->layerBitRate[i] : 0;
}

bool RuxH264SvcFrameLayerInfoGetLayerNotDecoded(const RuxH264SvcFrameLayerInfo* info, uint32_t i)
{
    return i < kSlots && info->layerNotDecoded[i];
}

uint8_t RuxH264SvcFrameLayerInfoGetLayerQp(const RuxH264SvcFrameLayerInfo* info, uint32_t i)
{
    // Here too 0 is ambiguous: a stored 0, an untouched slot or a bad index.
    return i < kSlots ? info->layerQp[i] : 0;
}
