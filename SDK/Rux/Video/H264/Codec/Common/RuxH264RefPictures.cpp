#include "RuxH264RefPictures.h"

#include <algorithm>
#include <cstring>

#include "RuxAssert.h"
#include "RuxH264RefPicturesInternal.h"
#include "RuxH264Status.h"

namespace
{
constexpr uint32_t kMissingRef = RUX_H264_STATUS_MissingReferenceFrame;

// Removing one kind of reference keeps the other when the picture still has it.
void RemoveKind(RuxH264Picture* picture, bool base)
{
    if (base && picture->isDecRef)
        picture->isBaseRef = 0;
    else if (!base && picture->isBaseRef)
        picture->isDecRef = 0;
    else
        RuxH264PictureMarkUnused(picture);
}

bool HasKind(const RuxH264Picture* picture, bool base)
{
    return base ? picture->isBaseRef : picture->isDecRef;
}

void MarkKind(RuxH264Picture* picture, bool base)
{
    if (base)
        picture->isBaseRef = 1;
    else
        picture->isDecRef = 1;
}

int32_t PicNumX(const RuxFrameList* fl, const RuxH264Picture* picture, uint32_t difference)
{
    int32_t x = picture->frameNum - static_cast<int32_t>(difference + 1);
    if (x < 0)
        x += fl->maxFrameNum;
    return x;
}

// The first long-term entry with this index and kind is replaced by picture (losing the kind
// unless held); without one, picture is appended.
void ReplaceLongTerm(RuxFrameList* fl, RuxH264Picture* picture, uint32_t idx, bool base)
{
    for (uint32_t i = 0; i < fl->numLongTerm; ++i)
    {
        RuxH264Picture* entry = fl->longTermList[i];
        if (entry->longTermFrameIdx != idx || !HasKind(entry, base))
            continue;
        if (entry != fl->heldPicture)
            RemoveKind(entry, base);
        fl->longTermList[i] = picture;
        return;
    }
    RuxFrameListAppend(fl->longTermList, &fl->numLongTerm, picture);
}

void FreePool(RuxFrameList* fl, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        RuxH264PictureDestruct(fl->pictures[i]);
        RuxAllocatorDeallocate(fl->allocator, fl->pictures[i], sizeof(RuxH264Picture));
    }
    RuxAllocatorDeallocate(fl->allocator, fl->pictures, sizeof(RuxH264Picture*) * fl->numPictures);
    fl->pictures = nullptr;
}

RuxH264Picture* NewPicture(RuxAllocator* allocator, uint32_t width, uint32_t height,
                           bool withHalfPel)
{
    auto* picture =
        static_cast<RuxH264Picture*>(RuxAllocatorAllocate(allocator, sizeof(RuxH264Picture)));
    if (!picture)
        return nullptr;
    if (!RuxH264PictureConstruct(picture, width, height, withHalfPel, true, allocator))
    {
        RuxAllocatorDeallocate(allocator, picture, sizeof(RuxH264Picture));
        return nullptr;
    }
    return picture;
}

RuxH264Picture* FirstFree(const RuxFrameList* fl, bool exclusive, const RuxH264Picture* skip)
{
    for (uint32_t i = 0; i < fl->numPictures; ++i)
    {
        RuxH264Picture* p = fl->pictures[i];
        if (!p->isUsed && p != skip && (!exclusive || RuxH264PictureIsExclusive(p)))
            return p;
    }
    return nullptr;
}

