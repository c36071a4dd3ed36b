/*
 * Builds, shares and releases the buffers a decoder layer record points to. Construct takes the
 * geometry from the SPS, then builds the record's own buffers, the frame list and the
 * motion-vector limit tables; Copy repeats only the first of these steps and refers to its
 * source's frame list and tables. Both clear the pointers before building, so one release path
 * serves finished and half-built records alike. That path frees by the counts stored in the
 * record, so old buffers must go before mbWidth, mbHeight or numMbs change. ownsShared decides
 * which record frees the shared part.
 */
#include "RuxH264SLyrData.h"

#include <cstring>

namespace
{
void FreePicture(RuxAllocator* allocator, RuxH264Picture*& picture)
{
    if (!picture)
        return;
    RuxH264PictureDestruct(picture);
    RuxAllocatorDeallocate(allocator, picture, sizeof *picture);
    picture = nullptr;
}

RuxH264Picture* NewPicture(RuxAllocator* allocator, uint32_t width, uint32_t height, bool residual)
{
    auto* picture =
        static_cast<RuxH264Picture*>(RuxAllocatorAllocate(allocator, sizeof(RuxH264Picture)));
    if (!picture)
        return nullptr;
    const bool built =
        residual ? RuxH264ResPictureConstruct(picture, width, height, 0, allocator)
                 : RuxH264PictureConstruct(picture, width, height, false, true, allocator);
    if (built)
        return picture;
    // A picture that failed to build still passes through the destructor, so whatever it had
    // acquired by then is given back before its own memory.
    RuxH264PictureDestruct(picture);
    RuxAllocatorDeallocate(allocator, picture, sizeof *picture);
    return nullptr;
}

RuxPlainMutex* NewLock(RuxAllocator* allocator)
{
    RuxPlainMutex* lock = nullptr;
    if (!RuxAllocateArray(allocator, &lock, 1))
        return nullptr;
    if (RuxPlainMutexConstruct(lock))
        return lock;
    RuxFreeArray(allocator, &lock, 1);
    return nullptr;
}

void FreeLock(RuxAllocator* allocator, RuxPlainMutex*& lock)
{
    if (!lock)
        return;
    // The mutex has to be destructed while its memory is still allocated.
    RuxPlainMutexDestruct(lock);
    RuxFreeArray(allocator, &lock, 1);
}

// Drops the pointers without freeing, so the caller must have released the old buffers first. With
// all of them null, a build that stops halfway can be released as it stands: only what it made is
// set.
void ClearBufferReferences(RuxH264SQLyrData* layer)
{
    layer->frameList = nullptr;
    layer->reconPic = nullptr;
    layer->levelPic = nullptr;
    layer->residualPic = nullptr;
    layer->chromaMarks = nullptr;
    layer->markLock = nullptr;
    layer->interLayerPic = nullptr;
    layer->intraCopyPic = nullptr;
    layer->mbs = nullptr;
    layer->availDefault = nullptr;
    layer->avail = nullptr;
    layer->sliceStart = nullptr;
    layer->mvLimitMinX = nullptr;
    layer->mvLimitMaxX = nullptr;
    layer->mvLimitMinY = nullptr;
    layer->mvLimitMaxY = nullptr;
    layer->ownsShared = 0;
}

// Offsets in the padded planes: luma pitch width + 64, chroma pitch width / 2 + 32.
void SetSampleOffsets(RuxH264SQLyrData* layer)
{
    // The pitches must match those of the padded pictures the offsets are used on. For a picture
    // 32 wide they are 96 and 48, so the macroblock at row 1, column 1 gets 16 * 96 + 16 = 1552
    // and 8 * 48 + 8 = 392.
    const uint32_t lumaPitch = layer->width + 2 * RUX_H264_LUMA_BORDER;
    const uint32_t chromaPitch = layer->width / 2 + 2 * RUX_H264_CHROMA_BORDER;
    for (uint32_t r = 0; r < layer->mbHeight; ++r)
        for (uint32_t c = 0; c < layer->mbWidth; ++c)
        {
            RuxH264MbInfo* mb = &layer->mbs[r * layer->mbWidth + c];
            mb->lumaOffset = 16 * r * lumaPitch + 16 * c;
            mb->chromaOffset = 8 * r * chromaPitch + 8 * c;
        }
}

// Steps every record builds for itself: inter-layer pictures, macroblock records, maps, offsets.
bool BuildOwnBuffers(RuxH264SQLyrData* layer)
{
    if (layer->upperLayer && !RuxH264SLyrDataConstructInterLayerPictures(layer))
        return false;
    RuxAllocator* allocator = layer->allocator;
    if (!RuxAllocateArray(allocator, &layer->mbs, layer->numMbs, true))
        return false;
    RuxAllocateArray(allocator, &layer->availDefault, layer->numMbs);
    RuxAllocateArray(allocator, &layer->avail, layer->numMbs);
    RuxAllocateArray(allocator, &layer->sliceStart, layer->numMbs);
    // One check covers the three allocations above; those that succeeded stay in the record for
    // Fail to release.
    if (!layer->availDefault || !layer->avail || !layer->sliceStart)
        return false;
    RuxH264BuildMbAvailabilityMap(layer->mbWidth, layer->mbHeight, layer->availDefault);
    // The copy and the clear below count bytes, so they cover a map of numMbs entries only while
    // an entry is one byte.
    std::memcpy(layer->avail, layer->availDefault, layer->numMbs);
    std::memset(layer->sliceStart, 0, layer->numMbs);
    SetSampleOffsets(layer);
    return true;
}

bool BuildFrameList(RuxH264SQLyrData* layer)
{
    if (layer->isQualityLayer)
    {
        // The layer below must be built first: without its frame list the whole build of a quality
        // layer fails.
        if (!layer->baseLayer || !layer->baseLayer->frameList)
            return false;
        layer->frameList = layer->baseLayer->frameList;
        return true;
    }
    auto* fl =
        static_cast<RuxFrameList*>(RuxAllocatorAllocate(layer->allocator, sizeof(RuxFrameList)));
    if (!fl)
        return false;
    std::memset(fl, 0, sizeof *fl);
    fl->tMode = 0;
    // A field value of 0 gives 1 << 4 = 16, so frame numbers run from 0 to 15.
    fl->maxFrameNum = 1 << (layer->sps->log2_max_frame_num_minus4 + 4);
    if (!RuxFrameListConstruct(fl, layer->sps->max_num_ref_frames, layer->width, layer->height,
                               false, layer->allocator))
    {
        // Only the struct is returned, so a failed RuxFrameListConstruct must leave nothing
        // allocated. The record gets the pointer after success alone, and the release path never
        // meets a half-built list.
        RuxAllocatorDeallocate(layer->allocator, fl, sizeof *fl);
        return false;
    }
    layer->frameList = fl;
    return true;
}

bool BuildLimitTables(RuxH264SQLyrData* layer)
{
    RuxAllocator* allocator = layer->allocator;
    RuxAllocateArray(allocator, &layer->mvLimitMinX, layer->mbWidth);
    RuxAllocateArray(allocator, &layer->mvLimitMaxX, layer->mbWidth);
    RuxAllocateArray(allocator, &layer->mvLimitMinY, layer->mbHeight);
    RuxAllocateArray(allocator, &layer->mvLimitMaxY, layer->mbHeight);
    if (!layer->mvLimitMinX || !layer->mvLimitMaxX || !layer->mvLimitMinY || !layer->mvLimitMaxY)
        return false;
    // Quarter samples that keep a 16x16 block within 18 samples of the picture.
    const int32_t width = static_cast<int32_t>(layer->width);
    const int32_t height = static_cast<int32_t>(layer->height);
    for (int32_t c = 0; c < layer->mbWidth; ++c)
    {
        // The 18-sample margin is 72 quarter samples. In a picture 1280 wide, column 79 starts at
        // 1264 and may move left by 1282 samples: -64 * 79 - 72 = -5128.
        layer->mvLimitMinX[c] = -64 * c - 72;
        // The + 8 is the margin less the block's own width, 4 * (18 - 16). Column 79 of 1280 gets
        // 4 * 16 + 8 = 72, which puts the block's right edge at 1298.
        layer->mvLimitMaxX[c] = 4 * (width - 16 * c) + 8;
    }
    for (int32_t r = 0; r < layer->mbHeight; ++r)
    {
        layer->mvLimitMinY[r] = -64 * r - 72;
        layer->mvLimitMaxY[r] = 4 * (height - 16 * r) + 8;
    }
    return true;
}

// What a failed build leaves: nothing, and the committed size it had.
RuxH264SQLyrData* Fail(RuxH264SQLyrData* layer)
{
    RuxH264SLyrDataDestructBuffers(layer);
    return nullptr;
}
}  // namespace

