/*
 * Turns picture sizes into kilobit rates, divides a target bitrate over stacked layers with their
 * help, derives a QP ceiling from a bitrate's place between two such rates, and moves encoder
 * settings with frame lateness. The split fills the minimum and maximum rate of each layer record,
 * and the QP function takes such a pair. Both must get the same frameRatePreference, because the
 * split adds a 30 % margin that the QP function divides out again. The compute-level step is
 * independent of them and keeps its state in the caller's cfg. Divisions truncate, so shares may
 * add up to slightly less than the target.
 */
#include "RuxH264EncDriver.h"

#include <algorithm>

#include "RuxH264EncoderModule.h"

namespace
{
struct Band
{
    // Inclusive upper edge. Bands must ascend, because the first match wins, and the last must
    // reach UINT32_MAX so that a match is certain.
    uint32_t upTo;
    int64_t slope;
    int64_t offset;
};

// Bit/s by macroblocks per second at 30 fps; the lowest band has its own formula.
constexpr Band kNominal[] = {{9000, 7, 37000},
                             {11880, 34, -203920},
                             {36000, 4, 176000},
                             {108000, 9, 28000},
                             {UINT32_MAX, 6, 442000}};
// Same edges as kNominal. 640x480 gives 36000 macroblocks per second, hence 11 x 36000 + 554000 =
// 950000 bit/s.
constexpr Band kNominalMax[] = {{9000, 40, 140000},
                                {11880, 59, -30920},
                                {36000, 11, 554000},
                                {108000, 14, 488000},
                                {UINT32_MAX, 14, 598000}};

// Works in bit/s and converts to kbps only at the end. The order matters: size first, then frame
// rate, then rate level, each correction acting on the result of the one before, and the floor
// last.
int64_t NominalRate(const Band* bands, int64_t lowest, uint32_t width, uint32_t height,
                    uint32_t frameRate, uint32_t rateLevel, int64_t floor)
{
    const uint32_t e = (width * 30 * height) >> 8;
    int64_t f = 0;
    // The integer division makes this a step, not a slope: 563 to 2250 macroblocks per second give
    // `lowest`, 562 and fewer give 40000 less.
    if (e <= 2250)
        f = lowest - static_cast<int64_t>((2250 - e) / 1688) * 40000;
    else
        for (size_t i = 0; i < 5; ++i)
            if (e <= bands[i].upTo)
            {
                f = bands[i].slope * e + bands[i].offset;
                break;
            }
    // Above 30 fps the rate grows by (c - 30) / c, so 60 fps gives 1.5 times and the factor stays
    // below 2. Below 30 fps it shrinks by (30 - c) / 50, so 15 fps gives 0.7 times and 0 fps still
    // 0.4 times.
    const int64_t c = frameRate;
    if (c > 30)
        f = f + ((c - 30) * f + c / 2) / c;
    else if (c < 30)
        f = f - ((30 - c) * f + 25) / 50;
    // Level 2 is the neutral one: higher levels add 15 %, lower ones take off 13 %.
    if (rateLevel > 2)
        f = f + (15 * f + 50) / 100;
    else if (rateLevel < 2)
        f = f - (13 * f + 50) / 100;
    return std::max(f, floor) / 1000;
}

// The weights restarted at layer g: v_g = weight(g), v_j = v_(j-1) x weight(j) / 100; the group
// g..k then shares `share` by them.
void ShareFrom(RuxH264EncBitrateLayer* layers, uint32_t g, uint32_t k, uint64_t share)
{
    // Indexed by layer number, not by position in the group, so k must stay below
    // RUX_H264_MAX_SQLYRS.
    uint64_t v[RUX_H264_MAX_SQLYRS];
    uint64_t sum = 0;
    for (uint32_t j = g; j <= k; ++j)
    {
        // The group's first weight only sets the scale. Weights 100 and 300 give v = 100, 300, so
        // a share of 850 becomes 212 and 637, with the fraction dropped.
        v[j] = j == g ? layers[j].weight : v[j - 1] * layers[j].weight / 100;
        sum += v[j];
    }
    for (uint32_t j = g; j <= k; ++j)
        layers[j].nextBitrate = sum ? static_cast<uint32_t>(v[j] * share / sum) : 0;
}

constexpr int32_t kAutoQpTable[14] = {88, 77, 68, 60, 53, 46, 41, 36, 32, 28, 25, 22, 19, 17};

// Per compute level, then temporal id.
constexpr uint32_t kIntraSkipByLevel[4][4] = {
    {0, 0, 0, 0}, {1, 1, 2, 2}, {2, 2, 2, 3}, {3, 3, 3, 3}};
constexpr uint32_t kIntraCodingByLevel[4][4] = {
    {0, 0, 0, 0}, {0, 0, 1, 1}, {1, 1, 1, 1}, {1, 1, 2, 2}};
}  // namespace

