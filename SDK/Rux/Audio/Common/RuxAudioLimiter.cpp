/*
 * Process goes over a block twice: the first pass only measures the loudest amplified sample, the
 * second writes the output, because the compression slope depends on the whole block's peak. The
 * peak kept in the limiter carries into the next block, so it rises at once and falls slowly.
 * SetVolume restarts that peak and chooses gain and knee for the Process calls that follow. Gains
 * and slopes are 64-bit integers with 2^30 as 1.0.
 */
#include "RuxAudioLimiter.h"

#include <cstring>

namespace
{
constexpr int64_t kUnity = int64_t{1} << 30;
constexpr int64_t kMinimumPeak = 32767;

struct Preset
{
    int64_t upTo;  // largest percentage of the step
    int64_t gain;
    int64_t knee;
    int64_t ceiling;
};

// SetVolume takes the first row whose upTo reaches the volume, so rows must ascend and the last
// must catch everything. Each ceiling is its knee plus 8000, matching the range SetVolume writes.
constexpr Preset kLoudPresets[] = {
    {112, 1202590842, 18000, 26000}, {126, 1352914698, 20000, 28000},
    {141, 1513975971, 21000, 29000}, {159, 1707249500, 22000, 30000},
    {177, 1900523028, 23000, 31000}, {INT64_MAX, 2136746229, 24000, 32000},
};

int64_t Magnitude(int64_t v)
{
    return v < 0 ? -v : v;
}
}  // namespace

RuxAudioLimiter* RuxAudioLimiterConstruct(RuxAudioLimiter* limiter)
{
    if (!limiter)
        return nullptr;
    limiter->enabled = true;
    limiter->channels = 1;
    limiter->gain = kUnity;
    limiter->peak = kMinimumPeak;
    limiter->knee = 16000;
    limiter->ceiling = 24000;
    limiter->range = 8000;
    return limiter;
}

void RuxAudioLimiterDestruct(RuxAudioLimiter*) {}

void RuxAudioLimiterProcess(const int16_t* input, int16_t* output, int32_t count,
                            RuxAudioLimiter* limiter)
{
    if (count <= 0)
        return;
    if (!limiter->enabled)
    {
        if (input != output)
            std::memmove(output, input, static_cast<size_t>(count) * sizeof(int16_t));
        return;
    }
    int64_t blockPeak = kMinimumPeak;
    for (int32_t i = 0; i < count; ++i)
    {
        const int64_t h = input[i] * limiter->gain / kUnity;
        if (Magnitude(h) > blockPeak)
            blockPeak = Magnitude(h);
    }
    // The weights, about 0.1 and 0.9, add up to exactly 2^30, so the smoothed peak never drops
    // below this block's own. From 60000 over a block at 32767 it falls to 57276.
    if (limiter->peak > blockPeak)
        blockPeak = (blockPeak * 107374182 + limiter->peak * 966367642) >> 30;
    limiter->peak = blockPeak;

    // A knee at or above the peak leaves nothing to compress (and no positive slope divisor).
    const bool compress = blockPeak > limiter->knee;
    const int64_t slope =
        compress ? static_cast<int64_t>(static_cast<uint64_t>(limiter->range * kUnity) /
                                        static_cast<uint64_t>(blockPeak - limiter->knee))
                 : kUnity;
    // Makes slope * h + offset equal to knee + slope * (h - knee), so the curve has no jump at the
    // knee. With knee 16000, range 8000 and peak 32767, 24000 becomes 19817.
    const int64_t offset = (kUnity - slope) * limiter->knee;
    for (int32_t i = 0; i < count; ++i)
    {
        int64_t h = input[i] * limiter->gain / kUnity;
        if (compress && Magnitude(h) > limiter->knee)
        {
            h = h > 0 ? (slope * h + offset) / kUnity : (slope * h - offset) / kUnity;
            h = h > 32767 ? 32767 : h < -32767 ? -32767 : h;
        }
        output[i] = static_cast<int16_t>(h);
    }
}

RuxAudioLimiter* RuxAudioLimiterSetVolume(RuxAudioLimiter* limiter, int64_t volume,
                                          int32_t channels)
{
    if (!limiter || (channels != 1 && channels != 2))
        return nullptr;
    limiter->enabled = true;
    limiter->channels = channels;
    limiter->peak = kMinimumPeak;
    limiter->range = 8000;
    if (volume <= 100)
    {
        // 2^28 / 25 is 2^30 / 100 reduced, so 50 gives 536870912, half of unity.
        limiter->gain =
            static_cast<int64_t>(static_cast<uint64_t>(volume) * (uint64_t{1} << 28) / 25);
        limiter->knee = 16000;
        limiter->ceiling = 24000;
        return limiter;
    }
    for (const Preset& preset : kLoudPresets)
    {
        if (volume <= preset.upTo)
        {
            limiter->gain = preset.gain;
            limiter->knee = preset.knee;
            limiter->ceiling = preset.ceiling;
            break;
        }
    }
    return limiter;
}

void RuxAudioLimiterEnable(RuxAudioLimiter* limiter)
{
    if (limiter)
        limiter->enabled = true;
}

void RuxAudioLimiterDisable(RuxAudioLimiter* limiter)
{
    if (limiter)
        limiter->enabled = false;
}