bool RuxH264SLyrDataConstructInterLayerPictures(RuxH264SQLyrData* layer)
{
    RuxAllocator* allocator = layer->allocator;
    // Only missing pieces are built, so a call after a partial failure retries just those. Each
    // piece is tried even when an earlier one failed; the return value checks them together.
    if (!layer->levelPic)
        layer->levelPic = NewPicture(allocator, layer->width, layer->height, true);
    if (!layer->residualPic)
        layer->residualPic = NewPicture(allocator, layer->width, layer->height, true);
    if (!layer->intraCopyPic)
        layer->intraCopyPic = NewPicture(allocator, layer->width, layer->height, false);
    if (!layer->chromaMarks)
        RuxAllocateArray(allocator, &layer->chromaMarks, 4 * size_t{layer->numMbs}, true);
    if (!layer->markLock)
        layer->markLock = NewLock(allocator);
    return layer->levelPic && layer->residualPic && layer->intraCopyPic && layer->chromaMarks &&
           layer->markLock;
}

RuxH264SQLyrData* RuxH264SLyrDataConstructBuffers(RuxH264SQLyrData* layer, RuxAllocator* allocator)
{
    // Releases with the old allocator and counts, which the lines below overwrite. A nonzero
    // allocWidth marks a record that was once built successfully.
    if (layer->allocWidth != 0)
        RuxH264SLyrDataDestructBuffers(layer);
    layer->allocator = allocator;
    ClearBufferReferences(layer);
    const RuxH264Sps* sps = layer->sps;
    layer->mbWidth = static_cast<uint16_t>(sps->pic_width_in_mbs_minus1 + 1);
    // Map units are taken as macroblock rows, which H.264 makes equal when frame_mbs_only_flag is
    // 1.
    layer->mbHeight = static_cast<uint16_t>(sps->pic_height_in_map_units_minus1 + 1);
    layer->width = 16u * layer->mbWidth;
    layer->height = 16u * layer->mbHeight;
    // Widened first, since two uint16_t values would be multiplied as int and could overflow it.
    layer->numMbs = static_cast<uint32_t>(layer->mbWidth) * layer->mbHeight;
    layer->decodedMbs = layer->numMbs;
    if (!BuildOwnBuffers(layer))
        return Fail(layer);
    // Set before the shared buffers exist, because Fail frees them only for an owner: if the limit
    // tables failed with this still 0, the new frame list would leak.
    layer->ownsShared = 1;
    layer->newBuffers = 1;
    if (!BuildFrameList(layer) || !BuildLimitTables(layer))
        return Fail(layer);
    // Committed last, so a failed build keeps the earlier size.
    layer->allocWidth = layer->width;
    layer->allocHeight = layer->height;
    return layer;
}

