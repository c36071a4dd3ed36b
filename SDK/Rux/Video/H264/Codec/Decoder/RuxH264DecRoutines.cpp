#include "RuxH264DecRoutines.h"

#include <cstring>

void RuxGatherChromaDc(int16_t dc[4], const int16_t* coefficients, uint32_t stride)
{
    dc[0] = coefficients[0];
    dc[1] = coefficients[4];
    dc[2] = coefficients[4 * stride];
    dc[3] = coefficients[4 * stride + 4];
}

void RuxH264CopyIntraMbs(RuxH264Picture* destination, const RuxH264Picture* source,
                         const RuxH264MbInfo* records, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        const RuxH264MbInfo& mb = records[i];
        if (mb.mbType > RUX_H264_MB_I_BL)
            continue;
        for (uint32_t y = 0; y < 16; ++y)
            std::memcpy(destination->lumaStart + mb.lumaOffset + y * destination->lumaPitch,
                        source->lumaStart + mb.lumaOffset + y * source->lumaPitch, 16);
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t y = 0; y < 8; ++y)
                std::memcpy(
                    destination->chromaStart[c] + mb.chromaOffset + y * destination->chromaPitch,
                    source->chromaStart[c] + mb.chromaOffset + y * source->chromaPitch, 8);
    }
}