// One more pool picture with picture 0's size and cropping window; the pool stays as it was when
// memory runs out.
void GrowPool(RuxFrameList* fl)
{
    const size_t oldSize = sizeof(RuxH264Picture*) * fl->numPictures;
    auto** pictures = static_cast<RuxH264Picture**>(
        RuxAllocatorAllocate(fl->allocator, oldSize + sizeof(RuxH264Picture*)));
    if (!pictures)
        return;
    const RuxH264Picture* first = fl->pictures[0];
    RuxH264Picture* added = NewPicture(fl->allocator, first->width, first->height, false);
    if (!added)
    {
        RuxAllocatorDeallocate(fl->allocator, pictures, oldSize + sizeof(RuxH264Picture*));
        return;
    }
    const RuxPlane* from[3] = {&first->image.y, &first->image.u, &first->image.v};
    RuxPlane* to[3] = {&added->image.y, &added->image.u, &added->image.v};
    const uint8_t* fromStart[3] = {first->lumaStart, first->chromaStart[0], first->chromaStart[1]};
    uint8_t* toStart[3] = {added->lumaStart, added->chromaStart[0], added->chromaStart[1]};
    for (int i = 0; i < 3; ++i)
    {
        to[i]->startPixel = toStart[i] + (from[i]->startPixel - fromStart[i]);
        to[i]->record->width = from[i]->record->width;
        to[i]->record->height = from[i]->record->height;
    }
    std::memcpy(pictures, fl->pictures, oldSize);
    pictures[fl->numPictures] = added;
    RuxAllocatorDeallocate(fl->allocator, fl->pictures, oldSize);
    fl->pictures = pictures;
    ++fl->numPictures;
}

RuxH264Picture* FindShortTerm(const RuxFrameList* fl, int32_t frameNum, bool base)
{
    for (uint32_t i = 0; i < fl->numShortTerm; ++i)
    {
        RuxH264Picture* p = fl->shortTermList[i];
        if (p->frameNum == frameNum && HasKind(p, base))
            return p;
    }
    return nullptr;
}

RuxH264Picture* FindLongTerm(const RuxFrameList* fl, uint32_t idx, bool base)
{
    for (uint32_t i = 0; i < fl->numLongTerm; ++i)
    {
        RuxH264Picture* p = fl->longTermList[i];
        if (p->longTermFrameIdx == idx && HasKind(p, base))
            return p;
    }
    return nullptr;
}

// Takes the first entry of `list` matching (idx or frame number, kind) out, removing the kind
// unless held; with clearLinks, the remaining entries of that number lose their base link.
void RemoveFirst(RuxFrameList* fl, bool longTerm, int64_t number, bool base, bool clearLinks)
{
    RuxH264Picture** list = longTerm ? fl->longTermList : fl->shortTermList;
    uint32_t* count = longTerm ? &fl->numLongTerm : &fl->numShortTerm;
    auto numberOf = [&](const RuxH264Picture* p)
    { return longTerm ? static_cast<int64_t>(p->longTermFrameIdx) : p->frameNum; };
    for (uint32_t i = 0; i < *count; ++i)
    {
        RuxH264Picture* p = list[i];
        if (numberOf(p) != number || !HasKind(p, base))
            continue;
        if (p != fl->heldPicture)
            RemoveKind(p, base);
        RuxFrameListTakeOut(list, count, i);
        if (clearLinks)
            for (uint32_t j = 0; j < *count; ++j)
                if (numberOf(list[j]) == number)
                    list[j]->baseLink = nullptr;
        return;
    }
}

void RunMmbcos(RuxFrameList* fl, const RuxH264RefSyntax* syntax, RuxH264Picture* picture)
{
    for (uint32_t k = 0; k < RUX_H264_MAX_COMMANDS && syntax->mmbco[k] != 0; ++k)
    {
        if (syntax->mmbco[k] == 1)
            RemoveFirst(fl, false, PicNumX(fl, picture, syntax->differenceOfBasePicNumsMinus1[k]),
                        true, true);
        else if (syntax->mmbco[k] == 2)
            RemoveFirst(fl, true, syntax->longTermBasePicNum[k], true, true);
    }
}