uint32_t RuxH264EncoderNominalBitRate(uint32_t width, uint32_t height, uint32_t frameRate,
                                      uint32_t rateLevel)
{
    return static_cast<uint32_t>(
        NominalRate(kNominal, 50000, width, height, frameRate, rateLevel, 50000));
}

uint32_t RuxH264EncoderNominalMaxBitRate(uint32_t width, uint32_t height, uint32_t frameRate,
                                         uint32_t rateLevel)
{
    return static_cast<uint32_t>(
        NominalRate(kNominalMax, 230000, width, height, frameRate, rateLevel, 110000));
}

void RuxH264EncoderCalculateBitrate_(RuxH264EncBitrateLayer* layers, uint32_t n,
                                     uint32_t totalBitrate, uint32_t frameRate,
                                     uint32_t frameRatePreference)
{
    // Needed before layers[n - 1] is read below, where n = 0 would wrap the index.
    if (n == 0)
        return;
    n = std::min<uint32_t>(n, RUX_H264_MAX_SQLYRS);
    uint64_t cumulative[RUX_H264_MAX_SQLYRS];
    uint64_t total = 0;
    for (uint32_t k = 0; k < n; ++k)
    {
        // Written back to the record because ShareFrom reads the weights again and must see the
        // same values.
        if (layers[k].weight == 0)
            layers[k].weight = k == 0 ? 100 : 200;
        // Three default weights 100, 200, 200 give 100, 200, 400, so 700 kbps split into 100, 200
        // and 400.
        cumulative[k] = k == 0 ? layers[0].weight : cumulative[k - 1] * layers[k].weight / 100;
        total += cumulative[k];
    }
    uint64_t b = totalBitrate;
    // The top layer's limit covers the whole stream, so it caps the total before the split. This
    // uses the limit as given, before any raise to the nominal rate.
    const uint32_t topLimit = layers[n - 1].bitrateLimit;
    if (topLimit != 0 && topLimit < b)
        b = topLimit;
    for (uint32_t k = 0; k < n; ++k)
        layers[k].nextBitrate = total ? static_cast<uint32_t>(b * cumulative[k] / total) : 0;

    // Second pass, bottom up: `sum` is the rate accounted to the layers so far, and groupStart is
    // the first layer after the last capped one.
    uint64_t sum = 0;
    uint64_t remainder = 0;
    uint32_t groupStart = 0;
    bool capped = false;
    for (uint32_t k = 0; k < n; ++k)
    {
        RuxH264EncBitrateLayer& layer = layers[k];
        layer.minNominalRate =
            RuxH264EncoderNominalBitRate(layer.widthPx, layer.heightPx, frameRate, 1);
        // Adds 30 %, rounded: 50 becomes 65 and 174 becomes 226. RuxH264EncoderAutoMaxQp_ relies
        // on this margin when the preference is not 1.
        if (frameRatePreference == 0)
            layer.minNominalRate += (3 * layer.minNominalRate + 5) / 10;
        layer.maxNominalRate =
            RuxH264EncoderNominalMaxBitRate(layer.widthPx, layer.heightPx, frameRate, 1);
        uint32_t limit = layer.bitrateLimit;
        if (limit != 0 && limit < layer.minNominalRate)
        {
            RUX_LOG(RUX_LOG_INFO, g_ruxH264EncoderStsLogCategory,
                    "Target layer (sLyr %d) rate being limited to a bitrate value (%dkbps) lower "
                    "than the nominal rate (%dkbps), limit being increased to the nominal rate",
                    static_cast<int>(layer.dependencyId), static_cast<int>(limit),
                    static_cast<int>(layer.minNominalRate));
            // Only the local copy is raised; the record keeps the limit it came with.
            limit = layer.minNominalRate;
        }
        // The limit is compared with the accumulated rate, not with the layer's own share.
        // Reaching it exactly is allowed.
        if (limit != 0 && sum + layer.nextBitrate > limit)
        {
            ShareFrom(layers, groupStart, k, limit);
            sum = limit;
            // The values are unsigned, so the comparison keeps the difference from wrapping.
            remainder = b > limit ? b - limit : 0;
            capped = true;
            groupStart = k + 1;
            continue;
        }
        sum += layer.nextBitrate;
        // With 600 kbps over two default layers and a limit of 150 on the lower, the first pass
        // gives 200 and 400. The lower is cut to 150, and the upper then gets the remaining 450
        // here.
        if (limit == 0 && capped && k == n - 1)
            ShareFrom(layers, groupStart, k, remainder);
    }
}

