// SSE2 form of the macroblock classification without blending (slot 75).
#include "internal/RuxVideoCommonMacroblockSse2.h"

// Sets the template flag to false and forwards all arguments in the same order, returning the
// template's result as it is. Many neighbouring parameters share a type, such as lower, upper,
// offset and scale, so a swapped pair would still compile.
uint32_t RuxVideoCommonCompareMacroblockSse2(
    const RuxVideoCommonNoiseFilterParams* params, const uint8_t* curY, const uint8_t* curU,
    const uint8_t* curV, size_t curYPitch, size_t curUvPitch, const uint8_t* prevY,
    const uint8_t* prevU, const uint8_t* prevV, size_t prevYPitch, size_t prevUvPitch,
    uint8_t* outY, uint8_t* outU, uint8_t* outV, size_t outYPitch, size_t outUvPitch,
    uint32_t* lumaSumDifference, uint8_t lower, uint8_t upper, uint8_t offset, uint8_t scale,
    uint8_t* scratch)
{
    return macroblock_sse2::ProcessMacroblock<false>(
        params, curY, curU, curV, curYPitch, curUvPitch, prevY, prevU, prevV, prevYPitch,
        prevUvPitch, outY, outU, outV, outYPitch, outUvPitch, lumaSumDifference, lower, upper,
        offset, scale, scratch);
}
