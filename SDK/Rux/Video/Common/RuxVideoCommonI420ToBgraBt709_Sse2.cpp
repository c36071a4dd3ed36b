// SSE2 form of the YUV 4:2:0 to B, G, R, A output kernel with BT.709 coefficients.
#include "RuxVideoCommonI420ToPacked.h"
#include "internal/RuxVideoCommonI420ToPackedSse2.h"

RUX_VIDEO_I420_TO_PACKED_SSE2(I420ToBgraBt709, RUX_VIDEO_PACKED_BGRA_BT709)
