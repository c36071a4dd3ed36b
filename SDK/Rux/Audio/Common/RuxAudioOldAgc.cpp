/*
 * Levels 16-bit frames in place towards a target loudness, sub-frame by sub-frame. Each
 * sub-frame's RMS updates running level, noise and speech estimates; these choose a per-sample
 * gain rate, the gain is applied, and clipping is softened by a smooth dip that may reach back
 * into earlier samples. Output therefore lags by a short delay line, which keeps the end of one
 * frame open until the next has been scaled. Levels are fixed point with 16 fraction bits, gains
 * and ratios with 23, rates and weights with 30. Speech flags have to be set before the frame they
 * describe, and processing does nothing until the control is enabled.
 */
#include "RuxAudioOldAgc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "RuxAssert.h"
#include "RuxAudioCommon.h"
#include "RuxAudioMixer.h"
#include "RuxLog.h"

namespace
{
constexpr uint64_t kOne23 = uint64_t{1} << 23;
constexpr uint64_t kOne30 = uint64_t{1} << 30;
constexpr uint64_t kHalf30 = 536870912;
constexpr uint64_t kMaximumGain = 838860800;  // 100.0, +40 dB
constexpr uint64_t kLevelFloor = 207243;      // 10 dB in Q16
constexpr uint64_t kFloorLevelBound = 655360;
constexpr int32_t kStartupSubFrames = 20;
// 10 dB as an amplitude ratio: 316 / 100.
constexpr uint64_t kFarBelowNumerator = 316;
constexpr uint64_t kFarBelowDenominator = 100;
constexpr uint64_t kFarDistance = 21071234;  // 8 dB
// The two ratio bounds are about 0.708 and 1.412 with 23 fraction bits, roughly 3 dB either side
// of the target.
constexpr uint64_t kLowRatio = 5939133;
constexpr uint64_t kHighRatio = 11844714;
// Ascending distances from the target with 23 fraction bits, from about 1.059 to 2.371. The search
// in SelectRates stops at the first larger entry, so the order matters.
constexpr uint64_t kRateThresholds[15] = {8885667,  9412178,  9969877,  10560628, 11186393,
                                          11849228, 12551337, 13295046, 14082829, 14917285,
                                          15801193, 16737471, 17729230, 18779752, 19892526};

// Smoothing weights with 30 fraction bits. Each pair adds up to exactly 2^30, so a constant input
// leaves a level unchanged; a pair that does not would make it drift.
struct Weights
{
    uint64_t old;
    uint64_t add;
};
constexpr Weights k98{1052266988, 21474836};
constexpr Weights k983{1055488213, 18253611};
constexpr Weights k955{1025423442, 48318382};
constexpr Weights k975{1046898278, 26843546};
constexpr Weights k50{536870912, 536870912};
constexpr Weights k90{966367642, 107374182};
constexpr Weights k99995{1073688137, 53687};
constexpr Weights k995{1068373115, 5368709};
constexpr Weights k999{1072668082, 1073742};
constexpr Weights k85{912680550, 161061274};
constexpr Weights k95{1020054733, 53687091};
constexpr Weights k925{993211187, 80530637};
constexpr Weights k993{1066225631, 7516193};

uint64_t Smooth(uint64_t old, uint64_t x, Weights w)
{
    // Levels of 16-bit audio stay within 2^31, so the products fit in 64 bits. The shift rounds
    // down.
    return (old * w.old + x * w.add) >> 30;
}

uint64_t Mean(uint64_t t, uint64_t a)
{
    return ((t + a) * kHalf30) >> 30;
}

// Sub-frame length per channel; 0 for a rate outside the table.
uint32_t SubFrameLength(uint32_t sampleRate)
{
    switch (sampleRate)
    {
        case 48000:
        case 32000:
        case 24000:
        case 22050:
        case 16000:
        case 11025:
        case 8000:
            return sampleRate / 100;
        case 44100:
            // One frame short of 10 ms; the remainder of a frame goes to its last sub-frame.
            return 440;
        default:
            return 0;
    }
}

uint64_t IntegerSqrtQ16(uint64_t ms)
{
    if (ms == 1)
        return 1;
    // Newton's iteration for sqrt(ms) * 65536: ms = 4 converges to 131072, which is 2.0. The
    // starting value is also the first divisor, so it must not be 0; the caller filters out a mean
    // square of 0.
    uint64_t x = ms >> 1;
    for (int i = 0; i < 32; ++i) x = (x + (ms << 32) / x) >> 1;
    return x;
}

void TrackLevels(RuxAudioOldAgc* agc, uint64_t a, bool startup)
{
    // Start-up halves the distance to the input each time, so the levels forget their initial
    // values within a few sub-frames. The floor level moves more carefully even then.
    if (startup)
    {
        agc->slowLevel = Mean(agc->slowLevel, a);
        agc->fastLevel = Mean(agc->fastLevel, a);
        agc->mediumLevel = Mean(agc->mediumLevel, a);
        agc->floorLevel = Smooth(agc->floorLevel, a, agc->floorLevel < a ? k983 : k98);
    }
    else
    {
        agc->slowLevel = Smooth(agc->slowLevel, a, agc->slowLevel < a ? k98 : k983);
        agc->fastLevel = Smooth(agc->fastLevel, a, agc->fastLevel < a ? k955 : k975);
        agc->mediumLevel = Smooth(agc->mediumLevel, a, agc->mediumLevel < a ? k50 : k90);
        // The floor rises extremely slowly and falls a hundred times faster, so it follows pauses
        // rather than speech.
        agc->floorLevel = Smooth(agc->floorLevel, a, agc->floorLevel < a ? k99995 : k995);
    }
    agc->floorLevel = std::max(agc->floorLevel, kFloorLevelBound);
}

void TrackNoise(RuxAudioOldAgc* agc, uint64_t a, int32_t flag, bool startup)
{
    uint64_t& n = agc->noiseLevel;
    // While the flag reports speech the noise level may fall but not rise, otherwise a talker
    // would be learnt as background.
    if (startup && flag != 0)
        n = a < n ? Mean(n, a) : n;
    else if (startup)
        n = a <= n ? Mean(n, a) : Smooth(n, a, k999);
    else if (flag != 0)
        n = a < n ? Smooth(n, a, k999) : n;
    else if (a * kFarBelowNumerator < n * kFarBelowDenominator)
        // A pause more than 10 dB below the noise level is no swing of the background: the level
        // was learnt from speech (a talker who spoke through the first sub-frames) and would
        // hold the gain down for tens of seconds at 0.999/0.001; it falls as in the startup.
        n = Mean(n, a);
    else
        n = a <= n ? Smooth(n, a, k999) : Smooth(n, std::min(a, 2 * n), k99995);
    n = std::max(n, kLevelFloor);
}

// The weights depend on the output ratio left by the previous sub-frame. If the output was too
// quiet, the speech level rises quickly and falls slowly; if it was too loud, the reverse. Both
// push the ratio back towards the middle range.
void TrackSpeech(RuxAudioOldAgc* agc, bool startup)
{
    uint64_t& s = agc->speechLevel;
    const uint64_t x = agc->mediumLevel;
    const uint64_t r = agc->outputRatio;
    const bool below = s < x;
    Weights w;
    if (r <= kLowRatio)
        w = below ? k85 : (startup ? k90 : k999);
    else if (r <= kHighRatio)
        w = startup ? k95 : (below ? k925 : k993);
    else if (startup)
        w = below ? k90 : k85;
    else
        w = below ? k999 : k85;
    s = std::max(Smooth(s, x, w), kLevelFloor);
}

void SelectRates(RuxAudioOldAgc* agc)
{
    const uint64_t r = agc->outputRatio;
    // A ratio of 0 cannot come from levels above their floors; taken as far from the target.
    const uint64_t d = r >= kOne23 ? r : r == 0 ? UINT64_MAX : (uint64_t{1} << 46) / r;
    // d is the distance in either direction, at least 1.0: a ratio of 0.5 becomes 2^46 / 2^22 =
    // 2^24, which is 2.0. Beyond 8 dB the fastest rate applies.
    if (d > kFarDistance)
        agc->upRate = agc->maximumRate;
    else
    {
        int k = 0;
        while (k < 15 && d >= kRateThresholds[k]) ++k;
        // Entry 0 means no movement at all, so the minimum keeps the gain moving near the target.
        // A distance of 1.06 passes one threshold and selects entry 1, which the minimum then
        // replaces.
        agc->upRate = std::max(agc->rateTable[k], agc->minimumUpRate);
    }
    // The reciprocal with 30 fraction bits, so a downward step undoes an upward step of the same
    // sub-frame.
    agc->downRate = (uint64_t{1} << 60) / agc->upRate;
}

// Applies gain (moving by rate per sample frame) to a sub-frame of length frames; answers the
// clip gain (2^23 when nothing clipped) and the first and last clipping positions.
uint64_t Scale(RuxAudioOldAgc* agc, int16_t* x, uint32_t length, uint64_t rate, int32_t* first,
               int32_t* last)
{
    uint64_t gain = agc->gain;
    uint64_t clipGain = kOne23;
    const int64_t clipLevel = static_cast<int64_t>(agc->clipLevel);
    *first = -1;
    for (uint32_t i = 0; i < length; ++i)
    {
        // The gain moves once per sample frame and both channels share it, which preserves the
        // stereo balance.
        if (rate != kOne30)
            gain = std::min((gain * rate) >> 30, kMaximumGain);
        for (uint32_t c = 0; c < agc->channels; ++c)
        {
            int16_t& sample = x[i * agc->channels + c];
            const int64_t p = int64_t{sample} * static_cast<int64_t>(gain);
            const int64_t magnitude = p < 0 ? -p : p;
            if (magnitude > clipLevel)
            {
                sample = p < 0 ? -32767 : 32767;
                // Keeps the smallest factor that would have avoided clipping: 20000 at gain 2.0
                // reaches 40000, so the factor is 32767 / 40000, about 0.82.
                clipGain = std::min(clipGain, static_cast<uint64_t>((clipLevel << 23) / magnitude));
                if (*first < 0)
                    *first = static_cast<int32_t>(i);
                *last = static_cast<int32_t>(i);
                continue;
            }
            sample = static_cast<int16_t>(p / static_cast<int64_t>(kOne23));
        }
    }
    agc->gain = gain;
    return clipGain;
}

int16_t ApplyGain(int16_t sample, uint64_t envelope)
{
    const int64_t s = int64_t{sample} * static_cast<int64_t>(envelope) / int64_t{kOne23};
    return static_cast<int16_t>(std::clamp<int64_t>(s, -32768, 32767));
}

// The raised-cosine dip around the clipping stretch [first, last] at clip gain g; when it must
// start before the sub-frame, the held-back samples before it take the rest of the ramp.
void GainAdjust(RuxAudioOldAgc* agc, int16_t* x, uint32_t length, int16_t* heldBack, uint64_t g,
                int32_t first, int32_t last)
{
    const int32_t s = static_cast<int32_t>(agc->smoothLength);
    const int32_t l = static_cast<int32_t>(length);
    const uint64_t* window = agc->smoothingWindow;
    RUX_ASSERT(first >= 0 && first <= last && last < l);
    // A frame's last sub-frame takes the rest of the frame: less than two sub-frames.
    uint64_t envelope[RUX_AUDIO_OLD_AGC_DELAY_BUFFER];
    std::fill_n(envelope, length, kOne23);
    std::fill(envelope + first, envelope + last + 1, g);
    // Where the window is 0 the envelope is 1.0, and where it is 2^23 the envelope is g. The ramp
    // takes up to s - 1 frames before first, so that the dip arrives without a step.
    for (int32_t i = std::max(0, first - s + 1); i < first; ++i)
        envelope[i] = g + (kOne23 - window[s - 1 - first + i]) * (kOne23 - g) / kOne23;
    // Starts at last itself and so replaces the g written there with the first point of the
    // recovery.
    for (int32_t i = last; i < std::min(l, last + s); ++i)
        envelope[i] = g + (((kOne23 - g) * window[i - last]) >> 23);
    for (int32_t i = 0; i < l; ++i)
    {
        RUX_ASSERT(envelope[i] > 0 && envelope[i] <= kOne23);
        for (uint32_t c = 0; c < agc->channels; ++c)
            x[i * agc->channels + c] = ApplyGain(x[i * agc->channels + c], envelope[i]);
    }
    // The next sub-frame starts from the gain actually reached at the end of this one. If the
    // recovery was cut off, the gain stays reduced and there is no jump at the border.
    agc->gain = (envelope[l - 1] * agc->gain) >> 23;
    if (first >= s - 1)
        return;
    // The held-back S frames: 1.0 up to first, then the start of the ramp.
    for (int32_t j = 0; j < s - first - 1; ++j)
    {
        const uint64_t e = g + (kOne23 - window[j]) * (kOne23 - g) / kOne23;
        for (uint32_t c = 0; c < agc->channels; ++c)
        {
            int16_t& v = heldBack[(first + 1 + j) * static_cast<int32_t>(agc->channels) +
                                  static_cast<int32_t>(c)];
            v = ApplyGain(v, e);
        }
    }
}

void ExecuteSubFrame(RuxAudioOldAgc* agc, int16_t* x, uint32_t samples, int32_t flag,
                     int16_t* heldBack)
{
    const uint32_t length = samples / agc->channels;
    uint64_t rate = kOne30;
    // A negative flag skips all measuring and holds the gain constant, but scaling and clip
    // handling still run.
    if (flag >= 0)
    {
        uint64_t sum = 0;
        // Measures the first channel alone.
        for (uint32_t i = 0; i < length; ++i)
            sum += static_cast<uint64_t>(int64_t{x[i * agc->channels]} * x[i * agc->channels]);
        const uint64_t ms = sum / length;
        // Digital silence leaves the samples, every level, the gain and the start-up count as they
        // are.
        if (ms == 0)
            return;
        const uint64_t a = IntegerSqrtQ16(ms);
        const bool startup = agc->activeSubFrames < kStartupSubFrames;
        TrackLevels(agc, a, startup);
        // Speech needs three things at once: a fast level about 9 % above the larger of floor and
        // slow level, a flag of exactly 1, and an RMS above the minimum. The level comparison
        // relies on TrackLevels having run first.
        agc->speechDetected =
            ((std::max(agc->floorLevel, agc->slowLevel) * agc->detectionThreshold) >> 30) <
                agc->fastLevel &&
            flag == 1 && a > agc->minimumSpeechRms;
        TrackNoise(agc, a, flag, startup);
        if (agc->speechDetected)
            TrackSpeech(agc, startup);
        // Both levels carry 16 fraction bits and cancel, leaving the gain's 23. TrackSpeech reads
        // this value in the next sub-frame, SelectRates in this one.
        agc->outputRatio = agc->speechLevel * agc->gain / agc->targetLevel;
        if (agc->notFirst)
            SelectRates(agc);
        agc->notFirst = true;
        // The gain falls when amplified speech reaches the target or amplified noise reaches its
        // limit. The noise level starts at 2000 against a limit of about 316, so at gain 1.0 it
        // cannot rise until a quieter background has been learnt.
        const bool down = ((agc->gain * agc->speechLevel) >> 23) >= agc->targetLevel ||
                          ((agc->gain * agc->noiseLevel) >> 23) >= agc->noiseLimit;
        rate = down ? agc->downRate : agc->upRate;
        // Upward movement needs detected speech, otherwise pauses would pump up the background;
        // downward movement is allowed at any time.
        if (rate > kOne30 && !agc->speechDetected)
            rate = kOne30;
    }
    int32_t first = -1, last = -1;
    const uint64_t clipGain = Scale(agc, x, length, rate, &first, &last);
    if (first >= 0)
        GainAdjust(agc, x, length, heldBack, clipGain, first, last);
    // Capped so that the count cannot overflow. Sub-frames without a measurement do not use up the
    // start-up phase.
    if (flag >= 0)
        agc->activeSubFrames = std::min(agc->activeSubFrames + 1, kStartupSubFrames);
}

}  // namespace