// MMCO 3: the short-term entries of frame number x become long-term with index idx.
bool ShortToLongTerm(RuxFrameList* fl, int32_t x, uint32_t idx)
{
    RuxH264Picture* decoded = nullptr;
    RuxH264Picture* base = nullptr;
    for (uint32_t i = 0; i < fl->numShortTerm;)
    {
        RuxH264Picture* p = fl->shortTermList[i];
        if (p->frameNum != x)
        {
            ++i;
            continue;
        }
        RuxFrameListTakeOut(fl->shortTermList, &fl->numShortTerm, i);
        if (p->isDecRef)
        {
            p->isDecRef = 0;
            decoded = p;
        }
        else
        {
            p->isBaseRef = 0;
            base = p;
        }
    }
    if (!decoded && !base)
        return false;
    RuxH264Picture* candidates[2] = {base, decoded};
    for (int c = 0; c < 2; ++c)
    {
        RuxH264Picture* p = candidates[c];
        if (!p)
            continue;
        p->isLongTerm = 1;
        p->longTermFrameIdx = idx;
        MarkKind(p, c == 0);
        ReplaceLongTerm(fl, p, idx, c == 0);
    }
    return true;
}

void SetMaxLongTermFrameIdx(RuxFrameList* fl, int32_t maxIdx)
{
    fl->maxLongTermFrameIdx = maxIdx;
    for (uint32_t i = 0; i < fl->numLongTerm;)
    {
        RuxH264Picture* p = fl->longTermList[i];
        if (maxIdx >= 0 && static_cast<int64_t>(p->longTermFrameIdx) <= maxIdx)
        {
            ++i;
            continue;
        }
        if (p != fl->heldPicture)
            RuxH264PictureMarkUnused(p);
        RuxFrameListTakeOut(fl->longTermList, &fl->numLongTerm, i);
    }
}

void UnmarkAll(RuxFrameList* fl)
{
    for (uint32_t i = 0; i < fl->numShortTerm; ++i) RuxH264PictureMarkUnused(fl->shortTermList[i]);
    for (uint32_t i = 0; i < fl->numLongTerm; ++i) RuxH264PictureMarkUnused(fl->longTermList[i]);
    fl->numShortTerm = 0;
    fl->numLongTerm = 0;
    if (fl->heldPicture)
        RuxH264PictureMarkUnused(fl->heldPicture);
    fl->heldPicture = nullptr;
}

// Answers false for an MMCO 3 without a candidate; *stored tells whether MMCO 6 stored picture.
bool RunMmcos(RuxFrameList* fl, const RuxH264RefSyntax* syntax, RuxH264Picture* picture, bool base,
              bool* stored)
{
    for (uint32_t k = 0; k < RUX_H264_MAX_COMMANDS && syntax->mmco[k] != 0; ++k)
    {
        switch (syntax->mmco[k])
        {
            case 1:
                RemoveFirst(fl, false, PicNumX(fl, picture, syntax->differenceOfPicNumsMinus1[k]),
                            false, false);
                break;
            case 2:
                RemoveFirst(fl, true, syntax->mmcoLongTermPicNum[k], false, false);
                break;
            case 3:
                if (!ShortToLongTerm(fl, PicNumX(fl, picture, syntax->differenceOfPicNumsMinus1[k]),
                                     syntax->mmcoLongTermFrameIdx[k]))
                    return false;
                break;
            case 4:
                SetMaxLongTermFrameIdx(fl, syntax->maxLongTermFrameIdxPlus1[k] - 1);
                break;
            case 5:
                UnmarkAll(fl);
                break;
            case 6:
                picture->isUsed = 1;
                picture->isLongTerm = 1;
                picture->longTermFrameIdx = syntax->mmcoLongTermFrameIdx[k];
                ReplaceLongTerm(fl, picture, picture->longTermFrameIdx, base);
                MarkKind(picture, base);
                *stored = true;
                break;
            default:
                break;
        }
    }
    return true;
}

void StoreShortTerm(RuxFrameList* fl, RuxH264Picture* picture, bool base)
{
    picture->isUsed = 1;
    picture->isLongTerm = 0;
    RuxFrameListAppend(fl->shortTermList, &fl->numShortTerm, picture);
    MarkKind(picture, base);
}

