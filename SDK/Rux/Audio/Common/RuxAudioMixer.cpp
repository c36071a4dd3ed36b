/*
 * Mixing runs in sub-frames through ProcessSubFrame, which sums the inputs, finds the clipping
 * stretch and shapes the gain around it. Both mixer entries lock, check the format with
 * PrepareFormat and hand MixCall a callback that supplies the sums. State passes between
 * sub-frames in two directions: carryOver holds gains for positions still to come, and the delay
 * buffer holds finished samples that a later ramp may still lower. MixCall therefore moves the
 * delay line only after the call's last sub-frame. Gains are integers with 2^23 as 1.0.
 */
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
// The order matters: RateIndex falls back to the last entry, and the index also picks the row in
// Windows.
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
            // For 11025 Hz the division gives 55 values. The cosine divides by s - 1, so the
            // window runs from exactly 0 to exactly 2^23; entries from s on are not filled.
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
    // The channel bounds come first so that the product stays small. At 48000 Hz, 4 channels give
    // 1920 samples and fit, while 5 give 2400 and do not.
    return channels > 0 && channels <= RUX_AUDIO_MIXER_MAX_SUBFRAME &&
           SubFrameSamples(sampleRate, channels) <= RUX_AUDIO_MIXER_MAX_SUBFRAME;
}

int16_t Saturate(int64_t s)
{
    return static_cast<int16_t>(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
}

}  // namespace

const int64_t* RuxAudioMixerGetSmoothingWindow(uint32_t sampleRate, int32_t* length)
{
    // Built once on the first call and kept for the program's life, so mixers can hold the
    // returned pointer without owning it.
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
    // The mutex must exist before Initialize, which locks it. Testing the format earlier means a
    // refusal leaves nothing to destruct.
    if (!RuxMutexConstruct(&mixer->mutex))
        return nullptr;
    RuxAudioMixerInitialize(mixer, sampleRate, channels);
    return mixer;
}

void RuxAudioMixerInitialize(RuxAudioMixer* mixer, uint32_t sampleRate, int32_t channels)
{
    // Reinitialize and PrepareFormat arrive here with the mutex already held, which works only
    // because it is recursive.
    RuxMutexGuard guard(&mixer->mutex);
    mixer->sampleRate = sampleRate;
    mixer->channels = channels;
    mixer->subFrameSamples = SubFrameSamples(sampleRate, channels);
    mixer->smoothingWindow = RuxAudioMixerGetSmoothingWindow(sampleRate, &mixer->smoothLength);
    mixer->delayLength = mixer->smoothLength * channels;
    mixer->subFramesInCall = mixer->currentSubFrame = mixer->processedSubFrames = 0;
    mixer->pendingCarryOver = mixer->rampBackLength = mixer->carryOverLength = 0;
    // Clears the 32-bit view too, since both arrays of the union take 3840 bytes.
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
        // The inner scope releases the lock before the mutex itself is destroyed.
        RuxMutexGuard guard(&mixer->mutex);
        mixer->smoothingWindow = nullptr;
    }
    RuxMutexDestruct(&mixer->mutex);
}

