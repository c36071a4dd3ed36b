/*
 * Builds, configures and tears down the decoder record, and completes or drops its current picture
 * on request. Construction zeroes the record, then works under the decoder's mutex; a failed step
 * and the destructor both end in Release, which a Built record tells what exists. Memory comes
 * from a counted allocator layered over the caller's, which lives until the decoder and the last
 * block have gone. The later calls lock the same mutex and work on lists of layer records, linked
 * from base to upper layer. In those lists decodedMbs equal to numMbs means a layer's picture is
 * complete.
 */
#include "RuxH264Decoder.h"

#include <atomic>
#include <cstring>
#include <new>

#include "RuxH264CodecFnTable.h"
#include "RuxH264DecoderTesting.h"
#include "RuxH264Log.h"
#include "RuxH264SLyrData.h"
#include "RuxInitTable.h"
#include "RuxOs.h"
#include "RuxThread.h"
#include "RuxUtils.h"
#include "RuxVideoCommon.h"

namespace
{
// A block of its own, so that it outlives the decoder while pictures hold blocks of it: one
// reference for the decoder and one per live block.
struct RuxH264DecoderAllocator_
{
    // The allocator handed out. Its state pointer leads back to this struct, which is how the two
    // callbacks find the count.
    RuxAllocator base;
    RuxAlignedAllocator aligned;  // 16, over the underlying allocator
    RuxAlignedAllocator outer;    // 16, over base: the frame interpolator's
    // Supplied the memory of this struct too, so the struct is returned to it at the end.
    RuxAllocator* underlying;
    // Starts at 1 for the decoder. With two live blocks it is 3; releasing the decoder leaves 2,
    // and freeing the second block brings it to 0 and destroys the struct.
    std::atomic<uint64_t> refs;
};

// Gives up one reference; whoever gives up the last one, on whatever thread, destroys the
// allocator. The acquire-release order makes the other holders' earlier writes visible before that
// happens.
void UnrefDecoderAllocator(RuxH264DecoderAllocator_* a)
{
    if (a->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // Copied out first, because the struct that holds the pointer is destroyed before its memory
    // is returned.
    RuxAllocator* underlying = a->underlying;
    RuxAlignedAllocatorDestruct(&a->outer);
    RuxAlignedAllocatorDestruct(&a->aligned);
    RuxAllocatorDestruct(&a->base);
    a->~RuxH264DecoderAllocator_();
    RuxAllocatorDeallocate(underlying, a, sizeof(RuxH264DecoderAllocator_));
}

// The caller must still hold a reference, its own or a block's, so the count cannot be 0 here and
// a relaxed increment is enough. A failed allocation takes no reference.
void* DecoderAllocate(RuxAllocator* allocator, size_t size)
{
    auto* a = static_cast<RuxH264DecoderAllocator_*>(RuxAllocatorGetState(allocator));
    void* block = RuxAllocatorAllocate(RuxAlignedAllocatorGetAllocator(&a->aligned), size);
    if (block)
        a->refs.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void DecoderDeallocate(RuxAllocator* allocator, void* block, size_t size)
{
    // A null block took no reference, so it must not give one up.
    if (!block)
        return;
    auto* a = static_cast<RuxH264DecoderAllocator_*>(RuxAllocatorGetState(allocator));
    // The block goes back before the reference does, since dropping the last reference destroys
    // the aligned allocator used here.
    RuxAllocatorDeallocate(RuxAlignedAllocatorGetAllocator(&a->aligned), block, size);
    UnrefDecoderAllocator(a);
}

RuxLogCategory g_category = -1;
int32_t g_initCount = 0;

// Registers the category once. The value outlives an uninitialize, so a later initialize finds it
// and does not register again.
bool InitializeOwnStep()
{
    if (g_category == -1)
        g_category = RuxLogRegisterCategory("RuxH264Decoder", "Decoder related log");
    return g_category != -1;
}

// The last step registers a log category, so the log's row has to stand above it. That step has no
// counterpart because the category is kept.
const RuxInitTable kInitTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxLogInitialize, RuxLogUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxVideoCommonModuleInitialize, RuxVideoCommonModuleUninitialize},
    {RuxH264CodecCommonModuleInitialize, RuxH264CodecCommonModuleUninitialize},
    {InitializeOwnStep, nullptr},
};

void Log(const char* text)
{
    RUX_LOG(RUX_LOG_DEBUG, RuxH264DecoderLogCategory(), "%s", text);
}

// Null means that either the allocation or the construction failed; in the second case the block
// has already been returned.
RuxH264SliceContext* NewSliceContext(RuxAllocator* allocator)
{
    auto* context = static_cast<RuxH264SliceContext*>(
        RuxAllocatorAllocate(allocator, sizeof(RuxH264SliceContext)));
    if (!context)
        return nullptr;
    if (RuxH264SliceContextConstruct(context, allocator))
        return context;
    RuxAllocatorDeallocate(allocator, context, sizeof *context);
    return nullptr;
}

// Takes the pointer by reference and clears it, so a second call does nothing. The RBSP is freed
// while the context that refers to it still exists.
void FreeSliceContext(RuxAllocator* allocator, RuxH264SliceContext*& context)
{
    if (!context)
        return;
    RuxH264SliceContextFreeRbsp(context);
    RuxAllocatorDeallocate(allocator, context, sizeof *context);
    context = nullptr;
}

// Entry k links to k - 1 below and to k + 1 above while k + 1 is decoded.
void LinkList(RuxH264SQLyrData** list, uint32_t count, uint32_t numToDecode)
{
    for (uint32_t k = 0; k < count; ++k)
    {
        // With count 3 and numToDecode 2, entry 0 points up to 1, while entries 1 and 2 have no
        // upper layer. Entry 2 still points down to 1. numToDecode must not exceed count, or the
        // upper link would read past the list.
        list[k]->baseLayer = k > 0 ? list[k - 1] : nullptr;
        list[k]->upperLayer = k + 1 < numToDecode ? list[k + 1] : nullptr;
    }
}

// On failure the entries built so far stay in the list and the rest are null, which is the state
// FreeLayerList accepts.
bool NewLayerList(RuxH264Decoder* decoder, RuxH264SQLyrData** list)
{
    for (uint32_t k = 0; k < decoder->maxSLyrs; ++k)
    {
        list[k] = static_cast<RuxH264SQLyrData*>(
            RuxAllocatorAllocate(decoder->allocator, sizeof(RuxH264SQLyrData)));
        if (!list[k])
            return false;
        // A zero allocWidth marks a record whose buffers are not built yet; the calls below test
        // it before they use the layer.
        std::memset(list[k], 0, sizeof(RuxH264SQLyrData));
    }
    LinkList(list, decoder->maxSLyrs, decoder->numSLyrsToDecode);
    return true;
}

void FreeLayerList(RuxH264Decoder* decoder, RuxH264SQLyrData** list)
{
    // Walks the full array and not maxSLyrs, skipping null entries, so it also handles a list that
    // was filled in part.
    for (uint32_t k = 0; k < RUX_H264_DEC_MAX_SLYRS; ++k)
    {
        if (!list[k])
            continue;
        if (list[k]->allocWidth != 0 || list[k]->allocHeight != 0)
            RuxH264SLyrDataDestructBuffers(list[k]);
        RuxAllocatorDeallocate(decoder->allocator, list[k], sizeof(RuxH264SQLyrData));
        list[k] = nullptr;
    }
}

// What construction built, so a failure and the destructor undo the same steps.
struct Built
{
    bool allocator = false;
    bool pool = false;
    // Stands for skipMutex and chainMutex as well: BuildThreadPool sets it once all three exist.
    bool semaphore = false;
};

// Runs with the decoder's mutex held. What was allocated from the decoder's allocator goes first
// and the allocator's reference last, because freeing a block needs the allocator.
void Release(RuxH264Decoder* decoder, const Built& built)
{
    if (built.allocator)
    {
        for (RuxH264SliceContext*& context : decoder->sliceCtx)
            FreeSliceContext(decoder->allocator, context);
        FreeLayerList(decoder, decoder->sqLyrDataList);
        for (auto& row : decoder->sqLyrDataRListBuff) FreeLayerList(decoder, row);
        // A subset SPS read with SVC VUI entries holds them from the decoder's allocator.
        for (RuxH264Sps& sps : decoder->spsList) RuxH264SpsClear(&sps);
        for (RuxH264Sps& sps : decoder->subsetSpsList) RuxH264SpsClear(&sps);
    }
    // These destructs have no flag of their own. After an early failure they meet records that are
    // still zero from the start of construction.
    RuxH264DqTableDestruct(&decoder->dqTable);
    RuxH264ScalabilityInfoDestruct(&decoder->scalabilityInfo);
    RuxH264LayersNotPresentDestruct(&decoder->layersNotPresent);
    RuxH264ScalableNestingDestruct(&decoder->scalableNesting);
    RuxH264Tl0DepRepIndexDestruct(&decoder->tl0DepRepIdx);
    RuxH264DecodedImageInfoConstructDefault(&decoder->imageInfo);
    if (decoder->frameInterpolation)
    {
        RuxH264FrameInterpolatorDestruct(decoder->frameInterpolation);
        RuxAllocatorDeallocate(decoder->allocator, decoder->frameInterpolation,
                               sizeof(RuxH264FrameInterpolator));
        decoder->frameInterpolation = nullptr;
    }
    if (built.pool)
        RuxThreadPoolDestruct(&decoder->threadPool);
    if (built.semaphore)
    {
        RuxSemaphoreDestruct(&decoder->semThread);
        RuxPlainMutexDestruct(&decoder->skipMutex);
        RuxPlainMutexDestruct(&decoder->chainMutex);
    }
    if (built.allocator)
    {
        // This context is kept until the thread pool has been destroyed, unlike those in sliceCtx.
        FreeSliceContext(decoder->allocator, decoder->poolSliceCtx);
        // Gives up the decoder's reference only. Pictures that still hold blocks keep the
        // allocator alive, but the decoder can no longer reach it.
        RuxH264DecoderAllocatorRelease_(decoder->allocator);
        decoder->allocator = nullptr;
    }
}

// text null: the caller logged its own line.
RuxH264Decoder* FailConstruct(RuxH264Decoder* decoder, const Built& built, const char* text)
{
    if (text)
        Log(text);
    Release(decoder, built);
    // The mutex has to be unlocked before it is destroyed. Callers must therefore hold it, and
    // must not touch it after this returns.
    RuxMutexUnlock(&decoder->mutex);
    RuxMutexDestruct(&decoder->mutex);
    return nullptr;
}

// A failing step undoes the earlier ones here and clears built->pool, so that the Release that
// follows does not destroy the pool a second time.
bool BuildThreadPool(RuxH264Decoder* decoder, Built* built)
{
    // Halfway between the platform's lowest and highest thread priority.
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    if (!RuxThreadPoolConstruct(&decoder->threadPool, "decoder thread", priority, 0,
                                RUX_H264_DEC_POOL_THREADS, RUX_H264_DEC_POOL_QUEUE,
                                decoder->allocator))
    {
        RUX_LOG(RUX_LOG_ERROR, RuxH264DecoderLogCategory(), "%s", "Error constructing Threadpool");
        return false;
    }
    built->pool = true;
    // With a count of 0, a wait blocks until something has been posted.
    if (!RuxSemaphoreConstruct(&decoder->semThread, 0))
    {
        RUX_LOG(RUX_LOG_ERROR, RuxH264DecoderLogCategory(), "%s", "Error constructing semThread");
        RuxThreadPoolDestruct(&decoder->threadPool);
        built->pool = false;
        return false;
    }
    if (!RuxPlainMutexConstruct(&decoder->skipMutex))
    {
        RuxSemaphoreDestruct(&decoder->semThread);
        RuxThreadPoolDestruct(&decoder->threadPool);
        built->pool = false;
        return false;
    }
    if (!RuxPlainMutexConstruct(&decoder->chainMutex))
    {
        RuxPlainMutexDestruct(&decoder->skipMutex);
        RuxSemaphoreDestruct(&decoder->semThread);
        RuxThreadPoolDestruct(&decoder->threadPool);
        built->pool = false;
        return false;
    }
    built->semaphore = true;
    return true;
}

// Closes a layer without decoding the rest: setting decodedMbs to numMbs makes the layer count as
// complete, and its picture stops being marked as a reference.
void MarkLayerComplete(RuxH264SQLyrData* layer)
{
    layer->store_ref_base_pic_flag = 0;
    layer->decodedMbs = layer->numMbs;
    if (layer->reconPic)
        RuxH264PictureMarkUnused(layer->reconPic);
}

// Takes picture out of a marking list, unmarking it each time it is found.
void RemoveFromList(RuxH264Picture** list, uint32_t* count, RuxH264Picture* picture)
{
    // Compacts in place; kept cannot overtake i, so no entry is overwritten before it is read.
    // Removing A from {A, B, A} moves B to the front, clears the two slots behind it and leaves a
    // count of 1.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < *count; ++i)
    {
        if (list[i] == picture)
        {
            RuxH264PictureMarkUnused(picture);
            continue;
        }
        list[kept++] = list[i];
    }
    for (uint32_t i = kept; i < *count; ++i) list[i] = nullptr;
    *count = kept;
}

// A layer whose picture is complete, when a new picture has not started it yet, still points at
// the buffer of its last picture, which the pool may since have given to another picture, a
// reference among them: only the picture in progress is surely the current picture's.
void DropLayer(RuxH264SQLyrData* layer, bool onlyInProgress)
{
    // Has to be taken before decodedMbs is overwritten below, or no layer would look in progress
    // any more.
    const bool inProgress = layer->decodedMbs < layer->numMbs;
    layer->store_ref_base_pic_flag = 0;
    layer->decodedMbs = layer->numMbs;
    // The layer is already marked complete at this point; an early return just leaves the marking
    // lists as they are.
    if (!layer->reconPic || !layer->frameList || (onlyInProgress && !inProgress))
        return;
    RuxFrameList* fl = layer->frameList;
    // The picture may stand in either list, so both are searched.
    RemoveFromList(fl->shortTermList, &fl->numShortTerm, layer->reconPic);
    RemoveFromList(fl->longTermList, &fl->numLongTerm, layer->reconPic);
}
}  // namespace