RuxAudioOldAgc* RuxAudioOldAgcConstruct(RuxAudioOldAgc* agc, uint32_t sampleRate, uint32_t channels,
                                        uint32_t frameSamples, int32_t targetLevelParameter)
{
    if (!RuxMutexConstruct(&agc->mutex))
        return nullptr;
    // These three are set before Initialize, which reads the target parameter and leaves enabled
    // and hold alone, so a later reinitialisation preserves them.
    agc->enabled = false;
    agc->hold = false;
    agc->targetLevelParameter = targetLevelParameter;
    if (!RuxAudioOldAgcInitialize(agc, sampleRate, channels, frameSamples))
    {
        RuxMutexDestruct(&agc->mutex);
        return nullptr;
    }
    return agc;
}

void RuxAudioOldAgcDestruct(RuxAudioOldAgc* agc)
{
    RuxMutexDestruct(&agc->mutex);
}

RuxAudioOldAgc* RuxAudioOldAgcInitialize(RuxAudioOldAgc* agc, uint32_t sampleRate,
                                         uint32_t channels, uint32_t frameSamples)
{
    // Construct and Reinitialize both come through here. Reinitialize already holds the mutex, so
    // it must allow the same thread to lock it again.
    RuxMutexGuard guard(&agc->mutex);
    const uint32_t subFrameLength = SubFrameLength(sampleRate);
    if (subFrameLength == 0)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_ruxAudioOldAgcLogCategory,
                     "Sampling Frequency Was Not Supported");
        return nullptr;
    }
    // The ramp length in sample frames, 5 ms: 80 at 16000 Hz, 220 at 44100 Hz.
    const uint32_t smoothLength = sampleRate / 200;
    // The flag copy holds 16 entries (sub-frames + 1), the delay line needs a whole delay length
    // in every frame, and the per-pair gain knows mono and stereo only.
    if (channels < 1 || channels > 2 || frameSamples < channels * smoothLength ||
        frameSamples / (subFrameLength * channels) > RUX_AUDIO_OLD_AGC_MAX_FLAGS - 1)
    {
        RUX_LOG(RUX_LOG_WARNING, g_ruxAudioOldAgcLogCategory,
                "Gain control cannot process frames of %u samples with %u channels at %u Hz",
                frameSamples, channels, sampleRate);
        return nullptr;
    }
    // Nothing has been written up to here, so a rejected format leaves the previous settings
    // intact.
    agc->channels = channels;
    agc->sampleRate = sampleRate;
    agc->subFrameSamples = subFrameLength * channels;
    // Rounds down and may be 0 for a frame shorter than one sub-frame; Process then handles the
    // frame as one piece.
    agc->subFramesPerFrame = frameSamples / agc->subFrameSamples;
    agc->frameSamples = frameSamples;
    agc->activeSubFrames = 0;
    agc->notFirst = false;
    agc->speechDetected = false;
    const int32_t p = std::clamp(agc->targetLevelParameter, 40, 90);
    // The parameter is in dB relative to an amplitude of 1: 60 gives 1000.0, stored as 65536000.
    agc->targetLevel = static_cast<uint64_t>(std::llround(65536.0 * std::pow(10.0, p / 20.0)));
    agc->detectionThreshold = 1170576685;
    agc->floorLevel = 13107200;
    agc->gain = kOne23;
    for (int k = 0; k < RUX_AUDIO_OLD_AGC_RATE_STEPS; ++k)
    {
        // Entry k changes the gain by 40 * (k / 16)^3 dB per second, spread over sampleRate steps:
        // none at 0, 5 dB at 8 and 40 dB at 16. Up to entry 8 the 5 dB minimum below decides.
        const double db = 40.0 * std::pow(k / 16.0, 3);
        agc->rateTable[k] = static_cast<uint64_t>(
            std::llround(static_cast<double>(kOne30) * std::pow(10.0, db / (20.0 * sampleRate))));
    }
    agc->minimumUpRate = static_cast<uint64_t>(
        std::llround(static_cast<double>(kOne30) * std::pow(10.0, 5.0 / (20.0 * sampleRate))));
    agc->maximumRate = agc->rateTable[16];
    agc->upRate = agc->maximumRate;
    agc->downRate = (uint64_t{1} << 60) / agc->upRate;
    agc->slowLevel = agc->fastLevel = agc->mediumLevel = 13107200;
    agc->speechLevel = 13107200;
    // About 0.1, below the low bound, so the first detected speech raises the speech level at the
    // quick weight.
    agc->outputRatio = 838861;
    agc->clipLevel = uint64_t{32767} << 23;
    agc->minimumSpeechRms = 16384000;
    agc->noiseLevel = 131072000;
    agc->noiseLimit = 20724303;
    // Until flags are supplied, every sub-frame is taken as flagged speech.
    std::fill_n(agc->speechFlags, RUX_AUDIO_OLD_AGC_MAX_FLAGS, 1);
    agc->currentSubFrame = 0;
    agc->processedSubFrames = 0;
    agc->previousSubFrame = nullptr;
    // The delay line starts silent, so the first processed frame begins with delayLength zero
    // samples.
    std::fill_n(agc->delayBuffer, RUX_AUDIO_OLD_AGC_DELAY_BUFFER, 0);
    agc->smoothLength = smoothLength;
    agc->delayLength = std::min(agc->subFrameSamples, channels * smoothLength);
    int32_t windowLength = 0;
    const int64_t* window = RuxAudioMixerGetSmoothingWindow(sampleRate, &windowLength);
    RUX_ASSERT(static_cast<uint32_t>(windowLength) == smoothLength);
    for (int32_t k = 0; k < windowLength; ++k)
        agc->smoothingWindow[k] = static_cast<uint64_t>(window[k]);
    return agc;
}

