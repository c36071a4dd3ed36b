/*
 * Builds, frees and re-points decoder pictures, pads their planes, and prepares slice and
 * macroblock state. A picture caches pitches and start pointers for its planes, and the later
 * functions work from those cached values, so they must follow any change of the planes. Neighbour
 * availability is worked out in two stages: a picture-wide map of flags, cut down at slice starts,
 * then a table per block derived from one macroblock's flags. The slice context owns a replaceable
 * byte buffer and a bitstream tied to it, and the two must change together.
 */
#include "RuxH264CodecCommonFns_.h"

#include <cstring>

#include "RuxAssert.h"
#include "RuxProcessor.h"

namespace
{
// The size is computed again on release instead of being stored, so lumaPitch and height must
// still hold their values from allocation time. Border rows are counted even when the picture has
// no border.
size_t HalfPelBlockSize(const RuxH264Picture* p)
{
    return static_cast<size_t>(p->lumaPitch) * (p->height + 2 * RUX_H264_LUMA_BORDER);
}
// The pitch of a residual picture counts 16-bit samples, hence the sizeof factor to get bytes.
size_t ResLumaSize(const RuxH264Picture* p)
{
    return sizeof(int16_t) * p->lumaPitch * (p->height + 2 * RUX_H264_LUMA_BORDER);
}
size_t ResChromaSize(const RuxH264Picture* p)
{
    return sizeof(int16_t) * p->chromaPitch * (p->height / 2 + 2 * RUX_H264_CHROMA_BORDER);
}

// Null entries are skipped, so this also serves a construction that stopped halfway, and clearing
// the entries makes a second call do nothing.
void FreeHalfPel(RuxH264Picture* p)
{
    for (auto& block : p->halfPelBuffers)
    {
        if (block)
            RuxAllocatorDeallocate(p->allocator, block, HalfPelBlockSize(p));
        block = nullptr;
    }
}

// Works on a partly built picture too, because the constructor zeroes the pointers before its
// first allocation.
void FreeResidual(RuxH264Picture* p)
{
    if (p->residualLumaBuffer[0])
        RuxAllocatorDeallocate(p->allocator, p->residualLumaBuffer[0], ResLumaSize(p));
    for (auto& block : p->residualChromaBuffers)
    {
        if (block)
            RuxAllocatorDeallocate(p->allocator, block, ResChromaSize(p));
        block = nullptr;
    }
    p->residualLumaBuffer[0] = nullptr;
}
}  // namespace

// The struct belongs to the caller and is wiped without freeing what it held, so a live picture
// must be destructed before it is constructed again. Returns null if an allocation fails.
RuxH264Picture* RuxH264PictureConstruct(RuxH264Picture* picture, uint32_t width, uint32_t height,
                                        bool withHalfPel, bool bordered, RuxAllocator* allocator)
{
    std::memset(picture, 0, sizeof *picture);
    picture->isReference = withHalfPel;
    picture->outputFlag = 1;
    picture->allocator = allocator;
    picture->width = width;
    picture->height = height;
    const uint32_t lumaBorder = bordered ? RUX_H264_LUMA_BORDER : 0;
    const uint32_t chromaBorder = bordered ? RUX_H264_CHROMA_BORDER : 0;
    if (!RuxYuv420ImageConstruct_(&picture->image, width, height, lumaBorder, chromaBorder,
                                  RuxAllocatorGetDefault(), allocator))
        return nullptr;
    RuxYuv420Image* image = &picture->image;
    picture->lumaPitch = static_cast<uint32_t>(RuxYuv420ImageGetPitchY(image));
    picture->chromaPitch = static_cast<uint32_t>(RuxYuv420ImageGetPitchU(image));
    // The buffer pointers give the beginning of the block, the start pointers the first picture
    // pixel inside the border. RuxH264PictureExtendBorders compares the two for luma to tell
    // whether a border exists.
    picture->lumaBuffer = RuxPlaneGetBuffer(&image->y);
    picture->chromaBuffers[0] = RuxPlaneGetBuffer(&image->u);
    picture->chromaBuffers[1] = RuxPlaneGetBuffer(&image->v);
    picture->lumaStart = RuxYuv420ImageGetStartPixelY(image);
    picture->chromaStart[0] = RuxYuv420ImageGetStartPixelU(image);
    picture->chromaStart[1] = RuxYuv420ImageGetStartPixelV(image);
    if (!withHalfPel)
        return picture;
    // The half-pel planes share the luma pitch and border, so one offset fits all three. A border
    // of 2 with a pitch of 20 gives 2 * 20 + 2 = 42 bytes.
    const size_t offset = static_cast<size_t>(lumaBorder) * picture->lumaPitch + lumaBorder;
    for (int i = 0; i < 3; ++i)
    {
        auto* block =
            static_cast<uint8_t*>(RuxAllocatorAllocate(allocator, HalfPelBlockSize(picture)));
        if (!block)
        {
            // The entry for the failed block is still null, so this releases just the blocks from
            // earlier rounds.
            FreeHalfPel(picture);
            RuxYuv420ImageDestruct(&picture->image);
            return nullptr;
        }
        picture->halfPelBuffers[i] = block;
        picture->halfPelStart[i] = block + offset;
    }
    return picture;
}

