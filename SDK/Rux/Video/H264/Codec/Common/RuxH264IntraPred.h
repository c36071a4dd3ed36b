#pragma once
// Intra prediction of 8-bit 4:2:0 pictures, shared by the encoder's reconstruction and the
// decoder: every predictor reads the reconstructed neighbours of one block inside its plane and
// writes a packed block. Both sides must predict identical samples, so the rounding is exact.
//
// Neighbours: one row above the block (from the corner to the block's width plus its top-right
// extension), one column left. The flags are the availability bits of RuxH264BuildBlockAvailability
// (RUX_H264_AVAIL_TOP_LEFT 1, TOP_RIGHT 2, TOP 4, LEFT 8). A mode reads only neighbours that a
// conforming stream lets it use; the DC forms and the 8x8 reference filtering follow the flags.
// Nothing allocates, nothing locks.

#include <cstdint>

// Each answers 0, or RUX_H264_STATUS_UnsupportedPrediction (32) for a mode outside 0..8 (4x4,
// 8x8; Intra4x4PredMode / Intra8x8PredMode numbering) or 0..3 (16x16: vertical, horizontal, DC,
// plane; chroma: DC, horizontal, vertical, plane), writing nothing then. destinationPitch is the
// block width (4, 8, 16, 8).
uint32_t RuxH264PredIntra4x4(const uint8_t* source, uint32_t sourcePitch, uint8_t* destination,
                             uint32_t destinationPitch, uint32_t flags, uint32_t mode);
uint32_t RuxH264PredIntra8x8(const uint8_t* source, uint32_t sourcePitch, uint8_t* destination,
                             uint32_t destinationPitch, uint32_t flags, uint32_t mode);
uint32_t RuxH264PredIntra16x16(const uint8_t* source, uint32_t sourcePitch, uint8_t* destination,
                               uint32_t destinationPitch, uint32_t flags, uint32_t mode);
// One 8x8 chroma block (called for Cb and for Cr).
uint32_t RuxH264PredIntraChroma(const uint8_t* source, uint32_t sourcePitch, uint8_t* destination,
                                uint32_t destinationPitch, uint32_t flags, uint32_t mode);

// The filtered left column of an 8x8 block: topLeft points at the corner sample p[-1, -1], the
// column p[-1, y] lies 1 + y rows below it. With bit 0 of flags clear the corner is never read.
void RuxH264FilterIntra8x8LeftRefs(const uint8_t* topLeft, uint32_t pitch, uint8_t filtered[8],
                                   uint32_t flags);
