#pragma once
// Stand-in declaration of macroblock reconstruction (replaced when reconstruction joins).

#include "RuxH264Decoder.h"

uint32_t RuxDecodeMB(RuxH264SQLyrData* layer, RuxH264SliceContext* slice, uint32_t mbAddr,
                     uint8_t singleLoop);
