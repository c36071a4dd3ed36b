#pragma once
// What the portable and the SSE2 block kernels share: which luma samples a quarter-sample fraction
// averages.

#include <cstdint>

// Samples around the block position (x, y): full samples G (x, y), G right (x + 1, y), G below
// (x, y + 1); half samples b (x + 1/2, y), b below (x + 1/2, y + 1), h (x, y + 1/2), h right
// (x + 1, y + 1/2) and the centre j (x + 1/2, y + 1/2).
enum RuxH264LumaSampleKind : uint8_t
{
    RUX_H264_LUMA_G,
    RUX_H264_LUMA_G_RIGHT,
    RUX_H264_LUMA_G_BELOW,
    RUX_H264_LUMA_B,
    RUX_H264_LUMA_B_BELOW,
    RUX_H264_LUMA_H,
    RUX_H264_LUMA_H_RIGHT,
    RUX_H264_LUMA_J,
};

// The two samples a fraction's output averages as (a + b + 1) >> 1; a half sample names itself
// twice. Indexed by xFrac * 4 + yFrac. (0, 0) gives b: the kernels never copy.
struct RuxH264LumaFractionSamples
{
    RuxH264LumaSampleKind a;
    RuxH264LumaSampleKind b;
};

inline constexpr RuxH264LumaFractionSamples kRuxH264LumaFractionSamples[16] = {
    {RUX_H264_LUMA_B, RUX_H264_LUMA_B},              // 0, 0
    {RUX_H264_LUMA_G, RUX_H264_LUMA_H},              // 0, 1: d
    {RUX_H264_LUMA_H, RUX_H264_LUMA_H},              // 0, 2: h
    {RUX_H264_LUMA_G_BELOW, RUX_H264_LUMA_H},        // 0, 3: n
    {RUX_H264_LUMA_G, RUX_H264_LUMA_B},              // 1, 0: a
    {RUX_H264_LUMA_B, RUX_H264_LUMA_H},              // 1, 1: e
    {RUX_H264_LUMA_H, RUX_H264_LUMA_J},              // 1, 2: i
    {RUX_H264_LUMA_H, RUX_H264_LUMA_B_BELOW},        // 1, 3: p
    {RUX_H264_LUMA_B, RUX_H264_LUMA_B},              // 2, 0: b
    {RUX_H264_LUMA_B, RUX_H264_LUMA_J},              // 2, 1: f
    {RUX_H264_LUMA_J, RUX_H264_LUMA_J},              // 2, 2: j
    {RUX_H264_LUMA_J, RUX_H264_LUMA_B_BELOW},        // 2, 3: q
    {RUX_H264_LUMA_G_RIGHT, RUX_H264_LUMA_B},        // 3, 0: c
    {RUX_H264_LUMA_B, RUX_H264_LUMA_H_RIGHT},        // 3, 1: g
    {RUX_H264_LUMA_J, RUX_H264_LUMA_H_RIGHT},        // 3, 2: k
    {RUX_H264_LUMA_H_RIGHT, RUX_H264_LUMA_B_BELOW},  // 3, 3: r
};
