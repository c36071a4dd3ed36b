#pragma once
// RuxFrameList: the decoded picture buffer of one codec layer. It owns a pool of codec pictures,
// keeps the short-term and long-term marking lists, builds reference picture list 0 of the
// current slice and, for the encoder, holds the fixed picture slots of its temporal prediction
// structures (tMode 2 to 4) and its downsampled pyramids.
//
// The decoder uses it in the ordinary way of ITU-T H.264 8.2.4 and 8.2.5 with the Annex G marking
// of reference base pictures, narrowed to frames and list 0: the initial short-term order is the
// reverse insertion order, the list is never cut or padded to num_ref_idx_l0_active_minus1 + 1,
// a frame_num gap of numRefFrames or more empties the short-term list, and the sliding window
// runs after storing. The encoder's operations write the list modification and marking syntax
// that lets such a decoder arrive at the same list and marks.
//
// Statuses are codec status codes (RuxH264Status.h): 0, 2, 3 and 15 "Missing a reference frame".
// Stream content never stops the program: the decoder's marking answers 15 when a stream leaves
// more references than numRefFrames, and drops the oldest so the lists stay bounded.
//
// No locking: one caller serialises every call on one frame list. The record and its pool belong
// to one layer; the caller allocates the record, sets tMode and maxFrameNum, and frees the record
// after RuxFrameListDestruct.

#include "RuxH264CodecCommonFns_.h"

#define RUX_FRAME_LIST_MAX_ENTRIES 17
#define RUX_FRAME_LIST_MAX_POOL 21
#define RUX_FRAME_LIST_MAX_REF_FRAMES 16
#define RUX_H264_MAX_COMMANDS 16

// A slice's reference syntax: list modification and (base) reference marking. Command k of a
// list uses element k of each per-command array.
struct RuxH264RefSyntax
{
    uint8_t numRefIdxL0ActiveMinus1;
    uint8_t refPicListModificationFlagL0;
    uint8_t modificationOfPicNumsIdc[RUX_H264_MAX_COMMANDS];  // 3 ends the list
    uint16_t absDiffPicNumMinus1[RUX_H264_MAX_COMMANDS];
    uint8_t longTermPicNum[RUX_H264_MAX_COMMANDS];
    uint8_t noOutputOfPriorPicsFlag;
    uint8_t longTermReferenceFlag;
    uint8_t adaptiveRefPicMarkingModeFlag;
    uint8_t mmco[RUX_H264_MAX_COMMANDS + 1];  // 0 ends the list
    uint16_t differenceOfPicNumsMinus1[RUX_H264_MAX_COMMANDS];
    uint8_t mmcoLongTermPicNum[RUX_H264_MAX_COMMANDS];
    uint8_t mmcoLongTermFrameIdx[RUX_H264_MAX_COMMANDS];
    uint8_t maxLongTermFrameIdxPlus1[RUX_H264_MAX_COMMANDS];
    uint8_t adaptiveRefBasePicMarkingModeFlag;
    uint8_t mmbco[RUX_H264_MAX_COMMANDS + 1];  // 0 ends the list
    uint16_t differenceOfBasePicNumsMinus1[RUX_H264_MAX_COMMANDS];
    uint8_t longTermBasePicNum[RUX_H264_MAX_COMMANDS];
};

struct RuxFrameList
{
    RuxH264Picture** pictures;  // the pool
    RuxH264Picture* nonRefPicture;
    int32_t currentIndex;
    uint32_t numPictures;
    RuxH264Picture* shortTermList[RUX_FRAME_LIST_MAX_ENTRIES];  // oldest first
    RuxH264Picture* longTermList[RUX_FRAME_LIST_MAX_ENTRIES];
    uint32_t numShortTerm;
    uint32_t numLongTerm;
    int32_t maxLongTermFrameIdx;  // -1: no long-term frame indices
    uint32_t numRefFrames;
    RuxH264Picture* refPicList0[RUX_FRAME_LIST_MAX_ENTRIES];
    RuxH264Picture* refPicList1[RUX_FRAME_LIST_MAX_ENTRIES];
    int32_t numRefPicList0;
    int32_t numRefPicList1;
    uint32_t tMode;
    int32_t numTemporalLevels;
    int32_t gopPosition;
    RuxH264Picture* tl0Pictures[2];
    uint32_t tl0Index;  // the most recently stored level-0 slot
    RuxH264Picture* keyPictures[3];
    uint32_t keyIndex;  // the most recently stored key picture
    RuxH264Picture* tl1Picture;
    RuxH264Picture* tl2Picture;
    int32_t maxFrameNum;
    RuxAllocator* allocator;
    int32_t prevRefFrameNum;
    RuxH264Picture* heldPicture;
    // Encoder: frame numbers of the short-term references as a decoder of its stream holds them,
    // oldest first (the encoder's own list keeps entries of slots it has refilled).
    int32_t decoderShortTerm[RUX_FRAME_LIST_MAX_ENTRIES];
    uint32_t numDecoderShortTerm;
};