void RuxAudioOldAgcReinitialize(RuxAudioOldAgc* agc)
{
    if (!agc)
        return;
    RuxMutexGuard guard(&agc->mutex);
    RuxAudioOldAgcInitialize(agc, agc->sampleRate, agc->channels, agc->frameSamples);
}

void RuxAudioOldAgcEnable(RuxAudioOldAgc* agc)
{
    if (!agc)
        return;
    RuxMutexGuard guard(&agc->mutex);
    agc->enabled = true;
}

void RuxAudioOldAgcDisable(RuxAudioOldAgc* agc)
{
    if (!agc)
        return;
    RuxMutexGuard guard(&agc->mutex);
    agc->enabled = false;
}

bool RuxAudioOldAgcIsEnabled(RuxAudioOldAgc* agc)
{
    if (!agc)
        return false;
    RuxMutexGuard guard(&agc->mutex);
    return agc->enabled;
}

void RuxAudioOldAgcSetHold(RuxAudioOldAgc* agc)
{
    if (!agc)
        return;
    RuxMutexGuard guard(&agc->mutex);
    agc->hold = true;
}

void RuxAudioOldAgcClearHold(RuxAudioOldAgc* agc)
{
    if (!agc)
        return;
    RuxMutexGuard guard(&agc->mutex);
    agc->hold = false;
}

