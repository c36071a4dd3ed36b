// Stand-in for the slice stage until slice decoding joins this module: every slice is refused,
// so the NAL unit dispatch around it can be built and tested on its own. Slice decoding replaces
// this file.
#include "RuxH264DecSlice.h"

uint32_t RuxGetReadyToDecodeSlice(RuxH264Decoder*, RuxH264SQLyrData*, RuxH264SliceContext*)
{
    return RUX_H264_STATUS_UnsupportedSliceType;
}

uint32_t RuxDecodeSlice(RuxH264Decoder*, RuxH264SQLyrData*, RuxH264SliceContext*, uint8_t)
{
    return RUX_H264_STATUS_UnsupportedSliceType;
}