// Residual planes are 16-bit, always bordered and allocated here directly, with no image behind
// them. Their samples are not cleared.
RuxH264Picture* RuxH264ResPictureConstruct(RuxH264Picture* picture, uint32_t width, uint32_t height,
                                           uint32_t numLumaPlanes, RuxAllocator* allocator)
{
    (void)numLumaPlanes;  // every caller asks for one luma plane
    std::memset(picture, 0, sizeof *picture);
    picture->isResPic = 1;
    picture->outputFlag = 1;
    picture->allocator = allocator;
    picture->width = width;
    picture->height = height;
    picture->lumaPitch = width + 2 * RUX_H264_LUMA_BORDER;
    picture->chromaPitch = width / 2 + 2 * RUX_H264_CHROMA_BORDER;
    picture->residualLumaBuffer[0] =
        static_cast<int16_t*>(RuxAllocatorAllocate(allocator, ResLumaSize(picture)));
    if (!picture->residualLumaBuffer[0])
        return nullptr;
    // Arithmetic on an int16_t pointer already counts samples, as the pitch does, so no sizeof
    // belongs here.
    picture->residualLumaStart[0] = picture->residualLumaBuffer[0] +
                                    RUX_H264_LUMA_BORDER * picture->lumaPitch +
                                    RUX_H264_LUMA_BORDER;
    for (int i = 0; i < 2; ++i)
    {
        auto* block =
            static_cast<int16_t*>(RuxAllocatorAllocate(allocator, ResChromaSize(picture)));
        if (!block)
        {
            FreeResidual(picture);
            return nullptr;
        }
        picture->residualChromaBuffers[i] = block;
        picture->residualChromaStart[i] =
            block + RUX_H264_CHROMA_BORDER * picture->chromaPitch + RUX_H264_CHROMA_BORDER;
    }
    return picture;
}

// Residual pictures and image pictures own different blocks, and isResPic picks which set to
// release. The struct itself is not freed.
void RuxH264PictureDestruct(RuxH264Picture* picture)
{
    if (!picture)
        return;
    if (picture->isResPic)
    {
        FreeResidual(picture);
        return;
    }
    // A view (RuxH264PictureInitView) holds no image.
    if (picture->image.y.record)
        RuxYuv420ImageDestruct(&picture->image);
    // Clearing the record pointer keeps a second destruct from releasing the image again. The
    // half-pel sizes come from the picture's own pitch and height, so they can still be computed
    // after this.
    std::memset(&picture->image, 0, sizeof picture->image);
    FreeHalfPel(picture);
}

// Resets the reference state so the picture can be reused; its planes, size and isReference stay
// as they are. outputFlag returns to 1, the value the constructors give it.
void RuxH264PictureMarkUnused(RuxH264Picture* picture)
{
    picture->isUsed = 0;
    picture->isLongTerm = 0;
    picture->isDecRef = 0;
    picture->isBaseRef = 0;
    picture->nonExisting = 0;
    picture->halfPelValid = 0;
    picture->baseLink = nullptr;
    picture->outputFlag = 1;
}