RuxH264SQLyrData* RuxH264SLyrDataCopyBuffers(RuxH264SQLyrData* layer, RuxH264SQLyrData* source)
{
    // Members placed before refCtrl are copied in bulk, later ones only by the assignments below.
    // The buffer pointers, counts and isQualityLayer must stay behind refCtrl, as the release
    // below needs this record's old values.
    std::memcpy(layer, source, offsetof(RuxH264SQLyrData, refCtrl));
    layer->sps = source->sps;
    layer->pps = source->pps;
    layer->sMode = source->sMode;
    layer->upsampleIntraMb = source->upsampleIntraMb;
    // Released as what they were built as: a record that owned a frame list of its own gives it
    // back before it takes a quality layer's borrowed one, and the reverse.
    if (layer->allocWidth != 0)
        RuxH264SLyrDataDestructBuffers(layer);
    else
        layer->allocator = source->allocator;
    layer->isQualityLayer = source->isQualityLayer;
    // The geometry changes only now, after the release has used the old counts.
    layer->width = source->width;
    layer->height = source->height;
    layer->mbWidth = source->mbWidth;
    layer->mbHeight = source->mbHeight;
    layer->numMbs = source->numMbs;
    layer->decodedMbs = source->decodedMbs;
    ClearBufferReferences(layer);
    if (!BuildOwnBuffers(layer))
        return Fail(layer);
    layer->newBuffers = 1;
    // Borrowed only once nothing can fail any more. Until here ownsShared is 0 and these pointers
    // are null, so Fail cannot touch the source's buffers.
    layer->frameList = source->frameList;
    layer->mvLimitMinX = source->mvLimitMinX;
    layer->mvLimitMaxX = source->mvLimitMaxX;
    layer->mvLimitMinY = source->mvLimitMinY;
    layer->mvLimitMaxY = source->mvLimitMaxY;
    // The source's ownership moves here, so releasing the source (a working record, or a record
    // rebuilt later) never takes the shared buffers from under the records that use them.
    if (source->ownsShared)
    {
        // When one source is copied twice, the first copy becomes the owner and the second finds
        // the flag at 0 and only borrows.
        layer->ownsShared = 1;
        source->ownsShared = 0;
    }
    layer->allocWidth = layer->width;
    layer->allocHeight = layer->height;
    return layer;
}

