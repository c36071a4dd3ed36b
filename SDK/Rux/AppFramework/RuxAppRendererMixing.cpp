// The speaker's mixed buffer before it is played: the user's gain through the limiter, the level
// the client core shows, and the far-end reference of the echo suppressor. Runs on the playback
// thread: no renderer lock, no allocation unless the frame format changes.

#include <algorithm>

#include "RuxAppFramework.h"
#include "RuxAppRendererInternal.h"
#include "RuxLog.h"

namespace
{
// 20 x log10(G / 100) rounded, for G = 1..9 and for G = 10, 20, ... 400.
const int8_t kSmallGains[9] = {-40, -34, -30, -28, -26, -24, -23, -22, -21};
// Entry k is for a gain of 10 x (k + 1), so entry 9 is 100 percent and 0 dB.
const int8_t kTens[40] = {-20, -14, -10, -8, -6, -4, -3, -2, -1, 0,  1,  2, 2, 3,
                          4,   4,   5,   5,  6,  6,  6,  7,  7,  8,  8,  8, 9, 9,
                          9,   10,  10,  10, 10, 11, 11, 11, 11, 12, 12, 12};

// Size of the flag arrays handed to the echo suppressor, hence the limit on the decisions used for
// a frame.
const uint32_t kMaxDecisions = 40;

// Rounded half away from zero.
int32_t DivideRounded(int32_t value, int32_t divisor)
{
    // Integer division cuts toward zero, so half the divisor is added away from zero first: -7 / 4
    // becomes -9 / 4 = -2 instead of -1.
    return (value + (value >= 0 ? divisor / 2 : -(divisor / 2))) / divisor;
}
}  // namespace

// Turns a gain in percent into decibels. Zero has no logarithm and gives -60, and gains above 400
// count as 400.
int32_t RuxAppRendererGainToLevel(uint32_t gain)
{
    if (gain == 0)
        return -60;
    if (gain < 10)
        return kSmallGains[gain - 1];
    if (gain > 400)
        gain = 400;
    // Gains between two tens take the higher one: 101 uses the entry for 110 and gives 1.
    return kTens[(gain + 9) / 10 - 1];
}

// Rises almost at once and falls slowly: from -60 a level of -20 gives -20 in one call, while from
// -20 a level of -60 gives only -21.
int32_t RuxAppRendererSmoothLevel(int32_t level, int32_t smoothed)
{
    if (level >= smoothed)
        return DivideRounded(smoothed + 127 * level, 128);
    int32_t next = smoothed - 1;
    next = std::max(next, -96);
    // The larger value wins, so a fall is at most one step a call. A level just one below holds
    // the old value: from -20 to -21, -81 / 4 rounds to -20.
    return std::max(next, DivideRounded(3 * smoothed + level, 4));
}

void RuxAppRendererMixedDataCallback(RuxAudioPlaybackDevice* speaker, RuxPcmFrame* frame,
                                     void* data)
{
    auto* r = static_cast<RuxAppRenderer*>(data);
    if (!r || !frame)
        return;
    int16_t* samples = RuxPcmFrameGetSamples(frame);
    if (!samples)
        return;
    const uint32_t count = RuxPcmFrameGetNumSamples(frame);
    const uint32_t rate = RuxPcmFrameGetSampleRate(frame);
    const uint32_t channels = RuxPcmFrameGetNumChannels(frame);
    const uint32_t volume = speaker ? RuxAudioPlaybackDeviceGetVolume(speaker) : 100;
    // Loaded once, so the test and the later update use the same suppressor even if the pointer is
    // exchanged meanwhile.
    RuxAudioAES* aes = r->echoSuppressor.load();
    const bool aesOn = aes && RuxAudioAesIsAesOn(aes);
    uint32_t gain = r->playbackGainPercent;
    // The boost is capped before the device volume is applied: at volume 50 and gain 200 the
    // result is 50 with the suppressor on and 100 with it off.
    if (aesOn && gain > 100)
        gain = 100;
    gain = volume * gain / 100;

    if (gain != 100)
    {
        if (channels == 1 || channels == 2)
            RuxAudioLimiterSetVolume(&r->playbackLimiter, gain, static_cast<int32_t>(channels));
        RuxAudioLimiterProcess(samples, samples, static_cast<int32_t>(count), &r->playbackLimiter);
        const int32_t peak = r->playbackPeak;
        // A peak below -95 is left alone as silence. Otherwise it follows the gain just applied:
        // at 50 percent, -30 becomes -36.
        if (peak >= -95)
            r->playbackPeak = std::max(peak + RuxAppRendererGainToLevel(gain), -96);
    }

    if (rate != r->playbackVad.samplingRate || channels != r->playbackVad.channels)
    {
        // Read before the detector is destructed, since both ways of rebuilding it need the
        // allocator. The frame length passed is 10 ms of samples over all channels, such as 960
        // for 48000 Hz stereo.
        RuxAllocator* allocator = r->playbackVad.allocator;
        RuxAudioVadDestruct(&r->playbackVad);
        if (!RuxAudioVadConstruct(&r->playbackVad, rate, channels, rate * channels * 10 / 1000,
                                  allocator))
        {
            // Keep a usable detector: the next frame of a supported format rebuilds it again.
            RuxAudioVadConstructDefault(&r->playbackVad, allocator, nullptr);
        }
    }
    int32_t level = 0, speech = 0, voiced = 0;
    const uint32_t judgedCount = std::min<uint32_t>(count, RUX_AUDIO_VAD_RING_SAMPLES);
    // The detector gets a copy, so its work cannot alter the samples to be played. Samples beyond
    // its ring size are not judged.
    std::copy(samples, samples + judgedCount, r->playbackVadScratch);
    uint32_t judged = RuxAudioVadProcess(&r->playbackVad, r->playbackVadScratch, judgedCount,
                                         &level, &speech, &voiced);
    if (judged > kMaxDecisions)
    {
        RUX_LOG(RUX_LOG_INFO, g_ruxAppFrameworkLogCategory,
                "playback frame number %d exceeds the limit", int(judged));
        judged = kMaxDecisions;
    }
    if (aesOn)
    {
        int32_t speechFlags[kMaxDecisions] = {};
        int32_t voicedFlags[kMaxDecisions] = {};
        int32_t activityFlags[kMaxDecisions] = {};
        const uint32_t n = std::min<uint32_t>(judged, RUX_AUDIO_VAD_FLAG_CAPACITY);
        for (uint32_t i = 0; i < n; ++i)
        {
            speechFlags[i] = r->playbackVad.speechFlags[i] ? 1 : 0;
            voicedFlags[i] = r->playbackVad.voicedFlags[i] ? 1 : 0;
            activityFlags[i] = r->playbackVad.activityFlags[i] ? 1 : 0;
        }
        // The reference is taken after gain and limiter, so the suppressor compares against the
        // sound as it leaves this callback.
        RuxAudioAESUpdateReferenceInformation(aes, samples, count, speechFlags, voicedFlags,
                                              activityFlags, n, rate, channels);
    }
    // The shown level comes from the peak, not from the detector's level, and is updated whether
    // or not the suppressor is on.
    r->playbackLevel = RuxAppRendererSmoothLevel(r->playbackPeak, r->playbackLevel);
}