// ITU-T H.264 8.2.4.3.1 and 8.2.4.3.2 for command k; false when the picture is not stored.
bool ModifyList0(RuxFrameList* fl, const RuxH264RefSyntax* syntax, uint32_t k, int32_t* picNumPred,
                 bool useBase)
{
    const uint8_t idc = syntax->modificationOfPicNumsIdc[k];
    RuxH264Picture* picture = nullptr;
    bool longTerm = false;
    if (idc == 0 || idc == 1)
    {
        const int32_t step = syntax->absDiffPicNumMinus1[k] + 1;
        *picNumPred += idc == 0 ? -step : step;
        if (idc == 0 && *picNumPred < 0)
            *picNumPred += fl->maxFrameNum;
        if (idc == 1 && *picNumPred >= fl->maxFrameNum)
            *picNumPred -= fl->maxFrameNum;
        picture = FindShortTerm(fl, *picNumPred, useBase);
        if (!picture)
        {
            fl->numRefPicList0 = static_cast<int32_t>(fl->numShortTerm);
            fl->refPicList0[k] = fl->numShortTerm ? fl->shortTermList[0] : nullptr;
            return false;
        }
    }
    else
    {
        picture = fl->numLongTerm ? FindLongTerm(fl, syntax->longTermPicNum[k], useBase) : nullptr;
        if (!picture)
            return false;
        longTerm = true;
    }
    const int32_t n = fl->numRefPicList0;
    for (int32_t i = n; i > static_cast<int32_t>(k); --i)
        fl->refPicList0[i] = fl->refPicList0[i - 1];
    fl->refPicList0[k] = picture;
    // The list holds num_ref_idx_l0_active_minus1 + 1 entries once modified: a picture placed
    // again after the initial entries (as for weighted duplicates of one reference) lengthens it.
    const int32_t active =
        std::min<int32_t>(syntax->numRefIdxL0ActiveMinus1 + 1, RUX_FRAME_LIST_MAX_ENTRIES - 1);
    int32_t count = std::max(n, static_cast<int32_t>(k)) + 1;
    for (int32_t i = k + 1; i <= n; ++i)
    {
        RuxH264Picture* entry = fl->refPicList0[i];
        const bool same = longTerm
                              ? entry == picture
                              : entry && !entry->isLongTerm && entry->frameNum == picture->frameNum;
        if (!same)
            continue;
        for (int32_t j = i; j < n; ++j) fl->refPicList0[j] = fl->refPicList0[j + 1];
        fl->refPicList0[n] = nullptr;
        count = n;
        break;
    }
    fl->numRefPicList0 = std::max(n, std::min(count, active));
    return true;
}
}  // namespace

void RuxFrameListAppend(RuxH264Picture** list, uint32_t* count, RuxH264Picture* picture)
{
    if (*count < RUX_FRAME_LIST_MAX_ENTRIES)
        list[(*count)++] = picture;
}

void RuxFrameListTakeOut(RuxH264Picture** list, uint32_t* count, uint32_t i)
{
    for (uint32_t j = i + 1; j < *count; ++j) list[j - 1] = list[j];
    list[--*count] = nullptr;
}

void RuxFrameListLongTermCleanUp(RuxFrameList* fl)
{
    for (uint32_t i = 0; i < fl->numLongTerm;)
    {
        RuxH264Picture* p = fl->longTermList[i];
        if (p->longTermFrameIdx <= static_cast<uint32_t>(fl->maxLongTermFrameIdx))
        {
            ++i;
            continue;
        }
        RuxH264PictureMarkUnused(p);
        RuxFrameListTakeOut(fl->longTermList, &fl->numLongTerm, i);
    }
}

