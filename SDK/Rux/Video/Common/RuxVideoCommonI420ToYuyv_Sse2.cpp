// SSE2 form of the YUV 4:2:0 to YUYV output kernel.
#include "RuxVideoCommonI420ToPacked.h"
#include "internal/RuxVideoCommonI420ToPackedSse2.h"

RUX_VIDEO_I420_TO_PACKED_SSE2(I420ToYuyv, RUX_VIDEO_PACKED_YUYV)
