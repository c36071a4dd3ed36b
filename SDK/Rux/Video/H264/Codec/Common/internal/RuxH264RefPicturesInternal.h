#pragma once
// List mechanics that the decoder's and the encoder's frame-list operations share.

#include "RuxH264RefPictures.h"

// Appends unless the list is full (a full list only arises from a malformed stream; the caller's
// count check then reports it).
void RuxFrameListAppend(RuxH264Picture** list, uint32_t* count, RuxH264Picture* picture);
// Takes entry i out, shifting the later entries down.
void RuxFrameListTakeOut(RuxH264Picture** list, uint32_t* count, uint32_t i);
// Long-term entries beyond maxLongTermFrameIdx are unmarked and taken out.
void RuxFrameListLongTermCleanUp(RuxFrameList* fl);
// Drops the oldest references while there are more than numRefFrames.
void RuxFrameListSlidingWindow(RuxFrameList* fl);
// The initial list 0: short-term entries newest first, then long-term ones by index.
void RuxFrameListInitialList0(RuxFrameList* fl, bool useBase);
// RuxFrameListBuild_ of the encoder's temporal modes 2 to 4.
uint32_t RuxFrameListBuildEncoderList_(RuxFrameList* fl, RuxH264RefSyntax* syntax,
                                       RuxH264Picture* current, int32_t pictureCount, bool keyRef,
                                       bool twoRefs, bool tl2IsRef);