void RuxFrameListSlidingWindow(RuxFrameList* fl)
{
    while (fl->numShortTerm + fl->numLongTerm > fl->numRefFrames)
    {
        if (fl->numShortTerm == 0)
        {
            RuxH264PictureMarkUnused(fl->longTermList[0]);
            RuxFrameListTakeOut(fl->longTermList, &fl->numLongTerm, 0);
            continue;
        }
        RuxH264Picture* oldest = fl->shortTermList[0];
        RuxFrameListTakeOut(fl->shortTermList, &fl->numShortTerm, 0);
        if (oldest == fl->heldPicture)
            continue;
        // A picture stored as its own base representation and then as the decoded picture holds
        // two entries; dropping the first drops only the base one.
        if (fl->numShortTerm > 0 && fl->shortTermList[0] == oldest)
            oldest->isBaseRef = 0;
        else
            RuxH264PictureMarkUnused(oldest);
    }
}

void RuxFrameListInitialList0(RuxFrameList* fl, bool useBase)
{
    auto qualifies = [useBase](const RuxH264Picture* p)
    { return useBase ? p->isBaseRef || (p->isDecRef && !p->baseLink) : p->isDecRef != 0; };
    // The last slot stays free for the overflow of a modification.
    constexpr int32_t kMax = RUX_FRAME_LIST_MAX_ENTRIES - 1;
    int32_t n = 0;
    for (uint32_t i = fl->numShortTerm; i-- > 0 && n < kMax;)
        if (qualifies(fl->shortTermList[i]))
            fl->refPicList0[n++] = fl->shortTermList[i];
    for (int32_t idx = 0; idx <= fl->maxLongTermFrameIdx && n < kMax; ++idx)
        for (uint32_t i = 0; i < fl->numLongTerm && n < kMax; ++i)
        {
            RuxH264Picture* p = fl->longTermList[i];
            if (p->longTermFrameIdx == static_cast<uint32_t>(idx) && qualifies(p))
                fl->refPicList0[n++] = p;
        }
    for (int32_t i = n; i < RUX_FRAME_LIST_MAX_ENTRIES; ++i) fl->refPicList0[i] = nullptr;
    fl->numRefPicList0 = n;
}

