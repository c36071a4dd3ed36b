#pragma once
// The block shapes the motion kernels are indexed by, and the P partition types (mb_type) that the
// macroblock record carries.

#include <cstdint>

// Block shapes by kernel index.
constexpr uint32_t kShape16x16 = 0;
constexpr uint32_t kShape16x8 = 1;
constexpr uint32_t kShape8x16 = 2;
constexpr uint32_t kShape8x8 = 3;
constexpr uint32_t kShape8x4 = 4;
constexpr uint32_t kShape4x8 = 5;
constexpr uint32_t kShape4x4 = 6;

// Partition types (the P mb_type).
constexpr uint8_t kP16x16 = 0;
constexpr uint8_t kP16x8 = 1;
constexpr uint8_t kP8x16 = 2;
constexpr uint8_t kP8x8 = 3;
constexpr uint8_t kP8x8Ref0 = 4;
constexpr uint8_t kPSkip = 9;