namespace
{
// One sub-frame: sumAt(i) gives sample i's sum; T is the output's sample type. The held-back
// output is in held (delayLength samples) for the first sub-frame of a call.
template <typename T, typename SumAt>
void ProcessSubFrame(RuxAudioMixer* m, SumAt sumAt, T* output, int32_t length, T* held)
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
        int64_t s = sumAt(i);
        // Gains left by an earlier ramp apply before the range test, so a sum already lowered far
        // enough does not count as clipping.
        if (p < pending && p < positions)
            s = s * m->carryOver[p] / kScale;
        m->sums[i] = s;
        output[i] = static_cast<T>(Saturate(s));
        // A sample left over after the last whole position is only saturated.
        if ((s > 32767 || s < -32768) && p < positions)
        {
            // Rounded down so the scaled peak cannot pass 32767: a sum of 60000 gives 4581158, and
            // 60000 * 4581158 / 2^23 is 32766.
            const int64_t g = kFullScaleQ23 / (s < 0 ? -s : s);
            minGain = g < minGain ? g : minGain;
            first = first < 0 ? p : first;
            last = p;
        }
    }
    // A sub-frame shorter than the pending ramp uses up only its first gains; the rest move to the
    // front and the entries behind them return to 1.0.
    const int32_t remaining = pending > positions ? pending - positions : 0;
    if (remaining > 0)
        std::memmove(m->carryOver, m->carryOver + positions,
                     static_cast<size_t>(remaining) * sizeof(int64_t));
    for (int32_t j = remaining; j < smooth; ++j) m->carryOver[j] = kScale;
    m->pendingCarryOver = remaining;
    if (first < 0)
        return;

    // With smooth = 40 and first = 10 this is 29: distances 11 to 39 fall before the sub-frame,
    // and at 39 the ramp is back at 1.0.
    m->rampBackLength = first < smooth ? smooth - first - 1 : 0;
    // With smooth = 40, 80 positions and last = 70 this is 30, for distances 10 to 39. Zero or
    // less means the ramp ends inside this sub-frame.
    m->carryOverLength = smooth + last - positions;
    const auto ramp = [m, minGain, smooth](int32_t k) {
        return k < smooth ? minGain + ((kScale - minGain) * m->smoothingWindow[k]) / kScale
                          : kScale;
    };
    for (int32_t p = 0; p < positions; ++p)
    {
        // One gain serves all channels of a position, which keeps their balance. From first to
        // last it stays at the minimum, even where sums in between are in range.
        const int64_t gain = p < first ? ramp(first - p) : p <= last ? minGain : ramp(p - last);
        RUX_ASSERT(gain >= minGain && gain <= kScale);
        for (int32_t c = 0; c < ch; ++c)
        {
            const int64_t s = m->sums[p * ch + c] * gain / kScale;
            RUX_ASSERT(s >= -32768 && s <= 32767);
            output[p * ch + c] = static_cast<T>(s);
        }
    }
    for (int32_t d = 1; d <= m->rampBackLength; ++d)
    {
        const int64_t gain = ramp(first + d);
        RUX_ASSERT(gain >= minGain && gain <= kScale);
        // The preceding positions lie at the end of held for a call's first sub-frame, and
        // otherwise directly before output, where the previous sub-frame is not yet delayed.
        T* before = m->currentSubFrame == 0 ? held + m->delayLength - d * ch : output - d * ch;
        for (int32_t c = 0; c < ch; ++c) before[c] = static_cast<T>(before[c] * gain / kScale);
    }
    if (m->carryOverLength > 0)
    {
        // Multiplied rather than replaced, so a ramp still pending from earlier combines with the
        // new one, and the longer of the two lengths stays pending.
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

// Reinitialises on a format change; false (output silenced) for a format the mixer cannot hold.
template <typename T>
bool PrepareFormat(RuxAudioMixer* mixer, T* output, int32_t samples, uint32_t sampleRate,
                   int32_t channels)
{
    if (sampleRate == mixer->sampleRate && channels == mixer->channels)
        return true;
    if (!FormatFits(sampleRate, channels))
    {
        RUX_LOG(RUX_LOG_WARNING, g_ruxAudioLogCategory,
                "Mixer cannot hold sub-frames of %u Hz with %d channels", sampleRate, channels);
        std::memset(output, 0, static_cast<size_t>(samples) * sizeof(T));
        return false;
    }
    RuxAudioMixerInitialize(mixer, sampleRate, channels);
    return true;
}

// Splits the call into sub-frames (the last takes what remains), then runs the delay line.
template <typename T, typename SubFrame>
void MixCall(RuxAudioMixer* mixer, T* output, int32_t samples, T* held, SubFrame subFrame)
{
    const int32_t sub = mixer->subFrameSamples;
    // With 80-sample sub-frames, 200 samples become 80 and 120. The last part stays below two
    // sub-frames, which is why sums holds twice the maximum.
    int32_t n = samples / sub;
    n = n == 0 ? 1 : n;
    mixer->subFramesInCall = n;
    T* previous = nullptr;
    for (int32_t i = 0; i < n; ++i)
    {
        const int32_t length = i == n - 1 ? samples - i * sub : sub;
        T* at = output + i * sub;
        RUX_ASSERT(i == 0 || previous + sub == at);
        mixer->currentSubFrame = i;
        subFrame(i * sub, at, length);
        ++mixer->processedSubFrames;
        previous = at;
    }

    const int32_t delay = mixer->delayLength;
    // A call shorter than the delay returns only the oldest held samples; the others move forward
    // and the fresh ones join the end, which keeps held in time order.
    if (samples < delay)
    {
        T fresh[RUX_AUDIO_MIXER_MAX_SUBFRAME];
        std::memcpy(fresh, output, static_cast<size_t>(samples) * sizeof(T));
        std::memcpy(output, held, static_cast<size_t>(samples) * sizeof(T));
        std::memmove(held, held + samples, static_cast<size_t>(delay - samples) * sizeof(T));
        std::memcpy(held + delay - samples, fresh, static_cast<size_t>(samples) * sizeof(T));
        return;
    }
    // The tail is saved before the shift overwrites it, and held is written out before it receives
    // that tail.
    T kept[RUX_AUDIO_MIXER_MAX_SUBFRAME];
    std::memcpy(kept, output + samples - delay, static_cast<size_t>(delay) * sizeof(T));
    std::memmove(output + delay, output, static_cast<size_t>(samples - delay) * sizeof(T));
    std::memcpy(output, held, static_cast<size_t>(delay) * sizeof(T));
    std::memcpy(held, kept, static_cast<size_t>(delay) * sizeof(T));
}
}  // namespace

