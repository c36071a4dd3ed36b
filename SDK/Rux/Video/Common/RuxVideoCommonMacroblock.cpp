/*
 * Compares one macroblock with its counterpart in the previous picture, writes a filtered or
 * copied result, and reports which planes barely changed and whether the written luma is flat. The
 * public entry points for comparing, denoising and selecting forward through kernel table slots.
 * The plain compare and denoise forms share one routine, which optionally weights the luma, picks
 * thresholds from the block's sum difference, filters the three planes and then turns the counts
 * into flags. Selection is a separate per-sample choice between two blocks, and its plane mask
 * uses the same bits as those flags. Nothing is kept between calls, so everything passes through
 * arguments, output planes and the return value.
 */
#include "RuxVideoCommonMacroblock.h"

#include <cstdlib>

#include "RuxVideoCommonBlockCopy.h"
#include "RuxVideoCommonBlockMetrics.h"
#include "RuxVideoCommonTable.h"

namespace
{
// What one pass over a plane yields. For 16x16 samples changed reaches at most 256 and sad at most
// 256 * 255 = 65280, so neither can overflow.
struct PlaneResult
{
    uint32_t changed = 0;
    uint32_t sad = 0;
};

// The weights 9 and 7 add up to 16, so the shift by 4 normalises and the 8 rounds to nearest. With
// cur 100 and prev 110: 990 + 700 + 8 = 1698, and 1698 >> 4 = 106. Equal inputs come back
// unchanged and the result never leaves 0..255, so the cast loses nothing.
inline uint8_t Blend(int32_t cur, int32_t prev)
{
    return static_cast<uint8_t>((9 * prev + 7 * cur + 8) >> 4);
}

// One plane of size n x n: counts the samples that changed by more than changeThreshold, adds up
// the absolute differences, and writes either the blended or the current samples.
PlaneResult FilterPlane(const uint8_t* cur, size_t curPitch, const uint8_t* prev, size_t prevPitch,
                        uint8_t* out, size_t outPitch, int n, bool blend, int32_t blendThreshold,
                        int32_t changeThreshold)
{
    PlaneResult result;
    for (int y = 0; y < n; ++y, cur += curPitch, prev += prevPitch, out += outPitch)
    {
        for (int x = 0; x < n; ++x)
        {
            // The bytes are promoted to int before the subtraction, so the difference is signed
            // and abs sees its true size.
            const int32_t d = std::abs(cur[x] - prev[x]);
            // Strictly greater here, while blending below includes its threshold. The two tests
            // are independent: a sample can count as changed and still be blended when
            // blendThreshold is the larger. Both counts come from the inputs, so blending never
            // alters them.
            if (d > changeThreshold)
                ++result.changed;
            result.sad += static_cast<uint32_t>(d);
            out[x] = blend && d <= blendThreshold ? Blend(cur[x], prev[x]) : cur[x];
        }
    }
    return result;
}

// Sums horizontal differences over separate pairs (columns 0-1, 2-3 and so on), 128 pairs in all,
// giving at most 32640. A row alternating 10, 20 adds 8 * 10 = 80, so a block of such rows gives
// 1280. Differences between rows, or between columns 1 and 2, add nothing.
uint32_t Activity(const uint8_t* luma, size_t pitch)
{
    uint32_t activity = 0;
    for (int y = 0; y < 16; ++y, luma += pitch)
        for (int k = 0; k < 16; k += 2)
            activity += static_cast<uint32_t>(std::abs(luma[k] - luma[k + 1]));
    return activity;
}

// Shared body of the plain compare and denoise forms. For the same arguments both yield the same
// luma, U and V bits, since those rest on input differences; only the written samples and the flat
// bit can depend on blend. lumaSumDifference is written on every call and must be valid.
uint32_t ProcessMacroblock(bool blend, const RuxVideoCommonNoiseFilterParams* params,
                           const uint8_t* curY, const uint8_t* curU, const uint8_t* curV,
                           size_t curYPitch, size_t curUvPitch, const uint8_t* prevY,
                           const uint8_t* prevU, const uint8_t* prevV, size_t prevYPitch,
                           size_t prevUvPitch, uint8_t* outY, uint8_t* outU, uint8_t* outV,
                           size_t outYPitch, size_t outUvPitch, uint32_t* lumaSumDifference,
                           uint8_t lower, uint8_t upper, uint8_t offset, uint8_t scale,
                           uint8_t* scratch)
{
    const RuxVideoCommonNoiseFilterParams& p = *params;
    uint32_t d;
    // Scale 0 means no weighting: lower, upper, offset and scratch are then ignored. Otherwise
    // scratch must hold 256 bytes.
    if (scale != 0)
    {
        d = RuxVideoCommonWeightBlockWithSumDifference(curY, curYPitch, prevY, prevYPitch, scratch,
                                                       16, lower, upper, offset, scale);
        // From here on the weighted block stands in for the current luma, so the differences, the
        // blend and the output all use it. The pitch must change with the pointer, as scratch is
        // packed 16 bytes per row. Chroma is never weighted.
        curY = scratch;
        curYPitch = 16;
    }
    else
    {
        d = RuxVideoCommonBlockSumDifference(curY, static_cast<uint32_t>(curYPitch), prevY,
                                             static_cast<uint32_t>(prevYPitch), 16, 16);
    }
    *lumaSumDifference = d;

    // Signed changes cancel in a sum difference, so it reacts to an overall brightness shift more
    // than to noise. Half the samples up 4 and half down 4 give 0, although their absolute
    // differences add up to 1024. With a threshold of 512, a uniform shift of 2 gives 2 * 256 =
    // 512 and stays on the low pair; a shift of 3 gives 768 and takes the high pair.
    const bool lumaShifted = d > p.lumaSumDiffThreshold;
    const PlaneResult luma =
        FilterPlane(curY, curYPitch, prevY, prevYPitch, outY, outYPitch, 16, blend,
                    lumaShifted ? p.lumaBlendHigh : p.lumaBlendLow,
                    lumaShifted ? p.changeThresholdHigh : p.changeThresholdLow);

    uint32_t chromaChanged[2];
    const uint8_t* curC[2] = {curU, curV};
    const uint8_t* prevC[2] = {prevU, prevV};
    uint8_t* outC[2] = {outU, outV};
    for (int c = 0; c < 2; ++c)
    {
        // U and V are judged separately, so one can use the high thresholds while the other uses
        // the low ones. The blend thresholds are specific to chroma, but the change thresholds are
        // those used for luma. Only the changed count is kept; the chroma sad plays no part in the
        // flags.
        const bool shifted =
            RuxVideoCommonBlockSumDifference(curC[c], static_cast<uint32_t>(curUvPitch), prevC[c],
                                             static_cast<uint32_t>(prevUvPitch), 8,
                                             8) > p.chromaSumDiffThreshold;
        chromaChanged[c] =
            FilterPlane(curC[c], curUvPitch, prevC[c], prevUvPitch, outC[c], outUvPitch, 8, blend,
                        shifted ? p.chromaBlendHigh : p.chromaBlendLow,
                        shifted ? p.changeThresholdHigh : p.changeThresholdLow)
                .changed;
    }

    uint32_t flags = 0;
    // Luma must pass both limits, which are inclusive: the count catches many changed samples, the
    // sad a few large changes or many small ones. The count limit is a byte, so a block with all
    // 256 samples changed can never qualify. A chroma plane has 64 samples, so a limit of 64 or
    // more always passes.
    if (luma.changed <= p.lumaChangedLimit && luma.sad <= p.lumaSadLimit)
        flags |= RUX_MACROBLOCK_LUMA_STATIC;
    if (chromaChanged[0] <= p.uChangedLimit)
        flags |= RUX_MACROBLOCK_U_STATIC;
    if (chromaChanged[1] <= p.vChangedLimit)
        flags |= RUX_MACROBLOCK_V_STATIC;
    // Without blending the output luma is the (weighted) current luma, so either way the
    // activity is measured on what was written.
    if (Activity(outY, outYPitch) < p.activityThreshold)
        flags |= RUX_MACROBLOCK_FLAT;
    return flags;
}

// The comparison is strict, so a difference equal to the threshold takes the second sample. With
// threshold 5, first 100 against second 105 writes 105, but against 106 writes 100. A threshold of
// 255 or more copies the second block; 0 reproduces the first.
void SelectPlane(uint32_t threshold, const uint8_t* first, size_t firstPitch, const uint8_t* second,
                 size_t secondPitch, uint8_t* out, size_t outPitch, int n)
{
    for (int y = 0; y < n; ++y, first += firstPitch, second += secondPitch, out += outPitch)
        for (int x = 0; x < n; ++x)
            out[x] = static_cast<uint32_t>(std::abs(first[x] - second[x])) > threshold ? first[x]
                                                                                       : second[x];
}
}  // namespace