uint32_t RuxH264EncoderAutoMaxQp_(uint32_t bitrate, uint32_t minNominalRate,
                                  uint32_t maxNominalRate, uint32_t frameRatePreference)
{
    const int64_t r = bitrate;
    const int64_t n1 = minNominalRate;
    const int64_t n2 = maxNominalRate;
    // Without the preference this divides out the 30 % margin, 226 giving 2260 / 13 = 173, and
    // keeps the reference from falling below 50.
    const int64_t c = frameRatePreference == 1 ? n1 : (n1 * 10 <= 662 ? 50 : n1 * 10 / 13);
    // A reference at or above the maximum leaves no range to place the bitrate in.
    if (n2 <= c)
        return r < c ? 48 : 37;
    // Position in percent of the range from c to n2. Division truncates toward zero, so a bitrate
    // less than 1 % of the range below c still counts as 0 and passes the next test.
    const int64_t p = (r - c) * 100 / (n2 - c);
    if (p < 0)
        return 48;
    if (p > 40)
        return 37;
    // p is 0 to 40 here, so v runs from -12 to 88. As 88 does not exceed the first table entry,
    // the loop below starts at 38 in effect.
    const int64_t v = ((10 * p) >> 2) - 12;
    if (frameRatePreference == 1)
    {
        for (uint32_t i = 0; i < 14; ++i)
            if (v > kAutoQpTable[i])
                return std::min<uint32_t>(37 + i, 45);
        return 45;
    }
    if (v > 77)
        return 38;
    if (v > 68)
        return 39;
    if (v < 61)
        return 41;
    return 40;
}

void RuxH264EncoderSetComputeMode_(RuxH264EncCfg* cfg, RuxH264EncSLyrCfg* slyr0,
                                   uint64_t frameAgeNs)
{
    if (frameAgeNs == 0 || cfg->computeAdaptation != 1)
        return;
    // Late means 10 ms or older.
    const bool late = static_cast<int64_t>(frameAgeNs) / 10000000 != 0;
    bool reset = false;
    if (late)
    {
        // From the reset value 4, four late frames in a row raise the level and four timely ones
        // lower it. Mixed frames cancel out, which keeps the level from flipping on single
        // outliers.
        if (++cfg->computeCounter > 7)
        {
            cfg->computeLevel = std::min<uint32_t>(cfg->computeLevel + 1, 3);
            reset = true;
        }
    }
    else if (cfg->computeCounter <= 1)
    {
        cfg->computeLevel = cfg->computeLevel > 0 ? cfg->computeLevel - 1 : 0;
        reset = true;
    }
    else
    {
        --cfg->computeCounter;
    }
    if (reset)
    {
        // Also reached when the level is already 0 or 3, so the log line repeats there without a
        // change.
        cfg->computeCounter = 4;
        RUX_LOG(RUX_LOG_DEBUG, g_ruxH264EncoderStsLogCategory, "Encoder Compute level: %d",
                static_cast<int>(cfg->computeLevel));
    }
    if (cfg->complexityLevel != 2 && cfg->complexityLevel != 3)
        return;
    // Bounds the table row even if cfg holds a larger level. The tables have four columns, so
    // RUX_H264_MAX_TLYRS must not exceed 4.
    const uint32_t level = std::min<uint32_t>(cfg->computeLevel, 3);
    for (uint32_t t = 0; t < RUX_H264_MAX_TLYRS; ++t)
    {
        // Rewritten on each call that gets here, not only when the level moves, so values set by
        // hand in these fields do not last.
        RuxH264EncTLyrCfg& tlyr = slyr0->tLyr[t];
        tlyr.intraSkipMode = kIntraSkipByLevel[level][t];
        tlyr.intraCodingMode = kIntraCodingByLevel[level][t];
        const uint32_t range = level == 0 ? 8 : 4;
        tlyr.me.hme.bottomRangeX = tlyr.me.hme.bottomRangeY = range;
        tlyr.me.me4x4 = level == 0 ? 1 : 0;
    }
}
