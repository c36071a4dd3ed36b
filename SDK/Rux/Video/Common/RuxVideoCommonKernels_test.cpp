// Every processor-level form of a kernel against its portable form, and the portable block metrics
// and copies against values derived by hand and against libyuv.
#include <gtest/gtest.h>
#include <libyuv/compare.h>
#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "RuxVideoCommonBlockCopy.h"
#include "RuxVideoCommonBlockMetrics.h"
#include "RuxVideoCommonConvertSweep.h"
#include "RuxVideoCommonDownscale.h"
#include "RuxVideoCommonFilterChecks.h"
#include "RuxVideoCommonKernelPaths.h"
#include "RuxVideoCommonMacroblock.h"
#include "RuxVideoCommonPixelChecks.h"

namespace
{
// Draws from the closed range low to high as int and then casts, so a range wider than T wraps.
// The copy checks rely on this: -32768 to 32767 reduced to a byte still reaches each byte value.
// Each call moves the generator on, so the order of calls decides the data a seed gives.
template <typename T>
std::vector<T> Random(std::mt19937& rng, size_t n, int low, int high)
{
    std::uniform_int_distribution<int> value(low, high);
    std::vector<T> out(n);
    for (T& v : out) v = static_cast<T>(value(rng));
    return out;
}

// Start offsets (alignments) and pitches every check walks; pitches below the width are used
// where rows may overlap (inputs only).
constexpr uint32_t kOffsets[] = {0, 1, 3, 8, 15};
// For width 4 these are 1, 3, 4, 7 and 64. With pitches 1 and 3 the rows overlap in memory, which
// is harmless for data that is only read and catches a form that assumes separate rows.
std::vector<uint32_t> InputPitches(uint32_t width)
{
    return {1, width - 1, width, width + 3, 64};
}
// No pitch here is below the width: overlapping output rows would make the result depend on the
// order in which a form stores them, which is not part of what is compared.
std::vector<uint32_t> OutputPitches(uint32_t width)
{
    return {width, width + 5, 64};
}
// Elements in each block buffer. The furthest read of a 16 x 16 block in the metric checks is 30 +
// 15 x 64 + 16 = 1006, so larger offsets or pitches still have some room before this must grow.
constexpr size_t kArea = 64 * 40;

using Check = std::function<void(RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)>;

// Builds a check for one block size. The size only chooses the pitches and labels the message,
// because the kernel type carries no dimensions. The second input starts at twice the offset of
// the first, so offset 3 pairs addresses 3 and 6 and the two inputs are rarely aligned alike.
Check MetricCheck(uint32_t w, uint32_t h)
{
    // The assertions sit in a lambda, so a fatal failure leaves just this lambda. A caller that
    // wants to stop as well has to ask for the failure state, as the combined checks in AllChecks
    // do.
    return [w, h](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        const auto p = reinterpret_cast<RuxVideoBlockMetricKernel>(plain);
        const auto f = reinterpret_cast<RuxVideoBlockMetricKernel>(form);
        const auto a = Random<uint8_t>(rng, kArea, 0, 255);
        const auto b = Random<uint8_t>(rng, kArea, 0, 255);
        for (uint32_t offset : kOffsets)
            for (uint32_t ap : InputPitches(w))
                for (uint32_t bp : InputPitches(w))
                    ASSERT_EQ(f(a.data() + offset, ap, b.data() + 2 * offset, bp),
                              p(a.data() + offset, ap, b.data() + 2 * offset, bp))
                        << w << "x" << h << " offset " << offset << " pitches " << ap << " " << bp;
    };
}

// Residuals cover their whole range, -32768..32512, extremes included.
Check SadWithResidualCheck()
{
    return [](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        const auto p = reinterpret_cast<RuxVideoSadWithResidualKernel>(plain);
        const auto f = reinterpret_cast<RuxVideoSadWithResidualKernel>(form);
        const auto source = Random<uint8_t>(rng, kArea, 0, 255);
        const auto prediction = Random<uint8_t>(rng, kArea, 0, 255);
        auto residual = Random<int16_t>(rng, kArea, -32768, 32512);
        // Small residuals keep the sum of prediction and residual near the sample range, where the
        // sign of the difference changes often. The full-range buffer seldom gets there.
        auto small = Random<int16_t>(rng, kArea, -300, 300);
        // Puts extremes at each seventh element in turn: -32768 at 0, 32512 at 7, -32768 at 14.
        // The upper limit is chosen by arithmetic: 32512 + 255 = 32767, so the largest prediction
        // plus the largest residual just fits in 16 bits.
        for (size_t i = 0; i < kArea; i += 7) residual[i] = i % 2 ? 32512 : -32768;
        for (const auto* r : {&residual, &small})
            for (uint32_t offset : kOffsets)
                for (uint32_t ip : InputPitches(16))
                    for (uint32_t rp : OutputPitches(16))
                        ASSERT_EQ(f(source.data() + offset, ip, prediction.data() + 2 * offset,
                                    ip + 1, r->data() + offset, rp),
                                  p(source.data() + offset, ip, prediction.data() + 2 * offset,
                                    ip + 1, r->data() + offset, rp))
                            << "offset " << offset << " pitches " << ip << " " << rp;
    };
}

// One check serves sample and coefficient copies; Src sets the element type, and offsets and
// pitches count elements, not bytes. For int16_t an offset of 1 is therefore 2 bytes.
template <typename Src, typename Kernel>
Check CopyCheck(uint32_t w, uint32_t h)
{
    return [w, h](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        const auto p = reinterpret_cast<Kernel>(plain);
        const auto f = reinterpret_cast<Kernel>(form);
        const auto src = Random<Src>(rng, kArea, -32768, 32767);
        for (uint32_t offset : kOffsets)
            for (uint32_t sp : InputPitches(w))
                for (uint32_t dp : OutputPitches(w))
                {
                    // Both outputs start as the same constant and are compared over the whole
                    // buffer. A store beyond the block, between rows or before the start shows up
                    // as a difference unless it happens to write 7.
                    std::vector<Src> expected(kArea, 7), actual(kArea, 7);
                    p(src.data() + offset, sp, expected.data() + offset, dp);
                    f(src.data() + offset, sp, actual.data() + offset, dp);
                    ASSERT_EQ(actual, expected)
                        << w << "x" << h << " offset " << offset << " pitches " << sp << " " << dp;
                }
    };
}

Check SubtractCheck(uint32_t n)
{
    return [n](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        const auto p = reinterpret_cast<RuxVideoSubtractKernel>(plain);
        const auto f = reinterpret_cast<RuxVideoSubtractKernel>(form);
        const auto a = Random<uint8_t>(rng, kArea, 0, 255);
        const auto b = Random<uint8_t>(rng, kArea, 0, 255);
        for (uint32_t offset : kOffsets)
            for (uint32_t ip : InputPitches(n))
                for (uint32_t op : OutputPitches(n))
                {
                    std::vector<int16_t> expected(kArea, 7), actual(kArea, 7);
                    // The second input uses a pitch one larger than the first, so a form that uses
                    // one pitch for both inputs reads different samples and fails. Outputs are
                    // 16-bit, and their pitch counts elements.
                    p(a.data() + offset, ip, b.data() + offset, ip + 1, expected.data() + offset,
                      op);
                    f(a.data() + offset, ip, b.data() + offset, ip + 1, actual.data() + offset, op);
                    ASSERT_EQ(actual, expected) << n << " offset " << offset << " pitch " << ip;
                }
    };
}

// Checks source minus prediction minus residual. Residuals cover the whole 16-bit range, so many
// results do not fit in 16 bits and the forms must wrap alike instead of saturating.
Check SubtractWithResidualCheck(uint32_t n)
{
    return [n](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        const auto p = reinterpret_cast<RuxVideoSubtractWithResidualKernel>(plain);
        const auto f = reinterpret_cast<RuxVideoSubtractWithResidualKernel>(form);
        const auto a = Random<uint8_t>(rng, kArea, 0, 255);
        const auto b = Random<uint8_t>(rng, kArea, 0, 255);
        const auto r = Random<int16_t>(rng, kArea, -32768, 32767);
        for (uint32_t offset : kOffsets)
            for (uint32_t ip : InputPitches(n))
                for (uint32_t op : OutputPitches(n))
                {
                    std::vector<int16_t> expected(kArea, 7), actual(kArea, 7);
                    // The source and the residual share an offset and a pitch, while the
                    // prediction starts at the buffer's beginning and uses the output pitch. This
                    // gives the inputs different alignments within one call.
                    p(a.data() + offset, ip, b.data(), op, r.data() + offset, ip,
                      expected.data() + offset, op);
                    f(a.data() + offset, ip, b.data(), op, r.data() + offset, ip,
                      actual.data() + offset, op);
                    ASSERT_EQ(actual, expected) << n << " offset " << offset << " pitch " << ip;
                }
    };
}

// Compares prediction plus residual, limited to a byte. The residual starts at the beginning of
// its buffer and shares the output pitch, while the prediction moves through the offsets.
Check ReconstructCheck(uint32_t n)
{
    return [n](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        const auto p = reinterpret_cast<RuxVideoReconstructKernel>(plain);
        const auto f = reinterpret_cast<RuxVideoReconstructKernel>(form);
        const auto prediction = Random<uint8_t>(rng, kArea, 0, 255);
        // Mostly residuals that leave 0..255, plus the extremes of 16 bits.
        auto residual = Random<int16_t>(rng, kArea, -600, 600);
        // Elements 5 and 6 are in the first row of 8 and 16 wide blocks, and in the second row of
        // a 4 wide block at pitch 4. There a form has to add 255 or less to 32767 without the sum
        // turning negative before the clamp.
        residual[5] = 32767;
        residual[6] = -32768;
        for (uint32_t offset : kOffsets)
            for (uint32_t ip : InputPitches(n))
                for (uint32_t op : OutputPitches(n))
                {
                    std::vector<uint8_t> expected(kArea, 7), actual(kArea, 7);
                    p(prediction.data() + offset, ip, residual.data(), op, expected.data() + offset,
                      op);
                    f(prediction.data() + offset, ip, residual.data(), op, actual.data() + offset,
                      op);
                    ASSERT_EQ(actual, expected) << n << " offset " << offset << " pitch " << ip;
                }
    };
}

Check AddResidualCheck(uint32_t n)
{
    return [n](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        const auto p = reinterpret_cast<RuxVideoAddResidualKernel>(plain);
        const auto f = reinterpret_cast<RuxVideoAddResidualKernel>(form);
        // Two full-range inputs overflow 16 bits in many positions, which tells wrapping addition
        // from saturating addition. The vectors by hand further down fix the wrapping result.
        const auto a = Random<int16_t>(rng, kArea, -32768, 32767);
        const auto b = Random<int16_t>(rng, kArea, -32768, 32767);
        for (uint32_t offset : kOffsets)
            for (uint32_t ip : InputPitches(n))
                for (uint32_t op : OutputPitches(n))
                {
                    std::vector<int16_t> expected(kArea, 7), actual(kArea, 7);
                    p(a.data() + offset, ip, b.data(), op, expected.data() + offset, op);
                    f(a.data() + offset, ip, b.data(), op, actual.data() + offset, op);
                    ASSERT_EQ(actual, expected) << n << " offset " << offset << " pitch " << ip;
                }
    };
}

// Slots 58-61 on every output width to 40 (so every step size and remainder) and a few wider ones
// at two alignments (several 32-output steps and their remainders), heights to 5, source pitches
// tight or odd, destinations inside guard bands. Slot 58 runs with every flag combination, reading
// the rows around the source.
Check DownscaleCheck(uint32_t slot)
{
    return [slot](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        // Source samples per output sample in each direction. Slot 61 does not use it: it makes 3
        // outputs from 4 inputs, so its source size is computed separately below.
        const uint32_t factor = slot == 60 ? 4 : 2;
        // (width, extra start offset)
        std::vector<std::pair<uint32_t, uint32_t>> sweep;
        for (uint32_t w = 1; w <= 40; ++w) sweep.push_back({w, 0});
        for (uint32_t w : {64u, 65u, 97u})
            for (uint32_t shift : {0u, 17u}) sweep.push_back({w, shift});
        for (const auto& [w, shift] : sweep)
            for (uint32_t h = 1; h <= 5; ++h)
            {
                // Slot 61 works in groups of three outputs, so it is called only with sizes
                // divisible by 3. An output of 6 x 3 reads a source of 8 x 4.
                if (slot == 61 && (w % 3 || h % 3))
                    continue;
                if (slot == 58 && w < 2)
                    continue;
                const size_t srcCols = slot == 61 ? w / 3 * 4 : size_t{factor} * w;
                const size_t srcRows = slot == 61 ? h / 3 * 4 : size_t{factor} * h;
                // The source pitch is tight when width plus shift is odd and 5 bytes wider
                // otherwise, so neighbouring widths take turns. A read past a tight row takes
                // samples of the next row instead of spare bytes.
                const size_t srcPitch = srcCols + ((w + shift) % 2 ? 0 : 5);
                const size_t dstPitch = w + 3;
                const size_t offset = (w % 3) + shift;
                // One spare row above and below for slot 58's flags, after the start offset.
                const auto bytes = Random<uint8_t>(rng, (srcRows + 2) * srcPitch + offset, 0, 255);
                // Skips one whole row, so that the row above the source exists. The buffer has
                // srcRows + 2 rows plus the offset, which leaves exactly one more row below the
                // last source row.
                const uint8_t* src = bytes.data() + srcPitch + offset;
                // Bits 0 and 1 become the two flag arguments of slot 58, giving four combinations.
                // The other slots take no flags and run once.
                for (int flags = 0; flags < (slot == 58 ? 4 : 1); ++flags)
                {
                    // With neither flag set, slot 58 is run only for two or more output rows. One
                    // output row is covered by the three combinations that set a flag.
                    if (slot == 58 && flags == 0 && h < 2)
                        continue;
                    // The destination starts 8 bytes into the buffer and has 8 bytes after its
                    // last row, and each row is followed by 3 more. The second vector is a copy of
                    // the first, so both forms start from the same guard bytes.
                    std::vector<uint8_t> expected(dstPitch * h + 16, 0x5A), actual = expected;
                    // Work space used by slot 60 alone. Each form gets its own, so the form under
                    // test cannot pass by finding intermediate values the portable form left
                    // behind. Its contents are not compared.
                    std::vector<uint8_t> work(size_t{4} * w * h), work2 = work;
                    // The slot is a run-time value but the signatures differ, so the switch casts
                    // the untyped pointer to the type of the matching portable function. A new
                    // slot in this check needs its own case, or it is called as slot 61.
                    auto run = [&](RuxVideoKernel k, uint8_t* dst, uint8_t* scratch)
                    {
                        switch (slot)
                        {
                            case 58:
                                reinterpret_cast<decltype(&RuxVideoCommonDownscaleHalfPlain)>(k)(
                                    src, srcPitch, dst, dstPitch, w, h, flags & 1, flags & 2);
                                break;
                            case 59:
                                reinterpret_cast<decltype(&RuxVideoCommonDownscaleHalfBoxPlain)>(k)(
                                    src, srcPitch, dst, dstPitch, w, h);
                                break;
                            case 60:
                                reinterpret_cast<decltype(&RuxVideoCommonDownscaleQuarterPlain)>(k)(
                                    src, srcPitch, dst, dstPitch, scratch, w, h);
                                break;
                            default:
                                reinterpret_cast<
                                    decltype(&RuxVideoCommonDownscaleThreeQuartersPlain)>(k)(
                                    src, srcPitch, dst, dstPitch, w, h);
                        }
                    };
                    run(plain, expected.data() + 8, work.data());
                    run(form, actual.data() + 8, work2.data());
                    ASSERT_EQ(actual, expected) << w << "x" << h << " flags " << flags << " offset "
                                                << offset << " pitch " << srcPitch;
                    for (size_t i = 0; i < actual.size(); ++i)
                    {
                        // The test i >= 8 has to come first, because i - 8 is unsigned and would
                        // wrap to a huge value. With width 5 the pitch is 8: byte 12 is column 4
                        // and inside, byte 13 is column 5 and a guard byte.
                        const bool inside =
                            i >= 8 && (i - 8) / dstPitch < h && (i - 8) % dstPitch < w;
                        // Comparing the forms with each other cannot reveal a store that both make
                        // outside the picture, so the guard bytes are also checked against their
                        // fill value.
                        if (!inside)
                        {
                            ASSERT_EQ(actual[i], 0x5A) << "written outside at " << i;
                        }
                    }
                }
            }
    };
}

// Slot 74 over weights, offsets and bounds drawn at random plus the corners (scale 0 and 255,
// crossed bounds), at odd addresses and pitches.
Check WeightCheck()
{
    return [](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        const auto p = reinterpret_cast<RuxVideoWeightBlockKernel>(plain);
        const auto f = reinterpret_cast<RuxVideoWeightBlockKernel>(form);
        const auto src = Random<uint8_t>(rng, kArea, 0, 255);
        // Each row is lower, upper, offset, scale, in the order the kernel takes them. The row
        // 200, 100 has its bounds crossed, and the random rows below add more such cases, since
        // lower and upper are drawn independently.
        std::vector<std::array<uint8_t, 4>> settings = {
            {0, 255, 0, 0},     {0, 255, 0, 128},   {16, 235, 16, 64}, {200, 100, 0, 128},
            {0, 255, 255, 255}, {255, 255, 255, 1}, {0, 0, 0, 255}};
        for (int i = 0; i < 40; ++i)
        {
            const auto r = Random<uint8_t>(rng, 4, 0, 255);
            settings.push_back({r[0], r[1], r[2], r[3]});
        }
        for (const auto& [lower, upper, offset, scale] : settings)
            for (uint32_t start : kOffsets)
                for (uint32_t op : OutputPitches(16))
                {
                    std::vector<uint8_t> expected(kArea, 7), actual(kArea, 7);
                    // The source pitch is fixed at 17, so consecutive source rows have different
                    // alignments whatever the start offset is.
                    p(src.data() + start, 17, expected.data() + start, op, lower, upper, offset,
                      scale);
                    f(src.data() + start, 17, actual.data() + start, op, lower, upper, offset,
                      scale);
                    ASSERT_EQ(actual, expected) << int(lower) << " " << int(upper) << " "
                                                << int(offset) << " " << int(scale);
                }
    };
}

// Slot 77 over every mask, thresholds 0..126 and a few above, on neighbouring samples near each
// threshold.
Check SelectCheck()
{
    return [](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        const auto p = reinterpret_cast<RuxVideoSelectMacroblockKernel>(plain);
        const auto f = reinterpret_cast<RuxVideoSelectMacroblockKernel>(form);
        const auto first = Random<uint8_t>(rng, kArea, 0, 255);
        auto second = first;
        const auto delta = Random<int16_t>(rng, kArea, -140, 140);
        // The second picture is the first plus a delta of at most 140 either way, limited to a
        // byte, so its samples are not independent of the first.
        for (size_t i = 0; i < kArea; ++i)
            second[i] = static_cast<uint8_t>(std::clamp(first[i] + delta[i], 0, 255));
        second[3] = static_cast<uint8_t>(first[3] ^ 0xFF);
        std::vector<uint32_t> thresholds;
        for (uint32_t t = 0; t <= 126; ++t) thresholds.push_back(t);
        for (uint32_t t : {200u, 254u, 255u, 1000u}) thresholds.push_back(t);
        for (uint32_t t : thresholds)
            for (uint8_t mask = 0; mask < 8; ++mask)
            {
                // For one threshold the eight masks run through all five offsets, because the
                // index moves by one per mask. This varies the alignment without another loop over
                // the offsets.
                const uint32_t start = kOffsets[(t + mask) % 5];
                std::vector<uint8_t> expected(kArea, 7), actual(kArea, 7);
                auto run = [&](RuxVideoSelectMacroblockKernel k, std::vector<uint8_t>& out)
                {
                    // The three planes share one buffer at 0, 1100 and 1300 plus the start. With
                    // start 15 the output luma has pitch 31 and ends at 15 + 15 x 31 + 16 = 496,
                    // and U ends at 1186, so no plane runs into the next.
                    k(t, first.data() + start, first.data() + 1100, first.data() + 1300, 19, 11,
                      second.data() + 1, second.data() + 1500, second.data() + 1700, 21, 13,
                      out.data() + start, out.data() + 1100 + start, out.data() + 1300 + start,
                      16 + start, 9, mask);
                };
                run(p, expected);
                run(f, actual);
                ASSERT_EQ(actual, expected) << "threshold " << t << " mask " << int(mask);
            }
    };
}

// Slots 75 and 76 with every threshold 0..126 the callers use and some above (the vector forms
// compare through unsigned saturation, exact for any byte), limits and sum thresholds drawn around
// what the data gives, weighting on and off, odd addresses and pitches of 16 against 1920. The
// outputs sit in guard bands, and the scratch block is compared too.
Check MacroblockCheck()
{
    return [](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        const auto p = reinterpret_cast<RuxVideoMacroblockKernel>(plain);
        const auto f = reinterpret_cast<RuxVideoMacroblockKernel>(form);
        constexpr size_t kWide = 1920;
        // Sixteen rows at the widest pitch plus 32 bytes. The largest start is 31, for the
        // previous picture, and 31 + 15 x 1920 + 16 = 28847 stays below the 30752 bytes of one
        // region.
        constexpr size_t kPlaneBytes = 16 * kWide + 32;
        const auto cur = Random<uint8_t>(rng, 3 * kPlaneBytes, 0, 255);
        const auto noise = Random<int16_t>(rng, cur.size(), -255, 255);
        std::vector<uint32_t> thresholds;
        for (uint32_t t = 0; t <= 126; ++t) thresholds.push_back(t);
        for (uint32_t t : {127u, 128u, 200u, 254u, 255u}) thresholds.push_back(t);
        std::uniform_int_distribution<int> any(0, 255);
        for (uint32_t t : thresholds)
        {
            // The previous picture differs by up to about twice the threshold, sometimes by a
            // common brightness shift, so counts, blends and the high thresholds all take turns.
            const int spread = static_cast<int>(std::min(2 * t + 3, 255u));
            // Each third threshold adds a constant between -11 and 11 to the whole picture. Random
            // noise mostly cancels in a signed sum; a constant shift does not, so the sum
            // thresholds are reached as well.
            const int shift = t % 3 == 0 ? static_cast<int>(t % 23) - 11 : 0;
            auto prev = cur;
            for (size_t i = 0; i < prev.size(); ++i)
                prev[i] = static_cast<uint8_t>(
                    std::clamp(cur[i] + noise[i] * spread / 255 + shift, 0, 255));

            // The parameters start zeroed and are then filled one by one. The two reserved fields
            // get arbitrary values, so a form whose result depends on them differs from one that
            // ignores them.
            RuxVideoCommonNoiseFilterParams params{};
            params.reserved0 = static_cast<uint8_t>(any(rng));
            params.lumaChangedLimit = static_cast<uint8_t>(any(rng));
            params.uChangedLimit = static_cast<uint8_t>(any(rng) % 70);
            params.vChangedLimit = static_cast<uint8_t>(any(rng) % 70);
            // Odd thresholds draw sum limits up to 255 x 12 = 3060 for luma and 255 x 3 = 765 for
            // chroma; even ones stay at or below 255. Both outcomes of the sum comparison can then
            // occur.
            params.lumaSumDiffThreshold = static_cast<uint16_t>(any(rng) * (t % 2 ? 12 : 1));
            params.chromaSumDiffThreshold = static_cast<uint16_t>(any(rng) * (t % 2 ? 3 : 1));
            // Four candidates near the threshold are rotated through the blend fields, so low may
            // exceed high. For t = 10 they are 10, 5, 11 and a random value, and the rotation
            // makes lumaBlendLow 11 and lumaBlendHigh 10. The forms have to agree on such input
            // too.
            const uint8_t pick[] = {static_cast<uint8_t>(t), static_cast<uint8_t>(t / 2),
                                    static_cast<uint8_t>(std::min(t + 1, 255u)),
                                    static_cast<uint8_t>(any(rng) % 127)};
            params.lumaBlendLow = pick[t % 4];
            params.chromaBlendLow = pick[(t + 1) % 4];
            params.lumaBlendHigh = pick[(t + 2) % 4];
            params.chromaBlendHigh = pick[(t + 3) % 4];
            // The limit grows with the spread, so it stays comparable to the sums of differences
            // the data gives. For t = 10 the spread is 23 and the limit lies between 0 and 255 x
            // 12 x 2 = 6120.
            params.lumaSadLimit = static_cast<uint32_t>(any(rng)) * (spread / 2 + 1) * 2;
            params.reserved1 = 0xDEADBEEFu;
            params.activityThreshold = static_cast<uint32_t>(any(rng)) * 50;
            params.changeThresholdLow = static_cast<uint8_t>(t);
            params.changeThresholdHigh = pick[(t + 1) % 4];

            // Each row gives the pitches of the current picture, the previous picture and the
            // output. The luma row follows t modulo 3 and the chroma row t / 3 modulo 3, so nine
            // consecutive thresholds go through the nine combinations.
            const size_t yPitches[][3] = {{16, kWide, 16}, {kWide, 16, kWide}, {17, 19, 23}};
            const size_t uvPitches[][3] = {{8, kWide / 2, 8}, {kWide / 2, 8, 11}, {9, 13, 8}};
            const auto& yp = yPitches[t % 3];
            const auto& uvp = uvPitches[(t / 3) % 3];
            const size_t start = kOffsets[t % 5];
            // Scale 0 is forced on each fourth threshold and also comes up in about a third of the
            // other draws, so runs without weighting stay frequent.
            const uint8_t scale =
                t % 4 == 1 ? 0 : static_cast<uint8_t>(any(rng) % 3 ? any(rng) : 0);
            // Lower is at most 39 and upper at least 216, so the bounds never cross here. Crossed
            // bounds are left to the check of the weighting kernel by itself.
            const uint8_t lower = static_cast<uint8_t>(any(rng) % 40);
            const uint8_t upper = static_cast<uint8_t>(255 - any(rng) % 40);
            const uint8_t offset = static_cast<uint8_t>(any(rng) % 32);

            // Gathers what one call can change. The output and the scratch block carry guard
            // values, and difference starts as all ones, so a form that leaves it unwritten
            // disagrees with one that stores a result.
            struct Result
            {
                std::vector<uint8_t> out = std::vector<uint8_t>(3 * kPlaneBytes, 0x5A);
                std::vector<uint8_t> scratch = std::vector<uint8_t>(256 + 32, 0xA5);
                uint32_t flags = 0, difference = 0xFFFFFFFFu;
            };
            auto run = [&](RuxVideoMacroblockKernel k, Result& r)
            {
                // The current picture takes the start as it is, while the previous one uses 2 x
                // start + 1 and so always sits at an odd distance from its buffer's beginning. The
                // two are never aligned alike relative to their buffers.
                const uint8_t* c = cur.data() + start;
                const uint8_t* q = prev.data() + 2 * start + 1;
                uint8_t* o = r.out.data() + start;
                // U and V share the second region: U from its start, V from 8 rows and 16 bytes
                // before its end. At pitch 960, U covers bytes 30752 to 37479 and V begins at
                // 53808, so they stay apart. The third region is left as a guard.
                r.flags =
                    k(&params, c, c + kPlaneBytes, c + 2 * kPlaneBytes - 8 * uvp[0] - 16, yp[0],
                      uvp[0], q, q + kPlaneBytes, q + 2 * kPlaneBytes - 8 * uvp[1] - 16, yp[1],
                      uvp[1], o, o + kPlaneBytes, o + 2 * kPlaneBytes - 8 * uvp[2] - 16, yp[2],
                      uvp[2], &r.difference, lower, upper, offset, scale, r.scratch.data() + 16);
            };
            Result expected, actual;
            run(p, expected);
            run(f, actual);
            SCOPED_TRACE(::testing::Message() << "threshold " << t << " scale " << int(scale));
            ASSERT_EQ(actual.flags, expected.flags);
            ASSERT_EQ(actual.difference, expected.difference);
            ASSERT_EQ(actual.out, expected.out);
            ASSERT_EQ(actual.scratch, expected.scratch);
        }
    };
}

// How each slot with a processor-level form is checked.
std::map<uint32_t, Check> AllChecks()
{
    // Slot numbers are the keys, and they are also indexes into the registry. Entries are built in
    // steps, and the later steps depend on what the earlier ones put in.
    std::map<uint32_t, Check> checks = rux_video_pixel_checks::PixelKernelChecks();
    // The kernels into YUV 4:2:0 also run the wide sweep: every width to 70, every height to
    // +-10, pitches and offsets drawn, guard bands around every destination.
    for (auto& [slot, sweep] : rux_video_convert_sweep::ConvertSweeps())
    {
        // The present check is copied out before its entry is replaced. If the lambda looked it up
        // in the map instead, it would find itself and never end. at() throws if a sweep names a
        // slot that has no check yet.
        Check small = checks.at(slot);
        checks[slot] = [small, sweep](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
        {
            small(plain, form, rng);
            // A fatal assertion in the first check returns only from that check, so the longer
            // sweep would still run and bury the first message under more failures.
            if (!::testing::Test::HasFatalFailure())
                sweep(plain, form, rng);
        };
    }
    for (auto& [slot, check] : rux_video_filter_checks::FilterKernelChecks())
        checks.insert({slot, check});
    // insert does not replace an existing key, so a slot listed here that the pixel or filter
    // checks already hold would keep the earlier check. DownscaleCheck is told its slot again
    // because it chooses the signature and the sizes by it.
    checks.insert({
        {28, MetricCheck(4, 4)},
        {29, MetricCheck(8, 4)},
        {30, MetricCheck(4, 8)},
        {31, MetricCheck(8, 8)},
        {32, MetricCheck(8, 16)},
        {33, MetricCheck(16, 8)},
        {34, MetricCheck(16, 16)},
        {35, SadWithResidualCheck()},
        {36, MetricCheck(4, 4)},
        {37, MetricCheck(8, 8)},
        {38, MetricCheck(16, 16)},
        {39, CopyCheck<uint8_t, RuxVideoCopyBlockKernel>(4, 4)},
        {40, CopyCheck<uint8_t, RuxVideoCopyBlockKernel>(8, 4)},
        {41, CopyCheck<uint8_t, RuxVideoCopyBlockKernel>(4, 8)},
        {42, CopyCheck<uint8_t, RuxVideoCopyBlockKernel>(8, 8)},
        {43, CopyCheck<uint8_t, RuxVideoCopyBlockKernel>(16, 8)},
        {44, CopyCheck<uint8_t, RuxVideoCopyBlockKernel>(8, 16)},
        {45, CopyCheck<uint8_t, RuxVideoCopyBlockKernel>(16, 16)},
        {46, CopyCheck<int16_t, RuxVideoCopyCoefBlockKernel>(4, 4)},
        {47, CopyCheck<int16_t, RuxVideoCopyCoefBlockKernel>(8, 8)},
        {48, CopyCheck<int16_t, RuxVideoCopyCoefBlockKernel>(16, 16)},
        {49, SubtractCheck(4)},
        {50, SubtractCheck(8)},
        {51, SubtractWithResidualCheck(4)},
        {52, ReconstructCheck(4)},
        {53, ReconstructCheck(8)},
        {54, ReconstructCheck(16)},
        {55, AddResidualCheck(4)},
        {56, AddResidualCheck(8)},
        {57, AddResidualCheck(16)},
        {58, DownscaleCheck(58)},
        {59, DownscaleCheck(59)},
        {60, DownscaleCheck(60)},
        {61, DownscaleCheck(61)},
        {74, WeightCheck()},
        {75, MacroblockCheck()},
        {76, MacroblockCheck()},
        {77, SelectCheck()},
    });
    return checks;
}

// Built on first use and then shared by the tests, so the closures are made once. The map is const
// and the random state comes from the caller, so one test cannot affect the checks of another.
const std::map<uint32_t, Check>& Checks()
{
    static const std::map<uint32_t, Check> checks = AllChecks();
    return checks;
}

TEST_P(RuxVideoKernelLevelTest, EveryFormMatchesThePortableForm)
{
    const RuxVideoKernelRow* registry = RuxVideoCommonGetRegistry();
    for (uint32_t s = 0; s < RUX_VIDEO_COMMON_KERNEL_SLOTS; ++s)
    {
        const RuxVideoKernel form = FormOf(registry[s]);
        // A slot without a form at this level has nothing to compare and is passed over. Once a
        // form exists, a missing portable form or a missing check is a failure, so a new form
        // cannot go untested unnoticed.
        if (!form)
            continue;
        SCOPED_TRACE(registry[s].name);
        ASSERT_NE(registry[s].plain, nullptr) << "a processor form needs its portable form";
        const auto check = Checks().find(s);
        ASSERT_NE(check, Checks().end()) << "no check for slot " << s;
        for (uint32_t seed = 1; seed <= 3; ++seed)
        {
            // The generator is made afresh for each seed, so the data of a slot does not depend on
            // which slots ran before it and a failure can be repeated for that slot alone.
            std::mt19937 rng(seed);
            check->second(registry[s].plain, form, rng);
        }
        // The slot's public operation now reaches this form.
        EXPECT_EQ(RuxVideoCommonGetSlotForTest(s), form);
    }
}

// The checks of the pixel kernels run on the portable forms alone until other forms exist: they
// stay inside their buffers, and every slot with a portable form among 0-27 and 62-73 has one.
TEST(RuxVideoKernelChecks, PixelChecksRunOnThePortableForms)
{
    const RuxVideoKernelRow* registry = RuxVideoCommonGetRegistry();
    std::vector<uint32_t> slots;
    for (uint32_t s = 0; s <= 27; ++s) slots.push_back(s);
    for (uint32_t s = 62; s <= 73; ++s) slots.push_back(s);
    for (uint32_t s : slots)
    {
        SCOPED_TRACE(registry[s].name);
        ASSERT_NE(registry[s].plain, nullptr);
        const auto check = Checks().find(s);
        ASSERT_NE(check, Checks().end()) << "no check for slot " << s;
        std::mt19937 rng(s);
        // The same kernel stands on both sides, so comparing the two outputs says little here.
        // What can still fail is a check on the output itself, or a result that depends on memory
        // the kernel should not read.
        check->second(registry[s].plain, registry[s].plain, rng);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, RuxVideoKernelLevelTest,
                         ::testing::ValuesIn(kRuxVideoKernelLevels), RuxVideoKernelLevelName);

// ---- Block metrics ----
struct Blocks
{
    // Two blocks of 16 x 16 samples stored at pitch 16. Kernels for smaller sizes read the upper
    // left corner of the same data.
    std::vector<uint8_t> a, b;
};
Blocks Uniform(uint8_t a, uint8_t b)
{
    return {std::vector<uint8_t>(256, a), std::vector<uint8_t>(256, b)};
}
Blocks Identical()
{
    std::mt19937 rng(7);
    auto a = Random<uint8_t>(rng, 256, 0, 255);
    return {a, a};
}
Blocks Offset(int c)
{
    std::mt19937 rng(11);
    // a - c stays within 0..255.
    auto a = Random<uint8_t>(rng, 256, std::max(0, c), std::min(255, 255 + c));
    std::vector<uint8_t> b(256);
    for (size_t i = 0; i < 256; ++i) b[i] = static_cast<uint8_t>(a[i] - c);
    return {a, b};
}

TEST(RuxVideoCommonBlockMetrics, KnownValues)
{
    using Metric = std::function<uint32_t(const Blocks&)>;
    // Fixes both pitches at 16 and hides the kernel behind a function of Blocks. This lets
    // SumDifference, which also takes a width and a height, sit in the same list as the others.
    auto sized = [](RuxVideoBlockMetricKernel kernel) {
        return Metric([kernel](const Blocks& x) { return kernel(x.a.data(), 16, x.b.data(), 16); });
    };
    const std::vector<std::pair<const char*, Metric>> all = {
        {"Sad4x4", sized(RuxVideoCommonSad4x4)},
        {"Sad8x4", sized(RuxVideoCommonSad8x4)},
        {"Sad4x8", sized(RuxVideoCommonSad4x8)},
        {"Sad8x8", sized(RuxVideoCommonSad8x8)},
        {"Sad8x16", sized(RuxVideoCommonSad8x16)},
        {"Sad16x8", sized(RuxVideoCommonSad16x8)},
        {"Sad16x16", sized(RuxVideoCommonSad16x16)},
        {"Ssd4x4", sized(RuxVideoCommonSsd4x4)},
        {"Ssd8x4", sized(RuxVideoCommonSsd8x4)},
        {"Ssd4x8", sized(RuxVideoCommonSsd4x8)},
        {"Ssd8x8", sized(RuxVideoCommonSsd8x8)},
        {"Ssd8x16", sized(RuxVideoCommonSsd8x16)},
        {"Ssd16x8", sized(RuxVideoCommonSsd16x8)},
        {"Ssd16x16", sized(RuxVideoCommonSsd16x16)},
        {"Satd16x16", sized(RuxVideoCommonSatd16x16)},
        {"SumDifference",
         Metric(
             [](const Blocks& x)
             { return RuxVideoCommonBlockSumDifference(x.a.data(), 16, x.b.data(), 16, 16, 16); })},
    };
    // Finds a metric by its text, comparing strings because equal literals may have different
    // addresses. An unknown name is reported and gets a metric that returns 0, so the remaining
    // cases still run.
    auto metric = [&](const char* name)
    {
        for (auto& [n, m] : all)
            if (std::string(n) == name)
                return m;
        ADD_FAILURE() << name;
        return Metric([](const Blocks&) { return 0u; });
    };

    const Blocks same = Identical();
    for (auto& [name, m] : all) EXPECT_EQ(m(same), 0u) << name << " of identical blocks";

    // The plain sums follow from the sizes: 256 x 255 = 65280 for the absolute differences, 256 x
    // 255 x 255 = 16646400 for the squares, and 256 x 2 = 512 for the sum of differences.
    struct Case
    {
        const char* metric;
        Blocks blocks;
        uint32_t expected;
    } cases[] = {
        {"Sad16x16", Uniform(255, 0), 65280},
        {"Ssd16x16", Uniform(255, 0), 16646400},
        {"Sad4x4", Uniform(0, 255), 16 * 255},
        {"Ssd8x8", Uniform(10, 13), 64 * 9},
        {"SumDifference", Uniform(3, 1), 512},
        // A uniform difference c leaves only DC terms: sixteen 16c, then 64c: 32 |c|.
        {"Satd16x16", Offset(1), 32},
        {"Satd16x16", Offset(-1), 32},
        {"Satd16x16", Offset(5), 160},
        {"Satd16x16", Offset(-7), 224},
        {"Satd16x16", Uniform(255, 0), 32 * 255},
    };
    for (const Case& c : cases) EXPECT_EQ(metric(c.metric)(c.blocks), c.expected) << c.metric;
    EXPECT_EQ(RuxVideoCommonBlockSumDifference(same.a.data(), 16, same.b.data(), 16, 16, 0), 0u);
}

TEST(RuxVideoCommonBlockMetrics, SadWithResidualCountsTheUnclampedValue)
{
    // perSample is |source - (prediction + residual)| with no limit on the sum. For the second
    // case that is |255 - 550| = 295, and for the last |100 - 50| = 50. The kernel adds this over
    // 256 equal samples.
    struct Case
    {
        uint8_t source, prediction;
        int16_t residual;
        uint32_t perSample;
    } cases[] = {
        {0, 10, -300, 290},    // clamped it would be 0
        {255, 250, 300, 295},  // clamped it would be 0
        {7, 7, 0, 0},
        {100, 20, 30, 50},
    };
    for (const Case& c : cases)
    {
        const std::vector<uint8_t> source(256, c.source), prediction(256, c.prediction);
        const std::vector<int16_t> residual(256, c.residual);
        EXPECT_EQ(RuxVideoCommonSadWithResidual16x16(source.data(), 16, prediction.data(), 16,
                                                     residual.data(), 16),
                  256 * c.perSample)
            << c.residual;
    }
}

// The sum of squared errors libyuv computes on the same blocks of random planes.
TEST(RuxVideoCommonBlockMetrics, SsdEqualsLibyuv)
{
    std::mt19937 rng(2024);
    // The planes have different pitches, and blocks start at each third column and each half block
    // row. The blocks overlap and begin at mixed alignments. The loop bounds keep them inside 80 x
    // 48.
    constexpr int kWidth = 80, kHeight = 48, kPitchA = 96, kPitchB = 83;
    const auto a = Random<uint8_t>(rng, kPitchA * kHeight, 0, 255);
    const auto b = Random<uint8_t>(rng, kPitchB * kHeight, 0, 255);
    for (auto [size, kernel] :
         {std::pair<int, RuxVideoBlockMetricKernel>{16, RuxVideoCommonSsd16x16},
          {8, RuxVideoCommonSsd8x8}})
        for (int y = 0; y + size <= kHeight; y += size / 2)
            for (int x = 0; x + size <= kWidth; x += 3)
            {
                const uint8_t* pa = a.data() + y * kPitchA + x;
                const uint8_t* pb = b.data() + y * kPitchB + x;
                ASSERT_EQ(kernel(pa, kPitchA, pb, kPitchB),
                          libyuv::ComputeSumSquareErrorPlane(pa, kPitchA, pb, kPitchB, size, size))
                    << size << " at " << x << "," << y;
            }
}

// ---- Block copies, residuals, reconstruction ----
TEST(RuxVideoCommonBlockCopy, ReconstructClampsSubtractAndAddWrap)
{
    struct Case
    {
        const char* what;
        int n;
        uint8_t prediction;
        int16_t residual;
        uint8_t expected;
    } reconstruct[] = {
        {"4x4 below", 4, 10, -300, 0},    {"4x4 above", 4, 10, 300, 255},
        {"8x8 below", 8, 10, -300, 0},    {"8x8 above", 8, 10, 300, 255},
        {"16x16 below", 16, 10, -300, 0}, {"16x16 above", 16, 10, 300, 255},
        {"inside", 4, 10, 20, 30},
    };
    for (const Case& c : reconstruct)
    {
        const std::vector<uint8_t> prediction(256, c.prediction);
        const std::vector<int16_t> residual(256, c.residual);
        std::vector<uint8_t> out(256, 1);
        // The three kernels have the same function type, which lets one conditional choose among
        // them. A size other than 4 or 8 falls to the 16 x 16 kernel.
        auto kernel = c.n == 4   ? RuxVideoCommonReconstruct4x4
                      : c.n == 8 ? RuxVideoCommonReconstruct8x8
                                 : RuxVideoCommonReconstruct16x16;
        kernel(prediction.data(), 16, residual.data(), 16, out.data(), 16);
        // The whole 16 x 16 area is examined, not just the block, so a 4 x 4 or 8 x 8 kernel that
        // writes too far is caught by the samples that no longer hold 1.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(out[y * 16 + x], x < c.n && y < c.n ? c.expected : 1) << c.what;
    }

    const std::vector<uint8_t> zeros(16, 0), full(16, 255);
    std::vector<int16_t> difference(16);
    // Differences of bytes range from -255 to 255 and always fit in 16 bits, so these two cases
    // hold the exact ends of the range.
    RuxVideoCommonSubtract4x4(zeros.data(), 4, full.data(), 4, difference.data(), 4);
    EXPECT_EQ(difference, std::vector<int16_t>(16, -255));
    RuxVideoCommonSubtract4x4(full.data(), 4, zeros.data(), 4, difference.data(), 4);
    EXPECT_EQ(difference, std::vector<int16_t>(16, 255));

    const std::vector<int16_t> big(16, 32767), one(16, 1);
    std::vector<int16_t> sum(16);
    // 32767 + 1 has to wrap to -32768; a saturating addition would leave 32767.
    RuxVideoCommonAddResidual4x4(big.data(), 4, one.data(), 4, sum.data(), 4);
    EXPECT_EQ(sum, std::vector<int16_t>(16, -32768));
    RuxVideoCommonSubtractWithResidual4x4(zeros.data(), 4, full.data(), 4, big.data(), 4,
                                          sum.data(), 4);
    // 0 - 255 - 32767 is -33022, which wraps to 32514 in 16 bits. The cast applies the same wrap
    // to the expected value.
    EXPECT_EQ(sum, std::vector<int16_t>(16, static_cast<int16_t>(-255 - 32767)));
    // Each row of four 32767 wraps to -4 before the rows are added.
    EXPECT_EQ(RuxVideoCommonSumCoef4x4(big.data(), 4), -16);
}

TEST(RuxVideoCommonBlockCopy, WeightedCopy)
{
    std::mt19937 rng(5);
    const auto src = Random<uint8_t>(rng, 16 * 16, 0, 255);
    struct Case
    {
        const char* what;
        uint8_t lower, upper, offset, scale;
        // The result for one sample as the cases define it: scale 128 keeps the sample, and 64
        // halves it, rounding down, before the offset is added. Sample 255 with scale 64 and
        // offset 10 gives 10 + 127 = 137.
        std::function<uint8_t(uint8_t)> expected;
    } cases[] = {
        {"scale 0 copies whatever the bounds", 200, 100, 50, 0, [](uint8_t s) { return s; }},
        {"unit scale clamps", 16, 235, 0, 128,
         [](uint8_t s) { return static_cast<uint8_t>(std::clamp<int>(s, 16, 235)); }},
        {"lower above upper wins", 200, 100, 0, 128, [](uint8_t) { return uint8_t{200}; }},
        {"half scale then offset", 0, 255, 10, 64,
         [](uint8_t s) { return static_cast<uint8_t>(10 + s / 2); }},
    };
    for (const Case& c : cases)
    {
        // Rows are 20 apart but 16 wide, so four columns on the right must keep the value 3.
        std::vector<uint8_t> dst(20 * 16, 3);
        RuxVideoCommonWeightBlock16x16(src.data(), 16, dst.data(), 20, c.lower, c.upper, c.offset,
                                       c.scale);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 20; ++x)
                ASSERT_EQ(dst[y * 20 + x], x < 16 ? c.expected(src[y * 16 + x]) : 3)
                    << c.what << " at " << x << "," << y;
    }
}

TEST(RuxVideoCommonBlockCopy, SizedCopyCopiesExactlyTheBlock)
{
    std::mt19937 rng(9);
    const auto src = Random<uint8_t>(rng, 24 * 24, 0, 255);
    // The list goes beyond the usual block sizes: 3 x 5 and 16 x 4 have no kernel of their own
    // among the copy slots, and the sized copy still has to write exactly that area.
    const std::pair<uint32_t, uint32_t> sizes[] = {{2, 4},  {4, 4},  {8, 4},   {4, 8}, {8, 8},
                                                   {16, 8}, {8, 16}, {16, 16}, {3, 5}, {16, 4}};
    for (auto [w, h] : sizes)
    {
        std::vector<uint8_t> dst(24 * 24, 0xEE);
        RuxVideoCommonCopyBlockSized(src.data(), 24, dst.data(), 24, w, h);
        for (uint32_t y = 0; y < 24; ++y)
            for (uint32_t x = 0; x < 24; ++x)
                ASSERT_EQ(dst[y * 24 + x], x < w && y < h ? src[y * 24 + x] : 0xEE)
                    << w << "x" << h << " at " << x << "," << y;
    }
}

TEST(RuxVideoCommonBlockCopy, ClampAndMedian)
{
    struct Median
    {
        // The cases put the middle value in different arguments and include ties. With two equal
        // values the median is that value, whichever side the third lies on.
        int32_t x, y, z, expected;
    } medians[] = {{5, 1, 3, 3}, {2, 2, 7, 2}, {7, 2, 2, 2}, {-1, -5, 9, -1}, {4, 4, 4, 4}};
    for (const Median& m : medians) EXPECT_EQ(RuxVideoCommonMedian3(m.x, m.y, m.z), m.expected);
    EXPECT_EQ(RuxVideoCommonClamp(16, 235, 300), 235);
    EXPECT_EQ(RuxVideoCommonClamp(16, 235, -3), 16);
    // The arguments are lower, upper, value. When the bounds cross, the lower one wins, giving
    // 200. std::clamp cannot serve as the reference for this, because it is undefined for crossed
    // bounds.
    EXPECT_EQ(RuxVideoCommonClamp(200, 100, 150), 200);
    // Walks the inputs from -320 to 575 and compares each one with an ordinary clamp, so a wrong
    // table entry is reported with the value that reaches it.
    for (int v = -320; v < 576; ++v)
        ASSERT_EQ(RuxVideoCommonClampByTable(v), std::clamp(v, 0, 255)) << v;
}

// ---- Kernels into YUV 4:2:0: the worked vectors and libyuv, through every form ----
struct NamedForm
{
    // The level text is used only in failure messages, to say which form went wrong. The kernel is
    // untyped, and As gives it back its signature.
    const char* level;
    RuxVideoKernel kernel;
};

// The forms of a slot this processor can run, the portable one first.
std::vector<NamedForm> FormsOf(uint32_t slot)
{
    const RuxVideoKernelRow& row = RuxVideoCommonGetRegistry()[slot];
    // A form is listed only if the registry has it and the processor reports the feature. Calling
    // one without its instructions would end the whole test program, not fail one test.
    const uint32_t features = RuxVideoCommonGetCpuFeaturesForTest();
    std::vector<NamedForm> forms = {{"plain", row.plain}};
    if (row.sse && (features & RUX_VIDEO_CPU_SSE))
        forms.push_back({"sse", row.sse});
    if (row.sse2 && (features & RUX_VIDEO_CPU_SSE2))
        forms.push_back({"sse2", row.sse2});
    if (row.ssse3 && (features & RUX_VIDEO_CPU_SSSE3))
        forms.push_back({"ssse3", row.ssse3});
    if (row.avx2 && (features & RUX_VIDEO_CPU_AVX2))
        forms.push_back({"avx2", row.avx2});
    return forms;
}

// The cast checks nothing: the caller must name the type that belongs to the slot, because calling
// a function through another type is undefined.
template <typename Kernel>
Kernel As(const NamedForm& form)
{
    return reinterpret_cast<Kernel>(form.kernel);
}

using Bytes = std::vector<uint8_t>;

// Rows of a plane, cols wide.
std::vector<Bytes> RowsOf(const Bytes& plane, size_t pitch, uint32_t cols, uint32_t rows)
{
    // Copies out just the visible columns, so an expected picture can be written without padding.
    // The plane must hold at least (rows - 1) x pitch + cols bytes.
    std::vector<Bytes> out;
    for (uint32_t r = 0; r < rows; ++r)
        out.emplace_back(plane.begin() + r * pitch, plane.begin() + r * pitch + cols);
    return out;
}

// An I420 destination with room for the odd row and column, plus chroma pitch.
struct Planes420
{
    // The pitches are declared before the planes because members are initialised in that order and
    // the plane sizes use them. For width 33 the luma pitch is 35 and the chroma pitch 18.
    size_t yPitch, cPitch;
    Bytes y, u, v;
    Planes420(uint32_t w, uint32_t h)
        : yPitch(w + 2),
          cPitch(w / 2 + 2),
          y(yPitch * (h + 2), 0xEE),
          u(cPitch * (h / 2 + 2), 0xEE),
          v(u)
    {
    }
};

TEST(RuxVideoConvertVectors, RotatePlaneOfTwoByThree)
{
    // The source rows are 1 2, 3 4 and 5 6. At 90 degrees the first output row is the left column
    // read upwards, 5 3 1; at 270 it is the right column read downwards, 2 4 6.
    const Bytes src = {1, 2, 3, 4, 5, 6};
    struct Case
    {
        uint32_t rotation, cols, rows;
        std::vector<Bytes> expected;
    } cases[] = {
        {90, 3, 2, {{5, 3, 1}, {6, 4, 2}}},
        {270, 3, 2, {{2, 4, 6}, {1, 3, 5}}},
        {180, 2, 3, {{6, 5}, {4, 3}, {2, 1}}},
    };
    for (const NamedForm& form : FormsOf(5))
        for (const Case& c : cases)
        {
            Bytes dst(16, 0);
            As<RuxVideoRotatePlaneKernel>(form)(src.data(), 2, dst.data(), 4, 2, 3, c.rotation);
            EXPECT_EQ(RowsOf(dst, 4, c.cols, c.rows), c.expected)
                << form.level << " " << c.rotation;
        }
}

TEST(RuxVideoConvertVectors, AverageOfZeroAndFullIsHalfRoundedUp)
{
    // Row 0 is all 0 and row 1 all 255, so each output is (0 + 255 + 1) >> 1 = 128. Without the
    // rounding term it would be 127. The 40 columns are not a multiple of 16 or 32, so a vector
    // form also has a remainder to handle.
    Bytes src(2 * 40, 0);
    std::fill(src.begin() + 40, src.end(), 255);
    for (const NamedForm& form : FormsOf(1))
    {
        Bytes dst(40, 0);
        As<RuxVideoPlaneKernel>(form)(src.data(), 40, dst.data(), 40, 40, 1);
        EXPECT_EQ(dst, Bytes(40, 128)) << form.level;
    }
}

// A YUYV (or UYVY) picture of width x rows from per-row luma and chroma values.
Bytes Packed(uint32_t width, uint32_t rows, bool uyvy, std::function<uint8_t(uint32_t, uint32_t)> y,
             std::function<uint8_t(uint32_t)> u, std::function<uint8_t(uint32_t)> v)
{
    // Each pair of pixels takes 4 bytes, and width must be even: an odd last pixel would keep the
    // initial zeros. U and V depend on the row alone, so the expected chroma does not vary along a
    // row.
    Bytes out(2 * size_t{width} * rows);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t j = 0; j < width / 2; ++j)
        {
            uint8_t* p = out.data() + 2 * size_t{width} * r + 4 * j;
            const uint8_t bytes[4] = {y(2 * j, r), u(r), y(2 * j + 1, r), v(r)};
            // UYVY is YUYV with the two bytes of each half exchanged, so one description of the
            // picture serves both layouts.
            const uint8_t swapped[4] = {bytes[1], bytes[0], bytes[3], bytes[2]};
            std::copy(uyvy ? swapped : bytes, (uyvy ? swapped : bytes) + 4, p);
        }
    return out;
}

TEST(RuxVideoConvertVectors, Packed422)
{
    for (uint32_t slot : {19u, 21u})
        for (const NamedForm& form : FormsOf(slot))
        {
            SCOPED_TRACE(testing::Message() << "slot " << slot << " " << form.level);
            const bool uyvy = slot == 21;
            const auto kernel = As<RuxVideoPackedToI420Kernel>(form);
            auto luma = [](uint32_t x, uint32_t r) { return uint8_t(x + 3 * r); };
            // Height +-1: the one row's luma in Y rows 0 and 1, its chroma in row 0.
            for (int32_t h : {1, -1})
            {
                // The source has a single row, so with height 1 or -1 a kernel that reads a second
                // row goes past the buffer. Y must still fill two rows, since one chroma row
                // stands for two luma rows.
                const Bytes src = Packed(
                    64, 1, uyvy, luma, [](uint32_t) { return 40; }, [](uint32_t) { return 200; });
                Planes420 o(64, 2);
                kernel(o.y.data(), o.yPitch, o.u.data(), o.cPitch, o.v.data(), o.cPitch, src.data(),
                       128, 64, h);
                for (uint32_t x = 0; x < 64; ++x)
                {
                    ASSERT_EQ(o.y[x], luma(x, 0)) << x;
                    ASSERT_EQ(o.y[o.yPitch + x], luma(x, 0)) << x;
                }
                EXPECT_EQ(RowsOf(o.u, o.cPitch, 32, 1)[0], Bytes(32, 40));
                EXPECT_EQ(RowsOf(o.v, o.cPitch, 32, 1)[0], Bytes(32, 200));
            }
            // Width 33: 16 pairs, column 32 untouched; chroma 0 above 1 gives 1, 255 above 254
            // gives 255.
            const Bytes src = Packed(
                34, 2, uyvy, luma, [](uint32_t r) { return uint8_t(r); },
                [](uint32_t r) { return uint8_t(255 - r); });
            // The buffers are made for 34 columns while the kernel is told 33, so the untouched
            // column and the 17th chroma sample exist and can be checked for the fill value.
            Planes420 o(34, 2);
            kernel(o.y.data(), o.yPitch, o.u.data(), o.cPitch, o.v.data(), o.cPitch, src.data(), 68,
                   33, 2);
            EXPECT_EQ(o.y[32], 0xEE);
            EXPECT_EQ(o.y[o.yPitch + 32], 0xEE);
            // Column 31 is the last one written, so this confirms that the final pair was
            // converted, next to the checks that column 32 was not.
            EXPECT_EQ(o.y[31], luma(31, 0));
            EXPECT_EQ(RowsOf(o.u, o.cPitch, 17, 1)[0],
                      []
                      {
                          Bytes b(16, 1);
                          b.push_back(0xEE);
                          return b;
                      }());
            EXPECT_EQ(RowsOf(o.v, o.cPitch, 16, 1)[0], Bytes(16, 255));
        }
}

TEST(RuxVideoConvertVectors, SignedYuyvToStudioRange)
{
    const struct
    {
        // The ends of the input range fix the scaling: luma 0 and 255 become 16 and 235, and
        // signed chroma -128, 0 and 127 become 15, 128 and 240. The lowest chroma comes out at 15,
        // so a form that rounds it up to 16 fails.
        uint8_t luma, lumaOut;
        int8_t chroma;
        uint8_t chromaOut;
    } cases[] = {{0, 16, -128, 15}, {128, 126, 0, 128}, {255, 235, 127, 240}};
    for (const NamedForm& form : FormsOf(23))
        for (const auto& c : cases)
        {
            // Chroma is stored as the byte pattern of the signed value, so -128 goes in as 0x80. A
            // kernel that took the bytes as unsigned would give another result for 0 as well.
            const Bytes src = Packed(
                48, 2, false, [&](uint32_t, uint32_t) { return c.luma; },
                [&](uint32_t) { return uint8_t(c.chroma); },
                [&](uint32_t) { return uint8_t(c.chroma); });
            Planes420 o(48, 2);
            As<RuxVideoPackedToI420Kernel>(form)(o.y.data(), o.yPitch, o.u.data(), o.cPitch,
                                                 o.v.data(), o.cPitch, src.data(), 96, 48, 2);
            EXPECT_EQ(RowsOf(o.y, o.yPitch, 48, 2), std::vector<Bytes>(2, Bytes(48, c.lumaOut)))
                << form.level << " luma " << int(c.luma);
            EXPECT_EQ(RowsOf(o.u, o.cPitch, 24, 1)[0], Bytes(24, c.chromaOut))
                << form.level << " chroma " << int(c.chroma);
            EXPECT_EQ(RowsOf(o.v, o.cPitch, 24, 1)[0], Bytes(24, c.chromaOut)) << form.level;
        }
}

TEST(RuxVideoConvertVectors, RotatedPacked422)
{
    for (uint32_t slot : {26u, 27u})
        for (const NamedForm& form : FormsOf(slot))
        {
            SCOPED_TRACE(testing::Message() << "slot " << slot << " " << form.level);
            const auto kernel = As<RuxVideoPackedToI420RotatedKernel>(form);
            // Height 3 at 180 degrees: rows 0..3 hold source rows 2, 2, 1 and 0.
            const Bytes src = Packed(
                40, 3, slot == 27, [](uint32_t, uint32_t r) { return uint8_t(10 * (r + 1)); },
                [](uint32_t) { return 128; }, [](uint32_t) { return 128; });
            // Four output rows are needed for three source rows, because chroma pairs the luma
            // rows. The row repeated to make the count even is the first in output order, which at
            // 180 degrees is source row 2.
            Planes420 o(40, 4);
            kernel(o.y.data(), o.yPitch, o.u.data(), o.cPitch, o.v.data(), o.cPitch, src.data(), 80,
                   40, 3, 180);
            EXPECT_EQ(
                RowsOf(o.y, o.yPitch, 40, 4),
                (std::vector<Bytes>{Bytes(40, 30), Bytes(40, 30), Bytes(40, 20), Bytes(40, 10)}));
            // Rotation 45 is taken as 270.
            std::mt19937 rng(45);
            Bytes random(2 * 40 * 16);
            for (uint8_t& b : random) b = static_cast<uint8_t>(rng());
            // A 40 x 16 source turned by a quarter becomes 16 wide and 40 high, so these planes
            // have the two sizes exchanged.
            Planes420 a(16, 40), b(16, 40);
            kernel(a.y.data(), a.yPitch, a.u.data(), a.cPitch, a.v.data(), a.cPitch, random.data(),
                   80, 40, 16, 45);
            kernel(b.y.data(), b.yPitch, b.u.data(), b.cPitch, b.v.data(), b.cPitch, random.data(),
                   80, 40, 16, 270);
            EXPECT_EQ(a.y, b.y);
            EXPECT_EQ(a.u, b.u);
            EXPECT_EQ(a.v, b.v);
        }
}

// Pixels given as (R, G, B), written in a slot's byte order.
struct RgbSlot
{
    // Describes a slot's pixel by its size and the byte position of each colour. With these, one
    // set of colours and rules can test seven layouts, and bt709 says which matrix the expected
    // values use.
    uint32_t slot;
    uint32_t bytes, r, g, b;
    bool bt709;
};
constexpr RgbSlot kRgbSlots[] = {
    {7, 4, 3, 2, 1, false},  {9, 4, 1, 2, 3, false},  {11, 4, 2, 1, 0, true},
    {13, 4, 2, 1, 0, false}, {15, 4, 0, 1, 2, false}, {17, 3, 0, 1, 2, false},
    {18, 3, 2, 1, 0, false},
};

struct Rgb
{
    uint8_t r, g, b;
};

Bytes RgbPicture(const RgbSlot& s, uint32_t w, uint32_t h,
                 std::function<Rgb(uint32_t, uint32_t)> at)
{
    // Fourth bytes keep 0x77, because only the three colours are stored. A kernel that let the
    // alpha byte into its sums would miss the expected values.
    Bytes out(size_t{s.bytes} * w * h, 0x77);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            uint8_t* p = out.data() + (size_t{y} * w + x) * s.bytes;
            const Rgb c = at(x, y);
            p[s.r] = c.r;
            p[s.g] = c.g;
            p[s.b] = c.b;
        }
    return out;
}