RuxFrameList* RuxFrameListConstruct(RuxFrameList* fl, uint32_t numRefFrames, uint32_t width,
                                    uint32_t height, bool withHalfPel, RuxAllocator* allocator)
{
    if (fl->tMode >= 5)
        RuxAssertFail("fl->tMode<5", __func__, RUX_SOURCE_PATH, __LINE__);
    // max_num_ref_frames comes from the stream; the lists hold at most 16 references.
    if (numRefFrames > RUX_FRAME_LIST_MAX_REF_FRAMES)
        return nullptr;
    fl->allocator = allocator;
    fl->numPictures = numRefFrames + 3;
    const size_t arraySize = sizeof(RuxH264Picture*) * fl->numPictures;
    fl->pictures = static_cast<RuxH264Picture**>(RuxAllocatorAllocate(allocator, arraySize));
    if (!fl->pictures)
        return nullptr;
    std::memset(fl->pictures, 0, arraySize);
    fl->currentIndex = 0;
    fl->numRefFrames = numRefFrames;
    fl->numShortTerm = fl->numLongTerm = 0;
    fl->maxLongTermFrameIdx = 0;
    fl->gopPosition = 0;
    fl->numRefPicList0 = fl->numRefPicList1 = 0;
    fl->heldPicture = nullptr;
    fl->numDecoderShortTerm = 0;
    std::memset(fl->shortTermList, 0, sizeof fl->shortTermList);
    std::memset(fl->longTermList, 0, sizeof fl->longTermList);
    std::memset(fl->refPicList0, 0, sizeof fl->refPicList0);
    std::memset(fl->refPicList1, 0, sizeof fl->refPicList1);
    for (uint32_t i = 0; i < fl->numPictures; ++i)
    {
        fl->pictures[i] =
            NewPicture(allocator, width, height, withHalfPel && i + 1 < fl->numPictures);
        if (!fl->pictures[i])
        {
            FreePool(fl, i);
            return nullptr;
        }
    }
    RuxH264Picture** p = fl->pictures;
    RuxH264Picture* last = p[fl->numPictures - 1];
    fl->nonRefPicture = last;
    fl->tl0Pictures[0] = fl->tl0Pictures[1] = nullptr;
    fl->keyPictures[0] = fl->keyPictures[1] = fl->keyPictures[2] = nullptr;
    fl->tl1Picture = fl->tl2Picture = nullptr;
    fl->tl0Index = fl->keyIndex = 0;
    fl->numTemporalLevels = 0;
    if (fl->tMode >= 2)
    {
        fl->tl0Pictures[0] = p[0];
        fl->tl0Pictures[1] = p[1];
        fl->tl0Index = 1;
    }
    if (fl->tMode == 2)
    {
        fl->numTemporalLevels = 2;
        fl->tl1Picture = last;
        last->temporalPosition = 1;
    }
    else if (fl->tMode == 3)
    {
        fl->numTemporalLevels = 3;
        fl->tl1Picture = p[2];
        p[2]->temporalPosition = 1;
        fl->tl2Picture = last;
        last->temporalPosition = 2;
    }
    else if (fl->tMode == 4)
    {
        fl->numTemporalLevels = 3;
        p[0]->temporalPosition = 4;
        p[1]->temporalPosition = 8;
        for (int i = 0; i < 3; ++i) fl->keyPictures[i] = p[2 + i];
        fl->tl1Picture = p[5];
        p[5]->temporalPosition = 1;
        fl->tl2Picture = last;
        last->temporalPosition = 2;
        fl->keyIndex = 2;
        fl->maxLongTermFrameIdx = 1;
    }
    fl->prevRefFrameNum = fl->maxFrameNum - 1;
    return fl;
}

void RuxFrameListDestruct(RuxFrameList* fl)
{
    if (!fl->pictures)
        return;
    RuxFrameListDestructPyramids(fl);
    FreePool(fl, fl->numPictures);
}

void RuxFrameListSetCropping(RuxFrameList* fl, uint32_t top, uint32_t bottom, uint32_t left,
                             uint32_t right)
{
    for (uint32_t i = 0; i < fl->numPictures; ++i)
        RuxH264PictureSetCropping(fl->pictures[i], top, bottom, left, right);
}

void RuxFrameListFlush(RuxFrameList* fl, RuxH264Picture* keep)
{
    for (int i = 0; i < 16; ++i) fl->refPicList0[i] = fl->refPicList1[i] = nullptr;
    for (uint32_t i = 0; i < fl->numShortTerm; ++i)
        if (fl->shortTermList[i] != keep)
            RuxH264PictureMarkUnused(fl->shortTermList[i]);
    for (uint32_t i = 0; i < fl->numLongTerm; ++i)
        if (fl->longTermList[i] != keep)
            RuxH264PictureMarkUnused(fl->longTermList[i]);
    std::memset(fl->shortTermList, 0, sizeof fl->shortTermList);
    std::memset(fl->longTermList, 0, sizeof fl->longTermList);
    fl->numShortTerm = fl->numLongTerm = 0;
    fl->numRefPicList0 = fl->numRefPicList1 = 0;
    for (uint32_t i = 0; i < fl->numPictures; ++i)
        if (fl->pictures[i] != keep)
            RuxH264PictureMarkUnused(fl->pictures[i]);
    fl->heldPicture = nullptr;
    fl->numDecoderShortTerm = 0;
    if (fl->tMode < 2)
        return;
    fl->tl0Pictures[0]->temporalPosition = 4;
    fl->tl0Pictures[1]->temporalPosition = 8;
    fl->tl0Index = 1;
    fl->keyIndex = 2;
    fl->maxLongTermFrameIdx = 1;
    fl->gopPosition = 0;
}

