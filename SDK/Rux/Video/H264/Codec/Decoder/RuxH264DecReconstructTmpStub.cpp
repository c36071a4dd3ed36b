// Stand-in for macroblock reconstruction until it joins this module: every macroblock reports
// success without writing samples, so slice preparation and the slice loop build and run on
// their own. Macroblock reconstruction replaces this file and its header.
#include "RuxH264DecReconstruct.h"

uint32_t RuxDecodeMB(RuxH264SQLyrData*, RuxH264SliceContext*, uint32_t, uint8_t)
{
    return 0;
}
