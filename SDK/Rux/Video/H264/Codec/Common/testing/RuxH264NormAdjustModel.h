#pragma once
// Test support: normAdjust4x4 and normAdjust8x8 of ITU-T H.264 clause 8.5.9, typed from the
// standard and independent of the codec's own tables, for the tests of the scaling kernels and the
// encoder's residual decoding model.

namespace rux_h264_model
{
// v of equations 8-315 and 8-317 (ITU-T H.264), typed from the standard.
inline constexpr int kV4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                  {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
inline constexpr int kV8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26},
                                  {26, 23, 42, 24, 33, 31}, {28, 25, 45, 26, 35, 33},
                                  {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};

// normAdjust4x4 (8-315) and normAdjust8x8 (8-317, 8-318).
inline int NormAdjust4x4(int m, int i, int j)
{
    if (i % 2 == 0 && j % 2 == 0)
        return kV4[m][0];
    if (i % 2 == 1 && j % 2 == 1)
        return kV4[m][1];
    return kV4[m][2];
}

inline int NormAdjust8x8(int m, int i, int j)
{
    if (i % 4 == 0 && j % 4 == 0)
        return kV8[m][0];
    if (i % 2 == 1 && j % 2 == 1)
        return kV8[m][1];
    if (i % 4 == 2 && j % 4 == 2)
        return kV8[m][2];
    if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0))
        return kV8[m][3];
    if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0))
        return kV8[m][4];
    return kV8[m][5];
}
}  // namespace rux_h264_model