uint32_t RuxVideoCommonWeightBlockWithSumDifference(const uint8_t* src, size_t srcPitch,
                                                    const uint8_t* ref, size_t refPitch,
                                                    uint8_t* dst, size_t dstPitch, uint8_t lower,
                                                    uint8_t upper, uint8_t offset, uint8_t scale)
{
    int32_t refSum = 0, weightedSum = 0;
    for (int y = 0; y < 16; ++y, src += srcPitch, ref += refPitch, dst += dstPitch)
    {
        for (int x = 0; x < 16; ++x)
        {
            // Scale is a fixed-point factor where 128 means 1: sample 100 with scale 64 and offset
            // 16 gives (6400 >> 7) + 16 = 66. The unclamped value can reach 508 + 255 = 763, so
            // the clamp has to come before the narrowing to a byte.
            const int32_t weighted =
                RuxVideoCommonClamp(lower, upper, offset + ((src[x] * scale) >> 7));
            dst[x] = static_cast<uint8_t>(weighted);
            // Sums the value after clamping, so the returned difference describes exactly the
            // block stored in dst. The reference is summed unweighted.
            weightedSum += weighted;
            refSum += ref[x];
        }
    }
    return static_cast<uint32_t>(std::abs(refSum - weightedSum));
}

uint32_t RuxVideoCommonCompareMacroblockPlain(
    const RuxVideoCommonNoiseFilterParams* params, const uint8_t* curY, const uint8_t* curU,
    const uint8_t* curV, size_t curYPitch, size_t curUvPitch, const uint8_t* prevY,
    const uint8_t* prevU, const uint8_t* prevV, size_t prevYPitch, size_t prevUvPitch,
    uint8_t* outY, uint8_t* outU, uint8_t* outV, size_t outYPitch, size_t outUvPitch,
    uint32_t* lumaSumDifference, uint8_t lower, uint8_t upper, uint8_t offset, uint8_t scale,
    uint8_t* scratch)
{
    return ProcessMacroblock(false, params, curY, curU, curV, curYPitch, curUvPitch, prevY, prevU,
                             prevV, prevYPitch, prevUvPitch, outY, outU, outV, outYPitch,
                             outUvPitch, lumaSumDifference, lower, upper, offset, scale, scratch);
}