// ---- Pool ----

// numRefFrames + 3 bordered pictures of width x height (the last without half-sample planes) and
// the slots of tMode. Null when memory runs out (everything freed) or numRefFrames exceeds 16.
RuxFrameList* RuxFrameListConstruct(RuxFrameList* fl, uint32_t numRefFrames, uint32_t width,
                                    uint32_t height, bool withHalfPel, RuxAllocator* allocator);
void RuxFrameListDestruct(RuxFrameList* fl);
// The frame cropping window (units of two luma samples) on every pool picture's image.
void RuxFrameListSetCropping(RuxFrameList* fl, uint32_t top, uint32_t bottom, uint32_t left,
                             uint32_t right);
// Empties both marking lists and list 0 and unmarks every picture except keep (may be null).
void RuxFrameListFlush(RuxFrameList* fl, RuxH264Picture* keep);

// ---- Decoder ----

// A free picture whose planes nobody shares (the pool grows by one, up to 21, while every free
// picture is still shared); else the first free one; null when none is free.
RuxH264Picture* RuxFrameListGetNewImageDec(RuxFrameList* fl, int32_t frameNum, bool isReference,
                                           bool storeBase, bool outputFlag);
// Frame-number gap processing for current (ITU-T H.264 8.2.5.2); clears *flag when given.
uint32_t RuxFrameListFillFrameNumGap_(RuxFrameList* fl, RuxH264Picture* current, uint8_t* flag);
// List 0 of a P slice. Decoder (tMode 0, 1): gap processing, initial list, modification; 15 when
// the list is empty, starts with a non-existing frame or names a picture not stored (current is
// then unmarked). Encoder (tMode 2..4): the fixed list of the temporal structure and the syntax
// that makes the decoder's list equal it; frameNum is then the count of pictures since the IDR.
uint32_t RuxFrameListBuild_(RuxFrameList* fl, RuxH264RefSyntax* syntax, RuxH264Picture* current,
                            int32_t frameNum, bool keyRef, bool delayedMode, bool gapsAllowed,
                            bool twoRefs, bool tl2IsRef, bool useBase);
// Stores a finished reference picture (asBase: its base representation) by the syntax's marking.
// 15 when the buffer held, or is left with, more references than numRefFrames.
uint32_t RuxAddFrameToDPBDec(RuxFrameList* fl, const RuxH264RefSyntax* syntax,
                             RuxH264Picture* picture, bool updatePrevRef, bool holdList0Head,
                             bool asBase);
// Delayed decoding: puts the held picture at the head of list 0 (2 when it is no longer in use).
uint32_t RuxFrameListUseHeld(RuxFrameList* fl);
uint32_t RuxFrameListReleaseHeld(RuxFrameList* fl);

// ---- Encoder ----

// Reference frames a temporal mode needs: 1, 1, 2, 3, 4 for modes 0..4, 2 otherwise.
uint32_t RuxFrameListGetNumRefFrames(uint32_t tMode);
// kind: 0 ordinary picture, 3 IDR, 1 and 2 the two refresh kinds.
uint32_t RuxFrameListGetTemporalPosition(RuxFrameList* fl, uint32_t kind);
// List 0 early, for interpolation and downsampling of the references; 2 when tMode exceeds 4.
uint32_t RuxFrameListBuildEnc_(RuxFrameList* fl, bool keyRef, bool twoRefs, uint32_t position);
// The picture to reconstruct into, with the marking part of syntax; null when none is free.
RuxH264Picture* RuxFrameListGetNewImageEnc(RuxFrameList* fl, RuxH264RefSyntax* syntax,
                                           uint32_t ignored, int32_t frameNum, bool isReference,
                                           uint32_t kind, bool tl2IsRef);
// Stores a coded reference picture in its slot's list; always 0.
uint32_t RuxAddFrameToDPBEnc(RuxFrameList* fl, RuxH264Picture* picture);
// Under every pool picture but the last, `levels` pictures each half the size of the one above.
// 3 when memory runs out (every level freed).
uint32_t RuxFrameListConstructPyramids(RuxFrameList* fl, uint32_t levels, RuxAllocator* allocator);
void RuxFrameListDestructPyramids(RuxFrameList* fl);
