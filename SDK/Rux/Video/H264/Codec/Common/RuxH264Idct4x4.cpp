// The portable 4x4 inverse transform (ITU-T H.264 8.5.12.2): the row pass stores 16-bit values,
// the column pass works in 32 bits, and every row is read before it is written, so the residual
// may be the coefficient block itself.
#include "RuxH264CodecCommonFns_.h"

void RuxH264Idct4x4(const int16_t* coefficients, int32_t coefficientStride, int16_t* residual,
                    int32_t residualStride)
{
    for (int i = 0; i < 4; ++i)
    {
        const int16_t* d = coefficients + i * coefficientStride;
        const int d0 = d[0], d1 = d[1], d2 = d[2], d3 = d[3];
        const int e0 = d0 + d2, e1 = d0 - d2;
        const int e2 = (d1 >> 1) - d3, e3 = d1 + (d3 >> 1);
        int16_t* f = residual + i * residualStride;
        f[0] = static_cast<int16_t>(e0 + e3);
        f[1] = static_cast<int16_t>(e1 + e2);
        f[2] = static_cast<int16_t>(e1 - e2);
        f[3] = static_cast<int16_t>(e0 - e3);
    }
    for (int j = 0; j < 4; ++j)
    {
        int16_t* r = residual + j;
        const int32_t f0 = r[0], f1 = r[residualStride], f2 = r[2 * residualStride],
                      f3 = r[3 * residualStride];
        const int32_t g0 = f0 + f2, g1 = f0 - f2;
        const int32_t g2 = (f1 >> 1) - f3, g3 = f1 + (f3 >> 1);
        r[0] = static_cast<int16_t>((g0 + g3 + 32) >> 6);
        r[residualStride] = static_cast<int16_t>((g1 + g2 + 32) >> 6);
        r[2 * residualStride] = static_cast<int16_t>((g1 - g2 + 32) >> 6);
        r[3 * residualStride] = static_cast<int16_t>((g0 - g3 + 32) >> 6);
    }
}
