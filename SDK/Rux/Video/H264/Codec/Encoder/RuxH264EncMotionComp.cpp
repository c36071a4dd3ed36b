// Motion compensation of one P macroblock.
#include "RuxH264EncMotionComp.h"

#include "RuxH264EncSliceTasks.h"
#include "RuxH264Encoder.h"

void RuxMEMotionCompensate_(const sqLyrData* layer, RuxH264EncSlice* slice, RuxH264MbInfo* mb,
                            RuxH264Picture* const* refList, uint8_t* lumaDestination,
                            uint32_t lumaPitch, uint8_t* uDestination, uint8_t* vDestination,
                            uint32_t chromaPitch, bool clamp)
{
    // First version: the bodies follow.
    (void)layer;
    (void)slice;
    (void)mb;
    (void)refList;
    (void)lumaDestination;
    (void)lumaPitch;
    (void)uDestination;
    (void)vDestination;
    (void)chromaPitch;
    (void)clamp;
}

void RuxMEChromaPredict_(const uint8_t* reference, uint32_t referencePitch, int32_t mvX,
                         int32_t mvY, uint8_t* destination, uint32_t destinationPitch,
                         uint32_t width, uint32_t height)
{
    (void)reference;
    (void)referencePitch;
    (void)mvX;
    (void)mvY;
    (void)destination;
    (void)destinationPitch;
    (void)width;
    (void)height;
}