// A view owns no pixels. Its start pointers stay null until RuxH264PictureCopyView fills them, and
// the pitches assume tightly packed rows until then.
void RuxH264PictureInitView(RuxH264Picture* picture, uint32_t width, uint32_t height)
{
    std::memset(picture, 0, sizeof *picture);
    picture->width = width;
    picture->height = height;
    picture->lumaPitch = width;
    picture->chromaPitch = width / 2;
    picture->outputFlag = 1;
}

// Copies pointers and geometry but no ownership, so the view must not outlive the source planes
// and has to be copied again after the source renews them. The destination must own no half-pel or
// residual blocks, since their release sizes depend on the pitch and height overwritten here.
void RuxH264PictureCopyView(RuxH264Picture* destination, const RuxH264Picture* source)
{
    destination->lumaStart = source->lumaStart;
    destination->chromaStart[0] = source->chromaStart[0];
    destination->chromaStart[1] = source->chromaStart[1];
    destination->width = source->width;
    destination->height = source->height;
    destination->lumaPitch = source->lumaPitch;
    destination->chromaPitch = source->chromaPitch;
}

bool RuxH264PictureIsExclusive(const RuxH264Picture* picture)
{
    return RuxYuv420ImageIsExclusive(&picture->image);
}

// Gives the picture planes of its own without copying pixels, so the old contents must not be
// relied on afterwards. The pitches are not read again, and the half-pel blocks are not touched.
bool RuxH264PictureRenewPlanes(RuxH264Picture* picture)
{
    RuxYuv420Image* image = &picture->image;
    RuxPlane* planes[3] = {&image->y, &image->u, &image->v};
    uint8_t* starts[3] = {picture->lumaStart, picture->chromaStart[0], picture->chromaStart[1]};
    // A plane whose handle a crop moved would be renewed for the cropped size only, too small for
    // the coded picture and its borders; renewing from the coded origin keeps the whole block, and
    // the crop offsets are applied again afterwards.
    ptrdiff_t cropOffsets[3];
    for (int i = 0; i < 3; ++i)
    {
        // With a luma pitch of 64 and 8 cropped rows at the top, the luma offset is 512 bytes.
        cropOffsets[i] = planes[i]->startPixel - starts[i];
        planes[i]->startPixel = starts[i];
    }
    // On a failure some planes may have been renewed already: the codec follows every plane.
    const bool renewed = RuxYuv420ImageMakeExclusiveWithoutMemCpy(image);
    // These are read before the crop offsets go back on, so lumaStart and chromaStart keep naming
    // the coded origin rather than the cropped one.
    picture->lumaStart = RuxPlaneGetStartPixel(&image->y);
    picture->chromaStart[0] = RuxPlaneGetStartPixel(&image->u);
    picture->chromaStart[1] = RuxPlaneGetStartPixel(&image->v);
    picture->lumaBuffer = RuxPlaneGetBuffer(&image->y);
    picture->chromaBuffers[0] = RuxPlaneGetBuffer(&image->u);
    picture->chromaBuffers[1] = RuxPlaneGetBuffer(&image->v);
    for (int i = 0; i < 3; ++i) planes[i]->startPixel += cropOffsets[i];
    return renewed;
}

