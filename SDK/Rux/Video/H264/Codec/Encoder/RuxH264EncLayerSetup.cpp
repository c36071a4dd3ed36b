/*
 * Layer construction runs as four ordered stages (pictures, macroblock data, frame list, limits
 * and maps), and the first failure ends the chain. The buffer pointers are nulled beforehand, so
 * one teardown routine can release a half-built layer as well as a complete one. The links
 * refLayer and upperLayer decide which optional buffers exist. Teardown takes the array lengths
 * from the layer's dimensions again, so these must not change in between. The layer's own input
 * picture is built on request, yet released with the rest.
 */
#include "RuxH264EncLayerSetup.h"

#include <cstring>
#include <numeric>

namespace
{
// Works in two steps, the record first and then its contents. If the second step fails the record
// is freed here, so *out never refers to a picture that was not constructed and GivePicture can go
// by the pointer alone.
bool TakePicture(RuxAllocator* allocator, RuxH264Picture** out, uint32_t width, uint32_t height,
                 bool residual)
{
    if (!RuxAllocateArray(allocator, out, 1, true))
        return false;
    RuxH264Picture* built =
        residual ? RuxH264ResPictureConstruct(*out, width, height, 0, allocator)
                 : RuxH264PictureConstruct(*out, width, height, false, true, allocator);
    if (built)
        return true;
    RuxFreeArray(allocator, out, 1);
    return false;
}

void GivePicture(RuxAllocator* allocator, RuxH264Picture** picture)
{
    if (!*picture)
        return;
    // The contents must go first, since the record that describes them is freed on the next line.
    RuxH264PictureDestruct(*picture);
    RuxFreeArray(allocator, picture, 1);
}

// Serves both axes: count is the number of macroblock columns or rows and size the matching
// picture extent in samples. For k = 3 and size = 64 the quarter-sample range is -264 to 72 and
// the whole-sample range -56 to 24. The quarter-sample values fit int16_t for sizes up to 8176
// samples (511 macroblocks).
void FillMvLimits(int16_t (*quarter)[2], int16_t (*full)[2], uint32_t count, uint32_t size)
{
    for (uint32_t k = 0; k < count; ++k)
    {
        const int32_t q = static_cast<int32_t>(k);
        const int32_t s = static_cast<int32_t>(size);
        // The two ends differ because the vector moves the block's near edge: -72 quarter samples
        // put it 18 samples before the picture, while +8 put it 2 samples past the far edge, where
        // a 16-sample block ends 18 beyond.
        quarter[k][0] = static_cast<int16_t>(-(64 * q + 72));
        quarter[k][1] = static_cast<int16_t>(4 * s - 64 * q + 8);
        full[k][0] = static_cast<int16_t>(-(16 * q + 8));
        full[k][1] = static_cast<int16_t>(s - 16 * q + 8);
    }
}

bool BuildPictures(sqLyrData* l, RuxAllocator* a)
{
    // Without an upper layer the layer gets two full pictures. With one it gets a residual and an
    // intra picture instead, plus pictures[0] if it also has a layer below. Whatever was built
    // before a failure stays in place for the caller's teardown.
    if (!l->upperLayer)
        return TakePicture(a, &l->pictures[0], l->widthPx, l->heightPx, false) &&
               TakePicture(a, &l->pictures[1], l->widthPx, l->heightPx, false);
    if (!TakePicture(a, &l->resPicture, l->widthPx, l->heightPx, true) ||
        !TakePicture(a, &l->intraPicture, l->widthPx, l->heightPx, false))
        return false;
    return !l->refLayer || TakePicture(a, &l->pictures[0], l->widthPx, l->heightPx, false);
}

bool BuildMacroblocks(sqLyrData* l, RuxAllocator* a)
{
    const uint32_t n = l->numMbs;
    if (!RuxAllocateArray(a, &l->mbs, n, true) || !RuxAllocateArray(a, &l->mbAnalysis, n, true) ||
        !RuxAllocateArray(a, &l->availability, n, false) ||
        !RuxAllocateArray(a, &l->mbAvailable, n, false) ||
        !RuxAllocateArray(a, &l->sliceStarts, n, false))
        return false;
    if (l->refLayer && !RuxAllocateArray(a, &l->inheritedMv, n, true))
        return false;
    // The row lengths include the border on both sides, so the offsets count from macroblock 0
    // inside a bordered picture. In a layer 64 samples wide the rows are 128 luma and 64 chroma
    // samples, which gives macroblock 5 (row 1, column 1) the offsets 16 * 128 + 16 = 2064 and 8 *
    // 64 + 8 = 520.
    const uint32_t lumaRow = l->widthPx + 2 * RUX_H264_LUMA_BORDER;
    const uint32_t chromaRow = l->widthPx / 2 + 2 * RUX_H264_CHROMA_BORDER;
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t row = i / l->mbWidth;
        const uint32_t column = i % l->mbWidth;
        l->mbs[i].lumaOffset = 16 * row * lumaRow + 16 * column;
        l->mbs[i].chromaOffset = 8 * row * chromaRow + 8 * column;
    }
    RuxH264InitMbRecords(l->mbs, n);
    RuxH264BuildMbAvailabilityMap(l->mbWidth, l->mbHeight, l->availability);
    return true;
}