Planes420 ConvertRgb(const RgbSlot& s, const NamedForm& form, const Bytes& src, uint32_t w,
                     int32_t h)
{
    // One extra column and row are requested, since an odd width or height makes the kernel write
    // one more luma column or row. For 9 x 3 that gives a luma pitch of 12 with room for 10
    // visible columns.
    Planes420 o(w + 1, static_cast<uint32_t>(std::abs(h)) + 1);
    As<RuxVideoRgbToI420Kernel>(form)(o.y.data(), o.yPitch, o.u.data(), o.cPitch, o.v.data(),
                                      o.cPitch, src.data(), static_cast<int32_t>(s.bytes * w), w,
                                      h);
    return o;
}

TEST(RuxVideoConvertVectors, RgbColoursAndAveraging)
{
    // The luma values follow from the integer matrices used in RgbOddSizes. Red gives 16 + ((66 x
    // 255) >> 8) = 81 in the first matrix and 16 + ((47 x 255) >> 8) = 62 in the BT.709 one.
    const struct
    {
        Rgb colour;
        bool bt709Worked;
        uint8_t y, u, v;  // in the slot's own matrix
    } colours[] = {
        {{255, 0, 0}, false, 81, 90, 239},       {{255, 0, 0}, true, 62, 102, 239},
        {{0, 255, 0}, false, 144, 54, 34},       {{0, 0, 255}, false, 40, 239, 110},
        {{255, 255, 255}, false, 235, 128, 128}, {{255, 255, 255}, true, 235, 127, 128},
    };
    for (const RgbSlot& s : kRgbSlots)
        for (const NamedForm& form : FormsOf(s.slot))
        {
            SCOPED_TRACE(testing::Message() << "slot " << s.slot << " " << form.level);
            for (const auto& c : colours)
            {
                // A colour is run only on slots with its matrix, as the same red has luma 81 in
                // one and 62 in the other.
                if (c.bt709Worked != s.bt709)
                    continue;
                // 16 x 2 so that the colour passes through the vector blocks.
                const Bytes src =
                    RgbPicture(s, 16, 2, [&](uint32_t, uint32_t) { return c.colour; });
                const Planes420 o = ConvertRgb(s, form, src, 16, 2);
                EXPECT_EQ(RowsOf(o.y, o.yPitch, 16, 2), std::vector<Bytes>(2, Bytes(16, c.y)));
                EXPECT_EQ(RowsOf(o.u, o.cPitch, 8, 1)[0], Bytes(8, c.u));
                EXPECT_EQ(RowsOf(o.v, o.cPitch, 8, 1)[0], Bytes(8, c.v));
            }
            if (s.bytes == 4)
            {
                // Blue 0, 0 above 1, 3 averages to 2 (vertical pairs first); rows first would
                // give 1. Green 2 everywhere puts the U sum on either side of 0 for 2 and 1:
                // U 128, where rows first would give 127.
                const Bytes src = RgbPicture(s, 16, 2,
                                             [](uint32_t x, uint32_t y)
                                             {
                                                 // Taken by columns, 0 and 1 average to 1, 0 and 3 to
                                                 // 2, and those two to 2. Taken by rows, they give 0
                                                 // and 2, then 1. Rounding up at each step is what
                                                 // makes the order visible.
                                                 const uint8_t blue = y == 0 ? 0 : (x % 2 ? 3 : 1);
                                                 return Rgb{0, 2, blue};
                                             });
                const Planes420 o = ConvertRgb(s, form, src, 16, 2);
                EXPECT_EQ(RowsOf(o.u, o.cPitch, 8, 1)[0], Bytes(8, 128));
            }
        }
}

