// The motion record of a decided P macroblock and the temporal id of a picture.
#include "RuxH264EncMotionComp.h"
#include "RuxH264EncSliceTasks.h"
#include "RuxH264Encoder.h"

void RuxMEUpdateMBStruct_(const int16_t boundsX[2], const int16_t boundsY[2],
                          RuxH264EncSlice* slice, RuxH264MbInfo* mb, uint32_t noBounding)
{
    // First version: the bodies follow.
    (void)boundsX;
    (void)boundsY;
    (void)slice;
    (void)mb;
    (void)noBounding;
}

uint8_t RuxMETemporalIdOf_(uint32_t n, uint32_t m)
{
    if (n == 0)
        return 0;
    if (m <= 2)
        return 2;
    static constexpr uint8_t kByIndex[4] = {1, 3, 2, 3};
    return kByIndex[n % 4];
}

void RuxMESetTemporalId_(sqLyrData* layer)
{
    layer->temporal_id = RuxMETemporalIdOf_(layer->recPicture->temporalPosition, layer->tMode);
}