// The four amounts count chroma samples, so luma moves by twice as much: a 1920x1088 picture with
// bottom = 4 becomes 1080 luma rows and 540 chroma rows. Offsets are taken from the coded origin,
// so a new call replaces the previous window instead of adding to it. The sums must stay below
// half the width and height, or the unsigned subtractions wrap.
void RuxH264PictureSetCropping(RuxH264Picture* picture, uint32_t top, uint32_t bottom,
                               uint32_t left, uint32_t right)
{
    RuxYuv420Image* image = &picture->image;
    // A decoded picture's planes may still be held by a consumer (a window drawing it): every
    // IDR sets the cropping again, and an unchanged window must not be written under its reader.
    if (image->y.startPixel == picture->lumaStart + 2 * top * picture->lumaPitch + 2 * left &&
        image->y.record->width == picture->width - 2 * (left + right) &&
        image->y.record->height == picture->height - 2 * (top + bottom) &&
        image->u.startPixel == picture->chromaStart[0] + top * picture->chromaPitch + left &&
        image->v.startPixel == picture->chromaStart[1] + top * picture->chromaPitch + left &&
        image->u.record->width == picture->width / 2 - left - right &&
        image->u.record->height == picture->height / 2 - top - bottom &&
        image->v.record->width == picture->width / 2 - left - right &&
        image->v.record->height == picture->height / 2 - top - bottom)
        return;
    image->y.startPixel = picture->lumaStart + 2 * top * picture->lumaPitch + 2 * left;
    image->y.record->width = picture->width - 2 * (left + right);
    image->y.record->height = picture->height - 2 * (top + bottom);
    RuxPlane* chroma[2] = {&image->u, &image->v};
    for (int i = 0; i < 2; ++i)
    {
        chroma[i]->startPixel = picture->chromaStart[i] + top * picture->chromaPitch + left;
        chroma[i]->record->width = picture->width / 2 - left - right;
        chroma[i]->record->height = picture->height / 2 - top - bottom;
    }
}

// The memory must have border bytes left and right of each row, plus border rows on each side that
// is extended. The two flags allow a band of rows to be padded without touching the rows above or
// below it.
void RuxH264PlaneExtendBorders(uint8_t* start, uint32_t pitch, uint32_t width, uint32_t rows,
                               bool extendTop, bool extendBottom, uint32_t border)
{
    // With no rows or columns there is no edge pixel to repeat, and rows - 1 or width - 1 would
    // wrap.
    if (rows == 0 || width == 0)
        return;
    for (uint32_t r = 0; r < rows; ++r)
    {
        uint8_t* row = start + static_cast<size_t>(r) * pitch;
        // With a border of 2, the row 5 6 7 becomes 5 5 5 6 7 7 7.
        std::memset(row - border, row[0], border);
        std::memset(row + width, row[width - 1], border);
    }
    // The copied span includes the side borders filled above, which is how the corners get their
    // values; the sides therefore have to come first.
    const size_t span = width + 2 * border;
    if (extendTop)
    {
        const uint8_t* first = start - border;
        for (uint32_t r = 1; r <= border; ++r) std::memcpy(start - border - r * pitch, first, span);
    }
    if (extendBottom)
    {
        uint8_t* last = start + static_cast<size_t>(rows - 1) * pitch - border;
        for (uint32_t r = 1; r <= border; ++r) std::memcpy(last + r * pitch, last, span);
    }
}

void RuxH264PictureExtendBorders(RuxH264Picture* picture)
{
    // Residual pictures have no 8-bit planes, and in a picture without a border the writes would
    // land before the block.
    if (picture->isResPic || picture->lumaStart == picture->lumaBuffer)
        return;
    RuxH264PlaneExtendBorders(picture->lumaStart, picture->lumaPitch, picture->width,
                              picture->height, true, true, RUX_H264_LUMA_BORDER);
    for (int i = 0; i < 2; ++i)
        RuxH264PlaneExtendBorders(picture->chromaStart[i], picture->chromaPitch, picture->width / 2,
                                  picture->height / 2, true, true, RUX_H264_CHROMA_BORDER);
}

// The four offsets survive the wipe, so they may be filled in once beforehand and kept when the
// records are initialised again.
void RuxH264InitMbRecords(RuxH264MbInfo* records, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        RuxH264MbInfo* mb = &records[i];
        const uint32_t offsets[4] = {mb->srcOffsetY, mb->srcOffsetC, mb->lumaOffset,
                                     mb->chromaOffset};
        std::memset(mb, 0, sizeof *mb);
        mb->srcOffsetY = offsets[0];
        mb->srcOffsetC = offsets[1];
        mb->lumaOffset = offsets[2];
        mb->chromaOffset = offsets[3];
        mb->mbType = RUX_H264_MB_I_16X16;
        mb->partition = 1;
    }
}