void RuxAudioEnhMixerProc_(RuxAudioMixer* mixer, const int16_t* const* inputs, int32_t offset,
                           int16_t* output, int32_t length, int32_t numInputs)
{
    const auto sumAt = [inputs, offset, numInputs](int32_t i)
    {
        // Without inputs the sum stays 0, so the mixer still plays out what it holds back.
        int64_t s = 0;
        for (int32_t k = 0; k < numInputs; ++k) s += inputs[k][offset + i];
        return s;
    };
    ProcessSubFrame(mixer, sumAt, output, length, mixer->delayBuffer);
}

void RuxAudioMixerMix(RuxAudioMixer* mixer, const int16_t* const* inputs, int16_t* output,
                      int32_t samples, int32_t numInputs, uint32_t sampleRate, int32_t channels)
{
    if (samples <= 0)
        return;
    RuxMutexGuard guard(&mixer->mutex);
    if (!PrepareFormat(mixer, output, samples, sampleRate, channels))
        return;
    MixCall(mixer, output, samples, mixer->delayBuffer,
            [&](int32_t offset, int16_t* at, int32_t length)
            { RuxAudioEnhMixerProc_(mixer, inputs, offset, at, length, numInputs); });
}

void RuxAudioEnhMixerProcClipping_(RuxAudioMixer* mixer, const int32_t* input, int32_t* output,
                                   int32_t samples, uint32_t sampleRate, int32_t channels)
{
    if (samples <= 0)
        return;
    RuxMutexGuard guard(&mixer->mutex);
    if (!PrepareFormat(mixer, output, samples, sampleRate, channels))
        return;
    // delayBuffer32 shares storage with delayBuffer, so held samples make sense only to the entry
    // that wrote them; switching entries on one mixer needs a reinitialisation in between.
    MixCall(mixer, output, samples, mixer->delayBuffer32,
            [&](int32_t offset, int32_t* at, int32_t length)
            {
                const auto sumAt = [input, offset](int32_t i)
                { return int64_t{input[offset + i]}; };
                ProcessSubFrame(mixer, sumAt, at, length, mixer->delayBuffer32);
            });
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
        // Saturating only the final sum lets streams cancel: 30000 + 10000 - 10000 gives 30000.
        output[i] = Saturate(s);
    }
}
