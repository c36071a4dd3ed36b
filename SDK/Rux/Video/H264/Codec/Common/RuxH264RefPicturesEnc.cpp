// The encoder's side of the frame list: temporal structures whose pictures, reference lists and
// marking follow fixed patterns, written as syntax a standard decoder replays to the same state.
#include <cstring>

#include "RuxAssert.h"
#include "RuxH264RefPictures.h"
#include "RuxH264RefPicturesInternal.h"
#include "RuxH264Status.h"

namespace
{
struct ListBuilder
{
    RuxFrameList* fl;
    RuxH264RefSyntax* syntax;
    uint32_t commands = 0;
    int32_t entries = 0;

    void Entry(RuxH264Picture* picture) { fl->refPicList0[entries++] = picture; }
    void ShortTerm(uint16_t absDiffMinus1)
    {
        syntax->modificationOfPicNumsIdc[commands] = 0;
        syntax->absDiffPicNumMinus1[commands++] = absDiffMinus1;
    }
    void LongTerm(const RuxH264Picture* picture)
    {
        syntax->modificationOfPicNumsIdc[commands] = 2;
        syntax->longTermPicNum[commands++] = static_cast<uint8_t>(picture->longTermFrameIdx);
    }
    void Finish()
    {
        syntax->refPicListModificationFlagL0 = commands > 0;
        syntax->modificationOfPicNumsIdc[commands] = 3;
        syntax->numRefIdxL0ActiveMinus1 = static_cast<uint8_t>(entries - 1);
        fl->numRefPicList0 = entries;
        for (int32_t i = entries; i < RUX_FRAME_LIST_MAX_ENTRIES; ++i) fl->refPicList0[i] = nullptr;
    }
};

void AssertOlderKeyInUse(const RuxFrameList* fl)
{
    if (!fl->longTermList[1] || !fl->longTermList[1]->isUsed)
        RuxAssertFail("fl->longTermList[1]->isUsed", __func__, RUX_SOURCE_PATH, __LINE__);
}

RuxH264Picture* CurrentKey(const RuxFrameList* fl)
{
    return fl->keyPictures[fl->keyIndex];
}

// The other key picture still stored long-term. After a refresh of kind 2 (which reuses the
// current index) the slot before the current one holds a key picture that was replaced; the
// stored one is then the slot before that, so the list is asked rather than the rotation.
RuxH264Picture* OlderKey(const RuxFrameList* fl)
{
    const RuxH264Picture* current = CurrentKey(fl);
    for (uint32_t i = 0; i < fl->numLongTerm; ++i)
        if (fl->longTermList[i] != current && fl->longTermList[i]->isLongTerm)
            return fl->longTermList[i];
    return fl->keyPictures[(fl->keyIndex + 2) % 3];
}

// The key slot for a new key picture: the next in rotation that holds no stored key picture.
// Plain rotation would hand out the older stored key after a refresh of kind 2 has replaced the
// current index, and the new picture would be reconstructed over its own reference.
uint32_t NextKeySlot(const RuxFrameList* fl)
{
    for (uint32_t step = 1; step <= 3; ++step)
    {
        const uint32_t slot = (fl->keyIndex + step) % 3;
        bool stored = false;
        for (uint32_t i = 0; i < fl->numLongTerm; ++i)
            stored |= fl->longTermList[i] == fl->keyPictures[slot];
        if (!stored)
            return slot;
    }
    return (fl->keyIndex + 1) % 3;
}

RuxH264Picture* NextTl0(const RuxFrameList* fl)
{
    return fl->tl0Pictures[1 - fl->tl0Index];
}

void Pick(RuxH264Picture* picture, int32_t frameNum, bool isReference, bool isUsed,
          uint32_t temporalPosition)
{
    picture->isReference = isReference;
    picture->isUsed = isUsed;
    picture->temporalPosition = temporalPosition;
    picture->frameNum = frameNum;
    picture->nonExisting = 0;
    picture->halfPelValid = 0;
}

// Mode 4, kinds 1 and 2: the key picture replaces one of the two long-term indexes (MMCO 6) and,
// when the short-term list is as full as the structure makes it, frees its oldest entry.
void KeyPictureMarking(RuxFrameList* fl, RuxH264RefSyntax* syntax, RuxH264Picture* key,
                       int32_t frameNum, uint32_t kind, bool tl2IsRef)
{
    const uint32_t idx = (CurrentKey(fl)->longTermFrameIdx + (kind == 1 ? 1 : 0)) % 2;
    key->longTermFrameIdx = idx;
    syntax->adaptiveRefPicMarkingModeFlag = 1;
    uint32_t k = 0;
    syntax->mmco[k] = 4;
    syntax->maxLongTermFrameIdxPlus1[k++] = 2;
    syntax->mmco[k] = 6;
    syntax->mmcoLongTermFrameIdx[k++] = static_cast<uint8_t>(idx);
    // The structure frees its oldest short-term picture once the list is as full as it gets;
    // a buffer larger than the structure needs, or a refresh that reused the only long-term
    // index, can leave the decoder one reference over numRefFrames when this key picture adds a
    // long-term index, and then the oldest picture the decoder holds is freed instead.
    const uint16_t regular = tl2IsRef ? 4 : 2;
    const int32_t regularTarget = (frameNum - regular - 1 + fl->maxFrameNum) % fl->maxFrameNum;
    int32_t found = -1;
    for (uint32_t i = 0; i < fl->numDecoderShortTerm; ++i)
        if (fl->decoderShortTerm[i] == regularTarget)
            found = static_cast<int32_t>(i);
    bool addsLongTerm = true;
    for (uint32_t i = 0; i < fl->numLongTerm; ++i)
        addsLongTerm &= fl->longTermList[i]->longTermFrameIdx != idx;
    const bool overflow = addsLongTerm && fl->numDecoderShortTerm > 0 &&
                          fl->numDecoderShortTerm + fl->numLongTerm + 1 > fl->numRefFrames;
    int32_t freed = -1;
    uint16_t difference = regular;
    if (fl->numShortTerm >= (tl2IsRef ? 5u : 3u) && (found >= 0 || !overflow))
    {
        freed = found;
    }
    else if (overflow)
    {
        freed = 0;
        difference = static_cast<uint16_t>(
            (frameNum - fl->decoderShortTerm[0] - 1 + fl->maxFrameNum) % fl->maxFrameNum);
    }
    if (freed >= 0 || fl->numShortTerm >= (tl2IsRef ? 5u : 3u))
    {
        syntax->mmco[k] = 1;
        syntax->differenceOfPicNumsMinus1[k++] = difference;
        syntax->adaptiveRefBasePicMarkingModeFlag = 1;
        syntax->mmbco[0] = 1;
        syntax->differenceOfBasePicNumsMinus1[0] = difference;
        syntax->mmbco[1] = 0;
    }
    if (freed >= 0)
    {
        for (uint32_t i = static_cast<uint32_t>(freed) + 1; i < fl->numDecoderShortTerm; ++i)
            fl->decoderShortTerm[i - 1] = fl->decoderShortTerm[i];
        --fl->numDecoderShortTerm;
    }
    syntax->mmco[k] = 0;
}

void FreeChain(RuxH264Picture* top)
{
    // Deepest level first.
    RuxH264Picture* levels[32];
    uint32_t n = 0;
    for (RuxH264Picture* p = top->pyramidNext; p && n < 32; p = p->pyramidNext) levels[n++] = p;
    while (n-- > 0)
    {
        RuxAllocator* allocator = levels[n]->allocator;
        RuxH264PictureDestruct(levels[n]);
        RuxAllocatorDeallocate(allocator, levels[n], sizeof(RuxH264Picture));
    }
    top->pyramidNext = nullptr;
}
}  // namespace