// Clears motion, coefficient and prediction data but leaves mbType, partition and the four offsets
// alone, so the type has to be set separately.
void RuxH264ResetMbRecord(RuxH264MbInfo* record)
{
    std::memset(record->mv, 0, sizeof record->mv);
    std::memset(record->mvd, 0, sizeof record->mvd);
    std::memset(record->refIdx, 0, sizeof record->refIdx);
    std::memset(record->sub_mb_type, 0, sizeof record->sub_mb_type);
    std::memset(record->nonZero, 0, sizeof record->nonZero);
    std::memset(record->residualNonZero, 0, sizeof record->residualNonZero);
    record->cbp = 0;
    record->skip = 0;
    record->coded = 0;
    record->transform8x8 = 0;
    record->residualPrediction = 0;
    record->intraChromaPredMode = 0;
    std::memset(record->codedBlockFlags, 0, sizeof record->codedBlockFlags);
    record->lumaDcCodedBlockFlag = 0;
    std::memset(record->chromaDcCodedBlockFlags, 0, sizeof record->chromaDcCodedBlockFlags);
    std::memset(record->motionPredictionFlags, 0, sizeof record->motionPredictionFlags);
}

void RuxH264BuildMbAvailabilityMap(uint32_t widthMbs, uint32_t heightMbs, uint8_t* map)
{
    const uint32_t total = widthMbs * heightMbs;
    // 63 switches on six flags: 1 top-left, 2 top-right, 4 top, 8 left, 16 right and 32 below. The
    // loops then remove those that point outside the picture.
    std::memset(map, 63, total);
    for (uint32_t x = 0; x < widthMbs; ++x)
    {
        map[x] ^= 7;
        map[total - widthMbs + x] ^= 32;
    }
    for (uint32_t y = 0; y < heightMbs; ++y)
    {
        // XOR flips bits, so a flag must not be hit twice. Row 0 has already lost 1 and 2, and
        // using 9 there would switch top-left on again. In a picture of several rows and columns
        // the first entry goes 63, 56, 48, leaving right and below.
        map[y * widthMbs] ^= y == 0 ? 8 : 9;
        map[y * widthMbs + widthMbs - 1] ^= y == 0 ? 16 : 18;
    }
}

// Expects the map to hold the picture-edge flags already and sliceStarts to mark the slices seen
// so far. Example with widthMbs = 4 and firstMb = 5: macroblock 5 loses all four earlier
// neighbours, 6 to 8 lose the three above them, 8 then regains top-right (5), and 9 loses top-left
// (4).
void RuxH264MarkSliceStart(uint8_t* map, uint8_t* sliceStarts, uint32_t firstMb, uint32_t widthMbs,
                           uint32_t totalMbs)
{
    const uint32_t s = firstMb;
    map[s] &= ~(RUX_H264_AVAIL_TOP_LEFT | RUX_H264_AVAIL_TOP_RIGHT | RUX_H264_AVAIL_TOP |
                RUX_H264_AVAIL_LEFT);
    sliceStarts[s] = 1;
    uint32_t visited = 0;
    // The next widthMbs - 1 macroblocks have their upper row in an earlier slice, apart from the
    // last one's top-right. Their left neighbour is kept, since it belongs to this slice.
    for (uint32_t i = s + 1; i < totalMbs && visited < widthMbs - 1; ++i, ++visited)
    {
        // From here on the macroblocks belong to another slice, whose own marking has handled
        // them.
        if (sliceStarts[i])
            return;
        map[i] &= ~(RUX_H264_AVAIL_TOP_LEFT | RUX_H264_AVAIL_TOP_RIGHT | RUX_H264_AVAIL_TOP);
    }
    if (visited < widthMbs - 1 || s + widthMbs >= totalMbs)
        return;
    // The macroblock below-left of the start lost its top-right above, but that neighbour is the
    // start itself.
    if (s % widthMbs != 0)
        map[s + widthMbs - 1] |= RUX_H264_AVAIL_TOP_RIGHT;
    // The macroblock directly below the start keeps its top neighbour, but its top-left one
    // precedes the slice.
    if (!sliceStarts[s + widthMbs])
        map[s + widthMbs] &= ~RUX_H264_AVAIL_TOP_LEFT;
}

