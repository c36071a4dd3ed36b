#pragma once
// What the H.264 encoder and decoder share at the level of pictures and macroblocks: the codec
// picture with its bordered YUV 4:2:0 image, half-sample planes and 16-bit residual variant; the
// macroblock record; the slice context each slice thread works in; the neighbour availability
// maps; the reordering of per-block coefficient flags; and the two kernels every reconstruction
// goes through (half-sample interpolation, 4x4 inverse transform).
//
// Ownership: a picture record belongs to whoever constructed it (a frame list, a codec layer, a
// pyramid level); it draws every block from the allocator given at construction and returns them
// there on destruction. Slice contexts likewise. Nothing here locks: one slice thread works in one
// slice context, and the bands of one picture that image preparation interpolates are disjoint.
//
// Encoder and decoder must reconstruct identical pictures, so every rounding and clipping here is
// exact; each vector kernel equals its portable form except where its contract below says so.

#include "RuxAllocator.h"
#include "RuxBitstream.h"
#include "RuxH264EntropyTables.h"
#include "RuxH264SliceHeader.h"
#include "RuxYuv420Image.h"

#define RUX_H264_LUMA_BORDER 32
#define RUX_H264_CHROMA_BORDER 16
// The RBSP buffer of a decoder slice context: its first size, and the most a NAL unit may need.
#define RUX_H264_RBSP_INITIAL_SIZE 2000
#define RUX_H264_RBSP_MAX_SIZE 100000
// Entries of a slice's reference picture list 0 (the frame list's RUX_FRAME_LIST_MAX_ENTRIES).
#define RUX_H264_SLICE_MAX_REF_ENTRIES 17

// ---- Pictures ----

struct RuxH264Picture
{
    RuxAllocator* allocator;
    RuxYuv420Image image;  // empty in residual pictures
    uint8_t* lumaBuffer;
    uint8_t* halfPelBuffers[3];  // h, v, hv
    uint8_t* chromaBuffers[2];
    int16_t* residualLumaBuffer[4];  // residual pictures: [0] only
    int16_t* residualChromaBuffers[2];
    uint8_t* lumaStart;
    uint8_t* halfPelStart[3];
    int16_t* residualLumaStart[4];
    uint8_t* chromaStart[2];
    int16_t* residualChromaStart[2];
    uint32_t width;
    uint32_t height;
    uint32_t lumaPitch;    // bytes; samples in a residual picture
    uint32_t chromaPitch;  // likewise
    int32_t frameNum;
    uint32_t longTermFrameIdx;
    uint8_t isReference;  // at construction: the half-sample planes were asked for
    uint8_t isResPic;
    uint8_t halfPelValid;  // the half-sample planes match the luma plane
    uint8_t isUsed;
    uint8_t isLongTerm;
    uint8_t isDecRef;
    uint8_t isBaseRef;
    uint8_t nonExisting;
    uint32_t temporalPosition;
    RuxH264Picture* baseLink;
    RuxH264Picture* pyramidNext;    // next smaller level of the encoder's pyramid
    RuxH264Picture* pyramidParent;  // next larger level
    uint8_t pyramidChildValid;
    uint8_t outputFlag;
};

// Builds a W x H picture (multiples of 16): bordered ones with a 32-sample luma and 16-sample
// chroma border, with the three half-sample planes when withHalfPel is set (bordered only).
// Answers the picture, or null after freeing everything it obtained (the record stays the
// caller's).
RuxH264Picture* RuxH264PictureConstruct(RuxH264Picture* picture, uint32_t width, uint32_t height,
                                        bool withHalfPel, bool bordered, RuxAllocator* allocator);
// A picture of 16-bit residual planes and no image; numLumaPlanes is always 0 (one luma plane).
RuxH264Picture* RuxH264ResPictureConstruct(RuxH264Picture* picture, uint32_t width, uint32_t height,
                                           uint32_t numLumaPlanes, RuxAllocator* allocator);
// Returns every block the picture holds; null is ignored. The record stays the owner's.
void RuxH264PictureDestruct(RuxH264Picture* picture);
// Clears every reference mark, halfPelValid and baseLink, and sets outputFlag.
void RuxH264PictureMarkUnused(RuxH264Picture* picture);
// A record that looks at samples its owner points it at afterwards (no image, no blocks).
void RuxH264PictureInitView(RuxH264Picture* picture, uint32_t width, uint32_t height);
// Copies the start pointers, size and pitches: a view on the same samples.
void RuxH264PictureCopyView(RuxH264Picture* destination, const RuxH264Picture* source);
// True when nobody else holds the image planes.
bool RuxH264PictureIsExclusive(const RuxH264Picture* picture);
// Gives a shared picture private planes of the whole coded size (pixels not copied), keeping its
// cropping window; false, picture still shared, when memory runs out.
bool RuxH264PictureRenewPlanes(RuxH264Picture* picture);
// Crops the image the rest of the program sees, in units of two luma samples; the codec's own
// start pointers and size stay those of the coded picture. Crop only an exclusive picture.
void RuxH264PictureSetCropping(RuxH264Picture* picture, uint32_t top, uint32_t bottom,
                               uint32_t left, uint32_t right);