uint32_t RuxFrameListGetNumRefFrames(uint32_t tMode)
{
    static constexpr uint32_t kNumRefFrames[] = {1, 1, 2, 3, 4};
    return tMode < 5 ? kNumRefFrames[tMode] : 2;
}

uint32_t RuxFrameListGetTemporalPosition(RuxFrameList* fl, uint32_t kind)
{
    if (fl->tMode <= 1 || kind == 1 || kind == 3)
        return 0;
    return static_cast<uint32_t>(fl->gopPosition) % (fl->tMode == 2 ? 2 : 4);
}

uint32_t RuxFrameListBuildEnc_(RuxFrameList* fl, bool keyRef, bool twoRefs, uint32_t position)
{
    if (fl->tMode > 4)
        return RUX_H264_STATUS_GeneralError;
    if (fl->tMode <= 1)
    {
        RuxFrameListInitialList0(fl, false);
        return 0;
    }
    RuxH264RefSyntax unused;
    ListBuilder list{fl, &unused};
    if (fl->tMode == 2 || (fl->tMode == 3 && position != 3))
        list.Entry(fl->tl0Pictures[fl->tl0Index]);
    else if (fl->tMode == 3)
        list.Entry(fl->tl1Picture);
    else if (position == 0 && keyRef)
    {
        AssertOlderKeyInUse(fl);
        list.Entry(OlderKey(fl));
    }
    else if (position <= 2)
    {
        list.Entry(CurrentKey(fl));
        if (twoRefs && fl->numLongTerm > 1)
            list.Entry(OlderKey(fl));
    }
    else
    {
        list.Entry(fl->tl1Picture);
        if (twoRefs && fl->numLongTerm > 0)
            list.Entry(CurrentKey(fl));
    }
    list.Finish();
    return 0;
}

