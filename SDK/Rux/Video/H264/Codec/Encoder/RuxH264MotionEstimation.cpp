// The motion cost tables and the block-matching context of the slice tasks.
#include "RuxH264MotionEstimation.h"

namespace
{
// 2 * floor(log2(k + 1)) + 1 with k the se(v) code number of d.
constexpr uint8_t SignedExpGolombBits(int32_t d)
{
    const uint32_t k = d > 0 ? static_cast<uint32_t>(2 * d - 1) : static_cast<uint32_t>(-2 * d);
    uint32_t log = 0;
    for (uint32_t v = k + 1; v > 1; v >>= 1) ++log;
    return static_cast<uint8_t>(2 * log + 1);
}

struct MvBitsTable
{
    uint8_t bits[2 * kRuxMEMaxMvd + 1];
};

constexpr MvBitsTable MakeMvBits()
{
    MvBitsTable table{};
    for (int32_t d = -kRuxMEMaxMvd; d <= kRuxMEMaxMvd; ++d)
        table.bits[kRuxMEMaxMvd + d] = SignedExpGolombBits(d);
    return table;
}

constexpr MvBitsTable kMvBits = MakeMvBits();
}  // namespace

const int32_t RuxMELambdaTable[52] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  4,  4,
    5, 5, 6, 6, 7, 8, 8, 9, 10, 12, 14, 15, 16, 17, 20, 23, 27, 30, 33, 36, 39, 43, 47, 50, 54, 58};

const uint8_t (&RuxMEMvBits)[2 * kRuxMEMaxMvd + 1] = kMvBits.bits;
