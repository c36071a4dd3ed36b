// SSE2 form of the YUV 4:2:0 to UYVY output kernel.
#include "RuxVideoCommonI420ToPacked.h"
#include "internal/RuxVideoCommonI420ToPackedSse2.h"

RUX_VIDEO_I420_TO_PACKED_SSE2(I420ToUyvy, RUX_VIDEO_PACKED_UYVY)