RuxH264Picture* RuxFrameListGetNewImageEnc(RuxFrameList* fl, RuxH264RefSyntax* syntax,
                                           uint32_t ignored, int32_t frameNum, bool isReference,
                                           uint32_t kind, bool tl2IsRef)
{
    (void)ignored;
    if (fl->tMode >= 5)
    {
        RuxAssertFail("fl->tMode < 5", __func__, RUX_SOURCE_PATH, __LINE__);
        return nullptr;
    }
    syntax->noOutputOfPriorPicsFlag = 0;
    syntax->longTermReferenceFlag = 0;
    syntax->adaptiveRefPicMarkingModeFlag = 0;
    syntax->adaptiveRefBasePicMarkingModeFlag = 0;
    const bool restart = kind == 1 || kind == 3;
    const uint32_t position = static_cast<uint32_t>(fl->gopPosition) % 4;
    RuxH264Picture* picture = nullptr;
    switch (fl->tMode)
    {
        case 0:
        case 1:
            picture = isReference ? nullptr : fl->nonRefPicture;
            for (uint32_t i = 0; isReference && i < fl->numPictures && !picture; ++i)
                if (!fl->pictures[i]->isUsed)
                    picture = fl->pictures[i];
            if (!picture)
                return nullptr;
            RuxH264PictureMarkUnused(picture);
            Pick(picture, frameNum, isReference, false, 0);
            return picture;
        case 2:
            if (restart || fl->gopPosition % 2 == 0)
            {
                picture = NextTl0(fl);
                Pick(picture, frameNum, true, picture->isUsed, 0);
            }
            else
            {
                picture = fl->tl1Picture;
                Pick(picture, frameNum, false, picture->isUsed, 1);
            }
            fl->gopPosition = restart ? 1 : (fl->gopPosition + 1) % 8;
            return picture;
        case 3:
            if (restart || position == 0)
            {
                picture = NextTl0(fl);
                Pick(picture, frameNum, true, true, 0);
            }
            else if (position == 2)
            {
                picture = fl->tl1Picture;
                Pick(picture, frameNum, true, true, 2);
            }
            else
            {
                picture = fl->tl2Picture;
                Pick(picture, frameNum, tl2IsRef, tl2IsRef, position);
            }
            fl->gopPosition = restart ? 1 : (fl->gopPosition + 1) % 4;
            return picture;
        default:
            break;
    }
    if (kind == 0)
    {
        if (position == 0)
            picture = NextTl0(fl);
        else if (position == 2)
            picture = fl->tl1Picture;
        else
            picture = fl->tl2Picture;
        const bool reference = position % 2 == 0 || tl2IsRef;
        Pick(picture, frameNum, reference, reference, static_cast<uint32_t>(fl->gopPosition));
        picture->isLongTerm = 0;
        ++fl->gopPosition;
        return picture;
    }
    picture = fl->keyPictures[NextKeySlot(fl)];
    Pick(picture, frameNum, true, true, 0);
    picture->isLongTerm = 1;
    if (kind == 3)
    {
        picture->longTermFrameIdx = 0;
        syntax->longTermReferenceFlag = 1;
    }
    else
    {
        KeyPictureMarking(fl, syntax, picture, frameNum, kind, tl2IsRef);
    }
    fl->gopPosition = 1;
    return picture;
}

uint32_t RuxFrameListBuildEncoderList_(RuxFrameList* fl, RuxH264RefSyntax* syntax,
                                       RuxH264Picture* current, int32_t pictureCount, bool keyRef,
                                       bool twoRefs, bool tl2IsRef)
{
    // The level of the picture in its structure decides the reference. The count of pictures
    // since the IDR picture and fixed distances agree with it only while no refresh picture has
    // restarted the structure mid-period; the slot's own position and the actual frame-number
    // distance always do (and give the same syntax in the regular structure).
    (void)pictureCount;
    (void)tl2IsRef;
    ListBuilder list{fl, syntax};
    RuxH264Picture* tl0 = fl->tl0Pictures[fl->tl0Index];
    const uint32_t t = current->temporalPosition;
    // A short-term first entry: the decoder's initial list starts with the most recently stored
    // reference, so a command is needed only for an older one.
    auto shortTermFirst = [&](RuxH264Picture* target)
    {
        const int32_t distance =
            (current->frameNum - target->frameNum - 1 + fl->maxFrameNum) % fl->maxFrameNum;
        if (distance != 0)
            list.ShortTerm(static_cast<uint16_t>(distance));
        list.Entry(target);
    };
    if (fl->tMode == 2 || fl->tMode == 3)
    {
        shortTermFirst(fl->tMode == 3 && t % 4 == 3 ? fl->tl1Picture : tl0);
    }
    else if (t == 0 && keyRef)
    {
        AssertOlderKeyInUse(fl);
        list.LongTerm(OlderKey(fl));
        list.Entry(OlderKey(fl));
    }
    else if (t <= 2 || t == 4)
    {
        list.LongTerm(CurrentKey(fl));
        list.Entry(CurrentKey(fl));
        if (twoRefs && fl->numLongTerm > 1)
        {
            list.LongTerm(OlderKey(fl));
            list.Entry(OlderKey(fl));
        }
    }
    else
    {
        shortTermFirst(t % 4 == 3 ? fl->tl1Picture : tl0);
        if (twoRefs && fl->numLongTerm > 0)
        {
            if (list.commands == 0)
                list.ShortTerm(0);
            list.LongTerm(CurrentKey(fl));
            list.Entry(CurrentKey(fl));
        }
    }
    list.Finish();
    return 0;
}