const RuxInitTable* RuxH264DecoderGetInitTableForTest(size_t* count)
{
    *count = sizeof kInitTable / sizeof kInitTable[0];
    return kInitTable;
}

bool RuxH264DecoderInitialize(void)
{
    return RuxInitTableInitializeEx(kInitTable, &g_initCount);
}

void RuxH264DecoderUninitialize(void)
{
    RuxInitTableUninitializeEx(kInitTable, &g_initCount);
}

// The caller owns the decoder's storage, which is not freed on failure. A null return after the
// mutex was built means that everything made so far, the mutex included, has been undone.
RuxH264Decoder* RuxH264DecoderConstruct(RuxH264Decoder* decoder, const RuxH264DecCfg* cfg,
                                        RuxAllocator* allocator)
{
    if (!decoder || !cfg)
    {
        Log("Decoder construct: invalid decoder pointer");
        return nullptr;
    }
    // Failure handling relies on this: null pointers and zero sizes tell Release what was not
    // built.
    std::memset(static_cast<void*>(decoder), 0, sizeof *decoder);
    if (!RuxMutexConstruct(&decoder->mutex))
    {
        Log("Decoder construct: constructing decoder mutex");
        return nullptr;
    }
    RuxMutexLock(&decoder->mutex);
    Built built;
    // The subtraction lets one comparison cover both ends: 0 wraps to the largest unsigned value
    // and is refused along with counts above the maximum.
    if (cfg->maxThreads - 1 > RUX_H264_DEC_MAX_THREADS - 1)
    {
        RUX_LOG(RUX_LOG_DEBUG, RuxH264DecoderLogCategory(),
                "Decoder construct: invalid number of threads (%u)", cfg->maxThreads);
        return FailConstruct(decoder, built, nullptr);
    }
    if (cfg->maxSLyrs - 1 > RUX_H264_DEC_MAX_SLYRS - 1)
    {
        RUX_LOG(RUX_LOG_DEBUG, RuxH264DecoderLogCategory(),
                "Decoder construct: invalid number of DQ layers (%u)", cfg->maxSLyrs);
        return FailConstruct(decoder, built, nullptr);
    }
    decoder->maxThreads = cfg->maxThreads;
    decoder->maxSLyrs = cfg->maxSLyrs;
    // With a single layer the configured loop mode is ignored and 2 is used.
    decoder->decLoopMode = cfg->maxSLyrs == 1 ? 2 : cfg->decLoopMode;
    decoder->annexB = cfg->annexB;
    decoder->interpolationType = cfg->interpolationType;
    // The field can be set past the setter's clamp; there are only this many reference rows.
    decoder->maxDRFrames = cfg->maxDRFrames > RUX_H264_DEC_MAX_DR_FRAMES
                               ? RUX_H264_DEC_MAX_DR_FRAMES
                               : cfg->maxDRFrames;
    decoder->numSLyrsToDecode = cfg->maxSLyrs;
    decoder->activeCodecVersion = RUX_H264_DEC_CODEC_VERSION;

    decoder->allocator = RuxH264DecoderAllocatorConstruct_(allocator);
    if (!decoder->allocator)
        return FailConstruct(decoder, built, "Decoder construct: constructing aligned allocator");
    // Set right after the allocator exists, since from here on a failure has blocks to free.
    built.allocator = true;

    // The other contexts stay null for now, so code that walks sliceCtx has to test each entry.
    decoder->sliceCtx[0] = NewSliceContext(decoder->allocator);
    if (!decoder->sliceCtx[0] || !NewLayerList(decoder, decoder->sqLyrDataList))
        return FailConstruct(decoder, built, "Decoder construct: allocating memory");
    for (uint32_t row = 0; row < decoder->maxDRFrames; ++row)
        if (!NewLayerList(decoder, decoder->sqLyrDataRListBuff[row]))
            return FailConstruct(decoder, built, "Decoder construct: allocating memory");
    if (!RuxH264DqTableConstruct(&decoder->dqTable))
        return FailConstruct(decoder, built, "Decoder construct: constructing DQ table");
    decoder->curLyrList = decoder->sqLyrDataList;
    RuxH264DecodedImageInfoConstructDefault(&decoder->imageInfo);

    // Type 0 builds no interpolator and leaves frameInterpolation null.
    if (decoder->interpolationType != 0)
    {
        decoder->frameInterpolation = static_cast<RuxH264FrameInterpolator*>(
            RuxAllocatorAllocate(decoder->allocator, sizeof(RuxH264FrameInterpolator)));
        if (!decoder->frameInterpolation)
            return FailConstruct(decoder, built,
                                 "Decoder construct: allocating memory for frame interpolation");
        if (!RuxH264FrameInterpolatorConstruct(
                decoder->frameInterpolation,
                RuxH264DecoderAllocatorGetAligned_(decoder->allocator)))
        {
            // Freed and cleared here, because Release would otherwise run the destructor on an
            // interpolator that was not constructed.
            RuxAllocatorDeallocate(decoder->allocator, decoder->frameInterpolation,
                                   sizeof(RuxH264FrameInterpolator));
            decoder->frameInterpolation = nullptr;
            return FailConstruct(decoder, built,
                                 "Decoder construct: constructing frame interpolation");
        }
    }

    if (!BuildThreadPool(decoder, &built))
        return FailConstruct(decoder, built, "Decoder construct: constructing thread pool");
    decoder->skipTask.decoder = decoder;
    decoder->poolSliceCtx = NewSliceContext(decoder->allocator);
    if (!decoder->poolSliceCtx)
        return FailConstruct(decoder, built, "Decoder construct: allocating memory");
    RuxMutexUnlock(&decoder->mutex);
    return decoder;
}

