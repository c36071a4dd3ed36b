#pragma once
// Two small routines of the decoder's macroblock reconstruction and inter-layer prediction. They
// check nothing, keep no state and allocate nothing.

#include "RuxH264CodecCommonFns_.h"

// The DC coefficients of the four 4x4 blocks of an 8x8 chroma coefficient area, (0, 0), (4, 0),
// (0, 4), (4, 4), in the standard's 2x2 raster order; stride in values.
void RuxGatherChromaDc(int16_t dc[4], const int16_t* coefficients, uint32_t stride);
// For every record whose mbType is an intra kind (10 or less, inter-layer intra included): the
// 16x16 luma samples at lumaOffset and the 8x8 Cb and Cr samples at chromaOffset, from source to
// destination, each picture through its own strides. Inter records are skipped.
void RuxH264CopyIntraMbs(RuxH264Picture* destination, const RuxH264Picture* source,
                         const RuxH264MbInfo* records, uint32_t count);