uint32_t RuxAddFrameToDPBEnc(RuxFrameList* fl, RuxH264Picture* picture)
{
    picture->pyramidChildValid = 0;
    for (RuxH264Picture* p = picture->pyramidNext; p && p->pyramidNext; p = p->pyramidNext)
        p->pyramidChildValid = 0;
    RUX_ASSERT(fl->numShortTerm + fl->numLongTerm <= fl->numRefFrames);
    const uint32_t t = picture->temporalPosition;
    if (fl->tMode == 2 || (fl->tMode >= 3 && t % 4 == 0))
        fl->tl0Index = 1 - fl->tl0Index;
    if (fl->tMode == 4 && t == 0)
    {
        for (uint32_t slot = 0; slot < 3; ++slot)
            if (fl->keyPictures[slot] == picture)
                fl->keyIndex = slot;
    }
    picture->isUsed = 1;
    picture->nonExisting = 0;
    // The initial list (modes 0 and 1) takes the pictures marked as decoded references.
    picture->isDecRef = 1;
    if (picture->isLongTerm)
    {
        bool replaced = false;
        for (uint32_t i = 0; i < fl->numLongTerm && !replaced; ++i)
        {
            RuxH264Picture* entry = fl->longTermList[i];
            if (entry->longTermFrameIdx != picture->longTermFrameIdx)
                continue;
            // The slot rotation may hand out the very key picture that holds this index; it
            // replaces itself and keeps its marks.
            if (entry != picture)
            {
                entry->isUsed = 0;
                entry->isLongTerm = 0;
            }
            fl->longTermList[i] = picture;
            replaced = true;
        }
        if (!replaced)
            RuxFrameListAppend(fl->longTermList, &fl->numLongTerm, picture);
    }
    else
    {
        RuxFrameListAppend(fl->shortTermList, &fl->numShortTerm, picture);
        if (fl->numDecoderShortTerm < RUX_FRAME_LIST_MAX_ENTRIES)
            fl->decoderShortTerm[fl->numDecoderShortTerm++] = picture->frameNum;
        // The decoder's sliding window after a store without marking commands.
        while (fl->numDecoderShortTerm > 0 &&
               fl->numDecoderShortTerm + fl->numLongTerm > fl->numRefFrames)
        {
            for (uint32_t i = 1; i < fl->numDecoderShortTerm; ++i)
                fl->decoderShortTerm[i - 1] = fl->decoderShortTerm[i];
            --fl->numDecoderShortTerm;
        }
    }
    fl->prevRefFrameNum = picture->frameNum;
    if (fl->numShortTerm + fl->numLongTerm > fl->numRefFrames)
    {
        RuxFrameListLongTermCleanUp(fl);
        RuxFrameListSlidingWindow(fl);
    }
    return 0;
}

uint32_t RuxFrameListConstructPyramids(RuxFrameList* fl, uint32_t levels, RuxAllocator* allocator)
{
    for (uint32_t i = 0; i + 1 < fl->numPictures; ++i)
    {
        RuxH264Picture* parent = fl->pictures[i];
        for (uint32_t level = 0; level < levels; ++level)
        {
            auto* child = static_cast<RuxH264Picture*>(
                RuxAllocatorAllocate(allocator, sizeof(RuxH264Picture)));
            if (child && !RuxH264PictureConstruct(child, parent->width / 2, parent->height / 2,
                                                  true, true, allocator))
            {
                RuxAllocatorDeallocate(allocator, child, sizeof(RuxH264Picture));
                child = nullptr;
            }
            if (!child)
            {
                RuxFrameListDestructPyramids(fl);
                return RUX_H264_STATUS_MemoryAllocation;
            }
            parent->pyramidNext = child;
            child->pyramidParent = parent;
            parent = child;
        }
    }
    return 0;
}

void RuxFrameListDestructPyramids(RuxFrameList* fl)
{
    for (uint32_t i = 0; i < fl->numPictures; ++i)
        if (fl->pictures[i])
            FreeChain(fl->pictures[i]);
}