bool BuildFrameList(sqLyrData* l, uint32_t maxFrameNum, RuxAllocator* a)
{
    if (!RuxAllocateArray(a, &l->frameList, 1, true))
        return false;
    l->frameList->tMode = l->tMode;
    l->frameList->maxFrameNum = static_cast<int32_t>(maxFrameNum);
    if (!RuxFrameListConstruct(l->frameList, l->sps->max_num_ref_frames, l->widthPx, l->heightPx,
                               true, a))
    {
        // Freeing the record here leaves frameList null, which keeps the teardown from destructing
        // a list that was never constructed.
        RuxFreeArray(a, &l->frameList, 1);
        return false;
    }
    if (!l->isLowest || l->hmeNumLyrs == 0)
        return true;
    // This call reports success as 0, unlike the bool helpers around it. On failure the
    // constructed list stays attached and the teardown releases it.
    if (RuxFrameListConstructPyramids(l->frameList, l->hmeNumLyrs, a) != 0)
        return false;
    if (l->meMethod != 2)
        return true;
    l->inputPyramid = RuxMEHmePyramidConstruct_(l->hmeNumLyrs, l->widthPx / 2, l->heightPx / 2, a);
    return l->inputPyramid != nullptr;
}

bool BuildLimitsAndMaps(sqLyrData* l, RuxAllocator* a)
{
    if (!RuxAllocateArray(a, &l->mvLimitX, l->mbWidth, false) ||
        !RuxAllocateArray(a, &l->mvLimitY, l->mbHeight, false) ||
        !RuxAllocateArray(a, &l->mvLimitXFull, l->mbWidth, false) ||
        !RuxAllocateArray(a, &l->mvLimitYFull, l->mbHeight, false) ||
        !RuxAllocateArray(a, &l->boundaryMap, l->numMbs, true) ||
        !RuxAllocateArray(a, &l->mbFlags, l->numMbs, true))
        return false;
    FillMvLimits(l->mvLimitX, l->mvLimitXFull, l->mbWidth, l->widthPx);
    FillMvLimits(l->mvLimitY, l->mvLimitYFull, l->mbHeight, l->heightPx);
    // Layers with a reference layer stop here, so their intraRefreshFlags stays null.
    if (!l->isLowest)
        return true;
    l->intraRefreshCycle = 0;
    l->intraRefreshCounter = 0;
    return RuxAllocateArray(a, &l->intraRefreshFlags, l->numMbs, true);
}
}  // namespace

uint32_t RuxH264AdjustIntraRefreshCycle(uint32_t n, uint32_t c)
{
    if (c == 0)
        return 0;
    // Stepping by r through m positions reaches all of them only if r and m share no factor. For n
    // = 396 and c = 50 the remainders 46, 39 and 32 share 2, 3 and 4 with 50, 51 and 52; 53 leaves
    // 25 and is returned. A request above 616 is tested once: n = 1, c = 700 keeps 700, while n =
    // 396, c = 700 shares 4 and gives 617.
    for (uint32_t m = c;; ++m)
    {
        const uint32_t r = n % m;
        if (r != 0 && (r == 1 || r == m - 1 || std::gcd(r, m) == 1))
            return m;
        if (m + 1 > 616)
            return 617;
    }
}

void RuxH264EncPpsInit(RuxH264Pps* pps, uint8_t pic_parameter_set_id, uint8_t seq_parameter_set_id,
                       uint8_t entropy_coding_mode_flag, int32_t qp,
                       uint8_t constrained_intra_pred_flag)
{
    *pps = RuxH264Pps{};
    pps->pic_parameter_set_id = pic_parameter_set_id;
    pps->seq_parameter_set_id = seq_parameter_set_id;
    pps->entropy_coding_mode_flag = entropy_coding_mode_flag;
    // The syntax element is stored relative to 26, so a qp of 40 becomes 14 and one of 10 becomes
    // -16.
    pps->pic_init_qp_minus26 = static_cast<int8_t>(qp - 26);
    pps->constrained_intra_pred_flag = constrained_intra_pred_flag;
    // With this flag set, slice headers carry their own deblocking controls.
    pps->deblocking_filter_control_present_flag = 1;
}