// Entries 0 to 15 are luma blocks in decoding order, 16 to 19 and 20 to 23 the two chroma planes.
// Every entry starts with all four neighbours, and the later steps take away what the macroblock
// flags or the decoding order rule out.
void RuxH264BuildBlockAvailability(uint8_t table[24], uint8_t mbFlags)
{
    constexpr uint8_t kTopLeft = RUX_H264_AVAIL_TOP_LEFT, kTopRight = RUX_H264_AVAIL_TOP_RIGHT,
                      kTop = RUX_H264_AVAIL_TOP;
    std::memset(table, 15, 24);
    if (!(mbFlags & 8))
    {
        // The corner blocks lose just left here, because their top-left neighbour lies in the
        // diagonal macroblock and depends on flag 1. The blocks further down the left column lose
        // top-left as well. These are plain assignments, so they must precede the steps that clear
        // bits.
        for (int b : {0, 16, 20}) table[b] = 7;
        for (int b : {2, 8, 10, 18, 22}) table[b] = 6;
    }
    if (!(mbFlags & 4))
    {
        // Block 0 keeps top-left and block 5 keeps top-right for now; those lie in the diagonal
        // macroblocks and are decided by flags 1 and 2 below.
        table[0] &= ~(kTopRight | kTop);
        for (int b : {1, 4}) table[b] &= ~(kTopLeft | kTopRight | kTop);
        table[5] &= ~(kTopLeft | kTop);
        for (int b : {16, 20}) table[b] &= ~(kTopRight | kTop);
        for (int b : {17, 21}) table[b] &= ~(kTopLeft | kTop);
    }
    if (!(mbFlags & 2))
        for (int b : {5, 17, 21}) table[b] &= ~kTopRight;
    if (!(mbFlags & 1))
        for (int b : {0, 16, 20}) table[b] &= ~kTopLeft;
    // Their top-right block is decoded later or lies in the next macroblock.
    for (int b : {3, 7, 11, 13, 15, 19, 23}) table[b] &= ~kTopRight;
}