void RuxH264SLyrDataDestructBuffers(RuxH264SQLyrData* layer)
{
    if (!layer)
        return;
    RuxAllocator* allocator = layer->allocator;
    FreePicture(allocator, layer->levelPic);
    FreePicture(allocator, layer->residualPic);
    FreePicture(allocator, layer->intraCopyPic);
    RuxFreeArray(allocator, &layer->chromaMarks, 4 * size_t{layer->numMbs});
    FreeLock(allocator, layer->markLock);
    // Only the reference is dropped, as for reconPic below; the record does not free either
    // picture.
    layer->interLayerPic = nullptr;
    RuxFreeArray(allocator, &layer->mbs, layer->numMbs);
    RuxFreeArray(allocator, &layer->availDefault, layer->numMbs);
    RuxFreeArray(allocator, &layer->avail, layer->numMbs);
    RuxFreeArray(allocator, &layer->sliceStart, layer->numMbs);
    if (layer->ownsShared)
    {
        // An owning quality layer has limit tables of its own but a borrowed frame list, so it
        // frees the tables and leaves the list.
        if (layer->frameList && !layer->isQualityLayer)
        {
            RuxFrameListDestruct(layer->frameList);
            RuxAllocatorDeallocate(allocator, layer->frameList, sizeof(RuxFrameList));
        }
        RuxFreeArray(allocator, &layer->mvLimitMinX, layer->mbWidth);
        RuxFreeArray(allocator, &layer->mvLimitMaxX, layer->mbWidth);
        RuxFreeArray(allocator, &layer->mvLimitMinY, layer->mbHeight);
        RuxFreeArray(allocator, &layer->mvLimitMaxY, layer->mbHeight);
    }
    // Records that do not own the tables need this too, or they would keep pointers their owner
    // may free.
    layer->mvLimitMinX = layer->mvLimitMaxX = layer->mvLimitMinY = layer->mvLimitMaxY = nullptr;
    layer->frameList = nullptr;
    layer->reconPic = nullptr;
    layer->ownsShared = 0;
}
