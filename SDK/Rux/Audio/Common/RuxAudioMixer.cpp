#include "RuxAudioMixer.h"

#include <cmath>
#include <cstring>

#include "RuxAssert.h"
#include "RuxAudioCommon.h"
#include "RuxLog.h"

namespace
{
constexpr int64_t kScale = int64_t{1} << 23;
constexpr int64_t kFullScaleQ23 = int64_t{32767} << 23;  // 274869518336
constexpr uint32_t kRates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000};
constexpr int kRateCount = 8;
constexpr int32_t kMaxSmooth = 240;

struct Windows
{
    int64_t values[kRateCount][kMaxSmooth];
    Windows()
    {
        for (int r = 0; r < kRateCount; ++r)
        {
            const int32_t s = static_cast<int32_t>(kRates[r] / 200);
            for (int32_t k = 0; k < s; ++k)
                values[r][k] = std::llround(static_cast<double>(kScale) *
                                            (1 - std::cos(M_PI * k / (s - 1))) / 2);
        }
    }
};

int RateIndex(uint32_t sampleRate)
{
    for (int r = 0; r < kRateCount; ++r)
        if (kRates[r] == sampleRate)
            return r;
    return kRateCount - 1;
}

int32_t SubFrameSamples(uint32_t sampleRate, int32_t channels)
{
    return static_cast<int32_t>(kRates[RateIndex(sampleRate)] / 100) * channels;
}

bool FormatFits(uint32_t sampleRate, int32_t channels)
{
    return channels > 0 && channels <= RUX_AUDIO_MIXER_MAX_SUBFRAME &&
           SubFrameSamples(sampleRate, channels) <= RUX_AUDIO_MIXER_MAX_SUBFRAME;
}

int16_t Saturate(int64_t s)
{
    return static_cast<int16_t>(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
}

// Rewrites the channels samples of a position by gain.
void Scale(int16_t* position, int32_t channels, int64_t gain)
{
    for (int32_t c = 0; c < channels; ++c)
        position[c] = static_cast<int16_t>(position[c] * gain / kScale);
}
}  // namespace

const int64_t* RuxAudioMixerGetSmoothingWindow(uint32_t sampleRate, int32_t* length)
{
    static const Windows windows;
    const int r = RateIndex(sampleRate);
    *length = static_cast<int32_t>(kRates[r] / 200);
    return windows.values[r];
}

RuxAudioMixer* RuxAudioMixerConstruct(RuxAudioMixer* mixer, uint32_t sampleRate, int32_t channels)
{
    if (!FormatFits(sampleRate, channels))
    {
        RUX_LOG(RUX_LOG_WARNING, g_ruxAudioLogCategory,
                "Mixer cannot hold sub-frames of %u Hz with %d channels", sampleRate, channels);
        return nullptr;
    }
    if (!RuxMutexConstruct(&mixer->mutex))
        return nullptr;
    RuxAudioMixerInitialize(mixer, sampleRate, channels);
    return mixer;
}

void RuxAudioMixerInitialize(RuxAudioMixer* mixer, uint32_t sampleRate, int32_t channels)
{
    RuxMutexGuard guard(&mixer->mutex);
    mixer->sampleRate = sampleRate;
    mixer->channels = channels;
    mixer->subFrameSamples = SubFrameSamples(sampleRate, channels);
    mixer->smoothingWindow = RuxAudioMixerGetSmoothingWindow(sampleRate, &mixer->smoothLength);
    mixer->delayLength = mixer->smoothLength * channels;
    mixer->subFramesInCall = mixer->currentSubFrame = mixer->processedSubFrames = 0;
    mixer->previousSubFrame = nullptr;
    mixer->pendingCarryOver = mixer->rampBackLength = mixer->carryOverLength = 0;
    std::memset(mixer->delayBuffer, 0, sizeof mixer->delayBuffer);
    for (int64_t& gain : mixer->carryOver) gain = kScale;
}

void RuxAudioMixerReinitialize(RuxAudioMixer* mixer)
{
    RuxMutexGuard guard(&mixer->mutex);
    RuxAudioMixerInitialize(mixer, mixer->sampleRate, mixer->channels);
}

void RuxAudioMixerDestruct(RuxAudioMixer* mixer)
{
    {
        RuxMutexGuard guard(&mixer->mutex);
        mixer->smoothingWindow = nullptr;
    }
    RuxMutexDestruct(&mixer->mutex);
}