// Differs from the compare form only in passing true, which brings the blend thresholds into
// effect.
uint32_t RuxVideoCommonDenoiseMacroblockPlain(
    const RuxVideoCommonNoiseFilterParams* params, const uint8_t* curY, const uint8_t* curU,
    const uint8_t* curV, size_t curYPitch, size_t curUvPitch, const uint8_t* prevY,
    const uint8_t* prevU, const uint8_t* prevV, size_t prevYPitch, size_t prevUvPitch,
    uint8_t* outY, uint8_t* outU, uint8_t* outV, size_t outYPitch, size_t outUvPitch,
    uint32_t* lumaSumDifference, uint8_t lower, uint8_t upper, uint8_t offset, uint8_t scale,
    uint8_t* scratch)
{
    return ProcessMacroblock(true, params, curY, curU, curV, curYPitch, curUvPitch, prevY, prevU,
                             prevV, prevYPitch, prevUvPitch, outY, outU, outV, outYPitch,
                             outUvPitch, lumaSumDifference, lower, upper, offset, scale, scratch);
}

void RuxVideoCommonSelectMacroblockPlain(
    uint32_t threshold, const uint8_t* firstY, const uint8_t* firstU, const uint8_t* firstV,
    size_t firstYPitch, size_t firstUvPitch, const uint8_t* secondY, const uint8_t* secondU,
    const uint8_t* secondV, size_t secondYPitch, size_t secondUvPitch, uint8_t* outY, uint8_t* outU,
    uint8_t* outV, size_t outYPitch, size_t outUvPitch, uint8_t planeMask)
{
    // Each bit is tested on its own, so a flag word returned by the compare or denoise call can
    // serve as the mask: its values fit in a byte and the flat bit is ignored here. A mask of 0
    // writes nothing.
    if (planeMask & RUX_MACROBLOCK_LUMA_STATIC)
        SelectPlane(threshold, firstY, firstYPitch, secondY, secondYPitch, outY, outYPitch, 16);
    if (planeMask & RUX_MACROBLOCK_U_STATIC)
        SelectPlane(threshold, firstU, firstUvPitch, secondU, secondUvPitch, outU, outUvPitch, 8);
    if (planeMask & RUX_MACROBLOCK_V_STATIC)
        SelectPlane(threshold, firstV, firstUvPitch, secondV, secondUvPitch, outV, outUvPitch, 8);
}

