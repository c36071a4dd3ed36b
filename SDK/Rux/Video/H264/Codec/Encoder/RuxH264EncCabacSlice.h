#pragma once
// The CABAC state of the slice being written, kept by the slice loop in its slice record: the
// engine (RuxCabacEncoderInit) and the context variables (RuxH264CabacInitContexts) from the
// slice's start, and the neighbour context the macroblock writer loads for each macroblock. It
// stands apart from the macroblock writers so that the slice record can hold it without including
// the encoder's layer record.

#include "RuxH264CabacEncoder.h"
#include "RuxH264MvPred.h"

struct RuxH264EncCabacSlice
{
    RuxH264CabacEncoder engine;
    RuxH264CabacContexts contexts;
    RuxH264MbNeighbourContext neighbours;
};