sqLyrData* RuxH264EncLayerBuffersConstruct(sqLyrData* layer, uint32_t maxFrameNum,
                                           RuxAllocator* allocator)
{
    // The allocator and the null pointers must be in place before the first stage, because a
    // failure hands the layer straight to the teardown. Old pointers are overwritten, not
    // released, so a layer that still holds buffers has to be destructed first.
    layer->allocator = allocator;
    layer->pictures[0] = layer->pictures[1] = nullptr;
    layer->resPicture = layer->intraPicture = nullptr;
    layer->mbs = nullptr;
    layer->mbAnalysis = nullptr;
    layer->availability = layer->mbAvailable = layer->sliceStarts = nullptr;
    layer->frameList = nullptr;
    layer->inputPicture = layer->inputPyramid = nullptr;
    layer->inputPictureState = 0;
    layer->mvLimitX = layer->mvLimitY = layer->mvLimitXFull = layer->mvLimitYFull = nullptr;
    layer->boundaryMap = layer->mbFlags = layer->intraRefreshFlags = nullptr;
    layer->inheritedMv = nullptr;
    // Derived here because the frame list and map stages branch on it.
    layer->isLowest = layer->refLayer == nullptr;
    layer->maxFrameNum = maxFrameNum;
    if (BuildPictures(layer, allocator) && BuildMacroblocks(layer, allocator) &&
        BuildFrameList(layer, maxFrameNum, allocator) && BuildLimitsAndMaps(layer, allocator))
        return layer;
    RuxH264EncLayerBuffersDestruct(layer);
    return nullptr;
}

void RuxH264EncLayerBuffersDestruct(sqLyrData* layer)
{
    if (!layer)
        return;
    RuxAllocator* a = layer->allocator;
    GivePicture(a, &layer->pictures[0]);
    GivePicture(a, &layer->pictures[1]);
    GivePicture(a, &layer->resPicture);
    GivePicture(a, &layer->intraPicture);
    // The frees below also run for arrays this layer never had, such as inheritedMv without a
    // reference layer, and then pass a null pointer.
    const uint32_t n = layer->numMbs;
    RuxFreeArray(a, &layer->mbs, n);
    RuxFreeArray(a, &layer->mbAnalysis, n);
    RuxFreeArray(a, &layer->availability, n);
    RuxFreeArray(a, &layer->mbAvailable, n);
    RuxFreeArray(a, &layer->sliceStarts, n);
    RuxFreeArray(a, &layer->inheritedMv, n);
    RuxH264EncLayerInputPictureDestruct(layer);
    RuxMEHmePyramidDestruct_(layer->inputPyramid);
    layer->inputPyramid = nullptr;
    if (layer->frameList)
    {
        RuxFrameListDestruct(layer->frameList);
        RuxFreeArray(a, &layer->frameList, 1);
    }
    RuxFreeArray(a, &layer->mvLimitX, layer->mbWidth);
    RuxFreeArray(a, &layer->mvLimitY, layer->mbHeight);
    RuxFreeArray(a, &layer->mvLimitXFull, layer->mbWidth);
    RuxFreeArray(a, &layer->mvLimitYFull, layer->mbHeight);
    RuxFreeArray(a, &layer->boundaryMap, n);
    RuxFreeArray(a, &layer->mbFlags, n);
    RuxFreeArray(a, &layer->intraRefreshFlags, n);
}

bool RuxH264EncLayerInputPictureConstruct(sqLyrData* layer)
{
    RuxAllocator* a = layer->allocator;
    if (!RuxAllocateArray(a, &layer->inputPicture, 1, true))
        return false;
    if (!RuxH264PictureConstruct(layer->inputPicture, layer->widthPx, layer->heightPx, false, false,
                                 a))
    {
        RuxFreeArray(a, &layer->inputPicture, 1);
        return false;
    }
    // State 2 marks the picture as owned and is set only once construction has succeeded; the
    // release below depends on it.
    layer->inputPictureState = 2;
    return true;
}

void RuxH264EncLayerInputPictureDestruct(sqLyrData* layer)
{
    // In any other state the pointer is merely dropped, and the picture it referred to is left
    // alone.
    if (layer->inputPictureState == 2)
        GivePicture(layer->allocator, &layer->inputPicture);
    layer->inputPicture = nullptr;
    layer->inputPictureState = 0;
}