TEST(RuxVideoConvertVectors, RgbNegativeHeightIsTheMirroredSource)
{
    std::mt19937 rng(17);
    for (const RgbSlot& s : kRgbSlots)
        for (const NamedForm& form : FormsOf(s.slot))
            for (auto [w, h] : {std::pair<uint32_t, uint32_t>{9, 3}, {7, 5}, {33, 6}, {1, 3}})
            {
                // A negative height must read the rows from the bottom up. The test states this as
                // an equality: the source with height -h gives the same planes as a copy with its
                // rows reversed and height h.
                const Bytes src =
                    RgbPicture(s, w, h,
                               [&](uint32_t, uint32_t) {
                                   return Rgb{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
                               });
                Bytes mirrored(src.size());
                const size_t row = size_t{s.bytes} * w;
                for (uint32_t y = 0; y < h; ++y)
                    std::copy(src.begin() + y * row, src.begin() + (y + 1) * row,
                              mirrored.begin() + (h - 1 - y) * row);
                const Planes420 a = ConvertRgb(s, form, src, w, -static_cast<int32_t>(h));
                const Planes420 b = ConvertRgb(s, form, mirrored, w, static_cast<int32_t>(h));
                // Whole planes are compared, padding included, so the two calls must also write
                // the same places. The sizes are mostly odd, which brings in the rules for the
                // last row and column in both directions.
                EXPECT_TRUE(a.y == b.y && a.u == b.u && a.v == b.v)
                    << "slot " << s.slot << " " << form.level << " " << w << "x" << h;
            }
}

// The odd-column, odd-row and corner rules on 9x3, 7x5, 1x3 and 3x1, checked from the rules
// themselves on a picture whose every pixel differs.
TEST(RuxVideoConvertVectors, RgbOddSizes)
{
    for (const RgbSlot& s : kRgbSlots)
        for (const NamedForm& form : FormsOf(s.slot))
            for (auto [w, h] : {std::pair<uint32_t, uint32_t>{9, 3}, {7, 5}, {1, 3}, {3, 1}})
            {
                SCOPED_TRACE(testing::Message()
                             << "slot " << s.slot << " " << form.level << " " << w << "x" << h);
                auto colour = [](uint32_t x, uint32_t y) {
                    // The factors keep each component within a byte for the sizes used: red
                    // reaches 20 + 25 x 8 = 220 and green falls to 200 - 30 x 4 = 80. Nothing
                    // wraps, so neighbouring pixels stay distinct.
                    return Rgb{uint8_t(20 + 25 * x), uint8_t(200 - 30 * y), uint8_t(7 * (x + y))};
                };
                const Planes420 o =
                    ConvertRgb(s, form, RgbPicture(s, w, h, colour), w, static_cast<int32_t>(h));
                auto Y = [&](uint32_t x, uint32_t y) { return o.y[y * o.yPitch + x]; };
                auto U = [&](uint32_t j, uint32_t k) { return o.u[k * o.cPitch + j]; };
                auto luma = [&](uint32_t x, uint32_t y)
                {
                    const Rgb c = colour(x, y);
                    // The shift drops the fraction, with no rounding term, so an expected value
                    // may be one below the rounded result.
                    return s.bt709 ? 16 + ((47 * c.r + 157 * c.g + 16 * c.b) >> 8)
                                   : 16 + ((66 * c.r + 129 * c.g + 25 * c.b) >> 8);
                };
                // Odd column: its luma repeated into column w.
                for (uint32_t y = 0; y < h - h % 2; ++y)
                {
                    EXPECT_EQ(Y(w - 1, y), luma(w - 1, y)) << "row " << y;
                    EXPECT_EQ(Y(w, y), luma(w - 1, y)) << "row " << y;
                }
                // Odd row: its luma repeated into row h.
                for (uint32_t x = 0; x < w - w % 2; ++x)
                {
                    EXPECT_EQ(Y(x, h - 1), luma(x, h - 1)) << "column " << x;
                    EXPECT_EQ(Y(x, h), luma(x, h - 1)) << "column " << x;
                }
                // The corner: four equal luma values; for 3-byte pixels with both neighbours,
                // the row above and the mean of the chroma above and to the left.
                const uint32_t cx = w - 1, cy = h - 1;
                // The corner block has just one source pixel, but the output still needs four luma
                // samples, so one value fills them.
                EXPECT_TRUE(Y(cx, cy) == Y(cx + 1, cy) && Y(cx, cy) == Y(cx, cy + 1) &&
                            Y(cx, cy) == Y(cx + 1, cy + 1));
                if (s.bytes == 3 && w > 1 && h > 1)
                {
                    EXPECT_EQ(Y(cx, cy), Y(cx, cy - 1));
                    // For 9 x 3 this is U(4,1) as the rounded mean of U(4,0) and U(3,1). Both
                    // neighbours must already have been written when the kernel handles the
                    // corner, so it has to come last.
                    EXPECT_EQ(U(cx / 2, cy / 2),
                              (U(cx / 2, cy / 2 - 1) + U(cx / 2 - 1, cy / 2) + 1) >> 1);
                }
                else
                {
                    EXPECT_EQ(Y(cx, cy), luma(cx, cy));
                }
            }
}

TEST(RuxVideoConvertVectors, M420AndFlip)
{
    std::mt19937 rng(420);
    for (auto [w, h] : {std::pair<uint32_t, int32_t>{20, 6}, {40, 6}, {40, -6}, {20, -6}})
    {
        // Six picture rows make three groups, each with two luma rows and one row of interleaved
        // chroma, so a group takes 3 x width bytes. The kernel receives that group size as its
        // source pitch.
        Bytes src(3 * size_t{w} * 3);
        for (uint8_t& b : src) b = static_cast<uint8_t>(rng());
        const std::vector<NamedForm> forms = FormsOf(24);
        Planes420 expected(w, 6);
        As<RuxVideoM420Kernel>(forms[0])(expected.y.data(), expected.yPitch, expected.u.data(),
                                         expected.cPitch, expected.v.data(), expected.cPitch,
                                         src.data(), static_cast<int32_t>(3 * w), w, h);
        // Upright either way: the first luma row is the first of the last group bottom-up.
        EXPECT_EQ(expected.y[0], h > 0 ? src[0] : src[2 * 3 * w + w]);
        for (const NamedForm& form : forms)
        {
            Planes420 o(w, 6);
            As<RuxVideoM420Kernel>(form)(o.y.data(), o.yPitch, o.u.data(), o.cPitch, o.v.data(),
                                         o.cPitch, src.data(), static_cast<int32_t>(3 * w), w, h);
            EXPECT_TRUE(o.y == expected.y && o.u == expected.u && o.v == expected.v)
                << form.level << " " << w << "x" << h;
        }
    }
    for (const NamedForm& form : FormsOf(25))
    {
        // The flip works in place, so the planes are filled in full, padding included, and a copy
        // is kept. That copy is the only record of the original once the kernel has run.
        Planes420 o(8, 6);
        for (Bytes* plane : {&o.y, &o.u, &o.v})
            for (uint8_t& b : *plane) b = static_cast<uint8_t>(rng());
        const Planes420 before = o;
        const auto flip = As<RuxVideoFlipI420Kernel>(form);
        flip(o.y.data(), o.yPitch, o.u.data(), o.cPitch, o.v.data(), o.cPitch, 8, 6);
        EXPECT_NE(o.y, before.y) << form.level;
        EXPECT_EQ(RowsOf(o.y, o.yPitch, 8, 1)[0], RowsOf(before.y, before.yPitch, 8, 6)[5]);
        // A second flip must restore the planes exactly. As padding is compared too, bytes beyond
        // the 8 visible columns must have survived both calls.
        flip(o.y.data(), o.yPitch, o.u.data(), o.cPitch, o.v.data(), o.cPitch, 8, 6);
        EXPECT_TRUE(o.y == before.y && o.u == before.u && o.v == before.v) << form.level;
    }
}

// Selection through the test seam: SSE2 stores the SSE2 forms of the conversion kernels, and
// SSSE3 on top changes slots 2, 19, 21 and 24 only.
TEST(RuxVideoConvertSelection, Sse2FormsThenSsse3ChangesFourSlots)
{
    const uint32_t sse2 = RUX_VIDEO_CPU_SSE | RUX_VIDEO_CPU_SSE2;
    const uint32_t ssse3 = sse2 | RUX_VIDEO_CPU_SSSE3;
    // Both selections are forced below, so the processor must have the three features together. A
    // single missing bit skips the test.
    if ((RuxVideoCommonGetCpuFeaturesForTest() & ssse3) != ssse3)
        GTEST_SKIP() << "this processor lacks the level Ssse3";
    const RuxVideoKernelRow* registry = RuxVideoCommonGetRegistry();
    ASSERT_EQ(RuxVideoCommonSelectForTest(sse2), sse2);
    std::vector<RuxVideoKernel> atSse2;
    for (uint32_t s = 0; s < RUX_VIDEO_COMMON_KERNEL_SLOTS; ++s)
        atSse2.push_back(RuxVideoCommonGetSlotForTest(s));
    // At this level the stored pointer must be the registry's sse2 entry for these slots. The list
    // is literal, so a conversion slot that gains an SSE2 form has to be added by hand.
    for (uint32_t s : {0, 1, 2, 5, 6, 7, 9, 11, 13, 15, 17, 18, 19, 21, 23, 24, 25, 26, 27})
        EXPECT_EQ(atSse2[s], registry[s].sse2) << s;
    ASSERT_EQ(RuxVideoCommonSelectForTest(ssse3), ssse3);
    std::set<uint32_t> changed;
    // Compares with the pointers saved under SSE2, so a slot counts as changed only if its stored
    // form differs, not merely because the registry has another entry for it.
    for (uint32_t s = 0; s < RUX_VIDEO_COMMON_KERNEL_SLOTS; ++s)
        if (RuxVideoCommonGetSlotForTest(s) != atSse2[s])
            changed.insert(s);
    EXPECT_EQ(changed, (std::set<uint32_t>{2, 19, 21, 24}));
    for (uint32_t s : changed) EXPECT_EQ(RuxVideoCommonGetSlotForTest(s), registry[s].ssse3) << s;
    // The selection is shared by the whole program, so all feature bits are requested again.
    // Without this, later tests that call the public functions would go on with the limited set.
    RuxVideoCommonSelectForTest(~0u);
}

// libyuv names a layout by its 32-bit word: its ARGB, ABGR, BGRA, RGBA, RAW and RGB24 are our
// BGRA, RGBA, ARGB, ABGR, RGB24 ("raw ") and BGR24 ("24BG").
TEST(RuxVideoConvertLibyuv, PackedSplitRotateAndMirrorGiveIdenticalBytes)
{
    std::mt19937 rng(38);
    // The sizes are all even, because the rules for an odd last row or column tested above belong
    // to these kernels and need not be those of libyuv.
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{2, 2}, {64, 16}, {70, 10}, {34, 34}})
    {
        const int iw = int(w), ih = int(h);
        // One random buffer serves four purposes: as 4:2:2 pixels, as interleaved chroma with w
        // pairs per row, and, through its first w x h bytes, as the plane to rotate and to mirror.
        Bytes packed(2 * size_t{w} * h);
        for (uint8_t& b : packed) b = static_cast<uint8_t>(rng());
        for (uint32_t slot : {19u, 21u})
        {
            Planes420 theirs(w, h);
            (slot == 19 ? libyuv::YUY2ToI420 : libyuv::UYVYToI420)(
                packed.data(), 2 * iw, theirs.y.data(), int(theirs.yPitch), theirs.u.data(),
                int(theirs.cPitch), theirs.v.data(), int(theirs.cPitch), iw, ih);
            for (const NamedForm& form : FormsOf(slot))
            {
                // Both results start with the same fill value, so comparing whole planes also
                // shows a kernel that writes into the padding where libyuv does not.
                Planes420 ours(w, h);
                As<RuxVideoPackedToI420Kernel>(form)(ours.y.data(), ours.yPitch, ours.u.data(),
                                                     ours.cPitch, ours.v.data(), ours.cPitch,
                                                     packed.data(), 2 * iw, w, ih);
                EXPECT_TRUE(ours.y == theirs.y && ours.u == theirs.u && ours.v == theirs.v)
                    << "slot " << slot << " " << form.level << " " << w << "x" << h;
            }
        }
        // Split of interleaved chroma (w pairs per row).
        Bytes a1(w * h), b1(w * h);
        libyuv::SplitUVPlane(packed.data(), 2 * iw, a1.data(), iw, b1.data(), iw, iw, ih);
        for (const NamedForm& form : FormsOf(2))
        {
            Bytes a2(w * h), b2(w * h);
            As<RuxVideoSplitPlaneKernel>(form)(packed.data(), 2 * iw, a2.data(), w, b2.data(), w, w,
                                               h);
            EXPECT_TRUE(a1 == a2 && b1 == b2) << form.level << " " << w << "x" << h;
        }
        for (uint32_t rotation : {90u, 180u, 270u})
        {
            // Output pitch of the rotated plane. A quarter turn exchanges the sizes, so a row then
            // holds h samples; at 180 degrees it keeps w.
            const uint32_t ow = rotation == 180 ? w : h;
            Bytes theirs(w * h);
            // The cast works because libyuv's rotation modes have the angle in degrees as their
            // values.
            libyuv::RotatePlane(packed.data(), iw, theirs.data(), int(ow), iw, ih,
                                static_cast<libyuv::RotationMode>(rotation));
            for (const NamedForm& form : FormsOf(5))
            {
                Bytes ours(w * h);
                As<RuxVideoRotatePlaneKernel>(form)(packed.data(), iw, ours.data(), ow, w, h,
                                                    rotation);
                EXPECT_EQ(ours, theirs) << form.level << " " << rotation << " " << w << "x" << h;
            }
        }
        Bytes theirs(w * h), ours(w * h);
        libyuv::MirrorPlane(packed.data(), iw, theirs.data(), iw, iw, ih);
        RuxVideoCommonMirrorPlane(packed.data(), iw, ours.data(), w, w, h);
        EXPECT_EQ(ours, theirs) << "mirror " << w << "x" << h;
    }
}