// Taking the mutex waits for a call in progress to finish; no other call may start afterwards, as
// the mutex itself is destroyed. A constructed decoder has all three parts, so the flags are
// simply set. The decoder's own storage stays with the caller.
void RuxH264DecoderDestruct(RuxH264Decoder* decoder)
{
    if (!decoder)
    {
        Log("Decoder destruct: invalid decoder pointer");
        return;
    }
    RuxMutexLock(&decoder->mutex);
    Built built;
    built.allocator = built.pool = built.semaphore = true;
    Release(decoder, built);
    RuxMutexUnlock(&decoder->mutex);
    RuxMutexDestruct(&decoder->mutex);
}

// Accepts 1 to maxSLyrs. The layer links and the count change only after the pictures that the new
// links need have been built.
uint32_t RuxH264DecoderSetNumSLyrsToDecode(RuxH264Decoder* decoder, uint32_t n, uint32_t loopMode)
{
    RuxMutexGuard lock(&decoder->mutex);
    if (n == 0 || n > decoder->maxSLyrs)
    {
        RUX_LOG(RUX_LOG_DEBUG, RuxH264DecoderLogCategory(), "%s (%u)",
                RuxH264GetStatusString(RUX_H264_STATUS_InvalidSpatialLayer), n);
        return RUX_H264_STATUS_InvalidSpatialLayer;
    }
    decoder->decLoopMode = loopMode;
    // Entry 0 is the main list and the reference rows follow. Construction limits maxDRFrames to
    // the number of rows, which keeps the indices inside this array.
    RuxH264SQLyrData** lists[1 + RUX_H264_DEC_MAX_DR_FRAMES] = {decoder->sqLyrDataList};
    const uint32_t numLists = 1 + decoder->maxDRFrames;
    for (uint32_t row = 0; row < decoder->maxDRFrames; ++row)
        lists[1 + row] = decoder->sqLyrDataRListBuff[row];
    // Layers that become base layers need the pictures their new upper layer predicts from;
    // records without buffers get them when their buffers are built.
    for (uint32_t k = decoder->numSLyrsToDecode - 1; k + 1 < n; ++k)
        for (uint32_t l = 0; l < numLists; ++l)
        {
            // Going from 1 layer to 3 visits layers 0 and 1, which gain an upper layer; layer 2
            // becomes the top and needs nothing. When n is not larger than the current count, the
            // loop does not run.
            RuxH264SQLyrData* layer = lists[l][k];
            if (layer->allocWidth != 0 && !RuxH264SLyrDataConstructInterLayerPictures(layer))
                return RUX_H264_STATUS_MemoryAllocation;
        }
    // Relinks all maxSLyrs records, so lowering n also cuts the upper link of the new top layer.
    for (uint32_t l = 0; l < numLists; ++l) LinkList(lists[l], decoder->maxSLyrs, n);
    decoder->numSLyrsToDecode = n;
    return RUX_H264_STATUS_Success;
}