RuxH264Picture* RuxFrameListGetNewImageDec(RuxFrameList* fl, int32_t frameNum, bool isReference,
                                           bool storeBase, bool outputFlag)
{
    RuxH264Picture* picture = FirstFree(fl, true, nullptr);
    if (!picture && fl->numPictures < RUX_FRAME_LIST_MAX_POOL)
    {
        GrowPool(fl);
        picture = FirstFree(fl, true, nullptr);
    }
    if (!picture)
        picture = FirstFree(fl, false, nullptr);
    if (!picture)
        return nullptr;
    for (uint32_t i = 0; i < fl->numPictures; ++i)
        if (fl->pictures[i] == picture)
            fl->currentIndex = static_cast<int32_t>(i);
    picture->isReference = isReference;
    picture->frameNum = frameNum;
    picture->temporalPosition = 0;
    RuxH264PictureMarkUnused(picture);
    picture->outputFlag = outputFlag;
    picture->baseLink = storeBase ? picture : nullptr;
    return picture;
}

uint32_t RuxFrameListFillFrameNumGap_(RuxFrameList* fl, RuxH264Picture* current, uint8_t* flag)
{
    const uint32_t max = static_cast<uint32_t>(fl->maxFrameNum);
    const uint32_t gap = (static_cast<uint32_t>(current->frameNum) + max -
                          static_cast<uint32_t>(fl->prevRefFrameNum) - 1) %
                         max;
    if (gap >= fl->numRefFrames)
    {
        for (uint32_t i = 0; i < fl->numShortTerm; ++i)
            RuxH264PictureMarkUnused(fl->shortTermList[i]);
        std::memset(fl->shortTermList, 0, sizeof fl->shortTermList);
        fl->numShortTerm = 0;
        fl->prevRefFrameNum = current->frameNum;
        return 0;
    }
    if (flag)
        *flag = 0;
    if (gap == 0)
        return 0;
    int32_t frameNum = fl->prevRefFrameNum;
    for (uint32_t i = 0; i < gap; ++i)
    {
        RuxH264Picture* p = FirstFree(fl, false, current);
        if (!p)
            return kMissingRef;
        p->isReference = p->isUsed = p->isDecRef = p->isBaseRef = p->nonExisting = 1;
        p->isLongTerm = 0;
        p->temporalPosition = 0;
        frameNum = static_cast<int32_t>((static_cast<uint32_t>(fl->prevRefFrameNum) + i + 1) % max);
        p->frameNum = frameNum;
        RuxFrameListAppend(fl->shortTermList, &fl->numShortTerm, p);
        RuxFrameListLongTermCleanUp(fl);
        RuxFrameListSlidingWindow(fl);
    }
    fl->prevRefFrameNum = frameNum;
    return 0;
}

uint32_t RuxFrameListBuild_(RuxFrameList* fl, RuxH264RefSyntax* syntax, RuxH264Picture* current,
                            int32_t frameNum, bool keyRef, bool delayedMode, bool gapsAllowed,
                            bool twoRefs, bool tl2IsRef, bool useBase)
{
    if (fl->tMode >= 5)
        RuxAssertFail("fl->tMode < 5", __func__, RUX_SOURCE_PATH, __LINE__);
    if (fl->tMode >= 2)
        return RuxFrameListBuildEncoderList_(fl, syntax, current, frameNum, keyRef, twoRefs,
                                             tl2IsRef);
    if (!(delayedMode && gapsAllowed))
    {
        const uint32_t status = RuxFrameListFillFrameNumGap_(fl, current, nullptr);
        if (status != 0)
            return status;
    }
    RuxFrameListInitialList0(fl, useBase);
    if (syntax->refPicListModificationFlagL0)
    {
        int32_t picNumPred = frameNum;
        for (uint32_t k = 0; k <= syntax->numRefIdxL0ActiveMinus1 && k < RUX_H264_MAX_COMMANDS; ++k)
        {
            const uint8_t idc = syntax->modificationOfPicNumsIdc[k];
            if (idc > 2)
                break;
            if (!ModifyList0(fl, syntax, k, &picNumPred, useBase))
            {
                RuxH264PictureMarkUnused(current);
                return kMissingRef;
            }
        }
    }
    if (fl->numRefPicList0 == 0 || !fl->refPicList0[0] || fl->refPicList0[0]->nonExisting)
    {
        RuxH264PictureMarkUnused(current);
        return kMissingRef;
    }
    return 0;
}