TEST(RuxVideoConvertLibyuv, RgbWithinTwoCodes)
{
    using LibyuvRgb =
        int (*)(const uint8_t*, int, uint8_t*, int, uint8_t*, int, uint8_t*, int, int, int);
    // The pairs are matched by byte order in memory, not by name. Slot 11 is absent: it uses the
    // BT.709 matrix, while these libyuv functions use BT.601, so their results are not comparable.
    const std::pair<uint32_t, LibyuvRgb> pairs[] = {
        {7, libyuv::RGBAToI420},  {9, libyuv::BGRAToI420}, {13, libyuv::ARGBToI420},
        {15, libyuv::ABGRToI420}, {17, libyuv::RAWToI420}, {18, libyuv::RGB24ToI420},
    };
    std::mt19937 rng(709);
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{2, 2}, {64, 16}, {70, 10}})
        for (auto [slot, theirs] : pairs)
        {
            // Slots 17 and 18 are the two 3-byte layouts; the other slots in the list have 4 bytes
            // a pixel.
            const uint32_t bytes = slot >= 17 ? 3 : 4;
            Bytes src(size_t{bytes} * w * h);
            for (uint8_t& b : src) b = static_cast<uint8_t>(rng());
            Planes420 ref(w, h);
            theirs(src.data(), int(bytes * w), ref.y.data(), int(ref.yPitch), ref.u.data(),
                   int(ref.cPitch), ref.v.data(), int(ref.cPitch), int(w), int(h));
            for (const NamedForm& form : FormsOf(slot))
            {
                Planes420 ours(w, h);
                As<RuxVideoRgbToI420Kernel>(form)(ours.y.data(), ours.yPitch, ours.u.data(),
                                                  ours.cPitch, ours.v.data(), ours.cPitch,
                                                  src.data(), int32_t(bytes * w), w, int32_t(h));
                // Keeps the largest difference over the three planes, so one assertion reports the
                // worst case instead of one message per byte. Padding holds the same fill in both
                // pictures and adds 0.
                int worst = 0;
                for (auto [a, b] : {std::pair<const Bytes*, const Bytes*>{&ours.y, &ref.y},
                                    {&ours.u, &ref.u},
                                    {&ours.v, &ref.v}})
                    for (size_t i = 0; i < a->size(); ++i)
                        worst = std::max(worst, std::abs(int((*a)[i]) - int((*b)[i])));
                EXPECT_LE(worst, 2) << "slot " << slot << " " << form.level << " " << w << "x" << h;
            }
        }
}
}  // namespace