uint32_t RuxH264DecoderGetInterpolationType(RuxH264Decoder* decoder)
{
    RuxMutexGuard lock(&decoder->mutex);
    return decoder->interpolationType;
}

uint32_t RuxH264DecoderSetInterpolationType(RuxH264Decoder* decoder, uint32_t type)
{
    RuxMutexGuard lock(&decoder->mutex);
    decoder->interpolationType = type;
    return RUX_H264_STATUS_Success;
}

uint32_t RuxH264DecoderResetCurrentFrame(RuxH264Decoder* decoder)
{
    RuxMutexGuard lock(&decoder->mutex);
    // A single context at work is enough to refuse, since the layer records must not be completed
    // while a slice is being decoded into them.
    for (uint32_t t = 0; t < decoder->maxThreads; ++t)
        if (decoder->sliceCtx[t] && !decoder->sliceCtx[t]->idle)
            return RUX_H264_STATUS_AllThreadsBusy;
    RuxH264SQLyrData** list = decoder->curLyrList;
    if (list[0]->allocWidth != 0)
        MarkLayerComplete(list[0]);
    // The count of finished layers is also the index of the one in progress, which is why the loop
    // runs up to and including done.
    const uint32_t done = decoder->refPath ? decoder->lyrsDoneRef : decoder->lyrsDone;
    for (uint32_t k = 1; k < decoder->maxSLyrs && k <= done; ++k)
    {
        RuxH264SQLyrData* layer = list[k];
        // An unfinished layer belongs to this picture if its frameNum matches that of the layer
        // below; otherwise it is left alone.
        if (layer->allocWidth != 0 && layer->decodedMbs != layer->numMbs &&
            layer->frameNum == list[k - 1]->frameNum)
            MarkLayerComplete(layer);
    }
    if (decoder->curPicRefPath)
        decoder->lyrsDoneRef = 0;
    else
        decoder->lyrsDone = 0;
    decoder->outputTaken = 0;
    return RUX_H264_STATUS_Success;
}