void RuxAudioOldAgcSetSpeechFlags(RuxAudioOldAgc* agc, const int32_t* flags)
{
    if (!agc)
        return;
    RuxMutexGuard guard(&agc->mutex);
    // The caller must supply one entry more than there are sub-frames. The flags stay in force
    // until they are set again.
    std::copy_n(flags, agc->subFramesPerFrame + 1, agc->speechFlags);
}

void RuxAudioOldAgcProcess(RuxAudioOldAgc* agc, int16_t* frame)
{
    RuxMutexGuard guard(&agc->mutex);
    if (!agc->enabled)
        return;
    const uint32_t pieces = std::max(agc->subFramesPerFrame, 1u);
    for (uint32_t i = 0; i < pieces; ++i)
    {
        const uint32_t start = i * agc->subFrameSamples;
        // The last piece also takes what the division left over: 882 mono samples at 44100 Hz
        // split into 440 and 442.
        const uint32_t samples = i + 1 == pieces ? agc->frameSamples - start : agc->subFrameSamples;
        agc->currentSubFrame = i;
        // What the dip may reach back into: the held-back samples, or the end of the sub-frame
        // before (already final, still in the caller's frame).
        int16_t* heldBack = i == 0 ? agc->delayBuffer : frame + start - agc->delayLength;
        ExecuteSubFrame(agc, frame + start, samples, agc->speechFlags[i], heldBack);
        ++agc->processedSubFrames;
        agc->previousSubFrame = frame + start;
    }
    int16_t kept[RUX_AUDIO_OLD_AGC_DELAY_BUFFER];
    const uint32_t d = agc->delayLength;
    // The frame's tail has to be saved before the shift overwrites it. The previous tail, with any
    // dip already applied, then goes out at the front, and the new tail waits for the next call.
    std::copy_n(frame + agc->frameSamples - d, d, kept);
    std::memmove(frame + d, frame, (agc->frameSamples - d) * sizeof(int16_t));
    std::copy_n(agc->delayBuffer, d, frame);
    std::copy_n(kept, d, agc->delayBuffer);
}