// Repeats the outer samples of `rows` rows of `width` samples into `border` samples on each side,
// then the first row into the border rows above (extendTop) and the last below (extendBottom).
void RuxH264PlaneExtendBorders(uint8_t* start, uint32_t pitch, uint32_t width, uint32_t rows,
                               bool extendTop, bool extendBottom, uint32_t border);
// Extends the borders of all three planes of a bordered picture (no-op when unbordered).
void RuxH264PictureExtendBorders(RuxH264Picture* picture);

// ---- Macroblocks ----

// Neighbour bits of the availability map (one byte per macroblock, raster order).
enum
{
    RUX_H264_AVAIL_TOP_LEFT = 1,
    RUX_H264_AVAIL_TOP_RIGHT = 2,
    RUX_H264_AVAIL_TOP = 4,
    RUX_H264_AVAIL_LEFT = 8,
    RUX_H264_AVAIL_RIGHT = 16,
    RUX_H264_AVAIL_BELOW = 32,
};

// Macroblock type codes of RuxH264MbInfo::mbType.
enum
{
    RUX_H264_MB_I_NXN_4X4 = 0,
    RUX_H264_MB_I_NXN_8X8 = 1,
    RUX_H264_MB_I_16X16 = 2,
    RUX_H264_MB_I_PCM = 3,
    RUX_H264_MB_LAST_INTRA = 9,
    RUX_H264_MB_I_BL = 10,
    RUX_H264_MB_FIRST_INTER = 100,
    RUX_H264_MB_P_SKIP = 101,
    RUX_H264_MB_INTER = 102,
};

// The per-macroblock record of a layer picture, written by the encoder and the decoder, read by
// deblocking, motion prediction and inter-layer prediction. Motion vectors and differences are
// per 4x4 block in block-index order.
struct RuxH264MbInfo
{
    uint8_t mbType;
    uint8_t qpY;
    uint8_t qpC;        // QPc of Cb, from chroma_qp_index_offset
    uint8_t qpCr;       // QPc of Cr, from second_chroma_qp_index_offset
    uint8_t partition;  // the P mb_type; 1 at the start of a picture
    int16_t mv[16][2];
    int16_t mvd[16][2];
    int8_t refIdx[4];
    uint8_t sub_mb_type[4];
    uint8_t nonZero[16];          // per 4x4 block, block-index order
    uint8_t residualNonZero[16];  // likewise, counting residual prediction
    uint8_t cbp;
    uint8_t skip;
    uint8_t coded;
    uint8_t decoded;
    uint8_t deblocked;
    uint8_t transform8x8;
    uint8_t residualPrediction;
    uint8_t disableDeblockingFilterIdc;
    int8_t filterOffsetA;
    int8_t filterOffsetB;
    uint16_t sliceId;
    // The macroblock's position: kept by RuxH264InitMbRecords.
    uint32_t srcOffsetY;
    uint32_t srcOffsetC;
    uint32_t lumaOffset;
    uint32_t chromaOffset;
    // What the CABAC contexts of the neighbours read.
    uint8_t intraChromaPredMode;
    uint8_t codedBlockFlags[24];  // luma blocks in block-index order, then Cb 0..3, Cr 0..3
    uint8_t lumaDcCodedBlockFlag;
    uint8_t chromaDcCodedBlockFlags[2];  // Cb, Cr
    uint8_t motionPredictionFlags[4];    // per 8x8 block: motion taken from the base layer
    // What the decoder's macroblock parsers read for the residual and intra reconstruction and
    // for the nC of later blocks: coded levels per luma block (block-index order; with the 8x8
    // transform under CABAC only a quadrant's first entry) and per chroma AC block (Cb 0..3,
    // Cr 0..3); the intra modes as parsed (0x80 for the predicted mode, else
    // rem_intra_pred_mode; Intra_16x16 its prediction mode in entry 0); mb_qp_delta; and
    // base_mode_flag.
    uint8_t totalCoeff[16];
    uint8_t totalCoeffChroma[8];
    uint8_t intraPredModes[16];
    int8_t mb_qp_delta;
    uint8_t base_mode_flag;
};

