#pragma once
// What follows the P macroblock decision: the macroblock's motion record in the form the
// compensation, the macroblock coders and the writers read, and its motion-compensated
// prediction. Also the temporal id of a picture, which the motion settings of a layer follow.
//
// Vectors are pairs of signed 16-bit components in quarter luma samples (eighth chroma samples),
// a macroblock's sixteen in the 4x4-block order of ITU-T H.264 6.4.3; a partition's vector sits at
// the first 4x4 block it covers. The macroblock record's `partition` is the P mb_type (0
// P_L0_16x16, 1 16x8, 2 8x16, 3 P_8x8, 4 P_8x8ref0, 9 P_Skip) and `sub_mb_type` the quadrants'
// sub-types (0 8x8, 1 8x4, 2 4x8, 3 4x4); any other value is a programming error, reported through
// RuxAssertFail with the expression "0".
//
// Threads: the record update and the compensation run on the slice task that codes the
// macroblock and touch only that macroblock's record, the slice record and the destination
// buffers; reference pictures are read-only. The temporal id is set on the picture entry's thread.
// Nothing here allocates or locks.

#include "RuxTypes.h"

struct RuxH264EncSlice;
struct RuxH264MbInfo;
struct RuxH264Picture;
struct sqLyrData;

// Writes the vectors the decision left in the slice's motion-estimation context into the record:
// per 4x4 block the vector and its difference against the predicted vector of ITU-T H.264 8.4.1.3,
// partitions in decoding order so that each prediction sees the vectors before it. The motion
// context's vector and reference-index caches (loaded for the macroblock before the decision) and
// the slice's difference cache follow. With noBounding 0 (the base layer) each partition vector is
// first clamped to the macroblock's bounds (boundsX: min, max horizontal of its column; boundsY: of
// its row), lowered by the partition's offset inside the macroblock, and written back to its
// context slot; with 1 vectors are used as they are. A predicted vector is recomputed unless the
// quadrant's motionPredictionFlags entry holds it already (16x16: kept from the context with
// bounding on). A P_Skip macroblock takes the context's P_Skip predicted vector unbounded, with
// zero differences: the compensation bounds it.
void RuxMEUpdateMBStruct_(const int16_t boundsX[2], const int16_t boundsY[2],
                          RuxH264EncSlice* slice, RuxH264MbInfo* mb, uint32_t noBounding);

// The inter prediction of the slice's current macroblock (ITU-T H.264 8.4.2.2, no weighted
// prediction) from the reference pictures refList[ref_idx]: 16x16 luma at lumaDestination, two
// 8x8 chroma blocks at uDestination and vDestination. Luma is read from each reference's full- and
// half-sample planes, so every reference needs its half-sample planes; pitches are those of
// refList[0]. A P_Skip vector is always clamped to the macroblock's bounds (layer->mvLimitX/Y),
// every vector when `clamp` is set (vectors from outside this layer's own bounded search); the
// record keeps the unclamped ones. With `clamp` set, a P_Skip kind (mbType 101) whose vectors came
// from the layer below or were changed by a refinement (base_mode_flag, slice->mvChanged) is
// compensated as mb_type 9. A quadrant split below 8x8 clears slice->transform8x8Permitted.
void RuxMEMotionCompensate_(const sqLyrData* layer, RuxH264EncSlice* slice, RuxH264MbInfo* mb,
                            RuxH264Picture* const* refList, uint8_t* lumaDestination,
                            uint32_t lumaPitch, uint8_t* uDestination, uint8_t* vDestination,
                            uint32_t chromaPitch, bool clamp);

// The eighth-sample bilinear chroma prediction (ITU-T H.264 8.4.2.2.2) of one width x height
// block (widths 2, 4, 8) whose undisplaced top-left sample is `reference`, at vector (mvX, mvY)
// in eighth chroma samples, by the form the encoder module selected for this processor.
void RuxMEChromaPredict_(const uint8_t* reference, uint32_t referencePitch, int32_t mvX,
                         int32_t mvY, uint8_t* destination, uint32_t destinationPitch,
                         uint32_t width, uint32_t height);
typedef void (*RuxMEChromaPredictFn)(const uint8_t* reference, uint32_t referencePitch, int32_t mvX,
                                     int32_t mvY, uint8_t* destination, uint32_t destinationPitch,
                                     uint32_t width, uint32_t height);
// The forms: sample by sample, and rows of 8 and 4 in 16-bit lanes (rows of 2 as the plain form).
// Equal for every input.
void RuxMEChromaPredictPlain_(const uint8_t* reference, uint32_t referencePitch, int32_t mvX,
                              int32_t mvY, uint8_t* destination, uint32_t destinationPitch,
                              uint32_t width, uint32_t height);
void RuxMEChromaPredictSse2_(const uint8_t* reference, uint32_t referencePitch, int32_t mvX,
                             int32_t mvY, uint8_t* destination, uint32_t destinationPitch,
                             uint32_t width, uint32_t height);
// Set by the encoder module's initialisation (the plain form before).
extern RuxMEChromaPredictFn g_ruxMEChromaPredict;

// The temporal id of a picture that is not IDR from its index n in the frame list and the layer's
// temporal layering mode m: 0 for n = 0; 2 for m up to 2; otherwise by n mod 4: 0 gives 1, 2 gives
// 2, 1 and 3 give 3.
uint8_t RuxMETemporalIdOf_(uint32_t n, uint32_t m);
// Stores it in the layer for the picture just taken from the frame list (recPicture).
void RuxMESetTemporalId_(sqLyrData* layer);