namespace
{
// Raster position of each block index.
constexpr uint8_t kBlockRaster[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
}  // namespace

// Reorders sixteen per-block values from raster into decoding order. With toScan false the values
// stay in raster order, so there is nothing to do and both pointers must be the same.
void RuxCoeffRasterToScanOrderConversion_4x4(uint8_t* destination, const uint8_t* source,
                                             bool toScan)
{
    const uint8_t* src = source;
    uint8_t* dst = destination;
    if (!toScan)
    {
        RUX_ASSERT(src == dst);
        return;
    }
    // The copy lets source and destination be the same array; otherwise entry 2, which takes
    // raster value 4, would be overwritten before later reads are done.
    uint8_t copy[16];
    std::memcpy(copy, src, 16);
    for (int i = 0; i < 16; ++i) dst[i] = copy[kBlockRaster[i]];
}

// Gives the four 4x4 blocks of each 8x8 quadrant one shared value. The source is read in raster
// order either way; toScan decides the order of the output.
void RuxCoeffRasterToScanOrderConversion_8x8(uint8_t* destination, const uint8_t* source,
                                             bool toScan)
{
    const uint8_t* src = source;
    uint8_t* dst = destination;
    if (!toScan)
        RUX_ASSERT(src == dst);
    uint8_t quadrant[4];
    for (int q = 0; q < 4; ++q)
    {
        const uint8_t* p = &kBlockRaster[4 * q];
        // OR keeps the result nonzero if any of the four is, but it is not a sum: 1, 3, 0 and 0
        // give 3. All quadrants are gathered before the first write, so working in place is fine.
        quadrant[q] = src[p[0]] | src[p[1]] | src[p[2]] | src[p[3]];
    }
    for (int q = 0; q < 4; ++q)
    {
        for (int k = 0; k < 4; ++k)
        {
            if (toScan)
                dst[4 * q + k] = quadrant[q];
            else
                dst[kBlockRaster[4 * q + k]] = quadrant[q];
        }
    }
}

RuxH264Idct4x4Fn RuxH264SelectIdct4x4(bool hasSse)
{
    return hasSse ? RuxH264Idct4x4Sse : RuxH264Idct4x4;
}

// If the buffer cannot be allocated, the size stays 0 and null is returned. The transform is
// chosen once here, from the processor's capabilities.
RuxH264SliceContext* RuxH264SliceContextConstruct(RuxH264SliceContext* context,
                                                  RuxAllocator* allocator)
{
    std::memset(context, 0, sizeof *context);
    context->allocator = allocator;
    context->rbspBuffer =
        static_cast<uint8_t*>(RuxAllocatorAllocate(allocator, RUX_H264_RBSP_INITIAL_SIZE));
    if (!context->rbspBuffer)
        return nullptr;
    context->rbspBufferSize = RUX_H264_RBSP_INITIAL_SIZE;
    RuxBitstreamConstruct(&context->rbsp, context->rbspBuffer, context->rbspBufferSize);
    context->idle = 1;
    context->invTransform4x4 = RuxH264SelectIdct4x4(RuxProcessorHasSse());
    return context;
}

// Must run before the payload is written, because growing discards the old contents. A payload
// over the limit leaves the present buffer in place, while a failed allocation leaves the context
// with none; a later call can then try again.
bool RuxH264SliceContextReserveRbsp(RuxH264SliceContext* context, uint32_t payloadSize)
{
    // The sum is 64-bit so that a payload size near the 32-bit limit cannot wrap and pass the
    // check.
    const uint64_t need = static_cast<uint64_t>(payloadSize) + 500;
    if (need > RUX_H264_RBSP_MAX_SIZE)
        return false;
    if (context->rbspBufferSize >= need)
        return true;
    RuxH264SliceContextFreeRbsp(context);
    // Rounds down to a multiple of 16, which still exceeds need: a payload of 10000 needs 10500
    // and gets 11488. Capping the size below cannot undercut need, which was checked against the
    // same maximum.
    uint64_t size = (static_cast<uint64_t>(payloadSize) + 1500) & ~uint64_t{15};
    if (size > RUX_H264_RBSP_MAX_SIZE)
        size = RUX_H264_RBSP_MAX_SIZE;
    context->rbspBuffer = static_cast<uint8_t*>(RuxAllocatorAllocate(context->allocator, size));
    if (!context->rbspBuffer)
        return false;
    context->rbspBufferSize = static_cast<uint32_t>(size);
    RuxBitstreamConstruct(&context->rbsp, context->rbspBuffer, context->rbspBufferSize);
    return true;
}

void RuxH264SliceContextFreeRbsp(RuxH264SliceContext* context)
{
    if (context->rbspBuffer)
        RuxAllocatorDeallocate(context->allocator, context->rbspBuffer, context->rbspBufferSize);
    context->rbspBuffer = nullptr;
    context->rbspBufferSize = 0;
    // Detaches the bitstream so that it no longer points into the released block.
    RuxBitstreamConstruct(&context->rbsp, nullptr, 0);
}

// mbFlags uses the bit layout of the availability map, and widthMbs must not be zero. With 120
// macroblocks per row, address 250 gives column 10, row 2.
void RuxH264StartMacroblock(RuxH264SliceContext* context, uint32_t mbAddr, uint8_t mbFlags,
                            uint32_t widthMbs)
{
    context->mbAddr = mbAddr;
    context->mbX = mbAddr % widthMbs;
    context->mbY = mbAddr / widthMbs;
    RuxH264BuildBlockAvailability(context->blockAvailability, mbFlags);
    std::memset(context->mbState, 0, sizeof context->mbState);
    context->newMb = 1;
}