// Start state of `count` records: mbType 2 (I_16x16), partition 1, everything else 0 except the
// position offsets, which keep their values.
void RuxH264InitMbRecords(RuxH264MbInfo* records, uint32_t count);
// Encoder, before coding a macroblock: clears what the coding fills anew (motion, differences,
// reference indexes, coded-block pattern and flags, skip, coefficient flags, the CABAC flags);
// keeps mbType, the QPs, partition, the deblocking fields and the offsets.
void RuxH264ResetMbRecord(RuxH264MbInfo* record);

// The template of a layer: every neighbour that exists inside the picture.
void RuxH264BuildMbAvailabilityMap(uint32_t widthMbs, uint32_t heightMbs, uint8_t* map);
// Cuts the neighbours that lie in an earlier slice for a slice starting at firstMb.
void RuxH264MarkSliceStart(uint8_t* map, uint8_t* sliceStarts, uint32_t firstMb, uint32_t widthMbs,
                           uint32_t totalMbs);
// 24 entries (luma blocks 0..15 in block-index order, Cb 16..19, Cr 20..23) of neighbour bits
// 0..3 from the macroblock's own mbFlags (bit 3 left, 2 top, 1 top-right, 0 top-left).
void RuxH264BuildBlockAvailability(uint8_t table[24], uint8_t mbFlags);

// Raster order of the 4x4 blocks of a macroblock to block-index (scan) order. With toScan
// clear both forms work in place and destination must be source (fatal assertion otherwise).
void RuxCoeffRasterToScanOrderConversion_4x4(uint8_t* destination, const uint8_t* source,
                                             bool toScan);
// The same per 8x8 quadrant: each quadrant's four flags ORed together.
void RuxCoeffRasterToScanOrderConversion_8x8(uint8_t* destination, const uint8_t* source,
                                             bool toScan);

// ---- Kernels ----

// 4x4 inverse transform (rows first, then columns, final (x + 32) >> 6); strides in elements.
// Coefficients and residual may be the same block.
typedef void (*RuxH264Idct4x4Fn)(const int16_t* coefficients, int32_t coefficientStride,
                                 int16_t* residual, int32_t residualStride);
void RuxH264Idct4x4(const int16_t* coefficients, int32_t coefficientStride, int16_t* residual,
                    int32_t residualStride);
// Wraps at 16 bits everywhere: differs from the portable form only where a column sum (+ 32)
// leaves the 16-bit range (a DC of 32736 gives -512 here, 512 there).
void RuxH264Idct4x4Sse(const int16_t* coefficients, int32_t coefficientStride, int16_t* residual,
                       int32_t residualStride);
// The transform of a processor with or without SSE.
RuxH264Idct4x4Fn RuxH264SelectIdct4x4(bool hasSse);

// The half-sample planes of `rows` x `columns` luma samples: h half a sample right, v half below,
// hv both (the 6-tap filter of ITU-T H.264 8.4.2.2.1, b, h and j). source is readable from 2 rows
// above to 3 below and 2 columns left to 3 right; temp holds two rows of 16-bit intermediates
// `pitch` entries apart, each readable 2 entries before its first column to 3 after its last.
// The three planes share source's pitch; exactly `columns` samples are written per row.
typedef void (*RuxH264InterpolateHalfPelFn)(const uint8_t* source, uint8_t* h, uint8_t* v,
                                            uint8_t* hv, uint32_t pitch, uint32_t columns,
                                            uint32_t rows, int16_t* temp);
void RuxH264InterpolateHalfPel(const uint8_t* source, uint8_t* h, uint8_t* v, uint8_t* hv,
                               uint32_t pitch, uint32_t columns, uint32_t rows, int16_t* temp);
// Identical planes for every input.
void RuxH264InterpolateHalfPelSse2(const uint8_t* source, uint8_t* h, uint8_t* v, uint8_t* hv,
                                   uint32_t pitch, uint32_t columns, uint32_t rows, int16_t* temp);

// ---- Slice context ----

// The context one slice thread of the encoder or the decoder works in.
struct RuxH264SliceContext
{
    RuxAllocator* allocator;
    RuxBitstream rbsp;  // decoder: the RBSP of the current NAL unit
    uint8_t* rbspBuffer;
    uint32_t rbspBufferSize;
    uint8_t idle;  // 1 while no slice thread uses it
    // Decoder: the macroblocks (coded and skipped) the last slice decoded here covered.
    uint32_t numMbsDecoded;
    RuxH264Idct4x4Fn invTransform4x4;
    uint32_t mbAddr;
    uint32_t mbX;
    uint32_t mbY;
    uint8_t blockAvailability[24];
    uint8_t mbState[5];  // coding state of the current macroblock, cleared per macroblock
    uint8_t newMb;
    // The slice in work: its QP (decoder: 26 + pic_init_qp_minus26 + slice_qp_delta; encoder: what
    // the header writers code) and header, and the macroblocks from first_mb_in_slice to the end
    // of the picture (decoder; not checked against the picture).
    uint8_t qp;
    RuxH264SliceHeader sliceHeader;
    int32_t numMbsToEnd;
    // Decoder: the slice's reference picture list 0 by reference index, copied from the layer's
    // frame list when the slice starts so that later slices' lists never change it, and the
    // number of its entries.
    RuxH264Picture* refPicList0[RUX_H264_SLICE_MAX_REF_ENTRIES];
    uint32_t numRefPicList0;
    // Decoder: what the slice took along when it was prepared: the decoder's active codec
    // version, single-loop decoding and the slice's id for the deblocking filter.
    uint32_t activeCodecVersion;
    uint8_t singleLoop;
    uint16_t sliceId;