uint32_t RuxVideoCommonCompareMacroblock(const RuxVideoCommonNoiseFilterParams* params,
                                         const uint8_t* curY, const uint8_t* curU,
                                         const uint8_t* curV, size_t curYPitch, size_t curUvPitch,
                                         const uint8_t* prevY, const uint8_t* prevU,
                                         const uint8_t* prevV, size_t prevYPitch,
                                         size_t prevUvPitch, uint8_t* outY, uint8_t* outU,
                                         uint8_t* outV, size_t outYPitch, size_t outUvPitch,
                                         uint32_t* lumaSumDifference, uint8_t lower, uint8_t upper,
                                         uint8_t offset, uint8_t scale, uint8_t* scratch)
{
    // The slot number and the kernel type must match what the table holds. Slots 75 and 76 share
    // one signature, so swapping them would still compile and silently turn blending on or off.
    return RuxVideoCommonSlot<RuxVideoMacroblockKernel>(75)(
        params, curY, curU, curV, curYPitch, curUvPitch, prevY, prevU, prevV, prevYPitch,
        prevUvPitch, outY, outU, outV, outYPitch, outUvPitch, lumaSumDifference, lower, upper,
        offset, scale, scratch);
}

uint32_t RuxVideoCommonDenoiseMacroblock(const RuxVideoCommonNoiseFilterParams* params,
                                         const uint8_t* curY, const uint8_t* curU,
                                         const uint8_t* curV, size_t curYPitch, size_t curUvPitch,
                                         const uint8_t* prevY, const uint8_t* prevU,
                                         const uint8_t* prevV, size_t prevYPitch,
                                         size_t prevUvPitch, uint8_t* outY, uint8_t* outU,
                                         uint8_t* outV, size_t outYPitch, size_t outUvPitch,
                                         uint32_t* lumaSumDifference, uint8_t lower, uint8_t upper,
                                         uint8_t offset, uint8_t scale, uint8_t* scratch)
{
    return RuxVideoCommonSlot<RuxVideoMacroblockKernel>(76)(
        params, curY, curU, curV, curYPitch, curUvPitch, prevY, prevU, prevV, prevYPitch,
        prevUvPitch, outY, outU, outV, outYPitch, outUvPitch, lumaSumDifference, lower, upper,
        offset, scale, scratch);
}

void RuxVideoCommonSelectMacroblock(uint32_t threshold, const uint8_t* firstY,
                                    const uint8_t* firstU, const uint8_t* firstV,
                                    size_t firstYPitch, size_t firstUvPitch, const uint8_t* secondY,
                                    const uint8_t* secondU, const uint8_t* secondV,
                                    size_t secondYPitch, size_t secondUvPitch, uint8_t* outY,
                                    uint8_t* outU, uint8_t* outV, size_t outYPitch,
                                    size_t outUvPitch, uint8_t planeMask)
{
    // This slot has its own kernel type, since selection takes a threshold and a mask and returns
    // nothing.
    RuxVideoCommonSlot<RuxVideoSelectMacroblockKernel>(77)(
        threshold, firstY, firstU, firstV, firstYPitch, firstUvPitch, secondY, secondU, secondV,
        secondYPitch, secondUvPitch, outY, outU, outV, outYPitch, outUvPitch, planeMask);
}