uint32_t RuxAddFrameToDPBDec(RuxFrameList* fl, const RuxH264RefSyntax* syntax,
                             RuxH264Picture* picture, bool updatePrevRef, bool holdList0Head,
                             bool asBase)
{
    // A stream can only get here with too many references through an earlier answer of 15.
    if (fl->numShortTerm + fl->numLongTerm > fl->numRefFrames)
        return kMissingRef;
    if (asBase)
    {
        if (syntax->adaptiveRefBasePicMarkingModeFlag)
            RunMmbcos(fl, syntax, picture);
        else
        {
            RuxFrameListLongTermCleanUp(fl);
            RuxFrameListSlidingWindow(fl);
        }
    }
    if (syntax->adaptiveRefPicMarkingModeFlag)
    {
        if (holdList0Head)
            fl->heldPicture = fl->refPicList0[0];
        bool stored = false;
        if (!RunMmcos(fl, syntax, picture, asBase, &stored))
            return kMissingRef;
        if (!stored)
            StoreShortTerm(fl, picture, asBase);
    }
    else if (syntax->longTermReferenceFlag)
    {
        if ((fl->numShortTerm || fl->numLongTerm) && !picture->baseLink)
            RuxFrameListFlush(fl, picture);
        picture->isUsed = 1;
        picture->isLongTerm = 1;
        picture->longTermFrameIdx = 0;
        ReplaceLongTerm(fl, picture, 0, asBase);
        MarkKind(picture, asBase);
        fl->maxLongTermFrameIdx = 0;
        RuxFrameListLongTermCleanUp(fl);
        RuxFrameListSlidingWindow(fl);
    }
    else
    {
        if (holdList0Head)
            fl->heldPicture = fl->refPicList0[0];
        StoreShortTerm(fl, picture, asBase);
        RuxFrameListLongTermCleanUp(fl);
        RuxFrameListSlidingWindow(fl);
    }
    if (updatePrevRef)
        fl->prevRefFrameNum = picture->frameNum;
    if (fl->numShortTerm + fl->numLongTerm <= fl->numRefFrames)
        return 0;
    // The marking commands freed too little: the oldest go, so the lists stay within their
    // bounds and the next picture can be decoded.
    RuxFrameListSlidingWindow(fl);
    return kMissingRef;
}

uint32_t RuxFrameListUseHeld(RuxFrameList* fl)
{
    if (fl->numRefPicList0 == 1 || !fl->heldPicture)
        return 0;
    if (!fl->heldPicture->isUsed)
        return RUX_H264_STATUS_GeneralError;
    fl->refPicList0[0] = fl->heldPicture;
    return 0;
}

uint32_t RuxFrameListReleaseHeld(RuxFrameList* fl)
{
    if (!fl || !fl->heldPicture)
        return 0;
    RuxH264Picture* held = fl->heldPicture;
    fl->heldPicture = nullptr;
    const bool base = held->isBaseRef;
    if (held->isLongTerm)
    {
        RemoveFirst(fl, true, held->longTermFrameIdx, base, base);
    }
    else
    {
        int32_t frameNum = held->frameNum;
        if (frameNum < 0)
            frameNum += fl->maxFrameNum;
        RemoveFirst(fl, false, frameNum, base, base);
    }
    RuxH264PictureMarkUnused(held);
    return 0;
}