namespace
{
void DropPicture(RuxH264Decoder* decoder, bool onlyInProgress)
{
    RuxMutexGuard lock(&decoder->mutex);
    // With 3 layers and 1 finished, k is 1 and layer 1 is dropped alone. With 3 finished, k would
    // lie past the list, so layers 0 to 2 are gone through instead.
    const uint32_t k = decoder->refPath ? decoder->lyrsDoneRef : decoder->lyrsDone;
    if (k < decoder->maxSLyrs)
    {
        DropLayer(decoder->curLyrList[k], onlyInProgress);
        return;
    }
    for (uint32_t i = 0; i < decoder->maxSLyrs; ++i)
        DropLayer(decoder->curLyrList[i], onlyInProgress);
}
}  // namespace

// Also removes the picture of a layer that is already complete, so it suits a caller who knows
// that the layers still hold the current picture's buffers.
void RuxH264DecoderDropCurrentPicture(RuxH264Decoder* decoder)
{
    DropPicture(decoder, false);
}

// Leaves the marking lists untouched for a completed layer, whose buffer may by now serve another
// picture.
void RuxH264DecoderDropPictureInProgress(RuxH264Decoder* decoder)
{
    DropPicture(decoder, true);
}

// Returns the counted allocator with one reference, which the caller gives back through
// RuxH264DecoderAllocatorRelease_. Null means that nothing was kept.
RuxAllocator* RuxH264DecoderAllocatorConstruct_(RuxAllocator* underlying)
{
    void* block = RuxAllocatorAllocate(underlying, sizeof(RuxH264DecoderAllocator_));
    if (!block)
        return nullptr;
    // Built in place because the memory is raw; each path that frees it calls the destructor by
    // hand first.
    auto* a = new (block) RuxH264DecoderAllocator_();
    a->underlying = underlying;
    // No other thread can know of the struct yet, so a relaxed store is enough.
    a->refs.store(1, std::memory_order_relaxed);
    if (!RuxAlignedAllocatorConstruct(&a->aligned, 16, underlying))
    {
        a->~RuxH264DecoderAllocator_();
        RuxAllocatorDeallocate(underlying, block, sizeof(RuxH264DecoderAllocator_));
        return nullptr;
    }
    RuxAllocatorConstruct(&a->base, DecoderAllocate, DecoderDeallocate,
                          RuxAllocatorGetMaxSize(underlying), a);
    // Lies over base and not over the underlying allocator, so blocks taken through it are counted
    // too and keep the struct alive.
    if (!RuxAlignedAllocatorConstruct(&a->outer, 16, &a->base))
    {
        RuxAllocatorDestruct(&a->base);
        RuxAlignedAllocatorDestruct(&a->aligned);
        a->~RuxH264DecoderAllocator_();
        RuxAllocatorDeallocate(underlying, block, sizeof(RuxH264DecoderAllocator_));
        return nullptr;
    }
    return &a->base;
}

// Gives up the reference that construction returned. Afterwards the pointer is valid just as long
// as a block is still live.
void RuxH264DecoderAllocatorRelease_(RuxAllocator* allocator)
{
    if (allocator)
        UnrefDecoderAllocator(
            static_cast<RuxH264DecoderAllocator_*>(RuxAllocatorGetState(allocator)));
}

// Takes no reference: the result is part of the allocator and lives no longer than it does.
RuxAlignedAllocator* RuxH264DecoderAllocatorGetAligned_(RuxAllocator* allocator)
{
    return &static_cast<RuxH264DecoderAllocator_*>(RuxAllocatorGetState(allocator))->outer;
}