    // Work buffers of the current macroblock, read and written by the encoder's residual kernels
    // and the inter-layer prediction (its upsampled intra prediction goes to predY/U/V, its
    // upsampled residual to blResY/U/V). Predictions are rows of 16 (luma) or 8 (chroma) samples;
    // luma coefficients are four 8x8 quadrants of 64 values in raster order (4x4 blocks at their
    // place, row stride 8), chroma coefficients four 4x4 blocks per component. What the vector
    // kernels load as whole rows is 16-byte aligned; the DC arrays are not (their kernels check).
    alignas(16) uint8_t predY[256];
    alignas(16) uint8_t predU[64];
    alignas(16) uint8_t predV[64];
    alignas(16) uint8_t predIntraY[256];
    alignas(16) uint8_t predIntraU[64];
    alignas(16) uint8_t predIntraV[64];
    alignas(16) uint8_t predIntra4x4[16][16];  // per 4x4 block in coding order, rows of 4
    alignas(16) int16_t coefY[4][64];
    alignas(16) int16_t coefU[4][16];
    alignas(16) int16_t coefV[4][16];
    alignas(16) int16_t coefIntraY[4][64];
    alignas(16) int16_t coefIntraU[4][16];
    alignas(16) int16_t coefIntraV[4][16];
    alignas(16) int16_t blResY[256];  // the reference layer's upsampled residual, rows of 16
    alignas(16) int16_t blResU[64];
    alignas(16) int16_t blResV[64];
    alignas(16) int16_t recResU[64];  // intra chroma residual, rows of 8
    alignas(16) int16_t recResV[64];
    int16_t dcU[4];
    int16_t dcV[4];
    int16_t dcRecU[4];
    int16_t dcRecV[4];
    int16_t dcIntraU[4];
    int16_t dcIntraV[4];
    int16_t dcIntraY[16];  // raster order of the 4x4 blocks
    int16_t dcRecY[16];
    uint8_t cbpY;  // luma coded-block bits per 8x8 quadrant
    uint8_t cbpC;  // chroma coded-block value 0, 1 or 2
    uint8_t cbpIntraY;
    uint8_t cbpIntraC;
    // The base-layer windows the intra upsampling filtered last (12 x 12 luma in rows of 16,
    // 6 x 6 chroma in rows of 8) and its vertical-pass rows.
    alignas(16) uint8_t upsampleWindowY[256];
    alignas(16) uint8_t upsampleWindowU[64];
    alignas(16) uint8_t upsampleWindowV[64];
    alignas(16) int16_t upsampleRows[16 * 12];

    // The decoder's slice being parsed (its header and running luma QP are qp and sliceHeader
    // above): the CABAC engine's codIRange and codIOffset between macroblocks with the slice's
    // context variables.
    uint16_t cabacRange;
    uint16_t cabacOffset;
    RuxH264CabacContexts cabacContexts;
};

// Zeroes the context, allocates its 2000-byte RBSP buffer, marks it idle and installs the 4x4
// inverse transform of this processor. Null when memory runs out.
RuxH264SliceContext* RuxH264SliceContextConstruct(RuxH264SliceContext* context,
                                                  RuxAllocator* allocator);
// True when the RBSP buffer holds (or now holds) a NAL unit of payloadSize bytes: refused when
// payloadSize + 500 exceeds 100000; otherwise grown to (payloadSize + 1500) rounded down to 16,
// at most 100000 (false with size 0 when that allocation fails).
bool RuxH264SliceContextReserveRbsp(RuxH264SliceContext* context, uint32_t payloadSize);
void RuxH264SliceContextFreeRbsp(RuxH264SliceContext* context);
// Makes mbAddr the current macroblock: its column and row, its block availability from mbFlags,
// cleared coding state and the new-macroblock flag.
void RuxH264StartMacroblock(RuxH264SliceContext* context, uint32_t mbAddr, uint8_t mbFlags,
                            uint32_t widthMbs);