void RuxAudioEnhMixerProc_(RuxAudioMixer* m, const int16_t* const* inputs, int32_t offset,
                           int16_t* output, int32_t length, int32_t numInputs)
{
    const int32_t ch = m->channels;
    const int32_t positions = length / ch;
    const int32_t smooth = m->smoothLength;
    const int32_t pending = m->pendingCarryOver;
    int64_t minGain = kScale;
    int32_t first = -1;
    int32_t last = -1;
    for (int32_t i = 0; i < length; ++i)
    {
        const int32_t p = i / ch;
        int64_t s = 0;
        for (int32_t k = 0; k < numInputs; ++k) s += inputs[k][offset + i];
        if (p < pending && p < positions)
            s = s * m->carryOver[p] / kScale;
        m->sums[i] = static_cast<int32_t>(s);
        output[i] = Saturate(s);
        // A sample left over after the last whole position is only saturated.
        if ((s > 32767 || s < -32768) && p < positions)
        {
            const int64_t g = kFullScaleQ23 / (s < 0 ? -s : s);
            minGain = g < minGain ? g : minGain;
            first = first < 0 ? p : first;
            last = p;
        }
    }
    const int32_t remaining = pending > positions ? pending - positions : 0;
    if (remaining > 0)
        std::memmove(m->carryOver, m->carryOver + positions,
                     static_cast<size_t>(remaining) * sizeof(int64_t));
    for (int32_t j = remaining; j < smooth; ++j) m->carryOver[j] = kScale;
    m->pendingCarryOver = remaining;
    if (first < 0)
        return;

    m->rampBackLength = first < smooth ? smooth - first - 1 : 0;
    m->carryOverLength = smooth + last - positions;
    const auto ramp = [m, minGain, smooth](int32_t k) {
        return k < smooth ? minGain + ((kScale - minGain) * m->smoothingWindow[k]) / kScale
                          : kScale;
    };
    for (int32_t p = 0; p < positions; ++p)
    {
        const int64_t gain = p < first ? ramp(first - p) : p <= last ? minGain : ramp(p - last);
        RUX_ASSERT(gain >= minGain && gain <= kScale);
        for (int32_t c = 0; c < ch; ++c)
        {
            const int64_t s = m->sums[p * ch + c] * gain / kScale;
            RUX_ASSERT(s >= -32768 && s <= 32767);
            output[p * ch + c] = static_cast<int16_t>(s);
        }
    }
    for (int32_t d = 1; d <= m->rampBackLength; ++d)
    {
        const int64_t gain = ramp(first + d);
        RUX_ASSERT(gain >= minGain && gain <= kScale);
        int16_t* held =
            m->currentSubFrame == 0 ? m->delayBuffer + m->delayLength - d * ch : output - d * ch;
        Scale(held, ch, gain);
    }
    if (m->carryOverLength > 0)
    {
        for (int32_t j = 0; j < m->carryOverLength; ++j)
            m->carryOver[j] = m->carryOver[j] * ramp(positions - last + j) / kScale;
        m->pendingCarryOver =
            m->carryOverLength > m->pendingCarryOver ? m->carryOverLength : m->pendingCarryOver;
    }
    else
    {
        for (int64_t& gain : m->carryOver) gain = kScale;
    }
}

void RuxAudioMixerMix(RuxAudioMixer* mixer, const int16_t* const* inputs, int16_t* output,
                      int32_t samples, int32_t numInputs, uint32_t sampleRate, int32_t channels)
{
    if (samples <= 0)
        return;
    RuxMutexGuard guard(&mixer->mutex);
    if (sampleRate != mixer->sampleRate || channels != mixer->channels)
    {
        if (!FormatFits(sampleRate, channels))
        {
            RUX_LOG(RUX_LOG_WARNING, g_ruxAudioLogCategory,
                    "Mixer cannot hold sub-frames of %u Hz with %d channels", sampleRate, channels);
            std::memset(output, 0, static_cast<size_t>(samples) * sizeof(int16_t));
            return;
        }
        RuxAudioMixerInitialize(mixer, sampleRate, channels);
    }
    const int32_t sub = mixer->subFrameSamples;
    int32_t n = samples / sub;
    n = n == 0 ? 1 : n;
    mixer->subFramesInCall = n;
    for (int32_t i = 0; i < n; ++i)
    {
        const int32_t length = i == n - 1 ? samples - i * sub : sub;
        int16_t* at = output + i * sub;
        RUX_ASSERT(i == 0 || mixer->previousSubFrame + sub == at);
        mixer->currentSubFrame = i;
        RuxAudioEnhMixerProc_(mixer, inputs, i * sub, at, length, numInputs);
        ++mixer->processedSubFrames;
        mixer->previousSubFrame = at;
    }

    const int32_t delay = mixer->delayLength;
    int16_t* held = mixer->delayBuffer;
    if (samples < delay)
    {
        int16_t fresh[RUX_AUDIO_MIXER_MAX_SUBFRAME];
        std::memcpy(fresh, output, static_cast<size_t>(samples) * sizeof(int16_t));
        std::memcpy(output, held, static_cast<size_t>(samples) * sizeof(int16_t));
        std::memmove(held, held + samples, static_cast<size_t>(delay - samples) * sizeof(int16_t));
        std::memcpy(held + delay - samples, fresh, static_cast<size_t>(samples) * sizeof(int16_t));
        return;
    }
    int16_t kept[RUX_AUDIO_MIXER_MAX_SUBFRAME];
    std::memcpy(kept, output + samples - delay, static_cast<size_t>(delay) * sizeof(int16_t));
    std::memmove(output + delay, output, static_cast<size_t>(samples - delay) * sizeof(int16_t));
    std::memcpy(output, held, static_cast<size_t>(delay) * sizeof(int16_t));
    std::memcpy(held, kept, static_cast<size_t>(delay) * sizeof(int16_t));
}

void RuxAudioMixSamples(const int16_t* const* inputs, int16_t* output, int32_t count,
                        int32_t numInputs)
{
    if (numInputs <= 0)
        return;
    for (int32_t i = 0; i < count; ++i)
    {
        int32_t s = 0;
        for (int32_t k = 0; k < numInputs; ++k) s += inputs[k][i];
        output[i] = Saturate(s);
    }
}
